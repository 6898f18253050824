// The CU mode decision of one pool worker: the candidate modes of every CU
// depth, the per-CTU state the decisions share, the split and early-exit
// heuristics, the SSIM normalisation of a CTU and the recursive intra
// decision.
#ifndef ZORV_ENCODER_ANALYSIS_H
#define ZORV_ENCODER_ANALYSIS_H

#include <cstdint>
#include <type_traits>
#include <utility>

#include "zorv/common/cudata.h"
#include "zorv/common/threadpool.h"
#include "zorv/common/mv.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/search.h"
#include "zorv/zorv.h"

namespace zorv {

// A callable lent to one call, which it may call any number of times before
// returning. It holds only a pointer to the caller's callable: unlike
// std::function it never copies a capturing lambda to the heap, so the
// recursion of mode decision, which passes one down at every split and QP
// trial, allocates nothing.
template <typename Signature>
class CallbackRef;

template <typename R, typename... Args>
class CallbackRef<R(Args...)>
{
public:
    CallbackRef() : object(nullptr), invoke(nullptr) {}
    CallbackRef(std::nullptr_t) : CallbackRef() {}
    template <typename F, typename = std::enable_if_t<!std::is_same<std::decay_t<F>, CallbackRef>::value>>
    CallbackRef(F&& f)
        : object(const_cast<void*>(static_cast<const void*>(&f))),
          invoke([](void* o, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
          })
    {}

    R operator()(Args... args) const { return invoke(object, std::forward<Args>(args)...); }
    explicit operator bool() const { return invoke != nullptr; }

private:
    void* object;
    R (*invoke)(void*, Args...);
};

// Candidate kinds of a CU depth, one Mode each.
enum
{
    CAND_MERGE,        // merge 2Nx2N; also the scratch of a re-coded or reused CU
    CAND_SKIP,
    CAND_INTRA,
    CAND_2Nx2N,
    CAND_BIDIR,
    CAND_Nx2N,
    CAND_2NxN,
    CAND_SPLIT,
    CAND_2NxnU,
    CAND_2NxnD,
    CAND_nLx2N,
    CAND_nRx2N,
    CAND_INTRA_NxN,    // four intra PUs, 8x8 CUs only
    CAND_LOSSLESS,     // the depth's best mode coded again without loss
    MAX_PRED_TYPES
};

// The previous pass's analysis of a picture (multi-pass analysis reuse);
// per-partition arrays hold ctus x partitions-per-CTU entries.
struct AnalysisPassData
{
    uint8_t* depth;
    MV*      mvs[2];
    int32_t* mvpIdx[2];
    int32_t* refIdx[2];
    uint8_t* modes;
    int32_t* distortion;
    int32_t* ctuDistortion;
    double*  ctuDistortionLog;
    double   meanLog;
    double   deviationLog;
    int32_t  highDistortionCtus;
    int32_t  lowDistortionCtus;
    double*  ctuDeviation;     // per CTU: the QP offset of this pass
    double*  ctuRatio;         // per CTU: distortion against the picture's mean
};

// Loaded or saved inter analysis of a picture (analysis reuse).
struct AnalysisInterRecord
{
    int32_t* ref;              // REFS_PER_CTU per direction per CTU
    uint8_t* depth;            // per partition
    uint8_t* modes;
    uint8_t* partSize;
    uint8_t* mergeFlag;
    uint8_t* interDir;         // level 10 only, from here on
    uint8_t* mvpIdx[2];
    int8_t*  refIdx[2];
    MV*      mv[2];
};

// Loaded or saved intra analysis of a picture (analysis reuse), per
// partition.
struct AnalysisIntraRecord
{
    uint8_t* depth;
    uint8_t* modes;            // luma intra mode
    uint8_t* partSize;
    uint8_t* chromaDir;
};

// What an inter CU decision tells its parent about the CU.
struct CuDecisionSummary
{
    uint32_t refsUsed;         // with limit-refs & 1: bit r list-0 ref r, bit 16 + r list-1 ref r
    uint32_t listMvCost[2];    // with limit-modes: the 2Nx2N candidate's MV cost per list
    uint64_t cost2Nx2N;        // with limit-modes: the 2Nx2N candidate's cost
};

// The gates of a CU's rectangular and AMP candidates from its four
// sub-CUs' summaries (z-order): per shape the motion-cost threshold its
// gate adds to the best cost and the reference masks of its two PUs.
struct ShapeGates
{
    uint64_t splitCost;                      // the sub-CUs' 2Nx2N costs, saturating
    uint32_t threshold[NUM_PART_MODES];      // 0 for 2Nx2N and NxN
    uint32_t masks[NUM_PART_MODES][2];

