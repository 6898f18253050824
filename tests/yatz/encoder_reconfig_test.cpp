// Settings changed on a running encoder through the flat interface: what a
// change takes and what it leaves, staging until the next picture, refused
// changes, per-picture parameter records, a requested intra-refresh wave
// and references declared lost. Every stream decodes in the reference
// decoder to the encoder's reconstruction dump.
#include "yatz/yatz.h"

#include "tests/yatz/support/clippicture.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Options = std::vector<std::pair<const char*, const char*>>;

std::vector<std::string> g_log;
void keep_log(void*, int level, const char* fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    g_log.push_back(std::string(1, "EWID"[level & 3]) + ":" + text);
}

bool logged(const std::string& line)
{
    for (const std::string& l : g_log)
        if (l == line)
            return true;
    return false;
}

void parseInto(yatz_param* p, const Options& options)
{
    for (const auto& o : options)
        ASSERT_EQ(yatz_param_parse(p, o.first, o.second), 0) << o.first << "=" << (o.second ? o.second : "");
}

// One encoder over the top-left 176x144 of the CIF clip at constant QP,
// without frame delay unless the options ask for one; the stream and what
// each coded picture was are collected as the calls return them.
struct Encoder
{
    static const int kWidth = 176, kHeight = 144;
    yatz_encoder* h = nullptr;
    std::string name, dump;
    std::vector<uint8_t> stream;
    struct Coded
    {
        int64_t pts;
        int keyframe;
        std::vector<int> types; // NAL unit types of the picture
    };
    std::vector<Coded> coded;
    int next = 0; // the next clip frame to feed

    Encoder(const std::string& row, const Options& options) : name(row)
    {
        dump = streamcheck::tempPath("yatz_reconfig_" + row + ".yuv");
        yatz_param p;
        yatz_param_default(&p);
        p.cpu = 0;
        p.i_width = kWidth;
        p.i_height = kHeight;
        p.i_csp = YATZ_CSP_I420 | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0);
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.pf_log = keep_log;
        p.i_log = YATZ_LOG_DEBUG;
        parseInto(&p, { { "qp", "26" }, { "bframes", "0" }, { "b-adapt", "0" }, { "weightp", "0" },
                        { "threads", "1" }, { "sync-lookahead", "0" }, { "subme", "3" },
                        { "rc-lookahead", "4" }, { "force-cfr", "1" } });
        parseInto(&p, options);
        p.psz_dump_yuv = (char*)dump.c_str();
        g_log.clear();
        h = yatz_encoder_open_152(&p);
        EXPECT_TRUE(h) << row;
        if (!h)
            return;
        yatz_nal* nals = nullptr;
        int count = 0;
        const int size = yatz_encoder_headers(h, &nals, &count);
        EXPECT_GT(size, 0);
        EXPECT_EQ(count, 3);
        if (size <= 0 || count != 3)
            return;
        const int types[3] = { 7, 8, 6 }, priorities[3] = { 3, 3, 0 };
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(nals[i].type, types[i]);
            EXPECT_EQ(nals[i].ref_idc, priorities[i]);
        }
        stream.assign(nals[0].payload, nals[0].payload + size);
    }
    ~Encoder()
    {
        if (h)
            yatz_encoder_close(h);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    yatz_param parameters() const
    {
        yatz_param p;
        yatz_encoder_parameters(h, &p);
        return p;
    }

    // One encode call with the next clip frame (null when flushing); the
    // byte count.
    int call(yatz_picture* in)
    {
        yatz_nal* nals = nullptr;
        int count = 0;
        yatz_picture out;
        const int size = yatz_encoder_encode(h, &nals, &count, in, &out);
        EXPECT_GE(size, 0);
        if (size > 0)
        {
            Coded c{ out.i_pts, out.b_keyframe, {} };
            for (int i = 0; i < count; i++)
                c.types.push_back(nals[i].type);
            coded.push_back(c);
            stream.insert(stream.end(), nals[0].payload, nals[0].payload + size);
        }
        return size;
    }
    int feed(yatz_param* own = nullptr)
    {
        yatzlab::ClipPicture in(next++);
        in.pic.param = own;
        return call(&in.pic);
    }
    // Feeds until a picture comes out.
    void feedUntilOutput()
    {
        const size_t before = coded.size();
        while (coded.size() == before && next < 30)
            feed();
        ASSERT_GT(coded.size(), before);
    }
    void flush()
    {
        for (int guard = 0; yatz_encoder_delayed_frames(h) > 0 && guard < 60; guard++)
            call(nullptr);
        EXPECT_EQ(yatz_encoder_delayed_frames(h), 0);
    }
    // Closes the encoder (the dump is complete then) and checks the stream.
    void closeAndExpectDecodesToDump()
    {
        flush();
        yatz_encoder_close(h);
        h = nullptr;
        EXPECT_EQ((int)coded.size(), next);
        const std::string path = streamcheck::tempPath("yatz_reconfig_" + name + ".264");
        ASSERT_TRUE(streamcheck::writeFile(path, stream));
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(streamcheck::decodeRaw(path, decoded));
        const std::vector<uint8_t> reconstruction = yatzlab::readFileBytes(dump);
        const size_t picture = (size_t)kWidth * kHeight * 3 / 2 * (YATZ_BIT_DEPTH > 8 ? 2 : 1);
        EXPECT_EQ(reconstruction.size(), (size_t)next * picture);
        EXPECT_TRUE(decoded == reconstruction) << "decoded pictures differ from the dump";
    }
};

