/*
 * Moves chosen motion vectors by quarter samples to a cheaper position. A bi-predicted pair goes
 * through joint_search, which walks both lists' vectors together over a four-dimensional
 * neighbourhood; a single vector follows a hexagon and then a square. A cheap search cost on the
 * luma prediction screens the candidates, and in the RD forms those near the best one also get an
 * RD cost. The RD forms write predictions into the macroblock's reconstruction planes and
 * candidate vectors into its cache, so the winner's cache entries have to be written again at the
 * end.
 */
#include "yatz/encoder/analyse/brefine.h"

#include "yatz/common/dct.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/cachefill.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Entry 0 is the centre, so a winner of index 0 means no move. The other 32 change one or two
// coordinates by 1, which keeps each list's own shift inside the 3x3 square that ShiftCache holds.
const int8_t yatz_dia4d[33][4] = {
    {0, 0, 0, 0},   {0, 0, 0, 1},   {0, 0, 0, -1},  {0, 0, 1, 0},   {0, 0, -1, 0},  {0, 1, 0, 0},  {0, -1, 0, 0},
    {1, 0, 0, 0},   {-1, 0, 0, 0},  {0, 0, 1, 1},   {0, 0, -1, -1}, {0, 1, 1, 0},   {0, -1, -1, 0}, {1, 1, 0, 0},
    {-1, -1, 0, 0}, {1, 0, 0, 1},   {-1, 0, 0, -1}, {0, 1, 0, 1},   {0, -1, 0, -1}, {1, 0, 1, 0},  {-1, 0, -1, 0},
    {0, 0, -1, 1},  {0, 0, 1, -1},  {0, -1, 1, 0},  {0, 1, -1, 0},  {-1, 1, 0, 0},  {1, -1, 0, 0}, {1, 0, 0, -1},
    {-1, 0, 0, 1},  {0, -1, 0, 1},  {0, 1, 0, -1},  {-1, 0, 1, 0},  {1, 0, -1, 0},
};

