// The per-worker search engine behind every mode decision: motion estimator,
// quantiser, rate-distortion cost model, a counting coder for bit estimates
// and the scratch buffers of every CU depth and TU layer.
#ifndef ZORV_ENCODER_SEARCH_H
#define ZORV_ENCODER_SEARCH_H

#include <cstdint>

#include "zorv/common/cudata.h"
#include "zorv/common/mv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/shortyuv.h"
#include "zorv/common/threading.h"
#include "zorv/common/threadpool.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/motion.h"
#include "zorv/encoder/predict.h"
#include "zorv/encoder/quant.h"

struct zorv_param;

namespace zorv {

class Frame;
class ScalingList;
class Slice;

// Chroma distortion weights of 4:4:4 psycho-visual RD: entry i is
// min(floor(256 x 2^((i - 12) / 3)), 65535).
extern const uint16_t zorv_chroma_lambda2_offset_tab[37];

// Motion-search result of one PU in one list.
struct MotionResult
{
    MV       mv;
    MV       mvp;       // the predictor the bits were counted against
    int32_t  mvpIdx;
    int32_t  ref;       // -1 none
    uint32_t bits;      // list selection + predictor index + reference index + MV difference
    uint32_t mvCost;    // the lambda-weighted MV cost inside the search's own cost
    uint32_t cost;      // SATD + lambda-weighted bits; UINT32_MAX not searched
};

// Lambdas in 8.8 fixed point and the cost formulas of every decision.
struct RDCost
{
    uint64_t lambda2;
    uint64_t lambda;
    uint32_t chromaDistWeight[2];
    uint32_t psyRdBase;
    uint32_t psyRd;
    uint32_t ssimRd;
    int32_t  qp;

    RDCost() : lambda2(0), lambda(0), chromaDistWeight{ 256, 256 }, psyRdBase(0), psyRd(0), ssimRd(0), qp(0) {}

    void setQP(const Slice& slice, int q);

    uint64_t calcRdCost(uint64_t distortion, uint64_t bits) const
    {
        return distortion + ((bits * lambda2 + 128) >> 8);
    }
    uint64_t calcPsyRdCost(uint64_t distortion, uint64_t bits, uint64_t psyEnergy) const
    {
        return distortion + ((lambda * psyRd * psyEnergy) >> 24) + ((bits * lambda2) >> 8);
    }
    uint64_t calcSsimRdCost(uint64_t distortion, uint64_t bits, uint64_t ssimEnergy) const
    {
        return distortion + ((lambda * ssimEnergy) >> 14) + ((bits * lambda2) >> 8);
    }
    uint64_t calcRdSADCost(uint64_t sad, uint64_t bits) const { return sad + ((bits * lambda + 128) >> 8); }
    uint32_t getCost(uint32_t bits) const { return (uint32_t)(((uint64_t)bits * lambda + 128) >> 8); }
    uint32_t scaleChromaDist(uint32_t plane, uint64_t dist) const
    {
        return (uint32_t)((dist * chromaDistWeight[plane - 1] + 128) >> 8);
    }
    uint32_t psyCost(int sizeIdx, const pixel* source, intptr_t sstride, const pixel* recon, intptr_t rstride) const
    {
        return (uint32_t)primitives.block[sizeIdx].psyCost_pp(source, (int)sstride, recon, (int)rstride);
    }
};

// One candidate coding of a CU.
struct Mode
{
    CUData         cu;
    const Yuv*     fencYuv;
    Yuv            predYuv;
    Yuv            reconYuv;
    Entropy        contexts;
    MotionResult   bestMotion[2][2];        // [PU][list]
    MV             amvpCandidates[2][MAX_NUM_REF][2];
    InterNeighbourMV neighbourMvs[6];       // five spatial, one temporal

    uint64_t rdCost;
    uint64_t sa8dCost;
    uint32_t sa8dBits;
    uint32_t psyEnergy;
    uint32_t ssimEnergy;
    uint32_t resEnergy;
    uint32_t lumaDistortion;
    uint32_t chromaDistortion;
    uint32_t distortion;
    uint32_t totalBits;
    uint32_t mvBits;
    uint32_t coeffBits;

