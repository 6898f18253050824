// The portable integer transforms and coefficient scans, and the set-ups of
// their tables.
#include "yatz/common/dct.h"

#include "yatz/common/set.h"
#include "yatz/common/x86/dct.h"
#include "yatz/yatz.h"

#include <cstring>

namespace {

// Source minus reconstruction of an i x j block at coefficient width.
template<int W, int H>
void residual(dctcoef* d, const pixel* pix1, const pixel* pix2)
{
    // The two inputs advance by different strides, YATZ_FENC_STRIDE for pix1 and YATZ_FDEC_STRIDE
    // for pix2, while d is packed with W values per row. Swapping the pointers would therefore
    // read wrong rows as well as flip the sign.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            d[W * y + x] = (dctcoef)(pix1[y * YATZ_FENC_STRIDE + x] - pix2[y * YATZ_FDEC_STRIDE + x]);
}

} // namespace

// ---- 4x4 ----

void yatz_sub4x4_dct(dctcoef dct[16], pixel* pix1, pixel* pix2)
{
    // The coefficients come out transposed, with the horizontal frequency u as the major index,
    // and the scan tables count on that layout. Nothing is normalised here: a residual of 1
    // everywhere gives 4 in tmp[0] to tmp[3] and then 16 in dct[0], with zeros elsewhere.
    dctcoef d[16];
    dctcoef tmp[16];
    residual<4, 4>(d, pix1, pix2);

    // Along x: tmp holds the rows' frequencies, indexed 4 u + y.
    for (int i = 0; i < 4; i++) {
        // Sums and differences of the mirrored samples feed the even and the odd outputs. A row 3,
        // 1, -1, -3 has s03 = s12 = 0, d03 = 6 and d12 = 2, so its outputs are 0, 14, 0 and 2.
        int s03 = d[i * 4 + 0] + d[i * 4 + 3];
        int s12 = d[i * 4 + 1] + d[i * 4 + 2];
        int d03 = d[i * 4 + 0] - d[i * 4 + 3];
        int d12 = d[i * 4 + 1] - d[i * 4 + 2];
        tmp[0 * 4 + i] = (dctcoef)(s03 + s12);
        tmp[1 * 4 + i] = (dctcoef)(2 * d03 + d12);
        tmp[2 * 4 + i] = (dctcoef)(s03 - s12);
        tmp[3 * 4 + i] = (dctcoef)(d03 - 2 * d12);
    }
    // Along y for each u: the result for (u, v) lands at 4 u + v.
    for (int i = 0; i < 4; i++) {
        int s03 = tmp[i * 4 + 0] + tmp[i * 4 + 3];
        int s12 = tmp[i * 4 + 1] + tmp[i * 4 + 2];
        int d03 = tmp[i * 4 + 0] - tmp[i * 4 + 3];
        int d12 = tmp[i * 4 + 1] - tmp[i * 4 + 2];
        dct[i * 4 + 0] = (dctcoef)(s03 + s12);
        dct[i * 4 + 1] = (dctcoef)(2 * d03 + d12);
        dct[i * 4 + 2] = (dctcoef)(s03 - s12);
        dct[i * 4 + 3] = (dctcoef)(d03 - 2 * d12);
    }
}

// Adds the inverse transform of dct to the prediction already in p_dst. The coefficients are only
// read, so the caller still has them afterwards, unlike with yatz_add8x8_idct8. A lone dct[0] of
// 64 raises each of the 16 pixels by 1, subject to clipping.
void yatz_add4x4_idct(pixel* p_dst, dctcoef dct[16])
{
    dctcoef d[16];
    dctcoef tmp[16];

    // Across u for each v: tmp[4 v + x].
    for (int v = 0; v < 4; v++) {
        int s02 = dct[0 * 4 + v] + dct[2 * 4 + v];
        int d02 = dct[0 * 4 + v] - dct[2 * 4 + v];
        // The odd coefficients are halved with an arithmetic shift, which rounds down: -3 >> 1 is
        // -2. A decoder has to arrive at the same integers, so neither the shifts nor the place
        // where they occur can be rearranged freely.
        int s13 = dct[1 * 4 + v] + (dct[3 * 4 + v] >> 1);
        int d13 = (dct[1 * 4 + v] >> 1) - dct[3 * 4 + v];
        tmp[v * 4 + 0] = (dctcoef)(s02 + s13);
        tmp[v * 4 + 1] = (dctcoef)(d02 + d13);
        tmp[v * 4 + 2] = (dctcoef)(d02 - d13);
        tmp[v * 4 + 3] = (dctcoef)(s02 - s13);
    }
    // Across v for each x: d[4 y + x].
    for (int x = 0; x < 4; x++) {
        int s02 = tmp[0 * 4 + x] + tmp[2 * 4 + x];
        int d02 = tmp[0 * 4 + x] - tmp[2 * 4 + x];
        int s13 = tmp[1 * 4 + x] + (tmp[3 * 4 + x] >> 1);
        int d13 = (tmp[1 * 4 + x] >> 1) - tmp[3 * 4 + x];
        // Adding 32 before the shift rounds to the nearest multiple of 64, with ties going up: 31
        // gives 0, 32 gives 1, -32 gives 0 and -33 gives -1.
        d[0 * 4 + x] = (dctcoef)((s02 + s13 + 32) >> 6);
        d[1 * 4 + x] = (dctcoef)((d02 + d13 + 32) >> 6);
        d[2 * 4 + x] = (dctcoef)((d02 - d13 + 32) >> 6);
        d[3 * 4 + x] = (dctcoef)((s02 - s13 + 32) >> 6);
    }
    // The prediction is read and replaced in place, and the clip keeps a sum outside the pixel
    // range from wrapping when it is stored.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            p_dst[y * YATZ_FDEC_STRIDE + x] = yatz_clip_pixel(p_dst[y * YATZ_FDEC_STRIDE + x] + d[y * 4 + x]);
}

