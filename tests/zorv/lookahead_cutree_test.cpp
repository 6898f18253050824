// CU-tree propagation: the shares a vector spreads over its four target
// blocks, the bi-prediction weights, saturation, the finishing QP offsets,
// an independent model of a whole walk on a tiny window, and runs on
// synthetic sequences and clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/zorv/lookahead_driver.h"
#include "tests/support/random.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace latest;

namespace {

zorv_param treeParam(int w, int h, int bframes = 3)
{
    zorv_param p = lookaheadParam(w, h);
    p.bframes = bframes;
    p.weightp = p.weightb = 0;
    p.cutree = 1;
    p.aqMode = 0;
    p.rcLookahead = 20;
    p.bPyramid = 0;
    configureForLookahead(p);
    return p;
}

void setCached(Lowres& lr, int d0, int d1)
{
    lr.costEst[d0][d1] = lr.costEstAq[d0][d1] = 1000;
    lr.rowSatds[d0][d1][0] = 0;
}

// A window of static pictures whose propagation inputs the test sets: every
// block intra 1000 at scale 256, no inter gain (so nothing propagates), no
// vectors, and nothing received.
struct TreeWindow : PreparedWindow
{
    int n;
    TreeWindow(const zorv_param& p, int count)
        : PreparedWindow(p, *syntheticSource(SYN_TEXTURE, p.inputWidth, p.inputHeight, count), count), n(count)
    {
        const int blocks = W() * H();
        for (int k = 0; k < count; k++)
        {
            Lowres& lr = at(k);
            for (int i = 0; i < blocks; i++)
            {
                lr.intraCost[i] = 1000;
                lr.invQscaleFactor[i] = 256;
                if (lr.invQscaleFactor8x8)
                    lr.invQscaleFactor8x8[i] = 256;
                lr.propagateCost[i] = 0;
            }
            for (int d0 = 0; d0 <= p.bframes + 1; d0++)
                for (int d1 = 0; d1 <= p.bframes + 1; d1++)
                    if (d0 || d1)
                    {
                        setCached(lr, d0, d1);
                        for (int i = 0; i < blocks; i++)
                            lr.lowresCosts[d0][d1][i] = 1000 | (d0 ? 1 << 14 : 0) | (d1 ? 2 << 14 : 0);
                    }
            for (int l = 0; l < 2; l++)
                for (int d = 0; d <= p.bframes; d++)
                    for (int i = 0; i < blocks; i++)
                        lr.mvs[l][d][i] = MV(0, 0);
        }
    }
    // Block i of picture b gains the inter cost inter in estimate (b - p0, p1 - b).
    void gain(int b, int p0, int p1, int i, int inter, int lists)
    {
        at(b).lowresCosts[b - p0][p1 - b][i] = (uint16_t)(inter | lists << 14);
    }
};

// The amount a block propagates: what it received plus its scaled intra
// cost, times the share of the intra cost that inter prediction saves.
int amountOf(int received, int intra, int inter, int scale, double fps = 1.0)
{
    inter = std::min(inter, intra);
    return (int)((received + intra * scale * fps / 256.0) * (intra - inter) / intra + 0.5);
}

int floorDiv32(int v)
{
    return v >= 0 ? v / 32 : -((-v + 31) / 32);
}

// Adds amount a moved by mv from block (x, y) into t (W x H), dropping what
// falls outside, saturating at 65535.
void modelShare(std::vector<int>& t, int W, int H, int x, int y, MV mv, int a)
{
    const int bx = x + floorDiv32(mv.x), by = y + floorDiv32(mv.y);
    const int fx = mv.x - 32 * floorDiv32(mv.x), fy = mv.y - 32 * floorDiv32(mv.y);
    const int wts[2][2] = { { (32 - fx) * (32 - fy), fx * (32 - fy) }, { (32 - fx) * fy, fx * fy } };
    for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++)
        {
            const int tx = bx + dx, ty = by + dy;
            if (tx < 0 || ty < 0 || tx >= W || ty >= H)
                continue;
            int& v = t[ty * W + tx];
            v = std::min(65535, v + (a * wts[dy][dx] + 512) / 1024);
        }
}

