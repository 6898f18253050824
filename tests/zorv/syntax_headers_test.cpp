// Parameter sets, slice headers and weight tables, checked in streams that
// the reference decoder traces (its header parser enforces every value range
// and constraint of the syntax) and decodes to the expected pictures.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/zorv/entropy_testutil.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_stream.h"

using namespace zorv;
using namespace syntaxtest;
using streamcheck::Picture;
using streamcheck::Trace;

namespace {

// Saves the stream under the given name and fills t from the header trace. A failed trace is a
// non-fatal EXPECT failure, so the path still comes back and the caller goes on. Some tests pass
// the same Trace for two streams and then expect elements of the first to be gone, so they rely on
// each call replacing its content.
std::string traced(Sequence& seq, const char* name, Trace& t)
{
    std::string path = seq.save(name);
    EXPECT_TRUE(streamcheck::traceHeaders(path, t));
    return path;
}

// This is the negative control for all tests that end in a decode check.
TEST(SyntaxStreams, WrongPictureHashFailsDecoding)
{
    // The decoder must refuse a picture whose hash disagrees, or no stream
    // test could tell a wrong reconstruction from a right one.
    StreamConfig cfg(32, 32, 1);
    Sequence seq(cfg);
    Slice slice;
    initSlice(slice, cfg);
    Picture wrong = seq.grey();
    // One luma sample that differs by one step is the smallest mismatch a hash can carry, so the
    // test also shows that the whole picture enters the comparison.
    wrong.at(0, 5, 7) = 129;
    seq.picture(slice, false, wrong);
    EXPECT_FALSE(streamcheck::decodes(seq.save("wronghash.hevc")));
}

TEST(SyntaxHeaders, GreyIntraPictureDecodesInEveryChromaFormat)
{
    // The values follow chroma_format_idc: 0 is 4:0:0, 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
    for (int csp = 0; csp < 4; csp++)
    {
        SCOPED_TRACE(csp);
        StreamConfig cfg(48, 32, csp);
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        // The temporary string lives until the end of the full expression, so the pointer from
        // c_str() stays valid during save() but must not be kept beyond it.
        std::string path = seq.save(("grey" + std::to_string(csp) + ".hevc").c_str());
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
        Trace t;
        // ASSERT rather than EXPECT, because the checks below read from the trace and would mean
        // nothing without one.
        ASSERT_TRUE(streamcheck::traceHeaders(path, t));
        EXPECT_EQ(t.get("chroma_format_idc"), csp);
        // A 4:0:0 hash carries one plane.
        EXPECT_EQ(t.has("picture_md5[1][0]"), csp != 0);
        // The payload is one byte for the hash type plus 16 bytes of MD5 for each plane: 1 + 3 *
        // 16 = 49 with chroma, 1 + 16 = 17 for luma alone.
        EXPECT_EQ(t.get("last_payload_size_byte"), csp ? 49 : 17);
    }
}

using Fields = std::vector<std::pair<std::string, long long>>;

// The traced elements with their values from the n-th one called `first`
// (inclusive) to the next one called `end` (exclusive).
Fields fieldsBetween(const Trace& t, const std::string& first, const std::string& end, int n = 0)
{
    // The result is empty when there is no n-th occurrence, and it runs to the end of the trace
    // when no element called `end` follows. Comparing whole lists of names and values makes a
    // missing, extra or swapped element fail, which separate get() calls could not show.
    Fields out;
    int seen = 0;
    bool inside = false;
    for (const Trace::Field& f : t.fields)
    {
        // The occurrence counter moves only on a name match outside the range, since the
        // conditions before it short-circuit. The starting element goes into this branch and not
        // into the test for `end`, so it is kept.
        if (!inside && f.name == first && seen++ == n)
            inside = true;
        else if (inside && f.name == end)
            break;
        if (inside)
            out.push_back({ f.name, f.value });
    }
    return out;
}

TEST(SyntaxHeaders, ParameterSetsCarryEveryValueInItsPlace)
{
    // Two configurations with opposite flags, so that any value written in
    // another element's place shows; the expected lists follow the element
    // order of H.265 7.3.2.1 to 7.3.2.3 and 7.3.6.1.
    for (int variant = 0; variant < 2; variant++)
    {
        SCOPED_TRACE(variant);
        // Variant 0 turns on the flags written as `a` and variant 1 those written as `!a`. Two
        // neighbouring flags swapped in the writer would agree with the expected list only if both
        // had the same value, so neighbours get opposite values where the syntax allows it.
        const bool a = variant == 0;
        StreamConfig cfg(48, 16, 1);   // one CTU row: no entry points
        SPS& sps = cfg.sps;
        PPS& pps = cfg.pps;
        sps.ampEnabled = a;
        sps.sampleAdaptiveOffsetEnabled = !a;
        sps.temporalMvpEnabled = a;
        sps.strongIntraSmoothingEnabled = !a;
        // Coded as log2 minus 4, so 6 gives 2 and 9 gives 5 in the SPS list below.
        sps.log2MaxPocLsb = a ? 6 : 9;
        // The VPS and the SPS each carry their own copy of these three values, so both structures
        // are set together. The picture buffer size is sent minus 1 (3 as 2, 5 as 4) and the
        // latency plus 1 (2 as 3, 0 as 1).
        cfg.vps.maxDecPicBuffering = sps.maxDecPicBuffering = a ? 3 : 5;
        cfg.vps.maxNumReorderPics = sps.maxNumReorderPics = a ? 1 : 2;
        cfg.vps.maxLatencyIncrease = sps.maxLatencyIncrease = a ? 2 : 0;
        RPS* sets = sps.shortTermRps;
        if (a)
        {
            // A single set has no prediction flag in the SPS, while the two sets of the other
            // variant bring in the flag that precedes every set after the first.
            sps.numShortTermRps = 1;
            sets[0].numNegative = 1, sets[0].deltaPocs[0] = -1, sets[0].used[0] = true;
        }
        else
        {
            sps.numShortTermRps = 2;
            sets[0].numNegative = 2, sets[0].deltaPocs[0] = -1, sets[0].deltaPocs[1] = -3;
            sets[0].used[0] = true, sets[0].used[1] = false;
            sets[1].numNegative = 1, sets[1].deltaPocs[0] = -2, sets[1].used[0] = true;
        }
        pps.signDataHidingEnabled = a;
        pps.numRefIdxDefaultActive[0] = a ? 2 : 1;
        pps.numRefIdxDefaultActive[1] = a ? 1 : 3;
        // This moves the base of the slice QP to 21 or 33. The slices here stay at QP 26, so the
        // slice header must make up the difference.
        cfg.initQpMinus26 = a ? -5 : 7;
        pps.constrainedIntraPred = !a;
        pps.transformSkipEnabled = a;
        pps.cuQpDeltaEnabled = !a;
        pps.cbQpOffset = a ? -2 : 5;
        pps.crQpOffset = a ? 3 : -4;
        pps.sliceChromaQpOffsetsPresent = a;
        pps.weightedPredFlag = !a;
        pps.weightedBipredFlag = a;
        pps.transquantBypassEnabled = !a;
        pps.entropyCodingSyncEnabled = a;
        pps.loopFilterAcrossSlicesEnabled = !a;
        // On in both variants, because the two offsets below are sent only when the control block
        // is present and deblocking is not disabled.
        pps.deblockingFilterControlPresent = true;
        pps.betaOffsetDiv2 = a ? 1 : -3;
        pps.tcOffsetDiv2 = a ? -2 : 4;

        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "order.hevc", t), seq.expected));

        // The range stops before the profile, tier and level fields, which other tests check. The
        // list after it picks up again behind them.
        EXPECT_EQ(fieldsBetween(t, "vps_video_parameter_set_id", "general_profile_space"),
                  (Fields{ { "vps_video_parameter_set_id", 0 },
                           { "vps_base_layer_internal_flag", 1 },
                           { "vps_base_layer_available_flag", 1 },
                           { "vps_max_layers_minus1", 0 },
                           { "vps_max_sub_layers_minus1", 0 },
                           { "vps_temporal_id_nesting_flag", 1 },
                           { "vps_reserved_0xffff_16bits", 0xFFFF } }));
        // The range ends at the first stop bit after it, which is the one that closes the VPS.
        EXPECT_EQ(fieldsBetween(t, "vps_sub_layer_ordering_info_present_flag", "rbsp_stop_one_bit"),
                  (Fields{ { "vps_sub_layer_ordering_info_present_flag", 1 },
                           { "vps_max_dec_pic_buffering_minus1[0]", a ? 2 : 4 },
                           { "vps_max_num_reorder_pics[0]", a ? 1 : 2 },
                           { "vps_max_latency_increase_plus1[0]", a ? 3 : 1 },
                           { "vps_max_layer_id", 0 },
                           { "vps_num_layer_sets_minus1", 0 },
                           { "vps_timing_info_present_flag", 0 },
                           { "vps_extension_flag", 0 } }));

        // Each POC distance is coded as the step from the previous one, minus 1. The set -1, -3
        // gives 0 and then 3 - 1 - 1 = 1, and the lone -2 of the second set gives 1. Indices
        // restart at 0 with each set, so the same names appear twice in the second variant.
        Fields rps = a ? Fields{ { "num_negative_pics", 1 },
                                 { "num_positive_pics", 0 },
                                 { "delta_poc_s0_minus1[0]", 0 },
                                 { "used_by_curr_pic_s0_flag[0]", 1 } }
                       : Fields{ { "num_negative_pics", 2 },
                                 { "num_positive_pics", 0 },
                                 { "delta_poc_s0_minus1[0]", 0 },
                                 { "used_by_curr_pic_s0_flag[0]", 1 },
                                 { "delta_poc_s0_minus1[1]", 1 },
                                 { "used_by_curr_pic_s0_flag[1]", 0 },
                                 { "inter_ref_pic_set_prediction_flag", 0 },
                                 { "num_negative_pics", 1 },
                                 { "num_positive_pics", 0 },
                                 { "delta_poc_s0_minus1[0]", 1 },
                                 { "used_by_curr_pic_s0_flag[0]", 1 } };
        // The block sizes say that the coding blocks are fixed at 16x16: the minimum is 3 + 1 = 4
        // as a log2 and the maximum adds 0. Transforms range from 4x4 (log2 2 + 0) to 16x16 (2 +
        // 2).
        Fields spsFields = { { "sps_seq_parameter_set_id", 0 },
                             { "chroma_format_idc", 1 },
                             { "pic_width_in_luma_samples", 48 },
                             { "pic_height_in_luma_samples", 16 },
                             { "conformance_window_flag", 0 },
                             { "bit_depth_luma_minus8", 0 },
                             { "bit_depth_chroma_minus8", 0 },
                             { "log2_max_pic_order_cnt_lsb_minus4", a ? 2 : 5 },
                             { "sps_sub_layer_ordering_info_present_flag", 1 },
                             { "sps_max_dec_pic_buffering_minus1[0]", a ? 2 : 4 },
                             { "sps_max_num_reorder_pics[0]", a ? 1 : 2 },
                             { "sps_max_latency_increase_plus1[0]", a ? 3 : 1 },
                             { "log2_min_luma_coding_block_size_minus3", 1 },
                             { "log2_diff_max_min_luma_coding_block_size", 0 },
                             { "log2_min_luma_transform_block_size_minus2", 0 },
                             { "log2_diff_max_min_luma_transform_block_size", 2 },
                             { "max_transform_hierarchy_depth_inter", 0 },
                             { "max_transform_hierarchy_depth_intra", 0 },
                             { "scaling_list_enabled_flag", 0 },
                             { "amp_enabled_flag", a },
                             { "sample_adaptive_offset_enabled_flag", !a },
                             { "pcm_enabled_flag", 0 },
                             { "num_short_term_ref_pic_sets", a ? 1 : 2 } };
        // The reference sets stand between their count and the long-term flag, so the list is
        // joined from three pieces around them.
        spsFields.insert(spsFields.end(), rps.begin(), rps.end());
        Fields spsTail = { { "long_term_ref_pics_present_flag", 0 },
                           { "sps_temporal_mvp_enabled_flag", a },
                           { "strong_intra_smoothing_enabled_flag", !a },
                           { "vui_parameters_present_flag", 1 },
                           { "aspect_ratio_info_present_flag", 0 },
                           { "overscan_info_present_flag", 0 },
                           { "video_signal_type_present_flag", 0 },
                           { "chroma_loc_info_present_flag", 0 },
                           { "neutral_chroma_indication_flag", 0 },
                           { "field_seq_flag", 0 },
                           { "frame_field_info_present_flag", 0 },
                           { "default_display_window_flag", 0 },
                           { "vui_timing_info_present_flag", 0 },
                           { "bitstream_restriction_flag", 0 },
                           { "sps_extension_present_flag", 0 } };
        spsFields.insert(spsFields.end(), spsTail.begin(), spsTail.end());
        EXPECT_EQ(fieldsBetween(t, "sps_seq_parameter_set_id", "rbsp_stop_one_bit"), spsFields);

        // The reference count defaults are sent minus 1: 2 and 1 give 1 and 0, 1 and 3 give 0 and
        // 2.
        Fields ppsFields = { { "pps_pic_parameter_set_id", 0 },
                             { "pps_seq_parameter_set_id", 0 },
                             { "dependent_slice_segments_enabled_flag", 0 },
                             { "output_flag_present_flag", 0 },
                             { "num_extra_slice_header_bits", 0 },
                             { "sign_data_hiding_enabled_flag", a },
                             { "cabac_init_present_flag", 0 },
                             { "num_ref_idx_l0_default_active_minus1", a ? 1 : 0 },
                             { "num_ref_idx_l1_default_active_minus1", a ? 0 : 2 },
                             { "init_qp_minus26", a ? -5 : 7 },
                             { "constrained_intra_pred_flag", !a },
                             { "transform_skip_enabled_flag", a },
                             { "cu_qp_delta_enabled_flag", !a } };
        // The depth follows cu_qp_delta_enabled_flag only when that flag is 1, which holds in the
        // second variant.
        if (!a)
            ppsFields.push_back({ "diff_cu_qp_delta_depth", 0 });
        Fields ppsTail = { { "pps_cb_qp_offset", a ? -2 : 5 },
                           { "pps_cr_qp_offset", a ? 3 : -4 },
                           { "pps_slice_chroma_qp_offsets_present_flag", a },
                           { "weighted_pred_flag", !a },
                           { "weighted_bipred_flag", a },
                           { "transquant_bypass_enabled_flag", !a },
                           { "tiles_enabled_flag", 0 },
                           { "entropy_coding_sync_enabled_flag", a },
                           { "pps_loop_filter_across_slices_enabled_flag", !a },
                           { "deblocking_filter_control_present_flag", 1 },
                           { "deblocking_filter_override_enabled_flag", 0 },
                           { "pps_deblocking_filter_disabled_flag", 0 },
                           { "pps_beta_offset_div2", a ? 1 : -3 },
                           { "pps_tc_offset_div2", a ? -2 : 4 },
                           { "pps_scaling_list_data_present_flag", 0 },
                           { "lists_modification_present_flag", 0 },
                           { "log2_parallel_merge_level_minus2", 0 },
                           { "slice_segment_header_extension_present_flag", 0 },
                           { "pps_extension_present_flag", 0 } };
        ppsFields.insert(ppsFields.end(), ppsTail.begin(), ppsTail.end());
        EXPECT_EQ(fieldsBetween(t, "pps_pic_parameter_set_id", "rbsp_stop_one_bit"), ppsFields);

        // The IDR slice at QP 26: no POC or reference set; SAO flags with SAO
        // (off in this picture); the chroma offsets when the PPS has them;
        // the loop-filter flag when the PPS lets slices choose (deblocking
        // on); the entry points with wavefronts.
        Fields header = { { "first_slice_segment_in_pic_flag", 1 },
                          { "no_output_of_prior_pics_flag", 0 },
                          { "slice_pic_parameter_set_id", 0 },
                          { "slice_type", 2 } };
        if (!a)
            header.insert(header.end(), { { "slice_sao_luma_flag", 0 }, { "slice_sao_chroma_flag", 0 } });
        // The delta is taken from 26 + initQpMinus26: 26 - 21 = 5 in the first variant and 26 - 33
        // = -7 in the second.
        header.push_back({ "slice_qp_delta", a ? 5 : -7 });
        if (a)
            header.insert(header.end(), { { "slice_cb_qp_offset", 0 }, { "slice_cr_qp_offset", 0 } });
        if (!a)
            header.push_back({ "slice_loop_filter_across_slices_enabled_flag", 1 });
        if (a)
            header.push_back({ "num_entry_point_offsets", 0 });
        EXPECT_EQ(fieldsBetween(t, "first_slice_segment_in_pic_flag", "alignment_bit_equal_to_one"), header);
    }
}

