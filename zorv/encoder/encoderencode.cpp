// The per-picture step: import the caller's picture into a Frame and queue it
// in the lookahead, collect the finished picture of the next frame encoder in
// turn, and start that frame encoder on the next picture in coding order.
#include <cstdlib>
#include <cstring>
#include <new>

#include "zorv/common/common.h"
#include "zorv/common/dpb.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/rcsnapshot.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

const char* const kWho = "zorv";

void logAllocationFailure(const zorv_param* p)
{
    general_log(p, kWho, ZORV_LOG_ERROR, "memory allocation failure, aborting encode\n");
}

// The record of pictures and frames coded now: the latest one while a
// reconfiguration of either kind is pending.
zorv_param* inputParam(Encoder& enc)
{
    return enc.reconfigure || enc.reconfigureRc ? enc.latestParam : enc.param;
}

// The latest record becomes the active one. The two records share their
// texts except a scaling-list name that only the latest one got.
void adoptLatestParam(Encoder& enc)
{
    if (enc.param->scalingList && enc.param->scalingList != enc.latestParam->scalingList)
        free(enc.param->scalingList);
    memcpy(enc.param, enc.latestParam, sizeof(zorv_param));
}

// A frame that could not be queued goes back where it came from.
void dropFrame(Encoder& enc, Frame* frame, bool reused)
{
    if (reused)
        enc.dpb->freeList.pushBack(*frame);
    else
    {
        frame->destroy();
        delete frame;
    }
}

