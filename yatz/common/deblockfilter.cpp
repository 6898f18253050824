// The portable deblocking edge filters, the threshold tables and the set-up
// of the deblocking table (the strength kernel is in deblock.cpp, beside the
// macroblock code that calls it).
#include "yatz/common/deblock.h"

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/x86/deblock.h"
#include "yatz/yatz.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const uint8_t i_alpha_table[88] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 5, 6,
    7, 8, 9, 10, 12, 13, 15, 17, 20, 22, 25, 28, 32, 36, 40, 45, 50, 56, 63, 71, 80, 90,
    101, 113, 127, 144, 162, 182, 203, 226, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

const uint8_t i_beta_table[88] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 3,
    3, 3, 3, 4, 4, 4, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
    14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
};

const int8_t i_tc0_table[88][4] = {
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
    { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 1 },
    { -1, 0, 0, 1 }, { -1, 0, 0, 1 }, { -1, 0, 0, 1 }, { -1, 0, 1, 1 }, { -1, 0, 1, 1 }, { -1, 1, 1, 1 },
    { -1, 1, 1, 1 }, { -1, 1, 1, 1 }, { -1, 1, 1, 1 }, { -1, 1, 1, 2 }, { -1, 1, 1, 2 }, { -1, 1, 1, 2 },
    { -1, 1, 1, 2 }, { -1, 1, 2, 3 }, { -1, 1, 2, 3 }, { -1, 2, 2, 3 }, { -1, 2, 2, 4 }, { -1, 2, 3, 4 },
    { -1, 2, 3, 4 }, { -1, 3, 3, 5 }, { -1, 3, 4, 6 }, { -1, 3, 4, 6 }, { -1, 4, 5, 7 }, { -1, 4, 5, 8 },
    { -1, 4, 6, 9 }, { -1, 5, 7, 10 }, { -1, 6, 8, 11 }, { -1, 6, 8, 13 }, { -1, 7, 10, 14 }, { -1, 8, 11, 16 },
    { -1, 9, 12, 18 }, { -1, 10, 13, 20 }, { -1, 11, 15, 23 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 },
    { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 },
    { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 }, { -1, 13, 17, 25 },
};

