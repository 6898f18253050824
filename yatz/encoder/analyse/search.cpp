/*
 * Searches one reference for the full-sample position with the lowest block metric plus vector
 * cost, then passes the result to the sub-sample refinement at levels 2 and up. The entry function
 * measures the predictor, the candidates and the zero vector, which seeds a Search object, and
 * then runs the pattern of the chosen method on it. The patterns share one best position and cost,
 * replaced only by a strictly lower cost, so the position measured first wins a tie. Search
 * positions count full samples while vectors, predictors and candidates count quarter samples,
 * hence the factors of 4 and the roundings between them.
 */
#include "yatz/encoder/analyse/search.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/subpel.h"

#include <algorithm>
#include <cstdlib>

// The six points of a hexagon in ring order with the first two repeated, so three neighbours can
// be read from any of the six without wrapping: from index 5 they are (1, -2), (-1, -2) and (-2,
// 0).
const int8_t yatz_hex2[8][2] = {{-1, -2}, {-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}, {-1, -2}, {-2, 0}};
// Entry i is (i + 5) mod 6, the ring index just before i, so three points read from there are
// centred on point i.
const int8_t yatz_hex2_next[8] = {5, 0, 1, 2, 3, 4, 5, 0};

namespace {

// No offset exceeds 4 in either direction; the margin test in umh relies on this when it scales
// the ring by i.
const int8_t hex4[16][2] = {{0, -4}, {0, 4},  {-2, -3}, {2, -3}, {-4, -2}, {4, -2}, {-4, -1}, {4, -1},
                            {-4, 0}, {4, 0},  {-4, 1},  {4, 1},  {-4, 2},  {4, 2},  {-2, 3},  {2, 3}};
// Search range factors in quarters, by candidate spread (row) and current cost (column): 3 shrinks
// a range of 16 to 12, 6 widens it to 24.
const uint8_t range_mul[4][4] = {{3, 3, 4, 4}, {3, 4, 4, 4}, {4, 4, 4, 5}, {4, 4, 5, 6}};
// Scales the 16x16 cost thresholds to the block area: a shift of 2 turns 2000 into 500.
const uint8_t yatz_pixel_size_shift[7] = {0, 1, 1, 2, 3, 3, 4};

// The full-sample positions the predictor stage has measured: the
// predictor and up to 14 candidates (a longer list is measured in full past
// the 15th). Rounded to full samples, the low levels' candidates repeat so
// often that the branches on the repeats predict well; the branch-free list
// is no faster there.
struct Measured
{
    uint32_t pos[15];
    int n = 0;

    // False when (x, y) is in the list already; otherwise adds it.
    bool add(int x, int y)
    {
        // The casts to 16 bits keep a negative y from spilling into the half that holds x: (-1, 2)
        // becomes 0xFFFF0002.
        const uint32_t key = (uint32_t)(uint16_t)x << 16 | (uint16_t)y;
        for (int i = 0; i < n; i++)
            if (pos[i] == key)
                return false;
        // A full list still answers true for a new position, so a repeat may then be measured
        // twice, which costs time but does not change the result.
        if (n < 15)
            pos[n++] = key;
        return true;
    }
};

// One list entry of the transformed exhaustive search.
struct MvSad
{
    // Holds the SAD plus the horizontal and vertical vector costs.
    int32_t sad;
    int16_t x, y;
};

// The state of one search. The fields up to y_max are initialised by position in
// yatz_me_search_ref, so their order must match the list there.
struct Search
{
    yatz_encoder* h;
    yatz_me_block* m;
    int part;
    intptr_t stride;
    pixel* fenc;
    pixel* fref;
    const uint16_t* cost_x; // by quarter-sample x, centred on the predictor
    const uint16_t* cost_y;
    int x_min, y_min, x_max, y_max;
    int bx = 0, by = 0, bcost = COST_MAX;

    bool inside(int x, int y) const { return x >= x_min && x <= x_max && y >= y_min && y <= y_max; }
    pixel* at(int x, int y) const { return fref + y * stride + x; }
    // The cost pointers are shifted by the predictor, so they are indexed with the absolute
    // vector: for a predictor of 6 and x = 2, cost_x[8] reads the cost of a difference of 2.
    int mv_cost_at(int x, int y) const { return cost_x[4 * x] + cost_y[4 * y]; }

