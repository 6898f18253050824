#include "yatz/encoder/analyse/binter.h"

#include "yatz/common/dct.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/encoder/analyse/brefine.h"
#include "yatz/encoder/analyse/cachefill.h"
#include "yatz/encoder/analyse/pinter.h"
#include "yatz/encoder/analyse/resultcache.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"
#include "yatz/encoder/cavlc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

const uint8_t yatz_i_mb_b16x8_cost_table[17] = {0, 0, 0, 0, 0, 0, 0, 0, 5, 7, 7, 7, 5, 7, 9, 9, 9};

namespace {

const int kCostInf = 0x7fffffff;

// One list of a block after its decision: the block's result, or unused.
void cache_use(yatz_encoder* h, int list, int x, int y, int w, int hgt, const yatz_me_block* m)
{
    static const int16_t zero[2] = {0, 0};
    yatz_cache_fill_ref(h, list, x, y, w, hgt, m ? m->ref_index : YATZ_REF_UNUSED);
    yatz_cache_fill_mv(h, list, x, y, w, hgt, m ? m->mv : zero);
}

// As one word: the searches store a vector so, and a half read of a fresh
// word waits for it to reach the cache.
void copy_mv(int16_t dst[2], const int16_t src[2]) { memcpy(dst, src, 2 * sizeof(int16_t)); }

// A search block just written by a search into dst: the inputs as a block,
// the result fields one by one, as the search stored them (a wide load over
// several fresh narrow stores waits until they reach the cache).
void keep(yatz_me_block* dst, const yatz_me_block* src)
{
    memcpy(dst, src, offsetof(yatz_me_block, cost_mv));
    dst->cost_mv = src->cost_mv;
    dst->cost = src->cost;
    memcpy(dst->mv, src->mv, sizeof(dst->mv));
}

// The search block `base`, loaded at the macroblock's corner, moved to
// (x, y) of the macroblock with partition size `part`: what the loader
// gives for that block, without looking the planes up again.
void move_block(const yatz_encoder* h, yatz_me_block* m, const yatz_me_block* base, int part, int x, int y)
{
    // The moved fields are read from base: reading them back from m right
    // after the copy would wait on the copy's stores.
    *m = *base;
    m->partition = part;
    yatz_me_block_place(h, m, base->src, base->ref_planes, base->ref_fullpel, base->integral, base->ref_stride, x, y);
}

yatz_mb_analysis_list& list_of(yatz_mb_analysis* a, int l) { return l ? a->l1 : a->l0; }

// Field offset of the chroma vector of reference r in 4:2:0.
int chroma_mv_offset(const yatz_encoder* h, int r)
{
    const yatz_macroblock_state& mb = h->mb;
    return mb.b_interlaced && h->sps->chroma_format_idc == 1 && (r & 1) ? ((mb.i_mb_y & 1) ? 2 : -2) : 0;
}

// Chroma cost of the average of m0 and m1 (partition size of m0).
int bi_chroma_cost(yatz_encoder* h, const yatz_me_block* m0, const yatz_me_block* m1, int weight)
{
    const yatz_macroblock_state& mb = h->mb;
    const int part = m0->partition;
    const int w = yatz_pixel_size[part].w, hgt = yatz_pixel_size[part].h;
    alignas(64) pixel pix[2][2][16 * 16];
    alignas(64) pixel avg[16 * 16];
    const yatz_me_block* m[2] = {m0, m1};
    int cost = 0;
    if (h->sps->chroma_format_idc == 3)
    {
        for (int c = 1; c < 3; c++)
        {
            for (int l = 0; l < 2; l++)
                h->mc.mc_luma(pix[l][0], 16, const_cast<pixel**>(&m[l]->ref_planes[4 * c]), m[l]->ref_stride[c],
                              m[l]->mv[0], m[l]->mv[1], w, hgt, &yatz_weight_none[c]);
            h->mc.avg[part](avg, 16, pix[0][0], 16, pix[1][0], 16, weight);
            cost += h->pixf.mbcmp[part](m0->src[c], YATZ_FENC_STRIDE, avg, 16);
        }
        return cost;
    }
    const int v = mb.chroma_v_shift;
    for (int l = 0; l < 2; l++)
        h->mc.mc_chroma(pix[l][0], pix[l][1], 16, m[l]->ref_planes[4], m[l]->ref_stride[1], m[l]->mv[0],
                        (2 * (m[l]->mv[1] + chroma_mv_offset(h, m[l]->ref_index))) >> v, w / 2, hgt >> v);
    const int cpart = h->luma2chroma_pixel[part];
    for (int c = 0; c < 2; c++)
    {
        h->mc.avg[cpart](avg, 16, pix[0][c], 16, pix[1][c], 16, weight);
        cost += h->pixf.mbcmp[cpart](m0->src[c + 1], YATZ_FENC_STRIDE, avg, 16);
    }
    return cost;
}

// mbcmp of the luma average of m0 and m1 at their vectors.
int bi_luma_satd(yatz_encoder* h, const yatz_me_block* m0, const yatz_me_block* m1, int weight)
{
    const int part = m0->partition;
    const int w = yatz_pixel_size[part].w, hgt = yatz_pixel_size[part].h;
    alignas(64) pixel pix[2][16 * 16];
    alignas(64) pixel avg[16 * 16];
    pixel* src[2];
    intptr_t stride[2] = {16, 16};
    const yatz_me_block* m[2] = {m0, m1};
    for (int l = 0; l < 2; l++)
    {
        // The vector as the word the search stored (see copy_mv).
        uint32_t mv;
        memcpy(&mv, m[l]->mv, sizeof(mv));
        src[l] = yatz_me_ref_block(h, pix[l], &stride[l], const_cast<pixel**>(m[l]->ref_planes), m[l]->ref_stride[0],
                               (int16_t)(mv & 0xffff), (int16_t)(mv >> 16), w, hgt, &yatz_weight_none[0]);
    }
    h->mc.avg[part](avg, 16, src[0], stride[0], src[1], stride[1], weight);
    return h->pixf.mbcmp[part](m0->src[0], YATZ_FENC_STRIDE, avg, 16);
}

int weight_of(const yatz_encoder* h, const yatz_me_block* m0, const yatz_me_block* m1)
{
    return h->mb.bipred_weight[m0->ref_index][m1->ref_index];
}

// Bi cost of a pair: luma, both vector and reference costs, and chroma with
// chroma motion estimation.
int bi_cost(yatz_encoder* h, const yatz_me_block* m0, const yatz_me_block* m1)
{
    const int weight = weight_of(h, m0, m1);
    int cost = bi_luma_satd(h, m0, m1, weight) + m0->cost_mv + m1->cost_mv + m0->ref_cost + m1->ref_cost;
    if (h->mb.b_chroma_me)
        cost += bi_chroma_cost(h, m0, m1, weight);
    return cost;
}

// The cache entries of 8x8 block i by its sub-partition code.
void cache_b8x8(yatz_encoder* h, yatz_mb_analysis* a, int i)
{
    yatz_macroblock_state& mb = h->mb;
    const int x = 2 * (i & 1), y = 2 * (i >> 1), sub = mb.i_sub_partition[i];
    for (int l = 0; l < 2; l++)
        if (sub == YATZ_D_DIRECT_8x8)
        {
            yatz_cache_fill_ref(h, l, x, y, 2, 2, mb.cache.direct_ref[l][i]);
            yatz_cache_fill_mv(h, l, x, y, 2, 2, mb.cache.direct_mv[l][i]);
        }
        else
            cache_use(h, l, x, y, 2, 2, yatz_mb_partition_listX_table[l][sub] ? &list_of(a, l).me8x8[i] : nullptr);
}

// Bi and type costs and the decision of 8x8 block i, its lists searched.
int decide8x8(yatz_encoder* h, yatz_mb_analysis* a, int i)
{
    yatz_me_block* m0 = &a->l0.me8x8[i];
    yatz_me_block* m1 = &a->l1.me8x8[i];
    const int weight = weight_of(h, m0, m1);
    a->satd8x8[2][i] = bi_luma_satd(h, m0, m1, weight);
    int bi = a->satd8x8[2][i] + m0->cost_mv + m1->cost_mv + m0->ref_cost + m1->ref_cost + 5 * a->lambda;
    m0->cost += 3 * a->lambda;
    m1->cost += 3 * a->lambda;
    if (h->mb.b_chroma_me)
    {
        const int c = bi_chroma_cost(h, m0, m1, weight);
        bi += c;
        a->satd8x8[2][i] += c;
    }
    int code = YATZ_D_L0_8x8, cost = m0->cost;
    if (m1->cost < cost)
        code = YATZ_D_L1_8x8, cost = m1->cost;
    if (bi < cost)
        code = YATZ_D_BI_8x8, cost = bi;
    if (a->cost8x8_direct[i] < cost)
        code = YATZ_D_DIRECT_8x8, cost = a->cost8x8_direct[i];
    h->mb.i_sub_partition[i] = (uint8_t)code;
    cache_b8x8(h, a, i);
    return cost;
}

// Chroma position (source stride 16, reconstruction stride 32) of 8x8 block i.
int chroma_src_offset(const yatz_encoder* h, int i, int stride)
{
    return ((8 * (i & 1)) >> h->mb.chroma_h_shift) + ((8 * (i >> 1)) >> h->mb.chroma_v_shift) * stride;
}

} // namespace

