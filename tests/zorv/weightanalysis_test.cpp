// The explicit weighted-prediction analysis of a slice: weights near
// synthetic fades, the rules that leave planes unweighted, the denominators
// shared across lists, codable chroma records, chroma motion compensation,
// and weighted P and B slices written with the chosen tables, decoded by the
// reference decoder to what the H.265 weighted sample prediction gives.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "tests/zorv/lookahead_driver.h"
#include "tests/support/random.h"
#include "tests/zorv/syntax_stream.h"
#include "zorv/common/common.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/weightprediction.h"

using namespace zorv;
using namespace latest;

namespace {

// The textured pictures with picture k's luma scaled by gain[k] plus
// offset[k] and its chroma scaled by chromaGain[k] (missing entries: 1, 0, 1).
class FadeSource : public PictureSource
{
public:
    FadeSource(int w, int h, int n, std::vector<double> gain, std::vector<int> offset, std::vector<double> chromaGain,
               SyntheticKind kind = SYN_TEXTURE)
        : base_(syntheticSource(kind, w, h, n, 4)), gain_(gain), offset_(offset), chromaGain_(chromaGain)
    {}
    int width() const override { return base_->width(); }
    int height() const override { return base_->height(); }
    int count() const override { return base_->count(); }
    bool fill(int index, PicYuv& pic) override
    {
        if (!base_->fill(index, pic))
            return false;
        const double g = index < (int)gain_.size() ? gain_[index] : 1.0;
        const int o = index < (int)offset_.size() ? offset_[index] : 0;
        const double gc = index < (int)chromaGain_.size() ? chromaGain_[index] : 1.0;
        auto clip = [](double v) { return (pixel)std::max(0.0, std::min(255.0, std::floor(v + 0.5))); };
        for (uint32_t y = 0; y < pic.height; y++)
            for (uint32_t x = 0; x < pic.width; x++)
            {
                pixel& s = pic.planeOrigin[0][y * pic.stride + x];
                s = clip(s * g + o);
            }
        if (pic.csp != Chroma400)
            for (int c = 1; c < 3; c++)
                for (uint32_t y = 0; y < pic.height >> pic.chromaShiftV; y++)
                    for (uint32_t x = 0; x < pic.width >> pic.chromaShiftH; x++)
                    {
                        pixel& s = pic.planeOrigin[c][y * pic.strideC + x];
                        s = clip(s * gc);
                    }
        return true;
    }

private:
    std::unique_ptr<PictureSource> base_;
    std::vector<double> gain_;
    std::vector<int> offset_;
    std::vector<double> chromaGain_;
};

zorv_param weightParam(int csp = 1)
{
    zorv_param p = lookaheadParam(128, 96, csp);
    p.weightp = 1;
    p.weightb = 1;
    p.aqMode = 0;
    p.cutree = 0;
    p.bframes = 3;
    configureForLookahead(p);
    return p;
}

// Analysis of picture `cur` as a P slice from picture ref0 (and, for a B
// slice, ref1 in list 1), with the lookahead's list-0 vectors searched
// unless told otherwise.
struct Analysed
{
    PreparedWindow w;
    Slice slice;
    Analysed(const zorv_param& p, PictureSource& src, int cur, int ref0, int ref1 = -1, bool search = true)
        : w(p, src, src.count())
    {
        if (search)
        {
            CostEstimateGroup g(*w.driver.lookahead, w.window);
            const int lo = std::min(ref0, cur);
            if (cur - lo <= p.bframes + 1)
                g.singleCost(lo, cur, cur);
        }
        slice.sliceType = ref1 < 0 ? P_SLICE : B_SLICE;
        slice.poc = cur;
        slice.refFrames[0][0] = w.frames[ref0];
        slice.numRefIdx[0] = 2;
        slice.numRefIdx[1] = ref1 < 0 ? 0 : 1;
        if (ref1 >= 0)
            slice.refFrames[1][0] = w.frames[ref1];
        // Left over from an earlier picture.
        for (int l = 0; l < 2; l++)
            for (int r = 0; r < 2; r++)
                for (int c = 0; c < 3; c++)
                    slice.weights[l][r][c].set(3, 77, 9, true);
    }
    void run()
    {
        Frame& f = *w.frames[slice.poc];
        std::vector<pixel> scratch(weightScratchSamples(*f.fencPic));
        weightAnalyse(slice, f, w.driver.param, scratch.data());
    }
    const WeightParam& at(int list, int plane, int ref = 0) const { return slice.weights[list][ref][plane]; }
};

::testing::AssertionResult codable(const WeightParam& wp, bool chroma)
{
    const int d = (int)wp.log2WeightDenom;
    if (d < 0 || d > 7 || wp.weight - (1 << d) < -128 || wp.weight - (1 << d) > 127)
        return ::testing::AssertionFailure() << "weight " << wp.weight << " denominator " << d;
    if (wp.offset < -128 || wp.offset > 127)
        return ::testing::AssertionFailure() << "offset " << wp.offset;
    if (chroma && wp.weight > maxCodableChromaWeight((uint32_t)d, wp.offset))
        return ::testing::AssertionFailure() << "chroma weight " << wp.weight << " past the codable limit";
    return ::testing::AssertionSuccess();
}

TEST(WeightAnalyse, IdenticalPicturesAreLeftUnweightedWithoutALogLine)
{
    FadeSource src(128, 96, 2, {}, {}, {});
    zorv_param p = weightParam();
    p.logLevel = ZORV_LOG_FULL;
    Analysed a(p, src, 1, 0);
    testing::internal::CaptureStderr();
    a.run();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("poc:"), std::string::npos) << log;
    for (int c = 0; c < 3; c++)
    {
        EXPECT_FALSE(a.at(0, c).present);
        EXPECT_EQ(a.at(0, c).weight, 1 << a.at(0, c).log2WeightDenom);
        EXPECT_EQ(a.at(0, c).offset, 0);
    }
    EXPECT_EQ(a.at(0, 0).log2WeightDenom, 7u);
    // Reference 1 shares the denominators, unweighted.
    EXPECT_FALSE(a.at(0, 0, 1).present);
    EXPECT_EQ(a.at(0, 0, 1).log2WeightDenom, a.at(0, 0).log2WeightDenom);
    EXPECT_EQ(a.at(0, 1, 1).log2WeightDenom, a.at(0, 1).log2WeightDenom);
}

