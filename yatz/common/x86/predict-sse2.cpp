// The SSE2 plane predictors.
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict-line.h"
#include "yatz/common/x86/predict.h"
#include "yatz/common/x86/predict-plane-sse.h"

extern "C" {
YATZ_X86_DEFINE_PLANE_CORE(16x16, 16, 16, sse2)
YATZ_X86_DEFINE_PLANE_CORE(8x8c, 8, 8, sse2)
YATZ_X86_DEFINE_PLANE_CORE(8x16c, 8, 16, sse2)
YATZ_X86_DEFINE_PLANE(16x16, sse2, sse2)
YATZ_X86_DEFINE_PLANE(8x8c, sse2, sse2)
YATZ_X86_DEFINE_PLANE(8x16c, sse2, sse2)
}

// The 16x16 DC modes (both widths) and, at 10 bits, 16x16 H and the chroma
// H, DC and DC_TOP.
extern "C" {
void yatz_predict_16x16_dc_sse2(pixel* src) { predict16x16_dc<Vec128>(src); }
#if YATZ_BIT_DEPTH != 8
void yatz_predict_16x16_h_sse2(pixel* src) { predict_h<Vec128, 16, 16>(src); }
void yatz_predict_8x8c_h_sse2(pixel* src) { predict_h<Vec128, 8, 8>(src); }
void yatz_predict_8x8c_dc_sse2(pixel* src) { predict_chroma_dc<Vec128, 8>(src); }
void yatz_predict_8x16c_h_sse2(pixel* src) { predict_h<Vec128, 8, 16>(src); }
void yatz_predict_8x16c_dc_sse2(pixel* src) { predict_chroma_dc<Vec128, 16>(src); }
void yatz_predict_8x8c_dc_top_sse2(pixel* src) { predict_chroma_dc_top<Vec128, 8>(src); }
void yatz_predict_8x16c_dc_top_sse2(pixel* src) { predict_chroma_dc_top<Vec128, 16>(src); }
#endif
void yatz_predict_16x16_dc_top_sse2(pixel* src) { predict16x16_dc_top<Vec128>(src); }
void yatz_predict_16x16_dc_left_sse2(pixel* src) { predict16x16_dc_left<Vec128>(src); }
}

// The 8x8 luma predictors (8-bit: the directional modes; 10-bit: all but V,
// and the edge filter) and the 10-bit 4x4 directional modes on XMM vectors.
extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_8x8_DIRS(sse2, Lanes128)
#else
YATZ_X86_DEFINE_8x8(h, predict8x8_h, sse2, Lanes128)
YATZ_X86_DEFINE_8x8(dc, predict8x8_dc, sse2, Lanes128)
YATZ_X86_DEFINE_8x8(dc_left, predict8x8_dc_left, sse2, Lanes128)
YATZ_X86_DEFINE_8x8(dc_top, predict8x8_dc_top, sse2, Lanes128)
YATZ_X86_DEFINE_8x8_DIRS(sse2, Lanes128)
YATZ_X86_DEFINE_FILTER(sse2, filter8x8<Lanes128>)
YATZ_X86_DEFINE_4x4_DIR_XMM(ddl, sse2)
YATZ_X86_DEFINE_4x4_DIR_XMM(ddr, sse2)
YATZ_X86_DEFINE_4x4_DIR_XMM(vr, sse2)
YATZ_X86_DEFINE_4x4_DIR_XMM(hd, sse2)
YATZ_X86_DEFINE_4x4_DIR_XMM(vl, sse2)
#endif
}
