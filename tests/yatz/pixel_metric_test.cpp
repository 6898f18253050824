// Block metrics against plain loops and +1/-1 Hadamard matrices.
#include "yatz/common/common.h"
#include "yatz/common/pixel.h"

#include "tests/yatz/pixelmodel.h"

#include <gtest/gtest.h>

using namespace yatzmodel;

namespace {

// Ties one block size to the SAD, SSD and SATD kernels for it. All three share one function type,
// so the compiler can't catch a swapped initialiser; the order has to follow the fields.
struct Size
{
    int w, h;
    yatz_pixel_cmp_t sad, ssd, satd;
};

// Widths and heights are multiples of 4, so 4x4 tiles cover each block exactly, and none exceeds
// the 16x16 area that make() fills.
const Size kSizes[] = {
    {16, 16, yatz_pixel_sad_16x16, yatz_pixel_ssd_16x16, yatz_pixel_satd_16x16},
    {16, 8, yatz_pixel_sad_16x8, yatz_pixel_ssd_16x8, yatz_pixel_satd_16x8},
    {8, 16, yatz_pixel_sad_8x16, yatz_pixel_ssd_8x16, yatz_pixel_satd_8x16},
    {8, 8, yatz_pixel_sad_8x8, yatz_pixel_ssd_8x8, yatz_pixel_satd_8x8},
    {8, 4, yatz_pixel_sad_8x4, yatz_pixel_ssd_8x4, yatz_pixel_satd_8x4},
    {4, 8, yatz_pixel_sad_4x8, yatz_pixel_ssd_4x8, yatz_pixel_satd_4x8},
    {4, 4, yatz_pixel_sad_4x4, yatz_pixel_ssd_4x4, yatz_pixel_satd_4x4},
    {4, 16, yatz_pixel_sad_4x16, yatz_pixel_ssd_4x16, yatz_pixel_satd_4x16},
};

// The strides differ so that a kernel applying one stride to both blocks reads the wrong rows. The
// columns beyond the 16 filled ones stay zero.
const int kStride1 = 48, kStride2 = 40;

// Two 16x16 blocks with different strides, filled per pattern.
struct Blocks
{
    std::vector<pixel> a = std::vector<pixel>(kStride1 * 16), b = std::vector<pixel>(kStride2 * 16);
    // Signed difference a - b; each buffer is indexed with its own stride.
    int d(int x, int y) const { return a[y * kStride1 + x] - b[y * kStride2 + x]; }
};

enum Fill { Random, MaxDiff, MinDiff, Equal, Alternating };

// Both random values are drawn for every sample, even where a pattern overwrites them, so each
// call uses up the same 512 draws whatever the fill. Alternating gives a checkerboard of +kMax and
// -kMax differences, which puts a tile's whole Hadamard energy into a single coefficient.
Blocks make(Fill f, testsupport::Random& rnd)
{
    Blocks bl;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            int a = rnd.range(0, kMax), b = rnd.range(0, kMax);
            if (f == MaxDiff)
                a = kMax, b = 0;
            else if (f == MinDiff)
                a = 0, b = kMax;
            else if (f == Equal)
                b = a;
            else if (f == Alternating)
                a = (x + y) & 1 ? kMax : 0, b = kMax - a;
            bl.a[y * kStride1 + x] = (pixel)a;
            bl.b[y * kStride2 + x] = (pixel)b;
        }
    return bl;
}

// The n x n differences at (x0, y0).
std::vector<int> diffs(const Blocks& bl, int x0, int y0, int n)
{
    // Row-major without gaps, the layout passed on to hadamardAbsSum. The block must lie within
    // the filled 16x16 area.
    std::vector<int> d(n * n);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            d[y * n + x] = bl.d(x0 + x, y0 + y);
    return d;
}

const Fill kFills[] = {Random, MaxDiff, MinDiff, Equal, Alternating};

