// FLV output: one video track, an onMetaData script tag whose duration,
// file size, data rate and (variable-rate input) frame rate are filled in
// at close on a regular file, and millisecond timestamps with an optional
// DTS compression for streams with B-frames.
#include "yatz/cli.h"
#include "yatz/output/flv_bytestream.h"
#include "yatz/output/output.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

// State of one output, made by open_file and freed by close_file. The i_*_pos fields are absolute
// file offsets of metadata doubles that close_file overwrites. i_prev_dts and i_prev_cts are
// milliseconds, while i_delay_time is in timebase units.
struct flv_state
{
    flv_writer* c;
    uint8_t* sei;
    int sei_len;
    int64_t i_framenum;
    uint64_t i_framerate_pos;
    uint64_t i_duration_pos;
    uint64_t i_filesize_pos;
    uint64_t i_bitrate_pos;
    int64_t i_prev_dts;
    int64_t i_prev_cts;
    int64_t i_delay_time;
    int64_t i_init_delta;
    int i_delay_frames;
    double d_timebase;
    int b_dts_compress;
    uint32_t start;
};

// Also serves a half-built state: the writer may be null, and so may its file once close_file has
// closed it and cleared the pointer to prevent a second fclose.
void free_state(flv_state* p_flv)
{
    if (p_flv->c) {
        if (p_flv->c->fp)
            fclose(p_flv->c->fp);
        free(p_flv->c->data);
        free(p_flv->c);
    }
    free(p_flv->sei);
    free(p_flv);
}

// The handle is stored only on success, so after a failure the caller holds null and everything
// allocated here is already released.
int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_output_options* opt)
{
    *p_handle = nullptr;
    flv_state* p_flv = (flv_state*)calloc(1, sizeof(flv_state));
    if (!p_flv)
        return -1;
    p_flv->b_dts_compress = opt->use_dts_compress;
    p_flv->c = yatz_flv_create_writer(psz_filename);
    if (!p_flv->c) {
        free_state(p_flv);
        return -1;
    }
    flv_writer* c = p_flv->c;
    yatz_flv_put_tag(c, "FLV");
    yatz_flv_put_byte(c, 1); // version
    yatz_flv_put_byte(c, 1); // video only
    yatz_flv_put_be32(c, 9); // header size
    yatz_flv_put_be32(c, 0); // PreviousTagSize0
    if (yatz_flv_flush_data(c)) {
        free_state(p_flv);
        return -1;
    }
    *p_handle = p_flv;
    return 0;
}

// A metadata number whose value the close may rewrite: its file position
// (past the number marker) goes to *pos.
void put_rewritable(flv_writer* c, const char* key, double value, uint64_t* pos)
{
    // The key goes in first because the position is counted from flushed plus buffered bytes. The
    // extra 1 skips the marker byte that yatz_flv_put_amf_double writes ahead of the eight value
    // bytes.
    yatz_flv_put_amf_string(c, key);
    *pos = c->d_total + c->d_cur + 1;
    yatz_flv_put_amf_double(c, value);
}

// The tag header up to the data, its data size left for finish_tag.
void start_tag(flv_writer* c, uint8_t type, int64_t timestamp)
{
    yatz_flv_put_byte(c, type);
    yatz_flv_put_be24(c, 0);
    // FLV splits the timestamp: the low 24 bits come first and the top 8 follow in their own byte,
    // so 0x01234567 is stored as 23 45 67 01.
    yatz_flv_put_be24(c, (uint32_t)timestamp);
    yatz_flv_put_byte(c, (uint8_t)(timestamp >> 24));
    yatz_flv_put_be24(c, 0); // stream ID
}

// start is the buffer index just after the 11-byte tag header, whose size field begins one byte
// in, hence start - 10. The buffer must not be flushed between start_tag and this call, or the
// index no longer points at the tag. The trailing word repeats the tag's full size, header
// included: 50 data bytes give 61.
void finish_tag(flv_writer* c, uint32_t start)
{
    uint32_t length = c->d_cur - start;
    yatz_flv_rewrite_amf_be24(c, length, start - 10);
    yatz_flv_put_be32(c, length + 11);
}