namespace {

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// One luma line of strength 1-3 with clipping value c0.
inline void luma_line(pixel* pix, intptr_t xstride, int alpha, int beta, int c0)
{
    const int p2 = pix[-3 * xstride], p1 = pix[-2 * xstride], p0 = pix[-1 * xstride];
    const int q0 = pix[0], q1 = pix[1 * xstride], q2 = pix[2 * xstride];
    if (!(abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta))
        return;
    int tc = c0;
    if (abs(p2 - p0) < beta) {
        if (c0)
            pix[-2 * xstride] = (pixel)(p1 + clip3(-c0, c0, ((p2 + ((p0 + q0 + 1) >> 1)) >> 1) - p1));
        tc++;
    }
    if (abs(q2 - q0) < beta) {
        if (c0)
            pix[1 * xstride] = (pixel)(q1 + clip3(-c0, c0, ((q2 + ((p0 + q0 + 1) >> 1)) >> 1) - q1));
        tc++;
    }
    const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    pix[-1 * xstride] = yatz_clip_pixel(p0 + delta);
    pix[0] = yatz_clip_pixel(q0 - delta);
}

// Four groups of lines_per_group luma lines; skip_negative drops groups
// whose tc0 is negative.
void luma_edge(pixel* pix, intptr_t xstride, intptr_t ystride, int alpha, int beta, const int8_t* tc0,
               int lines_per_group, bool skip_negative)
{
    for (int i = 0; i < 4; i++) {
        if (skip_negative && tc0[i] < 0) {
            pix += lines_per_group * ystride;
            continue;
        }
        for (int d = 0; d < lines_per_group; d++, pix += ystride)
            luma_line(pix, xstride, alpha, beta, tc0[i]);
    }
}

void luma_intra_edge(pixel* pix, intptr_t xstride, intptr_t ystride, int lines, int alpha, int beta)
{
    for (int d = 0; d < lines; d++, pix += ystride) {
        const int p3 = pix[-4 * xstride], p2 = pix[-3 * xstride], p1 = pix[-2 * xstride], p0 = pix[-1 * xstride];
        const int q0 = pix[0], q1 = pix[1 * xstride], q2 = pix[2 * xstride], q3 = pix[3 * xstride];
        if (!(abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta))
            continue;
        const bool near = abs(p0 - q0) < ((alpha >> 2) + 2);
        if (near && abs(p2 - p0) < beta) {
            pix[-1 * xstride] = (pixel)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            pix[-2 * xstride] = (pixel)((p2 + p1 + p0 + q0 + 2) >> 2);
            pix[-3 * xstride] = (pixel)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else
            pix[-1 * xstride] = (pixel)((2 * p1 + p0 + q1 + 2) >> 2);
        if (near && abs(q2 - q0) < beta) {
            pix[0 * xstride] = (pixel)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            pix[1 * xstride] = (pixel)((p0 + q0 + q1 + q2 + 2) >> 2);
            pix[2 * xstride] = (pixel)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else
            pix[0 * xstride] = (pixel)((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Chroma: four groups of lines_per_group lines, each line holding ncomp
// interleaved samples (2 across a vertical edge of the Cb/Cr plane, 1
// otherwise); groups whose tc is not positive are skipped.
void chroma_edge(pixel* pix, intptr_t xstride, intptr_t ystride, int ncomp, int lines_per_group, int alpha,
                 int beta, const int8_t* tc0)
{
    for (int i = 0; i < 4; i++) {
        const int tc = tc0[i];
        if (tc <= 0) {
            pix += lines_per_group * ystride;
            continue;
        }
        for (int d = 0; d < lines_per_group; d++, pix += ystride)
            for (int e = 0; e < ncomp; e++) {
                pixel* s = pix + e;
                const int p1 = s[-2 * xstride], p0 = s[-1 * xstride], q0 = s[0], q1 = s[1 * xstride];
                if (abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta) {
                    const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                    s[-1 * xstride] = yatz_clip_pixel(p0 + delta);
                    s[0] = yatz_clip_pixel(q0 - delta);
                }
            }
    }
}

void chroma_intra_edge(pixel* pix, intptr_t xstride, intptr_t ystride, int ncomp, int lines, int alpha, int beta)
{
    for (int d = 0; d < lines; d++, pix += ystride)
        for (int e = 0; e < ncomp; e++) {
            pixel* s = pix + e;
            const int p1 = s[-2 * xstride], p0 = s[-1 * xstride], q0 = s[0], q1 = s[1 * xstride];
            if (abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta) {
                s[-1 * xstride] = (pixel)((2 * p1 + p0 + q1 + 2) >> 2);
                s[0] = (pixel)((2 * q1 + q0 + p1 + 2) >> 2);
            }
        }
}

} // namespace

void deblock_h_luma_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    luma_edge(pix, 1, stride, alpha, beta, tc0, 4, true);
}

void deblock_v_luma_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    luma_edge(pix, stride, 1, alpha, beta, tc0, 4, true);
}

void deblock_h_luma_mbaff_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    luma_edge(pix, 1, stride, alpha, beta, tc0, 2, false);
}

void deblock_h_luma_intra_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    luma_intra_edge(pix, 1, stride, 16, alpha, beta);
}

void deblock_v_luma_intra_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    luma_intra_edge(pix, stride, 1, 16, alpha, beta);
}

void deblock_h_luma_intra_mbaff_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    luma_intra_edge(pix, 1, stride, 8, alpha, beta);
}

void deblock_h_chroma_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    chroma_edge(pix, 2, stride, 2, 2, alpha, beta, tc0);
}

void deblock_h_chroma_422_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    chroma_edge(pix, 2, stride, 2, 4, alpha, beta, tc0);
}

void deblock_v_chroma_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    chroma_edge(pix, stride, 1, 1, 4, alpha, beta, tc0);
}

void deblock_h_chroma_mbaff_c(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    chroma_edge(pix, 2, stride, 2, 1, alpha, beta, tc0);
}

