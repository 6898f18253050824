// The parameter sets the encoder fills from its configured parameters and
// the stream headers it writes, read back by the reference decoder's header
// trace; and the choice of SPS reference picture sets from first-pass
// statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_stream.h"
#include "zorv/common/common.h"
#include "zorv/common/level.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/ratecontrol.h"

using namespace zorv;
using streamcheck::Trace;
using zorv_test::stderrOf;

namespace {

// An encoder configured from the defaults plus the case's settings, with
// its level chosen and its parameter sets filled as create fills them.
struct HeaderEncoder
{
    // Declared before the encoder that is configured from it, so it is destroyed after it.
    zorv_param p;
    Encoder enc;
    // What configuring, choosing the level and filling the parameter sets wrote to stderr;
    // messages from writing the headers are not in it.
    std::string log;

    // The default 100x60 is no multiple of the smallest coding unit, 8, so padding and the
    // conformance window are exercised: the coded size becomes 104x64. The setup runs after the
    // defaults and before configure, so a case can override anything, including the source size.
    explicit HeaderEncoder(const std::function<void(zorv_param&)>& setup, int width = 100, int height = 60)
    {
        p = zorv_test::validParam(width, height);
        // Turns the version text off, as it would add an SEI unit to each case; a setup that wants
        // it turns it on again.
        p.info = 0;
        setup(p);
        log = stderrOf([&] {
            enc.configure(&p);
            // The level goes into the VPS structure before the init calls, so these steps must
            // keep their order.
            EXPECT_TRUE(enforceLevel(p, enc.vps));
            determineLevel(p, enc.vps);
            enc.initVPS(&enc.vps);
            enc.initSPS(&enc.sps);
            enc.initPPS(&enc.pps);
        });
    }

    // Writes the headers followed by a grey IDR picture with parameter sets
    // of its own (the decoders want a picture before they report headers),
    // decodes the stream and traces it: the first parameter sets in the
    // trace are the encoder's.
    void trace(const std::string& name, Trace& t)
    {
        // The entropy coder and bit buffer serve this one call; the finished units are collected
        // in the encoder's own NAL list, which nalTypes reads afterwards.
        Entropy coder;
        Bitstream bs;
        enc.getStreamHeaders(enc.nalList, coder, bs);
        // A failed assertion returns from this method only; the calling test goes on with whatever
        // the trace holds by then.
        ASSERT_FALSE(enc.nalList.allocFailed);
        // Copies the whole access unit, so the picture can be appended without touching the
        // encoder's buffer.
        std::vector<uint8_t> bytes(enc.nalList.auBuffer, enc.nalList.auBuffer + enc.nalList.auOccupancy);
        syntaxtest::StreamConfig cfg(16, 16, 1);
        syntaxtest::Sequence seq(cfg);
        Slice slice;
        syntaxtest::writeIdr(seq, slice);
        std::vector<uint8_t> picture = seq.w.bytes();
        bytes.insert(bytes.end(), picture.begin(), picture.end());
        std::string path = streamcheck::tempPath(name);
        ASSERT_TRUE(streamcheck::writeFile(path, bytes));
        // The encoder's headers carry no picture, so the decoded output must be exactly that of
        // the appended sequence.
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
        ASSERT_TRUE(streamcheck::traceHeaders(path, t));
        // The second decoder parses them too.
        std::string command = "libde265-dec265 -q -d " + path + " > /dev/null 2>&1";
        // Only the exit status counts here; the decoder's output is discarded.
        EXPECT_EQ(system(command.c_str()), 0) << command;
    }

