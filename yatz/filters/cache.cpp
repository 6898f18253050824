// A window of copied frames, so a filter above may read backwards.
#include "yatz/cli.h"
#include "yatz/common/frame.h"
#include "yatz/filters/internal.h"
#include "yatz/filters/video.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The window runs from first_frame to first_frame + cur_size - 1. cache is a null-terminated list
// of max_size pictures, oldest first, with the newest in the last slot.
struct cache_hnd
{
    hnd_t               prev_hnd;
    yatz_cli_vid_filter prev_filter;
    int                 max_size;
    int                 first_frame; // first cached frame
    yatz_cli_pic**      cache;
    int                 cur_size;
    int                 eof; // frame that could not be read; 0 until then
    int                 eof_code; // why: the end of the input or an error
};

// Slides the window forward to reach frame. With 0 to 4 cached and 6 wanted, shift is 2: the
// window starts at 2, three frames remain, and 5 and 6 are read. A jump to 20 empties it and reads
// 16 to 20. The first call fills from frame 0.
void fill_cache(cache_hnd* h, int frame)
{
    int shift = frame - (h->first_frame + h->cur_size - 1);
    int cur_frame = std::max(frame - h->max_size + 1, h->first_frame + h->cur_size);
    h->first_frame = std::min(h->first_frame + shift, cur_frame);
    h->cur_size = std::max(h->cur_size - shift, 0);
    while (h->cur_size < h->max_size) {
        yatz_cli_pic temp;
        // The oldest slot is overwritten in place and moves to the end only after copy and release
        // succeeded, so a failed read shifts no slot.
        yatz_cli_pic* cache = h->cache[0];
        int ret = h->prev_filter.get_frame(h->prev_hnd, &temp, cur_frame);
        if (!ret && (yatz_cli_pic_copy(cache, &temp) || h->prev_filter.release_frame(h->prev_hnd, &temp, cur_frame)))
            ret = YATZ_CLI_INPUT_ERROR;
        if (ret) {
            h->eof = cur_frame;
            h->eof_code = ret;
            return;
        }
        yatz_frame_push(h->cache, yatz_frame_shift(h->cache));
        cur_frame++;
        h->cur_size++;
    }
}

int get_frame(hnd_t handle, yatz_cli_pic* output, int frame)
{
    cache_hnd* h = (cache_hnd*)handle;
    if (frame < h->first_frame) {
        yatz_cli_log("cache", YATZ_LOG_ERROR, "frame %d is before first cached frame %d \n", frame, h->first_frame);
        return -1;
    }
    if (frame > h->first_frame + h->cur_size - 1 && !h->eof)
        fill_cache(h, frame);
    if (frame >= h->first_frame + h->cur_size)
        return h->eof_code ? h->eof_code : YATZ_CLI_INPUT_ERROR;
    // A full window has first_frame in slot 0. After the end it is aligned to the right instead,
    // with frame eof - 1 in the last slot: size 5 and eof 2 put frame 0 in slot 3.
    int idx = frame - (h->eof ? h->eof - h->max_size : h->first_frame);
    *output = *h->cache[idx];
    return 0;
}

int release_frame(hnd_t, yatz_cli_pic*, int)
{
    // Every frame was given back upstream when it was copied.
    return 0;
}

void free_filter(hnd_t handle)
{
    cache_hnd* h = (cache_hnd*)handle;
    h->prev_filter.free(h->prev_hnd);
    for (int i = 0; h->cache[i]; i++) {
        yatz_cli_pic_clean(h->cache[i]);
        free(h->cache[i]);
    }
    free(h->cache);
    free(h);
}

// Named in the chain by the user, the option text would be taken for a
// number of frames; only select_every sizes a cache.
int init_from_chain(hnd_t*, yatz_cli_vid_filter*, yatz_cli_stream_info*, yatz_param*, char*)
{
    yatz_cli_log("cache", YATZ_LOG_ERROR, "the cache is made by select_every and cannot be named in the chain\n");
    return -1;
}

} // namespace

int yatz_cache_init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, int size)
{
    // No window is wanted, so the chain stays as it was.
    if (size <= 0)
        return 0;
    cache_hnd* h = (cache_hnd*)calloc(1, sizeof(cache_hnd));
    if (!h)
        return -1;
    h->max_size = size;
    // The extra zeroed entry ends the list that free_filter walks.
    h->cache = (yatz_cli_pic**)calloc((size_t)size + 1, sizeof(yatz_cli_pic*));
    if (!h->cache) {
        free(h);
        return -1;
    }
    for (int i = 0; i < size; i++) {
        h->cache[i] = (yatz_cli_pic*)calloc(1, sizeof(yatz_cli_pic));
        if (!h->cache[i] || yatz_cli_pic_alloc(h->cache[i], info->csp, info->width, info->height)) {
            // Stops at a slot whose calloc failed, but includes the one whose picture allocation
            // failed.
            for (int j = 0; j <= i && h->cache[j]; j++) {
                yatz_cli_pic_clean(h->cache[j]);
                free(h->cache[j]);
            }
            free(h->cache);
            free(h);
            return -1;
        }
    }
    // The chain is taken over only after the allocations succeeded, so a failure leaves the
    // caller's filter and handle unchanged.
    h->prev_filter = *filter;
    h->prev_hnd = *handle;
    *handle = h;
    *filter = yatz_cache_filter;
    return 0;
}

yatz_cli_vid_filter yatz_cache_filter = {"cache", nullptr, init_from_chain, get_frame, release_frame, free_filter, nullptr};
