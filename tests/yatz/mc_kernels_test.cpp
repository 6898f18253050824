// The motion-compensation kernels against models written from the H.264
// equations: luma sample interpolation (8.4.2.2.1), chroma sample
// interpolation (8.4.2.2.2) and weighted sample prediction (8.4.2.3).
#include "yatz/common/common.h"
#include "yatz/common/mc.h"

#include "tests/yatz/support/mcfixture.h"
#include "tests/yatz/support/mcmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using yatztest::Fill;
using yatztest::fillSample;
using yatztest::kFills;
using yatztest::McContext;

using yatztest::clip1;
using yatztest::HalfPlanes;
using yatztest::LumaModel;
using yatztest::Plane;
using yatztest::weightModel;

// Compares the three planes the filter produces with the model: hp against b (horizontal), vp
// against h (vertical) and cp against j (both directions).
TEST(LumaInterpolation, HalfSampleFilterGivesBHAndJ)
{
    McContext c;
    for (Fill fill : kFills)
    {
        Plane full(40, 24, fill);
        HalfPlanes half(c, full);
        LumaModel model{full};
        // The range goes 8 samples past each edge, because vectors may point outside the picture
        // and the half-sample planes must be right there too.
        for (int y = -8; y < full.height + 8; y++)
            for (int x = -8; x < full.width + 8; x++)
            {
                ASSERT_EQ(half.hp.at(x, y), model.b(x, y)) << x << "," << y;
                ASSERT_EQ(half.vp.at(x, y), model.h(x, y)) << x << "," << y;
                ASSERT_EQ(half.cp.at(x, y), model.j(x, y)) << x << "," << y;
            }
    }
}

TEST(LumaInterpolation, FlatPlaneGivesFlatHalfSamples)
{
    McContext c;
    Plane full(16, 16, Fill::Flat);
    HalfPlanes half(c, full);
    // Starts at 1 to skip the full-sample plane. The filter taps 1, -5, 20, 20, -5, 1 add up to
    // 32, so a constant c gives (32c + 16) >> 5 = c.
    for (int k = 1; k < 4; k++)
        EXPECT_EQ(half.planes[k][5 * full.stride + 5], full.at(0, 0));
}

