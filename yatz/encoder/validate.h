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

// Stores a sample aspect ratio (ignored unless both terms are positive)
// reduced to what fits 16 bits, or drops it with a warning when a term
// becomes 0. At open the pair is logged at info level; at reconfiguration
// (b_reconfig) at debug level, and only a pair differing from the stored
// one changes anything.
void yatz_encoder_set_sar(yatz_encoder* h, int width, int height, int b_reconfig);

#endif
