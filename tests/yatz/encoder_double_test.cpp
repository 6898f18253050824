// The encoder double the front-end tests run against: its headers, picture
// units, delay and timestamps, and the failures it is asked for.
#include "tests/yatz/encoder_double/encoder_double.h"
#include "yatz/common/common.h"
#include "yatz/common/param.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A 16x8 4:2:0 record, so chroma planes are 8x4. B-frames, repeated headers and variable-rate
// input are off, which gives immediate output, a single unit per picture and a time base taken
// from the frame rate; tests switch on what they need.
yatz_param small_param()
{
    yatz_param p;
    yatz_param_default(&p);
    p.i_width = 16;
    p.i_height = 8;
    p.i_csp = YATZ_CSP_I420 | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0);
    p.i_bframes = 0;
    p.b_repeat_headers = 0;
    p.b_vfr_input = 0;
    return p;
}

struct Unit
{
    int type;
    std::string payload; // after the header byte
};

// The units of a call's output, checking the prefix form and that they lie
// back to back from the first payload pointer.
std::vector<Unit> units(const yatz_nal* nal, int count, int total, bool annexb)
{
    std::vector<Unit> out;
    const uint8_t* p = nal[0].payload;
    int sum = 0;
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(nal[i].payload, p) << "unit " << i;
        const uint8_t* b = nal[i].payload;
        // What remains after the four prefix bytes: the header byte plus the payload, the same
        // number the length prefix must hold.
        uint32_t n = (uint32_t)nal[i].payload_size - 4;
        if (annexb) {
            EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
        } else {
            EXPECT_EQ((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3], n);
        }
        EXPECT_EQ(b[4] & 0x1f, nal[i].type);
        // The explicit length n - 1 drops the header byte and keeps zero bytes inside the payload,
        // such as the one in the SPS.
        out.push_back({b[4] & 0x1f, std::string((const char*)b + 5, n - 1)});
        p += nal[i].payload_size;
        sum += nal[i].payload_size;
    }
    EXPECT_EQ(sum, total);
    return out;
}

// Owns the sample memory that pic points into, so it must outlive the encode call. A copied object
// would still point at the original's planes.
struct Picture
{
    yatz_picture pic;
    explicit Picture(const yatz_param& p, int64_t pts, int fill, int type = YATZ_TYPE_AUTO, int padding = 0)
    {
        yatz_picture_init(&pic);
        int bytes = (p.i_csp & YATZ_CSP_HIGH_DEPTH) ? 2 : 1;
        pic.img.i_csp = p.i_csp;
        pic.img.i_plane = 3;
        for (int i = 0; i < 3; i++) {
            // w is in bytes and h in rows: at 16x8 with 8-bit samples, luma is 16 by 8 and each
            // chroma plane 8 by 4; with high depth, only the widths double.
            int w = (i ? p.i_width / 2 : p.i_width) * bytes, h = i ? p.i_height / 2 : p.i_height;
            pic.img.i_stride[i] = w + padding;
            planes[i].assign((size_t)(pic.img.i_stride[i] * h), 0xee); // padding bytes differ
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    planes[i][(size_t)(y * pic.img.i_stride[i] + x)] = (uint8_t)(fill + i * 7 + x + y * 3);
            pic.img.plane[i] = planes[i].data();
        }
        pic.i_pts = pts;
        pic.i_type = type;
    }
    // The CRCs of the visible samples, written without the double's loop.
    std::string crcs(const yatz_param& p) const
    {
        std::string s;
        int bytes = (p.i_csp & YATZ_CSP_HIGH_DEPTH) ? 2 : 1;
        for (int i = 0; i < 3; i++) {
            int w = (i ? p.i_width / 2 : p.i_width) * bytes, h = i ? p.i_height / 2 : p.i_height;
            std::vector<uint8_t> packed;
            // Copies each row without its padding. One CRC over the packed bytes must equal the
            // double's chained row-by-row CRC.
            for (int y = 0; y < h; y++)
                packed.insert(packed.end(), planes[i].begin() + y * pic.img.i_stride[i],
                              planes[i].begin() + y * pic.img.i_stride[i] + w);
            char c[12];
            snprintf(c, sizeof(c), "%s%08x", i ? "," : "", yatz_double_crc32(0, packed.data(), packed.size()));
            s += c;
        }
        return s;
    }
    std::vector<uint8_t> planes[3];
};

