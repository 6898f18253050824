// Whole encodes under the rate-controlled modes through the test program:
// the rate factor orders the sizes, the VBV buffer replayed from the access
// units never runs empty, a strict-CBR HRD pads with filler units. (How close
// each mode lands on its bitrate is the accuracy table's.) Every stream
// decodes to the dump.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/leakybucket.h"
#include "tests/yatz/support/rcencode.h"
#include "tests/zorv/streamcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using yatztest::Encode;
using yatztest::require_clip;

Encode encode(const std::string& clip, const std::vector<std::string>& settings, const std::string& tag)
{
    return yatztest::encode_checked(clip, settings, tag);
}

} // namespace

TEST(RateControlEncode, LowerRateFactorGivesLargerStream)
{
    const std::string clip = require_clip("dog_352x288_41f.y4m");
    const Encode fine = encode(clip, { "--preset", "superfast", "--crf", "18" }, "crf18");
    const Encode coarse = encode(clip, { "--preset", "superfast", "--crf", "28" }, "crf28");
    EXPECT_GT(fine.stream.size(), coarse.stream.size() * 3 / 2);
}

// The buffer of --vbv-bufsize filled at --vbv-maxrate from 90 %, emptied by
// every access unit, never runs empty, and the encoder warns of nothing.
TEST(RateControlEncode, VbvBufferNeverRunsEmpty)
{
    const struct
    {
        const char*              clip;
        std::vector<std::string> settings;
        double                   rate, size; // kbit/s, kbit
    } rows[] = {
        { "dog_352x288_41f.y4m", { "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "300" }, 300, 300 },
        { "dog_352x288_41f.y4m", { "--crf", "18", "--vbv-maxrate", "400", "--vbv-bufsize", "600" }, 400, 600 },
        { "cut_640x360_60f.y4m", { "--bitrate", "500", "--vbv-maxrate", "700", "--vbv-bufsize", "500" }, 700, 500 },
        { "cut_640x360_60f.y4m", { "--crf", "20", "--vbv-maxrate", "600", "--vbv-bufsize", "300", "--bframes", "3" },
          600, 300 },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(n);
        std::vector<std::string> settings = { "--preset", "superfast", "--vbv-init", "0.9" };
        settings.insert(settings.end(), r.settings.begin(), r.settings.end());
        const Encode e = encode(require_clip(r.clip), settings, "vbv" + std::to_string(n++));
        EXPECT_FALSE(e.run.has("VBV underflow")) << e.run.err;
        const std::vector<yatztest::AccessUnit> units = yatztest::access_units(e.stream);
        ASSERT_GT(units.size(), 30u);
        const yatztest::BucketReplay b = yatztest::replay_bucket(units, r.size * 1000, r.rate * 1000, 25, 0.9);
        EXPECT_EQ(b.underflows, 0) << "first at access unit " << b.first_underflow << ", lowest " << b.lowest;
    }
}

// Strict CBR with the NAL HRD: what the buffer cannot hold leaves as filler
// units, so the replayed buffer never goes above its size and the stream
// carries the rate.
TEST(RateControlEncode, CbrHrdPadsWithFiller)
{
    const std::string clip = require_clip("dog_352x288_41f.y4m");
    const Encode e = encode(clip,
                            { "--preset", "superfast", "--bitrate", "1500", "--vbv-maxrate", "1500", "--vbv-bufsize",
                              "1500", "--vbv-init", "0.9", "--nal-hrd", "cbr", "--qpmin", "30" },
                            "cbr");
    const std::vector<yatztest::AccessUnit> units = yatztest::access_units(e.stream);
    ASSERT_EQ(units.size(), 41u);
    int fillers = 0;
    for (const auto& u : units)
        fillers += (int)std::count(u.types.begin(), u.types.end(), 12);
    EXPECT_GT(fillers, 0);
    const yatztest::BucketReplay b = yatztest::replay_bucket(units, 1500e3, 1500e3, 25, 0.9);
    EXPECT_EQ(b.underflows, 0);
    EXPECT_LE(b.highest, 1500e3 + 8);
    const double kbps = 8.0 * e.stream.size() / (41 / 25.0) / 1000;
    EXPECT_NEAR(kbps, 1500, 1500 * 0.15) << "the first buffer fill and the last one differ by at most a buffer";
}

// With frame threads the lookahead's costs are split over row jobs; the
// MB tree weighs them and the bitrate control plans by them. Its stream
// stays near the size of the one-thread encode.
TEST(RateControlEncode, AverageBitrateHoldsWithLookaheadRowJobs)
{
    const std::string clip = require_clip("dog_352x288_41f.y4m");
    const std::vector<std::string> abr = { "--preset", "veryfast", "--bitrate", "300" };
    const Encode one = encode(clip, abr, "abr1");
    std::vector<std::string> threaded = abr;
    threaded.insert(threaded.end(), { "--threads", "4", "--lookahead-threads", "2" });
    const Encode four = encode(clip, threaded, "abr4");
    EXPECT_NEAR((double)four.stream.size(), (double)one.stream.size(), one.stream.size() * 0.2);
}

