// Adaptive quantisation, motion-adaptive offsets and the half-resolution
// intra estimate of the lookahead's pre-analysis, against models written in
// the test.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/zorv/lookahead_driver.h"
#include "zorv/common/common.h"
#include "zorv/common/constants.h"

using namespace zorv;
using namespace latest;

namespace {

// One prepared picture: Lowres::init, then the pass under test.
struct Prepared
{
    LookaheadDriver driver;
    Frame* frame;
    Prepared(const zorv_param& p, PictureSource& src, int index = 0, const float* offsets = nullptr)
        : driver(p, 0), frame(driver.makePicture(src, index))
    {
        if (offsets)
        {
            EXPECT_TRUE(frame->ensureQuantOffsets());
            for (uint32_t i = 0; i < frame->numQuantOffsets(); i++)
                frame->quantOffsets[i] = offsets[i];
        }
        frame->lowres.init(*frame->fencPic, frame->poc);
    }
    ~Prepared() { driver.recycle(frame); }
    LookaheadTLD& tld() { return driver.lookahead->decidingTld(); }
    Lowres& lr() { return frame->lowres; }
    void aq() { tld().calcAdaptiveQuantFrame(frame, &driver.param); }
};

zorv_param aqParam(int w, int h, int mode, double strength, uint32_t qg, int csp = 1)
{
    zorv_param p = lookaheadParam(w, h, csp);
    p.aqMode = mode;
    p.aqStrength = strength;
    p.qgSize = qg;
    p.cutree = 0;
    p.weightp = p.weightb = 0;
    return p;
}

struct FlatCase
{
    int mode;
    uint32_t qg;
    double perStrength;   // expected offset / strength
};

TEST(AdaptiveQuant, FlatPicturesMatchTheModel)
{
    const FlatCase cases[] = {
        { 1, 16, -(double)1.0397f * (double)14.427f }, { 1, 8, -(double)1.0397f * (double)11.427f },
        { 2, 16, -5.0 }, { 2, 8, -3.5 }, { 3, 16, -15.0 }, { 3, 8, -10.5 },
    };
    for (const FlatCase& c : cases)
        for (double strength : { 1.0, 0.5 })
        {
            auto src = syntheticSource(SYN_FLAT, 128, 96, 1, 0, 90);
            Prepared pic(aqParam(128, 96, c.mode, strength, c.qg), *src);
            pic.aq();
            Lowres& lr = pic.lr();
            const uint32_t n = lr.numQpBlocks(c.qg);
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " qg " << c.qg << " strength " << strength);
            EXPECT_NEAR(c.perStrength, c.qg == 8 ? -11.88 : -15.0, c.mode == 1 ? 0.01 : 10.0);
            for (uint32_t i = 0; i < n; i++)
            {
                ASSERT_NEAR(lr.qpAqOffset[i], c.perStrength * strength, 1e-9) << i;
                ASSERT_EQ(lr.qpCuTreeOffset[i], lr.qpAqOffset[i]);
                ASSERT_EQ(lr.invQscaleFactor[i], zorv_exp2fix8(lr.qpAqOffset[i]));
            }
            if (c.qg == 8)
                for (uint32_t i = 0; i < lr.maxBlocksInRow * lr.maxBlocksInCol; i++)
                {
                    ASSERT_EQ(lr.invQscaleFactor8x8[i], zorv_exp2fix8(lr.qpAqOffset[0]));
                }
            if (c.mode >= 2)
            {
                EXPECT_EQ(lr.frameVariance, 0.0);
            }
        }
}

// Energy of a block from the picture's samples (margins included): luma S x S
// plus each chroma block (S/2 square for 4:2:0 and 4:2:2, S x S for 4:4:4).
uint32_t blockEnergyModel(const PicYuv& pic, int x, int y, int s, uint64_t sums[3], uint64_t sqs[3])
{
    auto energy = [&](int plane, int px, int py, int side) {
        const pixel* o = pic.planeOrigin[plane];
        const int stride = plane ? pic.strideC : pic.stride;
        uint64_t sum = 0, sq = 0;
        for (int j = 0; j < side; j++)
            for (int i = 0; i < side; i++)
            {
                const int v = o[(py + j) * stride + px + i];
                sum += v;
                sq += (uint64_t)v * v;
            }
        sums[plane] += sum;
        sqs[plane] += sq;
        return (uint32_t)(sq - sum * sum / ((uint64_t)side * side));
    };
    uint32_t e = energy(0, x, y, s);
    if (pic.csp != Chroma400)
    {
        const int side = pic.csp == Chroma444 ? s : s / 2;
        for (int c = 1; c < 3; c++)
            e += energy(c, x >> pic.chromaShiftH, y >> pic.chromaShiftV, side);
    }
    return e;
}

