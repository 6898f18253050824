// Half-resolution frame cost estimates, the lookahead's weighted references
// and the costs handed to rate control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/zorv/lookahead_driver.h"
#include "zorv/common/common.h"
#include "zorv/common/framedata.h"
#include "zorv/common/slice.h"

using namespace zorv;
using namespace latest;

namespace {

typedef PreparedWindow Window;

zorv_param costParam(int w, int h)
{
    zorv_param p = lookaheadParam(w, h);
    p.aqMode = 0;
    p.weightp = p.weightb = 0;
    p.cutree = 0;
    p.bframes = 3;
    return p;
}

TEST(FrameCost, PanGivesItsVectorInside)
{
    auto src = syntheticSource(SYN_PAN, 256, 128, 2, 8);
    Window w(costParam(256, 128), *src, 2);
    CostEstimateGroup g(*w.driver.lookahead, w.window);
    EXPECT_GT(g.singleCost(0, 1, 1), 0);
    Lowres& lr = w.at(1);
    for (int y = 1; y < w.H() - 1; y++)
        for (int x = 1; x < w.W() - 2; x++)
            EXPECT_EQ(lr.mvs[0][0][y * w.W() + x], MV(16, 0)) << x << "," << y;
}

TEST(FrameCost, CachedEstimatesSearchNothing)
{
    auto src = syntheticSource(SYN_PAN, 128, 96, 3, 4);
    Window w(costParam(128, 96), *src, 3);
    CostEstimateGroup g(*w.driver.lookahead, w.window);
    Lowres& lr = w.at(1);
    const int64_t p = g.singleCost(0, 1, 1);
    const int64_t b = g.singleCost(0, 2, 1);
    ASSERT_GE(p, 0);
    ASSERT_GE(b, 0);

    // A marked vector shows whether anything searches again.
    const MV marker(-3, 5);
    lr.mvs[0][0][7] = marker;
    EXPECT_EQ(g.singleCost(0, 1, 1), p);
    EXPECT_EQ(g.singleCost(0, 2, 1), b);
    EXPECT_EQ(lr.mvs[0][0][7], marker);

    // The cost itself gone but the vectors kept: recomputed without search,
    // from the stored motion costs.
    const std::vector<uint16_t> words(lr.lowresCosts[1][0], lr.lowresCosts[1][0] + w.W() * w.H());
    const int intra = lr.intraBlocks[1];
    lr.costEst[1][0] = -1;
    lr.rowSatds[1][0][0] = -1;
    EXPECT_EQ(g.singleCost(0, 1, 1), p);
    EXPECT_EQ(lr.intraBlocks[1], intra) << "intra blocks counted once";
    EXPECT_EQ(lr.mvs[0][0][7], marker);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), lr.lowresCosts[1][0]));
}

TEST(FrameCost, OnlyInnerBlocksEnterTheTotal)
{
    auto src = syntheticSource(SYN_PAN, 160, 112, 2, 4);
    Window w(costParam(160, 112), *src, 2);
    CostEstimateGroup g(*w.driver.lookahead, w.window);
    const int64_t cost = g.singleCost(0, 1, 1);
    Lowres& lr = w.at(1);
    int64_t inner = 0;
    int intra = 0;
    for (int y = 0; y < w.H(); y++)
    {
        int32_t row = 0;
        for (int x = 0; x < w.W(); x++)
        {
            const uint16_t word = lr.lowresCosts[1][0][y * w.W() + x];
            row += word & LOWRES_COST_MASK;
            if (x > 0 && x < w.W() - 1 && y > 0 && y < w.H() - 1)
            {
                inner += word & LOWRES_COST_MASK;
                intra += (word >> LOWRES_COST_SHIFT) == 0;
            }
        }
        EXPECT_EQ(lr.rowSatds[1][0][y], row);
    }
    EXPECT_EQ(cost, inner);
    EXPECT_EQ(lr.costEstAq[1][0], inner);
    EXPECT_EQ(lr.intraBlocks[1], intra);
}

