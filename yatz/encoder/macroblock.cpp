// Macroblock encoding: residual, quantisation, reconstruction, the lossless
// predictors and the noise-reduction update.
#include "yatz/encoder/macroblock.h"

#include "yatz/common/frame.h"
#include "yatz/common/mbcache.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/dctweight.h"
#include "yatz/encoder/trellis.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Turns the sums and block counts gathered by denoise() calls into the offsets that later
// denoise() calls pass to the kernel. The offset grows with the strength and falls as the average
// residual of a coefficient rises, so weak coefficients are shrunk hardest. With i_nr = 100, count
// = 1000, sum = 50000 and a weight of 256, it is (100000 + 25000) / 50001 = 2.
void yatz_noise_reduction_update(yatz_encoder* h)
{
    // The three working pointers are set before the loop because it reads and writes through them,
    // as denoise() does afterwards.
    h->nr.offset = h->nr.offset_denoise;
    h->nr.residual_sum = h->nr.residual_sum_buf[0];
    h->nr.count = h->nr.count_buf[0];

    // The categories match the set argument of denoise(): 0 luma 4x4, 1 luma 8x8, 2 chroma 4x4, 3
    // chroma 8x8. The last is used for the second and third planes of 4:4:4, so other formats stop
    // after three.
    const int categories = h->sps->chroma_format_idc == 3 ? 4 : 3;
    const int64_t strength = h->param.analyse.i_nr;
    const uint64_t offset_max = std::numeric_limits<udctcoef>::max();
    for (int c = 0; c < categories; c++)
    {
        // Odd categories are the 8x8 transforms, with 64 coefficients and their own weight table.
        const bool is8x8 = c & 1;
        const int n = is8x8 ? 64 : 16;
        const uint32_t* w = is8x8 ? yatz_dct8_weight2_tab : yatz_dct4_weight2_tab;
        uint32_t* sum = h->nr.residual_sum[c];
        uint32_t& count = h->nr.count[c];

        // Halving the sums together with the count keeps their ratio, and so the offsets, while
        // older blocks lose influence and the 32-bit sums are kept from growing without end. The
        // count is in blocks: an inter luma plane adds 16 for the 4x4 transform but 4 for the 8x8
        // one, hence the lower limit for 8x8.
        if (count > (is8x8 ? 0x10000u : 0x40000u))
        {
            for (int i = 0; i < n; i++)
                sum[i] >>= 1;
            count >>= 1;
        }
        for (int i = 0; i < n; i++)
        {
            // Half the sum is added so that the division rounds to nearest rather than down. The
            // 64-bit arithmetic is needed because strength times count, or sum times weight, can
            // exceed 32 bits.
            const uint64_t num = (uint64_t)(strength * (int64_t)count) + (sum[i] >> 1);
            // The weight is a fixed-point factor with 8 fractional bits. The added 1 keeps the
            // divisor above zero for a coefficient whose sum is still 0.
            const uint64_t den = (((uint64_t)sum[i] * w[i]) >> 8) + 1;
            // With a sum of 0 the quotient is the whole strength times count, for example 100 *
            // 1000 = 100000, which a 16-bit udctcoef could not hold; the cap prevents the wrap to
            // a small offset.
            h->nr.offset[c][i] = (udctcoef)std::min(num / den, offset_max);
        }
        // The DC gets no offset, whatever its sum gave above, so denoising does not shift a
        // block's mean level.
        h->nr.offset[c][0] = 0;
    }
}

// Indexed by prediction mode. encode_i8x8 hands the entry to predict_8x8_filter beside the
// neighbours available to the block, so the order must follow the mode numbering.
const uint8_t yatz_pred_i4x4_neighbors[12] = {2, 1, 3, 6, 11, 11, 11, 6, 1, 1, 2, 0};

// Lossless vertical and horizontal prediction: each row (column) is
// predicted by the source row above (column left of) it, the first by the
// reconstructed neighbours; the decoder sums the residual rows (columns)
// instead. The other modes predict as usual.
namespace {

intptr_t source_stride(yatz_encoder* h, int p)
{
    // Rows of an interlaced macroblock are every second line of the source plane, so its stride
    // doubles: 1920 becomes 3840.
    return (intptr_t)h->fenc->i_stride[p] << h->mb.b_interlaced;
}

// Rows (vertical) or columns (horizontal) of an n x n block from the
// source one step up or left, then the first row or column from first
// (step between its samples given).
void lossless_shifted(pixel* dst, const pixel* src, intptr_t stride, int n, bool vertical, const pixel* first,
                      int first_step)
{
    // The whole block is copied with a shift of one row or one column. This reads source samples
    // just outside the block, so src must point into the full source plane and not into the
    // compact per-macroblock buffer.
    const pixel* from = vertical ? src - stride : src - 1;
    for (int y = 0; y < n; y++)
        memcpy(dst + y * YATZ_FDEC_STRIDE, from + y * stride, n * sizeof(pixel));
    // Row 0 or column 0 came from the source outside the block and is now replaced by the
    // neighbours the caller chose. This must follow the copy, which would overwrite it.
    for (int k = 0; k < n; k++)
        (vertical ? dst[k] : dst[k * YATZ_FDEC_STRIDE]) = first[k * first_step];
}

} // namespace

// Predicts plane p into the reconstruction buffer, and encode_i16x16_lossless then subtracts that
// from the source. The reconstruction row above and the column left of the block must already be
// loaded around p_fdec.
void yatz_predict_lossless_16x16(yatz_encoder* h, int p, int mode)
{
    yatz_macroblock_state& mb = h->mb;
    pixel* fdec = mb.pic.p_fdec[p];
    const intptr_t stride = source_stride(h, p);
    if (mode == I_PRED_16x16_V)
    {
        // All 16 rows are taken from one row higher in the source plane; the next line then
        // replaces row 0 with the reconstructed row above.
        h->mc.copy[YATZ_PIXEL_16x16](fdec, YATZ_FDEC_STRIDE, mb.pic.p_fenc_plane[p] - stride, stride, 16);
        memcpy(fdec, fdec - YATZ_FDEC_STRIDE, 16 * sizeof(pixel));
    }
    else if (mode == I_PRED_16x16_H)
    {
        // The unaligned copy is needed because the source starts one sample left of the
        // macroblock.
        h->mc.copy_16x16_unaligned(fdec, YATZ_FDEC_STRIDE, mb.pic.p_fenc_plane[p] - 1, stride, 16);
        for (int y = 0; y < 16; y++)
            fdec[y * YATZ_FDEC_STRIDE] = fdec[-1 + y * YATZ_FDEC_STRIDE];
    }
    else
        h->predictf.predict_16x16[mode](fdec);
}

// The vertical and horizontal modes take their first row or column from edge, the array
// predict_8x8_filter fills, instead of from the raw reconstruction. dst is the block's place in
// the reconstruction buffer.
void yatz_predict_lossless_8x8(yatz_encoder* h, pixel* dst, int p, int idx, int mode, pixel edge[36])
{
    const intptr_t stride = source_stride(h, p);
    // idx counts the 8x8 blocks in raster order, so idx 3 lies 8 samples right and 8 rows down.
    const pixel* src = h->mb.pic.p_fenc_plane[p] + 8 * (idx & 1) + 8 * (idx >> 1) * stride;
    // The top samples run upward from edge[16]. The left ones run backward from edge[14], so row 0
    // takes edge[14] and row 7 takes edge[7], hence the step of -1 in the horizontal case.
    if (mode == I_PRED_4x4_V)
        lossless_shifted(dst, src, stride, 8, true, edge + 16, 1);
    else if (mode == I_PRED_4x4_H)
        lossless_shifted(dst, src, stride, 8, false, edge + 14, -1);
    else
        h->predictf.predict_8x8[mode](dst, edge);
}

// Unlike the 8x8 version, the neighbours come straight from the reconstruction around dst, so the
// blocks above and to the left must have been coded first.
void yatz_predict_lossless_4x4(yatz_encoder* h, pixel* dst, int p, int idx, int mode)
{
    const intptr_t stride = source_stride(h, p);
    // Undoes the coding order, in which blocks run in a Z inside each 8x8 and the 8x8 blocks in a
    // Z too. For idx 6, bx = 2 * 1 + 0 = 2 and by = 0 + 1 = 1, which is x = 8, y = 4.
    const int bx = 2 * ((idx >> 2) & 1) + (idx & 1), by = 2 * (idx >> 3) + ((idx >> 1) & 1);
    const pixel* src = h->mb.pic.p_fenc_plane[p] + 4 * bx + 4 * by * stride;
    if (mode == I_PRED_4x4_V)
        lossless_shifted(dst, src, stride, 4, true, dst - YATZ_FDEC_STRIDE, 1);
    else if (mode == I_PRED_4x4_H)
        lossless_shifted(dst, src, stride, 4, false, dst - 1, YATZ_FDEC_STRIDE);
    else
        h->predictf.predict_4x4[mode](dst);
}

// Predicts both chroma planes with one mode. The compact source buffer is enough here, since the
// shifted rows and columns stay inside the block and its first row or column is taken from the
// reconstruction.
void yatz_predict_lossless_chroma(yatz_encoder* h, int mode)
{
    yatz_macroblock_state& mb = h->mb;
    // Chroma is 8 rows high when subsampled vertically and 16 rows in 4:2:2.
    const int rows = 16 >> mb.chroma_v_shift;
    for (int p = 1; p < 3; p++)
    {
        pixel* fdec = mb.pic.p_fdec[p];
        const pixel* fenc = mb.pic.p_fenc[p];
        if (mode == I_PRED_CHROMA_V)
        {
            // Row y takes source row y - 1, which leaves row 0 to be filled from the reconstructed
            // row above.
            for (int y = rows - 1; y > 0; y--)
                memcpy(fdec + y * YATZ_FDEC_STRIDE, fenc + (y - 1) * YATZ_FENC_STRIDE, 8 * sizeof(pixel));
            memcpy(fdec, fdec - YATZ_FDEC_STRIDE, 8 * sizeof(pixel));
        }
        else if (mode == I_PRED_CHROMA_H)
            for (int y = 0; y < rows; y++)
            {
                // Source columns 0 to 6 land in columns 1 to 7; column 0 then takes the
                // reconstructed sample to the left.
                memcpy(fdec + 1 + y * YATZ_FDEC_STRIDE, fenc + y * YATZ_FENC_STRIDE, 7 * sizeof(pixel));
                fdec[y * YATZ_FDEC_STRIDE] = fdec[-1 + y * YATZ_FDEC_STRIDE];
            }
        else
            (h->sps->chroma_format_idc == 2 ? h->predictf.predict_8x16c : h->predictf.predict_8x8c)[mode](fdec);
    }
}

