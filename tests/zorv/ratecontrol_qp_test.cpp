// The frame QP in every mode and the frame-level accounting.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

namespace {

// Checks the QP that rate control picks for a frame and the state it leaves in the entry, the
// picture and the RateControl object. Most tests build p, the RateControl and the SPS through
// make(), while those needing other parameters do the same steps by hand. code() then takes a
// picture through start, the mid-frame point and end, in that order. Tests that look at one stage,
// or must change data between stages, call the RateControl methods directly. History such as the
// last QP lives in rc, so a test of a first frame needs a newly built one.
struct QpFixture : testing::Test
{
    zorv_param p;
    SPS sps;
    std::unique_ptr<RateControl> rc;
    VbvPlanDouble host;

    void make(int mode)
    {
        p = rcParam(mode);
        p.ipratio = 1.4;
        p.pbratio = 1.3;
        adjust();
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        // ASSERT_TRUE needs a function returning void, which the lambda is; on failure it leaves
        // the lambda only, not make().
        stderrOf([&] { ASSERT_TRUE(rc->init(sps)); });
    }

    // Runs after the ratios are set and before the RateControl is built, so an override can change
    // what init() sees.
    virtual void adjust() {}

    // Start, the mid-frame point, end; returns the QP.
    int code(RcPicture& pic, RateControlEntry& e, int64_t bits)
    {
        e.encodeOrder = pic.frame.encodeOrder;
        const int qp = rc->rateControlStart(&pic.frame, &e, &host);
        // The order counter has to move on once between start and end. rateControlUpdateStats does
        // that itself, as IFrameBitsAreAmortisedAtTheMidFramePoint checks; in the other modes it
        // is moved by hand.
        if (p.rc == ZORV_RC_ABR || rc->isVbv)
        {
            e.rowTotalBits = 0;
            rc->rateControlUpdateStats(&e);
        }
        else
            rc->startEndOrder.incr();
        // Starting at -1 shows that rateControlEnd writes the value: without VBV it must come back
        // as 0, with VBV any amount is accepted.
        int filler = -1;
        rc->rateControlEnd(&pic.frame, bits, &e, &filler);
        EXPECT_EQ(rc->isVbv ? filler : 0, filler);
        return qp;
    }
};

} // namespace

TEST_F(QpFixture, FirstAbrFrameWithoutVbvIsCapped)
{
    // With grain tuning the cap is 33 whether qpstep is 4 or 0, so the step limit plays no part in
    // it.
    struct { int grain, qpstep, cap; } cases[] = { { 0, 4, 37 }, { 1, 4, 33 }, { 1, 0, 33 } };
    for (const auto& c : cases)
    {
        p = rcParam(ZORV_RC_ABR);
        p.bitrate = 1;             // the rate equation asks for a huge qscale
        p.rcGrain = c.grain;
        p.qpstep = c.qpstep;
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        ASSERT_TRUE(rc->init(sps));
        RcPicture pic(sps, 0, 0, I_SLICE, 5000000);
        RateControlEntry e;
        EXPECT_EQ(c.cap, code(pic, e, 100000)) << c.grain << " " << c.qpstep;
    }
}

TEST_F(QpFixture, FirstCrfFrameStartsFromCrfOverIpratio)
{
    make(ZORV_RC_CRF);
    RcPicture pic(sps, 0, 0, I_SLICE, 100000);
    RateControlEntry e;
    const int qp = code(pic, e, 50000);
    // Dividing the qscale by 1.4 lowers the QP by 6 x log2(1.4) = 2.91, so 28 becomes 25.09 and
    // rounds to 25.
    EXPECT_EQ((int)std::floor(zorv_qScale2qp(zorv_qp2qScale(28) / 1.4) + 0.5), qp);
    EXPECT_EQ(25, qp);
}

