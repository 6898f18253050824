// Motion-vector predictors over the neighbourhood cache: partitions, 16x16,
// P-skip, B-direct (spatial and temporal) and the 16x16 search candidates.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Clamps c between the smaller and the larger of a and b, which leaves the middle value: for 3, 9
// and 5 the inner terms are 3 and min(9, 5) = 5, and their maximum is 5.
int median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

void set_mv(int16_t dst[2], const int16_t src[2])
{
    dst[0] = src[0];
    dst[1] = src[1];
}

// The components are taken apart, so the result may be a vector no neighbour has: (0, 4), (4, 0)
// and (2, 8) give (2, 4).
void set_median(int16_t dst[2], const int16_t a[2], const int16_t b[2], const int16_t c[2])
{
    dst[0] = (int16_t)median3(a[0], b[0], c[0]);
    dst[1] = (int16_t)median3(a[1], b[1], c[1]);
}

// The choice among the left (a), top (b) and top-right (c) neighbours for
// reference r once no directional rule applied.
void predict_from(int16_t mvp[2], int r, int ref_a, const int16_t* mv_a, int ref_b, const int16_t* mv_b,
                  int ref_c, const int16_t* mv_c)
{
    // A single match wins outright. With two or three matches the median still includes the vector
    // of the neighbour that uses another reference. With no match, a left neighbour that is the
    // only one available is copied unchanged.
    const int count = (ref_a == r) + (ref_b == r) + (ref_c == r);
    if (count == 1)
    {
        if (ref_a == r)
            set_mv(mvp, mv_a);
        else if (ref_b == r)
            set_mv(mvp, mv_b);
        else
            set_mv(mvp, mv_c);
    }
    else if (count == 0 && ref_b == YATZ_REF_NA && ref_c == YATZ_REF_NA && ref_a != YATZ_REF_NA)
        set_mv(mvp, mv_a);
    else
        set_median(mvp, mv_a, mv_b, mv_c);
}

bool left_pair_coded_differently(yatz_encoder* h, int i_list)
{
    // The cache test comes before the lookup in field, so the left address is used as an index
    // only when the left neighbour is available.
    return h->sh.b_mbaff && h->mb.cache.ref[i_list][yatz_scan8[0] - 1] != YATZ_REF_NA &&
           h->mb.b_interlaced != h->mb.field[h->mb.i_mb_left_xy[0]];
}

// Fills the macroblock's 16 cache slots of one list.
void fill_mb(yatz_macroblock_cache& c, int l, int ref, const int16_t mv[2])
{
    // Entry 9 is the whole-macroblock case of the w + 2 * h - 3 index used by fill_block: 4 + 8 -
    // 3.
    yatz_cache_ref_func_table[9](&c.ref[l][12], (int8_t)ref);
    yatz_cache_mv_func_table[9](c.mv[l][12], yatz_pack_mv(mv[0], mv[1]));
}

// Where the blocks of the co-located macroblock are and how its vectors
// and references map onto the current macroblock.
struct Colocated
{
    int partition;
    int type[2]; // of the macroblock under each 8x8 row
    int b8;      // first 8x8 entry
    int b4;      // first 4x4 entry
    // preshift is applied to the co-located reference before the map lookup and postshift to the
    // result. yshift scales the vertical vector by (1 << yshift) / 2, so 0 halves it, 1 keeps it
    // and 2 doubles it. offset is 1 where the parity bit of a field reference carries over.
    int preshift, postshift, yshift, offset;
    int mbaff;   // 0, 1 field macroblock over a frame pair, 2 frame macroblock over a field pair

    // The row of 4x4 blocks to read, counted from b4. Normally it is 0 or 3, the outer rows. Over
    // a frame pair it is 0 or 6, and 6 lies in the lower macroblock. Over a field pair the upper
    // macroblock reads rows 0 and 1, the lower one rows 2 and 3.
    int ypart(int y8, int mb_y) const
    {
        return mbaff == 1 ? 6 * y8 : mbaff == 2 ? 2 * (mb_y & 1) + y8 : 3 * y8;
    }
};

