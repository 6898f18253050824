// Intra residual against the reference decoder: I pictures of a natural
// clip whose CUs (random quadtrees, 2Nx2N and NxN, random luma and chroma
// modes) get the luma TU tree and the chroma blocks the search codes, by
// rate-distortion choice or without it. The search's own reconstruction is
// what the harness rebuilds from the records, and the stream decodes to it
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/filterdriver.h"
#include "tests/zorv/intra_cost_oracle.h"
#include "tests/zorv/search_depths.h"
#include "tests/zorv/support/counteddct.h"
#include "tests/zorv/support/hadamard.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/search.h"

using namespace zorv;
using namespace syntaxtest;
using harness::CodedPicture;
using streamcheck::Picture;
using intratest::expectIntraCosts;

namespace {

struct IntraCase
{
    int csp;
    int qp;
    bool rd;            // the rate-distortion tree (else the tree without decision)
    int rdoq;
    bool psy;           // psy-rd (and psy-rdoq with RDOQ)
    bool ssim;
    bool tskip;
    bool tskipFast;
    bool signHide;
    int rdpenalty;
    uint32_t log2MaxTu;
    uint32_t tuDepthIntra;
    int rdLevel = 0;     // non-zero: checkIntra at this level searches the modes
    int qgDepth = -1;    // the delta-QP group depth; -1 no delta QP
    bool bestChroma = false;   // without decision: the chroma mode by prediction cost
    bool inInter = false;      // 2Nx2N CUs by checkIntraInInter + encodeIntraInInter
    int cbOffset = 0, crOffset = 0;
    bool defaultLists = false;
    bool greySource = false;   // the source picture arrived as 4:0:0
    bool fastIntra = false;
};

// The reconstruction of a CU in the picture equals reconYuv.
void expectReconIs(const Yuv& rec, PicYuv& pic, uint32_t a, uint32_t abs, uint32_t log2Size, int csp)
{
    for (int p = 0; p < (csp ? 3 : 1); p++)
    {
        const uint32_t w = p ? (1u << log2Size) >> (csp == 1 || csp == 2) : 1u << log2Size;
        const uint32_t h = p ? (1u << log2Size) >> (csp == 1) : 1u << log2Size;
        const uint32_t stride = p ? rec.csize : rec.size;
        const pixel* at = pic.getPlaneAddr((uint32_t)p, a, abs);
        const intptr_t ps = p ? pic.strideC : pic.stride;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                ASSERT_EQ(rec.buf[p][y * stride + x], at[y * ps + x]) << "CTU " << a << " CU " << abs << " plane " << p;
    }
}

// The search of one I picture over the harness picture: source planes and
// one mode per CU depth.
struct IntraCoder : searchtest::DepthModes
{
    CodedPicture& coded;
    Search search;
    bool ready = false;

    IntraCoder(CodedPicture& c, const Picture& src, const IntraCase& ic) : coded(c)
    {
        zorv_param& p = coded.param;
        p.rdoqLevel = ic.rdoq;
        p.psyRd = ic.psy ? 2.0 : 0.0;
        p.psyRdoq = ic.psy && ic.rdoq ? 1.0 : 0.0;
        p.ssimRd = ic.ssim;
        p.tskip = ic.tskip;
        p.tskipFast = ic.tskipFast;
        p.rdpenalty = ic.rdpenalty;
        p.rd = ic.rdLevel;
        p.fastIntra = ic.fastIntra;
        Slice& slice = coded.lab.slice;
        // The stream's lists, as the SPS carries them.
        if (!coded.setSource(src) || !search.initSearch(p, *coded.lab.cfg.scalingList))
            return;
        if (ic.greySource)
            coded.source.csp = Chroma400;
        search.slice = &slice;
        search.frame = &coded.frame;
        if (search.setLambdaFromQP(coded.lab.ctus[0], slice.sliceQp) < 0)
            return;
        ready = create(p, coded.lab.log2Ctu);
    }

    ~IntraCoder()
    {
        coded.source.csp = coded.param.inputCsp;
    }

