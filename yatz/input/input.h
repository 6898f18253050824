// The front end's pictures, colour spaces, stream description and input
// module interface, with the services that size, allocate and map pictures.
// Samples are never converted here (the filters do that); yatz10 uses these
// records unchanged.
#ifndef YATZ_INPUT_INPUT_H
#define YATZ_INPUT_INPUT_H

#include <cstdint>
#include <cstdio>

typedef void* hnd_t;

// The 0x4000 flag marks a picture whose planes the colour-space table does
// not describe; such a picture gets no planes from these services.
#define YATZ_CLI_CSP_OTHER 0x4000

// One row of yatz_cli_csps. A width factor is bytes (16-bit samples with the
// high-depth flag) per picture column of the plane; the moduli are the
// granularity in which a picture of the colour space may be sized or cropped.
struct yatz_cli_csp
{
    const char* name;
    int         planes;
    float       width[4];
    float       height[4];
    int         mod_width;
    int         mod_height;
};

// Rows for codes 0 to 15 (YATZ_CSP_MAX rows).
extern const yatz_cli_csp yatz_cli_csps[];

struct yatz_cli_pic
{
    int      csp;    // code and flags
    int      width;  // pixels
    int      height;
    int      planes;
    uint8_t* plane[4];
    int      stride[4]; // bytes per row
    int64_t  pts;       // in the stream's time base
    int64_t  duration;  // same unit; 0 when the producer sets none
    void*    opaque;    // private data of the producing module or filter
};

// The stream as one module hands it to the next.
struct yatz_cli_stream_info
{
    int      csp;
    uint32_t fps_num;
    uint32_t fps_den;
    int      fullrange;
    int      width;
    int      height;
    int      interlaced;
    int      num_frames; // 0 when unknown (a pipe)
    uint32_t sar_width;  // 0 when not given
    uint32_t sar_height;
    int      tff;
    int      thread_safe;
    uint32_t timebase_num;
    uint32_t timebase_den;
    int      vfr;
};

// What main hands to an input module's open_file.
struct yatz_cli_input_options
{
    char* index_file;
    char* format;
    char* resolution; // "WxH"
    char* colorspace;
    int   bit_depth; // default 8
    char* timebase;
    int   seek;
    int   progress;
    int   output_csp;
    int   output_range; // -1 auto, 0 tv, 1 pc
    int   input_range;
};

// An input module: a constant table of operations.
struct yatz_cli_input
{
    int (*open_file)(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options* opt);
    int (*picture_alloc)(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height);
    int (*read_frame)(yatz_cli_pic* pic, hnd_t handle, int i_frame);
    int (*release_frame)(yatz_cli_pic* pic, hnd_t handle);
    void (*picture_clean)(yatz_cli_pic* pic, hnd_t handle);
    int (*close_file)(hnd_t handle);
};

struct yatz_cli_mmap_state
{
    int align_mask; // page size - 1
    int fd;
};

bool yatz_cli_csp_is_invalid(int csp);
const yatz_cli_csp* yatz_cli_get_csp(int csp);
int yatz_cli_csp_depth_factor(int csp);
uint64_t yatz_cli_pic_plane_size(int csp, int width, int height, int plane);
// The bytes of all planes of one picture.
uint64_t yatz_cli_pic_size(int csp, int width, int height);
int yatz_cli_pic_alloc(yatz_cli_pic* pic, int csp, int width, int height);
int yatz_cli_pic_init_noalloc(yatz_cli_pic* pic, int csp, int width, int height);
void yatz_cli_pic_clean(yatz_cli_pic* pic);

// The size check every reader applies before it sizes a frame: both sides
// at least 1 and within the library's largest picture, and whole multiples
// of the colour space's moduli (planes of other sizes would be overrun).
// Logs under the reader's name and returns -1 when the size is refused.
int yatz_cli_check_resolution(const char* name, int csp, int64_t width, int64_t height);

int yatz_cli_mmap_init(yatz_cli_mmap_state* h, FILE* fh);
// Null when the range does not lie wholly inside the file as it is now
// (pages past the end would fault on access) or the system refuses.
void* yatz_cli_mmap(yatz_cli_mmap_state* h, int64_t offset, int64_t size);
int yatz_cli_munmap(yatz_cli_mmap_state* h, void* addr, int64_t size);
void yatz_cli_mmap_close(yatz_cli_mmap_state* h);

// Pieces the raw and YUV4MPEG2 readers share.
// "-" is standard input; any other name is opened for reading.
FILE* yatz_cli_open_stream(const char* filename);
// Each plane's sample count into samples[], the frame's bytes returned.
uint64_t yatz_cli_plane_samples(int csp, int width, int height, uint64_t samples[4]);
// Reads samples[i] samples of each plane in order; -1 on a short read.
int yatz_cli_read_planes(yatz_cli_pic* pic, FILE* fh, const uint64_t samples[4]);
// Points planes 1 and up just behind the plane before them (a mapped frame
// whose plane 0 is set).
void yatz_cli_point_planes(yatz_cli_pic* pic, const uint64_t samples[4]);
// Moves samples of 9 to 15 significant bits to the 16-bit scale in place.
void yatz_cli_widen_planes(yatz_cli_pic* pic, const uint64_t samples[4], int bit_depth);
// The stream's size in bytes, found by seeking to its end; the position is
// restored. -1 when the stream cannot seek.
int64_t yatz_cli_file_size(FILE* fh);
// The whole frames in a regular file of this many bytes, at most INT_MAX.
int yatz_cli_frame_count(int64_t bytes, uint64_t frame_size);

// The state of both file readers (raw and YUV4MPEG2), their handle.
struct yatz_cli_reader
{
    FILE*               fh;
    int                 next_frame;       // the frame the stream position stands at
    int                 data_offset;      // bytes before frame 0 (a sequence header)
    int                 frame_header_len; // bytes before the planes of a frame; 0 unless a regular file
    uint64_t            frame_size;       // bytes: frame header and all planes
    uint64_t            plane_size[4];    // samples, not bytes
    int                 bit_depth;
    yatz_cli_mmap_state mmap;
    int                 use_mmap;
    int                 num_frames; // whole frames of a regular file; 0 on a pipe
    // One frame at the stream position, or (mapped) checked at plane 0.
    int (*read_one)(yatz_cli_pic* pic, yatz_cli_reader* h);
};
// On a regular file: the frame count, and mapping when the samples need no
// widening. Returns the frame count (0: empty).
int yatz_cli_reader_count_frames(yatz_cli_reader* h);
// The slots both readers share. Frames at or past a regular file's frame
// count fail: a mapping there would fault on access.
int yatz_cli_reader_picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height);
int yatz_cli_reader_read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame);
int yatz_cli_reader_release_frame(yatz_cli_pic* pic, hnd_t handle);
void yatz_cli_reader_picture_clean(yatz_cli_pic* pic, hnd_t handle);
int yatz_cli_reader_close_file(hnd_t handle);

// The chosen input module, copied in by main; the source filter reads it.
extern yatz_cli_input cli_input;

extern const yatz_cli_input raw_input;
extern const yatz_cli_input y4m_input;
// Reads AviSynth scripts, or other media through a source function, from
// the scripting library "libavxsynth.so" loaded at run time.
extern const yatz_cli_input avs_input;
// Wraps the module in cli_input and its handle: the pts come from the
// timecode file named to open_file.
extern const yatz_cli_input timecode_input;
// Wraps the module in cli_input and its handle, reading the frame after the
// one asked for on a worker thread.
extern const yatz_cli_input thread_input;

#endif
