/*
 * Turns the encoder's parameters into sequence and picture parameter sets, writes them and the SEI
 * and filler payloads as bits, and tests the settings against the level table. The init functions
 * decide every value and the write functions only serialise the structs, so a field and the
 * condition under which it is sent must agree in both. The SPS comes first: the PPS takes its id
 * and chroma format from it, and the timing messages take their field lengths from it. The HRD
 * numbers are not set here and have to be filled in before an SPS with nal_hrd_present is written.
 * Payloads are composed in a local buffer, then framed by yatz_sei_write.
 */
#include "yatz/encoder/set.h"

#include "yatz/common/param.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

#if YATZ_BIT_DEPTH == 8
const int QP_BASE = 26; // the QP the PPS codes as 0
const int QP_MAX_CODED = 51;
#else
// Higher bit depth extends the QP scale downwards, so both constants are 12 above their 8-bit
// values. The largest coded difference stays 25 either way: 51 - 26 and 63 - 38.
const int QP_BASE = 38;
const int QP_MAX_CODED = 63;
#endif

// The build's revision, behind the interface number in the version text.
const char YATZ_REVISION[] = " r1";

// Relies on the order of the colour space constants: whatever follows YV24 counts as RGB. The
// argument must already be masked with YATZ_CSP_MASK.
bool is_rgb(int csp)
{
    return csp > YATZ_CSP_YV24;
}

// Smallest k >= 5 with 2^k > n, or 4 when n <= 15.
int log2_size_for(int n)
{
    // The SPS codes these sizes minus 4, so 4 is the least that can be sent. For larger n, 16 and
    // 31 give 5, and 32 gives 6.
    if (n <= 15)
        return 4;
    int k = 5;
    while ((1 << k) <= n)
        k++;
    return k;
}

// Counts the bits up to the highest set one, not the set bits: 0 gives 0, 7 gives 3 and 8 gives 4.
int bit_count(unsigned v)
{
    int n = 0;
    while (v)
        n++, v >>= 1;
    return n;
}

} // namespace