// ---- compositions of 4x4 ----

void yatz_sub8x8_dct(dctcoef dct[4][16], pixel* pix1, pixel* pix2)
{
    // Blocks run left to right, then top to bottom: 0 and 1 are the upper pair, 2 and 3 the lower.
    // yatz_add8x8_idct relies on the same order.
    yatz_sub4x4_dct(dct[0], &pix1[0], &pix2[0]);
    yatz_sub4x4_dct(dct[1], &pix1[4], &pix2[4]);
    yatz_sub4x4_dct(dct[2], &pix1[4 * YATZ_FENC_STRIDE + 0], &pix2[4 * YATZ_FDEC_STRIDE + 0]);
    yatz_sub4x4_dct(dct[3], &pix1[4 * YATZ_FENC_STRIDE + 4], &pix2[4 * YATZ_FDEC_STRIDE + 4]);
}

// The 16 blocks are numbered by 8x8 quadrant and then inside the quadrant, not in raster order.
// Block 4 starts at x = 8, y = 0 and block 6 at x = 8, y = 4. The DC array of
// yatz_add16x16_idct_dc is in raster order instead, so an index cannot be carried from one to the
// other.
void yatz_sub16x16_dct(dctcoef dct[16][16], pixel* pix1, pixel* pix2)
{
    yatz_sub8x8_dct(&dct[0], &pix1[0], &pix2[0]);
    yatz_sub8x8_dct(&dct[4], &pix1[8], &pix2[8]);
    yatz_sub8x8_dct(&dct[8], &pix1[8 * YATZ_FENC_STRIDE + 0], &pix2[8 * YATZ_FDEC_STRIDE + 0]);
    yatz_sub8x8_dct(&dct[12], &pix1[8 * YATZ_FENC_STRIDE + 8], &pix2[8 * YATZ_FDEC_STRIDE + 8]);
}

void yatz_add8x8_idct(pixel* p_dst, dctcoef dct[4][16])
{
    yatz_add4x4_idct(&p_dst[0], dct[0]);
    yatz_add4x4_idct(&p_dst[4], dct[1]);
    yatz_add4x4_idct(&p_dst[4 * YATZ_FDEC_STRIDE + 0], dct[2]);
    yatz_add4x4_idct(&p_dst[4 * YATZ_FDEC_STRIDE + 4], dct[3]);
}

void yatz_add16x16_idct(pixel* p_dst, dctcoef dct[16][16])
{
    // The offsets mirror yatz_sub16x16_dct. Changing the quadrant order in one of the two would
    // put residuals into the wrong part of the macroblock.
    yatz_add8x8_idct(&p_dst[0], &dct[0]);
    yatz_add8x8_idct(&p_dst[8], &dct[4]);
    yatz_add8x8_idct(&p_dst[8 * YATZ_FDEC_STRIDE + 0], &dct[8]);
    yatz_add8x8_idct(&p_dst[8 * YATZ_FDEC_STRIDE + 8], &dct[12]);
}

// ---- DC forms ----

namespace {

// The residual sum of the 4x4 block at the given offsets.
int sum4x4(const pixel* pix1, const pixel* pix2)
{
    // The sum equals dct[0] of yatz_sub4x4_dct for the same block, because both passes of that
    // transform add up their inputs with weight 1 for frequency 0. The DC functions below can thus
    // skip the full transform.
    int sum = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            sum += pix1[y * YATZ_FENC_STRIDE + x] - pix2[y * YATZ_FDEC_STRIDE + x];
    return sum;
}

// Gives the same pixels as yatz_add4x4_idct would for a block whose other 15 coefficients are
// zero, since the DC then reaches each position unchanged. A dc of 100 adds (100 + 32) >> 6 = 2,
// and -100 adds -2.
void add4x4_dc(pixel* p_dst, int dc)
{
    dc = (dc + 32) >> 6;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            p_dst[y * YATZ_FDEC_STRIDE + x] = yatz_clip_pixel(p_dst[y * YATZ_FDEC_STRIDE + x] + dc);
}

// 2x4 Hadamard of eight DC values in raster order of the 2 x 4 blocks:
// out[2k] the k-th vertical pattern over left + right, out[2k + 1] over
// left - right.
void hadamard2x4(dctcoef out[8], const int d[8])
{
    // The horizontal pairs are combined first, into sums s and differences t, and the same four
    // vertical patterns are then applied to both. With ones in the upper two block rows and zeros
    // below, s is 2, 2, 0, 0 and t is zero, so out[0] and out[2] are 4 and the rest 0.
    int s[4], t[4];
    for (int r = 0; r < 4; r++) {
        s[r] = d[2 * r] + d[2 * r + 1];
        t[r] = d[2 * r] - d[2 * r + 1];
    }
    // j picks the sums for the even outputs and the differences for the odd ones. The vertical
    // patterns are in order of rising sign changes, from none to three.
    const int* in[2] = { s, t };
    for (int j = 0; j < 2; j++) {
        const int* a = in[j];
        out[0 + j] = (dctcoef)(a[0] + a[1] + a[2] + a[3]);
        out[2 + j] = (dctcoef)(a[0] + a[1] - a[2] - a[3]);
        out[4 + j] = (dctcoef)(a[0] - a[1] - a[2] + a[3]);
        out[6 + j] = (dctcoef)(a[0] - a[1] + a[2] - a[3]);
    }
}

} // namespace

