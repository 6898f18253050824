/*
 * Supplies the constant operands of the vector kernels in two ways. The transform factors are
 * computed once during start-up: the constructor of simdConstants walks rows and columns of g_t32
 * and packs each coefficient pair into every lane of a 16-byte entry. The filter taps, byte
 * shuffles and lane constants are plain literals, so they are valid before any constructor runs.
 * Kernels index both kinds by position, so the order of entries is a contract with them, and the
 * 32-byte alignment lets them use aligned loads.
 */
#include "zorv/common/x86/simdconst.h"

#include "zorv/common/constants.h"

namespace zorv {

namespace {

// Element (row, column) of the n-point core transform.
int16_t coreMatrix(int n, int row, int col)
{
    // The n-point matrix is every (32 / n)th row of the 32-point one, cut to its first n columns:
    // row 1 for n = 4 is row 8 of g_t32.
    return g_t32[row * (32 / n)][col];
}

void setPair(int32_t (&lane)[4], int16_t lo, int16_t hi)
{
    // The uint16_t casts stop sign extension: lo = -1, hi = 4 gives 0x0004ffff, where a
    // sign-extended lo would overwrite hi with ones.
    const int32_t word = (int32_t)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo);
    for (int32_t& v : lane)
        v = word;
}

// The array size evaluates left to right as (N / 4) * (N / 2), for example 8 entries for N = 8.
// There entry 6 (p = 1, k = 2) holds column 2 of rows 5 and 7.
template<int N>
void fillOddPairs(int32_t (&rows)[N / 4 * N / 2][4])
{
    for (int p = 0; p < N / 4; p++)
        for (int k = 0; k < N / 2; k++)
            setPair(rows[p * (N / 2) + k], coreMatrix(N, 4 * p + 1, k), coreMatrix(N, 4 * p + 3, k));
}

template<int N, int ROWS>
void fillButterflyPairs(int32_t (&rows)[ROWS][4])
{
    // i runs on through all levels without a bounds check, so ROWS must equal the number of pairs
    // written: for N = 16, 32 + 8 + 2 from the loops and 2 after them.
    int i = 0;
    for (int m = N / 2, step = 1; m >= 2; m /= 2, step *= 2)
        for (int o = 0; o < m; o++)
            for (int p = 0; p < m / 2; p++)
            {
                // With N = 16 the levels give rows 1, 3, .. 15, then 2, 6, 10, 14, then 4 and 12;
                // rows 0 and 8 follow the loops.
                const int r = (2 * o + 1) * step;
                setPair(rows[i++], coreMatrix(N, r, 2 * p), coreMatrix(N, r, 2 * p + 1));
            }
    setPair(rows[i++], coreMatrix(N, 0, 0), coreMatrix(N, 0, 1));
    setPair(rows[i++], coreMatrix(N, N / 2, 0), coreMatrix(N, N / 2, 1));
}

} // namespace

SimdConstants::SimdConstants()
{
    // Two outputs suffice because rows 0 and 2 are symmetric: columns 3 and 2 repeat columns 0 and
    // 1.
    for (int k = 0; k < 2; k++)
        setPair(idctEven4[k], coreMatrix(4, 0, k), coreMatrix(4, 2, k));
    fillOddPairs<4>(idctOdd4);
    fillOddPairs<8>(idctOdd8);
    fillOddPairs<16>(idctOdd16);
    fillOddPairs<32>(idctOdd32);
    fillButterflyPairs<16>(dctButterfly16);
    fillButterflyPairs<32>(dctButterfly32);
}

// Zero until its constructor has run, so static initialisers of other units must not rely on it.
// The extern declaration in the header gives this const object external linkage.
const SimdConstants simdConstants;

