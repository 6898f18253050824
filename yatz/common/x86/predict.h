// The x86 installers of the intra predictor arrays and the SIMD predictors
// that portable code calls directly (the composed intra cost kernels). Each
// SIMD predictor writes the samples of its portable twin.
#ifndef YATZ_COMMON_X86_PREDICT_H
#define YATZ_COMMON_X86_PREDICT_H

#include "yatz/common/predict.h"

extern "C" {

// Replace predictor entries by SIMD predictors capability by capability;
// each returns at the first capability its chain misses.
void yatz_predict_16x16_init_mmx(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_8x8c_init_mmx(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_8x16c_init_mmx(uint32_t cpu, yatz_predict_t pf[7]);
void yatz_predict_4x4_init_mmx(uint32_t cpu, yatz_predict_t pf[12]);
void yatz_predict_8x8_init_mmx(uint32_t cpu, yatz_predict8x8_t pf[12], yatz_predict_8x8_filter_t* predict_filter);

// The SIMD predictors called directly, as X(size, mode, suffix).
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_PREDICTORS(X) X(8x16c, dc, mmx2) X(8x16c, h, mmx2) X(8x16c, v, mmx)
#else
#define YATZ_X86_PREDICTORS(X) \
    X(8x8c, dc, mmx2) X(8x8c, h, mmx2) X(8x8c, v, mmx) X(8x16c, dc, mmx2) X(8x16c, h, mmx2) \
    X(16x16, v, mmx2) X(16x16, h, mmx2) \
    X(8x8c, dc, sse2) X(8x8c, h, sse2) X(8x8c, v, sse) X(8x16c, dc, sse2) X(8x16c, h, sse2) X(8x16c, v, sse) \
    X(16x16, dc, sse2) X(16x16, h, sse2) X(16x16, v, sse)
#endif

#define YATZ_X86_DECLARE_PREDICTOR(size, mode, sfx) void yatz_predict_##size##_##mode##_##sfx(pixel* src);
YATZ_X86_PREDICTORS(YATZ_X86_DECLARE_PREDICTOR)
}

#endif