namespace {

// Luma 4x4 block positions in the source (stride 16) and reconstruction
// (stride 32) buffers, and the raster position of each block in 4x4 units.
const int block_idx_xy_fenc[16] = {0, 4, 64, 68, 8, 12, 72, 76, 128, 132, 192, 196, 136, 140, 200, 204};
// Block 6 lies at x = 8, y = 4: 4 * 16 + 8 = 72 in the source buffer, 4 * 32 + 8 = 136 here. Both
// tables depend on the buffer strides and must change with them.
const int block_idx_xy_fdec[16] = {0, 4, 128, 132, 8, 12, 136, 140, 256, 260, 384, 388, 264, 268, 392, 396};
// encode_i16x16 uses this in both directions: to gather the block DCs for the second transform and
// to hand them back. Block 4, the first of the top right 8x8, has raster position 2.
const int block_raster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// The transposed raster position 4 bx + by of each block.
const int block_idx_yx_1d[16] = {0, 4, 1, 5, 8, 12, 9, 13, 2, 6, 3, 7, 10, 14, 11, 15};
// Coding order of the chroma DC values from the transform order.
const int chroma_dc_order_420[4] = {0, 2, 1, 3};
// Read as level k = dc[order[k]] in store_chroma_dc.
const int chroma_dc_order_422[8] = {0, 2, 1, 4, 6, 3, 5, 7};

// Block categories of the Cb and Cr planes of 4:4:4 by the luma one.
int plane_cat(int cat, int p)
{
    // cat must be 0 to 5 and p 0 to 2. Two of the rows give the same category for each plane, so
    // they are unaffected by p.
    static const uint8_t cats[6][3] = {{0, 6, 10}, {1, 7, 11}, {2, 8, 12}, {3, 3, 3}, {4, 4, 4}, {5, 9, 13}};
    return cats[cat][p];
}

// The four blocks of one 8x8: the trellis per block, or the deadzone
// quantiser; a mask of the non-zero blocks.
int quant4x4x4(yatz_encoder* h, dctcoef (*dct)[16], int cqm, int qp, udctcoef* mf, udctcoef* bias, int cat, int b_intra,
               int b_chroma, int first_idx, int idx_step = 1)
{
    // Without trellis one kernel call quantises the four blocks in place and returns the mask
    // itself; mf and bias are used on this path alone, cqm, qp and cat on the other.
    if (!h->mb.b_trellis)
        return h->quantf.quant_4x4x4(dct, mf, bias);
    int nz = 0;
    // Each trellis result is shifted to its block's bit, which relies on it being 0 or 1. Levels
    // in blocks 0 and 2 give 1 | 4 = 5. Chroma callers pass a first index and a step of 0, so
    // their four blocks share index 0.
    for (int j = 0; j < 4; j++)
        nz |= yatz_quant_4x4_trellis(h, dct[j], cqm, qp, cat, b_intra, b_chroma, first_idx + idx_step * j) << j;
    return nz;
}

// The flag of a block in the neighbour cache, returned by reference so that callers can assign it.
// Indices below 48 are 4x4 blocks, 16 to a plane; 48 + p is the DC block of plane p, whether that
// plane is coded like luma or as subsampled chroma.
inline uint8_t& nnz(yatz_encoder* h, int block)
{
    return h->mb.cache.non_zero_count[yatz_scan8[block]];
}

// Clears the flags of count blocks from first. Whole planes and aligned groups of four take short
// paths built on the cache being eight entries wide; other runs go entry by entry.
__attribute__((always_inline)) inline void clear_nnz(yatz_encoder* h, int first, int count)
{
    uint8_t* cache = h->mb.cache.non_zero_count;
    // The 16 entries of a plane are four rows of four in the cache, the four
    // of an 8x8 block two rows of two.
    if (!(first & 15) && !(count & 15))
    {
        // One pass for each plane covered: first = 16 with count = 16 clears plane 1, and count =
        // 48 from 0 clears three planes.
        for (int p = first >> 4; p < (first + count) >> 4; p++)
        {
            uint8_t* row = &cache[yatz_scan8[16 * p]];
            memset(row, 0, 4);
            memset(row + 8, 0, 4);
            memset(row + 16, 0, 4);
            memset(row + 24, 0, 4);
        }
        return;
    }
    // The group must start on a multiple of four, otherwise its blocks would not form a 2x2 square
    // in the cache.
    if (count == 4 && !(first & 3))
    {
        const int s = yatz_scan8[first];
        memset(&cache[s], 0, 2);
        memset(&cache[s + 8], 0, 2);
        return;
    }
    for (int i = first; i < first + count; i++)
        nnz(h, i) = 0;
}

// Under CABAC uncoded blocks hold zero levels in the store: its coded
// flags of the DC blocks and of the partition counts are decided from the
// levels. The CAVLC writer and its counts read a block's levels only when
// its count (or the DC block's count) says it is coded, so there the levels
// of uncoded blocks are left as they are.
__attribute__((always_inline)) inline bool zero_uncoded(const yatz_encoder* h)
{
    return h->pps->cabac;
}

// Cleared 16 levels at a time: a clear of one such constant piece is a few
// vector stores, a clear of a whole run a string store whose start-up costs
// more than the bytes it clears.
__attribute__((always_inline)) inline void zero4x4(yatz_encoder* h, int first, int count)
{
    if (!zero_uncoded(h))
        return;
    for (int i = first; i < first + count; i++)
        memset(h->dct.luma4x4[i], 0, sizeof(h->dct.luma4x4[0]));
}
// entry is 4 * plane + 8x8 block, the index of the 64-level store. The clear is split into four
// runs of 16 levels, for the reason given at zero4x4.
void zero8x8(yatz_encoder* h, int entry)
{
    if (!zero_uncoded(h))
        return;
    for (int q = 0; q < 4; q++)
        memset(h->dct.luma8x8[entry] + 16 * q, 0, sizeof(h->dct.luma8x8[0]) / 4);
}
// Flags and levels are dropped together, because under CABAC stale levels behind a cleared flag
// could still be taken for coded ones.
__attribute__((always_inline)) inline void drop_nnz(yatz_encoder* h, int first, int count)
{
    clear_nnz(h, first, count);
    zero4x4(h, first, count);
}

// Denoises one block's coefficients in place, before quantisation. set picks the sums and offsets
// that yatz_noise_reduction_update maintains, so it must match the transform size and plane kind
// of the block.
void denoise(yatz_encoder* h, dctcoef* dct, int set, int size)
{
    h->quantf.denoise_dct(dct, h->nr.residual_sum[set], h->nr.offset[set], size);
}

// Rows of the plane's 4x4 category at the given QP.
struct Rows4
{
    // mf and bias are rows already chosen for one QP, whereas dequant is the category's whole
    // table, which the dequantisers index with the QP they are given. A different QP for the DC
    // therefore needs a second Rows4 for quantising but can share dequant.
    udctcoef* mf;
    udctcoef* bias;
    int (*dequant)[16];
};
Rows4 rows4(yatz_encoder* h, int cat, int qp)
{
    return {h->cqm.cqm_quant4[cat][qp], h->cqm.cqm_bias4[cat][qp], h->cqm.cqm_dequant4[cat]};
}

// Lossless intra 16x16: the residual samples go straight into the store,
// each block's DC into a 4x4 array (position 4 bx + by) coded like the
// DC levels of the transformed form.
void encode_i16x16_lossless(yatz_encoder* h, int p)
{
    yatz_macroblock_state& mb = h->mb;
    alignas(64) dctcoef dc[16];
    int any_ac = 0, any_dc = 0;
    for (int i = 0; i < 16; i++)
    {
        // The kernel writes the block's other samples to the level store and its first sample to
        // dc, and reports whether any of the former is non-zero. All 16 flags are assigned here,
        // so the caller need not clear them.
        const int nz = h->zigzagf.sub_4x4ac(h->dct.luma4x4[16 * p + i], mb.pic.p_fenc[p] + block_idx_xy_fenc[i],
                                            mb.pic.p_fdec[p] + block_idx_xy_fdec[i], &dc[block_idx_yx_1d[i]]);
        nnz(h, 16 * p + i) = (uint8_t)nz;
        any_ac |= nz;
    }
    for (int k = 0; k < 16; k++)
        any_dc |= dc[k] != 0;
    // An I_16x16 macroblock codes luma AC for all four 8x8 blocks or for none, so one non-zero
    // block sets the four bits.
    if (any_ac)
        mb.i_cbp_luma |= 0xF;
    // The DC flag is kept apart from the pattern: a plane may have DC levels and no AC.
    nnz(h, 48 + p) = (uint8_t)any_dc;
    h->zigzagf.scan_4x4(h->dct.luma16x16_dc[p], dc);
}

// Codes one plane: predict, transform, move the 16 block DCs into a transform of their own,
// quantise DC and AC separately, then reconstruct over the prediction by the cheapest inverse that
// covers what survived. It ORs into i_cbp_luma, so the caller must have cleared that.
void encode_i16x16(yatz_encoder* h, int p, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    pixel* fenc = mb.pic.p_fenc[p];
    pixel* fdec = mb.pic.p_fdec[p];
    const int cqm = p ? YATZ_CQM_4IC : YATZ_CQM_4IY;
    const Rows4 r = rows4(h, cqm, qp);
    const int set = p ? 2 : 0;
    // The score adds up how much the AC levels are worth. Starting at 9 puts it beyond the limit
    // of 6 at once, which switches decimation off without further tests.
    int score = mb.b_dct_decimate ? 0 : 9;
    // CABAC's DC flag is decided from the levels.
    if (zero_uncoded(h))
        memset(h->dct.luma16x16_dc[p], 0, sizeof(h->dct.luma16x16_dc[p]));
    if (h->b_lossless)
    {
        yatz_predict_lossless_16x16(h, p, mb.i_intra16x16_pred_mode);
        encode_i16x16_lossless(h, p);
        return;
    }
    // The prediction goes into the reconstruction buffer, where the transform subtracts it and the
    // inverse later adds to it.
    h->predictf.predict_16x16[mb.i_intra16x16_pred_mode](fdec);
    drop_nnz(h, 16 * p, 16);
    alignas(64) dctcoef dct4x4[16][16];
    alignas(64) dctcoef dct_dc[16];
    h->dctf.sub16x16_dct(dct4x4, fenc, fdec);
    for (int i = 0; i < 16; i++)
    {
        // Denoising comes before the DC is taken out, so that the kernel sees the complete block.
        if (mb.b_noise_reduction)
            denoise(h, dct4x4[i], set, 16);
        // The transform returns blocks in coding order but the DC transform works on raster
        // positions. Zeroing coefficient 0 keeps the AC quantiser from coding the DC a second
        // time.
        dct_dc[block_raster[i]] = dct4x4[i][0];
        dct4x4[i][0] = 0;
    }
    // The DC work first: the AC quantiser's wide loads of blocks whose DC was
    // just cleared wait until those narrow stores have reached the cache.
    h->dctf.dct4x4dc(dct_dc);
    // The DC levels need a step twice as large, hence the halved multiplier; the bias is doubled
    // with it so that their product, the rounding fraction, stays the same.
    const int nz_dc = mb.b_trellis
                          ? yatz_quant_luma_dc_trellis(h, dct_dc, cqm, qp, plane_cat(DCT_LUMA_DC, p), 1, 48 + p)
                          : h->quantf.quant_4x4_dc(dct_dc, r.mf[0] >> 1, r.bias[0] << 1);
    int pattern = 0;
    for (int i8 = 0; i8 < 4; i8++)
    {
        const int nz =
            quant4x4x4(h, &dct4x4[4 * i8], cqm, qp, r.mf, r.bias, plane_cat(DCT_LUMA_AC, p), 1, p > 0, 4 * i8);
        if (!nz)
            continue;
        for (int j = 0; j < 4; j++)
            if (nz & (1 << j))
            {
                const int i = 4 * i8 + j;
                // A single block with levels makes the full pattern, since I_16x16 luma AC is
                // coded for the whole macroblock or not at all.
                pattern = 0xF;
                // The levels must be stored before the next line, which dequantises the same array
                // in place.
                h->zigzagf.scan_4x4(h->dct.luma4x4[16 * p + i], dct4x4[i]);
                h->quantf.dequant_4x4(dct4x4[i], r.dequant, qp);
                // Scoring stops at 6, as more could not change the decision below.
                if (score < 6)
                    score += h->quantf.decimate_score15(h->dct.luma4x4[16 * p + i]);
                nnz(h, 16 * p + i) = 1;
            }
    }
    // The AC of a plane with little in it is thrown away. Three blocks scoring 2, 1 and 2 make 5
    // and are dropped; one more point would keep them. The pattern is cleared too, so
    // reconstruction falls back to the DC.
    if (score < 6)
    {
        drop_nnz(h, 16 * p, 16);
        pattern = 0;
    }
    else
        mb.i_cbp_luma |= pattern;
    nnz(h, 48 + p) = nz_dc != 0;
    // The scan precedes the inverse transform because that works in place and destroys the levels.
    if (nz_dc)
    {
        h->zigzagf.scan_4x4(h->dct.luma16x16_dc[p], dct_dc);
        h->dctf.idct4x4dc(dct_dc);
        h->quantf.dequant_4x4_dc(dct_dc, r.dequant, qp);
        // With AC present the DCs return to their blocks and one full inverse handles both. A
        // block without AC levels was quantised to zeros and carries just its DC.
        if (pattern)
            for (int i = 0; i < 16; i++)
                dct4x4[i][0] = dct_dc[block_raster[i]];
    }
    // With neither AC nor DC levels nothing is added, and the prediction stands as the
    // reconstruction.
    if (pattern)
        h->dctf.add16x16_idct(fdec, dct4x4);
    else if (nz_dc)
        h->dctf.add16x16_idct_dc(fdec, dct_dc);
}

// The intra analysis's plane-0 result (reconstruction, flags, pattern and,
// with 2, the levels of the blocks before the last); the first block left
// to code.
int restore_intra(yatz_encoder* h, const pixel* fdec, const uint32_t* nnz_rows, int cbp, const void* levels,
                  size_t level_bytes, void* store, int last)
{
    // Reuses what the analysis left behind instead of coding the same blocks again. The returned
    // index is where the caller's loop starts: 15 for 4x4 blocks, 3 for 8x8.
    yatz_macroblock_state& mb = h->mb;
    for (int y = 0; y < 16; y++)
        memcpy(mb.pic.p_fdec[0] + y * YATZ_FDEC_STRIDE, fdec + 16 * y, 16 * sizeof(pixel));
    // The flags were saved as four rows of four bytes, matching the plane's rows in the cache.
    for (int k = 0; k < 4; k++)
        memcpy(&mb.cache.non_zero_count[yatz_scan8[0] + 8 * k], &nnz_rows[k], 4);
    // This replaces the pattern where the block encoders OR into it; it must therefore come before
    // the remaining block is coded.
    mb.i_cbp_luma = cbp;
    if (mb.i_skip_intra == 2)
        memcpy(store, levels, level_bytes);
    return last;
}

// The blocks must be coded in order, since each predicts from the reconstruction of those before
// it.
void encode_i4x4(yatz_encoder* h, int p, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    // The analysis buffers describe plane 0, so the other planes of 4:4:4 are coded from their
    // first block.
    const int first = p == 0 && mb.i_skip_intra
                          ? restore_intra(h, mb.pic.i4x4_fdec_buf, mb.pic.i4x4_nnz_buf, mb.pic.i4x4_cbp,
                                          mb.pic.i4x4_dct_buf, sizeof(mb.pic.i4x4_dct_buf), h->dct.luma4x4, 15)
                          : 0;
    for (int i = first; i < 16; i++)
    {
        // The padding below writes into the row above the block. For block 3, at x = 4, y = 4, it
        // fills x = 8 to 11 of row 3, which belongs to block 4 and is overwritten when that one is
        // predicted.
        pixel* dst = mb.pic.p_fdec[p] + block_idx_xy_fdec[i];
        // Top without top-right: the last top sample stands for the missing ones.
        if ((mb.i_neighbour4[i] & (YATZ_MB_TOP | YATZ_MB_TOPRIGHT)) == YATZ_MB_TOP)
            for (int k = 4; k < 8; k++)
                dst[k - YATZ_FDEC_STRIDE] = dst[3 - YATZ_FDEC_STRIDE];
        yatz_mb_encode_i4x4(h, p, i, qp, mb.cache.intra4x4_pred_mode[yatz_scan8[i]], 1);
    }
}

void set_nnz8(yatz_encoder* h, int p, int i8, int value)
{
    // An 8x8 transform block marks its four 4x4 entries alike, so that neighbours reading the
    // cache in 4x4 units see it as coded.
    for (int k = 0; k < 4; k++)
        nnz(h, 16 * p + 4 * i8 + k) = (uint8_t)value;
}

// Works like encode_i4x4 on four blocks, with a filtered edge prepared for each prediction.
void encode_i8x8(yatz_encoder* h, int p, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    const int first = p == 0 && mb.i_skip_intra
                          ? restore_intra(h, mb.pic.i8x8_fdec_buf, mb.pic.i8x8_nnz_buf, mb.pic.i8x8_cbp,
                                          mb.pic.i8x8_dct_buf, sizeof(mb.pic.i8x8_dct_buf), h->dct.luma8x8, 3)
                          : 0;
    for (int i = first; i < 4; i++)
    {
        pixel* dst = mb.pic.p_fdec[p] + 8 * (i & 1) + 8 * (i >> 1) * YATZ_FDEC_STRIDE;
        // The mode of an 8x8 block is read at its first 4x4 position in the shared mode cache.
        const int mode = mb.cache.intra4x4_pred_mode[yatz_scan8[4 * i]];
        alignas(16) pixel edge[YATZ_PRED_EDGE_SIZE];
        // The edge reads neighbouring reconstruction, so it has to be built inside the loop, after
        // the previous block was finished.
        h->predictf.predict_8x8_filter(dst, edge, mb.i_neighbour8[i], yatz_pred_i4x4_neighbors[mode]);
        yatz_mb_encode_i8x8(h, p, i, qp, mode, edge, 1);
    }
}

// Inter luma of one plane with the 8x8 transform; score carries over planes.
void encode_inter8x8(yatz_encoder* h, int p, int qp, int& score)
{
    // Decimation works on two levels: a block needs a score of 4 to be kept, and the running total
    // needs 6 for anything in the plane to be kept. Blocks scoring 3, 3, 3 and 0 pass the total
    // with 9 but are dropped one by one.
    yatz_macroblock_state& mb = h->mb;
    // The 8x8 tables are indexed from 0, while the list numbers count the four 4x4 lists first.
    const int cat = p ? YATZ_CQM_8PC - 4 : YATZ_CQM_8PY - 4;
    const int set = p ? 3 : 1;
    // With trellis and CABAC together no score is taken, and a block with any level is kept.
    const bool decimate = mb.b_dct_decimate && !(mb.b_trellis && h->pps->cabac);
    pixel* fdec = mb.pic.p_fdec[p];
    // Just the flags are cleared here; the levels of blocks that are not retained are cleared
    // once, after the decisions.
    clear_nnz(h, 16 * p, 16);
    alignas(64) dctcoef dct8x8[4][64];
    h->dctf.sub16x16_dct8(dct8x8, mb.pic.p_fenc[p], fdec);
    if (mb.b_noise_reduction)
    {
        h->nr.count[set] += 4;
        for (int i = 0; i < 4; i++)
            denoise(h, dct8x8[i], set, 64);
    }
    int retained = 0;
    for (int i = 0; i < 4; i++)
    {
        const int nz =
            mb.b_trellis
                ? yatz_quant_8x8_trellis(h, dct8x8[i], cat, qp, plane_cat(DCT_LUMA_8x8, p), 0, p > 0, 4 * p + i)
                : h->quantf.quant_8x8(dct8x8[i], h->cqm.cqm_quant8[cat][qp], h->cqm.cqm_bias8[cat][qp]);
        if (!nz)
            continue;
        h->zigzagf.scan_8x8(h->dct.luma8x8[4 * p + i], dct8x8[i]);
        if (decimate)
        {
            const int t = h->quantf.decimate_score64(h->dct.luma8x8[4 * p + i]);
            score += t;
            if (t >= 4)
                retained |= 1 << i;
        }
        else
            retained |= 1 << i;
    }
    // A lone block scoring 5 is retained by the loop but dropped here. As score carries over, a
    // later plane of 4:4:4 profits from what earlier planes scored.
    if (score < 6 && decimate)
        retained = 0;
    for (int i = 0; i < 4; i++)
        if (!(retained & (1 << i)))
            zero8x8(h, 4 * p + i);
    // OR, because the planes of 4:4:4 share one luma pattern.
    mb.i_cbp_luma |= retained;
    for (int i = 0; i < 4; i++)
        if (retained & (1 << i))
        {
            // The levels were already copied out by the scan, so dequantising in place loses
            // nothing.
            h->quantf.dequant_8x8(dct8x8[i], h->cqm.cqm_dequant8[cat], qp);
            h->dctf.add8x8_idct8(fdec + 8 * (i & 1) + 8 * (i >> 1) * YATZ_FDEC_STRIDE, dct8x8[i]);
            set_nnz8(h, p, i, 1);
        }
}

// Inter luma of one plane with the 4x4 transform; score carries over planes.
void encode_inter4x4(yatz_encoder* h, int p, int qp, int& score)
{
    // Same two-level decimation as encode_inter8x8, with scores of 4x4 blocks summed over an 8x8.
    // pattern gets a bit for an 8x8 that is kept, kept a bit for a 4x4 block whose levels stay in
    // the store.
    yatz_macroblock_state& mb = h->mb;
    const int cqm = p ? YATZ_CQM_4PC : YATZ_CQM_4PY;
    const Rows4 r = rows4(h, cqm, qp);
    const int set = p ? 2 : 0;
    pixel* fdec = mb.pic.p_fdec[p];
    clear_nnz(h, 16 * p, 16);
    alignas(64) dctcoef dct4x4[16][16];
    h->dctf.sub16x16_dct(dct4x4, mb.pic.p_fenc[p], fdec);
    if (mb.b_noise_reduction)
    {
        h->nr.count[set] += 16;
        for (int i = 0; i < 16; i++)
            denoise(h, dct4x4[i], set, 16);
    }
    // Where uncoded levels are cleared, a block's are cleared once, at the
    // end, unless they are kept: the scan writes every level of a block
    // with any.
    int pattern = 0;
    int kept = 0;
    dctcoef (*levels)[16] = &h->dct.luma4x4[16 * p];
    for (int i8 = 0; i8 < 4; i8++)
    {
        // Starting at 6 passes both limits, so any 8x8 with a level is kept when decimation is
        // off.
        int s8 = mb.b_dct_decimate ? 0 : 6;
        const int nz = quant4x4x4(h, &dct4x4[4 * i8], cqm, qp, r.mf, r.bias, plane_cat(DCT_LUMA_4x4, p), 0, p > 0,
                                  16 * p + 4 * i8);
        if (!nz)
            continue;
        // Visits the set bits from the lowest up; m &= m - 1 removes the one just handled.
        for (unsigned m = nz; m; m &= m - 1)
        {
            const int i = 4 * i8 + __builtin_ctz(m);
            h->zigzagf.scan_4x4(levels[i], dct4x4[i]);
            h->quantf.dequant_4x4(dct4x4[i], r.dequant, qp);
            if (s8 < 6)
                s8 += h->quantf.decimate_score16(levels[i]);
            nnz(h, 16 * p + i) = 1;
        }
        // The total includes 8x8 blocks dropped by the next test. Two scoring 3 bring it to 6, yet
        // neither is coded.
        score += s8;
        if (s8 < 4)
            clear_nnz(h, 16 * p + 4 * i8, 4);
        else
        {
            pattern |= 1 << i8;
            // For i8 = 2 and nz = 5 this sets bits 8 and 10, the blocks' numbers within the plane.
            kept |= nz << (4 * i8);
        }
    }
    if (score < 6)
    {
        drop_nnz(h, 16 * p, 16);
        return;
    }
    // Clears the store for blocks without a kept bit, both those that quantised to nothing and
    // those in a dropped 8x8. Leaving them would let old levels reach the CABAC flag decisions.
    if (zero_uncoded(h))
        for (unsigned cleared = ~kept & 0xFFFF; cleared; cleared &= cleared - 1)
            zero4x4(h, 16 * p + __builtin_ctz(cleared), 1);
    mb.i_cbp_luma |= pattern;
    // The inverse runs on the whole 8x8; its blocks without levels hold zeros and add nothing.
    for (int i8 = 0; i8 < 4; i8++)
        if (pattern & (1 << i8))
            h->dctf.add8x8_idct(fdec + 8 * (i8 & 1) + 8 * (i8 >> 1) * YATZ_FDEC_STRIDE, &dct4x4[4 * i8]);
}

// Quantises the chroma DC values (4 or 8) with the coefficient-0 rows.
int quant_chroma_dc(yatz_encoder* h, dctcoef* dc, int n, const Rows4& r, int qp, int b_intra)
{
    // The trellis takes the whole set of values and needs no rows. Otherwise the values go in
    // groups of four, so 4:2:2 makes two calls, with multiplier and bias adjusted as for the luma
    // DC.
    if (h->mb.b_trellis)
        return yatz_quant_chroma_dc_trellis(h, dc, qp, b_intra);
    int nz = 0;
    for (int k = 0; k < n; k += 4)
        nz |= h->quantf.quant_2x2_dc(dc + k, r.mf[0] >> 1, r.bias[0] << 1);
    return nz;
}

// The 2x2 inverse with dequantisation: block DCs top-left, top-right,
// bottom-left, bottom-right from the levels in transform order.
void idct_dequant_2x2(dctcoef out[4], const dctcoef e[4], int d)
{
    // s and t undo the top-to-bottom difference, u and w do it for the left-to-right part. Levels
    // 3, 1, 0, 0 with d = 160 give s = 4 and t = 2, so both top blocks get 4 * 160 >> 5 = 20 and
    // both bottom ones 10.
    const int s = e[0] + e[1], t = e[0] - e[1], u = e[2] + e[3], w = e[2] - e[3];
    out[0] = (dctcoef)(((s + u) * d) >> 5);
    out[1] = (dctcoef)(((s - u) * d) >> 5);
    out[2] = (dctcoef)(((t + w) * d) >> 5);
    out[3] = (dctcoef)(((t - w) * d) >> 5);
}

void store_chroma_dc(yatz_encoder* h, int c, const dctcoef* dc, bool b422)
{
    // In 4:2:0 the two middle values trade places: transform outputs a, b, c, d are stored as a,
    // c, b, d. Call it before the inverse, which may overwrite dc.
    for (int k = 0; k < (b422 ? 8 : 4); k++)
        h->dct.chroma_dc[c][k] = dc[b422 ? chroma_dc_order_422[k] : chroma_dc_order_420[k]];
}

// Adds the DC-only reconstruction of the levels in dc (changed).
void add_chroma_dconly(yatz_encoder* h, pixel* fdec, dctcoef* dc, bool b422, int (*dequant)[16], int qp, int d)
{
    if (b422)
    {
        // qp is the chroma AC quantiser; the 3 that 4:2:2 adds for its DC is added here, so
        // passing an already raised QP would count it twice. d, in contrast, must already belong
        // to the DC quantiser and is used by 4:2:0 alone.
        h->quantf.idct_dequant_2x4_dconly(dc, dequant, qp + 3);
        h->dctf.add8x8_idct_dc(fdec, dc);
        // The second four DCs belong to the lower 8x8 of the plane.
        h->dctf.add8x8_idct_dc(fdec + 8 * YATZ_FDEC_STRIDE, dc + 4);
        return;
    }
    alignas(16) dctcoef out[4];
    idct_dequant_2x2(out, dc, d);
    h->dctf.add8x8_idct_dc(fdec, out);
}

int chroma_ac_entry(int c, int b)
{
    // Plane c starts at entry 16 + 16 c, and blocks 4 to 7 skip four entries so that they sit
    // below blocks 0 to 3 in the cache instead of beside them. For c = 1, b = 5 the entry is 16 +
    // 16 + 5 + 4 = 41.
    return 16 + 16 * c + b + (b >= 4 ? 4 : 0);
}

// Drops the AC blocks of one chroma plane: entries of blocks 0-3 and 4-7
// (4:2:2) are runs of four.
__attribute__((always_inline)) inline void drop_chroma_ac(yatz_encoder* h, int c, int blocks)
{
    drop_nnz(h, chroma_ac_entry(c, 0), 4);
    if (blocks == 8)
        drop_nnz(h, chroma_ac_entry(c, 4), 4);
}

// Inter luma of 8x8 block i8 of one plane without transform: the residual
// samples, by 8x8 or by 4x4 block; whether any is non-zero.
int encode_inter_lossless8x8(yatz_encoder* h, int p, int i8)
{
    // The flags are assigned whether or not there are samples to code. The result is shifted into
    // pattern bits by the callers, so it has to stay 0 or 1.
    yatz_macroblock_state& mb = h->mb;
    if (mb.b_transform_8x8)
    {
        const int off = 8 * (i8 & 1), row = 8 * (i8 >> 1);
        const int nz = h->zigzagf.sub_8x8(h->dct.luma8x8[4 * p + i8], mb.pic.p_fenc[p] + off + row * YATZ_FENC_STRIDE,
                                          mb.pic.p_fdec[p] + off + row * YATZ_FDEC_STRIDE);
        set_nnz8(h, p, i8, nz);
        return nz;
    }
    int nz = 0;
    for (int j = 0; j < 4; j++)
    {
        const int i = 4 * i8 + j;
        const int nz4 = h->zigzagf.sub_4x4(h->dct.luma4x4[16 * p + i], mb.pic.p_fenc[p] + block_idx_xy_fenc[i],
                                           mb.pic.p_fdec[p] + block_idx_xy_fdec[i]);
        nnz(h, 16 * p + i) = (uint8_t)nz4;
        nz |= nz4;
    }
    return nz;
}

void encode_inter_lossless(yatz_encoder* h, int p)
{
    for (int i8 = 0; i8 < 4; i8++)
        h->mb.i_cbp_luma |= encode_inter_lossless8x8(h, p, i8) << i8;
}

// Chroma of one plane without transform: AC samples per block, the block
// DCs as the plane's DC levels in coding order.
void encode_chroma_lossless(yatz_encoder* h, int c, bool b422)
{
    // Maps a block to its place among the coded DC levels, the opposite direction to
    // chroma_dc_order_422, which maps a place to a transform output.
    static const int chroma422_scan[8] = {0, 2, 1, 5, 3, 6, 4, 7};
    yatz_macroblock_state& mb = h->mb;
    int any_dc = 0;
    for (int b = 0; b < (b422 ? 8 : 4); b++)
    {
        const int entry = chroma_ac_entry(c, b);
        const int off = 4 * (b & 1), row = 4 * (b >> 1);
        // The kernel writes the block's DC straight into its final place, so no separate
        // reordering step follows.
        dctcoef* dc = &h->dct.chroma_dc[c][b422 ? chroma422_scan[b] : b];
        const int nz = h->zigzagf.sub_4x4ac(h->dct.luma4x4[entry], mb.pic.p_fenc[1 + c] + off + row * YATZ_FENC_STRIDE,
                                            mb.pic.p_fdec[1 + c] + off + row * YATZ_FDEC_STRIDE, dc);
        nnz(h, entry) = (uint8_t)nz;
        // At this point the value merely says that some AC is present; yatz_mb_encode_chroma turns
        // it into the final 0, 1 or 2 after both planes.
        mb.i_cbp_chroma |= nz;
        any_dc |= *dc != 0;
    }
    nnz(h, 49 + c) = (uint8_t)any_dc;
}

} // namespace

