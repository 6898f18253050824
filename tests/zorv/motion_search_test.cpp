// The six integer methods with every refinement level on planes whose motion
// is known: full-sample and fractional shifts of a smooth texture, and
// random texture for the methods that search a whole box.
#include "tests/zorv/motion_testutil.h"
#include "zorv/encoder/motion.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// Predictor candidates, repeated or not, and every refinement level: the
// search returns the same vector and cost whatever the repeats, and the cost
// is the SATD of the block predicted at that vector (interpolated here from
// the standard's filters) plus its vector cost, so no stage re-costs a vector
// from samples of another one, not even the predictor's offered prediction.
TEST(SearchCandidates, RepeatsChangeNothingAndTheCostIsThatOfTheVector)
{
    SearchScene s;
    s.ref.fill([](int x, int y) { return randomTexture(11, x, y) / 2 + smoothTexture(x, y) / 2; });
    const int bx = 64, by = 48;
    const MV mvmin(-20, -20), mvmax(20, 20);
    struct Case
    {
        int w, h;
        MV shift;
    };
    const Case cases[] = { { 16, 16, MV(4 * 5 + 1, -4 * 3 - 1) }, { 8, 8, MV(-4 * 7 + 2, 4 * 2 + 3) },
                           { 32, 16, MV(4 * 2 + 3, 4 * 6 + 2) } };
    const pixelcmp_t satd[] = { primitives.partition[lumaPartitionMapTable[16 / 4 - 1][16 / 4 - 1]].satd,
                                primitives.partition[lumaPartitionMapTable[8 / 4 - 1][8 / 4 - 1]].satd,
                                primitives.partition[lumaPartitionMapTable[32 / 4 - 1][16 / 4 - 1]].satd };
    for (int ci = 0; ci < 3; ci++)
    {
        const Case& c = cases[ci];
        s.shiftSource(bx, by, c.w, c.h, c.shift);
        // Near the true shift, so that a candidate often wins over the
        // integer search and the refinement starts from it.
        const MV a((int16_t)(c.shift.x + 1), (int16_t)(c.shift.y - 1));
        const MV b((int16_t)(c.shift.x - 3), (int16_t)(c.shift.y + 2));
        const MV d((int16_t)(c.shift.x + 6), c.shift.y);
        const MV once[] = { a, b, d };
        const MV repeated[] = { a, b, a, d, b, a, d };
        for (int method : { ME_HEX, ME_STAR, ME_UMH })
            for (int level = 0; level <= 7; level++)
            {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << methodNames[method] << " level "
                                                << level);
                MV out1, out2;
                s.bind(bx, by, c.w, c.h, method, level);
                const int cost1 = s.me.motionEstimate(&s.planes, mvmin, mvmax, b, 3, once, 16, out1, 1);
                s.bind(bx, by, c.w, c.h, method, level);
                const int cost2 = s.me.motionEstimate(&s.planes, mvmin, mvmax, b, 7, repeated, 16, out2, 1);
                EXPECT_EQ(out1, out2);
                EXPECT_EQ(cost1, cost2);

                // Started from an offered prediction of the predictor, beside
                // that of the first candidate or of a later one, the search
                // ends as from its own.
                for (const MV& beside : { a, d })
                {
                    MV out3;
                    s.bind(bx, by, c.w, c.h, method, level);
                    s.me.offerPredictor(&s.planes, beside, 0);
                    s.me.offerPredictor(&s.planes, b, 1);
                    const int cost3 = s.me.motionEstimate(&s.planes, mvmin, mvmax, b, 3, once, 16, out3, 1);
                    EXPECT_EQ(out3, out1);
                    EXPECT_EQ(cost3, cost1);
                }
                // A prediction offered before the PU was bound again, at
                // another position, is not taken: from the true shift, which
                // predicts the block exactly, the search stays there.
                MV out4;
                s.bind(bx + 8, by + 4, c.w, c.h, method, level);
                s.me.offerPredictor(&s.planes, c.shift, 0);
                s.bind(bx, by, c.w, c.h, method, level);
                const int cost4 = s.me.motionEstimate(&s.planes, mvmin, mvmax, c.shift, 0, nullptr, 16, out4, 1);
                EXPECT_EQ(out4, c.shift);
                EXPECT_EQ(cost4, s.me.mvCost(c.shift));

                std::vector<pixel> pred((size_t)c.w * c.h);
                interpolateLuma(s.ref, bx, by, out1, c.w, c.h, pred.data(), c.w);
                s.me.setPredictor(b);
                EXPECT_EQ(satd[ci](s.me.sourcePU.buf[0], FENC_STRIDE, pred.data(), c.w) + s.me.mvCost(out1), cost1)
                    << out1.x << "," << out1.y;
            }
    }
}

