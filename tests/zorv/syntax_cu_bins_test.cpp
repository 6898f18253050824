// CU, PU and residual syntax at bin level (read back with the arithmetic
// decoder of the tests against the binarisations of H.265 9.3.3), and the
// counting form of the coding-tree writers.
#include <gtest/gtest.h>

#include <cstring>

#include "zorv/common/primitives.h"
#include "tests/zorv/syntax_bins.h"
#include "tests/zorv/syntax_ctu.h"

using namespace zorv;
using namespace syntaxtest;

namespace {

void ensureKernels()
{
    static bool done = [] {
        setupCPrimitives(primitives);
        return true;
    }();
    (void)done;
}

// One 64x64 CTU picture whose CTU record the tests fill by hand.
struct OneCtu
{
    StreamConfig cfg;
    Slice slice;
    std::unique_ptr<CtuPicture> pic;

    explicit OneCtu(int sliceType = P_SLICE, int csp = 1) : cfg(64, 64, csp)
    {
        cfg.setCodingTree(6, 3, 5, 3, 3, true);
        initSlice(slice, cfg);
        slice.sliceType = sliceType;
        slice.nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_R;
        slice.numRefIdx[0] = 4;
        slice.numRefIdx[1] = 2;
        pic.reset(new CtuPicture(cfg, slice));
    }
    CUData& ctu() { return pic->ctus[0]; }
};

TEST(SyntaxCuBins, DeltaQpBinarisation)
{
    struct Case
    {
        int qp, predicted;
        std::vector<Bin> bins;
    };
    std::vector<Case> cases = {
        { 26, 26, { R(CTX_DQP, 0) } },
        { 30, 26, { R(CTX_DQP, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 0), B(0) } },
        // |5|: five prefix ones, no terminating 0, the suffix 0 as Exp-Golomb
        // "0", then the sign.
        { 21, 26, { R(CTX_DQP, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), B(0), B(1) } },
        // 51 predicted as 0 is sent as -1; 0 predicted as 51 as +1.
        { 51, 0, { R(CTX_DQP, 1), R(CTX_DQP + 1, 0), B(1) } },
        { 0, 51, { R(CTX_DQP, 1), R(CTX_DQP + 1, 0), B(0) } },
        // |7|: suffix 2 as Exp-Golomb "101".
        { 33, 26, { R(CTX_DQP, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), R(CTX_DQP + 1, 1), B(1), B(0), B(1), B(0) } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.qp);
        OneCtu one;
        one.slice.sliceQp = c.predicted;   // the first QG of a slice predicts the slice QP
        one.cfg.pps.cuQpDeltaEnabled = true;
        one.pic->intraCU(0, 0, 1, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
        one.pic->setQp(0, 0, c.qp);
        EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeDeltaQP(one.ctu(), 0); }, c.bins));
    }
}

TEST(SyntaxCuBins, PartModeBinarisation)
{
    struct Case
    {
        PartMode part;
        uint32_t depth;       // 2: 16x16 with AMP allowed; 3: the 8x8 minimum
        std::vector<Bin> bins;
    };
    const int P0 = CTX_PART_SIZE;
    std::vector<Case> cases = {
        { PART_2Nx2N, 2, { R(P0, 1) } },
        { PART_2NxN, 2, { R(P0, 0), R(P0 + 1, 1), R(P0 + 3, 1) } },
        { PART_2NxnU, 2, { R(P0, 0), R(P0 + 1, 1), R(P0 + 3, 0), B(0) } },
        { PART_2NxnD, 2, { R(P0, 0), R(P0 + 1, 1), R(P0 + 3, 0), B(1) } },
        { PART_Nx2N, 2, { R(P0, 0), R(P0 + 1, 0), R(P0 + 3, 1) } },
        { PART_nLx2N, 2, { R(P0, 0), R(P0 + 1, 0), R(P0 + 3, 0), B(0) } },
        { PART_nRx2N, 2, { R(P0, 0), R(P0 + 1, 0), R(P0 + 3, 0), B(1) } },
        // At the 8x8 minimum there is no AMP and no NxN bin.
        { PART_2NxN, 3, { R(P0, 0), R(P0 + 1, 1) } },
        { PART_Nx2N, 3, { R(P0, 0), R(P0 + 1, 0) } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.part << " at depth " << c.depth);
        OneCtu one;
        PU pu;
        one.pic->interCU(0, 0, c.depth, c.part, { pu, pu });
        EXPECT_TRUE(codesBins([&](Entropy& e) { e.codePartSize(one.ctu(), 0, c.depth); }, c.bins, P_SLICE));
    }

    // At a 16x16 minimum the vertical shapes carry the NxN-separating bin.
    OneCtu big;
    big.cfg.setCodingTree(6, 4, 5, 3, 3, false);
    PU pu;
    big.pic->interCU(0, 0, 2, PART_Nx2N, { pu, pu });
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codePartSize(big.ctu(), 0, 2); },
                          { R(P0, 0), R(P0 + 1, 0), R(P0 + 2, 1) }, P_SLICE));
    // Intra: one bin at the minimum size, none above it.
    OneCtu intra;
    intra.pic->intraCU(0, 0, 3, PART_NxN, { 1, 1, 1, 1 }, { DM_CHROMA_IDX });
    intra.pic->intraCU(0, 64, 2, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codePartSize(intra.ctu(), 0, 3); }, { R(P0, 0) }));
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codePartSize(intra.ctu(), 64, 2); }, {}));
}

