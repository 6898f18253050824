// The SSE4.1 chroma horizontal members on the named values of the 4-tap
// filter written out here (the extreme sums of phases 3 and 5, clipped and
// as intermediates), the row extension, and the byte tap table they read.
#include "zorv/common/cpu.h"
#include "zorv/common/ipfilter.h"
#include "zorv/common/x86/ipfilter-chroma.h"
#include "zorv/common/x86/simdconst.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zorv;

namespace {

bool hasSse4()
{
    return (cpu_instruction_sets() & ZORV_CPU_SSE4) == ZORV_CPU_SSE4;
}

// H.265 chroma interpolation taps of the eighth-sample phases.
const int kChromaTaps[8][4] = { { 0, 64, 0, 0 },    { -2, 58, 10, -2 }, { -4, 54, 16, -2 }, { -6, 46, 28, -4 },
                                { -4, 36, 36, -4 }, { -4, 28, 46, -6 }, { -2, 16, 54, -4 }, { -2, 10, 58, -2 } };

TEST(SimdChroma, ByteTapRowsAreTheFilterAndEndTheTable)
{
    static_assert(sizeof(zorv_tab_ChromaCoeff) == 32, "8 rows of 4 bytes");
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++)
        {
            EXPECT_EQ(kChromaTaps[i][k], ((const int8_t*)zorv_tab_ChromaCoeff)[4 * i + k]) << i << "," << k;
            EXPECT_EQ(g_chromaFilter[i][k], zorv_tab_ChromaCoeff[i][k]);
        }
    EXPECT_EQ(0, (uintptr_t)zorv_tab_ChromaCoeff % 32);
}

struct Member
{
    int w, h;
    filter_pp_fn* pp;
    filter_hps_fn* ps;
    filter_pp_fn* vpp;
    filter_ps_fn* vps;
};

std::vector<Member> members()
{
    return {
#define ZORV_MEMBER(W, H)                                                                                  \
    { W, H, zorv_interp_4tap_horiz_pp_##W##x##H##_sse4, zorv_interp_4tap_horiz_ps_##W##x##H##_sse4,       \
      zorv_interp_4tap_vert_pp_##W##x##H##_sse4, zorv_interp_4tap_vert_ps_##W##x##H##_sse4 },
        ZORV_FOR_EACH_P2S_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    };
}

// Every window 0, 255, 255, 0 (or 255, 0, 0, 255) repeated with period 4:
// output x's window starts at column x - 1, so outputs x = 1 (mod 4) get it.
TEST(SimdChroma, ExtremeWindowsOfPhasesThreeAndFive)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    const int stride = 96;
    for (const Member& m : members())
        for (int phase : { 3, 5 })
            for (bool high : { true, false })
            {
                std::vector<pixel> src(stride * (m.h + 2));
                for (size_t i = 0; i < src.size(); i++)
                {
                    const int c = (int)(i % stride) - 8;
                    const bool inner = ((c % 4) + 4) % 4 == 1 || ((c % 4) + 4) % 4 == 2;
                    src[i] = (pixel)(inner == high ? 255 : 0);
                }
                const pixel* origin = src.data() + stride + 8;
                std::vector<pixel> pp(stride * m.h, 7);
                std::vector<int16_t> ps(stride * m.h, 7);
                m.pp(origin, stride, pp.data(), stride, phase);
                m.ps(origin, stride, ps.data(), stride, phase, 0);
                for (int y = 0; y < m.h; y++)
                    for (int x = 0; x < m.w + 2; x++)
                    {
                        const pixel* s = origin + y * stride + x;
                        int sum = 0;
                        for (int k = 0; k < 4; k++)
                            sum += kChromaTaps[phase][k] * s[k - 1];
                        const int clipped = std::min(255, std::max(0, (sum + 32) >> 6));
                        ASSERT_EQ(x < m.w ? clipped : 7, pp[y * stride + x]) << m.w << "x" << m.h << " at " << x;
                        ASSERT_EQ(x < m.w ? sum - 8192 : 7, ps[y * stride + x]) << m.w << "x" << m.h << " at " << x;
                        if (x % 4 == 1 && x < m.w)
                        {
                            // 0, 255, 255, 0 sums to 18870 (295 rounded, stored
                            // 255); 255, 0, 0, 255 to -2550 (-40, stored 0).
                            EXPECT_EQ(high ? 18870 : -2550, sum);
                            EXPECT_EQ(high ? 10678 : -10742, ps[y * stride + x]);
                        }
                    }
            }
}