void yatz_mb_analyse_inter_direct(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    pixel** fenc = mb.pic.p_fenc;
    pixel** fdec = mb.pic.p_fdec;
    const bool chroma = mb.b_chroma_me;
    a->cost16x16_direct = a->lambda;
    if (h->param.analyse.inter & YATZ_ANALYSE_BSUB16x16)
    {
        const int cpart = h->luma2chroma_pixel[YATZ_PIXEL_8x8];
        for (int i = 0; i < 4; i++)
        {
            const int lo = 8 * (i & 1) + 8 * (i >> 1) * YATZ_FENC_STRIDE;
            const int ld = 8 * (i & 1) + 8 * (i >> 1) * YATZ_FDEC_STRIDE;
            int d = h->pixf.mbcmp[YATZ_PIXEL_8x8](fenc[0] + lo, YATZ_FENC_STRIDE, fdec[0] + ld, YATZ_FDEC_STRIDE);
            if (chroma)
            {
                const int co = chroma_src_offset(h, i, YATZ_FENC_STRIDE);
                const int cd = chroma_src_offset(h, i, YATZ_FDEC_STRIDE);
                for (int c = 1; c < 3; c++)
                    d += h->pixf.mbcmp[cpart](fenc[c] + co, YATZ_FENC_STRIDE, fdec[c] + cd, YATZ_FDEC_STRIDE);
            }
            a->cost16x16_direct += d;
            a->cost8x8_direct[i] = d + a->lambda;
        }
    }
    else
    {
        a->cost16x16_direct += h->pixf.mbcmp[YATZ_PIXEL_16x16](fenc[0], YATZ_FENC_STRIDE, fdec[0], YATZ_FDEC_STRIDE);
        if (chroma)
        {
            const int cpart = h->luma2chroma_pixel[YATZ_PIXEL_16x16];
            for (int c = 1; c < 3; c++)
                a->cost16x16_direct += h->pixf.mbcmp[cpart](fenc[c], YATZ_FENC_STRIDE, fdec[c], YATZ_FDEC_STRIDE);
        }
    }
}