    ShapeGates(const CuDecisionSummary child[4], uint32_t allChildRefs, bool bSlice);

    // The two shapes in the order they are tried: second first only when
    // its threshold is strictly lower.
    void order(PartMode first, PartMode second, PartMode out[2]) const;
    // Whether the shape is worth evaluating beside the best cost so far.
    bool passes(PartMode part, uint64_t bestCost) const;

private:
    void set(PartMode part, uint32_t t, uint32_t m0, uint32_t m1);
};

class Analysis : public Search
{
public:
    enum { REFS_PER_CTU = 1360 };   // 85 geometries x 8 shapes x 2 PUs

    struct DepthWorkspace
    {
        Mode          pred[MAX_PRED_TYPES];
        Mode*         bestMode;
        Yuv           sourceYuv;
        CUDataMemPool cuMemPool;
        // The merge 2Nx2N coded with residual at this CU (null: none), and
        // what its residual tree was chosen under.
        const Mode*   residualTrial;
        Search::ResidualContext residualTrialContext;
        // The best merge 2Nx2N candidate of the CU being decided at this
        // depth (pred null: none), offered while that decision is open (from
        // its start to its end at rd 0-4): motion compensation gives every
        // sample from its position and the motion alone, so a later candidate
        // of the same motion, here or in a sub-CU, predicts its block as this
        // prediction does there. Outside an open decision the buffers may
        // have been coded over, so nothing is offered.
        struct HeldMerge
        {
            bool          open;
            const Yuv*    pred;
            const CUData* cu;          // whose position clips the vectors
            uint32_t      firstPartIdx;
            uint32_t      numPartitions;
            MVField       field[2];
            uint8_t       dir;
        } heldMerge;

        DepthWorkspace() : bestMode(nullptr), residualTrial(nullptr), residualTrialContext(), heldMerge() {}
    };

    DepthWorkspace       depthWork[4];
    bool                 tryLosslessEnabled;
    bool                 chromaInPredCost;
    bool                 largeSource;
    AnalysisInterRecord* analysisInterRecord;
    int32_t*             analysisRefs;
    uint8_t*             analysisDepth;
    uint8_t*             analysisModes;
    uint8_t*             analysisPartSize;
    uint8_t*             analysisMergeFlag;
    uint32_t             childRefMasks[4];
    uint64_t*            cuCostCache;
    AnalysisPassData*    prevPassRecord;
    uint8_t*             prevPassDepth;
    uint8_t*             prevPassModes;
    MV*                  prevPassMv[2];
    int32_t*             prevPassMvpIdx[2];
    int32_t*             prevPassRef[2];
    bool                 interRecheck;
    uint8_t*             ctuContent;
    int32_t*             ctuContentChangePoc;
    // The loaded complete analysis the CTU is coded from (null while it is
    // decided).
    const AnalysisInterRecord* completeAnalysis;

    Analysis();
    ~Analysis();

    // Allocates the workspace for the parameters the search was set up
    // with (initSearch first). False when any allocation failed; destroy
    // (or the destructor) releases what was obtained.
    bool create(ThreadLocalData* tld);
    void destroy();

    // Entries of cuCostCache: the nodes of the depths that carry a delta QP.
    static uint32_t costCacheEntries(uint32_t ctu, uint32_t qgSize);

