// The macroblock analysis driver: per-macroblock set-up, vector limits and
// reference waits, the intra and P decision orders and the finish (commit,
// re-merge, transform size, QP search, trellis and noise-reduction
// switches).
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/binter.h"
#include "yatz/encoder/analyse/brefine.h"
#include "yatz/encoder/analyse/cachefill.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/intra.h"
#include "yatz/encoder/analyse/pinter.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/analyse/resultcache.h"
#include "yatz/encoder/analyse/subpel.h"
#include "yatz/encoder/analyse/weightplanes.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/trellis.h"

#include "yatz/common/frame.h"
#include "yatz/common/mbcache.h"

#include <algorithm>
#include <cstring>

namespace {

// Relies on the type numbering, where the intra types come first and YATZ_I_PCM is the last of
// them. A new type has to be numbered on the right side of that boundary or every intra test here
// changes meaning.
inline bool is_intra(int type)
{
    return type <= YATZ_I_PCM;
}

// The list (1 + index) whose motion a re-merge compares, by type.
const uint8_t check_mv_lists[YATZ_MB_TYPE_COUNT] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};

// Upper end for QPs that are really coded. The emergency QPs above it exist only for the lambdas
// and the noise reduction, so the QP search must not step past this value.
int qp_limit()
{
    return YATZ_QP_MAX_CODED;
}

// Sets the limits of one dimension from the macroblock's position p in
// blocks of n and the reach of finished rows (quarter samples).
void limits(int p, int n, int F, int reach, int* mn, int* mx, int* mn_s, int* mx_s, int16_t* fmin, int16_t* fmax)
{
    *mn = 4 * (-16 * p - 24);
    *mx = 4 * (16 * (n - p - 1) + 24);
    *mn_s = std::max(*mn, -F);
    *mx_s = std::min(std::min(*mx, F - 1), reach);
    *fmin = (int16_t)((*mn_s >> 2) + 6);
    *fmax = (int16_t)((*mx_s >> 2) - 6);
}

// Horizontal limits are worked out for each macroblock. The vertical ones, and the waits on
// reference threads, are worked out only at column 0, and the rest of the row reads what that call
// left in mb. The column 0 call therefore has to come before the others of its row.
void mv_limits(yatz_encoder* h, yatz_mb_analysis* a)
{
    (void)a;
    yatz_macroblock_state& mb = h->mb;
    const int F = 4 * h->param.analyse.i_mvrange;
    int16_t fmin, fmax;
    // Passing F - 1 as the reach adds no limit of its own, as finished rows matter only
    // vertically. With i_mb_x 0, a width of 120 and a range of 512, F is 2048: mv_min is -96,
    // mv_max 7712, the sub-sample limits are -96 to 2047, and the full-sample ones (-96 >> 2) + 6
    // = -18 and (2047 >> 2) - 6 = 505.
    limits(mb.i_mb_x, mb.i_mb_width, F, F - 1, &mb.mv_min[0], &mb.mv_max[0], &mb.mv_min_spel[0], &mb.mv_max_spel[0],
           &fmin, &fmax);
    if (h->param.b_intra_refresh && h->sh.i_type == YATZ_SLICE_TYPE_P && h->fref[0][0])
    {
        // L is the largest rightward vector whose 16-wide block, with 3 more samples for the
        // interpolation filter, still ends inside the reference's last refreshed column. With end
        // column 10 and i_mb_x 4, L is 4 * 157 - 256 = 372, or 93 samples: the block starts at
        // 157, ends before 173 and the filter reads up to 175, the last sample of column 10.
        const int L = 4 * (16 * h->fref[0][0]->i_pir_end_col - 3) - 64 * mb.i_mb_x;
        // Only macroblocks left of this picture's refresh columns are held back, so that clean
        // areas do not predict from parts of the reference not yet refreshed. fmax came from the
        // wider limit and has to be derived again after the cut.
        if (L > 0 && mb.i_mb_x < h->fdec->i_pir_start_col)
        {
            mb.mv_max_spel[0] = std::min(mb.mv_max_spel[0], L);
            fmax = (int16_t)((mb.mv_max_spel[0] >> 2) - 6);
        }
    }
    mb.mv_limit_fpel[0][0] = fmin;
    mb.mv_limit_fpel[1][0] = fmax;

    const int interlaced = h->param.b_interlaced;
    // With interlaced coding the limits are set once for a pair of rows, at the even one, and
    // stored for both.
    if (mb.i_mb_x == 0 && !(mb.i_mb_y & interlaced))
    {
        const int y = h->sh.b_mbaff ? mb.i_mb_y >> 1 : mb.i_mb_y;
        int T = F;
        if (h->i_thread_frames > 1)
        {
            // Y is the top line of the row, or of the lower row of the pair with interlaced
            // coding, so the wait below covers both macroblocks of a pair.
            const int Y = (mb.i_mb_y | interlaced) * 16;
            const int range = h->param.analyse.i_mvrange_thread;
            for (int l = (h->sh.i_type == YATZ_SLICE_TYPE_B); l >= 0; l--)
                for (int i = 0; i < h->i_ref[l]; i++)
                {
                    yatz_frame* f = h->fref[l][i];
                    // A duplicated reference is followed through orig, whose line count is the one
                    // waited on and read.
                    if (f->b_duplicate && f->orig)
                        f = f->orig;
                    // The wait guarantees range lines past Y, but the reference may be further on
                    // by now, so its count is read again. T ends as the smallest margin over the
                    // references and never above F. With Y 64 and counts of 160 and 200, T is 96.
                    yatz_frame_cond_wait(f, Y + range);
                    T = std::min(T, __atomic_load_n(&f->i_lines_completed, __ATOMIC_RELAXED) - Y);
                }
            // How far a reference thread has got depends on timing. Falling back to the fixed
            // range, which the wait has already secured, makes the limits, and so the output, the
            // same on every run.
            if (h->param.b_deterministic)
                T = range;
            // A field holds every other line, so the same margin of frame lines is half as many
            // lines for a field vector.
            if (interlaced)
                T /= 2;
            yatz_analyse_weight_frame(h, Y + T);
        }
        if (!interlaced)
        {
            // T counts lines and the limits count quarter samples, hence 4 * T. A margin of 24
            // lines caps the downward sub-sample vector at 96 and the full-sample one at 24 - 6 =
            // 18.
            limits(y, mb.i_mb_height, F, 4 * T, &mb.mv_min[1], &mb.mv_max[1], &mb.mv_min_spel[1],
                   &mb.mv_max_spel[1], &fmin, &fmax);
            mb.mv_limit_fpel[0][1] = fmin;
            mb.mv_limit_fpel[1][1] = fmax;
        }
        else
            for (int i = 0; i < 3; i++)
            {
                // Rows 0 and 1 hold the limits of the upper and lower frame macroblock of the
                // pair. Row 2 holds those of a field macroblock, whose position and picture height
                // count in field macroblocks and are therefore halved.
                const int row = i == 2 ? mb.i_mb_y >> 1 : mb.i_mb_y + i;
                const int rows = i == 2 ? mb.i_mb_height >> 1 : mb.i_mb_height;
                limits(row, rows, F, 4 * T, &mb.mv_miny_row[i], &mb.mv_maxy_row[i], &mb.mv_miny_spel_row[i],
                       &mb.mv_maxy_spel_row[i], &mb.mv_miny_fpel_row[i], &mb.mv_maxy_fpel_row[i]);
            }
    }
    if (interlaced)
    {
        // Frame or field coding can change from one pair to the next, so the stored row is picked
        // again for each macroblock: 2 for a field macroblock, else the parity of its row.
        const int i = mb.b_interlaced ? 2 : mb.i_mb_y & 1;
        mb.mv_min[1] = mb.mv_miny_row[i];
        mb.mv_max[1] = mb.mv_maxy_row[i];
        mb.mv_min_spel[1] = mb.mv_miny_spel_row[i];
        mb.mv_max_spel[1] = mb.mv_maxy_spel_row[i];
        mb.mv_limit_fpel[0][1] = mb.mv_miny_fpel_row[i];
        mb.mv_limit_fpel[1][1] = mb.mv_maxy_fpel_row[i];
    }
}

// Intra refresh forces its columns' macroblocks to intra, the last one
// predicted without the top-right samples.
void forced_intra(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    a->force_intra = 0;
    a->avoid_topright = 0;
    if (h->param.b_intra_refresh && h->sh.i_type == YATZ_SLICE_TYPE_P && mb.i_mb_x >= h->fdec->i_pir_start_col &&
        mb.i_mb_x <= h->fdec->i_pir_end_col)
    {
        a->force_intra = 1;
        // The column to the right of the last refreshed one is not forced to intra, so top-right
        // samples there could carry old errors back into the refreshed area.
        a->avoid_topright = mb.i_mb_x == h->fdec->i_pir_end_col;
    }
}

