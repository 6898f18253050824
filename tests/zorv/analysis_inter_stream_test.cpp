// P and B pictures whose CUs (a fixed quadtree, every depth) are decided by
// the inter candidate evaluators and offerBestMode, as the inter CU
// decisions drive them: merge/skip, 2Nx2N, a rectangle or AMP shape, the
// bi-directional 2Nx2N in B, the lossless re-code; at rd 0 the residual of
// each CTU by encodeResidue. Every candidate compared has the cost oracle's
// cost, and the decoders reproduce the decisions' reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/search_inter_coder.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"

using namespace zorv;
using analysistest::DecisionOptions;
using analysistest::IntraDecider;
using harness::CodedPicture;
using searchtest::InterCoder;
using streamcheck::Picture;

namespace {

struct InterCase
{
    const char* name;
    int rd;
    int csp;
    uint32_t log2Ctu;
    int qp;
    bool cuLossless;
    bool psy;
    int rdoq;
    // Psycho-visual costs against the CTU source's tile energies, as the
    // CTU entry sets them up.
    bool energySource = false;
};

struct Counts
{
    int cus = 0, skip = 0, merge = 0, bidir = 0, lossless = 0, intra = 0, depths[4] = {}, parts[8] = {};
};

const PartMode shapes[6] = { PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N };

int candidateOf(PartMode part)
{
    switch (part)
    {
    case PART_2NxN: return CAND_2NxN;
    case PART_Nx2N: return CAND_Nx2N;
    case PART_2NxnU: return CAND_2NxnU;
    case PART_2NxnD: return CAND_2NxnD;
    case PART_nLx2N: return CAND_nLx2N;
    case PART_nRx2N: return CAND_nRx2N;
    default: return CAND_2Nx2N;
    }
}

// SA8D of the source against the mode's prediction, chroma included when
// the prediction cost compares it.
uint32_t modelSa8d(const Mode& m, uint32_t log2Size, bool chroma, int csp)
{
    const Yuv& s = *m.fencYuv;
    const Yuv& p = m.predYuv;
    uint32_t v = (uint32_t)primitives.block[log2Size - 2].sa8d(s.buf[0], (int)s.size, p.buf[0], (int)p.size);
    if (chroma)
        for (int c = 1; c < 3; c++)
            v += (uint32_t)primitives.chromaFormat[csp].block[log2Size - 2].sa8d(s.buf[c], (int)s.csize, p.buf[c],
                                                                                 (int)p.csize);
    return v;
}

// The record's coefficients of a CU.
void clearCoefficients(CUData& ctu, const CUGeom& geom)
{
    const uint32_t n = geom.numPartitions * 16;
    memset(ctu.coeff[0] + geom.firstPartIdx * 16, 0, n * sizeof(int16_t));
    const uint32_t shift = ctu.chromaShiftH + ctu.chromaShiftV;
    if (ctu.chromaFormat)
        for (int p = 1; p < 3; p++)
            memset(ctu.coeff[p] + ((geom.firstPartIdx * 16) >> shift), 0, (n >> shift) * sizeof(int16_t));
}

class InterDecision
{
public:
    InterDecision(const InterCase& c, IntraDecider& d, InterCoder& o) : c(c), dec(d), oracle(o), an(d.analysis()) {}

    const InterCase& c;
    IntraDecider& dec;
    InterCoder& oracle;   // its search counts the oracle's bits with the decision's lambdas and contexts
    Analysis& an;
    Counts counts;
    int shapeTurn = 0;
    int cuTurn = 0;

    bool chromaPredicted() const { return an.chromaInPredCost && c.csp != Chroma400; }

    // The candidate's cost against the oracle: skip or coded.
    void expectOracle(const Mode& m, const CUGeom& geom)
    {
        oracle.search.rdModel = an.rdModel;
        oracle.search.depthScratch[geom.depth].curContexts.copyFrom(an.depthScratch[geom.depth].curContexts);
        if (m.cu.isSkipped(0) && c.csp != Chroma400)   // (the skip oracle reads chroma flags)
            searchtest::expectSkipCosts(an, m, geom);
        else
            oracle.expectInterCosts(m, geom);
    }