    Mode();
    void clearCosts();
    void addChildCosts(const Mode& sub);

    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;
};

// Walks the sections of a block coded in parts: one section, two vertical
// halves (upper, then lower) or four quadrants in z-order.
enum SplitType
{
    DONT_SPLIT     = 0,
    VERTICAL_SPLIT = 1,
    QUAD_SPLIT     = 2
};

struct TURecurse
{
    uint32_t section;
    uint32_t splitMode;
    uint32_t absPartIdxTURelCU;   // first partition of the current section
    uint32_t absPartIdxStep;      // partitions of one section

    // numParts: the partitions of the whole block starting at absPartIdx.
    TURecurse(SplitType split, uint32_t numParts, uint32_t absPartIdx)
        : section(0), splitMode((uint32_t)split), absPartIdxTURelCU(absPartIdx),
          absPartIdxStep(numParts >> partIdxStepShift[split])
    {
    }

    // Moves to the next section; false after the last.
    bool isNextSection()
    {
        if (splitMode == DONT_SPLIT)
        {
            section++;
            return false;
        }
        absPartIdxTURelCU += absPartIdxStep;
        section++;
        return section < sectionCount();
    }
    bool isLastSection() const { return section + 1 >= sectionCount(); }
    uint32_t sectionCount() const { return 1u << partIdxStepShift[splitMode]; }

    static const uint32_t partIdxStepShift[3];
};

// The pool's per-worker data; each entry owns one worker's analysis (and so
// its Search). Defined with the mode decision that builds it.
struct ThreadLocalData;
class Search;

// The Search of pool worker workerId in the per-worker data tld points at
// (the mode decision that owns that data defines it).
Search& workerSearch(ThreadLocalData* tld, int workerId);

class Search : public Predict
{
public:
    // Cost of a residual-tree node.
    struct Cost
    {
        uint64_t rdcost;
        uint32_t bits;
        uint32_t distortion;
        uint32_t energy;

        Cost() : rdcost(0), bits(0), distortion(0), energy(0) {}
    };

    struct DepthScratch
    {
        Entropy  curContexts;
        Entropy  rqtRootContexts;
        Entropy  rqtTempContexts;
        Entropy  rqtTestContexts;
        int16_t* layerCoeff[3];     // by TU layer: one allocation, Y then Cb then Cr
        Yuv      layerRecon;
        ShortYuv layerResidual;
        ShortYuv tmpResidual;
        Yuv      tmpPred;
        Yuv      bidirPred[2];
        // The prediction of the CU's best merge candidate when that is
        // uni-directional and unweighted: its luma is what the search of
        // that list and reference forms for the (clipped) vector. Null when
        // the CU under decision at this depth holds none.
        const Yuv* mergePred;
        int        mergeList;
        int        mergeRef;
        MV         mergeMv;

        DepthScratch() : layerCoeff{ nullptr, nullptr, nullptr }, mergePred(nullptr), mergeList(0), mergeRef(0) {}
    };

    // Breadth-first TU limiting: the whole-TU coding of each sub-TU.
    struct TUInfoCache
    {
        Cost     costs[16];
        uint32_t transformSkip[16][3][2];
        uint8_t  cbf[16][3][2];
        Entropy  contexts[16];
    };

