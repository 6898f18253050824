// Intra predictors: H.264 intra prediction of every block kind and mode,
// written in place into the macroblock reconstruction buffer.
#ifndef YATZ_COMMON_PREDICT_H
#define YATZ_COMMON_PREDICT_H

#include "yatz/common/bitdepth.h"

#include <cstdint>

// Row stride of the reconstruction buffer the predictors work in (both
// builds). The source buffer of the macroblock has stride 16.
#define YATZ_FDEC_STRIDE 32
#define YATZ_FENC_STRIDE 16

// Mode indices of the 16x16 and chroma arrays ...
enum
{
    I_PRED_16x16_V = 0,
    I_PRED_16x16_H = 1,
    I_PRED_16x16_DC = 2,
    I_PRED_16x16_P = 3,
    I_PRED_16x16_DC_LEFT = 4,
    I_PRED_16x16_DC_TOP = 5,
    I_PRED_16x16_DC_128 = 6,
};
enum
{
    I_PRED_CHROMA_DC = 0,
    I_PRED_CHROMA_H = 1,
    I_PRED_CHROMA_V = 2,
    I_PRED_CHROMA_P = 3,
    I_PRED_CHROMA_DC_LEFT = 4,
    I_PRED_CHROMA_DC_TOP = 5,
    I_PRED_CHROMA_DC_128 = 6,
};
// ... and of the 4x4 and 8x8 arrays. Up to HU they are the H.264 mode
// numbers; the three DC variants stand for DC with neighbours missing.
enum
{
    I_PRED_4x4_V = 0,
    I_PRED_4x4_H = 1,
    I_PRED_4x4_DC = 2,
    I_PRED_4x4_DDL = 3,
    I_PRED_4x4_DDR = 4,
    I_PRED_4x4_VR = 5,
    I_PRED_4x4_HD = 6,
    I_PRED_4x4_VL = 7,
    I_PRED_4x4_HU = 8,
    I_PRED_4x4_DC_LEFT = 9,
    I_PRED_4x4_DC_TOP = 10,
    I_PRED_4x4_DC_128 = 11,
};

// The filter request bits of the 8x8 edge filter (the neighbour
// availability bits are the macroblock state's).
enum
{
    YATZ_PRED_FILTER_LEFT = 0x1,
    YATZ_PRED_FILTER_TOP = 0x2,
    YATZ_PRED_FILTER_TOPRIGHT = 0x4,
};

// Samples of the 8x8 edge array: indices 6 ... 32 are used. edge[14 - y]
// is the filtered left[y], edge[15] the filtered corner, edge[16 + x] the
// filtered top row with top-right (x = 0 ... 15); edge[6] and edge[32]
// repeat their neighbours so vector predictors may load whole groups. The
// extra room is for SIMD predictors loading past index 32.
#define YATZ_PRED_EDGE_SIZE 36

// A predictor of the 16x16, chroma and 4x4 arrays: src is the top-left
// sample of the block in the reconstruction buffer (stride 32); the
// neighbours are read from the same buffer (top row at -32, left column at
// -1, corner at -33; 4x4 modes read top[4..7], which the caller replicates
// from top[3] when the top-right block is missing). Writes the block.
typedef void (*yatz_predict_t)(pixel* src);
// An 8x8 luma predictor: writes the block at src from the filtered edge.
typedef void (*yatz_predict8x8_t)(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]);
// The 8x8 edge filter: fills the requested parts of edge from the
// neighbours of src (neighbours: YATZ_MB_* bits; filters: YATZ_PRED_FILTER_*
// bits). Parts not requested keep their contents.
typedef void (*yatz_predict_8x8_filter_t)(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters);

// The predictor arrays of an encoder context, indexed by mode.
struct yatz_predict_functions
{
    yatz_predict_t predict_16x16[7];
    yatz_predict8x8_t predict_8x8[12];
    yatz_predict_t predict_4x4[12];
    yatz_predict_t predict_chroma[7];
    yatz_predict_t predict_8x8c[7];
    yatz_predict_t predict_8x16c[7];
    yatz_predict_8x8_filter_t predict_8x8_filter;
};

// Portable predictors.
#define YATZ_PREDICT_DECLARE(size, mode) void yatz_predict_##size##_##mode##_c(pixel* src);
#define YATZ_PREDICT8x8_DECLARE(mode) void yatz_predict_8x8_##mode##_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE]);
#define YATZ_PREDICT_DC_MODES(X, size) X(size, dc) X(size, dc_left) X(size, dc_top) X(size, dc_128)
#define YATZ_PREDICT_DIR_MODES(X, size) X(size, ddl) X(size, ddr) X(size, vr) X(size, hd) X(size, vl) X(size, hu)
#define YATZ_PREDICT_BLOCK_MODES(X, size) X(size, v) X(size, h) YATZ_PREDICT_DC_MODES(X, size)
YATZ_PREDICT_BLOCK_MODES(YATZ_PREDICT_DECLARE, 16x16)
YATZ_PREDICT_DECLARE(16x16, p)
YATZ_PREDICT_BLOCK_MODES(YATZ_PREDICT_DECLARE, 8x8c)
YATZ_PREDICT_DECLARE(8x8c, p)
YATZ_PREDICT_BLOCK_MODES(YATZ_PREDICT_DECLARE, 8x16c)
YATZ_PREDICT_DECLARE(8x16c, p)
YATZ_PREDICT_BLOCK_MODES(YATZ_PREDICT_DECLARE, 4x4)
YATZ_PREDICT_DIR_MODES(YATZ_PREDICT_DECLARE, 4x4)
#define YATZ_PREDICT8x8_ONE(size, mode) YATZ_PREDICT8x8_DECLARE(mode)
YATZ_PREDICT_BLOCK_MODES(YATZ_PREDICT8x8_ONE, 8x8)
YATZ_PREDICT_DIR_MODES(YATZ_PREDICT8x8_ONE, 8x8)
#undef YATZ_PREDICT8x8_ONE
void yatz_predict_8x8_filter_c(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters);

// The five init functions: store the portable predictors in mode order,
// then let the x86 installer replace entries by the CPU capability mask.
// The encoder open calls them in the order 16x16, 8x8c, 8x16c, 8x8, 4x4.
void yatz_predict_16x16_init(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_8x8c_init(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_8x16c_init(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_4x4_init(uint32_t cpu, yatz_predict_t pf[12]);
void yatz_predict_8x8_init(uint32_t cpu, yatz_predict8x8_t pf[12], yatz_predict_8x8_filter_t* predict_filter);

#endif
