/*
 * Prices ways of coding the current macroblock as distortion plus lambda2 times bits, for the
 * whole macroblock, a partition, an intra block or the chroma. A cost normally encodes the
 * candidate first, so that the reconstruction and coefficients in h->mb and h->dct are its own,
 * then measures SSD and the psycho-visual term, then counts bits. CABAC counts in a scratch copy
 * of the slice's coder, CAVLC through the counter in h->out_bs. Whole-macroblock costs are capped
 * ints in SSD units, while part, intra block and chroma costs carry 8 fraction bits, so the two
 * scales do not compare directly. Source measures are cached until yatz_mb_init_fenc_cache clears
 * them.
 */
#include "yatz/encoder/analyse/rdcost.h"

#include "yatz/common/cabac.h"
#include "yatz/common/deblock.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/cabac_size.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/cabacmb.h"
#include "yatz/encoder/cavlcsyntax.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/trellis.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The counting policy of the CABAC macroblock syntax: every bin priced in
// the scratch coder's states, which adapt as writing would; the element
// coders with counting forms use them (their exceptions included).
struct Count
{
    static void decision(yatz_cabac* cb, int ctx, int b)
    {
        // XOR with the bin touches just the low bit of the state, so the two bin values read
        // neighbouring entries: state 10 reads entry 10 for bin 0 and 11 for bin 1, state 11 the
        // reverse. The price must be taken before the state moves on.
        const int s = cb->state[ctx];
        cb->bit_cost += yatz_cabac_entropy[s ^ b];
        cb->state[ctx] = yatz_cabac_transition[s][b];
    }
    // The 0 bin of the terminating context inside an I_16x16 mb_type.
    static void terminal(yatz_cabac* cb) { cb->bit_cost += 7; }
    static uint16_t mvd(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width)
    {
        return yatz_cabac_mvd_size(h, cb, list, idx, width);
    }
    static void ref_p(yatz_encoder* h, yatz_cabac* cb, int idx) { yatz_cabac_ref_p_size(h, cb, idx); }
    static void ref_b(yatz_encoder* h, yatz_cabac* cb, int list, int idx) { yatz_cabac_ref_b_size(h, cb, list, idx); }
    static void cbp_luma(yatz_encoder* h, yatz_cabac* cb) { yatz_cabac_cbp_luma_size(h, cb); }
    static void qp_delta(yatz_encoder* h, yatz_cabac* cb) { yatz_cabac_qp_delta_size(h, cb); }
    static void block_residual(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l)
    {
        // The 8x8 categories have a counting function of their own, so a new 8x8 category has to
        // be added to this test as well.
        if (cat == DCT_LUMA_8x8 || cat == DCT_CHROMAU_8x8 || cat == DCT_CHROMAV_8x8)
            yatz_cabac_block_residual_8x8_rd_c(h, cb, cat, l);
        else
            yatz_cabac_block_residual_rd_c(h, cb, cat, l);
    }
    static void block_residual_422_dc(yatz_encoder* h, yatz_cabac* cb, dctcoef* l)
    {
        yatz_cabac_block_residual_422_dc_size(h, cb, l);
    }
};

// The bits of the current coded macroblock from mb_type to its last
// residual block (no skip, field or end-of-slice flags), in 1/256 bit.
int cabac_macroblock_cost(yatz_encoder* h)
{
    alignas(16) yatz_cabac cb;
    yatz_rd_copy_coder(h, &cb);
    // In 4:4:4, Cb and Cr are coded like luma planes, so the separate chroma syntax is left out.
    const int chroma = h->sps->chroma_format_idc != 3;
    yatz_cabac_mb::mb_type<Count>(h, &cb);
    yatz_cabac_mb::prediction<Count>(h, &cb, chroma);
    yatz_cabac_mb::pattern_and_residual<Count>(h, &cb, chroma);
    return cb.bit_cost;
}

// Callers add up in 64 bits and clamp here before narrowing to int. There is no lower clamp.
inline int64_t capped(int64_t v)
{
    return std::min(v, (int64_t)COST_MAX);
}

// The psycho-visual distortion of the 16x16 luma against the cached source
// measure (computed on first use).
int64_t psy_mb(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    if (!mb.i_psy_rd)
        return 0;
    const uint64_t r = h->pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fdec[0], YATZ_FDEC_STRIDE);
    // The cache holds the measure plus 1, so that 0 can mean "not computed yet" even when the
    // measure itself is 0.
    uint64_t s = mb.fenc_hadamard_cache[0];
    if (s)
        s--;
    else
    {
        s = h->pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE);
        mb.fenc_hadamard_cache[0] = s + 1;
    }
    // The measure packs two 32-bit sums in one word, and each half is compared on its own. With
    // halves (high 5, low 100) against (8, 90) the difference is 3 + 10 = 13; subtracting the
    // whole words would let one half borrow from the other.
    const int64_t d = std::llabs((int64_t)(int32_t)r - (int32_t)s) +
                      std::llabs((int64_t)(int32_t)(r >> 32) - (int32_t)(s >> 32));
    return yatz_psy_term(d, mb.i_psy_rd, mb.i_psy_rd_lambda, 1);
}