    MotionEstimate     me;
    Quant              quant;
    RDCost             rdModel;
    const zorv_param*  param;
    Frame*             frame;
    const Slice*       slice;
    Entropy            entropyCoder;
    DepthScratch       depthScratch[5];
    uint8_t*           qtTempCbf[3];
    uint8_t*           qtTempTransformSkip[3];
    pixel*             fencScaled;
    pixel*             fencTransposed;
    pixel*             intraPredBuf;
    pixel*             intraPredAngs;
    int16_t*           tsCoeff;
    int16_t*           tsResidual;
    pixel*             tsRecon;
    bool               frameParallel;
    uint32_t           numLayers;
    uint32_t           refLagPixels;
    int32_t            maxTUDepth;
    uint16_t           limitTU;
    int16_t            sliceMaxY;
    int16_t            sliceMinY;
    ThreadLocalData*   tld;
    // The source of the CTU under decision, whose 8x8 texture energies
    // (psyEnergy8x8) psycho-visual RD compares every candidate with: each
    // tile's is formed the first time a block asks for it and kept in
    // sourceEnergyTiles (per plane, eight tiles to a row from the plane's
    // top-left corner; bit t of sourceEnergyFormed set once tile t holds
    // it). Null without psycho-visual RD. Mode decision sets it per CTU; a
    // worker of its bonded jobs takes the master's source and forms its own
    // tiles.
    const Yuv*         energySource;
    mutable uint64_t   sourceEnergyFormed[3];
    mutable int32_t    sourceEnergyTiles[3][64];
    // The 8x8 texture energies of the prediction of the CU being costed,
    // which the skip cost, the CU's null residual and every null-residual
    // trial of its residual tree take: bit t of predEnergyFormed[plane] is
    // set once predEnergyTiles[plane][t] holds the energy of tile t (eight
    // to a row from the prediction's top-left corner). Valid only while a
    // PredictionEnergies scope holds the prediction (predEnergyYuv non-null);
    // a scope begun right after carryPredictionEnergies() keeps the tiles of
    // the one ended last, whose prediction the caller has copied.
    const Yuv*         predEnergyYuv;
    bool               predEnergyCarried;
    mutable uint64_t   predEnergyFormed[3];
    mutable int32_t    predEnergyTiles[3][64];
    // The Cb and Cr reference samples of the one chroma TU every chroma mode
    // trial of a 4:2:0 CU codes: its neighbours lie outside the TU, so no
    // trial changes them and they are gathered once per CU instead of once
    // per mode and plane. Valid while chromaRefsShared is set (only during
    // estIntraPredChromaQT's trials).
    pixel              chromaTrialRefs[2][258];
    bool               chromaRefsShared;
    // Each list's best motion so far for the PU under search with its luma
    // prediction as the searcher formed it (64 samples to a row), so that the
    // uni-directional motion chosen is not interpolated again. ref -1: none
    // held. Written under meLock, by whichever worker searched the reference.
    struct BestLuma
    {
        pixel* samples;
        int    ref;
        MV     mv;
    };
    BestLuma           bestLuma[2];
    uint32_t           listSelBits[3];
    Lock               meLock;
    TUInfoCache        tuCache;

    // The best merge candidate of a PU of a partitioned CU.
    struct MergeData
    {
        MVField  mvField[2];
        uint32_t dir;       // 1 list 0, 2 list 1, 3 both
        uint32_t index;
        uint32_t bits;      // of the merge index
    };

    // The searches of one PU's references spread over bonded workers; job 0
    // belongs to the master.
    class PME : public BondedTaskGroup
    {
    public:
        Search&               master;
        Mode&                 mode;
        const CUGeom&         cuGeom;
        const PredictionUnit& pu;
        int                   puIdx;
        bool                  bChromaMC;   // the master's chroma setting, for every worker
        struct
        {
            int ref[2][MAX_NUM_REF];
            int refCnt[2];
        } jobs;

        PME(Search& master, Mode& mode, const CUGeom& cuGeom, const PredictionUnit& pu, int puIdx, bool bChromaMC)
            : master(master), mode(mode), cuGeom(cuGeom), pu(pu), puIdx(puIdx), bChromaMC(bChromaMC), jobs()
        {
        }
        ~PME() { waitForExit(); }

        void processTasks(int workerThreadId) override;

        // The (list, ref) of job j.
        void job(int j, int& list, int& ref) const
        {
            list = j < jobs.refCnt[0] ? 0 : 1;
            ref = jobs.ref[list][list ? j - jobs.refCnt[0] : j];
        }
    };

    Search();
    ~Search();

    // Sets up the cost model and allocates every buffer; false when any
    // allocation failed (what was allocated is freed by the destructor).
    bool initSearch(const zorv_param& param, ScalingList& scalingList);

    // Prepares motion search, cost model and quantiser for a CU QP (lambdas
    // from lambdaQp when it is not negative). Returns the quantisation QP
    // (qp clipped to 0..51), or -1 when the MV cost tables of qp could not
    // be built (the search must not run then).
    int setLambdaFromQP(const CUData& ctu, int qp, int lambdaQp = -1);

    void refreshRdCost(Mode& mode) const;

