// The integer transforms and the coefficient scans: the coefficient type of
// this build, the transform table and the three scan tables every encoder
// context embeds, and their set-ups (portable kernels in dct.cpp).
//
// Coefficients are stored transposed: in an N x N block the coefficient of
// horizontal frequency u and vertical frequency v sits at index N u + v.
// Source blocks have a row stride of 16 samples (YATZ_FENC_STRIDE), the
// reconstruction blocks one of 32 (YATZ_FDEC_STRIDE); forward transforms read
// source minus reconstruction, inverse ones add to the reconstruction and
// clip to 0 ... YATZ_PIXEL_MAX.
#ifndef YATZ_COMMON_DCT_H
#define YATZ_COMMON_DCT_H

#include "yatz/common/bitdepth.h"

#include <cstdint>

// Signed 16-bit coefficients with unsigned 16-bit multipliers in yatz, 32-bit
// both in yatz10.
#if YATZ_BIT_DEPTH == 8
typedef int16_t dctcoef;
typedef uint16_t udctcoef;
#else
typedef int32_t dctcoef;
typedef uint32_t udctcoef;
#endif

#define YATZ_FENC_STRIDE 16
#define YATZ_FDEC_STRIDE 32

// Forward transforms of an area: coefficients out, source, reconstruction.
// Composed areas hold their 4x4 blocks in raster order within each 8x8
// quadrant and the quadrants in raster order; 8x8 blocks in raster order.
typedef YATZ_REGARGS void yatz_sub4x4_dct_fn(dctcoef dct[16], pixel* pix1, pixel* pix2);
typedef YATZ_REGARGS void yatz_sub8x8_dct_fn(dctcoef dct[4][16], pixel* pix1, pixel* pix2);
typedef YATZ_REGARGS void yatz_sub16x16_dct_fn(dctcoef dct[16][16], pixel* pix1, pixel* pix2);
typedef YATZ_REGARGS void yatz_sub8x8_dct8_fn(dctcoef dct[64], pixel* pix1, pixel* pix2);
typedef YATZ_REGARGS void yatz_sub16x16_dct8_fn(dctcoef dct[4][64], pixel* pix1, pixel* pix2);
// The 4x4 DC values of an 8x8 (2x2-transformed) or 8x16 (2x4-transformed)
// area.
typedef YATZ_REGARGS void yatz_sub8x8_dct_dc_fn(dctcoef dct[4], pixel* pix1, pixel* pix2);
typedef YATZ_REGARGS void yatz_sub8x16_dct_dc_fn(dctcoef dct[8], pixel* pix1, pixel* pix2);
// Inverse transforms added to the reconstruction. add4x4_idct and the
// composed 4x4 forms leave the coefficients alone; the 8x8 forms use them as
// scratch. The DC-only forms take one DC per 4x4 block in raster order.
typedef YATZ_REGARGS void yatz_add4x4_idct_fn(pixel* p_dst, dctcoef dct[16]);
typedef YATZ_REGARGS void yatz_add8x8_idct_fn(pixel* p_dst, dctcoef dct[4][16]);
typedef YATZ_REGARGS void yatz_add16x16_idct_fn(pixel* p_dst, dctcoef dct[16][16]);
typedef YATZ_REGARGS void yatz_add8x8_idct8_fn(pixel* p_dst, dctcoef dct[64]);
typedef YATZ_REGARGS void yatz_add16x16_idct8_fn(pixel* p_dst, dctcoef dct[4][64]);
typedef YATZ_REGARGS void yatz_add8x8_idct_dc_fn(pixel* p_dst, dctcoef dct[4]);
typedef YATZ_REGARGS void yatz_add16x16_idct_dc_fn(pixel* p_dst, dctcoef dct[16]);
// Luma DC Hadamard in place: forward (raster in, coefficient order out,
// halved with rounding), inverse (coefficient order in, raster out, exact).
typedef YATZ_REGARGS void yatz_dct4x4dc_fn(dctcoef d[16]);
typedef YATZ_REGARGS void yatz_idct4x4dc_fn(dctcoef d[16]);
// 2x4 chroma DC of eight 4x4 blocks' DC coefficients, which it clears.
typedef YATZ_REGARGS void yatz_dct2x4dc_fn(dctcoef dct[8], dctcoef dct4x4[8][16]);

struct yatz_dct_functions
{
    yatz_sub4x4_dct_fn* sub4x4_dct;
    yatz_add4x4_idct_fn* add4x4_idct;
    yatz_sub8x8_dct_fn* sub8x8_dct;
    yatz_sub8x8_dct_dc_fn* sub8x8_dct_dc;
    yatz_add8x8_idct_fn* add8x8_idct;
    yatz_add8x8_idct_dc_fn* add8x8_idct_dc;
    yatz_sub8x16_dct_dc_fn* sub8x16_dct_dc;
    yatz_sub16x16_dct_fn* sub16x16_dct;
    yatz_add16x16_idct_fn* add16x16_idct;
    yatz_add16x16_idct_dc_fn* add16x16_idct_dc;
    yatz_sub8x8_dct8_fn* sub8x8_dct8;
    yatz_add8x8_idct8_fn* add8x8_idct8;
    yatz_sub16x16_dct8_fn* sub16x16_dct8;
    yatz_add16x16_idct8_fn* add16x16_idct8; // filled, called by nobody
    yatz_dct4x4dc_fn* dct4x4dc;
    yatz_idct4x4dc_fn* idct4x4dc;
    yatz_dct2x4dc_fn* dct2x4dc;
};