    void take(int cost, int x, int y)
    {
        if (cost < bcost)
            bcost = cost, bx = x, by = y;
    }
    // Does not test the limits, and neither do three and four; the reference must be readable at
    // the points given.
    void one(int x, int y)
    {
        take(h->pixf.fullpel_cmp[part](fenc, YATZ_FENC_STRIDE, at(x, y), stride) + mv_cost_at(x, y), x, y);
    }
    // Three or four points around (ox, oy), offsets as (dx, dy) pairs.
    void three(int ox, int oy, const int8_t (*d)[2])
    {
        alignas(16) int c[4]; // a three-candidate kernel may store a fourth int
        h->pixf.fullpel_cmp_x3[part](fenc, at(ox + d[0][0], oy + d[0][1]), at(ox + d[1][0], oy + d[1][1]),
                                     at(ox + d[2][0], oy + d[2][1]), stride, c);
        for (int k = 0; k < 3; k++)
            take(c[k] + mv_cost_at(ox + d[k][0], oy + d[k][1]), ox + d[k][0], oy + d[k][1]);
    }
    // The offsets are four (dx, dy) pairs. The centre is passed by value, so a call with bx and by
    // keeps its centre while take moves them.
    void four(int ox, int oy, const int (&d)[8])
    {
        int c[4];
        h->pixf.fullpel_cmp_x4[part](fenc, at(ox + d[0], oy + d[1]), at(ox + d[2], oy + d[3]),
                                     at(ox + d[4], oy + d[5]), at(ox + d[6], oy + d[7]), stride, c);
        for (int k = 0; k < 4; k++)
            take(c[k] + mv_cost_at(ox + d[2 * k], oy + d[2 * k + 1]), ox + d[2 * k], oy + d[2 * k + 1]);
    }
    void dia1(int ox, int oy) { four(ox, oy, {0, -1, 0, 1, -1, 0, 1, 0}); }

    // The quarter-sample cost of vector (x, y) from the interpolated planes;
    // pix (stride 16) takes the prediction when no plane holds it.
    int qpel_cost(pixel* pix, int x, int y) const
    {
        // Goes in as the stride of pix and comes back as that of the block p points to.
        intptr_t s = 16;
        pixel* p = yatz_me_ref_block(h, pix, &s, m->ref_planes, m->ref_stride[0], x, y, yatz_pixel_size[part].w,
                                 yatz_pixel_size[part].h, &m->weights[0]);
        return h->pixf.fullpel_cmp[part](fenc, YATZ_FENC_STRIDE, p, s) + cost_x[x] + cost_y[y];
    }

