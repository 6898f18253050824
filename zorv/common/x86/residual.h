// The residual and reconstruction kernels of the SSE2 and SSE4.1 sets,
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

} // namespace zorv

#endif
