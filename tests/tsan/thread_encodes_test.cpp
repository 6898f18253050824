// Encodes of both programs that run every kind of thread they have: zorv's
// frame threads with the wavefront, slices, lookahead threads and parallel
// mode analysis and motion estimation; yatz's frame threads, sliced threads,
// lookahead threads and two passes. Built with ThreadSanitizer the programs
// end with a non-zero status on any report, which the rows demand is 0 with
// no report in the messages; each stream decodes to the program's
// reconstruction.
#include "tests/zorv/streamcheck.h"
#include "tests/zorv/support/cli_run.h"
#include "tests/zorv/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

using namespace zorv_test;

namespace {

const char* const kZorv = ZORV_PROGRAM;
const char* const kYatz = YATZ_PROGRAM;
const char* const kClip = "dog_352x288_41f.y4m";

::testing::AssertionResult noReport(const CliRun& run)
{
    if (run.has("ThreadSanitizer"))
        return ::testing::AssertionFailure() << run.err;
    return ::testing::AssertionSuccess();
}

struct ThreadRow
{
    const char* name;
    int pictures;
    std::vector<std::string> options;
    const char* clip = kClip;
};

std::ostream& operator<<(std::ostream& os, const ThreadRow& r)
{
    return os << r.name;
}

std::string rowName(const ::testing::TestParamInfo<ThreadRow>& info)
{
    return info.param.name;
}

class ZorvThreads : public ::testing::TestWithParam<ThreadRow>
{
};

TEST_P(ZorvThreads, EncodesWithoutAReport)
{
    const ThreadRow& row = GetParam();
    Clip clip;
    std::string error;
    ASSERT_TRUE(loadClip(row.clip, 0, row.pictures, clip, error)) << error;
    EncodeJob job = fileJob(row.options, clip, std::string(SUITE_CLIPS_DIR) + "/" + row.clip);
    job.options.insert(job.options.end(), { "--frames", std::to_string(row.pictures) });
    EncodeResult result;
    const ::testing::AssertionResult checked = encodeAndCheck(kZorv, job, row.name, result);
    EXPECT_TRUE(noReport(result.run));
    EXPECT_TRUE(checked);
}

const ThreadRow kZorvRows[] = {
    { "frame_threads_wpp", 8, { "--preset", "fast", "--frame-threads", "4", "--wpp", "--bframes", "3" } },
    { "slices", 6, { "--preset", "fast", "--frame-threads", "2", "--slices", "3" } },
    { "lookahead_threads", 10, { "--preset", "fast", "--lookahead-threads", "2", "--b-adapt", "2", "--frame-threads", "2" } },
    // Lookahead slices need 720 lines.
    { "lookahead_slices", 3,
      { "--preset", "superfast", "--lookahead-slices", "4", "--lookahead-threads", "2", "--bframes", "2" },
      "pan_1280x720_60f.y4m" },
    { "pmode_pme", 5, { "--preset", "medium", "--pmode", "--pme", "--frame-threads", "2" } },
};

INSTANTIATE_TEST_SUITE_P(Rows, ZorvThreads, ::testing::ValuesIn(kZorvRows), rowName);

// A yatz encode of the clip with its reconstruction dump: the program's
// status and messages; the stream checked to decode to the dump.
CliRun yatzEncode(const std::string& tag, int pictures, const std::vector<std::string>& options)
{
    const std::string out = tempPath(tag + ".264"), dump = tempPath(tag + ".yuv");
    std::vector<std::string> args = options;
    args.insert(args.end(), { "--frames", std::to_string(pictures), "--dump-yuv", dump, "-o", out,
                              std::string(SUITE_CLIPS_DIR) + "/" + kClip });
    const CliRun run = runProgram(kYatz, args);
    if (run.status == 0)
    {
        std::vector<uint8_t> decoded;
        EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
        const std::string recon = readFile(dump);
        EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == recon)
            << tag << ": the decoded pictures differ from the reconstruction";
    }
    unlink(out.c_str());
    unlink(dump.c_str());
    return run;
}

class YatzThreads : public ::testing::TestWithParam<ThreadRow>
{
};

TEST_P(YatzThreads, EncodesWithoutAReport)
{
    const ThreadRow& row = GetParam();
    const CliRun run = yatzEncode(row.name, row.pictures, row.options);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(noReport(run));
}

const ThreadRow kYatzRows[] = {
    { "frame_threads", 10, { "--threads", "4", "--bframes", "3" } },
    { "sliced_threads", 8, { "--threads", "4", "--sliced-threads", "--bframes", "2" } },
    { "sliced_threads_interlaced", 6, { "--threads", "4", "--sliced-threads", "--interlaced", "--bframes", "1" } },
    { "lookahead_threads", 10, { "--threads", "4", "--lookahead-threads", "2", "--b-adapt", "2" } },
};

INSTANTIATE_TEST_SUITE_P(Rows, YatzThreads, ::testing::ValuesIn(kYatzRows), rowName);

// Both passes on frame threads, the second reading the first's statistics.
TEST(YatzThreadsTwoPass, BothPassesEncodeWithoutAReport)
{
    const std::string stats = tempPath("stats.log");
    const std::vector<std::string> common = { "--threads", "4", "--bitrate", "400", "--stats", stats };
    for (const char* pass : { "1", "2" })
    {
        SCOPED_TRACE(std::string("pass ") + pass);
        std::vector<std::string> options = common;
        options.insert(options.end(), { "--pass", pass });
        const CliRun run = yatzEncode(std::string("pass") + pass, 10, options);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(noReport(run));
    }
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}

} // namespace
