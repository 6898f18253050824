// The lookahead's analysis: the fixed-point helpers, adaptive quantisation,
// the lowres cost estimator with its cache, borders and row slices, the
// rate-control hand-over, and the macroblock tree. Expected values come from
// formulas written here, apart from the code under test.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/threadpool.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/mbtree.h"
#include "yatz/encoder/weights.h"

#include "tests/yatz/support/analysisfixture.h"
#include "tests/yatz/support/shiftedref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using yatztest::AnalysisContext;
using yatztest::texture;

// Bits per sample above eight: 0 in an 8-bit build, 2 in a 10-bit one. Energies are sums of
// squares, so each extra bit adds 2 to their log2, which is why the expected AQ offsets below
// subtract 2 * kDepthShift as well as 14.427.
const int kDepthShift = YATZ_BIT_DEPTH - 8;

// 2^(-x/6) with eight fractional bits, from the real power.
double exp2_reference(double x)
{
    // Six QP steps halve the factor: x = 6 gives 128 and x = -6 gives 512, with 256 standing for
    // 1.0.
    return 256.0 * std::pow(2.0, -x / 6.0);
}

TEST(Exp2fix8, EdgeValuesAndTheCurve)
{
    struct Case
    {
        float    x;
        uint16_t expected;
    };
    // The entries cover the neutral value, exact octaves and both ends. At -48 the power would be
    // 65536, one more than 16 bits hold, so -48.1 must saturate at 0xffff. For -40 the real power
    // is about 26008, while the expected 26112 is 102 * 256, so this entry pins the table's own
    // rounding rather than the curve.
    const Case cases[] = {{0.f, 256}, {6.f, 128}, {-6.f, 512}, {12.f, 64}, {-48.1f, 0xffff}, {48.1f, 1}, {49.f, 0}, {-40.f, 26112}};
    for (const Case& c : cases)
        EXPECT_EQ(yatz_exp2fix8(c.x), c.expected) << c.x;
    // Everywhere between the saturation points the factor follows the power
    // within the table's resolution.
    for (float x = -47.9f; x < 47.9f; x += 0.37f)
    {
        const double ref = exp2_reference(x);
        const double got = yatz_exp2fix8(x);
        // The absolute part covers rounding to an integer where the factor is small (at x = 40 it
        // is about 2.5), and the relative part covers the table's steps where it is large.
        EXPECT_NEAR(got, ref, 1.0 + ref * 0.012) << x;
    }
}

TEST(Log2Approximation, PowersAreExactOthersClose)
{
    for (int k = 0; k < 32; k++)
        EXPECT_EQ(yatz_log2(1u << k), (float)k) << k;
    const uint32_t values[] = {3, 5, 7, 100, 255, 1000, 12345, 65535, 1000000, 0x7fffffff, 0xffffffff};
    // The bound is just above log2(129/128) = 0.01123, the largest error that comes from dropping
    // the mantissa bits after the seventh.
    for (uint32_t v : values)
        EXPECT_NEAR(yatz_log2(v), std::log2((double)v), 0.0113) << v;
}

// ----- adaptive quantisation -----

// The energy of a macroblock computed from the frame's planes here: the
// variance sums of the 16x16 luma block and of the 8x8 U and V blocks of
// interleaved 4:2:0 chroma.
struct Energy
{
    // The sums need 64 bits because they are squared later. A bright 10-bit luma block sums to 256
    // * 1023, and the square of that is far beyond 32 bits.
    uint64_t sum[3] = {0, 0, 0};
    uint64_t sqr[3] = {0, 0, 0};
    uint32_t ac = 0;
};
Energy energy_of(const yatz_frame* f, int mx, int my)
{
    Energy e;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            const int v = f->plane[0][(16 * my + y) * f->i_stride[0] + 16 * mx + x];
            e.sum[0] += v;
            e.sqr[0] += v * v;
        }
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            for (int c = 0; c < 2; c++)
            {
                // U and V alternate in plane 1, so eight chroma pairs take 16 samples and the
                // column offset is 16 * mx although the block is 8 wide. The index c picks U at 0
                // and V at 1.
                const int v = f->plane[1][(8 * my + y) * f->i_stride[1] + 16 * mx + 2 * x + c];
                e.sum[1 + c] += v;
                e.sqr[1 + c] += v * v;
            }
    // Sum of squares minus squared sum over the sample count: shift 8 for 256 luma samples, shift
    // 6 below for 64 chroma samples. A flat block of 90 has sum 23040 and squares 2073600, and
    // 23040 * 23040 >> 8 is 2073600 too, so its energy is 0.
    e.ac = (uint32_t)(e.sqr[0] - ((e.sum[0] * e.sum[0]) >> 8));
    for (int c = 1; c < 3; c++)
        e.ac += (uint32_t)(e.sqr[c] - ((e.sum[c] * e.sum[c]) >> 6));
    return e;
}

// log2 by the same construction, from the leading one and seven mantissa bits.
float log2_table_reference(uint32_t v)
{
    // The value must not be zero, or the loop would never meet a set bit and would shift by a
    // negative count. The caller passes at least 1.
    int top = 31;
    while (!(v >> top))
        top--;
    // The seven bits below the leading one, shifted up when the value has fewer. For v = 5 the
    // leading bit is 2, 5 << 5 is 160 and the mantissa is 32, so the result is 2 + log2(1.25) =
    // 2.32193. Rounding to five decimals imitates a table written with that many digits.
    const uint32_t mantissa = top >= 7 ? (v >> (top - 7)) & 127 : (v << (7 - top)) & 127;
    return (float)top + (float)(std::round(std::log2(1.0 + mantissa / 128.0) * 1e5) / 1e5);
}

TEST(AdaptiveQuant, FlatFrameGivesAboutMinusFifteenPerMacroblock)
{
    AnalysisContext c(64, 48);
    yatz_frame* f = c.frame([](int, int) { return 90; });
    yatz_adaptive_quant_frame(&c.mc.h, f, nullptr);
    // A flat macroblock has no energy, and the formula takes it as 1, whose log2 is 0, so just the
    // constant term is left: 1.0397 * -14.427 is about -15.
    const float expected = 1.0397f * 1.0f * (0.f - (14.427f + 2 * kDepthShift));
    for (int i = 0; i < c.mc.h.mb.i_mb_count; i++)
    {
        EXPECT_FLOAT_EQ(f->f_qp_offset[i], expected);
        EXPECT_FLOAT_EQ(f->f_qp_offset_aq[i], expected);
        EXPECT_EQ(f->i_inv_qscale_factor[i], yatz_exp2fix8(expected));
    }
    // In a 10-bit build the constant grows by 4 and the offset is near -19.2, so the number in the
    // test's name is checked at eight bits alone.
    if (YATZ_BIT_DEPTH == 8)
    {
        EXPECT_NEAR(expected, -15.0, 0.01);
    }
}

