// The front end's pictures, colour spaces and file mapping, and the raw and
// YUV4MPEG2 readers on regular files and pipes.
#include "yatz/cli.h"
#include "yatz/input/input.h"
#include "yatz/yatz.h"
#include "tests/support/fifo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Fifo;

namespace {

typedef std::vector<uint8_t> Bytes;

// The process ID keeps test programs running side by side apart. The name stays at the end,
// because the raw reader takes a size such as 16x8 from it.
std::string temp_path(const std::string& name)
{
    return ::testing::TempDir() + "yatz_cli_input_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)data.data(), (std::streamsize)data.size());
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

void append(Bytes* to, const Bytes& what)
{
    to->insert(to->end(), what.begin(), what.end());
}

// Frame f's bytes: every byte tells its frame and its position.
Bytes frame_bytes(int f, size_t size)
{
    Bytes b(size);
    // i * 7 alone repeats every 256 bytes, so i >> 8 is added: bytes 0 and 256 of frame 0 are 0
    // and 1. Neighbouring frames differ by 37 at each position, so a read from the wrong frame or
    // offset shows up.
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)(f * 37 + i * 7 + (i >> 8));
    return b;
}

// A null string means that the option was not given, which leaves the reader to its file name,
// header or default.
struct Options
{
    const char* resolution = nullptr;
    const char* colorspace = nullptr;
    int bit_depth = 8;
};

// One open reader with the stream information it gave and what it logged.
struct Reader
{
    const yatz_cli_input* module = nullptr;
    hnd_t handle = nullptr;
    yatz_cli_stream_info info{};
    // Starts as a failure, so the destructor closes only a handle that open_file() really gave.
    int open_result = -1;
    std::string log;
    yatz_cli_pic pic{};
    bool have_pic = false;

    Reader(const yatz_cli_input& m, const std::string& path, Options o = Options()) : module(&m)
    {
        // Stands in for the values the main program sets before opening. 25/1 and 3:2 let a test
        // tell a field the reader filled from one it left alone.
        info.fps_num = 25;
        info.fps_den = 1;
        info.sar_width = 3;
        info.sar_height = 2;
        yatz_cli_input_options opt{};
        opt.resolution = (char*)o.resolution;
        opt.colorspace = (char*)o.colorspace;
        opt.bit_depth = o.bit_depth;
        opt.output_range = opt.input_range = -1;
        ::testing::internal::CaptureStderr();
        // Only the open is captured, so log can be compared as a whole, and an empty log proves
        // that the open was silent.
        open_result = module->open_file((char*)path.c_str(), &handle, &info, &opt);
        log = ::testing::internal::GetCapturedStderr();
        // The picture takes the colour space and size that the open just stored in info, so it
        // cannot be allocated earlier.
        if (open_result == 0)
            have_pic = module->picture_alloc(&pic, handle, info.csp, info.width, info.height) == 0;
    }
    ~Reader()
    {
        // picture_clean() is given the handle, so it has to run before close_file().
        if (have_pic)
            module->picture_clean(&pic, handle);
        if (open_result == 0)
            module->close_file(handle);
    }

