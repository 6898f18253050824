// Two-pass planning over first-pass entries made in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

namespace {

struct Plan : testing::Test
{
    zorv_param p;
    std::unique_ptr<RateControl> rc;

    // n first-pass frames in display order = encode order, all P at QP 30
    // unless fill changes them.
    void make(int mode, int n, std::function<void(int, RateControlEntry&)> fill = nullptr,
              std::function<void(zorv_param&)> tweak = nullptr)
    {
        p = rcParam(mode);
        p.statsRead = 2;
        p.fpsNum = 5;          // one-second windows of 5 frames
        p.keyint = 250;
        if (tweak)
            tweak(p);
        rc.reset(new RateControl(p));
        rc->numEntries = n;
        rc->rce2Pass = new RateControlEntry[n];
        rc->encOrder = new int[n];
        for (int i = 0; i < n; i++)
        {
            RateControlEntry& e = rc->rce2Pass[i];
            e.sliceType = P_SLICE;
            e.keptAsRef = true;
            e.qpaRc = e.qpNoVbv = 30;
            e.coeffBits = 20000;
            e.mvBits = 2000;
            e.miscBits = 500;
            if (fill)
                fill(i, e);
            e.qScale = e.newQScale = zorv_qp2qScale(e.qpaRc);
            rc->encOrder[i] = i;
        }
        rc->isQpModified = true;
        rc->windowStart = 0;
        rc->lastAccumPNorm = 1;
    }

    double complexity(const RateControlEntry& e) const
    {
        // The frame's bits at qscale 1 without the constant part, per 1/25 s.
        return (e.mvBits * std::sqrt(std::max(e.qScale, 1.0)) + (e.coeffBits + 0.1) * std::pow(e.qScale, 1.1))
             * 0.04 / std::min(1.0, std::max(0.01, rc->frameDuration));
    }
};

} // namespace

TEST_F(Plan, WithoutComplexityBlurEachFrameKeepsItsOwn)
{
    make(ZORV_RC_ABR, 6, [](int i, RateControlEntry& e) { e.coeffBits = 10000 * (i + 1); },
         [](zorv_param& q) { q.cplxblur = 0; q.bitrate = 100; });
    ASSERT_TRUE(rc->initPass2());
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(complexity(rc->rce2Pass[i]), rc->rce2Pass[i].blurredComplexity, 1e-6 * complexity(rc->rce2Pass[i]));
}

TEST_F(Plan, ComplexityBlurWeighsNeighboursByTheirMasks)
{
    // cplxblur 1: r = 2, one future and up to two past frames; an intra
    // frame (mask 0) stops the walk behind it.
    make(ZORV_RC_ABR, 4, [](int i, RateControlEntry& e) { e.coeffBits = 10000 * (i + 1); if (i == 1) e.iCuCount = 396; },
         [](zorv_param& q) { q.cplxblur = 1; q.bitrate = 100; });
    ASSERT_TRUE(rc->initPass2());
    const RateControlEntry* f = rc->rce2Pass;
    const double g1 = std::exp(-1 / 200.0);
    // Frame 2: future frame 3 (weight 1), itself, past frame 1 (weight 1), then frame 1's mask 0 stops.
    EXPECT_NEAR((g1 * complexity(f[3]) + complexity(f[2]) + g1 * complexity(f[1])) / (1 + 2 * g1), f[2].blurredComplexity, 1e-3);
    // Frame 0: the future walk multiplies in frame 1's mask 0 and adds nothing.
    EXPECT_NEAR(complexity(f[0]), f[0].blurredComplexity, 1e-6 * complexity(f[0]));
}

