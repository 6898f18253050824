// The inter candidates of a CU: merge and skip 2Nx2N, one searched
// partition shape, the bi-directional 2Nx2N, and the residual of a CTU
// decided by prediction cost alone (rd 0).
#include "zorv/encoder/analysis.h"

#include <algorithm>
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/bitcost.h"
#include "zorv/encoder/reference.h"
#include "zorv/zorv.h"

namespace zorv {

namespace {

// Builds and costs the inter candidates of a CU, then codes the residual of a CTU whose modes are
// already decided. The merge checks play two records against each other, swapping them so the
// loser's buffers are reused, and leave the winner in the depth's bestMode. The rd 0 to 4 variant
// also publishes its winning prediction as heldMerge, which CUs inside that area and the
// bi-directional check may copy instead of running motion compensation. The searched shapes leave
// their motion in bestMotion, which checkBidir2Nx2N combines, so the 2Nx2N search has to run
// before it.
const uint64_t MAX_COST = UINT64_MAX;

// The last index needs no terminating bit, so it costs the same as the one before it. With five
// candidates, indices 0 to 4 cost 1, 2, 3, 4 and 4 bits; a single candidate costs 0.
inline uint32_t mergeIndexBits(uint32_t i, uint32_t numCand)
{
    return i + 1 < numCand ? i + 1 : i;
}

// Candidate i of the list into partition 0 of the record (the merge index
// in list 0's predictor index).
void setMergeCandidate(CUData& cu, uint32_t i, const MVField cand[2], uint8_t dir)
{
    // Only partition 0 is written, which keeps the candidate loop cheap; the winner must go
    // through broadcastMergeCandidate before the record is used for the whole CU.
    cu.mvpIndex[0][0] = (uint8_t)i;
    cu.interDir[0] = dir;
    for (int l = 0; l < 2; l++)
    {
        cu.mv[l][0] = cand[l].mv;
        cu.refIndex[l][0] = (int8_t)cand[l].refIdx;
    }
}

// The candidate over every partition of the CU.
void broadcastMergeCandidate(CUData& cu, const MVField cand[2], uint8_t dir)
{
    cu.setPUInterDir(dir, 0, 0);
    for (int l = 0; l < 2; l++)
    {
        cu.setPUMv(l, cand[l].mv, 0, 0);
        cu.setPURefIdx(l, (int8_t)cand[l].refIdx, 0, 0);
    }
}

// A merge 2Nx2N candidate record, before any candidate is set.
void initMergeRecord(Mode& mode, const CUGeom& cuGeom)
{
    CUData& cu = mode.cu;
    mode.clearCosts();
    memset(cu.partMode, PART_2Nx2N, cuGeom.numPartitions);
    memset(cu.predMode, MODE_INTER, cuGeom.numPartitions);
    cu.mergeFlag[0] = 1;
}

// Both merge records prepared and the candidate list of the CU's PU.
struct MergeList
{
    MVField        mvField[MAX_NUM_MERGE_CAND][2];
    uint8_t        dir[MAX_NUM_MERGE_CAND];
    uint32_t       count;
    PredictionUnit pu;

    // The records are initialised inside the initialiser of pu, before PredictionUnit reads the
    // shape from merge.cu. This also clears the costs of both records, so a caller must construct
    // the list before it sets a starting cost.
    MergeList(Mode& skip, Mode& merge, const CUGeom& cuGeom) : pu(prepared(skip, merge, cuGeom), cuGeom, 0)
    {
        count = merge.cu.getInterMergeCandidates(0, 0, mvField, dir);
    }

