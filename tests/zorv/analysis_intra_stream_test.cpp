// Whole I pictures decided by the intra CU decision from every CTU root and
// written from the records it leaves: the decoders reproduce the decision's
// reconstruction byte for byte (hash SEI), over RD levels, chroma formats,
// CTU and CU sizes, TU depths, odd picture sizes and the coding tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/intra_cost_oracle.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

using namespace zorv;
using analysistest::DecisionOptions;
using analysistest::IntraDecider;
using analysistest::ctuSse;
using harness::CodedPicture;
using streamcheck::Picture;

namespace {

// row() fills this struct by position in one brace list, so the order of the fields is part of the
// contract: a field added or moved here has to be matched there.
struct PictureCase
{
    int csp;
    int qp;
    // CTU and CU sizes are held as base-2 logarithms: 5 and 3 mean 32x32 CTUs with CUs down to
    // 8x8.
    uint32_t log2Ctu, log2MinCu, tuIntraDepth;
    int width, height;
    DecisionOptions opt;
};

// decidePicture adds to these counters and never clears them, so figures for one picture need a
// fresh object. Counts are taken per CU, from the CU's first partition.
struct DecisionStats
{
    int cus = 0, nxn = 0, split = 0, lossless = 0, tskipped = 0, qps = 0;
};

// The RD cost formula over a mode's distortion, bits and energy.
uint64_t formulaCost(const Search& search, const Mode& mode)
{
    // refreshRdCost writes its result into the mode it is given. The copy leaves the original
    // rdCost untouched, so the caller can compare the stored cost with the recomputed one.
    Mode copy;
    copy.distortion = mode.distortion;
    copy.totalBits = mode.totalBits;
    copy.psyEnergy = mode.psyEnergy;
    copy.ssimEnergy = mode.ssimEnergy;
    search.refreshRdCost(copy);
    return copy.rdCost;
}

// What one run leaves for comparing or loading. The outer index of each record vector is the CTU
// address and the inner one the partition within the CTU; for 4:0:0 the chroma entries are empty
// vectors.
struct CodedResult
{
    std::vector<std::vector<uint8_t>> depth, partMode, luma, chroma;
    Picture recon;
};

// Decides and writes one picture of the case; with `load`, the records of
// an earlier result are loaded before each CTU is decided.
void decidePicture(const PictureCase& c, DecisionStats& stats, CodedResult* out = nullptr,
                   const CodedResult* load = nullptr)
{
    std::vector<Picture> crop;
    // A failed ASSERT returns from this function only, so a caller has to ask HasFatalFailure()
    // before it uses the statistics or the result.
    ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 64, 64, c.width, c.height, { 5 }, crop));
    const Picture src = harness::inChromaFormat(crop[0], c.csp);

    syntaxtest::StreamConfig cfg(c.width, c.height, c.csp);
    // HEVC has no transform above 32x32, so the third argument is held at 5: a 64x64 CTU (log2 6)
    // still gets 5, while a 16x16 CTU gets its own 4.
    cfg.setCodingTree(c.log2Ctu, c.log2MinCu, std::min(c.log2Ctu, 5u), c.tuIntraDepth, 1);
    cfg.pps.transformSkipEnabled = c.opt.tskip;
    cfg.pps.transquantBypassEnabled = c.opt.cuLossless;
    // Deblocking would alter samples after the decision has measured them. With it off, the
    // decoded picture can be compared directly with the reconstruction the decision left.
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    if (c.opt.qgSize)
    {
        cfg.pps.cuQpDeltaEnabled = true;
        uint32_t depth = 0;
        // Halves the CTU size until it is no larger than the wanted group. With 32x32 CTUs and
        // qgSize 8 the sizes run 32, 16, 8 and depth ends at 2; qgSize 64 with 64x64 CTUs stays at
        // depth 0.
        while ((1u << c.log2Ctu) >> depth > c.opt.qgSize)
            depth++;
        cfg.pps.diffCuQpDeltaDepth = depth;
    }
    harness::Sequence seq(cfg);
    CodedPicture& coded = seq.add([&](Slice& slice) { slice.sliceQp = c.qp; });
    ASSERT_TRUE(coded.created);
    IntraDecider decider(coded, src, c.opt);
    ASSERT_TRUE(decider.ready);
    syntaxtest::CtuPicture& lab = coded.lab;
    Analysis& an = decider.analysis();
    CUDataMemPool loadPool;
    // One record per CTU when loading, otherwise none. The records are initialised from loadPool,
    // so the pool must stay alive until the last CTU has been decided.
    std::vector<CUData> loadRecs(load ? lab.numCtus : 0);
    if (load)
    {
        ASSERT_TRUE(loadPool.create(0, (uint32_t)c.csp, 1u << c.log2Ctu, lab.numCtus));
        // The loaded result must come from a picture with the same size, chroma format and CTU
        // size: it is indexed by this picture's CTU addresses, and the full partition count is
        // copied from each vector.
        for (uint32_t a = 0; a < lab.numCtus; a++)
        {
            loadRecs[a].initialize(loadPool, 0, coded.param, (int)a);
            const uint32_t n = lab.partsPerCtu;
            memcpy(loadRecs[a].depth, load->depth[a].data(), n);
            memcpy(loadRecs[a].partMode, load->partMode[a].data(), n);
            memcpy(loadRecs[a].lumaIntraMode, load->luma[a].data(), n);
            // A 4:0:0 result carries empty chroma vectors, so there is nothing to copy from.
            if (c.csp)
                memcpy(loadRecs[a].chromaIntraMode, load->chroma[a].data(), n);
        }
    }

    const uint32_t ctuSize = 1u << c.log2Ctu;
    // CTUs go in address order because intra prediction of a CTU builds on the reconstruction of
    // the neighbours before it.
    for (uint32_t a = 0; a < lab.numCtus; a++)
    {
        int qp = 0;
        const Mode& best = decider.decide(a, &qp, load ? &loadRecs[a] : nullptr);
        const CUData& ctu = lab.ctus[a];
        // Only the part of the CTU inside the picture counts towards the distortion. In a 120x56
        // picture with 32x32 CTUs, the last column starts at 96 and is 24 wide, and the second row
        // starts at 32 and is 24 high.
        const uint32_t w = std::min(ctuSize, (uint32_t)c.width - ctu.pelX);
        const uint32_t h = std::min(ctuSize, (uint32_t)c.height - ctu.pelY);
        // The chosen coding's distortion is that of the reconstruction it
        // left in the picture, and from RD level 2 its cost is the formula
        // over its fields.
        EXPECT_EQ(best.distortion, ctuSse(coded.recon, coded.source, ctu, w, h, an.rdModel)) << "CTU " << a;
        if (c.opt.rd >= 2 && !c.opt.qgSize)   // (delta QP: the lambda of the last group)
        {
            EXPECT_EQ(best.rdCost, formulaCost(an, best)) << "CTU " << a;
        }
        if (ctuSize == 64)
        {
            EXPECT_EQ(&best, &an.depthWork[0].pred[CAND_SPLIT]) << "a 64x64 intra CU is always split";
        }
        std::vector<bool> seenQp(52, false);
        // Walks the CTU's CUs in z-order, in units of 4x4 partitions. The step at the end of the
        // body is the partition count of the CU: log2 3 gives 4, log2 5 gives 64.
        for (uint32_t abs = 0; abs < lab.partsPerCtu;)
        {
            // Partitions that belong to no CU, as in a CTU reaching past the picture edge, have no
            // size to step by, so they are passed one at a time.
            if (ctu.predMode[abs] == MODE_NONE)
            {
                abs++;
                continue;
            }
            EXPECT_EQ(ctu.predMode[abs], MODE_INTRA);
            const uint32_t log2 = ctu.log2Size[abs];
            stats.cus++;
            // Counts CUs smaller than the CTU, not split flags: a 32x32 CTU coded as four 16x16
            // CUs adds 4.
            stats.split += log2 < c.log2Ctu;
            if (ctu.partMode[abs] == PART_NxN)
            {
                stats.nxn++;
                EXPECT_EQ(log2, 3u) << "NxN only at 8x8";
            }
            stats.lossless += ctu.losslessFlag[abs] != 0;
            // Looks at luma in the CU's first partition only, so a CU that skips the transform
            // just in a later TU or in chroma is not counted.
            stats.tskipped += ctu.transformSkip[0][abs] != 0;
            if (!seenQp[(size_t)ctu.qp[abs]])
            {
                seenQp[(size_t)ctu.qp[abs]] = true;
                stats.qps++;
            }
            abs += 1u << (2 * (log2 - 2));
        }
        // Entries are appended, so the result has to be empty on entry for index a to mean CTU a
        // of this picture.
        if (out)
        {
            const uint32_t n = lab.partsPerCtu;
            out->depth.emplace_back(ctu.depth, ctu.depth + n);
            out->partMode.emplace_back(ctu.partMode, ctu.partMode + n);
            out->luma.emplace_back(ctu.lumaIntraMode, ctu.lumaIntraMode + n);
            out->chroma.emplace_back(c.csp ? std::vector<uint8_t>(ctu.chromaIntraMode, ctu.chromaIntraMode + n)
                                           : std::vector<uint8_t>());
        }
    }
    // Writing takes the records of the whole picture, so it can start only after the last CTU has
    // been decided.
    const Picture& written = seq.write();
    if (out)
        out->recon = written;
    EXPECT_TRUE(streamcheck::decodesTo(seq.save("analysis_intra.hevc"), seq.decoded));
    loadPool.destroy();
}

