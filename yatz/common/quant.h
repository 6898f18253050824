// Quantisation and coefficient kernels: the quantisation table every encoder
// context embeds, the run-level record, the block categories and the
// decimation tables (portable kernels and the set-up in quant.cpp).
//
// Quantisation multipliers and biases are udctcoef; dequantisation scales
// are int rows [QP mod 6][position]. Blocks are flat arrays in the order the
// caller keeps them; results are stored truncated to the coefficient width.
#ifndef YATZ_COMMON_QUANT_H
#define YATZ_COMMON_QUANT_H

#include "yatz/common/dct.h"

#include <cstdint>

struct yatz_encoder;

// Residual block categories of the entropy coders.
enum yatz_block_category
{
    DCT_LUMA_DC = 0,
    DCT_LUMA_AC = 1,
    DCT_LUMA_4x4 = 2,
    DCT_CHROMA_DC = 3,
    DCT_CHROMA_AC = 4,
    DCT_LUMA_8x8 = 5,
    DCT_CHROMAU_DC = 6,
    DCT_CHROMAU_AC = 7,
    DCT_CHROMAU_4x4 = 8,
    DCT_CHROMAU_8x8 = 9,
    DCT_CHROMAV_DC = 10,
    DCT_CHROMAV_AC = 11,
    DCT_CHROMAV_4x4 = 12,
    DCT_CHROMAV_8x8 = 13,
};

// The non-zero values of a coded block from the last one down, with the bit
// of every non-zero position in mask.
struct yatz_run_level
{
    int32_t last;
    uint32_t mask;
    alignas(16) dctcoef level[18];
};

// Forward quantisation in place: c' = ((f + |c|) m) >> 16 with c's sign.
// 1 when any result is non-zero; the 4x4x4 form returns a mask of the blocks.
typedef YATZ_REGARGS int yatz_quant_fn(dctcoef dct[], udctcoef mf[], udctcoef bias[]);
typedef YATZ_REGARGS int yatz_quant_4x4x4_fn(dctcoef dct[4][16], udctcoef mf[16], udctcoef bias[16]);
// DC blocks: one multiplier and bias for every value.
typedef YATZ_REGARGS int yatz_quant_dc_fn(dctcoef dct[], int mf, int bias);
// Dequantisation in place with the scale row of QP mod 6 and the shift of
// QP / 6.
typedef YATZ_REGARGS void yatz_dequant_8x8_fn(dctcoef dct[64], int dequant_mf[6][64], int i_qp);
typedef YATZ_REGARGS void yatz_dequant_4x4_fn(dctcoef dct[16], int dequant_mf[6][16], int i_qp);
// 4:2:2 chroma DC: inverse 2x4 transform with dequantisation into
// coefficient 0 of eight 4x4 blocks, or over the eight DC values.
typedef YATZ_REGARGS void yatz_idct_dequant_2x4_dc_fn(dctcoef dct[8], dctcoef dct4x4[8][16], int dequant_mf[6][16],
                                                      int i_qp);
typedef YATZ_REGARGS void yatz_idct_dequant_2x4_dconly_fn(dctcoef dct[8], int dequant_mf[6][16], int i_qp);
// Chroma DC levels pulled towards zero while every reconstructed DC stays;
// dequant_mf is scale[QP mod 6][0] << (QP / 6), at most 2048. 1 when a
// level stays non-zero.
typedef YATZ_REGARGS int yatz_optimize_chroma_dc_fn(dctcoef dct[], int dequant_mf);
// Noise reduction of size coefficients: sums grow by |c|, |c| shrinks by the
// offset down to 0.
typedef YATZ_REGARGS void yatz_denoise_dct_fn(dctcoef* dct, uint32_t* sum, udctcoef* offset, int size);
// Decimation score and last position of a block in scan order.
typedef YATZ_REGARGS int yatz_decimate_fn(dctcoef* dct);
typedef YATZ_REGARGS int yatz_coeff_last_fn(dctcoef* dct);
// Needs at least one non-zero coefficient; returns their count.
typedef YATZ_REGARGS int yatz_coeff_level_run_fn(dctcoef* dct, yatz_run_level* runlevel);

struct yatz_quant_functions
{
    yatz_quant_fn* quant_8x8;
    yatz_quant_fn* quant_4x4;
    yatz_quant_4x4x4_fn* quant_4x4x4;
    yatz_quant_dc_fn* quant_4x4_dc;
    yatz_quant_dc_fn* quant_2x2_dc;
    yatz_dequant_8x8_fn* dequant_8x8;
    yatz_dequant_4x4_fn* dequant_4x4;
    yatz_dequant_4x4_fn* dequant_4x4_dc;
    yatz_idct_dequant_2x4_dc_fn* idct_dequant_2x4_dc;
    yatz_idct_dequant_2x4_dconly_fn* idct_dequant_2x4_dconly;
    yatz_optimize_chroma_dc_fn* optimize_chroma_2x2_dc;
    yatz_optimize_chroma_dc_fn* optimize_chroma_2x4_dc;
    yatz_denoise_dct_fn* denoise_dct;
    yatz_decimate_fn* decimate_score15;
    yatz_decimate_fn* decimate_score16;
    yatz_decimate_fn* decimate_score64;
    yatz_coeff_last_fn* coeff_last[14];
    yatz_coeff_last_fn* coeff_last4;
    yatz_coeff_last_fn* coeff_last8;
    yatz_coeff_level_run_fn* coeff_level_run[13];
    yatz_coeff_level_run_fn* coeff_level_run4;
    yatz_coeff_level_run_fn* coeff_level_run8;
};

