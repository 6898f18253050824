// The rate controller of one encoder: constant QP, constant rate factor,
// average bitrate and multi-pass rate control, the VBV and HRD buffer models
// with row-level control, zones, and the multi-pass statistics files. All
// frame-encoder threads share one RateControl; the start/end ordering counter
// lets its frame operations run for one frame at a time, in encode order.
#ifndef ZORV_ENCODER_RATECONTROL_H
#define ZORV_ENCODER_RATECONTROL_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zorv/common/slice.h"
#include "zorv/common/threading.h"
#include "zorv/encoder/sei.h"
#include "zorv/zorv.h"

namespace zorv {

class Frame;
class RateControl;
struct ProfileTierLevel;

// Size model of a frame or CTU row: complexity v at qscale q is predicted to
// take (coeff * v + offset) / (q * count) bits. count is a decayed weight, so
// coeff / count and offset / count are the current coefficient and offset.
struct Predictor
{
    double coeffMin;
    double coeff;
    double count;
    double decay;
    double offset;
};

// One frame's rate-control record. Each frame encoder owns one and reuses it
// for every frame; a statistics-reading pass keeps one per first-pass frame.
// The frame encoder sets encodeOrder before rateControlStart.
struct RateControlEntry
{
    Predictor rowPreds[3][2];     // per slice type: [0] own complexity, [1] intra of the reference rows
    Predictor* rowPred[2];        // the pair of this frame's slice type
    // With several slices each slice learns from its own rows alone, on a
    // copy of rowPred's pair (slice k at 2k and 2k + 1): slices code side by
    // side, and a predictor that all of them moved would hold what each had
    // reached when another asked. The picture's end folds them back.
    std::vector<Predictor> slicePreds;
    int64_t  lastSatd;
    int64_t  leadingNoBSatd;
    int64_t  rowTotalBits;        // bits of the rows of the mid-frame update, after amortisation
    int64_t  midFrameExcess;      // what those rows cost beyond one picture's share of the rate
    double   blurredComplexity;
    double   qpaRc;
    double   qpAq;
    double   qRceq;
    double   qpPrev;
    double   frameSizePlanned;
    double   bufferRate;
    double   movingAvgSum;
    double   rowCplxrSum;
    double   qpNoVbv;
    double   bufferFill;
    double   frameSizeEstimated;
    double   frameSizeMaximum;
    int32_t  sliceType;
    int32_t  poc;
    int32_t  encodeOrder;
    bool     bLastMiniGopBFrame;
    bool     isActive;
    double   amortizeFrames;
    double   amortizeFraction;
    uint64_t expectedBits;
    double   iCuCount;
    double   pCuCount;
    double   skipCuCount;
    double   expectedVbv;
    double   qScale;
    double   newQScale;
    double   newQp;
    int32_t  mvBits;
    int32_t  miscBits;
    int32_t  coeffBits;
    bool     keptAsRef;
    bool     scenecut;
    bool     isIdr;
    SEIPictureTiming* picTimingSEI;
    // Bits the access unit puts into the coded picture buffer beyond the
    // frame bits rate control is given: its SEI messages and the start codes
    // of its NAL units. Set by the frame encoder before rateControlEnd.
    int64_t  streamOverheadBits;
    // The controller's running totals when the picture started, for its
    // row control: the live ones move as other pictures code.
    int64_t  totalBitsAtStart;
    double   wantedBitsAtStart;
    int32_t  framesDoneAtStart;   // this picture included
    bool     wantedCounted;       // the mid-frame update added the picture's wanted bits
    // With VBV: the bits of the rows of the mid-frame update (0 before it),
    // set by the frame encoder.
    double   frameSizeAtMid;
    int32_t  rpsIdx;              // -1: rpsData came from the statistics
    RPS      rpsData;

    RateControlEntry();
};

// The slices of the picture being coded, as CTU rows: slice k holds rows
// baseRow[k] .. baseRow[k + 1] - 1, and `own` is the slice of the row that
// asks. Without baseRow the picture is one slice.
struct VbvSliceRows
{
    const uint32_t* baseRow = nullptr;   // count + 1 entries
    uint32_t        count = 1;
    uint32_t        own = 0;
};

struct RCStatCU;
struct RCStatRow;

// A restarted row gathers its VBV sums again from nothing.
void clearRowVbvSums(RCStatRow& row);

// The CTU column after which a row's VBV check runs with WPP, or numCols
// when the row has none. Row 0 has none: row 1's check counts it. A row
// checks on the picture's diagonal (column = row) while that leaves a CTU of
// the row after the check, whose QP the check decides and hands down the
// diagonal to the rows below; the rows from there down check at the last but
// one column. A check at the last column would decide for no CTU of its own
// row, and the row below, free to start its last CTU once this row's last
// one is done, could run its own check before it. With one column no check
// can steer anything.
uint32_t wavefrontCheckColumn(uint32_t row, uint32_t numCols);

// With WPP the rows' VBV sums advance only at a row's check on the slice's
// diagonal (its CTU at addr): the asking row counts its CTUs up to addr, the
// row k rows above it those up to k columns further on, which the wavefront
// has always coded by then. A row above keeps what an earlier check of a row
// that has since restarted counted, so no CTU counts twice, and the sums
// stand where they would have stood without the restart.
void addWavefrontRowSums(RCStatRow* rowStats, const RCStatCU* ctuStats, uint32_t numCols, uint32_t row,
                         uint32_t sliceStartRow, uint32_t addr);

// What the rate control needs of the encoder that owns it. rateControlStart
// calls updateVbvPlan after setting bufferFill to bufferFillFinal: the encoder
// charges the frames still in flight on its other frame encoders.
class RateControlHost
{
public:
    virtual void updateVbvPlan(RateControl* rc) = 0;

