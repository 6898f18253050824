// The SSE2 variance members (var by the width's list; var2 with the
// differences from the words' low and high bytes).
#include "yatz/common/x86/pixel-var-sse.h"

YATZ_X86_PIXEL_VAR_SSE2(YATZ_X86_DEFINE_VAR)
YATZ_X86_DEFINE_VAR2(sse2, Var2Form::WordSplit)
