// Construction, parameter checks with their corrections, CQP constants,
// zones, set-up of the buffer and the HRD values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/zorv/ratecontrol_support.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

namespace {

// One row of the constructor table. The set function alters the parameters that rcParam gives for
// the mode, the constructor runs on them, and check then looks at both the corrected parameters
// and the object built from them.
struct CheckCase
{
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    int mode;
    std::function<void(zorv_param&)> set;
    const char* message;                       // nullptr: no warning at all
    std::function<void(const zorv_param&, const RateControl&)> check;
};

class RateControlChecks : public testing::TestWithParam<CheckCase> {};

} // namespace

TEST_P(RateControlChecks, WarnsAndCorrects)
{
    const CheckCase& c = GetParam();
    // Declared before the object so that it is destroyed after it. The constructor writes its
    // corrections into this structure, which is why check receives it again.
    zorv_param p = rcParam(c.mode);
    c.set(p);
    std::unique_ptr<RateControl> rc;
    // Only the constructor runs inside the capture, so the log holds nothing else. The object
    // lives on the heap because it has to outlast the lambda.
    const std::string log = stderrOf([&] { rc.reset(new RateControl(p)); });
    // A message is searched for as a part of the log, so other output may surround it. A row
    // without a message demands that nothing at all was printed.
    if (c.message)
        EXPECT_NE(std::string::npos, log.find(std::string("[warning]: ") + c.message)) << log;
    else
        EXPECT_EQ("", log);
    c.check(p, *rc);
}

