// The deblocking edge filters, the boundary-strength kernel and the table
// of them every encoder context embeds (portable kernels and the set-up in
// deblock.cpp).
//
// A line across an edge is p3 p2 p1 p0 | q0 q1 q2 q3; the kernels take the
// address of q0 of the first line. In 4:2:0 and 4:2:2 the chroma kernels
// work on the interleaved Cb/Cr plane: across a vertical edge the bytes at
// -4, -2, 0, +2 (Cb) and -3, -1, +1, +3 (Cr) are p1, p0, q0, q1.
#ifndef YATZ_COMMON_DEBLOCK_H
#define YATZ_COMMON_DEBLOCK_H

#include "yatz/common/bitdepth.h"

#include <cstddef>
#include <cstdint>

// Strength 1-3: tc0[k] clips the k-th group of lines (luma tC0, chroma
// tC0 + 1); groups with a negative (luma) or non-positive (chroma) value
// are left alone. stride is between lines (vertical edges) or between the
// two sides (horizontal edges).
typedef void yatz_deblock_inter_fn(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0);
// Strength 4.
typedef void yatz_deblock_intra_fn(pixel* pix, intptr_t stride, int alpha, int beta);
// Strengths 0-2 of the sixteen 4x4 edge segments of each direction from the
// macroblock cache views (rows of 8 entries, first block at entry 12):
// bs[dir][edge][k] for dir 0 (vertical edges) and 1, edges 0-3; edges 4-7
// untouched. 2 where either block has coefficients, else 1 where the
// references or the vectors differ (x by 4 or more, y by mvy_limit or more;
// list 1 too in B slices), else 0.
typedef void yatz_deblock_strength_fn(uint8_t nnz[120], int8_t ref[2][40], int16_t mv[2][40][2], uint8_t bs[2][8][4],
                                      int mvy_limit, int bframe);

struct yatz_deblock_functions
{
    yatz_deblock_inter_fn* deblock_luma[2];  // vertical, horizontal edge
    yatz_deblock_inter_fn* deblock_chroma[2];  // [0] of the chroma format, set at open
    yatz_deblock_inter_fn* deblock_h_chroma_420;
    yatz_deblock_inter_fn* deblock_h_chroma_422;
    yatz_deblock_intra_fn* deblock_luma_intra[2];
    yatz_deblock_intra_fn* deblock_chroma_intra[2];  // [0] set at open
    yatz_deblock_intra_fn* deblock_h_chroma_420_intra;
    yatz_deblock_intra_fn* deblock_h_chroma_422_intra;
    yatz_deblock_inter_fn* deblock_luma_mbaff;  // 8 lines of a mixed field/frame edge
    yatz_deblock_inter_fn* deblock_chroma_mbaff;  // set at open
    yatz_deblock_inter_fn* deblock_chroma_420_mbaff;
    yatz_deblock_inter_fn* deblock_chroma_422_mbaff;
    yatz_deblock_intra_fn* deblock_luma_intra_mbaff;
    yatz_deblock_intra_fn* deblock_chroma_intra_mbaff;  // set at open
    yatz_deblock_intra_fn* deblock_chroma_420_intra_mbaff;
    yatz_deblock_intra_fn* deblock_chroma_422_intra_mbaff;
    yatz_deblock_strength_fn* deblock_strength;
};
static_assert(sizeof(void*) != 4 || sizeof(yatz_deblock_functions) == 21 * 4, "21 slots");

// Thresholds by QP-derived index + 24: rows 0-23 are 0, 24-75 the H.264
// alpha', beta' and tC0 (bS 1-3; column 0 is -1), 76-87 repeat row 75.
extern const uint8_t yatz_i_alpha_table[88];
extern const uint8_t yatz_i_beta_table[88];
extern const int8_t yatz_i_tc0_table[88][4];

// Portable kernels, then the SIMD kernels the mask allows.
void yatz_deblock_init(uint32_t cpu, yatz_deblock_functions* pf);

struct yatz_encoder;
// Deblocks macroblock row mb_y of the reconstructed frame (in an MBAFF
// slice the pair row starting there) with the stored strengths, in the
// edge order of H.264: per macroblock the vertical edges, then the
// horizontal ones.
void yatz_frame_deblock_row(yatz_encoder* h, int mb_y);
// The internal edges of the current macroblock in its reconstruction buffer
// (luma, and both chroma planes in 4:4:4), for a rate-distortion measure
// that includes the filter; fills the macroblock's strengths of edges 1-3.
void yatz_macroblock_deblock(yatz_encoder* h);

// The portable kernels.
yatz_deblock_inter_fn yatz_deblock_h_luma_c;
yatz_deblock_inter_fn yatz_deblock_v_luma_c;
yatz_deblock_inter_fn yatz_deblock_h_luma_mbaff_c;
yatz_deblock_intra_fn yatz_deblock_h_luma_intra_c;
yatz_deblock_intra_fn yatz_deblock_v_luma_intra_c;
yatz_deblock_intra_fn yatz_deblock_h_luma_intra_mbaff_c;
yatz_deblock_inter_fn yatz_deblock_h_chroma_c;
yatz_deblock_inter_fn yatz_deblock_h_chroma_422_c;
yatz_deblock_inter_fn yatz_deblock_v_chroma_c;
yatz_deblock_inter_fn yatz_deblock_h_chroma_mbaff_c;
yatz_deblock_intra_fn yatz_deblock_h_chroma_intra_c;
yatz_deblock_intra_fn yatz_deblock_h_chroma_422_intra_c;
yatz_deblock_intra_fn yatz_deblock_v_chroma_intra_c;
yatz_deblock_intra_fn yatz_deblock_h_chroma_intra_mbaff_c;
yatz_deblock_strength_fn yatz_deblock_strength_c;

#endif
