// Streams of the zorv program on which refdec and libde265 disagree, each
// settled against H.265 itself: the samples in dispute are computed here
// from the standard's equations (sample adaptive offset on the deblocked
// picture, 8.7.3; picture order count and reference marking, 8.3.1 and
// 8.3.2; the scaling lists of the SPS, 7.3.4 and 7.4.5), never taken from
// either decoder. Each test names the decoder that is wrong, in what, and
// shows it; the stream is then checked with the decoder that is right.
#include "tests/support/streamcheck.h"
#include "tests/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace zorv_test;
using testsupport::tempPath;
using testsupport::writeFile;

namespace {

const char* const program = ZORV_PROGRAM;

// The first pictures of a clip, cropped from the top left, as a Y4M input.
struct Input
{
    Clip clip;
    std::string path;

    Input(const char* name, int pictures, int width = 0, int height = 0)
    {
        std::string error;
        if (!loadClip(name, 0, pictures, clip, error))
        {
            ADD_FAILURE() << error;
            return;
        }
        if (width)
            clip = cropped(clip, width, height);
        path = tempPath("input.y4m");
        if (!writeY4M(path, clip))
        {
            ADD_FAILURE() << "cannot write " << path;
            path.clear();
        }
    }
    ~Input()
    {
        if (!path.empty())
            remove(path.c_str());
    }
};

::testing::AssertionResult encode(const Input& in, const std::vector<std::string>& options, const std::string& name,
                                  EncodeResult& result, bool secondDecoder)
{
    if (in.path.empty())
        return ::testing::AssertionFailure() << "no input";
    EncodeJob job = fileJob(options, in.clip, in.path);
    job.secondDecoder = secondDecoder;
    return encodeAndCheck(program, job, name, result);
}

bool readBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// libde265's pictures before SAO: deblocked, or with neither in-loop filter.
::testing::AssertionResult secondDecoderUnfiltered(const std::string& streamPath, bool deblock,
                                                   std::vector<uint8_t>& decoded)
{
    const std::string yuv = streamPath + (deblock ? ".deblocked.yuv" : ".unfiltered.yuv");
    std::string out;
    const int rc = streamcheck::run(std::string("libde265-dec265 -q -t 0 --disable-sao ") +
                                        (deblock ? "" : "--disable-deblocking ") + "-o " + streamcheck::quote(yuv) +
                                        " " + streamcheck::quote(streamPath),
                                    out);
    const bool ok = rc == 0 && readBytes(yuv, decoded);
    remove(yuv.c_str());
    if (!ok)
        return ::testing::AssertionFailure() << "libde265-dec265 without SAO failed (" << rc << "): " << out;
    return ::testing::AssertionSuccess();
}

// One plane of one picture of a raw 8-bit decode.
struct Plane
{
    std::vector<uint8_t> s;
    int w = 0, h = 0;

