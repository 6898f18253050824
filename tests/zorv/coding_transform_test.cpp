// Transforms against models written from the H.265 transformation process:
// the inverse kernels must equal the standard's two-stage inverse transform
// for any 16-bit coefficients, the forward kernels the matrix product with
// the shifts log2(N) - 1 and log2(N) + 6.
#include "tests/zorv/coding_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace codingtest;

namespace {

// transMatrix of the 32-point transform: entry [k][n] has the magnitude c[j]
// and the sign of cos(j * pi / 64), j = k * (2n + 1) mod 128, from the 33
// distinct magnitudes of the standard's matrix.
int transMatrix32(int k, int n)
{
    // c[0] is 64, not about 90 as its neighbours suggest, because j = 0 occurs only in row 0,
    // which has the smaller DC scale. c[32] is the zero of the cosine.
    static const int c[33] = { 64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67,
                               64, 61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9, 4, 0 };
    // The cosine repeats after 128 steps of j, and the four returns fold its quarters onto the
    // table. For k = 31, n = 31: j = 1953 % 128 = 33, giving -c[31] = -4.
    const int j = (k * (2 * n + 1)) % 128;
    if (j <= 32) return c[j];
    if (j <= 64) return -c[64 - j];
    if (j <= 96) return -c[j - 64];
    return c[128 - j];
}

// Each row is one basis function, indexed [k][n] like transMatrix32.
const int dstMatrix[4][4] = { { 29, 55, 74, 84 }, { 74, 74, 0, -74 }, { 84, -29, -74, 55 }, { 55, -84, 74, -29 } };

// Basis function k of the N-point transform (rows 0, 32/N, ... of the
// 32-point matrix), or of the DST when dst is set.
int basis(int N, bool dst, int k, int n)
{
    // The multiplication comes before the division so that k picks a whole row. For N = 4, k = 1
    // reads row 8, whose first four entries are 83, 36, -36, -83.
    return dst ? dstMatrix[k][n] : transMatrix32(k * 32 / N, n);
}

int64_t clip16(int64_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The standard's inverse: vertical 1-D transform of each column, intermediate
// values (e + 64) >> 7 clipped to the coefficient range, horizontal transform
// of each row, final shift 20 - bitDepth = 12.
std::vector<int> modelInverse(int N, bool dst, const std::vector<int16_t>& d)
{
    // Holds the first-stage result by rows; d is indexed [vertical frequency][column].
    std::vector<int64_t> g(N * N);
    for (int x = 0; x < N; x++)
        for (int y = 0; y < N; y++)
        {
            int64_t e = 0;
            for (int j = 0; j < N; j++)
                e += (int64_t)basis(N, dst, j, y) * d[j * N + x];
            // The clip belongs between the stages: without it, large coefficients would reach the
            // second stage with values that 16 bits cannot hold.
            g[y * N + x] = clip16((e + 64) >> 7);
        }
    std::vector<int> r(N * N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
        {
            int64_t s = 0;
            for (int j = 0; j < N; j++)
                s += (int64_t)basis(N, dst, j, x) * g[y * N + j];
            // No clip is needed: at most 32 terms of 90 * 32768, shifted by 12, stay near 23040 in
            // magnitude, so they fit the kernel's 16-bit output.
            r[y * N + x] = (int)((s + 2048) >> 12);
        }
    return r;
}

// Forward: rows, then columns, each sum rounded and shifted.
std::vector<int> modelForward(int N, bool dst, const std::vector<int>& X)
{
    // The shifts run from 1 and 8 for N = 4 to 4 and 11 for N = 32. N must be at least 4, or the
    // rounding term 1 << (s1 - 1) would have a negative shift count.
    const int s1 = log2Of(N) - 1, s2 = log2Of(N) + 6;
    std::vector<int64_t> tmp(N * N);
    for (int y = 0; y < N; y++)
        for (int u = 0; u < N; u++)
        {
            int64_t s = 0;
            for (int x = 0; x < N; x++)
                s += (int64_t)basis(N, dst, u, x) * X[y * N + x];
            // tmp keeps the layout of the block: row y still is a sample row, while column u is
            // now a horizontal frequency.
            tmp[y * N + u] = (s + (1 << (s1 - 1))) >> s1;
        }
    std::vector<int> c(N * N);
    for (int v = 0; v < N; v++)
        for (int u = 0; u < N; u++)
        {
            int64_t s = 0;
            for (int y = 0; y < N; y++)
                s += (int64_t)basis(N, dst, v, y) * tmp[y * N + u];
            c[v * N + u] = (int)((s + (1 << (s2 - 1))) >> s2);
        }
    return c;
}

// Pairs the kernels with what the models need to imitate them. dst picks the matrix and also lets
// the DC tests skip the sine transform.
struct Transform
{
    const char* name;
    int N;
    bool dst;
    zorv::dct_t forward;
    zorv::idct_t inverse;
};

std::vector<Transform> transforms()
{
    const EncoderPrimitives& p = portable();
    // The order is fixed: tests below take the DST as entry 0 and the 4-point DCT as entry 1.
    return { { "dst4", 4, true, p.dst4, p.idst4 },
             { "dct4", 4, false, p.block[zorv::Square4x4].dct, p.block[zorv::Square4x4].idct },
             { "dct8", 8, false, p.block[zorv::Square8x8].dct, p.block[zorv::Square8x8].idct },
             { "dct16", 16, false, p.block[zorv::Square16x16].dct, p.block[zorv::Square16x16].idct },
             { "dct32", 32, false, p.block[zorv::Square32x32].dct, p.block[zorv::Square32x32].idct } };
}

const int16_t kGuard = 0x5A5A;

// Runs the inverse kernel into a strided destination surrounded by guards and
// compares it with the model; the guards between and after the rows must stay.
void checkInverse(const Transform& t, const std::vector<int16_t>& coef, const char* what)
{
    // A stride wider than N exposes a kernel that steps by the block size; it would write into the
    // guards or leave rows unwritten.
    const int N = t.N, stride = N + 5;
    std::vector<int16_t> out(stride * N + 8, kGuard);
    std::vector<int16_t> in = coef;
    t.inverse(in.data(), out.data(), stride);
    const std::vector<int> want = modelInverse(N, t.dst, coef);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < stride; x++)
        {
            const int16_t got = out[y * stride + x];
            // A failed ASSERT returns from this helper only, so the calling test goes on with its
            // next input.
            if (x < N)
                ASSERT_EQ(got, want[y * N + x]) << t.name << " " << what << " at (" << x << ", " << y << ")";
            else
                ASSERT_EQ(got, kGuard) << t.name << " " << what << " wrote between rows";
        }
    for (int i = stride * N; i < (int)out.size(); i++)
        ASSERT_EQ(out[i], kGuard) << t.name << " " << what << " wrote past the block";
    // The kernel got the copy, so a change to its input shows against the untouched original.
    ASSERT_EQ(in, coef) << t.name << " changed its source";
}

// Forward counterpart of checkInverse: here the source is strided, and the coefficients are
// written without gaps, so guards follow only the last one.
void checkForward(const Transform& t, const std::vector<int>& residual, const char* what)
{
    const int N = t.N, stride = N + 3;
    // The source is surrounded by values that would change every coefficient
    // if the kernel read them.
    std::vector<int16_t> src(stride * N + 8, 255);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
            src[y * stride + x] = (int16_t)residual[y * N + x];
    std::vector<int16_t> out(N * N + 8, kGuard);
    t.forward(src.data(), out.data(), stride);
    const std::vector<int> want = modelForward(N, t.dst, residual);
    for (int i = 0; i < N * N; i++)
        ASSERT_EQ(out[i], want[i]) << t.name << " " << what << " coefficient " << i;
    for (int i = N * N; i < (int)out.size(); i++)
        ASSERT_EQ(out[i], kGuard) << t.name << " " << what << " wrote past the block";
}

std::vector<int16_t> constant16(int n, int v) { return std::vector<int16_t>(n, (int16_t)v); }

} // namespace

TEST(Transforms, InverseEqualsStandardOnRandomAndExtremeCoefficients)
{
    Random rnd(11);
    for (const Transform& t : transforms())
    {
        const int n = t.N * t.N;
        checkInverse(t, constant16(n, 0), "zeros");
        checkInverse(t, constant16(n, 32767), "all max");
        checkInverse(t, constant16(n, -32768), "all min");
        std::vector<int16_t> alt(n), checker(n), sparse(n, 0);
        for (int i = 0; i < n; i++)
        {
            // N is even, so this alternates by column and every row is alike; the checkerboard
            // alternates in both directions.
            alt[i] = (int16_t)(i & 1 ? -32768 : 32767);
            checker[i] = (int16_t)(((i / t.N + i % t.N) & 1) ? -32768 : 32767);
        }
        checkInverse(t, alt, "alternating");
        checkInverse(t, checker, "checkerboard");
        for (int trial = 0; trial < 40; trial++)
        {
            std::vector<int16_t> c(n);
            // Full-range values drive the first stage into its clip. The small ones cannot: 32 *
            // 90 * 601 >> 7 is about 13500. Both the clipped and the purely linear path get
            // tested.
            const int mag = trial < 20 ? 32767 : 600;
            for (int i = 0; i < n; i++)
                c[i] = (int16_t)(trial % 3 == 0 && rnd.chance(80) ? 0 : rnd.range(-mag - 1, mag));
            checkInverse(t, c, "random");
        }
    }
}

TEST(Transforms, ForwardEqualsMatrixProductForResidualsOfEightBitSamples)
{
    Random rnd(12);
    for (const Transform& t : transforms())
    {
        const int n = t.N * t.N;
        // 255 and -255 are the extreme differences of two 8-bit samples. The DC of a block of 255
        // is 128 * 255 = 32640, just inside 16 bits.
        std::vector<int> plus(n, 255), minus(n, -255), zero(n, 0), checker(n);
        for (int i = 0; i < n; i++)
            checker[i] = ((i / t.N + i % t.N) & 1) ? -255 : 255;
        checkForward(t, zero, "zeros");
        checkForward(t, plus, "all 255");
        checkForward(t, minus, "all -255");
        checkForward(t, checker, "checkerboard");
        for (int trial = 0; trial < 40; trial++)
        {
            std::vector<int> r(n);
            for (int i = 0; i < n; i++)
                r[i] = rnd.range(-255, 255);
            checkForward(t, r, "random");
        }
    }
}

TEST(Transforms, ConstantResidualGivesOnlyDcOf128TimesTheValue)
{
    for (const Transform& t : transforms())
    {
        // No basis function of the sine transform is constant, so a constant block spreads over
        // several coefficients.
        if (t.dst)
            continue;
        for (int v : { 1, 255, -255 })
        {
            const int n = t.N * t.N;
            std::vector<int16_t> src(n, (int16_t)v), out(n, kGuard);
            t.forward(src.data(), out.data(), t.N);
            // The shifts cancel the block size: the first stage scales by 64 * N >> s1 = 128 (256
            // >> 1, 2048 >> 4) and the second by 64 * N >> s2 = 1 (256 >> 8, 2048 >> 11).
            EXPECT_EQ(out[0], 128 * v) << t.name;
            for (int i = 1; i < n; i++)
                ASSERT_EQ(out[i], 0) << t.name << " coefficient " << i;
        }
    }
}

TEST(Transforms, InverseOfDcAloneIsFlat)
{
    for (const Transform& t : transforms())
    {
        if (t.dst)
            continue;
        const int n = t.N * t.N;
        std::vector<int16_t> coef(n, 0), out(n, kGuard);
        // The smallest DC the forward transform gives for a block of ones. Back again: (64 * 128 +
        // 64) >> 7 = 64, then (64 * 64 + 2048) >> 12 = 1.
        coef[0] = 128;
        t.inverse(coef.data(), out.data(), t.N);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(out[i], 1) << t.name;
    }
    std::vector<int16_t> coef(16, 0), out(16);
    // The largest DC gives (64 * 32767 + 64) >> 7 = 16384 without clipping, then (64 * 16384 +
    // 2048) >> 12 = 256.
    coef[0] = 32767;
    transforms()[1].inverse(coef.data(), out.data(), 4);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(out[i], 256);
}

TEST(Transforms, DiscreteSineTransformWorkedValues)
{
    const Transform dst = transforms()[0];
    // The row sums of the matrix are 242, 74, 36 and 16. The first output is (242 + 1) >> 1 = 121,
    // then (242 * 121 + 128) >> 8 = 114.
    std::vector<int16_t> ones(16, 1), out(16);
    dst.forward(ones.data(), out.data(), 4);
    EXPECT_EQ(out, (std::vector<int16_t>{ 114, 35, 17, 8, 35, 11, 5, 2, 17, 5, 3, 1, 8, 2, 1, 1 }));

    std::vector<int16_t> dc(16, 0);
    // The first stage gives 15, 28, 37 and 42 down the first column. Most products then lie close
    // to the rounding limit: 37 * 55 + 2048 = 4083 gives 0, 28 * 74 + 2048 = 4120 gives 1.
    dc[0] = 64;
    dst.inverse(dc.data(), out.data(), 4);
    EXPECT_EQ(out, (std::vector<int16_t>{ 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1 }));
}

TEST(Transforms, InverseSaturatesTheFirstStage)
{
    const Transform dct4 = transforms()[1];
    // The first value depends on the clip: 247 * 32767 >> 7 is 63230, cut to 32767, which ends as
    // 1976. Unclipped it would end as 3813.
    const std::vector<int16_t> want = { 1976, -376, 376, 72, -726, 138, -138, -26,
                                        726, -138, 138, 26, 139, -26, 26, 5 };
    std::vector<int16_t> maxIn(16, 32767), minIn(16, -32768), out(16);
    dct4.inverse(maxIn.data(), out.data(), 4);
    EXPECT_EQ(out, want);
    dct4.inverse(minIn.data(), out.data(), 4);
    // Exact negation holds for these values but is no general rule, since the rounding shift
    // treats the two signs differently.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(out[i], -want[i]);
}
