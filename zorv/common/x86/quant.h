// The quantisation, dequantisation, denoise and non-zero count kernels of the SSE2
// and SSE4.1 sets, declared through their family's function type. Counts are
// positive multiples of 8; the multipliers of quant and nquant, the output
// of dequant_normal and the block of count_nonzero are 16-byte aligned.
#ifndef ZORV_COMMON_X86_QUANT_H
#define ZORV_COMMON_X86_QUANT_H

#include "zorv/common/primitives.h"

namespace zorv {

quant_fn zorv_quant_sse4;
nquant_fn zorv_nquant_sse4;
dequant_normal_fn zorv_dequant_normal_sse4;
dequant_scaling_fn zorv_dequant_scaling_sse4;
// Coefficients within -32767..32767, count a positive multiple of 8.
denoiseDct_fn zorv_denoise_dct_sse4;

count_nonzero_fn zorv_count_nonzero_4x4_sse2;
count_nonzero_fn zorv_count_nonzero_8x8_sse2;
count_nonzero_fn zorv_count_nonzero_16x16_sse2;
count_nonzero_fn zorv_count_nonzero_32x32_sse2;

} // namespace zorv

#endif
