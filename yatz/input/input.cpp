/*
 * Sizes, allocates and maps pictures from a table of colour-space factors, and on top of that
 * reads frames from a file or pipe. A regular file is measured once when opened and then read at
 * any frame number, by mapping or by seeking; a pipe runs forward, with next_frame tracking its
 * position. The use_mmap flag, set when a regular file is opened, decides who owns the planes, so
 * allocating, reading, releasing and cleaning a picture branch on it and must see the same value.
 * Damage found at opening is stored as text and logged when the frame concerned is asked for.
 */
#include "yatz/input/input.h"

#include "yatz/cli.h"
#include "yatz/common/common.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Indexed directly by the colour-space code, so the order of rows is fixed and the empty rows hold
// their places. The interleaved chroma plane of nv12 has width factor 1 because two half-width
// samples share each pair of columns.
const yatz_cli_csp yatz_cli_csps[] = {
    {nullptr, 0, {0}, {0}, 0, 0},
    {"i420", 3, {1, .5, .5}, {1, .5, .5}, 2, 2},
    {"yv12", 3, {1, .5, .5}, {1, .5, .5}, 2, 2},
    {"nv12", 2, {1, 1}, {1, .5}, 2, 2},
    {"nv21", 2, {1, 1}, {1, .5}, 2, 2},
    {"i422", 3, {1, .5, .5}, {1, 1, 1}, 2, 1},
    {"yv16", 3, {1, .5, .5}, {1, 1, 1}, 2, 1},
    {"nv16", 2, {1, 1}, {1, 1}, 2, 1},
    {"yuyv", 1, {2}, {1}, 2, 1},
    {"uyvy", 1, {2}, {1}, 2, 1},
    {nullptr, 0, {0}, {0}, 0, 0},
    {"i444", 3, {1, 1, 1}, {1, 1, 1}, 1, 1},
    {"yv24", 3, {1, 1, 1}, {1, 1, 1}, 1, 1},
    {"bgr", 1, {3}, {1}, 1, 1},
    {"bgra", 1, {4}, {1}, 1, 1},
    {"rgb", 1, {3}, {1}, 1, 1},
};
static_assert(sizeof(yatz_cli_csps) / sizeof(yatz_cli_csps[0]) == YATZ_CSP_MAX, "one row per colour-space code");

bool yatz_cli_csp_is_invalid(int csp)
{
    int code = csp & YATZ_CSP_MASK;
    // The flags are masked off before the range test, so YATZ_CLI_CSP_OTHER has to be tested on
    // the unmasked value.
    return code <= YATZ_CSP_NONE || code >= YATZ_CSP_MAX || code == YATZ_CSP_V210 || (csp & YATZ_CLI_CSP_OTHER);
}

const yatz_cli_csp* yatz_cli_get_csp(int csp)
{
    if (yatz_cli_csp_is_invalid(csp))
        return nullptr;
    return yatz_cli_csps + (csp & YATZ_CSP_MASK);
}

// Bytes per sample, with 0 for an invalid colour space; code that divides by it has to check for
// that.
int yatz_cli_csp_depth_factor(int csp)
{
    if (yatz_cli_csp_is_invalid(csp))
        return 0;
    return (csp & YATZ_CSP_HIGH_DEPTH) ? 2 : 1;
}

// Bytes of one plane, or 0 for an invalid colour space, plane or size. For i420 at 1920x1080,
// plane 1 has .5 * .5 * 4 = 1 quarter, so 2073600 * 1 / 4 = 518400 bytes, and twice that with the
// high-depth flag.
uint64_t yatz_cli_pic_plane_size(int csp, int width, int height, int plane)
{
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    if (!row || plane < 0 || plane >= row->planes || width < 0 || height < 0)
        return 0;
    // Every factor product of the table is a whole number of quarters, so
    // the size is exact in integers; a float product rounds pictures above
    // 2^24 samples (a 16886x1989 4:4:4 plane gains 2 bytes, and a file of two
    // such frames counts as one).
    const uint64_t quarters = (uint64_t)(row->width[plane] * row->height[plane] * 4.0f);
    uint64_t size = (uint64_t)width * (uint64_t)height * quarters / 4;
    if (csp & YATZ_CSP_HIGH_DEPTH)
        size *= 2;
    return size;
}

uint64_t yatz_cli_pic_size(int csp, int width, int height)
{
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    uint64_t size = 0;
    for (int i = 0; row && i < row->planes; i++)
        size += yatz_cli_pic_plane_size(csp, width, height, i);
    return size;
}