    // pred is unchanged while the scope lives: psycho-visual costs of its
    // blocks read and fill predEnergyTiles.
    class PredictionEnergies
    {
    public:
        PredictionEnergies(Search& s, const Yuv& pred) : search(s)
        {
            if (!search.predEnergyCarried)
                search.predEnergyFormed[0] = search.predEnergyFormed[1] = search.predEnergyFormed[2] = 0;
            search.predEnergyCarried = false;
            search.predEnergyYuv = &pred;
        }
        ~PredictionEnergies() { search.predEnergyYuv = nullptr; }
        PredictionEnergies(const PredictionEnergies&) = delete;
        PredictionEnergies& operator=(const PredictionEnergies&) = delete;

    private:
        Search& search;
    };

    // The next PredictionEnergies scope's prediction is a copy of the one
    // the last scope held (same CU, same samples).
    void carryPredictionEnergies() { predEnergyCarried = true; }

    // Takes ctuSource (null: none) as the source of the CTU's energies.
    void setEnergySource(const Yuv* ctuSource)
    {
        energySource = ctuSource;
        sourceEnergyFormed[0] = sourceEnergyFormed[1] = sourceEnergyFormed[2] = 0;
    }

    // Ranks the merge candidates of the PU by SATD and index bits; writes
    // the winner into m and returns its cost (UINT32_MAX when none was
    // usable). Leaves the PU's motion in cu overwritten.
    uint32_t mergeEstimation(CUData& cu, const CUGeom& cuGeom, const PredictionUnit& pu, int puIdx, MergeData& m);
    // The AMVP predictor (0 or 1) whose prediction matches the PU best.
    int selectMVP(const CUData& cu, const PredictionUnit& pu, const MV amvp[2], int list, int ref);
    // Switches to the other predictor when it codes mv in fewer bits.
    const MV& checkBestMVP(const MV amvp[2], const MV& mv, int& mvpIdx, uint32_t& bits, uint32_t& cost) const;
    // The lookahead's vector of the PU's centre block, at full resolution.
    MV getLowresMV(const CUData& cu, const PredictionUnit& pu, int list, int ref) const;
    // The full-sample search window around mvp.
    void setSearchRange(const CUData& cu, const MV& mvp, int merange, MV& mvmin, MV& mvmax) const;
    // Motion search of the PU in one (list, ref) on this Search; the result
    // joins interMode.bestMotion[puIdx][list] under master.meLock (a lower
    // cost, or an equal one of a lower reference, replaces it).
    void singleMotionEstimation(Search& master, Mode& interMode, const PredictionUnit& pu, int puIdx, int list,
                                int ref);
    // Takes the group's jobs until none is left and runs them on slave.
    void processPME(PME& pme, Search& slave);
    // Refines the vector stored in interMode.cu for (list, PU).
    void searchMV(Mode& interMode, const PredictionUnit& pu, int list, int ref, MV& outmv);
    // The motion of every PU of an inter candidate: merge, uni-directional
    // per list, bidirectional; writes the choice into interMode.cu, predicts
    // it into interMode.predYuv and adds its bits to sa8dBits. refMasks[pu]:
    // bit r list-0 reference r, bit 16 + r list-1 reference r; 0 all.
    void predInterSearch(Mode& interMode, const CUGeom& cuGeom, bool bChromaMC, uint32_t refMasks[2]);

    // Bits of choosing list 0, list 1 and both for a PU; lastMode is the
    // direction of the CU's previous PU (0 for the first).
    static void getBlkBits(PartMode cuMode, bool bPSlice, int puIdx, uint32_t lastMode, uint32_t blockBit[3]);

    // ---- Intra residual. absPartIdx counts 4x4 partitions from the CU's
    // first one; the PU's luma (and chroma) mode is set in the CU record.

    // The rate-distortion choice of the luma TU tree below one TU; adds the
    // kept coding's cost to outCost. depthRange: {smallest, largest} log2
    // TU size of the CU.
    void codeIntraLumaQT(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx, bool allowSplit,
                         Cost& outCost, const uint32_t depthRange[2]);
    // One 4x4 luma TU with and without transform skip, the cheaper kept.
    void codeIntraLumaTSkip(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx, Cost& outCost);
    // The tree of the largest allowed TUs, straight into the CU and the
    // reconstructed picture, without any decision.
    void residualTransformQuantIntra(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth,
                                     const uint32_t depthRange[2]);
    // The chosen luma tree's coefficients into the CU, its reconstruction
    // into reconYuv.
    void extractIntraResultQT(CUData& cu, Yuv& reconYuv, uint32_t tuDepth, uint32_t absPartIdx);

