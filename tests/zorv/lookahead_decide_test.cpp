// The lookahead's queue and slice-type decision through the test driver: the
// decision's edge cases as one table, the analysis calls, the worker wake-up,
// lookahead-slices set-up, and the properties every run on every clip and
// configuration must have.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/zorv/lookahead_driver.h"
#include "zorv/common/constants.h"

using namespace zorv;
using namespace latest;

namespace {

// Letters follow the numeric type values, so 1 gives D and 3 gives P. A value outside 0 to 5 falls
// back to index 0 and prints '?' instead of reading past the string.
char typeLetter(int t)
{
    return "?DIPRB"[t >= 0 && t <= 5 ? t : 0];
}

// Joins POC and type letter in coding order with single spaces; outputs of POC 0 (IDR) and POC 4
// (P) give "0D 4P". The empty-string test keeps a space from leading the result.
std::string orderString(const std::vector<OutputRecord>& out)
{
    std::string s;
    for (const OutputRecord& r : out)
        s += (s.empty() ? "" : " ") + std::to_string(r.poc) + typeLetter(r.sliceType);
    return s;
}

// One row of the table. A null or empty expectation switches its check off, while the general run
// properties and the zero cost ratio are checked for each row.
struct DecisionCase
{
    const char* name;
    std::function<void(zorv_param&)> set;
    // Also the size of the forced-type vector, which is indexed by POC without a range check, so a
    // forced POC must stay below it.
    int count;
    std::vector<std::pair<int, int>> forced;     // (POC, type)
    const char* order;                           // coding order, or null
    std::vector<std::pair<int, char>> typeAt;    // (POC, letter) checks
    int nulls;                                   // expected null returns, -1 unchecked
    // A string only has to occur somewhere in the log, so further messages may accompany it. Null
    // is the stricter setting: the word "warning" must then not appear at all.
    const char* warning;                         // expected in the log, or null
};

void PrintTo(const DecisionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adaptive B placement, CU-tree and scene-cut detection are all off here, which leaves a fixed GOP
// with no cost analysis behind it. Each test then switches on just the feature it studies.
zorv_param baseParam()
{
    zorv_param p = lookaheadParam(64, 64);
    p.logLevel = ZORV_LOG_WARNING;
    p.bAdapt = 0;
    p.cutree = 0;
    p.scenecut = 0;
    p.rcLookahead = 5;
    p.bPyramid = 0;
    p.aqMode = 0;
    p.weightp = 0;
    p.keyint = 250;
    p.minKeyint = 25;
    p.openGop = 0;
    p.csvLogLevel = 2;   // an analysis would leave its cost ratio on entry 1
    return p;
}

const DecisionCase decisionCases[] = {
    { "BframesThree", [](zorv_param& p) { p.bframes = 3; }, 8, {}, "0D 4P 1B 2B 3B 7P 5B 6B", {}, -1, nullptr },
    { "PyramidFour", [](zorv_param& p) { p.bframes = 4; p.bPyramid = 1; }, 6, {}, "0D 5P 3R 1B 2B 4B", {}, -1,
      nullptr },
    { "PyramidTwo", [](zorv_param& p) { p.bframes = 2; p.bPyramid = 1; }, 4, {}, "0D 3P 2R 1B", {}, -1, nullptr },
    { "ForcedIdrMidRun", [](zorv_param& p) { p.bframes = 3; }, 8, { { 3, LOWRES_TYPE_IDR } },
      "0D 2P 1B 3D 7P 4B 5B 6B", {}, -1, nullptr },
    { "NoLookahead", [](zorv_param& p) { p.bframes = 0; p.rcLookahead = 0; }, 4, {}, "0D 1P 2P 3P", {}, 0, nullptr },
    { "FillingTwentySix", [](zorv_param& p) { p.bframes = 4; p.rcLookahead = 20; }, 30, {}, nullptr, {}, 26,
      nullptr },
    { "BrefWithoutPyramid", [](zorv_param& p) { p.bframes = 3; }, 5, { { 2, LOWRES_TYPE_BREF } },
      "0D 4P 1B 2B 3B", {}, -1, "B-ref at frame 2 incompatible with B-pyramid\n" },
    { "BrefTooFewReferences", [](zorv_param& p) { p.bframes = 4; p.bPyramid = 1; p.ref = 4; }, 6,
      { { 1, LOWRES_TYPE_BREF }, { 3, LOWRES_TYPE_BREF } }, "0D 5P 1R 2B 3B 4B", {}, -1,
      "B-ref at frame 3 incompatible with B-pyramid and 4 reference frames\n" },
    { "ForcedBAtFlush", [](zorv_param& p) { p.bframes = 3; }, 3, { { 2, LOWRES_TYPE_B } }, "0D 2P 1B", {}, -1,
      "specified frame type is not compatible with max B-frames\n" },
    { "InvalidForcedType", [](zorv_param& p) { p.bframes = 0; }, 3, { { 1, 9 }, { 2, -2 } }, "0D 1P 2P", {}, -1,
      "forced slice type 9 of POC 1 is not valid, using auto\n" },
    { "KeyintClosedGop", [](zorv_param& p) { p.bframes = 0; p.rcLookahead = 2; }, 502, { { 250, LOWRES_TYPE_P } },
      nullptr, { { 0, 'D' }, { 249, 'P' }, { 250, 'D' }, { 251, 'P' }, { 500, 'D' } }, -1,
      "specified frame type (3) at 250 is not compatible with keyframe interval\n" },
    { "KeyintOpenGop", [](zorv_param& p) { p.bframes = 3; p.openGop = 1; }, 252, {}, nullptr,
      { { 0, 'D' }, { 248, 'P' }, { 249, 'B' }, { 250, 'I' } }, -1, nullptr },
};

class LookaheadDecision : public ::testing::TestWithParam<DecisionCase>
{
};

TEST_P(LookaheadDecision, DecidesTypesAndCodingOrder)
{
    const DecisionCase& c = GetParam();
    zorv_param p = baseParam();
    // The case edits the base values first, because configureForLookahead derives further settings
    // from whatever it finds.
    c.set(p);
    configureForLookahead(p);
    std::vector<int> forced(c.count, LOWRES_TYPE_AUTO);
    for (auto& f : c.forced)
        forced[f.first] = f.second;
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, c.count);

    // Capture starts before the driver exists and ends after its scope closes, so messages from
    // set-up, decisions and teardown all land in the log. The null count is copied out for the
    // same reason: the driver is gone when it is checked.
    testing::internal::CaptureStderr();
    std::vector<OutputRecord> out;
    int nulls;
    {
        LookaheadDriver d(p, 0);
        ASSERT_TRUE(d.created);
        out = d.run(*src, c.count, forced);
        nulls = d.nullOutputs;
    }
    const std::string log = testing::internal::GetCapturedStderr();

    expectDecisionProperties(out, c.count, p.bframes);
    if (c.order)
    {
        EXPECT_EQ(orderString(out), c.order);
    }
    // The outputs are in coding order, so a POC cannot serve as an index and is searched for.
    for (auto& t : c.typeAt)
        for (const OutputRecord& r : out)
            if (r.poc == t.first)
            {
                EXPECT_EQ(typeLetter(r.sliceType), t.second) << "POC " << t.first;
            }
    if (c.nulls >= 0)
    {
        EXPECT_EQ(nulls, c.nulls);
    }
    if (c.warning)
    {
        EXPECT_NE(log.find(std::string("zorv [warning]: ") + c.warning), std::string::npos) << log;
    }
    else
        EXPECT_EQ(log.find("warning"), std::string::npos) << log;
    // The base parameters ask for a CSV level at which an analysis would store a ratio, so a zero
    // here shows that none ran.
    for (const OutputRecord& r : out)
    {
        EXPECT_EQ(r.costRatio, 0.0) << "no analysis runs, POC " << r.poc;
    }
}

// The instantiation registers its tests under "Cases/LookaheadDecision", apart from the plain
// tests of the same suite name below. GoogleTest requires the generated names to be unique and
// made of letters, digits and underscores, which binds the name field of the table.
INSTANTIATE_TEST_SUITE_P(Cases, LookaheadDecision, ::testing::ValuesIn(decisionCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& i) { return std::string(i.param.name); });

TEST(LookaheadDecision, AnchorCarriesFirstTimeStampAndMiniGopMarks)
{
    zorv_param p = baseParam();
    p.bframes = 3;
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, 5);
    LookaheadDriver d(p, 0);
    auto out = d.run(*src, 5);
    ASSERT_EQ(out.size(), 5u);
    // Coding order 0, 4, 1, 2, 3: the anchor takes the first B's time stamp.
    EXPECT_EQ(out[1].poc, 4);
    // Time stamps leave in input order whatever the coding order: output 1 carries that of input
    // 1, 1000 + 7 = 1007, although it holds picture 4.
    EXPECT_EQ(out[1].reorderedPts, inputPts(1));
    EXPECT_EQ(out[1].bframesBefore, 3);
    EXPECT_TRUE(out[0].keyframe);
    EXPECT_FALSE(out[1].keyframe);
    // Output 4 is picture 3, the last B before the anchor in display order; output 3 is picture 2
    // and must not carry the mark.
    EXPECT_TRUE(out[4].lastMiniGopB);
    EXPECT_FALSE(out[3].lastMiniGopB);
    // The histogram counts mini-GOPs by their number of B pictures: the IDR alone enters slot 0,
    // and the group 1 to 4 enters slot 3.
    EXPECT_EQ(d.lookahead->bframeHistogram[0], 1);
    EXPECT_EQ(d.lookahead->bframeHistogram[3], 1);
}