// Codes block i of plane p and leaves its reconstruction ready for the next block's prediction.
// With b_predict zero the prediction must already be in the reconstruction buffer. The pattern bit
// is set but not cleared here, so i_cbp_luma has to be reset before the first block.
void yatz_mb_encode_i4x4(yatz_encoder* h, int p, int i, int qp, int mode, int b_predict)
{
    yatz_macroblock_intra_neighbours(h);
    yatz_macroblock_state& mb = h->mb;
    const int cqm = p ? YATZ_CQM_4IC : YATZ_CQM_4IY;
    const Rows4 r = rows4(h, cqm, qp);
    pixel* dst = mb.pic.p_fdec[p] + block_idx_xy_fdec[i];
    if (h->b_lossless)
    {
        if (b_predict)
            yatz_predict_lossless_4x4(h, dst, p, i, mode);
        const int nz = h->zigzagf.sub_4x4(h->dct.luma4x4[16 * p + i], mb.pic.p_fenc[p] + block_idx_xy_fenc[i], dst);
        nnz(h, 16 * p + i) = (uint8_t)nz;
        // Four consecutive blocks share a pattern bit: blocks 4 to 7 set bit 1.
        mb.i_cbp_luma |= nz << (i >> 2);
        return;
    }
    if (b_predict)
        h->predictf.predict_4x4[mode](dst);
    alignas(64) dctcoef dct[16];
    h->dctf.sub4x4_dct(dct, mb.pic.p_fenc[p] + block_idx_xy_fenc[i], dst);
    if (mb.b_noise_reduction)
        denoise(h, dct, p ? 2 : 0, 16);
    const int nz = mb.b_trellis ? yatz_quant_4x4_trellis(h, dct, cqm, qp, plane_cat(DCT_LUMA_4x4, p), 1, p > 0,
                                                         16 * p + i)
                                : h->quantf.quant_4x4(dct, r.mf, r.bias);
    nnz(h, 16 * p + i) = nz != 0;
    // The flag alone is not enough under CABAC, so the store is cleared as well; the
    // reconstruction remains the prediction.
    if (!nz)
        zero4x4(h, 16 * p + i, 1);
    else
    {
        mb.i_cbp_luma |= 1 << (i >> 2);
        // Store, then dequantise, then add: the second step overwrites the levels, and the inverse
        // needs its result.
        h->zigzagf.scan_4x4(h->dct.luma4x4[16 * p + i], dct);
        h->quantf.dequant_4x4(dct, r.dequant, qp);
        h->dctf.add4x4_idct(dst, dct);
    }
}