TEST(AdaptiveQuant, EnergiesPerChromaFormatCoverTheWholeGroupGrid)
{
    // 136 x 88: odd multiples of 8, so the 8x8 grid has a column and a row
    // partly in the padding.
    for (int csp : { 0, 1, 2, 3 })
        for (uint32_t qg : { 16u, 8u })
        {
            auto src = syntheticSource(SYN_TEXTURE, 136, 88, 1);
            Prepared pic(aqParam(136, 88, 2, 1.0, qg, csp), *src);
            for (uint32_t i = 0; i < pic.lr().numQpBlocks(qg); i++)
                pic.lr().blockVariance[i] = 0xDEADBEEF;
            pic.aq();
            Lowres& lr = pic.lr();
            const int cols = qg == 8 ? (int)lr.maxBlocksInRowFullRes : (int)lr.maxBlocksInRow;
            const int rows = qg == 8 ? (int)lr.maxBlocksInColFullRes : (int)lr.maxBlocksInCol;
            EXPECT_EQ(cols, qg == 8 ? 18 : 9);
            EXPECT_EQ(rows, qg == 8 ? 12 : 6);
            uint64_t sums[3] = {}, sqs[3] = {};
            for (int by = 0; by < rows; by++)
                for (int bx = 0; bx < cols; bx++)
                {
                    const uint32_t e = blockEnergyModel(*pic.frame->fencPic, bx * (int)qg, by * (int)qg, (int)qg,
                                                        sums, sqs);
                    ASSERT_EQ(lr.blockVariance[by * cols + bx], e) << "csp " << csp << " qg " << qg << " group " << bx
                                                                  << "," << by;
                }
            for (int c = 0; c < 3; c++)
            {
                EXPECT_EQ(lr.wpSum[c], sums[c]) << "csp " << csp << " plane " << c;
                EXPECT_EQ(lr.wpSsd[c], sqs[c]) << "csp " << csp << " plane " << c;
            }
        }
}

TEST(AdaptiveQuant, UserOffsetsAtStrengthZeroAreTakenExactly)
{
    auto src = syntheticSource(SYN_TEXTURE, 128, 96, 1);
    zorv_param p = aqParam(128, 96, 1, 0.0, 16);
    p.weightp = 1;
    std::vector<float> offsets(8 * 6);
    for (size_t i = 0; i < offsets.size(); i++)
        offsets[i] = (float)((int)i % 7 - 3) * 0.75f;
    Prepared pic(p, *src, 0, offsets.data());
    pic.aq();
    Lowres& lr = pic.lr();
    for (size_t i = 0; i < offsets.size(); i++)
    {
        EXPECT_EQ(lr.qpAqOffset[i], (double)offsets[i]);
        EXPECT_EQ(lr.qpCuTreeOffset[i], (double)offsets[i]);
        EXPECT_EQ(lr.invQscaleFactor[i], zorv_exp2fix8(offsets[i]));
        EXPECT_EQ(lr.blockVariance[i], 0u) << "no energy measured";
    }
    EXPECT_GT(lr.wpSum[0], 0u) << "the weighting sums are still collected";
}

TEST(AdaptiveQuant, FullResolutionFactorMeanTruncates)
{
    // Offset 0.1 gives the factor 253; 256, 256, 253 and 253 average to 254.5.
    ASSERT_EQ(zorv_exp2fix8(0.1), 253);
    auto src = syntheticSource(SYN_TEXTURE, 64, 64, 1);
    std::vector<float> offsets(8 * 8, 0.0f);
    offsets[1 * 8 + 0] = 0.1f;   // the lower groups of block 0
    offsets[1 * 8 + 1] = 0.1f;
    Prepared pic(aqParam(64, 64, 1, 0.0, 8), *src, 0, offsets.data());
    pic.aq();
    EXPECT_EQ(pic.lr().invQscaleFactor8x8[0], 254);
    EXPECT_EQ(pic.lr().invQscaleFactor8x8[1], 256);
}

TEST(AdaptiveQuant, WeightingSpreadIsTheDeviationOverTheRoundedArea)
{
    auto src = syntheticSource(SYN_TEXTURE, 120, 72, 1);
    zorv_param p = aqParam(120, 72, 1, 1.0, 16);
    p.weightb = 1;
    Prepared pic(p, *src);
    pic.aq();
    uint64_t sums[3] = {}, sqs[3] = {};
    for (int by = 0; by < (int)pic.lr().maxBlocksInCol; by++)
        for (int bx = 0; bx < (int)pic.lr().maxBlocksInRow; bx++)
            blockEnergyModel(*pic.frame->fencPic, bx * 16, by * 16, 16, sums, sqs);
    const uint64_t n[3] = { 128 * 80, 64 * 40, 64 * 40 };
    for (int c = 0; c < 3; c++)
    {
        EXPECT_EQ(pic.lr().wpSum[c], sums[c]);
        EXPECT_EQ(pic.lr().wpSsd[c], sqs[c] - (sums[c] * sums[c] + n[c] / 2) / n[c]) << c;
    }
}

