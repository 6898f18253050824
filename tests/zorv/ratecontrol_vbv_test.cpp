// Size predictors, the frame-end buffer update with strict-CBR filler, the
// buffering-period values and row-level VBV control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

TEST(RateControlPredictor, LearnsOneSampleWithClippedCoefficient)
{
    struct { Predictor start; double q, v, bits; Predictor end; } cases[] = {
        // coefficient 10 is clipped to 2 x the old one; the rest is offset
        { { 0.25, 1, 1, 0.5, 0 }, 1, 100, 1000, { 0.25, 2.5, 1.5, 0.5, 800 } },
        // the clipped coefficient would need a negative offset: offset 0, coefficient max(0.1, floor 0.25)
        { { 0.25, 1, 1, 0.5, 0 }, 1, 100, 10, { 0.25, 0.75, 1.5, 0.5, 0 } },
        // complexity below 10 teaches nothing
        { { 0.25, 1, 1, 0.5, 0 }, 1, 9, 1000, { 0.25, 1, 1, 0.5, 0 } },
    };
    for (const auto& c : cases)
    {
        Predictor p = c.start;
        RateControl::updatePredictor(&p, c.q, c.v, c.bits);
        EXPECT_DOUBLE_EQ(c.end.coeff, p.coeff) << c.bits;
        EXPECT_DOUBLE_EQ(c.end.count, p.count) << c.bits;
        EXPECT_DOUBLE_EQ(c.end.offset, p.offset) << c.bits;
        // The model: (coeff v + offset) / (q count).
        EXPECT_DOUBLE_EQ((p.coeff * 50 + p.offset) / (2 * p.count), RateControl::predictSize(&p, 2, 50));
    }
}

namespace {

struct VbvFixture : testing::Test
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    SPS sps;
    SPS hrdSps;
    Slice slice;
    std::unique_ptr<RateControl> rc;

    void make(bool strict)
    {
        p.bitrate = p.vbvMaxrate = 1000;
        p.vbvBufsize = 1000;
        p.strictCbr = strict;
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        ASSERT_TRUE(rc->init(sps));
    }
};

} // namespace

TEST_F(VbvFixture, StrictCbrFillsWhatOverflows)
{
    make(true);
    RateControlEntry e;
    e.sliceType = P_SLICE;
    // 1000 bits above the buffer after this frame's refill
    rc->bufferFillFinal = rc->bufferSize + 1000 + 5000 - rc->bufferRate;
    const double actualBefore = rc->bufferFillActual;
    EXPECT_EQ(1048, rc->updateVbv(5000, &e));
    EXPECT_DOUBLE_EQ(rc->bufferSize - 48, rc->bufferFillFinal);
    // Frame and filler stay below the refill: the actual fill does not move.
    EXPECT_DOUBLE_EQ(actualBefore, rc->bufferFillActual);

    rc->bufferFillFinal = rc->bufferSize / 2;
    EXPECT_EQ(0, rc->updateVbv(5000, &e));

    // The unit's 0xFF bytes are whole: an excess between byte boundaries
    // takes the next one, so the buffer keeps no more than its size.
    const struct
    {
        double excess;
        int filler;
    } partial[] = { { 0.5, 48 }, { 1.5, 56 }, { 1001, 1056 }, { 1007.9, 1056 } };
    for (const auto& c : partial)
    {
        SCOPED_TRACE(c.excess);
        rc->bufferFillFinal = rc->bufferSize + c.excess + 5000 - rc->bufferRate;
        EXPECT_EQ(c.filler, rc->updateVbv(5000, &e));
        EXPECT_DOUBLE_EQ(rc->bufferSize + c.excess - c.filler, rc->bufferFillFinal);
    }
}

