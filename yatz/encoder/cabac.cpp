/*
 * Turns macroblock syntax into binary decisions for one arithmetic coder, whose state carries over
 * from element to element, so the order of calls is the order of the bitstream. The macroblock
 * writer codes the field flag where due, then the type, the prediction and the residual through
 * the templates of cabacmb.h. PCM macroblocks leave this path after the type: the coder is
 * flushed, raw bytes follow and the coder starts again. Positions taken between the stages split
 * the bits into header and texture statistics.
 */
#include "yatz/encoder/cabac.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/rectangle.h"
#include "yatz/encoder/cabacmb.h"
#include "yatz/encoder/cabactables.h"
#include "yatz/encoder/cavlc.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace yatz_cabac_ctx;

inline void decision(yatz_cabac* cb, int ctx, int b)
{
    yatz_cabac_encode_decision_asm(cb, ctx, b);
}

inline void bypass(yatz_cabac* cb, int b)
{
    yatz_cabac_encode_bypass_asm(cb, b ? -1 : 0);
}

inline int cabac_pos(const yatz_cabac* cb)
{
    // Bytes held back for a possible carry and bits still queued count as written, so the
    // difference of two positions charges them to the elements that produced them.
    return 8 * (int)(cb->cur - cb->start + cb->outstanding) + cb->queue + 8;
}

inline void add_stat(yatz_encoder* h, int yatz_frame_stats::*counter, int bits)
{
    if (h->fdec)
        h->stat_frame.*counter += bits;
}

void field_decoding_flag(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    // Both rows of a pair lead to the top macroblock of the pair above: rows 4 and 5 give row 2.
    const int above = mb.i_mb_xy - ((mb.i_mb_y & 1) + 2) * mb.i_mb_stride;
    const int a = mb.i_mb_x > 0 && mb.field_decoding_flag;
    // Above this context's band of rows (sliced threads) lies another
    // context's slice, which may still be coding it: not this slice, so not read.
    const int b = (mb.i_mb_y & ~1) - 2 >= h->i_threadslice_start &&
                  mb.slice_table[above] == (uint32_t)h->sh.i_first_mb && mb.field[above];
    decision(cb, 70 + a + b, mb.b_interlaced);
    // Kept for the next pair, whose left-neighbour term reads it.
    mb.field_decoding_flag = mb.b_interlaced;
}

void ref_index(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int b_slice)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int slot = yatz_scan8[idx];
    int ctx = ref_first_inc(c, list, idx, b_slice);
    for (int r = c.ref[list][slot]; r > 0; r--)
    {
        decision(cb, 54 + ctx, 1);
        // The first bin's increment, 0 to 3, gives way to 4 for the second bin and 5 for the rest:
        // index 3 with first increment 1 codes 1, 1, 1, 0 in contexts 55, 58, 59, 59.
        ctx = (ctx >> 2) + 4;
    }
    decision(cb, 54 + ctx, 0);
}

// One component of a vector difference; sum is the neighbours' magnitudes.
void mvd_component(yatz_cabac* cb, int base, int sum, int d)
{
    static const uint8_t kPrefixInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    const int inc = mvd_first_inc(sum);
    const int a = abs(d);
    if (!a)
    {
        decision(cb, base + inc, 0);
        return;
    }
    decision(cb, base + inc, 1);
    if (a < 9)
    {
        // The first bin already stands for one, so a magnitude of 3 adds two ones at increments 3
        // and 4 and the closing zero at 5.
        for (int k = 0; k < a - 1; k++)
            decision(cb, base + kPrefixInc[k], 1);
        decision(cb, base + kPrefixInc[a - 1], 0);
    }
    else
    {
        // Nine ones in all mean 9 or more and take no closing zero; a difference of -11 goes on
        // with the suffix 2, then the sign.
        for (int k = 0; k < 8; k++)
            decision(cb, base + kPrefixInc[k], 1);
        yatz_cabac_encode_ue_bypass(cb, 3, a - 9);
    }
    bypass(cb, d < 0);
}