TEST(AdaptiveQuant, InterlacedFramesMeasureTheCheaperFieldScan)
{
    // Rows alternate between two levels: flat fields, a busy frame scan.
    struct Case
    {
        int  interlaced;
        int  subme;
        bool flat;
    };
    // With interlacing on, both subme settings must reach the flat result: 7 lets a pair choose
    // its scan and 0 takes the field scan, as the ramp test after this one tells apart.
    const Case cases[] = {{0, 7, false}, {1, 7, true}, {1, 0, true}};
    for (const Case& k : cases)
    {
        AnalysisContext c(48, 64, [&](yatz_param& p) {
            p.b_interlaced = k.interlaced;
            p.analyse.i_subme = k.subme;
        });
        yatz_frame* f = c.frame([](int, int y) { return (y & 1 ? 200 : 50) * (YATZ_PIXEL_MAX / 255); });
        yatz_adaptive_quant_frame(&c.mc.h, f, nullptr);
        const float flat = 1.0397f * (0.f - (14.427f + 2 * kDepthShift));
        // In the frame scan each sample lies 75 from the mean, so at eight bits the luma energy is
        // 256 * 5625 = 1440000, its log2 about 20.46 and the offset about +6.3. That is well over
        // 10 above the flat -15, while the field scan sees one level per block and stays at -15.
        for (int i = 0; i < c.mc.h.mb.i_mb_count; i++)
        {
            if (k.flat)
                EXPECT_FLOAT_EQ(f->f_qp_offset[i], flat) << k.interlaced << k.subme;
            else
                EXPECT_GT(f->f_qp_offset[i], flat + 10.f);
        }
        // Whatever the scan, every luma sample is counted once.
        const uint64_t luma = (uint64_t)48 * 32 * (50 + 200) * (YATZ_PIXEL_MAX / 255);
        EXPECT_EQ(f->i_pixel_sum[0] + 0ull, luma) << k.interlaced << k.subme;
    }
}

// Sixteen consecutive rows of the ramp have a luma energy of 87040 at eight bits. A field block
// steps by 8 instead of 4 per row, which makes the energy four times as large, its log2 larger by
// 2 and the offset larger by about 2.08, hence the margin of 1.5 below.
TEST(AdaptiveQuant, AdaptivePairsTakeTheFrameScanWhenCheaper)
{
    // A vertical ramp: a field block spans twice the rows of a frame block.
    auto offsets = [](int interlaced, int subme) {
        AnalysisContext c(32, 64, [&](yatz_param& p) {
            p.b_interlaced = interlaced;
            p.analyse.i_subme = subme;
        });
        yatz_frame* f = c.frame([](int, int y) { return 4 * y * (YATZ_PIXEL_MAX / 255); });
        yatz_adaptive_quant_frame(&c.mc.h, f, nullptr);
        return std::vector<float>(f->f_qp_offset, f->f_qp_offset + c.mc.h.mb.i_mb_count);
    };
    const std::vector<float> progressive = offsets(0, 7), adaptive = offsets(1, 7), field = offsets(1, 0);
    // Exact equality is meant: once the frame scan wins in every pair, the same blocks are
    // measured as in the progressive frame.
    EXPECT_EQ(adaptive, progressive);
    for (size_t i = 0; i < field.size(); i++)
        EXPECT_GT(field[i], adaptive[i] + 1.5f) << i;
}

TEST(AdaptiveQuant, ModesFollowTheEnergyFormulas)
{
    for (int mode = 1; mode <= 3; mode++)
        for (float strength : {0.6f, 1.3f})
        {
            AnalysisContext c(80, 48, [&](yatz_param& p) {
                p.rc.i_aq_mode = mode;
                p.rc.f_aq_strength = strength;
            });
            // Macroblocks of very different activity.
            yatz_frame* f = c.frame(
                [](int x, int y) { return ((x / 16 + y / 16) % 3 == 0) ? 100 : texture(x * (1 + x / 16), y); },
                YATZ_TYPE_P, [](int x, int y, int p) { return 128 + ((x * (p + 1) + y) % 9) * (x / 8 % 2); });
            // Caller offsets run through -0.5, -0.25, 0, 0.25 and 0.5, so a result that ignored
            // them, or took them from another macroblock, would miss the tight tolerance further
            // down.
            std::vector<float> offsets(c.mc.h.mb.i_mb_count);
            for (size_t i = 0; i < offsets.size(); i++)
                offsets[i] = 0.25f * (float)(i % 5) - 0.5f;
            yatz_adaptive_quant_frame(&c.mc.h, f, offsets.data());

            const int n = c.mc.h.mb.i_mb_count;
            std::vector<uint32_t> ac(n);
            std::vector<float> root(n);
            float sum = 0.f, sum2 = 0.f;
            for (int my = 0; my < c.mc.h.mb.i_mb_height; my++)
                for (int mx = 0; mx < c.mc.h.mb.i_mb_width; mx++)
                {
                    // The vectors hold i_mb_count entries but are indexed through the stride, so
                    // this relies on the stride being equal to the macroblock width.
                    const int i = mx + my * c.mc.h.mb.i_mb_stride;
                    ac[i] = energy_of(f, mx, my).ac;
                    // The eighth root of energy plus one. The plus one keeps the root at 1 or
                    // more, so mode 3 never divides by zero. In a high-depth build the energy is
                    // first divided by 16, the square of the factor 4 that two more bits put on
                    // each sample.
                    root[i] = (float)std::pow((double)ac[i] * (YATZ_BIT_DEPTH == 8 ? 1.0 : 1.0 / 16) + 1.0, 0.125);
                    sum += root[i];
                    sum2 += root[i] * root[i];
                }
            const float avg = sum / n, avg2 = sum2 / n;
            for (int i = 0; i < n; i++)
            {
                double adj;
                if (mode == 1)
                    adj = strength * 1.0397 *
                          (log2_table_reference(std::max(ac[i], 1u)) - (14.427 + 2 * kDepthShift));
                else
                {
                    // The centre moves down from the mean when the mean square exceeds 14. If
                    // every root were 4, avg would be 4, avg2 16 and the centre 4 - 0.5 * 2 / 4 =
                    // 3.75, giving strength * 4 * 0.25 = strength. Mode 3 would then add strength
                    // * (1 - 14 / 16), or an eighth of it. Both averages span the whole frame, so
                    // they must be complete before any offset is formed.
                    const double centre = avg - 0.5 * (avg2 - 14.0) / avg;
                    adj = strength * avg * (root[i] - centre);
                    if (mode == 3)
                        adj += strength * (1.0 - 14.0 / (root[i] * root[i]));
                }
                adj += offsets[i];
                // The reference works partly in double and the relative term grows with the
                // offset, so differences of float rounding pass while a wrong term does not.
                EXPECT_NEAR(f->f_qp_offset[i], adj, 1e-3 + 1e-4 * std::fabs(adj)) << mode << " mb " << i;
                EXPECT_EQ(f->f_qp_offset[i], f->f_qp_offset_aq[i]);
                EXPECT_EQ(f->i_inv_qscale_factor[i], yatz_exp2fix8(f->f_qp_offset[i]));
            }
        }
}

TEST(AdaptiveQuant, ZeroStrengthKeepsOffsetsAndMeasuresOnlyForWeights)
{
    struct Case
    {
        int  aq_mode;
        bool offsets;
        int  weightp;
    };
    // The first two entries have a mode but no strength and no weighted prediction, so nothing may
    // be measured. The next two need the plane sums for weights, one with AQ mode 1 and one with
    // mode 0. The last has neither use and must leave the sum at zero.
    const Case cases[] = {{2, false, 0}, {2, true, 0}, {1, false, 1}, {0, false, 2}, {0, false, 0}};
    for (const Case& k : cases)
    {
        AnalysisContext c(48, 32, [&](yatz_param& p) {
            p.rc.i_aq_mode = k.aq_mode;
            p.rc.f_aq_strength = 0.f;
            p.analyse.i_weightp = k.weightp;
        });
        yatz_frame* f = c.frame([](int x, int y) { return texture(x, y); });
        f->i_pixel_sum[0] = 77; // stale values are cleared
        const int n = c.mc.h.mb.i_mb_count;
        std::vector<float> offsets(n);
        // Six macroblocks get -6 to -1, all different from the default 0, so copied offsets can be
        // told from zeroed ones. The first one also gives a factor of 512 instead of the neutral
        // 256.
        for (int i = 0; i < n; i++)
            offsets[i] = -6.f + (float)i;
        yatz_adaptive_quant_frame(&c.mc.h, f, k.offsets ? offsets.data() : nullptr);
        // With mode 0 the offsets are not looked at, since this test makes no demand on them; just
        // the pixel sum is checked then.
        if (k.aq_mode)
            for (int i = 0; i < n; i++)
            {
                const float want = k.offsets ? offsets[i] : 0.f;
                EXPECT_EQ(f->f_qp_offset[i], want);
                EXPECT_EQ(f->f_qp_offset_aq[i], want);
                EXPECT_EQ(f->i_inv_qscale_factor[i], k.offsets ? yatz_exp2fix8(want) : 256);
            }
        uint64_t luma = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 48; x++)
                luma += f->plane[0][y * f->i_stride[0] + x];
        EXPECT_EQ(f->i_pixel_sum[0], k.weightp ? luma : 0u) << k.aq_mode << k.offsets << k.weightp;
    }
}

