// Block-cost, copy, residual and averaging kernels of every table entry,
// against plain models of their formulas on random and extreme inputs.
#include "tests/zorv/primitives_support.h"
#include "tests/zorv/support/hadamard.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <type_traits>

using namespace primtest;
using testsupport::modelSa8d;
using testsupport::modelSatd;
using testsupport::rawHadamard;
using zorv::primitives;

namespace {

// ---- Models -------------------------------------------------------------------

int modelSad(const pixel* a, int sa, const pixel* b, int sb, int w, int h)
{
    int sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            sum += abs(a[y * sa + x] - b[y * sb + x]);
    return sum;
}


// Texture energy of the n x n tile at (x0, y0) against a zero block.
int modelEnergy(const pixel* a, int sa, int x0, int y0, int n)
{
    static const pixel zeros[64 * 64] = { 0 };
    int s = 0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            s += a[(y0 + y) * sa + x0 + x];
    int r = rawHadamard(a, sa, zeros, 64, x0, y0, n);
    return (n == 4 ? r >> 1 : (r + 2) >> 2) - (s >> 2);
}

int modelPsy(const pixel* a, int sa, const pixel* b, int sb, int w, int h)
{
    int n = w == 4 ? 4 : 8;
    int sum = 0;
    for (int y = 0; y < h; y += n)
        for (int x = 0; x < w; x += n)
            sum += abs(modelEnergy(a, sa, x, y, n) - modelEnergy(b, sb, x, y, n));
    return sum;
}

int modelSsePixel(const pixel* a, int sa, const pixel* b, int sb, int w, int h)
{
    int sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            int d = a[y * sa + x] - b[y * sb + x];
            sum += d * d;
        }
    return sum;
}

// ---- Two-block costs ------------------------------------------------------------

typedef std::function<int(const pixel*, int, const pixel*, int, int, int)> CostModel;

struct CostEntry
{
    std::string name;
    zorv::pixelcmp_t cmp;      // one of the int-returning slots
    zorv::pixel_sse_t sse;     // or the sse slot
    int w, h;
    CostModel model;           // empty for a slot without a model
};

// Every slot of the comparison families whose block has sides of a multiple
// of 4 (the others are null, checked by the table test), with the model of
// its member.
std::vector<CostEntry> costEntries()
{
    const std::map<std::string, CostModel> models = {
        { "sad", modelSad }, { "satd", modelSatd }, { "sa8d", modelSa8d },
        { "psyCost_pp", modelPsy }, { "sse_pp", modelSsePixel },
    };
    std::vector<CostEntry> list;
    auto add = [&](const zorv::SlotId& id, zorv::pixelcmp_t cmp, zorv::pixel_sse_t sse) {
        const Block b = slotBlock(id);
        if (id.csp == zorv::Chroma400 || b.w % 4 || b.h % 4)
            return;
        auto model = models.find(id.member);
        list.push_back({ slotName(id), cmp, sse, b.w, b.h, model == models.end() ? CostModel() : model->second });
    };
    zorv::forEachSlot(
        [&](const zorv::SlotId& id, auto family, auto slot) {
            if constexpr (std::is_same<decltype(family), zorv::slotfamily::pixelcmp>::value)
                add(id, slot, nullptr);
            else if constexpr (std::is_same<decltype(family), zorv::slotfamily::pixel_sse>::value)
                add(id, nullptr, slot);
        },
        portable());
    return list;
}

TEST(PixelKernels, BlockCostsMatchTheirFormulasForEveryEntry)
{
    Random rnd(1);
    PixelPlane a, b;
    for (const CostEntry& e : costEntries())
    {
        ASSERT_TRUE(e.cmp || e.sse) << e.name << " is null";
        ASSERT_TRUE(e.model) << e.name << " has no model";
        for (int pattern = 0; pattern < PatternCount; pattern++)
        {
            fillPattern(a, e.w, e.h, pattern, false, rnd, 0, 255);
            fillPattern(b, e.w, e.h, pattern, true, rnd, 0, 255);
            if (pattern == AllZero || pattern == AllMax)
                fillPattern(b, e.w, e.h, pattern == AllZero ? AllMax : AllZero, false, rnd, 0, 255);
            int expect = e.model(a.origin(), a.kStride, b.origin(), b.kStride, e.w, e.h);
            int got = e.cmp ? e.cmp(a.origin(), a.kStride, b.origin(), b.kStride)
                            : (int)e.sse(a.origin(), a.kStride, b.origin(), b.kStride);
            EXPECT_EQ(expect, got) << e.name << ", " << patternName(pattern);
        }
    }
}