TEST_F(QpFixture, BFrameQpFromItsReferences)
{
    struct { int t0, t1; bool ref; int poc0, poc1; } cases[] = {
        { I_SLICE, I_SLICE, true, 0, 4 },
        { P_SLICE, P_SLICE, false, 0, 4 },
        { P_SLICE, P_SLICE, true, 1, 4 },
        { I_SLICE, P_SLICE, false, 0, 4 },
    };
    for (const auto& c : cases)
    {
        make(ZORV_RC_CRF);
        RcPicture r0(sps, c.poc0, 0, c.t0, 1000), r1(sps, c.poc1, 1, c.t1, 1000);
        r0.data.avgQpRc = 30;
        r1.data.avgQpRc = 34;
        RcPicture b(sps, 2, 0, B_SLICE, 1000, c.ref ? LOWRES_TYPE_BREF : LOWRES_TYPE_B);
        b.setRef(0, r0);
        b.setRef(1, r1);
        RateControlEntry e;
        code(b, e, 1000);
        const double ip = 6 * std::log2(1.4), pb = 6 * std::log2(1.3);
        const int dt0 = 2 - c.poc0, dt1 = c.poc1 - 2;
        double qp = c.t0 == I_SLICE && c.t1 == I_SLICE ? 32 + ip
                  : c.t0 == I_SLICE ? 34
                  : (30.0 * dt1 + 34.0 * dt0) / (dt0 + dt1);
        // A B frame that is itself referenced gets half the B offset, 1.14 instead of 2.27.
        qp += c.ref ? pb / 2 : pb;
        EXPECT_NEAR(qp, e.qpNoVbv, 1e-9) << c.t0 << c.t1 << c.ref;
    }
}

TEST_F(QpFixture, ForcedQpIsClippedToTheLimits)
{
    // forceQp holds the wanted QP plus one: 31 gives 30, while 47 asks for 46 and is clipped to
    // 45.
    struct { int forced, qp; } cases[] = { { 1, 10 }, { 31, 30 }, { 47, 45 }, { 60, 45 } };
    for (const auto& c : cases)
    {
        p = rcParam(ZORV_RC_CRF);
        p.qpmin = 10;
        p.qpmax = 45;
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        ASSERT_TRUE(rc->init(sps));
        RcPicture pic(sps, 0, 0, P_SLICE, 1000);
        pic.frame.forceQp = c.forced;
        RateControlEntry e;
        EXPECT_EQ(c.qp, code(pic, e, 1000)) << c.forced;
        EXPECT_EQ(c.qp, e.qpNoVbv);
        EXPECT_EQ(c.qp, pic.data.avgQpRc);
    }
}

TEST_F(QpFixture, ConstantQpZones)
{
    struct { zorv_zone zone; int sliceType; int qp; } cases[] = {
        { { 1, 5, 0, 0, 2.0f }, P_SLICE, 30 - 6 },
        { { 1, 5, 1, 20, 1.0f }, P_SLICE, 30 - 10 },
        { { 1, 5, 1, 20, 1.0f }, I_SLICE, 27 - 10 },
        { { 2, 5, 1, 20, 1.0f }, P_SLICE, 30 },        // the zone starts at the second frame
    };
    for (auto c : cases)
    {
        p = rcParam(ZORV_RC_CQP);
        p.qp = 30;
        p.ipratio = 1.4;
        // p holds just a pointer to the zone in the loop's copy c, which lasts until the end of
        // this iteration.
        p.zones = &c.zone;
        p.zoneCount = 1;
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        ASSERT_TRUE(rc->init(sps));
        RcPicture pic(sps, 0, 0, c.sliceType, 1000);
        RateControlEntry e;
        EXPECT_EQ(c.qp, code(pic, e, 1000));
        // The average QP keeps the value before the zone offset, although the frame is coded with
        // the offset applied.
        EXPECT_EQ(c.sliceType == I_SLICE ? 27 : 30, pic.data.avgQpRc);
    }
}

