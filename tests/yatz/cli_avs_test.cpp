// The AviSynth reader over the tests' own scripting library (avxsynth),
// loaded at run time as the program loads it: opening scripts and media,
// conversions, ranges, weaving, frames handed on in the library's buffers,
// the errors; then main's choice of reader run from outside through the
// double program, with the library present, missing or incomplete.
#include "tests/yatz/avxsynth/avxsynth.h"
#include "tests/yatz/cli_run.h"
#include "yatz/cli.h"
#include "yatz/input/avs.h"
#include "yatz/input/input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// These strings go into a child's environment unchanged, so each holds the variable's name as well
// as its value. The prefix "LD_LIBRARY_PATH=" is 16 characters long, and the fixture's SetUp cuts
// off exactly that many to print the bare directory.
const std::string LIBRARY_FULL = std::string("LD_LIBRARY_PATH=") + AVXSYNTH_ROOT "/full";
const std::string LIBRARY_PARTIAL = std::string("LD_LIBRARY_PATH=") + AVXSYNTH_ROOT "/partial";
const std::string LIBRARY_BROKEN = std::string("LD_LIBRARY_PATH=") + AVXSYNTH_ROOT "/broken";
const std::string LIBRARY_NONE = "LD_LIBRARY_PATH=";

// getline drops the line ends, and a final newline adds no empty entry, so back() is the last
// record written. Empty text gives an empty vector, on which back() must not be called.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The reader opened in this process over a script file, with the library
// tracing into a file of the test's own.
class AvsInput : public ::testing::Test
{
protected:
    // The trace path has to be set before reset(), which unlinks it. A fatal failure in here skips
    // the test body, but TearDown still runs, so everything TearDown touches must be valid from
    // construction on.
    void SetUp() override
    {
        trace_path_ = testsupport::tempPath("trace");
        unlink(trace_path_.c_str());
        setenv(AVXSYNTH_TRACE, trace_path_.c_str(), 1);
        // Values inherited from the calling shell, or left by an earlier test, would make the
        // library refuse scripts that a test expects to open.
        unsetenv(AVXSYNTH_ENVIRONMENT_ERROR);
        unsetenv(AVXSYNTH_MISSING);
        yatz_cli_log_level = YATZ_LOG_INFO;
        reset(YATZ_CSP_I420);
        // This is only a probe: it turns a missing library into one clear message instead of a
        // failure in every later open. The loader takes LD_LIBRARY_PATH from the environment the
        // process started with, so the test cannot repair the path with setenv here.
        void* library = dlopen(YATZ_AVS_LIBRARY_NAME, RTLD_NOW);
        ASSERT_NE(library, nullptr) << YATZ_AVS_LIBRARY_NAME " is not on the library path; ctest puts "
                                    << LIBRARY_FULL.substr(16) << " there";
        dlclose(library);
    }

    void TearDown() override
    {
        // A test that stopped at a failed assertion may still have its reader open. It is closed
        // first, while the settings it was opened under are still in place.
        close();
        unsetenv(AVXSYNTH_TRACE);
        unsetenv(AVXSYNTH_ENVIRONMENT_ERROR);
        unsetenv(AVXSYNTH_MISSING);
        yatz_cli_log_level = YATZ_LOG_INFO;
    }

    // Fresh stream information and input options asking for this colour space.
    void reset(int output_csp)
    {
        // Closing comes before the unlink below. In the other order, the old reader's closing
        // records would land in the trace of the next case, and tests that look at the first
        // record would see them.
        close();
        info_ = yatz_cli_stream_info{};
        opt_ = yatz_cli_input_options{};
        opt_.bit_depth = 8;
        opt_.output_csp = output_csp;
        // For both ranges -1 means unspecified, 0 is TV range and 1 is PC range, as the "TV->PC"
        // and "PC->TV" rows of the conversion test show. Tests that need other values set them
        // after reset() and before open().
        opt_.output_range = -1;
        opt_.input_range = -1;
        unlink(trace_path_.c_str());
    }

    // Clearing the handle makes a second call harmless, so a test may close early to inspect the
    // trace and leave reset() or TearDown to call this again.
    void close()
    {
        if (handle_)
            yatz_avs_input.close_file(handle_);
        handle_ = nullptr;
    }

    // Writes the script under this name and opens it; the reader's messages
    // go to err_.
    int open(const std::string& name, const std::string& script)
    {
        // The full path is kept because the reader's messages and the library's trace both quote
        // it, and the tests build their expected text from it.
        path_ = testsupport::tempPath(name);
        testsupport::writeFile(path_, script);
        return open_path(path_);
    }

    // Captures stderr for the length of the open alone, so err_ holds the messages of this one
    // call. It returns the reader's own result, 0 for success, and touches no file itself, which
    // lets tests pass devices and missing paths.
    int open_path(const std::string& path)
    {
        testing::internal::CaptureStderr();
        // open_file is given a writable character buffer. The string's iterators do not cover its
        // terminator, so the zero is appended by hand.
        std::vector<char> name(path.begin(), path.end());
        name.push_back(0);
        int r = yatz_avs_input.open_file(name.data(), &handle_, &info_, &opt_);
        err_ = testing::internal::GetCapturedStderr();
        // Whatever a failed open left in the handle is dropped, so that close() does not pass it
        // to close_file.
        if (r)
            handle_ = nullptr;
        return r;
    }