// Unweighted Cb + Cr SSD of the chroma block of a 16x16 luma block.
int64_t chroma_ssd(yatz_encoder* h)
{
    const yatz_macroblock_state& mb = h->mb;
    const int c = h->luma2chroma_pixel[PIXEL_16x16];
    // The first term is widened so that the sum of the two planes is formed in 64 bits.
    return (int64_t)h->pixf.ssd[c](mb.pic.p_fenc[1], YATZ_FENC_STRIDE, mb.pic.p_fdec[1], YATZ_FDEC_STRIDE) +
           h->pixf.ssd[c](mb.pic.p_fenc[2], YATZ_FENC_STRIDE, mb.pic.p_fdec[2], YATZ_FDEC_STRIDE);
}


// 4x4 block i4 in 4x4 units: column and row.
inline int block_x(int i4)
{
    // Blocks are numbered in Z order, by 8x8 quarter and then inside the quarter. Block 6 gives
    // column 2 * 1 + 0 = 2 here and row 2 * 0 + 1 = 1 in block_y.
    return 2 * ((i4 >> 2) & 1) + (i4 & 1);
}
inline int block_y(int i4)
{
    return 2 * (i4 >> 3) + ((i4 >> 1) & 1);
}

// The motion of the partition of quarter q (sizes 16x8, 8x16, 8x8).
template <class C>
void partition_motion(yatz_encoder* h, yatz_cabac* cb, int q, int size)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int i4 = 4 * q;
    // Width and height count 4x4 blocks. A second 16x8 partition arrives as q = 2 and a second
    // 8x16 as q = 1, hence the q != 0 below to pick the partition in the list table. Neither the
    // macroblock type nor a reference index is priced here.
    const int w = size == PIXEL_8x16 ? 2 : 4, hgt = size == PIXEL_16x8 ? 2 : 4;
    if (type == YATZ_P_8x8)
    {
        yatz_cabac_mb::sub_mvds<C>(h, cb, q);
        yatz_cabac_mb::sub_mb_type_p<C>(cb, mb.i_sub_partition[q]);
    }
    else if (type == YATZ_P_L0)
        yatz_cabac_mb::mvd_store<C>(h, cb, 0, i4, w, hgt);
    else if (type >= YATZ_B_L0_L0 && type <= YATZ_B_BI_BI)
    {
        for (int l = 0; l < 2; l++)
            if (yatz_mb_type_list_table[type][l][q != 0])
                yatz_cabac_mb::mvd_store<C>(h, cb, l, i4, w, hgt);
    }
    else
        for (int l = 0; l < 2; l++)
            if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[q]])
                yatz_cabac_mb::mvd_store<C>(h, cb, l, i4, 2, 2);
}

template <class Out>
void partition_motion_cavlc(yatz_encoder* h, Out& o, int q, int size)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int i4 = 4 * q;
    // The CAVLC twin of partition_motion: both must branch on the same types and lists, or the two
    // entropy coders would rank partitions by different syntax.
    const int w = size == PIXEL_8x16 ? 2 : 4;
    if (type == YATZ_P_8x8)
    {
        yatz_cavlc::sub_mvds(h, o, q);
        const int sub = mb.i_sub_partition[q];
        // The sub-partition type is an Exp-Golomb code, so 8x8 costs 1 bit, 8x4 and 4x8 cost 3
        // bits and 4x4 costs 5.
        o.ue(sub == YATZ_D_L0_8x8 ? 0 : sub == YATZ_D_L0_8x4 ? 1 : sub == YATZ_D_L0_4x8 ? 2 : 3);
    }
    else if (type == YATZ_P_L0)
        yatz_cavlc::mvd(h, o, 0, i4, w);
    else if (type >= YATZ_B_L0_L0 && type <= YATZ_B_BI_BI)
    {
        for (int l = 0; l < 2; l++)
            if (yatz_mb_type_list_table[type][l][q != 0])
                yatz_cavlc::mvd(h, o, l, i4, w);
    }
    else
        for (int l = 0; l < 2; l++)
            if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[q]])
                yatz_cavlc::mvd(h, o, l, i4, 2);
}

// Chroma AC blocks of quarter q (4:2:0 one per plane, 4:2:2 two).
int chroma_ac_blocks(yatz_encoder* h, int q, int out[4])
{
    if (h->mb.chroma_v_shift)
    {
        out[0] = 16 + q, out[1] = 32 + q;
        return 2;
    }
    // The mask maps q = 0, 1, 2, 3 to 0, 1, 8, 9, the upper block of the quarter, and the block
    // below it is 2 further on. For q = 2 the blocks are 24 and 26 in Cb, 40 and 42 in Cr.
    const int o = (5 * q) & 9;
    out[0] = 16 + o, out[1] = 18 + o, out[2] = 32 + o, out[3] = 34 + o;
    return 4;
}

