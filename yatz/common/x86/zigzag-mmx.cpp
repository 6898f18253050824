// The MMX scan and interleave members: words moved into MMX registers and
// joined by unpacks. They leave the MMX state in use.
#include "yatz/common/x86/zigzag.h"

#if YATZ_BIT_DEPTH == 8
namespace {
typedef MmxGather G;
}

extern "C" {
YATZ_X86_DEFINE_SCAN(scan_4x4, frame, mmx, kFrame4)
YATZ_X86_DEFINE_INTERLEAVE(mmx)
}
#endif