int set_param(hnd_t handle, yatz_param* p_param)
{
    flv_state* p_flv = (flv_state*)handle;
    flv_writer* c = p_flv->c;

    start_tag(c, 0x12, 0);
    uint32_t start = c->d_cur;
    yatz_flv_put_byte(c, 2); // string
    yatz_flv_put_amf_string(c, "onMetaData");
    yatz_flv_put_byte(c, 8); // ECMA array
    // The count must match the entries below: width, height, framerate, videocodecid, duration,
    // filesize and videodatarate.
    yatz_flv_put_be32(c, 7);
    yatz_flv_put_amf_string(c, "width");
    yatz_flv_put_amf_double(c, p_param->i_width);
    yatz_flv_put_amf_string(c, "height");
    yatz_flv_put_amf_double(c, p_param->i_height);
    // With variable-rate input the rate is unknown until the frames are counted, so a zero is
    // written and its position kept. For a fixed rate i_framerate_pos stays 0, which tells
    // close_file to leave the value alone.
    if (p_param->b_vfr_input)
        put_rewritable(c, "framerate", 0, &p_flv->i_framerate_pos);
    else {
        yatz_flv_put_amf_string(c, "framerate");
        yatz_flv_put_amf_double(c, (double)p_param->i_fps_num / p_param->i_fps_den);
    }
    yatz_flv_put_amf_string(c, "videocodecid");
    yatz_flv_put_amf_double(c, 7);
    put_rewritable(c, "duration", 0, &p_flv->i_duration_pos);
    put_rewritable(c, "filesize", 0, &p_flv->i_filesize_pos);
    put_rewritable(c, "videodatarate", 0, &p_flv->i_bitrate_pos);
    yatz_flv_put_amf_string(c, "");
    yatz_flv_put_byte(c, 9); // object end
    finish_tag(c, start);

    p_flv->d_timebase = (double)p_param->i_timebase_num / p_param->i_timebase_den;
    // Number of frames after the first whose DTS write_frame squeezes when compression is on: 0
    // without B-frames, 1 with them, 2 with a pyramid.
    p_flv->i_delay_frames = p_param->i_bframes ? (p_param->i_b_pyramid ? 2 : 1) : 0;
    return 0;
}

// Expects the SPS, PPS and SEI in that order. The first two go out now as the sequence header tag;
// the SEI is copied and held until write_frame can put it at the front of the first frame's tag.
int write_headers(hnd_t handle, yatz_nal* p_nal)
{
    flv_state* p_flv = (flv_state*)handle;
    flv_writer* c = p_flv->c;
    int sps_size = p_nal[0].payload_size;
    int pps_size = p_nal[1].payload_size;
    int sei_size = p_nal[2].payload_size;

    p_flv->sei = (uint8_t*)malloc((size_t)sei_size);
    if (!p_flv->sei)
        return -1;
    p_flv->sei_len = sei_size;
    memcpy(p_flv->sei, p_nal[2].payload, (size_t)sei_size);

    uint8_t* record;
    int record_len = yatz_cli_avc_config(p_nal, &record);
    if (record_len < 0)
        return -1;
    start_tag(c, 0x09, 0);
    p_flv->start = c->d_cur;
    yatz_flv_put_byte(c, 0x17); // keyframe, AVC
    yatz_flv_put_byte(c, 0);    // sequence header
    yatz_flv_put_be24(c, 0);    // composition time
    // Append results are not checked here because the writer remembers a failure and the flush
    // below reports it.
    yatz_flv_append_data(c, record, (uint32_t)record_len);
    free(record);
    finish_tag(c, p_flv->start);
    if (yatz_flv_flush_data(c))
        return -1;
    return sei_size + sps_size + pps_size;
}

// Converts timebase units to milliseconds, rounding to nearest for values from zero up: 1 unit at
// 1/30 s gives 33, 2 units give 67.
int64_t to_ms(int64_t t, double timebase)
{
    return (int64_t)((double)t * timebase * 1000 + 0.5);
}