TEST(AdaptiveQuant, PlaneSquareSumsBecomeDeviationsOverEachPlaneArea)
{
    AnalysisContext c(48, 32, [](yatz_param& p) { p.rc.i_aq_mode = 1; });
    // The chroma generator returns 60 for plane index 0 and a varying value for index 1, so U is
    // flat and V is not. Swapped planes would therefore show up.
    yatz_frame* f = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_P,
                            [](int x, int y, int p) { return p ? 40 + (x * 3 + y * 7) % 150 : 60; });
    yatz_adaptive_quant_frame(&c.mc.h, f, nullptr);
    const int widths[3] = {48, 24, 24}, heights[3] = {32, 16, 16};
    for (int p = 0; p < 3; p++)
    {
        uint64_t sum = 0, sqr = 0;
        for (int y = 0; y < heights[p]; y++)
            for (int x = 0; x < widths[p]; x++)
            {
                const int v = p ? f->plane[1][y * f->i_stride[1] + 2 * x + p - 1] : f->plane[0][y * f->i_stride[0] + x];
                sum += v;
                sqr += (uint64_t)v * v;
            }
        const uint64_t area = (uint64_t)widths[p] * heights[p];
        EXPECT_EQ(f->i_pixel_sum[p], sum) << p;
        // The squared sum is divided by the plane's area with rounding to nearest. The U plane has
        // 384 samples of 60: sum 23040, squares 1382400, and 23040 * 23040 / 384 is 1382400 again,
        // so 0 remains.
        EXPECT_EQ(f->i_pixel_ssd[p], sqr - (sum * sum + area / 2) / area) << p;
    }
    EXPECT_EQ(f->i_pixel_ssd[1], 0u); // a flat U plane has no deviation
}

// ----- lowres costs -----

// The packed cost and lists of a block.
int packed_cost(const yatz_frame* f, int i, int j, int xy)
{
    // The first index is the distance back to the past reference, the second the distance forward
    // to the future one; [0][0] is intra. The bits above the mask tell which lists the block uses
    // and are dropped here.
    return f->lowres_costs[i][j][xy] & YATZ_LOWRES_COST_MASK;
}

bool interior(const yatz_encoder& h, int x, int y)
{
    // False for every block when the frame is one or two macroblocks wide or high. Such frames
    // have no interior, and the border test below expects their sums to take in all blocks.
    return x > 0 && y > 0 && x < h.mb.i_mb_width - 1 && y < h.mb.i_mb_height - 1;
}

TEST(LowresCost, ShiftedCopyFindsTheShift)
{
    struct Case
    {
        int dx, dy; // full-resolution shift, even so the lowres planes shift exactly
        int subme;
    };
    const Case cases[] = {{0, 0, 7}, {4, 2, 7}, {-6, 4, 7}, {8, -2, 1}};
    for (const Case& k : cases)
    {
        AnalysisContext c(128, 96, [&](yatz_param& p) { p.analyse.i_subme = k.subme; });
        yatz_encoder& h = c.mc.h;
        yatz_frame* f0 = c.frame([](int x, int y) { return texture(x + 40, y + 40); }, YATZ_TYPE_I);
        // The second picture at x shows what the first shows at x + dx, so the vector must come
        // out with the sign of dx. The offset of 40 keeps the texture coordinates positive inside
        // the frame under the shift of -6.
        yatz_frame* f1 = c.frame([&](int x, int y) { return texture(x + 40 + k.dx, y + 40 + k.dy); });
        yatz_frame* frames[2] = {f0, f1};
        // The three numbers are the past reference, the future reference and the frame to be
        // priced. Three equal numbers ask for intra cost, while 0, 1, 1 prices frame 1 as a
        // P-frame from frame 0.
        const int intra = yatz_slicetype_frame_cost(&h, &c.a, frames, 1, 1, 1);
        const int inter = yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1);
        EXPECT_LT(inter * 4, intra) << k.dx << "," << k.dy;
        EXPECT_EQ(f1->i_intra_mbs[1], 0);
        // The lowres vector is the shift in quarter samples of the lowres plane.
        for (int y = 1; y < h.mb.i_mb_height - 1; y++)
            for (int x = 1; x < h.mb.i_mb_width - 1; x++)
            {
                const int xy = x + y * h.mb.i_mb_stride;
                // Halving the resolution halves the shift, and quarter samples multiply it by 4,
                // so a shift of 4 becomes 2 lowres samples and a vector of 8.
                EXPECT_EQ(f1->lowres_mvs[0][0][xy][0], 2 * k.dx) << x << "," << y;
                EXPECT_EQ(f1->lowres_mvs[0][0][xy][1], 2 * k.dy) << x << "," << y;
                // The list bits read 1, meaning list 0 alone; 0 would mean intra.
                EXPECT_EQ(f1->lowres_costs[1][0][xy] >> YATZ_LOWRES_COST_SHIFT, 1);
                if (!k.dx && !k.dy)
                {
                    // The fast skip keeps the raw comparison and the zero vector.
                    EXPECT_EQ(f1->lowres_mv_costs[0][0][xy], 0);
                    // With a raw difference of 0 the packed cost is the fixed 4 that is added per
                    // block. The raw vector cost checked above must not contain it.
                    EXPECT_EQ(packed_cost(f1, 1, 0, xy), 4);
                }
            }
    }
}

TEST(LowresCost, SceneCutCostsAboutAsMuchAsIntra)
{
    AnalysisContext c(128, 96);
    yatz_encoder& h = c.mc.h;
    yatz_frame* f0 = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
    yatz_frame* f1 = c.frame([](int x, int y) { return ((x * 37 + y * 91) ^ (x * y)) % 256 * (YATZ_PIXEL_MAX / 255); });
    yatz_frame* frames[2] = {f0, f1};
    const int inter = yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1);
    // The P-type request has stored the intra total of the same frame, so no second call is
    // needed.
    const int intra = f1->i_cost_est[0][0];
    ASSERT_GT(intra, 0);
    EXPECT_GT(inter * 10, intra * 9);
    // A block takes the cheaper of its inter and intra cost, so the P-type total cannot exceed the
    // intra total even where prediction is useless.
    EXPECT_LE(inter, intra);
    // Eight by six macroblocks leave 6 * 4 = 24 inside the border, and more than half of these
    // have to choose intra.
    const int scored = (h.mb.i_mb_width - 2) * (h.mb.i_mb_height - 2);
    EXPECT_GT(f1->i_intra_mbs[1] * 2, scored);
    // Blocks that chose intra carry the intra cost and no list bits.
    for (int y = 1; y < h.mb.i_mb_height - 1; y++)
        for (int x = 1; x < h.mb.i_mb_width - 1; x++)
        {
            const int xy = x + y * h.mb.i_mb_stride;
            if (!(f1->lowres_costs[1][0][xy] >> YATZ_LOWRES_COST_SHIFT))
            {
                EXPECT_EQ(packed_cost(f1, 1, 0, xy), f1->i_intra_cost[xy]);
            }
        }
}

