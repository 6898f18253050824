// The half-sample filter in SSE2 encodings (both widths).
#include "yatz/common/x86/mc-hpel.h"

YATZ_X86_HPEL_MEMBER(sse2, 16)
