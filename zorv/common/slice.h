// Parameter-set records: the values the VPS, SPS and PPS writers put into
// the stream. Fields appear in the order the writers read them.
#ifndef ZORV_COMMON_SLICE_H
#define ZORV_COMMON_SLICE_H

#include <cstdint>

#include "zorv/common/level.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/reference.h"

struct zorv_param;

namespace zorv {

class Frame;
class PicList;
class PicYuv;
class MotionReference;

// Hypothetical reference decoder parameters of the VUI (lengths in bits, 1..32;
// the two values are bit_rate_value_minus1 and cpb_size_value_minus1 plus 1).
struct HRDInfo
{
    uint32_t bitRateScale;
    uint32_t cpbSizeScale;
    uint32_t initialCpbRemovalDelayLength;
    uint32_t cpbRemovalDelayLength;
    uint32_t dpbOutputDelayLength;
    uint32_t bitRateValue;
    uint32_t cpbSizeValue;
    bool     cbrFlag;
};

struct VUI
{
    int32_t  aspectRatioIdc;
    int32_t  sarWidth;
    int32_t  sarHeight;
    int32_t  videoFormat;
    int32_t  colourPrimaries;
    int32_t  transferCharacteristics;
    int32_t  matrixCoeffs;
    int32_t  chromaSampleLocTypeTopField;
    int32_t  chromaSampleLocTypeBottomField;
    bool     aspectRatioInfoPresentFlag;
    bool     overscanInfoPresentFlag;
    bool     overscanAppropriateFlag;
    bool     videoSignalTypePresentFlag;
    bool     videoFullRangeFlag;
    bool     colourDescriptionPresentFlag;
    bool     chromaLocInfoPresentFlag;
    bool     frameFieldInfoPresentFlag;
    bool     fieldSeqFlag;
    bool     hrdParametersPresentFlag;
    HRDInfo  hrdParameters;
    int32_t  defDispWinLeftOffset;
    int32_t  defDispWinRightOffset;
    int32_t  defDispWinTopOffset;
    int32_t  defDispWinBottomOffset;
    bool     defaultDisplayWindowFlag;
    uint32_t numUnitsInTick;    // frame-rate denominator
    uint32_t timeScale;         // frame-rate numerator
};

// Short-term reference picture set (st_ref_pic_set). After sortDeltaPOC the
// first numNegative entries run from the nearest past picture outwards (-1,
// -2, ...) and the next numPositive from the nearest future picture outwards;
// `used` moves with its entry, `pocs` keeps the order of collection.
struct RPS
{
    int32_t numPictures;
    int32_t numNegative;
    int32_t numPositive;
    int32_t pocs[MAX_NUM_REF_PICS];
    int32_t deltaPocs[MAX_NUM_REF_PICS];
    bool    used[MAX_NUM_REF_PICS];    // used_by_curr_pic

    RPS() : numPictures(0), numNegative(0), numPositive(0), pocs(), deltaPocs(), used() {}

    void sortDeltaPOC();
};

enum { MAX_SPS_RPS = 64 };

// Sequence parameter record: the SPS syntax values (written in this order)
// followed by the derived values the rest of the encoder reads.
struct SPS
{
    int32_t  chromaFormatIdc = 0;             // ChromaFormat of the encode
    uint32_t picWidthInLumaSamples = 0;       // coded (padded) size
    uint32_t picHeightInLumaSamples = 0;
    uint32_t log2MinCodingBlockSize = 0;
    uint32_t log2DiffMaxMinCodingBlockSize = 0;
    uint32_t log2MaxPocLsb = 0;
    uint32_t log2MaxTransformBlockSize = 0;   // at most the CTU's log2 size
    uint32_t log2MinTransformBlockSize = 2;
    uint32_t tuMaxDepthInter = 0;             // 1..4
    uint32_t tuMaxDepthIntra = 0;
    uint32_t maxSubLayers = 1;
    uint32_t maxDecPicBuffering = 0;          // a reference picture set holds at most this - 1 pictures
    uint32_t maxLatencyIncrease = 0;
    uint32_t maxNumReorderPics = 0;
    RPS      shortTermRps[MAX_SPS_RPS];
    int32_t  numShortTermRps = 0;
    bool     sampleAdaptiveOffsetEnabled = false;
    bool     ampEnabled = false;
    bool     strongIntraSmoothingEnabled = false;
    bool     temporalMvpEnabled = false;
    bool     emitVuiTimingInfo = false;
    bool     emitVuiHrdInfo = false;
    int32_t  confWinLeftOffset = 0;           // luma samples
    int32_t  confWinRightOffset = 0;
    int32_t  confWinTopOffset = 0;
    int32_t  confWinBottomOffset = 0;
    bool     conformanceWindowEnabled = false;
    VUI      vui = {};

