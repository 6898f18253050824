// The rate control's buffer plan for a picture counts the pictures that
// other frame encoders are still coding: those started after the last one
// that finished, which the start/end order fixes.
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
        // The plan made when that picture started, or the bits its rows had
        // at its mid-frame update (which every picture in flight has
        // passed) when they are more; not its row estimate, which moves as
        // its rows code: the buffer this picture plans with must not depend
        // on how far the others have got.
        int64_t bits = (int64_t)std::max(entry.frameSizePlanned, entry.frameSizeAtMid);
        // Slices coded side by side reach the mid-frame update with rows of
        // the slices above still coding, so those bits hold only part of
        // what the rows above cost; and their row checks read each other
        // at whatever point they have reached, so such a picture codes the
        // same way in no two runs anyway. The row estimate as it stands
        // then keeps a tight buffer from underflowing.
        if (param->slices > 1 && !param->constVbv)
            bits = std::max(bits, (int64_t)entry.frameSizeEstimated);
        rc->bufferFill = std::max(rc->bufferFill - (double)bits, 0.0);
        rc->bufferFill = std::min(rc->bufferFill + entry.bufferRate, rc->bufferSize);
        if (rc->twoPass)
            rc->predictedBits += bits;
    }
}

} // namespace zorv
