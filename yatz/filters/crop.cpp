// Edges removed by moving the plane pointers; no samples are copied.
#include "yatz/cli.h"
#include "yatz/filters/filters.h"
#include "yatz/filters/video.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The order is relied on: entry i fills crop[i], and the odd entries are the vertical ones.
const char* const optlist[] = {"left", "top", "right", "bottom", nullptr};

struct crop_hnd
{
    hnd_t               prev_hnd;
    yatz_cli_vid_filter prev_filter;
    int                 dims[4]; // left, top, output width, output height
    const yatz_cli_csp* csp;
};

// Frees opts on failure, so that variable must be in scope and either null or owned by the
// function.
#define FAIL_IF_ERROR(cond, ...)                                  \
    do {                                                          \
        if (cond) {                                               \
            yatz_cli_log("crop", YATZ_LOG_ERROR, __VA_ARGS__);    \
            free(opts);                                           \
            return -1;                                            \
        }                                                         \
    } while (0)

void help(int longhelp)
{
    printf("      crop:left,top,right,bottom\n");
    if (longhelp)
        printf("            removes pixels from the edges of the frame\n");
}

int get_frame(hnd_t handle, yatz_cli_pic* output, int frame)
{
    crop_hnd* h = (crop_hnd*)handle;
    if (int ret = h->prev_filter.get_frame(h->prev_hnd, output, frame))
        return ret;
    output->width = h->dims[2];
    output->height = h->dims[3];
    int depth_factor = yatz_cli_csp_depth_factor(output->csp);
    for (int i = 0; i < output->planes; i++) {
        // Each plane's size ratios scale the offset: top 16 at a height ratio of 0.5 skips 8 rows,
        // and left 16 at a width ratio of 0.5 with 2-byte samples skips 16 bytes. The stride is
        // kept, so rows still step through the uncropped frame.
        intptr_t rows = (intptr_t)(output->stride[i] * h->dims[1] * h->csp->height[i]);
        output->plane[i] += (intptr_t)(rows + depth_factor * h->csp->width[i] * h->dims[0]);
    }
    return 0;
}

int release_frame(hnd_t handle, yatz_cli_pic* pic, int frame)
{
    crop_hnd* h = (crop_hnd*)handle;
    // The picture goes back upstream with its plane pointers still moved and the cropped size.
    return h->prev_filter.release_frame(h->prev_hnd, pic, frame);
}

void free_filter(hnd_t handle)
{
    crop_hnd* h = (crop_hnd*)handle;
    h->prev_filter.free(h->prev_hnd);
    free(h);
}

int init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, yatz_param*, char* opt_string)
{
    char** opts = nullptr;
    FAIL_IF_ERROR(yatz_cli_csp_is_invalid(info->csp), "invalid csp %d\n", info->csp);
    opts = yatz_split_options(opt_string, optlist);
    if (!opts)
        return -1;

    const yatz_cli_csp* csp = yatz_cli_get_csp(info->csp);
    int crop[4];
    for (int i = 0; i < 4; i++) {
        char* opt = yatz_get_option(optlist[i], opts);
        FAIL_IF_ERROR(!opt, "%s crop value not specified\n", optlist[i]);
        crop[i] = yatz_otoi(opt, -1);
        FAIL_IF_ERROR(crop[i] < 0, "%s crop value `%s' is less than 0\n", optlist[i], opt);
        // Interlaced input doubles the vertical step, as its rows alternate between two fields: a
        // mod_height of 2 then asks for multiples of 4.
        int cur_mod = (i & 1) ? (csp->mod_height << info->interlaced) : csp->mod_width;
        FAIL_IF_ERROR(crop[i] % cur_mod, "%s crop value `%s' is not a multiple of %d\n", optlist[i], opt, cur_mod);
    }
    free(opts);
    // The later FAIL_IF_ERROR frees opts again, which does nothing only because it is null here.
    opts = nullptr;

    int width = info->width - crop[0] - crop[2];
    int height = info->height - crop[1] - crop[3];
    FAIL_IF_ERROR(width <= 0 || height <= 0, "invalid output resolution %dx%d\n", width, height);
    // Cropping nothing installs no filter and leaves the chain as it was.
    if (width == info->width && height == info->height)
        return 0;

    crop_hnd* h = (crop_hnd*)calloc(1, sizeof(crop_hnd));
    if (!h)
        return -1;
    h->csp = csp;
    h->dims[0] = crop[0];
    h->dims[1] = crop[1];
    h->dims[2] = width;
    h->dims[3] = height;
    yatz_cli_log("crop", YATZ_LOG_INFO, "cropping to %dx%d\n", width, height);
    // Filters set up after this one have to see the cropped size.
    info->width = width;
    info->height = height;
    // Saved before *filter is overwritten, since frames are fetched, released and freed through
    // this copy.
    h->prev_filter = *filter;
    h->prev_hnd = *handle;
    *handle = h;
    *filter = yatz_crop_filter;
    return 0;
}

} // namespace

yatz_cli_vid_filter yatz_crop_filter = {"crop", help, init, get_frame, release_frame, free_filter, nullptr};
