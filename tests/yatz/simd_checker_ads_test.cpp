// The ads members on the worked rows, and the ads check on planted faults.
#include "tests/yatz/simd_checker.h"

#include "yatz/common/x86/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace yatzcheck;

namespace {

// The one-sum kernel the portable way, with a fault per variant.
enum class Fault { AtOrBelow, Threshold16, PastTheWidth, Reversed };

template <Fault F>
int plantedAds1(int dc[4], uint16_t* sums, int delta, uint16_t* cost, int16_t* mvs, int width, int thresh)
{
    if (F == Fault::Threshold16)
        thresh &= 0xffff;
    int n = 0;
    for (int i = 0; i < width; i++) {
        const int a = abs(dc[0] - sums[i]) + cost[i];
        if (F == Fault::AtOrBelow ? a <= thresh : a < thresh)
            mvs[n++] = (int16_t)i;
    }
    if (F == Fault::PastTheWidth && width == 4)
        mvs[width] = (int16_t)width;
    if (F == Fault::Reversed)
        for (int i = 0; i < n / 2; i++)
            std::swap(mvs[i], mvs[n - 1 - i]);
    return n;
}

TEST(SimdCheckerSelfTest, PlantedAdsMembersFail)
{
    const struct
    {
        const void* fn;
        const char* want;
    } rows[] = {{(const void*)plantedAds1<Fault::AtOrBelow>, "threshold 0 input all-equal"},
                {(const void*)plantedAds1<Fault::Threshold16>, "threshold 65536"},
                {(const void*)plantedAds1<Fault::PastTheWidth>, "list entry 4 byte"},
                {(const void*)plantedAds1<Fault::Reversed>, "input every-third"}};
    for (const auto& row : rows) {
        const Member m = {"yatz_pixel_ads1_sse2", row.fn, Kind::Ads, 3, 0, false};
        const std::string text = joined(checkMember(m, "SSE2", false));
        EXPECT_NE(text.find(row.want), std::string::npos) << row.want << "\n" << text;
    }
}

// Width 4 all passing (also for the kernels of 16 and 32 candidates per
// pass), width 0, threshold 0, costs of 65535 against 65535, survivors 7
// and 8 across a group boundary, a threshold above 16 bits: for the
// portable kernels and every member this processor runs.
TEST(SimdCheckerAds, TheWorkedRowsGiveTheirLists)
{
    struct Row
    {
        int width, thresh, cost;
        std::vector<int> equal; // the candidates at the source's sums (others far off)
        std::vector<int> want;
    };
    const Row rows[] = {
        {4, 1, 0, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {0, 65535, 0, {}, {}},
        {16, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}},
        {8, 65535, 65535, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {16, 10, 0, {7, 8}, {7, 8}},
        {40, 10, 3, {0, 15, 16, 30, 32, 39}, {0, 15, 16, 30, 32, 39}},
        {8, 1 << 20, 60000, {3}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    yatz_pixel_functions portable;
    yatz_pixel_init(0, &portable);
    int checked = 0;
    for (int k : {0, 1, 3}) {
        std::vector<std::pair<std::string, const void*>> runs = {{"portable", (const void*)portable.ads[k]}};
        for (const Member& m : allMembers())
            if (m.kind == Kind::Ads && m.size == k && processorRuns(m))
                runs.push_back({m.name, runnable(m)});
        for (const auto& run : runs)
            for (const Row& row : rows) {
                alignas(16) int dc[4] = {1000, 2000, 3000, 4000};
                const int delta = 64; // no candidate's second sums among the first ones
                std::vector<uint16_t> sums(row.width + delta + 8 + 1, 9000), cost(row.width + 1, (uint16_t)row.cost);
                for (int i : row.equal) {
                    sums[i] = 1000;
                    if (k == 0)
                        sums[i + 8] = 2000, sums[i + delta] = 3000, sums[i + delta + 8] = 4000;
                    if (k == 1)
                        sums[i + delta] = 2000;
                }
                std::vector<int16_t> list(row.width + 1, -7);
                const int n = ((yatz_pixel_ads_t)run.second)(dc, sums.data(), delta, cost.data(), list.data(),
                                                              row.width, row.thresh);
                yatz_cpu_emms();
                ASSERT_EQ(n, (int)row.want.size()) << run.first << " width " << row.width << " threshold " << row.thresh;
                for (int i = 0; i < n; i++)
                    EXPECT_EQ(list[i], row.want[i]) << run.first << " entry " << i;
                EXPECT_EQ(list[row.width], -7) << run.first << " wrote past the width";
                checked++;
            }
    }
    EXPECT_GT(checked, 3 * 7);
}

} // namespace