TEST(SyntaxHeaders, SubLayerCountSetsNestingFlagAndSubLayerBits)
{
    // With one sub-layer the nesting flags must be 1. With two, the expected 0 shows that the
    // writers derive the flag from the count and do not send a constant.
    for (uint32_t layers = 1; layers <= 2; layers++)
    {
        SCOPED_TRACE(layers);
        StreamConfig cfg(32, 32, 1);
        cfg.vps.maxSubLayers = cfg.sps.maxSubLayers = layers;
        cfg.vps.maxLatencyIncrease = cfg.sps.maxLatencyIncrease = 3;
        cfg.vps.maxNumReorderPics = cfg.sps.maxNumReorderPics = 1;
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "sublayers.hevc", t), seq.expected));
        EXPECT_EQ(t.get("vps_max_sub_layers_minus1"), layers - 1);
        EXPECT_EQ(t.get("vps_temporal_id_nesting_flag"), layers == 1);
        EXPECT_EQ(t.get("sps_temporal_id_nesting_flag"), layers == 1);
        // Flags of the lower sub-layer, once in the VPS and once in the SPS.
        EXPECT_EQ(t.count("sub_layer_profile_present_flag[0]"), layers == 2 ? 2 : 0);
        EXPECT_EQ(t.count("sub_layer_level_present_flag[0]"), layers == 2 ? 2 : 0);
        // The highest sub-layer has its own entry exactly once. Together with the check of index 0
        // below, this shows for two sub-layers that both entries are sent and not just the top
        // one.
        EXPECT_EQ(t.count("vps_max_latency_increase_plus1[" + std::to_string(layers - 1) + "]"), 1);
        // The configured increase of 3 is sent plus 1.
        EXPECT_EQ(t.get("vps_max_latency_increase_plus1[0]"), 4);
        EXPECT_EQ(t.get("sps_max_num_reorder_pics[0]"), 1);
        EXPECT_EQ(t.get("sps_max_dec_pic_buffering_minus1[0]"), 1);
    }
}

