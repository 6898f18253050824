// The second pass following its plan: it measures its bits as the pictures
// that ended plus the plan of those in flight, corrects the size model by
// the recent pictures' error (a memory of some five pictures per frame
// thread), and makes up a deviation within the bits the plan has left. A
// first pass spreads an intra picture's cost as a single pass does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

namespace {

struct SecondPass : testing::Test
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    SPS sps;
    std::unique_ptr<RateControl> rc;
    VbvPlanDouble host;

    // n first-pass P pictures at QP 30, planned as they were coded.
    void make(int n, int threads)
    {
        p.statsRead = 2;
        p.frameThreads = threads;
        p.bitrate = 400;
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        rc->numEntries = n;
        rc->rce2Pass = new RateControlEntry[n];
        rc->encOrder = new int[n];
        for (int i = 0; i < n; i++)
        {
            RateControlEntry& e = rc->rce2Pass[i];
            e.sliceType = P_SLICE;
            e.keptAsRef = true;
            e.qpaRc = e.qpNoVbv = 30;
            e.coeffBits = 14000;
            e.mvBits = 1000;
            e.miscBits = 500;
            e.qScale = e.newQScale = zorv_qp2qScale(30);
            rc->encOrder[i] = i;
        }
        rc->countExpectedBits(0, n - 1);
    }

    double planned(int k) const { return rc->qScaleToBits(&rc->rce2Pass[k], rc->rce2Pass[k].newQScale); }

    void start(RcPicture& pic, RateControlEntry& e)
    {
        e.encodeOrder = pic.frame.encodeOrder;
        e.newQp = rc->rateControlStart(&pic.frame, &e, &host);
    }
    void report(RateControlEntry& e, int64_t rowBits)
    {
        e.rowTotalBits = rowBits;
        rc->rateControlUpdateStats(&e);
    }
    void end(RcPicture& pic, RateControlEntry& e, int64_t bits)
    {
        int filler = 0;
        rc->rateControlEnd(&pic.frame, bits, &e, &filler);
    }
};

} // namespace

// The totals also hold the rows of the pictures in flight, whose plan is
// not yet in the sum they are set against; with more frame threads the pass
// read as further over its plan and coded below it.
TEST_F(SecondPass, MeasuresEndedBitsAndThePlanOfThePicturesInFlight)
{
    make(10, 2);
    RcPicture f0(sps, 0, 0, P_SLICE, 100000), f1(sps, 1, 1, P_SLICE, 100000), f2(sps, 2, 2, P_SLICE, 100000);
    RateControlEntry e0, e1, e2;
    host.entries = { &e0, &e1, &e2 };

    start(f0, e0);
    EXPECT_EQ(0, rc->predictedBits);
    report(e0, 9000);
    start(f1, e1);   // picture 0 is in flight with its plan
    EXPECT_EQ((int64_t)e0.frameSizePlanned, rc->predictedBits);
    EXPECT_NEAR(planned(0), e0.frameSizePlanned, 1.0);
    report(e1, 8000);
    end(f0, e0, 21000);
    start(f2, e2);   // picture 0 ended, picture 1 in flight
    EXPECT_EQ(21000 + (int64_t)e1.frameSizePlanned, rc->predictedBits);
}

