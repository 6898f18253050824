// Multi-candidate SAD of the SSSE3 block, 8 to 64 wide (SSE2 operations).
// sad_x3 has no member at 8x4 and 8x8 (the MMX2 ones stay), neither slot
// at 16x4.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/sad-kernels.h"

namespace zorv {

#define ZORV_SAD_X_SSSE3(W, H) ZORV_DEFINE_SAD_X(W, H, ssse3)
ZORV_FOR_EACH_SAD_X_SSSE3_SHAPE(ZORV_SAD_X_SSSE3)
#undef ZORV_SAD_X_SSSE3

void zorv_pixel_sad_x4_8x4_ssse3(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, const pixel* r3,
                                 int stride, int32_t* res)
{
    const pixel* const ref[4] = { r0, r1, r2, r3 };
    sadX<8, 4, 4>(fenc, ref, stride, res);
}

void zorv_pixel_sad_x4_8x8_ssse3(const pixel* fenc, const pixel* r0, const pixel* r1, const pixel* r2, const pixel* r3,
                                 int stride, int32_t* res)
{
    const pixel* const ref[4] = { r0, r1, r2, r3 };
    sadX<8, 8, 4>(fenc, ref, stride, res);
}

} // namespace zorv