    // Cb and Cr of the subtree below the TU with the CU's chroma modes;
    // adds scaled distortion and energy (no bits) to outCost.
    void codeIntraChromaQt(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx, Cost& outCost);
    // One 4x4 chroma block per plane (two in 4:2:2) with and without
    // transform skip.
    void codeIntraChromaTSkip(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t tuDepthC,
                              uint32_t absPartIdx, Cost& outCost);
    // The chroma tree straight into the CU and the reconstructed picture.
    void residualQTIntraChroma(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth);
    // The chosen chroma tree's coefficients into the CU, its reconstruction
    // into reconYuv.
    void extractIntraResultChromaQT(CUData& cu, Yuv& reconYuv, uint32_t absPartIdx, uint32_t tuDepth);
    // 4:2:2: bit tuDepth of one chroma TU becomes the flag of the whole
    // rectangle and bit tuDepth + 1 the flag of each of its two squares.
    static void offsetSubTUCBFs(CUData& cu, TextType plane, uint32_t tuDepth, uint32_t absPartIdx);

    // ---- Intra mode search
    // Complete evaluation of an intra CU of the given part mode (2Nx2N, or
    // NxN at the smallest CU): luma and chroma modes, residual, bits and
    // rdCost.
    void checkIntra(Mode& intraMode, const CUGeom& cuGeom, PartMode partSize);
    // Luma mode search and final luma coding of every PU whose mode is 255
    // (others are only coded); returns the CU's luma distortion.
    uint32_t estIntraPredQT(Mode& intraMode, const CUGeom& cuGeom, const uint32_t depthRange[2]);
    // The cheap intra candidate of inter pictures: one luma mode for a
    // 2Nx2N CU by SA8D plus mode bits (a 64x64 CU at half size, costs x 4).
    void checkIntraInInter(Mode& intraMode, const CUGeom& cuGeom);
    // Residual, chroma mode, bits and rdCost of the mode checkIntraInInter
    // chose.
    void encodeIntraInInter(Mode& intraMode, const CUGeom& cuGeom);
    // Rate-distortion choice of the chroma mode(s); returns the scaled
    // chroma distortion of the chosen coding.
    uint32_t estIntraPredChromaQT(Mode& intraMode, const CUGeom& cuGeom);
    // Chroma mode by prediction cost alone, set over the CU.
    void getBestIntraModeChroma(Mode& intraMode, const CUGeom& cuGeom);
    // Counts the Cb and Cr cbf bins of the subtree into the working coder.
    void codeSubdivCbfQTChroma(const CUData& cu, uint32_t tuDepth, uint32_t absPartIdx);
    // Counts one chroma plane's coefficients (of the layer buffers) of the
    // subtree into the working coder.
    void codeCoeffQTChroma(const CUData& cu, uint32_t tuDepth, uint32_t absPartIdx, TextType plane);
    // The three most probable modes and their set; returns the bits of any
    // other mode, from the working coder after the intra mode context of the
    // CU depth's curContexts has been loaded.
    uint32_t getIntraRemModeBits(const CUData& cu, uint32_t absPartIdx, uint32_t mpmModes[3], uint64_t& mpms) const;
    // Bits of mode m given the MPMs (the same rule as getIntraRemModeBits).
    uint32_t intraModeBits(uint32_t m, const uint32_t mpmModes[3], uint64_t mpms, uint32_t remBits) const;
    // Replaces the costliest of the first maxCandCount entries when the new
    // cost is strictly lower.
    static void updateCandList(uint32_t mode, uint64_t cost, int maxCandCount, uint32_t* candModes,
                               uint64_t* candCosts);

    // ---- Inter residual. absPartIdx counts 4x4 partitions from the CU's
    // first one; tuSizeRange: {smallest, largest} log2 TU size of the CU.

