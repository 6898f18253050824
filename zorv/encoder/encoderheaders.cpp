// The parameter sets from the configured parameters, the stream headers with
// their SEI messages, and the choice of the SPS reference picture sets from
// the first pass's statistics.
#include "zorv/encoder/encoder.h"

#include <cstring>
#include <vector>

#include "zorv/common/common.h"
#include "zorv/common/paramsummary.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/sei.h"

namespace zorv {

// Turns the configured parameters into the VPS, SPS and PPS and appends these to a NAL list,
// followed by the SEI messages. The SPS step reads the buffering limits out of the VPS and writes
// the latency limit back into it, so those limits must be set before it runs and the VPS should be
// written after it. For multi-pass encodes, the SPS also takes reference picture sets picked from
// the first pass's entries, which then refer to them by index; that choice has to come before the
// SPS is written.
void Encoder::initVPS(VPS* v)
{
    v->ptl.progressiveSourceFlag = !param->interlace;
    v->ptl.frameOnlyConstraintFlag = !param->interlace;
    v->ptl.interlacedSourceFlag = !!param->interlace;
    v->ptl.nonPackedConstraintFlag = false;
}

void Encoder::initSPS(SPS* s)
{
    const zorv_param* p = param;

    s->chromaFormatIdc = p->inputCsp;
    s->picWidthInLumaSamples = (uint32_t)p->inputWidth;
    s->picHeightInLumaSamples = (uint32_t)p->inputHeight;
    // Rounds up so that a partial CTU at the right or bottom edge still counts: 1080 rows with
    // 64-sample CTUs give (1080 + 63) / 64 = 17.
    s->numCtuInWidth = (s->picWidthInLumaSamples + p->ctu - 1) / p->ctu;
    s->numCtuInHeight = (s->picHeightInLumaSamples + p->ctu - 1) / p->ctu;
    s->numCtusInFrame = s->numCtuInWidth * s->numCtuInHeight;
    s->numPartitions = p->ctuPartitions;
    s->numPartInCUSize = 1u << p->ctuUnitDepth;

    // A 64-sample CTU (log2 of 6) with depth 3 gives 3, so the smallest coding block is 8 samples
    // wide.
    s->log2MinCodingBlockSize = p->ctuLog2Size - p->ctuDepth;
    s->log2DiffMaxMinCodingBlockSize = p->ctuDepth;

    // The POC LSBs must tell apart every picture a reordered group keeps.
    uint32_t log2Lsb = p->log2MaxPocLsb;
    // With 4 B-frames and the pyramid the span is 6 * 2 * 4 = 48, so a configured value of 4 rises
    // to 6, as 64 is the first power of two above 48. The comparison also rejects a power equal to
    // the span.
    uint32_t span = (uint32_t)(p->bframes + 2) * (p->bPyramid ? 2 : 1) * 4;
    while ((1u << log2Lsb) <= span)
        log2Lsb++;
    if (log2Lsb != p->log2MaxPocLsb)
        general_log(p, "zorv", ZORV_LOG_WARNING, "Reset log2MaxPocLsb to %d to account for all POC values\n", log2Lsb);
    // The raised value goes into the SPS alone; the configured parameter keeps its old value.
    s->log2MaxPocLsb = log2Lsb;

    uint32_t log2MaxTu = floorLog2(p->maxTuSize);
    // A transform block can't exceed the CTU: 16-sample CTUs with a 32-sample maximum give min(4,
    // 5) = 4.
    s->log2MaxTransformBlockSize = p->ctuLog2Size < log2MaxTu ? p->ctuLog2Size : log2MaxTu;
    s->log2MinTransformBlockSize = 2;
    s->tuMaxDepthInter = p->tuInterDepth;
    s->tuMaxDepthIntra = p->tuIntraDepth;
    s->ampDepthLimit = p->amp ? p->ctuDepth : 0;

    s->maxSubLayers = p->temporalLayers ? 2 : 1;
    s->maxDecPicBuffering = vps.maxDecPicBuffering;
    s->maxNumReorderPics = vps.maxNumReorderPics;
    // Stored in the VPS as well, so that both parameter sets announce the same limit.
    s->maxLatencyIncrease = vps.maxLatencyIncrease = (uint32_t)p->bframes;

    s->sampleAdaptiveOffsetEnabled = !!p->sao;
    s->ampEnabled = !!p->amp;
    s->strongIntraSmoothingEnabled = !!p->strongIntraSmoothing;
    s->temporalMvpEnabled = !!p->temporalMvp;
    s->emitVuiTimingInfo = !!p->vuiTimingInfo;
    s->emitVuiHrdInfo = !!p->vuiHrdInfo;

    s->confWinLeftOffset = conformanceWindow.leftOffset;
    s->confWinRightOffset = conformanceWindow.rightOffset;
    s->confWinTopOffset = conformanceWindow.topOffset;
    s->confWinBottomOffset = conformanceWindow.bottomOffset;
    s->conformanceWindowEnabled = conformanceWindow.enabled;

    VUI& vui = s->vui;
    vui.aspectRatioInfoPresentFlag = !!p->sar;
    vui.aspectRatioIdc = p->sar;
    vui.sarWidth = p->sarWidth;
    vui.sarHeight = p->sarHeight;
    vui.overscanInfoPresentFlag = !!p->overscan;
    vui.overscanAppropriateFlag = !!p->overscanCrop;
    vui.videoSignalTypePresentFlag = !!p->videoSignalTypePresent;
    vui.videoFormat = p->videoformat;
    vui.videoFullRangeFlag = !!p->range;
    vui.colourDescriptionPresentFlag = !!p->colourDescriptionPresent;
    vui.colourPrimaries = p->colorprim;
    vui.transferCharacteristics = p->transfer;
    vui.matrixCoeffs = p->colormatrix;
    vui.chromaLocInfoPresentFlag = !!p->chromaloc;
    vui.chromaSampleLocTypeTopField = p->chromalocTop;
    vui.chromaSampleLocTypeBottomField = p->chromalocBottom;
    vui.fieldSeqFlag = !!p->interlace;
    vui.frameFieldInfoPresentFlag = !!p->interlace;
    vui.defaultDisplayWindowFlag = !!p->displayWindow;
    vui.defDispWinLeftOffset = p->displayWindowLeft;
    vui.defDispWinRightOffset = p->displayWindowRight;
    vui.defDispWinTopOffset = p->displayWindowTop;
    vui.defDispWinBottomOffset = p->displayWindowBottom;
    // One tick lasts one picture: 30000/1001 fps gives 1001 units of a 30000 Hz clock.
    vui.numUnitsInTick = p->fpsDenom;
    vui.timeScale = p->fpsNum;
    vui.hrdParametersPresentFlag = !!p->hrd;
}

void Encoder::initPPS(PPS* q)
{
    const zorv_param* p = param;
    // A buffer size without a maximum rate, or the reverse, doesn't count as VBV.
    bool vbv = p->vbvBufsize > 0 && p->vbvMaxrate > 0;

    q->cuQpDeltaEnabled = !p->lossless && (vbv || p->aqMode || p->aqMotion);
    // The depth runs from the CTU down to the quantization group: 64-sample CTUs with groups of 16
    // give 6 - 4 = 2. Without QP deltas it must stay 0.
    q->diffCuQpDeltaDepth = q->cuQpDeltaEnabled ? p->ctuLog2Size - floorLog2(p->qgSize) : 0;
    q->cbQpOffset = p->cbqpoffs;
    q->crQpOffset = p->crqpoffs;
    q->betaOffsetDiv2 = p->deblockBetaOffset;
    q->tcOffsetDiv2 = p->deblockTcOffset;
    q->weightedPredFlag = !!p->weightp;
    q->weightedBipredFlag = !!p->weightb;
    q->constrainedIntraPred = !!p->constrainedIntra;
    q->transquantBypassEnabled = p->cuLossless || p->lossless;
    q->transformSkipEnabled = !!p->tskip;
    q->entropyCodingSyncEnabled = !!p->wpp;
    q->signDataHidingEnabled = !!p->signhide;
    // The control syntax is needed only to depart from the defaults, which are an enabled filter
    // with zero offsets.
    q->deblockingFilterControlPresent = !p->deblock || p->deblockBetaOffset || p->deblockTcOffset;
    q->deblockingFilterDisabled = !p->deblock;
    // Starting values; updateRefIdx overwrites them in pps with the most frequent counts it has
    // gathered.
    q->numRefIdxDefaultActive[0] = 1;
    q->numRefIdxDefaultActive[1] = 1;
    q->sliceChromaQpOffsetsPresent = !!p->hdrOpt;
    q->loopFilterAcrossSlicesEnabled = p->slices <= 1;
}

namespace {

// One parameter set or SEI message per unit.
void serializeSei(SEI& message, const SPS& sps, NALList& list, Bitstream& bs)
{
    // The bitstream is shared with the parameter sets, so bits left from the previous unit must go
    // first. A message whose write fails adds nothing to the list.
    bs.resetBits();
    if (!message.write(bs, sps))
        return;
    bs.writeByteAlignment();
    list.serialize(NAL_UNIT_PREFIX_SEI, bs);
}

} // namespace

// Each unit is coded into the same bitstream, byte-aligned and serialized before the next reset.
// The order matters, since the SPS refers to the VPS and the PPS to the SPS. With a slice, the PPS
// takes its reference defaults and initial QP from that slice; with null it uses the encoder's
// own. The coder still points at bs on return.
void Encoder::getStreamHeaders(NALList& list, Entropy& coder, Bitstream& bs, const Slice* slice)
{
    coder.bitTarget = &bs;

    bs.resetBits();
    coder.codeVPS(vps);
    bs.writeByteAlignment();
    list.serialize(NAL_UNIT_VPS, bs);

    bs.resetBits();
    coder.codeSPS(sps, scalingList, vps.ptl);
    bs.writeByteAlignment();
    list.serialize(NAL_UNIT_SPS, bs);

    bs.resetBits();
    if (slice)
    {
        // The lock covers only the copy. The slice's counts go into that copy, so the shared pps
        // is left unchanged.
        refIdxLock.acquire();
        PPS written = pps;
        refIdxLock.release();
        written.numRefIdxDefaultActive[0] = slice->defaultNumRefIdx[0];
        written.numRefIdxDefaultActive[1] = slice->defaultNumRefIdx[1];
        coder.codePPS(written, slice->initQpMinus26);
    }
    else
        coder.codePPS(pps, ppsQpMinus26);
    bs.writeByteAlignment();
    list.serialize(NAL_UNIT_PPS, bs);

    if (param->hdr)
    {
        SEIContentLightLevel cll;
        cll.maxContentLightLevel = param->maxCll;
        cll.maxPicAverageLightLevel = param->maxFall;
        // Two 16-bit light levels make 4 bytes.
        cll.setSize(4);
        serializeSei(cll, sps, list, bs);

        if (param->masterDisplay)
        {
            SEIMasteringDisplayColorVolume mastering;
            // A string that doesn't parse drops this message alone; the other headers still
            // follow.
            if (mastering.parse(param->masterDisplay, param))
            {
                mastering.setSize(24);
                serializeSei(mastering, sps, list, bs);
            }
        }
    }

    if (param->info)
    {
        char* opts = zorv_param2string(param, conformanceWindow.rightOffset, conformanceWindow.bottomOffset);
        if (opts)
        {
            // The extra 200 bytes leave room for the fixed text, the build number and the
            // terminator.
            size_t length = strlen(zorv_build_info_str) + strlen(opts) + strlen(zorv_version_str) + 200;
            char* buffer = (char*)zorv_malloc((uint32_t)length);
            if (buffer)
            {
                snprintf(buffer, length, "zorv (build %d) - %s:%s - H.265/HEVC video encoder - options: %s",
                         ZORV_BUILD, zorv_version_str, zorv_build_info_str, opts);
                SEIuserDataUnregistered version;
                // The message holds a pointer into buffer, so buffer may be freed only after
                // serializeSei returns. The size leaves out the terminating zero.
                version.userData = (const uint8_t*)buffer;
                version.setSize((uint32_t)strlen(buffer));
                serializeSei(version, sps, list, bs);
                zorv_free(buffer);
            }
            zorv_free(opts);
        }
    }

    if (param->hrd || param->interlace)
    {
        SEIActiveParameterSets sets;
        sets.selfContainedCvsFlag = true;
        sets.noParamSetUpdateFlag = true;
        serializeSei(sets, sps, list, bs);
    }
}

namespace {

// Compares entry by entry, so the same pictures listed in another order count as a different set.
bool sameRps(const RPS& a, const RPS& b)
{
    if (a.numPictures != b.numPictures || a.numNegative != b.numNegative || a.numPositive != b.numPositive)
        return false;
    for (int i = 0; i < a.numPictures; i++)
        if (a.deltaPocs[i] != b.deltaPocs[i] || a.used[i] != b.used[i])
            return false;
    return true;
}

// The pointer leads into the first-pass entries, which must stay in place while the list is in
// use. The id is the order of first appearance and stays with the set when sorting moves it.
struct RpsUse
{
    const RPS* rps;
    int id;
    int count;
};

} // namespace

// Handles one group of entries per call, working in two steps: rpsIdx first holds a set's
// temporary id, then its final position in the SPS.
bool Encoder::computeSPSRPSIndex()
{
    RateControlEntry* entries = rateControl->rce2Pass;
    int numEntries = rateControl->numEntries;

    for (RPS& set : sps.shortTermRps)
        set = RPS();

    int begin = sps.rpsGroupStart + 1;
    int end = numEntries;
    if (param->repeatHeaders)
    {
        for (int i = begin; i < numEntries; i++)
            if (entries[i].sliceType == I_SLICE && (!param->minKeyint || i - begin + 1 >= param->minKeyint))
            {
                end = i;
                break;
            }
    }
    sps.rpsGroupStart = end;

    // Distinct sets, the most used first; among equal counts the latest used.
    std::vector<RpsUse> uses;
    for (int i = begin; i < end; i++)
    {
        RateControlEntry& rce = entries[i];
        if (rce.sliceType == I_SLICE)
        {
            rce.rpsIdx = -1;
            continue;
        }
        size_t k = 0;
        while (k < uses.size() && !sameRps(*uses[k].rps, rce.rpsData))
            k++;
        if (k == uses.size())
        {
            // A new set has the lowest possible count, so appending it keeps the counts in
            // descending order.
            RpsUse use = { &rce.rpsData, (int)uses.size(), 1 };
            rce.rpsIdx = use.id;
            uses.push_back(use);
            continue;
        }
        // Copied by value because the erase below would invalidate a reference.
        RpsUse use = uses[k];
        use.count++;
        rce.rpsIdx = use.id;
        uses.erase(uses.begin() + (long)k);
        size_t at = k;
        // Passing equal counts too puts the set just used in front of them: with counts 3, 2, 2, a
        // repeat of the last makes it 3 and moves it to the front.
        while (at > 0 && uses[at - 1].count <= use.count)
            at--;
        uses.insert(uses.begin() + (long)at, use);
    }

    int placed = uses.size() < (size_t)MAX_SPS_RPS ? (int)uses.size() : (int)MAX_SPS_RPS;
    sps.numShortTermRps = placed;
    // Sets that don't fit into the SPS keep -1 here, and the last loop hands that on to their
    // entries.
    std::vector<int> positionOfId(uses.size(), -1);
    for (int n = 0; n < placed; n++)
    {
        sps.shortTermRps[n] = *uses[n].rps;
        // Adds up over all calls, one group after another; printSummary reports the total.
        rpsInSpsCount += uses[n].count;
        positionOfId[uses[n].id] = n;
    }

    for (int i = begin; i < end; i++)
    {
        RateControlEntry& rce = entries[i];
        rce.rpsIdx = rce.rpsIdx >= 0 ? positionOfId[rce.rpsIdx] : -1;
    }
    return true;
}

} // namespace zorv
