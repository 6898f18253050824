// The counting forms of the CAVLC writer: the bits the current macroblock,
// one of its blocks or one vector difference would take, added to the bit
// writer's counter without writing anything.
#ifndef YATZ_ENCODER_ANALYSE_CAVLC_SIZE_H
#define YATZ_ENCODER_ANALYSE_CAVLC_SIZE_H

#include "yatz/common/common.h"

// Sets bits_counted of the context's bit writer to the size of the current
// macroblock (not I_PCM) and returns it. Updates the cached non-zero counts
// as the writer does; leaves the QP alone where the writer would replace it.
YATZ_REGARGS int yatz_macroblock_size_cavlc(yatz_encoder* h);
// Adds the size of one block (with a non-zero coefficient) and returns its
// TotalCoeff; an unrepresentable level costs 2000 bits extra.
int yatz_cavlc_block_residual_size(yatz_encoder* h, int cat, dctcoef* l, int ct);
// The same for a 4x4 luma block.
int yatz_cavlc_block_residual_4x4_size(yatz_encoder* h, dctcoef* l, int ct);
// Adds the size of the vector difference of the partition at block idx,
// width 4x4 blocks wide.
void yatz_cavlc_mvd_size(yatz_encoder* h, int list, int idx, int width);

#endif
