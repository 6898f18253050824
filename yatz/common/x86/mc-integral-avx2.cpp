// The 8-bit AVX2 integral-image passes.
#include "yatz/common/x86/mc-integral.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTEGRAL_H(avx2)
YATZ_X86_DEFINE_INTEGRAL_4V(avx2)
YATZ_X86_DEFINE_INTEGRAL_8V(avx2)
#endif
