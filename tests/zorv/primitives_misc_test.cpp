// Single-slot kernels (weighting, plane copies, downscaling, SSIM, CU-tree,
// integral images, successive elimination, SAO statistics) and picture border
// extension, against plain models of their formulas.
#include "tests/zorv/primitives_support.h"

#include "zorv/zorv.h"

#include <cmath>

using namespace primtest;

namespace {

// ---- Weighted prediction and plane copies -------------------------------------------

TEST(WeightKernels, MatchTheWeightingFormulaAndTouchOnlyTheRectangle)
{
    Random rnd(21);
    const EncoderPrimitives& p = portable();
    for (int iter = 0; iter < 200; iter++)
    {
        const int w = rnd.range(1, 70), h = rnd.range(1, 40);
        const int denom = rnd.range(0, 7), shift = denom + 6;
        const int w0 = rnd.range(-128, 127), offset = rnd.range(-128, 127);
        const int round = shift ? 1 << (shift - 1) : 0;
        std::vector<int16_t> src(96 * 48);
        std::vector<pixel> pix(96 * 48), dst(96 * 48), dstBefore(96 * 48);
        for (auto& v : src)
            v = (int16_t)rnd.range(-8192, 24575);
        for (auto& v : pix)
            v = (pixel)rnd.range(0, 255);
        for (auto& v : dstBefore)
            v = (pixel)rnd.range(0, 255);

        dst = dstBefore;
        p.weight_sp(src.data(), dst.data(), 96, 96, w, h, w0, round, shift, offset);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 96; x++)
            {
                int expect = x < w && y < h ? clipPixel((((src[y * 96 + x] + 8192) * w0 + round) >> shift) + offset)
                                            : dstBefore[y * 96 + x];
                ASSERT_EQ(expect, dst[y * 96 + x]) << "weight_sp at " << x << "," << y;
            }

        dst = dstBefore;
        p.weight_pp(pix.data(), dst.data(), 96, w, h, w0, round, shift, offset);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 96; x++)
            {
                int expect = x < w && y < h ? clipPixel((((pix[y * 96 + x] << 6) * w0 + round) >> shift) + offset)
                                            : dstBefore[y * 96 + x];
                ASSERT_EQ(expect, dst[y * 96 + x]) << "weight_pp at " << x << "," << y;
            }
    }
}

TEST(WeightKernels, UnitWeightsReproduceTheirInput)
{
    const EncoderPrimitives& p = portable();
    std::vector<pixel> pix(256), out(256);
    std::vector<int16_t> mid(256);
    for (int i = 0; i < 256; i++)
    {
        pix[i] = (pixel)i;
        mid[i] = (int16_t)((i << 6) - 8192);
    }
    p.weight_sp(mid.data(), out.data(), 16, 16, 16, 16, 1, 32, 6, 0);
    EXPECT_EQ(pix, out);
    for (int d = 1; d <= 7; d++)
    {
        p.weight_pp(pix.data(), out.data(), 16, 16, 16, 1 << d, (1 << (d - 1)) << 6, d + 6, 0);
        EXPECT_EQ(pix, out) << "denominator " << d;
    }
    // Shift 0: the 14-bit value itself, clipped.
    int16_t two = (2 << 6) - 8192, four = (4 << 6) - 8192;
    pixel r;
    p.weight_sp(&two, &r, 1, 1, 1, 1, 1, 0, 0, 0);
    EXPECT_EQ(128, r);
    p.weight_sp(&four, &r, 1, 1, 1, 1, 1, 0, 0, 0);
    EXPECT_EQ(255, r);
    p.weight_sp(&two, &r, 1, 1, 1, 1, 1, 0, 0, -200);
    EXPECT_EQ(0, r);
    // Empty rectangles write nothing.
    pixel guard = 77;
    p.weight_pp(pix.data() + 5, &guard, 1, 0, 1, 1, 0, 0, 0);
    p.weight_sp(mid.data(), &guard, 1, 1, 1, -3, 1, 0, 0, 0);
    EXPECT_EQ(77, guard);
}