struct ReconfigRow
{
    const char* name;
    Options open;
    Options change;
    std::function<void(const yatz_param& before, const yatz_param& after)> expect;
};

// Each row opens an encoder, codes a picture, stages a change, checks that
// nothing changed before the next picture, codes on and reads the settings
// back; the stream decodes to its dump.
TEST(EncoderReconfig, TakesWhatARunningEncoderMayChange)
{
    const ReconfigRow rows[] = {
        { "ref", { { "ref", "3" } }, { { "ref", "1" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_ref, 1); } },
        { "b_bias", { { "bframes", "2" } }, { { "b-bias", "20" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_b_bias, 20); } },
        { "scenecut_threshold", { { "scenecut", "40" } }, { { "scenecut", "10" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_scenecut, 10); } },
        { "scenecut_not_switched_on", { { "scenecut", "0" } }, { { "scenecut", "40" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_scenecut, 0); } },
        { "deblock_offsets", {}, { { "deblock", "2:-1" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.b_deblock, 1);
              EXPECT_EQ(a.i_deblock_alpha, 2);
              EXPECT_EQ(a.i_deblock_beta, -1);
          } },
        { "deblock_off", {}, { { "no-deblock", nullptr } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.b_deblock, 0); } },
        { "frame_packing", {}, { { "frame-packing", "3" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_frame_packing, 3); } },
        { "partitions", { { "partitions", "all" } }, { { "partitions", "i4x4" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.analyse.inter, (uint32_t)YATZ_ANALYSE_I4x4);
          } },
        { "direct", { { "bframes", "2" } }, { { "direct", "temporal" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_direct, YATZ_DIRECT_PRED_TEMPORAL); } },
        { "merange_esa_raise_ignored", { { "me", "esa" }, { "merange", "16" } }, { { "merange", "24" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_merange, 16); } },
        { "merange_esa_lower_taken", { { "me", "esa" }, { "merange", "16" } }, { { "merange", "8" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_merange, 8); } },
        { "merange_umh_raise_taken", { { "me", "umh" }, { "merange", "16" } }, { { "merange", "24" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_merange, 24); } },
        { "nr", {}, { { "nr", "200" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_nr, 200); } },
        { "subme_taken", { { "subme", "2" } }, { { "subme", "5" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_subme, 5); } },
        { "subme_zero_kept", { { "subme", "0" } }, { { "subme", "5" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_subme, 0); } },
        { "analysis_tools", { { "subme", "7" }, { "ref", "2" } },
          { { "trellis", "2" }, { "chroma-me", "0" }, { "no-dct-decimate", nullptr }, { "no-fast-pskip", nullptr },
            { "mixed-refs", "0" }, { "psy-rd", "0.5:0.25" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.analyse.i_trellis, 2);
              EXPECT_EQ(a.analyse.b_chroma_me, 0);
              EXPECT_EQ(a.analyse.b_dct_decimate, 0);
              EXPECT_EQ(a.analyse.b_fast_pskip, 0);
              EXPECT_EQ(a.analyse.b_mixed_refs, 0);
              EXPECT_FLOAT_EQ(a.analyse.f_psy_rd, 0.5f);
              EXPECT_FLOAT_EQ(a.analyse.f_psy_trellis, 0.25f);
          } },
        { "crop_rect", {}, { { "crop-rect", "16,0,16,8" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.crop_rect.i_left, 16u);
              EXPECT_EQ(a.crop_rect.i_top, 0u);
              EXPECT_EQ(a.crop_rect.i_right, 16u);
              EXPECT_EQ(a.crop_rect.i_bottom, 8u);
          } },
        { "me_hex_to_umh", { { "me", "hex" } }, { { "me", "umh" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_me, YATZ_ME_UMH); } },
        { "me_hex_to_tesa_refused", { { "me", "hex" } }, { { "me", "tesa" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_me, YATZ_ME_HEX); } },
        { "me_esa_to_dia", { { "me", "esa" } }, { { "me", "dia" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.i_me, YATZ_ME_DIA); } },
        { "me_tesa_to_esa_drops_p4x4", { { "me", "tesa" }, { "partitions", "p8x8,i4x4" } },
          { { "me", "esa" }, { "partitions", "p8x8,p4x4,i4x4" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.analyse.i_me, YATZ_ME_ESA);
              EXPECT_EQ(a.analyse.inter, (uint32_t)(YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_I4x4));
          } },
        { "me_tesa_to_esa_keeps_p4x4", { { "me", "tesa" }, { "partitions", "p8x8,p4x4" } },
          { { "me", "esa" }, { "partitions", "p8x8,p4x4" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.analyse.i_me, YATZ_ME_ESA);
              EXPECT_EQ(a.analyse.inter, (uint32_t)(YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_PSUB8x8));
          } },
        { "8x8dct_off", {}, { { "8x8dct", "0" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.b_8x8dct, 0); } },
        { "8x8dct_not_switched_on", { { "8x8dct", "0" } }, { { "8x8dct", "1" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.analyse.b_8x8dct, 0); } },
        { "b_pyramid_taken", { { "bframes", "3" }, { "b-pyramid", "normal" }, { "ref", "3" } },
          { { "b-pyramid", "none" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_b_pyramid, YATZ_B_PYRAMID_NONE); } },
        { "b_pyramid_kept_with_one_backward_reference", { { "bframes", "3" }, { "b-pyramid", "none" }, { "ref", "3" } },
          { { "b-pyramid", "normal" } },
          [](const yatz_param&, const yatz_param& a) { EXPECT_EQ(a.i_b_pyramid, YATZ_B_PYRAMID_NONE); } },
        { "slice_count_and_field_order", {}, { { "slices", "3" }, { "slices-max", "4" }, { "tff", "1" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.i_slices, 3);
              EXPECT_EQ(a.i_slices_max, 4);
              EXPECT_EQ(a.b_tff, 1);
              EXPECT_EQ(a.b_interlaced, 0); // the option's other half is not reconfigurable
          } },
        { "slice_limits", {}, { { "slice-max-size", "1500" }, { "slice-max-mbs", "40" }, { "slice-min-mbs", "10" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.i_slice_max_size, 1500);
              EXPECT_EQ(a.i_slice_max_mbs, 40);
              EXPECT_EQ(a.i_slice_min_mbs, 10);
          } },
        { "vbv_retuned", { { "bitrate", "600" }, { "vbv-maxrate", "800" }, { "vbv-bufsize", "800" } },
          { { "vbv-maxrate", "1200" }, { "vbv-bufsize", "1000" }, { "bitrate", "900" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.rc.i_vbv_maxrate, 1200);
              EXPECT_EQ(a.rc.i_vbv_bufsize, 1000);
              EXPECT_EQ(a.rc.i_bitrate, 900);
          } },
        { "vbv_not_switched_on", { { "crf", "23" } },
          { { "vbv-maxrate", "1200" }, { "vbv-bufsize", "1000" }, { "bitrate", "900" } },
          [](const yatz_param& b, const yatz_param& a) {
              EXPECT_EQ(a.rc.i_vbv_maxrate, 0);
              EXPECT_EQ(a.rc.i_vbv_bufsize, 0);
              EXPECT_EQ(a.rc.i_bitrate, b.rc.i_bitrate);
          } },
        { "crf", { { "crf", "23" } }, { { "crf", "30" }, { "crf-max", "35" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_FLOAT_EQ(a.rc.f_crf, 30.0f);
              EXPECT_FLOAT_EQ(a.rc.f_crf_max, 35.0f);
          } },
        { "others_ignored", { { "keyint", "250" } },
          { { "keyint", "10" }, { "bframes", "3" }, { "qp", "40" }, { "no-cabac", nullptr }, { "aud", "1" } },
          [](const yatz_param& b, const yatz_param& a) {
              EXPECT_EQ(a.i_keyint, 250);
              EXPECT_EQ(a.i_bframes, 0);
              EXPECT_EQ(a.rc.i_qp, b.rc.i_qp);
              EXPECT_EQ(a.b_cabac, 1);
              EXPECT_EQ(a.b_aud, 0);
          } },
        { "sar_reduced_to_the_same", { { "sar", "4:3" } }, { { "sar", "8:6" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.vui.i_sar_width, 4);
              EXPECT_EQ(a.vui.i_sar_height, 3);
              for (const std::string& l : g_log)
                  EXPECT_EQ(l.find("SAR"), std::string::npos) << l;
          } },
        { "sar_new", { { "sar", "4:3" } }, { { "sar", "32:22" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.vui.i_sar_width, 16);
              EXPECT_EQ(a.vui.i_sar_height, 11);
              EXPECT_TRUE(logged("D:using SAR=16/11\n"));
          } },
        // Staging already drops a pair that does not fit, so the staged
        // record carries none and the encoder keeps its own.
        { "sar_beyond_16_bits", { { "sar", "4:3" } }, { { "sar", "1:200000" } },
          [](const yatz_param&, const yatz_param& a) {
              EXPECT_EQ(a.vui.i_sar_width, 4);
              EXPECT_EQ(a.vui.i_sar_height, 3);
              EXPECT_TRUE(logged("W:cannot create valid sample aspect ratio\n"));
          } },
    };
    for (const ReconfigRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        Encoder e(r.name, r.open);
        ASSERT_TRUE(e.h);
        e.feedUntilOutput();
        const yatz_param before = e.parameters();
        yatz_param change = before;
        parseInto(&change, r.change);
        g_log.clear();
        ASSERT_EQ(yatz_encoder_reconfig(e.h, &change), 0);
        const yatz_param staged = e.parameters();
        EXPECT_EQ(memcmp(&staged, &before, sizeof(yatz_param)), 0) << "changed before the next picture";
        e.feedUntilOutput();
        e.feed();
        r.expect(before, e.parameters());
        e.closeAndExpectDecodesToDump();
    }
}