    void hex(int me_range);
    void cross(int ox, int oy, int start, int hmax, int vmax);
    void umh(int me_range, int pmx, int pmy, int16_t (*mvc)[2], int i_mvc);
    void exhaustive(int me_range, bool transformed);
};

void Search::hex(int me_range)
{
    yatz_hex_search(
        bx, by, bcost, me_range, [this](int ox, int oy, const int8_t(*d)[2]) { three(ox, oy, d); },
        [this](int ox, int oy, const int(&d)[8]) { four(ox, oy, d); }, [this](int x, int y) { return inside(x, y); });
}

// Measures every second position from start up to, but not including, hmax to both sides, then the
// same up and down with vmax. Both arms keep the given centre, even when the first one finds a
// better position.
void Search::cross(int ox, int oy, int start, int hmax, int vmax)
{
    int i = start;
    // With hmax samples free on both sides the points need no test of their own, since i + 2 stays
    // below hmax. For start 3 and hmax 9 the batch takes 3 and 5, and the loop below takes 7.
    if (std::min(x_max - ox, ox - x_min) >= hmax && start < hmax - 2)
        for (; i < hmax - 2; i += 4)
            four(ox, oy, {i, 0, -i, 0, i + 2, 0, -i - 2, 0});
    for (; i < hmax; i += 2)
    {
        if (ox + i <= x_max)
            one(ox + i, oy);
        if (ox - i >= x_min)
            one(ox - i, oy);
    }
    i = start;
    if (std::min(y_max - oy, oy - y_min) >= vmax && start < vmax - 2)
        for (; i < vmax - 2; i += 4)
            four(ox, oy, {0, i, 0, -i, 0, i + 2, 0, -i - 2});
    for (; i < vmax; i += 2)
    {
        if (oy + i <= y_max)
            one(ox, oy + i);
        if (oy - i >= y_min)
            one(ox, oy - i);
    }
}

// Works outwards in stages: small diamonds, a cross, growing 16-point rings and a closing hexagon
// search. The saved costs ucost1 and ucost2 tell whether a stage improved on what came before,
// which decides the early exits.
void Search::umh(int me_range, int pmx, int pmy, int16_t (*mvc)[2], int i_mvc)
{
    const int ucost1 = bcost;
    const int s = yatz_pixel_size_shift[part];
    dia1(pmx, pmy);
    if (pmx || pmy)
        dia1(0, 0);
    if (part == YATZ_PIXEL_4x4)
    {
        hex(me_range);
        return;
    }
    const int ucost2 = bcost;
    // The diamonds around the predictor and the zero vector are already measured, so only another
    // centre needs one.
    if ((bx || by) && (bx != pmx || by != pmy))
        dia1(bx, by);
    // Without a gain the neighbours at distance 1 of the best position are known and the cross can
    // start at 3; a new centre needs them measured.
    int cross_start = bcost == ucost2 ? 3 : 1;
    int ox = bx, oy = by;
    if (bcost == ucost2 && bcost < (2000 >> s))
    {
        // These eight points are those with |dx| + |dy| = 2 around the centre.
        four(ox, oy, {0, -2, -1, -1, 1, -1, -2, 0});
        four(ox, oy, {2, 0, -1, 1, 1, 1, 0, 2});
        if (bcost == ucost1 && ucost1 < (500 >> s))
            return;
        if (bcost == ucost2)
        {
            // The lowest bit keeps the range odd, in step with the odd distances of the cross: a
            // search range of 16 gives 9, and the cross measures 3, 5 and 7.
            const int range = (me_range >> 1) | 1;
            cross(ox, oy, 3, range, range);
            four(ox, oy, {-1, -2, 1, -2, -2, -1, 2, -1});
            four(ox, oy, {-2, 1, 2, 1, -1, 2, 1, 2});
            if (bcost == ucost2)
                return;
            cross_start = range + 2;
        }
    }
    // Adapts the range to how far the candidates disagree and how good the match is; without
    // candidates it stays as given.
    if (i_mvc)
    {
        const int16_t* mvp = m->mvp;
        auto l1 = [](const int16_t* a, const int16_t* b) { return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]); };
        int mvd, denom;
        if (i_mvc == 1)
        {
            // A single candidate of a 16x16 block has no neighbour to be compared with, so a fixed
            // spread is used, which selects row 2 of range_mul.
            mvd = part == YATZ_PIXEL_16x16 ? 25 : l1(mvp, mvc[0]);
            denom = 1;
        }
        else
        {
            mvd = part == YATZ_PIXEL_16x16 ? 0 : l1(mvp, mvc[0]);
            // The denominator is the number of differences summed; a 16x16 block leaves out the
            // one to the predictor.
            denom = part == YATZ_PIXEL_16x16 ? i_mvc - 1 : i_mvc;
            for (int i = 0; i + 1 < i_mvc; i++)
                mvd += l1(mvc[i], mvc[i + 1]);
        }
        const int sad_ctx = bcost < (1000 >> s) ? 0 : bcost < (2000 >> s) ? 1 : bcost < (4000 >> s) ? 2 : 3;
        // Comparing with multiples of denom tests the mean difference without a division. A sum of
        // 66 over 3 differences is not below 60 but below 120, so row 2; with column 3 the factor
        // is 5, and a range of 16 becomes 20.
        const int mvd_ctx = mvd < 10 * denom ? 0 : mvd < 20 * denom ? 1 : mvd < 40 * denom ? 2 : 3;
        me_range = (me_range * range_mul[mvd_ctx][sad_ctx]) >> 2;
    }
    cross(ox, oy, cross_start, me_range, me_range >> 1);
    four(ox, oy, {-2, -2, -2, 2, 2, -2, 2, 2});
    // The rings are centred on the best position after the cross and keep that centre while better
    // points are found.
    ox = bx, oy = by;
    for (int i = 1; i <= me_range >> 2; i++)
    {
        // Ring i reaches 4 * i samples, so a single margin test covers its 16 points; near the
        // limits each point is tested instead.
        if (4 * i > std::min(std::min(x_max - ox, ox - x_min), std::min(y_max - oy, oy - y_min)))
        {
            for (int j = 0; j < 16; j++)
            {
                const int x = ox + hex4[j][0] * i, y = oy + hex4[j][1] * i;
                if (inside(x, y))
                    one(x, y);
            }
        }
        else
            for (int j = 0; j < 16; j += 4)
                four(ox, oy,
                     {hex4[j][0] * i, hex4[j][1] * i, hex4[j + 1][0] * i, hex4[j + 1][1] * i, hex4[j + 2][0] * i,
                      hex4[j + 2][1] * i, hex4[j + 3][0] * i, hex4[j + 3][1] * i});
    }
    if (inside(bx, by))
        hex(me_range);
}