TEST(EncoderDouble, Crc32IsZlibs)
{
    // The customary check input for CRC-32, whose known result is 0xcbf43926.
    const char* check = "123456789";
    EXPECT_EQ(yatz_double_crc32(0, (const uint8_t*)check, 9), 0xcbf43926u);
    // Chained calls equal one call over the whole text.
    EXPECT_EQ(yatz_double_crc32(yatz_double_crc32(0, (const uint8_t*)check, 4), (const uint8_t*)check + 4, 5),
              0xcbf43926u);
    // With size 0 the loop never runs, so the null pointer is not read, and the two inversions
    // cancel to 0.
    EXPECT_EQ(yatz_double_crc32(0, nullptr, 0), 0u);
}

int released = 0;
void count_release(void*)
{
    released++;
}

TEST(EncoderDouble, OpenCopiesAndNormalisesTheRecord)
{
    yatz_param p = small_param();
    // A zero numerator makes open replace the whole rate with 25/1.
    p.i_fps_num = 0;
    // Complete but meaningless for constant-rate input, so 7/9 must be replaced by 1/25.
    p.i_timebase_num = 7;
    p.i_timebase_den = 9;
    p.pf_release = count_release;
    // The counter is global, so it is cleared before each use.
    released = 0;
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(released, 1);
    yatz_param got;
    yatz_encoder_parameters(h, &got);
    EXPECT_EQ(got.i_fps_num, 25u);
    EXPECT_EQ(got.i_fps_den, 1u);
    // Constant-rate input: the time base follows the frame rate.
    EXPECT_EQ(got.i_timebase_num, 1u);
    EXPECT_EQ(got.i_timebase_den, 25u);
    yatz_encoder_close(h);

    p = small_param();
    // Variable-rate input is what lets the caller's 1/1000 survive the open.
    p.b_vfr_input = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 1000;
    h = yatz_encoder_open_152(&p);
    ASSERT_NE(h, nullptr);
    yatz_encoder_parameters(h, &got);
    EXPECT_EQ(got.i_timebase_den, 1000u);
    yatz_encoder_close(h);

    // Zero and negative widths are both refused.
    for (int w : {0, -16}) {
        p = small_param();
        p.i_width = w;
        EXPECT_EQ(yatz_encoder_open_152(&p), nullptr);
    }
}

TEST(EncoderDouble, HeadersInBothForms)
{
    for (bool annexb : {true, false}) {
        yatz_param p = small_param();
        p.b_annexb = annexb;
        // A positive level is written as it is; otherwise the SPS would show 40.
        p.i_level = 31;
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_NE(h, nullptr);
        yatz_nal* nal;
        int count = 0;
        int total = yatz_encoder_headers(h, &nal, &count);
        ASSERT_EQ(count, 3);
        std::vector<Unit> u = units(nal, count, total, annexb);
        EXPECT_EQ(u[0].type, 7);
        EXPECT_EQ(u[1].type, 8);
        EXPECT_EQ(u[2].type, 6);
        // Four prefix bytes and the header byte come first in both forms, so the profile is at
        // index 5 and the level at 7.
        EXPECT_EQ(nal[0].payload[5], YATZ_BIT_DEPTH > 8 ? 110 : 100);
        EXPECT_EQ(nal[0].payload[6], 0);
        EXPECT_EQ(nal[0].payload[7], 31);
        // Uses the handle's record, because open may have changed the rate and time base the text
        // is made from.
        char* options = yatz_param2string(&h->param, 0);
        EXPECT_EQ(u[2].payload, std::string("options: ") + options);
        yatz_free(options);
        yatz_encoder_close(h);
    }
}

