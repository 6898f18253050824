// The AVX deblocking edge filters: the SSE2 code of
// yatz/common/x86/deblock-filter.h in the three-operand AVX forms.
#include "yatz/common/x86/deblock-filter.h"

#define YATZ_DEBLOCK_LANES SseLanes

extern "C" {
YATZ_X86_DEBLOCK_AVX(YATZ_X86_DEFINE_DEBLOCK)
}