// Runs the same fixed GOP under constant QP and under average bitrate (2). Only the second needs
// cost estimates, so the first must leave them all at -1.
TEST(LookaheadDecision, ConstantQpComputesNoRateControlCosts)
{
    for (int rc : { ZORV_RC_CQP, 2 })
    {
        zorv_param p = baseParam();
        p.bframes = 2;
        p.rc = rc;
        auto src = syntheticSource(SYN_PAN, 64, 64, 4);
        LookaheadDriver d(p, 0);
        int withPlanes = 0;
        // The callback sees each decided Frame before the driver recycles it, the last moment at
        // which its planes can be inspected.
        auto out = d.run(*src, 4, {}, [&](Frame& f) { withPlanes += f.lowres.hasPlanes(); });
        ASSERT_EQ(orderString(out), "0D 3P 1B 2B");
        // Entries other than the intra estimate: [b - p0][p1 - b] as costs[2 * (i * 18 + j)].
        const OutputRecord& anchor = out[1];
        // Picture 3 is predicted from picture 0, a distance of 3 back and 0 forward, which gives
        // index 2 * (3 * 18 + 0) = 108. Picture 1 lies 1 after picture 0 and 2 before picture 3,
        // hence 2 * (1 * 18 + 2) = 40.
        const int64_t p3 = anchor.costs[2 * (3 * LOWRES_COST_DIST + 0)];
        const int64_t b1 = out[2].costs[2 * (1 * LOWRES_COST_DIST + 2)];
        if (rc == ZORV_RC_CQP)
        {
            EXPECT_EQ(p3, -1);
            EXPECT_EQ(b1, -1);
        }
        else
        {
            EXPECT_GT(p3, 0);
            EXPECT_GE(b1, 0);
        }
        // A fixed GOP at constant QP reads no estimate: the pictures get
        // neither half-resolution planes nor an intra estimate.
        for (const OutputRecord& r : out)
            if (rc == ZORV_RC_CQP)
                EXPECT_EQ(r.costs[0], -1) << r.poc;
            else
                EXPECT_GT(r.costs[0], 0) << "intra estimate of picture " << r.poc;
        EXPECT_EQ(withPlanes, rc == ZORV_RC_CQP ? 0 : 4);
    }
}

