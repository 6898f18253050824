// The layout of uncompressed pictures in the recon files and the player
// stream: the planes of the colour space one after another, each row by row
// without padding.
#ifndef ZORV_OUTPUT_RECONFORMAT_H
#define ZORV_OUTPUT_RECONFORMAT_H

#include "zorv/zorv.h"

#include <cstdint>
#include <cstdio>

namespace zorv {

// The YUV4MPEG2 colour tag of a colour space: "mono" for 4:0:0 (only the
// luma plane is stored), "422", "444" (also for higher codes), else "420".
const char* y4mColourTag(int colorSpace);

// Converts one row of samples of depth inDepth (one byte each up to 8, two
// little-endian above) to outDepth (likewise), shifting the values; a value
// wider than its depth is limited to the output's maximum.
void convertRow(uint8_t* dst, int outDepth, const uint8_t* src, int inDepth, int samples);

// Writes the picture's planes as one-byte samples. rowBuf holds at least
// width bytes. False on a write error.
bool writePlanes8(FILE* f, const zorv_picture& pic, int width, int height, int colorSpace, uint8_t* rowBuf);

} // namespace zorv

#endif
