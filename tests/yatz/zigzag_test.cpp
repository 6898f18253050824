// The coefficient scans against the H.264 frame (zig-zag) and field scans,
// the lossless subtract-and-scan kernels and the CAVLC interleave.
#include "yatz/common/dct.h"

#include "tests/zorv/support/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using testsupport::Random;

// Checks the yatz_zigzag_functions kernels against scan orders built here as lists of Pos.
// zigzag() computes the frame order, field4() and field8() hold the field orders, and orderOf()
// picks one for a ScanCase, so the scan test and the lossless test share their expectations. Every
// test fills a frame and a field table with one yatz_zigzag_init call and reaches the kernels
// through them. Coefficients are indexed column by column, pixels row by row with their stride.
struct Pos
{
    int x, y; // column (horizontal frequency), row
};

// The zig-zag scan: anti-diagonals from the top-left, odd ones walked
// towards the left column, even ones towards the top row.
std::vector<Pos> zigzag(int n)
{
    std::vector<Pos> order;
    for (int s = 0; s <= 2 * (n - 1); s++)
        for (int i = 0; i < n; i++) {
            // For s = 2 this walks (0,2), (1,1), (2,0); for s = 3 it walks (3,0) down to (0,3).
            // Past the middle some steps leave the block: with n = 4 and s = 5, i = 0 gives x = 5,
            // which the bounds test drops.
            int x = s & 1 ? s - i : i, y = s - x;
            if (x >= 0 && x < n && y >= 0 && y < n)
                order.push_back({ x, y });
        }
    return order;
}

// The field scans, 4x4 as (x, y) pairs and 8x8 as x + 8 y.
std::vector<Pos> field4()
{
    const int xy[16][2] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 0, 2 }, { 0, 3 }, { 1, 1 }, { 1, 2 }, { 1, 3 },
                            { 2, 0 }, { 2, 1 }, { 2, 2 }, { 2, 3 }, { 3, 0 }, { 3, 1 }, { 3, 2 }, { 3, 3 } };
    std::vector<Pos> o;
    for (auto& p : xy)
        o.push_back({ p[0], p[1] });
    return o;
}

std::vector<Pos> field8()
{
    // Entry 13 is 33, which unpacks to column 33 % 8 = 1 and row 33 / 8 = 4.
    const int raster[64] = { 0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
                             4,  19, 34, 42, 50, 58, 27, 12, 5,  20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
                             29, 14, 22, 37, 45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63 };
    std::vector<Pos> o;
    for (int r : raster)
        o.push_back({ r % 8, r / 8 });
    return o;
}

struct ScanCase
{
    // Used only in failure messages; field and n alone select the table, the kernel and the
    // expected order.
    const char* name;
    bool field;
    int n;
};

const ScanCase kScans[] = { { "frame4", false, 4 }, { "frame8", false, 8 }, { "field4", true, 4 }, { "field8", true, 8 } };

std::vector<Pos> orderOf(const ScanCase& c)
{
    return c.field ? (c.n == 4 ? field4() : field8()) : zigzag(c.n);
}

TEST(YatzScan, ScansFollowTheStandardOrders)
{
    yatz_zigzag_functions frame, field;
    yatz_zigzag_init(0, &frame, &field);
    for (const ScanCase& c : kScans) {
        const yatz_zigzag_functions& z = c.field ? field : frame;
        std::vector<Pos> order = orderOf(c);
        ASSERT_EQ((int)order.size(), c.n * c.n);
        dctcoef coefs[64], level[64];
        // Each coefficient holds its own index, so level[i] tells where the kernel read it. In a
        // 4x4 block, column 1 of row 0 must give 4 * 1 + 0 = 4.
        for (int i = 0; i < 64; i++)
            coefs[i] = (dctcoef)i;
        (c.n == 4 ? z.scan_4x4 : z.scan_8x8)(level, coefs);
        for (int i = 0; i < c.n * c.n; i++)
            ASSERT_EQ(level[i], c.n * order[i].x + order[i].y) << c.name << " " << i;
    }
    // The 4x4 orders H.264 gives for frame and field macroblocks.
    dctcoef coefs[16], level[16];
    for (int i = 0; i < 16; i++)
        coefs[i] = (dctcoef)i;
    frame.scan_4x4(level, coefs);
    // A literal table, so a mistake in zigzag() cannot hide a matching one in the kernel.
    const int frame4[16] = { 0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15 };
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(level[i], frame4[i]);
}