    // Rate-distortion choice of the transform tree below one TU over the
    // CU residual resiYuv: splits, cbfs and transform skip into the CU
    // record, coefficients and residual into the layer buffers; adds the
    // kept coding's cost to outCosts. splitMore: -1 the root, 0 and 1 the
    // first and second pass of the breadth-first TU limit.
    void estimateResidualQT(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth,
                            ShortYuv& resiYuv, Cost& outCosts, const uint32_t tuSizeRange[2], int splitMore);
    // The four sub-TUs of a TU, their costs and the cbf bins of the split
    // into splitCost; true when any sub-TU has a cbf in any plane.
    bool splitTU(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth, ShortYuv& resiYuv,
                 Cost& splitCost, const uint32_t tuSizeRange[2], int splitMore);
    // Cost of signalling cbf 0 for a block of the plane at tuDepth, from
    // the working coder's state.
    uint64_t estimateNullCbfCost(uint32_t distortion, uint32_t energy, uint32_t tuDepth, TextType plane) const;
    // Counts the cbf bins of an already decided tree into the working coder
    // (no split flags).
    void codeInterSubdivCbfQT(const CUData& cu, uint32_t absPartIdx, uint32_t tuDepth);
    // The chosen tree's residual into resiYuv and its coefficients into the
    // CU record.
    void saveResidualQTData(CUData& cu, ShortYuv& resiYuv, uint32_t absPartIdx, uint32_t tuDepth);
    // Bits of the CU with its residual tree as the CU record holds it, and
    // the contexts after it; a merge 2Nx2N without residual becomes skip.
    void codeInterCU(Mode& interMode, const CUGeom& cuGeom, const uint32_t tuSizeRange[2]);

    // Full rate-distortion cost of an inter candidate whose prediction is
    // in predYuv: residual tree or none, skip when a merge 2Nx2N keeps no
    // cbf, bits, reconstruction, distortion, rdCost, then checkDQP.
    void encodeResAndCalcRdInterCU(Mode& interMode, const CUGeom& cuGeom);

    // What a coded residual tree depends on besides the prediction, the
    // source and the CU's shape: the rate-distortion model, the quantiser's
    // QPs and the CU's QP and lossless flag.
    struct ResidualContext
    {
        RDCost   rd;
        int32_t  quantQp[3];
        int32_t  cuQp;
        uint8_t  lossless;

        bool operator==(const ResidualContext& o) const;
    };
    ResidualContext residualContext(const CUData& cu) const;
    // Whether encodeResAndCalcRdInterCU of interMode would choose the very
    // residual tree it chose for trial, a 2Nx2N candidate of the same CU
    // coded under trialContext: same prediction, nothing else it reads
    // changed.
    bool residualTreeRepeats(const Mode& interMode, const Mode& trial, const ResidualContext& trialContext,
                             const CUGeom& cuGeom) const;
    // encodeResAndCalcRdInterCU for such a candidate: trial's tree,
    // reconstruction and distortion, interMode's own bits.
    void adoptInterResidual(Mode& interMode, const Mode& trial, const CUGeom& cuGeom);
    // The inter residual of the largest allowed TUs without decision:
    // coefficients into the CU record, the quantised residual in place in
    // the depth's tmpResidual.
    void residualTransformQuantInter(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth,
                                     const uint32_t tuSizeRange[2]);

    // Costs a merge candidate (its prediction in predYuv) as skip: no
    // residual, the skip flag and merge index as its bits. No delta QP.
    void encodeResAndCalcRdSkipCU(Mode& interMode);

    // The delta QP of a candidate that starts a quantisation group: priced
    // once (the residual bits are counted without it), or, without
    // residual, the CU takes the predicted QP.
    void checkDQP(Mode& mode, const CUGeom& cuGeom);
    // The same for a candidate made of split sub-CUs at the group depth:
    // priced when any sub-CU has residual, which then leaves the predicted
    // QP in the sub-CUs before the first one with residual.
    void checkDQPForSplitPred(Mode& mode, const CUGeom& cuGeom);

    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

private:
    // Adds the delta QP of a group-starting candidate with residual to its
    // bits (coded at rd >= 3, one bit at rd 2) and cost, or at rd 0 and 1 one
    // bit to its sa8d bits and cost.
    void addDeltaQPCost(Mode& mode);
    // Bits, energies and rdCost of a finished intra candidate.
    void intraCandidateCost(Mode& intraMode, const CUGeom& cuGeom, const uint32_t depthRange[2]);
    // rdcost of a node from its distortion, bits and energy.
    void setNodeCost(Cost& cost) const;
    // The rate-distortion cost formula in use (psy, SSIM or plain).
    uint64_t nodeCost(uint32_t distortion, uint32_t bits, uint32_t energy) const;
    // One block of an inter TU coded whole: the result of its regular
    // transform against a null cbf, and of its transform-skip trial.
    struct InterBlock;
    void interRegularBlock(Mode& mode, const ShortYuv& resiYuv, TextType plane, uint32_t absPartIdx,
                           uint32_t log2Size, uint32_t qtLayer, uint32_t cbfDepth, InterBlock& out);
    void interTSkipBlock(Mode& mode, const ShortYuv& resiYuv, TextType plane, uint32_t absPartIdx, uint32_t qtLayer,
                         uint32_t cbfDepth, InterBlock& out);
    // Bits of a cbf bin of the plane at tuDepth from the working coder.
    uint32_t cbfBits(TextType plane, uint32_t tuDepth, uint32_t value) const;

