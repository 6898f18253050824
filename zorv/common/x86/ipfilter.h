// The SIMD luma interpolation and pixel-to-intermediate kernels, declared
// through their family's function type, one per block size.
#ifndef ZORV_COMMON_X86_IPFILTER_H
#define ZORV_COMMON_X86_IPFILTER_H

#include "zorv/common/primitives.h"

// X(W, H) for the 40 block sizes of the pixel-to-intermediate conversion:
// luma and chroma blocks of every format.
#define ZORV_FOR_EACH_P2S_SIZE(X) \
    X(2, 4) X(2, 8) X(2, 16) X(4, 2) X(4, 4) X(4, 8) \
    X(4, 16) X(4, 32) X(6, 8) X(6, 16) X(8, 2) X(8, 4) \
    X(8, 6) X(8, 8) X(8, 12) X(8, 16) X(8, 32) X(8, 64) \
    X(12, 16) X(12, 32) X(16, 4) X(16, 8) X(16, 12) X(16, 16) \
    X(16, 24) X(16, 32) X(16, 64) X(24, 32) X(24, 64) X(32, 8) \
    X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64) X(48, 64) \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// The sizes of the conversion 8 to 64 wide (the byte multiply-add forms
// from SSSE3), and 2 to 6 wide (the forms from SSE4.1).
#define ZORV_FOR_EACH_P2S_SSSE3_SIZE(X) \
    X(8, 2) X(8, 4) X(8, 6) X(8, 8) X(8, 12) X(8, 16) X(8, 32) X(8, 64) \
    X(12, 16) X(12, 32) X(16, 4) X(16, 8) X(16, 12) X(16, 16) \
    X(16, 24) X(16, 32) X(16, 64) X(24, 32) X(24, 64) X(32, 8) \
    X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64) X(48, 64) \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)
#define ZORV_FOR_EACH_P2S_SSE4_SIZE(X) \
    X(2, 4) X(2, 8) X(2, 16) X(4, 2) X(4, 4) X(4, 8) X(4, 16) X(4, 32) X(6, 8) X(6, 16)

// For the units that define the members: the horizontal members of one
// shape and set, forwarding to the unit's horizPp<W, H> and horizPs<W, H>,
// and one conversion member forwarding to IMPL<W, H>.
#define ZORV_DEFINE_HORIZONTAL_MEMBERS(W, H, ISA)                                                                \
    void zorv_interp_8tap_horiz_pp_##W##x##H##_##ISA(const pixel* src, int srcStride, pixel* dst, int dstStride, \
                                                     int coeffIdx)                                                \
    {                                                                                                             \
        horizPp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                                  \
    }                                                                                                             \
    void zorv_interp_8tap_horiz_ps_##W##x##H##_##ISA(const pixel* src, int srcStride, int16_t* dst,              \
                                                     int dstStride, int coeffIdx, int isRowExt)                   \
    {                                                                                                             \
        horizPs<W, H>(src, srcStride, dst, dstStride, coeffIdx, isRowExt);                                        \
    }
#define ZORV_DEFINE_P2S_MEMBER(W, H, ISA, IMPL)                                                                  \
    void zorv_filterPixelToShort_##W##x##H##_##ISA(const pixel* src, int srcStride, int16_t* dst, int dstStride) \
    {                                                                                                             \
        IMPL<W, H>(src, srcStride, dst, dstStride);                                                               \
    }

namespace zorv {

#define ZORV_DECLARE_LUMA_FILTERS_SSE2(W, H)                                                  \
    filter_pp_fn zorv_interp_8tap_horiz_pp_##W##x##H##_sse2;                                  \
    filter_hps_fn zorv_interp_8tap_horiz_ps_##W##x##H##_sse2;                                 \
    filter_ss_fn zorv_interp_8tap_vert_ss_##W##x##H##_sse2;
ZORV_FOR_EACH_SHAPE(ZORV_DECLARE_LUMA_FILTERS_SSE2)
#undef ZORV_DECLARE_LUMA_FILTERS_SSE2

#define ZORV_DECLARE_P2S_SSE2(W, H) filter_p2s_fn zorv_filterPixelToShort_##W##x##H##_sse2;
ZORV_FOR_EACH_P2S_SIZE(ZORV_DECLARE_P2S_SSE2)
#undef ZORV_DECLARE_P2S_SSE2

#define ZORV_DECLARE_LUMA_FILTERS_SSE4(W, H)                                                  \
    filter_pp_fn zorv_interp_8tap_horiz_pp_##W##x##H##_sse4;                                  \
    filter_hps_fn zorv_interp_8tap_horiz_ps_##W##x##H##_sse4;                                 \
    filter_pp_fn zorv_interp_8tap_vert_pp_##W##x##H##_sse4;                                   \
    filter_ps_fn zorv_interp_8tap_vert_ps_##W##x##H##_sse4;                                   \
    filter_sp_fn zorv_interp_8tap_vert_sp_##W##x##H##_sse4;
ZORV_FOR_EACH_SHAPE(ZORV_DECLARE_LUMA_FILTERS_SSE4)
#undef ZORV_DECLARE_LUMA_FILTERS_SSE4

// The 8x8 two-dimensional filter: SSE2 only (installed from SSE2 despite its
// name; reads columns -3 .. 11) and SSSE3 (reads columns -3 .. 12).
filter_hv_pp_fn zorv_interp_8tap_hv_pp_8x8_sse3;
filter_hv_pp_fn zorv_interp_8tap_hv_pp_8x8_ssse3;

#define ZORV_DECLARE_P2S_SSSE3(W, H) filter_p2s_fn zorv_filterPixelToShort_##W##x##H##_ssse3;
ZORV_FOR_EACH_P2S_SSSE3_SIZE(ZORV_DECLARE_P2S_SSSE3)
#undef ZORV_DECLARE_P2S_SSSE3
#define ZORV_DECLARE_P2S_SSE4(W, H) filter_p2s_fn zorv_filterPixelToShort_##W##x##H##_sse4;
ZORV_FOR_EACH_P2S_SSE4_SIZE(ZORV_DECLARE_P2S_SSE4)
#undef ZORV_DECLARE_P2S_SSE4

} // namespace zorv

#endif