namespace {

// The 16x16 search of list l in reference r into the list's best. Every
// cost is below the starting one, so reference 0 (the first searched) is
// searched in place.
void search16x16(yatz_encoder* h, yatz_mb_analysis* a, int l, int r, int* thresh)
{
    yatz_macroblock_state& mb = h->mb;
    yatz_mb_analysis_list& list = list_of(a, l);
    yatz_me_block trial;
    yatz_me_block* m = r ? &trial : &list.me16x16;
    yatz_me_clear_results(m);
    yatz_mb_load_b_search_block(h, a, m, l, YATZ_PIXEL_16x16, 0, 0, r);
    yatz_mb_predict_mv_16x16(h, l, r, m->mvp);
    int16_t mvc[9][2];
    int i_mvc = 0;
    yatz_mb_predict_mv_ref16x16(h, l, r, mvc, &i_mvc);
    yatz_me_search_ref(h, m, mvc, i_mvc, thresh);
    m->cost += m->ref_cost;
    if (r && m->cost < list.me16x16.cost)
        keep(&list.me16x16, m);
    copy_mv(list.mvc[r][0], m->mv);
    copy_mv(mb.mvr[l][r][mb.i_mb_xy], m->mv);
}

// After reference 0 of list l: false when the macroblock became B_SKIP.
bool fast_skip(yatz_encoder* h, yatz_mb_analysis* a, int l)
{
    yatz_macroblock_state& mb = h->mb;
    if (!a->try_skip)
        return true;
    const int16_t* mv = list_of(a, l).me16x16.mv;
    if (std::abs(mv[0] - mb.cache.direct_mv[l][0][0]) + std::abs(mv[1] - mb.cache.direct_mv[l][0][1]) > 1)
    {
        a->try_skip = 0;
        return true;
    }
    if (l == 1)
        return true;
    mb.i_type = YATZ_B_SKIP;
    yatz_analyse_update_cache(h, a);
    return false;
}

// Zero-vector chroma of reference r of list l at the macroblock into u, v
// (stride 16).
void zero_chroma(yatz_encoder* h, int l, int r, pixel* u, pixel* v)
{
    yatz_macroblock_state& mb = h->mb;
    const int vs = mb.chroma_v_shift;
    pixel* plane = mb.pic.p_fref[l][r][4];
    if (mb.b_interlaced && h->sps->chroma_format_idc == 1 && (r & 1))
    {
        h->mc.mc_chroma(u, v, 16, plane, mb.pic.i_stride[1], 0, (mb.i_mb_y & 1) ? 2 : -2, 8, 8);
        return;
    }
    alignas(64) pixel buf[16 * 16];
    h->mc.load_deinterleave_chroma_fenc(buf, plane, mb.pic.i_stride[1], 16 >> vs);
    for (int y = 0; y < (16 >> vs); y++)
        for (int x = 0; x < 8; x++)
        {
            u[x + 16 * y] = buf[x + YATZ_FENC_STRIDE * y];
            v[x + 16 * y] = buf[8 + x + YATZ_FENC_STRIDE * y];
        }
}

int zero_chroma_cost(yatz_encoder* h, yatz_mb_analysis* a, int weight)
{
    yatz_macroblock_state& mb = h->mb;
    const int r0 = a->l0.bi16x16.ref_index, r1 = a->l1.bi16x16.ref_index;
    alignas(64) pixel avg[16 * 16];
    int cost = 0;
    if (h->sps->chroma_format_idc == 3)
    {
        for (int c = 1; c < 3; c++)
        {
            h->mc.avg[YATZ_PIXEL_16x16](avg, 16, mb.pic.p_fref[0][r0][4 * c], mb.pic.i_stride[c],
                                        mb.pic.p_fref[1][r1][4 * c], mb.pic.i_stride[c], weight);
            cost += h->pixf.mbcmp[YATZ_PIXEL_16x16](mb.pic.p_fenc[c], YATZ_FENC_STRIDE, avg, 16);
        }
        return cost;
    }
    alignas(64) pixel pix[2][2][16 * 16];
    zero_chroma(h, 0, r0, pix[0][0], pix[0][1]);
    zero_chroma(h, 1, r1, pix[1][0], pix[1][1]);
    const int cpart = h->luma2chroma_pixel[YATZ_PIXEL_16x16];
    for (int c = 0; c < 2; c++)
    {
        h->mc.avg[cpart](avg, 16, pix[0][c], 16, pix[1][c], 16, weight);
        cost += h->pixf.mbcmp[cpart](mb.pic.p_fenc[c + 1], YATZ_FENC_STRIDE, avg, 16);
    }
    return cost;
}

} // namespace

