// The MMX2 scan members (and the 4x4 field scan of the SSE set, which uses
// only MMX2 instructions): words put in place by pinsrw in MMX registers.
// They leave the MMX state in use.
#include "yatz/common/x86/zigzag.h"

#if YATZ_BIT_DEPTH == 8
namespace {
typedef Mmx2Gather G;
}

extern "C" {
YATZ_X86_DEFINE_SCAN(scan_8x8, frame, mmx2, kFrame8)
YATZ_X86_DEFINE_SCAN(scan_8x8, field, mmx2, kField8)
YATZ_X86_DEFINE_SCAN(scan_4x4, field, sse, kField4)
}
#endif
