// The counting forms of the CABAC element coders: the cost, in 1/256 bit,
// of what the writer would code, added to the bit_cost of a scratch coder
// whose context states adapt as writing would. Only state and bit_cost of
// the scratch coder are read and written; the live coder is never touched.
#ifndef YATZ_ENCODER_ANALYSE_CABAC_SIZE_H
#define YATZ_ENCODER_ANALYSE_CABAC_SIZE_H

#include "yatz/common/cabac.h"
#include "yatz/common/common.h"

#include <cstdint>

YATZ_REGARGS void yatz_cabac_ref_p_size(yatz_encoder* h, yatz_cabac* cb, int idx);
YATZ_REGARGS void yatz_cabac_ref_b_size(yatz_encoder* h, yatz_cabac* cb, int list, int idx);
// Returns the capped magnitude pair the writer returns, for the cache.
YATZ_REGARGS uint16_t yatz_cabac_mvd_size(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width);
// The fourth bin is priced without adapting its context.
YATZ_REGARGS void yatz_cabac_cbp_luma_size(yatz_encoder* h, yatz_cabac* cb);
// The terminating 0 bin is priced without adapting its context; the I_16x16
// rule picks a zero delta but leaves the macroblock's QP alone.
YATZ_REGARGS void yatz_cabac_qp_delta_size(yatz_encoder* h, yatz_cabac* cb);
// Significance map and levels of one block with a non-zero coefficient
// (no coded_block_flag), walked once from the last coefficient down: any
// category but the 8x8 ones; the 8x8 categories; the 4:2:2 chroma DC block.
void yatz_cabac_block_residual_rd_c(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l);
YATZ_REGARGS void yatz_cabac_block_residual_8x8_rd_c(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l);
void yatz_cabac_block_residual_422_dc_size(yatz_encoder* h, yatz_cabac* cb, dctcoef* l);

#endif
