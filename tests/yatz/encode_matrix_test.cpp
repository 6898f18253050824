// Whole encodes through the test program: each row encodes a clip at
// constant QP with its own settings, and the reference decoder's pictures
// must equal the program's reconstruction dump byte for byte; the same
// settings twice give the same bytes, a lossless encode decodes to the
// source, and some rows check what their settings promise of the stream.
// YATZ_MATRIX_LONG selects the long rows.
//
// With YATZ_MATRIX_PROGRAMS the rows run the installed program (SIMD
// kernels as the processor has them) over every coding mode: 40 pictures
// of the CIF clip of the build's depth, B pyramids with direct and weighted
// prediction, frame, MBAFF and field-flagged coding, both entropy coders,
// slices and threads, the three chroma formats (converted by the reference
// decoder's ffmpeg), every preset and tune, and the SIMD kernels against
// the portable ones.
#include "tests/yatz/cli_run.h"
#include "tests/support/streamcheck.h"
#include "tests/support/clips.h"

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
    kPulledDown,     // decodes as kDecodes, each coded picture output once (not repeated as its timing says)
};

// What the row's second encode is.
enum Twin
{
    kSameAgain,      // the same settings: the same bytes
    kNoAsmSame,      // the portable kernels (--no-asm): the same bytes
    kNoAsmOwnDump,   // the portable kernels: a stream that decodes to its own dump
    kNoTwin,         // none
};

