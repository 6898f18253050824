// The SIMD deblocking kernels the set-up installs or the paired MMX2 luma
// kernels call: X(type, name, suffix) declares yatz_<name>_<suffix> of the
// portable type yatz_deblock_<type>_fn (deblock.h), with the same results.
#ifndef YATZ_COMMON_X86_DEBLOCK_H
#define YATZ_COMMON_X86_DEBLOCK_H

#include "yatz/common/deblock.h"

// The kernels of both the SSE2 and the AVX step.
#define YATZ_X86_DEBLOCK_WIDE(X, sfx) \
    X(strength, deblock_strength, sfx) X(inter, deblock_h_chroma, sfx) X(inter, deblock_h_chroma_422, sfx) \
    X(intra, deblock_h_chroma_422_intra, sfx) X(inter, deblock_v_luma, sfx) X(inter, deblock_h_luma, sfx) \
    X(intra, deblock_v_luma_intra, sfx) X(intra, deblock_h_luma_intra, sfx) X(inter, deblock_v_chroma, sfx) \
    X(intra, deblock_v_chroma_intra, sfx) X(intra, deblock_h_chroma_intra, sfx)

#define YATZ_X86_DEBLOCK_COMMON(X)                                                                             \
    X(inter, deblock_h_luma, mmx2) X(inter, deblock_v_chroma, mmx2) X(inter, deblock_h_chroma, mmx2)            \
    X(inter, deblock_h_chroma_422, mmx2) X(intra, deblock_h_luma_intra, mmx2)                                   \
    X(intra, deblock_v_chroma_intra, mmx2) X(intra, deblock_h_chroma_intra, mmx2)                               \
    X(intra, deblock_h_chroma_422_intra, mmx2) X(inter, deblock_h_chroma_mbaff, mmx2)                           \
    X(intra, deblock_h_chroma_intra_mbaff, mmx2) YATZ_X86_DEBLOCK_WIDE(X, sse2) X(inter, deblock_h_chroma_mbaff, sse2) \
    X(strength, deblock_strength, ssse3) YATZ_X86_DEBLOCK_WIDE(X, avx) X(strength, deblock_strength, avx2)       \
    X(strength, deblock_strength, avx512)

#if YATZ_BIT_DEPTH == 8
// Slots 1 and 7 pair these 8-column kernels (yatz_deblock_v_luma_mmx2,
// yatz_deblock_v_luma_intra_mmx2 in deblock.cpp).
#define YATZ_X86_DEBLOCK(X) \
    YATZ_X86_DEBLOCK_COMMON(X) X(inter, deblock_v8_luma, mmx2) X(intra, deblock_v8_luma_intra, mmx2)
#else
#define YATZ_X86_DEBLOCK(X)                                                                           \
    YATZ_X86_DEBLOCK_COMMON(X) X(inter, deblock_v_luma, mmx2) X(intra, deblock_v_luma_intra, mmx2)     \
    X(intra, deblock_h_chroma_intra_mbaff, sse2) X(intra, deblock_h_chroma_intra_mbaff, avx)           \
    X(inter, deblock_h_chroma_mbaff, avx)
#endif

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
