// Prediction against the reference decoder: pictures rebuilt by the coding
// harness through the encoder's intra prediction (TUs in z-order, lossless
// residual on top) and motion compensation must decode to the harness
// reconstruction byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/slice.h"

using namespace zorv;
using namespace syntaxtest;
using harness::CodedPicture;
using streamcheck::Picture;

namespace {

struct SweepCase
{
    int csp;
    uint32_t log2Cu;
    bool nxn;
};

// The reference decoder, and for 4:0:0 and 4:2:0 the second one too.
void expectDecodes(const std::string& path, const std::vector<Picture>& pictures, int csp)
{
    EXPECT_TRUE(streamcheck::decodesTo(path, pictures));
    if (csp < 2)
    {
        EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(path, pictures));
    }
}

} // namespace

// Every CU of one size, luma modes 0..34 in turn and the five chroma choices
// in turn, so each TU size meets every mode (32x32 TUs with and without
// strong smoothing: the sweep runs with it on, the random pictures below
// with it off).
TEST(PredictStream, IntraModesOfEveryTransformSizeDecodeToTheReconstruction)
{
    std::vector<SweepCase> cases;
    for (int csp = 0; csp < 4; csp++)
        for (SweepCase c : { SweepCase{ csp, 3, true }, SweepCase{ csp, 3, false }, SweepCase{ csp, 4, false },
                             SweepCase{ csp, 5, false }, SweepCase{ csp, 6, false } })
            cases.push_back(c);
    for (const SweepCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " CU " << (1 << c.log2Cu) << (c.nxn ? " NxN" : ""));
        StreamConfig cfg = losslessConfig(c.log2Cu == 6 ? 640 : 320, c.log2Cu == 6 ? 256 : 128, c.csp);
        cfg.setCodingTree(6, c.log2Cu, 5, 4, 3);
        cfg.sps.strongIntraSmoothingEnabled = true;
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add();
        ASSERT_TRUE(coded.created);
        CtuPicture& pic = coded.lab;
        Rng rng(c.log2Cu * 5 + (uint32_t)c.csp);
        Generator gen(pic, rng);
        gen.splitChance = 100;
        gen.tuSplitChance = 0;
        uint32_t nextLuma = 0;
        int nextChroma = 0;
        for (uint32_t a = 0; a < pic.numCtus; a++)
            gen.tree(a, 0, 0, [&](uint32_t ca, uint32_t abs, uint32_t d, uint32_t log2) {
                std::vector<uint8_t> luma;
                std::vector<int> chroma;
                for (int i = 0; i < (c.nxn ? 4 : 1); i++)
                    luma.push_back((uint8_t)(nextLuma++ % 35));
                for (int i = 0; i < (c.nxn && c.csp == 3 ? 4 : 1); i++)
                    chroma.push_back(nextChroma++ % 5);
                gen.intraCU(ca, abs, d, log2, c.nxn, luma, chroma);
            });
        ASSERT_GE(nextLuma, 35u) << "too few CUs for every mode";
        coded.reconstructAll();
        seq.write();
        expectDecodes(seq.save("intra_sweep.hevc"), seq.decoded, c.csp);
    }
}

// Random coding trees: CU and transform splits, NxN, CUs at picture edges
// (sizes not a multiple of the CTU), slices of CTU rows with wavefront rows.
TEST(PredictStream, RandomIntraTreesAtEdgesAndSliceStartsDecodeToTheReconstruction)
{
    struct Case
    {
        int csp;
        bool wpp;
        std::vector<uint32_t> sliceRows;
    } cases[] = { { 0, false, { 0 } }, { 1, false, { 0 } }, { 1, true, { 0, 1, 2 } }, { 2, true, { 0, 2 } },
                  { 3, false, { 0 } }, { 3, true, { 0, 1 } } };
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 2; seed++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " slices " << c.sliceRows.size() << " seed " << seed);
            StreamConfig cfg = losslessConfig(200, 168, c.csp);
            cfg.pps.entropyCodingSyncEnabled = c.wpp;
            harness::Sequence seq(cfg);
            CodedPicture& coded = seq.add();
            ASSERT_TRUE(coded.created);
            coded.lab.setSliceRows(c.sliceRows);
            Rng rng(seed * 31 + (uint32_t)c.csp);
            Generator gen(coded.lab, rng);
            gen.intraPicture();
            coded.reconstructAll();
            seq.write();
            expectDecodes(seq.save("intra_random.hevc"), seq.decoded, c.csp);
        }
}

