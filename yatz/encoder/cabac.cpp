#include "yatz/encoder/cabac.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/rectangle.h"
#include "yatz/encoder/cabactables.h"
#include "yatz/encoder/cavlc.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace yatz_cabac_ctx;

// Bins of the B 16x16/16x8/8x16 types after the first, least significant
// first, with a 1 above the last (0: no such type); by 3 (type - B_L0_L0)
// + partition - 16x8.
struct BTypeTable
{
    uint8_t bins[27];
    BTypeTable()
    {
        // The H.264 strings without their first bin, most significant first.
        static const char* const strings[9][3] = {
            {"10001", "10010", "00"},   {"10101", "10110", ""},   {"110000", "110001", ""},
            {"10111", "11110", ""},     {"10011", "10100", "01"}, {"110010", "110011", ""},
            {"110100", "110101", ""},   {"110110", "110111", ""}, {"111000", "111001", "10000"},
        };
        for (int t = 0; t < 9; t++)
            for (int p = 0; p < 3; p++)
            {
                const char* s = strings[t][p];
                const int n = (int)strlen(s);
                int v = n ? 1 << n : 0;
                for (int i = 0; i < n; i++)
                    v |= (s[i] - '0') << i;
                bins[3 * t + p] = (uint8_t)v;
            }
    }
};

const BTypeTable kBType;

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
    return 8 * (int)(cb->cur - cb->start + cb->outstanding) + cb->queue + 8;
}

inline void add_stat(yatz_encoder* h, int yatz_frame::*counter, int bits)
{
    if (h->fdec)
        h->fdec->*counter += bits;
}

inline int left_available(yatz_encoder* h)
{
    return (h->mb.i_neighbour & YATZ_MB_LEFT) != 0;
}

inline int top_available(yatz_encoder* h)
{
    return (h->mb.i_neighbour & YATZ_MB_TOP) != 0;
}

void field_decoding_flag(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int above = mb.i_mb_xy - ((mb.i_mb_y & 1) + 2) * mb.i_mb_stride;
    const int a = mb.i_mb_x > 0 && mb.field_decoding_flag;
    const int b = mb.i_mb_y >= 2 && mb.slice_table[above] == (uint32_t)h->sh.i_first_mb && mb.field[above];
    decision(cb, 70 + a + b, mb.b_interlaced);
    mb.field_decoding_flag = mb.b_interlaced;
}

// The bins of the I_16x16 mb_type after its prefix in the contexts ctx:
// luma pattern, the two chroma pattern bins, the two mode bins.
void intra16x16_suffix(yatz_encoder* h, yatz_cabac* cb, const uint8_t ctx[5])
{
    yatz_macroblock_state& mb = h->mb;
    const int mode = yatz_mb_pred_mode16x16_fix[mb.i_intra16x16_pred_mode];
    yatz_cabac_encode_terminal_asm(cb);
    decision(cb, ctx[0], mb.i_cbp_luma != 0);
    decision(cb, ctx[1], mb.i_cbp_chroma != 0);
    if (mb.i_cbp_chroma)
        decision(cb, ctx[2], mb.i_cbp_chroma == 2);
    decision(cb, ctx[3], mode >> 1);
    decision(cb, ctx[4], mode & 1);
}

// An intra mb_type after its slice-type prefix: the suffix's first bin in
// first, the I_16x16 bins in ctx.
void intra_type(yatz_encoder* h, yatz_cabac* cb, int first, const uint8_t ctx[5])
{
    const int type = h->mb.i_type;
    if (type == YATZ_I_4x4 || type == YATZ_I_8x8)
    {
        decision(cb, first, 0);
        return;
    }
    decision(cb, first, 1);
    if (type == YATZ_I_PCM)
        return;
    intra16x16_suffix(h, cb, ctx);
}

