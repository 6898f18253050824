#include "yatz/encoder/analyse/pinter.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/encoder/analyse/binter.h"
#include "yatz/encoder/analyse/intra.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/macroblock.h"

#include <cstdlib>
#include <cstring>

const uint8_t yatz_transform_allowed[YATZ_MB_TYPE_COUNT] = {0, 0, 0, 0, 1, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};

namespace {

const uint8_t block_idx_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t block_idx_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

const int kCostInf = 0x7fffffff;

// Cache slot of the 4x4 block at column x, row y of the macroblock.
inline int slot(int x, int y) { return 12 + x + 8 * y; }

void cacheRef(yatz_encoder* h, int list, int x, int y, int w, int hgt, int ref)
{
    for (int j = y; j < y + hgt; j++)
        for (int i = x; i < x + w; i++)
            h->mb.cache.ref[list][slot(i, j)] = (int8_t)ref;
}

void cacheMv(yatz_encoder* h, int list, int x, int y, int w, int hgt, const int16_t mv[2])
{
    for (int j = y; j < y + hgt; j++)
        for (int i = x; i < x + w; i++)
        {
            h->mb.cache.mv[list][slot(i, j)][0] = mv[0];
            h->mb.cache.mv[list][slot(i, j)][1] = mv[1];
        }
}

void cacheMvd(yatz_encoder* h, int list, int x, int y, int w, int hgt)
{
    for (int j = y; j < y + hgt; j++)
        for (int i = x; i < x + w; i++)
            h->mb.cache.mvd[list][slot(i, j)][0] = h->mb.cache.mvd[list][slot(i, j)][1] = 0;
}

// Reference and vector of one list over a block, or the list unused.
void cacheList(yatz_encoder* h, int list, int x, int y, int w, int hgt, const yatz_me_block* m)
{
    if (m)
    {
        cacheRef(h, list, x, y, w, hgt, m->ref_index);
        cacheMv(h, list, x, y, w, hgt, m->mv);
    }
    else
    {
        static const int16_t zero[2] = {0, 0};
        cacheRef(h, list, x, y, w, hgt, YATZ_REF_UNUSED);
        cacheMv(h, list, x, y, w, hgt, zero);
        cacheMvd(h, list, x, y, w, hgt);
    }
}

void copyMv(int16_t dst[2], const int16_t src[2])
{
    dst[0] = src[0];
    dst[1] = src[1];
}

bool subpelOffered(const yatz_encoder* h)
{
    return (h->param.analyse.inter & YATZ_ANALYSE_PSUB8x8) != 0;
}

} // namespace

int yatz_mb_blind_dupe(const yatz_encoder* h)
{
    // Reference 0 is never its own duplicate, so 0 means none as well.
    return h->mb.ref_blind_dupe > 0 ? h->mb.ref_blind_dupe : -1;
}

void yatz_mb_load_search_block(yatz_encoder* h, const yatz_mb_analysis* a, yatz_me_block* m, int partition,
                               int x, int y, int r)
{
    // The list-0 block, searched in the weighted copy with the slice weights.
    yatz_mb_load_b_search_block(h, a, m, 0, partition, x, y, r);
    m->ref_fullpel = h->mb.pic.p_fref_w[r] + x + y * h->mb.pic.i_stride[0];
    m->weights = h->sh.weight[r];
}