// Fills a cleared SPS from the parameters. Later steps read earlier results: the level and
// constraint flags need the profile, the frame_num range needs the buffer size, and cropping needs
// the final macroblock height.
void yatz_sps_init(yatz_sps* sps, int id, const yatz_param* param)
{
    const int csp = param->i_csp & YATZ_CSP_MASK;
    // Constant QP 0 is coded with the transform bypassed, which only the 4:4:4 predictive profile
    // allows, so this test forces profile 244 below even for 4:2:0 input.
    const bool lossless = param->rc.i_method == YATZ_RC_CQP && param->rc.i_qp == 0;
    const bool pyramid = param->i_b_pyramid != YATZ_B_PYRAMID_NONE;

    memset(sps, 0, sizeof(*sps));
    sps->id = id;
    // Rounds up to whole macroblocks: 1920x1080 becomes 120x68, and the 8 surplus lines are
    // cropped away again in yatz_sps_init_reconfigurable.
    sps->mb_width = (param->i_width + 15) / 16;
    sps->mb_height = (param->i_height + 15) / 16;
    sps->chroma_format_idc = csp >= YATZ_CSP_I444 ? 3 : csp >= YATZ_CSP_I422 ? 2 : 1;
    sps->qpprime_y_zero_transform_bypass = lossless;

#if YATZ_BIT_DEPTH == 8
    // The tests run from the most demanding tool to the least and the first match wins, so the
    // profile is the lowest of this list that permits the tools in use. A new tool has to be
    // tested at the profile that introduces it.
    if (lossless || sps->chroma_format_idc == 3)
        sps->profile_idc = 244;
    else if (sps->chroma_format_idc == 2)
        sps->profile_idc = 122;
    else if (param->analyse.b_8x8dct || param->i_cqm != YATZ_CQM_FLAT)
        sps->profile_idc = 100;
    else if (param->b_cabac || param->i_bframes > 0 || param->b_interlaced || param->b_fake_interlaced ||
             param->analyse.i_weightp > 0)
        sps->profile_idc = 77;
    else
        sps->profile_idc = 66;
#else
    // The 8-bit profiles cannot carry deeper samples, so 110 is the floor here whatever tools are
    // chosen.
    if (lossless || sps->chroma_format_idc == 3)
        sps->profile_idc = 244;
    else if (sps->chroma_format_idc == 2)
        sps->profile_idc = 122;
    else
        sps->profile_idc = 110;
#endif

    sps->level_idc = param->i_level;
    if (sps->profile_idc < 100)
    {
        sps->constraint_set0 = sps->profile_idc == 66;
        sps->constraint_set1 = 1;
        // Level 9 has no level number of its own in these profiles: it is signalled as level 11
        // with constraint_set3 set. From profile 100 up, the 9 is written as it is.
        if (param->i_level == 9)
        {
            sps->level_idc = 11;
            sps->constraint_set3 = 1;
        }
    }
    else
        sps->constraint_set3 = param->i_keyint == 1;

    sps->num_reorder_frames = pyramid ? 2 : param->i_bframes > 0 ? 1 : 0;

    // The buffer takes the largest demand, capped at 16 frames. It must also exceed the reorder
    // depth, since a frame held back for output needs room beside the current one: B-frames
    // without a pyramid, with i_ref and i_dpb_size 1, raise it from 1 to 2.
    int dpb = pyramid ? 4 : 1;
    if (param->i_dpb_size > dpb)
        dpb = param->i_dpb_size;
    if (dpb <= sps->num_reorder_frames)
        dpb = sps->num_reorder_frames + 1;
    if (param->i_ref > dpb)
        dpb = param->i_ref;
    sps->max_dec_frame_buffering = dpb > 16 ? 16 : dpb;

    // When every picture is a keyframe nothing is kept for prediction or reordering, so both sizes
    // become 0. Otherwise a strict pyramid allows one reference fewer than the buffer holds, for
    // example 3 of 4.
    if (param->i_keyint == 1)
    {
        sps->num_ref_frames = 0;
        sps->max_dec_frame_buffering = 0;
    }
    else
        sps->num_ref_frames = sps->max_dec_frame_buffering - (param->i_b_pyramid == YATZ_B_PYRAMID_STRICT);

    // frame_num must not wrap among the pictures still held. A buffer of 16 with a pyramid gives
    // 33 and thus 6 bits.
    int max_frame_num = sps->max_dec_frame_buffering * (pyramid ? 2 : 1) + 1;
    // The recovery point message counts in frame_num, so an intra refresh sweep has to fit the
    // range as well. With 120 macroblocks across, i_keyint 250 and 3 B-frames, the limit is 119 +
    // 3 = 122, which takes 7 bits.
    if (param->b_intra_refresh)
    {
        int width_limit = param->i_keyint < sps->mb_width - 1 ? param->i_keyint : sps->mb_width - 1;
        if (width_limit + param->i_bframes > max_frame_num)
            max_frame_num = width_limit + param->i_bframes;
    }
    sps->log2_max_frame_num = log2_size_for(max_frame_num);

    // B-frames make output order differ from coding order, so the POC is sent explicitly. Three of
    // them with a pyramid give 5 * 2 * 4 = 40 and 6 bits; without a pyramid, 20 and 5 bits.
    if (param->i_bframes > 0)
    {
        sps->poc_type = 0;
        sps->log2_max_poc_lsb = log2_size_for((param->i_bframes + 2) * (pyramid ? 2 : 1) * 4);
    }
    else if (param->b_interlaced || param->i_avcintra_class)
    {
        // Without B-frames interlaced streams still need type 0: the PPS announces a POC delta for
        // the bottom field, which type 2 cannot carry. Type 2 derives the POC from frame_num and
        // costs no bits.
        sps->poc_type = 0;
        sps->log2_max_poc_lsb = pyramid ? 5 : 4;
    }
    else
        sps->poc_type = 2;

    sps->vui_present = 1;
    sps->gaps_in_frame_num_allowed = 0;
    // The standard requires this flag whenever frame_mbs_only is 0, so it cannot be cleared for
    // interlaced streams.
    sps->direct_8x8_inference = 1;

    sps->frame_mbs_only = !(param->b_interlaced || param->b_fake_interlaced);
    // Field coding works on macroblock pairs, so the height must be even: 720 lines give 45 rows,
    // raised to 46. yatz_sps_write later halves this number.
    if (!sps->frame_mbs_only)
        sps->mb_height = (sps->mb_height + 1) & ~1;
    sps->mb_adaptive_frame_field = param->b_interlaced;

    // Has to follow the final mb_width, mb_height and frame_mbs_only, from which the crop is
    // computed.
    yatz_sps_init_reconfigurable(sps, param);

    // 1 signals that overscan is not appropriate and 2 that it is. Any other value leaves the
    // information out of the stream.
    sps->overscan_info_present = param->vui.i_overscan > 0 && param->vui.i_overscan <= 2;
    if (sps->overscan_info_present)
        sps->overscan_appropriate = param->vui.i_overscan == 2;

    // Values out of range fall back to the code for unspecified, 5 here and 2 for the colour
    // fields below. An RGB input without a valid matrix or range gets matrix 0 and full range
    // instead.
    sps->video_format = param->vui.i_videoformat >= 0 && param->vui.i_videoformat <= 5 ? param->vui.i_videoformat : 5;
    if (param->vui.i_fullrange == 0 || param->vui.i_fullrange == 1)
        sps->video_full_range = param->vui.i_fullrange;
    else
        sps->video_full_range = is_rgb(csp);

    sps->colour_primaries = param->vui.i_colorprim >= 0 && param->vui.i_colorprim < 13 ? param->vui.i_colorprim : 2;
    sps->transfer_characteristics = param->vui.i_transfer >= 0 && param->vui.i_transfer < 18 ? param->vui.i_transfer : 2;
    if (param->vui.i_colormatrix >= 0 && param->vui.i_colormatrix < 12)
        sps->matrix_coefficients = param->vui.i_colormatrix;
    else
        sps->matrix_coefficients = is_rgb(csp) ? 0 : 2;
    // Both flags are derived, so a group is sent only when something in it differs from what a
    // decoder assumes in its absence. An RGB input therefore always sends the signal type unless
    // range and matrix were both set to the defaults.
    sps->colour_description_present =
        sps->colour_primaries != 2 || sps->transfer_characteristics != 2 || sps->matrix_coefficients != 2;
    sps->video_signal_type_present =
        sps->colour_description_present || sps->video_format != 5 || sps->video_full_range == 1;

    // The sample position only has meaning for 4:2:0. Position 0 is what a decoder assumes, so it
    // is not sent.
    if (csp < YATZ_CSP_I422 && param->vui.i_chromaloc >= 1 && param->vui.i_chromaloc <= 5)
    {
        sps->chroma_loc_info_present = 1;
        sps->chroma_loc_top = sps->chroma_loc_bottom = param->vui.i_chromaloc;
    }

    if (param->i_timebase_num && param->i_timebase_den)
    {
        sps->timing_info_present = 1;
        sps->num_units_in_tick = (int)param->i_timebase_num;
        // The H.264 tick lasts one field, so the scale is doubled: a timebase of 1/25 becomes 1
        // and 50, and 1001/30000 becomes 1001 and 60000.
        sps->time_scale = (int)(param->i_timebase_den * 2);
        sps->fixed_frame_rate = !param->b_vfr_input;
    }

    sps->nal_hrd_present = param->i_nal_hrd != YATZ_NAL_HRD_NONE;
    sps->vcl_hrd_present = 0;
    sps->pic_struct_present = param->b_pic_struct;

    // For an intra-only stream of these profiles a decoder already infers a buffer of 0 frames, so
    // the restriction block can be dropped. In the other cases it carries the reorder depth and
    // buffer size.
    sps->bitstream_restriction = !(sps->constraint_set3 && sps->profile_idc >= 100);
    if (sps->bitstream_restriction)
    {
        sps->motion_vectors_over_pic_boundaries = 1;
        sps->max_bytes_per_pic_denom = 0;
        sps->max_bits_per_mb_denom = 0;
        // In quarter samples. The level search fills the SPS before the range
        // is clipped to 8192 (at most 15 bits here), so any int may arrive.
        const int range = (int)std::min<int64_t>(4 * (int64_t)param->analyse.i_mvrange, 4 * 8192);
        // An i_mvrange of 512 is 2048 quarter samples, and 2047 has 11 bits. The floor of 2 keeps
        // zero and negative ranges out of the unsigned conversion and gives 1.
        sps->log2_max_mv_length_horizontal = sps->log2_max_mv_length_vertical =
            bit_count((unsigned)(range > 2 ? range : 2) - 1);
    }
}

