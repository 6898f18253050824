// The SSE2 integral-image vertical passes.
#include "yatz/common/x86/mc-integral.h"

YATZ_X86_DEFINE_INTEGRAL_4V(sse2)
YATZ_X86_DEFINE_INTEGRAL_8V(sse2)