// Comparison doubles: every call counted, a large value returned (as large
// after the high-depth build's normalisation).
const int kBig = 20000 << (2 * kDepthShift / 2);
int g_cmp_calls = 0;
int g_intra_calls = 0;
YATZ_REGARGS int big_cmp(pixel*, intptr_t, pixel*, intptr_t)
{
    g_cmp_calls++;
    return kBig;
}
YATZ_REGARGS void big_intra_x3(pixel*, pixel*, int costs[3])
{
    g_intra_calls++;
    // The smallest cost stands in the middle, so an estimator that took just the first or last
    // mode would be off by 2 or 1.
    costs[0] = kBig + 2, costs[1] = kBig, costs[2] = kBig + 1;
}

TEST(LowresCost, LargeCostsClipInTheBlockButNotInTheSums)
{
    AnalysisContext c(64, 48, [](yatz_param& p) {
        p.analyse.i_subme = 1;
        p.rc.i_aq_mode = 0;
    });
    yatz_encoder& h = c.mc.h;
    h.pixf.intra_mbcmp_x3_8x8c = big_intra_x3;
    yatz_frame* f = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
    yatz_frame* frames[1] = {f};
    const int cost = yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 0, 0);
    // At eight bits with a lambda of 1 this is 20000 + 5 + 4 = 20009. In a high-depth build the
    // comparison returns four times as much and the shift by 2 brings it back. The sum must use
    // this full value for the two inner blocks, while the stored per-block cost, which cannot hold
    // it, must read as the mask.
    const int block = ((kBig + 5 * c.a.lambda) >> (YATZ_BIT_DEPTH > 8 ? 2 : 0)) + 4;
    const int scored = (h.mb.i_mb_width - 2) * (h.mb.i_mb_height - 2);
    EXPECT_EQ(cost, scored * block);
    for (int i = 0; i < h.mb.i_mb_count; i++)
        EXPECT_EQ(f->lowres_costs[0][0][i], YATZ_LOWRES_COST_MASK); // clipped intra, no list bits
}

TEST(LowresCost, CostsAreCachedAndBCostsBiased)
{
    // A bias of 20 scales B-type totals by 100 / (120 + 20), so a raw total of 1400 is reported as
    // 1000. The per-block costs stay unscaled, which is why the raw sum can be rebuilt from them
    // below.
    AnalysisContext c(96, 64, [](yatz_param& p) { p.i_b_bias = 20; });
    yatz_encoder& h = c.mc.h;
    yatz_frame* f0 = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
    yatz_frame* f1 = c.frame([](int x, int y) { return texture(x + 2, y + 2); }, YATZ_TYPE_B);
    yatz_frame* f2 = c.frame([](int x, int y) { return texture(x + 4, y + 4); });
    yatz_frame* frames[3] = {f0, f1, f2};

    // A P-type cost fills the intra costs on the way.
    const int p = yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 2);
    EXPECT_TRUE(f2->b_intra_calculated);
    EXPECT_GE(f2->i_cost_est[0][0], 0);
    EXPECT_GE(p, 0);

    const int b = yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 1);
    int raw = 0;
    for (int y = 1; y < h.mb.i_mb_height - 1; y++)
        for (int x = 1; x < h.mb.i_mb_width - 1; x++)
            raw += packed_cost(f1, 1, 1, x + y * h.mb.i_mb_stride);
    EXPECT_EQ(b, (int)((uint64_t)raw * 100 / 140));
    // B-type estimates never take intra.
    for (int y = 1; y < h.mb.i_mb_height - 1; y++)
        for (int x = 1; x < h.mb.i_mb_width - 1; x++)
            EXPECT_NE(f1->lowres_costs[1][1][x + y * h.mb.i_mb_stride] >> YATZ_LOWRES_COST_SHIFT, 0);

    // Asked again nothing is measured and the scaled value comes back.
    yatz_pixel_cmp_t saved = h.pixf.mbcmp[YATZ_PIXEL_8x8];
    yatz_intra_x3_t saved_x3 = h.pixf.intra_mbcmp_x3_8x8c;
    // From here on any measurement is counted and returns a huge value, so a cache miss would
    // change both the counters and the results.
    h.pixf.mbcmp[YATZ_PIXEL_8x8] = big_cmp;
    h.pixf.intra_mbcmp_x3_8x8c = big_intra_x3;
    g_cmp_calls = g_intra_calls = 0;
    EXPECT_EQ(yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 1), b);
    EXPECT_EQ(yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 2), p);
    EXPECT_EQ(yatz_slicetype_frame_cost(&h, &c.a, frames, 2, 2, 2), f2->i_cost_est[0][0]);
    EXPECT_EQ(g_cmp_calls + g_intra_calls, 0);
    // A new pair of an intra-ready frame measures inter blocks only, and
    // the intra costs it compares with are the kept ones.
    yatz_slicetype_frame_cost(&h, &c.a, frames, 1, 2, 2);
    EXPECT_GT(g_cmp_calls, 0);
    EXPECT_EQ(g_intra_calls, 0);
    for (int y = 1; y < h.mb.i_mb_height - 1; y++)
        for (int x = 1; x < h.mb.i_mb_width - 1; x++)
        {
            const int xy = x + y * h.mb.i_mb_stride;
            // The replaced comparison makes inter prediction dear, but the choice still has the
            // kept intra cost as its upper limit. If the intra costs had been lost or measured
            // anew, this or the counter would fail.
            EXPECT_LE(packed_cost(f2, 1, 0, xy), f2->i_intra_cost[xy]);
        }
    h.pixf.mbcmp[YATZ_PIXEL_8x8] = saved;
    h.pixf.intra_mbcmp_x3_8x8c = saved_x3;
}

// Counts the intra comparisons and leaves the results to the kernel.
yatz_intra_x3_t g_intra_x3_kernel = nullptr;
YATZ_REGARGS void counted_intra_x3(pixel* src, pixel* pix, int costs[3])
{
    g_intra_calls++;
    g_intra_x3_kernel(src, pix, costs);
}