    // psyCost of the plane's block of side 4 << sizeIdx whose source starts
    // where CTU partition ctuPartIdx does, against recon: the slot's sum
    // taken over the source tiles' energies where there is an energy source
    // (equal by construction).
    uint32_t sourcePsyCost(TextType plane, uint32_t sizeIdx, uint32_t ctuPartIdx, const pixel* source,
                           intptr_t sstride, const pixel* recon, intptr_t rstride) const;
    // Psycho-visual or SSIM energy of a reconstructed block (0 when neither
    // is on).
    uint32_t blockEnergy(const CUData& cu, const pixel* fenc, intptr_t fencStride, const pixel* recon,
                         intptr_t reconStride, uint32_t log2TrSize, TextType plane, uint32_t absPartIdx) const;
    // Counts the CU header, intra modes and split/cbf bins of a luma TU and
    // its coefficients into the reset working coder; returns the bits.
    uint32_t countIntraLumaTU(const CUData& cu, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx,
                              const uint32_t depthRange[2], bool splitBin, const int16_t* coeff);
    // Residual of the prediction in the mode's buffer, transform and
    // quantisation into coeff, and the reconstruction into recon; returns
    // the coefficient count.
    uint32_t transformBlock(Mode& mode, const CUGeom& cuGeom, TextType plane, uint32_t absPartIdx,
                            uint32_t log2TrSize, int16_t* coeff, pixel* recon, intptr_t reconStride, bool useTSkip);
    // Both codings of a 4x4 intra block whose prediction is in place: the
    // regular transform into coeff and tuRecon, then transform skip, kept
    // (copied there) only with coefficients and a strictly lower cost;
    // countBits(useTSkip, numSig, coeff) counts a trial's bits. Returns
    // whether transform skip won.
    template<typename CountBits>
    bool intraTSkipTrials(Mode& mode, const CUGeom& cuGeom, TextType plane, uint32_t absPartIdx, uint32_t parts,
                          int16_t* coeff, pixel* tuRecon, uint32_t reconStride, Cost& best, uint32_t& bestCbf,
                          CountBits countBits);
    // The chroma block of a luma TU: its log2 size and TU depth; false for
    // the luma 4x4 TUs whose chroma the first of the four codes.
    bool chromaBlockOf(uint32_t log2TrSize, uint32_t tuDepth, uint32_t absPartIdx, uint32_t& log2TrSizeC,
                       uint32_t& tuDepthC) const;
    // Predicts the PU's luma mode for the TU into the mode's prediction.
    void predictIntraLuma(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx);
    // The chroma prediction mode of a chroma section.
    uint32_t chromaPredMode(const CUData& cu, uint32_t absPartIdx) const;

    // How a stored analysis steers a uni-directional search.
    enum UniSearchKind { UNI_FRESH, UNI_REUSE, UNI_REUSE_MULTIPASS };
    void uniSearch(Search& master, Mode& interMode, const PredictionUnit& pu, int puIdx, int list, int ref,
                   UniSearchKind kind);
    // Luma (and chroma when the estimator compares it) SATD of the source PU
    // against the prediction of the PU in pred.
    uint32_t predictionSatd(const PredictionUnit& pu, const Yuv& pred, bool chroma) const;
};

} // namespace zorv

#endif
