#include "yatz/encoder/analyse/subpel.h"

#include "yatz/common/rectangle.h"
#include "yatz/encoder/analyse/analyse.h"

#include <algorithm>
#include <cstring>

const uint8_t yatz_subpel_iterations[12][4] = {
    {0, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 1, 0}, {0, 2, 1, 0}, {0, 2, 1, 1},  {0, 2, 1, 2},
    {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 4, 10}, {0, 0, 4, 10}, {0, 0, 4, 10}, {0, 0, 4, 10},
};

namespace {

// The callers copy the vector as one 32-bit word soon after; written as two
// halves, that load would wait for both stores to leave the store queue.
inline void store_mv(yatz_me_block* m, int x, int y)
{
    const uint32_t mv = yatz_pack_mv(x, y);
    memcpy(m->mv, &mv, sizeof(mv));
}

// The luma side of a refinement, held here: the kernels' stores could alias
// the record, so its fields would be loaded again at every candidate.
struct Luma
{
    decltype(yatz_mc_functions::get_ref) get_ref;
    pixel** planes; // the four half-sample planes
    intptr_t stride;
    const yatz_weight* weight;
    bool weighted;
    pixel* src;
    const uint16_t* cost_x; // by quarter-sample x, centred on the predictor
    const uint16_t* cost_y;
    int bw, bh;

    int mv_cost_at(int x, int y) const { return cost_x[x] + cost_y[y]; }

    // As yatz_me_ref_block, from the held fields.
    __attribute__((always_inline)) pixel* block(pixel* dst, intptr_t* i_dst, int x, int y, int w, int h) const
    {
        if (!((x | y) & 1) && !weighted)
        {
            *i_dst = stride;
            return yatz_me_plane_block(planes, stride, x, y);
        }
        return get_ref(dst, i_dst, planes, stride, x, y, w, h, weight);
    }
};

// The chroma part of the mode-decision cost, set up only with chroma
// motion estimation, for the same reason.
struct Chroma
{
    bool b444;
    int dy; // quarter samples added to the vector's y
    int vshift, cw, ch;
    yatz_pixel_cmp_t cmp;      // 4:2:x: the chroma block's metric
    pixel* planes;             // 4:2:x: the interleaved full-sample plane
    intptr_t stride;
    yatz_weight_fn weight[2];  // 4:2:x: the weighting, or none

    void set(const yatz_encoder* h, const yatz_me_block* m, int part, int bw, int bh)
    {
        const yatz_macroblock_state& mb = h->mb;
        b444 = h->sps->chroma_format_idc == 3;
        dy = mb.chroma_v_shift && mb.b_interlaced && (m->ref_index & 1) ? (mb.i_mb_y & 1 ? 2 : -2) : 0;
        vshift = mb.chroma_v_shift;
        cw = bw >> 1, ch = bh >> vshift;
        cmp = h->pixf.mbcmp[h->luma2chroma_pixel[part]];
        planes = m->ref_planes[4];
        stride = m->ref_stride[1];
        for (int c = 1; c < 3; c++)
            weight[c - 1] = m->weights[c].weight_kernels ? m->weights[c].weight_kernels[bw >> 3] : nullptr;
    }
};

struct Refiner
{
    yatz_encoder* h;
    yatz_me_block* m;
    int part;
    Luma l;
    yatz_pixel_cmp_t cmp; // the mode-decision metric of the partition

    // The integer-search metric of the prediction at (x, y) plus its cost.
    int fullpel_cost(int x, int y) const
    {
        alignas(64) pixel pix[16 * 16];
        intptr_t stride = 16;
        pixel* p = l.block(pix, &stride, x, y, l.bw, l.bh);
        return h->pixf.fullpel_cmp[part](l.src, YATZ_FENC_STRIDE, p, stride) + l.mv_cost_at(x, y);
    }