// The model's error is that of the recent pictures, each older one counting
// 1 - 1 / (5 x frame threads) as much: a few pictures that cost several
// times their plan do not move the rest of the encode.
TEST_F(SecondPass, CorrectsTheSizeModelByTheRecentPictures)
{
    for (int threads : { 1, 3 })
    {
        make(40, threads);
        rc->terminate();   // one picture at a time, whatever the thread count
        const double keep = 1.0 - 1.0 / (5.0 * threads);
        double bits = 0, plan = 0;
        for (int n = 0; n < 12; n++)
        {
            RcPicture pic(sps, n, n, P_SLICE, 100000);
            RateControlEntry e;
            start(pic, e);
            report(e, 0);
            const double want = rc->qScaleToBits(&e, zorv_qp2qScale(e.newQp));
            const int64_t got = (int64_t)(want * (n < 3 ? 4 : 1));
            end(pic, e, got);
            plan = plan * keep + want;
            bits = bits * keep + got;
        }
        EXPECT_NEAR(plan, rc->recentPlannedBits, 1e-6 * plan) << threads;
        EXPECT_NEAR(bits, rc->recentBits, 1e-6 * bits) << threads;
        const double cumulative = (double)rc->bitsEnded / rc->expectedBitsSum;
        EXPECT_LT(rc->recentBits / rc->recentPlannedBits, cumulative) << threads;
    }
}

// q / clip(0.5, 2, (buffer - (measured - planned)) / buffer) x the recent
// model error: the buffer of the part, 2 x bitrate x 0.5 x max(sqrt(n x (1 -
// position)), 0.5), is at most the bits the plan has left and at least half
// a second's or a quarter second's per frame thread.
TEST_F(SecondPass, MakesUpADeviationWithinThePlanLeft)
{
    const struct
    {
        const char* name;
        int picture;
        int threads;
        double over;   // measured minus planned, bits
    } cases[] = {
        { "early, over", 5, 1, 30000 },
        { "late, over", 37, 1, 30000 },
        { "late, under", 37, 1, -40000 },
        { "late, four threads", 37, 4, -40000 },
    };
    for (const auto& c : cases)
    {
        make(40, c.threads);
        rc->terminate();
        RateControlEntry& src = rc->rce2Pass[c.picture];
        const double bitrate = p.bitrate * 1000.0;
        // The pictures before it ended with these bits and took no model error.
        rc->bitsEnded = (int64_t)src.expectedBits + (int64_t)c.over;
        rc->recentBits = rc->recentPlannedBits = 1000;
        rc->framesDone = c.picture;
        RcPicture pic(sps, c.picture, c.picture, P_SLICE, 100000);
        RateControlEntry e;
        start(pic, e);

        const double total = (double)rc->rce2Pass[39].expectedBits;
        const double position = (double)src.expectedBits / total;
        double buffer = 2 * bitrate * 0.5 * std::max(std::sqrt(40 * (1 - position)), 0.5);
        buffer = std::min(buffer, std::max(total - (double)src.expectedBits, std::max(0.5, 0.25 * c.threads) * bitrate));
        const double q = src.newQScale / std::min(2.0, std::max(0.5, (buffer - c.over) / buffer));
        EXPECT_NEAR(zorv_qScale2qp(q), e.qpNoVbv, 1e-9) << c.name;
    }
}

// Statistics hold each picture's own bits, so a first pass spreads an intra
// picture's cost over the pictures after it as a single pass does.
TEST(FirstPass, SpreadsAnIntraPicturesCost)
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    const std::string stats = tempPath("first.log");
    p.statsWrite = 1;
    p.stats = const_cast<char*>(stats.c_str());
    p.totalFrames = 41;
    RateControl rc(p);
    const SPS sps = rcSps(p);
    ASSERT_TRUE(rc.init(sps));
    RcPicture pic(sps, 0, 0, I_SLICE, 400000);
    RateControlEntry e;
    VbvPlanDouble host;
    e.encodeOrder = 0;
    rc.rateControlStart(&pic.frame, &e, &host);
    e.rowTotalBits = 500000;
    rc.rateControlUpdateStats(&e);
    EXPECT_EQ(40, (int)e.amortizeFrames);
    EXPECT_EQ(40, rc.partialResidualFrames);
    EXPECT_EQ(500000 - 40 * rc.partialResidualCost, e.rowTotalBits);
    EXPECT_GT(rc.partialResidualCost, 0);
    rc.terminate();
    rc.destroy();
    std::remove((stats + ".temp").c_str());
    std::remove(stats.c_str());
}
