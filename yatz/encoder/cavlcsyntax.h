// The CAVLC macroblock syntax once, over an output that either writes the
// codes into the slice's bit writer or only adds their lengths to its
// counter: the writer and its counting form take the same decisions by
// construction. Included by the writer and by the counting form only.
#ifndef YATZ_ENCODER_CAVLCSYNTAX_H
#define YATZ_ENCODER_CAVLCSYNTAX_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/vlc.h"
#include "yatz/encoder/cavlc.h"

#include <cstdlib>

namespace yatz_cavlc {

// Writes the codes. Its operations, and the block writers below, are
// forced inline: the macroblock writer is past the compiler's inlining
// budget, and one of them left out of line would let the macroblock's copy
// of the writer escape (see macroblock).
struct Writer
{
    static const bool counting = false;
    yatz_bit_writer* s;
    __attribute__((always_inline)) void bits(int n, uint32_t v) { bs_write_bits(s, n, v); }
    __attribute__((always_inline)) void flag(int b) { bs_write_flag(s, b); }
    __attribute__((always_inline)) void ue(int v) { bs_write_ue(s, v); } // every ue(v) of the layer is below 255
    __attribute__((always_inline)) void se(int v) { bs_write_se(s, v); }
    __attribute__((always_inline)) void te(int range, int v) { bs_write_te(s, range, v); }
    int  pos() const { return bs_bit_pos(s); }
};

// Adds their lengths to bits_counted.
struct Counter
{
    static const bool counting = true;
    yatz_bit_writer* s;
    void bits(int n, uint32_t) { s->bits_counted += n; }
    void flag(int) { s->bits_counted++; }
    void ue(int v) { s->bits_counted += yatz_ue_size_tab[v + 1]; }
    void se(int v) { s->bits_counted += bs_se_size(v); }
    void te(int range, int v) { s->bits_counted += bs_te_size(range, v); }
    int  pos() const { return s->bits_counted; }
};

// Coefficients per block by category; chroma DC by the chroma format.
inline int block_count(yatz_encoder* h, int cat)
{
    static const uint8_t count[14] = {16, 15, 16, 4, 15, 64, 16, 15, 16, 64, 16, 15, 16, 64};
    if (cat == DCT_CHROMA_DC)
        return h->mb.chroma_v_shift ? 4 : 8;
    return count[cat];
}

// The level-prefix escape of levelCode c at suffix length s (H.264 9.2.2.1).
template<class Out>
inline void level_escape(yatz_encoder* h, Out o, int c, int s)
{
    int r = c - (15 << s) - (s ? 0 : 15);
    // Prefix and suffix in one write each time they fit in one.
    if (r < 4096)
        o.bits(28, 1u << 12 | (uint32_t)r);
    else if (h->sps->profile_idc < 100)
    {
        // Not representable below the High profiles: the slice writer codes
        // the macroblock again at a higher QP; the count prices it instead.
        if (Out::counting)
            o.s->bits_counted += 2000;
        else
            h->mb.b_overflow = 1;
        o.bits(28, 1u << 12 | ((uint32_t)r & 0xfff));
    }
    else
    {
        int p = 15;
        while (r >= (1 << (p - 3)))
            r -= 1 << (p - 3), p++;
        o.bits(p, 0);
        o.bits(p - 2, 1u << (p - 3) | (uint32_t)r);
    }
}

// One block, coeff_token to run_before; the block has a non-zero
// coefficient. Returns TotalCoeff.
template<class Out>
__attribute__((always_inline)) inline int block_residual(yatz_encoder* h, Out o, int cat, dctcoef* l, int ct)
{
    yatz_run_level rl;
    const int t = h->quantf.coeff_level_run[cat](l, &rl);
    // The run table has an entry per pattern of 16 coefficients, far more
    // than the first-level cache holds: its line is asked for now, to arrive
    // while the token and the levels are written.
    __builtin_prefetch(&yatz_run_before[rl.mask & 0xffff]);
    // Guards after the last level end the trailing-ones count.
    rl.level[t] = 2;
    rl.level[t + 1] = 2;
    const int trailing = abs(rl.level[0]) > 1 ? 0 : abs(rl.level[1]) > 1 ? 1 : abs(rl.level[2]) > 1 ? 2 : 3;
    uint32_t signs = 0;
    for (int i = 0; i < trailing; i++)
        signs = (signs << 1) | (rl.level[i] < 0);

    // coeff_token and the trailing ones' signs in one write (19 bits at most).
    const yatz_vlc& token = yatz_coeff_token[ct][t - 1][trailing];
    o.bits(token.size + trailing, (uint32_t)token.code << trailing | signs);

    int s = t > 10 && trailing < 3;
    for (int i = trailing; i < t; i++)
    {
        const int v = rl.level[i];
        // The first level after fewer than three trailing ones is one smaller.
        const int adj = i == trailing && trailing < 3 ? (v > 0 ? v - 1 : v < 0 ? v + 1 : v) : v;
        if (v >= -64 && v < 64)
        {
            const yatz_level_code& code = yatz_level_token[s][adj + 64];
            o.bits(code.size, code.code);
            s = yatz_level_token[s][v + 64].next;
            continue;
        }
        const int c = adj > 0 ? 2 * adj - 2 : -2 * adj - 1;
        if ((c >> s) < 15)
            o.bits((c >> s) + 1 + s, 1u << s | ((uint32_t)c & ((1u << s) - 1))); // 21 bits at most
        else
            level_escape(h, o, c, s);
        // A level of 64 or more exceeds every threshold up to suffix length
        // 6: an empty suffix goes to 2 (to 1, then up), any other up by one.
        s = s + 1 + (s == 0);
        if (s > 6)
            s = 6;
    }

    // total_zeros and the run_before codes in one write: together they take
    // 30 bits at most, over every pattern of every block size.
    if (t < block_count(h, cat))
    {
        const int zeros = rl.last + 1 - t;
        const yatz_vlc& z = cat != DCT_CHROMA_DC ? yatz_total_zeros[t - 1][zeros]
                            : h->mb.chroma_v_shift ? yatz_total_zeros_2x2_dc[t - 1][zeros]
                                                   : yatz_total_zeros_2x4_dc[t - 1][zeros];
        const uint32_t runs = yatz_run_before[rl.mask & 0xffff];
        const int runs_size = (int)(runs & 31);
        o.bits(z.size + runs_size, (uint32_t)z.code << runs_size | runs >> 5);
    }
    return t;
}

// nC class of the block in cache slot idx from its left and top neighbours.
inline int nc_class(yatz_encoder* h, int idx)
{
    const uint8_t* nnz = h->mb.cache.non_zero_count;
    return yatz_nc_class[(uint8_t)(nnz[idx - 1] + nnz[idx - 8])];
}

// A 4x4 or AC block by its cached count: the empty token, or the block,
// its TotalCoeff replacing the count.
template<class Out>
__attribute__((always_inline)) inline void cached_block(yatz_encoder* h, Out o, int cat, int idx, dctcoef* l)
{
    const int slot = yatz_scan8[idx];
    const int ct = nc_class(h, slot);
    uint8_t& count = h->mb.cache.non_zero_count[slot];
    if (!count)
    {
        o.bits(yatz_coeff0_token[ct].size, yatz_coeff0_token[ct].code);
        return;
    }
    count = (uint8_t)block_residual(h, o, cat, l, ct);
}

// A DC block by its count in cache slot slot: the levels of an empty one
// are not read (the encode leaves them as they were).
template<class Out>
__attribute__((always_inline)) inline void dc_block(yatz_encoder* h, Out o, int cat, int slot, dctcoef* l, int ct)
{
    uint8_t& count = h->mb.cache.non_zero_count[slot];
    if (!count)
    {
        o.bits(yatz_coeff0_token[ct].size, yatz_coeff0_token[ct].code);
        return;
    }
    count = (uint8_t)block_residual(h, o, cat, l, ct);
}

// The H.264 mode numbering of a cached 4x4/8x8 mode (-1 unavailable).
inline int mode4x4_fix(int mode)
{
    return yatz_mb_pred_mode4x4_fix[mode + 1];
}

// mb_type and prediction of an intra macroblock; the block step of its
// mode loop.
template<class Out>
inline int mb_header_i(yatz_encoder* h, Out o, int type, int offset, int chroma)
{
    yatz_macroblock_state& mb = h->mb;
    int step = 1;
    if (type == YATZ_I_16x16)
        o.ue(offset + 1 + yatz_mb_pred_mode16x16_fix[mb.i_intra16x16_pred_mode] + 4 * mb.i_cbp_chroma +
             (mb.i_cbp_luma ? 12 : 0));
    else
    {
        o.ue(offset);
        if (h->pps->transform_8x8_mode)
            o.flag(type == YATZ_I_8x8);
        step = type == YATZ_I_8x8 ? 4 : 1;
        const int8_t* modes = mb.cache.intra4x4_pred_mode;
        for (int i = 0; i < 16; i += step)
        {
            const int slot = yatz_scan8[i];
            const int pred = yatz_mb_predicted_mode4x4(modes, slot);
            const int mode = mode4x4_fix(modes[slot]);
            if (mode == pred)
                o.flag(1);
            else
            {
                o.flag(0);
                o.bits(3, (uint32_t)(mode < pred ? mode : mode - 1));
            }
        }
    }
    if (chroma)
        o.ue(yatz_mb_chroma_pred_mode_fix[mb.i_chroma_pred_mode]);
    return step;
}

// One vector difference against the predictor of the partition.
template<class Out>
inline void mvd(yatz_encoder* h, Out o, int list, int idx, int width)
{
    int16_t mvp[2];
    yatz_mb_predict_mv(h, list, idx, width, mvp);
    const int16_t* mv = h->mb.cache.mv[list][yatz_scan8[idx]];
    o.se(mv[0] - mvp[0]);
    o.se(mv[1] - mvp[1]);
}

// The vector difference of a 16x16 partition. The 16x16 form of the
// predictor gives the general form's value for the whole macroblock in
// fewer steps, and the motion search has just run its code.
template<class Out>
inline void mvd_16x16(yatz_encoder* h, Out o, int list)
{
    int16_t mvp[2];
    const yatz_macroblock_cache& c = h->mb.cache;
    yatz_mb_predict_mv_16x16(h, list, c.ref[list][yatz_scan8[0]], mvp);
    const int16_t* mv = c.mv[list][yatz_scan8[0]];
    o.se(mv[0] - mvp[0]);
    o.se(mv[1] - mvp[1]);
}

// Reference index of the block at idx, when the list has a choice. The
// macroblock's own count is the range: a field macroblock of an MBAFF pair
// has twice the slice's references.
template<class Out>
inline void ref_index(yatz_encoder* h, Out o, int list, int idx)
{
    const int count = h->mb.pic.i_fref[list];
    if (count > 1)
        o.te(count - 1, h->mb.cache.ref[list][yatz_scan8[idx]]);
}

template<class Out>
inline void sub_mvds(yatz_encoder* h, Out o, int i8)
{
    const int b = 4 * i8;
    switch (h->mb.i_sub_partition[i8])
    {
    case YATZ_D_L0_8x8: mvd(h, o, 0, b, 2); break;
    case YATZ_D_L0_8x4: mvd(h, o, 0, b, 2), mvd(h, o, 0, b + 2, 2); break;
    case YATZ_D_L0_4x8: mvd(h, o, 0, b, 1), mvd(h, o, 0, b + 1, 1); break;
    case YATZ_D_L0_4x4:
        for (int k = 0; k < 4; k++)
            mvd(h, o, 0, b + k, 1);
        break;
    default: yatz_assert(!"P_8x8 sub-partition");
    }
}

// mb_qp_delta; the writer lets an I_16x16 macroblock without any
// coefficient keep the previous QP, the count only prices that choice.
template<class Out>
inline void qp_delta(yatz_encoder* h, Out& o)
{
    yatz_macroblock_state& mb = h->mb;
    int delta = mb.i_qp - mb.i_last_qp;
    if (mb.i_type == YATZ_I_16x16 && !mb.i_cbp_luma && !mb.i_cbp_chroma && delta > 0)
    {
        int any = 0;
        const int planes = h->sps->chroma_format_idc == 3 ? 3 : 1;
        for (int p = 0; p < planes; p++)
            any |= h->mb.cache.non_zero_count[yatz_scan8[48 + p]];
        if (!any)
        {
            if (!Out::counting)
                mb.i_qp = mb.i_last_qp;
            delta = 0;
        }
    }
    o.se(yatz_qp_delta_wrap(delta));
}

// Adds to a bit count of the frame statistics (the writer only).
template<class Out>
inline void add_stat(yatz_encoder* h, int yatz_frame_stats::*counter, int bits)
{
    if (!Out::counting && h->fdec)
        h->stat_frame.*counter += bits;
}

// The macroblock_layer of the current (coded) macroblock.
template<class Out>
inline void macroblock(yatz_encoder* h, Out out)
{
    // The codes go to a copy of the writer, stored back at the end. Its
    // address stays in this function, so the compiler knows the stores of
    // full words cannot change it and keeps its fields at hand instead of
    // reloading them, and everything else, after every code.
    yatz_bit_writer state = *out.s;
    Out o{&state};
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int slice = h->sh.i_type;
    const int b444 = h->sps->chroma_format_idc == 3;
    const int chroma = !b444;
    const int start = o.pos();

    if (h->sh.b_mbaff && (!(mb.i_mb_y & 1) || yatz_is_skip(mb.type[mb.i_mb_xy - mb.i_mb_stride])))
    {
        o.flag(mb.b_interlaced);
        if (!Out::counting)
            mb.field_decoding_flag = mb.b_interlaced;
    }

    const int offset = slice == YATZ_SLICE_TYPE_P ? 5 : slice == YATZ_SLICE_TYPE_B ? 23 : 0;
    if (type == YATZ_I_PCM)
    {
        yatz_assert(!Out::counting);
        o.ue(offset + 25);
        o.bits(o.s->bits_left & 7, 0);
        add_stat<Out>(h, &yatz_frame_stats::mv_bits, o.pos() - start);
        const int pos = o.pos();
        for (int p = 0; p < 3; p++)
        {
            const int w = p && chroma ? 8 : 16;
            const int rows = p && mb.chroma_v_shift ? 8 : 16;
            const pixel* src = mb.pic.p_fenc[p];
            for (int y = 0; y < rows; y++)
                for (int x = 0; x < w; x++)
                    o.bits(YATZ_BIT_DEPTH, src[x + y * YATZ_FENC_STRIDE]);
        }
        add_stat<Out>(h, &yatz_frame_stats::tex_bits, o.pos() - pos);
        *out.s = state;
        return;
    }

    if (yatz_is_intra(type))
        mb_header_i(h, o, type, offset, chroma);
    else if (type == YATZ_P_L0)
    {
        o.ue(mb.i_partition == YATZ_D_16x16 ? 0 : mb.i_partition == YATZ_D_16x8 ? 1 : 2);
        if (mb.i_partition == YATZ_D_16x16)
        {
            ref_index(h, o, 0, 0);
            mvd_16x16(h, o, 0);
        }
        else
        {
            const int second = mb.i_partition == YATZ_D_16x8 ? 8 : 4;
            const int width = mb.i_partition == YATZ_D_16x8 ? 4 : 2;
            ref_index(h, o, 0, 0);
            ref_index(h, o, 0, second);
            mvd(h, o, 0, 0, width);
            mvd(h, o, 0, second, width);
        }
    }
    else if (type == YATZ_P_8x8)
    {
        const int8_t* ref = mb.cache.ref[0];
        const int ref0 = !ref[yatz_scan8[0]] && !ref[yatz_scan8[4]] && !ref[yatz_scan8[8]] && !ref[yatz_scan8[12]];
        o.ue(ref0 ? 4 : 3);
        for (int i = 0; i < 4; i++)
        {
            yatz_assert(mb.i_sub_partition[i] <= YATZ_D_L0_8x8);
            o.ue(yatz_subpartition_p_to_golomb[mb.i_sub_partition[i]]);
        }
        if (!ref0)
            for (int i = 0; i < 4; i++)
                ref_index(h, o, 0, 4 * i);
        for (int i = 0; i < 4; i++)
            sub_mvds(h, o, i);
    }
    else if (type == YATZ_B_8x8)
    {
        o.ue(22);
        for (int i = 0; i < 4; i++)
            o.ue(yatz_subpartition_b_to_golomb[mb.i_sub_partition[i]]);
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < 4; i++)
                if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[i]])
                    ref_index(h, o, l, 4 * i);
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < 4; i++)
                if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[i]])
                    mvd(h, o, l, 4 * i, 2);
    }
    else if (type == YATZ_B_DIRECT)
        o.ue(0);
    else
    {
        // B 16x16, 16x8, 8x16.
        yatz_assert(type >= YATZ_B_L0_L0 && type <= YATZ_B_BI_BI);
        o.ue(yatz_mb_type_b_to_golomb[mb.i_partition - YATZ_D_16x8][type - YATZ_B_L0_L0]);
        const int parts = mb.i_partition == YATZ_D_16x16 ? 1 : 2;
        const int second = mb.i_partition == YATZ_D_16x8 ? 8 : 4;
        const int width = mb.i_partition == YATZ_D_8x16 ? 2 : 4;
        for (int l = 0; l < 2; l++)
            for (int p = 0; p < parts; p++)
                if (yatz_mb_type_list_table[type][l][p])
                    ref_index(h, o, l, p * second);
        for (int l = 0; l < 2; l++)
            for (int p = 0; p < parts; p++)
                if (yatz_mb_type_list_table[type][l][p])
                {
                    if (parts == 1)
                        mvd_16x16(h, o, l);
                    else
                        mvd(h, o, l, p * second, width);
                }
    }
    const int header_end = o.pos();
    add_stat<Out>(h, &yatz_frame_stats::mv_bits, header_end - start);

    if (type != YATZ_I_16x16)
        o.ue(yatz_cbp_to_golomb[b444][type <= YATZ_I_PCM][mb.i_cbp_luma | mb.i_cbp_chroma << 4]);

    if (h->pps->transform_8x8_mode && mb.i_cbp_luma && !yatz_is_intra(type) && yatz_transform_8x8_allowed(h))
        o.flag(mb.b_transform_8x8);

    if (mb.i_cbp_luma || mb.i_cbp_chroma || type == YATZ_I_16x16)
    {
        qp_delta(h, o);
        const int planes = b444 ? 3 : 1;
        for (int p = 0; p < planes; p++)
        {
            const int cat_base = p == 0 ? 0 : p == 1 ? DCT_CHROMAU_DC : DCT_CHROMAV_DC;
            if (type == YATZ_I_16x16)
            {
                dc_block(h, o, cat_base + DCT_LUMA_DC, yatz_scan8[48 + p], h->dct.luma16x16_dc[p],
                         nc_class(h, yatz_scan8[16 * p]));
                if (mb.i_cbp_luma)
                    for (int i = 16 * p; i < 16 * p + 16; i++)
                        cached_block(h, o, cat_base + DCT_LUMA_AC, i, h->dct.luma4x4[i] + 1);
                continue;
            }
            if (mb.b_transform_8x8)
                for (int i8 = 0; i8 < 4; i8++)
                    if (h->mb.cache.non_zero_count[yatz_scan8[16 * p + 4 * i8]])
                        h->zigzagf.interleave_8x8_cavlc(&h->dct.luma4x4[16 * p + 4 * i8], h->dct.luma8x8[4 * p + i8],
                                                        &h->mb.cache.non_zero_count[yatz_scan8[16 * p + 4 * i8]]);
            // The coded 8x8 blocks by their bits: one loop exit to predict
            // instead of a test per block.
            for (uint32_t coded = (uint32_t)mb.i_cbp_luma & 15; coded; coded &= coded - 1)
            {
                const int first = 16 * p + 4 * __builtin_ctz(coded);
                for (int i = first; i < first + 4; i++)
                    cached_block(h, o, cat_base + DCT_LUMA_4x4, i, h->dct.luma4x4[i]);
            }
        }
        if (chroma && mb.i_cbp_chroma)
        {
            const int ct = mb.chroma_v_shift ? 4 : 5;
            dc_block(h, o, DCT_CHROMA_DC, yatz_scan8[49], h->dct.chroma_dc[0], ct);
            dc_block(h, o, DCT_CHROMA_DC, yatz_scan8[50], h->dct.chroma_dc[1], ct);
            if (mb.i_cbp_chroma == 2)
            {
                const int blocks = mb.chroma_v_shift ? 4 : 8;
                for (int ch = 0; ch < 2; ch++)
                    for (int j = 0; j < blocks; j++)
                    {
                        const int i = 16 + 16 * ch + (j & 3) + 8 * (j >> 2);
                        cached_block(h, o, DCT_CHROMA_AC, i, h->dct.luma4x4[i] + 1);
                    }
            }
        }
    }
    add_stat<Out>(h, &yatz_frame_stats::tex_bits, o.pos() - header_end);
    *out.s = state;
}

} // namespace yatz_cavlc

#endif
