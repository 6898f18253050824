// Block motion search: the best quarter-sample motion vector of one
// prediction unit (or one half-resolution 8x8 block) against one reference,
// minimising distortion plus the lambda-weighted vector cost.
#ifndef ZORV_ENCODER_MOTION_H
#define ZORV_ENCODER_MOTION_H

#include <cstdint>

#include "zorv/common/mv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/reference.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/bitcost.h"

namespace zorv {

// Row stride of the source buffer, fixed so the kernels can address it.
enum { FENC_STRIDE = 64 };

// Integer search methods, numbered as the "me" option's names.
enum MotionSearchMethod
{
    ME_DIA, ME_HEX, ME_UMH, ME_STAR, ME_SEA, ME_FULL
};

class MotionEstimate : public BitCost
{
public:
    intptr_t    pelOffset;      // PU's top-left luma sample from the reference planes' origin
    int32_t     ctuAddress;     // -1 for a raw plane block
    int32_t     partAddress;    // z-order 4x4 index within the CTU; -1 for a raw plane block
    int32_t     method;         // MotionSearchMethod
    int32_t     subpelLevel;    // 0..7
    int32_t     blockWidth;
    int32_t     blockHeight;
    pixelcmp_t    sadFn;
    pixelcmp_x3_t sadX3Fn;
    pixelcmp_x4_t sadX4Fn;
    pixel_ads_t   adsFn;
    pixelcmp_t    satdFn;
    pixelcmp_t    chromaSatdFn; // null when the colour space has none
    uint32_t*   integralPlanes[YUV_INTEGRAL_PLANES];  // at the PU position; method 4 only
    Yuv         sourcePU;       // the PU at the origin, luma stride 64
    int32_t     shape;          // PartitionShape
    bool        useChromaSatd;

    // (H x H) >> 4 per shape of height H; scales the wide-range thresholds.
    static int32_t sizeScale[NumPartitionShapes];
    static void initScales();

    // Half-sample iterations plus half the quarter-sample iterations of a
    // refinement level: how far below the window a refined vector reaches.
    static int hpelIterationCount(int subme);

    MotionEstimate();
    ~MotionEstimate();

    // Creates the source buffer for the colour space; false when it cannot
    // be allocated (the searcher must not be used then).
    bool init(int csp);

    // A PU of a CU source: puPartIdx is relative to the CU, cuPartIdx the
    // CU's index within its CTU.
    void setSourcePU(const Yuv& srcFencYuv, int ctuAddr, int cuPartIdx, int puPartIdx, int pwidth, int pheight,
                     int searchMethod, int subpelRefine, bool bChroma);
    // A block of a raw luma plane at plane + offset; the same offset locates
    // it in the reference planes.
    void setSourcePU(const pixel* fencY, intptr_t stride, intptr_t offset, int pwidth, int pheight,
                     int searchMethod, int subpelRefine);

    // Searches the full-sample window [mvmin, mvmax] (inclusive) around the
    // quarter-sample predictor with the candidates mvc; returns the cost of
    // the vector written to outQMv. srcReferencePlane, when given, replaces
    // the reference's luma plane for the integer search.
    int motionEstimate(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, const MV& qmvp, int numCandidates,
                       const MV* mvc, int merange, MV& outQMv, uint32_t maxSlices,
                       const pixel* srcReferencePlane = nullptr);

    // The costs under satdFn (luma only) of half-resolution vectors that the
    // caller has measured on the reference of the next search of the bound
    // block, with the predictions this searcher would form: that search
    // takes them instead of measuring again. The search's end, or binding a
    // block, forgets them.
    void knowCosts(const MV* mvs, const int* costs, int count);

    // Distortion of the bound PU predicted from ref at the quarter-sample
    // vector, with cmp (and the chroma SATD when useChromaSatd). No MV cost.
    int subpelCompare(ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp);

    // The luma SAD of the bound PU predicted from ref at the quarter-sample
    // vector (no vector cost, no chroma). The prediction is held in slot
    // `which` (0 or 1), and the next motionEstimate on ref whose clipped
    // predictor is that vector starts from it instead of predicting again,
    // as do its candidates costed into that slot. Binding another PU,
    // refineMV, or the end of the candidates withdraws the offer.
    int offerPredictor(const ReferencePlanes* ref, const MV& qmv, int which);
    // As offerPredictor, for a prediction of qmv the caller already holds
    // (as this searcher would form it); it must stay unchanged while offered
    // or kept.
    int offerPrediction(const ReferencePlanes* ref, const MV& qmv, int which, const pixel* luma, intptr_t stride);

    // The luma prediction of qmv the searcher holds from its last search on
    // the full-resolution planes (in place in the reference or in its own
    // buffer, valid until its next use), or null when it holds none.
    const pixel* heldPrediction(const MV& qmv, intptr_t& stride) const
    {
        const Prediction& k = slot[kept];
        if (!k.luma || k.halfResolution || !(k.mv == qmv))
            return nullptr;
        stride = k.stride;
        return k.luma;
    }

    // A refined quarter-sample vector near qmvp, always at refinement level 5.
    void refineMV(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, const MV& qmvp, MV& outQMv);

    // One star pass around bmv; bPointNr and bDistance are written only
    // when a point improves.
    void StarPatternSearch(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, MV& bmv, int& bcost,
                           int& bPointNr, int& bDistance, int earlyExitIters, int merange);

private:
    // The integer search's plane and full-sample window.
    struct Window
    {
        const pixel* fref;   // search plane at the PU position
        intptr_t     stride;
        MV           mvmin;
        MV           mvmax;

        bool inY(int y) const { return y >= mvmin.y && y <= mvmax.y; }
        bool inX(int x) const { return x >= mvmin.x && x <= mvmax.x; }
        bool inside(MV v) const { return inX(v.x) && inY(v.y); }
    };