    // Chroma of a searched candidate whose search compared luma only, before
    // its residual is coded.
    void predictChroma(Mode& m, const CUGeom& geom)
    {
        if (chromaPredicted() || c.csp == Chroma400)
            return;
        for (uint32_t p = 0; p < nbPartsTable[m.cu.partMode[0]]; p++)
        {
            PredictionUnit pu(m.cu, geom, (int)p);
            an.motionCompensation(m.cu, pu, m.predYuv, false, true);
        }
    }

    // What the CU decision sets up before a CU's candidates.
    Analysis::DepthWorkspace& prepareCU(CUData& ctu, const CUGeom& geom, int qp)
    {
        const uint32_t d = geom.depth;
        Analysis::DepthWorkspace& md = an.depthWork[d];
        md.bestMode = nullptr;
        for (int k = 0; k < MAX_PRED_TYPES; k++)
            md.pred[k].cu.initSubCU(ctu, geom, qp);
        an.depthScratch[d].curContexts.resetEntropy(*an.slice);
        if (d)
            an.depthWork[0].sourceYuv.copyPartToYuv(md.sourceYuv, geom.firstPartIdx);
        return md;
    }

    // What the CTU entry sets up; returns the CTU QP.
    int prepareCTU(uint32_t a)
    {
        syntaxtest::CtuPicture& lab = dec.coded.lab;
        CUData& ctu = lab.ctus[a];
        analysistest::resetRecord(ctu);
        const int qp = an.setLambdaFromQP(ctu, lab.slice.sliceQp, -1);
        memset(ctu.qp, qp, ctu.numPartitions);
        an.chromaInPredCost = c.rd >= 3;
        an.depthWork[0].sourceYuv.copyFromPicYuv(*dec.coded.frame.fencPic, a, 0);
        an.setEnergySource(c.energySource ? &an.depthWork[0].sourceYuv : nullptr);
        return qp;
    }