// The levels from the last non-zero coefficient back; rest selects the
// chroma DC row of later-bin contexts.
void levels(yatz_cabac* cb, int ctx_level, const dctcoef* l, int last, int rest)
{
    // The state t sums up the levels coded so far in this block and picks the contexts of the next
    // one, so it must advance after the bins that use it.
    int t = 0;
    for (int i = last; i >= 0; i--)
    {
        if (!l[i])
            continue;
        const int a = abs((int)l[i]);
        if (a == 1)
        {
            decision(cb, ctx_level + kLevelFirst[t], 0);
            t = kLevelNext1[t];
        }
        else
        {
            decision(cb, ctx_level + kLevelFirst[t], 1);
            const int ctx = ctx_level + kLevelRest[rest][t];
            // At most 13 ones follow the first bin: level 14 has 12 and a zero, level 15 has 13
            // and the suffix 0, level 20 has 13 and the suffix 5.
            const int ones = a - 2 < 13 ? a - 2 : 13;
            for (int k = 0; k < ones; k++)
                decision(cb, ctx, 1);
            if (a <= 14)
                decision(cb, ctx, 0);
            else
                yatz_cabac_encode_ue_bypass(cb, 0, a - 15);
            t = kLevelNextG[t];
        }
        bypass(cb, l[i] < 0);
    }
}


// Raw samples at cur, most significant bit first.
void pcm_samples(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int chroma = h->sps->chroma_format_idc != 3;
    uint8_t* out = cb->cur;
    uint32_t acc = 0;
    int bits = 0;
    for (int p = 0; p < 3; p++)
    {
        const int w = p && chroma ? 8 : 16;
        const int rows = p && mb.chroma_v_shift ? 8 : 16;
        const pixel* src = mb.pic.p_fenc[p];
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < w; x++)
            {
                acc = (acc << YATZ_BIT_DEPTH) | src[x + y * YATZ_FENC_STRIDE];
                // Fewer than 8 bits stay pending between samples, so older bits may fall off the
                // top of acc. The sample count of a plane is a multiple of 8, which leaves no
                // partial byte at its end.
                bits += YATZ_BIT_DEPTH;
                while (bits >= 8)
                {
                    bits -= 8;
                    *out++ = (uint8_t)(acc >> bits);
                }
            }
    }
    cb->cur = out;
}

} // namespace

void yatz_cabac_mb_skip(yatz_encoder* h, yatz_cabac* cb, int skip)
{
    const int base = h->sh.i_type == YATZ_SLICE_TYPE_P ? 11 : 24;
    decision(cb, base + h->mb.cache.neighbour_skip, skip);
}

void yatz_cabac_ref_p(yatz_encoder* h, yatz_cabac* cb, int idx)
{
    ref_index(h, cb, 0, idx, 0);
}

void yatz_cabac_ref_b(yatz_encoder* h, yatz_cabac* cb, int list, int idx)
{
    ref_index(h, cb, list, idx, 1);
}

uint16_t yatz_cabac_mvd(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width)
{
    int d[2], sum[2];
    mvd_and_sums(h, list, idx, width, d, sum);
    // The components use separate runs of seven contexts, from 40 and from 47, matching increments
    // up to 6.
    mvd_component(cb, 40, sum[0], d[0]);
    mvd_component(cb, 47, sum[1], d[1]);
    return mvd_pair(d);
}

void yatz_cabac_cbp_luma(yatz_encoder* h, yatz_cabac* cb)
{
    const int cbp = h->mb.i_cbp_luma;
    for (int i = 0; i < 4; i++)
        decision(cb, cbp_luma_ctx(h->mb.cache, cbp, i), (cbp >> i) & 1);
}

void yatz_cabac_qp_delta(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    // This changes the macroblock's own QP, not just the coded difference, so later readers of
    // i_qp see the previous value.
    if (qp_delta_zeroed(mb))
        mb.i_qp = mb.i_last_qp;
    const int delta = yatz_qp_delta_wrap(mb.i_qp - mb.i_last_qp);
    // Signed differences map to 1, -1, 2, -2 as 1, 2, 3, 4. A difference of -2 thus codes four
    // ones and a zero, in the first context, 62, then 63 three times.
    const int k = delta > 0 ? 2 * delta - 1 : -2 * delta;
    const int first = qp_delta_first_ctx(mb);
    if (!k)
    {
        decision(cb, first, 0);
        return;
    }
    decision(cb, first, 1);
    for (int i = 1; i < k; i++)
        decision(cb, i == 1 ? 62 : 63, 1);
    decision(cb, k == 1 ? 62 : 63, 0);
}

