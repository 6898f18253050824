// What the encoder decides for one CTU, or for one CU under decision, stored
// per 4x4 luma partition in z-order (index 0 of a record is its own first
// partition); the memory pools its arrays are carved from; and the geometry
// of a CTU's coding quadtree.
#ifndef ZORV_CUDATA_H
#define ZORV_CUDATA_H

#include <cstdint>

#include "mv.h"
#include "partitiontables.h"

struct zorv_param;

namespace zorv {

class Frame;
class FrameData;
class Slice;

enum PredMode
{
    MODE_NONE  = 0,    // not coded (outside the picture)
    MODE_INTER = 1,
    MODE_INTRA = 2,
    MODE_SKIP  = 5     // inter with the skip bit 4 set
};

// H.265 part_mode.
enum PartMode
{
    PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_NxN,
    PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N,
    NUM_PART_MODES
};

enum
{
    DM_CHROMA_IDX    = 36,     // chroma intra mode derived from luma
    INTRA_MODE_UNSET = 255,    // luma or chroma intra mode not set yet
    MAX_CU_GEOMS     = 85,     // 1 + 4 + 16 + 64 quadtree nodes
    NUM_TU_DEPTH_NODES = 21    // quadtree nodes of 16x16 and larger
};

// Node flags of CUGeom.
enum
{
    GEOM_PRESENT         = 1 << 1,   // top-left sample inside the visible area
    GEOM_SPLIT_MANDATORY = 1 << 2,   // present, not a leaf, reaching past the visible area
    GEOM_LEAF            = 1 << 3,   // smallest CU size
    GEOM_SPLIT           = 1 << 4    // set together with GEOM_SPLIT_MANDATORY
};

// One node of a CTU's coding quadtree. Nodes are stored depth by depth, in
// z-order within a depth; the four children of a node lie one after another
// at nodeIndex + childOffset.
struct CUGeom
{
    uint32_t log2Size;
    uint32_t childOffset;
    uint32_t firstPartIdx;    // z-order index of the first 4x4 partition in the CTU
    uint32_t numPartitions;
    uint32_t flags;
    uint32_t depth;
    uint32_t nodeIndex;
};

// Fixed-size byte copy and fill functions, bound by partition count.
typedef void (*cucopy_t)(uint8_t* dst, const uint8_t* src);
typedef void (*cubcast_t)(uint8_t* dst, uint8_t val);

// Memory of `instances` records of one depth. Instance k takes the k-th slice
// of each block. Owned by the frame data (depth 0, one instance per CTU) or
// by a mode-decision worker (14 per depth).
struct CUDataMemPool
{
    uint8_t*  byteBlock;        // 21 bytes per partition (17 for 4:0:0)
    int16_t*  coeffBlock;
    MV*       mvBlock;          // mv[0], mv[1], mvd[0], mvd[1]; zero-filled at creation
    uint32_t* distortionBlock;

    CUDataMemPool() : byteBlock(nullptr), coeffBlock(nullptr), mvBlock(nullptr), distortionBlock(nullptr) {}

    // False (after logging the failed allocation) when a block cannot be
    // obtained; destroy releases what was.
    bool create(uint32_t depth, uint32_t csp, uint32_t ctuSize, uint32_t instances);
    void destroy();
};

class CUData
{
public:
    cubcast_t depthFill[5];     // fills a whole CU of depth 0..4
    uint32_t  unitsPerSide;     // 4x4 units along a CTU side
    bool      dynamicRdFlag;
    FrameData*   frameData;     // whose picCTU holds this CU's CTU record
    const Slice* slice;

    cucopy_t  copyAll;          // numPartitions bytes
    cubcast_t fillAll;
    cucopy_t  copyQuarter;      // numPartitions / 4 bytes; none for 4 partitions
    cubcast_t fillQuarter;

    uint32_t  ctuAddr;          // raster address of the CTU
    uint32_t  ctuPartIdx;       // first partition of this CU within its CTU
    uint32_t  pelX;             // luma position of the CU in the picture
    uint32_t  pelY;
    uint32_t  numPartitions;
    uint32_t  chromaFormat;
    uint32_t  chromaShiftH;
    uint32_t  chromaShiftV;
    uint8_t   firstRowInSlice;
    uint8_t   lastRowInSlice;
    uint8_t   lastCtuInSlice;

