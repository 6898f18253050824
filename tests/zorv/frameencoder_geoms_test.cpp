// Coding-tree shapes per kind of CTU and signed Exp-Golomb code lengths.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/cudata.h"
#include "zorv/encoder/frameencoder.h"

using namespace zorv;
using zorv_test::validParam;

namespace {

// Present smallest-size leaves of a shape: each covers one 8x8 block of
// the visible area.
uint32_t presentLeaves(const CUGeom* shape)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < MAX_CU_GEOMS; i++)
        if ((shape[i].flags & GEOM_PRESENT) && (shape[i].flags & GEOM_LEAF))
            count++;
    return count;
}

TEST(FrameEncoderGeoms, ShapesFollowTheEdgeRemainders)
{
    struct Case
    {
        int width, height;
        uint32_t shapes;        // shapes built
        uint32_t lastColumn;    // map entry of row 0's last CTU
        uint32_t lastRow;       // map entry of the last row's first CTU
        uint32_t corner;        // map entry of the bottom-right CTU
    };
    const Case cases[] = {
        { 128, 128, 1, 0, 0, 0 },
        { 96, 128, 2, 85, 0, 85 },
        { 128, 80, 2, 0, 85, 85 },
        { 96, 80, 4, 85, 170, 255 },
        { 32, 16, 4, 255, 255, 255 },   // one CTU cut both ways
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        zorv_param p = validParam(c.width, c.height);
        p.ctu = 64;
        p.minCuSize = 8;
        FrameEncoder fe;
        fe.param = &p;
        fe.numCols = (c.width + 63) / 64;
        fe.numRows = (c.height + 63) / 64;
        ASSERT_TRUE(fe.initializeGeoms());
        const uint32_t ctus = fe.numRows * fe.numCols;
        EXPECT_EQ(fe.ctuGeomMap[fe.numCols - 1], c.lastColumn);
        EXPECT_EQ(fe.ctuGeomMap[(fe.numRows - 1) * fe.numCols], c.lastRow);
        EXPECT_EQ(fe.ctuGeomMap[ctus - 1], c.corner);
        uint32_t highest = 0;
        for (uint32_t i = 0; i < ctus; i++)
            highest = std::max(highest, fe.ctuGeomMap[i]);
        EXPECT_EQ(highest / MAX_CU_GEOMS + 1, c.shapes);

        // Each shape's present 8x8 leaves tile exactly the CTU part it is for.
        const int widthRem = c.width % 64, heightRem = c.height % 64;
        for (uint32_t i = 0; i < ctus; i++)
        {
            uint32_t col = i % fe.numCols, row = i / fe.numCols;
            uint32_t w = (col == fe.numCols - 1 && widthRem) ? widthRem : 64;
            uint32_t h = (row == fe.numRows - 1 && heightRem) ? heightRem : 64;
            EXPECT_EQ(presentLeaves(fe.cuGeoms + fe.ctuGeomMap[i]), (w / 8) * (h / 8)) << "CTU " << i;
        }
        fe.destroy();
    }
}

TEST(FrameEncoderGeoms, SignedExpGolombLengths)
{
    // codeNum 2v - 1 for v > 0 and -2v otherwise; the code has
    // 2 * floor(log2(codeNum + 1)) + 1 bits.
    for (int32_t v = -300; v <= 300; v++)
    {
        uint32_t codeNum = v > 0 ? 2 * v - 1 : -2 * v;
        int prefix = 0;
        while ((codeNum + 1) >> (prefix + 1))
            prefix++;
        EXPECT_EQ(FrameEncoder::getBsLength(v), 2 * prefix + 1) << v;
    }
    EXPECT_EQ(FrameEncoder::getBsLength(0), 1);
    EXPECT_EQ(FrameEncoder::getBsLength(-1), 3);
    EXPECT_EQ(FrameEncoder::getBsLength(4), 7);
}

} // namespace