TEST(SyntaxCuBins, MergeIndexReferenceIndexAndMvdBinarisation)
{
    struct MergeCase
    {
        uint32_t numCand, idx;
        std::vector<Bin> bins;
    };
    std::vector<MergeCase> merges = {
        { 1, 0, {} },
        { 5, 0, { R(CTX_MERGE_IDX_EXT, 0) } },
        { 5, 2, { R(CTX_MERGE_IDX_EXT, 1), B(1), B(0) } },
        { 5, 4, { R(CTX_MERGE_IDX_EXT, 1), B(1), B(1), B(1) } },
        { 3, 2, { R(CTX_MERGE_IDX_EXT, 1), B(1) } },
    };
    for (const MergeCase& c : merges)
    {
        OneCtu one;
        one.slice.maxNumMergeCand = c.numCand;
        PU pu;
        pu.merge = true;
        pu.mergeIdx = c.idx;
        one.pic->interCU(0, 0, 1, PART_2Nx2N, { pu });
        EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeMergeIndex(one.ctu(), 0); }, c.bins, P_SLICE))
            << c.numCand << " " << c.idx;
    }

    struct RefCase
    {
        int numRef, ref;
        std::vector<Bin> bins;
    };
    std::vector<RefCase> refs = {
        { 1, 0, {} },
        { 2, 1, { R(CTX_REF_PIC, 1) } },
        { 4, 0, { R(CTX_REF_PIC, 0) } },
        { 4, 1, { R(CTX_REF_PIC, 1), R(CTX_REF_PIC + 1, 0) } },
        { 4, 2, { R(CTX_REF_PIC, 1), R(CTX_REF_PIC + 1, 1), B(0) } },
        { 4, 3, { R(CTX_REF_PIC, 1), R(CTX_REF_PIC + 1, 1), B(1) } },
        { 6, 5, { R(CTX_REF_PIC, 1), R(CTX_REF_PIC + 1, 1), B(1), B(1), B(1) } },
    };
    for (const RefCase& c : refs)
    {
        OneCtu one;
        one.slice.numRefIdx[0] = c.numRef;
        PU pu;
        pu.refIdx[0] = c.ref;
        one.pic->interCU(0, 0, 1, PART_2Nx2N, { pu });
        EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeRefFrmIdxPU(one.ctu(), 0, 0); }, c.bins, P_SLICE))
            << c.numRef << " " << c.ref;
    }

    struct MvdCase
    {
        int16_t x, y;
        std::vector<Bin> bins;
    };
    std::vector<MvdCase> mvds = {
        { 0, 0, { R(CTX_MVD, 0), R(CTX_MVD, 0) } },
        { 1, -1, { R(CTX_MVD, 1), R(CTX_MVD, 1), R(CTX_MVD + 1, 0), R(CTX_MVD + 1, 0), B(0), B(1) } },
        // |2|: abs_mvd_minus2 0 as the first-order Exp-Golomb "00".
        { 2, 0, { R(CTX_MVD, 1), R(CTX_MVD, 0), R(CTX_MVD + 1, 1), B(0), B(0), B(0) } },
        // |5|: minus2 3 = "1001"; vertical -4: minus2 2 = "1000", sign 1.
        { 5, -4, { R(CTX_MVD, 1), R(CTX_MVD, 1), R(CTX_MVD + 1, 1), R(CTX_MVD + 1, 1), B(1), B(0), B(0), B(1), B(0),
                   B(1), B(0), B(0), B(0), B(1) } },
    };
    for (const MvdCase& c : mvds)
    {
        OneCtu one;
        PU pu;
        pu.mvd[0] = MV(c.x, c.y);
        one.pic->interCU(0, 0, 1, PART_2Nx2N, { pu });
        EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeMvd(one.ctu(), 0, 0); }, c.bins, P_SLICE)) << c.x << " " << c.y;
    }
}

