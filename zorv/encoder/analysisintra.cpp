// The recursive CU decision of intra-only coding: each CU coded whole
// (2Nx2N, and NxN at 8x8) against its four sub-CUs, by full RD cost.
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/analysis.h"

namespace zorv {

// Codes intra CUs by recursion over the quadtree: a CU is coded whole, then as four children one
// depth down, and the lower RD cost wins. A decision already loaded into the CTU is coded again
// through recodeIntra instead of being searched from nothing. Each depth has its own workspace,
// where a child leaves its best mode, entropy contexts and reconstruction for the parent to
// gather. Children therefore run in order, and each writes its winner to the picture before
// returning, so a parent that wins whole has to overwrite them.
void Analysis::recodeIntra(Mode& mode, const CUData& parentCTU, const CUGeom& cuGeom)
{
    const uint32_t a = cuGeom.firstPartIdx;
    // Level 3 searches every loaded CU again. Level 2 keeps modes 0 and 1, which are planar and DC
    // in HEVC, and searches only the angular ones.
    const bool research = param->refineIntra == 3 || (param->refineIntra == 2 && parentCTU.lumaIntraMode[a] > 1);
    if (!research || cuGeom.log2Size == 6)
    {
        // The modes are copied for the whole CU, not just its first partition, because the
        // quarters of an NxN CU can differ.
        memcpy(mode.cu.lumaIntraMode, parentCTU.lumaIntraMode + a, cuGeom.numPartitions);
        if (parentCTU.chromaFormat != Chroma400)
            memcpy(mode.cu.chromaIntraMode, parentCTU.chromaIntraMode + a, cuGeom.numPartitions);
    }
    // No mode search serves a 64x64 prediction unit: a 64x64 CU searched
    // again takes the luma mode the inter pictures' cheap intra candidate
    // would (judged at half size), and codes that mode.
    if (research && cuGeom.log2Size == 6)
        checkIntraInInter(mode, cuGeom);
    checkIntra(mode, cuGeom, (PartMode)parentCTU.partMode[a]);
}

uint64_t Analysis::compressIntraCU(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp)
{
    const uint32_t d = cuGeom.depth;
    DepthWorkspace& md = depthWork[d];
    const uint32_t a = cuGeom.firstPartIdx;
    const uint32_t log2Size = cuGeom.log2Size;
    const uint32_t minLog2 = g_log2Size[param->minCuSize];
    CUData& record = parentCTU.frameData->picCTU[parentCTU.ctuAddr];

    md.bestMode = nullptr;
    md.heldMerge.pred = nullptr;
    bool mightSplit = !(cuGeom.flags & GEOM_LEAF);
    const bool mightNotSplit = !(cuGeom.flags & GEOM_SPLIT_MANDATORY);

    bool alreadyDecided = parentCTU.lumaIntraMode[a] != INTRA_MODE_UNSET;
    const bool decidedDepth = parentCTU.depth[a] == d;
    bool split = false;
    // With refinement, a loaded CU one size above the minimum is also tried split. If the minimum
    // is 8x8, a loaded 16x16 CU visits its 8x8 children, whose loaded depth is still that of the
    // 16x16. Clearing alreadyDecided sends them to the full search; otherwise they would be
    // neither recoded, searched nor split, and bestMode would stay null.
    if (param->refineIntra)
    {
        split = decidedDepth && log2Size == minLog2 + 1;
        if (log2Size == minLog2 && !decidedDepth)
            alreadyDecided = false;
    }

    // A CU whose loaded depth is another one matches neither branch: nothing is coded whole here,
    // and only the split below can supply bestMode.
    if (alreadyDecided && decidedDepth)
    {
        // Code the loaded decision again.
        Mode& mode = md.pred[CAND_MERGE];
        md.bestMode = &mode;
        mode.cu.initSubCU(parentCTU, cuGeom, qp);
        recodeIntra(mode, parentCTU, cuGeom);
        if (tryLosslessEnabled)
            tryLossless(cuGeom);
        if (mightSplit)
            addSplitFlagCost(*md.bestMode, d);
    }
    else if (!alreadyDecided && log2Size != 6 && mightNotSplit)
    {
        Mode& intra = md.pred[CAND_INTRA];
        intra.cu.initSubCU(parentCTU, cuGeom, qp);
        checkIntra(intra, cuGeom, PART_2Nx2N);
        offerBestMode(intra, d);
        // NxN has four 4x4 prediction units, so it is tried only where 4x4 transforms are allowed.
        if (log2Size == 3 && slice->sps->log2MinTransformBlockSize == 2)
        {
            Mode& nxn = md.pred[CAND_INTRA_NxN];
            nxn.cu.initSubCU(parentCTU, cuGeom, qp);
            checkIntra(nxn, cuGeom, PART_NxN);
            offerBestMode(nxn, d);
        }
        if (tryLosslessEnabled)
            tryLossless(cuGeom);
        if (mightSplit)
            addSplitFlagCost(*md.bestMode, d);
    }

    // A CU just recoded is split only for refinement; an undecided CU, or one loaded at another
    // depth, keeps its right to split.
    mightSplit &= !(alreadyDecided && decidedDepth) || split;

    if (mightSplit)
    {
        Mode& sp = md.pred[CAND_SPLIT];
        sp.clearCosts();
        sp.cu.initSubCU(parentCTU, cuGeom, qp);
        DepthWorkspace& nd = depthWork[d + 1];
        // The contexts form a chain: the first child starts from this depth's state, each later
        // one from the end state of the last child coded.
        const Entropy* context = &depthScratch[d].curContexts;
        uint64_t total = 0;
        bool abandoned = false;
        for (uint32_t i = 0; i < 4; i++)
        {
            const CUGeom& child = *(&cuGeom + cuGeom.childOffset + i);
            if (child.flags & GEOM_PRESENT)
            {
                depthWork[0].sourceYuv.copyPartToYuv(nd.sourceYuv, child.firstPartIdx);
                depthScratch[d + 1].curContexts.copyFrom(*context);
                if (slice->pps->cuQpDeltaEnabled && d + 1 <= slice->pps->diffCuQpDeltaDepth)
                    qp = setLambdaFromQP(parentCTU, calculateQpforCuSize(parentCTU, child, 0, -1.0), -1);
                const uint64_t cost = compressIntraCU(parentCTU, child, qp);
                if (param->splitrdSkip)
                {
                    total += cost;
                    // Stops once the children alone cost more than the whole CU. With 1000 for the
                    // whole and children of 400, 350 and 300, the sum is 1050 after the third, and
                    // the fourth is not coded. The incomplete split is then never offered. Without
                    // a whole candidate this cannot trigger, so a forced split is always finished.
                    if (md.bestMode && total > md.bestMode->rdCost)
                    {
                        abandoned = true;
                        break;
                    }
                }
                sp.cu.copyPartFrom(nd.bestMode->cu, child, i);
                sp.addChildCosts(*nd.bestMode);
                nd.bestMode->reconYuv.copyToPartYuv(sp.reconYuv, child.numPartitions * i);
                context = &nd.bestMode->contexts;
            }
            else
            {
                sp.cu.setEmptyPart(child, i);
                // A later delta-QP prediction must find the CU that covers
                // these partitions.
                if (alreadyDecided)
                    memset(record.depth + child.firstPartIdx, 0, child.numPartitions);
            }
        }
        if (!abandoned)
        {
            sp.contexts.copyFrom(*context);
            // The split flag is paid for only where there is a choice; a mandatory split carries
            // none.
            if (mightNotSplit)
                addSplitFlagCost(sp, d);
            else
                refreshRdCost(sp);
            checkDQPForSplitPred(sp, cuGeom);
            offerBestMode(sp, d);
        }
    }

    const Mode& best = *md.bestMode;
    if ((param->rdRefine || param->optCuDeltaQp) && d <= slice->pps->diffCuQpDeltaDepth)
        cuCostCache[cuGeom.nodeIndex] = best.rdCost;

    if ((limitTU & 4) && log2Size >= 4 && !param->analysisReuseMode)
    {
        const CUData& intraCU = md.pred[CAND_INTRA].cu;
        int v = -1;
        for (uint32_t i = 0; i < cuGeom.numPartitions; i++)
            v = intraCU.tuDepth[i] > v ? intraCU.tuDepth[i] : v;
        record.nodeTuDepth[cuGeom.nodeIndex] = (int8_t)v;
    }

    best.cu.copyToPic(d);
    // If the split won, the children have already put their reconstruction in the picture.
    if (&best != &md.pred[CAND_SPLIT])
        best.reconYuv.copyToPicYuv(*frame->reconPic, parentCTU.ctuAddr, a);
    return best.rdCost;
}

} // namespace zorv
