// The lookahead: input pictures queue here in display order, decisions on
// pool workers (or the caller's thread) fix the slice types of each mini-GOP
// from half-resolution analyses, and decided pictures leave in coding order
// with the costs and QP offsets rate control and the mode decision read.
#ifndef ZORV_ENCODER_SLICETYPE_H
#define ZORV_ENCODER_SLICETYPE_H

#include <cstdint>

#include "zorv/common/lowres.h"
#include "zorv/common/piclist.h"
#include "zorv/common/threading.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/motion.h"
#include "zorv/zorv.h"

namespace zorv {

class Frame;
class Lookahead;

enum
{
    LOOKAHEAD_MAX_DEPTH  = 250,                                   // pictures one decision analyses
    LOOKAHEAD_WINDOW     = LOOKAHEAD_MAX_DEPTH + LOWRES_MAX_BFRAMES + 4,
    LOOKAHEAD_HEAD       = LOWRES_MAX_BFRAMES + 4,
    LOWRES_COST_MASK     = 0x3FFF,                                // block cost word: cost bits
    LOWRES_COST_SHIFT    = 14                                     // block cost word: list bits
};

// Window position of the BREF picture of a mini-GOP whose anchor is at
// position bCount + 1 after the previous anchor (position 0): the middle B
// picture 1 + bCount / 2, or 0 when a run of fewer than two B pictures has
// none. Every part that reasons about the pyramid uses this one position.
inline int miniGopBrefPosition(int bCount)
{
    return bCount > 1 ? 1 + bCount / 2 : 0;
}

// Per-thread analysis state: a luma-only motion searcher with the costs of
// QP 12, the weighted-reference scratch planes and copies of the grid sizes.
class LookaheadTLD
{
public:
    MotionEstimate me;
    pixel*   weightedBuffer[4];   // one allocation in [0]; none until first needed
    int32_t  widthInCU;
    int32_t  heightInCU;
    int32_t  costBlockCount;
    int32_t  paddedLines;

    LookaheadTLD();
    ~LookaheadTLD();

    // Binds the searcher (chroma format 0, QP 12) and the grid; false when
    // the searcher cannot be built.
    bool init(int widthInBlocks, int heightInBlocks, int costBlocks);

    // Energy of the qgSize block at luma (x, y), adding each plane's sums
    // into the picture's wpSum / wpSsd.
    uint32_t acEnergyCu(Frame* picture, uint32_t x, uint32_t y, int chromaFormat, uint32_t qgSize);

    // Adaptive quantisation of one picture and its weighting statistics.
    void calcAdaptiveQuantFrame(Frame* picture, const zorv_param* param);

    // Intra cost and mode of every half-resolution block; costEst[0][0].
    void lowresIntraEstimate(Lowres& picture, uint32_t qgSize);

    // Tries a weighted copy of reference as the list-0 reference of picture.
    void weightsAnalyse(Lowres& picture, Lowres& reference);
    uint32_t weightCostLuma(Lowres& picture, Lowres& reference, WeightParam& wp);
    bool allocWeightedRef(Lowres& picture);

    LookaheadTLD(const LookaheadTLD&) = delete;
    LookaheadTLD& operator=(const LookaheadTLD&) = delete;
};

// Prepares the not yet analysed pictures of a decision window, one picture
// per thread at a time.
class PreLookaheadGroup : public BondedTaskGroup
{
public:
    Frame*     pendingFrames[LOOKAHEAD_MAX_DEPTH];
    Lookahead& lookahead;

    explicit PreLookaheadGroup(Lookahead& l) : lookahead(l) { taskTotal = 0; tasksTaken = 0; }
    ~PreLookaheadGroup() { waitForExit(); }
    void processTasks(int workerId) override;
};

// Frame cost estimates over one window: single estimates (split into row
// slices over bonded workers when the lookahead asks for it) or batches of
// whole-frame estimates.
class CostEstimateGroup : public BondedTaskGroup
{
public:
    struct RowJob
    {
        int32_t p0, b, p1;
        bool    doSearch[2];
    };
    struct SliceTotal
    {
        int64_t cost;
        int64_t costAq;
        int32_t intraBlocks;
    };
    struct Triple
    {
        int32_t p0, b, p1;
    };
    // What the blocks of one row add to an estimate's totals, summed in
    // 32 bits and added to the 64-bit totals once per row.
    struct RowCost
    {
        int32_t cost;
        int32_t costAq;
        int32_t intraBlocks;
    };
    enum { MAX_SLICES = 32, MAX_BATCH = 512 };

    Lookahead& lookahead;
    Lowres**   frames;
    bool       batchMode;
    RowJob     rowJob;
    SliceTotal sliceTotals[MAX_SLICES];
    Triple     batch[MAX_BATCH];

    CostEstimateGroup(Lookahead& l, Lowres** window);
    ~CostEstimateGroup() { waitForExit(); }

    // The estimate with the deciding thread's LookaheadTLD.
    int64_t singleCost(int p0, int p1, int b, bool intraPenalty = false);
    void add(int p0, int p1, int b);
    void finishBatch();

