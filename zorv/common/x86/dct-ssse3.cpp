// Forward core transforms of 16x16 and 32x32 residual blocks (samples in
// -255..255), eight rows per vector: the horizontal stage on transposed
// 8-row groups into an aligned local block, then the vertical stage over it.
//
// The horizontal stage is a partial butterfly in 16-bit lanes: sums and
// differences of mirrored samples, level after level, each level's
// differences giving its rows by pair multiply-adds. Its values stay small
// (a level-L sum is at most 2^L * 255), so nothing wraps. The vertical
// stage's inputs reach 32640, so it forms only the first level, inside the
// multiply-adds: the mirror pair (n, N - 1 - n) times (g[k][n], g[k][N-1-n]).
// Every output is an exact int32 sum; no stage leaves the int16 range.
//
// The working vectors live in local arrays walked by loops over the
// outputs, so that each multiply-add reads its operands from the level
// one computed before instead of keeping more values live than there are
// registers.
#include "zorv/common/x86/dct.h"

#include "zorv/common/x86/simdconst.h"
#include "zorv/common/x86/simdhelpers.h"

#include <tmmintrin.h>

namespace zorv {
namespace {

template<int N>
inline const int32_t (*mirrorPairs())[4]
{
    if constexpr (N == 16)
        return simdConstants.dctPair16;
    else
        return simdConstants.dctPair32;
}

template<int N>
inline const int32_t (*butterflyPairs())[4]
{
    if constexpr (N == 16)
        return simdConstants.dctButterfly16;
    else
        return simdConstants.dctButterfly32;
}

// Rows g..g+7 of an N-wide block, transposed: x[n] holds column n.
template<int N>
inline void loadTransposed(const int16_t* rows, int stride, __m128i* x)
{
    for (int t = 0; t < N; t += 8)
    {
        __m128i tile[8];
        ZORV_UNROLL
        for (int r = 0; r < 8; r++)
            tile[r] = _mm_load_si128((const __m128i*)(rows + r * stride + t));
        transpose8x8(tile);
        ZORV_UNROLL
        for (int c = 0; c < 8; c++)
            x[t + c] = tile[c];
    }
}

// One row of outputs per pair list: the sum over p of the pairs (lo[p],
// hi[p]) times factors[p], rounded, shifted and packed. The two sums are
// kept as chains in registers: left to itself the compiler regroups the
// additions into a tree whose partial products outnumber the eight
// registers and go through the stack, several memory accesses per
// multiply-add.
template<int PAIRS, int SHIFT>
inline __m128i pairSum(const __m128i* lo, const __m128i* hi, const int32_t (*factors)[4], __m128i round)
{
    __m128i c = inRegister(pairConstant(factors[0]));
    __m128i sumLo = inRegister(_mm_madd_epi16(lo[0], c));
    __m128i sumHi = inRegister(_mm_madd_epi16(hi[0], c));
    ZORV_UNROLL
    for (int p = 1; p < PAIRS; p++)
    {
        c = inRegister(pairConstant(factors[p]));
        sumLo = inRegister(_mm_add_epi32(sumLo, _mm_madd_epi16(lo[p], c)));
        sumHi = inRegister(_mm_add_epi32(sumHi, _mm_madd_epi16(hi[p], c)));
    }
    return roundPack<SHIFT>(sumLo, sumHi, round);
}

// Horizontal stage, one level: the M = LEN / 2 differences of cur give the
// rows (2m + 1) * STEP; the sums go on to the next level. out holds row r
// at out[r * N].
template<int N, int LEN, int STEP, int SHIFT>
inline void butterflyLevel(__m128i* cur, const int32_t (*factors)[4], int16_t* out, __m128i round)
{
    const int M = LEN / 2;
    alignas(16) __m128i diff[M], lo[M / 2], hi[M / 2];
    ZORV_UNROLL
    for (int k = 0; k < M; k++)
    {
        diff[k] = _mm_sub_epi16(cur[k], cur[LEN - 1 - k]);
        cur[k] = _mm_add_epi16(cur[k], cur[LEN - 1 - k]);
    }
    ZORV_UNROLL
    for (int p = 0; p < M / 2; p++)
    {
        lo[p] = _mm_unpacklo_epi16(diff[2 * p], diff[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi16(diff[2 * p], diff[2 * p + 1]);
    }
#pragma GCC unroll 1
    for (int m = 0; m < M; m++)
        _mm_store_si128((__m128i*)(out + (2 * m + 1) * STEP * N),
                        pairSum<M / 2, SHIFT>(lo, hi, factors + m * (M / 2), round));
    if constexpr (M > 2)
        butterflyLevel<N, M, 2 * STEP, SHIFT>(cur, factors + M * (M / 2), out, round);
    else
    {
        // cur[0], cur[1]: the two sums of the last level, rows 0 and N / 2.
        const __m128i pairLo = _mm_unpacklo_epi16(cur[0], cur[1]), pairHi = _mm_unpackhi_epi16(cur[0], cur[1]);
        const int32_t (*last)[4] = factors + M * (M / 2);
        _mm_store_si128((__m128i*)out, pairSum<1, SHIFT>(&pairLo, &pairHi, last, round));
        _mm_store_si128((__m128i*)(out + N / 2 * N), pairSum<1, SHIFT>(&pairLo, &pairHi, last + 1, round));
    }
}

// Vertical stage over the columns x[0..N-1] of eight intermediate rows: output
// k into out[k * N], every factor pair on a mirror pair of columns.
template<int N, int SHIFT>
inline void mirrorStage(const __m128i* x, int16_t* out)
{
    const int32_t (*pairs)[4] = mirrorPairs<N>();
    const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
    alignas(16) __m128i lo[N / 2], hi[N / 2];
    ZORV_UNROLL
    for (int n = 0; n < N / 2; n++)
    {
        lo[n] = _mm_unpacklo_epi16(x[n], x[N - 1 - n]);
        hi[n] = _mm_unpackhi_epi16(x[n], x[N - 1 - n]);
    }
#pragma GCC unroll 1
    for (int k = 0; k < N; k++)
        _mm_storeu_si128((__m128i*)(out + k * N), pairSum<N / 2, SHIFT>(lo, hi, pairs + k * (N / 2), round));
}

// Source 16-byte aligned with srcStride a multiple of 8; destination unaligned.
template<int N, int SHIFT1, int SHIFT2>
inline void forwardTransform(const int16_t* src, int16_t* dst, int srcStride)
{
    alignas(32) int16_t mid[N * N];
    const __m128i round1 = _mm_set1_epi32(1 << (SHIFT1 - 1));
#pragma GCC unroll 1
    for (int g = 0; g < N; g += 8)
    {
        alignas(16) __m128i x[N];
        loadTransposed<N>(src + g * srcStride, srcStride, x);
        butterflyLevel<N, N, 1, SHIFT1>(x, butterflyPairs<N>(), mid + g, round1);
    }
#pragma GCC unroll 1
    for (int g = 0; g < N; g += 8)
    {
        alignas(16) __m128i x[N];
        loadTransposed<N>(mid + g * N, N, x);
        mirrorStage<N, SHIFT2>(x, dst + g);
    }
}

void dct16(const int16_t* src, int16_t* dst, int srcStride)
{
    forwardTransform<16, 3, 10>(src, dst, srcStride);
}

void dct32(const int16_t* src, int16_t* dst, int srcStride)
{
    forwardTransform<32, 4, 11>(src, dst, srcStride);
}

} // namespace

void setupIntrinsicDCT_ssse3(EncoderPrimitives& p)
{
    p.block[Square16x16].dct = dct16;
    p.block[Square32x32].dct = dct32;
}

} // namespace zorv
