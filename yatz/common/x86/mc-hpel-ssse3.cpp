// The half-sample filter in the SSSE3 unit (8-bit).
#include "yatz/common/x86/mc-hpel.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_HPEL_MEMBER(ssse3, 16)
#endif
