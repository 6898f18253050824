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
#include <string>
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

// The first n of three references at level 9 (two far-apart crops of the
// clip and smooth noise) searched for blocks taken from each at known
// shifts; returns how many searches stopped before the quarter-sample stage.
int searchAmong(int method, int n, std::mt19937& rng)
{
    yatzlab::ShiftedReference refs[3];
    for (int r = 0; r < 2; r++)
    {
        const std::string error = refs[r].loadClip(SUITE_CLIPS_DIR, r == 0 ? 48 : 144, r == 0 ? 40 : 80);
        EXPECT_TRUE(error.empty()) << error;
        if (!error.empty())
            return 0;
    }
    refs[2].build(4);
    int exits = 0;
    for (int t = 0; t < n; t++)
        for (int part : {YATZ_PIXEL_16x16, YATZ_PIXEL_16x8, YATZ_PIXEL_8x16, YATZ_PIXEL_8x8})
            for (int kind = 0; kind < 3; kind++)
            {
                const int unit = kind == 0 ? 4 : kind == 1 ? 2 : 1;
                const int vx = unit * ((int)(rng() % (49 / unit)) - 24 / unit);
                const int vy = unit * ((int)(rng() % (49 / unit)) - 24 / unit);
                const int px = ((vx + 2) >> 2) * 4, py = ((vy + 2) >> 2) * 4;
                for (auto& r : refs)
                    r.settings(method, 9, 16);
                // The source is reference t at the shift; every reference
                // is searched from the whole sample nearest to it, t first,
                // sharing one half-sample threshold.
                const yatz_me_block source = refs[t].block(part, vx, vy, px, py);
                int thresh = COST_MAX, best = -1, bestCost = COST_MAX;
                yatz_me_block found{};
                for (int k = 0; k < n; k++)
                {
                    const int r = (t + k) % n;
                    yatz_me_block m = r == t ? source : refs[r].block(part, 0, 0, px, py);
                    for (int p = 0; p < 3; p++)
                        m.src[p] = source.src[p];
                    yatz_me_search_ref(refs[r].h.get(), &m, nullptr, 0, &thresh);
                    if (k > 0 && (7 * m.cost) >> 3 > thresh)
                    {
                        // Stopped after the half-sample stage.
                        exits++;
                        EXPECT_EQ(m.mv[0] & 1, 0) << "reference " << r;
                        EXPECT_EQ(m.mv[1] & 1, 0) << "reference " << r;
                    }
                    if (m.cost < bestCost)
                        bestCost = m.cost, best = r, found = m;
                }
                EXPECT_EQ(best, t) << "partition " << part << " vector " << vx << "," << vy;
                // Within a quarter sample on the smooth clip, at no more
                // than the shift's cost.
                EXPECT_LE(std::abs(found.mv[0] - vx), t == 2 ? 0 : 1) << "partition " << part;
                EXPECT_LE(std::abs(found.mv[1] - vy), t == 2 ? 0 : 1) << "partition " << part;
                EXPECT_LE(found.cost, yatzlab::ShiftedReference::mvCost(found, vx, vy));
            }
    return exits;
}

TEST_P(Search, ReturnsTheShiftOnClipContent)
{
    std::mt19937 rng(17 + GetParam());
    searchAmong(GetParam(), 1, rng);
}