    Plane(const std::vector<uint8_t>& raw, const Clip& layout, int picture, int plane)
        : w(layout.planeWidth(plane)), h(layout.planeHeight(plane))
    {
        size_t at = (size_t)picture * layout.pictureBytes();
        for (int p = 0; p < plane; p++)
            at += layout.planeBytes(p);
        if (at + layout.planeBytes(plane) <= raw.size())
            s.assign(raw.begin() + (std::ptrdiff_t)at, raw.begin() + (std::ptrdiff_t)(at + layout.planeBytes(plane)));
        else
            ADD_FAILURE() << "picture " << picture << " plane " << plane << " is missing";
    }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    int at(int x, int y) const { return s.empty() ? 0 : s[(size_t)y * w + x]; }
    void set(int x, int y, int v)
    {
        if (!s.empty())
            s[(size_t)y * w + x] = (uint8_t)v;
    }
};

typedef std::pair<int, int> Pos;   // x, y

// ---- H.265 8.7.3 -------------------------------------------------------------

// Whether the neighbour (nx, ny) of the sample (x, y) takes part in the edge
// offset of the sample (else SaoOffsetVal is not applied to it).
typedef std::function<bool(int x, int y, int nx, int ny)> Usable;

const int s_eoDx[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
const int s_eoDy[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };

int sign(int v) { return (v > 0) - (v < 0); }
int clip8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// edgeIdx of the sample for one edge-offset class, or -1 when a neighbour
// does not take part.
int edgeIdx(const Plane& d, int x, int y, int cls, const Usable& usable)
{
    int e = 2;
    for (int k = 0; k < 2; k++)
    {
        const int nx = x + s_eoDx[cls][k], ny = y + s_eoDy[cls][k];
        if (!d.inside(nx, ny) || !usable(x, y, nx, ny))
            return -1;
        e += sign(d.at(x, y) - d.at(nx, ny));
    }
    return e == 2 ? 0 : e < 2 ? e + 1 : e;
}

// The SAO parameters of one CTB of one plane as far as its samples tell
// them: no offset, an edge class with an offset per edgeIdx 1..4, or band
// offset with an offset per band; offsets no sample shows are unknown.
struct SaoGuess
{
    int type = -1;   // -1 none, 0..3 edge class, 4 band offset
    int offset[32];
    bool known[32];
};

// Every guess that the samples of the CTB outside `questioned` agree with:
// each of them goes from the deblocked plane `d` to the final plane `f` by
// the offset process of H.265 8.7.3 with that guess.
std::vector<SaoGuess> guessSao(const Plane& d, const Plane& f, int x0, int y0, int size, const Usable& usable,
                               const std::set<Pos>& questioned)
{
    std::vector<SaoGuess> kept;
    for (int type = -1; type <= 4; type++)
    {
        SaoGuess g;
        g.type = type;
        for (int i = 0; i < 32; i++)
            g.known[i] = false, g.offset[i] = 0;
        bool agrees = true;
        std::vector<std::pair<int, Pos>> clipped;   // the offset index of a sample that ends at 0 or 255
        for (int y = y0; y < y0 + size && y < d.h && agrees; y++)
            for (int x = x0; x < x0 + size && x < d.w && agrees; x++)
            {
                if (questioned.count(Pos(x, y)))
                    continue;
                const int in = d.at(x, y), out = f.at(x, y);
                const int idx = type < 0 ? 0 : type == 4 ? (in >> 3) : edgeIdx(d, x, y, type, usable);
                if (type < 4 && idx <= 0)
                {
                    agrees = in == out;
                    continue;
                }
                if (out == 0 || out == 255)
                {
                    clipped.push_back(std::make_pair(idx, Pos(x, y)));
                    continue;
                }
                if (g.known[idx] && g.offset[idx] != out - in)
                    agrees = false;
                g.known[idx] = true;
                g.offset[idx] = out - in;
            }
        // Edge offsets of edgeIdx 1 and 2 are positive, of 3 and 4 negative
        // (7.4.9.3.2); at most four bands carry an offset.
        int bands = 0;
        for (int i = 0; i < 32 && agrees; i++)
            if (g.known[i])
            {
                if (type < 4 && ((i <= 2 && g.offset[i] < 0) || (i >= 3 && g.offset[i] > 0)))
                    agrees = false;
                bands += type == 4 && g.offset[i] != 0;
            }
        for (const auto& c : clipped)
            if (g.known[c.first] && clip8(d.at(c.second.first, c.second.second) + g.offset[c.first]) !=
                                        f.at(c.second.first, c.second.second))
                agrees = false;
        if (agrees && bands <= 4)
            kept.push_back(g);
    }
    return kept;
}

// The sample after SAO with one guess, -1 when the guess leaves it open.
int saoSample(const SaoGuess& g, const Plane& d, int x, int y, const Usable& usable)
{
    const int in = d.at(x, y);
    if (g.type < 0)
        return in;
    if (g.type == 4)
    {
        const int band = in >> 3;
        if (g.known[band])
            return clip8(in + g.offset[band]);
        int bands = 0;
        for (int i = 0; i < 32; i++)
            bands += g.known[i] && g.offset[i] != 0;
        return bands == 4 ? in : -1;
    }
    const int idx = edgeIdx(d, x, y, g.type, usable);
    if (idx <= 0)
        return in;
    return g.known[idx] ? clip8(in + g.offset[idx]) : -1;
}

// The value every guess gives the sample, or -1 when they differ or one
// leaves it open (or no guess is left).
int settled(const std::vector<SaoGuess>& guesses, const Plane& d, int x, int y, const Usable& usable)
{
    int v = -1;
    for (const SaoGuess& g : guesses)
    {
        const int s = saoSample(g, d, x, y, usable);
        if (s < 0 || (v >= 0 && s != v))
            return -1;
        v = s;
    }
    return v;
}

// ---- Header trace -------------------------------------------------------------

struct Geometry
{
    int width = 0, height = 0, ctu = 0, cols = 0;
    std::vector<int> sliceStarts;   // CTU addresses of the first picture's slices

    int sliceAt(int lumaX, int lumaY) const
    {
        const int addr = (lumaY / ctu) * cols + lumaX / ctu;
        int s = 0;
        while (s + 1 < (int)sliceStarts.size() && sliceStarts[s + 1] <= addr)
            s++;
        return s;
    }
};

Geometry geometryOf(const streamcheck::Trace& t)
{
    Geometry g;
    g.width = (int)t.get("pic_width_in_luma_samples");
    g.height = (int)t.get("pic_height_in_luma_samples");
    g.ctu = 8 << (t.get("log2_min_luma_coding_block_size_minus3") + t.get("log2_diff_max_min_luma_coding_block_size"));
    g.cols = (g.width + g.ctu - 1) / g.ctu;
    for (const auto& f : t.fields)
        if (f.name == "first_slice_segment_in_pic_flag" && f.value)
        {
            if (!g.sliceStarts.empty())
                break;
            g.sliceStarts.push_back(0);
        }
        else if (f.name == "slice_segment_address" && !g.sliceStarts.empty())
            g.sliceStarts.push_back((int)f.value);
    return g;
}

} // namespace

// libde265 (1.0.11, sao.cc apply_sao_internal) finds the slice of a chroma
// CTB at the CTB's chroma sample position read as a luma position, which in
// 4:2:0 lies halfway between the CTB and the top left of the picture. Where
// that position belongs to an earlier slice, libde265 takes the neighbours
// of the CTB's border samples for samples of another slice and, with loop
// filtering across slices off, leaves out their edge offsets (and applies
// offsets across the slice border above, which H.265 leaves out). H.265 8.7.3 compares the slice of each
// neighbour with the slice of the sample itself. The stream (one CIF
// picture in three slices) goes to refdec; the test computes every border
// sample of those CTBs by 8.7.3 with the CTB's offsets read off its other
// samples, and shows that libde265 parts from the recon only where its
// lookup does.
TEST(DecoderDisagreement, SaoAtSliceBordersComparesTheSliceOfEachSample)
{
    const Input in("dog_352x288_41f.y4m", 1);
    EncodeResult r;
    ASSERT_TRUE(encode(in, { "--slices", "3", "--keyint", "1", "--frames", "1" }, "slices", r, false));

    streamcheck::Trace trace;
    ASSERT_TRUE(streamcheck::traceHeaders(r.streamPath, trace));
    const Geometry geo = geometryOf(trace);
    ASSERT_EQ(geo.sliceStarts.size(), 3u);
    ASSERT_EQ(trace.get("pps_loop_filter_across_slices_enabled_flag"), 0);
    ASSERT_EQ(trace.get("chroma_format_idc"), 1);

    std::vector<uint8_t> deblocked, second;
    ASSERT_TRUE(secondDecoderUnfiltered(r.streamPath, true, deblocked));
    ASSERT_TRUE(streamcheck::secondDecoderRaw(r.streamPath, second));
    EXPECT_EQ(Plane(second, in.clip, 0, 0).s, Plane(r.recon, in.clip, 0, 0).s) << "libde265 luma";

    // H.265: a neighbour in another slice than the sample does not take part.
    const Usable standard = [&](int x, int y, int nx, int ny) {
        return geo.sliceAt(2 * nx, 2 * ny) == geo.sliceAt(2 * x, 2 * y);
    };
    const int ctb = geo.ctu / 2;
    int questionedCount = 0, open = 0, parted = 0;
    for (int p = 1; p < 3; p++)
    {
        SCOPED_TRACE(p == 1 ? "Cb" : "Cr");
        const Plane d(deblocked, in.clip, 0, p), rec(r.recon, in.clip, 0, p), lib(second, in.clip, 0, p);
        std::set<Pos> explained;
        for (int y0 = 0; y0 < d.h; y0 += ctb)
            for (int x0 = 0; x0 < d.w; x0 += ctb)
            {
                const int misread = geo.sliceAt(x0, y0);
                if (misread == geo.sliceAt(2 * x0, 2 * y0))
                    continue;
                const int x1 = std::min(x0 + ctb, d.w) - 1, y1 = std::min(y0 + ctb, d.h) - 1;
                // libde265: border samples count a neighbour in when its
                // slice is the misread one.
                const Usable libde265 = [&](int x, int y, int nx, int ny) {
                    if (x != x0 && x != x1 && y != y0 && y != y1)
                        return true;
                    return geo.sliceAt(2 * nx, 2 * ny) == misread;
                };
                std::set<Pos> border;
                for (int y = y0; y <= y1; y++)
                    for (int x = x0; x <= x1; x++)
                        if (x == x0 || x == x1 || y == y0 || y == y1)
                            border.insert(Pos(x, y));
                const std::vector<SaoGuess> guesses = guessSao(d, rec, x0, y0, ctb, standard, border);
                ASSERT_FALSE(guesses.empty()) << "no SAO parameters fit the CTB at (" << x0 << ", " << y0 << ")";
                for (const Pos& s : border)
                {
                    questionedCount++;
                    explained.insert(s);
                    const int want = settled(guesses, d, s.first, s.second, standard);
                    const int theirs = settled(guesses, d, s.first, s.second, libde265);
                    if (want < 0 || theirs < 0)
                    {
                        open++;
                        continue;
                    }
                    EXPECT_EQ(rec.at(s.first, s.second), want) << "recon at (" << s.first << ", " << s.second << ")";
                    EXPECT_EQ(lib.at(s.first, s.second), theirs)
                        << "libde265 at (" << s.first << ", " << s.second << ")";
                    parted += want != theirs;
                }
            }
        for (int y = 0; y < d.h; y++)
            for (int x = 0; x < d.w; x++)
                if (lib.at(x, y) != rec.at(x, y))
                {
                    EXPECT_TRUE(explained.count(Pos(x, y)))
                        << "libde265 parts from the recon at (" << x << ", " << y << "), which its slice lookup does "
                        << "not explain";
                }
    }
    EXPECT_GT(parted, 0) << "no border sample whose offset depends on the slice lookup";
    EXPECT_LT(open * 10, questionedCount) << open << " of " << questionedCount << " border samples left open";
}

// refdec (FFmpeg 5.1, hevc_filter.c) deblocks the horizontal chroma edges of
// a CTB only up to 8 chroma columns short of its right border, leaving them
// to the CTB on the right, and runs SAO on the CTB up and left of the one it
// has just deblocked (deblocking_filter_CTB, ff_hevc_hls_filter). With 16x16
// CTBs in 4:2:0 those 8 columns are the whole chroma CTB: SAO of a CTB reads
// the first column of its right neighbour across the edge below before that
// edge is filtered, so the last column's two bottom samples may get other
// edge offsets. H.265 8.7 deblocks the whole picture before SAO. The stream
// (one 224x240 picture of screen content, 16x16 CTUs) goes to libde265
// alone, which equals the recon; the test computes the samples in dispute
// by 8.7.3 on the deblocked picture, with the CTB's offsets read off its
// other samples, and shows that refdec parts from the recon only there.
TEST(DecoderDisagreement, SaoOfCtu16ChromaCornersReadsTheDeblockedPicture)
{
    const Input in("screen_1280x720_60f.y4m", 1, 224, 240);
    ASSERT_FALSE(in.path.empty());
    EncodeJob job = fileJob({ "--ctu", "16", "--min-cu-size", "8", "--frames", "1" }, in.clip, in.path);
    job.referenceDecoder = false;
    EncodeResult r;
    ASSERT_TRUE(encodeAndCheck(program, job, "ctu16", r));

    std::vector<uint8_t> first, deblocked, unfiltered;
    ASSERT_TRUE(streamcheck::decodeRaw(r.streamPath, first));
    ASSERT_TRUE(secondDecoderUnfiltered(r.streamPath, true, deblocked));
    ASSERT_TRUE(secondDecoderUnfiltered(r.streamPath, false, unfiltered));
    EXPECT_EQ(Plane(first, in.clip, 0, 0).s, Plane(r.recon, in.clip, 0, 0).s) << "refdec luma";

    const Usable inside = [](int, int, int, int) { return true; };
    const int ctb = 8;
    int questionedCount = 0, open = 0, dependent = 0;
    for (int p = 1; p < 3; p++)
    {
        SCOPED_TRACE(p == 1 ? "Cb" : "Cr");
        const Plane d(deblocked, in.clip, 0, p), rec(r.recon, in.clip, 0, p), ref(first, in.clip, 0, p),
            pre(unfiltered, in.clip, 0, p);
        std::set<Pos> questioned;
        for (int y0 = 0; y0 + ctb < d.h; y0 += ctb)
            for (int x0 = 0; x0 + ctb < d.w; x0 += ctb)
            {
                // The samples whose edge-offset neighbours include the first
                // column of the right neighbour on either side of the edge below.
                const std::set<Pos> corner = { Pos(x0 + ctb - 1, y0 + ctb - 2), Pos(x0 + ctb - 1, y0 + ctb - 1) };
                const std::vector<SaoGuess> guesses = guessSao(d, rec, x0, y0, ctb, inside, corner);
                ASSERT_FALSE(guesses.empty()) << "no SAO parameters fit the CTB at (" << x0 << ", " << y0 << ")";
                // The picture with those samples of the right neighbour as
                // they were before deblocking: a corner sample whose value
                // changes with them depends on the order of the filters.
                Plane early = d;
                for (int y = y0 + ctb - 1; y <= y0 + ctb; y++)
                    early.set(x0 + ctb, y, pre.at(x0 + ctb, y));
                for (const Pos& s : corner)
                {
                    questionedCount++;
                    questioned.insert(s);
                    const int want = settled(guesses, d, s.first, s.second, inside);
                    if (want < 0)
                    {
                        open++;
                        continue;
                    }
                    EXPECT_EQ(rec.at(s.first, s.second), want) << "recon at (" << s.first << ", " << s.second << ")";
                    const int soon = settled(guesses, early, s.first, s.second, inside);
                    dependent += soon >= 0 && soon != want;
                }
            }
        for (int y = 0; y < d.h; y++)
            for (int x = 0; x < d.w; x++)
                if (ref.at(x, y) != rec.at(x, y))
                {
                    EXPECT_TRUE(questioned.count(Pos(x, y)))
                        << "refdec parts from the recon at (" << x << ", " << y << "), away from the CTB corners";
                }
    }
    EXPECT_GT(dependent, 0) << "no corner sample whose offset depends on the deblocking of the edge below";
    EXPECT_LT(open * 10, questionedCount) << open << " of " << questionedCount << " corner samples left open";
}

namespace {

// ---- H.265 8.3.1 and 8.3.2 ------------------------------------------------------

// A picture of the stream as its first slice segment header gives it.
struct CodedPicture
{
    int nal = -1, tid = 0, lsb = 0;
    std::vector<int> deltas;   // the short-term RPS: DeltaPocS0 then DeltaPocS1
    std::vector<bool> used;
};

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// The pictures of the trace in decoding order. The model reads explicit
// short-term sets in slice headers only: a stream with sets in the SPS or
// long-term pictures fails the test.
std::vector<CodedPicture> codedPictures(const streamcheck::Trace& t, int& maxLsb)
{
    std::vector<CodedPicture> pics;
    EXPECT_EQ(t.get("num_short_term_ref_pic_sets"), 0);
    EXPECT_EQ(t.get("long_term_ref_pics_present_flag"), 0);
    maxLsb = 1 << (t.get("log2_max_pic_order_cnt_lsb_minus4") + 4);
    int nal = -1, tid = 0, before = 0, after = 0;
    bool inPicture = false;
    for (const auto& f : t.fields)
    {
        if (f.name == "nal_unit_type")
            nal = (int)f.value, inPicture = false;
        else if (f.name == "nuh_temporal_id_plus1")
            tid = (int)f.value - 1;
        else if (f.name == "first_slice_segment_in_pic_flag")
        {
            inPicture = f.value != 0;
            if (inPicture)
            {
                pics.push_back(CodedPicture());
                pics.back().nal = nal;
                pics.back().tid = tid;
            }
        }
        else if (!inPicture)
            continue;
        else if (f.name == "slice_pic_order_cnt_lsb")
            pics.back().lsb = (int)f.value;
        else if (f.name == "num_negative_pics")
            before = after = 0;
        else if (startsWith(f.name, "delta_poc_s0_minus1"))
        {
            before -= (int)f.value + 1;
            pics.back().deltas.push_back(before);
        }
        else if (startsWith(f.name, "delta_poc_s1_minus1"))
        {
            after += (int)f.value + 1;
            pics.back().deltas.push_back(after);
        }
        else if (startsWith(f.name, "used_by_curr_pic_s0_flag") || startsWith(f.name, "used_by_curr_pic_s1_flag"))
            pics.back().used.push_back(f.value != 0);
        else if (f.name == "inter_ref_pic_set_prediction_flag" || f.name == "short_term_ref_pic_set_idx")
            ADD_FAILURE() << f.name << " is outside the model";
    }
    return pics;
}

bool isIrap(int nal) { return nal >= 16 && nal <= 23; }
bool isRasl(int nal) { return nal == 8 || nal == 9; }
bool isRadl(int nal) { return nal == 6 || nal == 7; }
bool isSubLayerNonReference(int nal) { return nal <= 14 && !(nal & 1); }

// Decodes the pictures' order counts and reference marking as H.265 8.3.1
// and 8.3.2 do and requires every reference the RPS marks for use by the
// picture to be in the DPB. Returns how many RASL pictures use a reference
// that precedes their CRA picture in decoding order.
int raslPicturesUsingEarlierReferences(const std::vector<CodedPicture>& pics, int maxLsb)
{
    struct Held
    {
        int poc, order;
        bool marked;
    };
    std::vector<Held> dpb;
    int prevLsb = 0, prevMsb = 0, irapOrder = 0, found = 0;
    for (int n = 0; n < (int)pics.size(); n++)
    {
        const CodedPicture& c = pics[n];
        SCOPED_TRACE(::testing::Message() << "picture " << n << " (NAL type " << c.nal << ")");
        // IDR and BLA pictures and the first picture have NoRaslOutputFlag 1
        // (8.1.3; the stream holds no end of sequence): a CRA picture later
        // in the stream has its RASL pictures decoded.
        const bool noRaslOutput = isIrap(c.nal) && (n == 0 || c.nal != 21);
        int msb = prevMsb;
        if (noRaslOutput)
            msb = 0;
        else if (c.lsb < prevLsb && prevLsb - c.lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (c.lsb > prevLsb && c.lsb - prevLsb > maxLsb / 2)
            msb = prevMsb - maxLsb;
        const int poc = msb + c.lsb;
        if (c.tid == 0 && !isRasl(c.nal) && !isRadl(c.nal) && !isSubLayerNonReference(c.nal))
        {
            prevLsb = c.lsb;
            prevMsb = msb;
        }
        if (isIrap(c.nal))
            irapOrder = n;

        if (isIrap(c.nal) && noRaslOutput)
            for (Held& h : dpb)
                h.marked = false;
        EXPECT_EQ(c.deltas.size(), c.used.size());
        std::set<int> kept;
        bool earlier = false;
        for (size_t i = 0; i < c.deltas.size() && i < c.used.size(); i++)
        {
            const int ref = poc + c.deltas[i];
            kept.insert(ref);
            const Held* h = nullptr;
            for (const Held& d : dpb)
                if (d.marked && d.poc == ref)
                    h = &d;
            if (c.used[i])
            {
                EXPECT_NE(h, nullptr) << "POC " << poc << " uses POC " << ref << ", which is not in the DPB";
            }
            earlier |= c.used[i] && h && h->order < irapOrder;
        }
        if (isRasl(c.nal) && earlier)
            found++;
        for (Held& h : dpb)
            if (!kept.count(h.poc))
                h.marked = false;
        Held cur = { poc, n, true };
        dpb.push_back(cur);
    }
    return found;
}

// The stream's NAL units, each with its start code.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); i++)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
        {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); k++)
        units.emplace_back(stream.begin() + (std::ptrdiff_t)starts[k],
                           stream.begin() + (std::ptrdiff_t)(k + 1 < starts.size() ? starts[k + 1] : stream.size()));
    return units;
}

int nalType(const std::vector<uint8_t>& unit)
{
    const size_t at = unit[2] == 1 ? 3 : 4;
    return unit.size() > at ? unit[at] >> 1 & 0x3f : -1;
}

} // namespace