// Every quarter-sample phase, several whole-sample offsets (negative too),
// widths 4 to 20, with and without weights, through mc_luma and get_ref.
TEST(LumaInterpolation, EveryQuarterSamplePositionMatchesTheStandard)
{
    McContext c;
    const int widths[] = {4, 8, 12, 16, 20};
    const int heights[] = {4, 8, 16};
    // All zero, so weight_kernels is null and prediction runs unweighted.
    yatz_weight none = {};
    yatz_weight weighted = {};
    // At 8 bits a sample of 100 becomes ((100 * 41 + 16) >> 5) - 3 = 125.
    weighted.log2_denom = 5;
    weighted.scale = 41;
    weighted.offset = -3;
    // Fills in weight_kernels, by which the expectations below tell the two settings apart.
    c.h.mc.weight_cache(&c.h, &weighted);
    for (Fill fill : {Fill::Random, Fill::Maximum, Fill::Alternating})
    {
        Plane full(48, 40, fill);
        HalfPlanes half(c, full);
        LumaModel model{full};
        // Far enough inside the plane for each vector: -9 quarter samples reach 3 whole samples
        // back and the filter 2 more, so the lowest read is 12 - 5 = 7.
        const int bx = 12, by = 12;
        // From -9 to 9 the whole offsets run from -3 to 2 and all four phases occur in each
        // direction, giving all 16 combinations.
        for (int mvy = -9; mvy <= 9; mvy++)
            for (int mvx = -9; mvx <= 9; mvx++)
                for (int w : widths)
                    for (int hgt : heights)
                        for (const yatz_weight* wt : {&none, &weighted})
                        {
                            const intptr_t ds = 32;
                            // The stride of 32 exceeds the widest block and two rows are added
                            // below, so a write outside the block would change the 0x5a filling.
                            std::vector<pixel> dst(ds * (hgt + 2), 0x5a);
                            pixel* src[4];
                            // Both calls expect the four planes already moved to the block
                            // position; the vector is applied on top.
                            for (int k = 0; k < 4; k++)
                                src[k] = half.planes[k] + by * full.stride + bx;
                            c.h.mc.mc_luma(dst.data(), ds, src, full.stride, mvx, mvy, w, hgt, wt);
                            std::vector<pixel> dst2(ds * (hgt + 2), 0x5a);
                            // Passed in as the stride of dst2 and replaced by the reference stride
                            // when get_ref returns a pointer into a plane.
                            intptr_t stride2 = ds;
                            pixel* got2 =
                                c.h.mc.get_ref(dst2.data(), &stride2, src, full.stride, mvx, mvy, w, hgt, wt);
                            // Even components name a full or half sample, which exists ready made
                            // in one of the four planes. Without weights get_ref can then return a
                            // pointer and copy nothing: (2, -4) qualifies, while (1, 0) needs an
                            // average of two planes and (2, -4) with weights needs the buffer.
                            const bool in_plane = !((mvx | mvy) & 1) && !wt->weight_kernels;
                            ASSERT_EQ(got2 != dst2.data(), in_plane);
                            ASSERT_EQ(stride2, in_plane ? (intptr_t)full.stride : ds);
                            for (int y = 0; y < hgt + 2; y++)
                                for (int x = 0; x < ds; x++)
                                {
                                    bool inside = x < w && y < hgt;
                                    int expect = 0x5a;
                                    if (inside)
                                    {
                                        // For mvx = -9 the whole offset is -3 and the phase 3, as
                                        // -12 + 3 = -9.
                                        int xi = bx + (mvx >> 2) + x, yi = by + (mvy >> 2) + y;
                                        expect = model.sample(xi, yi, mvx & 3, mvy & 3);
                                        if (wt->weight_kernels)
                                            expect = weightModel(expect, wt->log2_denom, wt->scale, wt->offset);
                                    }
                                    ASSERT_EQ(dst[y * ds + x], (pixel)expect)
                                        << "mv " << mvx << "," << mvy << " " << w << "x" << hgt << " at " << x << ","
                                        << y;
                                    if (inside)
                                    {
                                        // Read through the returned pointer and stride, which may
                                        // belong to the reference plane and not to dst2.
                                        ASSERT_EQ(got2[y * stride2 + x], (pixel)expect);
                                    }
                                    else if (!in_plane)
                                    {
                                        // Checked only when get_ref wrote to dst2; otherwise got2
                                        // and stride2 describe the reference plane, and the
                                        // samples around the block there are picture content.
                                        ASSERT_EQ(dst2[y * ds + x], 0x5a);
                                    }
                                }
                        }
    }
}

// 8.4.2.2.2 on interleaved chroma: U at even, V at odd positions.
TEST(ChromaInterpolation, EighthSamplePositionsMatchTheStandard)
{
    McContext c;
    for (Fill fill : kFills)
    {
        Plane src(64, 24, fill); // 32 pairs per row
        // Vectors here are in eighths of a chroma sample, so -12 to 12 covers whole offsets -2 to
        // 1 and all eight phases in each direction.
        for (int mvy = -12; mvy <= 12; mvy += 1)
            for (int mvx = -12; mvx <= 12; mvx += 1)
                for (int w : {2, 4, 8})
                    for (int hgt : {2, 4, 8, 16})
                    {
                        const int ds = 16;
                        // One spare row and the columns past w keep the value 7 and reveal writes
                        // outside the block.
                        std::vector<pixel> u(ds * (hgt + 1), 7), v(ds * (hgt + 1), 7);
                        const int bx = 4, by = 4; // in pairs and rows
                        // The column is doubled because one chroma position takes two samples, U
                        // then V.
                        c.h.mc.mc_chroma(u.data(), v.data(), ds, src.origin() + by * src.stride + 2 * bx, src.stride,
                                         mvx, mvy, w, hgt);
                        int xf = mvx & 7, yf = mvy & 7;
                        for (int y = 0; y < hgt + 1; y++)
                            for (int x = 0; x < ds; x++)
                                for (int comp = 0; comp < 2; comp++)
                                {
                                    int expect = 7;
                                    if (x < w && y < hgt)
                                    {
                                        int xa = bx + (mvx >> 3) + x, ya = by + (mvy >> 3) + y;
                                        // comp picks U or V from the pair, so one formula serves
                                        // both outputs.
                                        auto S = [&](int px, int py) { return (int)src.at(2 * px + comp, py); };
                                        // With xf = 4 and yf = 0 the weights are 32, 32, 0 and 0,
                                        // the rounded average of two horizontal neighbours.
                                        expect = ((8 - xf) * (8 - yf) * S(xa, ya) + xf * (8 - yf) * S(xa + 1, ya) +
                                                  (8 - xf) * yf * S(xa, ya + 1) + xf * yf * S(xa + 1, ya + 1) + 32) >>
                                                 6;
                                    }
                                    ASSERT_EQ((comp ? v : u)[y * ds + x], expect) << mvx << "," << mvy;
                                }
                    }
    }
}

