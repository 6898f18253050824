// Inverse core transforms of 8x8, 16x16 and 32x32 blocks, eight columns per
// vector: a vertical stage, then the same stage over the transposed result.
// Every stage adds its rounding, shifts and clamps to int16 (the signed
// saturating pack), as the portable kernels do.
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
// N/2-point transform, odd rows are antisymmetric about the middle.
template<int N>
inline void inverseSums(const __m128i* x, int step, __m128i* lo, __m128i* hi)
{
    const int32_t (*odd)[4] = oddPairs<N>();
    __m128i eLo[N / 2], eHi[N / 2];
    if constexpr (N == 4)
    {
        const __m128i pLo = _mm_unpacklo_epi16(x[0], x[2 * step]), pHi = _mm_unpackhi_epi16(x[0], x[2 * step]);
        ZORV_UNROLL
        for (int k = 0; k < 2; k++)
        {
            const __m128i c = pairConstant(simdConstants.idctEven4[k]);
            eLo[k] = _mm_madd_epi16(pLo, c);
            eHi[k] = _mm_madd_epi16(pHi, c);
        }
    }
    else
        inverseSums<N / 2>(x, 2 * step, eLo, eHi);

    __m128i pLo[N / 4], pHi[N / 4];
    ZORV_UNROLL
    for (int p = 0; p < N / 4; p++)
    {
        const __m128i a = x[(4 * p + 1) * step], b = x[(4 * p + 3) * step];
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
        for (int p = 1; p < N / 4; p++)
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

template<int N, int SHIFT>
inline void inverseStage(const __m128i* in, __m128i* out)
{
    const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
    __m128i lo[N], hi[N];
    inverseSums<N>(in, 1, lo, hi);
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
// horizontal stage (2048, 12) on 8-row groups transposed in and out.
template<int N, bool ALIGNED_SRC, bool ALIGNED_DST>
inline void inverseTransform(const int16_t* src, int16_t* dst, int dstStride)
{
    alignas(16) int16_t mid[N * N];
    for (int g = 0; g < N; g += 8)
    {
        __m128i x[N], v[N];
        ZORV_UNROLL
        for (int m = 0; m < N; m++)
            x[m] = loadRow(src + m * N + g, ALIGNED_SRC);
        inverseStage<N, 7>(x, v);
        ZORV_UNROLL
        for (int k = 0; k < N; k++)
            storeRow(mid + k * N + g, v[k], true);
    }
    for (int g = 0; g < N; g += 8)
    {
        __m128i x[N], y[N];
        ZORV_UNROLL
        for (int t = 0; t < N; t += 8)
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
        inverseStage<N, 12>(x, y);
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

// Source 16-byte aligned; destination unaligned.
void idct8(const int16_t* src, int16_t* dst, int dstStride)
{
    inverseTransform<8, true, false>(src, dst, dstStride);
}

// Source and destination 16-byte aligned, dstStride a multiple of 8.
void idct16(const int16_t* src, int16_t* dst, int dstStride)
{
    inverseTransform<16, true, true>(src, dst, dstStride);
}

// No alignment.
void idct32(const int16_t* src, int16_t* dst, int dstStride)
{
    inverseTransform<32, false, false>(src, dst, dstStride);
}

} // namespace

void setupIntrinsicDCT_sse3(EncoderPrimitives& p)
{
    p.block[Square8x8].idct = idct8;
    p.block[Square16x16].idct = idct16;
    p.block[Square32x32].idct = idct32;
}

} // namespace zorv
