// Residuals of the 4x4 and 8x8 squares, SSE2: source and prediction widened
// by interleaving with zero and subtracted in 16-bit lanes; the difference
// (-255..255) is exact. A 4-wide pair of rows shares one register.
#include "zorv/common/x86/residual.h"

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {

void zorv_getResidual4_sse2(const pixel* fenc, const pixel* pred, int16_t* residual, int stride)
{
    const __m128i zero = _mm_setzero_si128();
    ZORV_UNROLL
    for (int y = 0; y < 4; y += 2)
    {
        const __m128i a = _mm_unpacklo_epi32(load4Bytes(fenc + y * stride), load4Bytes(fenc + (y + 1) * stride));
        const __m128i b = _mm_unpacklo_epi32(load4Bytes(pred + y * stride), load4Bytes(pred + (y + 1) * stride));
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        _mm_storel_epi64((__m128i*)(residual + y * stride), d);
        _mm_storel_epi64((__m128i*)(residual + (y + 1) * stride), _mm_unpackhi_epi64(d, d));
    }
}

void zorv_getResidual8_sse2(const pixel* fenc, const pixel* pred, int16_t* residual, int stride)
{
    const __m128i zero = _mm_setzero_si128();
    ZORV_UNROLL
    for (int y = 0; y < 8; y++)
    {
        const __m128i a = _mm_unpacklo_epi8(load8Bytes(fenc + y * stride), zero);
        const __m128i b = _mm_unpacklo_epi8(load8Bytes(pred + y * stride), zero);
        _mm_storeu_si128((__m128i*)(residual + y * stride), _mm_sub_epi16(a, b));
    }
}

} // namespace zorv