    // Codes the CU the lab holds at (ctu, abs) and stores the search's
    // result into the lab's records; returns the search's record.
    // The mode checkIntraInInter chose costs its SA8D plus lambda times its
    // bits, and no mode is strictly cheaper (DC wins over an equal planar,
    // the earlier angle over a later one).
    void expectCheapestMode(const Mode& mode, const CUGeom& geom)
    {
        const CUData& cu = mode.cu;
        const uint32_t n = 1u << geom.log2Size;
        Search& s = search;
        Predict::IntraNeighbors nb;
        Predict::initIntraNeighbors(cu, 0, 0, true, &nb);
        s.initAdiPattern(cu, geom, 0, nb, -1);
        s.entropyCoder.loadIntraDirModeLuma(s.depthScratch[geom.depth].curContexts);
        uint32_t mpm[3];
        uint64_t mpms;
        const uint32_t rem = s.getIntraRemModeBits(cu, 0, mpm, mpms);
        std::vector<pixel> pred(n * n);
        uint64_t costs[35];
        for (uint32_t m = 0; m < 35; m++)
        {
            s.predIntraLumaAng(m, pred.data(), n, geom.log2Size);
            const uint32_t bits = m == mpm[0] ? 1 : m == mpm[1] || m == mpm[2] ? 2 : 5;
            const uint32_t state = s.entropyCoder.contextState[CTX_INTRA_PRED_MODE];
            const uint32_t flag = (uint32_t)(((s.entropyCoder.fracBits & 32767) +
                                              g_entropyBits[state ^ ((mpms >> m) & 1)]) >> 15);
            if (!((mpms >> m) & 1))
            {
                EXPECT_EQ(bits + flag, rem);
            }
            const uint32_t sa8d = (uint32_t)testsupport::modelSa8d(mode.fencYuv->buf[0], (int)mode.fencYuv->size,
                                                                   pred.data(), (int)n, (int)n, (int)n);
            costs[m] = sa8d + ((uint64_t)(bits + flag) * s.rdModel.lambda + 128) / 256;
            if (m == cu.lumaIntraMode[0])
            {
                EXPECT_EQ(mode.distortion, sa8d);
                EXPECT_EQ(mode.sa8dBits, bits + flag);
                EXPECT_EQ(mode.totalBits, bits + flag);
            }
        }
        const uint32_t chosen = cu.lumaIntraMode[0];
        EXPECT_EQ(mode.sa8dCost, costs[chosen]);
        if (coded.param.fastIntra)
        {
            // Angles sampled every 5 from 5, refined at distance 2 then 1
            // (lower first), 34 only from 33; an angle needs a strictly
            // lower cost than the DC/planar winner.
            uint32_t angle = 5;
            for (uint32_t m = 10; m <= 30; m += 5)
                angle = costs[m] < costs[angle] ? m : angle;
            for (uint32_t dist = 2; dist >= 1; dist--)
            {
                const uint32_t centre = angle;
                angle = costs[centre - dist] < costs[angle] ? centre - dist : angle;
                angle = costs[centre + dist] < costs[angle] ? centre + dist : angle;
            }
            if (angle == 33 && costs[34] < costs[33])
                angle = 34;
            const uint32_t flat = costs[0] < costs[1] ? 0 : 1;
            EXPECT_EQ(chosen, costs[angle] < costs[flat] ? angle : flat);
            return;
        }
        for (uint32_t m = 0; m < 35; m++)
            EXPECT_GE(costs[m], costs[chosen]) << "mode " << m << " is cheaper than " << chosen;
        if (chosen == 0)
        {
            EXPECT_LT(costs[0], costs[1]) << "planar needs a strictly lower cost than DC";
        }
        for (uint32_t m = 0; m < chosen && chosen >= 2; m++)
            EXPECT_GT(costs[m], costs[chosen]) << "an earlier mode at equal cost stays";
    }