TEST(SyntaxCuBins, InterDirectionOfSmallPusHasNoBiPredictionBin)
{
    OneCtu b(B_SLICE);
    PU l1;
    l1.interDir = 2;
    l1.refIdx[0] = -1;
    l1.refIdx[1] = 0;
    PU bi;
    bi.interDir = 3;
    bi.refIdx[1] = 0;
    b.pic->interCU(0, 0, 3, PART_2NxN, { l1, l1 });    // 8x8: two 8x4 PUs
    b.pic->interCU(0, 64, 2, PART_2Nx2N, { bi });      // 16x16 at depth 2
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeInterDir(b.ctu(), 0); }, { R(CTX_INTER_DIR + 4, 1) }, B_SLICE));
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeInterDir(b.ctu(), 64); }, { R(CTX_INTER_DIR + 2, 1) }, B_SLICE));
}

TEST(SyntaxCuBins, LumaModeOutsideTheCandidatesIsSentAsItsRank)
{
    // Left CU mode 26, above CU mode 1: candidates {26, 1, 0}; mode 10 is
    // the 9th of the other 32 modes (8); the second candidate is mpm_idx 1.
    OneCtu one(I_SLICE);
    one.pic->intraCU(0, 0, 3, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });       // (0, 0)
    one.pic->intraCU(0, 2 * 4, 3, PART_2Nx2N, { 26 }, { DM_CHROMA_IDX });  // (0, 8)
    one.pic->intraCU(0, 3 * 4, 3, PART_2Nx2N, { 10 }, { DM_CHROMA_IDX });  // (8, 8)
    std::vector<Bin> bins = { R(CTX_INTRA_PRED_MODE, 0) };
    bypass(bins, "01000");
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeIntraDirLumaAng(one.ctu(), 12, true); }, bins));
    one.pic->intraCU(0, 3 * 4, 3, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeIntraDirLumaAng(one.ctu(), 12, true); },
                          { R(CTX_INTRA_PRED_MODE, 1), B(1), B(0) }));

    // NxN: the four flags first, then the four modes. Candidates: PU 0
    // {26, 1, 0}, PU 1 {26, 1, 0} (left PU 0), PU 2 {26, 25, 27} (left and
    // above both 26), PU 3 {26, 1, 0} (left PU 2, above PU 1).
    one.pic->intraCU(0, 3 * 4, 3, PART_NxN, { 26, 1, 26, 10 }, { DM_CHROMA_IDX });
    bins = { R(CTX_INTRA_PRED_MODE, 1), R(CTX_INTRA_PRED_MODE, 1), R(CTX_INTRA_PRED_MODE, 1),
             R(CTX_INTRA_PRED_MODE, 0) };
    bypass(bins, "0" "10" "0" "01000");
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeIntraDirLumaAng(one.ctu(), 12, true); }, bins));
}

TEST(SyntaxCuBins, ChromaModeIsOneBinForTheDerivedModeElseTwoMore)
{
    OneCtu one(I_SLICE);
    one.pic->intraCU(0, 0, 1, PART_2Nx2N, { 26 }, { 34 });
    uint32_t allowed[5];
    one.ctu().getAllowedChromaDir(0, allowed);
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeIntraDirChroma(one.ctu(), 0, allowed); },
                          { R(CTX_CHROMA_PRED_MODE, 1), B(0), B(1) }));
    one.pic->intraCU(0, 0, 1, PART_2Nx2N, { 26 }, { DM_CHROMA_IDX });
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeIntraDirChroma(one.ctu(), 0, allowed); },
                          { R(CTX_CHROMA_PRED_MODE, 0) }));

    // Counting: the first bin's cost plus two whole bits.
    one.pic->intraCU(0, 0, 1, PART_2Nx2N, { 26 }, { 10 });
    Entropy e;
    e.resetEntropy(I_SLICE, 32);
    uint64_t firstBin = g_entropyBits[e.contextState[CTX_CHROMA_PRED_MODE] ^ 1];
    e.codeIntraDirChroma(one.ctu(), 0, allowed);
    EXPECT_EQ(e.fracBits, firstBin + 65536);
}

