// The angular kernels of mode 2 and its twin 34, and the halving of a 64x64
// coding unit and of its 256 reference samples for the 32x32 intra search
// (in 8-bit lanes throughout).
#include "zorv/common/x86/intrapred.h"

#include "zorv/common/x86/intrapred-angular.h"
#include "zorv/common/x86/simdhelpers.h"

#include <tmmintrin.h>

namespace zorv {

namespace {

// Bytes 0, 2, ..., 14 into the low half, the odd ones into the high half.
inline __m128i evenBytesLow(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
}

// (a + b + c + d + 2) >> 2 in the even bytes, where b and d hold the odd
// neighbours of a and c: the average of two rounded averages is one too large
// exactly when a pair sum is odd and so is the sum of the two averages.
inline __m128i quadAverage(__m128i a, __m128i c)
{
    const __m128i b = _mm_srli_epi16(a, 8), d = _mm_srli_epi16(c, 8);
    const __m128i p = _mm_avg_epu8(a, b), q = _mm_avg_epu8(c, d);
    const __m128i odd = _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)), _mm_xor_si128(p, q));
    return _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

} // namespace

#define ZORV_ANGULAR_2(N)                                                                                  \
    void zorv_intra_pred_ang##N##_2_ssse3(pixel* dst, int dstStride, const pixel* refPix, int dirMode, int bFilter) \
    {                                                                                                      \
        predictAngular<N, 2>(dst, dstStride, refPix, dirMode, bFilter);                                    \
    }
ZORV_FOR_EACH_INTRA_SIZE(ZORV_ANGULAR_2)
#undef ZORV_ANGULAR_2

void zorv_scale1D_128to64_ssse3(pixel* dst, const pixel* src)
{
    ZORV_UNROLL
    for (int i = 0; i < 256; i += 32)
    {
        __m128i half[2];
        for (int k = 0; k < 2; k++)
        {
            const __m128i v = _mm_loadu_si128((const __m128i*)(src + i + 16 * k));
            // Byte 15 of the shifted piece is never used.
            half[k] = evenBytesLow(_mm_avg_epu8(v, _mm_srli_si128(v, 1)));
        }
        _mm_storeu_si128((__m128i*)(dst + i / 2), _mm_unpacklo_epi64(half[0], half[1]));
    }
}

void zorv_scale2D_64to32_ssse3(pixel* dst, const pixel* src, int stride)
{
    for (int y = 0; y < 32; y++, src += 2 * stride, dst += 32)
    {
        __m128i piece[4];
        ZORV_UNROLL
        for (int k = 0; k < 4; k++)
            piece[k] = evenBytesLow(quadAverage(_mm_loadu_si128((const __m128i*)(src + 16 * k)),
                                                _mm_loadu_si128((const __m128i*)(src + stride + 16 * k))));
        _mm_storeu_si128((__m128i*)dst, _mm_unpacklo_epi64(piece[0], piece[1]));
        _mm_storeu_si128((__m128i*)(dst + 16), _mm_unpacklo_epi64(piece[2], piece[3]));
    }
}

} // namespace zorv
