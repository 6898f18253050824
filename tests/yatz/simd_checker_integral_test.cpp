// The integral-row members on a flat plane, and the integral check on
// planted faults.
#include "tests/yatz/simd_checker.h"

#include "yatz/common/mc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace yatzcheck;

namespace {

// A flat plane of the maximum sample value v through every mask's table,
// each pass run row by row as the frame filter runs it: the horizontal
// rows accumulate 4v (8v) per row, and the vertical pass leaves 16v in the
// 4-wide row and 64v in the 8-wide one wherever the contract covers.
TEST(SimdCheckerIntegral, AFlatPlaneGivesTheBoxSumsAtEveryMask)
{
    const int v = YATZ_PIXEL_MAX, stride = 96, rows = 10;
    std::vector<pixel> plane((rows + 1) * stride, (pixel)v);
    for (const Mask& mask : checkedInMasks()) {
        yatz_mc_functions t;
        yatz_mc_init(mask.bits, &t, 0);
        for (int wide = 0; wide < 2; wide++) {
            std::vector<uint16_t> sums((rows + 2) * stride, 0), four(stride, 0);
            uint16_t* first = sums.data() + stride; // the row above it is zero
            for (int y = 0; y < rows; y++)
                (wide ? t.integral_init8h : t.integral_init4h)(first + y * stride, plane.data() + y * stride, stride);
            for (int x = 0; x < stride - 8; x++)
                ASSERT_EQ(first[3 * stride + x], (wide ? 8 : 4) * 4 * v) << mask.label << " row 3 x " << x;
            if (wide)
                t.integral_init8v(first, stride);
            else
                t.integral_init4v(first, four.data(), stride);
            for (int x = 0; x < stride - 8; x++) {
                ASSERT_EQ(first[x], 64 * v) << mask.label << (wide ? " 8-wide" : " 4-wide") << " x " << x;
                if (!wide) {
                    ASSERT_EQ(four[x], 16 * v) << mask.label << " 4x4 x " << x;
                }
            }
        }
    }
}

// Runs on to the first eight values of the next row.
void plantedRowPlusEight(uint16_t* sum, pixel* pix, intptr_t stride)
{
    for (intptr_t x = 0; x < stride + 8; x++) {
        uint16_t s = 0;
        for (int i = 0; i < 8; i++)
            s = (uint16_t)(s + pix[x + i]);
        sum[x] = (uint16_t)(s + sum[x - stride]);
    }
}

// Saturates instead of wrapping.
void plantedSaturating(uint16_t* sum, pixel* pix, intptr_t stride)
{
    for (intptr_t x = 0; x < stride - 4; x++) {
        const int s = pix[x] + pix[x + 1] + pix[x + 2] + pix[x + 3] + sum[x - stride];
        sum[x] = (uint16_t)(s > 0xffff ? 0xffff : s);
    }
}

// Walks the row backwards, so each value reads its right neighbour group
// after that group was overwritten.
void plantedBackwards(uint16_t* sum8, uint16_t* sum4, intptr_t stride)
{
    for (intptr_t x = 0; x < stride - 8; x++)
        sum4[x] = (uint16_t)(sum8[x + 4 * stride] - sum8[x]);
    for (intptr_t x = stride - 9; x >= 0; x--)
        sum8[x] = (uint16_t)(sum8[x + 8 * stride] + sum8[x + 8 * stride + 4] - sum8[x] - sum8[x + 4]);
}

TEST(SimdCheckerSelfTest, PlantedIntegralMembersFail)
{
    yatz_mc_functions portable;
    yatz_mc_init(0, &portable, 0);
    const struct
    {
        const void* fn;
        int slot;
        const void* portable;
        const char* want;
    } rows[] = {
        {(const void*)plantedRowPlusEight, 1, (const void*)portable.integral_init8h, "place end-at-guard"},
        {(const void*)plantedSaturating, 0, (const void*)portable.integral_init4h, "input max"},
        {(const void*)plantedBackwards, 2, (const void*)portable.integral_init4v, "mc.integral_init4v member planted mask SSE2 stride 16"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> failures;
        checkIntegralMember({"planted", row.fn, false, row.slot}, row.portable, "SSE2", 0, failures);
        const std::string text = joined(failures);
        EXPECT_NE(text.find(row.want), std::string::npos) << text;
    }
}

} // namespace
