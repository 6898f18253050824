// Sub-sample refinement on references made by shifting a smooth random
// plane by known quarter-sample vectors: the refinement finds the shift
// for every partition, and its edge cases (the limit edge, the half-sample
// threshold, level 1, the field chroma offset, the reference cost) hold.
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/subpel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

const int kSize = 96, kPad = 32, kStride = kSize + 2 * kPad, kAt = 40;

class Subpel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.reset(new yatz_encoder());
        h->sps->chroma_format_idc = 1;
        yatz_pixel_init(0, &h->pixf);
        yatz_mc_init(0, &h->mc, 0);
        static const uint8_t luma2chroma[7] = {3, 4, 5, 6, 8, 10, 11};
        memcpy(h->luma2chroma_pixel, luma2chroma, 7);
        h->mb.chroma_v_shift = h->mb.chroma_h_shift = 1;
        yatz_macroblock_thread_init(h.get());
        for (int d = 0; d < 2; d++)
            h->mb.mv_min_spel[d] = -2000, h->mb.mv_max_spel[d] = 2000;
        for (int k = 0; k < 4; k++)
            planes[k].assign((size_t)kStride * kStride, 0);
        chromaPlane.assign((size_t)kStride * kStride, 0);
        // Smooth content: noise summed over 4x4 windows.
        std::mt19937 rng(17);
        std::vector<int> noise((size_t)kStride * kStride);
        for (int& v : noise)
            v = (int)(rng() % (YATZ_PIXEL_MAX + 1));
        for (int y = 0; y < kStride; y++)
            for (int x = 0; x < kStride; x++)
            {
                int s = 0;
                for (int j = 0; j < 4; j++)
                    for (int i = 0; i < 4; i++)
                        s += noise[(size_t)std::min(y + j, kStride - 1) * kStride + std::min(x + i, kStride - 1)];
                planes[0][(size_t)y * kStride + x] = (pixel)(s / 16);
            }
        for (pixel& v : chromaPlane)
            v = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
        std::vector<int16_t> buf(kStride + 16);
        const int o = 8 * kStride + 8;
        h->mc.hpel_filter(planes[1].data() + o, planes[2].data() + o, planes[3].data() + o, planes[0].data() + o,
                          kStride, kStride - 16, kStride - 16, buf.data());
        costs.assign(4001, 0);
        for (int k = -2000; k <= 2000; k++)
            costs[k + 2000] = (uint16_t)std::abs(k);
        for (pixel& v : h->mb.pic.fenc_buf)
            v = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
    }

    void level(int subme)
    {
        h->mb.i_subpel_refine = subme;
        h->param.analyse.i_subme = subme;
        mbcmp_init(h.get());
    }

    // A block of the partition whose source is the reference at v.
    yatz_me_block block(int part, int vx, int vy)
    {
        yatz_me_block m{};
        m.partition = part;
        m.mv_cost = costs.data() + 2000;
        m.weights = yatz_weight_none;
        const size_t at = (size_t)(kPad + kAt) * kStride + kPad + kAt;
        for (int k = 0; k < 4; k++)
            m.ref_planes[k] = planes[k].data() + at;
        m.ref_planes[4] = chromaPlane.data() + (size_t)(kPad + kAt / 2) * kStride + kPad + kAt;
        m.ref_fullpel = m.ref_planes[0];
        for (int p = 0; p < 3; p++)
            m.src[p] = h->mb.pic.p_fenc[p];
        m.ref_stride[0] = m.ref_stride[1] = m.ref_stride[2] = kStride;
        h->mc.mc_luma(m.src[0], YATZ_FENC_STRIDE, m.ref_planes, kStride, vx, vy, yatz_pixel_size[part].w,
                      yatz_pixel_size[part].h, yatz_weight_none);
        return m;
    }

    int mvCost(const yatz_me_block& m, int x, int y) const
    {
        return m.mv_cost[x - m.mvp[0]] + m.mv_cost[y - m.mvp[1]];
    }

    // Start at vector (x, y) with its integer-search cost.
    void start(yatz_me_block& m, int x, int y)
    {
        alignas(64) pixel pred[16 * 16];
        h->mc.mc_luma(pred, 16, m.ref_planes, kStride, x, y, yatz_pixel_size[m.partition].w,
                      yatz_pixel_size[m.partition].h, yatz_weight_none);
        m.mv[0] = (int16_t)x, m.mv[1] = (int16_t)y;
        m.cost = h->pixf.fullpel_cmp[m.partition](m.src[0], 16, pred, 16) + mvCost(m, x, y);
    }

    std::unique_ptr<yatz_encoder> h;
    std::vector<pixel> planes[4], chromaPlane;
    std::vector<uint16_t> costs;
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
                start(m, ((vx + 2) >> 2) * 4, ((vy + 2) >> 2) * 4);
                refine_subpel(h.get(), &m, subpel_iterations[subme][2], subpel_iterations[subme][3], nullptr, 0);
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
    for (int edge : {0, 1})
    {
        yatz_me_block m = block(YATZ_PIXEL_16x16, 5, -3);
        start(m, 6, -3);
        h->mb.mv_max_spel[0] = 6 + edge;
        refine_subpel(h.get(), &m, 0, 10, nullptr, 0);
        EXPECT_EQ(m.mv[0], edge ? 5 : 6);
        EXPECT_EQ(m.mv[1], -3);
    }
}