// Whether the intra analysis may stop early (never for a forced intra).
bool fast_intra(const yatz_encoder* h, const yatz_mb_analysis* a)
{
    const yatz_macroblock_state& mb = h->mb;
    // The number of macroblocks since the slice began. The first five have too little behind them
    // for the intra share below to mean much, so they get the full analysis.
    const int distance = mb.i_mb_xy - h->sh.i_first_mb;
    if (a->force_intra || !a->early_terminate || distance <= 4)
        return false;
    if (mb.i_subpel_refine < 3)
        return true;
    auto intraNeighbour = [&](int flag, int type) { return (mb.i_neighbour & flag) && is_intra(type); };
    // A neighbour's type counts only when its flag says the neighbour is available. One intra
    // neighbour is enough to expect intra here and to keep the analysis complete.
    if (intraNeighbour(YATZ_MB_LEFT, mb.i_mb_type_left[0]) || intraNeighbour(YATZ_MB_TOP, mb.i_mb_type_top) ||
        intraNeighbour(YATZ_MB_TOPLEFT, mb.i_mb_type_topleft) || intraNeighbour(YATZ_MB_TOPRIGHT, mb.i_mb_type_topright))
        return false;
    if (h->sh.i_type == YATZ_SLICE_TYPE_P && h->fref[0][0] && is_intra(h->fref[0][0]->mb_type[mb.i_mb_xy]))
        return false;
    // Stops early only while intra macroblocks are at most a third of the distance. At distance
    // 30, ten of them give 30 <= 30 and allow it, while eleven give 33 and do not.
    const int* n = h->stat_frame.i_mb_count;
    return 3 * (n[YATZ_I_4x4] + n[YATZ_I_8x8] + n[YATZ_I_16x16]) <= distance;
}

// The per-macroblock set-up of the record; the macroblock's QP.
int set_up(yatz_encoder* h, yatz_mb_analysis* a)
{
    // Returns the QP as rate control gave it, possibly an emergency one, while a->qp and mb.i_qp
    // hold the value cut to the coded range. Callers need the uncut one because the lambdas follow
    // the emergency QP.
    yatz_macroblock_state& mb = h->mb;
    const int subme = h->param.analyse.i_subme;
    int qp = yatz_ratecontrol_mb_qp(h);
    // Adaptive quantisation often moves the QP by one, and signalling that change can cost more
    // than it gains. With a last QP of 26, a request for 27 becomes 26 and one for 28 stays.
    if (h->param.rc.i_aq_mode && subme < 10 && std::abs(qp - mb.i_last_qp) == 1)
        qp = mb.i_last_qp;
    // The QP is stored before it is cut to the coded range. The mb_info shortcut in analyse_p
    // compares it with a later picture's QP to judge whether a copy is good enough.
    if (h->param.analyse.b_mb_info && h->fdec->effective_qp)
        h->fdec->effective_qp[mb.i_mb_xy] = (uint8_t)qp;

    // The RD level steers the whole analysis: 0 decides on search costs alone, above 0 prices
    // candidates by RD, from 2 on the winner is refined by RD, and at 3 finish also searches the
    // QP.
    a->mbrd = yatz_mbrd(subme, h->sh.i_type);
    mb.b_deblock_rdo = subme >= 9 && h->sh.i_disable_deblocking_filter_idc != 1;
    a->early_terminate = subme < 11;
    // Has to precede the skip probe, which quantises with this QP and noise-reduction state. The
    // lambdas are left for set_up_decisions.
    yatz_mb_analyse_init_coding_qp(h, a, qp);
    mb.b_transform_8x8 = 0;
    if (h->sh.i_type != YATZ_SLICE_TYPE_I)
        mv_limits(h, a);
    forced_intra(h, a);
    mb.b_skip_mc = 0;
    return qp;
}

// The rest of the set-up at the macroblock's QP: the lambdas, the
// decisions' starting costs, the intra analysis's early stop and the intra
// encode's reuse. A P macroblock the skip probe settles reads none of it
// (nor the analysis data of the cache, placed here too), so the P decision
// order calls this past the probe.
void set_up_decisions(yatz_encoder* h, yatz_mb_analysis* a, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_macroblock_analysis_data(h);
    // Reads a->mbrd to switch the trellis, so set_up must have run first. The PCM cost below in
    // turn needs a->lambda2 from here. fast_intra, next, needs a->force_intra, which set_up also
    // provides.
    yatz_mb_analyse_init_lambdas(h, a, qp);
    a->fast_intra = fast_intra(h, a);
    // COST_MAX marks a mode as not evaluated. Such a mode loses the strict comparisons of the
    // final choice, and intra_candidates takes a chroma cost of COST_MAX as a sign that chroma
    // still has to be priced.
    a->cost_i16x16 = a->cost_i8x8 = a->cost_i4x4 = a->cost_chroma = COST_MAX;
    // Every per-mode cost starts infinite: a mode the intra analysis does
    // not reach never carries a cost of an earlier macroblock. Only the RD
    // mode refinement reads them, and it runs from RD level 2 on.
    if (a->mbrd >= 2)
    {
        std::fill(std::begin(a->cost_i16x16_mode), std::end(a->cost_i16x16_mode), COST_MAX);
        std::fill(std::begin(a->cost_chroma_mode), std::end(a->cost_chroma_mode), COST_MAX);
        for (auto& row : a->cost_i8x8_mode)
            std::fill(std::begin(row), std::end(row), (uint16_t)0xFFFF);
    }

    a->cost_pcm = COST_MAX;
    // PCM competes only when costs are true RD costs. In the other cases its cost stays COST_MAX
    // and it is never chosen.
    if (!h->param.i_avcintra_class && !mb.i_psy_rd && a->mbrd > 0)
    {
        // PCM has no distortion, so its cost is its bits times lambda2, rounded from 8 fractional
        // bits. With 8-bit 4:2:0, luma is 2048 bits and the two chroma planes 512 each, so P is
        // 3088; at QP 12 lambda2 is 230 and the cost (3088 * 230 + 128) >> 8 = 2774. The product
        // needs 64 bits at high QPs.
        const int64_t D = YATZ_BIT_DEPTH, luma = 256 * D;
        const int64_t P = luma + 16 + 2 * (luma >> (mb.chroma_h_shift + mb.chroma_v_shift));
        const int64_t c = (P * a->lambda2 + 128) >> 8;
        a->cost_pcm = c > 268435455 ? COST_MAX : (int)c;
    }

    // Says how much of the intra encode done during analysis the final encode may reuse: nothing
    // when lossless, level 2 with RD, and level 1 without RD if neither trellis nor noise
    // reduction would change the coefficients. finish and qp_search clear it when the final encode
    // will differ.
    mb.i_skip_intra = h->b_lossless ? 0 : a->mbrd > 0 ? 2 : (!h->param.analyse.i_trellis && !h->param.analyse.i_nr);

    if (h->sh.i_type != YATZ_SLICE_TYPE_I)
    {
        for (yatz_mb_analysis_list* l : {&a->l0, &a->l1})
        {
            if (l == &a->l1 && h->sh.i_type != YATZ_SLICE_TYPE_B)
                break;
            // In analyse_p, an rd16x16 still at COST_MAX also means that the 16x16 search has not
            // priced its result yet, so resetting it here keeps a value from being taken as
            // already known.
            l->me16x16.cost = l->rd16x16 = l->cost8x8 = l->cost16x8 = l->cost8x16 = COST_MAX;
        }
        if (h->sh.i_type == YATZ_SLICE_TYPE_B)
        {
            a->cost16x16_bi = a->cost16x16_direct = a->cost8x8_bi = COST_MAX;
            std::fill(std::begin(a->cost8x8_direct), std::end(a->cost8x8_direct), COST_MAX);
            a->cost16x8_bi = a->cost8x16_bi = COST_MAX;
            a->rd16x16_bi = a->rd16x16_direct = a->rd16x8_bi = a->rd8x16_bi = a->rd8x8_bi = COST_MAX;
        }
        else if (h->param.analyse.inter & YATZ_ANALYSE_PSUB8x8)
            for (int i = 0; i < 4; i++)
            {
                // The sub-8x8 searches are skipped for blocks whose 4x4 cost looks too high, yet
                // sub_partition_rd compares all four shapes. The unsearched ones must read as
                // COST_MAX there.
                a->l0.cost4x4[i] = a->l0.cost8x4[i] = a->l0.cost4x8[i] = COST_MAX;
                for (int k = 0; k < 4; k++)
                    a->l0.me4x4[i][k].cost = COST_MAX;
                for (int k = 0; k < 2; k++)
                    a->l0.me8x4[i][k].cost = a->l0.me4x8[i][k].cost = COST_MAX;
            }
    }
}

