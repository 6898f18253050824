// The video filter chain: option strings, the registry, the source filter
// over a scripted input module, and every filter's rules and messages.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/filters/filters.h"
#include "yatz/filters/internal.h"
#include "yatz/filters/video.h"
#include "yatz/input/input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// ---- a scripted input module ----

// Frame n of the script: every sample n (16-bit samples: n * 257), the
// script's pts, no duration. Reads and releases are logged.
struct Script
{
    // Chain records the format here, but the frames themselves are filled from whatever format the
    // picture passed to script_read carries.
    int csp = YATZ_CSP_I420;
    int width = 8, height = 4;
    // The length of this list is the length of the input: script_read fails once n reaches it. It
    // is looked up at read time, so a test may replace the list after the chain is built.
    std::vector<int64_t> pts;
    // The release callback gets no frame number, so releases holds the number of the latest
    // successful read. A release made after a newer read would show up as that newer number.
    std::vector<int> reads, releases;
    int allocs = 0, cleans = 0, closes = 0;
} script;

int script_open(char*, hnd_t*, yatz_cli_stream_info*, yatz_cli_input_options*)
{
    return 0;
}

int script_alloc(yatz_cli_pic* pic, hnd_t, int csp, int width, int height)
{
    script.allocs++;
    return yatz_cli_pic_alloc(pic, csp, width, height);
}

// The end check comes before the log entry, so a failed read past the end leaves no trace in
// reads. Tests that compare reads with an exact list depend on this.
int script_read(yatz_cli_pic* pic, hnd_t, int n)
{
    if (n >= (int)script.pts.size())
        return -1;
    script.reads.push_back(n);
    const yatz_cli_csp* row = yatz_cli_get_csp(pic->csp);
    for (int i = 0; i < pic->planes; i++) {
        size_t size = (size_t)yatz_cli_pic_plane_size(pic->csp, pic->width, pic->height, i);
        // The plane size is in bytes, so a 16-bit plane has half as many samples. Multiplying by
        // 257 puts n in both bytes of a sample: frame 5 becomes 0x0505, which is 1285.
        if (pic->csp & YATZ_CSP_HIGH_DEPTH)
            for (size_t j = 0; j < size / 2; j++)
                ((uint16_t*)pic->plane[i])[j] = (uint16_t)(n * 257);
        else
            memset(pic->plane[i], n, size);
        (void)row;
    }
    pic->pts = script.pts[(size_t)n];
    pic->duration = 0;
    return 0;
}

int script_release(yatz_cli_pic*, hnd_t)
{
    // With no read logged yet there is no frame to name, and -1 marks such a release.
    script.releases.push_back(script.reads.empty() ? -1 : script.reads.back());
    return 0;
}

void script_clean(yatz_cli_pic* pic, hnd_t)
{
    script.cleans++;
    yatz_cli_pic_clean(pic);
}

int script_close(hnd_t)
{
    script.closes++;
    return 0;
}

// The callbacks are matched by position, so their order must follow the members of yatz_cli_input.
const yatz_cli_input script_input = {script_open, script_alloc, script_read, script_release, script_clean,
                                     script_close};

// Zeroes the whole struct first, then copies the stream's format, so that the parameters agree
// with the stream. The resize filter is refused when they differ, so a fresh chain has to start
// with them equal.
yatz_param param_for(const yatz_cli_stream_info& info)
{
    yatz_param p;
    memset(&p, 0, sizeof(p));
    p.i_csp = info.csp;
    p.i_width = info.width;
    p.i_height = info.height;
    p.vui.i_fullrange = info.fullrange;
    return p;
}

// A chain bottom that hands out one given picture for every frame.
struct FixedSource
{
    // The handle is the picture itself. Copying the struct copies the plane pointers and not the
    // samples, so the filter above works on the test's own buffer and pointer differences against
    // it are meaningful.
    static int get(hnd_t h, yatz_cli_pic* out, int)
    {
        *out = *(yatz_cli_pic*)h;
        return 0;
    }
    // Release and free do nothing because the test owns the picture and cleans it itself, after
    // the chain has been freed.
    static int release(hnd_t, yatz_cli_pic*, int) { return 0; }
    static void free_chain(hnd_t) {}
    yatz_cli_vid_filter filter = {"fixed", nullptr, nullptr, get, release, free_chain, nullptr};
    hnd_t handle;
    yatz_cli_stream_info info{};
    yatz_param param;
    // Keeps only the pointer, so the picture must outlive the chain. Unlike Chain there is no
    // destructor that frees the filters: a test that adds one calls filter.free on its own.
    explicit FixedSource(yatz_cli_pic* pic) : handle(pic)
    {
        yatz_register_vid_filters();
        info.csp = pic->csp;
        info.width = pic->width;
        info.height = pic->height;
        param = param_for(info);
    }
    // Init gets the addresses of handle and filter and replaces them with the new top of the
    // chain, so each successful call stacks on the one before. The info is passed the same way and
    // carries the new size or format upwards.
    int add(const char* name, const char* opts)
    {
        return yatz_init_vid_filter(name, &handle, &filter, &info, &param, (char*)opts);
    }
};

// A chain over the scripted input with n frames at pts 0, 1, ...
struct Chain
{
    hnd_t handle = nullptr;
    yatz_cli_vid_filter filter{};
    yatz_cli_stream_info info{};
    yatz_param param;
    bool built = false;