// Scan of a transform block into coding order.
typedef YATZ_REGARGS void yatz_zigzag_scan_fn(dctcoef level[], dctcoef dct[]);
// Lossless blocks: the residual in scan order, then the source copied into
// the reconstruction (which holds the prediction on entry); 1 when any
// residual sample is non-zero. The AC form moves scan position 0 to *dc,
// leaves level[0] at 0 and reports only the other positions.
typedef YATZ_REGARGS int yatz_zigzag_sub_fn(dctcoef level[], const pixel* p_src, pixel* p_dst);
typedef YATZ_REGARGS int yatz_zigzag_sub_ac_fn(dctcoef level[16], const pixel* p_src, pixel* p_dst, dctcoef* dc);
// The 64 scanned values of an 8x8 block as four CAVLC lists (list i takes
// positions i, i + 4, ...), with a 0/1 flag per list at nnz[(i >> 1) 8 + (i & 1)].
typedef YATZ_REGARGS void yatz_zigzag_interleave_fn(dctcoef dst[4][16], dctcoef src[64], uint8_t* nnz);

struct yatz_zigzag_functions
{
    yatz_zigzag_scan_fn* scan_8x8;
    yatz_zigzag_scan_fn* scan_4x4;
    yatz_zigzag_sub_fn* sub_8x8;
    yatz_zigzag_sub_fn* sub_4x4;
    yatz_zigzag_sub_ac_fn* sub_4x4ac;
    yatz_zigzag_interleave_fn* interleave_8x8_cavlc;
};

// Scan position -> (column, row) packed as 4 x column + row (8 x column + row
// for 8x8): the coefficient index of the position. The frame scans are
// yatz_zigzag_scan4 / yatz_zigzag_scan8 (set.h).
extern const uint8_t yatz_field_scan4[16];
extern const uint8_t yatz_field_scan8[64];

// Portable kernels first, then the SIMD kernels the mask allows.
void yatz_dct_init(uint32_t cpu, yatz_dct_functions* dctf);
void yatz_zigzag_init(uint32_t cpu, yatz_zigzag_functions* pf_progressive, yatz_zigzag_functions* pf_interlaced);

// The portable kernels: yatz_ and the name of their slot.
yatz_sub4x4_dct_fn yatz_sub4x4_dct;
yatz_add4x4_idct_fn yatz_add4x4_idct;
yatz_sub8x8_dct_fn yatz_sub8x8_dct;
yatz_sub8x8_dct_dc_fn yatz_sub8x8_dct_dc;
yatz_add8x8_idct_fn yatz_add8x8_idct;
yatz_add8x8_idct_dc_fn yatz_add8x8_idct_dc;
yatz_sub8x16_dct_dc_fn yatz_sub8x16_dct_dc;
yatz_sub16x16_dct_fn yatz_sub16x16_dct;
yatz_add16x16_idct_fn yatz_add16x16_idct;
yatz_add16x16_idct_dc_fn yatz_add16x16_idct_dc;
yatz_sub8x8_dct8_fn yatz_sub8x8_dct8;
yatz_add8x8_idct8_fn yatz_add8x8_idct8;
yatz_sub16x16_dct8_fn yatz_sub16x16_dct8;
yatz_add16x16_idct8_fn yatz_add16x16_idct8;
yatz_dct4x4dc_fn yatz_dct4x4dc;
yatz_idct4x4dc_fn yatz_idct4x4dc;
yatz_dct2x4dc_fn yatz_dct2x4dc;

yatz_zigzag_scan_fn yatz_zigzag_scan_8x8_frame;
yatz_zigzag_scan_fn yatz_zigzag_scan_4x4_frame;
yatz_zigzag_scan_fn yatz_zigzag_scan_8x8_field;
yatz_zigzag_scan_fn yatz_zigzag_scan_4x4_field;
yatz_zigzag_sub_fn yatz_zigzag_sub_8x8_frame;
yatz_zigzag_sub_fn yatz_zigzag_sub_4x4_frame;
yatz_zigzag_sub_fn yatz_zigzag_sub_8x8_field;
yatz_zigzag_sub_fn yatz_zigzag_sub_4x4_field;
yatz_zigzag_sub_ac_fn yatz_zigzag_sub_4x4ac_frame;
yatz_zigzag_sub_ac_fn yatz_zigzag_sub_4x4ac_field;
yatz_zigzag_interleave_fn yatz_zigzag_interleave_8x8_cavlc;

#endif