void deblock_h_chroma_intra_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    chroma_intra_edge(pix, 2, stride, 2, 8, alpha, beta);
}

void deblock_h_chroma_422_intra_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    chroma_intra_edge(pix, 2, stride, 2, 16, alpha, beta);
}

void deblock_v_chroma_intra_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    chroma_intra_edge(pix, stride, 1, 1, 16, alpha, beta);
}

void deblock_h_chroma_intra_mbaff_c(pixel* pix, intptr_t stride, int alpha, int beta)
{
    chroma_intra_edge(pix, 2, stride, 2, 4, alpha, beta);
}

#if YATZ_BIT_DEPTH == 8
void yatz_deblock_v_luma_mmx2(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    yatz_deblock_v8_luma_mmx2(pix, stride, alpha, beta, tc0);
    yatz_deblock_v8_luma_mmx2(pix + 8, stride, alpha, beta, tc0 + 2);
}

void yatz_deblock_v_luma_intra_mmx2(pixel* pix, intptr_t stride, int alpha, int beta)
{
    yatz_deblock_v8_luma_intra_mmx2(pix, stride, alpha, beta);
    yatz_deblock_v8_luma_intra_mmx2(pix + 8, stride, alpha, beta);
}
#endif

void yatz_deblock_init(uint32_t cpu, yatz_deblock_functions* pf)
{
    pf->deblock_luma[0] = deblock_h_luma_c;
    pf->deblock_luma[1] = deblock_v_luma_c;
    pf->deblock_chroma[1] = deblock_v_chroma_c;
    pf->deblock_h_chroma_420 = deblock_h_chroma_c;
    pf->deblock_h_chroma_422 = deblock_h_chroma_422_c;
    pf->deblock_luma_intra[0] = deblock_h_luma_intra_c;
    pf->deblock_luma_intra[1] = deblock_v_luma_intra_c;
    pf->deblock_chroma_intra[1] = deblock_v_chroma_intra_c;
    pf->deblock_h_chroma_420_intra = deblock_h_chroma_intra_c;
    pf->deblock_h_chroma_422_intra = deblock_h_chroma_422_intra_c;
    pf->deblock_luma_mbaff = deblock_h_luma_mbaff_c;
    pf->deblock_chroma_420_mbaff = deblock_h_chroma_mbaff_c;
    pf->deblock_luma_intra_mbaff = deblock_h_luma_intra_mbaff_c;
    pf->deblock_chroma_420_intra_mbaff = deblock_h_chroma_intra_mbaff_c;
    pf->deblock_strength = deblock_strength_c;

    if (cpu & YATZ_CPU_MMX2) {
        const bool aligned_stack = !(cpu & YATZ_CPU_STACK_MOD4);
        pf->deblock_luma[0] = yatz_deblock_h_luma_mmx2;
        pf->deblock_luma[1] = yatz_deblock_v_luma_mmx2;
        pf->deblock_chroma[1] = yatz_deblock_v_chroma_mmx2;
        pf->deblock_h_chroma_420 = yatz_deblock_h_chroma_mmx2;
        pf->deblock_h_chroma_422 = yatz_deblock_h_chroma_422_mmx2;
        pf->deblock_luma_intra[0] = yatz_deblock_h_luma_intra_mmx2;
        pf->deblock_luma_intra[1] = yatz_deblock_v_luma_intra_mmx2;
        pf->deblock_chroma_intra[1] = yatz_deblock_v_chroma_intra_mmx2;
        pf->deblock_h_chroma_420_intra = yatz_deblock_h_chroma_intra_mmx2;
        pf->deblock_h_chroma_422_intra = yatz_deblock_h_chroma_422_intra_mmx2;
        pf->deblock_chroma_420_mbaff = yatz_deblock_h_chroma_mbaff_mmx2;
        pf->deblock_chroma_420_intra_mbaff = yatz_deblock_h_chroma_intra_mbaff_mmx2;

#define SET_WIDE(sfx)                                                                   \
    pf->deblock_strength = yatz_deblock_strength_##sfx;                                 \
    pf->deblock_h_chroma_420 = yatz_deblock_h_chroma_##sfx;                             \
    pf->deblock_h_chroma_422 = yatz_deblock_h_chroma_422_##sfx;                         \
    pf->deblock_h_chroma_422_intra = yatz_deblock_h_chroma_422_intra_##sfx;             \
    pf->deblock_luma[1] = yatz_deblock_v_luma_##sfx;                                    \
    pf->deblock_luma[0] = yatz_deblock_h_luma_##sfx;                                    \
    pf->deblock_luma_intra[1] = yatz_deblock_v_luma_intra_##sfx;                        \
    pf->deblock_luma_intra[0] = yatz_deblock_h_luma_intra_##sfx;                        \
    if (aligned_stack) {                                                                \
        pf->deblock_chroma[1] = yatz_deblock_v_chroma_##sfx;                            \
        pf->deblock_chroma_intra[1] = yatz_deblock_v_chroma_intra_##sfx;                \
        pf->deblock_h_chroma_420_intra = yatz_deblock_h_chroma_intra_##sfx;             \
    }
        if (cpu & YATZ_CPU_SSE2) {
            SET_WIDE(sse2)
            pf->deblock_chroma_420_mbaff = yatz_deblock_h_chroma_mbaff_sse2;
#if YATZ_BIT_DEPTH == 10
            if (aligned_stack)
                pf->deblock_chroma_420_intra_mbaff = yatz_deblock_h_chroma_intra_mbaff_sse2;
#endif
        }
        if (cpu & YATZ_CPU_SSSE3)
            pf->deblock_strength = yatz_deblock_strength_ssse3;
        if (cpu & YATZ_CPU_AVX) {
            SET_WIDE(avx)
#if YATZ_BIT_DEPTH == 10
            if (aligned_stack) {
                pf->deblock_chroma_420_intra_mbaff = yatz_deblock_h_chroma_intra_mbaff_avx;
                pf->deblock_chroma_420_mbaff = yatz_deblock_h_chroma_mbaff_avx;
            }
#endif
        }
#undef SET_WIDE
        if (cpu & YATZ_CPU_AVX2)
            pf->deblock_strength = yatz_deblock_strength_avx2;
        if (cpu & YATZ_CPU_AVX512)
            pf->deblock_strength = yatz_deblock_strength_avx512;
    }

    // The 4:2:2 mixed-edge chroma filters are the 8-line vertical ones.
    pf->deblock_chroma_422_mbaff = pf->deblock_h_chroma_420;
    pf->deblock_chroma_422_intra_mbaff = pf->deblock_h_chroma_420_intra;
}

