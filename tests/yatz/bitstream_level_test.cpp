// The level limits: each test of the check with its warning, silence
// without the verbose flag, and the table's shape.
#include "yatz/encoder/set.h"

#include "tests/yatz/testlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds an encoder state that fits level 40, then moves single settings across a limit to see
// which test of yatz_validate_levels reacts. SetUp() runs before each test of the fixture, so a
// test states only what differs from that state. check() runs the validator in verbose mode and
// leaves the warnings of that one call in the captured log. The validator returns 0 when the
// settings fit and 1 when a limit is exceeded, so the tables compare its result with !pass.
struct LevelCheck : ::testing::Test
{
    yatz_encoder h;
    yatztest::LogCapture log{ YATZ_LOG_WARNING };
    // Bound to a member of log, so it has to stay declared after log: members are initialised in
    // declaration order.
    std::vector<std::string>& warnings = log.messages;

    // 1920x1080 at 25 fps, High profile, four frames of DPB, level 40.
    void SetUp() override
    {
        // Zeroing comes first because it covers the whole encoder; the defaults, the log hook and
        // the test values are then laid over it.
        memset(&h, 0, sizeof(h));
        yatz_param_default(&h.param);
        log.attach(h.param);
        h.param.i_level = 40;
        h.param.i_fps_num = 25;
        h.param.i_fps_den = 1;
        h.param.rc.i_vbv_maxrate = 0;
        h.param.rc.i_vbv_bufsize = 0;
        h.param.analyse.i_mvrange = 512;
        h.param.b_interlaced = 0;
        h.param.b_fake_interlaced = 0;
        // 120x68 is 8160 macroblocks, so 25 fps gives 204000 per second and four frames hold
        // 32640, just within the 32768 that H.264 allows at level 4.
        h.sps->mb_width = 120;
        h.sps->mb_height = 68;
        h.sps->max_dec_frame_buffering = 4;
        h.sps->profile_idc = 100;
    }

    int check()
    {
        // Dropping the messages of earlier calls lets a test compare the whole list after its last
        // check().
        warnings.clear();
        return yatz_validate_levels(&h, 1);
    }
};

TEST_F(LevelCheck, HdAtLevel40Passes)
{
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(warnings.empty());
}

// At level 40, profile 77 may use 20000 and profile 100 a quarter more, 25000. At level 52 the
// ratio between profile 110 and profiles 122 and 244 is 3 to 4. The limits are inclusive: the
// exact value passes and one more fails.
TEST_F(LevelCheck, VbvLimitsUseTheProfileFactor)
{
    h.param.rc.i_vbv_maxrate = 25000;
    h.param.rc.i_vbv_bufsize = 31250;
    EXPECT_EQ(check(), 0);
    h.param.rc.i_vbv_maxrate = 25001;
    h.param.rc.i_vbv_bufsize = 31251;
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(warnings, std::vector<std::string>({ "VBV bitrate (25001) > level limit (25000)\n",
                                                   "VBV buffer (31251) > level limit (31250)\n" }));

    const struct
    {
        int profile, level, rate, pass;
    } cases[] = {
        { 110, 52, 720000, 1 }, { 110, 52, 720001, 0 }, { 122, 52, 960000, 1 }, { 244, 52, 960001, 0 },
        { 77, 40, 20000, 1 }, { 77, 40, 20001, 0 },
    };
    for (const auto& c : cases)
    {
        h.sps->profile_idc = c.profile;
        h.param.i_level = c.level;
        h.param.rc.i_vbv_maxrate = c.rate;
        h.param.rc.i_vbv_bufsize = 0;
        EXPECT_EQ(yatz_validate_levels(&h, 0), !c.pass) << "profile " << c.profile << " rate " << c.rate;
    }
}

// One frame of 8160 macroblocks already exceeds the 8100 of the level's DPB, so the limit is
// printed as 0 frames. The vector comparison also fixes the order of the warnings.
TEST_F(LevelCheck, HdAtLevel30FailsSizeDpbAndRate)
{
    h.param.i_level = 30;
    h.sps->max_dec_frame_buffering = 10;
    // Lowered from 512 so that no motion vector warning joins the three expected ones.
    h.param.analyse.i_mvrange = 256;
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(warnings, std::vector<std::string>({
                            "frame MB size (120x68) > level limit (1620)\n",
                            "DPB size (10 frames, 81600 mbs) > level limit (0 frames, 8100 mbs)\n",
                            "MB rate (204000) > level limit (40500)\n",
                        }));
}

