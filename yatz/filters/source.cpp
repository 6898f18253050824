// The bottom of the chain: frames straight from the input module.
#include "yatz/filters/video.h"

#include <cstdlib>

namespace {

// Holds the one picture that successive reads fill; cur_frame is the last number read, -1 before
// the first.
struct source_hnd
{
    yatz_cli_pic pic;
    hnd_t        hin;
    int          cur_frame;
};

int init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, yatz_param*, char*)
{
    source_hnd* h = (source_hnd*)calloc(1, sizeof(source_hnd));
    if (!h)
        return -1;
    h->cur_frame = -1;
    if (yatz_cli_active_input.picture_alloc(&h->pic, *handle, info->csp, info->width, info->height)) {
        free(h);
        return -1;
    }
    // At the bottom of the chain *handle arrives as the input module's handle. It is kept here
    // before being replaced, and on failure it stays with the caller.
    h->hin = *handle;
    *handle = h;
    *filter = yatz_source_filter;
    return 0;
}

int get_frame(hnd_t handle, yatz_cli_pic* output, int frame)
{
    source_hnd* h = (source_hnd*)handle;
    // Frames are read forward only, each once.
    if (frame <= h->cur_frame)
        return YATZ_CLI_INPUT_ERROR;
    if (int ret = yatz_cli_active_input.read_frame(&h->pic, h->hin, frame))
        return ret;
    // Advanced only after a successful read, so a failed number may be asked for again. The output
    // shares the planes of h->pic, which the next read may overwrite.
    h->cur_frame = frame;
    *output = h->pic;
    return 0;
}

int release_frame(hnd_t handle, yatz_cli_pic*, int)
{
    source_hnd* h = (source_hnd*)handle;
    // Releases the filter's own picture and not the caller's copy; an input without this entry
    // needs no release.
    if (yatz_cli_active_input.release_frame && yatz_cli_active_input.release_frame(&h->pic, h->hin))
        return -1;
    return 0;
}

void free_filter(hnd_t handle)
{
    source_hnd* h = (source_hnd*)handle;
    // The picture is cleaned while the input handle it is given is still open.
    yatz_cli_active_input.picture_clean(&h->pic, h->hin);
    yatz_cli_active_input.close_file(h->hin);
    free(h);
}

} // namespace

yatz_cli_vid_filter yatz_source_filter = {"source", nullptr, init, get_frame, release_frame, free_filter, nullptr};
