// The frame encoder's searchable view of one reference picture of a slice:
// the reconstructed planes, or weighted copies of them built CTU row by CTU
// row as the reference's reconstruction progresses.
#ifndef ZORV_ENCODER_REFERENCE_H
#define ZORV_ENCODER_REFERENCE_H

#include <cstdint>

#include "zorv/common/reference.h"

struct zorv_param;

namespace zorv {

class PicYuv;

class MotionReference : public ReferencePlanes
{
public:
    pixel*   weightedPlaneBuffer[3];  // Y, Cb, Cr allocations with margins; null until needed
    int32_t  numWeightedPlanes;       // 3 when sub-sample refinement compares chroma, else 1
    int32_t* sliceWeightedRows;       // per slice: CTU rows already weighted

    MotionReference();
    ~MotionReference();

    // Binds the reference for one frame; weights is null (unweighted) or the
    // Y, Cb, Cr records of this reference. Returns 0, or -1 when a buffer
    // cannot be allocated: the record is then unweighted, every plane on the
    // reconstruction.
    int init(PicYuv* recPic, WeightParam* weights, const zorv_param& param);

    // Weights the rows of one slice up to finishedRows (excluded, except at
    // the picture's last row, which completes the planes). Only when
    // isWeighted.
    void applyWeight(uint32_t finishedRows, uint32_t numRows, uint32_t sliceLastRow, uint32_t sliceId);

    MotionReference(const MotionReference&) = delete;
    MotionReference& operator=(const MotionReference&) = delete;

private:
    uint32_t ctuSize;    // of the reconstruction's parameters
};

} // namespace zorv

#endif
