// Sums of squared differences of two pixel blocks, SSE2 block: 4 wide on
// MMX registers, which empty the MMX state before they return; 8 to 32 wide
// with the even and odd pixels split into 16-bit lanes.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-ssd8.h"

namespace zorv {
namespace {

// Both rows widened by interleaving with the same vector, so the 16-bit
// subtraction leaves exactly a - b.
inline __m64 widenedDifference(const pixel* a, const pixel* b)
{
    const __m64 z = _mm_setzero_si64();
    return _mm_sub_pi16(_mm_unpacklo_pi8(load4Mmx(a), z), _mm_unpacklo_pi8(load4Mmx(b), z));
}

} // namespace

uint32_t zorv_pixel_ssd_4x4_mmx(const pixel* a, int sa, const pixel* b, int sb)
{
    return ssd4Mmx<4>(a, sa, b, sb, widenedDifference);
}

uint32_t zorv_pixel_ssd_4x8_mmx(const pixel* a, int sa, const pixel* b, int sb)
{
    return ssd4Mmx<8>(a, sa, b, sb, widenedDifference);
}

ZORV_DEFINE_SSD_PP_8_TO_32(sse2, SsdSplitStep)

} // namespace zorv
