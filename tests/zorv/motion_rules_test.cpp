// The search rules, each on a small fixture: the searcher's kernel pointers
// are replaced by doubles that price a position from a cost landscape (and
// count what is measured), so every step's choices can be stated exactly.
#include "tests/zorv/motion_testutil.h"
#include "zorv/encoder/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

using namespace zorv;
using namespace motiontest;

namespace {

// Runs the real search code on invented costs. The fixture points g_land at its Landscape; bind
// selects block, method and level and installs the doubles; a test then sets the distortion and
// calls search or StarPatternSearch. The doubles turn the reference pointers they receive back
// into displacements from the PU, log them and return the landscape's price, so a test can check
// the chosen vector, its cost, the call counts or the positions visited. Logs and counters live as
// long as the fixture and bind does not clear them, so tests that search repeatedly reset what
// they compare.
const int FAR_AWAY = 1 << 20;  // the price of anything not on the plane

// The landscape: distortion of the full-sample position a reference pointer
// addresses; interpolated scratch blocks are priced FAR_AWAY, so sub-sample
// neighbours are never chosen and a search ends on its integer result.
struct Landscape
{
    const pixel* base = nullptr;   // the PU position on the plane
    intptr_t stride = 0;
    std::function<int(int, int)> distortion;
    int sadCalls = 0, x3Calls = 0, x4Calls = 0, adsCalls = 0;
    std::vector<std::pair<int, int>> sadPositions;  // of sadFn, in order
    std::vector<std::pair<int, int>> measured;      // every priced plane position
    std::set<int> adsRows;
    const uint32_t* sumsBase = nullptr;
    int adsMinX = 0;

    bool position(const pixel* p, int& x, int& y) const
    {
        const intptr_t off = p - base;
        // Rounds to the nearest row, so that a negative x stays with its own row; the 1000 added
        // rows keep the dividend positive, because integer division truncates towards zero. With a
        // stride of 400, (-3, 2) is offset 797: (797 + 200 + 400000) / 400 - 1000 = 2, and 797 -
        // 800 = -3.
        y = (int)((off + stride / 2 + 1000 * stride) / stride) - 1000;
        x = (int)(off - y * stride);
        return std::abs(x) < 200 && std::abs(y) < 200;
    }
    // Logs repeated visits again, in order; addresses that are not near the PU on the plane are
    // priced but not logged.
    int price(const pixel* p)
    {
        int x, y;
        if (!position(p, x, y))
            return FAR_AWAY;
        measured.push_back({ x, y });
        return distortion(x, y);
    }
};

// The kernels are plain function pointers without a context argument, so the doubles reach the
// current test's landscape through this global.
Landscape* g_land;

// sadCalls counts scratch blocks too, whereas sadPositions holds plane positions alone.
int landSad(const pixel*, int, const pixel* ref, int)
{
    g_land->sadCalls++;
    int x, y;
    if (g_land->position(ref, x, y))
        g_land->sadPositions.push_back({ x, y });
    return g_land->price(ref);
}
int landSatd(const pixel*, int, const pixel* ref, int) { return g_land->price(ref); }
void landX3(const pixel*, const pixel* r0, const pixel* r1, const pixel* r2, int, int32_t* res)
{
    g_land->x3Calls++;
    res[0] = g_land->price(r0);
    res[1] = g_land->price(r1);
    res[2] = g_land->price(r2);
}
void landX4(const pixel*, const pixel* r0, const pixel* r1, const pixel* r2, const pixel* r3, int, int32_t* res)
{
    g_land->x4Calls++;
    res[0] = g_land->price(r0);
    res[1] = g_land->price(r1);
    res[2] = g_land->price(r2);
    res[3] = g_land->price(r3);
}
int landAds(const int32_t*, const uint32_t* sums, int, const uint16_t*, int16_t*, int, int)
{
    g_land->adsCalls++;
    // A row's sums start at the window's left column, so adsMinX is taken off to leave a whole
    // number of strides. With adsMinX = -16, row -2 arrives as -2 * stride - 16 and becomes -2 *
    // stride.
    const intptr_t off = sums - g_land->sumsBase - g_land->adsMinX;
    g_land->adsRows.insert((int)((off + 1000 * g_land->stride) / g_land->stride) - 1000);
    // Reports no surviving column, so the elimination search has nothing further to measure in the
    // row.
    return 0;
}

class SearchRules : public ::testing::Test
{
protected:
    static const int BX = 96, BY = 96;
    TestPlane plane{ 256, 256, 64, 64 };
    ReferencePlanes ref;
    MotionEstimate me;
    Landscape land;
    std::vector<uint32_t> sums = std::vector<uint32_t>(512 * 400);

