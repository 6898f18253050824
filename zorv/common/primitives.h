// The process-wide table of pixel, transform, quantisation, rate-estimation,
// intra-prediction, SAO, deblocking and motion-compensation kernels. Encoder
// code never calls a kernel by name: it indexes `primitives` by block shape,
// square size or chroma format and calls the slot.
//
// Conventions shared by every family below: a block is a pointer to its
// top-left element and a row stride counted in elements of the block's own
// type (never bytes); a kernel reads or writes only the elements of its block
// (plus the margins its comment names) and assumes no alignment. A family has
// one function per block size, without a size argument. Pixels are unsigned
// 8-bit; residuals, intermediate samples and coefficients signed 16-bit.
// Intermediate samples are 64 v - 8192 of a value v carrying six fractional
// bits: a whole pixel p is (p << 6) - 8192, so 0..255 maps to -8192..8128.
//
// A family's signature is written once, as the function type `name_fn`; the
// slot type `name_t` points to it. Kernels are declared through the function
// type (`pixelcmp_fn zorv_pixel_satd_8x8_sse4;`), so a kernel whose signature
// drifts from its family's does not compile.
#ifndef ZORV_COMMON_PRIMITIVES_H
#define ZORV_COMMON_PRIMITIVES_H

#include <cstddef>
#include <cstdint>

struct zorv_param;