void mb_type(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int slice = h->sh.i_type;
    if (slice == YATZ_SLICE_TYPE_I)
    {
        const int a = left_available(h) && mb.i_mb_type_left[0] != YATZ_I_4x4;
        const int b = top_available(h) && mb.i_mb_type_top != YATZ_I_4x4;
        if (type == YATZ_I_4x4 || type == YATZ_I_8x8)
        {
            decision(cb, 3 + a + b, 0);
            return;
        }
        decision(cb, 3 + a + b, 1);
        if (type == YATZ_I_PCM)
            return;
        static const uint8_t ctx[5] = {6, 7, 8, 9, 10};
        intra16x16_suffix(h, cb, ctx);
        return;
    }
    if (slice == YATZ_SLICE_TYPE_P)
    {
        if (yatz_is_intra(type))
        {
            decision(cb, 14, 1);
            static const uint8_t ctx[5] = {18, 19, 19, 20, 20};
            intra_type(h, cb, 17, ctx);
            return;
        }
        decision(cb, 14, 0);
        if (type == YATZ_P_8x8)
        {
            decision(cb, 15, 0);
            decision(cb, 16, 1);
        }
        else if (mb.i_partition == YATZ_D_16x16)
        {
            decision(cb, 15, 0);
            decision(cb, 16, 0);
        }
        else
        {
            decision(cb, 15, 1);
            decision(cb, 17, mb.i_partition == YATZ_D_16x8);
        }
        return;
    }
    // B slice.
    const int a = left_available(h) && mb.i_mb_type_left[0] != YATZ_B_SKIP && mb.i_mb_type_left[0] != YATZ_B_DIRECT;
    const int b = top_available(h) && mb.i_mb_type_top != YATZ_B_SKIP && mb.i_mb_type_top != YATZ_B_DIRECT;
    if (type == YATZ_B_DIRECT)
    {
        decision(cb, 27 + a + b, 0);
        return;
    }
    decision(cb, 27 + a + b, 1);
    if (type == YATZ_B_8x8 || yatz_is_intra(type))
    {
        decision(cb, 30, 1);
        decision(cb, 31, 1);
        decision(cb, 32, 1);
        decision(cb, 32, yatz_is_intra(type) ? 0 : 1);
        decision(cb, 32, 1);
        static const uint8_t ctx[5] = {33, 34, 34, 35, 35};
        if (yatz_is_intra(type))
            intra_type(h, cb, 32, ctx);
        return;
    }
    yatz_assert(type >= YATZ_B_L0_L0 && type <= YATZ_B_BI_BI);
    int bins = kBType.bins[3 * (type - YATZ_B_L0_L0) + mb.i_partition - YATZ_D_16x8];
    yatz_assert(bins > 1);
    const int bin1 = bins & 1;
    decision(cb, 30, bin1);
    bins >>= 1;
    if (bins > 1)
    {
        decision(cb, 32 - bin1, bins & 1);
        bins >>= 1;
    }
    for (; bins > 1; bins >>= 1)
        decision(cb, 32, bins & 1);
}

void sub_mb_type_p(yatz_cabac* cb, int sub)
{
    switch (sub)
    {
    case YATZ_D_L0_8x8: decision(cb, 21, 1); break;
    case YATZ_D_L0_8x4: decision(cb, 21, 0), decision(cb, 22, 0); break;
    case YATZ_D_L0_4x8: decision(cb, 21, 0), decision(cb, 22, 1), decision(cb, 23, 1); break;
    case YATZ_D_L0_4x4: decision(cb, 21, 0), decision(cb, 22, 1), decision(cb, 23, 0); break;
    default: yatz_assert(!"P_8x8 sub-partition");
    }
}

void sub_mb_type_b(yatz_cabac* cb, int sub)
{
    switch (sub)
    {
    case YATZ_D_DIRECT_8x8: decision(cb, 36, 0); break;
    case YATZ_D_L0_8x8: decision(cb, 36, 1), decision(cb, 37, 0), decision(cb, 39, 0); break;
    case YATZ_D_L1_8x8: decision(cb, 36, 1), decision(cb, 37, 0), decision(cb, 39, 1); break;
    case YATZ_D_BI_8x8:
        decision(cb, 36, 1), decision(cb, 37, 1), decision(cb, 38, 0), decision(cb, 39, 0), decision(cb, 39, 0);
        break;
    default: yatz_assert(!"B_8x8 sub-partition");
    }
}