TEST(PlaneCopies, ShiftMaskAndKeepTheLowEightBits)
{
    Random rnd(22);
    const EncoderPrimitives& p = portable();
    std::vector<uint16_t> src(40 * 20);
    std::vector<pixel> src8(40 * 20), dst(40 * 20);
    for (auto& v : src)
        v = (uint16_t)rnd.range(0, 65535);
    for (auto& v : src8)
        v = (pixel)rnd.range(0, 255);
    for (int shift = 0; shift < 8; shift++)
    {
        uint16_t mask = (uint16_t)rnd.range(0, 0xffff);
        std::fill(dst.begin(), dst.end(), 0xab);
        p.planecopy_sp(src.data(), 40, dst.data(), 40, 33, 17, shift, mask);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 40; x++)
                ASSERT_EQ(x < 33 && y < 17 ? (pixel)((src[y * 40 + x] >> shift) & mask) : 0xab, dst[y * 40 + x]);
        p.planecopy_sp_shl(src.data(), 40, dst.data(), 40, 33, 17, shift, mask);
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 33; x++)
                ASSERT_EQ((pixel)((src[y * 40 + x] << shift) & mask), dst[y * 40 + x]);
        p.planecopy_cp(src8.data(), 40, dst.data(), 40, 33, 17, shift);
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 33; x++)
                ASSERT_EQ((pixel)(src8[y * 40 + x] << shift), dst[y * 40 + x]);
    }
    uint16_t tenBit[4] = { 1023, 1022, 1021, 4 };
    pixel out[4];
    p.planecopy_sp(tenBit, 4, out, 4, 4, 1, 2, 0xff);
    EXPECT_EQ(255, out[0]);
    EXPECT_EQ(255, out[1]);
    EXPECT_EQ(255, out[2]);
    EXPECT_EQ(1, out[3]);
    uint16_t sixBit[2] = { 63, 64 };
    p.planecopy_sp_shl(sixBit, 2, out, 2, 2, 1, 2, 0xff);
    EXPECT_EQ(252, out[0]);
    EXPECT_EQ(0, out[1]);
}

// ---- Downscaling -------------------------------------------------------------------------

int halve(int a, int b, int c, int d)
{
    int left = (a + b + 1) / 2, right = (c + d + 1) / 2;
    return (left + right + 1) / 2;
}

TEST(Downscale, LowresPlanesAreThreeRoundedHalvings)
{
    Random rnd(23);
    const EncoderPrimitives& p = portable();
    const int w = 21, h = 13, ss = 2 * w + 7, ds = w + 5;
    for (int pattern = 0; pattern < 3; pattern++)
    {
        std::vector<pixel> src(ss * (2 * h + 1));
        for (size_t i = 0; i < src.size(); i++)
            src[i] = pattern == 0 ? (pixel)rnd.range(0, 255) : pattern == 1 ? 93 : (pixel)((i & 1) * 255);
        std::vector<pixel> d[4];
        for (auto& plane : d)
            plane.assign(ds * h + 3, 0xcd);
        p.frame_init_lowres_core(src.data(), d[0].data(), d[1].data(), d[2].data(), d[3].data(), ss, ds, w, h);
        auto s = [&](int x, int y) { return (int)src[y * ss + x]; };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < ds; x++)
            {
                if (x >= w)
                {
                    for (auto& plane : d)
                        ASSERT_EQ(0xcd, plane[y * ds + x]);
                    continue;
                }
                int X = 2 * x, Y = 2 * y;
                ASSERT_EQ(halve(s(X, Y), s(X, Y + 1), s(X + 1, Y), s(X + 1, Y + 1)), d[0][y * ds + x]);
                ASSERT_EQ(halve(s(X + 1, Y), s(X + 1, Y + 1), s(X + 2, Y), s(X + 2, Y + 1)), d[1][y * ds + x]);
                ASSERT_EQ(halve(s(X, Y + 1), s(X, Y + 2), s(X + 1, Y + 1), s(X + 1, Y + 2)), d[2][y * ds + x]);
                ASSERT_EQ(halve(s(X + 1, Y + 1), s(X + 1, Y + 2), s(X + 2, Y + 1), s(X + 2, Y + 2)), d[3][y * ds + x]);
            }
    }
    // A single 1 rounds up through every halving, unlike the four-pixel mean.
    std::vector<pixel> src(9 * 9, 0), a(16), b(16), c(16), d(16);
    src[3 * 9 + 3] = 1;
    p.frame_init_lowres_core(src.data(), a.data(), b.data(), c.data(), d.data(), 9, 4, 4, 4);
    EXPECT_EQ(1, a[1 * 4 + 1]);
    EXPECT_EQ(1, b[1 * 4 + 1]);
    EXPECT_EQ(1, c[1 * 4 + 1]);
    EXPECT_EQ(1, d[1 * 4 + 1]);
}

