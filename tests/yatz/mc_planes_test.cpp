// The frame-level passes: the row pass over the half-sample planes and the
// integral image, the lowres planes, and macroblock-tree propagation.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

using yatztest::McContext;

// The luma rows each hpel_filter call covered, in call order.
std::vector<std::pair<int, int>> g_rows;
// The hook below has no argument for a context, so each test sets this and clears g_rows before it
// runs the filter.
const yatz_frame* g_frame;

// Stands in for hpel_filter with the same signature. It writes no samples and records which rows
// it was asked to cover.
void recordRows(pixel*, pixel*, pixel*, pixel* src, intptr_t stride, int, int height, int16_t*)
{
    // src points 8 samples left of column 0. Adding 8 gives an exact multiple of the stride, so
    // the division yields the row even when it is negative; a remainder would be rounded towards
    // zero.
    intptr_t offs = src - g_frame->plane[0] + 8;
    g_rows.push_back({(int)(offs / stride), height});
}

TEST(FrameFilter, CoversEveryLumaRowOnceInOrder)
{
    McContext c(64, 80);
    yatz_frame* f = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(f);
    c.h.mc.hpel_filter = recordRows;
    g_frame = f;
    g_rows.clear();
    // One call more than there are macroblock rows. The last has the end flag set and finishes the
    // rows still held back.
    for (int mb_y = 0; mb_y <= c.h.mb.i_mb_height; mb_y++)
        yatz_frame_filter(&c.h, f, mb_y, mb_y == c.h.mb.i_mb_height);
    // Filtering starts 8 rows above the picture and must end 8 rows below it. Each call has to
    // begin where the previous one ended, which rules out gaps, overlaps and changes of order.
    int next = -8;
    for (auto [start, height] : g_rows)
    {
        EXPECT_EQ(start, next);
        next = start + height;
    }
    EXPECT_EQ(next, f->i_lines[0] + 8);
    yatz_frame_delete(f);
}

TEST(FrameFilter, OddRowsOfAnInterlacedEncodeDoNothing)
{
    McContext c;
    // Set before setSize and yatz_frame_new, so that sizes and frame layout are made for
    // interlaced coding.
    c.h.param.b_interlaced = 1;
    c.setSize(64, 64);
    yatz_frame* f = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(f);
    c.h.mc.hpel_filter = recordRows;
    g_frame = f;
    g_rows.clear();
    // Interlaced rows are handled in pairs, so the odd row makes no filter call and row 2 makes
    // one for each field.
    yatz_frame_filter(&c.h, f, 1, 0);
    EXPECT_TRUE(g_rows.empty());
    yatz_frame_filter(&c.h, f, 2, 0);
    EXPECT_EQ(g_rows.size(), 2u); // the two fields
    yatz_frame_delete(f);
}

// The integral image after the whole row pass holds, at every (x, y) from
// row -31 (row -32 is the cleared base) and column -32, the 8x8 (and lower plane 4x4) sums of the luma
// block starting there, modulo 65536.
TEST(FrameFilter, IntegralImageHoldsBlockSums)
{
    for (int sub8x8 : {0, 1})
        for (int fill : {0, 1})
        {
            McContext c(48, 40);
            // Exhaustive search is what calls for an integral image, so this is set before the
            // frame is allocated.
            c.h.param.analyse.i_me = YATZ_ME_ESA;
            c.h.frames.b_have_sub8x8_esa = sub8x8;
            yatz_frame* f = yatz_frame_new(&c.h, 1);
            ASSERT_TRUE(f && f->integral);
            const int stride = f->i_stride[0];
            const int rows = f->i_lines[0] + 2 * YATZ_PADV;
            pixel* top = f->plane[0] - YATZ_PADV * stride;
            // Writes the padding as well as the picture, since the sums checked below reach into
            // the border.
            for (int i = 0; i < rows * stride; i++)
                top[i] = (pixel)(fill ? YATZ_PIXEL_MAX : yatztest::randomSample());
            for (int mb_y = 0; mb_y <= c.h.mb.i_mb_height; mb_y++)
                yatz_frame_filter(&c.h, f, mb_y, mb_y == c.h.mb.i_mb_height);
            auto blockSum = [&](int x, int y, int n) {
                uint32_t s = 0;
                for (int j = 0; j < n; j++)
                    for (int i = 0; i < n; i++)
                        s += f->plane[0][(y + j) * stride + x + i];
                // Even with each sample at maximum an 8x8 block sums to 64 * 255 = 16320 at 8 bits
                // or 64 * 1023 = 65472 at 10 bits, so the true sum fits in 16 bits.
                return (uint16_t)s;
            };
            // The 4x4 sums form a second plane of the same size, padding included, directly after
            // the 8x8 sums; both use the luma stride.
            const uint16_t* sum4 = f->integral + stride * (f->i_lines[0] + 2 * YATZ_PADV);
            for (int y = -31; y < f->i_lines[0] + 16; y++)
                for (int x = -32; x < f->i_width[0] + 16; x++)
                {
                    ASSERT_EQ(f->integral[y * stride + x], blockSum(x, y, 8)) << x << "," << y;
                    if (sub8x8)
                    {
                        ASSERT_EQ(sum4[y * stride + x], blockSum(x, y, 4)) << x << "," << y;
                    }
                }
            yatz_frame_delete(f);
        }
}