// Examines a window around the best position so far, clipped to the limits. Block sums precomputed
// for the reference rule out most of the work, because the difference of two block sums can never
// exceed their SAD. The plain form measures the survivors directly; the transformed form first
// collects a short list by SAD and applies the final metric only to that.
void Search::exhaustive(int me_range, bool transformed)
{
    const int min_x = std::max(bx - me_range, x_min), min_y = std::max(by - me_range, y_min);
    const int max_x = std::min(bx + me_range, x_max), max_y = std::min(by + me_range, y_max);
    const int width = (max_x - min_x + 3) & ~3;
    int delta = part <= YATZ_PIXEL_8x8 ? 8 : 4;
    alignas(64) static const pixel zero[16 * 16] = {};
    int enc_dc[4];
    // A SAD against zeros is the plain sum of the samples, so one call yields the sums of four
    // sub-blocks of the source.
    h->pixf.sad_x4[delta == 8 ? YATZ_PIXEL_8x8 : YATZ_PIXEL_4x4](
        const_cast<pixel*>(zero), fenc, fenc + delta, fenc + delta * YATZ_FENC_STRIDE,
        fenc + delta + delta * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE, enc_dc);
    // These shapes are two sub-blocks high and one wide, so their second sum is the one below, not
    // the one to the right.
    if (part == YATZ_PIXEL_8x16 || part == YATZ_PIXEL_4x8)
        enc_dc[1] = enc_dc[2];
    uint16_t* sums = m->integral;
    // The sums of 4x4 blocks follow those of 8x8 blocks in the same buffer, this many rows further
    // on.
    if (delta == 4)
        sums += stride * (h->fenc->i_lines[0] + 64);
    // For these shapes the step becomes a distance in rows, leading to the sums of the lower half;
    // 16x8 and 8x4 keep the step across.
    if (part == YATZ_PIXEL_16x16 || part == YATZ_PIXEL_8x16 || part == YATZ_PIXEL_4x8)
        delta *= (int)stride;
    // One table exists for each quarter-sample phase of the predictor. For a predictor of 6 the
    // phase is 2 and the shift -2, so entry x stands for the difference 4 * (x - 2) + 2 = 4 * x -
    // 6.
    uint16_t* cost_fpel = h->cost_mv_fpel[h->mb.i_qp][(-m->mvp[0]) & 3] + ((-m->mvp[0]) >> 2);
    int16_t* xs = (int16_t*)h->scratch_buffer;
    // The scratch buffer holds the x offsets of one row and behind them this list, so it must have
    // room for both: a width of 40 puts the list at byte 64 * 2 + 8 = 136.
    MvSad* list = (MvSad*)((uint8_t*)h->scratch_buffer + ((width + 31) & ~31) * 2 + 8);

    if (!transformed)
    {
        for (int y = min_y; y <= max_y; y++)
        {
            const int ycost = cost_y[4 * y];
            // The vertical cost alone already reaches the best cost, so nothing in this row can
            // win.
            if (ycost >= bcost)
                continue;
            // Returns the number of offsets from min_x written to xs, those that the sums could
            // not rule out.
            const int n = h->pixf.ads[part](enc_dc, sums + min_x + y * stride, delta, cost_fpel + min_x, xs, width,
                                            bcost - ycost);
            int i = 0;
            for (; i + 2 < n; i += 3)
            {
                alignas(16) int c[4]; // a three-candidate kernel may store a fourth int
                h->pixf.fullpel_cmp_x3[part](fenc, at(min_x + xs[i], y), at(min_x + xs[i + 1], y),
                                             at(min_x + xs[i + 2], y), stride, c);
                for (int k = 0; k < 3; k++)
                    take(c[k] + mv_cost_at(min_x + xs[i + k], y), min_x + xs[i + k], y);
            }
            for (; i < n; i++)
                one(min_x + xs[i], y);
        }
        return;
    }

    const int sad_thresh = me_range <= 16 ? 10 : me_range <= 24 ? 11 : 12;
    // The list is built on SAD, so the bound is measured anew with it; bcost may come from another
    // metric.
    int bsad = h->pixf.sad[part](fenc, YATZ_FENC_STRIDE, at(bx, by), stride) + mv_cost_at(bx, by);
    int count = 0;
    for (int y = min_y; y <= max_y; y++)
    {
        const int ycost = cost_y[4 * y];
        if (ycost >= bsad)
            continue;
        // Within the row costs are compared without the vertical part, which is the same for all
        // its positions. It is added back at the end of the row, so no exit may be placed in
        // between.
        bsad -= ycost;
        const int n = h->pixf.ads[part](enc_dc, sums + min_x + y * stride, delta, cost_fpel + min_x, xs, width,
                                        (17 * bsad) >> 4);
        auto keep = [&](int sad, int x) {
            sad += cost_fpel[x];
            // Keeps positions somewhat worse than the best SAD, as the final metric may rank them
            // differently: with a bound of 800 and a factor of 10, everything below 1000 stays.
            if (sad < (bsad * sad_thresh) >> 3)
            {
                bsad = std::min(bsad, sad);
                list[count++] = {sad + ycost, (int16_t)x, (int16_t)y};
            }
        };
        int i = 0;
        for (; i + 2 < n; i += 3)
        {
            alignas(16) int c[4]; // a three-candidate kernel may store a fourth int
            h->pixf.sad_x3[part](fenc, at(min_x + xs[i], y), at(min_x + xs[i + 1], y), at(min_x + xs[i + 2], y),
                                 stride, c);
            for (int k = 0; k < 3; k++)
                keep(c[k], min_x + xs[i + k]);
        }
        for (; i < n; i++)
            keep(h->pixf.sad[part](fenc, YATZ_FENC_STRIDE, at(min_x + xs[i], y), stride), min_x + xs[i]);
        bsad += ycost;
    }
    const int limit = me_range >> 1;
    int t = (sad_thresh * bsad) >> 3;
    // Tightens the threshold halfway towards the best SAD until at most twice the limit remains,
    // for example 1000, 900, 850 for a best of 800. It falls in each round, so the loop ends.
    while (count > 2 * limit && t > bsad)
    {
        t = (t + bsad) >> 1;
        int kept = 0;
        for (int i = 0; i < count; i++)
            if (list[i].sad <= t)
                list[kept++] = list[i];
        count = kept;
    }
    while (count > limit)
    {
        int worst = 0;
        for (int i = 1; i < count; i++)
            if (list[i].sad > list[worst].sad)
                worst = i;
        // The last entry fills the gap, so the list loses its order.
        list[worst] = list[--count];
    }
    for (int i = 0; i < count; i++)
        one(list[i].x, list[i].y);
}

} // namespace

