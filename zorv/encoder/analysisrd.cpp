// The recursive inter CU decisions of P and B slices: rd 0-4 compare by
// prediction cost and code only the chosen candidate (rd 3-4 also code the
// best searched one against merge and intra), rd 5-6 code every candidate;
// and the hints outside sources give a CU decision.
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/analysis.h"

namespace zorv {

namespace {

const uint64_t MAX_COST = UINT64_MAX;

uint64_t plusSaturated(uint64_t a, uint64_t b)
{
    return a > MAX_COST - b ? MAX_COST : a + b;
}

bool isMerge2Nx2N(const CUData& cu)
{
    return cu.mergeFlag[0] && cu.partMode[0] == PART_2Nx2N;
}

int candidateOf(PartMode part)
{
    switch (part)
    {
    case PART_2NxN: return CAND_2NxN;
    case PART_Nx2N: return CAND_Nx2N;
    case PART_2NxnU: return CAND_2NxnU;
    case PART_2NxnD: return CAND_2NxnD;
    case PART_nLx2N: return CAND_nLx2N;
    case PART_nRx2N: return CAND_nRx2N;
    default: return CAND_2Nx2N;
    }
}

} // namespace

ShapeGates::ShapeGates(const CuDecisionSummary child[4], uint32_t allChildRefs, bool bSlice)
{
    splitCost = 0;
    for (int k = 0; k < 4; k++)
        splitCost = plusSaturated(splitCost, child[k].cost2Nx2N);
    auto mvA = [&](int i, int j) {
        if (!bSlice)
            return child[i].listMvCost[0] + child[j].listMvCost[0];
        return (child[i].listMvCost[0] + child[j].listMvCost[0] + child[i].listMvCost[1] + child[j].listMvCost[1] +
                1) >> 1;
    };
    auto R = [&](int i, int j) { return child[i].refsUsed | child[j].refsUsed; };
    memset(threshold, 0, sizeof(threshold));
    memset(masks, 0, sizeof(masks));
    set(PART_2NxN, mvA(0, 1), R(0, 1), R(2, 3));
    set(PART_Nx2N, mvA(0, 2), R(0, 2), R(1, 3));
    set(PART_2NxnU, mvA(0, 1), R(0, 1), allChildRefs);
    set(PART_2NxnD, mvA(2, 3), allChildRefs, R(2, 3));
    set(PART_nLx2N, mvA(0, 2), R(0, 2), allChildRefs);
    set(PART_nRx2N, mvA(1, 3), allChildRefs, R(1, 3));
}

void ShapeGates::set(PartMode part, uint32_t t, uint32_t m0, uint32_t m1)
{
    threshold[part] = t;
    masks[part][0] = m0;
    masks[part][1] = m1;
}

void ShapeGates::order(PartMode first, PartMode second, PartMode out[2]) const
{
    const bool swap = threshold[second] < threshold[first];
    out[0] = swap ? second : first;
    out[1] = swap ? first : second;
}

bool ShapeGates::passes(PartMode part, uint64_t bestCost) const
{
    return splitCost < plusSaturated(bestCost, threshold[part]);
}

uint32_t Analysis::bestRefSet(const CUData& cu, uint32_t p)
{
    uint32_t set = 0;
    if (cu.interDir[p] & 1)
        set |= 1u << cu.refIndex[0][p];
    if (cu.interDir[p] & 2)
        set |= 1u << (cu.refIndex[1][p] + 16);
    return set;
}

void Analysis::setIntegralPlanes(DepthWorkspace& md, const CUData& ctu, const CUGeom& cuGeom)
{
    if (param->me != ZORV_SEA_SEARCH)
        return;
    const PicYuv& recon = *frame->reconPic;
    const intptr_t offset = recon.ctuOffsetY[ctu.ctuAddr] + recon.unitOffsetY[cuGeom.firstPartIdx];
    const int lists = slice->isInterP() ? 1 : 2;
    for (int l = 0; l < lists; l++)
        for (int i = 0; i < slice->numRefIdx[l]; i++)
            for (int p = 0; p < YUV_INTEGRAL_PLANES; p++)
                md.sourceYuv.integral[l][i][p] = slice->refFrames[l][i]->encData->meIntegral[p] + offset;
}

void Analysis::predictPUs(Mode& mode, const CUGeom& cuGeom, bool luma, bool chroma)
{
    for (uint32_t k = 0; k < nbPartsTable[mode.cu.partMode[0]]; k++)
    {
        PredictionUnit pu(mode.cu, cuGeom, (int)k);
        motionCompensation(mode.cu, pu, mode.predYuv, luma, chroma);
    }
}

void Analysis::evaluateMerge(const CUGeom& cuGeom, int32_t qp, const CUData& parentCTU, bool rd5_6)
{
    DepthWorkspace& md = depthWork[cuGeom.depth];
    md.pred[CAND_MERGE].cu.initSubCU(parentCTU, cuGeom, qp);
    md.pred[CAND_SKIP].cu.initSubCU(parentCTU, cuGeom, qp);
    if (rd5_6)
        checkMerge2Nx2N_rd5_6(md.pred[CAND_SKIP], md.pred[CAND_MERGE], cuGeom);
    else
        checkMerge2Nx2N_rd0_4(md.pred[CAND_SKIP], md.pred[CAND_MERGE], cuGeom);
}

void Analysis::evaluate2Nx2N(const CUGeom& cuGeom, int32_t qp, const CUData& parentCTU)
{
    Mode& m = depthWork[cuGeom.depth].pred[CAND_2Nx2N];
    m.cu.initSubCU(parentCTU, cuGeom, qp);
    uint32_t masks[2] = { 0, 0 };
    checkInter_rd5_6(m, cuGeom, PART_2Nx2N, masks);
    offerBestMode(m, cuGeom.depth);
}

void Analysis::applyDecisionHints(const CUData& parentCTU, const CUGeom& cuGeom, int32_t& qp, DecisionFlags& f,
                                  bool rd5_6)
{
    const uint32_t d = cuGeom.depth;
    const uint32_t a = cuGeom.firstPartIdx;
    Mode*& best = depthWork[d].bestMode;
    const zorv_param& p = *param;
    auto isSkip = [&]() { return best && best->cu.isSkipped(0); };

    if (interRecheck)
    {
        f.mightSplit = false;
        if (!rd5_6)
            f.minDepth = d;
        if (p.refineInter == 2)
        {
            f.skipModes = parentCTU.predMode[a] == MODE_SKIP;
            f.noRectAmp = parentCTU.partMode[a] == PART_2Nx2N;
        }
    }

    const uint32_t ctuDepth = parentCTU.depth[a];
    if (p.ctuInfo && ctuContent && d <= ctuDepth)
    {
        if (d == ctuDepth && ctuContent[a])
            f.sameContentRef = findSameContentRefCount(parentCTU, cuGeom);
        if (d < ctuDepth)
        {
            f.mightNotSplit = false;
            f.ctuInfoDecided = f.skipRecursion = false;
            f.skipModes = true;
        }
        else if (f.mightNotSplit && ctuContent[a])
        {
            f.ctuInfoDecided = f.skipRecursion = true;
            if (rd5_6)
                evaluate2Nx2N(cuGeom, qp, parentCTU);
            else
                evaluateMerge(cuGeom, qp, parentCTU, false);
            if (!f.sameContentRef)
            {
                if ((p.ctuInfo & 2) && slice->pps->cuQpDeltaEnabled && d <= slice->pps->diffCuQpDeltaDepth)
                {
                    qp -= (int32_t)(qp * 0.04);
                    setLambdaFromQP(parentCTU, qp, -1);
                }
                if (p.ctuInfo & 4)
                    f.skipModes = false;
            }
            if (f.sameContentRef || !(p.ctuInfo & 4))
            {
                if (p.rd > 0)
                    f.skipModes = p.earlySkip && isSkip();
                if ((p.ctuInfo & 4) && f.sameContentRef)
                    f.skipModes = best != nullptr;
            }
            f.mightSplit = false;
        }
        else if (f.mightNotSplit)
        {
            evaluateMerge(cuGeom, qp, parentCTU, rd5_6);
            if (rd5_6)
            {
                f.skipModes = p.earlySkip && best;
                evaluate2Nx2N(cuGeom, qp, parentCTU);
            }
            else if (p.rd > 0)
                f.skipModes = p.earlySkip && isSkip();
            f.mightSplit = false;
        }
    }

    // A loaded or previous-pass skip at this depth: merge first, and the
    // recursion skip of the thorough levels from its residual.
    auto skipHint = [&](bool rd04Evaluator) {
        evaluateMerge(cuGeom, qp, parentCTU, rd5_6 && !rd04Evaluator);
        if (!rd5_6)
        {
            f.skipRecursion = p.rskip && best;
            if (p.rd > 0)
                f.skipModes = p.earlySkip && best;
            return;
        }
        f.skipModes = p.earlySkip && best;
        evaluate2Nx2N(cuGeom, qp, parentCTU);
        if (p.rskip && d > 0 && depthWork[d - 1].bestMode)
            f.skipRecursion = best && !best->cu.getQtRootCbf(0);
    };

    if (p.analysisReuseMode == 2 && p.analysisReuseLevel >= 2 && p.analysisReuseLevel <= 9 && analysisDepth &&
        f.mightNotSplit && analysisDepth[a] == d)
    {
        if (analysisModes[a] == MODE_SKIP)
            skipHint(false);
        if (p.analysisReuseLevel > 4 && analysisPartSize && analysisPartSize[a] == PART_2Nx2N)
        {
            if (rd5_6)
                f.noRectAmp = best != nullptr;
            else if (analysisModes[a] != MODE_INTRA && analysisModes[a] != 4)
            {
                f.noRectAmp = best != nullptr;
                f.mergeDecided = analysisMergeFlag[a] && best;
            }
        }
    }

    if (p.multiPassOptAnalysis && p.statsRead && prevPassRecord && prevPassDepth && f.mightNotSplit &&
        prevPassDepth[a] == d && prevPassModes[a] == MODE_SKIP)
        skipHint(true);
}

bool Analysis::splitCU(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp, bool keepPrediction,
                       bool handOverContexts, CallbackRef<void(const CUGeom&, uint32_t, int32_t)> decideChild)
{
    const uint32_t d = cuGeom.depth;
    Mode& split = depthWork[d].pred[CAND_SPLIT];
    split.clearCosts();
    split.cu.initSubCU(parentCTU, cuGeom, qp);
    const Entropy* nextContext = &depthScratch[d].curContexts;
    int32_t nextQP = qp;
    bool splitIntra = false;
    DepthWorkspace& nd = depthWork[d + 1];
    for (uint32_t k = 0; k < 4; k++)
    {
        const CUGeom& sub = *(&cuGeom + cuGeom.childOffset + k);
        if (!(sub.flags & GEOM_PRESENT))
        {
            split.cu.setEmptyPart(sub, k);
            continue;
        }
        depthWork[0].sourceYuv.copyPartToYuv(nd.sourceYuv, sub.firstPartIdx);
        depthScratch[d + 1].curContexts.copyFrom(*nextContext);
        if (slice->pps->cuQpDeltaEnabled && d + 1 <= slice->pps->diffCuQpDeltaDepth)
            nextQP = setLambdaFromQP(parentCTU, calculateQpforCuSize(parentCTU, sub, 0, -1.0), -1);
        decideChild(sub, k, nextQP);
        Mode& nb = *nd.bestMode;
        splitIntra |= nb.cu.isIntra(0);
        split.cu.copyPartFrom(nb.cu, sub, k);
        split.addChildCosts(nb);
        if (keepPrediction)
            nb.predYuv.copyToPartYuv(split.predYuv, sub.numPartitions * k);
        else
            nb.reconYuv.copyToPartYuv(split.reconYuv, sub.numPartitions * k);
        if (handOverContexts)
            nextContext = &nb.contexts;
    }
    split.contexts.copyFrom(*nextContext);
    return splitIntra;
}

CuDecisionSummary Analysis::decisionSummary(const CUGeom& cuGeom, uint32_t allChildRefs, bool rd5_6) const
{
    const DepthWorkspace& md = depthWork[cuGeom.depth];
    const Mode& best = *md.bestMode;
    const Mode& m2 = md.pred[CAND_2Nx2N];
    CuDecisionSummary s = {};
    if (param->limitRefs & 1)
    {
        if (&best == &md.pred[CAND_SPLIT])
            s.refsUsed = allChildRefs;
        else
        {
            const CUData& c = best.cu.isIntra(0) ? m2.cu : best.cu;
            const uint32_t shape = c.partMode[0];
            for (uint32_t k = 0; k < nbPartsTable[shape]; k++)
                s.refsUsed |= bestRefSet(c, (partAddrTable[shape][k] * cuGeom.numPartitions) >> 4);
        }
    }
    if (param->limitModes)
    {
        s.listMvCost[0] = m2.bestMotion[0][0].mvCost;
        s.listMvCost[1] = m2.bestMotion[0][1].mvCost;
        s.cost2Nx2N = rd5_6 ? m2.rdCost : m2.sa8dCost;
    }
    return s;
}

CuDecisionSummary Analysis::compressInterCU_rd0_4(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp)
{
    if (parentCTU.dynamicRdFlag && calculateQpforCuSize(parentCTU, cuGeom, 1, -1.0))
        return compressInterCU_rd5_6(parentCTU, cuGeom, qp);

    const zorv_param& p = *param;
    const uint32_t d = cuGeom.depth;
    const uint32_t a = cuGeom.firstPartIdx;
    DepthWorkspace& md = depthWork[d];
    CUData& record = parentCTU.frameData->picCTU[parentCTU.ctuAddr];
    md.bestMode = nullptr;
    md.heldMerge.pred = nullptr;
    md.heldMerge.open = true;
    md.residualTrial = nullptr;
    setIntegralPlanes(md, parentCTU, cuGeom);

    DecisionFlags f = {};
    f.mightSplit = !(cuGeom.flags & GEOM_LEAF);
    f.mightNotSplit = !(cuGeom.flags & GEOM_SPLIT_MANDATORY);
    f.minDepth = topSkipMinDepth(parentCTU, cuGeom);
    if ((limitTU & 4) && cuGeom.log2Size >= 4)
        maxTUDepth = (int32_t)loadTUDepth(cuGeom, parentCTU);

    CuDecisionSummary child[4] = {};
    Mode& m2 = md.pred[CAND_2Nx2N];
    if (p.limitModes)
    {
        m2.bestMotion[0][0].mvCost = m2.bestMotion[0][1].mvCost = 0;
        m2.sa8dCost = 0;
    }

    applyDecisionHints(parentCTU, cuGeom, qp, f, false);

    bool mergeEvaluated = false;
    if (f.mightNotSplit && d >= f.minDepth && !md.bestMode && !f.ctuInfoDecided)
    {
        evaluateMerge(cuGeom, qp, parentCTU, false);
        mergeEvaluated = true;
        if (p.rd > 0)
            f.skipModes = (p.earlySkip || p.refineInter == 2) && md.bestMode && md.bestMode->cu.isSkipped(0);
    }

    if (md.bestMode && p.rskip && !f.ctuInfoDecided)
    {
        f.skipRecursion = md.bestMode->cu.isSkipped(0);
        if (f.mightSplit && d >= f.minDepth && !f.skipRecursion)
        {
            if (d)
                f.skipRecursion = recursionDepthCheck(parentCTU, cuGeom, *md.bestMode);
            if (largeSource && !f.skipRecursion && p.rd == 2 && md.sourceYuv.size != 64)
                f.skipRecursion = complexityCheckCU(*md.bestMode);
        }
    }

    Mode& split = md.pred[CAND_SPLIT];
    const bool splitEvaluated = f.mightSplit && !f.skipRecursion;
    bool splitIntra = true;
    if (splitEvaluated)
    {
        splitIntra = splitCU(parentCTU, cuGeom, qp, !p.rd, p.rd > 1,
                             [&](const CUGeom& sub, uint32_t k, int32_t subQp) {
                                 child[k] = compressInterCU_rd0_4(parentCTU, sub, subQp);
                             });
        if (f.mightNotSplit)
            addSplitFlagCost(split, d);
        else if (p.rd > 1)
            refreshRdCost(split);
        else
            split.sa8dCost = rdModel.calcRdSADCost(split.distortion, split.sa8dBits);
    }

    uint32_t allChildRefs = child[0].refsUsed | child[1].refsUsed | child[2].refsUsed | child[3].refsUsed;

    if (f.mightNotSplit && (d >= f.minDepth || (ctuContent && !md.bestMode)))
    {
        if (slice->pps->cuQpDeltaEnabled && slice->pps->diffCuQpDeltaDepth && d <= slice->pps->diffCuQpDeltaDepth)
            setLambdaFromQP(parentCTU, qp, -1);
        if (!f.skipModes)
        {
            const bool bSlice = slice->isInterB();
            m2.cu.initSubCU(parentCTU, cuGeom, qp);
            uint32_t masks[2] = { allChildRefs, 0 };
            // The best merge candidate's prediction, uni-directional and
            // unweighted, is one the 2Nx2N search may start from; it is
            // held only for that search.
            const Mode* merged = mergeEvaluated ? md.bestMode : nullptr;
            DepthScratch& ds = depthScratch[d];
            if (merged && (merged == &md.pred[CAND_SKIP] || merged == &md.pred[CAND_MERGE]) &&
                merged->cu.mergeFlag[0] && merged->cu.interDir[0] != 3)
            {
                const int l = merged->cu.interDir[0] == 2 ? 1 : 0;
                const int ref = merged->cu.refIndex[l][0];
                if (predictsUnweighted(*slice, l, ref, chromaInCost()))
                {
                    ds.mergePred = &merged->predYuv;
                    ds.mergeList = l;
                    ds.mergeRef = ref;
                    ds.mergeMv = merged->cu.mv[l][0];
                    merged->cu.clipMv(ds.mergeMv);
                }
            }
            checkInter_rd0_4(m2, cuGeom, PART_2Nx2N, masks);
            ds.mergePred = nullptr;
            if (p.limitRefs & 2)
            {
                allChildRefs = bestRefSet(m2.cu, 0);
                for (CuDecisionSummary& c : child)
                    c.refsUsed = allChildRefs;
            }
            Mode& bidir = md.pred[CAND_BIDIR];
            if (bSlice)
            {
                bidir.cu.initSubCU(parentCTU, cuGeom, qp);
                checkBidir2Nx2N(m2, bidir, cuGeom);
            }

            Mode* bestInter = &m2;
            if (!f.noRectAmp)
            {
                const ShapeGates g(child, allChildRefs, bSlice);
                auto tryShape = [&](PartMode part) {
                    if (!g.passes(part, m2.sa8dCost))
                        return;
                    Mode& m = md.pred[candidateOf(part)];
                    m.cu.initSubCU(parentCTU, cuGeom, qp);
                    uint32_t shapeMasks[2] = { g.masks[part][0], g.masks[part][1] };
                    checkInter_rd0_4(m, cuGeom, part, shapeMasks);
                    if (m.sa8dCost < bestInter->sa8dCost)
                        bestInter = &m;
                };
                if (p.rect)
                {
                    const bool horizontalFirst = g.threshold[PART_2NxN] < g.threshold[PART_Nx2N];
                    if (horizontalFirst)
                        tryShape(PART_2NxN);
                    tryShape(PART_Nx2N);
                    if (!horizontalFirst)
                        tryShape(PART_2NxN);
                }
                if (slice->sps->ampDepthLimit > d)
                {
                    const uint32_t shape = bestInter->cu.partMode[0];
                    const bool both = shape == PART_2Nx2N && md.bestMode && md.bestMode->cu.getQtRootCbf(0);
                    PartMode order[2];
                    if (shape == PART_2NxN || both)
                    {
                        g.order(PART_2NxnU, PART_2NxnD, order);
                        tryShape(order[0]);
                        tryShape(order[1]);
                    }
                    if (shape == PART_Nx2N || both)
                    {
                        g.order(PART_nLx2N, PART_nRx2N, order);
                        tryShape(order[0]);
                        tryShape(order[1]);
                    }
                }
            }

            const bool tryIntra = (slice->isInterP() || p.bIntra) && cuGeom.log2Size != 6 &&
                                  !((p.ctuInfo & 4) && f.ctuInfoDecided);
            const bool hasChroma = p.inputCsp != Chroma400;
            const bool mono = frame->fencPic->csp == Chroma400;
            Mode& intra = md.pred[CAND_INTRA];
            if (p.rd >= 3)
            {
                if ((!chromaInPredCost || mono) && hasChroma)
                    predictPUs(*bestInter, cuGeom, false, true);
                if (!f.mergeDecided)
                {
                    // The best inter 2Nx2N often predicts exactly as the
                    // merge candidate coded with residual, and the
                    // bi-directional 2Nx2N as a bi-directional merge
                    // candidate: the residual tree is then the merge's.
                    auto codeResidual = [&](Mode& m) {
                        if (md.residualTrial &&
                            residualTreeRepeats(m, *md.residualTrial, md.residualTrialContext, cuGeom))
                            adoptInterResidual(m, *md.residualTrial, cuGeom);
                        else
                            encodeResAndCalcRdInterCU(m, cuGeom);
                        offerBestMode(m, d);
                    };
                    codeResidual(*bestInter);
                    if (bSlice && bidir.sa8dCost != MAX_COST && bidir.sa8dCost * 16 <= bestInter->sa8dCost * 17)
                    {
                        if (mono && hasChroma)
                            predictPUs(bidir, cuGeom, true, true);
                        codeResidual(bidir);
                    }
                }
                if (((tryIntra && md.bestMode->cu.getQtRootCbf(0)) || md.bestMode->sa8dCost == MAX_COST) &&
                    (!p.limitRefs || splitIntra))
                {
                    intra.cu.initSubCU(parentCTU, cuGeom, qp);
                    checkIntraInInter(intra, cuGeom);
                    encodeIntraInInter(intra, cuGeom);
                    offerBestMode(intra, d);
                }
            }
            else
            {
                if (!md.bestMode || bestInter->sa8dCost < md.bestMode->sa8dCost)
                    md.bestMode = bestInter;
                if (bSlice && bidir.sa8dCost < md.bestMode->sa8dCost)
                    md.bestMode = &bidir;
                if ((tryIntra || md.bestMode->sa8dCost == MAX_COST) && (!p.limitRefs || splitIntra))
                {
                    intra.cu.initSubCU(parentCTU, cuGeom, qp);
                    checkIntraInInter(intra, cuGeom);
                    if (intra.sa8dCost < md.bestMode->sa8dCost)
                        md.bestMode = &intra;
                }
                Mode& b = *md.bestMode;
                if (b.cu.isIntra(0))
                {
                    if (p.rd == 2)
                        encodeIntraInInter(b, cuGeom);
                    else if (p.rd == 1)
                    {
                        uint32_t range[2];
                        b.cu.getIntraTUQtDepthRange(range, 0);
                        residualTransformQuantIntra(b, cuGeom, 0, 0, range);
                        if (hasChroma)
                        {
                            getBestIntraModeChroma(b, cuGeom);
                            residualQTIntraChroma(b, cuGeom, 0, 0);
                        }
                        b.reconYuv.copyFromPicYuv(*frame->reconPic, parentCTU.ctuAddr, a);
                    }
                }
                else if (!isMerge2Nx2N(b.cu))
                {
                    if (hasChroma)
                        predictPUs(b, cuGeom, false, true);
                    if (p.rd == 2)
                        encodeResAndCalcRdInterCU(b, cuGeom);
                    else if (p.rd == 1)
                    {
                        uint32_t range[2];
                        b.cu.getInterTUQtDepthRange(range, 0);
                        ShortYuv& resi = depthScratch[d].tmpResidual;
                        resi.subtract(*b.fencYuv, b.predYuv, cuGeom.log2Size, p.inputCsp);
                        residualTransformQuantInter(b, cuGeom, 0, 0, range);
                        if (b.cu.getQtRootCbf(0))
                            b.reconYuv.addClip(b.predYuv, resi, b.cu.log2Size[0], p.inputCsp);
                        else
                            b.reconYuv.copyFromYuv(b.predYuv);
                    }
                }
            }
        }
        if (tryLosslessEnabled && md.bestMode)
            tryLossless(cuGeom);
        if (f.mightSplit && md.bestMode)
            addSplitFlagCost(*md.bestMode, d);
    }

    if (splitEvaluated)
    {
        if (!md.bestMode)
            md.bestMode = &split;
        else if (p.rd > 1)
            offerBestMode(split, d);
        else if (split.sa8dCost < md.bestMode->sa8dCost)
            md.bestMode = &split;
        checkDQPForSplitPred(*md.bestMode, cuGeom);
    }

    const CuDecisionSummary summary = decisionSummary(cuGeom, allChildRefs, false);
    const Mode& best = *md.bestMode;
    if (f.mightNotSplit && best.cu.isSkipped(0))
    {
        RCStatCU& s = parentCTU.frameData->ctuStats[parentCTU.ctuAddr];
        const uint64_t total = s.avgCost[d] * s.count[d];
        s.count[d]++;
        s.avgCost[d] = (total + best.rdCost) / s.count[d];
    }
    best.cu.copyToPic(d);
    if (p.rd)
        best.reconYuv.copyToPicYuv(*frame->reconPic, parentCTU.ctuAddr, a);
    if ((limitTU & 4) && cuGeom.log2Size >= 4 && f.mightNotSplit)
    {
        int v = -1;
        for (uint32_t i = 0; i < cuGeom.numPartitions; i++)
            v = best.cu.tuDepth[i] > v ? best.cu.tuDepth[i] : v;
        record.nodeTuDepth[cuGeom.nodeIndex] = (int8_t)v;
    }
    md.heldMerge.open = false;
    return summary;
}

CuDecisionSummary Analysis::compressInterCU_rd5_6(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp)
{
    if (parentCTU.dynamicRdFlag && !calculateQpforCuSize(parentCTU, cuGeom, 1, -1.0))
        return compressInterCU_rd0_4(parentCTU, cuGeom, qp);

    const zorv_param& p = *param;
    const uint32_t d = cuGeom.depth;
    const uint32_t a = cuGeom.firstPartIdx;
    DepthWorkspace& md = depthWork[d];
    CUData& record = parentCTU.frameData->picCTU[parentCTU.ctuAddr];
    md.bestMode = nullptr;
    md.heldMerge.pred = nullptr;
    setIntegralPlanes(md, parentCTU, cuGeom);

    DecisionFlags f = {};
    f.mightSplit = !(cuGeom.flags & GEOM_LEAF);
    f.mightNotSplit = !(cuGeom.flags & GEOM_SPLIT_MANDATORY);

    Mode& m2 = md.pred[CAND_2Nx2N];
    if (p.limitModes)
    {
        m2.bestMotion[0][0].mvCost = m2.bestMotion[0][1].mvCost = 0;
        m2.rdCost = 0;
    }
    if ((limitTU & 4) && cuGeom.log2Size >= 4)
        maxTUDepth = (int32_t)loadTUDepth(cuGeom, parentCTU);
    CuDecisionSummary child[4] = {};

    applyDecisionHints(parentCTU, cuGeom, qp, f, true);

    if (f.mightNotSplit && !md.bestMode && !f.ctuInfoDecided)
    {
        evaluateMerge(cuGeom, qp, parentCTU, true);
        f.skipModes = (p.earlySkip || p.refineInter == 2) && md.bestMode && !md.bestMode->cu.getQtRootCbf(0);
        evaluate2Nx2N(cuGeom, qp, parentCTU);
        if (p.rskip && d > 0 && depthWork[d - 1].bestMode)
            f.skipRecursion = md.bestMode && !md.bestMode->cu.getQtRootCbf(0);
    }

    Mode& split = md.pred[CAND_SPLIT];
    const bool splitEvaluated = f.mightSplit && !f.skipRecursion;
    bool splitIntra = true;
    if (splitEvaluated)
    {
        splitIntra = splitCU(parentCTU, cuGeom, qp, false, true, [&](const CUGeom& sub, uint32_t k, int32_t subQp) {
            child[k] = compressInterCU_rd5_6(parentCTU, sub, subQp);
        });
        if (f.mightNotSplit)
            addSplitFlagCost(split, d);
        else
            refreshRdCost(split);
        checkDQPForSplitPred(split, cuGeom);
    }

    uint32_t allChildRefs = child[0].refsUsed | child[1].refsUsed | child[2].refsUsed | child[3].refsUsed;

    if (f.mightNotSplit)
    {
        if (slice->pps->cuQpDeltaEnabled && slice->pps->diffCuQpDeltaDepth && d <= slice->pps->diffCuQpDeltaDepth)
            setLambdaFromQP(parentCTU, qp, -1);
        const bool hasChroma = p.inputCsp != Chroma400;
        const bool mono = frame->fencPic->csp == Chroma400;
        if (!f.skipModes)
        {
            const bool bSlice = slice->isInterB();
            if (p.limitRefs & 2)
            {
                allChildRefs = bestRefSet(m2.cu, 0);
                for (CuDecisionSummary& c : child)
                    c.refsUsed = allChildRefs;
            }
            if (bSlice)
            {
                Mode& bidir = md.pred[CAND_BIDIR];
                bidir.cu.initSubCU(parentCTU, cuGeom, qp);
                checkBidir2Nx2N(m2, bidir, cuGeom);
                if (bidir.sa8dCost < MAX_COST)
                {
                    if (mono && hasChroma)
                        predictPUs(bidir, cuGeom, true, true);
                    encodeResAndCalcRdInterCU(bidir, cuGeom);
                    offerBestMode(bidir, d);
                }
            }
            if (!f.noRectAmp)
            {
                const ShapeGates g(child, allChildRefs, bSlice);
                auto tryShape = [&](PartMode part) {
                    if (!g.passes(part, md.bestMode->rdCost))
                        return;
                    Mode& m = md.pred[candidateOf(part)];
                    m.cu.initSubCU(parentCTU, cuGeom, qp);
                    uint32_t shapeMasks[2] = { g.masks[part][0], g.masks[part][1] };
                    checkInter_rd5_6(m, cuGeom, part, shapeMasks);
                    offerBestMode(m, d);
                };
                if (p.rect)
                {
                    const bool horizontalFirst = g.threshold[PART_2NxN] < g.threshold[PART_Nx2N];
                    if (horizontalFirst)
                        tryShape(PART_2NxN);
                    tryShape(PART_Nx2N);
                    if (!horizontalFirst)
                        tryShape(PART_2NxN);
                }
                if (slice->sps->ampDepthLimit > d)
                {
                    const CUData& bc = md.bestMode->cu;
                    const uint32_t shape = bc.partMode[0];
                    const bool both = shape == PART_2Nx2N && !bc.mergeFlag[0];
                    const bool horizontal = shape == PART_2NxN || both;
                    const bool vertical = shape == PART_Nx2N || both;
                    PartMode order[2];
                    if (horizontal)
                    {
                        g.order(PART_2NxnU, PART_2NxnD, order);
                        tryShape(order[0]);
                        tryShape(order[1]);
                    }
                    if (vertical)
                    {
                        g.order(PART_nLx2N, PART_nRx2N, order);
                        tryShape(order[0]);
                        tryShape(order[1]);
                    }
                }
            }
            if ((slice->isInterP() || p.bIntra) && cuGeom.log2Size != 6 && !((p.ctuInfo & 4) && f.ctuInfoDecided) &&
                (!p.limitRefs || splitIntra))
            {
                Mode& intra = md.pred[CAND_INTRA];
                intra.cu.initSubCU(parentCTU, cuGeom, qp);
                checkIntra(intra, cuGeom, PART_2Nx2N);
                offerBestMode(intra, d);
                if (cuGeom.log2Size == 3 && slice->sps->log2MinTransformBlockSize <= 2)
                {
                    Mode& nxn = md.pred[CAND_INTRA_NxN];
                    nxn.cu.initSubCU(parentCTU, cuGeom, qp);
                    checkIntra(nxn, cuGeom, PART_NxN);
                    offerBestMode(nxn, d);
                }
            }
        }
        Mode* best = md.bestMode;
        if (best && !best->cu.isIntra(0) && !isMerge2Nx2N(best->cu) && mono && hasChroma)
        {
            predictPUs(*best, cuGeom, false, true);
            encodeResAndCalcRdInterCU(*best, cuGeom);
        }
        if (tryLosslessEnabled && md.bestMode)
            tryLossless(cuGeom);
        if (f.mightSplit && md.bestMode)
            addSplitFlagCost(*md.bestMode, d);
        if ((limitTU & 4) && cuGeom.log2Size >= 4 && md.bestMode)
        {
            int v = -1;
            for (uint32_t i = 0; i < cuGeom.numPartitions; i++)
                v = md.bestMode->cu.tuDepth[i] > v ? md.bestMode->cu.tuDepth[i] : v;
            record.nodeTuDepth[cuGeom.nodeIndex] = (int8_t)v;
        }
    }

    if (splitEvaluated && (!md.bestMode || split.rdCost < md.bestMode->rdCost))
        md.bestMode = &split;
    if ((p.rdRefine || p.optCuDeltaQp) && d <= slice->pps->diffCuQpDeltaDepth)
        cuCostCache[cuGeom.nodeIndex] = md.bestMode->rdCost;

    const CuDecisionSummary summary = decisionSummary(cuGeom, allChildRefs, true);
    const Mode& best = *md.bestMode;
    best.cu.copyToPic(d);
    best.reconYuv.copyToPicYuv(*frame->reconPic, parentCTU.ctuAddr, a);
    return summary;
}

} // namespace zorv