// Indexed by plane; entries 1 and 2 are reached in 4:4:4 only.
const int kPlaneCat4x4[3] = {DCT_LUMA_4x4, DCT_CHROMAU_4x4, DCT_CHROMAV_4x4};
const int kPlaneCat8x8[3] = {DCT_LUMA_8x8, DCT_CHROMAU_8x8, DCT_CHROMAV_8x8};

// The luma residual of quarter q (every plane in 4:4:4).
template <class C>
void quarter_luma(yatz_encoder* h, yatz_cabac* cb, int q)
{
    yatz_macroblock_state& mb = h->mb;
    const int b444 = h->sps->chroma_format_idc == 3;
    // A clear pattern bit means that the quarter sends no coefficients, so nothing is priced, not
    // even the coded block flags.
    if (mb.i_cbp_luma & (1 << q))
        for (int p = 0; p < (b444 ? 3 : 1); p++)
        {
            if (mb.b_transform_8x8)
            {
                dctcoef* l = h->dct.luma8x8[4 * p + q];
                // Outside 4:4:4, CABAC sends no coded block flag for an 8x8 luma block, because
                // the pattern bit already implies it. In 4:4:4 the flag is sent for each plane and
                // has to be priced.
                if (b444)
                    yatz_cabac_mb::flagged_block<C>(
                        h, cb, yatz_cabac_mb::cbf_context_nnz(h, kPlaneCat8x8[p], yatz_scan8[16 * p + 4 * q]),
                        kPlaneCat8x8[p], l, 64);
                else
                    C::block_residual(h, cb, kPlaneCat8x8[p], l);
                continue;
            }
            for (int i = 16 * p + 4 * q; i < 16 * p + 4 * q + 4; i++)
                yatz_cabac_mb::flagged_block<C>(h, cb, yatz_cabac_mb::cbf_context_nnz(h, kPlaneCat4x4[p], yatz_scan8[i]),
                                                kPlaneCat4x4[p], h->dct.luma4x4[i], 16);
        }
}

template <class C>
void quarter_residual(yatz_encoder* h, yatz_cabac* cb, int q)
{
    quarter_luma<C>(h, cb, q);
    if (h->mb.i_cbp_chroma && h->sps->chroma_format_idc != 3)
    {
        // AC blocks start at coefficient 1 and hold 15, since the DC values are transformed and
        // coded apart. Those DC values are not part of the quarter's rate.
        int blocks[4];
        const int n = chroma_ac_blocks(h, q, blocks);
        for (int k = 0; k < n; k++)
            yatz_cabac_mb::flagged_block<C>(h, cb, yatz_cabac_mb::cbf_context_nnz(h, DCT_CHROMA_AC, yatz_scan8[blocks[k]]),
                                            DCT_CHROMA_AC, h->dct.luma4x4[blocks[k]] + 1, 15);
    }
}

template <class Out>
void quarter_luma_cavlc(yatz_encoder* h, Out& o, int q)
{
    yatz_macroblock_state& mb = h->mb;
    const int b444 = h->sps->chroma_format_idc == 3;
    if (mb.i_cbp_luma & (1 << q))
        for (int p = 0; p < (b444 ? 3 : 1); p++)
        {
            const int first = 16 * p + 4 * q;
            uint8_t* nnz = &mb.cache.non_zero_count[yatz_scan8[first]];
            // CAVLC has no 8x8 residual block, so the 64 coefficients are dealt in turn to four
            // 4x4 lists (0, 4, 8 and so on to the first). This overwrites luma4x4 for the quarter
            // and must come before the loop that counts those lists. An empty block needs no
            // dealing.
            if (mb.b_transform_8x8 && *nnz)
                h->zigzagf.interleave_8x8_cavlc(&h->dct.luma4x4[first], h->dct.luma8x8[4 * p + q], nnz);
            for (int i = first; i < first + 4; i++)
                yatz_cavlc::cached_block(h, o, kPlaneCat4x4[p], i, h->dct.luma4x4[i]);
        }
}

template <class Out>
void quarter_residual_cavlc(yatz_encoder* h, Out& o, int q)
{
    quarter_luma_cavlc(h, o, q);
    if (h->mb.i_cbp_chroma && h->sps->chroma_format_idc != 3)
    {
        int blocks[4];
        const int n = chroma_ac_blocks(h, q, blocks);
        for (int k = 0; k < n; k++)
            yatz_cavlc::cached_block(h, o, DCT_CHROMA_AC, blocks[k], h->dct.luma4x4[blocks[k]] + 1);
    }
}

