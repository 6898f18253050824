// Constant tables of the SIMD kernels, each 32-byte aligned and defined once
// here, built from the shared transform matrices when the program starts.
//
// A pair constant holds the two 16-bit factors (lo, hi) of a pair
// multiply-add in every 32-bit lane, as four int32 words (lo in the low half):
// multiplied with two rows a, b interleaved element by element it gives
// lo * a + hi * b in each lane.
#ifndef ZORV_COMMON_X86_SIMDCONST_H
#define ZORV_COMMON_X86_SIMDCONST_H

#include <cstdint>

namespace zorv {

struct SimdConstants
{
    // Inverse transforms, N-point level (the N-point matrix g_N is rows
    // 0, 32/N, ... of g_t32): odd rows (4p + 1, 4p + 3) for output k at
    // [p * N/2 + k]; the 4-point even rows (0, 2) for output k at even4[k].
    alignas(32) int32_t idctEven4[2][4];
    alignas(32) int32_t idctOdd4[1 * 2][4];
    alignas(32) int32_t idctOdd8[2 * 4][4];
    alignas(32) int32_t idctOdd16[4 * 8][4];
    alignas(32) int32_t idctOdd32[8 * 16][4];

    // Forward transforms: mirror pair (n, N - 1 - n) for output k at
    // [k * N/2 + n], factors (g_N[k][n], g_N[k][N - 1 - n]).
    alignas(32) int32_t dctPair16[16 * 8][4];
    alignas(32) int32_t dctPair32[32 * 16][4];

    SimdConstants();
};

extern const SimdConstants simdConstants;

// Interpolation filters: the luma taps c0..c7 of phase i (g_lumaFilter) as
// int16 in one 16-byte row; the luma tap pairs (c(2k), c(2k + 1)) of phase i,
// row k, as int16 repeated four times, for pair multiply-adds of two
// intermediate rows interleaved word by word.
extern const int16_t zorv_tabw_LumaCoeff[4][8];
extern const int16_t zorv_tab_LumaCoeffV[4][4][8];

// Every int16 lane 32 (the rounding of a pixel result of one pass), and 8192
// (the offset of the intermediate format: of the filters into intermediates,
// and of the conversion of pixels).
extern const int16_t zorv_pw_32[8];
extern const int16_t zorv_pw_2000[8];
extern const int16_t zorv_pw_8192[8];

// Every int16 lane 256 (the rounding multiply-high that shifts a bi-prediction
// sum right by 7) and 128 (the two intermediate offsets after that shift).
extern const int16_t zorv_pw_256[8];
extern const int16_t zorv_pw_128[8];

} // namespace zorv

#endif
