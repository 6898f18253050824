/*
 * Allocates, resets and moves the per-partition records that hold coding decisions. A pool is
 * created for one depth, and initialize carves an instance's arrays from it. After that, initCTU
 * resets the picture's record of a CTU and initSubCU a work record for a CU inside it. Finished
 * quarters move up with copyPartFrom and a decided CU enters the picture through copyToPic;
 * copyFromPic and updatePic load it again and store the re-coded result. The copies rely on
 * z-order, which makes a CU one contiguous run of the CTU's arrays, and the bulk clears on the
 * arrays being adjacent in the pool.
 */
#include "zorv/common/cudata.h"

#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv {

namespace {

// The size is a template argument, so each instance has a plain function address that initialize
// can bind to a record, with a length known at compile time.
template<int N>
void copyBytes(uint8_t* dst, const uint8_t* src) { memcpy(dst, src, N); }

template<int N>
void bcastBytes(uint8_t* dst, uint8_t val)
{
    if (N == 1)
        *dst = val;
    else
        memset(dst, val, N);
}

// Arrays in pool order that are present in every colour format, and the run
// lengths the initialisers clear.
enum
{
    // One byte for each array from qp to chromaIntraMode. 4:0:0 drops four of them:
    // transformSkip[1], transformSkip[2], cbf[1] and cbf[2].
    BYTES_PER_PART_CHROMA = 21,
    BYTES_PER_PART_400    = 17,
    // Array counts, multiplied by numPartitions to get bytes. They must follow the layout in
    // initialize: depth is array 6 and cbf[2] is array 19, so 14 arrays; with 4:0:0 cbf[0] is
    // array 15, so 10.
    CTU_CLEAR_CHROMA = 14, CTU_CLEAR_400 = 10,    // depth .. cbf[2] / cbf[0]
    // One less than the CTU runs, because initSubCU fills depth with a value of its own and starts
    // clearing at predMode.
    SUB_CLEAR_CHROMA = 13, SUB_CLEAR_400 = 9      // predMode .. cbf[2] / cbf[0]
};

// 4:4:4 and 4:0:0 both give shift 0, so callers must test for Chroma400 separately before sizing
// chroma.
inline uint32_t shiftH(uint32_t csp) { return (csp == Chroma420 || csp == Chroma422) ? 1 : 0; }
inline uint32_t shiftV(uint32_t csp) { return csp == Chroma420 ? 1 : 0; }

} // anonymous namespace

uint32_t CUDataMemPool::coeffsPerInstance(uint32_t depth, uint32_t csp, uint32_t ctuSize)
{
    const uint32_t lumaCoeffs = (ctuSize >> depth) * (ctuSize >> depth);
    // A 32x32 CU has 1024 luma coefficients. 4:2:0 adds 2 * 256 for 1536 in all, 4:2:2 adds 2 *
    // 512 for 2048, and 4:4:4 adds 2 * 1024 for 3072.
    return csp == Chroma400 ? lumaCoeffs : lumaCoeffs + 2 * (lumaCoeffs >> (shiftH(csp) + shiftV(csp)));
}

bool CUDataMemPool::create(uint32_t depth, uint32_t csp, uint32_t ctuSize, uint32_t instances, bool withCoeffs)
{
    // Every depth quarters the partition count: a 64x64 CTU has 16 * 16 = 256 at depth 0, 64 at
    // depth 1 and 4 at depth 3.
    const uint32_t parts = ((ctuSize / UNIT_SIZE) * (ctuSize / UNIT_SIZE)) >> (2 * depth);
    const uint32_t bytesPerPart = csp == Chroma400 ? BYTES_PER_PART_400 : BYTES_PER_PART_CHROMA;

    // The && chain stops at the first failure, so later blocks are not attempted and keep the
    // pointer value they had, null after construction.
    return picAllocArray(byteBlock, bytesPerPart * parts * instances, false) &&
           (!withCoeffs || picAllocArray(coeffBlock, coeffsPerInstance(depth, csp, ctuSize) * instances, false)) &&
           picAllocArray(mvBlock, 4 * parts * instances, true) &&
           picAllocArray(distortionBlock, parts * instances, false);
}

void CUDataMemPool::destroy()
{
    zorv_free(byteBlock);
    zorv_free(coeffBlock);
    zorv_free(mvBlock);
    zorv_free(distortionBlock);
    byteBlock = nullptr;
    // Besides marking the block as released, null is what initialize reads as a pool without
    // coefficients.
    coeffBlock = nullptr;
    mvBlock = nullptr;
    distortionBlock = nullptr;
}