// The source-side psycho-visual measures, computed once per region.
uint64_t source_ac(yatz_encoder* h, int size, int x, int y)
{
    // One cache serves four sizes: entry 0 for 16x16, 1 and 2 for 16x8, 3 and 4 for 8x16, 5 to 8
    // for 8x8. The 8x8 block at (8, 8) lands in 1 + 2 + 5 = 8. Entry 0 is shared with psy_mb, so
    // both must keep the same "measure plus 1" form.
    static const uint8_t sx[4] = {4, 4, 3, 3}, sy[4] = {4, 3, 3, 2}, base[4] = {0, 1, 3, 5};
    uint64_t& c = h->mb.fenc_hadamard_cache[(x >> sx[size]) + (y >> sy[size]) + base[size]];
    if (!c)
        c = h->pixf.hadamard_ac[size](h->mb.pic.p_fenc[0] + x + y * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE) + 1;
    return c - 1;
}

// Read with stride 0, so this single row stands for all rows of an all-zero block. It is not
// const, but it must stay zero.
alignas(16) pixel zero_row[16];

int ac_satd(yatz_encoder* h, int size, pixel* p, intptr_t stride)
{
    // Against zero, SAD is the sum of the pixels, which is also the DC term of the transform.
    // Taking off half of it leaves the AC energy: with the usual halved SATD, a flat 4x4 block of
    // value 10 gives 80 - (160 >> 1) = 0.
    return h->pixf.satd[size](p, stride, zero_row, 0) - (h->pixf.sad[size](p, stride, zero_row, 0) >> 1);
}

int source_satd(yatz_encoder* h, int size, int x, int y)
{
    // Entries 0 to 7 are for 8x4, 8 to 15 for 4x8 and 16 to 31 for 4x4. The 4x4 block at (4, 8)
    // uses 1 + 8 + 16 = 25. As in source_ac, the stored value is one more than the measure.
    static const uint8_t sx[3] = {3, 2, 2}, sy[3] = {1, 1, 0}, base[3] = {0, 8, 16};
    const int k = size - PIXEL_8x4;
    int& c = h->mb.fenc_satd_cache[(x >> sx[k]) + (y >> sy[k]) + base[k]];
    if (!c)
        c = ac_satd(h, size, h->mb.pic.p_fenc[0] + x + y * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE) + 1;
    return c - 1;
}

int64_t region_ssd(yatz_encoder* h, int p, int size, int x, int y)
{
    // x and y are in samples of plane p, so for subsampled chroma the caller has to shift the luma
    // position first.
    const yatz_macroblock_state& mb = h->mb;
    return h->pixf.ssd[size](mb.pic.p_fenc[p] + x + y * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE,
                             mb.pic.p_fdec[p] + x + y * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE);
}

// The rate of what count adds, from a scratch coder (CABAC) or the
// counter from 0 (CAVLC), at lambda2.
template <class Cabac, class Cavlc>
uint64_t partition_rate(yatz_encoder* h, int lambda2, Cabac cabac, Cavlc cavlc)
{
    if (h->param.b_cabac)
    {
        alignas(16) yatz_cabac cb;
        yatz_rd_copy_coder(h, &cb);
        cabac(&cb);
        // The scratch coder counts in 1/256 bit, so the shift brings the rate to the scale of the
        // CAVLC branch: one whole bit is 256 here and 1 there, and both give lambda2.
        return ((uint64_t)cb.bit_cost * (uint32_t)lambda2 + 128) >> 8;
    }
    yatz_bit_writer& bs = h->out_bs;
    // The counter lives in the slice's bit writer, so whatever bits_counted held before the call
    // is lost.
    bs.bits_counted = 0;
    yatz_cavlc::Counter o{&bs};
    cavlc(o);
    return (uint64_t)bs.bits_counted * (uint32_t)lambda2;
}

} // namespace

int64_t yatz_psy_term(int64_t d, int strength, int lambda, int halve)
{
    // The result is rounded to whole SSD units. With d = 13, halve set, strength 256 and lambda 10
    // it is (6 * 2560 + 128) >> 8 = 60. The callers halve differences of hadamard_ac sums but not
    // those of ac_satd.
    const int64_t p = ((halve ? d >> 1 : d) * strength * lambda + 128) >> 8;
    return capped(p);
}

void yatz_rd_copy_coder(yatz_encoder* h, yatz_cabac* cb)
{
    // The copy runs from bit_cost onwards, so it depends on the member order of yatz_cabac, and
    // members before bit_cost keep what they held. In a fresh local coder they are uninitialised,
    // so it can count but not write. The longer copy serves 4:4:4, where Cb and Cr residuals use
    // further contexts.
    const int bytes = h->sps->chroma_format_idc == 3 ? 1040 : 464;
    h->mc.memcpy_aligned(&cb->bit_cost, &h->cabac->bit_cost, bytes);
    // The count starts at 0 whatever the slice's coder carries there.
    cb->bit_cost = 0;
}

int yatz_ssd_mb(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    // The chroma weight has 8 fraction bits: 256 counts chroma like luma, 128 counts it half. The
    // reconstruction is measured as it stands, so the candidate must already be encoded or
    // predicted there.
    const int64_t chroma = (chroma_ssd(h) * mb.i_chroma_lambda2_offset + 128) >> 8;
    const int64_t luma = h->pixf.ssd[PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE, mb.pic.p_fdec[0],
                                                   YATZ_FDEC_STRIDE);
    return (int)capped(luma + psy_mb(h) + chroma);
}

