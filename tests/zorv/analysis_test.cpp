// The mode-decision workspace and its services, the split heuristics and
// the SSIM normalisation, on hand-made CTU records: tables of the edge
// cases each rule has.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/zorv/picture_cutestutil.h"
#include "tests/support/random.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/contexts.h"

using namespace zorv;
using cutest::CtuPicture;

namespace {

// An analysis bound to a picture of CTU records, without a workspace.
struct Bench
{
    CtuPicture pic;
    Analysis an;

    Bench(int w, int h, uint32_t ctu, int csp = 1, int sliceType = P_SLICE) : pic(w, h, ctu, csp, { 0 }, sliceType)
    {
        an.param = &pic.param;
        an.slice = pic.data.slice;
        an.frame = &pic.frame;
        pic.frame.fencPic = nullptr;
        an.rdModel.lambda2 = 1000;
        an.rdModel.lambda = 30;
    }

    Slice& slice() { return *pic.data.slice; }

    // The root and every node of CTU a's quadtree.
    std::vector<CUGeom> geoms(uint32_t a)
    {
        std::vector<CUGeom> g(MAX_CU_GEOMS);
        const uint32_t size = pic.ctuSize();
        const CUData& ctu = pic.ctu(a);
        const uint32_t w = std::min(size, (uint32_t)pic.param.inputWidth - ctu.pelX);
        const uint32_t h = std::min(size, (uint32_t)pic.param.inputHeight - ctu.pelY);
        CUData::calcCTUGeoms(w, h, size, pic.param.minCuSize, g.data());
        return g;
    }
};

ScalingList& flatLists()
{
    static ScalingList* lists = [] {
        ScalingList* l = new ScalingList;
        l->init();
        return l;
    }();
    return *lists;
}

} // namespace

// ---- Workspace

TEST(AnalysisWorkspace, CostCacheHasTheNodesOfTheDeltaQpDepths)
{
    struct Case
    {
        uint32_t ctu, qg, entries;
    } cases[] = { { 64, 64, 1 }, { 64, 32, 5 }, { 64, 16, 21 }, { 64, 8, 85 }, { 32, 32, 1 }, { 32, 8, 21 },
                  { 16, 16, 1 }, { 16, 8, 5 } };
    for (const Case& c : cases)
        EXPECT_EQ(Analysis::costCacheEntries(c.ctu, c.qg), c.entries) << c.ctu << " " << c.qg;
}

TEST(AnalysisWorkspace, CreateAllocatesTheDepthsOfTheTree)
{
    struct Case
    {
        uint32_t ctu, minCu;
        int csp, rd, cuLossless, lossless, height;
        bool tryLossless, large;
    } cases[] = {
        { 64, 8, 1, 3, 1, 0, 64, true, false }, { 32, 32, 0, 2, 1, 0, 1080, true, true },
        { 64, 16, 2, 1, 1, 0, 1079, false, false }, { 16, 8, 3, 6, 1, 1, 64, false, false },
        { 32, 8, 1, 5, 0, 0, 64, false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "ctu " << c.ctu << " min cu " << c.minCu << " csp " << c.csp);
        zorv_param p = zorv_test::makeParam(64, c.height, c.csp, c.ctu, c.minCu);
        p.rd = c.rd;
        p.cuLossless = c.cuLossless;
        p.lossless = c.lossless;
        ThreadLocalData tld[1];
        Analysis& an = tld[0].analysis;
        ASSERT_TRUE(an.initSearch(p, flatLists()));
        ASSERT_TRUE(an.create(tld));
        EXPECT_EQ(an.tld, tld);
        EXPECT_EQ(&workerSearch(tld, 0), &an);
        EXPECT_EQ(an.tryLosslessEnabled, c.tryLossless);
        EXPECT_EQ(an.largeSource, c.large);
        const uint32_t depths = zorv_test::log2u(c.ctu) - zorv_test::log2u(c.minCu) + 1;
        for (uint32_t d = 0; d < 4; d++)
        {
            Analysis::DepthWorkspace& md = an.depthWork[d];
            EXPECT_EQ(md.sourceYuv.buf[0] != nullptr, d < depths) << "depth " << d;
            if (d >= depths)
                continue;
            EXPECT_EQ(md.sourceYuv.size, c.ctu >> d);
            for (int j = 0; j < MAX_PRED_TYPES; j++)
            {
                const Mode& m = md.pred[j];
                ASSERT_EQ(m.fencYuv, &md.sourceYuv);
                ASSERT_TRUE(m.predYuv.buf[0] && m.reconYuv.buf[0]);
                ASSERT_EQ(m.cu.numPartitions, (c.ctu * c.ctu / 16) >> (2 * d));
            }
            // Instances are disjoint slices of the pools.
            EXPECT_EQ(md.pred[1].cu.qp - md.pred[0].cu.qp, md.pred[2].cu.qp - md.pred[1].cu.qp);
            EXPECT_NE(md.pred[0].cu.coeff[0], md.pred[13].cu.coeff[0]);
        }
        an.destroy();
        an.destroy();   // a second destroy finds nothing to free
        EXPECT_EQ(an.depthWork[0].sourceYuv.buf[0], nullptr);
        EXPECT_EQ(an.cuCostCache, nullptr);
    }
}