// Builds a case from the numbers that vary most and leaves the coding tools at their
// DecisionOptions defaults. The RD level goes into opt, not into a field of the case.
PictureCase row(int csp, int qp, int rd, uint32_t log2Ctu, uint32_t log2MinCu, uint32_t tuDepth, int w = 128,
                int h = 64)
{
    PictureCase c{ csp, qp, log2Ctu, log2MinCu, tuDepth, w, h, DecisionOptions() };
    c.opt.rd = rd;
    return c;
}

} // namespace

// Every RD level, chroma format, CTU and smallest CU size, intra TU depth,
// odd sizes whose edge CUs must split, and the coding tools.
TEST(AnalysisIntraStream, DecidedPicturesDecodeToTheReconstruction)
{
    // Picture sizes have to stay multiples of the smallest CU, which is why 80x48 goes with 16x16
    // CUs. They need not be multiples of the CTU: 72 wide with 64x64 CTUs leaves a last column of
    // 8 samples, reachable only by splitting down to 8x8.
    std::vector<PictureCase> cases = {
        row(1, 27, 0, 5, 3, 1), row(1, 32, 1, 5, 3, 2), row(0, 30, 2, 4, 3, 3), row(2, 22, 3, 6, 3, 4),
        row(3, 37, 4, 5, 4, 1), row(1, 22, 5, 6, 5, 2), row(1, 27, 6, 5, 5, 1), row(2, 30, 6, 4, 4, 2),
        row(1, 30, 6, 5, 3, 3, 120, 56), row(2, 30, 5, 6, 3, 1, 72, 40), row(3, 34, 3, 4, 3, 2, 88, 24),
        row(0, 26, 2, 6, 4, 2, 80, 48),
    };
    // Takes the case by value, switches tools on in that copy and appends it. The setter is a
    // plain function pointer, so the lambdas passed in cannot capture anything.
    auto tool = [&](PictureCase c, void (*set)(DecisionOptions&)) {
        set(c.opt);
        cases.push_back(c);
    };
    tool(row(1, 32, 5, 5, 3, 1), [](DecisionOptions& o) { o.tskip = true; });
    tool(row(3, 22, 3, 4, 3, 2), [](DecisionOptions& o) { o.tskip = true; o.rdoq = 2; });
    tool(row(1, 22, 3, 5, 3, 2), [](DecisionOptions& o) { o.cuLossless = true; });
    tool(row(2, 0, 6, 4, 3, 1), [](DecisionOptions& o) { o.cuLossless = true; o.tskip = true; });
    tool(row(1, 0, 2, 5, 3, 2), [](DecisionOptions& o) { o.cuLossless = true; });
    tool(row(1, 27, 5, 5, 3, 2), [](DecisionOptions& o) { o.rdoq = 1; });
    tool(row(0, 32, 4, 5, 3, 1), [](DecisionOptions& o) { o.rdoq = 2; });
    tool(row(1, 27, 5, 5, 3, 1), [](DecisionOptions& o) { o.psy = true; o.rdoq = 2; });
    tool(row(3, 32, 3, 4, 3, 2), [](DecisionOptions& o) { o.psy = true; });
    tool(row(1, 27, 5, 5, 3, 2), [](DecisionOptions& o) { o.ssim = true; });
    tool(row(2, 32, 6, 6, 3, 1), [](DecisionOptions& o) { o.ssim = true; o.rdoq = 1; });
    tool(row(1, 30, 5, 5, 3, 2), [](DecisionOptions& o) { o.splitrdSkip = true; });
    tool(row(1, 30, 2, 5, 3, 2), [](DecisionOptions& o) { o.qgSize = 8; o.aqAmplitude = 6; });
    tool(row(3, 30, 5, 6, 3, 1), [](DecisionOptions& o) { o.qgSize = 16; o.aqAmplitude = 4; });
    tool(row(2, 27, 3, 5, 3, 2, 120, 56), [](DecisionOptions& o) { o.qgSize = 32; o.aqAmplitude = 8; });
    tool(row(1, 27, 6, 6, 3, 1), [](DecisionOptions& o) { o.qgSize = 64; o.aqAmplitude = 5; o.rdRefine = true; });
    tool(row(1, 27, 4, 6, 3, 1), [](DecisionOptions& o) { o.limitTu = 4; });

    DecisionStats total;
    for (const PictureCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " qp " << c.qp << " rd " << c.opt.rd << " ctu "
                                          << (1 << c.log2Ctu) << " min cu " << (1 << c.log2MinCu) << " tu depth "
                                          << c.tuIntraDepth << " " << c.width << "x" << c.height << " tskip "
                                          << c.opt.tskip << " lossless " << c.opt.cuLossless << " rdoq "
                                          << c.opt.rdoq << " psy " << c.opt.psy << " ssim " << c.opt.ssim
                                          << " qg " << c.opt.qgSize);
        DecisionStats stats;
        decidePicture(c, stats);
        if (HasFatalFailure())
            return;
        if (c.opt.qgSize)
        {
            EXPECT_GT(stats.qps, 1) << "the AQ offsets give the groups their own QPs";
        }
        // NxN is expected at 8x8 only, so a smallest CU of 16x16 or 32x32 must leave none.
        if (c.log2MinCu > 3)
        {
            EXPECT_EQ(stats.nxn, 0);
        }
        total.cus += stats.cus;
        total.nxn += stats.nxn;
        total.split += stats.split;
        total.lossless += stats.lossless;
        total.tskipped += stats.tskipped;
    }
    // These outcomes depend on the content, and a single picture may rightly have none of them.
    // The sums over the cases show that the paths were really taken, so the decoding checks did
    // cover them.
    EXPECT_GT(total.nxn, 10);
    EXPECT_GT(total.split, 100);
    EXPECT_GT(total.lossless, 0) << "lossless re-codes won somewhere";
    EXPECT_GT(total.tskipped, 0);
}