TEST(Downscale, HalvingOfIntraBlocksAndReferenceLines)
{
    Random rnd(24);
    const EncoderPrimitives& p = portable();
    std::vector<pixel> src(64 * 80), dst(32 * 32 + 8, 0xcd);
    for (auto& v : src)
        v = (pixel)rnd.range(0, 255);
    p.scale2D_64to32(dst.data(), src.data(), 80);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
        {
            const pixel* s = &src[2 * y * 80 + 2 * x];
            ASSERT_EQ((s[0] + s[1] + s[80] + s[81] + 2) >> 2, dst[y * 32 + x]);
        }
    EXPECT_EQ(0xcd, dst[32 * 32]);

    std::vector<pixel> line(256), half(128 + 4, 0xcd);
    for (auto& v : line)
        v = (pixel)rnd.range(0, 255);
    line[10] = 254, line[11] = 255, line[20] = 0, line[21] = 1;
    p.scale1D_128to64(half.data(), line.data());
    for (int j = 0; j < 128; j++)
        ASSERT_EQ((line[2 * j] + line[2 * j + 1] + 1) >> 1, half[j]);
    EXPECT_EQ(255, half[5]);
    EXPECT_EQ(1, half[10]);
    EXPECT_EQ(0xcd, half[128]);

    std::vector<pixel> a(64 * 64, 0), one(32 * 32);
    a[0] = 1, a[1] = 1, a[64] = 1, a[65] = 2, a[2] = 1, a[3] = 2, a[66] = 2, a[67] = 2;
    p.scale2D_64to32(one.data(), a.data(), 64);
    EXPECT_EQ(1, one[0]);
    EXPECT_EQ(2, one[1]);
}

// ---- SSIM -----------------------------------------------------------------------------------

