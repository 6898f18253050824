// Adaptive quantisation: a QP offset per macroblock from its AC energy, the
// 8.8 inverse quantiser-scale factors that weight the lookahead's costs, and
// the plane sums the weight analysis reads. Also the two fixed-point helpers
// the macroblock tree and the statistics files share: 2^(-x/6) in 8.8 and a
// table base-2 logarithm.
#ifndef YATZ_ENCODER_ADAPTIVEQUANT_H
#define YATZ_ENCODER_ADAPTIVEQUANT_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include <cstdint>

// round(256 x (2^(j/64) - 1)), j = 0 ... 63.
extern const uint8_t yatz_exp2_lut[64];
// log2(1 + j/128) to five decimals, and 31 - z by leading zero bits z.
extern const float yatz_log2_lut[128];
extern const float yatz_log2_lz_lut[32];

// 2^(-x/6) in 8.8 fixed point: 0 far below, 0xffff far above.
inline uint16_t yatz_exp2fix8(float x)
{
    int i = (int)(x * -10.666667f + 512.5f);
    if (i < 0)
        return 0;
    if (i > 1023)
        return 0xffff;
    return (uint16_t)(((yatz_exp2_lut[i & 63] + 256) << (i >> 6)) >> 8);
}

// The table approximation of log2(x) for x >= 1.
inline float yatz_log2(uint32_t x)
{
    const int lz = __builtin_clz(x);
    return yatz_log2_lut[((x << lz) >> 24) & 0x7f] + yatz_log2_lz_lut[lz];
}

// The AC energy of macroblock (x, y) over all planes; adds the pixel and
// squared-pixel sums of the blocks it keeps to the frame's plane totals.
uint32_t yatz_ac_energy_mb(yatz_encoder* h, int mb_x, int mb_y, yatz_frame* frame);

// Fills the frame's offsets, inverse qscale factors and plane statistics
// from its pixels; quant_offsets (one per macroblock, or null) are the
// caller's own offsets, added to every macroblock's.
void yatz_adaptive_quant_frame(yatz_encoder* h, yatz_frame* frame, const float* quant_offsets);

#endif
