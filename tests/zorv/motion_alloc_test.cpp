// Allocation failures of the motion estimator. This binary links the
// allocator and logger double, so every allocation can be refused and every
// message is seen.
#include "tests/zorv/motion_testutil.h"
#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/encoder/bitcost.h"
#include "zorv/encoder/motion.h"
#include "zorv/encoder/reference.h"

#include "tests/zorv/support/allocdouble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zorv;
using testsupport::FailAllocations;
using testsupport::g_log;
using namespace motiontest;

namespace {

// These strings are compared with whole log entries, so prefix, wording and the trailing newline
// all have to match what the tables log.
const std::string bitsizesFailure = "zorv|0|BitCost s_bitsizes buffer allocation failure\n";
const std::string costsFailure = "zorv|0|BitCost s_costs buffer allocation failure\n";
const std::string fpelFailure = "zorv|0|BitCost s_fpelMvCosts buffer allocation failure\n";

} // namespace

TEST(MotionAlloc, EachCostTableFailureIsReportedOncePerAttemptAndLeavesTheSearcherUnbound)
{
    struct Case
    {
        int allowed;             // allocations that succeed before the failing one
        std::string message;
        // True when the cost table of QP 30 outlives the failed call, which needs two successful
        // allocations: the bit sizes, then the costs.
        bool costsBuilt;
    };
    const Case cases[] = {
        { 0, bitsizesFailure, false },
        { 1, costsFailure, false },
        { 2, fpelFailure, true },
        { 4, fpelFailure, true },   // the fourth phase
    };
    for (const Case& c : cases)
    {
        // The counts in the cases start from no tables at all; the previous case ends with a full
        // set for QP 30, which would otherwise satisfy setQP without allocating.
        BitCost::destroy();
        BitCost bc;
        for (int attempt = 0; attempt < 2; attempt++)
        {
            // The second attempt refuses its first allocation because what the first one built is
            // kept. With 2 allowed, bit sizes and costs already exist on the retry, so allocation
            // 0 is again a full-pel table and the message is the same.
            FailAllocations fail(attempt ? 0 : c.allowed);
            EXPECT_FALSE(bc.setQP(30)) << c.allowed;
            EXPECT_EQ(std::vector<std::string>{ c.message }, g_log) << c.allowed << " attempt " << attempt;
            // Holds even in the cases where the cost table was built: the searcher is bound only
            // once the full-pel tables exist too.
            EXPECT_EQ(nullptr, bc.mvCostTable);
            EXPECT_EQ(c.costsBuilt, BitCost::s_costs[30].load() != nullptr);
        }
        g_log.clear();
        // The same object recovers once memory is back, without another destroy.
        ASSERT_TRUE(bc.setQP(30));
        EXPECT_TRUE(g_log.empty());
        EXPECT_EQ(BitCost::s_costs[30].load(), bc.mvCostTable);
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(BitCost::s_fpelMvCosts[30][p].load(), bc.fpelMvCosts[p]);
    }
}

TEST(MotionAlloc, ReplacingATableForANewLambdaCanFailAndTheOldStays)
{
    BitCost::destroy();
    BitCost bound;
    ASSERT_TRUE(bound.setQP(18));
    const uint16_t* old = bound.mvCostTable;
    const double saved = zorv_lambda_tab[18];
    // A lambda that differs from the one the table was built with makes the next setQP(18) want a
    // replacement.
    zorv_lambda_tab[18] = 9.0;
    {
        FailAllocations fail(0);
        BitCost other;
        EXPECT_FALSE(other.setQP(18));
        // The costs fail here, not the bit sizes: those do not depend on lambda and remain from
        // the first setQP.
        EXPECT_EQ(std::vector<std::string>{ costsFailure }, g_log);
        EXPECT_EQ(old, BitCost::s_costs[18].load());
    }
    BitCost other;
    ASSERT_TRUE(other.setQP(18));
    // A new address shows that the replacement is not written over the table that the first
    // searcher still points to.
    EXPECT_NE(old, other.mvCostTable);
    zorv_lambda_tab[18] = saved;
    BitCost::destroy();
}

TEST(MotionAlloc, SearcherInitReportsAFailedSourceBuffer)
{
    MotionEstimate me;
    FailAllocations fail(0);
    EXPECT_FALSE(me.init(Chroma420));
    ASSERT_EQ(1u, g_log.size());
    // Only part of the message is matched, as the rest carries the requested size.
    EXPECT_NE(std::string::npos, g_log[0].find("malloc of size"));
}

