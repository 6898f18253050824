// This build scales and converts nothing: resize only checks that the
// stream already is what the encoder takes.
#include "yatz/cli.h"
#include "yatz/filters/video.h"

#include <cstring>

namespace {

int not_supported()
{
    yatz_cli_log("resize", YATZ_LOG_ERROR, "not compiled with swscale support\n");
    return -1;
}

int init(hnd_t*, yatz_cli_vid_filter*, yatz_cli_stream_info* info, yatz_param* param, char* opt_string)
{
    if (opt_string) {
        if (strcmp(opt_string, "normcsp") || (info->csp & YATZ_CLI_CSP_OTHER))
            return not_supported();
        return 0;
    }
    if (param->i_csp != info->csp || param->i_width != info->width || param->i_height != info->height ||
        param->vui.i_fullrange != info->fullrange)
        return not_supported();
    return 0;
}

} // namespace

yatz_cli_vid_filter yatz_resize_filter = {"resize", nullptr, init, nullptr, nullptr, nullptr, nullptr};