TEST_P(Search, FindsTheReferenceAndShiftAmongSeveral)
{
    std::mt19937 rng(27 + GetParam());
    EXPECT_GT(searchAmong(GetParam(), 3, rng), 0) << "the other references stop before the quarter-sample stage";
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

// Counts the predictions and whole-sample comparisons the search makes.
int g_predictions = 0, g_comparisons = 0;
yatz_mc_functions g_mc;
yatz_pixel_cmp_t g_cmp;

YATZ_REGARGS pixel* countingGetRef(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                   int width, int height, const yatz_weight* weight)
{
    g_predictions++;
    return g_mc.get_ref(dst, i_dst, src, i_src, mvx, mvy, width, height, weight);
}

YATZ_REGARGS int countingCmp(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    g_comparisons++;
    return g_cmp(a, sa, b, sb);
}

TEST_F(SearchEdges, RepeatedCandidatesAreMeasuredOnce)
{
    // Quarter-sample predictors (level 3) build a prediction per position;
    // whole-sample ones (level 0) compare in the plane. Candidates repeated,
    // or equal once clamped to the range (+-24 samples), add no measurement
    // and leave the result as it was. Level 3 builds three predictions: the
    // predictor's and two candidates'; the half-sample candidate and the
    // refinement (whole and half positions alone) read the planes. Level 0
    // makes five comparisons: the predictor, three candidates and zero. The
    // third case adds four distant quarter-sample positions, one prediction
    // each, and repeats them after more than four distinct positions.
    struct Case
    {
        int subme;
        int16_t unique[7][2];
        int uniqueCount;
        int16_t repeated[12][2];
        int repeatedCount;
        int measurements;
    };
    const Case cases[] = {
        {3, {{13, -6}, {4 * 30, 2}, {-9, 5}}, 3,
         {{13, -6}, {13, -6}, {4 * 30, 2}, {4 * 40, 2}, {-9, 5}, {13, -6}, {-9, 5}}, 7, 3},
        {0, {{12, -8}, {4 * 30, 4}, {-8, 4}}, 3,
         {{12, -8}, {13, -7}, {4 * 30, 4}, {4 * 40, 4}, {-8, 4}, {12, -8}, {-9, 5}}, 7, 5},
        {3, {{13, -6}, {4 * 30, 2}, {-9, 5}, {-41, 33}, {-61, -37}, {71, 51}, {-83, 13}}, 7,
         {{13, -6}, {4 * 30, 2}, {-9, 5}, {-41, 33}, {-61, -37}, {-41, 33}, {71, 51}, {-61, -37}, {-83, 13},
          {71, 51}, {4 * 40, 2}, {-83, 13}},
         12, 7},
    };
    for (const Case& c : cases)
    {
        settings(5, c.subme, 16); // a method above tesa: the predictor stage alone
        g_mc = h->mc;
        g_cmp = h->pixf.fullpel_cmp[YATZ_PIXEL_8x8];
        h->mc.get_ref = countingGetRef;
        h->pixf.fullpel_cmp[YATZ_PIXEL_8x8] = countingCmp;
        int16_t(*lists[2])[2] = {const_cast<int16_t(*)[2]>(c.unique), const_cast<int16_t(*)[2]>(c.repeated)};
        const int lengths[2] = {c.uniqueCount, c.repeatedCount};
        int counts[2][2], mv[2][2], cost[2];
        for (int k = 0; k < 2; k++)
        {
            g_predictions = g_comparisons = 0;
            yatz_me_block m = block(YATZ_PIXEL_8x8, 11, -5, 3, 2);
            yatz_me_search_ref(h.get(), &m, lists[k], lengths[k], nullptr);
            counts[k][0] = g_predictions, counts[k][1] = g_comparisons;
            mv[k][0] = m.mv[0], mv[k][1] = m.mv[1], cost[k] = m.cost;
        }
        h->mc = g_mc;
        h->pixf.fullpel_cmp[YATZ_PIXEL_8x8] = g_cmp;
        SCOPED_TRACE(c.subme);
        EXPECT_EQ(counts[0][c.subme ? 0 : 1], c.measurements);
        EXPECT_EQ(counts[1][0], counts[0][0]);
        EXPECT_EQ(counts[1][1], counts[0][1]);
        EXPECT_EQ(mv[1][0], mv[0][0]);
        EXPECT_EQ(mv[1][1], mv[0][1]);
        EXPECT_EQ(cost[1], cost[0]);
    }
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

// The exhaustive search at the largest range the options allow, with a
// scratch buffer of the allocator's own size: over a flat picture every
// position of the 2049 x 2049 window is listed for the 16x16 block, the
// most the buffer must hold (the 4x4 block's sums pass the pre-filter in the
// zero row only). Run under AddressSanitizer, a write past the buffer fails.
TEST(SearchScratch, TesaAtTheLargestRangeStaysInTheAllocatorsBuffer)
{
    const int R = 1024, kPadding = 48, size = 2 * R + 2 * kPadding, stride = size;
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    std::unique_ptr<yatz_frame> fenc(new yatz_frame());
    h->sps->chroma_format_idc = 1;
    h->sps->mb_width = h->mb.i_mb_width = size / 16;
    h->mb.i_mb_height = size / 16;
    h->mb.i_mb_count = h->mb.i_mb_width * h->mb.i_mb_height;
    h->param.i_lookahead_threads = 1;
    h->param.analyse.i_me = h->mb.i_me_method = YATZ_ME_TESA;
    h->param.analyse.i_subme = h->mb.i_subpel_refine = 0;
    h->param.analyse.i_merange = R;
    h->param.analyse.i_mvrange = 2 * R;
    yatz_pixel_init(0, &h->pixf);
    yatz_macroblock_thread_init(h.get());
    yatz_mbcmp_init(h.get());
    ASSERT_EQ(yatz_macroblock_thread_allocate(h.get(), 0), 0);
    fenc->i_lines[0] = size - 64; // the 4x4 sums follow the 8x8 ones after lines + 64 rows
    h->fenc = fenc.get();

    // Vector costs 1 for every non-zero component, 0 for zero.
    std::vector<uint16_t> costs(16 * R + 1, 1), fpel(4 * R + 1, 1);
    costs[8 * R] = 0, fpel[2 * R] = 0;
    h->cost_mv_fpel[h->mb.i_qp][0] = fpel.data() + 2 * R;
    h->mb.mv_limit_fpel[0][0] = h->mb.mv_limit_fpel[0][1] = (int16_t)(-R - 8);
    h->mb.mv_limit_fpel[1][0] = h->mb.mv_limit_fpel[1][1] = (int16_t)(R + 8);

    std::vector<pixel> plane((size_t)stride * size, (pixel)100);
    std::vector<uint16_t> integral((size_t)stride * size * 2, 0);
    for (size_t i = 0; i < (size_t)stride * size; i++)
        integral[i] = 6400, integral[(size_t)stride * size + i] = 1600;
    const size_t at = (size_t)(kPadding + R) * stride + kPadding + R - 8;
    for (int part : {YATZ_PIXEL_16x16, YATZ_PIXEL_4x4})
    {
        yatz_me_block m{};
        m.partition = part;
        m.mv_cost = costs.data() + 8 * R;
        m.weights = yatz_weight_none;
        m.ref_fullpel = m.ref_planes[0] = plane.data() + at;
        m.integral = integral.data() + at;
        m.ref_stride[0] = m.ref_stride[1] = m.ref_stride[2] = stride;
        m.src[0] = h->mb.pic.p_fenc[0];
        const int w = yatz_pixel_size[part].w, hg = yatz_pixel_size[part].h;
        for (int y = 0; y < hg; y++)
            for (int x = 0; x < w; x++)
                m.src[0][x + y * YATZ_FENC_STRIDE] = 101;
        yatz_me_search_ref(h.get(), &m, nullptr, 0, nullptr);
        // Every position differs by one per sample; only zero has no
        // vector cost.
        EXPECT_EQ(m.mv[0], 0) << "partition " << part;
        EXPECT_EQ(m.mv[1], 0) << "partition " << part;
        EXPECT_EQ(m.cost, w * hg) << "partition " << part;
    }
    yatz_macroblock_thread_free(h.get(), 0);
}