// The rows lean on rcParam's starting values: a rate factor of 28 and a bitrate of 1000 kbit/s.
// Changing those defaults changes the numbers expected here.
INSTANTIATE_TEST_SUITE_P(Constructor, RateControlChecks, testing::Values(
    CheckCase{ "CrfMaxEqualToCrf", ZORV_RC_CRF, [](zorv_param& p) { p.crfMax = 28; },
               "CRF max must be greater than CRF\n",
               [](const zorv_param&, const RateControl& rc) { EXPECT_EQ(0.0, rc.rateFactorMaxIncrement); } },
    CheckCase{ "CrfMaxAndMin", ZORV_RC_CRF, [](zorv_param& p) { p.crfMax = 31; p.crfMin = 20; }, nullptr,
               [](const zorv_param& p, const RateControl& rc) {
                   // 31 - 28 = 3 above the rate factor, and 28 - 20 = 8 below it.
                   EXPECT_EQ(3.0, rc.rateFactorMaxIncrement);
                   EXPECT_EQ(8.0, rc.rateFactorMaxDecrement);
                   // In this mode qp takes over the rate factor and the bitrate is cleared, since
                   // no average rate is aimed at.
                   EXPECT_EQ(28, p.qp);
                   EXPECT_EQ(0, p.bitrate);
               } },
    CheckCase{ "VbvWithConstantQp", ZORV_RC_CQP, [](zorv_param& p) { p.vbvBufsize = 1000; p.vbvMaxrate = 1000; },
               "VBV is incompatible with constant QP, ignored.\n",
               [](const zorv_param& p, const RateControl& rc) {
                   EXPECT_EQ(0, p.vbvBufsize);
                   EXPECT_EQ(0, p.vbvMaxrate);
                   EXPECT_FALSE(rc.isVbv);
               } },
    CheckCase{ "AbrBufsizeWithoutMaxrate", ZORV_RC_ABR, [](zorv_param& p) { p.vbvBufsize = 1000; },
               "VBV maxrate unspecified, assuming CBR\n",
               [](const zorv_param& p, const RateControl& rc) {
                   // The unset maximum takes the average bitrate of 1000. Both rates are then
                   // equal, and that equality is what makes the mode CBR.
                   EXPECT_EQ(1000, p.vbvMaxrate);
                   EXPECT_TRUE(rc.isVbv);
                   EXPECT_TRUE(rc.isCbr);
               } },
    CheckCase{ "CrfBufsizeWithoutMaxrate", ZORV_RC_CRF, [](zorv_param& p) { p.vbvBufsize = 1000; },
               "VBV bufsize set but maxrate unspecified, ignored\n",
               [](const zorv_param& p, const RateControl& rc) {
                   // There is no average bitrate to borrow in CRF mode, so the buffer size is
                   // dropped instead of the maximum being filled in.
                   EXPECT_EQ(0, p.vbvBufsize);
                   EXPECT_FALSE(rc.isVbv);
               } },
    CheckCase{ "MaxrateBelowBitrate", ZORV_RC_ABR, [](zorv_param& p) { p.vbvBufsize = 1000; p.vbvMaxrate = 600; },
               "max bitrate less than average bitrate, assuming CBR\n",
               [](const zorv_param& p, const RateControl& rc) {
                   // The maximum wins: the average falls from 1000 to 600 kbit/s. The object keeps
                   // its own copy in bit/s, hence 600000.
                   EXPECT_EQ(600, p.bitrate);
                   EXPECT_EQ(600000.0, rc.bitrate);
                   EXPECT_TRUE(rc.isCbr);
               } },
    CheckCase{ "MaxrateWithoutBufsize", ZORV_RC_ABR, [](zorv_param& p) { p.vbvMaxrate = 2000; },
               "VBV maxrate specified, but no bufsize, ignored\n",
               [](const zorv_param& p, const RateControl&) { EXPECT_EQ(0, p.vbvMaxrate); } },
    CheckCase{ "HrdWithoutVbv", ZORV_RC_ABR, [](zorv_param& p) { p.hrd = 1; },
               "NAL HRD parameters require VBV parameters, ignored\n",
               [](const zorv_param& p, const RateControl&) { EXPECT_EQ(0, p.hrd); } },
    CheckCase{ "StrictCbrWithoutCbr", ZORV_RC_ABR,
               [](zorv_param& p) { p.strictCbr = 1; p.vbvBufsize = 2000; p.vbvMaxrate = 2000; },
               "strict CBR set without CBR mode, ignored\n",
               [](const zorv_param& p, const RateControl& rc) {
                   // A maximum of 2000 against an average of 1000 is not CBR, so the strict flag
                   // is cleared and the tolerance keeps its full value of 1.0.
                   EXPECT_EQ(0, p.strictCbr);
                   EXPECT_FALSE(rc.isCbr);
                   EXPECT_EQ(1.0, rc.rateTolerance);
               } },
    CheckCase{ "StrictCbr", ZORV_RC_ABR,
               [](zorv_param& p) { p.strictCbr = 1; p.vbvBufsize = 1000; p.vbvMaxrate = 1000; }, nullptr,
               [](const zorv_param& p, const RateControl& rc) {
                   // Maximum and average are both 1000 here, so the strict flag survives and
                   // narrows the tolerance to 0.7.
                   EXPECT_EQ(1, p.strictCbr);
                   EXPECT_EQ(0.7, rc.rateTolerance);
               } },
    CheckCase{ "ClampsBufsizeAndMaxrate", ZORV_RC_ABR,
               [](zorv_param& p) { p.vbvBufsize = 3000000; p.vbvMaxrate = -5; p.vbvInit = 3e6; },
               "VBV maxrate unspecified, assuming CBR\n",
               [](const zorv_param& p, const RateControl&) {
                   // The buffer size is cut to the upper limit of 2000000. The negative maximum
                   // counts as unspecified after clamping, so it takes the bitrate of 1000 just as
                   // in AbrBufsizeWithoutMaxrate.
                   EXPECT_EQ(2000000, p.vbvBufsize);
                   EXPECT_EQ(1000, p.vbvMaxrate);
                   EXPECT_EQ(2000000.0, p.vbvInit);
               } }),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(RateControl, ConstantQpPerSliceType)
{
    // With these ratios the offsets are 6 log2 1.4 = 2.91 and 6 log2 1.3 = 2.27. For 69 that gives
    // floor(66.59) = 66 for I, while B would reach 71 without the clip. At QP 0 the formula would
    // give 2 for B, yet 0 is expected: the ratios are not applied there, nor with lossless.
    struct { int qp; int lossless; int i, p, b; } cases[] = {
        { 51, 0, 48, 51, 53 },   // floor(51 - 6 log2 1.4 + 0.5), floor(51 + 6 log2 1.3 + 0.5)
        { 0, 0, 0, 0, 0 },
        { 30, 1, 30, 30, 30 },
        { 69, 0, 66, 69, 69 },   // B clipped to 69
    };
    for (const auto& c : cases)
    {
        zorv_param p = rcParam(ZORV_RC_CQP);
        p.qp = c.qp;
        p.lossless = c.lossless;
        p.ipratio = 1.4;
        p.pbratio = 1.3;
        RateControl rc(p);
        EXPECT_EQ(c.i, rc.qpConstant[I_SLICE]) << c.qp;
        EXPECT_EQ(c.p, rc.qpConstant[P_SLICE]) << c.qp;
        EXPECT_EQ(c.b, rc.qpConstant[B_SLICE]) << c.qp;
    }
}

// Zone bounds are compared with a frame number that starts at 1, so a start of 0 adds no frame and
// a zone of 0 to 0 covers none.
TEST(RateControl, ZonesCountFramesInEncodeOrderFromOneInclusive)
{
    struct { int start, end; std::vector<int> covered; } cases[] = {
        { 0, 10, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 0, 0, {} },
        { 1, 1, { 1 } },
        { 5, 7, { 5, 6, 7 } },
    };
    for (const auto& c : cases)
    {
        zorv_param p = rcParam(ZORV_RC_CQP);
        zorv_zone zone = { c.start, c.end, 1, 20, 1.0f };
        // The result of getZone is compared by address below, so the object must hand out the
        // caller's own zone, which has to stay alive as long as the object.
        p.zones = &zone;
        p.zoneCount = 1;
        RateControl rc(p);
        std::vector<int> covered;
        // Runs past the largest end, 10, to show that frames 11 and 12 are outside.
        for (int frame = 1; frame <= 12; frame++)
        {
            // The number of finished frames is one less than the number of the frame in hand: zone
            // 5 to 7 matches at framesDone 4, 5 and 6.
            rc.framesDone = frame - 1;
            if (rc.getZone() == &zone)
                covered.push_back(frame);
        }
        EXPECT_EQ(c.covered, covered) << c.start << "," << c.end;
    }
}

TEST(RateControl, OverlappingZonesLaterOneWins)
{
    zorv_param p = rcParam(ZORV_RC_CQP);
    zorv_zone zones[2] = { { 0, 10, 1, 20, 1.0f }, { 3, 4, 0, 0, 2.0f } };
    p.zones = zones;
    p.zoneCount = 2;
    RateControl rc(p);
    // Two frames done means frame 3, which lies in both zones. Four done means frame 5, which only
    // the first zone covers.
    rc.framesDone = 2;
    EXPECT_EQ(&zones[1], rc.getZone());
    rc.framesDone = 4;
    EXPECT_EQ(&zones[0], rc.getZone());
}

TEST(RateControl, ReconfigureRaisesBufferToOneFrame)
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    p.vbvBufsize = 1000;
    p.vbvMaxrate = 1000;
    RateControl rc(p);
    // The structure is edited after construction and reconfigureRC takes no argument, so the
    // object has to read the caller's parameters afresh.
    p.vbvBufsize = 20;        // below 1000 / 25 = 40 kbit
    p.vbvMaxrate = 900;
    const std::string log = stderrOf([&] { rc.reconfigureRC(); });
    EXPECT_NE(std::string::npos, log.find("max bitrate less than average bitrate, assuming CBR\n"));
    // The order of the corrections shows in the number: the bitrate first falls to 900, and one
    // frame is then 900 / 25 = 36 kbit. With the old rate it would have been 40.
    EXPECT_NE(std::string::npos, log.find("VBV buffer size cannot be smaller than one frame, using 36 kbit\n"));
    EXPECT_EQ(900, p.bitrate);
    EXPECT_EQ(36000.0, rc.bufferSize);
    EXPECT_EQ(900000.0 / 25, rc.bufferRate);
    EXPECT_TRUE(rc.singleFrameVbv);
}

