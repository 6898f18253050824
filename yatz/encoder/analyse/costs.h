// The numbers that turn bits into cost: the per-QP lambdas, the motion
// vector, reference-index and intra-mode bit costs, and the per-macroblock
// QP set-up of the analysis.
#ifndef YATZ_ENCODER_ANALYSE_COSTS_H
#define YATZ_ENCODER_ANALYSE_COSTS_H

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/analyse.h"

#include <algorithm>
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

// The two halves of yatz_mb_analyse_init_qp, for the analysis's set-up: the
// QP-dependent state the coding reads (QPs, noise reduction), which the
// skip probe needs, and the lambdas only the decisions read.
inline void yatz_mb_analyse_init_coding_qp(yatz_encoder* h, yatz_mb_analysis* a, int qp)
{
    yatz_assert(qp >= 0 && qp <= YATZ_QP_MAX);
    yatz_macroblock_state& mb = h->mb;
    if (qp > YATZ_QP_MAX_CODED)
    {
        h->nr.offset = (udctcoef(*)[64])h->cqm.cqm_nr_emergency[qp - YATZ_QP_COUNT];
        h->nr.residual_sum = h->nr.residual_sum_buf[1];
        h->nr.count = h->nr.count_buf[1];
        mb.b_noise_reduction = 1;
        qp = YATZ_QP_MAX_CODED;
    }
    else
    {
        h->nr.offset = h->nr.offset_denoise;
        h->nr.residual_sum = h->nr.residual_sum_buf[0];
        h->nr.count = h->nr.count_buf[0];
        mb.b_noise_reduction = 0;
    }

    a->qp = qp;
    mb.i_qp = qp;
    mb.i_chroma_qp = h->chroma_qp_table[qp];
}

inline void yatz_mb_analyse_init_lambdas(yatz_encoder* h, yatz_mb_analysis* a, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    const int excess = std::max(qp - YATZ_QP_MAX_CODED, 0);
    const int chroma_qp = h->chroma_qp_table[std::min(qp, YATZ_QP_MAX_CODED)] + excess;

    a->lambda = yatz_lambda_tab[qp];
    a->lambda2 = yatz_lambda2_tab[qp];

    mb.b_trellis = h->param.analyse.i_trellis == 2 && a->mbrd > 0;
    if (h->param.analyse.i_trellis)
    {
        mb.i_trellis_lambda2[0][0] = yatz_trellis_lambda2_tab[0][qp];
        mb.i_trellis_lambda2[0][1] = yatz_trellis_lambda2_tab[1][qp];
        mb.i_trellis_lambda2[1][0] = yatz_trellis_lambda2_tab[0][chroma_qp];
        mb.i_trellis_lambda2[1][1] = yatz_trellis_lambda2_tab[1][chroma_qp];
    }
    mb.i_psy_rd_lambda = a->lambda;
    mb.i_chroma_lambda2_offset =
        h->param.analyse.b_psy ? yatz_chroma_lambda2_offset_tab[std::min(qp - chroma_qp, 24) + 12] : 256;
}

// Loads the lambdas and QP-dependent state of one macroblock; 0 <= qp <=
// YATZ_QP_MAX. An emergency QP above the coded range keeps its lambdas,
// switches the emergency noise reduction on and codes the highest QP.
// Inline: every macroblock's analysis starts with it, and most of them
// (skipped ones) do little else, so the call and its set-up would be a
// fair part of their analysis.
inline void yatz_mb_analyse_init_qp(yatz_encoder* h, yatz_mb_analysis* a, int qp)
{
    yatz_mb_analyse_init_coding_qp(h, a, qp);
    yatz_mb_analyse_init_lambdas(h, a, qp);
}

// Builds the MV cost tables of every QP the encoder can use and of the
// lookahead's QP: 0, or -1 when memory ran out (what was built stays, for
// yatz_analyse_free_costs).
int yatz_analyse_init_costs(yatz_encoder* h);
// Frees every MV cost table the encoder holds; the slots keep their values.
void yatz_analyse_free_costs(yatz_encoder* h);

#endif
