// The CABAC macroblock syntax above the bin coders: mb_type, the prediction
// elements, the coded block pattern, the transform flag and the residual
// blocks with their coded_block_flag contexts, written once over a coder
// policy C. The writer's policy codes the bins into the slice's arithmetic
// coder; the counting policy of the analysis prices them on a scratch copy
// of the context states. C provides decision(cb, ctx, bin), terminal(cb) (the
// 0 bin of end_of_slice_flag's context inside an I_16x16 mb_type), mvd, ref_p,
// ref_b, cbp_luma, qp_delta (with the writers' arguments), block_residual
// (any category, no coded_block_flag) and block_residual_422_dc.
#ifndef YATZ_ENCODER_CABACMB_H
#define YATZ_ENCODER_CABACMB_H

#include "yatz/common/cabac.h"
#include "yatz/common/common.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/rectangle.h"
#include "yatz/encoder/cabac.h"
#include "yatz/encoder/cabactables.h"
#include "yatz/encoder/cavlc.h"

#include <cstdint>
#include <cstring>

namespace yatz_cabac_mb {

using namespace yatz_cabac_ctx;

// Bins of the B 16x16/16x8/8x16 types after the first, least significant
// first, with a 1 above the last (0: no such type); by 3 (type - B_L0_L0)
// + partition - 16x8.
struct BTypeTable
{
    // The longest string has six bins, so with its marker bit a value stays at or below 127 and
    // fits a byte. Rows follow the type order from B_L0_L0 to B_BI_BI; the columns are 16x8, 8x16
    // and 16x16.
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
                // The marker 1 << n keeps leading and trailing zero bins countable. "10001"
                // becomes 32 + 16 + 1 = 49, "00" becomes 4 and "01" becomes 6, while an empty
                // string stays 0 and trips the assertion in mb_type.
                int v = n ? 1 << n : 0;
                for (int i = 0; i < n; i++)
                    v |= (s[i] - '0') << i;
                bins[3 * t + p] = (uint8_t)v;
            }
    }
};

// The constructor calls strlen, so the table may be filled at program start-up rather than at
// compile time; the initializer of another static object must not depend on it.
inline const BTypeTable kBType;

inline int left_available(yatz_encoder* h)
{
    return (h->mb.i_neighbour & YATZ_MB_LEFT) != 0;
}

inline int top_available(yatz_encoder* h)
{
    return (h->mb.i_neighbour & YATZ_MB_TOP) != 0;
}

// The bins of the I_16x16 mb_type after its prefix in the contexts ctx:
// luma pattern, the two chroma pattern bins, the two mode bins.
template <class C>
void intra16x16_suffix(yatz_encoder* h, yatz_cabac* cb, const uint8_t ctx[5])
{
    yatz_macroblock_state& mb = h->mb;
    const int mode = yatz_mb_pred_mode16x16_fix[mb.i_intra16x16_pred_mode];
    // H.264 tells I_PCM from I_16x16 by this terminating bin, so it has to come before the pattern
    // and mode bins. The coded block pattern travels inside the type here, which is why
    // pattern_and_residual codes none for I_16x16.
    C::terminal(cb);
    C::decision(cb, ctx[0], mb.i_cbp_luma != 0);
    C::decision(cb, ctx[1], mb.i_cbp_chroma != 0);
    if (mb.i_cbp_chroma)
        C::decision(cb, ctx[2], mb.i_cbp_chroma == 2);
    // The fix table folds the DC forms with missing edges into mode 2, so mode is 0 to 3 and fits
    // two bins; mode 2 gives 1, then 0.
    C::decision(cb, ctx[3], mode >> 1);
    C::decision(cb, ctx[4], mode & 1);
}

