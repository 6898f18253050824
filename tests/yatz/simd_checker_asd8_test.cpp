// The asd8 check on planted faults.
#include "tests/yatz/simd_checker.h"

#include <gtest/gtest.h>

using namespace yatzcheck;

namespace {

// Sums an 8-sample-wide block; the two planted kernels below build their faulty results from it,
// and the test expects the checker's report to name an input that exposes each fault.
int blockSum(const pixel* p, intptr_t stride, int height)
{
    int s = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < 8; x++)
            s += p[y * stride + x];
    return s;
}

// The signed difference, not its magnitude.
int plantedSigned(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int height)
{
    // Right whenever the first sum is at least the second; 0-vs-max turns it negative.
    return blockSum(pix1, stride1, height) - blockSum(pix2, stride2, height);
}

// At most eight rows.
int plantedEightRows(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int height)
{
    // Heights 4 and 8 still agree, so the first reports come at height 12, where 8 rows are summed
    // instead of 12.
    const int d = blockSum(pix1, stride1, height < 8 ? height : 8) - blockSum(pix2, stride2, height < 8 ? height : 8);
    return d < 0 ? -d : d;
}

TEST(SimdCheckerSelfTest, PlantedAsd8MembersFail)
{
    const struct
    {
        const void* fn;
        const char* want;
    } rows[] = {{(const void*)plantedSigned, "input 0-vs-max"}, {(const void*)plantedEightRows, "height 12"}};
    for (const auto& row : rows) {
        const Member m = {"planted", row.fn, Kind::Asd8, 0, 0, false};
        const std::string text = joined(checkMember(m, "SSE2", false));
        EXPECT_NE(text.find(row.want), std::string::npos) << text;
    }
}

} // namespace