TEST(FrameCost, TinyGridsAgainstAModel)
{
    // 2 x 2 blocks: every block counts. The B picture is the exact mean of
    // two flat references, so the zero-vector average predicts it exactly.
    struct Flat : PictureSource
    {
        int width() const override { return 32; }
        int height() const override { return 32; }
        int count() const override { return 3; }
        bool fill(int index, PicYuv& pic) override
        {
            const int v[3] = { 60, 120, 180 };
            for (int y = 0; y < 32; y++)
                memset(pic.planeOrigin[0] + y * pic.stride, v[index], 32);
            for (int c = 1; c < 3; c++)
                for (int y = 0; y < 16; y++)
                    memset(pic.planeOrigin[c] + y * pic.strideC, 128, 16);
            return true;
        }
    } src;
    Window w(costParam(32, 32), src, 3);
    CostEstimateGroup g(*w.driver.lookahead, w.window);
    ASSERT_EQ(w.W() * w.H(), 4);

    // B: bi-prediction of cost 0 plus the penalty 4, both lists.
    const int64_t b = g.singleCost(0, 2, 1);
    Lowres& mid = w.at(1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mid.lowresCosts[1][1][i], 4 | (3 << LOWRES_COST_SHIFT)) << i;
    EXPECT_EQ(b, 4 * 4 * 100 / (130 + w.driver.param.bframeBias));
    EXPECT_EQ(mid.costEstAq[1][1], 16) << "the weighted total is not B-scaled";

    // P from a reference 60 levels darker: intra (9 per block) wins.
    EXPECT_EQ(g.singleCost(0, 1, 1), 4 * 9);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(mid.lowresCosts[1][0][i], 9) << i;
    EXPECT_EQ(mid.intraBlocks[1], 4);

    // Intra penalty: all blocks intra adds an eighth; stored score unchanged.
    EXPECT_EQ(g.singleCost(0, 1, 1, true), 36 + 36 * 4 / (8 * 4));
    mid.intraBlocks[1] = 2;   // half the counted blocks
    EXPECT_EQ(g.singleCost(0, 1, 1, true), 36 + 36 / 16);
    EXPECT_EQ(mid.costEst[1][0], 36);
    // The intra estimate is always served from the stored values.
    EXPECT_EQ(g.singleCost(1, 1, 1), mid.costEst[0][0]);
}

TEST(FrameCost, BatchesAndPoolsGiveTheSingleThreadResult)
{
    auto src = syntheticSource(SYN_PAN, 192, 128, 4, 6);
    std::vector<int64_t> reference;
    for (int workers : { 0, 4 })
    {
        Window w(costParam(192, 128), *src, 4, workers);
        CostEstimateGroup g(*w.driver.lookahead, w.window);
        // One triple per motion array still to search, as the analysis queues them.
        g.add(0, 1, 1);
        g.add(1, 2, 2);
        g.add(0, 3, 3);
        g.finishBatch();
        std::vector<int64_t> got = { w.at(1).costEst[1][0], w.at(2).costEst[1][0], w.at(3).costEst[3][0],
                                     g.singleCost(0, 3, 1), g.singleCost(0, 3, 2) };
        for (int64_t c : got)
            EXPECT_GT(c, 0);
        if (reference.empty())
            reference = got;
        else
            EXPECT_EQ(got, reference);
    }
}

// ---- Rate-control hand-over ---------------------------------------------------

struct EncodeData
{
    FrameData data;
    Slice slice;
    std::vector<RCStatRow> rows;
    explicit EncodeData(int ctuRows) : rows(ctuRows)
    {
        memset(rows.data(), 0, sizeof(RCStatRow) * rows.size());
        data.slice = &slice;
        data.rowStats = rows.data();
    }
    ~EncodeData()
    {
        data.slice = nullptr;
        data.rowStats = nullptr;
    }
};

