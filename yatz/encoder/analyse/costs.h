// The numbers that turn bits into cost: the per-QP lambdas, the motion
// vector, reference-index and intra-mode bit costs, and the per-macroblock
// QP set-up of the analysis.
#ifndef YATZ_ENCODER_ANALYSE_COSTS_H
#define YATZ_ENCODER_ANALYSE_COSTS_H

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/analyse.h"

#include <cstdint>
#include <mutex>

// Entries of the constant lambda tables: QP 0..81 in both builds.
#define YATZ_LAMBDA_QPS 82
// The QP the lookahead searches at.
#if YATZ_BIT_DEPTH == 8
#define YATZ_LOOKAHEAD_QP 12
#else
#define YATZ_LOOKAHEAD_QP 24
#endif

// Search lambda, max(1, round(2^((QP - 12) / 6))).
extern const uint16_t yatz_lambda_tab[YATZ_LAMBDA_QPS];
// RD lambda with 8 fractional bits, min(2^27 - 1, floor(230.4 x 2^((QP - 12) / 3))).
extern const int32_t yatz_lambda2_tab[YATZ_LAMBDA_QPS];
// Chroma distortion weight in 8.8 by luma QP minus chroma QP plus 12.
extern const uint16_t yatz_chroma_lambda2_offset_tab[37];
// Trellis lambdas: row 0 inter, row 1 intra.
extern const int32_t yatz_trellis_lambda2_tab[2][YATZ_LAMBDA_QPS];

// Process-wide: the cost of a reference index by QP, row (one, two, three or
// more active references) and index; and the intra 4x4/8x8 mode bias by QP
// around entry 8 (the predicted mode). Written under yatz_cost_ref_mutex, each
// QP's rows once per process.
extern uint16_t yatz_cost_ref[YATZ_QP_MAX + 1][3][33];
extern uint16_t yatz_cost_i4x4_mode[YATZ_QP_MAX + 1][32] __attribute__((aligned(64)));
extern std::mutex yatz_cost_ref_mutex;

// Loads the lambdas and QP-dependent state of one macroblock; 0 <= qp <=
// YATZ_QP_MAX. An emergency QP above the coded range keeps its lambdas,
// switches the emergency noise reduction on and codes the highest QP.
void yatz_mb_analyse_init_qp(yatz_encoder* h, yatz_mb_analysis* a, int qp);

// Builds the MV cost tables of every QP the encoder can use and of the
// lookahead's QP: 0, or -1 when memory ran out (what was built stays, for
// yatz_analyse_free_costs).
int yatz_analyse_init_costs(yatz_encoder* h);
// Frees every MV cost table the encoder holds; the slots keep their values.
void yatz_analyse_free_costs(yatz_encoder* h);

#endif