void intra_modes(yatz_encoder* h, yatz_cabac* cb, int step)
{
    const int8_t* modes = h->mb.cache.intra4x4_pred_mode;
    for (int i = 0; i < 16; i += step)
    {
        const int slot = yatz_scan8[i];
        const int pred = yatz_mb_predicted_mode4x4(modes, slot);
        const int mode = yatz_mb_pred_mode4x4_fix[modes[slot] + 1];
        if (mode == pred)
            decision(cb, 68, 1);
        else
        {
            decision(cb, 68, 0);
            const int r = mode > pred ? mode - 1 : mode;
            decision(cb, 69, r & 1);
            decision(cb, 69, (r >> 1) & 1);
            decision(cb, 69, (r >> 2) & 1);
        }
    }
}

void chroma_pred_mode(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int m = yatz_mb_chroma_pred_mode_fix[mb.i_chroma_pred_mode];
    const int a = left_available(h) && mb.chroma_pred_mode[mb.i_mb_left_xy[0]] != 0;
    const int b = top_available(h) && mb.chroma_pred_mode[mb.i_mb_top_xy] != 0;
    decision(cb, 64 + a + b, m != 0);
    if (m)
    {
        decision(cb, 67, m > 1);
        if (m > 1)
            decision(cb, 67, m > 2);
    }
}

void transform_size_flag(yatz_encoder* h, yatz_cabac* cb)
{
    decision(cb, 399 + h->mb.cache.neighbour_transform_size, h->mb.b_transform_8x8);
}

void ref_index(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int b_slice)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int slot = yatz_scan8[idx];
    int ctx = ref_first_inc(c, list, idx, b_slice);
    for (int r = c.ref[list][slot]; r > 0; r--)
    {
        decision(cb, 54 + ctx, 1);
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
        for (int k = 0; k < a - 1; k++)
            decision(cb, base + kPrefixInc[k], 1);
        decision(cb, base + kPrefixInc[a - 1], 0);
    }
    else
    {
        for (int k = 0; k < 8; k++)
            decision(cb, base + kPrefixInc[k], 1);
        yatz_cabac_encode_ue_bypass(cb, 3, a - 9);
    }
    bypass(cb, d < 0);
}

// The vector difference of a partition, stored in its blocks (w x hgt).
void mvd_store(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int w, int hgt)
{
    const uint16_t m = yatz_cabac_mvd(h, cb, list, idx, w);
    yatz_cache_mvd_func_table[w + 2 * hgt - 3](h->mb.cache.mvd[list][yatz_scan8[idx]], m);
}

void ref_any(yatz_encoder* h, yatz_cabac* cb, int list, int idx)
{
    if (h->sh.i_type == YATZ_SLICE_TYPE_B)
        yatz_cabac_ref_b(h, cb, list, idx);
    else
        yatz_cabac_ref_p(h, cb, idx);
}

void sub_mvds(yatz_encoder* h, yatz_cabac* cb, int i8)
{
    const int b = 4 * i8;
    switch (h->mb.i_sub_partition[i8])
    {
    case YATZ_D_L0_8x8: mvd_store(h, cb, 0, b, 2, 2); break;
    case YATZ_D_L0_8x4: mvd_store(h, cb, 0, b, 2, 1), mvd_store(h, cb, 0, b + 2, 2, 1); break;
    case YATZ_D_L0_4x8: mvd_store(h, cb, 0, b, 1, 2), mvd_store(h, cb, 0, b + 1, 1, 2); break;
    case YATZ_D_L0_4x4:
        for (int k = 0; k < 4; k++)
            mvd_store(h, cb, 0, b + k, 1, 1);
        break;
    default: yatz_assert(!"P_8x8 sub-partition");
    }
}

