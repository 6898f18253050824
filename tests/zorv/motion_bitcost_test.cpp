// Motion-vector cost tables: the table rules, the worked values, binding,
// rebuilding after destroy or a lambda change, and concurrent building.
#include "zorv/common/constants.h"
#include "zorv/encoder/bitcost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace zorv;

namespace {

// The estimate of rule 1 written out: 2 log2(|n| + 1) + 1.718 bits with the
// single-precision constants, evaluated in extended precision.
float expectedBits(int n)
{
    // Zero has its own value, one bit less than the 1.718 the formula would give.
    if (!n)
        return 0.718f;
    // 2.88539 is 2 / ln 2, which turns the natural logarithm into 2 log2. For n = 1 this gives
    // 1.718 + 2 = 3.718.
    return (float)((long double)1.718f + (long double)2.88539f * logl((long double)(std::abs(n) + 1)));
}

uint16_t expectedCost(double lambda, int n)
{
    const long double v = (long double)lambda * (long double)expectedBits(n);
    // Rounds half up and caps at 32767. The test comes before the cast, since converting a value
    // beyond 16 bits would be undefined. With lambda 3.25 and n = 5: 6.888 bits x 3.25 = 22.39, so
    // 22.
    return v < 32766.5L ? (uint16_t)floorl(v + 0.5L) : (uint16_t)32767;
}

// Restores a lambda entry a test changed.
struct LambdaOverride
{
    // The old value is saved before the body overwrites it, and the destructor puts it back even
    // when a failed ASSERT leaves the test early.
    LambdaOverride(int q, double lambda) : qp(q), saved(zorv_lambda_tab[q]) { zorv_lambda_tab[q] = lambda; }
    ~LambdaOverride() { zorv_lambda_tab[qp] = saved; }
    int qp;
    double saved;
};

} // namespace

TEST(BitCost, WorkedValuesAtQp12And32)
{
    BitCost bc;
    ASSERT_TRUE(bc.setQP(12));
    ASSERT_TRUE(bc.setQP(32));
    const int n[6] = { 0, 1, 2, 4, 8, 16 };
    const uint16_t at12[6] = { 1, 4, 5, 6, 8, 10 };
    const uint16_t at32[6] = { 7, 37, 49, 64, 81, 100 };
    for (int i = 0; i < 6; i++)
    {
        EXPECT_EQ(at12[i], BitCost::s_costs[12].load()[n[i]]) << n[i];
        EXPECT_EQ(at32[i], BitCost::s_costs[32].load()[n[i]]) << n[i];
    }

    // Binds QP 12 again, as the object was last bound to QP 32; both tables already exist.
    bc.setQP(12);
    bc.setPredictor(MV(5, -3));
    // At the predictor both differences are 0, so the cost is 1 + 1 = 2. One quarter sample to the
    // right makes it 4 + 1 = 5, from the entries for 1 and 0 above.
    EXPECT_EQ(2, bc.mvCost(MV(5, -3)));
    EXPECT_EQ(5, bc.mvCost(MV(6, -3)));
    EXPECT_EQ(1u, bc.mvBits(MV(5, -3)));
    EXPECT_EQ(4u, bc.mvBits(MV(6, -3)));
    EXPECT_EQ(4u, BitCost::mvBits(MV(0, 7), MV(0, 8)));
}

TEST(BitCost, TablesFollowTheirRulesAndAreSymmetric)
{
    BitCost bc;
    ASSERT_TRUE(bc.setQP(40));
    const float* bits = BitCost::s_bitsizes.load();
    const uint16_t* costs = BitCost::s_costs[40].load();
    // The tables are indexed by signed difference, so their pointers address the middle entry. Two
    // 16-bit components differ by at most 65535, which stays inside this range.
    for (int n = -65536; n <= 65536; n++)
    {
        ASSERT_EQ(expectedBits(n), bits[n]) << n;
        ASSERT_EQ(expectedCost(zorv_lambda_tab[40], n), costs[n]) << n;
        ASSERT_EQ(costs[n], costs[-n]) << n;
    }
    EXPECT_NEAR(3.718f, bits[1], 1e-6);
    EXPECT_NEAR(33.718f, bits[65536], 1e-3);
    for (int p = 0; p < 4; p++)
    {
        const uint16_t* fpel = BitCost::s_fpelMvCosts[40][p].load();
        EXPECT_EQ(fpel, bc.fpelMvCosts[p]);
        // Entry j of phase p is the cost at quarter-sample distance 4j + p. The ends map to -65536
        // and, for p = 3, to 4 x 16383 + 3 = 65535, both within the cost table.
        for (int j = -16384; j < 16384; j++)
            ASSERT_EQ(costs[4 * j + p], fpel[j]) << p << " " << j;
    }
    EXPECT_EQ(costs, bc.mvCostTable);
}