// Explicit weighting of the six width kernels, 8.4.2.3.
TEST(WeightedPrediction, WidthKernelsApplyTheExplicitFormula)
{
    McContext c;
    struct Case
    {
        // The first, third and fourth settings have scale equal to 1 << denom and no offset, so
        // samples must come out unchanged. Denominator 0 has no rounding term, the negative scale
        // and large offsets push results towards the clipping limits, and scale 0 leaves the
        // offset alone.
        int denom, scale, offset;
    } cases[] = {{0, 1, 0}, {0, 3, -20}, {5, 32, 0}, {6, 64, 0}, {6, 90, 12}, {7, -40, 127}, {1, 127, -128}, {2, 0, 1}};
    // The position in this list is the kernel index, so widths[i] must match the width that
    // weight_kernels[i] writes.
    const int widths[] = {2, 4, 8, 12, 16, 20};
    for (Fill fill : kFills)
        for (const Case& k : cases)
            for (int i = 0; i < 6; i++)
            {
                yatz_weight w = {};
                w.log2_denom = k.denom;
                w.scale = k.scale;
                w.offset = k.offset;
                c.h.mc.weight_cache(&c.h, &w);
                // Even a setting that changes nothing, such as 5, 32, 0, is expected to select the
                // general table.
                ASSERT_EQ(w.weight_kernels, c.h.mc.weight);
                Plane src(24, 8, fill);
                // One row more than the 8 that are processed, and 32 columns against at most 20
                // written, all preset to 3.
                std::vector<pixel> dst(32 * 9, 3);
                w.weight_kernels[i](dst.data(), 32, src.origin(), src.stride, &w, 8);
                for (int y = 0; y < 9; y++)
                    for (int x = 0; x < 32; x++)
                    {
                        int expect = x < widths[i] && y < 8 ? weightModel(src.at(x, y), k.denom, k.scale, k.offset) : 3;
                        ASSERT_EQ(dst[y * 32 + x], expect) << widths[i] << " " << k.denom << " " << k.scale;
                    }
            }
}

TEST(WeightedPrediction, OffsetOneAddsOneStepOfTheEightBitScale)
{
    McContext c;
    yatz_weight w = {};
    // A scale of 64 with denominator 6 is a gain of one, so the offset is the whole effect.
    w.log2_denom = 6;
    w.scale = 64;
    w.offset = 1;
    c.h.mc.weight_cache(&c.h, &w);
    pixel src[4] = {0, 100, (pixel)(YATZ_PIXEL_MAX - 1), (pixel)YATZ_PIXEL_MAX};
    pixel dst[4];
    // Kernel 1 is the one of width 4; a single row covers the four samples.
    w.weight_kernels[1](dst, 4, src, 4, &w, 1);
    // Offsets are given on the 8-bit scale. With 10 bits one such step is 1 << 2 = 4 sample
    // values.
    const int step = YATZ_BIT_DEPTH == 8 ? 1 : 4;
    EXPECT_EQ(dst[0], step);
    EXPECT_EQ(dst[1], 100 + step);
    // At 8 bits 254 + 1 reaches the maximum exactly; at 10 bits 1022 + 4 goes past it and must be
    // clipped, as must the last sample at either depth.
    EXPECT_EQ(dst[2], YATZ_PIXEL_MAX);
    EXPECT_EQ(dst[3], YATZ_PIXEL_MAX);
}

