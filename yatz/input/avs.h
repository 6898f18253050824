// The plain-function interface of the AviSynth-compatible scripting library
// "libavxsynth.so", as the AviSynth reader reaches it at run time: its
// records (i386 layout, passed and returned by value where the interface
// does so) and the types of the twelve entries the reader resolves.
#ifndef YATZ_INPUT_AVS_H
#define YATZ_INPUT_AVS_H

#include <cstddef>
#include <cstdint>

// The library's shared name and the interface version the reader asks for.
#define YATZ_AVS_LIBRARY_NAME "libavxsynth.so"
#define YATZ_AVS_INTERFACE_VERSION 2

struct avs_clip;               // opaque, the library's
struct avs_script_environment; // opaque, the library's

// A tagged value: 'v' void, 'c' clip, 'b' boolean, 'i' integer, 'f' float,
// 's' string, 'a' array (array_size elements), 'e' error (string is its text).
struct avs_value
{
    int16_t type;
    int16_t array_size;
    union {
        void*            clip;
        char             boolean;
        int              integer;
        float            floating_pt;
        const char*      string;
        const avs_value* array;
    } d;
};

struct avs_video_info
{
    int      width;
    int      height;
    uint32_t fps_numerator;
    uint32_t fps_denominator;
    int      num_frames;
    int      pixel_type;
    int      audio_samples_per_second;
    int      sample_type;
    int64_t  num_audio_samples;
    int      nchannels;
    int      image_type;
};

struct avs_video_frame_buffer
{
    uint8_t* data;
    int      data_size;
    int      sequence_number;
    int      refcount;
};

struct avs_video_frame
{
    int                     refcount;
    avs_video_frame_buffer* vfb;
    int                     offset; // luma (or packed) plane, bytes into the buffer
    int                     pitch;
    int                     row_size;
    int                     height;
    int                     offset_u;
    int                     offset_v;
    int                     pitch_uv;
};

#if defined(__i386__)
static_assert(sizeof(avs_value) == 8, "a value is 8 bytes");
static_assert(offsetof(avs_value, d) == 4, "the value follows the two 16-bit fields");
static_assert(offsetof(avs_video_info, num_audio_samples) == 32 && sizeof(avs_video_info) == 48,
              "video information as published for i386");
static_assert(offsetof(avs_video_frame, pitch_uv) == 32 && sizeof(avs_video_frame) == 36,
              "video frame as published for i386");
static_assert(sizeof(avs_video_frame_buffer) == 16, "frame buffer as published for i386");
#endif

// Pixel-type families and types, and image-type bits.
#define YATZ_AVS_CS_BGR          0x10000000
#define YATZ_AVS_CS_YUV          0x20000000
#define YATZ_AVS_CS_BGR24        0x50000001
#define YATZ_AVS_CS_BGR32        0x50000002
#define YATZ_AVS_CS_YV12         0xA0000008
#define YATZ_AVS_CS_I420         0xA0000010
#define YATZ_AVS_IT_TFF          0x2
#define YATZ_AVS_IT_FIELDBASED   0x4

// The entries, in the order the reader resolves them.
typedef const char* (*avs_clip_get_error_func)(avs_clip*);
typedef avs_script_environment* (*avs_create_script_environment_func)(int version);
typedef void (*avs_delete_script_environment_func)(avs_script_environment*);
typedef const char* (*avs_get_error_func)(avs_script_environment*);
typedef avs_video_frame* (*avs_get_frame_func)(avs_clip*, int n);
typedef const avs_video_info* (*avs_get_video_info_func)(avs_clip*);
typedef int (*avs_function_exists_func)(avs_script_environment*, const char* name);
typedef avs_value (*avs_invoke_func)(avs_script_environment*, const char* name, avs_value args,
                                     const char** arg_names);
typedef void (*avs_release_clip_func)(avs_clip*);
typedef void (*avs_release_value_func)(avs_value);
typedef void (*avs_release_video_frame_func)(avs_video_frame*);
typedef avs_clip* (*avs_take_clip_func)(avs_value, avs_script_environment*);

#endif