    // The file is read again on each call, so the result holds what the library has recorded up to
    // this moment. Compare it only after the call whose effect is being tested.
    std::vector<std::string> trace() const { return lines_of(testsupport::readFile(trace_path_)); }

    // The invocations after the script's opening, without "GetMTMode".
    std::vector<std::string> later_invocations() const
    {
        std::vector<std::string> out;
        bool opened = false;
        for (const std::string& l : trace()) {
            // rfind with position 0 can match only at the start, so it returns 0 for a line with
            // that prefix and npos otherwise. The first test therefore skips lines that are not
            // invocations, while the second skips the GetMTMode query, which is asked of imported
            // scripts only.
            if (l.rfind("invoke ", 0) || l.rfind("invoke GetMTMode", 0) == 0)
                continue;
            // The line is added before the flag is updated, so the opening Import or FFVideoSource
            // call is itself left out. Cutting 7 characters removes "invoke ", giving for example
            // "Weave(#1) -> #2".
            if (opened)
                out.push_back(l.substr(7));
            opened = opened || l.rfind("invoke Import", 0) == 0 || l.rfind("invoke FFVideoSource", 0) == 0;
        }
        return out;
    }

    // Whole lines are compared, not prefixes, so a query for frame 1 is not satisfied by a record
    // for frame 10.
    bool traced(const std::string& line) const
    {
        for (const std::string& l : trace())
            if (l == line)
                return true;
        return false;
    }

    // Frame n's planes against the library's samples of a clip with this seed.
    void expect_frame(const yatz_cli_pic& pic, int seed, int n, int width, int height)
    {
        // A failed ASSERT in this helper returns from the helper only. The calling test goes on,
        // although it is already marked as failed.
        ASSERT_EQ(pic.planes, 3);
        for (int p = 0; p < 3; p++) {
            // The clips compared here are 4:2:0, so both chroma planes have half the width and
            // height: a 36x20 frame has 18x10 chroma.
            int w = p ? width / 2 : width, h = p ? height / 2 : height;
            // A pitch wider than the row shows that the planes are not a tightly packed copy. It
            // also means a reader that confused stride with width would fail the sample check
            // below from the second row on.
            EXPECT_GT(pic.stride[p], w) << "the library's pitch, wider than the rows";
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    ASSERT_EQ(pic.plane[p][y * pic.stride[p] + x], avxsynth_sample(seed, n, p, x, y))
                        << "frame " << n << " plane " << p << " at " << x << "," << y;
        }
    }

    std::string trace_path_, path_, err_;
    // Null whenever no reader is open; close() and open_path() both keep to this. A test that
    // closes the handle by another route has to clear it itself.
    hnd_t handle_ = nullptr;
    yatz_cli_stream_info info_;
    yatz_cli_input_options opt_;
};

// Pins the choice by file name: the .avs extension in either case leads to Import, while another
// extension or none leads to FFVideoSource. The library's FFVideoSource also reads these small
// scripts, so the same text serves for all the names.
TEST_F(AvsInput, ScriptsImportAndOtherNamesGoThroughTheSourceFunction)
{
    const std::string clip = "width 32\nheight 16\nframes 2\n";
    struct Case
    {
        const char* name;
        const char* function;
    } cases[] = {{"clip.AVS", "Import"}, {"clip.avs", "Import"}, {"movie.mkv", "FFVideoSource"},
                 {"index.d2v", "FFVideoSource"}, {"nodot", "FFVideoSource"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(YATZ_CSP_I420);
        ASSERT_EQ(open(c.name, clip), 0) << err_;
        std::vector<std::string> t = trace();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[0], "create 2");
        bool imported = !strcmp(c.function, "Import");
        // The source function is looked up before it is called, so its record comes second and the
        // invocation later. Import is called directly, with no such lookup.
        EXPECT_EQ(t[1], imported ? "invoke Import(\"" + path_ + "\") -> #1" : "exists FFVideoSource");
        EXPECT_TRUE(traced("invoke " + std::string(c.function) + "(\"" + path_ + "\") -> #1"));
        EXPECT_EQ(err_.find("trying FFVideoSource... succeeded\n") != std::string::npos, !imported) << err_;
        EXPECT_EQ(traced("invoke GetMTMode(false) -> int"), imported);
    }
}

TEST_F(AvsInput, MultithreadedScriptsRunThroughTheDistributor)
{
    for (int mode : {0, 1, 4, 5}) {
        SCOPED_TRACE(mode);
        reset(YATZ_CSP_I420);
        ASSERT_EQ(open("mt.avs", "width 32\nheight 16\nframes 2\nmtmode " + std::to_string(mode) + "\n"), 0) << err_;
        // Modes 1 to 4 count as multithreaded; the tested values 0 and 5 lie just outside and 1
        // and 4 are the ends. The Distributor adds a clip of its own, so the conversion after it
        // takes #2 and yields #3 instead of taking #1 and yielding #2.
        bool distributed = mode >= 1 && mode <= 4;
        std::vector<std::string> expected;
        if (distributed)
            expected = {"Distributor(#1) -> #2", "ConvertToYV12(#2, interlaced=false) -> #3"};
        else
            expected = {"ConvertToYV12(#1, interlaced=false) -> #2"};
        EXPECT_EQ(later_invocations(), expected);
    }
}

