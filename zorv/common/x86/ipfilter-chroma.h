// The SIMD chroma interpolation kernels, declared through their family's
// function type, one per chroma block size (the sizes of the conversion).
#ifndef ZORV_COMMON_X86_IPFILTER_CHROMA_H
#define ZORV_COMMON_X86_IPFILTER_CHROMA_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/ipfilter.h"

namespace zorv {

#define ZORV_DECLARE_CHROMA_SSE4(W, H)                                             \
    filter_pp_fn zorv_interp_4tap_horiz_pp_##W##x##H##_sse4;                                  \
    filter_hps_fn zorv_interp_4tap_horiz_ps_##W##x##H##_sse4;                                 \
    filter_pp_fn zorv_interp_4tap_vert_pp_##W##x##H##_sse4;                                   \
    filter_ps_fn zorv_interp_4tap_vert_ps_##W##x##H##_sse4;
ZORV_FOR_EACH_P2S_SIZE(ZORV_DECLARE_CHROMA_SSE4)
#undef ZORV_DECLARE_CHROMA_SSE4

} // namespace zorv

#endif
