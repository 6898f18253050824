// The SSE2 deblocking edge filters: those of
// yatz/common/x86/deblock-filter.h on 128-bit registers (8 lines per vector).
#include "yatz/common/x86/deblock-filter.h"

#define YATZ_DEBLOCK_LANES SseLanes

extern "C" {
YATZ_X86_DEBLOCK_SSE2(YATZ_X86_DEFINE_DEBLOCK)
}