// Sets only cropping and sample aspect ratio, so it can be run again on a filled SPS. It reads
// mb_width, mb_height and frame_mbs_only and leaves them unchanged.
void yatz_sps_init_reconfigurable(yatz_sps* sps, const yatz_param* param)
{
    const int field_shift = !sps->frame_mbs_only;
    sps->crop_left = (int)param->crop_rect.i_left;
    sps->crop_right = (int)param->crop_rect.i_right + 16 * sps->mb_width - param->i_width;
    // Both vertical offsets count field lines when fields are coded: the
    // decoder doubles the crop unit then.
    sps->crop_top = (int)param->crop_rect.i_top >> field_shift;
    // The padding is added to the user's crop before halving. For 720 interlaced lines, 46 * 16 -
    // 720 = 16 surplus lines become 8.
    sps->crop_bottom = ((int)param->crop_rect.i_bottom + 16 * sps->mb_height - param->i_height) >> field_shift;
    sps->crop_present = sps->crop_left || sps->crop_right || sps->crop_top || sps->crop_bottom;

    // Cleared first because a repeated call finds the earlier value here; without this, a ratio
    // since set to 0 would still be sent.
    sps->aspect_ratio_info_present = 0;
    if (param->vui.i_sar_width > 0 && param->vui.i_sar_height > 0)
    {
        sps->aspect_ratio_info_present = 1;
        sps->sar_width = param->vui.i_sar_width;
        sps->sar_height = param->vui.i_sar_height;
    }
}

// Writes the fields in syntax order. Nothing in the stream names them, so a decoder finds each one
// by position and by the flags before it: every condition here must match the one the decoder
// evaluates.
void yatz_sps_write(yatz_bit_writer* s, const yatz_sps* sps)
{
    bs_resync(s);
    bs_write_bits(s, 8, sps->profile_idc);
    bs_write_flag(s, sps->constraint_set0);
    bs_write_flag(s, sps->constraint_set1);
    bs_write_flag(s, sps->constraint_set2);
    bs_write_flag(s, sps->constraint_set3);
    bs_write_bits(s, 4, 0);
    bs_write_bits(s, 8, sps->level_idc);
    bs_write_ue_long(s, sps->id);

    // A decoder expects this block from the profile number alone. Below 100 it assumes 4:2:0 and 8
    // bits, which the profile choice in yatz_sps_init ensures.
    if (sps->profile_idc >= 100)
    {
        bs_write_ue_long(s, sps->chroma_format_idc);
        if (sps->chroma_format_idc == 3)
            bs_write_flag(s, 0);
        bs_write_ue_long(s, YATZ_BIT_DEPTH - 8);
        bs_write_ue_long(s, YATZ_BIT_DEPTH - 8);
        bs_write_flag(s, sps->qpprime_y_zero_transform_bypass);
        // No scaling lists are sent at sequence level. The PPS carries them, and its fallback rule
        // then starts from the standard's default lists.
        bs_write_flag(s, 0);
    }

    bs_write_ue_long(s, sps->log2_max_frame_num - 4);
    bs_write_ue_long(s, sps->poc_type);
    if (sps->poc_type == 0)
        bs_write_ue_long(s, sps->log2_max_poc_lsb - 4);

    bs_write_ue_long(s, sps->num_ref_frames);
    bs_write_flag(s, sps->gaps_in_frame_num_allowed);
    bs_write_ue_long(s, sps->mb_width - 1);
    // Counted in macroblock pairs when fields are allowed: 46 rows are sent as 23 - 1 = 22. An odd
    // mb_height would lose a row here.
    bs_write_ue_long(s, (sps->mb_height >> !sps->frame_mbs_only) - 1);
    bs_write_flag(s, sps->frame_mbs_only);
    if (!sps->frame_mbs_only)
        bs_write_flag(s, sps->mb_adaptive_frame_field);
    bs_write_flag(s, sps->direct_8x8_inference);

    bs_write_flag(s, sps->crop_present);
    if (sps->crop_present)
    {
        // The crop is sent in chroma sample units. For 1080 progressive lines in 4:2:0 the 8
        // surplus lines go out as 4; interlaced, the stored 4 goes out as 2, each unit then
        // covering 4 lines.
        int h_shift = sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2;
        int v_shift = sps->chroma_format_idc == 1;
        bs_write_ue_long(s, sps->crop_left >> h_shift);
        bs_write_ue_long(s, sps->crop_right >> h_shift);
        bs_write_ue_long(s, sps->crop_top >> v_shift);
        bs_write_ue_long(s, sps->crop_bottom >> v_shift);
    }

    bs_write_flag(s, sps->vui_present);
    if (sps->vui_present)
    {
        static const struct
        {
            int w, h, idc;
        } sar[] = {
            { 1, 1, 1 }, { 12, 11, 2 }, { 10, 11, 3 }, { 16, 11, 4 }, { 40, 33, 5 }, { 24, 11, 6 },
            { 20, 11, 7 }, { 32, 11, 8 }, { 80, 33, 9 }, { 18, 11, 10 }, { 15, 11, 11 }, { 64, 33, 12 },
            { 160, 99, 13 }, { 4, 3, 14 }, { 3, 2, 15 }, { 2, 1, 16 }, { 0, 0, 255 },
        };
        bs_write_flag(s, sps->aspect_ratio_info_present);
        if (sps->aspect_ratio_info_present)
        {
            int i = 0;
            // The entry with idc 255 ends the search and doubles as the code for an explicit
            // ratio. The match is exact, so 16:11 is sent as idc 4 while 32:22 is written out in
            // two 16-bit numbers.
            while (sar[i].idc != 255 && (sar[i].w != sps->sar_width || sar[i].h != sps->sar_height))
                i++;
            bs_write_bits(s, 8, sar[i].idc);
            if (sar[i].idc == 255)
            {
                bs_write_bits(s, 16, sps->sar_width);
                bs_write_bits(s, 16, sps->sar_height);
            }
        }

        bs_write_flag(s, sps->overscan_info_present);
        if (sps->overscan_info_present)
            bs_write_flag(s, sps->overscan_appropriate);

        bs_write_flag(s, sps->video_signal_type_present);
        if (sps->video_signal_type_present)
        {
            bs_write_bits(s, 3, sps->video_format);
            bs_write_flag(s, sps->video_full_range);
            bs_write_flag(s, sps->colour_description_present);
            if (sps->colour_description_present)
            {
                bs_write_bits(s, 8, sps->colour_primaries);
                bs_write_bits(s, 8, sps->transfer_characteristics);
                bs_write_bits(s, 8, sps->matrix_coefficients);
            }
        }

        bs_write_flag(s, sps->chroma_loc_info_present);
        if (sps->chroma_loc_info_present)
        {
            bs_write_ue_long(s, sps->chroma_loc_top);
            bs_write_ue_long(s, sps->chroma_loc_bottom);
        }

        bs_write_flag(s, sps->timing_info_present);
        if (sps->timing_info_present)
        {
            // The casts bring back the unsigned values that yatz_sps_init stored in int fields.
            bs_write_u32(s, (uint32_t)sps->num_units_in_tick);
            bs_write_u32(s, (uint32_t)sps->time_scale);
            bs_write_flag(s, sps->fixed_frame_rate);
        }

        bs_write_flag(s, sps->nal_hrd_present);
        if (sps->nal_hrd_present)
        {
            // The counts and values coded minus one must be at least 1 by now. yatz_sps_init
            // leaves them 0.
            bs_write_ue_long(s, sps->cpb_cnt - 1);
            bs_write_bits(s, 4, sps->bit_rate_scale);
            bs_write_bits(s, 4, sps->cpb_size_scale);
            bs_write_ue_long(s, sps->bit_rate_value - 1);
            bs_write_ue_long(s, sps->cpb_size_value - 1);
            bs_write_flag(s, sps->cbr_hrd);
            bs_write_bits(s, 5, sps->initial_cpb_removal_delay_length - 1);
            bs_write_bits(s, 5, sps->cpb_removal_delay_length - 1);
            bs_write_bits(s, 5, sps->dpb_output_delay_length - 1);
            bs_write_bits(s, 5, sps->time_offset_length);
        }

        bs_write_flag(s, sps->vcl_hrd_present);
        if (sps->nal_hrd_present || sps->vcl_hrd_present)
            bs_write_flag(s, 0); // low_delay_hrd_flag

        bs_write_flag(s, sps->pic_struct_present);
        bs_write_flag(s, sps->bitstream_restriction);
        if (sps->bitstream_restriction)
        {
            bs_write_flag(s, sps->motion_vectors_over_pic_boundaries);
            bs_write_ue_long(s, sps->max_bytes_per_pic_denom);
            bs_write_ue_long(s, sps->max_bits_per_mb_denom);
            bs_write_ue_long(s, sps->log2_max_mv_length_horizontal);
            bs_write_ue_long(s, sps->log2_max_mv_length_vertical);
            bs_write_ue_long(s, sps->num_reorder_frames);
            bs_write_ue_long(s, sps->max_dec_frame_buffering);
        }
    }

    bs_trailing_bits(s);
    bs_flush(s);
}

