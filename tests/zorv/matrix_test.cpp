// End-to-end checks of the zorv program over short natural clips: every
// stream decodes with the reference decoder (hash SEI checked) to exactly the
// program's reconstruction, 4:0:0 and 4:2:0 streams also with the second
// decoder, lossless ones to the source. The matrix runs in a reduced form
// (every value once); compiled with ZORV_MATRIX_FULL it holds the full form
// instead (each value of each option over the medium preset, and every
// preset in every chroma format). Beside the reduced matrix: determinism,
// the PSNR the CSV reports against the decoder's, VBV streams through the
// CPB model, filler for strict CBR. The rate each mode reaches is checked
// on the natural clips in ratecontrol_accuracy_test.cpp.
#include "tests/zorv/streamcheck.h"
#include "tests/zorv/support/clips.h"
#include "tests/zorv/support/cpbmodel.h"
#include "tests/zorv/support/encodecheck.h"
#include "tests/zorv/support/psnrlog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using namespace zorv_test;

namespace {

const char* const program = ZORV_PROGRAM;

const char* const dogClip = "dog_352x288_41f.y4m";
const char* const cutClip = "cut_640x360_60f.y4m";

// An input as the matrix derives it: a run of pictures of a 4:2:0 clip,
// in one chroma format, at 8 or 10 bits, written as Y4M once per test
// program.
struct Input
{
    const char* clip = dogClip;
    int first = 0;
    int pictures = 10;
    int csp = 1;
    int depth = 8;
    int width = 0;    // cropped to this size when not 0
    int height = 0;
    // The run played this many times over.
    int loops = 1;
    bool fade = false;  // 8-bit luma darkened by a twentieth more each picture