TEST_F(AvsInput, DebugLineNamesTheInterfaceVersion)
{
    yatz_cli_log_level = YATZ_LOG_DEBUG;
    ASSERT_EQ(open("clip.avs", "width 32\nheight 16\nframes 1\n"), 0) << err_;
    EXPECT_NE(err_.find("avs [debug]: using avisynth version 2.58\n"), std::string::npos) << err_;
    // The same script is opened again at the info level, to show that the version line depends on
    // the log level and not on the script.
    reset(YATZ_CSP_I420);
    yatz_cli_log_level = YATZ_LOG_INFO;
    ASSERT_EQ(open("clip.avs", "width 32\nheight 16\nframes 1\n"), 0) << err_;
    EXPECT_EQ(err_.find("using avisynth"), std::string::npos) << err_;
}

// Planar clips without conversion (YV12 keeps V before U in its buffer,
// I420 U before V) and a converted clip: the picture points into the
// library's frames, several frames may be held at once, frames past the
// count are refused without asking the library, and every frame and clip
// goes back to the library.
TEST_F(AvsInput, FramesAreTheLibrarysBuffers)
{
    struct Case
    {
        const char* pixel_type;
        int output_csp;
        // In the test library a converted clip has a seed one higher than its source, so BGR24
        // with seed 9 is expected to read as 10. Frames taken from the unconverted clip by mistake
        // would therefore not match.
        int seed; // of the clip read
        int clip; // its number
    } cases[] = {{"YV12", YATZ_CSP_NONE, 9, 1}, {"I420", YATZ_CSP_NONE, 9, 1}, {"BGR24", YATZ_CSP_I420, 10, 2}};
    // These must agree with the numbers written in the script text below, and N must stay 4 for
    // the "get_frame" check on the first frame past the end.
    const int W = 36, H = 20, N = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixel_type);
        reset(c.output_csp);
        ASSERT_EQ(open("clip.avs", "width 36\nheight 20\nframes 4\nfps 30000/1001\nseed 9\npixel_type " +
                                       std::string(c.pixel_type) + "\n"),
                  0)
            << err_;
        EXPECT_EQ(info_.width, W);
        EXPECT_EQ(info_.height, H);
        EXPECT_EQ(info_.fps_num, 30000u);
        EXPECT_EQ(info_.fps_den, 1001u);
        EXPECT_EQ(info_.num_frames, N);
        EXPECT_EQ(info_.csp, YATZ_CSP_I420);
        // The threaded wrapper relies on this flag to read the next frame while the caller still
        // holds the last one.
        EXPECT_EQ(info_.thread_safe, 1);
        EXPECT_EQ(info_.vfr, 0);
        EXPECT_EQ(info_.interlaced, 0);

        yatz_cli_pic pics[2];
        for (yatz_cli_pic& pic : pics) {
            ASSERT_EQ(yatz_avs_input.picture_alloc(&pic, handle_, YATZ_CSP_I420, W, H), 0);
            EXPECT_EQ(pic.planes, 3);
            // Allocation sets up the picture without sample memory. The plane pointers are filled
            // in by each read and point into the library's frame, so they are valid only until
            // that frame is released.
            EXPECT_EQ(pic.plane[0], nullptr);
        }
        for (int n = 0; n < N; n++) {
            // Two pictures take turns: frame 2 is read into slot 0 again, while frame 1 stays held
            // in slot 1. That works because frame 0 was released during the round for n = 1,
            // before its slot is needed again.
            yatz_cli_pic& pic = pics[n & 1];
            ASSERT_EQ(yatz_avs_input.read_frame(&pic, handle_, n), 0);
            expect_frame(pic, c.seed, n, W, H);
            if (n) {
                expect_frame(pics[(n - 1) & 1], c.seed, n - 1, W, H); // still held
                EXPECT_EQ(yatz_avs_input.release_frame(&pics[(n - 1) & 1], handle_), 0);
            }
        }
        // The loop releases the frame before the current one, so the last frame, 3 in slot 1, is
        // still held here and has to be given back separately.
        EXPECT_EQ(yatz_avs_input.release_frame(&pics[(N - 1) & 1], handle_), 0);
        EXPECT_NE(yatz_avs_input.read_frame(&pics[0], handle_, N), 0);
        EXPECT_NE(yatz_avs_input.read_frame(&pics[0], handle_, -1), 0);
        std::string clip = "#" + std::to_string(c.clip);
        EXPECT_FALSE(traced("get_frame " + clip + " 4"));
        for (int n = 0; n < N; n++)
            EXPECT_TRUE(traced("release_frame " + clip + " " + std::to_string(n))) << n;
        for (yatz_cli_pic& pic : pics)
            yatz_avs_input.picture_clean(&pic, handle_);
        close();
        // The library writes this record when its environment is deleted, with the number of clips
        // and frames still alive. Two zeros as the last line prove that nothing leaked and that
        // nothing was released after the deletion.
        EXPECT_EQ(trace().back(), "delete clips=0 frames=0");
    }
}

