// The wide-range integer searches: uneven multi-hexagon, star,
// successive elimination over integral planes, and exhaustive.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/encoder/motion.h"
#include "zorv/encoder/motionpatterns.h"

namespace zorv {

namespace {

// Looks for the full-sample position with the lowest SAD plus vector cost, using four strategies
// that share one piece of state: the best vector and its cost, passed by reference and replaced on
// strict improvement. Measure wraps that pair, so nested helpers working on the same references
// continue from each other's result. The multi-hexagon search narrows in stages and ends in the
// hexagon search, while the star search repeats single star passes until one stops improving.
// Successive elimination discards columns by comparing block sums before computing SADs, and falls
// back to the exhaustive scan when its column list cannot be allocated. Positions are in full
// samples, but the vector cost tables are indexed in quarter samples, hence the multiplications by
// 4.
inline MV qpel(MV fullSample) { return MV((int16_t)(fullSample.x * 4), (int16_t)(fullSample.y * 4)); }
inline MV at(MV v, int dx, int dy) { return MV((int16_t)(v.x + dx), (int16_t)(v.y + dy)); }

// Candidate bookkeeping of one integer search: every measurement goes
// through here, so the window tests and the strict tie rule live in one place.
class Measure
{
public:
    Measure(MotionEstimate& me, const pixel* fref, intptr_t stride, MV& bmv, int& bcost)
        : me_(me), fref_(fref), stride_(stride), bmv_(bmv), bcost_(bcost)
    {}

    // The SAD is taken at a full-sample position, while the vector cost is asked for in quarter
    // samples: p = (3, -2) is costed as (12, -8). No window test is made here, so callers decide
    // which positions may be read.
    int cost(MV p)
    {
        return me_.sadFn(me_.sourcePU.buf[0], FENC_STRIDE, fref_ + p.x + p.y * stride_, (int)stride_) +
               me_.mvCost(qpel(p));
    }

    // One position alone; returns true when it became the best.
    bool one(MV p)
    {
        const int c = cost(p);
        if (c < bcost_)
        {
            bcost_ = c;
            bmv_ = p;
            return true;
        }
        return false;
    }

    // Four positions in one call, compared in order; ok[k] false measures
    // but never chooses. Returns the index of the last replacement, or -1.
    int four(const MV* p, const bool* ok)
    {
        // Since bcost_ falls with each replacement, the last index chosen is also the cheapest of
        // the four, and the earliest one on a tie. With a best of 100 and costs 90, 95, 80, 80,
        // the choices are 0 and then 2, and 2 is returned.
        int32_t c[4];
        me_.sadX4Fn(me_.sourcePU.buf[0], addr(p[0]), addr(p[1]), addr(p[2]), addr(p[3]), (int)stride_, c);
        int chosen = -1;
        for (int k = 0; k < 4; k++)
        {
            c[k] += me_.mvCost(qpel(p[k]));
            if (ok[k] && c[k] < bcost_)
            {
                bcost_ = c[k];
                bmv_ = p[k];
                chosen = k;
            }
        }
        return chosen;
    }

    const pixel* addr(MV p) const { return fref_ + p.x + p.y * stride_; }