TEST(LookaheadDecision, EstimatesNeededAfterAReconfigurationReachThePicturesPreparedWithout)
{
    // Constant QP with a fixed GOP until the second decided picture turns
    // the scene-cut analysis on: from the next decision every picture in
    // the window, the last anchor included, carries the intra estimate a
    // lookahead with the analysis from the start computes.
    zorv_param p = baseParam();
    p.bframes = 2;
    p.rc = ZORV_RC_CQP;
    auto src = syntheticSource(SYN_PAN, 64, 64, 9);
    // The lookahead holds a pointer to the driver's own copy of the parameters, so the test must
    // change d.param; a change to p would not reach it.
    LookaheadDriver d(p, 0);
    int taken = 0;
    std::vector<bool> planes;
    auto out = d.run(*src, 9, {}, [&](Frame& f) {
        planes.push_back(f.lowres.hasPlanes());
        // The second picture taken is anchor 3, which is already decided, so the new setting can
        // first affect the mini-GOP after it.
        if (++taken == 2)
            d.param.scenecut = 40;
    });

    zorv_param q = p;
    q.scenecut = 40;
    LookaheadDriver ref(q, 0);
    auto expected = ref.run(*src, 9);
    ASSERT_EQ(out.size(), expected.size());
    // The first 11 characters hold the four outputs of the first two mini-GOPs, which the loop
    // below skips by starting at output 4.
    ASSERT_EQ(orderString(out).substr(0, 11), "0D 3P 1B 2B");
    EXPECT_EQ(out[1].costs[0], -1) << "decided before the change";
    for (size_t i = 4; i < out.size(); i++)
    {
        ASSERT_TRUE(planes[i]) << out[i].poc;
        // Scene-cut analysis from the start may lead to another coding order, so pictures are
        // paired by POC and not by output position.
        bool found = false;
        for (const OutputRecord& r : expected)
            if (r.poc == out[i].poc)
            {
                EXPECT_EQ(out[i].costs[0], r.costs[0]) << out[i].poc;
                found = true;
            }
        EXPECT_TRUE(found) << out[i].poc;
    }
}