    Mode& code(uint32_t a, uint32_t abs, uint32_t depth, bool rd, bool check, bool bestChroma, bool inInter)
    {
        CtuPicture& lab = coded.lab;
        const CUData& ctu = lab.ctus[a];
        const CUGeom geom = searchtest::cuGeomAt(lab.log2Ctu, abs, depth);
        Mode& mode = modes[depth];
        CUData& cu = mode.cu;
        const uint32_t n = geom.numPartitions;
        cu.initSubCU(ctu, geom, ctu.qp[abs]);
        memcpy(cu.predMode, ctu.predMode + abs, n);
        memcpy(cu.partMode, ctu.partMode + abs, n);
        memcpy(cu.lumaIntraMode, ctu.lumaIntraMode + abs, n);
        if (ctu.chromaFormat)
            memcpy(cu.chromaIntraMode, ctu.chromaIntraMode + abs, n);
        fenc[depth].copyFromPicYuv(coded.source, a, abs);
        mode.fencYuv = &fenc[depth];
        search.entropyCoder.resetEntropy(lab.slice);
        if (inInter)
        {
            if (ctu.chromaFormat)
                memset(cu.chromaIntraMode, INTRA_MODE_UNSET, n);
            search.depthScratch[depth].curContexts.copyFrom(search.entropyCoder);
            search.checkIntraInInter(mode, geom);
            expectCheapestMode(mode, geom);
            const uint64_t sa8dCost = mode.sa8dCost;
            const uint32_t sa8dBits = mode.sa8dBits;
            search.encodeIntraInInter(mode, geom);
            EXPECT_EQ(mode.sa8dCost, sa8dCost);
            EXPECT_EQ(mode.sa8dBits, sa8dBits);
            mode.reconYuv.copyToPicYuv(coded.recon, a, abs);
            store(a, abs, depth, cu);
            return mode;
        }
        if (check)
        {
            memset(cu.lumaIntraMode, INTRA_MODE_UNSET, n);
            if (ctu.chromaFormat)
                memset(cu.chromaIntraMode, INTRA_MODE_UNSET, n);
            search.depthScratch[depth].curContexts.copyFrom(search.entropyCoder);
            search.checkIntra(mode, geom, (PartMode)cu.partMode[0]);
            if (coded.source.csp == Chroma400 && ctu.chromaFormat)
            {
                // Only the first candidate: planar, or 34 when the luma mode is planar.
                EXPECT_EQ(cu.chromaIntraMode[0], cu.lumaIntraMode[0] ? 0 : 34);
            }
            // The chroma modes tried last are in the picture; the CU
            // decision writes the chosen candidate's reconstruction, and
            // the luma there must already be it.
            expectReconIs(mode.reconYuv, coded.recon, a, abs, geom.log2Size, 0);
            mode.reconYuv.copyToPicYuv(coded.recon, a, abs);
            store(a, abs, depth, cu);
            return mode;
        }

        uint32_t range[2];
        cu.getIntraTUQtDepthRange(range, 0);
        const bool nxn = cu.partMode[0] == PART_NxN;
        const uint32_t quarter = n >> 2;
        for (uint32_t pu = 0; pu < (nxn ? 4u : 1u); pu++)
        {
            const uint32_t at = pu * quarter, tuDepth = nxn ? 1 : 0;
            if (rd)
            {
                Search::Cost cost;
                search.codeIntraLumaQT(mode, geom, tuDepth, at, true, cost, range);
                search.extractIntraResultQT(cu, mode.reconYuv, tuDepth, at);
            }
            else
                search.residualTransformQuantIntra(mode, geom, at, tuDepth, range);
        }
        if (cu.chromaFormat)
        {
            if (rd)
            {
                Search::Cost cost;
                search.codeIntraChromaQt(mode, geom, 0, 0, cost);
                search.extractIntraResultChromaQT(cu, mode.reconYuv, 0, 0);
            }
            else
            {
                // As for the cheap intra candidate of inter pictures: 2Nx2N only.
                if (bestChroma && !nxn)
                    search.getBestIntraModeChroma(mode, geom);
                search.residualQTIntraChroma(mode, geom, 0, 0);
            }
        }
        store(a, abs, depth, cu);
        return mode;
    }