// Zero-run weights of the decimation scores.
extern const uint8_t yatz_decimate_table4[16];
extern const uint8_t yatz_decimate_table8[64];

// Portable kernels, then the SIMD kernels the mask allows; reads the
// context's matrix preset for the flat-matrix forms.
void yatz_quant_init(yatz_encoder* h, uint32_t cpu, yatz_quant_functions* pf);

// The portable kernels.
yatz_quant_fn yatz_quant_8x8;
yatz_quant_fn yatz_quant_4x4;
yatz_quant_4x4x4_fn yatz_quant_4x4x4;
yatz_quant_dc_fn yatz_quant_4x4_dc;
yatz_quant_dc_fn yatz_quant_2x2_dc;
yatz_dequant_8x8_fn yatz_dequant_8x8;
yatz_dequant_4x4_fn yatz_dequant_4x4;
yatz_dequant_4x4_fn yatz_dequant_4x4_dc;
yatz_idct_dequant_2x4_dc_fn yatz_idct_dequant_2x4_dc;
yatz_idct_dequant_2x4_dconly_fn yatz_idct_dequant_2x4_dconly;
yatz_optimize_chroma_dc_fn yatz_optimize_chroma_2x2_dc;
yatz_optimize_chroma_dc_fn yatz_optimize_chroma_2x4_dc;
yatz_denoise_dct_fn yatz_denoise_dct;
yatz_decimate_fn yatz_decimate_score15;
yatz_decimate_fn yatz_decimate_score16;
yatz_decimate_fn yatz_decimate_score64;
yatz_coeff_last_fn yatz_coeff_last4;
yatz_coeff_last_fn yatz_coeff_last8;
yatz_coeff_last_fn yatz_coeff_last15;
yatz_coeff_last_fn yatz_coeff_last16;
yatz_coeff_last_fn yatz_coeff_last64;
yatz_coeff_level_run_fn yatz_coeff_level_run4;
yatz_coeff_level_run_fn yatz_coeff_level_run8;
yatz_coeff_level_run_fn yatz_coeff_level_run15;
yatz_coeff_level_run_fn yatz_coeff_level_run16;

// ---- Custom matrices (cqm.cpp) ----

// Reads the matrices of a CQM file into the context's parameters and sets
// its preset to custom; 0, or -1 after an error message, leaving preset and
// matrices untouched.
int yatz_cqm_parse_file(yatz_encoder* h, const char* filename);
// One list of n = 16 or 64 values of the file text into cqm; a missing list
// is flat, a first value 0 selects def. 0, or -1 after an error message.
int yatz_cqm_parse_jmlist(yatz_encoder* h, const char* buf, const char* name, uint8_t* cqm, const uint8_t* def,
                          int length);
// Builds the per-QP tables from the PPS matrices and narrows the QP limits;
// 0, or -1 on a memory shortage (nothing left allocated) or impossible
// limits.
int yatz_cqm_init(yatz_encoder* h);
// Frees every table once; safe on a context without tables.
void yatz_cqm_delete(yatz_encoder* h);

// Coded QPs of this build, and the emergency QPs above them.
#if YATZ_BIT_DEPTH == 8
#define YATZ_QP_MAX_CODED 51
#else
#define YATZ_QP_MAX_CODED 63
#endif
#define YATZ_QP_MAX (YATZ_QP_MAX_CODED + 18)
#define YATZ_QP_COUNT (YATZ_QP_MAX_CODED + 1)

// The quantisation tables of a context, by matrix category.
struct yatz_cqm_tables
{
    int (*cqm_dequant4[4])[16];            // [QP mod 6][position]
    int (*cqm_dequant8[4])[64];
    int (*cqm_unquant4[4])[16];            // [QP][position], trellis
    int (*cqm_unquant8[4])[64];
    udctcoef (*cqm_quant4[4])[16];         // [QP][position]
    udctcoef (*cqm_quant8[4])[64];
    udctcoef (*cqm_bias4[4])[16];          // deadzone bias
    udctcoef (*cqm_bias8[4])[64];
    udctcoef (*cqm_round4[4])[16];         // round-to-nearest bias
    udctcoef (*cqm_round8[4])[64];
    dctcoef (*cqm_nr_emergency)[4][64];    // [QP - YATZ_QP_COUNT][row category][position]
    int count8;                            // 8x8 categories built (0, 2 or 4)
};

#endif
