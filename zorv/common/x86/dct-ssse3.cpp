// Forward core transforms of 16x16 and 32x32 residual blocks (samples in
// -255..255), eight rows per vector: the horizontal stage on transposed
// 8-row groups into an aligned local block, then the same stage over it.
// Each output is a sum of mirror pairs (n, N - 1 - n) in pair multiply-adds,
// exact in 32 bits; no stage leaves the int16 range for valid input.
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

template<int N, int SHIFT>
inline void forwardStage(const __m128i* x, __m128i* out)
{
    const int32_t (*pairs)[4] = mirrorPairs<N>();
    const __m128i round = _mm_set1_epi32(1 << (SHIFT - 1));
    __m128i pLo[N / 2], pHi[N / 2];
    ZORV_UNROLL
    for (int n = 0; n < N / 2; n++)
    {
        pLo[n] = _mm_unpacklo_epi16(x[n], x[N - 1 - n]);
        pHi[n] = _mm_unpackhi_epi16(x[n], x[N - 1 - n]);
    }
    ZORV_UNROLL
    for (int k = 0; k < N; k++)
    {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        ZORV_UNROLL
        for (int n = 0; n < N / 2; n++)
        {
            const __m128i c = pairConstant(pairs[k * (N / 2) + n]);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(pLo[n], c));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(pHi[n], c));
        }
        out[k] = roundPack<SHIFT>(lo, hi, round);
    }
}

// Rows g..g+7 of an N-wide block, transposed: x[n] holds column n.
template<int N>
inline void loadTransposed(const int16_t* rows, int stride, __m128i* x)
{
    ZORV_UNROLL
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

// Source 16-byte aligned with srcStride a multiple of 8; destination unaligned.
template<int N, int SHIFT1, int SHIFT2>
inline void forwardTransform(const int16_t* src, int16_t* dst, int srcStride)
{
    alignas(32) int16_t mid[N * N];
    for (int g = 0; g < N; g += 8)
    {
        __m128i x[N], y[N];
        loadTransposed<N>(src + g * srcStride, srcStride, x);
        forwardStage<N, SHIFT1>(x, y);
        ZORV_UNROLL
        for (int k = 0; k < N; k++)
            _mm_store_si128((__m128i*)(mid + k * N + g), y[k]);
    }
    for (int g = 0; g < N; g += 8)
    {
        __m128i x[N], y[N];
        loadTransposed<N>(mid + g * N, N, x);
        forwardStage<N, SHIFT2>(x, y);
        ZORV_UNROLL
        for (int m = 0; m < N; m++)
            _mm_storeu_si128((__m128i*)(dst + m * N + g), y[m]);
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
