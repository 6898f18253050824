// The SIMD intra kernels: DC and planar (SSE2 and SSE4.1 forms), the [1 2 1]
// reference smoothing (SSE4.1) and the halving of a 64x64 block and of its
// reference samples (SSSE3), declared through their slots' function types.
// They read up to 7 samples before index 0 and 8 after index 4N of a
// reference array (the callers keep those margins readable) and never store
// into it.
#ifndef ZORV_COMMON_X86_INTRAPRED_H
#define ZORV_COMMON_X86_INTRAPRED_H

#include "zorv/common/primitives.h"

// X(N) for the four block sides of the intra kernels.
#define ZORV_FOR_EACH_INTRA_SIZE(X) X(4) X(8) X(16) X(32)

namespace zorv {

#define ZORV_DECLARE_DC_PLANAR(N, ISA)              \
    intra_pred_fn zorv_intra_pred_dc##N##_##ISA;     \
    intra_pred_fn zorv_intra_pred_planar##N##_##ISA;
#define ZORV_DECLARE_DC_PLANAR_SSE2(N) ZORV_DECLARE_DC_PLANAR(N, sse2)
#define ZORV_DECLARE_DC_PLANAR_SSE4(N) ZORV_DECLARE_DC_PLANAR(N, sse4)
#define ZORV_DECLARE_INTRA_FILTER_SSE4(N) intra_filter_fn zorv_intra_filter_##N##x##N##_sse4;
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DECLARE_DC_PLANAR_SSE2)
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DECLARE_DC_PLANAR_SSE4)
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DECLARE_INTRA_FILTER_SSE4)
#undef ZORV_DECLARE_INTRA_FILTER_SSE4
#undef ZORV_DECLARE_DC_PLANAR_SSE4
#undef ZORV_DECLARE_DC_PLANAR_SSE2
#undef ZORV_DECLARE_DC_PLANAR

scale1D_fn zorv_scale1D_128to64_ssse3;
scale2D_fn zorv_scale2D_64to32_ssse3;

} // namespace zorv

#endif
