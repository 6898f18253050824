/*
 * Writes the winning vectors, references and intra modes of an analysis from the analysis record
 * into the macroblock cache, the form in which a candidate is encoded and costed. The commit
 * switches on the type already stored in the macroblock state, so type, partition and
 * sub-partitions have to be set before the call. It ends with a check of the vectors against the
 * finished rows of their references, which can turn the macroblock into I_16x16. The intra RD pass
 * runs the same commit for a candidate just before its encode, so the macroblock state belongs to
 * the last candidate tried.
 */
#include "yatz/encoder/analyse/resultcache.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/encoder/analyse/cachefill.h"
#include "yatz/encoder/analyse/intra.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/macroblock.h"

namespace {

void intra_chroma(yatz_encoder* h, yatz_mb_analysis* a)
{
    // COST_MAX marks a chroma search that has not run yet, so a later intra commit of the same
    // macroblock reuses the mode found by the first.
    if (a->cost_chroma == COST_MAX)
        yatz_mb_analyse_intra_chroma(h, a);
}

// With frame threads: a final vector reaching below the finished rows of
// its reference recodes the macroblock as I_16x16.
void thread_range_check(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    if (h->i_thread_frames <= 1 || mb.i_type < YATZ_P_L0)
        return;
    for (int l = 0; l < 1 + (h->sh.i_type == YATZ_SLICE_TYPE_B); l++)
    {
        // A negative reference means the list is not used by this block, so there is no vector to
        // check.
        const int r = mb.cache.ref[l][yatz_scan8[0]];
        if (r < 0)
            continue;
        // In a field macroblock two consecutive references are the fields of one frame, so
        // reference 5 lies in frame entry 2.
        yatz_frame* f = h->fref[l][r >> mb.b_interlaced];
        if (f->b_duplicate && f->orig)
            f = f->orig;
        // The load is atomic, so the count is never torn, but it orders no other memory access.
        const int completed = __atomic_load_n(&f->i_lines_completed, __ATOMIC_RELAXED);
        const int16_t* mv = mb.cache.mv[l][yatz_scan8[15]];
        // The shift turns quarter samples into rows, by one bit less for a field macroblock, whose
        // rows are two frame rows apart. A vertical vector of 40 in macroblock row 3 gives 10 + 48
        // = 58, which must not exceed the completed rows.
        if ((mv[1] >> (2 - mb.b_interlaced)) + 16 * mb.i_mb_y > completed)
        {
            yatz_log(h, YATZ_LOG_WARNING, "internal error (MV out of thread range)\n");
            yatz_log(h, YATZ_LOG_DEBUG, "mb type: %d \n", mb.i_type);
            yatz_log(h, YATZ_LOG_DEBUG, "mv: l%dr%d (%d,%d) \n", l, r, mv[0], mv[1]);
            yatz_log(h, YATZ_LOG_DEBUG, "limit: %d \n", mb.mv_max_spel[1]);
            yatz_log(h, YATZ_LOG_DEBUG, "mb_xy: %d,%d \n", mb.i_mb_x, mb.i_mb_y);
            yatz_log(h, YATZ_LOG_DEBUG, "completed: %d \n", completed);
            yatz_log(h, YATZ_LOG_WARNING, "recovering by using intra mode\n");
            // The intra search has to come first, as the 16x16 mode stored below is its result.
            yatz_mb_analyse_intra(h, a, COST_MAX);
            mb.i_type = YATZ_I_16x16;
            mb.i_intra16x16_pred_mode = a->mode_i16x16;
            intra_chroma(h, a);
        }
    }
}

} // namespace

// Writes vectors only; the reference of the block is filled by the caller. Block i starts at 4x4
// column 2 * (i & 1) and row 2 * (i >> 1), so block 3 starts at (2, 2). A sub-partition that is
// not one of the four list-0 shapes is logged and leaves the cached vectors as they were.
void yatz_mb_cache_mv_p8x8(yatz_encoder* h, yatz_mb_analysis* a, int i)
{
    const int x = 2 * (i & 1), y = 2 * (i >> 1);
    switch (h->mb.i_sub_partition[i])
    {
    case YATZ_D_L0_8x8:
        yatz_cache_fill_mv(h, 0, x, y, 2, 2, a->l0.me8x8[i].mv);
        break;
    case YATZ_D_L0_8x4:
        yatz_cache_fill_mv(h, 0, x, y, 2, 1, a->l0.me8x4[i][0].mv);
        yatz_cache_fill_mv(h, 0, x, y + 1, 2, 1, a->l0.me8x4[i][1].mv);
        break;
    case YATZ_D_L0_4x8:
        yatz_cache_fill_mv(h, 0, x, y, 1, 2, a->l0.me4x8[i][0].mv);
        yatz_cache_fill_mv(h, 0, x + 1, y, 1, 2, a->l0.me4x8[i][1].mv);
        break;
    case YATZ_D_L0_4x4:
        for (int k = 0; k < 4; k++)
            yatz_cache_fill_mv(h, 0, x + (k & 1), y + (k >> 1), 1, 1, a->l0.me4x4[i][k].mv);
        break;
    default:
        yatz_log(h, YATZ_LOG_ERROR, "internal error\n");
        break;
    }
}

