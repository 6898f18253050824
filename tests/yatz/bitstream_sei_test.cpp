// SEI messages and filler data, byte for byte: framing of types and sizes,
// each built-in payload, the version text and the AVC-Intra messages.
#include "yatz/encoder/set.h"

#include "tests/yatz/testlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes each message into a bit writer over a plain buffer and compares the bytes that come out,
// before any NAL escaping. The fixture's SetUp() clears the encoder and restarts the writer, and
// tests call it again between cases so that neither fields nor output carry over. written()
// returns what lies between the writer's start and its cursor. An expected message reads as type,
// size, payload and a closing 0x80, which is the stop bit of the whole unit; a payload that ends
// inside a byte carries a stop bit of its own as well.
typedef std::vector<uint8_t> Bytes;

struct Sei : ::testing::Test
{
    yatz_encoder h;
    std::vector<uint8_t> buf;
    yatztest::LogCapture log{ YATZ_LOG_ERROR };
    std::vector<std::string>& errors = log.messages;

    void SetUp() override
    {
        memset(&h, 0, sizeof(h));
        yatz_param_default(&h.param);
        log.attach(h.param);
        h.sps->frame_mbs_only = 1;
        // The 0xAA fill differs from the zeros a writer might leave out, so a skipped byte shows
        // up.
        buf.assign(8192, 0xAA);
        bs_start(&h.out_bs, buf.data(), (int)buf.size());
    }

    // The bytes written since the start.
    Bytes written(const yatz_bit_writer& s) { return Bytes(s.start, s.cursor); }
    Bytes written() { return written(h.out_bs); }
};

TEST_F(Sei, Framing)
{
    const uint8_t payload[] = { 1, 2, 3 };
    yatz_sei_write(&h.out_bs, payload, 3, 5);
    EXPECT_EQ(written(), Bytes({ 0x05, 0x03, 0x01, 0x02, 0x03, 0x80 }));

    SetUp();
    yatz_sei_write(&h.out_bs, nullptr, 0, 0);
    EXPECT_EQ(written(), Bytes({ 0x00, 0x00, 0x80 }));

    SetUp();
    Bytes big(255, 0x11);
    yatz_sei_write(&h.out_bs, big.data(), 255, 300);
    Bytes out = written();
    ASSERT_EQ(out.size(), 4u + 255 + 1);
    // Types and sizes are sent as a run of 0xFF, each worth 255, and a last byte below 255. Type
    // 300 is FF 2D (255 + 45), and size 255 needs the closing zero: FF 00.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes({ 0xFF, 0x2D, 0xFF, 0x00 }));
    EXPECT_EQ(out.back(), 0x80);
}

// With three bytes already written, the message starts off a 4-byte boundary, which must not
// disturb the earlier bytes or the framing.
TEST_F(Sei, FramingAfterThreeBytesInTheWord)
{
    bs_write_bits(&h.out_bs, 24, 0xABCDEF);
    bs_flush(&h.out_bs);
    const uint8_t payload[] = { 9 };
    yatz_sei_write(&h.out_bs, payload, 1, 6);
    EXPECT_EQ(written(), Bytes({ 0xAB, 0xCD, 0xEF, 0x06, 0x01, 0x09, 0x80 }));
}

TEST_F(Sei, RecoveryPoint)
{
    yatz_sei_recovery_point_write(&h, &h.out_bs, 0);
    // The bits are ue(0) = 1, then 1, 0 and 00, then a stop bit and two zeros: 11000100 = C4. With
    // 5 the code is 00110, which makes 9 bits and so a second byte.
    EXPECT_EQ(written(), Bytes({ 0x06, 0x01, 0xC4, 0x80 }));
    SetUp();
    yatz_sei_recovery_point_write(&h, &h.out_bs, 5);
    EXPECT_EQ(written(), Bytes({ 0x06, 0x02, 0x34, 0x40, 0x80 }));
}

TEST_F(Sei, BufferingPeriod)
{
    yatz_sei_buffering_period_write(&h, &h.out_bs);
    EXPECT_EQ(written(), Bytes({ 0x00, 0x01, 0xC0, 0x80 }));

    SetUp();
    h.sps->nal_hrd_present = 1;
    h.sps->initial_cpb_removal_delay_length = 24;
    h.sei.initial_cpb_removal_delay = 0x123456;
    h.sei.initial_cpb_removal_delay_offset = 0x000001;
    yatz_sei_buffering_period_write(&h, &h.out_bs);
    // ue(0), 24 + 24 bits, stop bit and alignment.
    EXPECT_EQ(written(), Bytes({ 0x00, 0x07, 0x89, 0x1A, 0x2B, 0x00, 0x00, 0x00, 0xC0, 0x80 }));
}