// The 8-bit flag does not simply follow the depth: 4:2:2 at depth 8 is expected without it, as the
// 4:2:2 profiles start at 10 bits, while 4:4:4 at depth 8 has it.
TEST(SyntaxHeaders, RangeExtensionProfileWritesConstraintFlags)
{
    struct Case
    {
        int csp;
        uint32_t depth;
        bool max8bit;
    } cases[] = { { 2, 8, false }, { 3, 8, true }, { 3, 10, false } };
    for (const Case& c : cases)
    {
        StreamConfig cfg(32, 32, c.csp);
        cfg.vps.ptl.bitDepthConstraint = c.depth;
        // Marks the stream as intra only, which holds here because each stream consists of a
        // single IDR picture.
        cfg.vps.ptl.intraConstraintFlag = true;
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "rext.hevc", t), seq.expected));
        EXPECT_EQ(t.get("general_profile_idc"), 4);
        EXPECT_EQ(t.get("general_max_12bit_constraint_flag"), 1);
        EXPECT_EQ(t.get("general_max_10bit_constraint_flag"), c.depth <= 10);
        EXPECT_EQ(t.get("general_max_8bit_constraint_flag"), c.max8bit);
        // The flag promises at most 4:2:2 sampling, so it is 1 for csp 2 and 0 for csp 3. The
        // 4:2:0 and monochrome flags are 0 in all cases, since none of them has that little
        // chroma.
        EXPECT_EQ(t.get("general_max_422chroma_constraint_flag"), c.csp <= 2);
        EXPECT_EQ(t.get("general_max_420chroma_constraint_flag"), 0);
        EXPECT_EQ(t.get("general_max_monochrome_constraint_flag"), 0);
        EXPECT_EQ(t.get("general_intra_constraint_flag"), 1);
        // The level is coded as 30 times its number, so 93 is level 3.1.
        EXPECT_EQ(t.get("general_level_idc"), 93);
    }
}

// The offsets are given in luma samples but sent divided by the chroma subsampling of each
// direction. For 4:2:0 the bottom 8 becomes 4. For 4:2:2 the right 8 becomes 4 while the bottom 8
// stays. For 4:4:4 and 4:0:0 the unit is one luma sample.
TEST(SyntaxHeaders, ConformanceWindowIsWrittenInChromaUnits)
{
    struct Case
    {
        int csp;
        int right, bottom;      // luma samples
        int codedRight, codedBottom;
    } cases[] = { { 1, 0, 8, 0, 4 }, { 3, 0, 8, 0, 8 }, { 2, 8, 8, 4, 8 }, { 0, 4, 6, 4, 6 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.csp);
        StreamConfig cfg(48, 32, c.csp);
        cfg.sps.conformanceWindowEnabled = true;
        cfg.sps.confWinRightOffset = c.right;
        cfg.sps.confWinBottomOffset = c.bottom;
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        std::string path = traced(seq, "confwin.hevc", t);
        EXPECT_EQ(t.get("conf_win_right_offset"), c.codedRight);
        EXPECT_EQ(t.get("conf_win_bottom_offset"), c.codedBottom);
        EXPECT_EQ(t.get("conf_win_left_offset"), 0);
        // The decoder crops to the visible size the window describes.
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
    }
}

// The same four luma offsets 8, 4, 2, 6 are used for each format, so the expected columns differ
// only by subsampling: 4:2:0 halves all four, 4:2:2 halves left and right, the other two formats
// halve none.
TEST(SyntaxHeaders, DefaultDisplayWindowIsWrittenInChromaUnits)
{
    struct Case
    {
        int csp;
        // The order left, right, top, bottom is also the order of the elements in the VUI.
        int left, right, top, bottom;
    } cases[] = { { 1, 4, 2, 1, 3 }, { 2, 4, 2, 2, 6 }, { 3, 8, 4, 2, 6 }, { 0, 8, 4, 2, 6 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.csp);
        StreamConfig cfg(32, 32, c.csp);
        VUI& vui = cfg.sps.vui;
        vui.defaultDisplayWindowFlag = true;
        vui.defDispWinLeftOffset = 8;
        vui.defDispWinRightOffset = 4;
        vui.defDispWinTopOffset = 2;
        vui.defDispWinBottomOffset = 6;
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        // The decoder outputs the whole picture; the window only advises.
        EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "dispwin.hevc", t), seq.expected));
        EXPECT_EQ(t.get("def_disp_win_left_offset"), c.left);
        EXPECT_EQ(t.get("def_disp_win_right_offset"), c.right);
        EXPECT_EQ(t.get("def_disp_win_top_offset"), c.top);
        EXPECT_EQ(t.get("def_disp_win_bottom_offset"), c.bottom);
    }
}

// The first stream switches on the optional groups with distinct values, the second a plain aspect
// ratio, and the tests look at both what is present and what is absent.
TEST(SyntaxHeaders, VuiWritesOnlyTheInformationItAnnounces)
{
    StreamConfig cfg(32, 32, 1);
    VUI& vui = cfg.sps.vui;
    vui.aspectRatioInfoPresentFlag = true;
    // 255 is the code for an explicit sample aspect ratio, the one value that makes sar_width and
    // sar_height follow.
    vui.aspectRatioIdc = 255;
    vui.sarWidth = 40;
    vui.sarHeight = 33;
    vui.overscanInfoPresentFlag = true;
    vui.overscanAppropriateFlag = true;
    vui.videoSignalTypePresentFlag = true;
    vui.videoFormat = 5;
    vui.videoFullRangeFlag = true;
    vui.colourDescriptionPresentFlag = true;
    vui.colourPrimaries = 9;
    vui.transferCharacteristics = 16;
    vui.matrixCoeffs = 9;
    vui.chromaLocInfoPresentFlag = true;
    vui.chromaSampleLocTypeTopField = 2;
    vui.chromaSampleLocTypeBottomField = 3;
    vui.hrdParametersPresentFlag = true;   // not emitted: timing information is off
    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    Trace t;
    EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "vui.hevc", t), seq.expected));
    EXPECT_EQ(t.get("sar_width"), 40);
    EXPECT_EQ(t.get("sar_height"), 33);
    EXPECT_EQ(t.get("overscan_appropriate_flag"), 1);
    EXPECT_EQ(t.get("video_format"), 5);
    EXPECT_EQ(t.get("video_full_range_flag"), 1);
    EXPECT_EQ(t.get("transfer_characteristics"), 16);
    EXPECT_EQ(t.get("chroma_sample_loc_type_top_field"), 2);
    EXPECT_EQ(t.get("chroma_sample_loc_type_bottom_field"), 3);
    std::vector<std::string> tail = t.namesBetween("vui_timing_info_present_flag", "sps_extension_present_flag");
    // The range includes its first name and leaves out its last. With timing off, the timing flag
    // is directly followed by the bitstream restriction flag, so neither timing nor HRD elements
    // were sent.
    EXPECT_EQ(tail, (std::vector<std::string>{ "vui_timing_info_present_flag", "bitstream_restriction_flag" }));

    // Any other aspect ratio carries no SAR fields.
    StreamConfig cfg2(32, 32, 1);
    cfg2.sps.vui.aspectRatioInfoPresentFlag = true;
    cfg2.sps.vui.aspectRatioIdc = 1;
    Sequence seq2(cfg2);
    writeIdr(seq2, slice);
    EXPECT_TRUE(streamcheck::decodesTo(traced(seq2, "vui2.hevc", t), seq2.expected));
    EXPECT_EQ(t.get("aspect_ratio_idc"), 1);
    // This also depends on the second trace having replaced the first, which did contain
    // sar_width.
    EXPECT_FALSE(t.has("sar_width"));
}

