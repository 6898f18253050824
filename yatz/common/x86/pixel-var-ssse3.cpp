// The 8-bit SSSE3 var2 members: differences from interleaved bytes.
#include "yatz/common/x86/pixel-var-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_VAR2(ssse3, Var2Form::Interleave)
#endif