    // The mode becomes the depth's best when there is none or it costs
    // strictly less.
    void offerBestMode(Mode& mode, uint32_t depth)
    {
        Mode*& best = depthWork[depth].bestMode;
        if (!best || mode.rdCost < best->rdCost)
            best = &mode;
    }

    // The depth's best mode coded again with transquant bypass (intra: its
    // modes searched again; inter: its motion and prediction kept), kept
    // when strictly cheaper. An exact best mode is left alone.
    void tryLossless(const CUGeom& cuGeom);

    // The TU-depth limit the co-located and neighbouring CTUs suggest for the
    // CU: 0..3, or UINT32_MAX for none.
    uint32_t loadTUDepth(const CUGeom& cuGeom, const CUData& ctu) const;

    // References whose content is the same as the current picture's at the
    // CU, by the caller's content-change information.
    int findSameContentRefCount(const CUData& ctu, const CUGeom& cuGeom) const;

    // The PU counters of the decided CTU's frame statistics.
    void collectPUStatistics(const CUData& ctu, const CUGeom& cuGeom);

    // ---- Split and early-termination heuristics
    // Adds the cost of the split flag (coded as the mode's CU demands) to mode.
    void addSplitFlagCost(Mode& mode, uint32_t depth);
    // The shallowest depth worth trying, from the co-located CTUs.
    uint32_t topSkipMinDepth(const CUData& ctu, const CUGeom& cuGeom) const;
    // True when the best mode already costs less than such CUs usually do.
    bool recursionDepthCheck(const CUData& ctu, const CUGeom& cuGeom, const Mode& bestMode) const;
    // True when the best mode's source luma is flat.
    bool complexityCheckCU(const Mode& bestMode) const;
    // The CU's QP from its base QP and the frame's QP offsets; with
    // complexityOnly, 1 when the mean offset is low enough for the thorough
    // decision, else 0.
    int calculateQpforCuSize(const CUData& ctu, const CUGeom& cuGeom, int32_t complexityOnly, double baseQp);

    // ---- SSIM-RD normalisation
    void normFactor(const pixel* src, uint32_t blockSize, CUData& ctu, int qp, TextType ttype);
    // The denominators of every plane of the CTU's source (depth 0).
    void calculateNormFactor(CUData& ctu, int qp);

    // ---- Intra decision. The CU's source is in its depth's sourceYuv, the
    // contexts before it in its depth's curContexts, the lambdas of qp set.
    // Returns the rdCost of the chosen coding, which is in parentCTU (and,
    // unless split, in the reconstructed picture).
    uint64_t compressIntraCU(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp);

    // ---- CTU entry. Decides the CTU (its record reset by initCTU) from
    // the row's entropy coder positioned at it; the chosen coding ends in
    // the record and the frame's reconstructed picture. Returns the depth-0
    // best mode.
    Mode& compressCTU(CUData& ctu, Frame& frame, const CUGeom& cuGeom, const Entropy& initialContext);

    // ---- Inter CU decisions, recursive over the sub-CUs: rd 0-4 by
    // prediction cost (rd 3-4 code the best inter candidate), rd 5-6 every
    // candidate coded. The CU's source and contexts are set up as for
    // compressIntraCU; the choice is copied into the CTU record and (rd > 0)
    // the reconstructed picture.
    CuDecisionSummary compressInterCU_rd0_4(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp);
    CuDecisionSummary compressInterCU_rd5_6(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp);

    // ---- Parallel mode decision (pmode, rd >= 2): the candidates of each
    // CU other than merge, skip and split are jobs that bonded workers of
    // the frame's pool take on their own Analysis, writing into this one's
    // records. Returns the CU's reference mask (limit-refs & 1).
    class PMODE : public BondedTaskGroup
    {
    public:
        Analysis&     master;
        const CUGeom& cuGeom;
        int           modes[MAX_PRED_TYPES];
        int32_t       maxTUDepth;   // the master's TU-depth limit when the group starts

