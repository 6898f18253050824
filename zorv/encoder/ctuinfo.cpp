// Hands a caller's per-CTU information to the queued picture it belongs to
// and wakes the frame encoder that waits for it.
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/partitiontables.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

// Looks in the input queue before the output queue and returns null when neither holds the picture
// or there is no lookahead.
Frame* queuedPicture(Lookahead* lookahead, int poc)
{
    if (!lookahead)
        return nullptr;
    Frame* f = lookahead->inputQueue.getPOC(poc);
    return f ? f : lookahead->outputQueue.getPOC(poc);
}

// The zero fill leaves the pointers of a new record array null, so a copy that stops halfway has
// null in the records it did not reach.
void* allocZeroed(size_t size)
{
    void* p = zorv_malloc(size);
    if (p)
        memset(p, 0, size);
    else
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)size);
    return p;
}

} // namespace

// Returns 0 once the information is stored, or -1 when the picture is not found or memory runs
// out. The caller supplies one record per CTU, each with 64 ctuInfo values, and may reuse them
// afterwards because the contents are copied.
int Encoder::copyCtuInfo(zorv_ctu_info_t** frameCtuInfo, int poc)
{
    const uint32_t log2Ctu = g_log2Size[param->ctu];
    const uint32_t ctuSize = 1u << log2Ctu;
    // Partial CTUs at the right and bottom count as whole ones: 1920x1080 with 64-sample CTUs
    // gives 30 * 17 = 510.
    const uint32_t numCtus = (((uint32_t)param->inputWidth + ctuSize - 1) >> log2Ctu) *
                             (((uint32_t)param->inputHeight + ctuSize - 1) >> log2Ctu);

    Frame* curFrame = queuedPicture(lookahead, poc);
    Frame* prevFrame = nullptr;
    // Covers pictures that have left both queues and are held by a frame encoder. With needsInfo
    // set, a picture without stored information does not match.
    auto heldByFrameEncoder = [&](int wanted, bool needsInfo) -> Frame* {
        for (int i = 0; i < param->frameThreads; i++)
        {
            Frame* f = frameEncoders[i] ? frameEncoders[i]->frame : nullptr;
            if (f && f->poc == wanted && (!needsInfo || (f->ctuInfo && *f->ctuInfo)))
                return f;
        }
        return nullptr;
    };
    if (poc > 0)
    {
        prevFrame = queuedPicture(lookahead, poc - 1);
        if (!prevFrame)
            prevFrame = heldByFrameEncoder(poc - 1, true);
        // A predecessor lacking either array has no history to pass on, so the change POCs of this
        // picture stay zero.
        if (prevFrame && !(prevFrame->ctuInfo && *prevFrame->ctuInfo && prevFrame->ctuInfoChangePoc))
            prevFrame = nullptr;
    }
    if (!curFrame)
        curFrame = heldByFrameEncoder(poc, false);
    // Neither queued nor being coded: nothing will ever wait for it.
    if (!curFrame)
        return -1;

    bool ok = true;
    if (!curFrame->ctuInfo)
        curFrame->ctuInfo = (zorv_ctu_info_t**)allocZeroed(sizeof(zorv_ctu_info_t*));
    ok = curFrame->ctuInfo != nullptr;
    if (ok)
    {
        zorv_free(*curFrame->ctuInfo);
        *curFrame->ctuInfo = (zorv_ctu_info_t*)allocZeroed(sizeof(zorv_ctu_info_t) * numCtus);
        zorv_free(curFrame->ctuInfoChangePoc);
        curFrame->ctuInfoChangePoc = (int32_t*)allocZeroed(sizeof(int32_t) * 64 * numCtus);
        ok = *curFrame->ctuInfo && curFrame->ctuInfoChangePoc;
    }
    for (uint32_t i = 0; ok && i < numCtus; i++)
    {
        zorv_ctu_info_t& dst = (*curFrame->ctuInfo)[i];
        dst.ctuAddress = frameCtuInfo[i]->ctuAddress;
        memcpy(dst.ctuPartitions, frameCtuInfo[i]->ctuPartitions, sizeof(dst.ctuPartitions));
        dst.ctuInfo = (int32_t*)allocZeroed(sizeof(int32_t) * 64);
        ok = dst.ctuInfo != nullptr;
        if (ok)
            memcpy(dst.ctuInfo, frameCtuInfo[i]->ctuInfo, sizeof(int32_t) * 64);
    }
    if (!ok)
    {
        // The frame encoder waits for the event either way: the picture is
        // coded without information.
        curFrame->releaseCtuInfo();
        curFrame->ctuInfoArrived.trigger();
        return -1;
    }

    // Each of the 64 entries per CTU carries the POC of the last change. For poc 5, an entry that
    // is 2 in picture 4 records 4; other values inherit what picture 4 had recorded.
    if (prevFrame && curFrame->poc > 1)
    {
        const zorv_ctu_info_t* prevInfo = *prevFrame->ctuInfo;
        for (uint32_t i = 0; i < numCtus; i++)
            for (uint32_t j = 0; j < 64; j++)
                curFrame->ctuInfoChangePoc[i * 64 + j] = prevInfo[i].ctuInfo[j] == 2
                                                             ? poc - 1
                                                             : prevFrame->ctuInfoChangePoc[i * 64 + j];
    }
    // Triggered after the last write, since the woken frame encoder may read the arrays at once.
    curFrame->ctuInfoArrived.trigger();
    return 0;
}

} // namespace zorv