    // The stream's profile, tier and level with the level's limits.
    virtual const ProfileTierLevel& profileTierLevel() const = 0;

protected:
    ~RateControlHost() {}
};

class RateControl
{
public:
    enum { s_slidingWindowFrames = 20, NUM_QP_BITS = 70 };
    static const char* const s_defaultStatFileName;

    zorv_param* param;
    const Slice* curSlice;
    int     sliceType;
    int     ncu;
    int     qp;

    bool    isAbr;
    bool    isVbv;
    bool    isCbr;
    bool    singleFrameVbv;
    bool    isGrainEnabled;
    bool    twoPass;
    bool    isAbrReset;
    bool    seededState;
    int     lastAbrResetPoc;

    double  rateTolerance;
    double  frameDuration;
    double  fps;
    double  bitrate;
    double  rateFactorConstant;
    double  rateFactorMaxIncrement;
    double  rateFactorMaxDecrement;
    double  bufferSize;
    double  bufferRate;
    double  vbvMaxRate;
    double  bufferFill;
    double  bufferFillFinal;
    double  bufferFillActual;
    double  bufferExcess;
    Predictor pred[4];            // B, P, I, B-ref
    int     predType;
    double  ipOffset;
    double  pbOffset;
    int     qpConstant[3];
    int     lastNonBPictType;
    int     framesDone;
    double  cplxrSum;
    double  wantedBitsWindow;
    // The starting guess in those two sums, until the first picture's bits
    // replace it.
    double  cplxrPrior;
    double  wantedPrior;
    bool    priorInSums;
    // A P picture of this encode has ended. Until then the QP that the
    // step limit of P pictures holds to came from the starting guess.
    bool    pPictureEnded;
    double  accumPQp;
    double  accumPNorm;
    double  lastQScaleFor[3];
    double  lstep;
    double  lmin[3];
    double  lmax[3];
    double  shortTermCplxSum;
    double  shortTermCplxCount;
    double  lastRceq;
    double  qCompress;
    int64_t totalBits;
    int64_t encodedBits;
    // The mid-frame excess of the pictures that have passed their mid-frame
    // update and not yet ended: what encodedBits will at least grow by
    // beyond their share.
    int64_t inFlightExcessBits;
    int64_t satdCostWindow[s_slidingWindowFrames];
    int64_t encodedBitsWindow[s_slidingWindowFrames];
    int     sliderPos;
    int64_t lastRemovedSatdCost;
    double  movingAvgSum;
    int64_t currentSatd;
    int64_t leadingNoBSatd;
    int64_t lastBsliceSatdCost;
    int     numBframesInPattern;
    bool    isPatternPresent;
    bool    isSceneTransition;
    bool    isFirstMiniGop;
    int     lastPredictorReset;
    double  avgPFrameQp;
    double  qpToEncodedBits[NUM_QP_BITS];   // per integer QP 0..69; 0: no data

    ThreadSafeInteger startEndOrder;
    // Held by row VBV, which reads every row's sums of a picture being coded
    // and the running bit totals, and by whoever changes those.
    Lock              rowStatsLock;
    // Stream headers handed out for the stream (parameter sets and header
    // SEIs), not yet charged to the buffer: the decoder receives them in
    // front of the next access unit, whose removal they delay.
    std::atomic<int64_t> headerBitsPending;
    std::atomic<int>  finalFrameCount;
    std::atomic<bool> terminated;

    SEIBufferingPeriod bufPeriodSEI;

