// The frame filter runs the in-loop filters behind the row encoder and the
// work that follows a finished row. This header holds its measuring
// helpers so far.
#ifndef ZORV_ENCODER_FRAMEFILTER_H
#define ZORV_ENCODER_FRAMEFILTER_H

#include <cstdint>

#include "zorv/common/primitives.h"

namespace zorv {

// Sum of squared differences of a width x height area of two planes with
// one stride. Areas of whole 4x4 blocks go through the square sse_pp
// kernels band by band (64x64 only on strides that are multiples of 32,
// 32x32 on multiples of 16), others sample by sample.
uint64_t computeSSD(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height);

} // namespace zorv

#endif
