/*
 * Copies pictures plane by plane and row by row, after checking that both have the same format, so
 * that source and target may use different strides.
 */
#include "yatz/filters/internal.h"

#include "yatz/cli.h"
#include "yatz/yatz.h"

#include <cstring>

void yatz_cli_plane_copy(uint8_t* dst, int i_dst, const uint8_t* src, int i_src, int w, int h)
{
    // w counts bytes, and padding beyond it is left untouched.
    for (; h > 0; h--, dst += i_dst, src += i_src)
        memcpy(dst, src, (size_t)w);
}

int yatz_cli_pic_copy(yatz_cli_pic* out, yatz_cli_pic* in)
{
    const yatz_cli_csp* row = yatz_cli_get_csp(in->csp);
    if (!row) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "invalid colorspace arg %d\n", in->csp);
        return -1;
    }
    if (in->csp != out->csp || in->width != out->width || in->height != out->height) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "incompatible frame properties\n");
        return -1;
    }
    // Reached only after the checks, so a refused copy leaves out unchanged.
    out->pts = in->pts;
    out->duration = in->duration;
    out->opaque = in->opaque;
    int depth_factor = yatz_cli_csp_depth_factor(in->csp);
    for (int i = 0; i < out->planes; i++) {
        // The table holds each plane's size relative to the picture: ratios of 0.5 at 640x480 give
        // 240 rows of 320 samples, or 640 bytes at a depth factor of 2.
        int rows = (int)(in->height * row->height[i]);
        int row_bytes = (int)(in->width * row->width[i]) * depth_factor;
        yatz_cli_plane_copy(out->plane[i], out->stride[i], in->plane[i], in->stride[i], row_bytes, rows);
    }
    return 0;
}
