/*
 * Checks the partition lookup tables and the CTU's quadtree of CU geometry against separately
 * written rules. The tables are compared with positions decoded from the bits of the z-order
 * index. For the tree, calcCTUGeoms fills an array ordered by depth, while buildModel makes its
 * nodes by recursion in pre-order; the parameterized test walks the array through childOffset in
 * that same order and compares node by node. The remaining tests pin down literal values for full
 * and cut CTUs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zorv/common/cudata.h"
#include "zorv/common/partitiontables.h"

using namespace zorv;

namespace {

// z-order: the bits of the index alternate column (even bits) and row (odd bits).
void mortonToXY(uint32_t idx, uint32_t& x, uint32_t& y)
{
    // Four bits per axis cover the 16 x 16 partitions of a 64 x 64 CTU. Index 6 (binary 0110)
    // gives x = 2 and y = 1, which is raster position 18.
    x = y = 0;
    for (int b = 0; b < 4; b++)
    {
        x |= ((idx >> (2 * b)) & 1) << b;
        y |= ((idx >> (2 * b + 1)) & 1) << b;
    }
}

TEST(PartitionTables, FollowTheZOrderRule)
{
    for (uint32_t i = 0; i < MAX_NUM_PARTITIONS; i++)
    {
        uint32_t x, y;
        mortonToXY(i, x, y);
        EXPECT_EQ(g_zscanToRaster[i], y * 16 + x) << i;
        EXPECT_EQ(g_rasterToZscan[y * 16 + x], i) << i;
        EXPECT_EQ(g_zscanToPelX[i], 4 * x) << i;
        EXPECT_EQ(g_zscanToPelY[i], 4 * y) << i;
    }
    // This table is 8 x 8, so only the first 64 indices apply.
    for (uint32_t i = 0; i < 64; i++)
    {
        uint32_t x, y;
        mortonToXY(i, x, y);
        EXPECT_EQ(g_depthScanIdx[y][x], i);
    }
    EXPECT_EQ(g_log2Size[0], 0);
    for (uint32_t i = 1; i <= 64; i++)
    {
        uint32_t l = 0;
        // Finds the floor of log2: for 12, the values 2, 4 and 8 pass and 16 does not, giving 3.
        // Zero has no logarithm and is checked apart, as 0.
        while ((2u << l) <= i)
            l++;
        EXPECT_EQ(g_log2Size[i], l) << i;
    }
}

TEST(PartitionTables, KnownEntries)
{
    EXPECT_EQ(g_zscanToRaster[3], 17u);
    EXPECT_EQ(g_rasterToZscan[17], 3u);
    EXPECT_EQ(g_zscanToPelX[3], 4);
    EXPECT_EQ(g_zscanToPelY[3], 4);
    EXPECT_EQ(g_zscanToRaster[255], 255u);
    EXPECT_EQ(g_zscanToPelX[255], 60);
    EXPECT_EQ(g_zscanToPelY[255], 60);
    // Raster indices keep a row length of 16 even for smaller CTUs: column 7, row 7 is 7 * 16 + 7
    // = 119, not 63.
    EXPECT_EQ(g_zscanToRaster[63], 119u);      // last partition of a 32x32 CTU
    EXPECT_EQ(g_zscanToPelX[63], 28);
    EXPECT_EQ(g_zscanToPelY[63], 28);
    EXPECT_EQ(g_log2Size[64], 6);
    EXPECT_EQ(g_log2Size[12], 3);
}

// An independent model of the quadtree: recursive descent from the CTU,
// recording each node's geometry by position and size.
struct ModelNode
{
    uint32_t x, y, size, depth;
    bool present, splitMandatory, leaf;
};

// Nodes outside the picture are descended into as well, so the model is the complete tree whatever
// the visible size. Recursion ends only when halving reaches minCu exactly, so size must be minCu
// times a power of two.
void buildModel(uint32_t x, uint32_t y, uint32_t size, uint32_t depth, uint32_t minCu, uint32_t w, uint32_t h,
                std::vector<ModelNode>& out)
{
    ModelNode n;
    n.x = x;
    n.y = y;
    n.size = size;
    n.depth = depth;
    n.leaf = size == minCu;
    n.present = x < w && y < h;
    // A node has to be split when it starts inside the picture but reaches past an edge. With
    // width 24, the 16-sized node at x = 16 ends at 32 and qualifies, while the one at x = 32 is
    // absent and does not.
    n.splitMandatory = n.present && !n.leaf && (x + size > w || y + size > h);
    out.push_back(n);
    if (!n.leaf)
        for (uint32_t k = 0; k < 4; k++)
            buildModel(x + (k & 1) * size / 2, y + (k >> 1) * size / 2, size / 2, depth + 1, minCu, w, h, out);
}

struct GeomCase
{
    uint32_t ctu, minCu, width, height;
};

class CtuGeometry : public ::testing::TestWithParam<GeomCase> {};

TEST_P(CtuGeometry, MatchesRecursiveModelAndLinksChildren)
{
    const GeomCase c = GetParam();
    CUGeom geoms[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(c.width, c.height, c.ctu, c.minCu, geoms);

    std::vector<ModelNode> model;
    buildModel(0, 0, c.ctu, 0, c.minCu, c.width, c.height, model);

    uint32_t depths = 0;
    // Counts the levels from the CTU down to the minimum CU: 64 and 8 give 4 levels, hence 1 + 4 +
    // 16 + 64 = 85 nodes.
    while ((c.ctu >> depths) >= c.minCu)
        depths++;
    uint32_t total = 0;
    for (uint32_t d = 0; d < depths; d++)
        total += 1u << (2 * d);
    ASSERT_EQ(model.size(), total);

    const uint32_t ctuParts = (c.ctu / 4) * (c.ctu / 4);
    // Walk the array's tree from the root and compare with the model visited
    // in the same pre-order.
    size_t next = 0;
    std::vector<uint32_t> stack(1, 0);
    while (!stack.empty())
    {
        const uint32_t idx = stack.back();
        stack.pop_back();
        // The index comes from childOffset values under test, so it is bounded before it is used
        // to read the array.
        ASSERT_LT(idx, total);
        const CUGeom& g = geoms[idx];
        const ModelNode& m = model[next++];
        EXPECT_EQ(g.nodeIndex, idx);
        EXPECT_EQ(1u << g.log2Size, m.size) << idx;
        EXPECT_EQ(g.depth, m.depth) << idx;
        EXPECT_EQ(g.numPartitions, ctuParts >> (2 * m.depth)) << idx;
        uint32_t px = g_zscanToPelX[g.firstPartIdx], py = g_zscanToPelY[g.firstPartIdx];
        EXPECT_EQ(px, m.x) << idx;
        EXPECT_EQ(py, m.y) << idx;
        EXPECT_EQ(!!(g.flags & GEOM_PRESENT), m.present) << idx;
        EXPECT_EQ(!!(g.flags & GEOM_LEAF), m.leaf) << idx;
        EXPECT_EQ(!!(g.flags & GEOM_SPLIT_MANDATORY), m.splitMandatory) << idx;
        // The plain split flag is expected exactly where the split is mandatory.
        EXPECT_EQ(!!(g.flags & GEOM_SPLIT), m.splitMandatory) << idx;
        EXPECT_EQ(g.flags & 1u, 0u);
        // childOffset is relative to the node's own index. Children are pushed last to first so
        // that child 0 is popped next, which keeps the walk in the model's pre-order.
        if (!m.leaf)
            for (int k = 3; k >= 0; k--)
                stack.push_back(idx + g.childOffset + k);
    }
    EXPECT_EQ(next, model.size());

    // Within a depth, nodes are in z-order of their positions.
    uint32_t start = 0;
    // The levels start at indices 0, 1, 5 and 21 when there are four of them.
    for (uint32_t d = 0; d < depths; d++)
    {
        const uint32_t n = 1u << (2 * d);
        for (uint32_t k = 1; k < n; k++)
            EXPECT_GT(geoms[start + k].firstPartIdx, geoms[start + k - 1].firstPartIdx);
        start += n;
    }
}

// The shapes include CTUs cut in width, in height and in both, and trees of a single node where
// the minimum CU equals the CTU.
INSTANTIATE_TEST_SUITE_P(AllShapes, CtuGeometry,
    ::testing::Values(GeomCase{64, 8, 64, 64}, GeomCase{64, 8, 24, 64}, GeomCase{64, 8, 64, 56},
                      GeomCase{64, 8, 8, 8}, GeomCase{64, 16, 40, 24}, GeomCase{64, 32, 32, 64},
                      GeomCase{64, 64, 16, 16}, GeomCase{32, 8, 32, 32}, GeomCase{32, 8, 8, 24},
                      GeomCase{32, 16, 16, 32}, GeomCase{16, 8, 8, 16}, GeomCase{16, 16, 8, 8},
                      GeomCase{16, 16, 16, 16}));

TEST(CtuGeometry, FullCtuLayout)
{
    CUGeom g[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(64, 64, 64, 8, g);
    EXPECT_EQ(g[0].childOffset, 1u);
    EXPECT_EQ(g[1].childOffset, 4u);
    // Node 4 is the fourth at depth 1, and the first three own indices 5 to 16, so its children
    // start at 17, which is 13 further on.
    EXPECT_EQ(g[4].childOffset, 13u);
    EXPECT_EQ(g[1].firstPartIdx, 0u);
    EXPECT_EQ(g[2].firstPartIdx, 64u);
    EXPECT_EQ(g[3].firstPartIdx, 128u);
    EXPECT_EQ(g[4].firstPartIdx, 192u);
    for (int i = 0; i < MAX_CU_GEOMS; i++)
    {
        EXPECT_TRUE(g[i].flags & GEOM_PRESENT);
        EXPECT_FALSE(g[i].flags & GEOM_SPLIT_MANDATORY);
        EXPECT_EQ(!!(g[i].flags & GEOM_LEAF), i >= 21);
    }
}

TEST(CtuGeometry, CutCtuMarksMandatorySplits)
{
    CUGeom g[MAX_CU_GEOMS];
    CUData::calcCTUGeoms(24, 64, 64, 8, g);
    EXPECT_TRUE(g[0].flags & GEOM_SPLIT_MANDATORY);
    // Depth 1: left column (x 0) reaches past 24; right column (x 32) is not present.
    EXPECT_TRUE(g[1].flags & GEOM_SPLIT_MANDATORY);
    EXPECT_FALSE(g[2].flags & GEOM_PRESENT);
    EXPECT_TRUE(g[3].flags & GEOM_SPLIT_MANDATORY);
    EXPECT_FALSE(g[4].flags & GEOM_PRESENT);
    // Depth 2, first node row: x 0 present and whole, x 16 present and cut.
    EXPECT_EQ(g[5].flags & (GEOM_PRESENT | GEOM_SPLIT_MANDATORY), (uint32_t)GEOM_PRESENT);
    EXPECT_EQ(g[6].flags & (GEOM_PRESENT | GEOM_SPLIT_MANDATORY), (uint32_t)(GEOM_PRESENT | GEOM_SPLIT_MANDATORY));

    // A leaf is never split-mandatory, even cut.
    CUData::calcCTUGeoms(8, 8, 16, 16, g);
    // Here the minimum CU equals the CTU, so there is one node. It reaches past the 8 x 8 visible
    // area but cannot be divided further.
    EXPECT_EQ(g[0].flags, (uint32_t)(GEOM_PRESENT | GEOM_LEAF));
}

} // namespace