    std::string key() const
    {
        return std::string(clip) + "_" + std::to_string(first) + "_" + std::to_string(pictures) + "_" +
               std::to_string(csp) + "_" + std::to_string(depth) + "_" + std::to_string(width) + "x" +
               std::to_string(height) + "_" + std::to_string(loops) + (fade ? "_fade" : "");
    }
};

// A derived input, written once per test process: the name carries the
// process id, since ctest runs the matrix programs' tests side by side, each
// in its own process, and a file of a shared name would be rewritten while
// another process reads it. Removed when the process ends.
struct PreparedInput
{
    Clip clip;
    std::string path;
    ~PreparedInput()
    {
        if (!path.empty())
            remove(path.c_str());
    }
};

const PreparedInput& prepare(const Input& in)
{
    static std::map<std::string, std::unique_ptr<PreparedInput>> cache;
    std::unique_ptr<PreparedInput>& slot = cache[in.key()];
    if (!slot)
    {
        slot.reset(new PreparedInput);
        Clip base;
        std::string error;
        if (!loadClip(in.clip, in.first, in.pictures, base, error))
        {
            ADD_FAILURE() << error;
            return *slot;
        }
        if (in.width)
            base = cropped(base, in.width, in.height);
        Clip c = withChroma(base, in.csp);
        if (in.depth == 10)
            c = toTenBit(c);
        if (in.fade)
            for (size_t i = 0; i < c.pictures.size(); i++)
                for (size_t k = 0; k < c.planeBytes(0); k++)
                    c.pictures[i][k] = (uint8_t)(c.pictures[i][k] * (20 - (int)i) / 20);
        const std::vector<std::vector<uint8_t>> run = c.pictures;
        for (int l = 1; l < in.loops; l++)
            c.pictures.insert(c.pictures.end(), run.begin(), run.end());
        slot->clip = c;
        slot->path = ::testing::TempDir() + "/zorv-matrix-" + std::to_string((long)getpid()) + "-" + in.key() + ".y4m";
        if (!writeY4M(slot->path, c))
            ADD_FAILURE() << "cannot write " << slot->path;
    }
    return *slot;
}

::testing::AssertionResult encodeChecked(const std::vector<std::string>& options, const Input& input, bool lossless,
                                         const std::string& name, EncodeResult& result, bool secondDecoder = true)
{
    const PreparedInput& in = prepare(input);
    if (in.path.empty())
        return ::testing::AssertionFailure() << "no input";
    EncodeJob job = fileJob(options, in.clip, in.path);
    job.lossless = lossless;
    job.secondDecoder = secondDecoder;
    return encodeAndCheck(program, job, name, result);
}

#if !ZORV_MATRIX_FULL
Input wholeClip()
{
    Input in;
    in.pictures = 41;
    return in;
}
#endif

struct MatrixRow
{
    std::string name;
    std::vector<std::string> options;
    Input input;
    bool lossless = false;
};

std::ostream& operator<<(std::ostream& os, const MatrixRow& r)
{
    return os << r.name;
}

std::string rowName(const ::testing::TestParamInfo<MatrixRow>& info)
{
    std::string n = info.param.name;
    for (char& c : n)
        if (!isalnum((unsigned char)c))
            c = '_';
    return n;
}

Input withFormat(int csp, int depth = 8)
{
    Input in;
    in.csp = csp;
    in.depth = depth;
    return in;
}

Input sceneCut()
{
    Input in;
    in.clip = cutClip;
    in.first = 24;   // the cut is the seventh picture
    in.pictures = 12;
    return in;
}

class Matrix : public ::testing::TestWithParam<MatrixRow>
{
};

TEST_P(Matrix, DecodesToTheReconstruction)
{
    const MatrixRow& row = GetParam();
    EncodeResult result;
    EXPECT_TRUE(encodeChecked(row.options, row.input, row.lossless, row.name, result));
}

#if ZORV_MATRIX_FULL
const char* const presets[] = { "ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium", "slow", "slower", "veryslow", "placebo" };

// Each value of each option over the medium preset, then every preset in
// every chroma format.
std::vector<MatrixRow> fullRows()
{
    std::vector<MatrixRow> rows;
    auto add = [&](const std::string& name, std::vector<std::string> options, Input in = Input(),
                   bool lossless = false) {
        options.insert(options.begin(), { "--preset", "medium" });
        rows.push_back({ name, options, in, lossless });
    };
    for (int rd = 1; rd <= 6; rd++)
        add("rd" + std::to_string(rd), { "--rd", std::to_string(rd) });
    for (const char* ctu : { "16", "32", "64" })
        add(std::string("ctu") + ctu, { "--ctu", ctu });
    for (const char* w : { "--wpp", "--no-wpp" })
        add(w, { w });
    for (const char* s : { "1", "2", "4", "9" })
        add(std::string("slices") + s, { "--slices", s });
    for (int ft = 1; ft <= 4; ft++)
        add("ft" + std::to_string(ft), { "--frame-threads", std::to_string(ft) });
    for (const char* b : { "0", "2", "4" })
        for (const char* p : { "--b-pyramid", "--no-b-pyramid" })
            add(std::string("bframes") + b + p, { "--bframes", b, p });
    for (const char* w : { "--weightp", "--no-weightp" })
        add(w, { w });
    for (const char* s : { "--sao", "--no-sao" })
        add(s, { s });
    add("lossless", { "--lossless" }, Input(), true);
    for (int csp = 0; csp < 4; csp++)
        add("lossless_csp" + std::to_string(csp), { "--lossless" }, withFormat(csp), true);
    for (int depth : { 8, 10 })
        for (bool dither : { false, true })
            add("depth" + std::to_string(depth) + (dither ? "_dither" : ""),
                dither ? std::vector<std::string>{ "--dither" } : std::vector<std::string>{}, withFormat(1, depth));
    for (const char* k : { "4", "8", "250" })
        for (const char* m : { "1", "3" })
            for (const char* g : { "--open-gop", "--no-open-gop" })
                add(std::string("keyint") + k + "_min" + m + g, { "--keyint", k, "--min-keyint", m, g }, sceneCut());
    for (const char* h : { "1", "2", "3" })
        add(std::string("hash") + h, { "--hash", h });
    for (const char* p : presets)
        for (int csp = 0; csp < 4; csp++)
        {
            MatrixRow r{ std::string(p) + "_csp" + std::to_string(csp), { "--preset", p }, withFormat(csp) };
            rows.push_back(r);
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Full, Matrix, ::testing::ValuesIn(fullRows()), rowName);
#else
// Every value of the matrix at least once, several options to a row.
std::vector<MatrixRow> reducedRows()
{
    std::vector<MatrixRow> rows = {
        { "ultrafast_rd1_ctu16_nowpp_ft1_hash1_i400",
          { "--preset", "ultrafast", "--rd", "1", "--ctu", "16", "--no-wpp", "--frame-threads", "1", "--hash", "1" },
          withFormat(0) },
        { "superfast_rd2_ctu32_wpp_slices3_ft2_hash2_i422",
          { "--preset", "superfast", "--rd", "2", "--ctu", "32", "--wpp", "--slices", "3", "--frame-threads", "2",
            "--hash", "2" },
          withFormat(2) },
        { "veryfast_rd3_ctu64_ft3_bpyramid_hash3_i444",
          { "--preset", "veryfast", "--rd", "3", "--ctu", "64", "--frame-threads", "3", "--bframes", "3",
            "--b-pyramid", "--hash", "3" },
          withFormat(3) },
        { "faster_rd4_ft4_nobpyramid_weightp_nosao",
          { "--preset", "faster", "--rd", "4", "--frame-threads", "4", "--bframes", "3", "--no-b-pyramid",
            "--weightp", "--no-sao" },
          withFormat(1) },
        { "fast_rd5_sao_10bit", { "--preset", "fast", "--rd", "5", "--sao" }, withFormat(1, 10) },
        { "medium_rd6_10bit_dither", { "--preset", "medium", "--rd", "6", "--dither" }, withFormat(1, 10) },
        { "slow_lossless", { "--preset", "slow", "--lossless" }, withFormat(1), true },
        { "slower_scenecut_keyint_opengop",
          { "--preset", "slower", "--keyint", "8", "--min-keyint", "2", "--open-gop" }, sceneCut() },
        { "veryslow_scenecut_closedgop", { "--preset", "veryslow", "--keyint", "5", "--no-open-gop" }, sceneCut() },
        { "placebo", { "--preset", "placebo" }, withFormat(1) },
    };
    rows[9].input.pictures = 8;
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Reduced, Matrix, ::testing::ValuesIn(reducedRows()), rowName);

// Fixed options with frame threads, WPP and slices, no VBV: the same bytes
// run after run and whatever the number of pool workers. The info SEI is
// left out: it carries the options text, "numa-pools=..." included. The
// fade makes the pictures use weighted references, whose rows each slice
// weights as its own rows of the reference become final. The fade is
// checked with refdec alone: its streams give libde265 chroma edge offsets
// on CTB borders inside the second slice, which libde265 leaves out (it
// looks up the slice of a chroma CTB at its chroma sample position read as
// a luma one, so with loop filtering across slices off it takes the CTB's
// borders for slice borders); refdec and the recon apply them.
TEST(EndToEnd, StreamsAreDeterministic)
{
    Input fade;
    fade.pictures = 16;
    fade.fade = true;
    const struct
    {
        const char* name;
        Input input;
        bool secondDecoder;
    } jobs[] = { { "plain", Input(), true }, { "fade", fade, false } };
    for (const auto& job : jobs)
    {
        SCOPED_TRACE(job.name);
        const std::vector<std::string> base = { "--preset", "medium", "--frame-threads", "3", "--wpp",
                                                "--slices", "2", "--bframes", "3", "--no-info" };
        std::vector<std::vector<uint8_t>> streams;
        for (const char* pools : { "4", "4", "1", "7" })
        {
            std::vector<std::string> options = base;
            options.insert(options.end(), { "--pools", pools });
            EncodeResult r;
            ASSERT_TRUE(encodeChecked(options, job.input, false, std::string(job.name) + "_pools" + pools, r,
                                      job.secondDecoder));
            streams.push_back(r.stream);
        }
        EXPECT_EQ(streams[0], streams[1]) << "the same options twice";
        EXPECT_EQ(streams[0], streams[2]) << "one pool worker";
        EXPECT_EQ(streams[0], streams[3]) << "seven pool workers";
    }
}

// Each picture's Y/U/V PSNR in the CSV is the decoder's against the source,
// over the visible picture: the size is padded on the right and at the bottom.
TEST(EndToEnd, CsvPsnrMatchesTheDecodersInEveryChromaFormat)
{
    for (int csp = 0; csp < 4; csp++)
    {
        SCOPED_TRACE(csp);
        Input in = withFormat(csp);
        in.width = 342;
        in.height = 282;
        const std::string csv = tempPath("psnr" + std::to_string(csp) + ".csv");
        EncodeResult r;
        ASSERT_TRUE(encodeChecked(
            { "--preset", "fast", "--bframes", "2", "--psnr", "--csv", csv, "--csv-log-level", "1" }, in, false,
            "psnr" + std::to_string(csp), r));
        const std::string stats = tempPath("psnr" + std::to_string(csp) + ".stats");
        std::string out;
        ASSERT_EQ(streamcheck::runRefdec("psnr " + streamcheck::quote(r.streamPath) + " " +
                                             streamcheck::quote(prepare(in).path) + " " + streamcheck::quote(stats),
                                         out),
                  0)
            << out;
        std::vector<PicturePsnr> enc, dec;
        std::string error;
        ASSERT_TRUE(parseCsvPsnr(readFile(csv), enc, error)) << error;
        ASSERT_TRUE(parseStatsPsnr(readFile(stats), dec, error)) << error;
        EXPECT_TRUE(psnrAgree(enc, dec, csp ? 3 : 1));
    }
}

// Sixteen pictures of the scene-cut clip: six before the cut, the cut, nine
// after it.
Input sceneCutRun()
{
    Input in = sceneCut();
    in.pictures = 16;
    return in;
}

// CBR at 300 kb/s through a 100 kbit buffer, the cut coded as a P picture,
// restarts logged.
std::vector<std::string> restartOptions(const char* wpp)
{
    return { "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "100", "--scenecut", "0", wpp,
             "--log-level", "debug" };
}

// A VBV stream with HRD information, through the CPB model; strict CBR adds
// filler data units. Where rows restart, the program's debug log names each
// restart.
TEST(EndToEnd, VbvStreamsKeepTheCpbWithinBounds)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        bool cbr;   // the HRD claims a constant rate: strict CBR only
        bool filler;
        bool noOverflow;
        Input input;
        bool restarts;
    } cases[] = {
        { "vbr", { "--bitrate", "500", "--vbv-maxrate", "800", "--vbv-bufsize", "800" }, false, false, true,
          wholeClip(), false },
        // A keyframe every 10 pictures: each starts a buffering period, and
        // its removal delay counts from the previous period's first picture.
        { "periods",
          { "--bitrate", "500", "--vbv-maxrate", "800", "--vbv-bufsize", "800", "--keyint", "10", "--min-keyint",
            "10" },
          false,
          false,
          true,
          wholeClip(),
          false },
        // Strict CBR pads a buffer that would pass its size; on this clip the
        // controller spends the rate and the buffer stays below, and only the
        // last picture pads it back to the fill it started with.
        { "cbr",
          { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--strict-cbr" },
          true,
          true,
          true,
          wholeClip(),
          false },
        // A QP floor keeps the pictures small: only filler keeps the rate.
        { "filler",
          { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--strict-cbr", "--qpmin", "45" },
          true,
          true,
          true,
          wholeClip(),
          false },
        // A small buffer: row QPs change across the picture (no row
        // restarts on this clip). A maximum rate equal to the average one is
        // CBR, which without filler lets the buffer idle when full and so is
        // signalled as a variable rate. Not 16x16 CTUs: with them refdec applies SAO to a 4:2:0 CTB
        // before the horizontal chroma edge below its right neighbour is
        // filtered, so the CTB's last chroma column reads unfiltered samples
        // (libde265 equals the reconstruction).
        { "small-buffer",
          { "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "150", "--ctu", "32" },
          false,
          false,
          true,
          wholeClip(),
          false },
        // The scene cut coded as a P picture (no scene-cut detection) costs
        // many times its plan, and a buffer of a third of a second cannot
        // take it: rows restart at a higher QP, with wavefront rows (the
        // rows below the restarting one are withdrawn and coded again) and
        // without (the row is coded again from its saved coder).
        { "restarts-wpp", restartOptions("--wpp"), false, false, true, sceneCutRun(), true },
        { "restarts-no-wpp", restartOptions("--no-wpp"), false, false, true, sceneCutRun(), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = { "--preset", "fast", "--hrd" };
        options.insert(options.end(), c.options.begin(), c.options.end());
        EncodeResult r;
        ASSERT_TRUE(encodeChecked(options, c.input, false, c.name, r));
        if (c.restarts)
        {
            EXPECT_TRUE(r.run.has("encode restart required for VBV")) << r.run.err;
        }
        HrdParams hrd;
        CpbReport report;
        std::string error;
        ASSERT_TRUE(replayCpb(r.streamPath, hrd, report, error)) << error;
        EXPECT_EQ(hrd.cbr, c.cbr);
        EXPECT_EQ(report.underflowAt, -1) << report.message;
        // At a constant picture rate the units leave one clock tick apart
        // in decoding order, across buffering periods too.
        for (size_t i = 1; i < report.removal.size(); i++)
        {
            ASSERT_NEAR(report.removal[i] - report.removal[i - 1], hrd.clockTick, 1e-6)
                << "unit " << i << " is removed at " << report.removal[i] << " s, unit " << i - 1 << " at "
                << report.removal[i - 1] << " s";
        }
        if (c.noOverflow)
        {
            EXPECT_EQ(report.overflowAt, -1) << report.message;
        }

        // Filler data units (type 38); filler bytes are 0xFF, so no start
        // code appears inside one.
        int filler = 0;
        for (const NalUnitSize& u : nalUnitSizes(r.stream))
            filler += u.type == 38;
        EXPECT_EQ(filler > 0, c.filler) << filler << " filler data units";
    }
}

#endif // ZORV_MATRIX_FULL

} // namespace