// Needs a first list 1 reference, which is read on every path. The defaults describe a co-located
// macroblock at the same address with the same frame or field coding; they also stand when
// b_check_mbaff is zero.
Colocated find_colocated(yatz_encoder* h, int b_check_mbaff)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_frame* col = h->fref[1][0];
    Colocated c;
    int xy = mb.i_mb_xy;
    c.type[0] = c.type[1] = col->mb_type[xy];
    c.partition = col->mb_partition[xy];
    c.preshift = mb.b_interlaced;
    c.postshift = mb.b_interlaced;
    c.yshift = 1;
    c.offset = 1;
    c.mbaff = 0;
    if (b_check_mbaff && col->field[xy] != mb.b_interlaced)
    {
        const int pair_y = mb.i_mb_y & ~1;
        if (mb.b_interlaced)
        {
            xy = mb.i_mb_x + pair_y * mb.i_mb_stride;
            c.type[0] = col->mb_type[xy];
            c.type[1] = col->mb_type[xy + mb.i_mb_stride];
            const int part0 = col->mb_partition[xy];
            const int part1 = col->mb_partition[xy + mb.i_mb_stride];
            const bool whole0 = yatz_is_intra(c.type[0]) || part0 == YATZ_D_16x16;
            const bool whole1 = yatz_is_intra(c.type[1]) || part1 == YATZ_D_16x16;
            // A macroblock that is intra or 16x16 has one motion for its whole area, so two of
            // them reduce to two 16x8 halves. Anything finer in either one needs all four 8x8
            // blocks.
            c.partition = whole0 && whole1 && part0 != YATZ_D_8x8 ? YATZ_D_16x8 : YATZ_D_8x8;
            c.preshift = 0;
            c.yshift = 0;
            c.offset = 0;
            c.mbaff = 1;
        }
        else
        {
            // The field nearer in picture order count is used. With the current count at 8 and
            // fields at 12 and 13 the distances are 4 and 5, so p is 0; a tie selects the second
            // field.
            const int cur = h->fdec->i_poc + h->fdec->i_delta_poc[0];
            const int d0 = abs(col->i_poc + col->i_delta_poc[0] - cur);
            const int d1 = abs(col->i_poc + col->i_delta_poc[1] - cur);
            const int p = d0 >= d1;
            xy = mb.i_mb_x + (pair_y + p) * mb.i_mb_stride;
            c.type[0] = c.type[1] = col->mb_type[xy];
            c.partition = col->mb_partition[xy];
            c.preshift = 1;
            c.yshift = 2;
            c.offset = 0;
            c.mbaff = 2;
        }
    }
    // The position is derived from xy again because the branches above may have moved it to the
    // other macroblock of the pair.
    const int x = xy % mb.i_mb_stride;
    const int y = xy / mb.i_mb_stride;
    c.b8 = 2 * x + 2 * y * mb.i_b8_stride;
    c.b4 = 4 * x + 4 * y * mb.i_b4_stride;
    return c;
}

// Visits the blocks of the co-located partitioning: f(x8, y8, width, height).
template<typename F>
bool for_each_block(const Colocated& c, F f)
{
    // The arithmetic relies on the partition codes being 13 for 8x8, 14 for 16x8, 15 for 8x16 and
    // 16 for 16x16. For 14 it visits i8 = 0 and 2 with width 4 and height 2, in units of 4x4
    // blocks; for 15 it visits 0 and 1 with width 2 and height 4.
    const int step = c.partition == YATZ_D_16x8 ? 2 : 1;
    const int width = 4 >> (c.partition & 1);
    const int height = 4 >> ((16 - c.partition) >> 1);
    for (int i8 = 0; i8 < 17 - c.partition; i8 += step)
        if (!f(i8 & 1, i8 >> 1, width, height))
            return false;
    return true;
}

void fill_block(yatz_macroblock_cache& cache, int l, int x8, int y8, int w, int h, int ref, uint32_t mv)
{
    // Cache rows are 8 slots apart, so an 8x8 step is 2 slots across and 16 down. The function
    // index is 3 for 2x2 blocks, 5 for 4x2, 7 for 2x4 and 9 for 4x4.
    const int slot = 12 + 2 * x8 + 16 * y8;
    yatz_cache_ref_func_table[w + 2 * h - 3](&cache.ref[l][slot], (int8_t)ref);
    yatz_cache_mv_func_table[w + 2 * h - 3](cache.mv[l][slot], mv);
}

