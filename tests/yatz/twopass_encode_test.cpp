// Whole multi-pass encodes through the test program: a first pass writes the
// statistics and MB-tree files, a later pass plans from them and lands on
// its bitrate (also under VBV, with frame threads, with a middle pass and
// with a first pass at another resolution), and input that outlasts the
// first pass falls back to constant QP once and still completes. Every
// stream decodes to the dump.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/leakybucket.h"
#include "tests/yatz/support/rcencode.h"
#include "tests/yatz/support/statsfixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using yatztest::encode_checked;
using yatztest::require_clip;

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

[[maybe_unused]] size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One pass over the clip with its statistics at `stats`.
yatztest::Encode pass(const std::string& clip, int number, const std::string& stats,
                         const std::vector<std::string>& settings, const std::string& tag,
                         const CliRunOptions& options = {})
{
    std::vector<std::string> args = { "--pass", std::to_string(number), "--stats", stats };
    args.insert(args.end(), settings.begin(), settings.end());
    return encode_checked(clip, args, tag, options);
}

[[maybe_unused]] double kbps(const yatztest::Encode& e, int frames, double fps)
{
    return 8.0 * e.stream.size() / (frames / fps) / 1000;
}

// slice_type of every slice of the stream (0 P, 1 B, 2 I; the +5 forms
// folded), read from the slice header's second code number.
[[maybe_unused]] std::vector<int> slice_types(const std::string& stream)
{
    std::vector<int> types;
    for (const CliUnit& u : annexb_units(stream))
    {
        if (u.type != 1 && u.type != 5)
            continue;
        size_t bit = 0;
        auto read_bit = [&]() {
            const int b = ((uint8_t)u.payload[bit / 8] >> (7 - bit % 8)) & 1;
            bit++;
            return b;
        };
        auto ue = [&]() {
            int zeros = 0;
            while (!read_bit())
                zeros++;
            int v = 0;
            for (int i = 0; i < zeros; i++)
                v = v * 2 + read_bit();
            return (1 << zeros) - 1 + v;
        };
        ue(); // first_mb_in_slice
        types.push_back(ue() % 5);
    }
    return types;
}

} // namespace

#ifndef YATZ_LONG_ROWS
// A later constant-QP pass over accepted statistics codes the frame types
// the earlier pass chose: IDR, then P, reference B and B in coding order.
TEST(TwoPassEncode, StatisticsGiveTheFrameTypes)
{
    std::string text = yatztest::stats_text(yatztest::stats_records());
    text.replace(text.find("128x96"), 6, "352x288");
    const std::string stats = cli_temp_path("tp_types.log");
    cli_write_file(stats, text);
    const yatztest::Encode e = pass(require_clip("dog_352x288_41f.y4m"), 2, stats,
                                       { "--qp", "26", "--no-mbtree", "--frames", "4", "--threads", "1" }, "tp_types");
    EXPECT_EQ(slice_types(e.stream), (std::vector<int>{ 2, 0, 1, 1 }));
    EXPECT_FALSE(e.run.has("[error]")) << e.run.err;
    unlink(stats.c_str());
}

// Input that outlasts the first pass, piped so that its length is unknown:
// the three fallback lines come once and the encode completes.
TEST(TwoPassEncode, InputLongerThanTheFirstPass)
{
    const struct
    {
        std::vector<std::string> settings;
        bool                     b_adapt;
    } rows[] = {
        { { "--no-mbtree", "--bframes", "2", "--b-adapt", "1" }, true },
        { { "--bframes", "2", "--b-adapt", "0", "--rc-lookahead", "10", "--mbtree" }, false },
        { { "--bframes", "0" }, false },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(n);
        const std::string stats = cli_temp_path("tp_short" + std::to_string(n) + ".log");
        std::vector<std::string> settings = { "--preset", "superfast", "--bitrate", "400", "--threads", "1" };
        settings.insert(settings.end(), r.settings.begin(), r.settings.end());
        pass(require_clip("dog_352x288_41f.y4m"), 1, stats, settings, "tp_short1_" + std::to_string(n));
        ASSERT_TRUE(exists(stats));

        double fps = 0;
        const std::string longer = yatztest::looped_clip(require_clip("dog_352x288_41f.y4m"), 60, &fps);
        // Through a FIFO the program cannot tell the input's length.
        const std::string fifo = cli_temp_path("tp_pipe");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            const std::string bytes = cli_read_file(longer);
            FILE* f = fopen(fifo.c_str(), "wb");
            if (f)
            {
                fwrite(bytes.data(), 1, bytes.size(), f);
                fclose(f);
            }
        });
        CliRunOptions piped;
        piped.stdin_path = fifo;
        std::vector<std::string> second = settings;
        second.insert(second.end(), { "--demuxer", "y4m" });
        const yatztest::Encode e = pass("-", 2, stats, second, "tp_short2_" + std::to_string(n++), piped);
        writer.join();
        unlink(fifo.c_str());
        EXPECT_EQ(count(e.run.err, "2nd pass has more frames than 1st pass (41)\n"), 1u) << e.run.err;
        EXPECT_EQ(count(e.run.err, "continuing anyway, at constant QP="), 1u) << e.run.err;
        EXPECT_EQ(count(e.run.err, "disabling adaptive B-frames\n"), r.b_adapt ? 1u : 0u) << e.run.err;
        EXPECT_EQ(yatztest::access_units(e.stream).size(), 60u);
        unlink(longer.c_str());
        unlink(stats.c_str());
        unlink((stats + ".mbtree").c_str());
    }
}
#else
struct TwoPassRow
{
    const char*              name;
    const char*              clip;
    const char*              threads;
    std::vector<std::string> second;             // settings of the second pass only
    double                   vbv_rate, vbv_size; // kbit/s, kbit; 0 without VBV
};