struct ShareCase
{
    int x, y;
    MV mv;
    // expected (block index, numerator over 1024 of the amount)
    std::vector<std::pair<int, int>> shares;
};

TEST(CuTreePropagate, VectorsSpreadTheirAmountOverFourBlocks)
{
    // A 4 x 3 grid; block amount 1000 (nothing received, inter cost 0).
    const ShareCase cases[] = {
        { 1, 1, MV(0, 0), { { 5, 1024 } } },
        { 1, 1, MV(32, 0), { { 6, 1024 } } },
        { 1, 1, MV(-1, 0), { { 4, 32 }, { 5, 992 } } },
        { 1, 1, MV(16, 16), { { 5, 256 }, { 6, 256 }, { 9, 256 }, { 10, 256 } } },
        { 1, 1, MV(-40, 20), { { 4, 24 * 12 }, { 8, 24 * 20 } } },
        // Past the grid: the last column loses what aims at column 4, the
        // last row what aims below it.
        { 3, 1, MV(16, 0), { { 7, 512 } } },
        { 0, 2, MV(-16, 16), { { 8, 256 } } },
    };
    for (const ShareCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "block (" << c.x << ", " << c.y << ") mv (" << c.mv.x << ", " << c.mv.y << ")");
        zorv_param p = treeParam(64, 48);
        TreeWindow w(p, 2);
        ASSERT_EQ(w.W(), 4);
        ASSERT_EQ(w.H(), 3);
        const int i = c.y * 4 + c.x;
        w.gain(1, 0, 1, i, 0, 1);
        w.at(1).mvs[0][0][i] = c.mv;
        w.driver.lookahead->estimateCUPropagate(w.window, 0.04, 0, 1, 1, 0);
        std::vector<int> want(12, 0);
        for (auto& s : c.shares)
            want[s.first] = (1000 * s.second + 512) >> 10;
        for (int k = 0; k < 12; k++)
        {
            EXPECT_EQ(w.at(0).propagateCost[k], want[k]) << "block " << k;
        }
    }
}

TEST(CuTreePropagate, AdditionsSaturate)
{
    zorv_param p = treeParam(64, 48);
    TreeWindow w(p, 2);
    w.at(1).propagateCost[5] = 60000;      // received, so the amount is large
    w.at(0).propagateCost[5] = 10000;
    w.gain(1, 0, 1, 5, 0, 1);
    w.driver.lookahead->estimateCUPropagate(w.window, 0.04, 0, 1, 1, 1);
    EXPECT_EQ(w.at(0).propagateCost[5], 65535);
}

TEST(CuTreePropagate, BiPredictionWeights)
{
    // b - p0 = 1 of p1 - p0 = 4: list 0 takes 48/64 and list 1 16/64 with
    // weightb, both (amount x 32 + 32) >> 6 without.
    for (int weightb : { 0, 1 })
    {
        zorv_param p = treeParam(64, 48);
        p.weightb = weightb;
        TreeWindow w(p, 5);
        w.gain(1, 0, 4, 6, 0, 3);
        w.driver.lookahead->estimateCUPropagate(w.window, 0.04, 0, 4, 1, 0);
        const int a = 1000;
        EXPECT_EQ(w.at(0).propagateCost[6], (a * (weightb ? 48 : 32) + 32) >> 6) << "weightb " << weightb;
        EXPECT_EQ(w.at(4).propagateCost[6], (a * (weightb ? 16 : 32) + 32) >> 6) << "weightb " << weightb;
        for (int k : { 0, 5, 7, 11 })
        {
            EXPECT_EQ(w.at(0).propagateCost[k], 0);
        }
    }
}

