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
        // The mid-frame update waits for every row above its row, in
        // whatever order the slices finish them.
        const int64_t bits = (int64_t)std::max(entry.frameSizePlanned, entry.frameSizeAtMid);
        rc->bufferFill = std::max(rc->bufferFill - (double)bits, 0.0);
        rc->bufferFill = std::min(rc->bufferFill + entry.bufferRate, rc->bufferSize);
        if (rc->twoPass)
            rc->predictedBits += bits;
    }
}

} // namespace zorv