// Returns 0 at the first block that cannot be predicted. The blocks before it have already been
// written to the cache, so after a failure the cache contents must not be taken as a prediction.
int predict_temporal(yatz_encoder* h, const Colocated& c)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_frame* col = h->fref[1][0];
    const int8_t* map = mb.map_col_to_list0();
    yatz_cache_ref_func_table[9](&mb.cache.ref[1][12], 0);
    return for_each_block(c, [&](int x8, int y8, int w, int hgt) {
        if (yatz_is_intra(c.type[y8]))
        {
            fill_block(mb.cache, 0, x8, y8, w, hgt, 0, 0);
            fill_block(mb.cache, 1, x8, y8, w, hgt, 0, 0);
            return true;
        }
        const int ypart = c.ypart(y8, mb.i_mb_y);
        const int cr = col->ref[0][c.b8 + x8 + (ypart >> 1) * mb.i_b8_stride];
        // For a field macroblock over a field one, cr = 5 looks up map[2]; if that gives 1, the
        // result is 1 * 2 + 1 = 3, with the parity kept. A negative map entry makes the sum
        // negative, which means the reference has no place in list 0.
        const int ref = map[cr >> c.preshift] * (1 << c.postshift) + (c.offset & cr & mb.b_interlaced);
        if (ref < 0)
            return false;
        const int f = mb.dist_scale_factor[ref][0];
        const int16_t* v = col->mv[0][c.b4 + 3 * x8 + ypart * mb.i_b4_stride];
        const int vy = v[1] * (1 << c.yshift) / 2;
        // The list 0 vector is the co-located one scaled in 8-bit fixed point with rounding, and
        // list 1 gets the remainder. With f = 128 and v[0] = 10 they are (1280 + 128) >> 8 = 5 and
        // 5 - 10 = -5.
        const int l0x = (f * v[0] + 128) >> 8;
        const int l0y = (f * vy + 128) >> 8;
        // Both vertical vectors are tested, as the list 1 vector can pass the limit when the list
        // 0 one does not.
        if (h->param.i_threads > 1 && (l0y > mb.mv_max_spel[1] || l0y - vy > mb.mv_max_spel[1]))
            return false;
        yatz_cache_ref_func_table[w + 2 * hgt - 3](&mb.cache.ref[0][12 + 2 * x8 + 16 * y8], (int8_t)ref);
        yatz_cache_mv_func_table[w + 2 * hgt - 3](mb.cache.mv[0][12 + 2 * x8 + 16 * y8], yatz_pack_mv(l0x, l0y));
        yatz_cache_mv_func_table[w + 2 * hgt - 3](mb.cache.mv[1][12 + 2 * x8 + 16 * y8],
                                                   yatz_pack_mv(l0x - v[0], l0y - vy));
        return true;
    }) ? 1 : 0;
}

