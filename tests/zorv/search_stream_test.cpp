// The inter search against the reference decoder: on a crop of the CIF clip
// (and a synthetic fade with explicit weights) every inter CU gets the
// motion predInterSearch chooses (every part mode, merge and AMVP, bi), its
// prediction from motionCompensation through the coding harness, and the
// stream must decode to that reconstruction byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/filterdriver.h"
#include "tests/zorv/search_inter_coder.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/reference.h"
#include "zorv/encoder/search.h"

using namespace zorv;
using namespace syntaxtest;
using harness::CodedPicture;
using streamcheck::Picture;
using harness::readCrop;
using searchtest::InterCoder;

namespace {

// What the searches chose over a picture.
struct Counts
{
    int cus = 0, merged = 0, skipped = 0, bi = 0, fractional = 0, nonZero = 0;
    int parts[8] = {};
};

// Codes every CTU of the inter picture as CUs of 32x32 and 16x16 (and 8x8
// with rectangles) in turn, the part modes cycling; each CU's prediction
// must equal the search's own.
void searchPicture(InterCoder& ic, Counts& counts)
{
    static const PartMode cycle[7] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU,
                                       PART_2NxnD, PART_nLx2N, PART_nRx2N };
    CtuPicture& lab = ic.coded.lab;
    int next = 0;
    for (uint32_t a = 0; a < lab.numCtus; a++)
        for (uint32_t q = 0; q < 4; q++)
        {
            // Quadrant q of the CTU: one 32x32 CU, four 16x16 or one 16x16 beside 8x8 CUs.
            const uint32_t base = q * 64;
            const int layout = (int)((a + q) % 3);
            std::vector<std::pair<uint32_t, uint32_t>> cus;   // (abs, depth)
            if (layout == 0)
                cus.push_back({ base, 1 });
            else
                for (uint32_t k = 0; k < 4; k++)
                {
                    if (layout == 2 && k == 3)
                        for (uint32_t e = 0; e < 4; e++)
                            cus.push_back({ base + 48 + e * 4, 3 });
                    else
                        cus.push_back({ base + k * 16, 2 });
                }
            for (auto& c : cus)
            {
                const uint32_t log2 = lab.log2Ctu - c.second;
                const PartMode part = log2 == 3 ? cycle[next % 3] : cycle[next % 7];
                next++;
                const CUData& cu = ic.code(a, c.first, c.second, part);
                counts.cus++;
                counts.parts[part]++;
                for (uint32_t puIdx = 0; puIdx < nbPartsTable[part]; puIdx++)
                {
                    PredictionUnit pu(cu, CUGeom{ log2, 0, c.first, 1u << (2 * (log2 - 2)), 0, c.second, 0 },
                                      (int)puIdx);
                    const uint32_t i = pu.puAbsPartIdx;
                    counts.merged += cu.mergeFlag[i];
                    counts.bi += cu.interDir[i] == 3;
                    for (int l = 0; l < 2; l++)
                        if ((cu.interDir[i] >> l) & 1)
                        {
                            counts.fractional += (cu.mv[l][i].x & 3) || (cu.mv[l][i].y & 3);
                            counts.nonZero += !cu.mv[l][i].isZero();
                        }
                }
                // The search's final prediction is what the harness rebuilt.
                const uint32_t size = 1u << log2;
                const Yuv& pred = ic.modes[c.second].predYuv;
                for (int p = 0; p < 3; p++)
                {
                    const uint32_t n = p ? size / 2 : size, stride = p ? pred.csize : pred.size;
                    const pixel* rec = ic.coded.recon.getPlaneAddr((uint32_t)p, a, c.first);
                    const intptr_t rs = p ? ic.coded.recon.strideC : ic.coded.recon.stride;
                    for (uint32_t y = 0; y < n; y++)
                        for (uint32_t x = 0; x < n; x++)
                            ASSERT_EQ(pred.buf[p][y * stride + x], rec[y * rs + x])
                                << "CTU " << a << " CU " << c.first << " plane " << p;
                }
            }
        }
}