void yatz_mb_analyse_inter_p16x16(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int n = mb.pic.i_fref[0];
    const int dupe = yatz_mb_blind_dupe(h);
    int thresh = kCostInf;
    int* t = a->early_terminate && n > 1 ? &thresh : nullptr;
    yatz_me_block m{};
    a->l0.me16x16.cost = kCostInf;
    for (int r = 0; r < n; r++)
    {
        const int rc = a->ref_cost[0][r];
        thresh -= rc;
        yatz_mb_load_search_block(h, a, &m, YATZ_PIXEL_16x16, 0, 0, r);
        m.ref_cost = rc;
        yatz_mb_predict_mv_16x16(h, 0, r, m.mvp);
        if (r == dupe)
        {
            copyMv(m.mv, a->l0.mvc[0][0]);
            yatz_me_refine_qpel_refdupe(h, &m, t);
        }
        else
        {
            int16_t mvc[9][2];
            int i_mvc = 0;
            yatz_mb_predict_mv_ref16x16(h, 0, r, mvc, &i_mvc);
            yatz_me_search_ref(h, &m, mvc, i_mvc, t);
        }
        copyMv(mb.mvr[0][r][mb.i_mb_xy], m.mv);
        copyMv(a->l0.mvc[r][0], m.mv);
        if (r == 0 && a->try_skip && m.cost - m.cost_mv < 300 * a->lambda &&
            std::abs(m.mv[0] - mb.cache.pskip_mv[0]) + std::abs(m.mv[1] - mb.cache.pskip_mv[1]) <= 1 &&
            yatz_macroblock_probe_skip(h, 0))
        {
            mb.i_type = YATZ_P_SKIP;
            yatz_analyse_update_cache(h, a);
            yatz_assert(h->mb.cache.pskip_mv[1] <= h->mb.mv_max_spel[1] || h->i_thread_frames == 1);
            return;
        }
        m.cost += rc;
        thresh += rc;
        if (m.cost < a->l0.me16x16.cost)
            a->l0.me16x16 = m;
    }
    cacheRef(h, 0, 0, 0, 4, 4, a->l0.me16x16.ref_index);
    yatz_assert(a->l0.me16x16.mv[1] <= h->mb.mv_max_spel[1] || h->i_thread_frames == 1);
    mb.i_type = YATZ_P_L0;
    if (a->mbrd > 0)
    {
        yatz_mb_init_fenc_cache(h, a->mbrd >= 2 || subpelOffered(h));
        if (a->l0.me16x16.ref_index == 0 && a->l0.me16x16.mv[0] == mb.cache.pskip_mv[0] &&
            a->l0.me16x16.mv[1] == mb.cache.pskip_mv[1] && !a->force_intra)
        {
            mb.i_partition = YATZ_D_16x16;
            cacheMv(h, 0, 0, 0, 4, 4, a->l0.me16x16.mv);
            a->l0.rd16x16 = yatz_rd_cost_mb(h, a->lambda2);
            if (!(mb.i_cbp_luma | mb.i_cbp_chroma))
                mb.i_type = YATZ_P_SKIP;
        }
    }
}

void yatz_mb_analyse_inter_p8x8(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    int r = a->l0.me16x16.ref_index;
    if (r == yatz_mb_blind_dupe(h))
        r = 0;
    const int rc = !h->param.b_cabac && r == 0 ? 0 : a->ref_cost[0][r];
    const int type_cost = !h->param.b_cabac || subpelOffered(h) ? a->lambda : 0;
    mb.i_partition = YATZ_D_8x8;
    copyMv(a->l0.mvc[r][0], a->l0.me16x16.mv);
    cacheRef(h, 0, 0, 0, 4, 4, r);
    a->l0.cost8x8 = 0;
    for (int i = 0; i < 4; i++)
    {
        yatz_me_block* m = &a->l0.me8x8[i];
        const int x8 = i & 1, y8 = i >> 1;
        yatz_mb_load_search_block(h, a, m, YATZ_PIXEL_8x8, 8 * x8, 8 * y8, r);
        m->ref_cost = rc;
        yatz_mb_predict_mv(h, 0, 4 * i, 2, m->mvp);
        yatz_me_search_ref(h, m, a->l0.mvc[r], i + 1, nullptr);
        cacheMv(h, 0, 2 * x8, 2 * y8, 2, 2, m->mv);
        copyMv(a->l0.mvc[r][i + 1], m->mv);
        a->satd8x8[0][i] = m->cost - m->cost_mv;
        m->cost += rc + type_cost;
        a->l0.cost8x8 += m->cost;
    }
    if (h->param.b_cabac)
        a->l0.cost8x8 -= rc;
}

