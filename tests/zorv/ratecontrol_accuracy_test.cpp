// The rate the zorv program reaches under each rate-controlled mode, on the
// project's natural clips (the 41- and 60-picture clips as they are, and
// loops of them for 250 pictures and more): one-pass ABR within 15 % on 60
// pictures and 5 % on 250 or more, CBR (maximum rate = bitrate, a
// one-second buffer) within -3 % .. +1 % whatever the frame threads and its
// stream through the CPB model, strict CBR within 1 % filler included, the
// second pass of two within 2 % on 40 pictures or more whatever the frame
// threads of either pass, and VBV-capped CRF never over the cap. Every
// stream decodes with refdec to the program's reconstruction.
//
// Rates: ABR and two-pass count what rate control is given, the pictures'
// NAL units without their SEI messages and start codes (the program's
// summary rate); VBV modes count every byte of the stream, as the decoder's
// buffer receives them. Compiled with ZORV_RC_LONG it holds the rows of 250
// pictures and more, and the two-pass rows.
#include "tests/support/streamcheck.h"
#include "tests/support/clips.h"
#include "tests/support/cpbmodel.h"
#include "tests/zorv/support/encodecheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace zorv_test;
using testsupport::tempPath;

namespace {

const char* const program = ZORV_PROGRAM;

// `pictures` pictures of a clip from its start, the clip played again from
// its first picture as often as that takes; or, bouncing, played forwards
// and then backwards again, so that the repetition brings no cut.
struct Source
{
    const char* clip;
    int pictures;
    bool bounce = false;
};

struct Prepared
{
    Clip clip;
    std::string path;
    ~Prepared()
    {
        if (!path.empty())
            remove(path.c_str());
    }
};

// Written once per test process (ctest runs the rows side by side, each in
// its own process, so the name carries the process id).
const Prepared& prepare(const Source& s)
{
    static std::map<std::string, std::unique_ptr<Prepared>> cache;
    const std::string key = std::string(s.clip) + "-" + std::to_string(s.pictures) + (s.bounce ? "-bounce" : "");
    std::unique_ptr<Prepared>& slot = cache[key];
    if (!slot)
    {
        slot.reset(new Prepared);
        Clip c;
        std::string error;
        if (!loadClip(s.clip, 0, s.pictures, c, error))
        {
            ADD_FAILURE() << error;
            return *slot;
        }
        const std::vector<std::vector<uint8_t>> once = c.pictures;
        std::vector<size_t> order;
        for (size_t i = 0; i < once.size(); i++)
            order.push_back(i);
        // Backwards from the last but one to the second: the next round
        // starts with the first picture again.
        for (size_t i = once.size() - 2; s.bounce && i > 0 && once.size() > 2; i--)
            order.push_back(i);
        for (size_t i = once.size(); c.pictures.size() < (size_t)s.pictures; i++)
            c.pictures.push_back(once[order[i % order.size()]]);
        slot->clip = c;
        slot->path = ::testing::TempDir() + "/zorv-rc-" + std::to_string((long)getpid()) + "-" + key + ".y4m";
        if (!writeY4M(slot->path, c))
        {
            ADD_FAILURE() << "cannot write " << slot->path;
            slot->path.clear();
        }
    }
    return *slot;
}

double seconds(const Prepared& in)
{
    return (double)in.clip.pictures.size() * in.clip.fpsDen / in.clip.fpsNum;
}

// kb/s of the pictures' NAL units without SEI messages and start codes; the
// parameter sets and SEIs the stream opens with belong to no picture.
double pictureKbps(const std::vector<uint8_t>& stream, double duration)
{
    uint64_t bytes = 0;
    bool pictureSeen = false;
    for (const NalUnitSize& u : nalUnitSizes(stream))
    {
        pictureSeen |= u.type < 32;
        const bool sei = u.type == 39 || u.type == 40;
        const bool streamHeader = !pictureSeen && u.type >= 32 && u.type <= 34;
        if (!sei && !streamHeader)
            bytes += u.bytes;
    }
    return bytes * 8.0 / duration / 1000.0;
}

double streamKbps(const std::vector<uint8_t>& stream, double duration)
{
    return stream.size() * 8.0 / duration / 1000.0;
}

::testing::AssertionResult encode(const Prepared& in, std::vector<std::string> options, const std::string& name,
                                  EncodeResult& r)
{
    if (in.path.empty())
        return ::testing::AssertionFailure() << "no input";
    return encodeAndCheck(program, fileJob(options, in.clip, in.path), name, r);
}

::testing::AssertionResult within(double got, double target, double below, double above)
{
    const double off = (got / target - 1) * 100;
    if (off < below || off > above)
        return ::testing::AssertionFailure() << got << " kb/s for " << target << " (" << off << " %, allowed " << below
                                             << " .. +" << above << " %)";
    return ::testing::AssertionSuccess() << got << " kb/s (" << off << " %)";
}

// The stream's HRD through the CPB model: no access unit late, the buffer
// never over its size.
::testing::AssertionResult keepsTheBuffer(const std::string& streamPath)
{
    HrdParams hrd;
    CpbReport report;
    std::string error;
    if (!replayCpb(streamPath, hrd, report, error))
        return ::testing::AssertionFailure() << error;
    if (!report.ok())
        return ::testing::AssertionFailure() << report.message;
    return ::testing::AssertionSuccess();
}

// One-pass average bitrate.
struct AbrRow
{
    const char* name;
    Source source;
    int kbps;
    const char* preset;
    const char* threads;
    double bound;   // percent either way
};

std::ostream& operator<<(std::ostream& os, const AbrRow& r)
{
    return os << r.name;
}

class AverageBitrate : public ::testing::TestWithParam<AbrRow> {};

TEST_P(AverageBitrate, LandsWithinItsBound)
{
    const AbrRow& row = GetParam();
    const Prepared& in = prepare(row.source);
    EncodeResult r;
    ASSERT_TRUE(encode(in, { "--preset", row.preset, "--bitrate", std::to_string(row.kbps), "--frame-threads",
                             row.threads },
                       row.name, r));
    EXPECT_TRUE(within(pictureKbps(r.stream, seconds(in)), row.kbps, -row.bound, row.bound));
}

#if !ZORV_RC_LONG
// The pan's pictures are cheap after its intra picture, which takes a
// fifth of the bits; the cut's second half opens with a second one. The
// screen capture (two seconds at 30 pictures a second) costs far from
// inversely as the qscale and starts many QP above its rate, which only the
// feedback of an encode that short makes up; its rows set one frame thread
// against several.
INSTANTIATE_TEST_SUITE_P(Sixty, AverageBitrate,
                         ::testing::Values(AbrRow{ "pan_60_threads_1", { "pan_1280x720_60f.y4m", 60 }, 1500,
                                                   "superfast", "1", 15 },
                                           AbrRow{ "pan_60_threads_4", { "pan_1280x720_60f.y4m", 60 }, 1500,
                                                   "superfast", "4", 15 },
                                           AbrRow{ "cut_60_threads_auto", { "cut_640x360_60f.y4m", 60 }, 600,
                                                   "veryfast", "0", 15 },
                                           AbrRow{ "dog_41_medium", { "dog_352x288_41f.y4m", 41 }, 400, "medium",
                                                   "0", 15 },
                                           AbrRow{ "screen_60_threads_1", { "screen_1280x720_60f.y4m", 60 }, 800,
                                                   "medium", "1", 15 },
                                           AbrRow{ "screen_60_threads_4", { "screen_1280x720_60f.y4m", 60 }, 800,
                                                   "medium", "4", 15 }),
                         [](const ::testing::TestParamInfo<AbrRow>& i) { return std::string(i.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Long, AverageBitrate,
                         ::testing::Values(AbrRow{ "cut_300_threads_1", { "cut_640x360_60f.y4m", 300 }, 600,
                                                   "superfast", "1", 5 },
                                           AbrRow{ "cut_300_threads_4", { "cut_640x360_60f.y4m", 300 }, 600,
                                                   "superfast", "4", 5 },
                                           AbrRow{ "dog_287_threads_auto", { "dog_352x288_41f.y4m", 287 }, 400,
                                                   "superfast", "0", 5 }),
                         [](const ::testing::TestParamInfo<AbrRow>& i) { return std::string(i.param.name); });
#endif

#if ZORV_RC_LONG
// CBR through a one-second buffer: the rate within -3 % .. +1 % (every byte
// counted) at one frame thread and at the row's other count, the two no
// more than 3 % apart, and each stream's HRD keeps the buffer.
struct CbrRow
{
    const char* name;
    Source source;
    int kbps;
    const char* threads;   // the count set against one frame thread
};

std::ostream& operator<<(std::ostream& os, const CbrRow& r)
{
    return os << r.name;
}

class ConstantBitrate : public ::testing::TestWithParam<CbrRow> {};

TEST_P(ConstantBitrate, LandsAndKeepsTheBufferWhateverTheThreads)
{
    const CbrRow& row = GetParam();
    const Prepared& in = prepare(row.source);
    const std::string rate = std::to_string(row.kbps);
    double got[2] = { 0, 0 };
    const char* const threads[2] = { "1", row.threads };
    for (int k = 0; k < 2; k++)
    {
        SCOPED_TRACE(std::string("frame threads ") + threads[k]);
        EncodeResult r;
        ASSERT_TRUE(encode(in, { "--preset", "superfast", "--bitrate", rate, "--vbv-maxrate", rate, "--vbv-bufsize", rate,
                                 "--hrd", "--frame-threads", threads[k] },
                           std::string("cbr-") + threads[k], r));
        got[k] = streamKbps(r.stream, seconds(in));
        EXPECT_TRUE(within(got[k], row.kbps, -3, 1));
        EXPECT_TRUE(keepsTheBuffer(r.streamPath));
        EXPECT_FALSE(r.run.has("VBV underflow")) << r.run.err;
    }
    EXPECT_LE(std::max(got[0], got[1]) / std::min(got[0], got[1]), 1.03) << got[0] << " and " << got[1] << " kb/s";
}

INSTANTIATE_TEST_SUITE_P(Long, ConstantBitrate,
                         ::testing::Values(CbrRow{ "cut_300", { "cut_640x360_60f.y4m", 300 }, 600, "4" },
                                           CbrRow{ "dog_287", { "dog_352x288_41f.y4m", 287 }, 400, "4" },
                                           // Its intra pictures (one a loop) take half the buffer each.
                                           CbrRow{ "pan_250", { "pan_1280x720_60f.y4m", 250 }, 1500, "4" },
                                           // At this rate most of its pictures are nearly all skipped blocks,
                                           // which a buffer plan that books them several times their bits
                                           // lets the buffer fill up and idle on.
                                           CbrRow{ "pan_300_bounce_threads_auto", { "pan_1280x720_60f.y4m", 300, true },
                                                   800, "0" }),
                         [](const ::testing::TestParamInfo<CbrRow>& i) { return std::string(i.param.name); });

// Strict CBR fills what the pictures leave of the rate: within 1 %, filler
// included, and the CBR HRD keeps the buffer.
TEST(StrictCbr, LandsWithinOnePercentFillerIncluded)
{
    const Prepared& in = prepare({ "cut_640x360_60f.y4m", 300 });
    EncodeResult r;
    ASSERT_TRUE(encode(in, { "--preset", "superfast", "--bitrate", "600", "--vbv-maxrate", "600", "--vbv-bufsize",
                             "600", "--strict-cbr", "--hrd" },
                       "strict", r));
    EXPECT_TRUE(within(streamKbps(r.stream, seconds(in)), 600, -1, 1));
    HrdParams hrd;
    CpbReport report;
    std::string error;
    ASSERT_TRUE(replayCpb(r.streamPath, hrd, report, error)) << error;
    EXPECT_TRUE(hrd.cbr);
    EXPECT_TRUE(report.ok()) << report.message;
}
#endif

#if !ZORV_RC_LONG
// The strict-CBR row of the 41-picture clip: its short run ends with the
// buffer near the fill it started with, and the rate lands within 1 %.
TEST(StrictCbr, LandsOnTheShortClip)
{
    const Prepared& in = prepare({ "dog_352x288_41f.y4m", 41 });
    EncodeResult r;
    ASSERT_TRUE(encode(in, { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--strict-cbr" },
                       "strict-short", r));
    EXPECT_TRUE(within(streamKbps(r.stream, seconds(in)), 500, -1, 1));
}

// CRF under a VBV cap, where CRF alone goes over it: the decoder's buffer,
// filled at the cap, never runs dry (its HRD replays without an access unit
// late), so no more bits arrive than the cap brings in the clip's time plus
// the buffer's starting fill (90 % of a one-second buffer).
TEST(CappedCrf, NeverGoesOverTheCap)
{
    const struct
    {
        const char* name;
        Source source;
        const char* crf;
        int cap;
    } rows[] = {
        { "pan", { "pan_1280x720_60f.y4m", 60 }, "16", 1500 },
        { "cut", { "cut_640x360_60f.y4m", 60 }, "13", 600 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Prepared& in = prepare(row.source);
        const std::string cap = std::to_string(row.cap);
        EncodeResult free, capped;
        ASSERT_TRUE(encode(in, { "--preset", "superfast", "--crf", row.crf }, std::string(row.name) + "-crf", free));
        ASSERT_TRUE(encode(in, { "--preset", "superfast", "--crf", row.crf, "--vbv-maxrate", cap, "--vbv-bufsize", cap,
                                 "--hrd" },
                           std::string(row.name) + "-capped", capped));
        const double uncapped = streamKbps(free.stream, seconds(in));
        const double got = streamKbps(capped.stream, seconds(in));
        EXPECT_GT(uncapped, row.cap) << "the cap does not bind";
        EXPECT_LE(got, row.cap + 0.9 * row.cap / seconds(in)) << "uncapped " << uncapped << " kb/s";
        EXPECT_LT(got, uncapped);
        EXPECT_TRUE(keepsTheBuffer(capped.streamPath));
        EXPECT_FALSE(capped.run.has("VBV underflow")) << capped.run.err;
    }
}
#endif

#if ZORV_RC_LONG
// The "kb/s" figure of the summary line the program ends with, or -1.
double summaryKbps(const std::string& log)
{
    const size_t at = log.find(" kb/s, Avg QP");
    if (at == std::string::npos)
        return -1;
    const size_t from = log.rfind(", ", at);
    return from == std::string::npos ? -1 : atof(log.c_str() + from + 2);
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two passes over the 41-picture clips as they are: the second within 2 %
// whatever the frame threads of either pass.
struct TwoPassRow
{
    const char* name;
    Source source;
    int kbps;
    const char* preset;
    const char* threads1;
    const char* threads2;
};

std::ostream& operator<<(std::ostream& os, const TwoPassRow& r)
{
    return os << r.name;
}

class TwoPass : public ::testing::TestWithParam<TwoPassRow> {};

TEST_P(TwoPass, SecondPassLandsWithinTwoPercent)
{
    const TwoPassRow& row = GetParam();
    const Prepared& in = prepare(row.source);
    const std::string stats = tempPath(std::string(row.name) + ".stats");
    const std::vector<std::string> common = { "--preset", row.preset, "--bitrate", std::to_string(row.kbps), "--stats",
                                              stats };
    EncodeResult first, second;
    ASSERT_TRUE(encode(in, with(common, { "--pass", "1", "--frame-threads", row.threads1 }), "pass1", first));
    ASSERT_TRUE(encode(in, with(common, { "--pass", "2", "--frame-threads", row.threads2 }), "pass2", second));
    EXPECT_TRUE(within(pictureKbps(second.stream, seconds(in)), row.kbps, -2, 2))
        << "pass 1 at " << pictureKbps(first.stream, seconds(in)) << " kb/s";
    // The rate counted here is the one the program's summary gives.
    for (const EncodeResult* r : { &first, &second })
        EXPECT_NEAR(pictureKbps(r->stream, seconds(in)), summaryKbps(r->run.err), 0.01) << r->run.err;
    remove(stats.c_str());
    remove((stats + ".cutree").c_str());
}

INSTANTIATE_TEST_SUITE_P(Clips, TwoPass,
                         ::testing::Values(TwoPassRow{ "dog_cif_1_then_4", { "dog_352x288_41f.y4m", 41 }, 400,
                                                       "medium", "1", "4" },
                                           TwoPassRow{ "dog_cif_4_then_1", { "dog_352x288_41f.y4m", 41 }, 400,
                                                       "medium", "4", "1" },
                                           TwoPassRow{ "dog_cif_auto", { "dog_352x288_41f.y4m", 41 }, 400, "medium",
                                                       "0", "0" },
                                           TwoPassRow{ "dog_720p_1_then_4", { "dog_1280x720_41f.y4m", 41 }, 1500,
                                                       "superfast", "1", "4" },
                                           TwoPassRow{ "dog_720p_4_then_1", { "dog_1280x720_41f.y4m", 41 }, 1500,
                                                       "superfast", "4", "1" },
                                           // A first pass that starts many QP from its rate leaves the
                                           // second a size model that is several times off for its
                                           // first pictures.
                                           TwoPassRow{ "dog_1080p_auto", { "dog_1920x1080_41f.y4m", 41 }, 2500,
                                                       "medium", "0", "0" },
                                           TwoPassRow{ "dog_1080p_1_then_4", { "dog_1920x1080_41f.y4m", 41 }, 2500,
                                                       "medium", "1", "4" }),
                         [](const ::testing::TestParamInfo<TwoPassRow>& i) { return std::string(i.param.name); });
#endif

} // namespace
