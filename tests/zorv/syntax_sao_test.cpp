// SAO syntax: the bins of each parameter kind, the counting form, and SAO
// parameters applied by the reference decoder.
#include <gtest/gtest.h>

#include "zorv/common/saoparam.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_bins.h"
#include "tests/zorv/syntax_stream.h"

using namespace zorv;
using namespace syntaxtest;
using streamcheck::Picture;

namespace {

// Builds an unmerged record. Throughout these tests typeIdx -1 means off, 0 to 3 select an edge
// class and 4 selects band offset; bandPos matters only for type 4.
SaoCtuParam param(int type, int bandPos, int o0, int o1, int o2, int o3)
{
    SaoCtuParam p;
    p.mergeMode = 0;
    p.typeIdx = type;
    p.bandPos = bandPos;
    p.offset[0] = o0, p.offset[1] = o1, p.offset[2] = o2, p.offset[3] = o3;
    return p;
}

TEST(SyntaxSao, OffPlanesCodeOneBinOrNothing)
{
    // Plane 0 and plane 1 each code their own on/off bin. Plane 2 shares the type of plane 1, so
    // an off Cr produces no bins at all.
    SaoCtuParam off = param(-1, 0, 0, 0, 0, 0);
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(off, 0); }, { R(CTX_SAO_TYPE_IDX, 0) }));
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(off, 1); }, { R(CTX_SAO_TYPE_IDX, 0) }));
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(off, 2); }, {}));
}

TEST(SyntaxSao, BandOffsetCodesMagnitudesSignsAndPosition)
{
    // After the context-coded 1, bypass 0 selects band offset. Magnitudes are unary with a closing
    // 0, except that 7 is the maximum and ends without one. Signs follow for the nonzero offsets
    // only (+1, -2, +7 give 010), then the position 12 in five bits, 01100.
    SaoCtuParam bo = param(4, 12, 0, 1, -2, 7);
    std::vector<Bin> bins = { R(CTX_SAO_TYPE_IDX, 1) };
    bypass(bins, "0" "0" "10" "110" "1111111" "010" "01100");
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(bo, 0); }, bins));

    // Cr: no type, the rest the same.
    bins.clear();
    bypass(bins, "0" "10" "110" "1111111" "010" "01100");
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(bo, 2); }, bins));
}

TEST(SyntaxSao, EdgeOffsetCodesMagnitudesAndClassWithoutSigns)
{
    // Bypass 1 selects edge offset. The signs are fixed by position, the first two offsets
    // positive and the last two negative, so -3 codes just its magnitude 1110. Class 2 ends the
    // bins as 10.
    SaoCtuParam eo = param(2, 0, 1, 0, 0, -3);
    std::vector<Bin> bins = { R(CTX_SAO_TYPE_IDX, 1) };
    bypass(bins, "1" "10" "0" "0" "1110" "10");
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(eo, 1); }, bins));

    // Cr reuses the class of Cb as well as its type, which leaves only the four magnitudes.
    bins.clear();
    bypass(bins, "10" "0" "0" "1110");
    EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffset(eo, 2); }, bins));
}

TEST(SyntaxSao, LooseCandidatesCodeAsTheirRecords)
{
    // The pricing entries must leave exactly what the record writer leaves,
    // in both modes.
    const int offsets[4] = { 3, 7, -1, -7 };
    const int bandOffsets[4] = { -7, 0, 5, -1 };
    for (int plane = 0; plane < 3; plane++)
        for (int eoClass = 0; eoClass < 4; eoClass++)
        {
            // The copy is taken before anything is coded, so both coders start from equal contexts
            // and bit counts and a later difference can only come from the coding calls.
            Entropy a, b;
            a.resetEntropy(1, 30);
            b.copyFrom(a);
            a.codeSaoOffset(param(eoClass, 0, 3, 7, -1, -7), plane);
            b.codeSaoOffsetEO(offsets, eoClass, plane);
            EXPECT_EQ(a.fracBits, b.fracBits);
            EXPECT_EQ(0, memcmp(a.contextState, b.contextState, NUM_CONTEXTS));

            Entropy c, d;
            c.resetEntropy(1, 30);
            d.copyFrom(c);
            // The loop variable also spreads the band position over 3, 11, 19 and 27.
            c.codeSaoOffset(param(4, 8 * eoClass + 3, -7, 0, 5, -1), plane);
            d.codeSaoOffsetBO(bandOffsets, 8 * eoClass + 3, plane);
            EXPECT_EQ(c.fracBits, d.fracBits);
            EXPECT_EQ(0, memcmp(c.contextState, d.contextState, NUM_CONTEXTS));

            std::vector<Bin> bins;
            if (plane < 2)
                bins.push_back(R(CTX_SAO_TYPE_IDX, 1)), bypass(bins, "1");
            bypass(bins, "1110" "1111111" "10" "1111111");
            // The class is two bits, high bit first, and Cr sends none.
            if (plane < 2)
                bypass(bins, eoClass & 2 ? (eoClass & 1 ? "11" : "10") : (eoClass & 1 ? "01" : "00"));
            EXPECT_TRUE(codesBins([&](Entropy& e) { e.codeSaoOffsetEO(offsets, eoClass, plane); }, bins));
        }
}

