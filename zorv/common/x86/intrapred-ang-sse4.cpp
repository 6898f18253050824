// The angular kernels of modes 3 to 33 and the all-angles kernels.
#include "zorv/common/x86/intrapred.h"

#include "zorv/common/constants.h"
#include "zorv/common/x86/intrapred-angular.h"

namespace zorv {

// Each expansion is a full kernel with its angle fixed at compile time, as predictAngular is
// forced inline. bFilter matters only where the angle step is 0, modes 10 and 26. The pixel
// pointers go uncast to uint8_t parameters, so this builds only with 8-bit pixels.
#define ZORV_ANGULAR_SSE4(N, M)                                                                             \
    void zorv_intra_pred_ang##N##_##M##_sse4(pixel* dst, int dstStride, const pixel* refPix, int dirMode,   \
                                             int bFilter)                                                   \
    {                                                                                                       \
        predictAngular<N, M>(dst, dstStride, refPix, dirMode, bFilter);                                     \
    }
#define ZORV_ANGULAR_SSE4_SIZES(M) ZORV_ANGULAR_SSE4(4, M) ZORV_ANGULAR_SSE4(8, M) ZORV_ANGULAR_SSE4(16, M) ZORV_ANGULAR_SSE4(32, M)
// No 4x4 or 8x8 here: at those sizes the kernel of mode 36 - M covers M. Modes 3 and 33, for
// example, both have step 26.
#define ZORV_ANGULAR_SSE4_WIDE(M) ZORV_ANGULAR_SSE4(16, M) ZORV_ANGULAR_SSE4(32, M)
// Kernels with M below 18 test dirMode at 16x16 and 32x32 too, so a low byte of 18 or more yields
// the vertical block there as well.
ZORV_FOR_EACH_PAIRED_ANGULAR_MODE(ZORV_ANGULAR_SSE4_SIZES)
ZORV_FOR_EACH_VERTICAL_TWIN_MODE(ZORV_ANGULAR_SSE4_WIDE)
#undef ZORV_ANGULAR_SSE4_WIDE
#undef ZORV_ANGULAR_SSE4_SIZES
#undef ZORV_ANGULAR_SSE4

#define ZORV_ALL_ANGS_SSE4(N)                                                                               \
    void zorv_all_angs_pred_##N##x##N##_sse4(pixel* dst, const pixel* refPix, const pixel* filtPix, int)                \
    {                                                                                                       \
        allAngles<N, 2>(dst, refPix, filtPix, [](int m) { return (g_intraFilterFlags[m] & N) != 0; });                                                              \
    }
ZORV_FOR_EACH_INTRA_SIZE(ZORV_ALL_ANGS_SSE4)
#undef ZORV_ALL_ANGS_SSE4

} // namespace zorv