    // The mode-decision cost of (x, y); chroma (with CHROMA) is added only
    // while the sum stays below bcost. Inlined into the loops: out of line,
    // the call and its arguments cost more than the plane-pointer shortcut
    // saves.
    template<bool CHROMA>
    __attribute__((always_inline)) int mode_cost(const Chroma* c, int x, int y, int bcost) const
    {
        alignas(64) pixel pix[16 * 16];
        intptr_t stride = 16;
        pixel* p = l.block(pix, &stride, x, y, l.bw, l.bh);
        int cost = cmp(l.src, YATZ_FENC_STRIDE, p, stride) + l.mv_cost_at(x, y);
        if (!CHROMA || cost >= bcost)
            return cost;
        if (c->b444)
        {
            for (int k = 1; k < 3 && cost < bcost; k++)
            {
                stride = 16;
                p = yatz_me_ref_block(h, pix, &stride, m->ref_planes + 4 * k, m->ref_stride[k], x, y, l.bw, l.bh,
                                      &m->weights[k]);
                cost += cmp(m->src[k], YATZ_FENC_STRIDE, p, stride);
            }
            return cost;
        }
        h->mc.mc_chroma(pix, pix + 8, 16, c->planes, c->stride, x, (2 * (y + c->dy)) >> c->vshift, c->cw, c->ch);
        for (int k = 1; k < 3 && cost < bcost; k++)
        {
            pixel* block = pix + 8 * (k - 1);
            if (c->weight[k - 1])
                c->weight[k - 1](block, 16, block, 16, &m->weights[k], c->ch);
            cost += c->cmp(m->src[k], YATZ_FENC_STRIDE, block, 16);
        }
        return cost;
    }

    // From the half-sample result on: its mode-decision cost (unless the
    // caller's record holds it already), the threshold, then the
    // quarter-sample steps. Luma alone runs its own copy: without the
    // chroma set-up live across the candidates, fewer values wait on the
    // stack.
    template<bool CHROMA>
    __attribute__((always_inline)) void finish(const Chroma* c, int bx, int by, int bcost, int qpel_iters,
                                               int* halfpel_thresh, int b_refine_qpel) const;
};

template<bool CHROMA>
inline void Refiner::finish(const Chroma* c, int bx, int by, int bcost, int qpel_iters, int* halfpel_thresh,
                            int b_refine_qpel) const
{
    const yatz_macroblock_state& mb = h->mb;
    if (!b_refine_qpel && (CHROMA || h->pixf.mbcmp_refplane[0] != h->pixf.fullpel_cmp[0]))
        bcost = std::min(mode_cost<CHROMA>(c, bx, by, COST_MAX), (int)COST_MAX);

    if (halfpel_thresh)
    {
        if ((7 * bcost) >> 3 > *halfpel_thresh)
        {
            m->cost = bcost;
            store_mv(m, bx, by);
            return;
        }
        if (bcost < *halfpel_thresh)
            *halfpel_thresh = bcost;
    }

    auto inside = [&] {
        return by > mb.mv_min_spel[1] && by < mb.mv_max_spel[1] && bx > mb.mv_min_spel[0] && bx < mb.mv_max_spel[0];
    };
    static const int8_t qx[4] = {0, 0, -1, 1}, qy[4] = {-1, 1, 0, 0};
    if (mb.i_subpel_refine == 1)
    {
        if (inside())
        {
            alignas(64) pixel buf[4][64 * 16];
            for (int d = 0; d < 4; d++)
                h->mc.mc_luma(buf[d], 64, l.planes, l.stride, bx + qx[d], by + qy[d], l.bw, l.bh, l.weight);
            int costs[4];
            h->pixf.fullpel_cmp_x4[part](l.src, buf[0], buf[1], buf[2], buf[3], 64, costs);
            int best = -1;
            for (int d = 0; d < 4; d++)
            {
                const int cost = costs[d] + l.mv_cost_at(bx + qx[d], by + qy[d]);
                if (cost < bcost)
                    bcost = cost, best = d;
            }
            if (best >= 0)
                bx += qx[best], by += qy[best];
        }
    }
    else
    {
        // The step back to the last centre, measured already (unless in
        // quarter-sample refinement mode); -1 none.
        int back = -1;
        for (int i = 0; i < qpel_iters && inside(); i++)
        {
            const int ox = bx, oy = by;
            int best = -1;
#pragma GCC unroll 4
            for (int d = 0; d < 4; d++)
            {
                if (d == back)
                    continue;
                const int cost = mode_cost<CHROMA>(c, ox + qx[d], oy + qy[d], bcost);
                if (cost < bcost)
                    bcost = cost, best = d;
            }
            if (best < 0)
                break;
            bx = ox + qx[best], by = oy + qy[best];
            if (!b_refine_qpel)
                back = best ^ 1;
        }
    }
    m->cost = bcost;
    store_mv(m, bx, by);
    m->cost_mv = l.mv_cost_at(bx, by);
}

} // namespace