namespace {

// Exchanges rows and columns of an n x n matrix.
void transpose(uint8_t* m, int n)
{
    // Visits only the cells above the diagonal. Going over the whole matrix would swap each pair
    // twice and leave it unchanged.
    for (int r = 0; r < n; r++)
        for (int c = r + 1; c < n; c++)
        {
            uint8_t t = m[n * r + c];
            m[n * r + c] = m[n * c + r];
            m[n * c + r] = t;
        }
}

} // namespace

// Fills the PPS from the parameters and the SPS it refers to. With a custom preset, param is
// changed and the PPS keeps pointers into it, so param has to outlive the PPS, and a second call
// on the same param would transpose the matrices back.
void yatz_pps_init(yatz_pps* pps, int id, yatz_param* param, const yatz_sps* sps)
{
    pps->id = id;
    pps->sps_id = sps->id;
    pps->cabac = param->b_cabac;
    pps->pic_order_present = param->b_interlaced && !param->i_avcintra_class;
    pps->num_slice_groups = 1;
    pps->num_ref_idx_l0_default_active = param->i_ref;
    pps->num_ref_idx_l1_default_active = 1;
    pps->weighted_pred = param->analyse.i_weightp > 0;
    pps->weighted_bipred_idc = param->analyse.b_weightb ? 2 : 0;

    // In these two modes the PPS does not depend on i_qp. Otherwise the starting QP is capped: in
    // an 8-bit build, an i_qp of 60 gives 51.
    if (param->rc.i_method == YATZ_RC_ABR || param->b_stitchable)
        pps->pic_init_qp = QP_BASE;
    else
        pps->pic_init_qp = param->rc.i_qp < QP_MAX_CODED ? param->rc.i_qp : QP_MAX_CODED;
    pps->pic_init_qs = QP_BASE;
    pps->chroma_qp_index_offset = param->analyse.i_chroma_qp_offset;
    pps->deblocking_filter_control_present = 1;
    pps->constrained_intra_pred = param->b_constrained_intra;
    pps->redundant_pic_cnt_present = 0;
    pps->transform_8x8_mode = param->analyse.b_8x8dct;
    pps->cqm_preset = param->i_cqm;

    switch (pps->cqm_preset)
    {
    case YATZ_CQM_FLAT:
        for (int i = 0; i < 8; i++)
            pps->scaling_list[i] = yatz_cqm_flat16;
        break;
    case YATZ_CQM_JVT:
        for (int i = 0; i < 8; i++)
            pps->scaling_list[i] = yatz_cqm_jvt[i];
        break;
    case YATZ_CQM_CUSTOM:
    {
        // The position in this array is the index under which scaling_list_write looks a matrix
        // up, so the order must follow the YATZ_CQM_ constants. The first four are 4x4, the rest
        // 8x8.
        uint8_t* matrices[8] = { param->cqm_4iy, param->cqm_4py, param->cqm_4ic, param->cqm_4pc,
                                 param->cqm_8iy, param->cqm_8py, param->cqm_8ic, param->cqm_8pc };
        for (int i = 0; i < 8; i++)
        {
            int n = i < 4 ? 4 : 8;
            transpose(matrices[i], n);
            pps->scaling_list[i] = matrices[i];
            // A scaling list cannot express a 0, because a next value of 0 ends the list. One such
            // entry replaces the whole matrix by the standard one.
            if (memchr(matrices[i], 0, n * n))
                pps->scaling_list[i] = yatz_cqm_jvt[i];
        }
        break;
    }
    default:
        break;
    }
}