// Output k's dts is output (k - D)'s pts, before that the first pts minus
// the distance.
TEST(EncoderDouble, DelayOrderAndTimestamps)
{
    struct Case
    {
        // The pyramid adds a second held picture only when B-frames are on.
        int bframes, pyramid, delay;
    } cases[] = {{0, 0, 0}, {3, 0, 1}, {3, 2, 2}};
    for (const Case& c : cases) {
        yatz_param p = small_param();
        p.i_bframes = c.bframes;
        p.i_b_pyramid = c.pyramid;
        p.b_annexb = 1;
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_NE(h, nullptr);
        // Uneven gaps make a dts taken from the wrong picture, or computed from a fixed step, show
        // up.
        std::vector<int64_t> pts = {10, 11, 13, 14, 20};
        std::vector<int64_t> out_pts, out_dts;
        std::vector<std::string> payloads;
        yatz_nal* nal;
        int count;
        yatz_picture out;
        for (size_t i = 0; i < pts.size(); i++) {
            // Picture 3 is forced to IDR, so a keyframe also passes through the queue in the
            // middle of the stream.
            Picture in(p, pts[i], (int)i, i == 3 ? YATZ_TYPE_IDR : YATZ_TYPE_AUTO);
            int r = yatz_encoder_encode(h, &nal, &count, &in.pic, &out);
            // The first delay calls only fill the queue, which grows by one each time.
            if ((int)i < c.delay) {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(yatz_encoder_delayed_frames(h), (int)i + 1);
                continue;
            }
            ASSERT_GT(r, 0);
            std::vector<Unit> u = units(nal, count, r, true);
            ASSERT_EQ(u.size(), 1u);
            payloads.push_back(u[0].payload);
            out_pts.push_back(out.i_pts);
            out_dts.push_back(out.i_dts);
            EXPECT_EQ(u[0].type, out.b_keyframe ? 5 : 1);
        }
        // Each call without a picture releases one, so this ends when the queue is empty.
        while (yatz_encoder_delayed_frames(h)) {
            int r = yatz_encoder_encode(h, &nal, &count, nullptr, &out);
            ASSERT_GT(r, 0);
            payloads.push_back(units(nal, count, r, true)[0].payload);
            out_pts.push_back(out.i_pts);
            out_dts.push_back(out.i_dts);
        }
        // Draining an empty encoder is not an error; it returns 0.
        EXPECT_EQ(yatz_encoder_encode(h, &nal, &count, nullptr, &out), 0);
        EXPECT_EQ(out_pts, pts);
        std::vector<int64_t> want_dts;
        for (int k = 0; k < (int)pts.size(); k++)
            want_dts.push_back(k >= c.delay ? pts[(size_t)(k - c.delay)] : pts[0] - (c.delay - k));
        EXPECT_EQ(out_dts, want_dts) << "delay " << c.delay;
        ASSERT_EQ(payloads.size(), 5u);
        // The text shows the requested type: 1 for the forced IDR, but 0 for the automatic picture
        // below, although that one is coded as P.
        EXPECT_EQ(payloads[3].substr(0, 22), "n=3 pts=14 type=1 qp=0");
        EXPECT_EQ(payloads[1].substr(0, 22), "n=1 pts=11 type=0 qp=0");
        yatz_encoder_close(h);
    }
}

