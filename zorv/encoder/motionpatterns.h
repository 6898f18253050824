// Constant search patterns shared by the motion search's methods, in full
// samples, (x, y).
#ifndef ZORV_ENCODER_MOTIONPATTERNS_H
#define ZORV_ENCODER_MOTIONPATTERNS_H

#include <cstdint>

#include "zorv/common/mv.h"

namespace zorv {

// Hexagon points 1..6 at [1..6]; [0] repeats point 6 and [7] point 1, so
// the three points ahead of any direction are consecutive.
extern const MV hex2[8];
// Stay, then the eight neighbours; the index is a square refinement's code.
extern const MV square1[9];
// Wraps a hexagon direction -1..6, read at direction + 1, into 0..5.
extern const uint8_t mod6m1[8];
// One ring of the multi-hexagon grid at scale 1.
extern const MV hex4[16];
// Range multipliers (x / 4) by vector-disagreement class and cost class.
extern const uint8_t range_mul[4][4];
// Star point k (1..8): entries 2(k - 1) and 2(k - 1) + 1 are the two points
// tried around the best vector when a pass ends at distance 1.
extern const MV offsets[16];

} // namespace zorv

#endif