namespace {

// The slice's offsets in this build's QP scale: yatz10 QPs carry 12.
#if YATZ_BIT_DEPTH == 8
const int kQpOffset = 0;
#else
const int kQpOffset = 12;
#endif

// One inter edge of strengths bs at edge QP q: thresholds of indexes q + a
// and q + b, tc0 by strength, all scaled to the bit depth; nothing when a
// threshold is 0 or every strength is.
void filter_inter_edge(yatz_deblock_inter_fn* fn, pixel* pix, intptr_t stride, const uint8_t bs[4], int q, int a,
                       int b, bool chroma_plus_one)
{
    const int index_a = q + a + 24, index_b = q + b + 24;
    const int alpha = i_alpha_table[index_a] << (YATZ_BIT_DEPTH - 8);
    const int beta = i_beta_table[index_b] << (YATZ_BIT_DEPTH - 8);
    if (!alpha || !beta || !(bs[0] | bs[1] | bs[2] | bs[3]))
        return;
    int8_t tc[4];
    for (int k = 0; k < 4; k++)
        tc[k] = (int8_t)(i_tc0_table[index_a][bs[k]] * (1 << (YATZ_BIT_DEPTH - 8)) + chroma_plus_one);
    fn(pix, stride, alpha, beta, tc);
}

// One intra edge at edge QP q: nothing when a threshold is 0.
void filter_intra_edge(yatz_deblock_intra_fn* fn, pixel* pix, intptr_t stride, int q, int a, int b)
{
    const int alpha = i_alpha_table[q + a + 24] << (YATZ_BIT_DEPTH - 8);
    const int beta = i_beta_table[q + b + 24] << (YATZ_BIT_DEPTH - 8);
    if (alpha && beta)
        fn(pix, stride, alpha, beta);
}

// What the edges of one macroblock share.
struct MbEdges
{
    yatz_encoder* h;
    pixel* pixy;
    pixel* pixuv;
    intptr_t stride2y, stride2uv, uvdiff;
    int a, b;
    int chroma_format;
    bool transform_8x8;