// A split abandoned early would have lost the full comparison too: the
// decisions with and without splitrd-skip are the same.
TEST(AnalysisIntraStream, SplitRdSkipKeepsTheDecision)
{
    for (int rd : { 2, 5 })
    {
        SCOPED_TRACE(::testing::Message() << "rd " << rd);
        PictureCase c = row(1, 30, rd, 5, 3, 2);
        CodedResult full, skipped;
        DecisionStats stats;
        decidePicture(c, stats, &full);
        // The two runs differ in this flag alone, so a difference between their results can come
        // only from skipping.
        c.opt.splitrdSkip = true;
        decidePicture(c, stats, &skipped);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(full.depth == skipped.depth);
        EXPECT_TRUE(full.luma == skipped.luma);
        // The samples are compared too, since equal depths and luma modes do not prove equal
        // chroma modes or residuals.
        for (int p = 0; p < 3; p++)
            EXPECT_TRUE(full.recon.plane[p] == skipped.recon.plane[p]) << "plane " << p;
    }
}

// Loaded decisions: with refine-intra 0 every CU is coded again at its
// loaded depth with its loaded modes; the other levels refine and every
// result decodes.
TEST(AnalysisIntraStream, LoadedDecisionsAreRecodedOrRefined)
{
    for (int csp : { 1, 2 })
    {
        PictureCase c = row(csp, 30, 5, 5, 3, 2);
        CodedResult first;
        DecisionStats stats;
        decidePicture(c, stats, &first);
        if (HasFatalFailure())
            return;
        for (int refine = 0; refine <= 3; refine++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << csp << " refine-intra " << refine);
            // Copying the first case keeps picture, CTU and chroma format the same, which the
            // loading of its records depends on.
            PictureCase again = c;
            again.qp = 34;   // a different QP: the loaded modes are not what a search would find
            again.opt.loaded = true;
            again.opt.refineIntra = refine;
            CodedResult second;
            decidePicture(again, stats, &second, &first);
            if (HasFatalFailure())
                return;
            // Levels 2 and 3 are free to change the modes, so for them the checks made inside
            // decidePicture are the whole test.
            if (refine == 0)
            {
                EXPECT_TRUE(second.depth == first.depth);
                EXPECT_TRUE(second.partMode == first.partMode);
                EXPECT_TRUE(second.luma == first.luma);
                EXPECT_TRUE(second.chroma == first.chroma);
            }
            if (refine == 1)
            {
                // Luma and chroma modes stay; only depths may change where
                // the split one step above the smallest CU was tried.
                for (size_t a = 0; a < first.depth.size(); a++)
                    for (size_t i = 0; i < first.depth[a].size(); i++)
                        if (second.depth[a][i] == first.depth[a][i] && first.depth[a][i] < 2)
                        {
                            // With 32x32 CTUs, depths 0 and 1 are 32x32 and 16x16 CUs. Partitions
                            // that moved to another depth and 8x8 CUs (depth 2) are left out of
                            // the comparison.
                            ASSERT_EQ(second.luma[a][i], first.luma[a][i]) << "CTU " << a << " partition " << i;
                        }
            }
        }
    }
}

