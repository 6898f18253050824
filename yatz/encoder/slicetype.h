// The slice-type decision of the lookahead: durations and display fields of
// the waiting frames, the types of the first group with their corrections
// and warnings, the group's coding order and its timing.
#ifndef YATZ_ENCODER_SLICETYPE_H
#define YATZ_ENCODER_SLICETYPE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"

#include <cstdint>

// I-type: IDR, I or keyframe; B-type: B used as reference or not.
inline bool yatz_type_is_i(int t)
{
    return t == YATZ_TYPE_IDR || t == YATZ_TYPE_I || t == YATZ_TYPE_KEYFRAME;
}
inline bool yatz_type_is_b(int t)
{
    return t == YATZ_TYPE_BREF || t == YATZ_TYPE_B;
}

// Fields shown by each picture-structure code.
extern const uint8_t yatz_pic_struct_fields[10];

// Decides the first group of the lookahead's decision list and reorders it
// into coding order in place; nothing happens when the list is empty.
void yatz_slicetype_decide(yatz_encoder* h);
// The window analysis over the waiting frames: scene cuts, B-frame
// placement, the macroblock tree, keyframe limits and the VBV plan; the
// types beyond the first group are provisional. keyframe: 0, or the size of
// the group just moved out whose anchor is I-type (keyframe mode).
void yatz_slicetype_analyse(yatz_encoder* h, int keyframe);
// Cost of coding frames[1..] as the path ('B', 'P' or 'I' per frame) from
// frames[0]; stops once above threshold.
int yatz_slicetype_path_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, const char* path,
                             int threshold);
// 1 when frames[p1] cuts from frames[p0]; real: log the cut and skip the
// second views of frame packing 5.
int yatz_scenecut_internal(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int real);
// The scene cut at p1 with flashes and fades suppressed (real with
// B-frames), within the keyint-limited count o of the window's m frames.
int yatz_slicetype_scenecut(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int real,
                            int o, int m);
// CPB delay, DPB output delay and CPB duration of the frame from the two
// counters, which then advance by its duration.
void yatz_slicetype_set_timing(yatz_encoder* h, yatz_frame* f, int64_t* cpb_delay, int64_t* coded_fields);

#endif