void analyse_i(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    if (a->mbrd > 0)
        yatz_mb_init_fenc_cache(h, a->mbrd > 1);
    // Without an inter cost to beat, COST_MAX as the bound lets the intra modes be judged only
    // against each other.
    yatz_mb_analyse_intra(h, a, COST_MAX);
    if (a->mbrd > 0)
        yatz_intra_rd(h, a, COST_MAX);
    // The comparisons are strict, so a tie stays with the type tested earlier, from I_16x16
    // through I_4x4 and I_8x8 to PCM.
    int cost = a->cost_i16x16;
    mb.i_type = YATZ_I_16x16;
    if (a->cost_i4x4 < cost)
        cost = a->cost_i4x4, mb.i_type = YATZ_I_4x4;
    if (a->cost_i8x8 < cost)
        cost = a->cost_i8x8, mb.i_type = YATZ_I_8x8;
    // PCM has no prediction modes, so the refinement runs only when it was not chosen.
    if (a->cost_pcm < cost)
        mb.i_type = YATZ_I_PCM;
    else if (a->mbrd >= 2)
        yatz_intra_rd_refine(h, a);
}

// The bound under which the RD step of an inter macroblock prices its intra
// candidates, from its inter search cost: 5/4 of it in P, 17/16 in B.
int64_t intra_rd_bound(const yatz_encoder* h, int satd_inter)
{
    // The extra 1 makes the bound usable with a strict comparison. A cost of 1000 gives 1251 in P
    // and 1062 + 1 = 1063 in B. The product is taken in 64 bits because 17 times a large cost does
    // not fit an int.
    const int64_t s = satd_inter;
    return (h->sh.i_type == YATZ_SLICE_TYPE_B ? s * 17 / 16 : s * 5 / 4) + 1;
}

// The intra candidates of an inter macroblock against its best inter cost.
void intra_candidates(yatz_encoder* h, yatz_mb_analysis* a, int bound)
{
    // An intra cost from `lost` on only loses comparisons: without RD the
    // final choice takes intra under the inter cost; with RD and early
    // termination the intra candidates are priced under intra_rd_bound of
    // it (or of the lower cost a transform size flip leaves), and nothing
    // reads an intra cost at or above the inter cost otherwise; without
    // early termination every candidate is priced.
    int lost = bound;
    if (a->mbrd > 0)
        lost = a->early_terminate ? (int)std::min<int64_t>(intra_rd_bound(h, bound), COST_MAX) : COST_MAX;
    // The chroma cost, added to each luma one, is never negative.
    if (!h->mb.b_chroma_me)
        yatz_mb_analyse_intra(h, a, bound, lost);
    else if (h->sps->chroma_format_idc == 3)
    {
        // In 4:4:4 luma goes first and chroma is priced only if the luma analysis has not already
        // done so. The bounds are then not reduced by chroma.
        yatz_mb_analyse_intra(h, a, bound, lost);
        if (a->cost_chroma == COST_MAX)
            yatz_mb_analyse_intra_chroma(h, a);
    }
    else
    {
        if (a->cost_chroma == COST_MAX)
            yatz_mb_analyse_intra_chroma(h, a);
        // Chroma is known here, so luma has to win with what remains of the bound. With a bound of
        // 1000 and chroma at 150, a luma mode matters only below 850. An unlimited lost stays
        // COST_MAX, as subtracting from it would turn it into a real limit.
        yatz_mb_analyse_intra(h, a, bound - a->cost_chroma, lost == COST_MAX ? COST_MAX : lost - a->cost_chroma);
    }
    if (h->mb.b_chroma_me)
    {
        // Chroma joins the totals only when the inter cost includes it as well, which keeps the
        // two sides comparable. A luma cost left at COST_MAX grows further and still loses.
        a->cost_i16x16 += a->cost_chroma;
        a->cost_i8x8 += a->cost_chroma;
        a->cost_i4x4 += a->cost_chroma;
    }
}

// Inter over I_16x16 over I_8x8 over I_4x4 over I_PCM.
void final_intra_choice(yatz_encoder* h, yatz_mb_analysis* a, int cost)
{
    // Leaves mb.i_type alone when no intra type is strictly cheaper, so the caller must store the
    // inter choice there first. All costs must be of one kind, either search costs or RD costs.
    yatz_macroblock_state& mb = h->mb;
    if (a->cost_i16x16 < cost)
        cost = a->cost_i16x16, mb.i_type = YATZ_I_16x16;
    if (a->cost_i8x8 < cost)
        cost = a->cost_i8x8, mb.i_type = YATZ_I_8x8;
    if (a->cost_i4x4 < cost)
        cost = a->cost_i4x4, mb.i_type = YATZ_I_4x4;
    if (a->cost_pcm < cost)
        mb.i_type = YATZ_I_PCM;
}

// Every reference the macroblock could have searched: a field macroblock
// has two per frame, and the vectors its neighbours take as candidates for
// the second field must be this picture's, not what an earlier picture (or
// nothing at all) left there.
void zero_mvr(yatz_encoder* h, int list, int from)
{
    // Callers pass from as 0 when nothing was searched, and 1 when the 16x16 search ended in a
    // skip, so that the entry of reference 0 stays as it is.
    for (int r = from; r < h->mb.pic.i_fref[list]; r++)
    {
        h->mb.mvr[list][r][h->mb.i_mb_xy][0] = 0;
        h->mb.mvr[list][r][h->mb.i_mb_xy][1] = 0;
    }
}

// Where the prefetches of the macroblock's reference rows start; null
// without a reference.
pixel* prefetch_origin(const yatz_encoder* h)
{
    const yatz_macroblock_state& mb = h->mb;
    const yatz_frame* ref = h->fref[0][0];
    if (!ref)
        return nullptr;
    // Without half-sample planes (sub-sample refinement off) only the
    // full-sample plane exists; the others are null and no address may be
    // formed from them.
    pixel* plane = ref->filtered[0][mb.i_mb_x & 3];
    if (!plane)
        plane = ref->filtered[0][0];
    return plane + 16 * mb.i_mb_x + 16 * mb.i_mb_y * ref->i_stride[0];
}

void prefetch_references(yatz_encoder* h, pixel* origin, int parity)
{
    if (origin)
        h->mc.prefetch_ref(origin, h->fref[0][0]->i_stride[0], parity);
}

// Refines the vectors of 8x8 block i in the shape chosen for it and adds their new costs to *cost.
// The caller starts the sum at zero and calls this for the four blocks.
void refine_p8x8(yatz_encoder* h, yatz_mb_analysis* a, int i, int* cost)
{
    switch (h->mb.i_sub_partition[i])
    {
    case YATZ_D_L0_8x8:
        yatz_me_refine_qpel(h, &a->l0.me8x8[i]);
        *cost += a->l0.me8x8[i].cost;
        break;
    case YATZ_D_L0_8x4:
        for (int k = 0; k < 2; k++)
            yatz_me_refine_qpel(h, &a->l0.me8x4[i][k]), *cost += a->l0.me8x4[i][k].cost;
        break;
    case YATZ_D_L0_4x8:
        for (int k = 0; k < 2; k++)
            yatz_me_refine_qpel(h, &a->l0.me4x8[i][k]), *cost += a->l0.me4x8[i][k].cost;
        break;
    case YATZ_D_L0_4x4:
        for (int k = 0; k < 4; k++)
            yatz_me_refine_qpel(h, &a->l0.me4x4[i][k]), *cost += a->l0.me4x4[i][k].cost;
        break;
    default: yatz_log(h, YATZ_LOG_ERROR, "internal error (!8x8 && !4x4)\n"); break;
    }
}

// The sub-partition of 8x8 block i by RD cost at the RD stage.
void sub_partition_rd(yatz_encoder* h, yatz_mb_analysis* a, int i)
{
    yatz_macroblock_state& mb = h->mb;
    const int costs[4] = {a->l0.cost4x4[i], a->l0.cost8x4[i], a->l0.cost4x8[i], a->l0.me8x8[i].cost};
    const int parts[4] = {YATZ_D_L0_4x4, YATZ_D_L0_8x4, YATZ_D_L0_4x8, YATZ_D_L0_8x8};
    // Shapes more than a quarter above the cheapest search cost are not priced. Costs of 400, 420,
    // 510 and 480 give a threshold of 500, which drops only the 4x8. The cheapest shape itself
    // always passes.
    const int64_t thresh =
        a->early_terminate ? (int64_t)*std::min_element(costs, costs + 4) * 5 / 4 : (int64_t)COST_MAX;
    int best = YATZ_D_L0_8x8;
    uint64_t bcost = 1ULL << 60;
    for (int k = 0; k < 4; k++)
    {
        if (costs[k] > thresh)
            continue;
        mb.i_sub_partition[i] = (uint8_t)parts[k];
        yatz_mb_cache_mv_p8x8(h, a, i);
        // Only 8x8, tried last, can equal best here, and only when no other shape was priced. It
        // then wins without a pricing of its own, and its vectors are already in the cache from
        // the line before.
        if (parts[k] == best)
            continue;
        const uint64_t c = yatz_rd_cost_part(h, a->lambda2, 4 * i, YATZ_PIXEL_8x8);
        if (c < bcost)
            bcost = c, best = parts[k];
    }
    // Each trial overwrote the cached vectors of the block. If the last one tried did not win, the
    // winner's have to be put back, since the following blocks and the pricing of the whole
    // macroblock read them.
    if (mb.i_sub_partition[i] != best)
    {
        mb.i_sub_partition[i] = (uint8_t)best;
        yatz_mb_cache_mv_p8x8(h, a, i);
    }
}

