// The rate control's buffer plan for a picture counts the pictures that
// other frame encoders are still coding.
#include <algorithm>

#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"

namespace zorv {

void Encoder::updateVbvPlan(RateControl* rc)
{
    const int currentPoc = rc->curSlice ? rc->curSlice->poc : -1;
    for (int i = 0; i < param->frameThreads; i++)
    {
        FrameEncoder* fe = frameEncoders[i];
        if (!fe)
            continue;
        const RateControlEntry& entry = fe->rce;
        if (!entry.isActive || entry.poc == currentPoc)
            continue;
        int64_t bits = param->constVbv ? (int64_t)entry.frameSizePlanned
                                       : (int64_t)std::max(entry.frameSizeEstimated, entry.frameSizePlanned);
        rc->bufferFill = std::max(rc->bufferFill - (double)bits, 0.0);
        rc->bufferFill = std::min(rc->bufferFill + entry.bufferRate, rc->bufferSize);
        if (rc->twoPass)
            rc->predictedBits += bits;
    }
}

} // namespace zorv