    // The coded fields of the search's record into the lab's records (which
    // keep no distortion).
    void store(uint32_t a, uint32_t abs, uint32_t depth, const CUData& cu)
    {
        CtuPicture& lab = coded.lab;
        const uint32_t n = cu.numPartitions;
        CUData& dst = lab.ctus[a];
        memcpy(dst.qp + abs, cu.qp, n);
        memcpy(dst.lumaIntraMode + abs, cu.lumaIntraMode, n);
        memcpy(dst.tuDepth + abs, cu.tuDepth, n);
        const int planes = cu.chromaFormat ? 3 : 1;
        const uint32_t shift = cu.chromaShiftH + cu.chromaShiftV;
        for (int p = 0; p < planes; p++)
        {
            memcpy(dst.transformSkip[p] + abs, cu.transformSkip[p], n);
            memcpy(dst.cbf[p] + abs, cu.cbf[p], n);
            const uint32_t values = p ? (16 * n) >> shift : 16 * n;
            memcpy(lab.coeff(a, p, abs), cu.coeff[p], values * sizeof(int16_t));
        }
        if (planes > 1)
            memcpy(dst.chromaIntraMode + abs, cu.chromaIntraMode, n);
        (void)depth;
    }
};

struct IntraStats
{
    int cus = 0, nxn = 0, coded = 0, split = 0, tskipped = 0;
};

// One I picture of the case over a 128x64 crop: random quadtrees, random
// modes; returns the decoded pictures' check.
void codeIntraPicture(const IntraCase& c, uint32_t seed, IntraStats& stats)
{
    std::vector<Picture> crop;
    ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, 128, 64, { 3 }, crop));
    const Picture src = harness::inChromaFormat(crop[0], c.csp);

    StreamConfig cfg(128, 64, c.csp);
    cfg.setCodingTree(5, 3, c.log2MaxTu, c.tuDepthIntra, 1);
    cfg.pps.transformSkipEnabled = c.tskip;
    cfg.pps.signDataHidingEnabled = c.signHide;
    cfg.pps.cbQpOffset = c.cbOffset;
    cfg.pps.crQpOffset = c.crOffset;
    if (c.defaultLists)
    {
        cfg.scalingList->setDefaultScalingList();
        cfg.scalingList->setupQuantMatrices(c.csp);
    }
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    if (c.qgDepth >= 0)
    {
        cfg.pps.cuQpDeltaEnabled = true;
        cfg.pps.diffCuQpDeltaDepth = (uint32_t)c.qgDepth;
    }
    harness::Sequence seq(cfg);
    CodedPicture& coded = seq.add([&](Slice& slice) { slice.sliceQp = c.qp; });
    ASSERT_TRUE(coded.created);
    IntraCoder coder(coded, src, c);
    ASSERT_TRUE(coder.ready);
    CtuPicture& lab = coded.lab;
    Quant& quant = coder.search.quant;
    lab.transformedResidual = [&quant](const CUData& cu, uint32_t abs, int plane, const int16_t* coeff, int n,
                                       std::vector<int>& res) {
        const uint32_t log2 = (uint32_t)__builtin_ctz((uint32_t)n);
        const uint32_t numSig = (uint32_t)std::count_if(coeff, coeff + n * n, [](int16_t v) { return v != 0; });
        std::vector<int16_t> out((size_t)(n * n));
        quant.invtransformNxN(cu, out.data(), (uint32_t)n, coeff, log2, (TextType)plane, true,
                              cu.transformSkip[plane][abs] != 0, numSig);
        res.assign(out.begin(), out.end());
    };

    Rng rng(seed);
    Generator gen(lab, rng);
    gen.splitChance = 50;
    for (uint32_t a = 0; a < lab.numCtus; a++)
        gen.tree(a, 0, 0, [&](uint32_t ca, uint32_t abs, uint32_t d, uint32_t log2) {
            const bool nxn = log2 == 3 && rng.chance(50);
            std::vector<uint8_t> luma, chroma;
            for (int i = 0; i < (nxn ? 4 : 1); i++)
                luma.push_back((uint8_t)rng.range(0, 34));
            for (int i = 0; i < (nxn && c.csp == 3 ? 4 : 1); i++)
            {
                const uint8_t choice[5] = { 0, 26, 10, 1, DM_CHROMA_IDX };
                uint8_t m = choice[rng.range(0, 4)];
                if (m == luma[(size_t)i])
                    m = 34;
                chroma.push_back(m);
            }
            lab.intraCU(ca, abs, d, nxn ? PART_NxN : PART_2Nx2N, luma, chroma);
            Mode& mode = coder.code(ca, abs, d, c.rd, c.rdLevel != 0, c.bestChroma, c.inInter && !nxn);
            if (c.rdLevel || (c.inInter && !nxn))
            {
                const CUGeom geom{ log2, 0, abs, 1u << (2 * (log2 - 2)), 0, d, 0 };
                expectIntraCosts(coder.search, mode, geom, c.qgDepth, c.rdLevel);
            }
            stats.cus++;
            stats.nxn += nxn;
            const CUData& cu = mode.cu;
            for (uint32_t i = 0; i < cu.numPartitions; i++)
            {
                stats.coded += (cu.cbf[0][i] & 1) != 0;
                stats.split += cu.tuDepth[i] > (nxn ? 1 : 0);
                stats.tskipped += cu.transformSkip[0][i] != 0;
            }
            if (c.rd || c.rdLevel || c.inInter)
                expectReconIs(mode.reconYuv, coded.recon, ca, abs, log2, c.csp);
        });

    const Picture searched = coded.picture();
    coded.reconstructAll();
    const Picture rebuilt = coded.picture();
    for (int p = 0; p < searched.numPlanes(); p++)
        ASSERT_TRUE(searched.plane[p] == rebuilt.plane[p]) << "plane " << p << " differs from the harness rebuild";
    seq.write();
    EXPECT_TRUE(streamcheck::decodesTo(seq.save("intra_residual.hevc"), seq.decoded));
}

} // namespace

// Rows of options; each codes two random pictures and the decoders must
// reproduce the search's reconstruction.
TEST(IntraResidualStream, SearchedIntraTreesDecodeToTheReconstruction)
{
    const IntraCase cases[] = {
        // csp qp rd rdoq psy ssim tskip fast hide pen maxTu depth
        { 1, 22, true, 0, false, false, false, false, false, 0, 5, 3 },
        { 0, 37, true, 1, false, false, true, false, true, 0, 5, 4 },
        { 2, 22, true, 2, true, false, true, true, true, 0, 4, 2 },
        { 3, 12, true, 2, false, true, true, false, false, 1, 5, 4 },
        { 1, 51, true, 1, true, false, true, false, false, 2, 3, 1 },
        { 1, 0, true, 0, false, false, true, false, true, 0, 5, 4 },
        { 3, 30, false, 0, false, false, false, false, false, 0, 5, 1 },
        { 2, 22, false, 2, false, false, false, false, true, 2, 5, 1 },
        { 0, 37, false, 1, false, false, false, false, false, 0, 4, 1 },
        { 1, 27, false, 0, false, false, false, false, true, 0, 5, 1, 0, -1, true },
        { 2, 32, false, 1, false, false, false, false, false, 0, 5, 2, 0, -1, true },
        { 3, 22, false, 2, false, false, false, false, false, 0, 5, 1, 0, -1, true },
        // chroma QP offsets and the default scaling lists
        { 1, 22, true, 1, false, false, true, false, true, 0, 5, 3, 0, -1, false, false, 12, -12 },
        { 2, 37, false, 0, false, false, false, false, false, 0, 5, 1, 0, -1, true, false, -12, 12 },
        { 3, 27, true, 2, false, false, false, false, true, 0, 5, 2, 0, -1, false, false, 6, -6, true },
        { 1, 32, false, 0, false, false, false, false, false, 0, 4, 1, 0, -1, false, false, 0, 0, true },
    };
    IntraStats total;
    for (const IntraCase& c : cases)
        for (uint32_t seed = 1; seed <= 2; seed++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " qp " << c.qp << " rd " << c.rd << " rdoq "
                                              << c.rdoq << " tskip " << c.tskip << " hide " << c.signHide << " maxTu " << c.log2MaxTu
                                              << " seed " << seed);
            codeIntraPicture(c, seed, total);
            if (HasFatalFailure())
                return;
        }
    EXPECT_GT(total.nxn, 10);
    EXPECT_GT(total.coded, 100);
    EXPECT_GT(total.split, 10);
    EXPECT_GT(total.tskipped, 0);
}

