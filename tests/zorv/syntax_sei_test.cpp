// SEI messages: the framing bytes of each payload kind, and the messages in
// streams that the reference decoder parses and decodes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_stream.h"

using namespace zorv;
using namespace syntaxtest;
using streamcheck::Picture;
using streamcheck::Trace;

namespace {

std::vector<uint8_t> written(SEI& sei, const SPS& sps, bool* ok = nullptr)
{
    Bitstream bs;
    bool r = sei.write(bs, sps);
    if (ok)
        *ok = r;
    EXPECT_EQ(bs.partialBitCount, 0u) << "a message ends byte-aligned";
    return std::vector<uint8_t>(bs.buffer, bs.buffer + bs.byteCount);
}

// An SPS whose VUI announces HRD parameters of the given lengths.
void announceHrd(SPS& sps, uint32_t initialLen, uint32_t cpbLen, uint32_t dpbLen)
{
    sps.emitVuiTimingInfo = true;
    sps.emitVuiHrdInfo = true;
    sps.vui.hrdParametersPresentFlag = true;
    sps.vui.hrdParameters = HRDInfo{ 0, 0, initialLen, cpbLen, dpbLen, 1000, 1000, false };
}

// A one-picture stream of cfg: headers, the given prefix SEI messages, and one
// slice that decodes to a grey picture. Returns the stream's path.
std::string streamWithSeis(const StreamConfig& cfg, std::initializer_list<SEI*> messages, const std::string& name)
{
    Slice slice;
    initSlice(slice, cfg);
    FrameData fd;
    StreamWriter w;
    w.headers(cfg);
    for (SEI* m : messages)
        w.sei(*m, cfg.sps);
    SimpleSliceData data(cfg, slice);
    data.code(false);
    w.slice(slice, fd, 26, data.substreams);
    return w.save(name);
}

TEST(SyntaxSei, UserDataSizeCountsTheUuidAndExtendsPast254)
{
    SPS sps;
    std::vector<uint8_t> payload(300);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)(i * 7);
    SEIuserDataUnregistered sei;
    sei.userData = payload.data();
    sei.setSize(300);
    std::vector<uint8_t> out = written(sei, sps);
    ASSERT_EQ(out.size(), 3u + 16 + 300);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 0xFF);   // 316 = 255 + 61
    EXPECT_EQ(out[2], 0x3D);
    EXPECT_EQ(0, memcmp(&out[3], SEIuserDataUnregistered::m_uuid_iso_iec_11578, 16));
    EXPECT_EQ(0, memcmp(&out[19], payload.data(), 300));
}