void yatz_mb_analyse_inter_b16x16(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    int thresh[2] = {kCostInf, kCostInf};
    int* t[2];
    for (int l = 0; l < 2; l++)
    {
        list_of(a, l).me16x16.cost = kCostInf;
        t[l] = a->early_terminate && mb.pic.i_fref[l] > 1 ? &thresh[l] : nullptr;
    }
    // List 1 first; while the skip is still possible it stops before its
    // reference 1 and resumes after list 0.
    int next1 = 0;
    for (; next1 < mb.pic.i_fref[1]; next1++)
    {
        if (next1 == 1 && a->try_skip)
            break;
        search16x16(h, a, 1, next1, t[1]);
        if (next1 == 0)
            fast_skip(h, a, 1);
    }
    for (int r = 0; r < mb.pic.i_fref[0]; r++)
    {
        search16x16(h, a, 0, r, t[0]);
        if (r == 0 && !fast_skip(h, a, 0))
            return;
    }
    for (; next1 < mb.pic.i_fref[1]; next1++)
        search16x16(h, a, 1, next1, t[1]);

    keep(&a->l0.bi16x16, &a->l0.me16x16);
    keep(&a->l1.bi16x16, &a->l1.me16x16);
    yatz_me_block* b0 = &a->l0.bi16x16;
    yatz_me_block* b1 = &a->l1.bi16x16;
    const int weight = weight_of(h, b0, b1);
    a->cost16x16_bi = bi_cost(h, b0, b1);
    if (b0->mv[0] | b0->mv[1] | b1->mv[0] | b1->mv[1])
    {
        const int r0 = b0->ref_index, r1 = b1->ref_index;
        alignas(64) pixel avg[16 * 16];
        h->mc.avg[YATZ_PIXEL_16x16](avg, 16, mb.pic.p_fref[0][r0][0], mb.pic.i_stride[0], mb.pic.p_fref[1][r1][0],
                                    mb.pic.i_stride[0], weight);
        const int mv0 = a->mv_cost[-b0->mvp[0]] + a->mv_cost[-b0->mvp[1]];
        const int mv1 = a->mv_cost[-b1->mvp[0]] + a->mv_cost[-b1->mvp[1]];
        int cost00 = h->pixf.mbcmp[YATZ_PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE, avg, 16) + b0->ref_cost +
                     b1->ref_cost + mv0 + mv1;
        if (mb.b_chroma_me && cost00 < a->cost16x16_bi)
            cost00 += zero_chroma_cost(h, a, weight);
        if (cost00 < a->cost16x16_bi)
        {
            b0->mv[0] = b0->mv[1] = b1->mv[0] = b1->mv[1] = 0;
            b0->cost_mv = mv0;
            b1->cost_mv = mv1;
            a->cost16x16_bi = cost00;
        }
    }
    a->cost16x16_bi += 5 * a->lambda;
    a->l0.me16x16.cost += 3 * a->lambda;
    a->l1.me16x16.cost += 3 * a->lambda;
}

