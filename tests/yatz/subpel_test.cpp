// Sub-sample refinement on references made by shifting a smooth random
// plane by known quarter-sample vectors: the refinement finds the shift
// for every partition, and its edge cases (the limit edge, the half-sample
// threshold, level 1, the field chroma offset, the reference cost) hold.
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/subpel.h"

#include "tests/yatz/support/shiftedref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

const int kStride = yatzlab::ShiftedReference::kStride, kRange = yatzlab::ShiftedReference::kRange;

// Fixture over the shifted reference planes. A test picks the level first, makes a block whose
// true vector it knows, places it with start(), then refines it and checks vector and cost.
class Subpel : public ::testing::Test, protected yatzlab::ShiftedReference
{
protected:
    Subpel()
    {
        build(4);
        // Wide limits, so that no test vector comes near them unless a test narrows them itself.
        for (int d = 0; d < 2; d++)
            h->mb.mv_min_spel[d] = -2000, h->mb.mv_max_spel[d] = 2000;
    }

    void level(int subme)
    {
        h->mb.i_subpel_refine = subme;
        h->param.analyse.i_subme = subme;
        // Runs last so that the tables are set up with the new level already in place.
        yatz_mbcmp_init(h.get());
    }

    // Start at vector (x, y) with its integer-search cost.
    void start(yatz_me_block& m, int x, int y)
    {
        alignas(64) pixel pred[16 * 16];
        h->mc.mc_luma(pred, 16, m.ref_planes, kStride, x, y, yatz_pixel_size[m.partition].w,
                      yatz_pixel_size[m.partition].h, yatz_weight_none);
        m.mv[0] = (int16_t)x, m.mv[1] = (int16_t)y;
        // The refinement improves on this cost, so it has to belong to the vector just stored.
        m.cost = h->pixf.fullpel_cmp[m.partition](m.src[0], 16, pred, 16) + mvCost(m, x, y);
    }
};

TEST_F(Subpel, FindsTheShiftForEveryPartitionFromLevel7)
{
    std::mt19937 rng(3);
    for (int subme = 7; subme <= 11; subme++)
    {
        level(subme);
        for (int part = 0; part < 7; part++)
            for (int n = 0; n < 12; n++)
            {
                const int vx = (int)(rng() % 41) - 20, vy = (int)(rng() % 41) - 20;
                yatz_me_block m = block(part, vx, vy);
                // The metric alone decides: no vector cost pulls small
                // blocks of flat regions off the shift.
                m.mv_cost = zeroCosts.data() + 4 * kRange;
                // Rounds to the nearest full sample, halves upwards: 5 starts at 4, 6 at 8 and -3
                // at -4. The shift is then at most two quarter steps away on each axis.
                start(m, ((vx + 2) >> 2) * 4, ((vy + 2) >> 2) * 4);
                yatz_refine_subpel(h.get(), &m, yatz_subpel_iterations[subme][2], yatz_subpel_iterations[subme][3], nullptr, 0);
                ASSERT_EQ(m.mv[0], vx) << "level " << subme << " partition " << part << " vy " << vy;
                ASSERT_EQ(m.mv[1], vy) << "level " << subme << " partition " << part;
                EXPECT_EQ(m.cost, mvCost(m, vx, vy)) << "the exact prediction costs its vector alone";
                EXPECT_EQ(m.cost_mv, mvCost(m, vx, vy));
            }
    }
}

TEST_F(Subpel, NoQuarterStepAtTheLimitEdge)
{
    level(8);
    // With the limit at 6 the start vector lies on the edge, and even the step inwards to the true
    // 5 is not taken. With the limit at 7 the start is inside and the same call reaches 5.
    for (int edge : {0, 1})
    {
        yatz_me_block m = block(YATZ_PIXEL_16x16, 5, -3);
        start(m, 6, -3);
        h->mb.mv_max_spel[0] = 6 + edge;
        yatz_refine_subpel(h.get(), &m, 0, 10, nullptr, 0);
        EXPECT_EQ(m.mv[0], edge ? 5 : 6);
        EXPECT_EQ(m.mv[1], -3);
    }
}

TEST_F(Subpel, HalfSampleThresholdStopsAboveEightSevenths)
{
    level(8);
    yatz_me_block m = block(YATZ_PIXEL_8x8, 7, 1);
    start(m, 8, 0);
    // An impossible cost as a marker: it survives only if the refinement returns before storing
    // the vector cost.
    m.cost_mv = -77;
    int thresh = 1;
    yatz_refine_subpel(h.get(), &m, 0, 10, &thresh, 0);
    EXPECT_EQ(m.cost_mv, -77) << "stopped before the vector cost";
    EXPECT_EQ(m.mv[0], 8);
    EXPECT_EQ(thresh, 1);
    // Read back after the stopped run, so it is the half-sample cost that the threshold was
    // compared with.
    const int stopped = m.cost;
    // Where 7/8 of the cost is at most the threshold the refinement goes on
    // and lowers the threshold to the half-sample cost.
    start(m, 8, 0);
    // The largest cost share that still passes, since equality does not stop. A cost of 80 gives a
    // threshold of 70: the run goes on, but 70 stays because 80 is not below it.
    thresh = (7 * stopped) >> 3;
    yatz_refine_subpel(h.get(), &m, 0, 10, &thresh, 0);
    EXPECT_EQ(thresh, (7 * stopped) >> 3) << "not lowered: the cost was above it";
    EXPECT_EQ(m.mv[0], 7);
    // The previous run moved the vector to the shift, so the block has to be placed again.
    start(m, 8, 0);
    thresh = stopped + 5;
    yatz_refine_subpel(h.get(), &m, 0, 10, &thresh, 0);
    EXPECT_EQ(thresh, stopped);
    EXPECT_EQ(m.cost_mv, mvCost(m, 7, 1));
}

