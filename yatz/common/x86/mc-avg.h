// The width loops behind the bi-prediction average entries
// (yatz_pixel_avg_<W>x<H>_<isa>): each entry fixes its height and takes the
// plain loop for weight 32, the weighted loop otherwise. Loops of one set
// serve the entries of higher sets, so they are plain C symbols.
#ifndef YATZ_COMMON_X86_MC_AVG_H
#define YATZ_COMMON_X86_MC_AVG_H

#include "yatz/common/x86/mc.h"

// dst[x] = (src1[x] + src2[x] + 1) >> 1 (plain) or
// clip((src1[x] * weight + src2[x] * (64 - weight) + 32) >> 6) (weighted).
#define YATZ_X86_DECLARE_AVG_LOOP(name)                                                                     \
    void yatz_pixel_##name(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2, \
                           intptr_t i_src2, int weight, int height);

// Loops, X(name).
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_AVG_LOOPS(X)                                                                                  \
    X(avg_w4_mmx2) X(avg_w8_mmx2) X(avg_w16_mmx2) X(avg_weight_w4_mmx2) X(avg_weight_w8_mmx2)                  \
    X(avg_weight_w16_mmx2) X(avg_w16_sse2) X(avg_weight_w8_sse2) X(avg_weight_w16_sse2) X(avg_w16_plain_sse2_internal) \
    X(avg_weight_w4_ssse3) \
    X(avg_weight_w8_ssse3) X(avg_weight_w16_ssse3) X(avg_w16_avx2) X(avg_weight_w16_avx2)                      \
    X(avg_weight_w8_avx512) X(avg_weight_w16_avx512)
#else
#define YATZ_X86_AVG_LOOPS(X)                                                                                 \
    X(avg_w4_mmx2) X(avg_w8_mmx2) X(avg_w16_mmx2) X(avg_weight_w4_mmx2) X(avg_weight_w8_mmx2)                 \
    X(avg_weight_w16_mmx2) X(avg_w4_sse2) X(avg_w8_sse2) X(avg_w16_sse2) X(avg_weight_w4_sse2)                \
    X(avg_weight_w8_sse2) X(avg_weight_w16_sse2)
#endif

extern "C" {
YATZ_X86_AVG_LOOPS(YATZ_X86_DECLARE_AVG_LOOP)
}

// One entry: W x H through the plain loop `plain` or the weighted `weighted`.
#define YATZ_X86_AVG_ENTRY(W, H, sfx, plain, weighted)                                                          \
    extern "C" void yatz_pixel_avg_##W##x##H##_##sfx(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, \
                                                     pixel* src2, intptr_t i_src2, int weight)                \
    {                                                                                                         \
        if (weight == 32)                                                                                     \
            plain(dst, i_dst, src1, i_src1, src2, i_src2, 32, H);                                             \
        else                                                                                                  \
            weighted(dst, i_dst, src1, i_src1, src2, i_src2, weight, H);                                      \
    }

#endif
