// Construction of the encoder and the reconciliation of its parameters.
#include "zorv/encoder/encoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/encoder/motion.h"

namespace zorv {

// Puts the members listed below into a known idle state, with null pointers and zero counters, and
// does no sizing or allocation of its own here. The values that depend on user settings come later
// from configure, which overwrites param, bframeDelay and conformanceWindow.
Encoder::Encoder()
{
    emergencyOffsets = nullptr;
    firstPts = 0;
    bframeDelayTime = 0;
    prevReorderedPts[0] = prevReorderedPts[1] = 0;
    encodeStartTime = 0;
    // Starts at -1 rather than 0, because 0 is itself a valid picture order count.
    lastPoc = -1;
    encodeCount = 0;
    outputCount = 0;
    bframeDelay = 0;
    poolCount = 0;
    nextFrameEncoder = 0;
    weightedPLuma = weightedPChroma = weightedBLuma = weightedBChroma = 0;
    lastBufferingPeriodOrder = 0;
    delayedPictures = 0;
    threadPools = nullptr;
    // The loop variable is a reference to the pointer. With a plain copy the array elements would
    // keep their indeterminate values.
    for (FrameEncoder*& fe : frameEncoders)
        fe = nullptr;
    dpb = nullptr;
    exportedPicture = nullptr;
    analysisFile = nullptr;
    analysisPassIn = nullptr;
    analysisPassOut = nullptr;
    analysisConsumedBytes = 0;
    analysisTotalConsumedBytes = 0;
    param = nullptr;
    latestParam = nullptr;
    rateControl = nullptr;
    lookahead = nullptr;
    vps = VPS();
    zeroLatency = false;
    aborted = false;
    reconfigure = false;
    reconfigureRc = false;
    queuedIntraRefresh = 0;
    qpStatsFrames = 0;
    ppsQpMinus26 = 0;
    memset(qpBitsCost, 0, sizeof(qpBitsCost));
    defaultRefIdx[0] = defaultRefIdx[1] = 0;
    memset(refIdxCountL0, 0, sizeof(refIdxCountL0));
    memset(refIdxCountL1, 0, sizeof(refIdxCountL1));
    rpsInSpsCount = 0;
    // A scale of 1.0 is neutral: multiplying by it leaves a chroma value unchanged.
    chromaCbScale = chromaCrScale = 1.0;

    // HRD defaults until rate control sets the buffer up.
    HRDInfo& hrd = sps.vui.hrdParameters;
    hrd.bitRateScale = 0;
    hrd.cpbSizeScale = 0;
    // The three delay lengths start at 1 and not 0 because HEVC codes each of these bit lengths as
    // the value minus 1, so a length of 0 has no representation in the stream.
    hrd.initialCpbRemovalDelayLength = 1;
    hrd.cpbRemovalDelayLength = 1;
    hrd.dpbOutputDelayLength = 1;
    hrd.bitRateValue = 0;
    hrd.cpbSizeValue = 0;
    hrd.cbrFlag = false;

    MotionEstimate::initScales();
}

// Releases just the four SPS offset tables. The raw pointers that the constructor nulls, such as
// dpb, rateControl and threadPools, are not released here, so their owner has to deal with them
// separately. Code that looks up CTU or unit offsets must have finished before this runs.
Encoder::~Encoder()
{
    zorv_free(sps.ctuOffsetY);
    zorv_free(sps.ctuOffsetC);
    zorv_free(sps.unitOffsetY);
    zorv_free(sps.unitOffsetC);
}

namespace {

const char* const kCaller = "zorv";

// The pad that brings size up to the min-cu-size grid (0 when it is on it).
// With scale factor 2 in load mode the half size is what must fit the grid.
int gridPad(int size, uint32_t minCu, bool halfScaled)
{
    // The cast keeps the arithmetic signed; with an unsigned minCu the remainder would be computed
    // in unsigned arithmetic. minCu must not be 0, as it is the divisor throughout.
    int m = (int)minCu;
    // The shortfall is measured on the half size and doubled to express it in full-size samples.
    // For size 1080 and minCu 8, the half is 540, 540 % 8 is 4, and the pad is 2 * (8 - 4) = 8.
    // That gives 1088, whose half 544 is 68 * 8. Without half scaling 1080 is already on the grid
    // and gets no pad.
    if (halfScaled && (size / 2) % m)
        return 2 * (m - (size / 2) % m);
    if (size % m)
        return m - size % m;
    return 0;
}

// Shared gate for the intra, inter and MV refinement switches. It reads analysisReuseMode and
// scaleFactor, both of which configure may clear, so it has to be evaluated after the
// analysis-reuse and scaling steps.
bool refinementAllowed(const zorv_param* p)
{
    return p->analysisReuseMode == ZORV_ANALYSIS_LOAD && p->analysisReuseLevel >= 10 && p->scaleFactor;
}

} // namespace

// Edits the caller's record in place, resolving conflicts from top to bottom. Later steps rely on
// the values earlier ones leave behind, so moving a step can change the outcome. Run it once per
// record: the chroma QP offsets are added to and scenecutBias is multiplied, so a second pass over
// the same record would apply both again.
void Encoder::configure(zorv_param* p)
{
    // The encoder keeps the pointer and not a copy, so the record must stay alive as long as param
    // is used, and later changes to it are visible through both.
    param = p;
    const char* const who = kCaller;
    // The cast makes this a floating-point division, so 30000/1001 gives about 29.97 instead of
    // 29. fpsDenom must not be 0.
    double fps = (double)p->fpsNum / p->fpsDenom;

    // 1. Infinite GOPs and all-intra streams.
    if (p->keyint < 0)
    {
        // A negative keyint means no periodic keyframe. The largest 32-bit signed value stands in
        // for infinity, so later comparisons and divisions need no special case.
        p->keyint = 2147483647;
        p->scenecut = 0;
    }
    else if (p->keyint <= 1)
    {
        // Both 0 and 1 land here and mean that each picture is intra. Tools that depend on other
        // pictures, such as B-frames, lookahead, cutree and weighted prediction, are switched off
        // together so that later steps don't see them enabled.
        p->keyint = 1;
        p->bAdapt = 0;
        p->bframes = 0;
        p->openGop = 0;
        p->rcLookahead = 0;
        p->intraRefresh = 0;
        p->scenecut = 0;
        p->repeatHeaders = 1;
        p->cutree = 0;
        p->weightp = 0;
        p->weightb = 0;
        p->ref = 1;
    }

    // 2.
    if (!p->minKeyint)
    {
        // The default is the smaller of one second of frames and a tenth of keyint. At 29.97 fps
        // and keyint 250 the candidates are 29 and 25, giving 25. With an infinite keyint the
        // frame rate wins.
        int byRate = (int)fps;
        int byKeyint = p->keyint / 10;
        p->minKeyint = byRate < byKeyint ? byRate : byKeyint;
    }
    // Also catches a derived value of 0, for example keyint 1, where 1 / 10 truncates to 0, as
    // well as negative user values.
    if (p->minKeyint < 1)
        p->minKeyint = 1;

    // 3, 4.
    if (!p->bframes)
        p->bPyramid = 0;
    if (!p->rdoqLevel)
        p->psyRdoq = 0;

    // 5. Tools that need a minimum RD level.
    if (p->rd <= 2)
    {
        // The warnings test the flags before they are cleared below, so a user who never asked for
        // the tool gets no message.
        if (p->cuLossless)
            general_log(p, who, ZORV_LOG_WARNING, "--cu-lossless disabled, requires --rdlevel 3 or higher\n");
        if (p->tskip)
            general_log(p, who, ZORV_LOG_WARNING, "--tskip disabled, requires --rdlevel 3 or higher\n");
        p->tskip = 0;
        p->cuLossless = 0;
    }
    if (p->rd <= 1)
    {
        if (p->pmode)
            general_log(p, who, ZORV_LOG_WARNING, "--pmode disabled, requires --rdlevel 2 or higher\n");
        p->pmode = 0;
        // Cleared without a warning. Doing it here also keeps the 4:4:4 chroma offset further down
        // from being applied at these RD levels.
        p->psyRd = 0;
        if (p->rect)
            general_log(p, who, ZORV_LOG_WARNING, "--rect disabled, requires --rdlevel 2 or higher\n");
        p->rect = 0;
    }

    // 6, 7.
    if (!p->rect)
        p->amp = 0;
    // Runs after the RD-level step so that it sees the final psyRd. The 6 is added to whatever
    // offsets the user gave, so a cbqpoffs of -2 becomes 4.
    if (p->inputCsp == ZORV_CSP_I444 && p->psyRd != 0)
    {
        p->cbqpoffs += 6;
        p->crqpoffs += 6;
    }

    // 8, 9. Rate-control mode.
    if (p->lossless)
    {
        // Switching to constant QP here makes the next test take its CQP branch, which then clears
        // bitrate, AQ and cutree for lossless as well. The two steps must stay in this order.
        p->rc = ZORV_RC_CQP;
        p->qp = 4;
        p->ssim = 0;
        p->psnr = 0;
    }
    if (p->rc == ZORV_RC_CQP)
    {
        p->bitrate = 0;
        p->aqMode = 0;
        p->aqStrength = 0;
        p->cutree = 0;
    }
    else
    {
        if (!p->aqMode && p->cutree)
        {
            // Cutree needs AQ mode on, so AQ is enabled with strength 0. If cutree is then dropped
            // for lack of lookahead, the strength test further down finds strength 0 without
            // cutree and turns AQ mode off again.
            p->aqMode = 1;
            p->aqStrength = 0;
        }
        // An earlier pass's stats count as a substitute for lookahead, so cutree survives
        // rcLookahead 0 when statsRead is set.
        if (!p->rcLookahead && p->cutree && !p->statsRead)
        {
            general_log(p, who, ZORV_LOG_WARNING, "cuTree disabled, requires lookahead to be enabled\n");
            p->cutree = 0;
        }
    }

    // 10.
    if (p->maxTuSize > p->ctu)
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "Max TU size should be less than or equal to max CU size, setting max TU size = %d\n", p->ctu);
        p->maxTuSize = p->ctu;
    }

    // 11.
    if (p->aqStrength == 0 && !p->cutree)
        p->aqMode = 0;
    // Keeps mode and strength consistent in the other direction: a strength left over with AQ off
    // would otherwise trigger the PSNR warning below, which tests the strength alone.
    if (!p->aqMode && !p->cutree)
        p->aqStrength = 0;

    // 12.
    if (p->totalFrames && p->totalFrames <= 2.0 * fps && p->strictCbr)
        p->rcLookahead = p->totalFrames;

    // 13. Intra refresh.
    if (p->intraRefresh)
    {
        if (p->ref > 1)
        {
            general_log(p, who, ZORV_LOG_WARNING,
                        "Max References > 1 + intra-refresh is not supported , setting max num references = 1\n");
            p->ref = 1;
        }
        if (p->bPyramid && p->bframes)
            general_log(p, who, ZORV_LOG_WARNING,
                        "B pyramid cannot be enabled when max references is 1, Disabling B pyramid\n");
        // Clearing the pyramid here, before bframeDelay is derived, brings that delay down from 2
        // to 1 when B-frames are in use.
        p->bPyramid = 0;
        if (p->openGop)
        {
            general_log(p, who, ZORV_LOG_WARNING, "Open Gop disabled, Intra Refresh is not compatible with openGop\n");
            p->openGop = 0;
        }
        general_log(p, who, ZORV_LOG_WARNING, "Scenecut is disabled when Intra Refresh is enabled\n");
        // Rounds up to count a partial last column. A width of 1920 with 64-sample CTUs gives 30
        // columns, so the warning appears for keyint 28 and below: 29 / 28 exceeds 1 while 29 / 29
        // does not.
        uint32_t columns = (p->inputWidth + p->ctu - 1) / p->ctu;
        if ((double)(columns - 1) / p->keyint > 1.0)
            general_log(p, who, ZORV_LOG_WARNING,
                        "Keyint value is very low.It leads to frequent intra refreshes, can be almost every frame."
                        "Prefered use case would be high keyint value or an API call to refresh when necessary\n");
    }

    // 14, 15.
    if (p->interlace)
        general_log(p, who, ZORV_LOG_WARNING, "Support for interlaced video is experimental\n");
    if (p->crfMin > p->crf)
    {
        general_log(p, who, ZORV_LOG_WARNING, "CRF min must be less than CRF\n");
        p->crfMin = 0;
    }

    // 16. Analysis reuse.
    if (p->analysisReuseMode)
    {
        if (p->pmode || p->pme)
        {
            general_log(p, who, ZORV_LOG_WARNING,
                        "Analysis load/save options incompatible with pmode/pme, Disabling pmode/pme\n");
            p->pmode = p->pme = 0;
        }
        if (p->cutree)
        {
            general_log(p, who, ZORV_LOG_WARNING,
                        "Analysis load/save options works only with cu-tree off, Disabling cu-tree\n");
            p->cutree = 0;
        }
        if (p->multiPassOptAnalysis || p->multiPassOptDistortion)
        {
            general_log(p, who, ZORV_LOG_WARNING,
                        "Cannot use Analysis load/save option and multi-pass-opt-analysis/multi-pass-opt-distortion "
                        "together,Disabling Analysis load/save and multi-pass-opt-analysis/multi-pass-opt-distortion\n");
            // Both features lose, not just one. Clearing analysisReuseMode also cascades: the next
            // step drops scaleFactor, and the refinement switches then fail their gate. The pmode,
            // pme and cutree settings cleared just above stay off.
            p->multiPassOptAnalysis = p->multiPassOptDistortion = 0;
            p->analysisReuseMode = 0;
        }
    }

    // 17. Input scaling.
    if (p->scaleFactor == 1)
        p->scaleFactor = 0;
    else if (p->scaleFactor && !(p->analysisReuseMode && p->analysisReuseLevel >= 10))
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "Input scaling works with analysis-reuse-mode, analysis-reuse-level 10. Disabling scale-factor.\n");
        p->scaleFactor = 0;
    }

    // 18-20. Refinement of loaded analysis.
    bool refine = refinementAllowed(p);
    if (p->refineIntra && !refine)
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "Intra refinement requires analysis load, analysis-reuse-level 10, scale factor. "
                    "Disabling intra refine.\n");
        p->refineIntra = 0;
    }
    if (p->refineInter)
    {
        if (refine)
        {
            if (p->limitTu)
            {
                general_log(p, who, ZORV_LOG_WARNING, "Inter refinement does not support limitTU. Disabling limitTU.\n");
                p->limitTu = 0;
            }
        }
        else
        {
            general_log(p, who, ZORV_LOG_WARNING,
                        "Inter refinement requires analysis load, analysis-reuse-level 10, scale factor. "
                        "Disabling inter refine.\n");
            p->refineInter = 0;
        }
    }
    if (p->refineMv)
    {
        if (refine)
        {
            // Level 1 keeps MV refinement. From level 2 on the vectors are recomputed, so refining
            // the loaded ones would have no effect.
            if (p->refineInter > 1)
            {
                general_log(p, who, ZORV_LOG_WARNING,
                            "MVs are recomputed when refine-inter >= 2. MV refinement not applicable. "
                            "Disabling MV refine\n");
                p->refineMv = 0;
            }
        }
        else
        {
            general_log(p, who, ZORV_LOG_WARNING,
                        "MV refinement requires analysis load, analysis-reuse-level 10, scale factor. "
                        "Disabling MV refine.\n");
            p->refineMv = 0;
        }
    }

    // 21-24.
    if ((p->multiPassOptAnalysis || p->multiPassOptDistortion) && (p->pmode || p->pme))
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "multi-pass-opt-analysis/multi-pass-opt-distortion incompatible with pmode/pme, "
                    "Disabling pmode/pme\n");
        p->pmode = p->pme = 0;
    }
    if (p->rcGrain)
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "Rc Grain removes qp fluctuations caused by aq/cutree, Disabling aq,cu-tree\n");
        p->cutree = 0;
        p->aqMode = 0;
    }
    if (p->pmode && p->limitRefs >= 2)
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "Limit reference options 2 and 3 are not supported with pmode. Disabling limit reference\n");
        p->limitRefs = 0;
    }
    if (p->temporalLayers && !p->bframes)
    {
        general_log(p, who, ZORV_LOG_WARNING, "B frames not enabled, temporal sublayer disabled\n");
        p->temporalLayers = 0;
    }

    // 25, 26.
    bframeDelay = p->bframes ? (p->bPyramid ? 2 : 1) : 0;
    // Turns a percentage into a fraction, so 5 becomes 0.05.
    p->scenecutBias *= 0.01;
    if (p->bframeBias < -90)
        p->bframeBias = -90;
    if (p->bframeBias > 100)
        p->bframeBias = 100;

    // 27. Quality metrics that psy or AQ settings distort.
    if (p->logLevel < ZORV_LOG_INFO)
    {
        p->psnr = 0;
        p->ssim = 0;
    }
    else if (p->psnr || p->ssim)
    {
        const char* name = nullptr;
        // The chain reports one problem at most, with psy taking precedence over AQ. If both
        // metrics are on together with psy, the message names psnr. A null name afterwards means
        // no conflict was found.
        if (p->psyRd != 0 || p->psyRdoq != 0)
        {
            name = p->psnr ? "psnr" : "ssim";
            general_log(p, who, ZORV_LOG_WARNING, "--%s used with psy on: results will be invalid!\n", name);
        }
        else if (!p->aqMode && p->ssim)
        {
            name = "ssim";
            general_log(p, who, ZORV_LOG_WARNING, "--ssim used with AQ off: results will be invalid!\n");
        }
        else if (p->aqStrength > 0 && p->psnr)
        {
            name = "psnr";
            general_log(p, who, ZORV_LOG_WARNING, "--psnr used with AQ on: results will be invalid!\n");
        }
        if (name)
            general_log(p, who, ZORV_LOG_WARNING, "--tune %s should be used if attempting to benchmark %s!\n",
                        name, name);
    }

    // 28, 29.
    if (p->me == ZORV_SEA_SEARCH && (p->pme || p->pmode))
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "Disabling pme and pmode: --pme and --pmode cannot be used with SEA motion search!\n");
        p->pme = p->pmode = 0;
    }
    if (p->statsWrite && p->multiPassOptAnalysis && p->statsRead)
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "--multi-pass-opt-analysis doesn't support refining analysis through multiple-passes; it only "
                    "reuses analysis from the second-to-last pass to the last pass.Disabling reading\n");
        p->statsRead = 0;
    }
    else if (!p->statsWrite && !p->statsRead && (p->multiPassOptAnalysis || p->multiPassOptDistortion))
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "analysis-multi-pass/distortion is enabled only when rc multi pass is enabled. Disabling "
                    "multi-pass-opt-analysis and multi-pass-opt-distortion");
        p->multiPassOptAnalysis = p->multiPassOptDistortion = 0;
    }

    // 30, 31.
    p->saoNonDeblock &= p->sao ? 1 : 0;
    p->limitSao &= p->sao ? 1 : 0;
    p->tskipFast &= p->tskip ? 1 : 0;
    // Starts from a fresh window, so the offsets set below come solely from this call's padding.
    conformanceWindow = ConformanceWindow();

    // 32. Width padding.
    bool halfScaled = p->scaleFactor == 2 && p->analysisReuseMode == ZORV_ANALYSIS_LOAD;
    int padX = gridPad(p->inputWidth, p->minCuSize, halfScaled);
    if (padX)
    {
        // The coded width grows while rightOffset records the added samples, letting a decoder
        // crop back to the source width. Later steps see the padded value.
        p->inputWidth += padX;
        conformanceWindow.enabled = true;
        conformanceWindow.rightOffset = padX;
    }

    // 33-35.
    if (p->rdRefine && (p->rd <= 4 || !p->aqMode))
    {
        p->rdRefine = 0;
        general_log(p, who, ZORV_LOG_WARNING, "--rd-refine disabled, requires RD level > 4 and adaptive quant\n");
    }
    if (p->optCuDeltaQp && p->rd <= 4)
    {
        p->optCuDeltaQp = 0;
        general_log(p, who, ZORV_LOG_WARNING, "--opt-cu-delta-qp disabled, requires RD level > 4\n");
    }
    if (p->limitTu && p->tuInterDepth <= 1)
    {
        p->limitTu = 0;
        general_log(p, who, ZORV_LOG_WARNING, "limit-tu disabled, requires tu-inter-depth > 1\n");
    }

    // 36. Quantisation-group size.
    bool vbv = p->vbvBufsize > 0 && p->vbvMaxrate > 0;
    // Without VBV, AQ or motion AQ, or in lossless mode, QP needn't vary inside a CTU, so a single
    // group per CTU is enough.
    if (p->lossless || (!vbv && !p->aqMode && !p->aqMotion))
        p->qgSize = p->ctu;
    else
    {
        // Bounds the group size between the larger of minCuSize and 8, and the CTU size. With
        // minCuSize 16 a requested 8 becomes 16; with a 32-sample CTU a requested 64 becomes 32.
        uint32_t minimum = p->minCuSize > 8 ? p->minCuSize : 8;
        if (p->qgSize < minimum)
        {
            p->qgSize = minimum;
            general_log(p, who, ZORV_LOG_WARNING,
                        "QGSize should be greater than or equal to 8 and minCUSize, setting QGSize = %d\n", minimum);
        }
        if (p->qgSize > p->ctu)
        {
            p->qgSize = p->ctu;
            general_log(p, who, ZORV_LOG_WARNING,
                        "QGSize should be less than or equal to maxCUSize, setting QGSize = %d\n", p->ctu);
        }
    }

    // 37.
    if (p->dynamicRd != 0 && !(vbv && p->aqMode && p->rd <= 4))
    {
        p->dynamicRd = 0;
        general_log(p, who, ZORV_LOG_WARNING, "Dynamic-rd disabled, requires RD <= 4, VBV and aq-mode enabled\n");
    }

    // 38. This build has no dynamic HDR metadata. The dropped text was the
    // encoder's to release; nothing reads it once it is gone from the record.
    if (p->dhdr10Info)
    {
        general_log(p, who, ZORV_LOG_WARNING, "--dhdr10-info disabled. Enable HDR10_PLUS in cmake.\n");
        free(p->dhdr10Info);
        p->dhdr10Info = nullptr;
    }
    else if (p->dhdr10Opt)
    {
        general_log(p, who, ZORV_LOG_WARNING, "Disabling dhdr10-opt. dhdr10-info must be enabled.\n");
        p->dhdr10Opt = 0;
    }

    // 39. UHD Blu-ray constraints.
    if (p->uhdBd)
    {
        p->aud = 1;
        p->sar = 1;
        p->hrd = 1;
        // levelIdc 0 counts as unset and is raised to 51 without a warning; a different explicit
        // level is reported first.
        if (p->levelIdc && p->levelIdc != 51)
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: Wrong level specified, UHD Bluray mandates Level 5.1\n");
        p->levelIdc = 51;
        if (!p->highTier)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: Turning on high tier\n");
            p->highTier = 1;
        }
        if (!p->repeatHeaders)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: Turning on repeat-headers\n");
            p->repeatHeaders = 1;
        }
        if (p->openGop)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: Turning off open GOP\n");
            p->openGop = 0;
        }
        if (p->intraRefresh)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: turning off intra-refresh\n");
            p->intraRefresh = 0;
        }
        if (p->minKeyint != 1)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: keyframeMin is always 1\n");
            p->minKeyint = 1;
        }
        // Rounds the frame rate up to whole frames, so 24000/1001 gives 24 and 25/1 gives 25.
        // Keyframes are thus at most about one second apart, and an infinite keyint is cut down
        // here too.
        int rate = (int)((p->fpsNum + p->fpsDenom - 1) / p->fpsDenom);
        if (p->keyint > rate)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: reducing keyframeMax to %d\n", rate);
            p->keyint = rate;
        }
        if (p->ref > 6)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: reducing references to 6\n");
            p->ref = 6;
        }
        if (p->temporalLayers)
        {
            general_log(p, who, ZORV_LOG_WARNING, "uhd-bd: Turning off temporal layering\n");
            p->temporalLayers = 0;
        }

        // Failures are collected instead of stopping at the first, so the user sees each
        // unsupported colour or resolution setting in one run.
        bool failed = false;
        if (p->colorprim != 1 && p->colorprim != 9)
        {
            general_log(p, who, ZORV_LOG_ERROR, "uhd-bd: colour primaries should be either BT.709 or BT.2020\n");
            failed = true;
        }
        else if (p->colorprim == 9)
        {
            // BT.2020 primaries also fix the chroma sample location to type 2 for both fields,
            // replacing what the user set.
            p->chromaloc = 1;
            p->chromalocTop = 2;
            p->chromalocBottom = 2;
        }
        if (p->transfer != 1 && p->transfer != 14 && p->transfer != 16)
        {
            general_log(p, who, ZORV_LOG_ERROR,
                        "uhd-bd: transfer characteristics supported are BT.709, BT.2020-10 or SMPTE ST.2084\n");
            failed = true;
        }
        if (p->colormatrix != 1 && p->colormatrix != 9)
        {
            general_log(p, who, ZORV_LOG_ERROR, "uhd-bd: matrix coeffs supported are either BT.709 or BT.2020\n");
            failed = true;
        }
        if ((p->inputWidth != 1920 && p->inputWidth != 3840) || (p->inputHeight != 1080 && p->inputHeight != 2160))
        {
            general_log(p, who, ZORV_LOG_ERROR, "uhd-bd: Supported resolutions are 1920x1080 and 3840x2160\n");
            failed = true;
        }
        if (failed)
        {
            // Only the mode flag is withdrawn. The settings forced above, such as level 51, high
            // tier and the shortened keyint, remain in effect.
            p->uhdBd = 0;
            general_log(p, who, ZORV_LOG_ERROR, "uhd-bd: Disabled\n");
        }
    }

    // 40. Height padding.
    int padY = gridPad(p->inputHeight, p->minCuSize, halfScaled);
    if (padY)
    {
        p->inputHeight += padY;
        conformanceWindow.enabled = true;
        conformanceWindow.bottomOffset = padY;
    }

    // 41, 42.
    if (p->cuStats)
        general_log(p, who, ZORV_LOG_WARNING, "--cu-stats option is now deprecated\n");
    // HEVC codes this length as the value minus 4, so 4 bits is the smallest that can be
    // signalled.
    if (p->log2MaxPocLsb <= 3)
    {
        general_log(p, who, ZORV_LOG_WARNING, "maximum of the picture order count can not be less than 4\n");
        p->log2MaxPocLsb = 4;
    }

    // 43. Slices: at least one, at most one per CTU row and NAL slot.
    if (!p->slices)
    {
        general_log(p, who, ZORV_LOG_WARNING, "maxSlices can not be less than 1, force set to 1\n");
        p->slices = 1;
    }
    // Counts rows from the padded height, rounding up. With 64-sample CTUs, 720 lines give 12 rows
    // and a limit of 12 slices, while 1088 lines give 17 rows and the limit stays at 15.
    uint32_t rows = (p->inputHeight + p->ctu - 1) / p->ctu;
    uint32_t sliceLimit = rows < 15 ? rows : 15;
    if (p->slices > sliceLimit)
    {
        general_log(p, who, ZORV_LOG_WARNING,
                    "maxSlices can not be more than min(rows, MAX_NAL_UNITS-1), force set to %d\n", sliceLimit);
        p->slices = sliceLimit;
    }

    // 44, 45. HDR.
    if (p->hdrOpt && !(p->inputCsp == ZORV_CSP_I420 && p->bitdepth == 10 && p->colorprim == 9 &&
                       p->transfer == 16 && p->colormatrix == 9))
    {
        general_log(p, who, ZORV_LOG_ERROR,
                    "Recommended Settings for HDR: colour primaries should be BT.2020,\n"
                    "                                            transfer characteristics should be SMPTE ST.2084,\n"
                    "                                            matrix coeffs should be BT.2020,\n"
                    "                                            the input video should be 10 bit 4:2:0\n"
                    "                                            Disabling offset tuning for HDR videos\n");
        p->hdrOpt = 0;
    }
    // Runs after hdrOpt has been validated, so a rejected hdrOpt doesn't force repeated headers by
    // itself.
    if (!p->repeatHeaders && (p->dhdr10Info || p->hdrOpt || p->hdr))
    {
        p->repeatHeaders = 1;
        general_log(p, who, ZORV_LOG_WARNING, "Turning on repeat-headers for HDR compatibility\n");
    }

    // 46. Derived CTU geometry.
    p->ctuLog2Size = floorLog2(p->ctu);
    p->ctuDepth = p->ctuLog2Size - floorLog2(p->minCuSize);
    p->ctuUnitDepth = p->ctuLog2Size - 2;
    p->ctuPartitions = 1u << (2 * p->ctuUnitDepth);
}

} // namespace zorv
