// Explicit weighted-prediction analysis: a scale, an offset and a log2
// denominator per plane of a frame against one earlier reference, measured
// on the lowres luma plane and the full-resolution chroma planes, for the
// lookahead's P costs, the encoded slice headers and the macroblock tree.
#ifndef YATZ_ENCODER_WEIGHTS_H
#define YATZ_ENCODER_WEIGHTS_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include <cstdint>

// Fills fenc's weight records of list-0 reference 0 (luma, Cb, Cr) against
// ref. b_lookahead 1: luma only, one candidate, and with a luma weight
// fenc->weighted[0] points at ref's weighted lowres plane in the context's
// weight buffer 0 (valid until the buffer's next use). b_lookahead 0: luma
// and chroma with a neighbourhood search. In weighted-prediction mode -1 a
// kept luma weight leaves its cost ratio in fenc->f_weighted_cost_delta.
// The luma search needs fenc's lowres intra cost; when it is not there yet
// it asks intra_cost for it. The caller passes the lowres estimate's
// (yatz_lowres_intra_cost), which itself asks for weights for its P costs.
void yatz_weights_analyse(yatz_encoder* h, yatz_frame* fenc, yatz_frame* ref, int b_lookahead,
                          void (*intra_cost)(yatz_encoder* h, yatz_frame* fenc));

#endif