// The 8x8 counterpart of yatz_mb_encode_i4x4, with the same demands on the pattern and on
// b_predict. edge is read for prediction alone, so it matters just when b_predict is set.
void yatz_mb_encode_i8x8(yatz_encoder* h, int p, int i, int qp, int mode, pixel* edge, int b_predict)
{
    yatz_macroblock_intra_neighbours(h);
    yatz_macroblock_state& mb = h->mb;
    const int cat = p ? YATZ_CQM_8IC - 4 : YATZ_CQM_8IY - 4;
    pixel* dst = mb.pic.p_fdec[p] + 8 * (i & 1) + 8 * (i >> 1) * YATZ_FDEC_STRIDE;
    pixel* fenc = mb.pic.p_fenc[p] + 8 * (i & 1) + 8 * (i >> 1) * YATZ_FENC_STRIDE;
    if (h->b_lossless)
    {
        if (b_predict)
            yatz_predict_lossless_8x8(h, dst, p, i, mode, edge);
        const int nz = h->zigzagf.sub_8x8(h->dct.luma8x8[4 * p + i], fenc, dst);
        // All four 4x4 entries take the one flag of the block, and the pattern has one bit for it.
        set_nnz8(h, p, i, nz);
        mb.i_cbp_luma |= nz << i;
        return;
    }
    if (b_predict)
        h->predictf.predict_8x8[mode](dst, edge);
    alignas(64) dctcoef dct[64];
    h->dctf.sub8x8_dct8(dct, fenc, dst);
    if (mb.b_noise_reduction)
        denoise(h, dct, p ? 3 : 1, 64);
    const int nz = mb.b_trellis
                       ? yatz_quant_8x8_trellis(h, dct, cat, qp, plane_cat(DCT_LUMA_8x8, p), 1, p > 0, 4 * p + i)
                       : h->quantf.quant_8x8(dct, h->cqm.cqm_quant8[cat][qp], h->cqm.cqm_bias8[cat][qp]);
    set_nnz8(h, p, i, nz != 0);
    if (!nz)
        zero8x8(h, 4 * p + i);
    else
    {
        mb.i_cbp_luma |= 1 << i;
        h->zigzagf.scan_8x8(h->dct.luma8x8[4 * p + i], dct);
        h->quantf.dequant_8x8(dct, h->cqm.cqm_dequant8[cat], qp);
        h->dctf.add8x8_idct8(dst, dct);
    }
}

