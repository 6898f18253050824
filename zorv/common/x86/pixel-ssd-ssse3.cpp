// Sums of squared differences of two pixel blocks, SSSE3 block: the bytes
// of both blocks interleaved and multiplied-added by +1, -1 into exact
// differences. 4 wide on MMX registers (the first 8 bytes of the constant),
// emptying the MMX state before returning.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-ssd8.h"

namespace zorv {
namespace {

inline __m64 interleavedDifference(const pixel* a, const pixel* b)
{
    __m64 mul;
    memcpy(&mul, zorv_hsub_mul, 8);
    return _mm_maddubs_pi16(_mm_unpacklo_pi8(load4Mmx(a), load4Mmx(b)), mul);
}

} // namespace

uint32_t zorv_pixel_ssd_4x4_ssse3(const pixel* a, int sa, const pixel* b, int sb)
{
    return ssd4Mmx<4>(a, sa, b, sb, interleavedDifference);
}

uint32_t zorv_pixel_ssd_4x8_ssse3(const pixel* a, int sa, const pixel* b, int sb)
{
    return ssd4Mmx<8>(a, sa, b, sb, interleavedDifference);
}

ZORV_DEFINE_SSD_PP_8_TO_32(ssse3, SsdInterleavedStep)

} // namespace zorv
