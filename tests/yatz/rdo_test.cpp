// The CABAC run-cost tables against runs of bins priced one by one, their
// telling values, and the process-wide set-ups under concurrent opens.
#include "yatz/encoder/rdo.h"

#include "yatz/common/cabac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The bins of a run priced and adapted one at a time, as a coder would.
struct BinRun
{
    int cost = 0;
    int state;
    explicit BinRun(int s) : state(s) {}
    void bin(int b)
    {
        cost += yatz_cabac_entropy[state ^ b];
        state = yatz_cabac_transition[state][b];
    }
};

TEST(CabacRunCosts, UnaryRowsAreTheirBinsAndTheSign)
{
    yatz_rdo_init();
    for (int p = 0; p < 15; p++)
        for (int s = 0; s < 128; s++)
        {
            BinRun r(s);
            for (int i = 1; i < p; i++)
                r.bin(1);
            if (p >= 1 && p <= 13)
                r.bin(0);
            EXPECT_EQ(yatz_cabac_size_unary[p][s], r.cost + 256) << "row " << p << " state " << s;
            EXPECT_EQ(yatz_cabac_transition_unary[p][s], r.state) << "row " << p << " state " << s;
        }
    for (int s = 0; s < 128; s++)
    {
        BinRun r(s);
        for (int i = 0; i < 5; i++)
            r.bin(1);
        EXPECT_EQ(yatz_cabac_size_5ones[s], r.cost + 256) << s;
        EXPECT_EQ(yatz_cabac_transition_5ones[s], r.state) << s;
    }
}

TEST(CabacRunCosts, TellingValues)
{
    yatz_rdo_init();
    for (int s = 0; s < 128; s++)
    {
        EXPECT_EQ(yatz_cabac_size_unary[0][s], 256) << s;
        EXPECT_EQ(yatz_cabac_transition_unary[0][s], s) << s;
        EXPECT_EQ(yatz_cabac_size_unary[1][s], yatz_cabac_entropy[s] + 256) << s;
    }
    EXPECT_EQ(yatz_cabac_size_unary[1][126], 512);
    EXPECT_EQ(yatz_cabac_size_unary[1][127], 512);
    EXPECT_EQ(yatz_cabac_size_unary[14][0], 13 * 1469 + 256);
    EXPECT_EQ(yatz_cabac_size_unary[13][0], 12 * 1469 + 7 + 256);
    EXPECT_EQ(yatz_cabac_size_5ones[0], 7601);
    EXPECT_EQ(yatz_cabac_transition_5ones[0], 0);
    EXPECT_EQ(yatz_cabac_size_5ones[126], 1433);
    EXPECT_EQ(yatz_cabac_size_5ones[127], 1369);
}

// Encoder opens on several threads: every set-up call returns with complete
// tables, whichever thread filled them, while other threads already read
// them. Run under ThreadSanitizer in a host build this also proves that no
// set-up writes a table another thread reads.
TEST(ProcessTables, ConcurrentSetUpsAndReaders)
{
    const int threads = 8;
    std::atomic<int> bad{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, &bad] {
            for (int round = 0; round < 50; round++)
            {
                if ((t + round) & 1)
                {
                    yatz_cabac_init();
                    yatz_rdo_init();
                }
                else
                {
                    yatz_rdo_init();
                    yatz_cabac_init();
                }
                // Spot reads of what the opens filled.
                int qp = (t * 7 + round) % YATZ_QP_COUNT;
                int k = round & 3;
                const int8_t* mn = k ? yatz_cabac_context_init_PB[k - 1][t * 97 % 1024]
                                     : yatz_cabac_context_init_I[t * 97 % 1024];
                int g = ((mn[0] * qp) >> 4) + mn[1];
                g = g < 1 ? 1 : g > 126 ? 126 : g;
                int want = 2 * (g < 127 - g ? g : 127 - g) + (g >> 6);
                bad += yatz_cabac_contexts[k][qp][t * 97 % 1024] != want;
                bad += yatz_cabac_size_5ones[0] != 7601;
                bad += yatz_cabac_size_unary[0][t * 13 % 128] != 256;
            }
        });
    for (std::thread& th : pool)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
