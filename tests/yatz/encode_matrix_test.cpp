// Whole encodes through the test program: each row encodes a clip at
// constant QP with its own settings, and the reference decoder's pictures
// must equal the program's reconstruction dump byte for byte; the same
// settings twice give the same bytes, a lossless encode decodes to the
// source, and some rows check what their settings promise of the stream.
// YATZ_MATRIX_LONG selects the long rows.
#include "tests/yatz/cli_run.h"
#include "tests/zorv/streamcheck.h"
#include "tests/zorv/support/clips.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum Check
{
    kDecodes,        // decoded pictures equal the dump
    kLossless,       // and the source
    kSliceBytes1500, // every slice unit at most 1500 bytes
    kAllIdr,         // every picture an IDR picture
    kIntraRefresh,   // one IDR picture, recovery points after it
    kAudHeaders,     // an access-unit delimiter first in every picture
    kTopFirst,       // every picture timed as top field then bottom field
    kBottomFirst,    // and bottom then top
    kQualityReport,  // the PSNR and SSIM summary as the reference decoder measures the stream
};

struct Row
{
    const char* name;
    const char* clip; // in the clips folder; "%d" takes the build's depth suffix
    std::vector<std::string> args;
    int frames;
    const char* extension; // of the output: ".264", ".mkv" or ".flv"
    Check check;
    const char* skip; // why the row cannot pass yet, or null
    int chroma = 0;   // 2 or 3: the clip's chroma repeated to 4:2:2 or 4:4:4 first
};

const char* const kCif = "dog_352x288_41f.y4m";
const char* const kHd = "dog_1280x720_41f.y4m";
const std::vector<std::string> kHdCrop = {"--vf", "crop:480,272,480,272"}; // 320x176 from the middle