namespace {

// Sends one list in the cheapest of three forms: one bit when it equals its fallback, a short code
// when it equals the standard default, or else the differences between neighbours in zigzag order.
void scaling_list_write(yatz_bit_writer* s, const yatz_pps* pps, int idx)
{
    // Maps the 12 stream positions to the 8 stored lists. Cb and Cr share a list, so position 2
    // always equals its fallback, position 1, and costs a single bit.
    static const int category[12] = { YATZ_CQM_4IY, YATZ_CQM_4IC, YATZ_CQM_4IC, YATZ_CQM_4PY, YATZ_CQM_4PC, YATZ_CQM_4PC,
                                       YATZ_CQM_8IY, YATZ_CQM_8PY, YATZ_CQM_8IC, YATZ_CQM_8PC, YATZ_CQM_8IC, YATZ_CQM_8PC };
    const int n = idx < 6 ? 16 : 64;
    const uint8_t* list = pps->scaling_list[category[idx]];
    const uint8_t* def = yatz_cqm_jvt[category[idx]];
    const uint8_t* fallback;
    // The first list of each kind falls back to the default. The others fall back to the one sent
    // before, which for 8x8 is two places back, as intra and inter alternate: position 8 uses
    // position 6.
    if (idx == 0 || idx == 3 || idx == 6 || idx == 7)
        fallback = def;
    else
        fallback = pps->scaling_list[category[idx < 6 ? idx - 1 : idx - 2]];
    const uint8_t* zigzag = n == 16 ? yatz_zigzag_scan4 : yatz_zigzag_scan8;

    if (!memcmp(list, fallback, n))
        bs_write_flag(s, 0);
    else if (!memcmp(list, def, n))
    {
        bs_write_flag(s, 1);
        // The running value starts at 8, so -8 makes the first entry 0, which tells the decoder to
        // take the default list.
        bs_write_se(s, -8);
    }
    else
    {
        bs_write_flag(s, 1);
        // Finds where the constant tail begins, as the tail need not be sent. A list of all 16
        // that matches neither shortcut is written as +8 and then -16: the resulting 0 tells the
        // decoder to repeat 16 to the end.
        int run = n - 1;
        while (run > 0 && list[zigzag[run]] == list[zigzag[run - 1]])
            run--;
        int last = 8;
        for (int j = 0; j <= run; j++)
        {
            int value = list[zigzag[j]];
            // Differences wrap modulo 256, as the decoder adds them the same way: 100 followed by
            // 250 is sent as 150 - 256 = -106.
            bs_write_se(s, (int8_t)(value - last));
            last = value;
        }
        if (run < n - 1)
            bs_write_se(s, (int8_t)-last);
    }
}

} // namespace

// Serialises the PPS. It must be given the SPS the PPS refers to, because the number of 8x8 lists
// depends on the chroma format.
void yatz_pps_write(yatz_bit_writer* s, const yatz_sps* sps, const yatz_pps* pps)
{
    bs_resync(s);
    bs_write_ue_long(s, pps->id);
    bs_write_ue_long(s, pps->sps_id);
    bs_write_flag(s, pps->cabac);
    bs_write_flag(s, pps->pic_order_present);
    bs_write_ue_long(s, pps->num_slice_groups - 1);
    bs_write_ue_long(s, pps->num_ref_idx_l0_default_active - 1);
    bs_write_ue_long(s, pps->num_ref_idx_l1_default_active - 1);
    bs_write_flag(s, pps->weighted_pred);
    bs_write_bits(s, 2, pps->weighted_bipred_idc);
    bs_write_se(s, pps->pic_init_qp - QP_BASE);
    bs_write_se(s, pps->pic_init_qs - QP_BASE);
    bs_write_se(s, pps->chroma_qp_index_offset);
    bs_write_flag(s, pps->deblocking_filter_control_present);
    bs_write_flag(s, pps->constrained_intra_pred);
    bs_write_flag(s, pps->redundant_pic_cnt_present);

    // The tail is optional: when it is missing, a decoder assumes no 8x8 transform, no matrices,
    // and the same offset for Cr as for Cb. The offset written again at its end keeps the two
    // equal.
    if (pps->transform_8x8_mode || pps->cqm_preset != YATZ_CQM_FLAT)
    {
        bs_write_flag(s, pps->transform_8x8_mode);
        bs_write_flag(s, pps->cqm_preset != YATZ_CQM_FLAT);
        if (pps->cqm_preset != YATZ_CQM_FLAT)
        {
            int lists = 6;
            // 8x8 lists exist only with the 8x8 transform: two for luma, and four more for 4:4:4,
            // whose chroma is coded like luma.
            if (pps->transform_8x8_mode)
                lists = sps->chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; i++)
                scaling_list_write(s, pps, i);
        }
        bs_write_se(s, pps->chroma_qp_index_offset);
    }

    bs_trailing_bits(s);
    bs_flush(s);
}