TEST(FrameFilter, HalfSamplePlanesOfAFlatFrameAreFlat)
{
    McContext c(32, 32);
    yatz_frame* f = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(f);
    const int stride = f->i_stride[0];
    pixel* top = f->plane[0] - YATZ_PADV * stride;
    // The padding gets the same value, because the filter taps read beyond the picture edge.
    for (int i = 0; i < (f->i_lines[0] + 2 * YATZ_PADV) * stride; i++)
        top[i] = 200;
    for (int mb_y = 0; mb_y <= c.h.mb.i_mb_height; mb_y++)
        yatz_frame_filter(&c.h, f, mb_y, mb_y == c.h.mb.i_mb_height);
    // Plane 0 holds the full samples, so the check starts with the first half-sample plane.
    for (int k = 1; k < 4; k++)
        for (int y = -8; y < f->i_lines[0] + 8; y++)
            for (int x = -8; x < f->i_width[0] + 8; x++)
                ASSERT_EQ(f->filtered[0][k][y * stride + x], 200);
    yatz_frame_delete(f);
}

TEST(Lowres, CoreRoundsVerticalPairsFirst)
{
    McContext c;
    // a b e / c d f / g h i
    pixel src[3 * 4] = {1, 2, 7, 0, 2, 2, 9, 0, 5, 6, 4, 0};
    pixel d0 = 0, dh = 0, dv = 0, dc = 0;
    c.h.mc.frame_init_lowres_core(src, &d0, &dh, &dv, &dc, 4, 1, 1, 1);
    auto A = [](int p, int q) { return (p + q + 1) >> 1; };
    EXPECT_EQ(d0, A(A(1, 2), A(2, 2)));
    // The sample that shows the order: vertical pairs give 2 and 8, then 5, whereas horizontal
    // pairs first would give 5 and 6, then 6.
    EXPECT_EQ(dh, A(A(2, 2), A(7, 9)));
    EXPECT_EQ(dv, A(A(2, 5), A(2, 6)));
    EXPECT_EQ(dc, A(A(2, 6), A(9, 4)));
}

