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

struct Refiner
{
    yatz_encoder* h;
    yatz_me_block* m;
    int part, bw, bh;
    bool chroma;
    int chroma_dy; // quarter samples added to the chroma vector's y
    // Held here: the kernels' stores could alias the record, so its fields
    // would be loaded again at every candidate.
    const uint16_t* cost_x; // by quarter-sample x, centred on the predictor
    const uint16_t* cost_y;
    yatz_pixel_cmp_t cmp;   // the mode-decision metric of the partition
    // The chroma set-up, for the same reason; filled only with chroma.
    bool b444 = false;
    int vshift = 0, cw = 0, ch = 0;
    yatz_pixel_cmp_t ccmp = nullptr; // 4:2:x: the chroma block's metric
    pixel* cplanes = nullptr;        // 4:2:x: the interleaved full-sample chroma plane
    intptr_t cstride = 0;
    yatz_weight_fn cweight[2] = {};  // 4:2:x: the chroma weighting, or none

    void set_chroma()
    {
        b444 = h->sps->chroma_format_idc == 3;
        vshift = h->mb.chroma_v_shift;
        cw = bw >> 1, ch = bh >> vshift;
        ccmp = h->pixf.mbcmp[h->luma2chroma_pixel[part]];
        cplanes = m->ref_planes[4];
        cstride = m->ref_stride[1];
        for (int c = 1; c < 3; c++)
            cweight[c - 1] = m->weights[c].weight_kernels ? m->weights[c].weight_kernels[bw >> 3] : nullptr;
    }

    int mv_cost_at(int x, int y) const { return cost_x[x] + cost_y[y]; }

    // The integer-search metric of the prediction at (x, y) plus its cost.
    int fullpel_cost(int x, int y) const
    {
        alignas(64) pixel pix[16 * 16];
        intptr_t stride = 16;
        pixel* p = yatz_me_ref_block(h, pix, &stride, m->ref_planes, m->ref_stride[0], x, y, bw, bh, &m->weights[0]);
        return h->pixf.fullpel_cmp[part](m->src[0], YATZ_FENC_STRIDE, p, stride) + mv_cost_at(x, y);
    }

    // The mode-decision cost of (x, y); chroma is added only while the sum
    // stays below bcost. Inlined into the loops: out of line, the call and
    // its arguments cost more than the plane-pointer shortcut saves.
    __attribute__((always_inline)) int mode_cost(int x, int y, int bcost) const
    {
        alignas(64) pixel pix[16 * 16];
        intptr_t stride = 16;
        pixel* p = yatz_me_ref_block(h, pix, &stride, m->ref_planes, m->ref_stride[0], x, y, bw, bh, &m->weights[0]);
        int cost = cmp(m->src[0], YATZ_FENC_STRIDE, p, stride) + mv_cost_at(x, y);
        if (!chroma || cost >= bcost)
            return cost;
        if (b444)
        {
            for (int c = 1; c < 3 && cost < bcost; c++)
            {
                stride = 16;
                p = yatz_me_ref_block(h, pix, &stride, m->ref_planes + 4 * c, m->ref_stride[c], x, y, bw, bh,
                                      &m->weights[c]);
                cost += cmp(m->src[c], YATZ_FENC_STRIDE, p, stride);
            }
            return cost;
        }
        h->mc.mc_chroma(pix, pix + 8, 16, cplanes, cstride, x, (2 * (y + chroma_dy)) >> vshift, cw, ch);
        for (int c = 1; c < 3 && cost < bcost; c++)
        {
            pixel* block = pix + 8 * (c - 1);
            if (cweight[c - 1])
                cweight[c - 1](block, 16, block, 16, &m->weights[c], ch);
            cost += ccmp(m->src[c], YATZ_FENC_STRIDE, block, 16);
        }
        return cost;
    }
};

} // namespace

void yatz_refine_subpel(yatz_encoder* h, yatz_me_block* m, int hpel_iters, int qpel_iters, int* halfpel_thresh,
                   int b_refine_qpel)
{
    const yatz_macroblock_state& mb = h->mb;
    Refiner r{h, m, m->partition, yatz_pixel_size[m->partition].w, yatz_pixel_size[m->partition].h, false, 0,
              m->mv_cost - m->mvp[0], m->mv_cost - m->mvp[1], h->pixf.mbcmp_refplane[m->partition]};
    r.chroma = mb.b_chroma_me && (r.part <= YATZ_PIXEL_8x8 || h->sps->chroma_format_idc == 3);
    if (r.chroma)
        r.set_chroma();
    if (mb.chroma_v_shift && mb.b_interlaced && (m->ref_index & 1))
        r.chroma_dy = mb.i_mb_y & 1 ? 2 : -2;
    const int subme = mb.i_subpel_refine;
    int bx = m->mv[0], by = m->mv[1], bcost = m->cost;

    if (hpel_iters)
    {
        if (subme <= 2)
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
            pixel* up = yatz_me_ref_block(h, buf, &stride, m->ref_planes, m->ref_stride[0], bx, by - 2, r.bw, r.bh + 1,
                                      &m->weights[0]);
            pixel* left = yatz_me_ref_block(h, buf + 32, &stride, m->ref_planes, m->ref_stride[0], bx - 2, by, r.bw + 4,
                                        r.bh, &m->weights[0]);
            int costs[4];
            h->pixf.fullpel_cmp_x4[r.part](m->src[0], up, up + stride, left, left + 1, stride, costs);
            static const int8_t dx[4] = {0, 0, -2, 2}, dy[4] = {-2, 2, 0, 0};
            int best = -1;
            for (int d = 0; d < 4; d++)
            {
                const int cost = costs[d] + r.mv_cost_at(bx + dx[d], by + dy[d]);
                if (cost < bcost)
                    bcost = cost, best = d;
            }
            if (best < 0)
                break;
            bx += dx[best], by += dy[best];
        }
    }

    if (!b_refine_qpel && (h->pixf.mbcmp_refplane[0] != h->pixf.fullpel_cmp[0] || r.chroma))
        bcost = std::min(r.mode_cost(bx, by, COST_MAX), (int)COST_MAX);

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
    if (subme == 1)
    {
        if (inside())
        {
            alignas(64) pixel buf[4][64 * 16];
            for (int d = 0; d < 4; d++)
                h->mc.mc_luma(buf[d], 64, m->ref_planes, m->ref_stride[0], bx + qx[d], by + qy[d], r.bw, r.bh,
                              &m->weights[0]);
            int costs[4];
            h->pixf.fullpel_cmp_x4[r.part](m->src[0], buf[0], buf[1], buf[2], buf[3], 64, costs);
            int best = -1;
            for (int d = 0; d < 4; d++)
            {
                const int cost = costs[d] + r.mv_cost_at(bx + qx[d], by + qy[d]);
                if (cost < bcost)
                    bcost = cost, best = d;
            }
            if (best >= 0)
                bx += qx[best], by += qy[best];
        }
    }
    else
    {
        int last = -1;
        for (int i = 0; i < qpel_iters && inside(); i++)
        {
            const int ox = bx, oy = by;
            int best = -1;
            for (int d = 0; d < 4; d++)
            {
                if (!b_refine_qpel && last >= 0 && (d ^ 1) == last)
                    continue;
                const int cost = r.mode_cost(ox + qx[d], oy + qy[d], bcost);
                if (cost < bcost)
                    bcost = cost, best = d;
            }
            if (best < 0)
                break;
            bx = ox + qx[best], by = oy + qy[best];
            last = best;
        }
    }
    m->cost = bcost;
    store_mv(m, bx, by);
    m->cost_mv = r.mv_cost_at(bx, by);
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