TEST(SyntaxHeaders, TimingAndHrdParametersFollowTheirSwitches)
{
    for (int hrdOn = 0; hrdOn < 2; hrdOn++)
    {
        StreamConfig cfg(32, 32, 1);
        cfg.sps.emitVuiTimingInfo = true;
        // hrdParametersPresentFlag is on in both runs, so this switch alone decides whether the
        // HRD block appears.
        cfg.sps.emitVuiHrdInfo = hrdOn;
        cfg.sps.vui.numUnitsInTick = 1001;
        cfg.sps.vui.timeScale = 60000;
        cfg.sps.vui.hrdParametersPresentFlag = true;
        HRDInfo& h = cfg.sps.vui.hrdParameters;
        // Positional initialisation: the values must stay in the order in which HRDInfo declares
        // its members. The checks below show how each is sent, the two scales as they are and the
        // three lengths and two values minus 1, so 24 becomes 23 and 7812 becomes 7811.
        h = HRDInfo{ 3, 5, 24, 16, 9, 7812, 15625, false };
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "hrd.hevc", t), seq.expected));
        EXPECT_EQ(t.get("vui_num_units_in_tick"), 1001);
        EXPECT_EQ(t.get("vui_time_scale"), 60000);
        EXPECT_EQ(t.get("vui_hrd_parameters_present_flag"), hrdOn);
        // When the HRD flag is 0 no HRD element may follow, otherwise a decoder would read the
        // rest of the VUI out of step.
        EXPECT_EQ(t.has("bit_rate_scale"), hrdOn == 1);
        if (hrdOn)
        {
            EXPECT_EQ(t.get("bit_rate_scale"), 3);
            EXPECT_EQ(t.get("cpb_size_scale"), 5);
            EXPECT_EQ(t.get("initial_cpb_removal_delay_length_minus1"), 23);
            EXPECT_EQ(t.get("au_cpb_removal_delay_length_minus1"), 15);
            EXPECT_EQ(t.get("dpb_output_delay_length_minus1"), 8);
            EXPECT_EQ(t.get("bit_rate_value_minus1[0]"), 7811);
            EXPECT_EQ(t.get("cpb_size_value_minus1[0]"), 15624);
            EXPECT_EQ(t.get("cbr_flag[0]"), 0);
            EXPECT_EQ(t.get("fixed_pic_rate_general_flag[0]"), 1);
        }
    }
}

// The offsets are set to nonzero values in every case, so their absence from the trace comes from
// the switches and not from the values being zero.
TEST(SyntaxHeaders, PpsCarriesItsToolsAndDeblockingOffsetsOnlyWhenDeblocking)
{
    struct Case
    {
        bool control, disabled;
    } cases[] = { { true, true }, { true, false }, { false, false } };
    for (const Case& c : cases)
    {
        StreamConfig cfg(32, 32, 1);
        PPS& pps = cfg.pps;
        pps.deblockingFilterControlPresent = c.control;
        pps.deblockingFilterDisabled = c.disabled;
        pps.betaOffsetDiv2 = -2;
        pps.tcOffsetDiv2 = 3;
        // Needed for diff_cu_qp_delta_depth to be sent at all, even with the depth at 0.
        pps.cuQpDeltaEnabled = true;
        pps.diffCuQpDeltaDepth = 0;
        pps.cbQpOffset = -3;
        pps.crQpOffset = 4;
        pps.signDataHidingEnabled = true;
        pps.transformSkipEnabled = true;
        pps.constrainedIntraPred = true;
        pps.sliceChromaQpOffsetsPresent = true;
        pps.numRefIdxDefaultActive[0] = 3;
        pps.numRefIdxDefaultActive[1] = 2;
        cfg.initQpMinus26 = -4;
        Sequence seq(cfg);
        Slice slice;
        initSlice(slice, cfg);
        slice.sliceQp = 30;
        slice.chromaQpOffset[0] = 2;
        slice.chromaQpOffset[1] = -1;
        seq.picture(slice, false, seq.grey());
        Trace t;
        std::string path = traced(seq, "pps.hevc", t);
        EXPECT_EQ(t.has("pps_deblocking_filter_disabled_flag"), c.control);
        EXPECT_EQ(t.has("pps_beta_offset_div2"), c.control && !c.disabled);
        if (c.control && !c.disabled)
        {
            EXPECT_EQ(t.get("pps_beta_offset_div2"), -2);
            EXPECT_EQ(t.get("pps_tc_offset_div2"), 3);
        }
        EXPECT_EQ(t.get("init_qp_minus26"), -4);
        // The slice QP of 30 is coded relative to 26 - 4 = 22, which gives 8.
        EXPECT_EQ(t.get("slice_qp_delta"), 30 - 26 + 4);
        EXPECT_EQ(t.get("diff_cu_qp_delta_depth"), 0);
        EXPECT_EQ(t.get("pps_cb_qp_offset"), -3);
        EXPECT_EQ(t.get("pps_cr_qp_offset"), 4);
        // The slice offsets are sent as they are and not added to the PPS offsets -3 and 4, which
        // have their own elements.
        EXPECT_EQ(t.get("slice_cb_qp_offset"), 2);
        EXPECT_EQ(t.get("slice_cr_qp_offset"), -1);
        EXPECT_EQ(t.get("num_ref_idx_l0_default_active_minus1"), 2);
        EXPECT_EQ(t.get("num_ref_idx_l1_default_active_minus1"), 1);
        EXPECT_EQ(t.get("sign_data_hiding_enabled_flag"), 1);
        EXPECT_EQ(t.get("transform_skip_enabled_flag"), 1);
        EXPECT_EQ(t.get("constrained_intra_pred_flag"), 1);
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
    }
}

// The flag is expected when the PPS flag is on and something still filters: SAO in the slice, or
// deblocking. Deblocking counts as off only when control and disabled are both set, so the third
// case lacks the flag while the fourth, with control off, has it.
TEST(SyntaxHeaders, SliceLoopFilterFlagFollowsThePps)
{
    struct Case
    {
        bool ppsFlag, sao, control, disabled;
        bool present;
    } cases[] = {
        { false, false, false, false, false },   // the PPS never lets slices choose
        { true, false, false, false, true },
        { true, false, true, true, false },      // nothing filters across the boundary
        { true, false, false, true, true },      // a disabled switch the PPS never sends is off
        { true, true, true, true, true },        // SAO still filters
    };
    for (const Case& c : cases)
    {
        StreamConfig cfg(32, 32, 1);
        cfg.pps.loopFilterAcrossSlicesEnabled = c.ppsFlag;
        cfg.pps.deblockingFilterControlPresent = c.control;
        cfg.pps.deblockingFilterDisabled = c.disabled;
        cfg.sps.sampleAdaptiveOffsetEnabled = c.sao;
        Sequence seq(cfg);
        // The slice syntax looks at the slice's own SAO flags, so enabling the tool in the SPS is
        // not enough to make the last case count as filtering.
        seq.sao.saoFlag[0] = c.sao;
        Slice slice;
        initSlice(slice, cfg);
        // A slice left as initialised sends 1, as the parameter set test expects. Clearing it
        // makes the traced 0 prove that the value comes from the slice.
        slice.loopFilterAcrossSlices = false;
        seq.picture(slice, false, seq.grey());
        Trace t;
        std::string path = traced(seq, "lfas.hevc", t);
        EXPECT_EQ(t.get("pps_loop_filter_across_slices_enabled_flag"), c.ppsFlag);
        EXPECT_EQ(t.has("slice_loop_filter_across_slices_enabled_flag"), c.present);
        if (c.present)
        {
            EXPECT_EQ(t.get("slice_loop_filter_across_slices_enabled_flag"), 0);
        }
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
    }
}