void yatz_mb_analyse_inter_p8x8_mixed_ref(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    const int dupe = yatz_mb_blind_dupe(h);
    const int type_cost = !h->param.b_cabac || subpelOffered(h) ? a->lambda : 0;
    int last = mb.pic.i_fref[0] - 1;
    if (a->early_terminate && last > 0 && (a->l0.me16x16.ref_index == 0 || a->l0.me16x16.ref_index == dupe) &&
        mb.i_mb_type_top > 0 && mb.i_mb_type_left[0] > 0)
    {
        // Up-left, up, two and four right of up, left and two below left.
        static const int8_t around[6] = {-9, -8, -6, -4, -1, 15};
        int m = 0;
        for (int k : around)
        {
            const int ref = mb.cache.ref[0][12 + k];
            if (ref != dupe && ref > m)
                m = ref;
        }
        last = m;
    }
    for (int r = 0; r <= last; r++)
        copyMv(a->l0.mvc[r][0], mb.mvr[0][r][mb.i_mb_xy]);
    mb.i_partition = YATZ_D_8x8;
    a->l0.cost8x8 = 0;
    bool allRef0 = true;
    for (int i = 0; i < 4; i++)
    {
        yatz_me_block* best = &a->l0.me8x8[i];
        const int x8 = i & 1, y8 = i >> 1;
        best->cost = kCostInf;
        int refs[YATZ_REF_MAX * 2 + 1], count = 0;
        for (int r = 0; r <= last; r++)
            refs[count++] = r;
        if (dupe > last)
            refs[count++] = dupe;
        for (int k = 0; k < count; k++)
        {
            const int ref = refs[k];
            yatz_me_block m{};
            yatz_mb_load_search_block(h, a, &m, YATZ_PIXEL_8x8, 8 * x8, 8 * y8, ref);
            m.ref_cost = a->ref_cost[0][ref];
            cacheRef(h, 0, 2 * x8, 2 * y8, 2, 2, ref);
            yatz_mb_predict_mv(h, 0, 4 * i, 2, m.mvp);
            if (ref == dupe)
            {
                copyMv(m.mv, a->l0.mvc[0][i + 1]);
                yatz_me_refine_qpel_refdupe(h, &m, nullptr);
            }
            else
                yatz_me_search_ref(h, &m, a->l0.mvc[ref], i + 1, nullptr);
            m.cost += m.ref_cost;
            copyMv(a->l0.mvc[ref][i + 1], m.mv);
            if (m.cost < best->cost)
                *best = m;
        }
        cacheRef(h, 0, 2 * x8, 2 * y8, 2, 2, best->ref_index);
        cacheMv(h, 0, 2 * x8, 2 * y8, 2, 2, best->mv);
        a->satd8x8[0][i] = best->cost - best->ref_cost - best->cost_mv;
        best->cost += type_cost;
        a->l0.cost8x8 += best->cost;
        allRef0 &= best->ref_index == 0;
    }
    if (!h->param.b_cabac && allRef0)
        a->l0.cost8x8 -= 4 * a->ref_cost[0][0];
}

namespace {

// The sub-8x8 blocks of one split of 8x8 block i8x8: count, partition code,
// the 4x4 index step between blocks, width and height in 4x4 blocks.
struct SubSplit
{
    int count, partition, step, w, hgt, type_lambdas;
};

int searchSub(yatz_encoder* h, yatz_mb_analysis* a, int i8x8, const SubSplit& s, yatz_me_block* blocks,
              const int16_t* first_mvc)
{
    const int r = a->l0.me8x8[i8x8].ref_index;
    int cost = 0;
    for (int k = 0; k < s.count; k++)
    {
        const int idx = 4 * i8x8 + k * s.step;
        const int x = block_idx_x[idx], y = block_idx_y[idx];
        yatz_me_block* m = &blocks[k];
        yatz_mb_load_search_block(h, a, m, s.partition, 4 * x, 4 * y, r);
        m->ref_cost = 0;
        yatz_mb_predict_mv(h, 0, idx, s.w, m->mvp);
        int16_t mvc[1][2] = {{first_mvc[0], first_mvc[1]}};
        yatz_me_search_ref(h, m, mvc, k == 0 ? 1 : 0, nullptr);
        cacheMv(h, 0, x, y, s.w, s.hgt, m->mv);
        cost += m->cost;
    }
    cost += a->ref_cost[0][r] + s.type_lambdas * a->lambda;
    if (h->param.analyse.b_chroma_me && h->sps->chroma_format_idc != 3)
        cost += yatz_mb_analyse_inter_p4x4_chroma(h, a, h->mb.pic.p_fref[0][r], i8x8, s.partition);
    return cost;
}

} // namespace