// libde265 (1.0.11, decctx.cc read_sps_NAL) compares a repeated SPS with the
// one it holds through operator==, which also compares sub-layer profile
// data that a stream of one sub-layer does not carry (7.3.3) and that it
// leaves uninitialised: a byte-identical SPS may count as new. It then
// refuses every reference picture decoded under the SPS it replaced
// (motion.cc, "rejecting reference image created with different sps"),
// which the RASL pictures of a CRA picture in mid-stream use: "non-existing
// reference picture accessed". H.265 7.4.3.2.1 requires an SPS repeated
// inside a coded video sequence to be the same; a CRA picture that is not
// the first has NoRaslOutputFlag 0 (8.1.3), so its RASL pictures are decoded
// from the references its RPS keeps (8.3.2). The stream (open GOP, headers
// repeated at each keyframe) goes to refdec; the test checks its repeated
// parameter sets, decodes its reference marking with the model above, and
// shows libde265 decoding it once the repeated SPSs, identical to the
// first, are left out.
TEST(DecoderDisagreement, RaslPicturesAfterRepeatedHeadersFindTheirReferences)
{
    const Input in("dog_352x288_41f.y4m", 12, 128, 128);
    EncodeResult r;
    ASSERT_TRUE(encode(in, { "--keyint", "8", "--frames", "12", "--repeat-headers" }, "repeat", r, false));

    const std::vector<std::vector<uint8_t>> units = nalUnits(r.stream);
    std::vector<uint8_t> firstSps, withoutRepeats;
    int spsCount = 0, vpsCount = 0;
    std::vector<uint8_t> firstVps;
    for (const auto& u : units)
    {
        const int type = nalType(u);
        EXPECT_NE(type, 36) << "an end of sequence, which the model leaves out";
        if (type == 33)
        {
            if (!spsCount++)
                firstSps = u;
            else
            {
                EXPECT_EQ(u, firstSps) << "SPS " << spsCount << " differs from the first";
                continue;
            }
        }
        if (type == 32)
        {
            if (!vpsCount++)
                firstVps = u;
            else
                EXPECT_EQ(u, firstVps) << "VPS " << vpsCount << " differs from the first";
        }
        withoutRepeats.insert(withoutRepeats.end(), u.begin(), u.end());
    }
    EXPECT_GE(spsCount, 2) << "the headers are not repeated";

    streamcheck::Trace trace;
    ASSERT_TRUE(streamcheck::traceHeaders(r.streamPath, trace));
    EXPECT_EQ(trace.get("sps_max_sub_layers_minus1"), 0);
    int maxLsb = 0;
    const std::vector<CodedPicture> pics = codedPictures(trace, maxLsb);
    ASSERT_EQ(pics.size(), in.clip.pictures.size());
    EXPECT_GT(raslPicturesUsingEarlierReferences(pics, maxLsb), 0)
        << "no RASL picture uses a reference from before its CRA picture";

    const std::string stripped = tempPath("repeat-one-sps.hevc");
    ASSERT_TRUE(streamcheck::writeFile(stripped, withoutRepeats));
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(streamcheck::decodeRaw(stripped, first));
    EXPECT_TRUE(samePictures(first, r.recon, in.clip, "refdec output without the repeated SPSs"));
    ASSERT_TRUE(streamcheck::secondDecoderRaw(stripped, second));
    EXPECT_TRUE(samePictures(second, r.recon, in.clip, "libde265-dec265 output without the repeated SPSs"));
    remove(stripped.c_str());
}

