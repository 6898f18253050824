// The AVX plane predictors: the 128-bit cores in their VEX forms.
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict-line.h"
#include "yatz/common/x86/predict.h"
#include "yatz/common/x86/predict-plane-sse.h"

extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_PLANE_CORE(16x16, 16, 16, avx)
YATZ_X86_DEFINE_PLANE(16x16, avx, avx)
#endif
YATZ_X86_DEFINE_PLANE_CORE(8x8c, 8, 8, avx)
YATZ_X86_DEFINE_PLANE_CORE(8x16c, 8, 16, avx)
YATZ_X86_DEFINE_PLANE(8x8c, avx, avx)
YATZ_X86_DEFINE_PLANE(8x16c, avx, avx)
}

// 10-bit 16x16 V: one 32-byte row.
#if YATZ_BIT_DEPTH != 8
extern "C" void yatz_predict_16x16_v_avx(pixel* src) { predict_v<Vec256, 16, 16>(src); }
#endif

// The 8x8 luma members (and at 10 bits the edge filter and 4x4 directional
// modes) in their VEX forms.
extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_8x8_DIR(ddl, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(ddr, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(vr, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(hd, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(vl, avx, Lanes128)
#else
YATZ_X86_DEFINE_8x8_DIR(vr, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(hd, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(vl, avx, Lanes128)
YATZ_X86_DEFINE_8x8_DIR(hu, avx, Lanes128)
YATZ_X86_DEFINE_FILTER(avx, filter8x8<Lanes128>)
YATZ_X86_DEFINE_4x4_DIR_XMM(ddl, avx)
YATZ_X86_DEFINE_4x4_DIR_XMM(ddr, avx)
YATZ_X86_DEFINE_4x4_DIR_XMM(vr, avx)
YATZ_X86_DEFINE_4x4_DIR_XMM(hd, avx)
YATZ_X86_DEFINE_4x4_DIR_XMM(vl, avx)
#endif
}