void yatz_mb_analyse_inter_p4x4(yatz_encoder* h, yatz_mb_analysis* a, int i8x8)
{
    a->l0.cost4x4[i8x8] =
        searchSub(h, a, i8x8, {4, YATZ_PIXEL_4x4, 1, 1, 1, 5}, a->l0.me4x4[i8x8], a->l0.me8x8[i8x8].mv);
}

void yatz_mb_analyse_inter_p8x4(yatz_encoder* h, yatz_mb_analysis* a, int i8x8)
{
    a->l0.cost8x4[i8x8] =
        searchSub(h, a, i8x8, {2, YATZ_PIXEL_8x4, 2, 2, 1, 3}, a->l0.me8x4[i8x8], a->l0.me4x4[i8x8][0].mv);
}

void yatz_mb_analyse_inter_p4x8(yatz_encoder* h, yatz_mb_analysis* a, int i8x8)
{
    a->l0.cost4x8[i8x8] =
        searchSub(h, a, i8x8, {2, YATZ_PIXEL_4x8, 1, 1, 2, 3}, a->l0.me4x8[i8x8], a->l0.me4x4[i8x8][0].mv);
}

int yatz_mb_analyse_inter_p4x4_chroma(yatz_encoder* h, yatz_mb_analysis* a, pixel** p_fref, int i8x8, int size)
{
    yatz_macroblock_state& mb = h->mb;
    const int v = mb.chroma_v_shift;
    const int r = a->l0.me8x8[i8x8].ref_index;
    const int offset = mb.b_interlaced && (r & 1) ? (mb.i_mb_y & 1) * 4 - 2 : 0;
    const int stride = mb.pic.i_stride[1];
    const int or_x = 8 * (i8x8 & 1), or_y = (4 >> v) * (i8x8 & 2);
    pixel* plane = p_fref[4] + or_x + or_y * stride;
    alignas(64) pixel pix[16 * 16];
    const yatz_weight* w = h->sh.weight[r];
    auto predict = [&](int x, int y, int bw, int bh, const int16_t mv[2]) {
        const int cw = bw / 2, ch = (2 >> v) * bh / 2;
        pixel* dst = pix + x / 2 + (y >> v) * 16;
        h->mc.mc_chroma(dst, dst + 8, 16, plane + x + (y >> v) * stride, stride, mv[0], (2 >> v) * (mv[1] + offset),
                        cw, ch);
        for (int c = 1; c < 3; c++)
            if (w[c].weight_kernels)
                w[c].weight_kernels[bw >> 3](dst + 8 * (c - 1), 16, dst + 8 * (c - 1), 16, &w[c], ch);
    };
    if (size == YATZ_PIXEL_4x4)
        for (int k = 0; k < 4; k++)
            predict(4 * (k & 1), 4 * (k >> 1), 4, 4, a->l0.me4x4[i8x8][k].mv);
    else if (size == YATZ_PIXEL_8x4)
        for (int k = 0; k < 2; k++)
            predict(0, 4 * k, 8, 4, a->l0.me8x4[i8x8][k].mv);
    else
        for (int k = 0; k < 2; k++)
            predict(4 * k, 0, 4, 8, a->l0.me4x8[i8x8][k].mv);
    const int cpart = h->luma2chroma_pixel[YATZ_PIXEL_8x8];
    const int src_off = 4 * (i8x8 & 1) + (4 >> v) * (i8x8 & 2) * YATZ_FENC_STRIDE;
    return h->pixf.mbcmp[cpart](mb.pic.p_fenc[1] + src_off, YATZ_FENC_STRIDE, pix, 16) +
           h->pixf.mbcmp[cpart](mb.pic.p_fenc[2] + src_off, YATZ_FENC_STRIDE, pix + 8, 16);
}

