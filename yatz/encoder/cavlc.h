// The CAVLC macroblock writer and the macroblock-layer tables it shares
// with the other entropy writer: list use by type and partition, the
// intra-mode numbering, and the code numbers of mb_type, sub_mb_type and
// coded_block_pattern.
#ifndef YATZ_ENCODER_CAVLC_H
#define YATZ_ENCODER_CAVLC_H

#include "yatz/common/common.h"

#include <cstdint>

// [type][list][partition]: the list is used by that partition.
inline const uint8_t yatz_mb_type_list_table[YATZ_MB_TYPE_COUNT][2][2] = {
    {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, // intra
    {{1, 1}, {0, 0}}, // P_L0
    {{0, 0}, {0, 0}}, // P_8x8
    {{0, 0}, {0, 0}}, // P_SKIP
    {{0, 0}, {0, 0}}, // B_DIRECT
    {{1, 1}, {0, 0}}, {{1, 0}, {0, 1}}, {{1, 1}, {0, 1}}, // B_L0_L0, B_L0_L1, B_L0_BI
    {{0, 1}, {1, 0}}, {{0, 0}, {1, 1}}, {{0, 1}, {1, 1}}, // B_L1_L0, B_L1_L1, B_L1_BI
    {{1, 1}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {1, 1}}, // B_BI_L0, B_BI_L1, B_BI_BI
    {{0, 0}, {0, 0}}, // B_8x8
    {{0, 0}, {0, 0}}, // B_SKIP
};
// [list][sub-partition or partition]: the list is used.
inline const uint8_t yatz_mb_partition_listX_table[2][17] = {
    {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
};
// H.264 numbering of the internal 4x4/8x8 modes by mode + 1 (-1 for an
// unavailable block; the DC forms with missing edges are DC), of the
// 16x16 modes.
inline const int8_t yatz_mb_pred_mode4x4_fix[13] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 2, 2};
inline const uint8_t yatz_mb_pred_mode16x16_fix[7] = {0, 1, 2, 3, 2, 2, 2};

// The predicted H.264 4x4/8x8 mode of the block in cache slot: the smaller
// of the left and top modes, DC when either is unavailable.
inline int yatz_mb_predicted_mode4x4(const int8_t* modes, int slot)
{
    const int left = yatz_mb_pred_mode4x4_fix[modes[slot - 1] + 1];
    const int top = yatz_mb_pred_mode4x4_fix[modes[slot - 8] + 1];
    const int pred = top < left ? top : left;
    return pred < 0 ? 2 : pred;
}

// A QP difference taken modulo the coded QP range into -half..half - 1.
inline int yatz_qp_delta_wrap(int delta)
{
    const int half = (YATZ_QP_MAX_CODED + 1) / 2;
    return delta < -half ? delta + 2 * half : delta >= half ? delta - 2 * half : delta;
}

// CAVLC code numbers: coded_block_pattern by [4:4:4][intra NxN][luma |
// chroma << 4] (the inverse of H.264 Table 9-4); mb_type of the B
// 16x16/16x8/8x16 types by [partition - 16x8][type - B_L0_L0]; sub_mb_type
// by sub-partition.
extern const uint8_t yatz_cbp_to_golomb[2][2][48];
extern const uint8_t yatz_mb_type_b_to_golomb[3][9];
extern const uint8_t yatz_subpartition_p_to_golomb[4];
extern const uint8_t yatz_subpartition_b_to_golomb[13];

// Whether the current inter macroblock may use the 8x8 transform: P_L0,
// B_DIRECT and the B types up to B_8x8; P_8x8 only with four 8x8 blocks.
YATZ_REGARGS int yatz_transform_8x8_allowed(yatz_encoder* h);

// Writes the current coded macroblock into the slice's bit writer, storing
// each block's TotalCoeff in the cache. A level the stream's profile cannot
// represent sets the macroblock's overflow flag.
YATZ_REGARGS void yatz_macroblock_write_cavlc(yatz_encoder* h);
// One block (with a non-zero coefficient) of category cat in nC class ct;
// returns its TotalCoeff.
int yatz_cavlc_block_residual_internal(yatz_encoder* h, int cat, dctcoef* l, int ct);

#endif