// Each phase sums to 64, and phase 3 mirrors phase 1. The same taps recur in the three other luma
// tables below, so a change must be made in all four.
alignas(32) const int16_t zorv_tabw_LumaCoeff[4][8] = {
    {  0, 0,   0, 64,  0,   0, 0,  0 },
    { -1, 4, -10, 58, 17,  -5, 1,  0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    {  0, 1,  -5, 17, 58, -10, 4, -1 },
};

alignas(32) const int16_t zorv_tab_LumaCoeffV[4][4][8] = {
    {
        {   0,   0,   0,   0,   0,   0,   0,   0 },
        {   0,  64,   0,  64,   0,  64,   0,  64 },
        {   0,   0,   0,   0,   0,   0,   0,   0 },
        {   0,   0,   0,   0,   0,   0,   0,   0 },
    },
    {
        {  -1,   4,  -1,   4,  -1,   4,  -1,   4 },
        { -10,  58, -10,  58, -10,  58, -10,  58 },
        {  17,  -5,  17,  -5,  17,  -5,  17,  -5 },
        {   1,   0,   1,   0,   1,   0,   1,   0 },
    },
    {
        {  -1,   4,  -1,   4,  -1,   4,  -1,   4 },
        { -11,  40, -11,  40, -11,  40, -11,  40 },
        {  40, -11,  40, -11,  40, -11,  40, -11 },
        {   4,  -1,   4,  -1,   4,  -1,   4,  -1 },
    },
    {
        {   0,   1,   0,   1,   0,   1,   0,   1 },
        {  -5,  17,  -5,  17,  -5,  17,  -5,  17 },
        {  58, -10,  58, -10,  58, -10,  58, -10 },
        {   4,  -1,   4,  -1,   4,  -1,   4,  -1 },
    },
};

alignas(32) const int8_t zorv_tab_LumaCoeff[4][8] = {
    {  0, 0,   0, 64,  0,   0, 0,  0 },
    { -1, 4, -10, 58, 17,  -5, 1,  0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    {  0, 1,  -5, 17, 58, -10, 4, -1 },
};

#define ZORV_PAIR8(a, b) { a, b, a, b, a, b, a, b, a, b, a, b, a, b, a, b }
alignas(32) const int8_t zorv_tab_LumaCoeffVer[4][4][16] = {
    { ZORV_PAIR8(0, 0), ZORV_PAIR8(0, 64), ZORV_PAIR8(0, 0), ZORV_PAIR8(0, 0) },
    { ZORV_PAIR8(-1, 4), ZORV_PAIR8(-10, 58), ZORV_PAIR8(17, -5), ZORV_PAIR8(1, 0) },
    { ZORV_PAIR8(-1, 4), ZORV_PAIR8(-11, 40), ZORV_PAIR8(40, -11), ZORV_PAIR8(4, -1) },
    { ZORV_PAIR8(0, 1), ZORV_PAIR8(-5, 17), ZORV_PAIR8(58, -10), ZORV_PAIR8(4, -1) },
};
alignas(32) const int8_t zorv_tab_c_64_n64[16] = ZORV_PAIR8(64, -64);
#undef ZORV_PAIR8

// The highest index is 14, so one 16-byte load serves all three rows, twelve windows in total.
alignas(32) const uint8_t zorv_tab_Tm[3][16] = {
    { 0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6 },
    { 4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10 },
    { 8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 13, 11, 12, 13, 14 },
};

alignas(32) const uint8_t zorv_tab_Lm[4][16] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7, 8 },
    { 2, 3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9, 10 },
    { 4, 5, 6, 7, 8, 9, 10, 11, 5, 6, 7, 8, 9, 10, 11, 12 },
    { 6, 7, 8, 9, 10, 11, 12, 13, 7, 8, 9, 10, 11, 12, 13, 14 },
};

// Unsigned because 128 does not fit int8_t; it goes in the unsigned operand of the byte
// multiply-add, the factors 64 and -64 in the signed one.
alignas(32) const uint8_t zorv_pb_128[16] = { 128, 128, 128, 128, 128, 128, 128, 128,
                                              128, 128, 128, 128, 128, 128, 128, 128 };
// Example: x = 100 gives (51200 >> 14) + 1 = 4, halved to 2, the same as (100 + 32) >> 6.
alignas(32) const int16_t zorv_pw_512[8] = { 512, 512, 512, 512, 512, 512, 512, 512 };
// Example: a flat area of pixel 255 has intermediates 64 * 255 - 8192 = 8128; the second pass
// gives 520192, and (520192 + 526336) >> 12 is 255 again.
alignas(32) const int32_t zorv_pd_526336[4] = { 526336, 526336, 526336, 526336 };