namespace {

// The rate of the current coded macroblock (not a skip) at lambda2.
int64_t coded_rate(yatz_encoder* h, int lambda2)
{
    // CABAC has two scales to remove, 1/256 bit and the 8 fraction bits of lambda2; CAVLC counts
    // whole bits and has one. One bit at lambda2 = 512 comes to 2 either way.
    if (h->param.b_cabac)
        return ((int64_t)cabac_macroblock_cost(h) * lambda2 + 32768) >> 16;
    return ((int64_t)yatz_macroblock_size_cavlc(h) * lambda2 + 128) >> 8;
}

// skip_ssd: yatz_ssd_mb of the prediction already in the reconstruction,
// negative when unknown. An encode ending as a skip adds no residual and,
// without deblocking, leaves that prediction as it was measured. The
// distortion, when asked for, is the one the cost holds.
int rd_cost_encoded(yatz_encoder* h, int lambda2, YATZ_REGARGS void (*encode)(yatz_encoder*),
                    int skip_ssd = -1, int64_t* distortion = nullptr)
{
    yatz_macroblock_state& mb = h->mb;
    // The encode may turn the macroblock into a skip or change its transform size. Both fields are
    // put back at the end, so the caller's candidate survives, but only after the rate, which has
    // to price what was really encoded. Coefficients, patterns and reconstruction stay as the
    // encode left them.
    const int type = mb.i_type;
    const int transform_8x8 = mb.b_transform_8x8;
    encode(h);
    if (mb.b_deblock_rdo)
        yatz_macroblock_deblock(h);
    const bool skip = yatz_is_skip(mb.i_type);
    const int64_t d = skip && skip_ssd >= 0 && !mb.b_deblock_rdo ? skip_ssd : yatz_ssd_mb(h);
    if (distortion)
        *distortion = d;
    // A skip is charged as a single bit, with no macroblock syntax counted.
    const int64_t r = skip ? ((int64_t)lambda2 + 128) >> 8 : coded_rate(h, lambda2);
    mb.i_type = type;
    mb.b_transform_8x8 = transform_8x8;
    return (int)capped(d + r);
}

} // namespace

int yatz_rd_cost_mb(yatz_encoder* h, int lambda2)
{
    return rd_cost_encoded(h, lambda2, yatz_macroblock_encode);
}

int yatz_rd_cost_direct(yatz_encoder* h, int lambda2, int skip_ssd, int64_t* distortion)
{
    return rd_cost_encoded(h, lambda2, yatz_macroblock_encode, skip_ssd, distortion);
}

int yatz_rd_cost_recounted(yatz_encoder* h, int lambda2, int64_t distortion)
{
    // Nothing is encoded here: the coefficients and patterns in h must still be those that gave
    // this distortion. The macroblock is priced as coded, so a skip does not belong here.
    return (int)capped(distortion + coded_rate(h, lambda2));
}

int yatz_rd_cost_luma_coded(yatz_encoder* h, int lambda2)
{
    // Luma must already be encoded; only chroma is added before measuring. Unlike rd_cost_encoded,
    // this path neither deblocks nor tests for a skip.
    yatz_mb_encode_chroma(h, 1, h->mb.i_chroma_qp);
    return (int)capped(yatz_ssd_mb(h) + coded_rate(h, lambda2));
}

int yatz_rd_cost_intra_luma(yatz_encoder* h, int lambda2)
{
    // The distortion still includes chroma, as the reconstruction holds it after this encode, so
    // costs of two luma modes compare fairly only with the same chroma in place.
    return rd_cost_encoded(h, lambda2, yatz_macroblock_encode_intra_luma);
}

bool yatz_rd_chroma_kept(const yatz_encoder* h)
{
    // In 4:4:4, Cb and Cr go through the luma coding and there is no separate chroma result to
    // keep. Noise reduction rules it out too.
    return h->sps->chroma_format_idc != 3 && !h->mb.b_noise_reduction;
}

