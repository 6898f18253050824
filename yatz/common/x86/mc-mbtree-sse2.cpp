// The macroblock-tree propagate amounts, four elements a step: intra x
// scale as a signed 16-bit multiply-add, the reciprocal of the intra cost
// refined once, the signed 16-bit minimum of intra and inter cost; every
// step rounded on its own.
#include "yatz/common/x86/mc-mbtree-cost4.h"
#include "yatz/common/x86/mc.h"

namespace {

inline __m128 mul_add_ps(__m128 a, __m128 b, __m128 c)
{
    return _mm_add_ps(_mm_mul_ps(a, b), c);
}

inline __m128 neg_mul_add_ps(__m128 a, __m128 b, __m128 c)
{
    return _mm_sub_ps(c, _mm_mul_ps(a, b));
}

} // namespace

extern "C" void yatz_mbtree_propagate_cost_sse2(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,
                                                uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor,
                                                int len)
{
    propagate_cost4(mul_add_ps, neg_mul_add_ps, dst, propagate_in, intra_costs, inter_costs, inv_qscales, fps_factor,
                    len);
}
