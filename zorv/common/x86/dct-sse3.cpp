// Inverse core transforms of 8x8, 16x16 and 32x32 blocks, eight columns per
// vector: a vertical stage, then the same stage over the transposed result.
// Every stage adds its rounding, shifts and clamps to int16 (the signed
// saturating pack), as the portable kernels do.
//
// Quantised blocks mostly keep their levels in the low frequencies. The
// 16x16 and 32x32 transforms first find the smallest top-left corner of side
// K (8, 16 or N) outside which every coefficient is zero, and both stages
// leave out what the zeros contribute: a zero input adds nothing to the
// exact int32 sums, and a column group of the vertical stage whose inputs
// are all zero gives zeros, which the horizontal stage then does not read.
#include "zorv/common/x86/dct.h"

#include "zorv/common/x86/simdconst.h"
#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

template<int N>
inline const int32_t (*oddPairs())[4]
{
    if constexpr (N == 4)
        return simdConstants.idctOdd4;
    else if constexpr (N == 8)
        return simdConstants.idctOdd8;
    else if constexpr (N == 16)
        return simdConstants.idctOdd16;
    else
        return simdConstants.idctOdd32;
}

// The exact int32 sums of the N-point inverse transform of the rows
// x[0], x[step], ..., x[(N - 1) step] (eight int16 columns each): output k
// in lo[k] (columns 0..3) and hi[k] (columns 4..7). Even rows are the
// N/2-point transform, odd rows are antisymmetric about the middle. The
// rows from K on are zero and not read (1 <= K <= N).
template<int N, int K>
inline void inverseSums(const __m128i* x, int step, __m128i* lo, __m128i* hi)
{
    const int32_t (*odd)[4] = oddPairs<N>();
    const __m128i zero = _mm_setzero_si128();
    __m128i eLo[N / 2], eHi[N / 2];
    if constexpr (N == 4)
    {
        const __m128i second = K > 2 ? x[2 * step] : zero;
        const __m128i pLo = _mm_unpacklo_epi16(x[0], second), pHi = _mm_unpackhi_epi16(x[0], second);
        ZORV_UNROLL
        for (int k = 0; k < 2; k++)
        {
            const __m128i c = pairConstant(simdConstants.idctEven4[k]);
            eLo[k] = _mm_madd_epi16(pLo, c);
            eHi[k] = _mm_madd_epi16(pHi, c);
        }
    }
    else
        inverseSums<N / 2, (K + 1) / 2>(x, 2 * step, eLo, eHi);

    // The pairs of odd rows 4p + 1, 4p + 3 below K.
    const int PAIRS = (K + 2) / 4 < N / 4 ? (K + 2) / 4 : N / 4;
    if constexpr (PAIRS == 0)
    {
        ZORV_UNROLL
        for (int k = 0; k < N / 2; k++)
        {
            lo[k] = lo[N - 1 - k] = eLo[k];
            hi[k] = hi[N - 1 - k] = eHi[k];
        }
    }
    else
    {
        __m128i pLo[PAIRS], pHi[PAIRS];
        ZORV_UNROLL
        for (int p = 0; p < PAIRS; p++)
        {
            const __m128i a = x[(4 * p + 1) * step], b = 4 * p + 3 < K ? x[(4 * p + 3) * step] : zero;
            pLo[p] = _mm_unpacklo_epi16(a, b);
            pHi[p] = _mm_unpackhi_epi16(a, b);
        }
        ZORV_UNROLL
        for (int k = 0; k < N / 2; k++)
        {
            // Two chains kept in registers (see inRegister): regrouped into a
            // tree, the partial products would outnumber the registers.
            __m128i c = inRegister(pairConstant(odd[k]));
            __m128i oLo = inRegister(_mm_madd_epi16(pLo[0], c)), oHi = inRegister(_mm_madd_epi16(pHi[0], c));
            ZORV_UNROLL
            for (int p = 1; p < PAIRS; p++)
            {
                c = inRegister(pairConstant(odd[p * (N / 2) + k]));
                oLo = inRegister(_mm_add_epi32(oLo, _mm_madd_epi16(pLo[p], c)));
                oHi = inRegister(_mm_add_epi32(oHi, _mm_madd_epi16(pHi[p], c)));
            }
            lo[k] = _mm_add_epi32(eLo[k], oLo);
            hi[k] = _mm_add_epi32(eHi[k], oHi);
            lo[N - 1 - k] = _mm_sub_epi32(eLo[k], oLo);
            hi[N - 1 - k] = _mm_sub_epi32(eHi[k], oHi);
        }
    }
}

template<int N, int SHIFT, int K>
inline void inverseStage(const __m128i* in, __m128i* out)
{
    const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
    __m128i lo[N], hi[N];
    inverseSums<N, K>(in, 1, lo, hi);
    ZORV_UNROLL
    for (int k = 0; k < N; k++)
        out[k] = roundPack<SHIFT>(lo[k], hi[k], round);
}