// The empty depthFill matters beyond tidiness: initialize tests its first entry to see whether the
// table has been bound.
CUData::CUData()
    : depthFill(), unitsPerSide(0), dynamicRdFlag(false), frameData(nullptr), slice(nullptr),
      copyAll(nullptr), fillAll(nullptr), copyQuarter(nullptr), fillQuarter(nullptr),
      ctuAddr(0), ctuPartIdx(0), pelX(0), pelY(0), numPartitions(0), chromaFormat(0),
      chromaShiftH(0), chromaShiftV(0), firstRowInSlice(0), lastRowInSlice(0), lastCtuInSlice(0),
      qp(nullptr), log2Size(nullptr), lumaIntraMode(nullptr), losslessFlag(nullptr), refIndex(),
      depth(nullptr), predMode(nullptr), partMode(nullptr), mergeFlag(nullptr), interDir(nullptr),
      mvpIndex(), tuDepth(nullptr), transformSkip(), cbf(), chromaIntraMode(nullptr),
      distortion(nullptr), coeff(), nodeTuDepth(), mv(), mvd(), ctuAboveLeft(nullptr),
      ctuAboveRight(nullptr), ctuAbove(nullptr), ctuLeft(nullptr), meanQp(0.0), ssimAcNorm(), ssimDcNorm()
{}

void CUData::initialize(const CUDataMemPool& pool, uint32_t cuDepth, const zorv_param& param, int instance)
{
    chromaFormat = param.inputCsp;
    chromaShiftH = shiftH(chromaFormat);
    chromaShiftV = shiftV(chromaFormat);

    const uint32_t units = param.ctu / UNIT_SIZE;
    // numPartitions has to be set before attachCoeffs runs at the end, since the chroma offsets
    // are computed from it.
    const uint32_t N = numPartitions = (units * units) >> (2 * cuDepth);

    // Depends on the CTU size alone, not on this record's depth, so it is bound once. unitsPerSide
    // is set here too, and log2CtuSize derives from it.
    if (!depthFill[0])
    {
        unitsPerSide = units;
        switch (g_log2Size[param.ctu])
        {
        case 6:
            depthFill[0] = bcastBytes<256>; depthFill[1] = bcastBytes<64>; depthFill[2] = bcastBytes<16>;
            depthFill[3] = bcastBytes<4>;   depthFill[4] = bcastBytes<1>;
            break;
        case 5:
            depthFill[0] = bcastBytes<64>;  depthFill[1] = bcastBytes<16>; depthFill[2] = bcastBytes<4>;
            // A 32x32 CTU reaches one 4x4 partition at depth 3, so depth 4 has no fill function
            // and must not be called.
            depthFill[3] = bcastBytes<1>;   depthFill[4] = nullptr;
            break;
        case 4:
            depthFill[0] = bcastBytes<16>;  depthFill[1] = bcastBytes<4>;  depthFill[2] = bcastBytes<1>;
            depthFill[3] = nullptr;         depthFill[4] = nullptr;
            break;
        default:
            break;
        }
    }

    // Binds the functions to this record's own size. They keep that size even when numPartitions
    // is assigned later, so a record may only be used for CUs of the depth it was initialized
    // with.
    switch (N)
    {
    case 256: copyAll = copyBytes<256>; fillAll = bcastBytes<256>; copyQuarter = copyBytes<64>; fillQuarter = bcastBytes<64>; break;
    case 64:  copyAll = copyBytes<64>;  fillAll = bcastBytes<64>;  copyQuarter = copyBytes<16>; fillQuarter = bcastBytes<16>; break;
    case 16:  copyAll = copyBytes<16>;  fillAll = bcastBytes<16>;  copyQuarter = copyBytes<4>;  fillQuarter = bcastBytes<4>;  break;
    // An 8x8 CU has four partitions and no sub-CUs, so copyPartFrom and setEmptyPart cannot be
    // used on such a record.
    case 4:   copyAll = copyBytes<4>;   fillAll = bcastBytes<4>;   copyQuarter = nullptr;       fillQuarter = nullptr;       break;
    default:  break;
    }

    const bool hasChroma = chromaFormat != Chroma400;
    // Instances lie back to back. With chroma and N = 64, instance 2 starts at byte 21 * 64 * 2 =
    // 2688.
    uint8_t* base = pool.byteBlock + (hasChroma ? BYTES_PER_PART_CHROMA : BYTES_PER_PART_400) * N * instance;
    // The order of these assignments is a contract: initCTU and initSubCU clear several arrays
    // with one memset, and initLosslessCU copies the whole run starting at qp.
    qp               = (int8_t*)base;
    log2Size         = base + 1 * N;
    lumaIntraMode    = base + 2 * N;
    losslessFlag     = base + 3 * N;
    refIndex[0]      = (int8_t*)base + 4 * N;
    refIndex[1]      = (int8_t*)base + 5 * N;
    depth            = base + 6 * N;
    predMode         = base + 7 * N;
    partMode         = base + 8 * N;
    mergeFlag        = base + 9 * N;
    interDir         = base + 10 * N;
    mvpIndex[0]      = base + 11 * N;
    mvpIndex[1]      = base + 12 * N;
    tuDepth          = base + 13 * N;
    transformSkip[0] = base + 14 * N;
    if (hasChroma)
    {
        transformSkip[1] = base + 15 * N;
        transformSkip[2] = base + 16 * N;
        cbf[0]           = base + 17 * N;
        cbf[1]           = base + 18 * N;
        cbf[2]           = base + 19 * N;
        chromaIntraMode  = base + 20 * N;
    }
    else
    {
        transformSkip[1] = transformSkip[2] = nullptr;
        // Closing the gap keeps depth to cbf[0] contiguous for the clears. chromaIntraMode exists
        // here as well, which is why the reset and load code fills it without checking the format.
        cbf[0]           = base + 15 * N;
        cbf[1] = cbf[2]  = nullptr;
        chromaIntraMode  = base + 16 * N;
    }

    MV* mvBase = pool.mvBlock + 4 * N * instance;
    mv[0]  = mvBase;
    mv[1]  = mvBase + N;
    mvd[0] = mvBase + 2 * N;
    mvd[1] = mvBase + 3 * N;
    distortion = pool.distortionBlock + N * instance;

    for (int i = 0; i < 3; i++)
        ssimAcNorm[i] = ssimDcNorm[i] = 0;
    const uint32_t perInstance = CUDataMemPool::coeffsPerInstance(cuDepth, chromaFormat, param.ctu);
    // With no coefficient block the record holds null coefficient pointers until attachCoeffs is
    // called with one; the copy methods that move coefficients need it attached by then.
    attachCoeffs(pool.coeffBlock ? pool.coeffBlock + perInstance * instance : nullptr);
}