        PMODE(Analysis& m, const CUGeom& g) : master(m), cuGeom(g), modes(), maxTUDepth(m.maxTUDepth) {}
        ~PMODE() { waitForExit(); }

        void processTasks(int workerThreadId) override;
    };

    uint32_t compressInterCU_dist(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp);
    // Takes the group's jobs until none is left and runs them on slave's
    // scratch (the master passes itself).
    void processPmode(PMODE& pmode, Analysis& slave);

    // References the PU at partition p uses: bit r list-0 reference r, bit
    // 16 + r list-1 reference r.
    static uint32_t bestRefSet(const CUData& cu, uint32_t p);

    // ---- Re-encode: the CU (and its sub-CUs) coded again from the
    // decisions in the CTU record; qprdRefine also tries neighbouring QPs
    // of each quantisation-group CU and keeps the cheapest (rd-refine).
    void qprdRefine(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp, int32_t lqp);
    void recodeCU(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp, int32_t lqp);
    // The QP search of one quantisation-group CU decided at qp whose
    // decision cost origCost: upwards, then downwards, in steps of 2 within
    // qpmin..51; with unitSteps (opt-cu-delta-qp) upwards only, in steps of
    // 1 up to the truncated row mean QP and only when qp + 3 is below it.
    // costAt(q) codes the CU at q. The strictly cheapest QP wins (on equal
    // cost the one tried first); a direction ends at the second consecutive
    // trial that does not cost less than the trial before it.
    static int32_t searchRefinedQp(int32_t qp, uint64_t origCost, int32_t qpmin, bool unitSteps, double rowMeanQp,
                                   CallbackRef<uint64_t(int32_t)> costAt);

    // The flags one inter CU decision obeys; the hints set some of them.
    struct DecisionFlags
    {
        bool     mightSplit;
        bool     mightNotSplit;
        uint32_t minDepth;         // rd 0-4: depths below are not coded whole
        bool     skipModes;        // no searched or intra candidate at this depth
        bool     skipRecursion;
        bool     ctuInfoDecided;
        bool     noRectAmp;
        bool     mergeDecided;     // rd 3-4: the searched candidates are not coded
        int      sameContentRef;
    };

    // The refinement, CTU-information, analysis-load and previous-pass
    // hints of a CU decision, before its own candidates; may evaluate merge,
    // skip and (rd 5-6) 2Nx2N, and lower qp.
    void applyDecisionHints(const CUData& parentCTU, const CUGeom& cuGeom, int32_t& qp, DecisionFlags& flags,
                            bool rd5_6);

    // ---- Inter candidate evaluators. The CU's source is in its depth's
    // sourceYuv, the contexts before it in its depth's curContexts, the
    // lambdas of its QP set; the records are the depth's pred entries.

    // Merge and skip 2Nx2N ranked by prediction cost (rd 0-4) or by full
    // RD cost (rd 5-6); the winner becomes the depth's bestMode, which is
    // left alone when no candidate was usable.
    void checkMerge2Nx2N_rd0_4(Mode& skip, Mode& merge, const CUGeom& cuGeom);
    void checkMerge2Nx2N_rd5_6(Mode& skip, Mode& merge, const CUGeom& cuGeom);
    // One partition shape with motion search: prediction cost (rd 0-4) or
    // full RD cost (rd 5-6). refMasks per PU: bit r list-0 reference r,
    // bit 16 + r list-1 reference r; 0 all.
    void checkInter_rd0_4(Mode& interMode, const CUGeom& cuGeom, PartMode partSize, uint32_t refMasks[2]);
    void checkInter_rd5_6(Mode& interMode, const CUGeom& cuGeom, PartMode partSize, uint32_t refMasks[2]);
    // The bi-directional 2Nx2N candidate from the two lists' searched
    // vectors (or zero vectors when cheaper), prediction cost only; the
    // largest cost when bi-prediction is not possible.
    void checkBidir2Nx2N(Mode& inter2Nx2N, Mode& bidir2Nx2N, const CUGeom& cuGeom);
    // rd 0: codes the residual of every CU of the decided CTU (inter CUs
    // over the prediction accumulated in the depth-0 best mode) into the
    // CTU record and the reconstructed picture.
    void encodeResidue(const CUData& ctu, const CUGeom& cuGeom);

    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

private:
    uint32_t allocatedDepths;

