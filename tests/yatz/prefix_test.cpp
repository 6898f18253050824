// What precedes a picture's slices in its access unit (and the buffering
// period a frame end adds), and the intra-refresh wave across P pictures.
#include "yatz/common/frame.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/prefix.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/set.h"

#include "tests/yatz/support/slicecontext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yatztest::Options;
using yatztest::SliceContext;

// The source and reconstructed frame records of the picture.
struct Picture
{
    yatz_frame fenc{}, fdec{};
};

// Prefix NALs of one picture: the types, and the overhead estimate.
struct Prefix
{
    std::vector<int> types;
    int overhead = 0;
    int result = 0;
};

Prefix writePrefix(SliceContext& c, Picture& pic, int sliceType, int nalType)
{
    yatz_encoder* h = c.h;
    h->fenc = &pic.fenc;
    h->fdec = &pic.fdec;
    h->sh.i_type = sliceType;
    Prefix out;
    out.result = yatz_encoder_access_unit_prefix(h, nalType, nalType == 5 ? 3 : 2, &out.overhead);
    for (int i = 0; i < h->out.i_nal; i++)
        out.types.push_back(h->out.nal[i].type);
    EXPECT_EQ(h->i_nal_type, nalType);
    return out;
}

// The bytes one SEI writer gives on its own.
template<typename Fn>
std::vector<uint8_t> seiBytes(yatz_encoder* h, Fn fn)
{
    std::vector<uint32_t> words(1024);
    yatz_bit_writer s;
    bs_start(&s, words.data(), 4096);
    fn(&s);
    bs_flush(&s);
    return std::vector<uint8_t>((uint8_t*)words.data(), s.cursor);
}

std::vector<uint8_t> nalBytes(const yatz_nal& n)
{
    return std::vector<uint8_t>(n.payload, n.payload + n.payload_size);
}

TEST(AccessUnitPrefix, DelimiterHeadersAndVersionOfTheFirstIdr)
{
    SliceContext c(Options{ { "aud", "1" }, { "repeat-headers", "1" } });
    ASSERT_EQ(c.h->param.b_annexb, 1);
    Picture pic;
    pic.fenc.i_type = YATZ_TYPE_IDR;
    pic.fenc.b_keyframe = 1;
    const Prefix p = writePrefix(c, pic, YATZ_SLICE_TYPE_I, 5);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.types, (std::vector<int>{ 9, 7, 8, 6 }));
    const yatz_nal* n = c.h->out.nal;
    EXPECT_EQ(nalBytes(n[0]), (std::vector<uint8_t>{ 0x10 })); // primary_pic_type 0 and the stop bit
    // 5 bytes per NAL and the base 5; the SEI after the first NAL costs 4.
    EXPECT_EQ(p.overhead, 5 + (n[0].payload_size + 5) + (n[1].payload_size + 5) + (n[2].payload_size + 5) +
                              (n[3].payload_size + 4));
    EXPECT_EQ(nalBytes(n[3]), seiBytes(c.h, [&](yatz_bit_writer* s) { yatz_sei_version_write(c.h, s); }));

    // A later P picture: only its delimiter, type 1.
    Picture next;
    next.fenc.i_type = YATZ_TYPE_P;
    next.fenc.i_frame = 1;
    const Prefix q = writePrefix(c, next, YATZ_SLICE_TYPE_P, 1);
    EXPECT_EQ(q.types, (std::vector<int>{ 9 }));
    EXPECT_EQ(nalBytes(c.h->out.nal[0]), (std::vector<uint8_t>{ 0x30 }));
    EXPECT_EQ(q.overhead, 5 + 1 + 5);
}