// Luma and chroma get opposite values, so an exchange of the two flags would show. In 4:0:0 the
// chroma switch is still on, and the writer has to leave its flag out all the same.
TEST(SyntaxHeaders, SaoSliceFlagsFollowSpsAndChromaFormat)
{
    for (int csp = 0; csp < 2; csp++)
    {
        StreamConfig cfg(32, 32, csp);
        cfg.sps.sampleAdaptiveOffsetEnabled = true;
        Sequence seq(cfg);
        seq.sao.saoFlag[0] = false;
        seq.sao.saoFlag[1] = true;
        Slice slice;
        writeIdr(seq, slice);
        Trace t;
        std::string path = traced(seq, "saoflags.hevc", t);
        EXPECT_EQ(t.get("slice_sao_luma_flag"), 0);
        EXPECT_EQ(t.has("slice_sao_chroma_flag"), csp != 0);
        if (csp)
        {
            EXPECT_EQ(t.get("slice_sao_chroma_flag"), 1);
        }
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
    }
}

// Reconstructs a coded list from the traced deltas the way a decoder does.
std::vector<int> decodedList(const Trace& t, int sizeId, int listId, int count, int start)
{
    // The caller passes the starting value: 8 for a 4x4 list, and the DC value for a 32x32 one.
    // Values come back in scan order, not in raster order.
    std::vector<int> values;
    int next = start;
    for (int i = 0; i < count; i++)
    {
        std::string name = "scaling_list_delta_coeff[" + std::to_string(sizeId) + "][" + std::to_string(listId) +
                           "][" + std::to_string(i) + "]";
        // Adding 256 before the remainder keeps the sum from going negative, since deltas reach
        // -128. In the 4x4 list below, 255 follows 16 in scan order: the step of 239 is folded to
        // -17, and (16 - 17 + 256) % 256 gives 255 back.
        next = (next + (int)t.get(name) + 256) % 256;
        values.push_back(next);
    }
    return values;
}

TEST(SyntaxHeaders, ScalingListsAreCodedAsPredictionsOrFoldedDeltas)
{
    StreamConfig cfg(32, 32, 1);
    ScalingList& sl = *cfg.scalingList;
    // Starting from the defaults lets each list the test leaves alone be signalled as a default,
    // so only the changed lists exercise the other forms.
    sl.setDefaultScalingList();
    // Without this the lists count as enabled but none is sent, which a later test relies on.
    sl.dataPresent = true;
    // 4x4 intra luma written out, with jumps that leave -128..127 unless
    // folded: 255 after 1, 1 after 255.
    const int v4[16] = { 1, 255, 1, 200, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 255 };
    for (int i = 0; i < 16; i++)
        sl.matrix[0][0][i] = v4[i];
    // 16x16 list 1 repeats list 0 (values and DC), neither being a default:
    // list 0 is written out, list 1 predicted with delta 1 and no DC value.
    for (int l = 0; l < 2; l++)
    {
        // The pattern is shared by both lists so that the second can be predicted from the first.
        // A difference in a single value or in the DC would force it to be written out.
        for (int i = 0; i < 64; i++)
            sl.matrix[2][l][i] = 20 + i % 7;
        sl.dcValue[2][l] = 18;
    }
    // 32x32 intra luma written out with its DC; inter luma keeps its default.
    for (int i = 0; i < 64; i++)
        sl.matrix[3][0][i] = 1 + (i * 37) % 255;
    // The 64 values above lie in 1 to 255, because of the added 1, as a list entry must not be 0.
    // The DC is both sent by itself and used as the starting value of the deltas.
    sl.dcValue[3][0] = 250;
    // 8x8 inter Cr repeats 8x8 inter luma; inter Cb keeps the default.
    for (int l = 3; l < 6; l += 2)
        for (int i = 0; i < 64; i++)
            sl.matrix[1][l][i] = 30 + i % 5;

    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    Trace t;
    std::string path = traced(seq, "scaling.hevc", t);

    // A mode flag of 1 means the values are written out, 0 that the list is taken from a reference
    // list or the default.
    EXPECT_EQ(t.get("scaling_list_pred_mode_flag[0][0]"), 1);
    // H.265 6.5.3 diagonal scan of a 4x4 block.
    const int diag4[16] = { 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15 };
    std::vector<int> expect4;
    for (int i = 0; i < 16; i++)
        expect4.push_back(v4[diag4[i]]);
    EXPECT_EQ(decodedList(t, 0, 0, 16, 8), expect4);

    EXPECT_EQ(t.get("scaling_list_pred_mode_flag[2][0]"), 1);
    EXPECT_EQ(t.get("scaling_list_pred_mode_flag[2][1]"), 0);
    // The delta counts back from the list's own index, so list 1 with delta 1 refers to list 0.
    // Delta 0 stands for the default list.
    EXPECT_EQ(t.get("scaling_list_pred_matrix_id_delta[2][1]"), 1);
    EXPECT_EQ(t.get("scaling_list_pred_matrix_id_delta[1][4]"), 0);
    // List 5 minus 2 is list 3, the 8x8 inter luma list that was given the same values.
    EXPECT_EQ(t.get("scaling_list_pred_matrix_id_delta[1][5]"), 2);
    EXPECT_EQ(t.get("scaling_list_pred_matrix_id_delta[3][3]"), 0);
    // The first index of the DC element is the size minus 2, so [0] is 16x16 here.
    EXPECT_EQ(t.get("scaling_list_dc_coef_minus8[0][0]"), 18 - 8);
    // A predicted list takes over the DC of its reference along with the values, so no element may
    // be sent for it.
    EXPECT_EQ(t.count("scaling_list_dc_coef_minus8[0][1]"), 0);
    EXPECT_EQ(t.get("scaling_list_dc_coef_minus8[1][0]"), 250 - 8);   // sizeId 3 is traced as [sizeId - 2]

    // Builds the 8x8 diagonal scan on its own: y numbers the diagonal, x is the column and y - x
    // the row, so each diagonal runs from bottom left to top right. Diagonal 1 gives raster
    // positions 8 and 1. The bounds test drops positions outside the block, and the walk ends once
    // 64 values are taken.
    std::vector<int> expect32;
    for (int y = 0, i = 0; i < 64; y++)
        for (int x = 0; x <= y; x++)
            if (x < 8 && y - x < 8)
                expect32.push_back(sl.matrix[3][0][(y - x) * 8 + x]), i++;
    // The start value of 250 is the DC set above, where the 4x4 list started from the fixed 8.
    EXPECT_EQ(decodedList(t, 3, 0, 64, 250), expect32);
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
}

TEST(SyntaxHeaders, ThirtyTwoByThirtyTwoListPredictedFromListZeroSignalsOne)
{
    // Inter luma 32x32 holding the intra default repeats list 0 (the intra
    // default itself, signalled as the default with delta 0).
    StreamConfig cfg(32, 32, 1);
    ScalingList& sl = *cfg.scalingList;
    sl.setDefaultScalingList();
    sl.dataPresent = true;
    // The 32x32 lists sit at indices 0 and 3, and the delta counts in steps of 3 for this size.
    // Index 3 with delta 1 therefore refers to 3 - 1 * 3 = 0.
    for (int i = 0; i < 64; i++)
        sl.matrix[3][3][i] = sl.matrix[3][0][i];
    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    Trace t;
    EXPECT_TRUE(streamcheck::decodesTo(traced(seq, "scaling32.hevc", t), seq.expected));
    EXPECT_EQ(t.get("scaling_list_pred_matrix_id_delta[3][3]"), 1);
    EXPECT_EQ(t.get("scaling_list_pred_matrix_id_delta[3][0]"), 0);
}

// The decoder then works with the default lists of the standard, so the SPS must say that scaling
// is enabled while announcing no data.
TEST(SyntaxHeaders, EnabledScalingListsWithoutDataSendNoLists)
{
    StreamConfig cfg(32, 32, 1);
    cfg.scalingList->setDefaultScalingList();
    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    Trace t;
    std::string path = traced(seq, "scalingdefault.hevc", t);
    EXPECT_EQ(t.get("scaling_list_enabled_flag"), 1);
    EXPECT_EQ(t.get("sps_scaling_list_data_present_flag"), 0);
    EXPECT_FALSE(t.has("scaling_list_pred_mode_flag[0][0]"));
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
}

