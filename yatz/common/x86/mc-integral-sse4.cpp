// The 8-bit SSE4.1 integral-image horizontal passes.
#include "yatz/common/x86/mc-integral.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTEGRAL_H(sse4)
#endif