// Under NAL HRD parameters a keyframe carries the buffer state a decoder
// starts from: with one frame thread right after the parameter sets, with
// several written at the frame end and moved in front of the other
// messages. Half of a 10^6-bit buffer at 10^6 bit/s is 0.5 s of the 90 kHz
// clock, delay and offset 45000 each.
TEST(AccessUnitPrefix, BufferingPeriodOfKeyframesUnderNalHrd)
{
    for (int frame_threads : { 1, 2 })
    {
        SCOPED_TRACE(frame_threads);
        SliceContext c(Options{ { "repeat-headers", "1" }, { "bitrate", "1000" }, { "vbv-maxrate", "1000" },
                                { "vbv-bufsize", "1000" }, { "vbv-init", "0.5" }, { "nal-hrd", "vbr" } });
        yatz_encoder* h = c.h;
        h->i_thread_frames = frame_threads;
        ASSERT_EQ(yatz_ratecontrol_new(h), 0);
        ASSERT_EQ(h->sps->nal_hrd_present, 1);
        Picture pic;
        pic.fenc.i_type = YATZ_TYPE_IDR;
        pic.fenc.b_keyframe = 1;
        const Prefix p = writePrefix(c, pic, YATZ_SLICE_TYPE_I, 5);
        ASSERT_EQ(p.result, 0);
        // The message with the values the state gives, once it was written.
        auto period = [&] {
            EXPECT_EQ(h->sei.initial_cpb_removal_delay, 45000);
            EXPECT_EQ(h->sei.initial_cpb_removal_delay_offset, 45000);
            return seiBytes(h, [&](yatz_bit_writer* s) { yatz_sei_buffering_period_write(h, s); });
        };
        const yatz_nal* n = h->out.nal;
        if (frame_threads == 1)
        {
            ASSERT_EQ(p.types, (std::vector<int>{ 7, 8, 6, 6, 6 })); // period, version, timing
            EXPECT_EQ(nalBytes(n[2]), period());
            EXPECT_EQ(p.overhead, 5 + (n[0].payload_size + 5) + (n[1].payload_size + 5) + (n[2].payload_size + 4) +
                                      (n[3].payload_size + 4) + (n[4].payload_size + 4));
        }
        else
        {
            ASSERT_EQ(p.types, (std::vector<int>{ 7, 8, 6, 6 }));
            // The picture's slice, then the frame end's message.
            const std::vector<uint8_t> version = nalBytes(n[2]);
            yatz_nal_start(h, 5, 3);
            bs_write_bits(&h->out_bs, 8, 0xb8);
            bs_flush(&h->out_bs);
            ASSERT_EQ(yatz_nal_end(h), 0);
            ASSERT_EQ(yatz_encoder_late_buffering_period(h), 0);
            std::vector<int> types;
            for (int i = 0; i < h->out.i_nal; i++)
                types.push_back(h->out.nal[i].type);
            EXPECT_EQ(types, (std::vector<int>{ 7, 8, 6, 6, 6, 5 }));
            EXPECT_EQ(nalBytes(h->out.nal[2]), period());
            EXPECT_EQ(nalBytes(h->out.nal[3]), version);
            EXPECT_EQ(nalBytes(h->out.nal[5]), (std::vector<uint8_t>{ 0xb8 }));

            // A picture that is no keyframe gets none.
            Picture next;
            next.fenc.i_type = YATZ_TYPE_P;
            next.fenc.i_frame = 1;
            const Prefix q = writePrefix(c, next, YATZ_SLICE_TYPE_P, 1);
            ASSERT_EQ(q.types, (std::vector<int>{ 6 }));
            ASSERT_EQ(yatz_encoder_late_buffering_period(h), 0);
            EXPECT_EQ(h->out.i_nal, 1);
        }
        yatz_ratecontrol_delete(h);
    }
}

TEST(AccessUnitPrefix, RecoveryPointOfNonIdrKeyframes)
{
    const struct
    {
        Options options;
        int width;
        int count;
    } rows[] = {
        { { { "keyint", "250" }, { "bframes", "3" }, { "repeat-headers", "0" } }, 1920, 121 }, // min(119, 250) + 3 - 1
        { { { "keyint", "20" }, { "bframes", "2" }, { "repeat-headers", "0" } }, 1920, 21 },
        { { { "keyint", "250" }, { "bframes", "3" }, { "open-gop", "1" }, { "repeat-headers", "0" } }, 1920, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.count);
        SliceContext c(r.options, r.width, 1088);
        Picture pic;
        pic.fenc.i_type = YATZ_TYPE_I;
        pic.fenc.b_keyframe = 1;
        pic.fenc.i_frame = 100;
        const Prefix p = writePrefix(c, pic, YATZ_SLICE_TYPE_I, 1);
        ASSERT_EQ(p.types, (std::vector<int>{ 6 }));
        EXPECT_EQ(nalBytes(c.h->out.nal[0]),
                  seiBytes(c.h, [&](yatz_bit_writer* s) { yatz_sei_recovery_point_write(c.h, s, r.count); }));
        EXPECT_EQ(p.overhead, 5 + c.h->out.nal[0].payload_size + 5); // the access unit's first NAL
    }
}

