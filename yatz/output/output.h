// The output module interface: one constant table of operations per
// container, chosen by main.
#ifndef YATZ_OUTPUT_OUTPUT_H
#define YATZ_OUTPUT_OUTPUT_H

#include "yatz/input/input.h"
#include "yatz/yatz.h"

#include <cstdint>

struct yatz_cli_output_options
{
    int use_dts_compress; // read by the FLV module only
};

struct yatz_cli_output
{
    int (*open_file)(char* psz_filename, hnd_t* p_handle, yatz_cli_output_options* opt);
    int (*set_param)(hnd_t handle, yatz_param* p_param);
    // The three header NAL units of yatz_encoder_headers (SPS, PPS, SEI),
    // their payloads back to back; a byte count or a negative value.
    int (*write_headers)(hnd_t handle, yatz_nal* p_nal);
    int (*write_frame)(hnd_t handle, uint8_t* p_nal, int i_size, yatz_picture* p_picture);
    int (*close_file)(hnd_t handle, int64_t largest_pts, int64_t second_largest_pts);
};

// The AVC configuration record of the SPS and PPS units nal[0] and nal[1]
// (payloads behind 4-byte lengths): its length and a record the caller
// frees, or -1 when the units are too short or memory runs out.
int yatz_cli_avc_config(const yatz_nal* nal, uint8_t** record);

extern const yatz_cli_output yatz_raw_output;
extern const yatz_cli_output yatz_mkv_output;
extern const yatz_cli_output yatz_flv_output;

#endif