// checkIntra searches the luma and chroma modes of every CU (2Nx2N, NxN at
// 8x8) at several RD levels; every candidate's cost is its formula over
// recomputed distortion and recounted bits, and the stream decodes to the
// search's reconstruction.
TEST(IntraResidualStream, CheckIntraCostsAndStreamsAgree)
{
    IntraCase cases[] = {
        // csp qp rd rdoq psy ssim tskip fast hide pen maxTu depth
        { 1, 27, true, 0, false, false, false, false, false, 0, 5, 2 },
        { 0, 32, true, 2, true, false, true, false, true, 0, 5, 3 },
        { 2, 22, true, 1, false, false, true, true, false, 0, 4, 2 },
        { 1, 37, true, 2, false, true, false, false, true, 0, 5, 1 },
        { 1, 30, true, 0, false, false, true, false, false, 0, 5, 2 },
        { 2, 30, true, 1, false, false, false, false, false, 0, 5, 2 },
        // the cheap candidate of inter pictures, coded (in an I slice here)
        { 1, 27, true, 0, false, false, false, false, false, 0, 5, 2, 0, -1, false, true },
        { 3, 32, true, 2, true, false, false, false, false, 0, 5, 3, 0, -1, false, true },
        { 1, 22, true, 0, false, false, false, false, false, 0, 5, 2, 0, -1, false, true, 0, 0, false, false, true },
        // a 4:0:0 source coded as 4:2:0
        { 1, 30, true, 0, false, false, false, false, false, 0, 5, 2, 0, -1, false, false, 0, 0, false, true },
    };
    const int levels[] = { 6, 5, 3, 5, 2, 4, 3, 5, 4, 5 };
    const int qgDepths[] = { -1, 1, 0, 2, 1, 2, -1, 1, -1, -1 };
    IntraStats total;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
    {
        IntraCase& c = cases[i];
        c.rdLevel = levels[i];
        c.qgDepth = qgDepths[i];
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " qp " << c.qp << " rd level " << c.rdLevel
                                          << " qg depth " << c.qgDepth << " rdoq " << c.rdoq);
        codeIntraPicture(c, (uint32_t)i + 7, total);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(total.nxn, 10);
    EXPECT_GT(total.split, 10);
}

// The candidate list keeps the cheapest entries of its first maxCandCount
// slots: a newcomer replaces the first of the costliest only when strictly
// cheaper, and slots past the count are never touched.
TEST(IntraModeSearch, CandidateListReplacesTheFirstCostliestWhenStrictlyCheaper)
{
    struct Step
    {
        uint32_t mode;
        uint64_t cost;
        uint32_t modes[4];
        uint64_t costs[4];
    };
    const uint64_t E = (uint64_t)INT64_MAX;
    const Step steps[] = {
        { 7, 50, { 7, 0, 0, 99 }, { 50, E, E, 1 } },     // the first empty slot
        { 8, 40, { 7, 8, 0, 99 }, { 50, 40, E, 1 } },
        { 9, 60, { 7, 8, 9, 99 }, { 50, 40, 60, 1 } },
        { 10, 60, { 7, 8, 9, 99 }, { 50, 40, 60, 1 } },  // equal to the costliest: kept out
        { 11, 45, { 7, 8, 11, 99 }, { 50, 40, 45, 1 } },
        { 12, 50, { 7, 8, 11, 99 }, { 50, 40, 45, 1 } }, // ties the costliest (slot 0)
        { 13, 10, { 13, 8, 11, 99 }, { 10, 40, 45, 1 } },
    };
    uint32_t modes[4] = { 0, 0, 0, 99 };
    uint64_t costs[4] = { E, E, E, 1 };
    for (const Step& s : steps)
    {
        Search::updateCandList(s.mode, s.cost, 3, modes, costs);
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(modes[i], s.modes[i]) << "after mode " << s.mode << " slot " << i;
            EXPECT_EQ(costs[i], s.costs[i]) << "after mode " << s.mode << " slot " << i;
        }
    }
}

