/*
 * Checks the half-size luma planes and cost arrays derived from a padded picture. A test creates a
 * PicYuv, creates the Lowres from its geometry, fills the picture and calls init, which builds
 * four planes at different sample offsets and resets the results of the previous picture. Expected
 * samples are recomputed from the source pattern, with coordinates clamped to the real picture.
 * Which arrays exist depends on the number of B-frames, on adaptive quantisation and on the
 * quantisation group size, so those are tested as a parameter grid.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "tests/zorv/picture_testutil.h"
#include "zorv/zorv.h"

using namespace zorv;
using zorv_test::makeParam;

namespace {

class LowresTest : public ::testing::Test
{
protected:
    // Runs before the first test of each suite that uses this fixture, since init works through
    // the primitives table.
    static void SetUpTestSuite()
    {
        zorv_param p = makeParam(64, 64);
        zorv_setup_primitives(&p);
    }

    Lowres lowres;
    PicYuv pic;

    // The destructor calls destroy even when a test stopped before create, so the pointers have to
    // start as null. The cast to void* avoids the compiler's warning about memset on a class type.
    LowresTest() { memset(static_cast<void*>(&lowres), 0, sizeof(lowres)); }
    ~LowresTest() override
    {
        lowres.destroy();
        pic.destroy();
    }
};

TEST_F(LowresTest, GeometryOf1080p)
{
    // 1080 lines are padded to 1088, so the half-size plane is 960 x 544, or 120 x 68 blocks of
    // 8x8. At full size the same block size gives 240 x 136.
    zorv_param p = makeParam(1920, 1080);
    ASSERT_TRUE(pic.create(&p));
    ASSERT_TRUE(lowres.create(pic, 3, true, 32));
    EXPECT_TRUE(lowres.isLowres);
    EXPECT_EQ(lowres.maxBlocksInRow, 120u);
    EXPECT_EQ(lowres.maxBlocksInCol, 68u);
    EXPECT_EQ(lowres.maxBlocksInRowFullRes, 240u);
    EXPECT_EQ(lowres.maxBlocksInColFullRes, 136u);
    EXPECT_EQ(lowres.width, 960);
    EXPECT_EQ(lowres.lines, 544);
    EXPECT_EQ(lowres.lumaStride, 1152);
    EXPECT_EQ(lowres.numQpBlocks(32), 8160u);
    EXPECT_EQ(lowres.numQpBlocks(8), 32640u);
    // The stride is 960 + 2 * 96 = 1152 and the height 544 + 2 * 80 = 704. The planes lie one
    // after another in one buffer, and a plane's origin is 80 rows down and 96 samples in.
    const uint32_t planeSize = 1152 * (544 + 160);
    EXPECT_EQ(lowres.planeBuffer[3], lowres.planeBuffer[0] + 3 * planeSize);
    EXPECT_EQ(lowres.lowresPlane[1], lowres.planeBuffer[1] + 80 * 1152 + 96);
    EXPECT_EQ(lowres.bframes, 3);
}

struct ArrayCase
{
    int bframes;
    bool aq;
    uint32_t qgSize;
};

// googletest finds this overload by its name and prints the parameters in failure messages instead
// of raw bytes.
void PrintTo(const ArrayCase& c, std::ostream* os)
{
    *os << "bframes " << c.bframes << (c.aq ? " aq" : "") << " qg " << c.qgSize;
}

// LowresTest already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class LowresArrays : public LowresTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(LowresArrays, ExistForTheDistancesAndOptionsAsked)
{
    const ArrayCase c = GetParam();
    zorv_param p = makeParam(256, 128);
    ASSERT_TRUE(pic.create(&p));
    ASSERT_TRUE(lowres.create(pic, c.bframes, c.aq, c.qgSize));
    for (int i = 0; i < LOWRES_COST_DIST; i++)
        for (int j = 0; j < LOWRES_COST_DIST; j++)
        {
            // Costs are kept for indices 0 to bframes + 1 in both dimensions: 3 B-frames give 5 x
            // 5 = 25 pairs. The vectors below stop one earlier, at index bframes.
            const bool expected = i <= c.bframes + 1 && j <= c.bframes + 1;
            EXPECT_EQ(lowres.rowSatds[i][j] != nullptr, expected) << i << "," << j;
            EXPECT_EQ(lowres.lowresCosts[i][j] != nullptr, expected) << i << "," << j;
        }
    for (int i = 0; i < LOWRES_MV_DIST; i++)
        for (int l = 0; l < 2; l++)
        {
            EXPECT_EQ(lowres.mvs[l][i] != nullptr, i <= c.bframes);
            EXPECT_EQ(lowres.mvCosts[l][i] != nullptr, i <= c.bframes);
        }
    EXPECT_EQ(lowres.qpAqOffset != nullptr, c.aq);
    EXPECT_EQ(lowres.qpCuTreeOffset != nullptr, c.aq);
    EXPECT_EQ(lowres.qpAqMotionOffset != nullptr, c.aq);
    EXPECT_EQ(lowres.invQscaleFactor != nullptr, c.aq);
    EXPECT_EQ(lowres.blockVariance != nullptr, c.aq);
    // The 8x8 factors need both conditions; the case with qgSize 8 but no adaptive quantisation
    // must not have them.
    EXPECT_EQ(lowres.invQscaleFactor8x8 != nullptr, c.aq && c.qgSize == 8);
    EXPECT_NE(lowres.propagateCost, nullptr);
    EXPECT_NE(lowres.intraCost, nullptr);
    EXPECT_NE(lowres.intraMode, nullptr);
    if (c.aq)
    {
        // Zeroed, and as long as the quantisation grid.
        const uint32_t n = lowres.numQpBlocks(c.qgSize);
        // At 256x128 this is 16 x 8 = 128 entries for qgSize 16 or 32, and 32 x 16 = 512 for 8.
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(lowres.qpAqOffset[i], 0.0);
    }
}

// The case with 16 B-frames reaches index 17 of the cost arrays and index 16 of the vectors.
INSTANTIATE_TEST_SUITE_P(Options, LowresArrays,
    ::testing::Values(ArrayCase{0, false, 32}, ArrayCase{3, true, 8}, ArrayCase{3, true, 32},
                      ArrayCase{16, true, 16}, ArrayCase{1, false, 8}));

// The product term keeps the pattern from being a plain ramp, so a plane built from the wrong
// sample position is likely to differ.
uint32_t pattern(int x, int y) { return (uint32_t)((x * 7 + y * 13 + (x * y) % 11) & 0xFF); }

// Averages two pairs, then their results, rounding up each time. This is not the plain mean of
// four: F(0, 1, 0, 0) is 1, while (0 + 1 + 0 + 0 + 2) >> 2 is 0. The pairing therefore matters
// too.
inline int F(int a, int b, int c, int d) { return ((((a + b + 1) >> 1) + ((c + d + 1) >> 1) + 1) >> 1); }

TEST_F(LowresTest, InitBuildsPlanesFromTheWholePaddedPicture)
{
    // 1900 x 1060 coded at 1920 x 1088 with a minimum CU of 32: the
    // downscaling reads up to column 1920 and row 1088.
    zorv_param p = makeParam(1920, 1088, 1, 64, 32);
    ASSERT_TRUE(pic.create(&p));
    // Fills the buffer, margins included, with a known value, so that a sample left unwritten by
    // the copy or by init shows up as a wrong average.
    memset(pic.planeBuffer[0], 0xEE, pic.stride * (1088 + 2 * pic.lumaMarginY));
    ASSERT_TRUE(lowres.create(pic, 2, false, 32));

    const int w = 1900, h = 1060;
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            y[r * w + c] = (uint8_t)pattern(c, r);
    zorv_picture in;
    memset(&in, 0, sizeof(in));
    in.bitDepth = 8;
    in.colorSpace = 1;
    in.planes[0] = y.data();
    in.planes[1] = u.data();
    in.planes[2] = v.data();
    in.stride[0] = w;
    in.stride[1] = in.stride[2] = w / 2;
    // 20 columns and 28 rows of padding bring 1900 x 1060 to the coded 1920 x 1088.
    pic.copyFromPicture(in, p, 20, 28);

    // Dirty the per-picture results of a previous picture.
    lowres.isKeyframe = lowres.isLastMiniGopB = true;
    lowres.bframesBefore = 2;
    lowres.plannedIndex = 9;
    lowres.costEst[1][0] = 500;
    lowres.costEstAq[1][0] = 600;
    lowres.rowSatds[3][3][0] = 7;
    lowres.mvs[1][2][0] = MV(3, 4);
    lowres.intraBlocks[3] = 12;
    lowres.weightedCostDelta[5] = 0.5;
    lowres.costRatio = 2.5;   // the CSV's I/P cost ratio of the picture before

    lowres.init(pic, 41);
    EXPECT_EQ(lowres.frameNum, 41);
    EXPECT_EQ(lowres.costRatio, 0.0);
    EXPECT_FALSE(lowres.isKeyframe);
    EXPECT_FALSE(lowres.isLastMiniGopB);
    EXPECT_EQ(lowres.bframesBefore, 0);
    EXPECT_EQ(lowres.plannedIndex, 0);
    for (int i = 0; i < LOWRES_COST_DIST; i++)
        for (int j = 0; j < LOWRES_COST_DIST; j++)
            EXPECT_EQ(lowres.costEst[i][j], -1);
    EXPECT_EQ(lowres.costEstAq[1][0], 600);   // no adaptive quantisation: left alone
    // Created with 2 B-frames, so indices 0 to 3 exist for the row costs and 0 to 2 for the
    // vectors.
    for (int i = 0; i <= 3; i++)
        for (int j = 0; j <= 3; j++)
            EXPECT_EQ(lowres.rowSatds[i][j][0], -1);
    for (int i = 0; i <= 2; i++)
    {
        EXPECT_EQ(lowres.mvs[0][i][0].x, 0x7FFF);
        EXPECT_EQ(lowres.mvs[1][i][0].x, 0x7FFF);
    }
    EXPECT_EQ(lowres.intraBlocks[3], 0);
    EXPECT_EQ(lowres.weightedCostDelta[5], 0.0);
    EXPECT_EQ(lowres.fpelPlane[0], lowres.lowresPlane[0]);

    // Padding and margin repeat the last real sample: column 1920 gives the value of column 1899,
    // row 1088 that of row 1059.
    auto full = [&](int c, int r) {
        return (int)pattern(c < w ? c : w - 1, r < h ? r : h - 1);
    };
    ASSERT_EQ(lowres.width, 960);
    ASSERT_EQ(lowres.lines, 544);
    const int s = lowres.lumaStride;
    for (int r = 0; r < lowres.lines; r++)
        for (int c = 0; c < lowres.width; c++)
        {
            // The planes start at (x, yy), one sample to the right, one down, and both. One
            // full-size sample is half a sample here, so planes 1 to 3 are the half-sample
            // positions. F pairs vertical neighbours first.
            const int x = 2 * c, yy = 2 * r;
            ASSERT_EQ(lowres.lowresPlane[0][r * s + c], F(full(x, yy), full(x, yy + 1), full(x + 1, yy), full(x + 1, yy + 1))) << c << "," << r;
            ASSERT_EQ(lowres.lowresPlane[1][r * s + c], F(full(x + 1, yy), full(x + 1, yy + 1), full(x + 2, yy), full(x + 2, yy + 1))) << c << "," << r;
            ASSERT_EQ(lowres.lowresPlane[2][r * s + c], F(full(x, yy + 1), full(x, yy + 2), full(x + 1, yy + 1), full(x + 1, yy + 2))) << c << "," << r;
            ASSERT_EQ(lowres.lowresPlane[3][r * s + c], F(full(x + 1, yy + 1), full(x + 1, yy + 2), full(x + 2, yy + 1), full(x + 2, yy + 2))) << c << "," << r;
        }

    // Margins replicate the edges, corners included.
    for (int i = 0; i < 4; i++)
    {
        const pixel* pl = lowres.lowresPlane[i];
        const int mx = (int)pic.lumaMarginX, my = (int)pic.lumaMarginY;
        EXPECT_EQ(pl[-my * s - mx], pl[0]);
        EXPECT_EQ(pl[(lowres.lines - 1 + my) * s + lowres.width - 1 + mx],
                  pl[(lowres.lines - 1) * s + lowres.width - 1]);
        EXPECT_EQ(pl[10 * s - mx], pl[10 * s]);
    }
}

TEST_F(LowresTest, InitResetsAdaptiveQuantisationEstimates)
{
    zorv_param p = makeParam(64, 64);
    ASSERT_TRUE(pic.create(&p));
    ASSERT_TRUE(lowres.create(pic, 1, true, 16));
    // create does not promise the picture's contents, so init gets defined samples to read.
    memset(pic.planeBuffer[0], 0, pic.stride * (64 + 2 * pic.lumaMarginY));
    lowres.costEstAq[2][1] = 77;
    lowres.init(pic, 0);
    EXPECT_EQ(lowres.costEstAq[2][1], -1);
    // Lies far beyond the indices that 1 B-frame needs, so the whole table is reset and not just
    // the part in use.
    EXPECT_EQ(lowres.costEstAq[17][17], -1);
}

} // namespace
