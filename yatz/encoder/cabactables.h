// Context offsets and increments of the CABAC residual syntax, shared by
// the writer and its counting forms.
#ifndef YATZ_ENCODER_CABACTABLES_H
#define YATZ_ENCODER_CABACTABLES_H

#include <cstdint>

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

} // namespace yatz_cabac_ctx

#endif
