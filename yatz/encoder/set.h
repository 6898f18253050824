// Parameter sets, SEI messages and filler data, and the level limits: what
// the encoder writes around its slices.
#ifndef YATZ_ENCODER_SET_H
#define YATZ_ENCODER_SET_H

#include "yatz/common/common.h"

// Parameter sets from the settings. sps_init fills every field but the HRD
// block (rate control's); the reconfigurable part is the cropping and the
// sample aspect ratio. pps_init transposes custom matrices inside param.
void yatz_sps_init(yatz_sps* sps, int id, const yatz_param* param);
void yatz_sps_init_reconfigurable(yatz_sps* sps, const yatz_param* param);
void yatz_pps_init(yatz_pps* pps, int id, yatz_param* param, const yatz_sps* sps);
// Whole RBSPs, trailing bits included, flushed.
void yatz_sps_write(yatz_bit_writer* s, const yatz_sps* sps);
void yatz_pps_write(yatz_bit_writer* s, const yatz_sps* sps, const yatz_pps* pps);

// One SEI RBSP holding one message, framed with its type and size.
void yatz_sei_write(yatz_bit_writer* s, const uint8_t* payload, int payload_size, int payload_type);
void yatz_sei_recovery_point_write(yatz_encoder* h, yatz_bit_writer* s, int recovery_frame_cnt);
// -1 when memory runs out (nothing written).
int  yatz_sei_version_write(yatz_encoder* h, yatz_bit_writer* s);
void yatz_sei_buffering_period_write(yatz_encoder* h, yatz_bit_writer* s);
void yatz_sei_pic_timing_write(yatz_encoder* h, yatz_bit_writer* s);
void yatz_sei_frame_packing_write(yatz_encoder* h, yatz_bit_writer* s);
void yatz_sei_dec_ref_pic_marking_write(yatz_encoder* h, yatz_bit_writer* s);
// Into the context's output writer; VANC gives -1 above 6000 bytes.
int  yatz_sei_avcintra_umid_write(yatz_encoder* h);
int  yatz_sei_avcintra_vanc_write(yatz_encoder* h, int len);
// A filler-data RBSP of count 0xFF bytes.
void yatz_filler_write(yatz_encoder* h, yatz_bit_writer* s, int filler);

// The UUIDs of the version message and of the AVC-Intra messages.
extern const uint8_t yatz_sei_version_uuid[16];
extern const uint8_t yatz_sei_avcintra_uuid[16];
// NumClockTS by picture-structure code.
extern const uint8_t yatz_num_clock_ts[10];

// One level's limits.
struct yatz_level
{
    uint8_t  level_idc; // level x 10; 9 is 1b
    uint32_t mbps;       // MB/s
    uint32_t frame_size; // MBs
    uint32_t dpb;        // MBs
    uint32_t bitrate;    // kbit/s, Baseline/Main factor
    uint32_t cpb;        // kbit
    uint16_t mv_range;   // vertical, pixels
    uint8_t  mvs_per_2mb;
    uint8_t  slice_rate;
    uint8_t  mincr;
    uint8_t  bipred8x8;
    uint8_t  direct8x8;
    uint8_t  frame_only;
};

// In the order automatic selection tries them, ended by an all-zero row.
extern const yatz_level yatz_levels[];

// 0 when the SPS and settings meet every limit of the level setting, else
// 1; with verbose each exceeded limit is logged as a warning.
int yatz_validate_levels(yatz_encoder* h, int verbose);

#endif