namespace zorv {

typedef uint8_t pixel;

// Values are array indices of the table and never change. The first five are
// the squares, so PartitionShape q and SquareSize q name the same size.
enum PartitionShape
{
    Shape4x4,   Shape8x8,   Shape16x16, Shape32x32, Shape64x64,
    Shape8x4,   Shape4x8,   Shape16x8,  Shape8x16,  Shape32x16,
    Shape16x32, Shape64x32, Shape32x64, Shape16x12, Shape12x16,
    Shape16x4,  Shape4x16,  Shape32x24, Shape24x32, Shape32x8,
    Shape8x32,  Shape64x48, Shape48x64, Shape64x16, Shape16x64,
    NumPartitionShapes
};

// log2(side) - 2.
enum SquareSize
{
    Square4x4, Square8x8, Square16x16, Square32x32, Square64x64,
    NumSquareSizes
};

// Equal to the colour-space codes "i400", "i420", "i422", "i444". The chroma
// block of a luma W x H block is W/2 x H/2 (4:2:0), W/2 x H (4:2:2), W x H (4:4:4).
enum ChromaFormat
{
    Chroma400, Chroma420, Chroma422, Chroma444,
    NumChromaFormats
};

// X(W, H) for each luma shape, in PartitionShape order; and X(SquareSize, side)
// for each square. For table set-ups that instantiate one template per size.
#define ZORV_FOR_EACH_SHAPE(X) \
    X(4, 4)   X(8, 8)   X(16, 16) X(32, 32) X(64, 64) \
    X(8, 4)   X(4, 8)   X(16, 8)  X(8, 16)  X(32, 16) \
    X(16, 32) X(64, 32) X(32, 64) X(16, 12) X(12, 16) \
    X(16, 4)  X(4, 16)  X(32, 24) X(24, 32) X(32, 8)  \
    X(8, 32)  X(64, 48) X(48, 64) X(64, 16) X(16, 64)
#define ZORV_FOR_EACH_SQUARE(X) \
    X(Square4x4, 4) X(Square8x8, 8) X(Square16x16, 16) X(Square32x32, 32) X(Square64x64, 64)

// [W/4 - 1][H/4 - 1] is the PartitionShape of a W x H luma block, 255 where
// no such shape exists.
extern const uint8_t lumaPartitionMapTable[16][16];

// ---- Block comparison -------------------------------------------------------

// Cost of block a against block b of the slot's size: SAD, SATD (4x4 Hadamard,
// halved), SA8D (8x8 Hadamard, quartered with rounding; an SATD in slots of
// blocks narrower than 8) or psycho-visual cost. Exact; never overflows.
typedef int pixelcmp_fn(const pixel* a, int strideA, const pixel* b, int strideB);
typedef pixelcmp_fn* pixelcmp_t;

// SAD of one source block (row pitch fixed at 64) against three / four
// candidates sharing refStride. res[0..2] / res[0..3] are overwritten; no
// other element is touched.
typedef void pixelcmp_x3_fn(const pixel* fenc, const pixel* ref0, const pixel* ref1,
                            const pixel* ref2, int refStride, int32_t* res);
typedef pixelcmp_x3_fn* pixelcmp_x3_t;
typedef void pixelcmp_x4_fn(const pixel* fenc, const pixel* ref0, const pixel* ref1,
                            const pixel* ref2, const pixel* ref3, int refStride, int32_t* res);
typedef pixelcmp_x4_fn* pixelcmp_x4_t;

// Successive elimination over one row of `width` candidate positions: lists in
// mvs (increasing, room for width entries) every i whose bound, the sum of
// |encDC[k] - box sum k at i| (1, 2 or 4 boxes; delta is the entry offset of
// the second / lower boxes) plus costMvx[i], is below threshold. Returns the
// count; width <= 0 reads and writes nothing. width must not exceed 32767.
typedef int pixel_ads_fn(const int32_t* encDC, const uint32_t* sums, int delta,
                         const uint16_t* costMvx, int16_t* mvs, int width, int threshold);
typedef pixel_ads_fn* pixel_ads_t;

// Sum of squared differences, 32-bit accumulation (exact for pixels; for
// 16-bit blocks exact while differences stay within -1023..1023, else mod 2^32).
typedef uint32_t pixel_sse_fn(const pixel* a, int strideA, const pixel* b, int strideB);
typedef pixel_sse_fn* pixel_sse_t;
// The 16-bit form: strides in elements, no alignment; the SIMD members form
// each difference with a 16-bit wrap, equal to the portable value whenever
// the true differences fit in -32768..32767.
typedef uint32_t pixel_sse_ss_fn(const int16_t* a, int strideA, const int16_t* b, int strideB);
typedef pixel_sse_ss_fn* pixel_sse_ss_t;

// Sum of squares of one 16-bit block, 32-bit accumulation (mod 2^32).
typedef uint32_t pixel_ssd_s_fn(const int16_t* a, int stride);
typedef pixel_ssd_s_fn* pixel_ssd_s_t;

// Sum of the pixels in the low 32 bits, sum of their squares in the high 32.
typedef uint64_t pixel_var_fn(const pixel* pix, int stride);
typedef pixel_var_fn* pixel_var_t;

// ---- Copies, fills, layout conversions -------------------------------------

// dst = src over the block; sp keeps the low 8 bits (input must be 0..255),
// ps zero-extends.
typedef void copy_pp_fn(pixel* dst, int dstStride, const pixel* src, int srcStride);
typedef copy_pp_fn* copy_pp_t;
typedef void copy_sp_fn(pixel* dst, int dstStride, const int16_t* src, int srcStride);
typedef copy_sp_fn* copy_sp_t;
typedef void copy_ps_fn(int16_t* dst, int dstStride, const pixel* src, int srcStride);
typedef copy_ps_fn* copy_ps_t;
typedef void copy_ss_fn(int16_t* dst, int dstStride, const int16_t* src, int srcStride);
typedef copy_ss_fn* copy_ss_t;

// Sets the N x N block to value.
typedef void blockfill_s_fn(int16_t* dst, int dstStride, int16_t value);
typedef blockfill_s_fn* blockfill_s_t;

// Strided N x N block to a packed one (row pitch N): shl shifts left (0..15,
// low 16 bits kept), shr adds 1 << (shift - 1) in 32 bits and shifts right
// arithmetically (1..15). The stride belongs to the strided source.
typedef void cpy2Dto1D_shift_fn(int16_t* dst, const int16_t* src, int srcStride, int shift);
typedef cpy2Dto1D_shift_fn* cpy2Dto1D_shift_t;
// The reverse: packed source, strided destination, same arithmetic.
// Callers of both keep the packed side 16-byte aligned and, from 8x8 on, the
// strided rows too (strides a multiple of 8); right-shift inputs satisfy
// v + (1 << (shift - 1)) <= 32767.
typedef void cpy1Dto2D_shift_fn(int16_t* dst, const int16_t* src, int dstStride, int shift);
typedef cpy1Dto2D_shift_fn* cpy1Dto2D_shift_t;

// dst[x * N + y] = src[y * srcStride + x]: packed transpose of an N x N block.
typedef void transpose_fn(pixel* dst, const pixel* src, int srcStride);
typedef transpose_fn* transpose_t;

// ---- Residual, reconstruction, averaging ------------------------------------

// residual = fenc - pred; one stride for all three blocks.
typedef void calcresidual_fn(const pixel* fenc, const pixel* pred, int16_t* residual, int stride);
typedef calcresidual_fn* calcresidual_t;

// dst = src0 - src1 as 16-bit samples.
typedef void pixel_sub_ps_fn(int16_t* dst, int dstStride, const pixel* src0, const pixel* src1,
                             int srcStride0, int srcStride1);
typedef pixel_sub_ps_fn* pixel_sub_ps_t;

// dst = Clip(src0 + src1), any 16-bit residual accepted.
typedef void pixel_add_ps_fn(pixel* dst, int dstStride, const pixel* src0, const int16_t* src1,
                             int srcStride0, int srcStride1);
typedef pixel_add_ps_fn* pixel_add_ps_t;

// Bi-prediction of two intermediate blocks: Clip((s0 + s1 + 16448) >> 7) in 32 bits.
typedef void addAvg_fn(const int16_t* src0, const int16_t* src1, pixel* dst,
                       int src0Stride, int src1Stride, int dstStride);
typedef addAvg_fn* addAvg_t;

// (a + b + 1) >> 1; callers pass weight 32 and the portable kernel ignores it.
typedef void pixelavg_pp_fn(pixel* dst, int dstStride, const pixel* src0, int srcStride0,
                            const pixel* src1, int srcStride1, int weight);
typedef pixelavg_pp_fn* pixelavg_pp_t;

// ---- Interpolation ---------------------------------------------------------
// coeffIdx is the filter phase (luma 8 taps, 0..3; chroma 4 taps, 0..7); tap k
// reads the sample at offset k - (N/2 - 1) along the filter direction, so luma
// reads 3 before and 4 after the block, chroma 1 before and 2 after. The
// luma horizontal forms from SSE4.1 load 16 bytes per 8 outputs and so read
// each row through column W + 4 (W + 8 for widths 4 and 12), bytes that never
// reach a result; vertical forms read only the block's W columns. Sources are
// padded planes or buffers with at least that margin.

// Pixels to pixels: Clip((S + 32) >> 6).
typedef void filter_pp_fn(const pixel* src, int srcStride, pixel* dst, int dstStride, int coeffIdx);
typedef filter_pp_fn* filter_pp_t;
// Horizontal pixels to intermediates, S - 8192. With isRowExt non-zero starts
// N/2 - 1 rows above and writes H + N - 1 rows (the input of a vertical pass).
typedef void filter_hps_fn(const pixel* src, int srcStride, int16_t* dst, int dstStride,
                           int coeffIdx, int isRowExt);
typedef filter_hps_fn* filter_hps_t;
// Vertical pixels to intermediates, S - 8192.
typedef void filter_ps_fn(const pixel* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx);
typedef filter_ps_fn* filter_ps_t;
// Vertical intermediates to pixels, Clip((S + 526336) >> 12).
typedef void filter_sp_fn(const int16_t* src, int srcStride, pixel* dst, int dstStride, int coeffIdx);
typedef filter_sp_fn* filter_sp_t;
// Vertical intermediates to intermediates, S >> 6, kept in int16. The SIMD
// members saturate where the portable kernel keeps the low 16 bits: the same
// for every input a horizontal pass gives (-14312..14248).
typedef void filter_ss_fn(const int16_t* src, int srcStride, int16_t* dst, int dstStride, int coeffIdx);
typedef filter_ss_fn* filter_ss_t;
// Luma at a position fractional in both directions (phases 0..3 each); reads
// rows -3..H+3 and columns -3..W+3, and as far right as the shape's horizontal
// filter into intermediates reads (the 8x8 SSSE3 member: column 12).
typedef void filter_hv_pp_fn(const pixel* src, int srcStride, pixel* dst, int dstStride,
                             int idxX, int idxY);
typedef filter_hv_pp_fn* filter_hv_pp_t;
// Full-sample pixels to intermediates, (p << 6) - 8192; writes exactly the
// block and reads it, the SIMD members 2, 6, 12 and 24 wide also 2, 2, 4 and
// 8 bytes past each row.
typedef void filter_p2s_fn(const pixel* src, int srcStride, int16_t* dst, int dstStride);
typedef filter_p2s_fn* filter_p2s_t;

// Sets the marginX pixels left of each of `height` rows to the row's first
// pixel and the marginX right of column width - 1 to its last; writes nothing
// else. height <= 0 or marginX 0 writes nothing.
typedef void extendCURowBorder_fn(pixel* pic, int stride, int width, int height, int marginX);
typedef extendCURowBorder_fn* extendCURowBorder_t;

// ---- Weighted prediction and plane copies ------------------------------------

// Clip((((src + 8192) * w0 + round) >> shift) + offset) from intermediates.
typedef void weightp_sp_fn(const int16_t* src, pixel* dst, int srcStride, int dstStride,
                           int width, int height, int w0, int round, int shift, int offset);
typedef weightp_sp_fn* weightp_sp_t;
// Clip((((src << 6) * w0 + round) >> shift) + offset); one stride for both planes.
typedef void weightp_pp_fn(const pixel* src, pixel* dst, int stride,
                           int width, int height, int w0, int round, int shift, int offset);
typedef weightp_pp_fn* weightp_pp_t;
// Low 8 bits of ((src >> shift) & mask), or (src << shift) & mask for the shl slot.
// planecopy_sp may touch up to 15 samples past the width on every row but the
// last (the next source row, the destination's margin), at least two rows.
typedef void planecopy_sp_fn(const uint16_t* src, int srcStride, pixel* dst, int dstStride,
                             int width, int height, int shift, uint16_t mask);
typedef planecopy_sp_fn* planecopy_sp_t;
// Low 8 bits of src << shift.
typedef void planecopy_cp_fn(const pixel* src, int srcStride, pixel* dst, int dstStride,
                             int width, int height, int shift);
typedef planecopy_cp_fn* planecopy_cp_t;

// ---- Downscaling, SSIM, CU-tree -------------------------------------------------

// Four half-resolution planes (full, half-x, half-y, half-xy offsets) of
// width x height from a source providing 2 height + 1 rows and 2 width + 1 columns.
typedef void downscale_fn(const pixel* src, pixel* dst0, pixel* dstH, pixel* dstV, pixel* dstHV,
                          int srcStride, int dstStride, int width, int height);
typedef downscale_fn* downscale_t;
// 64x64 block to 32x32 (row pitch 32) by rounded 2x2 means.
typedef void scale2D_fn(pixel* dst, const pixel* src, int stride);
typedef scale2D_fn* scale2D_t;
// 256 samples to 128 by rounded pairwise means.
typedef void scale1D_fn(pixel* dst, const pixel* src);
typedef scale1D_fn* scale1D_t;

// Sums {s1, s2, ss, s12} of two horizontally adjacent 4x4 blocks into sums[0], sums[1].
typedef void ssim_4x4x2_core_fn(const pixel* pix1, int stride1, const pixel* pix2, int stride2,
                                int32_t sums[2][4]);
typedef ssim_4x4x2_core_fn* ssim_4x4x2_core_t;
// Sum of the SSIM of windows 0..width-1 (width 1..4; 0 for width <= 0); callers
// provide 5 readable records in each row. The SIMD members need width 1..4 and
// both arrays 16-byte aligned, and form the SSIM in single precision, summed
// as (window 0 + window 2) + (window 1 + window 3): their last bits may differ.
typedef float ssim_end4_fn(const int32_t sum0[5][4], const int32_t sum1[5][4], int width);
typedef ssim_end4_fn* ssim_end4_t;

// Propagate amount of `count` blocks of one CU-tree row.
typedef void cutree_propagate_cost_fn(int32_t* dst, const uint16_t* propagateIn,
                                      const int32_t* intraCosts, const uint16_t* interCosts,
                                      const int32_t* invQscales, const double* fpsFactor, int count);
typedef cutree_propagate_cost_fn* cutree_propagate_cost_t;
// Signed 8.8 fixed point <-> double (pack truncates toward zero, keeps low 16 bits).
typedef void cutree_fix8_unpack_fn(double* dst, const uint16_t* src, int count);
typedef cutree_fix8_unpack_fn* cutree_fix8_unpack_t;
typedef void cutree_fix8_pack_fn(uint16_t* dst, const double* src, int count);
typedef cutree_fix8_pack_fn* cutree_fix8_pack_t;

// Box-sum planes of integral images. Horizontal pass of box size N: writes
// entries 0..stride-N-1 of the row as the running vertical totals of N-pixel
// row sums (reads the plane row above). Vertical pass: sum[x] = sum[x + N * stride]
// - sum[x] for x < stride, unsigned wrap-around.
typedef void integralh_fn(uint32_t* sum, const pixel* pix, int stride);
typedef integralh_fn* integralh_t;
typedef void integralv_fn(uint32_t* sum, int stride);
typedef integralv_fn* integralv_t;

// ---- Transforms, quantisation, scans, rate estimation ---------------------------

// Forward N x N transform (or 4x4 DST) of a strided residual block (samples
// in -255..255) into a packed coefficient block. Unlike the other families,
// the 16x16 and 32x32 slots need src 16-byte aligned and srcStride a multiple
// of 8 (their SIMD kernels load aligned rows); dst needs no alignment.
typedef void dct_fn(const int16_t* src, int16_t* dst, int srcStride);
typedef dct_fn* dct_t;
// Inverse transform of a packed coefficient block into a strided residual
// block. The 8x8 and 16x16 slots need src 16-byte aligned, the 16x16 one also
// dst 16-byte aligned with dstStride a multiple of 8 (aligned loads and
// stores of their SIMD kernels); the 32x32 slot needs no alignment.
typedef void idct_fn(const int16_t* src, int16_t* dst, int dstStride);
typedef idct_fn* idct_t;

// Quantises `count` coefficients with per-coefficient scales; writes levels and
// (quant only) the rounding errors. Returns the number of non-zero levels.
// Callers pass count a positive multiple of 8 (at most 2040 for nquant) and
// quantCoeff 16-byte aligned.
typedef uint32_t quant_fn(const int16_t* coef, const int32_t* quantCoeff, int32_t* deltaU,
                          int16_t* qCoef, int qBits, int add, int count);
typedef quant_fn* quant_t;
typedef uint32_t nquant_fn(const int16_t* coef, const int32_t* quantCoeff, int16_t* qCoef,
                           int qBits, int add, int count);
typedef nquant_fn* nquant_t;
// Dequantises `count` levels with per-coefficient scales (scaling lists);
// count a positive multiple of 8, |level x scale| below 2^31.
typedef void dequant_scaling_fn(const int16_t* levels, const int32_t* dequantCoef, int16_t* coef,
                                int count, int per, int shift);
typedef dequant_scaling_fn* dequant_scaling_t;
// Dequantises `count` levels with one scale for the block: count a positive
// multiple of 8, coef 16-byte aligned, 0 <= scale <= 32767, 1 <= shift <= 15.
typedef void dequant_normal_fn(const int16_t* levels, int16_t* coef, int count, int scale, int shift);
typedef dequant_normal_fn* dequant_normal_t;
// Shrinks coefficient magnitudes by per-coefficient offsets and accumulates
// the magnitudes into resSum.
typedef void denoiseDct_fn(int16_t* dctCoef, uint32_t* resSum, const uint16_t* offset, int count);
typedef denoiseDct_fn* denoiseDct_t;

// Non-zero count of a packed N x N level block (16-byte aligned).
typedef int count_nonzero_fn(const int16_t* levels);
typedef count_nonzero_fn* count_nonzero_t;
// Copies a strided N x N level block into a packed one; returns its non-zero
// count. The 4x4 slot needs dst 16-byte aligned.
typedef uint32_t copy_count_fn(int16_t* dst, const int16_t* src, int srcStride);
typedef copy_count_fn* copy_count_t;

// Walks the block in scan order to its last non-zero level, filling per-group
// sign bits, significance flags and counts (64 entries each); returns the
// scan position of the last non-zero level.
typedef int scanPosLast_fn(const uint16_t* scan, const int16_t* coeff, uint16_t* coeffSign,
                           uint16_t* coeffFlag, uint8_t* coeffNum, int numSig,
                           const uint16_t* scanCG4x4, int trSize);
typedef scanPosLast_fn* scanPosLast_t;
// (parity << 31) | (last << 8) | first of one 4x4 group.
typedef uint32_t findPosFirstLast_fn(const int16_t* dstCoeff, int trSize, const uint16_t scanTbl[16]);
typedef findPosFirstLast_fn* findPosFirstLast_t;

// Rate estimates in 1/32768 bit of one coefficient group: significance flags
// (collecting the magnitudes), remaining levels (whole bits), greater-1/2 flags.
typedef uint32_t costCoeffNxN_fn(const uint16_t* scan, const int16_t* coeff, int trSize,
                                 uint16_t* absCoeff, const uint8_t* tabSigCtx, uint32_t scanFlagMask,
                                 uint8_t* baseCtx, int offset, int scanPosSigOff, int subPosBase);
typedef costCoeffNxN_fn* costCoeffNxN_t;
typedef uint32_t costCoeffRemain_fn(const uint16_t* absCoeff, int numNonZero, int idx);
typedef costCoeffRemain_fn* costCoeffRemain_t;
typedef uint32_t costC1C2Flag_fn(const uint16_t* absCoeff, int numC1Flag, uint8_t* baseCtxMod,
                                 int ctxOffset);
typedef costC1C2Flag_fn* costC1C2Flag_t;

// ---- Intra prediction ---------------------------------------------------------
// A reference array of an N x N block holds 4N + 1 samples: the corner, 2N
// above (then above-right), 2N left (then below-left).

// Mode `dirMode` (0 planar, 1 DC, 2..34 angular) into the N x N destination;
// bFilter enables the DC / edge filters where the mode has them.
typedef void intra_pred_fn(pixel* dst, int dstStride, const pixel* refPix, int dirMode, int bFilter);
typedef intra_pred_fn* intra_pred_t;
// All 33 angular modes at once, N x N each, horizontal modes transposed.
typedef void intra_allangs_fn(pixel* dst, const pixel* refPix, const pixel* filtPix, int bLuma);
typedef intra_allangs_fn* intra_allangs_t;
// [1 2 1] smoothing of a reference array into another (no overlap).
typedef void intra_filter_fn(const pixel* src, pixel* dst);
typedef intra_filter_fn* intra_filter_t;

// ---- SAO --------------------------------------------------------------------

// dst[x] = sign(a[x] - b[x]) for x < count.
typedef void sign_fn(int8_t* dst, const pixel* a, const pixel* b, int count);
typedef sign_fn* sign_t;
// Edge offset, class 0, two rows per call.
typedef void saoCuOrgE0_fn(pixel* rec, int8_t* offsetEo, int width, int8_t* signLeft, int stride);
typedef saoCuOrgE0_fn* saoCuOrgE0_t;
// Edge offset, class 1, one row (or two); upBuff1 in and out.
typedef void saoCuOrgE1_fn(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride, int width);
typedef saoCuOrgE1_fn* saoCuOrgE1_t;
// Edge offset, class 2, one row.
typedef void saoCuOrgE2_fn(pixel* rec, int8_t* bufft, int8_t* buff1, int8_t* offsetEo,
                           int width, int stride);
typedef saoCuOrgE2_fn* saoCuOrgE2_t;
// Edge offset, class 3, columns startX..endX-1 of one row.
typedef void saoCuOrgE3_fn(pixel* rec, int8_t* upBuff1, int8_t* offsetEo, int stride,
                           int startX, int endX);
typedef saoCuOrgE3_fn* saoCuOrgE3_t;
// Band offset over a block.
typedef void saoCuOrgB0_fn(pixel* rec, const int8_t* offsetBo, int width, int height, int stride);
typedef saoCuOrgB0_fn* saoCuOrgB0_t;

// Edge category (0 none, 1 local minimum, 2 and 3 half edges, 4 local
// maximum) of e = sign(s - a) + sign(s - b) + 2: e 0 is category 1 and equal
// neighbours (e 2) category 0. The one copy, read by the statistics kernels
// and by the SAO decision.
extern const int g_saoEoTable[5];

// SAO statistics of an endX x endY window: diff is source - reconstruction
// (row pitch 64), rec the reconstruction; adds sums of diff and sample counts
// per band (BO) or per edge category (edge classes) to stats and count.
// Edge kernels read one sample around the window; upBuff1 / upBufft hold the
// signs against the row above and are updated for the next row.
typedef void saoCuStatsBO_fn(const int16_t* diff, const pixel* rec, int stride, int endX, int endY,
                             int32_t* stats, int32_t* count);
typedef saoCuStatsBO_fn* saoCuStatsBO_t;
typedef void saoCuStatsE0_fn(const int16_t* diff, const pixel* rec, int stride, int endX, int endY,
                             int32_t* stats, int32_t* count);
typedef saoCuStatsE0_fn* saoCuStatsE0_t;
typedef void saoCuStatsE1_fn(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1,
                             int endX, int endY, int32_t* stats, int32_t* count);
typedef saoCuStatsE1_fn* saoCuStatsE1_t;
typedef void saoCuStatsE2_fn(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1,
                             int8_t* upBufft, int endX, int endY, int32_t* stats, int32_t* count);
typedef saoCuStatsE2_fn* saoCuStatsE2_t;
typedef void saoCuStatsE3_fn(const int16_t* diff, const pixel* rec, int stride, int8_t* upBuff1,
                             int endX, int endY, int32_t* stats, int32_t* count);
typedef saoCuStatsE3_fn* saoCuStatsE3_t;

// ---- Deblocking ---------------------------------------------------------------

// Strong luma filter of one line of an edge: src at the first Q sample,
// offset the step across the edge, srcStep to the next line; tcP/tcQ clip ranges.
typedef void pelFilterLumaStrong_fn(pixel* src, int srcStep, int offset, int tcP, int tcQ);
typedef pelFilterLumaStrong_fn* pelFilterLumaStrong_t;
// Chroma filter of one edge segment; maskP / maskQ are 0 or all bits set.
typedef void pelFilterChroma_fn(pixel* src, int srcStep, int offset, int tc, int maskP, int maskQ);
typedef pelFilterChroma_fn* pelFilterChroma_t;

// ---- The table ---------------------------------------------------------------

struct PartitionPrimitives
{
    // The first block's rows 16-byte aligned (pointer and stride) at every
    // shape but the 4- and 8-wide ones and 12x16; the second block at any
    // address. At 12x16, 16 bytes of every row of both blocks are read (the
    // 4 past the block do not count). May leave the MMX state set: the
    // caller runs zorv_cpu_emms before it next uses x87 floating point.
    pixelcmp_t     sad;
    // fenc rows 64 bytes apart, 16-byte aligned at widths of 12 and more;
    // candidates at any address, any refStride (0 and negative too); 12-wide
    // members read 16 bytes and 24-wide ones 32 bytes of every row of fenc
    // and of each candidate (the surplus does not count). res (3 or 4
    // values, aligned to 4) is written once at the end. May leave the MMX
    // state set, as sad.
    pixelcmp_x3_t  sad_x3;
    pixelcmp_x4_t  sad_x4;
    pixel_ads_t    ads;
    pixelcmp_t     satd;
    filter_pp_t    interp_horiz_pp;
    filter_hps_t   interp_horiz_ps;
    filter_pp_t    interp_vert_pp;
    filter_ps_t    interp_vert_ps;
    filter_sp_t    interp_vert_sp;
    filter_ss_t    interp_vert_ss;
    filter_hv_pp_t interp_hv_pp;
    pixelavg_pp_t  pixelavg_pp;
    addAvg_t       addAvg;
    copy_pp_t      blockcopy_pp;
    filter_p2s_t   filterPixelToShort;
};

struct BlockPrimitives
{
    dct_t             dct;
    idct_t            idct;
    calcresidual_t    getResidual;
    pixel_sub_ps_t    sub_ps;
    pixel_add_ps_t    add_ps;
    blockfill_s_t     blockfill_s;
    copy_count_t      copy_count;
    count_nonzero_t   count_nonzero;
    cpy2Dto1D_shift_t cpy2Dto1D_shl;
    cpy2Dto1D_shift_t cpy2Dto1D_shr;
    cpy1Dto2D_shift_t cpy1Dto2D_shl;
    cpy1Dto2D_shift_t cpy1Dto2D_shr;
    copy_sp_t         blockcopy_sp;
    copy_ps_t         blockcopy_ps;
    copy_ss_t         blockcopy_ss;
    copy_pp_t         blockcopy_pp;
    pixel_var_t       var;
    pixel_sse_t       sse_pp;
    pixel_sse_ss_t    sse_ss;
    pixelcmp_t        psyCost_pp;
    pixel_ssd_s_t     ssd_s;
    pixelcmp_t        sa8d;
    transpose_t       transpose;
    intra_allangs_t   all_angs_pred;
    intra_filter_t    intraFilter;
    intra_pred_t      intra_pred[35];
};

// Indexed by the LUMA shape; the kernel works on that shape's chroma block.
struct ChromaPartitionPrimitives
{
    pixelcmp_t   satd;
    filter_pp_t  interp_vert_pp;
    filter_ps_t  interp_vert_ps;
    filter_sp_t  interp_vert_sp;
    filter_ss_t  interp_vert_ss;
    filter_pp_t  interp_horiz_pp;
    filter_hps_t interp_horiz_ps;
    addAvg_t     addAvg;
    copy_pp_t    blockcopy_pp;
    filter_p2s_t filterPixelToShort;
};

// Indexed by the LUMA square size; the kernel works on its chroma block.
struct ChromaBlockPrimitives
{
    pixelcmp_t     sa8d;
    pixel_sse_t    sse_pp;
    pixel_sub_ps_t sub_ps;
    pixel_add_ps_t add_ps;
    copy_ps_t      blockcopy_ps;
    copy_sp_t      blockcopy_sp;
    copy_ss_t      blockcopy_ss;
    copy_pp_t      blockcopy_pp;
};

struct ChromaPrimitives
{
    ChromaPartitionPrimitives partition[NumPartitionShapes];
    ChromaBlockPrimitives     block[NumSquareSizes];
};

// A null slot means no kernel exists for that block; callers must not call it.
// zorv/common/primitiveslots.h lists every slot again for the programs that
// walk the whole table; a slot added here goes there too.
struct EncoderPrimitives
{
    PartitionPrimitives partition[NumPartitionShapes];
    BlockPrimitives     block[NumSquareSizes];

