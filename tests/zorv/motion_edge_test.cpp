// Searches at the picture edges: blocks in every corner and along every
// edge, pulled outwards by their content, with the lookahead's window (one
// block beyond the grid) and with windows clipped to the picture. The planes
// have exactly the margins the search may read (under AddressSanitizer
// anything beyond them is poisoned), and the vectors stay within the reach
// the search rules allow.
#include "tests/zorv/motion_testutil.h"
#include "zorv/encoder/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace zorv;
using namespace motiontest;

namespace {

// How far a method's integer result may lie beyond the window, in samples:
// the diamond one, the hexagon three (a last move of two and the square
// step), the multi-hexagon's fixed groups four in either direction (two
// diamond steps, then a group of reach two), the others (whose every
// point is tested against the window) none.
int reachX(int method)
{
    static const int r[6] = { 1, 3, 4, 0, 0, 0 };
    return r[method];
}
int reachY(int method) { return method == ME_UMH ? 4 : 0; }

// The refinement's horizontal reach in quarter samples: two per half-sample
// iteration and one per quarter-sample iteration. Levels with two
// iterations of a kind go beyond one sample.
const int subpelReach[8] = { 2, 3, 3, 5, 6, 3, 5, 6 };

struct EdgeCase
{
    bool lowres;
    bool beyondGrid;   // the lookahead's window, else clipped to the picture
};

class PictureEdges : public ::testing::TestWithParam<EdgeCase>
{};

TEST_P(PictureEdges, VectorsStayInReachAndNothingBeyondTheMarginsIsRead)
{
    setupKernels();
    MotionEstimate::initScales();
    const EdgeCase ec = GetParam();
    const int block = ec.lowres ? 8 : 16;
    const int W = ec.lowres ? 48 : 64, H = ec.lowres ? 32 : 48;
    const int E = ec.beyondGrid ? block : 0;  // how far the window goes beyond the picture

    MotionEstimate me;
    ASSERT_TRUE(me.init(Chroma400));
    ASSERT_TRUE(me.setQP(12));

    for (int method = 0; method < 6; method++)
    {
        // Half-resolution planes are read one sample beyond the vector (the
        // quarter-sample average); full-resolution ones through the 8-tap
        // filter, 3 before and 4 after, with up to 1.5 samples of refinement
        // sideways. Vertically the refinement stays in the window, so its
        // filter reads 3 rows beyond it; the hexagon's rows reach 2.
        const int mx = E + reachX(method) + (ec.lowres ? 1 : 5);
        const int my = E + std::max(reachY(method), ec.lowres ? 2 : 3);
        std::vector<std::unique_ptr<TestPlane>> planes;
        for (int k = 0; k < 4; k++)
            planes.emplace_back(new TestPlane(W, H, mx, my));
        TestPlane src(W, H, mx, my);
        for (int k = 0; k < 4; k++)
            planes[k]->fill([k](int x, int y) { return smoothTexture(2 * x + (k & 1), 2 * y + (k >> 1)); });

        ReferencePlanes ref;
        if (ec.lowres)
        {
            for (int k = 0; k < 4; k++)
                ref.lowresPlane[k] = planes[k]->origin();
            ref.isLowres = true;
        }
        ref.fpelPlane[0] = planes[0]->origin();
        ref.lumaStride = planes[0]->stride();
        IntegralPlanes integral(*planes[0]);

        const int xs[3] = { 0, (W - block) / 2 / block * block, W - block };
        const int ys[3] = { 0, (H - block) / 2 / block * block, H - block };
        for (int xi = 0; xi < 3; xi++)
            for (int yi = 0; yi < 3; yi++)
            {
                if (xi == 1 && yi == 1)
                    continue;
                const int bx = xs[xi], by = ys[yi];
                // Content that matches best well outside the picture.
                const int pullX = xi == 0 ? -20 : xi == 2 ? 20 : 3, pullY = yi == 0 ? -20 : yi == 2 ? 20 : -3;
                src.fill([&](int x, int y) {
                    return smoothTexture(2 * (x + pullX), 2 * (y + pullY));
                });
                const MV mvmin = ec.beyondGrid ? MV((int16_t)(-bx - block), (int16_t)(-by - block))
                                               : MV((int16_t)-bx, (int16_t)-by);
                const MV mvmax = ec.beyondGrid ? MV((int16_t)(W - bx), (int16_t)(H - by))
                                               : MV((int16_t)(W - block - bx), (int16_t)(H - block - by));
                for (int level : { 1, 4, 7 })
                {
                    if (ec.lowres && level != 1)
                        continue;
                    me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, block, block,
                                   method, level);
                    for (int k = 0; k < 12; k++)
                        me.integralPlanes[k] = integral.at(k, bx, by);
                    const MV predictor((int16_t)(4 * pullX + 1), (int16_t)(4 * pullY - 2));
                    MV out;
                    me.motionEstimate(&ref, mvmin, mvmax, predictor, 0, nullptr, 16, out, 1);
                    SCOPED_TRACE(testing::Message() << "method " << method << " level " << level << " at " << bx
                                                    << "," << by << " vector " << out.x << "," << out.y);
                    EXPECT_GE(out.x, 4 * (mvmin.x - reachX(method)) - subpelReach[level]);
                    EXPECT_LE(out.x, 4 * (mvmax.x + reachX(method)) + subpelReach[level]);
                    EXPECT_GE(out.y, 4 * (mvmin.y - reachY(method)));
                    EXPECT_LE(out.y, 4 * (mvmax.y + reachY(method)));
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, PictureEdges,
                         ::testing::Values(EdgeCase{ true, true }, EdgeCase{ false, true }, EdgeCase{ false, false }),
                         [](const testing::TestParamInfo<EdgeCase>& i) {
                             return std::string(i.param.lowres ? "HalfResolution" : "FullResolution") +
                                    (i.param.beyondGrid ? "BeyondTheGrid" : "ClippedToThePicture");
                         });

} // namespace