// Transforms the four block sums without computing any AC coefficient. dct[1] is top minus bottom
// and dct[2] left minus right, the reverse of hadamard2x4, where index 1 is left minus right. A
// residual of 1 in the left half only gives sums 16, 0, 16, 0 and the output 32, 0, 32, 0.
void yatz_sub8x8_dct_dc(dctcoef dct[4], pixel* pix1, pixel* pix2)
{
    int d0 = sum4x4(&pix1[0], &pix2[0]);
    int d1 = sum4x4(&pix1[4], &pix2[4]);
    int d2 = sum4x4(&pix1[4 * YATZ_FENC_STRIDE + 0], &pix2[4 * YATZ_FDEC_STRIDE + 0]);
    int d3 = sum4x4(&pix1[4 * YATZ_FENC_STRIDE + 4], &pix2[4 * YATZ_FDEC_STRIDE + 4]);
    dct[0] = (dctcoef)(d0 + d1 + d2 + d3);
    dct[1] = (dctcoef)(d0 + d1 - d2 - d3);
    dct[2] = (dctcoef)(d0 - d1 + d2 - d3);
    dct[3] = (dctcoef)(d0 - d1 - d2 + d3);
}

void yatz_sub8x16_dct_dc(dctcoef dct[8], pixel* pix1, pixel* pix2)
{
    int d[8];
    // b >> 1 is the block row and b & 1 the block column, so b = 5 reads the 4x4 block at x = 4, y
    // = 8. This is the raster order hadamard2x4 expects.
    for (int b = 0; b < 8; b++)
        d[b] = sum4x4(&pix1[(b >> 1) * 4 * YATZ_FENC_STRIDE + (b & 1) * 4],
                      &pix2[(b >> 1) * 4 * YATZ_FDEC_STRIDE + (b & 1) * 4]);
    hadamard2x4(dct, d);
}

// Moves the DC values out of eight already transformed blocks. For blocks in the raster order of
// yatz_sub8x16_dct_dc the output is identical to that function's, but here the AC coefficients
// stay available in dct4x4.
void yatz_dct2x4dc(dctcoef dct[8], dctcoef dct4x4[8][16])
{
    int d[8];
    for (int b = 0; b < 8; b++) {
        // The DC has to be saved before it is cleared. Clearing leaves blocks with AC coefficients
        // only, so the DC is not coded a second time with them.
        d[b] = dct4x4[b][0];
        dct4x4[b][0] = 0;
    }
    hadamard2x4(dct, d);
}

// Expects one DC per 4x4 block in the order left to right, top to bottom. The output of
// yatz_sub8x8_dct_dc is not in that form: it holds sums and differences over the four blocks.
void yatz_add8x8_idct_dc(pixel* p_dst, dctcoef dct[4])
{
    add4x4_dc(&p_dst[0], dct[0]);
    add4x4_dc(&p_dst[4], dct[1]);
    add4x4_dc(&p_dst[4 * YATZ_FDEC_STRIDE + 0], dct[2]);
    add4x4_dc(&p_dst[4 * YATZ_FDEC_STRIDE + 4], dct[3]);
}

void yatz_add16x16_idct_dc(pixel* p_dst, dctcoef dct[16])
{
    // Raster order over the 4 x 4 blocks: i = 6 is block row 1, column 2, which is the block at x
    // = 8, y = 4. yatz_idct4x4dc leaves its results in this same order.
    for (int i = 0; i < 16; i++)
        add4x4_dc(&p_dst[(i >> 2) * 4 * YATZ_FDEC_STRIDE + (i & 3) * 4], dct[i]);
}

namespace {

// The 1-D Hadamard of the luma DC, outputs in the order ++++, ++--, +--+, +-+-.
void hadamard4(int y[4], int x0, int x1, int x2, int x3)
{
    // The sign matrix is symmetric and its rows are orthogonal, so applying it twice returns four
    // times the input. That is why the forward and the inverse DC transforms can share this
    // function.
    y[0] = x0 + x1 + x2 + x3;
    y[1] = x0 + x1 - x2 - x3;
    y[2] = x0 - x1 - x2 + x3;
    y[3] = x0 - x1 + x2 - x3;
}

} // namespace

// Replaces 16 block DCs in raster order, [4 by + bx], by their transform in the transposed layout
// [4 u + v], which is also that of the 4x4 coefficients. The first pass finishes reading d before
// the second one writes it.
void yatz_dct4x4dc(dctcoef d[16])
{
    // The intermediate values are int, so the sums over 16 blocks are formed at full width and
    // only the halved result is narrowed to dctcoef.
    int tmp[16]; // [4 u + by]
    for (int by = 0; by < 4; by++) {
        int y[4];
        hadamard4(y, d[by * 4 + 0], d[by * 4 + 1], d[by * 4 + 2], d[by * 4 + 3]);
        for (int u = 0; u < 4; u++)
            tmp[u * 4 + by] = y[u];
    }
    for (int u = 0; u < 4; u++) {
        int y[4];
        hadamard4(y, tmp[u * 4 + 0], tmp[u * 4 + 1], tmp[u * 4 + 2], tmp[u * 4 + 3]);
        // Halving rounds ties up: 3 becomes 2 and -3 becomes -1. Sixteen ones sum to 16 and leave
        // (16 + 1) >> 1 = 8 in d[0].
        for (int v = 0; v < 4; v++)
            d[u * 4 + v] = (dctcoef)((y[v] + 1) >> 1);
    }
}

// Takes the transposed layout [4 u + v] and returns raster order. It neither halves nor rounds, so
// after yatz_dct4x4dc with no quantisation between, the values come back about 8 times as large:
// sixteen ones become 8 in d[0], and that becomes 8 in all positions.
void yatz_idct4x4dc(dctcoef d[16])
{
    int tmp[16]; // [4 u + by]
    for (int u = 0; u < 4; u++) {
        int y[4];
        hadamard4(y, d[u * 4 + 0], d[u * 4 + 1], d[u * 4 + 2], d[u * 4 + 3]);
        for (int by = 0; by < 4; by++)
            tmp[u * 4 + by] = y[by];
    }
    for (int by = 0; by < 4; by++) {
        int y[4];
        hadamard4(y, tmp[0 * 4 + by], tmp[1 * 4 + by], tmp[2 * 4 + by], tmp[3 * 4 + by]);
        for (int bx = 0; bx < 4; bx++)
            d[by * 4 + bx] = (dctcoef)y[bx];
    }
}