namespace {

// 16x8 (vertical = false) or 8x16 halves over the references their 8x8
// blocks chose.
void searchHalves(yatz_encoder* h, yatz_mb_analysis* a, int best, bool columns)
{
    yatz_macroblock_state& mb = h->mb;
    const int dupe = yatz_mb_blind_dupe(h);
    yatz_me_block* halves = columns ? a->l0.me8x16 : a->l0.me16x8;
    int* total = columns ? &a->l0.cost8x16 : &a->l0.cost16x8;
    const int* est = columns ? a->cost_est8x16 : a->cost_est16x8;
    mb.i_partition = columns ? YATZ_D_8x16 : YATZ_D_16x8;
    yatz_me_block m{};
    for (int i = 0; i < 2; i++)
    {
        const int b0 = columns ? i : 2 * i, b1 = columns ? i + 2 : 2 * i + 1;
        const int ra = a->l0.me8x8[b0].ref_index, rb = a->l0.me8x8[b1].ref_index;
        const int lo = ra < rb ? ra : rb, hi = ra < rb ? rb : ra;
        const int x = columns ? 2 * i : 0, y = columns ? 0 : 2 * i;
        const int w = columns ? 2 : 4, hgt = columns ? 4 : 2;
        halves[i].cost = kCostInf;
        for (int pass = 0; pass < (lo == hi ? 1 : 2); pass++)
        {
            const int r = pass ? hi : lo;
            const int rc = a->ref_cost[0][r];
            int16_t mvc[3][2];
            copyMv(mvc[0], a->l0.mvc[r][0]);
            copyMv(mvc[1], a->l0.mvc[r][b0 + 1]);
            copyMv(mvc[2], a->l0.mvc[r][b1 + 1]);
            const int16_t kept[2] = {m.mv[0], m.mv[1]};
            yatz_mb_load_search_block(h, a, &m, columns ? YATZ_PIXEL_8x16 : YATZ_PIXEL_16x8, 4 * x, 4 * y, r);
            m.ref_cost = rc;
            cacheRef(h, 0, x, y, w, hgt, r);
            yatz_mb_predict_mv(h, 0, columns ? 4 * i : 8 * i, columns ? 2 : 4, m.mvp);
            if (r == dupe && lo == 0)
            {
                copyMv(m.mv, kept);
                yatz_me_refine_qpel_refdupe(h, &m, nullptr);
            }
            else
                yatz_me_search_ref(h, &m, mvc, 3, nullptr);
            m.cost += rc;
            if (m.cost < halves[i].cost)
                halves[i] = m;
        }
        if (i == 0 && a->early_terminate &&
            (int64_t)halves[0].cost + est[1] > (int64_t)best * (4 + (a->mbrd > 0)) / 4)
        {
            *total = COST_MAX;
            return;
        }
        cacheRef(h, 0, x, y, w, hgt, halves[i].ref_index);
        cacheMv(h, 0, x, y, w, hgt, halves[i].mv);
    }
    *total = halves[0].cost + halves[1].cost;
}

} // namespace

void yatz_mb_analyse_inter_p16x8(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd)
{
    searchHalves(h, a, i_best_satd, false);
}

void yatz_mb_analyse_inter_p8x16(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd)
{
    searchHalves(h, a, i_best_satd, true);
}

void yatz_mb_cache_mv_p8x8(yatz_encoder* h, yatz_mb_analysis* a, int i)
{
    const int x = 2 * (i & 1), y = 2 * (i >> 1);
    switch (h->mb.i_sub_partition[i])
    {
    case YATZ_D_L0_8x8:
        cacheMv(h, 0, x, y, 2, 2, a->l0.me8x8[i].mv);
        break;
    case YATZ_D_L0_8x4:
        cacheMv(h, 0, x, y, 2, 1, a->l0.me8x4[i][0].mv);
        cacheMv(h, 0, x, y + 1, 2, 1, a->l0.me8x4[i][1].mv);
        break;
    case YATZ_D_L0_4x8:
        cacheMv(h, 0, x, y, 1, 2, a->l0.me4x8[i][0].mv);
        cacheMv(h, 0, x + 1, y, 1, 2, a->l0.me4x8[i][1].mv);
        break;
    case YATZ_D_L0_4x4:
        for (int k = 0; k < 4; k++)
            cacheMv(h, 0, x + (k & 1), y + (k >> 1), 1, 1, a->l0.me4x4[i][k].mv);
        break;
    default:
        yatz_log(h, YATZ_LOG_ERROR, "internal error\n");
        break;
    }
}

