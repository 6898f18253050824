// The named kernels (the AVX2 forms, in no slot) against the portable
// kernels of their slots within their preconditions, on the checker's
// buffers; the 32-column diagonal SAO forms on every span a 48-wide CTU
// gives; the registry's names are the kernels' own.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/support/h265taps.h"
#include "tests/support/random.h"
#include "zorv/common/x86/ipfilter-chroma.h"
#include "zorv/common/x86/loopfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace simdcheck;
using namespace zorv;

namespace {

#define SKIP_WITHOUT_AVX2()                    \
    if (!processorRunsNamedKernels())          \
        GTEST_SKIP() << "skipped: no AVX2"

TEST(NamedKernels, EachMatchesItsPortableKernelWithinItsPrecondition)
{
    SKIP_WITHOUT_AVX2();
    std::vector<std::string> failures;
    for (const NamedKernel& k : namedKernels())
        for (const std::string& f : checkNamed(k, Options()))
            failures.push_back(f);
    EXPECT_TRUE(failures.empty()) << joined(failures);
}

TEST(NamedKernels, EachLineNamesItsOwnKernelOnce)
{
    std::vector<std::string> seen;
    for (const NamedKernel& k : namedKernels())
    {
        EXPECT_EQ(k.name, symbolNames()(k.member));
        EXPECT_NE(nullptr, k.reference) << k.name;
        EXPECT_NE(nullptr, k.sse4) << k.name;
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), k.name)) << k.name;
        seen.push_back(k.name);
    }
    EXPECT_FALSE(seen.empty());
}

// The chroma filter written out: the sum of the four taps of the phase
// over p(x - 1) .. p(x + 2).
int chromaSum(const pixel* row, int x, int phase)
{
    int sum = 0;
    for (int k = 0; k < 4; k++)
        sum += testsupport::kChromaTaps[phase][k] * row[x - 1 + k];
    return sum;
}