TEST(LookaheadDecision, AnalysisRunsAfterTheFirstDecisionAndAgainAfterKeyframes)
{
    // The first decision has no past anchor and runs no analysis; its IDR
    // anchor asks for the keyframe re-analysis, whose CU-tree walk finishes
    // picture 0 with what the static pictures after it reuse. Every later
    // decision analyses its window and finishes its anchor.
    zorv_param p = baseParam();
    p.bframes = 0;
    p.cutree = 1;
    configureForLookahead(p);
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, 4);
    std::vector<double> lowered;
    LookaheadDriver d(p, 0);
    d.run(*src, 4, {}, [&](Frame& f) {
        const Lowres& lr = f.lowres;
        double below = 0;
        // Adds up how far the CU-tree pulled the offsets below the plain AQ ones. A positive sum
        // means later pictures reuse this one; zero would mean that the tree never touched it.
        for (uint32_t i = 0; i < lr.numQpBlocks(p.qgSize); i++)
            below += lr.qpAqOffset[i] - lr.qpCuTreeOffset[i];
        lowered.push_back(below);
    });
    // With no B pictures, output k is picture k. Picture 3 has no successor that could reuse it,
    // and no expectation is placed on it.
    ASSERT_EQ(lowered.size(), 4u);
    EXPECT_GT(lowered[0], 0.0) << "the keyframe re-analysis finished the IDR";
    EXPECT_GT(lowered[1], 0.0);
    EXPECT_GT(lowered[2], 0.0);
}

TEST(LookaheadQueue, WakesAWorkerOnlyOnceTheQueueHoldsTheDepth)
{
    zorv_param p = baseParam();
    p.bframes = 4;
    p.rcLookahead = 20;
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, 21);
    LookaheadDriver d(p, 1);
    Lookahead& la = *d.lookahead;
    // A worker may be filling the output queue at the same time, so its count is read under the
    // queue's lock.
    auto outputs = [&]() {
        la.outputLock.acquire();
        int n = la.outputQueue.count;
        la.outputLock.release();
        return n;
    };
    // Pictures are added directly instead of through run, which would ask for a decided picture
    // after each one and so take part in what is being observed.
    for (int k = 0; k < 20; k++)
        la.addPicture(*d.makePicture(*src, k), 0);
    // That nothing happens can only be observed for a limited time, so a wake-up later than 50 ms
    // would go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(outputs(), 0) << "no decision before the 21st picture";
    la.addPicture(*d.makePicture(*src, 20), 0);
    // Polls for up to 1000 * 10 ms = 10 s, so a slow machine does not fail the test, and stops as
    // soon as an output appears.
    for (int i = 0; i < 1000 && !outputs(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(outputs(), 0) << "the 21st picture wakes a worker that decides";
    // Decided pictures are held back until the window has filled: 4 + 20 + 2 = 26 pictures are
    // needed and only 21 were added.
    EXPECT_EQ(la.getDecidedPicture(), nullptr) << "not filled before bframes + rc-lookahead + 2 pictures";
}

TEST(LookaheadDecision, ALambdaChangedAfterCreateReachesTheSearchers)
{
    zorv_param p = baseParam();
    p.bframes = 0;
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, 2);
    // The lambda table is global, so its entry is put back before the block ends; otherwise later
    // tests in the process would compute with 3.0.
    const double saved = zorv_lambda_tab[12];
    double seen[3];
    {
        LookaheadDriver d(p, 2);
        zorv_lambda_tab[12] = 3.0;   // as a lambda file read after the lookahead was created
        d.run(*src, 2);
        // Two workers come with three sets of thread data, and each must have picked up the new
        // value during run, not just the one that decided.
        for (int i = 0; i < 3; i++)
            seen[i] = BitCost::tableLambda(d.lookahead->tlds[i].me.mvCostTable);
        zorv_lambda_tab[12] = saved;
    }
    for (double l : seen)
        EXPECT_EQ(l, 3.0);
}