TEST(AccessUnitPrefix, FramePackingOnKeyframesOrEveryPicture)
{
    const struct
    {
        const char* packing;
        bool keyframe;
        bool written;
    } rows[] = {
        { "5", false, true }, { "5", true, true }, { "3", false, false }, { "3", true, true },
        { "-1", true, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.packing) + (r.keyframe ? " key" : ""));
        SliceContext c(Options{ { "frame-packing", r.packing }, { "repeat-headers", "0" } });
        Picture pic;
        pic.fenc.i_type = r.keyframe ? YATZ_TYPE_IDR : YATZ_TYPE_P;
        pic.fenc.b_keyframe = r.keyframe;
        const Prefix p = writePrefix(c, pic, r.keyframe ? YATZ_SLICE_TYPE_I : YATZ_SLICE_TYPE_P, r.keyframe ? 5 : 1);
        EXPECT_EQ(p.types, r.written ? std::vector<int>{ 6 } : std::vector<int>{});
        if (r.written)
        {
            EXPECT_EQ(nalBytes(c.h->out.nal[0]),
                      seiBytes(c.h, [&](yatz_bit_writer* s) { yatz_sei_frame_packing_write(c.h, s); }));
        }
    }
}

// The picture-timing message carries the structure of the picture being
// written (code - 1 in four bits, one clear flag per clock timestamp), and
// the frame-packing message of alternating frames marks frame 0 by the
// picture's number in input order.
TEST(AccessUnitPrefix, MessagesTakeThePictureOwnTiming)
{
    const struct
    {
        Options options;
        int pic_struct;
        int number;
        std::vector<uint8_t> nal; // type, size, payload, stop byte
    } rows[] = {
        { { { "pic-struct", "1" } }, 1, 0, { 1, 1, 0x04, 0x80 } },          // frame: 0000 0 1 00
        { { { "pic-struct", "1" } }, 4, 0, { 1, 1, 0x32, 0x80 } },          // top-bottom: 0011 00 1 0
        { { { "pic-struct", "1" } }, 5, 3, { 1, 1, 0x42, 0x80 } },          // bottom-top: 0100 00 1 0
        { { { "pic-struct", "1" } }, 6, 0, { 1, 1, 0x51, 0x80 } },          // top-bottom-top: 0101 000 1
        { { { "pic-struct", "1" } }, 9, 0, { 1, 1, 0x81, 0x80 } },          // tripling: 1000 000 1
        { { { "frame-packing", "5" } }, 0, 2, { 45, 4, 0x82, 0x81, 0x10, 0x02, 0x80 } }, // even: frame 0; 32 bits, no alignment
        { { { "frame-packing", "5" } }, 0, 3, { 45, 4, 0x82, 0x81, 0x00, 0x02, 0x80 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.pic_struct) + " " + std::to_string(r.number));
        Options options = r.options;
        options.push_back({ "repeat-headers", "0" });
        SliceContext c(options);
        Picture pic;
        pic.fenc.i_type = YATZ_TYPE_P;
        pic.fenc.i_frame = r.number;
        pic.fenc.i_pic_struct = r.pic_struct;
        const Prefix p = writePrefix(c, pic, YATZ_SLICE_TYPE_P, 1);
        ASSERT_EQ(p.result, 0);
        ASSERT_EQ(p.types, (std::vector<int>{ 6 }));
        EXPECT_EQ(nalBytes(c.h->out.nal[0]), r.nal);
    }
}

std::vector<void*> g_released;
void release(void* p)
{
    g_released.push_back(p);
}

