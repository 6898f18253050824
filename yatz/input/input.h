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

// What read_frame returns besides 0: the input ended cleanly before the
// frame asked for (no message), or the frame could not be read (the reader
// has said why). The filters pass both on unchanged, so that main can tell
// a finished input from a damaged one.
#define YATZ_CLI_INPUT_END   1
#define YATZ_CLI_INPUT_ERROR -1

// An input module: a constant table of operations.
struct yatz_cli_input
{
    int (*open_file)(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options* opt);
    int (*picture_alloc)(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height);
    // 0, YATZ_CLI_INPUT_END or YATZ_CLI_INPUT_ERROR.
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
// Points planes 1 and up just behind the plane before them (a mapped frame
// whose plane 0 is set).
void yatz_cli_point_planes(yatz_cli_pic* pic, const uint64_t samples[4]);
// Moves samples of 9 to 15 significant bits to the 16-bit scale in place.
void yatz_cli_widen_planes(yatz_cli_pic* pic, const uint64_t samples[4], int bit_depth);
// The stream's size in bytes, found by seeking to its end; the position is
// restored. -1 when the stream cannot seek.
int64_t yatz_cli_file_size(FILE* fh);

// The state of both file readers (raw and YUV4MPEG2), their handle.
struct yatz_cli_reader
{
    FILE*               fh;
    const char*         module;      // the reader's name in its messages
    int                 regular;     // a regular file: sized, indexed and seekable
    int                 next_frame;  // the frame the stream position stands at (not regular)
    int64_t             data_offset; // where frame 0 starts (after a sequence header)
    uint64_t            frame_size;  // bytes of one frame's planes
    uint64_t            plane_size[4]; // samples, not bytes
    int                 bit_depth;
    yatz_cli_mmap_state mmap;
    int                 use_mmap;
    // A regular file: its readable frames, where the planes of each start
    // (null when frames follow each other without frame lines), and why the
    // frame after the last readable one cannot be read (empty when the file
    // ends cleanly there).
    int                 num_frames;
    int64_t*            frame_offsets;
    char                damage[160];
    // Not regular: reads the frame line before frame n's planes (null when
    // there is none). 0, YATZ_CLI_INPUT_END when the stream ends before it,
    // or YATZ_CLI_INPUT_ERROR after its message.
    int (*read_frame_line)(yatz_cli_reader* h, int frame);
};
// Sets up a regular file whose frames start at data_offset and follow each
// other, or (indexed) whose readable frames, frame_offsets and damage the
// reader has found: the frame count, the damage after the last whole frame,
// and mapping when the samples need no widening. -1 after "empty input
// file" when no frame can be read; the first frame's own damage is then
// logged instead.
int yatz_cli_reader_open_regular(yatz_cli_reader* h, bool indexed);
// Notes why frame `frame` of a regular file cannot be read; the reader's
// frame count ends before it.
void yatz_cli_reader_damaged(yatz_cli_reader* h, int frame, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The stream information's frame count: the readable frames, and a damaged
// one after them, so that asking for it reports the damage. 0 on a pipe.
int yatz_cli_reader_frame_total(const yatz_cli_reader* h);
// The slots both readers share. Frames past a regular file's readable ones
// end the input (YATZ_CLI_INPUT_END) or report its damage.
int yatz_cli_reader_picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height);
int yatz_cli_reader_read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame);
int yatz_cli_reader_release_frame(yatz_cli_pic* pic, hnd_t handle);
void yatz_cli_reader_picture_clean(yatz_cli_pic* pic, hnd_t handle);
int yatz_cli_reader_close_file(hnd_t handle);
// Frees a reader that never reached its caller (a failed open).
void yatz_cli_reader_free(yatz_cli_reader* h);

// The chosen input module, copied in by main; the source filter reads it.
extern yatz_cli_input yatz_cli_active_input;

extern const yatz_cli_input yatz_raw_input;
extern const yatz_cli_input yatz_y4m_input;
// Reads AviSynth scripts, or other media through a source function, from
// the scripting library "libavxsynth.so" loaded at run time.
extern const yatz_cli_input yatz_avs_input;
// Wraps the module in yatz_cli_active_input and its handle: the pts come from the
// timecode file named to open_file.
extern const yatz_cli_input yatz_timecode_input;
// Wraps the module in yatz_cli_active_input and its handle, reading the frame after the
// one asked for on a worker thread.
extern const yatz_cli_input yatz_thread_input;

#endif
