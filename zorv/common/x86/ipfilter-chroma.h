// The SIMD chroma interpolation kernels, declared through their family's
// function type, one per chroma block size (the sizes of the conversion).
#ifndef ZORV_COMMON_X86_IPFILTER_CHROMA_H
#define ZORV_COMMON_X86_IPFILTER_CHROMA_H

#include "zorv/common/primitives.h"
#include "zorv/common/x86/ipfilter.h"

// The chroma sizes of the vertical filter from intermediates into pixels:
// 8 wide from SSE2, the others from SSE4.1.
#define ZORV_FOR_EACH_CHROMA_SP_SSE2_SIZE(X) X(8, 2) X(8, 4) X(8, 6) X(8, 8) X(8, 12) X(8, 16) X(8, 32) X(8, 64)
#define ZORV_FOR_EACH_CHROMA_SP_SSE4_SIZE(X) \
    X(2, 4) X(2, 8) X(2, 16) X(4, 2) X(4, 4) X(4, 8) X(4, 16) X(4, 32) X(6, 8) X(6, 16) \
    X(12, 16) X(12, 32) X(16, 4) X(16, 8) X(16, 12) X(16, 16) X(16, 24) X(16, 32) X(16, 64) \
    X(24, 32) X(24, 64) X(32, 8) X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64) X(48, 64) \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// The chroma sizes of the vertical filter from intermediates into
// intermediates: 2 and 6 wide from SSE4.1, the others from SSE2.
#define ZORV_FOR_EACH_CHROMA_SS_SSE4_SIZE(X) X(2, 4) X(2, 8) X(2, 16) X(6, 8) X(6, 16)
#define ZORV_FOR_EACH_CHROMA_SS_SSE2_SIZE(X) \
    X(4, 2) X(4, 4) X(4, 8) X(4, 16) X(4, 32) X(8, 2) X(8, 4) X(8, 6) X(8, 8) X(8, 12) X(8, 16) X(8, 32) \
    X(8, 64) X(12, 16) X(12, 32) X(16, 4) X(16, 8) X(16, 12) X(16, 16) X(16, 24) X(16, 32) X(16, 64) \
    X(24, 32) X(24, 64) X(32, 8) X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64) X(48, 64) \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// The narrow chroma sizes of the vertical filters from pixels from SSE2.
#define ZORV_FOR_EACH_CHROMA_NARROW_SIZE(X) X(2, 4) X(2, 8) X(2, 16) X(4, 2) X(4, 4) X(4, 8) X(4, 16) X(4, 32)

// The chroma sizes of the AVX2 horizontal filter from pixels to pixels
// (kernels of no slot).
#define ZORV_FOR_EACH_CHROMA_HPP_AVX2_SIZE(X) \
    X(2, 16) X(4, 2) X(4, 8) X(4, 16) X(6, 16) X(8, 4) X(8, 12) X(8, 16) X(8, 32) X(8, 64) X(12, 16) \
    X(12, 32) X(16, 4) X(16, 8) X(16, 12) X(16, 24) X(16, 32) X(16, 64) X(24, 32) X(24, 64) X(32, 8) \
    X(32, 16) X(32, 24) X(32, 48) X(32, 64) X(48, 64) X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// The chroma sizes of the AVX2 horizontal filter from pixels to
// intermediates (kernels of no slot).
#define ZORV_FOR_EACH_CHROMA_HPS_AVX2_SIZE(X) \
    X(2, 4) X(2, 8) X(2, 16) X(4, 2) X(4, 4) X(4, 8) X(4, 16) X(6, 8) X(8, 2) X(8, 4) X(8, 6) X(8, 8) \
    X(8, 12) X(8, 16) X(8, 32) X(8, 64) X(16, 4) X(16, 8) X(16, 12) X(16, 16) X(16, 24) X(16, 32) \
    X(16, 64) X(24, 32) X(24, 64) X(32, 8) X(32, 16) X(32, 24) X(32, 32) X(32, 48) X(32, 64) X(48, 64) \
    X(64, 16) X(64, 32) X(64, 48) X(64, 64)

// The chroma sizes of the AVX2 vertical filters from intermediates
// (kernels of no slot).
#define ZORV_FOR_EACH_CHROMA_VERT_AVX2_SIZE(X) \
    X(2, 4) X(2, 8) X(4, 2) X(4, 4) X(4, 8) X(4, 16) X(4, 32) X(6, 8) X(8, 2) X(8, 4) X(8, 6) X(8, 8) X(16, 4)

// For the units that define them: one member forwarding to chromaVertSp or
// chromaVertSs.
#define ZORV_DEFINE_CHROMA_VERT_SP(W, H, ISA)                                                                   \
    void zorv_interp_4tap_vert_sp_##W##x##H##_##ISA(const int16_t* src, int srcStride, pixel* dst,             \
                                                    int dstStride, int coeffIdx)                                 \
    {                                                                                                            \
        chromaVertSp<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                            \
    }
