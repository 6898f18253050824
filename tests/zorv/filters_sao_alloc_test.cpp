// SAO workspace allocation failures, through the allocator double (every
// allocation can be refused).
#include "zorv/encoder/sao.h"
#include "zorv/zorv.h"
#include "tests/zorv/support/allocdouble.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;
using namespace zorv;

namespace {

zorv_param param1080p()
{
    zorv_param p{};
    p.inputCsp = 1;
    p.inputWidth = 1920;
    p.inputHeight = 1080;
    p.ctu = 64;
    p.ctuLog2Size = 6;
    p.saoNonDeblock = 1;
    return p;
}

// The allocations of a root instance, in order, for 1080p 4:2:0 with 64x64
// CTUs (30 x 17 of them): three planes' left and right columns and above
// line, the two pre-deblocking blocks, the no-SAO shares, the clip table.
const uint32_t s_rootSizes[] = { 65, 65, 1954, 65, 65, 1954, 65, 65, 1954, 30 * 17 * 1920, 30 * 17 * 1920, 64, 509 };

TEST(SaoAlloc, EveryFailedAllocationIsLoggedAndReleased)
{
    zorv_param p = param1080p();
    const int count = (int)(sizeof(s_rootSizes) / sizeof(s_rootSizes[0]));
    for (int allowed = 0; allowed < count; allowed++)
    {
        SCOPED_TRACE(::testing::Message() << allowed << " allocations allowed");
        SAO sao;
        {
            FailAllocations refuse(allowed);
            EXPECT_FALSE(sao.create(&p, 1));
            ASSERT_EQ(g_log.size(), 1u);
            EXPECT_EQ(g_log[0], "zorv|0|malloc of size " + std::to_string(s_rootSizes[allowed]) + " failed\n");
        }
        sao.destroy(1);
        EXPECT_EQ(g_liveBlocks, 0);
        EXPECT_EQ(sao.clipTable, nullptr);
        EXPECT_EQ(sao.aboveLine[0], nullptr);
    }
    // With one more the root is complete.
    SAO root;
    {
        FailAllocations refuse(count);
        EXPECT_TRUE(root.create(&p, 1));
        EXPECT_TRUE(g_log.empty());
    }
    // A row instance allocates only its own lines and takes the rest.
    SAO row;
    {
        FailAllocations refuse(9);
        EXPECT_TRUE(row.create(&p, 0));
    }
    EXPECT_EQ(row.clipTable, nullptr);
    row.createFromRootNode(&root);
    EXPECT_EQ(row.clipTable, root.clipTable);
    EXPECT_EQ(row.preDblkCount, root.preDblkCount);
    EXPECT_EQ(row.depthNoSaoRate, root.depthNoSaoRate);
    EXPECT_EQ(row.clipTable[-127], 0);
    EXPECT_EQ(row.clipTable[0], 0);
    EXPECT_EQ(row.clipTable[200], 200);
    EXPECT_EQ(row.clipTable[381], 255);
    row.destroy(0);
    EXPECT_NE(root.clipTable, nullptr);
    root.destroy(1);
    EXPECT_EQ(g_liveBlocks, 0);

    // A never-created instance is destroyed too.
    SAO none;
    none.destroy(1);
}

} // namespace