// ---- 8x8 ----

namespace {

// The 1-D forward 8-point transform of x[0 * s] ... x[7 * s] into y.
template<typename T>
void dct8_1d(int y[8], const T* x, int s)
{
    // Samples mirrored about the centre are paired: sums lead to the even outputs, differences to
    // the odd ones. For eight equal samples of 1 the differences vanish, y[0] is 8 and the other
    // outputs are 0.
    int s07 = x[0 * s] + x[7 * s], s16 = x[1 * s] + x[6 * s];
    int s25 = x[2 * s] + x[5 * s], s34 = x[3 * s] + x[4 * s];
    int a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
    int d07 = x[0 * s] - x[7 * s], d16 = x[1 * s] - x[6 * s];
    int d25 = x[2 * s] - x[5 * s], d34 = x[3 * s] - x[4 * s];
    // d + (d >> 1) is a factor of 1.5 rounded down, so 5 gives 7 and -5 gives -8. Because of this
    // rounding an algebraically equal rewrite can yield other integers.
    int a4 = d16 + d25 + (d07 + (d07 >> 1));
    int a5 = d07 - d34 - (d25 + (d25 >> 1));
    int a6 = d07 + d34 - (d16 + (d16 >> 1));
    int a7 = d16 - d25 + (d34 + (d34 >> 1));
    y[0] = a0 + a1;
    y[1] = a4 + (a7 >> 2);
    y[2] = a2 + (a3 >> 1);
    y[3] = a5 + (a6 >> 2);
    y[4] = a0 - a1;
    y[5] = a6 - (a5 >> 2);
    y[6] = (a2 >> 1) - a3;
    y[7] = (a4 >> 2) - a7;
}

// The 1-D inverse 8-point transform of w[0 * s] ... w[7 * s] into z.
void idct8_1d(int z[8], const dctcoef* w, int s)
{
    // The even coefficients form b0, b2, b4 and b6, and the odd ones below form b1, b3, b5 and b7.
    // w[0 * s] enters each even term, and so each output, without a shift; yatz_add8x8_idct8
    // builds its rounding on this.
    int a0 = w[0 * s] + w[4 * s];
    int a4 = w[0 * s] - w[4 * s];
    int a2 = (w[2 * s] >> 1) - w[6 * s];
    int a6 = (w[6 * s] >> 1) + w[2 * s];
    int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    int w1 = w[1 * s], w3 = w[3 * s], w5 = w[5 * s], w7 = w[7 * s];
    int a1 = w5 - w3 - w7 - (w7 >> 1);
    int a3 = w1 + w7 - w3 - (w3 >> 1);
    int a5 = w7 - w1 + w5 + (w5 >> 1);
    int a7 = w3 + w5 + w1 + (w1 >> 1);
    int b1 = (a7 >> 2) + a1, b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5, b7 = a7 - (a1 >> 2);
    // z[k] and z[7 - k] use the same two terms, once added and once subtracted, which reverses the
    // mirrored pairing of the forward transform.
    z[0] = b0 + b7;
    z[1] = b2 + b5;
    z[2] = b4 + b3;
    z[3] = b6 + b1;
    z[4] = b6 - b1;
    z[5] = b4 - b3;
    z[6] = b2 - b5;
    z[7] = b0 - b7;
}

} // namespace

// Runs down the columns first and then across, while yatz_sub4x4_dct starts with the rows. The 4x4
// transform has no shifts, so its order does not affect the result; here the shifts in dct8_1d
// round between the passes and the order is part of the result.
void yatz_sub8x8_dct8(dctcoef dct[64], pixel* pix1, pixel* pix2)
{
    dctcoef d[64];   // residual [8 y + x]
    dctcoef tmp[64]; // after the column pass: [8 x + v]
    residual<8, 8>(d, pix1, pix2);
    for (int x = 0; x < 8; x++) {
        int y[8];
        dct8_1d(y, &d[x], 8);
        for (int v = 0; v < 8; v++)
            tmp[x * 8 + v] = (dctcoef)y[v];
    }
    for (int v = 0; v < 8; v++) {
        int y[8];
        // With a step of 8 from tmp[v] this walks over x at a fixed vertical frequency v. A
        // residual of 1 everywhere ends as 64 in dct[0].
        dct8_1d(y, &tmp[v], 8);
        for (int u = 0; u < 8; u++)
            dct[u * 8 + v] = (dctcoef)y[u];
    }
}

// Uses dct as its work space, so the coefficients are destroyed and must be copied beforehand if
// they are needed later.
void yatz_add8x8_idct8(pixel* p_dst, dctcoef dct[64])
{
    // The DC reaches all 64 outputs unshifted, so this one addition equals adding 32 to each value
    // before its >> 6 in the second pass. A DC of 64 becomes 96, and 96 >> 6 adds 1 to each pixel.
    dct[0] = (dctcoef)(dct[0] + 32);
    // Across u for each v, back into the array as [8 x + v].
    for (int v = 0; v < 8; v++) {
        int z[8];
        // The eight inputs are gathered into z before any is overwritten, and the results go back
        // to the same eight positions, so working in place does not disturb the other values of v.
        idct8_1d(z, &dct[v], 8);
        for (int x = 0; x < 8; x++)
            dct[x * 8 + v] = (dctcoef)z[x];
    }
    // Across v for each x.
    for (int x = 0; x < 8; x++) {
        int z[8];
        idct8_1d(z, &dct[x * 8], 1);
        for (int y = 0; y < 8; y++)
            p_dst[y * YATZ_FDEC_STRIDE + x] = yatz_clip_pixel(p_dst[y * YATZ_FDEC_STRIDE + x] + (z[y] >> 6));
    }
}

