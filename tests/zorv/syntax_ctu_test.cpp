// Coding-tree syntax: CTU records written by encodeCTU and decoded by the
// reference decoder, which must reconstruct exactly what the records say
// (lossless or transform-skipped residual on top of the H.265 predictions),
// and the counting form of the same writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "zorv/common/primitives.h"
#include "tests/zorv/syntax_ctu_gen.h"

using namespace zorv;
using namespace syntaxtest;
using streamcheck::Picture;

namespace {

// The portable kernels (count, last position and the cost kernels of the
// counting form).
void ensureKernels()
{
    static bool done = [] {
        setupCPrimitives(primitives);
        return true;
    }();
    (void)done;
}

const std::vector<const Picture*> s_noRefs[2];

TEST(SyntaxCtu, IntraCUsOfEverySizeAndSplitDecodeExactly)
{
    ensureKernels();
    for (int csp = 0; csp < 4; csp++)
        for (uint32_t seed = 1; seed <= 3; seed++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << csp << " seed " << seed);
            StreamConfig cfg = losslessConfig(136, 72, csp);
            Slice slice;
            initSlice(slice, cfg);
            slice.sliceQp = 32;
            CtuPicture pic(cfg, slice);
            Rng rng(seed * 7 + (uint32_t)csp);
            Generator gen(pic, rng);
            gen.intraPicture();
            StreamWriter w;
            w.headers(cfg);
            Picture rec = writePicture(w, pic, s_noRefs);
            EXPECT_TRUE(streamcheck::decodesTo(w.save("intra.hevc"), { rec }));
        }
}

TEST(SyntaxCtu, IntraNxNAboveEightByEightSplitsItsTransformImplicitly)
{
    // With 16x16 minimum CUs an intra NxN CU is 16x16; its first transform
    // split is implied (IntraSplitFlag at transform depth 0), whatever the
    // transform depth range, and its four PUs are 8x8.
    ensureKernels();
    for (int csp = 0; csp < 4; csp++)
        for (uint32_t depthIntra = 1; depthIntra <= 2; depthIntra++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << csp << " intra depth " << depthIntra);
            StreamConfig cfg = losslessConfig(144, 80, csp);
            cfg.setCodingTree(5, 4, 4, depthIntra, 1);
            Slice slice;
            initSlice(slice, cfg);
            CtuPicture pic(cfg, slice);
            Rng rng(depthIntra * 13 + (uint32_t)csp);
            Generator gen(pic, rng);
            gen.intraPicture();
            StreamWriter w;
            w.headers(cfg);
            Picture rec = writePicture(w, pic, s_noRefs);
            EXPECT_TRUE(streamcheck::decodesTo(w.save("nxn16.hevc"), { rec }));
        }
}

// Inter pictures whose inter CUs sit on every second position of a grid of
// CUs in both directions, all others intra: every spatial neighbour of an
// inter CU is then intra or not yet decoded, and with temporal prediction
// off the decoder's candidate lists hold only zero vectors (for a second PU
// the first PU's motion too), which the records can state exactly.
TEST(SyntaxCtu, SkipMergeAndMotionVectorDifferencesDecodeExactly)
{
    ensureKernels();
    struct Case
    {
        int csp;
        uint32_t grid;
        uint32_t interDepth;
        bool amp;
    } cases[] = { { 1, 4, 3, true }, { 1, 3, 1, false }, { 0, 4, 1, true }, { 2, 4, 2, true }, { 3, 3, 3, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " grid " << c.grid);
        StreamConfig cfg = losslessConfig(128, 80, c.csp);
        cfg.setCodingTree(6, 3, 5, 4, c.interDepth, c.amp);
        cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
        StreamWriter w;
        w.headers(cfg);
        std::vector<Picture> decoded;
        decoded.reserve(4);

        Slice slice;
        initSlice(slice, cfg);
        slice.sliceQp = 30;
        {
            CtuPicture pic(cfg, slice);
            Rng rng(c.grid * 3 + (uint32_t)c.csp);
            Generator gen(pic, rng);
            gen.splitChance = 70;
            gen.intraPicture();
            decoded.push_back(writePicture(w, pic, s_noRefs));
        }
        struct Inter
        {
            int type, numRef0, numRef1;
            uint32_t mergeCand;
        } inter[] = { { P_SLICE, 1, 0, 5 }, { P_SLICE, 2, 0, 2 }, { B_SLICE, 3, 2, 3 } };
        for (int n = 0; n < 3; n++)
        {
            setInter(slice, inter[n].type, n + 1, n + 1, inter[n].numRef0, inter[n].numRef1, inter[n].mergeCand);
            CtuPicture pic(cfg, slice);
            Rng rng(100 + n * 17 + c.grid);
            Generator gen(pic, rng);
            gen.density = 40;
            InterGenerator ig(gen, c.grid);
            ig.picture();
            // Both lists hold the past pictures, nearest first.
            std::vector<const Picture*> refs[2];
            for (int i = n; i >= 0; i--)
                refs[0].push_back(&decoded[i]), refs[1].push_back(&decoded[i]);
            decoded.push_back(writePicture(w, pic, refs));
        }
        EXPECT_TRUE(streamcheck::decodesTo(w.save("inter.hevc"), decoded));
    }
}

