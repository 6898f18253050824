// Whole encodes through the test program with rate control spread over
// threads: frame threads hand the rate-control state from frame to frame,
// slice threads share one frame's plan; the size lands on the target and
// the VBV buffer replayed from the access units never runs empty. Every
// stream decodes to the dump.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/leakybucket.h"
#include "tests/yatz/support/rcencode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using yatztest::encode_checked;
using yatztest::require_clip;

} // namespace

#ifndef YATZ_LONG_ROWS
TEST(RateControlThreads, VbvBufferNeverRunsEmpty)
{
    const struct
    {
        std::vector<std::string> threads;
        const char*              clip;
        int                      frames;
    } rows[] = {
        { { "--threads", "4", "--sliced-threads" }, "cut_640x360_60f.y4m", 60 },
        { { "--threads", "4", "--sliced-threads", "--bframes", "0" }, "dog_352x288_41f.y4m", 41 },
        { { "--threads", "4" }, "cut_640x360_60f.y4m", 60 },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(n);
        std::vector<std::string> settings = { "--preset", "superfast", "--bitrate", "500", "--vbv-maxrate", "600",
                                              "--vbv-bufsize", "400", "--vbv-init", "0.9" };
        settings.insert(settings.end(), r.threads.begin(), r.threads.end());
        const yatztest::Encode e = encode_checked(require_clip(r.clip), settings, "thr_vbv" + std::to_string(n++));
        EXPECT_FALSE(e.run.has("VBV underflow")) << e.run.err;
        const std::vector<yatztest::AccessUnit> units = yatztest::access_units(e.stream);
        ASSERT_EQ(units.size(), (size_t)r.frames);
        const yatztest::BucketReplay b = yatztest::replay_bucket(units, 400e3, 600e3, 25, 0.9);
        EXPECT_EQ(b.underflows, 0) << "first at access unit " << b.first_underflow << ", lowest " << b.lowest;
    }
}
#else
TEST(RateControlThreadsLong, FrameThreadsAverageBitrateLandsOnTarget)
{
    double fps = 0;
    const std::string clip = yatztest::looped_clip(require_clip("pan_1280x720_60f.y4m"), 250, &fps);
    const yatztest::Encode e =
        encode_checked(clip, { "--preset", "ultrafast", "--bitrate", "800", "--threads", "4" }, "thr_abr");
    const double kbps = 8.0 * e.stream.size() / (250 / fps) / 1000;
    EXPECT_NEAR(kbps, 800, 800 * 0.05);
    unlink(clip.c_str());
}
#endif