void CUData::attachCoeffs(int16_t* block)
{
    coeff[0] = block;
    coeff[1] = coeff[2] = nullptr;
    if (block && chromaFormat != Chroma400)
    {
        // Sixteen coefficients per 4x4 partition. For a 32x32 CU in 4:2:0, L is 1024, so coeff[1]
        // starts at 1024 and coeff[2] at 1024 + 256 = 1280.
        const uint32_t L = numPartitions * UNIT_SIZE * UNIT_SIZE;
        coeff[1] = block + L;
        coeff[2] = coeff[1] + (L >> (chromaShiftH + chromaShiftV));
    }
}

void CUData::initCTU(const Frame& frame, uint32_t cuAddr, int qpVal, uint32_t firstRow, uint32_t lastRow,
                     uint32_t lastCtu)
{
    frameData = frame.encData;
    slice = frameData->slice;
    ctuAddr = cuAddr;
    const uint32_t widthInCtus = slice->sps->numCtuInWidth;
    const uint32_t log2Ctu = log2CtuSize();
    // With 10 CTUs per row and 64x64 CTUs, address 23 is column 3, row 2, so the position is (192,
    // 128).
    pelX = (cuAddr % widthInCtus) << log2Ctu;
    pelY = (cuAddr / widthInCtus) << log2Ctu;
    ctuPartIdx = 0;
    numPartitions = unitsPerSide * unitsPerSide;
    firstRowInSlice = (uint8_t)firstRow;
    lastRowInSlice = (uint8_t)lastRow;
    lastCtuInSlice = (uint8_t)lastCtu;

    // fillAll covers a whole CTU only on a record initialized at depth 0, as the picture's records
    // are.
    fillAll((uint8_t*)qp, (uint8_t)qpVal);
    fillAll(log2Size, (uint8_t)log2Ctu);
    fillAll(lumaIntraMode, INTRA_MODE_UNSET);
    fillAll(chromaIntraMode, INTRA_MODE_UNSET);
    fillAll(losslessFlag, (uint8_t)frame.param->lossless);
    // refIndex lies ahead of depth, so the memset below does not reach it. In an intra slice the
    // entries are left as they were.
    if (!slice->isIntra())
    {
        fillAll((uint8_t*)refIndex[0], (uint8_t)-1);
        fillAll((uint8_t*)refIndex[1], (uint8_t)-1);
    }

    const bool hasChroma = frame.param->inputCsp != Chroma400;
    // One call clears depth through the last cbf array. Zero means MODE_NONE, PART_2Nx2N, no merge
    // and no residual. chromaIntraMode sits just past the run and keeps the unset value filled
    // above.
    memset(depth, 0, (hasChroma ? CTU_CLEAR_CHROMA : CTU_CLEAR_400) * numPartitions);

    for (int i = 0; i < NUM_TU_DEPTH_NODES; i++)
        nodeTuDepth[i] = -1;
    dynamicRdFlag = false;

    const CUData* ctus = frameData->picCTU;
    // Set before the above neighbours because ctuAboveLeft is derived from it. Column 0 has no
    // left CTU.
    ctuLeft = (cuAddr % widthInCtus) ? &ctus[cuAddr - 1] : nullptr;
    // The row above is treated as unavailable in the first CTU row of the picture and also when
    // the caller flags the first row of a slice.
    if (cuAddr < widthInCtus || firstRow)
    {
        ctuAbove = ctuAboveLeft = ctuAboveRight = nullptr;
    }
    else
    {
        ctuAbove = &ctus[cuAddr - widthInCtus];
        ctuAboveLeft = ctuLeft ? &ctus[cuAddr - widthInCtus - 1] : nullptr;
        // The last column has nothing above-right. With 10 CTUs per row, address 23 gets 13 above,
        // 12 above-left and 14 above-right.
        ctuAboveRight = (cuAddr % widthInCtus) < widthInCtus - 1 ? &ctus[cuAddr - widthInCtus + 1] : nullptr;
    }

    memset(distortion, 0, numPartitions * sizeof(uint32_t));
}

