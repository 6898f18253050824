// The record of one motion search: one block of a macroblock in one
// reference picture. The caller fills the inputs; the integer-pel search
// and the sub-pel refinements write the results.
#ifndef YATZ_ENCODER_ME_H
#define YATZ_ENCODER_ME_H

#include "yatz/common/common.h"

#include <cstdint>

struct alignas(64) yatz_me_block
{
    // Inputs.
    int32_t           partition;     // YATZ_PIXEL_* size code: 0 16x16 ... 6 4x4
    const uint16_t*   mv_cost;       // cost of a component k quarter pels off the predictor; valid for k < 0
    int32_t           ref_cost;      // cost of the reference index, accounted by the callers
    int32_t           ref_index;     // in a field macroblock an odd index is the opposite parity
    const yatz_weight* weights;      // luma, Cb, Cr
    pixel*            ref_planes[12]; // per plane full, H, V and centre half-pel; 4:2:x: [4] interleaved chroma
    pixel*            ref_fullpel;   // the searched full-pel luma plane (the weighted copy when weighted)
    pixel*            src[3];        // the block in the macroblock's source buffer (stride 16)
    uint16_t*         integral;      // block sums of the reference, luma stride
    int32_t           ref_stride[3];
    alignas(4) int16_t mvp[2];       // predicted vector, quarter pels
    // Results.
    int32_t           cost_mv;       // the vector-cost part of cost
    int32_t           cost;          // metric plus vector cost
    alignas(4) int16_t mv[2];
};

// A record before its loading: only the results need a value (zero), as
// the loader fills every input the searches read. Clearing the whole record
// instead compiles to a string store whose start-up costs more than a small
// search's own set-up.
inline void yatz_me_clear_results(yatz_me_block* m)
{
    m->cost = m->cost_mv = 0;
    m->mv[0] = m->mv[1] = 0;
}

#endif