// One frame at 5000 kbit/s and 25 fps is 200 kbit, so the buffer of 100 is raised to that. The
// initial fill of 150 becomes 150 / 200 = 0.75 and is then lifted to 1.0, because a frame's refill
// already fills the whole buffer.
TEST(RateControl, InitSetsBufferAndAccumulators)
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    p.vbvBufsize = 100;       // below one frame of 5000 kbit/s at 25 fps
    p.vbvMaxrate = 5000;
    p.bitrate = 5000;
    p.vbvInit = 150;          // kbit: 0.75 of the raised buffer, then at least one frame's refill
    RateControl rc(p);
    const SPS sps = rcSps(p);
    std::string log = stderrOf([&] { ASSERT_TRUE(rc.init(sps)); });
    EXPECT_NE(std::string::npos, log.find("VBV buffer size cannot be smaller than one frame, using 200 kbit\n")) << log;
    EXPECT_EQ(200, p.vbvBufsize);
    EXPECT_DOUBLE_EQ(1.0, p.vbvInit);
    EXPECT_EQ(200000.0, rc.bufferSize);
    EXPECT_EQ(200000.0, rc.bufferFillFinal);
    EXPECT_TRUE(rc.singleFrameVbv);
    EXPECT_EQ(75, rc.amortizeFrames);
    EXPECT_EQ(0.85, rc.amortizeFraction);
    // Sum and weight are seeded together: 0.24 / 0.01 is an average P QP of 24. The small weight
    // lets real frames soon outweigh it.
    EXPECT_DOUBLE_EQ(0.24, rc.accumPQp);
    EXPECT_DOUBLE_EQ(0.01, rc.accumPNorm);
    EXPECT_DOUBLE_EQ(std::pow(700000.0, p.qcomp) * 0.01 * std::sqrt((double)rc.ncu), rc.cplxrSum);
    // The window starts with the bits of a single frame, 200000.
    EXPECT_DOUBLE_EQ(5000000.0 / 25, rc.wantedBitsWindow);
    EXPECT_EQ(1.0, rc.pred[P_SLICE].coeff);
    EXPECT_EQ(0.75, rc.pred[B_SLICE].coeff);
    // The lower bound is a sixteenth of the starting coefficient, and entry 3 starts at 0.75 like
    // the B entry.
    EXPECT_EQ(0.75 / 16, rc.pred[3].coeffMin);
    EXPECT_EQ(1.0 / 16, rc.pred[P_SLICE].coeffMin);
}

