// The video filter chain: a stack of filters whose bottom is the source
// filter over the input module. A filter that joins keeps the record and
// state it replaces and forwards to them.
#ifndef YATZ_FILTERS_VIDEO_H
#define YATZ_FILTERS_VIDEO_H

#include "yatz/input/input.h"
#include "yatz/yatz.h"

struct yatz_cli_vid_filter
{
    const char* name;
    void (*help)(int longhelp);
    // Joins the chain (its state and record replace *handle and *filter)
    // when needed, updating info to what it delivers; 0 or nonzero.
    int (*init)(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, yatz_param* param,
                char* opt_string);
    int (*get_frame)(hnd_t handle, yatz_cli_pic* output, int frame);
    int (*release_frame)(hnd_t handle, yatz_cli_pic* pic, int frame);
    // Frees this filter, then those below it.
    void (*free)(hnd_t handle);
    yatz_cli_vid_filter* next;
};

extern yatz_cli_vid_filter yatz_source_filter;
extern yatz_cli_vid_filter yatz_resize_filter;
extern yatz_cli_vid_filter yatz_cache_filter;
extern yatz_cli_vid_filter yatz_fix_vfr_pts_filter;
extern yatz_cli_vid_filter yatz_select_every_filter;
extern yatz_cli_vid_filter yatz_crop_filter;
extern yatz_cli_vid_filter yatz_depth_filter;

// Source, cache, crop, fix_vfr_pts, resize, select_every, depth; a second
// call leaves the registry as it is.
void yatz_register_vid_filters();
int yatz_init_vid_filter(const char* name, hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info,
                         yatz_param* param, char* opt_string);
void yatz_vid_filter_help(int longhelp);

// A cache window of `size` frames over the chain (no join for size <= 0);
// select_every makes it. The registry's cache refuses a user's options.
int yatz_cache_init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, int size);

#endif
