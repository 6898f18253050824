// The AVX members: the byte-shuffle (8-bit) and pinsrd (high depth) forms
// in VEX encodings.
#include "yatz/common/x86/zigzag.h"

namespace {
#if YATZ_BIT_DEPTH == 8
typedef ShuffleGather G;
#else
typedef DwordInsertGather G;
#endif
}

extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_SCAN(scan_4x4, frame, avx, kFrame4)
YATZ_X86_DEFINE_SUB(frame, avx, kFrame4)
YATZ_X86_DEFINE_SUB(field, avx, kField4)
#else
YATZ_X86_DEFINE_SCAN(scan_8x8, field, avx, kField8)
#endif
YATZ_X86_DEFINE_INTERLEAVE(avx)
}