namespace {

// Independent trailing-zero and bit-length counts.
int trailingZeros(uint32_t x)
{
    // Zero has no set bit, so the loop below would never end.
    if (!x)
        return 32;
    int n = 0;
    while (!(x & 1))
    {
        x >>= 1;
        n++;
    }
    return n;
}

// Gives the number of bits needed to write x: 0 for 0, 1 for 1, and 12 for 3125, which lies
// between 2048 and 4095.
int bitLength(uint32_t x)
{
    int n = 0;
    while (x)
    {
        x >>= 1;
        n++;
    }
    return n;
}

} // namespace

// Only strict CBR keeps the decoder's buffer receiving at the constant rate;
// plain CBR lets it idle when full and is signalled as a variable rate.
TEST(RateControl, HrdClaimsAConstantRateOnlyWithStrictCbr)
{
    struct { const char* name; int bitrate, maxrate; int strict; bool cbr; } cases[] = {
        { "strict CBR", 500, 500, 1, true },
        { "plain CBR", 500, 500, 0, false },
        { "capped average", 400, 600, 0, false },
    };
    for (const auto& c : cases)
    {
        zorv_param p = rcParam(ZORV_RC_ABR);
        p.bitrate = c.bitrate;
        p.vbvMaxrate = c.maxrate;
        // A buffer of one second at the maximum rate is far above one frame, so no correction of
        // the sizes disturbs the flag under test.
        p.vbvBufsize = c.maxrate;
        p.strictCbr = c.strict;
        RateControl rc(p);
        SPS sps = rcSps(p);
        rc.initHRD(sps);
        EXPECT_EQ(c.cbr, sps.vui.hrdParameters.cbrFlag) << c.name;
    }
}

