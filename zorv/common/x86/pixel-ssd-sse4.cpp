// The sum of squared differences of two 64x64 pixel blocks, SSE4.1 block:
// four strips of 16 columns, each four 16x16 tiles from the top, all into
// one accumulator. In a tile the low 8 pixels of a row are zero-extended
// (pmovzxbw), the high 8 interleaved with zero bytes.
#include "zorv/common/x86/pixel.h"

#include <smmintrin.h>

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

inline void rowDifferences(const pixel* a, const pixel* b, __m128i zero, __m128i& lo, __m128i& hi)
{
    const __m128i x = _mm_loadu_si128((const __m128i*)a), y = _mm_loadu_si128((const __m128i*)b);
    lo = _mm_sub_epi16(_mm_cvtepu8_epi16(x), _mm_cvtepu8_epi16(y));
    hi = _mm_sub_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
}

// One 16x16 tile added to acc: eight steps of two rows.
inline __m128i addTile16(const pixel* a, int sa, const pixel* b, int sb, __m128i zero, __m128i acc)
{
    for (int i = 0; i < 8; i++, a += 2 * sa, b += 2 * sb)
    {
        __m128i d0, d1, d2, d3;
        rowDifferences(a, b, zero, d0, d1);
        rowDifferences(a + sa, b + sb, zero, d2, d3);
        const __m128i s01 = _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1));
        const __m128i s23 = _mm_add_epi32(_mm_madd_epi16(d2, d2), _mm_madd_epi16(d3, d3));
        acc = _mm_add_epi32(acc, _mm_add_epi32(s01, s23));
    }
    return acc;
}

} // namespace

uint32_t zorv_pixel_ssd_64x64_sse4(const pixel* a, int sa, const pixel* b, int sb)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int x = 0; x < 64; x += 16)
        for (int y = 0; y < 64; y += 16)
            acc = addTile16(a + y * sa + x, sa, b + y * sb + x, sb, zero, acc);
    return (uint32_t)sumLanes32(acc);
}

} // namespace zorv
