// The MMX2 deblocking edge filters: those of
// yatz/common/x86/deblock-filter.h on the 64-bit MMX registers (4 lines
// per vector). They leave the MMX state in use.
#include "yatz/common/x86/deblock-filter.h"

#define YATZ_DEBLOCK_LANES MmxLanes

extern "C" {
YATZ_X86_DEBLOCK_MMX2(YATZ_X86_DEFINE_DEBLOCK)
}