int clipPixel(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// A window p(-1) .. p(2) at the start of every row (the other columns
// random) and the value the first output of each form must take at the
// phase (pixels, intermediates; a case of one form only leaves the other
// to the equation).
struct WindowCase
{
    const char* what;
    int phase;
    int window[4];
    int firstPixel; // kAny: the equation only
    int firstIntermediate;
};

const int kAny = -1;
const int kAnyIntermediate = -100000;

const WindowCase kWindows[] = {
    { "phase 0 copies", 0, { 9, 200, 7, 3 }, 200, 64 * 200 - 8192 },
    { "phase 3 window 0, 255, 255, 0", 3, { 0, 255, 255, 0 }, 255, 10678 },
    { "phase 5 window 0, 255, 255, 0", 5, { 0, 255, 255, 0 }, 255, 10678 },
    { "phase 3 window 255, 0, 0, 255", 3, { 255, 0, 0, 255 }, 0, -10742 },
    { "phase 5 window 255, 0, 0, 255", 5, { 255, 0, 0, 255 }, 0, -10742 },
    // The taps are even, so are the sums: 30 and 94 are the sums just
    // below 32 and 96.
    { "sum 32 rounds to 1", 1, { 4, 0, 4, 0 }, 1, kAnyIntermediate },
    { "sum 30 rounds to 0", 1, { 5, 0, 4, 0 }, 0, kAnyIntermediate },
    { "sum 96 rounds to 2", 1, { 2, 0, 10, 0 }, 2, kAnyIntermediate },
    { "sum 94 rounds to 1", 1, { 3, 0, 10, 0 }, 1, kAnyIntermediate },
};

// Every horizontal form against the equation: pixels (sum + 32) >> 6
// clipped; intermediates the sum less 8192, with the row flag from the row
// above the block for H + 3 rows. Exactly the block's W x H (H + 3) outputs
// are written.
TEST(NamedKernels, HorizontalFormsFollowTheChromaFilter)
{
    SKIP_WITHOUT_AVX2();
    testsupport::Random rnd(49);
    const int stride = 96, dstStride = 80, marker = 0x5a5a;
    for (const NamedKernel& k : namedKernels())
    {
        const bool pixels = !strcmp(k.slot, "interp_horiz_pp");
        if (!pixels && strcmp(k.slot, "interp_horiz_ps"))
            continue;
        std::vector<pixel> src(stride * (k.h + 4));
        std::vector<int16_t> dst(dstStride * (k.h + 4));
        pixel* origin = src.data() + stride + 1;
        auto run = [&](const std::string& what, int phase, int ext, int first) {
            std::fill(dst.begin(), dst.end(), (int16_t)marker);
            std::vector<pixel> pixelOut(dst.size(), (pixel)marker);
            if (pixels)
                ((filter_pp_fn*)k.member)(origin, stride, pixelOut.data(), dstStride, phase);
            else
                ((filter_hps_fn*)k.member)(origin, stride, dst.data(), dstStride, phase, ext);
            const int rows = ext ? k.h + 3 : k.h;
            for (int y = 0; y <= rows; y++)
                for (int x = 0; x < dstStride; x++)
                {
                    const pixel* row = origin + (y - ext) * stride;
                    const bool in = y < rows && x < k.w;
                    const int got = pixels ? pixelOut[y * dstStride + x] : dst[y * dstStride + x];
                    const int sum = in ? chromaSum(row, x, phase) : 0;
                    const int want = !in ? (pixels ? (pixel)marker : marker)
                                         : pixels ? clipPixel((sum + 32) >> 6) : sum - 8192;
                    ASSERT_EQ(want, got) << k.name << ", " << what << (ext ? ", rows extended" : "") << ", row " << y
                                         << ", column " << x;
                }
            const int firstOut = pixels ? pixelOut[ext * dstStride] : dst[ext * dstStride];
            if (first != (pixels ? kAny : kAnyIntermediate))
            {
                EXPECT_EQ(first, firstOut) << k.name << ", " << what;
            }
        };
        for (int ext = 0; ext <= (pixels ? 0 : 1); ext++)
        {
            for (const WindowCase& c : kWindows)
            {
                for (pixel& p : src)
                    p = (pixel)rnd.range(0, 255);
                for (int y = -1; y < k.h + 2; y++)
                    for (int i = 0; i < 4; i++)
                        origin[y * stride + i - 1] = (pixel)c.window[i];
                run(c.what, c.phase, ext, pixels ? c.firstPixel : c.firstIntermediate);
            }
            for (int flat : { 0, 255 })
                for (int phase = 0; phase < 8; phase++)
                {
                    std::fill(src.begin(), src.end(), (pixel)flat);
                    run("flat " + std::to_string(flat), phase, ext, pixels ? flat : 64 * flat - 8192);
                }
        }
    }
}

// The vertical forms against the equations over any int16 source: pixels
// clip((S + 526336) >> 12); intermediates S >> 6 saturated to int16 (the
// portable kernel's low 16 bits wherever S >> 6 fits, which the filters'
// callers keep to). S = the taps over rows y - 1 .. y + 2.
TEST(NamedKernels, VerticalFormsFollowTheChromaFilterOverEveryInt16)
{
    SKIP_WITHOUT_AVX2();
    testsupport::Random rnd(4949);
    const int stride = 40, dstStride = 24, marker = 0x5a5a;
    struct Case
    {
        const char* what;
        int phase; // -1: every phase
        std::function<int(int, int)> value;
        int firstPixel, firstIntermediate; // kAny / kAnyIntermediate: the equation only
    };
    const std::vector<Case> cases = {
        { "phase 0 gives the pixel back", 0, [](int r, int c) { return (((r * 7 + c * 3) & 255) << 6) - 8192; },
          (7 * 0 + 0) & 255, -8192 },
        { "all 32767", -1, [](int, int) { return 32767; }, 255, kAnyIntermediate },
        { "all -32768", -1, [](int, int) { return -32768; }, 0, -32768 },
        { "intermediates of pixel 255", -1, [](int, int) { return 8128; }, 255, 8128 },
        // Rows -1 .. 2 hold -32768, 32767, 32767, -32768: S >> 6 is above
        // 32767 at phase 3 and saturates.
        { "saturating window", 3,
          [](int r, int) { return r == -1 || r == 2 ? -32768 : r == 0 || r == 1 ? 32767 : 0; }, kAny, 32767 },
        { "random int16", -1, [&rnd](int, int) { return rnd.range(-32768, 32767); }, kAny, kAnyIntermediate },
    };
    for (const NamedKernel& k : namedKernels())
    {
        const bool pixels = !strcmp(k.slot, "interp_vert_sp");
        if (!pixels && strcmp(k.slot, "interp_vert_ss"))
            continue;
        std::vector<int16_t> src(stride * (k.h + 4)), dst(dstStride * (k.h + 1));
        const int16_t* origin = src.data() + stride;
        for (const Case& c : cases)
            for (int phase = c.phase < 0 ? 0 : c.phase; phase <= (c.phase < 0 ? 7 : c.phase); phase++)
            {
                for (int r = -1; r < k.h + 3; r++)
                    for (int x = 0; x < stride; x++)
                        src[(r + 1) * stride + x] = (int16_t)c.value(r, x);
                std::fill(dst.begin(), dst.end(), (int16_t)marker);
                std::vector<pixel> pixelOut(dst.size(), (pixel)marker);
                if (pixels)
                    ((filter_sp_fn*)k.member)(origin, stride, pixelOut.data(), dstStride, phase);
                else
                    ((filter_ss_fn*)k.member)(origin, stride, dst.data(), dstStride, phase);
                for (int y = 0; y <= k.h; y++)
                    for (int x = 0; x < dstStride; x++)
                    {
                        const bool in = y < k.h && x < k.w;
                        int sum = 0;
                        for (int t = 0; t < 4 && in; t++)
                            sum += testsupport::kChromaTaps[phase][t] * origin[(y - 1 + t) * stride + x];
                        const int shifted = sum >> 6;
                        const int want = !in ? (pixels ? (pixel)marker : marker)
                                             : pixels ? clipPixel((sum + 526336) >> 12)
                                                      : std::max(-32768, std::min(32767, shifted));
                        const int got = pixels ? pixelOut[y * dstStride + x] : dst[y * dstStride + x];
                        ASSERT_EQ(want, got) << k.name << ", " << c.what << ", phase " << phase << ", row " << y
                                             << ", column " << x;
                    }
                const int first = pixels ? c.firstPixel : c.firstIntermediate;
                if (first != (pixels ? kAny : kAnyIntermediate))
                {
                    EXPECT_EQ(first, pixels ? pixelOut[0] : dst[0]) << k.name << ", " << c.what;
                }
            }
    }
}

// The 16-wide forms are two 8-wide ones side by side.
TEST(NamedKernels, SixteenWideVerticalFormsAreTwoEightWideOnes)
{
    SKIP_WITHOUT_AVX2();
    testsupport::Random rnd(16);
    const int stride = 24;
    std::vector<int16_t> src(stride * 8);
    for (int16_t& v : src)
        v = (int16_t)rnd.range(-10742, 10678);
    const int16_t* origin = src.data() + stride;
    for (int phase = 0; phase < 8; phase++)
    {
        pixel wide[4 * 16], halves[4 * 16];
        zorv_interp_4tap_vert_sp_16x4_avx2(origin, stride, wide, 16, phase);
        zorv_interp_4tap_vert_sp_8x4_avx2(origin, stride, halves, 16, phase);
        zorv_interp_4tap_vert_sp_8x4_avx2(origin + 8, stride, halves + 8, 16, phase);
        EXPECT_EQ(0, memcmp(wide, halves, sizeof(wide))) << "sp, phase " << phase;
        int16_t wideS[4 * 16], halvesS[4 * 16];
        zorv_interp_4tap_vert_ss_16x4_avx2(origin, stride, wideS, 16, phase);
        zorv_interp_4tap_vert_ss_8x4_avx2(origin, stride, halvesS, 16, phase);
        zorv_interp_4tap_vert_ss_8x4_avx2(origin + 8, stride, halvesS + 8, 16, phase);
        EXPECT_EQ(0, memcmp(wideS, halvesS, sizeof(wideS))) << "ss, phase " << phase;
    }
}

// The filter lines hold each form to its footprint: the 4-wide form's
// 16-byte loads reach column 14, nine bytes past the support, and fault
// when the line allows fewer.
TEST(NamedKernels, FilterLinesHoldEachFormToItsFootprint)
{
    SKIP_WITHOUT_AVX2();
    Options quick;
    quick.randomRounds = 4;
    const void* portable4x8 = nullptr;
    for (const NamedKernel& k : namedKernels())
        if (k.name == "zorv_interp_4tap_horiz_pp_4x8_avx2")
            portable4x8 = k.reference;
    ASSERT_TRUE(portable4x8);
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkChromaFilter("interp_horiz_pp", (const void*)zorv_interp_4tap_horiz_pp_4x8_avx2, portable4x8, 4,
                                  8, 8, "short footprint", quick),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running short footprint");
}

// The one-group class 2 form outside its range (a 32-wide CTU's spans):
// the line reports the columns it leaves unfiltered.
TEST(NamedKernels, TheOneGroupClassTwoFormFailsPastSixteenColumns)
{
    SKIP_WITHOUT_AVX2();
    Options quick;
    quick.randomRounds = 4;
    const std::vector<std::string> failures =
        checkSao("processSaoCUE2", (const void*)zorv_saoCuOrgE2_avx2, (const void*)portableReference().processSaoCUE2[1],
                 "one group at 32", quick, SaoSpans{ { 32 }, {} });
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("row 0, column 16")) << failures[0];
}