void yatz_refine_subpel(yatz_encoder* h, yatz_me_block* m, int hpel_iters, int qpel_iters, int* halfpel_thresh,
                   int b_refine_qpel)
{
    const yatz_macroblock_state& mb = h->mb;
    const int part = m->partition;
    const Refiner r{h,
                    m,
                    part,
                    {h->mc.get_ref, m->ref_planes, m->ref_stride[0], &m->weights[0],
                     m->weights[0].weight_kernels != nullptr, m->src[0], m->mv_cost - m->mvp[0],
                     m->mv_cost - m->mvp[1], yatz_pixel_size[part].w, yatz_pixel_size[part].h},
                    h->pixf.mbcmp_refplane[part]};
    const Luma& l = r.l;
    int bx = m->mv[0], by = m->mv[1], bcost = m->cost;

    if (hpel_iters)
    {
        if (mb.i_subpel_refine <= 2)
        {
            const int px = std::min(std::max((int)m->mvp[0], mb.mv_min_spel[0] + 2), mb.mv_max_spel[0] - 2);
            const int py = std::min(std::max((int)m->mvp[1], mb.mv_min_spel[1] + 2), mb.mv_max_spel[1] - 2);
            if (px != bx || py != by)
            {
                const int cost = r.fullpel_cost(px, py);
                if (cost < bcost)
                    bcost = cost, bx = px, by = py;
            }
        }
        for (int i = 0; i < hpel_iters; i++)
        {
            // One block a row taller and one four columns wider give the
            // four half-sample neighbours.
            alignas(64) pixel buf[64 * 17];
            intptr_t stride = 64;
            pixel* up = l.block(buf, &stride, bx, by - 2, l.bw, l.bh + 1);
            pixel* left = l.block(buf + 32, &stride, bx - 2, by, l.bw + 4, l.bh);
            int costs[4];
            h->pixf.fullpel_cmp_x4[part](l.src, up, up + stride, left, left + 1, stride, costs);
            static const int8_t dx[4] = {0, 0, -2, 2}, dy[4] = {-2, 2, 0, 0};
            int best = -1;
            for (int d = 0; d < 4; d++)
            {
                const int cost = costs[d] + l.mv_cost_at(bx + dx[d], by + dy[d]);
                if (cost < bcost)
                    bcost = cost, best = d;
            }
            if (best < 0)
                break;
            bx += dx[best], by += dy[best];
        }
    }

    if (mb.b_chroma_me && (part <= YATZ_PIXEL_8x8 || h->sps->chroma_format_idc == 3))
    {
        Chroma c;
        c.set(h, m, part, l.bw, l.bh);
        r.finish<true>(&c, bx, by, bcost, qpel_iters, halfpel_thresh, b_refine_qpel);
    }
    else
        r.finish<false>(nullptr, bx, by, bcost, qpel_iters, halfpel_thresh, b_refine_qpel);
}

void yatz_me_refine_qpel(yatz_encoder* h, yatz_me_block* m)
{
    const uint8_t* it = yatz_subpel_iterations[h->mb.i_subpel_refine];
    if (m->partition <= YATZ_PIXEL_8x8)
        m->cost -= m->ref_cost;
    yatz_refine_subpel(h, m, it[0], it[1], nullptr, 1);
}

void yatz_me_refine_qpel_refdupe(yatz_encoder* h, yatz_me_block* m, int* halfpel_thresh)
{
    yatz_refine_subpel(h, m, 0, std::min((int)yatz_subpel_iterations[h->mb.i_subpel_refine][3], 2), halfpel_thresh, 0);
}