    // Evaluates the candidates of one CU and publishes the best one.
    void decideCU(CUData& ctu, const CUGeom& geom, int qp)
    {
        const uint32_t d = geom.depth;
        Analysis::DepthWorkspace& md = prepareCU(ctu, geom, qp);

        // Merge and skip.
        if (c.rd <= 4)
            an.checkMerge2Nx2N_rd0_4(md.pred[CAND_SKIP], md.pred[CAND_MERGE], geom);
        else
            an.checkMerge2Nx2N_rd5_6(md.pred[CAND_SKIP], md.pred[CAND_MERGE], geom);
        ASSERT_NE(md.bestMode, nullptr) << "no usable merge candidate";
        // Both codings of the best merge candidate (below rd 5: as skip and
        // with residual) keep the energy of their own reconstruction, the
        // losing one too; a lossless decision costs no skip.
        if (c.psy && c.rd && c.rd <= 4)
            for (int kind : { CAND_SKIP, CAND_MERGE })
            {
                const Mode& m = md.pred[kind];
                if (m.rdCost == UINT64_MAX)
                    continue;
                EXPECT_EQ(m.psyEnergy, (uint32_t)primitives.block[geom.log2Size - 2].psyCost_pp(
                                           m.fencYuv->buf[0], (int)m.fencYuv->size, m.reconYuv.buf[0],
                                           (int)m.reconYuv.size))
                    << (kind == CAND_SKIP ? "skip" : "merge");
            }
        Mode& mergeBest = *md.bestMode;
        EXPECT_EQ(mergeBest.cu.mergeFlag[0], 1);
        if (c.rd <= 4)
        {
            // Prediction cost of the winning candidate: SA8D plus its index bits.
            const uint32_t idx = mergeBest.cu.mvpIndex[0][0];
            const uint32_t n = an.slice->maxNumMergeCand;
            const uint32_t bits = idx + 1 < n ? idx + 1 : idx;
            EXPECT_EQ(mergeBest.sa8dBits, bits);
            EXPECT_EQ(mergeBest.sa8dCost,
                      modelSa8d(mergeBest, geom.log2Size, chromaPredicted(), c.csp) + an.rdModel.getCost(bits));
        }
        if (c.rd)
            expectOracle(mergeBest, geom);
        else
            mergeBest.rdCost = mergeBest.sa8dCost;

        // Searched shapes: 2Nx2N and one other in turn (AMP from 16x16).
        std::vector<Mode*> searched;
        uint32_t masks[2] = { 0, 0 };
        auto evaluate = [&](int kind, PartMode part) {
            Mode& m = md.pred[kind];
            if (c.rd <= 4)
            {
                an.checkInter_rd0_4(m, geom, part, masks);
                EXPECT_EQ(m.sa8dCost, m.distortion + an.rdModel.getCost(m.sa8dBits));
                EXPECT_EQ(m.distortion, modelSa8d(m, geom.log2Size, chromaPredicted(), c.csp));
            }
            else
                an.checkInter_rd5_6(m, geom, part, masks);
            searched.push_back(&m);
        };
        evaluate(CAND_2Nx2N, PART_2Nx2N);
        const PartMode other = shapes[(shapeTurn++) % (geom.log2Size == 3 ? 2 : 6)];
        evaluate(candidateOf(other), other);
        if (an.slice->isInterB())
        {
            Mode& bi = md.pred[CAND_BIDIR];
            bi.rdCost = UINT64_MAX;
            an.checkBidir2Nx2N(md.pred[CAND_2Nx2N], bi, geom);
            if (bi.sa8dCost < UINT64_MAX)
            {
                if (c.rd <= 4)
                {
                    const uint32_t bits = bi.sa8dBits;
                    EXPECT_EQ(bi.sa8dCost,
                              modelSa8d(bi, geom.log2Size, chromaPredicted(), c.csp) + an.rdModel.getCost(bits));
                }
                EXPECT_EQ(bi.cu.interDir[0], 3);
                searched.push_back(&bi);
            }
        }
        for (Mode* m : searched)
        {
            if (c.rd >= 5 && m != &md.pred[CAND_BIDIR])
            {
                expectOracle(*m, geom);
                continue;
            }
            predictChroma(*m, geom);
            if (c.rd)
            {
                an.encodeResAndCalcRdInterCU(*m, geom);
                expectOracle(*m, geom);
            }
            else
                m->rdCost = m->sa8dCost;
        }
        // rd 0: every fifth CU below 64x64 also has the intra candidate,
        // which encodeResidue then codes among the inter CUs.
        if (!c.rd && geom.log2Size < 6 && !(cuTurn++ % 5))
        {
            Mode& intra = md.pred[CAND_INTRA];
            an.checkIntraInInter(intra, geom);
            intra.rdCost = intra.sa8dCost;
            searched.push_back(&intra);
        }
        for (Mode* m : searched)
        {
            Mode* before = md.bestMode;
            an.offerBestMode(*m, d);
            EXPECT_EQ(md.bestMode == m, m->rdCost < before->rdCost);
        }
        if (an.tryLosslessEnabled)
        {
            Mode* before = md.bestMode;
            an.tryLossless(geom);
            Mode& lossless = md.pred[CAND_LOSSLESS];
            if (before->distortion)
            {
                expectOracle(lossless, geom);
                EXPECT_EQ(lossless.distortion, 0u);
                EXPECT_EQ(md.bestMode == &lossless, lossless.rdCost < before->rdCost);
            }
            else
                EXPECT_EQ(md.bestMode, before);
        }

        Mode& best = *md.bestMode;
        counts.cus++;
        counts.depths[d]++;
        counts.parts[best.cu.partMode[0]]++;
        counts.skip += best.cu.isSkipped(0);
        counts.merge += best.cu.mergeFlag[0] && !best.cu.isSkipped(0);
        counts.bidir += &best == &md.pred[CAND_BIDIR];
        counts.lossless += best.cu.losslessFlag[0] != 0;
        counts.intra += best.cu.isIntra(0);
        best.cu.copyToPic(d);
        if (c.rd)
        {
            // The writer derives the cbfs from the record's coefficients:
            // blocks the tree coded without cbf are cleared.
            oracle.store(ctu.ctuAddr, geom.firstPartIdx, best.cu, best.cu.isSkipped(0));
            if (!best.cu.getQtRootCbf(0))
                clearCoefficients(ctu, geom);
            best.reconYuv.copyToPicYuv(*an.frame->reconPic, ctu.ctuAddr, geom.firstPartIdx);
        }
        else if (d)
            best.predYuv.copyToPartYuv(an.depthWork[0].pred[CAND_SPLIT].predYuv, geom.firstPartIdx);
    }