    // The PU is of the 2Nx2N shape the records are given first.
    static const CUData& prepared(Mode& skip, Mode& merge, const CUGeom& cuGeom)
    {
        initMergeRecord(merge, cuGeom);
        initMergeRecord(skip, cuGeom);
        return merge.cu;
    }
};

// Whether candidate i has the motion of an earlier candidate, so the same
// prediction, filtering and distortion: its index costs no fewer bits, so it
// cannot cost strictly less than the best already found.
bool repeatsEarlierCandidate(const MergeList& list, uint32_t i)
{
    // Reference indices are compared in both lists, even one that dir does not use, so a match is
    // strict. An earlier candidate that was filtered out also counts: its twin has the same
    // vectors and would be filtered as well.
    auto same = [](const MVField& a, const MVField& b) { return a.mv == b.mv && a.refIdx == b.refIdx; };
    for (uint32_t j = 0; j < i; j++)
        if (list.dir[j] == list.dir[i] && same(list.mvField[j][0], list.mvField[i][0]) &&
            same(list.mvField[j][1], list.mvField[i][1]))
            return true;
    return false;
}

// Direction 1 uses list 0 alone and direction 3 uses both lists, so this matches only a list 0
// prediction from reference 0 with a zero vector.
bool isZeroUni(const MVField cand[2], uint8_t dir)
{
    return dir == 1 && cand[0].mv.x == 0 && cand[0].mv.y == 0 && cand[0].refIdx == 0;
}

bool isZeroBi(const MVField cand[2], uint8_t dir)
{
    return dir == 3 && !cand[0].mv.x && !cand[0].mv.y && !cand[1].mv.x && !cand[1].mv.y && !cand[0].refIdx &&
           !cand[1].refIdx;
}

MV mvDiff(const MV& a, const MV& b)
{
    return MV((int16_t)(a.x - b.x), (int16_t)(a.y - b.y));
}

// Both bounds are inclusive, and each component is tested on its own.
bool inRange(const MV& v, const MV& lo, const MV& hi)
{
    return v.x >= lo.x && v.x <= hi.x && v.y >= lo.y && v.y <= hi.y;
}

} // namespace

// When this is false for a picture that does have chroma, the costs cover luma only and the
// callers have to predict chroma separately before the block is coded.
bool Analysis::chromaInCost() const
{
    return chromaInPredCost && param->inputCsp != Chroma400 && frame->fencPic->csp != Chroma400;
}

uint32_t Analysis::predictionSa8d(const Mode& mode, const CUGeom& cuGeom, bool chroma) const
{
    // The block tables start at 4x4, so an 8x8 CU has index 1 and a 64x64 CU index 4. The chroma
    // table takes the same luma-based index, and the chroma costs are added unweighted.
    const uint32_t sizeIdx = cuGeom.log2Size - 2;
    const Yuv& src = *mode.fencYuv;
    const Yuv& pred = mode.predYuv;
    uint32_t cost = (uint32_t)primitives.block[sizeIdx].sa8d(src.buf[0], (int)src.size, pred.buf[0], (int)pred.size);
    if (chroma)
    {
        const pixelcmp_t sa8dC = primitives.chromaFormat[param->inputCsp].block[sizeIdx].sa8d;
        for (uint32_t c = 1; c < 3; c++)
            cost += (uint32_t)sa8dC(src.buf[c], (int)src.csize, pred.buf[c], (int)pred.csize);
    }
    return cost;
}

// True means the candidate must not be used. A merge vector is inherited rather than searched, so
// the limits a search would respect have to be applied here.
bool Analysis::mergeCandidateFiltered(const CUData& cu, const MVField cand[2]) const
{
    const MV& mv0 = cand[0].mv;
    const MV& mv1 = cand[1].mv;
    if (frameParallel)
    {
        if (param->slices > 1 && (std::min(mv0.y, mv1.y) < sliceMinY || std::max(mv0.y, mv1.y) > sliceMaxY))
            return true;
        // Vectors are in quarter samples: a merange of 57 gives (57 + 1) * 4 = 232, and a downward
        // component of 232 or more is rejected. Upward motion is not limited by this test.
        const int maxMvY = (param->merange + 1) * 4;
        if (mv0.y >= maxMvY || mv1.y >= maxMvY)
            return true;
    }
    if (param->intraRefresh && slice->isInterP())
    {
        const uint32_t ctuSize = param->ctu;
        // The furthest rightward vector that stays within the refreshed columns of the reference,
        // with 3 samples kept back. With a refreshEndCol of 3, 64-sample CTUs and a CU at x 128,
        // it is (192 - 3 - 128) * 4 = 244 quarter samples.
        const int maxSafeMv =
            ((int)(slice->refFrames[0][0]->encData->refreshEndCol * ctuSize) - 3 - (int)cu.pelX) * 4;
        if (cu.pelX / ctuSize < frame->encData->refreshEndCol && mv0.x > maxSafeMv)
            return true;
    }
    return false;
}

bool Analysis::copyHeldMergePrediction(const CUData& cu, const CUGeom& cuGeom, const MVField cand[2], uint8_t dir,
                                       Yuv& pred) const
{
    // The walk goes from the CU's own depth up to depth 0. The unsigned counter starts one too
    // high because the condition decrements it before the body runs, so depth 0 is still visited.
    for (uint32_t a = cuGeom.depth + 1; a-- > 0;)
    {
        // A held prediction is usable only if it covers the whole CU. One that starts at partition
        // 0 with 256 partitions covers a CU at 64 with 64 partitions, as 64 + 64 <= 256, and the
        // copy then starts at partition 64 of the held block.
        const DepthWorkspace::HeldMerge& h = depthWork[a].heldMerge;
        if (!h.open || !h.pred || h.dir != dir || cuGeom.firstPartIdx < h.firstPartIdx ||
            cuGeom.firstPartIdx + cuGeom.numPartitions > h.firstPartIdx + h.numPartitions)
            continue;
        bool same = true;
        for (int l = 0; l < 2 && same; l++)
        {
            same = h.field[l].refIdx == cand[l].refIdx;
            if (same && (dir >> l & 1))
            {
                // The vectors are compared after clipping, each for its own CU, because the limits
                // depend on position: equal raw vectors may clip differently, and different ones
                // may clip to the same vector. A list that dir does not use is compared by
                // reference index only.
                MV here = cand[l].mv, there = h.field[l].mv;
                cu.clipMv(here);
                h.cu->clipMv(there);
                same = here == there;
            }
        }
        if (same)
        {
            h.pred->copyPartToYuv(pred, cuGeom.firstPartIdx - h.firstPartIdx);
            return true;
        }
    }
    return false;
}

void Analysis::checkMerge2Nx2N_rd0_4(Mode& skip, Mode& merge, const CUGeom& cuGeom)
{
    DepthWorkspace& md = depthWork[cuGeom.depth];
    // The old entry may point into one of the two records about to be overwritten, and
    // copyHeldMergePrediction looks at this depth too, so it has to be dropped before the first
    // candidate is predicted.
    md.heldMerge.pred = nullptr;
    const MergeList list(skip, merge, cuGeom);
    const bool chroma = chromaInCost();
    const bool hasChroma = param->inputCsp != Chroma400;

    Mode* tempPred = &merge;
    Mode* bestPred = &skip;
    // Set after the list is built, which clears the costs. The first candidate that is not skipped
    // then always wins and moves into bestPred.
    bestPred->sa8dCost = MAX_COST;
    int bestCand = -1;
    // A copied prediction has its chroma already.
    bool tempCopied = false, bestCopied = false;
    for (uint32_t i = 0; i < list.count; i++)
    {
        if (mergeCandidateFiltered(tempPred->cu, list.mvField[i]) || repeatsEarlierCandidate(list, i))
            continue;
        setMergeCandidate(tempPred->cu, i, list.mvField[i], list.dir[i]);
        tempCopied = copyHeldMergePrediction(tempPred->cu, cuGeom, list.mvField[i], list.dir[i], tempPred->predYuv);
        if (!tempCopied)
            motionCompensation(tempPred->cu, list.pu, tempPred->predYuv, true, chroma);
        tempPred->sa8dBits = mergeIndexBits(i, list.count);
        tempPred->distortion = predictionSa8d(*tempPred, cuGeom, chroma);
        tempPred->sa8dCost = tempPred->distortion + rdModel.getCost(tempPred->sa8dBits);
        // The comparison is strict, so on a tie the lower index stays. The copied flags are
        // swapped together with the records because they describe the prediction buffer, not the
        // candidate.
        if (tempPred->sa8dCost < bestPred->sa8dCost)
        {
            bestCand = (int)i;
            std::swap(tempPred, bestPred);
            std::swap(tempCopied, bestCopied);
        }
    }
    // All candidates were skipped: bestMode is not touched and no held prediction is offered at
    // this depth.
    if (bestCand < 0)
        return;
    // The loop predicted luma only, so the winner gets its chroma now, once, instead of for each
    // candidate. A copied prediction must not be done again, which is what bestCopied records.
    if (!chroma && hasChroma && !bestCopied)
        motionCompensation(bestPred->cu, list.pu, bestPred->predYuv, false, true);

    Mode*& best = md.bestMode;
    if (param->rd)
    {
        // The lossless path has no trial without residual; the maximum cost makes the residual
        // version win the comparison below.
        if (param->lossless)
            bestPred->rdCost = MAX_COST;
        else
            encodeResAndCalcRdSkipCU(*bestPred);
        // The same candidate with residual.
        tempPred->cu.mvpIndex[0][0] = (uint8_t)bestCand;
        // tempPred still describes a losing candidate or its initial state, so index, motion,
        // costs and prediction are all replaced with the winner's before the residual trial.
        broadcastMergeCandidate(tempPred->cu, list.mvField[bestCand], list.dir[bestCand]);
        tempPred->sa8dCost = bestPred->sa8dCost;
        tempPred->sa8dBits = bestPred->sa8dBits;
        tempPred->predYuv.copyFromYuv(bestPred->predYuv);
        // The energies come from the skip costing of this same prediction just above. In lossless
        // mode that costing did not run, so there is nothing to carry over.
        if (!param->lossless)
            carryPredictionEnergies();
        md.residualTrialContext = residualContext(tempPred->cu);
        encodeResAndCalcRdInterCU(*tempPred, cuGeom);
        md.residualTrial = tempPred;
        // At equal cost the version without residual is kept.
        best = tempPred->rdCost < bestPred->rdCost ? tempPred : bestPred;
    }
    else
        best = bestPred;
    // The skip record has motion in partition 0 only. The whole CU must be filled before the
    // record can serve as a neighbour or be written back.
    broadcastMergeCandidate(best->cu, list.mvField[bestCand], list.dir[bestCand]);
    checkDQP(*best, cuGeom);
    DepthWorkspace::HeldMerge& held = md.heldMerge;
    // The entry points into the winning record instead of copying it, so it holds only as long as
    // that record is left alone. The CU is kept as well because its position is needed to clip the
    // stored, unclipped vectors when they are compared.
    held.pred = &best->predYuv;
    held.cu = &best->cu;
    held.firstPartIdx = cuGeom.firstPartIdx;
    held.numPartitions = cuGeom.numPartitions;
    held.field[0] = list.mvField[bestCand][0];
    held.field[1] = list.mvField[bestCand][1];
    held.dir = list.dir[bestCand];
}

void Analysis::checkMerge2Nx2N_rd5_6(Mode& skip, Mode& merge, const CUGeom& cuGeom)
{
    // This variant does not publish its winner, so after it runs this depth has no prediction to
    // copy.
    depthWork[cuGeom.depth].heldMerge.pred = nullptr;
    const MergeList list(skip, merge, cuGeom);
    const bool hasChroma = param->inputCsp != Chroma400;

    Mode* tempPred = &merge;
    Mode* bestPred = &skip;
    bestPred->rdCost = MAX_COST;
    // foundCbf0 is set once a candidate quantises to no residual. From then on, later candidates
    // are tried without residual only, which saves a full transform search for each.
    bool foundCbf0 = false, triedPZero = false, triedBZero = false;
    for (uint32_t i = 0; i < list.count; i++)
    {
        if (mergeCandidateFiltered(tempPred->cu, list.mvField[i]))
            continue;
        // The zero candidates padding the list, each kind once.
        if (isZeroUni(list.mvField[i], list.dir[i]))
        {
            if (triedPZero)
                continue;
            triedPZero = true;
        }
        else if (isZeroBi(list.mvField[i], list.dir[i]))
        {
            if (triedBZero)
                continue;
            triedBZero = true;
        }
        setMergeCandidate(tempPred->cu, i, list.mvField[i], list.dir[i]);
        // After a swap tempPred may be a record that has already been costed, so its prediction
        // mode is set again for each candidate.
        memset(tempPred->cu.predMode, MODE_INTER, cuGeom.numPartitions);
        motionCompensation(tempPred->cu, list.pu, tempPred->predYuv, true, hasChroma);

        bool hasCbf = true, swapped = false;
        // Both codings of the candidate share its prediction's energies.
        const bool costedWithResidual = !foundCbf0;
        if (!foundCbf0)
        {
            encodeResAndCalcRdInterCU(*tempPred, cuGeom);
            hasCbf = tempPred->cu.getQtRootCbf(0);
            foundCbf0 = !hasCbf;
            if (tempPred->rdCost < bestPred->rdCost)
            {
                std::swap(tempPred, bestPred);
                swapped = true;
            }
        }
        // hasCbf stays true when the residual trial was left out, so the skip trial still runs. It
        // is omitted only for a candidate whose residual trial has just ended without
        // coefficients.
        if (!param->lossless && hasCbf)
        {
            // After the swap the candidate sits in bestPred and tempPred holds the previous best.
            // The candidate is rebuilt there, and copying its prediction avoids a second motion
            // compensation.
            if (swapped)
            {
                setMergeCandidate(tempPred->cu, i, list.mvField[i], list.dir[i]);
                memset(tempPred->cu.predMode, MODE_INTER, cuGeom.numPartitions);
                tempPred->predYuv.copyFromYuv(bestPred->predYuv);
            }
            if (costedWithResidual)
                carryPredictionEnergies();
            encodeResAndCalcRdSkipCU(*tempPred);
            if (tempPred->rdCost < bestPred->rdCost)
                std::swap(tempPred, bestPred);
        }
    }
    if (bestPred->rdCost == MAX_COST)
        return;
    depthWork[cuGeom.depth].bestMode = bestPred;
    // The merge index was stored in the winning record itself, so no separate best index has to
    // follow the swaps.
    const uint32_t c = bestPred->cu.mvpIndex[0][0];
    broadcastMergeCandidate(bestPred->cu, list.mvField[c], list.dir[c]);
    checkDQP(*bestPred, cuGeom);
}

void Analysis::loadInterAnalysis(Mode& interMode, const CUGeom& cuGeom, PartMode partSize)
{
    const int numDir = slice->isInterP() ? 1 : 2;
    const int numPU = (int)nbPartsTable[partSize];
    // A stored reference this slice's list does not have counts as none,
    // so the PU is searched as without the record.
    auto checked = [&](int ref, int list) { return ref >= 0 && ref < slice->numRefIdx[list] ? ref : -1; };
    // What no record gives is searched as without reuse: a picture or CTU
    // without loaded analysis must not search the references an earlier CU
    // left behind (they may not exist in this slice).
    for (int p = 0; p < numPU; p++)
        for (int l = 0; l < 2; l++)
            interMode.bestMotion[p][l].ref = -1;
    if (param->analysisReuseMode == 2 && analysisInterRecord && param->analysisReuseLevel > 1 &&
        param->analysisReuseLevel != 10)
        for (int p = 0; p < numPU; p++)
            for (int l = 0; l < numDir; l++)
            {
                // Each CU node has 16 slots, two per shape, multiplied by the number of lists.
                // Node 3, shape value 1 and PU 1 give slot 51, so in a B slice the entries are 102
                // and 103. saveInterAnalysis must use the same formula.
                const uint32_t entry = ((cuGeom.nodeIndex * 16 + partSize * 2 + p) * numDir + l);
                interMode.bestMotion[p][l].ref = checked(analysisRefs[entry], l);
            }
    // This runs last, so a reference from the previous pass replaces one loaded just above. It
    // also supplies a starting vector and predictor index, which the reuse record does not.
    if (param->multiPassOptAnalysis && param->statsRead && prevPassRecord)
    {
        const uint32_t at = cuGeom.firstPartIdx;
        for (int p = 0; p < numPU; p++)
            for (int l = 0; l < numDir; l++)
            {
                MotionResult& m = interMode.bestMotion[p][l];
                m.ref = checked(prevPassRef[l][at], l);
                m.mv = prevPassMv[l][at];
                m.mvpIdx = prevPassMvpIdx[l][at];
            }
    }
}

void Analysis::saveInterAnalysis(const Mode& interMode, const CUGeom& cuGeom, PartMode partSize)
{
    if (param->analysisReuseMode != 1 || !analysisInterRecord || param->analysisReuseLevel <= 1)
        return;
    const int numDir = slice->isInterP() ? 1 : 2;
    for (int p = 0; p < (int)nbPartsTable[partSize]; p++)
        for (int l = 0; l < numDir; l++)
            analysisRefs[(cuGeom.nodeIndex * 16 + partSize * 2 + p) * numDir + l] = interMode.bestMotion[p][l].ref;
}

void Analysis::checkInter_rd0_4(Mode& interMode, const CUGeom& cuGeom, PartMode partSize, uint32_t refMasks[2])
{
    interMode.clearCosts();
    memset(interMode.cu.partMode, partSize, cuGeom.numPartitions);
    memset(interMode.cu.predMode, MODE_INTER, cuGeom.numPartitions);
    // The references are loaded before the search, which starts from them, and saved after it has
    // settled on its own.
    loadInterAnalysis(interMode, cuGeom, partSize);
    const bool chroma = chromaInCost();
    predInterSearch(interMode, cuGeom, chroma, refMasks);
    interMode.distortion = predictionSa8d(interMode, cuGeom, chroma);
    interMode.sa8dCost = interMode.distortion + rdModel.getCost(interMode.sa8dBits);
    saveInterAnalysis(interMode, cuGeom, partSize);
}

// Unlike the rd 0 to 4 variant this one codes the residual, so its result is an rdCost, and chroma
// is predicted whenever both formats have it.
void Analysis::checkInter_rd5_6(Mode& interMode, const CUGeom& cuGeom, PartMode partSize, uint32_t refMasks[2])
{
    interMode.clearCosts();
    memset(interMode.cu.partMode, partSize, cuGeom.numPartitions);
    memset(interMode.cu.predMode, MODE_INTER, cuGeom.numPartitions);
    loadInterAnalysis(interMode, cuGeom, partSize);
    const bool chroma = param->inputCsp != Chroma400 && frame->fencPic->csp != Chroma400;
    predInterSearch(interMode, cuGeom, chroma, refMasks);
    encodeResAndCalcRdInterCU(interMode, cuGeom);
    saveInterAnalysis(interMode, cuGeom, partSize);
}

void Analysis::checkBidir2Nx2N(Mode& inter2Nx2N, Mode& bidir2Nx2N, const CUGeom& cuGeom)
{
    CUData& cu = bidir2Nx2N.cu;
    // A list whose cost is still UINT32_MAX has no usable motion to combine. Both costs are then
    // set to the maximum, so the mode loses any comparison against a real cost.
    if ((cu.log2Size[0] == 3 && cu.partMode[0] != PART_2Nx2N) || inter2Nx2N.bestMotion[0][0].cost == UINT32_MAX ||
        inter2Nx2N.bestMotion[0][1].cost == UINT32_MAX)
    {
        bidir2Nx2N.sa8dCost = bidir2Nx2N.rdCost = MAX_COST;
        return;
    }
    bidir2Nx2N.bestMotion[0][0] = inter2Nx2N.bestMotion[0][0];
    bidir2Nx2N.bestMotion[0][1] = inter2Nx2N.bestMotion[0][1];
    const MotionResult& m0 = bidir2Nx2N.bestMotion[0][0];
    const MotionResult& m1 = bidir2Nx2N.bestMotion[0][1];
    const MV mv0 = m0.mv, mv1 = m1.mv;
    // Predictors and their indices are copied because the zero-vector trial may change them, while
    // bestMotion keeps the searched values.
    MV mvp0 = m0.mvp, mvp1 = m1.mvp;
    int mvpIdx0 = m0.mvpIdx, mvpIdx1 = m1.mvpIdx;
    const int ref0 = m0.ref, ref1 = m1.ref;
    const uint32_t bits0 = m0.bits, bits1 = m1.bits;

    bidir2Nx2N.clearCosts();
    const uint32_t n = cuGeom.numPartitions;
    memset(cu.partMode, PART_2Nx2N, n);
    memset(cu.predMode, MODE_INTER, n);
    cu.setPUInterDir(3, 0, 0);
    cu.setPURefIdx(0, (int8_t)ref0, 0, 0);
    cu.setPURefIdx(1, (int8_t)ref1, 0, 0);
    cu.mvpIndex[0][0] = (uint8_t)mvpIdx0;
    cu.mvpIndex[1][0] = (uint8_t)mvpIdx1;
    cu.mergeFlag[0] = 0;
    cu.setPUMv(0, mv0, 0, 0);
    cu.setPUMv(1, mv1, 0, 0);
    cu.mvd[0][0] = mvDiff(mv0, mvp0);
    cu.mvd[1][0] = mvDiff(mv1, mvp1);

    const bool chroma = chromaInCost();
    PredictionUnit pu(cu, cuGeom, 0);
    MVField motion[2] = { { mv0, ref0 }, { mv1, ref1 } };
    if (!copyHeldMergePrediction(cu, cuGeom, motion, 3, bidir2Nx2N.predYuv))
        motionCompensation(cu, pu, bidir2Nx2N.predYuv, true, chroma);
    // Each list's bits already include its own direction cost, so both are taken out and the
    // bi-directional cost put in. With 3, 3 and 5 bits the term is -1; it wraps as unsigned, but
    // the sum still comes out one bit lower.
    const uint32_t listSel = listSelBits[2] - (listSelBits[0] + listSelBits[1]);
    bidir2Nx2N.sa8dBits = bits0 + bits1 + listSel;
    bidir2Nx2N.sa8dCost =
        (uint32_t)(predictionSa8d(bidir2Nx2N, cuGeom, chroma) + rdModel.getCost(bidir2Nx2N.sa8dBits));

    // The zero pair has just been costed, so a second trial could not improve on it.
    if (mv0.isZero() && mv1.isZero())
        return;
    // Both lists at (0, 0), when their predictors are within reach.
    MV mvmin, mvmax;
    const int range = std::max(param->inputWidth, param->inputHeight);
    setSearchRange(cu, MV(0, 0), range, mvmin, mvmax);
    mvmax.y = (int16_t)(mvmax.y + 2);
    // The limits are scaled by 4 to the quarter-sample units of the predictors before the
    // comparison. The extra 2 on the lower limit has to be added before this scaling.
    mvmin = MV((int16_t)(mvmin.x * 4), (int16_t)(mvmin.y * 4));
    mvmax = MV((int16_t)(mvmax.x * 4), (int16_t)(mvmax.y * 4));
    if (!inRange(mvp0, mvmin, mvmax) || !inRange(mvp1, mvmin, mvmax))
        return;

    const uint32_t sizeIdx = cuGeom.log2Size - 2;
    Yuv& tmpPred = depthScratch[cuGeom.depth].tmpPred;
    const Yuv& src = *bidir2Nx2N.fencYuv;
    uint32_t zsa8d;
    if (chroma)
    {
        // The vectors of partition 0 are overwritten just for this prediction; if the trial loses,
        // they have to be put back at the end.
        cu.mv[0][0] = MV(0, 0);
        cu.mv[1][0] = MV(0, 0);
        motionCompensation(cu, pu, tmpPred, true, true);
        const pixelcmp_t sa8dC = primitives.chromaFormat[param->inputCsp].block[sizeIdx].sa8d;
        zsa8d = (uint32_t)primitives.block[sizeIdx].sa8d(src.buf[0], (int)src.size, tmpPred.buf[0], (int)tmpPred.size);
        for (uint32_t c = 1; c < 3; c++)
            zsa8d += (uint32_t)sa8dC(src.buf[c], (int)src.csize, tmpPred.buf[c], (int)tmpPred.csize);
    }
    else
    {
        const MotionReference& r0 = slice->motionRefs[0][ref0];
        const MotionReference& r1 = slice->motionRefs[1][ref1];
        const PicYuv& pic0 = *r0.reconPic;
        const PicYuv& pic1 = *r1.reconPic;
        const intptr_t off0 = pic0.ctuOffsetY[cu.ctuAddr] + pic0.unitOffsetY[cu.ctuPartIdx];
        const intptr_t off1 = pic1.ctuOffsetY[cu.ctuAddr] + pic1.unitOffsetY[cu.ctuPartIdx];
        const int part = (int)sizeIdx;   // the squares come first
        // With zero vectors no interpolation is needed, so the two full-sample reference planes
        // are averaged directly at the CU's position. This fills luma only.
        primitives.partition[part].pixelavg_pp(tmpPred.buf[0], (int)tmpPred.size, r0.fpelPlane[0] + off0,
                                               (int)pic0.stride, r1.fpelPlane[0] + off1, (int)pic1.stride, 32);
        zsa8d = (uint32_t)primitives.block[sizeIdx].sa8d(src.buf[0], (int)src.size, tmpPred.buf[0], (int)tmpPred.size);
    }

    // The searched vector's difference bits are exchanged for those of a zero vector against the
    // same predictor; the remaining bits, such as the reference index, carry over.
    uint32_t bitsZ0 = bits0 - BitCost::mvBits(mv0, mvp0) + BitCost::mvBits(MV(0, 0), mvp0);
    uint32_t bitsZ1 = bits1 - BitCost::mvBits(mv1, mvp1) + BitCost::mvBits(MV(0, 0), mvp1);
    uint32_t zcost = zsa8d + rdModel.getCost(bitsZ0) + rdModel.getCost(bitsZ1);
    // A different predictor may suit the zero vector better, so each list's choice is tested
    // again, and the differences and indices stored below must use the updated values. The cost is
    // then recomputed from the combined bits, now including the direction term.
    mvp0 = checkBestMVP(inter2Nx2N.amvpCandidates[0][ref0], MV(0, 0), mvpIdx0, bitsZ0, zcost);
    mvp1 = checkBestMVP(inter2Nx2N.amvpCandidates[1][ref1], MV(0, 0), mvpIdx1, bitsZ1, zcost);
    const uint32_t zbits = bitsZ0 + bitsZ1 + listSel;
    zcost = zsa8d + rdModel.getCost(zbits);

    if (zcost < bidir2Nx2N.sa8dCost)
    {
        bidir2Nx2N.sa8dBits = zbits;
        bidir2Nx2N.sa8dCost = zcost;
        cu.setPUMv(0, MV(0, 0), 0, 0);
        cu.setPUMv(1, MV(0, 0), 0, 0);
        cu.mvd[0][0] = mvDiff(MV(0, 0), mvp0);
        cu.mvd[1][0] = mvDiff(MV(0, 0), mvp1);
        cu.mvpIndex[0][0] = (uint8_t)mvpIdx0;
        cu.mvpIndex[1][0] = (uint8_t)mvpIdx1;
        // tmpPred is complete only if chroma was part of the trial or does not exist. Otherwise
        // the winner is predicted again, this time with chroma.
        if (chromaInPredCost)
            bidir2Nx2N.predYuv.copyFromYuv(tmpPred);
        else
            motionCompensation(cu, pu, bidir2Nx2N.predYuv, true,
                               param->inputCsp != Chroma400 && frame->fencPic->csp != Chroma400);
    }
    else if (chroma)
    {
        cu.mv[0][0] = mv0;
        cu.mv[1][0] = mv1;
    }
}

void Analysis::encodeResidue(const CUData& ctu, const CUGeom& cuGeom)
{
    const uint32_t d = cuGeom.depth;
    // The decided depth at the CU's first partition tells whether it was split. Children are
    // visited in coding order, so a block's reconstruction is in the picture before later blocks
    // need it, and children without GEOM_PRESENT are skipped.
    if (d < ctu.depth[cuGeom.firstPartIdx] && d < param->ctuDepth)
    {
        for (uint32_t i = 0; i < 4; i++)
        {
            const CUGeom& child = *(&cuGeom + cuGeom.childOffset + i);
            if (child.flags & GEOM_PRESENT)
                encodeResidue(ctu, child);
        }
        return;
    }
    const int csp = param->inputCsp;
    const bool chroma = csp != Chroma400 && frame->fencPic->csp != Chroma400;
    const uint32_t abs = cuGeom.firstPartIdx;
    // The depth's bestMode serves as a work record here: its CU data is replaced by the decision
    // stored in the CTU, and its source is cut from the CTU's source. At depth 0 the source is
    // already in place.
    Mode& mode = *depthWork[d].bestMode;
    CUData& cu = mode.cu;
    cu.copyFromPic(ctu, cuGeom, csp, true);
    if (d)
        depthWork[0].sourceYuv.copyPartToYuv(depthWork[d].sourceYuv, abs);

    PicYuv& recon = *frame->reconPic;
    const uint32_t sizeIdx = cuGeom.log2Size - 2;
    if (cu.isIntra(0))
    {
        uint32_t range[2];
        cu.getIntraTUQtDepthRange(range, 0);
        residualTransformQuantIntra(mode, cuGeom, 0, 0, range);
        if (chroma)
        {
            getBestIntraModeChroma(mode, cuGeom);
            residualQTIntraChroma(mode, cuGeom, 0, 0);
        }
    }
    else
    {
        // Inter predictions are taken from the CTU-level record, at the CU's offset, because that
        // one holds the prediction for the final partitioning.
        const Yuv& pred = depthWork[0].bestMode->predYuv;
        const Yuv& src = depthWork[d].sourceYuv;
        ShortYuv& resi = depthScratch[d].tmpResidual;
        const pixel* predY = pred.getLumaAddr(abs);
        primitives.block[sizeIdx].sub_ps(resi.buf[0], (int)resi.size, src.buf[0], predY, (int)src.size,
                                         (int)pred.size);
        const ChromaBlockPrimitives& cb = primitives.chromaFormat[csp].block[sizeIdx];
        if (chroma)
            for (uint32_t c = 1; c < 3; c++)
                cb.sub_ps(resi.buf[c], (int)resi.csize, src.buf[c], pred.getChromaAddr(c, abs), (int)src.csize,
                          (int)pred.csize);
        uint32_t range[2];
        cu.getInterTUQtDepthRange(range, 0);
        residualTransformQuantInter(mode, cuGeom, 0, 0, range);
        // A merged 2Nx2N CU without coefficients is exactly a skipped CU, which is known only
        // after quantisation, so the mode is changed here.
        if (cu.mergeFlag[0] && cu.partMode[0] == PART_2Nx2N && !cu.getQtRootCbf(0))
            memset(cu.predMode, MODE_SKIP, cuGeom.numPartitions);

        pixel* dstY = recon.getLumaAddr(ctu.ctuAddr, abs);
        // The residual buffer is added only if this plane has coefficients; otherwise the
        // prediction itself is the reconstruction. The test is made per plane, so luma may be
        // copied while chroma is added.
        if (cu.cbf[0][0])
            primitives.block[sizeIdx].add_ps(dstY, (int)recon.stride, predY, resi.buf[0], (int)pred.size,
                                             (int)resi.size);
        else
            primitives.block[sizeIdx].blockcopy_pp(dstY, (int)recon.stride, predY, (int)pred.size);
        if (chroma)
            for (uint32_t c = 1; c < 3; c++)
            {
                pixel* dstC = recon.getChromaAddr(c, ctu.ctuAddr, abs);
                const pixel* predC = pred.getChromaAddr(c, abs);
                if (cu.cbf[c][0])
                    cb.add_ps(dstC, (int)recon.strideC, predC, resi.buf[c], (int)pred.csize, (int)resi.csize);
                else
                    cb.blockcopy_pp(dstC, (int)recon.strideC, predC, (int)pred.csize);
            }
    }
    // The final modes and coefficient flags go back to the picture last, after the possible change
    // to skip, so later CUs see the settled data.
    cu.updatePic(d, frame->fencPic->csp);
}

} // namespace zorv