TEST_F(AvsInput, ConversionsAndRangesAreTheLibrarys)
{
    // A row with YATZ_CSP_I420 goes through ConvertToYV12 even for a clip that is already YV12 or
    // I420; YATZ_CSP_NONE leaves such a clip alone. A matrix is named only when converting between
    // RGB and YUV: it follows the output range on the way to YUV and the input range on the way to
    // RGB.
    struct Case
    {
        const char* pixel_type;
        int output_csp, output_range, input_range;
        std::vector<std::string> invocations;
        // The input range is changed to the output range after an RGB/YUV or a range conversion,
        // and otherwise keeps its value. An unspecified input counts as TV range: output 1 with
        // input -1 adds ColorYUV and ends at 1, while output 0 with input -1 needs no conversion
        // and stays at -1.
        int csp, input_range_after;
        const char* warnings;
    } cases[] = {
        {"YV12", YATZ_CSP_I420, -1, -1, {"ConvertToYV12(#1, interlaced=false) -> #2"}, YATZ_CSP_I420, -1,
         "avs [warning]: converting input clip to YV12\n"},
        {"BGR24", YATZ_CSP_I420, 1, -1, {"ConvertToYV12(#1, interlaced=false, matrix=\"PC.601\") -> #2"},
         YATZ_CSP_I420, 1, "avs [warning]: converting input clip to YV12\n"},
        {"BGR32", YATZ_CSP_I420, -1, 1, {"ConvertToYV12(#1, interlaced=false, matrix=\"Rec601\") -> #2"},
         YATZ_CSP_I420, -1, "avs [warning]: converting input clip to YV12\n"},
        {"YV12", YATZ_CSP_RGB, -1, 1, {"ConvertToRGB(#1, interlaced=false, matrix=\"PC.601\") -> #2"},
         YATZ_CSP_BGRA | YATZ_CSP_VFLIP, -1, "avs [warning]: converting input clip to RGB\n"},
        {"I420", YATZ_CSP_RGB, 0, -1, {"ConvertToRGB(#1, interlaced=false, matrix=\"Rec601\") -> #2"},
         YATZ_CSP_BGRA | YATZ_CSP_VFLIP, 0, "avs [warning]: converting input clip to RGB\n"},
        {"BGR24", YATZ_CSP_RGB, -1, -1, {}, YATZ_CSP_BGR | YATZ_CSP_VFLIP, -1, ""},
        {"BGR32", YATZ_CSP_RGB, 1, -1, {}, YATZ_CSP_BGRA | YATZ_CSP_VFLIP, -1, ""},
        {"YV12", YATZ_CSP_I420, 1, -1,
         {"ConvertToYV12(#1, interlaced=false) -> #2", "ColorYUV(#2, levels=\"TV->PC\") -> #3"}, YATZ_CSP_I420, 1,
         "avs [warning]: converting input clip to YV12\navs [warning]: performing TV->PC conversion\n"},
        {"I420", YATZ_CSP_I420, 0, 1,
         {"ConvertToYV12(#1, interlaced=false) -> #2", "ColorYUV(#2, levels=\"PC->TV\") -> #3"}, YATZ_CSP_I420, 0,
         "avs [warning]: converting input clip to YV12\navs [warning]: performing PC->TV conversion\n"},
        {"YV12", YATZ_CSP_I420, 0, -1, {"ConvertToYV12(#1, interlaced=false) -> #2"}, YATZ_CSP_I420, -1,
         "avs [warning]: converting input clip to YV12\n"},
        {"YV12", YATZ_CSP_NONE, -1, -1, {}, YATZ_CSP_I420, -1, ""},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        reset(c.output_csp);
        // Both ranges are set after reset(), which would put them back to -1, and before open(),
        // which reads them and may rewrite input_range.
        opt_.output_range = c.output_range;
        opt_.input_range = c.input_range;
        ASSERT_EQ(open("clip.avs", "width 32\nheight 16\nframes 2\npixel_type " + std::string(c.pixel_type) + "\n"),
                  0)
            << err_;
        EXPECT_EQ(later_invocations(), c.invocations);
        EXPECT_EQ(info_.csp, c.csp);
        EXPECT_EQ(opt_.input_range, c.input_range_after);
        // The comparison is exact, so it also fails on an extra message. Rows without a conversion
        // must print nothing at all.
        EXPECT_EQ(err_, c.warnings);
    }
}