    // Decides CTU a in CUs of `depth`.
    void decideCTU(uint32_t a, uint32_t depth)
    {
        syntaxtest::CtuPicture& lab = dec.coded.lab;
        CUData& ctu = lab.ctus[a];
        const int qp = prepareCTU(a);
        ASSERT_GE(qp, 0);
        for (const CUGeom& g : lab.geoms[a])
        {
            if (g.depth != depth || !(g.flags & GEOM_PRESENT))
                continue;
            decideCU(ctu, g, qp);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        if (!c.rd)
        {
            if (depth)
                an.depthWork[0].bestMode = &an.depthWork[0].pred[CAND_SPLIT];
            an.encodeResidue(ctu, lab.geoms[a][0]);
        }
    }
};

// probe: run on each inter picture (1 P, 2 B) before its CTUs are decided.
void codeInterStream(const InterCase& c, Counts& total,
                     const std::function<void(InterDecision&, int)>& probe = nullptr)
{
    const int width = 128, height = 64;
    std::vector<Picture> crop;
    ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, width, height, { 0, 2, 4 }, crop));
    syntaxtest::StreamConfig cfg(width, height, c.csp);
    cfg.setCodingTree(c.log2Ctu, 3, std::min(c.log2Ctu, 5u), 2, 2, true);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    cfg.pps.transquantBypassEnabled = c.cuLossless;
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    harness::Sequence seq(cfg);
    DecisionOptions opt;
    opt.rd = c.rd;
    opt.cuLossless = c.cuLossless;
    opt.psy = c.psy;
    opt.rdoq = c.rdoq;
    const uint32_t maxDepth = c.log2Ctu - 3;
    for (int n = 0; n < 3; n++)
    {
        CodedPicture& pic = seq.add([&](Slice& slice) {
            slice.sliceQp = c.qp;
            if (n)
                searchtest::lowDelayInterSlice(seq, slice, n);
        });
        ASSERT_TRUE(pic.created);
        const Picture src = harness::inChromaFormat(crop[(size_t)n], c.csp);
        pic.param.me = ME_HEX;
        pic.param.subme = 3;
        pic.param.merange = 24;
        IntraDecider dec(pic, src, opt);
        ASSERT_TRUE(dec.ready);
        syntaxtest::CtuPicture& lab = pic.lab;
        if (!n)
        {
            for (uint32_t a = 0; a < lab.numCtus; a++)
                dec.decide(a);
            seq.write();
            continue;
        }
        InterCoder oracle(pic, src);
        ASSERT_TRUE(oracle.ready);
        InterDecision decision(c, dec, oracle);
        if (probe)
        {
            probe(decision, n);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        for (uint32_t a = 0; a < lab.numCtus; a++)
        {
            decision.decideCTU(a, (a + (uint32_t)n) % (maxDepth + 1));
            if (::testing::Test::HasFatalFailure())
                return;
        }
        const Counts& k = decision.counts;
        total.cus += k.cus;
        total.skip += k.skip;
        total.merge += k.merge;
        total.bidir += k.bidir;
        total.lossless += k.lossless;
        total.intra += k.intra;
        for (int i = 0; i < 4; i++)
            total.depths[i] += k.depths[i];
        for (int i = 0; i < 8; i++)
            total.parts[i] += k.parts[i];
        seq.write();
    }
    const std::string path = seq.save(std::string("analysis_inter_") + c.name + ".hevc");
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.decoded)) << c.name;
}

} // namespace