// The same windows down the columns: rows 0, 255, 255, 0 repeated.
void checkVerticalExtremes(int w, int h, filter_pp_fn* vpp, filter_ps_fn* vps)
{
    const int stride = 72;
    for (int phase : { 3, 5 })
        for (bool high : { true, false })
        {
            std::vector<pixel> src(stride * (h + 4));
            for (size_t i = 0; i < src.size(); i++)
            {
                const int r = (int)(i / stride) - 1;
                src[i] = (pixel)(((r % 4 + 4) % 4 == 1 || (r % 4 + 4) % 4 == 2) == high ? 255 : 0);
            }
            const pixel* origin = src.data() + stride + 4;
            std::vector<pixel> pp(stride * h, 7);
            std::vector<int16_t> ps(stride * h, 7);
            vpp(origin, stride, pp.data(), stride, phase);
            vps(origin, stride, ps.data(), stride, phase);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w + 2; x++)
                {
                    int sum = 0;
                    for (int k = 0; k < 4; k++)
                        sum += kChromaTaps[phase][k] * origin[(y + k - 1) * stride + x];
                    const int clipped = std::min(255, std::max(0, (sum + 32) >> 6));
                    ASSERT_EQ(x < w ? clipped : 7, pp[y * stride + x]) << w << "x" << h << " row " << y;
                    ASSERT_EQ(x < w ? sum - 8192 : 7, ps[y * stride + x]) << w << "x" << h << " row " << y;
                    if (y % 4 == 1 && x < w)
                    {
                        EXPECT_EQ(high ? 18870 : -2550, sum);
                    }
                }
        }
}

TEST(SimdChroma, ExtremeVerticalWindowsOfPhasesThreeAndFive)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    for (const Member& m : members())
        checkVerticalExtremes(m.w, m.h, m.vpp, m.vps);
}

TEST(SimdChroma, NarrowVerticalSse2FormsOnTheExtremeWindows)
{
#define ZORV_MEMBER(W, H) \
    checkVerticalExtremes(W, H, zorv_interp_4tap_vert_pp_##W##x##H##_sse2, zorv_interp_4tap_vert_ps_##W##x##H##_sse2);
    ZORV_FOR_EACH_CHROMA_NARROW_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
}

struct SpMember
{
    int w, h;
    filter_sp_fn* fn;
    uint32_t set;
};

// From intermediates: a flat block of value v at phase 0 totals
// 64 v + 526336 before the shift by 12. Every tap is even, so every total is
// even; the boundaries are those of the even totals.
TEST(SimdChroma, VerticalFromIntermediatesRoundsAndClipsAtTheBoundaries)
{
    std::vector<SpMember> members = {
#define ZORV_MEMBER(W, H) { W, H, zorv_interp_4tap_vert_sp_##W##x##H##_sse2, ZORV_CPU_SSE2 },
        ZORV_FOR_EACH_CHROMA_SP_SSE2_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) { W, H, zorv_interp_4tap_vert_sp_##W##x##H##_sse4, ZORV_CPU_SSE4 },
        ZORV_FOR_EACH_CHROMA_SP_SSE4_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    };
    const struct { int phase, value, pixel; } cases[] = {
        { 3, 32767, 255 }, { 3, -32768, 0 }, { 4, 32767, 255 }, { 4, -32768, 0 },
        { 0, -8160, 1 },   // total 4096
        { 0, -8161, 0 },   // total 4032
        { 0, -8224, 0 },   // total 0
        { 0, -8225, 0 },   // total -64
        { 0, 8128, 255 },  // total 1046528: 255.5
        { 0, 8200, 255 },  // above 255
    };
    const int stride = 70;
    for (const SpMember& m : members)
    {
        if ((cpu_instruction_sets() & m.set) != m.set)
            continue;
        for (const auto& c : cases)
        {
            std::vector<int16_t> src(stride * (m.h + 3), (int16_t)c.value);
            std::vector<pixel> dst(stride * m.h, 7);
            m.fn(src.data() + stride, stride, dst.data(), stride, c.phase);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < m.w + 2; x++)
                    ASSERT_EQ(x < m.w ? c.pixel : 7, dst[y * stride + x])
                        << m.w << "x" << m.h << " phase " << c.phase << " value " << c.value << " at " << x << "," << y;
        }
    }
}

