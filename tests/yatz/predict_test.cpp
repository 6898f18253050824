// Intra predictors against H.264 clause 8.3, and the predictor inits.
#include "yatz/common/common.h"
#include "yatz/common/predict.h"
#include "yatz/common/x86/predict.h"
#include "yatz/yatz.h"

#include "tests/yatz/pixelmodel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace yatzmodel;

namespace {

// Compares the portable intra predictors with the reference model, sample by sample, and checks
// which functions the init routines store. PredictTest owns a small picture buffer: fill writes
// the neighbours into it and returns the same values as a Neighbours, the predictor then works on
// src, and holds compares the block with what the model computes from the returned copy. Most
// tests loop over the sample patterns and all entries of a function table, and a few pin single
// edge cases with values worked out by hand. PredictInit uses no samples and compares function
// pointers only.
enum Pattern { Random, AllZero, AllMax, Alternating, RandomExtremes };
const Pattern kPatterns[] = {Random, AllZero, AllMax, Alternating, RandomExtremes};

// A reconstruction buffer (stride 32) with a block at column 8, row 4 and
// its neighbours: row -1 from column -1 to 23, column -1 from row 0 to 15.
class PredictTest : public ::testing::Test
{
protected:
    alignas(16) pixel buf[YATZ_FDEC_STRIDE * 24];
    // Row 4 and column 8 leave room for the row above and the column to the left. The largest
    // block, 16 rows, ends at buffer row 19 of 24.
    pixel* src = buf + 4 * YATZ_FDEC_STRIDE + 8;
    testsupport::Random rnd{32};

    // i is a running number over all neighbours, not a coordinate. Only Alternating uses it,
    // putting 0 on even and kMax on odd numbers.
    int sample(Pattern pat, int i)
    {
        switch (pat) {
        case AllZero: return 0;
        case AllMax: return kMax;
        case Alternating: return i & 1 ? kMax : 0;
        case RandomExtremes: return rnd.chance(50) ? kMax : 0;
        default: return rnd.range(0, kMax);
        }
    }

    // Fills the buffer (block area with garbage) and returns the neighbours.
    Neighbours fill(Pattern pat)
    {
        // The block area gets random samples for every pattern, so a predictor that leaves part of
        // the block unwritten shows up as a mismatch rather than passing on leftovers of the
        // previous mode.
        for (auto& s : buf)
            s = (pixel)rnd.range(0, kMax);
        Neighbours n;
        // The count runs on from the top row into the left column: the corner is 0, x = 15 is 16
        // and the first left sample is 17. Each value is stored in the buffer and in n by one
        // assignment, so the two agree.
        int i = 0;
        for (int x = -1; x < 16; x++)
            n.top[x + 1] = src[x - YATZ_FDEC_STRIDE] = (pixel)sample(pat, i++);
        for (int y = 0; y < 16; y++)
            n.left[y] = src[y * YATZ_FDEC_STRIDE - 1] = (pixel)sample(pat, i++);
        // The availability flags are still at their defaults, all true; tests that need a missing
        // side clear them afterwards.
        return n;
    }

