// The mode-decision workspace with each of its allocations refused in turn.
#include <gtest/gtest.h>

#include <string>

#include "tests/zorv/picture_testutil.h"
#include "tests/zorv/support/allocdouble.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/analysis.h"

using namespace zorv;
using namespace testsupport;

// Runs Analysis::create once unhindered to count its allocations, then once for every smaller
// allowance, so that each allocation is in turn the first one refused. Every run uses a new
// Analysis and compares live blocks with a baseline taken after initSearch, which leaves only the
// blocks of create to be accounted for.
TEST(AnalysisAlloc, EveryRefusedAllocationFailsCreateAndDestroyIsClean)
{
    struct Case
    {
        int csp;
        uint32_t ctu, minCu, qg;
    } cases[] = { { 1, 64, 8, 8 }, { 0, 32, 32, 32 }, { 2, 16, 8, 16 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " ctu " << c.ctu << " min cu " << c.minCu);
        zorv_param p = zorv_test::makeParam(64, 64, c.csp, c.ctu, c.minCu);
        p.qgSize = c.qg;
        ScalingList lists;
        ASSERT_TRUE(lists.init());
        int calls;
        {
            Analysis an;
            ASSERT_TRUE(an.initSearch(p, lists));
            const int live = g_liveBlocks, first = g_allocationCalls;
            ASSERT_TRUE(an.create(nullptr));
            calls = g_allocationCalls - first;
            an.destroy();
            ASSERT_EQ(g_liveBlocks, live);
        }
        // The cost cache, then per depth four pool blocks and 29 planes.
        const uint32_t depths = zorv_test::log2u(c.ctu) - zorv_test::log2u(c.minCu) + 1;
        // CTU 64 with minimum CU 8 has 6 - 3 + 1 = 4 depths, so 1 + 4 * 33 = 133 calls.
        EXPECT_EQ(calls, (int)(1 + depths * (4 + 1 + 2 * MAX_PRED_TYPES)));
        for (int allowed = 0; allowed < calls; allowed++)
        {
            Analysis an;
            ASSERT_TRUE(an.initSearch(p, lists));
            const int live = g_liveBlocks;
            {
                // The guard ends with this block, before destroy runs on the partly built
                // workspace.
                FailAllocations refuse(allowed);
                EXPECT_FALSE(an.create(nullptr)) << allowed;
                ASSERT_FALSE(g_log.empty()) << allowed;
                const std::string expected = "zorv|0|malloc of size " + std::to_string(g_firstRefusedSize) + " failed\n";
                // Only the first entry is compared, so further messages after it are accepted.
                EXPECT_EQ(g_log[0], expected) << allowed;
            }
            an.destroy();
            EXPECT_EQ(g_liveBlocks, live) << allowed;
            // A repeated destroy must also be harmless after a failed create.
            an.destroy();
        }
    }
}