// SEI messages

const uint8_t yatz_sei_version_uuid[16] = { 0x5a, 0x7b, 0x91, 0x3c, 0xe4, 0x21, 0x4f, 0x86,
                                            0xb3, 0x6d, 0x18, 0xa7, 0xc2, 0x55, 0x9e, 0x41 };
// Opens both AVC-Intra payloads, followed by a four-letter tag that tells them apart.
const uint8_t yatz_sei_avcintra_uuid[16] = { 0xf7, 0x49, 0x3e, 0xb3, 0xd4, 0x00, 0x47, 0x96,
                                             0x86, 0x86, 0xc9, 0x70, 0x7b, 0x64, 0x37, 0x2a };
// Indexed by h->sei.pic_struct, which is one above the coded value, so yatz_sei_pic_timing_write
// does not use entry 0.
const uint8_t yatz_num_clock_ts[10] = { 0, 1, 1, 1, 2, 2, 3, 3, 2, 3 };

// Type and size are each sent as a run of 0xff bytes plus a last byte below 0xff. A size of 497
// becomes 0xff, 242, and a size of exactly 255 becomes 0xff, 0, since the last byte is required.
void yatz_sei_write(yatz_bit_writer* s, const uint8_t* payload, int payload_size, int payload_type)
{
    bs_resync(s);
    for (; payload_type >= 0xff; payload_type -= 0xff)
        bs_write_bits(s, 8, 0xff);
    bs_write_bits(s, 8, payload_type);
    for (int size = payload_size; ; size -= 0xff)
    {
        if (size < 0xff)
        {
            bs_write_bits(s, 8, size);
            break;
        }
        bs_write_bits(s, 8, 0xff);
    }
    for (int i = 0; i < payload_size; i++)
        bs_write_bits(s, 8, payload[i]);
    bs_trailing_bits(s);
    bs_flush(s);
}

namespace {

// The built-in payloads are composed in a buffer of their own, closed with
// alignment bits and framed into the caller's writer.
const int SEI_BUFFER = 100;

// q must have been started on buf. The order matters: the size is counted in whole bytes, and the
// bytes can be read from buf only after the flush.
void sei_frame(yatz_bit_writer* s, yatz_bit_writer* q, uint8_t* buf, int type)
{
    bs_align_stop(q);
    bs_flush(q);
    yatz_sei_write(s, buf, bs_bit_pos(q) / 8, type);
}

} // namespace

void yatz_sei_recovery_point_write(yatz_encoder*, yatz_bit_writer* s, int recovery_frame_cnt)
{
    alignas(4) uint8_t buf[SEI_BUFFER];
    yatz_bit_writer q;
    bs_start(&q, buf, sizeof(buf));
    bs_write_ue_long(&q, recovery_frame_cnt);
    bs_write_flag(&q, 1); // exact_match_flag
    bs_write_flag(&q, 0); // broken_link_flag
    // These bits announce changing slice groups. yatz_pps_init uses a single group, so they are 0.
    bs_write_bits(&q, 2, 0);
    sei_frame(s, &q, buf, 6);
}

// Returns -1 without writing anything when the option text or the payload cannot be allocated.
// Both buffers are released on every path that obtained them.
int yatz_sei_version_write(yatz_encoder* h, yatz_bit_writer* s)
{
    char* opts = yatz_param2string(&h->param, 0);
    if (!opts)
        return -1;
    // The 200 extra bytes hold the 16-byte identifier, the fixed text and the final zero. The
    // assertion below catches a longer text, which snprintf would cut.
    int length = (int)strlen(opts) + 200;
    uint8_t* payload = (uint8_t*)yatz_malloc(length);
    if (!payload)
    {
        yatz_free(opts);
        return -1;
    }
    memcpy(payload, yatz_sei_version_uuid, 16);
    int text = snprintf((char*)payload + 16, (size_t)(length - 16),
                        "yatz - core %d%s - H.264/MPEG-4 AVC codec - "
                        "written from the H.264 recommendation alone - options: %s",
                        YATZ_BUILD, YATZ_REVISION, opts);
    yatz_assert(text > 0 && text < length - 16);
    // The + 1 sends the terminating zero along with the text.
    yatz_sei_write(s, payload, 16 + text + 1, 5);
    yatz_free(payload);
    yatz_free(opts);
    return 0;
}

void yatz_sei_buffering_period_write(yatz_encoder* h, yatz_bit_writer* s)
{
    const yatz_sps* sps = h->sps;
    alignas(4) uint8_t buf[SEI_BUFFER];
    yatz_bit_writer q;
    bs_start(&q, buf, sizeof(buf));
    bs_write_ue_long(&q, sps->id);
    if (sps->nal_hrd_present)
    {
        // The decoder takes the field length from the SPS, so both sides must use the same one. A
        // single pair of delays is sent, which matches a cpb_cnt of 1.
        bs_write_bits(&q, sps->initial_cpb_removal_delay_length, (uint32_t)h->sei.initial_cpb_removal_delay);
        bs_write_bits(&q, sps->initial_cpb_removal_delay_length, (uint32_t)h->sei.initial_cpb_removal_delay_offset);
    }
    sei_frame(s, &q, buf, 0);
}

void yatz_sei_pic_timing_write(yatz_encoder* h, yatz_bit_writer* s)
{
    const yatz_sps* sps = h->sps;
    alignas(4) uint8_t buf[SEI_BUFFER];
    yatz_bit_writer q;
    bs_start(&q, buf, sizeof(buf));
    if (sps->nal_hrd_present || sps->vcl_hrd_present)
    {
        // The removal delay is sent relative to cpb_delay_offset, not as the running total.
        bs_write_bits(&q, sps->cpb_removal_delay_length, (uint32_t)(h->sei.cpb_removal_delay - h->sei.cpb_delay_offset));
        bs_write_bits(&q, sps->dpb_output_delay_length, (uint32_t)h->sei.dpb_output_delay);
    }
    if (sps->pic_struct_present)
    {
        int code = h->sei.pic_struct;
        yatz_assert(code >= 1 && code <= 9);
        bs_write_bits(&q, 4, code - 1);
        // One zero flag per possible clock timestamp says that none follows. Code 6 is sent as 5,
        // followed by three flags.
        for (int i = 0; i < yatz_num_clock_ts[code]; i++)
            bs_write_flag(&q, 0);
    }
    sei_frame(s, &q, buf, 1);
}

