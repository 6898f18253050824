/*
 * Checks the encoder library's shared helpers through googletest: build constants, allocation,
 * logging, fraction reduction, file reading, the clock, picture buffers and null-terminated
 * pointer arrays. Tests are mostly tables of inputs and expected results walked by one loop, with
 * the failing input streamed into the message. The helpers at the top of each group feed its
 * tests: one reads the process's own memory map, one stands in as a log callback, and a fixture
 * owns a temporary file. Blocks and pictures are released inside the loop that obtained them, and
 * no test depends on another having run.
 */
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Any width other than 8 is expected to behave as 10 bits: two bytes per sample, a maximum of 1023
// (2^10 - 1) and a midpoint of 512.
TEST(Build, SampleTypeAndConstantsFollowTheWidth)
{
    EXPECT_EQ(yatz_bit_depth, YATZ_BIT_DEPTH);
    EXPECT_EQ(yatz_chroma_format, 0);
    EXPECT_EQ(sizeof(pixel), YATZ_BIT_DEPTH == 8 ? 1u : 2u);
    EXPECT_EQ(YATZ_PIXEL_MAX, YATZ_BIT_DEPTH == 8 ? 255 : 1023);
    EXPECT_EQ(YATZ_PIXEL_MID, YATZ_BIT_DEPTH == 8 ? 128 : 512);
}

// n must not be zero, as it is the divisor of the remainder.
bool aligned(const void* p, uintptr_t n)
{
    return (uintptr_t)p % n == 0;
}

// The flags of the mapping that starts exactly at p, from /proc/self/smaps;
// empty when no mapping starts there.
std::string vm_flags_at(const void* p, uint64_t* length)
{
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line))
    {
        unsigned long long start, end;
        // A mapping's header line has its first colon in the device field, after the first space.
        // An attribute line such as "VmFlags: rd wr" has it before the space, so the comparison
        // tells the two kinds apart.
        if (sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2 && line.find(':') > line.find(' '))
        {
            // Every header line sets this anew, so a VmFlags line is only taken from the mapping
            // whose header matched. The length is written only on a match.
            inside = start == (uintptr_t)p;
            if (inside)
                *length = end - start;
        }
        else if (inside && line.compare(0, 8, "VmFlags:") == 0)
            return line.substr(8) + " ";
    }
    return "";
}

TEST(Memory, AlignmentAndHugePageHintFollowTheSize)
{
    const int MiB = 1 << 20;
    // The rows sit on both sides of each step. 0x1c0000 is 1.75 MiB, and one byte less gets
    // neither hint nor large alignment. 3.75 MiB is hinted as 4 MiB, yet 16 bytes less drops to 2
    // MiB. All the values agree with adding 256 KiB and rounding down to a multiple of 2 MiB.
    const struct
    {
        int size;
        uintptr_t alignment;
        int64_t hint;
    } cases[] = {
        {16, 64, 0},
        {0x1bffff, 64, 0},
        {0x1c0000, 2 * MiB, 2 * MiB},
        {15 * MiB / 4, 2 * MiB, 4 * MiB},          // 3.75 MiB
        {15 * MiB / 4 - 16, 2 * MiB, 2 * MiB},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(yatz_malloc_hint_length(c.size), c.hint) << c.size;
        uint8_t* p = (uint8_t*)yatz_malloc(c.size);
        ASSERT_TRUE(p) << c.size;
        EXPECT_TRUE(aligned(p, c.alignment)) << c.size;
        // The hinted range is the caller's: every byte of it is writable.
        int64_t usable = c.hint > c.size ? c.hint : c.size;
        // The hint can be longer than the request (1.75 MiB gives 2 MiB) or shorter (just under
        // 3.75 MiB gives 2 MiB), so the larger of the two is filled.
        memset(p, 0x5a, (size_t)usable);
        // Where the kernel has transparent huge pages, the hint marks a
        // mapping of its own, starting at the block.
        if (c.hint && access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0)
        {
            uint64_t length = 0;
            std::string flags = vm_flags_at(p, &length);
            if (!flags.empty())
            {
                // "hg" is the kernel's mark for a huge page hint. The returned flags keep their
                // leading space and gain a trailing one, so the search matches a whole word even
                // at the end of the line.
                EXPECT_NE(flags.find(" hg "), std::string::npos) << c.size << ":" << flags;
                EXPECT_EQ(length, (uint64_t)c.hint) << c.size;
            }
            else
                ADD_FAILURE() << "no mapping starts at the block of " << c.size << " bytes";
        }
        yatz_free(p);
    }
    // Freeing null must simply return.
    yatz_free(nullptr);
}