std::string clip_path(const char* clip)
{
    std::string name = clip;
    const size_t depth = name.find("%d");
    if (depth != std::string::npos)
        name.replace(depth, 2, YATZ_BIT_DEPTH > 8 ? "_10bit" : ""); // a source of the build's own depth
    return std::string(SUITE_CLIPS_DIR) + "/" + name;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// B-frames are off in the rows that test something else.
const std::vector<std::string> kNoB = {"--bframes", "0"};

#ifndef YATZ_MATRIX_LONG
const Row kRows[] = {
    {"medium", kCif, kNoB, 8, ".264", kDecodes, nullptr},
    {"ultrafast", kCif, {"--preset", "ultrafast"}, 8, ".264", kDecodes, nullptr},
    {"no_cabac", kCif, with(kNoB, {"--no-cabac"}), 8, ".264", kDecodes, nullptr},
    {"bframes_pyramid_normal", kCif, {"--bframes", "3", "--b-pyramid", "normal"}, 10, ".264", kDecodes, nullptr},
    // Skipped B macroblocks decided at the first search (subme 1 and 2),
    // predicted in the co-located partitioning.
    {"bframes_subme2_temporal", kCif, {"--bframes", "3", "--subme", "2", "--direct", "temporal"}, 10, ".264",
     kDecodes, nullptr},
    {"no_8x8dct", kCif, with(kNoB, {"--no-8x8dct"}), 6, ".264", kDecodes, nullptr},
    {"interlaced_tff", kCif, with(kNoB, {"--interlaced", "--tff"}), 6, ".264", kTopFirst, nullptr},
    {"slices_4", kCif, with(kNoB, {"--slices", "4"}), 6, ".264", kDecodes, nullptr},
    {"slice_max_size_1500", kCif, with(kNoB, {"--slice-max-size", "1500", "--qp", "18"}), 6, ".264", kSliceBytes1500,
     nullptr},
    {"threads_4", kCif, {"--threads", "4", "--bframes", "2"}, 10, ".264", kDecodes, nullptr},
    // One reference under a B pyramid: the pictures carry memory-management
    // commands, which the next frame context takes over from the last.
    {"threads_2_mmco", kCif, {"--threads", "2", "--bframes", "3", "--b-pyramid", "normal", "--ref", "1"}, 16, ".264",
     kDecodes, nullptr},
    {"keyint_1", kCif, {"--keyint", "1"}, 4, ".264", kAllIdr, nullptr},
    {"lossless", "dog_352x288_41f%d.y4m", with(kNoB, {"--qp", "0"}), 4, ".264", kLossless, nullptr},
    {"psnr_ssim_report", "dog_352x288_41f%d.y4m", {"--psnr", "--ssim"}, 10, ".264", kQualityReport, nullptr},
    {"hd_crop_matroska", kHd, with(kNoB, kHdCrop), 8, ".mkv", kDecodes, nullptr},
    {"hd_crop_flv", kHd, with(kNoB, kHdCrop), 6, ".flv", kDecodes, nullptr},
};
#else
const Row kRows[] = {
    {"superfast", kCif, {"--preset", "superfast"}, 16, ".264", kDecodes, nullptr},
    {"veryfast", kCif, with(kNoB, {"--preset", "veryfast"}), 16, ".264", kDecodes, nullptr},
    {"veryfast_bframes", kCif, {"--preset", "veryfast"}, 16, ".264", kDecodes, nullptr},
    {"veryfast_whole_clip", kCif, {"--preset", "veryfast"}, 41, ".264", kDecodes, nullptr},
    {"faster", kCif, {"--preset", "faster"}, 16, ".264", kDecodes, nullptr},
    {"fast", kCif, {"--preset", "fast"}, 16, ".264", kDecodes, nullptr},
    {"slow", kCif, {"--preset", "slow"}, 12, ".264", kDecodes, nullptr},
    {"slower", kCif, {"--preset", "slower"}, 10, ".264", kDecodes, nullptr},
    {"veryslow", kCif, {"--preset", "veryslow"}, 8, ".264", kDecodes, nullptr},
    {"placebo", kCif, {"--preset", "placebo"}, 6, ".264", kDecodes, nullptr},
    {"bframes_pyramid_none", kCif, {"--bframes", "3", "--b-pyramid", "none"}, 16, ".264", kDecodes, nullptr},
    {"bframes_pyramid_strict", kCif, {"--bframes", "3", "--b-pyramid", "strict"}, 16, ".264", kDecodes,
     nullptr},
    {"interlaced_bff", kCif, with(kNoB, {"--interlaced", "--bff"}), 12, ".264", kBottomFirst, nullptr},
    {"fake_interlaced", kCif, with(kNoB, {"--fake-interlaced"}), 12, ".264", kDecodes, nullptr},
    // 4:2:2 and 4:4:4 sources coded as they are (no conversion runs).
    {"output_i422", kCif, with(kNoB, {"--output-csp", "i422"}), 12, ".264", kDecodes, nullptr, 2},
    {"output_i444", kCif, with(kNoB, {"--output-csp", "i444"}), 12, ".264", kDecodes, nullptr, 3},
    {"slice_max_mbs", kCif, with(kNoB, {"--slice-max-mbs", "100"}), 12, ".264", kDecodes, nullptr},
    {"sliced_threads", kCif, with(kNoB, {"--threads", "4", "--sliced-threads"}), 12, ".264", kDecodes, nullptr},
    {"threads_3_mmco_cavlc_direct_auto", kCif,
     {"--threads", "3", "--bframes", "3", "--ref", "1", "--no-cabac", "--direct", "auto"}, 16, ".264", kDecodes,
     nullptr},
    {"sync_lookahead", kCif, with(kNoB, {"--threads", "2", "--sync-lookahead", "3"}), 16, ".264", kDecodes,
     nullptr},
    {"intra_refresh", kCif, with(kNoB, {"--intra-refresh", "--keyint", "8"}), 20, ".264", kIntraRefresh, nullptr},
    {"aud_headers_each_keyframe", kCif, with(kNoB, {"--aud", "--keyint", "5"}), 12, ".264", kAudHeaders, nullptr},
    {"hd_crop_slices_threads", kHd, with(kNoB, with(kHdCrop, {"--slices", "4", "--threads", "4"})), 16, ".264",
     kDecodes, nullptr},
    {"hd_crop_slices", kHd, with(kNoB, with(kHdCrop, {"--slices", "4"})), 12, ".264", kDecodes, nullptr},
};
#endif

// A fresh file of this row in the test's temporary folder.
std::string row_path(const Row& r, const std::string& name)
{
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "yatz" + std::to_string(YATZ_BIT_DEPTH) + "_matrix_" + std::to_string(getpid()) + "_" + r.name + "_" +
           name;
}

bool is_slice(int type)
{
    return type == 1 || type == 5;
}

std::string run_args_text(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += " " + a;
    return text;
}

// The position of the first differing byte in pictures of `frame` bytes.
std::string first_difference(const std::string& a, const std::string& b, size_t frame)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return "picture " + std::to_string(frame ? i / frame : 0) + ", byte " + std::to_string(frame ? i % frame : i);
    return "";
}

