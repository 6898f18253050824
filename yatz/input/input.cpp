#include "yatz/input/input.h"

#include "yatz/cli.h"
#include "yatz/common/common.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return code <= YATZ_CSP_NONE || code >= YATZ_CSP_MAX || code == YATZ_CSP_V210 || (csp & YATZ_CLI_CSP_OTHER);
}

const yatz_cli_csp* yatz_cli_get_csp(int csp)
{
    if (yatz_cli_csp_is_invalid(csp))
        return nullptr;
    return yatz_cli_csps + (csp & YATZ_CSP_MASK);
}

int yatz_cli_csp_depth_factor(int csp)
{
    if (yatz_cli_csp_is_invalid(csp))
        return 0;
    return (csp & YATZ_CSP_HIGH_DEPTH) ? 2 : 1;
}

uint64_t yatz_cli_pic_plane_size(int csp, int width, int height, int plane)
{
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    if (!row || plane < 0 || plane >= row->planes)
        return 0;
    float factor = row->width[plane] * row->height[plane];
    uint64_t size = (uint64_t)((float)((int64_t)width * height) * factor);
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

int yatz_cli_pic_alloc(yatz_cli_pic* pic, int csp, int width, int height)
{
    const yatz_cli_csp* row = pic_init(pic, csp, width, height);
    for (int i = 0; row && i < pic->planes; i++) {
        int rows = (int)(height * row->height[i]);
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
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    if (row && (width % row->mod_width || height % row->mod_height)) {
        yatz_cli_log(name, YATZ_LOG_ERROR, "resolution %lldx%lld is not a multiple of %dx%d for colorspace %s\n",
                     (long long)width, (long long)height, row->mod_width, row->mod_height, row->name);
        return -1;
    }
    return 0;
}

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
    if (offset < 0 || size <= 0 || fstat(h->fd, &st) || offset > (int64_t)st.st_size - size)
        return nullptr;
    int64_t misalign = offset & h->align_mask;
    size_t length = (size_t)(size + misalign);
    if ((int64_t)length != size + misalign)
        return nullptr;
    void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, h->fd, (off_t)(offset - misalign));
    if (base == MAP_FAILED)
        return nullptr;
    madvise(base, length, MADV_WILLNEED);
    return (uint8_t*)base + misalign;
}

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
        samples[i] = depth_factor ? bytes / depth_factor : 0;
    }
    return frame_size;
}

int yatz_cli_read_planes(yatz_cli_pic* pic, FILE* fh, const uint64_t samples[4])
{
    size_t depth_factor = (size_t)yatz_cli_csp_depth_factor(pic->csp);
    for (int i = 0; i < pic->planes; i++)
        if (fread(pic->plane[i], depth_factor, (size_t)samples[i], fh) != samples[i])
            return -1;
    return 0;
}

void yatz_cli_widen_planes(yatz_cli_pic* pic, const uint64_t samples[4], int bit_depth)
{
    if (!(bit_depth & 7))
        return;
    int shift = 16 - bit_depth;
    for (int i = 0; i < pic->planes; i++) {
        uint16_t* p = (uint16_t*)pic->plane[i];
        for (uint64_t j = 0; j < samples[i]; j++)
            p[j] = (uint16_t)(p[j] << shift);
    }
}

int yatz_cli_frame_count(int64_t bytes, uint64_t frame_size)
{
    if (bytes <= 0 || !frame_size)
        return 0;
    uint64_t count = (uint64_t)bytes / frame_size;
    return count > INT_MAX ? INT_MAX : (int)count;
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
    for (int i = 1; i < pic->planes; i++)
        pic->plane[i] = pic->plane[i - 1] + yatz_cli_csp_depth_factor(pic->csp) * samples[i - 1];
}

yatz_cli_input cli_input;

int yatz_cli_reader_count_frames(yatz_cli_reader* h)
{
    h->num_frames = yatz_cli_frame_count(yatz_cli_file_size(h->fh) - h->data_offset, h->frame_size);
    if (h->num_frames && !(h->bit_depth & 7))
        h->use_mmap = !yatz_cli_mmap_init(&h->mmap, h->fh);
    return h->num_frames;
}

int yatz_cli_reader_picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    return (h->use_mmap ? yatz_cli_pic_init_noalloc : yatz_cli_pic_alloc)(pic, csp, width, height);
}

int yatz_cli_reader_read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    if (h->num_frames && i_frame >= h->num_frames)
        return -1;
    int64_t offset = h->data_offset + (int64_t)i_frame * (int64_t)h->frame_size;
    if (h->use_mmap) {
        pic->plane[0] = (uint8_t*)yatz_cli_mmap(&h->mmap, offset, (int64_t)h->frame_size);
        if (!pic->plane[0])
            return -1;
    } else if (i_frame > h->next_frame) {
        if (h->num_frames) {
            if (fseeko(h->fh, (off_t)offset, SEEK_SET))
                return -1;
        } else
            for (; h->next_frame < i_frame; h->next_frame++)
                if (h->read_one(pic, h))
                    return -1;
    }
    if (h->read_one(pic, h)) {
        if (h->use_mmap)
            yatz_cli_munmap(&h->mmap, pic->plane[0], (int64_t)h->frame_size);
        return -1;
    }
    if (h->use_mmap) {
        pic->plane[0] += h->frame_header_len;
        yatz_cli_point_planes(pic, h->plane_size);
    }
    yatz_cli_widen_planes(pic, h->plane_size, h->bit_depth);
    h->next_frame = i_frame + 1;
    return 0;
}

int yatz_cli_reader_release_frame(yatz_cli_pic* pic, hnd_t handle)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    if (h->use_mmap)
        return yatz_cli_munmap(&h->mmap, pic->plane[0] - h->frame_header_len, (int64_t)h->frame_size);
    return 0;
}

void yatz_cli_reader_picture_clean(yatz_cli_pic* pic, hnd_t handle)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    if (h->use_mmap)
        memset(pic, 0, sizeof(*pic));
    else
        yatz_cli_pic_clean(pic);
}

int yatz_cli_reader_close_file(hnd_t handle)
{
    yatz_cli_reader* h = (yatz_cli_reader*)handle;
    if (!h || !h->fh)
        return 0;
    if (h->use_mmap)
        yatz_cli_mmap_close(&h->mmap);
    fclose(h->fh);
    free(h);
    return 0;
}