TEST(Memory, NegativeSizeFailsWithTheMessage)
{
    testing::internal::CaptureStderr();
    void* p = yatz_malloc(-5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "yatz [error]: malloc of size -5 failed\n");
    EXPECT_EQ(p, nullptr);
}

// Keeps the private pointer that reached the callback beside the messages, so a test can check
// that it was passed through unchanged.
struct Captured
{
    void* priv = nullptr;
    std::vector<std::pair<int, std::string>> messages;
};

// Formats at once, because args is valid only during the call. Text beyond 255 characters is cut
// off by vsnprintf, which still terminates it.
void capture_log(void* priv, int level, const char* fmt, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof(text), fmt, args);
    Captured* c = (Captured*)priv;
    c->priv = priv;
    c->messages.push_back({level, text});
}

TEST(Logging, LevelNames)
{
    const struct
    {
        int level;
        const char* name;
    } names[] = {{0, "error"}, {1, "warning"}, {2, "info"}, {3, "debug"}, {4, "unknown"}, {-1, "unknown"}};
    for (const auto& n : names)
        EXPECT_STREQ(yatz_log_level_name(n.level), n.name);
}

// With no context there is no level to filter by, so even debug and the out-of-range levels -1 and
// 4 are printed.
TEST(Logging, WithoutContextEveryLevelGoesToStderr)
{
    testing::internal::CaptureStderr();
    for (int level = -1; level <= 4; level++)
        yatz_log(nullptr, level, "n=%d\n", level);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "yatz [unknown]: n=-1\nyatz [error]: n=0\nyatz [warning]: n=1\nyatz [info]: n=2\n"
              "yatz [debug]: n=3\nyatz [unknown]: n=4\n");
}

// A message passes when its level is not above i_log: at warning (1), levels 0 and 1 arrive while
// 2 and 3 are dropped. The callback's text has no "yatz [...]" prefix, which shows that the prefix
// belongs to the stderr output.
TEST(Logging, WithContextTheLogLevelFiltersAndTheCallbackReceives)
{
    yatz_encoder h;
    yatz_param_default(&h.param);
    Captured captured;
    h.param.pf_log = capture_log;
    h.param.p_log_private = &captured;
    h.param.i_log = YATZ_LOG_WARNING;
    for (int level = YATZ_LOG_ERROR; level <= YATZ_LOG_DEBUG; level++)
        yatz_log(&h, level, "%s %d", "level", level);
    // Asserted rather than expected, since the lines below index the first two messages.
    ASSERT_EQ(captured.messages.size(), 2u);
    EXPECT_EQ(captured.priv, &captured);
    EXPECT_EQ(captured.messages[0], std::make_pair(0, std::string("level 0")));
    EXPECT_EQ(captured.messages[1], std::make_pair(1, std::string("level 1")));

    // This setting drops even errors, so the count stays at two.
    h.param.i_log = YATZ_LOG_NONE;
    yatz_log(&h, YATZ_LOG_ERROR, "dropped");
    EXPECT_EQ(captured.messages.size(), 2u);
}

// The default callback takes a va_list, so this variadic wrapper builds one for calling it
// directly.
void log_through_default(int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    yatz_log_default(nullptr, level, fmt, args);
    va_end(args);
}