// Quadrants run left to right, then top to bottom, and yatz_add16x16_idct8 places them the same
// way.
void yatz_sub16x16_dct8(dctcoef dct[4][64], pixel* pix1, pixel* pix2)
{
    yatz_sub8x8_dct8(dct[0], &pix1[0], &pix2[0]);
    yatz_sub8x8_dct8(dct[1], &pix1[8], &pix2[8]);
    yatz_sub8x8_dct8(dct[2], &pix1[8 * YATZ_FENC_STRIDE + 0], &pix2[8 * YATZ_FDEC_STRIDE + 0]);
    yatz_sub8x8_dct8(dct[3], &pix1[8 * YATZ_FENC_STRIDE + 8], &pix2[8 * YATZ_FDEC_STRIDE + 8]);
}

void yatz_add16x16_idct8(pixel* p_dst, dctcoef dct[4][64])
{
    yatz_add8x8_idct8(&p_dst[0], dct[0]);
    yatz_add8x8_idct8(&p_dst[8], dct[1]);
    yatz_add8x8_idct8(&p_dst[8 * YATZ_FDEC_STRIDE + 0], dct[2]);
    yatz_add8x8_idct8(&p_dst[8 * YATZ_FDEC_STRIDE + 8], dct[3]);
}

// The portable functions fill every slot first, so a mask of 0 gives a complete table. The tests
// then go through the instruction sets, and a later assignment replaces an earlier one: moving a
// block changes which kernel wins.
void yatz_dct_init(uint32_t cpu, yatz_dct_functions* dctf)
{
    dctf->sub4x4_dct = yatz_sub4x4_dct;
    dctf->add4x4_idct = yatz_add4x4_idct;
    dctf->sub8x8_dct = yatz_sub8x8_dct;
    dctf->sub8x8_dct_dc = yatz_sub8x8_dct_dc;
    dctf->add8x8_idct = yatz_add8x8_idct;
    dctf->add8x8_idct_dc = yatz_add8x8_idct_dc;
    dctf->sub8x16_dct_dc = yatz_sub8x16_dct_dc;
    dctf->sub16x16_dct = yatz_sub16x16_dct;
    dctf->add16x16_idct = yatz_add16x16_idct;
    dctf->add16x16_idct_dc = yatz_add16x16_idct_dc;
    dctf->sub8x8_dct8 = yatz_sub8x8_dct8;
    dctf->add8x8_idct8 = yatz_add8x8_idct8;
    dctf->sub16x16_dct8 = yatz_sub16x16_dct8;
    dctf->add16x16_idct8 = yatz_add16x16_idct8;
    dctf->dct4x4dc = yatz_dct4x4dc;
    dctf->idct4x4dc = yatz_idct4x4dc;
    dctf->dct2x4dc = yatz_dct2x4dc;

// SET(sub4x4_dct, mmx) expands to dctf->sub4x4_dct = yatz_sub4x4_dct_mmx; with the semicolon
// included, so that entries can follow one another without separators.
#define SET(slot, sfx) dctf->slot = yatz_##slot##_##sfx;
#if YATZ_BIT_DEPTH == 8
    // The hint is phrased as slow, so a mask that says nothing about speed counts as fast. Setting
    // it also holds back the whole SSSE3 block below.
    const bool sse2_fast = !(cpu & YATZ_CPU_SSE2_IS_SLOW);
    if (cpu & YATZ_CPU_MMX) {
        SET(sub4x4_dct, mmx) SET(add4x4_idct, mmx) SET(idct4x4dc, mmx) SET(sub8x8_dct, mmx)
        SET(sub16x16_dct, mmx) SET(add8x8_idct, mmx) SET(add16x16_idct, mmx) SET(sub8x8_dct8, mmx)
        SET(sub16x16_dct8, mmx) SET(add8x8_idct8, mmx) SET(add16x16_idct8, mmx)
        SET(sub8x8_dct_dc, mmx2)
    }
    if (cpu & YATZ_CPU_MMX2) {
        SET(dct4x4dc, mmx2) SET(dct2x4dc, mmx2) SET(add8x8_idct_dc, mmx2) SET(add16x16_idct_dc, mmx2)
    }
    if (cpu & YATZ_CPU_SSE2) {
        SET(sub8x8_dct8, sse2) SET(sub16x16_dct8, sse2) SET(sub8x8_dct_dc, sse2) SET(sub8x16_dct_dc, sse2)
        SET(add8x8_idct8, sse2) SET(add16x16_idct8, sse2)
        if (sse2_fast) {
            // With the slow hint set, these slots keep the kernels chosen by the MMX blocks, while
            // the ones just above move to SSE2 regardless.
            SET(sub8x8_dct, sse2) SET(sub16x16_dct, sse2) SET(add8x8_idct, sse2) SET(add16x16_idct, sse2)
            SET(add16x16_idct_dc, sse2)
        }
    }
    if ((cpu & YATZ_CPU_SSSE3) && sse2_fast) {
        SET(sub8x16_dct_dc, ssse3)
        if (!(cpu & YATZ_CPU_SLOW_ATOM)) {
            // The hints are nested: with YATZ_CPU_SLOW_ATOM set, sub8x16_dct_dc is the sole SSSE3
            // kernel taken, and YATZ_CPU_SLOW_PSHUFB is no longer looked at.
            SET(sub4x4_dct, ssse3) SET(sub8x8_dct, ssse3) SET(sub16x16_dct, ssse3) SET(sub8x8_dct8, ssse3)
            SET(sub16x16_dct8, ssse3)
            if (!(cpu & YATZ_CPU_SLOW_PSHUFB)) {
                SET(add8x8_idct_dc, ssse3) SET(add16x16_idct_dc, ssse3)
            }
        }
    }
    if (cpu & YATZ_CPU_SSE4) {
        SET(add4x4_idct, sse4)
    }
    // From here on the speed hints are not consulted. A mask with AVX and YATZ_CPU_SLOW_PSHUFB
    // still gets the AVX add16x16_idct_dc, though it was refused the SSSE3 one.
    if (cpu & YATZ_CPU_AVX) {
        SET(add4x4_idct, avx) SET(add8x8_idct, avx) SET(add16x16_idct, avx) SET(add8x8_idct8, avx)
        SET(add16x16_idct8, avx) SET(add16x16_idct_dc, avx) SET(sub8x8_dct, avx) SET(sub16x16_dct, avx)
        SET(sub8x8_dct8, avx) SET(sub16x16_dct8, avx)
    }
    // Standing before AVX2, these two choices last only on a mask without it; with both bits set,
    // AVX2 takes the same slots over.
    if (cpu & YATZ_CPU_XOP) {
        SET(sub8x8_dct, xop) SET(sub16x16_dct, xop)
    }
    if (cpu & YATZ_CPU_AVX2) {
        SET(add8x8_idct, avx2) SET(add16x16_idct, avx2) SET(sub8x8_dct, avx2) SET(sub16x16_dct, avx2)
        SET(add16x16_idct_dc, avx2)
    }
    // Slots not named here keep their earlier choice. With AVX2 also in the mask, add16x16_idct
    // stays on AVX2, and sub8x8_dct8 stays on AVX.
    if (cpu & YATZ_CPU_AVX512) {
        SET(sub4x4_dct, avx512) SET(sub8x8_dct, avx512) SET(sub16x16_dct, avx512) SET(sub8x8_dct_dc, avx512)
        SET(sub8x16_dct_dc, avx512) SET(add8x8_idct, avx512)
    }
#else
    // Other bit depths have their own selection, without any speed hint. sub4x4_dct, sub8x8_dct
    // and sub16x16_dct are assigned nowhere else in this branch, so they stay on MMX even when AVX
    // is present.
    if (cpu & YATZ_CPU_MMX) {
        SET(sub4x4_dct, mmx) SET(sub8x8_dct, mmx) SET(sub16x16_dct, mmx)
    }
    if (cpu & YATZ_CPU_SSE2) {
        SET(add4x4_idct, sse2) SET(sub8x8_dct_dc, sse2) SET(add8x8_idct, sse2) SET(add8x8_idct_dc, sse2)
        SET(sub8x16_dct_dc, sse2) SET(add16x16_idct, sse2) SET(add16x16_idct_dc, sse2) SET(sub8x8_dct8, sse2)
        SET(add8x8_idct8, sse2) SET(sub16x16_dct8, sse2) SET(add16x16_idct8, sse2) SET(dct4x4dc, sse2)
        SET(idct4x4dc, sse2) SET(dct2x4dc, sse2)
    }
    if (cpu & YATZ_CPU_SSE4) {
        SET(sub8x8_dct8, sse4) SET(sub16x16_dct8, sse4)
    }
    if (cpu & YATZ_CPU_AVX) {
        SET(add4x4_idct, avx) SET(dct4x4dc, avx) SET(idct4x4dc, avx) SET(dct2x4dc, avx) SET(sub8x8_dct8, avx)
        SET(sub16x16_dct8, avx) SET(add8x8_idct, avx) SET(add16x16_idct, avx) SET(add8x8_idct8, avx)
        SET(add16x16_idct8, avx) SET(add8x8_idct_dc, avx) SET(sub8x16_dct_dc, avx) SET(add16x16_idct_dc, avx)
    }
#endif
#undef SET
}

