// Whole multi-pass encodes through the test program: a later constant-QP
// pass takes the frame types of the statistics, and input that outlasts the
// first pass falls back to constant QP once and still completes. (Later
// passes landing on their bitrate, under VBV, after a middle pass and after
// a first pass at another resolution are rows of the rate-control accuracy
// table.) Every stream decodes to the dump.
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

size_t count(const std::string& text, const std::string& what)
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

std::vector<std::string> with_threads(std::vector<std::string> settings, const char* threads)
{
    settings.insert(settings.end(), { "--threads", threads });
    return settings;
}

// slice_type of every slice of the stream (0 P, 1 B, 2 I; the +5 forms
// folded), read from the slice header's second code number.
std::vector<int> slice_types(const std::string& stream)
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

// A later constant-QP pass over accepted statistics codes the frame types
// the earlier pass chose: IDR, then P, reference B and B in coding order.
TEST(TwoPassEncode, StatisticsGiveTheFrameTypes)
{
    std::string text = yatztest::stats_text(yatztest::stats_records());
    text.replace(text.find("128x96"), 6, "352x288");
    const std::string stats = testsupport::tempPath("tp_types.log");
    testsupport::writeFile(stats, text);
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
    // Frame threads in the later pass: its first frames plan only once all
    // but the last few frames before them are done, and the fall-back comes
    // while frames wait so (with the B pyramid, whose references are coded
    // before the frames that use them).
    const struct
    {
        std::vector<std::string> settings;
        bool                     b_adapt;
        const char*              later_threads;
    } rows[] = {
        { { "--no-mbtree", "--bframes", "2", "--b-adapt", "1" }, true, "22" },
        { { "--bframes", "2", "--b-adapt", "0", "--rc-lookahead", "10", "--mbtree" }, false, "8" },
        { { "--bframes", "0" }, false, "1" },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(n);
        const std::string stats = testsupport::tempPath("tp_short" + std::to_string(n) + ".log");
        std::vector<std::string> settings = { "--preset", "superfast", "--bitrate", "400", "--b-pyramid", "normal" };
        settings.insert(settings.end(), r.settings.begin(), r.settings.end());
        pass(require_clip("dog_352x288_41f.y4m"), 1, stats, with_threads(settings, "1"), "tp_short1_" + std::to_string(n));
        ASSERT_TRUE(exists(stats));

        double fps = 0;
        const std::string longer = yatztest::looped_clip(require_clip("dog_352x288_41f.y4m"), 60, &fps);
        // Through a FIFO the program cannot tell the input's length.
        const std::string fifo = testsupport::tempPath("tp_pipe");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            const std::string bytes = testsupport::readFile(longer);
            FILE* f = fopen(fifo.c_str(), "wb");
            if (f)
            {
                fwrite(bytes.data(), 1, bytes.size(), f);
                fclose(f);
            }
        });
        CliRunOptions piped;
        piped.stdinPath = fifo;
        std::vector<std::string> second = with_threads(settings, r.later_threads);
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
