#include "zorv/common/x86/simdconst.h"

#include "zorv/common/constants.h"

namespace zorv {

namespace {

// Element (row, column) of the n-point core transform.
int16_t coreMatrix(int n, int row, int col)
{
    return g_t32[row * (32 / n)][col];
}

void setPair(int32_t (&lane)[4], int16_t lo, int16_t hi)
{
    const int32_t word = (int32_t)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo);
    for (int32_t& v : lane)
        v = word;
}

template<int N>
void fillOddPairs(int32_t (&rows)[N / 4 * N / 2][4])
{
    for (int p = 0; p < N / 4; p++)
        for (int k = 0; k < N / 2; k++)
            setPair(rows[p * (N / 2) + k], coreMatrix(N, 4 * p + 1, k), coreMatrix(N, 4 * p + 3, k));
}

template<int N>
void fillMirrorPairs(int32_t (&rows)[N * N / 2][4])
{
    for (int k = 0; k < N; k++)
        for (int n = 0; n < N / 2; n++)
            setPair(rows[k * (N / 2) + n], coreMatrix(N, k, n), coreMatrix(N, k, N - 1 - n));
}

} // namespace

SimdConstants::SimdConstants()
{
    for (int k = 0; k < 2; k++)
        setPair(idctEven4[k], coreMatrix(4, 0, k), coreMatrix(4, 2, k));
    fillOddPairs<4>(idctOdd4);
    fillOddPairs<8>(idctOdd8);
    fillOddPairs<16>(idctOdd16);
    fillOddPairs<32>(idctOdd32);
    fillMirrorPairs<16>(dctPair16);
    fillMirrorPairs<32>(dctPair32);
}

const SimdConstants simdConstants;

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

alignas(32) const int16_t zorv_pw_32[8] = { 32, 32, 32, 32, 32, 32, 32, 32 };
alignas(32) const int16_t zorv_pw_2000[8] = { 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192 };
alignas(32) const int16_t zorv_pw_8192[8] = { 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192 };
alignas(32) const int16_t zorv_pw_256[8] = { 256, 256, 256, 256, 256, 256, 256, 256 };
alignas(32) const int16_t zorv_pw_128[8] = { 128, 128, 128, 128, 128, 128, 128, 128 };

} // namespace zorv