// 4:2:2 chroma TUs are two squares: bit tuDepth becomes the flag of the
// rectangle, bit tuDepth + 1 the flag of each square.
TEST(IntraModeSearch, SubTUFlagsOf422ChromaTUs)
{
    struct Case
    {
        uint32_t log2Cu, tuDepth;
        bool upper, lower;
        uint8_t upperValue, lowerValue;   // before the shift by tuDepth
    } cases[] = {
        { 4, 0, false, true, 1, 3 },   // a 16x16 TU with an 8x16 chroma TU, only the lower square coded
        { 4, 0, true, false, 3, 1 },
        { 4, 0, true, true, 3, 3 },
        { 4, 0, false, false, 0, 0 },
        { 5, 1, false, true, 1, 3 },   // a 16x16 TU inside a 32x32 CU
        { 3, 1, true, false, 3, 1 },   // 4x4 luma TUs: the chroma of their 8x8 parent
    };
    zorv_param param;
    zorv_param_default(&param);
    param.inputCsp = Chroma422;
    param.ctu = 32;
    param.ctuLog2Size = 5;
    param.ctuDepth = 2;
    param.ctuUnitDepth = 3;
    param.ctuPartitions = 64;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "CU " << (1 << c.log2Cu) << " tuDepth " << c.tuDepth);
        const uint32_t depth = 5 - c.log2Cu;
        CUDataMemPool pool;
        ASSERT_TRUE(pool.create(depth, Chroma422, 32, 1));
        CUData cu;
        cu.initialize(pool, depth, param, 0);
        const uint32_t parts = 1u << (2 * (c.log2Cu - 2));
        memset(cu.log2Size, (int)c.log2Cu, parts);
        memset(cu.cbf[1], 0, parts);
        uint32_t log2Tu = c.log2Cu - c.tuDepth;
        if (log2Tu == 2)
            log2Tu = 3;
        const uint32_t half = 1u << (2 * (log2Tu - 2) - 1);
        memset(cu.cbf[1], c.upper ? 1 << c.tuDepth : 0, half);
        memset(cu.cbf[1] + half, c.lower ? 1 << c.tuDepth : 0, half);
        Search::offsetSubTUCBFs(cu, TEXT_CHROMA_U, c.tuDepth, 0);
        for (uint32_t i = 0; i < 2 * half; i++)
            EXPECT_EQ(cu.cbf[1][i], (i < half ? c.upperValue : c.lowerValue) << c.tuDepth) << "partition " << i;
        pool.destroy();
    }
}

