// The AVX var members: the SSE2 passes in the unit's encodings.
#include "yatz/common/x86/pixel-var-sse.h"

YATZ_X86_PIXEL_VAR_AVX(YATZ_X86_DEFINE_VAR)
