// The two wrappers over a counting input module. Timecode-file input: time
// bases, pts and durations of both file versions, extrapolation, every
// refusal, and hostile files (huge counts, odd rates, long lines). Threaded
// input: which frames it reads ahead, and failures reported in order.
#include "yatz/cli.h"
#include "yatz/input/input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The wrapped module: frames 0 .. frames-1 exist; it counts what it is
// asked and whether it was closed.
struct Counting
{
    int frames = 1000;
    int reads = 0;
    int releases = 0;
    bool closed = false;
    std::vector<int> asked; // frame numbers in the order read
};
Counting counting;

int c_open(char*, hnd_t*, yatz_cli_stream_info*, yatz_cli_input_options*)
{
    return -1;
}
int c_alloc(yatz_cli_pic* pic, hnd_t, int csp, int width, int height)
{
    *pic = yatz_cli_pic{};
    pic->csp = csp;
    pic->width = width;
    pic->height = height;
    return 0;
}
int c_read(yatz_cli_pic* pic, hnd_t h, int n)
{
    EXPECT_EQ(h, (hnd_t)&counting);
    counting.reads++;
    counting.asked.push_back(n);
    pic->pts = n < counting.frames ? n * 10 : -1;
    return n < counting.frames ? 0 : -1;
}
int c_release(yatz_cli_pic*, hnd_t)
{
    counting.releases++;
    return 0;
}
void c_clean(yatz_cli_pic*, hnd_t) {}
int c_close(hnd_t)
{
    counting.closed = true;
    return 0;
}
const yatz_cli_input counting_input = {c_open, c_alloc, c_read, c_release, c_clean, c_close};

std::string temp_path(const std::string& name)
{
    return ::testing::TempDir() + "yatz_tc_" + std::to_string(getpid()) + "_" + name;
}

// A timecode file given by name only (not written by the test).
struct NamedFile
{
    std::string name;
};

struct Timecodes
{
    int result = -1;
    std::string log;
    yatz_cli_stream_info info{};
    hnd_t handle = nullptr;
    std::string path;

    Timecodes(const std::string& file, const char* timebase = nullptr, uint32_t fps_num = 25, uint32_t fps_den = 1)
    {
        path = temp_path("tc.txt");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
        open(path, timebase, fps_num, fps_den);
    }
    explicit Timecodes(const NamedFile& f) { open(f.name, nullptr, 25, 1); }

    void open(const std::string& name, const char* timebase, uint32_t fps_num, uint32_t fps_den)
    {
        counting = Counting();
        yatz_cli_active_input = counting_input;
        handle = (hnd_t)&counting;
        info.fps_num = fps_num;
        info.fps_den = fps_den;
        yatz_cli_input_options opt{};
        opt.timebase = (char*)timebase;
        ::testing::internal::CaptureStderr();
        result = yatz_timecode_input.open_file((char*)name.c_str(), &handle, &info, &opt);
        log = ::testing::internal::GetCapturedStderr();
    }
    ~Timecodes()
    {
        if (result == 0) {
            EXPECT_EQ(yatz_timecode_input.close_file(handle), 0);
            EXPECT_TRUE(counting.closed);
        }
        if (!path.empty())
            unlink(path.c_str());
    }

    // pts (and durations) of frames 0 .. n-1, read in order.
    std::vector<int64_t> pts(int n, std::vector<int64_t>* durations = nullptr, std::string* messages = nullptr)
    {
        std::vector<int64_t> out;
        yatz_cli_pic pic;
        EXPECT_EQ(yatz_timecode_input.picture_alloc(&pic, handle, 1, 16, 16), 0);
        ::testing::internal::CaptureStderr();
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(yatz_timecode_input.read_frame(&pic, handle, k), 0);
            out.push_back(pic.pts);
            if (durations)
                durations->push_back(pic.duration);
            EXPECT_EQ(yatz_timecode_input.release_frame(&pic, handle), 0);
        }
        std::string m = ::testing::internal::GetCapturedStderr();
        if (messages)
            *messages = m;
        yatz_timecode_input.picture_clean(&pic, handle);
        return out;
    }
};

std::string missing(int frame, const char* fps)
{
    return "timecode [info]: input timecode file missing data for frame " + std::to_string(frame) +
           " and later\n                 assuming constant fps " + fps + "\n";
}