uint64_t yatz_rd_cost_chroma(yatz_encoder* h, int lambda2, int mode, int b_encode)
{
    yatz_macroblock_state& mb = h->mb;
    if (b_encode)
        yatz_mb_encode_chroma(h, 0, mb.i_chroma_qp);
    // This SSD is not weighted by i_chroma_lambda2_offset, unlike the chroma in the other costs,
    // so the result is meant for ranking chroma modes against each other.
    const uint64_t d = (uint64_t)chroma_ssd(h);
    // The CABAC syntax reads the mode from the state, so it is stored before counting. It is not
    // put back: after trying several modes the caller has to set the chosen one.
    mb.i_chroma_pred_mode = mode;
    uint64_t r;
    if (h->param.b_cabac)
    {
        alignas(16) yatz_cabac cb;
        yatz_rd_copy_coder(h, &cb);
        yatz_cabac_mb::chroma_pred_mode<Count>(h, &cb);
        yatz_cabac_mb::cbp_chroma<Count>(h, &cb);
        if (mb.i_cbp_chroma)
            yatz_cabac_mb::chroma_residual<Count>(h, &cb);
        r = ((uint64_t)cb.bit_cost * (uint32_t)lambda2 + 128) >> 8;
    }
    else
    {
        yatz_bit_writer& bs = h->out_bs;
        // The size table is indexed by value plus 1, so mode 0 costs 1 bit. The chroma pattern is
        // not counted in this branch, because CAVLC codes it in one element together with the luma
        // pattern.
        bs.bits_counted = yatz_ue_size_tab[yatz_mb_chroma_pred_mode_fix[mode] + 1];
        yatz_cavlc::Counter o{&bs};
        if (mb.i_cbp_chroma)
        {
            // Selects the coefficient token table: 4 for the four DC values of 4:2:0, 5 for the
            // eight of 4:2:2.
            const int ct = mb.chroma_v_shift ? 4 : 5;
            yatz_cavlc::dc_block(h, o, DCT_CHROMA_DC, yatz_scan8[49], h->dct.chroma_dc[0], ct);
            yatz_cavlc::dc_block(h, o, DCT_CHROMA_DC, yatz_scan8[50], h->dct.chroma_dc[1], ct);
            if (mb.i_cbp_chroma == 2)
            {
                const int blocks = mb.chroma_v_shift ? 4 : 8;
                for (int ch = 0; ch < 2; ch++)
                    for (int j = 0; j < blocks; j++)
                    {
                        // Same numbering as in chroma_ac_blocks: the second group of four starts 8
                        // further on, so ch = 1, j = 5 is block 16 + 16 + 1 + 8 = 41.
                        const int i = 16 + 16 * ch + (j & 3) + 8 * (j >> 2);
                        yatz_cavlc::cached_block(h, o, DCT_CHROMA_AC, i, h->dct.luma4x4[i] + 1);
                    }
            }
        }
        r = (uint64_t)bs.bits_counted * (uint32_t)lambda2;
    }
    return (d << 8) + r;
}

void yatz_mb_init_fenc_cache(yatz_encoder* h, int clear_satd)
{
    yatz_macroblock_state& mb = h->mb;
    // Trellis preparation has its own switch and must come before the return below, which depends
    // on psycho-visual RD alone.
    if (h->param.analyse.i_trellis == 2 && mb.i_psy_trellis)
        yatz_psy_trellis_init(h, h->param.analyse.b_8x8dct);
    if (!mb.i_psy_rd)
        return;
    // Zero marks an entry as not computed, so this has to run whenever the source macroblock
    // changes. Without clear_satd the old values for blocks below 8x8 remain, and a later 8x4, 4x8
    // or 4x4 cost would read them as current.
    memset(mb.fenc_hadamard_cache, 0, sizeof(mb.fenc_hadamard_cache));
    if (clear_satd)
        memset(mb.fenc_satd_cache, 0, sizeof(mb.fenc_satd_cache));
}