TEST(Ssim, SumsAndWindowScores)
{
    Random rnd(25);
    const EncoderPrimitives& p = portable();
    std::vector<pixel> a(24 * 8), b(24 * 8);
    for (size_t i = 0; i < a.size(); i++)
    {
        a[i] = (pixel)rnd.range(0, 255);
        b[i] = (pixel)rnd.range(0, 255);
    }
    int32_t sums[2][4];
    memset(sums, 0x55, sizeof(sums));
    p.ssim_4x4x2_core(a.data(), 24, b.data(), 20, sums);
    for (int z = 0; z < 2; z++)
    {
        int64_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                int va = a[y * 24 + 4 * z + x], vb = b[y * 20 + 4 * z + x];
                s1 += va, s2 += vb, ss += va * va + vb * vb, s12 += va * vb;
            }
        EXPECT_EQ(s1, sums[z][0]);
        EXPECT_EQ(s2, sums[z][1]);
        EXPECT_EQ(ss, sums[z][2]);
        EXPECT_EQ(s12, sums[z][3]);
    }

    // Two rows of five block records; each window joins four of them.
    int32_t row0[5][4], row1[5][4];
    for (int i = 0; i < 5; i++)
    {
        p.ssim_4x4x2_core(a.data() + 4 * (i & 3), 24, b.data() + 4 * (i & 3), 24, sums);
        memcpy(row0[i], sums[0], sizeof(sums[0]));
        p.ssim_4x4x2_core(a.data() + 4 * 24 + 4 * (i & 3), 24, b.data() + 4 * 24 + 4 * (i & 3), 24, sums);
        memcpy(row1[i], sums[1], sizeof(sums[1]));
    }
    for (int width = 0; width <= 4; width++)
    {
        double expect = 0;
        for (int i = 0; i < width; i++)
        {
            double s1 = 0, s2 = 0, ss = 0, s12 = 0;
            for (auto rec : { row0[i], row0[i + 1], row1[i], row1[i + 1] })
                s1 += rec[0], s2 += rec[1], ss += rec[2], s12 += rec[3];
            double vars = ss * 64 - s1 * s1 - s2 * s2, covar = s12 * 64 - s1 * s2;
            expect += (2 * s1 * s2 + 416) * (2 * covar + 235963) / ((s1 * s1 + s2 * s2 + 416) * (vars + 235963));
        }
        EXPECT_NEAR(expect, p.ssim_end_4(row0, row1, width), 1e-6) << "width " << width;
    }

    // Identical pictures score exactly 1 per window; 0 against 255 nearly 0.
    int32_t same[5][4], zero[5][4], full[5][4];
    for (int i = 0; i < 5; i++)
    {
        p.ssim_4x4x2_core(a.data(), 24, a.data(), 24, sums);
        memcpy(same[i], sums[0], sizeof(sums[0]));
        int32_t z[4] = { 0, 16 * 255, 16 * 255 * 255, 0 };
        memcpy(zero[i], z, sizeof(z));
        memcpy(full[i], z, sizeof(z));
    }
    EXPECT_EQ(4.0f, p.ssim_end_4(same, same, 4));
    EXPECT_NEAR(416.0 / (266342400 + 416), p.ssim_end_4(zero, full, 1), 1e-9);
    EXPECT_EQ(0.0f, p.ssim_end_4(same, same, -1));
}

// The portable kernel keeps every window value and the running total in
// double precision and rounds to single precision once, at the end.
TEST(Ssim, WindowScoresAreSummedInDoublePrecision)
{
    Random rnd(31);
    const EncoderPrimitives& p = portable();
    int mismatches = 0;
    for (int iter = 0; iter < 300; iter++)
    {
        // Records of 4x4 blocks of a picture and a noisy copy of it.
        int32_t rows[2][5][4];
        for (auto& row : rows)
            for (auto& rec : row)
            {
                int32_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
                for (int k = 0; k < 16; k++)
                {
                    int a = rnd.range(0, 255), b = clipPixel(a + rnd.range(-40, 40));
                    s1 += a, s2 += b, ss += a * a + b * b, s12 += a * b;
                }
                rec[0] = s1, rec[1] = s2, rec[2] = ss, rec[3] = s12;
            }
        double total = 0;
        for (int i = 0; i < 4; i++)
        {
            int64_t s[4] = { 0, 0, 0, 0 };
            for (int k = 0; k < 4; k++)
                s[k] = (int64_t)rows[0][i][k] + rows[0][i + 1][k] + rows[1][i][k] + rows[1][i + 1][k];
            int64_t vars = s[2] * 64 - s[0] * s[0] - s[1] * s[1], covar = s[3] * 64 - s[0] * s[1];
            double a = (double)(2 * s[0] * s[1] + 416), b = (double)(2 * covar + 235963);
            double c = (double)(s[0] * s[0] + s[1] * s[1] + 416), d = (double)(vars + 235963);
            total += (a * b) / (c * d);
        }
        float got = p.ssim_end_4(rows[0], rows[1], 4);
        if ((float)total != got && mismatches++ < 3)
            ADD_FAILURE() << "iteration " << iter << ": expected " << (float)total << ", got " << got;
    }
    EXPECT_EQ(0, mismatches);
}

