// YUV4MPEG2 streams: a header line, then frames each led by a "FRAME" line.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/input/input.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define Y4M_MAGIC        "YUV4MPEG2"
#define Y4M_FRAME_MAGIC  "FRAME"
// The format sets no length for its lines, and headers with several X tags
// run past 80 bytes. A bound is still kept, so that a file that is no
// YUV4MPEG2 stream is not read whole in search of a line feed.
#define Y4M_MAX_LINE     4096
#define Y4M_MIN_FRAME    6 // "FRAME" and the line feed
#define Y4M_SHORT_LINE   64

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
    yatz_cli_reader_free(h);
    return -1;
}

// Why a frame line of len bytes (its line feed included) is not one; null
// when it is. The magic is "FRAME" followed by the line feed or by blank-
// separated parameters, which are ignored.
const char* frame_line_fault(const char* line, int len)
{
    if (len < Y4M_MIN_FRAME)
        return "bad frame header length";
    if (memcmp(line, Y4M_FRAME_MAGIC, 5) || (line[5] != ' ' && line[5] != '\n'))
        return "bad frame header magic";
    return nullptr;
}

// The frame line of frame n on a stream that is not a regular file.
int read_frame_line(yatz_cli_reader* h, int n)
{
    char line[Y4M_MAX_LINE];
    int len = 0, c = fgetc(h->fh);
    if (c == EOF)
        return ferror(h->fh) ? YATZ_CLI_INPUT_ERROR : YATZ_CLI_INPUT_END;
    line[len++] = (char)c;
    while (c != '\n' && len < Y4M_MAX_LINE && (c = fgetc(h->fh)) != EOF)
        line[len++] = (char)c;
    const char* fault;
    if (c != '\n')
        fault = c == EOF ? "truncated frame header" : "bad frame header length";
    else
        fault = frame_line_fault(line, len);
    if (fault) {
        yatz_cli_log("y4m", YATZ_LOG_ERROR, "%s in frame %d\n", fault, n);
        return YATZ_CLI_INPUT_ERROR;
    }
    return 0;
}

// Reads up to size bytes at offset; the count read.
size_t read_at(int fd, char* buf, size_t size, int64_t offset)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buf + done, size - done, (off_t)(offset + (int64_t)done));
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return done;
}