    // Frame n's planes as one byte string; empty when the read fails.
    Bytes read(int n, std::string* messages = nullptr)
    {
        ::testing::internal::CaptureStderr();
        int r = module->read_frame(&pic, handle, n);
        std::string m = ::testing::internal::GetCapturedStderr();
        if (messages)
            *messages = m;
        if (r)
            return Bytes();
        // The planes are copied out before release_frame(), because in a mapped file they may
        // point into the mapping that the release gives back. The copy takes plane sizes without
        // padding, so rows must lie next to each other.
        Bytes out;
        for (int i = 0; i < pic.planes; i++) {
            size_t size = (size_t)yatz_cli_pic_plane_size(pic.csp, pic.width, pic.height, i);
            out.insert(out.end(), pic.plane[i], pic.plane[i] + size);
        }
        EXPECT_EQ(module->release_frame(&pic, handle), 0);
        return out;
    }
};

// ---- colour spaces and pictures ----

TEST(CliCsp, PlaneSizesFollowTheTable)
{
    // High depth doubles the bytes: 2073600 becomes 4147200. NV12 has one chroma plane of full
    // width and half height, 1280 * 360, while packed formats keep it all in plane 0, such as 720
    // * 2 * 2 = 2880 for YUYV. A plane index outside the format, 3 or -1 here, has size 0.
    struct Case
    {
        int csp, width, height, plane;
        uint64_t size;
    } cases[] = {
        {YATZ_CSP_I420, 1920, 1080, 0, 2073600},
        {YATZ_CSP_I420, 1920, 1080, 1, 518400},
        {YATZ_CSP_I420, 1920, 1080, 2, 518400},
        {YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, 1920, 1080, 0, 4147200},
        {YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, 1920, 1080, 2, 1036800},
        {YATZ_CSP_I420, 1920, 1080, 3, 0},
        {YATZ_CSP_NV12, 1280, 720, 0, 1280 * 720},
        {YATZ_CSP_NV12, 1280, 720, 1, 1280 * 360},
        {YATZ_CSP_I422, 64, 32, 1, 32 * 32},
        {YATZ_CSP_YUYV, 720, 2, 0, 2880},
        {YATZ_CSP_BGRA, 720, 2, 0, 5760},
        {YATZ_CSP_RGB, 10, 10, 0, 300},
        {YATZ_CSP_I444, 10, 10, 2, 100},
        {YATZ_CSP_I420, 16, 16, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(yatz_cli_pic_plane_size(c.csp, c.width, c.height, c.plane), c.size)
            << "csp " << c.csp << " plane " << c.plane;
}

TEST(CliCsp, InvalidCodesHaveNoPlanesSizeOrRow)
{
    for (int csp : {0, YATZ_CSP_V210, 16, YATZ_CSP_I420 | YATZ_CLI_CSP_OTHER, 255}) {
        EXPECT_TRUE(yatz_cli_csp_is_invalid(csp)) << csp;
        EXPECT_EQ(yatz_cli_get_csp(csp), nullptr) << csp;
        EXPECT_EQ(yatz_cli_csp_depth_factor(csp), 0) << csp;
        EXPECT_EQ(yatz_cli_pic_plane_size(csp, 64, 64, 0), 0u) << csp;
        yatz_cli_pic pic;
        // Allocating an invalid colour space succeeds with zero planes, and that picture can still
        // be cleaned. Callers must therefore test the code itself, since the return value does not
        // reveal it.
        ASSERT_EQ(yatz_cli_pic_alloc(&pic, csp, 64, 64), 0);
        EXPECT_EQ(pic.planes, 0);
        EXPECT_EQ(pic.plane[0], nullptr);
        yatz_cli_pic_clean(&pic);
    }
    // The flip and depth flags are not part of the format number, so they do not make a valid code
    // invalid.
    EXPECT_FALSE(yatz_cli_csp_is_invalid(YATZ_CSP_I420 | YATZ_CSP_VFLIP | YATZ_CSP_HIGH_DEPTH));
    // The factor is the number of bytes per sample, not per pixel: RGB stays at 1 although its
    // pixel takes three bytes.
    EXPECT_EQ(yatz_cli_csp_depth_factor(YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH), 2);
    EXPECT_EQ(yatz_cli_csp_depth_factor(YATZ_CSP_RGB), 1);
}

TEST(CliCsp, AllocationGivesStridesAndWritablePlanes)
{
    struct Case
    {
        int csp, width, height;
        // One entry per plane, in bytes, so the length of the list is also the expected plane
        // count. NV12 chroma is as wide as luma because each row interleaves two half-width
        // components.
        std::vector<int> strides;
    } cases[] = {
        {YATZ_CSP_NV12, 1280, 720, {1280, 1280}},
        {YATZ_CSP_YUYV, 720, 4, {1440}},
        {YATZ_CSP_BGRA, 720, 4, {2880}},
        {YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, 64, 32, {128, 64, 64}},
        {YATZ_CSP_YV16, 64, 32, {64, 32, 32}},
    };
    for (const Case& c : cases) {
        yatz_cli_pic pic;
        ASSERT_EQ(yatz_cli_pic_alloc(&pic, c.csp, c.width, c.height), 0);
        ASSERT_EQ(pic.planes, (int)c.strides.size());
        for (int i = 0; i < pic.planes; i++) {
            EXPECT_EQ(pic.stride[i], c.strides[i]) << c.csp << " plane " << i;
            // Every byte of the plane is ours to write (the sanitizer build checks).
            memset(pic.plane[i], 0x5a, yatz_cli_pic_plane_size(c.csp, c.width, c.height, i));
        }
        yatz_cli_pic_clean(&pic);
        // Cleaning resets the plane count along with freeing the memory.
        EXPECT_EQ(pic.planes, 0);

        // This variant works out the same layout but leaves the plane pointers null, for pictures
        // whose memory comes from elsewhere. Nothing is owned, so no clean follows.
        ASSERT_EQ(yatz_cli_pic_init_noalloc(&pic, c.csp, c.width, c.height), 0);
        EXPECT_EQ(pic.stride[0], c.strides[0]);
        EXPECT_EQ(pic.plane[0], nullptr);
    }
}

TEST(CliCsp, NamesAndModuli)
{
    EXPECT_STREQ(yatz_cli_csps[YATZ_CSP_I420].name, "i420");
    EXPECT_STREQ(yatz_cli_csps[YATZ_CSP_RGB].name, "rgb");
    // The table has a row without a name, so code that searches it by name must allow for a null
    // pointer.
    EXPECT_EQ(yatz_cli_csps[YATZ_CSP_V210].name, nullptr);
    EXPECT_EQ(yatz_cli_csps[YATZ_CSP_I422].mod_width, 2);
    // 4:2:2 halves only the width, so odd heights are fine. 4:2:0 layouts such as NV21 need both
    // sides even.
    EXPECT_EQ(yatz_cli_csps[YATZ_CSP_I422].mod_height, 1);
    EXPECT_EQ(yatz_cli_csps[YATZ_CSP_NV21].mod_height, 2);
    EXPECT_EQ(yatz_cli_csps[YATZ_CSP_BGR].mod_width, 1);
}

// ---- file mapping ----

TEST(CliMmap, MisalignedOffsetsMapFromThePageStart)
{
    long page = sysconf(_SC_PAGESIZE);
    std::string path = temp_path("map.bin");
    write_file(path, frame_bytes(1, (size_t)page * 3));
    FILE* fh = fopen(path.c_str(), "rb");
    ASSERT_NE(fh, nullptr);
    yatz_cli_mmap_state m;
    ASSERT_EQ(yatz_cli_mmap_init(&m, fh), 0);
    EXPECT_EQ(m.align_mask, page - 1);
    Bytes want = frame_bytes(1, (size_t)page * 3);
    // mmap() accepts only page-aligned offsets. The request is therefore mapped from the page
    // start, and the returned pointer is moved forward by the remainder, 1 byte here.
    uint8_t* p = (uint8_t*)yatz_cli_mmap(&m, page + 1, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((uintptr_t)p & (uintptr_t)(page - 1)), 1u);
    EXPECT_EQ(memcmp(p, want.data() + page + 1, 100), 0);
    // Takes the pointer and length of the request, not those of the real mapping, so the unmapping
    // has to undo the shift by itself.
    EXPECT_EQ(yatz_cli_munmap(&m, p, 100), 0);
    yatz_cli_mmap_close(&m);
    fclose(fh);
    unlink(path.c_str());
}

TEST(CliMmap, RangesPastTheFileEndAreRefused)
{
    std::string path = temp_path("short.bin");
    write_file(path, frame_bytes(0, 1000));
    FILE* fh = fopen(path.c_str(), "rb");
    ASSERT_NE(fh, nullptr);
    yatz_cli_mmap_state m;
    ASSERT_EQ(yatz_cli_mmap_init(&m, fh), 0);
    void* whole = yatz_cli_mmap(&m, 0, 1000);
    EXPECT_NE(whole, nullptr);
    yatz_cli_munmap(&m, whole, 1000);
    // Ends at 1001, one byte past the file. The kernel would grant this, as the rest of the last
    // page is mapped too, so the refusal must come from comparing with the file size.
    EXPECT_EQ(yatz_cli_mmap(&m, 1, 1000), nullptr);
    EXPECT_EQ(yatz_cli_mmap(&m, 5000, 10), nullptr);
    // A negative offset has to be refused on its own, since -1 + 10 lies well inside the file.
    EXPECT_EQ(yatz_cli_mmap(&m, -1, 10), nullptr);
    fclose(fh);
    unlink(path.c_str());
}

// ---- raw input ----

const size_t kFrame16x8 = 16 * 8 * 3 / 2;

TEST(RawInput, SizeComesFromTheNameOrTheOption)
{
    std::string named = temp_path("clip_16x8.yuv");
    Bytes data = frame_bytes(0, kFrame16x8);
    append(&data, frame_bytes(1, kFrame16x8));
    append(&data, Bytes(10, 0)); // a partial frame: counted, and refused when read
    write_file(named, data);
    {
        Reader r(yatz_raw_input, named);
        ASSERT_EQ(r.open_result, 0) << r.log;
        EXPECT_EQ(r.info.width, 16);
        EXPECT_EQ(r.info.height, 8);
        EXPECT_EQ(r.info.csp, YATZ_CSP_I420);
        // 192 + 192 + 10 bytes round up to three frames. Counting the partial frame lets its read
        // report the truncation, where rounding down would drop it without a word.
        EXPECT_EQ(r.info.num_frames, 3);
        std::string messages;
        EXPECT_TRUE(r.read(2, &messages).empty());
        EXPECT_EQ(messages, "raw [error]: frame 2 is truncated: 10 of 192 bytes\n");
        EXPECT_EQ(r.info.thread_safe, 1);
        EXPECT_EQ(r.info.vfr, 0);
        // What main seeded stays.
        EXPECT_EQ(r.info.fps_num, 25u);
        EXPECT_EQ(r.info.sar_width, 3u);
        EXPECT_EQ(r.read(1), frame_bytes(1, kFrame16x8));
    }
    std::string plain = temp_path("clip.yuv");
    write_file(plain, data);
    {
        // Neither the name nor the options give a size here, and raw data has no header to take it
        // from.
        Reader r(yatz_raw_input, plain);
        EXPECT_NE(r.open_result, 0);
        EXPECT_EQ(r.log, "raw [error]: raw input requires a resolution.\n");
    }
    {
        Options o;
        o.resolution = "8x4";
        Reader r(yatz_raw_input, plain, o);
        ASSERT_EQ(r.open_result, 0) << r.log;
        EXPECT_EQ(r.info.width, 8);
        // The option sets the size: an 8x4 frame is 48 bytes, and 394 / 48 = 8 leaves 10 bytes
        // over, which makes a ninth frame.
        EXPECT_EQ(r.info.num_frames, (int)(data.size() / 48) + 1);
    }
    unlink(named.c_str());
    unlink(plain.c_str());
}

TEST(RawInput, ColourSpacesAndDepths)
{
    std::string path = temp_path("csp_16x8.yuv");
    // 1024 bytes hold at least one whole frame in each accepted format; the largest, BGRA, needs
    // 512. No case fails for lack of data, and the 16x8 in the name gives the size.
    write_file(path, frame_bytes(0, 16 * 8 * 4 * 2));
    struct Case
    {
        const char* csp;
        int depth;
        // Names match in either case. Depths above 8 share one high-depth code, so info.csp does
        // not tell 10 bits from 16.
        int result_csp; // -1: refused
        const char* message;
    } cases[] = {
        {"NV12", 8, YATZ_CSP_NV12, ""},
        {"I444", 8, YATZ_CSP_I444, ""},
        {"bgra", 8, YATZ_CSP_BGRA, ""},
        {"v210", 8, -1, "raw [error]: unsupported colorspace `v210'\n"},
        {"none", 8, -1, "raw [error]: unsupported colorspace `none'\n"},
        {nullptr, 10, YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, ""},
        {nullptr, 16, YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, ""},
        {nullptr, 7, -1, "raw [error]: unsupported bit depth `7'\n"},
        {nullptr, 17, -1, "raw [error]: unsupported bit depth `17'\n"},
    };
    for (const Case& c : cases) {
        Options o;
        o.colorspace = c.csp;
        o.bit_depth = c.depth;
        Reader r(yatz_raw_input, path, o);
        if (c.result_csp < 0) {
            EXPECT_NE(r.open_result, 0);
        } else {
            EXPECT_EQ(r.open_result, 0);
            EXPECT_EQ(r.info.csp, c.result_csp);
        }
        // Also holds for the accepted cases: with an empty message the open must log nothing.
        EXPECT_EQ(r.log, c.message);
    }
    unlink(path.c_str());
}

TEST(RawInput, HighDepthSamplesAreWidenedToSixteenBits)
{
    std::string path = temp_path("deep_4x2.yuv");
    Bytes data;
    for (int i = 0; i < 12; i++) { // 8 luma and 2 + 2 chroma samples
        // The largest 10-bit value goes first, to show that the shift reaches the top without
        // overflowing: 1023 << 6 = 65472.
        uint16_t v = i == 0 ? 1023 : (uint16_t)i;
        data.push_back((uint8_t)v);
        data.push_back((uint8_t)(v >> 8));
    }
    write_file(path, data);
    // The same 24 bytes are one frame at 10 or 16 bits and two frames at 8, where the reader must
    // leave the bytes untouched.
    for (int depth : {10, 16, 8}) {
        Options o;
        o.bit_depth = depth;
        Reader r(yatz_raw_input, path, o);
        ASSERT_EQ(r.open_result, 0) << r.log;
        Bytes got = r.read(0);
        if (depth == 8) {
            // Bytes as they are: 4x2 i420 8-bit is 12 bytes.
            EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 12));
            continue;
        }
        ASSERT_EQ(got.size(), data.size());
        // Samples move to the top of the 16 bits: 6 places for depth 10, none for depth 16.
        int shift = 16 - depth;
        for (int i = 0; i < 12; i++) {
            uint16_t want = (uint16_t)((data[2 * i] | data[2 * i + 1] << 8) << shift);
            EXPECT_EQ(got[2 * i] | got[2 * i + 1] << 8, want) << "depth " << depth << " sample " << i;
        }
        if (depth == 10) {
            EXPECT_EQ(got[0] | got[1] << 8, 65472);
        }
    }
    unlink(path.c_str());
}

// Plane sizes are exact integers at any size: in single precision a
// 16886x1989 plane (above 2^24 samples) gained 2 bytes, and a (sparse) file
// of two such 4:4:4 frames counted as one.
TEST(RawInput, FrameSizesAreExactAboveTwoToTheTwentyFourSamples)
{
    const int w = 16886, h = 1989;
    // 33586254 samples. From 2^25 on, single-precision values are 4 apart, so this number falls
    // halfway between two of them and rounds to 33586256.
    const uint64_t plane = (uint64_t)w * h;
    EXPECT_EQ(yatz_cli_pic_plane_size(YATZ_CSP_I444, w, h, 0), plane);
    EXPECT_EQ(yatz_cli_pic_plane_size(YATZ_CSP_I444 | YATZ_CSP_HIGH_DEPTH, w, h, 2), 2 * plane);
    // The height is lowered to 1988 because 4:2:0 needs an even number of rows.
    EXPECT_EQ(yatz_cli_pic_plane_size(YATZ_CSP_I420, w, 1988, 1), (uint64_t)w * 1988 / 4);
    std::string path = temp_path("sparse_16886x1989.yuv");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file leaves a hole, so about 200 MB of frames take hardly any disk space.
    ASSERT_EQ(ftruncate(fd, (off_t)(2 * 3 * plane)), 0);
    close(fd);
    Options o;
    o.colorspace = "i444";
    Reader r(yatz_raw_input, path, o);
    ASSERT_EQ(r.open_result, 0) << r.log;
    EXPECT_EQ(r.info.num_frames, 2);
    unlink(path.c_str());
}

TEST(RawInput, TooSmallFileIsEmpty)
{
    std::string path = temp_path("tiny_16x8.yuv");
    // 191 bytes, one short of a frame. A partial frame counts only after a whole one; a file
    // without any whole frame is empty.
    write_file(path, frame_bytes(0, kFrame16x8 - 1));
    Reader r(yatz_raw_input, path);
    EXPECT_NE(r.open_result, 0);
    EXPECT_EQ(r.log, "raw [error]: empty input file\n");
    unlink(path.c_str());
}

// Sizes that would overrun or overflow plane buffers are refused at open.
TEST(RawInput, UnusableSizesAreRefused)
{
    std::string path = temp_path("any.yuv");
    // Large enough for one frame of the accepted size below: 65 * 65 * 3 = 12675 bytes.
    write_file(path, frame_bytes(0, 100000));
    struct Case
    {
        // Both limits apply: 16888x16888 passes the side limit but has about 285 million samples.
        // A half-given size such as "16x" is treated like none at all. For the eleven-digit width,
        // the expected message shows ten digits.
        const char* res;
        const char* csp;
        const char* message;
    } cases[] = {
        {"-16x16", nullptr, "raw [error]: unsupported resolution -16x16 (at most 35651584 samples, sides at most 16888)\n"},
        {"16x-8", nullptr, "raw [error]: unsupported resolution 16x-8 (at most 35651584 samples, sides at most 16888)\n"},
        {"99999999999x2", nullptr,
         "raw [error]: unsupported resolution 9999999999x2 (at most 35651584 samples, sides at most 16888)\n"},
        {"16888x16888", nullptr,
         "raw [error]: unsupported resolution 16888x16888 (at most 35651584 samples, sides at most 16888)\n"},
        {"16x", nullptr, "raw [error]: raw input requires a resolution.\n"},
        {"65x65", nullptr, "raw [error]: resolution 65x65 is not a multiple of 2x2 for colorspace i420\n"},
        {"64x65", "nv12", "raw [error]: resolution 64x65 is not a multiple of 2x2 for colorspace nv12\n"},
        {"65x64", "yuyv", "raw [error]: resolution 65x64 is not a multiple of 2x1 for colorspace yuyv\n"},
    };
    for (const Case& c : cases) {
        Options o;
        o.resolution = c.res;
        o.colorspace = c.csp;
        Reader r(yatz_raw_input, path, o);
        EXPECT_NE(r.open_result, 0) << c.res;
        EXPECT_EQ(r.log, c.message);
    }
    // The moduli only bind colour spaces that subsample.
    Options odd;
    odd.resolution = "65x65";
    odd.colorspace = "i444";
    Reader r(yatz_raw_input, path, odd);
    EXPECT_EQ(r.open_result, 0) << r.log;
    unlink(path.c_str());
}

// The same frames come out of a mapped regular file, an unmapped one (a
// depth that is widened) and a pipe, with forward seeks.
TEST(RawInput, FilesAndPipesGiveTheSameFrames)
{
    std::string path = temp_path("seek_16x8.yuv");
    Bytes data;
    for (int f = 0; f < 8; f++)
        append(&data, frame_bytes(f, kFrame16x8));
    write_file(path, data);
    // Ascending, because a pipe cannot go back. The gaps make the pipe reader read and discard the
    // frames between, while the file reader can jump.
    const int order[] = {0, 2, 3, 7};
    Reader file(yatz_raw_input, path);
    ASSERT_EQ(file.open_result, 0);
    Fifo fifo(temp_path("seek_16x8.fifo"), data);
    Reader pipe(yatz_raw_input, fifo.path(), []() {
        Options o;
        o.resolution = "16x8";
        return o;
    }());
    ASSERT_EQ(pipe.open_result, 0) << pipe.log;
    // The length of a pipe is unknown at open, and 0 stands for that.
    EXPECT_EQ(pipe.info.num_frames, 0);
    for (int f : order) {
        EXPECT_EQ(file.read(f), frame_bytes(f, kFrame16x8)) << f;
        EXPECT_EQ(pipe.read(f), frame_bytes(f, kFrame16x8)) << f;
    }
    // The pipe is used up; the file refuses frames past its end.
    EXPECT_TRUE(pipe.read(8).empty());
    EXPECT_TRUE(file.read(8).empty());

    // 16-bit samples are not widened, so they are mapped too; 12-bit ones
    // are read and shifted.
    Options o16;
    // An 8x4 frame at 16 bits is 8 * 4 * 3 / 2 * 2 = 96 bytes, so the 1536 bytes of the file make
    // 16 frames.
    o16.resolution = "8x4";
    o16.bit_depth = 16;
    Reader mapped16(yatz_raw_input, path, o16);
    Options o12 = o16;
    o12.bit_depth = 12;
    Reader read12(yatz_raw_input, path, o12);
    ASSERT_EQ(mapped16.open_result, 0);
    ASSERT_EQ(read12.open_result, 0);
    EXPECT_EQ(mapped16.info.num_frames, 16);
    for (int f : {1, 4}) {
        Bytes a = mapped16.read(f), b = read12.read(f);
        ASSERT_EQ(a.size(), 96u);
        ASSERT_EQ(b.size(), 96u);
        EXPECT_EQ(Bytes(data.begin() + f * 96, data.begin() + (f + 1) * 96), a);
        // Both readers see the same bytes and differ only in the shift by 16 - 12 = 4. The data
        // uses all 16 bits, so the cast drops what the shift pushes out: 0xabcd becomes 0xbcd0.
        for (size_t i = 0; i < a.size(); i += 2)
            EXPECT_EQ((uint16_t)((a[i] | a[i + 1] << 8) << 4), (uint16_t)(b[i] | b[i + 1] << 8));
    }
    unlink(path.c_str());
}

// "-" reads standard input; a child process gets a pipe there, reads
// frames 1 and 3 and reports by its exit status.
TEST(RawInput, DashReadsStandardInput)
{
    Bytes data;
    for (int f = 0; f < 4; f++)
        append(&data, frame_bytes(f, kFrame16x8));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code alone, a different one for each step that can fail. _exit()
    // keeps it from returning into the test runner and from flushing output buffers copied from
    // the parent.
    if (child == 0) {
        // The child must drop its copy of the write end, or the pipe would never report its end
        // and the read of frame 4 would hang.
        close(fds[1]);
        dup2(fds[0], 0);
        close(fds[0]);
        yatz_cli_stream_info info{};
        yatz_cli_input_options opt{};
        opt.resolution = (char*)"16x8";
        opt.bit_depth = 8;
        hnd_t h;
        if (yatz_raw_input.open_file((char*)"-", &h, &info, &opt) || info.num_frames != 0)
            _exit(2);
        yatz_cli_pic pic;
        if (yatz_raw_input.picture_alloc(&pic, h, info.csp, info.width, info.height))
            _exit(3);
        for (int f : {1, 3}) {
            if (yatz_raw_input.read_frame(&pic, h, f))
                _exit(4);
            Bytes got;
            for (int i = 0; i < 3; i++)
                got.insert(got.end(), pic.plane[i], pic.plane[i] + yatz_cli_pic_plane_size(pic.csp, 16, 8, i));
            if (got != frame_bytes(f, kFrame16x8))
                _exit(5);
        }
        // Four frames were sent, so this read has to fail. Its result is kept until the cleanup is
        // done, and success here becomes exit code 6.
        int end = yatz_raw_input.read_frame(&pic, h, 4);
        yatz_raw_input.picture_clean(&pic, h);
        yatz_raw_input.close_file(h);
        _exit(end ? 0 : 6);
    }
    // With the parent's read end closed and SIGPIPE ignored, a child that dies early makes write()
    // return an error, which fails the check instead of killing the test program.
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write(fds[1], data.data(), data.size()), (ssize_t)data.size());
    // Must come before waitpid(): the child waits for the end of the pipe, and the parent would
    // wait for the child.
    close(fds[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Seeking past the end, or a file that shrinks under the reader, ends the
// input instead of faulting on pages past the end of the file.
TEST(RawInput, ReadsPastTheEndOfAMappedFileFail)
{
    std::string path = temp_path("shrink_16x8.yuv");
    Bytes data;
    for (int f = 0; f < 4; f++)
        append(&data, frame_bytes(f, kFrame16x8));
    write_file(path, data);
    Reader r(yatz_raw_input, path);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_TRUE(r.read(4).empty());
    EXPECT_TRUE(r.read(1000000).empty());
    // Leaves exactly two frames, 384 bytes, while the reader still remembers four from the open.
    // Frame 1 ends right at the new end and stays readable. Frames 2 and 3 are refused only if the
    // size is looked up again.
    ASSERT_EQ(truncate(path.c_str(), (off_t)(kFrame16x8 * 2)), 0);
    EXPECT_EQ(r.read(1), frame_bytes(1, kFrame16x8));
    EXPECT_TRUE(r.read(2).empty());
    EXPECT_TRUE(r.read(3).empty());
    unlink(path.c_str());
}

// ---- YUV4MPEG2 input ----

Bytes y4m(const std::string& header, int frames, size_t frame_size, const std::string& frame_line = "FRAME\n")
{
    // The header brings its own line feed. An empty one gives frames alone, which a test below
    // appends to a header it already has.
    Bytes out = text(header);
    for (int f = 0; f < frames; f++) {
        append(&out, text(frame_line));
        append(&out, frame_bytes(f, frame_size));
    }
    return out;
}

TEST(Y4mInput, TagsFillTheStreamInformation)
{
    std::string path = temp_path("tags.y4m");
    // Each tag differs from what Reader set beforehand, 25/1 and 3:2, so the checks show that the
    // header wins.
    write_file(path, y4m("YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420jpeg XCOLORRANGE=FULL\n", 1, 720 * 480 * 3 / 2));
    Reader r(yatz_y4m_input, path);
    ASSERT_EQ(r.open_result, 0) << r.log;
    EXPECT_EQ(r.info.width, 720);
    EXPECT_EQ(r.info.height, 480);
    EXPECT_EQ(r.info.fps_num, 30000u);
    EXPECT_EQ(r.info.fps_den, 1001u);
    EXPECT_EQ(r.info.interlaced, 1);
    EXPECT_EQ(r.info.tff, 1);
    EXPECT_EQ(r.info.sar_width, 10u);
    EXPECT_EQ(r.info.sar_height, 11u);
    EXPECT_EQ(r.info.csp, YATZ_CSP_I420);
    EXPECT_EQ(r.info.num_frames, 1);
    EXPECT_EQ(r.info.thread_safe, 1);
    EXPECT_EQ(r.read(0), frame_bytes(0, 720 * 480 * 3 / 2));
    unlink(path.c_str());
}

TEST(Y4mInput, ColourSpaceRatesAndInterlaceTags)
{
    struct Case
    {
        const char* tags;
        int csp; // -1: refused
        const char* message;
        // Rates and ratios come out reduced: 50:2 as 25/1, 4:6 as 2/3. Zero terms leave the preset
        // 25/1 and 3:2 in place. Refused rows carry zeros here that are not compared, as the loop
        // moves on first.
        uint32_t fps_num, fps_den, sar_w, sar_h;
        // "Im" marks the stream interlaced without a field order, and a later "Ip" does not take
        // that back.
        int interlaced, tff;
    } cases[] = {
        {"C420p10", YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, "", 25, 1, 3, 2, 0, 0},
        {"C422 F50:2 A4:6", YATZ_CSP_I422, "", 25, 1, 2, 3, 0, 0},
        {"C444 Ib", YATZ_CSP_I444, "", 25, 1, 3, 2, 1, 0},
        {"Im Ip", YATZ_CSP_I420, "", 25, 1, 3, 2, 1, 0},
        {"XYSCSS=420P16", YATZ_CSP_I420 | YATZ_CSP_HIGH_DEPTH, "", 25, 1, 3, 2, 0, 0},
        {"XYSCSS=444 C422", YATZ_CSP_I422, "", 25, 1, 3, 2, 0, 0},
        {"F0:0 A0:0 F7:0", YATZ_CSP_I420, "", 25, 1, 3, 2, 0, 0},
        {"C444alpha", -1, "y4m [error]: colorspace unhandled\n", 0, 0, 0, 0, 0, 0},
        {"Cmono", -1, "y4m [error]: colorspace unhandled\n", 0, 0, 0, 0, 0, 0},
        {"C420p17", -1, "y4m [error]: unsupported bit depth `17'\n", 0, 0, 0, 0, 0, 0},
        {"C420p7", -1, "y4m [error]: unsupported bit depth `7'\n", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string path = temp_path("csp.y4m");
        // 768 bytes hold one frame of the largest accepted layout. For smaller layouts the second
        // frame line is then not where the first frame ends, yet the open must stay silent, since
        // only the first frame can make it fail.
        write_file(path, y4m(std::string("YUV4MPEG2 W16 H8 ") + c.tags + "\n", 2, 16 * 8 * 3 * 2));
        Reader r(yatz_y4m_input, path);
        EXPECT_EQ(r.log, c.message) << c.tags;
        if (c.csp < 0) {
            EXPECT_NE(r.open_result, 0) << c.tags;
            continue;
        }
        ASSERT_EQ(r.open_result, 0) << c.tags;
        EXPECT_EQ(r.info.csp, c.csp) << c.tags;
        EXPECT_EQ(r.info.fps_num, c.fps_num) << c.tags;
        EXPECT_EQ(r.info.fps_den, c.fps_den) << c.tags;
        EXPECT_EQ(r.info.sar_width, c.sar_w) << c.tags;
        EXPECT_EQ(r.info.sar_height, c.sar_h) << c.tags;
        EXPECT_EQ(r.info.interlaced, c.interlaced) << c.tags;
        EXPECT_EQ(r.info.tff, c.tff) << c.tags;
        unlink(path.c_str());
    }
}

TEST(Y4mInput, BadHeadersAreRefused)
{
    struct Case
    {
        std::string file;
        // An empty message marks the row that must open. 4:2:2 does not subsample rows, so its 65
        // lines are legal.
        const char* message;
    } cases[] = {
        {"YUV4MPEG W16 H8\nFRAME\n", "y4m [error]: bad sequence header magic\n"},
        {"YUV4MPEG2 W16 H8 " + std::string(4090, 'X') + "\n", "y4m [error]: bad sequence header length\n"},
        {std::string(90, 'X') + "\n", "y4m [error]: bad sequence header magic\n"},
        {"YUV4MPEG2 W16 H8\n", "y4m [error]: empty input file\n"},
        {"YUV4MPEG2 W16 H8\nFRAM\n", "y4m [error]: bad frame header length in frame 0\n"},
        {"YUV4MPEG2 W16 H8\nFRAME" + std::string(4091, ' ') + "\n", "y4m [error]: bad frame header length in frame 0\n"},
        {"YUV4MPEG2 W16 H8\nFRAMES\n", "y4m [error]: bad frame header magic in frame 0\n"},
        {"YUV4MPEG2 W16 H8\nFRAME", "y4m [error]: truncated frame header in frame 0\n"},
        {"YUV4MPEG2 W16 H8\nFRAME\n", "y4m [error]: frame 0 is truncated: 0 of 192 bytes\n"},
        {"YUV4MPEG2 W16 H8 F25:-1\n", "y4m [error]: bad frame rate `F25:-1'\n"},
        {"YUV4MPEG2 W16 H8 F25:1x\n", "y4m [error]: bad frame rate `F25:1x'\n"},
        {"YUV4MPEG2 W16 H8 F4294967296:1\n", "y4m [error]: bad frame rate `F4294967296:1'\n"},
        {"YUV4MPEG2 W16 H8 A1:-1\n", "y4m [error]: bad sample aspect ratio `A1:-1'\n"},
        {"YUV4MPEG2 W16 H8 A:1\n", "y4m [error]: bad sample aspect ratio `A:1'\n"},
        // Sizes a frame buffer cannot be made for.
        {"YUV4MPEG2 H8\n", "y4m [error]: unsupported resolution 0x8 (at most 35651584 samples, sides at most 16888)\n"},
        {"YUV4MPEG2 W16\n", "y4m [error]: unsupported resolution 16x0 (at most 35651584 samples, sides at most 16888)\n"},
        {"YUV4MPEG2 W-64 H8\n",
         "y4m [error]: unsupported resolution -64x8 (at most 35651584 samples, sides at most 16888)\n"},
        {"YUV4MPEG2 W99999999999 H8\n",
         "y4m [error]: unsupported resolution 99999999999x8 (at most 35651584 samples, sides at most 16888)\n"},
        {"YUV4MPEG2 W8192 H8192\n",
         "y4m [error]: unsupported resolution 8192x8192 (at most 35651584 samples, sides at most 16888)\n"},
        {"YUV4MPEG2 W65 H65\n", "y4m [error]: resolution 65x65 is not a multiple of 2x2 for colorspace i420\n"},
        {"YUV4MPEG2 W64 H65 C422\n", ""},
    };
    for (const Case& c : cases) {
        std::string path = temp_path("bad.y4m");
        Bytes data = text(c.file);
        // The other rows need no picture data. Those with bad tags hold no frame at all and still
        // report the tag, so the header is judged before the file is found empty.
        if (!*c.message)
            append(&data, y4m("", 1, 64 * 65 * 2)); // a well-formed frame
        write_file(path, data);
        Reader r(yatz_y4m_input, path);
        // Compares only success with success, as the error value itself is not fixed.
        EXPECT_EQ(r.open_result != 0, *c.message != 0) << c.file;
        EXPECT_EQ(r.log, c.message) << c.file;
        unlink(path.c_str());
    }
}

// A tag letter just before the line feed takes nothing from past it.
TEST(Y4mInput, TagScanStopsAtTheLineFeed)
{
    // "I" is followed by the line feed instead of a field order, so it sets nothing. If the scan
    // stepped over the line feed, W32 in the frame line would change the width and Ct the colour
    // space.
    std::string path = temp_path("ilast.y4m");
    // The bytes after the header line look like tags; none may be read.
    write_file(path, y4m("YUV4MPEG2 W16 H8 I\n", 1, 16 * 8 * 3 / 2, "FRAME W32 Ct\n"));
    Reader r(yatz_y4m_input, path);
    ASSERT_EQ(r.open_result, 0) << r.log;
    EXPECT_EQ(r.info.width, 16);
    EXPECT_EQ(r.info.interlaced, 0);
    EXPECT_EQ(r.info.csp, YATZ_CSP_I420);
    std::string path2 = temp_path("wlast.y4m");
    // Here a number is the last tag, so its digits have to end at the line feed.
    write_file(path2, y4m("YUV4MPEG2 H8 W16\n", 1, 16 * 8 * 3 / 2, "FRAME\n"));
    Reader r2(yatz_y4m_input, path2);
    ASSERT_EQ(r2.open_result, 0) << r2.log;
    EXPECT_EQ(r2.info.width, 16);
    unlink(path.c_str());
    unlink(path2.c_str());
}

TEST(Y4mInput, FilesAndPipesGiveTheSameFrames)
{
    const size_t size = 16 * 8 * 3 / 2;
    Bytes data = y4m("YUV4MPEG2 W16 H8 F25:1\n", 9, size);
    std::string path = temp_path("seek.y4m");
    write_file(path, data);
    Reader file(yatz_y4m_input, path);
    ASSERT_EQ(file.open_result, 0) << file.log;
    EXPECT_EQ(file.info.num_frames, 9);
    // Frame lines of a pipe may differ in length.
    Bytes piped = text("YUV4MPEG2 W16 H8 F25:1\n");
    // Frame lines of 6 and 11 bytes alternate, so the pipe reader cannot skip frames by a fixed
    // stride; it has to find the end of each line on the way.
    for (int f = 0; f < 9; f++) {
        append(&piped, text(f % 2 ? "FRAME Ixyz\n" : "FRAME\n"));
        append(&piped, frame_bytes(f, size));
    }
    Fifo fifo(temp_path("seek.fifo"), piped);
    Reader pipe(yatz_y4m_input, fifo.path());
    ASSERT_EQ(pipe.open_result, 0) << pipe.log;
    EXPECT_EQ(pipe.info.num_frames, 0);
    for (int f : {0, 1, 5, 7, 8}) {
        EXPECT_EQ(file.read(f), frame_bytes(f, size)) << f;
        EXPECT_EQ(pipe.read(f), frame_bytes(f, size)) << f;
    }
    EXPECT_TRUE(file.read(9).empty());
    EXPECT_TRUE(pipe.read(9).empty());

    // 10-bit samples are read (not mapped) and widened.
    std::string deep = temp_path("deep.y4m");
    write_file(deep, y4m("YUV4MPEG2 W16 H8 C420p10\n", 3, size * 2));
    Reader r10(yatz_y4m_input, deep);
    ASSERT_EQ(r10.open_result, 0) << r10.log;
    Bytes got = r10.read(2), raw = frame_bytes(2, size * 2);
    ASSERT_EQ(got.size(), raw.size());
    // The generated bytes use more than 10 bits, so the shift by 16 - 10 = 6 pushes some out and
    // the cast drops them in the expected value as well.
    for (size_t i = 0; i < raw.size(); i += 2)
        EXPECT_EQ(got[i] | got[i + 1] << 8, (uint16_t)((raw[i] | raw[i + 1] << 8) << 6));
    unlink(path.c_str());
    unlink(deep.c_str());
}

// Legal streams the reader once refused or cut short: a header past 80
// bytes, and a regular file whose frame lines differ in length (per-frame
// parameters), which the mapping read as a bad frame line.
TEST(Y4mInput, LongHeadersAndFrameParametersAreRead)
{
    const size_t size = 16 * 8 * 3 / 2;
    const std::string header = "YUV4MPEG2 W16 H8 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED "
                               "XCHROMA_LOCATION=LEFT XTHIS_HEADER_IS_LONG=" + std::string(300, 'x') + "\n";
    Bytes data = text(header);
    for (int f = 0; f < 10; f++) {
        // Multiples of three take a bare line when even (0, 6) and a long one when odd (3, 9); the
        // others take "FRAME Ip". The count of 10 therefore cannot come from dividing the file
        // size by one frame length.
        append(&data, text(f % 3 ? "FRAME Ip\n" : f % 2 ? "FRAME Ib XSOMETHING=" + std::string(200, 'y') + "\n"
                                                          : "FRAME\n"));
        append(&data, frame_bytes(f, size));
    }
    std::string path = temp_path("long.y4m");
    write_file(path, data);
    Reader file(yatz_y4m_input, path);
    ASSERT_EQ(file.open_result, 0) << file.log;
    EXPECT_EQ(file.info.num_frames, 10);
    EXPECT_EQ(file.info.fps_num, 30000u);
    Fifo fifo(temp_path("long.fifo"), data);
    Reader pipe(yatz_y4m_input, fifo.path());
    ASSERT_EQ(pipe.open_result, 0) << pipe.log;
    // Covers the three kinds of frame line, bare at 0, short at 1 and 4, long at 3 and 9, and
    // skips over some of each length.
    for (int f : {0, 1, 3, 4, 9}) {
        EXPECT_EQ(file.read(f), frame_bytes(f, size)) << f;
        EXPECT_EQ(pipe.read(f), frame_bytes(f, size)) << f;
    }
    std::string messages;
    EXPECT_TRUE(file.read(10, &messages).empty());
    EXPECT_TRUE(pipe.read(10).empty());
    EXPECT_EQ(messages, "") << "the end of the input is no error";
    unlink(path.c_str());
}

TEST(Y4mInput, BadFrameLinesEndTheInput)
{
    const size_t size = 16 * 8 * 3 / 2;
    // The first damaged frame of a file is counted and refused when read;
    // what follows it is not read at all.
    std::string path = temp_path("lines.y4m");
    Bytes data = text("YUV4MPEG2 W16 H8\n");
    append(&data, text("FRAME\n"));
    append(&data, frame_bytes(0, size));
    // No line feed follows, so a search for one runs into the picture data. Frame 1 has its first
    // byte of value 10 at position 179: 37 + 7 * 179 = 1290 = 5 * 256 + 10.
    append(&data, text("FRAMEX"));
    append(&data, frame_bytes(1, size));
    append(&data, text("FRAMF\n"));
    append(&data, frame_bytes(2, size));
    write_file(path, data);
    Reader r(yatz_y4m_input, path);
    ASSERT_EQ(r.open_result, 0) << r.log;
    // The good frame and the first damaged one. The third is left out, because the place where it
    // starts cannot be known.
    EXPECT_EQ(r.info.num_frames, 2);
    std::string messages;
    EXPECT_EQ(r.read(0), frame_bytes(0, size));
    EXPECT_TRUE(r.read(1, &messages).empty());
    EXPECT_EQ(messages, "y4m [error]: bad frame header magic in frame 1\n");
    // Past the counted frames the input has simply ended, so no second message follows the one for
    // frame 1.
    EXPECT_TRUE(r.read(2, &messages).empty());
    EXPECT_EQ(messages, "");

    Bytes piped = text("YUV4MPEG2 W16 H8\n");
    append(&piped, text("FRAME\n"));
    append(&piped, frame_bytes(0, size));
    append(&piped, text("FRAMF\n"));
    append(&piped, frame_bytes(1, size));
    Fifo fifo(temp_path("lines.fifo"), piped);
    Reader p(yatz_y4m_input, fifo.path());
    ASSERT_EQ(p.open_result, 0) << p.log;
    EXPECT_EQ(p.read(0), frame_bytes(0, size));
    // A pipe cannot be checked ahead, so the open succeeds and the bad line is met only when its
    // frame is asked for.
    EXPECT_TRUE(p.read(1, &messages).empty());
    EXPECT_EQ(messages, "y4m [error]: bad frame header magic in frame 1\n");
    unlink(path.c_str());
}

TEST(Y4mInput, ReadsPastTheEndOfAMappedFileFail)
{
    const size_t size = 16 * 8 * 3 / 2;
    std::string path = temp_path("shrink.y4m");
    write_file(path, y4m("YUV4MPEG2 W16 H8\n", 4, size));
    Reader r(yatz_y4m_input, path);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_TRUE(r.read(4).empty());
    ASSERT_EQ(truncate(path.c_str(), (off_t)(17 + (6 + size) * 2 + 10)), 0);
    EXPECT_EQ(r.read(1), frame_bytes(1, size));
    EXPECT_TRUE(r.read(2).empty());
    unlink(path.c_str());
}

// Damaged and truncated streams: every open either fails or describes a
// picture the reader can fill, and no read reaches past its buffers (the
// sanitizer build checks the reach).
TEST(Y4mInput, HostileStreamsAreReadSafely)
{
    const size_t size = 16 * 8 * 3 / 2;
    Bytes good = y4m("YUV4MPEG2 W16 H8 F25:1 It A1:1 C420 XYSCSS=420\n", 3, size);
    std::vector<Bytes> inputs;
    for (size_t cut = 0; cut < 120 && cut < good.size(); cut++)
        inputs.emplace_back(good.begin(), good.begin() + cut);
    // A fixed seed gives the same streams in each run, so a failure can be repeated.
    uint32_t seed = 2024;
    const char alphabet[] = "YUV4MPEG2 WHCIFAX0123456789:-pPtbm\nFRAME";
    for (int i = 0; i < 300; i++) {
        Bytes b = good;
        int flips = 1 + i % 4;
        for (int k = 0; k < flips; k++) {
            seed = seed * 1664525 + 1013904223;
            // Positions 9 to 68 spare the magic, which would only end the open early. They cover
            // the tags, the first frame line and the first 16 picture bytes. The shift drops the
            // low bits, which vary least in such a generator.
            size_t pos = 9 + (seed >> 8) % 60;
            seed = seed * 1664525 + 1013904223;
            b[pos] = (uint8_t)alphabet[(seed >> 8) % (sizeof(alphabet) - 1)];
        }
        inputs.push_back(b);
    }
    std::string path = temp_path("hostile.y4m");
    int opened = 0;
    for (const Bytes& in : inputs) {
        write_file(path, in);
        Reader r(yatz_y4m_input, path);
        if (r.open_result)
            continue;
        opened++;
        ASSERT_TRUE(r.have_pic);
        EXPECT_GE(r.info.width, 1);
        EXPECT_GE(r.info.height, 1);
        // The same limit that the refusal messages name, compared in 64 bits so that a wrong size
        // cannot wrap below it.
        EXPECT_LE((int64_t)r.info.width * r.info.height, 35651584);
        const yatz_cli_csp* row = yatz_cli_get_csp(r.info.csp);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(r.info.width % row->mod_width, 0);
        EXPECT_EQ(r.info.height % row->mod_height, 0);
        // One read more than the frames in the undamaged stream. The results are not compared, as
        // damaged data may succeed or fail; only the memory that the reads touch matters.
        for (int f = 0; f < 4; f++)
            r.read(f);
    }
    // Guards the test itself: if nearly all streams were refused at open, the loop would check
    // next to nothing.
    EXPECT_GT(opened, 30);
    unlink(path.c_str());
}

// ---- front-end logging ----

TEST(CliLog, LevelsAndPrefix)
{
    // The level is global to the program, so it is put back for the tests that run later.
    int saved = yatz_cli_log_level;
    struct Case
    {
        // A message appears when its level is at most the one set, and NONE silences even errors.
        // Level 5 has no name but passes a setting of 7, so it is printed as unknown.
        int set, level;
        const char* out;
    } cases[] = {
        {YATZ_LOG_INFO, YATZ_LOG_ERROR, "raw [error]: x 1\n"},
        {YATZ_LOG_INFO, YATZ_LOG_INFO, "raw [info]: x 1\n"},
        {YATZ_LOG_INFO, YATZ_LOG_DEBUG, ""},
        {YATZ_LOG_NONE, YATZ_LOG_ERROR, ""},
        {7, 5, "raw [unknown]: x 1\n"},
    };
    for (const Case& c : cases) {
        yatz_cli_log_level = c.set;
        ::testing::internal::CaptureStderr();
        yatz_cli_log("raw", c.level, "x %d\n", 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.out);
        ::testing::internal::CaptureStderr();
        // Follows the same threshold but adds no prefix, so "y" comes out exactly where the logged
        // line did.
        yatz_cli_printf(c.level, "y");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), *c.out ? "y" : "");
    }
    yatz_cli_log_level = saved;
}

} // namespace
