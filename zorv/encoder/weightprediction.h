// Explicit weighted prediction of a slice: the weights and offsets of
// reference 0 of each list that lower a block-cost measure enough to pay for
// their header bits, found around an estimate from the pictures' sample
// statistics, luma on the half-resolution pictures with the lookahead's
// vectors and chroma on the source pictures.
#ifndef ZORV_ENCODER_WEIGHTPREDICTION_H
#define ZORV_ENCODER_WEIGHTPREDICTION_H

#include <cstdint>

#include "zorv/common/mv.h"
#include "zorv/common/primitives.h"
#include "zorv/zorv.h"

namespace zorv {

class Frame;
class PicYuv;
class Slice;

// What chroma motion compensation needs of the analysed picture.
struct WeightCache
{
    const int32_t* intraCost;
    int numPredDir;
    int csp;
    int hshift;
    int vshift;
    int lowresWidthInCU;
    int lowresHeightInCU;
};

// Motion-compensates a whole chroma plane of width x height samples of ref
// into out (same stride) from the half-resolution vectors, one vector per
// chroma area of a half-resolution 8x8 block.
void mcChroma(pixel* out, pixel* ref, int stride, const MV* mvs, const WeightCache& cache, int height, int width);

// Samples of the scratch weightAnalyse needs for pictures of pic's size.
uint32_t weightScratchSamples(const PicYuv& pic);

// Fills slice.weights for the slice's lists; every present record is
// exactly codable. The picture's and references' lookahead data must be
// complete. scratch holds weightScratchSamples of the picture; without it
// no weights are used.
void weightAnalyse(Slice& slice, Frame& frame, zorv_param& param, pixel* scratch);

} // namespace zorv

#endif
