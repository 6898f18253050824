// The 4x4 and 8x8 transform kernels: forward and inverse core transforms of
// 4x4 and 8x8 blocks and the 4x4 DST pair. Forward input lies in -255..255;
// inverse input is any int16. Buffers need only 2-byte alignment, strides
// are in int16 elements and at least the side; each kernel touches exactly
// its N x N input and output values.
#ifndef ZORV_COMMON_X86_TRANSFORM_H
#define ZORV_COMMON_X86_TRANSFORM_H

#include "zorv/common/primitives.h"

namespace zorv {

dct_fn zorv_dct4_sse2;
idct_fn zorv_idct4_sse2;
dct_fn zorv_dst4_sse2;
dct_fn zorv_dst4_ssse3;
idct_fn zorv_idst4_sse2;
dct_fn zorv_dct8_sse2;
dct_fn zorv_dct8_sse4;
idct_fn zorv_idct8_ssse3;

} // namespace zorv

#endif