// Finds the planes of every frame of a regular file, whose frame lines may
// differ in length, up to the first frame that is damaged or cut short.
int index_frames(yatz_cli_reader* h)
{
    int64_t file_size = yatz_cli_file_size(h->fh);
    if (file_size < 0)
        return -1;
    int fd = fileno(h->fh);
    int capacity = 0;
    int64_t offset = h->data_offset;
    char line[Y4M_MAX_LINE];
    for (int n = 0; offset < file_size && n < INT_MAX; n++) {
        // Frame lines are short: the first bytes are read alone, the rest of
        // the bound only when they hold no line feed.
        const size_t want = (size_t)std::min<int64_t>(Y4M_MAX_LINE, file_size - offset);
        const size_t first = std::min<size_t>(want, Y4M_SHORT_LINE);
        size_t got = read_at(fd, line, first, offset);
        const char* lf = (const char*)memchr(line, '\n', got);
        if (!lf && got == first && first < want) {
            got += read_at(fd, line + got, want - got, offset + (int64_t)got);
            lf = (const char*)memchr(line + first, '\n', got - first);
        }
        const char* fault;
        if (!lf)
            fault = got < Y4M_MAX_LINE ? "truncated frame header" : "bad frame header length";
        else
            fault = frame_line_fault(line, (int)(lf - line) + 1);
        if (fault) {
            yatz_cli_reader_damaged(h, n, "%s in frame %d\n", fault, n);
            return 0;
        }
        int64_t planes = offset + (lf - line) + 1;
        if ((uint64_t)(file_size - planes) < h->frame_size) {
            yatz_cli_reader_damaged(h, n, "frame %d is truncated: %llu of %llu bytes\n", n,
                                    (unsigned long long)(file_size - planes), (unsigned long long)h->frame_size);
            return 0;
        }
        if (n == capacity) {
            capacity = capacity < INT_MAX / 2 ? std::max(2 * capacity, 64) : INT_MAX;
            int64_t* grown = (int64_t*)realloc(h->frame_offsets, (size_t)capacity * sizeof(int64_t));
            if (!grown) {
                log_error("out of memory for the frame index\n");
                return -1;
            }
            h->frame_offsets = grown;
        }
        h->frame_offsets[n] = planes;
        h->num_frames = n + 1;
        offset = planes + (int64_t)h->frame_size;
    }
    return 0;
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

// A ratio tag's value up to the next blank: two plain decimal numbers of
// at most 32 bits around a ':'. Both non-zero, they are reduced and stored;
// a zero leaves the stored pair as it was (F0:0 and A0:0 say "unknown").
// False for any other text: a sign or a wrapped number would give a rate or
// aspect nobody wrote (F25:-1 read as 25/4294967295).
bool parse_ratio(const char* value, uint32_t* num, uint32_t* den)
{
    uint64_t v[2] = {0, 0};
    const char* p = value;
    for (int i = 0; i < 2; i++) {
        if (i && *p++ != ':')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        for (; *p >= '0' && *p <= '9'; p++)
            if ((v[i] = v[i] * 10 + (uint64_t)(*p - '0')) > UINT32_MAX)
                return false;
    }
    if (*p && *p != ' ')
        return false;
    if (v[0] && v[1]) {
        uint32_t n = (uint32_t)v[0], d = (uint32_t)v[1];
        yatz_reduce_fraction(&n, &d);
        *num = n;
        *den = d;
    }
    return true;
}

// Logs a tag whose value cannot be read, the tag shown up to its blank.
void bad_tag(const char* what, const char* tag)
{
    yatz_cli_log("y4m", YATZ_LOG_ERROR, "bad %s `%.*s'\n", what, (int)strcspn(tag, " "), tag);
}

// The position just after the next blank, or the end of the tags.
char* after_blank(char* p, char* end)
{
    char* blank = strchr(p, ' ');
    return blank && blank < end ? blank + 1 : end;
}

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options*)
{
    yatz_cli_reader* h = (yatz_cli_reader*)calloc(1, sizeof(yatz_cli_reader));
    if (!h)
        return -1;
    h->module = "y4m";
    info->vfr = 0;
    h->fh = yatz_cli_open_stream(psz_filename);
    if (!h->fh)
        return fail(h, nullptr);

    char header[Y4M_MAX_LINE + 1];
    int len = 0, c = 0;
    while (len < Y4M_MAX_LINE && (c = fgetc(h->fh)) != EOF) {
        header[len++] = (char)c;
        if (c == '\n')
            break;
    }
    header[len] = 0;
    if (len < 9 || strncmp(header, Y4M_MAGIC, 9))
        return fail(h, "bad sequence header magic\n");
    if (header[len - 1] != '\n')
        return fail(h, "bad sequence header length\n");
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
            if (!parse_ratio(value, &info->fps_num, &info->fps_den)) {
                bad_tag("frame rate", p);
                return fail(h, nullptr);
            }
            p = after_blank(p, end);
            break;
        case 'A':
            if (!parse_ratio(value, &info->sar_width, &info->sar_height)) {
                bad_tag("sample aspect ratio", p);
                return fail(h, nullptr);
            }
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

    h->frame_size = yatz_cli_plane_samples(info->csp, info->width, info->height, h->plane_size);
    h->read_frame_line = read_frame_line;

    if (yatz_is_regular_file(h->fh)) {
        h->data_offset = ftello(h->fh);
        if (h->data_offset < 0 || index_frames(h) || yatz_cli_reader_open_regular(h, true))
            return fail(h, nullptr);
    }
    info->num_frames = yatz_cli_reader_frame_total(h);

    *p_handle = h;
    return 0;
}

} // namespace

const yatz_cli_input yatz_y4m_input = {open_file, yatz_cli_reader_picture_alloc, yatz_cli_reader_read_frame,
                                  yatz_cli_reader_release_frame, yatz_cli_reader_picture_clean,
                                  yatz_cli_reader_close_file};