// P and B pictures of inter CUs (every part mode, merge, vector differences,
// fractional vectors past the picture's edges) among intra CUs, the intra
// ones predicted under constrained intra or not; references are earlier
// harness pictures with extended borders.
TEST(PredictStream, InterCUsAndConstrainedIntraDecodeToTheReconstruction)
{
    struct Case
    {
        int csp;
        bool constrained;
    } cases[] = { { 1, true }, { 1, false }, { 0, true }, { 2, true }, { 3, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " constrained " << c.constrained);
        StreamConfig cfg = losslessConfig(128, 80, c.csp);
        cfg.setCodingTree(6, 3, 5, 4, 3, true);
        cfg.pps.constrainedIntraPred = c.constrained;
        cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
        harness::Sequence seq(cfg);
        struct Inter
        {
            int type, numRef0, numRef1;
        } pictures[] = { { I_SLICE, 0, 0 }, { P_SLICE, 1, 0 }, { B_SLICE, 2, 2 } };
        for (int n = 0; n < 3; n++)
        {
            CodedPicture& coded = seq.add([&](Slice& slice) {
                slice.sliceQp = 30;
                if (!n)
                    return;
                setInter(slice, pictures[n].type, n, n, pictures[n].numRef0, pictures[n].numRef1, 3);
                // Both lists hold the past pictures, nearest first.
                for (int l = 0; l < 2; l++)
                    for (int r = 0; r < slice.numRefIdx[l]; r++)
                        seq.setReference(slice, l, r, (size_t)(n - 1 - r));
            });
            ASSERT_TRUE(coded.created);
            Rng rng(40 + (uint32_t)(n * 7 + c.csp));
            Generator gen(coded.lab, rng);
            gen.splitChance = 70;
            InterGenerator ig(gen, 3 + (uint32_t)n % 2);
            if (n)
                ig.picture();
            else
                gen.intraPicture();
            coded.reconstructAll();
            seq.write();
        }
        expectDecodes(seq.save("inter.hevc"), seq.decoded, c.csp);
    }
}

// Vectors reaching far past every edge of the picture (up to the largest a
// vector difference can code): the first CU of every CTU is inter with no
// motion around it, so its vector is its difference; the other CUs intra.
TEST(PredictStream, VectorsFarOutsideThePictureDecodeToTheReconstruction)
{
    const MV vectors[] = { MV(-32768, -32768), MV(32767, 32767), MV(-6000, 500),   MV(4001, -7003),
                           MV(-1023, 30001),   MV(18, -2222),    MV(-32768, 32767), MV(257, 16385) };
    for (int csp : { 1, 0, 2, 3 })
    {
        SCOPED_TRACE(::testing::Message() << "csp " << csp);
        StreamConfig cfg = losslessConfig(256, 128, csp);
        harness::Sequence seq(cfg);
        CodedPicture& ref = seq.add();
        ASSERT_TRUE(ref.created);
        Rng rng(77 + (uint32_t)csp);
        Generator gen(ref.lab, rng);
        gen.intraPicture();
        ref.reconstructAll();
        seq.write();

        CodedPicture& coded = seq.add([&](Slice& slice) {
            setInter(slice, P_SLICE, 1, 1, 1, 0, 1);
            seq.setReference(slice, 0, 0, 0);
        });
        ASSERT_TRUE(coded.created);
        CtuPicture& pic = coded.lab;
        Generator intra(pic, rng);
        for (uint32_t a = 0; a < pic.numCtus; a++)
            for (uint32_t abs = 0; abs < pic.partsPerCtu; abs += 16)
            {
                if (abs)
                {
                    intra.intraCU(a, abs, 2, 4);
                    continue;
                }
                PU pu;
                pu.mv[0] = pu.mvd[0] = vectors[a % 8];
                pic.interCU(a, 0, 2, PART_2Nx2N, { pu });
                pic.setLossless(a, 0, true);
                fillCoeff(pic.coeff(a, 0, 0), 16, rng, 100);
            }
        coded.reconstructAll();
        seq.write();
        expectDecodes(seq.save("far.hevc"), seq.decoded, csp);
    }
}

