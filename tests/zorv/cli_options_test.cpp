// The program's option tables, its status line, the QP file and the
// dithering of deep input, in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/zorv/support/cli_run.h"
#include "zorv/common/common.h"
#include "zorv/zorvcli.h"

using namespace zorv;

namespace {

TEST(CliOptionTable, NamesArgumentsAndLetters)
{
    int named = 0, withArgument = 0, lettered = 0;
    std::set<std::string> names;
    for (int i = 0; i < CLI_OPTION_ENTRIES; i++)
    {
        const option& o = long_options[i];
        // Entries from this index on are the all-zero terminators that getopt_long needs to find
        // the end of the table.
        if (i >= CLI_OPTION_NAMES)
        {
            EXPECT_TRUE(!o.name && !o.has_arg && !o.flag && !o.val) << i;
            continue;
        }
        ASSERT_NE(o.name, nullptr) << i;
        named++;
        names.insert(o.name);
        EXPECT_TRUE(o.has_arg == no_argument || o.has_arg == required_argument) << o.name;
        EXPECT_EQ(o.flag, nullptr) << o.name;
        withArgument += o.has_arg == required_argument;
        // This value is a plain number and not a letter, so it must be kept out of the search in
        // short_options and out of the letter count.
        if (!strcmp(o.name, "log2-max-poc-lsb"))
            EXPECT_EQ(o.val, 8);
        else if (o.val)
        {
            lettered++;
            // The short form takes an argument exactly when the long one does.
            const char* at = strchr(short_options, o.val);
            ASSERT_NE(at, nullptr) << o.name;
            EXPECT_EQ(at[1] == ':', o.has_arg == required_argument) << o.name;
        }
    }
    EXPECT_EQ(named, 245);
    // Insertion into the set drops repeats, so an equal count proves that no name occurs twice.
    EXPECT_EQ((int)names.size(), 245);
    EXPECT_EQ(withArgument, 110);
    EXPECT_EQ(lettered, 17);
    EXPECT_STREQ(short_options, "o:D:P:p:f:F:r:I:i:b:s:t:q:m:hwV?");
    // Abbreviations resolve by table order: the first of psy-rd / psy-rdoq.
    EXPECT_LT(std::find_if(long_options, long_options + 245, [](const option& o) { return !strcmp(o.name, "psy-rd"); }),
              std::find_if(long_options, long_options + 245, [](const option& o) { return !strcmp(o.name, "psy-rdoq"); }));
}

// ---- QP file

struct QpCase
{
    const char* name;
    const char* file;
    // Per POC from 0: expected slice type, forced QP, result.
    std::vector<std::vector<int>> pictures;
};

class QpFile : public testing::TestWithParam<QpCase>
{
};

TEST_P(QpFile, GivesEachPictureItsLine)
{
    const QpCase& c = GetParam();
    std::string path = zorv_test::tempPath("qp.txt");
    zorv_test::writeFile(path, c.file);
    zorv_param param;
    memset(&param, 0, sizeof(param));
    CLIOptions cli;
    cli.param = &param;
    // The file is opened once and read on from call to call, so the pictures have to be asked for
    // in rising POC order.
    cli.qpFile = fopen(path.c_str(), "rb");
    ASSERT_NE(cli.qpFile, nullptr);
    for (size_t poc = 0; poc < c.pictures.size(); poc++)
    {
        zorv_picture pic;
        memset(&pic, 0, sizeof(pic));
        pic.poc = (int)poc;
        // 9 is neither a slice type nor a QP expected in any case, so a field that the parser
        // fails to clear is noticed.
        pic.sliceType = 9;
        pic.forceQp = 9;
        bool ok = cli.parseQPFile(pic);
        const std::vector<int>& want = c.pictures[poc];
        EXPECT_EQ(ok, want[2] != 0) << "poc " << poc;
        // A refused line changes nothing after the clearing.
        EXPECT_EQ(pic.sliceType, want[0]) << "poc " << poc;
        EXPECT_EQ(pic.forceQp, want[1]) << "poc " << poc;
        // Parsing ends at the first refused line, so a picture with result 0 has to be the last
        // one listed in its case.
        if (!ok)
            break;
    }
    fclose(cli.qpFile);
    unlink(path.c_str());
}

// A forced QP is stored plus one, leaving 0 for automatic: "20" becomes 21, "51" becomes 52, and
// "-1" or no number becomes 0. A line for a later picture waits: in "3 X" the bad letter is
// refused at POC 3, after three automatic pictures. In the case with passed pictures, "2 B" serves
// POC 2; at POC 3 the second line for 2 is skipped and "4 P 12" is kept back, so POC 3 stays
// automatic and POC 4 gets type 3 with 13.
INSTANTIATE_TEST_SUITE_P(
    Lines, QpFile,
    testing::Values(
        QpCase{ "ThreeForcedOthersAutomatic", "0 I 20\n5 P 30\n10 b\n",
                { { 1, 21, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 3, 31, 1 },
                  { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 5, 0, 1 }, { 0, 0, 1 } } },
        QpCase{ "EveryLetter", "0 I\n1 i\n2 K\n3 P\n4 B\n5 b\n",
                { { 1, 0, 1 }, { 2, 0, 1 }, { 1, 0, 1 }, { 3, 0, 1 }, { 4, 0, 1 }, { 5, 0, 1 } } },
        QpCase{ "UnknownLetterRefused", "3 X\n4 P\n", { { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 0 } } },
        QpCase{ "QpAbove51Refused", "4 P 52\n", { { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 0 } } },
        QpCase{ "QpMinusOneAndBoundsAccepted", "0 P -1\n1 B 0\n2 b 51\n3\tP\t7\n",
                { { 3, 0, 1 }, { 4, 1, 1 }, { 5, 52, 1 }, { 3, 8, 1 } } },
        QpCase{ "QpBelowMinusOneRefused", "0 P -2\n", { { 0, 0, 0 } } },
        QpCase{ "NumberWithoutLetterRefused", "0\n", { { 0, 0, 0 } } },
        QpCase{ "LinesOfPassedPicturesSkippedBlankLinesIgnored", "0 I\n\n1 P\n2 B\n2 b\n  \n4 P 12 \n",
                { { 1, 0, 1 }, { 3, 0, 1 }, { 4, 0, 1 }, { 0, 0, 1 }, { 3, 13, 1 }, { 0, 0, 1 } } },
        QpCase{ "NoSpaceBetweenNumberAndLetter", "0I 5\n", { { 1, 6, 1 }, { 0, 0, 1 } } }),
    [](const testing::TestParamInfo<QpCase>& i) { return std::string(i.param.name); });

TEST(QpFileLetters, KIsIntraWithOpenGop)
{
    std::string path = zorv_test::tempPath("qp.txt");
    zorv_test::writeFile(path, "0 K 3\n");
    zorv_param param;
    memset(&param, 0, sizeof(param));
    // With a closed GOP the letter K gives slice type 1, as in the EveryLetter case; this setting
    // alone turns it into 2.
    param.openGop = 1;
    CLIOptions cli;
    cli.param = &param;
    cli.qpFile = fopen(path.c_str(), "rb");
    ASSERT_NE(cli.qpFile, nullptr);
    zorv_picture pic;
    memset(&pic, 0, sizeof(pic));
    EXPECT_TRUE(cli.parseQPFile(pic));
    EXPECT_EQ(pic.sliceType, 2);
    EXPECT_EQ(pic.forceQp, 4);
    fclose(cli.qpFile);
    unlink(path.c_str());
}

// ---- Status line

class StatusLine : public testing::Test
{
protected:
    zorv_param param;
    CLIOptions cli;
    void SetUp() override
    {
        memset(&param, 0, sizeof(param));
        param.fpsNum = 25;
        param.fpsDenom = 1;
        cli.param = &param;
        cli.totalBytes = 1000;
        // 100 pictures in 20 s: 5 fps.
        cli.startTime = zorv_mdate() - 20000000;
    }
    // An empty string means that printStatus wrote nothing. googletest builds a new fixture for
    // each test, so the time of the last status starts afresh.
    std::string status(uint32_t frames)
    {
        testing::internal::CaptureStderr();
        cli.printStatus(frames);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(StatusLine, WithAFrameCountShowsShareAndEta)
{
    cli.framesToEncode = 200;
    // 1000 bytes x 0.008 x 25 / 100 pictures = 2 kb/s; 100 more pictures
    // at 5 fps: 20 s.
    EXPECT_EQ(status(100), "[50.0%] 100/200 frames, 5.00 fps, 2.00 kb/s, eta 0:00:20  \r");
}

TEST_F(StatusLine, WithoutAFrameCount)
{
    // framesToEncode keeps its default here, so there is no total from which to work out a share
    // or a remaining time.
    EXPECT_EQ(status(100), "100 frames: 5.00 fps, 2.00 kb/s  \r");
}

TEST_F(StatusLine, LongEtaInHoursMinutesSeconds)
{
    // 100 pictures in 3725.5 s, 100 to go: as long again. The half second
    // covers the time the test itself takes, whatever the machine's load.
    cli.framesToEncode = 200;
    cli.startTime = zorv_mdate() - 3725500000LL;
    // 3725 s is 1 x 3600 + 2 x 60 + 5, and the fraction is dropped. Just the end of the line is
    // compared, because the rate is not the point here.
    EXPECT_NE(status(100).find("eta 1:02:05  \r"), std::string::npos);
}

TEST_F(StatusLine, AtMostEvery250Milliseconds)
{
    EXPECT_FALSE(status(1).empty());
    EXPECT_EQ(status(2), "");
    // Moves the last output 251 ms into the past, just beyond the limit, so the test need not
    // wait.
    cli.lastStatusTime = zorv_mdate() - 251000;
    EXPECT_FALSE(status(3).empty());
    // A clock that went back prints nothing either.
    cli.lastStatusTime = zorv_mdate() + 1000000;
    EXPECT_EQ(status(4), "");
}

TEST_F(StatusLine, NothingWithoutProgressOrBeforeTheFirstPicture)
{
    EXPECT_EQ(status(0), "");
    cli.showProgress = false;
    EXPECT_EQ(status(5), "");
    // A call that prints nothing must not record a time, or it would hold back the first real
    // status line.
    EXPECT_EQ(cli.lastStatusTime, 0);
}

// ---- Dithering

TEST(DitherPicture, RelabelsOnlyAConvertedPicture)
{
    // A 16 x 16 picture in 4:2:0 has 256 luma samples and two planes of 8 x 8 = 64, together 384.
    // 0x3ff is the largest 10-bit value.
    std::vector<uint16_t> samples(16 * 16 * 3 / 2, 0x3ff);
    zorv_picture pic;
    memset(&pic, 0, sizeof(pic));
    pic.bitDepth = 10;
    pic.colorSpace = ZORV_CSP_I420;
    pic.planes[0] = samples.data();
    pic.planes[1] = samples.data() + 256;
    pic.planes[2] = samples.data() + 256 + 64;
    // Strides are in bytes while the plane offsets above count 16-bit samples: 16 luma samples
    // take 32 bytes and 8 chroma samples take 16.
    pic.stride[0] = 32;
    pic.stride[1] = pic.stride[2] = 16;
    std::vector<int16_t> errors(17, 0);

    zorv_api api;
    memset(&api, 0, sizeof(api));
    api.picture_size = sizeof(zorv_picture);
    zorv_api skewed = api;
    // One byte less stands for a library built with a different picture structure; the call has to
    // refuse before it touches the label or the samples.
    skewed.picture_size--;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ditherPicture(skewed, pic, 16, 16, errors.data(), 8));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unable to dither"), std::string::npos);
    EXPECT_EQ(pic.bitDepth, 10);
    EXPECT_EQ(samples[0], 0x3ff);

    EXPECT_TRUE(ditherPicture(api, pic, 16, 16, errors.data(), 8));
    EXPECT_EQ(pic.bitDepth, 8);
    // Now one byte per sample at the start of each row.
    const uint8_t* bytes = (const uint8_t*)samples.data();
    // 1023 / 4 = 255.75 would round up to 256, which does not fit a byte, so the result has to
    // stop at 255 and not wrap to 0.
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(bytes[x], 0xff) << x;
}

} // namespace
