/*
 * Chooses the intra prediction modes of a macroblock in two passes. The analysis pass predicts
 * from neighbouring pixels, compares with the source and adds mode bits weighted by lambda; it
 * tries 16x16 first, since that cost bounds the 8x8 and 4x4 searches after it. Those two code each
 * block but the last before going on, as later blocks predict from its reconstruction. Modes and
 * costs go into yatz_mb_analysis, where the refinement pass reads them to skip poor modes and rank
 * the others by rate-distortion cost. So the analysis has to come before the refinement of the
 * same macroblock.
 */
#include "yatz/encoder/analyse/intra.h"

#include "yatz/common/macroblock.h"
#include "yatz/common/mbcache.h"
#include "yatz/common/predict.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/macroblock.h"

#include <algorithm>
#include <cstring>

#define M4(m) I_PRED_4x4_##m
#define M16(m) I_PRED_16x16_##m
#define MC(m) I_PRED_CHROMA_##m

// The row comes from yatz_intra_mode_row and says which neighbours exist; -1 ends a list. Plane
// prediction needs the corner pixel too, so it stands in the last row only, and a count of 4
// identifies that row.
constexpr int8_t yatz_i16x16_mode_available[5][5] = {
    {M16(DC_128), -1},
    {M16(DC_LEFT), M16(H), -1},
    {M16(DC_TOP), M16(V), -1},
    {M16(V), M16(H), M16(DC), -1},
    {M16(V), M16(H), M16(DC), M16(P), -1},
};

constexpr int8_t yatz_chroma_mode_available[5][5] = {
    {MC(DC_128), -1},
    {MC(DC_LEFT), MC(H), -1},
    {MC(DC_TOP), MC(V), -1},
    {MC(V), MC(H), MC(DC), -1},
    {MC(V), MC(H), MC(DC), MC(P), -1},
};

// The first index is 1 where the top-right pixels must not be used, which removes DDL and VL.
// Lists of six or more modes must start with DC, H, V in some order: the three-mode kernels cover
// these and rest_of_list skips the first three entries.
constexpr int8_t yatz_i4x4_mode_available[2][5][10] = {
    {
        {M4(DC_128), -1},
        {M4(DC_LEFT), M4(H), M4(HU), -1},
        {M4(DC_TOP), M4(V), M4(DDL), M4(VL), -1},
        {M4(DC), M4(H), M4(V), M4(DDL), M4(VL), M4(HU), -1},
        {M4(DC), M4(H), M4(V), M4(DDL), M4(DDR), M4(VR), M4(HD), M4(VL), M4(HU), -1},
    },
    {
        {M4(DC_128), -1},
        {M4(DC_LEFT), M4(H), M4(HU), -1},
        {M4(DC_TOP), M4(V), -1},
        {M4(DC), M4(H), M4(V), M4(HU), -1},
        {M4(DC), M4(H), M4(V), M4(DDR), M4(VR), M4(HD), M4(HU), -1},
    },
};

// Without the top-right pixels more modes go than for 4x4: the 8x8 edge filter blends the first
// top-right pixel into the last top one, so modes reading that one, such as V, DC, DDR and VR,
// depend on it as well. With only the top neighbour nothing is left.
constexpr int8_t yatz_i8x8_mode_available[2][5][10] = {
    {
        {M4(DC_128), -1},
        {M4(DC_LEFT), M4(H), M4(HU), -1},
        {M4(DC_TOP), M4(V), M4(DDL), M4(VL), -1},
        {M4(DC), M4(H), M4(V), M4(DDL), M4(VL), M4(HU), -1},
        {M4(DC), M4(H), M4(V), M4(DDL), M4(DDR), M4(VR), M4(HD), M4(VL), M4(HU), -1},
    },
    {
        {M4(DC_128), -1},
        {M4(DC_LEFT), M4(H), M4(HU), -1},
        {-1},
        {M4(H), M4(HU), -1},
        {M4(H), M4(HD), M4(HU), -1},
    },
};

// Factors in halves on the inter cost, indexed by refinement level: 2 is 1x, 3 is 1.5x and 4 is
// 2x.
const uint8_t yatz_i16x16_thresh_lut[11] = {2, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4};
// Factors in quarters on the inter cost: 4 is 1x, 5 is 1.25x and 6 is 1.5x, so an inter cost of
// 1000 gives 1500 at level 6.
const uint8_t yatz_i8x8_thresh[11] = {4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6};
// Factors in 1/256 that scale the cost of one, two or three 8x8 blocks up to four: 1024 is 4x, 512
// is 2x and 341 is about 4/3.
const uint16_t yatz_cost_div_fix8[3] = {1024, 512, 341};

// Modes still worth trying after V, H and DC, indexed by avoid_topright, by whether the block has
// all nine modes, and by whether V beat H. The better of the two selects the directions that lean
// its way.
const int8_t yatz_intra_analysis_shortcut[2][2][2][5] = {
    {
        {{M4(HU), -1}, {M4(DDL), M4(VL), -1}},
        {{M4(DDR), M4(HD), M4(HU), -1}, {M4(DDL), M4(DDR), M4(VR), M4(VL), -1}},
    },
    {
        {{M4(HU), -1}, {-1}},
        {{M4(DDR), M4(HD), M4(HU), -1}, {M4(DDR), M4(VR), -1}},
    },
};

