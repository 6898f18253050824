// Intra prediction against a model of the H.265 intra sample prediction
// (filtering of neighbouring samples, planar, DC with its edge filter,
// angular with the boundary filters of modes 10 and 26), written on the
// standard's p[x][y] neighbours with x, y = -1 .. 2N - 1.
#include "tests/zorv/coding_support.h"
#include "tests/zorv/support/intramodel.h"
#include "zorv/common/constants.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace codingtest;
using namespace testsupport::intramodel;

namespace {

// Each set holds 4 * N + 1 samples in the kernels' order: the corner at 0, the 2 * N above at 1 ..
// 2N, the 2 * N to the left at 2N + 1 .. 4N. Six fixed patterns come before twelve random ones.
std::vector<Neighbours> referenceSets(int N, Random& rnd)
{
    std::vector<Neighbours> sets;
    auto make = [&](auto fill) {
        Neighbours nb{ N, std::vector<uint8_t>(4 * N + 1) };
        for (int i = 0; i <= 4 * N; i++)
            nb.ref[i] = (uint8_t)fill(i);
        sets.push_back(nb);
    };
    make([](int) { return 0; });
    make([](int) { return 255; });
    make([](int i) { return i & 1 ? 255 : 0; });
    // The above row and the left column sit at opposite extremes here and swapped in the next set,
    // so a kernel that reads the wrong side gives a clearly wrong result.
    make([&](int i) { return i == 0 ? 0 : i <= 2 * N ? 255 : 0; });
    make([&](int i) { return i == 0 ? 255 : i <= 2 * N ? 0 : 255; });
    // The ramp reaches exactly 255 at index 4 * N. For N = 4, index 8 (the last above sample) is 8
    // * 255 / 16 = 127.
    make([&](int i) { return (i * 255) / (4 * N); });
    for (int t = 0; t < 12; t++)
        make([&](int) { return rnd.range(0, 255); });
    return sets;
}

// The tests derive N as 4 << q, so these enumerators have to count up from 0 in this order.
const zorv::SquareSize kSizes[] = { zorv::Square4x4, zorv::Square8x8, zorv::Square16x16, zorv::Square32x32 };
const uint8_t kGuard = 0xA7;

} // namespace

TEST(IntraPred, EveryModeAndSizeEqualsTheStandardOnRawAndFilteredReferences)
{
    Random rnd(41);
    for (zorv::SquareSize q : kSizes)
    {
        // The nine extra columns of a row stay filled with kGuard, which shows a kernel that
        // writes past column N - 1 or ignores the stride.
        const int N = 4 << q, stride = N + 9;
        const zorv::BlockPrimitives& b = portable().block[q];
        for (const Neighbours& raw : referenceSets(N, rnd))
        {
            const Neighbours filtered{ N, modelFilter(raw) };
            // Both arrays go through all modes with the edge filter off and on, whatever
            // g_intraFilterFlags would choose, so the kernels are checked apart from that choice.
            for (const Neighbours* nb : { &raw, &filtered })
                for (int mode = 0; mode < 35; mode++)
                    for (int bFilter = 0; bFilter < 2; bFilter++)
                    {
                        std::vector<uint8_t> dst(stride * N, kGuard);
                        const std::vector<uint8_t> before = nb->ref;
                        b.intra_pred[mode](dst.data(), stride, nb->ref.data(), mode, bFilter);
                        // The model's result is packed N samples to a row, while dst is stride
                        // apart, hence the two different indexes below.
                        const std::vector<int> want = modelPredict(*nb, mode, bFilter != 0);
                        for (int y = 0; y < N; y++)
                            for (int x = 0; x < stride; x++)
                            {
                                if (x < N)
                                    ASSERT_EQ(dst[y * stride + x], want[y * N + x])
                                        << "N " << N << " mode " << mode << " filter " << bFilter
                                        << " at (" << x << ", " << y << ")";
                                else
                                    ASSERT_EQ(dst[y * stride + x], kGuard) << "wrote between rows";
                            }
                        // The same neighbours serve all the modes, so a kernel that altered them
                        // would spoil the later predictions.
                        ASSERT_EQ(nb->ref, before);
                    }
        }
    }
}

TEST(IntraPred, ReferenceFilterEqualsTheStandard)
{
    Random rnd(42);
    for (zorv::SquareSize q : kSizes)
    {
        const int N = 4 << q;
        for (const Neighbours& nb : referenceSets(N, rnd))
        {
            // 4 * N + 1 filtered samples are expected; the remaining eight bytes are guard.
            std::vector<uint8_t> out(4 * N + 9, kGuard);
            portable().block[q].intraFilter(nb.ref.data(), out.data());
            const std::vector<uint8_t> want = modelFilter(nb);
            for (int i = 0; i <= 4 * N; i++)
                ASSERT_EQ(out[i], want[i]) << "N " << N << " sample " << i;
            for (int i = 4 * N + 1; i < (int)out.size(); i++)
                ASSERT_EQ(out[i], kGuard);
        }
    }
}