namespace {

void intraChroma(yatz_encoder* h, yatz_mb_analysis* a)
{
    if (a->cost_chroma == COST_MAX)
        yatz_mb_analyse_intra_chroma(h, a);
}

// With frame threads: a final vector reaching below the finished rows of
// its reference recodes the macroblock as I_16x16.
void threadRangeCheck(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    if (h->i_thread_frames <= 1 || mb.i_type < YATZ_P_L0)
        return;
    for (int l = 0; l < 1 + (h->sh.i_type == YATZ_SLICE_TYPE_B); l++)
    {
        const int r = mb.cache.ref[l][yatz_scan8[0]];
        if (r < 0)
            continue;
        yatz_frame* f = h->fref[l][r >> mb.b_interlaced];
        if (f->b_duplicate && f->orig)
            f = f->orig;
        const int completed = __atomic_load_n(&f->i_lines_completed, __ATOMIC_RELAXED);
        const int16_t* mv = mb.cache.mv[l][yatz_scan8[15]];
        if ((mv[1] >> (2 - mb.b_interlaced)) + 16 * mb.i_mb_y > completed)
        {
            yatz_log(h, YATZ_LOG_WARNING, "internal error (MV out of thread range)\n");
            yatz_log(h, YATZ_LOG_DEBUG, "mb type: %d \n", mb.i_type);
            yatz_log(h, YATZ_LOG_DEBUG, "mv: l%dr%d (%d,%d) \n", l, r, mv[0], mv[1]);
            yatz_log(h, YATZ_LOG_DEBUG, "limit: %d \n", mb.mv_max_spel[1]);
            yatz_log(h, YATZ_LOG_DEBUG, "mb_xy: %d,%d \n", mb.i_mb_x, mb.i_mb_y);
            yatz_log(h, YATZ_LOG_DEBUG, "completed: %d \n", completed);
            yatz_log(h, YATZ_LOG_WARNING, "recovering by using intra mode\n");
            yatz_mb_analyse_intra(h, a, COST_MAX);
            mb.i_type = YATZ_I_16x16;
            mb.i_intra16x16_pred_mode = a->mode_i16x16;
            intraChroma(h, a);
        }
    }
}

} // namespace