void yatz_mb_analyse_inter_b8x8(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    mb.i_partition = YATZ_D_8x8;
    a->cost8x8_bi = 0;
    for (int i = 0; i < 4; i++)
    {
        const int x8 = i & 1, y8 = i >> 1;
        for (int l = 0; l < 2; l++)
        {
            yatz_mb_analysis_list& list = list_of(a, l);
            const int r = list.me16x16.ref_index;
            yatz_me_block* m = &list.me8x8[i];
            yatz_mb_load_b_search_block(h, a, m, l, YATZ_PIXEL_8x8, 8 * x8, 8 * y8, r);
            yatz_cache_fill_ref(h, l, 2 * x8, 2 * y8, 2, 2, r);
            yatz_mb_predict_mv(h, l, 4 * i, 2, m->mvp);
            int16_t mvc[1][2] = {{list.me16x16.mv[0], list.me16x16.mv[1]}};
            yatz_me_search_ref(h, m, mvc, 1, nullptr);
            a->satd8x8[l][i] = m->cost - m->cost_mv;
            m->cost += m->ref_cost;
            yatz_cache_fill_mv(h, l, 2 * x8, 2 * y8, 2, 2, m->mv);
            copy_mv(list.mvc[r][i + 1], m->mv);
        }
        a->cost8x8_bi += decide8x8(h, a, i);
    }
    a->cost8x8_bi += 9 * a->lambda;
}

void yatz_mb_analyse_inter_b8x8_mixed_ref(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    int last[2];
    for (int l = 0; l < 2; l++)
    {
        last[l] = mb.pic.i_fref[l] - 1;
        if (last[l] > 0 && list_of(a, l).me16x16.ref_index == 0 && mb.i_mb_type_top > 0 && mb.i_mb_type_left[0] > 0)
        {
            // Up-left, up, two and four right of up, left and two below left.
            static const int8_t around[6] = {-9, -8, -6, -4, -1, 15};
            int m = 0;
            for (int k : around)
                if (mb.cache.ref[l][12 + k] > m)
                    m = mb.cache.ref[l][12 + k];
            last[l] = m;
        }
    }
    // Each reference's planes are looked up once; the blocks move from there.
    yatz_me_block base[2][32];
    for (int l = 0; l < 2; l++)
        for (int r = 0; r <= last[l]; r++)
        {
            yatz_me_clear_results(&base[l][r]);
            yatz_mb_load_b_search_block(h, a, &base[l][r], l, YATZ_PIXEL_8x8, 0, 0, r);
        }
    mb.i_partition = YATZ_D_8x8;
    a->cost8x8_bi = 0;
    for (int i = 0; i < 4; i++)
    {
        const int x8 = i & 1, y8 = i >> 1;
        for (int l = 0; l < 2; l++)
        {
            yatz_mb_analysis_list& list = list_of(a, l);
            yatz_me_block* best = &list.me8x8[i];
            // Every cost is below the starting one: reference 0 is searched
            // in place.
            for (int r = 0; r <= last[l]; r++)
            {
                yatz_me_block trial;
                yatz_me_block* m = r ? &trial : best;
                move_block(h, m, &base[l][r], YATZ_PIXEL_8x8, 8 * x8, 8 * y8);
                yatz_cache_fill_ref(h, l, 2 * x8, 2 * y8, 2, 2, r);
                yatz_mb_predict_mv(h, l, 4 * i, 2, m->mvp);
                yatz_me_search_ref(h, m, list.mvc[r], i + 1, nullptr);
                m->cost += m->ref_cost;
                if (!r || m->cost < best->cost)
                {
                    if (r)
                        keep(best, m);
                    a->satd8x8[l][i] = m->cost - m->cost_mv - m->ref_cost;
                }
                copy_mv(list.mvc[r][i + 1], m->mv);
            }
            yatz_cache_fill_ref(h, l, 2 * x8, 2 * y8, 2, 2, best->ref_index);
            yatz_cache_fill_mv(h, l, 2 * x8, 2 * y8, 2, 2, best->mv);
        }
        a->cost8x8_bi += decide8x8(h, a, i);
    }
    a->cost8x8_bi += 9 * a->lambda;
}