TEST_F(QpFixture, ReferencedBInConstantQpTakesTheMeanOfPAndB)
{
    make(ZORV_RC_CQP);
    RcPicture r(sps, 0, 0, P_SLICE, 1000);
    RcPicture b(sps, 1, 0, B_SLICE, 1000, LOWRES_TYPE_BREF);
    b.setRef(0, r);
    RateControlEntry e;
    EXPECT_EQ((rc->qpConstant[P_SLICE] + rc->qpConstant[B_SLICE]) / 2, code(b, e, 1000));
}

namespace {

struct SingleFrameVbv : QpFixture
{
    void adjust() override
    {
        p.bitrate = p.vbvMaxrate = 1000;
        p.vbvBufsize = 40;     // one frame's refill at 25 fps
    }
};

} // namespace

TEST_F(SingleFrameVbv, PAndIFramesPlanOneRefill)
{
    make(ZORV_RC_ABR);
    ASSERT_TRUE(rc->singleFrameVbv);
    RcPicture i(sps, 0, 0, I_SLICE, 100000), pp(sps, 1, 1, P_SLICE, 100000);
    pp.setRef(0, i);
    RateControlEntry e;
    code(i, e, 30000);
    EXPECT_EQ(rc->bufferRate, e.frameSizePlanned);
    code(pp, e, 30000);
    EXPECT_EQ(rc->bufferRate, e.frameSizePlanned);
    EXPECT_EQ(2, host.calls);
}

TEST_F(QpFixture, TwoPassCrfTakesThePlannedQscale)
{
    p = rcParam(ZORV_RC_CRF);
    p.statsRead = 2;
    p.vbvBufsize = p.vbvMaxrate = 1000;
    rc.reset(new RateControl(p));
    sps = rcSps(p);
    // The plan is filled in by hand in place of a statistics file, so init() is not called here.
    rc->numEntries = 1;
    rc->rce2Pass = new RateControlEntry[1];
    rc->encOrder = new int[1]{ 0 };
    rc->rce2Pass[0].sliceType = P_SLICE;
    rc->rce2Pass[0].qScale = zorv_qp2qScale(30);
    rc->rce2Pass[0].newQScale = zorv_qp2qScale(33.3);
    rc->rce2Pass[0].coeffBits = 1000;
    RcPicture pic(sps, 0, 0, P_SLICE, 1000);
    RateControlEntry e;
    e.encodeOrder = 0;
    EXPECT_EQ(33, rc->rateControlStart(&pic.frame, &e, &host));
    // The returned QP is rounded to 33, but the entry keeps the exact 33.3; qpPrev is the first
    // pass's 30.
    EXPECT_NEAR(33.3, e.qpaRc, 1e-9);
    EXPECT_NEAR(30, e.qpPrev, 1e-9);
    EXPECT_DOUBLE_EQ(rc->qScaleToBits(&e, zorv_qp2qScale(33.3)), e.frameSizePlanned);
    EXPECT_EQ(1, rc->framesDone);
}

TEST_F(QpFixture, IFrameBitsAreAmortisedAtTheMidFramePoint)
{
    make(ZORV_RC_ABR);
    RateControlEntry e;
    e.sliceType = I_SLICE;
    e.qRceq = 1;
    e.rowTotalBits = 100000;
    rc->startEndOrder.set(0);
    rc->rateControlUpdateStats(&e);
    EXPECT_EQ(68, rc->amortizeFrames);                    // trunc(75 / 1.1)
    EXPECT_DOUBLE_EQ(0.85 * 0.9090909090909091, rc->amortizeFraction);
    EXPECT_EQ(68, rc->partialResidualFrames);
    const int cost = (int)(100000 * rc->amortizeFraction / 68);
    EXPECT_EQ(cost, rc->partialResidualCost);
    EXPECT_EQ(100000 - 68 * cost, e.rowTotalBits);
    EXPECT_EQ(1, rc->startEndOrder.get());

    RateControlEntry pe;
    pe.sliceType = P_SLICE;
    pe.qRceq = 1;
    pe.rowTotalBits = 1000;
    rc->rateControlUpdateStats(&pe);
    // The next frame takes over one share, 1000 + 1136 = 2136, which leaves 67 to hand out.
    EXPECT_EQ(1000 + cost, pe.rowTotalBits);
    EXPECT_EQ(67, rc->partialResidualFrames);
}

