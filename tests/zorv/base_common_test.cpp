/*
 * Checks the shared helpers for logging, fixed-point and QP arithmetic, plane sizes, aligned
 * memory, file reading and the clock against worked values. Log output is compared as text:
 * captureLog wraps one call in a stderr capture, and the file tests start the same capture
 * themselves. tempFile creates real files to be read back, and the test that asked for one removes
 * it.
 */
#include "zorv/common/common.h"
#include "zorv/zorv.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace zorv;

namespace {

// The message goes through "%s", so a percent sign in it is printed as it stands. The capture has
// to end before another begins, since googletest allows one stderr capturer at a time.
std::string captureLog(const zorv_param* param, const char* caller, int level, const char* msg)
{
    testing::internal::CaptureStderr();
    general_log(param, caller, level, "%s", msg);
    return testing::internal::GetCapturedStderr();
}

std::string tempFile(const void* data, size_t size)
{
    // mkstemp replaces the X characters in place, so the name has to be a writable array; the
    // return copies it into a string that outlives the array.
    char name[] = "/tmp/zorv-slurp-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    if (size)
    {
        EXPECT_EQ((ssize_t)size, write(fd, data, size));
    }
    close(fd);
    return name;
}

} // namespace

TEST(GeneralLog, PrefixAndLevelFilter)
{
    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.logLevel = ZORV_LOG_WARNING;

    EXPECT_EQ("", captureLog(&param, "zorv", ZORV_LOG_INFO, "hidden\n"));
    EXPECT_EQ("zorv [warning]: shown\n", captureLog(&param, "zorv", ZORV_LOG_WARNING, "shown\n"));
    EXPECT_EQ("zorv [error]: shown\n", captureLog(&param, "zorv", ZORV_LOG_ERROR, "shown\n"));
    // Without a param every message is written; short callers are padded to four columns.
    EXPECT_EQ("y4m  [full]: x\n", captureLog(NULL, "y4m", ZORV_LOG_FULL, "x\n"));
    EXPECT_EQ("zorv [unknown]: x\n", captureLog(NULL, "zorv", -1, "x\n"));
    EXPECT_EQ("zorv [unknown]: x\n", captureLog(NULL, "zorv", 5, "x\n"));
    EXPECT_EQ("bare\n", captureLog(NULL, NULL, ZORV_LOG_INFO, "bare\n"));
}

TEST(GeneralLog, LongMessagesAreCutTo4095Characters)
{
    std::string longText(5000, 'a');
    std::string out = captureLog(NULL, "zorv", ZORV_LOG_INFO, longText.c_str());
    // The prefix counts towards the limit: "zorv [info]: " takes 13 characters, which leaves 4082
    // of the 5000 letters.
    ASSERT_EQ(4095u, out.size());
    EXPECT_EQ("zorv [info]: aaa", out.substr(0, 16));
}

TEST(Exp2Fix8, FixedPointPowerOfTwo)
{
    // Expected values follow 256 x 2^(-x/6): 12 gives 256 / 4 = 64. At -48 the exact 65536 no
    // longer fits 16 bits, so 0xffff is expected; at 60 the exact 0.25 becomes 0.
    struct { double x; int expect; } cases[] = {
        { 0, 256 }, { 6, 128 }, { -6, 512 }, { 60, 0 }, { -48, 0xffff }, { 48.1, 1 }, { 12, 64 },
        { -47.95, 64768 }, // i = 1023: the largest result below saturation
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expect, zorv_exp2fix8(c.x)) << c.x;
}

TEST(Exp2Fix8, LookupTableIsRoundedFraction)
{
    // The table leaves out the leading 256: for i = 32, 256 x 2^0.5 = 362.04 rounds to 362, so the
    // entry is 106.
    for (int i = 0; i < 64; i++)
        EXPECT_EQ((int)std::lround(256.0 * std::pow(2.0, i / 64.0)) - 256, zorv_exp2_lut[i]) << i;
}