// Every node of a CTU decided on its own: the whole-CU candidates cost what
// the oracle recomputes and recounts from the node's start contexts (the
// best of them with the split flag when the CU may split), the split
// candidate's distortion is that of its reconstruction and its cost the
// formula over its fields, and the best is the strictly cheaper of the two.
TEST(AnalysisIntraStream, CandidateCostsOfEveryNode)
{
    struct Case
    {
        int csp, qp, rd;
        DecisionOptions opt;
        // Depth of the quantization groups, or -1 for no delta QP. It must agree with opt.qgSize:
        // with 32x32 CTUs, depth 1 goes with 16 and depth 0 with 32.
        int qgDepth;
    };
    std::vector<Case> cases = { { 1, 17, 3, {}, -1 }, { 2, 22, 5, {}, -1 }, { 3, 12, 2, {}, -1 },
                                { 0, 30, 6, {}, 1 }, { 1, 22, 4, {}, 0 }, { 1, 34, 5, {}, -1 } };
    // The options are attached by index, so reordering the list above would give them to the wrong
    // cases and part qgSize from its qgDepth.
    cases[1].opt.tskip = true;
    cases[3].opt.qgSize = 16;
    cases[4].opt.qgSize = 32;
    cases[5].opt.psy = true;
    cases[5].opt.rdoq = 2;
    int splitWins = 0, wholeWins = 0, nxnChecked = 0;
    for (Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " qp " << c.qp << " rd " << c.rd);
        c.opt.rd = c.rd;
        std::vector<Picture> crop;
        ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, 64, 32, { 3 }, crop));
        const Picture src = harness::inChromaFormat(crop[0], c.csp);
        syntaxtest::StreamConfig cfg(64, 32, c.csp);
        cfg.setCodingTree(5, 3, 5, 2, 1);
        cfg.pps.transformSkipEnabled = c.opt.tskip;
        if (c.qgDepth >= 0)
        {
            cfg.pps.cuQpDeltaEnabled = true;
            cfg.pps.diffCuQpDeltaDepth = (uint32_t)c.qgDepth;
        }
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add([&](Slice& slice) { slice.sliceQp = c.qp; });
        ASSERT_TRUE(coded.created);
        IntraDecider decider(coded, src, c.opt);
        ASSERT_TRUE(decider.ready);
        Analysis& an = decider.analysis();
        syntaxtest::CtuPicture& lab = coded.lab;
        const uint32_t a = 1;
        CUData& ctu = lab.ctus[a];
        // A 32x32 CTU with 8x8 smallest CUs has 1 + 4 + 16 = 21 nodes, stored with the CTU first.
        for (uint32_t n = 0; n < 21; n++)
        {
            const CUGeom& node = lab.geoms[a][n];
            SCOPED_TRACE(::testing::Message() << "node " << n);
            // Each node starts from a cleared record, or the decision stored for the node before
            // would influence this one. The clearing comes first because the QP is filled in again
            // afterwards.
            analysistest::resetRecord(ctu);
            const int qp = an.setLambdaFromQP(ctu, c.qp, -1);
            memset(ctu.qp, qp, ctu.numPartitions);
            an.depthWork[0].sourceYuv.copyFromPicYuv(coded.source, a, 0);
            const uint32_t d = node.depth;
            // The decision reads its source from the workspace of the node's own depth. Depth 0
            // already holds the whole CTU; a deeper node needs its part cut out.
            if (d)
                an.depthWork[0].sourceYuv.copyPartToYuv(an.depthWork[d].sourceYuv, node.firstPartIdx);
            an.depthScratch[d].curContexts.resetEntropy(lab.slice);
            const uint64_t cost = an.compressIntraCU(ctu, node, qp);

            Analysis::DepthWorkspace& md = an.depthWork[d];
            const bool leaf = (node.flags & GEOM_LEAF) != 0;
            const Mode& intra = md.pred[CAND_INTRA];
            const Mode* whole = &intra;
            if (node.log2Size == 3)
            {
                const Mode& nxn = md.pred[CAND_INTRA_NxN];
                intratest::expectIntraCosts(an, nxn, node, c.qgDepth, c.rd);
                nxnChecked++;
                whole = nxn.rdCost < intra.rdCost ? &nxn : &intra;
            }
            intratest::expectIntraCosts(an, intra, node, c.qgDepth, c.rd, !leaf);
            const Mode* best = whole;
            if (!leaf)
            {
                const Mode& sp = md.pred[CAND_SPLIT];
                const uint32_t size = 1u << node.log2Size;
                uint64_t sse = 0;
                for (uint32_t p = 0; p < (c.csp ? 3u : 1u); p++)
                {
                    // Chroma dimensions follow the format's shifts: for a 32x32 node, 4:2:0 gives
                    // 16x16, 4:2:2 gives 16x32 and 4:4:4 gives 32x32.
                    const uint32_t w = p ? size >> sp.reconYuv.chromaShiftH : size;
                    const uint32_t h = p ? size >> sp.reconYuv.chromaShiftV : size;
                    const uint32_t stride = p ? sp.reconYuv.csize : sp.reconYuv.size;
                    for (uint32_t y = 0; y < h; y++)
                        for (uint32_t x = 0; x < w; x++)
                        {
                            const int diff = sp.reconYuv.buf[p][y * stride + x] - md.sourceYuv.buf[p][y * stride + x];
                            sse += (uint64_t)(diff * diff);
                        }
                }
                EXPECT_EQ(sp.distortion, sse);
                EXPECT_EQ(sp.rdCost, formulaCost(an, sp));
                // The split has to be strictly cheaper; on equal cost the whole CU stays the best.
                if (sp.rdCost < whole->rdCost)
                    best = &sp;
                splitWins += best == &sp;
                wholeWins += best != &sp;
            }
            EXPECT_EQ(md.bestMode, best);
            EXPECT_EQ(cost, best->rdCost);
            // The chosen coding is what the CTU record holds.
            for (uint32_t i = 0; i < node.numPartitions; i++)
            {
                // The candidate's CU is indexed from the node's own start and the CTU record from
                // the CTU's, hence the offset. The second 16x16 node begins at partition 16.
                ASSERT_EQ(ctu.lumaIntraMode[node.firstPartIdx + i], best->cu.lumaIntraMode[i]) << i;
                ASSERT_EQ(ctu.depth[node.firstPartIdx + i], best->cu.depth[i]) << i;
            }
            // Only the 16x16 nodes have 8x8 children that cannot split further. The case left out
            // is the one where the 16x16 node is itself a quantization group.
            if (!leaf && node.depth == 1 && c.qgDepth != 1)
            {
                // Children that are leaves, decided again one after the other
                // from the node's start contexts: the split candidate holds
                // their sums plus its split flag.
                const Mode& sp = md.pred[CAND_SPLIT];
                const uint32_t spBits = sp.totalBits, spDistortion = sp.distortion;
                analysistest::resetRecord(ctu);   // no decision stored: nothing reads as loaded
                Entropy context;
                // Relies on the decision having left the node's start contexts unchanged in this
                // slot.
                context.copyFrom(an.depthScratch[1].curContexts);
                uint32_t bits = 0, distortion = 0;
                for (uint32_t i = 0; i < 4; i++)
                {
                    // childOffset counts from the node's own place in the geometry array, so node
                    // must be a reference into that array; a local copy would make this address
                    // meaningless.
                    const CUGeom& child = *(&node + node.childOffset + i);
                    // firstPartIdx is relative to the CTU, so the child is cut from the depth 0
                    // source and not from the parent's.
                    an.depthWork[0].sourceYuv.copyPartToYuv(an.depthWork[2].sourceYuv, child.firstPartIdx);
                    an.depthScratch[2].curContexts.copyFrom(context);
                    an.compressIntraCU(ctu, child, qp);
                    const Mode& childBest = *an.depthWork[2].bestMode;
                    bits += childBest.totalBits;
                    distortion += childBest.distortion;
                    // Each child starts from the contexts its predecessor's best mode ended with,
                    // as in coding order. Restarting them all from the node's contexts would give
                    // different bit counts.
                    context.copyFrom(childBest.contexts);
                }
                // From RD level 3 the flag is priced from its context state. fracBits has 15
                // fractional bits and the shift drops them, so 40000 counts as 1 bit. resetBits
                // comes first so that nothing but the flag is counted. Level 2 charges a flat bit.
                if (c.rd >= 3)
                {
                    context.resetBits();
                    context.encodeBin(1, context.contextState[CTX_SPLIT_FLAG + sp.cu.getCtxSplitFlag(0, 1)]);
                    bits += (uint32_t)(context.fracBits >> 15);
                }
                else if (c.rd == 2)
                    bits++;
                EXPECT_EQ(spBits, bits);
                EXPECT_EQ(spDistortion, distortion);
            }
        }
    }
    // Guards against a comparison that always goes one way. Each case has 5 nodes that can split,
    // so the two win counts share 30 comparisons.
    EXPECT_GT(splitWins, 1);
    EXPECT_GT(wholeWins, 3);
    EXPECT_GT(nxnChecked, 20);
}