// Writes one frame as one tag and flushes it. The first frame's DTS sets the offset for the whole
// stream, so frames must arrive in decoding order. The returned size leaves out the SEI bytes
// added to the first tag.
int write_frame(hnd_t handle, uint8_t* p_nalu, int i_size, yatz_picture* p_picture)
{
    flv_state* p_flv = (flv_state*)handle;
    flv_writer* c = p_flv->c;
    double tb = p_flv->d_timebase;
    int64_t dts, cts;

    if (!p_flv->i_framenum) {
        // The first DTS is negated so that adding it makes the stream start at 0: a first DTS of
        // -2 gives a delay of 2.
        p_flv->i_delay_time = -p_picture->i_dts;
        if (!p_flv->b_dts_compress && p_flv->i_delay_time)
            yatz_cli_log("flv", YATZ_LOG_INFO, "initial delay %lld ms\n",
                         (long long)to_ms(p_picture->i_pts + p_flv->i_delay_time, tb));
    }
    // Compression keeps the PTS unshifted and fits the early DTS values in between 0 and the first
    // real one. With DTS -2, -1, 0, 1 at 25 fps and two delay frames, i_init_delta is 40, and the
    // tags get 0, 40/3 = 13, 80/3 = 26, then the true 40.
    if (p_flv->b_dts_compress) {
        if (p_flv->i_framenum == 1)
            p_flv->i_init_delta = to_ms(p_picture->i_dts + p_flv->i_delay_time, tb);
        dts = p_flv->i_framenum <= p_flv->i_delay_frames
                  ? p_flv->i_framenum * p_flv->i_init_delta / (p_flv->i_delay_frames + 1)
                  : to_ms(p_picture->i_dts, tb);
        cts = to_ms(p_picture->i_pts, tb);
    } else {
        dts = to_ms(p_picture->i_dts + p_flv->i_delay_time, tb);
        cts = to_ms(p_picture->i_pts + p_flv->i_delay_time, tb);
    }
    // The first frame has no predecessor to compare with. Equal timestamps are only reported; the
    // frame is still written.
    if (p_flv->i_framenum) {
        if (p_flv->i_prev_dts == dts)
            yatz_cli_log("flv", YATZ_LOG_WARNING,
                         "duplicate DTS %lld generated by rounding\n"
                         "               decoding framerate cannot exceed 1000fps\n",
                         (long long)dts);
        if (p_flv->i_prev_cts == cts)
            yatz_cli_log("flv", YATZ_LOG_WARNING,
                         "duplicate CTS %lld generated by rounding\n"
                         "               composition framerate cannot exceed 1000fps\n",
                         (long long)cts);
    }
    p_flv->i_prev_dts = dts;
    p_flv->i_prev_cts = cts;

    start_tag(c, 0x09, dts);
    p_flv->start = c->d_cur;
    yatz_flv_put_byte(c, p_picture->b_keyframe ? 0x17 : 0x27);
    yatz_flv_put_byte(c, 1); // NAL units
    yatz_flv_put_be24(c, (uint32_t)(cts - dts));
    // Used once: clearing the pointer keeps the SEI out of later frames and stops free_state from
    // freeing it again.
    if (p_flv->sei) {
        yatz_flv_append_data(c, p_flv->sei, (uint32_t)p_flv->sei_len);
        free(p_flv->sei);
        p_flv->sei = nullptr;
    }
    yatz_flv_append_data(c, p_nalu, (uint32_t)i_size);
    finish_tag(c, p_flv->start);
    if (yatz_flv_flush_data(c))
        return -1;
    p_flv->i_framenum++;
    return i_size;
}

// Overwrites eight big-endian bytes in place and leaves the file position behind them, so it may
// run only after the last tag is written.
int rewrite_double(FILE* fp, uint64_t pos, double value)
{
    uint64_t bits = yatz_flv_dbl2int(value);
    uint8_t b[8];
    for (int i = 0; i < 8; i++)
        b[i] = (uint8_t)(bits >> (56 - 8 * i));
    if (fseeko(fp, (off_t)pos, SEEK_SET) || fwrite(b, 8, 1, fp) != 1)
        return -1;
    return 0;
}

int close_file(hnd_t handle, int64_t largest_pts, int64_t second_largest_pts)
{
    flv_state* p_flv = (flv_state*)handle;
    flv_writer* c = p_flv->c;
    int ret = yatz_flv_flush_data(c);
    // Patching needs a seekable file, so a pipe keeps the zeros.
    if (!ret && yatz_is_regular_file(c->fp)) {
        // The last frame is taken to last as long as the gap before it: PTS 99 and 98 at 1/25 s
        // give 100 units, or 4 s. If set_param never ran, the timebase is 0 and the test below
        // skips the rewrites, whose positions would be unset.
        double total_duration = (double)(2 * largest_pts - second_largest_pts) * p_flv->d_timebase;
        if (total_duration > 0) {
            // Read before the first rewrite, while the file position is still at the end.
            uint64_t filesize = (uint64_t)ftello(c->fp);
            if (p_flv->i_framerate_pos)
                ret = rewrite_double(c->fp, p_flv->i_framerate_pos, (double)p_flv->i_framenum / total_duration);
            if (!ret)
                ret = rewrite_double(c->fp, p_flv->i_duration_pos, total_duration);
            if (!ret)
                ret = rewrite_double(c->fp, p_flv->i_filesize_pos, (double)filesize);
            if (!ret)
                ret = rewrite_double(c->fp, p_flv->i_bitrate_pos, (double)(filesize * 8) / (total_duration * 1000));
        }
    }
    // A stream whose last bytes cannot be written fails here too.
    if (fclose(c->fp))
        ret = -1;
    c->fp = nullptr;
    free_state(p_flv);
    return ret;
}

} // namespace

const yatz_cli_output yatz_flv_output = {open_file, set_param, write_headers, write_frame, close_file};