int predict_spatial(yatz_encoder* h, const Colocated& c)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_cache& cache = mb.cache;
    yatz_frame* col = h->fref[1][0];
    int ref[2];
    int16_t mv[2][2];
    for (int l = 0; l < 2; l++)
    {
        const int ref_a = cache.ref[l][11];
        const int ref_b = cache.ref[l][4];
        // The top-right neighbour is replaced by the top-left one in slot 3 when it is
        // unavailable, as in yatz_mb_predict_mv_16x16.
        int slot_c = 8;
        if (cache.ref[l][slot_c] == YATZ_REF_NA)
            slot_c = 3;
        const int ref_c = cache.ref[l][slot_c];
        // Compared as unsigned bytes, both sentinels lose to every index.
        int r = std::min(std::min((uint8_t)ref_a, (uint8_t)ref_b), (uint8_t)ref_c);
        if (r >= 128)
        {
            ref[l] = -1;
            mv[l][0] = mv[l][1] = 0;
        }
        else
        {
            ref[l] = r;
            // r is the smallest of the three, so at least one neighbour matches and the no-match
            // case of predict_from cannot arise here.
            const int count = (ref_a == r) + (ref_b == r) + (ref_c == r);
            if (count == 1)
                set_mv(mv[l], ref_a == r ? cache.mv[l][11] : ref_b == r ? cache.mv[l][4] : cache.mv[l][slot_c]);
            else
                set_median(mv[l], cache.mv[l][11], cache.mv[l][4], cache.mv[l][slot_c]);
        }
        fill_mb(cache, l, ref[l], mv[l]);
    }

    // With neither list used by a neighbour, both are set to reference 0. The vectors need no
    // write, since the loop has just filled them with zero.
    if (ref[0] < 0 && ref[1] < 0)
    {
        yatz_cache_ref_func_table[9](&cache.ref[0][12], 0);
        yatz_cache_ref_func_table[9](&cache.ref[1][12], 0);
        return 1;
    }
    if (h->param.i_threads > 1 && (mv[0][1] > mb.mv_max_spel[1] || mv[1][1] > mb.mv_max_spel[1]))
        return 0;
    // The loop below can only turn vectors of reference 0 into zero. It has nothing to do when the
    // vectors are zero already, when neither list has reference 0, or when the co-located
    // macroblock is intra. In MBAFF the two rows may differ in type, so intra is tested per block
    // instead.
    const bool zero = !mv[0][0] && !mv[0][1] && !mv[1][0] && !mv[1][1];
    if (zero || (ref[0] && ref[1]) || (!h->sh.b_mbaff && yatz_is_intra(c.type[0])))
        return 1;

    for_each_block(c, [&](int x8, int y8, int w, int hgt) {
        if (h->sh.b_mbaff && yatz_is_intra(c.type[y8]))
            return true;
        const int ypart = c.ypart(y8, mb.i_mb_y);
        const int b8 = c.b8 + x8 + (ypart >> 1) * mb.i_b8_stride;
        const int b4 = c.b4 + 3 * x8 + ypart * mb.i_b4_stride;
        const int16_t* v = nullptr;
        if (col->ref[0][b8] == 0)
            v = col->mv[0][b4];
        else if (col->ref[0][b8] < 0 && col->ref[1][b8] == 0)
            v = col->mv[1][b4];
        // A co-located block counts as still when its reference is 0 and both components lie
        // within one unit of zero: (1, -1) passes, (0, 2) does not. Its list 1 vector is looked at
        // only if list 0 is unused.
        if (v && abs(v[0]) <= 1 && abs(v[1]) <= 1)
            for (int l = 0; l < 2; l++)
                if (ref[l] == 0)
                    yatz_cache_mv_func_table[w + 2 * hgt - 3](cache.mv[l][12 + 2 * x8 + 16 * y8], 0);
        return true;
    });
    return 1;
}

bool same_direct(const yatz_macroblock_cache& c, int k, int slot)
{
    for (int l = 0; l < 2; l++)
        if (c.ref[l][slot] != c.direct_ref[l][k] || c.mv[l][slot][0] != c.direct_mv[l][k][0] ||
            c.mv[l][slot][1] != c.direct_mv[l][k][1])
            return false;
    return true;
}

} // namespace