bool transform8x8_enabled(const yatz_encoder* h)
{
    return h->param.analyse.b_8x8dct && h->pps->transform_8x8_mode;
}

// The chosen P partition's vectors refined by RD cost.
void refine_rd_p(yatz_encoder* h, yatz_mb_analysis* a, int cost)
{
    yatz_macroblock_state& mb = h->mb;
    const int l2 = a->lambda2;
    switch (mb.i_partition)
    {
    case YATZ_D_16x16:
        // The RD refinement prices through the motion cache, so the reference must be there first.
        // The block's search cost is replaced by the RD cost because the refinement compares RD
        // costs with it.
        yatz_cache_fill_ref(h, 0, 0, 0, 4, 4, a->l0.me16x16.ref_index);
        a->l0.me16x16.cost = cost;
        yatz_me_refine_qpel_rd(h, &a->l0.me16x16, l2, 0, 0);
        break;
    case YATZ_D_16x8:
    case YATZ_D_8x16:
    {
        // Halves stacked (16x8) or side by side (8x16), in 4x4 units.
        const bool wide = mb.i_partition == YATZ_D_16x8;
        yatz_me_block* halves = wide ? a->l0.me16x8 : a->l0.me8x16;
        memset(mb.i_sub_partition, YATZ_D_L0_8x8, 4);
        // Both halves' references are cached before either vector is refined, so that the first
        // refinement does not see a reference left by another candidate in the other half.
        for (int k = 0; k < 2; k++)
            yatz_cache_fill_ref(h, 0, wide ? 0 : 2 * k, wide ? 2 * k : 0, wide ? 4 : 2, wide ? 2 : 4,
                                halves[k].ref_index);
        // The third argument from the end of the index is the half's first 4x4 block in coding
        // order: the lower half of a 16x8 starts at block 8, the right half of an 8x16 at block 4.
        for (int k = 0; k < 2; k++)
            yatz_me_refine_qpel_rd(h, &halves[k], l2, k * (wide ? 8 : 4), 0);
        break;
    }
    case YATZ_D_8x8:
        yatz_analyse_update_cache(h, a);
        for (int i = 0; i < 4; i++)
            switch (mb.i_sub_partition[i])
            {
            case YATZ_D_L0_8x8: yatz_me_refine_qpel_rd(h, &a->l0.me8x8[i], l2, 4 * i, 0); break;
            // Within 8x8 block i the 4x4 blocks are 4i to 4i + 3, row by row. The lower 8x4 starts
            // at 4i + 2 and the right 4x8 at 4i + 1, so for block 1 that is 6 and 5.
            case YATZ_D_L0_8x4:
                yatz_me_refine_qpel_rd(h, &a->l0.me8x4[i][0], l2, 4 * i, 0);
                yatz_me_refine_qpel_rd(h, &a->l0.me8x4[i][1], l2, 4 * i + 2, 0);
                break;
            case YATZ_D_L0_4x8:
                yatz_me_refine_qpel_rd(h, &a->l0.me4x8[i][0], l2, 4 * i, 0);
                yatz_me_refine_qpel_rd(h, &a->l0.me4x8[i][1], l2, 4 * i + 1, 0);
                break;
            default:
                for (int k = 0; k < 4; k++)
                    yatz_me_refine_qpel_rd(h, &a->l0.me4x4[i][k], l2, 4 * i + k, 0);
                break;
            }
        break;
    default: break;
    }
}

