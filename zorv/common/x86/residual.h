// The residual, reconstruction and bi-prediction kernels of the SSE2 and SSE4.1 sets,
// declared through their family's function type. They need no alignment and
// read and write exactly their block.
#ifndef ZORV_COMMON_X86_RESIDUAL_H
#define ZORV_COMMON_X86_RESIDUAL_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/blockcopy.h"

namespace zorv {

calcresidual_fn zorv_getResidual4_sse2;
calcresidual_fn zorv_getResidual8_sse2;
calcresidual_fn zorv_getResidual16_sse4;
calcresidual_fn zorv_getResidual32_sse4;

#define ZORV_DECLARE_SUB_ADD(W, H)                          \
    pixel_sub_ps_fn zorv_pixel_sub_ps_##W##x##H##_sse4;     \
    pixel_add_ps_fn zorv_pixel_add_ps_##W##x##H##_sse4;
ZORV_FOR_EACH_SQUARE_BLOCK_SIZE(ZORV_DECLARE_SUB_ADD)
#undef ZORV_DECLARE_SUB_ADD

// The bi-prediction averages of the SSE4.1 set, one per pixel-copy size
// (every luma and 4:2:0 / 4:2:2 chroma block but 2x2); each reads exactly
// its block of both sources.
#define ZORV_DECLARE_ADD_AVG(W, H) addAvg_fn zorv_addAvg_##W##x##H##_sse4;
ZORV_FOR_EACH_COPY_PP_SIZE(ZORV_DECLARE_ADD_AVG)
#undef ZORV_DECLARE_ADD_AVG

// Explicit weighted prediction, SSE4.1: weight_pp for widths a multiple of
// 16, weight 0..511 and round 0..32767; weight_sp for even widths, reading
// each source row up to its width rounded up to 8, weight and round within
// int16.
weightp_pp_fn zorv_weight_pp_sse4;
weightp_sp_fn zorv_weight_sp_sse4;

} // namespace zorv

#endif
