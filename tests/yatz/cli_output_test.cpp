// The raw and Matroska output modules: bytes of the files they write, what
// mkvtoolnix reads from them, and failures of the last write.
#include "yatz/cli.h"
#include "yatz/output/output.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// These tests write small H.264 files through the raw and Matroska output modules and compare the
// resulting bytes with hand-computed values. The function mux drives a module through one full
// cycle of open, parameters, headers, pictures and close, feeding it synthetic units whose
// contents are easy to predict. Matroska files are then loaded into Mkv, whose small EBML parser
// turns the bytes into a tree of elements that the tests search by ID. Some tests instead let
// mkvmerge, mkvinfo and mkvextract read the file, as an independent check. The last part covers
// the raw stream and write errors that surface at close.
typedef std::vector<uint8_t> Bytes;

std::string temp_path(const std::string& name)
{
    // The process ID keeps test processes that run at the same time from overwriting each other's
    // files; within one process the name must differ.
    return ::testing::TempDir() + "yatz_cli_output_" + std::to_string(getpid()) + "_" + name;
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A command's standard output, and its exit status.
std::string run(const std::string& cmd, int* status = nullptr)
{
    // If popen fails, the result is empty and *status is left untouched, so a caller that checks
    // it should preset a failing value, as have_mkvtoolnix does.
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    // pclose returns a wait status, not an exit code. A shell ended by a signal has no exit code
    // and is reported as -1.
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool have_mkvtoolnix()
{
    // The shell exits with 127 when it can't find mkvmerge, so a missing tool and a broken one
    // both count as absent.
    int status = -1;
    run("mkvmerge --version >/dev/null 2>&1", &status);
    return status == 0;
}

// ASSERT_TRUE returns from the enclosing function, so this belongs directly in a test body or
// another void function. A missing tool fails the test; it doesn't skip it.
#define REQUIRE_MKVTOOLNIX() \
    ASSERT_TRUE(have_mkvtoolnix()) << "mkvtoolnix is missing (scripts/setup.sh installs it)"

// NAL units in the library's packed form: a 4-byte big-endian length or a
// 4-byte start code, then the header byte and the payload.
Bytes pack_nal(const Bytes& unit, bool annexb)
{
    // The length counts the unit without its own four bytes: kPps packs to 00 00 00 04 68 ce 38
    // 80, or to 00 00 00 01 68 ce 38 80 with a start code.
    uint32_t n = (uint32_t)unit.size();
    Bytes out = annexb ? Bytes{0, 0, 0, 1} : Bytes{(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// A 64x64 constrained-baseline SPS at level 3 and its PPS.
const Bytes kSps = {0x67, 66, 0xc0, 30, 0xda, 0x10, 0x99};
// The code that builds the expected codec private data takes its length from this array, so
// changing the unit here keeps that check consistent.
const Bytes kPps = {0x68, 0xce, 0x38, 0x80};
// An SEI header byte, payload type 5, payload size 4, the four letters and the closing stop bit.
// These 8 bytes become 12 once packed, and the Matroska tests expect them at the front of the
// first block.
const Bytes kSei = {0x06, 0x05, 0x04, 'y', 'a', 't', 'z', 0x80};

// The three header units back to back in one buffer, as the library gives them.
struct Headers
{
    // The payload pointers in nal point into this buffer, so it must not change after
    // construction, and a copied Headers would still point into the original's bytes.
    Bytes buffer;
    yatz_nal nal[3];
    explicit Headers(bool annexb)
    {
        Bytes parts[3] = {pack_nal(kSps, annexb), pack_nal(kPps, annexb), pack_nal(kSei, annexb)};
        for (const Bytes& p : parts)
            buffer.insert(buffer.end(), p.begin(), p.end());
        // Offsets are turned into pointers only after all three parts are appended, because an
        // insert may reallocate the buffer and leave earlier pointers dangling.
        size_t off = 0;
        for (int i = 0; i < 3; i++) {
            memset(&nal[i], 0, sizeof(nal[i]));
            nal[i].payload = buffer.data() + off;
            // The size includes the 4-byte prefix: 11 for the SPS, 8 for the PPS and 12 for the
            // SEI.
            nal[i].payload_size = (int)parts[i].size();
            off += parts[i].size();
        }
    }
};

// A coded picture's unit: a slice header byte and readable text.
Bytes picture_unit(int n, size_t size = 0)
{
    // 0x65 is the header byte of an IDR slice and 0x41 that of a non-IDR reference slice. The
    // choice depends on the index alone, not on the picture's type. The text makes each unit
    // distinct, so a swapped or lost picture shows up in a comparison. The padding uses letters
    // only, so no start code can appear inside a unit; a size below the natural length changes
    // nothing.
    std::string s = std::string(1, (char)(n == 0 ? 0x65 : 0x41)) + "n=" + std::to_string(n);
    while (s.size() < size)
        s.push_back((char)('a' + s.size() % 26));
    return Bytes(s.begin(), s.end());
}

// One picture for mux to write. The pts counts timebase units, so its length in time depends on
// the yatz_param used with it. The size is that of the unit before packing, and 0 keeps the short
// natural length.
struct Picture
{
    int64_t pts;
    int type;
    int keyframe;
    size_t size;
};

yatz_param base_param(int width = 64, int height = 64)
{
    // Zeroing leaves the sample aspect ratio unset and variable rate off. With a timebase of 1/25,
    // one pts step is 40 ms, which many expected durations rely on. Frame packing needs an
    // explicit -1, since the tests treat small non-negative values as real arrangements.
    yatz_param p;
    memset(&p, 0, sizeof(p));
    p.i_width = width;
    p.i_height = height;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 25;
    p.i_frame_packing = -1;
    return p;
}

// Writes a whole file through a module; the result of its close.
int mux(const yatz_cli_output& module, const std::string& path, yatz_param param, const std::vector<Picture>& pics,
        bool annexb, int64_t largest = 0, int64_t second = 0)
{
    hnd_t h = nullptr;
    yatz_cli_output_options opt{};
    // -100 marks a failed open, so that it can be told from the -1 that a failed close is expected
    // to give.
    if (module.open_file((char*)path.c_str(), &h, &opt))
        return -100;
    // These are EXPECT checks because gtest's ASSERT macros can't be used in a function that
    // returns a value. A failed call is therefore recorded and the remaining steps still run up to
    // the close.
    EXPECT_EQ(module.set_param(h, &param), 0);
    Headers headers(annexb);
    EXPECT_GT(module.write_headers(h, headers.nal), 0);
    for (size_t i = 0; i < pics.size(); i++) {
        // The vector index, not the pts, selects the unit, so pictures are numbered in the order
        // they are written even when their timestamps are reordered.
        Bytes frame = pack_nal(picture_unit((int)i, pics[i].size), annexb);
        yatz_picture pic;
        memset(&pic, 0, sizeof(pic));
        pic.i_pts = pics[i].pts;
        pic.i_type = pics[i].type;
        pic.b_keyframe = pics[i].keyframe;
        // A write must report the full packed size, prefix included.
        EXPECT_EQ(module.write_frame(h, frame.data(), (int)frame.size(), &pic), (int)frame.size());
    }
    // The two largest pts are passed through as given, not computed from pics; a variable-rate
    // test has to supply them itself.
    return module.close_file(h, largest, second);
}

std::vector<Picture> constant_rate(int n)
{
    std::vector<Picture> pics;
    // Picture i has pts i, and only the first is an IDR keyframe.
    for (int i = 0; i < n; i++)
        pics.push_back({i, i ? YATZ_TYPE_P : YATZ_TYPE_IDR, i == 0, 0});
    return pics;
}

// ---- a small EBML reader ----

struct Element
{
    // The ID is kept with its length marker bits, the way Matroska IDs are usually written, so it
    // compares directly with constants such as 0x1a45dfa3.
    uint32_t id;
    size_t size_bytes; // length of the size field
    uint64_t size;     // ~0 for unknown
    size_t start;      // offset of the ID
    size_t body;       // offset of the body
    std::vector<Element> children;
};

uint32_t read_id(const Bytes& b, size_t* pos)
{
    // The position of the first set bit gives the length: 0xa3 is one byte, 0x42 starts a two-byte
    // ID and 0x1a a four-byte one. The marker stays in the value, unlike in read_size.
    int len = b[*pos] & 0x80 ? 1 : b[*pos] & 0x40 ? 2 : b[*pos] & 0x20 ? 3 : 4;
    uint32_t id = 0;
    for (int i = 0; i < len; i++)
        id = id << 8 | b[(*pos)++];
    return id;
}

uint64_t read_size(const Bytes& b, size_t* pos, size_t* len_out)
{
    int len = 1;
    // The number of leading zero bits plus one is the length of the field. For 40 7f that is 2:
    // masking with 0x3f removes the marker from the first byte and leaves 0, and the second byte
    // makes the value 127.
    while (len <= 8 && !(b[*pos] & (0x80 >> (len - 1))))
        len++;
    uint64_t v = b[(*pos)++] & (0xff >> len);
    // A field whose value bits are all ones means an unknown size. Each further byte must be 0xff
    // too, so 0xff alone is unknown, while 7f fe is the ordinary size 16382.
    bool all_ones = v == (uint64_t)(0xff >> len);
    for (int i = 1; i < len; i++) {
        all_ones = all_ones && b[*pos] == 0xff;
        v = v << 8 | b[(*pos)++];
    }
    *len_out = (size_t)len;
    return all_ones ? ~0ull : v;
}

bool is_master(uint32_t id)
{
    // The containers that parse descends into: the EBML header, Segment, Info, Tracks, TrackEntry,
    // Video and Cluster. Any other ID stays a leaf with no children, so a test that looks inside a
    // new container must add its ID here.
    switch (id) {
    case 0x1a45dfa3:
    case 0x18538067:
    case 0x1549a966:
    case 0x1654ae6b:
    case 0xae:
    case 0xe0:
    case 0x1f43b675:
        return true;
    }
    return false;
}

std::vector<Element> parse(const Bytes& b, size_t pos, size_t end)
{
    std::vector<Element> out;
    while (pos < end) {
        Element e;
        e.start = pos;
        e.id = read_id(b, &pos);
        e.size = read_size(b, &pos, &e.size_bytes);
        e.body = pos;
        // An element of unknown size is taken to reach the end of its parent. That suits the
        // segment, which comes last, but a cluster of unknown size would swallow the clusters
        // after it.
        size_t stop = e.size == ~0ull ? end : pos + (size_t)e.size;
        EXPECT_LE(stop, end) << "element " << std::hex << e.id << " runs past its parent";
        // An element that overruns its parent is reported and dropped together with whatever
        // follows, so that no later read uses its false end.
        if (stop > end)
            break;
        if (is_master(e.id))
            e.children = parse(b, pos, stop);
        out.push_back(e);
        pos = stop;
    }
    return out;
}

const Element* find(const std::vector<Element>& list, uint32_t id)
{
    // Only this level is searched, and the first match wins. The pointer refers into the list, so
    // it is valid only while the list lives unchanged; nullptr means no such element.
    for (const Element& e : list)
        if (e.id == id)
            return &e;
    return nullptr;
}

std::vector<const Element*> find_all(const std::vector<Element>& list, uint32_t id)
{
    std::vector<const Element*> out;
    for (const Element& e : list)
        if (e.id == id)
            out.push_back(&e);
    return out;
}

uint64_t uint_value(const Bytes& b, const Element& e)
{
    // Big-endian, of whatever length the element has: the bytes c3 50 give 50000, and an empty
    // body gives 0.
    uint64_t v = 0;
    for (size_t i = 0; i < e.size; i++)
        v = v << 8 | b[e.body + i];
    return v;
}

float float_at(const Bytes& b, size_t pos)
{
    // Assembles the big-endian bytes into an integer first and copies its bits, so the result
    // doesn't depend on the host's byte order.
    uint32_t u = (uint32_t)b[pos] << 24 | (uint32_t)b[pos + 1] << 16 | (uint32_t)b[pos + 2] << 8 | b[pos + 3];
    float f;
    memcpy(&f, &u, 4);
    return f;
}

// A parsed file. The segment pointer refers into top, so a copy would still point into the object
// it was copied from. The accessors follow the chain without null checks and need a file that has
// a segment with a Tracks element and a track entry.
struct Mkv
{
    Bytes bytes;
    std::vector<Element> top;
    const Element* segment = nullptr;
    explicit Mkv(const std::string& path) : bytes(read_file(path))
    {
        top = parse(bytes, 0, bytes.size());
        segment = find(top, 0x18538067);
    }
    const Element* track_entry() const { return find(find(segment->children, 0x1654ae6b)->children, 0xae); }
    const Element* video() const { return find(track_entry()->children, 0xe0); }
    std::vector<const Element*> clusters() const { return find_all(segment->children, 0x1f43b675); }
};

// ---- Matroska layout ----

TEST(MkvOutput, HeaderBytesAndPatchedDuration)
{
    std::string path = temp_path("header.mkv");
    ASSERT_EQ(mux(yatz_mkv_output, path, base_param(), constant_rate(3), false), 0);
    Mkv m(path);
    const Bytes first9 = {0x1a, 0x45, 0xdf, 0xa3, 0xa3, 0x42, 0x86, 0x81, 0x01};
    // Stops here on a short file, because the slices below use fixed offsets.
    ASSERT_GE(m.bytes.size(), 200u);
    // The size byte 0xa3 stands for 35, so the EBML header ends at offset 5 + 35 = 40, exactly
    // where the segment's ID is expected next.
    EXPECT_EQ(Bytes(m.bytes.begin(), m.bytes.begin() + 9), first9);
    EXPECT_EQ(Bytes(m.bytes.begin() + 40, m.bytes.begin() + 45), (Bytes{0x18, 0x53, 0x80, 0x67, 0xff}));
    ASSERT_NE(m.segment, nullptr);
    // The byte after the segment's ID is 0xff, which read_size reports as unknown.
    EXPECT_EQ(m.segment->size, ~0ull);
    const Element* ebml = find(m.top, 0x1a45dfa3);
    EXPECT_EQ(uint_value(m.bytes, *find(ebml->children, 0x4287)), 2u); // no stereo mode

    const Element* info = find(m.segment->children, 0x1549a966);
    ASSERT_NE(info, nullptr);
    const Element* app = find(info->children, 0x4d80);
    EXPECT_EQ(std::string(m.bytes.begin() + app->body, m.bytes.begin() + app->body + app->size),
              "Plumo Matroska Writer b0");
    const Element* writing = find(info->children, 0x5741);
    EXPECT_EQ(std::string(m.bytes.begin() + writing->body, m.bytes.begin() + writing->body + writing->size),
              YATZ_CLI_VERSION_TEXT);
    // The timestamp scale in nanoseconds: one tick is 50 us, the unit of the durations and block
    // times checked below.
    EXPECT_EQ(uint_value(m.bytes, *find(info->children, 0x2ad7b1)), 50000u);
    const Element* duration = find(info->children, 0x4489);
    ASSERT_NE(duration, nullptr);
    // The writing application's length moves the Duration: 107 for 18 characters.
    EXPECT_EQ(duration->body, 89 + strlen(YATZ_CLI_VERSION_TEXT));
    // Three pictures of 40 ms: the last starts at 80 ms and lasts 40 ms.
    EXPECT_FLOAT_EQ(float_at(m.bytes, duration->body), 120e6f / 50000);

    const Element* te = m.track_entry();
    // The default duration of a picture in nanoseconds, 40 ms at 25 pictures a second.
    EXPECT_EQ(uint_value(m.bytes, *find(te->children, 0x23e383)), 40000000u);
    const Element* priv = find(te->children, 0x63a2);
    ASSERT_NE(priv, nullptr);
    // The decoder configuration record: version 1, then the profile, compatibility and level bytes
    // copied from the SPS, then 0xff for 4-byte unit lengths and 0xe1 for one SPS. Each parameter
    // set follows a two-byte length and has no packing prefix, unlike the units in the blocks.
    Bytes want = {1, 66, 0xc0, 30, 0xff, 0xe1, 0, (uint8_t)kSps.size()};
    want.insert(want.end(), kSps.begin(), kSps.end());
    want.insert(want.end(), {1, 0, (uint8_t)kPps.size()});
    want.insert(want.end(), kPps.begin(), kPps.end());
    EXPECT_EQ(Bytes(m.bytes.begin() + priv->body, m.bytes.begin() + priv->body + priv->size), want);

    // The SEI and the first picture share the first block.
    std::vector<const Element*> clusters = m.clusters();
    ASSERT_EQ(clusters.size(), 1u);
    std::vector<const Element*> blocks = find_all(clusters[0]->children, 0xa3);
    ASSERT_EQ(blocks.size(), 3u);
    Bytes first(m.bytes.begin() + blocks[0]->body, m.bytes.begin() + blocks[0]->body + blocks[0]->size);
    // Track number 1 as a one-byte field, a two-byte time of 0 relative to the cluster, and the
    // keyframe flag.
    Bytes expect_first = {0x81, 0, 0, 0x80};
    for (const Bytes& part : {pack_nal(kSei, false), pack_nal(picture_unit(0), false)})
        expect_first.insert(expect_first.end(), part.begin(), part.end());
    EXPECT_EQ(first, expect_first);
    // 40 ms is 800 ticks of 50 us.
    EXPECT_EQ(m.bytes[blocks[2]->body + 1] << 8 | m.bytes[blocks[2]->body + 2], 1600);
    EXPECT_EQ(m.bytes[blocks[2]->body + 3], 0);
    unlink(path.c_str());
}

// The size field of a block of n payload bytes (its size is n + 4).
TEST(MkvOutput, SizesUseTheShortestForm)
{
    // The cases sit on both sides of each length limit. One byte can hold 126 as 0xfe, but 127
    // would give 0xff, the mark for unknown size, so it needs 40 7f. In the same way 16383 can't
    // use 7f ff and moves to three bytes.
    struct Case
    {
        size_t block_size;
        Bytes field;
    } cases[] = {
        {126, {0xfe}},
        {127, {0x40, 0x7f}},
        {16382, {0x7f, 0xfe}},
        {16383, {0x20, 0x3f, 0xff}},
    };
    for (const Case& c : cases) {
        std::string path = temp_path("sizes.mkv");
        // Block body: 4 bytes of block header, the first picture's packed unit
        // of unit size s (4 + s bytes) and the SEI before it.
        size_t unit = c.block_size - 4 - 4 - pack_nal(kSei, false).size();
        ASSERT_EQ(mux(yatz_mkv_output, path, base_param(), {{0, YATZ_TYPE_IDR, 1, unit}}, false), 0);
        Mkv m(path);
        const Element* block = find(m.clusters().at(0)->children, 0xa3);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->size, c.block_size);
        // The block's ID is a single byte, so its size field runs from start + 1 to the body.
        EXPECT_EQ(Bytes(m.bytes.begin() + block->start + 1, m.bytes.begin() + block->body), c.field);
        unlink(path.c_str());
    }
}

// The display size only ever grows through the aspect ratio: 4:3 widens 1440 to 1920, while 3:4
// keeps the width and raises the height from 1080 to 1440. Packing 3 then halves the width and
// packing 4 the height, giving the size of one view. Packing 7 writes no stereo element at all,
// which differs from packing 6, where the element is present with value 0.
TEST(MkvOutput, DisplaySizeFromAspectRatioAndFramePacking)
{
    struct Case
    {
        int width, height, sar_w, sar_h, packing;
        uint64_t d_width, d_height;
        int stereo; // -1: none written
    } cases[] = {
        {1440, 1080, 4, 3, -1, 1920, 1080, -1},
        {1440, 1080, 3, 4, -1, 1440, 1440, -1},
        {1920, 1080, 0, 0, 3, 960, 1080, 1},
        {1920, 1080, 1, 1, 4, 1920, 540, 3},
        {1920, 1080, 0, 0, 6, 1920, 1080, 0},
        {1920, 1080, 0, 0, 7, 1920, 1080, -1},
    };
    for (const Case& c : cases) {
        std::string path = temp_path("display.mkv");
        yatz_param p = base_param(c.width, c.height);
        p.vui.i_sar_width = c.sar_w;
        p.vui.i_sar_height = c.sar_h;
        p.i_frame_packing = c.packing;
        ASSERT_EQ(mux(yatz_mkv_output, path, p, constant_rate(1), false), 0);
        Mkv m(path);
        const Element* v = m.video();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(uint_value(m.bytes, *find(v->children, 0xb0)), (uint64_t)c.width);
        EXPECT_EQ(uint_value(m.bytes, *find(v->children, 0xba)), (uint64_t)c.height);
        // Display unit 0 means that the two display values are in pixels.
        EXPECT_EQ(uint_value(m.bytes, *find(v->children, 0x54b2)), 0u);
        EXPECT_EQ(uint_value(m.bytes, *find(v->children, 0x54b0)), c.d_width) << c.packing;
        EXPECT_EQ(uint_value(m.bytes, *find(v->children, 0x54ba)), c.d_height) << c.packing;
        const Element* stereo = find(v->children, 0x53b8);
        EXPECT_EQ(stereo ? (int)uint_value(m.bytes, *stereo) : -1, c.stereo);
        // The document type version must be 3 when a stereo mode is written, even if its value is
        // 0, and 2 otherwise.
        EXPECT_EQ(uint_value(m.bytes, *find(find(m.top, 0x1a45dfa3)->children, 0x4287)), c.stereo >= 0 ? 3u : 2u);
        unlink(path.c_str());
    }
}

// With variable rate there is no fixed picture length, so no default duration may be written, and
// the length of the last picture has to come from the two pts values given at close.
TEST(MkvOutput, VariableRateUsesTheLastPtsGap)
{
    std::string path = temp_path("vfr.mkv");
    yatz_param p = base_param();
    p.b_vfr_input = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 1000; // ms
    std::vector<Picture> pics = {{0, YATZ_TYPE_IDR, 1, 0}, {30, YATZ_TYPE_P, 0, 0}, {100, YATZ_TYPE_P, 0, 0}};
    ASSERT_EQ(mux(yatz_mkv_output, path, p, pics, false, 100, 30), 0);
    Mkv m(path);
    EXPECT_EQ(find(m.track_entry()->children, 0x23e383), nullptr);
    const Element* duration = find(find(m.segment->children, 0x1549a966)->children, 0x4489);
    // Last start 100 ms plus the gap of the two largest pts, 70 ms.
    EXPECT_FLOAT_EQ(float_at(m.bytes, duration->body), 170e6f / 50000);
    unlink(path.c_str());
}

// The flags byte follows the picture type: 0x80 for the keyframe, 0x01 (discardable) for the B
// picture and 0 for P and BREF, since a BREF picture may be referenced by others.
TEST(MkvOutput, BlockFlagsAndASeiOnlyBlock)
{
    std::string path = temp_path("flags.mkv");
    std::vector<Picture> pics = {
        {0, YATZ_TYPE_IDR, 1, 0}, {2, YATZ_TYPE_P, 0, 0}, {1, YATZ_TYPE_B, 0, 0}, {3, YATZ_TYPE_BREF, 0, 0}};
    ASSERT_EQ(mux(yatz_mkv_output, path, base_param(), pics, false), 0);
    Mkv m(path);
    std::vector<const Element*> blocks = find_all(m.clusters().at(0)->children, 0xa3);
    ASSERT_EQ(blocks.size(), 4u);
    const uint8_t flags[] = {0x80, 0x00, 0x01, 0x00};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(m.bytes[blocks[i]->body + 3], flags[i]) << i;

    // Headers and no picture: one block holding the SEI alone.
    ASSERT_EQ(mux(yatz_mkv_output, path, base_param(), {}, false), 0);
    Mkv empty(path);
    blocks = find_all(empty.clusters().at(0)->children, 0xa3);
    ASSERT_EQ(blocks.size(), 1u);
    // The same block header as for a first picture, but without the keyframe flag, as there is no
    // picture to take it from.
    Bytes want = {0x81, 0, 0, 0};
    Bytes sei = pack_nal(kSei, false);
    want.insert(want.end(), sei.begin(), sei.end());
    EXPECT_EQ(Bytes(empty.bytes.begin() + blocks[0]->body, empty.bytes.begin() + blocks[0]->body + blocks[0]->size), want);
    unlink(path.c_str());
}

// A block stores its time as a signed 16-bit offset from its cluster, so at 50 us a tick a cluster
// can span at most 32767 ticks. A picture beyond that must open a new cluster, and so must the
// picture after a cluster has grown past 1 MiB.
TEST(MkvOutput, ClustersSplitOnTimecodeJumpsAndSize)
{
    std::string path = temp_path("clusters.mkv");
    yatz_param p = base_param();
    p.i_timebase_den = 1000; // pts in ms; 32767 ticks are 1638.35 ms
    std::vector<Picture> pics = {
        {0, YATZ_TYPE_IDR, 1, 0}, {1638, YATZ_TYPE_P, 0, 0}, {1639, YATZ_TYPE_P, 0, 0}, {1640, YATZ_TYPE_P, 0, 0}};
    // Then three pictures of 400 000 bytes: the third crosses 1 MiB.
    for (int i = 0; i < 3; i++)
        pics.push_back({1700 + i, YATZ_TYPE_P, 0, 400000});
    pics.push_back({1710, YATZ_TYPE_P, 0, 0});
    ASSERT_EQ(mux(yatz_mkv_output, path, p, pics, false), 0);
    Mkv m(path);
    std::vector<const Element*> clusters = m.clusters();
    ASSERT_EQ(clusters.size(), 3u);
    std::vector<uint64_t> timecodes;
    std::vector<size_t> counts;
    for (const Element* c : clusters) {
        // The cluster's own time, in ticks of 50 us: 1639 ms is 32780 and 1710 ms is 34200.
        timecodes.push_back(uint_value(m.bytes, *find(c->children, 0xe7)));
        counts.push_back(find_all(c->children, 0xa3).size());
    }
    // 1638 ms is 32760 ticks: still in the first cluster; 1639 ms is not.
    EXPECT_EQ(timecodes, (std::vector<uint64_t>{0, 32780, 34200}));
    // The second cluster holds the pictures at 1639, 1640, 1700, 1701 and 1702 ms. The picture
    // that crosses the size limit still belongs to it; the one at 1710 ms starts the third.
    EXPECT_EQ(counts, (std::vector<size_t>{2, 5, 1}));
    EXPECT_GT(clusters[1]->size, 1048576u);
    unlink(path.c_str());
}

// On a pipe the Duration keeps its placeholder and the close succeeds.
TEST(MkvOutput, PipeKeepsZeroDuration)
{
    // Without this, a write after the reader has gone would end the whole test process instead of
    // returning an error.
    signal(SIGPIPE, SIG_IGN);
    std::string fifo = temp_path("out.fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes got;
    // The reader needs its own thread: opening a FIFO for writing blocks until the other end is
    // open, and a full pipe blocks the writer. The main thread touches got only after the join.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        uint8_t buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
            got.insert(got.end(), buf, buf + n);
        if (fd >= 0)
            close(fd);
    });
    EXPECT_EQ(mux(yatz_mkv_output, fifo, base_param(), constant_rate(3), false), 0);
    reader.join();
    unlink(fifo.c_str());
    ASSERT_GT(got.size(), 200u);
    size_t pos = 89 + strlen(YATZ_CLI_VERSION_TEXT);
    // Starts 3 bytes before the Duration's body, so the slice covers its two-byte ID, the size
    // byte 0x84 for four bytes, and the float still at zero.
    EXPECT_EQ(Bytes(got.begin() + pos - 3, got.begin() + pos + 4), (Bytes{0x44, 0x89, 0x84, 0, 0, 0, 0}));
}

// ---- what mkvtoolnix reads ----

TEST(MkvOutput, MkvtoolnixReadsTheTrack)
{
    REQUIRE_MKVTOOLNIX();
    std::string path = temp_path("tool.mkv");
    yatz_param p = base_param(64, 64);
    p.vui.i_sar_width = 2;
    p.vui.i_sar_height = 1;
    p.i_frame_packing = 3;
    ASSERT_EQ(mux(yatz_mkv_output, path, p, constant_rate(5), false), 0);
    std::string json = run("mkvmerge -J '" + path + "'");
    // Aspect ratio 2:1 doubles the width to 128 and packing 3 halves it again, hence a display
    // size of 64x64. Five pictures of 40 ms make 200000000 ns.
    for (const char* field : {"\"codec_id\": \"V_MPEG4/ISO/AVC\"", "\"default_duration\": 40000000",
                              "\"muxing_application\": \"Plumo Matroska Writer b0\"", "\"pixel_dimensions\": \"64x64\"",
                              "\"display_dimensions\": \"64x64\"", "\"stereo_mode\": 1", "\"duration\": 200000000"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " not in\n" << json;
    EXPECT_NE(json.find("\"writing_application\": \"" YATZ_CLI_VERSION_TEXT "\""), std::string::npos) << json;
    std::string info = run("mkvinfo '" + path + "' 2>&1");
    EXPECT_NE(info.find("Duration: 00:00:00.200"), std::string::npos) << info;
    EXPECT_NE(info.find("Stereo mode: 1"), std::string::npos) << info;
    unlink(path.c_str());
}

// Split a byte stream into NAL units at 3- or 4-byte start codes.
std::vector<Bytes> annexb_units(const Bytes& b)
{
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // With a 4-byte start code the match begins at its second zero, so the first zero
                // would otherwise be counted as the end of the previous unit. Units that really
                // end in a zero byte would lose it; the ones used here don't.
                if (end > start && b[end - 1] == 0)
                    end--;
                units.emplace_back(b.begin() + start, b.begin() + end);
            }
            i += 3;
            start = i;
        } else
            i++;
    }
    if (start != std::string::npos)
        units.emplace_back(b.begin() + start, b.end());
    return units;
}

// The same pictures go to both modules, with length prefixes for Matroska and start codes for the
// raw file. Comparing split units rather than whole files lets the two streams differ in start
// code length. The parameter sets take part as well, though in the Matroska file they are stored
// outside the blocks.
TEST(MkvOutput, ExtractedTrackEqualsTheRawStream)
{
    REQUIRE_MKVTOOLNIX();
    std::string mkv = temp_path("same.mkv"), raw = temp_path("same.264"), extracted = temp_path("extracted.264");
    std::vector<Picture> pics = constant_rate(4);
    ASSERT_EQ(mux(yatz_mkv_output, mkv, base_param(), pics, false), 0);
    ASSERT_EQ(mux(yatz_raw_output, raw, base_param(), pics, true), 0);
    int status = -1;
    run("mkvextract '" + mkv + "' tracks '0:" + extracted + "' >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    std::vector<Bytes> from_mkv = annexb_units(read_file(extracted)), from_raw = annexb_units(read_file(raw));
    // Three header units and four pictures; the check also keeps two empty lists from passing as
    // equal.
    ASSERT_EQ(from_raw.size(), 7u);
    EXPECT_EQ(from_mkv, from_raw);

    // Timestamps of the blocks as mkvtoolnix sees them.
    std::string ts = temp_path("ts.txt");
    run("mkvextract '" + mkv + "' timestamps_v2 '0:" + ts + "' >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    Bytes t = read_file(ts);
    EXPECT_NE(std::string(t.begin(), t.end()).find("0\n40\n80\n120\n"), std::string::npos);
    unlink(mkv.c_str());
    unlink(raw.c_str());
    unlink(extracted.c_str());
    unlink(ts.c_str());
}

// ---- raw output and failed closes ----

TEST(RawOutput, HoldsTheUnitsAsGiven)
{
    std::string path = temp_path("plain.264");
    std::vector<Picture> pics = constant_rate(3);
    ASSERT_EQ(mux(yatz_raw_output, path, base_param(), pics, true), 0);
    Headers h(true);
    Bytes want = h.buffer;
    for (int i = 0; i < 3; i++) {
        Bytes f = pack_nal(picture_unit(i), true);
        want.insert(want.end(), f.begin(), f.end());
    }
    // The raw module must add, drop and reorder nothing: the file is the header buffer followed by
    // each packed picture.
    EXPECT_EQ(read_file(path), want);
    unlink(path.c_str());
}

// A full disk shows only when the last buffered bytes are written at close.
TEST(OutputClose, FailedLastWriteIsReported)
{
    // Every write to this device fails with a full-disk error. The data is small enough to stay
    // buffered, so the checks inside mux still see successful writes and the error comes only from
    // close_file.
    if (access("/dev/full", W_OK))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_NE(mux(yatz_raw_output, "/dev/full", base_param(), constant_rate(2), true), 0);
    EXPECT_EQ(mux(yatz_mkv_output, "/dev/full", base_param(), constant_rate(2), false), -1);
}

} // namespace
