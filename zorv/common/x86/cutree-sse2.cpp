// The CU-tree propagate amounts, SSE2: two blocks per step in double lanes,
// an odd last block alone with the same sequence.
#include "zorv/common/x86/cutree.h"

#include "zorv/common/x86/cutree-steps.h"

namespace zorv {

void zorv_mbtree_propagate_cost_sse2(int32_t* dst, const uint16_t* propagateIn, const int32_t* intraCosts,
                                     const uint16_t* interCosts, const int32_t* invQscales, const double* fpsFactor,
                                     int count)
{
    const __m128d f = _mm_set1_pd(*fpsFactor * (1.0 / 256));
    int i = 0;
    for (; i + 2 <= count; i += 2)
        propagateStep(dst + i, propagateIn + i, intraCosts + i, interCosts + i, invQscales + i, f, 2);
    if (i < count)
        propagateStep(dst + i, propagateIn + i, intraCosts + i, interCosts + i, invQscales + i, f, 1);
}

} // namespace zorv