TEST(EncoderDouble, PayloadDescribesThePicture)
{
    yatz_param p = small_param();
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_NE(h, nullptr);
    p.b_annexb = 0;
    // The double reads its own copy of the settings for each unit, so changing it after the open
    // takes effect; p alone would not reach the encoder.
    h->param.b_annexb = 0;
    // Twelve padding bytes per row make the stride exceed the visible width, so a CRC that ran
    // into the padding would not match.
    Picture in(p, 77, 5, YATZ_TYPE_I, 12);
    in.pic.i_qpplus1 = 30;
    yatz_nal* nal;
    int count;
    yatz_picture out;
    int r = yatz_encoder_encode(h, &nal, &count, &in.pic, &out);
    ASSERT_GT(r, 0);
    std::vector<Unit> u = units(nal, count, r, false);
    EXPECT_EQ(u[0].payload, "n=0 pts=77 type=2 qp=30 crc=" + in.crcs(p));
    EXPECT_EQ(u[0].type, 1); // a forced I picture is not an IDR
    EXPECT_EQ(out.i_type, YATZ_TYPE_I);
    // No start code can hide in the text.
    EXPECT_EQ(u[0].payload.find(std::string("\0\0", 2)), std::string::npos);
    yatz_encoder_close(h);
}

TEST(EncoderDouble, RepeatedHeadersLeadKeyframes)
{
    yatz_param p = small_param();
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_NE(h, nullptr);
    std::vector<std::vector<int>> types;
    for (int i = 0; i < 3; i++) {
        // The types resolve to IDR, P and IDR: the first automatic picture becomes a keyframe, the
        // second does not, and a forced KEYFRAME counts as one.
        Picture in(p, i, i, i == 2 ? YATZ_TYPE_KEYFRAME : YATZ_TYPE_AUTO);
        yatz_nal* nal;
        int count;
        yatz_picture out;
        int r = yatz_encoder_encode(h, &nal, &count, &in.pic, &out);
        std::vector<int> t;
        for (const Unit& u : units(nal, count, r, true))
            t.push_back(u.type);
        types.push_back(t);
    }
    // The options SEI comes once, with the first headers.
    EXPECT_EQ(types, (std::vector<std::vector<int>>{{7, 8, 6, 5}, {1}, {7, 8, 5}}));
    yatz_encoder_close(h);
}

TEST(EncoderDouble, FailsWhereAsked)
{
    yatz_param p = small_param();
    setenv(YATZ_ENCODER_DOUBLE_FAIL, "open", 1);
    EXPECT_EQ(yatz_encoder_open_152(&p), nullptr);
    // Replaces "open", so the same settings now open normally and only the headers call fails.
    setenv(YATZ_ENCODER_DOUBLE_FAIL, "headers", 1);
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_NE(h, nullptr);
    yatz_nal* nal;
    int count;
    EXPECT_LT(yatz_encoder_headers(h, &nal, &count), 0);
    setenv(YATZ_ENCODER_DOUBLE_FAIL, "encode:2", 1);
    yatz_picture out;
    std::vector<int> results;
    for (int i = 0; i < 3; i++) {
        Picture in(p, i, i);
        // Without B-frames an accepted picture returns its size at once, so a result above 0 means
        // success.
        results.push_back(yatz_encoder_encode(h, &nal, &count, &in.pic, &out) > 0 ? 1 : -1);
    }
    // The refused call still advances the counter, so the third call is number 3 and no longer
    // matches.
    EXPECT_EQ(results, (std::vector<int>{1, -1, 1}));
    // The environment belongs to the whole process, so a value left set would fail later calls and
    // tests.
    unsetenv(YATZ_ENCODER_DOUBLE_FAIL);
    // The same handle works again, as the earlier refusal changed nothing in it.
    EXPECT_GT(yatz_encoder_headers(h, &nal, &count), 0);
    yatz_encoder_close(h);
}

#if YATZ_BIT_DEPTH > 8
TEST(EncoderDouble, Yatz10RefusesEightBitPictures)
{
    yatz_param p = small_param();
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_NE(h, nullptr);
    // Only the picture is built from this copy without the high-depth flag. The encoder keeps p,
    // so the refusal comes from the picture's own colour space.
    yatz_param eight = p;
    eight.i_csp = YATZ_CSP_I420;
    Picture in(eight, 0, 0);
    yatz_nal* nal;
    int count;
    yatz_picture out;
    EXPECT_LT(yatz_encoder_encode(h, &nal, &count, &in.pic, &out), 0);
    yatz_encoder_close(h);
}
#endif

} // namespace