// The lossless re-code of a CU's best mode: skipped when the best mode is
// already exact, kept only when strictly cheaper, and coded with the best
// mode's luma modes (its chroma mode searched again) and transquant bypass.
TEST(AnalysisIntraStream, LosslessRecodeReplacesOnlyAStrictlyCheaperBest)
{
    for (int csp : { 1, 3 })
    {
        SCOPED_TRACE(::testing::Message() << "csp " << csp);
        std::vector<Picture> crop;
        ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, 64, 32, { 3 }, crop));
        const Picture src = harness::inChromaFormat(crop[0], csp);
        syntaxtest::StreamConfig cfg(64, 32, csp);
        cfg.setCodingTree(5, 3, 5, 2, 1);
        cfg.pps.transquantBypassEnabled = true;
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add([](Slice& slice) { slice.sliceQp = 22; });
        ASSERT_TRUE(coded.created);
        DecisionOptions opt;
        opt.rd = 5;
        opt.cuLossless = true;
        IntraDecider decider(coded, src, opt);
        ASSERT_TRUE(decider.ready);
        Analysis& an = decider.analysis();
        // Without this the calls below would not be testing an enabled tool; it needs both the
        // option and the PPS flag set above.
        ASSERT_TRUE(an.tryLosslessEnabled);
        syntaxtest::CtuPicture& lab = coded.lab;
        CUData& ctu = lab.ctus[1];
        // Index 1 is the CTU's first 16x16 node, at depth 1, which is why workspace and contexts
        // are taken from slot 1 below.
        const CUGeom& node = lab.geoms[1][1];
        analysistest::resetRecord(ctu);
        const int qp = an.setLambdaFromQP(ctu, 22, -1);
        memset(ctu.qp, qp, ctu.numPartitions);
        an.depthWork[0].sourceYuv.copyFromPicYuv(coded.source, 1, 0);
        Analysis::DepthWorkspace& md = an.depthWork[1];
        an.depthWork[0].sourceYuv.copyPartToYuv(md.sourceYuv, node.firstPartIdx);
        an.depthScratch[1].curContexts.resetEntropy(lab.slice);

        Mode& intra = md.pred[CAND_INTRA];
        intra.cu.initSubCU(ctu, node, qp);
        an.checkIntra(intra, node, PART_2Nx2N);
        // A best mode with zero distortion would make tryLossless skip the re-code, and the checks
        // after it would read a candidate that was never filled.
        ASSERT_GT(intra.distortion, 0u);
        const Mode& lossless = md.pred[CAND_LOSSLESS];
        // tryLossless takes the mode to beat, and the luma modes to reuse, from bestMode, so it
        // must be set before the call.
        md.bestMode = &intra;
        an.tryLossless(node);
        EXPECT_EQ(lossless.distortion, 0u);
        for (uint32_t i = 0; i < node.numPartitions; i++)
        {
            ASSERT_EQ(lossless.cu.losslessFlag[i], 1) << i;
            ASSERT_EQ(lossless.cu.lumaIntraMode[i], intra.cu.lumaIntraMode[i]) << i;
        }
        intratest::expectIntraCosts(an, lossless, node, -1, opt.rd);
        // Kept by value because the loop below overwrites the candidate's cost.
        const uint64_t recoded = lossless.rdCost;

        struct Step
        {
            // In turn: equal cost keeps the old best, one more than the re-code's cost loses to
            // it, and zero distortion keeps the old best although it costs 100 more, because no
            // re-code is made.
            uint64_t bestCost;
            uint32_t bestDistortion;
            bool replaced;
        } steps[] = { { recoded, 100, false }, { recoded + 1, 100, true }, { recoded + 100, 0, false } };
        for (const Step& s : steps)
        {
            SCOPED_TRACE(::testing::Message() << "best cost " << s.bestCost << " distortion " << s.bestDistortion);
            // Only cost and distortion are forged. The luma modes and start contexts stay, so a
            // repeated re-code comes to the same cost each time.
            intra.rdCost = s.bestCost;
            intra.distortion = s.bestDistortion;
            md.pred[CAND_LOSSLESS].rdCost = 7;   // untouched when the re-code is skipped
            // An earlier step may have left the lossless candidate here, so the mode to beat is
            // put back before each call.
            md.bestMode = &intra;
            an.tryLossless(node);
            EXPECT_EQ(md.bestMode, s.replaced ? &lossless : &intra);
            // The cost tells whether a re-code was made, not whether it won: the first step loses
            // the tie but still writes the recoded cost, while the last leaves the 7.
            EXPECT_EQ(lossless.rdCost, s.bestDistortion ? recoded : 7u);
        }
    }
}
