// Intra reference samples: availability of the neighbouring units and the
// substitution of missing samples, against a model of ITU-T H.265 8.4.4.2.2.
#include "zorv/encoder/predict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/zorv/motion_testutil.h"
#include "tests/zorv/picture_cutestutil.h"
#include "tests/zorv/support/intramodel.h"
#include "tests/support/random.h"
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

namespace {

// 8.4.4.2.3 on the 4N + 1 layout (corner, top, left): the [1 2 1] filter, or
// with biIntFlag the linear ramps from the corner to the far ends (N = 32).
std::vector<int> filterModel(const pixel* p, int N, bool bilinear)
{
    auto top = [&](int x) { return x < 0 ? (int)p[0] : (int)p[1 + x]; };   // p[x][-1]
    auto left = [&](int y) { return y < 0 ? (int)p[0] : (int)p[2 * N + 1 + y]; }; // p[-1][y]
    std::vector<int> f(4 * N + 1);
    if (bilinear)
    {
        f[0] = p[0];
        for (int i = 0; i < 2 * N - 1; i++)
        {
            f[1 + i] = ((63 - i) * top(-1) + (i + 1) * top(63) + 32) >> 6;
            f[2 * N + 1 + i] = ((63 - i) * left(-1) + (i + 1) * left(63) + 32) >> 6;
        }
        f[2 * N] = top(63);
        f[4 * N] = left(63);
        return f;
    }
    f[0] = (left(0) + 2 * p[0] + top(0) + 2) >> 2;
    for (int i = 0; i < 2 * N - 1; i++)
    {
        f[1 + i] = (top(i + 1) + 2 * top(i) + top(i - 1) + 2) >> 2;
        f[2 * N + 1 + i] = (left(i + 1) + 2 * left(i) + left(i - 1) + 2) >> 2;
    }
    f[2 * N] = top(2 * N - 1);
    f[4 * N] = left(2 * N - 1);
    return f;
}

int flatTexture(int, int x, int y) { return 100 + x / 16 + y / 16; }

} // namespace

// Smoothing of the reference samples read from the reconstructed picture:
// [1 2 1] where the mode and size want it, strong smoothing of 32x32 blocks
// only while both sides are nearly straight (a deviation of 8 fails).
TEST(IntraReferenceSamples, SmoothingFollowsTheStandard)
{
    motiontest::setupKernels();
    cutest::CtuPicture pic(128, 128, 64);
    ASSERT_TRUE(pic.created);
    motiontest::ReconPicture recon(128, 128, Chroma420, 64, flatTexture);
    pic.data.reconPic = &recon.pic;
    pic.sps.strongIntraSmoothingEnabled = true;
    CUData& cu = pic.ctu(3);
    CUGeom geom{};
    geom.log2Size = 6;
    Predict predict;
    ASSERT_TRUE(predict.allocBuffers(Chroma420));

    const struct { int log2N, mode; int bump; bool filtered, bilinear; } cases[] = {
        { 5, 18, 0, true, true },   { 5, 18, 6, true, true },  { 5, 18, 8, true, false }, { 5, 26, 0, false, false },
        { 4, 2, 0, true, false },   { 4, 10, 0, false, false }, { 3, 34, 0, true, false }, { 3, 3, 0, false, false },
        { 2, 0, 0, false, false },  { 5, -1, 0, true, true },   { 4, -1, 0, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "N " << (1 << c.log2N) << " mode " << c.mode << " bump " << c.bump);
        int N = 1 << c.log2N;
        // Straight ramps along both sides from the corner.
        for (int i = -1; i < 2 * N; i++)
        {
            recon.at(0, 64 + i, 63) = (pixel)(120 + (i + 1) / 8);
            recon.at(0, 63, 64 + i) = (pixel)(120 + (i + 1) / 8);
        }
        // The middle of the top row sinks by bump / 2: |c + t - 2 tm| = bump.
        recon.at(0, 64 + N - 1, 63) = (pixel)(recon.at(0, 64 + N - 1, 63) - c.bump / 2);
        Predict::IntraNeighbors n;
        n.log2TrSize = c.log2N;
        n.unitWidth = n.unitHeight = 4;
        n.aboveUnits = n.leftUnits = 2 * N / 4;
        n.totalUnits = n.numAvailable = 4 * N / 4 + 1;
        memset(predict.intraRefSamples[1], 0xEE, sizeof(predict.intraRefSamples[1]));
        predict.initAdiPattern(cu, geom, 0, n, c.mode);
        const pixel* ref = predict.intraRefSamples[0];
        int c0 = ref[0], t = ref[2 * N], tm = ref[N];
        ASSERT_EQ(abs(c0 + t - 2 * tm), c.log2N == 5 ? c.bump : abs(c0 + t - 2 * tm));
        if (!c.filtered)
        {
            EXPECT_EQ(predict.intraRefSamples[1][0], 0xEE) << "left as it was";
            continue;
        }
        std::vector<int> expected = filterModel(ref, N, c.bilinear);
        for (int i = 0; i < 4 * N + 1; i++)
            ASSERT_EQ(predict.intraRefSamples[1][i], expected[(size_t)i]) << "sample " << i;
    }
}

