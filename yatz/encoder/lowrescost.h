// Lowres cost estimation: the cost of coding frames[b] from frames[p0] and
// frames[p1] measured on the half-resolution luma planes, one 8x8 lowres
// block per macroblock, cached in the frame by the distances (b - p0,
// p1 - b); p0 = p1 = b asks for intra only, b = p1 for a P-type cost and
// p0 < b < p1 for a B-type one. With several lookahead threads the rows
// are split into slices run on the lookahead pool.
#ifndef YATZ_ENCODER_LOWRESCOST_H
#define YATZ_ENCODER_LOWRESCOST_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/me.h"

#include <cstdint>

// Packed block costs: 14 bits of cost, the lists used above them.
#define YATZ_LOWRES_COST_MASK 0x3FFF
#define YATZ_LOWRES_COST_SHIFT 14

// The analysis record and search settings the estimates run with: the
// lookahead QP and its lambda and vector costs; diamond search at sub-sample
// level 2 below subme 2, else hexagon (or the chosen method when simpler)
// at level 4; no chroma motion estimation.
void yatz_lowres_context_setup(yatz_encoder* h, yatz_mb_analysis* a);

// The motion search of an 8x8 block at the estimates' usual settings
// (hexagon and sub-sample level 4 in the context, no chroma): the vector
// and cost yatz_me_search_ref gives without a half-sample threshold. The
// record's source is in the source-buffer layout; up to 4 candidates.
void yatz_lowres_search(yatz_encoder* h, yatz_me_block* m, const int16_t (*mvc)[2], int i_mvc);

// One row slice of a frame estimate. do_search points to the two lists'
// search flags; the output arrays hold four header entries (cost sum, AQ
// cost sum, intra count, row count) and one AQ cost per row.
struct yatz_slicetype_slice_job
{
    yatz_encoder*      h;
    yatz_mb_analysis*  a;
    yatz_frame**       frames;
    int                p0;
    int                p1;
    int                b;
    int                dist_scale_factor;
    int*               do_search;
    const yatz_weight* w;
    int*               output_inter;
    int*               output_intra;
};

// The block at the context's current macroblock position.
void yatz_slicetype_mb_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int b,
                            int dist_scale_factor, int do_search[2], const yatz_weight* w, int* output_inter,
                            int* output_intra);
// Pool job: every block of the job context's slice rows; returns null.
void* yatz_slicetype_slice_cost(void* job);

// The cost of frames[b] for the reference pair (B-type costs scaled by the
// B bias), computed and cached when needed.
int yatz_slicetype_frame_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int b);
// The intra cost of fenc, computed and cached, with an analysis record of
// its own.
void yatz_lowres_intra_cost(yatz_encoder* h, yatz_frame* fenc);
// The cost with every block weighted by its QP offset; rewrites the pair's
// row costs.
int yatz_slicetype_frame_cost_recalculate(yatz_encoder* h, yatz_frame** frames, int p0, int p1, int b);
// The lowres cost of the frame being encoded for rate control, with its row
// costs handed to the reconstruction.
int yatz_rc_analyse_slice(yatz_encoder* h);

#endif