// ---- CU-tree --------------------------------------------------------------------------------

TEST(CuTree, PropagateCostFollowsItsFormula)
{
    Random rnd(26);
    const EncoderPrimitives& p = portable();
    const int n = 97;
    std::vector<int32_t> intra(n), invQ(n), dst(n + 1, -5);
    std::vector<uint16_t> inter(n), in(n);
    for (int i = 0; i < n; i++)
    {
        intra[i] = rnd.range(1, 20000);
        inter[i] = (uint16_t)rnd.range(0, 65535); // flag bits included
        in[i] = (uint16_t)rnd.range(0, 65535);
        invQ[i] = rnd.range(1, 1024);
    }
    double fps = 1.7;
    p.estimateCUPropagateCost(dst.data(), in.data(), intra.data(), inter.data(), invQ.data(), &fps, n);
    for (int i = 0; i < n; i++)
    {
        int interCost = std::min<int>(inter[i] & 0x3fff, intra[i]);
        double amount = in[i] + (double)(intra[i] * invQ[i]) * (fps / 256);
        EXPECT_EQ((int32_t)(amount * (intra[i] - interCost) / intra[i] + 0.5), dst[i]) << i;
    }
    EXPECT_EQ(-5, dst[n]);

    struct Case { int intra, inter, in, invQ; int expect; } cases[] = {
        { 100, 0, 50, 256, 150 },    // inter 0 propagates everything
        { 3, 1, 0, 256, 2 },         // 2.5 truncated after + 0.5
        { 50, 50, 999, 256, 0 },     // inter equal to intra
        { 50, 0x4000 | 70, 999, 256, 0 },
    };
    fps = 1.0;
    for (const Case& c : cases)
    {
        int32_t out, ic = c.intra, iq = c.invQ;
        uint16_t it = (uint16_t)c.inter, pi = (uint16_t)c.in;
        p.estimateCUPropagateCost(&out, &pi, &ic, &it, &iq, &fps, 1);
        EXPECT_EQ(c.expect, out);
    }
    int32_t out[2], ic = 10, iq = 256;
    uint16_t flagged[2] = { 0x4005, 0x0005 }, pi = 7;
    p.estimateCUPropagateCost(&out[0], &pi, &ic, &flagged[0], &iq, &fps, 1);
    p.estimateCUPropagateCost(&out[1], &pi, &ic, &flagged[1], &iq, &fps, 1);
    EXPECT_EQ(out[0], out[1]);
    int32_t untouched = 123;
    p.estimateCUPropagateCost(&untouched, &pi, &ic, &flagged[0], &iq, &fps, 0);
    EXPECT_EQ(123, untouched);
}

// intra x scale beyond 2^31 keeps the low 32 bits of the product, read as
// a signed 32-bit integer.
TEST(CuTree, PropagateProductKeepsItsLow32Bits)
{
    const EncoderPrimitives& p = portable();
    const struct { int32_t intra, invQ; } cases[] = {
        { 2000000, 1500 },   // 3,000,000,000: negative as int32
        { 3000000, 1500 },   // 4,500,000,000: wraps past 2^32
        { 65536, 65536 },    // 2^32: low 32 bits zero
        { 1 << 30, 2 },      // 2^31 exactly
    };
    const double fps = 256.0; // fps / 256 = 1: the amount is the product itself
    for (const auto& c : cases)
    {
        const int32_t low = (int32_t)(uint32_t)((uint64_t)(uint32_t)c.intra * (uint32_t)c.invQ);
        int32_t out = 0, ic = c.intra, iq = c.invQ;
        uint16_t it = 0, pi = 0;
        p.estimateCUPropagateCost(&out, &pi, &ic, &it, &iq, &fps, 1);
        EXPECT_EQ((int32_t)((double)low + 0.5), out) << c.intra << " x " << c.invQ;
    }
}