struct Row
{
    const char* name;
    const char* clip; // in the clips folder; "%d" takes the build's depth suffix
    std::vector<std::string> args;
    int frames;
    const char* extension; // of the output: ".264", ".mkv" or ".flv"
    Check check;
    int chroma = 0;   // 2 or 3: the clip's chroma repeated to 4:2:2 or 4:4:4 first
    Twin twin = kSameAgain;
    // A pixel format ("yuv422p", "yuv444p") the reference decoder's ffmpeg
    // converts the clip to first; the 10-bit build asks for its 10-bit form.
    const char* convert = nullptr;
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

#if defined(YATZ_MATRIX_PROGRAMS)
// The program's own defaults but for what a row sets.
const std::vector<std::string> kBaseArgs = {};
const char* const kCifDepth = "dog_352x288_41f%d.y4m";
const int kPictures = 40;
// B pyramids with weighted bi-prediction, smart weighted P and 4 references.
std::vector<std::string> bframes(const char* direct)
{
    return {"--bframes", "3", "--b-pyramid", "normal", "--direct", direct, "--weightb", "--weightp", "2", "--ref", "4"};
}
const std::vector<std::string> kMbaff = {"--interlaced", "--tff"};
Row row(const char* name, const std::vector<std::string>& args, Check check = kDecodes, Twin twin = kNoTwin)
{
    return {name, kCifDepth, args, kPictures, ".264", check, 0, twin};
}
// At constant QP 24.
Row qpRow(const char* name, const std::vector<std::string>& args)
{
    return row(name, with(args, {"--qp", "24"}));
}
// The clip converted to `format` first and coded as `csp`.
Row chromaRow(const char* name, const std::vector<std::string>& args, const char* csp, const char* format,
              Twin twin = kNoTwin)
{
    return {name, kCifDepth, with(args, {"--output-csp", csp}), kPictures, ".264", kDecodes, 0, twin, format};
}
#endif

#if defined(YATZ_MATRIX_PROGRAMS) && !defined(YATZ_MATRIX_LONG)
// The interlaced and direct-B encodes that once crashed (40 pictures: the
// first ten never reached the fault), short enough for the sanitized run.
const Row kRows[] = {
    row("mbaff_qp24_threads1", with(kMbaff, {"--qp", "24", "--threads", "1"}), kTopFirst),
    row("mbaff_qp20", with(kMbaff, {"--qp", "20"}), kTopFirst),
    row("mbaff_crf18_pyramid_spatial", with(kMbaff, with(bframes("spatial"), {"--crf", "18"})), kTopFirst,
               kNoTwin),
    row("mbaff_bitrate500", with(kMbaff, {"--bitrate", "500"}), kTopFirst),
    chromaRow("mbaff_i422", with(kMbaff, {"--qp", "24", "--threads", "1"}), "i422", "yuv422p"),
    qpRow("progressive_temporal_subme9", with(bframes("temporal"), {"--subme", "9", "--threads", "1"})),
};
#elif defined(YATZ_MATRIX_PROGRAMS)
const Row kRows[] = {
    // Frame coding: the three direct modes, both entropy coders, the 8x8
    // transform off, slices, a slice size limit and the thread forms.
    qpRow("progressive_spatial", bframes("spatial")),
    qpRow("progressive_temporal", bframes("temporal")),
    qpRow("progressive_auto", bframes("auto")),
    qpRow("progressive_cavlc", with(bframes("auto"), {"--no-cabac"})),
    qpRow("progressive_no_8x8dct", with(bframes("spatial"), {"--no-8x8dct"})),
    qpRow("progressive_cavlc_no_8x8dct", with(bframes("temporal"), {"--no-cabac", "--no-8x8dct"})),
    qpRow("progressive_slices_4", with(bframes("spatial"), {"--slices", "4"})),
    row("progressive_slice_max_size_1500", with(bframes("auto"), {"--slice-max-size", "1500", "--qp", "18"}),
               kSliceBytes1500),
    qpRow("progressive_sliced_threads_4", with(bframes("spatial"), {"--sliced-threads", "--threads", "4"})),
    qpRow("progressive_threads_1", with(bframes("spatial"), {"--threads", "1"})),
    qpRow("progressive_threads_4", with(bframes("temporal"), {"--threads", "4"})),
    qpRow("progressive_threads_auto", with(bframes("auto"), {"--threads", "auto"})),
    // MBAFF, top and bottom field first (weighted P is off in interlaced
    // coding), and progressive pictures flagged as fields or pulled down.
    row("mbaff_spatial", with(kMbaff, with(bframes("spatial"), {"--qp", "24"})), kTopFirst),
    row("mbaff_temporal", with(kMbaff, with(bframes("temporal"), {"--qp", "24"})), kTopFirst),
    row("mbaff_auto", with(kMbaff, with(bframes("auto"), {"--qp", "24"})), kTopFirst),
    row("mbaff_bff", with(bframes("spatial"), {"--interlaced", "--bff", "--qp", "24"}), kBottomFirst,
               kNoTwin),
    row("mbaff_cavlc", with(kMbaff, with(bframes("temporal"), {"--no-cabac", "--qp", "24"})), kTopFirst,
               kNoTwin),
    row("mbaff_no_8x8dct", with(kMbaff, with(bframes("auto"), {"--no-8x8dct", "--qp", "24"})), kTopFirst,
               kNoTwin),
    row("mbaff_slices_4", with(kMbaff, with(bframes("spatial"), {"--slices", "4", "--qp", "24"})), kTopFirst,
               kNoTwin),
    row("mbaff_sliced_threads_4",
               with(kMbaff, with(bframes("spatial"), {"--sliced-threads", "--threads", "4", "--qp", "24"})),
               kTopFirst),
    row("mbaff_threads_4", with(kMbaff, with(bframes("temporal"), {"--threads", "4", "--qp", "24"})),
               kTopFirst),
    qpRow("fake_interlaced", with(bframes("spatial"), {"--fake-interlaced"})),
    qpRow("fake_interlaced_bff_temporal", with(bframes("temporal"), {"--fake-interlaced", "--bff"})),
    row("pulldown_32", with(bframes("auto"), {"--pulldown", "32", "--fps", "24000/1001", "--qp", "24"}), kPulledDown),
    row("pulldown_double_mbaff", with(kMbaff, with(bframes("spatial"), {"--pulldown", "double", "--qp", "24"})),
        kPulledDown),
    // The three chroma formats, frame and MBAFF coded.
    chromaRow("i422", with(bframes("spatial"), {"--qp", "24"}), "i422", "yuv422p"),
    chromaRow("i444", with(bframes("temporal"), {"--qp", "24"}), "i444", "yuv444p"),
    chromaRow("i444_mbaff", with(kMbaff, with(bframes("auto"), {"--qp", "24"})), "i444", "yuv444p"),
    chromaRow("i422_cavlc", with(bframes("temporal"), {"--qp", "24", "--no-cabac"}), "i422", "yuv422p"),
    // Lossless, and the intra refresh wave instead of keyframes.
    row("lossless", with(bframes("spatial"), {"--qp", "0"}), kLossless),
    row("lossless_mbaff", with(kMbaff, with(bframes("temporal"), {"--qp", "0"})), kLossless),
    row("intra_refresh", with(bframes("spatial"), {"--intra-refresh", "--keyint", "8", "--qp", "24"}),
               kIntraRefresh),
    // Every preset and every tune at the default rate control.
    row("preset_ultrafast", {"--preset", "ultrafast"}),
    row("preset_superfast", {"--preset", "superfast"}),
    row("preset_veryfast", {"--preset", "veryfast"}),
    row("preset_faster", {"--preset", "faster"}),
    row("preset_fast", {"--preset", "fast"}),
    row("preset_medium", {"--preset", "medium"}),
    row("preset_slow", {"--preset", "slow"}),
    row("preset_slower", {"--preset", "slower"}),
    row("preset_veryslow", {"--preset", "veryslow"}),
    row("preset_placebo", {"--preset", "placebo"}),
    row("tune_film", {"--tune", "film"}),
    row("tune_animation", {"--tune", "animation"}),
    row("tune_grain", {"--tune", "grain"}),
    row("tune_stillimage", {"--tune", "stillimage"}),
    row("tune_psnr", {"--tune", "psnr"}),
    row("tune_ssim", {"--tune", "ssim"}),
    row("tune_fastdecode", {"--tune", "fastdecode"}),
    row("tune_zerolatency", {"--tune", "zerolatency"}),
    row("tune_touhou", {"--tune", "touhou"}),
    // The SIMD kernels against the portable ones. CPU-independent results
    // are the same bytes; otherwise the macroblock-tree propagation (rate
    // control with the lookahead) and the SIMD-only nine-mode intra
    // searches may decide differently, and each stream decodes to its own
    // dump.
    row("asm_cpu_independent_crf", with(bframes("auto"), {"--cpu-independent", "--crf", "23"}), kDecodes,
               kNoAsmSame),
    row("asm_cpu_independent_mbaff", with(kMbaff, with(bframes("spatial"), {"--cpu-independent", "--qp", "24"})),
               kTopFirst, kNoAsmSame),
    chromaRow("asm_cpu_independent_i444", with(bframes("temporal"), {"--cpu-independent", "--qp", "24"}), "i444",
              "yuv444p", kNoAsmSame),
    row("asm_cpu_independent_slower", {"--preset", "slower", "--cpu-independent"}, kDecodes, kNoAsmSame),
    row("asm_crf", with(bframes("auto"), {"--crf", "23"}), kDecodes, kNoAsmOwnDump),
    row("asm_qp", with(bframes("spatial"), {"--qp", "24"}), kDecodes, kNoAsmOwnDump),
    row("asm_mbaff_crf", with(kMbaff, with(bframes("temporal"), {"--crf", "23"})), kTopFirst, kNoAsmOwnDump),
};
#elif !defined(YATZ_MATRIX_LONG)
const std::vector<std::string> kBaseArgs = {"--threads", "1", "--qp", "26", "--b-adapt", "0", "--no-scenecut",
                                            "--weightp", "0"};
const Row kRows[] = {
    {"medium", kCif, kNoB, 8, ".264", kDecodes},
    {"ultrafast", kCif, {"--preset", "ultrafast"}, 8, ".264", kDecodes},
    {"no_cabac", kCif, with(kNoB, {"--no-cabac"}), 8, ".264", kDecodes},
    {"bframes_pyramid_normal", kCif, {"--bframes", "3", "--b-pyramid", "normal"}, 10, ".264", kDecodes},
    // Skipped B macroblocks decided at the first search (subme 1 and 2),
    // predicted in the co-located partitioning.
    {"bframes_subme2_temporal", kCif, {"--bframes", "3", "--subme", "2", "--direct", "temporal"}, 10, ".264", kDecodes},
    {"no_8x8dct", kCif, with(kNoB, {"--no-8x8dct"}), 6, ".264", kDecodes},
    {"interlaced_tff", kCif, with(kNoB, {"--interlaced", "--tff"}), 6, ".264", kTopFirst},
    {"slices_4", kCif, with(kNoB, {"--slices", "4"}), 6, ".264", kDecodes},
    {"slice_max_size_1500", kCif, with(kNoB, {"--slice-max-size", "1500", "--qp", "18"}), 6, ".264", kSliceBytes1500},
    {"threads_4", kCif, {"--threads", "4", "--bframes", "2"}, 10, ".264", kDecodes},
    // One reference under a B pyramid: the pictures carry memory-management
    // commands, which the next frame context takes over from the last.
    {"threads_2_mmco", kCif, {"--threads", "2", "--bframes", "3", "--b-pyramid", "normal", "--ref", "1"}, 16, ".264",
     kDecodes},
    {"keyint_1", kCif, {"--keyint", "1"}, 4, ".264", kAllIdr},
    {"lossless", "dog_352x288_41f%d.y4m", with(kNoB, {"--qp", "0"}), 4, ".264", kLossless},
    {"psnr_ssim_report", "dog_352x288_41f%d.y4m", {"--psnr", "--ssim"}, 10, ".264", kQualityReport},
    {"hd_crop_matroska", kHd, with(kNoB, kHdCrop), 8, ".mkv", kDecodes},
    {"hd_crop_flv", kHd, with(kNoB, kHdCrop), 6, ".flv", kDecodes},
};
#else
const std::vector<std::string> kBaseArgs = {"--threads", "1", "--qp", "26", "--b-adapt", "0", "--no-scenecut",
                                            "--weightp", "0"};
const Row kRows[] = {
    {"superfast", kCif, {"--preset", "superfast"}, 16, ".264", kDecodes},
    {"veryfast", kCif, with(kNoB, {"--preset", "veryfast"}), 16, ".264", kDecodes},
    {"veryfast_bframes", kCif, {"--preset", "veryfast"}, 16, ".264", kDecodes},
    {"veryfast_whole_clip", kCif, {"--preset", "veryfast"}, 41, ".264", kDecodes},
    {"faster", kCif, {"--preset", "faster"}, 16, ".264", kDecodes},
    {"fast", kCif, {"--preset", "fast"}, 16, ".264", kDecodes},
    {"slow", kCif, {"--preset", "slow"}, 12, ".264", kDecodes},
    {"slower", kCif, {"--preset", "slower"}, 10, ".264", kDecodes},
    {"veryslow", kCif, {"--preset", "veryslow"}, 8, ".264", kDecodes},
    {"placebo", kCif, {"--preset", "placebo"}, 6, ".264", kDecodes},
    {"bframes_pyramid_none", kCif, {"--bframes", "3", "--b-pyramid", "none"}, 16, ".264", kDecodes},
    {"bframes_pyramid_strict", kCif, {"--bframes", "3", "--b-pyramid", "strict"}, 16, ".264", kDecodes},
    {"interlaced_bff", kCif, with(kNoB, {"--interlaced", "--bff"}), 12, ".264", kBottomFirst},
    {"fake_interlaced", kCif, with(kNoB, {"--fake-interlaced"}), 12, ".264", kDecodes},
    // 4:2:2 and 4:4:4 sources coded as they are (no conversion runs).
    {"output_i422", kCif, with(kNoB, {"--output-csp", "i422"}), 12, ".264", kDecodes, 2},
    {"output_i444", kCif, with(kNoB, {"--output-csp", "i444"}), 12, ".264", kDecodes, 3},
    {"slice_max_mbs", kCif, with(kNoB, {"--slice-max-mbs", "100"}), 12, ".264", kDecodes},
    {"sliced_threads", kCif, with(kNoB, {"--threads", "4", "--sliced-threads"}), 12, ".264", kDecodes},
    {"threads_3_mmco_cavlc_direct_auto", kCif,
     {"--threads", "3", "--bframes", "3", "--ref", "1", "--no-cabac", "--direct", "auto"}, 16, ".264", kDecodes},
    {"sync_lookahead", kCif, with(kNoB, {"--threads", "2", "--sync-lookahead", "3"}), 16, ".264", kDecodes},
    {"intra_refresh", kCif, with(kNoB, {"--intra-refresh", "--keyint", "8"}), 20, ".264", kIntraRefresh},
    {"aud_headers_each_keyframe", kCif, with(kNoB, {"--aud", "--keyint", "5"}), 12, ".264", kAudHeaders},
    {"hd_crop_slices_threads", kHd, with(kNoB, with(kHdCrop, {"--slices", "4", "--threads", "4"})), 16, ".264",
     kDecodes},
    {"hd_crop_slices", kHd, with(kNoB, with(kHdCrop, {"--slices", "4"})), 12, ".264", kDecodes},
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

// The picture size a Y4M file's header gives.
bool y4m_size(const std::string& path, int* w, int* h)
{
    char text[201] = {};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const size_t n = fread(text, 1, 200, f);
    fclose(f);
    const std::string head(text, n);
    const size_t wat = head.find(" W"), hat = head.find(" H");
    if (wat == std::string::npos || hat == std::string::npos)
        return false;
    *w = atoi(head.c_str() + wat + 2);
    *h = atoi(head.c_str() + hat + 2);
    return *w > 0 && *h > 0;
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
    const std::string lines = testsupport::readFile(pictures);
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
    else if (r.convert)
    {
        derived.path = row_path(r, "source.y4m");
        const std::string format = std::string(r.convert) + (YATZ_BIT_DEPTH > 8 ? "10le" : "");
        std::string output;
        ASSERT_EQ(streamcheck::runRefdec("ffmpeg -v error -i " + streamcheck::quote(clip) + " -frames:v " +
                                             std::to_string(r.frames) + " -pix_fmt " + format +
                                             " -strict -1 -f yuv4mpegpipe -y " + streamcheck::quote(derived.path),
                                         output),
                  0)
            << output;
        int w = 0, h = 0;
        ASSERT_TRUE(y4m_size(derived.path, &w, &h)) << derived.path;
        const size_t chroma = std::string(r.convert) == "yuv444p" ? 2 * (size_t)w * h : (size_t)w * h;
        picture_bytes = ((size_t)w * h + chroma) * (YATZ_BIT_DEPTH > 8 ? 2 : 1);
        clip = derived.path;
    }
    const int passes = r.twin == kNoTwin ? 1 : 2;
    std::string streams[2], dumps[2];
    std::vector<CliUnit> units[2];
    for (int pass = 0; pass < passes; pass++)
    {
        const std::string out = row_path(r, std::to_string(pass) + r.extension);
        const std::string dump = row_path(r, std::to_string(pass) + ".yuv");
        std::vector<std::string> args = with(kBaseArgs, {"--frames", std::to_string(r.frames)});
        args = with(args, r.args); // a row's own --qp or --threads comes later and wins
        if (pass == 1 && (r.twin == kNoAsmSame || r.twin == kNoAsmOwnDump))
            args = with(args, {"--no-asm"});
        args = with(args, {"--dump-yuv", dump, "-o", out, clip});
        CliRun run = run_cli(args);
        ASSERT_EQ(run.status, 0) << run_args_text(args) << "\n" << run.err;
        streams[pass] = testsupport::readFile(out);
        dumps[pass] = testsupport::readFile(dump);
        units[pass] = run.units;
        ASSERT_FALSE(streams[pass].empty());
        if (pass == 0 || r.twin == kNoAsmOwnDump)
        {
            std::vector<uint8_t> decoded;
            if (r.check == kPulledDown)
            {
                // The reference decoder with its strict checks, its output
                // timing passed through.
                const std::string yuv = out + ".yuv";
                std::string output;
                ASSERT_EQ(streamcheck::runRefdec("ffmpeg -nostdin -v error -err_detect crccheck+explode -xerror -i " +
                                                     streamcheck::quote(out) + " -fps_mode passthrough -f rawvideo -y " +
                                                     streamcheck::quote(yuv),
                                                 output),
                          0)
                    << output;
                const std::string bytes = testsupport::readFile(yuv);
                decoded.assign(bytes.begin(), bytes.end());
                unlink(yuv.c_str());
            }
            else
                ASSERT_TRUE(streamcheck::decodeRaw(out, decoded)) << run_args_text(args);
            const std::string got(decoded.begin(), decoded.end());
            const size_t frame = dumps[pass].size() / r.frames;
            EXPECT_EQ(dumps[pass].size() % r.frames, 0u);
            if (picture_bytes)
            {
                EXPECT_EQ(dumps[pass].size(), picture_bytes * r.frames) << "not coded at the source's chroma format";
            }
            EXPECT_TRUE(got == dumps[pass]) << "decoded and reconstructed differ at "
                                            << first_difference(got, dumps[pass], frame) << " in"
                                            << run_args_text(args);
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
    // The same settings give the same bytes (Matroska: the same units), and
    // so do the portable kernels for CPU-independent results.
    if (r.twin == kNoAsmOwnDump)
    {
        ::testing::Test::RecordProperty("portable_kernels_gave_the_same_stream",
                                        streams[0] == streams[1] ? "yes" : "no");
    }
    else if (r.twin == kNoTwin)
    {
    }
    else if (std::string(r.extension) == ".mkv")
    {
        ASSERT_EQ(units[0].size(), units[1].size());
        for (size_t i = 0; i < units[0].size(); i++)
            EXPECT_EQ(units[0][i].payload, units[1][i].payload) << "unit " << i;
    }
    else
    {
        EXPECT_TRUE(streams[0] == streams[1]) << "two runs differ at " << first_difference(streams[0], streams[1], 0);
    }
    if (r.twin == kSameAgain || r.twin == kNoAsmSame)
    {
        EXPECT_TRUE(dumps[0] == dumps[1]) << "two dumps differ at " << first_difference(dumps[0], dumps[1], 0);
    }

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
        EXPECT_GE(recovery_points, (r.frames - 1) / 8); // a wave from every eighth picture on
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
    encode_and_check(GetParam());
}

#if defined(YATZ_MATRIX_PROGRAMS)
INSTANTIATE_TEST_SUITE_P(Programs, EncodeMatrix, ::testing::ValuesIn(kRows),
#else
INSTANTIATE_TEST_SUITE_P(Rows, EncodeMatrix, ::testing::ValuesIn(kRows),
#endif
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
