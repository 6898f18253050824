// Costing of inter candidates: the residual tree against no residual, a
// residual-free merge 2Nx2N turned into skip, a merge candidate coded as
// skip, and the inter residual coded without decision.
#include "zorv/encoder/search.h"

#include <algorithm>
#include <cstring>

#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

namespace {

inline uint32_t wholeBits(const Entropy& e)
{
    return (uint32_t)(e.fracBits >> 15);
}

// Whether every luma TU of the CU is 8x8 or larger. The psycho-visual energy
// of such a block is a sum over its 8x8 tiles, so the residual tree's energy
// (the sum of its kept luma TUs' energies) is that of the CU's
// reconstruction; a 4x4 TU's energy is formed otherwise.
inline bool lumaTUsTiled(const CUData& cu, uint32_t log2CUSize)
{
    uint8_t deepest = 0;
    for (uint32_t i = 0; i < cu.numPartitions; i++)
        deepest = std::max(deepest, cu.tuDepth[i]);
    return log2CUSize - deepest >= 3;
}

} // namespace

void Search::codeInterCU(Mode& interMode, const CUGeom& cuGeom, const uint32_t tuSizeRange[2])
{
    CUData& cu = interMode.cu;
    const uint32_t depth = cuGeom.depth;
    const uint32_t numParts = cuGeom.numPartitions;
    const bool hasResidual = cu.getQtRootCbf(0);
    entropyCoder.copyFrom(depthScratch[depth].curContexts);
    entropyCoder.resetBits();
    if (slice->pps->transquantBypassEnabled)
        entropyCoder.encodeBin(cu.losslessFlag[0], entropyCoder.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    if (cu.mergeFlag[0] && cu.partMode[0] == PART_2Nx2N && !hasResidual)
    {
        memset(cu.predMode, MODE_SKIP, numParts);
        entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
        const uint32_t mark = wholeBits(entropyCoder);
        entropyCoder.codeMergeIndex(cu, 0);
        interMode.totalBits = wholeBits(entropyCoder);
        interMode.mvBits = interMode.totalBits - mark;
        interMode.coeffBits = 0;
    }
    else
    {
        entropyCoder.encodeBin(cu.isSkipped(0) ? 1 : 0,
                               entropyCoder.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
        const uint32_t mark = wholeBits(entropyCoder);
        entropyCoder.encodeBin(cu.isIntra(0) ? 1 : 0, entropyCoder.contextState[CTX_PRED_MODE]);
        entropyCoder.codePartSize(cu, 0, depth);
        entropyCoder.codePredInfo(cu, 0);
        interMode.mvBits = wholeBits(entropyCoder) - mark;
        // The delta QP is priced by checkDQP, once per quantisation group.
        bool codeDQP = false;
        entropyCoder.codeCoeff(cu, 0, codeDQP, tuSizeRange);
        interMode.totalBits = wholeBits(entropyCoder);
        interMode.coeffBits = interMode.totalBits - interMode.mvBits - mark;
    }
    interMode.contexts.copyFrom(entropyCoder);
}

void Search::encodeResAndCalcRdInterCU(Mode& interMode, const CUGeom& cuGeom)
{
    CUData& cu = interMode.cu;
    const Yuv& fencYuv = *interMode.fencYuv;
    const Yuv& predYuv = interMode.predYuv;
    const uint32_t depth = cuGeom.depth;
    const uint32_t log2CUSize = cuGeom.log2Size;
    const uint32_t sizeIdx = log2CUSize - 2;
    const uint32_t numParts = cuGeom.numPartitions;
    const int picCsp = frame->fencPic->csp;
    const bool chromaSyntax = cu.chromaFormat != Chroma400;
    const bool codeChroma = chromaSyntax && picCsp != Chroma400;
    const BlockPrimitives& block = primitives.block[sizeIdx];
    const pixel_sse_t chromaSse = primitives.chromaFormat[cu.chromaFormat].block[sizeIdx].sse_pp;
    auto lumaEnergy = [&](const Yuv& recon) -> uint32_t {
        if (rdModel.psyRd)
            return sourcePsyCost(TEXT_LUMA, sizeIdx, cu.ctuPartIdx, fencYuv.buf[0], fencYuv.size, recon.buf[0],
                                 recon.size);
        if (rdModel.ssimRd)
            return (uint32_t)quant.ssimDistortion(cu, fencYuv.buf[0], fencYuv.size, recon.buf[0], recon.size,
                                                  log2CUSize, TEXT_LUMA, 0);
        return 0;
    };
    auto chromaDistortion = [&](const Yuv& recon) -> uint32_t {
        uint32_t d = 0;
        if (codeChroma)
            for (uint32_t plane = 1; plane < 3; plane++)
                d += rdModel.scaleChromaDist(
                    plane, chromaSse(fencYuv.buf[plane], (int)fencYuv.csize, recon.buf[plane], (int)recon.csize));
        return d;
    };

    const PredictionEnergies predEnergies(*this, predYuv);
    ShortYuv& resiYuv = depthScratch[depth].tmpResidual;
    resiYuv.subtract(fencYuv, predYuv, log2CUSize, picCsp);
    uint32_t tuSizeRange[2];
    cu.getInterTUQtDepthRange(tuSizeRange, 0);
    entropyCoder.copyFrom(depthScratch[depth].curContexts);

    if ((limitTU & 6) == 2)
        maxTUDepth = -1;
    else if (limitTU & 1)
    {
        for (Cost& c : tuCache.costs)
            c = Cost();
        memset(tuCache.transformSkip, 0, sizeof(tuCache.transformSkip));
        memset(tuCache.cbf, 0, sizeof(tuCache.cbf));
    }

    Cost costs;
    if ((limitTU & 4) && maxTUDepth != -1)
    {
        // The neighbours' TU depth, kept inside what the CU allows.
        const int32_t saved = maxTUDepth;
        const int32_t largest = (int32_t)std::min(log2CUSize - (cu.partMode[0] != PART_2Nx2N ? 1u : 0u),
                                                  tuSizeRange[1]);
        const int32_t minDepth = (int32_t)log2CUSize - largest;
        const int32_t maxDepth = (int32_t)log2CUSize - (int32_t)tuSizeRange[0];
        maxTUDepth = std::min(std::max(saved, minDepth), maxDepth);
        estimateResidualQT(interMode, cuGeom, 0, 0, resiYuv, costs, tuSizeRange, -1);
        maxTUDepth = saved;
    }
    else
        estimateResidualQT(interMode, cuGeom, 0, 0, resiYuv, costs, tuSizeRange, -1);

    // The prediction's squared error is the null residual's distortion, the
    // residual energy, and without residual the reconstruction's.
    const uint32_t predLumaSse =
        (uint32_t)block.sse_pp(fencYuv.buf[0], (int)fencYuv.size, predYuv.buf[0], (int)predYuv.size);
    uint32_t predChromaDist = 0;
    bool predChromaFormed = false;
    auto predChromaDistortion = [&]() {
        if (!predChromaFormed)
            predChromaDist = chromaDistortion(predYuv), predChromaFormed = true;
        return predChromaDist;
    };
    if (!cu.losslessFlag[0])
    {
        // No residual at all: the prediction's distortion and the root cbf.
        const uint32_t zeroDist = predLumaSse + predChromaDistortion();
        entropyCoder.copyFrom(depthScratch[depth].curContexts);
        entropyCoder.resetBits();
        entropyCoder.encodeBin(0, entropyCoder.contextState[CTX_QT_ROOT_CBF]);
        const uint64_t zeroCost = nodeCost(zeroDist, wholeBits(entropyCoder), lumaEnergy(predYuv));
        if (zeroCost < costs.rdcost)
        {
            memset(cu.cbf[0], 0, numParts);
            if (chromaSyntax)
            {
                memset(cu.cbf[1], 0, numParts);
                memset(cu.cbf[2], 0, numParts);
            }
            memset(cu.tuDepth, 0, numParts);
        }
    }
    const bool hasResidual = cu.getQtRootCbf(0);
    if (hasResidual)
        saveResidualQTData(cu, resiYuv, 0, 0);

    codeInterCU(interMode, cuGeom, tuSizeRange);

    Yuv& recon = interMode.reconYuv;
    if (hasResidual)
        recon.addClip(predYuv, resiYuv, log2CUSize, picCsp);
    else
        recon.copyFromYuv(predYuv);

    if (hasResidual)
    {
        interMode.lumaDistortion = block.sse_pp(fencYuv.buf[0], (int)fencYuv.size, recon.buf[0], (int)recon.size);
        interMode.chromaDistortion = chromaDistortion(recon);
    }
    else
    {
        interMode.lumaDistortion = predLumaSse;
        interMode.chromaDistortion = predChromaDistortion();
    }
    interMode.distortion = interMode.lumaDistortion + interMode.chromaDistortion;
    interMode.psyEnergy = interMode.ssimEnergy = 0;
    // Without residual the reconstruction is the prediction, whose energy
    // the null-residual cost has taken already.
    const Yuv& energyOf = hasResidual ? recon : predYuv;
    if (rdModel.psyRd)
        interMode.psyEnergy = hasResidual && lumaTUsTiled(cu, log2CUSize) ? costs.energy : lumaEnergy(energyOf);
    else if (rdModel.ssimRd)
        interMode.ssimEnergy = lumaEnergy(energyOf);
    interMode.resEnergy = predLumaSse;
    cu.distortion[0] = interMode.distortion;
    refreshRdCost(interMode);
    checkDQP(interMode, cuGeom);
}

Search::ResidualContext Search::residualContext(const CUData& cu) const
{
    ResidualContext c;
    c.rd = rdModel;
    for (int p = 0; p < 3; p++)
        c.quantQp[p] = quant.quantQp[p].qp;
    c.cuQp = cu.qp[0];
    c.lossless = cu.losslessFlag[0];
    return c;
}

bool Search::ResidualContext::operator==(const ResidualContext& o) const
{
    return rd.lambda2 == o.rd.lambda2 && rd.lambda == o.rd.lambda &&
           rd.chromaDistWeight[0] == o.rd.chromaDistWeight[0] && rd.chromaDistWeight[1] == o.rd.chromaDistWeight[1] &&
           rd.psyRdBase == o.rd.psyRdBase && rd.psyRd == o.rd.psyRd && rd.ssimRd == o.rd.ssimRd && rd.qp == o.rd.qp &&
           quantQp[0] == o.quantQp[0] && quantQp[1] == o.quantQp[1] && quantQp[2] == o.quantQp[2] && cuQp == o.cuQp &&
           lossless == o.lossless;
}

bool Search::residualTreeRepeats(const Mode& interMode, const Mode& trial, const ResidualContext& trialContext,
                                 const CUGeom& cuGeom) const
{
    // The tree depends on the prediction, the source, the CU's shape, the
    // depth's contexts and the quantiser; the TU-depth limits carry state
    // from other CUs, and noise reduction learns from every trial.
    const CUData& cu = interMode.cu;
    if (limitTU || (quant.nr && quant.nr->offsetsInUse) || cu.partMode[0] != PART_2Nx2N ||
        trial.cu.partMode[0] != PART_2Nx2N || interMode.fencYuv != trial.fencYuv ||
        !(residualContext(cu) == trialContext))
        return false;
    const Yuv& a = interMode.predYuv;
    const Yuv& b = trial.predYuv;
    const uint32_t side = 1u << cuGeom.log2Size;
    for (uint32_t y = 0; y < side; y++)
        if (memcmp(a.buf[0] + y * a.size, b.buf[0] + y * b.size, side * sizeof(pixel)))
            return false;
    if (cu.chromaFormat != Chroma400 && frame->fencPic->csp != Chroma400)
    {
        const uint32_t w = side >> a.chromaShiftH, h = side >> a.chromaShiftV;
        for (uint32_t c = 1; c < 3; c++)
            for (uint32_t y = 0; y < h; y++)
                if (memcmp(a.buf[c] + y * a.csize, b.buf[c] + y * b.csize, w * sizeof(pixel)))
                    return false;
    }
    return true;
}

void Search::adoptInterResidual(Mode& interMode, const Mode& trial, const CUGeom& cuGeom)
{
    CUData& cu = interMode.cu;
    const CUData& t = trial.cu;
    const uint32_t numParts = cuGeom.numPartitions;
    const bool chromaSyntax = cu.chromaFormat != Chroma400;
    for (uint32_t p = 0; p < (chromaSyntax ? 3u : 1u); p++)
    {
        memcpy(cu.cbf[p], t.cbf[p], numParts);
        memcpy(cu.transformSkip[p], t.transformSkip[p], numParts);
        const uint32_t values = p ? (numParts * 16) >> (hChromaShift + vChromaShift) : numParts * 16;
        memcpy(cu.coeff[p], t.coeff[p], values * sizeof(int16_t));
    }
    memcpy(cu.tuDepth, t.tuDepth, numParts);
    uint32_t tuSizeRange[2];
    cu.getInterTUQtDepthRange(tuSizeRange, 0);
    codeInterCU(interMode, cuGeom, tuSizeRange);

    interMode.reconYuv.copyFromYuv(trial.reconYuv);
    interMode.lumaDistortion = trial.lumaDistortion;
    interMode.chromaDistortion = trial.chromaDistortion;
    interMode.distortion = trial.distortion;
    interMode.psyEnergy = trial.psyEnergy;
    interMode.ssimEnergy = trial.ssimEnergy;
    interMode.resEnergy = trial.resEnergy;
    cu.distortion[0] = interMode.distortion;
    refreshRdCost(interMode);
    checkDQP(interMode, cuGeom);
}

void Search::residualTransformQuantInter(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth,
                                         const uint32_t tuSizeRange[2])
{
    CUData& cu = mode.cu;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    const uint32_t numParts = cuGeom.numPartitions >> (2 * tuDepth);
    const bool chromaSyntax = cu.chromaFormat != Chroma400;

    if ((cu.partMode[0] != PART_2Nx2N && !tuDepth && tuSizeRange[0] < log2TrSize) || log2TrSize > tuSizeRange[1])
    {
        const uint32_t quarter = numParts >> 2;
        uint32_t cbfAny[3] = { 0, 0, 0 };
        for (uint32_t q = 0; q < 4; q++)
        {
            residualTransformQuantInter(mode, cuGeom, absPartIdx + q * quarter, tuDepth + 1, tuSizeRange);
            for (uint32_t p = 0; p < (chromaSyntax ? 3u : 1u); p++)
                cbfAny[p] |= (cu.cbf[p][absPartIdx + q * quarter] >> (tuDepth + 1)) & 1;
        }
        for (uint32_t p = 0; p < (chromaSyntax ? 3u : 1u); p++)
            cu.cbf[p][absPartIdx] |= (uint8_t)(cbfAny[p] << tuDepth);
        return;
    }

    const Yuv& fencYuv = *mode.fencYuv;
    ShortYuv& resiYuv = depthScratch[cuGeom.depth].tmpResidual;
    memset(cu.tuDepth + absPartIdx, (int)tuDepth, numParts);
    memset(cu.transformSkip[TEXT_LUMA] + absPartIdx, 0, numParts);
    auto codeBlock = [&](TextType plane, uint32_t at, uint32_t log2Size) -> uint32_t {
        const bool luma = plane == TEXT_LUMA;
        int16_t* resi = luma ? resiYuv.getLumaAddr(at) : resiYuv.getChromaAddr(plane, at);
        const uint32_t resiStride = luma ? resiYuv.size : resiYuv.csize;
        const pixel* fenc = luma ? fencYuv.getLumaAddr(at) : fencYuv.getChromaAddr(plane, at);
        const uint32_t fencStride = luma ? fencYuv.size : fencYuv.csize;
        int16_t* coeff = cu.coeff[plane] + ((at << 4) >> (luma ? 0 : hChromaShift + vChromaShift));
        const uint32_t numSig =
            quant.transformNxN(cu, fenc, fencStride, resi, resiStride, coeff, log2Size, plane, at, false);
        if (numSig)
            quant.invtransformNxN(cu, resi, resiStride, coeff, log2Size, plane, false, false, numSig);
        else
            primitives.block[log2Size - 2].blockfill_s(resi, (int)resiStride, 0);
        return numSig ? 1u << tuDepth : 0u;
    };
    memset(cu.cbf[TEXT_LUMA] + absPartIdx, (int)codeBlock(TEXT_LUMA, absPartIdx, log2TrSize), numParts);

    uint32_t log2TrSizeC, tuDepthC;
    if (!chromaSyntax || !chromaBlockOf(log2TrSize, tuDepth, absPartIdx, log2TrSizeC, tuDepthC))
        return;
    const bool is422 = cu.chromaFormat == Chroma422;
    const bool grey = frame->fencPic->csp == Chroma400;
    TURecurse section(is422 ? VERTICAL_SPLIT : DONT_SPLIT, cuGeom.numPartitions >> (2 * tuDepthC), absPartIdx);
    do
    {
        const uint32_t at = section.absPartIdxTURelCU;
        for (uint32_t p = TEXT_CHROMA_U; p <= TEXT_CHROMA_V; p++)
        {
            memset(cu.transformSkip[p] + at, 0, section.absPartIdxStep);
            // A grey source in a chroma stream codes every chroma cbf as 0.
            const uint32_t cbf = grey ? 0 : codeBlock((TextType)p, at, log2TrSizeC);
            memset(cu.cbf[p] + at, (int)cbf, section.absPartIdxStep);
        }
    } while (section.isNextSection());
    if (is422)
    {
        offsetSubTUCBFs(cu, TEXT_CHROMA_U, tuDepth, absPartIdx);
        offsetSubTUCBFs(cu, TEXT_CHROMA_V, tuDepth, absPartIdx);
    }
}

void Search::encodeResAndCalcRdSkipCU(Mode& interMode)
{
    CUData& cu = interMode.cu;
    const Yuv& fencYuv = *interMode.fencYuv;
    const uint32_t depth = cu.depth[0];
    const uint32_t log2CUSize = cu.log2Size[0];
    const uint32_t numParts = cu.numPartitions;
    const bool coded = cu.chromaFormat != Chroma400;

    memset(cu.predMode, MODE_SKIP, numParts);
    memset(cu.cbf[0], 0, numParts);
    if (coded)
    {
        memset(cu.cbf[1], 0, numParts);
        memset(cu.cbf[2], 0, numParts);
    }
    memset(cu.tuDepth, 0, numParts);

    Yuv& recon = interMode.reconYuv;
    recon.copyFromYuv(interMode.predYuv);

    const uint32_t sizeIdx = log2CUSize - 2;
    interMode.lumaDistortion = primitives.block[sizeIdx].sse_pp(fencYuv.buf[0], (int)fencYuv.size, recon.buf[0],
                                                                (int)recon.size);
    interMode.distortion = interMode.lumaDistortion;
    interMode.chromaDistortion = 0;
    if (coded && fencYuv.csp != Chroma400)
    {
        const pixel_sse_t sse = primitives.chromaFormat[cu.chromaFormat].block[sizeIdx].sse_pp;
        for (uint32_t plane = 1; plane < 3; plane++)
            interMode.chromaDistortion += rdModel.scaleChromaDist(
                plane, sse(fencYuv.buf[plane], (int)fencYuv.csize, recon.buf[plane], (int)recon.csize));
        interMode.distortion += interMode.chromaDistortion;
    }
    cu.distortion[0] = interMode.distortion;

    entropyCoder.copyFrom(depthScratch[depth].curContexts);
    entropyCoder.resetBits();
    if (slice->pps->transquantBypassEnabled)
        entropyCoder.encodeBin(cu.losslessFlag[0], entropyCoder.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
    const uint32_t skipFlagBits = (uint32_t)(entropyCoder.fracBits >> 15);
    entropyCoder.codeMergeIndex(cu, 0);
    interMode.totalBits = (uint32_t)(entropyCoder.fracBits >> 15);
    interMode.mvBits = interMode.totalBits - skipFlagBits;
    interMode.coeffBits = 0;

    interMode.psyEnergy = interMode.ssimEnergy = 0;
    // The reconstruction is the prediction: its energy is the prediction's.
    const PredictionEnergies predEnergies(*this, interMode.predYuv);
    if (rdModel.psyRd)
        interMode.psyEnergy = sourcePsyCost(TEXT_LUMA, sizeIdx, cu.ctuPartIdx, fencYuv.buf[0], fencYuv.size,
                                            interMode.predYuv.buf[0], interMode.predYuv.size);
    else if (rdModel.ssimRd)
        interMode.ssimEnergy = (uint32_t)quant.ssimDistortion(cu, fencYuv.buf[0], fencYuv.size, recon.buf[0],
                                                              recon.size, log2CUSize, TEXT_LUMA, 0);
    interMode.resEnergy = interMode.lumaDistortion;   // the reconstruction is the prediction
    refreshRdCost(interMode);
    interMode.contexts.copyFrom(entropyCoder);
}

} // namespace zorv