TEST(AnalysisWorkspace, OfferBestModeKeepsTheEarlierOnEqualCost)
{
    Analysis an;
    Mode a, b, c;
    a.rdCost = 100;
    b.rdCost = 100;
    c.rdCost = 99;
    an.offerBestMode(a, 2);
    EXPECT_EQ(an.depthWork[2].bestMode, &a);
    an.offerBestMode(b, 2);
    EXPECT_EQ(an.depthWork[2].bestMode, &a) << "an equal cost does not replace the best";
    an.offerBestMode(c, 2);
    EXPECT_EQ(an.depthWork[2].bestMode, &c);
    b.rdCost = 500;
    an.offerBestMode(b, 2);
    EXPECT_EQ(an.depthWork[2].bestMode, &c);
    EXPECT_EQ(an.depthWork[1].bestMode, nullptr);
}

// ---- TU depth of the neighbours, content-change references, PU counters

TEST(AnalysisServices, LoadTUDepthAveragesColocatedAndNeighbourCTUs)
{
    struct Case
    {
        int sliceType;
        uint32_t ctu;           // address in a 3x2 grid of 32x32 CTUs
        int col0, col1;         // co-located values of the first reference of each list
        int neighbour;          // the value of every neighbour CTU
        uint32_t expected;
    } cases[] = {
        { P_SLICE, 0, 0, 0, 0, 0 },            // no neighbours: the co-located value alone
        { P_SLICE, 0, 1, 0, 0, 2 },
        { P_SLICE, 0, 2, 0, 0, 3 },
        { P_SLICE, 0, 3, 0, 0, UINT32_MAX },
        { P_SLICE, 0, -1, 0, 0, 1 },           // nothing recorded: -1 gives 1
        { B_SLICE, 0, -1, -1, 0, 1 },
        { B_SLICE, 0, 1, 2, 0, 2 },            // 1.5
        { B_SLICE, 0, 2, 3, 0, 3 },            // 2.5
        { P_SLICE, 4, 0, 0, 1, 1 },            // above, above-left, above-right, left: 4 / 5 < 1
        { P_SLICE, 4, 3, 0, 2, 3 },            // 11 / 5 = 2.2
        { P_SLICE, 3, 0, 0, 2, 2 },            // left column: above and above-right only, 4 / 3
        { P_SLICE, 1, 2, 0, 0, 2 },            // first row: the left CTU only; 2 / 2 = 1 is not below 1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "slice " << c.sliceType << " ctu " << c.ctu << " values " << c.col0
                                          << " " << c.col1 << " " << c.neighbour);
        Bench b(96, 64, 32, 1, c.sliceType);
        CtuPicture ref0(96, 64, 32), ref1(96, 64, 32);
        Slice& s = b.slice();
        s.numRefIdx[0] = 1;
        s.numRefIdx[1] = c.sliceType == B_SLICE;
        s.refFrames[0][0] = &ref0.frame;
        s.refFrames[1][0] = &ref1.frame;
        const std::vector<CUGeom> g = b.geoms(c.ctu);
        const uint32_t node = 2;    // the second 16x16 CU
        ref0.ctu(c.ctu).nodeTuDepth[node] = (int8_t)c.col0;
        ref1.ctu(c.ctu).nodeTuDepth[node] = (int8_t)c.col1;
        for (uint32_t a = 0; a < 6; a++)
            if (a != c.ctu)
                b.pic.ctu(a).nodeTuDepth[node] = (int8_t)c.neighbour;
        EXPECT_EQ(b.an.loadTUDepth(g[node], b.pic.ctu(c.ctu)), c.expected);
    }
}

TEST(AnalysisServices, SameContentReferencesByTheThreeRules)
{
    struct Case
    {
        int sliceType;
        int curPoc, prevChange, content;
        int refPoc[2];          // the first reference of each list
        int refChange[2];       // their last change at the CU
        int expected;
    } cases[] = {
        { P_SLICE, 8, 10, 0, { 4, 12 }, { 0, 0 }, 1 },     // 4 < min(8, 10); list 1 not examined
        { P_SLICE, 8, 6, 0, { 7, 4 }, { 0, 0 }, 0 },       // 7 is after the change
        { B_SLICE, 8, 10, 0, { 4, 2 }, { 0, 0 }, 2 },
        { B_SLICE, 8, 6, 0, { 12, 12 }, { 9, 8 }, 1 },     // later reference, unchanged until after curPoc
        { B_SLICE, 8, 9, 0, { 12, 12 }, { 9, 9 }, 0 },     // the change is not before curPoc
        { B_SLICE, 8, 6, 2, { 6, 7 }, { 0, 0 }, 1 },       // the reference is the change, content 2
        { B_SLICE, 8, 6, 1, { 6, 7 }, { 0, 0 }, 0 },
        { P_SLICE, 8, 6, 2, { 6, 6 }, { 0, 0 }, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "slice " << c.sliceType << " poc " << c.curPoc << " change "
                                          << c.prevChange << " refs " << c.refPoc[0] << " " << c.refPoc[1]);
        Bench b(64, 64, 32, 1, c.sliceType);
        CtuPicture ref0(64, 64, 32), ref1(64, 64, 32);
        Slice& s = b.slice();
        s.poc = c.curPoc;
        s.numRefIdx[0] = s.numRefIdx[1] = 1;
        CtuPicture* refs[2] = { &ref0, &ref1 };
        std::vector<std::vector<int32_t>> changes(2, std::vector<int32_t>(64 * 4, 0));
        std::vector<int32_t*> rows[2];
        for (int l = 0; l < 2; l++)
        {
            refs[l]->frame.poc = c.refPoc[l];
            s.refFrames[l][0] = &refs[l]->frame;
            for (uint32_t a = 0; a < 4; a++)
                rows[l].push_back(changes[(size_t)l].data() + a * 64);
            refs[l]->frame.ctuInfoPrevChange = rows[l].data();
        }
        const std::vector<CUGeom> g = b.geoms(3);
        const CUGeom& cu = g[3];   // the third 16x16 CU of CTU 3
        for (int l = 0; l < 2; l++)
            rows[l][3][cu.firstPartIdx] = c.refChange[l];
        std::vector<uint8_t> content(64, 0);
        std::vector<int32_t> changePoc(64, 0);
        content[cu.firstPartIdx] = (uint8_t)c.content;
        changePoc[cu.firstPartIdx] = c.prevChange;
        b.an.ctuContent = content.data();
        b.an.ctuContentChangePoc = changePoc.data();
        EXPECT_EQ(b.an.findSameContentRefCount(b.pic.ctu(3), cu), c.expected);
        for (int l = 0; l < 2; l++)
            refs[l]->frame.ctuInfoPrevChange = nullptr;
    }
}

