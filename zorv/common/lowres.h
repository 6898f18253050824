// The half-resolution lookahead picture embedded in every Frame: the four
// half-resolution planes the lookahead's motion search reads, and the arrays
// in which the lookahead keeps its cost estimates, vectors, quantiser offsets
// and CU-tree data for the picture. This file owns allocation, the
// per-picture reset and release; the lookahead defines what the arrays hold.
#ifndef ZORV_COMMON_LOWRES_H
#define ZORV_COMMON_LOWRES_H

#include <cstdint>

#include "zorv/common/reference.h"
#include "zorv/common/mv.h"

struct zorv_param;

namespace zorv {

class PicYuv;

enum
{
    LOWRES_MAX_BFRAMES  = 16,                       // the largest B-frame run the arrays are declared for
    LOWRES_COST_DIST    = LOWRES_MAX_BFRAMES + 2,   // cost distances 0 .. bframes + 1
    LOWRES_MV_DIST      = LOWRES_MAX_BFRAMES + 1,   // motion distances 0 .. bframes
    LOWRES_MAX_PLANNED  = 251                       // VBV plan entries
};

// Slice-type codes of the lookahead (also the forced type of an input picture).
enum LowresSliceType
{
    LOWRES_TYPE_AUTO = 0,
    LOWRES_TYPE_IDR  = 1,
    LOWRES_TYPE_I    = 2,
    LOWRES_TYPE_P    = 3,
    LOWRES_TYPE_BREF = 4,    // B used as a reference
    LOWRES_TYPE_B    = 5     // B not used as a reference
};

// The lookahead works on 8x8 blocks of the half-resolution picture (16x16
// luma samples). "Per block" arrays have maxBlocksInRow x maxBlocksInCol
// entries; per quantisation group arrays have four times as many with a
// quantisation group size of 8. The record is cleared to zeros by its Frame
// before create.
struct Lowres : public ReferencePlanes
{
    pixel*    planeBuffer[4];    // [0] is the one allocation of all four planes
    int32_t   frameNum;          // POC given to init
    int32_t   sliceType;         // LowresSliceType
    int32_t   width;             // 8 x maxBlocksInRow
    int32_t   lines;             // 8 x maxBlocksInCol
    int32_t   bframesBefore;
    bool      isScenecut;
    bool      isKeyframe;
    bool      isLastMiniGopB;
    double    costRatio;
    int64_t   costEst[LOWRES_COST_DIST][LOWRES_COST_DIST];     // -1: not estimated
    int64_t   costEstAq[LOWRES_COST_DIST][LOWRES_COST_DIST];
    int32_t*  rowSatds[LOWRES_COST_DIST][LOWRES_COST_DIST];    // per block row; [0] = -1: not filled
    int32_t   intraBlocks[LOWRES_COST_DIST];
    int32_t*  intraCost;
    uint8_t*  intraMode;
    int64_t   satdCost;          // -1: not estimated
    uint16_t* costForRc;         // one of lowresCosts
    int32_t*  intraCostForRc;    // per block: intraCost weighted by the QP offsets, for row VBV
    uint16_t* lowresCosts[LOWRES_COST_DIST][LOWRES_COST_DIST];
    int32_t*  mvCosts[2][LOWRES_MV_DIST];
    uint8_t*  skipCosts[2][LOWRES_MV_DIST];                     // per block, with mvs: the zero-vector skip cost
    MV*       mvs[2][LOWRES_MV_DIST];                           // x of [0] = 0x7FFF: not searched
    uint32_t  maxBlocksInRow;
    uint32_t  maxBlocksInCol;
    uint32_t  maxBlocksInRowFullRes;
    uint32_t  maxBlocksInColFullRes;
    int32_t   plannedTypes[LOWRES_MAX_PLANNED];
    int64_t   plannedCosts[LOWRES_MAX_PLANNED];
    int32_t   plannedIndex;
    int32_t   bframes;           // how many distances the arrays hold

    // Present only with adaptive (or motion-adaptive) quantisation.
    double*   qpAqOffset;
    double*   qpCuTreeOffset;
    double*   qpAqMotionOffset;
    int32_t*  invQscaleFactor;
    int32_t*  invQscaleFactor8x8;   // per block; only with a quantisation group size of 8
    uint32_t* blockVariance;

    uint64_t  wpSsd[3];
    uint64_t  wpSum[3];
    double    frameVariance;
    uint16_t* propagateCost;
    double    weightedCostDelta[LOWRES_COST_DIST];
    ReferencePlanes weightedRef[LOWRES_COST_DIST];

    // Sizes the grid from origPic and allocates every array, the four planes
    // only `withPlanes`; false (after logging) when an allocation fails,
    // leaving what was obtained for destroy.
    bool create(const PicYuv& origPic, int bframes, bool aqEnabled, uint32_t qgSize, bool withPlanes = true);

    // The four planes of a record created without them.
    bool allocPlanes(const PicYuv& origPic);
    bool hasPlanes() const { return planeBuffer[0] != nullptr; }

    // Marks every estimate and search of the previous picture as not done
    // and, when the record has its planes, builds them from the picture
    // just imported into origPic.
    void init(const PicYuv& origPic, int poc);
    void buildPlanes(const PicYuv& origPic);

    // Whether anything reads the planes or the costs estimated on them: the
    // slice-type analysis, frame cost estimates for rate control, adaptive
    // quantisation and weighted prediction. Constant QP with a fixed GOP and
    // none of these never looks at them.
    static bool estimatesUsed(const zorv_param& p);

    void destroy();

    // Entries of the per quantisation group arrays.
    uint32_t numQpBlocks(uint32_t qgSize) const
    {
        return qgSize == 8 ? maxBlocksInRowFullRes * maxBlocksInColFullRes
                           : maxBlocksInRow * maxBlocksInCol;
    }
};

} // namespace zorv

#endif