TEST(SyntaxHeaders, IdrAndCraCarryTheirOwnSliceHeaderFields)
{
    StreamConfig cfg(32, 32, 1);
    cfg.sps.temporalMvpEnabled = true;
    Sequence seq(cfg);
    Slice slice;
    initSlice(slice, cfg);
    // A CRA picture is intra like an IDR but sends a picture order count and a reference set, so
    // its header has elements an IDR header must leave out.
    slice.nalUnitType = NAL_UNIT_CODED_SLICE_CRA;
    // POC counts from the last IDR picture, modulo 2^8: 300 - 40 gives 4.
    slice.poc = 300;
    slice.lastIdrPoc = 40;
    seq.picture(slice, false, seq.grey());
    Trace t;
    std::string path = traced(seq, "cra.hevc", t);
    EXPECT_EQ(t.get("no_output_of_prior_pics_flag"), 0);
    EXPECT_EQ(t.get("slice_pic_order_cnt_lsb"), 4);
    // The picture has no SPS set to point at and sends its own, which is empty.
    EXPECT_EQ(t.get("short_term_ref_pic_set_sps_flag"), 0);
    EXPECT_EQ(t.get("num_negative_pics", 0), 0);
    // Sent although the slice is intra, because it depends on the SPS switch and on the picture
    // not being an IDR.
    EXPECT_EQ(t.get("slice_temporal_mvp_enabled_flag"), 1);
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));

    // Uses the same configuration with temporal motion prediction on, so the absence of that
    // element below, like that of the order count and the reference set, comes from the picture
    // being an IDR.
    Sequence idr(cfg);
    writeIdr(idr, slice);
    path = traced(idr, "idr.hevc", t);
    EXPECT_EQ(t.namesBetween("first_slice_segment_in_pic_flag", "slice_qp_delta"),
              (std::vector<std::string>{ "first_slice_segment_in_pic_flag", "no_output_of_prior_pics_flag",
                                         "slice_pic_parameter_set_id", "slice_type" }));
    EXPECT_TRUE(streamcheck::decodesTo(path, idr.expected));
}

// Covers both ways of naming the reference pictures: an index into the SPS sets for POC 1 to 3 and
// an explicit set for POC 4.
TEST(SyntaxHeaders, ReferenceSetsComeFromTheSpsOrTheSliceHeader)
{
    StreamConfig cfg(32, 32, 1);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    cfg.sps.numShortTermRps = 3;
    RPS* sets = cfg.sps.shortTermRps;
    sets[0].numNegative = 1, sets[0].deltaPocs[0] = -1, sets[0].used[0] = true;
    sets[1].numNegative = 2, sets[1].deltaPocs[0] = -1, sets[1].deltaPocs[1] = -2;
    sets[1].used[0] = true, sets[1].used[1] = false;
    sets[2].numNegative = 1, sets[2].deltaPocs[0] = -3, sets[2].used[0] = true;

    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    // The index is coded in as many bits as the number of SPS sets needs, 2 bits for three sets.
    // The slice's count therefore has to match the SPS, or the decoder reads the rest of the
    // header out of step.
    slice.numSpsRps = 3;
    slice.nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_R;
    slice.sliceType = P_SLICE;
    slice.numRefIdx[0] = 1;
    slice.poc = 1;
    slice.spsRpsIndex = 0;
    seq.picture(slice, true, seq.grey());
    slice.poc = 2;
    // This set lists POC 0 as not used by the current picture. It has to be listed all the same,
    // since a picture missing from the set is dropped, and POC 3 refers to POC 0 through its
    // distance of -3.
    slice.spsRpsIndex = 1;
    seq.picture(slice, true, seq.grey());
    slice.poc = 3;
    slice.spsRpsIndex = 2;
    seq.picture(slice, true, seq.grey());
    // The slice's own set: POC 4 refers to POC 3 and keeps POC 1.
    makeInter(slice, P_SLICE, 4, { -1, -3 }, 1, 0);
    slice.rps.used[1] = false;
    seq.picture(slice, true, seq.grey());

    Trace t;
    std::string path = traced(seq, "rps.hevc", t);
    EXPECT_EQ(t.get("num_short_term_ref_pic_sets"), 3);
    // The second argument picks the occurrence, counted over the whole stream. The single-entry
    // sets have no element with index 1, so its first occurrence belongs to SPS set 1 and its
    // second to the slice's own set.
    EXPECT_EQ(t.get("delta_poc_s0_minus1[1]", 0), 0);   // set 1: -1, then -2
    EXPECT_EQ(t.get("used_by_curr_pic_s0_flag[1]", 0), 0);
    EXPECT_EQ(t.get("delta_poc_s0_minus1[0]", 2), 2);   // set 2: -3
    EXPECT_EQ(t.get("inter_ref_pic_set_prediction_flag", 0), 0);
    // The IDR slice sends none of these elements, so occurrence i belongs to the picture with POC
    // i + 1.
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(t.get("short_term_ref_pic_set_sps_flag", i), 1);
        EXPECT_EQ(t.get("short_term_ref_pic_set_idx", i), i);
        EXPECT_EQ(t.get("slice_pic_order_cnt_lsb", i), i + 1);
    }
    EXPECT_EQ(t.get("short_term_ref_pic_set_sps_flag", 3), 0);
    // The slice's set is coded as set number 3, after the SPS's.
    EXPECT_EQ(t.count("inter_ref_pic_set_prediction_flag"), 3);
    EXPECT_EQ(t.get("delta_poc_s0_minus1[0]", 3), 0);
    // From -1 to -3 is a step of 2, sent as 1.
    EXPECT_EQ(t.get("delta_poc_s0_minus1[1]", 1), 1);
    EXPECT_EQ(t.get("used_by_curr_pic_s0_flag[1]", 1), 0);
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
}

// The P slice keeps the default count of one reference, the B slice needs two in list 1, so the
// override flag goes from 0 to 1.
TEST(SyntaxHeaders, ReferenceCountsOverrideOnlyWhenTheyDifferFromTheDefaults)
{
    StreamConfig cfg(32, 32, 1);
    cfg.sps.temporalMvpEnabled = true;
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 3;
    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
    // Sent as 5 minus the value, which gives 2.
    slice.maxNumMergeCand = 3;
    seq.picture(slice, true, seq.grey());
    // B with list 1 holding two pictures and the collocated picture in list 1.
    makeInter(slice, B_SLICE, 2, { -1, -2 }, 1, 2);
    slice.colFromL0 = false;
    slice.colRefIdx = 1;
    seq.picture(slice, true, seq.grey());

    Trace t;
    std::string path = traced(seq, "refcount.hevc", t);
    EXPECT_EQ(t.get("num_ref_idx_active_override_flag", 0), 0);
    EXPECT_EQ(t.get("five_minus_max_num_merge_cand", 0), 2);
    EXPECT_EQ(t.get("num_ref_idx_active_override_flag", 1), 1);
    // The override covers both lists at once in a B slice, so the list 0 count is sent again
    // although it equals its default.
    EXPECT_EQ(t.get("num_ref_idx_l0_active_minus1"), 0);
    EXPECT_EQ(t.get("num_ref_idx_l1_active_minus1"), 1);
    EXPECT_EQ(t.get("mvd_l1_zero_flag"), 0);
    EXPECT_EQ(t.get("collocated_from_l0_flag"), 0);
    // The P slice has temporal motion prediction too but a single reference picture, which leaves
    // nothing to choose, so the index is sent by the B slice alone.
    EXPECT_EQ(t.count("collocated_ref_idx"), 1);
    EXPECT_EQ(t.get("collocated_ref_idx"), 1);
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
}