// The reference is read from the block's own cache slot, so the caller must store it there, and
// set i_partition, before asking for the vector. i_width is in 4x4 blocks.
void yatz_mb_predict_mv(yatz_encoder* h, int i_list, int idx, int i_width, int16_t mvp[2])
{
    yatz_macroblock_cache& c = h->mb.cache;
    const int s8 = yatz_scan8[idx];
    const int r = c.ref[i_list][s8];
    const int ref_a = c.ref[i_list][s8 - 1];
    const int16_t* mv_a = c.mv[i_list][s8 - 1];
    const int ref_b = c.ref[i_list][s8 - 8];
    const int16_t* mv_b = c.mv[i_list][s8 - 8];
    int ref_c = c.ref[i_list][s8 - 8 + i_width];
    const int16_t* mv_c = c.mv[i_list][s8 - 8 + i_width];

    // The first test finds blocks whose top-right neighbour comes later in coding order: index 3
    // of each group of four at width 1, and 2 or 3 at even widths. They use the top-left neighbour
    // instead.
    if ((idx & 3) >= 2 + (i_width & 1) || ref_c == YATZ_REF_NA)
    {
        // Blocks 2, 8 and 10 lie in the left column below the first row, so their top-left
        // neighbour belongs to the left macroblock. If that pair is coded differently, substitutes
        // prepared in topright_ref and topright_mv are used.
        const int sub = idx == 2 ? 0 : idx == 8 ? 1 : idx == 10 ? 2 : -1;
        if (sub >= 0 && left_pair_coded_differently(h, i_list))
        {
            ref_c = c.topright_ref[i_list][sub];
            mv_c = c.topright_mv[i_list][sub];
        }
        else
        {
            ref_c = c.ref[i_list][s8 - 8 - 1];
            mv_c = c.mv[i_list][s8 - 8 - 1];
        }
    }

    // Each half prefers one neighbour: the upper half the top, the lower half the left, the left
    // half the left and the right half the top-right. Only if that one has another reference does
    // the general rule decide.
    if (h->mb.i_partition == YATZ_D_16x8)
    {
        if (idx == 0 ? ref_b == r : ref_a == r)
        {
            set_mv(mvp, idx == 0 ? mv_b : mv_a);
            return;
        }
    }
    else if (h->mb.i_partition == YATZ_D_8x16)
    {
        if (idx == 0 ? ref_a == r : ref_c == r)
        {
            set_mv(mvp, idx == 0 ? mv_a : mv_c);
            return;
        }
    }
    predict_from(mvp, r, ref_a, mv_a, ref_b, mv_b, ref_c, mv_c);
}

void yatz_mb_predict_mv_16x16(yatz_encoder* h, int i_list, int i_ref, int16_t mvp[2])
{
    yatz_macroblock_cache& c = h->mb.cache;
    int slot_c = 8;
    if (c.ref[i_list][slot_c] == YATZ_REF_NA)
        slot_c = 3;
    predict_from(mvp, i_ref, c.ref[i_list][11], c.mv[i_list][11], c.ref[i_list][4], c.mv[i_list][4],
                 c.ref[i_list][slot_c], c.mv[i_list][slot_c]);
}

void yatz_mb_predict_mv_pskip(yatz_encoder* h, int16_t mv[2])
{
    yatz_macroblock_cache& c = h->mb.cache;
    const int ref_a = c.ref[0][11];
    const int ref_b = c.ref[0][4];
    // A missing neighbour forces the zero vector, but one that is present without using list 0
    // does not. A neighbour at rest on reference 0 forces it as well.
    if (ref_a == YATZ_REF_NA || ref_b == YATZ_REF_NA || (ref_a == 0 && !c.mv[0][11][0] && !c.mv[0][11][1]) ||
        (ref_b == 0 && !c.mv[0][4][0] && !c.mv[0][4][1]))
    {
        mv[0] = mv[1] = 0;
        return;
    }
    yatz_mb_predict_mv_16x16(h, 0, 0, mv);
}

// Returns 1 with the prediction in the cache, or 0 if there is none. On 0, b_changed and the saved
// direct_ref and direct_mv are left untouched, though i_partition may already have been replaced.
int yatz_mb_predict_mv_direct16x16(yatz_encoder* h, int* b_changed)
{
    if (h->param.analyse.i_direct == YATZ_DIRECT_PRED_NONE)
        return 0;
    yatz_macroblock_cache& cache = h->mb.cache;
    int ok;
    Colocated c;
    if (h->sh.b_direct_spatial_mv_pred)
    {
        c = find_colocated(h, h->sh.b_mbaff);
        ok = predict_spatial(h, c);
    }
    else
    {
        c = find_colocated(h, h->param.b_interlaced);
        ok = predict_temporal(h, c);
    }
    // The macroblock takes the co-located partitioning: the prediction of a
    // direct or skipped macroblock is formed by it.
    h->mb.i_partition = c.partition;
    if (!ok)
        return 0;

    if (b_changed)
    {
        // Only as many corners are compared as the partitioning has distinct blocks: one for
        // 16x16, the first and last for two halves, all four for 8x8.
        bool same = same_direct(cache, 0, 12);
        if (same && c.partition != YATZ_D_16x16)
            same = same_direct(cache, 3, 30);
        if (same && c.partition == YATZ_D_8x8)
            same = same_direct(cache, 1, 14) && same_direct(cache, 2, 28);
        *b_changed = !same;
        if (same)
            return 1;
    }
    static const int slots[4] = {12, 14, 28, 30};
    for (int l = 0; l < 2; l++)
        for (int k = 0; k < 4; k++)
        {
            set_mv(cache.direct_mv[l][k], cache.mv[l][slots[k]]);
            cache.direct_ref[l][k] = cache.ref[l][slots[k]];
        }
    cache.direct_partition = c.partition;
    return 1;
}

