// Sub-sample interpolation filters shared by the portable kernels and every
// SIMD kernel that reproduces them.
#ifndef ZORV_COMMON_IPFILTER_H
#define ZORV_COMMON_IPFILTER_H

#include <cstdint>

namespace zorv {

// Row = phase (quarter samples for luma, eighth samples for chroma); row 0 is
// the full-sample phase, a single 64 on the centre tap. Every row sums to 64.
// Tap k applies to the sample at offset k - (taps/2 - 1).
extern const int16_t g_lumaFilter[4][8];
extern const int16_t g_chromaFilter[8][4];

} // namespace zorv

#endif
