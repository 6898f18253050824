// The depth-shift plane copy, SSE2: per sample min(s >> shift, 255), a
// logical 16-bit shift and a pack with unsigned saturation (after a shift of
// at least 1 every value is below 32768, so the pack clamps at 255). Blocks
// of 16 samples with unaligned accesses: every row but the last runs in
// whole blocks from column 0, its ragged end landing in the next source row
// and the destination's margin; the last row runs from its right end leftwards
// and ends in a block at column 0 that overlaps its right neighbour, so it
// touches only its width. A last row narrower than 16 goes sample by sample.
#include "zorv/common/x86/blockcopy.h"

#include "zorv/common/x86/simdhelpers.h"

#include <algorithm>

namespace zorv {
namespace {

inline void shift16(pixel* d, const uint16_t* s, __m128i count)
{
    const __m128i lo = _mm_srl_epi16(_mm_loadu_si128((const __m128i*)s), count);
    const __m128i hi = _mm_srl_epi16(_mm_loadu_si128((const __m128i*)(s + 8)), count);
    _mm_storeu_si128((__m128i*)d, _mm_packus_epi16(lo, hi));
}

} // namespace

void zorv_downShift_16_sse2(const uint16_t* src, int srcStride, pixel* dst, int dstStride, int width, int height,
                            int shift, uint16_t)
{
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int y = 0; y < height - 1; y++, src += srcStride, dst += dstStride)
        for (int x = 0; x < width; x += 16)
            shift16(dst + x, src + x, count);
    if (width < 16)
    {
        for (int x = 0; x < width; x++)
            dst[x] = (pixel)std::min(src[x] >> shift, 255);
        return;
    }
    int x = width;
    while (x >= 16)
    {
        x -= 16;
        shift16(dst + x, src + x, count);
    }
    if (x > 0)
        shift16(dst, src, count);
}

} // namespace zorv
