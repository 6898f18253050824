// The SSSE3 plane predictors (8-bit): the ramp as for every set, then the
// SSE2 cores.
#include "yatz/common/x86/predict-4x4.h"
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict-line.h"
#include "yatz/common/x86/predict.h"
#include "yatz/common/x86/predict-plane.h"

#if YATZ_BIT_DEPTH == 8
extern "C" {
YATZ_X86_DEFINE_PLANE(16x16, ssse3, sse2)
YATZ_X86_DEFINE_PLANE(8x8c, ssse3, sse2)
}
#endif

// The H predictors (8-bit): the left sample broadcast by a byte shuffle,
// chroma in the MMX registers (leaving the MMX state in use).
#if YATZ_BIT_DEPTH == 8
extern "C" {
void yatz_predict_16x16_h_ssse3(pixel* src) { predict_h<Vec128, 16, 16>(src); }
void yatz_predict_8x8c_h_ssse3(pixel* src) { predict_h<Vec64, 8, 8>(src); }
void yatz_predict_8x16c_h_ssse3(pixel* src) { predict_h<Vec64, 8, 16>(src); }
}
#endif

// The 4x4 DDR, VR and HD members (8-bit): the MMX-register bodies built with
// the SSSE3 flags. The Cache64 VR member gives the same samples; its loads
// (the row above from column -4, the left column by bytes) stay within
// 8-byte groups ending at column -1 or 3.
#if YATZ_BIT_DEPTH == 8
extern "C" {
void yatz_predict_4x4_ddr_ssse3(pixel* src) { predict4x4_ddr(src); }
void yatz_predict_4x4_vr_ssse3(pixel* src) { predict4x4_vr(src); }
void yatz_predict_4x4_vr_cache64_ssse3(pixel* src) { predict4x4_vr(src); }
void yatz_predict_4x4_hd_ssse3(pixel* src) { predict4x4_hd(src); }
}
#endif

// The 8x8 luma members and the edge filter built with the SSSE3 flags (and
// at 10 bits the 4x4 DDR, VR and HD modes). The Cache64 members are the
// same bodies: they read the edge array with the same unaligned loads.
extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_8x8_DIR(ddl, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(vr, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(hu, ssse3, Lanes128)
YATZ_X86_DEFINE_FILTER(ssse3, filter8x8_wide)
#else
YATZ_X86_DEFINE_8x8_DIR(ddl, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(ddl, cache64_ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(ddr, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(ddr, cache64_ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(vr, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(hd, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(vl, ssse3, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(hu, ssse3, Lanes128)
YATZ_X86_DEFINE_FILTER(ssse3, filter8x8<Lanes128>)
YATZ_X86_DEFINE_4x4_DIR_XMM(ddr, ssse3)
YATZ_X86_DEFINE_4x4_DIR_XMM(vr, ssse3)
YATZ_X86_DEFINE_4x4_DIR_XMM(hd, ssse3)
#endif
}