void yatz_analyse_update_cache(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    switch (mb.i_type)
    {
    case YATZ_I_4x4:
        for (int i = 0; i < 16; i++)
            mb.cache.intra4x4_pred_mode[yatz_scan8[i]] = (int8_t)a->mode_i4x4[i];
        intraChroma(h, a);
        break;
    case YATZ_I_8x8:
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 4; k++)
                mb.cache.intra4x4_pred_mode[slot(2 * (i & 1) + (k & 1), 2 * (i >> 1) + (k >> 1))] =
                    (int8_t)a->mode_i8x8[i];
        intraChroma(h, a);
        break;
    case YATZ_I_16x16:
        mb.i_intra16x16_pred_mode = a->mode_i16x16;
        intraChroma(h, a);
        break;
    case YATZ_I_PCM:
        break;
    case YATZ_P_L0:
        if (mb.i_partition == YATZ_D_16x16)
            cacheList(h, 0, 0, 0, 4, 4, &a->l0.me16x16);
        else if (mb.i_partition == YATZ_D_16x8)
            for (int i = 0; i < 2; i++)
                cacheList(h, 0, 0, 2 * i, 4, 2, &a->l0.me16x8[i]);
        else if (mb.i_partition == YATZ_D_8x16)
            for (int i = 0; i < 2; i++)
                cacheList(h, 0, 2 * i, 0, 2, 4, &a->l0.me8x16[i]);
        else
            yatz_log(h, YATZ_LOG_ERROR, "internal error P_L0 and partition=%d\n", mb.i_partition);
        break;
    case YATZ_P_8x8:
        for (int i = 0; i < 4; i++)
        {
            cacheRef(h, 0, 2 * (i & 1), 2 * (i >> 1), 2, 2, a->l0.me8x8[i].ref_index);
            yatz_mb_cache_mv_p8x8(h, a, i);
        }
        break;
    case YATZ_P_SKIP:
        mb.i_partition = YATZ_D_16x16;
        cacheRef(h, 0, 0, 0, 4, 4, 0);
        cacheMv(h, 0, 0, 0, 4, 4, mb.cache.pskip_mv);
        break;
    case YATZ_B_DIRECT:
    case YATZ_B_SKIP:
        mb.i_partition = mb.cache.direct_partition;
        for (int i = 0; i < 4; i++)
            for (int l = 0; l < 2; l++)
            {
                cacheRef(h, l, 2 * (i & 1), 2 * (i >> 1), 2, 2, mb.cache.direct_ref[l][i]);
                cacheMv(h, l, 2 * (i & 1), 2 * (i >> 1), 2, 2, mb.cache.direct_mv[l][i]);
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
                    cacheRef(h, l, x, y, 2, 2, mb.cache.direct_ref[l][i]);
                    cacheMv(h, l, x, y, 2, 2, mb.cache.direct_mv[l][i]);
                    cacheMvd(h, l, x, y, 2, 2);
                }
                for (int k = 0; k < 4; k++)
                    mb.cache.skip[slot(x + (k & 1), y + (k >> 1))] = 1;
            }
            else
                for (int l = 0; l < 2; l++)
                    cacheList(h, l, x, y, 2, 2,
                              yatz_mb_partition_listX_table[l][sub] ? &(l ? a->l1 : a->l0).me8x8[i] : nullptr);
        }
        break;
    default:
        if (mb.i_partition == YATZ_D_16x16)
        {
            const bool bi = mb.i_type == YATZ_B_BI_BI;
            cacheList(h, 0, 0, 0, 4, 4,
                      mb.i_type == YATZ_B_L1_L1 ? nullptr : bi ? &a->l0.bi16x16 : &a->l0.me16x16);
            cacheList(h, 1, 0, 0, 4, 4,
                      mb.i_type == YATZ_B_L0_L0 ? nullptr : bi ? &a->l1.bi16x16 : &a->l1.me16x16);
        }
        else if (mb.i_partition == YATZ_D_16x8 || mb.i_partition == YATZ_D_8x16)
        {
            const bool columns = mb.i_partition == YATZ_D_8x16;
            for (int i = 0; i < 2; i++)
            {
                const int sub = columns ? a->partition8x16[i] : a->partition16x8[i];
                const int x = columns ? 2 * i : 0, y = columns ? 0 : 2 * i;
                for (int l = 0; l < 2; l++)
                {
                    yatz_mb_analysis_list& list = l ? a->l1 : a->l0;
                    cacheList(h, l, x, y, columns ? 2 : 4, columns ? 4 : 2,
                              yatz_mb_partition_listX_table[l][sub] ? (columns ? &list.me8x16[i] : &list.me16x8[i])
                                                                    : nullptr);
                }
            }
        }
        else
            yatz_log(h, YATZ_LOG_ERROR, "internal error (invalid MB type)\n");
        break;
    }
    threadRangeCheck(h, a);
}

void yatz_mb_analyse_transform_rd(yatz_encoder* h, yatz_mb_analysis* a, int* i_satd, int* i_rd)
{
    yatz_macroblock_state& mb = h->mb;
    uint8_t kept[4];
    memcpy(kept, mb.i_sub_partition, 4);
    if (mb.i_type == YATZ_P_8x8)
        memset(mb.i_sub_partition, YATZ_D_L0_8x8, 4);
    else if (!yatz_transform_allowed[mb.i_type])
        return;
    yatz_analyse_update_cache(h, a);
    mb.b_transform_8x8 ^= 1;
    const int rd8 = yatz_rd_cost_mb(h, a->lambda2);
    if (rd8 <= *i_rd)
    {
        if (*i_rd > 0)
            *i_satd = (int)((int64_t)*i_satd * rd8 / *i_rd);
        *i_rd = rd8;
    }
    else
    {
        mb.b_transform_8x8 ^= 1;
        memcpy(mb.i_sub_partition, kept, 4);
    }
}