// The delta QP of a quantisation group's first CU is priced once, by the RD
// level: coded bits (3 and above), one bit (2), one prediction-cost bit (0
// and 1); a CU without residual takes the predicted QP; CUs below the group
// depth pay nothing. A candidate of four sub-CUs is priced only at the group
// depth, when any sub-CU has residual (here only the third), and then the
// sub-CUs before it take the predicted QP.
TEST(IntraModeSearch, DeltaQpPricedOncePerGroupByRdLevel)
{
    struct Case
    {
        int rd;
        uint32_t depth;      // CU depth; the group depth is 1
        bool residual;
        bool split;          // four sub-CUs, priced by checkDQPForSplitPred
    } cases[] = { { 0, 1, true, false }, { 1, 0, true, false }, { 2, 1, true, false }, { 3, 1, true, false },
                  { 6, 0, true, false }, { 5, 1, false, false }, { 1, 1, false, false }, { 5, 2, true, false },
                  { 2, 2, true, false }, { 5, 1, true, true }, { 2, 1, true, true }, { 1, 1, true, true },
                  { 5, 1, false, true }, { 5, 0, true, true }, { 2, 0, false, true }, { 5, 2, true, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "rd " << c.rd << " depth " << c.depth << " residual " << c.residual
                                          << " split " << c.split);
        StreamConfig cfg(64, 64, 1);
        cfg.setCodingTree(5, 3, 5, 2, 1);
        cfg.pps.cuQpDeltaEnabled = true;
        cfg.pps.diffCuQpDeltaDepth = 1;
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add([](Slice& slice) { slice.sliceQp = 27; });
        ASSERT_TRUE(coded.created);
        Picture flat(64, 64, 1);
        IntraCase ic{ 1, 27, true, 0, false, false, false, false, false, 0, 5, 1 };
        ic.rdLevel = c.rd;
        IntraCoder coder(coded, flat, ic);
        ASSERT_TRUE(coder.ready);
        coded.lab.finalize();

        CUGeom geom{};
        geom.log2Size = 5 - c.depth;
        geom.numPartitions = 1u << (2 * (geom.log2Size - 2));
        geom.depth = c.depth;
        Mode& mode = coder.modes[c.depth];
        CUData& cu = mode.cu;
        cu.initSubCU(coded.lab.ctus[0], geom, 30);
        memset(cu.predMode, MODE_INTRA, geom.numPartitions);
        const uint32_t quarter = geom.numPartitions / 4;
        if (c.split)
        {
            memset(cu.depth, (int)c.depth + 1, geom.numPartitions);
            memset(cu.cbf[0], 0, geom.numPartitions);
            if (c.residual)
                memset(cu.cbf[0] + 2 * quarter, 1, quarter);
        }
        else
            memset(cu.cbf[0], c.residual ? 1 : 0, geom.numPartitions);
        mode.clearCosts();
        mode.distortion = 1000;
        mode.totalBits = 50;
        mode.sa8dBits = 20;
        mode.contexts.resetEntropy(coded.lab.slice);
        mode.contexts.resetBits();
        mode.contexts.fracBits = 0;

        Entropy e;
        e.copyFrom(mode.contexts);
        e.codeDeltaQP(cu, 0);
        const uint32_t codedBits = (uint32_t)(e.fracBits >> 15);
        ASSERT_GT(codedBits, 1u);

        if (c.split)
            coder.search.checkDQPForSplitPred(mode, geom);
        else
            coder.search.checkDQP(mode, geom);
        const RDCost& rd = coder.search.rdModel;
        if (c.split ? c.depth != 1 : c.depth > 1)
        {
            EXPECT_EQ(mode.totalBits, 50u);
            EXPECT_EQ(mode.sa8dBits, 20u);
            EXPECT_EQ(cu.qp[0], 30);
        }
        else if (!c.residual)
        {
            EXPECT_EQ(mode.totalBits, 50u);
            EXPECT_EQ(mode.sa8dBits, 20u);
            for (uint32_t i = 0; i < geom.numPartitions; i++)
                ASSERT_EQ(cu.qp[i], 27) << "the predicted QP over the CU";
        }
        else if (c.rd <= 1)
        {
            EXPECT_EQ(mode.totalBits, 50u);
            EXPECT_EQ(mode.sa8dBits, 21u);
            EXPECT_EQ(mode.sa8dCost, rd.calcRdSADCost(1000, 21));
        }
        else
        {
            const uint32_t bits = 50 + (c.rd == 2 ? 1 : codedBits);
            EXPECT_EQ(mode.totalBits, bits);
            EXPECT_EQ(mode.sa8dBits, 20u);
            EXPECT_EQ(mode.rdCost, rd.calcRdCost(1000, bits));
        }
        if (c.residual && (c.split ? c.depth == 1 : c.depth <= 1))
        {
            for (uint32_t i = 0; i < geom.numPartitions; i++)
                ASSERT_EQ(cu.qp[i], c.split && i < 2 * quarter ? 27 : 30)
                    << "partition " << i << ": the predicted QP before the first residual";
        }
    }
}

// A PU whose best prediction cost is 0 admits only the first MPM into the
// RD candidates: in a flat picture every mode predicts a 32x32 CU
// perfectly, but at the lambda of QP 0 only the first MPM (10, the left
// CU's mode) costs nothing, and only it is coded: its TU cannot split, so
// the final coding takes the kept trial and transforms nothing again. When
// the best cost is not 0 the threshold admits more: a flat CU of the mean of the
// row above (100) and the column left (200) predicts perfectly with DC
// (the second MPM) only, which at QP 40 enters the list beside the first
// MPM and wins.
TEST(IntraModeSearch, ZeroBestPredictionCostAdmitsOnlyTheFirstMpm)
{
    for (bool zero : { true, false })
    {
        SCOPED_TRACE(zero ? "flat at QP 0" : "DC at QP 40");
        // The flat case: contexts of slice QP 51, where the MPM flag costs
        // less than a bit, and the lambda of QP 0.
        const int qp = zero ? 51 : 40;
        StreamConfig cfg(64, 64, Chroma400);
        cfg.setCodingTree(5, 3, 5, 1, 1);
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add([&](Slice& slice) { slice.sliceQp = qp; });
        ASSERT_TRUE(coded.created);
        const Picture flat(64, 64, Chroma400, 150);
        IntraCase ic{ 0, qp, true, 0, false, false, false, false, false, 0, 5, 1 };
        ic.rdLevel = 3;
        IntraCoder coder(coded, flat, ic);
        ASSERT_TRUE(coder.ready);
        CtuPicture& lab = coded.lab;
        for (uint32_t a = 0; a < 4; a++)
            lab.intraCU(a, 0, 0, PART_2Nx2N, { 10 }, { DM_CHROMA_IDX });
        for (uint32_t a = 0; a < 3; a++)
        {
            pixel* at = coded.recon.getLumaAddr(a, 0);
            for (int y = 0; y < 32; y++)
                memset(at + y * coded.recon.stride, zero ? 150 : a == 1 ? 100 : 200, 32);
        }
        if (zero)
        {
            ASSERT_GE(coder.search.setLambdaFromQP(lab.ctus[3], 0), 0);
        }
        // One 32x32 transform per RD coding of the PU.
        testsupport::CountedDct counted(primitives.block[3]);
        Mode& mode = coder.code(3, 0, 0, true, true, false, false);
        const int transforms32 = counted.calls;

        Search& s = coder.search;
        s.entropyCoder.loadIntraDirModeLuma(s.depthScratch[0].curContexts);
        uint32_t mpm[3];
        uint64_t mpms;
        s.getIntraRemModeBits(mode.cu, 0, mpm, mpms);
        ASSERT_EQ(mpm[0], 10u);
        ASSERT_EQ(mpm[1], 1u);
        // The flag bin of an MPM and the index bits of the first two.
        const uint32_t state = s.entropyCoder.contextState[CTX_INTRA_PRED_MODE];
        const uint32_t flag = (uint32_t)(((s.entropyCoder.fracBits & 32767) + g_entropyBits[state ^ 1]) >> 15);
        const uint64_t firstCost = ((uint64_t)(1 + flag) * s.rdModel.lambda + 128) >> 8;
        const uint64_t dcCost = ((uint64_t)(2 + flag) * s.rdModel.lambda + 128) >> 8;
        if (zero)
        {
            ASSERT_EQ(firstCost, 0u) << "the best cost is 0";
            EXPECT_EQ(transforms32, 1) << "one candidate, kept as the final coding";
            EXPECT_EQ(mode.cu.lumaIntraMode[0], 10);
        }
        else
        {
            ASSERT_GE(dcCost, 4u) << "the threshold lies above the best cost";
            EXPECT_GT(transforms32, 1) << "more than one candidate";
            EXPECT_EQ(mode.cu.lumaIntraMode[0], 1);
        }
    }
}

