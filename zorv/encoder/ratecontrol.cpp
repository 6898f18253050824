// Rate-control state: mode choice with every parameter check, the VBV and
// accumulator set-up, zones, the frame predictors, the start/end ordering of
// frame threads and tear-down with the statistics files' final names.
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/ratecontrolmath.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorv/common/common.h"

namespace zorv {

using namespace rcmath;

const char* const RateControl::s_defaultStatFileName = "zorv_2pass.log";

namespace {

const int VBV_LIMIT = 2000000;   // kbit and kbit/s

} // namespace

RateControlEntry::RateControlEntry()
{
    // A plain record apart from rpsData; zero every scalar.
    std::memset(static_cast<void*>(rowPreds), 0, sizeof(rowPreds));
    rowPred[0] = rowPred[1] = nullptr;
    lastSatd = leadingNoBSatd = rowTotalBits = midFrameExcess = 0;
    blurredComplexity = qpaRc = qpAq = qRceq = qpPrev = frameSizePlanned = 0;
    bufferRate = movingAvgSum = rowCplxrSum = qpNoVbv = bufferFill = 0;
    frameSizeEstimated = frameSizeMaximum = 0;
    sliceType = poc = encodeOrder = 0;
    bLastMiniGopBFrame = isActive = false;
    amortizeFrames = amortizeFraction = 0;
    expectedBits = 0;
    iCuCount = pCuCount = skipCuCount = expectedVbv = qScale = newQScale = newQp = 0;
    mvBits = miscBits = coeffBits = 0;
    keptAsRef = scenecut = isIdr = false;
    picTimingSEI = nullptr;
    streamOverheadBits = 0;
    totalBitsAtStart = 0;
    wantedBitsAtStart = 0;
    framesDoneAtStart = 0;
    wantedCounted = false;
    frameSizeAtMid = 0;
    rpsIdx = 0;
}

// Complexity-independent QP shift that setCrfConstants adds to the CRF. With cutree on and qcomp
// 0.6 it is 0.4 * 13.5 = 5.4 QP; without cutree it is 0.
double RateControl::cutreeOffsetQp() const
{
    return param->cutree ? (1.0 - param->qcomp) * 13.5 : 0.0;
}

double RateControl::baseCplx() const
{
    return ncu * (param->bframes ? 120.0 : 80.0);
}

// Derives the CRF constants from param, ncu and qCompress, so those three must be set first. It
// also overwrites param->bitrate with 0, which is why both callers compute the member bitrate
// after it. With cutree qCompress is 1, the power becomes 1, and the constant is simply 1 /
// qscale(crf + offset).
void RateControl::setCrfConstants()
{
    param->qp = (int)param->crf;
    param->bitrate = 0;
    rateFactorConstant = std::pow(baseCplx(), 1.0 - qCompress) / zorv_qp2qScale(param->crf + cutreeOffsetQp());
    rateFactorMaxIncrement = 0;
    rateFactorMaxDecrement = 0;
    // A limit of 0 means none was given. CRF 23 with crfMax 30 allows an increment of 7; a crfMax
    // at or below the CRF is reported and leaves the increment at 0.
    if (param->crfMax)
    {
        rateFactorMaxIncrement = param->crfMax - param->crf;
        if (rateFactorMaxIncrement <= 0)
        {
            general_log(param, "zorv", ZORV_LOG_WARNING, "CRF max must be greater than CRF\n");
            rateFactorMaxIncrement = 0;
        }
    }
    if (param->crfMin)
        rateFactorMaxDecrement = param->crf - param->crfMin;
}

// Keeps a pointer to the caller's parameters and writes corrected values back into them, so p must
// outlive this object. The checks build on each other: clamping, then VBV consistency, then isVbv,
// then the HRD and strict CBR options that depend on it.
RateControl::RateControl(zorv_param& p)
    : headerBitsPending(0), finalFrameCount(0), terminated(false)
{
    param = &p;
    curSlice = nullptr;
    sliceType = P_SLICE;
    // Counts 8x8 blocks of the half-size picture, rounding partial blocks up. For 1920x1080 that
    // is 120 * 68 = 8160.
    ncu = ((p.inputWidth / 2 + 7) >> 3) * ((p.inputHeight / 2 + 7) >> 3);
    qCompress = p.cutree ? 1.0 : p.qcomp;
    rateFactorConstant = rateFactorMaxIncrement = rateFactorMaxDecrement = 0;
    residualFrames = residualCost = partialResidualFrames = partialResidualCost = 0;
    fps = (double)p.fpsNum / p.fpsDenom;
    startEndOrder.set(0);
    isSceneTransition = false;
    lastPredictorReset = 0;
    avgPFrameQp = 0;
    isFirstMiniGop = false;

    if (p.rc == ZORV_RC_CRF)
        setCrfConstants();

    // CRF counts as ABR here too: the flag is false only for constant QP or when statistics are
    // read. The two flags are never both true.
    isAbr = p.rc != ZORV_RC_CQP && !p.statsRead;
    twoPass = p.rc != ZORV_RC_CQP && p.statsRead;
    bitrate = p.bitrate * 1000.0;
    frameDuration = (double)p.fpsDenom / p.fpsNum;
    qp = p.qp;
    lastRceq = 1;
    shortTermCplxSum = shortTermCplxCount = 0;
    lastNonBPictType = I_SLICE;
    isAbrReset = false;
    lastAbrResetPoc = -1;
    statFileOut = cutreeStatFileOut = cutreeStatFileIn = nullptr;
    statFileOutFailed = cutreeStatFileOutFailed = false;
    rce2Pass = nullptr;
    encOrder = nullptr;
    numEntries = 0;
    lastBsliceSatdCost = 0;
    movingAvgSum = 0;
    seededState = false;

    // Negative sizes and rates become 0, which the checks below read as "not given".
    p.vbvBufsize = clipTo(0, VBV_LIMIT, p.vbvBufsize);
    p.vbvMaxrate = clipTo(0, VBV_LIMIT, p.vbvMaxrate);
    p.vbvInit = clipTo(0.0, (double)VBV_LIMIT, p.vbvInit);
    singleFrameVbv = false;
    rateTolerance = 1.0;

    if (p.vbvBufsize)
    {
        if (p.rc == ZORV_RC_CQP)
        {
            general_log(param, "zorv", ZORV_LOG_WARNING, "VBV is incompatible with constant QP, ignored.\n");
            p.vbvBufsize = 0;
            p.vbvMaxrate = 0;
        }
        else if (p.vbvMaxrate == 0)
        {
            // Only ABR has a bitrate that can stand in for the missing maximum rate, and setting
            // the two equal is what lets isCbr hold below. CRF has already zeroed its bitrate, so
            // there the buffer is dropped instead.
            if (p.rc == ZORV_RC_ABR)
            {
                general_log(param, "zorv", ZORV_LOG_WARNING, "VBV maxrate unspecified, assuming CBR\n");
                p.vbvMaxrate = p.bitrate;
            }
            else
            {
                general_log(param, "zorv", ZORV_LOG_WARNING, "VBV bufsize set but maxrate unspecified, ignored\n");
                p.vbvBufsize = 0;
            }
        }
        else if (p.vbvMaxrate < p.bitrate && p.rc == ZORV_RC_ABR)
        {
            general_log(param, "zorv", ZORV_LOG_WARNING, "max bitrate less than average bitrate, assuming CBR\n");
            p.bitrate = p.vbvMaxrate;
        }
    }
    else if (p.vbvMaxrate)
    {
        general_log(param, "zorv", ZORV_LOG_WARNING, "VBV maxrate specified, but no bufsize, ignored\n");
        p.vbvMaxrate = 0;
    }

    // The target follows the corrected option: a maximum rate below the
    // average one lowers both.
    bitrate = p.bitrate * 1000.0;
    // Evaluated after the corrections above, which may have cleared either value. It is not
    // recomputed later, so reconfigureRC cannot turn VBV on or off.
    isVbv = p.vbvMaxrate > 0 && p.vbvBufsize > 0;
    if (p.hrd && !isVbv)
    {
        general_log(param, "zorv", ZORV_LOG_WARNING, "NAL HRD parameters require VBV parameters, ignored\n");
        p.hrd = 0;
    }
    // An ABR maximum rate below the average has already pulled the average down to it. A bitrate
    // of 5000 with a maximum of 4000 therefore arrives here as 4000 and 4000, and counts as CBR.
    isCbr = p.rc == ZORV_RC_ABR && isVbv && !twoPass && p.vbvMaxrate <= p.bitrate;
    if (p.strictCbr && !isCbr)
    {
        general_log(param, "zorv", ZORV_LOG_WARNING, "strict CBR set without CBR mode, ignored\n");
        p.strictCbr = 0;
    }
    if (p.strictCbr)
        rateTolerance = 0.7;

    // Turns the qscale ratios into QP distances, six QP being one doubling. A ratio of 1.4 gives
    // about 2.91 QP, a ratio of 1.3 about 2.27.
    ipOffset = 6.0 * std::log2(p.ipratio);
    pbOffset = 6.0 * std::log2(p.pbratio);
    for (int i = 0; i < NUM_QP_BITS; i++)
        qpToEncodedBits[i] = 0;
    const double startQp = p.rc == ZORV_RC_CRF ? (int)p.crf : 24;
    for (int t = 0; t < 3; t++)
    {
        lastQScaleFor[t] = zorv_qp2qScale(startQp);
        lmin[t] = zorv_qp2qScale(p.qpmin);
        lmax[t] = zorv_qp2qScale(p.qpmax);
    }

    if (p.rc == ZORV_RC_CQP)
    {
        if (qp && !p.lossless)
        {
            qpConstant[P_SLICE] = qp;
            qpConstant[I_SLICE] = clipTo(0, 69, (int)std::floor(qp - ipOffset + 0.5));
            qpConstant[B_SLICE] = clipTo(0, 69, (int)std::floor(qp + pbOffset + 0.5));
        }
        else
            qpConstant[P_SLICE] = qpConstant[I_SLICE] = qpConstant[B_SLICE] = qp;
    }
    else
        qpConstant[P_SLICE] = qpConstant[I_SLICE] = qpConstant[B_SLICE] = qp;

    // The largest QP step as a qscale factor: a qpstep of 4 gives 2^(4/6), about 1.59.
    lstep = std::pow(2.0, p.qpstep / 6.0);
    cuTreeQpBuffer[0] = cuTreeQpBuffer[1] = nullptr;
    cuTreeQpBufPos = -1;

    // Everything else starts at zero until init.
    sliceType = P_SLICE;
    bufferSize = bufferRate = vbvMaxRate = 0;
    bufferFill = bufferFillFinal = bufferFillActual = bufferExcess = 0;
    predType = P_SLICE;
    framesDone = 0;
    cplxrSum = wantedBitsWindow = accumPQp = accumPNorm = 0;
    cplxrPrior = wantedPrior = 0;
    priorInSums = false;
    pPictureEnded = false;
    inFlightExcessBits = 0;
    totalBits = encodedBits = 0;
    for (int i = 0; i < s_slidingWindowFrames; i++)
        satdCostWindow[i] = encodedBitsWindow[i] = 0;
    sliderPos = 0;
    lastRemovedSatdCost = 0;
    currentSatd = leadingNoBSatd = 0;
    numBframesInPattern = 0;
    isPatternPresent = false;
    isGrainEnabled = false;
    expectedBitsSum = 0;
    bitsEnded = 0;
    recentBits = recentPlannedBits = 0;
    predictedBits = 0;
    amortizeFrames = 0;
    amortizeFraction = 0;
    lastAccumPNorm = 0;
    isQpModified = false;
    windowStart = 0;
    confWinRight = confWinBottom = 0;
    // Not usable for prediction yet, since count is 0 until initFramePredictors runs from
    // initState.
    std::memset(static_cast<void*>(pred), 0, sizeof(pred));
}

RateControl::~RateControl()
{
    // destroy is idempotent; an encoder that never reached it still releases
    // the buffers, and an unfinished output keeps its temporary name.
    if (statFileOut)
    {
        // Closing here and clearing the pointer keeps destroy from passing the file to
        // closeOutput, which would rename it over the final one.
        std::fclose(statFileOut);
        statFileOut = nullptr;
    }
    if (cutreeStatFileOut)
    {
        std::fclose(cutreeStatFileOut);
        cutreeStatFileOut = nullptr;
    }
    destroy();
}

// Applies changed parameters to a running encode. Rates and the buffer size are replaced, but the
// buffer fill levels and the running sums stay as they are, so the model carries on from its
// current state.
void RateControl::reconfigureRC()
{
    zorv_param& p = *param;
    if (isVbv)
    {
        p.vbvBufsize = clipTo(0, VBV_LIMIT, p.vbvBufsize);
        p.vbvMaxrate = clipTo(0, VBV_LIMIT, p.vbvMaxrate);
        if (p.vbvMaxrate < p.bitrate && p.rc == ZORV_RC_ABR)
        {
            general_log(param, "zorv", ZORV_LOG_WARNING, "max bitrate less than average bitrate, assuming CBR\n");
            p.bitrate = p.vbvMaxrate;
        }
        // The buffer must hold at least one frame's share of the maximum rate: 6000 kbit/s at 24
        // fps needs 250 kbit. At that size singleFrameVbv is set, because 250 is below 1.1 * 250.
        if (p.vbvBufsize < (int)(p.vbvMaxrate / fps))
        {
            p.vbvBufsize = (int)(p.vbvMaxrate / fps);
            general_log(param, "zorv", ZORV_LOG_WARNING, "VBV buffer size cannot be smaller than one frame, using %d kbit\n",
                        p.vbvBufsize);
        }
        bufferRate = p.vbvMaxrate * 1000.0 / fps;
        vbvMaxRate = p.vbvMaxrate * 1000.0;
        bufferSize = p.vbvBufsize * 1000.0;
        singleFrameVbv = bufferSize < bufferRate * 1.1;
    }
    if (p.rc == ZORV_RC_CRF)
        setCrfConstants();
    bitrate = p.bitrate * 1000.0;
}

bool RateControl::initState(const SPS& sps)
{
    zorv_param& p = *param;
    if (isVbv)
    {
        if (p.vbvBufsize < (int)(p.vbvMaxrate / fps))
        {
            p.vbvBufsize = (int)(p.vbvMaxrate / fps);
            general_log(param, "zorv", ZORV_LOG_WARNING, "VBV buffer size cannot be smaller than one frame, using %d kbit\n",
                        p.vbvBufsize);
        }
        double vbvBufferSize = p.vbvBufsize * 1000.0;
        double vbvRate = p.vbvMaxrate * 1000.0;
        // With HRD the model runs on the rate and size coded in the SPS, so these fields must be
        // filled before init. Widening to 64 bits before the shift keeps the high bits: a size
        // value of 15625 with scale 2 is 15625 << 6 = 1000000 bits.
        if (p.hrd)
        {
            const HRDInfo& hrd = sps.vui.hrdParameters;
            vbvBufferSize = (double)((uint64_t)hrd.cpbSizeValue << (hrd.cpbSizeScale + 4));
            vbvRate = (double)((uint64_t)hrd.bitRateValue << (hrd.bitRateScale + 6));
        }
        bufferRate = vbvRate / fps;
        vbvMaxRate = vbvRate;
        bufferSize = vbvBufferSize;
        singleFrameVbv = bufferSize < bufferRate * 1.1;

        // A value above 1 is an amount in kbit, anything else already a fraction: 900 with a 1000
        // kbit buffer becomes 0.9. The next line raises it to at least one frame's inflow, as a
        // share of the buffer.
        if (p.vbvInit > 1.0)
            p.vbvInit = clipTo(0.0, 1.0, p.vbvInit / p.vbvBufsize);
        p.vbvInit = clipTo(0.0, 1.0, std::max(p.vbvInit, bufferRate / bufferSize));
        bufferFillFinal = bufferFillActual = bufferSize * p.vbvInit;
        bufferExcess = 0;
    }

    totalBits = encodedBits = 0;
    framesDone = 0;
    residualCost = partialResidualCost = 0;
    amortizeFraction = 0.85;
    amortizeFrames = 75;
    // A strict CBR clip of at most two seconds spreads its amortisation over half its length: 40
    // frames at 30 fps give 20 instead of 75.
    if (p.totalFrames > 0 && p.totalFrames <= 2 * fps && p.strictCbr)
        amortizeFrames = p.totalFrames / 2;

    for (int i = 0; i < s_slidingWindowFrames; i++)
        satdCostWindow[i] = encodedBitsWindow[i] = 0;
    sliderPos = 0;
    isPatternPresent = false;
    numBframesInPattern = 0;
    isGrainEnabled = p.rcGrain != 0;

    const double startQp = p.rc == ZORV_RC_CRF ? (int)p.crf : 24;
    for (int t = 0; t < 3; t++)
        lastQScaleFor[t] = zorv_qp2qScale(startQp);
    avgPFrameQp = 0;

    // The cutree case is tested first, so a large picture with cutree gets 2.5 even when grain
    // tuning is on.
    const double tuneCplxFactor = ncu > 3600 && p.cutree ? 2.5 : isGrainEnabled ? 1.9 : 1.0;
    // Seeds the complexity sum with a guess, so that it does not start at zero. With qCompress 1,
    // 3600 blocks and a factor of 1 it is 700000 * 0.01 * 60 = 420000. The copies in cplxrPrior
    // and wantedPrior record how much of each sum is guess, so exactly that can be taken out
    // later.
    cplxrSum = cplxrPrior = std::pow(700000.0, qCompress) * tuneCplxFactor * 0.01 * std::sqrt((double)ncu);
    accumPNorm = 0.01;
    wantedBitsWindow = wantedPrior = bitrate * frameDuration;
    priorInSums = true;
    // Together with accumPNorm this makes the average P QP equal the start QP (0.24 / 0.01 = 24)
    // at a very small weight.
    accumPQp = startQp * 0.01;

    initFramePredictors();
    return true;
}

bool RateControl::init(const SPS& sps)
{
    confWinRight = sps.confWinRightOffset;
    confWinBottom = sps.confWinBottomOffset;
    if (!initState(sps))
        return false;
    return initStatFiles();
}

// Searches from the last zone back, so a later zone wins where two overlap. A zone from 10 to 20
// matches while framesDone is 9 to 19, which makes both ends inclusive when pictures count from 1.
// Returns null outside all zones; otherwise the result points into param->zones.
const zorv_zone* RateControl::getZone() const
{
    for (int i = param->zoneCount - 1; i >= 0; i--)
    {
        const zorv_zone* z = &param->zones[i];
        if (framesDone + 1 >= z->startFrame && framesDone < z->endFrame)
            return z;
    }
    return nullptr;
}

void RateControl::initFramePredictors()
{
    for (int i = 0; i < 4; i++)
    {
        // With a count of 1 and no offset, the first predictions are just coeff * complexity /
        // qscale.
        pred[i].count = 1.0;
        pred[i].decay = 0.5;
        pred[i].offset = 0.0;
    }
    // The floors are a sixteenth of the starting coefficients, as the row
    // predictors' are: a picture with nearly every block skipped costs a
    // few hundredths of its complexity, and a floor above that plans it
    // several times its bits, so the buffer plan books bits that never
    // leave and a CBR buffer fills up and idles. rc-grain keeps its P
    // predictor's own.
    pred[B_SLICE].coeffMin = pred[3].coeffMin = 0.75 / 16;
    pred[B_SLICE].coeff = pred[3].coeff = 0.75;
    pred[P_SLICE].coeffMin = pred[I_SLICE].coeffMin = 1.0 / 16;
    pred[P_SLICE].coeff = pred[I_SLICE].coeff = 1.0;
    if (isGrainEnabled)
    {
        pred[P_SLICE].coeffMin = 0.75 / 4;
        pred[P_SLICE].coeff = 0.75;
    }
}

// Lowres type 4 selects pred[3], the B-ref entry; other types use the slice type itself as the
// index.
int RateControl::getPredictorType(int lowresSliceType, int type)
{
    return lowresSliceType == 4 ? 3 : type;
}

void RateControl::setFinalFrameCount(int count)
{
    // Stored before the poke, so a waiter in waitForTurn that tests its condition again sees the
    // new count.
    finalFrameCount = count;
    startEndOrder.poke();
}

void RateControl::terminate()
{
    terminated = true;
    startEndOrder.poke();
}

// Waits until the shared counter reaches target. Termination also satisfies the condition, so a
// finished wait does not prove that the turn came.
int RateControl::waitForTurn(int target, bool endTurn, int encodeOrder)
{
    const int threads = param->frameThreads;
    return startEndOrder.waitFor([&](int v) {
        if (v >= target || terminated)
            return true;
        // Once the frame count is known, the frames past it will never report
        // their mid-frame points: count only the increments that will come,
        // so that the last ends still pass one at a time, in order.
        const int final = finalFrameCount;
        // A count of 0 means the length is still unknown. With 10 frames and 3 threads, frame 8
        // may end at 8 + 10 + 2 = 20 and frame 9 at 21, so the thresholds stay one apart and the
        // ends keep their order.
        return endTurn && final > 0 && v >= encodeOrder + final + std::min(final, threads - 1);
    });
}

void RateControl::closeOutput(FILE*& file, bool failed, const char* finalName, const char* tempName, const char* renameError)
{
    // The temporary file replaces the final one only when every write
    // reached it; the rename itself replaces, so a failed rename keeps the
    // previous final file.
    bool ok = !failed && std::fflush(file) == 0 && !std::ferror(file);
    // fclose stands first so that the file is closed even after an earlier failure. Its result
    // counts as well, since closing can still report a write error.
    ok = std::fclose(file) == 0 && ok;
    file = nullptr;
    if (!ok)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR,
                    "statistics were not written completely: kept in \"%s\", \"%s\" left unchanged\n", tempName, finalName);
        return;
    }
    if (std::rename(tempName, finalName))
        general_log(param, "zorv", ZORV_LOG_ERROR, renameError, finalName);
}

// Every pointer is cleared once released, so a second call, such as the destructor's, finds
// nothing left to do. The names built here have to match those the outputs were opened under, or
// the rename fails.
void RateControl::destroy()
{
    const std::string base = param->stats ? param->stats : s_defaultStatFileName;
    if (statFileOut)
        closeOutput(statFileOut, statFileOutFailed, base.c_str(), (base + ".temp").c_str(),
                    "failed to rename output stats file to \"%s\"\n");
    if (cutreeStatFileOut)
        closeOutput(cutreeStatFileOut, cutreeStatFileOutFailed, (base + ".cutree").c_str(), (base + ".cutree.temp").c_str(),
                    "failed to rename cutree output stats file to \"%s\"\n");
    if (cutreeStatFileIn)
    {
        std::fclose(cutreeStatFileIn);
        cutreeStatFileIn = nullptr;
    }
    delete[] rce2Pass;
    rce2Pass = nullptr;
    delete[] encOrder;
    encOrder = nullptr;
    for (int i = 0; i < 2; i++)
    {
        zorv_free(cuTreeQpBuffer[i]);
        cuTreeQpBuffer[i] = nullptr;
    }
}

} // namespace zorv
