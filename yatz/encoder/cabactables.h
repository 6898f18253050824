// Context offsets and increments of the CABAC syntax, and the context
// choices from the neighbourhood, shared by the writer and its counting
// forms.
#ifndef YATZ_ENCODER_CABACTABLES_H
#define YATZ_ENCODER_CABACTABLES_H

#include "yatz/common/common.h"
#include "yatz/common/macroblock.h"

#include <cstdint>
#include <cstdlib>

namespace yatz_cabac_ctx {

// Context offsets by block category: coded_block_flag, significance and
// last (frame, field) and levels.
inline constexpr uint16_t kCbfOffset[14] = {85, 89, 93, 97, 101, 1012, 460, 464, 468, 1016, 472, 476, 480, 1020};
inline constexpr uint16_t kSigOffset[2][14] = {
    {105 + 0, 105 + 15, 105 + 29, 105 + 44, 105 + 47, 402, 484 + 0, 484 + 15, 484 + 29, 660, 528 + 0, 528 + 15,
     528 + 29, 718},
    {277 + 0, 277 + 15, 277 + 29, 277 + 44, 277 + 47, 436, 776 + 0, 776 + 15, 776 + 29, 675, 820 + 0, 820 + 15,
     820 + 29, 733}};
inline constexpr uint16_t kLastOffset[2][14] = {
    {166 + 0, 166 + 15, 166 + 29, 166 + 44, 166 + 47, 417, 572 + 0, 572 + 15, 572 + 29, 690, 616 + 0, 616 + 15,
     616 + 29, 748},
    {338 + 0, 338 + 15, 338 + 29, 338 + 44, 338 + 47, 451, 864 + 0, 864 + 15, 864 + 29, 699, 908 + 0, 908 + 15,
     908 + 29, 757}};
inline constexpr uint16_t kLevelOffset[14] = {227 + 0,  227 + 10, 227 + 20, 227 + 30, 227 + 39, 426, 952 + 0,
                                   952 + 10, 952 + 20, 708,      982 + 0,  982 + 10, 982 + 20, 766};

// Significance increments of the 8x8 blocks (frame, field) and the last
// increments, by position.
inline constexpr uint8_t kSig8x8[2][63] = {
    {0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
     3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,  7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
     14, 10, 9,  8,  6,  11, 12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12},
    {0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,  6,  9,  10, 10, 8,
     11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,
     10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14}};
inline constexpr uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                              2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                              4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

// The level state machine: contexts of the first and later bins, and the
// next state after a magnitude of 1 or of more.
inline constexpr uint8_t kLevelFirst[8] = {1, 2, 3, 4, 0, 0, 0, 0};
inline constexpr uint8_t kLevelRest[2][8] = {{5, 5, 5, 5, 6, 7, 8, 9}, {5, 5, 5, 5, 6, 7, 8, 8}};
inline constexpr uint8_t kLevelNext1[8] = {1, 2, 3, 3, 4, 5, 6, 7};
inline constexpr uint8_t kLevelNextG[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// 4:2:2 chroma DC significance/last increments.
inline constexpr uint8_t kDc422Inc[7] = {0, 0, 1, 1, 2, 2, 2};

// The first ref_idx increment of block idx; B slices count direct and
// skipped neighbours as 0.
inline int ref_first_inc(const yatz_macroblock_cache& c, int list, int idx, int b_slice)
{
    const int slot = yatz_scan8[idx];
    const int left = c.ref[list][slot - 1] > 0 && !(b_slice && c.skip[slot - 1]);
    const int top = c.ref[list][slot - 8] > 0 && !(b_slice && c.skip[slot - 8]);
    return left + 2 * top;
}

// The vector difference of block idx (width in 4x4 blocks) to its predictor
// and the neighbours' magnitude sums, capped at 255.
inline void mvd_and_sums(yatz_encoder* h, int list, int idx, int width, int d[2], int sum[2])
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int slot = yatz_scan8[idx];
    int16_t mvp[2];
    yatz_mb_predict_mv(h, list, idx, width, mvp);
    for (int k = 0; k < 2; k++)
    {
        d[k] = c.mv[list][slot][k] - mvp[k];
        const int s = c.mvd[list][slot - 1][k] + c.mvd[list][slot - 8][k];
        sum[k] = s > 255 ? 255 : s;
    }
}

// The magnitudes the cache keeps, capped at 66: x | y << 8.
inline uint16_t mvd_pair(const int d[2])
{
    const int ax = abs(d[0]) < 66 ? abs(d[0]) : 66;
    const int ay = abs(d[1]) < 66 ? abs(d[1]) : 66;
    return (uint16_t)(ax | ay << 8);
}

inline int mvd_first_inc(int sum)
{
    return sum < 3 ? 0 : sum <= 32 ? 1 : 2;
}

// The context of luma coded_block_pattern bin i (8x8 block i).
inline int cbp_luma_ctx(const yatz_macroblock_cache& c, int cbp, int i)
{
    // Luma bits of the left pattern by row (blocks 1 and 3), of the top by
    // column (blocks 2 and 3).
    const int coded[4][2] = {
        {(c.cbp_left >> 1) & 1, (c.cbp_top >> 2) & 1},
        {cbp & 1, (c.cbp_top >> 3) & 1},
        {(c.cbp_left >> 3) & 1, cbp & 1},
        {(cbp >> 2) & 1, (cbp >> 1) & 1},
    };
    return 73 + !coded[i][0] + 2 * !coded[i][1];
}

// An I_16x16 macroblock without coefficients codes a zero delta rather than
// a rise.
inline bool qp_delta_zeroed(const yatz_macroblock_state& mb)
{
    return mb.i_type == YATZ_I_16x16 && !mb.cbp[mb.i_mb_xy] && mb.i_qp - mb.i_last_qp > 0;
}

// The first mb_qp_delta bin's context: the previous macroblock coded a
// non-zero delta.
inline int qp_delta_first_ctx(const yatz_macroblock_state& mb)
{
    const int prev = mb.i_mb_prev_xy;
    return 60 + (mb.i_last_dqp && prev >= 0 && (mb.type[prev] == YATZ_I_16x16 || (mb.cbp[prev] & 0x3F)));
}

} // namespace yatz_cabac_ctx

#endif
