// The frame-QP arithmetic the one-pass control and the planned passes share,
// below both: the QP/qscale conversions, the size predictors, the zone of a
// frame, the rate equation of an entry and the VBV, level and range bounds
// of a qscale. It calls nothing of the rate control above it, so
// ratecontrol.cpp, ratecontrol_pass2.cpp and ratecontrol_stats.cpp call
// downwards only (the conversions and predictors are declared with the
// records in ratecontrol.h).
#ifndef YATZ_ENCODER_RATECONTROL_QSCALE_H
#define YATZ_ENCODER_RATECONTROL_QSCALE_H

#include "yatz/common/common.h"
#include "yatz/encoder/ratecontrol.h"

// The rate equation of an entry (frame_num -1: no zone), the VBV and range
// limits of a qscale, and the duration clip and base of the rate equation.
double yatz_get_qscale(yatz_encoder* h, const yatz_ratecontrol_entry* e, double rate_factor, int frame_num);
double yatz_clip_qscale(yatz_encoder* h, int t, double q);
double yatz_clip_duration(const yatz_param& p, double seconds);
double yatz_duration_base(const yatz_param& p);

// Seconds the frame being coded stays in the coded picture buffer.
double yatz_ratecontrol_cpb_seconds(const yatz_encoder* h);

#endif