    int     numEntries;
    RateControlEntry* rce2Pass;
    int*    encOrder;
    FILE*   statFileOut;
    FILE*   cutreeStatFileOut;
    FILE*   cutreeStatFileIn;
    bool    statFileOutFailed;         // a write or flush of the open file failed
    bool    cutreeStatFileOutFailed;
    int16_t* cuTreeQpBuffer[2];
    int     cuTreeQpBufPos;
    double  expectedBitsSum;
    // Second pass: the bits of the pictures that ended, and the recent ones'
    // bits and planned bits with older pictures counting less.
    int64_t bitsEnded;
    double  recentBits;
    double  recentPlannedBits;
    int64_t predictedBits;
    int     amortizeFrames;
    double  amortizeFraction;
    int     residualFrames;
    int     residualCost;
    int     partialResidualFrames;
    int     partialResidualCost;
    double  lastAccumPNorm;
    bool    isQpModified;
    int     windowStart;
    int     confWinRight;              // the SPS's conformance window, for the options string
    int     confWinBottom;

    explicit RateControl(zorv_param& p);
    ~RateControl();

    // State, then the statistics files; false on failure (logged).
    bool init(const SPS& sps);
    void reconfigureRC();
    const zorv_zone* getZone() const;
    void initFramePredictors();
    static int getPredictorType(int lowresSliceType, int sliceType);
    void setFinalFrameCount(int count);
    void terminate();
    void destroy();

    // Frame quantiser.
    int    rateControlStart(Frame* frame, RateControlEntry* rce, RateControlHost* host);
    int    rateControlEnd(Frame* frame, int64_t bits, RateControlEntry* rce, int* filler);
    double rateEstimateQscale(Frame* frame, RateControlEntry* rce);
    double getQScale(RateControlEntry* rce, double rateFactor);
    double clipQscale(Frame* frame, RateControlEntry* rce, double q);
    double tuneAbrQScaleFromFeedback(double q);
    double tuneQScaleForGrain(double rcOverflow);
    void   checkAndResetABR(RateControlEntry* rce, bool frameDone);
    void   accumPQpUpdate();
    int    rateControlSliceType(int frameNum);
    double qScaleToBits(const RateControlEntry* rce, double q) const;

    // Buffer models.
    static double predictSize(const Predictor* p, double q, double v);
    static void   updatePredictor(Predictor* p, double q, double v, double bits);
    void   updateVbvPlan(RateControlHost* host);
    // The buffer loses an access unit's frame bits, its stream overhead and
    // the pending header bits; the frame predictors learn the frame bits.
    int    updateVbv(int64_t bits, RateControlEntry* rce);
    void   rateControlUpdateStats(RateControlEntry* rce);
    // With several slices the caller's slice reads only its own rows: every
    // row of another slice is predicted as pending, at qpVbv and with the
    // caller's predictors, as the slices code side by side.
    double predictRowsSizeSum(Frame* frame, RateControlEntry* rce, double qpVbv, int32_t& encodedBitsSoFar,
                              const VbvSliceRows& slices = VbvSliceRows());
    int    rowVbvRateControl(Frame* frame, uint32_t row, RateControlEntry* rce, double& qpVbv,
                             const VbvSliceRows& slices = VbvSliceRows());
    void   initHRD(SPS& sps);
    void   hrdFullness(SEIBufferingPeriod* sei);

    // Statistics files.
    bool   writeRateControlFrameStats(Frame* frame, RateControlEntry* rce);
    bool   cuTreeReadFor2Pass(Frame* frame);
    static bool splitdeltaPOC(const char* text, RateControlEntry* rce);
    static bool splitbUsed(const char* text, RateControlEntry* rce);

    // Two-pass planning.
    bool   initPass2();
    bool   analyseABR2Pass(uint64_t allAvailableBits);
    bool   vbv2Pass(uint64_t allAvailableBits, int endPos, int startPos);
    bool   findUnderflow(double* fills, int* t0, int* t1, int over, int endPos);
    bool   fixUnderflow(int t0, int t1, double adjustment, double qscaleMin, double qscaleMax);
    double countExpectedBits(int startPos, int endPos);
    double getDiffLimitedQScale(RateControlEntry* rce, double q);

    RateControl(const RateControl&) = delete;
    RateControl& operator=(const RateControl&) = delete;

private:
    bool   initState(const SPS& sps);
    bool   initStatFiles();
    bool   readStatFile(char* statsIn);
    bool   checkStatOptions(char* opts);
    bool   parseStatLine(char* line, int i, char* inSeen, char* outSeen);
    void   closeOutput(FILE*& file, bool failed, const char* finalName, const char* tempName, const char* renameError);
    int    cuTreeRecordLength() const;
    double cutreeOffsetQp() const;
    int    rowVbvRateControlLocked(Frame* frame, uint32_t row, RateControlEntry* rce, double& qpVbv,
                                   const VbvSliceRows& slices);
    // The row predictors of the asking slice: its own pair when the picture
    // has several slices, else rowPred's.
    static Predictor* slicePredictor(RateControlEntry* rce, const VbvSliceRows& slices, int which);
    double baseCplx() const;
    double rateEquation(const RateControlEntry* rce) const;
    void   setCrfConstants();
    int    waitForTurn(int target, bool endTurn, int encodeOrder);
};

} // namespace zorv

#endif