TEST(PixelMetrics, SadSsdAndSatdOfEverySizeMatchTheirDefinitions)
{
    testsupport::Random rnd(1);
    for (Fill f : kFills)
        for (int trial = 0; trial < 10; trial++) {
            Blocks bl = make(f, rnd);
            for (const Size& s : kSizes) {
                long long sad = 0, ssd = 0, hadamard = 0;
                for (int y = 0; y < s.h; y++)
                    for (int x = 0; x < s.w; x++) {
                        sad += std::abs(bl.d(x, y));
                        ssd += (long long)bl.d(x, y) * bl.d(x, y);
                    }
                // SATD of a larger block is the sum over its 4x4 tiles, so 16x8 adds up eight
                // transforms.
                for (int y = 0; y < s.h; y += 4)
                    for (int x = 0; x < s.w; x += 4)
                        hadamard += hadamardAbsSum(diffs(bl, x, y, 4), 4);
                pixel* a = bl.a.data();
                pixel* b = bl.b.data();
                EXPECT_EQ(s.sad(a, kStride1, b, kStride2), sad) << s.w << "x" << s.h;
                EXPECT_EQ(s.ssd(a, kStride1, b, kStride2), ssd) << s.w << "x" << s.h;
                // All 16 coefficients of a tile have the same parity as the sum of its
                // differences, so their absolute values add up to an even number. Halving the
                // total therefore loses nothing and equals halving tile by tile.
                EXPECT_EQ(s.satd(a, kStride1, b, kStride2), hadamard / 2) << s.w << "x" << s.h;
                // Swapping the operands negates every difference but leaves the absolute values
                // alone; it also exchanges the two strides.
                EXPECT_EQ(s.satd(b, kStride2, a, kStride1), hadamard / 2) << "symmetric " << s.w << "x" << s.h;
            }
        }
}

TEST(PixelMetrics, Sa8dRoundsTheSixteenBySixteenSumOnce)
{
    testsupport::Random rnd(2);
    bool roundingMattered = false;
    for (Fill f : kFills)
        for (int trial = 0; trial < 10; trial++) {
            Blocks bl = make(f, rnd);
            long long raw[4];
            // Bit 0 of q picks the column and bit 1 the row: q = 2 is the 8x8 block at (0, 8).
            // Quarter 0 is also the block that the 8x8 kernel measures on its own.
            for (int q = 0; q < 4; q++)
                raw[q] = hadamardAbsSum(diffs(bl, 8 * (q & 1), 8 * (q >> 1), 8), 8);
            // Four raw sums of 102 show the difference: rounded once they give (408 + 2) >> 2 =
            // 102, rounded separately 4 * 26 = 104.
            long long once = (raw[0] + raw[1] + raw[2] + raw[3] + 2) >> 2;
            long long each = 0;
            for (long long r : raw)
                each += (r + 2) >> 2;
            // Records that the data held at least one case where the two ways differ. Without it
            // the test could pass for a kernel that rounds each quarter.
            roundingMattered |= once != each;
            EXPECT_EQ(yatz_pixel_sa8d_8x8(bl.a.data(), kStride1, bl.b.data(), kStride2), (raw[0] + 2) >> 2);
            EXPECT_EQ(yatz_pixel_sa8d_16x16(bl.a.data(), kStride1, bl.b.data(), kStride2), once);
        }
    EXPECT_TRUE(roundingMattered) << "no case told one rounding from four";
}

// One difference of 1 turns every Hadamard coefficient into +1 or -1. The 4x4 sum is 16, halved to
// 8; the 8x8 sum is 64, and (64 + 2) >> 2 is 16.
TEST(PixelMetrics, SingleDifferenceOfOneGivesSatdEightAndSa8dSixteen)
{
    std::vector<pixel> a(16 * 16, 100), b(16 * 16, 100);
    // Row 2, column 3 lies inside the top left 4x4, so both block sizes see the difference.
    a[16 * 2 + 3] = 101;
    EXPECT_EQ(yatz_pixel_satd_4x4(a.data(), 16, b.data(), 16), 8);
    EXPECT_EQ(yatz_pixel_sa8d_8x8(a.data(), 16, b.data(), 16), 16);
    EXPECT_EQ(yatz_pixel_sad_4x4(a.data(), 16, a.data(), 16), 0);
    EXPECT_EQ(yatz_pixel_sa8d_16x16(a.data(), 16, a.data(), 16), 0);
}