// A recycled frame, or a new one whose input picture shares the sequence's
// offset tables (built from the first picture). None after logging.
Frame* takeFrame(Encoder& enc, const zorv_picture& in, bool& reused)
{
    reused = !enc.dpb->freeList.empty();
    if (reused)
    {
        Frame* f = enc.dpb->freeList.popBack();
        f->lowres.isScenecut = false;
        f->lowres.satdCost = -1;
        f->chromaExtended = false;
        f->lowresInit = false;   // the new picture needs its own half-size planes and costs
        f->encodeStartTime = zorv_mdate();
        return f;
    }

    zorv_param* p = inputParam(enc);
    Frame* f = new (std::nothrow) Frame;
    if (!f)
    {
        logAllocationFailure(p);
        enc.aborted = true;
        return nullptr;
    }
    f->encodeStartTime = zorv_mdate();
    // A part refused inside create leaves what the Frame obtained for its
    // destroy, whether create reports it or operator new raises it.
    bool ok;
    try
    {
        ok = f->create(p, in.quantOffsets);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    if (ok)
    {
        SPS& sps = enc.sps;
        PicYuv& pic = *f->fencPic;
        if (!sps.ctuOffsetY)
        {
            ok = pic.createOffsets(sps);
            if (ok)
            {
                sps.ctuOffsetY = pic.ctuOffsetY;
                sps.ctuOffsetC = pic.ctuOffsetC;
                sps.unitOffsetY = pic.unitOffsetY;
                sps.unitOffsetC = pic.unitOffsetC;
            }
        }
        else
        {
            pic.ctuOffsetY = sps.ctuOffsetY;
            pic.unitOffsetY = sps.unitOffsetY;
            if (p->inputCsp != Chroma400)
            {
                pic.ctuOffsetC = sps.ctuOffsetC;
                pic.unitOffsetC = sps.unitOffsetC;
            }
        }
    }
    if (!ok)
    {
        logAllocationFailure(p);
        enc.aborted = true;
        dropFrame(enc, f, false);
        return nullptr;
    }
    return f;
}

// Steps with an input picture; -1 on failure (aborted is set where the
// failure is fatal), else 0.
int queuePicture(Encoder& enc, const zorv_picture& in)
{
    zorv_param* latest = enc.latestParam;
    if (latest->forceFlush == 1)
    {
        enc.lookahead->setLookaheadQueue();
        latest->forceFlush = 0;
    }
    else if (latest->forceFlush == 2)
    {
        enc.lookahead->filled = false;
        latest->forceFlush = 0;
    }

    bool reused = false;
    Frame* frame = takeFrame(enc, in, reused);
    if (!frame)
        return -1;

    zorv_param* p = inputParam(enc);
    frame->fencPic->copyFromPicture(in, *p, enc.conformanceWindow.rightOffset, enc.conformanceWindow.bottomOffset);
    // Weight analysis compensates chroma from its references' margins: they
    // are filled here, before any thread codes this picture, rather than
    // by a later picture's analysis while this one's rows read them.
    if ((p->weightp || p->weightb) && p->inputCsp != Chroma400)
    {
        PicYuv& pic = *frame->fencPic;
        const int hs = pic.chromaShiftH, vs = pic.chromaShiftV;
        for (int c = 1; c < 3; c++)
            extendPicBorder(pic.planeOrigin[c], pic.strideC, (int)pic.width >> hs, (int)pic.height >> vs,
                            (int)pic.chromaMarginX, (int)pic.chromaMarginY);
        frame->chromaExtended = true;
    }

    enc.lastPoc++;
    frame->poc = enc.lastPoc;
    frame->userData = in.userData;
    frame->pts = in.pts;
    frame->forceQp = in.forceQp;
    frame->param = p;

    const int32_t seiCount = in.userSeiCount > 0 ? in.userSeiCount : 0;
    bool ok = frame->copyUserSei(seiCount, in.userSeiPayloads);
    if (ok && in.quantOffsets)
    {
        ok = frame->ensureQuantOffsets();
        if (ok)
            memcpy(frame->quantOffsets, in.quantOffsets, frame->numQuantOffsets() * sizeof(float));
    }
    if (!ok)
    {
        logAllocationFailure(p);
        enc.aborted = true;
        enc.lastPoc--;
        dropFrame(enc, frame, reused);
        return -1;
    }

    if (enc.lastPoc == 0)
        enc.firstPts = frame->pts;
    if (enc.bframeDelay && enc.lastPoc == enc.bframeDelay)
        enc.bframeDelayTime = frame->pts - enc.firstPts;

    frame->countRefEncoders++;

    const zorv_param& ap = *enc.param;
    if ((ap.aqMode || ap.weightp || ap.weightb) && ap.cutree && ap.statsRead &&
        !enc.rateControl->cuTreeReadFor2Pass(frame))
    {
        frame->countRefEncoders--;
        dropFrame(enc, frame, reused);
        enc.aborted = true;
        return -1;
    }

    int sliceType = ap.statsRead ? enc.rateControl->rateControlSliceType(frame->poc) : in.sliceType;

    if (ap.analysisReuseMode == ZORV_ANALYSIS_LOAD)
    {
        enc.readAnalysisFile(&frame->analysisData, frame->poc, &in);
        sliceType = (int)frame->analysisData.sliceType;
        frame->lowres.isScenecut = frame->analysisData.sceneCut != 0;
        frame->lowres.satdCost = frame->analysisData.cost;
    }

    if (ap.rcStateFromPicture && in.rcData)
    {
        enc.importRcSnapshot(*static_cast<const RateControlSnapshot*>(in.rcData));
        enc.param->rcStateFromPicture = 0;
        enc.latestParam->rcStateFromPicture = 0;
    }

    if (enc.reconfigureRc)
        frame->reconfigureRc = true;

    enc.lookahead->addPicture(*frame, sliceType);
    enc.delayedPictures++;
    return 0;
}

// Collects the finished picture of fe, if any, into out; -1 when the
// encoder has aborted.
int collectPicture(Encoder& enc, FrameEncoder& fe, zorv_picture* out, int& result)
{
    Frame* done = fe.getEncodedPicture(enc.nalList);
    if (!done)
        return 0;

    const zorv_param& p = *enc.param;
    FrameData& data = *done->encData;
    const Slice& slice = *data.slice;

    // The PPS QP statistics take a picture when it is collected: the
    // pictures counted at the next keyframe are then the same whatever the
    // frame threads' timing.
    if (p.optQpPps && p.repeatHeaders)
    {
        enc.sliceQpLock.acquire();
        for (int i = 0; i < RateControl::NUM_QP_BITS; i++)
            enc.qpBitsCost[i] += FrameEncoder::getBsLength(slice.sliceQp - (i + 1));
        enc.qpStatsFrames++;
        enc.sliceQpLock.release();
    }

    if (p.analysisReuseMode == ZORV_ANALYSIS_LOAD)
        enc.freeAnalysis(&done->analysisData);

    if (out)
    {
        const PicYuv& recon = *done->reconPic;
        out->poc = slice.poc;
        out->bitDepth = 8;
        out->userData = done->userData;
        out->pts = done->pts;
        out->dts = done->dts;
        out->colorSpace = p.inputCsp;
        out->sliceType = done->lowres.sliceType;
        out->planes[0] = recon.planeOrigin[0];
        out->stride[0] = recon.stride * (int32_t)sizeof(pixel);
        if (p.inputCsp != Chroma400)
        {
            out->planes[1] = recon.planeOrigin[1];
            out->planes[2] = recon.planeOrigin[2];
            out->stride[1] = out->stride[2] = recon.strideC * (int32_t)sizeof(pixel);
        }

        if (p.analysisReuseMode == ZORV_ANALYSIS_SAVE)
        {
            zorv_analysis_data& a = out->analysisData;
            zorv_analysis_data& src = done->analysisData;
            a.poc = src.poc;
            a.sliceType = src.sliceType;
            a.sceneCut = src.sceneCut ? 1 : 0;
            a.cost = src.cost;
            a.ctuCount = src.ctuCount;
            a.partitionCount = src.partitionCount;
            a.weights = src.weights;
            a.interData = src.interData;
            a.intraData = src.intraData;
            enc.writeAnalysisFile(&a, data);
            if (p.analysisFromFile)
            {
                // The frame's record shares the arrays: forget them there
                // too, or a later picture of this frame would free them again.
                enc.freeAnalysis(&a);
                src.weights = src.interData = src.intraData = nullptr;
            }
        }
    }
    else if (p.analysisReuseMode == ZORV_ANALYSIS_SAVE)
        enc.freeAnalysis(&done->analysisData);   // nobody would ever release it

    const bool passAnalysis = p.multiPassOptAnalysis || p.multiPassOptDistortion;
    if (p.statsWrite && passAnalysis)
    {
        if (out)
        {
            out->analysis2Pass.poc = (uint32_t)done->poc;
            out->analysis2Pass.passData = done->analysis2Pass.passData;
        }
        enc.writeAnalysis2PassFile(&done->analysis2Pass, data, done->lowres.sliceType);
    }
    if (passAnalysis)
        enc.freeAnalysis2Pass(&done->analysis2Pass, done->lowres.sliceType);

    const bool chroma = p.inputCsp != Chroma400;
    auto hasChromaWeights = [&](int list) {
        return slice.weights[list][0][1].present || slice.weights[list][0][2].present;
    };
    if (slice.isInterP())
    {
        enc.weightedPLuma += slice.weights[0][0][0].present;
        if (chroma)
            enc.weightedPChroma += hasChromaWeights(0);
    }
    else if (slice.isInterB())
    {
        enc.weightedBLuma += slice.weights[0][0][0].present || slice.weights[1][0][0].present;
        if (chroma)
            enc.weightedBChroma += hasChromaWeights(0) || hasChromaWeights(1);
    }

    // A unit lost to a failed allocation leaves the access unit unusable.
    if (enc.nalList.allocFailed)
    {
        logAllocationFailure(&p);
        enc.aborted = true;
    }
    if (enc.aborted)
        return -1;

    enc.finishFrameStats(done, &fe, out ? &out->frameStats : nullptr, enc.lastPoc);

    if (p.statsWrite && enc.rateControl->writeRateControlFrameStats(done, &fe.rce))
        enc.aborted = true;

    if (out)
    {
        out->rcData = done->rcData;
        enc.exportRcSnapshot(done, fe.rce);
        enc.exportedPicture = done;
    }
    else
    {
        done->countRefEncoders--;
        enc.dpb->recycleUnreferenced();
    }

    enc.delayedPictures--;
    result = 1;
    return 0;
}

// Gives the frame its per-frame encoding data: a recycled one when the free
// stack holds one, else new data with a new slice.
bool attachEncodeData(Encoder& enc, Frame& frame, zorv_param* p)
{
    DPB& dpb = *enc.dpb;
    if (FrameData* d = dpb.frameDataFree)
    {
        dpb.frameDataFree = d->nextFree;
        d->nextFree = nullptr;
        frame.encData = d;
        frame.reinit(enc.sps);
        frame.param = p;
        d->param = p;
        return true;
    }
    // What a refused part leaves stays with the frame for its destroy.
    bool built;
    try
    {
        built = frame.allocEncodeData(p, enc.sps);
    }
    catch (const std::bad_alloc&)
    {
        built = false;
    }
    if (!built)
        return false;
    Slice& slice = *frame.encData->slice;
    slice.sps = &enc.sps;
    slice.pps = &enc.pps;
    slice.param = enc.param;
    slice.maxNumMergeCand = enc.param->maxMerge;
    slice.endAddress = slice.realEndAddress(enc.sps.numCtusInFrame * enc.sps.numPartitions);
    return true;
}

// The twelve sum planes of successive-elimination search, zeroed, with
// margins of a CTU plus 16 rows and a CTU plus 32 columns; false after
// logging a plane that cannot be allocated.
bool allocIntegralPlanes(Encoder& enc, Frame& frame)
{
    FrameData& data = *frame.encData;
    const uint32_t ctu = enc.param->ctu;
    const uint32_t stride = (uint32_t)frame.reconPic->stride;
    const uint32_t paddedHeight = enc.sps.numCtuInHeight * ctu;
    const size_t words = (size_t)stride * (paddedHeight + 2 * (ctu + 16));
    for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
    {
        uint32_t* buffer = static_cast<uint32_t*>(zorv_malloc(words * sizeof(uint32_t)));
        if (!buffer)
        {
            general_log(enc.param, kWho, ZORV_LOG_ERROR, "SEA motion search: POC %d Integral buffer[%d] unallocated\n",
                        frame.poc, i);
            return false;
        }
        memset(buffer, 0, words * sizeof(uint32_t));
        data.meBuffer[i] = buffer;
        data.meIntegral[i] = buffer + (ctu + 16) * stride + ctu + 32;
    }
    return true;
}

// The index of the cheapest of the 70 header-cost entries becomes the PPS
// QP once more than one picture was measured; the measurements restart.
void choosePpsQp(Encoder& enc)
{
    enc.sliceQpLock.acquire();
    if (enc.qpStatsFrames > 0)
    {
        int best = 0;
        for (int j = 1; j < RateControl::NUM_QP_BITS; j++)
            if (enc.qpBitsCost[j] < enc.qpBitsCost[best])
                best = j;
        if (enc.qpStatsFrames > 1)
            enc.ppsQpMinus26 = best - 25;
    }
    enc.qpStatsFrames = 0;
    memset(enc.qpBitsCost, 0, sizeof(enc.qpBitsCost));
    enc.sliceQpLock.release();
}

// The decoding time of the picture coded next: with B-frames the
// presentation time of the picture bframeDelay places earlier in coding
// order, shifted by the delay before the first ones.
int64_t decodingTime(Encoder& enc, int64_t reorderedPts)
{
    const int delay = enc.bframeDelay;
    if (!delay)
        return reorderedPts;
    int64_t dts;
    if (enc.encodeCount > delay)
        dts = enc.prevReorderedPts[(enc.encodeCount - delay) % delay];
    else
        dts = reorderedPts - enc.bframeDelayTime;
    enc.prevReorderedPts[enc.encodeCount % delay] = reorderedPts;
    return dts;
}

// Prepares the next decided picture and starts fe on it; false when there
// is none. A failure sets aborted.
bool startPicture(Encoder& enc, FrameEncoder& fe)
{
    Frame* next = enc.lookahead->getDecidedPicture();
    if (!next)
        return false;
    Frame& e = *next;
    const zorv_param& ap = *enc.param;

    if (ap.multiPassOptAnalysis || ap.multiPassOptDistortion)
    {
        enc.allocAnalysis2Pass(&e.analysis2Pass, e.lowres.sliceType);
        e.analysis2Pass.poc = (uint32_t)e.poc;
        if (ap.statsRead)
            enc.readAnalysis2PassFile(&e.analysis2Pass, e.poc, e.lowres.sliceType);
    }

    if (e.reconfigureRc)
    {
        if (enc.reconfigureRc)
        {
            adoptLatestParam(enc);
            enc.rateControl->reconfigureRC();
            enc.reconfigureRc = false;
        }
        e.reconfigureRc = false;
    }

    if (fe.reconfigure)
    {
        for (FrameEncoder* other : enc.frameEncoders)
            if (other)
                other->reconfigure = false;
        adoptLatestParam(enc);
        enc.reconfigure = false;
    }
    zorv_param* p = enc.reconfigure ? enc.latestParam : enc.param;
    fe.param = p;
    fe.reconfigure = enc.reconfigure;

    // A decided picture that cannot be coded is held with the recycled
    // frames (and released with them when the encoder closes).
    if (!attachEncodeData(enc, e, p))
    {
        logAllocationFailure(p);
        enc.dpb->freeList.pushBack(e);
        enc.aborted = true;
        return true;
    }

    if (enc.param->me == ZORV_SEA_SEARCH && e.lowres.sliceType != LOWRES_TYPE_B && !allocIntegralPlanes(enc, e))
    {
        enc.dpb->freeList.pushBack(e);
        enc.aborted = true;
        return true;
    }

    if (enc.param->optQpPps && e.lowres.isKeyframe && enc.param->repeatHeaders)
        choosePpsQp(enc);
    // The reference counts of the keyframe's PPS, fixed here in encode order
    // like its QP: the frame encoders code the pictures at the same time.
    if (enc.param->optRefListLengthPps && e.lowres.isKeyframe && enc.param->repeatHeaders)
    {
        enc.refIdxLock.acquire();
        enc.updateRefIdx();
        enc.refIdxLock.release();
    }

    Slice& slice = *e.encData->slice;
    slice.initQpMinus26 = enc.ppsQpMinus26;
    slice.defaultNumRefIdx[0] = enc.pps.numRefIdxDefaultActive[0];
    slice.defaultNumRefIdx[1] = enc.pps.numRefIdxDefaultActive[1];
    slice.numSpsRps = enc.sps.numShortTermRps;

    e.encodeOrder = enc.encodeCount++;
    fe.rce.encodeOrder = e.encodeOrder;
    e.dts = decodingTime(enc, e.reorderedPts);

    if (enc.param->analysisReuseMode == ZORV_ANALYSIS_SAVE)
    {
        const uint32_t log2Ctu = enc.param->ctuLog2Size;
        zorv_analysis_data& a = e.analysisData;
        a.poc = (uint32_t)e.poc;
        a.sliceType = (uint32_t)e.lowres.sliceType;
        a.ctuCount = ((enc.sps.picWidthInLumaSamples + enc.param->ctu - 1) >> log2Ctu) *
                     ((enc.sps.picHeightInLumaSamples + enc.param->ctu - 1) >> log2Ctu);
        a.partitionCount = enc.param->ctuPartitions;
        enc.allocAnalysis(&a);
    }

    enc.dpb->prepareEncode(e);

    if (enc.param->rc != ZORV_RC_CQP)
        enc.lookahead->getEstimatedPictureCost(&e);

    if (enc.param->intraRefresh)
        enc.calcRefreshInterval(&e);

    // Buffering periods are counted in coding order here, where pictures are
    // started one after another, so that concurrent frame encoders read a
    // value fixed before their picture started. A picture that starts a
    // period counts its removal delay from the start of the previous one;
    // the pictures after it count from it.
    const int32_t previousPeriod = enc.lastBufferingPeriodOrder;
    const bool startsPeriod = enc.param->hrd && e.lowres.isKeyframe;
    if (startsPeriod)
        enc.lastBufferingPeriodOrder = e.encodeOrder;
    fe.bufferingPeriodOrder = startsPeriod ? previousPeriod : enc.lastBufferingPeriodOrder;

    if (!fe.startCompressFrame(&e))
        enc.aborted = true;
    return true;
}

} // namespace

