// SATD of the 25 luma shapes, SA8D, the 4x4 psycho-visual cost and the
// 16-bit block differences, SSE4.1.
#include "zorv/common/x86/pixel.h"

#include "zorv/common/x86/pixel-hadamard-sse4.h"
#include "zorv/common/x86/pixel-ssd16.h"

#include <tmmintrin.h>

namespace zorv {

int zorv_psyCost_pp_4x4_sse4(const pixel* source, int sstride, const pixel* recon, int rstride)
{
    const __m128i mul = _mm_load_si128((const __m128i*)zorv_tab_SatdMul4);
    return abs(energy4x4(source, sstride, mul) - energy4x4(recon, rstride, mul));
}

ZORV_DEFINE_SATD_SA8D_BY_BYTES(sse4, ZORV_FOR_EACH_SHAPE)
ZORV_DEFINE_SSE_SS(sse4)
ZORV_DEFINE_SSE_SS_4x4_HADD(sse4)

} // namespace zorv