// The I picture: lossless 16x16 planar CUs copying the source.
void losslessIntra(CodedPicture& coded, const Picture& source)
{
    CtuPicture& lab = coded.lab;
    for (uint32_t a = 0; a < lab.numCtus; a++)
        for (uint32_t abs = 0; abs < lab.partsPerCtu; abs += 16)
        {
            lab.intraCU(a, abs, 2, PART_2Nx2N, { 0 }, { DM_CHROMA_IDX });
            lab.setLossless(a, abs, true);
        }
    coded.codeLosslessFrom(source);
}

StreamConfig searchConfig(int width, int height)
{
    StreamConfig cfg = losslessConfig(width, height, 1);
    cfg.setCodingTree(6, 3, 5, 4, 3, true);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    return cfg;
}

// A stream of three pictures: I (a lossless copy of sources[0]), P from it
// and a low-delay B from both (nearest first in both lists), the inter ones
// searched with `method`; `prepare` may set an inter slice's weights, and
// `filter` deblocks and SAO-filters each picture.
struct ThreePictures
{
    std::vector<Picture> decoded;
    Counts counts;
    std::string path;
};

void codeThreePictures(const StreamConfig& cfg, const std::vector<Picture>& sources, int method,
                       const std::function<void(Slice&)>& prepare, ThreePictures& out,
                       const filtertest::FilterOptions* filter = nullptr)
{
    harness::Sequence seq(cfg);
    for (int n = 0; n < 3; n++)
    {
        CodedPicture& pic = seq.add([&](Slice& slice) {
            slice.sliceQp = 30;
            if (!n)
                return;
            searchtest::lowDelayInterSlice(seq, slice, n);
            if (prepare)
                prepare(slice);
        });
        ASSERT_TRUE(pic.created);
        pic.param.me = method;
        pic.param.subme = 3;
        pic.param.merange = 24;
        if (!n)
            losslessIntra(pic, sources[0]);
        else
        {
            InterCoder ic(pic, sources[(size_t)n]);
            ASSERT_TRUE(ic.ready);
            searchPicture(ic, out.counts);
            if (::testing::Test::HasFatalFailure())
                return;
            out.counts.skipped += ic.skipped;
        }
        seq.write(filter, &sources[(size_t)n]);
    }
    out.decoded = seq.decoded;
    EXPECT_TRUE(out.decoded[0].plane[0] == sources[0].plane[0]) << "the I picture copies the source";
    out.path = seq.save("search.hevc");
}

} // namespace

TEST(SearchStream, MotionChosenByTheSearchOnTheCifClipDecodesToTheReconstruction)
{
    const int width = 192, height = 128;
    std::vector<Picture> source;
    ASSERT_TRUE(readCrop("dog_352x288_41f.y4m", 96, 80, width, height, { 0, 2, 4 }, source));
    for (int method : { ME_HEX, ME_UMH, ME_STAR })
    {
        SCOPED_TRACE(::testing::Message() << "me " << method);
        ThreePictures run;
        codeThreePictures(searchConfig(width, height), source, method, nullptr, run);
        if (HasFatalFailure())
            return;
        // The searches took every path the stream must carry.
        const Counts& counts = run.counts;
        EXPECT_GT(counts.merged, 0);
        EXPECT_GT(counts.skipped, 0);
        EXPECT_GT(counts.bi, 0);
        EXPECT_GT(counts.fractional, 0);
        for (int part : { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N })
            EXPECT_GT(counts.parts[part], 0) << "part mode " << part;
        EXPECT_TRUE(streamcheck::decodesTo(run.path, run.decoded));
        EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(run.path, run.decoded));
    }
}

namespace {

// The fade of a picture by per-plane weights (w, offset at denominator d).
Picture fade(const Picture& from, const int weight[3], const int offset[3], int denom)
{
    Picture out = from;
    for (int c = 0; c < 3; c++)
        for (uint8_t& v : out.plane[c])
        {
            const int f = ((v * weight[c] + (1 << (denom - 1))) >> denom) + offset[c];
            v = (uint8_t)(f < 0 ? 0 : f > 255 ? 255 : f);
        }
    return out;
}

} // namespace