int Encoder::encode(const zorv_picture* in, zorv_picture* out)
{
    if (aborted)
        return -1;

    if (in && (in->bitDepth < 8 || in->bitDepth > 16))
    {
        general_log(param, kWho, ZORV_LOG_ERROR, "Input bit depth (%d) must be between 8 and 16\n", in->bitDepth);
        return -1;
    }

    if (exportedPicture)
    {
        if (!param->analysisFromFile && param->analysisReuseMode == ZORV_ANALYSIS_SAVE)
            freeAnalysis(&exportedPicture->analysisData);
        exportedPicture->countRefEncoders--;
        exportedPicture = nullptr;
        dpb->recycleUnreferenced();
    }

    if (in)
    {
        if (queuePicture(*this, *in) < 0)
            return -1;
    }
    else if (latestParam->forceFlush == 2)
        lookahead->filled = true;
    else
        lookahead->flush();

    FrameEncoder& fe = *frameEncoders[nextFrameEncoder];
    nextFrameEncoder = (nextFrameEncoder + 1) % param->frameThreads;
    int result = 0;

    for (int pass = 0; pass < (zeroLatency ? 2 : 1); pass++)
    {
        if ((!zeroLatency || pass) && collectPicture(*this, fe, out, result) < 0)
            return -1;
        const bool started = !pass && startPicture(*this, fe);
        if (!started && encodeCount)
            rateControl->setFinalFrameCount(encodeCount);
    }
    return result;
}

} // namespace zorv