// Bi-prediction: the default (32) and implicit/explicit weights, 8.4.2.3
// with logWD 5 and w0 + w1 = 64.
TEST(BiPrediction, EverySizeAndWeightMatchesTheStandard)
{
    McContext c;
    for (Fill fill : kFills)
        for (int part = 0; part < 12; part++)
            for (int weight : {32, 64, 0, -32, 20, 44, 96, -64, 128})
            {
                // The table index is the partition index, so avg[part] must write exactly this
                // width and height.
                const int W = yatz_pixel_size[part].w, H = yatz_pixel_size[part].h;
                // b stays random whatever the fill of a, so swapped sources or weights would show
                // even when a is flat.
                Plane a(20, 20, fill), b(20, 20, Fill::Random);
                // The 24x20 buffer is larger than the biggest block, 16x16, leaving a margin of 9s
                // on the right and below.
                std::vector<pixel> dst(24 * 20, 9);
                c.h.mc.avg[part](dst.data(), 24, a.origin(), a.stride, b.origin(), b.stride, weight);
                for (int y = 0; y < 20; y++)
                    for (int x = 0; x < 24; x++)
                    {
                        int expect = 9;
                        // The given weight belongs to a and the rest of 64 to b. Weight 96 with a
                        // = 200 and b = 100 gives (19200 - 3200 + 32) >> 6 = 250. Weights outside
                        // 0 to 64 make one factor negative, so the result can leave the sample
                        // range and needs the clip.
                        if (x < W && y < H)
                            expect = weight == 32 ? (a.at(x, y) + b.at(x, y) + 1) >> 1
                                                  : clip1((a.at(x, y) * weight + b.at(x, y) * (64 - weight) + 32) >> 6);
                        ASSERT_EQ(dst[y * 24 + x], expect) << W << "x" << H << " w " << weight;
                    }
            }
}

TEST(BiPrediction, EdgeWeights)
{
    McContext c;
    pixel one[16 * 16], two[16 * 16], dst[16 * 16];
    for (int i = 0; i < 256; i++)
        one[i] = 1, two[i] = 2;
    // (1 + 2 + 1) >> 1 = 2.
    c.h.mc.avg[YATZ_PIXEL_4x4](dst, 16, one, 16, two, 16, 32);
    EXPECT_EQ(dst[0], 2); // half rounds up
    // The second source has weight 0 here: (2 * 64 + 1 * 0 + 32) >> 6 = 2.
    c.h.mc.avg[YATZ_PIXEL_4x4](dst, 16, two, 16, one, 16, 64);
    EXPECT_EQ(dst[0], 2); // src1 exactly
    for (int i = 0; i < 256; i++)
        one[i] = (pixel)YATZ_PIXEL_MAX, two[i] = 0;
    // At 8 bits (255 * -32 + 0 * 96 + 32) >> 6 = -127, which an unsigned sample would wrap without
    // the clip.
    c.h.mc.avg[YATZ_PIXEL_4x4](dst, 16, one, 16, two, 16, -32);
    EXPECT_EQ(dst[0], 0); // negative results clip to 0
}

TEST(Copies, BlockCopiesAndChromaInterleaving)
{
    McContext c;
    Plane src(48, 24, Fill::Random);
    // The entries for 16x16, 8x8 and 4x4, the ones that exist; the checks at the end of this test
    // expect 1, 2, 4 and 5 to be null.
    for (int part : {0, 3, 6})
    {
        const int W = yatz_pixel_size[part].w;
        std::vector<pixel> dst(32 * 17, 1);
        // The height is an argument of its own, so the 4 wide copy also covers 16 rows. Row 17 and
        // the columns past W must keep the 1.
        c.h.mc.copy[part](dst.data(), 32, src.origin(), src.stride, 16);
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 32; x++)
                ASSERT_EQ(dst[y * 32 + x], x < W && y < 16 ? src.at(x, y) : 1);
    }
    // reconstruction buffer (stride 32, V at 16) <-> interleaved plane
    std::vector<pixel> fdec(32 * 16, 0), fenc(16 * 16, 0), inter(32 * 17, 5);
    // fdec has stride 32 with V starting at column 16, fenc has stride 16 with V at column 8. The
    // same source goes through both loaders.
    c.h.mc.load_deinterleave_chroma_fdec(fdec.data(), src.origin(), src.stride, 8);
    c.h.mc.load_deinterleave_chroma_fenc(fenc.data(), src.origin(), src.stride, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            ASSERT_EQ(fdec[y * 32 + x], src.at(2 * x, y));
            ASSERT_EQ(fdec[y * 32 + 16 + x], src.at(2 * x + 1, y));
            ASSERT_EQ(fenc[y * 16 + x], src.at(2 * x, y));
            ASSERT_EQ(fenc[y * 16 + 8 + x], src.at(2 * x + 1, y));
        }
    // U and V come in as separate pointers into one buffer. Storing what was loaded above must
    // give back the first 16 samples of 8 source rows and leave the rest at 5.
    c.h.mc.store_interleave_chroma(inter.data(), 32, fdec.data(), fdec.data() + 16, 8);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(inter[y * 32 + x], x < 16 && y < 8 ? src.at(x, y) : 5);
    EXPECT_EQ(c.h.mc.copy[1], nullptr);
    EXPECT_EQ(c.h.mc.copy[2], nullptr);
    EXPECT_EQ(c.h.mc.copy[4], nullptr);
    EXPECT_EQ(c.h.mc.copy[5], nullptr);
}