TEST_F(Plan, QscaleBlurFollowsFilterSize)
{
    // Frames 1 and 2 are equal; only their neighbours differ. A large qpstep
    // keeps the step limit out of the way.
    auto fill = [](int i, RateControlEntry& e) { e.coeffBits = i == 0 ? 2000 : i == 3 ? 200000 : 20000; };
    for (double qblur : { 0.0, 0.4, 0.5 })
    {
        make(ZORV_RC_ABR, 4, fill, [&](zorv_param& q) { q.qblur = qblur; q.cplxblur = 0; q.qpstep = 60; q.bitrate = 200; });
        ASSERT_TRUE(rc->initPass2());
        const bool blurred = ((int)(qblur * 4) | 1) > 1;
        if (blurred)
            EXPECT_NE(rc->rce2Pass[1].newQScale, rc->rce2Pass[2].newQScale) << qblur;
        else
            EXPECT_DOUBLE_EQ(rc->rce2Pass[1].newQScale, rc->rce2Pass[2].newQScale) << qblur;
    }
}

TEST_F(Plan, IFrameTiesToTheFollowingPFrames)
{
    make(ZORV_RC_ABR, 1, nullptr, [](zorv_param& q) { q.ipratio = 1.4; });
    RateControlEntry i;
    i.sliceType = I_SLICE;
    struct { double norm, qpSum, q, expected; } cases[] = {
        { 0, 0, 3.0, 3.0 },                                                    // no P after it
        { 1.5, 45, 3.0, zorv_qp2qScale(30) / 1.4 },                            // weight >= 1
        { 0.5, 15, 3.0, 0.5 * zorv_qp2qScale(30) / 1.4 + 0.5 * 3.0 },          // blended
    };
    for (const auto& c : cases)
    {
        rc->accumPNorm = c.norm;
        rc->accumPQp = c.qpSum;
        rc->lastNonBPictType = -1;
        EXPECT_DOUBLE_EQ(c.expected, rc->getDiffLimitedQScale(&i, c.q)) << c.norm;
        EXPECT_EQ(0, rc->accumPNorm);
        EXPECT_EQ(c.norm, rc->lastAccumPNorm);
    }
}

TEST_F(Plan, BFrameTakesTheNextNonBPlanned)
{
    make(ZORV_RC_ABR, 1, nullptr, [](zorv_param& q) { q.pbratio = 1.3; });
    RateControlEntry b;
    b.sliceType = B_SLICE;
    for (bool ref : { true, false })
    {
        b.keptAsRef = ref;
        rc->lastNonBPictType = P_SLICE;
        rc->lastQScaleFor[P_SLICE] = 2.0;
        rc->lastQScaleFor[B_SLICE] = 7.0;
        EXPECT_DOUBLE_EQ(ref ? 2.0 : 2.6, rc->getDiffLimitedQScale(&b, 9.0)) << ref;
        EXPECT_EQ(P_SLICE, rc->lastNonBPictType);
    }
    // Before any non-B frame is planned the B frame keeps its own qscale.
    rc->lastNonBPictType = -1;
    b.keptAsRef = true;
    EXPECT_DOUBLE_EQ(9.0, rc->getDiffLimitedQScale(&b, 9.0));
}

TEST_F(Plan, EqualQpLimitsGiveThatQscaleEverywhere)
{
    make(ZORV_RC_ABR, 8, [](int i, RateControlEntry& e) { e.coeffBits = 5000 * (i + 1); e.sliceType = i % 4 ? P_SLICE : I_SLICE; },
         [](zorv_param& q) { q.qpmin = q.qpmax = 33; q.bitrate = 300; });
    stderrOf([&] { ASSERT_TRUE(rc->initPass2()); });
    for (int i = 0; i < 8; i++)
        EXPECT_DOUBLE_EQ(zorv_qp2qScale(33), rc->rce2Pass[i].newQScale) << i;
}

TEST_F(Plan, BitrateBelowTheConstantBitsIsRefused)
{
    make(ZORV_RC_ABR, 10, [](int, RateControlEntry& e) { e.miscBits = 40000; }, [](zorv_param& q) { q.bitrate = 100; });
    // 10 frames of 40000 constant bits over 2 s: at least 200 kbit/s.
    const std::string log = stderrOf([&] { EXPECT_FALSE(rc->initPass2()); });
    EXPECT_NE(std::string::npos, log.find("[error]: requested bitrate is too low. estimated minimum is 200 kbps\n")) << log;
}