// Steps 1 and 2 of both initialisations, and the strides.
static const yatz_cli_csp* pic_init(yatz_cli_pic* pic, int csp, int width, int height)
{
    // Clearing comes first, so that a colour space without a row leaves a picture with no planes
    // and null pointers.
    memset(pic, 0, sizeof(*pic));
    pic->csp = csp;
    pic->width = width;
    pic->height = height;
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    if (!row)
        return nullptr;
    pic->planes = row->planes;
    int depth_factor = yatz_cli_csp_depth_factor(csp);
    for (int i = 0; i < pic->planes; i++)
        pic->stride[i] = (int)(width * row->width[i]) * depth_factor;
    return row;
}

// A colour space without a row succeeds with no planes. After a failure the planes already
// allocated stay in pic, for yatz_cli_pic_clean to free.
int yatz_cli_pic_alloc(yatz_cli_pic* pic, int csp, int width, int height)
{
    const yatz_cli_csp* row = pic_init(pic, csp, width, height);
    for (int i = 0; row && i < pic->planes; i++) {
        int rows = (int)(height * row->height[i]);
        // Multiplied in 64 bits, because the allocator is handed an int and a larger size has to
        // be refused before the cast.
        int64_t size = (int64_t)pic->stride[i] * rows;
        if (size < 0 || size > INT32_MAX)
            return -1;
        pic->plane[i] = (uint8_t*)yatz_malloc((int)size);
        if (!pic->plane[i])
            return -1;
    }
    return 0;
}

int yatz_cli_pic_init_noalloc(yatz_cli_pic* pic, int csp, int width, int height)
{
    pic_init(pic, csp, width, height);
    return 0;
}

void yatz_cli_pic_clean(yatz_cli_pic* pic)
{
    for (int i = 0; i < pic->planes; i++)
        yatz_free(pic->plane[i]);
    memset(pic, 0, sizeof(*pic));
}

int yatz_cli_check_resolution(const char* name, int csp, int64_t width, int64_t height)
{
    if (!yatz_picture_size_ok(width, height)) {
        yatz_cli_log(name, YATZ_LOG_ERROR, "unsupported resolution %lldx%lld (at most %d samples, sides at most %d)\n",
                     (long long)width, (long long)height, YATZ_MAX_PICTURE_SAMPLES, YATZ_MAX_PICTURE_SIDE);
        return -1;
    }
    // A colour space without a row skips the moduli. With i420 a width of 1921 is refused, while
    // i422 accepts an odd height because its vertical modulus is 1.
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    if (row && (width % row->mod_width || height % row->mod_height)) {
        yatz_cli_log(name, YATZ_LOG_ERROR, "resolution %lldx%lld is not a multiple of %dx%d for colorspace %s\n",
                     (long long)width, (long long)height, row->mod_width, row->mod_height, row->name);
        return -1;
    }
    return 0;
}

// Returns 0 on success and 1 on failure, which yatz_cli_reader_open_regular negates into use_mmap.
int yatz_cli_mmap_init(yatz_cli_mmap_state* h, FILE* fh)
{
    long page_size = sysconf(_SC_PAGESIZE);
    int fd = fileno(fh);
    if (page_size < 0 || fd < 0)
        return 1;
    h->align_mask = (int)(page_size - 1);
    h->fd = fd;
    return 0;
}

void* yatz_cli_mmap(yatz_cli_mmap_state* h, int64_t offset, int64_t size)
{
    struct stat st;
    // The comparison subtracts size from the file size, since offset + size could overflow.
    if (offset < 0 || size <= 0 || fstat(h->fd, &st) || offset > (int64_t)st.st_size - size)
        return nullptr;
    // mmap needs a page-aligned file offset, so the mapping starts earlier and the result points
    // into it. With 4096-byte pages, offset 10000 maps from 8192 and the returned address is 1808
    // bytes past the base.
    int64_t misalign = offset & h->align_mask;
    size_t length = (size_t)(size + misalign);
    // Catches a length that does not fit size_t where that is 32 bits wide.
    if ((int64_t)length != size + misalign)
        return nullptr;
    void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, h->fd, (off_t)(offset - misalign));
    if (base == MAP_FAILED)
        return nullptr;
    // Only a read-ahead hint, so its result does not matter.
    madvise(base, length, MADV_WILLNEED);
    return (uint8_t*)base + misalign;
}

// Rebuilds the page-aligned base and full length from the address yatz_cli_mmap returned; size
// must be the one given there, or part of the range stays mapped.
int yatz_cli_munmap(yatz_cli_mmap_state* h, void* addr, int64_t size)
{
    uintptr_t base = (uintptr_t)addr & ~(uintptr_t)h->align_mask;
    return munmap((void*)base, (size_t)(size + ((uintptr_t)addr - base)));
}

void yatz_cli_mmap_close(yatz_cli_mmap_state*) {}

FILE* yatz_cli_open_stream(const char* filename)
{
    if (!strcmp(filename, "-"))
        return stdin;
    return fopen(filename, "rb");
}

