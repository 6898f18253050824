// Value tables of the half-resolution plane members, each called directly:
// the vertical-first rounding of a 2x2 group, alternating and uniform
// columns, the row below the last pair and the column right of the last
// pair, and the 8 columns past a width of 8 mod 16 (nothing past them).
#include "tests/zorv/simd_checker.h"

#include "zorv/common/x86/lowres.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace simdcheck;
using namespace zorv;

namespace {

struct LowresMember
{
    const char* name;
    downscale_fn* fn;
    const char* level;
};

std::vector<LowresMember> members()
{
    return {
        { "sse2", zorv_frame_init_lowres_core_sse2, "SSE2" },
        { "ssse3", zorv_frame_init_lowres_core_ssse3, "SSSE3" },
        { "avx", zorv_frame_init_lowres_core_avx, "AVX" },
        { "xop simde", simdeBuild(zorv_frame_init_lowres_core_xop), "AVX" },
    };
}

const int kSrcStride = 160, kDstStride = 64;

// The four planes (width x height, 16-byte aligned, marker 0x5a) made from
// the source s(r, c), rows 0 .. 2 height, columns 0 .. kSrcStride - 1.
struct Lowres
{
    alignas(16) pixel src[17 * kSrcStride];
    alignas(16) pixel planes[4][8 * kDstStride];
    Lowres(const LowresMember& m, int width, int height, const std::function<int(int, int)>& s)
    {
        for (int r = 0; r < 17; r++)
            for (int c = 0; c < kSrcStride; c++)
                src[r * kSrcStride + c] = (pixel)s(r, c);
        for (auto& p : planes)
            std::fill(std::begin(p), std::end(p), (pixel)0x5a);
        m.fn(src, planes[0], planes[1], planes[2], planes[3], kSrcStride, kDstStride, width, height);
    }
    int at(int plane, int y, int x) const { return planes[plane][y * kDstStride + x]; }
};

} // namespace

TEST(SimdValues, LowresPlanesAverageVerticalPairsFirst)
{
    for (const LowresMember& m : members())
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        // Top row 0, 0 and bottom row 1, 3: vertical first gives avg(1, 2) = 2.
        const Lowres group(m, 8, 1, [](int r, int c) { return r == 1 && c < 2 ? (c ? 3 : 1) : 0; });
        EXPECT_EQ(2, group.at(0, 0, 0)) << m.name;
        for (int v : { 0, 77, 255 })
        {
            const Lowres uniform(m, 16, 2, [v](int, int) { return v; });
            for (int p = 0; p < 4; p++)
                for (int x = 0; x < 16; x++)
                    ASSERT_EQ(v, uniform.at(p, 1, x)) << m.name << " uniform " << v << " plane " << p;
        }
        const Lowres alternating(m, 32, 2, [](int, int c) { return c & 1 ? 255 : 0; });
        for (int p = 0; p < 4; p++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 32; x++)
                    ASSERT_EQ(128, alternating.at(p, y, x)) << m.name << " plane " << p;
    }
}

TEST(SimdValues, LowresPlanesReachBelowAndRightOfTheLastPair)
{
    for (const LowresMember& m : members())
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        for (int width : { 8, 24, 40 })
        {
            // 255 only in source row 2 height (below the last pair) and
            // column 2 width (right of the last pair).
            const int height = 3;
            const Lowres l(m, width, height, [&](int r, int c) { return r == 2 * height || c == 2 * width ? 255 : 0; });
            const int w16 = (width + 15) & ~15;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < kDstStride; x++)
                {
                    const bool last = y == height - 1, lastCol = x == width - 1;
                    if (x >= w16)
                    {
                        for (int p = 0; p < 4; p++)
                            ASSERT_EQ(0x5a, l.at(p, y, x)) << m.name << " wrote past the width rounded to 16";
                        continue;
                    }
                    if (x >= width)
                        continue; // the margin columns: follow the formulas, not relied on
                    // plane 1: avg(A(2x+1), A(2x+2)), A(2 width) = 255 only at the last column.
                    EXPECT_EQ(lastCol ? 128 : 0, l.at(0 + 1, y, x)) << m.name << " width " << width;
                    EXPECT_EQ(0, l.at(0, y, x)) << m.name << " width " << width;
                    // planes 2, 3: B = avg(S(2y+1), S(2y+2)) = 128 on the last row.
                    EXPECT_EQ(last ? 128 : 0, l.at(2, y, x)) << m.name << " width " << width;
                    EXPECT_EQ(last ? (lastCol ? 192 : 128) : (lastCol ? 128 : 0), l.at(3, y, x))
                        << m.name << " width " << width << " at " << x << "," << y;
                }
        }
    }
}

namespace {

// Planted faults: the horizontal-first cascade, and a member that writes one
// column past the width rounded up to 16.
void horizontalFirst(const pixel* src, pixel* d0, pixel* dH, pixel* dV, pixel* dHV, int ss, int ds, int w, int h)
{
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            const pixel* r0 = src + 2 * y * ss;
            const pixel* r1 = r0 + ss;
            const pixel* r2 = r1 + ss;
            const int c = 2 * x;
            d0[y * ds + x] = (pixel)avg(avg(r0[c], r0[c + 1]), avg(r1[c], r1[c + 1]));
            dH[y * ds + x] = (pixel)avg(avg(r0[c + 1], r0[c + 2]), avg(r1[c + 1], r1[c + 2]));
            dV[y * ds + x] = (pixel)avg(avg(r1[c], r1[c + 1]), avg(r2[c], r2[c + 1]));
            dHV[y * ds + x] = (pixel)avg(avg(r1[c + 1], r1[c + 2]), avg(r2[c + 1], r2[c + 2]));
        }
}

void pastTheMargin(const pixel* src, pixel* d0, pixel* dH, pixel* dV, pixel* dHV, int ss, int ds, int w, int h)
{
    zorv_frame_init_lowres_core_sse2(src, d0, dH, dV, dHV, ss, ds, w, h);
    d0[(h - 1) * ds + ((w + 15) & ~15)] = 0;
}

} // namespace

TEST(SimdCheckerSelfTest, LowresLineRejectsTheOtherCascadeAndAWriteBeyond)
{
    downscale_fn* portable = portableReference().frame_init_lowres_core;
    EXPECT_TRUE(checkLowres(zorv_frame_init_lowres_core_sse2, portable, "sse2", Options()).empty());
    EXPECT_FALSE(checkLowres(horizontalFirst, portable, "horizontal first", Options()).empty());
    EXPECT_FALSE(checkLowres(pastTheMargin, portable, "past the margin", Options()).empty());
}