namespace {

// ---- H.265 7.3.4 and 7.4.5 -------------------------------------------------------

// A scaling-list file: list (s, l) at (row, column) of its 4x4 or 8x8 form,
// and the DC of the 16x16 and 32x32 lists.
std::string scalingListFile(const std::function<int(int s, int l, int row, int col)>& value,
                            const std::function<int(int s, int l)>& dc)
{
    static const char* const planes[3] = { "LUMA", "CHROMAU", "CHROMAV" };
    std::string text;
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
        {
            const int block = 4 << s, side = s ? 8 : 4;
            const std::string name = std::string(l < 3 ? "INTRA" : "INTER") + std::to_string(block) + "X" +
                                     std::to_string(block) + "_" + planes[l % 3];
            text += name + " =\n";
            for (int y = 0; y < side; y++)
                for (int x = 0; x < side; x++)
                    text += std::to_string(value(s, l, y, x)) + (x + 1 < side ? "," : "\n");
            if (s >= 2)
                text += name + "_DC =\n" + std::to_string(dc(s, l)) + "\n";
        }
    return text;
}

// The up-right diagonal scan of an 8x8 block (6.5.3) as (column, row).
std::vector<Pos> diagonalScan8()
{
    std::vector<Pos> scan;
    for (int line = 0; line < 15; line++)
        for (int y = line; y >= 0; y--)
            if (line - y < 8 && y < 8)
                scan.push_back(Pos(line - y, y));
    return scan;
}

} // namespace