uint64_t yatz_rd_cost_part(yatz_encoder* h, int lambda2, int i4, int size)
{
    yatz_macroblock_state& mb = h->mb;
    // This result comes back in plain SSD units, without the 8 fraction bits of the other sizes.
    if (size == PIXEL_16x16)
        return (uint64_t)yatz_rd_cost_mb(h, lambda2);
    const int b444 = h->sps->chroma_format_idc == 3;
    if (size <= PIXEL_8x8)
    {
        const int q = i4 >> 2;
        // A partition larger than 8x8 is encoded as two quarters. The lower 16x8 has i4 = 8, so q
        // = 2, second = 3 and position (0, 8); the right 8x16 has i4 = 4, so q = 1, second = 3 and
        // position (8, 0).
        const int second = size == PIXEL_16x8 ? q + 1 : size == PIXEL_8x16 ? q + 2 : -1;
        // Starts the pattern afresh, so the rate sees only bits set by the encodes below. Bits of
        // the other quarters are lost, and the caller must rebuild the pattern before coding the
        // macroblock.
        mb.i_cbp_luma = 0;
        yatz_macroblock_encode_p8x8(h, q);
        if (second >= 0)
            yatz_macroblock_encode_p8x8(h, second);
        const int x = 8 * (q & 1), y = 8 * (i4 >> 3);
        int64_t psy = 0;
        if (mb.i_psy_rd)
        {
            const uint64_t r = h->pixf.hadamard_ac[size](mb.pic.p_fdec[0] + x + y * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE);
            const uint64_t s = source_ac(h, size, x, y);
            const int64_t d = std::llabs((int64_t)(int32_t)r - (int32_t)s) +
                              std::llabs((int64_t)(int32_t)(r >> 32) - (int32_t)(s >> 32));
            psy = yatz_psy_term(d, mb.i_psy_rd, mb.i_psy_rd_lambda, 1);
        }
        const int c = h->luma2chroma_pixel[size];
        const int cx = x >> mb.chroma_h_shift, cy = y >> mb.chroma_v_shift;
        const int64_t chroma =
            ((region_ssd(h, 1, c, cx, cy) + region_ssd(h, 2, c, cx, cy)) * mb.i_chroma_lambda2_offset + 128) >> 8;
        const uint64_t d = (uint64_t)(region_ssd(h, 0, size, x, y) + psy + chroma);
        const uint64_t r = partition_rate(
            h, lambda2,
            [&](yatz_cabac* cb) {
                partition_motion<Count>(h, cb, q, size);
                quarter_residual<Count>(h, cb, q);
                if (second >= 0)
                    quarter_residual<Count>(h, cb, second);
            },
            [&](yatz_cavlc::Counter& o) {
                partition_motion_cavlc(h, o, q, size);
                quarter_residual_cavlc(h, o, q);
                if (second >= 0)
                    quarter_residual_cavlc(h, o, second);
            });
        return (d << 8) + r;
    }
    // The second 4x4 block is the one to the right for 8x4 and the one below for 4x8: i4 = 5 pairs
    // with 7 in a 4x8. A 4x4 has none, and -1 is skipped in the loops below.
    const int second = size == PIXEL_8x4 ? i4 + 1 : size == PIXEL_4x8 ? i4 + 2 : -1;
    yatz_macroblock_encode_p4x4(h, i4);
    if (second >= 0)
        yatz_macroblock_encode_p4x4(h, second);
    const int x = 4 * block_x(i4), y = 4 * block_y(i4);
    int64_t psy = 0;
    if (mb.i_psy_rd)
    {
        const int rec = ac_satd(h, size, mb.pic.p_fdec[0] + x + y * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE);
        psy = yatz_psy_term(std::abs(rec - source_satd(h, size, x, y)), mb.i_psy_rd, mb.i_psy_rd_lambda, 0);
    }
    int64_t d = region_ssd(h, 0, size, x, y) + psy;
    // Below 8x8, chroma enters the cost in 4:4:4 only; for other formats neither its distortion
    // nor its bits are included.
    if (b444)
        d += ((region_ssd(h, 1, size, x, y) + region_ssd(h, 2, size, x, y)) * mb.i_chroma_lambda2_offset + 128) >> 8;
    const int w = size == PIXEL_8x4 ? 2 : 1, hgt = size == PIXEL_4x8 ? 2 : 1;
    const int planes = b444 ? 3 : 1;
    const uint64_t r = partition_rate(
        h, lambda2,
        [&](yatz_cabac* cb) {
            yatz_cabac_mb::mvd_store<Count>(h, cb, 0, i4, w, hgt);
            for (int p = 0; p < planes; p++)
                for (int i : {i4, second})
                    if (i >= 0)
                        yatz_cabac_mb::flagged_block<Count>(
                            h, cb, yatz_cabac_mb::cbf_context_nnz(h, kPlaneCat4x4[p], yatz_scan8[16 * p + i]),
                            kPlaneCat4x4[p], h->dct.luma4x4[16 * p + i], 16);
        },
        [&](yatz_cavlc::Counter& o) {
            yatz_cavlc::mvd(h, o, 0, i4, w);
            for (int p = 0; p < planes; p++)
                for (int i : {i4, second})
                    if (i >= 0)
                        yatz_cavlc::cached_block(h, o, kPlaneCat4x4[p], 16 * p + i, h->dct.luma4x4[16 * p + i]);
        });
    return ((uint64_t)d << 8) + r;
}

namespace {

// The prediction mode of intra block i (4x4 block order) against the mode
// predicted from its neighbours in the cache.
struct IntraModeBits
{
    int mode, pred;
    // The prediction reads neighbouring modes from the cache, so the modes chosen for earlier
    // blocks must be there already. The index m + 1 lets the table start at mode -1.
    IntraModeBits(yatz_encoder* h, int i, int m)
        : mode(yatz_mb_pred_mode4x4_fix[m + 1]),
          pred(yatz_mb_predicted_mode4x4(h->mb.cache.intra4x4_pred_mode, yatz_scan8[i]))
    {
    }
    void cabac(yatz_cabac* cb) const
    {
        if (mode == pred)
        {
            Count::decision(cb, 68, 1);
            return;
        }
        Count::decision(cb, 68, 0);
        // A mode equal to the prediction is ruled out by the first flag, so higher modes move down
        // by one and fit in 3 bits. With prediction 2, mode 1 stays 1 and mode 5 becomes 4, priced
        // from the low bit as 0, 0, 1.
        const int r = mode > pred ? mode - 1 : mode;
        for (int k = 0; k < 3; k++)
            Count::decision(cb, 69, (r >> k) & 1);
    }
    // One flag bit, plus 3 bits for the remaining mode when the prediction misses.
    int cavlc() const { return mode == pred ? 1 : 4; }
};

// The weighted Cb + Cr SSD of a 4:4:4 block at (x, y).
int64_t block_chroma_ssd(yatz_encoder* h, int size, int x, int y)
{
    return ((region_ssd(h, 1, size, x, y) + region_ssd(h, 2, size, x, y)) * h->mb.i_chroma_lambda2_offset + 128) >> 8;
}

} // namespace