// Expects m with its partition, planes, predictor and costs loaded, and mvc in quarter samples.
// From level 3 on the predictor and candidates are measured at quarter-sample accuracy, and the
// best of them can still beat the full-sample result; below that they are rounded first.
void yatz_me_search_ref(yatz_encoder* h, yatz_me_block* m, int16_t (*mvc)[2], int i_mvc, int* halfpel_thresh)
{
    const yatz_macroblock_state& mb = h->mb;
    Search s{h, m, m->partition, m->ref_stride[0], m->src[0], m->ref_fullpel, m->mv_cost - m->mvp[0],
             m->mv_cost - m->mvp[1], mb.mv_limit_fpel[0][0], mb.mv_limit_fpel[0][1], mb.mv_limit_fpel[1][0],
             mb.mv_limit_fpel[1][1]};
    const int subme = mb.i_subpel_refine;
    int me_range = h->param.analyse.i_merange;
    int pmx, pmy, pred_cost = COST_MAX, pred_x = 0, pred_y = 0;

    if (subme >= 3)
    {
        yatz_assert(i_mvc <= 14);
        // Aligned by hand: a local declared 64-byte aligned realigns the
        // whole frame, which takes a register (the frame pointer) from the
        // set-up and the candidate loop.
        alignas(16) pixel room[16 * 16 + 48 / sizeof(pixel)];
        // A 16-byte aligned address is at most 48 bytes short of a 64-byte boundary, which is the
        // extra room reserved.
        pixel* const pix = (pixel*)(((uintptr_t)room + 63) & ~(uintptr_t)63);
        const int px = std::min(std::max((int)m->mvp[0], 4 * s.x_min), 4 * s.x_max);
        const int py = std::min(std::max((int)m->mvp[1], 4 * s.y_min), 4 * s.y_max);
        const int p_cost = s.qpel_cost(pix, px, py);
        pred_cost = p_cost, pred_x = px, pred_y = py;
        // A position measured already gives the same cost again and, taken
        // only when strictly lower, cannot change the choice, so each is
        // measured once. A candidate equal to the predictor has its key; the
        // zero vector is measured after the list.
        yatz_me_candidates<14> list(px, py);
        for (int i = 0; i < i_mvc; i++)
        {
            const int mx = mvc[i][0], my = mvc[i][1];
            const bool zero = !(mx | my);
            list.add(zero ? px : std::min(std::max(mx, 4 * s.x_min), 4 * s.x_max),
                     zero ? py : std::min(std::max(my, 4 * s.y_min), 4 * s.y_max));
        }
        for (int i = 0; i < list.n; i++)
        {
            const int cost = s.qpel_cost(pix, list.x[i], list.y[i]);
            if (cost < pred_cost)
                pred_cost = cost, pred_x = list.x[i], pred_y = list.y[i];
        }
        // Rounds to the nearest full sample: 7 becomes 2, and -7 becomes -2.
        s.bx = (pred_x + 2) >> 2, s.by = (pred_y + 2) >> 2;
        pmx = (px + 2) >> 2, pmy = (py + 2) >> 2;
        // A best vector already on a full sample needs no second measurement.
        if (!((pred_x | pred_y) & 3))
            s.bcost = pred_cost;
        else
        {
            s.bcost = COST_MAX;
            s.one(s.bx, s.by);
        }
        // With a zero predictor the zero vector has been measured as p_cost, so it is only
        // compared.
        if (!px && !py)
        {
            if (p_cost < s.bcost)
                s.bx = s.by = 0, s.bcost = p_cost;
        }
        else if (s.bx || s.by)
            s.one(0, 0);
    }
    else
    {
        pmx = std::min(std::max((m->mvp[0] + 2) >> 2, s.x_min), s.x_max);
        pmy = std::min(std::max((m->mvp[1] + 2) >> 2, s.y_min), s.y_max);
        s.bx = pmx, s.by = pmy;
        // The predictor starts without its vector cost, which gives it an advantage during the
        // search; the cost is added at the end if it remains the best.
        s.bcost = h->pixf.fullpel_cmp[s.part](s.fenc, YATZ_FENC_STRIDE, s.at(pmx, pmy), s.stride);
        // As above; a return to the predictor costs its metric plus a vector
        // cost, never less than the metric alone it was given.
        Measured measured;
        measured.add(pmx, pmy);
        for (int i = 0; i < i_mvc; i++)
        {
            int mx = (mvc[i][0] + 2) >> 2, my = (mvc[i][1] + 2) >> 2;
            if ((mx == pmx && my == pmy) || (!mx && !my))
                continue;
            mx = std::min(std::max(mx, s.x_min), s.x_max);
            my = std::min(std::max(my, s.y_min), s.y_max);
            if (measured.add(mx, my))
                s.one(mx, my);
        }
        if (pmx || pmy)
            s.one(0, 0);
    }

    switch (mb.i_me_method)
    {
    case YATZ_ME_DIA:
        for (int i = 0; i < me_range; i++)
        {
            const int c0 = s.bcost;
            s.dia1(s.bx, s.by);
            // Stops once the centre is the best of its diamond or the best position has left the
            // limits.
            if (s.bcost == c0 || !s.inside(s.bx, s.by))
                break;
        }
        break;
    case YATZ_ME_HEX: s.hex(me_range); break;
    case YATZ_ME_UMH: s.umh(me_range, pmx, pmy, mvc, i_mvc); break;
    case YATZ_ME_ESA:
    case YATZ_ME_TESA: s.exhaustive(me_range, mb.i_me_method == YATZ_ME_TESA); break;
    default: break;
    }

    m->mv[0] = (int16_t)(4 * s.bx), m->mv[1] = (int16_t)(4 * s.by);
    m->cost = s.bcost;
    if (subme < 3)
    {
        m->cost_mv = s.mv_cost_at(s.bx, s.by);
        // Any other position had its vector cost included when it was measured, so only the
        // predictor still lacks it.
        if (s.bx == pmx && s.by == pmy)
            m->cost += m->cost_mv;
    }
    else if (s.bcost > pred_cost)
    {
        m->cost = pred_cost;
        m->mv[0] = (int16_t)pred_x, m->mv[1] = (int16_t)pred_y;
    }
    // Levels 0 and 1 keep the full-sample vector.
    if (subme >= 2)
        yatz_refine_subpel(h, m, yatz_subpel_iterations[subme][2], yatz_subpel_iterations[subme][3], halfpel_thresh, 0);
}