// An intra mb_type after its slice-type prefix: the suffix's first bin in
// first, the I_16x16 bins in ctx.
template <class C>
void intra_type(yatz_encoder* h, yatz_cabac* cb, int first, const uint8_t ctx[5])
{
    // The 4x4 and 8x8 types share one code and are told apart by the transform flag that
    // prediction codes next. For I_PCM the function stops after the 1 bin, leaving the terminating
    // bin to the caller.
    const int type = h->mb.i_type;
    if (type == YATZ_I_4x4 || type == YATZ_I_8x8)
    {
        C::decision(cb, first, 0);
        return;
    }
    C::decision(cb, first, 1);
    if (type == YATZ_I_PCM)
        return;
    intra16x16_suffix<C>(h, cb, ctx);
}

template <class C>
void mb_type(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    const int slice = h->sh.i_type;
    if (slice == YATZ_SLICE_TYPE_I)
    {
        // Each available neighbour whose cached type is not YATZ_I_4x4 raises the context by one,
        // giving 3 to 5. Availability is tested first so that the type of a missing neighbour has
        // no influence.
        const int a = left_available(h) && mb.i_mb_type_left[0] != YATZ_I_4x4;
        const int b = top_available(h) && mb.i_mb_type_top != YATZ_I_4x4;
        if (type == YATZ_I_4x4 || type == YATZ_I_8x8)
        {
            C::decision(cb, 3 + a + b, 0);
            return;
        }
        C::decision(cb, 3 + a + b, 1);
        if (type == YATZ_I_PCM)
            return;
        static const uint8_t ctx[5] = {6, 7, 8, 9, 10};
        intra16x16_suffix<C>(h, cb, ctx);
        return;
    }
    if (slice == YATZ_SLICE_TYPE_P)
    {
        if (yatz_is_intra(type))
        {
            C::decision(cb, 14, 1);
            static const uint8_t ctx[5] = {18, 19, 19, 20, 20};
            intra_type<C>(h, cb, 17, ctx);
            return;
        }
        C::decision(cb, 14, 0);
        // After the 0 bin for inter, the strings are 00 for 16x16, 01 for P_8x8, 11 for 16x8 and
        // 10 for 8x16. The second of these bins uses context 16 or 17 depending on the first, so
        // the two branches can't share one call.
        if (type == YATZ_P_8x8)
        {
            C::decision(cb, 15, 0);
            C::decision(cb, 16, 1);
        }
        else if (mb.i_partition == YATZ_D_16x16)
        {
            C::decision(cb, 15, 0);
            C::decision(cb, 16, 0);
        }
        else
        {
            C::decision(cb, 15, 1);
            C::decision(cb, 17, mb.i_partition == YATZ_D_16x8);
        }
        return;
    }
    // B slice.
    const int a = left_available(h) && mb.i_mb_type_left[0] != YATZ_B_SKIP && mb.i_mb_type_left[0] != YATZ_B_DIRECT;
    // Skipped and direct neighbours count like missing ones, so the first bin uses context 27 when
    // neither neighbour carries explicit B or intra syntax, and 29 when both do.
    const int b = top_available(h) && mb.i_mb_type_top != YATZ_B_SKIP && mb.i_mb_type_top != YATZ_B_DIRECT;
    if (type == YATZ_B_DIRECT)
    {
        C::decision(cb, 27 + a + b, 0);
        return;
    }
    C::decision(cb, 27 + a + b, 1);
    if (type == YATZ_B_8x8 || yatz_is_intra(type))
    {
        // With the first bin included, B_8x8 is 111111 and the intra prefix is 111101, so only the
        // fifth bin separates them. An intra type then continues with its own suffix, whose first
        // bin again uses context 32.
        C::decision(cb, 30, 1);
        C::decision(cb, 31, 1);
        C::decision(cb, 32, 1);
        C::decision(cb, 32, yatz_is_intra(type) ? 0 : 1);
        C::decision(cb, 32, 1);
        static const uint8_t ctx[5] = {33, 34, 34, 35, 35};
        if (yatz_is_intra(type))
            intra_type<C>(h, cb, 32, ctx);
        return;
    }
    yatz_assert(type >= YATZ_B_L0_L0 && type <= YATZ_B_BI_BI);
    // This relies on the partition constants being consecutive from 16x8, in the column order of
    // BTypeTable. The assertion below rejects combinations without a string, such as B_L0_L1 as
    // 16x16.
    int bins = kBType.bins[3 * (type - YATZ_B_L0_L0) + mb.i_partition - YATZ_D_16x8];
    yatz_assert(bins > 1);
    const int bin1 = bins & 1;
    C::decision(cb, 30, bin1);
    bins >>= 1;
    if (bins > 1)
    {
        // The third bin's context depends on the second: 31 after a 1, 32 after a 0. For B_L0_L0
        // as 16x8 the entry 49 yields 1 in context 30, 0 in 31, then 0, 0, 1 in 32, and stops when
        // just the marker is left.
        C::decision(cb, 32 - bin1, bins & 1);
        bins >>= 1;
    }
    for (; bins > 1; bins >>= 1)
        C::decision(cb, 32, bins & 1);
}

