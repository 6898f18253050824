// The sum of squared differences of two 64x64 pixel blocks, SSE4.1 block:
// one row per step, four 16-byte pieces of each block. The bytes of both
// blocks are interleaved and multiplied-added by +1, -1 (pix1 - pix2 in each
// 16-bit lane, never saturating), then squared and added in pairs into
// 32-bit lanes; the eight lanes of two accumulators are added at the end
// (at most 266,342,400, so nothing wraps). This form spends two multiplies
// and one interleave per eight pixels, where zero-extending both blocks and
// subtracting took twice the interleaves and ran at the portable loop's pace.
#include "zorv/common/x86/pixel.h"

#include <smmintrin.h>

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {

uint32_t zorv_pixel_ssd_64x64_sse4(const pixel* a, int sa, const pixel* b, int sb)
{
    const __m128i mul = _mm_load_si128((const __m128i*)zorv_hsub_mul);
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < 64; y++, a += sa, b += sb)
    {
        ZORV_UNROLL
        for (int x = 0; x < 64; x += 16)
        {
            const __m128i p = _mm_loadu_si128((const __m128i*)(a + x)), q = _mm_loadu_si128((const __m128i*)(b + x));
            const __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(p, q), mul);
            const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(p, q), mul);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(lo, lo));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(hi, hi));
        }
    }
    return (uint32_t)sumLanes32(_mm_add_epi32(acc0, acc1));
}

} // namespace zorv
