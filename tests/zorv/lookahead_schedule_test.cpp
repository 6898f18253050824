// Half-resolution cost estimates do not depend on how the work is scheduled:
// not on which estimate searches a motion array first, not on whether an
// estimate runs as row slices on bonded workers or whole as a batch entry,
// and not on the number of pool workers. The screen clip's still text gives
// blocks whose zero-vector prediction is almost exact, where B estimates
// choose skip, and it is 720 lines high, so lookahead slices stay on.
#include <gtest/gtest.h>

#include <vector>

#include "tests/zorv/lookahead_driver.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace latest;

namespace {

const char* const screenClip = "screen_1280x720_60f.y4m";
const int pictures = 5;

typedef PreparedWindow Window;

zorv_param scheduleParam(int w, int h, int lookaheadSlices)
{
    zorv_param p = lookaheadParam(w, h);
    p.aqMode = 0;
    p.cutree = 0;
    p.bframes = 3;
    p.lookaheadSlices = lookaheadSlices;
    return p;
}

struct Triple
{
    int p0, p1, b;
};

// Everything an estimate leaves behind: each triple's cost and AQ cost and
// every motion array of the window's pictures with its costs.
std::vector<int64_t> results(Window& w, const std::vector<Triple>& triples)
{
    std::vector<int64_t> out;
    for (const Triple& t : triples)
    {
        const Lowres& lr = w.at(t.b);
        out.push_back(lr.costEst[t.b - t.p0][t.p1 - t.b]);
        out.push_back(lr.costEstAq[t.b - t.p0][t.p1 - t.b]);
    }
    const int blocks = w.W() * w.H();
    for (int k = 1; k < pictures; k++)
        for (int l = 0; l < 2; l++)
            for (int d = 0; d < 3; d++)
            {
                const Lowres& lr = w.at(k);
                if (lr.mvs[l][d][0].x == 0x7FFF)
                    continue;
                for (int i = 0; i < blocks; i++)
                {
                    out.push_back(lr.mvs[l][d][i].word);
                    out.push_back(lr.mvCosts[l][d][i]);
                }
            }
    return out;
}

// P estimates and B estimates sharing their list-0 and list-1 arrays.
const std::vector<Triple> sharing = { { 0, 1, 1 }, { 1, 2, 2 }, { 2, 3, 3 }, { 0, 2, 1 }, { 1, 3, 2 },
                                      { 0, 3, 1 }, { 0, 3, 2 }, { 1, 4, 2 }, { 2, 4, 3 }, { 3, 4, 4 } };

TEST(ScheduleFreeCosts, EstimatesAreTheSameWhicheverSearchesFirst)
{
    const zorv_param p = scheduleParam(1280, 720, 0);

    std::vector<int64_t> forward, backward;
    int64_t skipBlocks = 0;
    {
        auto src = clipSource(screenClip, pictures);
        ASSERT_TRUE(src);
        Window w(p, *src, pictures);
        CostEstimateGroup g(*w.driver.lookahead, w.window);
        for (const Triple& t : sharing)
            g.singleCost(t.p0, t.p1, t.b);
        forward = results(w, sharing);
        // B estimates that chose the zero vector over a searched one of a
        // higher cost: the case this test is about.
        for (const Triple& t : sharing)
        {
            if (t.b == t.p1)
                continue;
            const Lowres& lr = w.at(t.b);
            for (int i = 0; i < w.W() * w.H(); i++)
                skipBlocks += lr.skipCosts[0][t.b - t.p0 - 1][i] < lr.mvCosts[0][t.b - t.p0 - 1][i] &&
                              lr.skipCosts[0][t.b - t.p0 - 1][i] < 64;
        }
    }
    {
        auto src = clipSource(screenClip, pictures);
        ASSERT_TRUE(src);
        Window w(p, *src, pictures);
        CostEstimateGroup g(*w.driver.lookahead, w.window);
        for (size_t k = sharing.size(); k-- > 0;)
            g.singleCost(sharing[k].p0, sharing[k].p1, sharing[k].b);
        backward = results(w, sharing);
    }
    EXPECT_GT(skipBlocks, 0) << "no block of a B estimate chose skip";
    ASSERT_EQ(forward.size(), backward.size());
    for (size_t k = 0; k < 2 * sharing.size(); k++)
        EXPECT_EQ(forward[k], backward[k]) << "triple " << sharing[k / 2].p0 << "," << sharing[k / 2].p1 << ","
                                           << sharing[k / 2].b << (k % 2 ? " (AQ)" : "");
    EXPECT_TRUE(forward == backward) << "the motion arrays differ";
}

// The analysis's batches (one entry per array still to search, whole on one
// worker) against single estimates in row slices over bonded workers, for
// pools of one to eight workers.
TEST(ScheduleFreeCosts, RowSlicesBatchesAndPoolSizesGiveOneResult)
{
    const zorv_param p = scheduleParam(1280, 720, 4);
    const std::vector<Triple> searches = { { 0, 2, 1 }, { 1, 3, 2 }, { 2, 4, 3 }, { 0, 1, 1 }, { 3, 4, 4 } };
    const std::vector<Triple> costs = { { 0, 3, 1 }, { 0, 3, 2 }, { 1, 2, 2 }, { 2, 3, 3 } };
    std::vector<Triple> all = searches;
    all.insert(all.end(), costs.begin(), costs.end());

    std::vector<int64_t> reference;
    for (int workers : { 1, 2, 4, 8 })
        for (bool batched : { false, true })
        {
            SCOPED_TRACE(std::to_string(workers) + (batched ? " workers, batched" : " workers, single estimates"));
            // The clip's reader reads forwards only: one per window.
            auto src = clipSource(screenClip, pictures);
            ASSERT_TRUE(src);
            Window w(p, *src, pictures, workers);
            ASSERT_GT(w.driver.lookahead->costSlices, 1) << "the lookahead took no row slices";
            {
                CostEstimateGroup g(*w.driver.lookahead, w.window);
                for (const Triple& t : searches)
                    if (batched)
                        g.add(t.p0, t.p1, t.b);
                    else
                        g.singleCost(t.p0, t.p1, t.b);
                if (batched)
                {
                    g.finishBatch();
                    for (const Triple& t : costs)
                        g.add(t.p0, t.p1, t.b);
                    g.finishBatch();
                }
                else
                    for (const Triple& t : costs)
                        g.singleCost(t.p0, t.p1, t.b);
            }
            const std::vector<int64_t> got = results(w, all);
            for (size_t k = 0; k < 2 * all.size(); k += 2)
                EXPECT_GT(got[k], 0) << "triple " << k / 2 << " not estimated";
            if (reference.empty())
                reference = got;
            else
            {
                ASSERT_EQ(got.size(), reference.size());
                for (size_t k = 0; k < 2 * all.size(); k++)
                    EXPECT_EQ(got[k], reference[k]) << "triple " << all[k / 2].p0 << "," << all[k / 2].p1 << ","
                                                    << all[k / 2].b << (k % 2 ? " (AQ)" : "");
                EXPECT_TRUE(got == reference) << "the motion arrays differ";
            }
        }
}

} // namespace