TEST(AnalysisServices, PuStatisticsWeighEachCuByItsArea)
{
    // A 32x32 CTU of four 16x16 CUs: the first split into four 8x8 CUs.
    Bench b(32, 32, 32, 1, B_SLICE);
    CUData& ctu = b.pic.ctu(0);
    struct Cu
    {
        uint32_t abs, depth;
        uint8_t pred, part, merge;
    } cus[] = {
        { 0, 2, MODE_INTRA, PART_NxN, 0 },     // 4 PUs of 1
        { 4, 2, MODE_SKIP, PART_2Nx2N, 1 },
        { 8, 2, MODE_INTER, PART_2NxN, 1 },    // both PUs merged here
        { 12, 2, MODE_INTRA, PART_2Nx2N, 0 },
        { 16, 1, MODE_INTER, PART_2NxnU, 0 },  // AMP: once, full weight
        { 32, 1, MODE_INTER, PART_Nx2N, 0 },
        { 48, 1, MODE_INTER, PART_2Nx2N, 1 },
    };
    for (const Cu& c : cus)
    {
        const uint32_t n = 64u >> (2 * c.depth);
        memset(ctu.depth + c.abs, (int)c.depth, n);
        memset(ctu.predMode + c.abs, c.pred, n);
        memset(ctu.partMode + c.abs, c.part, n);
        memset(ctu.mergeFlag + c.abs, c.merge, n);
    }
    ctu.mergeFlag[34] = 1;   // only the first partition of each PU counts: not this one
    const std::vector<CUGeom> g = b.geoms(0);
    b.an.collectPUStatistics(ctu, g[0]);
    const FrameStats& st = b.pic.data.frameStats;
    // maxCUDepth 2: weight 4 << 2 (2 - d)
    EXPECT_EQ(st.puIntraNxN, 4u);
    EXPECT_EQ(st.puTotal[4], 4u);
    EXPECT_EQ(st.puSkip[2], 4u);
    EXPECT_EQ(st.puMerge[2][1], 4u);       // two halves of 2
    EXPECT_EQ(st.puIntra[2], 4u);
    EXPECT_EQ(st.puAmp[1], 16u);
    EXPECT_EQ(st.puInter[1][2], 16u);      // two halves of 8
    EXPECT_EQ(st.puMerge[1][0], 16u);
    EXPECT_EQ(st.puTotal[2], 12u);
    EXPECT_EQ(st.puTotal[1], 48u);
    EXPECT_EQ(st.puTotal[0], 0u);
}

// ---- Heuristics

TEST(AnalysisHeuristics, SplitFlagCostByRdLevel)
{
    for (int rd : { 0, 1, 2, 3, 6 })
        for (uint32_t split = 0; split < 2; split++)
        {
            SCOPED_TRACE(::testing::Message() << "rd " << rd << " split " << split);
            Bench b(64, 64, 32, 1, I_SLICE);
            b.pic.param.rd = rd;
            Mode mode;
            CUDataMemPool pool;
            ASSERT_TRUE(pool.create(1, 1, 32, 1));
            mode.cu.initialize(pool, 1, b.pic.param, 0);
            const std::vector<CUGeom> g = b.geoms(1);
            mode.cu.initSubCU(b.pic.ctu(1), g[1], 30);
            memset(mode.cu.depth, 1 + (int)split, mode.cu.numPartitions);
            // The left CTU is coded deeper: the context depends on it.
            memset(b.pic.ctu(0).depth, 2, 64);
            mode.distortion = 5000;
            mode.totalBits = 40;
            mode.sa8dBits = 30;
            mode.contexts.resetEntropy(b.slice());
            mode.contexts.fracBits = 12345;   // a fraction carried from earlier bins
            Entropy ref;
            ref.copyFrom(mode.contexts);
            ref.resetBits();
            ref.encodeBin(split, ref.contextState[CTX_SPLIT_FLAG + mode.cu.getCtxSplitFlag(0, 1)]);
            const uint32_t binBits = (uint32_t)(ref.fracBits >> 15);
            b.an.addSplitFlagCost(mode, 1);
            const RDCost& m = b.an.rdModel;
            if (rd >= 3)
            {
                EXPECT_EQ(mode.totalBits, 40 + binBits);
                EXPECT_EQ(mode.rdCost, m.calcRdCost(5000, 40 + binBits));
                EXPECT_EQ(mode.sa8dBits, 30u);
            }
            else if (rd == 2)
            {
                EXPECT_EQ(mode.totalBits, 41u);
                EXPECT_EQ(mode.rdCost, m.calcRdCost(5000, 41));
            }
            else
            {
                EXPECT_EQ(mode.totalBits, 40u);
                EXPECT_EQ(mode.sa8dBits, 31u);
                EXPECT_EQ(mode.sa8dCost, 5000 + ((31u * 30 + 128) >> 8));
            }
            pool.destroy();
        }
}