TEST(Lowres, InitBuildsPaddedPlanesAndMarksCachesEmpty)
{
    McContext c(48, 32);
    // Set before the frame is created, and the source of the bounds further down: distances 0 to 2
    // for vectors and 0 to 3 for row costs.
    c.h.param.i_bframes = 2;
    c.h.frames.b_have_lowres = 1;
    yatz_frame* f = yatz_frame_new(&c.h, 0);
    ASSERT_TRUE(f && f->lowres[0]);
    const int s = f->i_stride[0];
    // Fills the visible picture alone; what lies beyond the right and bottom edges is left to the
    // code under test.
    for (int y = 0; y < f->i_lines[0]; y++)
        for (int x = 0; x < f->i_width[0]; x++)
            f->plane[0][y * s + x] = (pixel)yatztest::randomSample();
    yatz_frame_init_lowres(&c.h, f);
    // Repeats the last column and row, as the lowres samples at the right and bottom edges use
    // neighbours outside the picture.
    auto P = [&](int x, int y) {
        x = std::min(x, f->i_width[0] - 1);
        y = std::min(y, f->i_lines[0] - 1);
        return (int)f->plane[0][y * s + x];
    };
    auto A = [](int p, int q) { return (p + q + 1) >> 1; };
    const int ls = f->i_stride_lowres;
    for (int y = 0; y < f->i_lines_lowres; y++)
        for (int x = 0; x < f->i_width_lowres; x++)
        {
            int X = 2 * x, Y = 2 * y;
            ASSERT_EQ(f->lowres[0][y * ls + x], A(A(P(X, Y), P(X, Y + 1)), A(P(X + 1, Y), P(X + 1, Y + 1))));
            // Plane 3 is the same average taken one sample further right and down, so at the last
            // position it relies on the repeated edge.
            ASSERT_EQ(f->lowres[3][y * ls + x],
                      A(A(P(X + 1, Y + 1), P(X + 1, Y + 2)), A(P(X + 2, Y + 1), P(X + 2, Y + 2))));
        }
    // padding: corners repeat the corner samples
    for (int k = 0; k < 4; k++)
    {
        EXPECT_EQ(f->lowres[k][-32 * ls - 32], f->lowres[k][0]);
        // Index of the bottom right sample; 32 rows and 32 columns further on must still hold its
        // value.
        int last = (f->i_lines_lowres - 1) * ls + f->i_width_lowres - 1;
        EXPECT_EQ(f->lowres[k][last + 32 * ls + 32], f->lowres[k][last]);
    }
    // -1 marks a cost as not yet computed, so a frame must start with no entry that looks valid.
    for (int i = 0; i < 18; i++)
        for (int j = 0; j < 18; j++)
            ASSERT_EQ(f->i_cost_est[i][j], -1);
    for (int b0 = 0; b0 <= 3; b0++)
        for (int b1 = 0; b1 <= 3; b1++)
            EXPECT_EQ(f->i_row_satds[b0][b1][0], -1);
    for (int l = 0; l < 2; l++)
        for (int d = 0; d <= 2; d++)
            EXPECT_EQ(f->lowres_mvs[l][d][0][0], 0x7FFF);
    yatz_frame_delete(f);
}

TEST(Mbtree, PropagateCostFollowsTheFormula)
{
    McContext c;
    struct Case
    {
        uint16_t prop_in, intra, inter, qscale;
        float fps;
    } cases[] = {
        {100, 500, 300, 256, 0.04f},            // ordinary
        {100, 500, 0x4000 | 300, 256, 0.04f},   // list bits are masked
        {100, 500, 600, 256, 0.04f},            // inter above intra: 0
        {100, 0, 0, 256, 0.04f},                // intra 0: 0
        {65535, 65535, 0, 65535, 1.0f},         // saturates at 32767
        {7, 3, 1, 1000, 0.5f},
    };
    for (const Case& k : cases)
    {
        // A value no case can produce, so a kernel that writes nothing fails.
        int16_t dst = -5;
        uint16_t in = k.prop_in, intra = k.intra, inter = k.inter, q = k.qscale;
        float fps = k.fps;
        c.h.mc.mbtree_propagate_cost(&dst, &in, &intra, &inter, &q, &fps, 1);
        // The top two bits of the inter cost are list flags and are masked off. Limiting it to the
        // intra cost makes the difference below zero instead of negative.
        int inter_cost = std::min<int>(k.intra, k.inter & 0x3fff);
        int expect = 0;
        if (k.intra)
        {
            // The product is taken in 32 bits unsigned, as 65535 * 65535 would overflow int. The
            // first case gives 500 * 256 * 0.04 + 100 = 5220, and 5220 * 200 / 500 = 2088.
            float amount = (float)((uint32_t)k.intra * k.qscale) * k.fps + (float)k.prop_in;
            float result = amount * (float)(k.intra - inter_cost) / (float)k.intra + 0.5f;
            // Compared before the cast, because converting a float that does not fit in an int is
            // undefined.
            expect = result >= 32767.0f ? 32767 : (int)result;
        }
        EXPECT_EQ(dst, std::min(expect, 32767));
    }
}

// A grid of 4 by 3 macroblocks whose accumulated amounts start at zero. They carry over between
// run() calls on the same fixture.
struct ListFixture
{
    McContext c;
    std::vector<uint16_t> acc;
    ListFixture()
    {
        c.h.mb.i_mb_width = 4;
        c.h.mb.i_mb_height = 3;
        c.h.mb.i_mb_stride = 4;
        acc.assign(12, 0);
    }
    // Propagates from the single macroblock in column i of row mb_y; the others in the row have
    // amount 0 and add nothing.
    void run(int i, int mvx, int mvy, int amount, uint16_t lists, int list, int mb_y = 1, int bipred = 32)
    {
        std::vector<int16_t> mvs(2 * 4, 0), amounts(4, 0);
        std::vector<uint16_t> costs(4, 0);
        mvs[2 * i] = (int16_t)mvx;
        mvs[2 * i + 1] = (int16_t)mvy;
        amounts[i] = (int16_t)amount;
        // The list flags sit above a 14-bit cost: 1 means list 0, 2 list 1 and 3 both.
        costs[i] = (uint16_t)(lists << 14 | 10);
        c.h.mc.mbtree_propagate_list(&c.h, acc.data(), (int16_t(*)[2])mvs.data(), amounts.data(), costs.data(),
                                     bipred, mb_y, 4, list);
    }
};