TEST(CuTreeFinish, OffsetsFromWhatWasReceived)
{
    struct FinishCase
    {
        uint32_t qg;
        int distance;
        double delta;   // weightedCostDelta at the distance
        double extra;   // expected addition to the ratio
    };
    const FinishCase cases[] = { { 32, 0, 0.9, 0.0 }, { 32, 2, 0.9, 0.1 }, { 32, 2, 0.0, 0.0 },
                                 { 8, 0, 0.0, 0.0 },  { 8, 1, 0.75, 0.25 } };
    for (const FinishCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "qg " << c.qg << " distance " << c.distance);
        zorv_param p = treeParam(64, 48);
        p.qgSize = c.qg;
        TreeWindow w(p, 1);
        Lowres& lr = w.at(0);
        testsupport::Random rnd(c.qg + c.distance);
        const int blocks = w.W() * w.H();
        const uint32_t groups = lr.numQpBlocks(c.qg);
        for (uint32_t g = 0; g < groups; g++)
            lr.qpAqOffset[g] = lr.qpCuTreeOffset[g] = rnd.range(-300, 300) / 100.0;
        for (int i = 0; i < blocks; i++)
        {
            lr.intraCost[i] = rnd.range(0, 3000);
            (c.qg == 8 ? lr.invQscaleFactor8x8 : lr.invQscaleFactor)[i] = rnd.range(100, 400);
            lr.propagateCost[i] = (uint16_t)rnd.range(0, 20000);
        }
        lr.intraCost[3] = 0;   // nothing to scale: the offset stays
        lr.weightedCostDelta[c.distance] = c.delta;
        const std::vector<double> before(lr.qpCuTreeOffset, lr.qpCuTreeOffset + groups);
        w.driver.lookahead->cuTreeFinish(&lr, 0.04, c.distance);
        const double strength = 5.0 * (1.0 - p.qcomp);
        const int R = (int)lr.maxBlocksInRowFullRes;
        for (int i = 0; i < blocks; i++)
        {
            const int x = i % w.W(), y = i / w.W();
            int intra, received;
            std::vector<int> entries;
            if (c.qg == 8)
            {
                intra = ((lr.intraCost[i] / 4) * lr.invQscaleFactor8x8[i] + 128) / 256;
                received = ((lr.propagateCost[i] / 4) * 256 + 128) / 256;
                entries = { 2 * x + 2 * R * y, 2 * x + 2 * R * y + 1, 2 * x + 2 * R * y + R, 2 * x + 2 * R * y + R + 1 };
            }
            else
            {
                intra = (lr.intraCost[i] * lr.invQscaleFactor[i] + 128) / 256;
                received = (lr.propagateCost[i] * 256 + 128) / 256;
                entries = { i };
            }
            for (int e : entries)
            {
                const double want = intra ? lr.qpAqOffset[e] - strength * (log2((double)(intra + received) / intra) + c.extra)
                                          : before[e];
                EXPECT_NEAR(lr.qpCuTreeOffset[e], want, 1e-9) << "block " << i << " entry " << e;
            }
        }
    }
}

TEST(CuTreeFinish, DurationFactorScalesWhatWasReceived)
{
    // An average a quarter of the picture duration: received amounts count
    // a quarter (factor 64 of 256).
    zorv_param p = treeParam(64, 48);
    p.fpsNum = 4;
    TreeWindow w(p, 1);
    Lowres& lr = w.at(0);
    for (int i = 0; i < 12; i++)
    {
        lr.propagateCost[i] = 4000;
        lr.qpAqOffset[i] = 0;
    }
    w.driver.lookahead->cuTreeFinish(&lr, 0.0625, 0);
    const double strength = 5.0 * (1.0 - p.qcomp);
    EXPECT_NEAR(lr.qpCuTreeOffset[0], -strength * log2((1000.0 + 1000.0) / 1000.0), 1e-9);
}

// ---- the walk -------------------------------------------------------------------------------

TEST(CuTreeWalk, KeyframeWalkOfOnePictureKeepsTheAqOffsets)
{
    zorv_param p = treeParam(64, 48);
    TreeWindow w(p, 1);
    Lowres& lr = w.at(0);
    lr.sliceType = LOWRES_TYPE_I;
    for (int i = 0; i < 12; i++)
    {
        lr.qpAqOffset[i] = i * 0.25 - 1;
        lr.qpCuTreeOffset[i] = 99;
        lr.propagateCost[i] = 5000;   // cleared by the walk
    }
    w.driver.lookahead->cuTree(w.window, 0, true);
    for (int i = 0; i < 12; i++)
    {
        EXPECT_EQ(lr.qpCuTreeOffset[i], lr.qpAqOffset[i]) << i;
    }
}

