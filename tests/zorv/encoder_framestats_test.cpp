// A finished picture's figures: PSNR and SSIM from the frame encoder's sums,
// the totals it feeds and the statistics record the CSV log prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"

using namespace zorv;
using zorv_test::validParam;

namespace {

// Feeds hand-set sums and times to the encoder's end-of-picture accounting and checks both
// results: the per-picture record and the running totals. The fixture links an encoder, a frame
// encoder and one P picture by plain pointers, and each test changes a few inputs before calling
// finishFrameStats. The totals live in the encoder and grow with each call within a test, so later
// expectations depend on how many calls came before. GoogleTest builds a fresh fixture for each
// test, so nothing carries over between tests.
class FrameStatsTest : public testing::Test
{
protected:
    zorv_param p = validParam(64, 32);
    Encoder enc;
    FrameEncoder fe;
    Frame frame;
    FrameData data;
    Slice slice;
    PicYuv recon;
    PicYuv input;
    zorv_frame_stats rec;

    // Links the members and gives them figures whose results are easy to work out by hand; tests
    // override only what they examine.
    void SetUp() override
    {
        p.psnr = 1;
        p.ssim = 1;
        p.ctuDepth = 2;
        enc.param = &p;
        data.slice = &slice;
        data.avgQpAq = 31.5;
        memset(&data.frameStats, 0, sizeof(data.frameStats));
        frame.encData = &data;
        frame.reconPic = &recon;
        frame.fencPic = &input;
        // With the last IDR at 8, the record counts this picture as 12 - 8 = 4 and its references
        // 11 and 10 as 3 and 2.
        frame.poc = 12;
        frame.encodeStartTime = zorv_mdate();
        frame.lowres.sliceType = LOWRES_TYPE_P;
        frame.lowres.isScenecut = false;
        frame.lowres.costRatio = 0.5;
        slice.sliceType = P_SLICE;
        slice.lastIdrPoc = 8;
        slice.numRefIdx[0] = 2;
        slice.numRefIdx[1] = 0;
        slice.refPocs[0][0] = 11;
        slice.refPocs[0][1] = 10;
        recon.width = 64;
        recon.height = 32;
        recon.chromaShiftH = recon.chromaShiftV = 1;
        input.avgLumaLevel = 100.5;
        input.maxLumaLevel = 200;
        input.minLumaLevel = 16;
        // A plane without any error has no finite PSNR; the tests expect the fixed figure 99.99
        // for it.
        fe.ssdY = fe.ssdU = fe.ssdV = 0;
        fe.ssim = 0;
        fe.ssimCnt = 0;
        fe.accessUnitBits = 1000;
        fe.activeWorkerCount = 0;
        fe.totalActiveWorkerCount = 0;
        fe.activeWorkerCountSamples = 0;
        fe.countRowBlocks = 3;
        // Times are in microseconds and the record's are in milliseconds: row 0 waits 3000 - 1000
        // = 2.0, references take 4000 - 3000 = 1.0 and the wall time is 9000 - 3000 = 6.0.
        fe.startCompressTime = 1000;
        fe.row0WaitTime = 3000;
        fe.allRefsAvailableTime = 4000;
        fe.endCompressTime = 9000;
        fe.sliceTypeWaitTime = 500;
        fe.totalWorkerElapsedTime = 7000;
        fe.totalNoWorkerTime = 250;
        // Fills the record with a pattern so that a field left unwritten can be told from one
        // written as zero.
        memset(&rec, 0x55, sizeof(rec));
    }
    // The parameters are a member of the fixture, so the encoder is detached from them before its
    // destructor runs.
    void TearDown() override { enc.param = nullptr; }
};

// Chroma shifts of one sampling format, as the reconstructed picture carries them.
struct AreaCase
{
    const char* name;
    uint32_t shiftH, shiftV;
};

// Squared errors are chosen from the visible area of each plane, so a PSNR taken over the padded
// width would show: 64 columns instead of 48 would give about 11.25 dB for luma, not 10.
TEST_F(FrameStatsTest, EachPlaneAgainstItsOwnArea)
{
    const AreaCase cases[] = { { "420", 1, 1 }, { "422", 1, 0 }, { "444", 0, 0 } };
    for (const AreaCase& c : cases)
    {
        recon.chromaShiftH = c.shiftH;
        recon.chromaShiftV = c.shiftV;
        enc.sps.confWinRightOffset = 16;   // 48 x 32 visible
        const double lumaArea = 48 * 32;
        const double chromaArea = (48 >> c.shiftH) * (32 >> c.shiftV);
        // The divisions come out whole, so the cast loses nothing: 65025 * 1536 / 10 = 9987840 for
        // luma and, at 4:2:0, 65025 * 384 / 100 = 249696 for U.
        fe.ssdY = (uint64_t)(255 * 255 * lumaArea / 10);     // 10 dB
        fe.ssdU = (uint64_t)(255 * 255 * chromaArea / 100);  // 20 dB
        fe.ssdV = 0;
        enc.finishFrameStats(&frame, &fe, &rec, 12);
        EXPECT_NEAR(rec.psnrY, 10.0, 1e-9) << c.name;
        EXPECT_NEAR(rec.psnrU, 20.0, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(rec.psnrV, 99.99) << c.name;
        // The combined figure weighs luma six times and each chroma plane once: (60 + 20 + 99.99)
        // / 8 = 22.49875.
        EXPECT_NEAR(rec.psnr, (6 * 10.0 + 20.0 + 99.99) / 8, 1e-9) << c.name;
    }
    // Totals are sums over pictures, not means: three calls add 3 * 20 for U and 3 * 10 for Y.
    EXPECT_NEAR(enc.statsAll.psnrSumU, 60.0, 1e-9);
    EXPECT_NEAR(enc.statsP.psnrSumY, 30.0, 1e-9);
}

// Slice type and lookahead type are set separately because the printed character needs both.
struct TypeCase
{
    int sliceType;
    int lowresType;
    char character;
};

// The lookahead type picks the letter's case (IDR and referenced B in capitals), while the totals
// are split by slice type alone.
TEST_F(FrameStatsTest, SliceTypeCharacterAndTotals)
{
    const TypeCase cases[] = {
        { I_SLICE, LOWRES_TYPE_IDR, 'I' }, { I_SLICE, LOWRES_TYPE_I, 'i' }, { P_SLICE, LOWRES_TYPE_P, 'P' },
        { B_SLICE, LOWRES_TYPE_BREF, 'B' }, { B_SLICE, LOWRES_TYPE_B, 'b' },
    };
    for (const TypeCase& c : cases)
    {
        slice.sliceType = c.sliceType;
        frame.lowres.sliceType = c.lowresType;
        enc.finishFrameStats(&frame, &fe, &rec, 12);
        EXPECT_EQ(rec.sliceType, c.character);
    }
    EXPECT_EQ(enc.statsAll.numPics, 5u);
    EXPECT_EQ(enc.statsI.numPics, 2u);
    EXPECT_EQ(enc.statsP.numPics, 1u);
    EXPECT_EQ(enc.statsB.numPics, 2u);
    EXPECT_EQ(enc.statsAll.accBits, 5000u);
    // Two B pictures at an average QP of 31.5 add up to 63.
    EXPECT_DOUBLE_EQ(enc.statsB.totalQp, 63);
    EXPECT_DOUBLE_EQ(enc.statsAll.totalLumaLevel, 5 * 100.5);
    EXPECT_EQ(enc.statsAll.maxLumaLevel, 200);
    // The order counts from 0, so the fifth record holds 4.
    EXPECT_EQ(rec.encoderOrder, 4);
}

// The frame encoder's SSIM is a sum over windows, so the mean is 3.6 / 4 = 0.9; with a count of
// zero the result is 0 and no division takes place.
TEST_F(FrameStatsTest, SsimOnlyFromMeasuredWindows)
{
    enc.finishFrameStats(&frame, &fe, &rec, 12);   // no window measured
    EXPECT_EQ(rec.ssim, 0.0);
    fe.ssim = 3.6;
    fe.ssimCnt = 4;
    // Without a record the totals still grow, so two pictures are counted below but only one
    // output.
    enc.finishFrameStats(&frame, &fe, nullptr, 12);
    EXPECT_DOUBLE_EQ(enc.statsAll.globalSsim, 0.9);
    EXPECT_DOUBLE_EQ(enc.statsP.globalSsim, 0.9);
    EXPECT_EQ(enc.outputCount, 1);   // only filled records are counted
    EXPECT_EQ(enc.statsAll.numPics, 2u);
}

// Reuses one record at rising log levels: what a level does not cover must still hold the fill
// pattern, and what it adds must appear.
TEST_F(FrameStatsTest, RecordFieldsByLevel)
{
    data.frameStats.percentSkipCu[0] = 10;
    data.frameStats.percentSkipCu[2] = 30;
    data.frameStats.percentSkipCu[3] = 40;
    data.frameStats.percentIntraDistribution[1][2] = 7;
    data.frameStats.puTotal[1] = 8;
    // Shares are taken of the depth's own total: 2 of 8 gives 25 percent skipped, 6 of 8 gives 75
    // percent inter.
    data.frameStats.puSkip[1] = 2;
    data.frameStats.puInter[1][2] = 6;
    data.frameStats.puSkip[0] = 5;   // depth 0 has no PU total: its shares are 0
    data.frameStats.puTotal[4] = 4;
    data.frameStats.puIntraNxN = 1;

    p.csvLogLevel = 0;
    // The last argument is the newest input picture's number; the latency is 15 - 12 = 3.
    enc.finishFrameStats(&frame, &fe, &rec, 15);
    EXPECT_EQ(rec.poc, 4);            // 12 - last IDR 8
    EXPECT_EQ(rec.frameLatency, 3);
    EXPECT_EQ(rec.bits, 1000u);
    EXPECT_EQ(rec.list0POC[0], 3);
    EXPECT_EQ(rec.list0POC[1], 2);
    // Slots past the two references in use are written as -1 up to the end of the list.
    EXPECT_EQ(rec.list0POC[2], -1);
    EXPECT_EQ(rec.list0POC[15], -1);
    EXPECT_EQ(rec.list1POC[0], 0x55555555);   // P: list 1 untouched
    EXPECT_EQ(rec.maxLumaLevel, 200);
    EXPECT_EQ(rec.minLumaLevel, 16);
    zorv_frame_stats untouched;
    memset(&untouched, 0x55, sizeof(untouched));
    // Compares bytes, since the pattern is only a marker here and not a meaningful number.
    EXPECT_EQ(memcmp(&rec.percentSkipCu, &untouched.percentSkipCu, sizeof(rec.percentSkipCu)), 0);
    EXPECT_EQ(memcmp(&rec.wallTime, &untouched.wallTime, sizeof(double)), 0);

    p.csvLogLevel = 1;
    enc.finishFrameStats(&frame, &fe, &rec, 15);
    EXPECT_EQ(rec.percentSkipCu[0], 10);
    EXPECT_EQ(rec.percentSkipCu[2], 30);
    EXPECT_EQ(memcmp(&rec.percentSkipCu[3], &untouched.percentSkipCu[3], sizeof(double)), 0);   // past depth 2
    EXPECT_EQ(rec.percentIntraDistribution[1][2], 7);
    EXPECT_EQ(memcmp(&rec.percentSkipPu, &untouched.percentSkipPu, sizeof(rec.percentSkipPu)), 0);

    p.csvLogLevel = 2;
    enc.finishFrameStats(&frame, &fe, &rec, 15);
    EXPECT_DOUBLE_EQ(rec.decideWaitTime, 0.5);
    EXPECT_DOUBLE_EQ(rec.row0WaitTime, 2.0);
    EXPECT_DOUBLE_EQ(rec.wallTime, 6.0);
    EXPECT_DOUBLE_EQ(rec.refWaitWallTime, 1.0);
    EXPECT_DOUBLE_EQ(rec.totalCTUTime, 7.0);
    EXPECT_DOUBLE_EQ(rec.stallTime, 0.25);
    EXPECT_DOUBLE_EQ(rec.avgWPP, 1.0);   // no samples
    EXPECT_EQ(rec.countRowBlocks, 3);
    EXPECT_DOUBLE_EQ(rec.ipCostRatio, 0.5);
    EXPECT_DOUBLE_EQ(rec.percentSkipPu[1], 25);
    EXPECT_DOUBLE_EQ(rec.percentInterPu[1][2], 75);
    EXPECT_EQ(rec.percentSkipPu[0], 0.0);
    EXPECT_DOUBLE_EQ(rec.percentNxN, 25);
    EXPECT_EQ(memcmp(&rec.percentSkipPu[3], &untouched.percentSkipPu[3], sizeof(double)), 0);
    // The start time comes from the real clock, so only the sign can be checked.
    EXPECT_GE(rec.totalFrameTime, 0.0);

    fe.totalActiveWorkerCount = 9;
    fe.activeWorkerCountSamples = 4;
    enc.finishFrameStats(&frame, &fe, &rec, 15);
    // Mean active workers over the samples: 9 / 4 = 2.25.
    EXPECT_DOUBLE_EQ(rec.avgWPP, 2.25);

    // Intra pictures write no reference lists; B pictures both.
    memset(&rec, 0x55, sizeof(rec));
    slice.sliceType = I_SLICE;
    enc.finishFrameStats(&frame, &fe, &rec, 15);
    EXPECT_EQ(rec.list0POC[0], 0x55555555);
    slice.sliceType = B_SLICE;
    slice.numRefIdx[1] = 1;
    slice.refPocs[1][0] = 14;
    enc.finishFrameStats(&frame, &fe, &rec, 15);
    EXPECT_EQ(rec.list0POC[1], 2);
    // List 1 is also counted from the last IDR: 14 - 8 = 6.
    EXPECT_EQ(rec.list1POC[0], 6);
    EXPECT_EQ(rec.list1POC[1], -1);
}

} // namespace