TEST(IntraPred, ReferenceFilterWorkedValues)
{
    std::vector<uint8_t> ref(17, 0), out(17);
    for (int i = 1; i <= 8; i++)
        ref[i] = 100;
    // With weights 1, 2, 1, the corner becomes (100 + 0 + 0 + 2) >> 2 = 25 from its above and left
    // neighbours, and sample 1 becomes (0 + 200 + 100 + 2) >> 2 = 75. Sample 8 ends the above row
    // and is kept at 100.
    portable().block[zorv::Square4x4].intraFilter(ref.data(), out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{ 25, 75, 100, 100, 100, 100, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

// The filter rule of the standard: no smoothing at 4x4 nor for DC; otherwise
// when min(|mode - 26|, |mode - 10|) exceeds 7 (8x8), 1 (16x16) or 0 (32x32).
TEST(IntraPred, FilterFlagsFollowTheStandardRule)
{
    for (int mode = 0; mode < 35; mode++)
        for (int N : { 4, 8, 16, 32 })
        {
            // Planar (mode 0) needs no special case: its distance is min(26, 10) = 10, above each
            // threshold. Mode 9 has distance 1, so it is smoothed at 32x32 but not at 16x16.
            const int dist = std::min(std::abs(mode - 26), std::abs(mode - 10));
            const int thres = N == 8 ? 7 : N == 16 ? 1 : 0;
            const bool want = mode != 1 && N != 4 && dist > thres;
            // The size itself is the bit in the flags: 8, 16 or 32.
            EXPECT_EQ((zorv::g_intraFilterFlags[mode] & N) != 0, want) << "mode " << mode << " N " << N;
        }
}

TEST(IntraPred, WorkedValues)
{
    const zorv::BlockPrimitives& b = portable().block[zorv::Square4x4];
    std::vector<uint8_t> ref(17, 0), dst(16);
    // Planar with this one sample set gives ((x + 1) * 255 + 4) >> 3 in each row: 32, 64, 96, 128.
    ref[1 + 4] = 255; // topRight
    b.intra_pred[0](dst.data(), 4, ref.data(), 0, 0);
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 4 * y, dst.begin() + 4 * y + 4),
                  (std::vector<uint8_t>{ 32, 64, 96, 128 }));

    std::fill(ref.begin(), ref.end(), 0);
    // Indexes 9 .. 12 are the four left samples. DC is (4 * 255 + 4) >> 3 = 128; the edge filter
    // then gives (255 + 2 * 128 + 0 + 2) >> 2 = 128 at the corner, (0 + 3 * 128 + 2) >> 2 = 96
    // along the top and (255 + 3 * 128 + 2) >> 2 = 160 down the left.
    for (int i = 9; i <= 12; i++)
        ref[i] = 255;
    b.intra_pred[1](dst.data(), 4, ref.data(), 1, 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{ 128, 96, 96, 96, 160, 128, 128, 128, 160, 128, 128, 128, 160, 128, 128, 128 }));
    b.intra_pred[1](dst.data(), 4, ref.data(), 1, 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 128));

    // Mode 26's edge filter clips: corner 100, above 10, left 0 gives 0.
    std::fill(ref.begin(), ref.end(), 0);
    ref[0] = 100;
    for (int i = 1; i <= 8; i++)
        ref[i] = 10;
    b.intra_pred[26](dst.data(), 4, ref.data(), 26, 1);
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(dst[4 * y], 0);
    // The upper clip: 250 + ((255 - 0) >> 1) = 377 is stored as 255.
    std::fill(ref.begin(), ref.end(), 255);
    ref[0] = 0;
    for (int i = 1; i <= 8; i++)
        ref[i] = 250;
    b.intra_pred[26](dst.data(), 4, ref.data(), 26, 1);
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(dst[4 * y], 255);
}

// The all-angles kernel (installed by the portable set-up even though the
// table set-up clears it) stores every mode as the single-mode kernel
// predicts it from the array the flags choose, horizontal modes transposed,
// and writes nothing beyond 33 * N * N samples.
TEST(IntraPred, AllAnglesEqualsModeByModePrediction)
{
    Random rnd(43);
    for (zorv::SquareSize q : kSizes)
    {
        const int N = 4 << q;
        const zorv::BlockPrimitives& b = portable().block[q];
        for (const Neighbours& raw : referenceSets(N, rnd))
        {
            const std::vector<uint8_t> filtered = modelFilter(raw);
            for (int bLuma = 0; bLuma < 2; bLuma++)
            {
                // Modes 2 .. 34 make 33 blocks, followed by 16 guard bytes.
                std::vector<uint8_t> all(33 * N * N + 16, kGuard);
                b.all_angs_pred(all.data(), raw.ref.data(), filtered.data(), bLuma);
                for (int mode = 2; mode <= 34; mode++)
                {
                    const uint8_t* ref = (zorv::g_intraFilterFlags[mode] & N) ? filtered.data() : raw.ref.data();
                    std::vector<uint8_t> one(N * N);
                    b.intra_pred[mode](one.data(), N, ref, mode, bLuma);
                    // Blocks are packed without gaps in mode order: at N = 4, mode 10 starts at 8
                    // * 16 = 128.
                    const uint8_t* got = all.data() + (mode - 2) * N * N;
                    for (int y = 0; y < N; y++)
                        for (int x = 0; x < N; x++)
                            ASSERT_EQ(mode <= 17 ? got[x * N + y] : got[y * N + x], one[y * N + x])
                                << "N " << N << " mode " << mode;
                }
                for (int i = 33 * N * N; i < (int)all.size(); i++)
                    ASSERT_EQ(all[i], kGuard);
            }
        }
    }
}