TEST(CuTreeWalk, AllBWindowChangesNothing)
{
    zorv_param p = treeParam(64, 48);
    TreeWindow w(p, 4);
    for (int k = 1; k < 4; k++)
    {
        w.at(k).sliceType = LOWRES_TYPE_B;
        for (int i = 0; i < 12; i++)
            w.at(k).qpCuTreeOffset[i] = 7;
    }
    w.at(0).qpCuTreeOffset[0] = 7;
    w.driver.lookahead->cuTree(w.window, 3, false);
    for (int k = 0; k < 4; k++)
    {
        EXPECT_EQ(w.at(k).qpCuTreeOffset[0], 7.0) << k;
    }
}

// The walk over entries 0 (intra), 1 (B) and 2 (P) of a 3 x 2 grid with set
// vectors, costs and scales, against a model: picture 1 propagates into 0
// and 2, then picture 2 with what it received into 0, which is finished.
TEST(CuTreeWalk, ThreePictureWindowMatchesTheModel)
{
    for (uint32_t seed = 1; seed <= 4; seed++)
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        zorv_param p = treeParam(48, 32, 1);
        p.weightb = seed & 1;
        TreeWindow w(p, 3);
        ASSERT_EQ(w.W(), 3);
        ASSERT_EQ(w.H(), 2);
        const int W = 3, H = 2, blocks = 6;
        w.at(0).sliceType = LOWRES_TYPE_I;
        w.at(1).sliceType = LOWRES_TYPE_B;
        w.at(2).sliceType = LOWRES_TYPE_P;
        testsupport::Random rnd(seed);
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < blocks; i++)
            {
                w.at(k).intraCost[i] = rnd.range(200, 4000);
                w.at(k).invQscaleFactor[i] = rnd.range(150, 400);
                w.at(k).qpAqOffset[i] = rnd.range(-200, 200) / 100.0;
                w.at(k).propagateCost[i] = (uint16_t)rnd.range(0, 60000);   // cleared or ignored
            }
        auto randomMv = [&]() { return MV((int16_t)rnd.range(-70, 70), (int16_t)rnd.range(-70, 70)); };
        for (int i = 0; i < blocks; i++)
        {
            w.at(1).lowresCosts[1][1][i] = (uint16_t)(rnd.range(0, 4000) | rnd.range(0, 3) << 14);
            w.at(1).mvs[0][0][i] = randomMv();
            w.at(1).mvs[1][0][i] = randomMv();
            w.at(2).lowresCosts[2][0][i] = (uint16_t)(rnd.range(0, 4000) | rnd.range(0, 1) << 14);
            w.at(2).mvs[0][1][i] = randomMv();
        }

        // The model.
        std::vector<int> into0(blocks, 0), into2(blocks, 0);
        const int w0 = p.weightb ? 64 - (((1 * 256 + 1) / 2) >> 2) : 32;
        const int w1 = p.weightb ? ((1 * 256 + 1) / 2) >> 2 : 32;
        for (int i = 0; i < blocks; i++)
        {
            const Lowres& b = w.at(1);
            const uint16_t word = b.lowresCosts[1][1][i];
            const int a = amountOf(0, b.intraCost[i], word & 0x3FFF, b.invQscaleFactor[i]);
            if (a <= 0)
                continue;
            const int lists = word >> 14;
            if (lists & 1)
                modelShare(into0, W, H, i % W, i / W, b.mvs[0][0][i], lists == 3 ? (a * w0 + 32) >> 6 : a);
            if (lists & 2)
                modelShare(into2, W, H, i % W, i / W, b.mvs[1][0][i], lists == 3 ? (a * w1 + 32) >> 6 : a);
        }
        for (int i = 0; i < blocks; i++)
        {
            const Lowres& b = w.at(2);
            const uint16_t word = b.lowresCosts[2][0][i];
            const int a = amountOf(into2[i], b.intraCost[i], word & 0x3FFF, b.invQscaleFactor[i]);
            if (a > 0 && (word >> 14) == 1)
                modelShare(into0, W, H, i % W, i / W, b.mvs[0][1][i], a);
        }

        w.driver.lookahead->cuTree(w.window, 2, true);

        const double strength = 5.0 * (1.0 - p.qcomp);
        for (int i = 0; i < blocks; i++)
        {
            EXPECT_EQ(w.at(2).propagateCost[i], into2[i]) << "picture 2 block " << i;
            EXPECT_EQ(w.at(0).propagateCost[i], into0[i]) << "picture 0 block " << i;
            const Lowres& a = w.at(0);
            const int intra = (a.intraCost[i] * a.invQscaleFactor[i] + 128) / 256;
            const int received = (into0[i] * 256 + 128) / 256;
            EXPECT_NEAR(a.qpCuTreeOffset[i], a.qpAqOffset[i] - strength * log2((double)(intra + received) / intra), 1e-9)
                << "block " << i;
        }
    }
}