    SearchRules()
    {
        setupKernels();
        MotionEstimate::initScales();
        EXPECT_TRUE(me.init(Chroma400));
        EXPECT_TRUE(me.setQP(12));
        plane.fill([](int x, int y) { return (x * 7 + y * 3) & 255; });
        ref = lumaReference(plane);
        land.base = plane.origin() + BY * plane.stride() + BX;
        land.stride = plane.stride();
        g_land = &land;
    }
    ~SearchRules() override { g_land = nullptr; }

    void bind(int w, int h, int method, int level = 2)
    {
        me.setSourcePU(plane.origin(), plane.stride(), (intptr_t)BY * plane.stride() + BX, w, h, method, level);
        // Installed after setSourcePU, so the doubles stay in place whatever kernels it picks for
        // the block shape.
        me.sadFn = landSad;
        me.satdFn = landSatd;
        me.sadX3Fn = landX3;
        me.sadX4Fn = landX4;
        me.adsFn = landAds;
        // landAds uses the address and never the sums, so all planes can share one buffer. The
        // pointer lies 100 rows in, leaving room for negative rows.
        for (int k = 0; k < YUV_INTEGRAL_PLANES; k++)
            me.integralPlanes[k] = sums.data() + 200 * plane.stride() / 2;
        land.sumsBase = me.integralPlanes[0];
    }

    // The MV cost of a full-sample position against the bound predictor.
    int mvCostAt(MV predictor, int x, int y)
    {
        // This changes the searcher's own predictor. Landscapes call it in the middle of a search,
        // so they must be built with the same predictor as that search, or the remaining vector
        // costs would shift.
        me.setPredictor(predictor);
        return me.mvCost(MV((int16_t)(4 * x), (int16_t)(4 * y)));
    }

    // A landscape on which every position costs `total` with its MV cost
    // (and the predictor costs `total` alone) plus bump(x, y).
    void levelLandscape(MV predictor, int total, std::function<int(int, int)> bump = nullptr)
    {
        land.distortion = [=](int x, int y) {
            // Taking the MV cost off the distortion makes the search's sum come out level: at a
            // vector cost of 7, total 5000 is priced 4993. The predictor's rounded position is
            // exempt because the start is costed without a vector cost; (8, 4) in quarter samples
            // rounds to (2, 1).
            const MV full((int16_t)((predictor.x + 2) >> 2), (int16_t)((predictor.y + 2) >> 2));
            const int mv = (x == full.x && y == full.y) ? 0 : mvCostAt(predictor, x, y);
            return total - mv + (bump ? bump(x, y) : 0);
        };
    }

    int search(int method, MV mvmin, MV mvmax, MV predictor, int merange, MV& out, int numCand = 0,
               const MV* cand = nullptr, uint32_t slices = 1)
    {
        return me.motionEstimate(&ref, mvmin, mvmax, predictor, numCand, cand, merange, out, slices);
    }