    // The successive-elimination planes of the references at the CU.
    void setIntegralPlanes(DepthWorkspace& md, const CUData& ctu, const CUGeom& cuGeom);
    // The first rows of the hints: merge/skip, or 2Nx2N coded.
    void evaluateMerge(const CUGeom& cuGeom, int32_t qp, const CUData& parentCTU, bool rd5_6);
    void evaluate2Nx2N(const CUGeom& cuGeom, int32_t qp, const CUData& parentCTU);
    // The four sub-CUs of the CU as its split candidate (CAND_SPLIT): each
    // present child's source and contexts prepared (its own QP and lambdas
    // with delta QP), decided by decideChild(child, k, qp), then copied in
    // with its costs and reconstruction (its prediction with
    // keepPrediction); the next child starts from the last child's
    // contexts with handOverContexts, else from the CU's. Returns whether a
    // child chose intra; the split's contexts end as the next CU's start.
    bool splitCU(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp, bool keepPrediction,
                 bool handOverContexts, CallbackRef<void(const CUGeom&, uint32_t, int32_t)> decideChild);
    // The intra CU the record holds at the CU coded again into mode: its
    // modes kept, or searched again with refine-intra (a 64x64 CU takes its
    // luma mode from the half-size judgement, no search serving that size).
    void recodeIntra(Mode& mode, const CUData& parentCTU, const CUGeom& cuGeom);
    // The summary a decided CU hands its parent.
    CuDecisionSummary decisionSummary(const CUGeom& cuGeom, uint32_t allChildRefs, bool rd5_6) const;
    // Chroma prediction of every PU of an inter candidate.
    void predictPUs(Mode& mode, const CUGeom& cuGeom, bool luma, bool chroma);
    // The CTU-information depths and contents of CTU cuAddr into the
    // frame's per-partition arrays; false when the list is not a valid
    // tiling of the CTU.
    bool expandCtuInfo(const CUData& ctu, const zorv_ctu_info_t& info);

    // ---- Complete analysis (reuse level 10): the loaded CTU's depths,
    // modes and partition sizes into its record, false (with a warning)
    // when some CU cannot be coded as loaded; the loaded motion of each PU
    // of a re-coded inter CU, with refine-mv its vectors searched again.
    bool loadCompleteAnalysis(CUData& ctu, const CUGeom& cuGeom);
    bool loadedCuCodable(const CUData& ctu, const CUGeom& geom, const AnalysisInterRecord& inter,
                         const AnalysisIntraRecord* intra) const;
    void loadPUMotion(Mode& mode, const CUData& parentCTU, const CUGeom& cuGeom);
    // The motion the stored analyses give the searched PUs of a shape.
    void loadInterAnalysis(Mode& interMode, const CUGeom& cuGeom, PartMode partSize);
    void saveInterAnalysis(const Mode& interMode, const CUGeom& cuGeom, PartMode partSize);
    // Prediction cost terms of a Mode's prediction against the source.
    uint32_t predictionSa8d(const Mode& mode, const CUGeom& cuGeom, bool chroma) const;
    // Copies into pred the block of this or an enclosing CU's held merge
    // prediction whose motion, once clipped, is the candidate's here; false
    // where none is held.
    bool copyHeldMergePrediction(const CUData& cu, const CUGeom& cuGeom, const MVField cand[2], uint8_t dir,
                                 Yuv& pred) const;
    // Whether a merge candidate is unusable under frame threads or intra
    // refresh.
    bool mergeCandidateFiltered(const CUData& cu, const MVField cand[2]) const;
    bool chromaInCost() const;
};

// One pool worker's mode decision.
struct ThreadLocalData
{
    Analysis analysis;

    void destroy() { analysis.destroy(); }
};

} // namespace zorv

#endif