// ---- Motion-adaptive offsets ------------------------------------------------

struct MotionFixture
{
    LookaheadDriver driver;
    std::unique_ptr<PictureSource> src;
    std::vector<Frame*> frames;
    Lowres* window[8] = {};

    MotionFixture(int last, bool pyramid, uint32_t qg)
        : driver(
              [&] {
                  zorv_param p = aqParam(96, 64, 1, 0.0, qg);
                  p.aqMotion = 1;
                  p.bframes = 4;
                  p.bPyramid = pyramid;
                  return p;
              }(),
              0),
          src(syntheticSource(SYN_TEXTURE, 96, 64, 6))
    {
        for (int k = 0; k <= last; k++)
        {
            Frame* f = driver.makePicture(*src, k);
            f->lowres.init(*f->fencPic, k);
            driver.lookahead->decidingTld().calcAdaptiveQuantFrame(f, &driver.param);
            // Every estimate table starts as all-intra.
            for (int i = 0; i < LOWRES_COST_DIST; i++)
                for (int j = 0; j < LOWRES_COST_DIST; j++)
                    if (f->lowres.lowresCosts[i][j])
                        memset(f->lowres.lowresCosts[i][j], 0, 2 * f->lowres.maxBlocksInRow * f->lowres.maxBlocksInCol);
            f->lowres.sliceType = k == last ? LOWRES_TYPE_P : LOWRES_TYPE_B;
            frames.push_back(f);
            window[k] = &f->lowres;
        }
    }
    ~MotionFixture()
    {
        for (Frame* f : frames)
            driver.recycle(f);
    }

    // Marks the estimate (p0, p1) of picture b as list-0 predicted with one
    // block moving far and the others still, so that block's offset rises.
    void moveOneBlock(int b, int p0, int p1, int block)
    {
        Lowres& lr = *window[b];
        const int n = (int)(lr.maxBlocksInRow * lr.maxBlocksInCol);
        for (int i = 0; i < n; i++)
        {
            lr.lowresCosts[b - p0][p1 - b][i] = (uint16_t)(100 | (1 << LOWRES_COST_SHIFT));
            lr.mvs[0][b - p0 - 1][i] = i == block ? MV(60, 80) : MV(1, 0);
        }
    }
};

TEST(MotionAdaptiveQuant, PyramidOrderUsesTheBrefPositionOfTheRun)
{
    // last 4: (0, 2, 1), (2, 4, 3), (0, 4, 2), (0, 4, 4); last 3 has its BREF
    // at 2 as the decision places it: (0, 2, 1), (0, 3, 2), (0, 3, 3).
    struct Triple { int p0, p1, b; };
    const std::vector<Triple> orders[2] = { { { 0, 2, 1 }, { 2, 4, 3 }, { 0, 4, 2 }, { 0, 4, 4 } },
                                            { { 0, 2, 1 }, { 0, 3, 2 }, { 0, 3, 3 } } };
    for (int o = 0; o < 2; o++)
        for (uint32_t qg : { 16u, 8u })
        {
            const int last = o ? 3 : 4;
            MotionFixture fx(last, true, qg);
            for (const Triple& t : orders[o])
                fx.moveOneBlock(t.b, t.p0, t.p1, 5);
            fx.driver.lookahead->aqMotion(fx.window, false);
            for (const Triple& t : orders[o])
            {
                Lowres& lr = *fx.window[t.b];
                const int W = (int)lr.maxBlocksInRow, R = (int)lr.maxBlocksInRowFullRes;
                const int x = 5 % W, y = 5 / W;
                const int raised = qg == 8 ? 2 * y * R + 2 * x : 5;
                SCOPED_TRACE(testing::Message() << "last " << last << " qg " << qg << " b " << t.b);
                EXPECT_GT(lr.qpAqOffset[raised], 1.0);
                EXPECT_EQ(lr.qpCuTreeOffset[raised], lr.qpAqOffset[raised]);
                EXPECT_EQ(lr.invQscaleFactor[raised], zorv_exp2fix8(lr.qpAqOffset[raised]));
                if (qg == 8)
                {
                    for (int k : { raised + 1, raised + R, raised + R + 1 })
                    {
                        EXPECT_EQ(lr.qpAqOffset[k], lr.qpAqOffset[raised]);
                    }
                    EXPECT_EQ(lr.invQscaleFactor8x8[5], lr.invQscaleFactor[raised]);
                }
                EXPECT_EQ(lr.qpAqOffset[0], 0.0) << "a still block keeps its offset";
            }
        }
}