// Takes position, slice and neighbours from the CTU record, then resets the decision arrays.
// numPartitions is not set here, so it must already match geom. Motion vectors and coefficients
// keep their old contents until mode decision writes them.
void CUData::initSubCU(const CUData& ctu, const CUGeom& geom, int qpVal)
{
    ctuPartIdx = geom.firstPartIdx;
    frameData = ctu.frameData;
    slice = ctu.slice;
    ctuAddr = ctu.ctuAddr;
    ctuAboveLeft = ctu.ctuAboveLeft;
    ctuAboveRight = ctu.ctuAboveRight;
    ctuAbove = ctu.ctuAbove;
    ctuLeft = ctu.ctuLeft;
    firstRowInSlice = ctu.firstRowInSlice;
    lastRowInSlice = ctu.lastRowInSlice;
    lastCtuInSlice = ctu.lastCtuInSlice;
    for (int i = 0; i < 3; i++)
    {
        ssimAcNorm[i] = ctu.ssimAcNorm[i];
        ssimDcNorm[i] = ctu.ssimDcNorm[i];
    }
    // The tables turn a z-order index into a luma offset inside the CTU: partition 64 of a 64x64
    // CTU is the top-right 32x32 block, so it adds 32 to pelX and 0 to pelY.
    pelX = ctu.pelX + g_zscanToPelX[geom.firstPartIdx];
    pelY = ctu.pelY + g_zscanToPelY[geom.firstPartIdx];

    fillAll((uint8_t*)qp, (uint8_t)qpVal);
    fillAll(log2Size, (uint8_t)geom.log2Size);
    fillAll(lumaIntraMode, INTRA_MODE_UNSET);
    fillAll(chromaIntraMode, INTRA_MODE_UNSET);
    fillAll(losslessFlag, (uint8_t)frameData->param->lossless);
    fillAll((uint8_t*)refIndex[0], (uint8_t)-1);
    fillAll((uint8_t*)refIndex[1], (uint8_t)-1);
    fillAll(depth, (uint8_t)geom.depth);

    // Starts after depth, which was just filled. The resulting MODE_NONE is what a quarter outside
    // the picture goes on holding after setEmptyPart.
    memset(predMode, 0, (ctu.chromaFormat != Chroma400 ? SUB_CLEAR_CHROMA : SUB_CLEAR_400) * numPartitions);
    memset(distortion, 0, numPartitions * sizeof(uint32_t));
}

