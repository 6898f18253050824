// The SSSE3 scan and subtract-and-scan members: byte shuffles with
// controls built at compile time.
#include "yatz/common/x86/zigzag.h"

#if YATZ_BIT_DEPTH == 8
namespace {
typedef ShuffleGather G;
}

extern "C" {
YATZ_X86_DEFINE_SCAN(scan_4x4, frame, ssse3, kFrame4)
YATZ_X86_DEFINE_SCAN(scan_8x8, frame, ssse3, kFrame8)
YATZ_X86_DEFINE_SUB(frame, ssse3, kFrame4)
YATZ_X86_DEFINE_SUB(field, ssse3, kField4)
YATZ_X86_DEFINE_SUB_AC(frame, ssse3, kFrame4)
YATZ_X86_DEFINE_SUB_AC(field, ssse3, kField4)
}
#endif