namespace {

// Offsets of the 4x4 blocks in coding order, for a source stride of 16 and a reconstruction stride
// of 32. Block 2 starts the second row of blocks, at 4 * 16 = 64 and 4 * 32 = 128. A change of
// either stride needs new tables.
const int block_idx_xy_fenc[16] = {0, 4, 64, 68, 8, 12, 72, 76, 128, 132, 192, 196, 136, 140, 200, 204};
const int block_idx_xy_fdec[16] = {0, 4, 128, 132, 8, 12, 136, 140, 256, 260, 384, 388, 264, 268, 392, 396};

constexpr int list_length(const int8_t* list)
{
    int n = 0;
    while (list[n] >= 0)
        n++;
    return n;
}

// The lengths of the mode lists, counted once: the searches pick their
// kernels by them for every block.
struct ModeCounts
{
    uint8_t i16x16[5], chroma[5], i4x4[2][5], i8x8[2][5];
};

// Evaluated at compile time. A list holding just its terminator counts 0, as i8x8[1][2] does; a
// full one counts 9, the value the nine-mode kernels are tested against.
constexpr ModeCounts count_modes()
{
    ModeCounts c{};
    for (int r = 0; r < 5; r++)
    {
        c.i16x16[r] = (uint8_t)list_length(yatz_i16x16_mode_available[r]);
        c.chroma[r] = (uint8_t)list_length(yatz_chroma_mode_available[r]);
        for (int k = 0; k < 2; k++)
        {
            c.i4x4[k][r] = (uint8_t)list_length(yatz_i4x4_mode_available[k][r]);
            c.i8x8[k][r] = (uint8_t)list_length(yatz_i8x8_mode_available[k][r]);
        }
    }
    return c;
}

constexpr ModeCounts kModeCounts = count_modes();

void cache_mode8x8(yatz_macroblock_state& mb, int idx, int mode)
{
    // The cache has rows of 8 entries, so +8 and +9 are the two 4x4 blocks below. All four must be
    // filled because the mode prediction of later blocks looks at 4x4 positions.
    int8_t* c = &mb.cache.intra4x4_pred_mode[yatz_scan8[4 * idx]];
    c[0] = c[1] = c[8] = c[9] = (int8_t)mode;
}

// The kept plane-0 result for the macroblock encoder (with skip_intra);
// with skip_intra 2 also the levels of the blocks before the last.
void keep_intra(yatz_encoder* h, pixel* fdec_buf, uint32_t* nnz_buf, int& cbp, void* dct_buf, const void* levels,
                size_t level_bytes)
{
    yatz_macroblock_state& mb = h->mb;
    if (!mb.i_skip_intra)
        return;
    h->mc.copy[YATZ_PIXEL_16x16](fdec_buf, 16, mb.pic.p_fdec[0], YATZ_FDEC_STRIDE, 16);
    // The counts of the sixteen luma blocks sit as four bytes in each of four cache rows, 8 apart;
    // the buffer packs them into four words.
    for (int k = 0; k < 4; k++)
        memcpy(&nnz_buf[k], &mb.cache.non_zero_count[yatz_scan8[0] + 8 * k], 4);
    cbp = mb.i_cbp_luma;
    if (mb.i_skip_intra == 2)
        memcpy(dct_buf, levels, level_bytes);
}

// The 16x16 search; false when the analysis ends after it.
bool analyse_16x16(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_inter, int b_slice)
{
    yatz_macroblock_state& mb = h->mb;
    const int L = a->lambda;
    pixel* fenc = mb.pic.p_fenc[0];
    pixel* fdec = mb.pic.p_fdec[0];
    // Without fast_intra the bound is infinite and the smaller block sizes get their turn. With
    // it, level 4 and an inter cost of 1000 give (3 * 1000) >> 1 = 1500 at level 3, and 2000 at
    // level 4. The table ends at level 10, so higher levels must come without fast_intra.
    const int thresh = a->fast_intra ? (yatz_i16x16_thresh_lut[mb.i_subpel_refine] * i_satd_inter) >> 1 : COST_MAX;
    const int row = yatz_intra_mode_row(mb.i_neighbour_intra);
    const int8_t* list = yatz_i16x16_mode_available[row];
    int best = COST_MAX, best_mode = list[0];
    if (!h->b_lossless && kModeCounts.i16x16[row] == 4)
    {
        int c[3];
        h->pixf.intra_mbcmp_x3_16x16(fenc, fdec, c);
        // V takes 1 bit, H and DC take 3 and plane takes 5, the Exp-Golomb lengths that the other
        // branch reads from its table.
        c[M16(V)] += L;
        c[M16(H)] += 3 * L;
        c[M16(DC)] += 3 * L;
        for (int m = 0; m < 3; m++)
        {
            a->cost_i16x16_mode[m] = c[m];
            if (c[m] < best)
                best = c[m], best_mode = m;
        }
        // If the best of the three is already over the bound, plane is not tried and the analysis
        // ends with that result.
        if (best <= thresh)
        {
            h->predictf.predict_16x16[M16(P)](fdec);
            const int cost = h->pixf.mbcmp[YATZ_PIXEL_16x16](fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE) + 5 * L;
            a->cost_i16x16_mode[M16(P)] = cost;
            if (cost < best)
                best = cost, best_mode = M16(P);
        }
    }
    else
        for (const int8_t* m = list; *m >= 0; m++)
        {
            if (h->b_lossless)
                yatz_predict_lossless_16x16(h, 0, *m);
            else
                h->predictf.predict_16x16[*m](fdec);
            // H.264 has no separate code for the DC variants used at missing neighbours, so the
            // mode passes through the fix table before its length is looked up.
            const int cost = h->pixf.mbcmp[YATZ_PIXEL_16x16](fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE) +
                             L * yatz_ue_size_tab[yatz_mb_pred_mode16x16_fix[*m] + 1];
            a->cost_i16x16_mode[*m] = cost;
            if (cost < best)
                best = cost, best_mode = *m;
        }
    // The B slice surcharge is the same for each mode and cannot change the choice, so it stays
    // out of cost_i16x16_mode. It counts against the bound and matches what the 8x8 and 4x4
    // searches add.
    a->cost_i16x16 = best + (b_slice ? 9 * L : 0);
    a->mode_i16x16 = best_mode;
    return a->cost_i16x16 <= thresh;
}

// After the three-mode kernel: the rest of the block's list of modes.
const int8_t* rest_of_list(const yatz_mb_analysis* a, const int8_t* list, int modes, int favour_vertical)
{
    // With mbrd 0 the short list is used, with mbrd 1 only under fast_intra (1 < 2), and from mbrd
    // 2 on the full one, as refinement then wants a cost for each mode.
    if (a->mbrd < 1 + a->fast_intra)
        return yatz_intra_analysis_shortcut[a->avoid_topright ? 1 : 0][modes == 9][favour_vertical];
    return list + 3;
}

// The 8x8 search; false when the analysis ends after it.
bool analyse_8x8(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_inter, int i_lost, int b_slice)
{
    yatz_macroblock_state& mb = h->mb;
    const int L = a->lambda;
    // If the metric is SATD, 8x8 blocks are compared with its 8x8 transform form, which suits the
    // transform size they are coded with.
    yatz_pixel_cmp_t cmp = h->pixf.mbcmp[YATZ_PIXEL_16x16] == h->pixf.satd[YATZ_PIXEL_16x16]
                               ? h->pixf.sa8d[YATZ_PIXEL_8x8]
                               : h->pixf.mbcmp[YATZ_PIXEL_8x8];
    const int thresh = a->mbrd ? COST_MAX : std::min(i_satd_inter, a->cost_i16x16);
    // The table has entries for the refinement levels that terminate early
    // (below 11) only.
    const int four_bound =
        a->early_terminate ? (i_satd_inter * yatz_i8x8_thresh[mb.i_subpel_refine]) >> 2 : COST_MAX;
    // No block adds a negative cost, so the running cost bounds the total
    // from below. Once it reaches give_up the total would decide nothing:
    // the caller has no use for it, the 4x4 search runs or not as the 16x16
    // cost alone says, and a 4x4 bound it could still lower (the least of
    // it, the inter and the 16x16 cost, scaled) would stay at or above i_lost
    // - 1, where the 4x4 search gives up anyway. Without RD the bound above
    // stops the search sooner.
    int give_up = COST_MAX;
    // If the 16x16 cost is over four_bound, only the 8x8 total can still let the 4x4 search run,
    // so it matters up to four_bound even when it has lost. With i_lost 1200, four_bound 1500 and
    // a 16x16 cost of 2000, give_up is 1501: a total of 1400 loses but keeps 4x4 alive.
    if (a->mbrd && a->early_terminate)
        give_up = a->cost_i16x16 > four_bound ? std::max(i_lost, four_bound + 1) : i_lost;
    // Passing bias - pred puts entry 8 of the table at index pred, so the kernel sees mode costs
    // centred on the predicted mode.
    uint16_t* bias = yatz_cost_i4x4_mode[a->qp] + 8;
    // A block's mode takes a 1-bit flag, plus 3 bits if it is not the predicted one. The four
    // flags are charged here; the loop adds the 3 bits and takes them back for the predicted mode.
    int cost = 4 * L + (b_slice ? 9 * L : 0);
    mb.i_cbp_luma = 0;
    int idx = 0;
    for (;; idx++)
    {
        const int x = idx & 1, y = idx >> 1;
        pixel* fenc = mb.pic.p_fenc[0] + 8 * x + 8 * y * YATZ_FENC_STRIDE;
        pixel* fdec = mb.pic.p_fdec[0] + 8 * x + 8 * y * YATZ_FDEC_STRIDE;
        const int pred = yatz_mb_predicted_mode4x4(mb.cache.intra4x4_pred_mode, yatz_scan8[4 * idx]);
        const int half = a->avoid_topright && (idx & 1), row = yatz_intra_mode_row(mb.i_neighbour8[idx]);
        const int8_t* list = yatz_i8x8_mode_available[half][row];
        const int modes = kModeCounts.i8x8[half][row];
        alignas(16) pixel edge[YATZ_PRED_EDGE_SIZE];
        h->predictf.predict_8x8_filter(fdec, edge, mb.i_neighbour8[idx], YATZ_MB_LEFT | YATZ_MB_TOP |
                                                                           YATZ_MB_TOPRIGHT | YATZ_MB_TOPLEFT);
        if (h->pixf.intra_mbcmp_x9_8x8 && modes == 9)
        {
            const int r = h->pixf.intra_mbcmp_x9_8x8(fenc, fdec, edge, bias - pred, a->cost_i8x8_mode[idx]);
            // The kernel packs two results: the low 16 bits are the cost and the bits above are
            // the mode. 0x20064 means mode 2 at cost 100.
            cost += r & 0xffff;
            a->mode_i8x8[idx] = r >> 16;
            if (idx == 3 || cost > thresh || cost >= give_up)
                break;
            cache_mode8x8(mb, idx, a->mode_i8x8[idx]);
        }
        else
        {
            int best = COST_MAX;
            if (!h->b_lossless && modes >= 6)
            {
                int c[3];
                h->pixf.intra_mbcmp_x3_8x8(fenc, edge, c);
                const int favour_vertical = c[M4(H)] > c[M4(V)];
                // The kernel returns only modes 0 to 2, so a higher predicted mode gets its
                // discount in the loop below instead. The discounted value may be negative; adding
                // 4 * L before storing makes it the full cost. With L = 4 and a difference of 100,
                // the predicted mode has 88 here and 104 stored, another mode 100 and 116.
                if (pred < 3)
                    c[pred] -= 3 * L;
                // Counting down with a strict comparison lets DC win ties over H, and H over V.
                for (int m = 2; m >= 0; m--)
                {
                    a->cost_i8x8_mode[idx][m] = (uint16_t)(c[m] + 4 * L);
                    if (c[m] < best)
                        best = c[m], a->mode_i8x8[idx] = m;
                }
                list = rest_of_list(a, list, modes, favour_vertical);
            }
            // A negative best can only come from the predicted mode, and no other mode gets the
            // discount, so the search may stop there. From mbrd 2 on it continues, because
            // refine_8x8 reads the cost of each mode in the list.
            for (; *list >= 0 && (best >= 0 || a->mbrd >= 2); list++)
            {
                const int m = *list;
                if (h->b_lossless)
                    yatz_predict_lossless_8x8(h, fdec, 0, idx, m, edge);
                else
                    h->predictf.predict_8x8[m](fdec, edge);
                int c = cmp(fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
                if (yatz_mb_pred_mode4x4_fix[m + 1] == pred)
                    c -= 3 * L;
                if (c < best)
                    best = c, a->mode_i8x8[idx] = m;
                a->cost_i8x8_mode[idx][m] = (uint16_t)(c + 4 * L);
            }
            cost += best + 3 * L;
            // The last block leaves before it is predicted and coded, since no further block of
            // this search depends on its pixels.
            if (idx == 3 || cost > thresh || cost >= give_up)
                break;
            // The reconstruction buffer holds the last mode tried, not the best, so the chosen one
            // is predicted again before the block is coded.
            if (h->b_lossless)
                yatz_predict_lossless_8x8(h, fdec, 0, idx, a->mode_i8x8[idx], edge);
            else
                h->predictf.predict_8x8[a->mode_i8x8[idx]](fdec, edge);
            cache_mode8x8(mb, idx, a->mode_i8x8[idx]);
        }
        yatz_mb_encode_i8x8(h, 0, idx, a->qp, a->mode_i8x8[idx], edge, 0);
    }
    if (idx == 3 && cost < give_up)
    {
        a->cost_i8x8 = cost;
        keep_intra(h, mb.pic.i8x8_fdec_buf, mb.pic.i8x8_nnz_buf, mb.pic.i8x8_cbp, mb.pic.i8x8_dct_buf, h->dct.luma8x8,
                   sizeof(mb.pic.i8x8_dct_buf));
    }
    else
    {
        a->cost_i8x8 = COST_MAX;
        // A search cut short is scaled to four blocks for the test below: 900 after two blocks
        // becomes (900 * 512) >> 8 = 1800.
        if (idx < 3)
            cost = (cost * yatz_cost_div_fix8[idx]) >> 8;
    }
    return !(a->early_terminate && std::min(cost, a->cost_i16x16) > four_bound);
}

// Works like the 8x8 search over sixteen blocks, but gives up at i_lost in each case, since no
// later search uses its cost. It keeps no cost per mode, which is why refine_4x4 tries the whole
// list. cost_i8x8 has to be set beforehand, even when the 8x8 search is switched off.
void analyse_4x4(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_inter, int i_lost, int b_slice)
{
    yatz_macroblock_state& mb = h->mb;
    const int L = a->lambda;
    int thresh = COST_MAX;
    if (a->early_terminate)
    {
        thresh = std::min({i_satd_inter, a->cost_i16x16, a->cost_i8x8});
        // Bounds at the infinite cost would overflow 32 bits here.
        if (a->mbrd)
            thresh = (int)((int64_t)thresh * (10 - a->fast_intra) / 8);
    }
    uint16_t* bias = yatz_cost_i4x4_mode[a->qp] + 8;
    int cost = 40 * L + (b_slice ? 9 * L : 0);
    mb.i_cbp_luma = 0;
    int idx = 0;
    for (;; idx++)
    {
        pixel* fenc = mb.pic.p_fenc[0] + block_idx_xy_fenc[idx];
        pixel* fdec = mb.pic.p_fdec[0] + block_idx_xy_fdec[idx];
        const int pred = yatz_mb_predicted_mode4x4(mb.cache.intra4x4_pred_mode, yatz_scan8[idx]);
        // (idx & 5) == 5 picks blocks 5, 7, 13 and 15, the right column, whose top-right pixels
        // lie outside the macroblock.
        const int half = a->avoid_topright && (idx & 5) == 5, row = yatz_intra_mode_row(mb.i_neighbour4[idx]);
        const int8_t* list = yatz_i4x4_mode_available[half][row];
        const int modes = kModeCounts.i4x4[half][row];
        // Where the top row exists but its continuation does not, the last top pixel is repeated
        // four times, as H.264 prescribes for DDL and VL. For block 3 this writes into block 4,
        // which is coded later and replaces it.
        if ((mb.i_neighbour4[idx] & (YATZ_MB_TOP | YATZ_MB_TOPRIGHT)) == YATZ_MB_TOP)
            for (int k = 4; k < 8; k++)
                fdec[k - YATZ_FDEC_STRIDE] = fdec[3 - YATZ_FDEC_STRIDE];
        int8_t& chosen = mb.cache.intra4x4_pred_mode[yatz_scan8[idx]];
        if (h->pixf.intra_mbcmp_x9_4x4 && modes == 9)
        {
            const int r = h->pixf.intra_mbcmp_x9_4x4(fenc, fdec, bias - pred);
            cost += r & 0xffff;
            a->mode_i4x4[idx] = r >> 16;
            if (idx == 15 || cost > thresh || cost >= i_lost)
                break;
            chosen = (int8_t)a->mode_i4x4[idx];
        }
        else
        {
            int best = COST_MAX;
            if (!h->b_lossless && modes >= 6)
            {
                int c[3];
                h->pixf.intra_mbcmp_x3_4x4(fenc, fdec, c);
                const int favour_vertical = c[M4(H)] > c[M4(V)];
                if (pred < 3)
                    c[pred] -= 3 * L;
                best = c[M4(DC)], a->mode_i4x4[idx] = M4(DC);
                if (c[M4(H)] < best)
                    best = c[M4(H)], a->mode_i4x4[idx] = M4(H);
                if (c[M4(V)] < best)
                    best = c[M4(V)], a->mode_i4x4[idx] = M4(V);
                list = rest_of_list(a, list, modes, favour_vertical);
            }
            // At zero or below no remaining mode can do better than tie, apart from a predicted
            // one that has its discount still to come.
            if (best > 0)
                for (; *list >= 0; list++)
                {
                    const int m = *list;
                    if (h->b_lossless)
                        yatz_predict_lossless_4x4(h, fdec, 0, idx, m);
                    else
                        h->predictf.predict_4x4[m](fdec);
                    int c = h->pixf.mbcmp[YATZ_PIXEL_4x4](fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE);
                    if (yatz_mb_pred_mode4x4_fix[m + 1] == pred)
                    {
                        c -= 3 * L;
                        // Without the discount a cost cannot be negative, so a predicted mode at
                        // zero or less ends the search.
                        if (c <= 0)
                        {
                            best = c, a->mode_i4x4[idx] = m;
                            break;
                        }
                    }
                    if (c < best)
                        best = c, a->mode_i4x4[idx] = m;
                }
            cost += best + 3 * L;
            if (idx == 15 || cost > thresh || cost >= i_lost)
                break;
            if (h->b_lossless)
                yatz_predict_lossless_4x4(h, fdec, 0, idx, a->mode_i4x4[idx]);
            else
                h->predictf.predict_4x4[a->mode_i4x4[idx]](fdec);
            // This must be stored before the next block, whose predicted mode is derived from the
            // cache.
            chosen = (int8_t)a->mode_i4x4[idx];
        }
        yatz_mb_encode_i4x4(h, 0, idx, a->qp, a->mode_i4x4[idx], 0);
    }
    // The 4x4 cost bounds nothing after it: at i_lost it is of no use.
    if (idx == 15 && cost < i_lost)
    {
        a->cost_i4x4 = cost;
        keep_intra(h, mb.pic.i4x4_fdec_buf, mb.pic.i4x4_nnz_buf, mb.pic.i4x4_cbp, mb.pic.i4x4_dct_buf, h->dct.luma4x4,
                   sizeof(mb.pic.i4x4_dct_buf));
    }
    else
        a->cost_i4x4 = COST_MAX;
}

} // namespace

// Runs the searches from large blocks to small, each stopping the chain when smaller blocks look
// hopeless. The caller must preset the costs in the analysis state: with i_avcintra_class the
// 16x16 search is skipped, yet the later ones still read cost_i16x16. The slice type decides which
// set of flags enables 8x8 and 4x4.
void yatz_mb_analyse_intra(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_inter, int i_lost)
{
    yatz_macroblock_intra_neighbours(h);
    const int b_slice = h->sh.i_type == YATZ_SLICE_TYPE_B;
    const uint32_t flags = h->sh.i_type == YATZ_SLICE_TYPE_I ? h->param.analyse.intra : h->param.analyse.inter;
    if (!h->param.i_avcintra_class && !analyse_16x16(h, a, i_satd_inter, b_slice))
        return;
    if ((flags & YATZ_ANALYSE_I8x8) && !analyse_8x8(h, a, i_satd_inter, i_lost, b_slice))
        return;
    if (flags & YATZ_ANALYSE_I4x4)
        analyse_4x4(h, a, i_satd_inter, i_lost, b_slice);
}

void yatz_mb_analyse_intra_chroma(yatz_encoder* h, yatz_mb_analysis* a)
{
    // A cost below COST_MAX means the chroma search was done already. The caller has to reset it
    // to COST_MAX for a new macroblock, which is also the starting value the minimum below relies
    // on.
    if (a->cost_chroma < COST_MAX)
        return;
    yatz_macroblock_intra_neighbours(h);
    yatz_macroblock_state& mb = h->mb;
    const int L = a->lambda;
    if (h->sps->chroma_format_idc == 3)
    {
        // In 4:4:4 the chroma planes are predicted with the luma mode, so there is no mode to
        // choose or pay for. The cost is estimated with the 16x16 mode, which must be known by
        // now.
        if (!mb.b_chroma_me)
        {
            a->cost_chroma = 0;
            return;
        }
        int cost = 0;
        for (int p = 1; p < 3; p++)
        {
            if (h->b_lossless)
                yatz_predict_lossless_16x16(h, p, a->mode_i16x16);
            else
                h->predictf.predict_16x16[a->mode_i16x16](mb.pic.p_fdec[p]);
            cost += h->pixf.mbcmp[YATZ_PIXEL_16x16](mb.pic.p_fdec[p], YATZ_FDEC_STRIDE, mb.pic.p_fenc[p],
                                                    YATZ_FENC_STRIDE);
        }
        a->cost_chroma = cost;
        return;
    }
    const yatz_pixel_cmp_t cmp = h->pixf.mbcmp[h->luma2chroma_pixel[YATZ_PIXEL_16x16]];
    const yatz_predict_t* predict = h->sps->chroma_format_idc == 2 ? h->predictf.predict_8x16c : h->predictf.predict_8x8c;
    pixel* fenc[2] = {mb.pic.p_fenc[1], mb.pic.p_fenc[2]};
    pixel* fdec[2] = {mb.pic.p_fdec[1], mb.pic.p_fdec[2]};
    const int row = yatz_intra_mode_row(mb.i_neighbour_intra);
    const int8_t* list = yatz_chroma_mode_available[row];
    if (kModeCounts.chroma[row] == 4 && !h->b_lossless)
    {
        // Both planes share one mode, so their costs are added before comparing. The kernel fills
        // entries 0 to 2, and plane is predicted and measured separately.
        int c[2][4];
        for (int p = 0; p < 2; p++)
        {
            h->pixf.intra_mbcmp_x3_chroma(fenc[p], fdec[p], c[p]);
            predict[MC(P)](fdec[p]);
            c[p][MC(P)] = cmp(fdec[p], YATZ_FDEC_STRIDE, fenc[p], YATZ_FENC_STRIDE);
        }
        for (; *list >= 0; list++)
        {
            const int m = *list;
            const int cost = c[0][m] + c[1][m] + L * yatz_ue_size_tab[m + 1];
            a->cost_chroma_mode[m] = cost;
            if (cost < a->cost_chroma)
                a->cost_chroma = cost, a->mode_chroma = m;
        }
    }
    else
        for (; *list >= 0; list++)
        {
            const int m = *list;
            if (h->b_lossless)
                yatz_predict_lossless_chroma(h, m);
            else
                for (int p = 0; p < 2; p++)
                    predict[m](fdec[p]);
            const int cost = cmp(fdec[0], YATZ_FDEC_STRIDE, fenc[0], YATZ_FENC_STRIDE) +
                             cmp(fdec[1], YATZ_FDEC_STRIDE, fenc[1], YATZ_FENC_STRIDE) +
                             L * yatz_ue_size_tab[yatz_mb_chroma_pred_mode_fix[m] + 1];
            a->cost_chroma_mode[m] = cost;
            if (cost < a->cost_chroma)
                a->cost_chroma = cost, a->mode_chroma = m;
        }
    mb.i_chroma_pred_mode = a->mode_chroma;
}

namespace {

// An infinite bound: every entry passes.
const int64_t kNoBound = INT64_MAX;
// Has to exceed any block's cost: the first mode tried must be accepted, or the copies back after
// the loops would use unset buffers.
const uint64_t kBlockCostMax = 1ULL << 60;

// Here cost_i16x16 must already be the rate-distortion cost of the current mode, because it is the
// value to beat. The per-mode costs are still those of the analysis and only filter: with 800 for
// the current mode, modes above 900 are skipped. The result is a->mode_i16x16; mb keeps the last
// mode tried.
void refine_16x16(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int current = a->mode_i16x16;
    const int64_t bound = a->early_terminate ? (int64_t)a->cost_i16x16_mode[current] * 9 / 8 : kNoBound;
    uint64_t best = (uint64_t)a->cost_i16x16;
    // Only the luma mode changes: the chroma coded for the first mode stands
    // for the others.
    bool chroma_coded = false;
    for (const int8_t* m = yatz_i16x16_mode_available[yatz_intra_mode_row(mb.i_neighbour_intra)]; *m >= 0; m++)
    {
        if (*m == current || a->cost_i16x16_mode[*m] > bound)
            continue;
        mb.i_intra16x16_pred_mode = *m;
        const uint64_t c =
            (uint64_t)(chroma_coded ? yatz_rd_cost_intra_luma(h, a->lambda2) : yatz_rd_cost_mb(h, a->lambda2));
        chroma_coded = yatz_rd_chroma_kept(h);
        if (c < best)
            best = c, a->mode_i16x16 = *m;
    }
}

void refine_chroma(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int8_t* list = yatz_chroma_mode_available[yatz_intra_mode_row(mb.i_neighbour_intra)];
    if (h->sps->chroma_format_idc == 3 || list[1] < 0)
        return;
    // Modes must be under 5/4 of the best analysis cost, so under 1000 for a best of 800. With no
    // such rival the RD costing is skipped altogether.
    const int64_t bound = a->early_terminate ? (int64_t)a->cost_chroma * 5 / 4 : kNoBound;
    int candidates[4], n = 0;
    for (; *list >= 0; list++)
        if (a->cost_chroma_mode[*list] < bound && *list != a->mode_chroma)
            candidates[n++] = *list;
    if (!n)
        return;
    const int lambda2 = yatz_lambda2_tab[mb.i_chroma_qp];
    // The current mode is costed without predicting it again, unlike the candidates below, so its
    // chroma from the coding before must still be in place.
    uint64_t best = yatz_rd_cost_chroma(h, lambda2, a->mode_chroma, 0);
    int best_cbp = mb.i_cbp_chroma;
    const yatz_predict_t* predict = h->sps->chroma_format_idc == 2 ? h->predictf.predict_8x16c : h->predictf.predict_8x8c;
    for (int k = 0; k < n; k++)
    {
        const int m = candidates[k];
        if (h->b_lossless)
            yatz_predict_lossless_chroma(h, m);
        else
            for (int p = 1; p < 3; p++)
                predict[m](mb.pic.p_fdec[p]);
        // The flag is evaluated before the call, so it tells whether the mode costed just before
        // left any chroma coefficients.
        const uint64_t c = yatz_rd_cost_chroma(h, lambda2, m, mb.i_cbp_chroma != 0);
        if (c < best)
            best = c, a->mode_chroma = m, best_cbp = mb.i_cbp_chroma;
    }
    // The trials leave mb with the last candidate's values, so mode and pattern are set back to
    // the winner's.
    mb.i_chroma_pred_mode = a->mode_chroma;
    mb.i_cbp_chroma = best_cbp;
}

// Settles the blocks in coding order by RD cost over the full mode list, since the analysis stored
// no costs to filter by. In 4:4:4 one mode serves three planes, so pixels and counts are handled
// for each.
void refine_4x4(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int planes = h->sps->chroma_format_idc == 3 ? 3 : 1;
    for (int idx = 0; idx < 16; idx++)
    {
        uint64_t best = kBlockCostMax;
        const int8_t* list = yatz_i4x4_mode_available[a->avoid_topright && (idx & 5) == 5][yatz_intra_mode_row(
            mb.i_neighbour4[idx])];
        if ((mb.i_neighbour4[idx] & (YATZ_MB_TOP | YATZ_MB_TOPRIGHT)) == YATZ_MB_TOP)
            for (int p = 0; p < planes; p++)
            {
                pixel* top = mb.pic.p_fdec[p] + block_idx_xy_fdec[idx] - YATZ_FDEC_STRIDE;
                for (int k = 4; k < 8; k++)
                    top[k] = top[3];
            }
        pixel saved[3][16];
        uint8_t saved_nnz[3];
        for (; *list >= 0; list++)
        {
            const uint64_t c = yatz_rd_cost_i4x4(h, a->lambda2, idx, *list);
            if (c >= best)
                continue;
            a->mode_i4x4[idx] = *list, best = c;
            for (int p = 0; p < planes; p++)
            {
                const pixel* rec = mb.pic.p_fdec[p] + block_idx_xy_fdec[idx];
                for (int y = 0; y < 4; y++)
                    memcpy(&saved[p][4 * y], rec + y * YATZ_FDEC_STRIDE, 4 * sizeof(pixel));
                saved_nnz[p] = mb.cache.non_zero_count[yatz_scan8[16 * p + idx]];
            }
        }
        // Puts back the winner's pixels and nonzero counts, as the next blocks predict from and
        // take their context from them.
        for (int p = 0; p < planes; p++)
        {
            pixel* rec = mb.pic.p_fdec[p] + block_idx_xy_fdec[idx];
            for (int y = 0; y < 4; y++)
                memcpy(rec + y * YATZ_FDEC_STRIDE, &saved[p][4 * y], 4 * sizeof(pixel));
            mb.cache.non_zero_count[yatz_scan8[16 * p + idx]] = saved_nnz[p];
        }
        mb.cache.intra4x4_pred_mode[yatz_scan8[idx]] = (int8_t)a->mode_i4x4[idx];
    }
}

void refine_8x8(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int planes = h->sps->chroma_format_idc == 3 ? 3 : 1;
    for (int idx = 0; idx < 4; idx++)
    {
        // Fixed before the loop may replace the mode: a chosen cost of 800 admits modes up to
        // 1100. The chosen mode itself passes, so at least one is costed.
        const int64_t bound =
            a->early_terminate ? (int64_t)a->cost_i8x8_mode[idx][a->mode_i8x8[idx]] * 11 / 8 : kNoBound;
        uint64_t best = kBlockCostMax;
        int pattern = 0;
        const int8_t* list = yatz_i8x8_mode_available[a->avoid_topright && (idx & 1)][yatz_intra_mode_row(
            mb.i_neighbour8[idx])];
        const int offset = 8 * (idx & 1) + 8 * (idx >> 1) * YATZ_FDEC_STRIDE;
        alignas(16) pixel edges[3][YATZ_PRED_EDGE_SIZE];
        pixel* const edge[3] = {edges[0], edges[1], edges[2]};
        // The filtered edge depends on the neighbours alone, so one per plane serves the whole
        // mode list.
        for (int p = 0; p < planes; p++)
            h->predictf.predict_8x8_filter(mb.pic.p_fdec[p] + offset, edges[p], mb.i_neighbour8[idx],
                                           YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPRIGHT | YATZ_MB_TOPLEFT);
        // Later blocks predict only from this block's bottom row and right column, so just these
        // are kept. Blocks 1 and 3 have no block to their right in the macroblock and skip the
        // column. The inside of the block stays as the last mode tried left it.
        pixel saved_row[3][8], saved_column[3][7];
        uint16_t saved_nnz[3][2];
        for (; *list >= 0; list++)
        {
            const int m = *list;
            if (m != a->mode_i8x8[idx] && a->cost_i8x8_mode[idx][m] > bound)
                continue;
            // Each trial starts from the pattern carried over from the blocks before; otherwise
            // bits set by a rejected mode would leak into the next one.
            mb.i_cbp_luma = a->cbp_i8x8_luma;
            const uint64_t c = yatz_rd_cost_i8x8(h, a->lambda2, idx, m, edge);
            if (c >= best)
                continue;
            a->mode_i8x8[idx] = m, pattern = mb.i_cbp_luma, best = c;
            for (int p = 0; p < planes; p++)
            {
                const pixel* rec = mb.pic.p_fdec[p] + offset;
                memcpy(saved_row[p], rec + 7 * YATZ_FDEC_STRIDE, 8 * sizeof(pixel));
                for (int y = 0; y < 7 && !(idx & 1); y++)
                    saved_column[p][y] = rec[7 + y * YATZ_FDEC_STRIDE];
                const uint8_t* nnz = &mb.cache.non_zero_count[yatz_scan8[16 * p + 4 * idx]];
                memcpy(&saved_nnz[p][0], nnz, 2);
                memcpy(&saved_nnz[p][1], nnz + 8, 2);
            }
        }
        a->cbp_i8x8_luma = pattern;
        for (int p = 0; p < planes; p++)
        {
            pixel* rec = mb.pic.p_fdec[p] + offset;
            memcpy(rec + 7 * YATZ_FDEC_STRIDE, saved_row[p], 8 * sizeof(pixel));
            for (int y = 0; y < 7 && !(idx & 1); y++)
                rec[7 + y * YATZ_FDEC_STRIDE] = saved_column[p][y];
            uint8_t* nnz = &mb.cache.non_zero_count[yatz_scan8[16 * p + 4 * idx]];
            memcpy(nnz, &saved_nnz[p][0], 2);
            memcpy(nnz + 8, &saved_nnz[p][1], 2);
        }
        cache_mode8x8(mb, idx, a->mode_i8x8[idx]);
    }
}

} // namespace

// Expects mb.i_type to be decided and the analysis costs to be filled in. Clearing i_skip_intra
// keeps the trial codings from using the results kept by the analysis. Luma 16x16 goes before
// chroma because its trials reuse the coded chroma, which the chroma trials overwrite.
void yatz_intra_rd_refine(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_intra_neighbours(h);
    yatz_macroblock_state& mb = h->mb;
    mb.i_skip_intra = 0;
    if (mb.i_type == YATZ_I_16x16)
        refine_16x16(h, a);
    refine_chroma(h, a);
    if (mb.i_type == YATZ_I_4x4)
        refine_4x4(h, a);
    else if (mb.i_type == YATZ_I_8x8)
        refine_8x8(h, a);
}
