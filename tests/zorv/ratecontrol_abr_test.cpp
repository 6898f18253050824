// One-pass average-bitrate accounting: the intra picture's cost spread over
// the pictures an encode has left, the overshoot feedback while it is spread
// and near the end of an encode of known length, and the sums the rate
// estimate divides: each picture's wanted bits enter with its bits, and the
// first picture's bits replace the starting guess; a short encode makes up
// unspent bits at twice the gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

namespace {

struct AbrFixture : testing::Test
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    SPS sps;
    std::unique_ptr<RateControl> rc;
    VbvPlanDouble host;

    void make()
    {
        rc.reset(new RateControl(p));
        sps = rcSps(p);
        ASSERT_TRUE(rc->init(sps));
    }

    // Start and the mid-frame point with `rowBits` bits of rows coded.
    void startAndReport(RcPicture& pic, RateControlEntry& e, int64_t rowBits)
    {
        e.encodeOrder = pic.frame.encodeOrder;
        rc->rateControlStart(&pic.frame, &e, &host);
        e.rowTotalBits = rowBits;
        rc->rateControlUpdateStats(&e);
    }
};

} // namespace

// Counted in full at once, the intra picture of a short clip makes the rate
// estimate of the pictures after it read as if each cost as much; an encode
// with fewer pictures left than the spread spreads the cost over those.
TEST_F(AbrFixture, AnIntraPictureSpreadsItsCostOverThePicturesLeft)
{
    const struct
    {
        int totalFrames;
        int spread;   // pictures the cost is spread over
    } cases[] = {
        { 0, 68 },     // length unknown: the full spread (75 / 1.1)
        { 300, 68 },
        { 60, 59 },    // one picture fewer than the encode: the intra one
        { 41, 40 },
        { 1, 0 },      // nothing after it
    };
    for (const auto& c : cases)
    {
        p.totalFrames = c.totalFrames;
        make();
        RcPicture pic(sps, 0, 0, I_SLICE, 400000);
        RateControlEntry e;
        const int64_t rowBits = 1000000;
        startAndReport(pic, e, rowBits);
        EXPECT_EQ(c.spread, (int)e.amortizeFrames) << c.totalFrames;
        EXPECT_EQ(c.spread, rc->partialResidualFrames) << c.totalFrames;
        const double fraction = c.spread ? 0.85 / 1.1 : 0;
        EXPECT_NEAR(fraction, e.amortizeFraction, 1e-12) << c.totalFrames;
        const int64_t cost = c.spread ? (int64_t)(rowBits * fraction / c.spread) : 0;
        EXPECT_EQ(cost, rc->partialResidualCost) << c.totalFrames;
        EXPECT_EQ(rowBits - c.spread * cost, e.rowTotalBits) << c.totalFrames;
    }
}

// The totals hold a spread cost as it is spread, so the feedback runs while
// one is: q x clip(0.5, 2, 1 + (bits - bitrate x time done) / buffer), the
// buffer 2 x bitrate x max(1, sqrt(time done)), and in an encode of known
// length at most the bits of the time left (but not below half a second's).
TEST_F(AbrFixture, FeedbackRunsWhileACostIsSpreadAndFitsTheTimeLeft)
{
    const struct
    {
        const char* name;
        int totalFrames;
        int framesDone;
        double deficitSeconds;   // below the wanted bits, in seconds of bitrate
        int residualFrames;
    } cases[] = {
        { "length unknown, spreading", 0, 101, 0.5, 20 },
        { "long encode, early", 1000, 101, 0.5, 20 },
        { "near the end", 120, 101, 0.5, 0 },
        { "last pictures", 104, 101, 0.2, 3 },
        { "overshoot near the end", 110, 101, -0.3, 5 },
    };
    for (const auto& c : cases)
    {
        p.totalFrames = c.totalFrames;
        make();
        const double bitrate = p.bitrate * 1000.0, duration = 1.0 / 25;
        rc->framesDone = c.framesDone;
        const double timeDone = (c.framesDone - p.frameThreads + 1) * duration;
        rc->totalBits = (int64_t)(bitrate * (timeDone - c.deficitSeconds));
        rc->partialResidualFrames = c.residualFrames;
        rc->partialResidualCost = 1000;

        double buffer = 2 * bitrate * std::max(1.0, std::sqrt(timeDone));
        if (c.totalFrames)
            buffer = std::min(buffer, std::max(c.totalFrames * duration - timeDone, 0.5) * bitrate);
        const double factor = 1 + ((double)rc->totalBits - bitrate * timeDone) / buffer;
        const double want = 2.0 * std::min(2.0, std::max(0.5, factor));
        EXPECT_NEAR(want, rc->tuneAbrQScaleFromFeedback(2.0), 1e-9) << c.name;
        EXPECT_NE(2.0, rc->tuneAbrQScaleFromFeedback(2.0)) << c.name;
    }
}