template <class C>
void sub_mb_type_p(yatz_cabac* cb, int sub)
{
    // The codes form a prefix tree: 1 for 8x8, 00 for 8x4, 011 for 4x8 and 010 for 4x4. The
    // contexts 21, 22 and 23 follow the depth in the tree.
    switch (sub)
    {
    case YATZ_D_L0_8x8: C::decision(cb, 21, 1); break;
    case YATZ_D_L0_8x4: C::decision(cb, 21, 0), C::decision(cb, 22, 0); break;
    case YATZ_D_L0_4x8: C::decision(cb, 21, 0), C::decision(cb, 22, 1), C::decision(cb, 23, 1); break;
    case YATZ_D_L0_4x4: C::decision(cb, 21, 0), C::decision(cb, 22, 1), C::decision(cb, 23, 0); break;
    default: yatz_assert(!"P_8x8 sub-partition");
    }
}

template <class C>
void sub_mb_type_b(yatz_cabac* cb, int sub)
{
    // Only direct and whole 8x8 blocks have a code here; smaller B sub-partitions assert. This
    // matches prediction, which stores a single 2x2-block vector difference for each B sub-block
    // and list.
    switch (sub)
    {
    case YATZ_D_DIRECT_8x8: C::decision(cb, 36, 0); break;
    case YATZ_D_L0_8x8: C::decision(cb, 36, 1), C::decision(cb, 37, 0), C::decision(cb, 39, 0); break;
    case YATZ_D_L1_8x8: C::decision(cb, 36, 1), C::decision(cb, 37, 0), C::decision(cb, 39, 1); break;
    case YATZ_D_BI_8x8:
        C::decision(cb, 36, 1), C::decision(cb, 37, 1), C::decision(cb, 38, 0), C::decision(cb, 39, 0), C::decision(cb, 39, 0);
        break;
    default: yatz_assert(!"B_8x8 sub-partition");
    }
}

// With step 4 only the first 4x4 block of each 8x8 block is visited, so its cache slot must hold
// the mode of the whole 8x8 block. The left and top slots must be loaded as well, since the
// predicted mode is derived from them.
template <class C>
void intra_modes(yatz_encoder* h, yatz_cabac* cb, int step)
{
    const int8_t* modes = h->mb.cache.intra4x4_pred_mode;
    for (int i = 0; i < 16; i += step)
    {
        const int slot = yatz_scan8[i];
        const int pred = yatz_mb_predicted_mode4x4(modes, slot);
        const int mode = yatz_mb_pred_mode4x4_fix[modes[slot] + 1];
        if (mode == pred)
            C::decision(cb, 68, 1);
        else
        {
            C::decision(cb, 68, 0);
            // The mode is known to differ from pred, so the modes above pred move down by one and
            // the nine modes fit three bins, least significant first. With pred 2, mode 5 becomes
            // 4 and is coded 0, 0, 1, while mode 1 stays 1 and is coded 1, 0, 0.
            const int r = mode > pred ? mode - 1 : mode;
            C::decision(cb, 69, r & 1);
            C::decision(cb, 69, (r >> 1) & 1);
            C::decision(cb, 69, (r >> 2) & 1);
        }
    }
}