TEST(AnalysisHeuristics, TopSkipMinDepthFromTheColocatedCTUs)
{
    struct Case
    {
        int sliceType;
        uint8_t depth0, depth1;   // co-located depths over the CU (list 0, list 1)
        uint8_t atStart0;         // list-0 depth at the CU's first partition
        int qpCur, qpRef;
        uint32_t expected;
    } cases[] = {
        { I_SLICE, 2, 2, 2, 30, 30, 0 },      // no references
        { P_SLICE, 2, 2, 0, 30, 30, 0 },      // co-located depth 0 at the CU
        { B_SLICE, 2, 2, 2, 32, 30, 1 },      // rising QP, sum within 1.5 x threshold
        { B_SLICE, 2, 2, 2, 28, 30, 2 },      // falling QP
        { P_SLICE, 3, 3, 3, 30, 30, 2 },
        { P_SLICE, 3, 3, 1, 30, 30, 1 },      // minimum 1, sum 190 > 1.5 x 64
        { P_SLICE, 1, 1, 1, 30, 30, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "slice " << c.sliceType << " depths " << (int)c.depth0 << " "
                                          << (int)c.depth1 << " qp " << c.qpCur << " " << c.qpRef);
        Bench b(64, 64, 64, 1, c.sliceType);
        CtuPicture ref0(64, 64, 64), ref1(64, 64, 64);
        Slice& s = b.slice();
        s.numRefIdx[0] = c.sliceType != I_SLICE;
        s.numRefIdx[1] = c.sliceType == B_SLICE;
        s.refFrames[0][0] = &ref0.frame;
        s.refFrames[1][0] = &ref1.frame;
        memset(ref0.ctu(0).depth, c.depth0, 256);
        memset(ref1.ctu(0).depth, c.depth1, 256);
        ref0.ctu(0).depth[0] = c.atStart0;
        memset(ref0.ctu(0).qp, c.qpRef, 256);
        memset(ref1.ctu(0).qp, 51, 256);   // list 1's QP is never the previous QP
        memset(b.pic.ctu(0).qp, c.qpCur, 256);
        const std::vector<CUGeom> g = b.geoms(0);
        EXPECT_EQ(b.an.topSkipMinDepth(b.pic.ctu(0), g[0]), c.expected);
    }
}

TEST(AnalysisHeuristics, RecursionStopsBelowTheUsualCost)
{
    struct Case
    {
        int rd;
        uint64_t ownAvg, neighAvg;
        uint32_t ownCount, neighCount;
        uint64_t rdCost, sa8dCost;
        bool stop;
    } cases[] = {
        { 3, 0, 0, 0, 0, 1, 1, false },          // no statistics anywhere
        { 3, 0, 0, 5, 5, 0, 0, false },          // a zero average
        { 3, 100, 100, 1, 1, 99, 500, true },
        { 3, 100, 100, 1, 1, 100, 0, false },    // not strictly below
        { 2, 100, 400, 3, 0, 99, 500, true },    // own only
        { 2, 0, 400, 0, 2, 399, 500, true },     // neighbours only
        { 1, 100, 100, 1, 1, 500, 99, true },    // rd 0 and 1 use the SA8D cost
        { 0, 100, 100, 1, 1, 50, 100, false },
        { 3, 90, 200, 2, 1, 150, 0, true },      // (3 x 180 + 2 x 4 x 200) / (3 x 2 + 2 x 4) = 152
        { 3, 90, 200, 2, 1, 152, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "rd " << c.rd << " own " << c.ownAvg << "x" << c.ownCount
                                          << " neighbours " << c.neighAvg << "x" << c.neighCount);
        Bench b(96, 64, 32, 1, P_SLICE);
        b.pic.param.rd = c.rd;
        RCStatCU* stats = b.pic.data.ctuStats;
        const uint32_t d = 1;
        for (uint32_t a = 0; a < 6; a++)
        {
            stats[a].avgCost[d] = a == 4 ? c.ownAvg : c.neighAvg;
            stats[a].count[d] = a == 4 ? c.ownCount : c.neighCount;
        }
        // Another depth's statistics never count.
        stats[4].avgCost[2] = 1;
        stats[4].count[2] = 100;
        Mode best;
        best.rdCost = c.rdCost;
        best.sa8dCost = c.sa8dCost;
        const std::vector<CUGeom> g = b.geoms(4);
        EXPECT_EQ(b.an.recursionDepthCheck(b.pic.ctu(4), g[1], best), c.stop);
    }
}