TEST(QpConversions, ScaleQpAndDecibels)
{
    EXPECT_DOUBLE_EQ(0.85, zorv_qp2qScale(12));
    EXPECT_NEAR(12.0, zorv_qScale2qp(0.85), 1e-12);
    EXPECT_NEAR(1.7, zorv_qp2qScale(18), 1e-12);
    EXPECT_NEAR(30.0, zorv_qScale2qp(zorv_qp2qScale(30)), 1e-9);
    EXPECT_EQ(100.0, zorv_ssim2dB(1.0));
    EXPECT_EQ(100.0, zorv_ssim2dB(0.9999999999));
    EXPECT_NEAR(20.0, zorv_ssim2dB(0.99), 1e-9);
}

TEST(PicturePlaneSize, OddSizesRoundDown)
{
    // Chroma halves drop the remainder: 1921 x 1081 in 4:2:0 gives 960 x 540. NV12 plane 1 holds
    // both chroma components interleaved, so it keeps the width of 8 and halves the height to 3.
    struct { int csp, w, h, plane, expect; } cases[] = {
        { ZORV_CSP_I420, 1921, 1081, 1, 960 * 540 },
        { ZORV_CSP_I420, 1921, 1081, 0, 1921 * 1081 },
        { ZORV_CSP_I422, 1921, 1081, 2, 960 * 1081 },
        { ZORV_CSP_I444, 7, 5, 1, 35 },
        { ZORV_CSP_NV12, 8, 6, 1, 8 * 3 },
        { ZORV_CSP_NV16, 8, 6, 1, 8 * 6 },
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expect, zorv_picturePlaneSize(c.csp, c.w, c.h, c.plane)) << c.csp << " " << c.plane;
    EXPECT_EQ(1, zorv_cli_csps[ZORV_CSP_I400].planes);
    EXPECT_EQ(2, zorv_cli_csps[ZORV_CSP_NV12].planes);
}

TEST(AlignedMemory, ThirtyTwoByteAlignment)
{
    for (uint32_t size : { 1u, 31u, 4096u, 100000u })
    {
        void* p = zorv_malloc(size);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, (uintptr_t)p % 32);
        memset(p, 0xab, size);
        zorv_free(p);
    }
    zorv_free(NULL);
}

TEST(SlurpFile, AddsLineFeedAndNul)
{
    std::string path = tempFile("abc", 3);
    char* text = zorv_slurp_file(path.c_str());
    ASSERT_NE(nullptr, text);
    // Five bytes are compared so that the added line feed and the closing NUL are both covered.
    EXPECT_EQ(0, memcmp(text, "abc\n", 5));
    EXPECT_EQ(0u, (uintptr_t)text % 32);
    zorv_free(text);

    std::string withLf = tempFile("x y\n", 4);
    text = zorv_slurp_file(withLf.c_str());
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("x y\n", text);
    zorv_free(text);
    unlink(path.c_str());
    unlink(withLf.c_str());
}

TEST(SlurpFile, FailuresReturnNull)
{
    EXPECT_EQ(nullptr, zorv_slurp_file(NULL));

    std::string empty = tempFile("", 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, zorv_slurp_file(empty.c_str()));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    unlink(empty.c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, zorv_slurp_file("/nonexistent/zorv/file"));
    EXPECT_EQ("zorv [error]: unable to open file /nonexistent/zorv/file\n", testing::internal::GetCapturedStderr());

    // A directory opens but cannot be read as a file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, zorv_slurp_file("/tmp"));
    // The text is not checked, but the call is still needed to end the capture.
    testing::internal::GetCapturedStderr();
}

TEST(Mdate, MicrosecondsMoveForward)
{
    int64_t a = zorv_mdate();
    usleep(2000);
    int64_t b = zorv_mdate();
    EXPECT_GE(b - a, 2000);
    EXPECT_LT(b - a, 10 * 1000 * 1000);
    EXPECT_GT(a, (int64_t)1600000000 * 1000000); // in 64 bits, past the 32-bit range
}