    // Edge edge of direction dir at edge QPs q / qc; intra selects the
    // strength-4 kernels and ignores bs.
    void edge(int dir, int e, int q, int qc, bool intra, const uint8_t bs[4]) const
    {
        const yatz_deblock_functions& f = h->deblockf;
        if (!((e & 1) && transform_8x8)) {
            pixel* luma = pixy + (dir ? 4 * e * stride2y : 4 * e);
            const int planes = chroma_format == 3 ? 3 : 1;
            for (int p = 0; p < planes; p++) {
                pixel* pix = p == 0 ? luma : pixuv + (dir ? 4 * e * stride2uv : 4 * e) + (p == 2 ? uvdiff : 0);
                if (intra)
                    filter_intra_edge(f.deblock_luma_intra[dir], pix, p ? stride2uv : stride2y, p ? qc : q, a, b);
                else
                    filter_inter_edge(f.deblock_luma[dir], pix, p ? stride2uv : stride2y, bs, p ? qc : q, a, b, false);
            }
            if (chroma_format == 1 && !(e & 1)) {
                pixel* pix = pixuv + (dir ? 2 * e * stride2uv : 4 * e);
                if (intra)
                    filter_intra_edge(f.deblock_chroma_intra[dir], pix, stride2uv, qc, a, b);
                else
                    filter_inter_edge(f.deblock_chroma[dir], pix, stride2uv, bs, qc, a, b, true);
            }
        }
        if (chroma_format == 2 && (dir == 1 || !(e & 1))) {
            pixel* pix = pixuv + (dir ? 4 * e * stride2uv : 4 * e);
            if (intra)
                filter_intra_edge(f.deblock_chroma_intra[dir], pix, stride2uv, qc, a, b);
            else
                filter_inter_edge(f.deblock_chroma[dir], pix, stride2uv, bs, qc, a, b, true);
        }
    }
};

inline bool any_strength(const uint8_t bs[4])
{
    return bs[0] | bs[1] | bs[2] | bs[3];
}

} // namespace

