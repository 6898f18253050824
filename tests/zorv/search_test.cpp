// The search workspace's cost model: lambdas and psycho-visual strength per
// QP and slice type, chroma distortion weights, the TU-limit flags and the
// cost totals of a split.
#include "zorv/encoder/search.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/zorv/motion_testutil.h"
#include "tests/zorv/picture_cutestutil.h"
#include "zorv/common/constants.h"
#include "zorv/common/scalinglist.h"

using namespace zorv;

namespace {

// Builds a Search on a 128x128 picture with 64x64 CTUs. The parameters must be set before
// initSearch, which derives the psycho-visual base and the TU-limit flags from them, so a test
// that varies them needs a new fixture per case.
struct SearchFixture
{
    cutest::CtuPicture pic;
    ScalingList scalingList;
    Search search;
    // Stays false unless both the scaling lists and the search were set up; tests assert it before
    // they touch the search.
    bool ok = false;

    explicit SearchFixture(int csp = Chroma420, double psyRd = 0, int limitTu = 0)
        : pic(128, 128, 64, csp)
    {
        motiontest::setupKernels();
        pic.param.psyRd = psyRd;
        pic.param.limitTu = (uint32_t)limitTu;
        ok = scalingList.init() && search.initSearch(pic.param, scalingList);
        search.slice = pic.data.slice;
    }
};

struct PsyCase
{
    double psyRd;
    int sliceType, q;
    uint32_t psyRd8;
};

} // namespace

TEST(SearchCosts, PsychoVisualStrengthPerSliceTypeAndQp)
{
    // The base is scaled by slice type: 300/256 for B (43253 gives 50687), 1 for P and 96/256 for
    // I (21626 gives 8109). From QP 40 the strength also fades, by 253/256 there and 23/256 at 50,
    // and it is zero from 51 on.
    const PsyCase cases[] = {
        { 2.0, B_SLICE, 30, 50687 }, { 2.0, B_SLICE, 39, 50687 }, { 2.0, B_SLICE, 40, 50093 },
        { 2.0, B_SLICE, 50, 4553 },  { 2.0, B_SLICE, 51, 0 },     { 2.0, B_SLICE, 69, 0 },
        { 1.0, P_SLICE, 22, 21626 }, { 1.0, I_SLICE, 22, 8109 },  { 0.0, B_SLICE, 22, 0 },
    };
    for (const PsyCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "psy-rd " << c.psyRd << " slice " << c.sliceType << " q " << c.q);
        SearchFixture f(Chroma420, c.psyRd);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.search.rdModel.psyRdBase, (uint32_t)floor(c.psyRd * 65536 * 0.33));
        // The slice type must be in place before setQP, which reads it to scale the strength.
        f.pic.data.slice->sliceType = c.sliceType;
        f.search.rdModel.setQP(*f.pic.data.slice, c.q);
        EXPECT_EQ(f.search.rdModel.psyRd, c.psyRd8);
    }
    SearchFixture f(Chroma420, 2.0);
    EXPECT_EQ(f.search.rdModel.psyRdBase, 43253u);
}

TEST(SearchCosts, LambdasComeFromTheLambdaQpAndQuantisationStopsAt51)
{
    SearchFixture f;
    ASSERT_TRUE(f.ok);
    // A lambda QP of -1 means none is given, so the lambdas follow qp itself. The returned
    // quantiser QP is qp capped at 51, whatever the lambda QP: 60 keeps its lambdas at 60 but
    // quantises at 51.
    const struct { int qp, lambdaQp, q, quantQp; } cases[] = { { 30, -1, 30, 30 }, { 60, -1, 60, 51 },
                                                               { 22, 37, 37, 22 }, { 0, -1, 0, 0 },
                                                               { 51, 69, 69, 51 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "qp " << c.qp << " lambda qp " << c.lambdaQp);
        EXPECT_EQ(f.search.setLambdaFromQP(f.pic.ctu(0), c.qp, c.lambdaQp), c.quantQp);
        EXPECT_EQ(f.search.rdModel.qp, c.q);
        EXPECT_EQ(f.search.rdModel.lambda, (uint64_t)(256.0 * zorv_lambda_tab[c.q]));
        EXPECT_EQ(f.search.rdModel.lambda2, (uint64_t)(256.0 * zorv_lambda2_tab[c.q]));
    }
    // 2^((32 - 12) / 6) = 10.0794 at QP 32: 2580.3 in 8.8 fixed point.
    f.search.setLambdaFromQP(f.pic.ctu(0), 32);
    EXPECT_EQ(f.search.rdModel.lambda, 2580u);
    // Costs round to nearest: (25800 + 128) >> 8 = 101.
    EXPECT_EQ(f.search.rdModel.getCost(10), (uint32_t)((10 * 2580 + 128) >> 8));
}

