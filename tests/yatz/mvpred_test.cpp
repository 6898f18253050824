// Motion-vector prediction against models of the H.264 derivations, and the
// cache fillers.
#include "tests/yatz/support/mbfixture.h"
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/rectangle.h"

#include <gtest/gtest.h>

#include <cstring>

namespace yatztest {
namespace {

// Every filler of every table writes its value into exactly its W x H
// block of an 8-wide array and nothing around it.
TEST(CacheFillers, EachSizeWritesExactlyItsBlock)
{
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 2}, {2, 4}, {4, 4}};
    for (auto wh : sizes)
    {
        const int w = wh[0], hgt = wh[1], index = w + 2 * hgt - 3;
        SCOPED_TRACE(testing::Message() << w << "x" << hgt);
        alignas(16) uint32_t mv[40];
        alignas(16) uint16_t mvd[40];
        alignas(16) int8_t ref[40];
        memset(mv, 0xAB, sizeof(mv));
        memset(mvd, 0xAB, sizeof(mvd));
        memset(ref, 0xAB, sizeof(ref));
        const int slot = 12;
        ASSERT_TRUE(yatz_cache_mv_func_table[index]);
        ASSERT_TRUE(yatz_cache_mvd_func_table[index]);
        yatz_cache_mv_func_table[index](&mv[slot], yatz_pack_mv(-3, 7));
        yatz_cache_mvd_func_table[index](&mvd[slot], 0x0502);
        if (w >= 2)
            yatz_cache_ref_func_table[index](&ref[slot], -1);
        for (int s = 0; s < 40; s++)
        {
            const int x = s % 8 - 4, y = s / 8 - 1;
            const bool inside = x >= 0 && x < w && y >= 0 && y < hgt;
            EXPECT_EQ(mv[s], inside ? yatz_pack_mv(-3, 7) : 0xABABABABu) << s;
            EXPECT_EQ(mvd[s], inside ? 0x0502 : 0xABAB) << s;
            EXPECT_EQ(ref[s], inside && w >= 2 ? -1 : (int8_t)0xAB) << s;
        }
    }
    for (int empty : {4, 6, 8})
    {
        EXPECT_FALSE(yatz_cache_mv_func_table[empty]);
        EXPECT_FALSE(yatz_cache_mvd_func_table[empty]);
        EXPECT_FALSE(yatz_cache_ref_func_table[empty]);
    }
}

TEST(CacheFillersDeathTest, NarrowReferenceFillsAreBrokenInvariants)
{
    alignas(16) int8_t ref[40];
    EXPECT_DEATH(yatz_cache_ref_func_table[0](&ref[12], 0), "Assertion");
    EXPECT_DEATH(yatz_cache_ref_func_table[2](&ref[12], 0), "Assertion");
}

} // namespace
} // namespace yatztest