void yatz_cabac_block_residual_c(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l)
{
    static const uint8_t kCount[14] = {16, 15, 16, 4, 15, 64, 16, 15, 16, 64, 16, 15, 16, 64};
    const int field = h->mb.b_interlaced;
    const int n = kCount[cat] - 1;
    const int last = h->quantf.coeff_last[cat](l);
    const int sig = kSigOffset[field][cat];
    const int lst = kLastOffset[field][cat];
    const bool b8x8 = n == 63;
    // The final position has no flags of its own: with 16 coefficients and the last non-zero one
    // at 15, no last flag of 1 is sent up to position 14, which implies position 15.
    for (int i = 0; i < n; i++)
    {
        const int si = b8x8 ? kSig8x8[field][i] : i;
        if (l[i])
        {
            decision(cb, sig + si, 1);
            decision(cb, lst + (b8x8 ? kLast8x8[i] : i), i == last);
            if (i == last)
                break;
        }
        else
            decision(cb, sig + si, 0);
    }
    levels(cb, kLevelOffset[cat], l, last, cat == DCT_CHROMA_DC);
}

void yatz_cabac_block_residual_422_dc(yatz_encoder* h, yatz_cabac* cb, dctcoef* l)
{
    const int field = h->mb.b_interlaced;
    const int last = h->quantf.coeff_last8(l);
    const int sig = kSigOffset[field][DCT_CHROMA_DC];
    const int lst = kLastOffset[field][DCT_CHROMA_DC];
    // Seven positions carry flags and the eighth is implied; kDc422Inc maps them to the chroma DC
    // contexts.
    for (int i = 0; i < 7; i++)
    {
        if (l[i])
        {
            decision(cb, sig + kDc422Inc[i], 1);
            decision(cb, lst + kDc422Inc[i], i == last);
            if (i == last)
                break;
        }
        else
            decision(cb, sig + kDc422Inc[i], 0);
    }
    levels(cb, kLevelOffset[DCT_CHROMA_DC], l, last, 1);
}

void yatz_macroblock_write_cabac(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int chroma = h->sps->chroma_format_idc != 3;
    const int start = cabac_pos(cb);

    // The flag goes with the first coded macroblock of a pair: the top one, or the bottom one when
    // the top was skipped.
    if (h->sh.b_mbaff && (!(mb.i_mb_y & 1) || yatz_is_skip(mb.type[mb.i_mb_xy - mb.i_mb_stride])))
        field_decoding_flag(h, cb);

    yatz_cabac_mb::mb_type<yatz_cabac_mb::Write>(h, cb);
    if (type == YATZ_I_PCM)
    {
        // The flush brings the output to a whole byte, so the samples can be stored at cur and the
        // header's end read from cur alone.
        yatz_cabac_encode_flush(cb);
        const int header_end = 8 * (int)(cb->cur - cb->start);
        add_stat(h, &yatz_frame_stats::mv_bits, header_end - start);
        pcm_samples(h, cb);
        // The flush ended the arithmetic codeword, so the coder needs a fresh start before the
        // next element.
        yatz_cabac_encode_init_core(cb);
        add_stat(h, &yatz_frame_stats::tex_bits, 8 * (int)(cb->cur - cb->start) - header_end);
        return;
    }
    yatz_cabac_mb::prediction<yatz_cabac_mb::Write>(h, cb, chroma);
    const int header_end = cabac_pos(cb);
    add_stat(h, &yatz_frame_stats::mv_bits, header_end - start);

    yatz_cabac_mb::pattern_and_residual<yatz_cabac_mb::Write>(h, cb, chroma);
    add_stat(h, &yatz_frame_stats::tex_bits, cabac_pos(cb) - header_end);
}