TEST(LookaheadQueue, StopJobsWithAnEmptyQueueDoesNotWait)
{
    zorv_param p = baseParam();
    LookaheadDriver d(p, 2);
    // Nothing will ever clear this flag by itself, so a stop that waits for it hangs the test
    // rather than failing it.
    d.lookahead->decisionBusy = true;   // would block a waiting stop forever
    d.lookahead->stopJobs();
    EXPECT_TRUE(d.lookahead->isActive);
    // Cleared again because the driver's destructor calls stopJobs too.
    d.lookahead->decisionBusy = false;
}

struct SliceCase
{
    int height;
    int workers;
    int option;
    int rowsPerSlice;
    int slices;
    const char* warning;
};

TEST(LookaheadSlices, SetUpFromSourceAndPool)
{
    // A row covers 16 source lines, rounded up: 1080 lines give 68 rows and four slices of 17. For
    // 720 lines there are 45 rows, and a request for 8 slices ends as 4 slices of 10 rows. With
    // slicing off, the single slice spans all the rows.
    const SliceCase cases[] = {
        { 1080, 4, 4, 17, 4, nullptr },
        { 720, 4, 8, 10, 4, nullptr },
        { 719, 4, 4, 45, 1, "Source height < 720p; disabling lookahead-slices\n" },
        { 1080, 0, 4, 68, 1, "No pools found; disabling lookahead-slices\n" },
        { 1080, 4, 0, 68, 1, nullptr },
    };
    for (const SliceCase& c : cases)
    {
        zorv_param p = lookaheadParam(1280, c.height);
        p.logLevel = ZORV_LOG_WARNING;
        p.lookaheadSlices = c.option;
        // Declared before the lookahead that points to it, so it is destroyed after it.
        ThreadPool pool;
        if (c.workers)
        {
            ASSERT_TRUE(pool.create(c.workers, 1, 0));
        }
        testing::internal::CaptureStderr();
        Lookahead la(&p, c.workers ? &pool : nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(la.rowsPerSlice, c.rowsPerSlice) << c.height;
        EXPECT_EQ(la.costSlices, c.slices) << c.height;
        // The constructor writes the outcome back through the parameter pointer: the slice count
        // actually used, or 0 when only one is left.
        EXPECT_EQ(p.lookaheadSlices, c.slices > 1 ? c.slices : 0) << c.height;
        if (c.warning)
        {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
        else
            EXPECT_TRUE(log.empty()) << log;
    }
}

// ---- Properties on clips and synthetic sequences ---------------------------

struct Config
{
    const char* name;
    std::function<void(zorv_param&)> set;
};

// The last entry sets keyint to 12, so the 20-picture sequences also cross a key interval, with an
// open GOP.
const Config configs[] = {
    { "bframes0", [](zorv_param& p) { p.bframes = 0; } },
    { "bframes3", [](zorv_param& p) { p.bframes = 3; p.weightp = 1; } },
    { "pyramid4aq2", [](zorv_param& p) { p.bframes = 4; p.bPyramid = 1; p.aqMode = 2; p.aqStrength = 1.0; } },
    { "pyramid8qg8", [](zorv_param& p) { p.bframes = 8; p.bPyramid = 1; p.aqMode = 1; p.aqStrength = 1.0;
                                         p.qgSize = 8; p.rcLookahead = 10; p.openGop = 1; p.keyint = 12; } },
};

// Runs each configuration once per worker count and requires identical decisions and costs. The
// list must start with 0: that run supplies the reference, and without it the later ones would be
// compared with an empty vector.
void checkSource(const std::function<std::unique_ptr<PictureSource>()>& make, int frames, const char* what,
                 std::vector<int> workerCounts = { 0, 1, 4, 13 })
{
    for (const Config& cfg : configs)
    {
        std::vector<OutputRecord> reference;
        for (int workers : workerCounts)
        {
            // A source is made anew for each run, because a clip can only be read forwards.
            auto src = make();
            ASSERT_TRUE(src);
            const int n = std::min(frames, src->count());
            zorv_param p = lookaheadParam(src->width(), src->height());
            p.cutree = 0;
            p.scenecut = 0;
            p.bAdapt = 0;
            // Row slices exist only with a pool, so they stay off to give the run without workers
            // the same work as the others.
            p.lookaheadSlices = 0;
            cfg.set(p);
            configureForLookahead(p);
            LookaheadDriver d(p, workers);
            ASSERT_TRUE(d.created);
            auto out = d.run(*src, n);
            SCOPED_TRACE(std::string(what) + " " + cfg.name + " workers " + std::to_string(workers));
            expectDecisionProperties(out, n, p.bframes);
            if (!workers)
                reference = out;
            else
            {
                ASSERT_EQ(out.size(), reference.size());
                for (size_t k = 0; k < out.size(); k++)
                {
                    EXPECT_EQ(out[k].poc, reference[k].poc);
                    EXPECT_EQ(out[k].sliceType, reference[k].sliceType);
                    // Compares all the entries, so one that is computed in one run and left unset
                    // in the other also counts as a difference.
                    EXPECT_TRUE(out[k].costs == reference[k].costs) << "costs of output " << k;
                }
            }
        }
    }
}

TEST(LookaheadProperties, SyntheticSequences)
{
    // At 20 pictures both the cut and the flash fall on picture 10. The trace text shows the
    // numeric enum value, so "synthetic 4" means SYN_CUT.
    for (SyntheticKind k : { SYN_FLAT, SYN_TEXTURE, SYN_PAN, SYN_FADE, SYN_CUT, SYN_FLASH })
        checkSource([k]() { return syntheticSource(k, 128, 96, 20); }, 20,
                    ("synthetic " + std::to_string(k)).c_str(), { 0, 4 });
}

TEST(LookaheadProperties, SmallClips)
{
    checkSource([]() { return clipSource("dog_352x288_41f.y4m", 25); }, 25, "dog", { 0, 1, 13 });
    checkSource([]() { return clipSource("cut_640x360_60f.y4m", 24); }, 24, "cut", { 0, 4 });
}

TEST(LookaheadProperties, LargeClipsOnFewPictures)
{
    checkSource([]() { return clipSource("pan_1280x720_60f.y4m", 6); }, 6, "pan", { 0, 13 });
    checkSource([]() { return clipSource("screen_1280x720_60f.y4m", 6); }, 6, "screen", { 0, 13 });
}

// Row slices need a pool, so no run without workers can serve as reference; the 4-worker run takes
// that part and the 13-worker run must reproduce its costs.
TEST(LookaheadProperties, RowSlicesAreDeterministic)
{
    std::vector<OutputRecord> first;
    for (int workers : { 4, 13 })
    {
        auto src = syntheticSource(SYN_PAN, 1280, 720, 6, 6);
        zorv_param p = lookaheadParam(1280, 720);
        p.bframes = 2;
        p.cutree = 0;
        p.scenecut = 0;
        p.lookaheadSlices = 4;
        configureForLookahead(p);
        LookaheadDriver d(p, workers);
        EXPECT_EQ(d.lookahead->costSlices, 4);
        auto out = d.run(*src, 6);
        expectDecisionProperties(out, 6, 2);
        if (first.empty())
            first = out;
        else
            for (size_t k = 0; k < out.size(); k++)
            {
                EXPECT_TRUE(out[k].costs == first[k].costs) << "output " << k;
            }
    }
}

} // namespace