TEST(Mbtree, PropagateListSplitsAmountsOverFourMacroblocks)
{
    ListFixture t;
    t.run(1, 40, 16, 1000, 1, 0); // mbx 2 (fx 8), mby 1 (fy 16)
    // One macroblock is 32 vector units, so 40 moves one column and 8 units, and 16 half a row.
    // The shares are 375, 125, 375 and 125, which add up to the full 1000.
    EXPECT_EQ(t.acc[1 * 4 + 2], ((32 - 8) * (32 - 16) * 1000 + 512) >> 10);
    EXPECT_EQ(t.acc[1 * 4 + 3], (8 * (32 - 16) * 1000 + 512) >> 10);
    EXPECT_EQ(t.acc[2 * 4 + 2], ((32 - 8) * 16 * 1000 + 512) >> 10);
    EXPECT_EQ(t.acc[2 * 4 + 3], (8 * 16 * 1000 + 512) >> 10);
}

TEST(Mbtree, PropagateListEdgesListsAndSaturation)
{
    {
        ListFixture t; // mbx = -1: only the shares of column 0
        t.run(0, -16, 0, 1000, 1, 0);
        EXPECT_EQ(t.acc[1 * 4 + 0], (16 * 32 * 1000 + 512) >> 10);
        int total = 0;
        for (uint16_t v : t.acc)
            total += v;
        // The half that falls into column -1 must be dropped and not wrap into the previous row,
        // so the 500 in entry 4 has to be the whole total.
        EXPECT_EQ(total, t.acc[4]);
    }
    {
        ListFixture t; // list 1 only: nothing for list 0
        t.run(0, 0, 0, 1000, 2, 0);
        for (uint16_t v : t.acc)
            EXPECT_EQ(v, 0);
        t.run(0, 0, 0, 1000, 2, 1);
        EXPECT_EQ(t.acc[4], 1000);
    }
    {
        ListFixture t; // both lists: the bi-prediction weight applies
        t.run(2, 0, 0, 1000, 3, 1, 1, 20);
        // (20000 + 32) >> 6 = 313. The weight is used as passed in, and with a single list it has
        // no effect.
        EXPECT_EQ(t.acc[4 + 2], (1000 * 20 + 32) >> 6);
    }
    {
        ListFixture t; // saturation
        t.acc[4] = 32000;
        t.run(0, 0, 0, 32000, 1, 0);
        // 32000 + 32000 would fit in the unsigned entry, but the limit is that of a signed 16-bit
        // value.
        EXPECT_EQ(t.acc[4], 32767);
    }
    {
        ListFixture t; // below the grid: nothing lands
        // A vector of 64 is two rows down from row 2, that is row 4 of a grid with rows 0 to 2.
        t.run(1, 0, 64, 1000, 1, 0, 2);
        for (uint16_t v : t.acc)
            EXPECT_EQ(v, 0);
    }
}

TEST(Mbtree, Fix8IsBigEndianEightDotEight)
{
    McContext c;
    float in[3] = {-1.5f, 2.25f, 0.0f};
    uint16_t packed[3];
    c.h.mc.mbtree_fix8_pack(packed, in, 3);
    // Read byte by byte so that the check does not depend on the byte order of the host: -1.5 *
    // 256 = -384 is 0xFE80 and 2.25 * 256 = 576 is 0x0240.
    const uint8_t* bytes = (const uint8_t*)packed;
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0x80);
    EXPECT_EQ(bytes[2], 0x02);
    EXPECT_EQ(bytes[3], 0x40);
    float out[3];
    c.h.mc.mbtree_fix8_unpack(out, packed, 3);
    // Exact equality holds because the inputs are multiples of 1/256 and lose nothing in packing.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(out[i], in[i]);
}

} // namespace