uint64_t yatz_rd_cost_i4x4(yatz_encoder* h, int lambda2, int i4, int mode)
{
    yatz_macroblock_state& mb = h->mb;
    const int b444 = h->sps->chroma_format_idc == 3;
    const int planes = b444 ? 3 : 1;
    // Encoding leaves the block's reconstruction in place for whichever mode was tried last, and
    // later blocks predict from it. After a search, the best mode therefore has to be the one
    // standing there.
    for (int p = 0; p < planes; p++)
        yatz_mb_encode_i4x4(h, p, i4, p ? mb.i_chroma_qp : mb.i_qp, mode, 1);
    const int x = 4 * block_x(i4), y = 4 * block_y(i4);
    int64_t d = region_ssd(h, 0, PIXEL_4x4, x, y);
    if (mb.i_psy_rd)
    {
        const int rec = ac_satd(h, PIXEL_4x4, mb.pic.p_fdec[0] + x + y * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE);
        d += yatz_psy_term(std::abs(rec - source_satd(h, PIXEL_4x4, x, y)), mb.i_psy_rd, mb.i_psy_rd_lambda, 0);
    }
    if (b444)
        d += block_chroma_ssd(h, PIXEL_4x4, x, y);
    const IntraModeBits bits(h, i4, mode);
    const uint64_t r = partition_rate(
        h, lambda2,
        [&](yatz_cabac* cb) {
            bits.cabac(cb);
            for (int p = 0; p < planes; p++)
                yatz_cabac_mb::flagged_block<Count>(
                    h, cb, yatz_cabac_mb::cbf_context_nnz(h, kPlaneCat4x4[p], yatz_scan8[16 * p + i4]),
                    kPlaneCat4x4[p], h->dct.luma4x4[16 * p + i4], 16);
        },
        [&](yatz_cavlc::Counter& o) {
            // Only the length matters to the counter, so the value passed is a dummy 0.
            o.bits(bits.cavlc(), 0);
            for (int p = 0; p < planes; p++)
                yatz_cavlc::cached_block(h, o, kPlaneCat4x4[p], 16 * p + i4, h->dct.luma4x4[16 * p + i4]);
        });
    return ((uint64_t)d << 8) + r;
}

uint64_t yatz_rd_cost_i8x8(yatz_encoder* h, int lambda2, int i8, int mode, pixel* const edge[3])
{
    yatz_macroblock_state& mb = h->mb;
    const int b444 = h->sps->chroma_format_idc == 3;
    // Just this block's bit is cleared before the encode. The bits of the other blocks stay,
    // because the rate below prices the whole pattern, which depends on them.
    mb.i_cbp_luma &= ~(1 << i8);
    // quarter_luma and quarter_luma_cavlc choose the 8x8 path by this flag. It is left set on
    // return.
    mb.b_transform_8x8 = 1;
    // Outside 4:4:4 only edge[0] is read.
    for (int p = 0; p < (b444 ? 3 : 1); p++)
        yatz_mb_encode_i8x8(h, p, i8, p ? mb.i_chroma_qp : mb.i_qp, mode, edge[p], 1);
    const int x = 8 * (i8 & 1), y = 8 * (i8 >> 1);
    int64_t d = region_ssd(h, 0, PIXEL_8x8, x, y);
    if (mb.i_psy_rd)
    {
        const uint64_t r = h->pixf.hadamard_ac[PIXEL_8x8](mb.pic.p_fdec[0] + x + y * YATZ_FDEC_STRIDE, YATZ_FDEC_STRIDE);
        const uint64_t s = source_ac(h, PIXEL_8x8, x, y);
        const int64_t a = std::llabs((int64_t)(int32_t)r - (int32_t)s) +
                          std::llabs((int64_t)(int32_t)(r >> 32) - (int32_t)(s >> 32));
        d += yatz_psy_term(a, mb.i_psy_rd, mb.i_psy_rd_lambda, 1);
    }
    if (b444)
        d += block_chroma_ssd(h, PIXEL_8x8, x, y);
    const IntraModeBits bits(h, 4 * i8, mode);
    const uint64_t r = partition_rate(
        h, lambda2,
        [&](yatz_cabac* cb) {
            bits.cabac(cb);
            Count::cbp_luma(h, cb);
            quarter_luma<Count>(h, cb, i8);
        },
        [&](yatz_cavlc::Counter& o) {
            o.bits(bits.cavlc(), 0);
            // The pattern is one index with luma in the low four bits and chroma above: luma 5
            // with chroma 2 gives 5 + 32 = 37. Including it charges a mode for the change it makes
            // to the pattern, which yatz_rd_cost_i4x4 does not count.
            o.ue(yatz_cbp_to_golomb[b444][1][mb.i_cbp_luma | mb.i_cbp_chroma << 4]);
            quarter_luma_cavlc(h, o, i8);
        });
    return ((uint64_t)d << 8) + r;
}
