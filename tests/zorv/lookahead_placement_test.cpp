// The slice-type analysis: scene cuts with their threshold ramp and flash and
// fade analysis, the three B-frame placements (the trellis against a brute
// force over every type string), batches, keyframe mode and the keyframe
// limit, and the VBV plans built over the placed types.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <cmath>
#include <cstdio>
#include <string>

#include "tests/zorv/lookahead_driver.h"
#include "tests/support/random.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace latest;

namespace {

// Checks how the lookahead picks picture types, in two ways. Some tests build a short window of
// pictures, overwrite its cached cost estimates with chosen numbers and call one analysis step
// directly, so that the expected types, sums and plans can be worked out from the same numbers.
// The others send whole clips through a driver and look at the types, cut marks, costs and log
// text that come out. In a window, entry 0 is the anchor already decided and typing starts at
// entry 1. Costs, frame numbers and the last keyframe must therefore be set before the step is
// called, or it works from other values.
zorv_param analysisParam(int bframes)
{
    zorv_param p = lookaheadParam(64, 64);
    p.bframes = bframes;
    p.aqMode = 0;
    p.weightp = p.weightb = 0;
    p.cutree = 0;
    p.rcLookahead = 20;
    // Far longer than the windows built here, so no keyframe limit falls inside one unless a test
    // lowers keyint or moves lastKeyframe.
    p.keyint = 250;
    p.minKeyint = 20;
    p.openGop = 0;
    p.bPyramid = 0;
    // Runs after the fields above are set. Tests that change a field of the returned struct do so
    // after this pass; the one that sets keyint to -1 calls it again.
    configureForLookahead(p);
    return p;
}

// Stores an estimate the lookahead then serves from its cache.
void setCost(Lowres& lr, int d0, int d1, int64_t cost)
{
    // The plain and the AQ estimate get the same number, so a test need not care which one is
    // read. A test that must tell them apart overwrites costEstAq afterwards.
    lr.costEst[d0][d1] = cost;
    lr.costEstAq[d0][d1] = cost;
    lr.rowSatds[d0][d1][0] = 0;
}

// A window of count + 1 static pictures whose every estimate the test sets:
// distinct costs drawn from seed, and no intra blocks.
struct CostWindow : PreparedWindow
{
    CostWindow(const zorv_param& p, int count, uint32_t seed)
        : PreparedWindow(p, *syntheticSource(SYN_TEXTURE, p.inputWidth, p.inputHeight, count + 1), count + 1)
    {
        testsupport::Random rnd(seed);
        // With bframes B pictures between two anchors, a picture lies at most bframes + 1 away
        // from either, so these distances cover every estimate the placements can ask for.
        const int reach = p.bframes + 1;
        for (int b = 0; b <= count; b++)
        {
            Lowres& lr = at(b);
            // Entry b is picture 100 + b. Keyframe distances and logged picture numbers in the
            // tests follow from this base.
            lr.frameNum = 100 + b;
            for (int d0 = 0; d0 <= reach; d0++)
            {
                lr.intraBlocks[d0] = 0;
                // Distance 0 on both sides is the intra estimate. At 10000000 it is far above the
                // inter costs, which stay below 100000, so by default no picture looks like a
                // scene cut.
                for (int d1 = 0; d1 <= reach; d1++)
                    setCost(lr, d0, d1, d0 || d1 ? rnd.range(1000, 99999) : 10000000);
            }
        }
        // Makes entry 0 the last keyframe, so entry 1 is at distance 1 until a test says
        // otherwise.
        driver.lookahead->lastKeyframe = 100;
    }
    // The first index is the distance back to p0, the second the distance on to p1: cost(0, 3, 1)
    // reads costEst[1][2] of entry 1. A P picture has b == p1 and so a second index of 0.
    int64_t cost(int p0, int p1, int b) { return at(b).costEst[b - p0][p1 - b]; }
};

// Cost of a type string for entries 1 .. length: every anchor from the one
// before, every B between its run's anchors or, with the pyramid and runs of
// two or more, through the middle picture 1 + run / 2 after the anchor.
int64_t modelPathCost(CostWindow& w, const std::string& types, bool pyramid)
{
    // Written independently of the lookahead so that it can judge its sums. The string has to end
    // in P, because B pictures are added when their closing anchor is reached and a trailing run
    // would cost nothing.
    int64_t total = 0;
    int anchor = 0;
    for (int next = 1; next <= (int)types.size(); next++)
    {
        if (types[next - 1] != 'P')
            continue;
        total += w.cost(anchor, next, next);
        const int run = next - anchor - 1;
        // For "BBBP" with the pyramid the run is 3 and the middle 0 + 1 + 1 = 2, giving
        // cost(0,4,4) + cost(0,4,2) + cost(0,2,1) + cost(2,4,3). In a run of two the middle is the
        // second B. A real middle is at least 2, so 0 can mean that there is none.
        const int mid = pyramid && run > 1 ? anchor + 1 + run / 2 : 0;
        if (mid)
            total += w.cost(anchor, next, mid);
        for (int x = anchor + 1; x < next; x++)
        {
            if (x == mid)
                continue;
            if (!mid)
                total += w.cost(anchor, next, x);
            else
                total += x < mid ? w.cost(anchor, mid, x) : w.cost(mid, next, x);
        }
        anchor = next;
    }
    return total;
}

// Used to drop type strings with more consecutive B pictures than bframes allows, and to check
// that the chosen path keeps that limit too.
int longestRun(const std::string& t)
{
    int run = 0, best = 0;
    for (char c : t)
    {
        run = c == 'B' ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

std::string trellis(CostWindow& w, int length)
{
    // The rows form a ring: the path of length l lives in row l % (LOWRES_MAX_BFRAMES + 1), which
    // is enough because a step looks back no further than one run of B pictures and its anchor.
    Lookahead::PathRow paths[LOWRES_MAX_BFRAMES + 1];
    // Zeroed rows are empty strings, so row 0 starts as the path of length zero and whatever is
    // written into a row stays terminated.
    memset(paths, 0, sizeof(paths));
    paths[1][0] = 'P';
    // Lengths must go up one at a time, since each step extends the shorter paths stored before
    // it. The single-picture path "P" is seeded by hand.
    for (int l = 2; l <= length; l++)
        w.driver.lookahead->slicetypePath(w.window, l, paths);
    return paths[length % (LOWRES_MAX_BFRAMES + 1)];
}

struct TrellisCase
{
    int bframes, length;
    bool pyramid;
};

TEST(Trellis, ChosenPathCostsTheMinimumOverAllTypeStrings)
{
    const TrellisCase cases[] = { { 1, 6, false }, { 2, 8, false }, { 3, 9, false }, { 3, 9, true },
                                  { 4, 9, true },  { 2, 7, true },  { 5, 10, true } };
    for (const TrellisCase& c : cases)
        for (uint32_t seed = 1; seed <= 3; seed++)
        {
            SCOPED_TRACE(testing::Message() << "bframes " << c.bframes << " length " << c.length << " pyramid "
                                            << c.pyramid << " seed " << seed);
            zorv_param p = analysisParam(c.bframes);
            p.bPyramid = c.pyramid;
            CostWindow w(p, c.length, seed);
            int64_t best = INT64_MAX;
            // Each mask is one type string: bit k set makes entry k + 1 a B. The last entry is
            // fixed as P, which leaves 2^(length - 1) strings, 512 for the longest case.
            for (int mask = 0; mask < 1 << (c.length - 1); mask++)
            {
                std::string t;
                for (int k = 0; k < c.length - 1; k++)
                    t += (mask >> k) & 1 ? 'B' : 'P';
                t += 'P';
                if (longestRun(t) <= c.bframes)
                    best = std::min(best, modelPathCost(w, t, c.pyramid));
            }
            const std::string chosen = trellis(w, c.length);
            ASSERT_EQ((int)chosen.size(), c.length) << chosen;
            EXPECT_EQ(chosen.back(), 'P');
            EXPECT_LE(longestRun(chosen), c.bframes) << chosen;
            // Compares costs and not strings, so the trellis may return any of several paths that
            // share the minimum.
            EXPECT_EQ(modelPathCost(w, chosen, c.pyramid), best) << chosen;
            // With INT64_MAX as threshold the sum is not cut short, so the lookahead's own path
            // cost must equal the model's in full.
            EXPECT_EQ(w.driver.lookahead->slicetypePathCost(w.window, chosen.c_str(), INT64_MAX),
                      modelPathCost(w, chosen, c.pyramid));
        }
}

TEST(Trellis, EqualCostsKeepFewerBFrames)
{
    zorv_param p = analysisParam(2);
    CostWindow w(p, 2, 7);
    // "PP" = P1 + P2 from 1; "BP" = P2 from 0 + B1.
    const int64_t pp = w.cost(0, 1, 1) + w.cost(1, 2, 2);
    // Sets cost(0, 2, 1) so that the B path adds up to exactly the same as two P pictures. The tie
    // has to go to "PP"; one unit less, below, has to tip it to "BP".
    setCost(w.at(1), 1, 1, pp - w.cost(0, 2, 2));
    EXPECT_EQ(trellis(w, 2), "PP");
    setCost(w.at(1), 1, 1, pp - w.cost(0, 2, 2) - 1);
    EXPECT_EQ(trellis(w, 2), "BP");
}

TEST(Trellis, AbandonedSumsStopAtTheThreshold)
{
    zorv_param p = analysisParam(2);
    CostWindow w(p, 3, 3);
    Lookahead& la = *w.driver.lookahead;
    // A P cost ends the sum only past the threshold; B costs join only
    // while the sum is below it.
    const int64_t p3 = w.cost(0, 3, 3);
    // Three thresholds around the P cost. At p3 the sum is not past the threshold but not below it
    // either, so no B joins. At p3 - 1 the P cost alone ends the sum. At p3 + 1 the first B still
    // joins, and its cost, at least 1000, lifts the sum past the threshold before the second B.
    EXPECT_EQ(la.slicetypePathCost(w.window, "BBP", p3), p3);
    EXPECT_EQ(la.slicetypePathCost(w.window, "BBP", p3 - 1), p3);
    EXPECT_EQ(la.slicetypePathCost(w.window, "BBP", p3 + 1), p3 + w.cost(0, 3, 1));
}

// Runs the analysis on the costed window and returns the types of entries
// 1 .. count ('-' for auto).
std::string analyse(CostWindow& w, int count, bool keyframe = false)
{
    w.driver.lookahead->slicetypeAnalyse(w.window, keyframe);
    std::string t;
    // The letter string is indexed by the slice type value: 0 auto, 1 IDR, 2 I, 3 P, 4 a B used as
    // reference, 5 a plain B. Reordering the type values would break each helper here that uses
    // it.
    for (int k = 1; k <= count; k++)
        t += "-DIPRB"[w.at(k).sliceType];
    return t;
}

struct PlacementCase
{
    const char* name;
    int bAdapt, bframes, count;
    // Adjusts the seeded costs just before the analysis; a null function leaves them as drawn.
    std::function<void(CostWindow&)> costs;
    const char* types;   // after the analysis, '-' for auto
};

const PlacementCase placementCases[] = {
    // Fixed pattern: runs of bframes B pictures; the first mini-GOP stays.
    { "FixedPattern", 0, 2, 7, nullptr, "BBP----" },
    { "FixedPatternShortWindow", 0, 4, 3, nullptr, "BBP" },
    // Trellis with one picture: P without a path search.
    { "TrellisOnePicture", 2, 3, 1, nullptr, "P" },
    // Fast: picture 2 mostly intra makes 1 and 2 P pictures.
    { "FastMostlyIntra", 1, 3, 4,
      [](CostWindow& w) { w.at(2).intraBlocks[2] = w.driver.lookahead->costBlockCount / 2 + 1; }, "P---" },
    // Fast: equal sums choose B; the run then stops at a picture too costly
    // for its limit.
    { "FastEqualSumsChooseB", 1, 3, 4,
      [](CostWindow& w) {
          // Two P pictures cost 300 + 700 = 1000 and a B with its P costs 400 + 600 = 1000, so
          // this is an exact tie. The next case lowers the first P to 299, which makes 999 against
          // 1000 and turns the choice to P.
          setCost(w.at(1), 1, 0, 300);
          setCost(w.at(2), 1, 0, 700);
          setCost(w.at(1), 1, 1, 400);
          setCost(w.at(2), 2, 0, 600);
          // This is cost(0, 3, 3), the P estimate that would be needed to stretch the run to two B
          // pictures.
          setCost(w.at(3), 3, 0, INT64_C(1) << 40);
      },
      "BP--" },
    { "FastSmallerPSumChoosesP", 1, 3, 4,
      [](CostWindow& w) {
          setCost(w.at(1), 1, 0, 299);
          setCost(w.at(2), 1, 0, 700);
          setCost(w.at(1), 1, 1, 400);
          setCost(w.at(2), 2, 0, 600);
      },
      "P---" },
};

class Placement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(Placement, TypesOfTheFirstMiniGop)
{
    const PlacementCase& c = GetParam();
    zorv_param p = analysisParam(c.bframes);
    p.bAdapt = c.bAdapt;
    CostWindow w(p, c.count, 11);
    if (c.costs)
        c.costs(w);
    EXPECT_EQ(analyse(w, c.count), c.types);
    // The window holds entries 0 to count, and the analysis must leave the null entry that ends it
    // in place.
    EXPECT_EQ(w.window[c.count + 1], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::ValuesIn(placementCases),
                         [](const ::testing::TestParamInfo<PlacementCase>& i) { return std::string(i.param.name); });

TEST(SlicetypeAnalyse, KeyframeModeLeavesEveryEntryAuto)
{
    for (int bAdapt : { 0, 1, 2 })
    {
        zorv_param p = analysisParam(3);
        p.bAdapt = bAdapt;
        CostWindow w(p, 8, 5);
        EXPECT_EQ(analyse(w, 8, true), "--------") << "b-adapt " << bAdapt;
    }
}

TEST(SlicetypeAnalyse, KeyframeLimitAndForcedTypes)
{
    // The limit reached without VBV or open-gop: entry 1 becomes I at once.
    zorv_param p = analysisParam(3);
    p.keyint = 5;
    {
        CostWindow w(p, 4, 1);
        // Entry 1 is picture 101, at distance 5 from keyframe 96, which equals keyint.
        w.driver.lookahead->lastKeyframe = 96;   // entry 0 is the fifth picture since
        EXPECT_EQ(analyse(w, 4), "I---");
    }
    // With open-gop one picture is still analysed and made I.
    p.openGop = 1;
    {
        CostWindow w(p, 4, 1);
        w.driver.lookahead->lastKeyframe = 96;
        EXPECT_EQ(analyse(w, 4), "I---");
    }
    // An unlimited interval met by a later keyframe places nothing intra.
    p = analysisParam(3);
    p.keyint = -1;
    configureForLookahead(p);
    {
        CostWindow w(p, 4, 1);
        w.driver.lookahead->lastKeyframe = 90;
        EXPECT_EQ(analyse(w, 4).find('I'), std::string::npos);
    }
    // A forced first entry: nothing is placed.
    {
        CostWindow w(analysisParam(3), 4, 1);
        w.at(1).sliceType = LOWRES_TYPE_P;
        EXPECT_EQ(analyse(w, 4), "P---");
    }
}

// ---- scene cuts -----------------------------------------------------------------------------

struct BiasCase
{
    int minKeyint, keyint, gop;
    double bias;
};

TEST(Scenecut, ThresholdRampsWithTheKeyframeDistance)
{
    // With scenecut 40 the bias tops out at 0.4. For min-keyint 20 it stays at 0.025 up to
    // distance 5, grows in proportion to 0.1 at 20, then rises linearly to 0.4 at 250: distance
    // 135 gives 0.1 + 0.3 * 115 / 230 = 0.25. When both intervals are 250 the second ramp is empty
    // and the first one reaches 0.4 itself.
    const BiasCase cases[] = { { 20, 250, 1, 0.025 },  { 20, 250, 5, 0.025 },   { 20, 250, 10, 0.05 },
                               { 20, 250, 20, 0.1 },   { 20, 250, 135, 0.25 },  { 20, 250, 250, 0.4 },
                               { 250, 250, 62, 0.1 },  { 250, 250, 125, 0.2 },  { 250, 250, 250, 0.4 } };
    for (const BiasCase& c : cases)
        for (bool refresh : { false, true })
        {
            zorv_param p = analysisParam(3);
            p.scenecut = 40;
            p.minKeyint = c.minKeyint;
            p.keyint = c.keyint;
            p.intraRefresh = refresh;
            CostWindow w(p, 1, 2);
            w.driver.lookahead->lastKeyframe = w.at(1).frameNum - c.gop;
            const double threshMin = c.minKeyint == c.keyint ? 0.4 : 0.1;
            // Intra refresh holds the bias at a quarter of the minimum whatever the distance, so
            // the expected value does not come from the table.
            const double bias = refresh ? threshMin / 4 : c.bias;
            const int64_t icost = 100000;
            // A cut needs a P cost of about (1 - bias) times the intra cost: 95000 for a bias of
            // 0.05. One unit to each side is tested and the edge itself is left out, as
            // floating-point rounding could decide it either way.
            const int64_t edge = llround((1 - bias) * icost);
            SCOPED_TRACE(testing::Message() << "gop " << c.gop << " min-keyint " << c.minKeyint << " refresh "
                                            << refresh);
            setCost(w.at(1), 0, 0, icost);
            setCost(w.at(1), 1, 0, edge + 1);
            EXPECT_TRUE(w.driver.lookahead->scenecutInternal(w.window, 0, 1, true));
            setCost(w.at(1), 1, 0, edge - 1);
            EXPECT_FALSE(w.driver.lookahead->scenecutInternal(w.window, 0, 1, true));
        }
}

TEST(Scenecut, AcceptedCutLogsItsCosts)
{
    zorv_param p = analysisParam(3);
    p.scenecut = 40;
    p.logLevel = ZORV_LOG_DEBUG;
    CostWindow w(p, 1, 2);
    // Distance 1 gives the smallest bias, 0.025, so the cut is accepted from 39000 on. The P cost
    // of 39500 passes with the logged ratio 1 - 39500 / 40000 = 0.0125.
    w.driver.lookahead->lastKeyframe = w.at(1).frameNum - 1;
    setCost(w.at(1), 0, 0, 40000);
    setCost(w.at(1), 1, 0, 39500);
    w.at(1).intraBlocks[1] = 3;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(w.driver.lookahead->scenecutInternal(w.window, 0, 1, true));
    // The last argument separates a real cut from a trial one. The result is the same, but the
    // comparison of the whole captured text below fails if this call prints anything.
    EXPECT_TRUE(w.driver.lookahead->scenecutInternal(w.window, 0, 1, false)) << "logs nothing";
    const std::string log = testing::internal::GetCapturedStderr();
    char line[200];
    snprintf(line, sizeof(line),
             "zorv [debug]: scene cut at 101 Icost:40000 Pcost:39500 ratio:0.0125 bias:0.0250 gop:1 (imb:3 pmb:%d)\n",
             w.driver.lookahead->costBlockCount - 3);
    EXPECT_EQ(log, line);
}

// The ratio is kept from CSV level 2, and only from two estimates: a call
// without the P estimate of its pair (an unmarked picture is not tested)
// leaves the ratio an earlier call found (0.75 here), where it printed
// minus the intra cost.
TEST(Scenecut, CostRatioOnlyFromCsvLevelTwoAndTwoEstimates)
{
    const struct
    {
        int level;
        int64_t pcost;   // -1: not estimated
        double expected;
    } cases[] = {
        { 0, 1200, 0.75 }, { 1, 1200, 0.75 }, { 2, 1200, 2.5 }, { 2, -1, 0.75 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", P cost " + std::to_string(c.pcost));
        zorv_param p = analysisParam(3);
        p.csvLogLevel = c.level;
        CostWindow w(p, 4, 2);
        setCost(w.at(2), 0, 0, 3000);
        setCost(w.at(2), 1, 0, c.pcost);
        w.at(2).costRatio = 0.75;
        w.driver.lookahead->scenecut(w.window, 1, 2, false, 4);
        // The ratio is intra over P cost, 3000 / 1200 = 2.5. Both 2.5 and 0.75 are exact in
        // binary, so plain equality is enough.
        EXPECT_EQ(w.at(2).costRatio, c.expected);
    }
}

TEST(Scenecut, MarksSurviveOnlyAtTheFirstFluctuationOutsideTransitions)
{
    // Entries 2 to 4 differ from entry 0, and 2 also from its predecessor:
    // only entry 2 keeps its mark, and a transition under way clears it.
    for (bool transition : { false, true })
    {
        zorv_param p = analysisParam(3);
        CostWindow w(p, 4, 2);
        for (int k = 1; k <= 4; k++)
        {
            // Covers every distance back to entry 0. At 1000 against an intra cost of 10000 a
            // picture counts as similar to its reference; the 9900 given to entries 2 to 4 further
            // down makes them look like cuts.
            for (int d = 1; d <= k; d++)
                setCost(w.at(k), d, 0, 1000);
            setCost(w.at(k), 0, 0, 10000);
        }
        setCost(w.at(0), 1, 0, 1000);
        for (int k : { 2, 3, 4 })
            for (int d = 1; d <= k; d++)
                setCost(w.at(k), d, 0, 9900);
        Lookahead& la = *w.driver.lookahead;
        la.isSceneTransition = transition;
        la.scenecut(w.window, 0, 1, true, 4);
        EXPECT_FALSE(w.at(1).isScenecut);
        EXPECT_EQ(w.at(2).isScenecut, !transition);
        EXPECT_FALSE(w.at(3).isScenecut);
        EXPECT_FALSE(w.at(4).isScenecut);
        // The state ends up set in both rounds: in the first because the test finds a transition,
        // in the second because the window does not settle again.
        EXPECT_TRUE(la.isSceneTransition);
    }
}

struct CutRun
{
    const char* name;
    // The source is chosen by this value alone, so a run on a real flat synthetic clip would need
    // another way to mark the recorded one.
    SyntheticKind kind;   // SYN_FLAT: the cut clip
    int bframes, bAdapt, scenecut, count;
    // At -1 no POC matches, which turns off the mark and log checks and leaves picture 0 as the
    // sole expected intra picture.
    int cutAt;            // -1: no intra picture but the first
    bool flash;           // only the two flash pictures are checked
};

const CutRun cutRuns[] = {
    { "HardCut", SYN_CUT, 3, 2, 40, 24, 12, false },
    { "HardCutFast", SYN_CUT, 3, 1, 40, 24, 12, false },
    { "HardCutNoBframes", SYN_CUT, 0, 0, 40, 24, 12, false },
    { "ScenecutOff", SYN_CUT, 3, 2, 0, 24, -1, false },
    { "TwoPictureFlash", SYN_FLASH2, 3, 2, 40, 24, -1, true },
    { "TwoPictureFlashFast", SYN_FLASH2, 3, 1, 40, 24, -1, true },
    { "CutClip", SYN_FLAT, 3, 2, 40, 40, 30, false },
};

class SceneCuts : public ::testing::TestWithParam<CutRun>
{
};

TEST_P(SceneCuts, CutPictureIsIntraAndMarked)
{
    const CutRun& c = GetParam();
    std::unique_ptr<PictureSource> src = c.kind == SYN_FLAT ? clipSource("cut_640x360_60f.y4m", c.count)
                                                            : syntheticSource(c.kind, 128, 96, c.count);
    // The clip comes from a file, so the source can be null; stop here before it is dereferenced
    // for its size.
    ASSERT_TRUE(src);
    zorv_param p = lookaheadParam(src->width(), src->height());
    p.bframes = c.bframes;
    p.bAdapt = c.bAdapt;
    p.scenecut = c.scenecut;
    p.keyint = 250;
    p.minKeyint = 4;
    p.weightp = 0;
    p.logLevel = ZORV_LOG_DEBUG;
    configureForLookahead(p);
    testing::internal::CaptureStderr();
    std::vector<OutputRecord> out;
    {
        // The inner scope destroys the driver before the capture ends, so anything it still logs
        // while shutting down belongs to the captured text.
        LookaheadDriver d(p, 0);
        out = d.run(*src, c.count);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    expectDecisionProperties(out, c.count, p.bframes);
    for (const OutputRecord& r : out)
    {
        const bool intra = r.sliceType == LOWRES_TYPE_I || r.sliceType == LOWRES_TYPE_IDR;
        const bool want = r.poc == 0 || r.poc == c.cutAt;
        if (c.flash)
        {
            // The flash covers pictures 12 and 13 of 24. The pictures around it are left
            // unchecked.
            if (r.poc == c.count / 2 || r.poc == c.count / 2 + 1)
            {
                EXPECT_FALSE(intra) << "flash picture " << r.poc;
            }
        }
        else
        {
            EXPECT_EQ(intra, want) << "POC " << r.poc;
        }
        if (r.poc == c.cutAt)
        {
            EXPECT_TRUE(r.scenecut);
        }
    }
    if (c.cutAt > 0)
    {
        EXPECT_NE(log.find("zorv [debug]: scene cut at " + std::to_string(c.cutAt) + " Icost:"), std::string::npos)
            << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SceneCuts, ::testing::ValuesIn(cutRuns),
                         [](const ::testing::TestParamInfo<CutRun>& i) { return std::string(i.param.name); });

TEST(SceneCuts, FadeGivesAtMostOneCut)
{
    for (int bAdapt : { 1, 2 })
    {
        auto src = syntheticSource(SYN_FADE, 128, 96, 16);
        zorv_param p = lookaheadParam(128, 96);
        p.bframes = 3;
        p.bAdapt = bAdapt;
        p.minKeyint = 4;
        p.weightp = 0;
        configureForLookahead(p);
        LookaheadDriver d(p, 0);
        auto out = d.run(*src, 16);
        int cuts = 0;
        // Picture 0 is always intra and is not counted as a cut.
        for (const OutputRecord& r : out)
            cuts += r.poc && (r.sliceType == LOWRES_TYPE_I || r.sliceType == LOWRES_TYPE_IDR);
        EXPECT_LE(cuts, 1) << "b-adapt " << bAdapt;
    }
}

// ---- whole runs -----------------------------------------------------------------------------

std::string typeString(const std::vector<OutputRecord>& out)
{
    // Records arrive in coding order, so letters are placed by POC to read in display order. The
    // POCs must run from 0 to size - 1; a '?' left in the string shows that one was missing.
    std::string t(out.size(), '?');
    for (const OutputRecord& r : out)
        t[r.poc] = "-DIPRB"[r.sliceType];
    return t;
}

// Shares its name with the fixture above without a clash, because the parameterised tests register
// under the prefix "Cases/".
TEST(Placement, StaticSceneFillsEveryMiniGop)
{
    for (int bAdapt : { 1, 2 })
        for (int pyramid : { 0, 1 })
        {
            // 17 pictures are the opening keyframe plus four full mini-GOPs of three B pictures
            // and a P. With the pyramid the middle B of each run becomes R.
            auto src = syntheticSource(SYN_TEXTURE, 128, 96, 17);
            zorv_param p = lookaheadParam(128, 96);
            p.bframes = 3;
            p.bAdapt = bAdapt;
            p.bPyramid = pyramid;
            configureForLookahead(p);
            LookaheadDriver d(p, 0);
            auto out = d.run(*src, 17);
            EXPECT_EQ(typeString(out), pyramid ? "DBRBPBRBPBRBPBRBP" : "DBBBPBBBPBBBPBBBP") << "b-adapt " << bAdapt;
        }
}

TEST(Placement, BatchesAgreeWithSingleEstimatesAndDropOnSmallPools)
{
    struct PoolCase
    {
        int workers;
        bool motion, costs;
    };
    // The pool sizes lie on both sides of each switch: motion batches are off with 3 workers and
    // on with 4, and cost batches are on with 13. The first entry, without workers, provides the
    // reference.
    const PoolCase pools[] = { { 0, false, false }, { 3, false, false }, { 4, true, false }, { 13, true, true } };
    auto src = syntheticSource(SYN_PAN, 128, 96, 14, 3);
    std::vector<OutputRecord> reference;
    for (const PoolCase& c : pools)
    {
        zorv_param p = lookaheadParam(128, 96);
        p.bframes = 3;
        p.bAdapt = 2;
        p.weightp = 0;
        configureForLookahead(p);
        LookaheadDriver d(p, c.workers);
        auto out = d.run(*src, 14);
        EXPECT_EQ(d.lookahead->batchMotionSearch, c.motion) << c.workers;
        EXPECT_EQ(d.lookahead->batchFrameCosts, c.costs) << c.workers;
        if (reference.empty())
        {
            reference = out;
            continue;
        }
        ASSERT_EQ(out.size(), reference.size());
        for (size_t k = 0; k < out.size(); k++)
        {
            EXPECT_EQ(out[k].poc, reference[k].poc) << c.workers << " workers, output " << k;
            EXPECT_EQ(out[k].sliceType, reference[k].sliceType);
            // Batches estimate ahead what single estimates leave undone;
            // what both computed agrees.
            int both = 0;
            // A negative entry was not estimated. Only pairs known on both sides are compared, and
            // the count after the loop keeps the test from passing with nothing compared.
            for (size_t e = 0; e < out[k].costs.size(); e++)
                if (out[k].costs[e] >= 0 && reference[k].costs[e] >= 0)
                {
                    both++;
                    EXPECT_EQ(out[k].costs[e], reference[k].costs[e]) << c.workers << " workers, POC " << out[k].poc
                                                                       << " entry " << e;
                }
            EXPECT_GE(both, 2);
        }
    }
}

// ---- VBV plans ------------------------------------------------------------------------------

std::string planOf(const Lowres& lr, int limit = LOWRES_MAX_PLANNED)
{
    std::string s;
    for (int k = 0; k < limit; k++)
    {
        // The type is added before the end test, so a finished plan closes with "-" and a plan
        // without its terminator does not. One P of cost 5000 reads "P5000 -".
        s += "-DIPRB"[lr.plannedTypes[k]];
        if (lr.plannedTypes[k] == LOWRES_TYPE_AUTO)
            break;
        s += std::to_string(lr.plannedCosts[k]) + " ";
    }
    return s;
}

struct PlanCase
{
    const char* name;
    const char* types;   // entries 1 .. N
    bool keyframe, pyramid;
    // (picture, plan) with costs written as c(p0,p1,b)
    std::vector<std::pair<int, std::vector<std::array<int, 4>>>> plans;   // {type, p0, p1, b}
};

// A picture's plan lists what is coded after it: each anchor first, then its B pictures in display
// order. In "BBBP" with the pyramid the coding order is 4, 2, 1, 3, so picture 2 plans 1 and 3,
// and picture 3 plans nothing. With keyframe set the plan sits on entry 0 and stops before the
// last picture.
const PlanCase planCases[] = {
    { "AllP", "PPPP", false, false,
      { { 1, { { 3, 1, 2, 2 }, { 3, 2, 3, 3 }, { 3, 3, 4, 4 } } } } },
    { "KeyframeAllP", "PPPP", true, false,
      { { 0, { { 3, 0, 1, 1 }, { 3, 1, 2, 2 }, { 3, 2, 3, 3 } } } } },
    { "OnePicture", "P", false, false, { { 1, {} } } },
    { "PyramidRunOfThree", "BBBP", false, true,
      { { 4, { { 5, 0, 2, 1 }, { 4, 0, 4, 2 }, { 5, 2, 4, 3 } } },
        { 1, { { 5, 2, 4, 3 } } },
        { 2, { { 5, 0, 2, 1 }, { 5, 2, 4, 3 } } },
        { 3, {} } } },
    // The second run of two has its middle after the first B; a lone B has
    // none, and does not keep the earlier middle.
    { "LaterRuns", "BPBBPBP", false, true,
      { { 2, { { 5, 0, 2, 1 }, { 3, 2, 5, 5 }, { 5, 2, 4, 3 }, { 4, 2, 5, 4 }, { 3, 5, 7, 7 }, { 5, 5, 7, 6 } } },
        { 1, { { 3, 2, 5, 5 }, { 5, 2, 4, 3 }, { 4, 2, 5, 4 }, { 3, 5, 7, 7 }, { 5, 5, 7, 6 } } } } },
    { "IntraInside", "PPIP", false, false,
      { { 1, { { 3, 1, 2, 2 }, { 2, 3, 3, 3 }, { 3, 3, 4, 4 } } } } },
    { "NoPyramid", "BBBP", false, false,
      { { 4, { { 5, 0, 4, 1 }, { 5, 0, 4, 2 }, { 5, 0, 4, 3 } } },
        { 1, { { 5, 0, 4, 2 }, { 5, 0, 4, 3 } } },
        { 3, {} } } },
};

class VbvPlan : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P(VbvPlan, EntriesInCodingSequenceEndedByAuto)
{
    const PlanCase& c = GetParam();
    const int n = (int)strlen(c.types);
    zorv_param p = analysisParam(3);
    p.bPyramid = c.pyramid;
    CostWindow w(p, n, 9);
    for (int k = 1; k <= n; k++)
    {
        w.at(k).sliceType = (int)std::string("-DIPRB").find(c.types[k - 1]);
        // An empty plan must therefore be written as such; if the terminator were left out, this
        // stale P would show up in the comparison.
        w.at(k).plannedTypes[0] = LOWRES_TYPE_P;   // left over from an earlier picture
    }
    w.driver.lookahead->vbvLookahead(w.window, n, c.keyframe);
    for (auto& plan : c.plans)
    {
        std::string want;
        for (auto& e : plan.second)
            want += std::string(1, "-DIPRB"[e[0]]) + std::to_string(w.cost(e[1], e[2], e[3])) + " ";
        want += "-";
        EXPECT_EQ(planOf(w.at(plan.first)), want) << "picture " << plan.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VbvPlan, ::testing::ValuesIn(planCases),
                         [](const ::testing::TestParamInfo<PlanCase>& i) { return std::string(i.param.name); });

TEST(VbvPlan, CostsFollowTheQuantiserWeighting)
{
    // Plain estimates without AQ, the weighted twins with it, and the CU-tree
    // recalculation with both.
    for (int mode = 0; mode < 3; mode++)
    {
        zorv_param p = analysisParam(3);
        p.aqMode = mode ? 1 : 0;
        p.cutree = mode == 2;
        CostWindow w(p, 2, 4);
        for (int k = 1; k <= 2; k++)
            w.at(k).sliceType = LOWRES_TYPE_P;
        setCost(w.at(2), 1, 0, 5000);
        // Has to follow setCost, which writes both estimates. The differing values show which of
        // the two the plan took.
        w.at(2).costEstAq[1][0] = 4000;
        Lowres& lr = w.at(2);
        for (int i = 0; i < w.W() * w.H(); i++)
        {
            // Entry 2 is predicted from entry 1, so its block costs are those at distances 1 and
            // 0.
            lr.lowresCosts[1][0][i] = 100;
            if (lr.qpCuTreeOffset)
                lr.qpCuTreeOffset[i] = 6.0;   // half the cost
        }
        int64_t recalculated = 0;
        for (int y = 0; y < w.H(); y++)
            for (int x = 0; x < w.W(); x++)
                if (w.W() < 3 || w.H() < 3 || (x > 0 && y > 0 && x < w.W() - 1 && y < w.H() - 1))
                    recalculated += (100 * 128 + 128) >> 8;
        w.driver.lookahead->vbvLookahead(w.window, 2, false);
        const int64_t want[3] = { 5000, 4000, recalculated };
        // The cost of picture 2 is read from picture 1, whose plan starts with the picture coded
        // next.
        EXPECT_EQ(w.at(1).plannedCosts[0], want[mode]) << "mode " << mode;
        EXPECT_EQ(w.at(1).plannedTypes[1], LOWRES_TYPE_AUTO);
    }
}

} // namespace