void CUData::copyPartFrom(const CUData& subCU, const CUGeom& childGeom, uint32_t subPartIdx)
{
    const uint32_t n = childGeom.numPartitions;
    // The child's arrays start at its own partition 0, so only the destination is offset. Quarter
    // 3 of a 64x64 CU has n = 64 and lands at 192. n must equal a quarter of this record's
    // partitions, the size copyQuarter is bound to.
    const uint32_t offset = n * subPartIdx;

    firstRowInSlice = subCU.firstRowInSlice;
    lastCtuInSlice = subCU.lastCtuInSlice;

    copyQuarter((uint8_t*)qp + offset, (const uint8_t*)subCU.qp);
    copyQuarter(log2Size + offset, subCU.log2Size);
    copyQuarter(lumaIntraMode + offset, subCU.lumaIntraMode);
    copyQuarter(losslessFlag + offset, subCU.losslessFlag);
    copyQuarter((uint8_t*)refIndex[0] + offset, (const uint8_t*)subCU.refIndex[0]);
    copyQuarter((uint8_t*)refIndex[1] + offset, (const uint8_t*)subCU.refIndex[1]);
    copyQuarter(depth + offset, subCU.depth);
    copyQuarter(predMode + offset, subCU.predMode);
    copyQuarter(partMode + offset, subCU.partMode);
    copyQuarter(mergeFlag + offset, subCU.mergeFlag);
    copyQuarter(interDir + offset, subCU.interDir);
    copyQuarter(mvpIndex[0] + offset, subCU.mvpIndex[0]);
    copyQuarter(mvpIndex[1] + offset, subCU.mvpIndex[1]);
    copyQuarter(tuDepth + offset, subCU.tuDepth);
    copyQuarter(transformSkip[0] + offset, subCU.transformSkip[0]);
    copyQuarter(cbf[0] + offset, subCU.cbf[0]);

    memcpy(mv[0] + offset, subCU.mv[0], n * sizeof(MV));
    memcpy(mv[1] + offset, subCU.mv[1], n * sizeof(MV));
    memcpy(mvd[0] + offset, subCU.mvd[0], n * sizeof(MV));
    memcpy(mvd[1] + offset, subCU.mvd[1], n * sizeof(MV));
    memcpy(distortion + offset, subCU.distortion, n * sizeof(uint32_t));

    // Derived from the CTU size and the child's depth: 1 << (2 * (6 - 1)) = 1024 for a 32x32
    // child. Quarter 3 then starts at 3072, which is 16 * 192 and so matches the partition offset.
    const uint32_t lumaCoeffs = 1u << (2 * (log2CtuSize() - childGeom.depth));
    memcpy(coeff[0] + subPartIdx * lumaCoeffs, subCU.coeff[0], lumaCoeffs * sizeof(int16_t));

    if (subCU.chromaFormat != Chroma400)
    {
        copyQuarter(transformSkip[1] + offset, subCU.transformSkip[1]);
        copyQuarter(transformSkip[2] + offset, subCU.transformSkip[2]);
        copyQuarter(cbf[1] + offset, subCU.cbf[1]);
        copyQuarter(cbf[2] + offset, subCU.cbf[2]);
        copyQuarter(chromaIntraMode + offset, subCU.chromaIntraMode);

        // Chroma scales by the same shifts as in attachCoeffs. For the 32x32 child in 4:2:0 that
        // is 256 values, with quarter 3 at 768.
        const uint32_t chromaCoeffs = lumaCoeffs >> (chromaShiftH + chromaShiftV);
        memcpy(coeff[1] + subPartIdx * chromaCoeffs, subCU.coeff[1], chromaCoeffs * sizeof(int16_t));
        memcpy(coeff[2] + subPartIdx * chromaCoeffs, subCU.coeff[2], chromaCoeffs * sizeof(int16_t));
    }
}

// Writes just the two size arrays, relying on an earlier initSubCU for the rest of the quarter,
// such as zero distortion and unset intra modes.
void CUData::setEmptyPart(const CUGeom& childGeom, uint32_t subPartIdx)
{
    const uint32_t offset = childGeom.numPartitions * subPartIdx;
    fillQuarter(depth + offset, (uint8_t)childGeom.depth);
    fillQuarter(log2Size + offset, (uint8_t)childGeom.log2Size);
}

