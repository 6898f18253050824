// What the rate control and the frame-type decision leave in whole streams
// of the test program: HRD timing messages a decoder's buffer model can
// follow, frame types across a scene cut and under a QP file, the fixed
// QP ratios of the frame types, and weighted prediction on fades. Every
// stream decodes to the encoder's reconstruction.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/hrdreplay.h"
#include "tests/yatz/support/leakybucket.h"
#include "tests/yatz/support/rcencode.h"
#include "tests/support/clips.h"
#include "tests/support/cpbmodel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using yatztest::Encode;
using yatztest::encode_checked;
using yatztest::log_lines;
using yatztest::require_clip;

const char* const kCif = "dog_352x288_41f.y4m";
const char* const kCut = "cut_640x360_60f.y4m"; // hard scene cut at frame 30

// One "frame=" line of the debug log.
struct FrameLine
{
    double qp = 0;
    int    nal_ref_idc = 0;
    char   slice = '?';
    int    poc = 0;
};

std::vector<FrameLine> frame_lines(const CliRun& run)
{
    std::vector<FrameLine> frames;
    for (const std::string& line : log_lines(run, "frame="))
    {
        FrameLine f;
        int coded = 0;
        if (sscanf(line.c_str(), "yatz [debug]: frame=%d QP=%lf NAL=%d Slice:%c Poc:%d", &coded, &f.qp,
                   &f.nal_ref_idc, &f.slice, &f.poc) == 5)
            frames.push_back(f);
    }
    return frames;
}

// The stream written back to a file for the header trace.
struct StreamFile
{
    std::string path;
    explicit StreamFile(const Encode& e, const std::string& tag) : path(testsupport::tempPath("rc_" + tag + "_copy.264"))
    {
        testsupport::writeFile(path, e.stream);
    }
    ~StreamFile() { unlink(path.c_str()); }
};

