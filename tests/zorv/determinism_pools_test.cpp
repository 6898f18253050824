// The same options give the same stream on any machine: with the number of
// frame encoders fixed, pools of 1 to 16 workers give byte-identical streams,
// with lookahead slices, parallel mode decision or parallel motion
// estimation. The info SEI is left out, as it names the pool sizes. The
// input is a 320x720 strip of the screen clip: 720 lines keep lookahead
// slices on, and its still text makes B estimates choose skip, the two
// places where the lookahead's estimates once followed the pool's batches.
#include "tests/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zorv_test;

namespace {

const char* const program = ZORV_PROGRAM;

struct PoolCase
{
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const PoolCase& c, std::ostream* os)
{
    *os << c.name;
}

class PoolDeterminism : public ::testing::TestWithParam<PoolCase>
{
};

TEST_P(PoolDeterminism, PoolSizesGiveTheSameStream)
{
    const PoolCase& c = GetParam();
    Clip full;
    std::string error;
    ASSERT_TRUE(loadClip("screen_1280x720_60f.y4m", 0, 30, full, error)) << error;
    const Clip strip = cropped(full, 320, 720);
    // ctest runs the cases side by side: the name carries the case and the
    // process id.
    const std::string input = ::testing::TempDir() + "/zorv-determinism-pools-" + c.name + "-" +
                              std::to_string((long)getpid()) + ".y4m";
    ASSERT_TRUE(writeY4M(input, strip));

    std::vector<uint8_t> first;
    std::string firstName;
    for (const char* pools : { "1", "2", "3", "4", "8", "16" })
    {
        std::vector<std::string> options = { "--no-info", "--pools", pools };
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::string name = std::string("pools-") + c.name + "-" + pools;
        EncodeResult r;
        EXPECT_TRUE(encodeAndCheck(program, fileJob(options, strip, input), name, r));
        if (r.stream.empty())
            continue;
        if (first.empty())
        {
            first = r.stream;
            firstName = name;
        }
        else
            EXPECT_TRUE(r.stream == first) << name << " (" << r.stream.size() << " bytes) differs from " << firstName
                                           << " (" << first.size() << " bytes)";
    }
    remove(input.c_str());
}

// Three or fewer workers drop the lookahead's batches after the first
// analysis, more keep them; pools of up to 3 against pools from 4 on.
INSTANTIATE_TEST_SUITE_P(
    Table, PoolDeterminism,
    ::testing::Values(PoolCase{ "lookahead_slices", { "--frame-threads", "1" } },   // 8 asked: 4 of the 45 block rows
                      PoolCase{ "pmode", { "--frame-threads", "2", "--pmode" } },
                      PoolCase{ "pme", { "--frame-threads", "2", "--pme" } }),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

} // namespace