// Lossless blocks: residual in scan order, source copied into the
// reconstruction, the flag reporting any non-zero difference.
TEST(YatzScan, SubtractAndScanCopiesTheSource)
{
    yatz_zigzag_functions frame, field;
    yatz_zigzag_init(0, &frame, &field);
    Random rng(4);
    for (const ScanCase& c : kScans) {
        const yatz_zigzag_functions& z = c.field ? field : frame;
        std::vector<Pos> order = orderOf(c);
        for (int round = 0; round < 3; round++) {
            // Eight rows even for 4x4 blocks, which leaves pixels around the block to check for
            // stray writes. pred keeps the prediction because the kernel overwrites fdec.
            pixel fenc[8 * YATZ_FENC_STRIDE], fdec[8 * YATZ_FDEC_STRIDE], pred[8 * YATZ_FDEC_STRIDE];
            for (auto& p : fenc)
                p = (pixel)rng.range(0, (1 << YATZ_BIT_DEPTH) - 1);
            // Round 0 makes the prediction equal to the source, the case where the flag must be 0;
            // later rounds use random pixels. The % 16 keeps the source column below 16 where the
            // fdec stride is wider.
            for (int i = 0; i < 8 * YATZ_FDEC_STRIDE; i++)
                pred[i] = fdec[i] = round == 0 ? fenc[(i / YATZ_FDEC_STRIDE) * YATZ_FENC_STRIDE + i % YATZ_FDEC_STRIDE % 16]
                                               : (pixel)rng.range(0, (1 << YATZ_BIT_DEPTH) - 1);
            dctcoef level[64];
            int nz = (c.n == 4 ? z.sub_4x4 : z.sub_8x8)(level, fenc, fdec);
            int any = 0;
            for (int i = 0; i < c.n * c.n; i++) {
                Pos p = order[i];
                int r = fenc[p.y * YATZ_FENC_STRIDE + p.x] - pred[p.y * YATZ_FDEC_STRIDE + p.x];
                ASSERT_EQ(level[i], r) << c.name;
                // OR rather than a sum, so that residuals of opposite sign cannot cancel out.
                any |= r;
            }
            EXPECT_EQ(nz, !!any) << c.name;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    ASSERT_EQ(fdec[y * YATZ_FDEC_STRIDE + x], x < c.n && y < c.n ? fenc[y * YATZ_FENC_STRIDE + x]
                                                                                 : pred[y * YATZ_FDEC_STRIDE + x]);
        }
    }
}

// The three kernel calls build on each other: each one leaves the source in fdec, which is the
// prediction of the next.
TEST(YatzScan, SubtractAndScanOfAcMovesTheDc)
{
    yatz_zigzag_functions frame, field;
    yatz_zigzag_init(0, &frame, &field);
    for (const yatz_zigzag_functions* z : { &frame, &field }) {
        pixel fenc[4 * YATZ_FENC_STRIDE] = {}, fdec[4 * YATZ_FDEC_STRIDE] = {};
        fenc[0] = 9;
        dctcoef level[16], dc = 0;
        // The only difference is at the DC position, so it goes to dc, level[0] stays 0 and the
        // flag reports no AC.
        EXPECT_EQ(z->sub_4x4ac(level, fenc, fdec, &dc), 0);
        EXPECT_EQ(dc, 9);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(level[i], 0);
        EXPECT_EQ(fdec[0], 9);
        // Column 2 of row 1, an AC position. The DC difference is now 9 - 9 = 0, so dc must be
        // overwritten, not left at 9.
        fenc[YATZ_FENC_STRIDE + 2] = 4;
        EXPECT_EQ(z->sub_4x4ac(level, fenc, fdec, &dc), 1);
        EXPECT_EQ(dc, 0);
        // Equal source and prediction: nothing to code, nothing changes.
        EXPECT_EQ(z->sub_4x4(level, fenc, fdec), 0);
    }
}

TEST(YatzScan, CavlcInterleaveSplitsIntoFourLists)
{
    yatz_zigzag_functions frame, field;
    yatz_zigzag_init(0, &frame, &field);
    EXPECT_EQ(frame.interleave_8x8_cavlc, field.interleave_8x8_cavlc);
    dctcoef level[64] = {}, lists[4][16];
    uint8_t nnz[16];
    memset(nnz, 0x55, sizeof(nnz));
    // Index 5 is 1 + 4 * 1, so it lands in list 1 at entry 1 and sets only nnz[1]. The group's
    // second row starts at nnz[8].
    level[5] = -3;
    frame.interleave_8x8_cavlc(lists, level, nnz);
    EXPECT_EQ(nnz[0], 0);
    EXPECT_EQ(nnz[1], 1);
    EXPECT_EQ(nnz[8], 0);
    EXPECT_EQ(nnz[9], 0);
    EXPECT_EQ(nnz[2], 0x55) << "entries outside the 2x2 group stay";
    EXPECT_EQ(lists[1][1], -3);
    // No value is zero and all differ, so a misplaced one shows: lists[2][3] must be level[14],
    // which is 15.
    for (int i = 0; i < 64; i++)
        level[i] = (dctcoef)(i + 1);
    frame.interleave_8x8_cavlc(lists, level, nnz);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 16; j++)
            ASSERT_EQ(lists[i][j], i + 4 * j + 1);
    EXPECT_EQ(nnz[0] + nnz[1] + nnz[8] + nnz[9], 4) << "flags, not counts";
}

} // namespace