TEST(EstimatedPictureCost, IntraPAndBWithVbvRowSums)
{
    auto src = syntheticSource(SYN_PAN, 256, 160, 3, 4);
    zorv_param p = costParam(256, 160);
    p.vbvBufsize = 1000;
    p.vbvMaxrate = 1000;
    p.aqMode = 1;
    p.aqStrength = 1.0;
    Window w(p, *src, 3);
    CostEstimateGroup g(*w.driver.lookahead, w.window);
    g.singleCost(0, 0, 0);
    g.singleCost(0, 2, 2);
    g.singleCost(0, 2, 1);

    struct Case
    {
        int pic, sliceType, ref0, ref1, b, p1;
    };
    const Case cases[] = { { 0, I_SLICE, -1, -1, 0, 0 }, { 2, P_SLICE, 0, -1, 2, 2 }, { 1, B_SLICE, 0, 2, 1, 2 } };
    const int ctuRows = (160 + 63) / 64;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pic);
        Frame& f = *w.frames[c.pic];
        Lowres& lr = f.lowres;
        EncodeData enc(ctuRows);
        enc.slice.sliceType = c.sliceType;
        if (c.ref0 >= 0)
            enc.slice.refFrames[0][0] = w.frames[c.ref0];
        if (c.ref1 >= 0)
            enc.slice.refFrames[1][0] = w.frames[c.ref1];
        f.encData = &enc.data;
        const std::vector<int32_t> intra(lr.intraCost, lr.intraCost + w.W() * w.H());
        const std::vector<uint16_t> words(lr.lowresCosts[c.b][c.p1 - c.b],
                                          lr.lowresCosts[c.b][c.p1 - c.b] + w.W() * w.H());
        w.driver.lookahead->getEstimatedPictureCost(&f);
        f.encData = nullptr;

        EXPECT_EQ(lr.satdCost, lr.costEstAq[c.b][c.p1 - c.b]);
        EXPECT_EQ(lr.costForRc, lr.lowresCosts[c.b][c.p1 - c.b]);
        EXPECT_TRUE(std::equal(intra.begin(), intra.end(), lr.intraCost)) << "intraCost is kept";
        std::vector<uint64_t> satdRows(ctuRows), intraRows(ctuRows);
        for (int y = 0; y < w.H(); y++)
            for (int x = 0; x < w.W(); x++)
            {
                const int i = y * w.W() + x;
                const int f8 = zorv_exp2fix8(lr.qpAqOffset[i]);
                const int32_t c8 = std::min(((words[i] & LOWRES_COST_MASK) * f8 + 128) >> 8, 65535);
                const int32_t i8 = (intra[i] * f8 + 128) >> 8;
                ASSERT_EQ(lr.costForRc[i], c8) << i;
                ASSERT_EQ(lr.intraCostForRc[i], i8) << i;
                satdRows[y / 4] += c8;
                intraRows[y / 4] += i8;
            }
        for (int r = 0; r < ctuRows; r++)
        {
            EXPECT_EQ(enc.rows[r].satdForVbv, satdRows[r]) << r;
            EXPECT_EQ(enc.rows[r].intraSatdForVbv, intraRows[r]) << r;
        }
    }
}

TEST(EstimatedPictureCost, WeightedCostsSaturateAtTheWordLimit)
{
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, 1);
    zorv_param p = costParam(64, 64);
    p.vbvBufsize = p.vbvMaxrate = 1000;
    p.aqMode = 1;
    p.aqStrength = 1.0;
    Window w(p, *src, 1);
    Lowres& lr = w.at(0);
    lr.lowresCosts[0][0][0] = 16383;
    lr.qpAqOffset[0] = -30.0;   // factor 2^5
    EncodeData enc(1);
    enc.slice.sliceType = I_SLICE;
    w.frames[0]->encData = &enc.data;
    w.driver.lookahead->getEstimatedPictureCost(w.frames[0]);
    w.frames[0]->encData = nullptr;
    EXPECT_EQ(lr.costForRc[0], 65535);
    EXPECT_GE(enc.rows[0].satdForVbv, 65535u);
}

TEST(EstimatedPictureCost, CuTreeRecalculatesReferencePicturesOnly)
{
    auto src = syntheticSource(SYN_PAN, 128, 96, 3, 4);
    zorv_param p = costParam(128, 96);
    p.aqMode = 1;
    p.aqStrength = 0.0;
    p.cutree = 1;
    Window w(p, *src, 3);
    CostEstimateGroup g(*w.driver.lookahead, w.window);
    g.singleCost(0, 2, 2);
    g.singleCost(0, 2, 1);
    Lowres& anchor = w.at(2);
    Lowres& b = w.at(1);
    for (uint32_t i = 0; i < anchor.maxBlocksInRow * anchor.maxBlocksInCol; i++)
        anchor.qpCuTreeOffset[i] = b.qpCuTreeOffset[i] = -6.0;   // doubles every cost
    b.sliceType = LOWRES_TYPE_B;
    anchor.sliceType = LOWRES_TYPE_P;
    int64_t model = 0;
    for (int y = 1; y < w.H() - 1; y++)
        for (int x = 1; x < w.W() - 1; x++)
            model += ((anchor.lowresCosts[2][0][y * w.W() + x] & LOWRES_COST_MASK) * 512 + 128) >> 8;
    EXPECT_EQ(w.driver.lookahead->frameCostRecalculate(w.window, 0, 2, 2), model);
    EXPECT_EQ(w.driver.lookahead->frameCostRecalculate(w.window, 0, 2, 1), b.costEstAq[1][1]);
}

// ---- Weighted references ------------------------------------------------------