// P decision order; false when it settled P_SKIP inside the 16x16 search
// (nothing left to finish).
bool analyse_p(yatz_encoder* h, yatz_mb_analysis* a, int qp)
{
    yatz_macroblock_state& mb = h->mb;
    const uint32_t inter = h->param.analyse.inter;
    pixel* const ahead = prefetch_origin(h);
    prefetch_references(h, ahead, 0);
    a->try_skip = 0;
    if (a->force_intra && !h->param.analyse.b_psy)
    {
        set_up_decisions(h, a, qp);
        // Overrides the lambdas and coding QP just set, since a macroblock known to be intra is
        // coded at the QP lowered by i_rc_ip_offset, but not under i_qpmin. A QP of 28 with an
        // offset of 3 becomes 25.
        yatz_mb_analyse_init_qp(h, a, std::max(qp - h->i_rc_ip_offset, h->param.rc.i_qpmin));
        analyse_i(h, a);
        return true;
    }

    const uint8_t* info = h->fenc ? h->fenc->mb_info : nullptr;
    if (info && (info[mb.i_mb_xy] & 1))
    {
        yatz_frame* ref = h->fref[0][0];
        const bool weighted = h->sh.weight[0][0].weight_kernels != nullptr;
        // With bit 0 set the macroblock is copied from reference 0 without a search, provided that
        // reference directly precedes this picture in frame number, is unweighted, and coded this
        // position at a QP no higher than now. A reference coded more coarsely would leave quality
        // behind.
        if (!h->sh.b_mbaff && h->fdec->i_frame_num == ref->i_frame_num + 1 && !weighted && ref->effective_qp &&
            ref->effective_qp[mb.i_mb_xy] <= qp)
        {
            // No search follows, but finish may still price this macroblock, and for that it needs
            // the lambdas and the analysis data.
            set_up_decisions(h, a, qp);
            mb.i_partition = YATZ_D_16x16;
            // P_SKIP carries the predicted skip vector, so it is a plain copy only when that
            // vector is zero. Otherwise a 16x16 block with an explicit zero vector does the same.
            if (!mb.cache.pskip_mv[0] && !mb.cache.pskip_mv[1])
                mb.i_type = YATZ_P_SKIP;
            else
            {
                mb.i_type = YATZ_P_L0;
                a->l0.me16x16.ref_index = 0;
                a->l0.me16x16.mv[0] = a->l0.me16x16.mv[1] = 0;
            }
            zero_mvr(h, 0, 0);
            return true;
        }
        // The copy was refused, so the bit is withdrawn and no longer describes this macroblock.
        if (h->param.analyse.b_mb_info_update)
            h->fenc->mb_info[mb.i_mb_xy] &= ~1;
    }

    bool skip = false;
    if (!a->force_intra)
    {
        // With frame threads the skip vector may point below the finished lines of the reference,
        // and then no skip is tried. Otherwise rows entirely below the picture height skip at
        // once; from subme 3 on the 16x16 search gets to try the skip; below 3 the probe runs
        // here, and only if a neighbour was skipped.
        const bool invalid = h->i_thread_frames > 1 && mb.cache.pskip_mv[1] > mb.mv_max_spel[1];
        if (invalid)
            ;
        else if (!mb.b_interlaced && 16 * mb.i_mb_y >= h->param.i_height)
            skip = true;
        else if (h->param.analyse.b_fast_pskip && h->param.analyse.i_subme >= 3)
            a->try_skip = 1;
        else if (h->param.analyse.b_fast_pskip && h->param.analyse.i_subme < 3)
        {
            const bool skipNeighbour = ((mb.i_neighbour & YATZ_MB_LEFT) && mb.i_mb_type_left[0] == YATZ_P_SKIP) ||
                                       ((mb.i_neighbour & YATZ_MB_TOP) && mb.i_mb_type_top == YATZ_P_SKIP) ||
                                       ((mb.i_neighbour & YATZ_MB_TOPLEFT) && mb.i_mb_type_topleft == YATZ_P_SKIP) ||
                                       ((mb.i_neighbour & YATZ_MB_TOPRIGHT) && mb.i_mb_type_topright == YATZ_P_SKIP);
            skip = skipNeighbour && yatz_macroblock_probe_skip(h, 0);
        }
    }
    prefetch_references(h, ahead, 1);
    if (skip)
    {
        mb.i_type = YATZ_P_SKIP;
        mb.i_partition = YATZ_D_16x16;
        yatz_assert(h->mb.cache.pskip_mv[1] <= h->mb.mv_max_spel[1] || h->i_thread_frames == 1);
        zero_mvr(h, 0, 0);
        return true;
    }
    // Every path from here on compares costs, so the set-up that a settled skip could do without
    // is made now.
    set_up_decisions(h, a, qp);

    // The tables are picked by a->qp, which is cut to the coded range, while the lambdas of an
    // emergency QP are not.
    a->mv_cost = h->cost_mv[a->qp];
    // The row depends on the number of active references: one gives row 0, two row 1, three or
    // more row 2. The lower clamp covers list 1, which has no references in a P slice.
    a->ref_cost[0] = yatz_cost_ref[a->qp][std::min(std::max(h->i_ref[0] - 1, 0), 2)];
    a->ref_cost[1] = yatz_cost_ref[a->qp][std::min(std::max(h->i_ref[1] - 1, 0), 2)];

    yatz_mb_analyse_inter_p16x16(h, a);
    // The search may settle the skip itself when a->try_skip is set. Returning false then makes
    // the caller leave out finish.
    if (mb.i_type == YATZ_P_SKIP)
    {
        zero_mvr(h, 0, 1);
        return false;
    }

    const bool p8x8 = inter & YATZ_ANALYSE_PSUB16x16, p4x4 = inter & YATZ_ANALYSE_PSUB8x8;
    if (p8x8)
    {
        if (h->param.analyse.b_mixed_refs)
            yatz_mb_analyse_inter_p8x8_mixed_ref(h, a);
        else
            yatz_mb_analyse_inter_p8x8(h, a);
    }

    mb.i_type = YATZ_P_L0;
    int partition = YATZ_D_16x16;
    int cost = a->l0.me16x16.cost;
    if (p8x8 && (!a->early_terminate || a->l0.cost8x8 < a->l0.me16x16.cost))
    {
        mb.i_type = YATZ_P_8x8;
        partition = YATZ_D_8x8;
        cost = a->l0.cost8x8;
        memset(mb.i_sub_partition, YATZ_D_L0_8x8, 4);
        if (p4x4)
        {
            for (int i = 0; i < 4; i++)
            {
                yatz_mb_analyse_inter_p4x4(h, a, i);
                // The 4x4 split is allowed to lose by the vector costs of two of its blocks, since
                // the larger 8x4 and 4x8 shapes need fewer vectors. With the 8x8 at 500 and
                // allowances of 12 and 8, a 4x4 cost of 515 still leads to both searches.
                if (!a->early_terminate ||
                    a->l0.cost4x4[i] < a->l0.me8x8[i].cost + a->l0.me4x4[i][1].cost_mv + a->l0.me4x4[i][2].cost_mv)
                {
                    int c = a->l0.cost4x4[i];
                    mb.i_sub_partition[i] = YATZ_D_L0_4x4;
                    yatz_mb_analyse_inter_p8x4(h, a, i);
                    if (a->l0.cost8x4[i] < c)
                        c = a->l0.cost8x4[i], mb.i_sub_partition[i] = YATZ_D_L0_8x4;
                    yatz_mb_analyse_inter_p4x8(h, a, i);
                    if (a->l0.cost4x8[i] < c)
                        c = a->l0.cost4x8[i], mb.i_sub_partition[i] = YATZ_D_L0_4x8;
                    // Replaces this block's share of the running total. If the best split costs
                    // 490 against 500 for the 8x8, the total falls by 10.
                    cost += c - a->l0.me8x8[i].cost;
                }
                // Done for each block before the next is searched, because the next one predicts
                // its vectors from the cached neighbours.
                yatz_mb_cache_mv_p8x8(h, a, i);
            }
            a->l0.cost8x8 = cost;
        }
    }

    // The same allowance one level up: two halves need two vectors fewer than four quarters, so
    // they are searched even when the 8x8 split loses to 16x16 by up to two vector costs.
    if (p8x8 && (!a->early_terminate ||
                 a->l0.cost8x8 < a->l0.me16x16.cost + a->l0.me8x8[1].cost_mv + a->l0.me8x8[2].cost_mv))
    {
        const yatz_me_block* m = a->l0.me8x8;
        // Estimates the lower half from 8x8 blocks 2 and 3 before it is searched: their
        // distortions plus half of their vector and reference costs, as one vector will replace
        // two. Distortions of 300 and 280 with side costs 10, 2, 14 and 2 give 580 + 14 = 594.
        a->cost_est16x8[1] = a->satd8x8[0][2] + a->satd8x8[0][3] +
                             ((m[2].cost_mv + m[2].ref_cost + m[3].cost_mv + m[3].ref_cost + 1) >> 1);
        yatz_mb_analyse_inter_p16x8(h, a, cost);
        if (a->l0.cost16x8 < cost)
            mb.i_type = YATZ_P_L0, partition = YATZ_D_16x8, cost = a->l0.cost16x8;
        a->cost_est8x16[1] = a->satd8x8[0][1] + a->satd8x8[0][3] +
                             ((m[1].cost_mv + m[1].ref_cost + m[3].cost_mv + m[3].ref_cost + 1) >> 1);
        yatz_mb_analyse_inter_p8x16(h, a, cost);
        if (a->l0.cost8x16 < cost)
            mb.i_type = YATZ_P_L0, partition = YATZ_D_8x16, cost = a->l0.cost8x16;
    }
    mb.i_partition = partition;

    // Without RD only the winning partition gets the fine refinement, and cost is rebuilt from the
    // refined blocks so that intra is compared with the final inter cost.
    if (a->mbrd == 0 && mb.i_subpel_refine > 0)
    {
        if (partition == YATZ_D_16x16)
            yatz_me_refine_qpel(h, &a->l0.me16x16), cost = a->l0.me16x16.cost;
        else if (partition == YATZ_D_16x8)
        {
            yatz_me_refine_qpel(h, &a->l0.me16x8[0]);
            yatz_me_refine_qpel(h, &a->l0.me16x8[1]);
            cost = a->l0.me16x8[0].cost + a->l0.me16x8[1].cost;
        }
        else if (partition == YATZ_D_8x16)
        {
            yatz_me_refine_qpel(h, &a->l0.me8x16[0]);
            yatz_me_refine_qpel(h, &a->l0.me8x16[1]);
            cost = a->l0.me8x16[0].cost + a->l0.me8x16[1].cost;
        }
        else
        {
            cost = 0;
            for (int i = 0; i < 4; i++)
                refine_p8x8(h, a, i, &cost);
        }
    }

    // The intra evaluations below leave their own types in the state.
    int type = mb.i_type;
    intra_candidates(h, a, cost);
    int satd_inter = cost;

    if (a->mbrd > 0)
    {
        // The best search cost of inter and intra together sets who gets priced by RD. With S at
        // 800 the split partitions must be under 1001, while 16x16 is allowed up to 1200.
        const int S = std::min(std::min(a->cost_i8x8, a->cost_i4x4), std::min(cost, a->cost_i16x16));
        const int thresh = a->early_terminate ? S * 5 / 4 + 1 : COST_MAX;
        mb.i_type = YATZ_P_L0;
        // 16x16 may have been priced during its search, and that result is then kept.
        if (a->l0.rd16x16 == COST_MAX && (!a->early_terminate || a->l0.me16x16.cost <= S * 3 / 2))
        {
            mb.i_partition = YATZ_D_16x16;
            yatz_analyse_update_cache(h, a);
            a->l0.rd16x16 = yatz_rd_cost_mb(h, a->lambda2);
        }
        for (int k = 0; k < 2; k++)
        {
            // From here the cost fields change meaning in place, from search cost to RD cost. A
            // partition that is not priced gets COST_MAX, so that a leftover search cost cannot
            // win against RD costs.
            int& c = k ? a->l0.cost8x16 : a->l0.cost16x8;
            if (c < thresh)
            {
                mb.i_partition = k ? YATZ_D_8x16 : YATZ_D_16x8;
                yatz_analyse_update_cache(h, a);
                c = yatz_rd_cost_mb(h, a->lambda2);
            }
            else
                c = COST_MAX;
        }
        if (a->l0.cost8x8 < thresh)
        {
            mb.i_type = YATZ_P_8x8;
            mb.i_partition = YATZ_D_8x8;
            if (p4x4)
            {
                // All four references go into the cache before any sub-partition is priced, since
                // vector prediction for one block looks at the references of the others.
                for (int i = 0; i < 4; i++)
                    yatz_cache_fill_ref(h, 0, 2 * (i & 1), 2 * (i >> 1), 2, 2, a->l0.me8x8[i].ref_index);
                for (int i = 0; i < 4; i++)
                    sub_partition_rd(h, a, i);
            }
            else
            {
                // Four 8x8 partitions: when the search-cost order passed
                // P_8x8 over, the sub-partition bytes still hold what the
                // macroblock before (perhaps of a B picture) left there.
                memset(mb.i_sub_partition, YATZ_D_L0_8x8, 4);
                yatz_analyse_update_cache(h, a);
            }
            a->l0.cost8x8 = yatz_rd_cost_mb(h, a->lambda2);
        }
        else
            a->l0.cost8x8 = COST_MAX;

        mb.i_type = YATZ_P_L0;
        mb.i_partition = YATZ_D_16x16;
        cost = a->l0.rd16x16;
        if (a->l0.cost16x8 < cost)
            cost = a->l0.cost16x8, mb.i_partition = YATZ_D_16x8;
        if (a->l0.cost8x16 < cost)
            cost = a->l0.cost8x16, mb.i_partition = YATZ_D_8x16;
        if (a->l0.cost8x8 < cost)
            cost = a->l0.cost8x8, mb.i_type = YATZ_P_8x8, mb.i_partition = YATZ_D_8x8;
        // May flip the transform size and update both costs. The search cost matters too, because
        // intra_rd_bound is taken from it right after.
        if (cost < COST_MAX && transform8x8_enabled(h))
            yatz_mb_analyse_transform_rd(h, a, &satd_inter, &cost);
        type = mb.i_type;
        yatz_intra_rd(h, a, (int)intra_rd_bound(h, satd_inter));
    }

    mb.i_type = type;
    final_intra_choice(h, a, cost);

    if (a->force_intra && !is_intra(mb.i_type))
    {
        // Encode the inter choice and code its picture intra.
        yatz_analyse_update_cache(h, a);
        yatz_macroblock_encode(h);
        const int chroma = h->sps->chroma_format_idc;
        // Overwrites the source samples with the inter reconstruction, so the intra analysis that
        // follows approximates the inter result. The chroma height is 16 >> chroma_v_shift, 8
        // lines in 4:2:0 and 16 in 4:2:2.
        h->mc.copy[YATZ_PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE, mb.pic.p_fdec[0], YATZ_FDEC_STRIDE, 16);
        if (chroma == 3)
            for (int p = 1; p < 3; p++)
                h->mc.copy[YATZ_PIXEL_16x16](mb.pic.p_fenc[p], YATZ_FENC_STRIDE, mb.pic.p_fdec[p], YATZ_FDEC_STRIDE,
                                             16);
        else
            for (int p = 1; p < 3; p++)
                h->mc.copy[YATZ_PIXEL_8x8](mb.pic.p_fenc[p], YATZ_FENC_STRIDE, mb.pic.p_fdec[p], YATZ_FDEC_STRIDE,
                                           16 >> mb.chroma_v_shift);
        yatz_mb_analyse_init_qp(h, a, std::max(qp - h->i_rc_ip_offset, h->param.rc.i_qpmin));
        // The intra order refines the modes itself.
        analyse_i(h, a);
        return true;
    }
    if (a->mbrd >= 2 && mb.i_type != YATZ_I_PCM)
    {
        if (is_intra(mb.i_type))
            yatz_intra_rd_refine(h, a);
        else
            refine_rd_p(h, a, cost);
    }
    return true;
}