TEST_F(Plan, PlanMeetsTheTargetWithoutWarnings)
{
    make(ZORV_RC_ABR, 50, [](int i, RateControlEntry& e) { e.coeffBits = 20000 + 3000 * (i % 7); },
         [](zorv_param& q) { q.bitrate = 300; });
    std::string log = stderrOf([&] { ASSERT_TRUE(rc->initPass2()); });
    EXPECT_EQ("", log);
    double planned = 0;
    for (int i = 0; i < 50; i++)
    {
        EXPECT_EQ((uint64_t)planned, rc->rce2Pass[i].expectedBits);
        planned += rc->qScaleToBits(&rc->rce2Pass[i], rc->rce2Pass[i].newQScale);
    }
    EXPECT_NEAR(300000.0 * 10, planned, 0.01 * 300000 * 10);
}

TEST_F(Plan, VbvPlanFillsComeFromOneSimulationWithTheFinalQscales)
{
    // A buffer too small for the target even at qpmax: the underflow search
    // gives up with its warning.
    make(ZORV_RC_ABR, 30, [](int i, RateControlEntry& e) { e.coeffBits = i % 10 == 0 ? 400000 : 30000; },
         [](zorv_param& q) { q.bitrate = 400; q.vbvMaxrate = 400; q.vbvBufsize = 100; q.qpmax = 36; });
    rc->bufferSize = 100000;
    rc->vbvMaxRate = 400000;
    rc->isVbv = true;
    const std::string log = stderrOf([&] { ASSERT_TRUE(rc->initPass2()); });
    EXPECT_NE(std::string::npos, log.find("vbv-maxrate issue, qpmax or vbv-maxrate too low\n")) << log;
    double shortfall = rc->bufferSize * (1 - p.vbvInit);
    for (int k = 0; k < 30; k++)
    {
        const double bits = rc->qScaleToBits(&rc->rce2Pass[k], rc->rce2Pass[k].newQScale);
        shortfall = std::min(rc->bufferSize, std::max(0.0, shortfall - (rc->frameDuration * rc->vbvMaxRate - bits)));
        EXPECT_DOUBLE_EQ(rc->bufferSize - shortfall, rc->rce2Pass[k].expectedVbv) << k;
    }
}

TEST_F(Plan, UnderflowSearchFindsAStretchFromFullToEmpty)
{
    make(ZORV_RC_ABR, 6, [](int i, RateControlEntry& e) { e.coeffBits = i >= 3 ? 60000 : 100; });
    rc->bufferSize = 100000;
    rc->vbvMaxRate = 100000;     // 20000 bits per frame at 5 fps
    std::vector<double> buf(7);
    double* fills = buf.data() + 1;
    fills[-1] = 0;               // shortfall 0: a full buffer
    int t0 = 0, t1 = 0;
    ASSERT_TRUE(rc->findUnderflow(fills, &t0, &t1, 0, 5));
    // From the last frame that left the buffer nearly full to the one that
    // nearly empties it.
    EXPECT_EQ(2, t0);
    EXPECT_EQ(5, t1);
    const double before2 = rc->rce2Pass[2].newQScale, before3 = rc->rce2Pass[3].newQScale;
    EXPECT_TRUE(rc->fixUnderflow(t0, t1, 1.5, zorv_qp2qScale(0), zorv_qp2qScale(69)));
    EXPECT_EQ(before2, rc->rce2Pass[2].newQScale);     // the stretch's first frame stays
    EXPECT_DOUBLE_EQ(before3 * 1.5, rc->rce2Pass[3].newQScale);
    EXPECT_FALSE(rc->fixUnderflow(2, 1, 1.5, 0.1, 100));   // empty range
    EXPECT_EQ(0.0, rc->countExpectedBits(3, 2));
}

