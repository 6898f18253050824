// Motion-vector predictor candidates of a prediction unit: spatial and
// collocated neighbours, the AMVP list with the motion-search seeds, the
// merge list, POC-distance scaling and the clipping of vectors. Any change in
// the order or pruning of these lists desynchronises the decoder: they follow
// the merge, AMVP, spatial, temporal and scaling derivations of H.265.
#include "zorv/common/cudata.h"

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv {

namespace {

// Both bounds are inclusive, and lo must not exceed hi.
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// Stands in for the temporal candidate of small CUs while analysis is saved
// for a scaled encode.
const MV s_saveScaledMarker((int16_t)16384, (int16_t)16384);

} // anonymous namespace

// The collocated picture is in list 1 just when the slice is B and colFromL0 is false. The record
// returned belongs to that picture, so its reference indices have to be resolved through its own
// slice, not through this one.
const CUData& CUData::colCTU(int cuAddr) const
{
    const int colList = slice->isInterB() && !slice->colFromL0;
    return slice->refFrames[colList][slice->colRefIdx]->encData->picCTU[cuAddr];
}

// partUnitIdx counts from the start of the CTU, while idx comes back relative to whichever record
// the lookup returns, so the two must be used together. The motion is copied unscaled;
// getDirectPMV and getIndirectPMV fit it to a target reference later.
void CUData::getInterNeighbourMV(InterNeighbourMV* neighbour, uint32_t partUnitIdx, MVP_DIR dir) const
{
    uint32_t idx = 0;
    const CUData* cu;
    switch (dir)
    {
    case MVP_LEFT:        cu = getPULeft(idx, partUnitIdx); break;
    case MVP_ABOVE:       cu = getPUAbove(idx, partUnitIdx); break;
    case MVP_ABOVE_RIGHT: cu = getPUAboveRight(idx, partUnitIdx); break;
    case MVP_BELOW_LEFT:  cu = getPUBelowLeft(idx, partUnitIdx); break;
    case MVP_ABOVE_LEFT:  cu = getPUAboveLeft(idx, partUnitIdx); break;
    default:              cu = nullptr; break;
    }

    if (!cu)
    {
        // Marks both lists as unused at once; later readers test refIdx, so stale vectors may
        // stay.
        neighbour->bothRefs = -1;
        return;
    }
    // Intra and uncoded partitions carry -1 in both lists: unavailable.
    for (int list = 0; list < 2; list++)
    {
        neighbour->mv[list] = cu->mv[list][idx];
        neighbour->refIdx[list] = cu->refIndex[list][idx];
    }
}

// Locates the unit diagonally below and right of the PU as a CTU address plus a z-order index in
// that CTU. On false the outputs are untouched and callers fall back to the centre of the PU.
bool CUData::bottomRightColPos(uint32_t puIdx, int& cuAddr, int& partIdx) const
{
    const CUData& ctu = ctuRecord();
    const SPS& sps = *slice->sps;
    const uint32_t rb = deriveRightBottomIdx(puIdx);
    if (ctu.pelX + g_zscanToPelX[rb] + UNIT_SIZE >= sps.picWidthInLumaSamples ||
        ctu.pelY + g_zscanToPelY[rb] + UNIT_SIZE >= sps.picHeightInLumaSamples)
        return false;

    const uint32_t r = g_zscanToRaster[rb];
    const uint32_t lastUnit = unitsPerSide - 1;
    // Below the CTU row the collocated motion is not used.
    if ((r >> 4) >= lastUnit)
        return false;
    if ((r & (RASTER_SIZE - 1)) < lastUnit)
    {
        cuAddr = (int)ctuAddr;
        partIdx = (int)g_rasterToZscan[r + RASTER_SIZE + 1];
    }
    else
    {
        // First column of the next CTU, one row down.
        cuAddr = (int)ctuAddr + 1;
        // With 64x64 CTUs and r = 0x2F (row 2, column 15) this is 0x2F + 17 - 16 = 0x30: row 3,
        // column 0 of the next CTU.
        partIdx = (int)g_rasterToZscan[r + RASTER_SIZE + 1 - unitsPerSide];
    }
    return true;
}

// The result does not depend on a target reference index, so one call can serve getPMV for several
// references of the same PU.
void CUData::getNeighbourMV(uint32_t puIdx, uint32_t /*absPartIdx*/, InterNeighbourMV* neighbours) const
{
    // Must come before the early return and the lookups: getCollocatedMV can fail without writing
    // the slot, and getPMV relies on finding -1 there.
    neighbours[MVP_COLLOCATED].bothRefs = -1;

    uint32_t partIdxLT, partIdxRT;
    deriveLeftRightTopIdx(puIdx, partIdxLT, partIdxRT);
    const uint32_t partIdxLB = deriveLeftBottomIdx(puIdx);

    getInterNeighbourMV(neighbours + MVP_BELOW_LEFT, partIdxLB, MVP_BELOW_LEFT);
    getInterNeighbourMV(neighbours + MVP_LEFT, partIdxLB, MVP_LEFT);
    getInterNeighbourMV(neighbours + MVP_ABOVE_RIGHT, partIdxRT, MVP_ABOVE_RIGHT);
    getInterNeighbourMV(neighbours + MVP_ABOVE, partIdxRT, MVP_ABOVE);
    getInterNeighbourMV(neighbours + MVP_ABOVE_LEFT, partIdxLT, MVP_ABOVE_LEFT);

    if (!slice->sps->temporalMvpEnabled)
        return;

    int cuAddrBR, partIdxBR;
    if (bottomRightColPos(puIdx, cuAddrBR, partIdxBR) &&
        getCollocatedMV(cuAddrBR, partIdxBR, neighbours + MVP_COLLOCATED))
        return;
    getCollocatedMV((int)ctuAddr, (int)deriveCenterIdx(puIdx), neighbours + MVP_COLLOCATED);
}

// Stores the motion unscaled for each target list, with the CTU address through which getPMV later
// finds the POCs of the collocated slice.
bool CUData::getCollocatedMV(int cuAddr, int partUnitIdx, InterNeighbourMV* neighbour) const
{
    const CUData& colCU = colCTU(cuAddr);
    if (colCU.predMode[partUnitIdx] == MODE_NONE)
        return false;

    // Collocated motion is kept at 16x16 granularity: the block's first partition.
    const uint32_t absPartAddr = (uint32_t)partUnitIdx & 0xF0;
    if (colCU.isIntra(absPartAddr))
        return false;

    for (int list = 0; list < 2; list++)
    {
        neighbour->ctuAddr[list] = (uint32_t)cuAddr;
        // With checkLowDelay each target list first reads the list of the same number; otherwise
        // both first read the list numbered by colFromL0. The other list is the fallback.
        int colRefPicList = slice->checkLowDelay ? list : (int)slice->colFromL0;
        int colRefIdx = colCU.refIndex[colRefPicList][absPartAddr];
        if (colRefIdx < 0)
        {
            colRefPicList = 1 - colRefPicList;
            colRefIdx = colCU.refIndex[colRefPicList][absPartAddr];
        }
        // Bit 4 keeps the source list: index 2 of list 1 becomes 18, which getPMV splits into 18
        // >> 4 = 1 and 18 & 15 = 2. An index of -1 stays -1 after the OR, so it still reads as
        // unavailable.
        neighbour->refIdx[list] = (int16_t)(colRefIdx | (colRefPicList << 4));
        neighbour->mv[list] = colCU.mv[colRefPicList][absPartAddr];
    }
    return neighbour->bothRefs != -1;
}

// Multiplies a vector by the ratio of target to source POC distance, with 256 standing for one.
// For source distance 4 and target distance 2, tx = (16384 + 2) / 4 = 4096 and scale = (2 * 4096 +
// 32) >> 6 = 128, so a component of 10 becomes (1280 + 127) >> 8 = 5.
MV CUData::scaleMvByPOCDist(const MV& inMV, int curPOC, int curRefPOC, int colPOC, int colRefPOC) const
{
    const int diffPocD = colPOC - colRefPOC;
    const int diffPocB = curPOC - curRefPOC;
    // Also catches two zero distances, which would otherwise reach the division by td.
    if (diffPocD == diffPocB)
        return inMV;

    const int td = clip3(-128, 127, diffPocD);
    const int tb = clip3(-128, 127, diffPocB);
    const int tx = (16384 + (td < 0 ? -td : td) / 2) / td;
    const int scale = clip3(-4096, 4095, (tb * tx + 32) >> 6);

    // (p + 127 + (p < 0)) >> 8 is Sign(p) * ((|p| + 127) >> 8).
    const int px = scale * inMV.x;
    const int py = scale * inMV.y;
    const int x = clip3(-32768, 32767, (px + 127 + (px < 0)) >> 8);
    const int y = clip3(-32768, 32767, (py + 127 + (py < 0)) >> 8);
    return MV((int16_t)x, (int16_t)y);
}

// Accepts a vector unscaled when it points to the target picture. Pictures are compared by POC, so
// an entry of the other list qualifies too if it names the same picture. The target's own list
// goes first, and pmv is left alone on false.
bool CUData::getDirectPMV(MV& pmv, const InterNeighbourMV* neighbour, uint32_t picList, uint32_t refIdx) const
{
    const int curRefPOC = slice->refPocs[picList][refIdx];
    for (int i = 0, list = (int)picList; i < 2; i++, list = 1 - list)
    {
        const int partRefIdx = neighbour->refIdx[list];
        if (partRefIdx >= 0 && curRefPOC == slice->refPocs[list][partRefIdx])
        {
            pmv = neighbour->mv[list];
            return true;
        }
    }
    return false;
}

// Takes the first list that holds motion, whatever its reference, and scales it. Both distances
// start at the current picture because the neighbour lies in it, so a neighbour with the target's
// reference POC gives its vector unchanged.
bool CUData::getIndirectPMV(MV& outMV, const InterNeighbourMV* neighbour, uint32_t picList,
                            uint32_t refIdx) const
{
    const int curPOC = slice->poc;
    const int curRefPOC = slice->refPocs[picList][refIdx];
    for (int i = 0, list = (int)picList; i < 2; i++, list = 1 - list)
    {
        const int partRefIdx = neighbour->refIdx[list];
        if (partRefIdx >= 0)
        {
            const int neibRefPOC = slice->refPocs[list][partRefIdx];
            outMV = scaleMvByPOCDist(neighbour->mv[list], curPOC, curRefPOC, curPOC, neibRefPOC);
            return true;
        }
    }
    return false;
}

// Fills two outputs: amvpCand, whose order is normative, and pmv, a looser set of search seeds
// whose number is returned. pmv may contain duplicates and needs room for two vectors per spatial
// neighbour plus one temporal.
int CUData::getPMV(const InterNeighbourMV* neighbours, uint32_t picList, uint32_t refIdx, MV* amvpCand,
                   MV* pmv) const
{
    MV directMV[MVP_COLLOCATED], indirectMV[MVP_COLLOCATED];
    bool validDirect[MVP_COLLOCATED], validIndirect[MVP_COLLOCATED];
    for (int d = 0; d < MVP_COLLOCATED; d++)
    {
        validDirect[d] = getDirectPMV(directMV[d], neighbours + d, picList, refIdx);
        validIndirect[d] = getIndirectPMV(indirectMV[d], neighbours + d, picList, refIdx);
    }

    int num = 0;

    // Left candidate: an unscaled vector of either position before a scaled one.
    if (validDirect[MVP_BELOW_LEFT])
        amvpCand[num++] = directMV[MVP_BELOW_LEFT];
    else if (validDirect[MVP_LEFT])
        amvpCand[num++] = directMV[MVP_LEFT];
    else if (validIndirect[MVP_BELOW_LEFT])
        amvpCand[num++] = indirectMV[MVP_BELOW_LEFT];
    else if (validIndirect[MVP_LEFT])
        amvpCand[num++] = indirectMV[MVP_LEFT];
    // An inter left neighbour always yields a candidate, so finding none means
    // no left neighbour was available: the above candidates may then be scaled.
    const bool noLeft = num == 0;

    // At this stage an above neighbour counts only if its vector needs no scaling.
    if (validDirect[MVP_ABOVE_RIGHT])
        amvpCand[num++] = directMV[MVP_ABOVE_RIGHT];
    else if (validDirect[MVP_ABOVE])
        amvpCand[num++] = directMV[MVP_ABOVE];
    else if (validDirect[MVP_ABOVE_LEFT])
        amvpCand[num++] = directMV[MVP_ABOVE_LEFT];

    // Without a left candidate the above group can supply two entries. The second may come from
    // the same block as the first and equal it, which the pruning below removes.
    if (noLeft)
    {
        if (validIndirect[MVP_ABOVE_RIGHT])
            amvpCand[num++] = indirectMV[MVP_ABOVE_RIGHT];
        else if (validIndirect[MVP_ABOVE])
            amvpCand[num++] = indirectMV[MVP_ABOVE];
        else if (validIndirect[MVP_ABOVE_LEFT])
            amvpCand[num++] = indirectMV[MVP_ABOVE_LEFT];
    }

    int numMvc = 0;
    for (int d = 0; d < MVP_COLLOCATED; d++)
    {
        if (validDirect[d] && directMV[d].notZero())
            pmv[numMvc++] = directMV[d];
        if (validIndirect[d] && indirectMV[d].notZero())
            pmv[numMvc++] = indirectMV[d];
    }

    // Pruning has to precede the temporal test, because dropping a duplicate frees the slot for
    // the collocated vector. That vector itself is not compared with the remaining one.
    if (num == 2 && amvpCand[0] == amvpCand[1])
        num = 1;

    const InterNeighbourMV& col = neighbours[MVP_COLLOCATED];
    if (slice->sps->temporalMvpEnabled && num < 2 && col.refIdx[picList] != -1)
    {
        MV colMv;
        const zorv_param& param = *frameData->param;
        // log2Size[0] < 4 selects the same CUs as the <= 3 test in getInterMergeCandidates, so
        // both lists use the marker for the same sizes.
        if (param.scaleFactor && param.analysisReuseMode == ZORV_ANALYSIS_SAVE && log2Size[0] < 4)
            colMv = s_saveScaledMarker;
        else
        {
            const int colRef = col.refIdx[picList];
            const Slice& colSlice = *colCTU((int)col.ctuAddr[picList]).slice;
            colMv = scaleMvByPOCDist(col.mv[picList], slice->poc, slice->refPocs[picList][refIdx], colSlice.poc,
                                     colSlice.refPocs[colRef >> 4][colRef & 15]);
        }
        amvpCand[num++] = colMv;
        pmv[numMvc++] = colMv;
    }

    // Zero vectors fill the rest, so each index below MAX_AMVP_CAND selects a defined predictor.
    while (num < MAX_AMVP_CAND)
        amvpCand[num++] = MV();

    return numMvc;
}

// Makes the same list choice as getCollocatedMV, but for one target list and with the scaling done
// at once. outMV is written only on success.
bool CUData::getColMVP(MV& outMV, int refIdx, int picList, int cuAddr, int absPartIdx) const
{
    const CUData& colCU = colCTU(cuAddr);
    if (colCU.predMode[absPartIdx] == MODE_NONE)
        return false;

    // Partition 0x37 thus reads the motion of 0x30, the first of its sixteen 4x4 units.
    const uint32_t absPartAddr = (uint32_t)absPartIdx & 0xF0;
    if (colCU.isIntra(absPartAddr))
        return false;

    int colRefPicList = slice->checkLowDelay ? picList : (int)slice->colFromL0;
    int colRefIdx = colCU.refIndex[colRefPicList][absPartAddr];
    if (colRefIdx < 0)
    {
        colRefPicList = 1 - colRefPicList;
        colRefIdx = colCU.refIndex[colRefPicList][absPartAddr];
        if (colRefIdx < 0)
            return false;
    }

    const Slice& colSlice = *colCU.slice;
    outMV = scaleMvByPOCDist(colCU.mv[colRefPicList][absPartAddr], slice->poc, slice->refPocs[picList][refIdx],
                             colSlice.poc, colSlice.refPocs[colRefPicList][colRefIdx]);
    return true;
}

// Candidates are added in a fixed order until the list is full, and the zero step fills what is
// left, so each path returns maxNumMergeCand. Both output arrays need that many entries.
// absPartIdx is the PU's first partition relative to the CU.
uint32_t CUData::getInterMergeCandidates(uint32_t absPartIdx, uint32_t puIdx, MVField (*candMvField)[2],
                                         uint8_t* candDir) const
{
    const uint32_t maxNumMergeCand = slice->maxNumMergeCand;
    const bool isInterB = slice->isInterB();

    // Later steps may write one list of an entry only, so the other must already read as unused.
    for (uint32_t i = 0; i < maxNumMergeCand; i++)
        for (int list = 0; list < 2; list++)
        {
            candMvField[i][list].mv = MV();
            candMvField[i][list].refIdx = -1;
        }

    // The parallel merge level is 2 (4x4 regions): with PU offsets that are
    // multiples of 4 no neighbour shares the PU's merge estimation region, so
    // that exclusion never applies.
    const uint32_t mode = partMode[0];
    uint32_t count = 0;

    uint32_t partIdxLT, partIdxRT;
    deriveLeftRightTopIdx(puIdx, partIdxLT, partIdxRT);
    const uint32_t partIdxLB = deriveLeftBottomIdx(puIdx);

    // Returns true once the list is full; the caller must then stop, or count would index past the
    // end.
    auto append = [&](const CUData* cu, uint32_t idx) {
        candDir[count] = cu->interDir[idx];
        getMvField(cu, idx, 0, candMvField[count][0]);
        if (isInterB)
            getMvField(cu, idx, 1, candMvField[count][1]);
        return ++count == maxNumMergeCand;
    };

    // Availability below includes the part-mode exclusions but not the
    // pruning against earlier candidates: later candidates are pruned against
    // an available neighbour whether or not that one entered the list.

    // A1, left of the bottom-left partition
    uint32_t leftIdx = 0;
    const CUData* cuLeft = getPULeft(leftIdx, partIdxLB);
    // For the second PU of a vertical split the left neighbour is the first PU. Merging with it
    // would give both the same motion, which an unsplit CU already expresses.
    const bool availableA1 = cuLeft && cuLeft->isInter(leftIdx) &&
                             !(puIdx == 1 && (mode == PART_Nx2N || mode == PART_nLx2N || mode == PART_nRx2N));
    if (availableA1 && append(cuLeft, leftIdx))
        return maxNumMergeCand;

    // B1, above the top-right partition
    uint32_t aboveIdx = 0;
    const CUData* cuAbove = getPUAbove(aboveIdx, partIdxRT);
    const bool availableB1 = cuAbove && cuAbove->isInter(aboveIdx) &&
                             !(puIdx == 1 && (mode == PART_2NxN || mode == PART_2NxnU || mode == PART_2NxnD));
    // Only certain pairs are compared: B1 with A1, B0 with B1, A0 with A1, and B2 with A1 and B1.
    // Other duplicates, such as B0 equal to A1, stay in the list.
    if (availableB1 && (!availableA1 || !cuLeft->hasEqualMotion(leftIdx, *cuAbove, aboveIdx)) &&
        append(cuAbove, aboveIdx))
        return maxNumMergeCand;

    // B0, above-right of the top-right partition
    uint32_t aboveRightIdx = 0;
    const CUData* cuAboveRight = getPUAboveRight(aboveRightIdx, partIdxRT);
    const bool availableB0 = cuAboveRight && cuAboveRight->isInter(aboveRightIdx);
    if (availableB0 && (!availableB1 || !cuAbove->hasEqualMotion(aboveIdx, *cuAboveRight, aboveRightIdx)) &&
        append(cuAboveRight, aboveRightIdx))
        return maxNumMergeCand;

    // A0, below-left of the bottom-left partition
    uint32_t belowLeftIdx = 0;
    const CUData* cuBelowLeft = getPUBelowLeft(belowLeftIdx, partIdxLB);
    const bool availableA0 = cuBelowLeft && cuBelowLeft->isInter(belowLeftIdx);
    if (availableA0 && (!availableA1 || !cuLeft->hasEqualMotion(leftIdx, *cuBelowLeft, belowLeftIdx)) &&
        append(cuBelowLeft, belowLeftIdx))
        return maxNumMergeCand;

    // B2, above-left of the PU, only while fewer than four were found
    if (count < 4)
    {
        uint32_t aboveLeftIdx = 0;
        const CUData* cuAboveLeft = getPUAboveLeft(aboveLeftIdx, ctuPartIdx + absPartIdx);
        const bool availableB2 = cuAboveLeft && cuAboveLeft->isInter(aboveLeftIdx);
        if (availableB2 && (!availableA1 || !cuLeft->hasEqualMotion(leftIdx, *cuAboveLeft, aboveLeftIdx)) &&
            (!availableB1 || !cuAbove->hasEqualMotion(aboveIdx, *cuAboveLeft, aboveLeftIdx)) &&
            append(cuAboveLeft, aboveLeftIdx))
            return maxNumMergeCand;
    }

    // Temporal candidate with reference index 0 in each list
    if (slice->sps->temporalMvpEnabled)
    {
        const zorv_param& param = *frameData->param;
        const bool saveMarker = param.scaleFactor && param.analysisReuseMode == ZORV_ANALYSIS_SAVE &&
                                log2Size[0] <= 3;
        int cuAddrBR = 0, partIdxBR = 0;
        const bool haveBR = bottomRightColPos(puIdx, cuAddrBR, partIdxBR);
        uint32_t dir = 0;
        // The fallback to the centre is decided per list, so one candidate may join vectors from
        // two positions.
        for (int list = 0; list < (isInterB ? 2 : 1); list++)
        {
            MV colMv;
            bool found = haveBR && getColMVP(colMv, 0, list, cuAddrBR, partIdxBR);
            if (!found)
                found = getColMVP(colMv, 0, list, (int)ctuAddr, (int)deriveCenterIdx(puIdx));
            if (found)
            {
                dir |= 1u << list;
                candMvField[count][list].mv = saveMarker ? s_saveScaledMarker : colMv;
                candMvField[count][list].refIdx = 0;
            }
        }
        if (dir)
        {
            candDir[count] = (uint8_t)dir;
            if (++count == maxNumMergeCand)
                return maxNumMergeCand;
        }
    }

    // Combined bi-predictive candidates from pairs of those found so far
    if (isInterB)
    {
        static const uint8_t l0CandIdx[12] = { 0, 1, 0, 2, 1, 2, 0, 3, 1, 3, 2, 3 };
        static const uint8_t l1CandIdx[12] = { 1, 0, 2, 0, 2, 1, 3, 0, 3, 1, 3, 2 };
        const uint32_t numOrig = count;
        // The tables are ordered so that the first n * (n - 1) pairs use only candidates below n:
        // two candidates give (0,1) and (1,0), four give all 12. numOrig is taken beforehand,
        // which keeps new combinations from being combined again.
        const uint32_t pairs = numOrig >= 2 ? numOrig * (numOrig - 1) : 0;
        for (uint32_t k = 0; k < pairs; k++)
        {
            const uint32_t a = l0CandIdx[k], b = l1CandIdx[k];
            // Candidate a must supply list 0 and b list 1; otherwise a refIdx of -1 would index
            // refPocs below.
            if (!(candDir[a] & 1) || !(candDir[b] & 2))
                continue;
            const MVField& l0 = candMvField[a][0];
            const MVField& l1 = candMvField[b][1];
            // The same picture and vector in both lists would add nothing to a one-list
            // prediction.
            if (slice->refPocs[0][l0.refIdx] == slice->refPocs[1][l1.refIdx] && l0.mv == l1.mv)
                continue;
            candMvField[count][0] = l0;
            candMvField[count][1] = l1;
            candDir[count] = 3;
            if (++count == maxNumMergeCand)
                return maxNumMergeCand;
        }
    }

    // Zero candidates, stepping through the references both lists share
    const int numRefIdx = isInterB ? (slice->numRefIdx[0] < slice->numRefIdx[1] ? slice->numRefIdx[0]
                                                                                : slice->numRefIdx[1])
                                   : slice->numRefIdx[0];
    // With two shared references and four free slots the indices run 0, 1, 0, 0.
    for (int r = 0; count < maxNumMergeCand; r++, count++)
    {
        const int refIdx = r < numRefIdx ? r : 0;
        candDir[count] = isInterB ? 3 : 1;
        candMvField[count][0].mv = MV();
        candMvField[count][0].refIdx = refIdx;
        if (isInterB)
        {
            candMvField[count][1].mv = MV();
            candMvField[count][1].refIdx = refIdx;
        }
    }
    return maxNumMergeCand;
}

// The factor 4 converts samples to quarter-sample units. For pelX = 64, 64x64 CTUs and a picture
// 1920 wide, x is kept from -4 * (64 + 64 + 7) = -540 to 4 * (1920 - 64 + 7) = 7452.
void CUData::clipMv(MV& outMV) const
{
    // The bounds are formed in 32 bits: for pictures 8185 samples or more
    // across they leave the 16-bit range, and a 16-bit computation would wrap
    // and send vectors far outside the padded picture. Clamped to the range
    // of a component they keep every target inside the reach they describe.
    const SPS& sps = *slice->sps;
    const int ctuSize = (int)(unitsPerSide << LOG2_UNIT_SIZE);
    const int margin = 7;
    const int xmin = clip3(-32768, 32767, -4 * ((int)pelX + ctuSize + margin));
    const int xmax = clip3(-32768, 32767, 4 * ((int)sps.picWidthInLumaSamples - (int)pelX + margin));
    const int ymin = clip3(-32768, 32767, -4 * ((int)pelY + ctuSize + margin));
    const int ymax = clip3(-32768, 32767, 4 * ((int)sps.picHeightInLumaSamples - (int)pelY + margin));

    outMV.x = (int16_t)clip3(xmin, xmax, outMV.x);
    outMV.y = (int16_t)clip3(ymin, ymax, outMV.y);
}

} // namespace zorv