// The last picture of an encode of known length fills what the buffer holds
// above the fill it started with, so the stream spends the rate over its
// whole time; a buffer below that fill is left as it is.
TEST_F(VbvFixture, StrictCbrLastPictureFillsBackToTheStartingFill)
{
    p.totalFrames = 40;
    make(true);
    const double start = rc->bufferSize * p.vbvInit;
    EXPECT_DOUBLE_EQ(start, rc->bufferFillFinal);
    RateControlEntry e;
    e.sliceType = P_SLICE;
    const struct
    {
        const char* name;
        int encodeOrder;
        double above;   // the fill after this picture's refill, above the start
        int filler;
    } cases[] = {
        { "last picture", 39, 10000, 48 + 10000 },
        { "last picture, part of a byte", 39, 10001, 48 + 10008 },
        { "last picture below the start", 39, -5000, 0 },
        { "earlier picture", 38, 10000, 0 },
    };
    for (const auto& c : cases)
    {
        e.encodeOrder = c.encodeOrder;
        rc->bufferFillFinal = start + c.above + 5000 - rc->bufferRate;
        EXPECT_EQ(c.filler, rc->updateVbv(5000, &e)) << c.name;
        EXPECT_DOUBLE_EQ(start + c.above - c.filler, rc->bufferFillFinal) << c.name;
    }
}

TEST_F(VbvFixture, WithoutStrictCbrTheBufferIsCappedAndUnderflowLogged)
{
    make(false);
    RateControlEntry e;
    e.sliceType = P_SLICE;
    e.poc = 7;
    rc->bufferFillFinal = rc->bufferSize;
    EXPECT_EQ(0, rc->updateVbv(1000, &e));
    EXPECT_EQ(rc->bufferSize, rc->bufferFillFinal);

    rc->bufferFillFinal = 1000;
    const std::string log = stderrOf([&] { EXPECT_EQ(0, rc->updateVbv(3500, &e)); });
    EXPECT_NE(std::string::npos, log.find("poc:7, VBV underflow (-2500 bits)\n")) << log;
    EXPECT_EQ(rc->bufferRate, rc->bufferFillFinal);
}

