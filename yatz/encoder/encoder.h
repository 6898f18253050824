// Encoder control: the steps of opening an encoder that stand on their own
// (owned text settings, frame delay, buffer sizes, time base, sample aspect
// ratio, the capabilities and profile lines) and the end-of-encode report.
// The open, close and delay entries are those of yatz/yatz.h. A failed open
// stops the pools and the lookahead thread it started before it frees,
// in the reverse order of building, what it built.
#ifndef YATZ_ENCODER_ENCODER_H
#define YATZ_ENCODER_ENCODER_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include <algorithm>
#include <cstdint>

// Replaces every text setting of the context's parameter copy (matrix
// file, dump, OpenCL cache, zones, statistics names) by a copy the encoder
// owns, so the caller's record may be released at once. 0, or -1 when
// memory runs out (the copies made so far stay owned). free releases them.
int  yatz_encoder_copy_texts(yatz_encoder* h);
void yatz_encoder_free_texts(yatz_encoder* h);

// The start-up of every encoder pool worker (argument: the context): with
// a lookahead thread of its own the worker lowers its priority by 10.
void yatz_encoder_thread_init(void* arg);

// How far the pipeline holds pictures back, from validated settings.
struct yatz_encoder_delay
{
    int window;       // the slice-type decision's window
    int frame_delay;  // pictures taken in before the first comes out
    int bframe_delay; // 0 without B-frames, 2 with a pyramid, else 1
};
// Inline: the rate control's statistics reader needs it too, and calling
// into the encoder's unit from there would close a loop through it.
inline yatz_encoder_delay yatz_encoder_compute_delay(const yatz_param* p, int thread_frames)
{
    yatz_encoder_delay d;
    int base = p->i_bframes;
    if (p->i_b_adapt == 2 && !p->rc.b_stat_read)
        base = 4 * std::max(3, p->i_bframes);
    if (p->rc.b_mbtree || p->rc.i_vbv_bufsize > 0)
        base = std::max(base, p->rc.i_rc_lookahead);
    d.window = base;
    d.frame_delay = base + thread_frames - 1 + p->i_sync_lookahead + (p->b_vfr_input ? 1 : 0);
    d.bframe_delay = !p->i_bframes ? 0 : p->i_b_pyramid ? 2 : 1;
    return d;
}

// The bitstream buffer of a context and the packed-output buffer, computed
// in 64 bits. 0, or -1 after an error when either does not fit an
// allocation.
int yatz_encoder_buffer_sizes(yatz_encoder* h, int* bitstream_size, int* nal_buffer_size);

// Reduces the frame-rate and time-base fractions; -1 after the error when
// the time-base denominator exceeds what H.264 can signal.
int yatz_encoder_init_timebase(yatz_encoder* h);
// The open's step: the parameter copy's own pair through the above.
void yatz_encoder_init_sar(yatz_encoder* h);
// The "using cpu capabilities:" line of the parameters' CPU mask (info).
void yatz_encoder_log_cpu(yatz_encoder* h);
// The profile and level line of the SPS (info).
void yatz_encoder_log_profile(yatz_encoder* h);

// The end-of-encode report at info level from context 0's accumulated
// statistics, with rate control's summary in its place among the lines.
// The direct-mode count of B macroblocks grows by the direct 8x8 blocks
// as the report counts them.
void yatz_encoder_print_report(yatz_encoder* h);

// The chroma partition of each luma one by chroma format (4:0:0, 4:2:0,
// 4:2:2, 4:4:4).
extern const uint8_t yatz_luma2chroma_pixel[4][7];

#endif
