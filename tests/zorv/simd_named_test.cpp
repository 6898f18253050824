// The named kernels (the AVX2 forms, in no slot) against the portable
// kernels of their slots within their preconditions, on the checker's
// buffers; the 32-column diagonal SAO forms on every span a 48-wide CTU
// gives; the registry's names are the kernels' own.
#include "tests/zorv/simd_checker.h"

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