struct Pair : PictureSource
{
    std::function<int(int k, int x, int y)> f;
    explicit Pair(std::function<int(int, int, int)> g) : f(g) {}
    int width() const override { return 128; }
    int height() const override { return 96; }
    int count() const override { return 2; }
    bool fill(int index, PicYuv& pic) override
    {
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 128; x++)
                pic.planeOrigin[0][y * pic.stride + x] = (pixel)f(index, x, y);
        for (int c = 1; c < 3; c++)
            for (int y = 0; y < 48; y++)
                memset(pic.planeOrigin[c] + y * pic.strideC, 128, 64);
        return true;
    }
};

int wave(int x, int y)
{
    return 100 + (int)(40 * sin(x / 5.0) * cos(y / 4.0));
}

struct WeightRun
{
    std::unique_ptr<Window> w;
    explicit WeightRun(std::function<int(int, int, int)> f)
    {
        Pair src(f);
        zorv_param p = costParam(128, 96);
        p.weightp = 1;
        w.reset(new Window(p, src, 2));
        w->tld().weightsAnalyse(w->at(1), w->at(0));
    }
    Lowres& pic() { return w->at(1); }
};

TEST(LookaheadWeights, IdenticalPicturesStayUnweighted)
{
    WeightRun r([](int, int x, int y) { return wave(x, y); });
    EXPECT_FALSE(r.pic().weightedRef[1].isWeighted);
    EXPECT_EQ(r.pic().weightedCostDelta[1], 0.0);
}

TEST(LookaheadWeights, BrightnessShiftIsAcceptedWithAnOffset)
{
    WeightRun r([](int k, int x, int y) { return wave(x, y) + 24 * k; });
    Lowres& pic = r.pic();
    ASSERT_TRUE(pic.weightedRef[1].isWeighted);
    EXPECT_LE(pic.weightedCostDelta[1], 0.998);
    EXPECT_GE(pic.weightedCostDelta[1], 0.0);
    // The weighted reference is the reference shifted by the offset.
    const Lowres& ref = r.w->at(0);
    const int offset = pic.weightedRef[1].lowresPlane[0][0] - ref.lowresPlane[0][0];
    EXPECT_NE(offset, 0);
    for (int i = 0; i < 64; i += 7)
        EXPECT_EQ(pic.weightedRef[1].lowresPlane[0][i] - ref.lowresPlane[0][i], offset) << i;

    // The estimate then searches the weighted copy.
    CostEstimateGroup g(*r.w->driver.lookahead, r.w->window);
    EXPECT_GE(g.singleCost(0, 1, 1), 0);
    EXPECT_TRUE(pic.weightedRef[1].isWeighted);
}

TEST(LookaheadWeights, FlatReferenceGetsAnOffsetOnly)
{
    WeightRun r([](int k, int, int) { return k ? 130 : 90; });
    ASSERT_TRUE(r.pic().weightedRef[1].isWeighted);
    EXPECT_EQ(r.pic().weightedRef[1].lowresPlane[0][0], 130);
}

TEST(LookaheadWeights, BlackReferenceGivesWeightZero)
{
    // Mean 0: the offset clamps to 127 and the weight becomes 0 (no division
    // by the mean); the trial copy left in the first buffer shows it.
    WeightRun r([](int k, int, int) { return k ? 220 : 0; });
    EXPECT_FALSE(r.pic().weightedRef[1].isWeighted);
    ASSERT_NE(r.w->tld().weightedBuffer[0], nullptr);
    EXPECT_EQ(r.w->tld().weightedBuffer[0][0], 127);
}

} // namespace

namespace {

TEST(LookaheadWeights, LargeScaleGuessEndsAtDenominatorZeroAndWeight127)
{
    // Reference of 0 and 1 (spread 0.25), picture of 0 and 255: the guess is
    // 255, so the weight search stops at n 0, w 127, and the offset
    // 127.5 + 0.5 - 127 x 0.5 = 64 stays in range. The first weighted buffer
    // holds the trial copy, 127 s + 64, whether or not it is accepted.
    WeightRun r([](int k, int x, int y) {
        const int check = ((x >> 2) + (y >> 2)) & 1;
        return k ? check * 255 : check;
    });
    const Lowres& ref = r.w->at(0);
    const pixel* trial = r.w->tld().weightedBuffer[0] + (ref.lowresPlane[0] - ref.planeBuffer[0]);
    int seen[2] = {};
    for (int y = 0; y < ref.lines; y++)
        for (int x = 0; x < ref.width; x++)
        {
            const int s = ref.lowresPlane[0][y * ref.lumaStride + x];
            ASSERT_LE(s, 1);
            ASSERT_EQ(trial[y * ref.lumaStride + x], 127 * s + 64) << x << "," << y;
            seen[s]++;
        }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

} // namespace