// The angular output of every mode and size from the reference set the
// standard picks: luma filtered by the mode and size rule (DC and 4x4
// never) with the DC and mode 10 / 26 edge filters below 32x32; chroma
// filtered only in 4:4:4 and never edge-filtered.
TEST(IntraPrediction, EveryModeAndSizeFromTheReferenceSetTheStandardPicks)
{
    using namespace testsupport::intramodel;
    motiontest::setupKernels();
    testsupport::Random rng(26);
    for (int csp : { Chroma420, Chroma444 })
    {
        Predict predict;
        ASSERT_TRUE(predict.allocBuffers(csp));
        for (int log2N = 2; log2N <= 5; log2N++)
        {
            const int N = 1 << log2N;
            Neighbours raw{ N, std::vector<uint8_t>((size_t)(4 * N + 1)) };
            for (uint8_t& v : raw.ref)
                v = (uint8_t)rng.range(0, 255);
            const Neighbours filtered{ N, modelFilter(raw) };
            memcpy(predict.intraRefSamples[0], raw.ref.data(), raw.ref.size());
            memcpy(predict.intraRefSamples[1], filtered.ref.data(), filtered.ref.size());
            for (int mode = 0; mode < 35; mode++)
            {
                const int thres = N == 8 ? 7 : N == 16 ? 1 : 0;
                const int minDist = std::min(std::abs(mode - 26), std::abs(mode - 10));
                const bool filter = mode != 1 && N != 4 && minDist > thres;
                for (bool luma : { true, false })
                {
                    SCOPED_TRACE(testing::Message() << "csp " << csp << " N " << N << " mode " << mode
                                                    << (luma ? " luma" : " chroma"));
                    const bool useFiltered = filter && (luma || csp == Chroma444);
                    const std::vector<int> want =
                        modelPredict(useFiltered ? filtered : raw, mode, luma && N < 32);
                    std::vector<pixel> dst((size_t)(N * 40), 0xEE);
                    if (luma)
                        predict.predIntraLumaAng((uint32_t)mode, dst.data(), 40, (uint32_t)log2N);
                    else
                        predict.predIntraChromaAng((uint32_t)mode, dst.data(), 40, (uint32_t)log2N);
                    for (int y = 0; y < N; y++)
                        for (int x = 0; x < N; x++)
                            ASSERT_EQ(dst[(size_t)(y * 40 + x)], want[(size_t)(y * N + x)]) << x << "," << y;
                }
            }
        }
    }
}

namespace {

int randomChroma(int plane, int x, int y) { return motiontest::randomTexture(60 + (uint32_t)plane, x, y) & 0xFF; }

} // namespace