// The buffering-period and picture-timing messages, replayed through the
// decoder's buffer model, never let it run empty or overflow; removals
// follow one picture interval apart in decoding order, outputs one apart
// in display order; every keyframe starts a period, and the delay it
// signals is the fill the encoder's leaky bucket holds at that picture.
TEST(RateControlStream, HrdMessagesReplayConsistently)
{
    const struct
    {
        const char*              name;
        std::vector<std::string> settings;
        double                   init;
    } rows[] = {
        { "cbr", { "--bitrate", "1500", "--vbv-maxrate", "1500", "--vbv-bufsize", "1500", "--nal-hrd", "cbr",
                   "--qpmin", "30", "--keyint", "12" }, 0.9 },
        { "vbr_bframes", { "--crf", "20", "--vbv-maxrate", "800", "--vbv-bufsize", "1000", "--nal-hrd", "vbr",
                           "--bframes", "3", "--keyint", "15" }, 0.9 },
        { "vbr_frame_threads", { "--bitrate", "600", "--vbv-maxrate", "700", "--vbv-bufsize", "900", "--nal-hrd",
                                 "vbr", "--threads", "3", "--keyint", "10" }, 0.9 },
        { "cbr_low_start", { "--bitrate", "800", "--vbv-maxrate", "800", "--vbv-bufsize", "800", "--nal-hrd", "cbr",
                             "--keyint", "20", "--vbv-init", "0.4" }, 0.4 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<std::string> settings = { "--preset", "superfast", "--vbv-init", "0.9", "--frames", "41" };
        settings.insert(settings.end(), r.settings.begin(), r.settings.end());
        const Encode e = encode_checked(require_clip(kCif), settings, std::string("hrd_") + r.name);
        const StreamFile file(e, r.name);
        yatztest::HrdStream s;
        std::string error;
        ASSERT_TRUE(yatztest::read_hrd_stream(file.path, e.stream, s, error)) << error;
        ASSERT_EQ(s.units.size(), 41u);
        EXPECT_EQ(s.hrd.cbr, std::string(r.name).compare(0, 3, "cbr") == 0);

        const zorv_test::CpbReport cpb = zorv_test::runCpb(s.hrd, s.units);
        EXPECT_TRUE(cpb.ok()) << cpb.message;

        const double interval = 1 / 25.0;
        std::vector<double> output;
        for (size_t i = 0; i < s.units.size(); i++)
        {
            EXPECT_NEAR(cpb.removal[i], cpb.removal[0] + i * interval, 1e-9) << "unit " << i;
            output.push_back(cpb.removal[i] + s.output_delay[i] * s.hrd.clockTick);
            EXPECT_GE(output.back(), cpb.removal[i] - 1e-9) << "unit " << i;
        }
        std::sort(output.begin(), output.end());
        for (size_t i = 1; i < output.size(); i++)
            EXPECT_NEAR(output[i] - output[i - 1], interval, 1e-9) << "output " << i;

        const std::vector<yatztest::AccessUnit> sized = yatztest::access_units(e.stream);
        const yatztest::BucketReplay bucket =
            yatztest::replay_bucket(sized, s.hrd.cpbSize, s.hrd.bitRate, 25, r.init);
        int periods = 0;
        for (size_t i = 0; i < s.units.size(); i++)
        {
            EXPECT_EQ(s.units[i].bufferingPeriod, (bool)s.idr[i]) << "unit " << i;
            if (!s.units[i].bufferingPeriod)
                continue;
            periods++;
            const double signalled = s.units[i].initialRemovalDelay * s.hrd.bitRate / 90000;
            EXPECT_NEAR(signalled, bucket.before[i], s.hrd.cpbSize * 0.01) << "unit " << i;
            EXPECT_NEAR((s.units[i].initialRemovalDelay + s.units[i].initialRemovalOffset) * s.hrd.bitRate / 90000,
                        s.hrd.cpbSize, s.hrd.bitRate / 90000 + 1)
                << "unit " << i;
        }
        EXPECT_GE(periods, 3);
        EXPECT_NEAR(s.units[0].initialRemovalDelay / 90000.0 * s.hrd.bitRate, r.init * s.hrd.cpbSize,
                    s.hrd.bitRate / 90000 + 1);
    }
}

// Across the cut of the cartoon clip with adaptive B-frames: the first
// picture after the cut is an IDR logged as a scene cut, no B-frame comes
// just before it, and the report counts the runs of B-frames.
TEST(RateControlStream, SceneCutStartsAnIdrPicture)
{
    const Encode e = encode_checked(require_clip(kCut),
                                    { "--preset", "superfast", "--bframes", "3", "--b-adapt", "2", "--frames", "40",
                                      "--log-level", "debug" },
                                    "cut");
    const std::vector<std::string> cuts = log_lines(e.run, "scene cut at");
    ASSERT_EQ(cuts.size(), 1u) << e.run.err;
    // The line read back and written again in the message's own format.
    int at = 0, icost = 0, pcost = 0, gop = 0, imb = 0, pmb = 0;
    double ratio = 0, bias = 0;
    const char* const read = "yatz [debug]: scene cut at %d Icost:%d Pcost:%d ratio:%lf bias:%lf gop:%d "
                             "(imb:%d pmb:%d)";
    const char* const written = "yatz [debug]: scene cut at %d Icost:%d Pcost:%d ratio:%.4f bias:%.4f gop:%d "
                                "(imb:%d pmb:%d)";
    ASSERT_EQ(sscanf(cuts[0].c_str(), read, &at, &icost, &pcost, &ratio, &bias, &gop, &imb, &pmb), 8) << cuts[0];
    char again[200];
    snprintf(again, sizeof(again), written, at, icost, pcost, ratio, bias, gop, imb, pmb);
    EXPECT_EQ(cuts[0], again);
    EXPECT_EQ(at, 30);
    EXPECT_EQ(gop, 30);
    EXPECT_NEAR(ratio, 1 - (double)pcost / icost, 1e-4);

    const std::vector<FrameLine> frames = frame_lines(e.run);
    ASSERT_EQ(frames.size(), 40u);
    // Coded order: display 0..29, then the IDR (its POC starts again at 0).
    int idr_at = -1, last_before = -1, b_frames = 0;
    for (size_t i = 0; i < frames.size(); i++)
    {
        if (i > 0 && frames[i].slice == 'I')
        {
            EXPECT_EQ(idr_at, -1) << "a second intra picture at " << i;
            idr_at = (int)i;
        }
        if (idr_at < 0 && (last_before < 0 || frames[i].poc > frames[last_before].poc))
            last_before = (int)i;
        b_frames += frames[i].slice == 'B';
    }
    EXPECT_EQ(idr_at, 30);
    EXPECT_EQ(frames[idr_at].poc, 0);
    EXPECT_EQ(frames[idr_at].nal_ref_idc, 3);
    ASSERT_GE(last_before, 0);
    EXPECT_EQ(frames[last_before].slice, 'P') << "display 29 is coded as " << frames[last_before].slice;
    EXPECT_GT(b_frames, 10);

    const std::vector<std::string> runs = log_lines(e.run, "consecutive B-frames:");
    ASSERT_EQ(runs.size(), 1u);
    double share[4] = {};
    ASSERT_EQ(sscanf(runs[0].c_str(), "yatz [info]: consecutive B-frames: %lf%% %lf%% %lf%% %lf%%", &share[0],
                     &share[1], &share[2], &share[3]),
              4)
        << runs[0];
    EXPECT_NEAR(share[0] + share[1] + share[2] + share[3], 100, 0.3);
}

// The clip with picture 12 (flash) or every picture from 12 on (change)
// replaced by its negative upside down.
zorv_test::Clip with_negatives(const zorv_test::Clip& source, bool only_one)
{
    zorv_test::Clip out = source;
    for (size_t i = 12; i < (only_one ? 13 : out.pictures.size()); i++)
    {
        std::vector<uint8_t>& pel = out.pictures[i];
        const std::vector<uint8_t> old = pel;
        const size_t w = (size_t)out.width, h = (size_t)out.height;
        for (size_t k = 0; k < pel.size(); k++)
            pel[k] = (uint8_t)(255 - (k < w * h ? old[(h - 1 - k / w) * w + k % w] : old[k]));
    }
    return out;
}

// With B-frames a single different picture is a flash, not a cut; the
// same change kept from there on is a cut (early in the GOP, so allowed
// by a short minimum keyframe interval).
TEST(RateControlStream, FlashIsNoSceneCut)
{
    zorv_test::Clip dog;
    std::string error;
    ASSERT_TRUE(zorv_test::loadClip(kCif, 0, 24, dog, error)) << error;
    for (bool flash : { true, false })
    {
        SCOPED_TRACE(flash ? "flash" : "change");
        const std::string source = testsupport::tempPath(flash ? "rc_flash.y4m" : "rc_change.y4m");
        ASSERT_TRUE(zorv_test::writeY4M(source, with_negatives(dog, flash)));
        const Encode e = encode_checked(source,
                                        { "--preset", "superfast", "--bframes", "3", "--min-keyint", "5",
                                          "--log-level", "debug" },
                                        flash ? "flash" : "change");
        const std::vector<FrameLine> frames = frame_lines(e.run);
        ASSERT_EQ(frames.size(), 24u);
        const long intra =
            std::count_if(frames.begin(), frames.end(), [](const FrameLine& f) { return f.slice == 'I'; });
        EXPECT_EQ(log_lines(e.run, "scene cut at").size(), flash ? 0u : 1u) << e.run.err;
        EXPECT_EQ(intra, flash ? 1 : 2);
        if (!flash)
        {
            EXPECT_EQ(log_lines(e.run, "scene cut at 12 ").size(), 1u) << e.run.err;
            EXPECT_EQ(frames[12].slice, 'I');
        }
        unlink(source.c_str());
    }
}

// Frame types forced by a QP file that the decision cannot keep, and
// B-references the pyramid does not allow, are warned about exactly.
TEST(RateControlStream, ForcedTypesTheDecisionChangesAreWarned)
{
    const struct
    {
        const char*              qpfile;
        std::vector<std::string> settings;
        const char*              warning;
    } rows[] = {
        // A B-frame just before a forced IDR becomes the group's P.
        { "3 b\n4 I\n", { "--bframes", "3", "--b-adapt", "2" },
          "yatz [warning]: forced frame type (5) at 3 was changed to frame type (3)" },
        { "2 B\n", { "--bframes", "3", "--b-pyramid", "none" },
          "yatz [warning]: B-ref at frame 2 incompatible with B-pyramid none " },
        { "1 B\n2 b\n3 B\n4 b\n5 P\n", { "--bframes", "4", "--b-pyramid", "normal", "--ref", "4" },
          "yatz [warning]: B-ref at frame 3 incompatible with B-pyramid normal and 4 reference frames" },
        { "1 B\n2 b\n3 B\n4 b\n5 P\n", { "--bframes", "3", "--b-pyramid", "strict" },
          "yatz [warning]: B-ref at frame 3 incompatible with B-pyramid strict " },
        // Beyond the B-frame limit the forced B becomes a P.
        { "1 b\n2 b\n3 b\n", { "--bframes", "2", "--b-adapt", "0" },
          "yatz [warning]: forced frame type (5) at 3 was changed to frame type (3)" },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.warning);
        const std::string qpfile = testsupport::tempPath("rc_qpfile.txt");
        testsupport::writeFile(qpfile, r.qpfile);
        std::vector<std::string> settings = { "--preset", "superfast", "--frames", "12", "--qpfile", qpfile };
        settings.insert(settings.end(), r.settings.begin(), r.settings.end());
        const Encode e = encode_checked(require_clip(kCif), settings, "qpfile" + std::to_string(n++));
        const std::vector<std::string> warnings = log_lines(e.run, "[warning]");
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), r.warning), 1) << e.run.err;
        unlink(qpfile.c_str());
    }
}