// ---- scans ----

const uint8_t yatz_field_scan4[16] = {
    0 * 4 + 0, 0 * 4 + 1, 1 * 4 + 0, 0 * 4 + 2, 0 * 4 + 3, 1 * 4 + 1, 1 * 4 + 2, 1 * 4 + 3,
    2 * 4 + 0, 2 * 4 + 1, 2 * 4 + 2, 2 * 4 + 3, 3 * 4 + 0, 3 * 4 + 1, 3 * 4 + 2, 3 * 4 + 3,
};

// (column, row) of each position as 8 x column + row.
const uint8_t yatz_field_scan8[64] = {
    0 * 8 + 0, 0 * 8 + 1, 0 * 8 + 2, 1 * 8 + 0, 1 * 8 + 1, 0 * 8 + 3, 0 * 8 + 4, 1 * 8 + 2,
    2 * 8 + 0, 1 * 8 + 3, 0 * 8 + 5, 0 * 8 + 6, 0 * 8 + 7, 1 * 8 + 4, 2 * 8 + 1, 3 * 8 + 0,
    2 * 8 + 2, 1 * 8 + 5, 1 * 8 + 6, 1 * 8 + 7, 2 * 8 + 3, 3 * 8 + 1, 4 * 8 + 0, 3 * 8 + 2,
    2 * 8 + 4, 2 * 8 + 5, 2 * 8 + 6, 2 * 8 + 7, 3 * 8 + 3, 4 * 8 + 1, 5 * 8 + 0, 4 * 8 + 2,
    3 * 8 + 4, 3 * 8 + 5, 3 * 8 + 6, 3 * 8 + 7, 4 * 8 + 3, 5 * 8 + 1, 6 * 8 + 0, 5 * 8 + 2,
    4 * 8 + 4, 4 * 8 + 5, 4 * 8 + 6, 4 * 8 + 7, 5 * 8 + 3, 6 * 8 + 1, 6 * 8 + 2, 5 * 8 + 4,
    5 * 8 + 5, 5 * 8 + 6, 5 * 8 + 7, 6 * 8 + 3, 7 * 8 + 0, 7 * 8 + 1, 6 * 8 + 4, 6 * 8 + 5,
    6 * 8 + 6, 6 * 8 + 7, 7 * 8 + 2, 7 * 8 + 3, 7 * 8 + 4, 7 * 8 + 5, 7 * 8 + 6, 7 * 8 + 7,
};

