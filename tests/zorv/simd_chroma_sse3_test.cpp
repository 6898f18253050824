// The SSE3 chroma horizontal members (into pixels and into intermediates)
// on the 4-tap filter written out here: the pre-clip values of the extreme
// windows at every phase, the small sums around the rounding, and blocks
// stored bottom-up, with a zero source stride and upward destinations.
#include "zorv/common/cpu.h"
#include "zorv/common/x86/ipfilter-chroma.h"

#include "tests/zorv/support/h265taps.h"
#include "tests/support/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zorv;

namespace {

bool hasSse3()
{
    return (cpu_instruction_sets() & ZORV_CPU_SSE3) == ZORV_CPU_SSE3;
}

using testsupport::kChromaTaps;

int tapSum(const pixel* s, int phase)
{
    int sum = 0;
    for (int k = 0; k < 4; k++)
        sum += kChromaTaps[phase][k] * s[k - 1];
    return sum;
}

int clipped(int sum)
{
    return std::min(255, std::max(0, (sum + 32) >> 6));
}

struct Member
{
    int w, h;
    filter_pp_fn* pp;
    filter_hps_fn* ps;
};

const std::vector<Member>& members()
{
    static const std::vector<Member> list = {
#define ZORV_MEMBER(W, H) { W, H, zorv_interp_4tap_horiz_pp_##W##x##H##_sse3, zorv_interp_4tap_horiz_ps_##W##x##H##_sse3 },
        ZORV_FOR_EACH_P2S_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    };
    return list;
}

std::string sizeOf(const Member& m)
{
    return std::to_string(m.w) + "x" + std::to_string(m.h);
}

// Every member on rows that repeat `window` with period 4 from column -8
// (outputs x = 1 mod 4 see it whole), at every phase: each output is the formula's, and the
// sums of those outputs are the given ones.
void checkWindow(const int (&window)[4], const int (&sums)[8])
{
    const int stride = 80;
    for (const Member& m : members())
        for (int phase = 0; phase < 8; phase++)
        {
            std::vector<pixel> src(stride * m.h);
            for (size_t i = 0; i < src.size(); i++)
                src[i] = (pixel)window[(i % stride) % 4];
            const pixel* origin = src.data() + 8;
            std::vector<pixel> pp(stride * m.h, 7);
            std::vector<int16_t> ps(stride * m.h, 7);
            m.pp(origin, stride, pp.data(), stride, phase);
            m.ps(origin, stride, ps.data(), stride, phase, 0);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < m.w + 2; x++)
                {
                    const int sum = tapSum(origin + y * stride + x, phase);
                    ASSERT_EQ(x < m.w ? clipped(sum) : 7, pp[y * stride + x]) << sizeOf(m) << " phase " << phase << " at " << x;
                    ASSERT_EQ(x < m.w ? sum - 8192 : 7, ps[y * stride + x]) << sizeOf(m) << " phase " << phase << " at " << x;
                    if (x % 4 == 1 && x < m.w)
                    {
                        ASSERT_EQ(sums[phase], sum) << sizeOf(m) << " phase " << phase;
                    }
                }
        }
}

// 0, 255, 255, 0 rounds to 255, 271, 279, 295, 287, 295, 279, 271 before
// the clip (all stored 255); 255, 0, 0, 255 to 0, -16, -24, -40, -32, -40,
// -24, -16 (all stored 0). Phases 3 and 5 give the intermediates' extremes.
TEST(SimdChromaSse3, ExtremeWindowsClipTheirPreClipValues)
{
    if (!hasSse3())
        GTEST_SKIP() << "this processor lacks SSE3";
    const int high[4] = { 0, 255, 255, 0 }, low[4] = { 255, 0, 0, 255 };
    const int highSums[8] = { 16320, 17340, 17850, 18870, 18360, 18870, 17850, 17340 };
    const int lowSums[8] = { 0, -1020, -1530, -2550, -2040, -2550, -1530, -1020 };
    const int highRounded[8] = { 255, 271, 279, 295, 287, 295, 279, 271 };
    const int lowRounded[8] = { 0, -16, -24, -40, -32, -40, -24, -16 };
    for (int phase = 0; phase < 8; phase++)
    {
        EXPECT_EQ(highRounded[phase], (highSums[phase] + 32) >> 6);
        EXPECT_EQ(lowRounded[phase], (lowSums[phase] + 32) >> 6);
    }
    EXPECT_EQ(10678, highSums[3] - 8192);
    EXPECT_EQ(-10742, lowSums[5] - 8192);
    checkWindow(high, highSums);
    checkWindow(low, lowSums);
}

