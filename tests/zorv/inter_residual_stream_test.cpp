// Inter residual against the reference decoder: P and B pictures of a
// natural clip whose CUs (random quadtrees, every part mode, merge and
// searched motion) get the residual tree, cost and skip decision of
// encodeResAndCalcRdInterCU, or the residual coded without decision. Every
// candidate's cost is checked against its own parts, the residual tree's
// cost against the coding it kept, and the stream decodes to the search's
// reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/search_inter_coder.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"

using namespace zorv;
using namespace syntaxtest;
using harness::CodedPicture;
using searchtest::InterCoder;
using streamcheck::Picture;

namespace {

struct ResidualCase
{
    const char* name;
    int csp = Chroma420;
    int qp = 30;
    int rdoq = 0;
    bool psy = false;       // psy-rd (and psy-rdoq with RDOQ)
    bool ssim = false;
    bool tskip = false;
    bool tskipFast = false;
    bool signHide = false;
    bool lossless = false;  // every inter CU transquant-bypassed
    uint32_t log2Ctu = 5;
    uint32_t log2MaxTu = 5;
    uint32_t tuDepthInter = 2;
    int limitTu = 0;
    int qgDepth = -1;       // delta QP group depth, -1 none; QPs random per group
    int cbOffset = 0, crOffset = 0;
    int lists = 0;          // 0 flat, 1 default, 2 from a file
    bool plain = false;     // the residual without decision
    int rdLevel = 3;
    const char* clip = "dog_352x288_41f.y4m";
    int x0 = 96, y0 = 80;
    bool sharpChroma = false;   // chroma recoloured in two levels by the luma under it
};

// A scaling-list file of uneven matrices (every list its own values).
std::string scalingListFile()
{
    std::string text = "# uneven lists\n";
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
        {
            text += std::string(ScalingList::MatrixType[s][l]) + " =\n";
            const int side = s ? 8 : 4;
            for (int i = 0; i < side * side; i++)
                text += std::to_string(8 + (i * 5 + s * 7 + l * 11) % 56) + (i % side == side - 1 ? "\n" : ",");
            if (s >= 2)
                text += std::string(ScalingList::MatrixType_DC[s][l]) + " =\n" + std::to_string(12 + s + l) + "\n";
        }
    const std::string path = ::testing::TempDir() + "zorv_inter_lists.txt";
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f)
    {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

// The I picture every inter picture refers to: a lossless copy of the
// source in 16x16 CUs where the harness can make one, else planar CUs
// without residual.
void referencePicture(CodedPicture& coded, const Picture& source, bool losslessCopy)
{
    CtuPicture& lab = coded.lab;
    const uint32_t depth = lab.log2Ctu - 4;
    const uint32_t log2MaxTu = lab.cfg.sps.log2MaxTransformBlockSize;
    const uint32_t tuParts = 1u << (2 * (std::min(log2MaxTu, 4u) - 2));
    for (uint32_t a = 0; a < lab.numCtus; a++)
        for (uint32_t abs = 0; abs < lab.partsPerCtu; abs += 16)
        {
            lab.intraCU(a, abs, depth, PART_2Nx2N, { 0 }, { DM_CHROMA_IDX });
            lab.setLossless(a, abs, losslessCopy);
            for (uint32_t t = 0; t < 16; t += tuParts)
                lab.setTuDepth(a, abs + t, 4 - std::min(log2MaxTu, 4u));
        }
    if (losslessCopy)
        coded.codeLosslessFrom(source);
    else
        coded.reconstructAll();
}

StreamConfig residualConfig(const ResidualCase& c, int width, int height)
{
    StreamConfig cfg(width, height, c.csp);
    cfg.setCodingTree(c.log2Ctu, 3, c.log2MaxTu, 3, c.tuDepthInter, true);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    cfg.pps.transquantBypassEnabled = true;
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    cfg.pps.transformSkipEnabled = c.tskip;
    cfg.pps.signDataHidingEnabled = c.signHide;
    cfg.pps.cbQpOffset = c.cbOffset;
    cfg.pps.crQpOffset = c.crOffset;
    if (c.qgDepth >= 0)
    {
        cfg.pps.cuQpDeltaEnabled = true;
        cfg.pps.diffCuQpDeltaDepth = (uint32_t)c.qgDepth;
    }
    if (c.lists == 1)
        cfg.scalingList->setDefaultScalingList();
    else if (c.lists == 2)
    {
        EXPECT_FALSE(cfg.scalingList->parseScalingList(scalingListFile().c_str())) << "the list file";
    }
    if (c.lists)
        cfg.scalingList->setupQuantMatrices(c.csp);
    return cfg;
}

struct Totals
{
    InterCoder::TreeStats tree;
    int cus = 0, skipped = 0, parts[8] = {};
};

void add(Totals& t, const InterCoder& ic)
{
    const InterCoder::TreeStats& s = ic.stats;
    t.tree.cus += s.cus;
    t.tree.bitsChecked += s.bitsChecked;
    t.tree.lumaTSkip += s.lumaTSkip;
    t.tree.lumaRegularTried += s.lumaRegularTried;
    t.tree.chromaTSkip += s.chromaTSkip;
    t.tree.chromaRegularTried += s.chromaRegularTried;
    t.tree.chromaTSkipChecked += s.chromaTSkipChecked;
    t.tree.split += s.split;
    t.tree.wholeOverSplit += s.wholeOverSplit;
    t.tree.coded += s.coded;
    t.tree.becameSkip += s.becameSkip;
    t.skipped += ic.skipped;
}

// I, P and low-delay B pictures of a 128x64 crop in the case's format; the
// inter CUs coded by the case's residual path. Every picture decodes to
// the search's reconstruction.
void codeResidualStream(const ResidualCase& c, uint32_t seed, Totals& totals)
{
    const int width = 128, height = 64;
    std::vector<Picture> crop;
    ASSERT_TRUE(harness::readCrop(c.clip, c.x0, c.y0, width, height, { 0, 2, 4 }, crop));
    std::vector<Picture> sources;
    for (Picture& p : crop)
    {
        if (c.sharpChroma)
            for (int pl = 1; pl < 3; pl++)
                for (int y = 0; y < p.planeHeight(pl); y++)
                    for (int x = 0; x < p.planeWidth(pl); x++)
                        p.at(pl, x, y) = (uint8_t)(p.at(0, 2 * x, 2 * y) > 128 ? 60 + 120 * (pl - 1) : 200 - 100 * (pl - 1));
        sources.push_back(harness::inFormat(p, c.csp));
    }

    const StreamConfig cfg = residualConfig(c, width, height);
    harness::Sequence seq(cfg);
    Rng rng(seed);
    for (int n = 0; n < 3; n++)
    {
        CodedPicture& pic = seq.add([&](Slice& slice) {
            slice.sliceQp = c.qp;
            if (!n)
                return;
            setInter(slice, n == 1 ? P_SLICE : B_SLICE, n, n, n, n == 1 ? 0 : n, 5);
            slice.checkLowDelay = true;
            for (int l = 0; l < 2; l++)
                for (int r = 0; r < slice.numRefIdx[l]; r++)
                    seq.setReference(slice, l, r, (size_t)(n - 1 - r));
        });
        ASSERT_TRUE(pic.created);
        if (!n)
        {
            referencePicture(pic, sources[0], c.csp != Chroma422 && c.log2MaxTu >= 4);
            seq.write();
            continue;
        }
        zorv_param& p = pic.param;
        p.me = ME_HEX;
        p.subme = 3;
        p.merange = 24;
        p.rd = c.rdLevel;
        p.rdoqLevel = c.rdoq;
        p.psyRd = c.psy ? 2.0 : 0.0;
        p.psyRdoq = c.psy && c.rdoq ? 1.0 : 0.0;
        p.ssimRd = c.ssim;
        p.tskip = c.tskip;
        p.tskipFast = c.tskipFast;
        p.limitTu = (uint32_t)c.limitTu;
        InterCoder ic(pic, sources[(size_t)n]);
        ASSERT_TRUE(ic.ready && ic.createResidualBuffers());
        ic.residual = c.plain ? InterCoder::PLAIN_RESIDUAL : InterCoder::RD_RESIDUAL;
        ic.lossless = c.lossless;
        ic.qgDepth = c.qgDepth;
        ic.rdLevel = c.rdLevel;
        CtuPicture& lab = pic.lab;
        Quant& quant = ic.search.quant;
        lab.transformedResidual = [&quant](const CUData& cu, uint32_t abs, int plane, const int16_t* coeff, int size,
                                           std::vector<int>& res) {
            const uint32_t log2 = (uint32_t)__builtin_ctz((uint32_t)size);
            const uint32_t numSig =
                (uint32_t)std::count_if(coeff, coeff + size * size, [](int16_t v) { return v != 0; });
            std::vector<int16_t> out((size_t)(size * size));
            quant.invtransformNxN(cu, out.data(), (uint32_t)size, coeff, log2, (TextType)plane, cu.isIntra(abs),
                                  cu.transformSkip[plane][abs] != 0, numSig);
            res.assign(out.begin(), out.end());
        };

        Generator gen(lab, rng);
        gen.splitChance = 50;
        const uint32_t groupParts = c.qgDepth >= 0 ? lab.partsPerCtu >> (2 * c.qgDepth) : lab.partsPerCtu;
        int groupQp = c.qp;
        for (uint32_t a = 0; a < lab.numCtus; a++)
            gen.tree(a, 0, 0, [&](uint32_t ca, uint32_t abs, uint32_t d, uint32_t log2) {
                static const PartMode modes[7] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU,
                                                   PART_2NxnD, PART_nLx2N, PART_nRx2N };
                const PartMode part = modes[rng.range(0, log2 == 3 ? 2 : 6)];
                if (c.qgDepth >= 0 && !(abs % groupParts))
                    groupQp = std::min(51, std::max(0, c.qp + rng.range(-8, 8)));
                ic.neighbourDepth = rng.range(0, 2);
                ic.code(ca, abs, d, part, groupQp);
                totals.cus++;
                totals.parts[part]++;
            });
        if (::testing::Test::HasFatalFailure())
            return;
        add(totals, ic);
        seq.write();
    }
    const std::string path = seq.save(std::string("inter_residual_") + c.name + ".hevc");
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.decoded)) << c.name;
}

} // namespace

// The rows of the inter residual: chroma formats, QPs with chroma offsets,
// RDOQ levels with psy-rdoq, psy-rd, SSIM-rd, sign hiding, transform skip,
// lossless CUs, scaling lists, CTU and TU sizes, TU limits, delta QP.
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