namespace {

// Centre first: fill_shift_cache takes all nine, while the closing square step starts at 1 because
// its centre is already judged.
const int8_t square1[9][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

// Column and row, in 4x4 units, of a block in coding order: block 6 lies at column 2, row 1.
const uint8_t block_idx_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t block_idx_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// Screening limit, a sixteenth above the best search cost: 1600 gives 1700.
inline int rd_bound(int x) { return x + (x >> 4); }

// Vertical correction for 4:2:0 chroma when an interlaced macroblock uses an odd reference index,
// which means a field of the opposite parity. The sign follows the parity of the macroblock row;
// all other cases get 0.
int chroma_mv_offset(const yatz_encoder* h, int r)
{
    const yatz_macroblock_state& mb = h->mb;
    return mb.b_interlaced && h->sps->chroma_format_idc == 1 && (r & 1) ? ((mb.i_mb_y & 1) ? 2 : -2) : 0;
}

// Vectors and differences of list l over w x hgt 4x4 blocks from (x, y).
void cache_partition(yatz_encoder* h, int l, int x, int y, int w, int hgt, const int16_t mv[2], const int16_t mvp[2],
                     int cap)
{
    yatz_macroblock_state& mb = h->mb;
    // Magnitudes are stored in bytes, so the cap must not exceed 255. With a cap of 33, a vector
    // of 50 against a prediction of 10 is stored as 33, not 40.
    const uint8_t dx = (uint8_t)std::min(std::abs(mv[0] - mvp[0]), cap);
    const uint8_t dy = (uint8_t)std::min(std::abs(mv[1] - mvp[1]), cap);
    yatz_cache_fill_mv(h, l, x, y, w, hgt, mv);
    for (int j = y; j < y + hgt; j++)
        for (int i = x; i < x + w; i++)
        {
            mb.cache.mvd[l][yatz_cache_slot(i, j)][0] = dx;
            mb.cache.mvd[l][yatz_cache_slot(i, j)][1] = dy;
        }
}

// The nine shifted predictions of one list: luma, and with `chroma` both
// chroma planes.
struct ShiftCache
{
    // Slots are numbered 4 + 3 * dx + dy: the unshifted vector is slot 4 and the shift (1, -1) is
    // slot 6.
    alignas(64) pixel buf[9][16 * 16];
    alignas(64) pixel cbuf[9][2][16 * 16];
    // Where the prediction really lies, as yatz_me_ref_block returned it. Read it with the stride
    // of the same slot, not with a fixed 16.
    pixel* luma[9];
    intptr_t stride[9];
    pixel* chroma[9][2];
    intptr_t cstride[9][2];
};

void fill_shift_cache(yatz_encoder* h, const yatz_me_block* m, const int16_t mv[2], bool chroma, ShiftCache* c)
{
    const yatz_macroblock_state& mb = h->mb;
    const int w = yatz_pixel_size[m->partition].w, hgt = yatz_pixel_size[m->partition].h;
    pixel** planes = const_cast<pixel**>(m->ref_planes);
    for (int k = 0; k < 9; k++)
    {
        const int dx = square1[k][0], dy = square1[k][1];
        const int s = 4 + 3 * dx + dy;
        const int x = mv[0] + dx, y = mv[1] + dy;
        // The stride goes in by address: 16 describes buf, and the value left after the call
        // belongs to the returned pointer.
        c->stride[s] = 16;
        c->luma[s] = yatz_me_ref_block(h, c->buf[s], &c->stride[s], planes, m->ref_stride[0], x, y, w, hgt,
                                   &yatz_weight_none[0]);
        if (!chroma)
            continue;
        if (h->sps->chroma_format_idc == 3)
            for (int p = 0; p < 2; p++)
            {
                c->cstride[s][p] = 16;
                c->chroma[s][p] = yatz_me_ref_block(h, c->cbuf[s][p], &c->cstride[s][p], planes + 4 * (p + 1),
                                                m->ref_stride[p + 1], x, y, w, hgt, &yatz_weight_none[p + 1]);
            }
        else
        {
            // The vertical vector is doubled before the shift: without a field correction, y = 5
            // stays 5 for a shift of 1 and becomes 10 for a shift of 0.
            h->mc.mc_chroma(c->cbuf[s][0], c->cbuf[s][1], 16, m->ref_planes[4], m->ref_stride[1], x,
                            (2 * (y + chroma_mv_offset(h, m->ref_index))) >> mb.chroma_v_shift, w / 2,
                            hgt >> mb.chroma_v_shift);
            for (int p = 0; p < 2; p++)
            {
                c->chroma[s][p] = c->cbuf[s][p];
                c->cstride[s][p] = 16;
            }
        }
    }
}

void joint_search(yatz_encoder* h, yatz_me_block* m0, yatz_me_block* m1, int weight, int i8, int lambda2, bool rd)
{
    yatz_macroblock_state& mb = h->mb;
    const int part = m0->partition;
    const int w = yatz_pixel_size[part].w, hgt = yatz_pixel_size[part].h;
    yatz_me_block* m[2] = {m0, m1};
    // Each of the eight passes moves a coordinate by at most 1, so a margin of 8 keeps all
    // candidates inside the limits without further tests. A pair nearer the edge is left as it is,
    // and so is the cache.
    for (int l = 0; l < 2; l++)
        if (m[l]->mv[0] < mb.mv_min_spel[0] + 8 || m[l]->mv[0] > mb.mv_max_spel[0] - 8 ||
            m[l]->mv[1] < mb.mv_min_spel[1] + 8 || m[l]->mv[1] > mb.mv_max_spel[1] - 8)
            return;
    const int bx = 8 * (i8 & 1), by = 8 * (i8 >> 1);
    // Earlier partitions of the macroblock may have changed their vectors in the cache, so a later
    // partition takes its prediction afresh before vector differences are priced.
    if (rd && part != YATZ_PIXEL_16x16 && i8 != 0)
        for (int l = 0; l < 2; l++)
            yatz_mb_predict_mv(h, l, 4 * i8, w / 4, m[l]->mvp);
    // One bit for each combination of the four coordinates modulo 8: three select the byte, the
    // fourth selects the bit. A coordinate of -3 maps to 5.
    static thread_local uint8_t visited[8][8][8];
    memset(visited, 0, sizeof(visited));
    static thread_local ShiftCache cache[2];
    int16_t cur[2][2] = {{m0->mv[0], m0->mv[1]}, {m1->mv[0], m1->mv[1]}};
    // Both bests live across passes: a later pass must beat everything judged before it, which is
    // what lets the walk end early.
    int best_satd = COST_MAX;
    uint64_t best_rd = 1ull << 60;
    bool stale[2] = {true, true};
    // The search-cost form needs only scratch space and averages at the macroblock's origin; the
    // RD form builds the partition at its true place.
    pixel* dst = mb.pic.p_fdec[0] + (rd ? bx + by * YATZ_FDEC_STRIDE : 0);
    const bool b444 = h->sps->chroma_format_idc == 3;
    const int cpart = b444 ? part : h->luma2chroma_pixel[part];
    const int coff = (bx >> mb.chroma_h_shift) + (by >> mb.chroma_v_shift) * YATZ_FDEC_STRIDE;
    for (int pass = 0; pass < 8; pass++)
    {
        for (int l = 0; l < 2; l++)
            if (stale[l])
                fill_shift_cache(h, m[l], cur[l], rd, &cache[l]);
        int bestj = 0;
        // After the first pass the centre is the previous winner and needs no second test.
        for (int j = pass ? 1 : 0; j < 33; j++)
        {
            const int8_t* d = yatz_dia4d[j];
            const int a0 = cur[0][0] + d[0], b0 = cur[0][1] + d[1], a1 = cur[1][0] + d[2], b1 = cur[1][1] + d[3];
            uint8_t& bits = visited[a0 & 7][b0 & 7][a1 & 7];
            const uint8_t bit = (uint8_t)(1 << (b1 & 7));
            if (pass && (bits & bit))
                continue;
            bits |= bit;
            const int s0 = 4 + 3 * d[0] + d[1], s1 = 4 + 3 * d[2] + d[3];
            h->mc.avg[part](dst, YATZ_FDEC_STRIDE, cache[0].luma[s0], cache[0].stride[s0], cache[1].luma[s1],
                            cache[1].stride[s1], weight);
            // Distortion of the averaged block plus the vector costs of both lists. The
            // differences may be negative, so mv_cost has to point at the middle of its table.
            const int c = h->pixf.mbcmp[part](m0->src[0], YATZ_FENC_STRIDE, dst, YATZ_FDEC_STRIDE) +
                          m0->mv_cost[a0 - m0->mvp[0]] + m0->mv_cost[b0 - m0->mvp[1]] +
                          m1->mv_cost[a1 - m1->mvp[0]] + m1->mv_cost[b1 - m1->mvp[1]];
            if (!rd)
            {
                if (c < best_satd)
                {
                    best_satd = c;
                    bestj = j;
                }
                continue;
            }
            // A candidate clearly worse by search cost never reaches the expensive RD test: with a
            // best of 1600, a cost of 1699 goes on and 1700 is dropped. The best search cost falls
            // even if the candidate then loses on RD cost.
            if (c >= rd_bound(best_satd))
                continue;
            best_satd = std::min(best_satd, c);
            // Only the partition's first cache slot takes the candidate; the whole rectangle is
            // filled once the winner is known.
            const int s4 = yatz_scan8[4 * i8];
            mb.cache.mv[0][s4][0] = (int16_t)a0;
            mb.cache.mv[0][s4][1] = (int16_t)b0;
            mb.cache.mv[1][s4][0] = (int16_t)a1;
            mb.cache.mv[1][s4][1] = (int16_t)b1;
            for (int p = 0; p < 2; p++)
                h->mc.avg[cpart](mb.pic.p_fdec[p + 1] + coff, YATZ_FDEC_STRIDE, cache[0].chroma[s0][p],
                                 cache[0].cstride[s0][p], cache[1].chroma[s1][p], cache[1].cstride[s1][p], weight);
            const uint64_t r = yatz_rd_cost_part(h, lambda2, 4 * i8, part);
            if (r < best_rd)
            {
                best_rd = r;
                bestj = j;
            }
        }
        // No neighbour beat the centre, so the walk has settled.
        if (bestj == 0)
            break;
        const int8_t* d = yatz_dia4d[bestj];
        for (int l = 0; l < 2; l++)
        {
            cur[l][0] = (int16_t)(cur[l][0] + d[2 * l]);
            cur[l][1] = (int16_t)(cur[l][1] + d[2 * l + 1]);
            // A list that stood still keeps its nine predictions: the offset {0, 0, 1, 0} refills
            // list 1 alone.
            stale[l] = d[2 * l] || d[2 * l + 1];
        }
    }
    // Needed even when the pair did not move, because the tests leave their last candidate in the
    // first slot.
    if (rd)
        for (int l = 0; l < 2; l++)
            cache_partition(h, l, bx / 4, by / 4, w / 4, hgt / 4, cur[l], m[l]->mvp, 33);
    for (int l = 0; l < 2; l++)
    {
        m[l]->mv[0] = cur[l][0];
        m[l]->mv[1] = cur[l][1];
    }
}

} // namespace

void yatz_me_refine_bidir_satd(yatz_encoder* h, yatz_me_block* m0, yatz_me_block* m1, int i_weight)
{
    // With rd false the lambda and quarter index have no effect, and the vector cache is not
    // written.
    joint_search(h, m0, m1, i_weight, 0, 0, false);
}

void yatz_me_refine_bidir_rd(yatz_encoder* h, yatz_me_block* m0, yatz_me_block* m1, int i_weight, int i8,
                             int i_lambda2)
{
    // Raised while the search builds the predictions itself; lowering it here, outside
    // joint_search, also covers that function's early return.
    h->mb.b_skip_mc = 1;
    joint_search(h, m0, m1, i_weight, i8, i_lambda2, true);
    h->mb.b_skip_mc = 0;
}

// The start vector and the predictor are judged first, then a hexagon is followed while it
// improves, then the eight nearest neighbours are tried. An rdTest must come straight after satd
// for the same vector, since it takes the luma prediction in fdec as already made.
void yatz_me_refine_qpel_rd(yatz_encoder* h, yatz_me_block* m, int i_lambda2, int i4, int i_list)
{
    yatz_macroblock_state& mb = h->mb;
    const int part = m->partition;
    const int w = yatz_pixel_size[part].w, hgt = yatz_pixel_size[part].h;
    const int bx = block_idx_x[i4], by = block_idx_y[i4];
    const int i8 = i4 >> 2;
    const bool b444 = h->sps->chroma_format_idc == 3;
    const int vs = mb.chroma_v_shift;
    mb.b_skip_mc = 1;
    if (part != YATZ_PIXEL_16x16 && i4 != 0)
        yatz_mb_predict_mv(h, i_list, i4, w / 4, m->mvp);
    const int16_t p[2] = {m->mvp[0], m->mvp[1]};
    pixel* fdec = mb.pic.p_fdec[0] + 4 * bx + 4 * by * YATZ_FDEC_STRIDE;
    // Outside 4:4:4 the offset is that of the enclosing 8x8 quarter: i8 = 3 with a vertical shift
    // of 1 gives 128 + 4 = 132.
    const int coff = b444 ? 4 * bx + 4 * by * YATZ_FDEC_STRIDE
                          : (i8 >> 1) * (256 >> vs) + (i8 & 1) * 4;
    pixel** planes = m->ref_planes;
    const int ymin = mb.mv_min_spel[1], ymax = mb.mv_max_spel[1];
    const int xmin = mb.mv_min_spel[0], xmax = mb.mv_max_spel[0];
    int bs = COST_MAX;
    uint64_t best = 1ull << 60;
    int16_t bm[2] = {m->mv[0], m->mv[1]};
    int16_t avoid[2] = {0, 0};
    bool has_avoid = false;
    int dir = 0;
    bool recorded = false;
    const int kNoDir = 100;
    const int s4 = yatz_scan8[i4];

    auto satd = [&](int x, int y) {
        // The avoided vector gets no prediction, and its huge cost fails the screen in rdTest
        // because bs holds a real cost by then.
        if (has_avoid && x == avoid[0] && y == avoid[1])
            return (int)COST_MAX;
        h->mc.mc_luma(fdec, YATZ_FDEC_STRIDE, planes, m->ref_stride[0], x, y, w, hgt, &m->weights[0]);
        const int c = h->pixf.mbcmp[part](m->src[0], YATZ_FENC_STRIDE, fdec, YATZ_FDEC_STRIDE) +
                      m->mv_cost[x - p[0]] + m->mv_cost[y - p[1]];
        bs = std::min(bs, c);
        return c;
    };
    auto rdTest = [&](int x, int y, int s, int d) {
        if (s > rd_bound(bs))
            return false;
        mb.cache.mv[i_list][s4][0] = (int16_t)x;
        mb.cache.mv[i_list][s4][1] = (int16_t)y;
        if (b444)
            for (int c = 1; c < 3; c++)
                h->mc.mc_luma(mb.pic.p_fdec[c] + coff, YATZ_FDEC_STRIDE, planes + 4 * c, m->ref_stride[c], x, y, w,
                              hgt, &m->weights[c]);
        else if (part <= YATZ_PIXEL_8x8)
        {
            const int ch = hgt >> vs;
            h->mc.mc_chroma(mb.pic.p_fdec[1] + coff, mb.pic.p_fdec[2] + coff, YATZ_FDEC_STRIDE, planes[4],
                            m->ref_stride[1], x, (2 * (y + chroma_mv_offset(h, m->ref_index))) >> vs, w / 2, ch);
            // Weighting is applied in place after interpolation. The kernel is chosen by luma
            // width, so w = 16 takes entry 2 for its 8 chroma columns.
            for (int c = 1; c < 3; c++)
                if (m->weights[c].weight_kernels)
                    m->weights[c].weight_kernels[w >> 3](mb.pic.p_fdec[c] + coff, YATZ_FDEC_STRIDE,
                                                         mb.pic.p_fdec[c] + coff, YATZ_FDEC_STRIDE, &m->weights[c], ch);
        }
        const uint64_t r = yatz_rd_cost_part(h, i_lambda2, i4, part);
        if (r < best)
        {
            best = r;
            bm[0] = (int16_t)x;
            bm[1] = (int16_t)y;
            // Hexagon points pass their direction; other tests pass kNoDir so that their wins do
            // not steer the hexagon walk.
            if (d != kNoDir)
            {
                dir = d;
                recorded = true;
            }
            return true;
        }
        return false;
    };

    // Gives bs its first real cost and leaves the start vector's luma in fdec for the RD test
    // below.
    satd(bm[0], bm[1]);
    // For 16x16 the caller must already have stored the start vector's RD cost in m->cost, as it
    // is not computed again.
    if (part == YATZ_PIXEL_16x16)
        best = (uint32_t)m->cost;
    else
        rdTest(bm[0], bm[1], 0, kNoDir);
    // Whichever of the start vector and the predictor loses is remembered, so later steps skip it.
    // has_avoid stays false until both are judged, otherwise satd would refuse the predictor.
    avoid[0] = p[0];
    avoid[1] = p[1];
    if ((p[0] != bm[0] || p[1] != bm[1]) && p[0] >= xmin && p[0] <= xmax && p[1] >= ymin && p[1] <= ymax &&
        rdTest(p[0], p[1], satd(p[0], p[1]), kNoDir))
    {
        avoid[0] = m->mv[0];
        avoid[1] = m->mv[1];
    }
    has_avoid = true;
    auto nearBorder = [&]() {
        return bm[1] < ymin + 3 || bm[1] > ymax - 3 || bm[0] < xmin + 3 || bm[0] > xmax - 3;
    };
    // Leaves without storing anything in m, whose vector and cost stay as passed in; the flag
    // still has to be lowered.
    if (nearBorder())
    {
        mb.b_skip_mc = 0;
        return;
    }
    {
        // The centre is copied because rdTest moves bm while the ring around it is still being
        // tested.
        const int cx = bm[0], cy = bm[1];
        for (int k = 1; k <= 6; k++)
        {
            const int x = cx + yatz_hex2[k][0], y = cy + yatz_hex2[k][1];
            rdTest(x, y, satd(x, y), k - 1);
        }
    }
    // Goes on only if a hexagon point won. Further steps test three points selected by the last
    // direction; in both loops dir is the point's index in yatz_hex2 less one, which keeps the
    // table lookup consistent.
    if (recorded)
        for (int it = 0; it < 9; it++)
        {
            if (bm[1] < ymin + 3 || bm[1] > ymax - 3)
                break;
            const int odir = yatz_hex2_next[dir + 1];
            const int cx = bm[0], cy = bm[1];
            bool improved = false;
            for (int k = 0; k < 3; k++)
            {
                const int x = cx + yatz_hex2[odir + k][0], y = cy + yatz_hex2[odir + k][1];
                improved |= rdTest(x, y, satd(x, y), odir - 1 + k);
            }
            if (!improved)
                break;
        }
    {
        const int cx = bm[0], cy = bm[1];
        for (int k = 1; k <= 8; k++)
        {
            const int x = cx + square1[k][0], y = cy + square1[k][1];
            rdTest(x, y, satd(x, y), kNoDir);
        }
    }
    // Holds an RD cost from here on, in the same 32-bit form that the 16x16 case reads back as its
    // starting best.
    m->cost = (int)(uint32_t)best;
    m->mv[0] = bm[0];
    m->mv[1] = bm[1];
    // Overwrites the last tested candidate, which rdTest left in the first slot, and covers the
    // whole partition.
    cache_partition(h, i_list, bx, by, w / 4, hgt / 4, bm, m->mvp, 66);
    mb.b_skip_mc = 0;
}
