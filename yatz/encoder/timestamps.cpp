// Timestamps of the encode call.
#include "yatz/encoder/timestamps.h"

void yatz_encoder_timestamps_intake(yatz_encoder* h, yatz_frame* fenc)
{
    fenc->i_frame = h->frames.i_input++;
    if (fenc->i_frame == 0)
        h->i_first_pts = fenc->i_pts;
    // With a delay of 2 and pts 100, 140, 180 for pictures 0 to 2, this stores 80.
    if (h->i_bframe_delay && fenc->i_frame == h->i_bframe_delay)
        h->i_bframe_delay_time = fenc->i_pts - h->i_first_pts;
    // Must run before i_largest_pts is overwritten below; an equal pts warns too, and the picture
    // is still taken.
    if (h->param.b_vfr_input && fenc->i_frame > 0 && fenc->i_pts <= h->i_largest_pts)
        yatz_log(h, YATZ_LOG_WARNING, "non-strictly-monotonic PTS\n");
    h->i_second_largest_pts = h->i_largest_pts;
    h->i_largest_pts = fenc->i_pts;
}

void yatz_encoder_timestamps_coded(yatz_encoder* h, yatz_frame* fenc, yatz_frame* fdec)
{
    fdec->i_pts = fenc->i_pts;
    const int d = h->i_bframe_delay;
    if (d)
    {
        int64_t* prev = h->i_prev_reordered_pts;
        // Read before the store below, which reuses the same slot: with d = 2, frame 5 reads slot
        // 1, written by frame 3, then overwrites it.
        fdec->i_dts = h->i_frame > d ? prev[(h->i_frame - d) % d] : fenc->i_reordered_pts - h->i_bframe_delay_time;
        prev[h->i_frame % d] = fenc->i_reordered_pts;
    }
    else
        fdec->i_dts = fenc->i_reordered_pts;
    if (fenc->i_type == YATZ_TYPE_IDR)
        h->i_last_idr_pts = fdec->i_pts;
}
