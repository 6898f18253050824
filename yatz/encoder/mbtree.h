// The macroblock tree: how much of later frames is predicted from each
// lowres block of the lookahead window, passed backwards along the motion
// vectors, and the QP offsets that lower the QP of much-referenced blocks.
#ifndef YATZ_ENCODER_MBTREE_H
#define YATZ_ENCODER_MBTREE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"

// The tree over frames[0..num_frames] of a window (frames[0] the previous
// anchor); b_intra: keyframe mode, after a group with an I-type anchor.
void yatz_macroblock_tree(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int num_frames, int b_intra);
// Propagation from the referenced frames[b] into frames[p0] and frames[p1].
void yatz_macroblock_tree_propagate(yatz_encoder* h, yatz_frame** frames, float average_duration, int p0, int p1,
                                    int b);
// The frame's arrived amounts turned into its QP offsets; ref0_distance
// selects the weighted-cost ratio (0: none).
void yatz_macroblock_tree_finish(yatz_encoder* h, yatz_frame* frame, float average_duration, int ref0_distance);

#endif
