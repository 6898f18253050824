// A small EBML writer for Matroska files: elements are assembled in memory
// contexts and reach the stream in large writes (the header at once, then
// one write per closed cluster). No cues, seek head or tags; the Segment
// keeps an unknown size and only the Duration is patched at close.
#ifndef YATZ_OUTPUT_MATROSKA_EBML_H
#define YATZ_OUTPUT_MATROSKA_EBML_H

#include <cstdint>

// Matroska StereoMode values (yatz_mk_write_header's stereo mode; -1 for none).
#define MK_STEREO_MONO        0
#define MK_STEREO_SBS         1
#define MK_STEREO_TB          3
#define MK_STEREO_CHECKER     5
#define MK_STEREO_ROW_INTERL  7
#define MK_STEREO_COL_INTERL  9
#define MK_STEREO_FRAME_ALTER 13

struct mk_writer;

// "-" is standard output; any other name is created. Null on failure.
mk_writer* yatz_mk_create_writer(const char* filename);
int yatz_mk_write_header(mk_writer* w, const char* writing_app, const char* codec_id, const void* codec_private,
                    unsigned codec_private_size, int64_t default_frame_duration, int64_t timescale,
                    unsigned width, unsigned height, unsigned d_width, unsigned d_height, int display_size_units,
                    int stereo_mode);
int yatz_mk_start_frame(mk_writer* w);
int yatz_mk_add_frame_data(mk_writer* w, const void* data, unsigned size);
int yatz_mk_set_frame_flags(mk_writer* w, int64_t timestamp, int keyframe, int skippable);
// Writes what is pending, patches the Duration on a regular file, closes the
// stream and frees the writer in every case; -1 when any step failed.
int yatz_mk_close(mk_writer* w, int64_t last_delta);

#endif