TEST(MotionAdaptiveQuant, AllIntraAndUniformMotionChangeNothing)
{
    MotionFixture fx(1, false, 16);
    fx.driver.lookahead->aqMotion(fx.window, false);   // (0, 1, 1) on an all-intra table
    Lowres& lr = *fx.window[1];
    const int n = (int)(lr.maxBlocksInRow * lr.maxBlocksInCol);
    for (int i = 0; i < n; i++)
    {
        lr.lowresCosts[1][0][i] = (uint16_t)(50 | (1 << LOWRES_COST_SHIFT));
        lr.mvs[0][0][i] = MV(12, -4);
    }
    fx.driver.lookahead->aqMotion(fx.window, false);
    fx.moveOneBlock(1, 0, 1, 3);
    fx.driver.lookahead->aqMotion(fx.window, true);   // intra: nothing happens
    for (int i = 0; i < n; i++)
    {
        EXPECT_EQ(lr.qpAqOffset[i], 0.0);
        EXPECT_EQ(lr.invQscaleFactor[i], 256);
    }
}

// ---- Intra estimate ---------------------------------------------------------

struct IntraCase
{
    int w, h;
    int counted;
};

TEST(IntraEstimate, FlatPictureCostsThePenaltyPerBlock)
{
    // 48x48: a 3x3 grid where only the centre counts; 32x64: 2x4, all count.
    for (const IntraCase& c : { IntraCase{ 48, 48, 1 }, IntraCase{ 32, 64, 8 }, IntraCase{ 96, 64, 8 } })
    {
        auto src = syntheticSource(SYN_FLAT, c.w, c.h, 1);
        Prepared pic(aqParam(c.w, c.h, 0, 0.0, 16), *src);
        pic.tld().lowresIntraEstimate(pic.lr(), 16);
        Lowres& lr = pic.lr();
        const int n = (int)(lr.maxBlocksInRow * lr.maxBlocksInCol);
        for (int i = 0; i < n; i++)
        {
            EXPECT_EQ(lr.intraCost[i], 9);
            EXPECT_EQ(lr.lowresCosts[0][0][i], 9);
            EXPECT_EQ(lr.intraMode[i], 1) << "DC wins its tie with planar";
        }
        EXPECT_EQ(lr.costEst[0][0], 9 * c.counted);
        EXPECT_EQ(lr.costEstAq[0][0], 9 * c.counted);
        for (uint32_t y = 0; y < lr.maxBlocksInCol; y++)
            ASSERT_EQ(lr.rowSatds[0][0][y], 9 * (int)lr.maxBlocksInRow);
    }
}

TEST(IntraEstimate, LambdaFromTheTableAtQp12)
{
    const double saved = zorv_lambda_tab[12];
    zorv_lambda_tab[12] = 2.6;
    auto src = syntheticSource(SYN_FLAT, 32, 32, 1);
    Prepared pic(aqParam(32, 32, 0, 0.0, 16), *src);
    pic.tld().lowresIntraEstimate(pic.lr(), 16);
    zorv_lambda_tab[12] = saved;
    EXPECT_EQ(pic.lr().intraCost[0], 14);
}

TEST(IntraEstimate, WeightedTotalsUseTheAqFactors)
{
    auto src = syntheticSource(SYN_TEXTURE, 96, 96, 1);
    Prepared pic(aqParam(96, 96, 1, 1.0, 16), *src);
    pic.aq();
    pic.tld().lowresIntraEstimate(pic.lr(), 16);
    Lowres& lr = pic.lr();
    const int W = (int)lr.maxBlocksInRow, H = (int)lr.maxBlocksInCol;
    int64_t total = 0, weighted = 0;
    for (int y = 0; y < H; y++)
    {
        int32_t row = 0;
        for (int x = 0; x < W; x++)
        {
            const int i = y * W + x;
            const bool counts = x > 0 && x < W - 1 && y > 0 && y < H - 1;
            const int32_t wc = counts ? (lr.intraCost[i] * lr.invQscaleFactor[i] + 128) >> 8 : lr.intraCost[i];
            if (counts)
            {
                total += lr.intraCost[i];
                weighted += wc;
            }
            row += wc;
            EXPECT_EQ(lr.lowresCosts[0][0][i], std::min(lr.intraCost[i], 16383));
        }
        EXPECT_EQ(lr.rowSatds[0][0][y], row);
    }
    EXPECT_EQ(lr.costEst[0][0], total);
    EXPECT_EQ(lr.costEstAq[0][0], weighted);
    EXPECT_NE(total, weighted);
}

} // namespace