TEST(LowresCost, BTypeCostFirstMeasuresTheIntraCostsOnlyOnce)
{
    struct Case
    {
        int subme;
        int aq;
    };
    const Case cases[] = {{7, 1}, {1, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.subme);
        const auto settings = [&](yatz_param& p) {
            p.analyse.i_subme = k.subme;
            p.analyse.i_weightp = 0;
            p.rc.i_aq_mode = k.aq;
        };
        // The same three pictures in two contexts: the P-type cost of the
        // middle one asked for first, and after a B-type cost of it.
        const auto make = [](AnalysisContext& c, yatz_frame** frames) {
            frames[0] = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
            frames[1] = c.frame([](int x, int y) { return texture(x + 3, y + 1); });
            frames[2] = c.frame([](int x, int y) { return texture(x + 5, y + 3); });
        };
        AnalysisContext first(96, 64, settings);
        yatz_frame* pf[3];
        make(first, pf);
        const int p_first = yatz_slicetype_frame_cost(&first.mc.h, &first.a, pf, 0, 1, 1);

        AnalysisContext c(96, 64, settings);
        yatz_encoder& h = c.mc.h;
        yatz_frame* frames[3];
        make(c, frames);
        yatz_frame* f = frames[1];
        yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 1);
        EXPECT_TRUE(f->b_intra_calculated);
        // Equality with the other context shows that the intra total does not depend on whether a
        // P-type or a B-type request came first.
        EXPECT_EQ(f->i_cost_est[0][0], pf[1]->i_cost_est[0][0]);

        // The real kernel is saved before the hook is put in its place. In the other order the
        // hook would save itself and call itself without end.
        g_intra_x3_kernel = h.pixf.intra_mbcmp_x3_8x8c;
        h.pixf.intra_mbcmp_x3_8x8c = counted_intra_x3;
        g_intra_calls = 0;
        EXPECT_EQ(yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1), p_first);
        EXPECT_EQ(g_intra_calls, 0);
        h.pixf.intra_mbcmp_x3_8x8c = g_intra_x3_kernel;

        EXPECT_EQ(f->i_cost_est[0][0], pf[1]->i_cost_est[0][0]);
        EXPECT_EQ(f->i_cost_est_aq[0][0], pf[1]->i_cost_est_aq[0][0]);
        EXPECT_EQ(f->i_cost_est_aq[1][0], pf[1]->i_cost_est_aq[1][0]);
        EXPECT_EQ(f->i_intra_mbs[1], pf[1]->i_intra_mbs[1]);
        // Borders are compared too, so this covers every stored block and not just the ones that
        // enter the frame sum.
        for (int xy = 0; xy < h.mb.i_mb_count; xy++)
        {
            EXPECT_EQ(f->i_intra_cost[xy], pf[1]->i_intra_cost[xy]) << xy;
            EXPECT_EQ(f->lowres_costs[1][0][xy], pf[1]->lowres_costs[1][0][xy]) << xy;
            EXPECT_EQ(f->lowres_mvs[0][0][xy][0], pf[1]->lowres_mvs[0][0][xy][0]) << xy;
            EXPECT_EQ(f->lowres_mvs[0][0][xy][1], pf[1]->lowres_mvs[0][0][xy][1]) << xy;
        }
    }
}

TEST(LowresCost, BorderBlocksAreEstimatedOnlyWhenTheirCostsAreUsed)
{
    struct Case
    {
        int  width, height;
        bool mbtree;
        int  vbv;
        bool edges;   // border blocks estimated
        bool all_sum; // every block in the frame sum
    };
    // Six by five macroblocks have a separate border, which is needed for the macroblock tree or
    // for VBV row sums but not for the frame sum. With 32 samples in one direction there are two
    // macroblocks and no interior, so the border is estimated and summed regardless of the
    // settings.
    const Case cases[] = {
        {96, 80, false, 0, false, false}, {96, 80, true, 0, true, false}, {96, 80, false, 500, true, false},
        {32, 80, false, 0, true, true},   {96, 32, false, 0, true, true},
    };
    for (const Case& k : cases)
    {
        AnalysisContext c(k.width, k.height, [&](yatz_param& p) {
            p.rc.b_mbtree = k.mbtree;
            p.rc.i_vbv_bufsize = k.vbv;
        });
        yatz_encoder& h = c.mc.h;
        yatz_frame* f0 = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
        yatz_frame* f1 = c.frame([](int x, int y) { return texture(x + 2, y); });
        // The marker cannot be mistaken for an estimate: its top two bits read 2, which would mean
        // list 1, and a P-type block has either intra (0) or list 0 (1).
        for (int i = 0; i < h.mb.i_mb_count; i++)
            f1->lowres_costs[1][0][i] = 0xABCD;
        yatz_frame* frames[2] = {f0, f1};
        const int cost = yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1);
        int inner = 0, all = 0;
        for (int y = 0; y < h.mb.i_mb_height; y++)
        {
            int row = 0;
            for (int x = 0; x < h.mb.i_mb_width; x++)
            {
                const int xy = x + y * h.mb.i_mb_stride;
                const bool border = !interior(h, x, y);
                if (border && !k.edges)
                {
                    EXPECT_EQ(f1->lowres_costs[1][0][xy], 0xABCD);
                    continue;
                }
                EXPECT_NE(f1->lowres_costs[1][0][xy], 0xABCD);
                const int v = packed_cost(f1, 1, 0, xy);
                row += v, all += v;
                if (!border)
                    inner += v;
            }
            if (k.vbv)
            {
                // Row sums include the border blocks, unlike the frame sum checked after the loop.
                EXPECT_EQ(f1->i_row_satds[1][0][y], row) << y;
            }
        }
        EXPECT_EQ(cost, k.all_sum ? all : inner) << k.width << "x" << k.height;
    }
}

TEST(LowresCost, PoolSlicesGiveTheCostsOfTheSameSlicesOnOneThread)
{
    // Seven macroblock rows do not divide evenly by three. The rounding used below gives the
    // slices 0 to 2, 2 to 5 and 5 to 7, with the end not included, so uneven slices are covered as
    // well.
    const int threads = 3;
    auto run = [&](bool pool, std::vector<uint16_t>& costs, std::vector<int16_t>& mvs, int est[2]) {
        AnalysisContext c(96, 112, [&](yatz_param& p) {
            p.i_lookahead_threads = threads;
            p.rc.i_vbv_bufsize = 1000;
        });
        yatz_encoder& h = c.mc.h;
        yatz_frame* f0 = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
        yatz_frame* f1 = c.frame([](int x, int y) { return texture(x + 6, y - 2 + x / 40); });
        yatz_frame* frames[2] = {f0, f1};
        std::vector<yatz_encoder*> copies;
        for (int t = 0; t < threads; t++)
        {
            // aligned_alloc wants a size that is a multiple of the alignment, so the size is
            // rounded up to the next 64. The copies are plain bytes and share the pointers of the
            // original context, so they are released with free and not torn down as encoders.
            yatz_encoder* copy = (yatz_encoder*)aligned_alloc(64, (sizeof(yatz_encoder) + 63) & ~63);
            memcpy((void*)copy, (void*)&h, sizeof(yatz_encoder));
            h.lookahead_thread[t] = copy;
            copies.push_back(copy);
        }
        yatz_threadpool* tp = nullptr;
        if (pool)
        {
            ASSERT_EQ(yatz_threadpool_init(&tp, threads, nullptr, nullptr), 0);
            h.lookaheadpool = tp;
            yatztest::withWatchdog([&] { yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1); });
            // The pool goes first, because its workers use the encoder copies that are freed at
            // the end of the lambda.
            yatz_threadpool_delete(tp);
        }
        else
        {
            // The same slices one after the other on this thread.
            h.param.i_lookahead_threads = 1;
            for (int t = 0; t < threads; t++)
            {
                yatz_encoder* th = copies[t];
                th->i_threadslice_start = (h.mb.i_mb_height * t + threads / 2) / threads;
                th->i_threadslice_end = (h.mb.i_mb_height * (t + 1) + threads / 2) / threads;
                // One zeroed buffer split into two equal halves, each with one entry per row of
                // the slice and four more. The job gets the start of each half as a separate
                // output.
                std::vector<int> out(2 * (th->i_threadslice_end - th->i_threadslice_start + 4), 0);
                // List 0 is to be searched and list 1 is not, as a P-type estimate has no future
                // reference.
                int search[2] = {1, 0};
                yatz_slicetype_slice_job job{th, &c.a, frames, 0, 1, 1, 256, search, yatz_weight_none,
                                             out.data(), out.data() + out.size() / 2};
                // Done before the first slice alone. Clearing it again later would overwrite the
                // vector that the first slice has stored for block 0.
                if (!t)
                    f1->lowres_mvs[0][0][0][0] = 0; // marked searched, as the frame cost does
                yatz_slicetype_slice_cost(&job);
            }
        }
        // The results are copied out because the context and its frames end with this lambda.
        costs.assign(f1->lowres_costs[1][0], f1->lowres_costs[1][0] + h.mb.i_mb_count);
        mvs.assign(&f1->lowres_mvs[0][0][0][0], &f1->lowres_mvs[0][0][0][0] + 2 * h.mb.i_mb_count);
        est[0] = f1->i_cost_est[1][0];
        est[1] = f1->i_row_satds[1][0][h.mb.i_mb_height - 1];
        for (yatz_encoder* copy : copies)
            free(copy);
    };
    std::vector<uint16_t> pooled_costs, serial_costs;
    std::vector<int16_t> pooled_mvs, serial_mvs;
    int pooled[2], serial[2];
    run(true, pooled_costs, pooled_mvs, pooled);
    run(false, serial_costs, serial_mvs, serial);
    EXPECT_EQ(pooled_costs, serial_costs);
    EXPECT_EQ(pooled_mvs, serial_mvs);
    // Just the pooled run goes through the frame cost, which adds up the slices; the serial run
    // calls the slices directly. The totals are therefore checked for being filled in, not against
    // each other. The last row belongs to the last slice, so its sum shows that this slice was
    // gathered too.
    EXPECT_GT(pooled[0], 0);
    EXPECT_GT(pooled[1], 0);
}

