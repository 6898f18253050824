// Re-encoding a decided CTU from its record: each quantisation-group CU at
// neighbouring QPs (rd-refine), the cheapest kept.
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/predict.h"

namespace zorv {

namespace {

const int32_t kMaxQp = 51;   // the largest QP of the format

} // namespace

// Walks outward from qp, raising it first and lowering it second, and keeps the QP whose cost is
// lowest. qp itself is never passed to costAt: origCost stands in for it, so qp is returned when
// no trial is strictly cheaper.
int32_t Analysis::searchRefinedQp(int32_t qp, uint64_t origCost, int32_t qpmin, bool unitSteps, double rowMeanQp,
                                  CallbackRef<uint64_t(int32_t)> costAt)
{
    const int32_t meanQp = (int32_t)rowMeanQp;
    const int step = unitSteps ? 1 : 2;
    uint64_t bestCost = origCost;
    int32_t bestQP = qp;
    // With a step of 2 the loop runs for dir 2 and then -2. With unit steps the check below ends
    // it before dir -1, so those trials only go upwards.
    for (int dir = step; dir >= -step; dir -= 2 * step)
    {
        // Unit steps need a row mean more than 3 above qp. With qp 30 and a mean of 34, the QPs 31
        // to 34 may be tried; with a mean of 33 none is.
        if (unitSteps && !(dir == 1 && qp + 3 < meanQp))
            break;
        int failure = 0;
        uint64_t prevCost = origCost;
        for (int32_t q = qp + dir; q >= qpmin && q <= kMaxQp; q += dir)
        {
            if (unitSteps && q > meanQp)
                break;
            const uint64_t cost = costAt(q);
            if (cost < bestCost)
            {
                bestCost = cost;
                bestQP = q;
            }
            // Each trial is compared with the one before it, not with the best, and an equal cost
            // counts as a failure. From an original cost of 100, the costs 105, 103, 104, 104 give
            // the counts 1, 0, 1, 2, and the walk stops there with qp kept.
            if (cost < prevCost)
                failure = 0;
            else if (++failure > 1)
                break;
            prevCost = cost;
        }
    }
    return bestQP;
}

// Recurses together with recodeCU, which calls back here for the children of an undecided CU. On
// return the chosen coding is in this depth's bestMode and has been copied to the picture.
void Analysis::qprdRefine(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp, int32_t lqp)
{
    const uint32_t d = cuGeom.depth;
    DepthWorkspace& md = depthWork[d];
    md.bestMode = nullptr;
    md.heldMerge.pred = nullptr;
    const uint32_t maxDQP = slice->pps->diffCuQpDeltaDepth;
    const bool decided = parentCTU.depth[cuGeom.firstPartIdx] == d;
    // A CU coded at its own depth is searched if that depth may still carry a QP of its own. One
    // that splits further is searched only at the deepest such depth, so that everything below it
    // is tried at a common QP.
    bool refine = (decided && d <= maxDQP) || (!decided && d == maxDQP);
    refine &= param->analysisReuseLevel != 10;

    int32_t bestQP = qp;
    if (refine)
    {
        // The cached cost of this node serves as the cost at qp, which saves one recode. All
        // trials pass the starting qp as lqp, so the lambda call gets the same second QP each time
        // and the costs can be compared.
        bestQP = searchRefinedQp(qp, cuCostCache[cuGeom.nodeIndex], param->qpmin, param->optCuDeltaQp != 0,
                                 parentCTU.meanQp, [&](int32_t q) {
                                     recodeCU(parentCTU, cuGeom, q, qp);
                                     return md.bestMode->rdCost;
                                 });
        lqp = bestQP;
    }
    // The last QP tried need not be the winner, and each trial overwrites this depth's workspace.
    // The CU is therefore coded once more at the chosen QP before anything is copied out.
    recodeCU(parentCTU, cuGeom, bestQP, lqp);
    md.bestMode->cu.copyToPic(d);
    md.bestMode->reconYuv.copyToPicYuv(*frame->reconPic, parentCTU.ctuAddr, cuGeom.firstPartIdx);
}

// Restores the motion of each PU from the stored analysis, rebuilding merge data, predictors and
// vector differences from the neighbours as they are now. cu.partMode must already be set, since
// it decides the number and shape of the PUs.
void Analysis::loadPUMotion(Mode& mode, const CUData& parentCTU, const CUGeom& cuGeom)
{
    const zorv_param& p = *param;
    const AnalysisInterRecord& inter = *completeAnalysis;
    CUData& cu = mode.cu;
    const int lists = slice->isInterB() ? 2 : 1;
    // The record keeps the PUs of a CU in consecutive entries from the CU's first partition. The
    // second PU is thus read at at + 1, although its motion is written at its own partition, part.
    const uint32_t at = parentCTU.ctuAddr * parentCTU.numPartitions + cuGeom.firstPartIdx;
    for (uint32_t k = 0; k < nbPartsTable[cu.partMode[0]]; k++)
    {
        const PredictionUnit pu(cu, cuGeom, (int)k);
        const uint32_t part = pu.puAbsPartIdx;
        const uint32_t e = at + k;
        cu.mergeFlag[part] = inter.mergeFlag[e];
        if (inter.mergeFlag[e])
        {
            // What the decoder derives from the merge index, whatever
            // vectors were stored with it.
            MVField cand[MAX_NUM_MERGE_CAND][2];
            uint8_t candDir[MAX_NUM_MERGE_CAND];
            cu.getInterMergeCandidates(part, k, cand, candDir);
            const uint8_t idx = inter.mvpIdx[0][e];
            if (candDir[idx] == 3 && cu.log2Size[0] == 3 && cu.partMode[0] != PART_2Nx2N)
            {
                candDir[idx] = 1;   // 8x4 and 4x8 PUs never predict from both lists
                cand[idx][1].refIdx = -1;
            }
            cu.mvpIndex[0][part] = idx;
            cu.setPUInterDir(candDir[idx], part, k);
            for (int l = 0; l < 2; l++)
            {
                cu.setPUMv(l, cand[idx][l].mv, (int)part, (int)k);
                cu.setPURefIdx(l, (int8_t)cand[idx][l].refIdx, (int)part, (int)k);
            }
            continue;
        }
        const uint8_t dir = inter.interDir[e];
        cu.setPUInterDir(dir, part, k);
        // Binds the motion search to the source block of this PU, which has to happen before
        // searchMV runs below.
        if (p.refineMv)
            me.setSourcePU(*mode.fencYuv, pu.ctuAddr, pu.cuAbsPartIdx, (int)part, pu.width, pu.height, p.me, p.subme,
                           false);
        cu.getNeighbourMV(k, part, mode.neighbourMvs);
        for (int l = 0; l < 2; l++)
        {
            // Bit 0 of dir stands for list 0 and bit 1 for list 1. In a slice with one list, a
            // stored dir of 3 therefore uses list 0 only, and list 1 gets a zero vector and
            // reference -1.
            const bool used = l < lists && (dir & (1 << l));
            cu.setPUMv(l, used ? inter.mv[l][e] : MV(), (int)part, (int)k);
            cu.setPURefIdx(l, (int8_t)(used ? inter.refIdx[l][e] : -1), (int)part, (int)k);
            if (!used)
                continue;
            const int ref = inter.refIdx[l][e];
            MV searchCand[MAX_MVP_SEARCH_CAND + 1];
            cu.getPMV(mode.neighbourMvs, (uint32_t)l, (uint32_t)ref, mode.amvpCandidates[l][ref], searchCand);
            const uint8_t mvpIdx = inter.mvpIdx[l][e];
            const MV mvp = mode.amvpCandidates[l][ref][mvpIdx];
            MV mv = inter.mv[l][e];
            if (p.refineMv)
            {
                searchMV(mode, pu, l, ref, mv);
                cu.setPUMv(l, mv, (int)part, (int)k);
            }
            cu.mvpIndex[l][part] = mvpIdx;
            // The difference is taken after any refinement, against the predictor derived just
            // now, so that predictor plus difference gives the vector really used. A vector x of
            // 18 with a predictor x of 14 stores 4.
            cu.mvd[l][part] = MV((int16_t)(mv.x - mvp.x), (int16_t)(mv.y - mvp.y));
        }
    }
}

// Codes a decided CU at its recorded size, or hands an undecided one to its four children. A
// refineInter of 0 or 1 starts from the recorded modes, while 2 and above searches the CU again.
void Analysis::recodeCU(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp, int32_t lqp)
{
    const zorv_param& p = *param;
    const uint32_t d = cuGeom.depth;
    const uint32_t a = cuGeom.firstPartIdx;
    DepthWorkspace& md = depthWork[d];
    md.bestMode = nullptr;
    md.heldMerge.pred = nullptr;
    interRecheck = false;
    const bool mightSplit = !(cuGeom.flags & GEOM_LEAF);
    const bool mightNotSplit = !(cuGeom.flags & GEOM_SPLIT_MANDATORY);
    const bool decided = parentCTU.depth[a] == d;
    const uint32_t minLog2 = g_log2Size[p.minCuSize];
    const bool recordSkip = parentCTU.predMode[a] == MODE_SKIP;
    // A recorded skip CU one size above the minimum is also tried as four smaller ones. With a
    // minimum of 8 this applies to 16x16 CUs.
    const bool split = p.refineInter && cuGeom.log2Size == minLog2 + 1 && decided && recordSkip;

    if (decided)
    {
        setLambdaFromQP(parentCTU, qp, lqp);
        Mode& mode = md.pred[CAND_MERGE];
        md.bestMode = &mode;
        mode.cu.initSubCU(parentCTU, cuGeom, qp);
        const PartMode size = (PartMode)parentCTU.partMode[a];
        if (p.refineInter < 2)
        {
            if (parentCTU.isIntra(a))
                recodeIntra(mode, parentCTU, cuGeom);
            else
            {
                // The recorded modes come first, then the motion, then the prediction:
                // loadPUMotion reads the partition mode, and predictPUs needs the final vectors.
                mode.cu.copyFromPic(parentCTU, cuGeom, p.inputCsp, false);
                if (completeAnalysis)
                    loadPUMotion(mode, parentCTU, cuGeom);
                const bool chroma = p.inputCsp != Chroma400 && frame->fencPic->csp != Chroma400;
                predictPUs(mode, cuGeom, true, chroma);
                if (!p.refineInter && recordSkip)
                    encodeResAndCalcRdSkipCU(mode);
                else
                    encodeResAndCalcRdInterCU(mode, cuGeom);
                if ((size == PART_2Nx2N && mode.cu.mergeFlag[0]) || recordSkip)
                    checkDQP(mode, cuGeom);
            }
            if (tryLosslessEnabled)
                tryLossless(cuGeom);
            if (mightSplit)
            {
                addSplitFlagCost(*md.bestMode, d);
                if (p.rd <= 4)
                    checkDQPForSplitPred(*md.bestMode, cuGeom);
            }
        }
        // At level 1 a CU recorded as skip is searched again if recoding gave it a residual. At
        // level 2 and above nothing has been coded yet, so this search is what produces the CU.
        if (p.refineInter >= 2 || (p.refineInter == 1 && recordSkip && !md.bestMode->cu.isSkipped(0)))
        {
            interRecheck = true;
            if (p.rd > 4)
                compressInterCU_rd5_6(parentCTU, cuGeom, qp);
            else
                compressInterCU_rd0_4(parentCTU, cuGeom, qp);
            interRecheck = false;
        }
        // Nothing has been copied to the picture on this path; qprdRefine does that after its
        // final call.
        if (!split)
            return;
    }
    else
        md.bestMode = &md.pred[CAND_SPLIT];

    Mode& sp = md.pred[CAND_SPLIT];
    CUData& record = parentCTU.frameData->picCTU[parentCTU.ctuAddr];
    // Children of a CU that is split as an experiment have no recorded decision at their depth, so
    // they are searched in full. Otherwise the record already describes them and qprdRefine
    // follows it downwards.
    splitCU(parentCTU, cuGeom, qp, false, true, [&](const CUGeom& sub, uint32_t, int32_t subQp) {
        if (split)
        {
            if (p.rd > 4)
                compressInterCU_rd5_6(parentCTU, sub, subQp);
            else
                compressInterCU_rd0_4(parentCTU, sub, subQp);
        }
        else
            qprdRefine(parentCTU, sub, subQp, p.analysisReuseLevel == 10 ? subQp : lqp);
    });
    for (uint32_t k = 0; k < 4; k++)
    {
        const CUGeom& sub = *(&cuGeom + cuGeom.childOffset + k);
        if (!(sub.flags & GEOM_PRESENT))
            memset(record.depth + sub.firstPartIdx, 0, sub.numPartitions);
    }
    // The split flag is charged only where not splitting was also possible. A mandatory split
    // offers no choice, so only the total is refreshed.
    if (mightNotSplit)
        addSplitFlagCost(sp, d);
    else
        refreshRdCost(sp);
    if (p.refineInter)
    {
        if (p.rd <= 1)
        {
            // At these levels the SA8D cost decides, and a tie keeps the unsplit CU.
            if (sp.sa8dCost < md.bestMode->sa8dCost)
                md.bestMode = &sp;
        }
        else
            offerBestMode(sp, d);
    }
    else
        md.bestMode = &sp;
    checkDQPForSplitPred(sp, cuGeom);
    // Children handled by qprdRefine have already written their own parts. Copying the winner
    // again makes modes and samples of the whole CU agree.
    md.bestMode->cu.copyToPic(d);
    md.bestMode->reconYuv.copyToPicYuv(*frame->reconPic, parentCTU.ctuAddr, a);
}

} // namespace zorv
