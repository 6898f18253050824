// Sub-sample measurements: the chroma term of full-resolution comparisons,
// the half-resolution costs of the lookahead's searches and the
// stand-alone vector refinement.
#include "tests/zorv/motion_testutil.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/motion.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zorv;
using namespace motiontest;

namespace {

int randomSample(int plane, int x, int y) { return randomTexture(31 + plane, x, y); }

struct ChromaCase
{
    int csp;
    const char* name;
};

class ChromaTerm : public ::testing::TestWithParam<ChromaCase>
{};

// subpelCompare adds both chroma planes' SATD against the chroma prediction
// the standard derives from the luma vector (1/8-sample chroma vector 2 mv /
// SubWidthC, 2 mv / SubHeightC).
TEST_P(ChromaTerm, MatchesTheStandardsChromaPrediction)
{
    setupKernels();
    const int csp = GetParam().csp;
    ReconPicture rec(128, 64, csp, 64, randomSample);
    ReferencePlanes ref;
    for (int c = 0; c < 3; c++)
        ref.fpelPlane[c] = rec.pic.planeOrigin[c];
    ref.reconPic = &rec.pic;
    ref.lumaStride = rec.pic.stride;
    ref.chromaStride = rec.pic.strideC;

    Yuv cu;
    ASSERT_TRUE(cu.create(64, csp));
    for (int c = 0; c < 3; c++)
    {
        const int side = c ? 64 >> cu.chromaShiftH : 64;
        const int rows = c ? 64 >> cu.chromaShiftV : 64;
        const int stride = c ? (int)cu.csize : 64;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < side; x++)
                cu.buf[c][y * stride + x] = (pixel)randomTexture(77 + c, x, y);
    }

    MotionEstimate me;
    ASSERT_TRUE(me.init(csp));
    ASSERT_TRUE(me.setQP(22));
    // CTU 1 (x 64), CU at partition 64 (x 32 within the CTU), PU at its origin.
    me.setSourcePU(cu, 1, 64, 0, 16, 16, ME_HEX, 3, true);
    ASSERT_TRUE(me.useChromaSatd);
    me.pelOffset = 96;  // the PU's luma offset from the picture origin

    const int subW = cu.chromaShiftH ? 2 : 1, subH = cu.chromaShiftV ? 2 : 1;
    const int cw = 16 / subW, ch = 16 / subH;
    const pixelcmp_t lumaSatd = primitives.partition[Shape16x16].satd;
    const pixelcmp_t chromaSatd = primitives.chromaFormat[csp].partition[Shape16x16].satd;
    const MV vectors[] = { MV(1, 0), MV(0, 1), MV(1, 1), MV(2, 2), MV(5, -3), MV(-7, 6), MV(8, -4), MV(3, 7), MV(0, 0) };
    for (MV v : vectors)
    {
        pixel pred[64 * 64];
        interpolateLuma(rec.pic.planeOrigin[0], rec.pic.stride, 96, 0, v, 16, 16, pred, 16);
        int expected = lumaSatd(cu.buf[0], 64, pred, 16);
        const int mvcx = 2 * v.x / subW, mvcy = 2 * v.y / subH;
        for (int c = 1; c < 3; c++)
        {
            interpolateChroma(rec.pic.planeOrigin[c], rec.pic.strideC, 96 / subW + (mvcx >> 3), (mvcy >> 3),
                              mvcx & 7, mvcy & 7, cw, ch, pred, cw);
            expected += chromaSatd(cu.buf[c], (int)cu.csize, pred, cw);
        }
        EXPECT_EQ(expected, me.subpelCompare(&ref, v, me.satdFn)) << GetParam().name << " " << v.x << "," << v.y;
    }

    // Without chroma wanted (or below level 3) only luma is compared.
    me.setSourcePU(cu, 1, 64, 0, 16, 16, ME_HEX, 2, true);
    EXPECT_FALSE(me.useChromaSatd);
    me.pelOffset = 96;
    pixel pred[16 * 16];
    interpolateLuma(rec.pic.planeOrigin[0], rec.pic.stride, 96, 0, MV(3, 1), 16, 16, pred, 16);
    EXPECT_EQ(lumaSatd(cu.buf[0], 64, pred, 16), me.subpelCompare(&ref, MV(3, 1), me.satdFn));
    cu.destroy();
}

INSTANTIATE_TEST_SUITE_P(Formats, ChromaTerm,
                         ::testing::Values(ChromaCase{ Chroma420, "i420" }, ChromaCase{ Chroma422, "i422" },
                                           ChromaCase{ Chroma444, "i444" }),
                         [](const testing::TestParamInfo<ChromaCase>& i) { return std::string(i.param.name); });

