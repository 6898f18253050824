// The inter residual rows: streams of searched inter pictures with
// residual, through the shared inter coder.
#include "tests/zorv/inter_residual_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"

using namespace zorv;
using namespace syntaxtest;
using harness::CodedPicture;
using streamcheck::Picture;

namespace residualtest {

// A scaling-list file of uneven matrices (every list its own values).
static std::string scalingListFile()
{
    // One block per matrix: its name, an equals sign and comma-separated values. The sizes above
    // 8x8 are also given as 8x8 values, with a separate DC entry, and the largest size has only
    // lists 0 and 3.
    std::string text = "# uneven lists\n";
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
        {
            text += std::string(ScalingList::MatrixType[s][l]) + " =\n";
            const int side = s ? 8 : 4;
            // The values lie between 8 and 63, so none is zero. For s = 1, l = 2, i = 3 the sum is
            // 15 + 7 + 22 = 44, which gives 52.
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
static void referencePicture(CodedPicture& coded, const Picture& source, bool losslessCopy)
{
    CtuPicture& lab = coded.lab;
    // Each split halves the side, so a 64x64 CTU (log2 of 6) needs depth 2 to reach 16x16.
    const uint32_t depth = lab.log2Ctu - 4;
    const uint32_t log2MaxTu = lab.cfg.sps.log2MaxTransformBlockSize;
    // Counts the 4x4 parts of one transform unit, at most the 16 of the CU. With a largest
    // transform of 8x8 it is 1 << 2 = 4, and the loop below sets depth 4 - 3 = 1 on four units.
    const uint32_t tuParts = 1u << (2 * (std::min(log2MaxTu, 4u) - 2));
    for (uint32_t a = 0; a < lab.numCtus; a++)
        for (uint32_t abs = 0; abs < lab.partsPerCtu; abs += 16)
        {
            lab.intraCU(a, abs, depth, PART_2Nx2N, { 0 }, { DM_CHROMA_IDX });
            lab.setLossless(a, abs, losslessCopy);
            for (uint32_t t = 0; t < 16; t += tuParts)
                lab.setTuDepth(a, abs + t, 4 - std::min(log2MaxTu, 4u));
        }
    // Both calls work on the CUs laid out above, so the layout has to be complete first.
    if (losslessCopy)
        coded.codeLosslessFrom(source);
    else
        coded.reconstructAll();
}

static StreamConfig residualConfig(const ResidualCase& c, int width, int height)
{
    StreamConfig cfg(width, height, c.csp);
    cfg.setCodingTree(c.log2Ctu, 3, c.log2MaxTu, 3, c.tuDepthInter, true);
    // Room for all three pictures of the stream, with the same value in both parameter sets.
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    // Lossless CUs, as in the reference picture, can only be signalled when this is on.
    cfg.pps.transquantBypassEnabled = true;
    cfg.pps.deblockingFilterControlPresent = true;
    // The picture parameter set carries this flag only when the control-present flag is set too.
    // With the filter off, the reconstruction needs no deblocking step to match the decoder.
    cfg.pps.deblockingFilterDisabled = true;
    cfg.pps.transformSkipEnabled = c.tskip;
    cfg.pps.signDataHidingEnabled = c.signHide;
    cfg.pps.cbQpOffset = c.cbOffset;
    cfg.pps.crQpOffset = c.crOffset;
    // A negative qgDepth means no QP changes inside a picture; zero makes the whole CTU one
    // quantization group.
    if (c.qgDepth >= 0)
    {
        cfg.pps.cuQpDeltaEnabled = true;
        cfg.pps.diffCuQpDeltaDepth = (uint32_t)c.qgDepth;
    }
    if (c.lists == 1)
        cfg.scalingList->setDefaultScalingList();
    else if (c.lists == 2)
    {
        // The parser returns false on success.
        EXPECT_FALSE(cfg.scalingList->parseScalingList(scalingListFile().c_str())) << "the list file";
    }
    // Has to follow the choice of lists, because the quantizer's matrices are built from them.
    if (c.lists)
        cfg.scalingList->setupQuantMatrices(c.csp);
    return cfg;
}

// Each inter picture has its own coder with its own counters, so this runs once per picture to sum
// them. A counter added to TreeStats needs a line here to reach the totals.
static void add(Totals& t, const InterCoder& ic)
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
    t.intra += ic.intraCoded;
    t.intraNxN += ic.intraNxN;
    t.intra64 += ic.intra64;
}

void codeResidualStream(const ResidualCase& c, uint32_t seed, Totals& totals,
                        const std::function<void(InterCoder&)>& prepare)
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
                    {
                        // Each chroma sample takes one of two values by the luma at its 4:2:0
                        // position: 60 or 200 in the first chroma plane, 180 or 100 in the second.
                        // Chroma edges thus follow luma edges.
                        const bool bright = p.at(0, 2 * x, 2 * y) > 128;
                        p.at(pl, x, y) = (uint8_t)(bright ? 60 + 120 * (pl - 1) : 200 - 100 * (pl - 1));
                    }
        // For a still sequence all three sources are the first crop. It has already been
        // sharpened, since p changes crop in place and picture 0 comes first.
        sources.push_back(harness::inChromaFormat(c.still ? crop[0] : p, c.csp));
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
            searchtest::lowDelayInterSlice(seq, slice, n);
        });
        ASSERT_TRUE(pic.created);
        if (!n)
        {
            // The lossless copy is made only outside 4:2:2 and with transforms of 16x16 or larger
            // allowed.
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
        ic.checkAdoption = true;
        ic.lossless = c.lossless;
        ic.qgDepth = c.qgDepth;
        ic.rdLevel = c.rdLevel;
        ic.intraEvery = c.intraEvery;
        // Called last, so a caller can override any setting made above.
        if (prepare)
            prepare(ic);
        CtuPicture& lab = pic.lab;
        Quant& quant = ic.search.quant;
        // The callback refers to the quantizer inside ic, so it may only run while ic lives, which
        // includes seq.write() at the end of this iteration.
        lab.transformedResidual = [&quant](const CUData& cu, uint32_t abs, int plane, const int16_t* coeff, int size,
                                           std::vector<int>& res) {
            // The size is a power of two, so its trailing zero bits are its log2: 8 gives 3.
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
        // Quantization group size in 4x4 parts. In a 64x64 CTU of 256 parts, depth 1 gives 64, so
        // groups start at 0, 64, 128 and 192.
        const uint32_t groupParts = c.qgDepth >= 0 ? lab.partsPerCtu >> (2 * c.qgDepth) : lab.partsPerCtu;
        int groupQp = c.qp;
        for (uint32_t a = 0; a < lab.numCtus; a++)
            gen.tree(a, 0, 0, [&](uint32_t ca, uint32_t abs, uint32_t d, uint32_t log2) {
                static const PartMode modes[7] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU,
                                                   PART_2NxnD, PART_nLx2N, PART_nRx2N };
                // An 8x8 CU chooses among the first three modes only, because HEVC has no
                // asymmetric partitions at the smallest CU size.
                const PartMode part = modes[rng.range(0, log2 == 3 ? 2 : 6)];
                // The QP is drawn only at the first CU of a group and kept for the rest, as one
                // group carries one delta. It is clamped, so 48 + 8 becomes 51.
                if (c.qgDepth >= 0 && !(abs % groupParts))
                    groupQp = std::min(51, std::max(0, c.qp + rng.range(-8, 8)));
                ic.neighbourDepth = rng.range(0, 2);
                ic.code(ca, abs, d, part, groupQp);
                totals.cus++;
                totals.parts[part]++;
            });
        // A fatal failure inside the tree callback only leaves the function it occurred in, so it
        // has to be looked for here.
        if (::testing::Test::HasFatalFailure())
            return;
        add(totals, ic);
        seq.write();
    }
    const std::string path = seq.save(std::string("inter_residual_") + c.name + ".hevc");
    // The decoder's pictures must equal the reconstruction collected in seq, which ties the
    // written syntax to the encoder's own result.
    EXPECT_TRUE(streamcheck::decodesTo(path, seq.decoded)) << c.name;
}

} // namespace residualtest