void yatz_mb_analyse_b_estimates(yatz_encoder* h, yatz_mb_analysis* a)
{
    for (int columns = 0; columns < 2; columns++)
    {
        int* est = columns ? a->cost_est8x16 : a->cost_est16x8;
        int code[2];
        for (int i = 0; i < 2; i++)
        {
            const int b0 = columns ? i : 2 * i, b1 = columns ? i + 2 : 2 * i + 1;
            int sat[3], avg[2];
            for (int l = 0; l < 3; l++)
                sat[l] = a->satd8x8[l][b0] + a->satd8x8[l][b1];
            for (int l = 0; l < 2; l++)
            {
                const yatz_me_block* m = list_of(a, l).me8x8;
                avg[l] = (m[b0].cost_mv + m[b0].ref_cost + m[b1].cost_mv + m[b1].ref_cost + 1) >> 1;
            }
            const int cand[3] = {sat[0] + avg[0], sat[1] + avg[1], sat[2] + avg[0] + avg[1]};
            // Nothing below the infinite cost keeps the first candidate's code.
            int best = COST_MAX;
            code[i] = YATZ_D_L0_8x8;
            for (int k = 0; k < 3; k++)
                if (cand[k] < best)
                {
                    best = cand[k];
                    code[i] = YATZ_D_L0_8x8 + 4 * k;
                }
            est[i] = best;
        }
        est[1] += a->lambda * yatz_i_mb_b16x8_cost_table[YATZ_B_L0_L0 + 3 * (code[0] >> 2) + (code[1] >> 2)];
    }
}

namespace {

// 16x8 (columns false) or 8x16 halves over the references of their 8x8
// blocks, bi-predicted or not.
void search_bhalves(yatz_encoder* h, yatz_mb_analysis* a, int best, bool columns)
{
    yatz_macroblock_state& mb = h->mb;
    int* total = columns ? &a->cost8x16_bi : &a->cost16x8_bi;
    int* codes = columns ? a->partition8x16 : a->partition16x8;
    const int* est = columns ? a->cost_est8x16 : a->cost_est16x8;
    const int part = columns ? YATZ_PIXEL_8x16 : YATZ_PIXEL_16x8;
    mb.i_partition = columns ? YATZ_D_8x16 : YATZ_D_16x8;
    *total = 0;
    for (int i = 0; i < 2; i++)
    {
        const int b0 = columns ? i : 2 * i, b1 = columns ? i + 2 : 2 * i + 1;
        const int x = columns ? 2 * i : 0, y = columns ? 0 : 2 * i;
        const int w = columns ? 2 : 4, hgt = columns ? 4 : 2;
        yatz_me_block* half[2];
        for (int l = 0; l < 2; l++)
        {
            yatz_mb_analysis_list& list = list_of(a, l);
            yatz_me_block* out = columns ? &list.me8x16[i] : &list.me16x8[i];
            half[l] = out;
            const int ra = list.me8x8[b0].ref_index, rb = list.me8x8[b1].ref_index;
            // The first reference's result is always kept: searched in place.
            for (int pass = 0; pass < (ra == rb ? 1 : 2); pass++)
            {
                const int r = pass ? rb : ra;
                yatz_me_block trial;
                yatz_me_block* m = pass ? &trial : out;
                yatz_me_clear_results(m);
                yatz_mb_load_b_search_block(h, a, m, l, part, 4 * x, 4 * y, r);
                yatz_cache_fill_ref(h, l, x, y, w, hgt, r);
                yatz_mb_predict_mv(h, l, columns ? 4 * i : 8 * i, columns ? 2 : 4, m->mvp);
                int16_t mvc[3][2];
                copy_mv(mvc[0], list.mvc[r][0]);
                copy_mv(mvc[1], list.mvc[r][b0 + 1]);
                copy_mv(mvc[2], list.mvc[r][b1 + 1]);
                yatz_me_search_ref(h, m, mvc, 3, nullptr);
                m->cost += m->ref_cost;
                if (pass && m->cost < out->cost)
                    keep(out, m);
            }
        }
        const int bi = bi_cost(h, half[0], half[1]);
        int code = YATZ_D_L0_8x8, cost = half[0]->cost;
        if (half[1]->cost < cost)
            code = YATZ_D_L1_8x8, cost = half[1]->cost;
        if (bi + a->lambda < cost)
            code = YATZ_D_BI_8x8, cost = bi;
        codes[i] = code;
        *total += cost;
        if (i == 0 && a->early_terminate &&
            (int64_t)cost + est[1] > (int64_t)best * (16 + (a->mbrd != 0) + (mb.i_psy_rd != 0)) / 16)
        {
            *total = COST_MAX;
            return;
        }
        for (int l = 0; l < 2; l++)
            cache_use(h, l, x, y, w, hgt, yatz_mb_partition_listX_table[l][code] ? half[l] : nullptr);
    }
    const int type = YATZ_B_L0_L0 + 3 * (codes[0] >> 2) + (codes[1] >> 2);
    (columns ? a->type8x16 : a->type16x8) = type;
    *total += a->lambda * yatz_i_mb_b16x8_cost_table[type];
}

} // namespace