    dct_t                   dst4;
    idct_t                  idst4;
    quant_t                 quant;
    nquant_t                nquant;
    dequant_scaling_t       dequant_scaling;
    dequant_normal_t        dequant_normal;
    denoiseDct_t            denoiseDct;
    scale1D_t               scale1D_128to64;
    scale2D_t               scale2D_64to32;
    ssim_4x4x2_core_t       ssim_4x4x2_core;
    ssim_end4_t             ssim_end_4;
    sign_t                  calSign;
    saoCuOrgE0_t            processSaoCUE0;
    saoCuOrgE1_t            processSaoCUE1;
    saoCuOrgE1_t            processSaoCUE1_2Rows;
    saoCuOrgE2_t            processSaoCUE2[2];  // the SAO application chooses the entry
    saoCuOrgE3_t            processSaoCUE3[2];
    saoCuOrgB0_t            processSaoCUB0;
    saoCuStatsBO_t          saoCuStatsBO;
    saoCuStatsE0_t          saoCuStatsE0;
    saoCuStatsE1_t          saoCuStatsE1;
    saoCuStatsE2_t          saoCuStatsE2;
    saoCuStatsE3_t          saoCuStatsE3;
    downscale_t             frame_init_lowres_core;
    cutree_propagate_cost_t estimateCUPropagateCost;
    cutree_fix8_unpack_t    cuTreeFix8Unpack;
    cutree_fix8_pack_t      cuTreeFix8Pack;
    extendCURowBorder_t     extendCURowColBorder;
    planecopy_cp_t          planecopy_cp;
    planecopy_sp_t          planecopy_sp;
    planecopy_sp_t          planecopy_sp_shl;
    weightp_sp_t            weight_sp;
    weightp_pp_t            weight_pp;
    scanPosLast_t           scanPosLast;
    findPosFirstLast_t      findPosFirstLast;
    costCoeffNxN_t          costCoeffNxN;
    costCoeffRemain_t       costCoeffRemain;
    costC1C2Flag_t          costC1C2Flag;
    pelFilterLumaStrong_t   pelFilterLumaStrong[2]; // [0] vertical edge, [1] horizontal edge
    pelFilterChroma_t       pelFilterChroma[2];
    integralv_t             integral_initv[6];      // box widths 4, 8, 12, 16, 24, 32
    integralh_t             integral_inith[6];