TEST(RateControl, HrdScalesValuesAndLengths)
{
    // The rate is coded in units of 64 bits and the size in units of 16, each shifted further by
    // its scale. 5000000 is 2^6 x 78125, so its scale is 6 - 6 = 0; 10000000 is 2^7 x 78125, so
    // its scale is 7 - 4 = 3.
    struct { int maxrate, bufsize; uint32_t rateScale, rateValue, sizeScale, sizeValue; } cases[] = {
        { 5000, 10000, 0, 78125, 3, 78125 },
        { 1024, 2048, 7, 125, 10, 125 },      // 1024000 = 2^13 x 125, 2048000 = 2^14 x 125
        { 7, 3, 0, 109, 0, 187 },             // 7000 >> 6, 3000 >> 4 (scales not negative)
    };
    for (const auto& c : cases)
    {
        zorv_param p = rcParam(ZORV_RC_ABR);
        p.bitrate = c.maxrate;
        p.vbvMaxrate = c.maxrate;
        p.vbvBufsize = c.bufsize;
        RateControl rc(p);
        SPS sps = rcSps(p);
        rc.initHRD(sps);
        const HRDInfo& h = sps.vui.hrdParameters;
        EXPECT_EQ(c.rateScale, h.bitRateScale);
        EXPECT_EQ(c.rateValue, h.bitRateValue);
        EXPECT_EQ(c.sizeScale, h.cpbSizeScale);
        EXPECT_EQ(c.sizeValue, h.cpbSizeValue);

        const uint32_t rate = c.maxrate * 1000, size = c.bufsize * 1000;
        EXPECT_EQ(std::max(0, std::min(15, trailingZeros(rate) - 6)), (int)h.bitRateScale);
        // What a decoder rebuilds from the coded fields. For 7 kbit/s this is 109 x 64 = 6976, not
        // 7000, so the delay below must be worked out from the coded values.
        const double codedRate = (double)(h.bitRateValue << (h.bitRateScale + 6));
        const double codedSize = (double)(h.cpbSizeValue << (h.cpbSizeScale + 4));
        EXPECT_LE(codedSize, size);
        // The time to fill the buffer in ticks of a 90 kHz clock: 10000000 bits at 5000000 bit/s
        // take 180000 ticks. That needs 18 bits, and the two extra bits make a length of 20.
        const uint32_t maxDelay = (uint32_t)(90000 * codedSize / codedRate + 0.5);
        EXPECT_EQ(2u + std::max(4, std::min(22, bitLength(maxDelay))), h.initialCpbRemovalDelayLength);
        // With a keyint of 250 this is 250 x 0.5 x 25 = 3125, which needs 12 bits. The output
        // delay uses 5 pictures: 62 after truncation, so 6 bits.
        EXPECT_EQ((uint32_t)std::max(4, std::min(31, bitLength((uint32_t)(p.keyint * 0.5 * 25)))), h.cpbRemovalDelayLength);
        EXPECT_EQ((uint32_t)std::max(4, std::min(31, bitLength((uint32_t)(5 * 0.5 * 25)))), h.dpbOutputDelayLength);
    }
}

TEST(RateControl, HrdBufferTakesTheCodedSizes)
{
    zorv_param p = rcParam(ZORV_RC_ABR);
    p.bitrate = p.vbvMaxrate = 7;
    p.vbvBufsize = 3;
    p.hrd = 1;
    RateControl rc(p);
    SPS sps = rcSps(p);
    // Has to run before init, which takes the coded sizes from the SPS when hrd is set.
    rc.initHRD(sps);
    stderrOf([&] { ASSERT_TRUE(rc.init(sps)); });
    // The buffer model runs on the rounded values a decoder sees: 6976 bit/s and 2992 bits instead
    // of 7000 and 3000.
    EXPECT_EQ(109.0 * 64, rc.vbvMaxRate);
    EXPECT_EQ(187.0 * 16, rc.bufferSize);
}
