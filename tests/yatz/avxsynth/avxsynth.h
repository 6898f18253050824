// What the tests share with "avxsynth", the tests' own stand-in for the
// AviSynth-compatible scripting library (built from avxsynth.cpp as
// libavxsynth.so in three variants, each in its own folder).
//
// Its scripts are lines "key value" ('#' starts a comment):
//   width, height, frames      the clip's size and frame count (default 0)
//   fps N/D                    frame rate (default 25/1)
//   pixel_type NAME            YV12, I420, BGR24, BGR32 or YUY2 (default YV12)
//   field_based 0|1, tff 0|1   image type
//   seed N                     frames come from this seed (default 1)
//   fail NAME                  invoking NAME on this clip returns an error
//   frame_error N              reading frame N sets the clip's error
//   mtmode N                   what GetMTMode answers after this Import
//   result clip|int            what Import and FFVideoSource return
//   pixel_type_reply none      PixelType answers an integer, not a name
// Any other line makes Import (or FFVideoSource) fail with
// "Script error: unknown line %d". "Import" reads files named *.avs;
// "FFVideoSource" reads any file the same way.
//
// Derived clips: Weave doubles the height, halves the frame count and rate
// and clears the field-based bit; ConvertToYV12 and ConvertToRGB (BGR32)
// give the new pixel type and seed + 1; ColorYUV gives seed + 2;
// Distributor gives the same clip under a new number.
//
// Frames: planar frames hold V before U in one buffer (YV12) or U before V
// (I420), every plane behind some padding and with a pitch wider than its
// rows; packed frames one plane. Byte x of row y of plane p of frame n of a
// clip with seed s is avxsynth_sample(s, n, p, x, y).
//
// Environment of the process:
//   AVXSYNTH_TRACE             file each call is appended to, one line each
//   AVXSYNTH_ENVIRONMENT_ERROR avs_get_error's text for a new environment
//   AVXSYNTH_MISSING           function names (comma separated) the
//                              environment lacks
// Trace lines: "create %d", "invoke NAME(ARGS) -> #%d" (the clip a result
// holds, or "int", "string", "error"), "exists NAME", "take #%d",
// "release_clip #%d", "get_frame #%d %d", "release_frame #%d %d",
// "delete clips=%d frames=%d" (live clips and frames left). Arguments are
// written as "#%d" for clips, true/false, integers and quoted strings,
// named ones as "name=value".
#ifndef TESTS_YATZ_AVXSYNTH_AVXSYNTH_H
#define TESTS_YATZ_AVXSYNTH_AVXSYNTH_H

#include <cstdint>

#define AVXSYNTH_TRACE "AVXSYNTH_TRACE"
#define AVXSYNTH_ENVIRONMENT_ERROR "AVXSYNTH_ENVIRONMENT_ERROR"
#define AVXSYNTH_MISSING "AVXSYNTH_MISSING"

inline uint8_t avxsynth_sample(int seed, int n, int plane, int x, int y)
{
    return (uint8_t)(seed * 29 + n * 13 + plane * 71 + x * 3 + y * 7 + ((x * y) >> 4));
}

#endif
