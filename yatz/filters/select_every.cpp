// A repeating selection pattern: of every `step` input frames, the ones at
// the given offsets, in the order given.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/filters/filters.h"
#include "yatz/filters/video.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The pattern array is allocated at this size up front, because the number of offsets is known
// only after parsing.
#define MAX_PATTERN_SIZE 100

namespace {

struct selvry_hnd
{
    hnd_t               prev_hnd;
    yatz_cli_vid_filter prev_filter;
    int*                pattern;
    int                 pattern_len;
    int                 step_size;
    int                 vfr;
    // Running sum of the durations delivered so far; used for variable-rate input only.
    int64_t             pts;
};

// Expects a local h that this filter still owns alone. h comes from calloc, so a pattern not yet
// allocated is null and free accepts it.
#define FAIL_IF_ERROR(cond, ...)                                         \
    do {                                                                 \
        if (cond) {                                                      \
            yatz_cli_log("select_every", YATZ_LOG_ERROR, __VA_ARGS__);   \
            free(h->pattern);                                            \
            free(h);                                                     \
            return -1;                                                   \
        }                                                                \
    } while (0)

void help(int longhelp)
{
    printf("      select_every:step,offset1[,...]\n");
    if (!longhelp)
        return;
    printf("            apply a selection pattern to input frames\n"
           "            step: the number of frames in the pattern\n"
           "            offsets: the offset into the step to select a frame\n"
           "            see: http://avisynth.nl/index.php/Select#SelectEvery\n");
}

// Maps an output frame to an input frame by whole cycles plus the offset in the cycle. With step 4
// and offsets 0,3, frame 5 is pattern[1] + 2 * 4 = 11.
int get_frame(hnd_t handle, yatz_cli_pic* output, int frame)
{
    selvry_hnd* h = (selvry_hnd*)handle;
    int pat_frame = h->pattern[frame % h->pattern_len] + frame / h->pattern_len * h->step_size;
    if (int ret = h->prev_filter.get_frame(h->prev_hnd, output, pat_frame))
        return ret;
    // Selected frames can repeat or run backwards, so their own pts can't be passed on; new ones
    // are summed from the durations, which relies on frames being requested once each and in
    // order.
    if (h->vfr) {
        output->pts = h->pts;
        h->pts += output->duration;
    }
    return 0;
}

int release_frame(hnd_t handle, yatz_cli_pic* pic, int frame)
{
    selvry_hnd* h = (selvry_hnd*)handle;
    // Must be the same mapping as in get_frame, or the filter below would be told to release a
    // frame other than the one it delivered.
    int pat_frame = h->pattern[frame % h->pattern_len] + frame / h->pattern_len * h->step_size;
    return h->prev_filter.release_frame(h->prev_hnd, pic, pat_frame);
}

void free_filter(hnd_t handle)
{
    selvry_hnd* h = (selvry_hnd*)handle;
    h->prev_filter.free(h->prev_hnd);
    free(h->pattern);
    free(h);
}

int init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, yatz_param*, char* opt_string)
{
    selvry_hnd* h = (selvry_hnd*)calloc(1, sizeof(selvry_hnd));
    if (!h)
        return -1;
    h->pattern = (int*)malloc(sizeof(int) * MAX_PATTERN_SIZE);
    FAIL_IF_ERROR(!h->pattern, "malloc failed\n");
    h->step_size = 0;
    int offsets = 0;
    const char* s = opt_string ? opt_string : "";
    while (*s) {
        const char* end = strchr(s, ',');
        size_t len = end ? (size_t)(end - s) : strlen(s);
        // Empty items are skipped, so "4,,1" reads like "4,1".
        if (len) {
            char tok[64];
            snprintf(tok, sizeof(tok), "%.*s", (int)std::min(len, sizeof(tok) - 1), s);
            // Text that is no number becomes -1, which both the step check and the offset check
            // reject.
            int val = yatz_otoi(tok, -1);
            // A step_size of 0 means that no step has been read yet; the first item must therefore
            // be above 0, and later ones are offsets from 0 to step_size - 1.
            if (h->step_size) {
                FAIL_IF_ERROR(val < 0 || val >= h->step_size, "invalid offset `%s'\n", tok);
                // Tested before the store, so the 101st offset is refused and not written past the
                // array.
                FAIL_IF_ERROR(offsets == MAX_PATTERN_SIZE, "max pattern size %d reached\n", MAX_PATTERN_SIZE);
                h->pattern[offsets++] = val;
            } else {
                FAIL_IF_ERROR(val <= 0, "invalid step `%s'\n", tok);
                h->step_size = val;
            }
        }
        s += len + (end ? 1 : 0);
    }
    FAIL_IF_ERROR(!h->step_size, "no step size provided\n");
    FAIL_IF_ERROR(!offsets, "no offsets supplied\n");
    h->pattern_len = offsets;

    // The cache must reach back as far as the pattern rewinds.
    int max_rewind = 0;
    int min = h->step_size;
    // Walking backwards, min is the smallest offset from i to the end, and the entry before it
    // needs a window from min up to itself. For step 4 and offsets 2,0,3 that is 2 - 0 + 1 = 3
    // frames; for 0,3 it stays 0.
    for (int i = h->pattern_len - 1; i >= 0; i--) {
        min = std::min(min, h->pattern[i]);
        if (i)
            max_rewind = std::max(max_rewind, h->pattern[i - 1] - min + 1);
        // Offsets lie below the step, so no window can be larger than this.
        if (max_rewind == h->step_size)
            break;
    }
    if (yatz_cache_init(handle, filter, info, max_rewind)) {
        free(h->pattern);
        free(h);
        return -1;
    }

    if (h->step_size != h->pattern_len) {
        // Widened to 64 bits because the product may exceed an int. 100 frames with 3 of every 4
        // selected become 75.
        info->num_frames = (int)((int64_t)info->num_frames * h->pattern_len / h->step_size);
        // Keeping 2 of every 4 frames turns 24 fps into 48/4, reduced to 12.
        info->fps_den *= (uint32_t)h->step_size;
        info->fps_num *= (uint32_t)h->pattern_len;
        yatz_reduce_fraction(&info->fps_num, &info->fps_den);
        if (info->vfr) {
            // The tick grows by the inverse of the rate change, so that fewer summed durations
            // still cover about the same time.
            info->timebase_den *= (uint32_t)h->pattern_len;
            info->timebase_num *= (uint32_t)h->step_size;
            yatz_reduce_fraction(&info->timebase_num, &info->timebase_den);
        }
    }
    h->pts = 0;
    h->vfr = info->vfr;
    // Read after yatz_cache_init, which may have replaced both: a cache then sits directly below
    // this filter.
    h->prev_filter = *filter;
    h->prev_hnd = *handle;
    *filter = yatz_select_every_filter;
    *handle = h;
    return 0;
}

} // namespace

yatz_cli_vid_filter yatz_select_every_filter = {"select_every", help, init, get_frame, release_frame, free_filter,
                                           nullptr};