TEST(SyntaxCuBins, LastPositionAndFirstCoefficientOnly)
{
    // A 4x4 luma block whose only level is the first: last position 0 (x in
    // context 85, y in 103), no significance flag, one greater-1 flag, one
    // sign; for chroma the last-position contexts 100 and 118.
    ensureKernels();
    for (int plane = 0; plane < 2; plane++)
    {
        OneCtu one(I_SLICE);
        one.pic->intraCU(0, 0, 3, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
        int16_t c[16] = { -1 };
        const int lastX = plane ? 100 : 85, lastY = plane ? 118 : 103;
        const int g1 = plane ? CTX_ONE_FLAG + 16 + 1 : CTX_ONE_FLAG + 1;
        EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeCoeffNxN(one.ctu(), c, 0, 2, plane ? TEXT_CHROMA_U : TEXT_LUMA); },
                              { R(lastX, 0), R(lastY, 0), R(g1, 0), B(1) }));
    }
}

TEST(SyntaxCuBins, ThirtyTwoWideLastColumnHasNineOnesAndASuffix)
{
    ensureKernels();
    OneCtu one(I_SLICE);
    one.pic->intraCU(0, 0, 1, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
    std::vector<int16_t> c(1024, 0);
    c[31] = 1;   // row 0, column 31: x prefix 9 (all ones), suffix 7 in 3 bits
    Entropy e;
    e.resetEntropy(I_SLICE, 32);
    Bitstream bs;
    e.bitTarget = &bs;
    e.codeCoeffNxN(one.ctu(), c.data(), 0, 5, TEXT_LUMA);
    // The same through the counting path leaves the same contexts.
    Entropy counting;
    counting.resetEntropy(I_SLICE, 32);
    counting.codeCoeffNxN(one.ctu(), c.data(), 0, 5, TEXT_LUMA);
    EXPECT_EQ(0, memcmp(e.contextState, counting.contextState, NUM_CONTEXTS));
    // Luma 32x32 last-x contexts: offset 10, shift 1; the ninth one is in
    // context 85 + 10 + 4 and no terminating zero follows.
    Entropy fresh;
    fresh.resetEntropy(I_SLICE, 32);
    for (int i = 0; i < 9; i++)
    {
        int ctx = CTX_LAST_X + 10 + (i >> 1);
        EXPECT_NE(e.contextState[ctx], fresh.contextState[ctx]) << i;
    }
    EXPECT_EQ(e.contextState[CTX_LAST_X + 10 + 5], fresh.contextState[CTX_LAST_X + 10 + 5]);
}

TEST(SyntaxCuBins, CountingCtusMoveContextsAsCodingDoes)
{
    // Every CTU of a random picture, once counted and once coded from the
    // same state: the contexts must agree after each CTU, and the count is
    // cut to its fraction at the end of a CTU.
    ensureKernels();
    for (int csp = 0; csp < 4; csp++)
    {
        StreamConfig cfg(128, 64, csp);
        cfg.setCodingTree(6, 3, 5, 3, 3, true);
        cfg.pps.transformSkipEnabled = true;
        cfg.pps.signDataHidingEnabled = true;
        cfg.pps.cuQpDeltaEnabled = true;
        cfg.pps.diffCuQpDeltaDepth = 1;
        Slice slice;
        initSlice(slice, cfg);
        slice.sliceType = P_SLICE;
        slice.nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_R;
        slice.numRefIdx[0] = 2;
        CtuPicture pic(cfg, slice);
        Rng rng(40 + (uint32_t)csp);
        // Arbitrary records: DCT blocks too, since nothing is decoded.
        for (uint32_t a = 0; a < pic.numCtus; a++)
            for (uint32_t abs = 0; abs < 256; abs += 16)
            {
                if (rng.chance(50))
                {
                    pic.intraCU(a, abs, 2, PART_2Nx2N, { (uint8_t)rng.range(0, 34) }, { DM_CHROMA_IDX });
                    pic.setTuDepth(a, abs, (uint32_t)rng.range(0, 2));
                }
                else
                {
                    PU pu;
                    pu.mvd[0] = MV((int16_t)rng.range(-300, 300), (int16_t)rng.range(-300, 300));
                    pic.interCU(a, abs, 2, rng.chance(50) ? PART_2Nx2N : PART_2NxnU, { pu, pu });
                    pic.setTuDepth(a, abs, 1);
                }
                pic.setQp(a, abs, rng.range(10, 45));
                for (int p = 0; p < (csp ? 3 : 1); p++)
                    for (int i = 0; i < (p ? 256 >> ((csp == 1) + (csp != 3)) : 256); i++)
                        if (rng.chance(20))
                            pic.coeff(a, p, abs)[i] = (int16_t)(rng.chance(90) ? rng.range(-3, 3) : rng.range(-900, 900));
            }
        pic.finalize();
        Entropy coding, counting;
        coding.resetEntropy(slice.sliceType, slice.sliceQp);
        counting.copyFrom(coding);
        Bitstream bs;
        coding.bitTarget = &bs;
        for (uint32_t a = 0; a < pic.numCtus; a++)
        {
            counting.encodeCTU(pic.ctus[a], pic.geoms[a][0]);
            EXPECT_LT(counting.fracBits, 32768u);
            coding.encodeCTU(pic.ctus[a], pic.geoms[a][0]);
            ASSERT_EQ(0, memcmp(coding.contextState, counting.contextState, NUM_CONTEXTS)) << "csp " << csp << " ctu " << a;
        }
    }
}

TEST(SyntaxCuBins, CountedResidualBitsTrackTheCodedSize)
{
    // The cost kernels price the residual; over many blocks their estimate
    // and the real size agree closely.
    ensureKernels();
    OneCtu one(I_SLICE);
    one.pic->intraCU(0, 0, 1, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
    Rng rng(9);
    Entropy coding, counting;
    coding.resetEntropy(I_SLICE, 30);
    counting.copyFrom(coding);
    Bitstream bs;
    coding.bitTarget = &bs;
    std::vector<int16_t> c(1024);
    for (int n = 0; n < 300; n++)
    {
        const uint32_t log2 = (uint32_t)rng.range(2, 5);
        const int size = 1 << (2 * log2);
        std::fill(c.begin(), c.end(), 0);
        for (int i = 0; i < size; i++)
            if (rng.chance(15))
                c[i] = (int16_t)(rng.chance(80) ? rng.range(-2, 2) : rng.range(-60, 60));
        c[rng.range(0, size - 1)] = 1;
        counting.codeCoeffNxN(one.ctu(), c.data(), 0, log2, n & 1 ? TEXT_CHROMA_U : TEXT_LUMA);
        coding.codeCoeffNxN(one.ctu(), c.data(), 0, log2, n & 1 ? TEXT_CHROMA_U : TEXT_LUMA);
        ASSERT_EQ(0, memcmp(coding.contextState, counting.contextState, NUM_CONTEXTS)) << n;
    }
    coding.finish();
    const double counted = counting.fracBits / 32768.0;
    const double coded = bs.getNumberOfWrittenBits();
    EXPECT_NEAR(counted / coded, 1.0, 0.01) << counted << " " << coded;
}

TEST(SyntaxCuBins, BitsInterModeChangesNothing)
{
    OneCtu one;
    PU pu;
    for (PartMode part : { PART_2Nx2N, PART_2NxN, PART_2NxnD, PART_nLx2N })
    {
        one.pic->interCU(0, 0, 2, part, { pu, pu });
        Entropy e;
        e.resetEntropy(P_SLICE, 30);
        e.fracBits = 12345;
        Entropy before;
        before.copyFrom(e);
        uint32_t bits = e.bitsInterMode(one.ctu(), 0, 2);
        EXPECT_EQ(e.fracBits, before.fracBits);
        EXPECT_EQ(0, memcmp(e.contextState, before.contextState, NUM_CONTEXTS));
        // skip 0, pred_mode 0 and the part_mode bins, each truncated to
        // whole bits against the same fraction.
        auto bin = [&](int ctx, uint32_t v) { return (12345 + g_entropyBits[e.contextState[ctx] ^ v]) >> 15; };
        uint32_t expect = bin(CTX_SKIP_FLAG, 0) + bin(CTX_PRED_MODE, 0);
        if (part == PART_2Nx2N)
            expect += bin(CTX_PART_SIZE, 1);
        else if (part == PART_2NxN)
            expect += bin(CTX_PART_SIZE, 0) + bin(CTX_PART_SIZE + 1, 1) + bin(CTX_PART_SIZE + 3, 1);
        else if (part == PART_2NxnD)
            expect += bin(CTX_PART_SIZE, 0) + bin(CTX_PART_SIZE + 1, 1) + bin(CTX_PART_SIZE + 3, 0) + 1;
        else
            expect += bin(CTX_PART_SIZE, 0) + bin(CTX_PART_SIZE + 1, 0) + bin(CTX_PART_SIZE + 3, 0) + 1;
        EXPECT_EQ(bits, expect) << part;
    }
}

} // namespace
