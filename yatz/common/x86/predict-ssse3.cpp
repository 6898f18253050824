// The SSSE3 plane predictors (8-bit): the ramp as for every set, then the
// SSE2 cores.
#include "yatz/common/x86/predict-block.h"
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
void yatz_predict_16x16_h_ssse3(pixel* src) { predictH<Vec128, 16, 16>(src); }
void yatz_predict_8x8c_h_ssse3(pixel* src) { predictH<Vec64, 8, 8>(src); }
void yatz_predict_8x16c_h_ssse3(pixel* src) { predictH<Vec64, 8, 16>(src); }
}
#endif