TEST(SyntaxSao, CountingAddsWholeBitsPerBypassBin)
{
    // Zero offsets have no signs, so Cr codes four magnitude bins and five position bins: 9 bins,
    // each worth 32768 in fracBits.
    const int zero[4] = { 0, 0, 0, 0 };
    Entropy e;
    e.resetEntropy(2, 30);
    e.codeSaoOffsetBO(zero, 0, 2);
    EXPECT_EQ(e.fracBits, 32768u * 9);

    Entropy m;
    m.resetEntropy(2, 30);
    // The count accumulates over the calls: 7 of at most 7 takes 7 bins, 3 takes 4 (1110) and 0
    // takes 1, giving 7, 11 and 12.
    m.codeSaoMaxUvlc(7, 7);
    EXPECT_EQ(m.fracBits, 32768u * 7);
    m.codeSaoMaxUvlc(3, 7);
    EXPECT_EQ(m.fracBits, 32768u * 11);
    m.codeSaoMaxUvlc(0, 7);
    EXPECT_EQ(m.fracBits, 32768u * 12);
}

// Band offset of 8-bit samples: band = value >> 3, four bands from bandPos.
int bandOffset(const SaoCtuParam& p, int value)
{
    // Edge offset also returns the value unchanged. That holds only because the picture is flat,
    // where no sample differs from its neighbours.
    if (p.typeIdx != 4)
        return value;
    // Band distance wraps modulo 32: for value 128 (band 16), bandPos 14 gives k = 2, while
    // bandPos 17 gives 31, outside the four bands.
    int k = ((value >> 3) - p.bandPos + 32) & 31;
    int v = k < 4 ? value + p.offset[k] : value;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

TEST(SyntaxSao, DecoderAppliesTheCodedParametersWithTheirMerges)
{
    for (int csp = 1; csp < 4; csp++)
    {
        SCOPED_TRACE(csp);
        StreamConfig cfg(48, 32, csp);   // 3 x 2 CTUs
        cfg.sps.sampleAdaptiveOffsetEnabled = true;
        // With deblocking off, SAO is the only in-loop filter that can alter the samples.
        cfg.pps.deblockingFilterControlPresent = true;
        cfg.pps.deblockingFilterDisabled = true;
        const int numCtu = 6;
        SAOParam sao;
        sao.saoFlag[0] = sao.saoFlag[1] = true;
        for (int p = 0; p < 3; p++)
            sao.ctuParam[p] = new SaoCtuParam[numCtu];
        // Luma, Cb, Cr per CTU; grey 128 lies in band 16.
        SaoCtuParam table[numCtu][3] = {
            { param(4, 16, 5, 0, 0, 0), param(4, 14, 0, 0, -3, 0), param(4, 13, 0, 0, 0, 7) },
            { param(4, 15, 1, -6, 2, 3), param(0, 0, 1, 0, 0, -1), param(0, 0, 2, 2, -2, -2) },
            { param(-1, 0, 0, 0, 0, 0), param(4, 31, 0, 0, 0, 0), param(4, 17, 4, 4, 4, 4) },
            { param(2, 0, 0, 0, 0, 0), param(4, 16, -7, 0, 0, 0), param(4, 16, 6, 0, 0, 0) },
            { param(4, 16, 2, 0, 0, 0), param(-1, 0, 0, 0, 0, 0), param(-1, 0, 0, 0, 0, 0) },
            { param(4, 13, 0, 0, 0, -4), param(4, 2, 1, 1, 1, 1), param(4, 16, 3, 0, 0, 0) },
        };
        for (int a = 0; a < numCtu; a++)
            for (int p = 0; p < 3; p++)
                sao.ctuParam[p][a] = table[a][p];
        // CTU 2 merges left, CTU 4 merges up (from CTU 1).
        sao.ctuParam[0][2].mergeMode = 1;
        // The merge is set in the plane 0 record alone, but the expected picture takes all three
        // planes from the merge source.
        sao.ctuParam[0][4].mergeMode = 2;
        // Index of the CTU whose parameters take effect. CTU 2 has luma off in its own row, yet
        // must decode to 122 through CTU 1 (bandPos 15, k = 1, offset -6).
        const int source[numCtu] = { 0, 1, 1, 3, 1, 5 };

        Slice slice;
        initSlice(slice, cfg);
        FrameData fd;
        fd.saoParam = &sao;
        StreamWriter w;
        w.headers(cfg);
        SimpleSliceData data(cfg, slice);
        // The SAO flags and records must be set before code() runs, since it produces the
        // substreams that the slice is written from.
        data.saoLuma = data.saoChroma = true;
        data.sao = &sao;
        data.code(false);
        w.slice(slice, fd, 26, data.substreams);

        Picture pic(48, 32, csp);
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < pic.planeHeight(p); y++)
                for (int x = 0; x < pic.planeWidth(p); x++)
                {
                    // Plane coordinates are scaled to luma before dividing by the CTU size of 16,
                    // so in 4:2:0 chroma x = 8 maps to luma 16 and CTU column 1.
                    int ctuX = x * pic.width / pic.planeWidth(p) / 16, ctuY = y * pic.height / pic.planeHeight(p) / 16;
                    pic.at(p, x, y) = (uint8_t)bandOffset(table[source[ctuY * 3 + ctuX]][p], 128);
                }
        uint8_t digests[3][16];
        pic.md5(digests);
        SEIDecodedPictureHash hash;
        hashSEI(hash, digests, csp);
        w.sei(hash, cfg.sps);
        EXPECT_TRUE(streamcheck::decodesTo(w.save("sao.hevc"), { pic }));
    }
}

} // namespace