TEST(CuTreeWalk, VbvFinishesEveryAnchorWhenItPropagates)
{
    // Entries 1 to 3 P with every block gaining: without VBV the walk
    // finishes entry 1 only; with VBV entries 2 and 3 too (3 received
    // nothing and keeps its AQ offsets).
    for (int vbv : { 0, 1 })
    {
        zorv_param p = treeParam(64, 48);
        p.vbvBufsize = vbv ? 1000 : 0;
        p.vbvMaxrate = vbv ? 1000 : 0;
        TreeWindow w(p, 4);
        for (int k = 1; k <= 3; k++)
        {
            w.at(k).sliceType = LOWRES_TYPE_P;
            for (int i = 0; i < 12; i++)
            {
                w.gain(k, k - 1, k, i, 100, 1);
                w.at(k).qpAqOffset[i] = 0;
                w.at(k).qpCuTreeOffset[i] = 9;
            }
        }
        w.driver.lookahead->cuTree(w.window, 3, false);
        EXPECT_LT(w.at(1).qpCuTreeOffset[5], 0.0);
        EXPECT_EQ(w.at(2).qpCuTreeOffset[5] < 0.0, (bool)vbv) << "vbv " << vbv;
        EXPECT_EQ(w.at(3).qpCuTreeOffset[5], vbv ? 0.0 : 9.0);
    }
}

TEST(CuTreeWalk, PyramidFinishesTheCodedMiddle)
{
    // Runs of 2 and 3 B pictures: the middle is the B picture the decision
    // codes as reference (1 + run / 2 after the anchor).
    for (int run : { 2, 3 })
        for (int vbv : { 0, 1 })
        {
            SCOPED_TRACE(testing::Message() << "run " << run << " vbv " << vbv);
            zorv_param p = treeParam(64, 48);
            p.bPyramid = 1;
            p.vbvBufsize = p.vbvMaxrate = vbv ? 1000 : 0;
            TreeWindow w(p, run + 2);
            const int anchor = run + 1, middle = 1 + run / 2;
            for (int k = 1; k <= anchor; k++)
            {
                w.at(k).sliceType = k == anchor ? LOWRES_TYPE_P : LOWRES_TYPE_B;
                for (int i = 0; i < 12; i++)
                {
                    w.at(k).qpAqOffset[i] = 0;
                    w.at(k).qpCuTreeOffset[i] = 9;
                }
            }
            // Every B gains against both its references, so the middle
            // receives from its neighbours.
            for (int k = 1; k < anchor; k++)
                for (int i = 0; i < 12; i++)
                {
                    const int p0 = k > middle ? middle : 0, p1 = k < middle ? middle : anchor;
                    if (k != middle)
                        w.gain(k, p0, p1, i, 100, 3);
                    else
                        w.gain(k, 0, anchor, i, 100, 3);
                }
            for (int i = 0; i < 12; i++)
                w.gain(anchor, 0, anchor, i, 100, 1);
            w.driver.lookahead->cuTree(w.window, anchor, true);
            for (int k = 1; k < anchor; k++)
            {
                if (k == middle)
                {
                    EXPECT_LT(w.at(k).qpCuTreeOffset[5], 0.0) << "middle " << k;
                }
                else
                {
                    EXPECT_EQ(w.at(k).qpCuTreeOffset[5], 9.0) << "B " << k;
                }
            }
        }
}

// ---- runs -----------------------------------------------------------------------------------

struct RunCase
{
    const char* name;
    const char* clip;     // null: synthetic
    SyntheticKind kind;
    int w, h, count, bframes, bPyramid, vbv;
    // B pictures keep the AQ offsets. Not after a cut: a walk finishes the
    // middle of the run after its first anchor provisionally, and a cut
    // found by the next decision can turn that picture into a plain B
    // (whose CU-tree offsets nothing reads).
    bool bKeepAq;
};

