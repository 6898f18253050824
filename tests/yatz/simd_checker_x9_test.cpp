// The nine-mode 8x8 intra SAD check on planted faults.
#include "tests/yatz/simd_checker.h"

#include "yatz/common/predict.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace yatzcheck;

namespace {

#if YATZ_BIT_DEPTH == 8

void writeBlock(pixel* fdec, const pixel block[64])
{
    for (int y = 0; y < 8; y++)
        memcpy(fdec + y * YATZ_FDEC_STRIDE, block + 8 * y, 8 * sizeof(pixel));
}

// Mode 8 taken on a tie with the best of modes 0-7.
YATZ_REGARGS int plantedX9ModeEightOnTie(pixel* fenc, pixel* fdec, pixel* edge, uint16_t* bitcosts, uint16_t* costs)
{
    pixel block[64];
    int r = x9Model8x8(fenc, edge, bitcosts, block, costs);
    if (costs[8] == (r & 0xffff) && r >> 16 != 8) {
        uint16_t only[9], unused[9];
        for (int j = 0; j < 9; j++)
            only[j] = j == 8 ? bitcosts[8] : 30000;
        x9Model8x8(fenc, edge, only, block, unused);
        r = 8 << 16 | costs[8];
    }
    writeBlock(fdec, block);
    return r;
}

// The cost array left alone.
YATZ_REGARGS int plantedX9NoCosts(pixel* fenc, pixel* fdec, pixel* edge, uint16_t* bitcosts, uint16_t*)
{
    pixel block[64];
    uint16_t costs[9];
    const int r = x9Model8x8(fenc, edge, bitcosts, block, costs);
    writeBlock(fdec, block);
    return r;
}

// The last top-right neighbour taken one sample too far (E[33], which
// holds anything, for E[31]).
YATZ_REGARGS int plantedX9ReadsPastTheTop(pixel* fenc, pixel* fdec, pixel* edge, uint16_t* bitcosts, uint16_t* costs)
{
    pixel e[YATZ_PRED_EDGE_SIZE], block[64];
    memcpy(e, edge, sizeof(e));
    e[31] = e[32] = e[33];
    const int r = x9Model8x8(fenc, e, bitcosts, block, costs);
    writeBlock(fdec, block);
    return r;
}

TEST(SimdCheckerSelfTest, PlantedNineModeEightByEightMembersFail)
{
    const struct
    {
        const void* fn;
        const char* want;
    } rows[] = {{(const void*)plantedX9ModeEightOnTie, "input tie mode 8"},
                {(const void*)plantedX9NoCosts, "the cost array differs"},
                {(const void*)plantedX9ReadsPastTheTop, "intra_sad_x9_8x8 member planted_avx2 mask AVX2 input random"}};
    for (const auto& row : rows) {
        // Named as an AVX2 member: any edge alignment, edge at a guard page.
        const Member m = {"planted_avx2", row.fn, Kind::IntraX9, 2, 0, false};
        const std::string text = joined(checkMember(m, "AVX2", false));
        EXPECT_NE(text.find(row.want), std::string::npos) << text;
    }
}

#endif

} // namespace
