// Integer-sample motion search on references made by shifting a smooth
// random plane by known whole-, half- and quarter-sample vectors: every
// method at sub-pel level 7 and above returns the shift for every
// partition, within the search range; and the predictor stage's and the
// methods' edge cases.
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"

#include "tests/yatz/support/shiftedref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

const int kSize = yatzlab::ShiftedReference::kSize, kStride = yatzlab::ShiftedReference::kStride;
const int kRange = yatzlab::ShiftedReference::kRange;

class SearchLab : public ::testing::Test, protected yatzlab::ShiftedReference
{
};

class Search : public SearchLab, public ::testing::WithParamInterface<int>
{
};

TEST_P(Search, ReturnsTheShiftForEveryPartition)
{
    const int method = GetParam();
    std::mt19937 rng(7 + method);
    // Smoother content for the searches that walk from the predictor.
    build(method <= YATZ_ME_UMH ? 4 : 3);
    for (int subme : {7, 9})
    {
        settings(method, subme, method == YATZ_ME_DIA || method == YATZ_ME_HEX ? 16 : 24);
        for (int part = 0; part < 7; part++)
            for (int n = 0; n < 8; n++)
            {
                // Whole, half and quarter samples, within 6 samples.
                const int unit = n % 3 == 0 ? 4 : n % 3 == 1 ? 2 : 1;
                int vx = unit * ((int)(rng() % (49 / unit)) - 24 / unit);
                int vy = unit * ((int)(rng() % (49 / unit)) - 24 / unit);
                // The walking searches' shifts lie 8 to 14 samples out, so
                // that zero, always tried, is no nearer valley.
                if (method <= YATZ_ME_UMH)
                    vx += vx < 0 ? -32 : 32;
                const bool small = part > YATZ_PIXEL_8x8;
                // The diamond, hexagon and multi-hexagon searches start from
                // a predictor a sample off a whole-sample shift, or at the
                // whole sample nearest to a sub-sample one (no candidates
                // to lure them elsewhere), and compare the metric alone;
                // the exhaustive ones search from zero with vector costs.
                // Blocks below 8x8 find false valleys in any texture: they
                // start at the whole sample nearest to the shift.
                const bool local = method <= YATZ_ME_UMH || part > YATZ_PIXEL_8x8;
                const int nx = ((vx + 2) >> 2) * 4, ny = ((vy + 2) >> 2) * 4;
                yatz_me_block m =
                    block(part, vx, vy, !local ? 0 : unit == 4 && !small ? vx + 4 : nx, !local ? 0 : ny);
                if (method <= YATZ_ME_UMH)
                    m.mv_cost = zeroCosts.data() + 4 * kRange;
                int16_t mvc[2][2] = {{(int16_t)(vx - 8), (int16_t)vy}, {0, 4}};
                yatz_me_search_ref(h.get(), &m, mvc, local ? 0 : 2, nullptr);
                ASSERT_EQ(m.mv[0], vx) << "level " << subme << " partition " << part << " vector " << vx << "," << vy;
                ASSERT_EQ(m.mv[1], vy) << "level " << subme << " partition " << part;
                EXPECT_EQ(m.cost, m.cost_mv) << "the exact prediction costs its vector alone";
                EXPECT_LE(std::abs(m.mv[0]), 4 * h->param.analyse.i_merange) << "within the search range";
            }
    }
}

const char* const kMethodNames[5] = {"dia", "hex", "umh", "esa", "tesa"};

INSTANTIATE_TEST_SUITE_P(Methods, Search,
                         ::testing::Values(YATZ_ME_DIA, YATZ_ME_HEX, YATZ_ME_UMH, YATZ_ME_ESA, YATZ_ME_TESA),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kMethodNames[i.param]); });

class SearchEdges : public SearchLab
{
};