// Each type copies only the fields it uses. The range check at the end may change mb.i_type, so a
// caller that needs the type has to read it again afterwards.
void yatz_analyse_update_cache(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    switch (mb.i_type)
    {
    case YATZ_I_4x4:
        for (int i = 0; i < 16; i++)
            mb.cache.intra4x4_pred_mode[yatz_scan8[i]] = (int8_t)a->mode_i4x4[i];
        intra_chroma(h, a);
        break;
    case YATZ_I_8x8:
        // The one mode of an 8x8 block is repeated in its four 4x4 slots, because the cache holds
        // modes per 4x4 block: i = 1 with k = 2 lands at column 2, row 1.
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 4; k++)
                mb.cache.intra4x4_pred_mode[yatz_cache_slot(2 * (i & 1) + (k & 1), 2 * (i >> 1) + (k >> 1))] =
                    (int8_t)a->mode_i8x8[i];
        intra_chroma(h, a);
        break;
    case YATZ_I_16x16:
        mb.i_intra16x16_pred_mode = a->mode_i16x16;
        intra_chroma(h, a);
        break;
    case YATZ_I_PCM:
        break;
    case YATZ_P_L0:
        if (mb.i_partition == YATZ_D_16x16)
            yatz_cache_fill_list(h, 0, 0, 0, 4, 4, &a->l0.me16x16);
        else if (mb.i_partition == YATZ_D_16x8)
            for (int i = 0; i < 2; i++)
                yatz_cache_fill_list(h, 0, 0, 2 * i, 4, 2, &a->l0.me16x8[i]);
        else if (mb.i_partition == YATZ_D_8x16)
            for (int i = 0; i < 2; i++)
                yatz_cache_fill_list(h, 0, 2 * i, 0, 2, 4, &a->l0.me8x16[i]);
        else
            yatz_log(h, YATZ_LOG_ERROR, "internal error P_L0 and partition=%d\n", mb.i_partition);
        break;
    case YATZ_P_8x8:
        for (int i = 0; i < 4; i++)
        {
            yatz_cache_fill_ref(h, 0, 2 * (i & 1), 2 * (i >> 1), 2, 2, a->l0.me8x8[i].ref_index);
            yatz_mb_cache_mv_p8x8(h, a, i);
        }
        break;
    case YATZ_P_SKIP:
        // The partition is set here because the type may have been changed to a skip while another
        // partition was still stored.
        mb.i_partition = YATZ_D_16x16;
        yatz_cache_fill_ref(h, 0, 0, 0, 4, 4, 0);
        yatz_cache_fill_mv(h, 0, 0, 0, 4, 4, mb.cache.pskip_mv);
        break;
    case YATZ_B_DIRECT:
    case YATZ_B_SKIP:
        mb.i_partition = mb.cache.direct_partition;
        for (int i = 0; i < 4; i++)
            for (int l = 0; l < 2; l++)
            {
                yatz_cache_fill_ref(h, l, 2 * (i & 1), 2 * (i >> 1), 2, 2, mb.cache.direct_ref[l][i]);
                yatz_cache_fill_mv(h, l, 2 * (i & 1), 2 * (i >> 1), 2, 2, mb.cache.direct_mv[l][i]);
            }
        break;
    case YATZ_B_8x8:
        for (int i = 0; i < 4; i++)
        {
            const int x = 2 * (i & 1), y = 2 * (i >> 1), sub = mb.i_sub_partition[i];
            if (sub == YATZ_D_DIRECT_8x8)
            {
                for (int l = 0; l < 2; l++)
                {
                    yatz_cache_fill_ref(h, l, x, y, 2, 2, mb.cache.direct_ref[l][i]);
                    yatz_cache_fill_mv(h, l, x, y, 2, 2, mb.cache.direct_mv[l][i]);
                    // A direct quarter transmits no vector, so its differences are filled here for
                    // both lists instead of following from a search result.
                    yatz_cache_fill_mvd(h, l, x, y, 2, 2);
                }
                // The skip flags are only set in this function, for direct quarters; the other
                // quarters leave them untouched.
                for (int k = 0; k < 4; k++)
                    mb.cache.skip[yatz_cache_slot(x + (k & 1), y + (k >> 1))] = 1;
            }
            else
                for (int l = 0; l < 2; l++)
                    yatz_cache_fill_list(h, l, x, y, 2, 2,
                              yatz_mb_partition_listX_table[l][sub] ? &(l ? a->l1 : a->l0).me8x8[i] : nullptr);
        }
        break;
    default:
        if (mb.i_partition == YATZ_D_16x16)
        {
            // The bi-predicted pair has its own search blocks, since its two vectors need not be
            // the best of each list alone. A null block marks a list the type does not use.
            const bool bi = mb.i_type == YATZ_B_BI_BI;
            yatz_cache_fill_list(h, 0, 0, 0, 4, 4,
                      mb.i_type == YATZ_B_L1_L1 ? nullptr : bi ? &a->l0.bi16x16 : &a->l0.me16x16);
            yatz_cache_fill_list(h, 1, 0, 0, 4, 4,
                      mb.i_type == YATZ_B_L0_L0 ? nullptr : bi ? &a->l1.bi16x16 : &a->l1.me16x16);
        }
        else if (mb.i_partition == YATZ_D_16x8 || mb.i_partition == YATZ_D_8x16)
        {
            // For the second half, i = 1, an 8x16 split gives x = 2, y = 0 and a size of 2x4
            // blocks; a 16x8 split gives x = 0, y = 2 and 4x2.
            const bool columns = mb.i_partition == YATZ_D_8x16;
            for (int i = 0; i < 2; i++)
            {
                const int sub = columns ? a->partition8x16[i] : a->partition16x8[i];
                const int x = columns ? 2 * i : 0, y = columns ? 0 : 2 * i;
                for (int l = 0; l < 2; l++)
                {
                    yatz_mb_analysis_list& list = l ? a->l1 : a->l0;
                    yatz_cache_fill_list(h, l, x, y, columns ? 2 : 4, columns ? 4 : 2,
                              yatz_mb_partition_listX_table[l][sub] ? (columns ? &list.me8x16[i] : &list.me16x8[i])
                                                                    : nullptr);
                }
            }
        }
        else
            yatz_log(h, YATZ_LOG_ERROR, "internal error (invalid MB type)\n");
        break;
    }
    // This has to stay last, since it reads the references and vectors filled above.
    thread_range_check(h, a);
}