template <class C>
void chroma_pred_mode(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int m = yatz_mb_chroma_pred_mode_fix[mb.i_chroma_pred_mode];
    const int a = left_available(h) && mb.chroma_pred_mode[mb.i_mb_left_xy[0]] != 0;
    const int b = top_available(h) && mb.chroma_pred_mode[mb.i_mb_top_xy] != 0;
    // Truncated unary with a maximum of 3: the modes 0 to 3 become 0, 10, 110 and 111, so mode 3
    // needs no closing 0. Only the first bin depends on the neighbours.
    C::decision(cb, 64 + a + b, m != 0);
    if (m)
    {
        C::decision(cb, 67, m > 1);
        if (m > 1)
            C::decision(cb, 67, m > 2);
    }
}

template <class C>
void transform_size_flag(yatz_encoder* h, yatz_cabac* cb)
{
    C::decision(cb, 399 + h->mb.cache.neighbour_transform_size, h->mb.b_transform_8x8);
}

// The vector difference of a partition, stored in its blocks (w x hgt).
template <class C>
void mvd_store(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int w, int hgt)
{
    // The store must precede the next partition's difference, because the context sums of a block
    // read the stored magnitudes in the slots to its left and above, which may belong to the
    // partition just coded.
    const uint16_t m = C::mvd(h, cb, list, idx, w);
    // Width and height are in 4x4 blocks and select the fill function: 1x1 gives 0, 2x1 gives 1,
    // 1x2 gives 2, 2x2 gives 3, 4x2 gives 5, 2x4 gives 7 and 4x4 gives 9.
    yatz_cache_mvd_func_table[w + 2 * hgt - 3](h->mb.cache.mvd[list][yatz_scan8[idx]], m);
}

template <class C>
void ref_any(yatz_encoder* h, yatz_cabac* cb, int list, int idx)
{
    if (h->sh.i_type == YATZ_SLICE_TYPE_B)
        C::ref_b(h, cb, list, idx);
    else
        C::ref_p(h, cb, idx);
}

template <class C>
void sub_mvds(yatz_encoder* h, yatz_cabac* cb, int i8)
{
    // Blocks are numbered in zigzag order inside the 8x8 block, so b + 1 is the right neighbour of
    // b and b + 2 lies below it. This is why the second 8x4 part starts at b + 2 and the second
    // 4x8 part at b + 1.
    const int b = 4 * i8;
    switch (h->mb.i_sub_partition[i8])
    {
    case YATZ_D_L0_8x8: mvd_store<C>(h, cb, 0, b, 2, 2); break;
    case YATZ_D_L0_8x4: mvd_store<C>(h, cb, 0, b, 2, 1), mvd_store<C>(h, cb, 0, b + 2, 2, 1); break;
    case YATZ_D_L0_4x8: mvd_store<C>(h, cb, 0, b, 1, 2), mvd_store<C>(h, cb, 0, b + 1, 1, 2); break;
    case YATZ_D_L0_4x4:
        for (int k = 0; k < 4; k++)
            mvd_store<C>(h, cb, 0, b + k, 1, 1);
        break;
    default: yatz_assert(!"P_8x8 sub-partition");
    }
}

