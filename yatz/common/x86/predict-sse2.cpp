// The SSE2 plane predictors.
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