TEST(SyntaxSei, RegisteredUserDataOf255BytesCodesSizeFFThen00)
{
    SPS sps;
    std::vector<uint8_t> payload(255, 0xA5);
    SEICreativeIntentMeta sei;
    sei.payloadData = payload.data();
    sei.setSize(255);
    std::vector<uint8_t> out = written(sei, sps);
    ASSERT_EQ(out.size(), 3u + 255);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[257], 0xA5);

    // Without bytes there is no message: a size with nothing after it would
    // swallow what follows, and an empty payload lacks the country code.
    SEICreativeIntentMeta none;
    none.setSize(10);
    bool ok = true;
    EXPECT_TRUE(written(none, sps, &ok).empty());
    EXPECT_FALSE(ok);
    none.payloadData = payload.data();
    none.setSize(0);
    EXPECT_TRUE(written(none, sps, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(SyntaxSei, UserDataWithoutBytesCarriesTheUuidAlone)
{
    SPS sps;
    SEIuserDataUnregistered sei;
    sei.setSize(40);
    std::vector<uint8_t> out = written(sei, sps);
    ASSERT_EQ(out.size(), 2u + 16);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 16);
    EXPECT_EQ(0, memcmp(&out[2], SEIuserDataUnregistered::m_uuid_iso_iec_11578, 16));
}

TEST(SyntaxSei, MeasuredPayloadsCarryTheirOwnSize)
{
    SPS sps;
    SEIActiveParameterSets aps;
    EXPECT_EQ(written(aps, sps), (std::vector<uint8_t>{ 129, 1, 0x0F }));

    // Neither frame-field information nor HRD parameters: the stream may
    // carry no picture timing message at all.
    SEIPictureTiming pt;
    bool ok = true;
    EXPECT_TRUE(written(pt, sps, &ok).empty());
    EXPECT_FALSE(ok);

    // pic_struct 0011, source_scan_type 01, duplicate 1, then the
    // alignment 1: one byte.
    sps.vui.frameFieldInfoPresentFlag = true;
    pt.picStruct = 3;
    pt.sourceScanType = 1;
    pt.duplicateFlag = true;
    EXPECT_EQ(written(pt, sps), (std::vector<uint8_t>{ 1, 1, 0x37 }));

    // 1 + 1 + 1 + 5 + 2 x 11 bits = 30 bits; the alignment adds 1 0.
    announceHrd(sps, 11, 5, 3);
    SEIBufferingPeriod bp;
    bp.initialCpbRemovalDelay = 0x5BC;
    bp.initialCpbRemovalDelayOffset = 0x123;
    std::vector<uint8_t> out = written(bp, sps);
    // ue(0) 1, 0, 0, 00000 (delta - 1), 10110111100, 00100100011, 10
    EXPECT_EQ(out, (std::vector<uint8_t>{ 0, 4, 0x80, 0xB7, 0x84, 0x8E }));

    // An aligned payload gets no alignment bits.
    announceHrd(sps, 12, 5, 3);
    EXPECT_EQ(written(bp, sps).size(), 2u + 4);
}

TEST(SyntaxSei, HrdMessagesFollowWhatTheVuiAnnounced)
{
    // The record says HRD parameters exist, but the VUI carries them only
    // with timing and HRD information switched on: without that, no
    // buffering period can be written and the picture timing has no HRD
    // fields.
    SPS sps;
    sps.vui.hrdParametersPresentFlag = true;
    sps.vui.hrdParameters = HRDInfo{ 0, 0, 20, 10, 6, 1000, 1000, false };
    for (int timing = 0; timing < 2; timing++)
    {
        sps.emitVuiTimingInfo = timing;
        sps.emitVuiHrdInfo = !timing;
        EXPECT_FALSE(vuiHrdAnnounced(sps));
        SEIBufferingPeriod bp;
        bool ok = true;
        EXPECT_TRUE(written(bp, sps, &ok).empty());
        EXPECT_FALSE(ok);
        SEIPictureTiming pt;
        pt.auCpbRemovalDelay = 9;
        EXPECT_TRUE(written(pt, sps, &ok).empty());
        EXPECT_FALSE(ok);
        // With frame-field information the message exists, without HRD
        // fields: pic_struct 0, source_scan_type 0, duplicate 0, then 1.
        sps.vui.frameFieldInfoPresentFlag = true;
        EXPECT_EQ(written(pt, sps, &ok), (std::vector<uint8_t>{ 1, 1, 0x01 }));
        EXPECT_TRUE(ok);
        sps.vui.frameFieldInfoPresentFlag = false;
    }
    sps.emitVuiTimingInfo = sps.emitVuiHrdInfo = true;
    EXPECT_TRUE(vuiHrdAnnounced(sps));
    SEIPictureTiming pt;
    EXPECT_EQ(written(pt, sps).size(), 2u + 2);   // 10 + 6 bits
}

TEST(SyntaxSei, StreamWithUnannouncedHrdCarriesNoTimingMessages)
{
    // HRD switched on in the record, but the VUI sends no timing
    // information: the per-picture HRD messages are left out and the stream
    // still decodes.
    StreamConfig cfg(32, 32, 1);
    cfg.sps.vui.hrdParametersPresentFlag = true;
    cfg.sps.emitVuiHrdInfo = true;
    cfg.sps.vui.hrdParameters = HRDInfo{ 0, 0, 20, 10, 6, 1000, 1000, false };
    SEIBufferingPeriod bp;
    SEIPictureTiming pt;
    std::string path = streamWithSeis(cfg, { &bp, &pt }, "nohrd.hevc");
    Trace t;
    ASSERT_TRUE(streamcheck::traceHeaders(path, t));
    EXPECT_EQ(t.get("vui_timing_info_present_flag"), 0);
    EXPECT_FALSE(t.has("last_payload_type_byte"));
    EXPECT_TRUE(streamcheck::decodesTo(path, { Picture(32, 32, 1) }));
}

TEST(SyntaxSei, HrdMessagesParseWithTheLengthsOfTheSps)
{
    StreamConfig cfg(32, 32, 1);
    announceHrd(cfg.sps, 23, 13, 7);
    cfg.sps.vui.frameFieldInfoPresentFlag = true;
    Slice slice;
    initSlice(slice, cfg);
    FrameData fd;
    StreamWriter w;
    std::vector<Picture> expected;
    for (int pic = 0; pic < 2; pic++)
    {
        w.headers(cfg);
        SEIBufferingPeriod bp;
        bp.initialCpbRemovalDelay = 90000 + pic;
        bp.initialCpbRemovalDelayOffset = 4500;
        w.sei(bp, cfg.sps);
        // The decoder's parser reads picture timing only once an SPS is
        // active, that is from the second picture on.
        if (pic == 1)
        {
            SEIPictureTiming pt;
            pt.sourceScanType = 1;
            pt.auCpbRemovalDelay = 2;
            pt.picDpbOutputDelay = 5;
            w.sei(pt, cfg.sps);
        }
        SimpleSliceData data(cfg, slice);
        data.code(false);
        w.slice(slice, fd, 26, data.substreams);
        expected.push_back(Picture(32, 32, 1));
    }
    std::string path = w.save("hrdsei.hevc");
    Trace t;
    ASSERT_TRUE(streamcheck::traceHeaders(path, t));
    EXPECT_EQ(t.get("nal_initial_cpb_removal_delay[0]", 0), 90000);
    EXPECT_EQ(t.get("nal_initial_cpb_removal_delay[0]", 1), 90001);
    EXPECT_EQ(t.get("nal_initial_cpb_removal_offset[0]"), 4500);
    EXPECT_EQ(t.get("au_cpb_removal_delay_delta_minus1"), 0);
    EXPECT_EQ(t.get("au_cpb_removal_delay_minus1"), 1);
    EXPECT_EQ(t.get("pic_dpb_output_delay"), 5);
    EXPECT_EQ(t.get("source_scan_type"), 1);
    EXPECT_TRUE(streamcheck::decodesTo(path, expected));
}

// H.265 D.3.19 for 8-bit samples: the CRC runs over the plane's bytes and
// two zero bytes; the checksum adds each sample XORed with a position mask.
uint32_t planeCrc(const std::vector<uint8_t>& samples)
{
    uint32_t crc = 0xFFFF;
    std::vector<uint8_t> data(samples);
    data.push_back(0);
    data.push_back(0);
    for (size_t bit = 0; bit < data.size() * 8; bit++)
    {
        uint32_t msb = (crc >> 15) & 1;
        uint32_t value = (data[bit >> 3] >> (7 - (bit & 7))) & 1;
        crc = (((crc << 1) + value) & 0xFFFF) ^ (msb * 0x1021);
    }
    return crc;
}

uint32_t planeChecksum(const std::vector<uint8_t>& samples, int width)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < samples.size(); i++)
    {
        uint32_t x = (uint32_t)(i % (size_t)width), y = (uint32_t)(i / (size_t)width);
        uint32_t mask = (x & 0xFF) ^ (y & 0xFF) ^ (x >> 8) ^ (y >> 8);
        sum += samples[i] ^ mask;
    }
    return sum;
}