template <class C>
void prediction(yatz_encoder* h, yatz_cabac* cb, int chroma)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    if (type == YATZ_I_4x4 || type == YATZ_I_8x8)
    {
        // Intra NxN sends the transform flag ahead of its modes because a decoder must know
        // whether four or sixteen modes follow. Inter types send it after the coded block pattern,
        // in pattern_and_residual.
        if (h->pps->transform_8x8_mode)
            transform_size_flag<C>(h, cb);
        intra_modes<C>(h, cb, type == YATZ_I_8x8 ? 4 : 1);
    }
    if (yatz_is_intra(type))
    {
        // H.264 has this element only for 4:2:0 and 4:2:2, so the caller must pass chroma as 0 for
        // the other formats.
        if (chroma)
            chroma_pred_mode<C>(h, cb);
        return;
    }
    if (type == YATZ_P_L0)
    {
        const int part = mb.i_partition;
        const int second = part == YATZ_D_16x8 ? 8 : 4;
        if (part == YATZ_D_16x16)
        {
            if (mb.pic.i_fref[0] > 1)
                ref_any<C>(h, cb, 0, 0);
            mvd_store<C>(h, cb, 0, 0, 4, 4);
            return;
        }
        // The syntax wants the reference indices of both partitions before the first vector
        // difference, so the two loops can't be merged. With a single reference the index is
        // implied and nothing is coded. Block 8 starts the lower half, block 4 the right half.
        if (mb.pic.i_fref[0] > 1)
            ref_any<C>(h, cb, 0, 0), ref_any<C>(h, cb, 0, second);
        if (part == YATZ_D_16x8)
            mvd_store<C>(h, cb, 0, 0, 4, 2), mvd_store<C>(h, cb, 0, 8, 4, 2);
        else
            mvd_store<C>(h, cb, 0, 0, 2, 4), mvd_store<C>(h, cb, 0, 4, 2, 4);
        return;
    }
    if (type == YATZ_P_8x8)
    {
        for (int i = 0; i < 4; i++)
            sub_mb_type_p<C>(cb, mb.i_sub_partition[i]);
        if (mb.pic.i_fref[0] > 1)
            for (int i = 0; i < 4; i++)
                ref_any<C>(h, cb, 0, 4 * i);
        for (int i = 0; i < 4; i++)
            sub_mvds<C>(h, cb, i);
        return;
    }
    if (type == YATZ_B_8x8)
    {
        for (int i = 0; i < 4; i++)
            sub_mb_type_b<C>(cb, mb.i_sub_partition[i]);
        // The order is all sub-types, then the references of list 0 and list 1, then the
        // differences of list 0 and list 1. A sub-block that doesn't use a list contributes
        // neither element for it.
        for (int l = 0; l < 2; l++)
            if (mb.pic.i_fref[l] > 1)
                for (int i = 0; i < 4; i++)
                    if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[i]])
                        ref_any<C>(h, cb, l, 4 * i);
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < 4; i++)
                if (yatz_mb_partition_listX_table[l][mb.i_sub_partition[i]])
                    mvd_store<C>(h, cb, l, 4 * i, 2, 2);
        return;
    }
    if (type == YATZ_B_DIRECT)
        return;
    const int part = mb.i_partition;
    const int parts = part == YATZ_D_16x16 ? 1 : 2;
    const int second = part == YATZ_D_16x8 ? 8 : 4;
    const int w = part == YATZ_D_8x16 ? 2 : 4;
    const int hgt = part == YATZ_D_16x8 ? 2 : 4;
    // A 16x8 macroblock of type B_L0_L1 uses list 0 for partition 0 and list 1 for partition 1.
    // Its differences are therefore stored for list 0 at block 0 and for list 1 at block 8, each 4
    // blocks wide and 2 high.
    for (int l = 0; l < 2; l++)
        if (mb.pic.i_fref[l] > 1)
            for (int p = 0; p < parts; p++)
                if (yatz_mb_type_list_table[type][l][p])
                    ref_any<C>(h, cb, l, p * second);
    for (int l = 0; l < 2; l++)
        for (int p = 0; p < parts; p++)
            if (yatz_mb_type_list_table[type][l][p])
                mvd_store<C>(h, cb, l, p * second, w, hgt);
}