    // Lists the units the encoder wrote, without those of the appended picture. It is empty until
    // the headers have been written, so trace comes first.
    std::vector<uint32_t> nalTypes() const
    {
        std::vector<uint32_t> types;
        for (uint32_t i = 0; i < enc.nalList.numNal; i++)
            types.push_back(enc.nalList.nalUnits[i].type);
        return types;
    }
};

// One parameter setup and the syntax elements it must lead to. The name also forms the name of the
// stream file.
struct HeaderCase
{
    const char* name;
    std::function<void(zorv_param&)> setup;
    // Only the elements a case is about are listed; the rest go unchecked in that case.
    std::vector<std::pair<const char*, long long>> values;   // element, expected value
};

const std::vector<HeaderCase>& headerCases()
{
    // Built once and kept, so the reference handed out stays valid. Window offsets are expected in
    // chroma units: 4 padded columns read as 2 at 4:2:0 and 4:2:2, but as 4 at 4:4:4 and 4:0:0.
    // The 3 padded rows under a height of 61 stay 3 in those last three formats, none of which
    // halves the height.
    static const std::vector<HeaderCase> cases = {
        { "Defaults", [](zorv_param&) {},
          { { "chroma_format_idc", 1 }, { "pic_width_in_luma_samples", 104 }, { "pic_height_in_luma_samples", 64 },
            { "conformance_window_flag", 1 }, { "conf_win_right_offset", 2 }, { "conf_win_bottom_offset", 2 },
            { "log2_max_pic_order_cnt_lsb_minus4", 4 }, { "log2_min_luma_coding_block_size_minus3", 0 },
            { "log2_diff_max_min_luma_coding_block_size", 3 }, { "log2_min_luma_transform_block_size_minus2", 0 },
            { "log2_diff_max_min_luma_transform_block_size", 3 }, { "max_transform_hierarchy_depth_inter", 0 },
            { "max_transform_hierarchy_depth_intra", 0 }, { "amp_enabled_flag", 0 },
            { "sample_adaptive_offset_enabled_flag", 1 }, { "num_short_term_ref_pic_sets", 0 },
            { "sps_temporal_mvp_enabled_flag", 1 }, { "strong_intra_smoothing_enabled_flag", 1 },
            { "sps_max_latency_increase_plus1[0]", 5 }, { "vui_timing_info_present_flag", 1 },
            { "vui_num_units_in_tick", 1 }, { "vui_time_scale", 25 }, { "vui_hrd_parameters_present_flag", 0 },
            { "aspect_ratio_info_present_flag", 0 }, { "field_seq_flag", 0 },
            { "cu_qp_delta_enabled_flag", 1 }, { "diff_cu_qp_delta_depth", 1 }, { "pps_cb_qp_offset", 0 },
            { "entropy_coding_sync_enabled_flag", 1 }, { "sign_data_hiding_enabled_flag", 1 },
            { "transquant_bypass_enabled_flag", 0 }, { "transform_skip_enabled_flag", 0 },
            { "deblocking_filter_control_present_flag", 0 }, { "weighted_pred_flag", 1 },
            { "weighted_bipred_flag", 0 }, { "pps_loop_filter_across_slices_enabled_flag", 1 },
            { "pps_slice_chroma_qp_offsets_present_flag", 0 }, { "general_progressive_source_flag", 1 },
            { "general_interlaced_source_flag", 0 }, { "general_frame_only_constraint_flag", 1 } } },
        { "ToolsAndOffsets",
          [](zorv_param& p) {
              // With a smallest coding unit of 16 the width is padded from 100 to 112, and the 12
              // extra columns read as an offset of 6.
              p.rect = 1; p.amp = 1; p.sao = 0; p.temporalMvp = 0; p.strongIntraSmoothing = 0;
              // Depths are coded less one, so 3 and 2 read back as 2 and 1. The sizes are coded as
              // logarithms: a transform maximum of 16 over a minimum of 4 is a difference of 2.
              p.tuInterDepth = 3; p.tuIntraDepth = 2; p.maxTuSize = 16; p.minCuSize = 16;
              p.cbqpoffs = -3; p.crqpoffs = 5; p.wpp = 0; p.signhide = 0; p.tskip = 1; p.cuLossless = 1;
              p.weightp = 1; p.weightb = 1; p.deblockTcOffset = 2; p.deblockBetaOffset = -1;
              // A quantization group of 16 lies two splits below the CTU of 64, hence a delta QP
              // depth of 2.
              p.constrainedIntra = 1; p.slices = 2; p.bframes = 0; p.qgSize = 16; p.inputHeight = 200;
          },
          { { "pic_width_in_luma_samples", 112 }, { "conf_win_right_offset", 6 },
            { "log2_min_luma_coding_block_size_minus3", 1 }, { "log2_diff_max_min_luma_coding_block_size", 2 },
            { "log2_diff_max_min_luma_transform_block_size", 2 }, { "max_transform_hierarchy_depth_inter", 2 },
            { "max_transform_hierarchy_depth_intra", 1 }, { "amp_enabled_flag", 1 },
            { "sample_adaptive_offset_enabled_flag", 0 }, { "sps_temporal_mvp_enabled_flag", 0 },
            { "strong_intra_smoothing_enabled_flag", 0 }, { "sps_max_latency_increase_plus1[0]", 1 },
            { "diff_cu_qp_delta_depth", 2 }, { "pps_cb_qp_offset", -3 }, { "pps_cr_qp_offset", 5 },
            { "entropy_coding_sync_enabled_flag", 0 }, { "sign_data_hiding_enabled_flag", 0 },
            { "transquant_bypass_enabled_flag", 1 }, { "transform_skip_enabled_flag", 1 },
            { "constrained_intra_pred_flag", 1 }, { "weighted_pred_flag", 1 }, { "weighted_bipred_flag", 1 },
            { "deblocking_filter_control_present_flag", 1 }, { "pps_deblocking_filter_disabled_flag", 0 },
            { "pps_beta_offset_div2", -1 }, { "pps_tc_offset_div2", 2 },
            { "pps_loop_filter_across_slices_enabled_flag", 0 } } },
        { "DeblockOffNoDeltaQp",
          [](zorv_param& p) { p.deblock = 0; p.aqMode = 0; p.cutree = 0; p.rc = ZORV_RC_CQP; },
          { { "cu_qp_delta_enabled_flag", 0 }, { "deblocking_filter_control_present_flag", 1 },
            { "pps_deblocking_filter_disabled_flag", 1 } } },
        { "PocLsbRaisedForThePyramid", [](zorv_param& p) { p.log2MaxPocLsb = 4; },
          { { "log2_max_pic_order_cnt_lsb_minus4", 2 } } },
        { "Vui",
          [](zorv_param& p) {
              // The value 255 announces an explicit ratio, so the width and height that follow are
              // written too.
              p.sar = 255; p.sarWidth = 4; p.sarHeight = 3; p.overscan = 1; p.overscanCrop = 1;
              p.videoSignalTypePresent = 1; p.videoformat = 2; p.range = 1; p.colourDescriptionPresent = 1;
              p.colorprim = 9; p.transfer = 16; p.colormatrix = 9; p.chromaloc = 1; p.chromalocTop = 2;
              // The display window is given in luma samples and, at 4:2:0, coded in units of two:
              // 4, 8, 2 and 6 read back as 2, 4, 1 and 3.
              p.chromalocBottom = 3; p.displayWindow = 1; p.displayWindowLeft = 4; p.displayWindowRight = 8;
              p.displayWindowTop = 2; p.displayWindowBottom = 6; p.fpsNum = 30000; p.fpsDenom = 1001;
          },
          { { "aspect_ratio_idc", 255 }, { "sar_width", 4 }, { "sar_height", 3 }, { "overscan_info_present_flag", 1 },
            { "overscan_appropriate_flag", 1 }, { "video_format", 2 }, { "video_full_range_flag", 1 },
            { "colour_primaries", 9 }, { "transfer_characteristics", 16 }, { "matrix_coefficients", 9 },
            { "chroma_sample_loc_type_top_field", 2 }, { "chroma_sample_loc_type_bottom_field", 3 },
            { "def_disp_win_left_offset", 2 }, { "def_disp_win_right_offset", 4 }, { "def_disp_win_top_offset", 1 },
            { "def_disp_win_bottom_offset", 3 }, { "vui_num_units_in_tick", 1001 }, { "vui_time_scale", 30000 } } },
        { "InterlacedAndHrd", [](zorv_param& p) { p.interlace = 1; p.hrd = 1; p.vuiHrdInfo = 0; },
          { { "field_seq_flag", 1 }, { "frame_field_info_present_flag", 1 }, { "vui_hrd_parameters_present_flag", 0 },
            { "general_progressive_source_flag", 0 }, { "general_interlaced_source_flag", 1 },
            { "general_frame_only_constraint_flag", 0 } } },
        { "Yuv422", [](zorv_param& p) { p.inputCsp = 2; p.inputHeight = 61; },
          { { "chroma_format_idc", 2 }, { "conf_win_right_offset", 2 }, { "conf_win_bottom_offset", 3 } } },
        { "Yuv444", [](zorv_param& p) { p.inputCsp = 3; p.inputHeight = 61; },
          { { "chroma_format_idc", 3 }, { "conf_win_right_offset", 4 }, { "conf_win_bottom_offset", 3 } } },
        { "Yuv400", [](zorv_param& p) { p.inputCsp = 0; p.inputHeight = 61; },
          { { "chroma_format_idc", 0 }, { "conf_win_right_offset", 4 }, { "conf_win_bottom_offset", 3 } } },
    };
    return cases;
}

// Takes each case from parameters to bits and back through a decoder, so a value filled in wrongly
// and one written wrongly both show.
TEST(EncoderHeaders, EveryValueReachesTheDecoder)
{
    for (const HeaderCase& c : headerCases())
    {
        SCOPED_TRACE(c.name);
        HeaderEncoder h(c.setup);
        Trace t;
        h.trace(std::string(c.name) + ".hevc", t);
        // Without an index the first occurrence is read, which belongs to the encoder's headers
        // and not to the appended picture's.
        for (const auto& v : c.values)
            EXPECT_EQ(t.get(v.first), v.second) << v.first;
    }
}

// Checks the order of the units twice: from the encoder's own list, and from the SEI payload types
// the decoder reports.
TEST(EncoderHeaders, UnitsComeInOrderWithTheirSeiMessages)
{
    struct Case
    {
        const char* name;
        std::function<void(zorv_param&)> setup;
        // NAL unit types: 32, 33 and 34 are VPS, SPS and PPS, and 39 is a prefix SEI unit.
        std::vector<uint32_t> types;
        // SEI payload types: 5 is unregistered user data, 129 active parameter sets, 137 mastering
        // display and 144 content light level.
        std::vector<long long> seiTypes;
    };
    // The two texts differ only in the luminance part. Without it the text does not parse, so that
    // message is left out while the light level message still comes.
    const char* full = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
    const char* noL = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)";
    const std::vector<Case> cases = {
        { "ParameterSetsOnly", [](zorv_param&) {}, { 32, 33, 34 }, {} },
        { "InterlaceAddsActiveSets", [](zorv_param& p) { p.interlace = 1; }, { 32, 33, 34, 39 }, { 129 } },
        { "HrdAddsActiveSets", [](zorv_param& p) { p.hrd = 1; p.vuiHrdInfo = 0; }, { 32, 33, 34, 39 }, { 129 } },
        { "LightLevelAndMastering",
          [full](zorv_param& p) { p.hdr = 1; p.maxCll = 1000; p.maxFall = 400; p.masterDisplay = strdup(full); },
          { 32, 33, 34, 39, 39 }, { 144, 137 } },
        { "MasteringWithoutLuminanceIsDropped",
          [noL](zorv_param& p) { p.hdr = 1; p.masterDisplay = strdup(noL); }, { 32, 33, 34, 39 }, { 144 } },
        { "VersionText", [](zorv_param& p) { p.info = 1; }, { 32, 33, 34, 39 }, { 5 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HeaderEncoder h(c.setup);
        Trace t;
        // Captures what writing the headers logs; what was logged while configuring is in the
        // helper's own log.
        std::string log = stderrOf([&] { h.trace(std::string(c.name) + ".hevc", t); });
        EXPECT_EQ(h.nalTypes(), c.types);
        // The picture behind the headers adds its hash message.
        ASSERT_EQ(t.count("last_payload_type_byte"), (int)c.seiTypes.size() + 1);
        // The trace follows stream order, so the encoder's messages come first and the picture's
        // hash message is the one left over at the end.
        for (size_t i = 0; i < c.seiTypes.size(); i++)
            EXPECT_EQ(t.get("last_payload_type_byte", (int)i), c.seiTypes[i]);
        bool dropped = std::string(c.name) == "MasteringWithoutLuminanceIsDropped";
        // An exact comparison: in the other cases writing the headers must log nothing at all.
        EXPECT_EQ(log, dropped ? "zorv [warning]: unable to parse mastering display color volume info\n" : "");
        if (h.p.hdr)
        {
            EXPECT_EQ(t.get("max_content_light_level"), h.p.maxCll);
            EXPECT_EQ(t.get("max_pic_average_light_level"), h.p.maxFall);
        }
        if (!dropped && h.p.masterDisplay)
        {
            // Primaries are coded in the order green, blue, red, the same as in the text, so index
            // 0 is G and index 2 is R.
            EXPECT_EQ(t.get("display_primaries_x[0]"), 13250);
            EXPECT_EQ(t.get("display_primaries_y[1]"), 3000);
            EXPECT_EQ(t.get("display_primaries_x[2]"), 34000);
            EXPECT_EQ(t.get("white_point_y"), 16450);
            EXPECT_EQ(t.get("max_display_mastering_luminance"), 10000000);
            EXPECT_EQ(t.get("min_display_mastering_luminance"), 1);
        }
        // The setups allocate this text with strdup and the test frees it; in cases that leave it
        // null the call does nothing.
        free(h.p.masterDisplay);
    }
}

// Looks for the text in the raw bytes of the unit. Emulation prevention adds bytes only after two
// zero bytes, so printable text stays in one piece.
TEST(EncoderHeaders, VersionTextNamesTheBuildAndTheUnpaddedOptions)
{
    HeaderEncoder h([](zorv_param& p) { p.info = 1; });
    Entropy coder;
    Bitstream bs;
    h.enc.getStreamHeaders(h.enc.nalList, coder, bs);
    // Three parameter sets and then the SEI unit, which makes index 3 the version text.
    ASSERT_EQ(h.enc.nalList.numNal, 4u);
    const zorv_nal& nal = h.enc.nalList.nalUnits[3];
    // Built with an explicit size, because the payload is binary and may hold zero bytes.
    std::string unit((const char*)nal.payload, nal.size);
    std::string expectedStart = std::string("zorv (build 134) - ") + zorv_version_str + ":" + zorv_build_info_str;
    size_t at = unit.find(expectedStart);
    ASSERT_NE(at, std::string::npos) << unit;
    // Searches from the version text onwards, so the options must come after it.
    size_t options = unit.find(" - options: ", at);
    ASSERT_NE(options, std::string::npos);
    EXPECT_NE(unit.find("H.265/HEVC", at), std::string::npos);
    // The options string reports the source size, not the padded one.
    EXPECT_NE(unit.find("input-res=100x60", options), std::string::npos) << unit.substr(options);
}

// The raised value goes into the SPS only: 6 there, while the caller's parameters keep 4.
TEST(EncoderHeaders, PocLsbRaiseIsAWarningAndLeavesTheParameters)
{
    // The level lets the warning through and keeps informational lines out, so the log can be
    // compared whole.
    HeaderEncoder h([](zorv_param& p) { p.log2MaxPocLsb = 4; p.logLevel = ZORV_LOG_WARNING; });
    EXPECT_EQ(h.log, "zorv [warning]: Reset log2MaxPocLsb to 6 to account for all POC values\n");
    EXPECT_EQ(h.enc.sps.log2MaxPocLsb, 6u);
    EXPECT_EQ(h.p.log2MaxPocLsb, 4u);
}

// 1920 / 32 = 60 columns, and 1080 / 32 = 33.75 is rounded up to 34 rows.
TEST(EncoderHeaders, SpsCarriesTheDerivedCtuCounts)
{
    HeaderEncoder h([](zorv_param& p) { p.ctu = 32; p.qgSize = 16; }, 1920, 1080);
    EXPECT_EQ(h.enc.sps.numCtuInWidth, 60u);
    EXPECT_EQ(h.enc.sps.numCtuInHeight, 34u);
    EXPECT_EQ(h.enc.sps.numCtusInFrame, 60u * 34u);
    // Partitions are 4x4 blocks: a CTU of 32 has 8 to a side and 64 in all.
    EXPECT_EQ(h.enc.sps.numPartitions, 64u);
    EXPECT_EQ(h.enc.sps.numPartInCUSize, 8u);
    EXPECT_EQ(h.enc.sps.ampDepthLimit, 0u);
}

// First-pass statistics: slice types and reference sets of each entry.
struct Pass
{
    // The encoder under test gets a bare pointer into this vector and writes indices through it,
    // so no entry may be added once an RpsEncoder has been built on it.
    std::vector<RateControlEntry> entries;

    void add(int sliceType, std::vector<int> deltas = {})
    {
        RateControlEntry e;
        e.sliceType = sliceType;
        e.rpsData.numPictures = e.rpsData.numNegative = (int32_t)deltas.size();
        for (size_t i = 0; i < deltas.size(); i++)
        {
            e.rpsData.deltaPocs[i] = deltas[i];
            e.rpsData.used[i] = true;
        }
        // A marker for entries the computation never visits, distinct from the -1 it gives to
        // those without a set in the SPS.
        e.rpsIdx = 99;
        entries.push_back(e);
    }
};

// An encoder with just the parameters and the rate control that computeSPSRPSIndex works on; no
// level is chosen and no parameter set is filled.
struct RpsEncoder
{
    zorv_param p;
    Encoder enc;
    RateControl* rc;

    explicit RpsEncoder(Pass& pass, int repeatHeaders = 0, int minKeyint = 0)
    {
        p = zorv_test::validParam();
        p.repeatHeaders = repeatHeaders;
        p.minKeyint = minKeyint;
        enc.param = &p;
        rc = new RateControl(p);
        // Lends the entries of the test; they stay the property of the Pass.
        rc->rce2Pass = pass.entries.data();
        rc->numEntries = (int)pass.entries.size();
        enc.rateControl = rc;
    }
    ~RpsEncoder()
    {
        // Takes the borrowed pointer back before the delete, so the rate control's destructor
        // never sees storage that belongs to a vector.
        rc->rce2Pass = nullptr;
        delete rc;
    }
};

// Order of the sets by count: B reaches 2 first, then A draws level and moves ahead of it, and C
// with one use stays last.
TEST(EncoderRpsIndex, MostUsedSetsFirstTiesToTheLatest)
{
    Pass pass;
    pass.add(I_SLICE);
    pass.add(P_SLICE, { -1 });      // A
    pass.add(P_SLICE, { -2 });      // B
    pass.add(P_SLICE, { -2 });      // B (2)
    pass.add(P_SLICE, { -1 });      // A (2): ties with B and goes in front
    pass.add(P_SLICE, { -1, -3 });  // C
    pass.add(I_SLICE);
    RpsEncoder r(pass);
    ASSERT_TRUE(r.enc.computeSPSRPSIndex());
    ASSERT_EQ(r.enc.sps.numShortTermRps, 3);
    EXPECT_EQ(r.enc.sps.shortTermRps[0].deltaPocs[0], -1);
    EXPECT_EQ(r.enc.sps.shortTermRps[0].numPictures, 1);
    EXPECT_EQ(r.enc.sps.shortTermRps[1].deltaPocs[0], -2);
    EXPECT_EQ(r.enc.sps.shortTermRps[2].numPictures, 2);
    std::vector<int> idx;
    for (const RateControlEntry& e : pass.entries)
        idx.push_back(e.rpsIdx);
    // Entry 0 lies before the group; I slices get -1.
    EXPECT_EQ(idx, (std::vector<int>{ 99, 0, 1, 1, 0, 2, -1 }));
    // Counts the pictures whose set is found in the SPS: the five P slices.
    EXPECT_EQ(r.enc.rpsInSpsCount, 5);
    // One past the last entry, as no keyframe ended the group.
    EXPECT_EQ(r.enc.sps.rpsGroupStart, 7);
}

// HEVC allows at most 64 short-term sets in an SPS. Of the 70 here, 64 are used twice and 6 once,
// so the six single ones must be left out.
TEST(EncoderRpsIndex, SeventySetsPlaceTheSixtyFourMostUsed)
{
    Pass pass;
    pass.add(I_SLICE);
    for (int s = 0; s < 70; s++)
        for (int n = 0; n < (s < 64 ? 2 : 1); n++)
            pass.add(P_SLICE, { -1 - s });
    RpsEncoder r(pass);
    ASSERT_TRUE(r.enc.computeSPSRPSIndex());
    EXPECT_EQ(r.enc.sps.numShortTermRps, 64);
    // 64 placed sets with two pictures each.
    EXPECT_EQ(r.enc.rpsInSpsCount, 128);
    for (size_t i = 1; i < pass.entries.size(); i++)
    {
        const RateControlEntry& e = pass.entries[i];
        // Undoes the delta of the setup: a delta of -70 gives set 69.
        int s = -1 - e.rpsData.deltaPocs[0];
        if (s >= 64)
            EXPECT_EQ(e.rpsIdx, -1) << s;
        else
        {
            ASSERT_GE(e.rpsIdx, 0) << s;
            // Which place a set takes among equals is left open; only the set found at the index
            // has to match.
            EXPECT_EQ(r.enc.sps.shortTermRps[e.rpsIdx].deltaPocs[0], e.rpsData.deltaPocs[0]);
        }
    }
}

// Entry 2 is a keyframe only 2 entries after the first, below the minimum of 3, so the group runs
// on; entry 4 is far enough and ends it.
TEST(EncoderRpsIndex, RepeatedHeadersEndTheGroupAtAKeyframeAfterMinKeyint)
{
    Pass pass;
    pass.add(I_SLICE);
    pass.add(P_SLICE, { -1 });
    pass.add(I_SLICE);              // too early for min-keyint 3
    pass.add(P_SLICE, { -1 });
    pass.add(I_SLICE);              // ends the group
    pass.add(P_SLICE, { -4 });
    RpsEncoder r(pass, 1, 3);
    ASSERT_TRUE(r.enc.computeSPSRPSIndex());
    // Points at the keyframe that ended the group, which is where the next call takes up.
    EXPECT_EQ(r.enc.sps.rpsGroupStart, 4);
    EXPECT_EQ(r.enc.sps.numShortTermRps, 1);
    // Entry 5 belongs to the next group and still holds the marker.
    EXPECT_EQ(pass.entries[5].rpsIdx, 99);

    // The next group starts behind that keyframe and runs to the end.
    r.enc.rpsInSpsCount = 0;
    // The second call replaces the sets of the first: slot 0 now holds -4 instead of -1. The
    // counter was cleared above, so it counts this group alone.
    ASSERT_TRUE(r.enc.computeSPSRPSIndex());
    EXPECT_EQ(r.enc.sps.rpsGroupStart, 6);
    EXPECT_EQ(r.enc.sps.numShortTermRps, 1);
    EXPECT_EQ(r.enc.sps.shortTermRps[0].deltaPocs[0], -4);
    EXPECT_EQ(pass.entries[5].rpsIdx, 0);
    EXPECT_EQ(r.enc.rpsInSpsCount, 1);
}

// Two sets with the same deltas but different used flags must not be merged, or the second picture
// would be coded with the wrong references.
TEST(EncoderRpsIndex, UsedFlagsTellSetsApart)
{
    Pass pass;
    pass.add(I_SLICE);
    pass.add(P_SLICE, { -1, -2 });
    pass.add(P_SLICE, { -1, -2 });
    pass.entries.back().rpsData.used[1] = false;
    RpsEncoder r(pass);
    ASSERT_TRUE(r.enc.computeSPSRPSIndex());
    EXPECT_EQ(r.enc.sps.numShortTermRps, 2);
    // Both sets are used once, and with equal counts of one they keep their order of appearance.
    EXPECT_EQ(pass.entries[1].rpsIdx, 0);
    EXPECT_EQ(pass.entries[2].rpsIdx, 1);
    EXPECT_FALSE(r.enc.sps.shortTermRps[1].used[1]);
}

} // namespace
