// The scratch record of one macroblock's analysis, its per-list part, the
// infinite cost and the RD level.
#ifndef YATZ_ENCODER_ANALYSE_ANALYSE_H
#define YATZ_ENCODER_ANALYSE_ANALYSE_H

#include "yatz/common/common.h"
#include "yatz/encoder/me.h"

#include <cstdint>

// The cost of a candidate not evaluated or abandoned.
#define COST_MAX (1 << 28)

// The B type of a macroblock of two halves by [first][second] prediction
// (0 list 0, 1 list 1, 2 both): B_L0_L0 + 3 first + second.
extern const uint8_t yatz_mb_type_b_table[3][3];

// The RD level 0..3 from the sub-pel refinement setting and slice type.
// Inline: every macroblock's set-up asks for it.
inline int yatz_mbrd(int subme, int slice_type)
{
    const int s = slice_type == YATZ_SLICE_TYPE_B ? subme - 1 : subme;
    return (subme > 9) + (s > 7) + (s > 5);
}

// Decides the coding of the current macroblock (type, partitions, references,
// vectors, intra modes, transform size, QP) and leaves it in the MB cache of
// h. The MB's neighbourhood cache must be loaded.
YATZ_REGARGS void yatz_macroblock_analyse(yatz_encoder* h);

// Rate control's QP of the current macroblock: the frame QP with the
// macroblock's adaptive-quantisation or tree offset, clamped to the QP
// limits.
YATZ_REGARGS int yatz_ratecontrol_mb_qp(yatz_encoder* h);

struct alignas(64) yatz_mb_analysis_list
{
    yatz_me_block me16x16;   // best 16x16 over all references
    yatz_me_block bi16x16;   // this list's block of the 16x16 bi-prediction
    yatz_me_block me8x8[4];
    yatz_me_block me4x4[4][4];
    yatz_me_block me8x4[4][2];
    yatz_me_block me4x8[4][2];
    yatz_me_block me16x8[2];
    yatz_me_block me8x16[2];
    int rd16x16;             // COST_MAX until computed
    int cost8x8;             // P: with the sub-8x8 choices and their types
    int cost4x4[4];
    int cost8x4[4];
    int cost4x8[4];
    int cost16x8;
    int cost8x16;
    alignas(4) int16_t mvc[32][5][2]; // per reference: the 16x16 result, then the 8x8 ones
};

struct yatz_mb_analysis
{
    int lambda;
    int lambda2;
    int qp;
    const uint16_t* mv_cost;
    const uint16_t* ref_cost[2];
    int mbrd;
    int fast_intra;
    int force_intra;
    int avoid_topright;
    int try_skip;

    int cost_i16x16;
    int cost_i16x16_mode[7];
    int mode_i16x16;

    int cost_i8x8;
    int cbp_i8x8_luma;
    alignas(16) uint16_t cost_i8x8_mode[4][16];
    int mode_i8x8[4];

    int cost_i4x4;
    int mode_i4x4[16];

    int cost_pcm;

    int cost_chroma;
    int cost_chroma_mode[7];
    int mode_chroma;

    yatz_mb_analysis_list l0;
    yatz_mb_analysis_list l1;

    int cost16x16_bi;
    int cost16x16_direct;
    int cost8x8_bi;
    int cost8x8_direct[4];
    int satd8x8[3][4];
    int cost_est16x8[2];
    int cost_est8x16[2];
    int cost16x8_bi;
    int cost8x16_bi;
    int rd16x16_bi;
    int rd16x16_direct;
    int rd16x8_bi;
    int rd8x16_bi;
    int rd8x8_bi;
    int partition16x8[2];
    int partition8x16[2];
    int type16x8;
    int type8x16;
    int direct_available;
    // yatz_ssd_mb of the direct prediction in the reconstruction, as the
    // skip check measured it, plus 1; 0 when it did not measure it.
    int ssd_direct;
    // Whether the B RD step left the direct prediction in the
    // reconstruction: 0 no (coded over or deblocked), 1 its encode ended as
    // a skip and nothing was coded after it, 2 what was coded after it went
    // to the room the step was given.
    int direct_kept;
    int early_terminate;
};

#endif
