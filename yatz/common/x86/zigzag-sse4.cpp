// The high-depth SSE4.1 8x8 field scan: coefficients put in place by pinsrd.
#include "yatz/common/x86/zigzag.h"

#if YATZ_BIT_DEPTH != 8
namespace {
typedef DwordInsertGather G;
}

extern "C" {
YATZ_X86_DEFINE_SCAN(scan_8x8, field, sse4, kField8)
}
#endif