void zero_all_mvr(yatz_encoder* h, int from)
{
    zero_mvr(h, 0, from);
    zero_mvr(h, 1, from);
}

int bipred_weight_of(yatz_encoder* h, const yatz_me_block& m0, const yatz_me_block& m1)
{
    return h->mb.bipred_weight[m0.ref_index][m1.ref_index];
}

// RD refinement of the chosen B inter type (types 8 to 17).
void refine_rd_b(yatz_encoder* h, yatz_mb_analysis* a, int cost)
{
    yatz_macroblock_state& mb = h->mb;
    const int l2 = a->lambda2;
    yatz_analyse_update_cache(h, a);
    auto pair = [&](yatz_me_block* m0, yatz_me_block* m1, int i8) {
        yatz_me_refine_bidir_rd(h, m0, m1, bipred_weight_of(h, *m0, *m1), i8, l2);
    };
    // Refines one part in the list or lists its sub-type uses; i4 is its first 4x4 block and i8
    // its first 8x8 block. A direct part matches no branch, as its vectors are derived and not
    // coded.
    auto half = [&](int sub, yatz_me_block* b0, yatz_me_block* b1, int i4, int i8) {
        if (sub == YATZ_D_L0_8x8)
            yatz_me_refine_qpel_rd(h, b0, l2, i4, 0);
        else if (sub == YATZ_D_L1_8x8)
            yatz_me_refine_qpel_rd(h, b1, l2, i4, 1);
        else if (sub == YATZ_D_BI_8x8)
            pair(b0, b1, i8);
    };
    if (mb.i_partition == YATZ_D_16x16)
    {
        if (mb.i_type == YATZ_B_L0_L0)
            a->l0.me16x16.cost = cost, yatz_me_refine_qpel_rd(h, &a->l0.me16x16, l2, 0, 0);
        else if (mb.i_type == YATZ_B_L1_L1)
            a->l1.me16x16.cost = cost, yatz_me_refine_qpel_rd(h, &a->l1.me16x16, l2, 0, 1);
        else if (mb.i_type == YATZ_B_BI_BI)
            pair(&a->l0.bi16x16, &a->l1.bi16x16, 0);
    }
    else if (mb.i_partition == YATZ_D_16x8)
        for (int i = 0; i < 2; i++)
        {
            // The half's sub-type is written to both 8x8 blocks it covers: 2i and 2i + 1 for a
            // 16x8, i and i + 2 for an 8x16.
            mb.i_sub_partition[2 * i] = mb.i_sub_partition[2 * i + 1] = (uint8_t)a->partition16x8[i];
            half(a->partition16x8[i], &a->l0.me16x8[i], &a->l1.me16x8[i], 8 * i, 2 * i);
        }
    else if (mb.i_partition == YATZ_D_8x16)
        for (int i = 0; i < 2; i++)
        {
            mb.i_sub_partition[i] = mb.i_sub_partition[i + 2] = (uint8_t)a->partition8x16[i];
            half(a->partition8x16[i], &a->l0.me8x16[i], &a->l1.me8x16[i], 4 * i, i);
        }
    else if (mb.i_partition == YATZ_D_8x8)
        for (int i = 0; i < 4; i++)
            half(mb.i_sub_partition[i], &a->l0.me8x8[i], &a->l1.me8x8[i], 4 * i, i);
}

// Quarter-sample refinement of the chosen B candidate without RD; the
// 16x16 and 8x8 list blocks are refined without their 3 lambda type share.
void refine_qpel_b(yatz_encoder* h, yatz_mb_analysis* a, int* cost)
{
    yatz_macroblock_state& mb = h->mb;
    const int L3 = 3 * a->lambda;
    if (mb.i_partition == YATZ_D_16x16)
    {
        a->l0.me16x16.cost -= L3;
        a->l1.me16x16.cost -= L3;
        if (mb.i_type == YATZ_B_L0_L0)
            yatz_me_refine_qpel(h, &a->l0.me16x16), *cost = a->l0.me16x16.cost + L3;
        else if (mb.i_type == YATZ_B_L1_L1)
            yatz_me_refine_qpel(h, &a->l1.me16x16), *cost = a->l1.me16x16.cost + L3;
        else if (mb.i_type == YATZ_B_BI_BI)
        {
            yatz_me_refine_qpel(h, &a->l0.bi16x16);
            yatz_me_refine_qpel(h, &a->l1.bi16x16);
        }
    }
    else if (mb.i_partition == YATZ_D_16x8 || mb.i_partition == YATZ_D_8x16)
    {
        const bool columns = mb.i_partition == YATZ_D_8x16;
        for (int i = 0; i < 2; i++)
        {
            const int sub = columns ? a->partition8x16[i] : a->partition16x8[i];
            // Excluding only the other list's type makes a bi-predicted half pass both tests, so
            // its two vectors are each refined.
            if (sub != YATZ_D_L1_8x8)
                yatz_me_refine_qpel(h, columns ? &a->l0.me8x16[i] : &a->l0.me16x8[i]);
            if (sub != YATZ_D_L0_8x8)
                yatz_me_refine_qpel(h, columns ? &a->l1.me8x16[i] : &a->l1.me16x8[i]);
        }
    }
    else if (mb.i_partition == YATZ_D_8x8)
        for (int i = 0; i < 4; i++)
        {
            const int sub = mb.i_sub_partition[i];
            if (sub == YATZ_D_DIRECT_8x8)
                continue;
            for (int l = 0; l < 2; l++)
            {
                if (!yatz_mb_partition_listX_table[l][sub])
                    continue;
                yatz_me_block* m = &(l ? a->l1 : a->l0).me8x8[i];
                const int old = m->cost;
                m->cost -= L3;
                yatz_me_refine_qpel(h, m);
                // Only the change goes into the sum, with the type share put back. With lambda 4,
                // a block at 500 is refined from 488 down to 470, and 470 + 12 - 500 takes 18 off.
                // Bi-predicted blocks are left out, as their sum is not made of the two list
                // costs.
                if (sub != YATZ_D_BI_8x8)
                    a->cost8x8_bi += m->cost + L3 - old;
            }
        }
}