// A refused change returns the validation's result, stages nothing and
// leaves the change staged before it in place; of several accepted calls
// before a picture only the last counts, each starting from the encoder's
// settings.
TEST(EncoderReconfig, RefusedAndRepeatedChanges)
{
    Encoder e("refused", { { "ref", "3" } });
    ASSERT_TRUE(e.h);
    e.feed();
    yatz_param change = e.parameters();
    change.i_ref = 1;
    ASSERT_EQ(yatz_encoder_reconfig(e.h, &change), 0);
    yatz_param bad = e.parameters();
    parseInto(&bad, { { "crop-rect", "100,0,100,0" }, { "nr", "300" } });
    g_log.clear();
    EXPECT_LT(yatz_encoder_reconfig(e.h, &bad), 0);
    EXPECT_TRUE(logged("E:invalid crop-rect 100,0,100,0\n"));
    e.feed();
    yatz_param a = e.parameters();
    EXPECT_EQ(a.i_ref, 1);
    EXPECT_EQ(a.crop_rect.i_left, 0u);
    EXPECT_EQ(a.analyse.i_nr, 0);

    // Two calls: the second starts from the encoder's settings again.
    yatz_param first = e.parameters();
    first.i_ref = 2;
    yatz_param second = e.parameters();
    second.analyse.i_nr = 50;
    ASSERT_EQ(yatz_encoder_reconfig(e.h, &first), 0);
    ASSERT_EQ(yatz_encoder_reconfig(e.h, &second), 0);
    e.feed();
    a = e.parameters();
    EXPECT_EQ(a.i_ref, 1);
    EXPECT_EQ(a.analyse.i_nr, 50);
    e.closeAndExpectDecodesToDump();
}