TEST(AnalysisInterStream, DecidedPicturesDecodeToTheReconstruction)
{
    const InterCase cases[] = {
        { "rd0", 0, Chroma420, 5, 30, false, false, 0 },
        { "rd0_444", 0, Chroma444, 4, 27, false, false, 0 },
        { "rd1", 1, Chroma420, 5, 32, false, false, 0 },
        { "rd2_lossless", 2, Chroma420, 5, 2, true, false, 0 },
        { "rd3", 3, Chroma420, 6, 30, false, false, 0 },
        { "rd4_400", 4, Chroma400, 5, 30, false, false, 2 },
        { "rd4_psy", 4, Chroma422, 5, 30, false, true, 1 },
        { "rd3_psy_tiles", 3, Chroma420, 6, 30, false, true, 0, true },
        { "rd6_psy_tiles", 6, Chroma444, 5, 32, false, true, 0, true },
        { "rd5", 5, Chroma420, 5, 30, false, false, 0 },
        { "rd6_lossless", 6, Chroma420, 4, 4, true, false, 2 },
        { "rd6_422", 6, Chroma422, 5, 34, false, false, 0 },
    };
    Counts total;
    for (const InterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        codeInterStream(c, total);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Every depth, skip and merge, the shapes and bi-prediction were decided.
    for (int d = 0; d < 3; d++)
        EXPECT_GT(total.depths[d], 0) << "depth " << d;
    EXPECT_GT(total.skip, 0);
    EXPECT_GT(total.bidir, 0);
    EXPECT_GT(total.lossless, 0);
    EXPECT_GT(total.intra, 0);
    int rect = 0, amp = 0;
    for (int p = PART_2NxN; p <= PART_Nx2N; p++)
        rect += total.parts[p];
    for (int p = PART_2NxnU; p <= PART_nRx2N; p++)
        amp += total.parts[p];
    EXPECT_GT(rect, 0);
    EXPECT_GT(amp, 0);
}

// The evaluators' edge cases on the first CU of the P and the B picture
// (no coded neighbours: the merge list is zero candidates).
TEST(AnalysisInterStream, EvaluatorEdgeCases)
{
    const InterCase c = { "edges", 3, Chroma420, 5, 30, false, false, 0 };
    Counts total;
    int probed = 0;
    codeInterStream(c, total, [&](InterDecision& dn, int n) {
        Analysis& an = dn.an;
        zorv_param& p = dn.dec.coded.param;
        syntaxtest::CtuPicture& lab = dn.dec.coded.lab;
        CUData& ctu = lab.ctus[0];
        const CUGeom& root = lab.geoms[0][0];
        const CUGeom& child = lab.geoms[0][root.childOffset];      // 16x16
        const CUGeom& leaf = lab.geoms[0][child.childOffset + 1];  // 8x8
        const int qp = dn.prepareCTU(0);
        probed++;

        // Every merge candidate filtered (frame threads, window of no rows):
        // the depth's best mode stays unset, at rd 0-4 and 5-6.
        {
            const int merange = p.merange;
            an.frameParallel = true;
            p.merange = -1;
            for (int rd56 = 0; rd56 < 2; rd56++)
            {
                Analysis::DepthWorkspace& md = dn.prepareCU(ctu, root, qp);
                if (rd56)
                    an.checkMerge2Nx2N_rd5_6(md.pred[CAND_SKIP], md.pred[CAND_MERGE], root);
                else
                    an.checkMerge2Nx2N_rd0_4(md.pred[CAND_SKIP], md.pred[CAND_MERGE], root);
                EXPECT_EQ(md.bestMode, nullptr) << "rd 5-6: " << rd56;
            }
            an.frameParallel = false;
            p.merange = merange;
        }

        // The zero candidates of the list predict alike: the first one wins,
        // by its fewer index bits and, with bits free, on equal cost (P: every
        // candidate is (0, 0) on the one reference).
        for (int freeBits = 0; freeBits < (n == 1 ? 2 : 1); freeBits++)
        {
            const uint64_t lambda = an.rdModel.lambda;
            if (freeBits)
                an.rdModel.lambda = 0;
            Analysis::DepthWorkspace& md = dn.prepareCU(ctu, root, qp);
            an.checkMerge2Nx2N_rd0_4(md.pred[CAND_SKIP], md.pred[CAND_MERGE], root);
            an.rdModel.lambda = lambda;
            ASSERT_NE(md.bestMode, nullptr);
            EXPECT_EQ(md.bestMode->cu.mvpIndex[0][0], 0);
        }

        // Lossless at rd 1-4: the skip is priced out and the merge with
        // residual chosen.
        {
            p.lossless = 1;
            Analysis::DepthWorkspace& md = dn.prepareCU(ctu, root, qp);
            for (int k = 0; k < MAX_PRED_TYPES; k++)
                memset(md.pred[k].cu.losslessFlag, 1, root.numPartitions);
            an.checkMerge2Nx2N_rd0_4(md.pred[CAND_SKIP], md.pred[CAND_MERGE], root);
            ASSERT_NE(md.bestMode, nullptr);
            Mode& other = md.bestMode == &md.pred[CAND_SKIP] ? md.pred[CAND_MERGE] : md.pred[CAND_SKIP];
            EXPECT_EQ(other.rdCost, UINT64_MAX);
            EXPECT_LT(md.bestMode->rdCost, UINT64_MAX);
            EXPECT_EQ(md.bestMode->distortion, 0u);
            p.lossless = 0;
        }

        // Stored references: a P slice reads one entry per PU, a B slice
        // two; an entry outside the slice's list counts as none.
        std::vector<int32_t> refs(Analysis::REFS_PER_CTU * 2, 77);
        AnalysisInterRecord record = {};
        an.analysisInterRecord = &record;
        an.analysisRefs = refs.data();
        p.analysisReuseLevel = 5;
        const int numDir = n == 1 ? 1 : 2;
        uint32_t masks[2] = { 0, 0 };
        auto entry = [&](const CUGeom& g, PartMode part, int pu, int list) -> int32_t& {
            return refs[(size_t)((g.nodeIndex * 16 + part * 2 + pu) * numDir + list)];
        };
        {
            // Save: every PU and list of the shape, nothing else.
            p.analysisReuseMode = 1;
            Analysis::DepthWorkspace& md = dn.prepareCU(ctu, child, qp);
            Mode& m = md.pred[CAND_2NxN];
            an.checkInter_rd0_4(m, child, PART_2NxN, masks);
            int written = 0;
            for (size_t i = 0; i < refs.size(); i++)
                written += refs[i] != 77;
            EXPECT_EQ(written, 2 * numDir);
            for (int pu = 0; pu < 2; pu++)
                for (int l = 0; l < numDir; l++)
                    EXPECT_EQ(entry(child, PART_2NxN, pu, l), m.bestMotion[pu][l].ref);
        }
        {
            // Load: a searched run without the record, then the stored
            // references; out of the list the serial search runs as without.
            p.analysisReuseMode = 0;
            Analysis::DepthWorkspace& md = dn.prepareCU(ctu, child, qp);
            Mode& m = md.pred[CAND_2Nx2N];
            an.checkInter_rd0_4(m, child, PART_2Nx2N, masks);
            const MotionResult plain[2] = { m.bestMotion[0][0], m.bestMotion[0][1] };
            p.analysisReuseMode = 2;
            for (int l = 0; l < numDir; l++)
                entry(child, PART_2Nx2N, 0, l) = 9;
            an.checkInter_rd0_4(m, child, PART_2Nx2N, masks);
            for (int l = 0; l < numDir; l++)
            {
                EXPECT_EQ(m.bestMotion[0][l].ref, plain[l].ref) << "list " << l;
                EXPECT_EQ(m.bestMotion[0][l].mv, plain[l].mv) << "list " << l;
            }
            if (numDir == 2)
            {
                // One stored list inside, the other outside: the first is
                // searched at its stored reference only.
                entry(child, PART_2Nx2N, 0, 0) = 1;
                an.checkInter_rd0_4(m, child, PART_2Nx2N, masks);
                EXPECT_EQ(m.bestMotion[0][0].ref, 1);
                EXPECT_EQ(m.bestMotion[0][1].ref, -1);
            }
            p.analysisReuseMode = 0;
        }
        an.analysisInterRecord = nullptr;
        an.analysisRefs = nullptr;
        {
            // The previous pass's motion at the CU's first partition presets
            // every list; a reference outside the list counts as none.
            std::vector<int32_t> prevRef(lab.partsPerCtu, 0), prevMvp(lab.partsPerCtu, 0);
            std::vector<MV> prevMv(lab.partsPerCtu, MV(0, 0));
            AnalysisPassData pass = {};
            an.prevPassRecord = &pass;
            for (int l = 0; l < 2; l++)
            {
                an.prevPassRef[l] = prevRef.data();
                an.prevPassMv[l] = prevMv.data();
                an.prevPassMvpIdx[l] = prevMvp.data();
            }
            Analysis::DepthWorkspace& md = dn.prepareCU(ctu, child, qp);
            Mode& m = md.pred[CAND_2Nx2N];
            an.checkInter_rd0_4(m, child, PART_2Nx2N, masks);
            const MotionResult plain[2] = { m.bestMotion[0][0], m.bestMotion[0][1] };
            p.multiPassOptAnalysis = 1;
            p.statsRead = 1;
            prevRef[child.firstPartIdx] = 9;
            an.checkInter_rd0_4(m, child, PART_2Nx2N, masks);
            for (int l = 0; l < numDir; l++)
            {
                EXPECT_EQ(m.bestMotion[0][l].ref, plain[l].ref) << "list " << l;
                EXPECT_EQ(m.bestMotion[0][l].mv, plain[l].mv) << "list " << l;
            }
            prevRef[child.firstPartIdx] = numDir - 1;   // the last reference of list 0
            an.checkInter_rd0_4(m, child, PART_2Nx2N, masks);
            EXPECT_EQ(m.bestMotion[0][0].ref, numDir - 1);
            p.multiPassOptAnalysis = 0;
            p.statsRead = 0;
            an.prevPassRecord = nullptr;
        }

        if (n != 2)
            return;
        // Bidir: impossible without a list-1 search, and for an 8x8 CU that
        // is not 2Nx2N; with both searched vectors zero, no zero-vector try.
        {
            Analysis::DepthWorkspace& md = dn.prepareCU(ctu, child, qp);
            Mode& inter = md.pred[CAND_2Nx2N];
            Mode& bi = md.pred[CAND_BIDIR];
            an.checkInter_rd0_4(inter, child, PART_2Nx2N, masks);
            inter.bestMotion[0][1].cost = UINT32_MAX;
            an.checkBidir2Nx2N(inter, bi, child);
            EXPECT_EQ(bi.sa8dCost, UINT64_MAX);
            EXPECT_EQ(bi.rdCost, UINT64_MAX);

            an.checkInter_rd0_4(inter, child, PART_2Nx2N, masks);
            for (int l = 0; l < 2; l++)
            {
                inter.bestMotion[0][l].mv = MV(0, 0);
                inter.bestMotion[0][l].mvp = MV(4, -4);
            }
            an.checkBidir2Nx2N(inter, bi, child);
            const uint32_t sel = an.listSelBits[2] - an.listSelBits[0] - an.listSelBits[1];
            EXPECT_EQ(bi.sa8dBits, inter.bestMotion[0][0].bits + inter.bestMotion[0][1].bits + sel);
            EXPECT_EQ(bi.cu.mvd[0][0], MV(-4, 4));
            EXPECT_EQ(bi.cu.mvd[1][0], MV(-4, 4));

            Analysis::DepthWorkspace& ml = dn.prepareCU(ctu, leaf, qp);
            an.checkInter_rd0_4(ml.pred[CAND_2Nx2N], leaf, PART_2Nx2N, masks);
            memset(ml.pred[CAND_BIDIR].cu.partMode, PART_2NxN, leaf.numPartitions);
            an.checkBidir2Nx2N(ml.pred[CAND_2Nx2N], ml.pred[CAND_BIDIR], leaf);
            EXPECT_EQ(ml.pred[CAND_BIDIR].sa8dCost, UINT64_MAX);
        }
    });
    EXPECT_EQ(probed, 2);
}
