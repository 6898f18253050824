// Headerless planar or packed pictures, sized from the command line or the
// file name.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/input/input.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

struct raw_hnd
{
    FILE*               fh;
    int                 next_frame;
    uint64_t            plane_size[4]; // samples, not bytes
    uint64_t            frame_size;    // bytes
    int                 bit_depth;
    yatz_cli_mmap_state mmap;
    int                 use_mmap;
    int                 num_frames; // whole frames of a regular file; 0 on a pipe
};

// "%dx%d" with 64-bit saturating numbers, so out-of-range sides reach the
// size check instead of wrapping; returns how many numbers were read.
int scan_resolution(const char* s, int64_t* width, int64_t* height)
{
    int64_t* out[2] = {width, height};
    for (int i = 0; i < 2; i++) {
        if (i == 1 && *s++ != 'x')
            return 1;
        while (isspace((unsigned char)*s))
            s++;
        int64_t sign = 1;
        if (*s == '+' || *s == '-')
            sign = *s++ == '-' ? -1 : 1;
        if (!isdigit((unsigned char)*s))
            return i;
        int64_t v = 0;
        for (; isdigit((unsigned char)*s); s++)
            if (v <= INT32_MAX)
                v = v * 10 + (*s - '0');
        *out[i] = sign * v;
    }
    return 2;
}

int fail(raw_hnd* h, const char* msg, ...) __attribute__((format(printf, 2, 3)));
int fail(raw_hnd* h, const char* msg, ...)
{
    if (msg) {
        va_list arg;
        va_start(arg, msg);
        char text[256];
        vsnprintf(text, sizeof(text), msg, arg);
        va_end(arg);
        yatz_cli_log("raw", YATZ_LOG_ERROR, "%s", text);
    }
    if (h->fh)
        fclose(h->fh);
    free(h);
    return -1;
}

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options* opt)
{
    raw_hnd* h = (raw_hnd*)calloc(1, sizeof(raw_hnd));
    if (!h)
        return -1;

    int64_t width = 0, height = 0;
    if (opt->resolution)
        scan_resolution(opt->resolution, &width, &height);
    else
        for (const char* p = psz_filename; *p; p++)
            if (isdigit((unsigned char)*p) && scan_resolution(p, &width, &height) == 2)
                break;
    if (!width || !height)
        return fail(h, "raw input requires a resolution.\n");

    if (opt->colorspace) {
        for (info->csp = YATZ_CSP_MAX - 1; info->csp > YATZ_CSP_NONE; info->csp--)
            if (yatz_cli_csps[info->csp].name && !strcasecmp(yatz_cli_csps[info->csp].name, opt->colorspace))
                break;
        if (info->csp == YATZ_CSP_NONE)
            return fail(h, "unsupported colorspace `%s'\n", opt->colorspace);
    } else
        info->csp = YATZ_CSP_I420;

    h->bit_depth = opt->bit_depth;
    if (h->bit_depth < 8 || h->bit_depth > 16)
        return fail(h, "unsupported bit depth `%d'\n", h->bit_depth);
    if (h->bit_depth > 8)
        info->csp |= YATZ_CSP_HIGH_DEPTH;

    if (yatz_cli_check_resolution("raw", info->csp, width, height))
        return fail(h, nullptr);
    info->width = (int)width;
    info->height = (int)height;

    h->fh = yatz_cli_open_stream(psz_filename);
    if (!h->fh)
        return fail(h, nullptr);

    info->thread_safe = 1;
    info->num_frames = 0;
    info->vfr = 0;

    h->frame_size = yatz_cli_plane_samples(info->csp, info->width, info->height, h->plane_size);

    if (yatz_is_regular_file(h->fh)) {
        h->num_frames = info->num_frames = yatz_cli_frame_count(yatz_cli_file_size(h->fh), h->frame_size);
        if (!info->num_frames)
            return fail(h, "empty input file\n");
        if (!(h->bit_depth & 7))
            h->use_mmap = !yatz_cli_mmap_init(&h->mmap, h->fh);
    }

    *p_handle = h;
    return 0;
}

int picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height)
{
    raw_hnd* h = (raw_hnd*)handle;
    return (h->use_mmap ? yatz_cli_pic_init_noalloc : yatz_cli_pic_alloc)(pic, csp, width, height);
}

int read_frame_internal(yatz_cli_pic* pic, raw_hnd* h)
{
    if (h->use_mmap) {
        yatz_cli_point_planes(pic, h->plane_size);
        return 0;
    }
    return yatz_cli_read_planes(pic, h->fh, h->plane_size);
}

int read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame)
{
    raw_hnd* h = (raw_hnd*)handle;
    // A regular file ends at its last whole frame; reading or mapping past
    // it would fail late (or fault, mapped).
    if (h->num_frames && i_frame >= h->num_frames)
        return -1;
    if (h->use_mmap) {
        pic->plane[0] = (uint8_t*)yatz_cli_mmap(&h->mmap, (int64_t)i_frame * (int64_t)h->frame_size, (int64_t)h->frame_size);
        if (!pic->plane[0])
            return -1;
    } else if (i_frame > h->next_frame) {
        if (h->num_frames) {
            if (fseeko(h->fh, (off_t)((int64_t)i_frame * (int64_t)h->frame_size), SEEK_SET))
                return -1;
        } else
            for (; h->next_frame < i_frame; h->next_frame++)
                if (read_frame_internal(pic, h))
                    return -1;
    }
    if (read_frame_internal(pic, h))
        return -1;
    yatz_cli_widen_planes(pic, h->plane_size, h->bit_depth);
    h->next_frame = i_frame + 1;
    return 0;
}

int release_frame(yatz_cli_pic* pic, hnd_t handle)
{
    raw_hnd* h = (raw_hnd*)handle;
    if (h->use_mmap)
        return yatz_cli_munmap(&h->mmap, pic->plane[0], (int64_t)h->frame_size);
    return 0;
}

void picture_clean(yatz_cli_pic* pic, hnd_t handle)
{
    raw_hnd* h = (raw_hnd*)handle;
    if (h->use_mmap)
        memset(pic, 0, sizeof(*pic));
    else
        yatz_cli_pic_clean(pic);
}

int close_file(hnd_t handle)
{
    raw_hnd* h = (raw_hnd*)handle;
    if (!h || !h->fh)
        return 0;
    if (h->use_mmap)
        yatz_cli_mmap_close(&h->mmap);
    fclose(h->fh);
    free(h);
    return 0;
}

} // namespace

const yatz_cli_input raw_input = {open_file, picture_alloc, read_frame, release_frame, picture_clean, close_file};