void yatz_sei_frame_packing_write(yatz_encoder* h, yatz_bit_writer* s)
{
    const int t = h->param.i_frame_packing;
    alignas(4) uint8_t buf[SEI_BUFFER];
    yatz_bit_writer q;
    bs_start(&q, buf, sizeof(buf));
    bs_write_ue_long(&q, 0);             // frame_packing_arrangement_id
    bs_write_flag(&q, 0);                // cancel flag
    bs_write_bits(&q, 7, t);
    bs_write_flag(&q, t == 0);           // quincunx_sampling_flag
    bs_write_bits(&q, 6, t == 6 ? 0 : 1); // content_interpretation_type
    bs_write_flag(&q, 0);                // spatial_flipping_flag
    bs_write_flag(&q, 0);                // frame0_flipped_flag
    bs_write_flag(&q, 0);                // field_views_flag
    // Type 5 alternates the two views in time: even frame numbers are frame 0, odd ones are frame
    // 1.
    bs_write_flag(&q, t == 5 && !(h->sei.frame_number & 1)); // current_frame_is_frame0_flag
    bs_write_flag(&q, 0);                // frame0_self_contained_flag
    bs_write_flag(&q, 0);                // frame1_self_contained_flag
    // Grid positions are part of the syntax only without quincunx sampling and outside type 5, so
    // this condition must agree with the flag written above.
    if (t != 0 && t != 5)
        for (int i = 0; i < 4; i++)
            bs_write_bits(&q, 4, 0);     // grid positions
    bs_write_bits(&q, 8, 0);             // reserved byte
    // 0 limits the message to the current picture, which type 5 needs because its frame 0 flag
    // changes with each picture. 1 keeps it in force for the following ones.
    bs_write_ue_long(&q, t != 5);        // repetition period
    bs_write_flag(&q, 0);                // extension flag
    sei_frame(s, &q, buf, 45);
}

void yatz_sei_dec_ref_pic_marking_write(yatz_encoder* h, yatz_bit_writer* s)
{
    // At most 37 bits of header and 36 bits per operation, plus alignment:
    // sized from the operation count, so no count overflows it.
    const int count = h->sei.mmco_count;
    // Two operations give (37 + 72 + 7) / 8 + 8 = 22 bytes, held in 6 words. The vector of 32-bit
    // words gives the writer 4-byte alignment, like the alignas buffers elsewhere.
    const int size = (37 + 36 * count + 7) / 8 + 8;
    std::vector<uint32_t> words((size_t)(size + 3) / 4);
    uint8_t* buf = (uint8_t*)words.data();
    yatz_bit_writer q;
    bs_start(&q, buf, size);
    bs_write_flag(&q, 0); // original_idr_flag
    bs_write_ue_long(&q, h->sei.last_ref_frame_num);
    if (!h->sps->frame_mbs_only)
        bs_write_flag(&q, 0); // original_field_pic_flag
    bs_write_flag(&q, count > 0);
    if (count > 0)
    {
        for (int i = 0; i < count; i++)
        {
            bs_write_ue_long(&q, 1);
            // Each distance is coded minus one, so mmco_difference must be at least 1. The
            // operation number 0 after the loop ends the list.
            bs_write_ue_long(&q, h->sei.mmco_difference[i] - 1);
        }
        bs_write_ue_long(&q, 0);
    }
    sei_frame(s, &q, buf, 7);
}

int yatz_sei_avcintra_umid_write(yatz_encoder* h)
{
    uint8_t data[497];
    // Everything not set below stays 0xff, so the fill has to come first.
    memset(data, 0xff, sizeof(data));
    memcpy(data, yatz_sei_avcintra_uuid, 16);
    memcpy(data + 16, "UMID", 4);
    data[20] = 0x13;
    data[22] = data[23] = 0x00;
    data[25] = data[26] = 0x00;
    data[28] = 0x14;
    data[30] = data[31] = 0x00;
    data[33] = data[34] = 0x00;
    data[36] = 0x60;
    data[41] = 0x22;
    data[60] = 0x62;
    data[62] = data[63] = 0x00;
    data[65] = data[66] = 0x00;
    data[68] = 0x63;
    data[70] = data[71] = 0x00;
    data[73] = data[74] = 0x00;
    yatz_sei_write(&h->out_bs, data, sizeof(data), 5);
    return 0;
}

// Writes a payload of len bytes: identifier, tag, then 0xff. A len above 6000 is logged and
// returns -1 with nothing written; a negative len must not be passed.
int yatz_sei_avcintra_vanc_write(yatz_encoder* h, int len)
{
    static const int MAX_VANC = 6000;
    if (len > MAX_VANC)
    {
        yatz_log(h, YATZ_LOG_ERROR, "AVC-Intra SEI is too large (%d)\n", len);
        return -1;
    }
    uint8_t data[MAX_VANC];
    memset(data, 0xff, (size_t)len);
    uint8_t head[20];
    memcpy(head, yatz_sei_avcintra_uuid, 16);
    memcpy(head + 16, "VANC", 4);
    // The header is built apart so that a short payload cuts it instead of being overrun: a len of
    // 18 keeps the identifier and two letters of the tag.
    memcpy(data, head, (size_t)(len < 20 ? len : 20));
    yatz_sei_write(&h->out_bs, data, len, 5);
    return 0;
}

// Writes the given number of 0xff bytes and then the trailing bits, so even a count of 0 produces
// output.
void yatz_filler_write(yatz_encoder*, yatz_bit_writer* s, int filler)
{
    bs_resync(s);
    for (int i = 0; i < filler; i++)
        bs_write_bits(s, 8, 0xff);
    bs_trailing_bits(s);
    bs_flush(s);
}