// Chroma references of one value predict that value in every mode, so the
// chroma mode search codes, of the four modes beside DM, only the first of
// each coefficient scan: a 16x16 chroma block has one scan (two modes
// coded with DM), a 4x4 one a scan by mode. References of two values code
// all five modes. Counted as the chroma blocks' transforms, two planes per
// mode coded.
TEST(IntraModeSearch, FlatChromaReferencesCodeOneModePerScan)
{
    struct Row
    {
        uint32_t depth;   // of the CU in a 32x32 CTU: 32x32 or 8x8
        bool flat;
    };
    for (const Row& r : { Row{ 0, true }, Row{ 0, false }, Row{ 2, true }, Row{ 2, false } })
    {
        SCOPED_TRACE(::testing::Message() << "depth " << r.depth << (r.flat ? " flat" : " two values"));
        StreamConfig cfg(64, 64, Chroma420);
        cfg.setCodingTree(5, 3, 5, 1, 1);
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add([](Slice& slice) { slice.sliceQp = 30; });
        ASSERT_TRUE(coded.created);
        const Picture flat(64, 64, Chroma420, 150);
        IntraCase ic{ 1, 30, true, 0, false, false, false, false, false, 0, 5, 1 };
        ic.rdLevel = 3;
        IntraCoder coder(coded, flat, ic);
        ASSERT_TRUE(coder.ready);
        for (uint32_t a = 0; a < 4; a++)
            coded.lab.intraCU(a, 0, 0, PART_2Nx2N, { 10 }, { DM_CHROMA_IDX });
        // The CTUs left of and above CTU 3: one value, or 200 left and 100 above.
        for (uint32_t a = 0; a < 3; a++)
            for (uint32_t plane = 0; plane < 3; plane++)
            {
                const int side = plane ? 16 : 32;
                const intptr_t stride = plane ? coded.recon.strideC : coded.recon.stride;
                pixel* at = plane ? coded.recon.getChromaAddr(plane, a) : coded.recon.getLumaAddr(a);
                for (int y = 0; y < side; y++)
                    memset(at + y * stride, r.flat ? 150 : a == 1 ? 100 : 200, (size_t)side);
            }
        const uint32_t log2Chroma = 4 - r.depth;   // 16x16 or 4x4 chroma
        testsupport::CountedDct counted(primitives.block[r.depth ? 0 : 2]);
        Mode& mode = coder.code(3, 0, r.depth, true, true, false, false);
        const int chromaTransforms = counted.calls;

        // The four modes beside DM: planar, 26, 10 and DC, the luma mode
        // replaced by 34; a 4x4 block scans modes 6..14 vertically and
        // 22..30 horizontally, a larger one diagonally.
        const uint32_t luma = mode.cu.lumaIntraMode[0];
        uint32_t scans = 0;
        for (uint32_t m : { 0u, 26u, 10u, 1u })
        {
            const uint32_t used = m == luma ? 34 : m;
            const uint32_t scan = log2Chroma > 2 ? 0 : used >= 6 && used <= 14 ? 1 : used >= 22 && used <= 30 ? 2 : 0;
            scans |= 1u << scan;
        }
        const int distinctScans = __builtin_popcount(scans);
        EXPECT_EQ(chromaTransforms, 2 * ((r.flat ? distinctScans : 4) + 1)) << "luma mode " << luma;
    }
}