// A B picture between its references in output order (decoded after the
// later one): list 0 the earlier picture, list 1 the later.
TEST(PredictStream, BPictureWithALaterReferenceDecodesToTheReconstruction)
{
    for (int csp : { 1, 3 })
    {
        SCOPED_TRACE(::testing::Message() << "csp " << csp);
        StreamConfig cfg = losslessConfig(128, 80, csp);
        cfg.setCodingTree(6, 3, 5, 4, 3, true);
        cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 3;
        cfg.sps.maxNumReorderPics = cfg.vps.maxNumReorderPics = 1;
        harness::Sequence seq(cfg);
        for (int n = 0; n < 3; n++)   // decoding order: POC 0, 2, 1
        {
            CodedPicture& coded = seq.add([&](Slice& slice) {
                slice.sliceQp = 30;
                if (n == 1)
                {
                    setInter(slice, P_SLICE, 2, 1, 1, 0, 3);
                    slice.rps.deltaPocs[0] = -2;
                    seq.setReference(slice, 0, 0, 0);
                }
                if (n == 2)
                {
                    setInter(slice, B_SLICE, 1, 1, 1, 1, 3);
                    slice.rps.numPositive = 1;
                    slice.rps.numPictures = 2;
                    slice.rps.deltaPocs[1] = 1;
                    slice.rps.used[1] = true;
                    slice.checkLowDelay = false;
                    seq.setReference(slice, 0, 0, 0);
                    seq.setReference(slice, 1, 0, 1);
                }
            });
            ASSERT_TRUE(coded.created);
            Rng rng(90 + (uint32_t)(n * 5 + csp));
            Generator gen(coded.lab, rng);
            gen.splitChance = 70;
            if (n)
            {
                InterGenerator ig(gen, 3);
                ig.picture();
            }
            else
                gen.intraPicture();
            coded.reconstructAll();
            seq.write();
        }
        const std::vector<Picture>& d = seq.decoded;
        expectDecodes(seq.save("later.hevc"), { d[0], d[2], d[1] }, csp);
    }
}

// Lossless copies of a picture of straight ramps (with kinks in places): a
// 32x32 TU whose neighbours lie on a line is predicted from the strongly
// smoothed samples, and only the decoder's own prediction plus the coded
// residual gives the picture back.
TEST(PredictStream, StrongSmoothingOfLosslessCopiesDecodesToTheSource)
{
    for (bool strong : { true, false })
    {
        SCOPED_TRACE(strong ? "strong smoothing" : "no strong smoothing");
        StreamConfig cfg = losslessConfig(256, 128, 1);
        cfg.sps.strongIntraSmoothingEnabled = strong;
        harness::Sequence seq(cfg);
        CodedPicture& coded = seq.add();
        ASSERT_TRUE(coded.created);
        Picture source(256, 128, 1);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < source.planeHeight(c); y++)
                for (int x = 0; x < source.planeWidth(c); x++)
                {
                    const int kink = x > 150 && y > 70 ? (x - 150) * 2 : 0;
                    source.at(c, x, y) = (uint8_t)std::min(255, 30 + c * 20 + x / 2 + y / 3 + kink);
                }
        CtuPicture& pic = coded.lab;
        uint8_t mode = 0;
        for (uint32_t a = 0; a < pic.numCtus; a++)
            for (uint32_t abs = 0; abs < pic.partsPerCtu; abs += 64)
            {
                pic.intraCU(a, abs, 1, PART_2Nx2N, { mode }, { DM_CHROMA_IDX });
                pic.setLossless(a, abs, true);
                mode = (uint8_t)((mode + 3) % 35);
            }
        coded.codeLosslessFrom(source);
        const Picture& rec = seq.write();
        EXPECT_TRUE(rec.plane[0] == source.plane[0] && rec.plane[1] == source.plane[1] &&
                    rec.plane[2] == source.plane[2]);
        expectDecodes(seq.save("ramps.hevc"), seq.decoded, 1);
    }
}