TEST(PixelMetrics, VarPacksSumLowAndSquaresHigh)
{
    testsupport::Random rnd(3);
    struct Case
    {
        int w, h;
        yatz_pixel_stat_t var;
    };
    // Only block a is measured, so the fills that matter are random samples and MaxDiff, which
    // sets all of a to kMax for the largest sums.
    for (Case c : {Case{16, 16, yatz_pixel_var_16x16}, Case{8, 16, yatz_pixel_var_8x16}, Case{8, 8, yatz_pixel_var_8x8}})
        for (Fill f : {Random, MaxDiff}) {
            Blocks bl = make(f, rnd);
            uint64_t sum = 0, sqr = 0;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    int v = bl.a[y * kStride1 + x];
                    sum += v;
                    sqr += (uint64_t)v * v;
                }
            // The sum of 256 samples of 10 bits is at most 261,888, far below 2^32, so it can't
            // run into the squares and the OR acts as an addition.
            EXPECT_EQ(c.var(bl.a.data(), kStride1), sum | (sqr << 32)) << c.w << "x" << c.h;
        }
    std::vector<pixel> flat(8 * 8, (pixel)kMax);
    EXPECT_EQ(yatz_pixel_var_8x8(flat.data(), 8), 64ull * kMax | (64ull * kMax * kMax) << 32);
}

TEST(PixelMetrics, Var2GivesResidualVarianceAndPerPlaneSsd)
{
    testsupport::Random rnd(4);
    // The source has stride 16 with U in columns 0-7 and V in 8-15; the reconstruction has stride
    // 32 with U in columns 0-7 and V in 16-23.
    alignas(16) pixel fenc[16 * 16], fdec[32 * 16];
    for (int height : {8, 16})
        for (Fill f : {Random, MaxDiff, MinDiff, Equal}) {
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 32; x++) {
                    int a = rnd.range(0, kMax), b = rnd.range(0, kMax);
                    if (f == MaxDiff)
                        a = kMax, b = 0;
                    if (f == MinDiff)
                        a = 0, b = kMax;
                    if (x < 16)
                        fenc[y * 16 + x] = (pixel)a;
                    // For Equal, columns 0-7 copy source U and columns 16-23 copy source V from x
                    // - 8. The source sample has to be stored first, as this line reads it back
                    // within the same row.
                    fdec[y * 32 + x] = (pixel)(f == Equal && x < 24 ? fenc[y * 16 + (x < 8 ? x : x - 8)] : b);
                }
            // 64-bit sums are needed for the square: 128 differences of 1023 add up to 130,944,
            // whose square doesn't fit in 32 bits.
            long long s[2] = {}, q[2] = {};
            for (int y = 0; y < height; y++)
                for (int x = 0; x < 8; x++)
                    for (int pl = 0; pl < 2; pl++) {
                        int d = fenc[y * 16 + 8 * pl + x] - fdec[y * 32 + 16 * pl + x];
                        s[pl] += d;
                        q[pl] += d * d;
                    }
            // Base 2 logarithm of the samples per plane: 64 for height 8, 128 for height 16.
            int shift = height == 8 ? 6 : 7;
            int ssd[2] = {-1, -1};
            int got = (height == 8 ? yatz_pixel_var2_8x8 : yatz_pixel_var2_8x16)(fenc, fdec, ssd);
            // Each plane's squared sum is shifted separately, so the two roundings must not be
            // merged into one.
            EXPECT_EQ(got, (int)(q[0] - ((s[0] * s[0]) >> shift) + q[1] - ((s[1] * s[1]) >> shift))) << height;
            EXPECT_EQ(ssd[0], q[0]);
            EXPECT_EQ(ssd[1], q[1]);
            if (f == Equal) {
                EXPECT_EQ(got, 0);
                EXPECT_EQ(ssd[0], 0);
            }
        }
    // Every U difference 1, V equal: 64 - (64 * 64 >> 6) = 0.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            fenc[y * 16 + x] = 5;
            fdec[y * 32 + x] = 4;
            fenc[y * 16 + 8 + x] = fdec[y * 32 + 16 + x] = 9;
        }
    int ssd[2];
    EXPECT_EQ(yatz_pixel_var2_8x8(fenc, fdec, ssd), 0);
    EXPECT_EQ(ssd[0], 64);
    EXPECT_EQ(ssd[1], 0);
}