TEST(Logging, DefaultCallbackWritesPrefixAndMessage)
{
    yatz_encoder h;
    yatz_param_default(&h.param);
    EXPECT_EQ(h.param.pf_log, yatz_log_default);
    testing::internal::CaptureStderr();
    log_through_default(YATZ_LOG_INFO, "%dx%d\n", 16, 9);
    // The default parameters let info through and stop debug; the direct call above involves no
    // context at all.
    yatz_log(&h, YATZ_LOG_INFO, "shown\n");
    yatz_log(&h, YATZ_LOG_DEBUG, "dropped\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "yatz [info]: 16x9\nyatz [info]: shown\n");
}

// A fraction with a zero on either side stays as it is: 0/5 does not become 0/1. The last row uses
// the largest 32-bit numerator, 4294967295 / 3 = 1431655765.
TEST(Fractions, ReducedByTheirGreatestCommonDivisor)
{
    const struct
    {
        uint32_t n, d, rn, rd;
    } cases[] = {{30000, 1001, 30000, 1001}, {50, 2, 25, 1}, {0, 5, 0, 5},          {5, 0, 5, 0},
                 {1000, 25000, 1, 25},       {7, 7, 1, 1},   {4294967295u, 3, 1431655765, 1}};
    for (const auto& c : cases)
    {
        uint32_t n = c.n, d = c.d;
        yatz_reduce_fraction(&n, &d);
        EXPECT_EQ(n, c.rn) << c.n << "/" << c.d;
        EXPECT_EQ(d, c.rd) << c.n << "/" << c.d;
    }
    // Both terms need more than 32 bits. Their greatest common divisor is 2^40, which leaves 3/2.
    uint64_t n = 3ull << 40, d = 1ull << 41;
    yatz_reduce_fraction64(&n, &d);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(d, 2u);
    uint64_t zero = 0, five = 5;
    yatz_reduce_fraction64(&zero, &five);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(five, 5u);
}

// Gives each test its own temporary file. SetUp creates it, write replaces its whole content, and
// TearDown removes it. The stream in write is a temporary, so the bytes are flushed and the file
// closed before write returns.
class SlurpFile : public testing::Test
{
protected:
    std::string path;
    void SetUp() override
    {
        // Must be a writable array: mkstemp replaces the X characters with the name it chose. Only
        // that name is kept, so the descriptor is closed at once.
        char name[] = "/tmp/yatz_slurp_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { unlink(path.c_str()); }
    void write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
};

// A line feed is added only where the last one is missing: "ab" and "ab\n" both read back as
// "ab\n". The caller owns the returned text and frees it with yatz_free.
TEST_F(SlurpFile, TextEndsInLineFeedAndNul)
{
    const struct
    {
        const char* bytes;
        const char* text;
    } cases[] = {{"ab", "ab\n"}, {"ab\n", "ab\n"}, {"\n", "\n"}, {"x\ny", "x\ny\n"}};
    for (const auto& c : cases)
    {
        write(c.bytes);
        char* text = yatz_slurp_file(path.c_str());
        ASSERT_TRUE(text) << c.bytes;
        EXPECT_STREQ(text, c.text);
        yatz_free(text);
    }
}

TEST_F(SlurpFile, EmptyMissingAndTooLargeFilesGiveNothing)
{
    write("");
    EXPECT_EQ(yatz_slurp_file(path.c_str()), nullptr);
    EXPECT_EQ(yatz_slurp_file("/nonexistent/yatz/file"), nullptr);
    // A file whose text would need more than one block of yatz_malloc can
    // hold; the file is sparse, nothing is allocated or read.
    for (off_t size : {(off_t)INT_MAX - 1, (off_t)INT_MAX, (off_t)INT_MAX + 1})
    {
        // Even the smallest size is too large: INT_MAX - 1 bytes plus a line feed and a NUL make
        // INT_MAX + 1. The casts in the list come before the addition, so that the last size is
        // not computed as an int.
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        EXPECT_EQ(yatz_slurp_file(path.c_str()), nullptr) << size;
    }
}

TEST(Clock, MicrosecondsOfTheWallClock)
{
    int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    int64_t t = yatz_mdate();
    EXPECT_GE(t, before);
    EXPECT_LT(t - before, 1000000);
    // usleep may sleep longer than asked but not shorter, so only a lower bound is checked.
    usleep(2000);
    EXPECT_GE(yatz_mdate() - t, 2000);
}

// Widths count bytes at 8 bits per sample, so packed formats exceed 256: 512 is two bytes per
// pixel. NV12 chroma has the full 256 because two half-width components are interleaved. Only the
// first `planes` entries are used.
struct PlaneCase
{
    int csp;
    int planes;
    int widths[3], heights[3]; // in 1/256 of the picture's
};

const PlaneCase plane_cases[] = {
    {YATZ_CSP_I420, 3, {256, 128, 128}, {256, 128, 128}}, {YATZ_CSP_YV12, 3, {256, 128, 128}, {256, 128, 128}},
    {YATZ_CSP_NV12, 2, {256, 256}, {256, 128}},           {YATZ_CSP_NV21, 2, {256, 256}, {256, 128}},
    {YATZ_CSP_I422, 3, {256, 128, 128}, {256, 256, 256}}, {YATZ_CSP_YV16, 3, {256, 128, 128}, {256, 256, 256}},
    {YATZ_CSP_NV16, 2, {256, 256}, {256, 256}},           {YATZ_CSP_YUYV, 1, {512}, {256}},
    {YATZ_CSP_UYVY, 1, {512}, {256}},                     {YATZ_CSP_I444, 3, {256, 256, 256}, {256, 256, 256}},
    {YATZ_CSP_YV24, 3, {256, 256, 256}, {256, 256, 256}}, {YATZ_CSP_BGR, 1, {768}, {256}},
    {YATZ_CSP_BGRA, 1, {1024}, {256}},                    {YATZ_CSP_RGB, 1, {768}, {256}},
};

// Planes must follow one another without gaps. For I420 at 64x36, luma takes 2304 bytes and each
// chroma plane 32 * 18 = 576, so the planes start at 0, 2304 and 2880 and the block ends at 3456.
// High depth doubles the strides; the flip flag changes nothing in the layout.
TEST(Picture, PlanesOfEveryColourSpaceInOneBlock)
{
    const int w = 64, h = 36;
    for (const PlaneCase& c : plane_cases)
        for (int flags : {0, YATZ_CSP_HIGH_DEPTH, YATZ_CSP_VFLIP})
        {
            yatz_picture pic;
            // Filled with junk so that the zero and null checks below prove that the allocation
            // wrote those fields.
            memset(&pic, 0xab, sizeof(pic));
            ASSERT_EQ(yatz_picture_alloc(&pic, c.csp | flags, w, h), 0) << c.csp;
            EXPECT_EQ(pic.img.i_csp, c.csp | flags);
            EXPECT_EQ(pic.img.i_plane, c.planes);
            EXPECT_EQ(pic.i_type, 0);
            EXPECT_EQ(pic.param, nullptr);
            EXPECT_EQ(pic.opaque, nullptr);
            EXPECT_TRUE(aligned(pic.img.plane[0], 64));
            int depth = flags & YATZ_CSP_HIGH_DEPTH ? 2 : 1;
            uint8_t* next = pic.img.plane[0];
            for (int i = 0; i < c.planes; i++)
            {
                int stride = w * c.widths[i] / 256 * depth;
                EXPECT_EQ(pic.img.i_stride[i], stride) << c.csp << " plane " << i;
                EXPECT_EQ(pic.img.plane[i], next) << c.csp << " plane " << i;
                next += (size_t)(h * c.heights[i] / 256) * stride;
            }
            // The whole block is the picture's (the sanitizer build checks).
            memset(pic.img.plane[0], 0, (size_t)(next - pic.img.plane[0]));
            for (int i = c.planes; i < 4; i++)
                EXPECT_EQ(pic.img.plane[i], nullptr);
            // Cleaning must also zero the whole record, leaving no stale plane pointers behind.
            yatz_picture_clean(&pic);
            yatz_picture zero;
            memset(&zero, 0, sizeof(zero));
            EXPECT_EQ(memcmp(&pic, &zero, sizeof(pic)), 0);
        }
}

TEST(Picture, FullHdI420)
{
    yatz_picture pic;
    ASSERT_EQ(yatz_picture_alloc(&pic, YATZ_CSP_I420, 1920, 1080), 0);
    EXPECT_EQ(pic.img.i_stride[0], 1920);
    EXPECT_EQ(pic.img.i_stride[1], 960);
    EXPECT_EQ(pic.img.i_stride[2], 960);
    // The end of the last plane, measured from the start of the first: 2073600 bytes of luma plus
    // two chroma planes of 518400 make 3110400.
    EXPECT_EQ(pic.img.plane[2] + 960 * 540 - pic.img.plane[0], 1920 * 1080 * 3 / 2);
    yatz_picture_clean(&pic);
    ASSERT_EQ(yatz_picture_alloc(&pic, YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, 1920, 1080), 0);
    EXPECT_EQ(pic.img.i_stride[0], 3840);
    EXPECT_EQ(pic.img.i_stride[1], 1920);
    yatz_picture_clean(&pic);
}

TEST(Picture, UnknownColourSpacesAndImpossibleSizesAreRefusedUntouched)
{
    // The sizes overflow in different ways. 65536 * 65536 is exactly 2^32; 40000 * 4 * 40000 is
    // 6.4 billion; the 30000-square case has planes of 1.8 billion bytes but a total of 5.4
    // billion; and INT_MAX * 4 overflows the stride itself.
    const struct
    {
        int csp, width, height;
    } cases[] = {
        {YATZ_CSP_NONE, 16, 16},
        {YATZ_CSP_V210, 16, 16},
        {16, 16, 16},
        {255, 16, 16},
        {YATZ_CSP_V210 | YATZ_CSP_HIGH_DEPTH, 16, 16},
        {YATZ_CSP_I420, 0, 16},
        {YATZ_CSP_I420, 16, 0},
        {YATZ_CSP_I420, -16, 16},
        {YATZ_CSP_I420, 16, -16},
        // Plane sizes past 32 bits: 4 GiB of luma would wrap to nothing.
        {YATZ_CSP_I420, 65536, 65536},
        {YATZ_CSP_BGRA, 40000, 40000},
        {YATZ_CSP_I444 | YATZ_CSP_HIGH_DEPTH, 30000, 30000},
        {YATZ_CSP_BGRA, INT_MAX, 1},
    };
    for (const auto& c : cases)
    {
        yatz_picture pic, before;
        memset(&pic, 0xab, sizeof(pic));
        // A refused call must leave the record as it was, so the junk-filled copy is compared byte
        // for byte afterwards.
        before = pic;
        EXPECT_EQ(yatz_picture_alloc(&pic, c.csp, c.width, c.height), -1) << c.csp << " " << c.width << "x" << c.height;
        EXPECT_EQ(memcmp(&pic, &before, sizeof(pic)), 0) << c.csp;
    }
}

TEST(Picture, InitZeroesTheRecord)
{
    yatz_picture pic;
    memset(&pic, 0x5c, sizeof(pic));
    yatz_picture_init(&pic);
    yatz_picture zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&pic, &zero, sizeof(pic)), 0);
    // Together with the comparison above, this requires both AUTO constants to be zero.
    EXPECT_EQ(pic.i_type, YATZ_TYPE_AUTO);
    EXPECT_EQ(pic.i_pic_struct, YATZ_PIC_STRUCT_AUTO);
}