TEST_F(QpFixture, GrainTuningReadsNoDataOutsideTheQpTable)
{
    make(ZORV_RC_ABR);
    for (double& b : rc->qpToEncodedBits)
        b = 50000;
    // The other slots' 50000 bits make 1.25 Mbit/s, so moving from QP 68 to 69 brings the rate
    // nearer the target.
    rc->qpToEncodedBits[69] = 40000;    // 40000 x 25 fps hits the target exactly
    rc->avgPFrameQp = 30;
    // The fallback starts from the average P QP of 30, not from lastQp. Going up it multiplies by
    // the overflow; going down it divides by lstep, not by the overflow's inverse.
    struct { double lastQp, overflow, expected; } cases[] = {
        { 69, 1.2, zorv_qp2qScale(30) * 1.2 },            // next 71: no data, falls back
        { 68, 1.05, zorv_qp2qScale(69) },                 // next 69: within the table, nearer the target
        { 0, 0.9, zorv_qp2qScale(30) / rc->lstep },       // next -1: no data
    };
    for (const auto& c : cases)
    {
        rc->lastQScaleFor[P_SLICE] = zorv_qp2qScale(c.lastQp);
        const double q = rc->tuneQScaleForGrain(c.overflow);
        EXPECT_DOUBLE_EQ(c.expected, q) << c.lastQp;
    }
}

TEST_F(QpFixture, FrameEndRecordsSizesAtQp69)
{
    make(ZORV_RC_ABR);
    RcPicture i(sps, 0, 0, I_SLICE, 1000), pic(sps, 1, 1, P_SLICE, 1000);
    pic.setRef(0, i);
    RateControlEntry e;
    code(i, e, 1000);
    pic.frame.forceQp = 70;             // QP 69
    // Forced QPs are clipped to qpmax, so the limit has to allow 69 for the last assertion to
    // reach that slot.
    p.qpmax = 69;
    code(pic, e, 4000);
    EXPECT_EQ(69, e.qpaRc);
    EXPECT_EQ(4000.0, rc->qpToEncodedBits[69]);
}

TEST_F(QpFixture, CrfFrameEndReportsTheRateFactor)
{
    make(ZORV_RC_CRF);
    const double ip = 6 * std::log2(1.4);
    RcPicture i(sps, 0, 0, I_SLICE, 100000), pp(sps, 1, 1, P_SLICE, 60000), raised(sps, 2, 2, P_SLICE, 60000);
    pp.setRef(0, i);
    raised.setRef(0, pp);
    RateControlEntry e;
    code(i, e, 50000);
    EXPECT_DOUBLE_EQ(28 - ip, i.data.rateFactor);
    code(pp, e, 20000);
    EXPECT_DOUBLE_EQ(28, pp.data.rateFactor);

    // A frame whose average QP moved more than half a step from the QP
    // without VBV reports the rate factor of the QP it got.
    e.encodeOrder = 2;
    // The stages are called one by one because avgQpRc must change after start has set it and
    // before end reads it.
    rc->rateControlStart(&raised.frame, &e, &host);
    raised.data.avgQpRc = e.qpNoVbv + 2;
    rc->startEndOrder.incr();
    int filler;
    rc->rateControlEnd(&raised.frame, 20000, &e, &filler);
    const double baseCplx = rc->ncu * 80.0;
    // This inverts the CRF rate equation: the qscale the frame got, divided by its qRceq and
    // scaled by the base complexity, turned back into a QP.
    EXPECT_DOUBLE_EQ(zorv_qScale2qp(std::pow(baseCplx, 1 - p.qcomp) * zorv_qp2qScale(e.qpNoVbv + 2) / e.qRceq),
                     raised.data.rateFactor);
}