TEST_F(Sei, PictureTiming)
{
    h.sps->nal_hrd_present = 1;
    h.sps->cpb_removal_delay_length = 24;
    h.sps->dpb_output_delay_length = 24;
    h.sei.cpb_removal_delay = 10;
    h.sei.cpb_delay_offset = 4;
    h.sei.dpb_output_delay = 2;
    yatz_sei_pic_timing_write(&h, &h.out_bs);
    // The removal delay is sent less its offset, 10 - 4 = 6. Two 24-bit fields end on a byte
    // boundary, so the payload has no stop bit of its own.
    EXPECT_EQ(written(), Bytes({ 0x01, 0x06, 0, 0, 6, 0, 0, 2, 0x80 }));

    SetUp();
    h.sps->pic_struct_present = 1;
    h.sei.pic_struct = YATZ_PIC_STRUCT_TOP_BOTTOM;
    yatz_sei_pic_timing_write(&h, &h.out_bs);
    // 0x32 is the picture structure 3 in four bits, two zero timestamp flags, a stop bit and one
    // zero. The delays are absent because SetUp() cleared nal_hrd_present.
    EXPECT_EQ(written(), Bytes({ 0x01, 0x01, 0x32, 0x80 }));
}

// Type 5 alternates the views by frame: the 0x10 bit marks an even frame number as the first view,
// and frame 3 leaves it clear. Type 3 is two bytes longer than type 0 because it also carries the
// grid positions.
TEST_F(Sei, FramePacking)
{
    const struct
    {
        int type, frame;
        Bytes payload;
    } cases[] = {
        { 0, 0, { 0x80, 0x41, 0x00, 0x01, 0x20 } },
        { 3, 0, { 0x81, 0x81, 0x00, 0x00, 0x00, 0x01, 0x20 } },
        { 5, 2, { 0x82, 0x81, 0x10, 0x02 } },
        { 5, 3, { 0x82, 0x81, 0x00, 0x02 } },
    };
    for (const auto& c : cases)
    {
        SetUp();
        h.param.i_frame_packing = c.type;
        h.sei.frame_number = c.frame;
        yatz_sei_frame_packing_write(&h, &h.out_bs);
        Bytes expect = { 45, (uint8_t)c.payload.size() };
        expect.insert(expect.end(), c.payload.begin(), c.payload.end());
        expect.push_back(0x80);
        EXPECT_EQ(written(), expect) << "type " << c.type << " frame " << c.frame;
    }
}

TEST_F(Sei, DecRefPicMarkingRepetition)
{
    h.sei.last_ref_frame_num = 5;
    yatz_sei_dec_ref_pic_marking_write(&h, &h.out_bs);
    // 0x19 is the flag 0, ue(5) = 00110, the marking flag 0 and the stop bit. No field flag is
    // sent while frame_mbs_only is set.
    EXPECT_EQ(written(), Bytes({ 0x07, 0x01, 0x19, 0x80 }));

    // Operation lists far beyond what a 100-byte buffer holds.
    for (int count : { 1, 21, 22, 200 })
    {
        SetUp();
        std::vector<int> diffs(count, 1 << 16);
        h.sps->frame_mbs_only = 0;
        h.sei.last_ref_frame_num = 1 << 16;
        h.sei.mmco_count = count;
        h.sei.mmco_difference = diffs.data();
        yatz_sei_dec_ref_pic_marking_write(&h, &h.out_bs);
        // 0, ue(65536) 33 bits, 0, 1; per operation ue(1) 3 bits and
        // ue(65535) 33 bits; ue(0); stop bit and alignment.
        int bits = 1 + 33 + 1 + 1 + count * 36 + 1;
        // bits is 37 + 36 * count, an odd number, so the payload never ends on a byte boundary and
        // the stop bit always falls in one more byte.
        int size = bits / 8 + 1;
        Bytes out = written();
        // A size of 905 takes 1 + 3 bytes: three of 0xFF for 765, then 140.
        int sizeBytes = size >= 255 ? 1 + size / 255 : 1;
        ASSERT_EQ(out.size(), (size_t)(1 + sizeBytes + size + 1)) << count;
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out.back(), 0x80);
    }
}

