// The named kernels (the AVX2 forms, in no slot) against the portable
// kernels of their slots within their preconditions, on the checker's
// buffers; the 32-column diagonal SAO forms on every span a 48-wide CTU
// gives; the registry's names are the kernels' own.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/support/h265taps.h"
#include "tests/zorv/support/random.h"
#include "zorv/common/x86/ipfilter-chroma.h"
#include "zorv/common/x86/loopfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace simdcheck;
using namespace zorv;

namespace {

std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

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
    EXPECT_TRUE(failures.empty()) << joinedLines(failures);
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