    int64_t estimateFrameCost(LookaheadTLD& tld, int p0, int p1, int b, bool intraPenalty);
    void estimateCUCost(LookaheadTLD& tld, int cux, int cuy, int p0, int p1, int b, const bool doSearch[2],
                        bool lastRow, RowCost& row);
    void processTasks(int workerId) override;

private:
    int queued;
    LookaheadTLD& ownTld();
};

class Lookahead : public JobProvider
{
public:
    PicList       inputQueue;
    PicList       outputQueue;
    Lock          inputLock;
    Lock          outputLock;
    CountingEvent outputSignal;
    LookaheadTLD* tlds;
    zorv_param*   param;
    Lowres*       lastNonB;
    Frame*        lastNonBFrame;    // whose lowres lastNonB is
    int32_t*      scratchRow;
    int32_t       fullQueueSize;
    int32_t       bframeHistogram[LOWRES_MAX_BFRAMES + 1];
    int32_t       lastKeyframe;
    int32_t       widthInBlocks;
    int32_t       heightInBlocks;
    int32_t       costBlockCount;
    int32_t       blockCount;
    int32_t       costSlices;
    int32_t       rowsPerSlice;
    int32_t       inputCount;
    double        cuTreeStrength;
    bool          isActive;
    bool          decisionBusy;
    bool          runAqAnalysis;
    bool          lowresEstimates;  // pictures get half-resolution planes and intra costs
    bool          callerWaiting;
    bool          batchMotionSearch;
    bool          batchFrameCosts;
    bool          filled;
    bool          isSceneTransition;
    int32_t       numPools;
    int32_t       tldCount;        // entries of tlds

    // param must hold the configured values; lookahead-slices is rewritten.
    Lookahead(zorv_param* param, ThreadPool* pool);
    ~Lookahead() override;

    // False when a searcher or the scratch row cannot be built (the encoder
    // then fails its open).
    bool create();
    void stopJobs();
    // Releases queued Frames and everything create built.
    void destroy();

    void addPicture(Frame& frame, int sliceType);
    void addPicture(Frame& frame);
    void checkLookaheadQueue(int& frameCount);
    void flush();
    void setLookaheadQueue();
    Frame* getDecidedPicture();
    void findJob(int workerId) override;

    // The estimated cost and, with VBV, the per-row costs of a picture whose
    // slice and reference lists are built.
    void getEstimatedPictureCost(Frame* pic);
    int64_t frameCostRecalculate(Lowres** frames, int p0, int p1, int b);

    // Motion-adaptive QP offsets (the slice-type analysis calls them).
    void calcMotionAdaptiveQuantFrame(Lowres** frames, int p0, int p1, int b);
    void aqMotion(Lowres** frames, bool intra);

    // The LookaheadTLD of the thread that runs a decision.
    LookaheadTLD& decidingTld() { return tlds[tldCount - 1]; }

    // Slice-type analysis of a window: intra pictures at cuts and at the
    // keyframe interval, B-frame placement, then motion-adaptive offsets,
    // CU-tree and the VBV plan over the provisional types. Entries past the
    // first mini-GOP return to auto.
    void slicetypeAnalyse(Lowres** frames, bool keyframe);

    // Trellis placement: the cheapest type string ("B"/"P") for entries 1 to
    // length, built from the rows of shorter lengths (row = length mod 17).
    typedef char PathRow[LOOKAHEAD_MAX_DEPTH + 1];
    void slicetypePath(Lowres** frames, int length, PathRow* paths);
    // Cost of a type string, abandoned once it passes threshold.
    int64_t slicetypePathCost(Lowres** frames, const char* types, int64_t threshold);

    // Whether window picture p1 starts a new scene after p0: real selects
    // the keyframe-distance threshold (intra placement) and, with B-frames,
    // the flash and fade analysis over count pictures.
    bool scenecut(Lowres** frames, int p0, int p1, bool real, int count);
    bool scenecutInternal(Lowres** frames, int p0, int p1, bool real);

    // VBV plans of the typed window of numFrames pictures.
    void vbvLookahead(Lowres** frames, int numFrames, bool keyframe);
    int64_t vbvFrameCost(Lowres** frames, int p0, int p1, int b);

    // CU-tree: the backward walk over entries 0 (with intra) or 1 to last,
    // the propagation of picture b into p0 and p1, and the QP offsets of a
    // picture from what it received (ref0Distance 0: no weighting delta).
    void cuTree(Lowres** frames, int last, bool intra);
    void estimateCUPropagate(Lowres** frames, double averageDuration, int p0, int p1, int b, int referenced);
    void cuTreeFinish(Lowres* frame, double averageDuration, int ref0Distance);

protected:
    void slicetypeDecide();
    bool addLowresPlanes(Frame& frame);   // false: no memory for the planes
    // Forced types the decision does not know become auto, with a warning.
    int validForcedType(const Frame& frame, int sliceType) const;
};

} // namespace zorv

#endif
