// Whole encodes under the rate-controlled modes through the test program:
// the rate factor orders the sizes, the VBV buffer replayed from the access
// units never runs empty, a strict-CBR HRD pads with filler units, and (long)
// an average bitrate lands on its target. Every stream decodes to the dump.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/leakybucket.h"
#include "tests/zorv/streamcheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string clip_path(const std::string& name)
{
    return std::string(SUITE_CLIPS_DIR) + "/" + name;
}

struct Encode
{
    CliRun      run;
    std::string stream;
};

// Encodes with one coding thread and checks that the stream decodes to the
// encoder's reconstruction.
Encode encode(const std::string& clip, const std::vector<std::string>& settings, const std::string& tag)
{
    Encode e;
    const std::string out = cli_temp_path("rc_" + tag + ".264");
    const std::string dump = cli_temp_path("rc_" + tag + ".yuv");
    std::vector<std::string> args = { "--threads", "1" };
    args.insert(args.end(), settings.begin(), settings.end());
    args.insert(args.end(), { "--dump-yuv", dump, "-o", out, clip });
    e.run = run_cli(args);
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    e.stream = cli_read_file(out);
    EXPECT_FALSE(e.stream.empty());
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
    const std::string dumped = cli_read_file(dump);
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == dumped) << "decoded pictures differ from the dump";
    unlink(out.c_str());
    unlink(dump.c_str());
    return e;
}

std::string require_clip(const std::string& name)
{
    const std::string path = clip_path(name);
    if (access(path.c_str(), R_OK) != 0)
        ADD_FAILURE() << "missing clip " << path << " (scripts/setup.sh writes it)";
    return path;
}

} // namespace

#ifndef YATZ_RC_LONG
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

#else
namespace {

// The clip's frames repeated up to `frames` pictures, as a new Y4M file.
std::string looped_clip(const std::string& clip, int frames, double* fps)
{
    const std::string bytes = cli_read_file(clip);
    const size_t header_end = bytes.find('\n');
    const std::string header = bytes.substr(0, header_end + 1);
    unsigned num = 25, den = 1;
    const size_t f = header.find(" F");
    if (f != std::string::npos)
        sscanf(header.c_str() + f + 2, "%u:%u", &num, &den);
    *fps = (double)num / den;
    std::vector<std::string> pictures;
    for (size_t pos = header_end + 1; pos < bytes.size();)
    {
        const size_t next = bytes.find("FRAME", pos + 5);
        const size_t end = next == std::string::npos ? bytes.size() : next;
        pictures.push_back(bytes.substr(pos, end - pos));
        pos = end;
    }
    std::string out = header;
    for (int i = 0; i < frames; i++)
        out += pictures[i % pictures.size()];
    const std::string path = cli_temp_path("looped.y4m");
    cli_write_file(path, out);
    return path;
}

} // namespace

TEST(RateControlEncodeLong, AverageBitrateLandsOnTarget)
{
    const struct
    {
        const char* clip;
        const char* preset;
    } rows[] = { { "pan_1280x720_60f.y4m", "ultrafast" }, { "dog_1280x720_41f.y4m", "superfast" } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.clip);
        double fps = 0;
        const std::string clip = looped_clip(require_clip(r.clip), 250, &fps);
        const Encode e = encode(clip, { "--preset", r.preset, "--bitrate", "800" }, "abr");
        const double kbps = 8.0 * e.stream.size() / (250 / fps) / 1000;
        EXPECT_NEAR(kbps, 800, 40);
        EXPECT_TRUE(e.run.has("final ratefactor: ")) << e.run.err;
        unlink(clip.c_str());
    }
}
#endif
