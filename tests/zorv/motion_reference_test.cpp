// Weighted reference planes, built band by band behind the reconstruction.
#include "tests/zorv/motion_testutil.h"
#include "zorv/encoder/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace zorv;
using namespace motiontest;

namespace {

// Checks MotionReference against a plain model: reconSample gives each plane its own random
// texture, weighted computes what one sample must become, and the fixture's helpers compare bands
// and margins. The weighted tests build a ReconPicture, set the WeightParams, call init, then call
// applyWeight with a CTU row, the row count, the slice's last row and the slice number. init
// decides which planes leave the reconstruction and clears the slice counts; applyWeight fills
// rows and advances them. The reference keeps a pointer to the picture, so the picture is declared
// first and outlives it.
int reconSample(int plane, int x, int y) { return randomTexture(500 + plane, x, y); }

// The weighting of one sample, written from the standard's formula.
int weighted(int s, const WeightParam& w)
{
    const int d = (int)w.log2WeightDenom;
    // A denominator of 0 gets no rounding term, since d - 1 would be a negative shift count. With
    // d = 5, weight 41 and offset -7, a sample of 100 gives (4100 + 16) >> 5 = 128, then 121.
    const int round = d ? 1 << (d - 1) : 0;
    const int v = ((s * w.weight + round) >> d) + w.offset;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The helpers use fatal assertions, so a mismatch ends the helper at its first bad sample while
// the calling test goes on.
class WeightedReference : public ::testing::Test
{
protected:
    WeightedReference() { setupKernels(); }

    // Plane c of ref against the weighted reconstruction over rows
    // [y0, y1) of the plane, with the side margins of those rows.
    static void expectBand(const ReconPicture& rec, const MotionReference& ref, int c, const WeightParam& w, int y0,
                           int y1)
    {
        const int mx = rec.marginX(c), pw = rec.planeWidth(c), stride = rec.stride(c);
        for (int y = y0; y < y1; y++)
            for (int x = -mx; x < pw + mx; x++)
            {
                // Margin positions expect the weighted edge sample: in a plane 64 wide, x = 70 is
                // compared with column 63 and x = -3 with column 0.
                const int sx = std::min(std::max(x, 0), pw - 1);
                ASSERT_EQ(weighted(rec.at(c, sx, y), w), ref.fpelPlane[c][y * stride + x])
                    << "plane " << c << " at " << x << "," << y;
            }
    }
    // The rows above and below the plane repeat its first and last rows.
    static void expectMarginRows(const ReconPicture& rec, const MotionReference& ref, int c)
    {
        const int mx = rec.marginX(c), my = rec.marginY(c), stride = rec.stride(c), ph = rec.planeHeight(c);
        // Both pointers start at the left margin, so the side margins are compared too. This
        // checks repetition alone; the values in the two edge rows are checked by expectBand.
        const pixel* first = ref.fpelPlane[c] - mx;
        const pixel* last = ref.fpelPlane[c] + (ph - 1) * stride - mx;
        for (int y = 1; y <= my; y++)
        {
            ASSERT_EQ(0, memcmp(first - y * stride, first, stride)) << "plane " << c << " row -" << y;
            ASSERT_EQ(0, memcmp(last + y * stride, last, stride)) << "plane " << c << " row +" << y;
        }
    }
};

// Weight 1 << d with offset 0 gives back the sample: for d = 3, (8 * s + 4) >> 3 is s. The planes
// must still be separate storage, because the present flag selects weighting, not the weight's
// value.
TEST_F(WeightedReference, IdentityWeightsReproduceTheReconstruction)
{
    ReconPicture rec(128, 96, Chroma420, 32, reconSample);
    rec.param.subme = 3;
    for (uint32_t d = 0; d < 8; d++)
    {
        WeightParam w[3];
        for (int c = 0; c < 3; c++)
            w[c].set(d, 1 << d, 0, true);
        MotionReference ref;
        ASSERT_EQ(0, ref.init(&rec.pic, w, rec.param));
        ASSERT_TRUE(ref.isWeighted);
        ref.applyWeight(2, 3, 2, 0);
        for (int c = 0; c < 3; c++)
        {
            ASSERT_NE(rec.pic.planeOrigin[c], ref.fpelPlane[c]);
            for (int y = 0; y < rec.planeHeight(c); y++)
                ASSERT_EQ(0, memcmp(&rec.at(c, 0, y), ref.fpelPlane[c] + y * rec.stride(c), rec.planeWidth(c)))
                    << d << " " << c << " " << y;
        }
    }
}

// Picture heights of a part CTU row at the bottom (96 + 16, 96 with CTU 32
// is whole) and of whole rows.
class WeightedBands : public WeightedReference, public ::testing::WithParamInterface<int>
{};

// Height 112 gives four CTU rows, the last with 16 luma lines; height 16 gives one row, whose
// single call must weight everything. Before the last call the count equals the row passed in, so
// row 0 of a taller picture weights nothing yet.
TEST_P(WeightedBands, EachCallWeightsTheRowsAboveItsTarget)
{
    const int height = GetParam();
    const int ctu = 32;
    ReconPicture rec(96, height, Chroma420, ctu, reconSample);
    rec.param.subme = 4;
    WeightParam w[3];
    w[0].set(5, 41, -7, true);
    w[1].set(3, 11, 20, true);
    w[2].set(0, 1, 10, true);
    MotionReference ref;
    ASSERT_EQ(0, ref.init(&rec.pic, w, rec.param));
    const uint32_t rows = (height + ctu - 1) / ctu;

    for (uint32_t finished = 0; finished < rows; finished++)
    {
        ref.applyWeight(finished, rows, rows - 1, 0);
        EXPECT_EQ((int32_t)(finished == rows - 1 ? rows : finished), ref.sliceWeightedRows[0]);
        for (int c = 0; c < 3; c++)
        {
            const int bandRows = c ? ctu / 2 : ctu;
            const int y1 = finished == rows - 1 ? rec.planeHeight(c) : (int)finished * bandRows;
            expectBand(rec, ref, c, w[c], 0, y1);
        }
    }
    for (int c = 0; c < 3; c++)
        expectMarginRows(rec, ref, c);
}

INSTANTIATE_TEST_SUITE_P(Heights, WeightedBands, ::testing::Values(16, 32, 96, 112, 128));

// Counts are absolute picture rows, so slice 1 ends at 4 although it owns two rows.
TEST_F(WeightedReference, SlicesKeepTheirOwnCounts)
{
    ReconPicture rec(64, 128, Chroma420, 32, reconSample);
    rec.param.subme = 1;
    rec.param.slices = 2;
    WeightParam w[3];
    w[0].set(4, 20, 3, true);
    w[1].set(4, 16, 0, false);
    w[2].set(4, 16, 0, false);
    MotionReference ref;
    ASSERT_EQ(0, ref.init(&rec.pic, w, rec.param));
    // Slice 0: rows 0 and 1; slice 1: rows 2 and 3. Reaching its last row,
    // a slice weights that row too: no later call of its own would, and
    // the other slice's calls come at no fixed time.
    ref.applyWeight(1, 4, 1, 0);
    EXPECT_EQ(2, ref.sliceWeightedRows[0]);
    EXPECT_EQ(0, ref.sliceWeightedRows[1]);
    expectBand(rec, ref, 0, w[0], 0, 64);

    // Nothing beyond the slice's count: the call leaves the planes alone.
    ref.fpelPlane[0][5] ^= 0xFF;
    // Sample 5 of row 0 has just been inverted. Weighting that row again would restore it, so the
    // inverted value must survive this call.
    ref.applyWeight(3, 4, 1, 0);
    EXPECT_EQ(2, ref.sliceWeightedRows[0]);
    EXPECT_EQ((pixel)(weighted(rec.at(0, 5, 0), w[0]) ^ 0xFF), ref.fpelPlane[0][5]);

    // Slice 1 starts from row 0 of the picture and ends the planes.
    ref.applyWeight(3, 4, 3, 1);
    EXPECT_EQ(4, ref.sliceWeightedRows[1]);
    // This can pass only if the inverted sample was overwritten, which shows that slice 1 weights
    // slice 0's rows again.
    expectBand(rec, ref, 0, w[0], 0, 128);
    expectMarginRows(rec, ref, 0);

    // A new frame starts every count again.
    ASSERT_EQ(0, ref.init(&rec.pic, w, rec.param));
    EXPECT_EQ(0, ref.sliceWeightedRows[0]);
    EXPECT_EQ(0, ref.sliceWeightedRows[1]);
}

struct PlaneCase
{
    const char* name;
    int csp;
    int subme;
    bool lumaPresent;
    bool weightedPlanes[3];
};

class WeightedPlanes : public WeightedReference, public ::testing::WithParamInterface<PlaneCase>
{};

// Luma follows its present flag; chroma, present in these cases, is weighted at subme 3 but not at
// 2. Planes left out must keep pointing at the reconstruction itself.
TEST_P(WeightedPlanes, OnlyPresentPlanesTheRefinementComparesAreWeighted)
{
    const PlaneCase pc = GetParam();
    ReconPicture rec(64, 64, pc.csp, 32, reconSample);
    rec.param.subme = pc.subme;
    WeightParam w[3];
    w[0].set(6, 50, 5, pc.lumaPresent);
    w[1].set(2, 5, -3, true);
    w[2].set(2, 3, 8, true);
    MotionReference ref;
    ASSERT_EQ(0, ref.init(&rec.pic, w, rec.param));
    EXPECT_TRUE(ref.isWeighted);
    ref.applyWeight(1, 2, 1, 0);
    const int planes = pc.csp == Chroma400 ? 1 : 3;
    for (int c = 0; c < planes; c++)
    {
        if (pc.weightedPlanes[c])
        {
            EXPECT_NE(rec.pic.planeOrigin[c], ref.fpelPlane[c]) << c;
            expectBand(rec, ref, c, w[c], 0, rec.planeHeight(c));
        }
        else
            EXPECT_EQ(rec.pic.planeOrigin[c], ref.fpelPlane[c]) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedPlanes,
    ::testing::Values(PlaneCase{ "LowSubmeLumaOnly", Chroma420, 2, true, { true, false, false } },
                      PlaneCase{ "MonochromeLumaOnly", Chroma400, 5, true, { true, false, false } },
                      PlaneCase{ "ChromaWithoutLuma", Chroma420, 3, false, { false, true, true } },
                      PlaneCase{ "All444", Chroma444, 3, true, { true, true, true } }),
    [](const testing::TestParamInfo<PlaneCase>& i) { return std::string(i.param.name); });

// With a null weight array init alone is enough: the planes are the picture's own memory, so no
// applyWeight follows.
TEST_F(WeightedReference, WithoutWeightsThePlanesAreTheReconstruction)
{
    ReconPicture rec(64, 64, Chroma420, 32, reconSample);
    MotionReference ref;
    ASSERT_EQ(0, ref.init(&rec.pic, nullptr, rec.param));
    EXPECT_FALSE(ref.isWeighted);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(rec.pic.planeOrigin[c], ref.fpelPlane[c]);
    EXPECT_EQ(rec.pic.stride, ref.lumaStride);
    EXPECT_EQ(rec.pic.strideC, ref.chromaStride);
    EXPECT_EQ(&rec.pic, ref.reconPic);
}

} // namespace