struct FadeCase
{
    const char* name;
    double gain;
    int offset;
    double chromaGain;
    bool lumaPresent, chromaPresent;
};

const FadeCase fadeCases[] = {
    { "LumaGain", 0.8, 0, 1.0, true, false },
    { "LumaOffset", 1.0, 20, 1.0, true, false },
    { "LumaAndChromaGain", 0.85, 0, 0.7, true, true },
    { "Brightening", 1.25, -10, 1.3, true, true },
};

class Fades : public ::testing::TestWithParam<FadeCase>
{
};

TEST_P(Fades, WeightsFollowTheFade)
{
    const FadeCase& c = GetParam();
    // Picture 0 is the reference; picture 1 the faded one.
    FadeSource src(128, 96, 2, { 1.0, c.gain }, { 0, c.offset }, { 1.0, c.chromaGain });
    zorv_param p = weightParam();
    p.logLevel = ZORV_LOG_FULL;
    Analysed a(p, src, 1, 0);
    testing::internal::CaptureStderr();
    a.run();
    const std::string log = testing::internal::GetCapturedStderr();

    const WeightParam& y = a.at(0, 0);
    ASSERT_EQ(y.present, c.lumaPresent);
    EXPECT_TRUE(codable(y, false));
    EXPECT_NEAR((double)y.weight / (1 << y.log2WeightDenom), c.gain, 0.06);
    EXPECT_NEAR(y.offset, c.offset, 4);
    for (int ch = 1; ch < 3; ch++)
    {
        const WeightParam& cw = a.at(0, ch);
        EXPECT_EQ(cw.present, c.chromaPresent) << "plane " << ch;
        EXPECT_TRUE(codable(cw, true));
        if (c.chromaPresent)
        {
            EXPECT_NEAR((double)cw.weight / (1 << cw.log2WeightDenom) + cw.offset / 128.0, c.chromaGain, 0.08);
        }
    }

    // The full-level line: the list's present planes, padded to 80.
    char head[64];
    snprintf(head, sizeof(head), "zorv [full]: poc: 1 weights: [L0:R0 Y{%d/%d%+d}", y.weight,
             1 << y.log2WeightDenom, y.offset);
    ASSERT_EQ(log.find(head), 0u) << log;
    EXPECT_EQ(log.find("U{") != std::string::npos, c.chromaPresent) << log;
    const std::string text = log.substr(strlen("zorv [full]: "));
    EXPECT_GE(text.size(), 81u) << "padded line";
    EXPECT_EQ(text.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Cases, Fades, ::testing::ValuesIn(fadeCases),
                         [](const ::testing::TestParamInfo<FadeCase>& i) { return std::string(i.param.name); });

TEST(WeightAnalyse, HalfGainIsStoredOnTheSmallestDenominatorWhichListOneShares)
{
    // Luma halved: weight 64 of 128 found in list 0, stored as 1 / 2^1; the
    // B slice's list 1 then works on denominator 1.
    FadeSource src(128, 96, 3, { 1.0, 0.5, 0.5 }, {}, {});
    zorv_param p = weightParam();
    Analysed a(p, src, 1, 0, 2);
    a.run();
    const WeightParam& y0 = a.at(0, 0);
    ASSERT_TRUE(y0.present);
    EXPECT_EQ(y0.log2WeightDenom, 1u);
    EXPECT_EQ(y0.weight, 1);
    EXPECT_NEAR(y0.offset, 0, 1);
    EXPECT_EQ(a.at(1, 0).log2WeightDenom, 1u);
    EXPECT_FALSE(a.at(1, 0).present) << "the list-1 reference has the same statistics";
}

TEST(WeightAnalyse, MonochromeAnalysesOnlyLuma)
{
    FadeSource src(128, 96, 2, { 1.0, 0.8 }, {}, {});
    zorv_param p = weightParam(0);
    Analysed a(p, src, 1, 0);
    a.run();
    EXPECT_TRUE(a.at(0, 0).present);
    for (int c = 1; c < 3; c++)
    {
        EXPECT_FALSE(a.at(0, c).present);
        EXPECT_EQ(a.at(0, c).log2WeightDenom, 7u);
        EXPECT_EQ(a.at(0, c).weight, 128);
    }
}

TEST(WeightAnalyse, UnsearchedDistancesCompareColocatedBlocks)
{
    // Without vectors the analysis compares co-located blocks, as with
    // searched zero vectors; only searched vectors extend the reference's
    // chroma borders.
    FadeSource src(128, 96, 2, { 1.0, 0.8 }, { 0, 5 }, { 1.0, 0.75 });
    zorv_param p = weightParam();
    Analysed unsearched(p, src, 1, 0, -1, false);
    unsearched.run();
    EXPECT_FALSE(unsearched.w.frames[0]->chromaExtended);

    Analysed zero(p, src, 1, 0, -1, false);
    Lowres& lr = zero.w.at(1);
    for (int i = 0; i < zero.w.W() * zero.w.H(); i++)
        lr.mvs[0][0][i] = MV(0, 0);
    zero.run();
    EXPECT_TRUE(zero.w.frames[0]->chromaExtended);
    for (int c = 0; c < 3; c++)
    {
        const WeightParam& u = unsearched.at(0, c);
        const WeightParam& z = zero.at(0, c);
        EXPECT_EQ(u.present, z.present) << c;
        EXPECT_EQ(u.weight, z.weight) << c;
        EXPECT_EQ(u.offset, z.offset) << c;
        EXPECT_EQ(u.log2WeightDenom, z.log2WeightDenom) << c;
    }
    EXPECT_TRUE(unsearched.at(0, 0).present);
}

TEST(WeightAnalyse, LargeChromaGainKeepsEveryRecordCodable)
{
    // Chroma seven times brighter than a dark reference lowers the chroma
    // denominator to 4, where the weights the statistics suggest (about 112)
    // have no exact offset delta: only codable weights are tried.
    FadeSource src(128, 96, 2, { 1.0, 0.9 }, {}, { 0.1, 0.7 });
    zorv_param p = weightParam();
    Analysed a(p, src, 1, 0);
    a.run();
    ASSERT_TRUE(a.at(0, 0).present);
    EXPECT_LE(a.at(0, 1).log2WeightDenom, 4u);
    for (int c = 1; c < 3; c++)
    {
        EXPECT_TRUE(codable(a.at(0, c), true)) << "plane " << c;
    }
}

TEST(WeightAnalyse, BlackReferenceGivesWeightZero)
{
    // A black reference has mean 0: the clamped offset meets weight 0.
    FadeSource src(128, 96, 2, { 0.0, 1.0 }, { 0, 60 }, {});
    zorv_param p = weightParam();
    Analysed a(p, src, 1, 0);
    a.run();
    const WeightParam& y = a.at(0, 0);
    EXPECT_TRUE(codable(y, false));
    if (y.present)
    {
        EXPECT_EQ(y.weight, 0);
        EXPECT_EQ(y.offset, 127);
    }
}

TEST(WeightAnalyse, EncodersSharingAReferenceExtendItsChromaOnce)
{
    // Two pictures analysed at once against one reference: the chroma
    // borders are extended before either reads them, and each result is
    // the one a lone analysis gives.
    FadeSource src(128, 96, 3, { 1.0, 0.8, 0.7 }, {}, { 1.0, 0.7, 0.6 }, SYN_PAN);
    zorv_param p = weightParam();
    Analysed one(p, src, 1, 0), two(p, src, 2, 0);
    Analysed lone(p, src, 1, 0);
    two.slice.refFrames[0][0] = one.w.frames[0];
    PicYuv& shared = *one.w.frames[0]->fencPic;
    for (int c = 1; c < 3; c++)
        for (uint32_t y = 0; y < shared.height >> shared.chromaShiftV; y++)
            shared.planeOrigin[c][(int)y * shared.strideC - 1] ^= 0xFF;   // a stale margin
    std::thread t1([&] { one.run(); });
    std::thread t2([&] { two.run(); });
    t1.join();
    t2.join();
    lone.run();
    EXPECT_TRUE(one.w.frames[0]->chromaExtended);
    for (int c = 0; c < 3; c++)
    {
        EXPECT_EQ(one.at(0, c).weight, lone.at(0, c).weight) << c;
        EXPECT_EQ(one.at(0, c).offset, lone.at(0, c).offset) << c;
    }
    const PicYuv& ref = *one.w.frames[0]->fencPic;
    for (int c = 1; c < 3; c++)
    {
        const pixel* row = ref.planeOrigin[c];
        EXPECT_EQ(row[-1], row[0]) << "left border of plane " << c;
        EXPECT_EQ(row[-(int)ref.chromaMarginX], row[0]);
    }
}

// ---- chroma motion compensation -------------------------------------------------------------

// H.265 chroma interpolation of an 8-bit sample at eighth-sample position
// (8 x + fx, 8 y + fy), clamping coordinates to the plane.
int chromaSample(const std::vector<int>& plane, int w, int h, int x8, int y8)
{
    static const int taps[8][4] = { { 0, 64, 0, 0 },    { -2, 58, 10, -2 }, { -4, 54, 16, -2 }, { -6, 46, 28, -4 },
                                    { -4, 36, 36, -4 }, { -4, 28, 46, -6 }, { -2, 16, 54, -4 }, { -2, 10, 58, -2 } };
    const int xi = x8 >> 3, yi = y8 >> 3, fx = x8 & 7, fy = y8 & 7;
    auto at = [&](int x, int y) {
        return plane[(size_t)std::max(0, std::min(h - 1, y)) * w + std::max(0, std::min(w - 1, x))];
    };
    if (!fx && !fy)
        return at(xi, yi);
    if (!fy)
    {
        int s = 0;
        for (int k = 0; k < 4; k++)
            s += taps[fx][k] * at(xi + k - 1, yi);
        return std::max(0, std::min(255, (s + 32) >> 6));
    }
    if (!fx)
    {
        int s = 0;
        for (int k = 0; k < 4; k++)
            s += taps[fy][k] * at(xi, yi + k - 1);
        return std::max(0, std::min(255, (s + 32) >> 6));
    }
    int s = 0;
    for (int r = 0; r < 4; r++)
    {
        int hsum = 0;
        for (int k = 0; k < 4; k++)
            hsum += taps[fx][k] * at(xi + k - 1, yi + r - 1);
        s += taps[fy][r] * hsum;   // 8-bit: the horizontal pass keeps all bits
    }
    return std::max(0, std::min(255, (s + 2048) >> 12));
}

TEST(McChroma, BlocksFollowTheirHalfResolutionVectors)
{
    for (int csp : { 1, 2, 3 })
    {
        SCOPED_TRACE(testing::Message() << "csp " << csp);
        const int hs = csp == 3 ? 0 : 1, vs = csp == 1 ? 1 : 0;
        const int w = 64 >> hs, h = 48 >> vs;                    // a 64 x 48 luma picture
        const int gridW = 4, gridH = 3, bw = 16 >> hs, bh = 16 >> vs;
        const int margin = 32, stride = w + 2 * margin;
        std::vector<pixel> buf((size_t)stride * (h + 2 * margin)), out(buf.size(), 0);
        std::vector<int> plane((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                plane[(size_t)y * w + x] = (x * 37 + y * 11 + (x * y) % 23) & 255;
        pixel* ref = buf.data() + margin * stride + margin;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ref[y * stride + x] = (pixel)plane[(size_t)y * w + x];
        zorv_param p = weightParam(csp);
        zorv_setup_primitives(&p);
        extendPicBorder(ref, stride, w, h, margin, margin);
        std::vector<MV> mvs(gridW * gridH);
        testsupport::Random rnd(csp);
        for (MV& m : mvs)
            m = MV((int16_t)rnd.range(-16, 16), (int16_t)rnd.range(-16, 16));   // inside the clip range
        WeightCache cache = { nullptr, 1, csp, hs, vs, gridW, gridH };
        mcChroma(out.data() + margin * stride + margin, ref, stride, mvs.data(), cache, h, w);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                const MV m = mvs[(y / bh) * gridW + x / bw];
                // Half-resolution quarter samples are full-resolution half
                // samples: twice the vector in quarters of the chroma plane
                // (halved where chroma is subsampled), in eighths twice that.
                const int x8 = 8 * x + 2 * (int)std::floor(2.0 * m.x / (1 << hs));
                const int y8 = 8 * y + 2 * (int)std::floor(2.0 * m.y / (1 << vs));
                ASSERT_EQ(out[(size_t)(margin + y) * stride + margin + x], chromaSample(plane, w, h, x8, y8))
                    << "sample (" << x << ", " << y << ") mv (" << m.x << ", " << m.y << ")";
            }
    }
}

// ---- weighted slices through the decoder ----------------------------------------------------

// H.265 weighted sample prediction of an 8-bit full-sample reference
// sample: one list, or the average of two.
int weighOne(int ref, const WeightParam& w)
{
    const int wd = (int)w.log2WeightDenom + 6;
    const int v = w.present ? (((ref << 6) * w.weight + (1 << (wd - 1))) >> wd) + w.offset : ref;
    return std::max(0, std::min(255, v));
}

int weighTwo(int ref0, int ref1, const WeightParam& w0, const WeightParam& w1, int denom)
{
    const int wd = denom + 6;
    const int a = w0.present ? w0.weight : 1 << denom, oa = w0.present ? w0.offset : 0;
    const int b = w1.present ? w1.weight : 1 << denom, ob = w1.present ? w1.offset : 0;
    const int v = ((ref0 << 6) * a + (ref1 << 6) * b + (oa + ob + 1) * (1 << wd)) >> (wd + 1);
    return std::max(0, std::min(255, v));
}

streamcheck::Picture filledPicture(const syntaxtest::StreamConfig& cfg, const int value[3])
{
    streamcheck::Picture pic((int)cfg.sps.picWidthInLumaSamples, (int)cfg.sps.picHeightInLumaSamples,
                             cfg.sps.chromaFormatIdc, (uint8_t)value[0]);
    for (int c = 1; c < pic.numPlanes(); c++)
        std::fill(pic.plane[c].begin(), pic.plane[c].end(), (uint8_t)value[c]);
    return pic;
}

TEST(WeightedSlices, ChosenTablesDecodeToTheWeightedPrediction)
{
    for (int csp : { 0, 1 })
    {
        SCOPED_TRACE(testing::Message() << "csp " << csp);
        // The tables: a P picture fading from its reference, and a B
        // picture between a faded and a brighter reference.
        zorv_param p = weightParam(csp);
        FadeSource fadeP(128, 96, 2, { 1.0, 0.8 }, { 0, 6 }, { 1.0, 0.6 });
        Analysed ap(p, fadeP, 1, 0);
        ap.run();
        FadeSource fadeB(128, 96, 3, { 0.7, 1.0, 1.3 }, { 10, 0, -20 }, { 0.5, 1.0, 1.4 });
        Analysed ab(p, fadeB, 1, 0, 2);
        ab.run();
        ASSERT_TRUE(ap.at(0, 0).present);
        ASSERT_TRUE(ab.at(0, 0).present || ab.at(1, 0).present);

        syntaxtest::StreamConfig cfg(32, 32, csp);
        cfg.pps.weightedPredFlag = true;
        cfg.pps.weightedBipredFlag = true;
        cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 3;
        syntaxtest::Sequence seq(cfg);
        Slice slice;
        syntaxtest::writeIdr(seq, slice);   // mid-grey

        syntaxtest::makeInter(slice, P_SLICE, 1, { -1 }, 1, 0);
        for (int c = 0; c < 3; c++)
            slice.weights[0][0][c] = ap.at(0, c);
        int pv[3];
        for (int c = 0; c < 3; c++)
            pv[c] = weighOne(128, ap.at(0, c));
        seq.picture(slice, true, filledPicture(cfg, pv));

        // Skipped CUs of the B slice take both lists' reference 0, here the
        // P picture twice.
        syntaxtest::makeInter(slice, B_SLICE, 2, { -1, -2 }, 1, 1);
        for (int l = 0; l < 2; l++)
            for (int c = 0; c < 3; c++)
                slice.weights[l][0][c] = ab.at(l, c);
        int bv[3];
        for (int c = 0; c < 3; c++)
            bv[c] = weighTwo(pv[c], pv[c], ab.at(0, c), ab.at(1, c), (int)ab.at(0, c).log2WeightDenom);
        seq.picture(slice, true, filledPicture(cfg, bv));

        streamcheck::Trace t;
        const std::string path = seq.save("weighted.hevc");
        EXPECT_TRUE(streamcheck::traceHeaders(path, t)) << "every table value in range";
        EXPECT_TRUE(streamcheck::decodesTo(path, seq.expected));
    }
}

} // namespace