// An applied change of the crop rectangle and the aspect ratio reaches the
// sequence parameter set: the headers fetched after it carry them, as the
// reference decoder's trace of the stream with both header sets shows.
TEST(EncoderReconfig, AppliedChangeReachesTheParameterSets)
{
    Encoder e("parameter_sets", { { "sar", "4:3" } });
    ASSERT_TRUE(e.h);
    e.feed();
    yatz_param change = e.parameters();
    parseInto(&change, { { "crop-rect", "16,0,16,8" }, { "sar", "16:11" } });
    ASSERT_EQ(yatz_encoder_reconfig(e.h, &change), 0);
    e.feed();
    yatz_nal* nals = nullptr;
    int count = 0;
    const int size = yatz_encoder_headers(e.h, &nals, &count);
    ASSERT_GT(size, 0);
    ASSERT_EQ(count, 3);
    std::vector<uint8_t> stream = e.stream;
    stream.insert(stream.end(), nals[0].payload, nals[0].payload + size);
    const size_t before = e.stream.size();
    e.feed();
    stream.insert(stream.end(), e.stream.begin() + (long)before, e.stream.end());
    const std::string path = streamcheck::tempPath("yatz_reconfig_parameter_sets_two.264");
    ASSERT_TRUE(streamcheck::writeFile(path, stream));
    streamcheck::Trace trace;
    ASSERT_TRUE(streamcheck::traceHeaders(path, trace));
    // The trace may show the first set twice (as stream set-up and in the
    // stream); the new set comes last.
    const int sets = trace.count("frame_cropping_flag");
    ASSERT_GE(sets, 2);
    EXPECT_EQ(trace.get("frame_cropping_flag", 0), 0);
    EXPECT_EQ(trace.get("frame_cropping_flag", sets - 1), 1);
    EXPECT_EQ(trace.count("frame_crop_left_offset"), 1);
    // In 4:2:0 the offsets count pairs of samples.
    EXPECT_EQ(trace.get("frame_crop_left_offset"), 8);
    EXPECT_EQ(trace.get("frame_crop_right_offset"), 8);
    EXPECT_EQ(trace.get("frame_crop_top_offset"), 0);
    EXPECT_EQ(trace.get("frame_crop_bottom_offset"), 4);
    EXPECT_EQ(trace.get("aspect_ratio_idc", 0), 14); // 4:3
    EXPECT_EQ(trace.get("aspect_ratio_idc", sets - 1), 4); // 16:11
    e.closeAndExpectDecodesToDump(); // the stream without the second header set
}

