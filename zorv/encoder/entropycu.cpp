// Coding quadtree, coding unit and prediction unit syntax of one CTU, from
// its CTU record and quadtree geometry. The same code writes the slice data
// and, on counting coders, prices mode-decision candidates.
#include "zorv/encoder/entropy.h"

#include <cstring>

#include "zorv/common/cudata.h"
#include "zorv/common/slice.h"

namespace zorv {

namespace {

inline uint32_t log2CtuSize(const SPS& sps)
{
    return sps.log2MinCodingBlockSize + sps.log2DiffMaxMinCodingBlockSize;
}

// 4x4 units covered by the CU whose first partition is absPartIdx.
inline uint32_t cuPartitions(const CUData& cu, uint32_t absPartIdx)
{
    // A 32x32 CU has log2Size 5 and so covers 64 units.
    return 1u << (2 * (cu.log2Size[absPartIdx] - LOG2_UNIT_SIZE));
}

// Distance in z-order from a CU's first partition to its second PU, in
// sixteenths of the CU's partitions; 0 for a single PU.
const uint8_t s_secondPuOffset[NUM_PART_MODES] = { 0, 8, 4, 0, 2, 10, 1, 5 };

} // namespace

void Entropy::encodeCTU(const CUData& ctu, const CUGeom& root)
{
    // Lives for one CTU and is passed by reference down the recursion, so a delta QP sent in one
    // CU is known to the later CUs of the same quantisation group.
    bool codeDQP = ctu.slice->pps->cuQpDeltaEnabled;
    encodeCU(ctu, root, 0, 0, codeDQP);
}

void Entropy::encodeCU(const CUData& ctu, const CUGeom& node, uint32_t absPartIdx, uint32_t depth, bool& codeDQP)
{
    const Slice& slice = *ctu.slice;
    const PPS& pps = *slice.pps;
    const uint32_t maxCUDepth = slice.sps->log2DiffMaxMinCodingBlockSize;
    // True just at the depth where groups begin. With diffCuQpDeltaDepth 1 and a 64x64 CTU, each
    // 32x32 quadrant sets codeDQP again, while the 16x16 CUs inside one share a single delta QP.
    const bool groupStart = pps.cuQpDeltaEnabled && depth == pps.diffCuQpDeltaDepth;
    const uint32_t quarter = node.numPartitions >> 2;

    if (node.flags & GEOM_SPLIT_MANDATORY)
    {
        // The split is implied; quarters wholly outside the picture carry no
        // syntax at all.
        if (groupStart)
            codeDQP = true;
        for (uint32_t i = 0; i < 4; i++)
        {
            const CUGeom& child = *(&node + node.childOffset + i);
            if (child.flags & GEOM_PRESENT)
                encodeCU(ctu, child, absPartIdx + i * quarter, depth + 1, codeDQP);
        }
        return;
    }

    // A leaf cannot split, so the decoder infers 0 and a flag here would put it out of step.
    if (!(node.flags & GEOM_LEAF))
        encodeBin(ctu.depth[absPartIdx] > depth,
                  contextState[CTX_SPLIT_FLAG + ctu.getCtxSplitFlag(absPartIdx, depth)]);

    // The depth limit ends the recursion at the smallest CU size whatever the record holds. The
    // quarters need no presence test, as HEVC sends a split flag just for blocks that lie wholly
    // inside the picture.
    if (ctu.depth[absPartIdx] > depth && depth < maxCUDepth)
    {
        if (groupStart)
            codeDQP = true;
        for (uint32_t i = 0; i < 4; i++)
            encodeCU(ctu, *(&node + node.childOffset + i), absPartIdx + i * quarter, depth + 1, codeDQP);
        return;
    }

    // A CU at or above the quantisation-group depth is a group of its own.
    if (pps.cuQpDeltaEnabled && depth <= pps.diffCuQpDeltaDepth)
        codeDQP = true;

    if (pps.transquantBypassEnabled)
        encodeBin(ctu.losslessFlag[absPartIdx], contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);

    if (!slice.isIntra())
    {
        const bool skipped = ctu.isSkipped(absPartIdx);
        encodeBin(skipped, contextState[CTX_SKIP_FLAG + ctu.getCtxSkipFlag(absPartIdx)]);
        if (skipped)
        {
            // A skipped CU has no partition, motion difference or residual syntax. If its group
            // still owes a delta QP, codeDQP stays set for the next CU, since finishCU takes it by
            // value.
            codeMergeIndex(ctu, absPartIdx);
            finishCU(ctu, absPartIdx, depth, codeDQP);
            return;
        }
        encodeBin(ctu.isIntra(absPartIdx), contextState[CTX_PRED_MODE]);
    }

    codePartSize(ctu, absPartIdx, depth);
    codePredInfo(ctu, absPartIdx);

    uint32_t tuDepthRange[2];
    if (ctu.isIntra(absPartIdx))
        ctu.getIntraTUQtDepthRange(tuDepthRange, absPartIdx);
    else
        ctu.getInterTUQtDepthRange(tuDepthRange, absPartIdx);
    // Has to come before finishCU: sending the delta QP clears codeDQP, and finishCU chooses the
    // CU's QP by that flag.
    codeCoeff(ctu, absPartIdx, codeDQP, tuDepthRange);

    finishCU(ctu, absPartIdx, depth, codeDQP);
}

void Entropy::finishCU(const CUData& ctu, uint32_t absPartIdx, uint32_t depth, bool codeDQP)
{
    const Slice& slice = *ctu.slice;
    const SPS& sps = *slice.sps;
    const uint32_t log2Ctu = log2CtuSize(sps);
    // A 64x64 CTU has 256 units, so a CU at depth 2 has 256 >> 4 = 16 of them.
    const uint32_t ctuParts = 1u << (2 * (log2Ctu - LOG2_UNIT_SIZE));
    const uint32_t cuParts = ctuParts >> (2 * depth);

    if (slice.pps->cuQpDeltaEnabled)
    {
        // Without a delta QP the decoder takes the predicted QP; later QP
        // prediction and deblocking must see the same.
        // The slice pass repeats what the row pass wrote: store only what
        // changes, as a later picture may be reading these QPs by then.
        const int8_t qp = codeDQP ? ctu.getRefQP(absPartIdx) : ctu.qp[absPartIdx];
        // With codeDQP false this spreads the QP of the first partition over the CU. The record is
        // const here, but its qp array is still written.
        for (uint32_t i = 0; i < cuParts; i++)
            if (ctu.qp[absPartIdx + i] != qp)
                ctu.qp[absPartIdx + i] = qp;
    }

    // Only the CU covering the bottom-right corner of the CTU's visible area
    // ends the CTU.
    const uint32_t mask = (1u << log2Ctu) - 1;
    const uint32_t cuSize = 1u << ctu.log2Size[absPartIdx];
    const uint32_t right = ctu.pelX + g_zscanToPelX[absPartIdx] + cuSize;
    const uint32_t bottom = ctu.pelY + g_zscanToPelY[absPartIdx] + cuSize;
    // The picture edge counts as a CTU edge. In a picture 416 wide with 64x64 CTUs the last column
    // starts at 384, and a CU ending at 416 closes it although 416 & 63 is 32.
    if (!(((right & mask) == 0 || right == sps.picWidthInLumaSamples) &&
          ((bottom & mask) == 0 || bottom == sps.picHeightInLumaSamples)))
        return;

    // Address just past the CU, in units counted over the whole picture. ctuPartIdx adds the
    // offset of a record that starts inside the CTU. In CTU 2 of 256 units, a CU of 64 units at
    // 192 gives 512 + 192 + 64 = 768, the start of CTU 3.
    const uint32_t pastCu = ctu.ctuAddr * ctuParts + ctu.ctuPartIdx + absPartIdx + cuParts;
    if (pastCu != slice.endAddress && !ctu.lastCtuInSlice)
        encodeBinTrm(0);        // end_of_slice_segment_flag; the slice writer codes the final 1

    // A counting coder enters the next CTU with just the part of fracBits below one bit.
    if (!bitTarget)
        resetBits();
}

void Entropy::codePartSize(const CUData& cu, uint32_t absPartIdx, uint32_t depth)
{
    const SPS& sps = *cu.slice->sps;
    const uint32_t maxCUDepth = sps.log2DiffMaxMinCodingBlockSize;
    const uint32_t partMode = cu.partMode[absPartIdx];

    if (cu.isIntra(absPartIdx))
    {
        // Intra NxN exists at the smallest CU size alone, so at other depths the decoder infers
        // 2Nx2N and nothing is sent.
        if (depth == maxCUDepth)
            encodeBin(partMode == PART_2Nx2N, contextState[CTX_PART_SIZE]);
        return;
    }

    // ampDepthLimit is the first depth without asymmetric partitions: a limit of 2 allows them at
    // depths 0 and 1.
    const bool amp = sps.ampDepthLimit > depth;
    // The bin that separates Nx2N from NxN exists only at the minimum CU
    // size above 8x8.
    const bool nxnBin = depth == maxCUDepth && cu.log2Size[absPartIdx] != 3;
    // The first bin tells 2Nx2N from the rest, the second gives the direction, ctx[2] rules out
    // NxN and ctx[3] tells symmetric from asymmetric. With amp on, 2NxnD is 0, 1, 0 and a bypass
    // 1, while Nx2N at a minimum size of 16x16 without amp is 0, 0, 1. bitsInterMode repeats these
    // choices, so the two have to change together.
    uint8_t* ctx = &contextState[CTX_PART_SIZE];
    switch (partMode)
    {
    case PART_2Nx2N:
        encodeBin(1, ctx[0]);
        break;
    case PART_2NxN:
    case PART_2NxnU:
    case PART_2NxnD:
        encodeBin(0, ctx[0]);
        encodeBin(1, ctx[1]);
        if (amp)
        {
            encodeBin(partMode == PART_2NxN, ctx[3]);
            if (partMode != PART_2NxN)
                encodeBinEP(partMode == PART_2NxnD);
        }
        break;
    case PART_Nx2N:
    case PART_nLx2N:
    case PART_nRx2N:
        encodeBin(0, ctx[0]);
        encodeBin(0, ctx[1]);
        if (nxnBin)
            encodeBin(1, ctx[2]);
        if (amp)
        {
            encodeBin(partMode == PART_Nx2N, ctx[3]);
            if (partMode != PART_Nx2N)
                encodeBinEP(partMode == PART_nRx2N);
        }
        break;
    default:
        break;
    }
}

uint32_t Entropy::bitsInterMode(const CUData& cu, uint32_t absPartIdx, uint32_t depth) const
{
    const uint32_t frac = (uint32_t)(fracBits & 32767);
    // Rounds each bin down to whole bits by itself, from the same starting fraction. With frac
    // 20000, two bins of cost 16000 each give 36000 >> 15 = 1 and count as 2, where one running
    // sum of 52000 would give 1.
    auto bin = [&](uint32_t ctx, uint32_t value) {
        return (frac + g_entropyBits[contextState[ctx] ^ value]) >> 15;
    };

    const SPS& sps = *cu.slice->sps;
    const uint32_t maxCUDepth = sps.log2DiffMaxMinCodingBlockSize;
    const bool amp = sps.ampDepthLimit > depth;
    const bool nxnBin = depth == maxCUDepth && cu.log2Size[absPartIdx] != 3;
    const uint32_t partMode = cu.partMode[absPartIdx];

    uint32_t bits = bin(CTX_SKIP_FLAG + cu.getCtxSkipFlag(absPartIdx), 0) + bin(CTX_PRED_MODE, 0);
    switch (partMode)
    {
    case PART_2Nx2N:
        bits += bin(CTX_PART_SIZE, 1);
        break;
    case PART_2NxN:
    case PART_2NxnU:
    case PART_2NxnD:
        bits += bin(CTX_PART_SIZE, 0) + bin(CTX_PART_SIZE + 1, 1);
        // The direction of an asymmetric split is a bypass bin, hence exactly one bit more.
        if (amp)
            bits += bin(CTX_PART_SIZE + 3, partMode == PART_2NxN) + (partMode != PART_2NxN);
        break;
    case PART_Nx2N:
    case PART_nLx2N:
    case PART_nRx2N:
        bits += bin(CTX_PART_SIZE, 0) + bin(CTX_PART_SIZE + 1, 0);
        if (nxnBin)
            bits += bin(CTX_PART_SIZE + 2, 1);
        if (amp)
            bits += bin(CTX_PART_SIZE + 3, partMode == PART_Nx2N) + (partMode != PART_Nx2N);
        break;
    default:
        break;
    }
    return bits;
}

void Entropy::codePredInfo(const CUData& cu, uint32_t absPartIdx)
{
    if (!cu.isIntra(absPartIdx))
    {
        codePUWise(cu, absPartIdx);
        return;
    }

    codeIntraDirLumaAng(cu, absPartIdx, true);
    // Monochrome has no chroma mode syntax. For the other formats one mode per CU follows, even
    // when luma is split into quarters, except in the 4:4:4 case below.
    if (cu.chromaFormat == Chroma400)
        return;

    uint32_t allowed[5];
    cu.getAllowedChromaDir(absPartIdx, allowed);
    codeIntraDirChroma(cu, absPartIdx, allowed);

    // 4:4:4 intra NxN has a chroma mode per quarter, each with candidates of
    // its own luma mode.
    if (cu.chromaFormat == Chroma444 && cu.partMode[absPartIdx] == PART_NxN)
    {
        const uint32_t quarter = cuPartitions(cu, absPartIdx) >> 2;
        for (uint32_t j = 1; j < 4; j++)
        {
            cu.getAllowedChromaDir(absPartIdx + j * quarter, allowed);
            codeIntraDirChroma(cu, absPartIdx + j * quarter, allowed);
        }
    }
}

void Entropy::codePUWise(const CUData& cu, uint32_t absPartIdx)
{
    const uint32_t partMode = cu.partMode[absPartIdx];
    const uint32_t numPU = partMode == PART_2Nx2N ? 1 : 2;
    // For 2NxN in a 32x32 CU this is (64 * 8) >> 4 = 32, the first unit of the lower half in
    // z-order.
    const uint32_t secondOffset = (cuPartitions(cu, absPartIdx) * s_secondPuOffset[partMode]) >> 4;

    for (uint32_t pu = 0; pu < numPU; pu++)
    {
        const uint32_t p = absPartIdx + pu * secondOffset;
        encodeBin(cu.mergeFlag[p], contextState[CTX_MERGE_FLAG_EXT]);
        if (cu.mergeFlag[p])
        {
            codeMergeIndex(cu, p);
            continue;
        }
        // In P slices the direction is not sent, since list 0 is the one possibility. interDir is
        // a bit mask: 1 for list 0, 2 for list 1, 3 for both, and the loop below tests the same
        // bits.
        if (cu.slice->isInterB())
            codeInterDir(cu, p);
        for (int list = 0; list < 2; list++)
            if (cu.interDir[p] & (1 << list))
            {
                codeRefFrmIdxPU(cu, p, list);
                codeMvd(cu, p, list);
                encodeBin(cu.mvpIndex[list][p], contextState[CTX_MVP_IDX]);
            }
    }
}

void Entropy::codeMergeIndex(const CUData& cu, uint32_t absPartIdx)
{
    // With a single candidate the decoder infers index 0.
    const uint32_t numCand = cu.slice->maxNumMergeCand;
    if (numCand < 2)
        return;

    // For merged PUs the list 0 predictor slot holds the merge index.
    const uint32_t idx = cu.mvpIndex[0][absPartIdx];
    encodeBin(idx > 0, contextState[CTX_MERGE_IDX_EXT]);
    if (idx > 0)
    {
        // idx - 1 ones, then a 0 unless idx is the last candidate.
        const uint32_t isLast = idx == numCand - 1;
        // With five candidates, index 2 sends 10 here and index 4 sends 111, each after the
        // context-coded 1. If index 1 is the last candidate, the length is 0 and no bin follows.
        encodeBinsEP(((1u << idx) - 2) >> isLast, (int)(idx - isLast));
    }
}

void Entropy::codeInterDir(const CUData& cu, uint32_t absPartIdx)
{
    const uint32_t dir = cu.interDir[absPartIdx];
    // 8x4 and 4x8 PUs cannot be bi-predicted, so they have no first bin.
    if (cu.log2Size[absPartIdx] != 3 || cu.partMode[absPartIdx] == PART_2Nx2N)
        encodeBin(dir == 3, contextState[CTX_INTER_DIR + cu.depth[absPartIdx]]);
    // Sends 0 for list 0 and 1 for list 1, so dir must not be 0, which would wrap.
    if (dir != 3)
        encodeBin(dir - 1, contextState[CTX_INTER_DIR + 4]);
}

void Entropy::codeRefFrmIdxPU(const CUData& cu, uint32_t absPartIdx, int list)
{
    if (cu.slice->numRefIdx[list] > 1)
        codeRefFrmIdx(cu, absPartIdx, list);
}

// Needs at least two references, which codeRefFrmIdxPU ensures. With four, the indices 0 to 3
// become 0, 10, 110 and 111, the first two bins in contexts and the rest bypass.
void Entropy::codeRefFrmIdx(const CUData& cu, uint32_t absPartIdx, int list)
{
    const uint32_t ref = (uint32_t)cu.refIndex[list][absPartIdx];
    const uint32_t numRef = (uint32_t)cu.slice->numRefIdx[list];

    encodeBin(ref > 0, contextState[CTX_REF_PIC]);
    // With two references, index 1 is already the largest, so the first bin settles it.
    if (ref == 0 || numRef == 2)
        return;
    encodeBin(ref > 1, contextState[CTX_REF_PIC + 1]);
    if (ref == 1)
        return;
    // ref - 2 ones and a 0 unless ref is the last index.
    const uint32_t isLast = ref == numRef - 1;
    encodeBinsEP(((1u << (ref - 1)) - 2) >> isLast, (int)(ref - 1 - isLast));
}

void Entropy::codeMvd(const CUData& cu, uint32_t absPartIdx, int list)
{
    const MV mvd = cu.mvd[list][absPartIdx];
    const int32_t h = mvd.x, v = mvd.y;
    const uint32_t absH = (uint32_t)(h < 0 ? -h : h), absV = (uint32_t)(v < 0 ? -v : v);

    // The context-coded flags of both components come before any bypass bins, an order the decoder
    // relies on. For x = -5 both flags are 1, then the remainder 3 goes out as 1001 and the sign
    // as 1.
    encodeBin(absH != 0, contextState[CTX_MVD]);
    encodeBin(absV != 0, contextState[CTX_MVD]);
    if (absH)
        encodeBin(absH > 1, contextState[CTX_MVD + 1]);
    if (absV)
        encodeBin(absV > 1, contextState[CTX_MVD + 1]);
    if (absH)
    {
        if (absH > 1)
            writeEpExGolomb(absH - 2, 1);
        encodeBinEP(h < 0);
    }
    if (absV)
    {
        if (absV > 1)
            writeEpExGolomb(absV - 2, 1);
        encodeBinEP(v < 0);
    }
}

void Entropy::codeIntraDirLumaAng(const CUData& cu, uint32_t absPartIdx, bool isMultiple)
{
    // With isMultiple false a single mode is coded even in an NxN CU, and absPartIdx may then name
    // any quarter.
    const uint32_t numPU = isMultiple && cu.partMode[absPartIdx] != PART_2Nx2N ? 4 : 1;
    const uint32_t quarter = cuPartitions(cu, absPartIdx) >> 2;
    uint32_t dir[4];
    uint32_t preds[4][3];
    int mpmIdx[4];

    // All flags come before any mode.
    for (uint32_t j = 0; j < numPU; j++)
    {
        const uint32_t p = absPartIdx + j * quarter;
        dir[j] = cu.lumaIntraMode[p];
        cu.getIntraDirLumaPredictor(p, preds[j]);
        mpmIdx[j] = -1;
        for (int i = 0; i < 3; i++)
            if (preds[j][i] == dir[j])
                mpmIdx[j] = i;
        encodeBin(mpmIdx[j] >= 0, contextState[CTX_INTRA_PRED_MODE]);
    }

    for (uint32_t j = 0; j < numPU; j++)
    {
        if (mpmIdx[j] >= 0)
        {
            // mpm_idx, truncated unary with cMax 2: 0, 10, 11.
            encodeBinEP(mpmIdx[j] > 0);
            if (mpmIdx[j] > 0)
                encodeBinEP(mpmIdx[j] > 1);
        }
        else
        {
            // The mode's rank among the 32 modes that are not candidates.
            uint32_t rem = dir[j];
            // Comparing with the unchanged dir makes the order of the candidates irrelevant. With
            // candidates 0, 1 and 26, mode 10 gives 10 - 2 = 8. Taking three distinct candidates
            // from 35 modes leaves 0 to 31, which fits the five bins.
            for (int i = 0; i < 3; i++)
                rem -= preds[j][i] < dir[j];
            encodeBinsEP(rem, 5);
        }
    }
}

void Entropy::codeIntraDirChroma(const CUData& cu, uint32_t absPartIdx, const uint32_t allowedModes[5])
{
    const uint32_t mode = cu.chromaIntraMode[absPartIdx];
    // Chroma that follows luma is stored as this marker, not as the luma mode it stands for, and
    // costs one context bin.
    if (mode == DM_CHROMA_IDX)
    {
        encodeBin(0, contextState[CTX_CHROMA_PRED_MODE]);
        return;
    }
    uint32_t idx = 0;
    // The search stops at 3 without comparing the fourth entry, so a mode that matches none of the
    // first three is sent as 3. The mode therefore has to be one of the first four allowed.
    while (idx < 3 && allowedModes[idx] != mode)
        idx++;
    encodeBin(1, contextState[CTX_CHROMA_PRED_MODE]);
    encodeBinsEP(idx, 2);
}

} // namespace zorv
