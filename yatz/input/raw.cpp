// Headerless planar or packed pictures, sized from the command line or the
// file name.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/input/input.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// "%dx%d" with 64-bit saturating numbers, so out-of-range sides reach the
// size check instead of wrapping; returns how many numbers were read.
int scan_resolution(const char* s, int64_t* width, int64_t* height)
{
    int64_t* out[2] = {width, height};
    for (int i = 0; i < 2; i++) {
        // A missing 'x' ends the scan with only the width stored, so "1920p" gives 1.
        if (i == 1 && *s++ != 'x')
            return 1;
        while (isspace((unsigned char)*s))
            s++;
        int64_t sign = 1;
        if (*s == '+' || *s == '-')
            sign = *s++ == '-' ? -1 : 1;
        // Without a digit here the result is 0 for a missing width or 1 for a missing height, and
        // that output keeps the value the caller gave it.
        if (!isdigit((unsigned char)*s))
            return i;
        int64_t v = 0;
        // Once v passes INT32_MAX further digits are consumed but not added: 99999999999 stops at
        // 9999999999, still too large for an int, and s ends up at the character after the number.
        for (; isdigit((unsigned char)*s); s++)
            if (v <= INT32_MAX)
                v = v * 10 + (*s - '0');
        *out[i] = sign * v;
    }
    return 2;
}

int fail(yatz_cli_reader* h, const char* msg, ...) __attribute__((format(printf, 2, 3)));
// Frees the reader and returns -1, so open_file can leave through it at any point after the
// allocation. A null msg skips the log line.
int fail(yatz_cli_reader* h, const char* msg, ...)
{
    if (msg) {
        va_list arg;
        va_start(arg, msg);
        char text[256];
        vsnprintf(text, sizeof(text), msg, arg);
        va_end(arg);
        yatz_cli_log("raw", YATZ_LOG_ERROR, "%s", text);
    }
    yatz_cli_reader_free(h);
    return -1;
}

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options* opt)
{
    yatz_cli_reader* h = (yatz_cli_reader*)calloc(1, sizeof(yatz_cli_reader));
    if (!h)
        return -1;
    h->module = "raw";

    int64_t width = 0, height = 0;
    // A given resolution replaces the search of the name. In the name each digit is tried as a
    // start until a full pair is found; a lone number may leave a width behind, but the height
    // then stays 0 and is refused below.
    if (opt->resolution)
        scan_resolution(opt->resolution, &width, &height);
    else
        for (const char* p = psz_filename; *p; p++)
            if (isdigit((unsigned char)*p) && scan_resolution(p, &width, &height) == 2)
                break;
    if (!width || !height)
        return fail(h, "raw input requires a resolution.\n");

    if (opt->colorspace) {
        // The table is searched downwards, and reaching YATZ_CSP_NONE means that no name matched.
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

    // The sides are checked while still 64 bits wide, before the casts to int below.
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
        // Nothing has been read yet, so the current position is where the first frame starts.
        h->data_offset = ftello(h->fh);
        if (h->data_offset < 0 || yatz_cli_reader_open_regular(h, false))
            return fail(h, nullptr);
    }
    info->num_frames = yatz_cli_reader_frame_total(h);

    *p_handle = h;
    return 0;
}

} // namespace

// Only opening is specific to raw pictures; the other entries are the shared reader functions,
// which work on the handle open_file stored.
const yatz_cli_input yatz_raw_input = {open_file, yatz_cli_reader_picture_alloc, yatz_cli_reader_read_frame,
                                  yatz_cli_reader_release_frame, yatz_cli_reader_picture_clean,
                                  yatz_cli_reader_close_file};