// Counts the weight records prepared, i.e. the weights the analysis tries.
int g_weight_caches = 0;
void counting_weight_cache(yatz_encoder* h, yatz_weight* w)
{
    g_weight_caches++;
    yatz_weight_cache(h, w);
}

TEST(LowresCost, WeightAnalysisRunsForNewPTypeSearchesOnly)
{
    AnalysisContext c(64, 48, [](yatz_param& p) { p.analyse.i_weightp = 2; });
    yatz_encoder& h = c.mc.h;
    h.mc.weight_cache = counting_weight_cache;
    yatz_frame* f0 = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
    yatz_frame* f1 = c.frame([](int x, int y) { return texture(x, y + 2) * 7 / 8; }, YATZ_TYPE_B);
    yatz_frame* f2 = c.frame([](int x, int y) { return texture(x, y) * 3 / 4; });
    yatz_frame* frames[3] = {f0, f1, f2};
    for (yatz_frame* f : frames)
        yatz_adaptive_quant_frame(&h, f, nullptr);
    // Lookahead mode tries the one weight of the fade, which is kept.
    g_weight_caches = 0;
    yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 2);
    EXPECT_EQ(g_weight_caches, 2);
    // A kernel pointer in the record means that a weight was kept for luma and the search used it.
    EXPECT_TRUE(f2->weight[0][0].weight_kernels);
    yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 1); // B-type
    yatz_slicetype_frame_cost(&h, &c.a, frames, 2, 2, 2); // intra only
    // A negative estimate marks the cost as not yet known, so the frame is priced again while its
    // stored vectors remain valid. The count of 2 below has to survive all three further calls.
    f2->i_cost_est[2][0] = -1;                            // vectors kept: no new search
    yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 2, 2);
    EXPECT_EQ(g_weight_caches, 2);
}

// The estimates' own search against the shared one on the same records:
// random shifts and predictors, candidates that are zero, the predictor,
// repeats, near the shift or far out (clamped together at narrow limits),
// under each metric pairing and with a weighted reference.
TEST(LowresCost, OwnSearchGivesTheSharedSearchsVectorsAndCosts)
{
    struct Case
    {
        int me, subme; // the analysis settings, which choose the metrics
        bool weighted;
    };
    const Case cases[] = {{YATZ_ME_HEX, 7, false}, {YATZ_ME_TESA, 9, false}, {YATZ_ME_HEX, 7, true}};
    yatzlab::ShiftedReference r;
    r.build(8); // smooth enough for the hexagon to walk far
    yatz_encoder* h = r.h.get();
    for (const Case& k : cases)
    {
        r.settings(k.me, k.subme, 16);
        // These overrides follow the settings call because that call picks the metrics from the
        // same parameters. They bring the shared search down to what the lowres search does:
        // hexagon, a fixed subpel level and no chroma.
        h->mb.i_me_method = YATZ_ME_HEX;
        h->mb.i_subpel_refine = 4;
        h->mb.b_chroma_me = 0;
        yatz_weight w[3] = {};
        // Scale 50 over 64 plus 3: a sample of 100 becomes 78 + 3 = 81 at eight bits. The record
        // must be prepared by the cache call before a search reads its kernels.
        w[0].log2_denom = 6, w[0].scale = 50, w[0].offset = 3;
        h->mc.weight_cache(h, &w[0]);
        std::mt19937 rng(11 + k.me);
        auto offset = [&](int span) { return (int)(rng() % (2 * span + 1)) - span; };
        int fractional = 0, clamped = 0;
        for (int n = 0; n < 400; n++)
        {
            // One run in three is confined to 2 full samples either way, so that distinct
            // candidates clamp to the same point; the others get 24. The limits below hold the
            // same range in full and in quarter samples and must agree.
            const int limit = n % 3 ? 24 : 2;
            for (int c = 0; c < 2; c++)
            {
                h->mb.mv_limit_fpel[0][c] = (int16_t)-limit, h->mb.mv_limit_fpel[1][c] = (int16_t)limit;
                h->mb.mv_min_spel[c] = -4 * limit, h->mb.mv_max_spel[c] = 4 * limit;
            }
            const int span = n % 2 ? 24 : 64; // far shifts walk the hexagon to its step limit
            const int vx = offset(span), vy = offset(span);
            yatz_me_block shared = r.block(YATZ_PIXEL_8x8, vx, vy, n % 5 ? offset(40) : 0, n % 5 ? offset(40) : 0);
            if (k.weighted)
                shared.weights = w;
            int16_t mvc[4][2];
            for (int i = 0; i < 4; i++)
                for (int c = 0; c < 2; c++)
                {
                    // Five equally likely kinds per component: zero, the predictor, a repeat of
                    // the candidate before (or the true shift for the first one), a point within 6
                    // of the shift, and one up to 300 away. The components draw separately, so
                    // mixed candidates arise as well.
                    const int v = c ? vy : vx;
                    const int kind = (int)(rng() % 5);
                    mvc[i][c] = (int16_t)(kind == 0   ? 0
                                          : kind == 1 ? shared.mvp[c]
                                          : kind == 2 ? (i ? mvc[i - 1][c] : v)
                                          : kind == 3 ? v + offset(6)
                                                      : offset(300));
                }
            const int count = (int)(rng() % 5);
            // The copy is taken before the shared search runs, since that search writes its vector
            // and cost into its block.
            yatz_me_block own = shared;
            yatz_me_search_ref(h, &shared, mvc, count, nullptr);
            yatz_lowres_search(h, &own, mvc, count);
            ASSERT_EQ(own.mv[0], shared.mv[0]) << n;
            ASSERT_EQ(own.mv[1], shared.mv[1]) << n;
            ASSERT_EQ(own.cost, shared.cost) << n;
            ASSERT_EQ(own.cost_mv, shared.cost_mv) << n;
            // Vectors are in quarter samples, so a set bit among the lowest two means that subpel
            // refinement moved the result off a full sample.
            fractional += ((shared.mv[0] | shared.mv[1]) & 3) != 0;
            clamped += std::abs(shared.mv[0]) == 4 * limit || std::abs(shared.mv[1]) == 4 * limit;
        }
        // Equal results prove little if the walks were short. These two counts make sure that
        // fractional results and results on the limit did occur among the 400 runs.
        EXPECT_GT(fractional, 40) << k.me;
        EXPECT_GT(clamped, 8) << k.me;
    }
}

// ----- rate-control hand-over -----

struct RcCase
{
    bool mbtree;
    int  aq_mode;
    bool refresh; // intra refresh over columns 1 to 2
};