void prediction(yatz_encoder* h, yatz_cabac* cb, int chroma)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    if (type == YATZ_I_4x4 || type == YATZ_I_8x8)
    {
        if (h->pps->transform_8x8_mode)
            transform_size_flag(h, cb);
        intra_modes(h, cb, type == YATZ_I_8x8 ? 4 : 1);
    }
    if (yatz_is_intra(type))
    {
        if (chroma)
            chroma_pred_mode(h, cb);
        return;
    }
    if (type == YATZ_P_L0)
    {
        const int part = mb.i_partition;
        const int second = part == YATZ_D_16x8 ? 8 : 4;
        if (part == YATZ_D_16x16)
        {
            if (mb.pic.i_fref[0] > 1)
                ref_any(h, cb, 0, 0);
            mvd_store(h, cb, 0, 0, 4, 4);
            return;
        }
        if (mb.pic.i_fref[0] > 1)
            ref_any(h, cb, 0, 0), ref_any(h, cb, 0, second);
        if (part == YATZ_D_16x8)
            mvd_store(h, cb, 0, 0, 4, 2), mvd_store(h, cb, 0, 8, 4, 2);
        else
            mvd_store(h, cb, 0, 0, 2, 4), mvd_store(h, cb, 0, 4, 2, 4);
        return;
    }
    if (type == YATZ_P_8x8)
    {
        for (int i = 0; i < 4; i++)
            sub_mb_type_p(cb, mb.i_sub_partition[i]);
        if (mb.pic.i_fref[0] > 1)
            for (int i = 0; i < 4; i++)
                ref_any(h, cb, 0, 4 * i);
        for (int i = 0; i < 4; i++)
            sub_mvds(h, cb, i);
        return;
    }
    if (type == YATZ_B_8x8)
    {
        for (int i = 0; i < 4; i++)
            sub_mb_type_b(cb, mb.i_sub_partition[i]);
        for (int l = 0; l < 2; l++)
            if (mb.pic.i_fref[l] > 1)
                for (int i = 0; i < 4; i++)
                    if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[i]])
                        ref_any(h, cb, l, 4 * i);
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < 4; i++)
                if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[i]])
                    mvd_store(h, cb, l, 4 * i, 2, 2);
        return;
    }
    if (type == YATZ_B_DIRECT)
        return;
    const int part = mb.i_partition;
    const int parts = part == YATZ_D_16x16 ? 1 : 2;
    const int second = part == YATZ_D_16x8 ? 8 : 4;
    const int w = part == YATZ_D_8x16 ? 2 : 4;
    const int hgt = part == YATZ_D_16x8 ? 2 : 4;
    for (int l = 0; l < 2; l++)
        if (mb.pic.i_fref[l] > 1)
            for (int p = 0; p < parts; p++)
                if (yatz_mb_type_list_table[type][l][p])
                    ref_any(h, cb, l, p * second);
    for (int l = 0; l < 2; l++)
        for (int p = 0; p < parts; p++)
            if (yatz_mb_type_list_table[type][l][p])
                mvd_store(h, cb, l, p * second, w, hgt);
}

void cbp_chroma(yatz_encoder* h, yatz_cabac* cb)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int left = left_available(h) ? (c.cbp_left >> 4) & 3 : 0;
    const int top = top_available(h) ? (c.cbp_top >> 4) & 3 : 0;
    const int cbp = h->mb.i_cbp_chroma;
    decision(cb, 77 + (left != 0) + 2 * (top != 0), cbp != 0);
    if (cbp)
        decision(cb, 81 + (left == 2) + 2 * (top == 2), cbp == 2);
}

// coded_block_flag of a 4x4-class block in cache slot (intra masks keep
// the unavailable mark as coded).
int cbf_context_nnz(yatz_encoder* h, int cat, int slot)
{
    const int mask = yatz_is_intra(h->mb.i_type) ? 0xFF : 0x7F;
    const uint8_t* nnz = h->mb.cache.non_zero_count;
    return kCbfOffset[cat] + ((nnz[slot - 1] & mask) != 0) + 2 * ((nnz[slot - 8] & mask) != 0);
}

// coded_block_flag of a DC block from bit of the neighbour patterns.
int cbf_context_dc(yatz_encoder* h, int cat, int bit)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int intra = yatz_is_intra(h->mb.i_type);
    const int a = c.cbp_left == -1 ? intra : (c.cbp_left >> bit) & 1;
    const int b = c.cbp_top == -1 ? intra : (c.cbp_top >> bit) & 1;
    return kCbfOffset[cat] + a + 2 * b;
}

