// Steps shared by the 4x4 and 8x8 transform kernels, compiled into each unit
// with its own flags (internal linkage). A transform stage multiplies N
// vectors of int16 lanes by an N x N matrix with 16-bit pair multiply-adds
// into 32-bit sums, adds the rounding offset, shifts arithmetically and packs
// with signed saturation (the inverse transforms' clip; the forward stages
// never reach it).
#ifndef ZORV_COMMON_X86_TRANSFORM_STEPS_H
#define ZORV_COMMON_X86_TRANSFORM_STEPS_H

#include "zorv/common/x86/simdhelpers.h"

#include <emmintrin.h>

#include <cstdint>

namespace zorv {
namespace {

// The core transform matrices of sizes 4 and 8 and the 4x4 DST matrix,
// row k the basis function of frequency k.
constexpr int16_t kCore4[4][4] = { { 64, 64, 64, 64 }, { 83, 36, -36, -83 }, { 64, -64, -64, 64 }, { 36, -83, 83, -36 } };
constexpr int16_t kDst4[4][4] = { { 29, 55, 74, 84 }, { 74, 74, 0, -74 }, { 84, -29, -74, 55 }, { 55, -84, 74, -29 } };
constexpr int16_t kCore8[8][8] = {
    { 64, 64, 64, 64, 64, 64, 64, 64 },     { 89, 75, 50, 18, -18, -50, -75, -89 },
    { 83, 36, -36, -83, -83, -36, 36, 83 }, { 75, -18, -89, -50, 50, 89, 18, -75 },
    { 64, -64, -64, 64, 64, -64, -64, 64 }, { 50, -89, 18, 75, -75, -18, 89, -50 },
    { 36, -83, 83, -36, -36, 83, -83, 36 }, { 18, -50, 75, -89, 89, -75, 50, -18 },
};

// A pair of 16-bit factors in every 32-bit lane: a in the low word, b in the high.
inline __m128i pairVector(int a, int b)
{
    return _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)a | ((uint32_t)(uint16_t)b << 16)));
}

// out[k] lane j = sat16((sum over i of c(k, i) * in[i] lane j + Add) >> Shift),
// c(k, i) = m[k][i], or m[i][k] when Transposed. N = 4 uses the low four lanes.
template<int N, bool Transposed, int Add, int Shift>
inline void transformStage(const __m128i (&in)[N], const int16_t (&m)[N][N], __m128i (&out)[N])
{
    __m128i lo[N / 2], hi[N / 2];
    ZORV_UNROLL
    for (int p = 0; p < N / 2; p++)
    {
        lo[p] = _mm_unpacklo_epi16(in[2 * p], in[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi16(in[2 * p], in[2 * p + 1]);
    }
    const __m128i add = _mm_set1_epi32(Add);
    ZORV_UNROLL
    for (int k = 0; k < N; k++)
    {
        __m128i sumLo = add, sumHi = add;
        ZORV_UNROLL
        for (int p = 0; p < N / 2; p++)
        {
            const int a = Transposed ? m[2 * p][k] : m[k][2 * p];
            const int b = Transposed ? m[2 * p + 1][k] : m[k][2 * p + 1];
            const __m128i f = pairVector(a, b);
            sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(lo[p], f));
            if (N == 8)
                sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(hi[p], f));
        }
        sumLo = _mm_srai_epi32(sumLo, Shift);
        sumHi = N == 8 ? _mm_srai_epi32(sumHi, Shift) : sumLo;
        out[k] = _mm_packs_epi32(sumLo, sumHi);
    }
}

// In place, the low four lanes of four vectors: r[c] lane k becomes r[k] lane c.
inline void transpose4x4(__m128i (&r)[4])
{
    const __m128i a = _mm_unpacklo_epi16(r[0], r[1]), b = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i c = _mm_unpacklo_epi32(a, b), d = _mm_unpackhi_epi32(a, b);
    r[0] = c;
    r[1] = _mm_srli_si128(c, 8);
    r[2] = d;
    r[3] = _mm_srli_si128(d, 8);
}

// Four rows of four int16, 8-byte loads.
inline void loadRows4(const int16_t* src, int stride, __m128i (&r)[4])
{
    for (int y = 0; y < 4; y++)
        r[y] = _mm_loadl_epi64((const __m128i*)(src + y * stride));
}

// A packed 4x4 block (lanes 0..3 of r[0..3]) as two 16-byte stores.
inline void storePacked4(int16_t* dst, const __m128i (&r)[4])
{
    _mm_storeu_si128((__m128i*)dst, _mm_unpacklo_epi64(r[0], r[1]));
    _mm_storeu_si128((__m128i*)(dst + 8), _mm_unpacklo_epi64(r[2], r[3]));
}

// Forward 4x4 transform by the matrix m: rows, then columns.
inline void forward4(const int16_t* src, int16_t* dst, int srcStride, const int16_t (&m)[4][4])
{
    __m128i x[4], t[4], y[4];
    loadRows4(src, srcStride, x);
    transpose4x4(x);                         // x[c]: column c over the rows
    transformStage<4, false, 1, 1>(x, m, t); // t[k]: coefficient k of each row
    transpose4x4(t);                         // t[r]: row r over the coefficients
    transformStage<4, false, 128, 8>(t, m, y);
    storePacked4(dst, y);
}

// Inverse 4x4 transform by the matrix m: columns, then rows.
inline void inverse4(const int16_t* src, int16_t* dst, int dstStride, const int16_t (&m)[4][4])
{
    __m128i c[4], z[4], r[4];
    loadRows4(src, 4, c);
    transformStage<4, true, 64, 7>(c, m, z); // z[y]: residual row y of the first stage
    transpose4x4(z);
    transformStage<4, true, 2048, 12>(z, m, r); // r[x]: column x over the rows
    transpose4x4(r);
    for (int y = 0; y < 4; y++)
        _mm_storel_epi64((__m128i*)(dst + y * dstStride), r[y]);
}

// The first stage of the forward 8x8 transform: t[k] = coefficient k of
// rows 0..7 (int16; for residuals within -255..255 no value passes 32640).
inline void forward8Rows(const int16_t* src, int srcStride, __m128i (&t)[8])
{
    __m128i x[8];
    for (int y = 0; y < 8; y++)
        x[y] = _mm_loadu_si128((const __m128i*)(src + y * srcStride));
    transpose8x8(x);
    transformStage<8, false, 2, 2>(x, kCore8, t);
}

} // namespace
} // namespace zorv

#endif
