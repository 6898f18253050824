// Matroska output through the module's own EBML writer. The library hands
// its NAL units with 4-byte lengths (Annex-B off), parameter sets once.
#include "yatz/cli.h"
#include "yatz/output/matroska_ebml.h"
#include "yatz/output/output.h"

#include <cstdlib>
#include <cstring>

namespace {

// set_param fills in the sizes, frame duration and timebase; write_headers hands the first two to
// the writer, and write_frame uses the timebase. b_writing_frame is set while a frame is open in
// the writer, which lets the SEI from write_headers and the first picture share one frame.
struct mkv_state
{
    mk_writer* w;
    int        width, height, d_width, d_height;
    int        display_size_units;
    int        stereo_mode; // -1: none
    int64_t    frame_duration; // ns; 0: none
    char       b_writing_frame;
    uint32_t   i_timebase_num;
    uint32_t   i_timebase_den;
};

// Indexed by the frame-packing arrangement type.
const int stereo_modes[7] = {MK_STEREO_CHECKER, MK_STEREO_COL_INTERL, MK_STEREO_ROW_INTERL, MK_STEREO_SBS,
                             MK_STEREO_TB, MK_STEREO_FRAME_ALTER, MK_STEREO_MONO};
// Divisors that turn the packed picture size into the size of one view, with the same index as
// stereo_modes. Type 3, side by side, makes 1920x1080 a 960x1080 view.
const int stereo_w_div[7] = {1, 2, 1, 2, 1, 1, 1};
const int stereo_h_div[7] = {1, 1, 2, 1, 2, 1, 1};

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_output_options*)
{
    *p_handle = nullptr;
    mkv_state* p_mkv = (mkv_state*)calloc(1, sizeof(mkv_state));
    if (!p_mkv)
        return -1;
    p_mkv->w = yatz_mk_create_writer(psz_filename);
    if (!p_mkv->w) {
        free(p_mkv);
        return -1;
    }
    *p_handle = p_mkv;
    return 0;
}

// Only stores values; write_headers passes them to the writer, so this must run first.
int set_param(hnd_t handle, yatz_param* p_param)
{
    mkv_state* p_mkv = (mkv_state*)handle;
    // 64-bit, so that multiplying a size by an aspect ratio term does not overflow an int.
    int64_t dw, dh;
    // Nanoseconds per frame, rounded down: 30000/1001 fps gives 33366666. With variable-rate input
    // the 0 makes the header omit a default duration, and the close falls back on the last
    // timestamp gap.
    if (p_param->i_fps_num > 0 && !p_param->b_vfr_input)
        p_mkv->frame_duration = (int64_t)p_param->i_fps_den * 1000000000 / p_param->i_fps_num;
    else
        p_mkv->frame_duration = 0;

    dw = p_mkv->width = p_param->i_width;
    dh = p_mkv->height = p_param->i_height;
    p_mkv->display_size_units = 0;
    p_mkv->stereo_mode = -1;
    if (p_param->i_frame_packing >= 0 && p_param->i_frame_packing < 7) {
        p_mkv->stereo_mode = stereo_modes[p_param->i_frame_packing];
        dw /= stereo_w_div[p_param->i_frame_packing];
        dh /= stereo_h_div[p_param->i_frame_packing];
    }
    int64_t sar_w = p_param->vui.i_sar_width, sar_h = p_param->vui.i_sar_height;
    // Non-square pixels stretch one side and never shrink the other: 720x576 at 16:11 displays as
    // 1047x576, and 720x480 at 8:9 as 720x540. An unset or square ratio changes nothing.
    if (sar_w && sar_h && sar_w != sar_h) {
        if (sar_w > sar_h)
            dw = dw * sar_w / sar_h;
        else
            dh = dh * sar_h / sar_w;
    }
    p_mkv->d_width = (int)dw;
    p_mkv->d_height = (int)dh;
    p_mkv->i_timebase_num = p_param->i_timebase_num;
    p_mkv->i_timebase_den = p_param->i_timebase_den;
    return 0;
}

