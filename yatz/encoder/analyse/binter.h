// The motion searches of a B macroblock: direct, 16x16 over both lists with
// the bi-predicted pair and the fast skip, 8x8 with one or a reference per
// block, 16x8 and 8x16 from their estimates; the joint refinement of the
// chosen type's bi-predicted pairs, and the RD re-evaluation of the
// candidates close to the best search cost.
#ifndef YATZ_ENCODER_ANALYSE_BINTER_H
#define YATZ_ENCODER_ANALYSE_BINTER_H

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/analyse.h"

#include <cstdint>

// Type costs (in lambdas) of the two-partition B types, by type number.
extern const uint8_t yatz_i_mb_b16x8_cost_table[17];

// Room for a reconstruction laid out as the macroblock's, in pixels.
#define YATZ_FDEC_ROOM (sizeof(((yatz_macroblock_state*)nullptr)->pic.fdec_buf) / sizeof(pixel))

// Direct costs from the direct prediction already in the reconstruction.
YATZ_REGARGS void yatz_mb_analyse_inter_direct(yatz_encoder* h, yatz_mb_analysis* a);
// List 0, list 1 and bi 16x16; may end the macroblock as B_SKIP.
void yatz_mb_analyse_inter_b16x16(yatz_encoder* h, yatz_mb_analysis* a);
void yatz_mb_analyse_inter_b8x8(yatz_encoder* h, yatz_mb_analysis* a);
void yatz_mb_analyse_inter_b8x8_mixed_ref(yatz_encoder* h, yatz_mb_analysis* a);
// The estimates of the 16x8 and 8x16 halves from the 8x8 results (the
// second half carries the type cost). A half none of whose candidates is
// below COST_MAX takes the list-0 code for that type cost.
void yatz_mb_analyse_b_estimates(yatz_encoder* h, yatz_mb_analysis* a);
void yatz_mb_analyse_inter_b16x8(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd);
void yatz_mb_analyse_inter_b8x16(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd);

// Joint refinement of every bi-predicted pair of the chosen type.
void yatz_refine_bidir(yatz_encoder* h, yatz_mb_analysis* a);

// RD costs of the candidates whose search cost is close to i_satd (all
// below COST_MAX without early termination), each at most once. aside,
// when not null, has room for a reconstruction (YATZ_FDEC_ROOM pixels):
// after a direct encode that ended as a skip the other candidates are coded
// there, and the reconstruction keeps the direct prediction.
YATZ_REGARGS void yatz_mb_analyse_b_rd(yatz_encoder* h, yatz_mb_analysis* a, int i_satd, pixel* aside);

#endif