struct SsMember
{
    int w, h;
    filter_ss_fn* fn;
    uint32_t set;
};

// Into intermediates: output row 0 from source rows -1 .. 2 holding a, b,
// c, d (every column), the sum shifted right by 6 (a floor). Every tap is
// even, so the floor boundaries are met with even sums. Phase 0 gives back
// every int16; at phase 4 the rows -32768, 32767, 32767, -32768 sum to
// 2621368, 40958 after the shift: the members saturate to 32767 (the
// portable kernel keeps the low 16 bits; no caller comes near).
TEST(SimdChroma, VerticalIntoIntermediatesShiftsByFloorAndSaturates)
{
    std::vector<SsMember> members = {
#define ZORV_MEMBER(W, H) { W, H, zorv_interp_4tap_vert_ss_##W##x##H##_sse2, ZORV_CPU_SSE2 },
        ZORV_FOR_EACH_CHROMA_SS_SSE2_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) { W, H, zorv_interp_4tap_vert_ss_##W##x##H##_sse4, ZORV_CPU_SSE4 },
        ZORV_FOR_EACH_CHROMA_SS_SSE4_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    };
    const struct { int phase, a, b, c, d, out; } cases[] = {
        { 0, 0, 32767, 0, 0, 32767 }, { 0, 0, -32768, 0, 0, -32768 }, { 0, 0, -1, 0, 0, -1 }, { 0, 0, 1234, 0, 0, 1234 },
        { 1, -2, 1, 0, 0, 0 },        // 62
        { 1, 1, 0, 0, 0, -1 },        // -2
        { 1, 32, 0, 0, 0, -1 },       // -64
        { 1, 33, 0, 0, 0, -2 },       // -66
        { 3, 0, 10678, 10678, 0, 10678 * 74 >> 6 },
        { 3, 10678, -10742, -10742, 10678, (-10742 * 74 - 10678 * 10) >> 6 },
        { 4, -32768, 32767, 32767, -32768, 32767 },
        { 4, 32767, -32768, -32768, 32767, -32768 },
    };
    const int stride = 70;
    for (const SsMember& m : members)
    {
        if ((cpu_instruction_sets() & m.set) != m.set)
            continue;
        for (const auto& c : cases)
        {
            std::vector<int16_t> src(stride * (m.h + 3), 0), dst(stride * m.h, 7);
            const int rows[4] = { c.a, c.b, c.c, c.d };
            for (int r = 0; r < 4; r++)
                for (int x = 0; x < stride; x++)
                    src[r * stride + x] = (int16_t)rows[r];
            m.fn(src.data() + stride, stride, dst.data(), stride, c.phase);
            for (int x = 0; x < m.w + 2; x++)
                ASSERT_EQ(x < m.w ? c.out : 7, dst[x]) << m.w << "x" << m.h << " phase " << c.phase << " at " << x;
        }
    }
}

// With the extension the rows start one above the block: rows 1 .. H equal
// the rows 0 .. H - 1 of a plain call, and H + 3 rows are written.
TEST(SimdChroma, RowExtensionAddsOneRowAboveAndTwoBelow)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    const int stride = 80;
    for (const Member& m : members())
    {
        std::vector<pixel> src(stride * (m.h + 4));
        for (size_t i = 0; i < src.size(); i++)
            src[i] = (pixel)((i * 37 + i / stride * 11) & 255);
        const pixel* origin = src.data() + stride + 8;
        std::vector<int16_t> plain(stride * (m.h + 4), 5), extended(stride * (m.h + 4), 5);
        m.ps(origin, stride, plain.data(), stride, 6, 0);
        m.ps(origin, stride, extended.data(), stride, 6, 1);
        for (int y = 0; y < m.h + 4; y++)
            for (int x = 0; x < stride; x++)
            {
                const int16_t e = extended[y * stride + x];
                if (x >= m.w || y >= m.h + 3)
                {
                    ASSERT_EQ(5, e) << m.w << "x" << m.h << " row " << y << " column " << x;
                }
                else if (y >= 1 && y <= m.h)
                {
                    ASSERT_EQ(plain[(y - 1) * stride + x], e) << m.w << "x" << m.h << " row " << y;
                }
            }
    }
}

} // namespace