TEST(AnalysisHeuristics, FlatBlocksByMeanAndMeanDeviation)
{
    struct Case
    {
        uint32_t size;
        int base, amplitude;   // samples base + (checkerboard ? amplitude : 0)
        bool flat;
    } cases[] = {
        { 8, 100, 0, true },     // constant, mean > 0
        { 16, 0, 0, false },     // black: mean 0 is never flat
        { 32, 100, 18, true },   // mean 109, deviation 9 < 10.9
        { 32, 100, 22, true },   // mean 111, deviation 11 < 11.1
        { 32, 100, 24, false },  // mean 112, deviation 12
        { 8, 200, 100, false },
        { 0, 0, 0, false },      // no block
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << " base " << c.base << " amp " << c.amplitude);
        Analysis an;
        Yuv src;
        Mode best;
        if (c.size)
        {
            ASSERT_TRUE(src.create(c.size, 1));
            for (uint32_t y = 0; y < c.size; y++)
                for (uint32_t x = 0; x < c.size; x++)
                    src.buf[0][y * c.size + x] = (pixel)(c.base + (((x ^ y) & 1) ? c.amplitude : 0));
        }
        best.fencYuv = &src;
        EXPECT_EQ(an.complexityCheckCU(best), c.flat);
        src.destroy();
    }
}

TEST(AnalysisHeuristics, CuQpFromBaseQpAndOffsets)
{
    struct Case
    {
        uint32_t qgSize;
        int complexityOnly;
        double baseQp;           // < 0: the CTU's base QP (30.3)
        double aq, cutree;       // offsets inside the picture (0: array absent); outside: +100
        int lowresType, cutreeOn;
        double dynamicRd;
        int expected;
    } cases[] = {
        { 32, 0, -1, 0, 0, LOWRES_TYPE_P, 0, 0, 30 },          // no offsets: the base QP rounded
        { 32, 0, 27.6, 0, 0, LOWRES_TYPE_P, 0, 0, 28 },
        { 32, 0, -1, -2.5, 7, LOWRES_TYPE_P, 0, 0, 28 },       // AQ without cutree; blocks outside ignored
        { 8, 0, -1, -2.5, 7, LOWRES_TYPE_P, 1, 0, 37 },        // cutree offsets
        { 16, 0, -1, -2.5, 7, LOWRES_TYPE_B, 1, 0, 28 },       // non-reference B: AQ
        { 32, 0, 67.0, 5, 0, LOWRES_TYPE_P, 0, 0, 69 },        // clipped to qpmax
        { 32, 1, -1, 0.994, 7, LOWRES_TYPE_P, 1, 4.0, 1 },     // complexity: AQ offsets, threshold 100
        { 32, 1, -1, 0.996, 7, LOWRES_TYPE_P, 1, 4.0, 0 },
        { 16, 1, -1, -0.02, 0, LOWRES_TYPE_P, 0, 2.0, 1 },     // threshold 0
        { 16, 1, -1, -0.01, 0, LOWRES_TYPE_P, 0, 2.0, 0 },
        { 16, 1, -1, 0, 0, LOWRES_TYPE_P, 0, 2.0, 30 },        // no array: the QP as a truth value
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "qg " << c.qgSize << " complexity " << c.complexityOnly << " base "
                                          << c.baseQp << " aq " << c.aq << " cutree " << c.cutree);
        // 88x56 with 32x32 CTUs: the bottom-right CTU holds 24x24 samples.
        Bench b(88, 56, 32, 1, P_SLICE);
        zorv_param& p = b.pic.param;
        p.qgSize = c.qgSize;
        p.cutree = c.cutreeOn;
        p.dynamicRd = c.dynamicRd;
        Lowres& lowres = b.pic.frame.lowres;
        lowres.sliceType = c.lowresType;
        lowres.maxBlocksInRow = (88 / 2 + 7) / 8;
        lowres.maxBlocksInCol = (56 / 2 + 7) / 8;
        lowres.maxBlocksInRowFullRes = 2 * lowres.maxBlocksInRow;
        lowres.maxBlocksInColFullRes = 2 * lowres.maxBlocksInCol;
        const uint32_t bs = c.qgSize == 8 ? 8 : 16;
        const uint32_t cols = bs == 8 ? lowres.maxBlocksInRowFullRes : lowres.maxBlocksInRow;
        const uint32_t rows = bs == 8 ? lowres.maxBlocksInColFullRes : lowres.maxBlocksInCol;
        std::vector<double> aq(cols * rows), cut(cols * rows);
        for (uint32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < cols; x++)
            {
                const bool inside = x * bs < 88 && y * bs < 56;
                aq[y * cols + x] = inside ? c.aq : 100;
                cut[y * cols + x] = inside ? c.cutree : 100;
            }
        lowres.qpAqOffset = c.aq != 0 ? aq.data() : nullptr;
        lowres.qpCuTreeOffset = c.cutree != 0 ? cut.data() : nullptr;
        b.pic.data.ctuStats[5].baseQp = 30.3;
        const std::vector<CUGeom> g = b.geoms(5);
        EXPECT_EQ(b.an.calculateQpforCuSize(b.pic.ctu(5), g[0], c.complexityOnly, c.baseQp), c.expected);
        lowres.qpAqOffset = lowres.qpCuTreeOffset = nullptr;
    }
}