TEST(SyntaxSei, PictureHashCarriesOneDigestPerPlane)
{
    struct Case
    {
        int csp;
        int method;
        uint32_t size;
    } cases[] = {
        { 1, SEIDecodedPictureHash::MD5, 49 },  { 1, SEIDecodedPictureHash::CRC, 7 },
        { 1, SEIDecodedPictureHash::CHECKSUM, 13 }, { 0, SEIDecodedPictureHash::MD5, 17 },
        { 0, SEIDecodedPictureHash::CRC, 3 },   { 0, SEIDecodedPictureHash::CHECKSUM, 5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " method " << c.method);
        // 48 samples wide, so that the checksum's mask differs along a row.
        StreamConfig cfg(48, 32, c.csp);
        Slice slice;
        initSlice(slice, cfg);
        FrameData fd;
        StreamWriter w;
        w.headers(cfg);
        SimpleSliceData data(cfg, slice);
        data.code(false);
        w.slice(slice, fd, 26, data.substreams);

        // The digests of the grey picture the slice decodes to, each stored
        // first byte most significant.
        Picture grey(48, 32, c.csp);
        SEIDecodedPictureHash hash;
        hash.method = c.method;
        std::vector<std::pair<std::string, long long>> expect;
        for (int p = 0; p < grey.numPlanes(); p++)
        {
            const std::string idx = "[" + std::to_string(p) + "]";
            if (c.method == SEIDecodedPictureHash::MD5)
            {
                uint8_t d[3][16];
                grey.md5(d);
                memcpy(hash.digest[p], d[p], 16);
                expect.push_back({ "picture_md5" + idx + "[0]", d[p][0] });
                expect.push_back({ "picture_md5" + idx + "[15]", d[p][15] });
                continue;
            }
            const bool crc = c.method == SEIDecodedPictureHash::CRC;
            const uint32_t v = crc ? planeCrc(grey.plane[p]) : planeChecksum(grey.plane[p], grey.planeWidth(p));
            const int bytes = crc ? 2 : 4;
            for (int i = 0; i < bytes; i++)
                hash.digest[p][i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
            expect.push_back({ (crc ? "picture_crc" : "picture_checksum") + idx, v });
        }
        hash.setSize(c.size);
        w.sei(hash, cfg.sps);
        std::string path = w.save("hash.hevc");
        Trace t;
        ASSERT_TRUE(streamcheck::traceHeaders(path, t));
        EXPECT_EQ(t.get("hash_type"), c.method);
        EXPECT_EQ(t.get("last_payload_size_byte"), c.size);
        // A 4:0:0 picture carries one plane's digest.
        const char* second = c.method == SEIDecodedPictureHash::MD5   ? "picture_md5[1][0]"
                             : c.method == SEIDecodedPictureHash::CRC ? "picture_crc[1]"
                                                                      : "picture_checksum[1]";
        EXPECT_EQ(t.has(second), c.csp != 0);
        for (const auto& e : expect)
            EXPECT_EQ(t.get(e.first), e.second) << e.first;
        EXPECT_TRUE(streamcheck::decodesTo(path, { grey }));
    }
}

TEST(SyntaxSei, HdrMessagesCarryTheirValues)
{
    SEIContentLightLevel cll;
    cll.maxContentLightLevel = 1000;
    cll.maxPicAverageLightLevel = 400;
    cll.setSize(4);
    SEIMasteringDisplayColorVolume mdcv;
    ASSERT_TRUE(mdcv.parse("G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)", nullptr));
    mdcv.setSize(24);
    std::string path = streamWithSeis(StreamConfig(32, 32, 1), { &cll, &mdcv }, "hdr.hevc");
    Trace t;
    ASSERT_TRUE(streamcheck::traceHeaders(path, t));
    EXPECT_EQ(t.get("max_content_light_level"), 1000);
    EXPECT_EQ(t.get("max_pic_average_light_level"), 400);
    EXPECT_EQ(t.get("display_primaries_x[0]"), 13250);
    EXPECT_EQ(t.get("display_primaries_y[1]"), 3000);
    EXPECT_EQ(t.get("display_primaries_x[2]"), 34000);
    EXPECT_EQ(t.get("white_point_y"), 16450);
    EXPECT_EQ(t.get("max_display_mastering_luminance"), 10000000);
    EXPECT_EQ(t.get("min_display_mastering_luminance"), 1);
    EXPECT_TRUE(streamcheck::decodesTo(path, { Picture(32, 32, 1) }));
}

TEST(SyntaxSei, MasteringDisplayTextWithNineValuesIsRefused)
{
    SEIMasteringDisplayColorVolume mdcv;
    testing::internal::CaptureStderr();
    bool ok = mdcv.parse("G(1,2)B(3,4)R(5,6)WP(7,8)L(9)", nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("unable to parse mastering display color volume info\n"), std::string::npos);
    EXPECT_NE(err.find("warning"), std::string::npos);
}

// The ten numbers of a mastering-display text in the order it names them:
// G x, y, B x, y, R x, y, WP x, y, L max, min.
using DisplayNumbers = std::array<std::string, 10>;

const DisplayNumbers validDisplay = { "13250", "34500", "7500", "3000", "34000",
                                      "16000", "15635", "16450", "10000000", "1" };

std::string displayText(const DisplayNumbers& v)
{
    return "G(" + v[0] + "," + v[1] + ")B(" + v[2] + "," + v[3] + ")R(" + v[4] + "," + v[5] +
           ")WP(" + v[6] + "," + v[7] + ")L(" + v[8] + "," + v[9] + ")";
}

// The valid text with one number written differently.
std::string displayTextWith(int component, const std::string& number)
{
    DisplayNumbers v = validDisplay;
    v[component] = number;
    return displayText(v);
}

// The message's fields in the text's order.
std::array<uint32_t, 10> displayFields(const SEIMasteringDisplayColorVolume& m)
{
    return { m.displayPrimaryX[0], m.displayPrimaryY[0], m.displayPrimaryX[1], m.displayPrimaryY[1],
             m.displayPrimaryX[2], m.displayPrimaryY[2], m.whitePointX, m.whitePointY,
             m.maxDisplayMasteringLuminance, m.minDisplayMasteringLuminance };
}

TEST(SyntaxSei, MasteringDisplayValuesOutsideTheirFieldsAreRefused)
{
    const std::string warning = "zorv [warning]: unable to parse mastering display color volume info\n";
    const std::string text = displayText(validDisplay);
    const std::string cases[] = {
        displayTextWith(0, "70000"),
        displayTextWith(1, "-1"),
        displayTextWith(2, "65536"),
        displayTextWith(3, "-3000"),
        displayTextWith(4, "65536"),
        displayTextWith(5, "4294967297"),
        displayTextWith(6, "65536"),
        displayTextWith(7, "-1"),
        displayTextWith(8, "4294967296"),
        displayTextWith(9, "-1"),
        "G(70000,-1)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)",
        "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(-1,4294967296)",
        displayTextWith(8, "18446744073709551617"),
        // Anything but the format's next text after a number, or no number.
        displayTextWith(0, "13250abc"),
        displayTextWith(7, "16450.5"),
        displayTextWith(9, "1x"),
        text.substr(0, text.size() - 1),
        displayTextWith(3, ""),
        displayTextWith(9, "-"),
    };
    for (const auto& c : cases)
    {
        SEIMasteringDisplayColorVolume mdcv;
        ASSERT_TRUE(mdcv.parse(text.c_str(), nullptr));
        const std::array<uint32_t, 10> before = displayFields(mdcv);
        testing::internal::CaptureStderr();
        bool ok = mdcv.parse(c.c_str(), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c;   // the caller writes no message then
        EXPECT_EQ(err, warning) << c;
        EXPECT_EQ(displayFields(mdcv), before) << c << ": a refused text changes no field";
    }
}

TEST(SyntaxSei, MasteringDisplayExtremesAreAcceptedExactly)
{
    const std::string largest = "65535";
    const struct
    {
        std::string text;
        std::array<uint32_t, 10> fields;
    } cases[] = {
        { displayText({ largest, largest, largest, largest, largest, largest, largest, largest,
                        "4294967295", "4294967295" }),
          { 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 4294967295u, 4294967295u } },
        { displayText({ "0", "0", "0", "0", "0", "0", "0", "0", "0", "0" }), {} },
        // Leading zeros do not count against a field.
        { displayTextWith(0, "000000000065535"),
          { 65535, 34500, 7500, 3000, 34000, 16000, 15635, 16450, 10000000, 1 } },
        { displayText(validDisplay), { 13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450, 10000000, 1 } },
    };
    int row = 0;
    for (const auto& c : cases)
    {
        SEIMasteringDisplayColorVolume mdcv;
        testing::internal::CaptureStderr();
        bool ok = mdcv.parse(c.text.c_str(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(displayFields(mdcv), c.fields) << c.text;

        // The decoder reads back every value exactly.
        mdcv.setSize(24);
        std::string path = streamWithSeis(StreamConfig(32, 32, 1), { &mdcv }, "display" + std::to_string(row++) + ".hevc");
        Trace t;
        ASSERT_TRUE(streamcheck::traceHeaders(path, t));
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(t.get("display_primaries_x[" + std::to_string(i) + "]"), c.fields[2 * i]) << c.text;
            EXPECT_EQ(t.get("display_primaries_y[" + std::to_string(i) + "]"), c.fields[2 * i + 1]) << c.text;
        }
        EXPECT_EQ(t.get("white_point_x"), c.fields[6]) << c.text;
        EXPECT_EQ(t.get("white_point_y"), c.fields[7]) << c.text;
        EXPECT_EQ(t.get("max_display_mastering_luminance"), c.fields[8]) << c.text;
        EXPECT_EQ(t.get("min_display_mastering_luminance"), c.fields[9]) << c.text;
    }
}

} // namespace