// Constant QP 23 with I/P ratio 1.4 and P/B ratio 1.3: I at 23 - 6 log2(1.4)
// = 20, B at 23 + 6 log2(1.3) = 25, a reference B half-way at 24.
TEST(RateControlStream, ConstantQpFollowsTheTypeRatios)
{
    const Encode e = encode_checked(require_clip(kCif),
                                    { "--qp", "23", "--ipratio", "1.4", "--pbratio", "1.3", "--bframes", "3",
                                      "--b-pyramid", "normal", "--b-adapt", "2", "--frames", "12", "--log-level",
                                      "debug" },
                                    "cqp");
    const std::vector<FrameLine> frames = frame_lines(e.run);
    ASSERT_EQ(frames.size(), 12u);
    int seen[4] = {};
    for (const FrameLine& f : frames)
    {
        const int kind = f.slice == 'I' ? 0 : f.slice == 'P' ? 1 : f.nal_ref_idc ? 2 : 3;
        const double expected[] = { 20, 23, 24, 25 };
        EXPECT_DOUBLE_EQ(f.qp, expected[kind]) << f.slice << " at POC " << f.poc;
        seen[kind]++;
    }
    for (int kind = 0; kind < 4; kind++)
        EXPECT_GT(seen[kind], 0) << "no picture of kind " << kind;
}

