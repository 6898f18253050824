// What the encoder decides for one CTU, or for one CU under decision, stored
// per 4x4 luma partition in z-order (index 0 of a record is its own first
// partition); the memory pools its arrays are carved from; and the geometry
// of a CTU's coding quadtree.
#ifndef ZORV_COMMON_CUDATA_H
#define ZORV_COMMON_CUDATA_H

#include <cstdint>

#include "zorv/common/mv.h"
#include "zorv/common/partitiontables.h"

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

// Prediction units of a part mode, indexed [part mode][PU index]. partTable
// holds [0] the PU's size and [1] its offset from the CU's top-left corner,
// each as two nibbles in quarters of the CU side (high nibble horizontal, low
// nibble vertical); partAddrTable the PU's first partition in sixteenths of
// the CU's partitions; nbPartsTable the number of PUs.
extern const uint32_t partTable[NUM_PART_MODES][4][2];
extern const uint32_t partAddrTable[NUM_PART_MODES][4];
extern const uint32_t nbPartsTable[NUM_PART_MODES];

// Luma intra mode (index 35: the derived mode 36) -> chroma mode used for 4:2:2.
extern const uint8_t g_chroma422IntraAngleMappingTable[36];

// How the coefficients of one transform block are scanned and which first
// significance context they use.
struct TUEntropyCodingParameters
{
    const uint16_t* scan;        // coding position -> raster position in the block
    const uint16_t* groupScan;   // group scan position -> raster index of the 4x4 group
    int             scanType;    // ScanType
    int             firstSigContext;   // 0, 9, 12, 15 or 21
};

// The motion of one list of one PU.
struct MVField
{
    MV      mv;
    int32_t refIdx;     // -1: list not used
};

// Spatial neighbours of a PU, then its collocated neighbour.
enum MVP_DIR
{
    MVP_LEFT,
    MVP_ABOVE,
    MVP_ABOVE_RIGHT,
    MVP_BELOW_LEFT,
    MVP_ABOVE_LEFT,
    MVP_COLLOCATED,
    MVP_NUM_DIRS
};

// The motion of one neighbour of a PU. For the collocated neighbour refIdx
// holds the collocated reference index OR (the collocated list << 4) and
// ctuAddr the collocated CTU the entry was read from.
struct InterNeighbourMV
{
    MV       mv[2];
    uint32_t ctuAddr[2];
    union
    {
        int16_t refIdx[2];
        int32_t bothRefs;      // -1: neither list used, the neighbour is unavailable
    };
};

enum
{
    MAX_NUM_MERGE_CAND = 5,
    MAX_AMVP_CAND      = 2,
    MAX_MVP_SEARCH_CAND = 11   // 10 spatial, 1 temporal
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
    // obtained; destroy releases what was. Without coefficients the records
    // get theirs from attachCoeffs: a picture's coefficients are read only
    // while that picture is coded, so one block per coder serves every
    // picture it codes.
    bool create(uint32_t depth, uint32_t csp, uint32_t ctuSize, uint32_t instances, bool withCoeffs = true);
    void destroy();

    // Coefficients of one record of this depth.
    static uint32_t coeffsPerInstance(uint32_t depth, uint32_t csp, uint32_t ctuSize);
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

    // Points the coefficient arrays at `block`, coeffsPerInstance values of
    // this record's depth (none: the record holds no coefficients).
    void attachCoeffs(int16_t* block);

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

    // ---- Neighbours. The argument is a CTU z-order partition inside this CU;
    // the result is this record (index relative to it) when the neighbour lies
    // inside this CU, the CTU record (CTU index) when elsewhere in the CTU, a
    // neighbouring CTU record (its index), or none when unavailable.
    const CUData* getPULeft(uint32_t& lPartUnitIdx, uint32_t curPartUnitIdx) const;
    const CUData* getPUAbove(uint32_t& aPartUnitIdx, uint32_t curPartUnitIdx) const;
    const CUData* getPUAboveLeft(uint32_t& alPartUnitIdx, uint32_t curPartUnitIdx) const;
    const CUData* getPUAboveRight(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx) const;
    const CUData* getPUBelowLeft(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx) const;

    // Intra reference availability: the partition partUnitOffset units below
    // the left neighbour / right of the above neighbour. curPartUnitIdx is the
    // bottom-left / top-right partition of the transform block.
    const CUData* getPUBelowLeftAdi(uint32_t& blPartUnitIdx, uint32_t curPartUnitIdx,
                                    uint32_t partUnitOffset) const;
    const CUData* getPUAboveRightAdi(uint32_t& arPartUnitIdx, uint32_t curPartUnitIdx,
                                     uint32_t partUnitOffset) const;

    // Left / above neighbour of the quantisation group holding curAbsIdxInCTU,
    // only inside the same CTU: the CTU record, or none.
    const CUData* getQpMinCuLeft(uint32_t& lPartUnitIdx, uint32_t curAbsIdxInCTU) const;
    const CUData* getQpMinCuAbove(uint32_t& aPartUnitIdx, uint32_t curAbsIdxInCTU) const;

    // ---- QP prediction (record-relative partitions)
    int     getLastValidPartIdx(int absPartIdx) const;    // negative when none
    int8_t  getLastCodedQP(uint32_t absPartIdx) const;
    int8_t  getRefQP(uint32_t absPartIdx) const;

    // ---- Intra mode prediction (record-relative partitions)
    void     getAllowedChromaDir(uint32_t absPartIdx, uint32_t* modeList) const;   // 5 entries
    // The three most probable luma modes; returns 1 when the two neighbour
    // modes were equal, else 2.
    int      getIntraDirLumaPredictor(uint32_t absPartIdx, uint32_t* intraDirPred) const;

