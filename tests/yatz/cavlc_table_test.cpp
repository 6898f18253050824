// The process-wide CAVLC tables against H.264 9.2 read the decoder's way:
// every level codeword parsed back with the level_prefix / level_suffix
// rules of 9.2.2.1, every run_before sequence parsed back with Table 9-10;
// the one-time set-up from many threads at once; and the analysis
// record's small rules.
#include "yatz/common/common.h"
#include "yatz/common/vlc.h"
#include "yatz/encoder/analyse/analyse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bits of a codeword, most significant first.
struct BitReader
{
    uint64_t bits;
    int size;
    int pos = 0;
    int bit()
    {
        EXPECT_LT(pos, size);
        return (int)(bits >> (size - 1 - pos++)) & 1;
    }
    int read(int n)
    {
        int v = 0;
        while (n--)
            v = (v << 1) | bit();
        return v;
    }
};

// 9.2.2.1: one level at suffix length s (no trailing-ones adjustment).
int parseLevel(BitReader& r, int s)
{
    int prefix = 0;
    while (!r.bit())
        prefix++;
    int suffixSize = prefix == 14 && s == 0 ? 4 : prefix >= 15 ? prefix - 3 : s;
    int code = (std::min(15, prefix) << s) + (suffixSize ? r.read(suffixSize) : 0);
    if (prefix >= 15 && s == 0)
        code += 15;
    if (prefix >= 16)
        code += (1 << (prefix - 3)) - 4096;
    return code % 2 == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
}

TEST(CavlcTables, EveryLevelTokenParsesBackWithItsNextSuffixLength)
{
    yatz_cavlc_init(nullptr);
    for (int s = 0; s < 7; s++)
        for (int v = -64; v < 64; v++)
        {
            if (!v)
                continue;
            const yatz_level_code& t = yatz_level_token[s][v + 64];
            SCOPED_TRACE(testing::Message() << "suffix length " << s << ", level " << v);
            BitReader r{t.code, t.size};
            EXPECT_EQ(parseLevel(r, s), v);
            EXPECT_EQ(r.pos, t.size);
            // 9.2.2: 0 becomes 1, then one more past 3 << (s - 1), up to 6.
            int next = s ? s : 1;
            if (abs(v) > (3 << (next - 1)) && next < 6)
                next++;
            EXPECT_EQ(t.next, next);
        }
}

// Table 9-10 as the standard prints it: codes by zerosLeft 1..6 and >6.
const char* const kRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001", "000000001",
     "0000000001", "00000000001"},
};

int parseRun(BitReader& r, int zerosLeft)
{
    std::string seen;
    const int row = std::min(zerosLeft, 7) - 1;
    for (;;)
    {
        seen += (char)('0' + r.bit());
        for (int run = 0; run < 15 && kRunBefore[row][run]; run++)
            if (seen == kRunBefore[row][run])
                return run;
        if (seen.size() > 11)
            return -1;
    }
}

TEST(CavlcTables, EveryRunBeforePatternParsesBackToItsPositions)
{
    yatz_cavlc_init(nullptr);
    for (uint32_t mask = 1; mask < (1u << 16); mask++)
    {
        const uint32_t e = yatz_run_before[mask];
        const int total = __builtin_popcount(mask);
        const int last = 31 - __builtin_clz(mask);
        int zerosLeft = last + 1 - total;
        if (total < 2 || !zerosLeft)
        {
            ASSERT_EQ(e, 0u) << "mask " << mask;
            continue;
        }
        // 9.2.4 / 9.2.5: positions rebuilt from the highest one down.
        BitReader r{e >> 5, (int)(e & 31)};
        uint32_t rebuilt = 1u << last;
        int pos = last;
        for (int i = 0; i < total - 1; i++)
        {
            int run = zerosLeft > 0 ? parseRun(r, zerosLeft) : 0;
            ASSERT_GE(run, 0) << "mask " << mask;
            zerosLeft -= run;
            pos -= run + 1;
            rebuilt |= 1u << pos;
        }
        // What is left are the zeros below the lowest coefficient.
        ASSERT_EQ(pos, zerosLeft) << "mask " << mask;
        ASSERT_EQ(r.pos, r.size) << "mask " << mask;
        ASSERT_EQ(rebuilt, mask);
    }
}

uint64_t tableSum()
{
    uint64_t sum = 0;
    for (uint32_t m = 0; m < (1u << 16); m++)
        sum = sum * 31 + yatz_run_before[m];
    for (int s = 0; s < 7; s++)
        for (int v = 0; v < 128; v++)
            sum = sum * 31 + yatz_level_token[s][v].code + ((uint64_t)yatz_level_token[s][v].size << 16) +
                  ((uint64_t)yatz_level_token[s][v].next << 24);
    return sum;
}

TEST(CavlcTables, SetUpFromManyThreadsLeavesTheSameTables)
{
    // Every thread sets the tables up and reads them at once; all see the
    // finished tables, and a later set-up changes nothing.
    std::vector<std::thread> threads;
    std::vector<uint64_t> seen(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &seen] {
            yatz_cavlc_init(nullptr);
            seen[t] = tableSum();
        });
    for (auto& t : threads)
        t.join();
    const uint64_t want = tableSum();
    yatz_cavlc_init(nullptr);
    EXPECT_EQ(tableSum(), want);
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(seen[t], want) << "thread " << t;
}

TEST(AnalysisRecord, RdLevelAndBTypeFollowTheirRules)
{
    EXPECT_EQ(COST_MAX, 268435456);
    EXPECT_EQ(yatz_mb_type_b_table[1][2], YATZ_B_L1_BI);
    EXPECT_EQ((int)YATZ_B_L1_BI, 13);
    struct
    {
        int subme, i, b;
    } cases[] = {{5, 0, 0}, {6, 1, 0}, {7, 1, 1}, {8, 2, 1}, {9, 2, 2}, {10, 3, 3}, {11, 3, 3}};
    for (auto c : cases)
    {
        EXPECT_EQ(yatz_mbrd(c.subme, YATZ_SLICE_TYPE_I), c.i) << c.subme;
        EXPECT_EQ(yatz_mbrd(c.subme, YATZ_SLICE_TYPE_P), c.i) << c.subme;
        EXPECT_EQ(yatz_mbrd(c.subme, YATZ_SLICE_TYPE_B), c.b) << c.subme;
    }
    EXPECT_EQ(alignof(yatz_me_block), 64u);
    EXPECT_EQ(alignof(yatz_mb_analysis_list), 64u);
}

} // namespace
