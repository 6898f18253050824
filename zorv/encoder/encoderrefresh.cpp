// Small operations of the per-picture step: the intra-refresh window that
// moves across the picture column by column, and the histograms of active
// reference counts that choose the PPS defaults.
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"

namespace zorv {

void Encoder::calcRefreshInterval(Frame* frame)
{
    FrameData& data = *frame->encData;
    const Slice& slice = *data.slice;
    const uint32_t columns = sps.numCtuInWidth;

    if (slice.isIntra())
    {
        data.framesSinceRefresh = 0;
        queuedIntraRefresh = 0;
        data.refreshEndCol = columns;
        return;
    }
    if (!slice.isInterP())
        return;

    const Frame* ref = slice.refFrames[0][0];
    const FrameData& refData = *ref->encData;
    int32_t distance = frame->poc - ref->poc;
    if (distance < 1)
        distance = 1;
    data.refreshEndCol = refData.refreshEndCol;
    data.framesSinceRefresh = refData.framesSinceRefresh + distance;

    // A reference farther away than keyint still moves the window: the
    // whole width is then refreshed in one picture rather than dividing
    // by a step of 0.
    int32_t step = param->keyint / distance;
    if (step < 1)
        step = 1;

    if (data.framesSinceRefresh >= param->keyint || (queuedIntraRefresh && data.refreshEndCol >= columns))
    {
        data.refreshEndCol = 0;
        data.framesSinceRefresh = 0;
        queuedIntraRefresh = 0;
        frame->lowres.isKeyframe = true;
    }
    data.refreshStartCol = data.refreshEndCol;
    uint32_t advance = (columns + (uint32_t)step - 1) / (uint32_t)step;
    data.refreshEndCol += advance;
    if (data.refreshEndCol > columns)
        data.refreshEndCol = columns;
}

void Encoder::initRefIdx()
{
    memset(refIdxCountL0, 0, sizeof(refIdxCountL0));
    memset(refIdxCountL1, 0, sizeof(refIdxCountL1));
}

void Encoder::analyseRefIdx(const int32_t* numRefIdx)
{
    if (numRefIdx[0] > 0 && numRefIdx[0] < 64)
        refIdxCountL0[numRefIdx[0]]++;
    if (numRefIdx[1] > 0 && numRefIdx[1] < 64)
        refIdxCountL1[numRefIdx[1]]++;
}

void Encoder::updateRefIdx()
{
    const int32_t* histograms[2] = { refIdxCountL0, refIdxCountL1 };
    for (int list = 0; list < 2; list++)
    {
        int32_t best = 0;
        defaultRefIdx[list] = 1;
        for (int i = 0; i < 64; i++)
        {
            if (histograms[list][i] > best)
            {
                best = histograms[list][i];
                defaultRefIdx[list] = i;
            }
        }
        pps.numRefIdxDefaultActive[list] = defaultRefIdx[list];
    }
    initRefIdx();
}

} // namespace zorv