// B decision order; false when a skip ended it without the finish.
bool analyse_b(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int subme = h->param.analyse.i_subme;
    const bool automatic = h->param.analyse.i_direct == YATZ_DIRECT_PRED_AUTO;
    if (a->mbrd > 0)
        yatz_mb_init_fenc_cache(h, a->mbrd > 1);
    mb.i_type = YATZ_B_SKIP;
    int b_skip = 0;
    bool predicted = false;
    if (automatic)
    {
        int available = 0;
        for (int pass = 0; pass < 2; pass++)
        {
            // Flipped once in each pass, so the slice's own direct mode is tried second and the
            // flag ends as it began. The vectors and prediction left in the state are then the
            // ones the slice will code.
            h->sh.b_direct_spatial_mv_pred ^= 1;
            int changed = 1;
            const int first = available;
            // When the first mode was available, the second pass asks whether the motion differs.
            // If not, the first pass's prediction and probe result hold for both modes and are
            // counted again without repeating the work.
            available = yatz_mb_predict_mv_direct16x16(h, pass && first ? &changed : nullptr);
            if (available && (pass == 0 || changed))
            {
                yatz_mb_mc(h);
                b_skip = yatz_macroblock_probe_skip(h, 1);
                predicted = true;
            }
            else if (!available)
                b_skip = 0;
            // Counts which mode would have skipped more often, spatial in entry 0 and temporal in
            // entry 1.
            if (available)
                h->stat_frame.i_direct_score[h->sh.b_direct_spatial_mv_pred ? 0 : 1] += b_skip;
        }
        a->direct_available = available;
    }
    else
        a->direct_available = yatz_mb_predict_mv_direct16x16(h, nullptr);

    a->try_skip = 0;
    a->ssd_direct = 0;
    int bskip_cost = COST_MAX;
    if (a->direct_available)
    {
        if (!predicted)
            yatz_mb_mc(h);
        if (mb.b_interlaced || 16 * mb.i_mb_y < h->param.i_height)
        {
            if (a->mbrd > 0)
            {
                // A skip costs no more than its distortion here. ssd_direct stores it plus one, so
                // that zero can mean not measured.
                bskip_cost = yatz_ssd_mb(h);
                a->ssd_direct = bskip_cost + 1;
                // Skips at once when the distortion is worth about six bits or less. At QP 24
                // lambda2 is 3686 and the limit (22116 + 128) >> 8 = 86. b_skip_mc then keeps the
                // prediction already made.
                b_skip = mb.b_skip_mc = bskip_cost <= (6 * a->lambda2 + 128) >> 8;
            }
            else if (!automatic)
            {
                // Without RD, the automatic mode already has its probe result from the loop above.
                // Otherwise the probe runs here; below subme 3 it decides the skip directly, and
                // from 3 on the 16x16 search takes it into account.
                a->try_skip = yatz_macroblock_probe_skip(h, 1);
                if (subme < 3)
                    b_skip = a->try_skip;
            }
        }
        else
            b_skip = 1;
        if (b_skip)
        {
            zero_all_mvr(h, 0);
            mb.i_type = YATZ_B_SKIP;
            return true;
        }
    }

    // The searches below overwrite the direct prediction, so it may no longer be taken as ready.
    mb.b_skip_mc = 0;
    mb.i_type = YATZ_B_DIRECT;
    a->mv_cost = h->cost_mv[a->qp];
    a->ref_cost[0] = yatz_cost_ref[a->qp][std::min(std::max(h->i_ref[0] - 1, 0), 2)];
    a->ref_cost[1] = yatz_cost_ref[a->qp][std::min(std::max(h->i_ref[1] - 1, 0), 2)];
    if (a->direct_available)
        yatz_mb_analyse_inter_direct(h, a);
    yatz_mb_analyse_inter_b16x16(h, a);
    if (mb.i_type == YATZ_B_SKIP)
    {
        zero_all_mvr(h, 1);
        return false;
    }

    // The searches and RD pricing below set types of their own in the
    // state; the decision is kept here and stored where it is final.
    int type = YATZ_B_L0_L0, partition = YATZ_D_16x16;
    int cost = a->l0.me16x16.cost;
    if (a->l1.me16x16.cost < cost)
        cost = a->l1.me16x16.cost, type = YATZ_B_L1_L1;
    if (a->cost16x16_bi < cost)
        cost = a->cost16x16_bi, type = YATZ_B_BI_BI;
    if (a->cost16x16_direct < cost)
        cost = a->cost16x16_direct, type = YATZ_B_DIRECT;

    a->direct_kept = 0;
    // Direct within 1/32 of the best search cost hints at a skip, so the 16x16 types are priced
    // early. At a best cost of 3200, direct qualifies up to 3300. If skip beats all four prices,
    // the partition searches are saved.
    if (a->mbrd > 0 && a->early_terminate && a->cost16x16_direct <= cost * 33 / 32)
    {
        // Most macroblocks that end here are skips whose direct prediction
        // the pricing of direct left intact; the final encode takes it from
        // the reconstruction instead of predicting it again.
        alignas(64) pixel aside[YATZ_FDEC_ROOM];
        yatz_mb_analyse_b_rd(h, a, cost, aside);
        if (bskip_cost < a->rd16x16_direct && bskip_cost < a->rd16x16_bi && bskip_cost < a->l0.rd16x16 &&
            bskip_cost < a->l1.rd16x16)
        {
            mb.b_skip_mc = a->direct_kept != 0;
            mb.i_type = YATZ_B_SKIP;
            // The caller runs no finish after a false return, so the choice has to be committed
            // here.
            yatz_analyse_update_cache(h, a);
            return false;
        }
    }

    if (h->param.analyse.inter & YATZ_ANALYSE_BSUB16x16)
    {
        if (h->param.analyse.b_mixed_refs)
            yatz_mb_analyse_inter_b8x8_mixed_ref(h, a);
        else
            yatz_mb_analyse_inter_b8x8(h, a);
        if (a->cost8x8_bi < cost)
            cost = a->cost8x8_bi, type = YATZ_B_8x8, partition = YATZ_D_8x8;
        yatz_mb_analyse_b_estimates(h, a);
        const int e16x8 = a->cost_est16x8[0] + a->cost_est16x8[1];
        const int e8x16 = a->cost_est8x16[0] + a->cost_est8x16[1];
        for (int k = 0; k < 2; k++)
        {
            // Tries the shape with the lower estimate first, and 8x16 on a tie. A good result
            // lowers cost and may rule out the other: with estimates 900 and 960 and a cost of
            // 1000, a first result of 940 makes the second search unnecessary.
            const bool columns = (e16x8 < e8x16) == (k == 1);
            if (a->early_terminate && (columns ? e8x16 : e16x8) >= cost)
                continue;
            if (columns)
            {
                yatz_mb_analyse_inter_b8x16(h, a, cost);
                if (a->cost8x16_bi < cost)
                    cost = a->cost8x16_bi, type = a->type8x16, partition = YATZ_D_8x16;
            }
            else
            {
                yatz_mb_analyse_inter_b16x8(h, a, cost);
                if (a->cost16x8_bi < cost)
                    cost = a->cost16x8_bi, type = a->type16x8, partition = YATZ_D_16x8;
            }
        }
    }
    // Stored before the refinement, which reads the type and partition from the state.
    mb.i_type = type;
    mb.i_partition = partition;

    if (a->mbrd == 0 && mb.i_subpel_refine > 0)
        refine_qpel_b(h, a, &cost);

    int satd_inter = cost;
    if (a->mbrd > 0)
    {
        yatz_mb_analyse_b_rd(h, a, satd_inter, nullptr);
        mb.i_type = YATZ_B_SKIP;
        mb.i_partition = YATZ_D_16x16;
        // Skip opens the comparison at its distortion, or at COST_MAX when direct prediction is
        // unavailable. As later entries must be strictly cheaper, it wins ties.
        cost = bskip_cost;
        const struct
        {
            int rd, type, partition;
        } rds[] = {
            {a->l0.rd16x16, YATZ_B_L0_L0, YATZ_D_16x16}, {a->l1.rd16x16, YATZ_B_L1_L1, YATZ_D_16x16},
            {a->rd16x16_bi, YATZ_B_BI_BI, YATZ_D_16x16}, {a->rd16x16_direct, YATZ_B_DIRECT, YATZ_D_16x16},
            {a->rd16x8_bi, a->type16x8, YATZ_D_16x8},    {a->rd8x16_bi, a->type8x16, YATZ_D_8x16},
            {a->rd8x8_bi, YATZ_B_8x8, YATZ_D_8x8},
        };
        for (const auto& r : rds)
            if (r.rd < cost)
                cost = r.rd, mb.i_type = r.type, mb.i_partition = r.partition;
    }

    type = mb.i_type;
    partition = mb.i_partition;
    intra_candidates(h, a, satd_inter);
    if (a->mbrd > 0)
    {
        if (transform8x8_enabled(h))
            yatz_mb_analyse_transform_rd(h, a, &satd_inter, &cost);
        type = mb.i_type;
        partition = mb.i_partition;
        yatz_intra_rd(h, a, (int)intra_rd_bound(h, satd_inter));
    }
    mb.i_type = type;
    mb.i_partition = partition;
    final_intra_choice(h, a, cost);

    if (a->mbrd >= 2 && is_intra(mb.i_type) && mb.i_type != YATZ_I_PCM)
        yatz_intra_rd_refine(h, a);
    if (mb.i_subpel_refine >= 5)
        yatz_refine_bidir(h, a);
    if (a->mbrd >= 2 && mb.i_type >= YATZ_B_L0_L0 && mb.i_type <= YATZ_B_8x8)
        refine_rd_b(h, a, cost);
    return true;
}