TEST_F(Sei, VersionText)
{
    ASSERT_EQ(yatz_sei_version_write(&h, &h.out_bs), 0);
    Bytes out = written();
    ASSERT_GT(out.size(), 20u);
    EXPECT_EQ(out[0], 5);
    size_t pos = 1, size = 0;
    // Undoes the size coding: each 0xFF adds 255 and the first other byte ends the number.
    while (out[pos] == 0xFF)
        size += 255, pos++;
    size += out[pos++];
    ASSERT_EQ(pos + size + 1, out.size());
    EXPECT_EQ(memcmp(&out[pos], yatz_sei_version_uuid, 16), 0);
    for (int i = 0; i < 16; i++)
        EXPECT_NE(yatz_sei_version_uuid[i], 0);
    // Reading a C string relies on the zero that ends the text inside the payload; the later size
    // comparison confirms where it lies.
    std::string text((const char*)&out[pos + 16]);
    EXPECT_EQ(text.compare(0, 15, "yatz - core 152"), 0) << text;
    EXPECT_NE(text.find(" - options: "), std::string::npos);
    EXPECT_EQ(size, 16 + text.size() + 1); // the zero byte is sent
    EXPECT_EQ(out[pos + size - 1], 0);
}

TEST_F(Sei, AvcIntraUmid)
{
    ASSERT_EQ(yatz_sei_avcintra_umid_write(&h), 0);
    Bytes out = written();
    // One type byte, two size bytes (255 + 0xF2 = 497), the payload and the stop byte.
    ASSERT_EQ(out.size(), 1u + 2 + 497 + 1);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xF2);
    const uint8_t* p = &out[3];
    EXPECT_EQ(memcmp(p, yatz_sei_avcintra_uuid, 16), 0);
    EXPECT_EQ(memcmp(p + 16, "UMID", 4), 0);
    const struct
    {
        // Offsets count from the start of the payload, so the identifier takes 0 to 15, the UMID
        // tag 16 to 19, and 496 is the last byte.
        int at, value;
    } bytes[] = { { 20, 0x13 }, { 21, 0xFF }, { 22, 0 }, { 28, 0x14 }, { 36, 0x60 }, { 41, 0x22 },
                  { 60, 0x62 }, { 68, 0x63 }, { 74, 0 }, { 75, 0xFF }, { 496, 0xFF } };
    for (const auto& b : bytes)
        EXPECT_EQ(p[b.at], b.value) << "byte " << b.at;
}

TEST_F(Sei, AvcIntraVanc)
{
    ASSERT_EQ(yatz_sei_avcintra_vanc_write(&h, 2900), 0);
    Bytes out = written();
    // 2900 = 11 * 255 + 95 takes 12 size bytes, so the payload begins at index 13 and its tag at
    // 29.
    ASSERT_EQ(out.size(), 1u + 12 + 2900 + 1);
    EXPECT_EQ(memcmp(&out[13], yatz_sei_avcintra_uuid, 16), 0);
    EXPECT_EQ(memcmp(&out[29], "VANC", 4), 0);
    EXPECT_EQ(out[33], 0xFF);

    SetUp();
    ASSERT_EQ(yatz_sei_avcintra_vanc_write(&h, 10), 0);
    // A length below 16 cuts the message inside the identifier, and only its first 10 bytes are
    // sent.
    EXPECT_EQ(written(), Bytes({ 5, 10, 0xf7, 0x49, 0x3e, 0xb3, 0xd4, 0x00, 0x47, 0x96, 0x86, 0x86, 0x80 }));

    SetUp();
    EXPECT_EQ(yatz_sei_avcintra_vanc_write(&h, 6000), 0);
    SetUp();
    // 6000 is the largest accepted length. One more is refused before anything reaches the writer,
    // which the empty output confirms.
    EXPECT_EQ(yatz_sei_avcintra_vanc_write(&h, 6001), -1);
    EXPECT_EQ(errors, std::vector<std::string>({ "AVC-Intra SEI is too large (6001)\n" }));
    EXPECT_TRUE(written().empty());
}

// The count covers the 0xFF bytes alone; the stop byte comes on top, so a count of 0 still writes
// one byte.
TEST_F(Sei, Filler)
{
    yatz_filler_write(&h, &h.out_bs, 0);
    EXPECT_EQ(written(), Bytes({ 0x80 }));
    SetUp();
    yatz_filler_write(&h, &h.out_bs, 3);
    EXPECT_EQ(written(), Bytes({ 0xFF, 0xFF, 0xFF, 0x80 }));
}

} // namespace