void CUData::initLosslessCU(const CUData& cu, const CUGeom& geom)
{
    frameData = cu.frameData;
    slice = cu.slice;
    ctuAddr = cu.ctuAddr;
    pelX = cu.pelX;
    pelY = cu.pelY;
    ctuAboveLeft = cu.ctuAboveLeft;
    ctuAboveRight = cu.ctuAboveRight;
    ctuAbove = cu.ctuAbove;
    ctuLeft = cu.ctuLeft;
    ctuPartIdx = geom.firstPartIdx;
    numPartitions = geom.numPartitions;

    const bool hasChroma = cu.chromaFormat != Chroma400;
    const uint32_t N = numPartitions;
    // A single copy moves all the byte arrays because they are adjacent. Both records must come
    // from pools of the same depth and colour format, or the arrays would not line up.
    memcpy(qp, cu.qp, (hasChroma ? BYTES_PER_PART_CHROMA : BYTES_PER_PART_400) * N);
    memcpy(mv[0], cu.mv[0], N * sizeof(MV));
    memcpy(mv[1], cu.mv[1], N * sizeof(MV));
    memcpy(mvd[0], cu.mvd[0], N * sizeof(MV));
    memcpy(mvd[1], cu.mvd[1], N * sizeof(MV));
    memcpy(distortion, cu.distortion, N * sizeof(uint32_t));

    // These fills must follow the bulk copy, which would otherwise overwrite them. Partitioning
    // and motion are kept, while the transform results are reset; coefficients are not copied.
    fillAll(losslessFlag, 1);
    // The mask drops the skip bit: MODE_SKIP (5) & 3 gives MODE_INTER (1), since a skipped CU
    // could not carry the residual that re-coding produces. Partition 0 speaks for the whole CU,
    // which has one prediction mode.
    fillAll(predMode, cu.predMode[0] & (MODE_INTER | MODE_INTRA));
    fillAll(tuDepth, 0);
    fillAll(cbf[0], 0);
    fillAll(transformSkip[0], 0);
    if (hasChroma)
    {
        // Unsets the chroma mode taken over by the bulk copy, so it has to be chosen again.
        fillAll(chromaIntraMode, INTRA_MODE_UNSET);
        fillAll(cbf[1], 0);
        fillAll(cbf[2], 0);
        fillAll(transformSkip[1], 0);
        fillAll(transformSkip[2], 0);
    }
}

// The coefficients of the CU and, for chroma pictures when withChroma, its
// chroma transform-skip, cbf and intra-mode arrays, into the CTU record.
void CUData::writeResidualToPic(CUData& ctu, uint32_t cuDepth, bool withChroma) const
{
    const uint32_t p = ctuPartIdx;
    const uint32_t lumaCoeffs = 1u << (2 * (log2CtuSize() - cuDepth));
    // Coefficients follow the partitions in z-order, 16 to each, so a CU at partition 64 starts at
    // 1024 in the CTU's luma block.
    memcpy(ctu.coeff[0] + 16 * p, coeff[0], lumaCoeffs * sizeof(int16_t));

    if (ctu.chromaFormat != Chroma400 && withChroma)
    {
        copyAll(ctu.transformSkip[1] + p, transformSkip[1]);
        copyAll(ctu.transformSkip[2] + p, transformSkip[2]);
        copyAll(ctu.cbf[1] + p, cbf[1]);
        copyAll(ctu.cbf[2] + p, cbf[2]);
        copyAll(ctu.chromaIntraMode + p, chromaIntraMode);

        const uint32_t shift = chromaShiftH + chromaShiftV;
        const uint32_t chromaCoeffs = lumaCoeffs >> shift;
        // The luma offset scaled down for chroma: partition 64 gives 1024 >> 2 = 256 in 4:2:0 and
        // 1024 >> 1 = 512 in 4:2:2.
        memcpy(ctu.coeff[1] + ((16 * p) >> shift), coeff[1], chromaCoeffs * sizeof(int16_t));
        memcpy(ctu.coeff[2] + ((16 * p) >> shift), coeff[2], chromaCoeffs * sizeof(int16_t));
    }
}

