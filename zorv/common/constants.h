// Tables shared by the kernels and the encoder: the core transform matrices,
// the per-mode reference smoothing flags of intra prediction, the per-QP
// Lagrange multipliers and the 4:2:0 chroma QP mapping.
#ifndef ZORV_COMMON_CONSTANTS_H
#define ZORV_COMMON_CONSTANTS_H

#include <cstdint>

namespace zorv {

// Core transform matrices, row k the k-th basis function (row 0 all 64). The
// N-point matrix is rows 0, 32/N, 2 * 32/N, ... of the 32-point one restricted
// to its first N columns; row k is symmetric for even k and antisymmetric for
// odd k, which the even-odd decomposition of the transforms relies on.
extern const int16_t g_t4[4][4];
extern const int16_t g_t8[8][8];
extern const int16_t g_t16[16][16];
extern const int16_t g_t32[32][32];

// One byte per intra mode (0 planar, 1 DC, 2..34 angular): the bit of value N
// (8, 16 or 32) is set when N x N blocks in that mode predict from the
// smoothed reference array. 4x4 blocks never do.
extern const uint8_t g_intraFilterFlags[35];

// Rows of the per-QP tables below: QP 0 to 69.
enum { ZORV_LAMBDA_QP_COUNT = 70 };

// Lagrange multiplier per QP (weight of bits against SAD/SATD distortion)
// and its square (against squared error). Writable: a lambda file replaces
// them before any picture is coded.
extern double zorv_lambda_tab[ZORV_LAMBDA_QP_COUNT];
extern double zorv_lambda2_tab[ZORV_LAMBDA_QP_COUNT];

// Chroma QP of a 4:2:0 picture for a luma-derived qPi (0..69).
extern const uint8_t g_chromaScale[ZORV_LAMBDA_QP_COUNT];

} // namespace zorv

#endif