    ::testing::AssertionResult holds(const Block& want)
    {
        // The size is taken from the model's block, so the same check serves everything from 4x4
        // to 16x16. It stops at the first wrong sample and reports its position.
        for (size_t y = 0; y < want.size(); y++)
            for (size_t x = 0; x < want[y].size(); x++)
                if (src[y * YATZ_FDEC_STRIDE + x] != want[y][x])
                    return ::testing::AssertionFailure() << "sample (" << x << ", " << y << ") is "
                                                         << (int)src[y * YATZ_FDEC_STRIDE + x] << ", H.264 gives "
                                                         << want[y][x];
        return ::testing::AssertionSuccess();
    }
};

// The two flags say which sides remain, not which are removed: without(n, true, false) keeps the
// left column and drops the top row. n is passed by value, so the caller's flags stay as they are.
Neighbours without(Neighbours n, bool left, bool top)
{
    n.haveLeft = left;
    n.haveTop = top;
    return n;
}

TEST_F(PredictTest, FourByFourModesFollowTheStandardWithCallerReplicatedTopRight)
{
    yatz_predict_t pf[12];
    yatz_predict_4x4_init(0, pf);
    for (Pattern pat : kPatterns)
        for (int trial = 0; trial < 20; trial++)
            for (bool topRight : {true, false})
                for (int mode = 0; mode < 12; mode++) {
                    // Refilled for each mode, because the previous predictor has overwritten the
                    // block.
                    Neighbours n = fill(pat);
                    n.haveTopRight = topRight;
                    // The predictor gets only a pointer and cannot be told that top-right samples
                    // are missing, so the buffer is changed the way a caller would do it. n still
                    // holds the original samples, and the model makes its own replacement from the
                    // flag.
                    if (!topRight)
                        for (int x = 4; x < 8; x++)
                            src[x - YATZ_FDEC_STRIDE] = src[3 - YATZ_FDEC_STRIDE];
                    // Entries 0 to 8 share their numbers with the model. The last three are DC
                    // variants, which the model expresses as its mode 2 with one or both sides
                    // flagged as missing.
                    Block want = mode < 9 ? intra4x4(n, mode)
                                 : mode == I_PRED_4x4_DC_LEFT ? intra4x4(without(n, true, false), 2)
                                 : mode == I_PRED_4x4_DC_TOP  ? intra4x4(without(n, false, true), 2)
                                                              : intra4x4(without(n, false, false), 2);
                    pf[mode](src);
                    ASSERT_TRUE(holds(want)) << "mode " << mode << " pattern " << pat << " top-right " << topRight;
                }
}

TEST_F(PredictTest, SixteenBySixteenModesFollowTheStandard)
{
    yatz_predict_t pf[7];
    yatz_predict_16x16_init(0, pf);
    for (Pattern pat : kPatterns)
        for (int trial = 0; trial < 20; trial++)
            for (int mode = 0; mode < 7; mode++) {
                Neighbours n = fill(pat);
                // Entries 0 to 3 match the model's numbering, and the other three map to DC with
                // the missing sides flagged. The flags change only the expectation; the buffer
                // still has samples on both sides, so a predictor that reads the wrong side is
                // caught when the means differ.
                Block want = mode < 4 ? intra16x16(n, mode)
                             : mode == I_PRED_16x16_DC_LEFT ? intra16x16(without(n, true, false), 2)
                             : mode == I_PRED_16x16_DC_TOP  ? intra16x16(without(n, false, true), 2)
                                                            : intra16x16(without(n, false, false), 2);
                pf[mode](src);
                ASSERT_TRUE(holds(want)) << "mode " << mode << " pattern " << pat;
            }
}

TEST_F(PredictTest, ChromaModesFollowTheStandardForBothFormats)
{
    // Entries are DC, H, V, plane, DC_LEFT, DC_TOP, DC_128; the model's
    // modes are H.264's (the same first four).
    for (int height : {8, 16}) {
        // Both tables have the same seven entries in the same order, so one loop covers them and
        // only the height passed to the model changes.
        yatz_predict_t pf[7];
        if (height == 8)
            yatz_predict_8x8c_init(0, pf);
        else
            yatz_predict_8x16c_init(0, pf);
        for (Pattern pat : kPatterns)
            for (int trial = 0; trial < 20; trial++)
                for (int mode = 0; mode < 7; mode++) {
                    Neighbours n = fill(pat);
                    // The one-sided variants go through the model's DC mode 0, not a plain mean:
                    // with only the left column, each group of four rows has its own value across
                    // both 4x4 blocks.
                    Block want = mode < 4 ? intra_chroma(n, height, mode)
                                 : mode == I_PRED_CHROMA_DC_LEFT ? intra_chroma(without(n, true, false), height, 0)
                                 : mode == I_PRED_CHROMA_DC_TOP  ? intra_chroma(without(n, false, true), height, 0)
                                                                 : intra_chroma(without(n, false, false), height, 0);
                    pf[mode](src);
                    ASSERT_TRUE(holds(want)) << "8x" << height << " mode " << mode << " pattern " << pat;
                }
    }
}

// The modes an 8x8 block may use with these neighbours, and the filters a
// caller requests for them.
bool modeAllowed(int mode, bool left, bool top, bool topLeft)
{
    switch (mode) {
    // These modes read only the row above. Diagonal-down-left and vertical-left also reach into
    // the top-right samples, but no flag is needed for that, since the filter replicates p(7, -1)
    // when they are missing.
    case I_PRED_4x4_V: case I_PRED_4x4_DDL: case I_PRED_4x4_VL: case I_PRED_4x4_DC_TOP: return top;
    case I_PRED_4x4_H: case I_PRED_4x4_HU: case I_PRED_4x4_DC_LEFT: return left;
    // The plain DC entry needs both sides; with only one, or none, one of the separate DC entries
    // applies.
    case I_PRED_4x4_DC: return left && top;
    case I_PRED_4x4_DC_128: return true;
    // The modes left over are those whose direction crosses the corner, so they need both sides
    // and the corner sample itself.
    default: return left && top && topLeft;
    }
}

TEST_F(PredictTest, EdgeFilterAndEightByEightModesFollowTheStandardForEveryAvailability)
{
    yatz_predict8x8_t pf[12];
    yatz_predict_8x8_filter_t filter;
    yatz_predict_8x8_init(0, pf, &filter);
    // Edge entries that no requested filter covers must still hold this value afterwards. It lies
    // away from 0 and kMax, which three of the patterns consist of: 85 with 8-bit samples.
    const pixel marker = (pixel)(kMax / 3);
    for (int avail = 0; avail < 16; avail++)
        for (int filters = 0; filters < 8; filters++) {
            bool left = avail & YATZ_MB_LEFT, top = avail & YATZ_MB_TOP;
            bool tr = avail & YATZ_MB_TOPRIGHT, tl = avail & YATZ_MB_TOPLEFT;
            // Callers request only filters whose neighbours exist; the
            // top-right row comes with the top row.
            if (((filters & YATZ_PRED_FILTER_LEFT) && !left) || ((filters & YATZ_PRED_FILTER_TOP) && !top) ||
                ((filters & YATZ_PRED_FILTER_TOPRIGHT) && !(filters & YATZ_PRED_FILTER_TOP)))
                continue;
            for (Pattern pat : kPatterns)
                for (int trial = 0; trial < 4; trial++) {
                    Neighbours n = fill(pat);
                    n.haveLeft = left;
                    n.haveTop = top;
                    n.haveTopRight = tr;
                    n.haveTopLeft = tl;
                    // The model filters everything that is available, whatever filters says. The
                    // request only decides which entries of edge are compared with it.
                    Neighbours f = filter8x8(n);
                    pixel edge[YATZ_PRED_EDGE_SIZE];
                    for (auto& e : edge)
                        e = marker;
                    filter(src, edge, avail, filters);
                    for (int i = 0; i < YATZ_PRED_EDGE_SIZE; i++) {
                        // Layout of the edge array: 7 to 14 hold the left column from bottom to
                        // top, 15 the corner, 16 to 23 the top row and 24 to 31 the top-right
                        // samples. Entries 6 and 32 repeat the last left and last top-right
                        // sample, so i = 6 maps to left[7] and i = 32 to top[16].
                        int want = marker;
                        // The corner belongs to the left filter. If that filter was requested but
                        // left, top and corner are not all there, edge[15] is compared with
                        // itself, which accepts any value; if it was not requested, the marker
                        // must still be there.
                        if ((filters & YATZ_PRED_FILTER_LEFT) && i >= 6 && i <= 14)
                            want = f.left[i == 6 ? 7 : 14 - i];
                        else if ((filters & YATZ_PRED_FILTER_LEFT) && i == 15)
                            want = left && top && tl ? f.top[0] : edge[15]; // only DDR, VR, HD read it
                        else if ((filters & YATZ_PRED_FILTER_TOP) && i >= 16 && i <= 23)
                            want = f.top[i - 15];
                        else if ((filters & YATZ_PRED_FILTER_TOPRIGHT) && i >= 24 && i <= 32)
                            want = f.top[i == 32 ? 16 : i - 15];
                        ASSERT_EQ(edge[i], want) << "edge " << i << " neighbours " << avail << " filters " << filters;
                    }
                    // The predictors run only when each available side was filtered, since
                    // otherwise edge would still hold markers: left alone gives 1, top alone 6
                    // (top and top-right), both 7. With neither side the value is 0 and only the
                    // DC-128 entry can run.
                    if (filters != ((left ? 1 : 0) | (top ? 6 : 0)))
                        continue;
                    for (int mode = 0; mode < 12; mode++) {
                        if (!modeAllowed(mode, left, top, tl))
                            continue;
                        // f still carries the real availability, which is what the model's DC mode
                        // looks at. The one-sided entries override it, because they must ignore a
                        // side even where it exists.
                        Block want = mode < 9 ? intra8x8(f, mode)
                                     : mode == I_PRED_4x4_DC_LEFT ? intra8x8(without(f, true, false), 2)
                                     : mode == I_PRED_4x4_DC_TOP  ? intra8x8(without(f, false, true), 2)
                                                                  : intra8x8(without(f, false, false), 2);
                        pf[mode](src, edge);
                        ASSERT_TRUE(holds(want)) << "mode " << mode << " neighbours " << avail;
                    }
                }
        }
}

TEST_F(PredictTest, DcOfZeroTopAndMaximumLeftIsTheRoundedMean)
{
    fill(Random);
    for (int i = 0; i < 16; i++) {
        src[i - YATZ_FDEC_STRIDE] = 0;
        src[i * YATZ_FDEC_STRIDE - 1] = (pixel)kMax;
    }
    yatz_predict_16x16_dc_c(src);
    // With 8-bit samples the sum is 16 * 255 + 16 = 4096, and 4096 >> 5 = 128. Without the
    // rounding term it would be 4080 >> 5 = 127, so the extreme values make a missing or wrong
    // rounding visible.
    EXPECT_EQ(src[5 * YATZ_FDEC_STRIDE + 7], (16 * kMax + 16) >> 5);
    EXPECT_EQ(src[5 * YATZ_FDEC_STRIDE + 7], YATZ_BIT_DEPTH == 8 ? 128 : 512);
}

TEST_F(PredictTest, PlaneSaturatesEachSampleOnItsOwn)
{
    struct Case
    {
        yatz_predict_t plane;
        int w, h;
    };
    for (Case c : {Case{yatz_predict_16x16_p_c, 16, 16}, Case{yatz_predict_8x8c_p_c, 8, 8},
                   Case{yatz_predict_8x16c_p_c, 8, 16}}) {
        // Neighbours stepping between 0 and the maximum half-way: the
        // bottom-right sample overshoots the range (above the maximum when
        // they rise, below 0 when they fall) while the others do not all.
        for (bool rising : {true, false}) {
            // high is the value of the far half of each edge, and so also the limit at which the
            // bottom-right sample has to stop.
            int low = rising ? 0 : kMax, high = rising ? kMax : 0;
            fill(AllZero);
            // The corner is part of the slope sums, as the counterpart of the last sample of each
            // edge, so it has to match the near half.
            src[-1 - YATZ_FDEC_STRIDE] = (pixel)low;
            for (int x = 0; x < c.w; x++)
                src[x - YATZ_FDEC_STRIDE] = (pixel)(x < c.w / 2 ? low : high);
            for (int y = 0; y < c.h; y++)
                src[y * YATZ_FDEC_STRIDE - 1] = (pixel)(y < c.h / 2 ? low : high);
            c.plane(src);
            // For 16x16, 8-bit and rising edges both slopes are 717 and the bottom-right sample is
            // (8160 + 2 * 8 * 717 + 16) >> 5 = 614, which clips to 255. Falling edges give a
            // negative value there, which clips to 0.
            EXPECT_EQ(src[(c.h - 1) * YATZ_FDEC_STRIDE + c.w - 1], high) << c.w << "x" << c.h;
            // The opposite corner lies on the other side of the range: -59 before clipping in the
            // rising 16x16 case. This fails if the clipped value is spread to the whole block.
            EXPECT_NE(src[0], high) << c.w << "x" << c.h;
        }
    }
}

TEST_F(PredictTest, ChromaDcTopRightSamplesMoveOnlyTheRightQuadrants)
{
    Neighbours n = fill(Random);
    yatz_predict_8x8c_dc_c(src);
    // A copy is needed because the second call predicts into the same place.
    pixel before[8][8];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            before[y][x] = src[y * YATZ_FDEC_STRIDE + x];
    // Moves each of the four samples to the end of the range further from it, so that the change
    // is large enough to survive the rounding of the means. The decision uses n, the values as
    // first filled in.
    for (int x = 4; x < 8; x++)
        src[x - YATZ_FDEC_STRIDE] = (pixel)(n.p(x, -1) < kMax / 2 ? kMax : 0);
    yatz_predict_8x8c_dc_c(src);
    // The top-left quadrant averages top samples 0 to 3 with the left column and the bottom-left
    // one uses the left column alone, so neither may change. Both right quadrants include top
    // samples 4 to 7.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            if (x < 4)
                EXPECT_EQ(src[y * YATZ_FDEC_STRIDE + x], before[y][x]) << x << "," << y;
            else
                EXPECT_NE(src[y * YATZ_FDEC_STRIDE + x], before[y][x]) << x << "," << y;
}

TEST_F(PredictTest, DiagonalDownLeftWithReplicatedTopRightEndsOnTheLastTopSample)
{
    fill(Random);
    for (int x = 4; x < 8; x++)
        src[x - YATZ_FDEC_STRIDE] = src[3 - YATZ_FDEC_STRIDE];
    yatz_predict_4x4_ddl_c(src);
    // With samples 4 to 7 all equal to sample 3, the last position is (s + 3 * s + 2) >> 2 = s;
    // for s = 200 that is 802 >> 2 = 200.
    EXPECT_EQ(src[3 * YATZ_FDEC_STRIDE + 3], src[3 - YATZ_FDEC_STRIDE]);
}

TEST_F(PredictTest, LeftFilterWithoutTopLeftUsesTheFirstLeftSample)
{
    Neighbours n = fill(Random);
    pixel edge[YATZ_PRED_EDGE_SIZE] = {};
    // The top-left flag is left out although the buffer does hold a sample at the corner. The
    // filter has to go by the flags and must not read it into the result.
    yatz_predict_8x8_filter_c(src, edge, YATZ_MB_LEFT | YATZ_MB_TOP, YATZ_PRED_FILTER_LEFT);
    // Entry 14 is the topmost left sample, the only one whose filter would take in the corner.
    EXPECT_EQ(edge[14], (3 * n.left[0] + n.left[1] + 2) >> 2);
}

TEST_F(PredictTest, Dc128FillsWithTheMidValue)
{
    // Random neighbours make it unlikely that a mean of them would give the mid value by chance.
    fill(Random);
    yatz_predict_16x16_dc_128_c(src);
    EXPECT_EQ(src[15 * YATZ_FDEC_STRIDE + 15], YATZ_BIT_DEPTH == 8 ? 128 : 512);
}

// Each init stores the portable predictors and then hands the array to its
// x86 installer with the mask: with mask 0 every entry stays portable, with
// another mask the array is what the installer makes of the portable one.
TEST(PredictInit, InitsStorePortablePredictorsThenCallTheirInstaller)
{
    // The order within each list is the mode numbering by which the tables are indexed, so moving
    // an entry here changes what the test demands of the init routine.
    const std::vector<yatz_predict_t> want16 = {yatz_predict_16x16_v_c,       yatz_predict_16x16_h_c,
                                                yatz_predict_16x16_dc_c,      yatz_predict_16x16_p_c,
                                                yatz_predict_16x16_dc_left_c, yatz_predict_16x16_dc_top_c,
                                                yatz_predict_16x16_dc_128_c};
    const std::vector<yatz_predict_t> want8c = {yatz_predict_8x8c_dc_c,      yatz_predict_8x8c_h_c,
                                                yatz_predict_8x8c_v_c,       yatz_predict_8x8c_p_c,
                                                yatz_predict_8x8c_dc_left_c, yatz_predict_8x8c_dc_top_c,
                                                yatz_predict_8x8c_dc_128_c};
    const std::vector<yatz_predict_t> want16c = {yatz_predict_8x16c_dc_c,      yatz_predict_8x16c_h_c,
                                                 yatz_predict_8x16c_v_c,       yatz_predict_8x16c_p_c,
                                                 yatz_predict_8x16c_dc_left_c, yatz_predict_8x16c_dc_top_c,
                                                 yatz_predict_8x16c_dc_128_c};
    const std::vector<yatz_predict8x8_t> want8 = {
        yatz_predict_8x8_v_c,  yatz_predict_8x8_h_c,  yatz_predict_8x8_dc_c,      yatz_predict_8x8_ddl_c,
        yatz_predict_8x8_ddr_c, yatz_predict_8x8_vr_c, yatz_predict_8x8_hd_c,     yatz_predict_8x8_vl_c,
        yatz_predict_8x8_hu_c, yatz_predict_8x8_dc_left_c, yatz_predict_8x8_dc_top_c, yatz_predict_8x8_dc_128_c};
    const std::vector<yatz_predict_t> want4 = {
        yatz_predict_4x4_v_c,  yatz_predict_4x4_h_c,  yatz_predict_4x4_dc_c,      yatz_predict_4x4_ddl_c,
        yatz_predict_4x4_ddr_c, yatz_predict_4x4_vr_c, yatz_predict_4x4_hd_c,     yatz_predict_4x4_vl_c,
        yatz_predict_4x4_hu_c, yatz_predict_4x4_dc_left_c, yatz_predict_4x4_dc_top_c, yatz_predict_4x4_dc_128_c};
    // The cast gives both list elements the same type, which the braced list in a range-based for
    // needs in order to deduce one.
    for (uint32_t mask : {0u, (uint32_t)(YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2 | YATZ_CPU_SSSE3)}) {
        SCOPED_TRACE(mask);
        yatz_predict_functions p;
        memset(&p, 0, sizeof(p));
        yatz_predict_16x16_init(mask, p.predict_16x16);
        yatz_predict_8x8c_init(mask, p.predict_8x8c);
        yatz_predict_8x16c_init(mask, p.predict_8x16c);
        yatz_predict_8x8_init(mask, p.predict_8x8, &p.predict_8x8_filter);
        yatz_predict_4x4_init(mask, p.predict_4x4);
        // Copies, because the installers write into the arrays they are given and the portable
        // lists are needed again for the next mask.
        std::vector<yatz_predict_t> e16 = want16, e8c = want8c, e16c = want16c, e4 = want4;
        std::vector<yatz_predict8x8_t> e8 = want8;
        // Starts as the portable filter, like the lists, because the 8x8 installer receives it by
        // pointer and may replace it too.
        yatz_predict_8x8_filter_t filter = yatz_predict_8x8_filter_c;
        yatz_predict_16x16_init_mmx(mask, e16.data());
        yatz_predict_8x8c_init_mmx(mask, e8c.data());
        yatz_predict_8x16c_init_mmx(mask, e16c.data());
        yatz_predict_8x8_init_mmx(mask, e8.data(), &filter);
        yatz_predict_4x4_init_mmx(mask, e4.data());
        // A check on the expectation itself: if an installer changed entries for mask 0, both
        // sides of the comparisons below would change alike and the difference would go unnoticed.
        if (mask == 0) {
            EXPECT_EQ(e16, want16);
            EXPECT_EQ(e8, want8);
            EXPECT_EQ(e4, want4);
            EXPECT_EQ(filter, yatz_predict_8x8_filter_c);
        } else {
            EXPECT_NE(e16, want16); // the installers do replace entries
        }
        // The raw tables are copied into vectors so that == compares whole contents; the lengths 7
        // and 12 must match those of the lists above.
        EXPECT_EQ(std::vector<yatz_predict_t>(p.predict_16x16, p.predict_16x16 + 7), e16);
        EXPECT_EQ(std::vector<yatz_predict_t>(p.predict_8x8c, p.predict_8x8c + 7), e8c);
        EXPECT_EQ(std::vector<yatz_predict_t>(p.predict_8x16c, p.predict_8x16c + 7), e16c);
        EXPECT_EQ(std::vector<yatz_predict8x8_t>(p.predict_8x8, p.predict_8x8 + 12), e8);
        EXPECT_EQ(p.predict_8x8_filter, filter);
        EXPECT_EQ(std::vector<yatz_predict_t>(p.predict_4x4, p.predict_4x4 + 12), e4);
    }
}

} // namespace