    uint32_t numCtuInWidth = 0;               // width rounded up to whole CTUs, in CTUs
    uint32_t numCtuInHeight = 0;
    uint32_t numCtusInFrame = 0;
    uint32_t numPartitions = 0;               // 4x4 partitions per CTU
    uint32_t numPartInCUSize = 0;             // 4x4 units along a CTU side
    uint32_t ampDepthLimit = 0;               // deepest CU depth that may use asymmetric parts; 0 without AMP
    int32_t  rpsGroupStart = 0;               // multi-pass: first statistics entry of the current group of SPS sets

    // Sample offset tables built from the first input picture and shared by
    // every picture of the encode; none until then. The encoder frees them.
    int32_t* ctuOffsetY = nullptr;            // per CTU raster address
    int32_t* ctuOffsetC = nullptr;
    int32_t* unitOffsetY = nullptr;           // per z-order partition inside a CTU
    int32_t* unitOffsetC = nullptr;
};

// Picture parameter record. init_qp_minus26 is not kept here: the encoder
// passes it to the writer and copies it into every Slice.
struct PPS
{
    uint32_t diffCuQpDeltaDepth = 0;   // a quantisation group is the CTU size >> this
    int32_t  cbQpOffset = 0;
    int32_t  crQpOffset = 0;
    int32_t  betaOffsetDiv2 = 0;
    int32_t  tcOffsetDiv2 = 0;
    bool     weightedPredFlag = false;
    bool     weightedBipredFlag = false;
    bool     cuQpDeltaEnabled = false;
    bool     constrainedIntraPred = false;
    bool     transquantBypassEnabled = false;
    bool     transformSkipEnabled = false;
    bool     entropyCodingSyncEnabled = false;
    bool     signDataHidingEnabled = false;
    bool     deblockingFilterControlPresent = false;
    bool     deblockingFilterDisabled = false;
    int32_t  numRefIdxDefaultActive[2] = { 1, 1 };
    bool     sliceChromaQpOffsetsPresent = false;
    // pps_loop_filter_across_slices_enabled_flag; slice headers carry their
    // own flag only when this is set.
    bool     loopFilterAcrossSlicesEnabled = false;
};

// slice_type values.
enum SliceType
{
    B_SLICE = 0,
    P_SLICE = 1,
    I_SLICE = 2
};

// The one slice record of a frame (shared by all its slices): header values
// and what coding needs from them. Reference list entries past numRefIdx are
// none; entry MAX_NUM_REF of each list is never filled.
class Slice
{
public:
    const SPS*  sps;
    const PPS*  pps;
    Frame*      refFrames[2][MAX_NUM_REF + 1];
    PicYuv*     refRecons[2][MAX_NUM_REF + 1];     // set by the frame encoder
    WeightParam weights[2][MAX_NUM_REF][3];         // per list, reference, plane (Y, Cb, Cr)
    MotionReference (*motionRefs)[MAX_NUM_REF + 1]; // the frame encoder's table [list][ref]
    RPS         rps;
    int32_t     nalUnitType;                        // H.265 Table 7-1
    int32_t     sliceType;                          // SliceType
    int32_t     sliceQp;
    int32_t     chromaQpOffset[2];                  // Cb, Cr
    int32_t     poc;
    int32_t     lastIdrPoc;
    int32_t     spsRpsIndex;                        // SPS set equal to rps, or -1: rps is coded in the header
    uint32_t    colRefIdx;
    int32_t     numRefIdx[2];
    int32_t     refPocs[2][MAX_NUM_REF + 1];
    uint32_t    maxNumMergeCand;
    uint32_t    endAddress;                         // one past the last partition inside the picture
    bool        checkLowDelay;                      // true for P and I slices
    bool        loopFilterAcrossSlices;
    bool        colFromL0;
    int32_t     initQpMinus26;                      // slice_qp_delta = sliceQp - 26 - initQpMinus26
    int32_t     defaultNumRefIdx[2];
    int32_t     numSpsRps;                          // gives the bit width of spsRpsIndex
    zorv_param* param;

    Slice();

    // Reference lists from rps and the frames of picList (short-term
    // references only, no list modification). numRefIdx must be set first.
    void setRefPicList(PicList& picList);

    // Every weight of both lists becomes {0, 1, 0, not present}.
    void disableWeights();

    // The partition address one past the last partition, below endAddress,
    // that lies inside the picture.
    uint32_t realEndAddress(uint32_t endAddress) const;

    bool isIRAP() const   { return nalUnitType >= 16 && nalUnitType <= 23; }
    bool isIntra() const  { return sliceType == I_SLICE; }
    bool isInterP() const { return sliceType == P_SLICE; }
    bool isInterB() const { return sliceType == B_SLICE; }
};

} // namespace zorv

#endif
