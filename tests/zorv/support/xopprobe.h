// A test-only XOP unit (xopprobe.cpp) built as XOP units are: with -mxop,
// whose objects are installed, scanned and named here (and run where the
// processor has XOP), and against SIMDe, the build the layer tests and the
// kernel checker run elsewhere (simdeBuild, tests/zorv/simd_checker.h). It
// holds the layer's operations on arrays and two SATD kernels written
// through the layer.
#ifndef TESTS_ZORV_SUPPORT_XOPPROBE_H
#define TESTS_ZORV_SUPPORT_XOPPROBE_H

#include "zorv/common/primitives.h"

#include <cstdint>

// Operands of 16 bytes in, 16 bytes out.
#define XOPPROBE_DECLARATIONS                                                                  \
    void vpperm(const uint8_t* a, const uint8_t* b, const uint8_t* selector, uint8_t* out);    \
    void vphaddwq(const int16_t* v, int64_t* out);                                             \
    void vphadduwq(const uint16_t* v, uint64_t* out);                                          \
    void vphadddq(const int32_t* v, int64_t* out);                                             \
    zorv::pixelcmp_fn satd_8x8_xop;                                                            \
    zorv::pixelcmp_fn satd_16x16_xop;

namespace xopprobe {
XOPPROBE_DECLARATIONS
} // namespace xopprobe

#undef XOPPROBE_DECLARATIONS

#endif
