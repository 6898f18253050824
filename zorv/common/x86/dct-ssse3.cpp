// Forward core transforms of 16x16 and 32x32 residual blocks (samples in
// -255..255), eight rows per vector: the horizontal stage on transposed
// 8-row groups into an aligned local block, then the vertical stage over it.
//
// Both stages are partial butterflies in 16-bit lanes: sums and differences
// of mirrored values, level after level, each level's differences giving
// its rows by pair multiply-adds. A level-L sum of values within -255..255
// is at most 2^L * 255 in magnitude, so nothing wraps. The vertical stage's
// inputs reach 32640, so its first level is not formed: its odd rows take
// c x[k] and -c x[N-1-k] as two products of the columns themselves (as many
// multiply-adds as the level's differences would need twice over), and for
// the even rows each input is split as 256 h + l with h = v >> 8 in
// -128..127 and l = v & 255; the halves' first-level sums stay within
// -510..510, each half goes through the rest of the butterfly, and the sums
// are joined as 256 H + L, which is exact (the transform is linear). Every
// output is an exact int32 sum; no stage leaves the int16 range. When every
// first-stage output lies within -2^16 / N .. 2^16 / N - 1, as it does for
// most residual blocks, the vertical stage runs the horizontal stage's
// butterfly unsplit: no level's sum or difference can wrap then.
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

// The int32 sums of one row of outputs per pair list: the sum over p of
// the pairs (lo[p], hi[p]) times factors[p]. The two sums are kept as
// chains in registers: left to itself the compiler regroups the additions
// into a tree whose partial products outnumber the eight registers and go
// through the stack, several memory accesses per multiply-add.
template<int PAIRS>
inline void pairSums(const __m128i* lo, const __m128i* hi, const int32_t (*factors)[4], __m128i& sumLo,
                     __m128i& sumHi)
{
    __m128i c = inRegister(pairConstant(factors[0]));
    sumLo = inRegister(_mm_madd_epi16(lo[0], c));
    sumHi = inRegister(_mm_madd_epi16(hi[0], c));
    ZORV_UNROLL
    for (int p = 1; p < PAIRS; p++)
    {
        c = inRegister(pairConstant(factors[p]));
        sumLo = inRegister(_mm_add_epi32(sumLo, _mm_madd_epi16(lo[p], c)));
        sumHi = inRegister(_mm_add_epi32(sumHi, _mm_madd_epi16(hi[p], c)));
    }
}

// The rows (2m + 1) * STEP, m < M, of one butterfly level from its M
// differences, interleaved in pairs: lo[p] and hi[p] hold differences 2p and
// 2p + 1 of columns 0..3 and 4..7.
template<int M, int STEP, typename Emit>
inline void differenceRows(const __m128i* lo, const __m128i* hi, const int32_t (*factors)[4], Emit& emit)
{
#pragma GCC unroll 1
    for (int m = 0; m < M; m++)
    {
        __m128i sumLo, sumHi;
        pairSums<M / 2>(lo, hi, factors + m * (M / 2), sumLo, sumHi);
        emit((2 * m + 1) * STEP, sumLo, sumHi);
    }
}

// One butterfly level over the transposed columns cur[0..LEN-1]: the
// M = LEN / 2 differences give the rows (2m + 1) * STEP, the sums go on to
// the next level; emit(row, sumLo, sumHi) takes the int32 sums of each row.
template<int N, int LEN, int STEP, typename Emit>
inline void butterflyLevel(__m128i* cur, const int32_t (*factors)[4], Emit& emit)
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
    differenceRows<M, STEP>(lo, hi, factors, emit);
    if constexpr (M > 2)
        butterflyLevel<N, M, 2 * STEP>(cur, factors + M * (M / 2), emit);
    else
    {
        // cur[0], cur[1]: the two sums of the last level, rows 0 and N / 2.
        const __m128i pairLo = _mm_unpacklo_epi16(cur[0], cur[1]), pairHi = _mm_unpackhi_epi16(cur[0], cur[1]);
        const int32_t (*last)[4] = factors + M * (M / 2);
        __m128i sumLo, sumHi;
        pairSums<1>(&pairLo, &pairHi, last, sumLo, sumHi);
        emit(0, sumLo, sumHi);
        pairSums<1>(&pairLo, &pairHi, last + 1, sumLo, sumHi);
        emit(N / 2, sumLo, sumHi);
    }
}

