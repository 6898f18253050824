// Distortion weights of the transform positions, shared by the trellis
// and the noise-reduction update; a unit of their own so that neither
// caller reaches into the other for them.
#ifndef YATZ_ENCODER_DCTWEIGHT_H
#define YATZ_ENCODER_DCTWEIGHT_H

#include <cstdint>

// Index 4u + v, 8u + v.
extern const uint32_t yatz_dct4_weight2_tab[16];
extern const uint32_t yatz_dct8_weight2_tab[64];

#endif