uint64_t yatz_cli_plane_samples(int csp, int width, int height, uint64_t samples[4])
{
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    int depth_factor = yatz_cli_csp_depth_factor(csp);
    uint64_t frame_size = 0;
    for (int i = 0; i < 4; i++) {
        uint64_t bytes = row && i < row->planes ? yatz_cli_pic_plane_size(csp, width, height, i) : 0;
        frame_size += bytes;
        // Planes the colour space lacks get 0 samples, and the test avoids dividing by the zero
        // depth factor of an invalid one.
        samples[i] = depth_factor ? bytes / depth_factor : 0;
    }
    return frame_size;
}

void yatz_cli_widen_planes(yatz_cli_pic* pic, const uint64_t samples[4], int bit_depth)
{
    // Depths 8 and 16 already fill their samples. This return also keeps mapped frames, which are
    // read-only, from being written to.
    if (!(bit_depth & 7))
        return;
    // The shift as a 16-bit product (the same low 16 bits), which the
    // compiler keeps in 16-bit lanes; a shift by a variable count it widens
    // to 32-bit lanes and packs back.
    const uint16_t scale = (uint16_t)(1 << (16 - bit_depth));
    for (int i = 0; i < pic->planes; i++) {
        uint16_t* p = (uint16_t*)pic->plane[i];
        for (uint64_t j = 0; j < samples[i]; j++)
            p[j] = (uint16_t)(p[j] * scale);
    }
}

int64_t yatz_cli_file_size(FILE* fh)
{
    off_t pos = ftello(fh);
    if (pos < 0 || fseeko(fh, 0, SEEK_END))
        return -1;
    off_t size = ftello(fh);
    if (fseeko(fh, pos, SEEK_SET))
        return -1;
    return size;
}

void yatz_cli_point_planes(yatz_cli_pic* pic, const uint64_t samples[4])
{
    // Sample counts become bytes through the depth factor. An 8-bit i420 frame of 1920x1080 has
    // plane 1 at byte 2073600 and plane 2 at 2592000.
    for (int i = 1; i < pic->planes; i++)
        pic->plane[i] = pic->plane[i - 1] + yatz_cli_csp_depth_factor(pic->csp) * samples[i - 1];
}

yatz_cli_input yatz_cli_active_input;

void yatz_cli_reader_damaged(yatz_cli_reader* h, int frame, const char* fmt, ...)
{
    va_list arg;
    va_start(arg, fmt);
    vsnprintf(h->damage, sizeof(h->damage), fmt, arg);
    va_end(arg);
    h->num_frames = frame;
}

int yatz_cli_reader_open_regular(yatz_cli_reader* h, bool indexed)
{
    h->regular = 1;
    if (!indexed) {
        int64_t size = yatz_cli_file_size(h->fh);
        // A failed size query (-1) and a file that ends within its header both count as no frame
        // data.
        uint64_t bytes = size > h->data_offset ? (uint64_t)(size - h->data_offset) : 0;
        uint64_t count = h->frame_size ? bytes / h->frame_size : 0;
        h->num_frames = count > INT_MAX ? INT_MAX : (int)count;
        // With frames of 3110400 bytes and 7000000 bytes of data, two frames are whole and 779200
        // bytes remain, so frame 2 is noted as damaged. At the INT_MAX cap the remainder may hold
        // whole frames and is not treated as damage.
        uint64_t rest = bytes - (uint64_t)h->num_frames * h->frame_size;
        if (h->num_frames && h->num_frames < INT_MAX && rest)
            yatz_cli_reader_damaged(h, h->num_frames, "frame %d is truncated: %llu of %llu bytes\n", h->num_frames,
                                    (unsigned long long)rest, (unsigned long long)h->frame_size);
    }
    if (!h->num_frames) {
        yatz_cli_log(h->module, YATZ_LOG_ERROR, "%s", h->damage[0] ? h->damage : "empty input file\n");
        return -1;
    }
    // Widening writes in place, which a read-only mapping forbids, so other depths are read into
    // allocated planes. Those planes also serve when mapping cannot be set up.
    if (!(h->bit_depth & 7))
        h->use_mmap = !yatz_cli_mmap_init(&h->mmap, h->fh);
    return 0;
}

int yatz_cli_reader_frame_total(const yatz_cli_reader* h)
{
    if (!h->regular)
        return 0;
    // In the example of two whole frames and a partial one this gives 3; the comparison keeps the
    // sum from overflowing.
    return h->num_frames + (h->damage[0] && h->num_frames < INT_MAX);
}

int yatz_cli_reader_picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    return (h->use_mmap ? yatz_cli_pic_init_noalloc : yatz_cli_pic_alloc)(pic, csp, width, height);
}

