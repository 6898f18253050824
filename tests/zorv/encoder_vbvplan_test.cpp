// The buffer plan of a picture's rate control charged with the pictures the
// other frame encoders are still coding.
#include <gtest/gtest.h>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/ratecontrol.h"

using namespace zorv;
using zorv_test::validParam;

namespace {

class VbvPlan : public testing::Test
{
protected:
    zorv_param p = validParam(352, 288);
    Encoder enc;
    FrameEncoder coders[4];
    Slice slice;
    RateControl* rc = nullptr;
    void SetUp() override
    {
        p.frameThreads = 3;
        p.constVbv = 1;
        enc.param = &p;
        rc = new RateControl(p);
        slice.poc = 7;
        rc->curSlice = &slice;
        rc->bufferFill = 100000;
        rc->bufferSize = 120000;
        rc->predictedBits = 0;
        rc->twoPass = false;
        for (int i = 0; i < 4; i++)
        {
            enc.frameEncoders[i] = &coders[i];
            coders[i].rce.isActive = false;
        }
    }
    void TearDown() override
    {
        for (int i = 0; i < 4; i++)
            enc.frameEncoders[i] = nullptr;
        enc.param = nullptr;
        delete rc;
    }
    void busy(int i, int poc, double planned, double estimated = 0, double rate = 30000, double atMid = 0)
    {
        RateControlEntry& e = coders[i].rce;
        e.isActive = true;
        e.poc = poc;
        e.frameSizePlanned = planned;
        e.frameSizeEstimated = estimated;
        e.frameSizeAtMid = atMid;
        e.bufferRate = rate;
    }
};

TEST_F(VbvPlan, EachPictureInFlightDrainsThenRefills)
{
    busy(0, 5, 40000);
    enc.updateVbvPlan(rc);
    EXPECT_DOUBLE_EQ(rc->bufferFill, 90000);

    rc->bufferFill = 100000;
    busy(1, 6, 50000);
    enc.updateVbvPlan(rc);
    EXPECT_DOUBLE_EQ(rc->bufferFill, 70000);
    EXPECT_EQ(rc->predictedBits, 0);   // single pass
}

TEST_F(VbvPlan, OnlyOtherActivePicturesBelowTheFrameThreadsCount)
{
    busy(0, 7, 40000);   // the rate control's own picture
    busy(3, 5, 40000);   // beyond frame-threads
    coders[1].rce.isActive = false;
    coders[1].rce.frameSizePlanned = 40000;
    enc.updateVbvPlan(rc);
    EXPECT_DOUBLE_EQ(rc->bufferFill, 100000);
}

struct SizeCase
{
    const char* name;
    int constVbv;
    bool twoPass;
    double planned, estimated, fill, rate, atMid;
    double fillAfter;
    int64_t predicted;
    uint32_t slices;
};

TEST_F(VbvPlan, SizeAndLimits)
{
    const SizeCase cases[] = {
        // The row estimate moves while that picture codes: charging it would
        // make this picture's plan depend on thread timing. The bits of its
        // mid-frame rows are fixed once it passed that point.
        { "ALargerEstimateIsNotCharged", 0, false, 40000, 60000.7, 100000, 30000, 0, 90000, 0, 1 },
        { "ASmallerEstimateIsNotCharged", 0, false, 40000, 10000, 100000, 30000, 0, 90000, 0, 1 },
        { "ConstVbvChargesThePlanToo", 1, false, 40000, 60000, 100000, 30000, 0, 90000, 0, 1 },
        { "ALargerMidFrameSizeIsCharged", 0, false, 40000, 90000, 100000, 30000, 55000.6, 75000, 0, 1 },
        { "ASmallerMidFrameSizeIsNot", 0, false, 40000, 0, 100000, 30000, 20000, 90000, 0, 1 },
        { "MultiPassCountsTruncatedBits", 1, true, 40000.9, 0, 100000, 30000, 0, 90000, 40000, 1 },
        { "EmptiesNoLowerThanZero", 1, false, 150000, 0, 100000, 30000, 0, 30000, 0, 1 },
        { "FillsNoHigherThanTheBuffer", 1, false, 1000, 0, 100000, 50000, 0, 120000, 0, 1 },
        // Slices coded side by side too: the mid-frame update waits for every
        // row above its row, and the row estimate moves as the slices code.
        { "SlicesSideBySideDoNotChargeALargerEstimate", 0, false, 40000, 60000.7, 100000, 30000, 0, 90000, 0, 3 },
        { "SlicesSideBySideKeepALargerMidFrameSize", 0, false, 40000, 50000, 100000, 30000, 55000, 75000, 0, 3 },
        { "ConstVbvSlicesChargeThePlan", 1, false, 40000, 60000, 100000, 30000, 0, 90000, 0, 3 },
    };
    for (const SizeCase& c : cases)
    {
        p.constVbv = c.constVbv;
        p.slices = c.slices;
        rc->twoPass = c.twoPass;
        rc->predictedBits = 0;
        rc->bufferFill = c.fill;
        busy(0, 3, c.planned, c.estimated, c.rate, c.atMid);
        enc.updateVbvPlan(rc);
        EXPECT_DOUBLE_EQ(rc->bufferFill, c.fillAfter) << c.name;
        EXPECT_EQ(rc->predictedBits, c.predicted) << c.name;
    }
}

} // namespace
