// The SIMD intra kernels: DC and planar (SSE2 and SSE4.1 forms), the angular
// modes (SSSE3 for 2 and 34, SSE4.1 for the others), all angles at once and
// the [1 2 1] reference smoothing (SSE4.1), and the halving of a 64x64 block
// and of its reference samples (SSSE3), declared through their slots'
// function types.
// They read up to 7 samples before index 0 and 8 after index 4N of a
// reference array (the callers keep those margins readable) and never store
// into it.
#ifndef ZORV_COMMON_X86_INTRAPRED_H
#define ZORV_COMMON_X86_INTRAPRED_H

#include "zorv/common/primitives.h"

// X(N) for the four block sides of the intra kernels.
#define ZORV_FOR_EACH_INTRA_SIZE(X) X(4) X(8) X(16) X(32)

// X(M) for the angular modes with an SSE4.1 kernel at every size (the 4x4
// and 8x8 kernels of the horizontal modes 3..17 also predict their vertical
// twin 36 - M), and for the vertical twins, which have kernels of their own
// at 16x16 and 32x32 only.
#define ZORV_FOR_EACH_PAIRED_ANGULAR_MODE(X) \
    X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(26)
#define ZORV_FOR_EACH_VERTICAL_TWIN_MODE(X) \
    X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(27) X(28) X(29) X(30) X(31) X(32) X(33)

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

// X(M) for the 4x4 SSE2 angular kernels: modes 2..33 (34 stays portable
// until the SSSE3 block).
#define ZORV_FOR_EACH_ANGULAR4_SSE2_MODE(X)                                                 \
    X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) \
    X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33)
#define ZORV_DECLARE_ANGULAR4_SSE2(M) intra_pred_fn zorv_intra_pred_ang4_##M##_sse2;
ZORV_FOR_EACH_ANGULAR4_SSE2_MODE(ZORV_DECLARE_ANGULAR4_SSE2)
#undef ZORV_DECLARE_ANGULAR4_SSE2
intra_allangs_fn zorv_all_angs_pred_4x4_sse2;

#define ZORV_DECLARE_ANGULAR(N, M) intra_pred_fn zorv_intra_pred_ang##N##_##M##_sse4;
#define ZORV_DECLARE_ANGULAR_SIZES(M) \
    ZORV_DECLARE_ANGULAR(4, M) ZORV_DECLARE_ANGULAR(8, M) ZORV_DECLARE_ANGULAR(16, M) ZORV_DECLARE_ANGULAR(32, M)
#define ZORV_DECLARE_ANGULAR_WIDE(M) ZORV_DECLARE_ANGULAR(16, M) ZORV_DECLARE_ANGULAR(32, M)
ZORV_FOR_EACH_PAIRED_ANGULAR_MODE(ZORV_DECLARE_ANGULAR_SIZES)
ZORV_FOR_EACH_VERTICAL_TWIN_MODE(ZORV_DECLARE_ANGULAR_WIDE)
#undef ZORV_DECLARE_ANGULAR_WIDE
#undef ZORV_DECLARE_ANGULAR_SIZES
#undef ZORV_DECLARE_ANGULAR

// Mode 2 and its twin 34 (SSSE3), chosen by the low byte of dirMode.
#define ZORV_DECLARE_ANGULAR_2(N) intra_pred_fn zorv_intra_pred_ang##N##_2_ssse3;
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DECLARE_ANGULAR_2)
#undef ZORV_DECLARE_ANGULAR_2

#define ZORV_DECLARE_ALL_ANGS(N) intra_allangs_fn zorv_all_angs_pred_##N##x##N##_sse4;
ZORV_FOR_EACH_INTRA_SIZE(ZORV_DECLARE_ALL_ANGS)
#undef ZORV_DECLARE_ALL_ANGS

scale1D_fn zorv_scale1D_128to64_ssse3;
scale2D_fn zorv_scale2D_64to32_ssse3;

} // namespace zorv

#endif
