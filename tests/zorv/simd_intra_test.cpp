// The SIMD intra members on the edge cases of their operations, from the
// prediction equations written out here, and the checker's intra lines on
// planted faults (a store into the read-only reference array, a read past
// the callers' margins).
#include "tests/zorv/simd_checker.h"

#include "zorv/common/cpu.h"
#include "zorv/common/x86/intrapred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace simdcheck;
using namespace zorv;

namespace {

// True only when the processor reports every bit of `set`; a mask of several bits is not satisfied
// by one of them.
bool has(uint32_t set)
{
    return (cpu_instruction_sets() & set) == set;
}

// One DC or planar kernel with what a test needs to call it: `dc` selects the mode number that
// predict() passes and lets a test pick one of the two kinds, and `set` must be checked with has()
// before `fn` is called.
struct PredMember
{
    const char* name;
    intra_pred_fn* fn;
    int n;
    bool dc;
    uint32_t set;
};

// Lists the kernels without checking the processor, since taking an address runs nothing. Each
// size that ZORV_FOR_EACH_INTRA_SIZE names adds four entries, so the callers have to skip those
// whose `set` is not supported.
std::vector<PredMember> dcPlanarMembers()
{
    std::vector<PredMember> m;
#define ZORV_MEMBER(N)                                                                         \
    m.push_back({ "dc" #N " sse2", zorv_intra_pred_dc##N##_sse2, N, true, ZORV_CPU_SSE2 });     \
    m.push_back({ "dc" #N " sse4", zorv_intra_pred_dc##N##_sse4, N, true, ZORV_CPU_SSE4 });     \
    m.push_back({ "planar" #N " sse2", zorv_intra_pred_planar##N##_sse2, N, false, ZORV_CPU_SSE2 }); \
    m.push_back({ "planar" #N " sse4", zorv_intra_pred_planar##N##_sse4, N, false, ZORV_CPU_SSE4 });
    ZORV_FOR_EACH_INTRA_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    return m;
}

// A reference array of an N x N block inside room for the kernels' margins.
struct RefArray
{
    // Seven samples of margin lie before the corner and eight after the last of the 4n + 1
    // reference samples. For n = 8 that is 7 + 33 + 8 = 48 samples, and valid indices relative to
    // at() run from -7 to 40.
    explicit RefArray(int n, int v = 0) : n(n), store(7 + 4 * n + 1 + 8, (pixel)v) {}
    // Points at the corner sample, index 0 of the array as the kernels see it; the front margin
    // lies at negative indices.
    pixel* at() { return store.data() + 7; }
    pixel& above(int x) { return at()[1 + x]; }
    // The left column follows the 2n above samples. For n = 8, above(0..15) are indices 1 to 16
    // and left(0..15) are indices 17 to 32.
    pixel& left(int y) { return at()[2 * n + 1 + y]; }
    int n;
    std::vector<pixel> store;
};

// Runs one kernel with a stride of n, so sample (x, y) of the result is out[y * n + x]. A sample
// the kernel leaves unwritten keeps 0xa5 and disagrees with any other expected value.
std::vector<pixel> predict(const PredMember& m, RefArray& ref, int bFilter)
{
    std::vector<pixel> out((size_t)m.n * m.n, 0xa5);
    m.fn(out.data(), m.n, ref.at(), m.dc ? 1 : 0, bFilter);
    return out;
}

TEST(SimdIntraValues, FlatReferencesPredictTheirValue)
{
    for (const PredMember& m : dcPlanarMembers())
    {
        if (!has(m.set))
            continue;
        // A flat reference must survive the rounding exactly. DC gives (2n * v + n) / (2n) = v,
        // its edge smoothing (v + 3v + 2) / 4 = v, and the planar sum is again 2n * v + n. With
        // 255 and n = 4 that is 2044 / 8 = 255.
        for (int v : { 0, 255, 128 })
            for (int bFilter : { 0, 1 })
            {
                RefArray ref(m.n, v);
                const std::vector<pixel> out = predict(m, ref, bFilter);
                for (size_t i = 0; i < out.size(); i++)
                    ASSERT_EQ(v, out[i]) << m.name << ", all " << v << ", bFilter " << bFilter << ", sample " << i;
            }
    }
}

TEST(SimdIntraValues, DcSmoothsTheFirstRowAndColumnBelow32)
{
    for (const PredMember& m : dcPlanarMembers())
    {
        if (!has(m.set) || !m.dc)
            continue;
        const int n = m.n;
        RefArray ref(n);
        // The two sides run in opposite directions and stay within a pixel even at n = 32, where
        // they end at 227 and 45. Samples from index n on stay 0, so a kernel that averaged them
        // in would get a different mean.
        for (int i = 0; i < n; i++)
            ref.above(i) = (pixel)(10 + 7 * i), ref.left(i) = (pixel)(200 - 5 * i);
        // Starting at n, half of the divisor 2n, rounds the mean to nearest. For n = 4 the sides
        // add up to 82 and 770, so the sum is 856 and dc is 107.
        int sum = n;
        for (int i = 0; i < n; i++)
            sum += ref.above(i) + ref.left(i);
        const int dc = sum / (2 * n);
        const std::vector<pixel> out = predict(m, ref, 1);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
            {
                int want = dc;
                // The corner has to be tested first because it belongs to both edges and mixes
                // both neighbours. With n = 4 and dc = 107 it becomes (10 + 200 + 214 + 2) / 4 =
                // 106, while the next sample in the row is (17 + 321 + 2) / 4 = 85. At n = 32
                // every sample stays at dc.
                if (n < 32 && x == 0 && y == 0)
                    want = (ref.above(0) + ref.left(0) + 2 * dc + 2) / 4;
                else if (n < 32 && y == 0)
                    want = (ref.above(x) + 3 * dc + 2) / 4;
                else if (n < 32 && x == 0)
                    want = (ref.left(y) + 3 * dc + 2) / 4;
                ASSERT_EQ(want, out[(size_t)(y * n + x)]) << m.name << " at (" << x << ", " << y << ")";
            }
    }
}

TEST(SimdIntraValues, PlanarTopLeftWeighsTheFarCornerSamples)
{
    for (const PredMember& m : dcPlanarMembers())
    {
        if (!has(m.set) || m.dc)
            continue;
        const int n = m.n, v = 90;
        RefArray ref(m.n, v);
        // Index n is one past the block's own edge: the above-right and below-left samples. They
        // differ from each other and from the flat 90, so dropping or misplacing one changes the
        // result.
        ref.above(n) = 250;
        ref.left(n) = 3;
        const std::vector<pixel> out = predict(m, ref, 0);
        // The shift divides by 2n, and the n added to the sum is the rounding half. For n = 4: 270
        // + 250 + 270 + 3 + 4 = 797, and 797 >> 3 = 99.
        const int shift = n == 4 ? 3 : n == 8 ? 4 : n == 16 ? 5 : 6;
        EXPECT_EQ(((n - 1) * v + 250 + (n - 1) * v + 3 + n) >> shift, out[0]) << m.name;
    }
}

TEST(SimdIntraValues, SmoothingOfACornerAndOfTheAboveEnd)
{
    if (!has(ZORV_CPU_SSE4))
        GTEST_SKIP() << "no SSE4.1";
    intra_filter_fn* const members[] = { zorv_intra_filter_4x4_sse4, zorv_intra_filter_8x8_sse4,
                                         zorv_intra_filter_16x16_sse4, zorv_intra_filter_32x32_sse4 };
    for (int k = 0; k < 4; k++)
    {
        const int n = 4 << k, count = 4 * n + 1;
        // A single 255 among zeros shows the filter's weights directly, once at the corner and
        // once at the last above sample.
        for (int at : { 0, 2 * n })
        {
            RefArray src(n);
            src.at()[at] = 255;
            std::vector<pixel> dst(count, 0xa5);
            members[k](src.at(), dst.data());
            for (int i = 0; i < count; i++)
            {
                int want = 0;
                // The corner's neighbours are the first above and the first left sample, not
                // adjacent indices. It keeps (2 * 255 + 2) >> 2 = 128 and gives each neighbour
                // (255 + 2) >> 2 = 64.
                if (at == 0)
                    want = i == 0 ? 128 : i == 1 || i == 2 * n + 1 ? 64 : 0;
                else
                    want = i == 2 * n ? 255 : i == 2 * n - 1 ? 64 : 0;
                ASSERT_EQ(want, dst[(size_t)i]) << n << "x" << n << ", 255 at " << at << ", index " << i;
            }
        }
    }
}

TEST(SimdIntraValues, HalvingRoundsTheFourSampleSum)
{
    if (!has(ZORV_CPU_SSSE3))
        GTEST_SKIP() << "no SSSE3";
    // The four samples are summed before one rounding, (a + b + c + d + 2) >> 2. The first case
    // tells this from averaging averages: 3 >> 2 = 0, whereas avg(avg(0, 1), avg(0, 0)) would
    // round up twice to 1.
    const struct { pixel a, b, c, d; int want; } quads[] = {
        { 0, 1, 0, 0, 0 }, { 255, 255, 255, 254, 255 }, { 0, 255, 255, 0, 128 }, { 1, 0, 0, 1, 1 },
    };
    for (const auto& q : quads)
    {
        std::vector<pixel> src(64 * 64), dst(32 * 32);
        // Tiling the whole source with one group makes every output sample expect the same value,
        // whichever position in a vector it comes from.
        for (int r = 0; r < 64; r += 2)
            for (int c = 0; c < 64; c += 2)
            {
                src[r * 64 + c] = q.a, src[r * 64 + c + 1] = q.b;
                src[(r + 1) * 64 + c] = q.c, src[(r + 1) * 64 + c + 1] = q.d;
            }
        zorv_scale2D_64to32_ssse3(dst.data(), src.data(), 64);
        for (size_t i = 0; i < dst.size(); i++)
            ASSERT_EQ(q.want, dst[i]) << (int)q.a << " " << (int)q.b << " " << (int)q.c << " " << (int)q.d;
    }
    // Pairs round up at the half: (0 + 1 + 1) >> 1 = 1 and (0 + 255 + 1) >> 1 = 128.
    const struct { pixel a, b; int want; } pairs[] = { { 0, 1, 1 }, { 254, 255, 255 }, { 0, 255, 128 } };
    for (const auto& p : pairs)
    {
        std::vector<pixel> src(256), dst(128);
        for (int i = 0; i < 256; i += 2)
            src[i] = p.a, src[i + 1] = p.b;
        zorv_scale1D_128to64_ssse3(dst.data(), src.data());
        for (size_t i = 0; i < dst.size(); i++)
            ASSERT_EQ(p.want, dst[i]) << (int)p.a << " " << (int)p.b;
    }
}

// The SSE4.1 level's slots (mode 2 and 34 from the SSSE3 block).
const BlockPrimitives& sse4Block(int n)
{
    // The table is static so that the returned reference stays valid after the call; it is built
    // once, on first use.
    static const EncoderPrimitives table = tableFor(levelNamed("SSE4.1")->mask);
    return table.block[n == 4 ? Square4x4 : n == 8 ? Square8x8 : n == 16 ? Square16x16 : Square32x32];
}

// Sample i of a 32x32 array is i: P(row, column) of modes 34, 2 and 18 read
// straight off the main side, the far side projected for mode 18.
TEST(SimdIntraValues, AngularModesOnAnIndexArray)
{
    if (!has(ZORV_CPU_SSE4))
        GTEST_SKIP() << "no SSE4.1";
    RefArray ref(32);
    // Corner 0, above 1 to 64, left 65 to 128: every value fits a pixel, so an output sample tells
    // which index it was read from.
    for (int i = 0; i <= 128; i++)
        ref.at()[i] = (pixel)i;
    // Mode 34 reads index row + column + 2, so (31, 31) gives 64; mode 2 does the same on the left
    // side, 64 higher. Mode 18 follows the diagonal: equal row and column give the corner, (0, 31)
    // gives above index 31 and (31, 0) gives left index 64 + 31 = 95.
    const struct { int mode, row, column, want; } cases[] = {
        { 34, 0, 0, 2 },  { 34, 31, 31, 64 }, { 2, 0, 0, 66 },   { 2, 31, 31, 128 },
        { 18, 0, 0, 0 },  { 18, 17, 17, 0 },  { 18, 0, 31, 31 }, { 18, 31, 0, 95 },
    };
    for (const auto& c : cases)
    {
        std::vector<pixel> out(32 * 32, 0xa5);
        sse4Block(32).intra_pred[c.mode](out.data(), 32, ref.at(), c.mode, 0);
        EXPECT_EQ(c.want, out[(size_t)(c.row * 32 + c.column)]) << "mode " << c.mode << " at row " << c.row
                                                                 << ", column " << c.column;
    }
}

// Modes 26 and 10 with bFilter: the first column (row) becomes
// clip(main(0) + ((side - corner) >> 1)).
TEST(SimdIntraValues, EdgeFilterOfTheStraightModesClips)
{
    if (!has(ZORV_CPU_SSE4))
        GTEST_SKIP() << "no SSE4.1";
    // The first two cases leave the pixel range at either end: 0 - 128 and 255 + 127. The last two
    // have a difference of -1, which the arithmetic shift keeps at -1, giving 99. Halving side and
    // corner separately would give 5 - 5 = 0 for the pair 11 and 10.
    const struct { int corner, side, main, want; } cases[] = {
        { 255, 0, 0, 0 }, { 0, 255, 255, 255 }, { 11, 10, 100, 99 }, { 10, 9, 100, 99 },
    };
    for (int n : { 4, 8, 16 })
        for (const auto& c : cases)
            for (int mode : { 26, 10 })
            {
                RefArray ref(n);
                ref.at()[0] = (pixel)c.corner;
                // Mode 26 predicts from the above row and mode 10 from the left column, so the
                // roles of main and side swap with the mode.
                for (int i = 0; i < 2 * n; i++)
                    (mode == 26 ? ref.above(i) : ref.left(i)) = (pixel)c.main,
                        (mode == 26 ? ref.left(i) : ref.above(i)) = (pixel)c.side;
                std::vector<pixel> out((size_t)n * n, 0xa5);
                sse4Block(n).intra_pred[mode](out.data(), n, ref.at(), mode, 1);
                for (int k = 0; k < n; k++)
                {
                    const int edge = mode == 26 ? k * n : k; // first column or first row
                    // The sample farthest from the filtered edge, which must still hold the plain
                    // main value.
                    const int inner = mode == 26 ? k * n + n - 1 : (n - 1) * n + k;
                    ASSERT_EQ(c.want, out[(size_t)edge]) << n << "x" << n << " mode " << mode << ", corner " << c.corner;
                    ASSERT_EQ(c.main, out[(size_t)inner]) << n << "x" << n << " mode " << mode;
                }
            }
}

// The SSE2 4x4 all-angles kernel: 528 bytes, mode m at (m - 2) * 16, the
// horizontal modes transposed, the filtered array never read.
TEST(SimdIntraValues, AllAngles4x4Sse2WritesTheThirtyThreeModes)
{
    if (!has(ZORV_CPU_SSE2))
        GTEST_SKIP() << "no SSE2";
    // The two filtered arrays differ in every sample, so any influence of them on the prediction
    // shows as a difference between the two outputs.
    RefArray ref(4), filtA(4, 0), filtB(4, 255);
    for (int i = 0; i <= 16; i++)
        ref.at()[i] = (pixel)(i * 13 + 7);
    // Sixteen guard bytes surround the 33 * 16 = 528 bytes of output. The different fills also
    // make a byte that neither call writes fail the comparison of the two.
    std::vector<pixel> a(528 + 32, 0xa5), b(528 + 32, 0x5a);
    zorv_all_angs_pred_4x4_sse2(a.data() + 16, ref.at(), filtA.at(), 1);
    zorv_all_angs_pred_4x4_sse2(b.data() + 16, ref.at(), filtB.at(), 1);
    for (int i = 0; i < 16; i++)
    {
        EXPECT_EQ(0xa5, a[(size_t)i]) << "byte before";
        EXPECT_EQ(0xa5, a[(size_t)(16 + 528 + i)]) << "byte after";
    }
    EXPECT_TRUE(std::equal(a.begin() + 16, a.begin() + 16 + 528, b.begin() + 16)) << "filtPix was read";
    // This one entry serves all the modes in the loop, as the mode is passed to it as an argument.
    const intra_pred_fn* portable = portableReference().block[Square4x4].intra_pred[2];
    for (int m = 2; m <= 34; m++)
    {
        pixel single[16];
        portable(single, 4, ref.at(), m, 1);
        // Modes below 18 are stored with rows and columns exchanged, so byte y * 4 + x is compared
        // with the portable sample at row x, column y.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                ASSERT_EQ(m < 18 ? single[x * 4 + y] : single[y * 4 + x], a[(size_t)(16 + (m - 2) * 16 + y * 4 + x)])
                    << "mode " << m << ", byte " << y * 4 + x;
    }
}

// ---- The checker's intra lines on planted faults -------------------------------------

intra_pred_fn* portableDc8()
{
    return portableReference().block[Square8x8].intra_pred[1];
}

Options quick()
{
    Options o;
    o.randomRounds = 4;
    return o;
}

// Writes the corner and puts it back, as a kernel building its sample run
// in the array would.
__attribute__((force_align_arg_pointer)) void storesIntoItsInput(pixel* dst, int stride, const pixel* ref, int mode,
                                                                 int bFilter)
{
    // The volatile store keeps the compiler from dropping a write that the next line undoes. With
    // the corner restored the prediction comes out right, so comparing outputs cannot reveal this
    // plant; only a fault on the write can.
    pixel* writable = const_cast<pixel*>(ref);
    const pixel corner = writable[0];
    *(volatile pixel*)writable = 0;
    writable[0] = corner;
    portableDc8()(dst, stride, ref, mode, bFilter);
}

// One sample beyond each margin.
__attribute__((force_align_arg_pointer)) void readsPastTheEndMargin(pixel* dst, int stride, const pixel* ref, int mode,
                                                                    int bFilter)
{
    // For n = 8 the last sample is index 32 and the margin ends at 40, so 41 is the first index
    // outside. The volatile variable keeps the otherwise unused read.
    volatile pixel beyond = ref[4 * 8 + 9];
    (void)beyond;
    portableDc8()(dst, stride, ref, mode, bFilter);
}
__attribute__((force_align_arg_pointer)) void readsBeforeTheFrontMargin(pixel* dst, int stride, const pixel* ref,
                                                                        int mode, int bFilter)
{
    // The front margin ends at index -7, making -8 the first sample outside.
    volatile pixel beyond = ref[-8];
    (void)beyond;
    portableDc8()(dst, stride, ref, mode, bFilter);
}
__attribute__((force_align_arg_pointer)) void offByOneInTheLastRow(pixel* dst, int stride, const pixel* ref, int mode,
                                                                   int bFilter)
{
    portableDc8()(dst, stride, ref, mode, bFilter);
    // Flips the lowest bit of the last sample, the smallest possible error at the position a loop
    // reaches last.
    dst[7 * stride + 7] ^= 1;
}

TEST(SimdCheckerSelfTest, IntraLineNamesAWrongSample)
{
    const std::vector<std::string> failures = checkIntraPred(offByOneInTheLastRow, portableDc8(), 8, 1, "planted", quick());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("row 7, column 7")) << failures[0];
}

TEST(SimdCheckerSelfTest, IntraStoreIntoTheReferenceArrayFaults)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Exit code 3 together with the message means the fault was caught and reported; a child
    // killed by the raw signal would not match ExitedWithCode.
    EXPECT_EXIT(checkIntraPred(storesIntoItsInput, portableDc8(), 8, 1, "planted store", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted store");
}

TEST(SimdCheckerSelfTest, IntraReadsBeyondTheMarginsFault)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkIntraPred(readsPastTheEndMargin, portableDc8(), 8, 1, "planted end read", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted end read");
    // The front read needs its own child process, since the first fault ends the one it happens
    // in.
    EXPECT_EXIT(checkIntraPred(readsBeforeTheFrontMargin, portableDc8(), 8, 1, "planted front read", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted front read");
}

} // namespace