TEST_F(SearchEdges, CandidatesEqualToThePredictorCostNothingMore)
{
    settings(5, 0, 16); // a method above tesa: the predictor stage alone
    // The predictor rounds to the shift (2, 1); the candidates equal it or
    // zero after rounding and are dropped.
    yatz_me_block m = block(YATZ_PIXEL_16x16, 8, 4, 9, 3);
    int16_t mvc[3][2] = {{8, 4}, {1, -1}, {10, 5}};
    yatz_me_search_ref(h.get(), &m, mvc, 3, nullptr);
    EXPECT_EQ(m.mv[0], 8);
    EXPECT_EQ(m.mv[1], 4);
    // Compared without its vector cost, the predictor result carries it.
    EXPECT_EQ(m.cost_mv, 4 << (YATZ_BIT_DEPTH - 8));
    EXPECT_EQ(m.cost, 4 << (YATZ_BIT_DEPTH - 8));
    // A predictor two samples off: zero replaces it only when strictly
    // cheaper with its vector cost.
    yatz_me_block far = block(YATZ_PIXEL_16x16, 8, 4, 16, 4);
    int16_t same[1][2] = {{17, 3}};
    yatz_me_search_ref(h.get(), &far, same, 1, nullptr);
    const int atPm = h->pixf.fullpel_cmp[0](far.src[0], 16, far.ref_fullpel + 4 + kStride, kStride);
    const int atZero = h->pixf.fullpel_cmp[0](far.src[0], 16, far.ref_fullpel, kStride) + (40 << (YATZ_BIT_DEPTH - 8));
    EXPECT_EQ(far.mv[0], atZero < atPm ? 0 : 16);
    EXPECT_EQ(far.cost, atZero < atPm ? atZero : atPm + 0);
}

TEST_F(SearchEdges, QuarterSamplePredictorBetterThanEveryWholePosition)
{
    settings(5, 3, 16); // level 3: quarter-sample predictors, no method
    yatz_me_block m = block(YATZ_PIXEL_8x8, 5, -3, 0, 0);
    int16_t mvc[1][2] = {{5, -3}};
    yatz_me_search_ref(h.get(), &m, mvc, 1, nullptr);
    // The refinement of level 3 (one half step, no quarter steps) keeps it.
    EXPECT_EQ(m.mv[0], 5);
    EXPECT_EQ(m.mv[1], -3);
}

TEST_F(SearchEdges, DiamondStopsAfterTheRangeOfMoves)
{
    for (int range : {4, 6})
    {
        settings(YATZ_ME_DIA, 0, range);
        h->mb.i_subpel_refine = 0;
        // Far away and every step improves: exactly range moves.
        // A horizontal ramp: every step towards the shift lowers the SAD.
        for (int y = 0; y < kStride; y++)
            for (int x = 0; x < kStride; x++)
                planes[0][(size_t)y * kStride + x] = (pixel)x;
        yatz_me_block m = block(YATZ_PIXEL_16x16, 4 * 20, 0, 0, 0);
        yatz_me_search_ref(h.get(), &m, nullptr, 0, nullptr);
        EXPECT_EQ(m.mv[1], 0);
        EXPECT_EQ(m.mv[0], 4 * range) << "range " << range;
    }
}

TEST_F(SearchEdges, ExhaustiveWindowWithRowsAboveTheBestCostEvaluatesNothing)
{
    for (int method : {YATZ_ME_ESA, YATZ_ME_TESA})
    {
        settings(method, 0, 16);
        h->mb.i_subpel_refine = 0;
        // Every row's vector cost is at least the start's cost: the exact
        // predictor at (0, 0) costs 0.
        yatz_me_block m = block(YATZ_PIXEL_16x16, 0, 0, 0, 0);
        yatz_me_search_ref(h.get(), &m, nullptr, 0, nullptr);
        EXPECT_EQ(m.mv[0], 0);
        EXPECT_EQ(m.mv[1], 0);
        EXPECT_EQ(m.cost, 0);
    }
}

TEST_F(SearchEdges, TesaAtItsWidestWindowStaysInTheScratchBuffer)
{
    // A flat reference and source: every column of every row is listed.
    for (auto& p : planes)
        std::fill(p.begin(), p.end(), (pixel)100);
    for (int y = 0; y + 8 <= kStride; y++)
        for (int x = 0; x + 8 <= kStride; x++)
        {
            integral[(size_t)y * kStride + x] = 6400;
            integral[(size_t)(kSize + 64) * kStride + (size_t)y * kStride + x] = 1600;
        }
    std::fill(costs.begin(), costs.end(), (uint16_t)0);
    for (auto& f : fpel)
        std::fill(f.begin(), f.end(), (uint16_t)0);
    for (int part : {YATZ_PIXEL_16x16, YATZ_PIXEL_4x4})
    {
        settings(YATZ_ME_TESA, 0, 24);
        h->mb.i_subpel_refine = 0;
        yatz_me_block m = block(part, 4, 0, 0, 0);
        const int w = yatz_pixel_size[part].w, hg = yatz_pixel_size[part].h;
        for (int y = 0; y < hg; y++)
            for (int x = 0; x < w; x++)
                m.src[0][x + y * YATZ_FENC_STRIDE] = 101;
        int16_t mvc[1][2] = {{4, 4}};
        yatz_me_search_ref(h.get(), &m, mvc, 1, nullptr);
        EXPECT_EQ(m.cost, w * hg) << "every position costs the same";
    }
}

} // namespace
