// The slice-type decision of the lookahead: durations and display fields of
// the waiting frames, the types of the first group with their corrections
// and warnings, the group's coding order and its timing.
#ifndef YATZ_ENCODER_SLICETYPE_H
#define YATZ_ENCODER_SLICETYPE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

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
// CPB delay, DPB output delay and CPB duration of the frame from the two
// counters, which then advance by its duration.
void yatz_slicetype_set_timing(yatz_encoder* h, yatz_frame* f, int64_t* cpb_delay, int64_t* coded_fields);

#endif