// An encode of known length of at most two seconds sets its real bits
// against the whole encode (at most the time left). Without a buffer to keep,
// bits it left unspent are made up against half of that and the qscale may
// fall to a quarter; overspent, with VBV, or longer, the feedback is the
// plain one above.
TEST_F(AbrFixture, AShortEncodeMakesUpUnspentBitsAtTwiceTheGain)
{
    const struct
    {
        const char* name;
        int totalFrames;         // at 25 pictures a second
        bool vbv;
        double deficitSeconds;   // below the wanted bits, in seconds of bitrate
        bool madeUp;
    } cases[] = {
        { "short, underspent", 50, false, 0.2, true },
        { "short, far underspent: a quarter of the qscale", 50, false, 0.9, true },
        { "short, overspent", 50, false, -0.2, false },
        { "short, far overspent", 50, false, -1.2, false },
        { "short with a buffer, underspent", 50, true, 0.2, false },
        { "longer than two seconds, underspent", 51, false, 0.2, false },
    };
    for (const auto& c : cases)
    {
        p.totalFrames = c.totalFrames;
        p.vbvMaxrate = p.vbvBufsize = c.vbv ? p.bitrate : 0;
        make();
        const double bitrate = p.bitrate * 1000.0, duration = 1.0 / 25;
        rc->framesDone = 25;
        const double timeDone = (rc->framesDone - p.frameThreads + 1) * duration;
        const double wanted = bitrate * timeDone;
        const int64_t bits = (int64_t)(wanted - c.deficitSeconds * bitrate);
        // The short form counts the real bits, the other the amortised ones.
        rc->encodedBits = rc->totalBits = bits;

        double buffer = c.totalFrames <= 50 ? c.totalFrames * duration * bitrate
                                            : 2 * bitrate * std::max(1.0, std::sqrt(timeDone));
        buffer = std::min(buffer, std::max(c.totalFrames * duration - timeDone, 0.5) * bitrate);
        if (c.madeUp)
            buffer /= 2;
        const double factor = 1 + (bits - wanted) / buffer;
        const double want = 2.0 * std::min(2.0, std::max(c.madeUp ? 0.25 : 0.5, factor));
        EXPECT_NEAR(want, rc->tuneAbrQScaleFromFeedback(2.0), 1e-9) << c.name;
    }
}

// With frame threads the pictures after an intra picture start before it
// ends. An encode of at most two seconds counts real bits, which reach the
// sums only at a picture's end: so a picture past its mid-frame point counts
// at once what it has spent beyond one picture's share, and its end replaces
// that by its real size. A picture within its share counts nothing early.
TEST_F(AbrFixture, AShortEncodeCountsWhatPicturesInFlightSpentBeyondTheirShare)
{
    p.totalFrames = 50;
    p.frameThreads = 4;
    make();
    const int64_t perPicture = p.bitrate * 1000 / 25;
    RcPicture i0(sps, 0, 0, I_SLICE, 400000), p1(sps, 4, 1, P_SLICE, 100000);
    RateControlEntry e0, e1;
    startAndReport(i0, e0, 10 * perPicture);
    startAndReport(p1, e1, perPicture / 2);
    EXPECT_EQ(9 * perPicture, rc->inFlightExcessBits);

    rc->framesDone = 8;
    rc->encodedBits = perPicture;
    const double counted = rc->tuneAbrQScaleFromFeedback(2.0);
    rc->encodedBits += rc->inFlightExcessBits;
    rc->inFlightExcessBits = 0;
    EXPECT_DOUBLE_EQ(rc->tuneAbrQScaleFromFeedback(2.0), counted);
    rc->encodedBits = perPicture;
    EXPECT_GT(counted, rc->tuneAbrQScaleFromFeedback(2.0) * 1.2);

    rc->encodedBits = 0;
    rc->inFlightExcessBits = 9 * perPicture;
    int filler = 0;
    rc->setFinalFrameCount(2);
    rc->rateControlEnd(&i0.frame, 12 * perPicture, &e0, &filler);
    EXPECT_EQ(0, rc->inFlightExcessBits);
    EXPECT_EQ(12 * perPicture, rc->encodedBits);
}

// The estimate divides the bits-times-qscale sum by the wanted bits. A
// picture's wanted bits enter with its bits at the mid-frame point, not at
// its end, which with frame threads comes after later pictures have started;
// and its bits replace the starting guess of one picture's complexity.
TEST_F(AbrFixture, TheFirstPictureReplacesTheStartingGuessAndBringsItsWantedBits)
{
    p.frameThreads = 2;
    make();
    const double perPicture = p.bitrate * 1000.0 / 25;
    EXPECT_DOUBLE_EQ(perPicture, rc->wantedBitsWindow);   // the guess: one picture
    EXPECT_GT(rc->cplxrSum, 0);

    RcPicture i0(sps, 0, 0, I_SLICE, 400000), p1(sps, 1, 1, P_SLICE, 100000);
    RateControlEntry e0, e1;
    startAndReport(i0, e0, 200000);
    EXPECT_DOUBLE_EQ(perPicture, rc->wantedBitsWindow);
    EXPECT_NEAR(e0.rowCplxrSum, rc->cplxrSum, 1e-9 * e0.rowCplxrSum);

    // The second picture starts before the first ends and sets its bits
    // against the first picture's wanted bits.
    e1.encodeOrder = 1;
    rc->rateControlStart(&p1.frame, &e1, &host);
    EXPECT_DOUBLE_EQ(perPicture, e1.wantedBitsAtStart);
    e1.rowTotalBits = 30000;
    rc->rateControlUpdateStats(&e1);
    EXPECT_DOUBLE_EQ(2 * perPicture, rc->wantedBitsWindow);

    // The ends add no wanted bits again.
    int filler = 0;
    rc->rateControlEnd(&i0.frame, 250000, &e0, &filler);
    EXPECT_DOUBLE_EQ(2 * perPicture, rc->wantedBitsWindow);
    rc->setFinalFrameCount(2);
    rc->rateControlEnd(&p1.frame, 40000, &e1, &filler);
    EXPECT_DOUBLE_EQ(2 * perPicture, rc->wantedBitsWindow);
}