// libde265 (1.0.11) reads the 32x32 inter luma list of the SPS into list 3
// of size 3 (sps.cc read_scaling_list) but scales inter luma 32x32 blocks
// with list 1 of size 3 (transform.cc: matrixID = cIdx + 1 for 32x32 blocks),
// which holds the 8x8 intra Cb list upsampled, the copy it makes for 4:4:4
// chroma. H.265 7.4.5 (Table 7-4) scales them with ScalingFactor of sizeId 3
// and matrixId 3, the list the SPS codes second at that size. The stream
// (I, P and B pictures with a 32x32 inter list of its own) goes to refdec,
// whose SPS carries that list; libde265 parts from the recon from the first
// inter picture on, and agrees with it once the 8x8 intra Cb list is made
// the same as the 32x32 inter one.
TEST(DecoderDisagreement, Inter32x32LumaBlocksUseTheInter32x32List)
{
    const Input in("dog_352x288_41f.y4m", 3, 128, 128);
    ASSERT_FALSE(in.path.empty());
    // Flat lists, but for the 32x32 inter luma list (and, in the second
    // file, the 8x8 intra Cb list) rising from 8 at DC.
    const auto rising = [](int row, int col) { return 8 + row + col; };
    const std::function<int(int, int)> dc = [](int s, int l) { return s == 3 && l == 3 ? 8 : 16; };
    const std::string files[2] = {
        scalingListFile([&](int s, int l, int row, int col) { return s == 3 && l == 3 ? rising(row, col) : 16; }, dc),
        scalingListFile([&](int s, int l, int row, int col) {
            return (s == 3 && l == 3) || (s == 1 && l == 1) ? rising(row, col) : 16;
        }, dc),
    };
    for (int k = 0; k < 2; k++)
    {
        SCOPED_TRACE(k ? "8x8 intra Cb list equal to the 32x32 inter one" : "32x32 inter list of its own");
        const std::string listPath = tempPath(std::string("lists") + std::to_string(k) + ".txt");
        writeFile(listPath, files[k]);
        EncodeResult r;
        ASSERT_TRUE(
            encode(in, { "--scaling-list", listPath, "--frames", "3" }, "lists" + std::to_string(k), r, k == 1));
        remove(listPath.c_str());
        if (k == 1)
            continue;

        // The SPS codes list 3 of size 3 value by value: ScalingList in
        // diagonal order, from DC.
        streamcheck::Trace trace;
        ASSERT_TRUE(streamcheck::traceHeaders(r.streamPath, trace));
        ASSERT_EQ(trace.get("scaling_list_pred_mode_flag[3][3]"), 1);
        int next = (int)trace.get("scaling_list_dc_coef_minus8[1][3]") + 8;
        EXPECT_EQ(next, 8);
        const std::vector<Pos> scan = diagonalScan8();
        for (int i = 0; i < 64; i++)
        {
            next = (next + (int)trace.get("scaling_list_delta_coeff[3][3][" + std::to_string(i) + "]") + 256) % 256;
            EXPECT_EQ(next, rising(scan[i].second, scan[i].first)) << "coefficient " << i;
        }

        std::vector<uint8_t> second;
        ASSERT_TRUE(streamcheck::secondDecoderRaw(r.streamPath, second));
        EXPECT_EQ(Plane(second, in.clip, 0, 0).s, Plane(r.recon, in.clip, 0, 0).s) << "libde265, intra picture";
        EXPECT_FALSE(samePictures(second, r.recon, in.clip, "libde265"))
            << "libde265 scales 32x32 inter luma blocks with the 32x32 inter list now: the note above is out of date";
    }
}
