// Inter residual against the reference decoder: P and B pictures of a
// natural clip whose CUs (random quadtrees, every part mode, merge and
// searched motion) get the residual tree, cost and skip decision of
// encodeResAndCalcRdInterCU, or the residual coded without decision. Every
// candidate's cost is checked against its own parts, the residual tree's
// cost against the coding it kept, and the stream decodes to the search's
// reconstruction byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zorv/inter_residual_rows.h"

using namespace zorv;
using namespace residualtest;

// The rows of the inter residual: chroma formats, QPs with chroma offsets,
// RDOQ levels with psy-rdoq, psy-rd, SSIM-rd, sign hiding, transform skip,
// lossless CUs, scaling lists, CTU and TU sizes, TU limits, delta QP, and
// intra candidates (checkIntra, checkIntraInInter + encodeIntraInInter)
// among the inter CUs.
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
    { ResidualCase& r = row("intra420rd3"); r.intraEvery = 3; r.rdLevel = 3; r.psy = true; }
    { ResidualCase& r = row("intra444rd5"); r.intraEvery = 3; r.rdLevel = 5; r.csp = Chroma444; r.tskip = true; }
    { ResidualCase& r = row("intra422rd6dqp"); r.intraEvery = 4; r.rdLevel = 6; r.csp = Chroma422; r.qgDepth = 1; }
    { ResidualCase& r = row("intra400rd2"); r.intraEvery = 2; r.rdLevel = 2; r.csp = Chroma400; r.qgDepth = 0; }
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