TEST(Copies, PlaneCopiesSwapsAndInterleaves)
{
    McContext c;
    Plane u(20, 6, Fill::Random), v(20, 6, Fill::Random), packed(40, 6, Fill::Random);
    // Each buffer has a spare row and spare columns filled with 2: out uses 40 of 48 columns and 6
    // of 7 rows.
    std::vector<pixel> out(48 * 7, 2), a(24 * 7, 2), b(24 * 7, 2), cc(24 * 7, 2);
    c.h.mc.plane_copy_interleave(out.data(), 48, u.origin(), u.stride, v.origin(), v.stride, 20, 6);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 20; x++)
            ASSERT_TRUE(out[y * 48 + 2 * x] == u.at(x, y) && out[y * 48 + 2 * x + 1] == v.at(x, y));
    ASSERT_EQ(out[6 * 48], 2);
    ASSERT_EQ(out[40], 2);
    // The width of 20 counts pairs, so 40 samples per row are swapped two by two.
    c.h.mc.plane_copy_swap(out.data(), 48, packed.origin(), packed.stride, 20, 6);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 20; x++)
            ASSERT_TRUE(out[y * 48 + 2 * x] == packed.at(2 * x + 1, y) && out[y * 48 + 2 * x + 1] == packed.at(2 * x, y));
    // Both functions must send even positions to the first output and odd positions to the second,
    // so one check serves them.
    for (auto fn : {c.h.mc.plane_copy_deinterleave, c.h.mc.plane_copy_deinterleave_yuyv})
    {
        fn(a.data(), 24, b.data(), 24, packed.origin(), packed.stride, 20, 6);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 20; x++)
                ASSERT_TRUE(a[y * 24 + x] == packed.at(2 * x, y) && b[y * 24 + x] == packed.at(2 * x + 1, y));
        ASSERT_EQ(a[20], 2);
    }
    // With 4 samples per pixel the fourth is skipped, and the three outputs still take the first
    // three.
    for (int pw : {3, 4})
    {
        // 14 pixels of 4 samples need 56 of the 60 columns.
        Plane rgb(60, 4, Fill::Random);
        c.h.mc.plane_copy_deinterleave_rgb(a.data(), 24, b.data(), 24, cc.data(), 24, rgb.origin(), rgb.stride, pw,
                                           14, 4);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 14; x++)
                ASSERT_TRUE(a[y * 24 + x] == rgb.at(x * pw, y) && b[y * 24 + x] == rgb.at(x * pw + 1, y) &&
                            cc[y * 24 + x] == rgb.at(x * pw + 2, y));
    }
}

#if YATZ_BIT_DEPTH == 10
TEST(Copies, V210WordsGiveLumaAndInterleavedChroma)
{
    McContext c;
    // Two rows of 7 samples: three groups of two words, the last partly used.
    const int W = 7, groups = 3;
    std::vector<uint32_t> words(2 * 8);
    std::vector<int> y(2 * 9), ch(2 * 9);
    for (int r = 0; r < 2; r++)
        for (int g = 0; g < groups; g++)
        {
            int s[6];
            for (int& v : s)
                v = yatztest::randomSample();
            // Three 10-bit samples per word, lowest bits first. The top two bits carry no sample
            // and are set here so that a kernel failing to mask them gives wrong values.
            words[r * 8 + 2 * g] = s[0] | s[1] << 10 | s[2] << 20 | 0xc0000000u;
            words[r * 8 + 2 * g + 1] = s[3] | s[4] << 10 | s[5] << 20;
            // The kinds alternate across the word boundary: chroma, luma, chroma, then luma,
            // chroma, luma.
            ch[r * 9 + 3 * g] = s[0], y[r * 9 + 3 * g] = s[1], ch[r * 9 + 3 * g + 1] = s[2];
            y[r * 9 + 3 * g + 1] = s[3], ch[r * 9 + 3 * g + 2] = s[4], y[r * 9 + 3 * g + 2] = s[5];
        }
    std::vector<pixel> luma(16 * 2, 0), chroma(16 * 2, 0);
    // The source stride of 8 counts 32-bit words, of which 6 per row are filled; the width is in
    // luma samples.
    c.h.mc.plane_copy_deinterleave_v210(luma.data(), 16, chroma.data(), 16, words.data(), 8, W, 2);
    for (int r = 0; r < 2; r++)
        for (int x = 0; x < 9; x++)
        {
            ASSERT_EQ(luma[r * 16 + x], y[r * 9 + x]);
            ASSERT_EQ(chroma[r * 16 + x], ch[r * 9 + x]);
        }
}
#endif