// 120x10 is 1200 macroblocks, below 1620, yet the width is too large: H.264 also bounds each side
// by the square root of 8 times the frame size, and 120 * 120 = 14400 exceeds 8 * 1620 = 12960.
TEST_F(LevelCheck, WidePictureFailsOnlyFrameSize)
{
    h.param.i_level = 30;
    h.param.analyse.i_mvrange = 256;
    h.sps->mb_height = 10;
    h.sps->max_dec_frame_buffering = 1;
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(warnings, std::vector<std::string>({ "frame MB size (120x10) > level limit (1620)\n" }));
}

TEST_F(LevelCheck, FieldCodingByLevel)
{
    // 396 macroblocks at 1 fps with a short vector range keep the other limits quiet, so only the
    // two field flags decide the result.
    h.sps->mb_width = 22;
    h.sps->mb_height = 18;
    h.sps->max_dec_frame_buffering = 1;
    h.param.analyse.i_mvrange = 64;
    h.param.i_fps_num = 1;
    const struct
    {
        int level, interlaced, fake, pass;
    } cases[] = { { 20, 1, 0, 0 }, { 21, 1, 0, 1 }, { 42, 1, 0, 0 }, { 20, 0, 1, 0 }, { 30, 0, 1, 1 } };
    for (const auto& c : cases)
    {
        h.param.i_level = c.level;
        h.param.b_interlaced = c.interlaced;
        h.param.b_fake_interlaced = c.fake;
        EXPECT_EQ(check(), !c.pass) << "level " << c.level;
    }
    h.param.i_level = 20;
    h.param.b_interlaced = 1;
    h.param.b_fake_interlaced = 1;
    check();
    EXPECT_EQ(warnings, std::vector<std::string>({ "interlaced (1) > level limit (0)\n",
                                                   "fake interlaced (1) > level limit (0)\n" }));
}

// Level 1b is stored as 9. The first check sits on several of its limits at once, such as 11 * 9 *
// 15 = 1485 macroblocks per second, and must still pass.
TEST_F(LevelCheck, MvRangeAndLevel1b)
{
    h.param.i_level = 9;
    h.sps->profile_idc = 66;
    h.sps->mb_width = 11;
    h.sps->mb_height = 9;
    h.sps->max_dec_frame_buffering = 4;
    h.param.i_fps_num = 15;
    h.param.rc.i_vbv_maxrate = 128;
    h.param.rc.i_vbv_bufsize = 350;
    h.param.analyse.i_mvrange = 64;
    EXPECT_EQ(check(), 0);
    h.param.analyse.i_mvrange = 65;
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(warnings, std::vector<std::string>({ "MV range (65) > level limit (64)\n" }));
}

TEST_F(LevelCheck, SilentWithoutVerboseAndDenominatorZero)
{
    h.param.i_level = 30;
    warnings.clear();
    EXPECT_EQ(yatz_validate_levels(&h, 0), 1);
    EXPECT_TRUE(warnings.empty());

    // Without a frame-rate denominator the rate test is skipped.
    h.param.i_level = 40;
    h.param.i_fps_num = 1000;
    EXPECT_EQ(check(), 1);
    h.param.i_fps_den = 0;
    EXPECT_EQ(check(), 0);
}

// 33 has no row in the level table. The table ends in a row of zero limits, and any real picture
// exceeds those.
TEST_F(LevelCheck, UnknownLevelFailsEveryLimit)
{
    h.param.i_level = 33;
    EXPECT_EQ(check(), 1);
    EXPECT_FALSE(warnings.empty());
}

TEST(LevelTable, OrderAndTerminator)
{
    const int order[] = { 10, 9, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62, 0 };
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(yatz_levels[i].level_idc, order[i]) << "row " << i;
    // OR-ing the fields gives 0 only if each of them is 0, so one comparison covers the whole
    // terminator row.
    const yatz_level& last = yatz_levels[20];
    EXPECT_EQ(last.mbps | last.frame_size | last.dpb | last.bitrate | last.cpb | last.mv_range, 0u);
    EXPECT_EQ(yatz_levels[9].mincr, 4);
    EXPECT_EQ(yatz_levels[17].mv_range, 8192);
}

} // namespace