TEST(AnalysisHeuristics, MultiPassDistortionOffsetsOnlyOutsideTheBand)
{
    struct Case
    {
        double ratio;
        int high, low;
        int expected;
    } cases[] = { { 0.9, 3, 3, 30 }, { 1.1, 3, 3, 30 }, { 0.89, 3, 3, 33 }, { 1.2, 3, 3, 33 },
                  { 1.2, 0, 3, 30 }, { 0.5, 3, 0, 30 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " counts " << c.high << " " << c.low);
        Bench b(64, 64, 32, 1, P_SLICE);
        b.pic.param.multiPassOptDistortion = 1;
        b.pic.param.statsRead = 1;
        std::vector<double> ratio(4, 1.0), deviation(4, 0.0);
        ratio[2] = c.ratio;
        deviation[2] = 3.0;
        AnalysisPassData pass{};
        pass.ctuRatio = ratio.data();
        pass.ctuDeviation = deviation.data();
        pass.highDistortionCtus = c.high;
        pass.lowDistortionCtus = c.low;
        b.pic.frame.analysis2Pass.passData = &pass;
        const std::vector<CUGeom> g = b.geoms(2);
        EXPECT_EQ(b.an.calculateQpforCuSize(b.pic.ctu(2), g[0], 0, 30.0), c.expected);
        EXPECT_EQ(b.an.prevPassRecord, &pass);
        b.pic.frame.analysis2Pass.passData = nullptr;
    }
}

// ---- SSIM-RD normalisation

namespace {

// The denominators by their definition.
void expectedNorm(const std::vector<pixel>& s, uint32_t n, int qp, uint64_t& ac, uint64_t& dc)
{
    uint64_t dcSum = 0, all = 0;
    for (uint32_t y = 0; y < n; y++)
        for (uint32_t x = 0; x < n; x++)
        {
            const uint64_t v = s[y * n + x];
            all += v * v;
            if (x % 4 == 0 && y % 4 == 0)
                dcSum += v * v;
        }
    const uint64_t blocks = (n / 4) * (n / 4);
    dc = (2 * dcSum + n * n * 416ull) / blocks;
    const uint64_t acSum = all - dcSum;
    const long double scaled = (long double)acSum * (1 + 0.005 * qp);
    ac = (acSum + (uint64_t)(int64_t)(int32_t)scaled + 235963) / blocks;
}

} // namespace

TEST(AnalysisSsim, FlatBlackBlockGivesTheConstants)
{
    Analysis an;
    Bench b(64, 64, 64, 1, I_SLICE);
    std::vector<pixel> black(64 * 64, 0);
    an.normFactor(black.data(), 64, b.pic.ctu(0), 30, TEXT_LUMA);
    EXPECT_EQ(b.pic.ctu(0).ssimDcNorm[0], 6656u);
    EXPECT_EQ(b.pic.ctu(0).ssimAcNorm[0], 921u);
}

TEST(AnalysisSsim, DenominatorsOfEveryPlaneFromTheCtuSource)
{
    struct Case
    {
        int csp;
        uint32_t ctu;
        int qp;
        bool greySource;
    } cases[] = { { 1, 64, 22, false }, { 2, 32, 37, false }, { 3, 16, 0, false }, { 0, 32, 51, false },
                  { 1, 32, 30, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " ctu " << c.ctu << " qp " << c.qp);
        Bench b((int)c.ctu, (int)c.ctu, c.ctu, c.csp, I_SLICE);
        ThreadLocalData tld[1];
        Analysis& an = tld[0].analysis;
        ASSERT_TRUE(an.initSearch(b.pic.param, flatLists()));
        ASSERT_TRUE(an.create(tld));
        an.slice = b.pic.data.slice;
        an.frame = &b.pic.frame;
        PicYuv srcPic;
        srcPic.csp = c.greySource ? (uint32_t)Chroma400 : (uint32_t)c.csp;
        b.pic.frame.fencPic = &srcPic;
        Yuv& src = an.depthWork[0].sourceYuv;
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (pixel)(seed >> 24);
        };
        for (uint32_t i = 0; i < c.ctu * c.ctu; i++)
            src.buf[0][i] = next();
        const uint32_t chromaSamples = c.csp ? src.csize * (c.ctu >> (c.csp == 1)) : 0;
        for (int p = 1; p < 3 && c.csp; p++)
            for (uint32_t i = 0; i < chromaSamples; i++)
                src.buf[p][i] = (pixel)(i >= src.csize * src.csize ? 255 : next());   // 4:2:2: a bright lower square
        CUData& ctu = b.pic.ctu(0);
        for (int p = 0; p < 3; p++)
            ctu.ssimAcNorm[p] = ctu.ssimDcNorm[p] = 7;
        an.calculateNormFactor(ctu, c.qp);
        for (int p = 0; p < (c.csp && !c.greySource ? 3 : 1); p++)
        {
            const uint32_t n = p ? src.csize : src.size;
            std::vector<pixel> block(src.buf[p], src.buf[p] + n * n);
            uint64_t ac, dc;
            expectedNorm(block, n, c.qp, ac, dc);
            EXPECT_EQ(ctu.ssimAcNorm[p], ac) << "plane " << p;
            EXPECT_EQ(ctu.ssimDcNorm[p], dc) << "plane " << p;
        }
        if (!c.csp || c.greySource)
            for (int p = 1; p < 3; p++)
            {
                EXPECT_EQ(ctu.ssimAcNorm[p], 7u) << "absent planes keep their values";
                EXPECT_EQ(ctu.ssimDcNorm[p], 7u);
            }
        // The DC denominator does not depend on the QP, the AC one does.
        const uint64_t dc = ctu.ssimDcNorm[0], ac = ctu.ssimAcNorm[0];
        an.calculateNormFactor(ctu, c.qp + 10);
        EXPECT_EQ(ctu.ssimDcNorm[0], dc);
        EXPECT_NE(ctu.ssimAcNorm[0], ac);
        b.pic.frame.fencPic = nullptr;
    }
}

