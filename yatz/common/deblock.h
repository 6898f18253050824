// The deblocking function table: edge filters by edge kind and the
// boundary-strength kernel. The table is filled by the deblocking set-up;
// the strength kernel's portable form lives here.
#ifndef YATZ_COMMON_DEBLOCK_H
#define YATZ_COMMON_DEBLOCK_H

#include "yatz/common/bitdepth.h"

#include <cstddef>
#include <cstdint>

// Edge segments of strength 1 to 3 at q0 of the first line; tc[k] clips the
// k-th group of lines (-1: leave the group alone).
typedef void (*yatz_deblock_inter_fn)(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0);
// Strength-4 edges.
typedef void (*yatz_deblock_intra_fn)(pixel* pix, intptr_t stride, int alpha, int beta);
// Strengths of edges 0-3 of both directions of a macroblock from its cache
// (counts, references, vectors in the 8-wide layout); edges 4-7 untouched.
typedef void (*yatz_deblock_strength_fn)(uint8_t nnz[120], int8_t ref[2][40], int16_t mv[2][40][2],
                                         uint8_t bs[2][8][4], int mvy_limit, int bframe);

struct yatz_deblock_functions
{
    yatz_deblock_inter_fn    deblock_luma[2];   // [0] vertical edge, [1] horizontal edge
    yatz_deblock_inter_fn    deblock_chroma[2]; // [0] of the stream's chroma format
    yatz_deblock_inter_fn    deblock_h_chroma_420;
    yatz_deblock_inter_fn    deblock_h_chroma_422;
    yatz_deblock_intra_fn    deblock_luma_intra[2];
    yatz_deblock_intra_fn    deblock_chroma_intra[2];
    yatz_deblock_intra_fn    deblock_h_chroma_420_intra;
    yatz_deblock_intra_fn    deblock_h_chroma_422_intra;
    yatz_deblock_inter_fn    deblock_luma_mbaff;
    yatz_deblock_inter_fn    deblock_chroma_mbaff;
    yatz_deblock_inter_fn    deblock_chroma_420_mbaff;
    yatz_deblock_inter_fn    deblock_chroma_422_mbaff;
    yatz_deblock_intra_fn    deblock_luma_intra_mbaff;
    yatz_deblock_intra_fn    deblock_chroma_intra_mbaff;
    yatz_deblock_intra_fn    deblock_chroma_420_intra_mbaff;
    yatz_deblock_intra_fn    deblock_chroma_422_intra_mbaff;
    yatz_deblock_strength_fn deblock_strength;
};
static_assert(sizeof(void*) != 4 || sizeof(yatz_deblock_functions) == 21 * 4, "21 slots");

// 2 where either block has coefficients, else 1 where the references or
// the vectors differ (x by 4 or more, y by mvy_limit or more; list 1 too in
// B slices), else 0.
void deblock_strength_c(uint8_t nnz[120], int8_t ref[2][40], int16_t mv[2][40][2], uint8_t bs[2][8][4],
                        int mvy_limit, int bframe);

#endif
