// The SIMD deblocking kernels the set-up installs or the paired MMX2 luma
// kernels call: X(type, name, suffix) declares yatz_<name>_<suffix> of the
// portable type yatz_deblock_<type>_fn (deblock.h), with the same results.
#ifndef YATZ_COMMON_X86_DEBLOCK_H
#define YATZ_COMMON_X86_DEBLOCK_H

#include "yatz/common/deblock.h"

// The edge filters of both the SSE2 and the AVX step.
#define YATZ_X86_DEBLOCK_FILTERS_WIDE(X, sfx) \
    X(inter, deblock_h_chroma, sfx) X(inter, deblock_h_chroma_422, sfx) \
    X(intra, deblock_h_chroma_422_intra, sfx) X(inter, deblock_v_luma, sfx) X(inter, deblock_h_luma, sfx) \
    X(intra, deblock_v_luma_intra, sfx) X(intra, deblock_h_luma_intra, sfx) X(inter, deblock_v_chroma, sfx) \
    X(intra, deblock_v_chroma_intra, sfx) X(intra, deblock_h_chroma_intra, sfx)

#define YATZ_X86_DEBLOCK_MMX2_COMMON(X)                                                                        \
    X(inter, deblock_h_luma, mmx2) X(inter, deblock_v_chroma, mmx2) X(inter, deblock_h_chroma, mmx2)            \
    X(inter, deblock_h_chroma_422, mmx2) X(intra, deblock_h_luma_intra, mmx2)                                   \
    X(intra, deblock_v_chroma_intra, mmx2) X(intra, deblock_h_chroma_intra, mmx2)                               \
    X(intra, deblock_h_chroma_422_intra, mmx2) X(inter, deblock_h_chroma_mbaff, mmx2)                           \
    X(intra, deblock_h_chroma_intra_mbaff, mmx2)

// The edge filters per unit (yatz/common/x86/deblock-*.cpp).
#if YATZ_BIT_DEPTH == 8
// Slots 1 and 7 pair the 8-column kernels (yatz_deblock_v_luma_mmx2,
// yatz_deblock_v_luma_intra_mmx2 in deblockfilter.cpp).
#define YATZ_X86_DEBLOCK_MMX2(X) \
    YATZ_X86_DEBLOCK_MMX2_COMMON(X) X(inter, deblock_v8_luma, mmx2) X(intra, deblock_v8_luma_intra, mmx2)
#define YATZ_X86_DEBLOCK_SSE2(X) YATZ_X86_DEBLOCK_FILTERS_WIDE(X, sse2) X(inter, deblock_h_chroma_mbaff, sse2)
#define YATZ_X86_DEBLOCK_AVX(X) YATZ_X86_DEBLOCK_FILTERS_WIDE(X, avx)
#else
#define YATZ_X86_DEBLOCK_MMX2(X) \
    YATZ_X86_DEBLOCK_MMX2_COMMON(X) X(inter, deblock_v_luma, mmx2) X(intra, deblock_v_luma_intra, mmx2)
#define YATZ_X86_DEBLOCK_SSE2(X)                                                                    \
    YATZ_X86_DEBLOCK_FILTERS_WIDE(X, sse2) X(inter, deblock_h_chroma_mbaff, sse2)                   \
    X(intra, deblock_h_chroma_intra_mbaff, sse2)
#define YATZ_X86_DEBLOCK_AVX(X)                                                                     \
    YATZ_X86_DEBLOCK_FILTERS_WIDE(X, avx) X(intra, deblock_h_chroma_intra_mbaff, avx)               \
    X(inter, deblock_h_chroma_mbaff, avx)
#endif
#define YATZ_X86_DEBLOCK_FILTERS(X) YATZ_X86_DEBLOCK_MMX2(X) YATZ_X86_DEBLOCK_SSE2(X) YATZ_X86_DEBLOCK_AVX(X)

// The strength kernels (yatz/common/x86/deblock-strength-*.cpp).
#define YATZ_X86_DEBLOCK_STRENGTH(X)                                                                        \
    X(strength, deblock_strength, sse2) X(strength, deblock_strength, ssse3) X(strength, deblock_strength, avx) \
    X(strength, deblock_strength, avx2) X(strength, deblock_strength, avx512)

#define YATZ_X86_DEBLOCK(X) YATZ_X86_DEBLOCK_FILTERS(X) YATZ_X86_DEBLOCK_STRENGTH(X)

#define YATZ_X86_DECLARE_DEBLOCK(type, name, sfx) yatz_deblock_##type##_fn yatz_##name##_##sfx;

extern "C" {
YATZ_X86_DEBLOCK(YATZ_X86_DECLARE_DEBLOCK)
#if YATZ_BIT_DEPTH == 8
// The paired forms: columns 0-7 with tc0[0], tc0[1], then 8-15 with tc0[2],
// tc0[3].
yatz_deblock_inter_fn yatz_deblock_v_luma_mmx2;
yatz_deblock_intra_fn yatz_deblock_v_luma_intra_mmx2;
#endif
}

#endif