// On a half-resolution reference the searcher's cost is the SATD against
// the four half-sample planes: a half-sample position read directly, a
// quarter-sample one as the rounded average of the two half-sample
// positions around it.
TEST(HalfResolution, CostsComeFromTheFourHalfSamplePlanes)
{
    setupKernels();
    const int W = 64, H = 48, M = 32;
    TestPlane planes[4] = { { W, H, M, M }, { W, H, M, M }, { W, H, M, M }, { W, H, M, M } };
    for (int k = 0; k < 4; k++)
        planes[k].fill([k](int x, int y) { return randomTexture(200 + k, x, y); });
    TestPlane src(W, H, M, M);
    src.fill([](int x, int y) { return randomTexture(300, x, y); });

    ReferencePlanes ref;
    for (int k = 0; k < 4; k++)
        ref.lowresPlane[k] = planes[k].origin();
    ref.fpelPlane[0] = ref.lowresPlane[0];
    ref.isLowres = true;
    ref.lumaStride = planes[0].stride();

    // Half-sample grid position (hx, hy) of plane (hx & 1) | (hy & 1) << 1.
    auto halfSample = [&](int bx, int by, int hx, int hy, int x, int y) {
        const TestPlane& p = planes[(hx & 1) | ((hy & 1) << 1)];
        return (int)p.at(bx + (hx >> 1) + x, by + (hy >> 1) + y);
    };

    MotionEstimate me;
    ASSERT_TRUE(me.init(Chroma400));
    ASSERT_TRUE(me.setQP(12));
    int oddVectors = 0, evenVectors = 0;
    for (int trial = 0; trial < 40; trial++)
    {
        const int bx = 8 * (trial % 6 + 1), by = 8 * (trial % 4 + 1);
        const MV mvmin((int16_t)(-8 - bx), (int16_t)(-8 - by)), mvmax((int16_t)(W - bx), (int16_t)(H - by));
        MV predictor((int16_t)(trial * 5 % 23 - 11), (int16_t)(trial * 7 % 19 - 9));
        if (trial % 3 == 0)
        {
            // The source is a block of one half-sample plane, at a half-sample
            // vector given as the predictor.
            const int k = trial / 3 % 4, dx = trial % 5 - 2, dy = trial % 3 - 1;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    src.at(bx + x, by + y) = planes[k].at(bx + dx + x, by + dy + y);
            predictor = MV((int16_t)(2 * (2 * dx + (k & 1))), (int16_t)(2 * (2 * dy + (k >> 1))));
        }
        me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, 8, 8, ME_HEX, 1);
        MV out;
        const int cost = me.motionEstimate(&ref, mvmin, mvmax, predictor, 0, nullptr, 16, out, 1);

        pixel pred[8 * 8];
        const int hx0 = out.x >> 1, hx1 = (out.x + 1) >> 1, hy0 = out.y >> 1, hy1 = (out.y + 1) >> 1;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                pred[y * 8 + x] = (pixel)((halfSample(bx, by, hx0, hy0, x, y) + halfSample(bx, by, hx1, hy1, x, y) + 1) >> 1);
        EXPECT_EQ(primitives.partition[Shape8x8].satd(me.sourcePU.buf[0], 64, pred, 8) + me.mvCost(out), cost)
            << trial << ": " << out.x << "," << out.y;
        ((out.x | out.y) & 1 ? oddVectors : evenVectors)++;
    }
    EXPECT_GT(oddVectors, 0);
    EXPECT_GT(evenVectors, 0);
}

// refineMV measures at level 5 (eight directions) whatever level is bound:
// a diagonal quarter step, out of reach of level 1, is found.
TEST(RefineMV, RefinesAtLevelFiveWhateverTheBoundLevel)
{
    setupKernels();
    TestPlane ref(160, 128, 64, 64), src(160, 128, 64, 64);
    ref.fill(smoothTexture);
    const int bx = 64, by = 48;
    const MV shift(4 * 6 + 1, -4 * 3 - 1);
    interpolateLuma(ref, bx, by, shift, 16, 16, &src.at(bx, by), src.stride());
    ReferencePlanes planes = lumaReference(ref);

    MotionEstimate me;
    ASSERT_TRUE(me.init(Chroma400));
    ASSERT_TRUE(me.setQP(12));
    me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, 16, 16, ME_HEX, 1);
    MV refined;
    me.refineMV(&planes, MV(-24, -24), MV(24, 24), MV(4 * 6, -4 * 3), refined);
    EXPECT_EQ(shift, refined);
    MV searched;
    me.motionEstimate(&planes, MV(-24, -24), MV(24, 24), MV(4 * 6, -4 * 3), 0, nullptr, 16, searched, 1);
    EXPECT_NE(shift, searched);
    // A fractional predictor one full sample off is refined as well.
    me.refineMV(&planes, MV(-24, -24), MV(24, 24), MV(4 * 5 + 2, -4 * 3 + 1), refined);
    EXPECT_EQ(shift, refined);
}

} // namespace
