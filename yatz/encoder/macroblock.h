// Macroblock encoding: the noise-reduction offsets carried from frame to
// frame.
#ifndef YATZ_ENCODER_MACROBLOCK_H
#define YATZ_ENCODER_MACROBLOCK_H

#include "yatz/common/common.h"

#include <cstdint>

// Distortion weights of the transform positions (index 4u + v, 8u + v).
extern const uint32_t yatz_dct4_weight2_tab[16];
extern const uint32_t yatz_dct8_weight2_tab[64];

// Once per frame: points the active noise-reduction state at the regular
// offsets and accumulators and recomputes the offsets from the accumulated
// magnitudes (categories 0..2, and 3 in 4:4:4), halving accumulators that
// grew large. Offsets saturate at the largest value their type holds.
void yatz_noise_reduction_update(yatz_encoder* h);

#endif