TEST(BitCost, CostsAreCappedSoTwoEntriesFitSixteenBits)
{
    LambdaOverride big(55, 2000.0);
    BitCost bc;
    ASSERT_TRUE(bc.setQP(55));
    const uint16_t* costs = BitCost::s_costs[55].load();
    EXPECT_EQ(expectedCost(2000.0, 10), costs[10]);        // 2000 x 8.63 is below the cap
    EXPECT_EQ(32767, costs[65536]);
    EXPECT_EQ(32767, costs[-20000]);
    bc.setPredictor(MV());
    // Both components hit the cap, and 2 x 32767 = 65534 still fits in 16 bits. Without the cap
    // the sum would wrap and a very distant vector could look cheap.
    EXPECT_EQ(65534, bc.mvCost(MV(-32768, 32767)));
}

TEST(BitCost, ChangedLambdaBuildsANewTableAndKeepsTheOldReadable)
{
    BitCost before, after;
    ASSERT_TRUE(before.setQP(20));
    const uint16_t* old = before.mvCostTable;
    const uint16_t oldValue = old[16];
    {
        LambdaOverride changed(20, 7.5);
        ASSERT_TRUE(after.setQP(20));
        EXPECT_NE(old, after.mvCostTable);
        // 9.893 bits x 7.5 = 74.2, so the entry is 74.
        EXPECT_EQ(expectedCost(7.5, 16), after.mvCostTable[16]);
        EXPECT_EQ(7.5, BitCost::tableLambda(after.mvCostTable));
        // The full-pel tables must be replaced together with the costs; j = 3 reads cost entries
        // 12 to 15.
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(after.mvCostTable[4 * 3 + p], after.fpelMvCosts[p][3]);
        // The first searcher still reads its table.
        EXPECT_EQ(oldValue, old[16]);
        EXPECT_EQ(oldValue, before.mvCostTable[16]);
        // The same lambda again reuses the table.
        const uint16_t* current = after.mvCostTable;
        // Calling setQP again is what moves a searcher to the newer table; until then it keeps the
        // one it was bound to.
        ASSERT_TRUE(before.setQP(20));
        EXPECT_EQ(current, before.mvCostTable);
    }
    // The override has ended, so the table bound now must follow the restored lambda, not 7.5.
    ASSERT_TRUE(after.setQP(20));
    EXPECT_EQ(expectedCost(zorv_lambda_tab[20], 16), after.mvCostTable[16]);
}

TEST(BitCost, DestroyThenSetQpRebuildsFromTheCurrentLambdas)
{
    {
        BitCost bc;
        ASSERT_TRUE(bc.setQP(24));
    }
    BitCost::destroy();
    EXPECT_EQ(nullptr, BitCost::s_bitsizes.load());
    // destroy clears every QP, not only the one built here.
    for (int qp = 0; qp < BitCost::COST_QP_COUNT; qp++)
    {
        ASSERT_EQ(nullptr, BitCost::s_costs[qp].load());
        for (int p = 0; p < 4; p++)
            ASSERT_EQ(nullptr, BitCost::s_fpelMvCosts[qp][p].load());
    }
    // A changed lambda makes the entry for 5 differ from one left over from before destroy, so a
    // stale table would be noticed.
    LambdaOverride changed(24, 3.25);
    BitCost bc;
    ASSERT_TRUE(bc.setQP(24));
    EXPECT_EQ(expectedCost(3.25, 5), BitCost::s_costs[24].load()[5]);
    EXPECT_NE(nullptr, BitCost::s_bitsizes.load());
}

// Threads racing on a QP nobody has built: one table each, and every
// searcher ends bound to it. Run under ThreadSanitizer in a host build.
TEST(BitCost, RacingThreadsBuildEachTableOnce)
{
    BitCost::destroy();
    const int threads = 8;
    // The first round also races on the shared bit sizes; by the second they exist, and only the
    // tables of QP 61 are contended.
    for (int qp : { 3, 61 })
    {
        std::vector<BitCost> searchers(threads);
        std::atomic<int> ready(0);
        std::vector<std::thread> pool;
        std::atomic<int> failures(0);
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&, t] {
                ready++;
                // Threads wait until all eight have started, so that their setQP calls overlap
                // instead of running one after another.
                while (ready.load() < threads)
                    std::this_thread::yield();
                if (!searchers[t].setQP(qp))
                    failures++;
                searchers[t].setPredictor(MV(4, 4));
            });
        // Joining comes before the checks, because the searchers' own members are plain data
        // written by the threads.
        for (auto& th : pool)
            th.join();
        EXPECT_EQ(0, failures.load());
        const uint16_t* table = BitCost::s_costs[qp].load();
        ASSERT_NE(nullptr, table);
        for (int t = 0; t < threads; t++)
        {
            EXPECT_EQ(table, searchers[t].mvCostTable);
            for (int p = 0; p < 4; p++)
                EXPECT_EQ(BitCost::s_fpelMvCosts[qp][p].load(), searchers[t].fpelMvCosts[p]);
            // Each searcher's predictor equals this vector, so both components cost the entry for
            // 0.
            EXPECT_EQ(2 * table[0], searchers[t].mvCost(MV(4, 4)));
        }
    }
}