// The summary line of the report that starts with `head`, after the log
// prefix; empty when there is none.
std::string report_line(const std::string& log, const std::string& head)
{
    const size_t at = log.find("]: " + head);
    if (at == std::string::npos)
        return "";
    const size_t end = log.find('\n', at);
    return log.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

// The value after `key` in a line of the reference decoder's per-picture
// quality file.
double field_after(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : atof(line.c_str() + at + key.size());
}

// The report's PSNR and SSIM summary against the reference decoder's measure
// of the stream against the source pictures coded: the means of the per-
// picture PSNR values and the PSNR of all samples within 0.01 dB; the mean
// SSIM within 2e-4 (the encoder's 8x8 windows lie 2 samples off the
// decoder's, and the high-depth build sums them in single precision).
void expect_quality_report(const Row& r, const std::string& log, const std::string& stream, const std::string& clip)
{
    double y = 0, u = 0, v = 0, avg = 0, global = 0, ssim = 0, ssim_db = 0;
    const std::string psnr_line = report_line(log, "PSNR Mean Y:");
    ASSERT_EQ(sscanf(psnr_line.c_str(), "PSNR Mean Y:%lf U:%lf V:%lf Avg:%lf Global:%lf", &y, &u, &v, &avg, &global),
              5)
        << log;
    const std::string ssim_line = report_line(log, "SSIM Mean Y:");
    ASSERT_EQ(sscanf(ssim_line.c_str(), "SSIM Mean Y:%lf (%lfdb)", &ssim, &ssim_db), 2) << log;

    zorv_test::Clip source;
    std::string error;
    ASSERT_TRUE(zorv_test::readY4M(clip, r.frames, source, error)) << error;
    const std::string reference = row_path(r, "reference.y4m");
    const std::string pictures = row_path(r, "pictures.txt");
    ASSERT_TRUE(zorv_test::writeY4M(reference, source));
    std::string output;
    const int status = streamcheck::runRefdec("psnr " + streamcheck::quote(stream) + " " +
                                                  streamcheck::quote(reference) + " " + streamcheck::quote(pictures),
                                              output);
    const std::string lines = cli_read_file(pictures);
    unlink(reference.c_str());
    unlink(pictures.c_str());
    ASSERT_EQ(status, 0) << output;
    double all = 0, ref_ssim = 0, ref_ssim_db = 0;
    const size_t psnr_at = output.find("PSNR y:");
    ASSERT_NE(psnr_at, std::string::npos) << output;
    all = field_after(output.substr(psnr_at), "average:");
    const size_t ssim_at = output.find("SSIM Y:");
    ASSERT_NE(ssim_at, std::string::npos) << output;
    ASSERT_EQ(sscanf(output.c_str() + ssim_at, "SSIM Y:%lf (%lf)", &ref_ssim, &ref_ssim_db), 2) << output;

    double mean[4] = {}; // Y, U, V, all planes
    int count = 0;
    size_t at = 0;
    while (at < lines.size())
    {
        size_t end = lines.find('\n', at);
        if (end == std::string::npos)
            end = lines.size();
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        if (line.find("psnr_y:") == std::string::npos)
            continue;
        mean[0] += field_after(line, "psnr_y:");
        mean[1] += field_after(line, "psnr_u:");
        mean[2] += field_after(line, "psnr_v:");
        mean[3] += field_after(line, "psnr_avg:");
        count++;
    }
    ASSERT_EQ(count, r.frames) << lines;
    EXPECT_NEAR(y, mean[0] / count, 0.01);
    EXPECT_NEAR(u, mean[1] / count, 0.01);
    EXPECT_NEAR(v, mean[2] / count, 0.01);
    EXPECT_NEAR(avg, mean[3] / count, 0.01);
    EXPECT_NEAR(global, all, 0.01);
    EXPECT_NEAR(ssim, ref_ssim, 2e-4) << "in dB " << ssim_db << " and " << ref_ssim_db;
}

// Encodes the row's clip twice and checks the stream, the dump and what
// the row promises.
void encode_and_check(const Row& r)
{
    std::string clip = clip_path(r.clip);
    ASSERT_EQ(access(clip.c_str(), R_OK), 0) << "missing clip " << clip << " (scripts/setup.sh writes it)";
    struct Removed
    {
        std::string path;
        ~Removed()
        {
            if (!path.empty())
                unlink(path.c_str());
        }
    } derived; // the row's own source
    size_t picture_bytes = 0; // of the dump, when the row says
    if (r.chroma)
    {
        zorv_test::Clip source;
        std::string error;
        ASSERT_TRUE(zorv_test::loadClip(r.clip, 0, r.frames, source, error)) << error;
        derived.path = row_path(r, "source.y4m");
        const zorv_test::Clip coded = zorv_test::withChroma(source, r.chroma);
        ASSERT_TRUE(zorv_test::writeY4M(derived.path, coded)) << derived.path;
        picture_bytes = coded.pictureBytes() * (YATZ_BIT_DEPTH > 8 ? 2 : 1);
        clip = derived.path;
    }
    std::string streams[2], dumps[2];
    std::vector<CliUnit> units[2];
    for (int pass = 0; pass < 2; pass++)
    {
        const std::string out = row_path(r, std::to_string(pass) + r.extension);
        const std::string dump = row_path(r, std::to_string(pass) + ".yuv");
        std::vector<std::string> args = {"--threads", "1", "--qp", "26", "--b-adapt", "0", "--no-scenecut",
                                         "--weightp", "0", "--frames", std::to_string(r.frames)};
        args = with(args, r.args); // a row's own --qp or --threads comes later and wins
        args = with(args, {"--dump-yuv", dump, "-o", out, clip});
        CliRun run = run_cli(args);
        ASSERT_EQ(run.status, 0) << run_args_text(args) << "\n" << run.err;
        streams[pass] = cli_read_file(out);
        dumps[pass] = cli_read_file(dump);
        units[pass] = run.units;
        ASSERT_FALSE(streams[pass].empty());
        if (pass == 0)
        {
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(streamcheck::decodeRaw(out, decoded)) << run_args_text(args);
            const std::string got(decoded.begin(), decoded.end());
            const size_t frame = dumps[0].size() / r.frames;
            EXPECT_EQ(dumps[0].size() % r.frames, 0u);
            if (picture_bytes)
            {
                EXPECT_EQ(dumps[0].size(), picture_bytes * r.frames) << "not coded at the source's chroma format";
            }
            EXPECT_TRUE(got == dumps[0]) << "decoded and reconstructed differ at "
                                         << first_difference(got, dumps[0], frame);
            if (r.check == kLossless)
            {
                std::vector<uint8_t> source;
                ASSERT_TRUE(streamcheck::decodeRaw(clip, source));
                const std::string src(source.begin(), source.begin() + std::min(source.size(), dumps[0].size()));
                EXPECT_TRUE(got == src) << "lossless decode differs from the source at "
                                        << first_difference(got, src, frame);
            }
            if (r.check == kQualityReport)
                expect_quality_report(r, run.err, out, clip);
        }
        unlink(out.c_str());
        unlink(dump.c_str());
    }
    // The same settings give the same bytes (Matroska: the same units).
    if (std::string(r.extension) == ".mkv")
    {
        ASSERT_EQ(units[0].size(), units[1].size());
        for (size_t i = 0; i < units[0].size(); i++)
            EXPECT_EQ(units[0][i].payload, units[1][i].payload) << "unit " << i;
    }
    else
        EXPECT_TRUE(streams[0] == streams[1]) << "two runs differ at " << first_difference(streams[0], streams[1], 0);
    EXPECT_TRUE(dumps[0] == dumps[1]) << "two dumps differ at " << first_difference(dumps[0], dumps[1], 0);

    const std::vector<CliUnit>& u = units[0];
    int idr_pictures = 0, pictures = 0, recovery_points = 0, sps = 0, auds_first = 0;
    std::vector<int> structures; // of the picture-timing messages: pic_struct
    for (size_t i = 0; i < u.size(); i++)
    {
        if (u[i].type == 7)
            sps++;
        if (u[i].type == 6 && !u[i].payload.empty() && (uint8_t)u[i].payload[0] == 6)
            recovery_points++;
        if (u[i].type == 6 && u[i].payload.size() >= 3 && (uint8_t)u[i].payload[0] == 1)
            structures.push_back((uint8_t)u[i].payload[2] >> 4); // no delays before it without HRD
        if (!is_slice(u[i].type) || u[i].payload.empty() || !((uint8_t)u[i].payload[0] & 0x80))
            continue; // first_mb_in_slice 0 (ue "1") starts a picture
        pictures++;
        idr_pictures += u[i].type == 5;
        // The units of this picture before its first slice.
        size_t k = i;
        while (k > 0 && !is_slice(u[k - 1].type))
            k--;
        auds_first += k < i && u[k].type == 9;
    }
    switch (r.check)
    {
    case kSliceBytes1500:
        for (const CliUnit& unit : u)
        {
            if (is_slice(unit.type))
            {
                EXPECT_LE(unit.payload.size() + 1, 1500u);
            }
        }
        break;
    case kAllIdr:
        EXPECT_EQ(pictures, r.frames);
        EXPECT_EQ(idr_pictures, r.frames);
        break;
    case kIntraRefresh:
        EXPECT_EQ(idr_pictures, 1);
        EXPECT_GE(recovery_points, r.frames / 8);
        break;
    case kAudHeaders:
        EXPECT_EQ(auds_first, pictures);
        EXPECT_EQ(sps, (r.frames + 4) / 5); // headers before every keyframe
        break;
    case kTopFirst:
    case kBottomFirst:
        EXPECT_EQ(structures, std::vector<int>((size_t)r.frames, r.check == kTopFirst ? 3 : 4));
        EXPECT_EQ(pictures, r.frames);
        break;
    default: break;
    }
}

class EncodeMatrix : public ::testing::TestWithParam<Row>
{
};

TEST_P(EncodeMatrix, DecodesToTheReconstruction)
{
    if (GetParam().skip)
        GTEST_SKIP() << GetParam().skip;
    encode_and_check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, EncodeMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
