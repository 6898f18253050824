// The half-sample filter in AVX encodings (8-bit).
#include "yatz/common/x86/mc-hpel.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_HPEL_MEMBER(avx, 16)
#endif