TEST(McInit, PortableTableIsCompleteAndMmxAloneInstallsOnlyTheCopiesAndVerticalIntegrals)
{
    yatz_mc_functions portable, mmx;
    // Cleared first, so a slot that yatz_mc_init leaves alone reads as null and can be told from
    // an installed one.
    memset((void*)&portable, 0, sizeof(portable));
    memset((void*)&mmx, 0, sizeof(mmx));
    yatz_mc_init(0, &portable, 0);
    // SSE2 without MMX2 stops at the second gate.
    yatz_mc_init(YATZ_CPU_MMX | YATZ_CPU_SSE2, &mmx, 0);
    // Views the table as an array of pointers, which works as long as each member is a function
    // pointer, or an array of them, of the size of void*.
    void** slot = (void**)&portable;
    void** got = (void**)&mmx;
    const int n = sizeof(portable) / sizeof(void*);
    // Guards the slot numbers below: a member added or moved shifts them, so the count and both
    // lists have to be updated together.
    ASSERT_EQ(n, 53);
    // copy entries 16x16, 8x8, 4x4, copy_16x16_unaligned, integral_init4v, integral_init8v
    const std::vector<int> mmx_slots = {15, 18, 21, 22, 42, 43};
    for (int i = 0; i < n; i++)
    {
        // Slots 16, 17, 19 and 20 are the copy entries 1, 2, 4 and 5, counted from copy[0] at slot
        // 15.
        bool left_empty = i == 16 || i == 17 || i == 19 || i == 20 || i == 34;
        EXPECT_EQ(slot[i] == nullptr, left_empty) << "slot " << i;
        bool replaced = std::find(mmx_slots.begin(), mmx_slots.end(), i) != mmx_slots.end();
        // Checks both directions: the listed slots must differ from the portable table and the
        // others must be identical to it.
        EXPECT_EQ(got[i] != slot[i], replaced) << "slot " << i;
    }
    // The portable build has one weighting table for the three uses, with no separate kernels for
    // pure offsets.
    EXPECT_EQ(portable.weight, yatz_mc_weight_wtab);
    EXPECT_EQ(portable.offsetadd, yatz_mc_weight_wtab);
    EXPECT_EQ(portable.offsetsub, yatz_mc_weight_wtab);
}

TEST(McInit, CpuIndependentRestoresThePortableMbtreeKernels)
{
    // The kernels are compared by address and not called, so the machine running the test need not
    // support these flags.
    const uint32_t avx2 = (0xffffu & ~(uint32_t)(YATZ_CPU_XOP | YATZ_CPU_FMA4 | YATZ_CPU_AVX512)) | YATZ_CPU_AVX2;
    // Not cleared, unlike in the test above, so compare only slots that yatz_mc_init fills.
    yatz_mc_functions portable, simd, independent;
    yatz_mc_init(0, &portable, 0);
    yatz_mc_init(avx2, &simd, 0);
    // The last argument asks for results that do not depend on the CPU; the flags stay the same as
    // for simd.
    yatz_mc_init(avx2, &independent, 1);
    EXPECT_NE(simd.mbtree_propagate_cost, portable.mbtree_propagate_cost);
    EXPECT_NE(simd.mbtree_propagate_list, portable.mbtree_propagate_list);
    EXPECT_EQ(independent.mbtree_propagate_cost, portable.mbtree_propagate_cost);
    EXPECT_EQ(independent.mbtree_propagate_list, portable.mbtree_propagate_list);
    // only the two propagation slots return
    EXPECT_EQ(independent.mbtree_fix8_pack, simd.mbtree_fix8_pack);
    EXPECT_EQ(independent.mbtree_fix8_unpack, simd.mbtree_fix8_unpack);
    EXPECT_NE(independent.mbtree_fix8_pack, portable.mbtree_fix8_pack);
}

} // namespace
