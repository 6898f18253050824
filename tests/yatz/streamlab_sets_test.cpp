// Parameter sets, SEI and I_PCM pictures through the stream lab: what the
// decoder reads in the headers, and pictures decoding to their source.
#include "tests/yatz/streamlab.h"

#include "yatz/encoder/set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

using namespace yatzlab;

namespace {

// The HRD values rate control would write.
void setHrd(yatz_sps* sps, int rateScale, int sizeScale, int rate, int size, int cbr, int delayLength,
            int removalLength, int outputLength)
{
    // Call this after the Lab has initialised its SPS and before writeHeaders, or the values are
    // overwritten or arrive too late. The rate, size and length fields hold true values and the
    // stream carries them less one: a rate of 1500 is read back as 1499.
    sps->cpb_cnt = 1;
    sps->bit_rate_scale = rateScale;
    sps->cpb_size_scale = sizeScale;
    sps->bit_rate_value = rate;
    sps->cpb_size_value = size;
    sps->cbr_hrd = cbr;
    sps->initial_cpb_removal_delay_length = delayLength;
    sps->cpb_removal_delay_length = removalLength;
    sps->dpb_output_delay_length = outputLength;
    sps->time_offset_length = 0;
}

// Writes headers and one I_PCM picture of the settings and traces them (the
// trace only reads the slice header, so the CAVLC picture serves under a
// CABAC PPS as well).
struct Traced
{
    streamcheck::Trace trace;
    std::string path;
    // Lets a caller with many cases skip the comparisons of one that could not be traced and go on
    // with the next.
    bool ok = false;
};

// adjust runs between the initialisation of the parameter sets and their writing, the one point
// where a test can override a derived field. The picture is flat grey because only header fields
// are looked at.
Traced traceOf(const yatz_param& p, const std::string& label, std::function<void(Lab&)> adjust = nullptr)
{
    Lab lab(p);
    if (adjust)
        adjust(lab);
    lab.writeHeaders();
    lab.writePcmPicture(lab.codedFrom(Picture(p.i_width, p.i_height, lab.sps().chroma_format_idc)), SliceHeader());
    Traced t;
    t.path = lab.save(label);
    ::testing::AssertionResult traced = streamcheck::traceHeaders(t.path, t.trace);
    t.ok = (bool)traced;
    // A failure is recorded without stopping, so callers have to look at ok before they rely on
    // the fields.
    EXPECT_TRUE(traced) << label;
    return t;
}

// ---- pictures

struct PcmCase
{
    // Serves as the file name and, with its hyphens replaced, as the test name, so it has to be
    // unique among the cases.
    const char* label;
    int width, height, csp;
    int interlaced, fake;
    // Luma lines of the frame, passed on as the crop rectangle.
    unsigned cropTop, cropBottom;
    int skipPicture; // all-skipped pictures after it: 1 a P, 2 a P and a B between
};

class PcmPictures : public ::testing::TestWithParam<PcmCase>
{
};

// Runs the whole path: random source, padding to whole macroblocks, raw coding, packing, NAL
// check, decoding and comparison. I_PCM keeps every sample exactly, so the comparison needs no
// tolerance.
TEST_P(PcmPictures, DecodeToTheirSource)
{
    const PcmCase& c = GetParam();
    yatz_param p = labParam(c.width, c.height, c.csp);
    p.b_interlaced = c.interlaced;
    p.b_fake_interlaced = c.fake;
    p.crop_rect.i_top = c.cropTop;
    p.crop_rect.i_bottom = c.cropBottom;
    p.i_level = 52;
    if (c.skipPicture == 2)
        p.i_bframes = 1; // POC type 0 for the B picture
    Lab lab(p);
    // Relies on the colour space codes being ordered 4:2:0, 4:2:2, 4:4:4.
    int chroma = c.csp >= YATZ_CSP_I444 ? 3 : c.csp >= YATZ_CSP_I422 ? 2 : 1;
    Picture coded = lab.codedFrom(Picture::random(c.width, c.height, chroma, 99));
    lab.writeHeaders();
    lab.writePcmPicture(coded, SliceHeader());
    // The decoder applies the SPS crop, so the padded picture is cut back to its visible part
    // before the comparison.
    std::vector<Picture> expect = { lab.visible(coded) };
    if (c.skipPicture)
    {
        // The IDR picture was a reference with frame_num 0, so this one is 1. POC counts two per
        // frame, and 4 leaves 2 free for a B picture shown between them.
        SliceHeader p1;
        p1.type = 0;
        p1.idr = 0;
        p1.frame_num = 1;
        p1.poc = 4;
        lab.writeSkipPicture(p1);
        // A skipped P macroblock with no coded motion around it copies its reference, so the same
        // picture is expected again.
        expect.push_back(expect[0]);
    }
    if (c.skipPicture == 2)
    {
        // The B picture comes last in the stream but second in output: POC 0, 2, 4. Its frame_num
        // is 2 because the P picture before it was a reference. Both of its references show the
        // same samples, so their average is again that picture.
        SliceHeader b1;
        b1.type = 1;
        b1.idr = 0;
        b1.reference = 0;
        b1.frame_num = 2;
        b1.poc = 2;
        lab.writeSkipPicture(b1);
        expect.push_back(expect[0]);
    }
    // The bytes checked here are packed separately from those that save writes, but from the same
    // NALs.
    Bytes stream = lab.pack();
    EXPECT_TRUE(checkNals(stream, true));
    std::string path = lab.save(c.label);
    EXPECT_TRUE(decodesTo(path, expect));
}

// The 40x24 case is coded as 48x32 and so exercises the padding. The crops are multiples of the
// vertical crop unit, which depends on chroma format and field coding: 4 lines for pcm420-mbaff, 2
// for pcm444-fake-interlaced, 1 for pcm422 and pcm444. An added case has to respect that unit, or
// the crop cannot be written exactly.
INSTANTIATE_TEST_SUITE_P(
    StreamLab, PcmPictures,
    ::testing::Values(PcmCase{ "pcm420", 48, 32, YATZ_CSP_I420, 0, 0, 0, 0, 2 },
                      PcmCase{ "pcm420-odd-size", 40, 24, YATZ_CSP_I420, 0, 0, 0, 0, 0 },
                      PcmCase{ "pcm422", 32, 32, YATZ_CSP_I422, 0, 0, 0, 2, 1 },
                      PcmCase{ "pcm444", 32, 16, YATZ_CSP_I444, 0, 0, 2, 0, 0 },
                      PcmCase{ "pcm420-fake-interlaced", 32, 40, YATZ_CSP_I420, 0, 1, 0, 0, 1 },
                      PcmCase{ "pcm420-mbaff", 48, 64, YATZ_CSP_I420, 1, 0, 4, 4, 2 },
                      PcmCase{ "pcm422-mbaff", 32, 32, YATZ_CSP_I422, 1, 0, 0, 0, 0 },
                      PcmCase{ "pcm444-fake-interlaced", 16, 32, YATZ_CSP_I444, 0, 1, 2, 2, 0 }),
    [](const ::testing::TestParamInfo<PcmCase>& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so the
        // hyphens of the label are replaced.
        std::string name = info.param.label;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

// The top crop counts frame lines like the bottom one: halved for field
// coding, where the crop unit doubles.
TEST(StreamLab, FieldCodedTopCropIsNotDoubled)
{
    yatz_param p = labParam(1920, 1088);
    p.b_fake_interlaced = 1;
    // Four frame lines become crop_top 2 in the SPS, and the 4:2:0 chroma halving makes the
    // written offset 1. With a crop unit of 4 lines the decoder removes 4 again, leaving 1088 - 4
    // = 1084.
    p.crop_rect.i_top = 4;
    p.i_level = 52;
    Lab lab(p);
    EXPECT_EQ(lab.sps().crop_top, 2);
    Picture coded = lab.codedFrom(Picture::random(1920, 1088, 1, 5));
    lab.writeHeaders();
    lab.writePcmPicture(coded, SliceHeader());
    std::string path = lab.save("pcm1080-fake-interlaced-crop-top4");
    Picture shown = lab.visible(coded);
    EXPECT_EQ(shown.height, 1084);
    // Comparing the samples as well as the height catches a crop taken from the wrong end, which
    // would leave the size correct.
    EXPECT_TRUE(decodesTo(path, { shown }));
}

// Packs a small stream with sizes in place of start codes and shows that the checker tells the two
// forms apart.
TEST(StreamLab, SizePrefixedPackingPassesTheChecker)
{
    yatz_param p = labParam(16, 16);
    p.b_annexb = 0;
    Lab lab(p);
    lab.writeHeaders();
    lab.writePcmPicture(lab.codedFrom(Picture(16, 16, 1)), SliceHeader());
    Bytes stream = lab.pack();
    EXPECT_TRUE(checkNals(stream, false));
    // The first four bytes are now the size of the SPS NAL. It is above 1, since a valid NAL has
    // at least two bytes, so it cannot pass for the start code 00 00 00 01.
    EXPECT_FALSE(checkNals(stream, true));
}

// ---- SEI and filler in a stream

TEST(StreamLab, SeiAndFillerDecode)
{
    yatz_param p = labParam(32, 32);
    p.b_pic_struct = 1;
    p.i_nal_hrd = YATZ_NAL_HRD_VBR;
    p.i_frame_packing = 3;
    Lab lab(p);
    // The buffering period and timing messages use field lengths from the SPS HRD values, so these
    // have to be in place before both the SPS and the SEI are written.
    setHrd(lab.h.sps, 0, 0, 1000, 2000, 0, 24, 24, 24);
    lab.h.sei.initial_cpb_removal_delay = 9000;
    lab.h.sei.initial_cpb_removal_delay_offset = 0;
    lab.h.sei.pic_struct = YATZ_PIC_STRUCT_PROGRESSIVE;
    lab.writeHeaders();
    yatz_encoder* h = &lab.h;
    // H.264 wants the buffering period message first among the SEI of an access unit, so it leads
    // the list.
    lab.writeSei([&](yatz_bit_writer* s) { yatz_sei_buffering_period_write(h, s); });
    lab.writeSei([&](yatz_bit_writer* s) { yatz_sei_pic_timing_write(h, s); });
    lab.writeSei([&](yatz_bit_writer* s) { yatz_sei_recovery_point_write(h, s, 0); });
    lab.writeSei([&](yatz_bit_writer* s) { EXPECT_EQ(yatz_sei_version_write(h, s), 0); });
    lab.writeSei([&](yatz_bit_writer* s) { yatz_sei_frame_packing_write(h, s); });
    lab.writeSei([&](yatz_bit_writer* s) { yatz_sei_dec_ref_pic_marking_write(h, s); });
    // Payload type 5 is unregistered user data, which starts with a 16-byte identifier; the text
    // follows it. The final 0 also puts a zero byte at the end of the data, ahead of the trailing
    // bits.
    const uint8_t user[20] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 'l', 'a', 'b', 0 };
    lab.writeSei([&](yatz_bit_writer* s) { yatz_sei_write(s, user, sizeof(user), 5); });
    // This writer and the next take only the encoder. Their bits go to h->out_bs, the same writer
    // that writeSei hands to the other lambdas, so closeNal measures them in the same way.
    lab.writeSei([&](yatz_bit_writer*) { yatz_sei_avcintra_umid_write(h); });
    lab.writeSei([&](yatz_bit_writer*) { EXPECT_EQ(yatz_sei_avcintra_vanc_write(h, 2900), 0); });
    Picture coded = lab.codedFrom(Picture::random(32, 32, 1, 3));
    lab.writePcmPicture(coded, SliceHeader());
    // Type 12 is filler data. It follows the slice because filler may not come before the first
    // slice of its picture.
    lab.openNal(12, 0);
    yatz_filler_write(h, &h->out_bs, 40);
    lab.closeNal();
    Bytes stream = lab.pack();
    EXPECT_TRUE(checkNals(stream, true));
    std::string path = lab.save("sei-filler");
    // 32x32 is already a whole number of macroblocks and there is no crop, so the coded picture is
    // compared directly.
    EXPECT_TRUE(decodesTo(path, { coded }));
    streamcheck::Trace t;
    ASSERT_TRUE(streamcheck::traceHeaders(path, t));
    EXPECT_EQ(t.get("initial_cpb_removal_delay[0]"), 9000);
    // PROGRESSIVE is read back as 0, the H.264 code for a whole frame.
    EXPECT_EQ(t.get("pic_struct"), 0);
    EXPECT_EQ(t.get("exact_match_flag"), 1);
    // The decoder keeps frame packing and the marking repetition as bytes.
    EXPECT_EQ(t.get("payload_byte[0]", 0), 0x81);
    // The second argument picks the occurrence in stream order: the marking repetition was written
    // after the frame packing message.
    EXPECT_EQ(t.get("payload_byte[0]", 1), 0x50);
    // One for each of the nine writeSei calls above; adding or removing a message changes this
    // count.
    EXPECT_EQ(t.count("last_payload_type_byte"), 9);
}

// ---- parameter sets in the decoder's trace

struct HeaderCase
{
    const char* label;
    // Applied on top of labParam(48, 32), so a case names just the settings it changes.
    std::function<void(yatz_param&)> set;
    // Field names as the decoder's trace spells them, each with the value expected in the stream.
    // A misspelt name fails the case instead of being skipped.
    std::vector<std::pair<const char*, long long>> expect;
};

#if YATZ_BIT_DEPTH == 8
// The profile_idc expected for 4:2:0 streams by feature. At 8 bits the baseline, Main and High
// values differ; at 10 bits all three are 110, so the cases that use them no longer tell the
// features apart there.
const int P420 = 66, P420_CABAC = 77, P420_8X8 = 100, P422 = 122, P444 = 244;
#else
const int P420 = 110, P420_CABAC = 110, P420_8X8 = 110, P422 = 122, P444 = 244;
#endif
const int HIGH_ONLY = YATZ_BIT_DEPTH == 8 ? 0 : 1; // yatz10 codes only high profiles

// Crop offsets are in crop units. A height of 1080 takes 68 macroblock rows (67 as minus1) and 8
// lines of padding: offset 4 with 2-line units, or offset 2 with 34 map units when interlaced. In
// 4:2:0 a left crop of 4 gives 2, while 4:4:4 keeps 3 as 3.
std::vector<HeaderCase> headerCases()
{
    // Some values are derived. Motion vector lengths are log2 of the range in quarter samples: 512
    // * 4 = 2048 gives 11 and 64 * 4 = 256 gives 8. time_scale is doubled because a tick is a
    // field: 30000 becomes 60000. A QP of 30 gives 30 - 26 = 4 at 8 bits and 4 - 12 = -8 at 10
    // bits, while ABR ignores the QP and gives 0.
    return {
        // Profile rows and their constraint flags.
        { "baseline", [](yatz_param&) {}, { { "profile_idc", P420 }, { "constraint_set0_flag", !HIGH_ONLY }, { "constraint_set1_flag", !HIGH_ONLY } } },
        { "main-cabac", [](yatz_param& p) { p.b_cabac = 1; }, { { "profile_idc", P420_CABAC }, { "constraint_set0_flag", 0 }, { "constraint_set1_flag", !HIGH_ONLY } } },
        { "main-bframes", [](yatz_param& p) { p.i_bframes = 2; }, { { "profile_idc", P420_CABAC } } },
        { "main-weightp", [](yatz_param& p) { p.analyse.i_weightp = 1; }, { { "profile_idc", P420_CABAC } } },
        { "main-fake-interlaced", [](yatz_param& p) { p.b_fake_interlaced = 1; }, { { "profile_idc", P420_CABAC } } },
        { "high-8x8", [](yatz_param& p) { p.analyse.b_8x8dct = 1; }, { { "profile_idc", P420_8X8 }, { "constraint_set1_flag", 0 }, { "transform_8x8_mode_flag", 1 } } },
        { "high-jvt", [](yatz_param& p) { p.i_cqm = YATZ_CQM_JVT; }, { { "profile_idc", P420_8X8 } } },
        { "high422", [](yatz_param& p) { p.i_csp = YATZ_CSP_I422; }, { { "profile_idc", P422 }, { "chroma_format_idc", 2 } } },
        { "high444", [](yatz_param& p) { p.i_csp = YATZ_CSP_I444; }, { { "profile_idc", P444 }, { "chroma_format_idc", 3 }, { "separate_colour_plane_flag", 0 } } },
        { "lossless", [](yatz_param& p) { p.rc.i_qp = 0; }, { { "profile_idc", P444 }, { "chroma_format_idc", 1 }, { "qpprime_y_zero_transform_bypass_flag", 1 }, { "bit_depth_luma_minus8", YATZ_BIT_DEPTH - 8 }, { "bit_depth_chroma_minus8", YATZ_BIT_DEPTH - 8 } } },
        // Level 1b.
        { "level1b", [](yatz_param& p) { p.i_level = 9; }, { { "level_idc", HIGH_ONLY ? 9 : 11 }, { "constraint_set3_flag", !HIGH_ONLY } } },
        { "level1b-high", [](yatz_param& p) { p.i_level = 9; p.analyse.b_8x8dct = 1; }, { { "level_idc", HIGH_ONLY || true ? 9 : 11 }, { "constraint_set3_flag", 0 } } },
        // Intra only.
        { "keyint1-high", [](yatz_param& p) { p.i_keyint = 1; p.analyse.b_8x8dct = 1; }, { { "constraint_set3_flag", 1 }, { "max_num_ref_frames", 0 }, { "bitstream_restriction_flag", 0 } } },
        // References, reordering and the sizes of frame_num and POC.
        { "no-pyramid", [](yatz_param& p) { p.i_b_pyramid = YATZ_B_PYRAMID_NONE; p.i_ref = 1; }, { { "max_num_reorder_frames", 0 }, { "max_dec_frame_buffering", 1 }, { "max_num_ref_frames", 1 }, { "log2_max_frame_num_minus4", 0 }, { "pic_order_cnt_type", 2 } } },
        { "bframes-strict", [](yatz_param& p) { p.i_bframes = 3; p.i_b_pyramid = YATZ_B_PYRAMID_STRICT; p.i_ref = 5; }, { { "max_num_reorder_frames", 2 }, { "max_dec_frame_buffering", 5 }, { "max_num_ref_frames", 4 }, { "log2_max_frame_num_minus4", 0 }, { "pic_order_cnt_type", 0 }, { "log2_max_pic_order_cnt_lsb_minus4", 2 } } },
        { "ref16", [](yatz_param& p) { p.i_ref = 16; p.i_bframes = 1; p.i_b_pyramid = YATZ_B_PYRAMID_NONE; }, { { "max_dec_frame_buffering", 16 }, { "max_num_reorder_frames", 1 }, { "log2_max_frame_num_minus4", 1 }, { "log2_max_pic_order_cnt_lsb_minus4", 0 } } },
        { "bframes-pyramid", [](yatz_param& p) { p.i_bframes = 3; p.i_b_pyramid = YATZ_B_PYRAMID_NORMAL; }, { { "log2_max_pic_order_cnt_lsb_minus4", 2 }, { "max_num_reorder_frames", 2 } } },
        { "intra-refresh", [](yatz_param& p) { p.i_width = 1920; p.b_intra_refresh = 1; p.i_keyint = 40; p.i_ref = 1; p.i_b_pyramid = YATZ_B_PYRAMID_NONE; }, { { "log2_max_frame_num_minus4", 2 } } },
        { "dpb-size", [](yatz_param& p) { p.i_dpb_size = 7; p.i_ref = 2; }, { { "max_dec_frame_buffering", 7 }, { "max_num_ref_frames", 7 } } },
        { "interlaced-poc", [](yatz_param& p) { p.b_interlaced = 1; }, { { "pic_order_cnt_type", 0 }, { "log2_max_pic_order_cnt_lsb_minus4", 1 }, { "mb_adaptive_frame_field_flag", 1 }, { "bottom_field_pic_order_in_frame_present_flag", 1 } } },
        // Cropping.
        { "crop1080", [](yatz_param& p) { p.i_width = 1920; p.i_height = 1080; }, { { "pic_height_in_map_units_minus1", 67 }, { "frame_crop_bottom_offset", 4 }, { "frame_crop_top_offset", 0 } } },
        { "crop1080-interlaced", [](yatz_param& p) { p.i_width = 1920; p.i_height = 1080; p.b_interlaced = 1; }, { { "pic_height_in_map_units_minus1", 33 }, { "frame_crop_bottom_offset", 2 } } },
        { "crop-rect", [](yatz_param& p) { p.crop_rect.i_left = 4; p.crop_rect.i_right = 2; p.crop_rect.i_top = 6; }, { { "frame_crop_left_offset", 2 }, { "frame_crop_right_offset", 1 }, { "frame_crop_top_offset", 3 } } },
        { "crop444", [](yatz_param& p) { p.i_csp = YATZ_CSP_I444; p.crop_rect.i_left = 3; p.crop_rect.i_top = 1; }, { { "frame_crop_left_offset", 3 }, { "frame_crop_top_offset", 1 } } },
        // Sample aspect ratio and VUI.
        { "sar-table", [](yatz_param& p) { p.vui.i_sar_width = 40; p.vui.i_sar_height = 33; }, { { "aspect_ratio_idc", 5 } } },
        { "sar-extended", [](yatz_param& p) { p.vui.i_sar_width = 24; p.vui.i_sar_height = 22; }, { { "aspect_ratio_idc", 255 }, { "sar_width", 24 }, { "sar_height", 22 } } },
        { "overscan-show", [](yatz_param& p) { p.vui.i_overscan = 1; }, { { "overscan_info_present_flag", 1 }, { "overscan_appropriate_flag", 0 } } },
        { "overscan-crop", [](yatz_param& p) { p.vui.i_overscan = 2; }, { { "overscan_appropriate_flag", 1 } } },
        { "video-signal", [](yatz_param& p) { p.vui.i_videoformat = 1; p.vui.i_fullrange = 1; p.vui.i_colorprim = 1; p.vui.i_transfer = 13; p.vui.i_colormatrix = 5; }, { { "video_format", 1 }, { "video_full_range_flag", 1 }, { "colour_primaries", 1 }, { "transfer_characteristics", 13 }, { "matrix_coefficients", 5 } } },
        { "video-out-of-table", [](yatz_param& p) { p.vui.i_videoformat = 9; p.vui.i_fullrange = 0; p.vui.i_colorprim = 13; p.vui.i_transfer = 18; p.vui.i_colormatrix = 4; }, { { "video_format", 5 }, { "colour_primaries", 2 }, { "transfer_characteristics", 2 }, { "matrix_coefficients", 4 } } },
        { "chroma-loc", [](yatz_param& p) { p.vui.i_chromaloc = 3; }, { { "chroma_sample_loc_type_top_field", 3 }, { "chroma_sample_loc_type_bottom_field", 3 } } },
        { "chroma-loc-422", [](yatz_param& p) { p.vui.i_chromaloc = 3; p.i_csp = YATZ_CSP_I422; }, { { "chroma_loc_info_present_flag", 0 } } },
        { "timing-cfr", [](yatz_param& p) { p.i_timebase_num = 1001; p.i_timebase_den = 30000; p.b_vfr_input = 0; }, { { "num_units_in_tick", 1001 }, { "time_scale", 60000 }, { "fixed_frame_rate_flag", 1 } } },
        { "pic-struct", [](yatz_param& p) { p.b_pic_struct = 1; }, { { "pic_struct_present_flag", 1 } } },
        { "mvrange", [](yatz_param& p) { p.analyse.i_mvrange = 512; }, { { "log2_max_mv_length_horizontal", 11 }, { "log2_max_mv_length_vertical", 11 } } },
        { "mvrange-64", [](yatz_param& p) { p.analyse.i_mvrange = 64; }, { { "log2_max_mv_length_vertical", 8 } } },
        // PPS.
        { "pps-fields", [](yatz_param& p) { p.i_ref = 3; p.analyse.i_chroma_qp_offset = -2; p.b_constrained_intra = 1; p.rc.i_qp = 30; }, { { "num_ref_idx_l0_default_active_minus1", 2 }, { "chroma_qp_index_offset", -2 }, { "constrained_intra_pred_flag", 1 }, { "pic_init_qp_minus26", YATZ_BIT_DEPTH == 8 ? 4 : -8 } } },
        { "pps-abr", [](yatz_param& p) { p.rc.i_method = YATZ_RC_ABR; p.rc.i_qp = 30; }, { { "pic_init_qp_minus26", 0 } } },
    };
}

TEST(StreamLab, HeadersAsTheDecoderReadsThem)
{
    for (const HeaderCase& c : headerCases())
    {
        // Each case starts from fresh settings, so nothing carries over from the case before it.
        yatz_param p = labParam(48, 32);
        c.set(p);
        Traced t = traceOf(p, std::string("headers-") + c.label);
        // traceOf has already reported the failure; comparing fields that were not read would only
        // add noise.
        if (!t.ok)
            continue;
        for (const auto& e : c.expect)
            EXPECT_EQ(t.trace.get(e.first), e.second) << c.label << ": " << e.first;
    }
}

TEST(StreamLab, NalHrd)
{
    yatz_param p = labParam(48, 32);
    p.i_nal_hrd = YATZ_NAL_HRD_CBR;
    // i_nal_hrd turns the HRD syntax on, while the numbers come from setHrd, run through the
    // adjust hook before the SPS is written.
    Traced t = traceOf(p, "headers-nal-hrd", [](Lab& lab) { setHrd(lab.h.sps, 2, 3, 1500, 4000, 1, 24, 20, 18); });
    ASSERT_TRUE(t.ok);
    // Values with a minus1 name are one less than those given to setHrd: 4000 becomes 3999 and the
    // lengths 24, 20 and 18 become 23, 19 and 17. The scales and time_offset_length are written
    // unchanged.
    const std::pair<const char*, long long> expect[] = {
        { "nal_hrd_parameters_present_flag", 1 }, { "cpb_cnt_minus1", 0 }, { "bit_rate_scale", 2 },
        { "cpb_size_scale", 3 }, { "bit_rate_value_minus1[0]", 1499 }, { "cpb_size_value_minus1[0]", 3999 },
        { "cbr_flag[0]", 1 }, { "initial_cpb_removal_delay_length_minus1", 23 },
        { "cpb_removal_delay_length_minus1", 19 }, { "dpb_output_delay_length_minus1", 17 },
        { "time_offset_length", 0 }, { "low_delay_hrd_flag", 0 },
    };
    for (const auto& e : expect)
        EXPECT_EQ(t.trace.get(e.first), e.second) << e.first;
}

// Re-runs only the reconfigurable part of the SPS and checks that crop and aspect ratio follow the
// new settings while picture size and profile stay. The second call starts from the result of the
// first, which shows that a cleared aspect ratio can come back.
TEST(StreamLab, ReconfigurationRedoesCropAndSar)
{
    yatz_param p = labParam(48, 32);
    p.vui.i_sar_width = 4;
    p.vui.i_sar_height = 3;
    Lab lab(p);
    // A copy by value, because the calls below modify the SPS in place.
    yatz_sps before = lab.sps();
    yatz_param q = p;
    q.crop_rect.i_left = 8;
    q.crop_rect.i_bottom = 4;
    // A zero width means no aspect ratio, so the present flag has to drop even though the first
    // settings had 4:3.
    q.vui.i_sar_width = 0;
    yatz_sps_init_reconfigurable(lab.h.sps, &q);
    EXPECT_EQ(lab.sps().crop_left, 8);
    EXPECT_EQ(lab.sps().crop_bottom, 4);
    EXPECT_EQ(lab.sps().crop_present, 1);
    EXPECT_EQ(lab.sps().aspect_ratio_info_present, 0);
    q.vui.i_sar_width = 16;
    q.vui.i_sar_height = 11;
    yatz_sps_init_reconfigurable(lab.h.sps, &q);
    EXPECT_EQ(lab.sps().aspect_ratio_info_present, 1);
    EXPECT_EQ(lab.sps().sar_width, 16);
    EXPECT_EQ(lab.sps().mb_width, before.mb_width);
    EXPECT_EQ(lab.sps().profile_idc, before.profile_idc);
    // The edited SPS is what gets written. h.param still holds p, so visible() would not know the
    // crop in q; this test therefore reads the headers and compares no pictures.
    lab.writeHeaders();
    lab.writePcmPicture(lab.codedFrom(Picture(48, 32, 1)), SliceHeader());
    std::string path = lab.save("headers-reconfigured");
    streamcheck::Trace t;
    ASSERT_TRUE(streamcheck::traceHeaders(path, t));
    // Luma samples are halved for 4:2:0: left 8 becomes 4 and bottom 4 becomes 2. The height of 32
    // needs no padding, so nothing is added to the bottom crop.
    EXPECT_EQ(t.get("frame_crop_left_offset"), 4);
    EXPECT_EQ(t.get("frame_crop_bottom_offset"), 2);
    // 16:11 is entry 4 of the H.264 aspect ratio table, so no explicit width and height are sent.
    EXPECT_EQ(t.get("aspect_ratio_idc"), 4);
}

// ---- scaling lists

// The H.264 zigzag scans over raster positions (y x n + x).
std::vector<int> rasterZigzag(int n)
{
    // Walks the diagonals x + y = s, going up and to the right on even ones and down and to the
    // left on odd ones, and skips positions outside the square. For n = 4 the order starts 0, 1,
    // 4, 8, 5, 2.
    std::vector<int> order;
    for (int s = 0; s < 2 * n - 1; s++)
        for (int i = 0; i <= s; i++)
        {
            int x = s % 2 ? s - i : i;
            int y = s - x;
            if (x < n && y < n)
                order.push_back(y * n + x);
        }
    return order;
}

// The scaling lists the decoder builds from the trace (H.264 7.3.2.1.1.1),
// in raster order; an absent list is empty, a default one {-1}.
std::vector<std::vector<int>> decodedLists(const streamcheck::Trace& t)
{
    // One entry is added for every present flag, so an index here is the list number in the PPS:
    // first the six 4x4 lists, then the 8x8 ones. A trace without a scaling matrix flag gives no
    // lists at all.
    std::vector<std::vector<int>> lists;
    const auto& f = t.fields;
    size_t i = 0;
    while (i < f.size() && f[i].name != "pic_scaling_matrix_present_flag")
        i++;
    for (; i < f.size() && f[i].name != "second_chroma_qp_index_offset"; i++)
    {
        // The 30 characters compared are the name up to its bracket, so any index matches.
        if (f[i].name.compare(0, 30, "pic_scaling_list_present_flag[") != 0)
            continue;
        int n = lists.size() < 6 ? 16 : 64;
        std::vector<int> list;
        if (f[i].value)
        {
            std::vector<int> zig = rasterZigzag(n == 16 ? 4 : 8);
            list.assign(n, 0);
            // Both start at 8, as the standard sets them, so the first delta is relative to 8.
            int last = 8, next = 8;
            // The deltas are the fields right after the flag in the trace, read one by one.
            size_t k = i + 1;
            for (int j = 0; j < n; j++)
            {
                if (next != 0)
                {
                    // Deltas wrap modulo 256 to stay within a signed byte: 200 is reached from 8
                    // by a delta of -64, as (8 - 64 + 256) % 256.
                    next = (int)((last + f[k++].value + 256) % 256);
                    if (j == 0 && next == 0)
                    {
                        list = { -1 };
                        break;
                    }
                }
                // A next value of 0 after the first position ends the deltas, and the last value
                // fills the rest. A flat list of 16 therefore needs two deltas: 8 to reach 16,
                // then -16 to stop.
                list[zig[j]] = next == 0 ? last : next;
                last = list[zig[j]];
            }
        }
        lists.push_back(list);
    }
    return lists;
}

// Widens the bytes to int so that they compare with the decoded lists.
std::vector<int> asList(const uint8_t* m, int n)
{
    return std::vector<int>(m, m + n);
}

// Custom mode with every list flat at 16. This differs from the default matrices, so a test
// changes just the lists it is about. The size is 32x32 and the 8x8 transform is off unless the
// test enables it.
yatz_param customParam(int csp = YATZ_CSP_I420)
{
    yatz_param p = labParam(32, 32, csp);
    p.i_cqm = YATZ_CQM_CUSTOM;
    memset(p.cqm_4iy, 16, 16);
    memset(p.cqm_4py, 16, 16);
    memset(p.cqm_4ic, 16, 16);
    memset(p.cqm_4pc, 16, 16);
    memset(p.cqm_8iy, 16, 64);
    memset(p.cqm_8py, 16, 64);
    memset(p.cqm_8ic, 16, 64);
    memset(p.cqm_8pc, 16, 64);
    return p;
}

// The lists come in the order intra Y, Cb, Cr, then inter Y, Cb, Cr. An increasing ramp is used
// because it is not symmetric, so swapped rows and columns would show.
TEST(StreamLabScaling, RasterMatrixArrivesInRasterOrder)
{
    yatz_param p = customParam();
    uint8_t ramp[16];
    for (int i = 0; i < 16; i++)
        ramp[i] = p.cqm_4iy[i] = (uint8_t)(i + 1);
    p.cqm_4py[5] = 0; // a list with a 0 goes out as the default
    memset(p.cqm_4ic, 40, 16);
    Traced t = traceOf(p, "cqm-ramp");
    ASSERT_TRUE(t.ok);
    auto lists = decodedLists(t.trace);
    // Without the 8x8 transform the PPS carries only the six 4x4 lists.
    ASSERT_EQ(lists.size(), 6u);
    EXPECT_EQ(lists[0], asList(ramp, 16));
    EXPECT_EQ(lists[1], std::vector<int>(16, 40));
    EXPECT_TRUE(lists[2].empty()); // Cr falls back to Cb
    EXPECT_TRUE(lists[3].empty()); // the default, which is also its fall-back
    EXPECT_EQ(lists[4], std::vector<int>(16, 16));
    EXPECT_TRUE(lists[5].empty());
    // 1..16 has no final run: all 16 deltas.
    int deltas = 0;
    for (const auto& f : t.trace.fields)
        deltas += f.name.compare(0, 12, "delta_scale[") == 0;
    // Sixteen for the ramp, and two each for the flat lists 1 and 4: one to reach the value and
    // one to stop. The absent lists add none.
    EXPECT_EQ(deltas, 16 + 2 + 2);
    // The encoder's copy is transposed, the caller's record is not.
    Lab lab(p);
    EXPECT_EQ(p.cqm_4iy[1], 2);
    // Position 1 of the encoder's list holds raster position 4 of the caller's, whose value is 5,
    // and position 4 holds the caller's 2.
    EXPECT_EQ(lab.pps().scaling_list[YATZ_CQM_4IY][1], 5);
    EXPECT_EQ(lab.pps().scaling_list[YATZ_CQM_4IY][4], 2);
    // Compares addresses: the list containing a 0 was replaced by the default table itself.
    EXPECT_EQ(lab.pps().scaling_list[YATZ_CQM_4PY], yatz_cqm_jvt4p);
}

TEST(StreamLabScaling, FallbackAndDefaultFlags)
{
    yatz_param p = customParam();
    memcpy(p.cqm_4iy, yatz_cqm_jvt4i, 16); // equal to its fall-back, the default
    memcpy(p.cqm_4ic, yatz_cqm_jvt4i, 16); // equal to list 0, its fall-back
    memset(p.cqm_4py, 200, 16);
    // These are the default values, but the fall-back of list 4 is list 3, which is now 200
    // throughout. Leaving the list out would give the decoder 200, so the default has to be
    // signalled explicitly.
    memcpy(p.cqm_4pc, yatz_cqm_jvt4p, 16);
    Traced t = traceOf(p, "cqm-fallback");
    ASSERT_TRUE(t.ok);
    auto lists = decodedLists(t.trace);
    ASSERT_EQ(lists.size(), 6u);
    EXPECT_TRUE(lists[0].empty());
    EXPECT_TRUE(lists[1].empty()); // equal to list 0, its fall-back
    EXPECT_EQ(lists[3], std::vector<int>(16, 200));
    // The list is present but its first delta makes next 0, which decodedLists returns as a single
    // -1.
    EXPECT_EQ(lists[4], std::vector<int>({ -1 }));
}

TEST(StreamLabScaling, EightByEightAnd444Lists)
{
    // With 4:4:4 and the 8x8 transform there are six 8x8 lists after the 4x4 ones, alternating
    // intra and inter for Y, Cb and Cr. Other chroma formats would carry two.
    yatz_param p = customParam(YATZ_CSP_I444);
    p.analyse.b_8x8dct = 1;
    uint8_t m8[64];
    // Columns step by 1 and rows by 3, so position 1 is 11 and position 8 is 13. A transposed
    // matrix would not compare equal.
    for (int i = 0; i < 64; i++)
        m8[i] = p.cqm_8iy[i] = (uint8_t)(10 + (i % 8) + 3 * (i / 8));
    memset(p.cqm_8py, 90, 64);
    memset(p.cqm_8ic, 33, 64);
    memcpy(p.cqm_8pc, yatz_cqm_jvt8p, 64);
    Traced t = traceOf(p, "cqm-8x8-444");
    ASSERT_TRUE(t.ok);
    auto lists = decodedLists(t.trace);
    ASSERT_EQ(lists.size(), 12u);
    EXPECT_EQ(lists[6], asList(m8, 64));
    EXPECT_EQ(lists[7], std::vector<int>(64, 90));
    EXPECT_EQ(lists[8], std::vector<int>(64, 33));
    // List 9 falls back to list 7, which is 90 throughout, so default values need the explicit
    // signal here too.
    EXPECT_EQ(lists[9], std::vector<int>({ -1 }));
    // The Cr lists 10 and 11 match Cb lists 8 and 9, their fall-backs, and are left out.
    EXPECT_TRUE(lists[10].empty());
    EXPECT_TRUE(lists[11].empty());
}

// The last PPS fields are optional: a decoder reads them only if data remains before the stop bit.
// With flat matrices and no 8x8 transform they have to be absent altogether, not written as zeros.
TEST(StreamLabScaling, FlatWithout8x8EndsAfterRedundantPicCnt)
{
    yatz_param p = labParam(32, 32);
    Traced t = traceOf(p, "pps-flat");
    ASSERT_TRUE(t.ok);
    EXPECT_FALSE(t.trace.has("transform_8x8_mode_flag"));
    EXPECT_FALSE(t.trace.has("second_chroma_qp_index_offset"));
    std::vector<std::string> tail = t.trace.namesBetween("redundant_pic_cnt_present_flag", "first_mb_in_slice");
    // The size is asserted first because the next line indexes the second name.
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[1], "rbsp_stop_one_bit");
}

} // namespace
