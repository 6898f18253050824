// The CABAC macroblock writer: mb_skip_flag, and the macroblock_layer of a
// coded macroblock binarised into the slice's arithmetic coder with contexts
// chosen from the neighbourhood cache. The element coders are exposed for
// the tests and the counting forms.
#ifndef YATZ_ENCODER_CABAC_H
#define YATZ_ENCODER_CABAC_H

#include "yatz/common/cabac.h"
#include "yatz/common/common.h"

#include <cstdint>

// mb_skip_flag of the current macroblock of a P or B slice.
YATZ_REGARGS void yatz_cabac_mb_skip(yatz_encoder* h, yatz_cabac* cb, int skip);
// The current coded macroblock; the slice writer codes end_of_slice_flag.
YATZ_REGARGS void yatz_macroblock_write_cabac(yatz_encoder* h, yatz_cabac* cb);

// Element coders of the current macroblock.
void yatz_cabac_ref_p(yatz_encoder* h, yatz_cabac* cb, int idx);
void yatz_cabac_ref_b(yatz_encoder* h, yatz_cabac* cb, int list, int idx);
// The difference of the vector of block idx (width in 4x4 blocks) to its
// predictor; returns the capped magnitudes, x | y << 8, for the cache.
YATZ_REGARGS uint16_t yatz_cabac_mvd(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width);
YATZ_REGARGS void yatz_cabac_cbp_luma(yatz_encoder* h, yatz_cabac* cb);
void yatz_cabac_qp_delta(yatz_encoder* h, yatz_cabac* cb);
// One block of category cat with a non-zero coefficient (no
// coded_block_flag); the 4:2:2 chroma DC block of 8 coefficients.
YATZ_REGARGS void yatz_cabac_block_residual_c(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l);
void yatz_cabac_block_residual_422_dc(yatz_encoder* h, yatz_cabac* cb, dctcoef* l);

#endif