    // A costed vector's luma prediction (in place in the reference or in
    // one of predBuf) and the chroma part of its cost.
    struct Prediction
    {
        MV           mv;
        const pixel* luma;          // null: nothing kept
        intptr_t     stride;
        int          chroma;
        int          buffer;        // index of predBuf, -1: in place
        bool         halfResolution;
        const ReferencePlanes* offeredFrom;  // set by offerPredictor only
    };
    enum { PAIR_STRIDE = 80, PRED_BUFFER = 64 * PAIR_STRIDE, IMMED_PITCH = 64, IMMED_ROWS = 64 + 8 };

    void bindShape(int pwidth, int pheight);
    // The cost under cmp of qmv on the half-resolution planes
    // (halfResolution) or as subpelCompare gives it, predicting into the slot kept does not hold
    // unless that slot holds qmv's offered prediction; keep() then makes that
    // prediction the kept one. The refinement re-costs
    // the vector it holds with SATD from it, without predicting again.
    int costCandidate(const ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp, bool halfResolution);
    void keep() { kept = 1 - kept; }
    int freeBuffer() const { return slot[kept].luma && slot[kept].buffer == 0 ? 1 : 0; }
    // The predictions of first (not at whole samples) and of first moved one
    // full sample down (vertical) or right (blocks at least 8 wide), of one
    // phase: the block kernels give the first and all but the last row
    // (column) of the second, which narrow tiles add. Returns the buffer
    // holding both, the second one row (column) after the first, rows stride
    // apart.
    int predictPair(const ReferencePlanes* ref, const MV& first, bool vertical, intptr_t& stride);
    // The horizontal pass of the two-dimensional filter for first and for
    // first + (0, 2) quarter samples (same phase and columns, rows at most
    // one apart) into immed, and the vertical pass that predicts either.
    void horizontalPassOfPair(const ReferencePlanes* ref, const MV& first);
    const pixel* verticalPassOfPair(const MV& first, const MV& qmv, pixel* buf) const;
    int costPredicted(const MV& qmv, const ReferencePlanes* ref, pixelcmp_t cmp, int buffer, const pixel* luma,
                      intptr_t stride);
    int costKept(const ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp, bool halfResolution);
    // As costCandidate for a half-resolution vector whose cost the caller
    // gave (knowCosts): returns that cost, predicting nothing.
    int costKnown(const MV& qmv, int cost);
    void dropKept() { slot[0].luma = slot[1].luma = nullptr; }
    void dropOffers() { slot[0].offeredFrom = slot[1].offeredFrom = nullptr; }
    // Makes the slot offered for pmv on ref the kept one and returns its
    // cost under sadFn (with chroma); -1, with the offers withdrawn, when no
    // slot holds it.
    int adoptOffer(const ReferencePlanes* ref, const MV& pmv);
    const pixel* fullResolutionPrediction(const ReferencePlanes* ref, const MV& qmv, pixel* buf,
                                          intptr_t& stride) const;
    const pixel* halfResolutionPrediction(const ReferencePlanes* ref, const MV& qmv, pixel* buf,
                                          intptr_t& stride) const;
    int chromaCost(const ReferencePlanes* ref, const MV& qmv) const;
    int fpelCost(const pixel* fref, intptr_t stride, MV p);
    void cost3(const pixel* fref, intptr_t stride, const MV* p, int32_t* costs);
    void cost4(const pixel* fref, intptr_t stride, const MV* p, int32_t* costs);
    void computePelOffset(const ReferencePlanes* ref);

    void diamondSearch(const Window& w, MV& bmv, int& bcost, int merange);
    void hexagonSearch(const Window& w, MV& bmv, int& bcost, int merange);
    void squareRefine(const Window& w, MV& bmv, int& bcost);
    void umhSearch(const Window& w, MV& bmv, int& bcost, MV pmv, const MV& qmvp, int numCandidates,
                   const MV* mvc, int merange);
    void starSearch(ReferencePlanes* ref, const Window& w, MV& bmv, int& bcost, int merange);
    void seaSearch(const Window& w, MV& bmv, int& bcost, const MV& qmvp, int merange);
    void exhaustiveSearch(const Window& w, MV boxMin, MV boxMax, MV& bmv, int& bcost);
    void subpelRefine(ReferencePlanes* ref, MV qmvmin, MV qmvmax, MV& bmv, int& bcost, int level);
    void subpelPasses(ReferencePlanes* ref, MV qmvmin, MV qmvmax, MV& bmv, int& bcost, int iters, int dirs, int scale,
                      pixelcmp_t cmp);

    pixel*      predBuf[2];     // luma predictions of PRED_BUFFER samples, one allocation in [0]
    int16_t*    immed;          // IMMED_ROWS x IMMED_PITCH, in the same allocation
    Prediction  slot[2];
    int32_t     kept;           // slot of the kept prediction, 0 or 1
    enum { KNOWN_LIMIT = 4 };
    MV          knownMv[KNOWN_LIMIT];
    int32_t     knownCost[KNOWN_LIMIT];
    int32_t     knownCount;     // costs given by knowCosts for the next search

    // The given cost of qmv on the half-resolution planes under cmp, or -1.
    int knownCostOf(const MV& qmv, pixelcmp_t cmp) const
    {
        if (cmp != satdFn)
            return -1;
        for (int k = 0; k < knownCount; k++)
            if (knownMv[k] == qmv)
                return knownCost[k];
        return -1;
    }

    MotionEstimate(const MotionEstimate&) = delete;
    MotionEstimate& operator=(const MotionEstimate&) = delete;
};

} // namespace zorv

#endif