    int maxMeasuredDx() const
    {
        int m = 0;
        for (auto p : land.measured)
            m = std::max(m, std::abs(p.first));
        return m;
    }
};

// A move needs a strictly lower cost. The output starts at (99, 99), so a search that failed to
// write it would show.
TEST_F(SearchRules, EqualCostsNeverMoveTheCentre)
{
    const MV wmin(-20, -20), wmax(20, 20);
    for (int method : { ME_DIA, ME_HEX, ME_UMH, ME_STAR, ME_FULL })
    {
        bind(16, 16, method);
        levelLandscape(MV(), 5000);
        MV out(99, 99);
        search(method, wmin, wmax, MV(), 16, out);
        EXPECT_EQ(MV(), out) << method;
    }
}

TEST_F(SearchRules, UpWinsOverAnEquallyCheapDown)
{
    for (int method : { ME_DIA, ME_HEX })
    {
        bind(16, 16, method);
        // Both vertical neighbours cost 4950, so the tie alone decides; the result is one full
        // sample up, -4 in quarter samples.
        levelLandscape(MV(), 5000, [](int x, int y) { return x == 0 && std::abs(y) == 1 ? -50 : 0; });
        MV out;
        search(method, MV(-20, -20), MV(20, 20), MV(), 16, out);
        EXPECT_EQ(MV(0, -4), out) << method;
    }
}

TEST_F(SearchRules, DiamondMovesOncePerUnitOfRange)
{
    bind(16, 16, ME_DIA);
    // Each step right saves 100 until x = 10, beyond all three ranges, so the search runs out of
    // steps before it runs out of gains.
    levelLandscape(MV(), 5000, [](int x, int y) { return 100 * (std::abs(x - 10) + std::abs(y)); });
    for (int range : { 1, 3, 7 })
    {
        MV out;
        search(ME_DIA, MV(-20, -20), MV(20, 20), MV(), range, out);
        EXPECT_EQ(MV((int16_t)(4 * range), 0), out) << range;
    }
}

TEST_F(SearchRules, HexagonStepsAreBoundedByHalfTheRange)
{
    bind(16, 16, ME_HEX);
    // The minimum at x = 60 is never reached: range 8 allows 2 * 4 + 1 = 9 samples, a vector of
    // 36. The window reaches 70, so it does not limit the result.
    levelLandscape(MV(), 50000, [](int x, int y) { return 100 * (std::abs(x - 60) + std::abs(y)); });
    for (int range : { 4, 8, 16 })
    {
        MV out;
        search(ME_HEX, MV(-70, -20), MV(70, 20), MV(), range, out);
        // First move, (range >> 1) - 1 more of two samples, then the square step.
        EXPECT_EQ(MV((int16_t)(4 * (2 * (range >> 1) + 1)), 0), out) << range;
    }
}

TEST_F(SearchRules, CandidatesLikeThePredictorAnEarlierChoiceOrZeroAreNotMeasured)
{
    bind(16, 16, ME_HEX);
    // Cheapest at (10, 0); the rest level.
    levelLandscape(MV(8, 4), 5000, [](int x, int y) { return x == 10 && y == 0 ? -3000 : 0; });
    // Holds the predictor, zero, a new vector, its immediate repeat, another new one and a repeat
    // that is not adjacent, so comparing with the previous candidate alone would not be enough.
    const MV cand[] = { MV(8, 4), MV(0, 0), MV(40, 0), MV(40, 0), MV(12, 4), MV(40, 0) };
    MV out;
    search(ME_HEX, MV(-20, -20), MV(20, 20), MV(8, 4), 16, out, 6, cand);
    // The predictor, zero, then (40, 0) and (12, 4) in quarter samples.
    const std::vector<std::pair<int, int>> expected = { { 2, 1 }, { 0, 0 }, { 10, 0 }, { 3, 1 } };
    EXPECT_EQ(expected, land.sadPositions);
    EXPECT_EQ(MV(40, 0), out);

    // A predictor outside the window is clipped before it is measured; a
    // candidate that clips onto it is skipped.
    land.sadPositions.clear();
    // The new landscape drops the bump and matches the new predictor; 400 quarter samples is
    // column 100, clipped to 20.
    levelLandscape(MV(400, 4), 5000);
    const MV outside[] = { MV(600, 4) };
    search(ME_HEX, MV(-20, -20), MV(20, 20), MV(400, 4), 16, out, 1, outside);
    const std::vector<std::pair<int, int>> clipped = { { 20, 1 }, { 0, 0 } };
    EXPECT_EQ(clipped, land.sadPositions);
}

TEST_F(SearchRules, VerticalClipAfterTheSearchOnlyWithSeveralSlices)
{
    // The multi-hexagon's fixed groups may leave the window vertically: a
    // pull upwards takes the vector above the window's top row 0.
    bind(16, 16, ME_UMH);
    levelLandscape(MV(), 600, [](int x, int y) { return x == 0 && y < 0 ? 100 * y : 0; });
    MV one, several;
    search(ME_UMH, MV(-20, 0), MV(20, 20), MV(), 16, one, 0, nullptr, 1);
    EXPECT_LT(one.y, 0);
    const int cost = search(ME_UMH, MV(-20, 0), MV(20, 20), MV(), 16, several, 0, nullptr, 2);
    EXPECT_EQ(MV(one.x, 0), several);
    // After the clip the cost must belong to row 0, not to the cheaper row the search had found
    // above the window.
    EXPECT_EQ(land.distortion(one.x / 4, 0) + mvCostAt(MV(), one.x / 4, 0), cost);
}

TEST_F(SearchRules, StarPassStopsAfterItsMisses)
{
    bind(16, 16, ME_STAR);
    const MV wmin(-100, -100), wmax(100, 100);
    me.setPredictor(MV());
    struct Case
    {
        int exitAfter;
        int improveAt;   // distance of the one improving point (point 2, straight up); 0 none
        int lastDistance;
    };
    // Distances double from 1. With three misses allowed and no improvement, 1, 2 and 4 fail and
    // the pass ends at 4; 32 misses are never used up, so the range of 64 ends it. An improvement
    // at 2 restarts the count, and 4, 8 and 16 then fail. One at 8 is never seen, as the pass has
    // ended at 4.
    const Case cases[] = { { 3, 0, 4 }, { 32, 0, 64 }, { 3, 2, 16 }, { 3, 8, 4 } };
    for (const Case& c : cases)
    {
        levelLandscape(MV(), 5000, [&](int x, int y) { return c.improveAt && x == 0 && y == -c.improveAt ? -500 : 0; });
        land.measured.clear();
        MV bmv;
        int bcost = 5000, point = 0, distance = 0;
        me.StarPatternSearch(&ref, wmin, wmax, bmv, bcost, point, distance, c.exitAfter, 64);
        int reach = 0;
        for (auto p : land.measured)
            reach = std::max(reach, std::max(std::abs(p.first), std::abs(p.second)));
        EXPECT_EQ(c.lastDistance, reach) << c.exitAfter << " " << c.improveAt;
        if (c.improveAt == 2)
        {
            EXPECT_EQ(MV(0, -2), bmv);
            EXPECT_EQ(2, point);
            EXPECT_EQ(2, distance);
        }
        else
        {
            EXPECT_EQ(MV(), bmv);
            EXPECT_EQ(0, point);
            EXPECT_EQ(0, distance);
        }
    }
}

TEST_F(SearchRules, MultiHexagonEndsEarlyOnACheapUnchangedStart)
{
    const int S = 16;  // 16x16
    bind(16, 16, ME_UMH);
    // The limit scales with block size: a start cost of 30 * 16 = 480 ends the search, while 512
    // below lets it continue.
    levelLandscape(MV(), 30 * S);
    MV out;
    search(ME_UMH, MV(-20, -20), MV(20, 20), MV(), 16, out);
    EXPECT_EQ(3, land.x4Calls);  // the diamond around the predictor and the two groups
    EXPECT_EQ(0, land.x3Calls);
    EXPECT_EQ(MV(), out);

    land.x4Calls = 0;
    levelLandscape(MV(), 32 * S);
    search(ME_UMH, MV(-20, -20), MV(20, 20), MV(), 16, out);
    EXPECT_GT(land.x4Calls, 3);
}

TEST_F(SearchRules, MultiHexagonAdaptsItsRangeToTheCandidates)
{
    struct Case
    {
        int w;
        std::vector<MV> cand;
        int range;
    };
    // A start cost of class 3; one 64x64 candidate counts as disagreement 25.
    const Case cases[] = {
        { 16, {}, 16 },
        { 64, { MV(0, 0) }, 16 * 5 / 4 },
        { 16, { MV(50, 0) }, 16 * 6 / 4 },
        { 16, { MV(2, 1) }, 16 * 4 / 4 },
        { 16, { MV(8, 0), MV(8, 4), MV(8, 8) }, 16 * 4 / 4 },
    };
    for (const Case& c : cases)
    {
        bind(c.w, c.w, ME_UMH);
        const int S = MotionEstimate::sizeScale[me.shape];
        // 300 * S is far above the early-exit costs of the previous test, and a level landscape
        // keeps the centre at zero, so the largest horizontal distance shows the range used.
        levelLandscape(MV(), 300 * S);
        land.measured.clear();
        MV out;
        search(ME_UMH, MV(-40, -40), MV(40, 40), MV(), 16, out, (int)c.cand.size(), c.cand.data());
        // The outer points lie at multiples of four: a range of 16 * 5 / 4 = 20 gives 4 * 5 = 20
        // samples. The candidates lie at most 13 samples out and the window reaches 40, so neither
        // sets the maximum.
        EXPECT_EQ(4 * (c.range >> 2), maxMeasuredDx()) << c.w << " " << c.cand.size();
    }
}

TEST_F(SearchRules, EliminationSkipsRowsWhoseVerticalCostReachesTheBest)
{
    ASSERT_TRUE(me.setQP(40));
    bind(16, 16, ME_SEA);
    // Priced directly rather than levelled, so vector costs count. The start's 220 stays the best
    // cost, which makes it the fixed limit for skipping rows.
    land.distortion = [](int x, int y) { return x == 0 && y == 0 ? 220 : 100000; };
    // Must equal the window's left edge, or landAds would derive wrong rows.
    land.adsMinX = -16;
    MV out;
    search(ME_SEA, MV(-16, -16), MV(16, 16), MV(), 16, out);
    std::set<int> expected;
    me.setPredictor(MV());
    for (int y = -16; y <= 16; y++)
        if (me.mvCostY[4 * y] < 220)
            expected.insert(y);
    // Guards the setup: QP 40 and 220 must separate the 33 rows, here keeping five, for the set
    // comparison to mean anything.
    EXPECT_EQ(5u, expected.size());
    EXPECT_EQ(expected, land.adsRows);
    EXPECT_EQ(MV(), out);
}

// Three columns are too few for a batch of four, giving 15 single measurements after the
// predictor's. With four columns each of the five rows takes one batch and just the predictor is
// measured singly.
TEST_F(SearchRules, ExhaustiveSearchOfANarrowWindowMeasuresEachPositionAlone)
{
    bind(16, 16, ME_FULL);
    levelLandscape(MV(), 5000);
    MV out;
    search(ME_FULL, MV(0, -2), MV(2, 2), MV(), 16, out);
    EXPECT_EQ(0, land.x4Calls);
    EXPECT_EQ(1 + 3 * 5, land.sadCalls);  // the predictor, then every position
    land.sadCalls = 0;
    search(ME_FULL, MV(0, -2), MV(3, 2), MV(), 16, out);
    EXPECT_EQ(5, land.x4Calls);
    EXPECT_EQ(1, land.sadCalls);
}

// Runs without the fixture, so it fills the scales itself. The multi-hexagon tests state their
// costs as multiples of these values, so a changed entry moves their thresholds as well.
TEST(MotionEstimateTables, SizeScalesAndIterationCounts)
{
    MotionEstimate::initScales();
    const int scales[NumPartitionShapes] = { 1, 4, 16, 64, 256, 1, 4, 4, 16, 16, 64, 64, 256,
                                             9, 16, 1, 16, 36, 64, 4, 64, 144, 256, 16, 256 };
    for (int s = 0; s < NumPartitionShapes; s++)
        EXPECT_EQ(scales[s], MotionEstimate::sizeScale[s]) << s;
    const int counts[8] = { 1, 1, 1, 2, 3, 1, 2, 3 };
    for (int level = 0; level < 8; level++)
        EXPECT_EQ(counts[level], MotionEstimate::hpelIterationCount(level)) << level;
}

} // namespace
