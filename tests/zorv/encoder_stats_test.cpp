// The end-of-encode figures: the flat interface's statistics record and the
// summary lines, from totals the tests set on an Encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/common.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/slicetype.h"

using namespace zorv;
using zorv_test::stderrOf;
using zorv_test::validParam;

namespace {

// Feeds known totals into the per-type and overall accumulators of an Encoder, then compares the
// printed summary and the fetched record with fixed figures. Totals are sums over pictures, so
// averages come from dividing by numPics, and the accumulator counts a picture on each addBits
// call; this helper therefore adds empty entries first and the real bit total directly. statsAll
// is not derived from the other three here, so a test must set it to match them. Elapsed time is
// measured and is checked by range.
void setTotals(EncStats& s, uint32_t pics, double qp, uint64_t bits, double y, double u, double v, double ssim)
{
    for (uint32_t i = 0; i < pics; i++)
        s.addBits(0);
    s.addQP(qp);
    s.accBits += bits;
    s.addPsnr(y, u, v);
    s.addSsim(ssim);
}

// The closing line: its measured elapsed time and rate, then the fixed rest.
void expectClosingLine(const std::string& line, int pictures, double minElapsed, const std::string& rest)
{
    int n = 0, restStart = -1;
    double elapsed = 0, fps = 0;
    ASSERT_EQ(sscanf(line.c_str(), "\nencoded %d frames in %lfs (%lf fps), %n", &n, &elapsed, &fps, &restStart), 3)
        << line;
    // sscanf does not count %n in its result, so a mismatch in the text just before it shows only
    // as restStart still being -1.
    ASSERT_GE(restStart, 0) << line;
    EXPECT_EQ(n, pictures);
    // The tests set the start time minElapsed seconds in the past, so that is the lower bound; the
    // extra 5 leave room for a slow machine.
    EXPECT_GE(elapsed, minElapsed);
    EXPECT_LT(elapsed, minElapsed + 5);
    EXPECT_NEAR(fps, pictures / elapsed, 0.01);
    EXPECT_EQ(line.substr(restStart), rest);
}

class Stats : public testing::Test
{
protected:
    zorv_param p = validParam(352, 288);
    Encoder enc;
    void SetUp() override
    {
        p.psnr = 0;
        p.ssim = 0;
        p.logLevel = ZORV_LOG_INFO;
        enc.param = &p;
    }
    void TearDown() override { enc.param = nullptr; }
    // One I, two P, one B picture.
    void fourPictures()
    {
        setTotals(enc.statsI, 1, 30, 200000, 40, 41, 42, 0.9);
        setTotals(enc.statsP, 2, 66, 400000, 80, 82, 84, 1.8);
        setTotals(enc.statsB, 1, 35, 211008, 40, 41, 42, 0.9);
        setTotals(enc.statsAll, 4, 131, 811008, 160, 164, 168, 3.6);
    }
};

TEST_F(Stats, AccumulatorAddsSumsAndCountsPicturesByBits)
{
    EncStats s;
    s.addPsnr(40, 41, 42);
    s.addPsnr(30, 31, 32);
    s.addSsim(0.5);
    s.addQP(20);
    s.addBits(100);
    s.addBits(50);
    EXPECT_DOUBLE_EQ(s.psnrSumY, 70);
    EXPECT_DOUBLE_EQ(s.psnrSumU, 72);
    EXPECT_DOUBLE_EQ(s.psnrSumV, 74);
    EXPECT_DOUBLE_EQ(s.globalSsim, 0.5);
    EXPECT_DOUBLE_EQ(s.totalQp, 20);
    EXPECT_EQ(s.accBits, 150u);
    // Two addBits calls make two pictures; the two addPsnr calls and the single addQP do not
    // count.
    EXPECT_EQ(s.numPics, 2u);
}

struct StringCase
{
    int psnr, ssim;
    uint32_t fpsNum, fpsDenom;
    const char* text;
};

TEST_F(Stats, StatsStringFormsOneLinePerSliceType)
{
    // 400000 bits over 2 pictures at 25 a second are 5000 kb/s; at 30000/1001 they are 5994.01.
    // SSIM is shown as the mean 1.8 / 2 = 0.9 and as -10 log10(1 - 0.9) = 10 dB.
    const StringCase cases[] = {
        { 0, 0, 25, 1, "     2, Avg QP:33.00  kb/s: 5000.00 " },
        { 1, 0, 25, 1, "     2, Avg QP:33.00  kb/s: 5000.00   PSNR Mean: Y:40.000 U:41.000 V:42.000" },
        { 0, 1, 25, 1, "     2, Avg QP:33.00  kb/s: 5000.00   SSIM Mean: 0.900000 (10.000dB)" },
        // A fractional rate stays fractional: 29.97 pictures a second.
        { 0, 0, 30000, 1001, "     2, Avg QP:33.00  kb/s: 5994.01 " },
    };
    setTotals(enc.statsP, 2, 66, 400000, 80, 82, 84, 1.8);
    for (const StringCase& c : cases)
    {
        p.psnr = c.psnr;
        p.ssim = c.ssim;
        p.fpsNum = c.fpsNum;
        p.fpsDenom = c.fpsDenom;
        char buffer[200];
        EXPECT_STREQ(enc.statsString(enc.statsP, buffer), c.text);
    }
}

TEST_F(Stats, SummaryLinesInOrder)
{
    p.psnr = 1;
    p.ssim = 1;
    p.weightp = 1;
    p.weightb = 1;
    // The ratio expected below is 4.00: one 352x288 picture at 8 bits a luma sample is 811008
    // bits, so four pictures are four times the coded total.
    p.lossless = 1;
    p.multiPassOptRps = 1;
    p.statsRead = 1;
    p.bframes = 2;
    fourPictures();
    enc.weightedPLuma = 1;
    enc.weightedPChroma = 0;
    enc.weightedBLuma = 1;
    enc.weightedBChroma = 1;
    enc.rpsInSpsCount = 6;
    Lookahead lookahead(&p, nullptr);
    // The counted runs are 1 + 2 + 1 = 4, hence 25%, 50%, 25%; the 50 past the limit would distort
    // these shares if it entered the sum.
    lookahead.bframeHistogram[0] = 1;
    lookahead.bframeHistogram[1] = 2;
    lookahead.bframeHistogram[2] = 1;
    lookahead.bframeHistogram[3] = 50;   // past bframes: not counted
    RateControl rc(p);
    rc.numEntries = 8;
    enc.lookahead = &lookahead;
    enc.rateControl = &rc;
    enc.encodeStartTime = zorv_mdate() - 2000000;
    std::string log = stderrOf([&] { enc.printSummary(); });
    // Both are locals and ASSERT_GE can leave the test early, so they are detached before the
    // checks.
    enc.lookahead = nullptr;
    enc.rateControl = nullptr;

    const std::string head =
        "zorv [info]: frame I:      1, Avg QP:30.00  kb/s: 5000.00   PSNR Mean: Y:40.000 U:41.000 V:42.000"
        "  SSIM Mean: 0.900000 (10.000dB)\n"
        "zorv [info]: frame P:      2, Avg QP:33.00  kb/s: 5000.00   PSNR Mean: Y:40.000 U:41.000 V:42.000"
        "  SSIM Mean: 0.900000 (10.000dB)\n"
        "zorv [info]: frame B:      1, Avg QP:35.00  kb/s: 5275.20   PSNR Mean: Y:40.000 U:41.000 V:42.000"
        "  SSIM Mean: 0.900000 (10.000dB)\n"
        "zorv [info]: Weighted P-Frames: Y:50.0% UV:0.0%\n"
        "zorv [info]: Weighted B-Frames: Y:100.0% UV:100.0%\n"
        "zorv [info]: consecutive B-frames: 25.0% 50.0% 25.0% \n"
        "zorv [info]: lossless compression ratio 4.00::1\n"
        "zorv [info]: RPS in SPS: 6 frames (75.00%), RPS not in SPS: 2 frames (25.00%)\n";
    // substr throws when it starts past the end, so a log that is too short has to stop the test
    // here.
    ASSERT_GE(log.size(), head.size()) << log;
    // The closing line's means come from statsAll: 131 / 4 = 32.75 for QP, 811008 / 4 x 25 / 1000
    // = 5068.80 kb/s and (6 x 40 + 41 + 42) / 8 = 40.375 for PSNR, where luma weighs six times as
    // much as each chroma plane.
    EXPECT_EQ(log.substr(0, head.size()), head);
    // The elapsed time is the only measured figure.
    expectClosingLine(log.substr(head.size()), 4, 2.0,
                      "5068.80 kb/s, Avg QP:32.75, Global PSNR: 40.375, SSIM Mean Y: 0.9000000 (10.000 dB)\n");
}

TEST_F(Stats, SummaryLeavesOutWhatDoesNotApply)
{
    // Only P pictures, no weighting, no lookahead runs, no metrics.
    p.weightp = 1;   // applies: P pictures exist
    p.weightb = 1;   // does not: no B pictures
    setTotals(enc.statsP, 2, 66, 400000, 0, 0, 0, 0);
    setTotals(enc.statsAll, 2, 66, 400000, 0, 0, 0, 0);
    enc.encodeStartTime = zorv_mdate() - 1000000;
    std::string log = stderrOf([&] { enc.printSummary(); });
    // No weighted picture was recorded, yet the line appears with 0.0%: it depends on weightp and
    // on P pictures existing.
    const std::string head = "zorv [info]: frame P:      2, Avg QP:33.00  kb/s: 5000.00 \n"
                             "zorv [info]: Weighted P-Frames: Y:0.0% UV:0.0%\n";
    ASSERT_GE(log.size(), head.size()) << log;
    EXPECT_EQ(log.substr(0, head.size()), head);
    expectClosingLine(log.substr(head.size()), 2, 1.0, "5000.00 kb/s, Avg QP:33.00\n");

    p.logLevel = ZORV_LOG_WARNING;
    EXPECT_EQ(stderrOf([&] { enc.printSummary(); }), "");
}

TEST_F(Stats, NoPictures)
{
    p.psnr = 1;
    p.ssim = 1;
    p.multiPassOptRps = 1;
    p.statsRead = 1;
    RateControl rc(p);
    // Zero entries must give 0.00% rather than a division by zero.
    rc.numEntries = 0;
    enc.rateControl = &rc;
    enc.encodeStartTime = zorv_mdate();
    std::string log = stderrOf([&] { enc.printSummary(); });
    EXPECT_EQ(log, "zorv [info]: RPS in SPS: 0 frames (0.00%), RPS not in SPS: 0 frames (0.00%)\n"
                   "\nencoded 0 frames\n");

    zorv_stats s;
    // A nonzero fill, so a field that fetchStats skips cannot pass as 0.
    memset(&s, 0x7f, sizeof(s));
    enc.fetchStats(&s, sizeof(s));
    enc.rateControl = nullptr;
    EXPECT_EQ(s.encodedPictureCount, 0u);
    EXPECT_EQ(s.accBits, 0u);
    EXPECT_EQ(s.globalPsnr, 0.0);
    EXPECT_EQ(s.globalSsim, 0.0);
    EXPECT_EQ(s.elapsedVideoTime, 0.0);
    EXPECT_EQ(s.bitrate, 0.0);
    EXPECT_EQ(s.maxFALL, 0);
    EXPECT_GE(s.elapsedEncodeTime, 0.0);
    for (const zorv_sliceType_stats* t : { &s.statsI, &s.statsP, &s.statsB })
    {
        EXPECT_EQ(t->numPics, 0);
        // No quotient of a zero count: every figure is a plain 0.
        for (double v : { t->avgQp, t->bitrate, t->psnrY, t->psnrU, t->psnrV, t->ssim })
            EXPECT_EQ(v, 0.0);
    }
}

TEST_F(Stats, FetchStatsFillsTheRecordOnlyWhenItFits)
{
    fourPictures();
    enc.weightedPLuma = 1;
    enc.statsAll.totalLumaLevel = 4 * 100.75;
    enc.statsAll.maxLumaLevel = 235;
    enc.encodeStartTime = zorv_mdate() - 500000;
    p.fpsNum = 30000;
    p.fpsDenom = 1001;

    zorv_stats s;
    for (size_t size : { (size_t)3, sizeof(zorv_stats) - 1 })
    {
        memset(&s, 0x11, sizeof(s));
        enc.fetchStats(&s, size);
        // Both records get the same fill, padding included, so memcmp shows that not a single byte
        // changed.
        zorv_stats untouched;
        memset(&untouched, 0x11, sizeof(untouched));
        EXPECT_EQ(memcmp(&s, &untouched, sizeof(s)), 0) << size;
    }

    // 240 has to cover the record: were zorv_stats to grow beyond it, the call would write
    // nothing, as in the loop above.
    enc.fetchStats(&s, 240);
    // The per-plane global values are sums over the 4 pictures; globalPsnr is the weighted mean,
    // 1292 / 32 = 40.375.
    EXPECT_DOUBLE_EQ(s.globalPsnrY, 160);
    EXPECT_DOUBLE_EQ(s.globalPsnrU, 164);
    EXPECT_DOUBLE_EQ(s.globalPsnrV, 168);
    EXPECT_DOUBLE_EQ(s.globalPsnr, (6 * 160 + 164 + 168) / 32.0);
    EXPECT_DOUBLE_EQ(s.globalSsim, 0.9);
    EXPECT_GE(s.elapsedEncodeTime, 0.5);
    EXPECT_LT(s.elapsedEncodeTime, 60);
    EXPECT_DOUBLE_EQ(s.elapsedVideoTime, 4 * 1001 / 30000.0);
    EXPECT_DOUBLE_EQ(s.bitrate, 811008 * 0.001 / (4 * 1001 / 30000.0));
    EXPECT_EQ(s.accBits, 811008u);
    EXPECT_EQ(s.encodedPictureCount, 4u);
    EXPECT_EQ(s.totalWPFrames, 1u);
    EXPECT_EQ(s.maxCLL, 235);
    // 403 / 4 = 100.75 is cut to 100, not rounded to 101.
    EXPECT_EQ(s.maxFALL, 100);

    EXPECT_EQ(s.statsP.numPics, 2);
    EXPECT_DOUBLE_EQ(s.statsP.avgQp, 33);
    EXPECT_DOUBLE_EQ(s.statsP.bitrate, 30000.0 / 1001 * 0.001 * 400000 / 2);
    EXPECT_DOUBLE_EQ(s.statsP.psnrY, 40);
    EXPECT_DOUBLE_EQ(s.statsP.psnrU, 41);
    EXPECT_DOUBLE_EQ(s.statsP.psnrV, 42);
    // The per-type SSIM is in decibels, while globalSsim above is the plain mean 0.9.
    EXPECT_NEAR(s.statsP.ssim, 10.0, 1e-9);   // -10 log10(1 - 0.9)
    EXPECT_EQ(s.statsI.numPics, 1);
    EXPECT_DOUBLE_EQ(s.statsI.avgQp, 30);
    EXPECT_EQ(s.statsB.numPics, 1);
    EXPECT_DOUBLE_EQ(s.statsB.bitrate, 30000.0 / 1001 * 0.001 * 211008);
}

} // namespace
