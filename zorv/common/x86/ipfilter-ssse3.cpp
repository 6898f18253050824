// Luma interpolation and conversion, SSSE3: the 8x8 two-dimensional filter
// with a byte-shuffle horizontal pass, and the conversion of pixels into
// intermediates 8 to 64 wide by one multiply-add per 8 pixels.
//
// 2-D 8x8: each of the source rows -3 .. 11 is one 16-byte load from
// column -3 (so columns -3 .. 12 are read), cut into column pairs; the
// vertical pass is that of the SSE2 kernel.
//
// Conversion: groups of 8 pixels; 12 and 24 wide take their last 4 / 8 pixels
// from a 16-byte load and so read 4 / 8 bytes past the row, writing exactly
// the block.
#include "zorv/common/x86/ipfilter.h"

#include "zorv/common/x86/simdhelpers-ssse3.h"

namespace zorv {
namespace {

template<int W, int H>
void pixelToShort(const pixel* src, int srcStride, int16_t* dst, int dstStride)
{
    for (int y = 0; y < H; y++, src += srcStride, dst += dstStride)
    {
        if (W == 12 || W == 24)
        {
            const __m128i p = _mm_loadu_si128((const __m128i*)src);
            _mm_storeu_si128((__m128i*)dst, pixelsToShort8(p));
            if (W == 12)
                _mm_storel_epi64((__m128i*)(dst + 8), highPixelsToShort8(p));
            else
            {
                _mm_storeu_si128((__m128i*)(dst + 8), highPixelsToShort8(p));
                const __m128i q = _mm_loadu_si128((const __m128i*)(src + 16));
                _mm_storeu_si128((__m128i*)(dst + 16), pixelsToShort8(q));
            }
            continue;
        }
        ZORV_UNROLL
        for (int x = 0; x < W; x += 16)
        {
            if (W - x >= 16)
            {
                const __m128i p = _mm_loadu_si128((const __m128i*)(src + x));
                _mm_storeu_si128((__m128i*)(dst + x), pixelsToShort8(p));
                _mm_storeu_si128((__m128i*)(dst + x + 8), highPixelsToShort8(p));
            }
            else
                _mm_storeu_si128((__m128i*)(dst + x), pixelsToShort8(load8Bytes(src + x)));
        }
    }
}

} // namespace

void zorv_interp_8tap_hv_pp_8x8_ssse3(const pixel* src, int srcStride, pixel* dst, int dstStride, int idxX, int idxY)
{
    const PixelTaps taps(idxX);
    const __m128i offset = _mm_load_si128((const __m128i*)zorv_pw_2000);
    alignas(16) int16_t buffer[15][8];
    src -= 3 * srcStride;
    for (int r = 0; r < 15; r++, src += srcStride)
        _mm_store_si128((__m128i*)buffer[r], _mm_sub_epi16(pairSums8(src, taps), offset));
    hvVerticalPass8x8(buffer, dst, dstStride, idxY);
}

#define ZORV_DEFINE_P2S(W, H) ZORV_DEFINE_P2S_MEMBER(W, H, ssse3, pixelToShort)
ZORV_FOR_EACH_P2S_SSSE3_SIZE(ZORV_DEFINE_P2S)
#undef ZORV_DEFINE_P2S

} // namespace zorv