#define ZORV_DEFINE_CHROMA_VERT_SS(W, H, ISA)                                                                   \
    void zorv_interp_4tap_vert_ss_##W##x##H##_##ISA(const int16_t* src, int srcStride, int16_t* dst,           \
                                                    int dstStride, int coeffIdx)                                 \
    {                                                                                                            \
        chromaVertSs<W, H>(src, srcStride, dst, dstStride, coeffIdx);                                            \
    }

namespace zorv {

#define ZORV_DECLARE_CHROMA_SSE4(W, H)                                             \
    filter_pp_fn zorv_interp_4tap_horiz_pp_##W##x##H##_sse4;                                  \
    filter_hps_fn zorv_interp_4tap_horiz_ps_##W##x##H##_sse4;                                 \
    filter_pp_fn zorv_interp_4tap_vert_pp_##W##x##H##_sse4;                                   \
    filter_ps_fn zorv_interp_4tap_vert_ps_##W##x##H##_sse4;
ZORV_FOR_EACH_P2S_SIZE(ZORV_DECLARE_CHROMA_SSE4)
#undef ZORV_DECLARE_CHROMA_SSE4

#define ZORV_DECLARE_VERT_SP_SSE2(W, H) filter_sp_fn zorv_interp_4tap_vert_sp_##W##x##H##_sse2;
ZORV_FOR_EACH_CHROMA_SP_SSE2_SIZE(ZORV_DECLARE_VERT_SP_SSE2)
#undef ZORV_DECLARE_VERT_SP_SSE2
#define ZORV_DECLARE_VERT_SP_SSE4(W, H) filter_sp_fn zorv_interp_4tap_vert_sp_##W##x##H##_sse4;
ZORV_FOR_EACH_CHROMA_SP_SSE4_SIZE(ZORV_DECLARE_VERT_SP_SSE4)
#undef ZORV_DECLARE_VERT_SP_SSE4
#define ZORV_DECLARE_VERT_SS_SSE2(W, H) filter_ss_fn zorv_interp_4tap_vert_ss_##W##x##H##_sse2;
ZORV_FOR_EACH_CHROMA_SS_SSE2_SIZE(ZORV_DECLARE_VERT_SS_SSE2)
#undef ZORV_DECLARE_VERT_SS_SSE2
#define ZORV_DECLARE_VERT_SS_SSE4(W, H) filter_ss_fn zorv_interp_4tap_vert_ss_##W##x##H##_sse4;
ZORV_FOR_EACH_CHROMA_SS_SSE4_SIZE(ZORV_DECLARE_VERT_SS_SSE4)
#undef ZORV_DECLARE_VERT_SS_SSE4
#define ZORV_DECLARE_NARROW_SSE2(W, H)                                                         \
    filter_pp_fn zorv_interp_4tap_vert_pp_##W##x##H##_sse2;                                   \
    filter_ps_fn zorv_interp_4tap_vert_ps_##W##x##H##_sse2;
ZORV_FOR_EACH_CHROMA_NARROW_SIZE(ZORV_DECLARE_NARROW_SSE2)
#undef ZORV_DECLARE_NARROW_SSE2
#define ZORV_DECLARE_HORIZ_PS_SSE3(W, H)                                                       \
    filter_pp_fn zorv_interp_4tap_horiz_pp_##W##x##H##_sse3;                                  \
    filter_hps_fn zorv_interp_4tap_horiz_ps_##W##x##H##_sse3;
ZORV_FOR_EACH_P2S_SIZE(ZORV_DECLARE_HORIZ_PS_SSE3)
#undef ZORV_DECLARE_HORIZ_PS_SSE3

// In no slot: run by name only, on processors with AVX2.
#define ZORV_DECLARE_HORIZ_PP_AVX2(W, H) filter_pp_fn zorv_interp_4tap_horiz_pp_##W##x##H##_avx2;
ZORV_FOR_EACH_CHROMA_HPP_AVX2_SIZE(ZORV_DECLARE_HORIZ_PP_AVX2)
#undef ZORV_DECLARE_HORIZ_PP_AVX2
#define ZORV_DECLARE_HORIZ_PS_AVX2(W, H) filter_hps_fn zorv_interp_4tap_horiz_ps_##W##x##H##_avx2;
ZORV_FOR_EACH_CHROMA_HPS_AVX2_SIZE(ZORV_DECLARE_HORIZ_PS_AVX2)
#undef ZORV_DECLARE_HORIZ_PS_AVX2
#define ZORV_DECLARE_VERT_AVX2(W, H)                                                           \
    filter_sp_fn zorv_interp_4tap_vert_sp_##W##x##H##_avx2;                                   \
    filter_ss_fn zorv_interp_4tap_vert_ss_##W##x##H##_avx2;
ZORV_FOR_EACH_CHROMA_VERT_AVX2_SIZE(ZORV_DECLARE_VERT_AVX2)
#undef ZORV_DECLARE_VERT_AVX2

} // namespace zorv

#endif
