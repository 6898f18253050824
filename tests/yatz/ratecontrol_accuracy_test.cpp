// The bitrate a stream carries against the one asked for, row by row over
// modes, natural clips and thread counts: one-pass bitrate within 5 % on 250
// pictures and more (15 % on 60), strict CBR with a one-second buffer within
// -3 % .. +1 % and replayed without under- or overflow, the thread count
// moving it by at most 3 %, CBR with filler within 1 %, a VBV-capped rate
// factor never over its cap, and a later pass within 2 %. Sources of 250
// pictures and more are the short clips repeated (forwards and backwards
// again, unless a row wants the cut a plain repetition brings). Every stream
// decodes to the encoder's reconstruction. The rows of the long build carry
// the long label.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/hrdreplay.h"
#include "tests/yatz/support/leakybucket.h"
#include "tests/yatz/support/rcencode.h"
#include "tests/support/cpbmodel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using yatztest::Encode;
using yatztest::require_clip;

enum class Mode
{
    Abr,           // --bitrate
    Cbr,           // --bitrate = --vbv-maxrate, --vbv-bufsize one second
    CbrFiller,     // the same with --nal-hrd cbr
    CbrBufferOnly, // --bitrate and the settings' --vbv-bufsize, no peak rate: CBR
    CappedCrf,     // --crf under --vbv-maxrate and --vbv-bufsize of one second
    TwoPass,       // a first pass, then a later one at the same bitrate
    TwoPassVbv,    // the later pass under a VBV (the settings end with it)
    MiddlePass,    // a first pass, a middle one reading and writing, a last one
    OtherSize,     // the first pass at 1080p, the later one at 720p
};

struct Row
{
    const char*              name;
    Mode                     mode;
    const char*              clip;
    int                      pictures;  // 0: the clip as it is
    bool                     plain_loop; // repeated from the start, a cut at each repetition
    std::vector<std::string> settings;   // both passes
    double                   target;     // kbit/s; the cap for CappedCrf
    std::vector<const char*> threads;    // each count encoded and checked; two passes: first, later
    // A bound (percent) of the row's own, a guard where the usual one is not
    // met yet: one-pass bitrate its lower bound, two passes the error either
    // side (its magnitude); 0 the usual bound.
    double                   lowest = 0;
};

void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name;
}

// A source of the row's clip and length, and its frame rate.
struct Source
{
    std::string path;
    bool        temporary = false;
    double      fps = 25;
    int         pictures = 0;

    explicit Source(const Row& r)
    {
        const std::string clip = require_clip(r.clip);
        if (r.pictures == 0)
        {
            path = clip;
            const std::string bytes = testsupport::readFile(clip);
            const size_t f = bytes.find(" F");
            unsigned num = 25, den = 1;
            if (f != std::string::npos && f < bytes.find('\n'))
                sscanf(bytes.c_str() + f + 2, "%u:%u", &num, &den);
            fps = (double)num / den;
            for (size_t at = bytes.find("FRAME"); at != std::string::npos; at = bytes.find("FRAME", at + 5))
                pictures++;
        }
        else
        {
            path = yatztest::looped_clip(clip, r.pictures, &fps, !r.plain_loop);
            temporary = true;
            pictures = r.pictures;
        }
    }
    ~Source()
    {
        if (temporary)
            unlink(path.c_str());
    }
};

double kbps(const Encode& e, const Source& s)
{
    return 8.0 * (double)e.stream.size() / (s.pictures / s.fps) / 1000;
}

