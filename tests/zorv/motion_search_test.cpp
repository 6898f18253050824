// The six integer methods with every refinement level on planes whose motion
// is known: full-sample and fractional shifts of a smooth texture, and
// random texture for the methods that search a whole box.
#include "tests/zorv/motion_testutil.h"
#include "zorv/encoder/motion.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace zorv;
using namespace motiontest;

namespace {

const char* const methodNames[6] = { "dia", "hex", "umh", "star", "sea", "full" };

// Positions a refinement level can reach from the full-sample start (offset
// 0, in quarter samples): its half-sample then quarter-sample iterations,
// four (axis) or eight directions each.
bool reachable(int level, MV target)
{
    static const int hpelIters[8] = { 1, 1, 1, 2, 2, 1, 2, 2 };
    static const int qpelIters[8] = { 0, 1, 1, 1, 2, 1, 1, 2 };
    const int dirs = level >= 5 ? 8 : 4;
    static const int dx[8] = { 0, 0, -1, 1, -1, -1, 1, 1 };
    static const int dy[8] = { -1, 1, 0, 0, -1, 1, -1, 1 };
    std::set<std::pair<int, int>> r = { { 0, 0 } };
    auto grow = [&](int iters, int scale) {
        for (int i = 0; i < iters; i++)
        {
            std::set<std::pair<int, int>> next = r;
            for (auto p : r)
                for (int d = 0; d < dirs; d++)
                    next.insert({ p.first + scale * dx[d], p.second + scale * dy[d] });
            r = next;
        }
    };
    grow(hpelIters[level], 2);
    grow(qpelIters[level], 1);
    return r.count({ target.x, target.y }) != 0;
}

struct SearchScene
{
    static const int W = 160, H = 128, M = 64;
    TestPlane ref{ W, H, M, M };
    TestPlane src{ W, H, M, M };
    ReferencePlanes planes;
    MotionEstimate me;

    SearchScene()
    {
        setupKernels();
        MotionEstimate::initScales();
        EXPECT_TRUE(me.init(Chroma400));
        EXPECT_TRUE(me.setQP(12));
        planes = lumaReference(ref);
    }

    // The source block at (bx, by) is the reference displaced by qmv.
    void shiftSource(int bx, int by, int w, int h, MV qmv)
    {
        interpolateLuma(ref, bx, by, qmv, w, h, &src.at(bx, by), src.stride());
    }

    void bind(int bx, int by, int w, int h, int method, int level)
    {
        me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, w, h, method, level);
    }
};

struct ShiftCase
{
    const char* name;
    MV shift;  // quarter samples
};

class SmoothShift : public ::testing::TestWithParam<int>
{};

TEST_P(SmoothShift, EveryMethodFindsFullAndReachableFractionalShifts)
{
    const int method = GetParam();
    const ShiftCase cases[] = {
        { "full", MV(4 * 7, -4 * 5) },
        { "quarter", MV(4 * 6 + 1, -4 * 3) },
        { "half", MV(4 * 5 + 2, 4 * 4) },
        { "half diagonal", MV(-4 * 6 + 2, 4 * 3 - 2) },
        { "quarter diagonal", MV(4 * 6 + 1, -4 * 3 - 1) },
    };
    SearchScene s;
    s.ref.fill(smoothTexture);
    s.src.fill([](int, int) { return 0; });
    const int bx = 64, by = 48;
    const MV mvmin(-24, -24), mvmax(24, 24);
    IntegralPlanes integral(s.ref);

    for (const ShiftCase& c : cases)
    {
        s.shiftSource(bx, by, 16, 16, c.shift);
        const MV nearest((int16_t)((c.shift.x + 2) >> 2), (int16_t)((c.shift.y + 2) >> 2));
        const MV offset((int16_t)(c.shift.x - 4 * nearest.x), (int16_t)(c.shift.y - 4 * nearest.y));
        for (int level = 0; level <= 7; level++)
        {
            s.bind(bx, by, 16, 16, method, level);
            for (int k = 0; k < 12; k++)
                s.me.integralPlanes[k] = integral.at(k, bx, by);
            MV out;
            const int cost = s.me.motionEstimate(&s.planes, mvmin, mvmax, MV(), 0, nullptr, 16, out, 1);
            SCOPED_TRACE(testing::Message() << methodNames[method] << " level " << level << " " << c.name);
            if (reachable(level, offset))
            {
                EXPECT_EQ(c.shift, out) << out.x << "," << out.y;
                EXPECT_EQ(s.me.mvCost(c.shift), cost);
            }
            else
                EXPECT_NE(c.shift, out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, SmoothShift, ::testing::Range(0, 6),
                         [](const testing::TestParamInfo<int>& i) { return std::string(methodNames[i.param]); });

struct BoxShape
{
    int w, h;
};

class RandomBox : public ::testing::TestWithParam<BoxShape>
{};

// A window of 32 x 33 positions, which the successive elimination covers
// whole (its columns go to the kernel in fours).
TEST_P(RandomBox, ExhaustiveAndEliminationFindShiftsAnywhereAndAgreeWithNoise)
{
    const BoxShape shape = GetParam();
    SearchScene s;
    s.ref.fill([](int x, int y) { return randomTexture(7, x, y); });
    IntegralPlanes integral(s.ref);
    const int bx = 64, by = 48;
    const MV mvmin(-16, -16), mvmax(15, 16);
    const MV shifts[] = { MV(-16, -16), MV(15, 16), MV(15, -16), MV(-16, 16), MV(3, -7), MV(0, 0), MV(-9, 12) };

    auto search = [&](int method, MV& out) {
        s.bind(bx, by, shape.w, shape.h, method, 2);
        for (int k = 0; k < 12; k++)
            s.me.integralPlanes[k] = integral.at(k, bx, by);
        return s.me.motionEstimate(&s.planes, mvmin, mvmax, MV(), 0, nullptr, 16, out, 1);
    };

    for (MV shift : shifts)
    {
        const MV q((int16_t)(4 * shift.x), (int16_t)(4 * shift.y));
        s.shiftSource(bx, by, shape.w, shape.h, q);
        for (int method : { ME_SEA, ME_FULL })
        {
            MV out;
            const int cost = search(method, out);
            EXPECT_EQ(q, out) << methodNames[method] << " " << shift.x << "," << shift.y;
            EXPECT_EQ(s.me.mvCost(q), cost) << methodNames[method];
        }
        // With noise the two still agree.
        for (int y = 0; y < shape.h; y++)
            for (int x = 0; x < shape.w; x++)
            {
                pixel& p = s.src.at(bx + x, by + y);
                p = (pixel)std::min(255, std::max(0, p + randomTexture(99, x, y) / 8 - 16));
            }
        MV outSea, outFull;
        const int costSea = search(ME_SEA, outSea);
        const int costFull = search(ME_FULL, outFull);
        EXPECT_EQ(outFull, outSea) << shift.x << "," << shift.y;
        EXPECT_EQ(costFull, costSea);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomBox,
                         ::testing::Values(BoxShape{ 8, 8 }, BoxShape{ 16, 16 }, BoxShape{ 32, 32 }, BoxShape{ 16, 8 },
                                           BoxShape{ 8, 16 }, BoxShape{ 4, 4 }),
                         [](const testing::TestParamInfo<BoxShape>& i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

} // namespace