template <class C>
void cbp_chroma(yatz_encoder* h, yatz_cabac* cb)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    // The availability test is needed because a missing neighbour's pattern can be -1, whose bits
    // would otherwise read as chroma 3 and select the wrong context. With left 2 and top 1, the
    // first bin uses 77 + 1 + 2 = 80 and the second 81 + 1 = 82.
    const int left = left_available(h) ? (c.cbp_left >> 4) & 3 : 0;
    const int top = top_available(h) ? (c.cbp_top >> 4) & 3 : 0;
    const int cbp = h->mb.i_cbp_chroma;
    C::decision(cb, 77 + (left != 0) + 2 * (top != 0), cbp != 0);
    if (cbp)
        C::decision(cb, 81 + (left == 2) + 2 * (top == 2), cbp == 2);
}

// coded_block_flag of a 4x4-class block in cache slot (intra masks keep
// the unavailable mark as coded).
inline int cbf_context_nnz(yatz_encoder* h, int cat, int slot)
{
    // For inter macroblocks the mask drops bit 7, so a count of 0x80 reads as not coded; for intra
    // it reads as coded. With 0x80 on the left and 3 above, the increment is 3 in an intra
    // macroblock and 2 in an inter one.
    const int mask = yatz_is_intra(h->mb.i_type) ? 0xFF : 0x7F;
    const uint8_t* nnz = h->mb.cache.non_zero_count;
    return kCbfOffset[cat] + ((nnz[slot - 1] & mask) != 0) + 2 * ((nnz[slot - 8] & mask) != 0);
}

// coded_block_flag of a DC block from bit of the neighbour patterns.
inline int cbf_context_dc(yatz_encoder* h, int cat, int bit)
{
    const yatz_macroblock_cache& c = h->mb.cache;
    const int intra = yatz_is_intra(h->mb.i_type);
    // A pattern of -1 stands for a missing neighbour, which counts as coded for intra and as not
    // coded for inter. It must be tested before the shift, since every bit of -1 is set.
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
template <class C>
void flagged_block(yatz_encoder* h, yatz_cabac* cb, int ctx, int cat, dctcoef* l, int n)
{
    // The levels themselves are searched here, so this form doesn't depend on the cached counts.
    // An all-zero block costs just its 0 flag.
    const int coded = any_coefficient(l, n);
    C::decision(cb, ctx, coded);
    if (coded)
        C::block_residual(h, cb, cat, l);
}

// A block with its coded_block_flag in context ctx, the flag from the
// block's count in the cache: every encoding path sets that count exactly
// when it stores a non-zero level (and clears the levels of a block it
// drops), so the levels need not be searched.
template <class C>
void cached_block(yatz_encoder* h, yatz_cabac* cb, int ctx, int cat, int block, dctcoef* l)
{
    const int coded = h->mb.cache.non_zero_count[yatz_scan8[block]] != 0;
    C::decision(cb, ctx, coded);
    if (coded)
        C::block_residual(h, cb, cat, l);
}


// The luma-like residual of plane p (luma, or Cb/Cr in 4:4:4).
template <class C>
void plane_residual(yatz_encoder* h, yatz_cabac* cb, int p)
{
    yatz_macroblock_state& mb = h->mb;
    // H.264 numbers the DC, AC and 4x4 categories 0, 1, 2 for luma, 6, 7, 8 for Cb and 10, 11, 12
    // for Cr, so adding the luma category to the plane's base gives the right one.
    const int cat_base = p == 0 ? 0 : p == 1 ? DCT_CHROMAU_DC : DCT_CHROMAV_DC;
    if (mb.i_type == YATZ_I_16x16)
    {
        // The DC flag is coded even when the pattern is zero. The AC blocks start at level 1
        // because level 0 of each block is carried by the DC block; luma AC is all or nothing, so
        // any set pattern bit sends all 16 blocks.
        flagged_block<C>(h, cb, cbf_context_dc(h, cat_base + DCT_LUMA_DC, 8 + p), cat_base + DCT_LUMA_DC,
                      h->dct.luma16x16_dc[p], 16);
        if (mb.i_cbp_luma)
            for (int i = 16 * p; i < 16 * p + 16; i++)
                cached_block<C>(h, cb, cbf_context_nnz(h, cat_base + DCT_LUMA_AC, yatz_scan8[i]),
                                cat_base + DCT_LUMA_AC, i, h->dct.luma4x4[i] + 1);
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
            // Only 4:4:4 has a flag for 8x8 blocks, taken from the count of the block's first 4x4
            // slot. In the other formats the pattern bit alone announces the block, so a set bit
            // requires at least one non-zero level.
            if (h->sps->chroma_format_idc == 3)
                cached_block<C>(h, cb, cbf_context_nnz(h, cat, yatz_scan8[16 * p + 4 * i8]), cat, 16 * p + 4 * i8, l);
            else
                C::block_residual(h, cb, cat, l);
        }
        return;
    }
    for (int i8 = 0; i8 < 4; i8++)
        if (mb.i_cbp_luma & (1 << i8))
            for (int i = 16 * p + 4 * i8; i < 16 * p + 4 * i8 + 4; i++)
                cached_block<C>(h, cb, cbf_context_nnz(h, cat_base + DCT_LUMA_4x4, yatz_scan8[i]),
                                cat_base + DCT_LUMA_4x4, i, h->dct.luma4x4[i]);
}

