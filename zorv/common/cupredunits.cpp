// Prediction-unit geometry of a CU: position and size of each PU, its corner
// and centre partitions, per-PU writes of motion, and motion comparisons.
#include "zorv/common/cudata.h"

namespace zorv {

const uint32_t partTable[NUM_PART_MODES][4][2] = {
    { { 0x44, 0x00 }, { 0x00, 0x00 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // 2Nx2N
    { { 0x42, 0x00 }, { 0x42, 0x02 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // 2NxN
    { { 0x24, 0x00 }, { 0x24, 0x20 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // Nx2N
    { { 0x22, 0x00 }, { 0x22, 0x20 }, { 0x22, 0x02 }, { 0x22, 0x22 } },   // NxN
    { { 0x41, 0x00 }, { 0x43, 0x01 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // 2NxnU
    { { 0x43, 0x00 }, { 0x41, 0x03 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // 2NxnD
    { { 0x14, 0x00 }, { 0x34, 0x10 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // nLx2N
    { { 0x34, 0x00 }, { 0x14, 0x30 }, { 0x00, 0x00 }, { 0x00, 0x00 } },   // nRx2N
};

const uint32_t partAddrTable[NUM_PART_MODES][4] = {
    { 0, 0, 0, 0 },     // 2Nx2N
    { 0, 8, 8, 8 },     // 2NxN
    { 0, 4, 4, 4 },     // Nx2N
    { 0, 4, 8, 12 },    // NxN
    { 0, 2, 2, 2 },     // 2NxnU
    { 0, 10, 10, 10 },  // 2NxnD
    { 0, 1, 1, 1 },     // nLx2N
    { 0, 5, 5, 5 },     // nRx2N
};

const uint32_t nbPartsTable[NUM_PART_MODES] = { 1, 2, 2, 4, 2, 2, 2, 2 };

namespace {

// Offsets added to the corner bases, in sixteenths of the CU's partitions
// (n / 16; q = 4, e = 2, f = 1), per part mode and PU: top-left, top-right,
// bottom-left, bottom-right. NxN is computed from the PU index instead.
const int8_t s_cornerOffsets[NUM_PART_MODES][2][4] = {
    { { 0, 0, 8, 8 },        { 0, 0, 0, 0 } },       // 2Nx2N
    { { 0, 0, 0, 0 },        { 8, 8, 8, 8 } },       // 2NxN
    { { 0, -4, 8, 4 },       { 4, 0, 12, 8 } },      // Nx2N
    { { 0, 0, 0, 0 },        { 0, 0, 0, 0 } },       // NxN (unused)
    { { 0, 0, -2, -2 },      { 2, 2, 8, 8 } },       // 2NxnU
    { { 0, 0, 6, 6 },        { 10, 10, 8, 8 } },     // 2NxnD
    { { 0, -5, 8, 3 },       { 1, 0, 9, 8 } },       // nLx2N
    { { 0, -1, 8, 7 },       { 5, 0, 13, 8 } },      // nRx2N
};

enum { CORNER_LT, CORNER_RT, CORNER_LB, CORNER_RB };

// Runs of partitions covered by a PU, as [begin, end) offsets from the PU's
// first partition in sixteenths of the CU's partitions. NxN covers the PU's
// quarter for every setter: inter NxN is never coded, and the quarter is
// exactly the PU.
struct PURuns
{
    uint8_t count;
    uint8_t run[4][2];
};

const PURuns s_puRuns[NUM_PART_MODES][2] = {
    { { 1, { { 0, 16 } } },                                { 0, {} } },                                         // 2Nx2N
    { { 1, { { 0, 8 } } },                                 { 1, { { 0, 8 } } } },                               // 2NxN
    { { 2, { { 0, 4 }, { 8, 12 } } },                      { 2, { { 0, 4 }, { 8, 12 } } } },                    // Nx2N
    { { 1, { { 0, 4 } } },                                 { 1, { { 0, 4 } } } },                               // NxN
    { { 2, { { 0, 2 }, { 4, 6 } } },                       { 2, { { 0, 2 }, { 4, 14 } } } },                    // 2NxnU
    { { 2, { { 0, 10 }, { 12, 14 } } },                    { 2, { { 0, 2 }, { 4, 6 } } } },                     // 2NxnD
    { { 4, { { 0, 1 }, { 2, 3 }, { 8, 9 }, { 10, 11 } } }, { 4, { { 0, 1 }, { 8, 9 }, { 2, 7 }, { 10, 15 } } } }, // nLx2N
    { { 4, { { 0, 5 }, { 8, 13 }, { 6, 7 }, { 14, 15 } } }, { 4, { { 0, 1 }, { 2, 3 }, { 8, 9 }, { 10, 11 } } } }, // nRx2N
};

} // anonymous namespace

void CUData::getPartIndexAndSize(uint32_t puIdx, uint32_t& outPartAddr, int& outWidth, int& outHeight) const
{
    const uint32_t mode = partMode[0];
    const uint32_t s = log2Size[0];
    const uint32_t z = partTable[mode][puIdx][0];
    outWidth = (int)(((z >> 4) << s) >> 2);
    outHeight = (int)(((z & 15) << s) >> 2);
    outPartAddr = (partAddrTable[mode][puIdx] * numPartitions) >> 4;
}

namespace {

// Base corner partitions of the CU (CTU z-order): corner 0 top-left, 1
// top-right, 2 bottom-left and 3 bottom-right of the CU's upper half.
inline uint32_t cornerBase(uint32_t corner, uint32_t ctuPartIdx, uint32_t log2CUSize)
{
    const uint32_t rc = g_zscanToRaster[ctuPartIdx];
    const uint32_t w = 1u << (log2CUSize - LOG2_UNIT_SIZE);
    const uint32_t lastUpperRow = ((w >> 1) - 1) * RASTER_SIZE;
    switch (corner)
    {
    case CORNER_LT: return ctuPartIdx;
    case CORNER_RT: return g_rasterToZscan[rc + w - 1];
    case CORNER_LB: return g_rasterToZscan[rc + lastUpperRow];
    default:        return g_rasterToZscan[rc + lastUpperRow + w - 1];
    }
}

// The corner of PU puIdx: the base plus the part mode's offset.
inline uint32_t puCorner(uint32_t corner, uint32_t mode, uint32_t puIdx, uint32_t ctuPartIdx,
                         uint32_t log2CUSize, uint32_t numPartitions)
{
    const uint32_t base = cornerBase(corner, ctuPartIdx, log2CUSize);
    if (mode >= NUM_PART_MODES)
        return base;

    int offset;
    if (mode == PART_NxN)
    {
        // Top-left and bottom-left step a quarter per PU from quarter 0, the
        // right corners from quarter 1.
        const int q = (int)numPartitions >> 2;
        offset = (corner == CORNER_LT || corner == CORNER_LB) ? q * (int)puIdx : q * ((int)puIdx - 1);
    }
    else
        offset = (s_cornerOffsets[mode][puIdx][corner] * (int)numPartitions) >> 4;
    return (uint32_t)((int)base + offset);
}

} // anonymous namespace

void CUData::deriveLeftRightTopIdx(uint32_t puIdx, uint32_t& partIdxLT, uint32_t& partIdxRT) const
{
    partIdxLT = puCorner(CORNER_LT, partMode[0], puIdx, ctuPartIdx, log2Size[0], numPartitions);
    partIdxRT = puCorner(CORNER_RT, partMode[0], puIdx, ctuPartIdx, log2Size[0], numPartitions);
}

uint32_t CUData::deriveLeftBottomIdx(uint32_t puIdx) const
{
    return puCorner(CORNER_LB, partMode[0], puIdx, ctuPartIdx, log2Size[0], numPartitions);
}

uint32_t CUData::deriveRightBottomIdx(uint32_t puIdx) const
{
    return puCorner(CORNER_RB, partMode[0], puIdx, ctuPartIdx, log2Size[0], numPartitions);
}

uint32_t CUData::deriveCenterIdx(uint32_t puIdx) const
{
    uint32_t absPartIdx;
    int puWidth, puHeight;
    getPartIndexAndSize(puIdx, absPartIdx, puWidth, puHeight);
    return g_rasterToZscan[g_zscanToRaster[ctuPartIdx + absPartIdx] + (puHeight >> 3) * RASTER_SIZE +
                           (puWidth >> 3)];
}

template<typename T>
void CUData::setAllPU(T* p, const T& val, int absPartIdx, int puIdx)
{
    const uint32_t mode = partMode[absPartIdx];
    if (mode >= NUM_PART_MODES || (puIdx > 1 && mode != PART_NxN))
        return;

    const PURuns& runs = s_puRuns[mode][mode == PART_NxN ? 0 : puIdx];
    T* base = p + absPartIdx;
    for (uint32_t r = 0; r < runs.count; r++)
    {
        const uint32_t begin = (runs.run[r][0] * numPartitions) >> 4;
        const uint32_t end = (runs.run[r][1] * numPartitions) >> 4;
        for (uint32_t i = begin; i < end; i++)
            base[i] = val;
    }
}

void CUData::setPUInterDir(uint8_t dir, uint32_t absPartIdx, uint32_t puIdx)
{
    setAllPU(interDir, dir, (int)absPartIdx, (int)puIdx);
}

void CUData::setPUMv(int list, const MV& mvVal, int absPartIdx, int puIdx)
{
    setAllPU(mv[list], mvVal, absPartIdx, puIdx);
}

void CUData::setPURefIdx(int list, int8_t refIdx, int absPartIdx, int puIdx)
{
    setAllPU(refIndex[list], refIdx, absPartIdx, puIdx);
}

void CUData::getMvField(const CUData* cu, uint32_t absPartIdx, int picList, MVField& outMvField)
{
    if (cu)
    {
        outMvField.mv = cu->mv[picList][absPartIdx];
        outMvField.refIdx = cu->refIndex[picList][absPartIdx];
    }
    else
    {
        outMvField.mv = MV();
        outMvField.refIdx = -1;
    }
}

bool CUData::hasEqualMotion(uint32_t absPartIdx, const CUData& candCU, uint32_t candAbsPartIdx) const
{
    const uint32_t dir = interDir[absPartIdx];
    if (dir != candCU.interDir[candAbsPartIdx])
        return false;

    for (int list = 0; list < 2; list++)
        if (dir & (1 << list))
        {
            if (mv[list][absPartIdx] != candCU.mv[list][candAbsPartIdx] ||
                refIndex[list][absPartIdx] != candCU.refIndex[list][candAbsPartIdx])
                return false;
        }
    return true;
}

bool CUData::setQPSubCUs(int8_t qpVal, uint32_t absPartIdx, uint32_t cuDepth)
{
    if (depth[absPartIdx] > cuDepth)
    {
        const uint32_t quarter = ((unitsPerSide * unitsPerSide) >> (2 * cuDepth)) >> 2;
        for (uint32_t j = 0; j < 4; j++)
            if (setQPSubCUs(qpVal, absPartIdx + j * quarter, cuDepth + 1))
                return true;
        return false;
    }

    if (getQtRootCbf(absPartIdx))
        return true;
    depthFill[cuDepth]((uint8_t*)qp + absPartIdx, (uint8_t)qpVal);
    return false;
}

} // namespace zorv