TEST(PixelKernels, BlockCostsHonourIndependentAndNegativeStrides)
{
    // The same blocks stored packed, with a wide stride, and bottom-up.
    Random rnd(2);
    const EncoderPrimitives& p = portable();
    for (const Shape& s : lumaShapes())
    {
        std::vector<pixel> packedA(s.w * s.h), packedB(s.w * s.h), wide(s.h * 100), flipped(s.w * s.h);
        for (auto& v : packedA)
            v = (pixel)rnd.range(0, 255);
        for (auto& v : packedB)
            v = (pixel)rnd.range(0, 255);
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
            {
                wide[y * 100 + x] = packedB[y * s.w + x];
                flipped[(s.h - 1 - y) * s.w + x] = packedA[y * s.w + x];
            }
        const pixel* aUp = flipped.data() + (s.h - 1) * s.w;
        for (auto slot : { p.partition[s.index].sad, p.partition[s.index].satd })
            EXPECT_EQ(slot(packedA.data(), s.w, packedB.data(), s.w), slot(aUp, -s.w, wide.data(), 100))
                << sizeName(s.w, s.h);
    }
}

TEST(PixelKernels, HadamardCostsOfKnownBlocks)
{
    const EncoderPrimitives& p = portable();
    PixelPlane a, b;
    std::fill(a.data.begin(), a.data.end(), 7);
    b.data = a.data;
    EXPECT_EQ(0, p.partition[zorv::Shape64x64].satd(a.origin(), a.kStride, b.origin(), b.kStride));

    *b.at(2, 1) = 8;
    EXPECT_EQ(8, p.partition[zorv::Shape4x4].satd(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(16, p.block[zorv::Square8x8].sa8d(a.origin(), a.kStride, b.origin(), b.kStride));

    std::fill(a.data.begin(), a.data.end(), 255);
    std::fill(b.data.begin(), b.data.end(), 0);
    EXPECT_EQ(2040, p.partition[zorv::Shape4x4].satd(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(4080, p.block[zorv::Square8x8].sa8d(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(522240, p.partition[zorv::Shape64x64].satd(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(261120, p.block[zorv::Square64x64].sa8d(a.origin(), a.kStride, b.origin(), b.kStride));
    // The 4x4 sa8d slot is the halved SATD, not a quartered value.
    EXPECT_EQ(2040, p.block[zorv::Square4x4].sa8d(a.origin(), a.kStride, b.origin(), b.kStride));
}

TEST(PixelKernels, Sa8d16x16RoundsOncePerBlock)
{
    // Find an 8x8 difference block whose raw Hadamard sum is 4k + 2 and tile
    // it four times: one rounding gives 4k + 2, rounding per tile 4k + 4.
    Random rnd(3);
    const EncoderPrimitives& p = portable();
    PixelPlane a, b;
    std::fill(b.data.begin(), b.data.end(), 0);
    int raw = 0;
    for (int tries = 0; tries < 1000; tries++)
    {
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                *a.at(x, y) = (pixel)rnd.range(0, 3);
        raw = rawHadamard(a.origin(), a.kStride, b.origin(), b.kStride, 0, 0, 8);
        if (raw % 4 == 2)
            break;
    }
    ASSERT_EQ(2, raw % 4);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            *a.at(x, y) = *a.at(x & 7, y & 7);
    EXPECT_EQ(raw, p.block[zorv::Square16x16].sa8d(a.origin(), a.kStride, b.origin(), b.kStride));
    // The 4:2:2 8x16 chroma block rounds per 8x8 tile: 2 (k + 1).
    EXPECT_EQ(2 * ((raw + 2) >> 2),
              p.chromaFormat[zorv::Chroma422].block[zorv::Square16x16].sa8d(a.origin(), a.kStride, b.origin(), b.kStride));
}

TEST(PixelKernels, PsyCostOfKnownBlocks)
{
    const EncoderPrimitives& p = portable();
    PixelPlane a, b;
    std::fill(a.data.begin(), a.data.end(), 40);
    std::fill(b.data.begin(), b.data.end(), 10);
    // Flat blocks: no 8x8 texture; a 4x4 flat block keeps 4v of DC residue.
    EXPECT_EQ(0, p.block[zorv::Square8x8].psyCost_pp(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(120, p.block[zorv::Square4x4].psyCost_pp(a.origin(), a.kStride, b.origin(), b.kStride));

    std::fill(a.data.begin(), a.data.end(), 0);
    std::fill(b.data.begin(), b.data.end(), 0);
    *a.at(3, 5) = 255;
    EXPECT_EQ(4017, p.block[zorv::Square8x8].psyCost_pp(a.origin(), a.kStride, b.origin(), b.kStride));

    // Texture moved from one tile to another costs both tiles, not 0.
    PixelPlane s, r;
    std::fill(s.data.begin(), s.data.end(), 0);
    std::fill(r.data.begin(), r.data.end(), 0);
    *s.at(3, 5) = 255;
    *r.at(11, 13) = 255;
    EXPECT_EQ(2 * 4017, p.block[zorv::Square16x16].psyCost_pp(s.origin(), s.kStride, r.origin(), r.kStride));
}

// The tile energy mode decision forms once per source block: each tile's
// value is the formula's, and the psycho-visual cost of every block of 8x8
// and larger is the sum of its tiles' energy differences.
TEST(PixelKernels, TileEnergiesMatchTheFormulaAndAddUpToThePsyCost)
{
    Random rnd(5);
    const EncoderPrimitives& p = portable();
    PixelPlane a, b;
    for (int q = zorv::Square8x8; q <= zorv::Square64x64; q++)
    {
        const int n = 4 << q;
        for (int pattern = 0; pattern < PatternCount; pattern++)
        {
            fillPattern(a, n, n, pattern, false, rnd, 0, 255);
            fillPattern(b, n, n, pattern, true, rnd, 0, 255);
            if (pattern == AllZero || pattern == AllMax)
                fillPattern(b, n, n, pattern == AllZero ? AllMax : AllZero, false, rnd, 0, 255);
            int sum = 0;
            for (int y = 0; y < n; y += 8)
                for (int x = 0; x < n; x += 8)
                {
                    const int ea = zorv::psyEnergy8x8(a.at(x, y), a.kStride);
                    const int eb = zorv::psyEnergy8x8(b.at(x, y), b.kStride);
                    EXPECT_EQ(modelEnergy(a.origin(), a.kStride, x, y, 8), ea)
                        << sizeName(n, n) << ", " << patternName(pattern) << ", tile " << x << "," << y;
                    EXPECT_EQ(modelEnergy(b.origin(), b.kStride, x, y, 8), eb)
                        << sizeName(n, n) << ", " << patternName(pattern) << ", tile " << x << "," << y;
                    sum += abs(ea - eb);
                }
            EXPECT_EQ(p.block[q].psyCost_pp(a.origin(), a.kStride, b.origin(), b.kStride), sum)
                << sizeName(n, n) << ", " << patternName(pattern);
        }
    }
}

TEST(PixelKernels, SadOfExtremeBlocks)
{
    const EncoderPrimitives& p = portable();
    PixelPlane a, b;
    std::fill(a.data.begin(), a.data.end(), 255);
    std::fill(b.data.begin(), b.data.end(), 0);
    EXPECT_EQ(4080, p.partition[zorv::Shape4x4].sad(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(1044480, p.partition[zorv::Shape64x64].sad(a.origin(), a.kStride, b.origin(), b.kStride));
    EXPECT_EQ(266342400u, p.block[zorv::Square64x64].sse_pp(a.origin(), a.kStride, b.origin(), b.kStride));
}

TEST(PixelKernels, MultiCandidateSadEqualsSingleSadAndWritesOnlyItsResults)
{
    Random rnd(4);
    const EncoderPrimitives& p = portable();
    PixelPlane refs[4];
    std::vector<pixel> fenc(64 * 64);
    for (const Shape& s : lumaShapes())
        for (int pattern = 0; pattern < PatternCount; pattern++)
        {
            PixelPlane src;
            fillPattern(src, s.w, s.h, pattern, false, rnd, 0, 255);
            for (auto& v : fenc)
                v = (pixel)rnd.range(0, 255);
            for (int y = 0; y < s.h; y++)
                for (int x = 0; x < s.w; x++)
                    fenc[y * 64 + x] = *src.at(x, y);
            for (int k = 0; k < 4; k++)
                fillPattern(refs[k], s.w, s.h, pattern, k & 1, rnd, 0, 255);
            int32_t res[5] = { -7, -7, -7, -7, -7 };
            p.partition[s.index].sad_x3(fenc.data(), refs[0].origin(), refs[1].origin(), refs[2].origin(),
                                        refs[0].kStride, res);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(modelSad(fenc.data(), 64, refs[k].origin(), refs[k].kStride, s.w, s.h), res[k])
                    << "sad_x3 " << sizeName(s.w, s.h) << ", " << patternName(pattern);
            EXPECT_EQ(-7, res[3]);
            p.partition[s.index].sad_x4(fenc.data(), refs[0].origin(), refs[1].origin(), refs[2].origin(),
                                        refs[3].origin(), refs[0].kStride, res);
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(modelSad(fenc.data(), 64, refs[k].origin(), refs[k].kStride, s.w, s.h), res[k])
                    << "sad_x4 " << sizeName(s.w, s.h) << ", " << patternName(pattern);
            EXPECT_EQ(-7, res[4]);
        }
}

// ---- Single-block measures -------------------------------------------------------------

TEST(PixelKernels, VarianceAndSumsOfSquares)
{
    Random rnd(5);
    const EncoderPrimitives& p = portable();
    for (int q = 0; q < 5; q++)
    {
        int n = 4 << q;
        for (int pattern = 0; pattern < PatternCount; pattern++)
        {
            PixelPlane pix;
            fillPattern(pix, n, n, pattern, false, rnd, 0, 255);
            uint64_t sum = 0, sqr = 0;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                {
                    sum += *pix.at(x, y);
                    sqr += *pix.at(x, y) * *pix.at(x, y);
                }
            EXPECT_EQ(sum + (sqr << 32), p.block[q].var(pix.origin(), pix.kStride)) << n << ", " << patternName(pattern);

            // Residual-like 16-bit samples up to the valid bound of 1023.
            ShortPlane a, b;
            fillPattern(a, n, n, pattern, false, rnd, -512, 511);
            fillPattern(b, n, n, pattern, true, rnd, -512, 511);
            uint64_t ssd = 0, sse = 0;
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                {
                    int d = *a.at(x, y) - *b.at(x, y);
                    sse += d * d;
                    ssd += *a.at(x, y) * *a.at(x, y);
                }
            EXPECT_EQ(sse, p.block[q].sse_ss(a.origin(), a.kStride, b.origin(), b.kStride)) << n;
            EXPECT_EQ(ssd, p.block[q].ssd_s(a.origin(), a.kStride)) << n;
        }
    }
    std::vector<pixel> ramp(16);
    for (int i = 0; i < 16; i++)
        ramp[i] = (pixel)i;
    EXPECT_EQ((1240ull << 32) + 120, p.block[zorv::Square4x4].var(ramp.data(), 4));

    std::vector<int16_t> low(64 * 64, -1023);
    EXPECT_EQ(4286582784u, p.block[zorv::Square64x64].ssd_s(low.data(), 64));
    // 16-bit samples are signed: -1 against 1 contributes 4.
    std::vector<int16_t> minusOne(16, -1), plusOne(16, 1);
    EXPECT_EQ(64u, p.block[zorv::Square4x4].sse_ss(minusOne.data(), 4, plusOne.data(), 4));
    EXPECT_EQ(16u, p.block[zorv::Square4x4].ssd_s(minusOne.data(), 4));
}

// Outside the valid range the portable 16-bit kernel still returns the exact
// sum modulo 2^32: a difference of 32767 - (-32768) = 65535 squares to
// 2^32 - 131071, and sixteen of them wrap to 2^32 - 16 x 131071.
TEST(PixelKernels, SixteenBitSquaredErrorWrapsBeyondTheValidRange)
{
    const EncoderPrimitives& p = portable();
    std::vector<int16_t> top(16, 32767), bottom(16, -32768), same(16, 32767);
    same[9] = -32768;
    EXPECT_EQ(4294836225u, p.block[zorv::Square4x4].sse_ss(top.data(), 4, same.data(), 4));
    EXPECT_EQ(4292870160u, p.block[zorv::Square4x4].sse_ss(top.data(), 4, bottom.data(), 4));
    EXPECT_EQ(4292870160u, p.block[zorv::Square4x4].sse_ss(bottom.data(), 4, top.data(), 4));
}

// ---- Copies, fills and layout conversions ---------------------------------------------

// A kernel writing a w x h block of a plane from source planes, and its model.
struct WriteEntry
{
    std::string name;
    int w, h;
    std::function<void(pixel* dst, int16_t* dst16, const pixel* s0, const pixel* s1, const int16_t* t0,
                       const int16_t* t1, int stride)> run;
    std::function<int(const pixel* s0, const pixel* s1, const int16_t* t0, const int16_t* t1, int offset)> model;
    bool toPixels; // writes dst (else dst16)
    int lo, hi;    // range of the 16-bit sources
};

// Every slot of the copy, residual, reconstruction and averaging families
// (4:0:0 has none), with its model.
std::vector<WriteEntry> writeEntries()
{
    std::vector<WriteEntry> list;
    auto copyPP = [](const pixel* s0, const pixel*, const int16_t*, const int16_t*, int o) { return (int)s0[o]; };
    auto copySP = [](const pixel*, const pixel*, const int16_t* t0, const int16_t*, int o) { return (int)t0[o]; };
    auto sub = [](const pixel* s0, const pixel* s1, const int16_t*, const int16_t*, int o) { return s0[o] - s1[o]; };
    auto add = [](const pixel* s0, const pixel*, const int16_t* t0, const int16_t*, int o) { return clipPixel(s0[o] + t0[o]); };
    auto avg = [](const pixel*, const pixel*, const int16_t* t0, const int16_t* t1, int o) {
        return clipPixel((t0[o] + t1[o] + 16448) >> 7);
    };
    auto pavg = [](const pixel* s0, const pixel* s1, const int16_t*, const int16_t*, int o) { return (s0[o] + s1[o] + 1) >> 1; };

    zorv::forEachSlot(
        [&](const zorv::SlotId& id, auto family, auto f) {
            if (id.csp == zorv::Chroma400)
                return;
            auto push = [&](auto run, auto model, bool toPixels, int lo, int hi) {
                const Block b = slotBlock(id);
                list.push_back({ slotName(id), b.w, b.h, run, model, toPixels, lo, hi });
            };
            typedef decltype(family) F;
            using namespace zorv::slotfamily;
            if constexpr (std::is_same<F, copy_pp>::value)
                push([=](pixel* d, int16_t*, const pixel* s0, const pixel*, const int16_t*, const int16_t*, int st) { f(d, st, s0, st); },
                     copyPP, true, 0, 0);
            else if constexpr (std::is_same<F, addAvg>::value)
                push([=](pixel* d, int16_t*, const pixel*, const pixel*, const int16_t* t0, const int16_t* t1, int st) { f(t0, t1, d, st, st, st); },
                     avg, true, -8192, 8128);
            else if constexpr (std::is_same<F, pixelavg_pp>::value)
                push([=](pixel* d, int16_t*, const pixel* s0, const pixel* s1, const int16_t*, const int16_t*, int st) { f(d, st, s0, st, s1, st, 32); },
                     pavg, true, 0, 0);
            else if constexpr (std::is_same<F, pixel_sub_ps>::value)
                push([=](pixel*, int16_t* d, const pixel* s0, const pixel* s1, const int16_t*, const int16_t*, int st) { f(d, st, s0, s1, st, st); },
                     sub, false, 0, 0);
            else if constexpr (std::is_same<F, pixel_add_ps>::value)
                push([=](pixel* d, int16_t*, const pixel* s0, const pixel*, const int16_t* t0, const int16_t*, int st) { f(d, st, s0, t0, st, st); },
                     add, true, -300, 300);
            else if constexpr (std::is_same<F, copy_ps>::value)
                push([=](pixel*, int16_t* d, const pixel* s0, const pixel*, const int16_t*, const int16_t*, int st) { f(d, st, s0, st); },
                     copyPP, false, 0, 0);
            else if constexpr (std::is_same<F, copy_sp>::value)
                push([=](pixel* d, int16_t*, const pixel*, const pixel*, const int16_t* t0, const int16_t*, int st) { f(d, st, t0, st); },
                     copySP, true, 0, 255);
            else if constexpr (std::is_same<F, copy_ss>::value)
                push([=](pixel*, int16_t* d, const pixel*, const pixel*, const int16_t* t0, const int16_t*, int st) { f(d, st, t0, st); },
                     copySP, false, -32768, 32767);
            else if constexpr (std::is_same<F, calcresidual>::value)
                push([=](pixel*, int16_t* d, const pixel* s0, const pixel* s1, const int16_t*, const int16_t*, int st) { f(s0, s1, d, st); },
                     sub, false, 0, 0);
        },
        portable());
    return list;
}

TEST(PixelKernels, CopiesResidualsAndAveragesWriteExactlyTheirBlock)
{
    Random rnd(6);
    for (const WriteEntry& e : writeEntries())
        for (int pattern = 0; pattern < PatternCount; pattern++)
        {
            PixelPlane s0, s1, dst;
            ShortPlane t0, t1, dst16;
            fillPattern(s0, e.w, e.h, pattern, false, rnd, 0, 255);
            fillPattern(s1, e.w, e.h, pattern, true, rnd, 0, 255);
            fillPattern(t0, e.w, e.h, pattern, false, rnd, e.lo, e.hi);
            fillPattern(t1, e.w, e.h, pattern, true, rnd, e.lo, e.hi);
            fillPattern(dst, 0, 0, RandomData, false, rnd, 0, 255);
            fillPattern(dst16, 0, 0, RandomData, false, rnd, -32768, 32767);
            PixelPlane dstBefore = dst;
            ShortPlane dst16Before = dst16;
            // All planes share one stride, so one offset addresses them all.
            e.run(dst.origin(), dst16.origin(), s0.origin(), s1.origin(), t0.origin(), t1.origin(), PixelPlane::kStride);
            bool ok = true;
            for (int y = 0; y < e.h && ok; y++)
                for (int x = 0; x < e.w && ok; x++)
                {
                    int o = y * PixelPlane::kStride + x;
                    int expect = e.model(s0.origin(), s1.origin(), t0.origin(), t1.origin(), o);
                    int got = e.toPixels ? *dst.at(x, y) : *dst16.at(x, y);
                    EXPECT_EQ(expect, got) << e.name << " at (" << x << ", " << y << "), " << patternName(pattern);
                    ok = expect == got;
                }
            EXPECT_TRUE(onlyBlockWritten(dstBefore, dst, e.toPixels ? e.w : 0, e.toPixels ? e.h : 0)) << e.name;
            EXPECT_TRUE(onlyBlockWritten(dst16Before, dst16, e.toPixels ? 0 : e.w, e.toPixels ? 0 : e.h)) << e.name;
        }
}

TEST(PixelKernels, ResidualAndReconstructionLimits)
{
    const EncoderPrimitives& p = portable();
    pixel zero[16] = { 0 }, full[16], v200[16], v10[16];
    int16_t res[16], r100[16], rm50[16], rmax[16];
    pixel out[16];
    for (int i = 0; i < 16; i++)
    {
        full[i] = 255;
        v200[i] = 200;
        v10[i] = 10;
        r100[i] = 100;
        rm50[i] = -50;
        rmax[i] = 32767;
    }
    p.block[0].getResidual(zero, full, res, 4);
    EXPECT_EQ(-255, res[5]);
    p.block[0].getResidual(full, zero, res, 4);
    EXPECT_EQ(255, res[5]);
    p.block[0].add_ps(out, 4, v200, r100, 4, 4);
    EXPECT_EQ(255, out[0]);
    p.block[0].add_ps(out, 4, v10, rm50, 4, 4);
    EXPECT_EQ(0, out[0]);
    p.block[0].add_ps(out, 4, zero, rmax, 4, 4);
    EXPECT_EQ(255, out[0]);
}

TEST(PixelKernels, AveragesRoundHalvesUp)
{
    const EncoderPrimitives& p = portable();
    struct { int a, b, avg; } pixelPairs[] = { { 0, 1, 1 }, { 254, 255, 255 }, { 255, 255, 255 }, { 0, 255, 128 }, { 100, 101, 101 } };
    for (auto c : pixelPairs)
    {
        pixel a[16], b[16], out[16];
        int16_t ia[16], ib[16];
        memset(a, c.a, 16);
        memset(b, c.b, 16);
        for (int i = 0; i < 16; i++)
        {
            ia[i] = (int16_t)((c.a << 6) - 8192);
            ib[i] = (int16_t)((c.b << 6) - 8192);
        }
        p.partition[zorv::Shape4x4].pixelavg_pp(out, 4, a, 4, b, 4, 32);
        EXPECT_EQ(c.avg, out[15]) << c.a << " and " << c.b;
        p.partition[zorv::Shape4x4].addAvg(ia, ib, out, 4, 4, 4);
        EXPECT_EQ(c.avg, out[15]) << c.a << " and " << c.b << " as intermediates";
    }
    int16_t hi[16], lo[16];
    pixel out[16];
    for (int i = 0; i < 16; i++)
    {
        hi[i] = 16000;
        lo[i] = -16000;
    }
    p.partition[zorv::Shape4x4].addAvg(hi, hi, out, 4, 4, 4);
    EXPECT_EQ(255, out[0]);
    p.partition[zorv::Shape4x4].addAvg(lo, lo, out, 4, 4, 4);
    EXPECT_EQ(0, out[0]);
}

TEST(PixelKernels, BlockcopySpKeepsTheLowEightBits)
{
    const EncoderPrimitives& p = portable();
    int16_t src[16] = { 256, -1, 200, 0 };
    pixel dst[16];
    p.block[0].blockcopy_sp(dst, 4, src, 4);
    EXPECT_EQ(0, dst[0]);
    EXPECT_EQ(255, dst[1]);
    EXPECT_EQ(200, dst[2]);
    pixel full[16];
    int16_t wide[16];
    memset(full, 255, 16);
    p.block[0].blockcopy_ps(wide, 4, full, 4);
    EXPECT_EQ(255, wide[0]);
}

TEST(PixelKernels, FillsShiftsAndTransposes)
{
    Random rnd(7);
    const EncoderPrimitives& p = portable();
    for (int q = 0; q < 5; q++)
    {
        const int N = 4 << q;
        const zorv::BlockPrimitives& b = p.block[q];
        ShortPlane plane;
        fillPattern(plane, 0, 0, RandomData, false, rnd, -32768, 32767);
        ShortPlane before = plane;
        b.blockfill_s(plane.origin(), plane.kStride, -1);
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                ASSERT_EQ(-1, *plane.at(x, y));
        EXPECT_TRUE(onlyBlockWritten(before, plane, N, N)) << "blockfill_s " << N;

        for (int shift = 0; shift <= 15; shift++)
        {
            ShortPlane src;
            fillPattern(src, N, N, RandomData, false, rnd, -32768, 32767);
            std::vector<int16_t> packed(N * N + 8, 0x5a5a);
            b.cpy2Dto1D_shl(packed.data(), src.origin(), src.kStride, shift);
            for (int i = 0; i < N * N; i++)
                ASSERT_EQ((int16_t)(*src.at(i % N, i / N) * (1 << shift)), packed[i]) << "cpy2Dto1D_shl " << N << " shift " << shift;
            EXPECT_EQ(0x5a5a, packed[N * N]);

            ShortPlane dst, dstBefore;
            fillPattern(dst, 0, 0, RandomData, false, rnd, -32768, 32767);
            dstBefore = dst;
            b.cpy1Dto2D_shl(dst.origin(), packed.data(), dst.kStride, shift);
            for (int i = 0; i < N * N; i++)
                ASSERT_EQ((int16_t)(packed[i] * (1 << shift)), *dst.at(i % N, i / N)) << "cpy1Dto2D_shl " << N;
            EXPECT_TRUE(onlyBlockWritten(dstBefore, dst, N, N));

            if (!shift)
                continue;
            // Valid input for right shifts keeps value + rounding within 16 bits.
            fillPattern(src, N, N, RandomData, false, rnd, -32768, 32767 - (1 << (shift - 1)));
            b.cpy2Dto1D_shr(packed.data(), src.origin(), src.kStride, shift);
            for (int i = 0; i < N * N; i++)
            {
                int v = *src.at(i % N, i / N);
                ASSERT_EQ((int)floor((v + (1 << (shift - 1))) / double(1 << shift)), packed[i]) << "cpy2Dto1D_shr " << N;
            }
            dst = dstBefore;
            b.cpy1Dto2D_shr(dst.origin(), packed.data(), dst.kStride, shift);
            for (int i = 0; i < N * N; i++)
            {
                int v = packed[i];
                ASSERT_EQ((int)floor((v + (1 << (shift - 1))) / double(1 << shift)), *dst.at(i % N, i / N)) << "cpy1Dto2D_shr " << N;
            }
            EXPECT_TRUE(onlyBlockWritten(dstBefore, dst, N, N));
        }

        PixelPlane pix;
        fillPattern(pix, N, N, RandomData, false, rnd, 0, 255);
        std::vector<pixel> t(N * N + 4, 0xee);
        b.transpose(t.data(), pix.origin(), pix.kStride);
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++)
                ASSERT_EQ(*pix.at(x, y), t[x * N + y]) << "transpose " << N;
        EXPECT_EQ(0xee, t[N * N]);
    }

    // Pinned values of the shift copies.
    int16_t in[16] = { 3, -3, -1, 32766 }, out[16];
    p.block[0].cpy2Dto1D_shr(out, in, 4, 1);
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(-1, out[1]);
    EXPECT_EQ(0, out[2]);
    EXPECT_EQ(16383, out[3]);
    int16_t in5[16] = { 16, 15, -16, -17 }, out5[16];
    p.block[0].cpy1Dto2D_shr(out5, in5, 4, 5);
    EXPECT_EQ(1, out5[0]);
    EXPECT_EQ(0, out5[1]);
    EXPECT_EQ(0, out5[2]);
    EXPECT_EQ(-1, out5[3]);
    int16_t big[16] = { 1024 };
    p.block[0].cpy2Dto1D_shl(out, big, 4, 5);
    EXPECT_EQ(-32768, out[0]);
    pixel ramp[16], tr[16];
    for (int i = 0; i < 16; i++)
        ramp[i] = (pixel)i;
    p.block[0].transpose(tr, ramp, 4);
    const pixel expectT[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
    EXPECT_EQ(0, memcmp(expectT, tr, 16));
}

} // namespace