TEST(MotionAlloc, SearcherInitReportsAFailedPredictionBuffer)
{
    MotionEstimate me;
    FailAllocations fail(1);    // the source buffer is the one allocation before it
    EXPECT_FALSE(me.init(Chroma400));
    ASSERT_EQ(1u, g_log.size());
    EXPECT_NE(std::string::npos, g_log[0].find("malloc of size"));
}

TEST(MotionAlloc, FailedWeightedBuffersLeaveTheReferenceUnweighted)
{
    setupKernels();
    ReconPicture rec(64, 64, Chroma420, 32, [](int c, int x, int y) { return randomTexture(c, x, y); });
    rec.param.subme = 3;
    WeightParam w[3];
    // All three planes are weighted, so luma and chroma both ask for buffers of their own.
    for (int c = 0; c < 3; c++)
        w[c].set(3, 9, 1, true);
    // The per-slice counts, the luma buffer, the chroma buffers.
    for (int allowed : { 0, 1, 2 })
    {
        // A fresh reference for each count, so buffers obtained in one round cannot shift which
        // allocation fails in the next.
        MotionReference ref;
        {
            FailAllocations fail(allowed);
            EXPECT_EQ(-1, ref.init(&rec.pic, w, rec.param)) << allowed;
        }
        EXPECT_FALSE(ref.isWeighted);
        // After a failure the planes must point at the picture's own samples, so a search through
        // them still reads valid unweighted data.
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(rec.pic.planeOrigin[c], ref.fpelPlane[c]) << allowed << " plane " << c;
        // Memory back: the next frame is weighted.
        ASSERT_EQ(0, ref.init(&rec.pic, w, rec.param));
        EXPECT_TRUE(ref.isWeighted);
        for (int c = 0; c < 3; c++)
            EXPECT_NE(rec.pic.planeOrigin[c], ref.fpelPlane[c]);
    }
    // Unweighted binding needs nothing weighted.
    MotionReference plain;
    // Refusing every allocation proves that a null weight list binds without depending on new
    // memory.
    FailAllocations fail(0);
    EXPECT_EQ(0, plain.init(&rec.pic, nullptr, rec.param));
    EXPECT_FALSE(plain.isWeighted);
}

// Without its candidate list the successive elimination searches its box
// position by position: the exhaustive result over the same box.
TEST(MotionAlloc, EliminationWithoutScratchSearchesItsBoxExhaustively)
{
    setupKernels();
    MotionEstimate::initScales();
    TestPlane ref(128, 96, 48, 48), src(128, 96, 48, 48);
    ref.fill([](int x, int y) { return randomTexture(5, x, y); });
    src.fill([](int x, int y) { return randomTexture(6, x, y); });
    const int bx = 48, by = 32;
    // The source block is the reference block displaced by (5, -3) plus a residual of 0 to 6,
    // capped at 255. This plants one clear best match among otherwise unrelated random texture.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            src.at(bx + x, by + y) = (pixel)std::min(255, ref.at(bx + x + 5, by + y - 3) + (x ^ y) % 7);
    ReferencePlanes planes = lumaReference(ref);
    MotionEstimate me;
    ASSERT_TRUE(me.init(Chroma400));
    ASSERT_TRUE(me.setQP(12));
    for (int k = 0; k < YUV_INTEGRAL_PLANES; k++)
        me.integralPlanes[k] = nullptr;  // never read on this path

    // The box of range 6 around the start (0, 0) inside a wider window.
    MV sea, full;
    me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, 16, 16, ME_SEA, 2);
    int seaCost;
    {
        FailAllocations fail(0);
        seaCost = me.motionEstimate(&planes, MV(-20, -20), MV(20, 20), MV(), 0, nullptr, 6, sea, 1);
    }
    // The window is narrowed to 6 on each side because the full search covers its window, whereas
    // the first search was limited by its range of 6.
    me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, 16, 16, ME_FULL, 2);
    const int fullCost = me.motionEstimate(&planes, MV(-6, -6), MV(6, 6), MV(), 0, nullptr, 6, full, 1);
    EXPECT_EQ(full, sea);
    EXPECT_EQ(fullCost, seaCost);
    // The planted displacement in quarter samples: 4 x 5 = 20 and 4 x -3 = -12. It lies inside the
    // box, so both searches can reach it.
    EXPECT_EQ(MV(20, -12), sea);
}