void yatz_mb_analyse_inter_b16x8(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd)
{
    search_bhalves(h, a, i_best_satd, false);
}

void yatz_mb_analyse_inter_b8x16(yatz_encoder* h, yatz_mb_analysis* a, int i_best_satd)
{
    search_bhalves(h, a, i_best_satd, true);
}

void yatz_refine_bidir(yatz_encoder* h, yatz_mb_analysis* a)
{
    yatz_macroblock_state& mb = h->mb;
    // Only the searched types have pairs in the record. A direct or skipped
    // macroblock carries the co-located partitioning, so its partition may
    // be 16x8, 8x16 or 8x8 while the half codes and the 8x8 blocks of the
    // record were never set for it (a half search abandoned or not run).
    if (mb.i_type < YATZ_B_L0_L0 || mb.i_type > YATZ_B_8x8)
        return;
    auto pair = [&](yatz_me_block* m0, yatz_me_block* m1) {
        yatz_me_refine_bidir_satd(h, m0, m1, weight_of(h, m0, m1));
    };
    switch (mb.i_partition)
    {
    case YATZ_D_16x16:
        if (mb.i_type == YATZ_B_BI_BI)
            pair(&a->l0.bi16x16, &a->l1.bi16x16);
        break;
    case YATZ_D_16x8:
        for (int i = 0; i < 2; i++)
            if (a->partition16x8[i] == YATZ_D_BI_8x8)
                pair(&a->l0.me16x8[i], &a->l1.me16x8[i]);
        break;
    case YATZ_D_8x16:
        for (int i = 0; i < 2; i++)
            if (a->partition8x16[i] == YATZ_D_BI_8x8)
                pair(&a->l0.me8x16[i], &a->l1.me8x16[i]);
        break;
    case YATZ_D_8x8:
        for (int i = 0; i < 4; i++)
            if (mb.i_sub_partition[i] == YATZ_D_BI_8x8)
                pair(&a->l0.me8x8[i], &a->l1.me8x8[i]);
        break;
    }
}

namespace {

// Whether the 16x16 candidate of B type `type` (one list or both) has the
// motion of a 16x16 direct prediction.
bool on_direct_motion(const yatz_encoder* h, const yatz_mb_analysis* a, int type)
{
    const yatz_macroblock_state& mb = h->mb;
    if (mb.cache.direct_partition != YATZ_D_16x16)
        return false;
    const bool bi = type == YATZ_B_BI_BI;
    for (int l = 0; l < 2; l++)
    {
        const yatz_mb_analysis_list& list = l ? a->l1 : a->l0;
        const yatz_me_block& m = bi ? list.bi16x16 : list.me16x16;
        if (!bi && type != (l ? YATZ_B_L1_L1 : YATZ_B_L0_L0))
        {
            if (mb.cache.direct_ref[l][0] >= 0)
                return false;
        }
        else if (mb.cache.direct_ref[l][0] != m.ref_index || mb.cache.direct_mv[l][0][0] != m.mv[0] ||
                 mb.cache.direct_mv[l][0][1] != m.mv[1])
            return false;
    }
    return true;
}

} // namespace