// The decoder's buffer receives every byte of the stream, so a picture takes
// from it its frame bits, its SEI messages and start codes and, once, the
// stream headers written in front of it; the frame predictor learns from the
// frame bits alone.
TEST_F(VbvFixture, TheBufferLosesEveryByteThePictureBringsIntoIt)
{
    const struct
    {
        const char* name;
        int64_t frameBits, overheadBits, headerBits;
        double fillBefore;
        double fillAfter;        // before the refill of bufferRate
        bool underflow;
    } cases[] = {
        { "frame bits only", 3000, 0, 0, 20000, 17000, false },
        { "with its SEIs and start codes", 3000, 400, 0, 20000, 16600, false },
        { "first picture after the headers", 3000, 400, 12000, 20000, 4600, false },
        { "the headers tip it below empty", 3000, 400, 12000, 15000, -400, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        make(false);
        RateControlEntry e;
        e.sliceType = P_SLICE;
        e.poc = 3;
        e.qpaRc = 30;
        e.lastSatd = rc->ncu;
        e.streamOverheadBits = c.overheadBits;
        rc->headerBitsPending = c.headerBits;
        rc->bufferFillFinal = c.fillBefore;
        Predictor bare = rc->pred[P_SLICE];
        RateControl::updatePredictor(&bare, zorv_qp2qScale(30), (double)rc->ncu, (double)c.frameBits);
        const std::string log = stderrOf([&] { EXPECT_EQ(0, rc->updateVbv(c.frameBits, &e)); });
        EXPECT_DOUBLE_EQ(std::min(std::max(c.fillAfter, 0.0) + rc->bufferRate, rc->bufferSize), rc->bufferFillFinal);
        EXPECT_EQ(c.underflow, log.find("poc:3, VBV underflow (-400 bits)") != std::string::npos) << log;
        EXPECT_EQ(0, rc->headerBitsPending.load()) << "headers are charged once";
        // The predictor took its sample from the frame bits alone.
        EXPECT_DOUBLE_EQ(bare.count, rc->pred[P_SLICE].count);
        EXPECT_DOUBLE_EQ(bare.coeff, rc->pred[P_SLICE].coeff);
        EXPECT_DOUBLE_EQ(bare.offset, rc->pred[P_SLICE].offset);
    }
}

// Headers handed out but not yet charged to a picture are in the plan of
// the picture starting now.
TEST_F(VbvFixture, ThePlanChargesTheHeadersAheadOfThePictures)
{
    make(false);
    VbvPlanDouble host;
    rc->bufferFillFinal = 50000;
    rc->headerBitsPending = 12000;
    rc->updateVbvPlan(&host);
    EXPECT_EQ(1, host.calls);
    EXPECT_DOUBLE_EQ(38000, rc->bufferFill);
    EXPECT_EQ(12000, rc->headerBitsPending.load()) << "the plan takes nothing from the buffer";
}

TEST_F(VbvFixture, FramePredictorLearnsOnlyAfterTheLastReset)
{
    make(false);
    RateControlEntry e;
    e.sliceType = B_SLICE;
    e.keptAsRef = true;
    e.qpaRc = 12;            // qscale 0.85
    e.lastSatd = rc->ncu;
    e.encodeOrder = 5;
    rc->lastPredictorReset = 6;
    rc->updateVbv(1000, &e);
    EXPECT_EQ(1.0, rc->pred[3].count);
    rc->lastPredictorReset = 5;
    rc->updateVbv(1000, &e);
    EXPECT_EQ(1.5, rc->pred[3].count);   // the referenced-B predictor
    EXPECT_EQ(1.0, rc->pred[B_SLICE].count);
}

TEST_F(VbvFixture, BufferingPeriodDelaysComeFromTheStateInsideTheBuffer)
{
    make(false);
    hrdSps = sps;
    hrdSps.vui.hrdParameters.bitRateValue = 78125;   // 5000000 bit/s
    hrdSps.vui.hrdParameters.bitRateScale = 0;
    hrdSps.vui.hrdParameters.cpbSizeValue = 78125;   // 10000000 bits
    hrdSps.vui.hrdParameters.cpbSizeScale = 3;
    slice.sps = &hrdSps;
    rc->curSlice = &slice;
    struct { double fill; uint32_t delay, offset; const char* warning; } cases[] = {
        { 5e6, 90000, 90000, nullptr },
        { 10e6, 180000, 0, nullptr },
        { 12e6, 180000, 0, "CPB overflow: 12000000 bits in a 10000000-bit buffer\n" },
        { -100, 1, 179999, "CPB underflow: -100 bits in a 10000000-bit buffer\n" },
        { 0, 1, 179999, nullptr },
    };
    for (const auto& c : cases)
    {
        rc->bufferFillFinal = c.fill;
        SEIBufferingPeriod sei;
        const std::string log = stderrOf([&] { rc->hrdFullness(&sei); });
        EXPECT_EQ(c.delay, sei.initialCpbRemovalDelay) << c.fill;
        EXPECT_EQ(c.offset, sei.initialCpbRemovalDelayOffset) << c.fill;
        // H.265 C.1: the delay and its offset add up to the whole buffer.
        EXPECT_EQ(90000ull * 10000000 / 5000000, (uint64_t)sei.initialCpbRemovalDelay + sei.initialCpbRemovalDelayOffset);
        if (c.warning)
            EXPECT_NE(std::string::npos, log.find(c.warning)) << log;
        else
            EXPECT_EQ("", log);
    }
}

namespace {

// An I picture of 6 x 5 CTUs whose row 0 is coded; each row plans satd.
struct RowVbv : VbvFixture
{
    std::unique_ptr<RcPicture> pic;
    RateControlEntry e;

    void setUpRows(uint32_t satd, uint32_t row0Bits)
    {
        make(false);
        pic.reset(new RcPicture(sps, 0, 0, I_SLICE, 1000));
        for (auto& r : pic->rows)
            r.satdForVbv = satd;
        pic->rows[0].rowSatd = satd;
        pic->rows[0].encodedBits = row0Bits;
        pic->rows[0].numEncodedCUs = 5;
        pic->rows[0].rowQp = 30;
        for (auto& t : e.rowPreds)
            for (auto& pr : t)
                pr = Predictor{ 0.0625, 0.25, 1, 0.5, 0 };
        e.rowPred[0] = &e.rowPreds[I_SLICE][0];
        e.rowPred[1] = &e.rowPreds[I_SLICE][1];
        e.sliceType = I_SLICE;
        e.frameSizeMaximum = 1e9;
    }
};

} // namespace

TEST_F(RowVbv, FewCodedBitsAllowNoIncreaseAndNoReencode)
{
    setUpRows(1000000, 1000);
    e.frameSizePlanned = 100000;   // 1000 bits coded: under 5 percent
    e.bufferFill = 150000;
    e.qpNoVbv = 40;
    double qp = 30;
    EXPECT_EQ(0, rc->rowVbvRateControl(&pic->frame, 0, &e, qp));
    EXPECT_LE(qp, 30);
}

TEST_F(RowVbv, PredictionAbovePlanRaisesTowardsTheQpWithoutVbv)
{
    setUpRows(1000000, 10000);
    e.frameSizePlanned = 50000;
    e.bufferFill = rc->bufferSize = 1e8;
    e.qpNoVbv = 40;
    double qp = 30;
    EXPECT_EQ(0, rc->rowVbvRateControl(&pic->frame, 0, &e, qp));
    EXPECT_EQ(30 + p.qpstep, qp);   // one step limit per row
    EXPECT_GT(e.frameSizeEstimated, e.frameSizePlanned);
}

TEST_F(RowVbv, PredictedUnderflowAsksForAReencode)
{
    setUpRows(1000000, 10000);
    e.frameSizePlanned = 30000;
    e.bufferFill = 40000;           // the rest of the picture would empty the buffer
    e.qpNoVbv = 30;
    double qp = 30;
    EXPECT_EQ(-1, rc->rowVbvRateControl(&pic->frame, 0, &e, qp));
    EXPECT_EQ(30 + p.qpstep, qp);
}

TEST_F(RowVbv, LastRowAsksOnceMoreAtTheStepLimit)
{
    setUpRows(1000000, 10000);
    for (auto& r : pic->rows)
    {
        r.rowSatd = r.satdForVbv;
        r.encodedBits = 30000;     // 150000 bits coded in all
    }
    e.frameSizePlanned = 50000;
    e.bufferFill = 155000;          // leaves less than 0.2 x bufferRate
    e.qpNoVbv = 30;
    double qp = 30;
    EXPECT_EQ(-1, rc->rowVbvRateControl(&pic->frame, 4, &e, qp));
    EXPECT_EQ(30 + p.qpstep, qp);
    EXPECT_EQ(150000, e.frameSizeEstimated);

    e.bufferFill = 1e6;
    qp = 30;
    EXPECT_EQ(0, rc->rowVbvRateControl(&pic->frame, 4, &e, qp));
    EXPECT_EQ(30, qp);
}

TEST_F(RowVbv, ReferenceRowsPredictLargeRowsWithoutOverflow)
{
    // A P picture whose pending row cost and reference bits multiply past 32 bits.
    setUpRows(0, 0);
    RcPicture ref(sps, 0, 0, P_SLICE, 1000);
    RcPicture cur(sps, 1, 1, P_SLICE, 1000);
    cur.setRef(0, ref);
    const uint32_t pending = 3000000, refBits = 2000000;
    cur.rows[1].satdForVbv = pending;
    ref.rows[1].encodedBits = refBits;
    ref.rows[1].satdForVbv = pending + 1000;
    ref.rows[1].rowQpScale = zorv_qp2qScale(30);
    e.rowPred[0] = &e.rowPreds[P_SLICE][0];
    e.rowPred[1] = &e.rowPreds[P_SLICE][1];
    int32_t coded = -1;
    const double q = zorv_qp2qScale(32);
    const double own = 0.25 * pending / q;
    const double fromRef = (double)((uint64_t)refBits * pending / (pending + 1000)) * zorv_qp2qScale(30) / q;
    EXPECT_EQ((double)(int64_t)((own + fromRef) / 2), rc->predictRowsSizeSum(&cur.frame, &e, 32, coded));
    EXPECT_EQ(0, coded);
}

// A P picture reads its reference's rows only where they are final: all of
// them when the reference finished before it started (at least frame-threads
// pictures earlier in encode order, always with one frame encoder); of a
// reference still being coded, only the CTUs of rows that have coded CTUs of
// their own, which started after the reference had reconstructed them. Row 1
// has coded nothing (pending 10000, the reference row 40000 bits for 11000);
// row 2 has coded CTUs 12-14 (20000 bits, pending 6000, the reference's CTUs
// 15-17 30000 bits for 6000). The reference rows are coded at QP 30, the
// picture asks at QP 32.
TEST_F(RowVbv, AReferenceStillCodingPredictsOnlyTheRowsItHasReconstructed)
{
    const double q = zorv_qp2qScale(32), refQ = zorv_qp2qScale(30);
    auto alone = [&](double pending) { return 0.25 * pending / q; };
    auto withRef = [&](double pending, uint64_t refBits, uint64_t refSatd) {
        return (alone(pending) + (double)(refBits * (uint64_t)pending / refSatd) * refQ / q) / 2;
    };
    const double row1Ref = (double)(int64_t)withRef(10000, 40000, 11000);
    const double row1Alone = (double)(int64_t)alone(10000);
    const double row2Ref = (double)(int64_t)withRef(6000, 30000, 6000);
    const struct
    {
        const char* name;
        uint32_t frameThreads;
        int refEncodeOrder;   // the picture's is 4
        double expected;
    } cases[] = {
        { "one frame encoder, reference just before", 1, 3, 20000 + row1Ref + row2Ref },
        { "three frame encoders, reference finished", 3, 1, 20000 + row1Ref + row2Ref },
        { "three frame encoders, reference coding", 3, 2, 20000 + row1Alone + row2Ref },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.frameThreads = c.frameThreads;
        setUpRows(0, 0);
        RcPicture ref(sps, 0, c.refEncodeOrder, P_SLICE, 1000);
        RcPicture cur(sps, 4, 4, P_SLICE, 1000);
        cur.setRef(0, ref);
        cur.rows[1].satdForVbv = 10000;
        ref.rows[1].encodedBits = 40000;
        ref.rows[1].satdForVbv = 11000;
        cur.rows[2].satdForVbv = 9000;
        cur.rows[2].rowSatd = 3000;
        cur.rows[2].encodedBits = 20000;
        cur.rows[2].numEncodedCUs = 14;
        ref.rows[2].encodedBits = 1000;   // the row's sums: not read for a row with coded CTUs
        ref.rows[2].satdForVbv = 9000;
        for (int a = 15; a <= 17; a++)
        {
            ref.ctus[a].totalBits = 10000;
            ref.ctus[a].vbvCost = 2000;
        }
        for (int r = 1; r <= 2; r++)
        {
            ref.rows[r].rowQp = 30;
            ref.rows[r].rowQpScale = refQ;
        }
        e.rowPred[0] = &e.rowPreds[P_SLICE][0];
        e.rowPred[1] = &e.rowPreds[P_SLICE][1];
        int32_t coded = -1;
        EXPECT_EQ(c.expected, rc->predictRowsSizeSum(&cur.frame, &e, 32, coded));
        EXPECT_EQ(20000, coded);
    }
}

// Three slices of the 5-row picture: rows 0-1, 2-3 and 4. Each row plans
// 1000. Row 0 has coded all of it in 5000 bits; row 2 has coded 400 of its
// cost in 5000 bits at QP 36, and row 3 keeps the QP of a withdrawn attempt
// (20) without coded CTUs; row 4 has not started. The slices code side by
// side, so the asking slice reads only its own rows, with its own
// predictors (slice k's coefficient is k + 1, the picture's 0.25), and
// scales them to the picture by the planned cost: whatever the other slices
// have coded does not count. A slice that plans no cost has nothing to
// scale and predicts every other row as not started. Read as one slice,
// every row counts as it stands.
TEST_F(RowVbv, EachSliceReadsOnlyItsOwnRows)
{
    const double q = zorv_qp2qScale(32);
    auto est = [&](double coeff, double pending) { return (double)(int64_t)(coeff * pending / q); };
    const uint32_t base[4] = { 0, 2, 4, 5 };
    const struct
    {
        const char* name;
        bool sliced;
        uint32_t own;
        uint32_t row4Satd;
        double expected;
        int32_t coded;
    } cases[] = {
        { "slice 0", true, 0, 1000, (5000 + est(1, 1000)) * 5000 / 2000, 5000 },
        { "slice 1", true, 1, 1000, (5000 + est(2, 600) + est(2, 1000)) * 5000 / 2000, 5000 },
        { "slice 2", true, 2, 1000, est(3, 1000) * 5000 / 1000, 0 },
        { "slice 2 planning nothing", true, 2, 0, 4 * est(3, 1000), 0 },
        { "one slice", false, 0, 1000, 10000 + est(0.25, 1000) + est(0.25, 600) + 2 * est(0.25, 1000), 10000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setUpRows(1000, 5000);
        pic->rows[2].rowSatd = 400;
        pic->rows[2].encodedBits = 5000;
        pic->rows[2].numEncodedCUs = 13;
        pic->rows[2].rowQp = 36;
        pic->rows[3].rowQp = 20;
        pic->rows[4].satdForVbv = c.row4Satd;
        pic->data.avgQpRc = 28;
        e.slicePreds.clear();
        for (int k = 0; k < 3; k++)
        {
            e.slicePreds.push_back(Predictor{ 0.0625, k + 1.0, 1, 0.5, 0 });
            e.slicePreds.push_back(Predictor{ 0.0625, 0.25, 1, 0.5, 0 });
        }
        VbvSliceRows slices;
        if (c.sliced)
        {
            slices.baseRow = base;
            slices.count = 3;
            slices.own = c.own;
        }
        int32_t coded = -1;
        EXPECT_DOUBLE_EQ(c.expected, rc->predictRowsSizeSum(&pic->frame, &e, 32, coded, slices));
        EXPECT_EQ(c.coded, coded);
    }
}

// A row check of one slice moves only that slice's predictor, from its own
// rows, so what another slice predicts does not depend on which of them
// asked first. With WPP row 1 also learns from row 0 (which has no check of
// its own) when both are of one slice; a slice starting at row 1 does not
// read row 0 of the slice above. Row 0 has coded 40000 bits for 100000,
// row 1 9000 for 30000; the slices start at rows 0, 2 and 4, or at 0, 1
// and 3.
TEST_F(RowVbv, ARowCheckTeachesOnlyItsOwnSlicesPredictor)
{
    const uint32_t below[4] = { 0, 2, 4, 5 }, fromRow1[4] = { 0, 1, 3, 5 };
    const struct
    {
        const char* name;
        const uint32_t* base;
        uint32_t own;
        uint32_t row;
        double satd, bits;   // what the asking slice learns from
    } cases[] = {
        { "row 1 of slice 0", below, 0, 1, 130000, 49000 },
        { "row 1 starting slice 1", fromRow1, 1, 1, 30000, 9000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        p.wpp = 1;
        setUpRows(100000, 40000);
        pic->rows[1].rowSatd = 30000;
        pic->rows[1].encodedBits = 9000;
        pic->rows[1].numEncodedCUs = 7;
        pic->rows[1].rowQp = 30;
        e.frameSizePlanned = 1e6;
        e.bufferFill = rc->bufferSize = 1e8;
        e.qpNoVbv = 30;
        e.slicePreds.assign(6, Predictor{ 0.0625, 0.25, 1, 0.5, 0 });
        const std::vector<Predictor> before = e.slicePreds;
        const Predictor picture = *e.rowPred[0];
        Predictor learned = before[2 * c.own];
        RateControl::updatePredictor(&learned, zorv_qp2qScale(30), c.satd, c.bits);
        VbvSliceRows slices;
        slices.baseRow = c.base;
        slices.count = 3;
        slices.own = c.own;
        double qp = 30;
        rc->rowVbvRateControl(&pic->frame, c.row, &e, qp, slices);
        for (uint32_t i = 0; i < 6; i++)
        {
            const Predictor& want = i == 2 * c.own ? learned : before[i];
            EXPECT_DOUBLE_EQ(want.coeff, e.slicePreds[i].coeff) << i;
            EXPECT_DOUBLE_EQ(want.count, e.slicePreds[i].count) << i;
            EXPECT_DOUBLE_EQ(want.offset, e.slicePreds[i].offset) << i;
        }
        EXPECT_EQ(picture.coeff, e.rowPred[0]->coeff);
        EXPECT_EQ(picture.count, e.rowPred[0]->count);
    }
}

// The next picture's first rows code before any check of its own: the
// buffer keeps what the asking slice's first row costs at the rate of its
// counted CTUs, scaled to the picture. Row 0 has coded 30000 bits in all six
// CTUs; with slices from rows 0 and 2, row 2 15000 bits in its first three
// (30000 for the row, 50000 for the picture at its share of 3/5). Either is
// far above the error of one row (8000 bits of the 40000 a picture brings,
// 22222 for a slice of three rows): a buffer left 20000 or 35000 bits above
// the prediction asks for a re-encode, one left above the reserve does not.
TEST_F(RowVbv, TheBufferKeepsWhatTheSlicesFirstRowCosts)
{
    const uint32_t base[3] = { 0, 2, 5 };
    const struct
    {
        const char* name;
        bool sliced;
        double margin;   // bufferFill above the predicted picture
        int result;
    } cases[] = {
        { "one slice, under the first row", false, 20000, -1 },
        { "one slice, above the first row", false, 40000, 0 },
        { "second slice, under its first row", true, 35000, -1 },
        { "second slice, above its first row", true, 60000, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setUpRows(1000, 30000);
        for (auto& r : pic->rows)
            r.rowQp = 30;
        VbvSliceRows slices;
        uint32_t row = 2;
        if (c.sliced)
        {
            pic->rows[2].rowSatd = 500;
            pic->rows[2].encodedBits = 15000;
            pic->rows[2].numEncodedCUs = 2 * 6 + 2;
            slices.baseRow = base;
            slices.count = 2;
            slices.own = 1;
            row = 3;
        }
        int32_t coded = 0;
        const double acc = rc->predictRowsSizeSum(&pic->frame, &e, 30, coded, slices);
        e.frameSizePlanned = acc + 1000;
        e.bufferFill = acc + c.margin;
        e.qpNoVbv = 30;
        double qp = 30;
        EXPECT_EQ(c.result, rc->rowVbvRateControl(&pic->frame, row, &e, qp, slices));
        EXPECT_EQ(c.result ? 30 + p.qpstep : 30, qp);
    }
}

TEST_F(VbvFixture, LookaheadClippingFollowsThePlannedFrames)
{
    p.rcLookahead = 20;
    make(false);
    RcPicture light(sps, 0, 0, P_SLICE, 20000), heavy(sps, 0, 0, P_SLICE, 20000);
    for (int j = 0; j < 20; j++)
    {
        light.frame.lowres.plannedTypes[j] = LOWRES_TYPE_P;
        light.frame.lowres.plannedCosts[j] = 1000;
        heavy.frame.lowres.plannedTypes[j] = LOWRES_TYPE_P;
        heavy.frame.lowres.plannedCosts[j] = 1000000;
    }
    RateControlEntry e;
    e.sliceType = P_SLICE;
    e.frameSizeMaximum = 1e9;
    rc->currentSatd = 20000;
    rc->sliceType = P_SLICE;
    rc->predType = P_SLICE;
    rc->bufferFill = rc->bufferFillFinal;
    const double q0 = zorv_qp2qScale(30);
    const double qLight = rc->clipQscale(&light.frame, &e, q0);
    const double qHeavy = rc->clipQscale(&heavy.frame, &e, q0);
    // CBR with a nearly full buffer and light frames ahead spends more, at
    // most twice the bits; heavy frames ahead raise the qscale.
    EXPECT_LT(qLight, q0);
    EXPECT_GE(qLight, q0 / 2);
    EXPECT_GT(qHeavy, q0 * 1.01);
}

// With WPP every row but the first has one VBV check, wide pictures on the
// diagonal as ever, tall ones (more CTU rows than columns) in every row too.
// Each check leaves a CTU of its row to steer, and the row below cannot
// reach its own check before it: that row may code a CTU once this row has
// coded two more, or all of its CTUs.
TEST(RowVbvChecks, EveryRowButTheFirstChecksOnceBeforeTheRowBelow)
{
    const struct
    {
        uint32_t cols, rows;
    } cases[] = { { 20, 12 }, { 30, 17 }, { 10, 10 }, { 6, 10 }, { 6, 20 }, { 2, 7 }, { 1, 5 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.cols) + " x " + std::to_string(k.rows) + " CTUs");
        for (uint32_t r = 0; r < k.rows; r++)
        {
            SCOPED_TRACE("row " + std::to_string(r));
            const uint32_t col = wavefrontCheckColumn(r, k.cols);
            int checks = 0;
            for (uint32_t c = 0; c < k.cols; c++)
                checks += c == col;
            if (!r || k.cols == 1)
            {
                EXPECT_EQ(0, checks);
                continue;
            }
            ASSERT_EQ(1, checks);
            if (r + 1 < k.cols)
            {
                EXPECT_EQ(r, col);
            }
            EXPECT_LT(col + 1, k.cols);
            if (r + 1 < k.rows)
            {
                EXPECT_GE(wavefrontCheckColumn(r + 1, k.cols), col);
            }
        }
    }
}

// With WPP a row's VBV sums move only at the checks on the slice's diagonal.
// A row that restarts clears its own sums and those of the rows below it and
// checks again: each row's sums stay the sums over the CTUs it counts, and
// once the wavefront has gone on they stand where they would have without
// the restart. A picture of 8 x 6 CTUs, each CTU with costs of its own.
TEST(RowVbvSums, ARestartedRowsChecksCountEachCtuOnce)
{
    const uint32_t cols = 8, rows = 6;
    std::vector<RCStatCU> ctus(cols * rows);
    for (uint32_t x = 0; x < ctus.size(); x++)
    {
        ctus[x] = RCStatCU();
        ctus[x].totalBits = 100 + 13 * x;
        ctus[x].vbvCost = 1000 + 7 * x;
        ctus[x].intraVbvCost = 3000 + 5 * x;
        ctus[x].baseQp = 20 + x % 7;
    }
    // Rows first .. first + 3 of a slice through the checks of rows
    // first + 1 .. first + 3 (the picture's first CTU is counted as it is
    // coded); restarts times the row `restarted` clears the sums from it down
    // and checks again.
    auto run = [&](uint32_t first, uint32_t restarted, int restarts) {
        std::vector<RCStatRow> st(rows);
        for (auto& s : st)
            s = RCStatRow();
        if (first == 0)
        {
            st[0].rowSatd = ctus[0].vbvCost;
            st[0].rowIntraSatd = ctus[0].intraVbvCost;
            st[0].encodedBits = ctus[0].totalBits;
            st[0].sumQpRc = ctus[0].baseQp;
        }
        for (uint32_t r = first + 1; r <= first + 3; r++)
            for (int n = 0; n <= (r == restarted ? restarts : 0); n++)
            {
                SCOPED_TRACE("check of row " + std::to_string(r) + ", restart " + std::to_string(n));
                if (n)
                    for (uint32_t rr = r; rr < rows; rr++)
                        clearRowVbvSums(st[rr]);
                addWavefrontRowSums(st.data(), ctus.data(), cols, r, first, r * cols + r);
                for (uint32_t rr = first; rr <= r; rr++)
                {
                    RCStatRow sum = RCStatRow();
                    for (uint32_t x = rr * cols; x <= st[rr].numEncodedCUs; x++)
                    {
                        sum.rowSatd += ctus[x].vbvCost;
                        sum.rowIntraSatd += ctus[x].intraVbvCost;
                        sum.encodedBits += ctus[x].totalBits;
                        sum.sumQpRc += ctus[x].baseQp;
                    }
                    EXPECT_EQ(sum.rowSatd, st[rr].rowSatd) << "row " << rr;
                    EXPECT_EQ(sum.rowIntraSatd, st[rr].rowIntraSatd) << "row " << rr;
                    EXPECT_EQ(sum.encodedBits, st[rr].encodedBits) << "row " << rr;
                    EXPECT_DOUBLE_EQ(sum.sumQpRc, st[rr].sumQpRc) << "row " << rr;
                }
            }
        return st;
    };
    const struct
    {
        uint32_t first, restarted;
        int restarts;
    } cases[] = { { 0, 2, 1 }, { 0, 1, 3 }, { 0, 3, 2 }, { 2, 4, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("slice from row " + std::to_string(c.first) + ", row " + std::to_string(c.restarted) +
                     " restarting " + std::to_string(c.restarts) + " times");
        const std::vector<RCStatRow> straight = run(c.first, rows, 0), restarted = run(c.first, c.restarted, c.restarts);
        for (uint32_t rr = c.first; rr <= c.first + 3; rr++)
        {
            // Row rr stands two CTUs further for each check below it.
            EXPECT_EQ(std::min(rr * cols + rr + 2 * (c.first + 3 - rr), rr * cols + cols - 1),
                      straight[rr].numEncodedCUs) << "row " << rr;
            EXPECT_EQ(straight[rr].numEncodedCUs, restarted[rr].numEncodedCUs) << "row " << rr;
            EXPECT_EQ(straight[rr].encodedBits, restarted[rr].encodedBits) << "row " << rr;
            EXPECT_EQ(straight[rr].rowSatd, restarted[rr].rowSatd) << "row " << rr;
        }
    }
}