double percent_off(double got, double target)
{
    return (got / target - 1) * 100;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string kbit(double v)
{
    return std::to_string((int)v);
}

// The average QP the report gives P-frames is at the lowest QP allowed
// (screen content that cannot use the bits at any QP).
bool p_frames_at_lowest_qp(const CliRun& run)
{
    for (const std::string& line : yatztest::log_lines(run, "frame P:"))
    {
        int count = 0;
        double qp = 99;
        if (sscanf(line.c_str(), "yatz [info]: frame P:%d Avg QP:%lf", &count, &qp) == 2)
            return qp < 0.5;
    }
    return false;
}

// The VBV buffer of the stream (90 % full at the start) never emptied before
// an access unit is complete. A stream that signals no CBR HRD may let the
// buffer fill up (the decoder's buffer then takes no more bits); what the
// pictures leave of the rate counts against the lower bound. The CBR HRD's
// overflow is the filler row's.
void expect_buffer_holds(const Encode& e, double size_kbit, double rate_kbps, double fps)
{
    const std::vector<yatztest::AccessUnit> units = yatztest::access_units(e.stream);
    const yatztest::BucketReplay b = yatztest::replay_bucket(units, size_kbit * 1000, rate_kbps * 1000, fps, 0.9);
    EXPECT_EQ(b.underflows, 0) << "first at access unit " << b.first_underflow << ", lowest " << b.lowest;
    EXPECT_FALSE(e.run.has("VBV underflow")) << e.run.err;
}

void check_abr(const Row& r, const Source& s, const std::string& threads)
{
    const Encode e = yatztest::encode_checked(
        s.path, with(r.settings, { "--bitrate", kbit(r.target), "--threads", threads }), r.name);
    const double off = percent_off(kbps(e, s), r.target);
    const double bound = s.pictures >= 250 ? 5 : 15;
    EXPECT_LE(off, bound) << e.run.err;
    if (!p_frames_at_lowest_qp(e.run))
    {
        EXPECT_GE(off, r.lowest != 0 ? r.lowest : -bound) << e.run.err;
    }
    EXPECT_TRUE(e.run.has("final ratefactor: ")) << e.run.err;
}

// Strict CBR at each thread count: the rate within -3 % .. +1 %, the buffer
// never run empty, and the thread count moving the rate by at most 3 %.
// The buffer-only form (the help's example) takes its size from the
// settings and the peak rate from the bitrate.
void check_cbr(const Row& r, const Source& s)
{
    std::vector<double> offs;
    double buffer = r.target;
    if (r.mode == Mode::CbrBufferOnly)
        buffer = std::stod(*(std::find(r.settings.begin(), r.settings.end(), "--vbv-bufsize") + 1));
    for (const char* threads : r.threads)
    {
        SCOPED_TRACE(std::string("threads ") + threads);
        std::vector<std::string> cbr = { "--bitrate", kbit(r.target), "--threads", threads };
        if (r.mode == Mode::Cbr)
            cbr = with(cbr, { "--vbv-maxrate", kbit(r.target), "--vbv-bufsize", kbit(r.target) });
        const Encode e = yatztest::encode_checked(s.path, with(r.settings, cbr), r.name);
        const double off = percent_off(kbps(e, s), r.target);
        EXPECT_GE(off, -3) << e.run.err;
        EXPECT_LE(off, 1) << e.run.err;
        expect_buffer_holds(e, buffer, r.target, s.fps);
        offs.push_back(off);
    }
    EXPECT_LE(*std::max_element(offs.begin(), offs.end()) - *std::min_element(offs.begin(), offs.end()), 3);
}

// CBR with the NAL HRD: filler units carry what the pictures leave of the
// rate, the stream within 1 % of it, and the decoder's buffer model follows
// its timing messages without running empty or over.
void check_cbr_filler(const Row& r, const Source& s)
{
    const std::vector<std::string> cbr = { "--bitrate", kbit(r.target), "--vbv-maxrate", kbit(r.target),
                                           "--vbv-bufsize", kbit(r.target), "--nal-hrd", "cbr",
                                           "--threads", r.threads[0] };
    const Encode e = yatztest::encode_checked(s.path, with(r.settings, cbr), r.name);
    const double off = percent_off(kbps(e, s), r.target);
    EXPECT_NEAR(off, 0, 1) << e.run.err;
    const std::string copy = testsupport::tempPath("filler_copy.264");
    testsupport::writeFile(copy, e.stream);
    yatztest::HrdStream hrd;
    std::string error;
    ASSERT_TRUE(yatztest::read_hrd_stream(copy, e.stream, hrd, error)) << error;
    unlink(copy.c_str());
    EXPECT_TRUE(hrd.hrd.cbr);
    const zorv_test::CpbReport cpb = zorv_test::runCpb(hrd.hrd, hrd.units);
    EXPECT_TRUE(cpb.ok()) << cpb.message;
}

// A rate factor under a cap: the buffer never runs empty, so no stretch of
// the stream goes over the cap, and over the whole stream the rate stays
// under the cap plus what the buffer held at the start. The cap is met from
// below when the uncapped stream would go over it.
void check_capped_crf(const Row& r, const Source& s)
{
    const double uncapped =
        kbps(yatztest::encode_checked(s.path, with(r.settings, { "--threads", "1" }), r.name), s);
    for (const char* threads : r.threads)
    {
        SCOPED_TRACE(std::string("threads ") + threads);
        const std::vector<std::string> cap = { "--vbv-maxrate", kbit(r.target), "--vbv-bufsize", kbit(r.target),
                                               "--threads", threads };
        const Encode e = yatztest::encode_checked(s.path, with(r.settings, cap), r.name);
        expect_buffer_holds(e, r.target, r.target, s.fps);
        const double seconds = s.pictures / s.fps;
        EXPECT_LE(kbps(e, s), r.target + 0.9 * r.target / seconds) << e.run.err;
        EXPECT_GE(kbps(e, s), 0.95 * std::min(uncapped, r.target)) << "uncapped " << uncapped << " kbit/s";
    }
}

// A first pass at one thread count, a later one at another: the statistics
// and MB-tree files take their final names, and the later pass lands within
// 2 % of the bitrate.
void check_two_pass(const Row& r, const Source& s)
{
    const std::string stats = testsupport::tempPath("rc.log");
    const std::vector<std::string> rate = { "--bitrate", kbit(r.target), "--stats", stats };
    yatztest::encode_checked(s.path, with(with(r.settings, rate), { "--pass", "1", "--threads", r.threads[0] }),
                             std::string(r.name) + "_1");
    EXPECT_TRUE(exists(stats));
    EXPECT_FALSE(exists(stats + ".temp"));
    EXPECT_FALSE(exists(stats + ".mbtree.temp"));
    const Encode e = yatztest::encode_checked(
        s.path, with(with(r.settings, rate), { "--pass", "2", "--threads", r.threads[1] }), std::string(r.name) + "_2");
    EXPECT_NEAR(percent_off(kbps(e, s), r.target), 0, r.lowest != 0 ? std::abs(r.lowest) : 2) << e.run.err;
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}

// The later pass under the VBV that ends the settings (rate and size, 90 %
// full at the start; the first pass runs without it): the buffer comes
// first, the plan gives up bits rather than let it run empty, and the stream
// stays under 102 % of the bitrate.
void check_two_pass_vbv(const Row& r, const Source& s)
{
    const std::string stats = testsupport::tempPath("rc.log");
    const std::vector<std::string> rate = { "--bitrate", kbit(r.target), "--stats", stats };
    const std::vector<std::string> first(r.settings.begin(),
                                         std::find(r.settings.begin(), r.settings.end(), "--vbv-maxrate"));
    yatztest::encode_checked(s.path, with(with(first, rate), { "--pass", "1", "--threads", r.threads[0] }),
                             std::string(r.name) + "_1");
    const Encode e = yatztest::encode_checked(
        s.path, with(with(r.settings, rate), { "--pass", "2", "--threads", r.threads[1] }), std::string(r.name) + "_2");
    const auto at = [&](const char* name) {
        return std::stod(*(std::find(r.settings.begin(), r.settings.end(), name) + 1));
    };
    expect_buffer_holds(e, at("--vbv-bufsize"), at("--vbv-maxrate"), s.fps);
    EXPECT_LT(kbps(e, s), r.target * 1.02) << e.run.err;
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}

// A middle pass reads the statistics and writes them again (other than the
// first pass's, under their final name); a last pass plans from the
// rewritten file and lands within 2 %.
void check_middle_pass(const Row& r, const Source& s)
{
    const std::string stats = testsupport::tempPath("rc.log");
    const std::vector<std::string> common =
        with(r.settings, { "--bitrate", kbit(r.target), "--stats", stats, "--threads", r.threads[0] });
    yatztest::encode_checked(s.path, with(common, { "--pass", "1" }), std::string(r.name) + "_1");
    const std::string first = testsupport::readFile(stats);
    yatztest::encode_checked(s.path, with(common, { "--pass", "3" }), std::string(r.name) + "_3");
    const std::string middle = testsupport::readFile(stats);
    EXPECT_FALSE(middle.empty());
    EXPECT_NE(middle, first);
    EXPECT_FALSE(exists(stats + ".temp"));
    const Encode last = yatztest::encode_checked(s.path, with(common, { "--pass", "2" }), std::string(r.name) + "_2");
    EXPECT_NEAR(percent_off(kbps(last, s), r.target), 0, 2) << last.run.err;
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}

// A first pass at 1920x1080 and a later one at 1280x720: the MB-tree offsets
// are rescaled from 120 x 68 to 80 x 45 macroblocks and every picture is
// coded (41 pictures: no bitrate bound applies).
void check_other_size(const Row& r, const Source& s)
{
    const std::string stats = testsupport::tempPath("rc.log");
    const std::vector<std::string> common =
        with(r.settings, { "--bitrate", kbit(r.target), "--stats", stats, "--threads", r.threads[0] });
    yatztest::encode_checked(require_clip("dog_1920x1080_41f.y4m"), with(common, { "--pass", "1" }),
                             std::string(r.name) + "_1");
    ASSERT_TRUE(exists(stats + ".mbtree"));
    const Encode e = yatztest::encode_checked(s.path, with(common, { "--pass", "2" }), std::string(r.name) + "_2");
    EXPECT_EQ(yatztest::access_units(e.stream).size(), (size_t)s.pictures);
    EXPECT_FALSE(e.run.has("MB-tree")) << e.run.err;
    unlink(stats.c_str());
    unlink((stats + ".mbtree").c_str());
}

class RateControlAccuracy : public ::testing::TestWithParam<Row>
{
};

TEST_P(RateControlAccuracy, LandsOnTheTarget)
{
    const Row& r = GetParam();
    const Source s(r);
    ASSERT_GT(s.pictures, 0);
    switch (r.mode)
    {
    case Mode::Abr:
        for (const char* threads : r.threads)
        {
            SCOPED_TRACE(std::string("threads ") + threads);
            check_abr(r, s, threads);
        }
        break;
    case Mode::Cbr:
    case Mode::CbrBufferOnly: check_cbr(r, s); break;
    case Mode::CbrFiller: check_cbr_filler(r, s); break;
    case Mode::CappedCrf: check_capped_crf(r, s); break;
    case Mode::TwoPass: check_two_pass(r, s); break;
    case Mode::TwoPassVbv: check_two_pass_vbv(r, s); break;
    case Mode::MiddlePass: check_middle_pass(r, s); break;
    case Mode::OtherSize: check_other_size(r, s); break;
    }
}

const char* const kCif = "dog_352x288_41f.y4m";
const char* const kDog720 = "dog_1280x720_41f.y4m";
const char* const kDog1080 = "dog_1920x1080_41f.y4m";
const char* const kCut = "cut_640x360_60f.y4m";
const char* const kPan = "pan_1280x720_60f.y4m";
const char* const kScreen = "screen_1280x720_60f.y4m";
const std::vector<std::string> kVeryfast = { "--preset", "veryfast" };
const std::vector<std::string> kTwoPassFast = { "--preset", "superfast", "--rc-lookahead", "20", "--mbtree" };

#ifndef YATZ_RC_ACCURACY_LONG
const Row kRows[] = {
    { "abr_cut_60", Mode::Abr, kCut, 0, false, {}, 600, { "1", "0" } },
    // Screen content far cheaper than the fixed starting complexity stands
    // for, whose P-frames' size follows the qscale far less than inversely
    // under the MB tree, and a first keyframe of a quarter of the two
    // seconds' bits: the stream ended a fifth under its rate, a quarter with
    // frame threads.
    { "abr_screen_60", Mode::Abr, kScreen, 0, false, {}, 800, { "1", "8" } },
    { "cbr_filler_cif_250", Mode::CbrFiller, kCif, 250, false, kVeryfast, 300, { "4" } },
};
#else
const Row kRows[] = {
    // One-pass bitrate on 250 pictures and more.
    { "abr_cut_250", Mode::Abr, kCut, 250, false, kVeryfast, 600, { "1" } },
    { "abr_cut_250_superfast", Mode::Abr, kCut, 250, false, { "--preset", "superfast" }, 800, { "1" } },
    { "abr_cif_250", Mode::Abr, kCif, 250, false, {}, 300, { "4" } },
    { "abr_pan_250_ultrafast", Mode::Abr, kPan, 250, true, { "--preset", "ultrafast" }, 800, { "1" } },
    // Sixteen frame threads with the MB tree split the lookahead's costs over
    // row jobs; the frames in flight are planned, not yet counted.
    { "abr_dog_720_250_threads_16", Mode::Abr, kDog720, 250, false, kVeryfast, 800, { "16" } },
    { "abr_screen_300", Mode::Abr, kScreen, 300, true, kVeryfast, 800, { "0" } },
    // Strict CBR with a one-second buffer; "0" is the automatic count.
    { "cbr_cut_250_threads", Mode::Cbr, kCut, 250, false, kVeryfast, 600, { "1", "4", "8", "0" } },
    { "cbr_pan_300", Mode::Cbr, kPan, 300, true, kVeryfast, 800, { "0" } },
    { "cbr_cif_250", Mode::Cbr, kCif, 250, false, {}, 300, { "1", "0" } },
    // The help's example (a two-second buffer without a peak rate is CBR).
    { "cbr_help_example_cif_250", Mode::CbrBufferOnly, kCif, 250, false, { "--vbv-bufsize", "1000" }, 500, { "0" } },
    { "capped_crf_cut_250", Mode::CappedCrf, kCut, 250, false, with(kVeryfast, { "--crf", "16" }), 600, { "1", "0" } },
    // A later pass, whatever the thread counts of the two.
    { "two_pass_cut_250_threads_1_then_auto", Mode::TwoPass, kCut, 250, false, kVeryfast, 600, { "1", "0" } },
    { "two_pass_cut_250_threads_4_and_4", Mode::TwoPass, kCut, 250, false, kVeryfast, 600, { "4", "4" } },
    { "two_pass_cut_250_threads_auto_then_1", Mode::TwoPass, kCut, 250, false, kVeryfast, 600, { "0", "1" } },
    { "two_pass_pan_300_threads_4_and_4", Mode::TwoPass, kPan, 300, true, kVeryfast, 800, { "4", "4" } },
    // 41 pictures of 1080p at the default preset: the first pass's faster
    // analysis under-predicts this pass's sizes, and with automatic threads
    // (12 a pass on 8 cores, 22 on 15) most of the stream has started before
    // the first frame is finished.
    { "two_pass_dog_1080_threads_auto_and_auto", Mode::TwoPass, kDog1080, 0, false, {}, 2500, { "0", "0" } },
    { "two_pass_dog_1080_threads_1_and_1", Mode::TwoPass, kDog1080, 0, false, {}, 2500, { "1", "1" } },
    { "two_pass_dog_1080_threads_1_then_auto", Mode::TwoPass, kDog1080, 0, false, {}, 2500, { "1", "0" } },
    { "two_pass_dog_1080_threads_4_and_4", Mode::TwoPass, kDog1080, 0, false, {}, 2500, { "4", "4" } },
    { "two_pass_dog_1080_threads_auto_then_1", Mode::TwoPass, kDog1080, 0, false, {}, 2500, { "0", "1" } },
    { "two_pass_dog_1080_threads_8_and_8", Mode::TwoPass, kDog1080, 0, false, {}, 2500, { "8", "8" } },
    // 41 CIF pictures with eight frame threads: a fifth of the stream is in
    // flight at every frame, and the first pass's own start was 11 QP
    // coarser than this pass's (its first B frames were almost wholly
    // skipped and cost this pass up to five times their statistics).
    { "two_pass_cif_threads_8_and_8", Mode::TwoPass, kCif, 0, false, {}, 300, { "8", "8" } },
    { "two_pass_cut_250_vbv", Mode::TwoPassVbv, kCut, 250, false,
      with(kTwoPassFast, { "--vbv-maxrate", "750", "--vbv-bufsize", "600", "--vbv-init", "0.9" }), 600, { "1", "1" } },
    { "two_pass_middle_pass_cut_250", Mode::MiddlePass, kCut, 250, false, { "--preset", "superfast", "--no-mbtree" },
      600, { "1" } },
    { "two_pass_first_pass_at_1080p", Mode::OtherSize, kDog720, 0, false, kTwoPassFast, 1500, { "1" } },
};
#endif

INSTANTIATE_TEST_SUITE_P(Rows, RateControlAccuracy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
