// The SIMD luma interpolation kernels, declared through their family's
// function type, one per luma partition shape.
#ifndef ZORV_COMMON_X86_IPFILTER_H
#define ZORV_COMMON_X86_IPFILTER_H

#include "zorv/common/primitives.h"

namespace zorv {

#define ZORV_DECLARE_LUMA_FILTERS_SSE2(W, H)                                                  \
    filter_pp_fn zorv_interp_8tap_horiz_pp_##W##x##H##_sse2;                                  \
    filter_hps_fn zorv_interp_8tap_horiz_ps_##W##x##H##_sse2;                                 \
    filter_ss_fn zorv_interp_8tap_vert_ss_##W##x##H##_sse2;
ZORV_FOR_EACH_SHAPE(ZORV_DECLARE_LUMA_FILTERS_SSE2)
#undef ZORV_DECLARE_LUMA_FILTERS_SSE2

} // namespace zorv

#endif