TEST_F(Plan, CrfMovesBitsOutOfAWindowWhereVbvRaisedTheQp)
{
    // 30 frames, W = 5: frames 10..19 were raised by VBV from 30 to 34.
    make(ZORV_RC_CRF, 30, [](int i, RateControlEntry& e) { e.qpaRc = i >= 10 && i < 20 ? 34 : 30; e.qpNoVbv = 30; });
    ASSERT_TRUE(rc->initPass2());
    for (int i = 0; i < 30; i++)
    {
        const RateControlEntry& e = rc->rce2Pass[i];
        if (i >= 11 && i <= 15)
            EXPECT_LT(e.newQScale, e.qScale) << i;          // the forward window gets bits
        else if (i >= 6 && i <= 10)
            EXPECT_GT(e.newQScale, e.qScale) << i;          // taken from the window behind
        else
            EXPECT_EQ(e.qScale, e.newQScale) << i;
        if (e.newQScale != e.qScale)
        {
            EXPECT_DOUBLE_EQ(zorv_qScale2qp(e.newQScale), e.newQp);
        }
    }
    double target = 0, planned = 0;
    for (int i = 11; i <= 15; i++)
    {
        target += rc->qScaleToBits(&rc->rce2Pass[i], zorv_qp2qScale(30));
        planned += rc->qScaleToBits(&rc->rce2Pass[i], rc->rce2Pass[i].newQScale);
    }
    EXPECT_LT(planned, target);
    EXPECT_EQ(16, rc->windowStart);
}

TEST_F(Plan, CrfWindowsNeedAQuietStretchFirstAndStopBeforeTheEnd)
{
    // Raised from the start: no quiet stretch was met, nothing moves.
    make(ZORV_RC_CRF, 20, [](int i, RateControlEntry& e) { e.qpaRc = i < 10 ? 34 : 30; e.qpNoVbv = 30; });
    ASSERT_TRUE(rc->initPass2());
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(rc->rce2Pass[i].qScale, rc->rce2Pass[i].newQScale) << i;

    // A raised stretch whose forward window would pass the end ends the scan.
    make(ZORV_RC_CRF, 20, [](int i, RateControlEntry& e) { e.qpaRc = i >= 16 ? 34 : 30; e.qpNoVbv = 30; });
    ASSERT_TRUE(rc->initPass2());
    EXPECT_EQ(15, rc->windowStart);   // i = 16, 16 - 16 mod 5
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(rc->rce2Pass[i].qScale, rc->rce2Pass[i].newQScale) << i;
}

TEST_F(Plan, SecondPassFramesStartFromThePlan)
{
    make(ZORV_RC_ABR, 10, [](int i, RateControlEntry& e) { e.sliceType = i ? P_SLICE : I_SLICE; e.isIdr = i == 0; },
         [](zorv_param& q) { q.bitrate = 300; });
    ASSERT_TRUE(rc->initPass2());
    const SPS sps = rcSps(p);
    // The state part of init, without reading a file again; the plan stays.
    rc->param->statsRead = 0;
    ASSERT_TRUE(rc->init(sps));
    rc->param->statsRead = 2;
    VbvPlanDouble host;
    RcPicture first(sps, 0, 0, I_SLICE, 1000);
    RateControlEntry e;
    e.encodeOrder = 0;
    const int qp = rc->rateControlStart(&first.frame, &e, &host);
    EXPECT_EQ(rc->rce2Pass[0].qScale, e.qScale);
    EXPECT_EQ(rc->rce2Pass[0].expectedBits, e.expectedBits);
    EXPECT_EQ(rc->rce2Pass[0].coeffBits, e.coeffBits);
    EXPECT_EQ(I_SLICE, e.sliceType);
    EXPECT_GE(qp, p.qpmin);
    EXPECT_LE(qp, p.qpmax);
    rc->startEndOrder.incr();
    int filler;
    rc->rateControlEnd(&first.frame, 30000, &e, &filler);

    // A frame type that differs from the first pass is reported.
    RcPicture second(sps, 1, 1, I_SLICE, 1000);
    second.setRef(0, first);
    e.encodeOrder = 1;
    const std::string log = stderrOf([&] { rc->rateControlStart(&second.frame, &e, &host); });
    EXPECT_NE(std::string::npos, log.find("[error]: slice=I but 2pass stats say P\n")) << log;
}