    // Per-partition arrays, adjacent in the pool in this order (with 4:0:0 the
    // chroma-only arrays are none and the others close up: 0..14, cbf[0],
    // chromaIntraMode). Runs of them are cleared or copied in one call.
    int8_t*   qp;
    uint8_t*  log2Size;
    uint8_t*  lumaIntraMode;
    uint8_t*  losslessFlag;
    int8_t*   refIndex[2];      // -1: list not used
    uint8_t*  depth;
    uint8_t*  predMode;
    uint8_t*  partMode;
    uint8_t*  mergeFlag;
    uint8_t*  interDir;         // bit 0 list 0, bit 1 list 1
    uint8_t*  mvpIndex[2];
    uint8_t*  tuDepth;
    uint8_t*  transformSkip[3];
    uint8_t*  cbf[3];           // one bit per transform-tree level
    uint8_t*  chromaIntraMode;

    uint32_t* distortion;
    int16_t*  coeff[3];         // luma: 16 per partition; chroma by subsampling
    int8_t    nodeTuDepth[NUM_TU_DEPTH_NODES];  // per quadtree node >= 16x16; -1 not recorded
    MV*       mv[2];
    MV*       mvd[2];

    const CUData* ctuAboveLeft;
    const CUData* ctuAboveRight;
    const CUData* ctuAbove;
    const CUData* ctuLeft;

    double    meanQp;
    uint64_t  ssimAcNorm[3];
    uint64_t  ssimDcNorm[3];

    CUData();

    // Binds the copy and fill functions and carves the arrays of `instance`
    // from a pool of this depth. Once per record.
    void initialize(const CUDataMemPool& pool, uint32_t depth, const zorv_param& param, int instance);

    // Resets a frame's CTU record before mode decision of that CTU.
    void initCTU(const Frame& frame, uint32_t cuAddr, int qp, uint32_t firstRowInSlice,
                 uint32_t lastRowInSlice, uint32_t lastCtuInSlice);

    // Resets a mode-decision record for the CU at `geom` of its CTU.
    void initSubCU(const CUData& ctu, const CUGeom& geom, int qp);

    // Stores a finished sub-CU into quarter subPartIdx of this CU.
    void copyPartFrom(const CUData& subCU, const CUGeom& childGeom, uint32_t subPartIdx);

    // Marks a quarter outside the picture (it keeps prediction mode none).
    void setEmptyPart(const CUGeom& childGeom, uint32_t subPartIdx);

    // This record becomes a copy of cu prepared for lossless re-coding.
    void initLosslessCU(const CUData& cu, const CUGeom& geom);

    // Publishes this CU's final data into its CTU record.
    void copyToPic(uint32_t depth) const;

    // Loads a decided CU back from its CTU record, residual flags cleared.
    void copyFromPic(const CUData& ctu, const CUGeom& geom, int csp, bool copyQp);

    // Writes a re-coded CU's QP, prediction mode and residual back.
    void updatePic(uint32_t depth, int csp) const;

    // The CU starting at absPartIdx has coded residual.
    bool getQtRootCbf(uint32_t absPartIdx) const
    {
        return cbf[0][absPartIdx] || (chromaFormat && (cbf[1][absPartIdx] || cbf[2][absPartIdx]));
    }

    bool isIntra(uint32_t absPartIdx) const   { return predMode[absPartIdx] == MODE_INTRA; }
    bool isInter(uint32_t absPartIdx) const   { return predMode[absPartIdx] & MODE_INTER; }
    bool isSkipped(uint32_t absPartIdx) const { return predMode[absPartIdx] == MODE_SKIP; }

    // Fills the quadtree of a CTU whose visible part is width x height luma
    // samples (the CTU size when wholly inside the picture).
    static void calcCTUGeoms(uint32_t ctuWidth, uint32_t ctuHeight, uint32_t maxCUSize, uint32_t minCUSize,
                             CUGeom geoms[MAX_CU_GEOMS]);

    CUData(const CUData&) = delete;
    CUData& operator=(const CUData&) = delete;

private:
    uint32_t log2CtuSize() const { return g_log2Size[unitsPerSide] + LOG2_UNIT_SIZE; }
};

} // namespace zorv

#endif