TEST_F(AvsInput, FieldBasedClipsAreWovenIntoInterlacedFrames)
{
    for (int tff : {1, 0}) {
        SCOPED_TRACE(tff);
        reset(YATZ_CSP_I420);
        ASSERT_EQ(open("fields.avs", "width 32\nheight 12\nframes 8\nfps 50/1\nfield_based 1\ntff " +
                                         std::to_string(tff) + "\n"),
                  0)
            << err_;
        EXPECT_NE(err_.find("avs [warning]: detected fieldbased (separated) input, weaving to frames\n"),
                  std::string::npos)
            << err_;
        // Weaving comes before the colour conversion, so that the conversion sees whole frames and
        // can be told that they are interlaced.
        std::vector<std::string> expected = {"Weave(#1) -> #2", "ConvertToYV12(#2, interlaced=true) -> #3"};
        EXPECT_EQ(later_invocations(), expected);
        EXPECT_EQ(info_.interlaced, 1);
        EXPECT_EQ(info_.tff, tff);
        // Two fields make one frame: height 12 becomes 24 and 8 fields become 4 frames. The rate
        // is halved by doubling the denominator, so 50/1 is reported as 50/2 and not reduced to
        // 25/1.
        EXPECT_EQ(info_.height, 24);
        EXPECT_EQ(info_.num_frames, 4);
        EXPECT_EQ(info_.fps_num, 50u);
        EXPECT_EQ(info_.fps_den, 2u);
    }
}