// Codes both subsampled chroma planes over a prediction already in the reconstruction buffer and
// sets i_cbp_chroma: 0 for nothing, 1 for DC alone, 2 when AC is present. A cheap path first tries
// to settle low-detail inter residuals with DC alone; otherwise the full transform runs.
void yatz_mb_encode_chroma(yatz_encoder* h, int b_inter, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    const bool b422 = h->sps->chroma_format_idc == 2;
    const int blocks = b422 ? 8 : 4;
    const bool decimate = b_inter && mb.b_dct_decimate;
    const int cat = b_inter ? YATZ_CQM_4PC : YATZ_CQM_4IC;
    // The DC of 4:2:2 is quantised at a QP three higher, which needs its own multiplier and bias
    // rows.
    const int qp_dc = b422 ? qp + 3 : qp;
    const Rows4 r = rows4(h, cat, qp);
    const Rows4 r_dc = rows4(h, cat, qp_dc);
    // The DC dequantisation factor: the row repeats every 6 QP steps and the factor doubles with
    // each repeat. For qp_dc = 26 it is row 26 % 6 = 2 shifted left by 26 / 6 = 4.
    const int d = r.dequant[qp_dc % 6][0] << (qp_dc / 6);
    mb.i_cbp_chroma = 0;
    // CABAC's DC flags are decided from the levels.
    if (zero_uncoded(h))
        memset(h->dct.chroma_dc, 0, sizeof(h->dct.chroma_dc));
    if (mb.b_noise_reduction)
        h->nr.count[2] += 4;
    // Starting from empty planes, the paths below need to touch just the blocks they code.
    for (int c = 0; c < 2; c++)
        drop_chroma_ac(h, c, blocks);

    if (h->b_lossless)
    {
        for (int c = 0; c < 2; c++)
            encode_chroma_lossless(h, c, b422);
        // Folds two facts into one number: AC present makes 1 + 1 = 2, DC alone 0 + 1 = 1, and
        // neither 0.
        mb.i_cbp_chroma += (nnz(h, 49) | nnz(h, 50) | mb.i_cbp_chroma) != 0;
        return;
    }

    // The shortcut is for inter blocks at a sufficiently high QP. Noise reduction rules it out,
    // because denoising needs the full coefficients.
    if (decimate && qp >= (mb.b_trellis ? 12 : 18) && !mb.b_noise_reduction)
    {
        // A distortion too small to be worth coding at this QP. A lambda2 entry of 1000 gives 1032
        // >> 6 = 16 for an 8x8 plane and 1016 >> 5 = 31 for the 8x16 plane of 4:2:2, which has
        // twice the samples.
        const int thresh = b422 ? (yatz_lambda2_tab[qp] + 16) >> 5 : (yatz_lambda2_tab[qp] + 32) >> 6;
        int ssd[2];
        const int var = h->pixf.var2[b422 ? PIXEL_8x16 : PIXEL_8x8](mb.pic.p_fenc[1], mb.pic.p_fdec[1], ssd);
        // Low variance over both planes means the residual is nearly flat, so AC is not tried. The
        // ssd values include the mean and decide for each plane whether its DC is worth coding.
        if (var < 4 * thresh)
        {
            // Both flags must be reset here, since a plane left by one of the continues keeps its
            // prediction and codes nothing.
            nnz(h, 49) = nnz(h, 50) = 0;
            for (int c = 0; c < 2; c++)
            {
                if (ssd[c] <= thresh)
                    continue;
                pixel* fenc = mb.pic.p_fenc[1 + c];
                pixel* fdec = mb.pic.p_fdec[1 + c];
                alignas(16) dctcoef dc[8];
                if (b422)
                    h->dctf.sub8x16_dct_dc(dc, fenc, fdec);
                else
                    h->dctf.sub8x8_dct_dc(dc, fenc, fdec);
                if (!quant_chroma_dc(h, dc, blocks, r_dc, qp_dc, !b_inter))
                    continue;
                // The optimiser may lower or remove levels in dc; a zero result leaves the plane
                // uncoded. Above 2048 it is not run and the quantised levels stand.
                if (d <= 2048 &&
                    !(b422 ? h->quantf.optimize_chroma_2x4_dc(dc, d) : h->quantf.optimize_chroma_2x2_dc(dc, d)))
                    continue;
                nnz(h, 49 + c) = 1;
                store_chroma_dc(h, c, dc, b422);
                add_chroma_dconly(h, fdec, dc, b422, r.dequant, qp, d);
                // This path codes no AC, so the final value is written directly and the function
                // returns without the sum at its end.
                mb.i_cbp_chroma = 1;
            }
            return;
        }
    }

    int dc_flags = 0;
    for (int c = 0; c < 2; c++)
    {
        pixel* fenc = mb.pic.p_fenc[1 + c];
        pixel* fdec = mb.pic.p_fdec[1 + c];
        alignas(64) dctcoef dct4x4[8][16];
        alignas(16) dctcoef dc[8];
        h->dctf.sub8x8_dct(&dct4x4[0], fenc, fdec);
        if (b422)
            h->dctf.sub8x8_dct(&dct4x4[4], fenc + 8 * YATZ_FENC_STRIDE, fdec + 8 * YATZ_FDEC_STRIDE);
        if (mb.b_noise_reduction)
            for (int b = 0; b < blocks; b++)
                denoise(h, dct4x4[b], 2, 16);
        if (b422)
            h->dctf.dct2x4dc(dc, dct4x4);
        else
        {
            // dc[1] is top minus bottom and dc[2] left minus right, the order idct_dequant_2x2
            // expects. Block DCs 10, 10, 2, 2 give 24, 16, 0, 0.
            const int d0 = dct4x4[0][0], d1 = dct4x4[1][0], d2 = dct4x4[2][0], d3 = dct4x4[3][0];
            dc[0] = (dctcoef)(d0 + d1 + d2 + d3);
            dc[1] = (dctcoef)((d0 + d1) - (d2 + d3));
            dc[2] = (dctcoef)((d0 - d1) + (d2 - d3));
            dc[3] = (dctcoef)((d0 - d1) - (d2 - d3));
            for (int b = 0; b < 4; b++)
                dct4x4[b][0] = 0;
        }
        // The DC levels first, for the same reason as in the 16x16 intra
        // luma: the blocks' DCs were cleared just now.
        const int nz_dc = quant_chroma_dc(h, dc, blocks, r_dc, qp_dc, !b_inter) != 0;
        // 7 is the limit for chroma AC, so starting there disables decimation for intra blocks or
        // when it is turned off.
        int score = decimate ? 0 : 7;
        bool any_ac = false;
        for (int i8 = 0; i8 < blocks / 4; i8++)
        {
            const int nz = quant4x4x4(h, &dct4x4[4 * i8], cat, qp, r.mf, r.bias, DCT_CHROMA_AC, !b_inter, 1, 0, 0);
            if (!nz)
                continue;
            for (int j = 0; j < 4; j++)
                if (nz & (1 << j))
                {
                    const int b = 4 * i8 + j, entry = chroma_ac_entry(c, b);
                    h->zigzagf.scan_4x4(h->dct.luma4x4[entry], dct4x4[b]);
                    h->quantf.dequant_4x4(dct4x4[b], r.dequant, qp);
                    if (score < 7)
                        score += h->quantf.decimate_score15(h->dct.luma4x4[entry]);
                    nnz(h, entry) = 1;
                    any_ac = true;
                }
        }
        nnz(h, 49 + c) = (uint8_t)nz_dc;
        // The score covers the plane's blocks together. When it stays below 7 the AC already
        // stored is dropped again and the plane continues as DC only.
        if (score < 7 || !any_ac)
        {
            drop_chroma_ac(h, c, blocks);
            if (!nz_dc)
                continue;
            // Run just for planes without AC. If no level survives, the flag set above has to be
            // taken back.
            if (d <= 2048 &&
                !(b422 ? h->quantf.optimize_chroma_2x4_dc(dc, d) : h->quantf.optimize_chroma_2x2_dc(dc, d)))
            {
                nnz(h, 49 + c) = 0;
                continue;
            }
            dc_flags = 1;
            store_chroma_dc(h, c, dc, b422);
            add_chroma_dconly(h, fdec, dc, b422, r.dequant, qp, d);
            continue;
        }
        // Marks AC; the last line of the function turns it into 2.
        mb.i_cbp_chroma = 1;
        if (nz_dc)
        {
            dc_flags = 1;
            store_chroma_dc(h, c, dc, b422);
            if (b422)
                h->quantf.idct_dequant_2x4_dc(dc, dct4x4, r.dequant, qp + 3);
            else
            {
                alignas(16) dctcoef out[4];
                // The dequantised DCs go back into coefficient 0 of their blocks, so the inverse
                // below restores DC and AC together. Without DC levels those coefficients are
                // still zero from the split.
                idct_dequant_2x2(out, dc, d);
                for (int b = 0; b < 4; b++)
                    dct4x4[b][0] = out[b];
            }
        }
        h->dctf.add8x8_idct(fdec, &dct4x4[0]);
        if (b422)
            h->dctf.add8x8_idct(fdec + 8 * YATZ_FDEC_STRIDE, &dct4x4[4]);
    }
    // With AC the value goes from 1 to 2 whatever the DC did; without it the sum is just dc_flags,
    // 0 or 1.
    mb.i_cbp_chroma += dc_flags | mb.i_cbp_chroma;
}