TEST(CuTree, FixedPointPackingRoundTrips)
{
    const EncoderPrimitives& p = portable();
    double in[] = { 1.5, -0.25, -0.001, 127.99609375, -128.0, 3.14159, -7.77 };
    uint16_t packed[7];
    p.cuTreeFix8Pack(packed, in, 7);
    EXPECT_EQ(0x0180, packed[0]);
    EXPECT_EQ(0xffc0, packed[1]);
    EXPECT_EQ(0, packed[2]);
    EXPECT_EQ(0x7fff, packed[3]);
    EXPECT_EQ(0x8000, packed[4]);
    double out[7];
    p.cuTreeFix8Unpack(out, packed, 7);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(std::trunc(in[i] * 256) / 256, out[i]) << in[i];
    uint16_t again[7];
    p.cuTreeFix8Pack(again, out, 7);
    EXPECT_EQ(0, memcmp(packed, again, sizeof(again)));
}

// ---- Successive elimination and integral images --------------------------------------------

TEST(Sea, AdsListsCandidatesBelowTheThreshold)
{
    const EncoderPrimitives& p = portable();
    int32_t enc[4] = { 100 };
    uint32_t sums[3] = { 90, 120, 100 };
    uint16_t cost[3] = { 5, 5, 5 };
    int16_t mvs[4] = { -9, -9, -9, -9 };
    EXPECT_EQ(2, p.partition[zorv::Shape4x4].ads(enc, sums, 0, cost, mvs, 3, 16));
    EXPECT_EQ(0, mvs[0]);
    EXPECT_EQ(2, mvs[1]);
    EXPECT_EQ(-9, mvs[2]);
    EXPECT_EQ(1, p.partition[zorv::Shape16x12].ads(enc, sums, 0, cost, mvs, 3, 15));
    EXPECT_EQ(2, mvs[0]);
    EXPECT_EQ(0, p.partition[zorv::Shape4x4].ads(enc, sums, 0, cost, mvs, 3, 0));
    EXPECT_EQ(0, p.partition[zorv::Shape4x4].ads(enc, sums, 0, cost, mvs, 0, 1000));

    // Every shape against the bound written out: 1, 2 or 4 boxes.
    Random rnd(27);
    const int width = 40, delta = 200;
    std::vector<uint32_t> plane(600);
    std::vector<uint16_t> costs(width);
    for (auto& v : plane)
        v = (uint32_t)rnd.range(0, 4000);
    for (auto& v : costs)
        v = (uint16_t)rnd.range(0, 300);
    for (const Shape& s : lumaShapes())
    {
        int boxes = s.w == s.h && s.w <= 8 ? 1 : 0;
        const int oneBox[] = { 0, 1, 13, 14, 15, 16 }, twoBox[] = { 5, 6, 7, 8, 9, 10, 11, 12 };
        boxes = std::count(std::begin(oneBox), std::end(oneBox), s.index) ? 1
              : std::count(std::begin(twoBox), std::end(twoBox), s.index) ? 2 : 4;
        int32_t dc[4];
        for (auto& v : dc)
            v = rnd.range(0, 4000);
        int threshold = rnd.range(1500, 5000);
        std::vector<int16_t> got(width + 1, -9);
        int n = p.partition[s.index].ads(dc, plane.data(), delta, costs.data(), got.data(), width, threshold);
        std::vector<int16_t> expect;
        for (int i = 0; i < width; i++)
        {
            int bound = abs(dc[0] - (int)plane[i]) + costs[i];
            if (boxes == 2)
                bound += abs(dc[1] - (int)plane[i + delta]);
            if (boxes == 4)
                bound += abs(dc[1] - (int)plane[i + s.w / 2]) + abs(dc[2] - (int)plane[i + delta]) +
                         abs(dc[3] - (int)plane[i + delta + s.w / 2]);
            if (bound < threshold)
                expect.push_back((int16_t)i);
        }
        ASSERT_EQ((int)expect.size(), n) << sizeName(s.w, s.h);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), got.begin())) << sizeName(s.w, s.h);
        EXPECT_EQ(-9, got[n]);
    }
}

