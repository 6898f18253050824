// The same command gives the same stream: rate control under a VBV reads
// the frames other frame threads are still coding and the bands other
// slice threads are still coding, and slice threads share context 0 with
// the frame-type decision; none of that may make the bytes depend on thread
// timing. Each row encodes its command repeatedly through the test program;
// every stream decodes to the dump.
#include "tests/yatz/support/rcencode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Row
{
    const char*              name;
    std::vector<std::string> settings;
    int                      runs;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

const Row kRows[] = {
    // The automatic thread count: several frames in flight at once.
    { "cbr_frame_threads_auto", { "--preset", "veryfast", "--bitrate", "800", "--vbv-maxrate", "800", "--vbv-bufsize",
                                  "800", "--threads", "0" }, 4 },
    { "capped_crf_frame_threads_4",
      { "--preset", "veryfast", "--crf", "20", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--threads", "4" }, 4 },
    { "cbr_sliced_threads_4", { "--preset", "veryfast", "--bitrate", "600", "--vbv-maxrate", "600", "--vbv-bufsize",
                                "600", "--sliced-threads", "--threads", "4" }, 4 },
    // One lookahead thread: the slice-type decision runs on context 0, the
    // context of the first slice.
    { "crf_sliced_threads_4",
      { "--preset", "veryfast", "--crf", "23", "--sliced-threads", "--threads", "4", "--lookahead-threads", "1" }, 6 },
};

class RateControlDeterminism : public ::testing::TestWithParam<Row>
{
};

TEST_P(RateControlDeterminism, SameCommandGivesTheSameStream)
{
    const Row& r = GetParam();
    const std::string clip = yatztest::require_clip("cut_640x360_60f.y4m");
    const yatztest::Encode first = yatztest::encode_checked(clip, r.settings, std::string(r.name) + "_0");
    for (int i = 1; i < r.runs; i++)
    {
        const yatztest::Encode again = yatztest::encode_checked(clip, r.settings, r.name + std::to_string(i));
        EXPECT_TRUE(again.stream == first.stream) << "run " << i << " wrote " << again.stream.size()
                                                  << " bytes, the first " << first.stream.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RateControlDeterminism, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
