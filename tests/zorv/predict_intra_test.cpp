// Intra reference samples: availability of the neighbouring units and the
// substitution of missing samples, against a model of ITU-T H.265 8.4.4.2.2.
#include "zorv/encoder/predict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/zorv/picture_cutestutil.h"
#include "tests/zorv/support/random.h"
#include "zorv/common/cudata.h"

using namespace zorv;

namespace {

// H.265 8.4.4.2.2 for an N x N block: p[-1][y] for y = -1 .. 2N - 1 and
// p[x][-1] for x = 0 .. 2N - 1, each sample available when its unit is.
// Output in the 4N + 1 layout: corner, top row, left column.
std::vector<int> referenceModel(const pixel* origin, int stride, const Predict::IntraNeighbors& n)
{
    int N = 1 << n.log2TrSize;
    auto leftAvailable = [&](int y) { // y = -1 is the corner
        return y < 0 ? n.unitAvailable[n.leftUnits] : n.unitAvailable[(2 * N - 1 - y) / n.unitHeight];
    };
    auto topAvailable = [&](int x) { return n.unitAvailable[n.leftUnits + 1 + x / n.unitWidth]; };
    std::vector<int> left(2 * N + 1), top(2 * N); // left[y + 1]
    bool any = false;
    for (int y = -1; y < 2 * N; y++)
        any |= leftAvailable(y);
    for (int x = 0; x < 2 * N; x++)
        any |= topAvailable(x);
    std::vector<int> out(4 * N + 1, 128);
    if (!any)
        return out;
    for (int y = -1; y < 2 * N; y++)
        left[y + 1] = leftAvailable(y) ? origin[y * stride - 1] : -1;
    for (int x = 0; x < 2 * N; x++)
        top[x] = topAvailable(x) ? origin[-stride + x] : -1;
    if (left[2 * N] < 0)
    {
        // Search up the left column, then along the top row.
        int found = -1;
        for (int y = 2 * N - 1; y >= -1 && found < 0; y--)
            found = left[y + 1];
        for (int x = 0; x < 2 * N && found < 0; x++)
            found = top[x];
        left[2 * N] = found;
    }
    for (int y = 2 * N - 2; y >= -1; y--)
        if (left[y + 1] < 0)
            left[y + 1] = left[y + 2];
    for (int x = 0; x < 2 * N; x++)
        if (top[x] < 0)
            top[x] = x ? top[x - 1] : left[0];
    out[0] = left[0];
    for (int x = 0; x < 2 * N; x++)
        out[1 + x] = top[x];
    for (int y = 0; y < 2 * N; y++)
        out[2 * N + 1 + y] = left[y + 1];
    return out;
}

struct UnitLayout
{
    const char* name;
    int unitWidth, unitHeight;
};

} // namespace

TEST(IntraReferenceSamples, SubstitutionMatchesTheStandardOverRandomLayouts)
{
    const UnitLayout layouts[] = { { "luma", 4, 4 }, { "4:2:0 chroma", 2, 2 }, { "4:2:2 chroma", 2, 4 } };
    testsupport::Random rng(19);
    const int stride = 200;
    std::vector<pixel> plane(stride * 200);
    for (pixel& p : plane)
        p = (pixel)rng.range(0, 255);
    const pixel* origin = plane.data() + 70 * stride + 70;

    for (const UnitLayout& layout : layouts)
        for (int log2N = 2; log2N <= 5; log2N++)
        {
            int N = 1 << log2N;
            if (N < layout.unitWidth || N < layout.unitHeight)
                continue;
            for (int trial = 0; trial < 200; trial++)
            {
                Predict::IntraNeighbors n;
                n.log2TrSize = log2N;
                n.unitWidth = layout.unitWidth;
                n.unitHeight = layout.unitHeight;
                n.aboveUnits = 2 * N / layout.unitWidth;
                n.leftUnits = 2 * N / layout.unitHeight;
                n.totalUnits = n.aboveUnits + n.leftUnits + 1;
                // Trials 0 and 1: none and all available; then sparse to dense.
                int density = trial < 2 ? trial * 100 : rng.range(0, 100);
                n.numAvailable = 0;
                for (int u = 0; u < n.totalUnits; u++)
                {
                    n.unitAvailable[u] = rng.range(0, 99) < density;
                    n.numAvailable += n.unitAvailable[u];
                }
                pixel dst[258];
                memset(dst, 0xEE, sizeof(dst));
                Predict::fillReferenceSamples(origin, stride, n, dst);
                std::vector<int> expected = referenceModel(origin, stride, n);
                for (int i = 0; i < 4 * N + 1; i++)
                    ASSERT_EQ(dst[i], expected[i]) << layout.name << " N " << N << " trial " << trial << " sample " << i;
                EXPECT_EQ(dst[4 * N + 1], 0xEE) << "wrote past the array";
            }
        }
}

// Availability read from the CTU records: what is coded before the TU, and
// under constrained intra only intra CUs.
TEST(IntraNeighbours, AvailabilityFollowsCodedAreaAndConstrainedIntra)
{
    cutest::CtuPicture pic(128, 128, 64);
    ASSERT_TRUE(pic.created);
    CUData& left = pic.ctu(0);
    CUData& current = pic.ctu(1);
    memset(left.predMode, MODE_INTRA, left.numPartitions);

    Predict::IntraNeighbors n;
    // A 32x32 TU at the CTU's top-left corner (tuDepth 1 of the 64x64 CU).
    Predict::initIntraNeighbors(current, 0, 1, true, &n);
    EXPECT_EQ(n.log2TrSize, 5);
    EXPECT_EQ(n.leftUnits, 16);
    EXPECT_EQ(n.aboveUnits, 16);
    EXPECT_EQ(n.totalUnits, 33);
    // Picture top: no corner, above or above-right; left and below-left are
    // in the left CTU, which is coded.
    EXPECT_EQ(n.numAvailable, 16);
    for (int u = 0; u < 33; u++)
        EXPECT_EQ(n.unitAvailable[u], u < 16) << u;

    // The lower-left 32x32 TU: its below-left lies below the CTU row.
    Predict::initIntraNeighbors(current, 128, 1, true, &n);
    // Left, corner, above and above-right are coded (earlier in z-order).
    EXPECT_EQ(n.numAvailable, 8 + 1 + 8 + 8);
    for (int u = 0; u < 33; u++)
        EXPECT_EQ(n.unitAvailable[u], u >= 8) << u;

    // Constrained intra in a P slice: an inter neighbour counts as missing.
    pic.pps.constrainedIntraPred = true;
    memset(left.predMode, MODE_INTER, left.numPartitions / 2);
    Predict::initIntraNeighbors(current, 0, 1, true, &n);
    EXPECT_EQ(n.numAvailable, 8) << "the upper half of the left CTU is inter";
    for (int u = 0; u < 33; u++)
        EXPECT_EQ(n.unitAvailable[u], u < 8) << u;

    // 4:2:0 chroma of the same TU: 16x16 chroma, 2x2 units.
    pic.pps.constrainedIntraPred = false;
    Predict::initIntraNeighbors(current, 0, 1, false, &n);
    EXPECT_EQ(n.log2TrSize, 4);
    EXPECT_EQ(n.unitWidth, 2);
    EXPECT_EQ(n.leftUnits, 16);
    EXPECT_EQ(n.numAvailable, 16);
}