// Level limits

const yatz_level yatz_levels[] = {
    { 10, 1485, 99, 396, 64, 175, 64, 64, 0, 2, 0, 0, 1 },
    { 9, 1485, 99, 396, 128, 350, 64, 64, 0, 2, 0, 0, 1 },
    { 11, 3000, 396, 900, 192, 500, 128, 64, 0, 2, 0, 0, 1 },
    { 12, 6000, 396, 2376, 384, 1000, 128, 64, 0, 2, 0, 0, 1 },
    { 13, 11880, 396, 2376, 768, 2000, 128, 64, 0, 2, 0, 0, 1 },
    { 20, 11880, 396, 2376, 2000, 2000, 128, 64, 0, 2, 0, 0, 1 },
    { 21, 19800, 792, 4752, 4000, 4000, 256, 64, 0, 2, 0, 0, 0 },
    { 22, 20250, 1620, 8100, 4000, 4000, 256, 64, 0, 2, 0, 0, 0 },
    { 30, 40500, 1620, 8100, 10000, 10000, 256, 32, 22, 2, 0, 1, 0 },
    { 31, 108000, 3600, 18000, 14000, 14000, 512, 16, 60, 4, 1, 1, 0 },
    { 32, 216000, 5120, 20480, 20000, 20000, 512, 16, 60, 4, 1, 1, 0 },
    { 40, 245760, 8192, 32768, 20000, 25000, 512, 16, 60, 4, 1, 1, 0 },
    { 41, 245760, 8192, 32768, 50000, 62500, 512, 16, 24, 2, 1, 1, 0 },
    { 42, 522240, 8704, 34816, 50000, 62500, 512, 16, 24, 2, 1, 1, 1 },
    { 50, 589824, 22080, 110400, 135000, 135000, 512, 16, 24, 2, 1, 1, 1 },
    { 51, 983040, 36864, 184320, 240000, 240000, 512, 16, 24, 2, 1, 1, 1 },
    { 52, 2073600, 36864, 184320, 240000, 240000, 512, 16, 24, 2, 1, 1, 1 },
    { 60, 4177920, 139264, 696320, 240000, 240000, 8192, 16, 24, 2, 1, 1, 1 },
    { 61, 8355840, 139264, 696320, 480000, 480000, 8192, 16, 24, 2, 1, 1, 1 },
    { 62, 16711680, 139264, 696320, 800000, 800000, 8192, 16, 24, 2, 1, 1, 1 },
    { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
};

// Returns 1 when any limit of the chosen level is exceeded and 0 otherwise. It does not stop at
// the first breach, so with verbose set each one is logged.
int yatz_validate_levels(yatz_encoder* h, int verbose)
{
    const yatz_param& p = h->param;
    const yatz_sps* sps = h->sps;
    const int mbs_w = sps->mb_width;
    const int mbs_h = sps->mb_height;
    const int mbs = mbs_w * mbs_h;
    const int dpb = sps->max_dec_frame_buffering;
    // Bitrate and buffer limits grow with the profile. The factor is in quarters: level 40 with
    // profile 100 allows 20000 * 5 / 4 = 25000.
    const uint32_t factor = sps->profile_idc > 121 ? 16 : sps->profile_idc == 110 ? 12 : sps->profile_idc == 100 ? 5 : 4;

    const yatz_level* l = yatz_levels;
    // An unknown level stops at the closing row of zeros, whose frame size of 0 rejects any
    // picture.
    while (l->level_idc && l->level_idc != p.i_level)
        l++;

    int ret = 0;
#define CHECK(name, limit, value)                                                                            \
    if ((int64_t)(value) > (int64_t)(limit))                                                                   \
    {                                                                                                          \
        ret = 1;                                                                                               \
        if (verbose)                                                                                           \
            yatz_log(h, YATZ_LOG_WARNING, name " (%lld) > level limit (%d)\n", (long long)(value), (int)(limit)); \
    }

    // Besides the area, each side is limited to the square root of 8 times the frame size. At
    // level 40 that is the root of 65536, or 256 macroblocks.
    if ((uint32_t)mbs > l->frame_size || (uint32_t)(mbs_w * mbs_w) > 8 * l->frame_size ||
        (uint32_t)(mbs_h * mbs_h) > 8 * l->frame_size)
    {
        ret = 1;
        if (verbose)
            yatz_log(h, YATZ_LOG_WARNING, "frame MB size (%dx%d) > level limit (%d)\n", mbs_w, mbs_h, (int)l->frame_size);
    }
    // The table counts the buffer in macroblocks. At level 40 a 120x68 picture fits 4 times (32640
    // of 32768) but not 5 times.
    if ((int64_t)mbs * dpb > (int64_t)l->dpb)
    {
        ret = 1;
        if (verbose)
            yatz_log(h, YATZ_LOG_WARNING, "DPB size (%d frames, %d mbs) > level limit (%d frames, %d mbs)\n", dpb,
                     mbs * dpb, mbs ? (int)(l->dpb / (uint32_t)mbs) : 0, (int)l->dpb);
    }

    CHECK("VBV bitrate", (l->bitrate * factor) >> 2, p.rc.i_vbv_maxrate);
    CHECK("VBV buffer", (l->cpb * factor) >> 2, p.rc.i_vbv_bufsize);
    CHECK("MV range", l->mv_range, p.analyse.i_mvrange);
    // The limit is 0 when the level allows frames only and 1 otherwise, so a set flag exceeds it
    // only in the first case.
    CHECK("interlaced", !l->frame_only, p.b_interlaced);
    CHECK("fake interlaced", !l->frame_only, p.b_fake_interlaced);

    // Multiplies in 64 bits before dividing: 8160 macroblocks at 30000/1001 give 244555, within
    // level 40. Without a positive denominator the rate is not tested.
    if (p.i_fps_den > 0)
        CHECK("MB rate", l->mbps, (int64_t)mbs * p.i_fps_num / p.i_fps_den);
#undef CHECK

    return ret;
}