namespace {

// The rectangular and AMP gates as a table: which two sub-CUs (z-order)
// give the shape's motion threshold, and which give each PU's reference
// mask (-1: every sub-CU's references).
struct GateRow
{
    PartMode part;
    int mvI, mvJ;
    int pu0I, pu0J;
    int pu1I, pu1J;
};

const GateRow kGateRows[] = {
    { PART_2NxN, 0, 1, 0, 1, 2, 3 },    { PART_Nx2N, 0, 2, 0, 2, 1, 3 },   { PART_2NxnU, 0, 1, 0, 1, -1, -1 },
    { PART_2NxnD, 2, 3, -1, -1, 2, 3 }, { PART_nLx2N, 0, 2, 0, 2, -1, -1 }, { PART_nRx2N, 1, 3, -1, -1, 1, 3 },
};

uint32_t modelThreshold(const CuDecisionSummary c[4], int i, int j, bool bSlice)
{
    uint32_t sum = c[i].listMvCost[0] + c[j].listMvCost[0];
    if (bSlice)
        sum = (sum + c[i].listMvCost[1] + c[j].listMvCost[1] + 1) >> 1;
    return sum;
}

uint32_t modelMask(const CuDecisionSummary c[4], int i, int j, uint32_t all)
{
    return i < 0 ? all : c[i].refsUsed | c[j].refsUsed;
}

} // namespace

// Thresholds, masks and split cost of every gated shape against the table,
// for P and B slices over random sub-CU summaries (some with the costs of
// an unavailable candidate).
TEST(AnalysisGates, ThresholdsAndMasksFollowTheSubCuSummaries)
{
    testsupport::Random rnd(22);
    for (int trial = 0; trial < 200; trial++)
    {
        CuDecisionSummary c[4];
        uint32_t all = 0;
        uint64_t expectedSplit = 0;
        bool saturated = false;
        for (CuDecisionSummary& s : c)
        {
            s.refsUsed = (uint32_t)rnd.range(0, 15) | ((uint32_t)rnd.range(0, 15) << 16);
            s.listMvCost[0] = (uint32_t)rnd.range(0, 5000);
            s.listMvCost[1] = (uint32_t)rnd.range(0, 5000);
            s.cost2Nx2N = rnd.chance(5) ? UINT64_MAX : (uint64_t)rnd.range(0, 1 << 30);
            all |= s.refsUsed;
            saturated |= s.cost2Nx2N == UINT64_MAX;
            expectedSplit += saturated ? 0 : s.cost2Nx2N;
        }
        for (bool bSlice : { false, true })
        {
            const ShapeGates g(c, all, bSlice);
            EXPECT_EQ(g.splitCost, saturated ? UINT64_MAX : expectedSplit) << "trial " << trial;
            for (const GateRow& r : kGateRows)
            {
                EXPECT_EQ(g.threshold[r.part], modelThreshold(c, r.mvI, r.mvJ, bSlice)) << "shape " << r.part;
                EXPECT_EQ(g.masks[r.part][0], modelMask(c, r.pu0I, r.pu0J, all)) << "shape " << r.part;
                EXPECT_EQ(g.masks[r.part][1], modelMask(c, r.pu1I, r.pu1J, all)) << "shape " << r.part;
            }
            EXPECT_EQ(g.threshold[PART_2Nx2N], 0u);
        }
    }
}

// The gate is strict and saturating; the lower threshold is tried first and
// a tie keeps the given order.
TEST(AnalysisGates, StrictSaturatingGateAndOrder)
{
    CuDecisionSummary c[4] = {};
    c[0].cost2Nx2N = 60;
    c[3].cost2Nx2N = 40;
    c[0].listMvCost[0] = c[1].listMvCost[0] = 5;    // 2NxN / 2NxnU threshold 10
    c[2].listMvCost[0] = 7;                         // Nx2N / nLx2N 12, 2NxnD 7, nRx2N 5
    const ShapeGates g(c, 0, false);
    struct GateCase
    {
        PartMode part;
        uint64_t best;
        bool passes;
    };
    const GateCase cases[] = {
        { PART_2NxN, 90, false },  { PART_2NxN, 91, true },       { PART_Nx2N, 88, false },
        { PART_Nx2N, 89, true },   { PART_nRx2N, 95, false },     { PART_nRx2N, 96, true },
        { PART_2NxnD, 0, false },  { PART_2NxN, UINT64_MAX, true }, { PART_2NxN, UINT64_MAX - 3, true },
    };
    for (const GateCase& gc : cases)
        EXPECT_EQ(g.passes(gc.part, gc.best), gc.passes) << "shape " << gc.part << " best " << gc.best;

    PartMode out[2];
    g.order(PART_2NxnU, PART_2NxnD, out);
    EXPECT_EQ(out[0], PART_2NxnD) << "7 below 10";
    g.order(PART_nLx2N, PART_nRx2N, out);
    EXPECT_EQ(out[0], PART_nRx2N);
    CuDecisionSummary even[4] = {};
    const ShapeGates tie(even, 0, true);
    tie.order(PART_2NxnU, PART_2NxnD, out);
    EXPECT_EQ(out[0], PART_2NxnU);
    EXPECT_EQ(out[1], PART_2NxnD);

    // With every sub-CU unavailable the split cost saturates and no gate passes
    // below the largest best cost.
    CuDecisionSummary none[4] = {};
    for (CuDecisionSummary& s : none)
        s.cost2Nx2N = UINT64_MAX;
    const ShapeGates closed(none, 0, false);
    EXPECT_FALSE(closed.passes(PART_2NxN, UINT64_MAX - 1));
}