// A fade coded with explicit weights: the P picture weights its reference
// (luma and chroma), the B picture both references in both lists; chroma
// weights stay within what the slice header can code exactly.
TEST(SearchStream, WeightedPredictionOfAFadeDecodesToTheReconstruction)
{
    const int width = 192, height = 128, denom = 6;
    std::vector<Picture> clip;
    ASSERT_TRUE(readCrop("dog_352x288_41f.y4m", 96, 80, width, height, { 0 }, clip));
    const int w1[3] = { 48, 56, 40 }, o1[3] = { 12, 9, 30 };
    const int w2[3] = { 36, 48, 30 }, o2[3] = { 24, 16, 44 };
    std::vector<Picture> sources = { clip[0], fade(clip[0], w1, o1, denom), fade(clip[0], w2, o2, denom) };
    for (int c = 1; c < 3; c++)
        ASSERT_LE(std::max(w1[c], w2[c]), maxCodableChromaWeight(denom, std::max(o1[c], o2[c])));

    StreamConfig cfg = searchConfig(width, height);
    cfg.pps.weightedPredFlag = true;
    cfg.pps.weightedBipredFlag = true;
    ThreePictures run;
    codeThreePictures(cfg, sources, ME_HEX, [&](Slice& slice) {
        const bool isB = slice.isInterB();
        for (int l = 0; l < (isB ? 2 : 1); l++)
            for (int r = 0; r < slice.numRefIdx[l]; r++)
                for (int c = 0; c < 3; c++)
                {
                    // P: the source is the fade w1 of the I picture. B: reference 1 (the I
                    // picture) by w2, reference 0 (the P picture) by w2 / w1.
                    const bool fromI = !isB || r == 1;
                    const int w = fromI ? (isB ? w2[c] : w1[c]) : w2[c] * 64 / w1[c];
                    const int o = fromI ? (isB ? o2[c] : o1[c]) : o2[c] - o1[c] * w / 64;
                    slice.weights[l][r][c].set(denom, w, o, true);
                }
        // List 1 weights chroma only: luma takes the inferred identity.
        if (isB)
            for (int r = 0; r < slice.numRefIdx[1]; r++)
                slice.weights[1][r][0].set(denom, 1 << denom, 0, false);
    }, run);
    if (HasFatalFailure())
        return;
    // The predictions follow the fade: far nearer the faded sources than the clip.
    for (int n = 1; n < 3; n++)
        for (int c = 0; c < 3; c++)
        {
            long toFade = 0, toClip = 0;
            for (size_t i = 0; i < run.decoded[(size_t)n].plane[c].size(); i++)
            {
                const int v = run.decoded[(size_t)n].plane[c][i];
                toFade += std::abs(v - sources[(size_t)n].plane[c][i]);
                toClip += std::abs(v - sources[0].plane[c][i]);
            }
            EXPECT_LT(toFade * 4, toClip) << "picture " << n << " plane " << c;
        }
    EXPECT_TRUE(streamcheck::decodesTo(run.path, run.decoded));
    EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(run.path, run.decoded));
}

// The searched pictures deblocked and SAO-filtered by the product (SAO
// deciding against the sources): the decoders reproduce the filtered
// pictures, which differ from the unfiltered ones.
TEST(SearchStream, DeblockedAndSaoFilteredPicturesDecodeToTheFilteredReconstruction)
{
    const int width = 192, height = 128;
    std::vector<Picture> source;
    ASSERT_TRUE(readCrop("dog_352x288_41f.y4m", 96, 80, width, height, { 0, 2, 4 }, source));
    StreamConfig cfg = searchConfig(width, height);
    cfg.sps.sampleAdaptiveOffsetEnabled = true;
    cfg.pps.deblockingFilterDisabled = false;
    filtertest::FilterOptions filter;
    ThreePictures filtered, plain;
    codeThreePictures(cfg, source, ME_HEX, nullptr, filtered, &filter);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(streamcheck::decodesTo(filtered.path, filtered.decoded));
    EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(filtered.path, filtered.decoded));

    cfg.sps.sampleAdaptiveOffsetEnabled = false;
    cfg.pps.deblockingFilterDisabled = true;
    codeThreePictures(cfg, source, ME_HEX, nullptr, plain);
    EXPECT_TRUE(filtered.decoded[1].plane[0] != plain.decoded[1].plane[0]) << "the filters changed nothing";
}
