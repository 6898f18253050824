// Rate-distortion quantisation of residual blocks: each level is chosen
// between the round-to-nearest magnitude and one less so that distortion
// plus lambda times the entropy coder's rate is smallest. CABAC slices
// search a trellis over the level-context states priced with the slice
// coder's live states; CAVLC slices search greedily with the counting form
// of the residual writer. Levels come back in coefficient order; 1 when a
// level is non-zero.
#ifndef YATZ_ENCODER_TRELLIS_H
#define YATZ_ENCODER_TRELLIS_H

#include "yatz/common/common.h"

#include <cstdint>

// Psycho-visual weights of the transform positions (index 4u + v, 8u + v).
extern const uint32_t yatz_dct4_weight_tab[16];
extern const uint32_t yatz_dct8_weight_tab[64];

// 4x4 block idx (16 x plane + block); cat a block category (the AC
// categories arrive with coefficient 0 cleared); cqm a 4x4 matrix category.
YATZ_REGARGS int yatz_quant_4x4_trellis(yatz_encoder* h, dctcoef* dct, int cqm, int qp, int cat, int b_intra,
                                        int b_chroma, int idx);
// 8x8 block idx (4 x plane + block); cqm indexes the 8x8 tables (0..3).
YATZ_REGARGS int yatz_quant_8x8_trellis(yatz_encoder* h, dctcoef* dct, int cqm, int qp, int cat, int b_intra,
                                        int b_chroma, int idx);
// The 16 Hadamard-transformed DC values of a plane; idx 48 + plane.
int yatz_quant_luma_dc_trellis(yatz_encoder* h, dctcoef* dct, int cqm, int qp, int cat, int b_intra, int idx);
// The 4 (4:2:0) or 8 (4:2:2) DC values of one chroma plane.
YATZ_REGARGS int yatz_quant_chroma_dc_trellis(yatz_encoder* h, dctcoef* dct, int qp, int b_intra);

// Fills the source transform caches of the current macroblock's luma: the
// 8x8 one when both or the 8x8 transform, the 4x4 one when both or not.
void yatz_psy_trellis_init(yatz_encoder* h, int both);

#endif
