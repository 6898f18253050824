// Continuous pts and durations for variable-frame-rate input: each frame
// lasts until the next one starts, the last one as long as the one before.
#include "yatz/filters/internal.h"
#include "yatz/filters/video.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct fix_vfr_pts_hnd
{
    hnd_t               prev_hnd;
    yatz_cli_vid_filter prev_filter;
    yatz_cli_pic        buffer;
    int                 buffer_allocated;
    yatz_cli_pic        holder;
    int                 holder_frame; // -1: none
    int                 holder_ret;
    int64_t             pts;
    int64_t             last_duration;
};

// A frame without a duration is copied to buffer and its successor fetched into holder to learn
// the gap. Input pts 10, 13, 15 give the durations 3, 2 and, as the fourth fetch fails, 2 again;
// the output pts are 0, 3, 5. Frames must be asked for in order, since pts accumulates.
int get_frame(hnd_t handle, yatz_cli_pic* output, int frame)
{
    fix_vfr_pts_hnd* h = (fix_vfr_pts_hnd*)handle;
    if (frame == h->holder_frame) {
        // The result of the earlier look-ahead, end of input included, is reported only now that
        // the caller asks for that frame.
        if (h->holder_ret)
            return h->holder_ret;
    } else {
        if (h->holder_frame > 0 && h->holder_frame < frame &&
            h->prev_filter.release_frame(h->prev_hnd, &h->holder, h->holder_frame))
            return -1;
        // Cleared before the fetch, so that a failed one leaves no number that a later call could
        // match.
        h->holder_frame = -1;
        if (int ret = h->prev_filter.get_frame(h->prev_hnd, &h->holder, frame))
            return ret;
    }

    if (h->holder.duration)
        *output = h->holder;
    else {
        if (!h->buffer_allocated) {
            // Allocated once, in the format of the first frame that needs it; yatz_cli_pic_copy
            // refuses a later frame of another format.
            if (yatz_cli_pic_alloc(&h->buffer, h->holder.csp, h->holder.width, h->holder.height))
                return -1;
            h->buffer_allocated = 1;
        }
        h->holder_frame = frame + 1;
        // The copy must come before the next fetch, which may reuse the same storage, as the
        // source filter does with its single picture.
        if (yatz_cli_pic_copy(&h->buffer, &h->holder) ||
            h->prev_filter.release_frame(h->prev_hnd, &h->holder, frame))
            return -1;
        h->holder_ret = h->prev_filter.get_frame(h->prev_hnd, &h->holder, h->holder_frame);
        // On a failed look-ahead last_duration keeps its old value. The minimum of 1 keeps the
        // output pts rising where input pts repeat or step back.
        if (!h->holder_ret)
            h->last_duration = std::max(h->holder.pts - h->buffer.pts, (int64_t)1);
        h->buffer.duration = h->last_duration;
        *output = h->buffer;
    }
    output->pts = h->pts;
    h->pts += output->duration;
    return 0;
}

int release_frame(hnd_t handle, yatz_cli_pic* pic, int frame)
{
    fix_vfr_pts_hnd* h = (fix_vfr_pts_hnd*)handle;
    // The frame before the holder was copied and given back already.
    if (frame == h->holder_frame - 1)
        return 0;
    return h->prev_filter.release_frame(h->prev_hnd, pic, frame);
}

void free_filter(hnd_t handle)
{
    fix_vfr_pts_hnd* h = (fix_vfr_pts_hnd*)handle;
    h->prev_filter.free(h->prev_hnd);
    if (h->buffer_allocated)
        yatz_cli_pic_clean(&h->buffer);
    free(h);
}

int init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, yatz_param*, char*)
{
    // Constant-rate input needs no repair: returning here leaves the chain without this filter.
    if (!info->vfr)
        return 0;
    fix_vfr_pts_hnd* h = (fix_vfr_pts_hnd*)calloc(1, sizeof(fix_vfr_pts_hnd));
    if (!h)
        return -1;
    h->holder_frame = -1;
    h->prev_hnd = *handle;
    h->prev_filter = *filter;
    *handle = h;
    *filter = yatz_fix_vfr_pts_filter;
    return 0;
}

} // namespace

yatz_cli_vid_filter yatz_fix_vfr_pts_filter = {"fix_vfr_pts", nullptr, init, get_frame, release_frame, free_filter, nullptr};
