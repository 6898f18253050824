#include "zorv/common/x86/intrapred.h"

#include "zorv/common/x86/intrapred-angular.h"
#include "zorv/common/x86/intrapred-kernels.h"

namespace zorv {

#define ZORV_DC_PLANAR_SSE2(N) ZORV_DEFINE_DC_PLANAR(N, sse2)
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DC_PLANAR_SSE2)
#undef ZORV_DC_PLANAR_SSE2

// 4x4 angular, one kernel per mode 2..33, and all angles at once (4x4 blocks
// never predict from the filtered array, so filtPix is not read).
#define ZORV_ANGULAR4_SSE2(M)                                                                                 \
    void zorv_intra_pred_ang4_##M##_sse2(pixel* dst, int dstStride, const pixel* refPix, int dirMode, int bFilter) \
    {                                                                                                         \
        predictAngular<4, M>(dst, dstStride, refPix, dirMode, bFilter);                                       \
    }
ZORV_FOR_EACH_ANGULAR4_SSE2_MODE(ZORV_ANGULAR4_SSE2)
#undef ZORV_ANGULAR4_SSE2

void zorv_all_angs_pred_4x4_sse2(pixel* dst, const pixel* refPix, const pixel* filtPix, int)
{
    allAngles<4, 2>(dst, refPix, filtPix, [](int) { return false; });
}

} // namespace zorv