TEST(PixelMetrics, HadamardAcGivesHalvedFourByFourAndQuarteredEightByEightEnergies)
{
    testsupport::Random rnd(5);
    struct Case
    {
        int w, h;
        yatz_pixel_stat_t ac;
    };
    const Case cases[] = {{16, 16, yatz_pixel_hadamard_ac_16x16}, {16, 8, yatz_pixel_hadamard_ac_16x8},
                          {8, 16, yatz_pixel_hadamard_ac_8x16}, {8, 8, yatz_pixel_hadamard_ac_8x8}};
    for (const Case& c : cases)
        for (Fill f : {Random, MaxDiff, Alternating}) {
            Blocks bl = make(f, rnd);
            long long sum4 = 0, sum8 = 0;
            for (int y = 0; y < c.h; y += 8)
                for (int x = 0; x < c.w; x += 8) {
                    std::vector<int> s8(64);
                    long long dc = 0;
                    // Copies the 8x8 block and adds up its samples in one pass.
                    for (int j = 0; j < 8; j++)
                        for (int i = 0; i < 8; i++)
                            dc += s8[j * 8 + i] = bl.a[(y + j) * kStride1 + x + i];
                    for (int q = 0; q < 4; q++) {
                        std::vector<int> s4(16);
                        for (int j = 0; j < 4; j++)
                            for (int i = 0; i < 4; i++)
                                s4[j * 4 + i] = s8[(4 * (q >> 1) + j) * 8 + 4 * (q & 1) + i];
                        sum4 += hadamardAbsSum(s4, 4);
                    }
                    // A DC coefficient is the plain sum of its samples and never negative. The
                    // four 4x4 DCs together equal the 8x8 DC, so one value serves for both
                    // subtractions.
                    sum4 -= dc;
                    sum8 += hadamardAbsSum(s8, 8) - dc;
                }
            uint64_t got = c.ac(bl.a.data(), kStride1);
            EXPECT_EQ(got & 0xffffffff, (uint64_t)(sum4 >> 1)) << c.w << "x" << c.h;
            EXPECT_EQ(got >> 32, (uint64_t)(sum8 >> 2)) << c.w << "x" << c.h;
        }
    // A flat block has only DC energy, so both halves of the result are zero.
    std::vector<pixel> flat(16 * 16, (pixel)kMax);
    EXPECT_EQ(yatz_pixel_hadamard_ac_16x16(flat.data(), 16), 0u);
}

TEST(PixelMetrics, Nv12CoreSplitsInterleavedSquaresAndZeroesForNoWidth)
{
    testsupport::Random rnd(6);
    const int stride = 40;
    std::vector<pixel> a(stride * 6), b(stride * 6);
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = (pixel)rnd.range(0, kMax);
        // Every seventh sample gets the mirrored value. As 7 is odd, these land on U and V
        // positions in turn.
        b[i] = (pixel)(i % 7 == 0 ? kMax - a[i] : rnd.range(0, kMax));
    }
    for (int width : {0, 1, 8, 13, 16}) {
        // Starting at 99 exposes a kernel that leaves the totals unwritten, above all at width 0,
        // where there is nothing to add.
        uint64_t u = 99, v = 99, wu, wv;
        nv12Ssd(a.data(), b.data(), stride, width, 6, wu, wv);
        yatz_pixel_ssd_nv12_core(a.data(), stride, b.data(), stride, width, 6, &u, &v);
        EXPECT_EQ(u, wu) << width;
        EXPECT_EQ(v, wv) << width;
    }
}

} // namespace