// Takes the SPS, PPS and SEI in that order. The returned total leaves out the 4-byte prefixes of
// the SPS and PPS, which the configuration record drops too.
int write_headers(hnd_t handle, yatz_nal* p_nal)
{
    mkv_state* p_mkv = (mkv_state*)handle;
    int sps_size = p_nal[0].payload_size - 4;
    int pps_size = p_nal[1].payload_size - 4;
    int sei_size = p_nal[2].payload_size;
    uint8_t* sei = p_nal[2].payload;

    // Also catches a call before set_param, when the sizes are still zero.
    if (!p_mkv->width || !p_mkv->height || !p_mkv->d_width || !p_mkv->d_height)
        return -1;

    uint8_t* avcC;
    int avcC_len = yatz_cli_avc_config(p_nal, &avcC);
    if (avcC_len < 0)
        return -1;
    // Timestamps are stored in ticks of 50000 ns, so one second is 20000 ticks.
    int ret = yatz_mk_write_header(p_mkv->w, YATZ_CLI_VERSION_TEXT, "V_MPEG4/ISO/AVC", avcC, (unsigned)avcC_len,
                              p_mkv->frame_duration, 50000, (unsigned)p_mkv->width, (unsigned)p_mkv->height,
                              (unsigned)p_mkv->d_width, (unsigned)p_mkv->d_height, p_mkv->display_size_units,
                              p_mkv->stereo_mode);
    // The writer has copied the record into its own buffer, so it is freed here whether or not the
    // header succeeded.
    free(avcC);
    if (ret < 0)
        return ret;

    // The SEI opens the first frame; the first picture's payload joins it.
    if (!p_mkv->b_writing_frame) {
        if (yatz_mk_start_frame(p_mkv->w) < 0)
            return -1;
        p_mkv->b_writing_frame = 1;
    }
    if (yatz_mk_add_frame_data(p_mkv->w, sei, (unsigned)sei_size) < 0)
        return -1;
    return sei_size + sps_size + pps_size;
}

// Adds the picture to the open frame or starts a new one, then sets its time and flags. The writer
// holds the frame until the next one starts or the file closes, so a failed write may only show up
// in a later call.
int write_frame(hnd_t handle, uint8_t* p_nalu, int i_size, yatz_picture* p_picture)
{
    mkv_state* p_mkv = (mkv_state*)handle;
    if (!p_mkv->b_writing_frame) {
        if (yatz_mk_start_frame(p_mkv->w) < 0)
            return -1;
        p_mkv->b_writing_frame = 1;
    }
    if (yatz_mk_add_frame_data(p_mkv->w, p_nalu, (unsigned)i_size) < 0)
        return -1;
    // PTS in nanoseconds, rounded: 3 units at 1/25 s are 120000000.
    int64_t i_stamp = (int64_t)((p_picture->i_pts * 1e9 * p_mkv->i_timebase_num / p_mkv->i_timebase_den) + 0.5);
    // Makes the next call start a new frame, which is what pushes this one into its cluster.
    p_mkv->b_writing_frame = 0;
    if (yatz_mk_set_frame_flags(p_mkv->w, i_stamp, p_picture->b_keyframe, p_picture->i_type == YATZ_TYPE_B) < 0)
        return -1;
    return i_size;
}

int close_file(hnd_t handle, int64_t largest_pts, int64_t second_largest_pts)
{
    mkv_state* p_mkv = (mkv_state*)handle;
    // The gap between the two largest timestamps stands for the last frame's length. The
    // denominator is zero if set_param never ran, and the check avoids dividing by it.
    int64_t i_last_delta = p_mkv->i_timebase_den
                               ? (int64_t)(((largest_pts - second_largest_pts) * 1e9 * p_mkv->i_timebase_num /
                                            p_mkv->i_timebase_den) + 0.5)
                               : 0;
    // Frees the writer even when it reports a failure.
    int ret = yatz_mk_close(p_mkv->w, i_last_delta);
    free(p_mkv);
    return ret;
}

} // namespace

const yatz_cli_output yatz_mkv_output = {open_file, set_param, write_headers, write_frame, close_file};