namespace {

// The P_SKIP prediction from list 0, reference 0 with the clipped vector.
// A vector clipped to the macroblock's range, component by component.
void clip_mv(const yatz_macroblock_state& mb, const int16_t mv[2], int& x, int& y)
{
    x = std::min(std::max((int)mv[0], mb.mv_min[0]), mb.mv_max[0]);
    y = std::min(std::max((int)mv[1], mb.mv_min[1]), mb.mv_max[1]);
}

// The skip prediction from list 0, reference 0: luma (or a 4:4:4 plane)
// weighted, the two chroma planes of 4:2:0 and 4:2:2 unweighted, and the
// chroma weight of plane p applied in place.
void pskip_plane(yatz_encoder* h, int p, int mvx, int mvy)
{
    yatz_macroblock_state& mb = h->mb;
    // Plane p's reference pointers start at index 4 * p, and mc_luma gets the address of the
    // first, not a single plane. The list 0, reference 0 weight is applied in the same call.
    h->mc.mc_luma(mb.pic.p_fdec[p], YATZ_FDEC_STRIDE, &mb.pic.p_fref[0][0][4 * p], mb.pic.i_stride[p], mvx, mvy, 16,
                  16, &h->sh.weight[0][p]);
}
void pskip_chroma(yatz_encoder* h, int mvx, int mvy)
{
    yatz_macroblock_state& mb = h->mb;
    const int rows = 16 >> mb.chroma_v_shift;
    // A zero vector needs no interpolation, just a split of the interleaved reference into the two
    // planes.
    if (mvx == 0 && mvy == 0)
        h->mc.load_deinterleave_chroma_fdec(mb.pic.p_fdec[1], mb.pic.p_fref[0][0][4], mb.pic.i_stride[1], rows);
    else
        h->mc.mc_chroma(mb.pic.p_fdec[1], mb.pic.p_fdec[2], YATZ_FDEC_STRIDE, mb.pic.p_fref[0][0][4],
                        mb.pic.i_stride[1], mvx, (2 * mvy) >> mb.chroma_v_shift, 8, rows);
}
void pskip_weight_chroma(yatz_encoder* h, int p)
{
    yatz_macroblock_state& mb = h->mb;
    const yatz_weight& w = h->sh.weight[0][p];
    // No kernels means no weighting, and the prediction stays as it is.
    if (w.weight_kernels)
        w.weight_kernels[2](mb.pic.p_fdec[p], YATZ_FDEC_STRIDE, mb.pic.p_fdec[p], YATZ_FDEC_STRIDE, &w,
                            16 >> mb.chroma_v_shift);
}

// The P_SKIP prediction with the cached vector of block 0.
void predict_pskip(yatz_encoder* h)
{
    int mvx, mvy;
    // The vector is read from the cache of the chosen macroblock, whereas
    // yatz_macroblock_probe_skip predicts from pskip_mv.
    clip_mv(h->mb, h->mb.cache.mv[0][yatz_scan8[0]], mvx, mvy);
    const bool b444 = h->sps->chroma_format_idc == 3;
    for (int p = 0; p < (b444 ? 3 : 1); p++)
        pskip_plane(h, p, mvx, mvy);
    if (b444)
        return;
    pskip_chroma(h, mvx, mvy);
    for (int p = 1; p < 3; p++)
        pskip_weight_chroma(h, p);
}

void store_cbp(yatz_encoder* h, int cbp)
{
    h->mb.cbp[h->mb.i_mb_xy] = (int16_t)cbp;
}

// The coded block pattern of the macroblock's luma and chroma bits, with
// the DC flags CABAC codes.
void store_coded_pattern(yatz_encoder* h)
{
    // Bits 0 to 3 are luma, 4 and 5 chroma, 8 to 10 the DC flags of the three planes. Full luma,
    // chroma 2 and DC flags in planes 0 and 1 give 0x2F | 0x100 | 0x200 = 0x32F. The flags must be
    // 0 or 1 to keep to their bits.
    int cbp = h->mb.i_cbp_chroma << 4 | h->mb.i_cbp_luma;
    if (h->pps->cabac)
        cbp |= nnz(h, 48) << 8 | nnz(h, 49) << 9 | nnz(h, 50) << 10;
    store_cbp(h, cbp);
}

// Plane p of an I_16x16, I_8x8 or I_4x4 macroblock at quantiser qp.
void encode_intra_plane(yatz_encoder* h, int p, int qp)
{
    if (h->mb.i_type == YATZ_I_16x16)
        encode_i16x16(h, p, qp);
    else if (h->mb.i_type == YATZ_I_8x8)
        encode_i8x8(h, p, qp);
    else
        encode_i4x4(h, p, qp);
}

} // namespace

