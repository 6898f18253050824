// The rate-control snapshot: output columns from a coded picture, and the
// state columns written back into another encoder's rate control.
#include <gtest/gtest.h>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/rcsnapshot.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/ratecontrol.h"

using namespace zorv;
using zorv_test::validParam;

namespace {

// Checks both directions of the rate-control snapshot against a real RateControl attached to an
// Encoder by raw pointer. seeded() builds a record in which each state column has its own value,
// so a swapped or skipped column shows up as a wrong number. One test imports that record and
// reads the rate control back, with and without VBV. The other exports a picture into such a
// record and checks that the output columns are filled while two sampled state columns keep their
// seeded values.
class Snapshot : public testing::Test
{
protected:
    zorv_param p = validParam(352, 288);
    Encoder enc;
    RateControl* rc = nullptr;
    void SetUp() override
    {
        rc = new RateControl(p);
        enc.param = &p;
        enc.rateControl = rc;
    }
    void TearDown() override
    {
        // enc is a member and is destroyed after TearDown, so it must let go of rc and p before rc
        // is deleted.
        enc.rateControl = nullptr;
        enc.param = nullptr;
        delete rc;
    }
    // Distinct values in every state column.
    static RateControlSnapshot seeded()
    {
        RateControlSnapshot s = {};
        s.accumPQp = 11.5;
        s.accumPNorm = 12.5;
        s.lastQScaleFor[0] = 13.5;
        s.lastQScaleFor[1] = 14.5;
        s.lastQScaleFor[2] = 15.5;
        s.wantedBitsWindow = 22.5;
        s.cplxrSum = 23.5;
        s.shortTermCplxSum = 24.5;
        s.shortTermCplxCount = 25.5;
        // Both totals are above 2^32 (4294967296), so a copy that passes through a 32-bit integer
        // would not compare equal.
        s.totalBits = 2600000000001LL;
        s.encodedBits = 2700000000002LL;
        for (int i = 0; i < 4; i++)
        {
            s.coeff[i] = 28.5 + i;
            s.count[i] = 32.5 + i;
            s.offset[i] = 36.5 + i;
        }
        s.bufferFillFinal = 40.5;
        return s;
    }
};

TEST_F(Snapshot, ImportWritesTheStateBackAndMarksIt)
{
    for (int vbv = 0; vbv < 2; vbv++)
    {
        SCOPED_TRACE(vbv ? "with VBV" : "without VBV");
        rc->isVbv = vbv != 0;
        rc->seededState = false;
        // The seeded values are all positive, so a -1 found after the import means the column was
        // left alone.
        for (int i = 0; i < 4; i++)
            rc->pred[i].coeff = rc->pred[i].count = rc->pred[i].offset = -1;
        rc->bufferFillFinal = -1;

        const RateControlSnapshot s = seeded();
        enc.importRcSnapshot(s);
        EXPECT_TRUE(rc->seededState);
        EXPECT_EQ(rc->accumPQp, 11.5);
        EXPECT_EQ(rc->accumPNorm, 12.5);
        EXPECT_EQ(rc->lastQScaleFor[0], 13.5);
        EXPECT_EQ(rc->lastQScaleFor[1], 14.5);
        EXPECT_EQ(rc->lastQScaleFor[2], 15.5);
        EXPECT_EQ(rc->wantedBitsWindow, 22.5);
        EXPECT_EQ(rc->cplxrSum, 23.5);
        EXPECT_EQ(rc->shortTermCplxSum, 24.5);
        EXPECT_EQ(rc->shortTermCplxCount, 25.5);
        EXPECT_EQ(rc->totalBits, 2600000000001LL);
        EXPECT_EQ(rc->encodedBits, 2700000000002LL);
        for (int i = 0; i < 4; i++)
        {
            // The predictors and the buffer fill are taken only under VBV: for i = 2 the
            // coefficient is 30.5 with it and still -1 without it.
            EXPECT_EQ(rc->pred[i].coeff, vbv ? 28.5 + i : -1);
            EXPECT_EQ(rc->pred[i].count, vbv ? 32.5 + i : -1);
            EXPECT_EQ(rc->pred[i].offset, vbv ? 36.5 + i : -1);
        }
        EXPECT_EQ(rc->bufferFillFinal, vbv ? 40.5 : -1);
    }
}

TEST_F(Snapshot, OutputColumnsComeFromThePictureAndItsEntry)
{
    Frame frame;
    FrameData data;
    RateControlSnapshot snap = seeded();
    // frame only borrows data and snap. They are declared after it and so destroyed first, which
    // is why the links are cleared at the end of the test.
    frame.encData = &data;
    frame.rcData = &snap;
    data.avgQpRc = 30;
    data.avgQpAq = 31.25;
    data.frameStats.percent8x8Intra = 0.25;
    data.frameStats.percent8x8Inter = 0.5;
    data.frameStats.percent8x8Skip = 0.125;
    data.frameStats.mvBits = 1500;
    data.frameStats.miscBits = 70;
    data.frameStats.coeffBits = 9000;
    RateControlEntry rce;
    rce.qRceq = 4.5;
    rce.qpNoVbv = 29.5;
    rce.poc = 7;
    rce.encodeOrder = 5;

    const struct
    {
        int sliceType;
        bool keptAsRef;
        int wantRef;
    } cases[] = { { B_SLICE, false, 0 }, { B_SLICE, true, 1 }, { P_SLICE, true, 1 }, { I_SLICE, true, 1 } };
    // The same snap is reused, so only the slice type and the reference flag may differ from one
    // round to the next.
    for (const auto& c : cases)
    {
        rce.sliceType = c.sliceType;
        rce.keptAsRef = c.keptAsRef;
        enc.exportRcSnapshot(&frame, rce);
        EXPECT_EQ(snap.qpaRc, 30);
        EXPECT_EQ(snap.qpAq, 31.25);
        EXPECT_EQ(snap.qRceq, 4.5);
        EXPECT_EQ(snap.qpNoVbv, 29.5);
        // Quantiser scale of QP 30: 0.85 x 2^((30 - 12) / 6) = 6.8.
        EXPECT_NEAR(snap.newQScale, 6.8, 1e-9);
        EXPECT_EQ(snap.qScale, snap.newQScale);
        const double ncu = rc->ncu;   // 8x8 blocks of the half-size picture
        // 352x288 halves to 176x144, which is 22 by 18 blocks, 396 in all. The shares then give 99
        // intra, 198 inter and 49.5 skipped; the counts are not rounded.
        EXPECT_EQ(ncu, 22.0 * 18.0);
        EXPECT_EQ(snap.iCuCount, 0.25 * ncu);
        EXPECT_EQ(snap.pCuCount, 0.5 * ncu);
        EXPECT_EQ(snap.skipCuCount, 0.125 * ncu);
        EXPECT_EQ(snap.mvBits, 1500);
        EXPECT_EQ(snap.miscBits, 70);
        EXPECT_EQ(snap.coeffBits, 9000);
        EXPECT_EQ(snap.poc, 7);
        EXPECT_EQ(snap.encodeOrder, 5);
        EXPECT_EQ(snap.sliceType, c.sliceType);
        EXPECT_EQ(snap.keptAsRef, c.wantRef);
        // The state columns stay the rate control's.
        EXPECT_EQ(snap.accumPQp, 11.5);
        EXPECT_EQ(snap.bufferFillFinal, 40.5);
    }
    frame.encData = nullptr;
    frame.rcData = nullptr;
}

} // namespace
