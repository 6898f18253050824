// The sequence and picture parameter set records, which the matrix tables,
// deblocking and the entropy writers read, and the constant matrices.
#ifndef YATZ_COMMON_SET_H
#define YATZ_COMMON_SET_H

#include <cstdint>

// One SPS; every field a signed 32-bit value, flags 0 or 1.
struct yatz_sps
{
    int id;
    int profile_idc;
    int level_idc;
    int constraint_set0;
    int constraint_set1;
    int constraint_set2;
    int constraint_set3;
    int log2_max_frame_num;
    int poc_type;
    int log2_max_poc_lsb;
    int num_ref_frames;
    int gaps_in_frame_num_allowed;
    int mb_width;
    int mb_height; // of a frame; even when frame_mbs_only is 0
    int frame_mbs_only;
    int mb_adaptive_frame_field;
    int direct_8x8_inference;
    int crop_present;
    int crop_left;  // luma samples
    int crop_right;
    int crop_top;    // luma lines, halved when frame_mbs_only is 0
    int crop_bottom; // likewise
    int vui_present;
    int aspect_ratio_info_present;
    int sar_width;
    int sar_height;
    int overscan_info_present;
    int overscan_appropriate;
    int video_signal_type_present;
    int video_format;
    int video_full_range;
    int colour_description_present;
    int colour_primaries;
    int transfer_characteristics;
    int matrix_coefficients;
    int chroma_loc_info_present;
    int chroma_loc_top;
    int chroma_loc_bottom;
    int timing_info_present;
    int num_units_in_tick;
    int time_scale;
    int fixed_frame_rate;
    int nal_hrd_present;
    int vcl_hrd_present;
    // Written by rate control when NAL HRD is on.
    int cpb_cnt;
    int bit_rate_scale;
    int cpb_size_scale;
    int bit_rate_value;
    int cpb_size_value;
    int bit_rate_unscaled;
    int cpb_size_unscaled;
    int cbr_hrd;
    int initial_cpb_removal_delay_length;
    int cpb_removal_delay_length;
    int dpb_output_delay_length;
    int time_offset_length;
    int pic_struct_present;
    int bitstream_restriction;
    int motion_vectors_over_pic_boundaries;
    int max_bytes_per_pic_denom;
    int max_bits_per_mb_denom;
    int log2_max_mv_length_horizontal;
    int log2_max_mv_length_vertical;
    int num_reorder_frames;
    int max_dec_frame_buffering;
    int qpprime_y_zero_transform_bypass;
    int chroma_format_idc;
};

// Matrix categories of the scaling_list pointers.
enum
{
    YATZ_CQM_4IY = 0,
    YATZ_CQM_4PY = 1,
    YATZ_CQM_4IC = 2,
    YATZ_CQM_4PC = 3,
    YATZ_CQM_8IY = 4,
    YATZ_CQM_8PY = 5,
    YATZ_CQM_8IC = 6,
    YATZ_CQM_8PC = 7,
};

// One PPS.
struct yatz_pps
{
    int id;
    int sps_id;
    int cabac;
    int pic_order_present;
    int num_slice_groups;
    int num_ref_idx_l0_default_active;
    int num_ref_idx_l1_default_active;
    int weighted_pred;
    int weighted_bipred_idc;
    int pic_init_qp; // in the encoder's QP scale
    int pic_init_qs;
    int chroma_qp_index_offset;
    int deblocking_filter_control_present;
    int constrained_intra_pred;
    int redundant_pic_cnt_present;
    int transform_8x8_mode;
    int cqm_preset; // YATZ_CQM_*
    // By category, in the transposed order of the transforms (entry
    // 4 x column + row, resp. 8 x column + row).
    const uint8_t* scaling_list[8];
};

extern const uint8_t yatz_cqm_flat16[64];
// The default scaling lists, raster order (they are symmetric).
extern const uint8_t yatz_cqm_jvt4i[16];
extern const uint8_t yatz_cqm_jvt4p[16];
extern const uint8_t yatz_cqm_jvt8i[64];
extern const uint8_t yatz_cqm_jvt8p[64];
// The defaults by category: 4i, 4p, 4i, 4p, 8i, 8p, 8i, 8p.
extern const uint8_t* const yatz_cqm_jvt[8];

// The frame coefficient scans of 4x4 and 8x8 blocks over the transposed
// layout: scan position -> coefficient index.
extern const uint8_t yatz_zigzag_scan4[16];
extern const uint8_t yatz_zigzag_scan8[64];

#endif
