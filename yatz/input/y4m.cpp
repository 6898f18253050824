// YUV4MPEG2 streams: a header line, then frames each led by a "FRAME" line.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/input/input.h"

#include <cstdlib>
#include <cstring>

#define Y4M_MAGIC        "YUV4MPEG2"
#define Y4M_FRAME_MAGIC  "FRAME"
#define Y4M_MAX_HEADER   80
#define Y4M_MIN_FRAME    6 // "FRAME" and the line feed

namespace {

// Not a colour-space code: a 'C' value the reader does not handle.
const int CSP_UNHANDLED = -1;

void log_error(const char* msg)
{
    yatz_cli_log("y4m", YATZ_LOG_ERROR, "%s", msg);
}

int fail(yatz_cli_reader* h, const char* msg)
{
    if (msg)
        log_error(msg);
    if (h->fh)
        fclose(h->fh);
    free(h);
    return -1;
}

// A 'C' value (or the text after "YSCSS="): the colour space from its first
// three characters and the depth after a 'p' (420p10), 8 without one.
int parse_csp_and_depth(const char* value, int* bit_depth)
{
    int csp = CSP_UNHANDLED;
    if (!strncmp("420", value, 3))
        csp = YATZ_CSP_I420;
    else if (!strncmp("422", value, 3))
        csp = YATZ_CSP_I422;
    else if (!strncmp("444", value, 3) && strncmp("444alpha", value, 8))
        csp = YATZ_CSP_I444;
    if (sscanf(value, "%*d%*[pP]%d", bit_depth) != 1)
        *bit_depth = 8;
    return csp;
}

// A "%u:%u" value with both numbers non-zero, reduced; otherwise unchanged.
void parse_ratio(const char* value, uint32_t* num, uint32_t* den)
{
    uint32_t n, d;
    if (sscanf(value, "%u:%u", &n, &d) == 2 && n && d) {
        yatz_reduce_fraction(&n, &d);
        *num = n;
        *den = d;
    }
}

// The position just after the next blank, or the end of the tags.
char* after_blank(char* p, char* end)
{
    char* blank = strchr(p, ' ');
    return blank && blank < end ? blank + 1 : end;
}

// One frame at the stream position (or at the mapped plane 0).
int read_one(yatz_cli_pic* pic, yatz_cli_reader* h)
{
    char header[Y4M_MAX_HEADER];
    if (h->use_mmap) {
        const char* line = (const char*)pic->plane[0];
        int fhl = h->frame_header_len;
        const void* lf = fhl >= Y4M_MIN_FRAME ? memchr(line + 5, '\n', fhl - 5) : nullptr;
        if (lf != line + fhl - 1) {
            log_error("bad frame header length\n");
            return -1;
        }
        memcpy(header, line, 5);
    } else {
        if (fread(header, 1, 5, h->fh) != 5)
            return -1;
        int c = 0, i = 0;
        while (i < Y4M_MAX_HEADER - 5 && (c = fgetc(h->fh)) != EOF) {
            i++;
            if (c == '\n')
                break;
        }
        if (c != '\n') {
            log_error("bad frame header length\n");
            return -1;
        }
    }
    if (memcmp(header, Y4M_FRAME_MAGIC, 5)) {
        log_error("bad frame header magic\n");
        return -1;
    }
    return h->use_mmap ? 0 : yatz_cli_read_planes(pic, h->fh, h->plane_size);
}

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options*)
{
    yatz_cli_reader* h = (yatz_cli_reader*)calloc(1, sizeof(yatz_cli_reader));
    if (!h)
        return -1;
    info->vfr = 0;
    h->fh = yatz_cli_open_stream(psz_filename);
    if (!h->fh)
        return fail(h, nullptr);

    char header[Y4M_MAX_HEADER + 3];
    int len = 0, c = 0;
    while (len < Y4M_MAX_HEADER && (c = fgetc(h->fh)) != EOF) {
        header[len++] = (char)c;
        if (c == '\n')
            break;
    }
    header[len] = 0;
    if (len < 9 || strncmp(header, Y4M_MAGIC, 9))
        return fail(h, "bad sequence header magic\n");
    if (header[len - 1] != '\n')
        return fail(h, "bad sequence header length\n");
    h->data_offset = len;
    // The tags end at the line feed: no value, number or skip may run past it.
    char* end = header + len - 1;
    *end = 0;

    int64_t width = 0, height = 0;
    int csp = 0, alt_csp = 0, bit_depth = 8, alt_bit_depth = 8;
    for (char* p = header + 9; p < end;) {
        char tag = *p;
        char* value = p + 1;
        switch (tag) {
        case ' ':
            p++;
            break;
        case 'W':
        case 'H': {
            char* num_end;
            long long v = strtoll(value, &num_end, 10);
            *(tag == 'W' ? &width : &height) = v;
            p = num_end + 1;
            break;
        }
        case 'C':
            csp = parse_csp_and_depth(value, &bit_depth);
            p = after_blank(p, end);
            break;
        case 'I':
            if (*value == 't' || *value == 'b') {
                info->interlaced = 1;
                info->tff = *value == 't';
            } else if (*value == 'm')
                info->interlaced = 1;
            p += 3;
            break;
        case 'F':
            parse_ratio(value, &info->fps_num, &info->fps_den);
            p = after_blank(p, end);
            break;
        case 'A':
            parse_ratio(value, &info->sar_width, &info->sar_height);
            p = after_blank(p, end);
            break;
        case 'X':
            if (!strncmp("YSCSS=", value, 6))
                alt_csp = parse_csp_and_depth(value + 6, &alt_bit_depth);
            p = after_blank(p, end);
            break;
        default:
            p += 2;
            break;
        }
    }

    if (!csp) {
        csp = alt_csp ? alt_csp : YATZ_CSP_I420;
        bit_depth = alt_csp ? alt_bit_depth : 8;
    }
    if (csp == CSP_UNHANDLED)
        return fail(h, "colorspace unhandled\n");
    if (bit_depth < 8 || bit_depth > 16) {
        yatz_cli_log("y4m", YATZ_LOG_ERROR, "unsupported bit depth `%d'\n", bit_depth);
        return fail(h, nullptr);
    }
    h->bit_depth = bit_depth;
    info->thread_safe = 1;
    info->num_frames = 0;
    info->csp = csp | (bit_depth != 8 ? YATZ_CSP_HIGH_DEPTH : 0);
    if (yatz_cli_check_resolution("y4m", info->csp, width, height))
        return fail(h, nullptr);
    info->width = (int)width;
    info->height = (int)height;

    h->read_one = read_one;
    h->frame_size = yatz_cli_plane_samples(info->csp, info->width, info->height, h->plane_size);

    if (yatz_is_regular_file(h->fh)) {
        off_t pos = ftello(h->fh);
        int count = 0;
        while (count <= Y4M_MAX_HEADER && (c = fgetc(h->fh)) != EOF) {
            count++;
            if (c == '\n')
                break;
        }
        if (c != '\n' || count > Y4M_MAX_HEADER || count < Y4M_MIN_FRAME)
            return fail(h, "bad frame header length\n");
        h->frame_header_len = count;
        h->frame_size += count;
        if (fseeko(h->fh, pos, SEEK_SET))
            return fail(h, nullptr);
        if (!(info->num_frames = yatz_cli_reader_count_frames(h)))
            return fail(h, "empty input file\n");
    }

    *p_handle = h;
    return 0;
}

} // namespace

const yatz_cli_input y4m_input = {open_file, yatz_cli_reader_picture_alloc, yatz_cli_reader_read_frame,
                                  yatz_cli_reader_release_frame, yatz_cli_reader_picture_clean,
                                  yatz_cli_reader_close_file};