    explicit Chain(int frames, int csp = YATZ_CSP_I420, int width = 8, int height = 4, int vfr = 0)
    {
        yatz_register_vid_filters();
        // The script is one global object and every new Chain resets it. Two chains alive at once
        // would therefore share and overwrite their logs, so tests build them one after another.
        script = Script();
        script.csp = csp;
        script.width = width;
        script.height = height;
        for (int i = 0; i < frames; i++)
            script.pts.push_back(i);
        // Must be set before the source filter is initialised below, since that filter works
        // through the active input module.
        yatz_cli_active_input = script_input;
        info.csp = csp;
        info.width = width;
        info.height = height;
        // At 30 frames per second with a time base of 1/30, one tick is one frame, so pts i
        // belongs to frame i. The rates expected from select_every are all derived from this 30/1.
        info.fps_num = 30;
        info.fps_den = 1;
        info.timebase_num = 1;
        info.timebase_den = 30;
        info.num_frames = frames;
        info.vfr = vfr;
        param = param_for(info);
        built = yatz_init_vid_filter("source", &handle, &filter, &info, &param, nullptr) == 0;
        EXPECT_TRUE(built);
    }
    // Freeing through the top filter takes down the whole chain, including the input below it. It
    // is skipped when the source filter failed, as there is then no chain to free.
    ~Chain()
    {
        if (built)
            filter.free(handle);
    }
    // Adds a filter; returns init's result with what it logged.
    int add(const char* name, const char* opts, std::string* log = nullptr)
    {
        // Capturing also keeps expected error messages out of the test output when no log is asked
        // for. GoogleTest allows one stderr capture at a time, so add must not be called while a
        // test holds its own.
        CaptureStderr();
        int r = yatz_init_vid_filter(name, &handle, &filter, &info, &param, (char*)opts);
        std::string l = GetCapturedStderr();
        if (log)
            *log = l;
        return r;
    }
    // Gets and releases frame n; the first sample of plane 0 (or -1).
    int sample(int n, yatz_cli_pic* out = nullptr)
    {
        yatz_cli_pic pic;
        if (filter.get_frame(handle, &pic, n))
            return -1;
        // The sample is read before the frame is released, because the buffer goes back to the
        // chain at that point. For the same reason a caller of sample should use just the plain
        // fields of out, such as pts and duration, and not follow its plane pointers. For 16-bit
        // frames the result is the full sample.
        int v = (pic.csp & YATZ_CSP_HIGH_DEPTH) ? ((uint16_t*)pic.plane[0])[0] : pic.plane[0][0];
        if (out)
            *out = pic;
        EXPECT_EQ(filter.release_frame(handle, &pic, n), 0);
        return v;
    }
};

// ---- option strings ----

const char* const kCropNames[] = {"left", "top", "right", "bottom", nullptr};

