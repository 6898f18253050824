/*
 * Decides slice types one mini-GOP at a time: pictures enter inputQueue, a decision takes the
 * leading run of B pictures and its anchor off that queue, and outputQueue hands them on. A
 * decision runs inside findJob, entered by a pool worker or by the caller through
 * getDecidedPicture, and decisionBusy keeps a second one from starting. inputLock guards the input
 * queue and the flags that coordinate threads, outputLock the output queue; the anchor and
 * keyframe state carries over from one decision to the next. create must succeed before pictures
 * are added, and stopJobs must come before destroy.
 */
#include "zorv/encoder/slicetype.h"

#include <algorithm>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"

namespace zorv {

Lookahead::Lookahead(zorv_param* p, ThreadPool* threadPool)
    : tlds(nullptr), param(p), lastNonB(nullptr), lastNonBFrame(nullptr), scratchRow(nullptr), bframeHistogram(), numPools(0), tldCount(0)
{
    pool = threadPool;
    // Half-resolution size in 8x8 blocks, rounded up: 1920x1080 gives 960x540, so 120x68 blocks.
    widthInBlocks = ((p->inputWidth / 2) + 7) >> 3;
    heightInBlocks = ((p->inputHeight / 2) + 7) >> 3;
    blockCount = widthInBlocks * heightInBlocks;
    // Leaves out the outer ring of blocks unless the grid is too small to have an interior: 120x68
    // blocks give 118 * 66 = 7788.
    costBlockCount = (widthInBlocks > 2 && heightInBlocks > 2) ? (widthInBlocks - 2) * (heightInBlocks - 2)
                                                               : blockCount;
    // Falls to zero as qcomp reaches 1: a qcomp of 0.6 gives 2.0.
    cuTreeStrength = 5.0 * (1.0 - p->qcomp);
    // Puts the imaginary previous keyframe a full interval back, so frame 0 already meets the
    // keyint test. The negative value also makes that first keyframe an IDR when open GOPs are on.
    lastKeyframe = -p->keyint;
    // At least 1, because findJob compares the queue count with it and a decision needs a picture
    // in list[0].
    fullQueueSize = std::max(1, p->rcLookahead);
    inputCount = 0;
    isActive = true;
    decisionBusy = callerWaiting = filled = isSceneTransition = false;
    runAqAnalysis = p->aqMode || p->weightp || p->weightb || p->aqMotion;
    lowresEstimates = Lowres::estimatesUsed(*p);

    if (pool)
        batchMotionSearch = batchFrameCosts = p->bAdapt == 2;
    else
    {
        batchMotionSearch = batchFrameCosts = false;
        if (p->lookaheadSlices)
        {
            general_log(p, "zorv", ZORV_LOG_WARNING, "No pools found; disabling lookahead-slices\n");
            p->lookaheadSlices = 0;
        }
    }
    if (pool && p->lookaheadSlices && p->inputHeight < 720)
    {
        general_log(p, "zorv", ZORV_LOG_WARNING, "Source height < 720p; disabling lookahead-slices\n");
        p->lookaheadSlices = 0;
    }
    if (p->lookaheadSlices > 1)
    {
        // A slice has at least 10 rows unless the picture has fewer. With 68 rows and 8 slices
        // requested, 68 / 8 = 8 is raised to 10, which leaves 6 slices, and that count is written
        // back to the parameters.
        rowsPerSlice = std::min(std::max(10, heightInBlocks / p->lookaheadSlices), heightInBlocks);
        costSlices = heightInBlocks / rowsPerSlice;
        // More slices than the group keeps totals for would overrun them.
        costSlices = std::min<int32_t>(costSlices, CostEstimateGroup::MAX_SLICES);
        p->lookaheadSlices = costSlices;
    }
    else
    {
        rowsPerSlice = heightInBlocks;
        costSlices = 1;
    }
}

Lookahead::~Lookahead()
{
}

bool Lookahead::create()
{
    // One entry per worker, plus a last one that decidingTld reserves for the thread running the
    // decision.
    tldCount = pool ? pool->workerCount + 1 : 1;
    tlds = new LookaheadTLD[tldCount];
    for (int i = 0; i < tldCount; i++)
        if (!tlds[i].init(widthInBlocks, heightInBlocks, costBlockCount))
            return false;
    scratchRow = static_cast<int32_t*>(zorv_malloc((uint32_t)widthInBlocks * sizeof(int32_t)));
    return scratchRow != nullptr;
}

void Lookahead::stopJobs()
{
    if (pool && !inputQueue.empty())
    {
        inputLock.acquire();
        isActive = false;
        // Read and set under one lock, so findJob either sees the waiter and triggers the event or
        // has already finished and no wait happens.
        bool wait = callerWaiting = decisionBusy;
        inputLock.release();
        if (wait)
            outputSignal.wait();
    }
    // Pools of the lookahead's own threads (lookahead-threads) are stopped
    // here; a shared pool is the encoder's.
    if (pool && param->lookaheadThreads > 0)
        for (int i = 0; i < numPools; i++)
            pool[i].stopWorkers();
}

// Frames still in either queue belong to the lookahead and are freed here. No decision may be
// running, since the queues and the per-thread state are released without taking a lock.
void Lookahead::destroy()
{
    while (Frame* f = inputQueue.popFront())
    {
        f->destroy();
        delete f;
    }
    while (Frame* f = outputQueue.popFront())
    {
        f->destroy();
        delete f;
    }
    zorv_free(scratchRow);
    scratchRow = nullptr;
    delete[] tlds;
    tlds = nullptr;
    tldCount = 0;
    // The pool array is the lookahead's own only with lookahead-threads; otherwise the pointer is
    // left alone.
    if (pool && param->lookaheadThreads > 0)
    {
        delete[] pool;
        pool = nullptr;
    }
}

// The range test relies on the accepted types being contiguous in the enumeration, from AUTO to B.
int Lookahead::validForcedType(const Frame& frame, int sliceType) const
{
    if (sliceType >= LOWRES_TYPE_AUTO && sliceType <= LOWRES_TYPE_B)
        return sliceType;
    general_log(param, "zorv", ZORV_LOG_WARNING, "forced slice type %d of POC %d is not valid, using auto\n",
                sliceType, frame.poc);
    return LOWRES_TYPE_AUTO;
}

void Lookahead::addPicture(Frame& frame, int sliceType)
{
    // Runs before the push, so the counts it tests do not include this picture.
    checkLookaheadQueue(inputCount);
    frame.lowres.sliceType = validForcedType(frame, sliceType);
    addPicture(frame);
}

void Lookahead::addPicture(Frame& frame)
{
    inputLock.acquire();
    inputQueue.pushBack(frame);
    inputLock.release();
    inputCount++;
}

// Latches filled once enough pictures have arrived, which lets getDecidedPicture give output, and
// wakes a worker when the queue is long enough for a decision. With 4 B-frames and a lookahead of
// 20, filled is set at a count of 26.
void Lookahead::checkLookaheadQueue(int& frameCount)
{
    if (!filled)
    {
        if (!param->bframes && !param->rcLookahead)
            filled = true;
        else if (frameCount >= param->bframes + param->rcLookahead + 2)
            filled = true;
    }
    inputLock.acquire();
    if (pool && inputQueue.count >= fullQueueSize)
        tryWakeOne();
    inputLock.release();
}

// Lowers the threshold to one picture so the tail of the stream can still be decided, and sets
// filled so that a stream shorter than the start-up delay gives output too.
void Lookahead::flush()
{
    inputLock.acquire();
    fullQueueSize = 1;
    inputLock.release();
    filled = true;
}

// Undoes flush: the full queue length is required again and output waits for a new fill.
void Lookahead::setLookaheadQueue()
{
    filled = false;
    inputLock.acquire();
    fullQueueSize = std::max(1, param->rcLookahead);
    inputLock.release();
}

void Lookahead::findJob(int /*workerId*/)
{
    inputLock.acquire();
    if (inputQueue.count >= fullQueueSize && !decisionBusy && isActive)
    {
        // Claims the decision before the lock is dropped. The lock cannot be kept, because
        // slicetypeDecide takes inputLock itself and callers must be able to add pictures
        // meanwhile.
        decisionBusy = true;
        inputLock.release();
        slicetypeDecide();
        inputLock.acquire();
        // The trigger and the clearing of decisionBusy share one locked section, so a woken caller
        // that reads the flag under the lock finds the decision finished.
        if (callerWaiting)
        {
            callerWaiting = false;
            outputSignal.trigger();
        }
        decisionBusy = false;
    }
    else
        helpWanted = false;
    inputLock.release();
}

Frame* Lookahead::getDecidedPicture()
{
    if (!filled)
        return nullptr;

    outputLock.acquire();
    Frame* out = outputQueue.popFront();
    outputLock.release();
    // A decision under way gives its pictures before this returns: a
    // caller that went without one would end the rate control's frame
    // order early (the encoder takes such a call for the end of the
    // stream), so the stream would depend on the thread timing. A wake-up
    // that finds nothing new waits for the decision again.
    while (!out)
    {
        // The caller decides on its own thread if the queue is ready and nobody else is deciding;
        // without a pool this is how decisions get made.
        findJob(-1);
        inputLock.acquire();
        bool wait = callerWaiting = decisionBusy;
        inputLock.release();
        if (wait)
            outputSignal.wait();
        outputLock.acquire();
        out = outputQueue.popFront();
        outputLock.release();
        // Null means that no decision was running and the output queue was still empty.
        if (!out && !wait)
            return nullptr;
    }
    // Counts pictures added but not yet handed out, whichever queue they are in.
    inputCount--;
    return out;
}

bool Lookahead::addLowresPlanes(Frame& frame)
{
    Lowres& lr = frame.lowres;
    if (lr.hasPlanes())
        return true;
    if (!lr.allocPlanes(*frame.fencPic))
        return false;
    // A picture still waiting for its preparation gets the planes from it.
    if (frame.lowresInit)
    {
        lr.buildPlanes(*frame.fencPic);
        decidingTld().lowresIntraEstimate(lr, param->qgSize);
    }
    return true;
}

// Works in a fixed order: snapshot the window, prepare new pictures, analyse, settle the types up
// to the next anchor, estimate costs, then move the mini-GOP to the output queue in coding order.
// list holds the head of the queue from index 0, while frames has the previous anchor at 0, so
// list[i] corresponds to frames[i + 1].
void Lookahead::slicetypeDecide()
{
    PreLookaheadGroup pre(*this);
    Lowres* frames[LOOKAHEAD_WINDOW] = {};
    Frame* list[LOOKAHEAD_HEAD] = {};
    int64_t pts[LOWRES_MAX_BFRAMES + 1];
    const int bframes = std::min<int>(param->bframes, LOWRES_MAX_BFRAMES);

    // A lambda table replaced after create (a lambda file) reaches the
    // searchers here. No task group runs between decisions, so no searcher
    // is in use; one whose table cannot be built keeps its previous binding
    // (setQP logged it).
    for (int i = 0; i < tldCount; i++)
        tlds[i].me.setQP(12);
    int maxSearch = std::max(1, std::min(param->rcLookahead, (int)LOOKAHEAD_MAX_DEPTH));

    // A reconfiguration can make the estimates needed after pictures were
    // prepared without them; those get theirs now. Until every one has its
    // planes (memory may run out) the analysis stays off rather than read
    // planes that are not there.
    if (!lowresEstimates && Lowres::estimatesUsed(*param))
    {
        bool complete = true;
        inputLock.acquire();
        for (Frame* cur = inputQueue.first; cur; cur = cur->next)
            complete &= addLowresPlanes(*cur);
        inputLock.release();
        if (lastNonBFrame)
            complete &= addLowresPlanes(*lastNonBFrame);
        lowresEstimates = complete;
    }

    inputLock.acquire();
    {
        Frame* cur = inputQueue.first;
        for (int j = 0; cur && j < bframes + 2; j++, cur = cur->next)
            list[j] = cur;
        frames[0] = lastNonB;
        cur = inputQueue.first;
        int j = 0;
        for (; cur && j < maxSearch; j++, cur = cur->next)
        {
            frames[j + 1] = &cur->lowres;
            if (!cur->lowresInit)
                pre.pendingFrames[pre.taskTotal++] = cur;
        }
        // From here on the number of pictures really in the window, which can be less than the
        // configured depth.
        maxSearch = j;
    }
    inputLock.release();

    if (pre.taskTotal)
    {
        if (pool)
            pre.bondedPeers += pool->tryBondPeers(pre.taskTotal, ALL_POOL_WORKERS, pre);
        // This thread works on the tasks beside any bonded workers, and the wait ensures that
        // every picture is prepared before the analysis reads it.
        pre.processTasks(-1);
        pre.waitForExit();
    }

    const bool vbvOn = param->vbvBufsize > 0 && param->vbvMaxrate > 0;
    const bool vbvLoad = vbvOn && param->analysisReuseMode == 2 && param->scaleFactor;
    // Counts again up to the first null entry, since the analysis may have shortened the window.
    auto countWindow = [&]() {
        int m = 0;
        while (m < maxSearch && frames[m + 1])
            m++;
        return m;
    };
    // The very first decision has no previous anchor to predict from and skips the analysis.
    if (lastNonB && lowresEstimates && !param->statsRead &&
        ((param->bAdapt && param->bframes) || param->cutree || param->scenecut ||
         (param->rcLookahead && param->vbvBufsize)))
    {
        slicetypeAnalyse(frames, false);
        if (vbvLoad)
            vbvLookahead(frames, countWindow(), true);
    }

    int bcount = 0, brefs = 0;
    // Each pass settles one picture. B types, and auto turned into B, extend the run; any other
    // type ends it and becomes the anchor at list[bcount].
    for (;; bcount++)
    {
        Frame* frm = list[bcount];
        Lowres& lr = frm->lowres;
        if (lr.sliceType == LOWRES_TYPE_BREF)
        {
            if (!param->bPyramid && !brefs)
            {
                general_log(param, "zorv", ZORV_LOG_WARNING, "B-ref at frame %d incompatible with B-pyramid\n",
                            lr.frameNum);
                // Without the pyramid a forced BREF becomes a plain B. With it, a second BREF
                // needs ref of at least 5, because one counted BREF rejects ref <= 4.
                lr.sliceType = LOWRES_TYPE_B;
            }
            else if (param->bPyramid && brefs && param->ref <= brefs + 3)
            {
                general_log(param, "zorv", ZORV_LOG_WARNING,
                            "B-ref at frame %d incompatible with B-pyramid and %d reference frames\n",
                            lr.frameNum, param->ref);
                lr.sliceType = LOWRES_TYPE_B;
            }
        }
        // With intra refresh only frame 0 is forced to be a keyframe. Otherwise, with keyint 250
        // and the last keyframe at 0, frame 250 is forced.
        if ((!param->intraRefresh || !lr.frameNum) && (int64_t)lr.frameNum - lastKeyframe >= param->keyint)
        {
            const int keyType = (param->openGop && lastKeyframe >= 0) ? LOWRES_TYPE_I : LOWRES_TYPE_IDR;
            if (lr.sliceType == LOWRES_TYPE_AUTO || lr.sliceType == LOWRES_TYPE_I)
                lr.sliceType = keyType;
            else if (lr.sliceType != LOWRES_TYPE_IDR)
            {
                general_log(param, "zorv", ZORV_LOG_WARNING,
                            "specified frame type (%d) at %d is not compatible with keyframe interval\n",
                            lr.sliceType, lr.frameNum);
                lr.sliceType = keyType;
            }
        }
        if (lr.sliceType == LOWRES_TYPE_I && (int64_t)lr.frameNum - lastKeyframe >= param->minKeyint)
        {
            if (param->openGop)
            {
                lastKeyframe = lr.frameNum;
                lr.isKeyframe = true;
            }
            else
                lr.sliceType = LOWRES_TYPE_IDR;
        }
        if (lr.sliceType == LOWRES_TYPE_IDR)
        {
            lastKeyframe = lr.frameNum;
            lr.isKeyframe = true;
            // B pictures cannot reach across an IDR, so the picture before it becomes the P anchor
            // and the IDR stays queued for the next decision. For B B IDR, bcount goes from 2 to 1
            // and the mini-GOP is B P.
            if (bcount > 0)
            {
                bcount--;
                list[bcount]->lowres.sliceType = LOWRES_TYPE_P;
            }
        }
        // Looked up again because the IDR case may have stepped bcount back.
        Lowres& cur = list[bcount]->lowres;
        // The run must end at the B-frame limit or at the last queued picture, so a B or auto type
        // there becomes P and the loop is sure to find an anchor.
        if (bcount == bframes || !list[bcount + 1])
        {
            if (cur.sliceType == LOWRES_TYPE_B || cur.sliceType == LOWRES_TYPE_BREF)
                general_log(param, "zorv", ZORV_LOG_WARNING,
                            "specified frame type is not compatible with max B-frames\n");
            if (cur.sliceType == LOWRES_TYPE_AUTO || cur.sliceType == LOWRES_TYPE_B ||
                cur.sliceType == LOWRES_TYPE_BREF)
                cur.sliceType = LOWRES_TYPE_P;
        }
        if (cur.sliceType == LOWRES_TYPE_BREF)
            brefs++;
        else if (cur.sliceType == LOWRES_TYPE_AUTO)
            cur.sliceType = LOWRES_TYPE_B;
        else if (cur.sliceType != LOWRES_TYPE_B)
            break;
    }

    if (bcount)
        list[bcount - 1]->lowres.isLastMiniGopB = true;
    Lowres& anchor = list[bcount]->lowres;
    anchor.bframesBefore = bcount;
    // Position 0 of the next window. The pointer leads into the Frame, which must therefore
    // outlive its own output until a later decision replaces it.
    lastNonB = &anchor;
    lastNonBFrame = list[bcount];
    bframeHistogram[bcount]++;
    // Window positions start at 1 and list at 0, hence the -1: three B pictures give position 2,
    // list[1]. A forced BREF takes the place of this choice.
    if (param->bPyramid && bcount > 1 && !brefs)
        list[miniGopBrefPosition(bcount) - 1]->lowres.sliceType = LOWRES_TYPE_BREF;

    if (param->rc != ZORV_RC_CQP)
    {
        if (!frames[1])
        {
            // A window of nothing but the mini-GOP when the analysis left none.
            for (int j = 0; j <= bcount; j++)
                frames[j + 1] = &list[j]->lowres;
        }
        CostEstimateGroup estGroup(*this, frames);
        int p1 = bcount + 1;
        // An intra anchor is estimated against itself, with p0 = p1 = b; a P anchor refers to the
        // previous anchor at position 0.
        int p0 = (anchor.sliceType == LOWRES_TYPE_I || anchor.sliceType == LOWRES_TYPE_IDR) ? p1 : 0;
        estGroup.singleCost(p0, p1, p1);
        p0 = 0;
        // Picks for each B picture the nearest references around it. With three B pictures and the
        // BREF at 2, the (p0, b, p1) triples are (0,1,2), (0,2,4) and (2,3,4). The inner scan
        // stops at the anchor at the latest, because that is never a B.
        for (int b = 1; b <= bcount; b++)
        {
            if (frames[b]->sliceType == LOWRES_TYPE_B)
            {
                for (p1 = b; frames[p1]->sliceType == LOWRES_TYPE_B; p1++)
                    ;
            }
            else
                p1 = bcount + 1;
            estGroup.singleCost(p0, p1, b);
            if (frames[b]->sliceType == LOWRES_TYPE_BREF)
                p0 = b;
        }
    }

    inputLock.acquire();
    for (int i = 0; i <= bcount; i++)
    {
        inputQueue.popFront();
        // Saved in display order before the pictures are reordered.
        pts[i] = list[i]->pts;
    }
    maxSearch -= bcount + 1;
    inputLock.release();

    // Held until the keyframe analysis below is done, so the caller cannot take an intra anchor
    // while that analysis may still be updating it.
    outputLock.acquire();
    int ts = 0;
    // Timestamps are dealt out ascending in coding order. Display times 10, 11, 12, 13 with the
    // BREF at 11 leave as 13, 11, 10, 12 and get reorderedPts 10, 11, 12, 13.
    list[bcount]->reorderedPts = pts[ts++];
    outputQueue.pushBack(*list[bcount]);
    // BREF pictures go out ahead of the plain B pictures that may refer to them.
    if (param->bPyramid)
        for (int i = 0; i < bcount; i++)
            if (list[i]->lowres.sliceType == LOWRES_TYPE_BREF)
            {
                list[i]->reorderedPts = pts[ts++];
                outputQueue.pushBack(*list[i]);
            }
    for (int i = 0; i < bcount; i++)
        if (list[i]->lowres.sliceType != LOWRES_TYPE_BREF || !param->bPyramid)
        {
            list[i]->reorderedPts = pts[ts++];
            outputQueue.pushBack(*list[i]);
        }

    const bool isIntra = anchor.sliceType == LOWRES_TYPE_I || anchor.sliceType == LOWRES_TYPE_IDR;
    // After an intra anchor the pictures that follow are analysed again with that anchor at
    // position 0, so that it gets the results that depend on its successors.
    if ((param->cutree || (param->vbvBufsize && param->rcLookahead)) && lowresEstimates && !param->statsRead &&
        isIntra)
    {
        inputLock.acquire();
        Frame* cur = inputQueue.first;
        frames[0] = lastNonB;
        int j = 0;
        for (; cur && j < maxSearch; j++, cur = cur->next)
            frames[j + 1] = &cur->lowres;
        // Ends the shorter window; the entries behind it still point to pictures of the first one.
        frames[j + 1] = nullptr;
        inputLock.release();
        slicetypeAnalyse(frames, true);
        if (vbvLoad)
            vbvLookahead(frames, countWindow(), true);
    }
    outputLock.release();
}

} // namespace zorv