TEST(AccessUnitPrefix, CallerMessagesAreWrittenAndHandedBack)
{
    SliceContext c(Options{ { "repeat-headers", "0" } });
    uint8_t first[5] = { 1, 2, 3, 4, 5 }, second[2] = { 9, 8 };
    yatz_sei_payload payloads[2] = { { 5, 5, first }, { 2, 5, second } };
    Picture pic;
    pic.fenc.i_type = YATZ_TYPE_P;
    pic.fenc.extra_sei.num_payloads = 2;
    pic.fenc.extra_sei.payloads = payloads;
    pic.fenc.extra_sei.sei_free = release;
    g_released.clear();
    const Prefix p = writePrefix(c, pic, YATZ_SLICE_TYPE_P, 1);
    ASSERT_EQ(p.types, (std::vector<int>{ 6, 6 }));
    EXPECT_EQ(nalBytes(c.h->out.nal[1]), seiBytes(c.h, [&](yatz_bit_writer* s) { yatz_sei_write(s, second, 2, 5); }));
    EXPECT_EQ(g_released, (std::vector<void*>{ first, second, payloads }));
    EXPECT_EQ(payloads[0].payload, nullptr);
    EXPECT_EQ(pic.fenc.extra_sei.payloads, nullptr);
    EXPECT_EQ(pic.fenc.extra_sei.sei_free, nullptr);
}

TEST(IntraRefresh, WaveAcrossPPictures)
{
    // 120 MB columns, keyint 60: 119 / 60 columns per POC step of 2.
    SliceContext c(Options{ { "intra-refresh", "1" }, { "keyint", "60" }, { "bframes", "0" } }, 1920, 1088);
    yatz_encoder* h = c.h;
    ASSERT_EQ(h->mb.i_mb_width, 120);
    const float step = 119.0f / 60;
    std::vector<yatz_frame> fdec(80), fenc(80);
    fenc[0].i_type = YATZ_TYPE_IDR;
    h->fdec = &fdec[0], h->fenc = &fenc[0];
    yatz_encoder_intra_refresh_state(h);
    EXPECT_FLOAT_EQ(fdec[0].f_pir_position, 120);
    EXPECT_EQ(fdec[0].i_frames_since_pir, 0);
    int restarts = 0;
    for (int n = 1; n < 80; n++)
    {
        SCOPED_TRACE(n);
        fenc[n].i_type = YATZ_TYPE_P;
        fdec[n].i_poc = 2 * n;
        h->fref[0][0] = &fdec[n - 1];
        h->fdec = &fdec[n], h->fenc = &fenc[n];
        if (n == 75)
            h->b_queued_intra_refresh = 1; // asked for while the wave runs
        yatz_encoder_intra_refresh_state(h);
        if (fenc[n].b_keyframe)
            restarts++;
        if (n < 60)
        {
            // After the IDR the picture counts as refreshed: nothing to do.
            EXPECT_FALSE(fenc[n].b_keyframe);
            EXPECT_EQ(fdec[n].i_frames_since_pir, n);
            EXPECT_EQ(fdec[n].i_pir_end_col, 119);
        }
        else if (n == 60)
        {
            EXPECT_TRUE(fenc[n].b_keyframe);
            EXPECT_EQ(fdec[n].i_pir_start_col, 0);
            EXPECT_EQ(fdec[n].i_pir_end_col, 2); // 1.983 + 0.5
        }
        else if (n < 75)
        {
            EXPECT_FALSE(fenc[n].b_keyframe);
            EXPECT_EQ(fdec[n].i_pir_start_col, (int)((n - 60) * step + 0.5));
            EXPECT_EQ(fdec[n].i_pir_end_col, (int)((n - 59) * step + 0.5));
        }
    }
    // The queued refresh waits for the wave to reach the right edge.
    EXPECT_FALSE(fenc[75].b_keyframe);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(h->b_queued_intra_refresh, 1);

    // Once it has, the next P picture restarts it.
    fdec[78].f_pir_position = 120;
    fenc[79] = yatz_frame{};
    fenc[79].i_type = YATZ_TYPE_P;
    h->fref[0][0] = &fdec[78];
    h->fdec = &fdec[79], h->fenc = &fenc[79];
    yatz_encoder_intra_refresh_state(h);
    EXPECT_TRUE(fenc[79].b_keyframe);
    EXPECT_EQ(fdec[79].i_pir_start_col, 0);
    EXPECT_EQ(h->b_queued_intra_refresh, 0);
}

} // namespace
