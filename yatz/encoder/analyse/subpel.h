// Sub-sample refinement of a motion search result: half-sample steps with
// the integer-search metric, then quarter-sample steps with the
// mode-decision metric (plus chroma with chroma motion estimation).
#ifndef YATZ_ENCODER_ANALYSE_SUBPEL_H
#define YATZ_ENCODER_ANALYSE_SUBPEL_H

#include "yatz/common/common.h"
#include "yatz/common/mc.h"
#include "yatz/encoder/me.h"

#include <cstdint>

// Iterations by sub-pel level: half and quarter for the refinement after
// the partition choice, half and quarter at the end of the search.
extern const uint8_t yatz_subpel_iterations[12][4];

// The plane samples of whole- or half-sample vector (x, y) (both even in
// quarter samples), row stride i_src: what get_ref hands back unweighted.
inline pixel* yatz_me_plane_block(pixel** planes, intptr_t i_src, int x, int y)
{
    return planes[yatz_hpel_ref0[((y & 3) << 2) + (x & 3)]] + (intptr_t)(y >> 2) * i_src + (x >> 2);
}

// The luma (or 4:4:4 chroma) prediction of get_ref at quarter-sample
// vector (x, y) of a reference's four half-sample planes. Unweighted full
// and half positions are plane samples as they stand, the pointer get_ref
// hands back, so those are taken here without a call through the table.
inline pixel* yatz_me_ref_block(yatz_encoder* h, pixel* dst, intptr_t* i_dst, pixel** planes, intptr_t i_src,
                                int x, int y, int width, int height, const yatz_weight* weight)
{
    if (!((x | y) & 1) && !weight->weight_kernels)
    {
        *i_dst = i_src;
        return yatz_me_plane_block(planes, i_src, x, y);
    }
    return h->mc.get_ref(dst, i_dst, planes, i_src, x, y, width, height, weight);
}

// Moves m->mv by up to hpel_iters half-sample and qpel_iters quarter-sample
// steps and leaves the best vector, its cost and (unless the half-sample
// threshold ends it early) its vector cost in the record. With a threshold
// pointer, a half-sample cost above 8/7 of *halfpel_thresh stops before the
// quarter-sample stage; a lower one lowers the threshold. In quarter-sample
// refinement mode the cost is not re-measured and no direction is skipped.
YATZ_REGARGS void yatz_refine_subpel(yatz_encoder* h, yatz_me_block* m, int hpel_iters, int qpel_iters,
                                     int* halfpel_thresh, int b_refine_qpel);

// After the partition choice: the reference cost leaves the cost of 8x8
// and larger partitions, then the level's refinement iterations.
void yatz_me_refine_qpel(yatz_encoder* h, yatz_me_block* m);
// A vector taken over from another reference: at most two quarter-sample
// iterations, no half-sample ones.
YATZ_REGARGS void yatz_me_refine_qpel_refdupe(yatz_encoder* h, yatz_me_block* m, int* halfpel_thresh);

#endif
