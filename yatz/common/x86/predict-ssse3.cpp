// The SSSE3 plane predictors (8-bit): the ramp as for every set, then the
// SSE2 cores.
#include "yatz/common/x86/predict.h"
#include "yatz/common/x86/predict-plane.h"

#if YATZ_BIT_DEPTH == 8
extern "C" {
YATZ_X86_DEFINE_PLANE(16x16, ssse3, sse2)
YATZ_X86_DEFINE_PLANE(8x8c, ssse3, sse2)
}
#endif
