#include "yatz/encoder/analyse/pinter.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/encoder/analyse/cachefill.h"
#include "yatz/encoder/analyse/intra.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/analyse/resultcache.h"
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

void copy_mv(int16_t dst[2], const int16_t src[2])
{
    dst[0] = src[0];
    dst[1] = src[1];
}

bool subpel_offered(const yatz_encoder* h)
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
    // The first reference is searched in the result itself, the others in
    // a record that starts as the first's and replaces the result when
    // cheaper: a copy of a record its search has just written waits for
    // those stores, which a single reference would pay on every macroblock.
    yatz_me_block& best = a->l0.me16x16;
    yatz_me_block m;
    yatz_me_clear_results(&best);
    for (int r = 0; r < n; r++)
    {
        if (r == 1)
            m = best;
        yatz_me_block& cur = r ? m : best;
        const int rc = a->ref_cost[0][r];
        thresh -= rc;
        yatz_mb_load_search_block(h, a, &cur, YATZ_PIXEL_16x16, 0, 0, r);
        cur.ref_cost = rc;
        yatz_mb_predict_mv_16x16(h, 0, r, cur.mvp);
        if (r == dupe)
        {
            copy_mv(cur.mv, a->l0.mvc[0][0]);
            yatz_me_refine_qpel_refdupe(h, &cur, t);
        }
        else
        {
            int16_t mvc[9][2];
            int i_mvc = 0;
            yatz_mb_predict_mv_ref16x16(h, 0, r, mvc, &i_mvc);
            yatz_me_search_ref(h, &cur, mvc, i_mvc, t);
        }
        copy_mv(mb.mvr[0][r][mb.i_mb_xy], cur.mv);
        copy_mv(a->l0.mvc[r][0], cur.mv);
        if (r == 0 && a->try_skip && cur.cost - cur.cost_mv < 300 * a->lambda &&
            std::abs(cur.mv[0] - mb.cache.pskip_mv[0]) + std::abs(cur.mv[1] - mb.cache.pskip_mv[1]) <= 1 &&
            yatz_macroblock_probe_skip(h, 0))
        {
            mb.i_type = YATZ_P_SKIP;
            yatz_analyse_update_cache(h, a);
            yatz_assert(h->mb.cache.pskip_mv[1] <= h->mb.mv_max_spel[1] || h->i_thread_frames == 1);
            return;
        }
        cur.cost += rc;
        thresh += rc;
        if (r && m.cost < best.cost)
            best = m;
    }
    yatz_cache_fill_ref(h, 0, 0, 0, 4, 4, a->l0.me16x16.ref_index);
    yatz_assert(a->l0.me16x16.mv[1] <= h->mb.mv_max_spel[1] || h->i_thread_frames == 1);
    mb.i_type = YATZ_P_L0;
    if (a->mbrd > 0)
    {
        yatz_mb_init_fenc_cache(h, a->mbrd >= 2 || subpel_offered(h));
        if (a->l0.me16x16.ref_index == 0 && a->l0.me16x16.mv[0] == mb.cache.pskip_mv[0] &&
            a->l0.me16x16.mv[1] == mb.cache.pskip_mv[1] && !a->force_intra)
        {
            mb.i_partition = YATZ_D_16x16;
            yatz_cache_fill_mv(h, 0, 0, 0, 4, 4, a->l0.me16x16.mv);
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
    const int type_cost = !h->param.b_cabac || subpel_offered(h) ? a->lambda : 0;
    mb.i_partition = YATZ_D_8x8;
    copy_mv(a->l0.mvc[r][0], a->l0.me16x16.mv);
    yatz_cache_fill_ref(h, 0, 0, 0, 4, 4, r);
    a->l0.cost8x8 = 0;
    for (int i = 0; i < 4; i++)
    {
        yatz_me_block* m = &a->l0.me8x8[i];
        const int x8 = i & 1, y8 = i >> 1;
        yatz_mb_load_search_block(h, a, m, YATZ_PIXEL_8x8, 8 * x8, 8 * y8, r);
        m->ref_cost = rc;
        yatz_mb_predict_mv(h, 0, 4 * i, 2, m->mvp);
        yatz_me_search_ref(h, m, a->l0.mvc[r], i + 1, nullptr);
        yatz_cache_fill_mv(h, 0, 2 * x8, 2 * y8, 2, 2, m->mv);
        copy_mv(a->l0.mvc[r][i + 1], m->mv);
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
    const int type_cost = !h->param.b_cabac || subpel_offered(h) ? a->lambda : 0;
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
        copy_mv(a->l0.mvc[r][0], mb.mvr[0][r][mb.i_mb_xy]);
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
            yatz_me_block m;
            yatz_me_clear_results(&m);
            yatz_mb_load_search_block(h, a, &m, YATZ_PIXEL_8x8, 8 * x8, 8 * y8, ref);
            m.ref_cost = a->ref_cost[0][ref];
            yatz_cache_fill_ref(h, 0, 2 * x8, 2 * y8, 2, 2, ref);
            yatz_mb_predict_mv(h, 0, 4 * i, 2, m.mvp);
            if (ref == dupe)
            {
                copy_mv(m.mv, a->l0.mvc[0][i + 1]);
                yatz_me_refine_qpel_refdupe(h, &m, nullptr);
            }
            else
                yatz_me_search_ref(h, &m, a->l0.mvc[ref], i + 1, nullptr);
            m.cost += m.ref_cost;
            copy_mv(a->l0.mvc[ref][i + 1], m.mv);
            if (m.cost < best->cost)
                *best = m;
        }
        yatz_cache_fill_ref(h, 0, 2 * x8, 2 * y8, 2, 2, best->ref_index);
        yatz_cache_fill_mv(h, 0, 2 * x8, 2 * y8, 2, 2, best->mv);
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

int search_sub(yatz_encoder* h, yatz_mb_analysis* a, int i8x8, const SubSplit& s, yatz_me_block* blocks,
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
        yatz_cache_fill_mv(h, 0, x, y, s.w, s.hgt, m->mv);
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
        search_sub(h, a, i8x8, {4, YATZ_PIXEL_4x4, 1, 1, 1, 5}, a->l0.me4x4[i8x8], a->l0.me8x8[i8x8].mv);
}

void yatz_mb_analyse_inter_p8x4(yatz_encoder* h, yatz_mb_analysis* a, int i8x8)
{
    a->l0.cost8x4[i8x8] =
        search_sub(h, a, i8x8, {2, YATZ_PIXEL_8x4, 2, 2, 1, 3}, a->l0.me8x4[i8x8], a->l0.me4x4[i8x8][0].mv);
}

void yatz_mb_analyse_inter_p4x8(yatz_encoder* h, yatz_mb_analysis* a, int i8x8)
{
    a->l0.cost4x8[i8x8] =
        search_sub(h, a, i8x8, {2, YATZ_PIXEL_4x8, 1, 1, 2, 3}, a->l0.me4x8[i8x8], a->l0.me4x4[i8x8][0].mv);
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
void search_halves(yatz_encoder* h, yatz_mb_analysis* a, int best, bool columns)
{
    yatz_macroblock_state& mb = h->mb;
    const int dupe = yatz_mb_blind_dupe(h);
    yatz_me_block* halves = columns ? a->l0.me8x16 : a->l0.me16x8;
    int* total = columns ? &a->l0.cost8x16 : &a->l0.cost16x8;
    const int* est = columns ? a->cost_est8x16 : a->cost_est16x8;
    mb.i_partition = columns ? YATZ_D_8x16 : YATZ_D_16x8;
    yatz_me_block m;
    yatz_me_clear_results(&m);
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
            copy_mv(mvc[0], a->l0.mvc[r][0]);
            copy_mv(mvc[1], a->l0.mvc[r][b0 + 1]);
            copy_mv(mvc[2], a->l0.mvc[r][b1 + 1]);
            const int16_t kept[2] = {m.mv[0], m.mv[1]};
            yatz_mb_load_search_block(h, a, &m, columns ? YATZ_PIXEL_8x16 : YATZ_PIXEL_16x8, 4 * x, 4 * y, r);
            m.ref_cost = rc;
            yatz_cache_fill_ref(h, 0, x, y, w, hgt, r);
            yatz_mb_predict_mv(h, 0, columns ? 4 * i : 8 * i, columns ? 2 : 4, m.mvp);
            if (r == dupe && lo == 0)
            {
                copy_mv(m.mv, kept);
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
        yatz_cache_fill_ref(h, 0, x, y, w, hgt, halves[i].ref_index);
        yatz_cache_fill_mv(h, 0, x, y, w, hgt, halves[i].mv);
    }
    *total = halves[0].cost + halves[1].cost;
}

} // namespace

void yatz_mb_analyse_inter_p16x8(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd)
{
    search_halves(h, a, i_best_satd, false);
}

void yatz_mb_analyse_inter_p8x16(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd)
{
    search_halves(h, a, i_best_satd, true);
}

namespace {

enum class Flip
{
    kept_cost,   // the cost stays what it was
    luma_coded,  // the flipped size's luma is coded, with levels, over the prediction
    not_started, // nothing of the flipped size coded
};

// The flipped transform size's luma, coded first: when it has no residual
// and neither has the current size, the flip leaves the RD cost exactly as
// it was. Without luma residual under either size the reconstruction is the
// prediction both ways, the chroma coding does not depend on the size and
// the size flag is not coded. Deblocking inside the RD loop filters the
// edges of the two sizes differently and noise reduction counts every
// coding, so neither takes this way; 4:4:4 codes its chroma planes with the
// luma transform. A prediction placed by the caller (the skip-MC flag) must
// reach the whole encode intact. Above 8 bits a luma coding costs about as
// much as the rest of a pricing and flips keep their cost half as often, so
// the two codings this takes do not pay for themselves there.
Flip flip_luma(yatz_encoder* h)
{
    yatz_macroblock_state& mb = h->mb;
    if (YATZ_BIT_DEPTH > 8 || mb.b_deblock_rdo || mb.b_noise_reduction || mb.b_skip_mc || h->b_lossless ||
        h->sps->chroma_format_idc == 3)
        return Flip::not_started;
    yatz_mb_mc(h);
    // A size without residual leaves the prediction in place for the other.
    if (yatz_macroblock_encode_inter_luma(h))
        return Flip::luma_coded;
    mb.b_transform_8x8 ^= 1;
    const int other = yatz_macroblock_encode_inter_luma(h);
    mb.b_transform_8x8 ^= 1;
    return other ? Flip::not_started : Flip::kept_cost;
}

} // namespace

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
    // *i_rd is the cost of the macroblock as it stands; a P_8x8 whose
    // sub-partitions were just made whole is another macroblock.
    const Flip flip = memcmp(kept, mb.i_sub_partition, 4) ? Flip::not_started : flip_luma(h);
    if (flip == Flip::kept_cost)
        return;
    const int rd8 = flip == Flip::luma_coded ? yatz_rd_cost_luma_coded(h, a->lambda2) : yatz_rd_cost_mb(h, a->lambda2);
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