// A 48-wide CTU's class 2 and class 3 spans end 16 to 19 columns into the
// last 32-column group: the samples and sign entries after the span keep
// their values, those of the span are the portable kernel's.
TEST(NamedKernels, ThirtyTwoColumnDiagonalFormsKeepToTheSpanOfA48WideCtu)
{
    SKIP_WITHOUT_AVX2();
    const EncoderPrimitives& portable = portableReference();
    int8_t table[16] = { -9, -3, 0, 4, 11 };
    const int stride = 96;
    for (int startX : { 0, 1 })
        for (int endX : { 47, 48 })
        {
            std::vector<pixel> pic(3 * stride), want;
            for (size_t i = 0; i < pic.size(); i++)
                pic[i] = (pixel)((i * 71 + (i >> 3)) & 255);
            int8_t cur[96], next[96], wantNext[96];
            for (int x = 0; x < 96; x++)
            {
                cur[x] = (int8_t)(x % 3 - 1);
                next[x] = wantNext[x] = 7;
            }
            const int n = endX - startX;
            want = pic;
            portable.processSaoCUE2[1](want.data() + startX, wantNext + startX, cur + startX, table, n, stride);
            zorv_saoCuOrgE2_32_avx2(pic.data() + startX, next + startX, cur + startX, table, n, stride);
            EXPECT_EQ(0, memcmp(want.data(), pic.data(), pic.size())) << "class 2, columns " << startX << ".." << endX;
            EXPECT_EQ(0, memcmp(wantNext, next, sizeof(next))) << "class 2, columns " << startX << ".." << endX;

            for (size_t i = 0; i < pic.size(); i++)
                pic[i] = (pixel)((i * 29 + 5) & 255);
            int8_t up[96], wantUp[96];
            for (int x = 0; x < 96; x++)
                up[x] = wantUp[x] = (int8_t)((x * 5) % 3 - 1);
            want = pic;
            portable.processSaoCUE3[1](want.data(), wantUp, table, stride - 1, startX, endX);
            zorv_saoCuOrgE3_32_avx2(pic.data(), up, table, stride - 1, startX, endX);
            EXPECT_EQ(0, memcmp(want.data(), pic.data(), pic.size())) << "class 3, columns " << startX << ".." << endX;
            EXPECT_EQ(0, memcmp(wantUp, up, sizeof(up))) << "class 3, columns " << startX << ".." << endX;
        }
}

} // namespace
