// The pieces the end-to-end checks are built of, on small hand-made inputs:
// the CPB model, the PSNR log readers, the clip derivations and the
// encode-and-check routine itself (over a stand-in program that hands back a
// prepared stream and recon).
#include "tests/support/streamcheck.h"
#include "tests/support/clips.h"
#include "tests/support/cpbmodel.h"
#include "tests/zorv/support/encodecheck.h"
#include "tests/zorv/support/psnrlog.h"
#include "tests/zorv/syntax_stream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

using namespace zorv_test;
using testsupport::tempPath;
using testsupport::writeFile;

namespace {

// 1000 bit/s, 2000-bit buffer, one picture a second, 1 s initial delay.
HrdParams smallHrd(bool cbr)
{
    // The initial delay is not among these parameters. Tests hand it to period() in 90 kHz ticks,
    // where 90000 is the 1 s named above.
    HrdParams h;
    h.bitRate = 1000;
    h.cpbSize = 2000;
    h.cbr = cbr;
    // In seconds, so a removalDelay of 3 puts a unit 3 s after the unit it counts from.
    h.clockTick = 1;
    return h;
}

// One buffering period from unit 0; unit i leaves i ticks after unit 0.
std::vector<CpbAccessUnit> period(const std::vector<uint64_t>& bits, uint32_t initialDelay, uint32_t offset = 0)
{
    // The list must hold at least one size, because unit 0 is written below without a check.
    std::vector<CpbAccessUnit> units(bits.size());
    for (size_t i = 0; i < bits.size(); i++)
    {
        units[i].bits = bits[i];
        // Counted from the period's first unit, not from the unit before, so the values run 0, 1,
        // 2 and on. A test that opens a second period must rewrite the delays that follow it.
        units[i].removalDelay = (uint32_t)i;
    }
    units[0].bufferingPeriod = true;
    // Delay and offset are both 90 kHz ticks: 90000 is 1 s and 45000 is 0.5 s.
    units[0].initialRemovalDelay = initialDelay;
    units[0].initialRemovalOffset = offset;
    return units;
}

TEST(CpbModel, ConstantRateArrivalMeetsEveryRemoval)
{
    // Arrivals [0, 0.8] [0.8, 1.8] [1.8, 3.0] [3.0, 4.0]; removals 1, 2, 3, 4:
    // the last two arrive exactly in time.
    CpbReport r = runCpb(smallHrd(true), period({ 800, 1000, 1200, 1000 }, 90000));
    EXPECT_TRUE(r.ok()) << r.message;
    const double end[] = { 0.8, 1.8, 3.0, 4.0 };
    for (int i = 0; i < 4; i++)
    {
        // The times are sums of floating-point quotients such as 800 / 1000, so they are compared
        // with a tolerance instead of for equality.
        EXPECT_NEAR(r.arrivalEnd[i], end[i], 1e-9) << i;
        EXPECT_NEAR(r.removal[i], 1.0 + i, 1e-9) << i;
    }
}

TEST(CpbModel, UnitStillArrivingAtItsRemovalUnderflows)
{
    // The third unit needs until 3.1 s but leaves at 3 s.
    CpbReport r = runCpb(smallHrd(true), period({ 800, 1000, 1300, 100 }, 90000));
    // Units are numbered from 0, so this is the third one. The fourth needs only 0.1 s more and is
    // in by 3.2 s, well before it leaves at 4 s, so it adds no second failure.
    EXPECT_EQ(r.underflowAt, 2) << r.message;
    // -1 means that no unit overflowed the buffer.
    EXPECT_EQ(r.overflowAt, -1);
    EXPECT_NE(r.message.find("access unit 2"), std::string::npos) << r.message;
}

TEST(CpbModel, VariableRateHoldsBitsBackUntilTheEarliestArrival)
{
    // A 3 s initial delay into a 1000-bit buffer: at constant rate fifteen
    // 200-bit units have arrived by the first removal; at variable rate each
    // unit starts no earlier than 3 s before its removal, so at most four
    // are in the buffer.
    std::vector<uint64_t> bits(20, 200);
    // Starts out at constant rate. The same units and buffer are run again below with only the cbr
    // flag changed, so any difference in the reports comes from the arrival rule.
    HrdParams h = smallHrd(true);
    h.cpbSize = 1000;
    CpbReport cbr = runCpb(h, period(bits, 270000));
    // Fifteen units are 3000 bits against a buffer of 1000, so the overflow is already there when
    // unit 0 leaves and is reported at that unit.
    EXPECT_EQ(cbr.overflowAt, 0) << cbr.message;
    EXPECT_EQ(cbr.underflowAt, -1);

    h.cbr = false;
    CpbReport vbr = runCpb(h, period(bits, 270000));
    EXPECT_TRUE(vbr.ok()) << vbr.message;
    // Unit 1 leaves at 4 s, so it may start at 1 s, and its 200 bits take 0.2 s. Unit 5 leaves at
    // 8 s and in the same way ends at 5.2 s.
    EXPECT_NEAR(vbr.arrivalEnd[1], 1.2, 1e-9);
    EXPECT_NEAR(vbr.arrivalEnd[5], 5.2, 1e-9);
    // Without the holding back the units follow each other without a gap: six units of 0.2 s each.
    EXPECT_NEAR(cbr.arrivalEnd[5], 1.2, 1e-9);
}

TEST(CpbModel, OffsetMovesTheEarliestArrivalOfUnitsInsideAPeriod)
{
    // With a 0.5 s offset a unit inside the period may start 1.5 s before its
    // removal instead of 1 s.
    HrdParams h = smallHrd(false);
    // The last two arguments are the 1 s delay and the 0.5 s offset.
    CpbReport r = runCpb(h, period({ 100, 100, 100 }, 90000, 45000));
    EXPECT_TRUE(r.ok()) << r.message;
    // Unit 1 leaves at 2 s, starts at 0.5 s and needs 0.1 s for its 100 bits. With no offset it
    // would end at 1.1 s.
    EXPECT_NEAR(r.arrivalEnd[1], 0.6, 1e-9);
    EXPECT_NEAR(r.arrivalEnd[2], 1.6, 1e-9);
}

TEST(CpbModel, LaterPeriodCountsFromThePreviousPeriodsFirstUnit)
{
    // All four units start out in one period with delays 0, 1, 2, 3. The lines below split it at
    // unit 2, which keeps its delay of 2.
    std::vector<CpbAccessUnit> units = period({ 100, 100, 100, 100 }, 90000);
    units[2].bufferingPeriod = true;   // 2 ticks after unit 0
    units[2].initialRemovalDelay = 90000;
    units[3].removalDelay = 1;         // 1 tick after unit 2
    CpbReport r = runCpb(smallHrd(false), units);
    EXPECT_TRUE(r.ok()) << r.message;
    // Unit 2 opens a period, yet its own delay still counts from unit 0: 1 + 2 = 3 s. Unit 3
    // counts from unit 2: 3 + 1 = 4 s.
    const double removal[] = { 1, 2, 3, 4 };
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(r.removal[i], removal[i], 1e-9) << i;
    // The new period's delay lets unit 2 start 1 s before it leaves.
    EXPECT_NEAR(r.arrivalEnd[2], 2.1, 1e-9);
}

using Fields = std::vector<std::pair<std::string, long long>>;

// Keeps the order and any repeated names, which matter to the reader: fields belong to the unit
// whose first slice follows them.
streamcheck::Trace traceOf(const Fields& fields)
{
    streamcheck::Trace t;
    for (const auto& f : fields)
        t.fields.push_back({ f.first, f.second });
    return t;
}

// The rate and size are stored less one and scaled by powers of two. Here they give 15625 * 128 =
// 2000000 bit/s and 62500 * 64 = 4000000 bits, with a tick of 1/25 s.
const Fields hrdFields = {
    { "vui_num_units_in_tick", 1 }, { "vui_time_scale", 25 }, { "bit_rate_scale", 1 }, { "cpb_size_scale", 2 },
    { "bit_rate_value_minus1[0]", 15624 }, { "cpb_size_value_minus1[0]", 62499 }, { "cbr_flag[0]", 1 },
};

TEST(CpbModel, ReadsTheHrdAndEachUnitsSeisFromTheTrace)
{
    // A copy, since the units are appended to it and the shared constant serves other tests.
    Fields f = hrdFields;
    Fields units = {
        { "nal_initial_cpb_removal_delay[0]", 45000 }, { "nal_initial_cpb_removal_offset[0]", 900 },
        { "au_cpb_removal_delay_minus1", 0 }, { "first_slice_segment_in_pic_flag", 1 },
        { "first_slice_segment_in_pic_flag", 0 },   // a second slice of the same picture
        { "au_cpb_removal_delay_minus1", 2 }, { "first_slice_segment_in_pic_flag", 1 },
    };
    f.insert(f.end(), units.begin(), units.end());
    HrdParams h;
    std::vector<CpbAccessUnit> au;
    std::string error;
    // One size in bytes for each picture. The slice whose first-slice flag is 0 opens no unit, so
    // two sizes match three slices.
    ASSERT_TRUE(cpbInputFromTrace(traceOf(f), { 1000, 500 }, h, au, error)) << error;
    EXPECT_DOUBLE_EQ(h.bitRate, 15625.0 * 128);
    EXPECT_DOUBLE_EQ(h.cpbSize, 62500.0 * 64);
    EXPECT_TRUE(h.cbr);
    EXPECT_DOUBLE_EQ(h.clockTick, 0.04);
    ASSERT_EQ(au.size(), 2u);
    EXPECT_TRUE(au[0].bufferingPeriod);
    EXPECT_EQ(au[0].initialRemovalDelay, 45000u);
    EXPECT_EQ(au[0].initialRemovalOffset, 900u);
    // Sizes come in as bytes and are kept as bits: 1000 * 8.
    EXPECT_EQ(au[0].bits, 8000u);
    // No initial removal delay precedes the second picture, so it opens no new period.
    EXPECT_FALSE(au[1].bufferingPeriod);
    // The field holds the delay less one, so a coded 2 reads as 3 ticks.
    EXPECT_EQ(au[1].removalDelay, 3u);
    EXPECT_EQ(au[1].bits, 4000u);
}

// Each trace breaks one requirement, and the message is checked as well as the refusal, so that a
// case cannot pass by failing for another reason.
TEST(CpbModel, RefusesTracesThatDoNotFit)
{
    const Fields firstUnit = { { "nal_initial_cpb_removal_delay[0]", 45000 }, { "au_cpb_removal_delay_minus1", 0 },
                               { "first_slice_segment_in_pic_flag", 1 } };
    struct Case
    {
        const char* what;
        Fields fields;
        std::vector<uint64_t> bytes;
        const char* message;
    } cases[] = {
        { "no HRD", firstUnit, { 10 }, "no bit_rate_scale" },
        { "count", hrdFields, { 10, 10 }, "buffering period" },
        { "second unit without timing", {}, { 10, 10 }, "has no picture timing" },
        { "sizes", {}, { 10, 10 }, "the demuxer 2" },
    };
    // The table leaves some field lists short or empty, and they are completed here. This one has
    // a picture with no initial delay before it, so no period is open when the first unit comes.
    cases[1].fields.insert(cases[1].fields.end(), { { "first_slice_segment_in_pic_flag", 1 } });
    cases[2].fields = hrdFields;
    cases[2].fields.insert(cases[2].fields.end(), firstUnit.begin(), firstUnit.end());
    // A second picture follows a complete first one but has no removal delay of its own.
    cases[2].fields.push_back({ "first_slice_segment_in_pic_flag", 1 });
    // The trace is whole here but holds a single picture, while two sizes are passed.
    cases[3].fields = hrdFields;
    cases[3].fields.insert(cases[3].fields.end(), firstUnit.begin(), firstUnit.end());
    for (const Case& c : cases)
    {
        HrdParams h;
        std::vector<CpbAccessUnit> au;
        std::string error;
        EXPECT_FALSE(cpbInputFromTrace(traceOf(c.fields), c.bytes, h, au, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Rows as the encoder writes them, in encode order (POC 0, 2, 1), then the
// run's summary, whose row holds PSNR values of no picture.
const char* csvText =
    "Encode Order, Type, POC, QP, Bits, Scenecut, Y PSNR, U PSNR, V PSNR, YUV PSNR, Latency, List 0, List 1, "
    "Intra 32x32 DC\n"
    "0, I-SLICE,    0, 30.00,      12000, 1,41.321, 51.980, 54.040, 42.930,0,  -, -, 10.00%\n"
    "1, P-SLICE,    2, 33.00,       3000, 0,42.054, 50.270, 53.980, 43.580,1, 0 , -, 0.00%\n"
    "2, B-SLICE,    1, 34.00,       2000, 0,40.615, 52.474, 55.660, 42.280,2, 0 , 2 , 0.00%\n"
    "\n"
    "Summary\n"
    "Command, Date/Time, Elapsed Time, FPS, Bitrate, Y PSNR, U PSNR, V PSNR, Global PSNR, SSIM, SSIM (dB)\n"
    "\" --psnr\", Sun Dec 27 14:40:41 2026, 0.92, 10.87, 69.54, 41.330, 51.575, 54.560, 42.105, -, -\n";

// The reference decoder's stats lines for the same pictures.
const char* statsText =
    "n:1 mse_avg:3.31 mse_y:4.80 mse_u:0.41 mse_v:0.26 psnr_avg:42.93 psnr_y:41.32 psnr_u:51.98 psnr_v:54.04 \n"
    "n:2 mse_avg:3.85 mse_y:5.64 mse_u:0.37 mse_v:0.18 psnr_avg:42.28 psnr_y:40.62 psnr_u:52.47 psnr_v:55.66 \n"
    "n:3 mse_avg:2.85 mse_y:4.06 mse_u:0.61 mse_v:0.26 psnr_avg:43.58 psnr_y:42.05 psnr_u:50.27 psnr_v:53.98 \n";

TEST(PsnrLog, ReadsTheEncodersRowsInDisplayOrder)
{
    std::vector<PicturePsnr> pics;
    std::string error;
    ASSERT_TRUE(parseCsvPsnr(csvText, pics, error)) << error;
    // Three rows and no fourth: reading must stop before the summary, whose numbers would
    // otherwise pass for a picture.
    ASSERT_EQ(pics.size(), 3u);
    // POC 1 is the last row of the file, so finding it at index 1 shows that the rows were sorted
    // by POC.
    EXPECT_EQ(pics[1].poc, 1);
    EXPECT_DOUBLE_EQ(pics[1].plane[0], 40.615);
    EXPECT_DOUBLE_EQ(pics[2].plane[2], 53.980);
}

TEST(PsnrLog, ReadsTheDecodersStatsLines)
{
    std::vector<PicturePsnr> pics;
    std::string error;
    ASSERT_TRUE(parseStatsPsnr(statsText, pics, error)) << error;
    ASSERT_EQ(pics.size(), 3u);
    // The lines number pictures from 1 and POC starts at 0, so n:1 is POC 0.
    EXPECT_EQ(pics[0].poc, 0);
    EXPECT_EQ(pics[0].planes, 3);
    EXPECT_DOUBLE_EQ(pics[2].plane[1], 50.27);

    // The vector still holds the three pictures read above. The checks on element 0 pass only if
    // the call replaces them. A picture without error has an infinite PSNR, which must read as a
    // number.
    ASSERT_TRUE(parseStatsPsnr("n:1 mse_avg:0.00 mse_y:0.00 psnr_avg:inf psnr_y:inf \n", pics, error)) << error;
    EXPECT_EQ(pics[0].planes, 1);
    EXPECT_TRUE(std::isinf(pics[0].plane[0]));
}

TEST(PsnrLog, RefusesRowsThatDoNotRead)
{
    const struct
    {
        // Chooses the parser: true for the encoder's table, false for the decoder's stats lines.
        bool csv;
        const char* text;
        const char* message;
    } cases[] = {
        { true, "Encode Order, Type, POC\n0, I-SLICE, 0\n", "no Y PSNR column" },
        { true, "Encode Order, Type, POC, Y PSNR, U PSNR, V PSNR\n0, I-SLICE, 0, 40.1, x, 3\n", "line 2" },
        { true, "Summary\n", "no picture rows" },
        { false, "n:1 psnr_y:abc\n", "psnr_y does not read" },
        { false, "mse_y:4.80\n", "no picture number" },
    };
    for (const auto& c : cases)
    {
        std::vector<PicturePsnr> pics;
        std::string error;
        EXPECT_FALSE(c.csv ? parseCsvPsnr(c.text, pics, error) : parseStatsPsnr(c.text, pics, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(PsnrLog, AgreementIsToAHundredthOfADecibel)
{
    std::vector<PicturePsnr> enc, dec;
    std::string error;
    ASSERT_TRUE(parseCsvPsnr(csvText, enc, error));
    ASSERT_TRUE(parseStatsPsnr(statsText, dec, error));
    // The files differ in precision: luma of POC 1 is 40.615 in one and 40.62 in the other, and
    // such a pair must still agree.
    EXPECT_TRUE(psnrAgree(enc, dec, 3));

    std::vector<PicturePsnr> off = enc;
    // Two decimals can hide up to 0.005, so the widest difference to accept is about 0.015, and
    // 0.016 lies just past it.
    off[2].plane[1] = 50.27 + 0.016;   // beyond 0.01 and the stats file's rounding
    ::testing::AssertionResult r = psnrAgree(off, dec, 3);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("POC 2 plane U"), std::string::npos) << r.message();
    // Only luma compared: the chroma difference does not count.
    EXPECT_TRUE(psnrAgree(off, dec, 1));

    // A picture absent from one side is a disagreement, even though the ones present match.
    std::vector<PicturePsnr> fewer(enc.begin(), enc.end() - 1);
    EXPECT_FALSE(psnrAgree(fewer, dec, 3));

    // The decoder reports an identical picture as infinite. The encoder's 99.0 has to count as the
    // same result, while a finite 60.0 must not.
    std::vector<PicturePsnr> equal(1), inf(1);
    inf[0].plane[0] = INFINITY;
    inf[0].planes = 1;
    equal[0].plane[0] = 99.0;
    EXPECT_TRUE(psnrAgree(equal, inf, 1));
    equal[0].plane[0] = 60.0;
    EXPECT_FALSE(psnrAgree(equal, inf, 1));
}

// A 4x2 4:2:0 picture: luma 0..7, Cb 100 101, Cr 200 201.
Clip tinyClip()
{
    // Samples are stored plane after plane, 8 + 2 + 2 bytes. Format and depth keep their defaults,
    // which the tests below use as 4:2:0 and 8 bits.
    Clip c;
    c.width = 4;
    c.height = 2;
    c.pictures.push_back({ 0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 200, 201 });
    return c;
}

TEST(Clips, ChromaFormatsRepeatTheChromaSamples)
{
    const Clip src = tinyClip();
    const struct
    {
        int csp;
        std::vector<uint8_t> picture;
    } cases[] = {
        { 0, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { 1, { 0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 200, 201 } },
        { 2, { 0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 100, 101, 200, 201, 200, 201 } },
        { 3, { 0, 1, 2, 3, 4, 5, 6, 7, 100, 100, 101, 101, 100, 100, 101, 101, 200, 200, 201, 201, 200, 200, 201,
               201 } },
    };
    // The sizes grow 8, 12, 16, 24: luma alone, then chroma halved both ways, then each chroma row
    // doubled, then each chroma sample doubled across too.
    for (const auto& c : cases)
    {
        Clip out = withChroma(src, c.csp);
        EXPECT_EQ(out.csp, c.csp);
        EXPECT_EQ(out.pictures[0], c.picture) << c.csp;
        EXPECT_EQ(out.pictureBytes(), c.picture.size()) << c.csp;
    }
}

TEST(Clips, CropKeepsTheTopLeftOfEveryPlane)
{
    const Clip src = withChroma(tinyClip(), 3);   // chroma 100 100 101 101 / 200 200 201 201 a row
    Clip out = cropped(src, 2, 1);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 1);
    EXPECT_EQ(out.pictures[0], (std::vector<uint8_t>{ 0, 1, 100, 100, 200, 200 }));
    // In 4:2:0 the chroma planes shrink by half as much: a 2x2 crop keeps one sample of each, 100
    // and 200.
    out = cropped(tinyClip(), 2, 2);
    EXPECT_EQ(out.pictures[0], (std::vector<uint8_t>{ 0, 1, 4, 5, 100, 200 }));
}

TEST(Clips, TenBitKeepsTheEndsOfTheRange)
{
    Clip src = tinyClip();
    src.pictures[0][0] = 255;
    src.pictures[0][1] = 128;
    Clip out = toTenBit(src);
    EXPECT_EQ(out.depth, 10);
    // Twelve samples at two bytes each.
    ASSERT_EQ(out.pictures[0].size(), 24u);
    // Samples are stored low byte first. A plain shift by two would turn 255 into 1020 and miss
    // the top of the range, and would make 128 into 512 instead of 514.
    EXPECT_EQ(out.pictures[0][0] | out.pictures[0][1] << 8, 1023);
    EXPECT_EQ(out.pictures[0][2] | out.pictures[0][3] << 8, 514);
    EXPECT_EQ(out.pictures[0][4] | out.pictures[0][5] << 8, 8);
}

TEST(Clips, Y4mRoundTripInEveryFormat)
{
    for (int csp = 0; csp < 4; csp++)
        for (int depth : { 8, 10 })
        {
            Clip c = withChroma(tinyClip(), csp);
            if (depth == 10)
                c = toTenBit(c);
            c.pictures.push_back(c.pictures[0]);
            // Makes the second picture differ from the first, so a reader that returned the first
            // one twice would be caught.
            c.pictures[1][0] ^= 1;
            std::string path = tempPath("clip" + std::to_string(csp) + "_" + std::to_string(depth) + ".y4m");
            ASSERT_TRUE(writeY4M(path, c));
            Clip back;
            std::string error;
            // The count is an upper limit: the file has two pictures and asking for ten is no
            // error.
            ASSERT_TRUE(readY4M(path, 10, back, error)) << error;
            EXPECT_EQ(back.csp, csp);
            EXPECT_EQ(back.depth, depth);
            EXPECT_EQ(back.pictures, c.pictures) << csp << " " << depth;
            // Fewer pictures when asked.
            ASSERT_TRUE(readY4M(path, 1, back, error)) << error;
            EXPECT_EQ(back.pictures.size(), 1u);
        }
}

TEST(Clips, LoadsTheFirstPicturesOfANaturalClip)
{
    Clip c;
    std::string error;
    ASSERT_TRUE(loadClip("dog_352x288_41f.y4m", 0, 10, c, error)) << error;
    EXPECT_EQ(c.width, 352);
    EXPECT_EQ(c.height, 288);
    EXPECT_EQ(c.csp, 1);
    EXPECT_EQ(c.pictures.size(), 10u);
    // The two pictures must differ, or the comparison below could not tell a clip read from
    // picture 9 from one read from the start.
    EXPECT_NE(c.pictures[0], c.pictures[9]);

    // From a later picture on: its first picture is the whole clip's tenth.
    Clip later;
    ASSERT_TRUE(loadClip("dog_352x288_41f.y4m", 9, 3, later, error)) << error;
    EXPECT_EQ(later.pictures.size(), 3u);
    EXPECT_EQ(later.pictures[0], c.pictures[9]);
    // Pictures count from 0, so in a clip of 41 the number 41 is the first one past the end.
    EXPECT_FALSE(loadClip("dog_352x288_41f.y4m", 41, 1, later, error));
    EXPECT_NE(error.find("has no picture 41"), std::string::npos) << error;

    EXPECT_FALSE(loadClip("absent_16x16_1f.y4m", 0, 10, c, error));
    EXPECT_NE(error.find("scripts/setup.sh"), std::string::npos) << error;
}

TEST(EncodeCheck, SamePicturesNamesTheFirstDifference)
{
    Clip layout = withChroma(tinyClip(), 3);   // 4x2, three 8-sample planes
    std::vector<uint8_t> want = layout.raw();
    want.insert(want.end(), want.begin(), want.end());   // two pictures
    struct Case
    {
        const char* what;
        // All ones means that no byte is changed.
        size_t index;    // the byte changed, or
        int sizeChange;  // bytes cut or added
        const char* message;
    } cases[] = {
        { "equal", ~(size_t)0, 0, nullptr },
        { "second picture Cr", 24 + 16 + 4 + 3, 0, "picture 1 plane 2 at (3, 1)" },
        { "short", ~(size_t)0, -1, "ends inside picture 1 plane 2" },
        { "long", ~(size_t)0, 2, "50 bytes, 48 expected" },
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> got = want;
        // For the Cr case the index is 47: one picture of 24 bytes, two planes of 8, one row of 4,
        // then column 3.
        if (c.index != ~(size_t)0)
            got[c.index] ^= 4;
        // A change of -1 wraps when converted to size_t, and the sum wraps back, giving 48 - 1 =
        // 47 bytes.
        got.resize(got.size() + c.sizeChange);
        ::testing::AssertionResult r = samePictures(got, want, layout, "test");
        EXPECT_EQ((bool)r, c.message == nullptr) << c.what;
        if (c.message)
        {
            EXPECT_NE(std::string(r.message()).find(c.message), std::string::npos) << c.what << ": " << r.message();
        }
    }
    // Two bytes a sample above 8 bits: a high-byte difference names one sample.
    Clip ten = toTenBit(tinyClip());
    std::vector<uint8_t> got = ten.raw();
    // Byte 5 is the high byte of sample 2, whose value is 8, so flipping its lowest bit adds 256
    // and gives 264.
    got[5] ^= 1;
    ::testing::AssertionResult r = samePictures(got, ten.raw(), ten, "ten");
    EXPECT_NE(std::string(r.message()).find("picture 0 plane 0 at (2, 0): 264, expected 8"), std::string::npos)
        << r.message();
}

// A stand-in for the program: writes a prepared stream to -o and a prepared
// recon to --recon, or fails with the given status.
std::string standIn(const std::string& stream, const std::string& recon, int status)
{
    // The loop steps over arguments it does not know and takes the value after --recon and -o.
    // Both files are copied before the exit, so a failing status still leaves outputs behind.
    std::string path = tempPath("standin.sh");
    writeFile(path, "#!/bin/sh\n"
                    "while [ $# -gt 0 ]; do\n"
                    "  case \"$1\" in --recon) r=\"$2\"; shift;; -o) o=\"$2\"; shift;; esac; shift\n"
                    "done\n"
                    "cp " + streamcheck::quote(stream) + " \"$o\" && cp " + streamcheck::quote(recon) + " \"$r\"\n"
                    "echo 'stand-in ran' >&2\nexit " + std::to_string(status) + "\n");
    // A script started by its path needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
}

TEST(EncodeCheck, DecodesWithBothDecodersAndComparesWithTheRecon)
{
    for (int csp = 0; csp < 4; csp++)
    {
        SCOPED_TRACE(csp);
        // A grey intra picture, hash included, as the program's output.
        syntaxtest::StreamConfig cfg(48, 32, csp);
        syntaxtest::Sequence seq(cfg);
        zorv::Slice slice;
        syntaxtest::writeIdr(seq, slice);
        const std::string stream = seq.save(("grey" + std::to_string(csp) + ".hevc").c_str());

        Clip source;
        source.width = 48;
        source.height = 32;
        source.csp = csp;
        // The byte count follows from the width, height and format, so those are set first.
        source.pictures.push_back(std::vector<uint8_t>(source.pictureBytes(), 128));
        const std::string recon = tempPath("recon" + std::to_string(csp) + ".yuv");
        writeFile(recon, std::string(source.pictureBytes(), (char)128));

        EncodeJob job;
        job.source = &source;
        job.input = "unused.y4m";
        job.lossless = true;
        EncodeResult result;
        EXPECT_TRUE(encodeAndCheck(standIn(stream, recon, 0), job, "good", result));
        EXPECT_FALSE(result.stream.empty());

        // A recon that differs from the decoded picture in one sample.
        std::string wrong(source.pictureBytes(), (char)128);
        // The last luma byte, index 48 * 32 - 1 = 1535, which is column 47 of row 31.
        wrong[source.planeBytes(0) - 1] = 127;
        const std::string wrongRecon = tempPath("wrong" + std::to_string(csp) + ".yuv");
        writeFile(wrongRecon, wrong);
        ::testing::AssertionResult r = encodeAndCheck(standIn(stream, wrongRecon, 0), job, "wrong", result);
        EXPECT_FALSE(r);
        EXPECT_NE(std::string(r.message()).find("refdec output against the recon: picture 0 plane 0 at (47, 31)"),
                  std::string::npos)
            << r.message();

        // Lossless: the decoded pictures must be the source.
        Clip other = source;
        // The recon still matches the decoded picture here, so only the comparison with the source
        // can fail.
        other.pictures[0][0] = 0;
        job.source = &other;
        r = encodeAndCheck(standIn(stream, recon, 0), job, "source", result);
        EXPECT_FALSE(r);
        EXPECT_NE(std::string(r.message()).find("lossless: decoded against the source"), std::string::npos)
            << r.message();
        // Puts the matching source back, so that in the next run the exit status is the only thing
        // wrong. It also drops the pointer to the local copy.
        job.source = &source;

        // A failed run fails the check with the program's messages.
        r = encodeAndCheck(standIn(stream, recon, 4), job, "status", result);
        EXPECT_FALSE(r);
        EXPECT_NE(std::string(r.message()).find("exited with 4:\nstand-in ran"), std::string::npos) << r.message();
    }
}

TEST(EncodeCheck, AStreamTheDecoderRefusesFails)
{
    Clip source;
    source.width = 48;
    source.height = 32;
    source.pictures.push_back(std::vector<uint8_t>(source.pictureBytes(), 128));
    const std::string recon = tempPath("recon.yuv");
    writeFile(recon, std::string(source.pictureBytes(), (char)128));
    const std::string junk = tempPath("refused-input.hevc");
    // The length is given because the text begins with zero bytes, and a string built without it
    // would be empty. The bytes are a start code, a two-byte unit header and one byte of payload,
    // with no picture to decode.
    writeFile(junk, std::string("\0\0\0\1\x40\x01\x0c", 7));
    EncodeJob job;
    job.source = &source;
    job.input = "unused.y4m";
    EncodeResult result;
    ::testing::AssertionResult r = encodeAndCheck(standIn(junk, recon, 0), job, "junk", result);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("refdec"), std::string::npos) << r.message();
}

// Three- and four-byte start codes, a unit ending in the stream's last byte,
// an empty stream.
TEST(EncodeCheck, NalUnitSizesLeaveTheStartCodesOut)
{
    const struct
    {
        const char* name;
        std::vector<uint8_t> stream;
        // The type is bits 1 to 6 of the first byte: 0x40 gives 32 and 0x26 gives 19. In the
        // second case the extra zero belongs to the four-byte start code, so the unit before it
        // has 4 bytes, not 5.
        std::vector<std::pair<int, size_t>> units;   // type, bytes
    } cases[] = {
        { "four then three", { 0, 0, 0, 1, 0x40, 1, 0xc, 0, 0, 1, 0x26, 1, 0xaf }, { { 32, 3 }, { 19, 3 } } },
        { "three then four", { 0, 0, 1, 0x4e, 1, 5, 0x80, 0, 0, 0, 1, 0x4c, 1, 0xff, 0x80 }, { { 39, 4 }, { 38, 4 } } },
        { "one unit", { 0, 0, 1, 0x02, 1 }, { { 1, 2 } } },
        { "empty", {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, size_t>> got;
        for (const NalUnitSize& u : nalUnitSizes(c.stream))
            got.emplace_back(u.type, u.bytes);
        EXPECT_EQ(got, c.units);
    }
}

} // namespace
