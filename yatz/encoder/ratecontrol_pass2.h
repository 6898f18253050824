// Average-bitrate passes that read an earlier pass's statistics: the plan
// of every frame's qscale made at open (rate factor, blur, VBV bending),
// the frame qscale that follows the plan while coding, and the reuse of the
// earlier pass's explicit weights.
#ifndef YATZ_ENCODER_RATECONTROL_PASS2_H
#define YATZ_ENCODER_RATECONTROL_PASS2_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/ratecontrol.h"

// Size in bits of a statistics entry coded again at qscale q.
double yatz_bits_at_qscale(const yatz_ratecontrol_entry* e, double q);

// What this pass expects the entry's frame to cost at qscale q: the size
// model with the steeper fall of real sizes with the qscale measured from
// the first pass's qscale.
double yatz_pass2_expected_bits(const yatz_ratecontrol_entry* e, double q);

// Counts a finished frame of slice type t into the recent ratio of its
// type: expected the bits the frame was expected to take at the qscale it
// was coded at, bits what it took.
void yatz_pass2_frame_finished(yatz_ratecontrol* rc, int t, double expected, double bits);

// Plans new_qscale, expected_bits_before and expected_vbv_fill of every
// entry once the statistics are read: 0, or -1 after the message (the open
// then fails). A plan that misses the target only warns.
int yatz_init_pass2(yatz_encoder* h);

// The entry of the frame being coded, with the error logged when its slice
// type differs from the one the statistics give (the frame goes on).
const yatz_ratecontrol_entry* yatz_pass2_checked_entry(yatz_encoder* h);

// qscale of a P or I frame that follows the plan: all of the plan still to
// come scaled so that it fills what the finished frames and the frames in
// flight leave of the plan's total, and under VBV raised until the planned
// buffer holds. total_bits are the bits of the finished frames.
double yatz_pass2_frame_qscale(yatz_encoder* h, const yatz_ratecontrol_entry* e, double total_bits);

// Installs the weights the earlier pass chose for the frame's first
// reference (only with weighted P on).
void yatz_ratecontrol_set_weights(yatz_encoder* h, yatz_frame* frm);

#endif