// Encodes the macroblock in its chosen type: prediction where still needed, residual,
// reconstruction in p_fdec, levels, flags and pattern. PCM and skip leave early. The type itself
// may change, from skip to a coded type when skipping is barred, or to skip when nothing was left
// to code.
void yatz_macroblock_encode(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    const bool b444 = h->sps->chroma_format_idc == 3;
    const int planes = b444 ? 3 : 1;
    const int v_shift = mb.chroma_v_shift;
    // The plane encoders OR into the pattern, and the luma DC flags are written by I_16x16 alone,
    // so both start from zero.
    mb.i_cbp_luma = 0;
    for (int p = 0; p < planes; p++)
        nnz(h, 48 + p) = 0;

    if (mb.i_type == YATZ_I_PCM)
    {
        // PCM samples are sent as they are, so the reconstruction is a copy of the source.
        for (int p = 0; p < planes; p++)
            for (int y = 0; y < 16; y++)
                memcpy(mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE, mb.pic.p_fenc[p] + y * YATZ_FENC_STRIDE,
                       16 * sizeof(pixel));
        if (!b444)
            for (int p = 1; p < 3; p++)
                for (int y = 0; y < 16 >> v_shift; y++)
                    memcpy(mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE, mb.pic.p_fenc[p] + y * YATZ_FENC_STRIDE,
                           8 * sizeof(pixel));
        return;
    }

    // Where skip is barred the type becomes the coded equivalent here, and the return near the end
    // keeps it from being turned back.
    const bool allow_skip = mb.b_allow_skip;
    if (!allow_skip)
    {
        if (mb.i_type == YATZ_P_SKIP)
            mb.i_type = YATZ_P_L0;
        else if (mb.i_type == YATZ_B_SKIP)
            mb.i_type = YATZ_B_DIRECT;
    }
    if (yatz_is_skip(mb.i_type))
    {
        // b_skip_mc says the prediction is already in the reconstruction buffer, as after a
        // successful yatz_macroblock_probe_skip.
        if (!mb.b_skip_mc)
        {
            if (mb.i_type == YATZ_P_SKIP)
                predict_pskip(h);
            else
                yatz_mb_mc(h);
        }
        clear_nnz(h, 0, 16 * planes);
        if (!b444)
            for (int c = 0; c < 2; c++)
            {
                // The AC entries of blocks 0-3 and 4-7 (4:2:2) of the plane.
                clear_nnz(h, chroma_ac_entry(c, 0), 4);
                // In 4:2:0 these entries belong to no block and clearing them has no effect on the
                // coding.
                clear_nnz(h, chroma_ac_entry(c, 4), 4);
            }
        mb.i_cbp_luma = mb.i_cbp_chroma = 0;
        store_cbp(h, 0);
        return;
    }

    const int qp = mb.i_qp;
    if (yatz_is_intra(mb.i_type))
    {
        yatz_macroblock_intra_neighbours(h);
        // For intra the transform size follows from the type; inter keeps the choice made earlier.
        mb.b_transform_8x8 = mb.i_type == YATZ_I_8x8;
        for (int p = 0; p < planes; p++)
            encode_intra_plane(h, p, p ? mb.i_chroma_qp : qp);
    }
    else
    {
        if (!mb.b_skip_mc)
            yatz_mb_mc(h);
        // One score for the whole macroblock: in 4:4:4 the planes add to it in turn.
        int score = 0;
        for (int p = 0; p < planes; p++)
        {
            const int plane_qp = p ? mb.i_chroma_qp : qp;
            if (h->b_lossless)
                encode_inter_lossless(h, p);
            else if (mb.b_transform_8x8)
                encode_inter8x8(h, p, plane_qp, score);
            else
                encode_inter4x4(h, p, plane_qp, score);
        }
    }

    // In 4:4:4 the second and third planes were coded like luma above and use the luma pattern.
    if (b444)
        mb.i_cbp_chroma = 0;
    else
    {
        if (yatz_is_intra(mb.i_type))
        {
            yatz_predict_t* pred = h->sps->chroma_format_idc == 2 ? h->predictf.predict_8x16c : h->predictf.predict_8x8c;
            if (h->b_lossless)
                yatz_predict_lossless_chroma(h, mb.i_chroma_pred_mode);
            else
            {
                pred[mb.i_chroma_pred_mode](mb.pic.p_fdec[1]);
                pred[mb.i_chroma_pred_mode](mb.pic.p_fdec[2]);
            }
        }
        yatz_mb_encode_chroma(h, !yatz_is_intra(mb.i_type), mb.i_chroma_qp);
    }
    // Stored before the type can turn into skip; in that case both patterns are zero, so the entry
    // is too.
    store_coded_pattern(h);

    if (!allow_skip)
        return;
    // A P macroblock can become a skip when the decoder would derive the same prediction by
    // itself: one 16x16 partition, reference 0, the predicted skip vector and no residual. A
    // direct B macroblock needs just the empty residual.
    if (mb.i_type == YATZ_P_L0 && mb.i_partition == YATZ_D_16x16 && !mb.i_cbp_luma && !mb.i_cbp_chroma &&
        mb.cache.mv[0][yatz_scan8[0]][0] == mb.cache.pskip_mv[0] &&
        mb.cache.mv[0][yatz_scan8[0]][1] == mb.cache.pskip_mv[1] && mb.cache.ref[0][yatz_scan8[0]] == 0)
        mb.i_type = YATZ_P_SKIP;
    else if (mb.i_type == YATZ_B_DIRECT && !mb.i_cbp_luma && !mb.i_cbp_chroma)
        mb.i_type = YATZ_B_SKIP;
}

namespace {

// Chroma 4x4 blocks of luma 8x8 partition i8 (one in 4:2:0, two stacked in
// 4:2:2): their index in the plane's raster order.
int partition_chroma_block(int i8, int j, bool b422)
{
    // Chroma blocks of 4:2:2 are numbered two to a row over four rows. Partition 3 owns 1 + 4 = 5
    // and, for j = 1, 7 below it.
    return b422 ? (i8 & 1) + 4 * (i8 >> 1) + 2 * j : i8;
}

// Luma (one plane) of partition i8 with the 8x8 transform.
void encode_p8x8_dct8(yatz_encoder* h, int p, int i8, int qp, pixel* fenc, pixel* fdec)
{
    yatz_macroblock_state& mb = h->mb;
    const int cat = p ? YATZ_CQM_8PC - 4 : YATZ_CQM_8PY - 4;
    alignas(64) dctcoef dct[64];
    h->dctf.sub8x8_dct8(dct, fenc, fdec);
    if (mb.b_noise_reduction)
        denoise(h, dct, p ? 3 : 1, 64);
    const int nz =
        mb.b_trellis ? yatz_quant_8x8_trellis(h, dct, cat, qp, plane_cat(DCT_LUMA_8x8, p), 0, p > 0, 4 * p + i8)
                     : h->quantf.quant_8x8(dct, h->cqm.cqm_quant8[cat][qp], h->cqm.cqm_bias8[cat][qp]);
    dctcoef* level = h->dct.luma8x8[4 * p + i8];
    bool retained = false;
    if (nz)
    {
        h->zigzagf.scan_8x8(level, dct);
        // The partition is judged alone, with a limit of 4 and no macroblock total. With trellis,
        // any level is enough to keep it.
        retained = !(mb.b_dct_decimate && !mb.b_trellis) || h->quantf.decimate_score64(level) >= 4;
    }
    set_nnz8(h, p, i8, retained);
    if (!retained)
    {
        zero8x8(h, 4 * p + i8);
        return;
    }
    h->quantf.dequant_8x8(dct, h->cqm.cqm_dequant8[cat], qp);
    h->dctf.add8x8_idct8(fdec, dct);
    mb.i_cbp_luma |= 1 << i8;
}

// Luma (one plane) of partition i8 with the 4x4 transform.
void encode_p8x8_dct4(yatz_encoder* h, int p, int i8, int qp, pixel* fenc, pixel* fdec)
{
    yatz_macroblock_state& mb = h->mb;
    const int cqm = p ? YATZ_CQM_4PC : YATZ_CQM_4PY;
    const Rows4 r = rows4(h, cqm, qp);
    const int first = 16 * p + 4 * i8;
    // 4 equals the limit tested below, so decimation is off from the start when not wanted.
    int score = mb.b_dct_decimate ? 0 : 4;
    alignas(64) dctcoef dct4x4[4][16];
    h->dctf.sub8x8_dct(dct4x4, fenc, fdec);
    drop_nnz(h, first, 4);
    if (mb.b_noise_reduction)
        for (int j = 0; j < 4; j++)
            denoise(h, dct4x4[j], p ? 2 : 0, 16);
    const int nz = quant4x4x4(h, dct4x4, cqm, qp, r.mf, r.bias, plane_cat(DCT_LUMA_4x4, p), 0, p > 0, first);
    if (!nz)
        return;
    for (int j = 0; j < 4; j++)
        if (nz & (1 << j))
        {
            h->zigzagf.scan_4x4(h->dct.luma4x4[first + j], dct4x4[j]);
            h->quantf.dequant_4x4(dct4x4[j], r.dequant, qp);
            if (score < 4)
                score += h->quantf.decimate_score16(h->dct.luma4x4[first + j]);
            nnz(h, first + j) = 1;
        }
    // Flags and levels set in the loop are taken back, and the prediction remains as the
    // reconstruction.
    if (score < 4)
    {
        drop_nnz(h, first, 4);
        return;
    }
    h->dctf.add8x8_idct(fdec, dct4x4);
    mb.i_cbp_luma |= 1 << i8;
}

// One inter 4x4 block over its prediction (coefficient 0 dropped for an
// AC block): transform, denoise, quantise, its flag, and its levels and
// reconstruction when any level survives.
void encode_inter_block(yatz_encoder* h, int entry, pixel* fenc, pixel* fdec, int cqm, int qp, int set, int cat,
                        int b_chroma, int trellis_idx, bool ac)
{
    yatz_macroblock_state& mb = h->mb;
    const Rows4 r = rows4(h, cqm, qp);
    alignas(64) dctcoef dct[16];
    h->dctf.sub4x4_dct(dct, fenc, fdec);
    if (mb.b_noise_reduction)
        denoise(h, dct, set, 16);
    // Done after denoising and before quantisation, so the DC of a chroma block can neither be
    // coded nor reach the reconstruction.
    if (ac)
        dct[0] = 0;
    const int nz = mb.b_trellis ? yatz_quant_4x4_trellis(h, dct, cqm, qp, cat, 0, b_chroma, trellis_idx)
                                : h->quantf.quant_4x4(dct, r.mf, r.bias);
    nnz(h, entry) = nz != 0;
    if (!nz)
    {
        zero4x4(h, entry, 1);
        return;
    }
    h->zigzagf.scan_4x4(h->dct.luma4x4[entry], dct);
    h->quantf.dequant_4x4(dct, r.dequant, qp);
    h->dctf.add4x4_idct(fdec, dct);
}

} // namespace

// Encodes one 8x8 partition on its own, with its luma and the chroma AC belonging to it. Chroma DC
// spans the whole plane and is not coded here. The macroblock's stored pattern entry is left
// untouched.
void yatz_macroblock_encode_p8x8(yatz_encoder* h, int i8)
{
    yatz_macroblock_state& mb = h->mb;
    const bool b444 = h->sps->chroma_format_idc == 3;
    const bool b422 = h->sps->chroma_format_idc == 2;
    const int x = 8 * (i8 & 1), y = 8 * (i8 >> 1);
    mb.i_cbp_chroma = 0;
    // The other partitions' bits survive, so partitions can be encoded one after another.
    mb.i_cbp_luma &= ~(1 << i8);
    if (!mb.b_skip_mc)
        yatz_mb_mc_8x8(h, i8);

    for (int p = 0; p < (b444 ? 3 : 1); p++)
    {
        pixel* fenc = mb.pic.p_fenc[p] + x + y * YATZ_FENC_STRIDE;
        pixel* fdec = mb.pic.p_fdec[p] + x + y * YATZ_FDEC_STRIDE;
        const int qp = p ? mb.i_chroma_qp : mb.i_qp;
        if (h->b_lossless)
            mb.i_cbp_luma |= encode_inter_lossless8x8(h, p, i8) << i8;
        else if (mb.b_transform_8x8)
            encode_p8x8_dct8(h, p, i8, qp, fenc, fdec);
        else
            encode_p8x8_dct4(h, p, i8, qp, fenc, fdec);
    }
    if (b444)
        return;

    const int qp = mb.i_chroma_qp;
    for (int c = 0; c < 2; c++)
        for (int j = 0; j < (b422 ? 2 : 1); j++)
        {
            const int b = partition_chroma_block(i8, j, b422);
            const int entry = chroma_ac_entry(c, b);
            pixel* fenc = mb.pic.p_fenc[1 + c] + 4 * (b & 1) + 4 * (b >> 1) * YATZ_FENC_STRIDE;
            pixel* fdec = mb.pic.p_fdec[1 + c] + 4 * (b & 1) + 4 * (b >> 1) * YATZ_FDEC_STRIDE;
            if (h->b_lossless)
            {
                // The DC is received because the kernel needs somewhere to write it, and is then
                // discarded.
                dctcoef dc;
                nnz(h, entry) = (uint8_t)h->zigzagf.sub_4x4ac(h->dct.luma4x4[entry], fenc, fdec, &dc);
                continue;
            }
            encode_inter_block(h, entry, fenc, fdec, YATZ_CQM_4PC, qp, 2, DCT_CHROMA_AC, 1, 0, true);
        }
    // Set to 2 whether or not a chroma block kept levels, so chroma AC counts as present for this
    // partition.
    mb.i_cbp_chroma = 2;
}