TEST(TimecodeInput, TimeBasesAndPts)
{
    struct Case
    {
        std::string file;
        const char* timebase;
        uint32_t fps_num, fps_den;
        uint32_t tb_num, tb_den;
        std::vector<int64_t> pts;
        std::string read_log;
    } cases[] = {
        // One frame described, the rest at the corrected assumed rate.
        {"# timecode format v1\nassume 23.976\n", nullptr, 24000, 1001, 1001, 24000, {0, 1, 2, 3}, missing(1, "23.976024")},
        // v2 at 25 fps: 2.5 rounds to 3, so 50/2 is the first fraction.
        {"# timecode format v2\n0\n40\n80\n120\n", nullptr, 25, 1, 1, 50, {0, 2, 4, 6, 8, 10}, missing(4, "25.000000")},
        // A fixed millisecond time base keeps the times (rounded half up).
        {"# timecode format v2\n0\n33\n66.5\n100\n", "1/1000", 25, 1, 1, 1000, {0, 33, 67, 100, 134},
         missing(4, "29.850746")},
        // Comments, blank lines, capital Assume and a TDecimate count.
        {"# timecode format v1\n# made by hand\n\n   \nAssume 25\n# TDecimate Mode 3:  Last Frame = 2\n"
         "0,0,50\n\t \n",
         nullptr, 25, 1, 1, 50, {0, 1, 3, 5, 7}, missing(3, "25.000000")},
        // One number fixes the numerator.
        {"# timecode format v1\nassume 25\n", "3", 25, 1, 1, 50, {0, 2, 4}, missing(1, "25.000000")},
        // A comment far longer than any read buffer is still one comment.
        {"# timecode format v1\n# " + std::string(600, 'x') + "\nassume 25\n0,1,50\n", nullptr, 25, 1, 1, 50,
         {0, 1, 2, 4, 6}, missing(3, "25.000000")},
    };
    for (const Case& c : cases) {
        Timecodes t(c.file, c.timebase, c.fps_num, c.fps_den);
        ASSERT_EQ(t.result, 0) << c.file << t.log;
        EXPECT_EQ(t.info.timebase_num, c.tb_num) << c.file;
        EXPECT_EQ(t.info.timebase_den, c.tb_den) << c.file;
        EXPECT_EQ(t.info.vfr, 1);
        std::string m;
        EXPECT_EQ(t.pts((int)c.pts.size(), nullptr, &m), c.pts) << c.file;
        EXPECT_EQ(m, c.read_log) << c.file;
        EXPECT_EQ(counting.reads, (int)c.pts.size());
        EXPECT_EQ(counting.releases, (int)c.pts.size());
    }
}

// Assume 30 with frames 100 to 199 at 24: time base 1/120, 4 ticks per
// frame outside the range and 5 inside, 201 frames described.
TEST(TimecodeInput, RangeRatesShareOneTimeBase)
{
    Timecodes t("# timecode format v1\nassume 30\n100,199,24\n", nullptr, 30, 1);
    ASSERT_EQ(t.result, 0) << t.log;
    EXPECT_EQ(t.log, "timecode [info]: automatic timebase generation 1/120\n");
    EXPECT_EQ(t.info.timebase_num, 1u);
    EXPECT_EQ(t.info.timebase_den, 120u);
    std::vector<int64_t> durations;
    std::string m;
    std::vector<int64_t> pts = t.pts(203, &durations, &m);
    EXPECT_EQ(pts[99], 396);
    EXPECT_EQ(pts[100], 400);
    EXPECT_EQ(pts[101], 405);
    EXPECT_EQ(pts[200], 900);
    EXPECT_EQ(pts[201], 904);
    EXPECT_EQ(pts[202], 908);
    EXPECT_EQ(durations[99], 4);
    EXPECT_EQ(durations[100], 5);
    EXPECT_EQ(durations[199], 5);
    EXPECT_EQ(durations[200], 4); // the last described frame, at the assumed rate
    EXPECT_EQ(durations[202], 4);
    EXPECT_EQ(m, missing(201, "30.000000"));
}

// Rates whose common time base would pass 32 bits fall back to whole
// nanoseconds per frame.
TEST(TimecodeInput, NanosecondFallback)
{
    const double rates[] = {19.3, 31.7, 17.9, 29.3, 41.3};
    std::string file = "# timecode format v1\nassume 23.7\n";
    for (int k = 0; k < 5; k++) {
        char line[40];
        snprintf(line, sizeof(line), "%d,%d,%.1f\n", k, k, rates[k]);
        file += line;
    }
    Timecodes t(file, nullptr, 25, 1);
    ASSERT_EQ(t.result, 0) << t.log;
    uint64_t num = t.info.timebase_num, den = t.info.timebase_den;
    EXPECT_EQ(t.log, "timecode [info]: automatic timebase generation " + std::to_string(num) + "/" +
                         std::to_string(den) + "\n");
    EXPECT_EQ(1000000000 % den, 0u) << den; // a whole number of nanoseconds per tick
    std::vector<int64_t> pts = t.pts(8);
    double time = 0;
    for (int k = 0; k < 8; k++) {
        EXPECT_NEAR((double)pts[k] * num / den, time, 1e-6) << k;
        time += 1 / (k < 5 ? rates[k] : 23.7);
    }
}

