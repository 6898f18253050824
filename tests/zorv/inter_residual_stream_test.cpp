// Inter residual against the reference decoder: P and B pictures of a
// natural clip whose CUs (random quadtrees, every part mode, merge and
// searched motion) get the residual tree, cost and skip decision of
// encodeResAndCalcRdInterCU, or the residual coded without decision. Every
// candidate's cost is checked against its own parts, the residual tree's
// cost against the coding it kept, and the stream decodes to the search's
// reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/inter_residual_rows.h"
#include "tests/zorv/search_depths.h"
#include "tests/zorv/support/counteddct.h"

using namespace zorv;
using namespace residualtest;
using harness::CodedPicture;
using streamcheck::Picture;
using syntaxtest::StreamConfig;

// The rows of the inter residual: chroma formats, QPs with chroma offsets,
// RDOQ levels with psy-rdoq, psy-rd, SSIM-rd, sign hiding, transform skip,
// lossless CUs, scaling lists, CTU and TU sizes, TU limits, delta QP, and
// intra candidates (checkIntra with 2Nx2N and NxN, checkIntraInInter +
// encodeIntraInInter up to 64x64) among the inter CUs.
TEST(InterResidualStream, RateDistortionTreesDecodeToTheReconstruction)
{
    std::vector<ResidualCase> cases;
    auto row = [&](const char* name) -> ResidualCase& {
        cases.push_back(ResidualCase());
        cases.back().name = name;
        return cases.back();
    };
    row("grey").csp = Chroma400;
    row("420");
    row("422").csp = Chroma422;
    row("444").csp = Chroma444;
    { ResidualCase& r = row("qp0"); r.qp = 0; r.cbOffset = 12; r.crOffset = -12; }
    { ResidualCase& r = row("qp22"); r.qp = 22; r.cbOffset = -12; r.crOffset = 12; }
    { ResidualCase& r = row("qp37"); r.qp = 37; r.rdoq = 1; }
    { ResidualCase& r = row("qp51"); r.qp = 51; r.cbOffset = 12; }
    { ResidualCase& r = row("rdoq2psy"); r.rdoq = 2; r.psy = true; }
    { ResidualCase& r = row("rdoq1psy444"); r.rdoq = 1; r.psy = true; r.csp = Chroma444; }
    { ResidualCase& r = row("ssim"); r.ssim = true; r.rdoq = 2; }
    { ResidualCase& r = row("signhide"); r.signHide = true; r.qp = 22; }
    { ResidualCase& r = row("lossless"); r.lossless = true; r.tskip = true; }
    { ResidualCase& r = row("defaultlists"); r.lists = 1; r.rdoq = 2; }
    { ResidualCase& r = row("filelists422"); r.lists = 2; r.csp = Chroma422; }
    { ResidualCase& r = row("ctu16"); r.log2Ctu = 4; r.log2MaxTu = 4; r.tuDepthInter = 3; }
    { ResidualCase& r = row("ctu64"); r.log2Ctu = 6; r.log2MaxTu = 5; r.tuDepthInter = 4; r.psy = true; }
    { ResidualCase& r = row("tu8depth1"); r.log2MaxTu = 3; r.tuDepthInter = 1; }
    { ResidualCase& r = row("tu16depth4"); r.log2MaxTu = 4; r.tuDepthInter = 4; r.csp = Chroma422; }
    for (int limit = 1; limit <= 4; limit++)
    {
        static const char* names[5] = { "", "limit1", "limit2", "limit3", "limit4" };
        ResidualCase& r = row(names[limit]);
        r.limitTu = limit;
        r.log2Ctu = 6;
        r.tuDepthInter = 4;
        r.csp = limit == 2 ? Chroma444 : Chroma420;
    }
    { ResidualCase& r = row("dqp8rd3"); r.qgDepth = 2; r.rdLevel = 3; r.log2Ctu = 5; }
    { ResidualCase& r = row("dqp64rd5"); r.qgDepth = 0; r.rdLevel = 5; r.log2Ctu = 6; }
    { ResidualCase& r = row("dqp16rd2"); r.qgDepth = 1; r.rdLevel = 2; r.log2Ctu = 5; }
    { ResidualCase& r = row("dqp32rd6"); r.qgDepth = 1; r.rdLevel = 6; r.log2Ctu = 6; r.intraEvery = 5; }
    { ResidualCase& r = row("intra420rd3"); r.intraEvery = 3; r.rdLevel = 3; r.psy = true; }
    { ResidualCase& r = row("intra444rd5"); r.intraEvery = 3; r.rdLevel = 5; r.csp = Chroma444; r.tskip = true; }
    { ResidualCase& r = row("intra422rd6dqp"); r.intraEvery = 4; r.rdLevel = 6; r.csp = Chroma422; r.qgDepth = 1; }
    { ResidualCase& r = row("intra400rd2"); r.intraEvery = 2; r.rdLevel = 2; r.csp = Chroma400; r.qgDepth = 0; }
    { ResidualCase& r = row("intra64rd3"); r.intraEvery = 1; r.rdLevel = 3; r.log2Ctu = 6; r.tuDepthInter = 3; }
    { ResidualCase& r = row("intra64rd4dqp422"); r.intraEvery = 2; r.rdLevel = 4; r.log2Ctu = 6; r.csp = Chroma422; r.qgDepth = 0; }
    { ResidualCase& r = row("nxn420rd5"); r.intraEvery = 2; r.rdLevel = 5; r.log2Ctu = 4; r.log2MaxTu = 4; r.tskip = true; }
    { ResidualCase& r = row("nxn444rd6"); r.intraEvery = 2; r.rdLevel = 6; r.log2Ctu = 4; r.log2MaxTu = 4; r.csp = Chroma444; r.rdoq = 2; }
    { ResidualCase& r = row("nxn422rd5dqp"); r.intraEvery = 2; r.rdLevel = 5; r.log2Ctu = 5; r.csp = Chroma422; r.qgDepth = 2; }
    { ResidualCase& r = row("plain420"); r.plain = true; r.rdLevel = 1; }
    { ResidualCase& r = row("plain422"); r.plain = true; r.rdLevel = 1; r.csp = Chroma422; r.log2MaxTu = 3; }
    { ResidualCase& r = row("plain444"); r.plain = true; r.rdLevel = 1; r.csp = Chroma444; r.tuDepthInter = 1; }

    Totals totals;
    uint32_t seed = 1;
    for (const ResidualCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        codeResidualStream(c, seed++, totals);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(totals.tree.coded, 0);
    EXPECT_GT(totals.tree.split, 0);
    EXPECT_GT(totals.tree.becameSkip, 0);
    EXPECT_GT(totals.tree.wholeOverSplit, 0);
    EXPECT_GT(totals.intra, 0);
    EXPECT_GT(totals.intraNxN, 0);
    EXPECT_GT(totals.intra64, 0);
    for (int part : { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N })
        EXPECT_GT(totals.parts[part], 0) << "part mode " << part;
}

// 8x8 CUs of four 4x4 TUs with transform skip: the tree's cost is that of
// the codings it kept, where transform skip won and where it lost, in luma
// and chroma, with psy-rd off and on.
TEST(InterResidualStream, TransformSkipTrialsCostOnlyTheKeptCoding)
{
    for (bool psy : { false, true })
        for (int csp : { Chroma400, Chroma420 })
        {
            ResidualCase c;
            c.name = psy ? "tskip_psy" : "tskip";
            c.csp = csp;
            c.qp = 27;
            c.tskip = true;
            c.psy = psy;
            c.rdoq = psy ? 1 : 0;
            c.log2Ctu = 4;
            c.log2MaxTu = 2;
            // Screen content: sharp edges where skipping the transform pays.
            c.clip = "screen_1280x720_60f.y4m";
            c.x0 = 256;
            c.y0 = 192;
            c.sharpChroma = true;
            c.tuDepthInter = 1;
            SCOPED_TRACE(::testing::Message() << c.name << " csp " << csp);
            Totals totals;
            codeResidualStream(c, 7 + (uint32_t)csp, totals);
            if (HasFatalFailure())
                return;
            EXPECT_GT(totals.tree.bitsChecked, 20);
            EXPECT_GT(totals.tree.lumaTSkip, 0) << "transform skip never won";
            EXPECT_GT(totals.tree.lumaRegularTried, 0) << "transform skip never lost";
            if (csp != Chroma400)
            {
                EXPECT_GT(totals.tree.chromaTSkip, 0);
                EXPECT_GT(totals.tree.chromaRegularTried, 0);
                EXPECT_GT(totals.tree.chromaTSkipChecked, 0) << "no recounted CU kept chroma transform skip";
            }
        }
}

// With limit-tu set, a TU is not split when its whole-TU luma is empty, or
// when it holds fewer than size^2 / 64 levels, all of them +-1 (a 32x32 TU:
// fewer than 16); an 8x8 TU is never stopped by the level test. Without
// limit-tu the split is always tried. The residual is made from the wanted
// levels, and the quarters' transforms tell whether the split was tried.
TEST(InterResidualTree, LimitTuStopsTheSplitOfEmptyOrPlusMinusOneTUs)
{
    struct Case
    {
        int limit;
        uint32_t log2Cu;
        int ones;       // levels of +-1 (alternating), the lowest frequencies first
        int two;        // and one level of 2 after them
        bool splitTried;
    } cases[] = {
        { 0, 5, 15, 0, true },  { 1, 5, 15, 0, false }, { 2, 5, 15, 0, false }, { 3, 5, 15, 0, false },
        { 4, 5, 15, 0, false }, { 1, 5, 16, 0, true },  { 2, 5, 14, 1, true },  { 1, 5, 0, 0, false },
        { 0, 5, 0, 0, true },   { 4, 5, 0, 0, false },  { 1, 4, 3, 0, false },  { 2, 4, 4, 0, true },
        { 1, 3, 1, 0, true },   { 2, 3, 0, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "limit-tu " << c.limit << " CU " << (1 << c.log2Cu) << " ones "
                                          << c.ones << " twos " << c.two);
        StreamConfig cfg(64, 64, Chroma400);
        cfg.setCodingTree(5, 3, 5, 3, 4);
        harness::Sequence seq(cfg);
        const int qp = 32;
        CodedPicture& pic = seq.add([&](Slice& slice) { slice.sliceQp = qp; });
        ASSERT_TRUE(pic.created);
        pic.param.limitTu = (uint32_t)c.limit;
        pic.param.rdoqLevel = 0;
        Picture flat(64, 64, Chroma400);
        InterCoder ic(pic, flat);
        ASSERT_TRUE(ic.ready);
        Search& s = ic.search;
        s.maxTUDepth = -1;

        const uint32_t depth = 5 - c.log2Cu, size = 1u << c.log2Cu;
        const CUGeom geom = searchtest::cuGeomAt(5, 0, depth);
        Mode& mode = ic.modes[depth];
        CUData& cu = mode.cu;
        cu.initSubCU(pic.lab.ctus[0], geom, qp);
        memset(cu.partMode, PART_2Nx2N, geom.numPartitions);
        memset(cu.predMode, MODE_INTER, geom.numPartitions);
        s.quant.setQPforQuant(cu, qp);

        // The residual of the wanted levels; its transform gives them back.
        std::vector<int16_t> levels(size * size, 0), resid(size * size), back(size * size);
        int n = 0;
        for (uint32_t d = 0; n < c.ones + c.two; d++)
            for (uint32_t y = 0; y <= d && n < c.ones + c.two; y++, n++)
                levels[y * size + (d - y)] = (int16_t)(n >= c.ones ? 2 : n & 1 ? -1 : 1);
        s.quant.invtransformNxN(cu, resid.data(), size, levels.data(), c.log2Cu, TEXT_LUMA, false, false,
                                (uint32_t)(c.ones + c.two));
        if (!c.ones && !c.two)
            std::fill(resid.begin(), resid.end(), 0);
        Yuv& fenc = ic.fenc[depth];
        for (uint32_t y = 0; y < size; y++)
            for (uint32_t x = 0; x < size; x++)
            {
                const int v = 128 + resid[y * size + x];
                ASSERT_TRUE(v >= 0 && v <= 255) << "the residual fits the samples";
                fenc.buf[0][y * fenc.size + x] = (pixel)v;
                mode.predYuv.buf[0][y * mode.predYuv.size + x] = 128;
            }
        mode.fencYuv = &fenc;
        const uint32_t numSig = s.quant.transformNxN(cu, fenc.buf[0], fenc.size, resid.data(), size, back.data(),
                                                     c.log2Cu, TEXT_LUMA, 0, false);
        ASSERT_EQ(numSig, (uint32_t)(c.ones + c.two));
        ASSERT_TRUE(back == levels) << "the residual quantises to the wanted levels";

        ShortYuv& resi = s.depthScratch[depth].tmpResidual;
        resi.subtract(fenc, mode.predYuv, c.log2Cu, Chroma400);
        uint32_t range[2];
        cu.getInterTUQtDepthRange(range, 0);
        ASSERT_LT(range[0], c.log2Cu) << "the split is allowed";
        s.entropyCoder.resetEntropy(pic.lab.slice);
        s.depthScratch[depth].curContexts.copyFrom(s.entropyCoder);

        // A split of the TU transforms its quarters.
        testsupport::CountedDct quarter(primitives.block[c.log2Cu - 3]);
        Search::Cost costs;
        s.estimateResidualQT(mode, geom, 0, 0, resi, costs, range, -1);
        EXPECT_EQ(quarter.calls > 0, c.splitTried) << quarter.calls << " quarter transforms";
        if (!c.splitTried)
        {
            EXPECT_EQ(cu.tuDepth[0], 0);
        }
    }
}

// The zero-residual alternative replaces the tree only when strictly
// cheaper. A still picture over its lossless copy predicts exactly, so a
// partitioned CU's tree (split at its root, every cbf 0) costs its cbf
// bins, the zero residual its one rqt_root_cbf bin, both without
// distortion. At QP 0 the bins mostly round to no cost: a tie, and the
// tree's split stays; at QP 51 the tree's bins cost more, and the zero
// residual resets the TU depth.
TEST(InterResidualStream, ZeroResidualReplacesTheTreeOnlyWhenStrictlyCheaper)
{
    for (int qp : { 0, 51 })
    {
        ResidualCase c;
        c.name = qp ? "still_qp51" : "still_qp0";
        c.qp = qp;
        c.still = true;
        SCOPED_TRACE(c.name);
        int exact = 0, ties = 0, split = 0;
        Totals totals;
        codeResidualStream(c, 3, totals, [&](InterCoder& ic) {
            ic.beforeResidual = [&](const CUGeom& geom, Mode& mode) {
                CUData& cu = mode.cu;
                const Yuv& src = *mode.fencYuv;
                const uint32_t size = 1u << geom.log2Size;
                bool same = cu.partMode[0] != PART_2Nx2N;
                for (uint32_t y = 0; same && y < size; y++)
                    same = !memcmp(src.buf[0] + y * src.size, mode.predYuv.buf[0] + y * mode.predYuv.size, size);
                if (!same)
                    return;
                // The two costs, from the CU's starting contexts.
                Search& s = ic.search;
                const Entropy& start = s.depthScratch[geom.depth].curContexts;
                ShortYuv& resi = s.depthScratch[geom.depth].tmpResidual;
                resi.subtract(src, mode.predYuv, geom.log2Size, src.csp);
                uint32_t range[2];
                cu.getInterTUQtDepthRange(range, 0);
                s.entropyCoder.copyFrom(start);
                Search::Cost tree;
                s.estimateResidualQT(mode, geom, 0, 0, resi, tree, range, -1);
                Entropy e;
                e.copyFrom(start);
                e.resetBits();
                e.encodeBin(0, e.contextState[CTX_QT_ROOT_CBF]);
                const uint64_t zeroCost = s.rdModel.calcRdCost(0, (uint32_t)(e.fracBits >> 15));
                ASSERT_EQ(tree.distortion, 0u);
                ASSERT_LE(zeroCost, tree.rdcost) << "the tree codes more bins";
                const bool tie = zeroCost == tree.rdcost;
                ic.afterResidual = [&, tie] {
                    exact++;
                    ties += tie;
                    EXPECT_FALSE(cu.getQtRootCbf(0));
                    EXPECT_EQ(cu.tuDepth[0] != 0, tie) << "the tree's split stays on a tie only";
                    split += cu.tuDepth[0] != 0;
                    ic.afterResidual = nullptr;
                };
            };
        });
        if (HasFatalFailure())
            return;
        EXPECT_GT(exact, 0) << "no exactly predicted partitioned CU";
        if (qp)
        {
            EXPECT_LT(ties, exact) << "no CU where the zero residual is cheaper";
        }
        else
        {
            EXPECT_GT(ties, 0) << "no tie";
        }
        EXPECT_EQ(split, ties);
    }
}