namespace {

// Writes the coefficients in coding order. The tables hold N x column + row, matching the
// transposed transforms: entry 2 of yatz_field_scan4 is 4, the first horizontal frequency. level
// and dct must not overlap, because dct is still being read while level is written.
template<int N>
void scan(const uint8_t* order, dctcoef* level, const dctcoef* dct)
{
    for (int i = 0; i < N * N; i++)
        level[i] = dct[order[i]];
}

// Lossless: position i reads the sample at column order[i] / N, row
// order[i] % N.
template<int N>
int sub_scan(const uint8_t* order, dctcoef* level, const pixel* p_src, pixel* p_dst)
{
    // nz gathers the bits of all differences, so it is zero exactly when the source equals the
    // prediction at each scanned position.
    int nz = 0;
    for (int i = 0; i < N * N; i++) {
        int x = order[i] / N, y = order[i] % N;
        level[i] = (dctcoef)(p_src[y * YATZ_FENC_STRIDE + x] - p_dst[y * YATZ_FDEC_STRIDE + x]);
        nz |= level[i];
    }
    // The copy has to follow the loop above, which still needs the prediction in p_dst. Afterwards
    // p_dst holds the source itself, the exact reconstruction of a lossless block.
    for (int y = 0; y < N; y++)
        memcpy(&p_dst[y * YATZ_FDEC_STRIDE], &p_src[y * YATZ_FENC_STRIDE], N * sizeof(pixel));
    return !!nz;
}

// Variant for blocks whose DC is coded apart: the first scanned difference goes to *dc and the
// list keeps a zero in its place, with the others still at 1 to 15.
int sub_scan_ac(const uint8_t* order, dctcoef* level, const pixel* p_src, pixel* p_dst, dctcoef* dc)
{
    // The returned flag is dropped because it includes the first difference. A block that differs
    // there alone has a nonzero *dc but must return 0, hence the second count below. The pixels
    // are copied in either case.
    sub_scan<4>(order, level, p_src, p_dst);
    *dc = level[0];
    level[0] = 0;
    int nz = 0;
    for (int i = 1; i < 16; i++)
        nz |= level[i];
    return !!nz;
}

} // namespace

void yatz_zigzag_scan_8x8_frame(dctcoef level[], dctcoef dct[])
{
    scan<8>(yatz_zigzag_scan8, level, dct);
}
void yatz_zigzag_scan_4x4_frame(dctcoef level[], dctcoef dct[])
{
    scan<4>(yatz_zigzag_scan4, level, dct);
}
// The field order goes down the columns sooner: its first three entries are rows 0 to 2 of column
// 0, before column 1 is reached.
void yatz_zigzag_scan_8x8_field(dctcoef level[], dctcoef dct[])
{
    scan<8>(yatz_field_scan8, level, dct);
}
void yatz_zigzag_scan_4x4_field(dctcoef level[], dctcoef dct[])
{
    scan<4>(yatz_field_scan4, level, dct);
}
int yatz_zigzag_sub_8x8_frame(dctcoef level[], const pixel* p_src, pixel* p_dst)
{
    return sub_scan<8>(yatz_zigzag_scan8, level, p_src, p_dst);
}
int yatz_zigzag_sub_4x4_frame(dctcoef level[], const pixel* p_src, pixel* p_dst)
{
    return sub_scan<4>(yatz_zigzag_scan4, level, p_src, p_dst);
}
int yatz_zigzag_sub_8x8_field(dctcoef level[], const pixel* p_src, pixel* p_dst)
{
    return sub_scan<8>(yatz_field_scan8, level, p_src, p_dst);
}
int yatz_zigzag_sub_4x4_field(dctcoef level[], const pixel* p_src, pixel* p_dst)
{
    return sub_scan<4>(yatz_field_scan4, level, p_src, p_dst);
}
int yatz_zigzag_sub_4x4ac_frame(dctcoef level[16], const pixel* p_src, pixel* p_dst, dctcoef* dc)
{
    return sub_scan_ac(yatz_zigzag_scan4, level, p_src, p_dst, dc);
}
int yatz_zigzag_sub_4x4ac_field(dctcoef level[16], const pixel* p_src, pixel* p_dst, dctcoef* dc)
{
    return sub_scan_ac(yatz_field_scan4, level, p_src, p_dst, dc);
}

// Deals the 64 scanned levels of an 8x8 block out to four lists of 16, as CAVLC codes them: list i
// takes every fourth level, so list 1 gets levels 1, 5, 9 and so on up to 61. src must already be
// in scan order.
void yatz_zigzag_interleave_8x8_cavlc(dctcoef dst[4][16], dctcoef src[64], uint8_t* nnz)
{
    for (int i = 0; i < 4; i++) {
        int nz = 0;
        for (int j = 0; j < 16; j++) {
            nz |= src[i + j * 4];
            dst[i][j] = src[i + j * 4];
        }
        // The flags go to entries 0, 1, 8 and 9, a 2 x 2 square in a table with eight entries per
        // row. They say whether a list has a nonzero level, not how many.
        nnz[(i >> 1) * 8 + (i & 1)] = !!nz;
    }
}