void yatz_frame_deblock_row(yatz_encoder* h, int mb_y)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_frame* fdec = h->fdec;
    const bool mbaff = h->sh.b_mbaff;
    const int a = h->sh.i_alpha_c0_offset - kQpOffset;
    const int b = h->sh.i_beta_offset - kQpOffset;
    const int qp_thresh = 15 - std::min(a, b) - std::max(0, h->pps->chroma_qp_index_offset);
    const int chroma_format = h->sps->chroma_format_idc;
    const int vshift = mb.chroma_v_shift;
    const int chroma_height = 16 >> vshift;
    const intptr_t stridey = fdec->i_stride[0], strideuv = fdec->i_stride[1];
    const int stride = mb.i_mb_stride;
    const bool slice_edges = h->sh.i_disable_deblocking_filter_idc == 2;
    const uint8_t* chroma_qp = h->chroma_qp_table;

    for (int mb_x = 0; mb_x < mb.i_mb_width; mb_x++)
        for (int row = 0; row < (mbaff ? 2 : 1); row++) {
            const int y = mb_y + row;
            yatz_prefetch_fenc(h, fdec, mb_x, y);
            const int mb_xy = y * stride + mb_x;
            const int field = h->param.b_interlaced ? mb.field[mb_xy] : 0;
            const int top_y = y - (1 << field);
            int top = top_y * stride + mb_x;
            // With sliced threads the rows above this context's band belong
            // to the other contexts' slices, which may still be coding them:
            // never this MB's slice (sliced threads do not deblock across
            // slice edges), so their records are not read.
            const bool top_elsewhere = h->param.b_sliced_threads && top_y < h->i_threadslice_start;
            int left0 = mb_xy - 1, left1 = mb_xy - 1;
            if (mbaff) {
                if (y & 1) {
                    if (mb_x > 0 && mb.field[mb_xy - 1] != field)
                        left0 -= stride;
                } else {
                    if (top >= 0 && field && !top_elsewhere && !mb.field[top])
                        top += stride;
                    if (mb_x > 0 && mb.field[mb_xy - 1] != field)
                        left1 += stride;
                }
            }
            const bool has_left = mb_x > 0 && (!slice_edges || mb.slice_table[mb_xy] == mb.slice_table[left0]);
            const bool has_top =
                y > field && !top_elsewhere && (!slice_edges || mb.slice_table[mb_xy] == mb.slice_table[top]);

            MbEdges m;
            m.h = h;
            m.pixy = fdec->plane[0] + 16 * y * stridey + 16 * mb_x;
            m.pixuv = fdec->plane[1] + chroma_height * y * strideuv + 16 * mb_x;
            if (field && (y & 1)) {
                m.pixy -= 15 * stridey;
                m.pixuv -= (chroma_height - 1) * strideuv;
            }
            m.stride2y = stridey << field;
            m.stride2uv = strideuv << field;
            m.uvdiff = chroma_format == 3 ? fdec->plane[2] - fdec->plane[1] : 0;
            m.a = a;
            m.b = b;
            m.chroma_format = chroma_format;
            m.transform_8x8 = mb.mb_transform_size[mb_xy];

            const int q = mb.qp[mb_xy];
            const int qc = chroma_qp[q];
            const bool intra = yatz_is_intra(mb.type[mb_xy]);
            const bool first_edge_only =
                (mb.partition[mb_xy] == YATZ_D_16x16 && !mb.cbp[mb_xy] && !intra) || q <= qp_thresh;
            uint8_t (*bs)[8][4] =
                h->param.b_sliced_threads ? h->deblock_strength[0][mb_xy] : h->deblock_strength[y & 1][mb_x];
            auto mark_changed = [&](int n, const uint8_t* edge_bs) {
                if (!fdec->mb_info || !any_strength(edge_bs))
                    return;
                for (int at : { mb_xy, n })
                    if (fdec->mb_info[at] & 1)
                        fdec->effective_qp[at] = 255;
            };

            if (has_left) {
                if (mbaff && mb.field[left0] != field) {
                    // Mixed edge: each half against its own left neighbour.
                    for (int half = 0; half < 2; half++) {
                        const int n = half ? left1 : left0;
                        const int qn = mb.qp[n];
                        const int eq = (q + qn + 1) >> 1, eqc = (qc + chroma_qp[qn] + 1) >> 1;
                        pixel* py = m.pixy + (half ? (field ? stridey << 4 : stridey) : 0);
                        pixel* puv = m.pixuv + (half ? (field ? strideuv << (4 - vshift) : strideuv) : 0);
                        const yatz_deblock_functions& f = h->deblockf;
                        const uint8_t* ebs = bs[0][half ? 4 : 0];
                        const int planes = chroma_format == 3 ? 2 : 1;
                        if (intra || yatz_is_intra(mb.type[n])) {
                            filter_intra_edge(f.deblock_luma_intra_mbaff, py, 2 * stridey, eq, a, b);
                            for (int p = 0; p < planes; p++)
                                filter_intra_edge(f.deblock_chroma_intra_mbaff, puv + (p ? m.uvdiff : 0), 2 * strideuv,
                                                  eqc, a, b);
                        } else {
                            filter_inter_edge(f.deblock_luma_mbaff, py, 2 * stridey, ebs, eq, a, b, false);
                            for (int p = 0; p < planes; p++)
                                filter_inter_edge(f.deblock_chroma_mbaff, puv + (p ? m.uvdiff : 0), 2 * strideuv, ebs,
                                                  eqc, a, b, chroma_format != 3);
                        }
                    }
                } else {
                    const int n = mb_xy - 1;
                    const int eq = (q + mb.qp[n] + 1) >> 1, eqc = (qc + chroma_qp[mb.qp[n]] + 1) >> 1;
                    mark_changed(left0, bs[0][0]);
                    m.edge(0, 0, eq, eqc, intra || yatz_is_intra(mb.type[n]), bs[0][0]);
                }
            }
            if (!first_edge_only)
                for (int e = 1; e < 4; e++)
                    m.edge(0, e, q, qc, false, bs[0][e]);

            if (has_top) {
                if (mbaff && !(y & 1) && !field && mb.field[top]) {
                    // A frame macroblock under a field pair: each field of
                    // the pair above against the lines of its parity.
                    for (int j = 0; j < 2; j++) {
                        const int n = mb_xy - 2 * stride + j * stride;
                        const int qn = mb.qp[n];
                        const int eq = (q + qn + 1) >> 1, eqc = (qc + chroma_qp[qn] + 1) >> 1;
                        if (intra || yatz_is_intra(mb.type[n]))
                            memset(bs[1][4 * j], 3, 4);
                        const yatz_deblock_functions& f = h->deblockf;
                        filter_inter_edge(f.deblock_luma[1], m.pixy + j * stridey, 2 * stridey, bs[1][4 * j], eq, a, b,
                                          false);
                        if (chroma_format == 3) {
                            for (int p = 0; p < 2; p++)
                                filter_inter_edge(f.deblock_luma[1], m.pixuv + j * strideuv + (p ? m.uvdiff : 0),
                                                  2 * strideuv, bs[1][4 * j], eqc, a, b, false);
                        } else
                            filter_inter_edge(f.deblock_chroma[1], m.pixuv + j * strideuv, 2 * strideuv, bs[1][4 * j],
                                              eqc, a, b, true);
                    }
                } else {
                    const int eq = (q + mb.qp[top] + 1) >> 1, eqc = (qc + chroma_qp[mb.qp[top]] + 1) >> 1;
                    const bool edge_intra = intra || yatz_is_intra(mb.type[top]);
                    mark_changed(top, bs[1][0]);
                    if ((!mbaff || (!field && !mb.field[top])) && edge_intra)
                        m.edge(1, 0, eq, eqc, true, bs[1][0]);
                    else {
                        if (edge_intra)
                            memset(bs[1][0], 3, 4);
                        m.edge(1, 0, eq, eqc, false, bs[1][0]);
                    }
                }
            }
            if (!first_edge_only)
                for (int e = 1; e < 4; e++)
                    m.edge(1, e, q, qc, false, bs[1][e]);
        }
}