void CUData::copyToPic(uint32_t cuDepth) const
{
    // The method is const because this record stays unchanged; the target is reached through
    // frameData. ctuPartIdx selects the range written, so a 16x16 CU at partition 48 touches
    // entries 48 to 63 and leaves its neighbours alone.
    CUData& ctu = frameData->picCTU[ctuAddr];
    const uint32_t p = ctuPartIdx;

    copyAll((uint8_t*)ctu.qp + p, (const uint8_t*)qp);
    copyAll(ctu.log2Size + p, log2Size);
    copyAll(ctu.lumaIntraMode + p, lumaIntraMode);
    copyAll(ctu.losslessFlag + p, losslessFlag);
    copyAll((uint8_t*)ctu.refIndex[0] + p, (const uint8_t*)refIndex[0]);
    copyAll((uint8_t*)ctu.refIndex[1] + p, (const uint8_t*)refIndex[1]);
    copyAll(ctu.depth + p, depth);
    copyAll(ctu.predMode + p, predMode);
    copyAll(ctu.partMode + p, partMode);
    copyAll(ctu.mergeFlag + p, mergeFlag);
    copyAll(ctu.interDir + p, interDir);
    copyAll(ctu.mvpIndex[0] + p, mvpIndex[0]);
    copyAll(ctu.mvpIndex[1] + p, mvpIndex[1]);
    copyAll(ctu.tuDepth + p, tuDepth);
    copyAll(ctu.transformSkip[0] + p, transformSkip[0]);
    copyAll(ctu.cbf[0] + p, cbf[0]);

    memcpy(ctu.mv[0] + p, mv[0], numPartitions * sizeof(MV));
    memcpy(ctu.mv[1] + p, mv[1], numPartitions * sizeof(MV));
    memcpy(ctu.mvd[0] + p, mvd[0], numPartitions * sizeof(MV));
    memcpy(ctu.mvd[1] + p, mvd[1], numPartitions * sizeof(MV));
    memcpy(ctu.distortion + p, distortion, numPartitions * sizeof(uint32_t));

    // Passing true leaves the chroma decision to the CTU record's own format.
    writeResidualToPic(ctu, cuDepth, true);
}

// Neighbour CTU pointers, slice row flags and coefficients are not loaded and keep their earlier
// values in this record.
void CUData::copyFromPic(const CUData& ctu, const CUGeom& geom, int csp, bool copyQp)
{
    frameData = ctu.frameData;
    slice = ctu.slice;
    ctuAddr = ctu.ctuAddr;
    const uint32_t p = geom.firstPartIdx;
    pelX = ctu.pelX + g_zscanToPelX[p];
    pelY = ctu.pelY + g_zscanToPelY[p];
    ctuPartIdx = p;
    // Must equal the size copyAll was bound to in initialize, as the byte arrays are copied with
    // that fixed size and the motion arrays with this count.
    numPartitions = geom.numPartitions;

    // When the QP is not copied, the record keeps the one it already holds, so a caller can set a
    // new QP beforehand.
    if (copyQp)
        copyAll((uint8_t*)qp, (const uint8_t*)ctu.qp + p);
    copyAll(log2Size, ctu.log2Size + p);
    copyAll(lumaIntraMode, ctu.lumaIntraMode + p);
    copyAll(losslessFlag, ctu.losslessFlag + p);
    copyAll((uint8_t*)refIndex[0], (const uint8_t*)ctu.refIndex[0] + p);
    copyAll((uint8_t*)refIndex[1], (const uint8_t*)ctu.refIndex[1] + p);
    copyAll(depth, ctu.depth + p);
    copyAll(partMode, ctu.partMode + p);
    copyAll(mergeFlag, ctu.mergeFlag + p);
    copyAll(interDir, ctu.interDir + p);
    copyAll(mvpIndex[0], ctu.mvpIndex[0] + p);
    copyAll(mvpIndex[1], ctu.mvpIndex[1] + p);
    copyAll(chromaIntraMode, ctu.chromaIntraMode + p);
    // Reduces skip to plain inter, as initLosslessCU does, so that re-coding may produce residual.
    fillAll(predMode, ctu.predMode[p] & (MODE_INTER | MODE_INTRA));

    memcpy(mv[0], ctu.mv[0] + p, numPartitions * sizeof(MV));
    memcpy(mv[1], ctu.mv[1] + p, numPartitions * sizeof(MV));
    memcpy(mvd[0], ctu.mvd[0] + p, numPartitions * sizeof(MV));
    memcpy(mvd[1], ctu.mvd[1] + p, numPartitions * sizeof(MV));
    memcpy(distortion, ctu.distortion + p, numPartitions * sizeof(uint32_t));

    fillAll(tuDepth, 0);
    fillAll(transformSkip[0], 0);
    fillAll(cbf[0], 0);
    if (csp != Chroma400)
    {
        fillAll(transformSkip[1], 0);
        fillAll(transformSkip[2], 0);
        fillAll(cbf[1], 0);
        fillAll(cbf[2], 0);
    }
}