// The vector predictor m->mvp is not set here, and yatz_me_search_ref reads it, so it must be
// stored before the search.
void yatz_mb_load_b_search_block(yatz_encoder* h, const yatz_mb_analysis* a, yatz_me_block* m, int list,
                                 int partition, int x, int y, int r)
{
    yatz_macroblock_state& mb = h->mb;
    m->partition = partition;
    m->mv_cost = a->mv_cost;
    // The block sums are looked up only within the bounds tested here; otherwise the pointer is
    // null, and the exhaustive methods, which read the sums, cannot be used on the block.
    yatz_me_block_place(h, m, mb.pic.p_fenc, mb.pic.p_fref[list][r], mb.pic.p_fref[list][r][0],
                        list < 2 && r < YATZ_REF_MAX ? mb.pic.p_integral[list][r] : nullptr, mb.pic.i_stride, x, y);
    for (int c = 0; c < 3; c++)
        m->ref_stride[c] = mb.pic.i_stride[c];
    m->weights = yatz_weight_none;
    m->ref_index = r;
    m->ref_cost = a->ref_cost[list][r];
}

void yatz_intra_rd(yatz_encoder* h, yatz_mb_analysis* a, int i_satd_thresh)
{
    yatz_macroblock_state& mb = h->mb;
    // The comparison below is strict, so a candidate still at COST_MAX is passed over even without
    // early termination.
    const int thresh = a->early_terminate ? i_satd_thresh : COST_MAX;
    struct Candidate
    {
        int type;
        int* cost;
    };
    const Candidate candidates[3] = {
        {YATZ_I_16x16, &a->cost_i16x16}, {YATZ_I_4x4, &a->cost_i4x4}, {YATZ_I_8x8, &a->cost_i8x8}};
    // The candidates share the chroma mode: once one has coded the chroma,
    // and the chroma analysis will not run again to overwrite it with its
    // predictions, the others keep that coding.
    bool chroma_coded = false;
    for (const Candidate& c : candidates)
    {
        if (*c.cost < thresh)
        {
            mb.i_type = c.type;
            // The commit comes before the cost because it stores the modes to encode and, for the
            // first candidate, may still run the chroma search.
            yatz_analyse_update_cache(h, a);
            *c.cost = chroma_coded ? yatz_rd_cost_intra_luma(h, a->lambda2) : yatz_rd_cost_mb(h, a->lambda2);
            // In 4:2:0 the first candidate is encoded in full and the later ones code luma only.
            // In 4:4:4 the chroma is never kept, so each one is encoded in full.
            chroma_coded = a->cost_chroma < COST_MAX && yatz_rd_chroma_kept(h);
            // The pattern is saved at once, as the next encode of the macroblock overwrites it.
            if (c.type == YATZ_I_8x8)
                a->cbp_i8x8_luma = mb.i_cbp_luma;
        }
        else
            *c.cost = COST_MAX;
    }
}
