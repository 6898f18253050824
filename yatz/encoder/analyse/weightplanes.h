// Weighted copies of the list-0 references for explicit weighted
// prediction, kept just ahead of the rows the motion search reads.
#ifndef YATZ_ENCODER_ANALYSE_WEIGHTPLANES_H
#define YATZ_ENCODER_ANALYSE_WEIGHTPLANES_H

#include "yatz/common/common.h"

// Extends the current frame's weighted planes down to luma row end (plus
// 16 rows and the vertical padding, at most the padded plane): the first
// list-0 reference with a luma weight is the source of every weighted
// plane from it on, each with its own slice weight. The current frame's
// weighted line count only grows.
void yatz_analyse_weight_frame(yatz_encoder* h, int end);

#endif