TEST(Sea, IntegralPlanesHoldBoxSums)
{
    Random rnd(28);
    const EncoderPrimitives& p = portable();
    const int sizes[6] = { 4, 8, 12, 16, 24, 32 };
    const int stride = 70, rows = 50;
    std::vector<pixel> pic(stride * rows);
    for (auto& v : pic)
        v = (pixel)rnd.range(0, 255);
    for (int k = 0; k < 6; k++)
    {
        const int N = sizes[k];
        // Row -1 of the plane is zero; entries a horizontal pass leaves alone keep 0xdead.
        std::vector<uint32_t> plane(stride * (rows + 1), 0xdead);
        std::fill(plane.begin(), plane.begin() + stride, 0);
        uint32_t* sum = plane.data() + stride;
        for (int y = 0; y < rows; y++)
            p.integral_inith[k](sum + y * stride, pic.data() + y * stride, stride);
        for (int y = 0; y < rows; y++)
            for (int x = stride - N; x < stride; x++)
                ASSERT_EQ(0xdeadu, sum[y * stride + x]) << "h" << N << " wrote past stride - N";
        for (int y = 0; y + N < rows; y++)
            p.integral_initv[k](sum + y * stride, stride);
        for (int y = 0; y + N < rows; y++)
            for (int x = 0; x < stride - N; x++)
            {
                uint32_t box = 0;
                for (int r = y + 1; r <= y + N; r++)
                    for (int c = x; c < x + N; c++)
                        box += pic[r * stride + c];
                ASSERT_EQ(box, sum[y * stride + x]) << "box " << N << " at " << x << "," << y;
            }
    }
}

// ---- SAO statistics ---------------------------------------------------------------------------

int sign(int v) { return (v > 0) - (v < 0); }

// H.265 edge classes: neighbour offsets (dx, dy) of the two neighbours.
const int kEdgeNeighbours[4][4] = { { -1, 0, 1, 0 }, { 0, -1, 0, 1 }, { -1, -1, 1, 1 }, { 1, -1, -1, 1 } };