// Changes in the middle of streams coded by frame threads and by sliced
// threads reach the picture after the call; the streams decode.
TEST(EncoderReconfig, ThreadedStreamsDecodeAfterChanges)
{
    const struct
    {
        const char* name;
        Options open;
    } rows[] = {
        { "frame_threads", { { "threads", "3" } } },
        { "frame_threads_bframes", { { "threads", "3" }, { "bframes", "2" }, { "ref", "3" } } },
        { "sliced_threads", { { "threads", "3" }, { "sliced-threads", "1" }, { "slices", "3" } } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Encoder e(r.name, r.open);
        ASSERT_TRUE(e.h);
        for (int n = 0; n < 3; n++)
            e.feed();
        yatz_param change = e.parameters();
        parseInto(&change, { { "subme", "6" }, { "me", "umh" }, { "deblock", "-2:2" }, { "8x8dct", "0" },
                             { "trellis", "1" }, { "partitions", "all" }, { "ref", "2" } });
        ASSERT_EQ(yatz_encoder_reconfig(e.h, &change), 0);
        for (int n = 0; n < 3; n++)
            e.feed();
        const yatz_param a = e.parameters();
        EXPECT_EQ(a.analyse.i_subme, 6);
        EXPECT_EQ(a.analyse.i_me, YATZ_ME_UMH);
        EXPECT_EQ(a.i_deblock_alpha, -2);
        EXPECT_EQ(a.analyse.b_8x8dct, 0);
        e.closeAndExpectDecodesToDump();
    }
}

int g_released = 0;
yatz_param* g_released_record = nullptr;
void count_release(void* record)
{
    g_released++;
    g_released_record = (yatz_param*)record;
}

// A picture's own parameter record applies from that picture on; with a
// release callback the encoder hands it back once, without one the caller
// keeps it alive and the picture keeps pointing to it.
TEST(EncoderReconfig, PerPictureRecords)
{
    for (const bool release : { true, false })
    {
        SCOPED_TRACE(release);
        Encoder e(release ? "picture_record_released" : "picture_record_kept", { { "bframes", "2" } });
        ASSERT_TRUE(e.h);
        e.feed();
        yatz_param own = e.parameters();
        parseInto(&own, { { "subme", "7" }, { "trellis", "2" }, { "deblock", "1:1" }, { "nr", "100" } });
        own.pf_release = release ? count_release : nullptr;
        g_released = 0;
        g_released_record = nullptr;
        e.feed(&own);
        for (int n = 0; n < 4; n++)
            e.feed();
        e.flush();
        EXPECT_EQ(g_released, release ? 1 : 0);
        EXPECT_EQ(g_released_record, release ? &own : nullptr);
        const yatz_param a = e.parameters();
        EXPECT_EQ(a.analyse.i_subme, 7);
        EXPECT_EQ(a.analyse.i_trellis, 2);
        EXPECT_EQ(a.i_deblock_alpha, 1);
        EXPECT_EQ(a.analyse.i_nr, 100);
        e.closeAndExpectDecodesToDump();
    }
}

// The NAL unit types of a picture hold a coded slice of this type (5 IDR,
// 1 other).
bool hasSlice(const std::vector<int>& types, int type)
{
    for (int t : types)
        if (t == type)
            return true;
    return false;
}

TEST(EncoderInvalidate, Refusals)
{
    const struct
    {
        const char* name;
        Options open;
        const char* message;
    } rows[] = {
        { "bframes", { { "bframes", "2" } },
          "E:yatz_encoder_invalidate_reference is not supported with B-frames enabled\n" },
        { "bframes_and_intra_refresh", { { "bframes", "2" }, { "intra-refresh", "1" } },
          "E:yatz_encoder_invalidate_reference is not supported with B-frames enabled\n" },
        { "intra_refresh", { { "intra-refresh", "1" } },
          "E:yatz_encoder_invalidate_reference is not supported with intra refresh enabled\n" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Encoder e(std::string("invalidate_") + r.name, r.open);
        ASSERT_TRUE(e.h);
        for (int n = 0; n < 4; n++)
            e.feed();
        g_log.clear();
        EXPECT_EQ(yatz_encoder_invalidate_reference(e.h, 1), -1);
        EXPECT_EQ(g_log, std::vector<std::string>{ r.message });
        e.feed();
        e.flush();
        ASSERT_GE(e.coded.size(), 5u);
        for (size_t i = 1; i < e.coded.size(); i++)
            EXPECT_FALSE(hasSlice(e.coded[i].types, 5)) << "picture " << i;
        e.closeAndExpectDecodesToDump();
    }
}

// Without delay the call lands between two pictures: references from the
// pts on are skipped, and with none left the next picture is an IDR. A pts
// before the last IDR changes nothing.
TEST(EncoderInvalidate, ReferencesFromThePtsOn)
{
    const struct
    {
        const char* name;
        int64_t pts;
        int forcedIdr;  // clip frame coded as an IDR, or -1
        bool nextIdr;   // the picture after the call
    } rows[] = {
        { "every_reference", 0, -1, true },
        { "the_newest_two", 3, -1, false },
        { "the_newest_only", 4, -1, false },
        { "after_the_last_idr", 3, 3, true },
        { "before_the_last_idr", 2, 3, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Encoder e(std::string("invalidate_") + r.name, { { "ref", "3" }, { "keyint", "250" } });
        ASSERT_TRUE(e.h);
        for (int n = 0; n < 5; n++)
        {
            yatzlab::ClipPicture in(e.next++);
            if (n == r.forcedIdr)
                in.pic.i_type = YATZ_TYPE_IDR;
            e.call(&in.pic);
        }
        ASSERT_EQ(e.coded.size(), 5u);
        EXPECT_EQ(yatz_encoder_invalidate_reference(e.h, r.pts), 0);
        e.feed();
        e.feed();
        ASSERT_EQ(e.coded.size(), 7u);
        EXPECT_EQ(hasSlice(e.coded[5].types, 5), r.nextIdr);
        EXPECT_EQ(hasSlice(e.coded[5].types, 1), !r.nextIdr);
        EXPECT_FALSE(hasSlice(e.coded[6].types, 5));
        e.closeAndExpectDecodesToDump();
    }
}

// Intra refresh over 11 macroblock columns with a keyframe interval far
// away: a wave takes 10 pictures; a request made during a wave starts the
// next one once it has reached the right edge, a request after a finished
// wave at the next picture.
TEST(EncoderIntraRefresh, RequestRestartsTheWave)
{
    const struct
    {
        const char* name;
        std::vector<int> requests; // before these clip frames
        std::vector<int> keyframes;
    } rows[] = {
        { "none", {}, { 0 } },
        { "after_a_whole_refresh", { 1 }, { 0, 1 } },
        { "during_a_wave", { 1, 4 }, { 0, 1, 11 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Encoder e(std::string("refresh_") + r.name, { { "intra-refresh", "1" }, { "keyint", "250" } });
        ASSERT_TRUE(e.h);
        for (int n = 0; n < 14; n++)
        {
            for (int q : r.requests)
                if (q == n)
                    yatz_encoder_intra_refresh(e.h);
            e.feed();
        }
        std::vector<int> keyframes;
        for (const auto& c : e.coded)
            if (c.keyframe)
                keyframes.push_back((int)c.pts);
        EXPECT_EQ(keyframes, r.keyframes);
        e.closeAndExpectDecodesToDump();
    }
}

} // namespace