    ChromaPrimitives chromaFormat[NumChromaFormats];
};

// Every slot is one plain function pointer, so each group is an array of them.
static_assert(sizeof(PartitionPrimitives) == 16 * sizeof(void (*)()), "16 partition slots");
static_assert(sizeof(BlockPrimitives) == (25 + 35) * sizeof(void (*)()), "25 block slots + intra_pred[35]");
static_assert(sizeof(ChromaPartitionPrimitives) == 10 * sizeof(void (*)()), "10 chroma partition slots");
static_assert(sizeof(ChromaBlockPrimitives) == 8 * sizeof(void (*)()), "8 chroma block slots");
static_assert(offsetof(EncoderPrimitives, extendCURowColBorder) - offsetof(EncoderPrimitives, dst4)
                  == 29 * sizeof(void (*)()), "extendCURowColBorder is the thirtieth single slot");
static_assert(offsetof(EncoderPrimitives, chromaFormat) - offsetof(EncoderPrimitives, dst4)
                  == 56 * sizeof(void (*)()), "56 single slots");

// The texture energy of one 8x8 block as the portable psyCost_pp kernels of
// 8x8 and larger blocks form it per 8x8 tile: such a kernel returns the sum
// over the tiles of |energy(source tile) - energy(recon tile)|, so a caller
// comparing many reconstructions with one source forms the source's once.
int psyEnergy8x8(const pixel* pix, int stride);

// Zero-initialised; written only by the set-up functions below, read-only after
// the first zorv_setup_primitives.
extern EncoderPrimitives primitives;

// Fills `primitives` once per process (the CPU mask of the first call decides
// the kernels for the rest of the process), then reports the capabilities when
// the param's log level is info or higher. Safe to call from several threads.
void zorv_setup_primitives(const zorv_param* param);

// Logs "using cpu capabilities:" and the names of the param's CPU mask at info
// level; nothing when the log level is warning or lower.
void zorv_report_simd(const zorv_param* param);

// The seven portable set-ups in their order, then nothing else.
void setupCPrimitives(EncoderPrimitives& p);
// Makes chroma entries reuse the luma kernels of the same block size.
void setupAliasPrimitives(EncoderPrimitives& p);

// Portable set-ups: they only store pointers and read nothing.
void setupPixelPrimitives_c(EncoderPrimitives& p);
void setupDCTPrimitives_c(EncoderPrimitives& p);
void setupFilterPrimitives_c(EncoderPrimitives& p);
void setupIntraPrimitives_c(EncoderPrimitives& p);
void setupLoopFilterPrimitives_c(EncoderPrimitives& p);
void setupSaoPrimitives_c(EncoderPrimitives& p);
void setupSeaIntegralPrimitives_c(EncoderPrimitives& p);

// The mask the first fill hands to the SIMD installation. Each SIMD block
// (SSE2, SSE3, SSSE3, SSE4.1, AVX, XOP) tests its one bit but runs kernels of
// the sets below it too, so a block's bit is kept only where processorSets
// (cpu_instruction_sets) holds that set and every set below it (XOP: AVX as
// well); the bits left pick the blocks, so a lone SSE4.1 bit still installs
// the SSE4.1 block alone. Other instruction-set bits are kept where the
// processor has them; cache and speed hints pass unchanged. The `asm` option
// may name sets the processor lacks; their kernels would fault.
uint32_t simdInstallMask(uint32_t cpuMask, uint32_t processorSets);

// Fills p in the order of the first fill: the portable set-ups, the portable
// all-angles kernels taken out again, the intrinsic set-up, the SIMD
// installation (both handed installMask as it is) and the alias pass. The
// first zorv_setup_primitives runs it on `primitives` with simdInstallMask.
void setupPrimitives(EncoderPrimitives& p, uint32_t installMask);

// SIMD installation for the capabilities in cpuMask; they overwrite slots and
// never store a null. The intrinsic set-up runs first. Both are defined with
// the SIMD kernels (common/x86).
void setupInstrinsicPrimitives(EncoderPrimitives& p, int cpuMask);
void setupAssemblyPrimitives(EncoderPrimitives& p, int cpuMask);

// Pads a plane in place: side margins through extendCURowColBorder, then the
// first and last rows' whole spans (stride pixels from pic - marginX) copied
// into the marginY rows above and below.
void extendPicBorder(pixel* pic, int stride, int width, int height, int marginX, int marginY);

} // namespace zorv

#endif