// Fills the frame and the field table together, portable functions first and later instruction
// sets over earlier ones. sub_8x8 is never replaced, so both tables keep the portable version
// whatever the mask.
void yatz_zigzag_init(uint32_t cpu, yatz_zigzag_functions* pf_progressive, yatz_zigzag_functions* pf_interlaced)
{
    yatz_zigzag_functions* pf = pf_progressive;
    yatz_zigzag_functions* pi = pf_interlaced;
    pf->scan_8x8 = yatz_zigzag_scan_8x8_frame;
    pf->scan_4x4 = yatz_zigzag_scan_4x4_frame;
    pf->sub_8x8 = yatz_zigzag_sub_8x8_frame;
    pf->sub_4x4 = yatz_zigzag_sub_4x4_frame;
    pf->sub_4x4ac = yatz_zigzag_sub_4x4ac_frame;
    pi->scan_8x8 = yatz_zigzag_scan_8x8_field;
    pi->scan_4x4 = yatz_zigzag_scan_4x4_field;
    pi->sub_8x8 = yatz_zigzag_sub_8x8_field;
    pi->sub_4x4 = yatz_zigzag_sub_4x4_field;
    pi->sub_4x4ac = yatz_zigzag_sub_4x4ac_field;
    // Interleaving does not depend on the scan order, so one choice is tracked here and stored
    // into both tables at the end.
    yatz_zigzag_interleave_fn* interleave = yatz_zigzag_interleave_8x8_cavlc;

// SET_FRAME(scan_4x4, mmx) assigns yatz_zigzag_scan_4x4_frame_mmx to the progressive table, and
// SET_FIELD does the same with field names for the interlaced one.
#define SET_FRAME(slot, sfx) pf->slot = yatz_zigzag_##slot##_frame_##sfx;
#define SET_FIELD(slot, sfx) pi->slot = yatz_zigzag_##slot##_field_##sfx;
#if YATZ_BIT_DEPTH == 8
    if (cpu & YATZ_CPU_MMX) {
        SET_FRAME(scan_4x4, mmx)
    }
    if (cpu & YATZ_CPU_MMX2) {
        SET_FIELD(scan_8x8, mmx2) SET_FRAME(scan_8x8, mmx2)
    }
    if (cpu & YATZ_CPU_SSE) {
        SET_FIELD(scan_4x4, sse)
    }
    // This asks for the explicit fast bit, unlike yatz_dct_init, which tests for the absence of
    // the slow one. A mask with plain SSE2 and neither hint stays on the MMX2 scan.
    if (cpu & YATZ_CPU_SSE2_IS_FAST) {
        SET_FRAME(scan_8x8, sse2)
    }
    if (cpu & YATZ_CPU_SSSE3) {
        SET_FIELD(sub_4x4, ssse3) SET_FRAME(sub_4x4, ssse3) SET_FIELD(sub_4x4ac, ssse3) SET_FRAME(sub_4x4ac, ssse3)
        SET_FRAME(scan_8x8, ssse3)
        if (!(cpu & YATZ_CPU_SLOW_SHUFFLE)) {
            // With slow shuffles the frame scan_4x4 stays on MMX at this point, but the AVX block
            // below replaces it without asking for the hint.
            SET_FRAME(scan_4x4, ssse3)
        }
    }
    // sub_4x4ac is not among these, so it remains on the SSSE3 kernels in both tables.
    if (cpu & YATZ_CPU_AVX) {
        SET_FIELD(sub_4x4, avx) SET_FRAME(sub_4x4, avx) SET_FRAME(scan_4x4, avx)
    }
    if (cpu & YATZ_CPU_XOP) {
        SET_FRAME(scan_4x4, xop) SET_FRAME(scan_8x8, xop) SET_FIELD(scan_8x8, xop)
    }
    if (cpu & YATZ_CPU_AVX512) {
        SET_FIELD(scan_4x4, avx512) SET_FRAME(scan_4x4, avx512) SET_FIELD(scan_8x8, avx512)
        SET_FRAME(scan_8x8, avx512)
    }

    if (cpu & YATZ_CPU_MMX)
        interleave = yatz_zigzag_interleave_8x8_cavlc_mmx;
    // Either hint is enough to keep the MMX version. The AVX test further down ignores both.
    if ((cpu & YATZ_CPU_SSE2) && !(cpu & (YATZ_CPU_SLOW_SHUFFLE | YATZ_CPU_SSE2_IS_SLOW)))
        interleave = yatz_zigzag_interleave_8x8_cavlc_sse2;
#else
    // At this depth the sub_4x4 and sub_4x4ac slots get no replacement either and stay portable.
    if (cpu & YATZ_CPU_SSE2) {
        SET_FIELD(scan_4x4, sse2) SET_FRAME(scan_4x4, sse2) SET_FRAME(scan_8x8, sse2)
    }
    if (cpu & YATZ_CPU_SSE4) {
        SET_FIELD(scan_8x8, sse4)
    }
    if (cpu & YATZ_CPU_AVX) {
        SET_FIELD(scan_8x8, avx)
    }
    if (cpu & YATZ_CPU_AVX512) {
        SET_FIELD(scan_4x4, avx512) SET_FRAME(scan_4x4, avx512) SET_FIELD(scan_8x8, avx512)
        SET_FRAME(scan_8x8, avx512)
    }

    if (cpu & YATZ_CPU_SSE2)
        interleave = yatz_zigzag_interleave_8x8_cavlc_sse2;
#endif
    // Shared by both bit depths, and placed after the depth-specific choices so that it overrides
    // them; the AVX2 and AVX512 tests must in turn stay behind it.
    if (cpu & YATZ_CPU_AVX)
        interleave = yatz_zigzag_interleave_8x8_cavlc_avx;
#if YATZ_BIT_DEPTH == 8
    if (cpu & YATZ_CPU_AVX2)
        interleave = yatz_zigzag_interleave_8x8_cavlc_avx2;
#endif
    if (cpu & YATZ_CPU_AVX512)
        interleave = yatz_zigzag_interleave_8x8_cavlc_avx512;
#undef SET_FRAME
#undef SET_FIELD
    pf->interleave_8x8_cavlc = pi->interleave_8x8_cavlc = interleave;
}
