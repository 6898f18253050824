// The 8-bit AVX 8-wide integral-image horizontal pass.
#include "yatz/common/x86/mc-integral.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTEGRAL_8H(avx)
#endif