// 8 lanes in reverse order.
inline __m128i reversed(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

// The first butterfly level of rows g..g+7 of an N-wide block, formed along
// the rows before they are transposed: x[k] +- x[N-1-k] is a row's first
// half plus or minus its reversed second half. The sums come out transposed
// into cur[0..N/2-1]; the differences need not be: the pairs of columns
// (2p, 2p + 1) the multiply-adds take are the 32-bit lanes of a row, so a
// 4 x 4 transpose of 32-bit lanes over rows 0..3 and 4..7 gives lo[p] and
// hi[p] directly.
template<int N>
inline void firstLevel(const int16_t* rows, int stride, __m128i* cur, __m128i* lo, __m128i* hi)
{
    const int TILES = N / 16;
    alignas(16) __m128i sums[TILES][8], diffs[TILES][8];
    ZORV_UNROLL
    for (int r = 0; r < 8; r++)
    {
        ZORV_UNROLL
        for (int t = 0; t < TILES; t++)
        {
            const __m128i a = _mm_load_si128((const __m128i*)(rows + r * stride + 8 * t));
            const __m128i b = reversed(_mm_load_si128((const __m128i*)(rows + r * stride + N - 8 - 8 * t)));
            sums[t][r] = _mm_add_epi16(a, b);
            diffs[t][r] = _mm_sub_epi16(a, b);
        }
    }
    ZORV_UNROLL
    for (int t = 0; t < TILES; t++)
    {
        transpose8x8(sums[t]);
        ZORV_UNROLL
        for (int c = 0; c < 8; c++)
            cur[8 * t + c] = sums[t][c];
        ZORV_UNROLL
        for (int h = 0; h < 2; h++)
        {
            const __m128i* d = diffs[t] + 4 * h;
            __m128i* out = (h ? hi : lo) + 4 * t;
            const __m128i t0 = _mm_unpacklo_epi32(d[0], d[1]), t1 = _mm_unpackhi_epi32(d[0], d[1]);
            const __m128i t2 = _mm_unpacklo_epi32(d[2], d[3]), t3 = _mm_unpackhi_epi32(d[2], d[3]);
            out[0] = _mm_unpacklo_epi64(t0, t2);
            out[1] = _mm_unpackhi_epi64(t0, t2);
            out[2] = _mm_unpacklo_epi64(t1, t3);
            out[3] = _mm_unpackhi_epi64(t1, t3);
        }
    }
}

// Rows g..g+7 of an N-wide block (16-byte aligned, stride a multiple of 8)
// through the butterfly: emit(row, sumLo, sumHi) takes output row `row` of
// the eight rows. The first level's sums and differences must not wrap.
template<int N, typename Emit>
inline void butterflyRows(const int16_t* rows, int stride, Emit emit)
{
    alignas(16) __m128i cur[N / 2], lo[N / 4], hi[N / 4];
    firstLevel<N>(rows, stride, cur, lo, hi);
    const int32_t (*factors)[4] = butterflyPairs<N>();
    differenceRows<N / 2, 1>(lo, hi, factors, emit);
    butterflyLevel<N, N / 2, 2>(cur, factors + (N / 2) * (N / 4), emit);
}

// Source 16-byte aligned with srcStride a multiple of 8; destination unaligned.
template<int N, int SHIFT1, int SHIFT2>
inline void forwardTransform(const int16_t* src, int16_t* dst, int srcStride)
{
    alignas(32) int16_t mid[N * N];
    const __m128i round1 = _mm_set1_epi32(1 << (SHIFT1 - 1));
    // The extremes of the outputs, lane by lane.
    __m128i largest = _mm_set1_epi16(INT16_MIN), smallest = _mm_set1_epi16(INT16_MAX);
#pragma GCC unroll 1
    for (int g = 0; g < N; g += 8)
    {
        butterflyRows<N>(src + g * srcStride, srcStride, [&](int row, __m128i sumLo, __m128i sumHi) {
            const __m128i v = roundPack<SHIFT1>(sumLo, sumHi, round1);
            largest = _mm_max_epi16(largest, v);
            smallest = _mm_min_epi16(smallest, v);
            _mm_store_si128((__m128i*)(mid + row * N + g), v);
        });
    }
    const __m128i round2 = _mm_set1_epi32(1 << (SHIFT2 - 1));
    // Every output within -B .. B - 1, B = 2^16 / N: each sum of the vertical
    // butterfly's levels adds at most N / 2 outputs, so it lies within
    // -2^15 .. 2^15 - N / 2, and each difference within +-(N / 4)(2B - 1).
    const int bound = 65536 / N;
    const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(largest, _mm_set1_epi16(bound - 1)),
                                         _mm_cmplt_epi16(smallest, _mm_set1_epi16(-bound)));
    if (_mm_movemask_epi8(outside) == 0)
    {
#pragma GCC unroll 1
        for (int g = 0; g < N; g += 8)
        {
            butterflyRows<N>(mid + g * N, N, [&](int row, __m128i sumLo, __m128i sumHi) {
                _mm_storeu_si128((__m128i*)(dst + row * N + g), roundPack<SHIFT2>(sumLo, sumHi, round2));
            });
        }
        return;
    }
    const __m128i lowByte = _mm_set1_epi16(0xff);
    const int M = N / 2;
#pragma GCC unroll 1
    for (int g = 0; g < N; g += 8)
    {
        alignas(16) __m128i x[N], front[M / 2][2], back[M / 2][2], low[M], high[M][2];
        loadTransposed<N>(mid + g * N, N, x);
        // The odd rows straight from the columns: c (x[k] - x[N-1-k]) is
        // c x[k] - c x[N-1-k], two exact products, so the first level's
        // differences, which need 17 bits, are never formed.
        ZORV_UNROLL
        for (int p = 0; p < M / 2; p++)
        {
            front[p][0] = _mm_unpacklo_epi16(x[2 * p], x[2 * p + 1]);
            front[p][1] = _mm_unpackhi_epi16(x[2 * p], x[2 * p + 1]);
            back[p][0] = _mm_unpacklo_epi16(x[N - 1 - 2 * p], x[N - 2 - 2 * p]);
            back[p][1] = _mm_unpackhi_epi16(x[N - 1 - 2 * p], x[N - 2 - 2 * p]);
        }
        const int32_t (*factors)[4] = butterflyPairs<N>();
#pragma GCC unroll 1
        for (int m = 0; m < M; m++)
        {
            const int32_t (*rowFactors)[4] = factors + m * (M / 2);
            __m128i sumLo = _mm_setzero_si128(), sumHi = _mm_setzero_si128();
            ZORV_UNROLL
            for (int p = 0; p < M / 2; p++)
            {
                const __m128i c = inRegister(pairConstant(rowFactors[p]));
                sumLo = inRegister(_mm_add_epi32(sumLo, _mm_madd_epi16(front[p][0], c)));
                sumHi = inRegister(_mm_add_epi32(sumHi, _mm_madd_epi16(front[p][1], c)));
                sumLo = inRegister(_mm_sub_epi32(sumLo, _mm_madd_epi16(back[p][0], c)));
                sumHi = inRegister(_mm_sub_epi32(sumHi, _mm_madd_epi16(back[p][1], c)));
            }
            _mm_storeu_si128((__m128i*)(dst + (2 * m + 1) * N + g), roundPack<SHIFT2>(sumLo, sumHi, round2));
        }
        // The first level's sums reach 65280: each column splits as 256 h + l
        // and the halves' sums go through the rest of the butterfly apart.
        ZORV_UNROLL
        for (int k = 0; k < M; k++)
        {
            const __m128i a = x[k], b = x[N - 1 - k];
            low[k] = _mm_add_epi16(_mm_and_si128(a, lowByte), _mm_and_si128(b, lowByte));
            x[k] = _mm_add_epi16(_mm_srai_epi16(a, 8), _mm_srai_epi16(b, 8));
        }
        const int32_t (*evenFactors)[4] = factors + M * (M / 2);
        auto keepHigh = [&](int row, __m128i sumLo, __m128i sumHi) {
            high[row / 2][0] = sumLo;
            high[row / 2][1] = sumHi;
        };
        butterflyLevel<N, M, 2>(x, evenFactors, keepHigh);
        auto joinLow = [&](int row, __m128i sumLo, __m128i sumHi) {
            sumLo = _mm_add_epi32(_mm_slli_epi32(high[row / 2][0], 8), sumLo);
            sumHi = _mm_add_epi32(_mm_slli_epi32(high[row / 2][1], 8), sumHi);
            _mm_storeu_si128((__m128i*)(dst + row * N + g), roundPack<SHIFT2>(sumLo, sumHi, round2));
        };
        butterflyLevel<N, M, 2>(low, evenFactors, joinLow);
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
