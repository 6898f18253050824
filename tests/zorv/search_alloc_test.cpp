// The search workspace's set-up with each allocation refused in turn.
#include "zorv/encoder/search.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/zorv/motion_testutil.h"
#include "tests/zorv/picture_cutestutil.h"
#include "tests/zorv/search_testutil.h"
#include "tests/zorv/support/allocdouble.h"
#include "zorv/common/scalinglist.h"

using namespace zorv;
using namespace testsupport;

// Counts the allocations one successful set-up makes, then repeats the set-up once per allocation
// with a later refusal point each time, expecting failure, a logged error and no blocks left
// behind. The fixture tests that follow apply the same counters and refusals to setting the QP,
// and the last test applies the counter to whole motion searches.
TEST(SearchAlloc, EveryRefusedAllocationFailsTheSetUpWithoutLeaks)
{
    motiontest::setupKernels();
    const int formats[] = { Chroma400, Chroma420, Chroma444 };
    for (int csp : formats)
    {
        SCOPED_TRACE(testing::Message() << "csp " << csp);
        cutest::CtuPicture pic(128, 128, 64, csp);
        pic.param.nrIntra = 100; // the noise-reduction records too
        ScalingList scalingList;
        ASSERT_TRUE(scalingList.init());

        // Taken after the picture and scaling list exist, so their blocks belong to the baseline
        // and only what a Search leaves behind can change the count.
        int before = g_liveBlocks;
        int calls;
        {
            Search search;
            int first = g_allocationCalls;
            ASSERT_TRUE(search.initSearch(pic.param, scalingList));
            calls = g_allocationCalls - first;
        }
        ASSERT_EQ(g_liveBlocks, before);
        ASSERT_GT(calls, 20);

        // Stops short of calls: if set-up makes 25 allocations, allowed runs from 0 to 24, and 25
        // would let it succeed.
        for (int allowed = 0; allowed < calls; allowed++)
        {
            {
                FailAllocations refuse(allowed);
                Search search;
                EXPECT_FALSE(search.initSearch(pic.param, scalingList)) << allowed;
                // Must be fatal, because the message below reads g_log[0].
                ASSERT_FALSE(g_log.empty()) << allowed;
                bool reported = false;
                for (const std::string& line : g_log)
                    reported |= line.find("zorv|0|malloc of size ") == 0 && line.find(" failed\n") != std::string::npos;
                EXPECT_TRUE(reported) << allowed << ": " << g_log[0];
            }
            // Checked outside the inner scope, once the half-built Search has been destroyed.
            EXPECT_EQ(g_liveBlocks, before) << allowed;
        }
    }
}

namespace {

// A set-up search over a 4:2:0 picture of 64x64 CTUs.
struct ReadySearch : ::testing::Test
{
    cutest::CtuPicture pic{ 128, 128, 64 };
    ScalingList scalingList;
    Search search;

    void SetUp() override
    {
        motiontest::setupKernels();
        ASSERT_TRUE(scalingList.init());
        ASSERT_TRUE(search.initSearch(pic.param, scalingList));
        search.slice = pic.data.slice;
    }
};

} // namespace

TEST_F(ReadySearch, SettingTheQpAgainAllocatesNothing)
{
    // This first call may allocate for QP 30, so the counter is read only after it.
    ASSERT_EQ(search.setLambdaFromQP(pic.ctu(0), 30), 30);
    int calls = g_allocationCalls;
    for (int qp = 0; qp < 3; qp++)
        search.setLambdaFromQP(pic.ctu(0), 30);
    EXPECT_EQ(g_allocationCalls, calls);
}

TEST_F(ReadySearch, MissingMvCostTablesAreReported)
{
    // The refusal bites only if QP 44 still needs an allocation; a QP already set would allocate
    // nothing.
    FailAllocations refuse(0);
    EXPECT_EQ(search.setLambdaFromQP(pic.ctu(0), 44), -1);
}

// A search once set up allocates nothing, whatever the method and shape
// (the successive elimination's candidate list aside, which the estimator
// allocates per search and does without when refused).
TEST(SearchAlloc, SearchingAllocatesNothing)
{
    for (int method : { ME_DIA, ME_HEX, ME_UMH, ME_STAR, ME_FULL })
        for (int partMode : { PART_2Nx2N, PART_2NxN, PART_nRx2N })
        {
            SCOPED_TRACE(testing::Message() << "me " << method << " part mode " << partMode);
            searchtest::InterSearchPicture f(2, B_SLICE);
            f.pic.param.me = method;
            f.pic.param.subme = 7;
            f.setShiftedSource(4, 0, partMode);
            // Read after the picture and source are built, so only predInterSearch is counted.
            const int calls = g_allocationCalls;
            uint32_t masks[2] = { 0, 0 };
            f.search.predInterSearch(f.mode, f.geom, true, masks);
            EXPECT_EQ(g_allocationCalls, calls);
            // Finding the known shift shows that the search really ran.
            EXPECT_EQ(f.mode.cu.mv[0][0], searchtest::kShift);
        }
}