// Half-sample shifts in each of the four directions, found from the
// full-sample start by the first refinement pass, whose up/down and
// left/right candidates are predicted pairwise, and quarter-sample steps
// above and below a horizontal half-sample position, whose two-dimensional
// predictions share one horizontal pass (one row apart or in the same rows):
// the vector is found where the level reaches it, and the cost returned is
// that of the block predicted at the vector, at every shape and level.
TEST(SearchHalfSamples, EachDirectionCostsAsItsOwnPrediction)
{
    SearchScene s;
    s.ref.fill(smoothTexture);
    const int bx = 64, by = 48;
    const MV mvmin(-24, -24), mvmax(24, 24);
    const MV shifts[] = { MV(4 * 3, 4 * 2 + 2), MV(4 * 3, -4 * 2 - 2), MV(4 * 2 + 2, -4 * 3), MV(-4 * 3 - 2, 4 * 2),
                          MV(-4 * 5, 4 * 1 - 2), MV(4 * 1 - 2, 4 * 5), MV(4 * 3 + 2, 4 * 2 + 1),
                          MV(-4 * 2 - 2, 4 * 3 - 1), MV(4 * 2 + 2, -4 * 3 + 1), MV(4 * 2 + 2, 4 * 3 + 2 + 1),
                          MV(-4 * 3 - 2, 4 * 2 + 2 - 1) };
    for (const int size : { 8, 16, 32, 64 })
    {
        const pixelcmp_t satd = primitives.partition[lumaPartitionMapTable[size / 4 - 1][size / 4 - 1]].satd;
        std::vector<pixel> pred((size_t)size * size);
        for (const MV shift : shifts)
        {
            s.shiftSource(bx, by, size, size, shift);
            for (int level = 0; level <= 7; level++)
            {
                SCOPED_TRACE(testing::Message() << size << "x" << size << " level " << level << " shift " << shift.x
                                                << "," << shift.y);
                MV out;
                s.bind(bx, by, size, size, ME_HEX, level);
                const int cost = s.me.motionEstimate(&s.planes, mvmin, mvmax, MV(), 0, nullptr, 16, out, 1);
                const MV nearest((int16_t)((shift.x + 2) >> 2), (int16_t)((shift.y + 2) >> 2));
                if (reachable(level, MV((int16_t)(shift.x - 4 * nearest.x), (int16_t)(shift.y - 4 * nearest.y))))
                {
                    EXPECT_EQ(shift, out) << out.x << "," << out.y;
                }
                interpolateLuma(s.ref, bx, by, out, size, size, pred.data(), size);
                EXPECT_EQ(satd(s.me.sourcePU.buf[0], FENC_STRIDE, pred.data(), size) + s.me.mvCost(out), cost);
            }
        }
    }
}

// Half-sample pairs around a fractional start (the predictor, where the
// texture makes every whole-sample position worse): the right or lower
// vector of the pair is one full sample past the other in every phase, one-
// and two-dimensional, and its prediction is exact, so the search reaches the
// true shift at zero distortion at every shape and level.
TEST(SearchHalfSamples, PairsAroundAFractionalStartPredictTheFarVectorExactly)
{
    // Triangle waves, steep across `steep` and gentle along the other axis:
    // a half-sample error across costs more than one along.
    auto wave = [](int v, int period) { return std::abs(((v % period) + period) % period - period / 2); };
    const auto steepInY = [&](int x, int y) { return 40 + 8 * wave(y, 22) + 2 * wave(x, 26); };
    const auto steepInX = [&](int x, int y) { return 40 + 8 * wave(x, 22) + 2 * wave(y, 26); };
    struct Case
    {
        bool steepY;
        MV start, shift;  // quarter samples; shift is start's right or lower half-sample neighbour
    };
    const Case cases[] = {
        { true, MV(4 * 2, 4 * 1 + 2), MV(4 * 2 + 2, 4 * 1 + 2) },          // two-dimensional, left/right
        { true, MV(-4 * 3 + 1, 4 * 2 + 2), MV(-4 * 3 + 3, 4 * 2 + 2) },    // two-dimensional, odd phase
        { true, MV(4 * 1 + 2, 4 * 2 + 2), MV(4 * 2, 4 * 2 + 2) },          // vertical filter, left/right
        { false, MV(4 * 1 + 2, 4 * 3), MV(4 * 1 + 2, 4 * 3 + 2) },         // two-dimensional, up/down
        { false, MV(4 * 2 + 2, -4 * 1 + 2), MV(4 * 2 + 2, -4 * 1 + 4) },   // horizontal filter, up/down
    };
    const int bx = 64, by = 48;
    const MV mvmin(-24, -24), mvmax(24, 24);
    for (const Case& c : cases)
    {
        SearchScene s;
        if (c.steepY)
            s.ref.fill(steepInY);
        else
            s.ref.fill(steepInX);
        for (const int size : { 8, 16, 32, 64 })
        {
            s.shiftSource(bx, by, size, size, c.shift);
            for (int level = 0; level <= 7; level++)
            {
                SCOPED_TRACE(testing::Message() << size << "x" << size << " level " << level << " shift "
                                                << c.shift.x << "," << c.shift.y);
                MV out;
                s.bind(bx, by, size, size, ME_HEX, level);
                const int cost = s.me.motionEstimate(&s.planes, mvmin, mvmax, c.start, 0, nullptr, 16, out, 1);
                EXPECT_EQ(c.shift, out) << out.x << "," << out.y;
                EXPECT_EQ(s.me.mvCost(c.shift), cost);
            }
        }
    }
}

} // namespace
