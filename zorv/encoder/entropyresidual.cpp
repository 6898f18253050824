// Transform tree, delta QP and residual coding of a coded CU. Coding goes
// bin by bin through the arithmetic coder; counting prices the significance
// map, the greater-1/2 flags and the remaining levels of a coefficient group
// with one cost kernel each, which move the contexts exactly as coding does.
#include "zorv/encoder/entropy.h"

#include "zorv/common/cudata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scantables.h"
#include "zorv/common/slice.h"

namespace zorv {

namespace {

// sig_coeff_flag context increments by raster position in a 4x4 group: rows
// 0 to 3 by the pattern of coded neighbour groups (right + 2 x below), row 4
// the fixed map of 4x4 blocks.
const uint8_t table_cnt[5][16] = {
    { 2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 },
    { 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 },
    { 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0 },
    { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 },
    { 0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8 }
};

// Levels of a group that carry greater-1 flags.
const uint32_t C1FLAG_NUMBER = 8;

// The argument must be nonzero, because __builtin_clz and __builtin_ctz are undefined for 0;
// codeCoeffNxN calls the pair after it has checked that the group has a nonzero level. For 0x0090
// the two give 7 and 4.
inline uint32_t bitIndexHigh(uint32_t v) { return 31 - (uint32_t)__builtin_clz(v); }
inline uint32_t bitIndexLow(uint32_t v) { return (uint32_t)__builtin_ctz(v); }

} // namespace

// Codes the residual of one CU: rqt_root_cbf where it has to be sent, then the transform tree from
// depth 0. codeDQP goes in and out: it says that a delta QP is still owed, and the tree clears it
// at the TU that writes one. depthRange holds the smallest and the largest log2 transform size, in
// that order.
void Entropy::codeCoeff(const CUData& cu, uint32_t absPartIdx, bool& codeDQP, const uint32_t depthRange[2])
{
    if (!cu.isIntra(absPartIdx))
    {
        // A merged 2Nx2N CU that is not skipped has residual: rqt_root_cbf is
        // then inferred.
        if (!(cu.mergeFlag[absPartIdx] && cu.partMode[absPartIdx] == PART_2Nx2N))
            encodeBin(cu.getQtRootCbf(absPartIdx), contextState[CTX_QT_ROOT_CBF]);
        // Tested also when the flag was inferred: without residual there is neither a transform
        // tree nor a delta QP, and codeDQP stays as it was.
        if (!cu.getQtRootCbf(absPartIdx))
            return;
    }

    const uint32_t log2CUSize = cu.log2Size[absPartIdx];
    if (cu.chromaFormat == Chroma400)
        encodeTransformLuma(cu, absPartIdx, 0, log2CUSize, codeDQP, depthRange);
    else
        encodeTransform(cu, absPartIdx, 0, log2CUSize, codeDQP, depthRange);
}

void Entropy::codeDeltaQP(const CUData& cu, uint32_t absPartIdx)
{
    // Folded into -26..25 so that the decoder's modular QP reconstruction
    // gives the CU's QP back.
    const int dqp = ((cu.qp[absPartIdx] - cu.getRefQP(absPartIdx) + 78) % 52) - 26;
    const uint32_t absDQp = (uint32_t)(dqp < 0 ? -dqp : dqp);
    // Up to five context-coded ones, then an order 0 Exp-Golomb remainder. A difference of 7 gives
    // prefix 5 and remainder 2; a difference of 3 needs the prefix alone, and 0 has no sign bin
    // either.
    const uint32_t prefix = absDQp < 5 ? absDQp : 5;

    writeUnaryMaxSymbol(prefix, &contextState[CTX_DQP], 1, 5);
    if (absDQp >= 5)
        writeEpExGolomb(absDQp - 5, 0);
    if (absDQp)
        encodeBinEP(dqp < 0);
}

namespace {

// Whether split_transform_flag is implied (and what it is), as H.265 infers
// it; otherwise it is coded.
bool splitImplied(const CUData& cu, uint32_t absPartIdx, uint32_t curDepth, uint32_t log2CurSize,
                  const uint32_t depthRange[2], bool& split)
{
    const SPS& sps = *cu.slice->sps;
    const bool intra = cu.isIntra(absPartIdx);
    const bool notSquare = cu.partMode[absPartIdx] != PART_2Nx2N;

    // The order matters: a split forced by the partition mode wins over the size limits, and the
    // upper limit is tested before the lower ones. With depthRange {2, 5} and a square CU, a 64x64
    // node (log2 6) splits without a flag and a 4x4 node stays whole.
    if (intra && notSquare && curDepth == 0)
        split = true;                       // intra NxN splits once
    else if (!intra && notSquare && curDepth == 0 && sps.tuMaxDepthInter == 1)
        split = true;                       // inter PUs without a transform depth of their own
    else if (log2CurSize > depthRange[1])
        split = true;
    else if (log2CurSize == sps.log2MinTransformBlockSize || log2CurSize == depthRange[0])
        split = false;
    else
        return false;
    // split has a value just when true is returned; on the coded path it is left unset and the
    // callers must not read it.
    return true;
}

} // namespace

// Walks the tree depth first. A node writes its split and chroma flags ahead of its children; a
// leaf writes cbf_luma, a delta QP if one is owed, then luma and chroma coefficients. Partition
// indexes count 4x4 units in z-order, and a cbf byte holds one bit per depth, hence the shifts by
// curDepth.
void Entropy::encodeTransform(const CUData& cu, uint32_t absPartIdx, uint32_t curDepth, uint32_t log2CurSize,
                              bool& codeDQP, const uint32_t depthRange[2])
{
    const bool subdiv = cu.tuDepth[absPartIdx] > curDepth;
    bool implied;
    if (!splitImplied(cu, absPartIdx, curDepth, log2CurSize, depthRange, implied))
        encodeBin(subdiv, contextState[CTX_TRANS_SUBDIV_FLAG + 5 - log2CurSize]);

    const uint32_t hShift = cu.chromaShiftH, vShift = cu.chromaShiftV;
    // In 4:2:0 a 4x4 luma node would need 2x2 chroma, 2 - 1 < 2. In 4:4:4 hShift is 0 and the case
    // does not arise.
    const bool smallChroma = (log2CurSize - hShift) < 2;

    // A chroma block smaller than 4x4 is coded once, with the flags of the
    // node above the 4x4 luma blocks.
    if (!(smallChroma && curDepth > 0))
    {
        // First partition of the parent: for an 8x8 node (log2 3) at index 20 the mask is 0xFF <<
        // 4, which gives 16. A clear parent bit already tells the decoder that no child has
        // residual in that plane, so the child's flag is left out.
        const uint32_t parentIdx = absPartIdx & (0xFFu << (2 * (log2CurSize - 1)));
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
            if (curDepth == 0 || ((cu.cbf[plane][parentIdx] >> (curDepth - 1)) & 1))
                codeQtCbfChroma(cu, absPartIdx, (TextType)plane, curDepth, !subdiv);
    }

    if (subdiv)
    {
        // Partitions in one child: a 32x32 node has 1 << 4 = 16 in each 16x16 quarter.
        const uint32_t quarter = 1u << (2 * (log2CurSize - 3));
        for (uint32_t i = 0; i < 4; i++)
            encodeTransform(cu, absPartIdx + i * quarter, curDepth + 1, log2CurSize - 1, codeDQP, depthRange);
        return;
    }

    // Four 4x4 luma blocks share the chroma flags stored at the first of them, so indexes 4 to 7
    // all map to 4.
    const uint32_t absPartIdxC = smallChroma ? absPartIdx & ~3u : absPartIdx;
    const uint32_t cbfY = (cu.cbf[TEXT_LUMA][absPartIdx] >> curDepth) & 1;
    const uint32_t cbfU = (cu.cbf[TEXT_CHROMA_U][absPartIdxC] >> curDepth) & 1;
    const uint32_t cbfV = (cu.cbf[TEXT_CHROMA_V][absPartIdxC] >> curDepth) & 1;

    // An inter CU's single TU without chroma residual has luma residual:
    // cbf_luma is then inferred.
    if (cu.isIntra(absPartIdx) || curDepth != 0 || cbfU || cbfV)
        encodeBin(cbfY, contextState[CTX_QT_CBF + (curDepth == 0)]);

    if (!cbfY && !cbfU && !cbfV)
        return;

    // Clearing codeDQP keeps later TUs from writing the delta QP again. It is computed at the CU's
    // first partition, whichever TU triggers it. Chroma residual alone triggers it too, even at
    // the first of four 4x4 blocks, whose chroma coefficients follow later.
    if (cu.slice->pps->cuQpDeltaEnabled && codeDQP)
    {
        const uint32_t cuFirst = absPartIdx & (0xFFu << (2 * (cu.log2Size[absPartIdx] - LOG2_UNIT_SIZE)));
        codeDeltaQP(cu, cuFirst);
        codeDQP = false;
    }

    if (cbfY)
        codeCoeffNxN(cu, cu.coeff[TEXT_LUMA] + (absPartIdx << 4), absPartIdx, log2CurSize, TEXT_LUMA);

    if (!cbfU && !cbfV)
        return;

    // A partition covers 16 luma samples, scaled down here to the chroma plane: index 4 starts at
    // luma coefficient 64 and at 4:2:0 chroma coefficient 16.
    const uint32_t offsetC = (absPartIdxC << 4) >> (hShift + vShift);
    const bool is422 = cu.chromaFormat == Chroma422;
    if (smallChroma)
    {
        // The chroma of four 4x4 luma blocks follows the fourth of them.
        if ((absPartIdx & 3) != 3)
            return;
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
        {
            const int16_t* coeffC = cu.coeff[plane] + offsetC;
            if (is422)
            {
                // Two stacked 4x4 chroma blocks with coefficients 16 apart. Their flags lie one
                // bit deeper than the node's, at partitions 0 and 2 of the four.
                for (uint32_t half = 0; half < 2; half++)
                {
                    const uint32_t subIdx = absPartIdxC + 2 * half;
                    if ((cu.cbf[plane][subIdx] >> (curDepth + 1)) & 1)
                        codeCoeffNxN(cu, coeffC + 16 * half, subIdx, 2, (TextType)plane);
                }
            }
            else if ((cu.cbf[plane][absPartIdxC] >> curDepth) & 1)
                codeCoeffNxN(cu, coeffC, absPartIdxC, 2, (TextType)plane);
        }
        return;
    }

    const uint32_t log2TrSizeC = log2CurSize - hShift;
    for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
    {
        const int16_t* coeffC = cu.coeff[plane] + offsetC;
        if (is422)
        {
            // Two square halves, the lower one starting halfway through the
            // node's partitions.
            const uint32_t halfParts = 1u << (2 * (log2CurSize - LOG2_UNIT_SIZE) - 1);
            // For a 16x16 node halfParts is 1 << 3 = 8 of 16 partitions, the same distance as
            // lowerHalf in codeQtCbfChroma, 1 << (2 * 4 - 5). The two must agree, or flags and
            // coefficients would come apart.
            for (uint32_t half = 0; half < 2; half++)
            {
                const uint32_t subIdx = absPartIdxC + half * halfParts;
                if ((cu.cbf[plane][subIdx] >> (curDepth + 1)) & 1)
                    codeCoeffNxN(cu, coeffC + (half << (2 * log2TrSizeC)), subIdx, log2TrSizeC, (TextType)plane);
            }
        }
        else if ((cu.cbf[plane][absPartIdxC] >> curDepth) & 1)
            codeCoeffNxN(cu, coeffC, absPartIdxC, log2TrSizeC, (TextType)plane);
    }
}

// The tree walk for pictures without chroma. It shares the split and delta QP rules of
// encodeTransform, so a change to either belongs in both.
void Entropy::encodeTransformLuma(const CUData& cu, uint32_t absPartIdx, uint32_t curDepth, uint32_t log2CurSize,
                                  bool& codeDQP, const uint32_t depthRange[2])
{
    const bool subdiv = cu.tuDepth[absPartIdx] > curDepth;
    bool implied;
    if (!splitImplied(cu, absPartIdx, curDepth, log2CurSize, depthRange, implied))
        encodeBin(subdiv, contextState[CTX_TRANS_SUBDIV_FLAG + 5 - log2CurSize]);

    if (subdiv)
    {
        const uint32_t quarter = 1u << (2 * (log2CurSize - 3));
        for (uint32_t i = 0; i < 4; i++)
            encodeTransformLuma(cu, absPartIdx + i * quarter, curDepth + 1, log2CurSize - 1, codeDQP, depthRange);
        return;
    }

    const uint32_t cbfY = (cu.cbf[TEXT_LUMA][absPartIdx] >> curDepth) & 1;
    // Without chroma an inter CU's single TU always has luma residual.
    if (cu.isIntra(absPartIdx))
        encodeBin(cbfY, contextState[CTX_QT_CBF + (curDepth == 0)]);
    else if (curDepth != 0)
        encodeBin(cbfY, contextState[CTX_QT_CBF]);

    if (!cbfY)
        return;

    if (cu.slice->pps->cuQpDeltaEnabled && codeDQP)
    {
        const uint32_t cuFirst = absPartIdx & (0xFFu << (2 * (cu.log2Size[absPartIdx] - LOG2_UNIT_SIZE)));
        codeDeltaQP(cu, cuFirst);
        codeDQP = false;
    }

    codeCoeffNxN(cu, cu.coeff[TEXT_LUMA] + (absPartIdx << 4), absPartIdx, log2CurSize, TEXT_LUMA);
}

void Entropy::codeQtCbfChroma(const CUData& cu, uint32_t absPartIdx, TextType plane, uint32_t tuDepth,
                              bool lowestLevel)
{
    // The context depends on the transform depth alone, so U, V and both 4:2:2 halves adapt the
    // same one.
    uint8_t& ctx = contextState[CTX_QT_CBF + 2 + tuDepth];
    const uint32_t log2TrSize = cu.log2Size[absPartIdx] - tuDepth;
    const bool canSplit = log2TrSize - cu.chromaShiftH > 2;
    // The chroma of a node whose luma splits below 4x4 chroma is stored at
    // the children's depth.
    const uint32_t depth = (!lowestLevel && !canSplit) ? tuDepth + 1 : tuDepth;

    if (cu.chromaFormat == Chroma422 && (lowestLevel || !canSplit))
    {
        const uint32_t lowerHalf = 1u << (2 * log2TrSize - 5);
        encodeBin((cu.cbf[plane][absPartIdx] >> (depth + 1)) & 1, ctx);
        encodeBin((cu.cbf[plane][absPartIdx + lowerHalf] >> (depth + 1)) & 1, ctx);
    }
    else
        encodeBin((cu.cbf[plane][absPartIdx] >> depth) & 1, ctx);
}

// Codes one transform block, or prices it when bitTarget is null: fracBits then grows in units of
// 1/32768 bit. The block must have a nonzero coefficient, since the last position and the first
// level are taken from it; the callers here test the cbf first. Groups are walked from the last
// coded one back to the DC group.
void Entropy::codeCoeffNxN(const CUData& cu, const int16_t* coeff, uint32_t absPartIdx, uint32_t log2TrSize,
                           TextType plane)
{
    const uint32_t trSize = 1u << log2TrSize;
    const bool isLuma = plane == TEXT_LUMA;
    const bool lossless = cu.losslessFlag[absPartIdx] != 0;
    const PPS& pps = *cu.slice->pps;
    const bool hideSigns = pps.signDataHidingEnabled && !lossless;
    const uint32_t numSig = (uint32_t)primitives.block[log2TrSize - 2].count_nonzero(coeff);

    if (log2TrSize == 2 && !lossless && pps.transformSkipEnabled)
        encodeBin(cu.transformSkip[plane][absPartIdx],
                  contextState[CTX_TRANSFORMSKIP_FLAG + (isLuma ? 0 : 1)]);

    TUEntropyCodingParameters codingParameters;
    cu.getTUEntropyCodingParameters(codingParameters, absPartIdx, log2TrSize, isLuma);
    const uint16_t* scan = codingParameters.scan;
    // Inside a coefficient group: the 4x4 scan of the block's scan type.
    const uint16_t* scanCG4x4 = g_scanOrder[codingParameters.scanType][0];

    // Per coefficient group (in group scan order): sign bits, one
    // significance bit per scanned position (first position highest) and
    // the nonzero count.
    uint16_t coeffSign[64];
    uint16_t coeffFlag[64];
    uint8_t coeffNum[64];
    const int scanPosLast = primitives.scanPosLast(scan, coeff, coeffSign, coeffFlag, coeffNum, (int)numSig,
                                                   scanCG4x4, (int)trSize);
    const uint32_t posLast = scan[scanPosLast];
    // Sixteen scan positions make a group: last position 37 is position 5 of group 2.
    const int lastScanSet = scanPosLast >> 4;

    // Coded groups by raster position in the group grid.
    const uint32_t log2GroupsPerRow = log2TrSize - 2;
    const uint32_t lastGroupCol = (trSize >> 2) - 1;
    uint64_t sigCoeffGroupFlag64 = 0;
    for (int g = 0; g < lastScanSet; g++)
        if (coeffNum[g])
            sigCoeffGroupFlag64 |= 1ull << codingParameters.groupScan[g];

    // Last position; the vertical scan codes it transposed.
    {
        uint32_t posX = posLast & (trSize - 1);
        uint32_t posY = posLast >> log2TrSize;
        if (codingParameters.scanType == 2)
        {
            uint32_t t = posX;
            posX = posY;
            posY = t;
        }

        uint32_t ctxOffset, ctxShift;
        lastSigCoeffContext(isLuma, log2TrSize, ctxOffset, ctxShift);
        const uint32_t maxPrefix = 2 * log2TrSize - 1;
        // A table entry holds the prefix in its low four bits and the suffix length above. In
        // H.265 position 13 has prefix 7 and a two-bit suffix, 13 & 3 = 1. In a 16x16 block 7 is
        // also maxPrefix, so the closing 0 of the unary code is dropped.
        const uint32_t codeX = g_lastCoeffTable[posX], codeY = g_lastCoeffTable[posY];

        uint8_t* ctxX = &contextState[CTX_LAST_X + ctxOffset];
        uint8_t* ctxY = &contextState[CTX_LAST_Y + ctxOffset];
        const uint32_t prefixX = codeX & 15, prefixY = codeY & 15;
        for (uint32_t i = 0; i < prefixX; i++)
            encodeBin(1, ctxX[i >> ctxShift]);
        if (prefixX < maxPrefix)
            encodeBin(0, ctxX[prefixX >> ctxShift]);
        for (uint32_t i = 0; i < prefixY; i++)
            encodeBin(1, ctxY[i >> ctxShift]);
        if (prefixY < maxPrefix)
            encodeBin(0, ctxY[prefixY >> ctxShift]);

        // Both suffixes in one bypass write, x first.
        const uint32_t lenX = codeX >> 4, lenY = codeY >> 4;
        if (lenX + lenY)
        {
            const uint32_t suffixX = posX & ((1u << lenX) - 1);
            const uint32_t suffixY = posY & ((1u << lenY) - 1);
            encodeBinsEP((suffixX << lenY) | suffixY, (int)(lenX + lenY));
        }
    }

    uint8_t* const baseCoeffGroupCtx = &contextState[CTX_SIG_CG_FLAG + (isLuma ? 0 : 2)];
    uint8_t* const baseCtx = &contextState[CTX_SIG_FLAG + (isLuma ? 0 : NUM_SIG_FLAG_CTX_LUMA)];
    uint8_t* const greater1Base = &contextState[CTX_ONE_FLAG + (isLuma ? 0 : NUM_ONE_FLAG_CTX_LUMA)];
    uint8_t* const greater2Base = &contextState[CTX_ABS_FLAG + (isLuma ? 0 : NUM_ABS_FLAG_CTX_LUMA)];

    uint16_t absCoeff[16 + 1];
    // The last coefficient gets no significance bin, so its level is put into slot 0 by hand and
    // the rest of its group is appended. The other groups start again at slot 0.
    absCoeff[0] = (uint16_t)(coeff[posLast] < 0 ? -coeff[posLast] : coeff[posLast]);
    uint32_t numNonZero = 1;
    uint32_t c1 = 1;

    for (int subSet = lastScanSet; subSet >= 0; subSet--)
    {
        const uint32_t subPosBase = (uint32_t)subSet << 4;
        uint32_t sigFlags = coeffFlag[subSet];
        int scanPosSigOff = 15;
        if (subSet == lastScanSet)
        {
            sigFlags >>= 1;     // the last coefficient is known to be significant
            // One position before the last coefficient. If that one is position 0 of its group
            // this is -1, and the significance pass is skipped.
            scanPosSigOff = scanPosLast - (lastScanSet << 4) - 1;
        }

        const uint32_t cgBlkPos = codingParameters.groupScan[subSet];
        const uint32_t cgPosY = cgBlkPos >> log2GroupsPerRow;
        const uint32_t cgPosX = cgBlkPos & ((1u << log2GroupsPerRow) - 1);
        const uint64_t cgBlkPosMask = 1ull << cgBlkPos;

        // coded_sub_block_flag: implied for the first and the last group.
        if (subSet == lastScanSet || subSet == 0)
            sigCoeffGroupFlag64 |= cgBlkPosMask;
        else
        {
            // The bits to the right and below are final by now, because the last group's bit is
            // set in the first pass of this loop. Past the edge of the block a neighbour counts as
            // not coded.
            const uint32_t right = cgPosX < lastGroupCol ? (uint32_t)(sigCoeffGroupFlag64 >> (cgBlkPos + 1)) & 1 : 0;
            const uint32_t below =
                cgPosY < lastGroupCol ? (uint32_t)(sigCoeffGroupFlag64 >> (cgBlkPos + (1u << log2GroupsPerRow))) & 1
                                      : 0;
            encodeBin((sigCoeffGroupFlag64 & cgBlkPosMask) ? 1 : 0, baseCoeffGroupCtx[right | below]);
        }

        const bool groupCoded = (sigCoeffGroupFlag64 & cgBlkPosMask) != 0;
        if (groupCoded && scanPosSigOff >= 0)
        {
            uint32_t pattern = 0;
            if (log2TrSize > 2)
            {
                if (cgPosX < lastGroupCol)
                    pattern |= (uint32_t)(sigCoeffGroupFlag64 >> (cgBlkPos + 1)) & 1;
                if (cgPosY < lastGroupCol)
                    pattern |= ((uint32_t)(sigCoeffGroupFlag64 >> (cgBlkPos + (1u << log2GroupsPerRow))) & 1) << 1;
            }
            const uint8_t* ctxIncTable = table_cnt[log2TrSize == 2 ? 4 : pattern];
            const uint32_t posOffset = (isLuma && subSet) ? 3 : 0;
            const uint32_t offset = (uint32_t)codingParameters.firstSigContext + posOffset;
            const int16_t* groupCoeff = coeff + scan[subPosBase];

            if (bitTarget)
            {
                // Inside a group between the first and the last, position 0
                // is inferred significant when nothing before it was.
                bool anySig = subSet == lastScanSet;
                for (int n = scanPosSigOff; n >= 0; n--)
                {
                    const uint32_t blkPos = scanCG4x4[n];
                    const uint32_t sig = sigFlags & 1;
                    sigFlags >>= 1;
                    if (n != 0 || anySig || subSet == 0)
                    {
                        uint32_t ctx;
                        if (log2TrSize == 2)
                            ctx = ctxIncTable[blkPos];
                        else if (subPosBase + (uint32_t)n == 0)
                            ctx = 0;
                        else
                            ctx = ctxIncTable[blkPos] + offset;
                        encodeBin(sig, baseCtx[ctx]);
                    }
                    // The level is stored before it is known to count: numNonZero advances by sig,
                    // so a zero is overwritten by the next level.
                    const int32_t v = groupCoeff[(blkPos >> 2) * trSize + (blkPos & 3)];
                    absCoeff[numNonZero] = (uint16_t)(v < 0 ? -v : v);
                    numNonZero += sig;
                    anySig |= sig != 0;
                }
            }
            else
                fracBits += primitives.costCoeffNxN(scanCG4x4, groupCoeff, (int)trSize, absCoeff + numNonZero,
                                                    ctxIncTable, sigFlags, baseCtx,
                                                    log2TrSize == 2 ? 0 : (int)offset, scanPosSigOff,
                                                    (int)subPosBase);
        }

        // The stored count replaces the running one, because the pricing kernel returns its cost
        // and not the number of levels it added.
        numNonZero = coeffNum[subSet];
        if (numNonZero > 0)
        {
            const uint32_t flags = coeffFlag[subSet];
            // Distances between bits equal distances between scan positions: 0x0090 spans 3 and
            // hides no sign, 0x0110 spans 4 and does.
            const bool signHidden = bitIndexHigh(flags) - bitIndexLow(flags) >= 4;
            // Here c1 still belongs to the previous group with levels, and 0 means that one of its
            // flagged levels was above 1. It has to be read before the reset below.
            const uint32_t ctxSet = ((subSet > 0 && isLuma) ? 2 : 0) + (c1 == 0 ? 1 : 0);
            c1 = 1;

            uint32_t firstC2Idx = 8;
            const uint32_t numC1Flag = numNonZero < C1FLAG_NUMBER ? numNonZero : C1FLAG_NUMBER;
            uint8_t* greater1 = greater1Base + 4 * ctxSet;
            if (bitTarget)
            {
                for (uint32_t idx = 0; idx < numC1Flag; idx++)
                {
                    // c1 climbs from 1 to at most 3 over levels of 1 and stays 0 once a greater
                    // level was met. Levels 1, 1, 3, 1 use contexts 1, 2, 3, 0 and set firstC2Idx
                    // to 2.
                    const uint32_t greater = absCoeff[idx] > 1;
                    encodeBin(greater, greater1[c1]);
                    if (greater)
                    {
                        c1 = 0;
                        if (firstC2Idx == 8)
                            firstC2Idx = idx;
                    }
                    else if (c1 < 3 && c1 > 0)
                        c1++;
                }
                if (!c1)
                    encodeBin(absCoeff[firstC2Idx] > 2, greater2Base[ctxSet]);
            }
            else
            {
                // Distance from this set's greater-1 contexts to its greater-2 context. A set has
                // four of the former and one of the latter, so each step in ctxSet shortens it by
                // three.
                const uint32_t toGreater2 = (isLuma ? 24 : 12) - 3 * ctxSet;
                const uint32_t packed = primitives.costC1C2Flag(absCoeff, (int)numC1Flag, greater1, (int)toGreater2);
                fracBits += packed & 0xFFFFFF;
                c1 = (packed >> 26) & 3;
                firstC2Idx = packed >> 28;
            }

            // The hidden sign would be the last one sent, so the shift drops the lowest bit.
            const uint32_t hidden = (signHidden && hideSigns) ? 1 : 0;
            const uint32_t signBins = numNonZero - hidden;
            if (bitTarget)
                encodeBinsEP((uint32_t)coeffSign[subSet] >> hidden, (int)signBins);
            else
                fracBits += 32768ull * signBins;

            // With c1 nonzero the flagged levels are all 1, and a group of up to eight levels is
            // then complete.
            if (!c1 || numNonZero > C1FLAG_NUMBER)
            {
                if (bitTarget)
                {
                    uint32_t rice = 0;
                    uint32_t threshold = 3;
                    const uint32_t start = firstC2Idx < C1FLAG_NUMBER ? firstC2Idx : C1FLAG_NUMBER;
                    // Levels before firstC2Idx are exactly 1 and have no remainder. Levels 5, 2, 1
                    // have bases 3, 2, 2: the first writes 2, the second 0, the third nothing.
                    for (uint32_t idx = start; idx < numNonZero; idx++)
                    {
                        // 1 + greater1 + greater2: the flags exist only
                        // for the first eight levels.
                        const uint32_t base = idx >= C1FLAG_NUMBER ? 1 : idx == firstC2Idx ? 3 : 2;
                        if (absCoeff[idx] >= base)
                        {
                            writeCoefRemainExGolomb(absCoeff[idx] - base, rice);
                            // The Rice parameter rises by at most one per level, as levels pass 3,
                            // 6, 12 and 24, and stops at 4.
                            if (absCoeff[idx] > threshold && rice < 4)
                            {
                                rice++;
                                threshold <<= 1;
                            }
                        }
                    }
                }
                else if (numNonZero > firstC2Idx)
                    fracBits += 32768ull * primitives.costCoeffRemain(absCoeff, (int)numNonZero, (int)firstC2Idx);
            }
        }
        numNonZero = 0;
    }
}

} // namespace zorv