TEST(FilterOptions, SplitNamedAndOrderedItems)
{
    // Ordered items take the names in turn, so "1,,3" gives top an empty value and still moves on
    // to right. A value is cut at the first equals sign, so "left=a=b" keeps "a=b". Five items are
    // reported as too many even when the fifth is also an ordered item after a named one, so the
    // count check takes precedence.
    struct Case
    {
        const char* text;
        std::vector<std::string> pairs; // name, value, ...; empty: refused
        const char* message;
    } cases[] = {
        {"8,left=4", {"left", "8", "left", "4"}, ""},
        {"1,2,3,4", {"left", "1", "top", "2", "right", "3", "bottom", "4"}, ""},
        {"1,,3", {"left", "1", "top", "", "right", "3"}, ""},
        {"top=1,top=2,top=3", {"top", "1", "top", "2", "top", "3"}, ""},
        {"left=a=b", {"left", "a=b"}, ""},
        {"", {"left", ""}, ""},
        {"1,", {"left", "1", "top", ""}, ""},
        {"1,2,3,4,5", {}, "options [error]: Too many options given\n"},
        {"left=1,top=2,right=3,bottom=4,5", {}, "options [error]: Too many options given\n"},
        {"top=2,5", {}, "options [error]: Ordered option given after named\n"},
        {"size=2", {}, "options [error]: Invalid option 'size'\n"},
        {"lef=2", {}, "options [error]: Invalid option 'lef'\n"},
        {"Left=2", {}, "options [error]: Invalid option 'Left'\n"},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        char** list = yatz_split_options(c.text, kCropNames);
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.text;
        if (c.pairs.empty()) {
            EXPECT_EQ(list, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(list, nullptr) << c.text;
        std::vector<std::string> got;
        // The list alternates name and value and ends with a null name, hence the step of two.
        for (int i = 0; list[i]; i += 2) {
            got.push_back(list[i]);
            got.push_back(list[i + 1]);
        }
        EXPECT_EQ(got, c.pairs) << c.text;
        // One free gives back the list. The strings are not freed separately, and they were copied
        // into got before this point.
        free(list);
    }
    EXPECT_EQ(yatz_split_options(nullptr, kCropNames), nullptr);
}

TEST(FilterOptions, LastValueWinsAndEmptyIsAbsent)
{
    // This splits into left=8, an empty top and left=4. Lookup takes the last left, treats the
    // empty top like the missing right, and compares names with their case.
    char** list = yatz_split_options("8,,left=4", kCropNames);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(yatz_get_option("left", list), "4");
    EXPECT_EQ(yatz_get_option("top", list), nullptr);
    EXPECT_EQ(yatz_get_option("right", list), nullptr);
    EXPECT_EQ(yatz_get_option("LEFT", list), nullptr);
    free(list);
    EXPECT_EQ(yatz_get_option("left", nullptr), nullptr);
}

TEST(FilterOptions, Converters)
{
    // Integers follow the C prefixes, so "0x10" is 16 and "010" is 8. The whole text has to be a
    // number that fits an int; otherwise the default comes back. The defaults here differ from
    // what a partial parse would give: "12ab" must yield -1 and not 12.
    EXPECT_EQ(yatz_otoi("0x10", -1), 16);
    EXPECT_EQ(yatz_otoi("010", -1), 8);
    EXPECT_EQ(yatz_otoi("-12", 0), -12);
    EXPECT_EQ(yatz_otoi("12ab", -1), -1);
    EXPECT_EQ(yatz_otoi("", -1), -1);
    EXPECT_EQ(yatz_otoi(nullptr, 7), 7);
    EXPECT_EQ(yatz_otoi("99999999999", -1), -1);
    EXPECT_DOUBLE_EQ(yatz_otof("2.5", 0), 2.5);
    EXPECT_DOUBLE_EQ(yatz_otof("2.5x", 1), 1);
    EXPECT_DOUBLE_EQ(yatz_otof("", 3), 3);
    // The defaults are the opposite of the expected results, which shows that text outside the
    // accepted words means false and does not fall back to the default. Just a null pointer does
    // that, as the 5 below shows. The match is on text and not on value, so "01" is false.
    for (const char* yes : {"true", "TRUE", "Yes", "1"})
        EXPECT_TRUE(yatz_otob(yes, 0)) << yes;
    for (const char* no : {"01", "on", "", "false"})
        EXPECT_FALSE(yatz_otob(no, 1)) << no;
    EXPECT_EQ(yatz_otob(nullptr, 5), 5);
    EXPECT_STREQ(yatz_otos(nullptr, "d"), "d");
    EXPECT_STREQ(yatz_otos("v", "d"), "v");
}

// ---- registry, help and picture copies ----

TEST(FilterRegistry, FindsByNameIgnoringCaseAndListsHelp)
{
    Chain chain(4, YATZ_CSP_I420, 16, 8);
    std::string log;
    EXPECT_EQ(chain.add("CROP", "2,0,0,0", &log), 0);
    EXPECT_EQ(chain.info.width, 14);
    EXPECT_EQ(chain.add("sharpen", "1", &log), -1);
    EXPECT_EQ(log, "yatz [error]: invalid filter `sharpen'\n");

    CaptureStdout();
    yatz_vid_filter_help(0);
    EXPECT_EQ(GetCapturedStdout(), "      crop:left,top,right,bottom\n      select_every:step,offset1[,...]\n");
    CaptureStdout();
    yatz_vid_filter_help(1);
    std::string full = GetCapturedStdout();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix and lets the full help go on with other text afterwards.
    EXPECT_EQ(full.rfind("      crop:left,top,right,bottom\n"
                         "            removes pixels from the edges of the frame\n"
                         "      select_every:step,offset1[,...]\n"
                         "            apply a selection pattern to input frames\n"
                         "            step: the number of frames in the pattern\n"
                         "            offsets: the offset into the step to select a frame\n",
                         0),
              0u);
}

TEST(FilterRegistry, PictureCopyChecksFormats)
{
    yatz_cli_pic a, b;
    ASSERT_EQ(yatz_cli_pic_alloc(&a, YATZ_CSP_NV12, 6, 4), 0);
    ASSERT_EQ(yatz_cli_pic_alloc(&b, YATZ_CSP_NV12, 6, 4), 0);
    // A 6x4 NV12 picture has 6 * 4 = 24 luma bytes and 6 * 2 = 12 interleaved chroma bytes. The
    // fill and the two compares treat each plane as one flat run, so they count on rows without
    // padding.
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 6 * (i ? 2 : 4); j++)
            a.plane[i][j] = (uint8_t)(i * 100 + j);
    a.pts = 77;
    a.duration = 3;
    EXPECT_EQ(yatz_cli_pic_copy(&b, &a), 0);
    EXPECT_EQ(b.pts, 77);
    EXPECT_EQ(b.duration, 3);
    EXPECT_EQ(memcmp(a.plane[0], b.plane[0], 24), 0);
    EXPECT_EQ(memcmp(a.plane[1], b.plane[1], 12), 0);
    // Only the flag changes and the buffers stay at their 8-bit size, so the copy has to refuse
    // before it touches any sample.
    b.csp |= YATZ_CSP_HIGH_DEPTH;
    CaptureStderr();
    EXPECT_EQ(yatz_cli_pic_copy(&b, &a), -1);
    EXPECT_EQ(GetCapturedStderr(), "yatz [error]: incompatible frame properties\n");
    b.csp = YATZ_CSP_NV12;
    int saved = a.csp;
    // Source and destination formats differ here too, yet the message names the bad colorspace, so
    // validity is checked before the two are compared.
    a.csp = YATZ_CSP_V210;
    CaptureStderr();
    EXPECT_EQ(yatz_cli_pic_copy(&b, &a), -1);
    EXPECT_EQ(GetCapturedStderr(), "yatz [error]: invalid colorspace arg 10\n");
    // Put back so that clean sees the format the picture was allocated with.
    a.csp = saved;
    yatz_cli_pic_clean(&a);
    yatz_cli_pic_clean(&b);
}

// ---- source and resize ----

TEST(SourceFilter, ReadsForwardOnlyAndOnce)
{
    {
        // The inner block ends the chain's life before the clean and close counts are checked.
        // Frames 1 to 4 are skipped without being read, frame 5 cannot be fetched twice, frame 4
        // lies behind the position and frame 8 is past the end. One allocation serves the whole
        // run.
        Chain chain(8);
        EXPECT_EQ(script.allocs, 1);
        EXPECT_EQ(chain.sample(0), 0);
        EXPECT_EQ(chain.sample(5), 5);
        EXPECT_EQ(chain.sample(5), -1);
        EXPECT_EQ(chain.sample(4), -1);
        EXPECT_EQ(chain.sample(7), 7);
        EXPECT_EQ(chain.sample(8), -1);
        EXPECT_EQ(script.reads, (std::vector<int>{0, 5, 7}));
        EXPECT_EQ(script.releases, (std::vector<int>{0, 5, 7}));
    }
    EXPECT_EQ(script.cleans, 1);
    EXPECT_EQ(script.closes, 1);
}

TEST(ResizeFilter, OnlyChecksThatNothingNeedsConverting)
{
    Chain chain(2);
    std::string log;
    EXPECT_EQ(chain.add("resize", "normcsp"), 0);
    EXPECT_EQ(chain.add("resize", nullptr), 0);
    EXPECT_EQ(chain.add("resize", "width=4", &log), -1);
    EXPECT_EQ(log, "resize [error]: not compiled with swscale support\n");
    chain.param.i_width = 16;
    EXPECT_EQ(chain.add("resize", nullptr, &log), -1);
    EXPECT_EQ(log, "resize [error]: not compiled with swscale support\n");
    // The width goes back to the stream's value so that the range flag alone causes the next
    // refusal.
    chain.param.i_width = chain.info.width;
    chain.param.vui.i_fullrange = 1;
    EXPECT_EQ(chain.add("resize", nullptr), -1);
    chain.info.csp |= YATZ_CLI_CSP_OTHER;
    EXPECT_EQ(chain.add("resize", "normcsp"), -1);
    chain.info.csp &= ~YATZ_CLI_CSP_OTHER;
    // A refused filter leaves handle and filter as they were, so the chain can still deliver
    // frames.
    EXPECT_EQ(chain.sample(1), 1);
}

// ---- cache and select_every ----

TEST(CacheFilter, WindowReadsAheadAndDropsTheOldest)
{
    Chain chain(10);
    // Built by a direct call, since the registry refuses the name "cache" from a user's chain.
    ASSERT_EQ(yatz_cache_init(&chain.handle, &chain.filter, &chain.info, 3), 0);
    EXPECT_EQ(chain.sample(0), 0);
    EXPECT_EQ(script.reads, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(chain.sample(1), 1);
    EXPECT_EQ(script.reads.size(), 3u);
    // Fetching frame 3 pushes frame 0 out of the three places, so the window becomes 1 to 3. Frame
    // 2 is still served without a read, while frame 0 is gone for good.
    EXPECT_EQ(chain.sample(3), 3);
    EXPECT_EQ(script.reads, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(chain.sample(2), 2);
    CaptureStderr();
    EXPECT_EQ(chain.sample(0), -1);
    EXPECT_EQ(GetCapturedStderr(), "cache [error]: frame 0 is before first cached frame 1 \n");
    // A jump far ahead reads only the window before it.
    EXPECT_EQ(chain.sample(8), 8);
    EXPECT_EQ(script.reads, (std::vector<int>{0, 1, 2, 3, 6, 7, 8}));
    // The window moves on to 7 to 9, which is why 7 can still be fetched next. The request for
    // frame 10 fails past the end and must leave the window intact, so 9 is available afterwards.
    EXPECT_EQ(chain.sample(9), 9);
    EXPECT_EQ(chain.sample(7), 7);
    EXPECT_EQ(chain.sample(10), -1);
    EXPECT_EQ(chain.sample(9), 9);
}

// A cache named in the chain would take its option text for a size.
TEST(CacheFilter, RefusedInTheUserChain)
{
    Chain chain(4);
    std::string log;
    EXPECT_EQ(chain.add("cache", "3", &log), -1);
    EXPECT_EQ(log, "cache [error]: the cache is made by select_every and cannot be named in the chain\n");
    EXPECT_EQ(chain.add("cache", nullptr), -1);
}

TEST(SelectEveryFilter, OrdersCountsRatesAndCacheSizes)
{
    // With k offsets per step, rate and frame count are scaled by k/step: "4,3,3,1" gives 12 * 3 /
    // 4 = 9 frames at 30 * 3 / 4 = 45/2. The count is rounded down, so "5,4,0" gives 4 from 12 * 2
    // / 5. An empty item is skipped, which makes "0x3,,2" step 3 with offset 2.
    struct Case
    {
        const char* opts;
        std::vector<int> order;
        int num_frames;
        uint32_t fps_num, fps_den;
        bool cache; // a cache sits below select_every
    } cases[] = {
        {"2,0", {0, 2, 4, 6}, 6, 15, 1, false},
        {"2,1,0", {1, 0, 3, 2, 5, 4}, 12, 30, 1, true},
        {"3,0,1,2", {0, 1, 2, 3, 4, 5}, 12, 30, 1, false},
        {"5,4,0", {4, 0, 9, 5}, 4, 12, 1, true},
        {"4,3,3,1", {3, 3, 1, 7, 7, 5}, 9, 45, 2, true},
        {"0x3,,2", {2, 5, 8}, 4, 10, 1, false},
    };
    for (const Case& c : cases) {
        Chain chain(12);
        ASSERT_EQ(chain.add("select_every", c.opts), 0) << c.opts;
        EXPECT_EQ(chain.info.num_frames, c.num_frames) << c.opts;
        EXPECT_EQ(chain.info.fps_num, c.fps_num) << c.opts;
        EXPECT_EQ(chain.info.fps_den, c.fps_den) << c.opts;
        // Output i is step * (i / k) + offset[i % k]. For "4,3,3,1", output 5 is 4 * 1 + 1 = 5 and
        // output 3 is 4 * 1 + 3 = 7.
        for (size_t i = 0; i < c.order.size(); i++)
            EXPECT_EQ(chain.sample((int)i), c.order[i]) << c.opts << " output " << i;
        // Frames are read from the input forward and once each.
        for (size_t i = 1; i < script.reads.size(); i++)
            EXPECT_LT(script.reads[i - 1], script.reads[i]) << c.opts;
        if (!c.cache) {
            // Without a cache the reads equal the outputs, so frames left out of the pattern are
            // not read. With a cache the reads also include neighbours needed to fill the window.
            EXPECT_EQ(script.reads, std::vector<int>(c.order.begin(), c.order.end())) << c.opts;
        }
    }
}

TEST(SelectEveryFilter, CacheSizeFromTheLargestRewind)
{
    // The first request fills the whole window, so the number of reads shows the cache size, which
    // is the largest step back plus one. In "6,1,0,5,2" the pattern goes back 1 from 1 to 0 and 3
    // from 5 to 2, so the window is 4 even though output 0 is frame 1.
    struct Case
    {
        const char* opts;
        std::vector<int> first_reads; // what getting output 0 reads
    } cases[] = {
        {"2,1,0", {0, 1}},
        {"5,4,0", {0, 1, 2, 3, 4}},
        {"2,0", {0}},
        {"6,1,0,5,2", {0, 1, 2, 3}}, // rewinds 2 and 4
    };
    for (const Case& c : cases) {
        // Twenty frames keep the end of the input from cutting the first fill short.
        Chain chain(20);
        ASSERT_EQ(chain.add("select_every", c.opts), 0);
        chain.sample(0);
        EXPECT_EQ(script.reads, c.first_reads) << c.opts;
    }
}

TEST(SelectEveryFilter, VariableRateKeepsRunningPtsAndTimeBase)
{
    Chain chain(8, YATZ_CSP_I420, 8, 4, 1);
    // The scripted input sets no durations, so fix_vfr_pts goes in first to derive them from the
    // pts.
    ASSERT_EQ(chain.add("fix_vfr_pts", nullptr), 0);
    ASSERT_EQ(chain.add("select_every", "2,0"), 0);
    EXPECT_EQ(chain.info.timebase_num, 1u);
    // Keeping one frame in two stretches the tick from 1/30 to 1/15. Input frames 0, 2 and 4 then
    // get pts 0, 1 and 2, which are the same moments in time as before.
    EXPECT_EQ(chain.info.timebase_den, 15u);
    yatz_cli_pic pic;
    std::vector<int64_t> pts;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(chain.sample(i, &pic), 2 * i);
        pts.push_back(pic.pts);
    }
    EXPECT_EQ(pts, (std::vector<int64_t>{0, 1, 2}));
}

TEST(SelectEveryFilter, BadPatterns)
{
    // Both the step and the number of offsets are 101, one more than the limit named in the
    // message.
    std::string many = "101";
    for (int i = 0; i < 101; i++)
        many += ",0";
    // A step must be a positive number and each offset must lie between 0 and step - 1, so "2,2"
    // is already out of range. Text made of empty items counts as having no step at all, while a
    // step alone fails for want of offsets.
    struct Case
    {
        std::string opts;
        const char* message;
    } cases[] = {
        {"0,0", "select_every [error]: invalid step `0'\n"},
        {"x,0", "select_every [error]: invalid step `x'\n"},
        {"2,2", "select_every [error]: invalid offset `2'\n"},
        {"2,-1", "select_every [error]: invalid offset `-1'\n"},
        {many, "select_every [error]: max pattern size 100 reached\n"},
        {"", "select_every [error]: no step size provided\n"},
        {",,", "select_every [error]: no step size provided\n"},
        {"3", "select_every [error]: no offsets supplied\n"},
    };
    for (const Case& c : cases) {
        Chain chain(4);
        std::string log;
        EXPECT_EQ(chain.add("select_every", c.opts.c_str(), &log), -1) << c.opts;
        EXPECT_EQ(log, c.message) << c.opts;
    }
}

// ---- fix_vfr_pts ----

TEST(FixVfrPtsFilter, ContinuousPtsFromTheGaps)
{
    // Pts restart at 0 and each duration is the gap to the next frame; the last frame repeats the
    // duration before it. A gap of zero or less counts as 1. For 5, 5, 3, 9 the gaps 0, -2 and 6
    // become 1, 1 and 6, and adding them up gives pts 0, 1, 2, 8.
    struct Case
    {
        std::vector<int64_t> in;
        std::vector<int64_t> pts, durations;
    } cases[] = {
        {{100, 110, 130}, {0, 10, 30}, {10, 20, 20}},
        {{5, 5, 3, 9}, {0, 1, 2, 8}, {1, 1, 6, 6}},
    };
    for (const Case& c : cases) {
        Chain chain(0, YATZ_CSP_I420, 8, 4, 1);
        // Set after the constructor, which resets the script. The chain is built with the variable
        // rate flag on, as the filter would otherwise not join.
        script.pts = c.in;
        ASSERT_EQ(chain.add("fix_vfr_pts", nullptr), 0);
        std::vector<int64_t> pts, durations;
        for (size_t i = 0; i < c.in.size(); i++) {
            yatz_cli_pic pic;
            ASSERT_EQ(chain.sample((int)i, &pic), (int)i);
            pts.push_back(pic.pts);
            durations.push_back(pic.duration);
        }
        EXPECT_EQ(pts, c.pts);
        EXPECT_EQ(durations, c.durations);
        EXPECT_EQ(chain.sample((int)c.in.size()), -1);
        // Each input frame is read once and given back once.
        EXPECT_EQ(script.reads.size(), c.in.size());
    }
}

TEST(FixVfrPtsFilter, JoinsOnlyForVariableRate)
{
    Chain chain(3);
    // Init reports success without adding a filter. That shows in the single read below: a joined
    // filter would also need the neighbouring frames.
    ASSERT_EQ(chain.add("fix_vfr_pts", nullptr), 0);
    yatz_cli_pic pic;
    ASSERT_EQ(chain.sample(2, &pic), 2);
    EXPECT_EQ(pic.pts, 2); // the source's pts, untouched
    EXPECT_EQ(script.reads, (std::vector<int>{2}));
}

// ---- crop ----

TEST(CropFilter, ModuliMessagesAndJoining)
{
    // The allowed multiples follow the chroma subsampling. 4:2:0 needs even values, and
    // interlacing doubles the vertical multiple to 4; 4:2:2 takes any number of rows and 4:4:4 any
    // value at all. All four values must be given. Cropping nothing succeeds silently, and 320 +
    // 320 of 640 is refused because no width is left.
    struct Case
    {
        int csp, width, height, interlaced;
        const char* opts;
        int result; // 0 joined or not needed, -1 refused
        int out_w, out_h;
        const char* message;
    } cases[] = {
        {YATZ_CSP_I420, 640, 480, 0, "2,2,2,2", 0, 636, 476, "crop [info]: cropping to 636x476\n"},
        {YATZ_CSP_I420, 640, 480, 0, "1,0,0,0", -1, 0, 0, "crop [error]: left crop value `1' is not a multiple of 2\n"},
        {YATZ_CSP_I444, 640, 480, 0, "1,0,0,0", 0, 639, 480, "crop [info]: cropping to 639x480\n"},
        {YATZ_CSP_I420, 640, 480, 1, "0,2,0,0", -1, 0, 0, "crop [error]: top crop value `2' is not a multiple of 4\n"},
        {YATZ_CSP_I422, 640, 480, 0, "0,1,0,1", 0, 640, 478, "crop [info]: cropping to 640x478\n"},
        {YATZ_CSP_I420, 640, 480, 0, "0,0,0,0", 0, 640, 480, ""},
        {YATZ_CSP_I420, 640, 480, 0, "2,2,2", -1, 0, 0, "crop [error]: bottom crop value not specified\n"},
        {YATZ_CSP_I420, 640, 480, 0, "2,,2,2", -1, 0, 0, "crop [error]: top crop value not specified\n"},
        {YATZ_CSP_I420, 640, 480, 0, "-2,0,0,0", -1, 0, 0, "crop [error]: left crop value `-2' is less than 0\n"},
        {YATZ_CSP_I420, 640, 480, 0, "320,0,320,0", -1, 0, 0, "crop [error]: invalid output resolution 0x480\n"},
        {YATZ_CSP_I420, 640, 480, 0, "size=2", -1, 0, 0, "options [error]: Invalid option 'size'\n"},
    };
    for (const Case& c : cases) {
        Chain chain(2, c.csp, c.width, c.height);
        // The constructor leaves the stream progressive, and crop looks at this flag during init,
        // so it has to be set before add.
        chain.info.interlaced = c.interlaced;
        std::string log;
        EXPECT_EQ(chain.add("crop", c.opts, &log), c.result) << c.opts;
        EXPECT_EQ(log, c.message) << c.opts;
        if (c.result == 0) {
            EXPECT_EQ(chain.info.width, c.out_w) << c.opts;
            EXPECT_EQ(chain.info.height, c.out_h) << c.opts;
        }
    }
    Chain invalid(1);
    invalid.info.csp = YATZ_CSP_V210;
    std::string log;
    EXPECT_EQ(invalid.add("crop", "0,0,0,0", &log), -1);
    EXPECT_EQ(log, "crop [error]: invalid csp 10\n");
}

TEST(CropFilter, PlanesStartAtTheCroppedCorner)
{
    // Each offset is rows * stride + bytes to the left. For 4:2:0 with left 4 and top 2, luma
    // starts at 2 * 16 + 4 and chroma at half of both, 1 * 8 + 2. NV12 chroma keeps the full
    // stride and moves by whole pairs, YUYV has 2 bytes per pixel, BGRA has 4, and high depth
    // doubles every byte count.
    struct Case
    {
        int csp;
        int left, top;
        std::vector<intptr_t> offsets; // bytes per plane
    } cases[] = {
        {YATZ_CSP_I420, 4, 2, {2 * 16 + 4, 1 * 8 + 2, 1 * 8 + 2}},
        {YATZ_CSP_NV12, 2, 4, {4 * 16 + 2, 2 * 16 + 2}},
        {YATZ_CSP_YUYV, 2, 1, {1 * 32 + 4}},
        {YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, 2, 2, {2 * 32 + 4, 1 * 16 + 2, 1 * 16 + 2}},
        {YATZ_CSP_BGRA, 1, 3, {3 * 64 + 4}},
        {YATZ_CSP_I444, 3, 1, {1 * 16 + 3, 1 * 16 + 3, 1 * 16 + 3}},
    };
    for (const Case& c : cases) {
        yatz_cli_pic src;
        ASSERT_EQ(yatz_cli_pic_alloc(&src, c.csp, 16, 8), 0);
        FixedSource chain(&src);
        std::string opts = std::to_string(c.left) + "," + std::to_string(c.top) + ",2,2";
        ASSERT_EQ(chain.add("crop", opts.c_str()), 0) << opts;
        yatz_cli_pic cropped;
        ASSERT_EQ(chain.filter.get_frame(chain.handle, &cropped, 0), 0);
        EXPECT_EQ(cropped.width, 16 - c.left - 2);
        EXPECT_EQ(cropped.height, 8 - c.top - 2);
        ASSERT_EQ(cropped.planes, (int)c.offsets.size());
        for (int i = 0; i < cropped.planes; i++) {
            // The difference is in bytes and is defined only because crop moves the pointers
            // inside the same buffer and copies no samples. The stride therefore stays that of the
            // uncropped picture.
            EXPECT_EQ(cropped.plane[i] - src.plane[i], c.offsets[(size_t)i]) << opts << " plane " << i;
            EXPECT_EQ(cropped.stride[i], src.stride[i]);
        }
        ASSERT_EQ(chain.filter.release_frame(chain.handle, &cropped, 0), 0);
        // The chain goes first, since its bottom still points at the picture cleaned on the next
        // line.
        chain.filter.free(chain.handle);
        yatz_cli_pic_clean(&src);
    }
}

// ---- depth ----

// Error diffusion written from its definition: the error of each sample
// goes 2/4 to the right, 1/4 below-left and 1/4 below.
std::vector<int> dither_model(const std::vector<uint16_t>& src, int w, int h, int depth)
{
    std::vector<int> out(src.size());
    // The extra last entry is never written and stays 0, so the rightmost sample can look at its
    // upper right neighbour without a special case.
    std::vector<int> below(w + 1, 0);
    int maxv = (1 << depth) - 1;
    for (int y = 0; y < h; y++) {
        int carry = 0;
        for (int x = 0; x < w; x++) {
            // On the right-hand side carry is still the error of the sample to the left. below[x]
            // has not been overwritten yet, so both entries come from the row above: straight
            // above and above right. The sum is in quarters, matching the weights 2, 1 and 1.
            carry = 2 * carry + below[x] + below[x + 1];
            int s = src[y * w + x];
            // The sample is multiplied by 4 to match the quarters, so the shift is 2 more than 16
            // - depth. The added constant is half of the divisor and rounds to nearest: at depth 8
            // it is 512 against a shift of 10.
            int v = (4 * s + carry + (1 << (17 - depth))) >> (18 - depth);
            v = std::min(std::max(v, 0), maxv);
            out[y * w + x] = v;
            // The error is measured against the sample alone, without the carry that went into v,
            // so it cannot pile up along a clamped run. At depth 8 a row of 65535 leaves 65535 -
            // 65280 = 255 at each sample.
            carry = s - (v << (16 - depth));
            below[x] = (int16_t)carry;
        }
    }
    return out;
}

TEST(DepthFilter, JoinsOnlyToChangeTheDepth)
{
    std::string log;
    {
        Chain chain(1);
        // Asking for the build's own depth succeeds in both builds. With 8 bits the stream is left
        // as it is; with 10 bits the format gains the high depth flag.
        EXPECT_EQ(chain.add("depth", YATZ_BIT_DEPTH == 8 ? "bit_depth=8" : "bit_depth=10"), 0);
        EXPECT_EQ(chain.info.csp, YATZ_BIT_DEPTH == 8 ? YATZ_CSP_I420 : (YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH));
    }
    {
        Chain chain(1);
        EXPECT_EQ(chain.add("depth", YATZ_BIT_DEPTH == 8 ? "bit_depth=10" : "bit_depth=8", &log), -1);
        EXPECT_EQ(log, YATZ_BIT_DEPTH == 8 ? "depth [error]: this build supports only bit depth 8\n"
                                           : "depth [error]: this build supports only bit depth 10\n");
    }
    {
        Chain chain(1, YATZ_CSP_YUYV | YATZ_CSP_HIGH_DEPTH);
        EXPECT_EQ(chain.add("depth", YATZ_BIT_DEPTH == 8 ? "bit_depth=8" : "bit_depth=10", &log), -1);
        EXPECT_EQ(log, "depth [error]: unsupported colorspace.\n");
    }
    {
        Chain chain(1);
        // A refused option string does not end init on the spot, so a message from the depth
        // filter itself follows the one from the option parser. Which message that is depends on
        // the build.
        EXPECT_EQ(chain.add("depth", "depth=8", &log), -1);
        EXPECT_EQ(log, YATZ_BIT_DEPTH == 8 ? "options [error]: Invalid option 'depth'\n"
                                             "depth [error]: unsupported bit depth conversion.\n"
                                           : "options [error]: Invalid option 'depth'\n"
                                             "depth [error]: this build supports only bit depth 10\n");
    }
}

const char* const kTarget = YATZ_BIT_DEPTH == 8 ? "bit_depth=8" : "bit_depth=10";

// Runs one 16-bit picture through the depth filter; checks every component
// of every plane against the model and returns plane 0's output rows.
std::vector<std::vector<int>> dither_through_filter(yatz_cli_pic* src)
{
    // Stays empty when no frame can be fetched, so callers check the size of the result to notice
    // that failure.
    std::vector<std::vector<int>> rows;
    FixedSource chain(src);
    EXPECT_EQ(chain.add("depth", kTarget), 0);
    EXPECT_EQ(chain.info.csp, YATZ_BIT_DEPTH == 8 ? src->csp & ~YATZ_CSP_HIGH_DEPTH : src->csp);
    yatz_cli_pic out;
    if (chain.filter.get_frame(chain.handle, &out, 0))
        return rows;
    EXPECT_EQ(out.csp, chain.info.csp);
    EXPECT_EQ(out.pts, src->pts);
    const yatz_cli_csp* row = yatz_cli_get_csp(src->csp);
    int code = src->csp & YATZ_CSP_MASK;
    for (int i = 0; i < src->planes; i++) {
        // Errors spread between samples of the same component, so interleaved planes are taken
        // apart before they go to the model: two components for NV12 chroma, three for packed BGR
        // and RGB.
        int comps = (code == YATZ_CSP_NV12 && i == 1) ? 2 : (code == YATZ_CSP_BGR || code == YATZ_CSP_RGB) ? 3 : 1;
        // The format's width factor counts samples, so dividing by the components gives the
        // model's width. BGR at width 5 has 15 samples per row and w is 5; NV12 chroma at width 12
        // has w = 6.
        int w = (int)(row->width[i] * src->width / comps), h = (int)(row->height[i] * src->height);
        for (int k = 0; k < comps; k++) {
            std::vector<uint16_t> in;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    in.push_back(((const uint16_t*)(src->plane[i] + y * src->stride[i]))[x * comps + k]);
            std::vector<int> want = dither_model(in, w, h, YATZ_BIT_DEPTH);
            for (int y = 0; y < h; y++) {
                std::vector<int> got;
                // Strides are in bytes, so the row offset is added before the cast. The type pixel
                // follows the build's bit depth, as does the filter's output.
                const pixel* line = (const pixel*)(out.plane[i] + y * out.stride[i]);
                for (int x = 0; x < w; x++)
                    got.push_back(line[x * comps + k]);
                EXPECT_EQ(got, std::vector<int>(want.begin() + y * w, want.begin() + (y + 1) * w))
                    << "csp " << src->csp << " plane " << i << " component " << k << " row " << y;
                if (i == 0 && k == 0)
                    rows.push_back(got);
            }
        }
    }
    chain.filter.release_frame(chain.handle, &out, 0);
    chain.filter.free(chain.handle);
    return rows;
}

TEST(DepthFilter, DithersSixteenBitFramesLikeTheModel)
{
    struct Case
    {
        int csp, width, height;
    } cases[] = {{YATZ_CSP_I420, 16, 6}, {YATZ_CSP_NV12, 12, 4}, {YATZ_CSP_BGR, 5, 3}, {YATZ_CSP_I444, 7, 5}};
    for (const Case& c : cases) {
        int csp = c.csp | YATZ_CSP_HIGH_DEPTH;
        yatz_cli_pic src;
        ASSERT_EQ(yatz_cli_pic_alloc(&src, csp, c.width, c.height), 0);
        src.pts = 42;
        // A fixed seed with wrapping unsigned arithmetic gives the same picture on every run, so a
        // mismatch can be reproduced. Every third sample is 65535 to drive the result into the
        // upper clamp.
        uint32_t seed = 12345;
        for (int i = 0; i < src.planes; i++) {
            size_t n = (size_t)yatz_cli_pic_plane_size(csp, c.width, c.height, i) / 2;
            for (size_t j = 0; j < n; j++) {
                seed = seed * 1103515245 + 12345;
                ((uint16_t*)src.plane[i])[j] = (uint16_t)(j % 3 == 0 ? 65535 : j % 3 == 1 ? (seed >> 16) : j * 997);
            }
        }
        EXPECT_FALSE(dither_through_filter(&src).empty());
        yatz_cli_pic_clean(&src);
    }
}

// Samples widened from the build's depth (low bits zero) pass through
// unchanged, but only while no error is carried in from the rows above:
// a widened row under a dithered one, and a widened row with one stray low
// bit, still follow the model.
TEST(DepthFilter, WidenedRowsBetweenDitheredRowsFollowTheModel)
{
    const int up = 16 - YATZ_BIT_DEPTH;
    // Per row: 'w' widened samples, 'd' full 16-bit samples, 's' widened with
    // one stray low bit in the middle.
    for (const char* pattern : {"wwww", "wdwwdw", "wwswww", "dwwwww"}) {
        // The pattern has one letter per luma row, so its length is the height of the picture.
        const int width = 64, height = (int)strlen(pattern);
        for (int csp : {YATZ_CSP_I444, YATZ_CSP_NV12}) {
            yatz_cli_pic src;
            ASSERT_EQ(yatz_cli_pic_alloc(&src, csp | YATZ_CSP_HIGH_DEPTH, width, height), 0);
            uint32_t seed = 777;
            const yatz_cli_csp* row = yatz_cli_get_csp(csp | YATZ_CSP_HIGH_DEPTH);
            for (int i = 0; i < src.planes; i++) {
                int h = (int)(row->height[i] * height), w = (int)(row->width[i] * width);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        seed = seed * 1103515245 + 12345;
                        // Maps a row of a subsampled plane back to its luma row. With "wdwwdw" the
                        // NV12 chroma has 3 rows, which take the letters 0, 2 and 4: w, w and d.
                        char kind = pattern[y * height / h];
                        uint16_t v = (uint16_t)(seed >> 16);
                        // Clearing the low bits leaves a sample that divides without remainder, so
                        // it creates no error of its own: in the 8-bit build 0xABCD becomes
                        // 0xAB00.
                        if (kind != 'd')
                            v = (uint16_t)(v >> up << up);
                        if (kind == 's' && x == w / 2)
                            v |= 1;
                        ((uint16_t*)(src.plane[i] + y * src.stride[i]))[x] = v;
                    }
            }
            std::vector<std::vector<int>> rows = dither_through_filter(&src);
            EXPECT_EQ(rows.size(), (size_t)height) << pattern;
            // With no error anywhere the output must be the plain shift. This checks plane 0
            // without the model; the other planes are covered inside dither_through_filter.
            if (!strcmp(pattern, "wwww")) {
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < width; x++)
                        EXPECT_EQ(rows[(size_t)y][(size_t)x],
                                  ((const uint16_t*)(src.plane[0] + y * src.stride[0]))[x] >> up);
            }
            yatz_cli_pic_clean(&src);
        }
    }
}