// Phase 1 on 1, 0, 0, 0 sums to -2 (stored 0), phase 4 on 1, 1, 0, 0 to 32
// (stored 1), phase 1 on 0, 0, 3, 0 to 30 (stored 0); 94 and 96 round to 1
// and 2 (every sum is even).
TEST(SimdChromaSse3, SmallSumsRoundAsTheFormula)
{
    if (!hasSse3())
        GTEST_SKIP() << "this processor lacks SSE3";
    const struct { int window[4]; int phase, sum, out; } cases[] = {
        { { 1, 0, 0, 0 }, 1, -2, 0 }, { { 1, 1, 0, 0 }, 4, 32, 1 }, { { 0, 0, 3, 0 }, 1, 30, 0 },
        { { 0, 2, 0, 0 }, 0, 128, 2 }, { { 0, 0, 0, 47 }, 1, -94, 0 }, { { 5, 1, 1, 0 }, 4, 52, 1 },
    };
    for (const auto& c : cases)
    {
        int sums[8];
        for (int phase = 0; phase < 8; phase++)
            sums[phase] = kChromaTaps[phase][0] * c.window[0] + kChromaTaps[phase][1] * c.window[1] +
                          kChromaTaps[phase][2] * c.window[2] + kChromaTaps[phase][3] * c.window[3];
        ASSERT_EQ(c.sum, sums[c.phase]);
        ASSERT_EQ(c.out, clipped(c.sum));
        checkWindow(c.window, sums);
    }
    EXPECT_EQ(1, clipped(94));
    EXPECT_EQ(2, clipped(96));
}

// Random blocks read through source strides +S, -S (stored bottom-up) and 0,
// written through destination strides +D and -D (upward); with the row
// extension too. Nothing but the W samples of each output row is written.
TEST(SimdChromaSse3, NegativeAndZeroStridesFollowTheFormula)
{
    if (!hasSse3())
        GTEST_SKIP() << "this processor lacks SSE3";
    testsupport::Random random(48);
    for (const Member& m : members())
    {
        const int S = m.w + 11, D = m.w + 5, rows = m.h + 3;
        std::vector<pixel> src(S * rows);
        for (pixel& p : src)
            p = (pixel)random.range(0, 255);
        for (int srcStride : { S, -S, 0 })
            for (int dstStride : { D, -D })
                for (int ext : { 0, 1, -1 })
                {
                    // ext -1: into pixels.
                    const pixel* origin = src.data() + (srcStride < 0 ? (m.h + 1) * S : S) + 4;
                    const int outRows = ext == 1 ? m.h + 3 : m.h;
                    std::vector<pixel> pp(D * rows, 7);
                    std::vector<int16_t> ps(D * rows, 7);
                    const int dstRow0 = dstStride < 0 ? rows - 1 : 0;
                    if (ext < 0)
                        m.pp(origin, srcStride, pp.data() + dstRow0 * D, dstStride, 3);
                    else
                        m.ps(origin, srcStride, ps.data() + dstRow0 * D, dstStride, 5, ext);
                    std::vector<int> expect(D * rows, 7);
                    for (int j = 0; j < outRows; j++)
                        for (int x = 0; x < m.w; x++)
                        {
                            const pixel* s = origin + (j - (ext == 1)) * srcStride + x;
                            const int at = (dstRow0 + (dstStride < 0 ? -j : j)) * D + x;
                            expect[at] = ext < 0 ? clipped(tapSum(s, 3)) : tapSum(s, 5) - 8192;
                        }
                    for (int i = 0; i < D * rows; i++)
                        ASSERT_EQ(expect[i], ext < 0 ? (int)pp[i] : (int)ps[i])
                            << sizeOf(m) << " strides " << srcStride << "/" << dstStride << " ext " << ext << " at row "
                            << i / D << " column " << i % D;
                }
    }
}

} // namespace