    // ---- Entropy contexts and transform ranges (record-relative partitions)
    uint32_t getCtxSplitFlag(uint32_t absPartIdx, uint32_t depth) const;
    uint32_t getCtxSkipFlag(uint32_t absPartIdx) const;
    // tuDepthRange[0] smallest, [1] largest log2 TU size allowed in the CU.
    void     getIntraTUQtDepthRange(uint32_t tuDepthRange[2], uint32_t absPartIdx) const;
    void     getInterTUQtDepthRange(uint32_t tuDepthRange[2], uint32_t absPartIdx) const;
    void     getTUEntropyCodingParameters(TUEntropyCodingParameters& result, uint32_t absPartIdx,
                                          uint32_t log2TrSize, bool bIsLuma) const;

    // ---- Prediction units (part mode and size read at partition 0)
    // Record-relative first partition and luma size of PU puIdx.
    void     getPartIndexAndSize(uint32_t puIdx, uint32_t& outPartAddr, int& outWidth, int& outHeight) const;
    // CTU z-order indexes of the PU's corner and centre partitions.
    void     deriveLeftRightTopIdx(uint32_t puIdx, uint32_t& partIdxLT, uint32_t& partIdxRT) const;
    uint32_t deriveLeftBottomIdx(uint32_t puIdx) const;
    uint32_t deriveRightBottomIdx(uint32_t puIdx) const;
    uint32_t deriveCenterIdx(uint32_t puIdx) const;

    // Write over exactly the partitions of one PU; absPartIdx is the PU's own
    // record-relative first partition, whose part mode is used.
    void     setPUInterDir(uint8_t dir, uint32_t absPartIdx, uint32_t puIdx);
    void     setPUMv(int list, const MV& mv, int absPartIdx, int puIdx);
    void     setPURefIdx(int list, int8_t refIdx, int absPartIdx, int puIdx);

    // Motion of one list at one partition of cu; zero and -1 without a record.
    static void getMvField(const CUData* cu, uint32_t absPartIdx, int picList, MVField& outMvField);
    // Same inter direction and, for each list used, the same vector and index.
    bool     hasEqualMotion(uint32_t absPartIdx, const CUData& candCU, uint32_t candAbsPartIdx) const;

    // Gives QP qp to the leaf CUs without coded residual that precede, in
    // z-order, the first leaf with residual in the CU at absPartIdx of this
    // depth; true when such a leaf was reached.
    bool     setQPSubCUs(int8_t qp, uint32_t absPartIdx, uint32_t depth);

    // ---- Motion-vector candidates
    // The five spatial neighbours and the collocated neighbour of PU puIdx
    // (absPartIdx is not used).
    void     getNeighbourMV(uint32_t puIdx, uint32_t absPartIdx, InterNeighbourMV* neighbours) const;
    void     getInterNeighbourMV(InterNeighbourMV* neighbour, uint32_t partUnitIdx, MVP_DIR dir) const;
    // Motion of the collocated picture at partition partUnitIdx of CTU cuAddr,
    // read at 16x16 granularity; false when that block is not inter.
    bool     getCollocatedMV(int cuAddr, int partUnitIdx, InterNeighbourMV* neighbour) const;
    // Fills the two AMVP candidates of (picList, refIdx) and the motion-search
    // candidates (up to MAX_MVP_SEARCH_CAND); returns the number of the latter.
    int      getPMV(const InterNeighbourMV* neighbours, uint32_t picList, uint32_t refIdx,
                    MV* amvpCand, MV* pmv) const;
    // A neighbour's vector that refers to the same picture / scaled to it.
    bool     getDirectPMV(MV& pmv, const InterNeighbourMV* neighbour, uint32_t picList, uint32_t refIdx) const;
    bool     getIndirectPMV(MV& outMV, const InterNeighbourMV* neighbour, uint32_t picList,
                            uint32_t refIdx) const;
    // The collocated vector scaled for reference refIdx of list picList.
    bool     getColMVP(MV& outMV, int refIdx, int picList, int cuAddr, int absPartIdx) const;
    MV       scaleMvByPOCDist(const MV& inMV, int curPOC, int curRefPOC, int colPOC, int colRefPOC) const;
    // The merge list of the PU whose record-relative first partition is
    // absPartIdx; always returns the slice's maximum number of candidates.
    uint32_t getInterMergeCandidates(uint32_t absPartIdx, uint32_t puIdx, MVField (*candMvField)[2],
                                     uint8_t* candDir) const;
    // Keeps the vector's target within the reach of motion compensation
    // around the picture.
    void     clipMv(MV& outMV) const;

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
    void writeResidualToPic(CUData& ctu, uint32_t cuDepth, bool withChroma) const;
    uint32_t log2CtuSize() const { return g_log2Size[unitsPerSide] + LOG2_UNIT_SIZE; }

    // The frame's record of this CU's CTU.
    const CUData& ctuRecord() const;
    // CTU record cuAddr of the collocated picture.
    const CUData& colCTU(int cuAddr) const;
    // Mask giving the first partition of a quantisation group.
    uint32_t qgPartMask() const;
    // The bottom-right collocated position of PU puIdx: false when it lies
    // outside the picture or below the CTU row.
    bool     bottomRightColPos(uint32_t puIdx, int& cuAddr, int& partIdx) const;

    template<typename T>
    void     setAllPU(T* p, const T& val, int absPartIdx, int puIdx);
};

} // namespace zorv

#endif