TEST(SaoStats, BandAndEdgeStatisticsMatchTheClassification)
{
    Random rnd(29);
    const EncoderPrimitives& p = portable();
    const int stride = 80;
    for (int iter = 0; iter < 60; iter++)
    {
        const int endX = rnd.range(1, 64), endY = rnd.range(1, 40);
        const int pattern = iter % 3; // random, flat, alternating
        std::vector<pixel> recBuf(stride * 48);
        for (size_t i = 0; i < recBuf.size(); i++)
            recBuf[i] = pattern == 0 ? (pixel)rnd.range(0, 255) : pattern == 1 ? 60 : (pixel)(((i + i / stride) & 1) * 255);
        if (iter % 5 == 4)
            for (auto& v : recBuf)
                v = (pixel)rnd.range(100, 102); // many equal neighbours
        const pixel* rec = recBuf.data() + 2 * stride + 4;
        std::vector<int16_t> diff(64 * 48);
        for (auto& v : diff)
            v = (int16_t)rnd.range(-255, 255);
        auto R = [&](int x, int y) { return (int)rec[y * stride + x]; };

        // Band offset.
        int32_t stats[32], count[32], expS[32], expC[32];
        for (int i = 0; i < 32; i++)
            stats[i] = expS[i] = 1000 + i, count[i] = expC[i] = 7;
        for (int y = 0; y < endY; y++)
            for (int x = 0; x < endX; x++)
                expS[R(x, y) >> 3] += diff[y * 64 + x], expC[R(x, y) >> 3]++;
        p.saoCuStatsBO(diff.data(), rec, stride, endX, endY, stats, count);
        EXPECT_EQ(0, memcmp(expS, stats, sizeof(stats)));
        EXPECT_EQ(0, memcmp(expC, count, sizeof(count)));

        for (int cls = 0; cls < 4; cls++)
        {
            const int* nb = kEdgeNeighbours[cls];
            int32_t es[5], ec[5], gs[5], gc[5];
            for (int i = 0; i < 5; i++)
                es[i] = gs[i] = -i, ec[i] = gc[i] = i;
            for (int y = 0; y < endY; y++)
                for (int x = 0; x < endX; x++)
                {
                    int e = 2 + sign(R(x, y) - R(x + nb[0], y + nb[1])) + sign(R(x, y) - R(x + nb[2], y + nb[3]));
                    int category = e == 2 ? 0 : e < 2 ? e + 1 : e;
                    es[category] += diff[y * 64 + x];
                    ec[category]++;
                }
            // The caller primes the signs against the row above.
            int8_t upBuf[72], upBuft[72];
            memset(upBuf, 0x77, sizeof(upBuf));
            memset(upBuft, 0x77, sizeof(upBuft));
            int8_t* up = upBuf + 1;
            for (int x = -1; x <= endX; x++)
                up[x] = (int8_t)sign(R(x, 0) - R(x + nb[0], nb[1]));
            switch (cls)
            {
            case 0: p.saoCuStatsE0(diff.data(), rec, stride, endX, endY, gs, gc); break;
            case 1: p.saoCuStatsE1(diff.data(), rec, stride, up, endX, endY, gs, gc); break;
            case 2: p.saoCuStatsE2(diff.data(), rec, stride, up, upBuft + 1, endX, endY, gs, gc); break;
            case 3: p.saoCuStatsE3(diff.data(), rec, stride, up, endX, endY, gs, gc); break;
            }
            EXPECT_EQ(0, memcmp(es, gs, sizeof(es))) << "class " << cls << " window " << endX << "x" << endY;
            EXPECT_EQ(0, memcmp(ec, gc, sizeof(ec))) << "class " << cls << " window " << endX << "x" << endY;
            if (cls == 1)
            {
                for (int x = 0; x < endX; x++)
                    ASSERT_EQ(sign(R(x, endY) - R(x, endY - 1)), up[x]) << "signs carried to the next row";
            }
        }
    }
}

// ---- Picture border extension ----------------------------------------------------------------

TEST(PictureBorder, MarginsReplicateTheEdgePixels)
{
    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.logLevel = -1;
    zorv::zorv_setup_primitives(&param);

    Random rnd(30);
    struct Case { int width, height, marginX, marginY; } cases[] = { { 13, 7, 5, 3 }, { 8, 4, 16, 0 }, { 1, 1, 2, 2 } };
    for (const Case& c : cases)
    {
        const int stride = c.width + 2 * c.marginX + 3; // padding beyond the right margin is copied too
        const int rowsTotal = c.height + 2 * c.marginY;
        std::vector<pixel> buf(stride * rowsTotal);
        for (auto& v : buf)
            v = (pixel)rnd.range(0, 255);
        std::vector<pixel> before = buf;
        pixel* pic = buf.data() + c.marginY * stride + c.marginX;
        zorv::extendPicBorder(pic, stride, c.width, c.height, c.marginX, c.marginY);
        auto orig = [&](int x, int y) { return before[(c.marginY + y) * stride + c.marginX + x]; };
        for (int r = 0; r < rowsTotal; r++)
            for (int col = 0; col < stride; col++)
            {
                int y = r - c.marginY, x = col - c.marginX;
                int sy = y < 0 ? 0 : y >= c.height ? c.height - 1 : y;
                int expect;
                if (x < 0)
                    expect = orig(0, sy);
                else if (x < c.width)
                    expect = orig(x, sy);
                else if (x < c.width + c.marginX)
                    expect = orig(c.width - 1, sy);
                else // padding: untouched in picture rows, copied from the edge row in margin rows
                    expect = before[(c.marginY + sy) * stride + col];
                ASSERT_EQ(expect, buf[r * stride + col]) << "row " << r << " column " << col;
            }
    }
}

} // namespace
