// The in-loop filters against the decoders: CTU-lab pictures with transform
// skip at many QPs, lossless CUs, every part mode and partial CTUs are
// deblocked, SAO-decided and SAO-filtered by the product through the frame
// filter's column schedule; the slice data carries the chosen SAO syntax and
// the hash message the product's digests, and the decoders must reproduce
// the product's filtered pictures byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "zorv/common/primitives.h"
#include "tests/zorv/filterdriver.h"
#include "tests/zorv/syntax_ctu_gen.h"

using namespace zorv;
using namespace syntaxtest;
using filtertest::FilterOptions;
using filtertest::FrameFilterDriver;
using filtertest::syntheticSource;
using streamcheck::Picture;

namespace {

struct Case
{
    const char* name;
    int csp;
    uint32_t log2Ctu;
    int width, height;
    std::vector<uint32_t> sliceRows;   // first CTU row of each slice
    bool wpp;
    FilterOptions filter;
    bool inter;                        // an I, a P and a B picture; else one I picture
    int hash;                          // 1 MD5, 2 CRC, 3 checksum
    int qpLo, qpHi;                    // transform-skip CU QPs
    int cbOffset, crOffset;
    int tcOffsetDiv2, betaOffsetDiv2;
    bool smallCus = false;             // intra: 8x8 transform-skipped CUs only, none lossless
    bool secondDecoder = false;        // checked by libde265 instead of refdec
};

StreamConfig configFor(const Case& c)
{
    StreamConfig cfg = filtertest::filterStreamConfig(c.width, c.height, c.csp, c.log2Ctu, c.filter.deblock, c.filter.sao);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 3;
    cfg.pps.tcOffsetDiv2 = c.tcOffsetDiv2;
    cfg.pps.betaOffsetDiv2 = c.betaOffsetDiv2;
    cfg.pps.cbQpOffset = c.cbOffset;
    cfg.pps.crQpOffset = c.crOffset;
    cfg.pps.entropyCodingSyncEnabled = c.wpp;
    return cfg;
}

// One picture of the stream: records, the lab's reconstruction, the
// product's filters, then slices and hash message. alter: after filtering,
// one coded SAO offset is changed (the decoder must then disagree).
Picture filteredPicture(StreamWriter& w, CtuPicture& pic, const Case& c, const std::vector<const Picture*> refs[2],
                        uint32_t seed, bool alter, Picture* other, int& saoCtus, int& deblocked)
{
    pic.setSliceRows(c.sliceRows);
    pic.finalize();
    for (uint32_t s = 0; s < pic.numSlices(); s++)
        pic.code(s);   // the writers' QP correction settles the records' QPs
    const Picture rec = pic.reconstruct(refs);
    const Picture src = syntheticSource(pic, rec, seed);

    FilterOptions opt = c.filter;
    opt.hash = c.hash;
    opt.lowresType = pic.slice.isInterB() ? LOWRES_TYPE_B : 0;
    if (other)
    {
        // The same records filtered in whole-picture order.
        FrameFilterDriver whole(pic, rec, src, opt);
        whole.runWholePicture();
        *other = whole.picture();
    }
    FrameFilterDriver driver(pic, rec, src, opt);
    driver.runColumnSchedule();
    Picture out = driver.picture();

    SEIDecodedPictureHash hash;
    driver.hashMessage(hash);
    if (c.filter.deblock && !c.filter.sao && out.plane[0] != rec.plane[0])
        deblocked++;
    if (const SAOParam* sp = driver.saoParam())
        for (int p = 0; p < (c.csp ? 3 : 1); p++)
            for (uint32_t a = 0; a < pic.numCtus; a++)
                saoCtus += sp->saoFlag[p ? 1 : 0] && sp->ctuParam[p][a].typeIdx >= 0;
    if (alter && driver.saoParam())
    {
        bool done = false;
        for (int p = 0; p < (c.csp ? 3 : 1) && !done; p++)
            for (uint32_t a = 0; a < pic.numCtus && !done; a++)
            {
                SaoCtuParam& sp = driver.saoParam()->ctuParam[p][a];
                if (sp.typeIdx < 0 || sp.mergeMode || !driver.saoParam()->saoFlag[p ? 1 : 0])
                    continue;
                // A non-zero offset has samples in its class; edge offsets
                // keep their category's sign.
                for (int k = 0; k < 4 && !done; k++)
                    if (sp.offset[k])
                    {
                        const int mag = std::abs(sp.offset[k]);
                        const int sign = sp.offset[k] < 0 ? -1 : 1;
                        sp.offset[k] = sp.typeIdx == SAO::SAO_BO ? -sp.offset[k] : sign * (mag == 7 ? 6 : mag + 1);
                        done = true;
                    }
            }
        EXPECT_TRUE(done) << "no CTU with SAO to alter";
    }
    pic.sao = driver.saoParam();
    for (uint32_t s = 0; s < pic.numSlices(); s++)
        w.slice(pic.slice, pic.fd, pic.slice.sliceQp, pic.code(s), pic.sliceFirstRow(s) * pic.cols,
                filtertest::sliceAddressBits(pic.numCtus));
    pic.sao = nullptr;
    if (c.hash)
        w.sei(hash, pic.cfg.sps);
    return out;
}

struct Stream
{
    std::vector<Picture> pictures;
    std::vector<Picture> wholePictureOrder;
    std::string path;
    int saoCtus = 0;     // CTU planes with SAO, over all pictures
    int deblocked = 0;   // pictures whose luma deblocking changed (without SAO)
};

Stream writeStream(const Case& c, bool alter = false)
{
    filtertest::ensurePrimitives();
    StreamConfig cfg = configFor(c);
    StreamWriter w;
    w.headers(cfg);
    Stream out;
    out.pictures.reserve(3);
    out.wholePictureOrder.reserve(3);

    Slice slice;
    initSlice(slice, cfg);
    slice.sliceQp = (c.qpLo + c.qpHi) / 2;
    const int lo = c.qpLo, hi = c.qpHi;
    auto qpOf = [lo, hi](uint32_t a, uint32_t g) { return lo + (int)((a * 131 + g * 29 + (g >> 4) * 7) % (uint32_t)(hi - lo + 1)); };
    const int numPictures = c.inter ? 3 : 1;
    for (int n = 0; n < numPictures; n++)
    {
        std::vector<const Picture*> refs[2];
        if (n)
        {
            setInter(slice, n == 1 ? P_SLICE : B_SLICE, n, n, n, n == 1 ? 0 : 1, 3);
            for (int i = n - 1; i >= 0; i--)
                refs[0].push_back(&out.pictures[i]), refs[1].push_back(&out.pictures[i]);
        }
        CtuPicture pic(cfg, slice);
        Rng rng(c.log2Ctu * 7 + (uint32_t)c.csp * 3 + (uint32_t)n);
        Generator gen(pic, rng);
        gen.transformSkip = true;
        gen.splitChance = c.smallCus ? 100 : 60;
        gen.density = 70;
        gen.qpOf = qpOf;
        if (n == 0)
            gen.intraPicture();
        else
        {
            InterGenerator ig(gen, 3);
            ig.lossyChance = 70;
            ig.picture();
        }
        Picture whole;
        out.pictures.push_back(filteredPicture(w, pic, c, refs, 1000 + (uint32_t)n, alter && n == numPictures - 1,
                                               &whole, out.saoCtus, out.deblocked));
        out.wholePictureOrder.push_back(whole);
        if (pic.fd.saoParam)
            ADD_FAILURE() << "SAO parameters outlive the driver";
    }
    out.path = w.save(std::string(c.name) + ".hevc");
    return out;
}

FilterOptions filters(bool deblock, bool sao, bool nonDeblock = false, bool limit = false)
{
    FilterOptions f;
    f.deblock = deblock;
    f.sao = sao;
    f.saoNonDeblock = nonDeblock;
    f.limitSao = limit;
    return f;
}

// The reference decoder restores lossless CUs after SAO at other places
// than their own in subsampled chroma planes (libde265 keeps them, as H.265
// does), so SAO in 4:2:0 and 4:2:2 goes to the reference decoder only
// without lossless CUs, and to libde265 with them. libde265 maps 4:2:2
// chroma QPs of 30 and above unlike H.265: its 4:2:2 case stays below.
Case makeCase(const char* name, int csp, uint32_t log2Ctu, int w, int h, std::vector<uint32_t> slices, bool wpp,
              FilterOptions f, bool inter, int hash, int qpLo, int qpHi, int cb, int cr, int tc, int beta,
              bool smallCus = false, bool secondDecoder = false)
{
    Case c{ name, csp, log2Ctu, w, h, slices, wpp, f, inter, hash, qpLo, qpHi, cb, cr, tc, beta };
    c.smallCus = smallCus;
    c.secondDecoder = secondDecoder;
    return c;
}

const Case s_cases[] = {
    makeCase("i420ctu16", 1, 4, 104, 72, { 0 }, false, filters(true, true), false, 1, 20, 45, 0, 0, 0, 0, true),
    makeCase("i420interSlices", 1, 5, 136, 88, { 0, 1 }, false, filters(true, false), true, 1, 22, 40, 2, -3, 3, -2),
    makeCase("i420interSao", 1, 5, 136, 88, { 0, 1 }, false, filters(true, true), true, 2, 22, 40, 2, -3, 3, -2, false,
             true),
    makeCase("i420limitSao", 1, 5, 104, 72, { 0 }, true, filters(true, true, false, true), true, 1, 20, 45, 1, 1, -1,
             1, false, true),
    makeCase("saoOnly", 1, 5, 104, 72, { 0 }, false, filters(false, true), true, 1, 20, 45, 1, 1, 0, 0, false, true),
    makeCase("i400ctu64", 0, 6, 136, 72, { 0 }, true, filters(true, true, true), true, 3, 20, 45, 0, 0, -6, 6),
    makeCase("i422ctu32", 2, 5, 120, 96, { 0, 1, 2 }, false, filters(true, true, false, true), false, 1, 25, 45, -4, 5,
             6, -6, true),
    makeCase("i422inter", 2, 5, 120, 96, { 0, 1, 2 }, false, filters(true, false), true, 1, 25, 45, -4, 5, 6, -6),
    makeCase("i422interSao", 2, 4, 88, 64, { 0, 2 }, false, filters(false, true, true, true), true, 1, 20, 29, 0, 0, 0,
             0, false, true),
    makeCase("i444ctu16", 3, 4, 88, 56, { 0, 2 }, true, filters(true, true, true, true), true, 1, 20, 42, 3, 1, -2, 4),
    makeCase("deblockOnly", 3, 6, 136, 80, { 0, 1 }, true, filters(true, false), true, 2, 20, 45, 0, 0, 4, 2),
    // Chroma tC of QP 51 with Cb offset +12 and tC offset -3: 13 from the
    // saturating table, which the reference decoder follows.
    makeCase("chromaTcTop", 1, 5, 72, 40, { 0 }, false, filters(true, false), false, 1, 51, 51, 12, 12, -3, 0),
};

class FilterStream : public ::testing::TestWithParam<Case> {};

TEST_P(FilterStream, DecoderReproducesTheFilteredPictures)
{
    const Case& c = GetParam();
    Stream s = writeStream(c);
    if (c.filter.sao)
        EXPECT_GT(s.saoCtus, 0) << "no CTU chose SAO";
    else
        EXPECT_EQ(s.deblocked, (int)s.pictures.size()) << "deblocking left a picture unchanged";
    if (c.secondDecoder)
        EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(s.path, s.pictures));
    else
        EXPECT_TRUE(streamcheck::decodesTo(s.path, s.pictures));
    // The column schedule and the whole-picture order give the same result.
    for (size_t n = 0; n < s.pictures.size(); n++)
        for (int p = 0; p < s.pictures[n].numPlanes(); p++)
            EXPECT_EQ(s.pictures[n].plane[p], s.wholePictureOrder[n].plane[p]) << "picture " << n << " plane " << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterStream, ::testing::ValuesIn(s_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FilterStream, OneAlteredOffsetFailsTheDecode)
{
    Case c = s_cases[0];
    c.name = "altered";
    Stream s = writeStream(c, true);
    EXPECT_FALSE(streamcheck::decodesTo(s.path, s.pictures));
}

// libde265 verifies CRC and checksum messages (the reference decoder checks
// MD5 only); it checks the last picture's hash, so these streams hold one.
TEST(FilterStream, SecondDecoderChecksCrcAndChecksum)
{
    const Case cases[] = {
        makeCase("de265crc420", 1, 5, 104, 72, { 0 }, false, filters(true, true), false, 2, 20, 45, 2, -1, 1, -1),
        makeCase("de265sum420", 1, 4, 72, 56, { 0, 2 }, true, filters(true, true, true), false, 3, 22, 44, 0, 0, -2, 3),
        makeCase("de265crc400", 0, 6, 136, 72, { 0 }, true, filters(true, true), false, 2, 20, 45, 0, 0, 2, 2),
        makeCase("de265sum400", 0, 5, 104, 40, { 0, 1 }, false, filters(true, true), false, 3, 20, 45, 0, 0, -4, 0),
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stream s = writeStream(c);
        EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(s.path, s.pictures));
    }
}

} // namespace