// Two limits apply. The area may reach 35651584 samples, which is 139264 macroblocks of 256:
// 8192x4352 and 4096x8704 meet it exactly, and one more row fails. A side may reach 16888, the
// largest whole number whose square is within eight times that area, so 16889x1 fails despite its
// tiny area.
TEST(Picture, LargestPictureIsThatOfLevel62)
{
    const struct
    {
        int64_t width, height;
        bool ok;
    } cases[] = {
        {1, 1, true},           {16888, 2111, true},  {16889, 1, false},      {1, 16889, false},
        {8192, 4352, true},     {8192, 4353, false},  {16888, 16888, false},  {0, 1, false},
        {1, 0, false},          {-1, -1, false},      {1920, 1080, true},     {4096, 8704, true},
        {1ll << 32, 1, false},  {1, 1ll << 40, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(yatz_picture_size_ok(c.width, c.height), c.ok) << c.width << "x" << c.height;
}

TEST(PointerArrays, StackAndQueueOperations)
{
    int a, b, c;
    // A null marks the end, so four slots hold at most three pointers. The array has to start out
    // zeroed.
    int* list[4] = {};
    yatz_frame_unshift(list, &a);
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], nullptr);
    EXPECT_EQ(yatz_frame_shift(list), &a);
    EXPECT_EQ(list[0], nullptr);

    // The list grows from a to a, b and then, by the unshift, to c, a, b. Pop takes from the back
    // and shift from the front, moving the rest down, so a is the last one left.
    yatz_frame_push(list, &a);
    yatz_frame_push(list, &b);
    yatz_frame_unshift(list, &c);
    EXPECT_EQ(list[0], &c);
    EXPECT_EQ(list[1], &a);
    EXPECT_EQ(list[2], &b);
    EXPECT_EQ(list[3], nullptr);
    EXPECT_EQ(yatz_frame_pop(list), &b);
    EXPECT_EQ(list[2], nullptr);
    EXPECT_EQ(yatz_frame_shift(list), &c);
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], nullptr);
    EXPECT_EQ(yatz_frame_pop(list), &a);
    EXPECT_EQ(list[0], nullptr);

    // Any pointer type: the front end keeps pictures this way.
    const char* texts[3] = {};
    yatz_frame_push(texts, "x");
    EXPECT_STREQ(yatz_frame_pop(texts), "x");
}

TEST(PointerArraysDeath, PopOrShiftOfAnEmptyArrayEndsTheProcess)
{
    // This style runs the death statement in a freshly started copy of the test program, rather
    // than straight after a fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    int* list[2] = {};
    // The patterns match the text of a failed assert, so they need a build with asserts enabled,
    // and they depend on the asserted expressions in frame.h. Each call dies in a child process,
    // so the list here is still empty for the second check.
    EXPECT_DEATH(yatz_frame_pop(list), "frame\\.h:[0-9]+: .*yatz_frame_pop.*: Assertion `list\\[0\\]' failed");
    EXPECT_DEATH(yatz_frame_shift(list), "frame\\.h:[0-9]+: .*yatz_frame_shift.*: Assertion `frame' failed");
}

} // namespace