TEST_F(Subpel, LevelOneSquareRunsForTheReferenceDuplicate)
{
    level(1);
    yatz_me_block m = block(YATZ_PIXEL_16x8, -6, 9);
    // One quarter step off vertically, so the expected vector is reached only if the
    // quarter-sample search really runs at this level.
    start(m, -6, 10);
    yatz_me_refine_qpel_refdupe(h.get(), &m, nullptr);
    EXPECT_EQ(m.mv[0], -6);
    EXPECT_EQ(m.mv[1], 9);
    EXPECT_EQ(m.cost, mvCost(m, -6, 9));
}

TEST_F(Subpel, FieldChromaVectorShiftsByTwoWithTheRowParity)
{
    level(8);
    h->mb.b_chroma_me = 1;
    h->mb.b_interlaced = 1;
    const int vx = 3, vy = -5;
    int results[3];
    const int cases[3][2] = {{0, 1}, {1, 1}, {1, 0}}; // (reference index, macroblock row)
    for (int c = 0; c < 3; c++)
    {
        yatz_me_block m = block(YATZ_PIXEL_16x16, vx, vy);
        m.ref_index = cases[c][0];
        h->mb.i_mb_y = cases[c][1];
        start(m, vx, vy);
        // No iterations: the vector stays put and only its cost is worked out. Luma matches
        // exactly and adds nothing, which leaves the vector cost and the two chroma differences.
        yatz_refine_subpel(h.get(), &m, 0, 0, nullptr, 0);
        // Reference 0 gets no offset. For reference 1 the vertical -5 becomes -3 in macroblock row
        // 1 and -7 in row 0.
        const int dy = cases[c][0] ? (cases[c][1] ? 2 : -2) : 0;
        alignas(64) pixel pred[16 * 16];
        // U goes to columns 0 to 7 and V to columns 8 to 15 of the same 16-wide buffer.
        h->mc.mc_chroma(pred, pred + 8, 16, m.ref_planes[4], kStride, vx, vy + dy, 8, 8);
        const int expected = mvCost(m, vx, vy) + yatz_pixel_satd_8x8(m.src[1], 16, pred, 16) +
                             yatz_pixel_satd_8x8(m.src[2], 16, pred + 8, 16);
        EXPECT_EQ(m.cost, expected) << "reference " << cases[c][0] << " row " << cases[c][1];
        results[c] = m.cost;
    }
    // Guards the test itself: equal costs would mean that the chroma content cannot tell the
    // offsets apart.
    EXPECT_NE(results[0], results[1]);
    EXPECT_NE(results[1], results[2]);
}

TEST_F(Subpel, QuarterRefinementKeepsTheReferenceCostBelow8x8)
{
    level(8); // no iterations after the partition choice at this level
    for (int part = 0; part < 7; part++)
    {
        yatz_me_block m = block(part, 4, 4);
        start(m, 4, 4);
        // Set after start(), so the cost does not contain it. The drop by 9 therefore shows the
        // subtraction directly, for partitions up to the 8x8 index; the later ones keep their
        // cost.
        m.ref_cost = 9;
        const int before = m.cost;
        yatz_me_refine_qpel(h.get(), &m);
        EXPECT_EQ(m.cost, part <= YATZ_PIXEL_8x8 ? before - 9 : before) << part;
        EXPECT_EQ(m.mv[0], 4);
        EXPECT_EQ(m.cost_mv, mvCost(m, 4, 4));
    }
}

// The refinement's block view equals the table's interpolation at every
// quarter-sample phase, weighted or not, and hands back the plane itself
// for unweighted full and half positions.
TEST_F(Subpel, ReferenceBlockMatchesTheInterpolationAtEveryPhase)
{
    yatz_me_block m = block(YATZ_PIXEL_16x16, 0, 0);
    yatz_weight weighted{};
    weighted.log2_denom = 5, weighted.scale = 41, weighted.offset = -3;
    weighted.weight_kernels = yatz_mc_weight_wtab;
    for (const yatz_weight* w : {&yatz_weight_none[0], (const yatz_weight*)&weighted})
        for (int phase = 0; phase < 16; phase++)
            for (int wd : {4, 8, 16})
            {
                // The low two bits of the phase are the horizontal quarter, the high two the
                // vertical: phase 6 gives x = -6, y = 5.
                const int x = (phase & 3) - 8, y = (phase >> 2) + 4;
                alignas(64) pixel expected[16 * 16], buf[16 * 16];
                h->mc.mc_luma(expected, 16, m.ref_planes, kStride, x, y, wd, 8, w);
                // Goes in as the stride of buf and comes back as the stride of whatever block is
                // returned, so the comparison below must use it.
                intptr_t stride = 16;
                const pixel* got = yatz_me_ref_block(h.get(), buf, &stride, m.ref_planes, kStride, x, y, wd, 8, w);
                // Bits 0 and 2 mark odd quarter positions, so only phases 0, 2, 8 and 10 can
                // return the plane, and only without weight kernels.
                const bool plane = !(phase & 5) && !w->weight_kernels;
                EXPECT_EQ(got != buf, plane) << "phase " << phase;
                for (int r = 0; r < 8; r++)
                    for (int c = 0; c < wd; c++)
                        ASSERT_EQ(got[r * stride + c], expected[16 * r + c])
                            << "phase " << phase << " width " << wd << " weighted " << (w == &weighted);
            }
}

} // namespace