namespace {

// Reads the planes of frame n at the stream position. At the first byte of
// a frame without a frame line, the end of the stream is the end of the
// input; anywhere else it truncates the frame.
int read_planes(yatz_cli_reader* h, yatz_cli_pic* pic, int n, bool end_allowed)
{
    int depth_factor = yatz_cli_csp_depth_factor(pic->csp);
    uint64_t done = 0;
    for (int i = 0; i < pic->planes; i++) {
        size_t bytes = (size_t)(h->plane_size[i] * depth_factor);
        size_t got = fread(pic->plane[i], 1, bytes, h->fh);
        done += got;
        if (got != bytes) {
            // The count covers all planes, so a stream that ends after a complete luma plane is
            // truncated, not finished. A read error at the first byte is not a clean end either.
            if (!done && end_allowed && !ferror(h->fh))
                return YATZ_CLI_INPUT_END;
            yatz_cli_log(h->module, YATZ_LOG_ERROR, "frame %d is truncated: %llu of %llu bytes\n", n,
                         (unsigned long long)done, (unsigned long long)h->frame_size);
            return YATZ_CLI_INPUT_ERROR;
        }
    }
    return 0;
}

int read_sequential(yatz_cli_reader* h, yatz_cli_pic* pic, int n)
{
    int ret = h->read_frame_line ? h->read_frame_line(h, n) : 0;
    // Once a frame line has been read its planes must follow, so an end of stream there is an
    // error; without frame lines it may be the normal end.
    if (!ret)
        ret = read_planes(h, pic, n, !h->read_frame_line);
    return ret;
}

int read_regular(yatz_cli_reader* h, yatz_cli_pic* pic, int n)
{
    if (n >= h->num_frames) {
        // Only the frame directly after the readable ones reports the damage; later numbers simply
        // end the input.
        if (n > h->num_frames || !h->damage[0])
            return YATZ_CLI_INPUT_END;
        yatz_cli_log(h->module, YATZ_LOG_ERROR, "%s", h->damage);
        return YATZ_CLI_INPUT_ERROR;
    }
    int64_t offset = h->frame_offsets ? h->frame_offsets[n] : h->data_offset + (int64_t)n * (int64_t)h->frame_size;
    if (h->use_mmap) {
        pic->plane[0] = (uint8_t*)yatz_cli_mmap(&h->mmap, offset, (int64_t)h->frame_size);
        if (!pic->plane[0]) {
            // The file shrank since it was opened, or the system refused.
            yatz_cli_log(h->module, YATZ_LOG_ERROR, "frame %d cannot be mapped from the file\n", n);
            return YATZ_CLI_INPUT_ERROR;
        }
        yatz_cli_point_planes(pic, h->plane_size);
        return 0;
    }
    if (fseeko(h->fh, (off_t)offset, SEEK_SET)) {
        yatz_cli_log(h->module, YATZ_LOG_ERROR, "frame %d: seeking failed\n", n);
        return YATZ_CLI_INPUT_ERROR;
    }
    return read_planes(h, pic, n, false);
}

} // namespace

int yatz_cli_reader_read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    int ret;
    if (h->regular)
        ret = read_regular(h, pic, i_frame);
    else {
        // A stream is read forward: skipped frames are read and dropped.
        if (i_frame < h->next_frame)
            return YATZ_CLI_INPUT_ERROR;
        // Skipped frames land in pic and are overwritten by the next read, without being widened.
        for (ret = 0; !ret && h->next_frame < i_frame; h->next_frame++)
            ret = read_sequential(h, pic, h->next_frame);
        if (!ret)
            ret = read_sequential(h, pic, i_frame);
    }
    if (ret)
        return ret;
    yatz_cli_widen_planes(pic, h->plane_size, h->bit_depth);
    h->next_frame = i_frame + 1;
    return 0;
}

int yatz_cli_reader_release_frame(yatz_cli_pic* pic, hnd_t handle)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    // One mapping holds all planes, so plane 0 stands for the whole frame. This has to run before
    // the picture is cleaned, which clears that address.
    if (h->use_mmap)
        return yatz_cli_munmap(&h->mmap, pic->plane[0], (int64_t)h->frame_size);
    return 0;
}

void yatz_cli_reader_picture_clean(yatz_cli_pic* pic, hnd_t handle)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    // Mapped planes were not allocated, so they must not reach yatz_free; clearing the record is
    // enough.
    if (h->use_mmap)
        memset(pic, 0, sizeof(*pic));
    else
        yatz_cli_pic_clean(pic);
}

void yatz_cli_reader_free(yatz_cli_reader* h)
{
    if (h->use_mmap)
        yatz_cli_mmap_close(&h->mmap);
    if (h->fh)
        fclose(h->fh);
    free(h->frame_offsets);
    free(h);
}

int yatz_cli_reader_close_file(hnd_t handle)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    if (!h || !h->fh)
        return 0;
    yatz_cli_reader_free(h);
    return 0;
}
