// The AVX2 plane predictors: the 128-bit cores built with the AVX2 set.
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