inline int any_coefficient(const dctcoef* l, int n)
{
    for (int i = 0; i < n; i++)
        if (l[i])
            return 1;
    return 0;
}

// A block with its coded_block_flag in context ctx.
void flagged_block(yatz_encoder* h, yatz_cabac* cb, int ctx, int cat, dctcoef* l, int n)
{
    const int coded = any_coefficient(l, n);
    decision(cb, ctx, coded);
    if (coded)
        yatz_cabac_block_residual_c(h, cb, cat, l);
}

// The levels from the last non-zero coefficient back; rest selects the
// chroma DC row of later-bin contexts.
void levels(yatz_cabac* cb, int ctx_level, const dctcoef* l, int last, int rest)
{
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

// The luma-like residual of plane p (luma, or Cb/Cr in 4:4:4).
void plane_residual(yatz_encoder* h, yatz_cabac* cb, int p)
{
    yatz_macroblock_state& mb = h->mb;
    const int cat_base = p == 0 ? 0 : p == 1 ? DCT_CHROMAU_DC : DCT_CHROMAV_DC;
    if (mb.i_type == YATZ_I_16x16)
    {
        flagged_block(h, cb, cbf_context_dc(h, cat_base + DCT_LUMA_DC, 8 + p), cat_base + DCT_LUMA_DC,
                      h->dct.luma16x16_dc[p], 16);
        if (mb.i_cbp_luma)
            for (int i = 16 * p; i < 16 * p + 16; i++)
                flagged_block(h, cb, cbf_context_nnz(h, cat_base + DCT_LUMA_AC, yatz_scan8[i]),
                              cat_base + DCT_LUMA_AC, h->dct.luma4x4[i] + 1, 15);
        return;
    }
    if (mb.b_transform_8x8)
    {
        for (int i8 = 0; i8 < 4; i8++)
        {
            if (!(mb.i_cbp_luma & (1 << i8)))
                continue;
            // The 8x8 categories are not at the plane's DC category + 5.
            const int cat = p == 0 ? DCT_LUMA_8x8 : p == 1 ? DCT_CHROMAU_8x8 : DCT_CHROMAV_8x8;
            dctcoef* l = h->dct.luma8x8[4 * p + i8];
            if (h->sps->chroma_format_idc == 3)
                flagged_block(h, cb, cbf_context_nnz(h, cat, yatz_scan8[16 * p + 4 * i8]), cat, l, 64);
            else
                yatz_cabac_block_residual_c(h, cb, cat, l);
        }
        return;
    }
    for (int i8 = 0; i8 < 4; i8++)
        if (mb.i_cbp_luma & (1 << i8))
            for (int i = 16 * p + 4 * i8; i < 16 * p + 4 * i8 + 4; i++)
                flagged_block(h, cb, cbf_context_nnz(h, cat_base + DCT_LUMA_4x4, yatz_scan8[i]),
                              cat_base + DCT_LUMA_4x4, h->dct.luma4x4[i], 16);
}

// The 4:4:4 8x8 coded_block_flag sees a neighbour macroblock coded with
// the 4x4 transform (and not I_PCM) as not coded: its edge counts are
// zeroed while the flags are coded.
struct EdgeCounts
{
    uint8_t saved[2][3][4];
    int left = 0, top = 0;

    // Blocks of the left column and of the top row.
    static const int* left_slots()
    {
        static const int s[4] = {0, 2, 8, 10};
        return s;
    }
    static const int* top_slots()
    {
        static const int s[4] = {0, 1, 4, 5};
        return s;
    }

    void hide(yatz_encoder* h)
    {
        yatz_macroblock_state& mb = h->mb;
        uint8_t* nnz = mb.cache.non_zero_count;
        left = left_available(h) && !mb.mb_transform_size[mb.i_mb_left_xy[0]] &&
               !(mb.cbp[mb.i_mb_left_xy[0]] & 0x1000);
        top = top_available(h) && !mb.mb_transform_size[mb.i_mb_top_xy] && !(mb.cbp[mb.i_mb_top_xy] & 0x1000);
        for (int p = 0; p < 3; p++)
            for (int k = 0; k < 4; k++)
            {
                uint8_t& l = nnz[yatz_scan8[16 * p + left_slots()[k]] - 1];
                uint8_t& t = nnz[yatz_scan8[16 * p + top_slots()[k]] - 8];
                saved[0][p][k] = l, saved[1][p][k] = t;
                if (left)
                    l = 0;
                if (top)
                    t = 0;
            }
    }

    void restore(yatz_encoder* h)
    {
        uint8_t* nnz = h->mb.cache.non_zero_count;
        for (int p = 0; p < 3; p++)
            for (int k = 0; k < 4; k++)
            {
                nnz[yatz_scan8[16 * p + left_slots()[k]] - 1] = saved[0][p][k];
                nnz[yatz_scan8[16 * p + top_slots()[k]] - 8] = saved[1][p][k];
            }
    }
};

void residual(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int b444 = h->sps->chroma_format_idc == 3;
    if (b444)
    {
        EdgeCounts edges;
        const int hide = mb.b_transform_8x8 && mb.i_type != YATZ_I_16x16;
        if (hide)
            edges.hide(h);
        for (int p = 0; p < 3; p++)
            plane_residual(h, cb, p);
        if (hide)
            edges.restore(h);
        return;
    }
    plane_residual(h, cb, 0);
    if (!mb.i_cbp_chroma)
        return;
    for (int ch = 0; ch < 2; ch++)
    {
        dctcoef* l = h->dct.chroma_dc[ch];
        const int n = mb.chroma_v_shift ? 4 : 8;
        const int coded = any_coefficient(l, n);
        decision(cb, cbf_context_dc(h, DCT_CHROMA_DC, 9 + ch), coded);
        if (!coded)
            continue;
        if (mb.chroma_v_shift)
            yatz_cabac_block_residual_c(h, cb, DCT_CHROMA_DC, l);
        else
            yatz_cabac_block_residual_422_dc(h, cb, l);
    }
    if (mb.i_cbp_chroma != 2)
        return;
    const int blocks = mb.chroma_v_shift ? 4 : 8;
    for (int ch = 0; ch < 2; ch++)
        for (int j = 0; j < blocks; j++)
        {
            const int i = 16 + 16 * ch + (j & 3) + 8 * (j >> 2);
            flagged_block(h, cb, cbf_context_nnz(h, DCT_CHROMA_AC, yatz_scan8[i]), DCT_CHROMA_AC,
                          h->dct.luma4x4[i] + 1, 15);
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
    if (qp_delta_zeroed(mb))
        mb.i_qp = mb.i_last_qp;
    const int delta = yatz_qp_delta_wrap(mb.i_qp - mb.i_last_qp);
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

    if (h->sh.b_mbaff && (!(mb.i_mb_y & 1) || yatz_is_skip(mb.type[mb.i_mb_xy - mb.i_mb_stride])))
        field_decoding_flag(h, cb);

    mb_type(h, cb);
    if (type == YATZ_I_PCM)
    {
        yatz_cabac_encode_flush(cb);
        const int header_end = 8 * (int)(cb->cur - cb->start);
        add_stat(h, &yatz_frame::i_header_bits, header_end - start);
        pcm_samples(h, cb);
        yatz_cabac_encode_init_core(cb);
        add_stat(h, &yatz_frame::i_residual_bits, 8 * (int)(cb->cur - cb->start) - header_end);
        return;
    }
    prediction(h, cb, chroma);
    const int header_end = cabac_pos(cb);
    add_stat(h, &yatz_frame::i_header_bits, header_end - start);

    if (type != YATZ_I_16x16)
    {
        yatz_cabac_cbp_luma(h, cb);
        if (chroma)
            cbp_chroma(h, cb);
    }
    if (h->pps->transform_8x8_mode && mb.i_cbp_luma && !yatz_is_intra(type) && yatz_transform_8x8_allowed(h))
        transform_size_flag(h, cb);
    if (mb.i_cbp_luma || mb.i_cbp_chroma || type == YATZ_I_16x16)
    {
        yatz_cabac_qp_delta(h, cb);
        residual(h, cb);
    }
    add_stat(h, &yatz_frame::i_residual_bits, cabac_pos(cb) - header_end);
}