class TwoPassEncodeLong : public testing::TestWithParam<TwoPassRow>
{
};

TEST_P(TwoPassEncodeLong, SecondPassLandsOnTarget)
{
    const TwoPassRow& r = GetParam();
    double fps = 0;
    const std::string clip = yatztest::looped_clip(require_clip(r.clip), 250, &fps);
    const std::string stats = cli_temp_path(std::string("tp_") + r.name + ".log");
    const std::vector<std::string> common = { "--preset", "superfast", "--rc-lookahead", "20", "--mbtree",
                                              "--bitrate", "800", "--threads", r.threads };
    pass(clip, 1, stats, common, std::string("tp_first_") + r.name);
    EXPECT_TRUE(exists(stats));
    EXPECT_TRUE(exists(stats + ".mbtree"));
    EXPECT_FALSE(exists(stats + ".temp"));
    EXPECT_FALSE(exists(stats + ".mbtree.temp"));

    std::vector<std::string> second = common;
    second.insert(second.end(), r.second.begin(), r.second.end());
    const yatztest::Encode e = pass(clip, 2, stats, second, std::string("tp_second_") + r.name);
    if (r.vbv_rate > 0)
    {
        // The buffer comes first: the plan gives up bits rather than let it
        // run empty.
        const yatztest::BucketReplay b = yatztest::replay_bucket(yatztest::access_units(e.stream),
                                                                 r.vbv_size * 1000, r.vbv_rate * 1000, fps, 0.9);
        EXPECT_EQ(b.underflows, 0) << "first at access unit " << b.first_underflow << ", lowest " << b.lowest;
        EXPECT_LT(kbps(e, 250, fps), 800 * 1.02) << e.run.err;
        EXPECT_FALSE(e.run.has("VBV underflow")) << e.run.err;
    }
    else
        EXPECT_NEAR(kbps(e, 250, fps), 800, 800 * 0.02) << e.run.err;
    unlink(clip.c_str());
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Clips, TwoPassEncodeLong,
    testing::Values(TwoPassRow{ "dog_threads1", "dog_1280x720_41f.y4m", "1", {}, 0, 0 },
                    TwoPassRow{ "dog_threads4", "dog_1280x720_41f.y4m", "4", {}, 0, 0 },
                    TwoPassRow{ "dog_threads1_vbv",
                                "dog_1280x720_41f.y4m",
                                "1",
                                { "--vbv-maxrate", "1000", "--vbv-bufsize", "800", "--vbv-init", "0.9" },
                                1000,
                                800 }),
    [](const testing::TestParamInfo<TwoPassRow>& info) { return std::string(info.param.name); });

// A middle pass reads the statistics and writes them again; a last pass
// plans from the rewritten file.
TEST(TwoPassEncodeLong, MiddlePassRewritesTheStatistics)
{
    double fps = 0;
    const std::string clip = yatztest::looped_clip(require_clip("dog_1280x720_41f.y4m"), 250, &fps);
    const std::string stats = cli_temp_path("tp_mid.log");
    const std::vector<std::string> common = { "--preset", "superfast", "--bitrate", "600", "--no-mbtree", "--threads", "1" };
    pass(clip, 1, stats, common, "tp_mid1");
    const std::string first = cli_read_file(stats);
    pass(clip, 3, stats, common, "tp_mid3");
    const std::string middle = cli_read_file(stats);
    EXPECT_FALSE(middle.empty());
    EXPECT_NE(middle, first);
    EXPECT_FALSE(exists(stats + ".temp"));
    const yatztest::Encode last = pass(clip, 2, stats, common, "tp_mid2");
    EXPECT_NEAR(kbps(last, 250, fps), 600, 600 * 0.02) << last.run.err;
    unlink(clip.c_str());
    unlink(stats.c_str());
}

// A first pass at 1080p and a second at 720p: the MB-tree offsets are
// rescaled from 120 x 68 to 80 x 45 macroblocks.
TEST(TwoPassEncodeLong, SecondPassAtAnotherResolution)
{
    const std::string stats = cli_temp_path("tp_res.log");
    const std::vector<std::string> common = { "--preset", "superfast", "--rc-lookahead", "20", "--mbtree",
                                              "--bitrate", "1500", "--threads", "1" };
    pass(require_clip("dog_1920x1080_41f.y4m"), 1, stats, common, "tp_res1");
    ASSERT_TRUE(exists(stats + ".mbtree"));
    const yatztest::Encode e = pass(require_clip("dog_1280x720_41f.y4m"), 2, stats, common, "tp_res2");
    EXPECT_EQ(yatztest::access_units(e.stream).size(), 41u);
    EXPECT_FALSE(e.run.has("MB-tree")) << e.run.err;
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}
#endif