    MotionEstimate& me_;
    const pixel*    fref_;
    intptr_t        stride_;
    // References to the caller's variables: an improvement is visible outside at once, and a
    // change made outside alters the next comparison here.
    MV&             bmv_;
    int&            bcost_;
};

} // anonymous namespace

// Works from cheap to costly: small diamonds, an early exit for blocks that already match well, a
// wide cross, then growing rings around the best point. The saved costs ucost1 and ucost2 tell
// which stage last improved, and that decides whether to stop and where the cross begins.
void MotionEstimate::umhSearch(const Window& w, MV& bmv, int& bcost, MV pmv, const MV& qmvp, int numCandidates,
                               const MV* mvc, int merange)
{
    Measure m(*this, w.fref, w.stride, bmv, bcost);
    // Makes the cost thresholds below follow the block size. A scale of 16 turns 31, 62, 125 and
    // 250 into 496, 992, 2000 and 4000.
    const int S = sizeScale[shape];

    // Four points measured and compared together. The diamond steps and the
    // fixed groups around omv test no window; the vertical arms of the cross
    // choose a point only when its row lies in the window.
    auto group = [&](MV a, MV b, MV c, MV d) {
        const MV p[4] = { a, b, c, d };
        const bool ok[4] = { true, true, true, true };
        m.four(p, ok);
    };
    auto rowGroup = [&](MV a, MV b, MV c, MV d) {
        const MV p[4] = { a, b, c, d };
        const bool ok[4] = { w.inY(a.y), w.inY(b.y), w.inY(c.y), w.inY(d.y) };
        m.four(p, ok);
    };
    auto diamond = [&](MV c) { group(at(c, 0, -1), at(c, 0, 1), at(c, -1, 0), at(c, 1, 0)); };

    // The cross around omv from distance start: horizontal arms to xMax,
    // vertical arms to yMax, in steps of 2.
    auto cross = [&](MV omv, int start, int xMax, int yMax) {
        // The arm end is exclusive. Start 3 with xMax 9 measures distances 3 and 5 as one group,
        // then 7 alone, and stops at 9. The grouped loop runs only when xMax fits on both sides of
        // omv, so it needs no column test; otherwise the single loop tests each side separately.
        int i = start;
        if (xMax <= std::min(w.mvmax.x - omv.x, omv.x - w.mvmin.x))
            for (; i < xMax - 2; i += 4)
                group(at(omv, i, 0), at(omv, -i, 0), at(omv, i + 2, 0), at(omv, -i - 2, 0));
        for (; i < xMax; i += 2)
        {
            if (omv.x + i <= w.mvmax.x)
                m.one(at(omv, i, 0));
            if (omv.x - i >= w.mvmin.x)
                m.one(at(omv, -i, 0));
        }
        // The horizontal arms have advanced i, so the vertical arms must begin again from start.
        i = start;
        if (yMax <= std::min(w.mvmax.y - omv.y, omv.y - w.mvmin.y))
            for (; i < yMax - 2; i += 4)
                rowGroup(at(omv, 0, i), at(omv, 0, -i), at(omv, 0, i + 2), at(omv, 0, -i - 2));
        for (; i < yMax; i += 2)
        {
            if (omv.y + i <= w.mvmax.y)
                m.one(at(omv, 0, i));
            if (omv.y - i >= w.mvmin.y)
                m.one(at(omv, 0, -i));
        }
    };

    const int ucost1 = bcost;
    diamond(pmv);
    if (pmv.notZero())
        diamond(MV());

    const int ucost2 = bcost;
    // The zero vector and pmv have had their diamonds already, so a third one is spent only when
    // the best point is neither of them.
    if (bmv.notZero() && bmv != pmv)
        diamond(bmv);
    // With no gain from the last diamond, the direct neighbours of bmv are already measured and
    // the cross can begin at 3. After a gain, bmv has moved to a point whose neighbours may be
    // new, so it begins at 1.
    int crossStart = bcost == ucost2 ? 3 : 1;

    // The centre stays fixed here until the rings, even when bmv moves, so the groups and both
    // crosses complement each other around one point.
    MV omv = bmv;
    if (bcost == ucost2 && bcost < 125 * S)
    {
        // These two groups are the eight points with |x| + |y| = 2 around omv.
        group(at(omv, 0, -2), at(omv, -1, -1), at(omv, 1, -1), at(omv, -2, 0));
        group(at(omv, 2, 0), at(omv, -1, 1), at(omv, 1, 1), at(omv, 0, 2));
        // Nothing has improved since entry and the cost is low for the block size, so the starting
        // vector is kept.
        if (bcost == ucost1 && bcost < 31 * S)
            return;
        if (bcost == ucost2)
        {
            // Setting the low bit makes the range odd, like the distances of the cross: merange 57
            // gives 28 | 1 = 29.
            const int range = (merange >> 1) | 1;
            cross(omv, 3, range, range);
            group(at(omv, -1, -2), at(omv, 1, -2), at(omv, -2, -1), at(omv, 2, -1));
            group(at(omv, -2, 1), at(omv, 2, 1), at(omv, -1, 2), at(omv, 1, 2));
            if (bcost == ucost2)
                return;
            // Starts the later cross beyond the distances this shorter one has measured.
            crossStart = range + 2;
        }
    }

    // Adapts the range to how much the predictor and candidates disagree and how costly the best
    // match still is. mvd sums the city-block distances between consecutive vectors, and denom
    // counts those distances, so the pair describes an average step.
    if (numCandidates)
    {
        int mvd, denom;
        if (numCandidates == 1)
        {
            // A 64x64 block with one candidate gets a fixed disagreement of 25, which falls into
            // class 2 (20 up to 40).
            mvd = shape == Shape64x64 ? 25 : abs(qmvp.x - mvc[0].x) + abs(qmvp.y - mvc[0].y);
            denom = 1;
        }
        else
        {
            if (shape == Shape64x64)
            {
                // For 64x64 the predictor is left out of the chain, so there is one distance fewer
                // to average than in the other branch.
                mvd = 0;
                denom = numCandidates - 1;
            }
            else
            {
                mvd = abs(qmvp.x - mvc[0].x) + abs(qmvp.y - mvc[0].y);
                denom = numCandidates;
            }
            for (int i = 1; i < numCandidates; i++)
                mvd += abs(mvc[i - 1].x - mvc[i].x) + abs(mvc[i - 1].y - mvc[i].y);
        }
        const int costClass = bcost < 62 * S ? 0 : bcost < 125 * S ? 1 : bcost < 250 * S ? 2 : 3;
        // Scaling the limits by denom avoids a division. A sum of 30 over 2 distances is an
        // average of 15: it fails 30 < 20 and passes 30 < 40, giving class 1.
        const int mvClass = mvd < 10 * denom ? 0 : mvd < 20 * denom ? 1 : mvd < 40 * denom ? 2 : 3;
        // The multiplier is in quarters: 4 keeps the range, while 5 turns 57 into 285 >> 2 = 71.
        // The cross, the rings and the closing hexagon search use the new range.
        merange = (merange * range_mul[mvClass][costClass]) >> 2;
    }

    // The vertical arms get half the horizontal range. An arm whose end does not exceed crossStart
    // measures nothing.
    cross(omv, crossStart, merange, merange >> 1);
    // If the shorter cross was run, these corners complete the 5x5 square around omv, together
    // with the diamond and the earlier groups.
    group(at(omv, -2, -2), at(omv, -2, 2), at(omv, 2, -2), at(omv, 2, 2));

    // The rings are centred on the best point found so far and stay there, while bmv may move from
    // ring to ring.
    omv = bmv;
    const int reach = std::min(std::min(w.mvmax.x - omv.x, omv.x - w.mvmin.x),
                               std::min(w.mvmax.y - omv.y, omv.y - w.mvmin.y));
    // At least one ring is tried, however small the range has become. A range of 57 gives 57 >> 2
    // = 14 rings.
    for (uint16_t i = 1; i == 1 || i <= (merange >> 2); i++)
    {
        // A ring at scale i is taken to extend 4 * i samples from omv. With a reach of 10, rings 1
        // and 2 go in groups without tests, and from ring 3 on each point is checked against the
        // window.
        if (4 * i > reach)
        {
            for (int j = 0; j < 16; j++)
            {
                const MV p = at(omv, i * hex4[j].x, i * hex4[j].y);
                if (w.inside(p))
                    m.one(p);
            }
        }
        else
        {
            const bool ok[4] = { true, true, true, true };
            for (int j = 0; j < 16; j += 4)
            {
                const MV p[4] = { at(omv, i * hex4[j].x, i * hex4[j].y), at(omv, i * hex4[j + 1].x, i * hex4[j + 1].y),
                                  at(omv, i * hex4[j + 2].x, i * hex4[j + 2].y),
                                  at(omv, i * hex4[j + 3].x, i * hex4[j + 3].y) };
                m.four(p, ok);
            }
        }
    }

    // The earlier groups test no window and may have left bmv outside it, in which case the
    // hexagon search is not started.
    if (w.inside(bmv))
        hexagonSearch(w, bmv, bcost, merange);
}

// Tries growing distances around the vector given on entry. A nearer improvement does not move the
// centre, and the pass ends when the range is exhausted or too many distances in a row bring
// nothing.
void MotionEstimate::StarPatternSearch(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, MV& bmv, int& bcost,
                                       int& bPointNr, int& bDistance, int earlyExitIters, int merange)
{
    const intptr_t stride = ref->lumaStride;
    Measure m(*this, ref->fpelPlane[0] + pelOffset, stride, bmv, bcost);
    const MV omv = bmv;
    // Counts consecutive distances without improvement. With a limit of 3, misses at 1 and 2
    // followed by a gain at 4 set it back to 0, so the pass then tolerates two more misses.
    int misses = 0;
    const bool all[4] = { true, true, true, true };

    auto ringInWindow = [&](int d) {
        // When the four extremes of a ring fit in the inclusive window, so do its other points,
        // and the ring can be measured in groups of four.
        return omv.y - d >= mvmin.y && omv.x - d >= mvmin.x && omv.x + d <= mvmax.x && omv.y + d <= mvmax.y;
    };
    auto oneAt = [&](MV p, int pointNr, int dist) {
        if (m.one(p))
        {
            bPointNr = pointNr;
            bDistance = dist;
        }
    };
    auto fourAt = [&](const MV* p, const int* pointNr, const int* dist) {
        // The index returned is that of the cheapest point, so the number and distance recorded
        // belong to the new bmv.
        const int k = m.four(p, all);
        if (k >= 0)
        {
            bPointNr = pointNr[k];
            bDistance = dist[k];
        }
    };
    // True when the pass must end after this distance.
    auto missed = [&](int costBefore) {
        if (bcost < costBefore)
            misses = 0;
        else if (++misses >= earlyExitIters)
            return true;
        return false;
    };

    // Distance 1.
    {
        const int before = bcost;
        const int top = omv.y - 1, bottom = omv.y + 1, left = omv.x - 1, right = omv.x + 1;
        if (ringInWindow(1))
        {
            const MV p[4] = { MV(omv.x, (int16_t)top), MV((int16_t)left, omv.y), MV((int16_t)right, omv.y),
                              MV(omv.x, (int16_t)bottom) };
            // Points are numbered by direction: 1, 2, 3 across the top, 4 left, 5 right, 6, 7, 8
            // across the bottom. The caller uses the number to index the offsets table.
            const int nr[4] = { 2, 4, 5, 7 }, dist[4] = { 1, 1, 1, 1 };
            fourAt(p, nr, dist);
        }
        else
        {
            if (top >= mvmin.y) oneAt(MV(omv.x, (int16_t)top), 2, 1);
            if (left >= mvmin.x) oneAt(MV((int16_t)left, omv.y), 4, 1);
            if (right <= mvmax.x) oneAt(MV((int16_t)right, omv.y), 5, 1);
            if (bottom <= mvmax.y) oneAt(MV(omv.x, (int16_t)bottom), 7, 1);
        }
        if (missed(before))
            return;
    }

    // Distances 2, 4, 8: the eight points of a square star.
    for (int d = 2; d <= 8; d <<= 1)
    {
        const int before = bcost;
        const int h = d >> 1;
        const MV p[8] = { at(omv, 0, -d), at(omv, -h, -h), at(omv, h, -h), at(omv, -d, 0),
                          at(omv, d, 0), at(omv, -h, h), at(omv, h, h), at(omv, 0, d) };
        const int nr[8] = { 2, 1, 3, 4, 5, 6, 8, 7 };
        // The diagonal points record half the distance. At d = 2 they lie one sample away and
        // record 1, so the caller treats them like the direct neighbours and tries their extra
        // points.
        const int dist[8] = { d, h, h, d, d, h, h, d };
        if (ringInWindow(d))
        {
            fourAt(p, nr, dist);
            fourAt(p + 4, nr + 4, dist + 4);
        }
        else
        {
            // The tested points come in the same order as the grouped ones, so equal costs are
            // resolved the same way near a window edge as inside it.
            if (omv.y - d >= mvmin.y) oneAt(p[0], 2, d);
            if (omv.y - h >= mvmin.y)
            {
                if (omv.x - h >= mvmin.x) oneAt(p[1], 1, h);
                if (omv.x + h <= mvmax.x) oneAt(p[2], 3, h);
            }
            if (omv.x - d >= mvmin.x) oneAt(p[3], 4, d);
            if (omv.x + d <= mvmax.x) oneAt(p[4], 5, d);
            if (omv.y + h <= mvmax.y)
            {
                if (omv.x - h >= mvmin.x) oneAt(p[5], 6, h);
                if (omv.x + h <= mvmax.x) oneAt(p[6], 8, h);
            }
            if (omv.y + d <= mvmax.y) oneAt(p[7], 7, d);
        }
        if (missed(before))
            return;
    }

    // Distances 16, 32, ...: a diamond of sixteen points.
    for (uint16_t d = 16; d <= merange; d = (uint16_t)(d << 1))
    {
        const int before = bcost;
        const int top = omv.y - d, bottom = omv.y + d, left = omv.x - d, right = omv.x + d;
        const int q = d >> 2;
        MV p[16];
        p[0] = MV(omv.x, (int16_t)top);
        p[1] = MV((int16_t)left, omv.y);
        p[2] = MV((int16_t)right, omv.y);
        p[3] = MV(omv.x, (int16_t)bottom);
        // Steps along the four sides of the diamond in quarters. For d = 16, q is 4 and the points
        // are (±4, ±12), (±8, ±8) and (±12, ±4), each with |x| + |y| = 16.
        for (int k = 1; k <= 3; k++)
        {
            p[4 * k + 0] = MV((int16_t)(omv.x - k * q), (int16_t)(top + k * q));
            p[4 * k + 1] = MV((int16_t)(omv.x + k * q), (int16_t)(top + k * q));
            p[4 * k + 2] = MV((int16_t)(omv.x - k * q), (int16_t)(bottom - k * q));
            p[4 * k + 3] = MV((int16_t)(omv.x + k * q), (int16_t)(bottom - k * q));
        }
        // Number 0 means no direction: the extra points apply to distance 1 alone, which these
        // rings never record.
        const int nr[4] = { 0, 0, 0, 0 }, dist[4] = { d, d, d, d };
        if (ringInWindow(d))
        {
            for (int g = 0; g < 16; g += 4)
                fourAt(p + g, nr, dist);
        }
        else
        {
            if (top >= mvmin.y) oneAt(p[0], 0, d);
            if (left >= mvmin.x) oneAt(p[1], 0, d);
            if (right <= mvmax.x) oneAt(p[2], 0, d);
            if (bottom <= mvmax.y) oneAt(p[3], 0, d);
            for (int k = 1; k <= 3; k++)
            {
                if (top + k * q >= mvmin.y)
                {
                    if (omv.x - k * q >= mvmin.x) oneAt(p[4 * k + 0], 0, d);
                    if (omv.x + k * q <= mvmax.x) oneAt(p[4 * k + 1], 0, d);
                }
                if (bottom - k * q <= mvmax.y)
                {
                    if (omv.x - k * q >= mvmin.x) oneAt(p[4 * k + 2], 0, d);
                    if (omv.x + k * q <= mvmax.x) oneAt(p[4 * k + 3], 0, d);
                }
            }
        }
        if (missed(before))
            return;
    }
}

// A first pass finds how far away the improvement lies. A far one triggers a coarse scan of the
// window, and further passes then refine around the current best.
void MotionEstimate::starSearch(ReferencePlanes* ref, const Window& w, MV& bmv, int& bcost, int merange)
{
    Measure m(*this, w.fref, w.stride, bmv, bcost);
    // The two extra points of a pass that ended at distance 1 on point nr.
    auto extraPoints = [&](int nr) {
        // Both positions are derived from bmv before either is measured, since a gain at the first
        // would otherwise shift the second. The number must be 1 to 8, because 0 would index
        // before the table.
        const MV a = at(bmv, offsets[2 * (nr - 1)].x, offsets[2 * (nr - 1)].y);
        const MV b = at(bmv, offsets[2 * (nr - 1) + 1].x, offsets[2 * (nr - 1) + 1].y);
        if (w.inside(a))
            m.one(a);
        if (w.inside(b))
            m.one(b);
    };

    // A pass writes these on improvement only, so a distance still at 0 afterwards means the
    // starting vector held, and the rest of the search is skipped.
    int bPointNr = 0, bDistance = 0;
    StarPatternSearch(ref, w.mvmin, w.mvmax, bmv, bcost, bPointNr, bDistance, 3, merange);
    if (bDistance == 1)
    {
        if (!bPointNr)
            return;
        const int saved = bcost;
        extraPoints(bPointNr);
        // The direct neighbours and the two extra points are exhausted, so the search ends. If an
        // extra point did win, the loop below continues from it.
        if (bcost == saved)
            return;
    }
    // The recorded distances are powers of two, so this means 8 or more. The grid starts at the
    // window's corner, not at bmv, and covers the window in steps of 5.
    if (bDistance > 5)
    {
        const bool all[4] = { true, true, true, true };
        for (int y = w.mvmin.y; y <= w.mvmax.y; y += 5)
            for (int x = w.mvmin.x; x <= w.mvmax.x; x += 5)
            {
                if (x + 15 <= w.mvmax.x)
                {
                    const MV p[4] = { MV((int16_t)x, (int16_t)y), MV((int16_t)(x + 5), (int16_t)y),
                                      MV((int16_t)(x + 10), (int16_t)y), MV((int16_t)(x + 15), (int16_t)y) };
                    m.four(p, all);
                    // Together with the loop's own 5 this moves on by 20, past the four columns
                    // measured. A row from -32 to 32 takes groups at -32, -12 and 8, then 28
                    // alone.
                    x += 15;
                }
                else
                    m.one(MV((int16_t)x, (int16_t)y));
            }
    }
    while (bDistance > 0)
    {
        // Must be cleared before each pass: a pass without improvement leaves them untouched, and
        // an old distance would keep the loop running.
        bPointNr = bDistance = 0;
        // The limit of 32 lets a pass run through its whole range: merange 57 gives just six
        // distances (1, 2, 4, 8, 16, 32). The loop ends because each further round needs a
        // strictly lower cost.
        StarPatternSearch(ref, w.mvmin, w.mvmax, bmv, bcost, bPointNr, bDistance, 32, merange);
        if (bDistance == 1)
        {
            if (bPointNr)
                extraPoints(bPointNr);
            break;
        }
    }
}

// Scans the inclusive box row by row, so among equal costs the vector held on entry wins, then the
// earliest position. An empty box changes nothing.
void MotionEstimate::exhaustiveSearch(const Window& w, MV boxMin, MV boxMax, MV& bmv, int& bcost)
{
    Measure m(*this, w.fref, w.stride, bmv, bcost);
    const bool all[4] = { true, true, true, true };
    for (int y = boxMin.y; y <= boxMax.y; y++)
        for (int x = boxMin.x; x <= boxMax.x; x++)
        {
            if (x + 3 <= boxMax.x)
            {
                const MV p[4] = { MV((int16_t)x, (int16_t)y), MV((int16_t)(x + 1), (int16_t)y),
                                  MV((int16_t)(x + 2), (int16_t)y), MV((int16_t)(x + 3), (int16_t)y) };
                m.four(p, all);
                // The loop adds the fourth step. Columns 0 to 9 are measured as 0-3, 4-7, then 8
                // and 9 alone.
                x += 3;
            }
            else
                m.one(MV((int16_t)x, (int16_t)y));
        }
}

namespace {

// Integral plane holding the sub-block sums of the successive elimination.
int sumsPlane(int deltaX, int deltaY)
{
    // The pair of sub-block offsets selects the plane. A 64x48 block has offsets 32 and 24 and
    // uses plane 1; a 64x16 block has 32 and 8 and uses plane 2.
    switch (deltaX)
    {
    case 32: return deltaY % 24 == 0 ? 1 : deltaY == 8 ? 2 : 0;
    case 24: return 3;
    case 16: return deltaY % 12 == 0 ? 5 : deltaY == 4 ? 6 : 4;
    case 12: return 7;
    case 8:  return deltaY == 32 ? 8 : 9;
    case 4:  return deltaY == 16 ? 10 : 11;
    default: return 11;
    }
}

} // anonymous namespace

// For each row, compares sums of source sub-blocks with precomputed sums of the reference and
// measures SADs only for the columns that remain. This works because the difference of two block
// sums never exceeds their SAD: sums of 1000 and 900 mean a SAD of at least 100.
void MotionEstimate::seaSearch(const Window& w, MV& bmv, int& bcost, const MV& qmvp, int merange)
{
    // The box is centred on the vector held on entry and does not follow later improvements. The
    // bounds are clipped as int before narrowing, so adding merange cannot wrap in 16 bits.
    const MV boxMin((int16_t)std::max<int>(bmv.x - merange, w.mvmin.x), (int16_t)std::max<int>(bmv.y - merange, w.mvmin.y));
    const MV boxMax((int16_t)std::min<int>(bmv.x + merange, w.mvmax.x), (int16_t)std::min<int>(bmv.y + merange, w.mvmax.y));
    const int minX = boxMin.x, minY = boxMin.y, maxY = boxMax.y;
    // The column count rounded to fours, but never beyond the box: its right
    // edge may be the window's.
    const int width = std::min((boxMax.x - minX + 3) & ~3, boxMax.x - minX + 1);

    // The clipped box has at most 2 * merange + 1 columns, so the list can hold each of them with
    // room to spare.
    const uint32_t scratchCount = 2 * (uint32_t)merange + 4;
    int16_t* mvsx = (int16_t*)zorv_malloc(scratchCount * (uint32_t)sizeof(int16_t));
    if (!mvsx)
    {
        // Without the list the box is searched position by position.
        exhaustiveSearch(w, boxMin, boxMax, bmv, bcost);
        return;
    }
    memset(mvsx, 0, scratchCount * sizeof(int16_t));

    static const uint8_t shapeWidth[NumPartitionShapes] = {
#define ZORV_SHAPE_W(W, H) W,
        ZORV_FOR_EACH_SHAPE(ZORV_SHAPE_W)
#undef ZORV_SHAPE_W
    };
    static const uint8_t shapeHeight[NumPartitionShapes] = {
#define ZORV_SHAPE_H(W, H) H,
        ZORV_FOR_EACH_SHAPE(ZORV_SHAPE_H)
#undef ZORV_SHAPE_H
    };
    const int pw = shapeWidth[shape], ph = shapeHeight[shape];
    const int deltaX = pw <= 8 ? pw : pw >> 1;
    const int deltaY = ph <= 8 ? ph : ph >> 1;
    const bool vertical = shape == Shape4x8 || shape == Shape8x16 || shape == Shape16x32 || shape == Shape32x64;
    const bool horizontal = shape == Shape8x4 || shape == Shape16x8 || shape == Shape32x16 || shape == Shape64x32;
    int subW, subH;
    // A shape twice as tall as wide is split into two stacked squares and one twice as wide into
    // two side by side, so 16x32 and 32x16 both use 16x16 sums.
    if (vertical)
        subW = pw, subH = ph >> 1;
    else if (horizontal)
        subW = pw >> 1, subH = ph;
    else if (shape == Shape16x12 || shape == Shape12x16 || shape == Shape16x4 || shape == Shape4x16 ||
             shape == Shape4x4 || shape == Shape8x8)
        subW = pw, subH = ph;
    else
        subW = pw >> 1, subH = ph >> 1;

    // The four sub-block sums of the source: SADs against zeros.
    alignas(32) static const pixel zeros[64 * 64] = {};
    int32_t encDC[4];
    const pixel* src = sourcePU.buf[0];
    primitives.partition[lumaPartitionMapTable[subW / 4 - 1][subH / 4 - 1]].sad_x4(
        zeros, src, src + deltaX, src + deltaY * FENC_STRIDE, src + deltaX + deltaY * FENC_STRIDE, FENC_STRIDE, encDC);

    const bool rowDelta = shape == Shape16x16 || shape == Shape32x32 || shape == Shape64x64 || vertical ||
                          shape == Shape12x16 || shape == Shape4x16 || shape == Shape24x32 || shape == Shape8x32 ||
                          shape == Shape48x64 || shape == Shape16x64;
    // Distance in the integral plane from one sub-block's sum to the next. Rows of that plane are
    // stepped with the search plane's stride, as in the lookup below.
    int delta = rowDelta ? deltaY * (int)w.stride : deltaY;
    // The four sums are ordered top left, right, below, and below right. For stacked halves the
    // second one needed is the one below, so it moves to index 1.
    if (vertical)
        encDC[1] = encDC[2];
    // Halves side by side lie in the same row, so the second sum is found deltaX entries further
    // on: 16 for a 32x16 block.
    if (horizontal)
        delta = deltaX;

    const uint32_t* sums = integralPlanes[sumsPlane(deltaX, deltaY)];
    // Makes entry k stand for column minX + k, by splitting the quarter-sample difference from the
    // predictor into a phase and whole samples. With qmvp.x = 5 the phase is 3 and the whole part
    // -2, so column 4 lands on 4 * (-2 + 4) + 3 = 11 = 16 - 5.
    const uint16_t* costFpelX = fpelMvCosts[(-qmvp.x) & 3] + ((-qmvp.x) >> 2) + minX;
    Measure m(*this, w.fref, w.stride, bmv, bcost);

    for (int y = minY; y <= maxY; y++)
    {
        const int ycost = mvCostY[y * 4];
        // The vertical cost alone already reaches the best, and SAD and horizontal cost can only
        // add to it, so no column of this row can win.
        if (bcost <= ycost)
            continue;
        // Within the row the best cost is held without the row's vertical cost, so that columns
        // compare by SAD plus horizontal cost. From 500 with a row cost of 20 it becomes 480; a
        // column at 470 then gives 490 once the 20 is added back.
        bcost -= ycost;
        // Fills mvsx with the remaining columns as offsets from minX and returns their number. The
        // threshold is the best cost at the start of the row, so each of them is still compared
        // with the current best below.
        const int count = adsFn(encDC, sums + minX + y * w.stride, delta, costFpelX, mvsx, width, bcost);
        int i = 0;
        for (; i < count - 2; i += 3)
        {
            const MV p[3] = { MV((int16_t)(minX + mvsx[i]), (int16_t)y), MV((int16_t)(minX + mvsx[i + 1]), (int16_t)y),
                              MV((int16_t)(minX + mvsx[i + 2]), (int16_t)y) };
            int32_t c[3];
            sadX3Fn(src, m.addr(p[0]), m.addr(p[1]), m.addr(p[2]), (int)w.stride, c);
            for (int k = 0; k < 3; k++)
            {
                // Leaves out the vertical cost, matching the reduced bcost.
                c[k] += mvCostX[p[k].x * 4];
                if (c[k] < bcost)
                {
                    bcost = c[k];
                    bmv = p[k];
                }
            }
        }
        // Has to come before the one or two leftover columns, because Measure adds the full vector
        // cost and compares it with this same variable.
        bcost += ycost;
        for (; i < count; i++)
            m.one(MV((int16_t)(minX + mvsx[i]), (int16_t)y));
    }
    zorv_free(mvsx);
}

} // namespace zorv