// Every refusal with its message; the library is left with nothing alive.
TEST_F(AvsInput, RefusedScriptsSayWhy)
{
    // The size rules follow from the rows. 4:2:0 output needs an even width and height, and a
    // height divisible by 4 when interlaced: 241 woven lines become 482, which leaves 2. RGB
    // output needs an even height only when interlaced.
    struct Case
    {
        const char* name;
        std::string script;
        int output_csp;
        int interlaced;     // the stream information's flag before opening
        const char* env;    // AVXSYNTH_ENVIRONMENT_ERROR or AVXSYNTH_MISSING setting, "NAME=value"
        std::string message; // with PATH for the file's path
    } cases[] = {
        {"a.avs", "width 32\nheight 16\nfail Import\n", YATZ_CSP_I420, 0, nullptr,
         "avs [error]: Import: refused by the script\n"},
        {"a.avs", "width 32\nheight 16\nbogus 1\n", YATZ_CSP_I420, 0, nullptr,
         "avs [error]: Import: Script error: unknown line 3\n"},
        {"a.avs", "width 32\nresult int\n", YATZ_CSP_I420, 0, nullptr,
         "avs [error]: `PATH' didn't return a video clip\n"},
        {"a.avs", "frames 3\n", YATZ_CSP_I420, 0, nullptr, "avs [error]: `PATH' has no video data\n"},
        {"a.avs", "width 32\nheight 8\nfield_based 1\nfail Weave\n", YATZ_CSP_I420, 0, nullptr,
         "avs [warning]: detected fieldbased (separated) input, weaving to frames\n"
         "avs [error]: couldn't weave fields into frames\n"},
        {"a.avs", "width 32\nheight 16\n", YATZ_CSP_I422, 0, nullptr,
         "avs [error]: avisynth >= 2.6 is required for i422/i444 output\n"},
        {"a.avs", "width 32\nheight 16\n", YATZ_CSP_I444, 0, nullptr,
         "avs [error]: avisynth >= 2.6 is required for i422/i444 output\n"},
        {"a.avs", "width 719\nheight 480\n", YATZ_CSP_I420, 0, nullptr,
         "avs [warning]: converting input clip to YV12\n"
         "avs [error]: input clip width not divisible by 2 (719x480)\n"},
        {"a.avs", "width 32\nheight 241\nfield_based 1\n", YATZ_CSP_I420, 0, nullptr,
         "avs [warning]: detected fieldbased (separated) input, weaving to frames\n"
         "avs [warning]: converting input clip to YV12\n"
         "avs [error]: input clip height not divisible by 4 (32x482)\n"},
        {"a.avs", "width 32\nheight 15\n", YATZ_CSP_I420, 0, nullptr,
         "avs [warning]: converting input clip to YV12\n"
         "avs [error]: input clip height not divisible by 2 (32x15)\n"},
        {"a.avs", "width 32\nheight 15\n", YATZ_CSP_RGB, 1, nullptr,
         "avs [warning]: converting input clip to RGB\n"
         "avs [error]: input clip height not divisible by 2 (32x15)\n"},
        {"a.avs", "width 32\nheight 16\nfail ConvertToYV12\n", YATZ_CSP_I420, 0, nullptr,
         "avs [warning]: converting input clip to YV12\navs [error]: couldn't convert input clip to YV12\n"},
        {"a.avs", "width 32\nheight 16\npixel_type YUY2\n", YATZ_CSP_NONE, 0, nullptr,
         "avs [error]: not supported pixel type: YUY2\n"},
        {"a.avs", "width 32\nheight 16\npixel_type YUY2\npixel_type_reply none\n", YATZ_CSP_NONE, 0, nullptr,
         "avs [error]: not supported pixel type: unknown\n"},
        {"a.avs", "width 32\nheight 16\n", YATZ_CSP_I420, 0, AVXSYNTH_ENVIRONMENT_ERROR "=no scripts today",
         "avs [error]: no scripts today\n"},
        {"a.mkv", "width 32\nheight 16\n", YATZ_CSP_I420, 0, AVXSYNTH_MISSING "=FFVideoSource",
         "avs [info]: trying FFVideoSource... not found\navs [error]: unable to find source filter to open `PATH'\n"},
        {"a.mkv", std::string("\x1a\x45\xdf\xa3\0\0", 6), YATZ_CSP_I420, 0, nullptr,
         "avs [info]: trying FFVideoSource... failed\navs [error]: unable to find source filter to open `PATH'\n"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        reset(c.output_csp);
        // Set after reset(), which clears the stream information. It lets a row start as
        // interlaced without a field-based clip.
        info_.interlaced = c.interlaced;
        std::string env_name;
        if (c.env) {
            std::string e = c.env;
            env_name = e.substr(0, e.find('='));
            setenv(env_name.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
        }
        EXPECT_EQ(open(c.name, c.script), -1);
        // Removed straight after the open, since the setting would otherwise carry over and make
        // the following rows fail for the wrong reason.
        if (!env_name.empty())
            unsetenv(env_name.c_str());
        std::string message = c.message;
        // Only the first occurrence is replaced, which is enough as no message names the path
        // twice.
        size_t at = message.find("PATH");
        if (at != std::string::npos)
            message.replace(at, 4, path_);
        EXPECT_EQ(err_, message);
        ASSERT_FALSE(trace().empty());
        EXPECT_EQ(trace().back(), "delete clips=0 frames=0");
    }
    // The range conversion has its own block because the table has no column for the output range.
    // Unlike a failed colour conversion, this message also carries the library's own error text.
    reset(YATZ_CSP_I420);
    opt_.output_range = 1;
    EXPECT_EQ(open("a.avs", "width 32\nheight 16\nfail ColorYUV\n"), -1);
    EXPECT_EQ(err_, "avs [warning]: converting input clip to YV12\navs [warning]: performing TV->PC conversion\n"
                    "avs [error]: couldn't convert range: ColorYUV: refused by the script\n");
    EXPECT_EQ(trace().back(), "delete clips=0 frames=0");
    reset(YATZ_CSP_RGB);
    ASSERT_EQ(open("a.avs", "width 32\nheight 15\n"), 0) << "progressive: an odd height converts to RGB\n" << err_;
}

// A device is refused with a message, whereas a path that does not exist fails silently here. Both
// are turned away before the library's environment is created, so the trace stays empty over the
// two opens.
TEST_F(AvsInput, OnlyRegularFilesAreOpened)
{
    EXPECT_EQ(open_path("/dev/null"), -1);
    EXPECT_EQ(err_, "avs [error]: AVS input is incompatible with non-regular file `/dev/null'\n");
    EXPECT_EQ(open_path(testsupport::tempPath("missing.avs")), -1);
    EXPECT_EQ(err_, "");
    EXPECT_TRUE(trace().empty()) << "the library is not asked";
}

TEST_F(AvsInput, UnreadableFrameEndsTheRead)
{
    ASSERT_EQ(open("clip.avs", "width 32\nheight 16\nframes 3\nframe_error 1\n"), 0) << err_;
    yatz_cli_pic pic;
    ASSERT_EQ(yatz_avs_input.picture_alloc(&pic, handle_, info_.csp, 32, 16), 0);
    ASSERT_EQ(yatz_avs_input.read_frame(&pic, handle_, 0), 0);
    yatz_avs_input.release_frame(&pic, handle_);
    testing::internal::CaptureStderr();
    EXPECT_NE(yatz_avs_input.read_frame(&pic, handle_, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "avs [error]: frame 1 is unreadable occurred while reading frame 1\n");
    // A failed read leaves the picture without a frame, so the caller has nothing to release and
    // can use the same picture for the next read. Frame 2 below shows that one bad frame does not
    // spoil the reader.
    EXPECT_EQ(pic.opaque, nullptr);
    // The clip is #2 because the default I420 output put a conversion after the imported clip #1.
    EXPECT_TRUE(traced("release_frame #2 1")) << "the failed frame goes back to the library";
    ASSERT_EQ(yatz_avs_input.read_frame(&pic, handle_, 2), 0);
    expect_frame(pic, 2, 2, 32, 16);
    yatz_avs_input.release_frame(&pic, handle_);
    yatz_avs_input.picture_clean(&pic, handle_);
    close();
    EXPECT_EQ(trace().back(), "delete clips=0 frames=0");
}

// The threaded wrapper reads the next frame on its worker while the caller
// holds the last one, as the reader's stream information allows.
TEST_F(AvsInput, ThreadedInputReadsAheadOverTheScript)
{
    ASSERT_EQ(open("clip.avs", "width 32\nheight 16\nframes 5\nseed 3\n"), 0) << err_;
    // The wrapper's open receives no reader as an argument, so the global must name the AviSynth
    // reader first. The call then takes the open handle and replaces it with the wrapper's own;
    // from there on, calls must go through yatz_thread_input.
    yatz_cli_active_input = yatz_avs_input;
    ASSERT_EQ(yatz_thread_input.open_file(nullptr, &handle_, &info_, nullptr), 0);
    yatz_cli_pic pic;
    ASSERT_EQ(yatz_thread_input.picture_alloc(&pic, handle_, info_.csp, 32, 16), 0);
    for (int n = 0; n < 5; n++) {
        ASSERT_EQ(yatz_thread_input.read_frame(&pic, handle_, n), 0);
        expect_frame(pic, 4, n, 32, 16);
        yatz_thread_input.release_frame(&pic, handle_);
    }
    EXPECT_NE(yatz_thread_input.read_frame(&pic, handle_, 5), 0);
    yatz_thread_input.picture_clean(&pic, handle_);
    yatz_thread_input.close_file(handle_);
    // Closing the wrapper closed the script's reader too, as the trace shows. Without this line
    // TearDown would pass the dead handle to the AviSynth reader's close.
    handle_ = nullptr;
    EXPECT_EQ(trace().back(), "delete clips=0 frames=0");
}

// ------------------------------------------------------------ the program

// The frames of a YV12 clip with this seed as a YUV4MPEG2 file.
std::string y4m_of_clip(int seed, int frames, int w, int h)
{
    // The header names no colour space, which in this format means 4:2:0, matching the half-size
    // chroma planes written below. The rate of 24:1 agrees with CLIP.
    std::string s = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F24:1\n";
    for (int n = 0; n < frames; n++) {
        s += "FRAME\n";
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < (p ? h / 2 : h); y++)
                for (int x = 0; x < (p ? w / 2 : w); x++)
                    s += (char)avxsynth_sample(seed, n, p, x, y);
    }
    return s;
}

// The pictures' text from "crc=" on: what the double saw of each frame.
std::vector<std::string> picture_crcs(const CliRun& r)
{
    // Types 1 and 5 are H.264's non-IDR and IDR slices; parameter sets and other units are
    // skipped. Text before "crc=" is cut off so that runs are compared by picture content alone,
    // and the number of entries serves as the number of encoded frames.
    std::vector<std::string> out;
    for (const CliUnit& u : r.units)
        if (u.type == 1 || u.type == 5)
            out.push_back(u.payload.substr(u.payload.find("crc=")));
    return out;
}

CliRun run_with(const std::vector<std::string>& env, const std::vector<std::string>& args)
{
    CliRunOptions o;
    o.env = env;
    std::vector<std::string> all = {"--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    return run_cli(all, o);
}

// The tests convert this clip to I420, which raises its seed from 5 to 6. Any Y4M file meant to
// match it has to be made with seed 6.
const std::string CLIP = "width 32\nheight 16\nframes 3\nfps 24/1\nseed 5\n";

TEST(AvsCli, ScriptsEncodeLikeTheSameFramesFromY4m)
{
    std::string script = testsupport::tempPath("clip.avs"), y4m = testsupport::tempPath("clip.y4m"), trace = testsupport::tempPath("trace");
    testsupport::writeFile(script, CLIP);
    testsupport::writeFile(y4m, y4m_of_clip(6, 3, 32, 16));
    // The reference run needs no scripting library, since it reads the same samples from a plain
    // Y4M file.
    CliRun want = run_with({}, {"-o", testsupport::tempPath("want.264"), y4m});
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(picture_crcs(want).size(), 3u);
    for (const char* threads : {"--thread-input", "--threads=1"}) {
        SCOPED_TRACE(threads);
        // The trace is removed before each round so that the last line checked below comes from
        // this round's process.
        unlink(trace.c_str());
        CliRun r = run_with({LIBRARY_FULL, AVXSYNTH_TRACE "=" + trace}, {threads, "-o", testsupport::tempPath("out.264"), script});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("avs [info]: 32x16p 0:0 @ 24/1 fps (cfr)\n")) << r.err;
        EXPECT_EQ(picture_crcs(r), picture_crcs(want));
        EXPECT_EQ(lines_of(testsupport::readFile(trace)).back(), "delete clips=0 frames=0");
    }
}

// Extensions are matched without regard to case. An unknown extension such as .bin is also offered
// to the AviSynth reader, and "--demuxer avs" forces that reader for any name, but only .avs is
// imported as a script.
TEST(AvsCli, NamesAndDemuxerChooseTheReader)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        bool source_function; // opened through FFVideoSource
    } cases[] = {{"in.d2v", {}, true}, {"in.DGA", {}, true}, {"in.txt", {"--demuxer", "avs"}, true},
                 {"in.AvS", {}, false}, {"in.bin", {}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = testsupport::tempPath(c.name);
        testsupport::writeFile(in, CLIP);
        std::vector<std::string> args = c.options;
        for (const std::string& a : {std::string("-o"), testsupport::tempPath("out.264"), in})
            args.push_back(a);
        CliRun r = run_with({LIBRARY_FULL}, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("avs [info]: 32x16p 0:0 @ 24/1 fps (cfr)\n")) << r.err;
        EXPECT_EQ(r.has("avs [info]: trying FFVideoSource... succeeded\n"), c.source_function) << r.err;
        EXPECT_EQ(picture_crcs(r).size(), 3u);
    }
}

TEST(AvsCli, UnknownExtensionsFallBackToRaw)
{
    std::string in = testsupport::tempPath("in.bin"), out = testsupport::tempPath("out.264");
    // A 32x16 4:2:0 frame has 32 * 16 * 3 / 2 = 768 bytes, so the file holds two frames. Its
    // contents are not a script, so the source function refuses it and the raw reader gets its
    // turn.
    testsupport::writeFile(in, std::string(32 * 16 * 3 / 2 * 2, '\x40'));
    CliRun with = run_with({LIBRARY_FULL}, {"--input-res", "32x16", "-o", out, in});
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_TRUE(with.has("avs [info]: trying FFVideoSource... failed\n"
                         "avs [error]: unable to find source filter to open `" + in + "'\n"
                         "raw [info]: 32x16p 0:0 @ 25/1 fps (cfr)\n"))
        << with.err;
    EXPECT_EQ(picture_crcs(with).size(), 2u);

    CliRun without = run_with({LIBRARY_NONE}, {"--input-res", "32x16", "-o", out, in});
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_TRUE(without.has("avs [error]: failed to load avisynth\nraw [info]: 32x16p")) << without.err;

    // Without --input-res the raw reader has no frame size to work with, so it fails as well and
    // the program reports that no method was left.
    CliRun neither = run_with({LIBRARY_NONE}, {"-o", out, in});
    EXPECT_EQ(neither.status, 255);
    EXPECT_TRUE(neither.has("yatz [error]: could not open input file `" + in + "' via any method!\n")) << neither.err;

    // A script the library opens but the reader then refuses (after weaving)
    // leaves the raw reader a progressive stream (of three whole frames).
    std::string woven = testsupport::tempPath("woven.bin");
    // The blank lines are padding: the text is 9 + 11 + 14 + 2 = 36 bytes, exactly three 4x2
    // frames of 12 bytes. Changing the script text changes this size.
    testsupport::writeFile(woven, "width 32\nheight 241\nfield_based 1\n\n\n");
    CliRun refused = run_with({LIBRARY_FULL}, {"--input-res", "4x2", "-o", out, woven});
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_TRUE(refused.has("avs [error]: input clip height not divisible by 4 (32x482)\nraw [info]: 4x2p 0:0"))
        << refused.err;
    // Weaving had already marked the stream as interlaced before the height was refused. That mark
    // must not reach the raw reader, which starts from the same stream information.
    EXPECT_FALSE(refused.has("interlaced")) << refused.err;

    // A pipe is not tried as a script.
    CliRunOptions o;
    o.env = {LIBRARY_FULL};
    o.stdinPath = in;
    CliRun piped = run_cli({"--no-progress", "--input-res", "32x16", "-o", out, "-"}, o);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_FALSE(piped.has("avs [")) << piped.err;
}

TEST(AvsCli, LibraryMissingOrIncomplete)
{
    std::string in = testsupport::tempPath("in.avs"), out = testsupport::tempPath("out.264");
    testsupport::writeFile(in, CLIP);
    // A library that cannot be found and one that cannot be used give the same message. The .avs
    // name settles the reader, so there is no fallback to raw input and the final message lacks
    // "via any method".
    for (const std::string& library : {LIBRARY_NONE, LIBRARY_BROKEN}) {
        SCOPED_TRACE(library);
        CliRun r = run_with({library}, {"-o", out, in});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "avs [error]: failed to load avisynth\nyatz [error]: could not open input file `" + in + "'\n");
    }
    // Without the optional entries the environment's error cannot be asked
    // for and the environment is never deleted; the script still encodes.
    std::string trace = testsupport::tempPath("trace");
    // The library is told to report an environment error, which would refuse the script if the
    // reader could ask for it. The successful run shows that the optional entry was really absent
    // and that its absence is tolerated.
    CliRun r = run_with({LIBRARY_PARTIAL, AVXSYNTH_TRACE "=" + trace, AVXSYNTH_ENVIRONMENT_ERROR "=unasked"},
                        {"-o", out, in});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(picture_crcs(r).size(), 3u);
    EXPECT_FALSE(r.has("unasked"));
    std::string t = testsupport::readFile(trace);
    EXPECT_EQ(t.find("delete"), std::string::npos) << t;
    // Clips are still given back one by one, even though the environment that owns them is never
    // deleted.
    EXPECT_NE(t.find("release_clip #"), std::string::npos) << t;
}

// The frames before it are encoded and written; the run fails.
TEST(AvsCli, UnreadableFrameEndsTheEncode)
{
    std::string in = testsupport::tempPath("in.avs"), out = testsupport::tempPath("out.264");
    testsupport::writeFile(in, "width 32\nheight 16\nframes 4\nframe_error 2\n");
    for (const char* threads : {"--thread-input", "--threads=1"}) {
        SCOPED_TRACE(threads);
        CliRun r = run_with({LIBRARY_FULL}, {threads, "-o", out, in});
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(r.has("avs [error]: frame 2 is unreadable occurred while reading frame 2\n"
                          "yatz [error]: could not read frame 2 of `" + in + "'\n"))
            << r.err;
        // The units are parsed from the output file itself, so the count covers what reached the
        // disk before the failure: frames 0 and 1 of the four.
        r.units = annexb_units(testsupport::readFile(out));
        EXPECT_EQ(picture_crcs(r).size(), 2u) << r.err;
    }
}

} // namespace