// Transform size by SA8D against SATD of the prediction (RD level 0).
void transform_without_rd(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_mb_mc(h);
    // Chroma planes count only in 4:4:4, where they share the luma transform size, and only if the
    // search considered them too.
    const int planes = h->sps->chroma_format_idc == 3 && mb.b_chroma_me ? 3 : 1;
    int c8 = 0, c4 = 0;
    for (int p = 0; p < planes; p++)
    {
        c8 += h->pixf.sa8d[YATZ_PIXEL_16x16](mb.pic.p_fenc[p], YATZ_FENC_STRIDE, mb.pic.p_fdec[p], YATZ_FDEC_STRIDE);
        c4 += h->pixf.satd[YATZ_PIXEL_16x16](mb.pic.p_fenc[p], YATZ_FENC_STRIDE, mb.pic.p_fdec[p], YATZ_FDEC_STRIDE);
    }
    mb.b_transform_8x8 = c8 < c4;
    // The prediction just made stays valid, so the encode need not repeat it.
    mb.b_skip_mc = 1;
}

// A table value of 2 means the answer depends on the sub-partitions: one split below 8x8 rules the
// large transform out, because it would cross prediction edges.
bool transform_allowed(const yatz_encoder* h)
{
    const int allowed = yatz_transform_allowed[h->mb.i_type];
    if (allowed == 2)
        for (int i = 0; i < 4; i++)
            if (h->mb.i_sub_partition[i] != YATZ_D_L0_8x8)
                return false;
    return allowed != 0;
}

// Luma and chroma QP have to change together, or the pricing would mix two quantisers.
void set_qp(yatz_encoder* h, int qp)
{
    h->mb.i_qp = qp;
    h->mb.i_chroma_qp = h->chroma_qp_table[qp];
}

// Walks away from the starting QP one step at a time, up and then down, pricing the whole
// macroblock at each step and keeping the cheapest. It relies on each pricing leaving the coded
// block pattern of that trial in mb.
void qp_search(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int orig = mb.i_qp, last = mb.i_last_qp;
    const int qmin = h->param.rc.i_qpmin, qmax = std::min(h->param.rc.i_qpmax, qp_limit());
    int bcost = yatz_rd_cost_mb(h, a->lambda2);
    const int origcost = bcost;
    int bqp = orig;
    // Read straight after the starting QP is priced, before another trial replaces it. Without any
    // coefficients a higher QP cannot remove more, so only the downward walk is made.
    const int origcbp = mb.i_cbp_luma | mb.i_cbp_chroma;
    bool lastTried = false;
    const int dirs[2] = {origcbp ? 1 : -1, -1};
    for (int d = 0; d < (origcbp ? 2 : 1); d++)
    {
        const int dir = dirs[d];
        // The number of worsening steps tolerated in a row, 0 to 2. Psychovisual RD makes the
        // costs less even and adds one, and so does having the last macroblock's QP in this
        // direction.
        const int threshold = (mb.i_psy_rd != 0) + ((last - orig) * dir > 0);
        int qp = orig, failures = 0, prevcost = origcost;
        int checkedQp = -1, checkedCost = COST_MAX;
        if (dir == -1 && !origcbp)
        {
            // With nothing coded at the start, a QP a few steps lower is tested first. From 30
            // with a threshold of 1 that is 28. If it codes nothing either, the steps between are
            // taken to be empty too and the walk is dropped.
            qp = std::max(orig - threshold - 1, std::min(qmin, qp_limit()));
            set_qp(h, qp);
            checkedQp = qp;
            checkedCost = yatz_rd_cost_mb(h, a->lambda2);
            if (!(mb.i_cbp_luma | mb.i_cbp_chroma))
            {
                if (last > qp)
                    lastTried = true;
                break;
            }
            qp = orig;
        }
        for (qp += dir; qp >= qmin && qp <= qmax; qp += dir)
        {
            if (qp == last)
                lastTried = true;
            set_qp(h, qp);
            int cost;
            if (qp == checkedQp)
                cost = checkedCost;
            else
            {
                cost = yatz_rd_cost_mb(h, a->lambda2);
                if (cost < bcost)
                    bcost = cost, bqp = qp;
            }
            // Progress is measured against the previous step and not the best one. With a
            // threshold of 1, costs of 1000, 1010 and 1020 end the walk at the second rise.
            failures = cost < prevcost ? 0 : failures + 1;
            prevcost = cost;
            if (failures > threshold)
                break;
            if (dir == 1 && !(mb.i_cbp_luma | mb.i_cbp_chroma))
                break;
        }
    }
    // The last QP is worth a trial wherever it lies, since coding it needs no QP change.
    if (!lastTried && last >= 0 && last <= qp_limit())
    {
        set_qp(h, last);
        const int cost = yatz_rd_cost_mb(h, a->lambda2);
        if (cost < bcost)
            bcost = cost, bqp = last;
    }
    set_qp(h, bqp);
    // The intra analysis kept its blocks at the starting QP; another QP
    // encodes them afresh.
    if (bqp != orig)
        mb.i_skip_intra = 0;
    // The starting transform size was chosen for another quantiser, so the other size is priced
    // once at the new QP. It is undone only if it costs more, so a tie keeps the flipped size.
    if (bqp != orig && transform8x8_enabled(h) && transform_allowed(h))
    {
        mb.b_transform_8x8 ^= 1;
        if (yatz_rd_cost_mb(h, a->lambda2) > bcost)
            mb.b_transform_8x8 ^= 1;
    }
}

void finish(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_analyse_update_cache(h, a);
    const int list = check_mv_lists[mb.i_type] - 1;
    // RD refinement can move two halves onto the same motion. Blocks 0 and 12 lie in different
    // halves of either shape, so equal references and vectors there mean that a single 16x16 block
    // says the same with fewer bits. Types with a table entry of 0 give list -1 and are left
    // alone.
    if (a->mbrd >= 2 && list >= 0 && mb.i_partition != YATZ_D_16x16)
    {
        const int s0 = yatz_scan8[0], s12 = yatz_scan8[12];
        if (mb.cache.ref[list][s0] == mb.cache.ref[list][s12] &&
            mb.cache.mv[list][s0][0] == mb.cache.mv[list][s12][0] &&
            mb.cache.mv[list][s0][1] == mb.cache.mv[list][s12][1])
            mb.i_partition = YATZ_D_16x16;
    }
    if (a->mbrd == 0 && h->pps->transform_8x8_mode && transform_allowed(h) && h->param.analyse.b_8x8dct &&
        !h->b_lossless)
        transform_without_rd(h);
    if (a->mbrd == 3 && mb.i_type != YATZ_P_SKIP && mb.i_type != YATZ_B_SKIP)
        qp_search(h, a);
    // During the analysis trellis was on only at setting 2. It is switched on for the final encode
    // at setting 1 as well, after the QP search, which therefore prices with the switches of the
    // analysis.
    mb.b_trellis = h->param.analyse.i_trellis;
    // Emergency noise reduction set with the QP stays on for all types, while the ordinary kind
    // applies to inter macroblocks only.
    mb.b_noise_reduction = mb.b_noise_reduction || (h->param.analyse.i_nr && !is_intra(mb.i_type));
    if (mb.i_type != YATZ_P_SKIP && mb.i_type != YATZ_B_SKIP && mb.i_psy_trellis && mb.b_trellis == 1)
        yatz_psy_trellis_init(h, 0);
    // The intra blocks kept from the analysis were quantised without these steps, so they are
    // encoded again. At trellis setting 2 they already had it and can stay.
    if (mb.b_trellis == 1 || mb.b_noise_reduction)
        mb.i_skip_intra = 0;
}

} // namespace

// Decides how one macroblock is coded and leaves the result in h->mb for the encode. The record a
// lives on the stack and starts undefined, so set_up and set_up_decisions must fill what the
// decision orders read. A P slice delays the second of them until its early skip test has failed.
void yatz_macroblock_analyse(yatz_encoder* h)
{
    yatz_mb_analysis a;
    const int qp = set_up(h, &a);
    if (h->sh.i_type != YATZ_SLICE_TYPE_P)
        set_up_decisions(h, &a, qp);
    bool finishing = true;
    switch (h->sh.i_type)
    {
    case YATZ_SLICE_TYPE_I: analyse_i(h, &a); break;
    case YATZ_SLICE_TYPE_P: finishing = analyse_p(h, &a, qp); break;
    default: finishing = analyse_b(h, &a); break;
    }
    // A decision order returns false when a skip found during the search has already left the
    // macroblock complete; in the other cases the choice is still to be committed here.
    if (finishing)
        finish(h, &a);
}