// Stores just what re-coding can change. Partitioning, motion and luma intra modes in the CTU
// record stay as copyToPic left them, so that call has to come first.
void CUData::updatePic(uint32_t cuDepth, int csp) const
{
    CUData& ctu = frameData->picCTU[ctuAddr];
    const uint32_t p = ctuPartIdx;

    copyAll((uint8_t*)ctu.qp + p, (const uint8_t*)qp);
    copyAll(ctu.transformSkip[0] + p, transformSkip[0]);
    // Written back because copyFromPic removed the skip bit from this record, and re-coding may
    // have settled on a different mode.
    copyAll(ctu.predMode + p, predMode);
    copyAll(ctu.tuDepth + p, tuDepth);
    copyAll(ctu.cbf[0] + p, cbf[0]);

    writeResidualToPic(ctu, cuDepth, csp != Chroma400);
}

void CUData::calcCTUGeoms(uint32_t ctuWidth, uint32_t ctuHeight, uint32_t maxCUSize, uint32_t minCUSize,
                          CUGeom geoms[MAX_CU_GEOMS])
{
    const uint32_t log2Ctu = g_log2Size[maxCUSize];
    const uint32_t log2Min = g_log2Size[minCUSize];
    uint32_t start = 0;

    // Compared as a sum so that the unsigned values cannot wrap below zero. A 64x64 CTU with 8x8
    // minimum runs depths 0 to 3, starting at nodes 0, 1, 5 and 21.
    for (uint32_t d = 0; log2Ctu >= log2Min + d; d++)
    {
        const uint32_t log2Block = log2Ctu - d;
        const uint32_t blockSize = 1u << log2Block;
        const uint32_t sidesPerDepth = 1u << d;

        for (uint32_t j = 0; j < sidesPerDepth; j++)
            for (uint32_t i = 0; i < sidesPerDepth; i++)
            {
                const uint32_t x = i * blockSize, y = j * blockSize;
                const uint32_t zIdx = g_depthScanIdx[j][i];
                const uint32_t index = start + zIdx;
                CUGeom& g = geoms[index];

                g.log2Size = log2Block;
                g.depth = d;
                g.nodeIndex = index;
                // Distance from this node to its first child. For depth 1, z-index 2: start is 1
                // and index 3, so 1 + 4 + 8 - 3 = 10 and the children are nodes 13 to 16. At the
                // smallest size the result points past the filled nodes, so check GEOM_LEAF before
                // following it.
                g.childOffset = start + sidesPerDepth * sidesPerDepth + 4 * zIdx - index;
                // The table is indexed in 8x8 units, each holding four partitions. For x = 32, y =
                // 0 it gives 16, hence partition 64.
                g.firstPartIdx = 4 * g_depthScanIdx[y >> 3][x >> 3];
                // 2 * log2Ctu - 4 is the log2 of the CTU's 4x4 block count: 256 for a 64x64 CTU,
                // then 64 at depth 1.
                g.numPartitions = (1u << (2 * log2Ctu - 4)) >> (2 * d);

                const bool leaf = log2Block == log2Min;
                const bool present = x < ctuWidth && y < ctuHeight;
                // With 40 visible columns, the 32x32 node at x = 32 starts inside but ends at 64,
                // so it must split. The 8x8 node at x = 32 ends exactly at 40 and does not cross,
                // and the one at x = 40 is not present.
                const bool crosses = x + blockSize > ctuWidth || y + blockSize > ctuHeight;
                // Assigned rather than merged, so the array needs no clearing when it is reused
                // for another CTU shape. A leaf gets no split flag even if it crosses the edge, as
                // there is no smaller size.
                g.flags = (leaf ? GEOM_LEAF : 0) | (present ? GEOM_PRESENT : 0) |
                          (present && !leaf && crosses ? GEOM_SPLIT_MANDATORY | GEOM_SPLIT : 0);
            }
        // Moves past this depth's nodes, so the next depth begins where the childOffset values
        // above point.
        start += sidesPerDepth * sidesPerDepth;
    }
}

} // namespace zorv
