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

    // Forward transforms as a partial butterfly: level L (1, 2, ...) leaves
    // M = N >> L differences, which give the rows r = (2m + 1) << (L - 1),
    // m < M, through the factors (g_N[r][2p], g_N[r][2p + 1]), p < M / 2,
    // stored output by output, level by level; the two sums of the last
    // level give rows 0 and N / 2 by (g_N[r][0], g_N[r][1]).
    alignas(32) int32_t dctButterfly16[32 + 8 + 2 + 2][4];
    alignas(32) int32_t dctButterfly32[128 + 32 + 8 + 2 + 2][4];

    SimdConstants();
};

extern const SimdConstants simdConstants;

// Interpolation filters: the luma taps c0..c7 of phase i (g_lumaFilter) as
// int16 in one 16-byte row; the luma tap pairs (c(2k), c(2k + 1)) of phase i,
// row k, as int16 repeated four times, for pair multiply-adds of two
// intermediate rows interleaved word by word.
extern const int16_t zorv_tabw_LumaCoeff[4][8];
extern const int16_t zorv_tab_LumaCoeffV[4][4][8];

// The same luma taps as int8, 8 bytes per phase, for byte multiply-adds of
// pixels by taps; and the tap pairs (c(2k), c(2k + 1)) of phase i, row k, as
// int8 repeated eight times, for byte multiply-adds of two pixel rows
// interleaved byte by byte.
extern const int8_t zorv_tab_LumaCoeff[4][8];
extern const int8_t zorv_tab_LumaCoeffVer[4][4][16];

// Byte shuffles of 16 source bytes: row r of the window table holds the
// 4-byte windows starting at 4r .. 4r + 3; row r of the pair-window table
// the 8-byte windows starting at 2r and 2r + 1.
extern const uint8_t zorv_tab_Tm[3][16];
extern const uint8_t zorv_tab_Lm[4][16];

// (64, -64) in every byte pair and 128 in every byte: a pixel interleaved
// with 128 and multiplied-added by the pair gives 64p - 8192.
extern const int8_t zorv_tab_c_64_n64[16];
extern const uint8_t zorv_pb_128[16];

// Every int16 lane 512 (x * 512 rounded by the high multiply is
// (x + 32) >> 6); every int32 lane 526336 (8192 * 64 + 2048: removes the
// intermediate offset after a 64-gain pass and rounds the shift by 12).
extern const int16_t zorv_pw_512[8];
extern const int32_t zorv_pd_526336[4];

// Every int16 lane 32 (the rounding of a pixel result of one pass), and 8192
// (the offset of the intermediate format: of the filters into intermediates,
// and of the conversion of pixels).
extern const int16_t zorv_pw_32[8];
extern const int16_t zorv_pw_2000[8];
extern const int16_t zorv_pw_8192[8];

// The first horizontal butterfly of the SATD and SA8D from SSE4.1 as byte
// multipliers of a row of pixels held twice: 8 wide (1, 1) pairs in the low
// half and (1, -1) pairs in the high half; 4 wide (1, 1, 1, 1, 1, -1, 1, -1)
// in each half.
extern const int8_t zorv_tab_SatdMul8[16];
extern const int8_t zorv_tab_SatdMul4[16];

// Every int16 lane 1 (adds neighbouring lanes into 32-bit lanes by a
// multiply-add) and 0x00ff (the even pixel of each byte pair).
extern const int16_t zorv_pw_1[8];
extern const int16_t zorv_pw_00ff[8];

// Byte-permute selectors of two vectors a, b: their even 16-bit lanes
// a0 b0 a2 b2 a4 b4 a6 b6, and their odd ones a1 b1 a3 b3 a5 b5 a7 b7.
extern const uint8_t zorv_tab_EvenWords[16];
extern const uint8_t zorv_tab_OddWords[16];

// The bytes +1, -1 repeated: interleaved pixel pairs (a, b) multiplied-added
// as unsigned by these signed bytes give a - b in every 16-bit lane.
extern const int8_t zorv_hsub_mul[16];

// Every int16 lane 256 (the rounding multiply-high that shifts a bi-prediction
// sum right by 7) and 128 (the two intermediate offsets after that shift).
extern const int16_t zorv_pw_256[8];
extern const int16_t zorv_pw_128[8];

// Every byte 4, 16 or 64: the steps of 16 values that each byte lane of a
// counting copy sees for an 8x8, 16x16 or 32x32 block (zorv_pb_1 below for
// 4x4).
extern const uint8_t zorv_pb_4[16];
extern const uint8_t zorv_pb_16[16];
extern const uint8_t zorv_pb_64[16];

// The chroma taps c0..c3 of phase i (g_chromaFilter) as int8, 4 bytes per
// phase, for byte multiply-adds of 4-pixel windows.
extern const int8_t zorv_tab_ChromaCoeff[8][4];

// Byte constants of 32 bytes each: 1, 2, 15 and 31 in every byte (the SAO
// kernels; 1 also steps a 4x4 counting copy).
extern const uint8_t zorv_pb_1[32];
extern const int8_t zorv_pb_2[32];
extern const int8_t zorv_pb_15[32];
extern const int8_t zorv_pb_31[32];

// The 4-pixel windows of 32-byte byte shuffles (each 16-byte lane indexes
// its own bytes): windows at 0..3 in the low lane and at 8..11 in the high
// lane; windows at 0, 1, 8 and 9 in both lanes (two 2-wide rows per lane).
extern const uint8_t zorv_interp4_horiz_shuf1[32];
extern const uint8_t zorv_interp4_hpp_shuf[32];
// The dword order 0, 4, 1, 5, 2, 6, 3, 7: a lane's 4-byte groups
// interleaved with the other lane's.
extern const int32_t zorv_interp_4tap_8x8_horiz_shuf[8];

} // namespace zorv

#endif
