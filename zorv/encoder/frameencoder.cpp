// The frame thread: set-up of the analysis slots, one picture per enable,
// and the compression of a picture around its rows (headers, SEIs, weights,
// rate control, slices, hash, filler).
#include "zorv/encoder/frameencoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/lowres.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/motion.h"
#include "zorv/encoder/picturehash.h"
#include "zorv/encoder/quant.h"
#include "zorv/encoder/weightprediction.h"

namespace zorv {

namespace {

const char* const kWho = "zorv";

// Holds a lock until the enclosing block ends, however it is left. It keeps a reference, so the
// lock must outlive it.
struct ScopedLock
{
    Lock& lock;
    explicit ScopedLock(Lock& l) : lock(l) { lock.acquire(); }
    ~ScopedLock() { lock.release(); }
};

// Weight analysis of the frame's slice on one bonded worker.
struct WeightAnalysis : public BondedTaskGroup
{
    // The analysis is one undivided task, so the task index is ignored and one worker is enough.
    // The object lives on compressFrame's stack, which is why the frame thread has to wait for the
    // worker before leaving that block.
    FrameEncoder& fe;
    explicit WeightAnalysis(FrameEncoder& f) : fe(f) {}
    void processTasks(int) override
    {
        Frame* frame = fe.frame;
        weightAnalyse(*frame->encData->slice, *frame, *fe.param, fe.weightScratch);
    }
};

uint32_t startCodeBytes(const zorv_nal& nal, bool annexB, bool first)
{
    // With start codes the first unit and the parameter sets carry four
    // bytes of prefix, the others three; without, every unit has a 4-byte
    // length.
    if (!annexB)
        return 4;
    // With start codes, a slice unit that opens the access unit counts 4 bytes and the same unit
    // after a parameter set counts 3.
    return first || nal.type == NAL_UNIT_SPS || nal.type == NAL_UNIT_PPS ? 4 : 3;
}

// Adds the sums and counts (the ordinary or the emergency accumulators) of
// every slot's record of one frame encoder into that frame encoder's record
// and zeroes the slots' ones.
void mergeNoiseSums(ThreadLocalData* tld, uint32_t tldCount, int providerIndex, NoiseReduction& total,
                    uint32_t (NoiseReduction::*sums)[NoiseReduction::NUM_CATEGORIES][NoiseReduction::MAX_COEFFS],
                    uint32_t (NoiseReduction::*counts)[NoiseReduction::NUM_CATEGORIES])
{
    // A slot holds an array of records indexed by providerIndex, one for each frame encoder, so
    // pictures in progress elsewhere keep their sums. Call this after the picture's rows are
    // finished: the records are read and cleared without a lock. The clearing keeps the next
    // picture from adding the same sums again.
    for (uint32_t i = 0; i < tldCount; i++)
    {
        NoiseReduction* rec = tld[i].analysis.quant.frameNr;
        if (!rec)
            continue;
        rec += providerIndex;
        for (int c = 0; c < NoiseReduction::NUM_CATEGORIES; c++)
        {
            for (int k = 0; k < NoiseReduction::MAX_COEFFS; k++)
                (total.*sums)[c][k] += (rec->*sums)[c][k];
            (total.*counts)[c] += (rec->*counts)[c];
        }
        memset(rec->*sums, 0, sizeof(rec->*sums));
        memset(rec->*counts, 0, sizeof(rec->*counts));
    }
}

} // namespace

// Allocates no buffers itself: they come from init, from threadMain, from startCompressFrame and
// from the first picture that needs them. prevOutputTime starts at the current time so that the
// first slice type wait has something to count from.
FrameEncoder::FrameEncoder()
    : localTldIdx(0), threadActive(true), setupFailed(false), completedCount(0), top(nullptr), param(nullptr),
      frame(nullptr), numRows(0), numCols(0), filterRowDelay(0), refLagRows(0), rows(nullptr), sliceAddrBits(0),
      sliceGroupSize(0), sliceBaseRow(nullptr), vbvRestarts(nullptr), vbvRestartCount(0), crc(), checksum(),
      nr(nullptr), emergencyDenoise(false), tld(nullptr), tldCount(0), outStreams(nullptr),
      backupStreams(nullptr), substreamSizes(nullptr), numSubstreams(0), ownsTld(false), cuGeoms(nullptr),
      ctuGeomMap(nullptr), ctuCoeffs(nullptr), weightScratch(nullptr), ssdY(0), ssdU(0), ssdV(0), ssim(0), accessUnitBits(0), ssimCnt(0), activeWorkerCount(0),
      totalActiveWorkerCount(0), activeWorkerCountSamples(0), countRowBlocks(0), startCompressTime(0),
      row0WaitTime(0), allRefsAvailableTime(0), endCompressTime(0), endFrameTime(0), stallStartTime(0),
      prevOutputTime(zorv_mdate()), sliceTypeWaitTime(0), totalWorkerElapsedTime(0), totalNoWorkerTime(0)
{
    // threadMain counts pool providers by this flag and casts them to FrameEncoder on the strength
    // of it, so no other kind of provider may set it.
    isFrameEncoder = true;
    priority = 10;
    memset(md5, 0, sizeof(md5));
}

FrameEncoder::~FrameEncoder() {}

uint32_t FrameEncoder::referenceRowLag(const zorv_param& p)
{
    // Rows below the current one that a reference must have finished: search range, refinement
    // steps and filter reach, rounded up to CTU rows, plus one. With ctu 64, merange 57, me 2 and
    // an iteration count of 2 it is (64 + 57 + 0 + 1 + 5) / 64 + 1 = 2; with me 1 the sum reaches
    // 128 and the lag 3.
    return (p.ctu + (uint32_t)p.merange + (p.me < 2 ? 1 : 0) + (MotionEstimate::hpelIterationCount(p.subme) + 1) / 2 +
            5) / p.ctu + 1;
}

// Allocates what depends on the picture size and the parameters. The analysis slots follow in
// threadMain and the CU geometry in startCompressFrame. A false return can leave some members
// allocated; destroy releases them.
bool FrameEncoder::init(Encoder* encoder, uint32_t numRowsIn, uint32_t numColsIn)
{
    top = encoder;
    param = encoder->param;
    numRows = numRowsIn;
    numCols = numColsIn;
    const zorv_param& p = *param;

    // Number of rows the filter stays behind coding in the loop without WPP. SAO that works on
    // undeblocked samples, or runs without deblocking, takes two; SAO after deblocking, or
    // deblocking alone, takes one; with neither filter a row is passed on as soon as it is coded.
    if (p.sao)
        filterRowDelay = p.saoNonDeblock || !p.deblock ? 2 : 1;
    else
        filterRowDelay = p.deblock ? 1 : 0;

    // Remembers a failed or empty row array until the last return, while the set-up below goes on.
    bool ok = false;
    if (numRows)
    {
        rows = new (std::nothrow) CTURowState[numRows];
        ok = rows != nullptr;
    }
    // One entry more than there are slices: the last one holds numRows, so slice s spans the rows
    // from sliceBaseRow[s] up to, but without, sliceBaseRow[s + 1].
    sliceBaseRow = (uint32_t*)zorv_malloc(sizeof(uint32_t) * (std::max(p.slices, 1u) + 1));
    if (!sliceBaseRow)
        return false;
    vbvRestartCount = std::max(p.slices, 1u);
    vbvRestarts = new (std::nothrow) VbvRestart[vbvRestartCount];
    if (!vbvRestarts)
        return false;

    refLagRows = referenceRowLag(p);

    // Rows nobody could dispatch would leave the picture waiting forever.
    if (!WaveFront::init((int)numRows * 2))
    {
        general_log(param, kWho, ZORV_LOG_ERROR, "unable to initialize wavefront queue\n");
        pool = nullptr;
        return false;
    }

    // The filter reports through these pointers into this object's own fields, which compressFrame
    // resets for each picture. cuGeoms and ctuGeomMap are passed as the address of the pointer,
    // because the arrays do not exist until the first startCompressFrame.
    FrameFilter::Targets targets;
    targets.ssd[0] = &ssdY;
    targets.ssd[1] = &ssdU;
    targets.ssd[2] = &ssdV;
    targets.ssim = &ssim;
    targets.ssimCount = &ssimCnt;
    targets.md5 = md5;
    targets.crc = crc;
    targets.checksum = checksum;
    targets.cuGeoms = &cuGeoms;
    targets.ctuGeomMap = &ctuGeomMap;
    targets.completionCount = &completedCount;
    targets.completion = &completion;
    if (!frameFilter.init(encoder, this, (int)numRows, (int)numCols, targets))
        return false;

    if (p.hrd || p.interlace)
        rce.picTimingSEI = new (std::nothrow) SEIPictureTiming;

    // VBV needs the record too, for the emergency denoising above QP 51. Without a record both
    // strengths are set to 0, so that no later code takes denoising to be on.
    if (p.nrIntra || p.nrInter || p.vbvBufsize)
    {
        nr = (NoiseReduction*)zorv_malloc(sizeof(NoiseReduction));
        if (nr)
            memset(nr, 0, sizeof(NoiseReduction));
    }
    if (!nr)
        param->nrIntra = param->nrInter = 0;

    // One coefficient buffer for the whole picture; startCompressFrame hands it out in equal
    // pieces, one per CTU.
    const uint32_t ctus = numRows * numCols;
    if (!picAllocArray(ctuCoeffs, CUDataMemPool::coeffsPerInstance(0, p.inputCsp, p.ctu) * ctus, false))
        return false;
    // Bits needed to address a CTU, log2 rounded up: for 510 CTUs, 32 - clz(509) = 9.
    sliceAddrBits = (uint16_t)(ctus > 1 ? 32 - __builtin_clz(ctus - 1) : 1);
    return ok;
}

// Body of the frame thread: set up the analysis, report through done, then code one picture per
// enable. To end it, clear threadActive and trigger enable, since the flag is looked at after a
// wake-up. A failed set-up still triggers done, so that a waiting thread goes on, and top->aborted
// carries the failure.
void FrameEncoder::threadMain()
{
    const zorv_param& p = *param;
    auto setUp = [&](ThreadLocalData& t, ThreadLocalData* shared) {
        return t.analysis.initSearch(p, top->scalingList) && t.analysis.create(shared);
    };
    if (pool)
    {
        pool->setCurrentThreadAffinity();
        // One frame encoder builds the slots for all of the pool, because a worker can take rows
        // of any of their pictures and uses the slot with its own number each time.
        if (providerIndex == 0)
        {
            // The frame encoders are registered before the pool starts; the
            // lookahead may join later and is not counted (its slots are its own).
            const int providerTotal = pool->providerCount.load(std::memory_order_acquire);
            uint32_t encoders = 0;
            for (int i = 0; i < providerTotal; i++)
                encoders += pool->providers[i] && pool->providers[i]->isFrameEncoder;
            // Without WPP the frame threads code rows themselves and need slots behind those of
            // the workers: 8 workers and 3 frame encoders make 11 slots, and the frame encoder
            // with providerIndex 2 uses slot 10. With WPP 8 are enough.
            const uint32_t count = (uint32_t)pool->workerCount + (p.wpp ? 0 : encoders);
            ThreadLocalData* slots = new (std::nothrow) ThreadLocalData[count];
            bool ok = slots != nullptr;
            for (uint32_t i = 0; ok && i < count; i++)
                ok = setUp(slots[i], slots);
            // The array is kept even if the set-up of a slot failed, so that destroy can release
            // it.
            if (slots)
            {
                tld = slots;
                tldCount = count;
                ownsTld = true;
            }
            // The others get the pointer without ownsTld, so the array is deleted once. They
            // receive it just when all slots are ready.
            if (ok)
                for (int i = 0; i < providerTotal; i++)
                    if (pool->providers[i] && pool->providers[i]->isFrameEncoder)
                    {
                        FrameEncoder* other = static_cast<FrameEncoder*>(static_cast<WaveFront*>(pool->providers[i]));
                        other->tld = slots;
                        other->tldCount = count;
                    }
            setupFailed = !ok;
        }
        // With WPP -1 marks that the frame thread has no slot, since rows run on the workers and
        // in theirs.
        localTldIdx = p.wpp ? -1 : pool->workerCount + providerIndex;
    }
    else
    {
        tld = new (std::nothrow) ThreadLocalData[1];
        tldCount = tld ? 1 : 0;
        ownsTld = true;
        setupFailed = !tld || !setUp(tld[0], nullptr);
        localTldIdx = 0;
    }
    if (setupFailed)
    {
        general_log(param, kWho, ZORV_LOG_ERROR, "unable to set up the frame encoder's analysis\n");
        top->aborted = true;
    }

    // This first trigger reports the end of the set-up, not a coded picture.
    done.trigger();
    enable.wait();
    while (threadActive)
    {
        // The CTU information is supplied from outside. The test is repeated after each wake-up,
        // because the event alone does not prove that the data is there.
        if (param->ctuInfo)
            while (!frame->ctuInfo || !*frame->ctuInfo)
                frame->ctuInfoArrived.wait();
        compressFrame();
        done.trigger();
        enable.wait();
    }
}

// Row jobs: 2r encodes row r, 2r + 1 filters it.
void FrameEncoder::processRow(int job, int workerId)
{
    // A stall is a time in which no worker is on this picture: it begins when the count drops to 0
    // and ends with the next job. stallStartTime is 0 until the first drop, so the wait before the
    // first job is not counted.
    const int64_t start = zorv_mdate();
    if (activeWorkerCount++ == 0 && stallStartTime)
        totalNoWorkerTime += zorv_mdate() - stallStartTime;

    // Jobs 6 and 7 both belong to row 3: 6 codes it and 7 filters it.
    const uint32_t row = (uint32_t)job >> 1;
    if (!(job & 1))
        processRowEncoder((int)row, tld[workerId]);
    else
    {
        // A slice's rows are filtered strictly in order. Asked before the
        // row is filtered: filtering a picture's last row may complete it,
        // and the next picture sets the rows up again.
        const bool nextInSlice = row + 1 < numRows && rows[row + 1].sliceId == rows[row].sliceId;
        frameFilter.processRow((int)row);
        // Each filter job queues the next one of its slice, which is what keeps them in order; the
        // last row of a slice queues none.
        if (nextInSlice)
            enqueueRow(2 * (int)(row + 1) + 1);
    }

    if (--activeWorkerCount == 0)
        stallStartTime = zorv_mdate();
    totalWorkerElapsedTime += zorv_mdate() - start;
}

// Hands a picture to the frame thread. The fields must be in place before enable is triggered,
// since compressFrame reads them on that thread. Call it after the previous picture was fetched
// with getEncodedPicture, because frame and the coefficient buffer are reused here.
bool FrameEncoder::startCompressFrame(Frame* curFrame)
{
    sliceTypeWaitTime = zorv_mdate() - prevOutputTime;
    frame = curFrame;
    priority = curFrame->lowres.sliceType;
    curFrame->encData->frameEncoderId = providerIndex;
    curFrame->encData->jobProvider = this;
    curFrame->encData->slice->motionRefs = mref;
    // The coefficients belong to this frame encoder and are lent to the picture's CTUs, so they
    // last until the next picture starts here.
    const uint32_t perCtu = CUDataMemPool::coeffsPerInstance(0, param->inputCsp, param->ctu);
    CUData* ctus = curFrame->encData->picCTU;
    for (uint32_t a = 0; a < numRows * numCols; a++)
        ctus[a].attachCoeffs(ctuCoeffs + perCtu * a);
    // The geometry is built once, with the first picture. On failure the thread is not woken, and
    // clearing frame makes getEncodedPicture return null instead of waiting for a picture that was
    // not started.
    if (!cuGeoms && !initializeGeoms())
    {
        frame = nullptr;
        return false;
    }
    enable.trigger();
    return true;
}

// Waits for compressFrame to finish and moves its NAL units out. Clearing frame makes a second
// call return null rather than wait for another trigger. The time taken here is the base for the
// next picture's slice type wait.
Frame* FrameEncoder::getEncodedPicture(NALList& out)
{
    if (!frame)
        return nullptr;
    done.wait();
    Frame* f = frame;
    frame = nullptr;
    out.takeContents(nalList);
    prevOutputTime = zorv_mdate();
    return f;
}

// The frame thread must have ended and the pool must be done with this object, since nothing here
// takes a lock. Only the owner frees the analysis slots and the others just drop their pointer, so
// no frame encoder of the pool may still be coding when the owner goes.
void FrameEncoder::destroy()
{
    if (ownsTld && tld)
    {
        for (uint32_t i = 0; i < tldCount; i++)
            tld[i].destroy();
        delete[] tld;
    }
    tld = nullptr;
    ownsTld = false;
    delete[] rows;
    rows = nullptr;
    delete[] outStreams;
    delete[] backupStreams;
    outStreams = backupStreams = nullptr;
    zorv_free(sliceBaseRow);
    delete[] vbvRestarts;
    vbvRestarts = nullptr;
    zorv_free(cuGeoms);
    zorv_free(ctuGeomMap);
    zorv_free(ctuCoeffs);
    ctuCoeffs = nullptr;
    zorv_free(weightScratch);
    weightScratch = nullptr;
    zorv_free(substreamSizes);
    zorv_free(nr);
    sliceBaseRow = nullptr;
    cuGeoms = nullptr;
    ctuGeomMap = nullptr;
    substreamSizes = nullptr;
    nr = nullptr;
    frameFilter.destroy();
    delete rce.picTimingSEI;
    rce.picTimingSEI = nullptr;
}

// Uses the shared scratch stream bs, so nothing unfinished may be in it. An SEI whose write
// returns false gives no NAL unit.
void FrameEncoder::writePrefixSei(SEI& sei, const SPS& sps)
{
    bs.resetBits();
    if (sei.write(bs, sps))
    {
        bs.writeByteAlignment();
        nalList.serialize(NAL_UNIT_PREFIX_SEI, bs);
    }
}

bool FrameEncoder::initSubstreams(uint32_t count)
{
    // The streams are allocated for the first picture and merely emptied for later ones. count is
    // ignored from then on, so the number of substreams has to stay the same for the whole encode.
    if (outStreams)
    {
        for (uint32_t i = 0; i < numSubstreams; i++)
            outStreams[i].resetBits();
        return true;
    }
    numSubstreams = count;
    outStreams = new (std::nothrow) Bitstream[count];
    if (!param->wpp)
        backupStreams = new (std::nothrow) Bitstream[count];
    substreamSizes = (uint32_t*)zorv_malloc(sizeof(uint32_t) * count);
    return outStreams && substreamSizes && (param->wpp || backupStreams);
}

// Starts the hash state of each plane afresh and runs it over the finished reconstruction, so
// whatever the state held before is discarded. param->hash selects MD5 (1), CRC (2) or checksum
// (3); compressFrame turns the state into digests afterwards.
void FrameEncoder::hashWholePicture()
{
    const PicYuv& rec = *frame->reconPic;
    const int planes = rec.csp == ZORV_CSP_I400 ? 1 : 3;
    for (int i = 0; i < planes; i++)
    {
        const uint32_t w = i ? rec.width >> rec.chromaShiftH : rec.width;
        const uint32_t h = i ? rec.height >> rec.chromaShiftV : rec.height;
        const intptr_t stride = i ? rec.strideC : rec.stride;
        if (param->hash == 1)
        {
            MD5Init(&md5[i]);
            updateMD5Plane(md5[i], rec.planeOrigin[i], w, h, stride);
        }
        else if (param->hash == 2)
        {
            crc[i] = 0xFFFF;
            updateCRC(rec.planeOrigin[i], crc[i], h, w, stride);
        }
        else if (param->hash == 3)
        {
            checksum[i] = 0;
            updateChecksum(rec.planeOrigin[i], checksum[i], h, w, stride, 0, i ? param->ctu >> rec.chromaShiftV
                                                                                  : param->ctu);
        }
    }
}

// Runs on the frame thread, once per enable. Most failures are just noted in failed and the
// picture runs on to the end, because other pictures wait for its rows, rate control counts its
// start and end, and its references must be given back. The last lines turn the note into
// nalList.allocFailed.
void FrameEncoder::compressFrame()
{
    startCompressTime = zorv_mdate();
    ssdY = ssdU = ssdV = 0;
    ssim = 0;
    ssimCnt = 0;
    completedCount = 0;
    activeWorkerCount = 0;
    totalActiveWorkerCount = 0;
    activeWorkerCountSamples = 0;
    countRowBlocks = 0;
    stallStartTime = 0;
    totalNoWorkerTime = 0;
    totalWorkerElapsedTime = 0;
    allRefsAvailableTime = 0;
    // A restart left over from the previous picture must not carry over into this one, so this
    // comes before any row is enabled.
    for (uint32_t s = 0; s < vbvRestartCount; s++)
    {
        vbvRestarts[s].triggerRow = -1;
        vbvRestarts[s].rowsStop = false;
    }
    nalList.allocFailed = false;

    FrameData& fd = *frame->encData;
    Slice* slice = fd.slice;
    memset(&fd.frameStats, 0, sizeof(fd.frameStats));
    const zorv_param& p = *param;
    bool failed = false;

    // Access unit delimiter, except before the very first picture of a
    // stream without repeated headers.
    if (p.aud && (frame->poc || p.repeatHeaders))
    {
        bs.resetBits();
        entropyCoder.bitTarget = &bs;
        entropyCoder.codeAUD(*slice);
        bs.writeByteAlignment();
        nalList.serialize(NAL_UNIT_ACCESS_UNIT_DELIMITER, bs);
    }
    if (frame->lowres.isKeyframe && p.repeatHeaders)
    {
        // The parameter sets belong to the encoder and are shared by the frame encoders.
        // Recomputing the RPS index and writing the headers happen under one lock, so that no
        // other frame encoder changes the sets in between.
        if (top->param->statsRead && top->param->multiPassOptRps)
        {
            ScopedLock lock(top->headerLock);
            if (!top->computeSPSRPSIndex())
            {
                general_log(param, kWho, ZORV_LOG_ERROR, "compute commonly RPS failed!\n");
                top->aborted = true;
            }
            top->getStreamHeaders(nalList, entropyCoder, bs, slice);
        }
        else
            top->getStreamHeaders(nalList, entropyCoder, bs, slice);
    }

    // Weighted prediction.
    const bool weighted = (slice->sliceType == P_SLICE && slice->pps->weightedPredFlag) ||
                          (slice->sliceType == B_SLICE && slice->pps->weightedBipredFlag);
    const int planes = frame->reconPic->csp == ZORV_CSP_I400 ? 1 : 3;
    // A loading encode codes with the weights of the loaded analysis.
    const bool loadedWeights = weighted && p.analysisReuseMode == ZORV_ANALYSIS_LOAD &&
                               loadAnalysisWeights(*slice, frame->analysisData, planes);
    if (weighted && !loadedWeights)
    {
        // Allocated with the first picture that analyses weights and kept for later ones.
        if (!weightScratch)
            weightScratch =
                static_cast<pixel*>(zorv_malloc(weightScratchSamples(*frame->fencPic) * (uint32_t)sizeof(pixel)));
        bool analysed = false;
        if (pool)
        {
            // The frame thread lends the work to a pool worker and waits. If no worker is free,
            // bondedPeers is 0 and the analysis runs on this thread below.
            WeightAnalysis wa(*this);
            wa.bondedPeers = pool->tryBondPeers(1, ownedWorkers, wa);
            if (wa.bondedPeers)
            {
                wa.waitForExit();
                analysed = true;
            }
        }
        if (!analysed)
            weightAnalyse(*slice, *frame, *param, weightScratch);
    }
    else if (!weighted)
        slice->disableWeights();

    const int numLists = slice->sliceType == B_SLICE ? 2 : slice->sliceType == P_SLICE ? 1 : 0;
    for (int l = 0; l < numLists; l++)
        for (int ref = 0; ref < slice->numRefIdx[l]; ref++)
        {
            // w stays null for a reference whose first plane has no weight, and that reference is
            // then read unweighted. This loop has to follow the weight analysis, which decides it,
            // and precede the rows, which search through mref.
            WeightParam* w = nullptr;
            if (weighted && slice->weights[l][ref][0].present)
                w = slice->weights[l][ref];
            slice->refRecons[l][ref] = slice->refFrames[l][ref]->reconPic;
            if (mref[l][ref].init(slice->refRecons[l][ref], w, p))
                failed = true;
        }
    if (weighted && p.analysisReuseMode == ZORV_ANALYSIS_SAVE)
        saveAnalysisWeights(frame->analysisData, *slice, planes);

    rce.encodeOrder = frame->encodeOrder;
    // With dhdr10-opt the registered (tone-mapping) payload is repeated only
    // when it changed or at an IDR picture. The copy it is compared with is
    // shared by the frame encoders: the header lock guards it.
    bool writeToneMap = true;
    if (p.dhdr10Opt)
    {
        // The registered payloads are compared one after the other with a single stored copy. A
        // different size replaces the buffer and counts as a change without a comparison; an equal
        // size is decided by memcmp. One changed payload lets all of the picture's registered
        // payloads through.
        bool changed = false;
        ScopedLock lock(top->headerLock);
        RegisteredSei& last = top->lastRegisteredSei;
        for (int i = 0; i < frame->userSeiCount; i++)
        {
            const zorv_user_sei_payload& payload = frame->userSei[i];
            if (payload.payloadType != USER_DATA_REGISTERED_ITU_T_T35)
                continue;
            bool differs = true;
            if (last.payload && last.payloadSize == payload.payloadSize)
                differs = memcmp(last.payload, payload.payload, (size_t)payload.payloadSize) != 0;
            else
            {
                zorv_free(last.payload);
                last.payload = (uint8_t*)zorv_malloc((uint32_t)std::max(payload.payloadSize, 1));
                last.payloadSize = last.payload ? payload.payloadSize : 0;
            }
            if (differs && last.payload)
            {
                last.payloadType = payload.payloadType;
                memcpy(last.payload, payload.payload, (size_t)payload.payloadSize);
            }
            changed |= differs;
        }
        writeToneMap = changed || frame->lowres.sliceType == LOWRES_TYPE_IDR;
    }
    const double qpRc = top->rateControl->rateControlStart(frame, &rce, top);
    // The fractional QP is kept for the noise statistics at the end; the slice works with the
    // truncated one, so 51.7 codes as 51 and is no emergency.
    rce.newQp = qpRc;
    int qp = (int)qpRc;

    emergencyDenoise = false;
    if (nr)
    {
        const uint32_t slots = tldCount;
        // The slice QP ends at 51. Where rate control asks for more under VBV, the picture codes
        // at 51 and stronger coefficient offsets save the remaining bits: QP 53 takes
        // emergencyOffsets[1]. Sums and counts are kept apart so that these pictures do not
        // disturb the ordinary statistics.
        if (qp > 51 && frame->param->vbvBufsize)
        {
            emergencyDenoise = true;
            for (uint32_t i = 0; i < slots; i++)
            {
                NoiseReduction* rec = tld[i].analysis.quant.frameNr;
                if (!rec)
                    continue;
                rec += providerIndex;
                rec->offsetsInUse = top->emergencyOffsets[qp - 52];
                rec->sumsInUse = rec->emergencySums;
                rec->countsInUse = rec->emergencyCounts;
            }
            qp = 51;
        }
        else
            for (uint32_t i = 0; i < slots; i++)
            {
                NoiseReduction* rec = tld[i].analysis.quant.frameNr;
                if (!rec)
                    continue;
                rec += providerIndex;
                // The records also exist when just VBV asked for them; their offsets are then
                // null.
                if (p.nrIntra || p.nrInter)
                {
                    rec->offsetsInUse = rec->denoiseOffsets;
                    rec->sumsInUse = rec->coeffSums;
                    rec->countsInUse = rec->blockCounts;
                }
                else
                    rec->offsetsInUse = nullptr;
            }
    }
    slice->sliceQp = std::min(std::max(qp, 0), 51);

    // After the slice QP is set, because the initial context states of H.265 depend on it. The
    // copies for the filter, the rows and the slice writer below all start from this one.
    initSliceContext.resetEntropy(*slice);
    frameFilter.start(frame, initSliceContext);
    clearEnabledRowMask();
    entropyCoder.copyFrom(initSliceContext);

    // Slices: rows split in 8-bit fixed point.
    const uint32_t slices = std::max(p.slices, 1u);
    sliceGroupSize = (uint16_t)((numRows + slices - 1) / slices);
    {
        // With 17 rows and 4 slices the step is 17 * 256 / 4 = 1088, or 4.25 rows. The slices
        // begin at rows 0, 4, 8 and 12 (1088, 2176 and 3264 shifted by 8), and the last one has
        // the fifth row. sliceGroupSize is 5.
        const uint32_t step = numRows * 256 / slices;
        uint32_t next = step;
        uint32_t k = 0;
        sliceBaseRow[0] = 0;
        for (uint32_t r = 0; r < numRows; r++)
        {
            if (k + 1 < slices && r >= next >> 8)
            {
                k++;
                sliceBaseRow[k] = r;
                next += step;
            }
            // The row is put back to its starting state here, before any job can be queued for it.
            // Its sliceId is what processRow and encodeSlice later use to find slice borders.
            CTURowState& row = rows[r];
            row.sliceId = k;
            row.active = false;
            row.busy = false;
            row.completed = 0;
            row.avgQPComputed = false;
            memset(&row.rowStats, 0, sizeof(row.rowStats));
            row.rowGoOnCoder.copyFrom(initSliceContext);
        }
        // Fewer rows than slices: the last slices are empty.
        for (uint32_t s = k + 1; s < slices; s++)
            sliceBaseRow[s] = numRows;
        sliceBaseRow[slices] = numRows;
    }

    const uint32_t substreams = p.wpp ? slice->sps->numCtuInHeight : slices;
    if (!initSubstreams(substreams))
        failed = true;
    // Without SAO the rows write their bits straight into the substreams while they are coded.
    // With SAO the parameters come ahead of a CTU's data but are known only after filtering, so
    // encodeSlice writes the bits once all rows are done.
    if (!p.sao && outStreams)
        for (uint32_t i = 0; i < numRows; i++)
            rows[i].rowGoOnCoder.bitTarget = &outStreams[p.wpp ? i : rows[i].sliceId];

    // Buffering period and picture timing.
    if (frame->lowres.isKeyframe && p.hrd)
    {
        SEIBufferingPeriod* bp = &top->rateControl->bufPeriodSEI;
        bp->auCpbRemovalDelayDelta = 1;
        bp->initialCpbRemovalDelayOffset = 0;
        top->rateControl->hrdFullness(bp);
        writePrefixSei(*bp, *slice->sps);
        // The per-picture step has already recorded this picture as the
        // last buffering period, in coding order (its own removal delay
        // counts from the previous period's first picture).
    }
    if ((p.hrd || p.interlace) && rce.picTimingSEI)
    {
        SEIPictureTiming* pt = rce.picTimingSEI;
        const VUI& vui = slice->sps->vui;
        if (vui.frameFieldInfoPresentFlag)
        {
            // In H.265 picture structure 1 is a top field and 2 a bottom field: interlace 1 makes
            // even POCs top fields, interlace 2 makes them bottom fields.
            if (p.interlace == 2)
                pt->picStruct = (frame->poc & 1) ? 1 : 2;
            else if (p.interlace == 1)
                pt->picStruct = (frame->poc & 1) ? 2 : 1;
            else
                pt->picStruct = 0;
            pt->sourceScanType = 0;
            pt->duplicateFlag = false;
        }
        if (vui.hrdParametersPresentFlag)
        {
            // The removal delay counts pictures in coding order since the last buffering period
            // and is at least 1. The upper limit is 1 << length rather than one less, because
            // H.265 codes the value minus 1.
            const int lastBp = frame->encodeOrder ? bufferingPeriodOrder : 0;
            const int64_t maxDelay = int64_t(1) << vui.hrdParameters.cpbRemovalDelayLength;
            pt->auCpbRemovalDelay = (uint32_t)std::min<int64_t>(std::max(1, frame->encodeOrder - lastBp), maxDelay);
            // Pictures between coding and output: POC 4 coded as number 1 with 2 reorder pictures
            // gives 4 + 2 - 1 = 5.
            pt->picDpbOutputDelay = (uint32_t)(slice->poc + slice->sps->maxNumReorderPics - frame->encodeOrder);
        }
        writePrefixSei(*pt, *slice->sps);
    }

    // The caller's payloads.
    for (int i = 0; i < frame->userSeiCount; i++)
    {
        const zorv_user_sei_payload& payload = frame->userSei[i];
        if (payload.payloadType == USER_DATA_UNREGISTERED)
        {
            SEIuserDataUnregistered sei;
            sei.userData = payload.payload;
            sei.setSize((uint32_t)payload.payloadSize);
            writePrefixSei(sei, *slice->sps);
        }
        else if (payload.payloadType == USER_DATA_REGISTERED_ITU_T_T35)
        {
            if (!writeToneMap)
                continue;
            SEICreativeIntentMeta sei;
            sei.payloadData = payload.payload;
            sei.setSize((uint32_t)payload.payloadSize);
            writePrefixSei(sei, *slice->sps);
        }
        else
            general_log(param, kWho, ZORV_LOG_ERROR, "Unrecognized SEI type\n");
    }

    // Without ABR or VBV the order counter moves on here, at the start of the picture. The first
    // frameThreads - 1 pictures in coding order advance it twice: with 3 frame threads these are
    // pictures 0 and 1.
    if (p.rc != ZORV_RC_ABR && !top->rateControl->isVbv)
    {
        top->rateControl->startEndOrder.incr();
        if (frame->encodeOrder < p.frameThreads - 1)
            top->rateControl->startEndOrder.incr();
    }

    // Has to be stored before the first row is enabled, because the rows may run at once.
    midFrameRowsLeft.store(midFrameRow() + 1);
    for (uint32_t s = 0; s < slices; s++)
        if (sliceBaseRow[s] < numRows)
            rows[sliceBaseRow[s]].active = true;

    // Successive elimination reads the references' integral planes and the
    // filter builds the picture's own: a picture missing any of them fails
    // and codes no row (its rows are released for the pictures waiting on
    // them, which fail with the stream).
    bool integralsMissing = false;
    if (p.me == ZORV_SEA_SEARCH)
        for (int k = 0; k < NUM_INTEGRAL_PLANES; k++)
        {
            // The picture's own planes are required unless it is a B picture; the planes of its
            // references are required in any case.
            integralsMissing |= frame->lowres.sliceType != LOWRES_TYPE_B && !fd.meIntegral[k];
            for (int l = 0; l < numLists; l++)
                for (int ref = 0; ref < slice->numRefIdx[l]; ref++)
                    integralsMissing |= !slice->refFrames[l][ref]->encData->meIntegral[k];
        }
    if (integralsMissing)
    {
        general_log(param, kWho, ZORV_LOG_ERROR, "SEA motion search: POC %d lacks integral planes, picture failed\n",
                    frame->poc);
        failed = true;
        for (uint32_t r = 0; r < numRows; r++)
            frame->reconRowFlag[r].set(1);
    }

    // Rows.
    if (integralsMissing)
        ;
    else if (p.wpp)
    {
        // Goes through the first rows of all slices, then the second rows and so on, so that the
        // slices can progress side by side. Slices that have run out of rows are skipped.
        for (uint32_t inSlice = 0; inSlice < sliceGroupSize; inSlice++)
            for (uint32_t s = 0; s < slices; s++)
            {
                const uint32_t row = sliceBaseRow[s] + inSlice;
                if (row >= sliceBaseRow[s + 1])
                    continue;
                const uint32_t sliceLast = sliceBaseRow[s + 1] - 1;
                for (int l = 0; l < numLists; l++)
                    for (int ref = 0; ref < slice->numRefIdx[l]; ref++)
                    {
                        Frame* refFrame = slice->refFrames[l][ref];
                        // Vectors stay within the slice's rows, but the
                        // interpolation of the last ones reads a few lines
                        // of the row below: once the rows read reach the
                        // slice's end, that row must be final (and weighted)
                        // too.
                        uint32_t needed = std::min(sliceLast, row + refLagRows);
                        // With a slice of rows 0 to 3 and a lag of 2, row 0 waits for reference
                        // row 2; row 1 would wait for row 3, the slice's last, and so waits for
                        // row 4. In the picture's last slice there is no row below and the wait
                        // ends at its last row.
                        uint32_t weightedLast = sliceLast;
                        if (needed == sliceLast && sliceLast + 1 < numRows)
                            needed = weightedLast = sliceLast + 1;
                        while (!refFrame->reconRowFlag[needed].get())
                            refFrame->reconRowFlag[needed].waitUntilChanged(0);
                        // One count for the whole picture: each row is
                        // weighted once, here, before the first row that
                        // reads it is enabled, never again while others
                        // search it.
                        if (weighted && mref[l][ref].isWeighted)
                            mref[l][ref].applyWeight(needed, numRows, weightedLast, 0);
                    }
                // Enabling tells the pool that the references are ready. Only the first row of a
                // slice is also queued here.
                enableRow((int)row * 2);
                if (!inSlice)
                {
                    row0WaitTime = zorv_mdate();
                    enqueueRow((int)row * 2);
                }
                tryWakeOne();
            }
        allRefsAvailableTime = zorv_mdate();
        tryWakeOne();
        // The wait returns true on timeout. Waking a worker every 250 ms keeps the picture going
        // if all workers had turned to other work while its rows were queued.
        while (completion.waitWithTimeout(250))
            tryWakeOne();
    }
    else
    {
        // The frame thread codes and filters in turn, the filter filterRowDelay rows behind; the
        // extra passes at the end filter the remaining rows. With 10 rows and a delay of 1, row 0
        // is filtered after row 1 is coded and pass 10 filters row 9.
        for (uint32_t i = 0; i < numRows + filterRowDelay; i++)
        {
            if (i < numRows)
            {
                for (int l = 0; l < numLists; l++)
                    for (int ref = 0; ref < slice->numRefIdx[l]; ref++)
                    {
                        Frame* refFrame = slice->refFrames[l][ref];
                        const uint32_t needed = std::min(numRows - 1, i + refLagRows);
                        while (!refFrame->reconRowFlag[needed].get())
                            refFrame->reconRowFlag[needed].waitUntilChanged(0);
                        if (weighted && mref[l][ref].isWeighted)
                            mref[l][ref].applyWeight(needed, numRows, numRows, 0);
                    }
                if (!i)
                    row0WaitTime = zorv_mdate();
                if (i == numRows - 1)
                    allRefsAvailableTime = zorv_mdate();
                processRowEncoder((int)i, tld[localTldIdx]);
            }
            if (i >= filterRowDelay)
                frameFilter.processRow((int)(i - filterRowDelay));
        }
    }

    // With WPP the rows of different slices can be filtered out of picture order, and MD5 and CRC
    // depend on the order of the samples. With several slices the hash is therefore taken over the
    // complete picture, after all rows are filtered.
    if (slices > 1)
        hashWholePicture();

    // Picture statistics from the rows.
    FrameStats& fs = fd.frameStats;
    // Depth of the smallest CU: ctu 64 and minCuSize 8 give 6 - 3 = 3.
    const uint32_t maxDepth = (uint32_t)(__builtin_ctz(p.ctu) - __builtin_ctz(p.minCuSize));
    if (p.statsWrite)
    {
        for (uint32_t i = 0; i < numRows; i++)
        {
            const FrameStats& rs = rows[i].rowStats;
            fs.mvBits += rs.mvBits;
            fs.coeffBits += rs.coeffBits;
            fs.miscBits += rs.miscBits;
            fs.intra8x8Cnt += rs.intra8x8Cnt;
            fs.inter8x8Cnt += rs.inter8x8Cnt;
            fs.skip8x8Cnt += rs.skip8x8Cnt;
        }
        const int total = fs.intra8x8Cnt + fs.inter8x8Cnt + fs.skip8x8Cnt;
        if (total)
        {
            // These shares are fractions from 0 to 1, while the ones for the CSV log below are
            // percentages.
            fs.percent8x8Intra = (double)fs.intra8x8Cnt / total;
            fs.percent8x8Inter = (double)fs.inter8x8Cnt / total;
            fs.percent8x8Skip = (double)fs.skip8x8Cnt / total;
        }
    }
    if (p.csvLogLevel >= 1)
    {
        for (uint32_t i = 0; i < numRows; i++)
        {
            const FrameStats& rs = rows[i].rowStats;
            addCuCounts(fs, rs, maxDepth);
            fs.totalCtu += rs.totalCtu;
            fs.lumaDistortion += rs.lumaDistortion;
            fs.chromaDistortion += rs.chromaDistortion;
            fs.psyEnergy += rs.psyEnergy;
            fs.ssimEnergy += rs.ssimEnergy;
            fs.resEnergy += rs.resEnergy;
        }
        if (fs.totalCu)
        {
            const double cus = (double)fs.totalCu;
            fs.percentIntraNxN = fs.cntIntraNxN * 100.0 / cus;
            for (uint32_t d = 0; d <= maxDepth; d++)
            {
                fs.percentSkipCu[d] = fs.cntSkipCu[d] * 100.0 / cus;
                fs.percentMergeCu[d] = fs.cntMergeCu[d] * 100.0 / cus;
                for (int k = 0; k < 3; k++)
                    fs.percentIntraDistribution[d][k] = fs.cuIntraDistribution[d][k] * 100.0 / cus;
                // Four inter counters go into three columns: counters 1 and 2 are added together.
                fs.percentInterDistribution[d][0] = fs.cuInterDistribution[d][0] * 100.0 / cus;
                fs.percentInterDistribution[d][1] =
                    (fs.cuInterDistribution[d][1] + fs.cuInterDistribution[d][2]) * 100.0 / cus;
                fs.percentInterDistribution[d][2] = fs.cuInterDistribution[d][3] * 100.0 / cus;
            }
        }
        if (p.csvLogLevel >= 2 && fs.totalCtu)
        {
            const double ctus = (double)fs.totalCtu;
            fs.avgLumaDistortion = fs.lumaDistortion / ctus;
            fs.avgChromaDistortion = fs.chromaDistortion / ctus;
            fs.avgPsyEnergy = fs.psyEnergy / ctus;
            fs.avgSsimEnergy = fs.ssimEnergy / ctus;
            fs.avgResEnergy = fs.resEnergy / ctus;
        }
    }

    // Slice NAL units.
    bs.resetBits();
    // The coder is reset and pointed at bs again; encodeSlice moves its target to the substreams,
    // so the slice loop sets it anew for each header.
    entropyCoder.copyFrom(initSliceContext);
    entropyCoder.bitTarget = &bs;
    if (p.sao && outStreams && !integralsMissing)
        encodeSlice(0);

    if (outStreams && !integralsMissing)
    {
        for (uint32_t s = 0; s < slices; s++)
        {
            const uint32_t first = sliceBaseRow[s], end = sliceBaseRow[s + 1];
            if (first >= end)
                continue;
            bs.resetBits();
            entropyCoder.bitTarget = &bs;
            // The reference counts of the slices are gathered for all frame encoders together,
            // hence the lock.
            if (p.optRefListLengthPps)
            {
                ScopedLock lock(top->refIdxLock);
                top->analyseRefIdx(slice->numRefIdx);
            }
            // A slice's address is its first CTU: row 4 in a picture 30 CTUs wide gives 120. A
            // single slice starts at 0 and needs no address bits.
            if (slices == 1)
                entropyCoder.codeSliceHeader(*slice, fd, 0, 0, slice->sliceQp);
            else
                entropyCoder.codeSliceHeader(*slice, fd, first * numCols, sliceAddrBits, slice->sliceQp);
            // One substream per row with WPP, one per slice without.
            const uint32_t firstStream = p.wpp ? first : s;
            // The substreams are serialized before the header is finished, because its entry
            // points need their sizes. count - 1 sizes are written, as the last substream runs to
            // the end of the unit.
            const uint32_t count = p.wpp ? end - first : 1;
            const uint32_t maxSize =
                nalList.serializeSubstreams(substreamSizes + firstStream, count, outStreams + firstStream);
            if (slice->pps->entropyCodingSyncEnabled)
                entropyCoder.codeSliceHeaderWPPEntryPoints(substreamSizes + firstStream, count - 1, maxSize);
            bs.writeByteAlignment();
            nalList.serialize((NalUnitType)slice->nalUnitType, bs);
            for (uint32_t i = 0; i < count; i++)
                failed |= outStreams[firstStream + i].allocFailed;
        }
    }

    if (p.hash)
    {
        if (p.hash == 1)
        {
            seiHash.method = SEIDecodedPictureHash::MD5;
            for (int i = 0; i < planes; i++)
                MD5Final(&md5[i], seiHash.digest[i]);
            // One byte for the method plus the digests: MD5 over three planes makes 1 + 16 * 3 =
            // 49.
            seiHash.setSize(1 + 16 * planes);
        }
        else if (p.hash == 2)
        {
            seiHash.method = SEIDecodedPictureHash::CRC;
            for (int i = 0; i < planes; i++)
                crcFinish(crc[i], seiHash.digest[i]);
            seiHash.setSize(1 + 2 * planes);
        }
        else if (p.hash == 3)
        {
            seiHash.method = SEIDecodedPictureHash::CHECKSUM;
            for (int i = 0; i < planes; i++)
                checksumFinish(checksum[i], seiHash.digest[i]);
            seiHash.setSize(1 + 4 * planes);
        }
        bs.resetBits();
        if (seiHash.write(bs, *slice->sps))
        {
            bs.writeByteAlignment();
            nalList.serialize(NAL_UNIT_SUFFIX_SEI, bs);
        }
    }

    // Access-unit size without the SEIs and the start codes or lengths; the
    // buffer model also counts what this leaves out, as the decoder's buffer
    // receives it.
    uint64_t bytes = 0, streamBytes = 0;
    // streamBytes counts all units in full. bytes leaves out SEI units and the start code or
    // length of the others, so the difference between the two is the overhead passed to rate
    // control.
    for (uint32_t i = 0; i < nalList.numNal; i++)
    {
        const zorv_nal& nal = nalList.nalUnits[i];
        streamBytes += nal.size;
        if (nal.type == NAL_UNIT_PREFIX_SEI || nal.type == NAL_UNIT_SUFFIX_SEI)
            continue;
        bytes += nal.size - startCodeBytes(nal, nalList.annexB, i == 0);
    }
    accessUnitBits = bytes << 3;
    rce.streamOverheadBits = (int64_t)(streamBytes - bytes) << 3;

    int filler = 0;
    top->rateControl->rateControlEnd(frame, (int64_t)accessUnitBits, &rce, &filler);
    // filler is in bits. 848 bits give (848 - 48) >> 3 = 100 bytes of 0xFF, and 48 or fewer give a
    // unit without any. The new unit is counted into accessUnitBits after rate control has already
    // seen the size without it.
    if (filler > 0)
    {
        bs.resetBits();
        const int fillerBytes = std::max(0, (filler - 48) >> 3);
        for (int i = 0; i < fillerBytes; i++)
            bs.write(0xFF, 8);
        bs.writeByteAlignment();
        nalList.serialize(NAL_UNIT_FILLER_DATA, bs);
        const zorv_nal& nal = nalList.nalUnits[nalList.numNal - 1];
        bytes += nal.size - startCodeBytes(nal, nalList.annexB, nalList.numNal == 1);
        accessUnitBits = bytes << 3;
    }

    endCompressTime = zorv_mdate();
    // All rows are done, so the references are no longer read and this picture's claim on them is
    // given back.
    for (int l = 0; l < numLists; l++)
        for (int ref = 0; ref < slice->numRefIdx[l]; ref++)
            slice->refFrames[l][ref]->countRefEncoders--;

    // An emergency picture adds to its own sums and leaves the ordinary offsets alone. Otherwise
    // the sums update the offsets, which are then copied to all slots for this frame encoder's
    // next picture. At a QP of 51 or more under VBV nothing is merged.
    if (nr && emergencyDenoise)
        mergeNoiseSums(tld, tldCount, providerIndex, *nr, &NoiseReduction::emergencySums, &NoiseReduction::emergencyCounts);
    else if (nr && (rce.newQp < 51 || !p.vbvBufsize) && (p.nrIntra || p.nrInter))
    {
        mergeNoiseSums(tld, tldCount, providerIndex, *nr, &NoiseReduction::coeffSums, &NoiseReduction::blockCounts);
        noiseReductionUpdate();
        for (uint32_t i = 0; i < tldCount; i++)
        {
            NoiseReduction* rec = tld[i].analysis.quant.frameNr;
            if (rec)
                memcpy(rec[providerIndex].denoiseOffsets, nr->denoiseOffsets, sizeof(nr->denoiseOffsets));
        }
    }

    // A unit lost to a failed allocation makes the access unit unusable.
    if (failed || bs.allocFailed)
        nalList.allocFailed = true;
    endFrameTime = zorv_mdate();
}

void FrameEncoder::noiseReductionUpdate()
{
    // Once a category has seen this many blocks, its sums and its count are both halved. Their
    // ratio stays about the same and newer pictures weigh more than older ones.
    static const uint32_t maxBlocksPerTrSize[4] = { 1 << 18, 1 << 16, 1 << 14, 1 << 12 };
    for (int c = 0; c < NoiseReduction::NUM_CATEGORIES; c++)
    {
        // The low two bits of a category give the transform size, 16 to 1024 coefficients, and
        // categories from 8 on are inter.
        const int coeffs = 1 << (2 * (c & 3) + 4);
        if (nr->blockCounts[c] > maxBlocksPerTrSize[c & 3])
        {
            for (int i = 0; i < coeffs; i++)
                nr->coeffSums[c][i] >>= 1;
            nr->blockCounts[c] >>= 1;
        }
        const uint64_t strength = (uint64_t)(c < 8 ? param->nrIntra : param->nrInter);
        // The offset is the strength divided by the average magnitude at this position, rounded,
        // so weak frequencies are reduced more. Strength 100, 1000 blocks and a sum of 49999 give
        // (100000 + 24999) / 50000 = 2. The + 1 in the divisor avoids a division by zero for an
        // empty sum.
        const uint64_t scaled = strength * nr->blockCounts[c];
        for (int i = 0; i < coeffs; i++)
        {
            const uint64_t sum = nr->coeffSums[c][i];
            nr->denoiseOffsets[c][i] = (uint16_t)((scaled + sum / 2) / (sum + 1));
        }
        // The DC coefficient is left alone, since changing it would shift the brightness of the
        // whole block.
        nr->denoiseOffsets[c][0] = 0;
    }
}

// Writes the CTU data of the picture, all slices in one pass, into the substreams. It runs after
// the rows and their filtering, as it needs the final SAO parameters. Contexts evolve as in a
// decoder, so the resets and copies below have to stand where the standard puts them.
void FrameEncoder::encodeSlice(uint32_t cuAddr)
{
    Slice* slice = frame->encData->slice;
    const uint32_t partsPerCtu = slice->sps->numPartitions;
    const uint32_t lastCuAddr = (slice->endAddress + partsPerCtu - 1) / partsPerCtu;
    const uint32_t substreams = param->wpp ? slice->sps->numCtuInHeight : 1;
    const SAOParam* sao = frame->encData->saoParam;
    const bool spsSao = slice->sps->sampleAdaptiveOffsetEnabled;
    const bool chroma = frame->reconPic->csp != ZORV_CSP_I400;
    // Without WPP each slice writes into its own substream.
    for (; cuAddr < lastCuAddr; cuAddr++)
    {
        const uint32_t row = cuAddr / numCols, col = cuAddr % numCols;
        CUData& ctu = frame->encData->picCTU[cuAddr];
        const uint32_t stream = param->wpp ? row % substreams : rows[row].sliceId;
        entropyCoder.bitTarget = &outStreams[stream];
        const bool firstRowOfSlice = !row || rows[row - 1].sliceId != rows[row].sliceId;
        // With WPP a row starts with the contexts saved after the second CTU of the row above. The
        // arithmetic coder itself starts afresh, because each row has its own substream.
        if (param->wpp && !col && row)
        {
            entropyCoder.copyState(initSliceContext);
            entropyCoder.copyContextsFrom(rows[row - 1].bufferedEntropy);
        }
        // Placed after the WPP copy so that it overrides it: the first row of a slice takes
        // nothing over from the slice above. The target is set again in case copyFrom has replaced
        // it.
        if (!col && firstRowOfSlice)
        {
            entropyCoder.copyFrom(initSliceContext);
            entropyCoder.bitTarget = &outStreams[stream];
        }
        if (spsSao && sao)
        {
            const bool luma = sao->saoFlag[0], chromaOn = chroma && sao->saoFlag[1];
            if (luma || chromaOn)
            {
                // The luma entry's merge mode stands for all planes: 1 takes the parameters of the
                // left CTU, 2 those of the CTU above. A flag is written just where that neighbour
                // exists in the same slice. Slices begin at column 0, so the left one needs no
                // slice test.
                const int mergeMode = sao->ctuParam[0][cuAddr].mergeMode;
                bool merged = false;
                if (col)
                {
                    merged = mergeMode == 1;
                    entropyCoder.encodeBin(merged, entropyCoder.contextState[CTX_SAO_MERGE_FLAG]);
                }
                if (!merged && !firstRowOfSlice)
                {
                    merged = mergeMode == 2;
                    entropyCoder.encodeBin(merged, entropyCoder.contextState[CTX_SAO_MERGE_FLAG]);
                }
                if (!merged)
                {
                    if (luma)
                        entropyCoder.codeSaoOffset(sao->ctuParam[0][cuAddr], 0);
                    if (chromaOn)
                        for (int plane = 1; plane < 3; plane++)
                            entropyCoder.codeSaoOffset(sao->ctuParam[plane][cuAddr], plane);
                }
            }
            else
                for (int plane = 0; plane < (chroma ? 3 : 1); plane++)
                    sao->ctuParam[plane][cuAddr].reset();
        }
        entropyCoder.encodeCTU(ctu, cuGeoms[ctuGeomMap[cuAddr]]);
        if (param->wpp)
        {
            // Saved right after the second CTU, before the contexts adapt further; the next row
            // reads it when its first CTU is reached.
            if (col == 1)
                rows[row].bufferedEntropy.copyContextsFrom(entropyCoder);
            // A row ends its substream with a terminating bin of 1, flushes the coder and aligns
            // to a byte, so that the next row's substream can be decoded from its entry point.
            if (col == numCols - 1)
            {
                entropyCoder.encodeBinTrm(1);
                entropyCoder.finish();
                outStreams[stream].writeByteAlignment();
            }
        }
        else if (ctu.lastCtuInSlice)
        {
            entropyCoder.encodeBinTrm(1);
            entropyCoder.finish();
            outStreams[stream].writeByteAlignment();
        }
    }
}

} // namespace zorv
