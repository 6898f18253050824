// The motion searches of a P macroblock (16x16 over every reference, 8x8
// with one or a reference per block, the sub-8x8 splits with their chroma
// cost, 16x8 and 8x16) and the RD choice of the 8x8 transform.
#ifndef YATZ_ENCODER_ANALYSE_PINTER_H
#define YATZ_ENCODER_ANALYSE_PINTER_H

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/analyse.h"

#include <cstdint>

// By macroblock type: 0 no 8x8 transform, 1 allowed, 2 allowed with four
// 8x8 sub-partitions only.
extern const uint8_t yatz_transform_allowed[YATZ_MB_TYPE_COUNT];

// The list-0 reference that is a weighted copy of reference 0, or -1.
int yatz_mb_blind_dupe(const yatz_encoder* h);

// Loads search block m (partition code, luma position x, y in the
// macroblock) in list-0 reference r.
void yatz_mb_load_search_block(yatz_encoder* h, const yatz_mb_analysis* a, yatz_me_block* m, int partition,
                               int x, int y, int r);

YATZ_REGARGS void yatz_mb_analyse_inter_p16x16(yatz_encoder* h, yatz_mb_analysis* a);
void yatz_mb_analyse_inter_p8x8(yatz_encoder* h, yatz_mb_analysis* a);
void yatz_mb_analyse_inter_p8x8_mixed_ref(yatz_encoder* h, yatz_mb_analysis* a);
void yatz_mb_analyse_inter_p4x4(yatz_encoder* h, yatz_mb_analysis* a, int i8x8);
void yatz_mb_analyse_inter_p8x4(yatz_encoder* h, yatz_mb_analysis* a, int i8x8);
void yatz_mb_analyse_inter_p4x8(yatz_encoder* h, yatz_mb_analysis* a, int i8x8);
// Chroma cost of the sub-8x8 split `size` (YATZ_PIXEL_4x4, _8x4 or _4x8) of
// 8x8 block i8x8 from reference planes p_fref (4:2:0 and 4:2:2).
int yatz_mb_analyse_inter_p4x4_chroma(yatz_encoder* h, yatz_mb_analysis* a, pixel** p_fref, int i8x8, int size);
void yatz_mb_analyse_inter_p16x8(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd);
void yatz_mb_analyse_inter_p8x16(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd);

// Offers the other transform size to the inter macroblock decided with
// search cost *satd and RD cost *rd (its cost as the record and state give
// it now, at the current transform size); keeps it (and rescales both) when
// not dearer.
YATZ_REGARGS void yatz_mb_analyse_transform_rd(yatz_encoder* h, yatz_mb_analysis* a, int* i_satd, int* i_rd);

#endif