TEST(LowresCost, RateControlTakesTheFramesCostAndRows)
{
    const RcCase cases[] = {{false, 0, false}, {false, 1, false}, {true, 1, false}, {false, 0, true}, {false, 1, true}};
    for (const RcCase& k : cases)
    {
        AnalysisContext c(80, 64, [&](yatz_param& p) {
            p.rc.b_mbtree = k.mbtree;
            p.rc.i_aq_mode = k.aq_mode;
            p.rc.i_vbv_bufsize = 800;
            p.b_intra_refresh = k.refresh;
            p.rc.f_ipratio = 1.4f;
        });
        yatz_encoder& h = c.mc.h;
        yatz_frame* f0 = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
        yatz_frame* f1 = c.frame([](int x, int y) { return texture(x + 2, y + 2); });
        if (k.aq_mode)
        {
            yatz_adaptive_quant_frame(&h, f1, nullptr);
            // The tree's offsets are made to differ from the AQ offsets by 0 to 1.5, so pricing
            // with the wrong array changes the expected cost.
            for (int i = 0; i < h.mb.i_mb_count; i++)
                f1->f_qp_offset[i] = f1->f_qp_offset_aq[i] - 0.5f * (float)(i % 4);
        }
        yatz_frame* frames[2] = {f0, f1};
        yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1);
        yatz_frame* fdec = yatz_frame_new(&h, 1);
        ASSERT_TRUE(fdec);
        // No B-frames before it means that the frame's reference is one frame back, hence the
        // index [1][0] in everything expected below.
        f1->i_bframes = 0;
        h.fenc = f1;
        h.fdec = fdec;
        fdec->i_pir_start_col = 1;
        fdec->i_pir_end_col = 2;
        const int cost = yatz_rc_analyse_slice(&h);
        int want = k.aq_mode ? f1->i_cost_est_aq[1][0] : f1->i_cost_est[1][0];
        // With the tree on, the cost is formed anew from the packed costs of the inner blocks and
        // the final offsets. Each block is rounded on its own by + 128 >> 8, so scaling the
        // finished sum instead would not match.
        if (k.mbtree)
        {
            want = 0;
            for (int y = 1; y < h.mb.i_mb_height - 1; y++)
                for (int x = 1; x < h.mb.i_mb_width - 1; x++)
                {
                    const int xy = x + y * h.mb.i_mb_stride;
                    want += (packed_cost(f1, 1, 0, xy) * yatz_exp2fix8(f1->f_qp_offset[xy]) + 128) >> 8;
                }
        }
        // Refreshed columns are priced as intra at the I/P ratio.
        std::vector<int> row_extra(h.mb.i_mb_height, 0);
        int extra = 0;
        if (k.refresh)
            for (int y = 0; y < h.mb.i_mb_height; y++)
                for (int x = 1; x <= 2; x++)
                {
                    const int xy = x + y * h.mb.i_mb_stride;
                    // 1.4 in eight fractional bits is 358. An intra cost of 100 becomes 35928 >> 8
                    // = 140, and with an inter cost of 40 the difference is 100. The frame total
                    // takes that 100 as it is, while the row takes it scaled by the AQ factor when
                    // AQ is on, so a factor of 512 would add 200 there.
                    const int diff = ((f1->i_intra_cost[xy] * 358 + 128) >> 8) - packed_cost(f1, 1, 0, xy);
                    extra += diff;
                    row_extra[y] += k.aq_mode ? (diff * f1->i_inv_qscale_factor[xy] + 128) >> 8 : diff;
                }
        EXPECT_EQ(cost, want + extra) << k.mbtree << k.aq_mode << k.refresh;
        // The stored SATD leaves out the refresh surcharge, which goes into the returned cost and
        // the rows.
        EXPECT_EQ(fdec->i_satd, want);
        // These compare pointers: the current row array has to be the one for this reference
        // distance, not a copy of it.
        EXPECT_EQ(f1->i_row_satd, f1->i_row_satds[1][0]);
        EXPECT_EQ(fdec->i_row_satd, fdec->i_row_satds[1][0]);
        for (int y = 0; y < h.mb.i_mb_height; y++)
        {
            EXPECT_EQ(fdec->i_row_satd[y], f1->i_row_satds[1][0][y] + row_extra[y]);
            EXPECT_EQ(fdec->i_row_satds[0][0][y], f1->i_row_satds[0][0][y]);
        }
        yatz_frame_delete(fdec);
    }
}

TEST(LowresCostDeathTest, RateControlNeedsTheFramesCost)
{
    // The threadsafe style runs the test program afresh for the child instead of just forking,
    // which matters when other threads may exist.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    AnalysisContext c(48, 32);
    yatz_frame* f = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_I);
    // The frame has never been priced, so its estimate is still negative and the check in rate
    // control must stop the program.
    c.mc.h.fenc = f;
    EXPECT_DEATH(yatz_rc_analyse_slice(&c.mc.h), "cost >= 0");
}

// ----- macroblock tree -----

// An I anchor followed by P-frames with the same picture: every block is
// predicted from the block at its own place.
struct StaticWindow
{
    // The context is declared before the pointer list because members are built in this order and
    // the frames are made by the context.
    AnalysisContext           c;
    std::vector<yatz_frame*> frames;
    StaticWindow(int n, const std::function<void(yatz_param&)>& settings = nullptr)
        : c(64, 48, [&](yatz_param& p) {
              p.rc.b_mbtree = 1;
              p.rc.i_rc_lookahead = 20;
              p.rc.f_qcomp = 0.6f;
              // Runs after the defaults above, so a test can override any of them.
              if (settings)
                  settings(p);
          })
    {
        for (int i = 0; i <= n; i++)
            frames.push_back(c.frame([](int x, int y) { return texture(x, y); }, i ? YATZ_TYPE_P : YATZ_TYPE_I));
    }
};

// One block's amount from the formula of the cost kernel.
int amount_of(int intra, int inter, int aq, float f, int in)
{
    // The block's own intra cost and what it received are passed on in the share that prediction
    // saved. With intra 100, inter 25, aq 256 and f = 1/512 this is 50 * 75 / 100 + 0.5 = 38. An
    // inter cost at or above intra passes on nothing. The intra cost must not be zero, as it is
    // the divisor.
    const float a = ((float)(intra * aq) * f + (float)in) * (float)(intra - std::min(intra, inter & 0x3fff)) /
                        (float)intra + 0.5f;
    return std::min((int)a, 32767);
}

TEST(Mbtree, ReferencedBlocksReceiveWhatTheirSuccessorPasses)
{
    StaticWindow w(1);
    yatz_encoder& h = w.c.mc.h;
    yatz_macroblock_tree(&h, &w.c.a, w.frames.data(), 1, 1);
    yatz_frame* f0 = w.frames[0];
    yatz_frame* f1 = w.frames[1];
    // f1 received nothing; f0 holds f1's amounts at the same places.
    const float fps = (float)(0.04f / (0.04f * 256.0) * 0.5);
    for (int xy = 0; xy < h.mb.i_mb_count; xy++)
    {
        EXPECT_EQ(f1->i_propagate_cost[xy], 0);
        ASSERT_EQ(f1->lowres_mvs[0][0][xy][0], 0);
        EXPECT_EQ(f0->i_propagate_cost[xy],
                  amount_of(f1->i_intra_cost[xy], f1->lowres_costs[1][0][xy], 256, fps, 0))
            << xy;
    }
    // The keyframe is finished: what it passes on lowers its QP.
    int lowered = 0;
    for (int xy = 0; xy < h.mb.i_mb_count; xy++)
    {
        EXPECT_LE(f0->f_qp_offset[xy], f0->f_qp_offset_aq[xy]);
        // Counts drops of more than one QP, so that tiny rounding differences do not pass for an
        // effect.
        lowered += f0->f_qp_offset[xy] < f0->f_qp_offset_aq[xy] - 1.f;
    }
    EXPECT_GT(lowered, h.mb.i_mb_count / 2);
}