// Writes at most 9 candidates, the size of mvc: one from the cache, one from the lowres search,
// four neighbours and three from the reference frame. The add helper does not check the bound, so
// another source needs a larger array.
void yatz_mb_predict_mv_ref16x16(yatz_encoder* h, int i_list, int i_ref, int16_t mvc[9][2], int* i_mvc)
{
    yatz_macroblock_state& mb = h->mb;
    int n = 0;
    auto add = [&](int x, int y) {
        mvc[n][0] = (int16_t)x;
        mvc[n][1] = (int16_t)y;
        n++;
    };

    if (h->sh.i_type == YATZ_SLICE_TYPE_B && mb.cache.ref[i_list][yatz_scan8[12]] == i_ref)
        add(mb.cache.mv[i_list][yatz_scan8[12]][0], mb.cache.mv[i_list][yatz_scan8[12]][1]);

    if (i_ref == 0 && h->frames.b_have_lowres)
    {
        // The index is the frame distance less one, so an adjacent frame uses entry 0. A first
        // vector of 0x7FFF marks a list that was not searched, and the factor 2 brings lowres
        // vectors to full size.
        const int d = i_list ? h->fref[1][0]->i_frame - h->fenc->i_frame - 1
                             : h->fenc->i_frame - h->fref[0][0]->i_frame - 1;
        if (d <= h->param.i_bframes)
        {
            int16_t (*lowres)[2] = h->fenc->lowres_mvs[i_list][d];
            if (lowres[0][0] != 0x7FFF)
                add(lowres[mb.i_mb_xy][0] * 2, lowres[mb.i_mb_xy][1] * 2);
        }
    }

    const int neighbours[4] = {mb.i_mb_left_xy[0], mb.i_mb_top_xy, mb.i_mb_topleft_xy, mb.i_mb_topright_xy};
    if (h->sh.b_mbaff)
    {
        for (int xy : neighbours)
            if (xy >= 0)
            {
                // k is 1 for equal coding, 0 for a frame macroblock beside a field one and 2 for
                // the reverse. With i_ref = 3 and k = 2 the neighbour's reference is 6 >> 2 = 1,
                // and a vertical -6 becomes -12 >> 2 = -3.
                const int k = 1 + mb.b_interlaced - mb.field[xy];
                const int16_t* v = mb.mvr[i_list][(2 * i_ref) >> k][xy];
                add(v[0], (v[1] * 2) >> k);
            }
    }
    else
        for (int xy : neighbours)
            add(mb.mvr[i_list][i_ref][xy][0], mb.mvr[i_list][i_ref][xy][1]);

    yatz_frame* l0 = h->fref[0][0];
    if (l0->i_ref[0] > 0)
    {
        const int field = mb.i_mb_y & 1;
        const int cur = h->fdec->i_poc + h->fdec->i_delta_poc[field];
        const int refpoc = h->fref[i_list][i_ref >> h->sh.b_mbaff]->i_poc + l0->i_delta_poc[(mb.i_mb_y ^ i_ref) & 1];
        // Stretches the reference frame's own vectors by the ratio of the two picture distances,
        // in 8-bit fixed point. They are read at this position, to the right and below, the last
        // two only inside the picture.
        const int scale = (cur - refpoc) * l0->inv_ref_poc[mb.b_interlaced & field];
        auto scaled = [&](int xy) {
            add((l0->mv16x16[xy][0] * scale + 128) >> 8, (l0->mv16x16[xy][1] * scale + 128) >> 8);
        };
        scaled(mb.i_mb_xy);
        if (mb.i_mb_x < mb.i_mb_width - 1)
            scaled(mb.i_mb_xy + 1);
        if (mb.i_mb_y < mb.i_mb_height - 1)
            scaled(mb.i_mb_xy + mb.i_mb_stride);
    }
    *i_mvc = n;
}