inline __m128i loadRow(const int16_t* p, bool aligned)
{
    return aligned ? _mm_load_si128((const __m128i*)p) : _mm_loadu_si128((const __m128i*)p);
}

inline void storeRow(int16_t* p, __m128i v, bool aligned)
{
    if (aligned)
        _mm_store_si128((__m128i*)p, v);
    else
        _mm_storeu_si128((__m128i*)p, v);
}

// Vertical stage (rounding 64, shift 7) into an aligned local block, then the
// horizontal stage (2048, 12) on 8-row groups transposed in and out. Every
// coefficient outside the top-left K x K corner is zero: the vertical stage
// runs on the K columns of the corner and reads its K rows, and only the
// first K columns of the local block are written and read.
template<int N, bool ALIGNED_SRC, bool ALIGNED_DST, int K = N>
inline void inverseTransform(const int16_t* src, int16_t* dst, int dstStride)
{
    alignas(16) int16_t mid[N * N];
    for (int g = 0; g < K; g += 8)
    {
        __m128i x[K], v[N];
        ZORV_UNROLL
        for (int m = 0; m < K; m++)
            x[m] = loadRow(src + m * N + g, ALIGNED_SRC);
        inverseStage<N, 7, K>(x, v);
        ZORV_UNROLL
        for (int k = 0; k < N; k++)
            storeRow(mid + k * N + g, v[k], true);
    }
    for (int g = 0; g < N; g += 8)
    {
        __m128i x[K], y[N];
        ZORV_UNROLL
        for (int t = 0; t < K; t += 8)
        {
            __m128i tile[8];
            ZORV_UNROLL
            for (int r = 0; r < 8; r++)
                tile[r] = loadRow(mid + (g + r) * N + t, true);
            transpose8x8(tile);
            ZORV_UNROLL
            for (int c = 0; c < 8; c++)
                x[t + c] = tile[c];
        }
        inverseStage<N, 12, K>(x, y);
        ZORV_UNROLL
        for (int t = 0; t < N; t += 8)
        {
            __m128i tile[8];
            ZORV_UNROLL
            for (int c = 0; c < 8; c++)
                tile[c] = y[t + c];
            transpose8x8(tile);
            ZORV_UNROLL
            for (int r = 0; r < 8; r++)
                storeRow(dst + (g + r) * dstStride + t, tile[r], ALIGNED_DST);
        }
    }
}

// The side, 8 or a larger multiple of 8 up to N, of the smallest top-left
// corner of an N x N coefficient block outside which every coefficient is
// zero: band[j] gathers the rows and columns 8j .. 8j + 7 beyond the corner
// of side 8j.
template<int N, bool ALIGNED>
inline int nonZeroCorner(const int16_t* src)
{
    __m128i band[N / 8];
    ZORV_UNROLL
    for (int j = 0; j < N / 8; j++)
        band[j] = _mm_setzero_si128();
    ZORV_UNROLL
    for (int b = 0; b < N / 8; b++)
    {
#pragma GCC unroll 1
        for (int r = 8 * b; r < 8 * b + 8; r++)
        {
            ZORV_UNROLL
            for (int t = 0; t < N / 8; t++)
            {
                const int j = b > t ? b : t;
                band[j] = _mm_or_si128(band[j], loadRow(src + r * N + 8 * t, ALIGNED));
            }
        }
    }
    for (int j = N / 8 - 1; j > 0; j--)
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(band[j], _mm_setzero_si128())) != 0xffff)
            return 8 * (j + 1);
    return 8;
}

template<int N, bool ALIGNED_SRC, bool ALIGNED_DST>
inline void inverseTransformOfCorner(const int16_t* src, int16_t* dst, int dstStride)
{
    const int side = nonZeroCorner<N, ALIGNED_SRC>(src);
    if (side == 8)
        inverseTransform<N, ALIGNED_SRC, ALIGNED_DST, 8>(src, dst, dstStride);
    else if (N == 32 && side == 16)
        inverseTransform<N, ALIGNED_SRC, ALIGNED_DST, 16>(src, dst, dstStride);
    else
        inverseTransform<N, ALIGNED_SRC, ALIGNED_DST>(src, dst, dstStride);
}

// Source 16-byte aligned; destination unaligned.
void idct8(const int16_t* src, int16_t* dst, int dstStride)
{
    inverseTransform<8, true, false>(src, dst, dstStride);
}

// Source and destination 16-byte aligned, dstStride a multiple of 8.
void idct16(const int16_t* src, int16_t* dst, int dstStride)
{
    inverseTransformOfCorner<16, true, true>(src, dst, dstStride);
}

// No alignment.
void idct32(const int16_t* src, int16_t* dst, int dstStride)
{
    inverseTransformOfCorner<32, false, false>(src, dst, dstStride);
}

} // namespace

void setupIntrinsicDCT_sse3(EncoderPrimitives& p)
{
    p.block[Square8x8].idct = idct8;
    p.block[Square16x16].idct = idct16;
    p.block[Square32x32].idct = idct32;
}

} // namespace zorv
