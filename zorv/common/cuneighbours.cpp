// Questions about a CU's surroundings: which record and partition hold each
// spatial neighbour, the predicted QP of a quantisation group, the most
// probable intra modes, entropy contexts, TU size ranges and scan choice.
// Everything here only reads.
//
// Raster arithmetic works on the 16-wide raster of g_zscanToRaster whatever
// the CTU size; u = unitsPerSide is the CTU side in 4x4 units.
#include "zorv/common/cudata.h"

#include "zorv/common/framedata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scantables.h"
#include "zorv/common/slice.h"

namespace zorv {

const uint8_t g_chroma422IntraAngleMappingTable[36] = {
    0, 1, 2, 2, 2, 2, 3, 5, 7, 8, 10, 12,
    13, 15, 17, 18, 19, 20, 21, 22, 23, 23, 24, 24,
    25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31, DM_CHROMA_IDX
};

namespace {

enum { LOG2_RASTER_SIZE = 4 };

// The low four bits of a raster index are the column and the rest the row, so an XOR compares
// either part directly: 0x23 and 0x53 share column 3.
inline bool isZeroCol(uint32_t r)                { return !(r & (RASTER_SIZE - 1)); }
inline bool isZeroRow(uint32_t r)                { return !(r >> LOG2_RASTER_SIZE); }
inline uint32_t colOf(uint32_t r)                { return r & (RASTER_SIZE - 1); }
inline uint32_t rowOf(uint32_t r)                { return r >> LOG2_RASTER_SIZE; }
inline bool isEqualCol(uint32_t a, uint32_t b)   { return !((a ^ b) & (RASTER_SIZE - 1)); }
inline bool isEqualRow(uint32_t a, uint32_t b)   { return !((a ^ b) >> LOG2_RASTER_SIZE); }
inline bool isEqualRowOrCol(uint32_t a, uint32_t b) { return isEqualCol(a, b) || isEqualRow(a, b); }

} // anonymous namespace

// Neighbours in the same CTU but outside this CU are read from this record, so CUs coded earlier
// must already be stored in it.
const CUData& CUData::ctuRecord() const
{
    return frameData->picCTU[ctuAddr];
}

// curPartUnitIdx counts from the start of the CTU, but the index handed back is relative to the
// returned record. It is reduced by ctuPartIdx when the neighbour lies inside this CU, whose
// arrays begin at its own first partition. Callers must test the result for null.
const CUData* CUData::getPULeft(uint32_t& lPartUnitIdx, uint32_t curPartUnitIdx) const
{
    const uint32_t r = g_zscanToRaster[curPartUnitIdx];

    if (!isZeroCol(r))
    {
        lPartUnitIdx = g_rasterToZscan[r - 1];
        if (isEqualCol(r, g_zscanToRaster[ctuPartIdx]))
            return &ctuRecord();
        lPartUnitIdx -= ctuPartIdx;
        return this;
    }

    // Same row, last column of the left CTU: for u = 16, r = 0x20 leads to 0x2F.
    lPartUnitIdx = g_rasterToZscan[r + unitsPerSide - 1];
    return ctuLeft;
}

const CUData* CUData::getPUAbove(uint32_t& aPartUnitIdx, uint32_t curPartUnitIdx) const
{
    const uint32_t r = g_zscanToRaster[curPartUnitIdx];

    if (!isZeroRow(r))
    {
        aPartUnitIdx = g_rasterToZscan[r - RASTER_SIZE];
        if (isEqualRow(r, g_zscanToRaster[ctuPartIdx]))
            return &ctuRecord();
        aPartUnitIdx -= ctuPartIdx;
        return this;
    }

    aPartUnitIdx = g_rasterToZscan[r + (unitsPerSide - 1) * RASTER_SIZE];
    return ctuAbove;
}

const CUData* CUData::getPUAboveLeft(uint32_t& alPartUnitIdx, uint32_t curPartUnitIdx) const
{
    const uint32_t r = g_zscanToRaster[curPartUnitIdx];

    if (!isZeroCol(r))
    {
        if (!isZeroRow(r))
        {
            alPartUnitIdx = g_rasterToZscan[r - RASTER_SIZE - 1];
            // From the CU's top row or left column the diagonal step leaves the CU, so the CTU
            // record holds the neighbour.
            if (isEqualRowOrCol(r, g_zscanToRaster[ctuPartIdx]))
                return &ctuRecord();
            alPartUnitIdx -= ctuPartIdx;
            return this;
        }
        alPartUnitIdx = g_rasterToZscan[r + (unitsPerSide - 1) * RASTER_SIZE - 1];
        return ctuAbove;
    }

    if (!isZeroRow(r))
    {
        alPartUnitIdx = g_rasterToZscan[r - RASTER_SIZE - 1 + unitsPerSide];
        return ctuLeft;
    }

    // The last partition in z-order is the bottom-right corner of the CTU.
    alPartUnitIdx = unitsPerSide * unitsPerSide - 1;
    return ctuAboveLeft;
}

const CUData* CUData::getPUAboveRight(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx) const
{
    return getPUAboveRightAdi(arPartUnitIdx, curPartUnitIdx, 1);
}

const CUData* CUData::getPUBelowLeft(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx) const
{
    return getPUBelowLeftAdi(blPartUnitIdx, curPartUnitIdx, 1);
}

// Looks partUnitOffset units down and one unit left. Null means that the position is outside the
// picture or not coded yet, or that there is no left CTU record.
const CUData* CUData::getPUBelowLeftAdi(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx,
                                        uint32_t partUnitOffset) const
{
    if (ctuRecord().pelY + g_zscanToPelY[curPartUnitIdx] + (partUnitOffset << LOG2_UNIT_SIZE) >=
        slice->sps->picHeightInLumaSamples)
        return nullptr;

    const uint32_t r = g_zscanToRaster[curPartUnitIdx];
    // The CTU below is not coded yet.
    if (rowOf(r) + partUnitOffset >= unitsPerSide)
        return nullptr;

    if (!isZeroCol(r))
    {
        // Partition 4 (column 2, row 0) finds 3 here, which is already coded; partition 1 finds 2,
        // which comes later and is refused.
        const uint32_t idx = g_rasterToZscan[r + partUnitOffset * RASTER_SIZE - 1];
        if (idx >= curPartUnitIdx)
            return nullptr;    // follows the current partition in z-order
        const uint32_t cuBottomLeft = g_zscanToRaster[ctuPartIdx] +
                                      ((1u << (log2Size[0] - LOG2_UNIT_SIZE)) - 1) * RASTER_SIZE;
        blPartUnitIdx = idx;
        if (isEqualRowOrCol(r, cuBottomLeft))
            return &ctuRecord();
        blPartUnitIdx -= ctuPartIdx;
        return this;
    }

    blPartUnitIdx = g_rasterToZscan[r + partUnitOffset * RASTER_SIZE - 1 + unitsPerSide];
    return ctuLeft;
}

// Mirrors getPUBelowLeftAdi towards the upper right, with one difference: the CTU row above is
// already coded, so positions in it can be used.
const CUData* CUData::getPUAboveRightAdi(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx,
                                         uint32_t partUnitOffset) const
{
    if (ctuRecord().pelX + g_zscanToPelX[curPartUnitIdx] + (partUnitOffset << LOG2_UNIT_SIZE) >=
        slice->sps->picWidthInLumaSamples)
        return nullptr;

    const uint32_t r = g_zscanToRaster[curPartUnitIdx];

    if (colOf(r) + partUnitOffset < unitsPerSide)
    {
        if (!isZeroRow(r))
        {
            // Partition 2 (column 0, row 1) finds 1, coded before it; partition 3 finds 4, which
            // follows and is refused.
            const uint32_t idx = g_rasterToZscan[r + partUnitOffset - RASTER_SIZE];
            if (idx >= curPartUnitIdx)
                return nullptr;    // follows the current partition in z-order
            const uint32_t cuTopRight = g_zscanToRaster[ctuPartIdx] + (1u << (log2Size[0] - LOG2_UNIT_SIZE)) - 1;
            arPartUnitIdx = idx;
            if (isEqualRowOrCol(r, cuTopRight))
                return &ctuRecord();
            arPartUnitIdx -= ctuPartIdx;
            return this;
        }
        arPartUnitIdx = g_rasterToZscan[r + partUnitOffset + (unitsPerSide - 1) * RASTER_SIZE];
        return ctuAbove;
    }

    // In the CTU to the right: coded only when that is the above-right CTU.
    if (!isZeroRow(r))
        return nullptr;
    arPartUnitIdx = g_rasterToZscan[(unitsPerSide - 1) * RASTER_SIZE + colOf(r) + partUnitOffset - unitsPerSide];
    return ctuAboveRight;
}

// ANDing a partition index with this mask gives the first partition of its quantisation group. For
// 64x64 CTUs and depth 2 the shift is 2 * (6 - 2 - 2) = 4, so a group has 16 partitions, or 16x16
// samples.
uint32_t CUData::qgPartMask() const
{
    return 0xFFu << (2 * (log2CtuSize() - LOG2_UNIT_SIZE - slice->pps->diffCuQpDeltaDepth));
}

// Returns null in the first column of the CTU even if a left CTU exists, because QP prediction
// takes its spatial neighbours from the current CTU only. getRefQP then substitutes the last coded
// QP.
const CUData* CUData::getQpMinCuLeft(uint32_t& lPartUnitIdx, uint32_t curAbsIdxInCTU) const
{
    const uint32_t r = g_zscanToRaster[curAbsIdxInCTU & qgPartMask()];
    if (isZeroCol(r))
        return nullptr;
    lPartUnitIdx = g_rasterToZscan[r - 1];
    return &ctuRecord();
}

const CUData* CUData::getQpMinCuAbove(uint32_t& aPartUnitIdx, uint32_t curAbsIdxInCTU) const
{
    const uint32_t r = g_zscanToRaster[curAbsIdxInCTU & qgPartMask()];
    if (isZeroRow(r))
        return nullptr;
    aPartUnitIdx = g_rasterToZscan[r - RASTER_SIZE];
    return &ctuRecord();
}

// Finds the nearest coded partition before absPartIdx in this record, or a negative value if there
// is none. The walk goes from the last partition of one CU to the last partition of the CU before
// it.
int CUData::getLastValidPartIdx(int absPartIdx) const
{
    // Uncoded partitions are skipped a whole CU at a time. The CU size comes
    // from the CTU's partition count: scaled by this record's own count, a
    // record below the CTU would step by less than a CU, and by nothing at all
    // once the depth is deep enough, never leaving an uncoded CU.
    const uint32_t ctuParts = unitsPerSide * unitsPerSide;
    int j = absPartIdx - 1;
    while (j >= 0 && predMode[j] == MODE_NONE)
        j -= (int)(ctuParts >> (2 * depth[j]));
    return j;
}

// The search starts before the quantisation group, so QPs set inside the group do not influence
// its own prediction. It goes back through this record, the CTU record and the preceding CTUs, and
// ends at the slice QP.
int8_t CUData::getLastCodedQP(uint32_t absPartIdx) const
{
    const int j = getLastValidPartIdx((int)(absPartIdx & qgPartMask()));
    if (j >= 0)
        return qp[j];

    if (ctuPartIdx)
        return ctuRecord().getLastCodedQP(ctuPartIdx);

    // A slice (of whole CTU rows) and, with WPP, each row starts from the
    // slice QP.
    const uint32_t widthInCtus = slice->sps->numCtuInWidth;
    const bool rowStart = !(ctuAddr % widthInCtus);
    // Passing the full partition count makes the search in the previous CTU begin at its last
    // partition.
    if (ctuAddr > 0 && !(rowStart && (firstRowInSlice || slice->pps->entropyCodingSyncEnabled)))
        return frameData->picCTU[ctuAddr - 1].getLastCodedQP(unitsPerSide * unitsPerSide);

    return (int8_t)slice->sliceQp;
}

// Averages left and above with halves rounded up: 30 and 33 give 64 >> 1 = 32. A missing side is
// replaced on its own, so one spatial QP can be averaged with the last coded one.
int8_t CUData::getRefQP(uint32_t absPartIdx) const
{
    const uint32_t group = (ctuPartIdx + absPartIdx) & qgPartMask();
    uint32_t lIdx = 0, aIdx = 0;
    const CUData* left = getQpMinCuLeft(lIdx, group);
    const CUData* above = getQpMinCuAbove(aIdx, group);

    const int leftQp = left ? left->qp[lIdx] : getLastCodedQP(absPartIdx);
    const int aboveQp = above ? above->qp[aIdx] : getLastCodedQP(absPartIdx);
    return (int8_t)((leftQp + aboveQp + 1) >> 1);
}

void CUData::getAllowedChromaDir(uint32_t absPartIdx, uint32_t* modeList) const
{
    modeList[0] = 0;     // planar
    modeList[1] = 26;    // vertical
    modeList[2] = 10;    // horizontal
    modeList[3] = 1;     // DC
    modeList[4] = DM_CHROMA_IDX;

    // A listed mode equal to the luma mode would repeat the DM entry, so mode 34 takes its place:
    // luma mode 26 gives 0, 34, 10, 1, DM_CHROMA_IDX.
    const uint32_t lumaMode = lumaIntraMode[absPartIdx];
    for (int i = 0; i < 4; i++)
        if (lumaMode == modeList[i])
        {
            modeList[i] = 34;
            break;
        }
}

// Writes three distinct modes and returns how many of them come straight from the neighbours: 1
// when left and above agree, otherwise 2.
int CUData::getIntraDirLumaPredictor(uint32_t absPartIdx, uint32_t* intraDirPred) const
{
    const uint32_t ctuIdx = ctuPartIdx + absPartIdx;
    uint32_t idx = 0;

    int leftMode = 1;     // DC when unavailable or not intra
    const CUData* left = getPULeft(idx, ctuIdx);
    if (left && left->isIntra(idx))
        leftMode = left->lumaIntraMode[idx];

    // The row above the CTU is never used for the most probable modes.
    int aboveMode = 1;
    if (g_zscanToPelY[ctuIdx] > 0)
    {
        const CUData* above = getPUAbove(idx, ctuIdx);
        if (above && above->isIntra(idx))
            aboveMode = above->lumaIntraMode[idx];
    }

    if (leftMode == aboveMode)
    {
        if (leftMode < 2)
        {
            intraDirPred[0] = 0;
            intraDirPred[1] = 1;
            intraDirPred[2] = 26;
        }
        else
        {
            intraDirPred[0] = leftMode;
            // These are the two adjacent angles, wrapped to stay within the angular modes: 10
            // gives 9 and 11, while 2 gives 33 and 3.
            intraDirPred[1] = ((leftMode + 29) & 31) + 2;
            intraDirPred[2] = ((leftMode - 1) & 31) + 2;
        }
        return 1;
    }

    intraDirPred[0] = leftMode;
    intraDirPred[1] = aboveMode;
    // The third mode must differ from the first two. If one of them is planar, DC is used, unless
    // the other is DC already; then it is vertical.
    if (leftMode && aboveMode)
        intraDirPred[2] = 0;      // planar
    else
        intraDirPred[2] = (leftMode + aboveMode) < 2 ? 26 : 1;
    return 2;
}

// The context is the number of neighbours split deeper than cuDepth, 0 to 2; an unavailable
// neighbour adds nothing.
uint32_t CUData::getCtxSplitFlag(uint32_t absPartIdx, uint32_t cuDepth) const
{
    uint32_t idx = 0;
    uint32_t ctx = 0;
    if (const CUData* left = getPULeft(idx, ctuPartIdx + absPartIdx))
        ctx += left->depth[idx] > cuDepth;
    if (const CUData* above = getPUAbove(idx, ctuPartIdx + absPartIdx))
        ctx += above->depth[idx] > cuDepth;
    return ctx;
}

uint32_t CUData::getCtxSkipFlag(uint32_t absPartIdx) const
{
    uint32_t idx = 0;
    uint32_t ctx = 0;
    if (const CUData* left = getPULeft(idx, ctuPartIdx + absPartIdx))
        ctx += left->isSkipped(idx);
    if (const CUData* above = getPUAbove(idx, ctuPartIdx + absPartIdx))
        ctx += above->isSkipped(idx);
    return ctx;
}

namespace {

// size is signed because the depth subtraction in the callers can go below zero; such a value
// becomes the smallest size.
inline uint32_t clampTuSize(int size, uint32_t smallest, uint32_t largest)
{
    if (size < (int)smallest)
        return smallest;
    if (size > (int)largest)
        return largest;
    return (uint32_t)size;
}

} // anonymous namespace

// The range holds log2 sizes, smallest first. An 8x8 NxN CU with tuMaxDepthIntra = 1 gives 3 + 1 -
// 1 - 1 = 2, so 4x4 transforms are reached.
void CUData::getIntraTUQtDepthRange(uint32_t tuDepthRange[2], uint32_t absPartIdx) const
{
    const SPS& sps = *slice->sps;
    const int split = partMode[absPartIdx] != PART_2Nx2N;
    const int smallest = (int)log2Size[absPartIdx] + 1 - (int)sps.tuMaxDepthIntra - split;
    tuDepthRange[1] = sps.log2MaxTransformBlockSize;
    tuDepthRange[0] = clampTuSize(smallest, sps.log2MinTransformBlockSize, sps.log2MaxTransformBlockSize);
}

void CUData::getInterTUQtDepthRange(uint32_t tuDepthRange[2], uint32_t absPartIdx) const
{
    const SPS& sps = *slice->sps;
    // With a single TU level an inter CU of several PUs must still split once.
    const int split = sps.tuMaxDepthInter == 1 && partMode[absPartIdx] != PART_2Nx2N;
    // A 32x32 CU of two PUs gives 5 + 1 - 1 - 1 = 4 at depth 1, and also 5 + 1 - 2 = 4 at depth 2,
    // where no extra split is added.
    const int smallest = (int)log2Size[absPartIdx] + 1 - (int)sps.tuMaxDepthInter - split;
    tuDepthRange[1] = sps.log2MaxTransformBlockSize;
    tuDepthRange[0] = clampTuSize(smallest, sps.log2MinTransformBlockSize, sps.log2MaxTransformBlockSize);
}

void CUData::getTUEntropyCodingParameters(TUEntropyCodingParameters& result, uint32_t absPartIdx,
                                          uint32_t log2TrSize, bool bIsLuma) const
{
    result.scanType = SCAN_DIAG;

    // log2TrSize is the size in the block's own plane. Luma qualifies up to 8x8; chroma does so up
    // to 4x4 when chromaShiftH is 1 and up to 8x8 when it is 0.
    const bool modeDependent = log2TrSize <= 3 - chromaShiftH || (bIsLuma && log2TrSize == 3);
    if (predMode[absPartIdx] == MODE_INTRA && modeDependent)
    {
        uint32_t dirMode;
        if (bIsLuma)
            dirMode = lumaIntraMode[absPartIdx];
        else
        {
            dirMode = chromaIntraMode[absPartIdx];
            if (dirMode == DM_CHROMA_IDX)
            {
                // Outside 4:4:4 one chroma mode serves the whole CU and is
                // derived from the luma mode of its first PU (which matters
                // for NxN CUs above 8x8, whose PUs differ).
                const uint32_t cuFirstPart = absPartIdx & (0xFFu << (2 * (log2Size[absPartIdx] - 2)));
                dirMode = lumaIntraMode[chromaFormat == Chroma444 ? absPartIdx : cuFirstPart];
                if (chromaFormat == Chroma422)
                    dirMode = g_chroma422IntraAngleMappingTable[dirMode];
            }
        }
        // Near-vertical modes use the horizontal scan and near-horizontal modes the vertical one.
        // Other modes keep the diagonal scan set at the top.
        if (dirMode >= 22 && dirMode <= 30)
            result.scanType = SCAN_HOR;
        else if (dirMode >= 6 && dirMode <= 14)
            result.scanType = SCAN_VER;
    }

    // The scan tables start at 4x4, so log2TrSize must be at least 2.
    result.scan = g_scanOrder[result.scanType][log2TrSize - 2];
    result.groupScan = g_scanOrderCG[result.scanType][log2TrSize - 2];

    // The first context depends on the scan only for 8x8 luma, so scanType has to be final by this
    // point.
    if (log2TrSize == 2)
        result.firstSigContext = 0;
    else if (log2TrSize == 3)
        result.firstSigContext = (result.scanType != SCAN_DIAG && bIsLuma) ? 15 : 9;
    else
        result.firstSigContext = bIsLuma ? 21 : 12;
}

} // namespace zorv
