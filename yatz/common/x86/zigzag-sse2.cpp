// The SSE2 scan and interleave members: 8-bit words put in place by pinsrw,
// high-depth coefficients joined by moves and unpacks.
#include "yatz/common/x86/zigzag.h"

namespace {
#if YATZ_BIT_DEPTH == 8
typedef WordInsertGather G;
#else
typedef DwordSetGather G;
#endif
}

extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_SCAN(scan_8x8, frame, sse2, kFrame8)
#else
YATZ_X86_DEFINE_SCAN(scan_4x4, frame, sse2, kFrame4)
YATZ_X86_DEFINE_SCAN(scan_4x4, field, sse2, kField4)
YATZ_X86_DEFINE_SCAN(scan_8x8, frame, sse2, kFrame8)
#endif
YATZ_X86_DEFINE_INTERLEAVE(sse2)
}