TEST(Mbtree, AmountsSaturateAt32767)
{
    StaticWindow w(12, [](yatz_param& p) { p.rc.i_rc_lookahead = 0; });
    yatz_encoder& h = w.c.mc.h;
    // Cheap inter costs, dear intra costs: every frame passes nearly all on.
    for (yatz_frame* f : w.frames)
        for (int i = 0; i < h.mb.i_mb_count; i++)
            f->i_inv_qscale_factor[i] = 0xffff;
    yatz_macroblock_tree(&h, &w.c.a, w.frames.data(), 12, 0);
    int saturated = 0;
    for (yatz_frame* f : w.frames)
        for (int i = 0; i < h.mb.i_mb_count; i++)
        {
            EXPECT_LE(f->i_propagate_cost[i], 32767);
            saturated += f->i_propagate_cost[i] == 32767;
        }
    // Without at least one block at the limit, the upper bound checked above would say nothing
    // about clamping.
    EXPECT_GT(saturated, 0);
}

TEST(Mbtree, LoneKeyframeKeepsItsAqOffsets)
{
    for (int lookahead : {0, 10})
    {
        StaticWindow w(0, [&](yatz_param& p) { p.rc.i_rc_lookahead = lookahead; });
        yatz_encoder& h = w.c.mc.h;
        yatz_frame* f = w.frames[0];
        for (int i = 0; i < h.mb.i_mb_count; i++)
        {
            f->f_qp_offset_aq[i] = -1.5f + 0.25f * (float)i;
            f->f_qp_offset[i] = 99.f;
            // The stale amount and the 99 above it must both be replaced. With no frame to receive
            // from, the amount is 0, the log ratio is 0 and the AQ offset is all that remains.
            f->i_propagate_cost[i] = 1234;
        }
        yatz_macroblock_tree(&h, &w.c.a, w.frames.data(), 0, 1);
        for (int i = 0; i < h.mb.i_mb_count; i++)
        {
            EXPECT_EQ(f->i_propagate_cost[i], 0);
            EXPECT_FLOAT_EQ(f->f_qp_offset[i], f->f_qp_offset_aq[i]) << lookahead;
        }
    }
}

TEST(Mbtree, FinishFollowsTheLogRatio)
{
    struct Case
    {
        float ratio;    // weighted-cost ratio at the distance, 0 unset
        int   packing;  // frame packing
        float duration; // of the frame; the average is 0.6 s
    };
    // The third entry changes the upper clamp of the average from 0.6 to 0.5, and the last one
    // also lifts its 0.004 to the lower clamp of 0.005.
    const Case cases[] = {{0.f, -1, 0.3f}, {0.7f, -1, 0.3f}, {0.f, 5, 0.3f}, {0.7f, 5, 0.004f}};
    for (const Case& k : cases)
    {
        StaticWindow w(1, [&](yatz_param& p) { p.i_frame_packing = k.packing; });
        yatz_encoder& h = w.c.mc.h;
        yatz_frame* f = w.frames[1];
        f->f_duration = k.duration;
        f->f_weighted_cost_delta[0] = k.ratio;
        for (int i = 0; i < h.mb.i_mb_count; i++)
        {
            // Block 3 has no intra cost, so no ratio can be formed and its offset must stay at the
            // 55 set below.
            f->i_intra_cost[i] = (uint16_t)(i == 3 ? 0 : 300 + 40 * i);
            f->i_inv_qscale_factor[i] = (uint16_t)(200 + i);
            f->i_propagate_cost[i] = (uint16_t)(97 * i);
            f->f_qp_offset_aq[i] = 0.1f * (float)i;
            f->f_qp_offset[i] = 55.f;
        }
        yatz_macroblock_tree_finish(&h, f, 0.6f, 1);
        const double lo = k.packing == 5 ? 0.005 : 0.01, hi = k.packing == 5 ? 0.5 : 1.0;
        // The ratio of clamped durations in units of 1/512: 0.6 / 0.3 gives 1024, 0.5 / 0.3 gives
        // 853 and 0.5 / 0.005 gives 51200. Shorter frames than the average weigh the received
        // amount more.
        const double fps = std::round(std::min(std::max(0.6, lo), hi) / std::min(std::max((double)k.duration, lo), hi) * 512);
        const double strength = 5.0 * (1.0 - 0.6);
        for (int i = 0; i < h.mb.i_mb_count; i++)
        {
            if (i == 3)
            {
                EXPECT_EQ(f->f_qp_offset[i], 55.f);
                continue;
            }
            const int intra = (f->i_intra_cost[i] * f->i_inv_qscale_factor[i] + 128) >> 8;
            const int amount = (int)(((int64_t)f->i_propagate_cost[i] * (int64_t)fps + 128) >> 8);
            const double delta = k.ratio > 0 ? 1.0 - k.ratio : 0.0;
            // For block 1 in the first case intra is (340 * 201 + 128) >> 8 = 267 and the amount
            // (97 * 1024 + 128) >> 8 = 388. The log2 of 655 / 267 is about 1.295 and the strength
            // is 2, so the offset is 0.1 - 2.59 = -2.49. A weighted ratio of 0.7 would lower it by
            // another 0.6.
            const double want = f->f_qp_offset_aq[i] - strength * (std::log2((double)(intra + amount) / intra) + delta);
            // The tolerance leaves room for two table logarithms, each off by up to 0.0113 and
            // multiplied by the strength 2, about 0.045 in all.
            EXPECT_NEAR(f->f_qp_offset[i], want, 0.05) << i << " ratio " << k.ratio << " packing " << k.packing;
        }
    }
}

TEST(Mbtree, BPyramidPropagatesThroughTheMiddleFrame)
{
    StaticWindow w(4, [](yatz_param& p) { p.i_b_pyramid = 2; });
    yatz_encoder& h = w.c.mc.h;
    // Frame 4 stays the P-frame that closes the group. Frame 2 is predicted from 0 and 4 and in
    // turn serves 1 and 3.
    w.frames[1]->i_type = YATZ_TYPE_B;
    w.frames[2]->i_type = YATZ_TYPE_BREF;
    w.frames[3]->i_type = YATZ_TYPE_B;
    yatz_macroblock_tree(&h, &w.c.a, w.frames.data(), 4, 1);
    // Every B-type estimate the tree needed was made and cached.
    EXPECT_GE(w.frames[2]->i_cost_est[2][2], 0);
    // Both indices are 1 because the outer B-frames use the middle one as their nearer reference:
    // frame 1 lies between 0 and 2, and frame 3 between 2 and 4.
    EXPECT_GE(w.frames[1]->i_cost_est[1][1], 0);
    EXPECT_GE(w.frames[3]->i_cost_est[1][1], 0);
    // The middle frame received from its neighbours and is finished with
    // offsets below the AQ ones; the keyframe received from all.
    int received = 0, anchor = 0;
    for (int i = 0; i < h.mb.i_mb_count; i++)
    {
        received += w.frames[2]->i_propagate_cost[i] > 0;
        anchor += w.frames[0]->i_propagate_cost[i] > 0;
        EXPECT_LE(w.frames[2]->f_qp_offset[i], w.frames[2]->f_qp_offset_aq[i]);
    }
    EXPECT_GT(received, 0);
    EXPECT_GT(anchor, 0);
}

} // namespace