// H.265 8.5.3.3.4.3 for 8-bit samples predicted from a full-sample reference.
uint8_t weighted(int ref, int w, int o, int denom)
{
    // 8-bit samples are raised to 14-bit intermediates by a shift of 6, which is added to the
    // denominator. The shift is thus at least 6 and the rounding term below is well defined even
    // at denominator 0.
    int log2WD = denom + 6;
    // Example for sample 128, weight 40, offset -3, denominator 5: (8192 * 40 + 1024) >> 11 = 160,
    // and 160 - 3 = 157.
    int v = (((ref << 6) * w + (1 << (log2WD - 1))) >> log2WD) + o;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

uint8_t biWeighted(int ref0, int ref1, int w0, int o0, int w1, int o1, int denom)
{
    int log2WD = denom + 6;
    // The offsets are scaled by a multiplication and not a shift because their sum can be
    // negative, as with -20 and 1. Example with both samples 157, weights 20 and 16, offsets 6 and
    // 0, denominator 4: (10048 * 36 + 7 * 1024) >> 11 = 180.
    int v = ((ref0 << 6) * w0 + (ref1 << 6) * w1 + (o0 + o1 + 1) * (1 << log2WD)) >> (log2WD + 1);
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

Picture filled(const StreamConfig& cfg, uint8_t y, uint8_t cb, uint8_t cr)
{
    Picture p((int)cfg.sps.picWidthInLumaSamples, (int)cfg.sps.picHeightInLumaSamples, cfg.sps.chromaFormatIdc, y);
    // In 4:0:0 there are no chroma planes to fill, and cb and cr are ignored.
    if (p.csp)
    {
        std::fill(p.plane[1].begin(), p.plane[1].end(), cb);
        std::fill(p.plane[2].begin(), p.plane[2].end(), cr);
    }
    return p;
}

// Chroma offset as a decoder derives it from the traced deltas.
int derivedChromaOffset(const Trace& t, int list, int ref, int plane, int denom)
{
    std::string idx = "[" + std::to_string(ref) + "][" + std::to_string(plane) + "]";
    std::string l = std::to_string(list);
    // The weight itself is sent as its distance from 1 << denom, the value that leaves samples
    // unchanged.
    int w = (1 << denom) + (int)t.get("delta_chroma_weight_l" + l + idx);
    // The offset is coded relative to what the weight does to mid-grey. For weight 10, offset 5
    // and denominator 3 the element is 5 + 160 - 128 = 37, and here 128 + 37 - 160 gives 5 back.
    // With no occurrence argument, get() reads the first slice that sends the element.
    int v = 128 + (int)t.get("chroma_offset_l" + l + idx) - ((128 * w) >> denom);
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

// The expected pictures are computed from the formulas above, so the test fails if a weight,
// offset or denominator reaches the decoder changed.
TEST(SyntaxHeaders, WeightTablesReachTheDecoderExactly)
{
    for (int csp = 0; csp < 4; csp += 1)
    {
        SCOPED_TRACE(csp);
        StreamConfig cfg(32, 32, csp);
        cfg.pps.weightedPredFlag = true;
        cfg.pps.weightedBipredFlag = true;
        cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 3;
        Sequence seq(cfg);
        Slice slice;
        writeIdr(seq, slice);

        // P: luma 40/32 - 3; chroma denominator 3: Cb 10/8 + 5, Cr 6/8 - 7.
        makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
        // The arguments are denominator, weight, offset and whether the weight is in use; the
        // indices are list, reference and plane. Cb and Cr share one denominator in the syntax, so
        // both are given 3.
        slice.weights[0][0][0].set(5, 40, -3, true);
        slice.weights[0][0][1].set(3, 10, 5, true);
        slice.weights[0][0][2].set(3, 6, -7, true);
        Picture p = filled(cfg, weighted(128, 40, -3, 5), weighted(128, 10, 5, 3), weighted(128, 6, -7, 3));
        seq.picture(slice, true, p);

        // B: list 0 (POC 1, weighted), list 1 (POC 0 with luma unweighted).
        makeInter(slice, B_SLICE, 2, { -1, -2 }, 1, 1);
        // Clears the entries left from the P picture before the new ones are set.
        slice.disableWeights();
        slice.weights[0][0][0].set(4, 20, 6, true);
        slice.weights[0][0][1].set(6, 64, 0, true);
        slice.weights[0][0][2].set(6, 70, -20, true);
        // Not in use, so just a zero flag is sent. The weight is still 1 << 4 with offset 0, which
        // is what a decoder infers for the flag, and the expected picture below counts on exactly
        // these values.
        slice.weights[1][0][0].set(4, 16, 0, false);
        slice.weights[1][0][1].set(6, 50, 9, true);
        slice.weights[1][0][2].set(6, 90, 1, true);
        // The merge candidate of a B slice predicts from both lists'
        // reference 0: POC 1 in list 0 and, lists being built from the past
        // pictures alone, POC 1 again in list 1.
        Picture b = filled(cfg, biWeighted(p.at(0, 0, 0), p.at(0, 0, 0), 20, 6, 16, 0, 4),
                           csp ? biWeighted(p.at(1, 0, 0), p.at(1, 0, 0), 64, 0, 50, 9, 6) : 0,
                           csp ? biWeighted(p.at(2, 0, 0), p.at(2, 0, 0), 70, -20, 90, 1, 6) : 0);
        seq.picture(slice, true, b);

        Trace t;
        std::string path = traced(seq, "weights.hevc", t);
        EXPECT_EQ(t.get("luma_log2_weight_denom", 0), 5);
        EXPECT_EQ(t.get("delta_luma_weight_l0[0]", 0), 40 - 32);
        EXPECT_EQ(t.get("luma_offset_l0[0]", 0), -3);
        EXPECT_EQ(t.get("luma_log2_weight_denom", 1), 4);
        EXPECT_EQ(t.get("luma_weight_l1_flag[0]"), 0);
        EXPECT_EQ(t.has("delta_chroma_log2_weight_denom"), csp != 0);
        EXPECT_EQ(t.has("chroma_weight_l0_flag[0]"), csp != 0);
        if (csp)
        {
            // The chroma denominator is sent relative to the luma one, 3 - 5.
            EXPECT_EQ(t.get("delta_chroma_log2_weight_denom", 0), -2);
            EXPECT_EQ(derivedChromaOffset(t, 0, 0, 0, 3), 5);
            EXPECT_EQ(derivedChromaOffset(t, 0, 0, 1, 3), -7);
            // A weight 64 at denominator 6 with offset 0 codes both deltas 0.
            EXPECT_EQ(t.get("delta_chroma_weight_l0[0][0]", 1), 0);
            EXPECT_EQ(t.get("chroma_offset_l0[0][0]", 1), 0);
            EXPECT_EQ(derivedChromaOffset(t, 1, 0, 1, 6), 1);
        }
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
    }
}

TEST(SyntaxHeaders, ChromaWeightLimitKeepsTheOffsetDeltaInRange)
{
    // delta_chroma_offset = o + ((128 w) >> d) - 128 must lie in -512..511
    // and delta_chroma_weight = w - 2^d in -128..127.
    auto codable = [](int d, int w, int o) {
        // The sum grows with the weight, so there is one largest codable weight for each pair. The
        // lower bound of the weight delta is not tested, as the search is for the upper limit.
        int delta = o + ((128 * w) >> d) - 128;
        return delta >= -512 && delta <= 511 && w - (1 << d) <= 127;
    };
    for (int d = 0; d <= 7; d++)
        for (int o = -128; o <= 127; o++)
        {
            // Checks that the limit is codable and the next weight is not, over all 8 denominators
            // and 256 offsets. This pins the exact maximum and not merely a valid value.
            int w = maxCodableChromaWeight((uint32_t)d, o);
            ASSERT_TRUE(codable(d, w, o)) << d << " " << o;
            ASSERT_FALSE(codable(d, w + 1, o)) << d << " " << o;
        }
    // At denominator 0 the offset delta is the tighter bound: 128 * w - 128 <= 511 gives a weight
    // of 4.
    EXPECT_LT(maxCodableChromaWeight(0, 0), 127);
    // At denominator 7 the weight delta is the tighter bound: 255 - 128 = 127, while the offset
    // delta is a mere -128 + 255 - 128 = -1.
    EXPECT_EQ(maxCodableChromaWeight(7, -128), 255);
}

TEST(SyntaxHeaders, ChromaWeightsAtSmallDenominatorsStayDecodable)
{
    StreamConfig cfg(32, 32, 1);
    cfg.pps.weightedPredFlag = true;
    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
    // The largest codable weights at denominator 1 for two offsets.
    int wCb = maxCodableChromaWeight(1, -128), wCr = maxCodableChromaWeight(1, 100);
    // At denominator 1 the limits come out as 11 for Cb (-128 + 704 - 128 = 448, one more gives
    // 512) and 8 for Cr (100 + 512 - 128 = 484).
    slice.weights[0][0][0].set(1, 1, -100, true);
    slice.weights[0][0][1].set(1, wCb, -128, true);
    slice.weights[0][0][2].set(1, wCr, 100, true);
    seq.picture(slice, true, filled(cfg, weighted(128, 1, -100, 1), weighted(128, wCb, -128, 1),
                                    weighted(128, wCr, 100, 1)));
    Trace t;
    std::string path = traced(seq, "chromalimit.hevc", t);
    // The samples cannot show a wrong offset here, because all three predictions clip: luma 64 -
    // 100 to 0, Cb 704 - 128 and Cr 512 + 100 to 255. The offsets are therefore checked through
    // the trace.
    EXPECT_EQ(derivedChromaOffset(t, 0, 0, 0, 1), -128);
    EXPECT_EQ(derivedChromaOffset(t, 0, 0, 1, 1), 100);
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));

    // A weight beyond the limit has no exact code; the writer keeps the
    // element in range (511), so the stream parses, and the decoder derives
    // the offset Clip3(-128, 127, 128 - ((128 x 100) >> 0) + 511) = -128.
    Sequence over(cfg);
    writeIdr(over, slice);
    makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
    // Not in use, with the neutral weight 1 at denominator 0, so luma stays at 128.
    slice.weights[0][0][0].set(0, 1, 0, false);
    slice.weights[0][0][1].set(0, 100, 0, true);
    slice.weights[0][0][2].set(0, 1, 0, true);
    // Cb is computed with the offset the decoder ends up with, -128, and not with the 0 set above.
    // Both clip to 255, so the trace checks below tell them apart.
    over.picture(slice, true, filled(cfg, 128, weighted(128, 100, -128, 0), weighted(128, 1, 0, 0)));
    Trace t2;
    path = traced(over, "chromaover.hevc", t2);
    EXPECT_EQ(t2.get("chroma_offset_l0[0][0]"), 511);
    EXPECT_EQ(derivedChromaOffset(t2, 0, 0, 0, 0), -128);
    EXPECT_TRUE(streamcheck::decodesTo(path, over.expected));
}

TEST(SyntaxHeaders, WavefrontEntryPointsGiveTheSubstreamSizes)
{
    // The picture is three rows of 16x16 CTUs, hence three substreams and two entry points, as the
    // last substream needs no size.
    StreamConfig cfg(64, 48, 1);
    cfg.pps.entropyCodingSyncEnabled = true;
    Sequence seq(cfg);
    Slice slice;
    writeIdr(seq, slice);
    makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
    seq.picture(slice, true, seq.grey());
    Trace t;
    std::string path = traced(seq, "wpp.hevc", t);
    for (int pic = 0; pic < 2; pic++)
        EXPECT_EQ(t.get("num_entry_point_offsets", pic), 2);
    // These small substreams need no emulation prevention, so the offsets
    // are their sizes; the last slice is the P picture's.
    ASSERT_EQ(seq.substreamBytes.size(), 3u);
    EXPECT_EQ(t.get("entry_point_offset_minus1[0]", 1), seq.substreamBytes[0] - 1);
    EXPECT_EQ(t.get("entry_point_offset_minus1[1]", 1), seq.substreamBytes[1] - 1);
    // The third substream is left out because its size is not sent.
    uint32_t largest = std::max(seq.substreamBytes[0], seq.substreamBytes[1]);
    uint32_t len = 1;
    // Finds the bit length of the largest size itself, although the elements hold the size minus
    // 1. A largest size of 256 would take 9 bits here even though 255 fits in 8.
    while ((1u << len) <= largest)
        len++;
    EXPECT_EQ(t.get("offset_len_minus1", 1), len - 1);
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));

    // A single CTU row has no entry points.
    StreamConfig one(64, 16, 1);
    one.pps.entropyCodingSyncEnabled = true;
    Sequence seq1(one);
    writeIdr(seq1, slice);
    // A zero count ends the entry point syntax, so the length element has to be absent as well.
    path = traced(seq1, "wpp1.hevc", t);
    EXPECT_EQ(t.get("num_entry_point_offsets"), 0);
    EXPECT_FALSE(t.has("offset_len_minus1"));
    EXPECT_TRUE(streamcheck::decodesTo(path, seq1.expected));
}