TEST(DepthFilter, ConstantPlanes)
{
    // At 8 bits 0x8080 is 128.5 steps. The first sample rounds up to 129 and leaves an error of
    // -128, which pulls the next one down to 128 with an error of +128, and so on. 0x8000 is
    // exactly 128, and 65535 would round to 256 but is clamped to 255. At 10 bits 0x8040 is
    // exactly 513 * 64.
    struct Case
    {
        uint16_t in;
        std::vector<int> row; // the first samples of every row
    } cases[] = {
#if YATZ_BIT_DEPTH == 8
        {0x8080, {129, 128, 129, 128}},
        {0x8000, {128, 128, 128, 128}},
        {65535, {255, 255, 255, 255}},
#else
        {0x8040, {513, 513, 513, 513}},
        {65535, {1023, 1023, 1023, 1023}},
#endif
    };
    for (const Case& c : cases) {
        yatz_cli_pic src;
        ASSERT_EQ(yatz_cli_pic_alloc(&src, YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, 8, 4), 0);
        // An 8x4 4:2:0 picture has 32 luma samples and 4 * 2 = 8 in each chroma plane.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < (i ? 8 : 32); j++)
                ((uint16_t*)src.plane[i])[j] = c.in;
        std::vector<std::vector<int>> rows = dither_through_filter(&src);
        ASSERT_EQ(rows.size(), 4u);
        for (const std::vector<int>& r : rows)
            EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + 4), c.row) << c.in;
        yatz_cli_pic_clean(&src);
    }
}

#if YATZ_BIT_DEPTH == 10
TEST(DepthFilter, ScalesEightBitFramesInYatz10)
{
    Chain chain(6, YATZ_CSP_I422, 8, 4);
    ASSERT_EQ(chain.add("depth", "bit_depth=10"), 0);
    EXPECT_EQ(chain.info.csp, YATZ_CSP_I422 | YATZ_CSP_HIGH_DEPTH);
    yatz_cli_pic pic;
    // The frame is fetched directly because all its planes are inspected before release, whereas
    // sample would already have given it back. Frame 5 is filled with 5, and going from 8 to 10
    // bits multiplies by 4, hence the 20 expected below.
    ASSERT_EQ(chain.filter.get_frame(chain.handle, &pic, 5), 0);
    EXPECT_EQ(pic.csp, YATZ_CSP_I422 | YATZ_CSP_HIGH_DEPTH);
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < (i ? 4 : 8); x++)
                EXPECT_EQ(((uint16_t*)(pic.plane[i] + y * pic.stride[i]))[x], 20);
    ASSERT_EQ(chain.filter.release_frame(chain.handle, &pic, 5), 0);
}
#endif

} // namespace