TEST(SearchCosts, ChromaWeightsOnlyFor444WithPsyRd)
{
    // The weights are 8.8 fixed point, 256 being neutral. The expected values fit table index 12 -
    // offset, capped at 36: offset 12 reads entry 0 (16), -3 reads entry 15 (512), and -30 would
    // be 42, so it gets the same 65535 as -24.
    const struct { int csp; double psyRd; int cbOffset, crOffset; uint32_t cb, cr; } cases[] = {
        { Chroma444, 1.0, 0, 0, 256, 256 },   { Chroma444, 1.0, 12, -3, 16, 512 },
        { Chroma444, 1.0, -30, -24, 65535, 65535 }, { Chroma444, 0.0, 12, -30, 256, 256 },
        { Chroma422, 1.0, 12, -30, 256, 256 }, { Chroma420, 1.0, 12, -30, 256, 256 },
        { Chroma400, 1.0, 12, -30, 256, 256 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "csp " << c.csp << " offsets " << c.cbOffset << "," << c.crOffset);
        SearchFixture f(c.csp, c.psyRd);
        ASSERT_TRUE(f.ok);
        f.pic.pps.cbQpOffset = c.cbOffset;
        f.pic.data.slice->chromaQpOffset[1] = c.crOffset; // the slice's own offset counts too
        f.search.rdModel.setQP(*f.pic.data.slice, 30);
        EXPECT_EQ(f.search.rdModel.chromaDistWeight[0], c.cb);
        EXPECT_EQ(f.search.rdModel.chromaDistWeight[1], c.cr);
        // Plane 1 takes weight 0, as the weights leave out luma. With weight 16 a distortion of
        // 1000 becomes 16128 >> 8 = 63.
        EXPECT_EQ(f.search.rdModel.scaleChromaDist(1, 1000), (uint32_t)((1000 * c.cb + 128) >> 8));
    }
    EXPECT_EQ(zorv_chroma_lambda2_offset_tab[0], 16);
    EXPECT_EQ(zorv_chroma_lambda2_offset_tab[12], 256);
    EXPECT_EQ(zorv_chroma_lambda2_offset_tab[36], 65535);
}

TEST(SearchSetup, LimitTuFlagsAndDerivedFields)
{
    // Level 4 sets the flags of levels 2 and 3 together (2 | 4 = 6); level 5 sets none, like level
    // 0.
    const uint16_t expected[6] = { 0, 1, 2, 4, 6, 0 };
    for (int limit = 0; limit < 6; limit++)
    {
        SearchFixture f(Chroma420, 0, limit);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.search.limitTU, expected[limit]) << limit;
        EXPECT_EQ(f.search.numLayers, 4u);
        EXPECT_EQ(f.search.maxTUDepth, -1);
        EXPECT_EQ(f.search.refLagPixels, 128u);
    }
    SearchFixture mono(Chroma400);
    ASSERT_TRUE(mono.ok);
    EXPECT_EQ(mono.search.qtTempCbf[1], nullptr);
    EXPECT_EQ(mono.search.depthScratch[0].layerCoeff[1], nullptr);
    SearchFixture yuv(Chroma422);
    ASSERT_TRUE(yuv.ok);
    // The planes lie back to back in one allocation, 256 entries each, one per 4x4 block of a
    // 64x64 CTU, so plane 2 starts at 512.
    EXPECT_EQ(yuv.search.qtTempCbf[2] - yuv.search.qtTempCbf[0], 2 * 256);
    // A 4:2:2 chroma plane of a 64x64 CTU is 32x64, half the luma samples.
    EXPECT_EQ(yuv.search.depthScratch[2].layerCoeff[2] - yuv.search.depthScratch[2].layerCoeff[1], 64 * 64 / 2);
    EXPECT_EQ(yuv.search.intraPredAngs - yuv.search.intraPredBuf, 3072);
}

TEST(SearchCosts, RdCostFollowsPsyThenSsimThenPlain)
{
    SearchFixture f(Chroma420, 1.0);
    ASSERT_TRUE(f.ok);
    f.pic.data.slice->sliceType = P_SLICE;
    f.search.setLambdaFromQP(f.pic.ctu(0), 32);
    RDCost& m = f.search.rdModel;
    Mode mode;
    mode.distortion = 5000;
    mode.totalBits = 300;
    mode.psyEnergy = 77;
    mode.ssimEnergy = 99;
    f.search.refreshRdCost(mode);
    // The product 2580 * 21626 * 77 is 4296221160, just over 32 bits, so it must be formed in 64;
    // shifted by 24 it adds 256. A 32-bit product would wrap and add nothing.
    EXPECT_EQ(mode.rdCost, 5000 + ((2580ull * 21626 * 77) >> 24) + ((300 * m.lambda2) >> 8));
    // With the strength at zero the psy energy still held in the mode must no longer count; the
    // SSIM term adds 255420 >> 14 = 15 instead.
    m.psyRd = 0;
    m.ssimRd = 1;
    f.search.refreshRdCost(mode);
    EXPECT_EQ(mode.rdCost, 5000 + ((2580ull * 99) >> 14) + ((300 * m.lambda2) >> 8));
    m.ssimRd = 0;
    f.search.refreshRdCost(mode);
    // Only the plain cost is expected to round its bit term, by adding 128.
    EXPECT_EQ(mode.rdCost, 5000 + ((300 * m.lambda2 + 128) >> 8));
}

TEST(SearchCosts, SplitTotalsKeepSixtyFourBits)
{
    Mode parent, quarter;
    EXPECT_EQ(quarter.bestMotion[1][1].cost, 0u);
    parent.clearCosts();
    // One quarter's cost still fits in 32 bits, but four add up to 12000000000, which does not, so
    // a narrower total would show here.
    quarter.rdCost = 3000000000ull;
    quarter.sa8dCost = 2000000000ull;
    quarter.totalBits = 10;
    quarter.coeffBits = 7;
    for (int i = 0; i < 4; i++)
        parent.addChildCosts(quarter);
    EXPECT_EQ(parent.rdCost, 12000000000ull);
    EXPECT_EQ(parent.sa8dCost, 8000000000ull);
    EXPECT_EQ(parent.totalBits, 40u);
    EXPECT_EQ(parent.coeffBits, 28u);
    parent.clearCosts();
    EXPECT_EQ(parent.rdCost, 0u);
    EXPECT_EQ(parent.totalBits, 0u);
}
