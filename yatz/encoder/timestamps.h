// The timestamps the encode call keeps: display numbers and pts checks at
// intake, and the pts and dts of each coded picture.
#ifndef YATZ_ENCODER_TIMESTAMPS_H
#define YATZ_ENCODER_TIMESTAMPS_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

// A picture taken in: its display number, the first pts, the B-frame delay
// time once the delay's picture arrives, and the warning for a pts that
// does not increase with variable-frame-rate input.
void yatz_encoder_timestamps_intake(yatz_encoder* h, yatz_frame* fenc);
// The reconstruction's pts and dts for the source frame being coded, after
// the frame counter has advanced: the dts trails the reordered pts by the
// B-frame delay so that it never passes the pts.
void yatz_encoder_timestamps_coded(yatz_encoder* h, yatz_frame* fenc, yatz_frame* fdec);

#endif
