// The AVX2 plane predictors: the 128-bit cores built with the AVX2 set.
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict-line.h"
#include "yatz/common/x86/predict.h"
#include "yatz/common/x86/predict-plane-sse.h"

extern "C" {
YATZ_X86_DEFINE_PLANE_CORE(16x16, 16, 16, avx2)
YATZ_X86_DEFINE_PLANE_CORE(8x8c, 8, 8, avx2)
YATZ_X86_DEFINE_PLANE_CORE(8x16c, 8, 16, avx2)
YATZ_X86_DEFINE_PLANE(16x16, avx2, avx2)
YATZ_X86_DEFINE_PLANE(8x8c, avx2, avx2)
YATZ_X86_DEFINE_PLANE(8x16c, avx2, avx2)
}

// The 16x16 DC modes (both widths); at 10 bits the H predictors too, 16x16
// rows as one 32-byte vector, chroma rows as one 16-byte vector.
extern "C" {
#if YATZ_BIT_DEPTH == 8
void yatz_predict_16x16_dc_avx2(pixel* src) { predict16x16_dc<Vec128>(src); }
void yatz_predict_16x16_dc_top_avx2(pixel* src) { predict16x16_dc_top<Vec128>(src); }
void yatz_predict_16x16_dc_left_avx2(pixel* src) { predict16x16_dc_left<Vec128>(src); }
#else
void yatz_predict_16x16_dc_avx2(pixel* src) { predict16x16_dc<Vec256>(src); }
void yatz_predict_16x16_dc_top_avx2(pixel* src) { predict16x16_dc_top<Vec256>(src); }
void yatz_predict_16x16_dc_left_avx2(pixel* src) { predict16x16_dc_left<Vec256>(src); }
void yatz_predict_16x16_h_avx2(pixel* src) { predict_h<Vec256, 16, 16>(src); }
void yatz_predict_8x8c_h_avx2(pixel* src) { predict_h<Vec128, 8, 8>(src); }
void yatz_predict_8x16c_h_avx2(pixel* src) { predict_h<Vec128, 8, 16>(src); }
#endif
}

// 10-bit 4x4 H: the left sample broadcast, one 8-byte store per row.
#if YATZ_BIT_DEPTH != 8
extern "C" void yatz_predict_4x4_h_avx2(pixel* src) { predict4x4_h<Lanes128>(src); }
#endif