TEST_F(Subpel, HalfSampleThresholdStopsAboveEightSevenths)
{
    level(8);
    yatz_me_block m = block(YATZ_PIXEL_8x8, 7, 1);
    start(m, 8, 0);
    m.cost_mv = -77;
    int thresh = 1;
    refine_subpel(h.get(), &m, 0, 10, &thresh, 0);
    EXPECT_EQ(m.cost_mv, -77) << "stopped before the vector cost";
    EXPECT_EQ(m.mv[0], 8);
    EXPECT_EQ(thresh, 1);
    const int stopped = m.cost;
    // Where 7/8 of the cost is at most the threshold the refinement goes on
    // and lowers the threshold to the half-sample cost.
    start(m, 8, 0);
    thresh = (7 * stopped) >> 3;
    refine_subpel(h.get(), &m, 0, 10, &thresh, 0);
    EXPECT_EQ(thresh, (7 * stopped) >> 3) << "not lowered: the cost was above it";
    EXPECT_EQ(m.mv[0], 7);
    start(m, 8, 0);
    thresh = stopped + 5;
    refine_subpel(h.get(), &m, 0, 10, &thresh, 0);
    EXPECT_EQ(thresh, stopped);
    EXPECT_EQ(m.cost_mv, mvCost(m, 7, 1));
}

TEST_F(Subpel, LevelOneSquareRunsForTheReferenceDuplicate)
{
    level(1);
    yatz_me_block m = block(YATZ_PIXEL_16x8, -6, 9);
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
        refine_subpel(h.get(), &m, 0, 0, nullptr, 0);
        const int dy = cases[c][0] ? (cases[c][1] ? 2 : -2) : 0;
        alignas(64) pixel pred[16 * 16];
        h->mc.mc_chroma(pred, pred + 8, 16, m.ref_planes[4], kStride, vx, vy + dy, 8, 8);
        const int expected = mvCost(m, vx, vy) + yatz_pixel_satd_8x8(m.src[1], 16, pred, 16) +
                             yatz_pixel_satd_8x8(m.src[2], 16, pred + 8, 16);
        EXPECT_EQ(m.cost, expected) << "reference " << cases[c][0] << " row " << cases[c][1];
        results[c] = m.cost;
    }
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
        m.ref_cost = 9;
        const int before = m.cost;
        yatz_me_refine_qpel(h.get(), &m);
        EXPECT_EQ(m.cost, part <= YATZ_PIXEL_8x8 ? before - 9 : before) << part;
        EXPECT_EQ(m.mv[0], 4);
        EXPECT_EQ(m.cost_mv, mvCost(m, 4, 4));
    }
}

} // namespace
