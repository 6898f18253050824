/*
 * Keeps the known filters in a linked list threaded through their global records, and looks them
 * up by name to add them to a chain. Registration must come first, since lookup and help walk an
 * empty list before it.
 */
#include "yatz/filters/video.h"

#include "yatz/cli.h"

#include <initializer_list>
#include <strings.h>

namespace {

yatz_cli_vid_filter* first_filter = nullptr;

void register_vid_filter(yatz_cli_vid_filter* f)
{
    // p points at the link to fill, so an empty list needs no special case. Adding a record twice
    // would cut the list behind it, because its next is cleared.
    yatz_cli_vid_filter** p = &first_filter;
    while (*p)
        p = &(*p)->next;
    *p = f;
    f->next = nullptr;
}

} // namespace

void yatz_register_vid_filters()
{
    if (first_filter)
        return;
    for (yatz_cli_vid_filter* f : {&yatz_source_filter, &yatz_cache_filter, &yatz_crop_filter, &yatz_fix_vfr_pts_filter, &yatz_resize_filter,
                                   &yatz_select_every_filter, &yatz_depth_filter})
        register_vid_filter(f);
}

int yatz_init_vid_filter(const char* name, hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info,
                         yatz_param* param, char* opt_string)
{
    // Case is ignored, and a nonzero result of init becomes -1.
    for (yatz_cli_vid_filter* f = first_filter; f; f = f->next)
        if (!strcasecmp(name, f->name))
            return f->init(handle, filter, info, param, opt_string) ? -1 : 0;
    yatz_cli_log("yatz", YATZ_LOG_ERROR, "invalid filter `%s'\n", name);
    return -1;
}

void yatz_vid_filter_help(int longhelp)
{
    for (yatz_cli_vid_filter* f = first_filter; f; f = f->next)
        if (f->help)
            f->help(longhelp);
}