// The 4:4:4 8x8 coded_block_flag sees a neighbour macroblock coded with
// the 4x4 transform (and not I_PCM) as not coded: its edge counts are
// zeroed while the flags are coded.
struct EdgeCounts
{
    // Indexed by edge (0 left, 1 top), plane and position along the edge. It has no initial value,
    // so hide must run before restore.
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
        // The macroblock index is used only once the neighbour is known to exist. Bit 0x1000 of
        // the stored pattern marks the I_PCM case, whose counts stay visible.
        left = left_available(h) && !mb.mb_transform_size[mb.i_mb_left_xy[0]] &&
               !(mb.cbp[mb.i_mb_left_xy[0]] & 0x1000);
        top = top_available(h) && !mb.mb_transform_size[mb.i_mb_top_xy] && !(mb.cbp[mb.i_mb_top_xy] & 0x1000);
        for (int p = 0; p < 3; p++)
            for (int k = 0; k < 4; k++)
            {
                uint8_t& l = nnz[yatz_scan8[16 * p + left_slots()[k]] - 1];
                uint8_t& t = nnz[yatz_scan8[16 * p + top_slots()[k]] - 8];
                // Both counts are saved whether or not they are zeroed, so restore can write all
                // 24 back without repeating the tests.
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

// The chroma DC blocks of 4:2:0 and 4:2:2 with their flags and, when the
// pattern is 2, the AC blocks.
template <class C>
void chroma_residual(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    for (int ch = 0; ch < 2; ch++)
    {
        dctcoef* l = h->dct.chroma_dc[ch];
        // chroma_v_shift is non-zero for 4:2:0, with 4 DC levels per component, and zero for
        // 4:2:2, with 8. Pattern bits 9 and 10 are also those of the Cb and Cr planes in 4:4:4,
        // but residual never takes both paths for one macroblock.
        const int n = mb.chroma_v_shift ? 4 : 8;
        const int coded = any_coefficient(l, n);
        C::decision(cb, cbf_context_dc(h, DCT_CHROMA_DC, 9 + ch), coded);
        if (!coded)
            continue;
        if (mb.chroma_v_shift)
            C::block_residual(h, cb, DCT_CHROMA_DC, l);
        else
            C::block_residual_422_dc(h, cb, l);
    }
    if (mb.i_cbp_chroma != 2)
        return;
    const int blocks = mb.chroma_v_shift ? 4 : 8;
    for (int ch = 0; ch < 2; ch++)
        for (int j = 0; j < blocks; j++)
        {
            // The AC blocks of both components follow both DC blocks. In 4:2:2 the lower four
            // blocks lie 8 indices after the upper four: ch 1 with j 5 gives 16 + 16 + 1 + 8 = 41.
            const int i = 16 + 16 * ch + (j & 3) + 8 * (j >> 2);
            cached_block<C>(h, cb, cbf_context_nnz(h, DCT_CHROMA_AC, yatz_scan8[i]), DCT_CHROMA_AC, i,
                            h->dct.luma4x4[i] + 1);
        }
}

template <class C>
void residual(yatz_encoder* h, yatz_cabac* cb)
{
    yatz_macroblock_state& mb = h->mb;
    const int b444 = h->sps->chroma_format_idc == 3;
    if (b444)
    {
        EdgeCounts edges;
        // The counts are hidden once around all three planes and put back afterwards, so later
        // readers of the cache see the real neighbour counts. I_16x16 is excluded because its
        // blocks never use the 8x8 categories.
        const int hide = mb.b_transform_8x8 && mb.i_type != YATZ_I_16x16;
        if (hide)
            edges.hide(h);
        for (int p = 0; p < 3; p++)
            plane_residual<C>(h, cb, p);
        if (hide)
            edges.restore(h);
        return;
    }
    plane_residual<C>(h, cb, 0);
    if (mb.i_cbp_chroma)
        chroma_residual<C>(h, cb);
}

// Everything after the prediction elements: the coded block pattern, the
// transform flag and, when anything is coded, mb_qp_delta and the residual.
template <class C>
void pattern_and_residual(yatz_encoder* h, yatz_cabac* cb, int chroma)
{
    yatz_macroblock_state& mb = h->mb;
    const int type = mb.i_type;
    if (type != YATZ_I_16x16)
    {
        C::cbp_luma(h, cb);
        if (chroma)
            cbp_chroma<C>(h, cb);
    }
    // The flag is sent only if luma levels follow, and intra is excluded because prediction has
    // already coded it for the NxN types.
    if (h->pps->transform_8x8_mode && mb.i_cbp_luma && !yatz_is_intra(type) && yatz_transform_8x8_allowed(h))
        transform_size_flag<C>(h, cb);
    // I_16x16 enters even with an empty pattern, because its DC flag is always coded. The QP delta
    // must come before the residual, and a macroblock with nothing coded sends neither.
    if (mb.i_cbp_luma || mb.i_cbp_chroma || type == YATZ_I_16x16)
    {
        C::qp_delta(h, cb);
        residual<C>(h, cb);
    }
}

// The writer's coder policy of the macroblock syntax: every bin into the
// slice's arithmetic coder.
struct Write
{
    static void decision(yatz_cabac* cb, int ctx, int b) { yatz_cabac_encode_decision_asm(cb, ctx, b); }
    static void terminal(yatz_cabac* cb) { yatz_cabac_encode_terminal_asm(cb); }
    static uint16_t mvd(yatz_encoder* h, yatz_cabac* cb, int list, int idx, int width)
    {
        return yatz_cabac_mvd(h, cb, list, idx, width);
    }
    static void ref_p(yatz_encoder* h, yatz_cabac* cb, int idx) { yatz_cabac_ref_p(h, cb, idx); }
    static void ref_b(yatz_encoder* h, yatz_cabac* cb, int list, int idx) { yatz_cabac_ref_b(h, cb, list, idx); }
    static void cbp_luma(yatz_encoder* h, yatz_cabac* cb) { yatz_cabac_cbp_luma(h, cb); }
    static void qp_delta(yatz_encoder* h, yatz_cabac* cb) { yatz_cabac_qp_delta(h, cb); }
    static void block_residual(yatz_encoder* h, yatz_cabac* cb, int cat, dctcoef* l)
    {
        yatz_cabac_block_residual_c(h, cb, cat, l);
    }
    static void block_residual_422_dc(yatz_encoder* h, yatz_cabac* cb, dctcoef* l)
    {
        yatz_cabac_block_residual_422_dc(h, cb, l);
    }
};

} // namespace yatz_cabac_mb

#endif