void yatz_mb_analyse_b_rd(yatz_encoder* h, yatz_mb_analysis* a, int i_satd, pixel* aside)
{
    yatz_macroblock_state& mb = h->mb;
    // The product wraps in 32 bits as the bound's definition has it.
    const int thresh =
        a->early_terminate ? (int32_t)((uint32_t)i_satd * (uint32_t)(17 + (mb.i_psy_rd != 0))) / 16 + 1 : COST_MAX;
    auto passes = [&](int satd, int rd) { return satd < thresh && rd == COST_MAX; };
    // The reconstruction's planes while the candidates after a kept direct
    // prediction are coded aside (inter coding reads no neighbours there).
    pixel* fdec[3] = {};
    auto evaluate = [&](int type, int partition, int* rd) {
        if (a->direct_kept && !fdec[0])
        {
            a->direct_kept = aside ? 2 : 0;
            if (aside)
                for (int p = 0; p < 3; p++)
                {
                    fdec[p] = mb.pic.p_fdec[p];
                    mb.pic.p_fdec[p] = aside + (fdec[p] - mb.pic.fdec_buf);
                }
        }
        mb.i_type = type;
        mb.i_partition = partition;
        yatz_analyse_update_cache(h, a);
        *rd = yatz_rd_cost_mb(h, a->lambda2);
    };
    int64_t direct_d = -1;
    if (a->direct_available && a->rd16x16_direct == COST_MAX)
    {
        mb.i_type = YATZ_B_DIRECT;
        mb.b_skip_mc = 1;
        yatz_analyse_update_cache(h, a);
        a->rd16x16_direct = yatz_rd_cost_direct(h, a->lambda2, a->ssd_direct - 1, &direct_d);
        mb.b_skip_mc = 0;
        // An encode that ended as a skip (skips allowed, nothing coded)
        // added no residual and, without deblocking, left the prediction.
        a->direct_kept = mb.b_allow_skip && !(mb.i_cbp_luma | mb.i_cbp_chroma) && !mb.b_deblock_rdo;
    }
    // A 16x16 candidate on direct's motion predicts and codes as direct
    // did: while that encode is the macroblock's (and was not deblocked)
    // only its own syntax is counted. At most one has the lists direct uses.
    if (direct_d >= 0 && !mb.b_deblock_rdo)
    {
        const struct
        {
            int satd;
            int* rd;
            int type;
        } same[] = {{a->l0.me16x16.cost, &a->l0.rd16x16, YATZ_B_L0_L0},
                    {a->l1.me16x16.cost, &a->l1.rd16x16, YATZ_B_L1_L1},
                    {a->cost16x16_bi, &a->rd16x16_bi, YATZ_B_BI_BI}};
        for (const auto& c : same)
            if (passes(c.satd, *c.rd) && on_direct_motion(h, a, c.type))
            {
                mb.i_type = c.type;
                mb.i_partition = YATZ_D_16x16;
                yatz_analyse_update_cache(h, a);
                *c.rd = yatz_rd_cost_recounted(h, a->lambda2, direct_d);
                break;
            }
    }
    mb.i_partition = YATZ_D_16x16;
    if (passes(a->l0.me16x16.cost, a->l0.rd16x16))
        evaluate(YATZ_B_L0_L0, YATZ_D_16x16, &a->l0.rd16x16);
    if (passes(a->l1.me16x16.cost, a->l1.rd16x16))
        evaluate(YATZ_B_L1_L1, YATZ_D_16x16, &a->l1.rd16x16);
    if (passes(a->cost16x16_bi, a->rd16x16_bi))
        evaluate(YATZ_B_BI_BI, YATZ_D_16x16, &a->rd16x16_bi);
    if (passes(a->cost8x8_bi, a->rd8x8_bi))
    {
        evaluate(YATZ_B_8x8, YATZ_D_8x8, &a->rd8x8_bi);
        for (int k = 0; k < 16; k++)
            mb.cache.skip[yatz_cache_slot(k & 3, k >> 2)] = 0;
    }
    if (passes(a->cost16x8_bi, a->rd16x8_bi))
        evaluate(a->type16x8, YATZ_D_16x8, &a->rd16x8_bi);
    if (passes(a->cost8x16_bi, a->rd8x16_bi))
        evaluate(a->type8x16, YATZ_D_8x16, &a->rd8x16_bi);
    if (fdec[0])
        for (int p = 0; p < 3; p++)
            mb.pic.p_fdec[p] = fdec[p];
}