// Encodes one 4x4 luma block, in each plane for 4:4:4. It makes no prediction, so p_fdec must hold
// one, and it changes flags and levels but not the luma pattern.
void yatz_macroblock_encode_p4x4(yatz_encoder* h, int i4)
{
    yatz_macroblock_state& mb = h->mb;
    const bool b444 = h->sps->chroma_format_idc == 3;
    for (int p = 0; p < (b444 ? 3 : 1); p++)
    {
        const int entry = 16 * p + i4;
        pixel* fenc = mb.pic.p_fenc[p] + block_idx_xy_fenc[i4];
        pixel* fdec = mb.pic.p_fdec[p] + block_idx_xy_fdec[i4];
        if (h->b_lossless)
        {
            nnz(h, entry) = (uint8_t)h->zigzagf.sub_4x4(h->dct.luma4x4[entry], fenc, fdec);
            continue;
        }
        encode_inter_block(h, entry, fenc, fdec, p ? YATZ_CQM_4PC : YATZ_CQM_4PY, p ? mb.i_chroma_qp : mb.i_qp,
                           p ? 2 : 0, plane_cat(DCT_LUMA_4x4, p), p > 0, entry, false);
    }
}

// Tests whether the macroblock could be skipped: returns 1 when the residual against the skip
// prediction would quantise to almost nothing. For P it builds that prediction itself; with bidir
// set it must already be in p_fdec. Levels go to a local array, so the store and the flags stay
// untouched, but the P prediction overwrites p_fdec.
int yatz_macroblock_probe_skip(yatz_encoder* h, int bidir)
{
    yatz_macroblock_state& mb = h->mb;
    const bool b444 = h->sps->chroma_format_idc == 3;
    const bool b422 = h->sps->chroma_format_idc == 2;
    int mvx, mvy;
    clip_mv(mb, mb.cache.pskip_mv, mvx, mvy);
    alignas(64) dctcoef dct4x4[16][16];
    alignas(64) dctcoef level[16];

    for (int p = 0; p < (b444 ? 3 : 1); p++)
    {
        const int qp = p ? mb.i_chroma_qp : mb.i_qp;
        const Rows4 r = rows4(h, p ? YATZ_CQM_4PC : YATZ_CQM_4PY, qp);
        if (!bidir)
            pskip_plane(h, p, mvx, mvy);
        // The flag is read once, the kernels being unable to change it.
        const bool noise_reduction = mb.b_noise_reduction;
        pixel* const fenc = mb.pic.p_fenc[p];
        pixel* const fdec = mb.pic.p_fdec[p];
        // At 8 bits most probes reach all four 8x8 blocks: one transform of
        // the whole plane, which the wide kernels do for less than four 8x8
        // ones. The high-depth 16x16 kernels are four 8x8 ones, and there
        // the probes stop earlier.
        const bool whole = YATZ_BIT_DEPTH == 8;
        if (whole)
            h->dctf.sub16x16_dct(dct4x4, fenc, fdec);
        static const int16_t fenc_offset[4] = {0, 8, 8 * YATZ_FENC_STRIDE, 8 + 8 * YATZ_FENC_STRIDE};
        static const int16_t fdec_offset[4] = {0, 8, 8 * YATZ_FDEC_STRIDE, 8 + 8 * YATZ_FDEC_STRIDE};
        // The total restarts for each plane and uses the limit of the inter luma encoders.
        int score = 0;
        for (int i8 = 0; i8 < 4; i8++)
        {
            dctcoef (*blocks)[16] = &dct4x4[4 * i8];
            if (!whole)
                h->dctf.sub8x8_dct(blocks, fenc + fenc_offset[i8], fdec + fdec_offset[i8]);
            if (noise_reduction)
                for (int j = 0; j < 4; j++)
                    denoise(h, blocks[j], p ? 2 : 0, 16);
            // The plain quantiser is used even when trellis is on.
            const int nz = h->quantf.quant_4x4x4(blocks, r.mf, r.bias);
            if (!nz)
                continue;
            for (int j = 0; j < 4; j++)
                if (nz & (1 << j))
                {
                    h->zigzagf.scan_4x4(level, blocks[j]);
                    score += h->quantf.decimate_score16(level);
                    // Leaves at the first sign of a residual worth coding: three blocks scoring 2
                    // end the probe at the third.
                    if (score >= 6)
                        return 0;
                }
        }
    }

    if (!b444)
    {
        const int qp = mb.i_chroma_qp;
        // Same thresholds as in yatz_mb_encode_chroma. With a threshold of 16, a plane with
        // distortion 10 passes at once, one with 40 has its DC tested, and one with 70 its AC as
        // well.
        const int thresh = b422 ? (yatz_lambda2_tab[qp] + 16) >> 5 : (yatz_lambda2_tab[qp] + 32) >> 6;
        const Rows4 r = rows4(h, YATZ_CQM_4PC, qp);
        const Rows4 r_dc = rows4(h, YATZ_CQM_4PC, b422 ? qp + 3 : qp);
        if (!bidir)
        {
            pskip_chroma(h, mvx, mvy);
            for (int c = 0; c < 2; c++)
                pskip_weight_chroma(h, 1 + c);
        }
        // Both planes' distortion in one pass (the variance is not used).
        int plane_ssd[2];
        h->pixf.var2[b422 ? PIXEL_8x16 : PIXEL_8x8](mb.pic.p_fenc[1], mb.pic.p_fdec[1], plane_ssd);
        for (int c = 0; c < 2; c++)
        {
            pixel* fenc = mb.pic.p_fenc[1 + c];
            pixel* fdec = mb.pic.p_fdec[1 + c];
            const int ssd = plane_ssd[c];
            if (ssd < thresh)
                continue;
            const int blocks = b422 ? 8 : 4;
            alignas(16) dctcoef dc[8];
            if (mb.b_noise_reduction)
            {
                // Denoising needs complete blocks, so the full transform is done now and its
                // result reused for the AC test; otherwise the cheaper DC transform is enough at
                // this stage.
                for (int k = 0; k < blocks / 4; k++)
                    h->dctf.sub8x8_dct(&dct4x4[4 * k], fenc + 8 * k * YATZ_FENC_STRIDE,
                                       fdec + 8 * k * YATZ_FDEC_STRIDE);
                for (int b = 0; b < blocks; b++)
                {
                    denoise(h, dct4x4[b], 2, 16);
                    dc[b] = dct4x4[b][0];
                    dct4x4[b][0] = 0;
                }
            }
            else if (b422)
                h->dctf.sub8x16_dct_dc(dc, fenc, fdec);
            else
                h->dctf.sub8x8_dct_dc(dc, fenc, fdec);
            // A single DC level is enough to reject the skip.
            for (int k = 0; k < blocks; k += 4)
                if (h->quantf.quant_2x2_dc(dc + k, r_dc.mf[0] >> 1, r_dc.bias[0] << 1))
                    return 0;
            if (ssd < 4 * thresh)
                continue;
            // The DCs are left in the blocks: the score below never reads a
            // block's first level, and a block whose only level is its DC
            // scores nothing. (Clearing them would make the quantiser's wide
            // loads wait for the narrow stores.)
            if (!mb.b_noise_reduction)
                for (int k = 0; k < blocks / 4; k++)
                    h->dctf.sub8x8_dct(&dct4x4[4 * k], fenc + 8 * k * YATZ_FENC_STRIDE,
                                       fdec + 8 * k * YATZ_FDEC_STRIDE);
            // The AC limit is 7, as in the chroma encoder, counted for each plane by itself.
            int score = 0;
            for (int k = 0; k < blocks / 4; k++)
            {
                const int nz = h->quantf.quant_4x4x4(&dct4x4[4 * k], r.mf, r.bias);
                if (!nz)
                    continue;
                for (int j = 0; j < 4; j++)
                    if (nz & (1 << j))
                    {
                        h->zigzagf.scan_4x4(level, dct4x4[4 * k + j]);
                        score += h->quantf.decimate_score15(level);
                        if (score >= 7)
                            return 0;
                    }
            }
        }
    }
    // The prediction in p_fdec is the skip prediction, so yatz_macroblock_encode need not build it
    // again.
    mb.b_skip_mc = 1;
    return 1;
}

// Codes the first plane of an inter macroblock over the prediction in p_fdec[0], writes the
// reconstruction there and returns the luma pattern. Chroma is left alone.
int yatz_macroblock_encode_inter_luma(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    mb.i_cbp_luma = 0;
    int score = 0;
    if (mb.b_transform_8x8)
        encode_inter8x8(h, 0, mb.i_qp, score);
    else
        encode_inter4x4(h, 0, mb.i_qp, score);
    return mb.i_cbp_luma;
}

// Codes the first plane for the type in i_type. The pattern stored at the end combines the new
// luma bits with the chroma bits and flags as they stand at the call.
void yatz_macroblock_encode_intra_luma(yatz_encoder* h)
{
    yatz_macroblock_intra_neighbours(h);
    yatz_macroblock_state& mb = h->mb;
    mb.i_cbp_luma = 0;
    nnz(h, 48) = 0;
    mb.b_transform_8x8 = mb.i_type == YATZ_I_8x8;
    encode_intra_plane(h, 0, mb.i_qp);
    store_coded_pattern(h);
}