namespace {

// One QP search: the costs of the CU at each QP (absent: the search must
// not try it), the trials expected in order and the QP chosen.
struct QpSearchRow
{
    const char* name;
    int32_t qp;
    uint64_t origCost;
    int32_t qpmin;
    bool unitSteps;
    double meanQp;
    std::vector<std::pair<int32_t, uint64_t>> costs;
    std::vector<int32_t> tried;
    int32_t chosen;
};

} // namespace

// The QP search of one quantisation-group CU, trial by trial.
TEST(AnalysisRefine, QpSearchBoundsTiesAndStopRule)
{
    const QpSearchRow rows[] = {
        // Upwards qp+2, +4 until two trials do not improve; then downwards.
        { "up_then_down", 30, 100, 0, false, 0, { { 32, 90 }, { 34, 95 }, { 36, 96 }, { 28, 99 }, { 26, 100 }, { 24, 101 } },
          { 32, 34, 36, 28, 26, 24 }, 32 },
        // A cheaper QP after the second non-improvement is never reached.
        { "stop_rule", 30, 100, 0, false, 0,
          { { 32, 101 }, { 34, 102 }, { 28, 100 }, { 26, 100 } }, { 32, 34, 28, 26 }, 30 },
        // A non-improvement followed by an improvement resets the count.
        { "failure_reset", 30, 100, 0, false, 0,
          { { 32, 100 }, { 34, 98 }, { 36, 99 }, { 38, 97 }, { 40, 97 }, { 42, 97 }, { 28, 150 }, { 26, 160 } },
          { 32, 34, 36, 38, 40, 42, 28, 26 }, 38 },
        // Equal costs: the first tried stays (upwards before downwards, nearer first).
        { "ties", 30, 100, 0, false, 0, { { 32, 80 }, { 34, 80 }, { 36, 81 }, { 28, 80 }, { 26, 85 }, { 24, 90 } },
          { 32, 34, 36, 28, 26, 24 }, 32 },
        // The original cost is the one to beat: equal is not better.
        { "orig_tie", 30, 100, 0, false, 0, { { 32, 100 }, { 34, 100 }, { 28, 100 }, { 26, 100 } },
          { 32, 34, 28, 26 }, 30 },
        // At 51 nothing upwards; at qpmin nothing downwards.
        { "at_51", 51, 100, 0, false, 0, { { 49, 90 }, { 47, 91 }, { 45, 92 } }, { 49, 47, 45 }, 49 },
        { "at_qpmin", 20, 100, 20, false, 0, { { 22, 110 }, { 24, 120 } }, { 22, 24 }, 20 },
        { "near_bounds", 50, 100, 47, false, 0, { { 48, 70 } }, { 48 }, 48 },
        // Unit steps: upwards only, up to the truncated mean QP.
        { "unit_steps", 30, 100, 0, true, 36.9, { { 31, 99 }, { 32, 98 }, { 33, 97 }, { 34, 96 }, { 35, 95 }, { 36, 94 } },
          { 31, 32, 33, 34, 35, 36 }, 36 },
        { "unit_stop", 30, 100, 0, true, 40.0, { { 31, 100 }, { 32, 101 }, { 33, 50 } }, { 31, 32 }, 30 },
        // qp + 3 not below the truncated mean: nothing is tried.
        { "unit_mean_close", 30, 100, 0, true, 33.99, {}, {}, 30 },
        { "unit_mean_below", 30, 100, 0, true, 10.0, {}, {}, 30 },
        { "unit_at_51", 51, 100, 0, true, 60.0, {}, {}, 51 },
    };
    for (const QpSearchRow& r : rows)
    {
        std::vector<int32_t> tried;
        const int32_t chosen =
            Analysis::searchRefinedQp(r.qp, r.origCost, r.qpmin, r.unitSteps, r.meanQp, [&](int32_t q) -> uint64_t {
                tried.push_back(q);
                for (const auto& c : r.costs)
                    if (c.first == q)
                        return c.second;
                ADD_FAILURE() << r.name << ": QP " << q << " was not to be tried";
                return UINT64_MAX;
            });
        EXPECT_EQ(tried, r.tried) << r.name;
        EXPECT_EQ(chosen, r.chosen) << r.name;
    }
}