const RunCase runCases[] = {
    { "PanPyramid", nullptr, SYN_PAN, 192, 128, 20, 3, 1, 0, true },
    { "PatchNoPyramid", nullptr, SYN_PATCH, 192, 128, 20, 4, 0, 0, true },
    { "FadePyramid", nullptr, SYN_FADE, 128, 96, 16, 3, 1, 0, true },
    { "DogClip", "dog_352x288_41f.y4m", SYN_FLAT, 0, 0, 25, 4, 1, 0, true },
    { "PanClip", "pan_1280x720_60f.y4m", SYN_FLAT, 0, 0, 12, 3, 1, 0, true },
    { "ScreenClip", "screen_1280x720_60f.y4m", SYN_FLAT, 0, 0, 12, 3, 1, 0, true },
    { "CutClip", "cut_640x360_60f.y4m", SYN_FLAT, 0, 0, 36, 3, 1, 0, false },
    { "CutClipNoPyramid", "cut_640x360_60f.y4m", SYN_FLAT, 0, 0, 36, 3, 0, 0, true },
};

class CuTreeRuns : public ::testing::TestWithParam<RunCase>
{
};

TEST_P(CuTreeRuns, OffsetsNeverExceedAqAndBPicturesKeepThem)
{
    const RunCase& c = GetParam();
    std::unique_ptr<PictureSource> src = c.clip ? clipSource(c.clip, c.count)
                                                : syntheticSource(c.kind, c.w, c.h, c.count, 4);
    ASSERT_TRUE(src);
    zorv_param p = treeParam(src->width(), src->height(), c.bframes);
    p.bPyramid = c.bPyramid;
    p.aqMode = 1;
    p.aqStrength = 1.0;
    int lowered = 0, refs = 0;
    LookaheadDriver d(p, 0);
    d.run(*src, c.count, {}, [&](Frame& f) {
        const Lowres& lr = f.lowres;
        double below = 0;
        for (uint32_t i = 0; i < lr.numQpBlocks(p.qgSize); i++)
        {
            ASSERT_LE(lr.qpCuTreeOffset[i], lr.qpAqOffset[i]) << "POC " << f.poc << " group " << i;
            if (lr.sliceType == LOWRES_TYPE_B && c.bKeepAq)
            {
                ASSERT_EQ(lr.qpCuTreeOffset[i], lr.qpAqOffset[i]) << "B POC " << f.poc << " group " << i;
            }
            below += lr.qpAqOffset[i] - lr.qpCuTreeOffset[i];
        }
        if (lr.sliceType != LOWRES_TYPE_B)
        {
            refs++;
            lowered += below > 0;
        }
    });
    EXPECT_GT(lowered, refs / 2) << "most references are lowered somewhere";
}

INSTANTIATE_TEST_SUITE_P(Runs, CuTreeRuns, ::testing::ValuesIn(runCases),
                         [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

TEST(CuTreeRuns, StaticBackgroundOfAMovingPatchIsLoweredOnAnchors)
{
    const int w = 256, h = 192, count = 16;
    auto src = syntheticSource(SYN_PATCH, w, h, count, 4);
    zorv_param p = treeParam(w, h, 3);
    double background = 0;
    int anchors = 0;
    LookaheadDriver d(p, 0);
    d.run(*src, count, {}, [&](Frame& f) {
        const Lowres& lr = f.lowres;
        if (lr.sliceType != LOWRES_TYPE_P)
            return;
        const int W = (int)lr.maxBlocksInRow, H = (int)lr.maxBlocksInCol;
        double sum = 0;
        int n = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
            {
                // The patch moves along the upper half; the lower half is
                // background only.
                if (y < H / 2 + 1)
                    continue;
                sum += lr.qpAqOffset[y * W + x] - lr.qpCuTreeOffset[y * W + x];
                n++;
            }
        background += sum / n;
        anchors++;
    });
    ASSERT_GT(anchors, 2);
    EXPECT_GT(background / anchors, 2.0) << "mean QP drop of the background on anchors";
}

} // namespace
