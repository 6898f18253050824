// The comparison choice of the analysis: which installed pixel kernels mode
// decision, intra mode choice and the integer-pel search call.
#ifndef YATZ_ENCODER_ANALYSE_MBCMP_H
#define YATZ_ENCODER_ANALYSE_MBCMP_H

#include "yatz/common/common.h"

// Fills the derived comparison slots of the context's pixel table from its
// kernel slots: SATD (SA8D for 8x8 intra) when the encoder is not lossless
// and subme is above 1, else SAD (of aligned blocks for mbcmp); the
// full-sample search metric is SATD only for "tesa" under SATD; the
// nine-mode intra slots stay empty when lossless or CPU-independent. The
// chroma intra slot is the caller's.
void yatz_mbcmp_init(yatz_encoder* h);

#endif