TEST(TimecodeInput, BadFilesAreRefused)
{
    const std::string v1 = "# timecode format v1\n", v2 = "# timecode format v2\n";
    const std::string failed_correction = "timecode [error]: tcfile fps correction failed.\n"
                                          "                  Specify an appropriate timebase manually or remake "
                                          "tcfile.\n";
    struct Case
    {
        std::string file;
        const char* timebase;
        std::string message;
    } cases[] = {
        {"# timecode format v3\n", nullptr, "timecode [error]: unsupported timecode format\n"},
        {"assume 25\n", nullptr, "timecode [error]: unsupported timecode format\n"},
        {"", nullptr, "timecode [error]: unsupported timecode format\n"},
        {v1 + "fps 25\n", nullptr, "timecode [error]: tcfile parsing error: assumed fps not found\n"},
        {v1, nullptr, "timecode [error]: invalid assumed fps 0.000000\n"},
        {v1 + "assume -5\n", nullptr, "timecode [error]: invalid assumed fps -5.000000\n"},
        // Rates the correction could not end on.
        {v1 + "assume nan\n", nullptr, "timecode [error]: invalid assumed fps nan\n"},
        {v1 + "assume inf\n", nullptr, "timecode [error]: invalid assumed fps inf\n"},
        {v1 + "assume 0.0001\n", nullptr, "timecode [error]: invalid assumed fps 0.000100\n"},
        {v1 + "assume 2000000\n", nullptr, "timecode [error]: invalid assumed fps 2000000.000000\n"},
        {v1 + "assume 25\n0,5,nan\n", nullptr, "timecode [error]: invalid input tcfile at line 3: 0,5,nan\n\n"},
        {v1 + "assume 25\n0,5,0.00001\n", nullptr,
         "timecode [error]: invalid input tcfile at line 3: 0,5,0.00001\n\n"},
        {v1 + "assume 25\nx,y,z\n", nullptr, "timecode [error]: invalid input tcfile\n"},
        {v1 + "assume 25\n0,4,30\n# c\n3,2,30\n", nullptr,
         "timecode [error]: invalid input tcfile at line 5: 3,2,30\n\n"},
        {v1 + "assume 25\n5,9,30\n2,12,30\n", nullptr, "timecode [error]: invalid input tcfile at line 4: 2,12,30\n\n"},
        {v1 + "assume 25\n0,9,30\n2,8,30\n", nullptr, "timecode [error]: invalid input tcfile at line 4: 2,8,30\n\n"},
        {v1 + "assume 25\n0,4,0\n", nullptr, "timecode [error]: invalid input tcfile at line 3: 0,4,0\n\n"},
        // Counts that would overflow or wrap the table size.
        {v1 + "assume 25\n# TDecimate Mode 3:  Last Frame = 2147483647\n", nullptr,
         "timecode [error]: invalid input tcfile at line 3: # TDecimate Mode 3:  Last Frame = 2147483647\n\n"},
        {v1 + "assume 25\n# TDecimate Mode 3:  Last Frame = -7\n", nullptr,
         "timecode [error]: invalid input tcfile at line 3: # TDecimate Mode 3:  Last Frame = -7\n\n"},
        {v1 + "assume 25\n0,2147483646,30\n", nullptr,
         "timecode [error]: invalid input tcfile at line 3: 0,2147483646,30\n\n"},
        {v1 + "assume 25\n0,99999999999,30\n", nullptr,
         "timecode [error]: invalid input tcfile at line 3: 0,99999999999,30\n\n"},
        {v2 + "# nothing\n\n", nullptr, "timecode [error]: input tcfile doesn't have any timecodes!\n"},
        {v2 + "abc\n", nullptr, "timecode [error]: invalid input tcfile for frame 0\n"},
        {v2 + "0\n40\n40\n", nullptr, "timecode [error]: invalid input tcfile for frame 2\n"},
        {v2 + "0\n40\n# c\n30\n", nullptr, "timecode [error]: invalid input tcfile for frame 2\n"},
        {v2 + "0\nnan\n", nullptr, "timecode [error]: invalid input tcfile for frame 1\n"},
        {v2 + "0\n0.0000001\n", nullptr, "timecode [error]: invalid input tcfile for frame 1\n"},
        {v2 + "0\n2000000\n", nullptr, "timecode [error]: invalid input tcfile for frame 1\n"},
        // Time bases.
        {v1 + "assume 25\n", "0", "timecode [error]: timebase numerator must be at least 1\n"},
        {v1 + "assume 25\n", "0/1000", "timecode [error]: timebase numerator must be at least 1\n"},
        {v1 + "assume 25\n", "5000000000/1", "timecode [error]: timebase you specified exceeds H.264 maximum\n"},
        {v1 + "assume 25\n", "5000000000", "timecode [error]: timebase you specified exceeds H.264 maximum\n"},
        {v2 + "0\n40\n", "1/0",
         "timecode [error]: automatic timebase generation failed.\n"
         "                  Specify an appropriate timebase manually.\n"},
        {v1 + "assume 25\n", "4294967295", failed_correction},
        // Times too coarse for the fixed time base.
        {v2 + "0\n0.2\n", "1/1000", "timecode [error]: invalid timebase or timecode for frame 1\n"},
    };
    for (const Case& c : cases) {
        Timecodes t(c.file, c.timebase);
        EXPECT_EQ(t.result, -1) << c.file;
        EXPECT_EQ(t.log, c.message) << c.file;
        EXPECT_FALSE(counting.closed);
    }
}

