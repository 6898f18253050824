// The checks, clamps and repairs of an encoder context's parameter copy
// before anything is built from it.
#ifndef YATZ_ENCODER_VALIDATE_H
#define YATZ_ENCODER_VALIDATE_H

#include "yatz/common/common.h"

// Edits h->param in place and sets the frame-thread count, the lossless flag
// (opening only) and the fixed-point psy-RD and psy-trellis strengths of the
// context. b_open is 1 at open and 0 at reconfiguration, where the
// opening-only rules are skipped. 0, or -1 after an error message (the
// record then stays as the rules before the failing one left it).
int yatz_validate_parameters(yatz_encoder* h, int b_open);

#endif