// Tests the writer alone, without a stream around it: 300 needs 9 bits since 256 <= 300 < 512, and
// a single size of 1 still takes one bit, holding 0.
TEST(SyntaxHeaders, EntryPointOffsetsUseTheBitLengthOfTheLargest)
{
    struct Case
    {
        std::vector<uint32_t> sizes;
        uint32_t maxOffset;
        uint32_t offsetLen;
    } cases[] = { { { 100, 300, 255 }, 300, 9 }, { { 1 }, 1, 1 }, { {}, 0, 0 } };
    for (const Case& c : cases)
    {
        Bitstream bs;
        Entropy e;
        e.bitTarget = &bs;
        e.codeSliceHeaderWPPEntryPoints(c.sizes.data(), (uint32_t)c.sizes.size(), c.maxOffset);
        // Fills the last byte with zero bits, so that the buffer holds every bit written before it
        // is copied.
        bs.writeAlignZero();
        std::vector<uint8_t> bytes(bs.buffer, bs.buffer + bs.byteCount);
        entropy_test::BitReader r(bytes);
        EXPECT_EQ(r.readUe(), c.sizes.size());
        if (c.sizes.empty())
        {
            // The count 0 is the single bit 1 as an Exp-Golomb code, and alignment pads it to one
            // byte. No length or offset follows.
            EXPECT_EQ(bs.getNumberOfWrittenBits(), 8u);
            continue;
        }
        EXPECT_EQ(r.readUe(), c.offsetLen - 1);
        for (uint32_t s : c.sizes)
            EXPECT_EQ(r.readBits((int)c.offsetLen), s - 1);
    }
}

TEST(SyntaxHeaders, SeveralSlicesCarryTheirAddresses)
{
    StreamConfig cfg(48, 64, 1);
    cfg.pps.loopFilterAcrossSlicesEnabled = false;
    Sequence seq(cfg);
    Slice slice;
    initSlice(slice, cfg);
    // The last argument is the number of CTU rows in each slice. Four rows give slices at 0, 3, 6
    // and 9 here and at 0 and 6 for the P picture below.
    seq.picture(slice, false, seq.grey(), 1);
    makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
    seq.picture(slice, true, seq.grey(), 2);
    Trace t;
    std::string path = traced(seq, "slices.hevc", t);
    // 12 CTUs: 4-bit addresses at each CTU row (picture 0) and every second
    // row (picture 1).
    EXPECT_EQ(t.count("slice_segment_address"), 3 + 1);
    EXPECT_EQ(t.get("slice_segment_address", 0), 3);
    EXPECT_EQ(t.get("slice_segment_address", 2), 9);
    // Occurrences run across pictures, so number 3 is the second slice of the P picture, two rows
    // of three CTUs in.
    EXPECT_EQ(t.get("slice_segment_address", 3), 6);
    EXPECT_EQ(t.get("first_slice_segment_in_pic_flag", 1), 0);
    EXPECT_FALSE(t.has("slice_loop_filter_across_slices_enabled_flag"));
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
}

TEST(SyntaxHeaders, AccessUnitDelimiterNamesThePictureType)
{
    StreamConfig cfg(32, 32, 1);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 3;
    StreamWriter w;
    FrameData fd;
    Slice slice;
    initSlice(slice, cfg);
    std::vector<Picture> expected;
    for (int pic = 0; pic < 3; pic++)
    {
        if (pic == 1)
            makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
        if (pic == 2)
            makeInter(slice, B_SLICE, 2, { -1, -2 }, 1, 1);
        // The delimiter has to be the first unit of its access unit, so it goes even before the
        // parameter sets of the first picture.
        w.aud(slice);
        if (pic == 0)
            w.headers(cfg);
        SimpleSliceData data(cfg, slice);
        // The first picture is coded as intra, the later two as inter, matching the slice types
        // set above.
        data.code(pic > 0);
        w.slice(slice, fd, 26, data.substreams);
        expected.push_back(Picture(32, 32, 1));
    }
    std::string path = w.save("aud.hevc");
    Trace t;
    ASSERT_TRUE(streamcheck::traceHeaders(path, t));
    // pic_type names the slice types that may occur: 0 for I, 1 for P and I, 2 for B, P and I.
    // With the pictures coded in the order I, P, B it equals the picture number.
    for (int pic = 0; pic < 3; pic++)
        EXPECT_EQ(t.get("pic_type", pic), pic);
    EXPECT_TRUE(streamcheck::decodesTo(path, expected));
}

} // namespace