alignas(32) const int16_t zorv_pw_32[8] = { 32, 32, 32, 32, 32, 32, 32, 32 };
alignas(32) const int16_t zorv_pw_2000[8] = { 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192 };
alignas(32) const int16_t zorv_pw_8192[8] = { 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192 };
// Example: two intermediates of 8128 sum to 16256, which the multiply turns into (16256 + 64) >> 7
// = 127; adding the 128 below restores pixel 255.
alignas(32) const int16_t zorv_pw_256[8] = { 256, 256, 256, 256, 256, 256, 256, 256 };
alignas(32) const int16_t zorv_pw_128[8] = { 128, 128, 128, 128, 128, 128, 128, 128 };

alignas(32) const int8_t zorv_tab_SatdMul8[16] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, 1, -1, 1, -1, 1, -1 };
alignas(32) const int8_t zorv_tab_SatdMul4[16] = { 1, 1, 1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1, -1, 1, -1 };

alignas(32) const int16_t zorv_pw_1[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
alignas(32) const int16_t zorv_pw_00ff[8] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
// Selectors 0x00 to 0x0f take a byte of a, 0x10 to 0x1f one of b; the low and high byte of a word
// stay adjacent.
alignas(32) const uint8_t zorv_tab_EvenWords[16] = { 0x00, 0x01, 0x10, 0x11, 0x04, 0x05, 0x14, 0x15,
                                                      0x08, 0x09, 0x18, 0x19, 0x0c, 0x0d, 0x1c, 0x1d };
alignas(32) const uint8_t zorv_tab_OddWords[16] = { 0x02, 0x03, 0x12, 0x13, 0x06, 0x07, 0x16, 0x17,
                                                     0x0a, 0x0b, 0x1a, 0x1b, 0x0e, 0x0f, 0x1e, 0x1f };
alignas(32) const int8_t zorv_hsub_mul[16] = { 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1 };

alignas(32) const uint8_t zorv_pb_4[16] = { 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4 };
alignas(32) const uint8_t zorv_pb_16[16] = { 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16 };
alignas(32) const uint8_t zorv_pb_64[16] = { 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64 };

// Each phase sums to 64, and phase 8 - i is phase i reversed.
alignas(32) const int8_t zorv_tab_ChromaCoeff[8][4] = {
    { 0, 64, 0, 0 },    { -2, 58, 10, -2 }, { -4, 54, 16, -2 }, { -6, 46, 28, -4 },
    { -4, 36, 36, -4 }, { -4, 28, 46, -6 }, { -2, 16, 54, -4 }, { -2, 10, 58, -2 },
};

#define ZORV_PB32(v) { v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v }
alignas(32) const uint8_t zorv_pb_1[32] = ZORV_PB32(1);
alignas(32) const int8_t zorv_pb_2[32] = ZORV_PB32(2);
alignas(32) const int8_t zorv_pb_15[32] = ZORV_PB32(15);
alignas(32) const int8_t zorv_pb_31[32] = ZORV_PB32(31);
#undef ZORV_PB32

// Indices are relative to the 16-byte lane, so 8 in the second half means byte 24 of the register.
alignas(32) const uint8_t zorv_interp4_horiz_shuf1[32] = {
    0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 8, 9, 10, 11, 9, 10, 11, 12, 10, 11, 12, 13, 11, 12, 13, 14,
};
alignas(32) const uint8_t zorv_interp4_hpp_shuf[32] = {
    0, 1, 2, 3, 1, 2, 3, 4, 8, 9, 10, 11, 9, 10, 11, 12, 0, 1, 2, 3, 1, 2, 3, 4, 8, 9, 10, 11, 9, 10, 11, 12,
};
alignas(32) const int32_t zorv_interp_4tap_8x8_horiz_shuf[8] = { 0, 4, 1, 5, 2, 6, 3, 7 };

} // namespace zorv