// Chroma reference samples read from the reconstruction at the block: the
// unfiltered set always, and in 4:4:4 its [1 2 1] filtering as well.
TEST(IntraReferenceSamples, ChromaSetsFromTheReconstruction)
{
    using namespace testsupport::intramodel;
    motiontest::setupKernels();
    for (int csp : { Chroma420, Chroma422, Chroma444 })
    {
        cutest::CtuPicture pic(128, 128, 64, csp);
        ASSERT_TRUE(pic.created);
        motiontest::ReconPicture recon(128, 128, csp, 64, randomChroma);
        pic.data.reconPic = &recon.pic;
        CUData& cu = pic.ctu(3);
        CUGeom geom{};
        geom.log2Size = 6;
        Predict predict;
        ASSERT_TRUE(predict.allocBuffers(csp));
        const int sx = csp == Chroma444 ? 0 : 1, sy = csp == Chroma420 ? 1 : 0;
        for (int log2N = 2; log2N <= (csp == Chroma444 ? 5 : 4); log2N++)
            for (uint32_t chromaId = 1; chromaId < 3; chromaId++)
            {
                SCOPED_TRACE(testing::Message() << "csp " << csp << " N " << (1 << log2N) << " plane " << chromaId);
                const int N = 1 << log2N;
                Predict::IntraNeighbors n;
                n.log2TrSize = log2N;
                n.unitWidth = 4 >> sx;
                n.unitHeight = 4 >> sy;
                n.aboveUnits = 2 * N / n.unitWidth;
                n.leftUnits = 2 * N / n.unitHeight;
                n.totalUnits = n.numAvailable = n.aboveUnits + n.leftUnits + 1;
                memset(predict.intraRefSamples, 0xEE, sizeof(predict.intraRefSamples));
                predict.initAdiPatternChroma(cu, geom, 0, n, chromaId);
                // The block's top-left chroma sample: CTU 3 at luma (64, 64).
                const int x0 = 64 >> sx, y0 = 64 >> sy;
                Neighbours want{ N, std::vector<uint8_t>((size_t)(4 * N + 1)) };
                want.ref[0] = recon.at((int)chromaId, x0 - 1, y0 - 1);
                for (int i = 0; i < 2 * N; i++)
                {
                    want.ref[(size_t)(1 + i)] = recon.at((int)chromaId, x0 + i, y0 - 1);
                    want.ref[(size_t)(2 * N + 1 + i)] = recon.at((int)chromaId, x0 - 1, y0 + i);
                }
                for (int i = 0; i <= 4 * N; i++)
                    ASSERT_EQ(predict.intraRefSamples[0][i], want.ref[(size_t)i]) << "sample " << i;
                if (csp != Chroma444)
                {
                    EXPECT_EQ(predict.intraRefSamples[1][0], 0xEE) << "no filtered set";
                    continue;
                }
                const std::vector<uint8_t> f = modelFilter(want);
                for (int i = 0; i <= 4 * N; i++)
                    ASSERT_EQ(predict.intraRefSamples[1][i], f[(size_t)i]) << "filtered sample " << i;
            }
    }
}

namespace {

// The SIMD intra kernels read up to 7 samples before index 0 and 8 after
// index 4N (at most 128) of either reference array.
TEST(IntraReferenceSamples, ArraysKeepTheKernelsReadMarginsInsideThePredictor)
{
    Predict predict;
    const pixel* object = (const pixel*)&predict;
    const pixel* unfiltered = predict.intraRefSamples[0];
    const pixel* smoothed = predict.intraRefSamples[1];
    EXPECT_GE(unfiltered - object, 7);
    EXPECT_EQ(unfiltered + 258, smoothed);
    EXPECT_LE(smoothed + 128 + 8, object + sizeof(Predict) - 1);
    EXPECT_GE(sizeof(predict.intraRefSamples[1]), (size_t)(128 + 1 + 8));
}

} // namespace