TEST(SyntaxCtu, TransformSkipAndSignHidingInEveryScanDecodeExactly)
{
    ensureKernels();
    for (int csp = 0; csp < 4; csp++)
        for (uint32_t seed = 1; seed <= 2; seed++)
        {
            SCOPED_TRACE(::testing::Message() << "csp " << csp << " seed " << seed);
            StreamConfig cfg = transformSkipConfig(136, 72, csp);
            Slice slice;
            initSlice(slice, cfg);
            slice.sliceQp = 4;
            CtuPicture pic(cfg, slice);
            Rng rng(seed * 11 + (uint32_t)csp);
            Generator gen(pic, rng);
            gen.transformSkip = true;
            gen.splitChance = 75;
            gen.density = 80;
            gen.intraPicture();
            StreamWriter w;
            w.headers(cfg);
            Picture rec = writePicture(w, pic, s_noRefs);
            EXPECT_TRUE(streamcheck::decodesTo(w.save("ts.hevc"), { rec }));
        }
}

TEST(SyntaxCtu, DeltaQpReachesTheDecoderInEveryQuantisationGroup)
{
    ensureKernels();
    for (uint32_t qgDepth = 0; qgDepth <= 3; qgDepth++)
        for (int csp = 1; csp < 4; csp += 2)
        {
            SCOPED_TRACE(::testing::Message() << "depth " << qgDepth << " csp " << csp);
            StreamConfig cfg = transformSkipConfig(136, 72, csp);
            cfg.pps.cuQpDeltaEnabled = true;
            cfg.pps.diffCuQpDeltaDepth = qgDepth;
            cfg.pps.cbQpOffset = 3;
            cfg.pps.crQpOffset = -2;
            cfg.pps.sliceChromaQpOffsetsPresent = true;
            Slice slice;
            initSlice(slice, cfg);
            slice.sliceQp = 20;
            slice.chromaQpOffset[0] = -1;
            slice.chromaQpOffset[1] = 4;
            CtuPicture pic(cfg, slice);
            Rng rng(qgDepth * 5 + (uint32_t)csp);
            Generator gen(pic, rng);
            gen.transformSkip = true;
            gen.splitChance = 80;
            // Far from the prediction now and then, so that the delta's
            // suffix and both wrap-arounds of the modular QP occur.
            gen.qpOf = [](uint32_t a, uint32_t g) { return (int)((a * 131 + g * 29 + (g >> 4) * 7) % 52); };
            gen.intraPicture();
            StreamWriter w;
            w.headers(cfg);
            Picture rec = writePicture(w, pic, s_noRefs);
            EXPECT_TRUE(streamcheck::decodesTo(w.save("dqp.hevc"), { rec }));
        }
}

TEST(SyntaxCtu, CuWithoutResidualTakesThePredictedQp)
{
    // 64x64 CTU, one quantisation group, four 32x32 CUs of which only the
    // third has residual: the first two take the predicted QP (the slice QP
    // in the first CTU), the third and fourth keep their own.
    ensureKernels();
    StreamConfig cfg = transformSkipConfig(64, 64, 1);
    cfg.pps.cuQpDeltaEnabled = true;
    cfg.pps.diffCuQpDeltaDepth = 0;
    Slice slice;
    initSlice(slice, cfg);
    slice.sliceQp = 30;
    CtuPicture pic(cfg, slice);
    for (uint32_t i = 0; i < 4; i++)
    {
        pic.intraCU(0, 64 * i, 1, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
        pic.setQp(0, 64 * i, 35);
    }
    pic.setLossless(0, 128, true);
    pic.coeff(0, 0, 128)[5] = 9;
    pic.finalize();
    std::vector<Bitstream*> substreams = pic.code();
    const CUData& ctu = pic.ctus[0];
    EXPECT_EQ(ctu.qp[0], 30);
    EXPECT_EQ(ctu.qp[64 + 63], 30);
    EXPECT_EQ(ctu.qp[128], 35);
    EXPECT_EQ(ctu.qp[192 + 5], 35);
    StreamWriter w;
    w.headers(cfg);
    w.slice(slice, pic.fd, 30, substreams);
    Picture rec = pic.reconstruct(s_noRefs);
    uint8_t digests[3][16];
    rec.md5(digests);
    SEIDecodedPictureHash hash;
    hashSEI(hash, digests, 1);
    w.sei(hash, cfg.sps);
    EXPECT_TRUE(streamcheck::decodesTo(w.save("qpfix.hevc"), { rec }));
}

TEST(SyntaxCtu, WavefrontRowsDecodeExactly)
{
    ensureKernels();
    for (uint32_t log2Ctu = 4; log2Ctu <= 6; log2Ctu += 2)
    {
        StreamConfig cfg = losslessConfig(136, 72, 1);
        cfg.setCodingTree(log2Ctu, 3, 4, 3, 3);
        cfg.pps.entropyCodingSyncEnabled = true;
        cfg.pps.cuQpDeltaEnabled = true;
        Slice slice;
        initSlice(slice, cfg);
        slice.sliceQp = 33;
        CtuPicture pic(cfg, slice);
        Rng rng(log2Ctu);
        Generator gen(pic, rng);
        gen.intraPicture();
        StreamWriter w;
        w.headers(cfg);
        Picture rec = writePicture(w, pic, s_noRefs);
        EXPECT_TRUE(streamcheck::decodesTo(w.save("wppctu.hevc"), { rec }));
    }
}

} // namespace
