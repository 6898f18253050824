// The AVX-512 scan and interleave members: one permute per 16 coefficients
// of the 4x4 scans, two-table permutes for the 64-coefficient orders.
#include "yatz/common/x86/zigzag.h"

namespace {
typedef PermuteGather G;
}

extern "C" {
YATZ_X86_DEFINE_SCAN(scan_4x4, frame, avx512, kFrame4)
YATZ_X86_DEFINE_SCAN(scan_4x4, field, avx512, kField4)
YATZ_X86_DEFINE_SCAN(scan_8x8, frame, avx512, kFrame8)
YATZ_X86_DEFINE_SCAN(scan_8x8, field, avx512, kField8)
YATZ_X86_DEFINE_INTERLEAVE(avx512)
}