void yatz_macroblock_deblock(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const int a = h->sh.i_alpha_c0_offset - kQpOffset;
    const int b = h->sh.i_beta_offset - kQpOffset;
    const int qp_thresh = 15 - std::min(a, b) - std::max(0, h->pps->chroma_qp_index_offset);
    const bool intra = yatz_is_intra(mb.i_type);
    if ((mb.i_partition == YATZ_D_16x16 && !mb.i_cbp_luma && !intra) || mb.i_qp <= qp_thresh)
        return;

    uint8_t (*bs)[8][4] = mb.cache.deblock_strength;
    if (intra) {
        memset(&bs[0][1], 3, 3 * 4);
        memset(&bs[1][1], 3, 3 * 4);
    } else
        h->deblockf.deblock_strength(mb.cache.non_zero_count, mb.cache.ref, mb.cache.mv, bs, 4 >> mb.b_interlaced,
                                     h->sh.i_type == YATZ_SLICE_TYPE_B);

    const int planes = h->sps->chroma_format_idc == 3 ? 3 : 1;
    const int qc = h->chroma_qp_table[mb.i_qp];
    for (int dir = 0; dir < 2; dir++)
        for (int edge = 1; edge < 4; edge++) {
            if ((edge & 1) && mb.b_transform_8x8)
                continue;
            const int offset = dir ? 4 * edge * YATZ_FDEC_STRIDE : 4 * edge;
            for (int p = 0; p < planes; p++)
                filter_inter_edge(h->deblockf.deblock_luma[dir], mb.pic.p_fdec[p] + offset, YATZ_FDEC_STRIDE,
                                  bs[dir][edge], p ? qc : mb.i_qp, a, b, false);
        }
}
