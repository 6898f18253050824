// Refinements after the partition choice: the joint quarter-sample search of
// a bi-predicted pair by search cost or by RD cost, and the quarter-sample
// refinement of one partition's vector by RD cost.
#ifndef YATZ_ENCODER_ANALYSE_BREFINE_H
#define YATZ_ENCODER_ANALYSE_BREFINE_H

#include "yatz/common/common.h"
#include "yatz/encoder/me.h"

#include <cstdint>

// Offsets (list 0 x, y, list 1 x, y) of the joint search's neighbours.
extern const int8_t yatz_dia4d[33][4];

// Moves the vectors of the pair m0 (list 0), m1 (list 1) of bi-prediction
// weight i_weight to the cheapest averaged prediction; costs unchanged.
void yatz_me_refine_bidir_satd(yatz_encoder* h, yatz_me_block* m0, yatz_me_block* m1, int i_weight);
// The same judged by RD cost for candidates near the best search cost; i8
// the partition's first 8x8 quarter. Writes the partition's vector and
// vector-difference cache entries of both lists.
void yatz_me_refine_bidir_rd(yatz_encoder* h, yatz_me_block* m0, yatz_me_block* m1, int i_weight, int i8,
                             int i_lambda2);
// Quarter-sample RD refinement of m (list i_list, first 4x4 block i4).
void yatz_me_refine_qpel_rd(yatz_encoder* h, yatz_me_block* m, int i_lambda2, int i4, int i_list);

#endif