TEST(TimecodeInput, FilesThatCannotBeRead)
{
    Timecodes none(NamedFile{temp_path("absent.txt")});
    EXPECT_EQ(none.result, -1);
    EXPECT_EQ(none.log, "timecode [error]: can't open `" + temp_path("absent.txt") + "'\n");
    Timecodes device(NamedFile{"/dev/null"});
    EXPECT_EQ(device.result, -1);
    EXPECT_EQ(device.log, "timecode [error]: tcfile input incompatible with non-regular file `/dev/null'\n");
}

// A failed read of the wrapped module is passed on.
TEST(TimecodeInput, WrappedReadFailurePassesOn)
{
    Timecodes t("# timecode format v2\n0\n40\n");
    ASSERT_EQ(t.result, 0) << t.log;
    counting.frames = 1;
    yatz_cli_pic pic;
    ASSERT_EQ(yatz_timecode_input.picture_alloc(&pic, t.handle, 1, 16, 16), 0);
    EXPECT_EQ(yatz_timecode_input.read_frame(&pic, t.handle, 0), 0);
    EXPECT_EQ(yatz_timecode_input.read_frame(&pic, t.handle, 1), -1);
    yatz_timecode_input.picture_clean(&pic, t.handle);
}

// Frames read through the threaded wrapper, in the order given.
struct Threaded
{
    hnd_t handle = (hnd_t)&counting;
    yatz_cli_pic pic{};

    Threaded(int frames, int known_count)
    {
        counting = Counting();
        counting.frames = frames;
        yatz_cli_active_input = counting_input;
        yatz_cli_stream_info info{};
        info.csp = 1;
        info.width = info.height = 16;
        info.num_frames = known_count;
        EXPECT_EQ(yatz_thread_input.open_file(nullptr, &handle, &info, nullptr), 0);
        EXPECT_EQ(yatz_thread_input.picture_alloc(&pic, handle, 1, 16, 16), 0);
    }
    ~Threaded()
    {
        yatz_thread_input.picture_clean(&pic, handle);
        EXPECT_EQ(yatz_thread_input.close_file(handle), 0);
        EXPECT_TRUE(counting.closed);
    }
    int read(int n)
    {
        int r = yatz_thread_input.read_frame(&pic, handle, n);
        if (!r) {
            EXPECT_EQ(pic.pts, n * 10) << n;
        }
        EXPECT_EQ(yatz_thread_input.release_frame(&pic, handle), 0);
        return r;
    }
};

TEST(ThreadInput, ReadsOnlyTheNextFrameAhead)
{
    {
        // A known count: nothing is read past the last frame.
        Threaded t(3, 3);
        for (int n = 0; n < 3; n++)
            EXPECT_EQ(t.read(n), 0);
    }
    EXPECT_EQ(counting.asked, (std::vector<int>{0, 1, 2}));
    {
        // An unknown count: reading ahead goes on until a read fails, the
        // failure comes with the frame that failed, and nothing is read
        // after it.
        Threaded t(3, 0);
        for (int n = 0; n < 3; n++)
            EXPECT_EQ(t.read(n), 0);
        EXPECT_EQ(t.read(3), -1);
    }
    EXPECT_EQ(counting.asked, (std::vector<int>{0, 1, 2, 3}));
    {
        // Out of order: the frame read ahead goes back, the frame asked is
        // read directly; one left pending at close goes back too.
        Threaded t(10, 10);
        EXPECT_EQ(t.read(0), 0);
        EXPECT_EQ(t.read(5), 0);
        EXPECT_EQ(counting.releases, 3); // frames 0 and 5 by the test, 1 by the wrapper
    }
    EXPECT_EQ(counting.asked, (std::vector<int>{0, 1, 5, 6}));
    EXPECT_EQ(counting.releases, 4); // and 6 at close
}

} // namespace
