// Prediction of one PU or TU: sub-sample motion compensation with explicit
// weighting for inter PUs, and the reference samples and angular prediction
// of intra TUs. The base of the per-worker search engine.
#ifndef ZORV_ENCODER_PREDICT_H
#define ZORV_ENCODER_PREDICT_H

#include <cstdint>

#include "zorv/common/mv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/shortyuv.h"

namespace zorv {

class CUData;
class PicYuv;
class Slice;
class Yuv;
struct CUGeom;
struct WeightParam;

// One PU of a CU, as all inter code addresses it.
struct PredictionUnit
{
    int32_t  ctuAddr;
    int32_t  cuAbsPartIdx;   // the CU's first partition in its CTU (z-order)
    uint32_t puAbsPartIdx;   // the PU's first partition relative to the CU
    int32_t  width;          // luma samples
    int32_t  height;

    PredictionUnit(const CUData& cu, const CUGeom& cuGeom, int puIdx);
};

class Predict
{
public:
    // Explicit weights of one plane: weight, the offset of bi-prediction,
    // the offset of uni-prediction, log2 denominator.
    struct WeightValues
    {
        int w, o, offset, shift;
    };

    // Availability of the 4x4 units around one intra TU, in the order the
    // missing samples are substituted: up the left side from the lowest
    // below-left unit, the corner, then along the top to the far above-right.
    struct IntraNeighbors
    {
        int  numAvailable;
        int  totalUnits;
        int  aboveUnits;
        int  leftUnits;
        int  unitWidth;
        int  unitHeight;
        int  log2TrSize;
        bool unitAvailable[65];
    };

    ShortYuv predShortYuv[2];       // intermediates of bi and weighted prediction
    // The SIMD intra kernels may read 7 samples before [0] and 8 after [4N]
    // of a reference array: the margin keeps the bytes before the unfiltered
    // array inside the object (the smoothed one follows it, and 258 > 129 + 8).
    pixel    intraRefMargin[8];
    pixel    intraRefSamples[2][258]; // [0] unfiltered, [1] smoothed; 4N + 1 used
    // The luma TU (absPartIdx | tuDepth << 8 within the CU) whose reference
    // samples, unfiltered and smoothed as every mode needs them, the arrays
    // hold for its mode trials; -1 when they hold no such set. Each
    // initAdiPattern and initAdiPatternChroma resets it: only the caller
    // that has just filled them for all modes and keeps the neighbours fixed
    // sets it.
    int32_t  lumaRefsHeld;
    int      csp;
    int      hChromaShift;
    int      vChromaShift;

    Predict();
    ~Predict();

    bool allocBuffers(int csp);

    // Prediction of the PU at its position inside the CU-sized destination.
    void predInterLumaPixel(const PredictionUnit& pu, Yuv& dst, PicYuv& ref, const MV& mv) const;
    void predInterLumaShort(const PredictionUnit& pu, ShortYuv& dst, PicYuv& ref, const MV& mv) const;
    void predInterChromaPixel(const PredictionUnit& pu, Yuv& dst, PicYuv& ref, const MV& mv) const;
    void predInterChromaShort(const PredictionUnit& pu, ShortYuv& dst, PicYuv& ref, const MV& mv) const;

    void addWeightUni(const PredictionUnit& pu, Yuv& predYuv, const ShortYuv& srcYuv,
                      const WeightValues wp[3], bool bLuma, bool bChroma) const;
    void addWeightBi(const PredictionUnit& pu, Yuv& predYuv, const ShortYuv& srcYuv0, const ShortYuv& srcYuv1,
                     const WeightValues wp0[3], const WeightValues wp1[3], bool bLuma, bool bChroma) const;

    // The PU's whole prediction from the CU's motion data and the slice's
    // references and weights.
    void motionCompensation(const CUData& cu, const PredictionUnit& pu, Yuv& predYuv, bool bLuma, bool bChroma);
    // Whether motionCompensation predicts uni-directional motion from
    // reference refIdx of list without weighting (the interpolated samples
    // themselves, in every plane it forms).
    bool predictsUnweighted(const Slice& slice, int list, int refIdx, bool bChroma) const;

    static void initIntraNeighbors(const CUData& cu, uint32_t absPartIdx, uint32_t tuDepth, bool isLuma,
                                   IntraNeighbors* out);
    static void fillReferenceSamples(const pixel* origin, intptr_t stride, const IntraNeighbors& neighbors,
                                     pixel dst[258]);

    // dirMode: the mode about to be predicted, or -1 for all 35.
    void initAdiPattern(const CUData& cu, const CUGeom& cuGeom, uint32_t puAbsPartIdx,
                        const IntraNeighbors& neighbors, int dirMode);
    void initAdiPatternChroma(const CUData& cu, const CUGeom& cuGeom, uint32_t puAbsPartIdx,
                              const IntraNeighbors& neighbors, uint32_t chromaId);
    void predIntraLumaAng(uint32_t dirMode, pixel* dst, intptr_t stride, uint32_t log2TrSize);
    void predIntraChromaAng(uint32_t dirMode, pixel* dst, intptr_t stride, uint32_t log2TrSizeC);

    Predict(const Predict&) = delete;
    Predict& operator=(const Predict&) = delete;

private:
    // Fills `wv` from the weights of one reference for the planes in use;
    // true when any of those planes carries a weight.
    bool uniWeights(const WeightParam* wp, WeightValues wv[3], bool bChroma) const;
};

} // namespace zorv

#endif