// Pictures of a clip with the luma faded towards black (and the chroma
// towards grey) by `step` a picture, from picture `start`.
zorv_test::Clip faded(const zorv_test::Clip& source, int start, double step)
{
    zorv_test::Clip out = source;
    for (size_t i = 0; i < out.pictures.size(); i++)
    {
        const double gain = i < (size_t)start ? 1.0 : std::max(0.0, 1.0 - step * (double)(i - start + 1));
        uint8_t* pel = out.pictures[i].data();
        const size_t luma = out.planeBytes(0);
        for (size_t k = 0; k < out.pictures[i].size(); k++)
        {
            const double v = k < luma ? pel[k] * gain : 128 + (pel[k] - 128) * gain;
            pel[k] = (uint8_t)std::lround(v);
        }
    }
    return out;
}

// A synthetic texture drifting by one sample a picture.
zorv_test::Clip texture(int width, int height, int pictures)
{
    zorv_test::Clip c;
    c.width = width;
    c.height = height;
    uint32_t seed = 12345;
    std::vector<uint8_t> field((size_t)(width + pictures) * height);
    for (uint8_t& v : field)
    {
        seed = seed * 1103515245 + 12345;
        v = (uint8_t)(60 + (seed >> 16) % 140);
    }
    for (int i = 0; i < pictures; i++)
    {
        std::vector<uint8_t> pic;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                pic.push_back(field[(size_t)y * (width + pictures) + x + i]);
        for (int p = 1; p < 3; p++)
            for (int y = 0; y < height / 2; y++)
                for (int x = 0; x < width / 2; x++)
                    pic.push_back((uint8_t)(p == 1 ? 100 + x % 40 : 150 - y % 30));
        c.pictures.push_back(pic);
    }
    return c;
}

// On a fade, explicit weights predict the darker pictures: the report
// counts weighted P-frames and the stream is smaller than without weights.
TEST(RateControlStream, WeightedPredictionFollowsFades)
{
    zorv_test::Clip dog;
    std::string error;
    ASSERT_TRUE(zorv_test::loadClip(kCif, 0, 20, dog, error)) << error;
    const struct
    {
        const char*     name;
        zorv_test::Clip clip;
    } rows[] = { { "synthetic", faded(texture(192, 128, 20), 4, 0.04) }, { "dog", faded(dog, 6, 0.05) } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string source = testsupport::tempPath(std::string("rc_fade_") + r.name + ".y4m");
        ASSERT_TRUE(zorv_test::writeY4M(source, r.clip));
        size_t sizes[2] = {};
        for (int weightp : { 0, 2 })
        {
            const Encode e = encode_checked(source,
                                            { "--bframes", "0", "--crf", "24", "--weightp", std::to_string(weightp) },
                                            std::string("fade_") + r.name + std::to_string(weightp));
            sizes[weightp / 2] = e.stream.size();
            const std::vector<std::string> report = log_lines(e.run, "Weighted P-Frames:");
            if (weightp == 0)
            {
                EXPECT_TRUE(report.empty()) << e.run.err;
                continue;
            }
            ASSERT_EQ(report.size(), 1u) << e.run.err;
            double y = 0, uv = 0;
            ASSERT_EQ(sscanf(report[0].c_str(), "yatz [info]: Weighted P-Frames: Y:%lf%% UV:%lf%%", &y, &uv), 2)
                << report[0];
            EXPECT_GT(y, 20.0) << report[0];
        }
        EXPECT_LT(sizes[1], sizes[0]);
        unlink(source.c_str());
    }
}

} // namespace
