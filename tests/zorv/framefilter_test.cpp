// The frame filter's border extension, CTU by CTU, against the whole-plane
// padding; its squared-error sums: equal to the sum over every sample
// whatever the area and stride, and made of square kernels that cover each
// sample once, the large ones only on strides they may read with.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/zorv/framefilter_testutil.h"
#include "tests/zorv/level_testutil.h"
#include "tests/support/random.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/encoder/framefilter.h"

using namespace zorv;
using framefiltertest::BoxSums;
using framefiltertest::plainSum;
using framefiltertest::windowSsim;

namespace {

// One picture area for the sum: stride counts samples and is at least the width, so the columns
// from width to stride are padding that must not enter the result.
struct Area
{
    uint32_t width, height;
    intptr_t stride;
};

const Area kAreas[] = {
    { 352, 288, 384 },   // 64x64 kernels allowed
    { 352, 288, 360 },   // stride neither a multiple of 16 nor of 32: 16x16 at most
    { 200, 120, 208 },   // multiple of 16 only: 32x32 at most
    { 100, 36, 128 },    // bands of 32 and 4, columns left to 4x4
    { 4, 4, 4 },
    { 30, 17, 64 },      // not whole 4x4 blocks: sample by sample
    { 7, 64, 7 },
    { 0, 8, 16 },
};

// The primitives table is global and shared by every test in the program, so each test works on
// the C kernels and the previous table is put back afterwards. Without the restore, kernels that a
// test replaces, such as the recording ones, would still be called by later tests.
class PostRowWork : public testing::Test
{
protected:
    void SetUp() override
    {
        saved = primitives;
        setupCPrimitives(primitives);
    }
    void TearDown() override { primitives = saved; }
    EncoderPrimitives saved;
};

TEST_F(PostRowWork, EqualsTheSumOverEverySample)
{
    testsupport::Random rng(24);
    for (const Area& a : kAreas)
    {
        SCOPED_TRACE(testing::Message() << a.width << "x" << a.height << " stride " << a.stride);
        std::vector<pixel> fenc(a.stride * a.height + 1), rec(a.stride * a.height + 1);
        for (size_t i = 0; i < fenc.size(); i++)
        {
            fenc[i] = (pixel)rng.range(0, 255);
            rec[i] = (pixel)rng.range(0, 255);
        }
        EXPECT_EQ(computeSSD(fenc.data(), rec.data(), a.stride, a.width, a.height),
                  plainSum(fenc.data(), rec.data(), a.stride, a.width, a.height));

        // The largest differences: 255 on every sample.
        std::fill(fenc.begin(), fenc.end(), (pixel)255);
        std::fill(rec.begin(), rec.end(), (pixel)0);
        // The cast comes first so that the whole product is computed in 64 bits. For 352x288 it is
        // 101376 * 65025 = 6591974400, more than 32 bits hold, so this also catches a total kept
        // in 32 bits. A single 64x64 block reaches 266342400 and still fits.
        EXPECT_EQ(computeSSD(fenc.data(), rec.data(), a.stride, a.width, a.height),
                  (uint64_t)a.width * a.height * 255 * 255);
    }
}

// Kernels that record where they were called: each marks its block in the
// coverage map of the plane that starts at base.
const pixel* base;
// A kernel is called through a plain function pointer and gets no context argument, so what it
// needs lives at file scope. The test sets all four variables again for each area before it calls
// computeSSD.
intptr_t baseStride;
std::vector<int>* coverage;
std::vector<int> sidesUsed;

// Stands in for a square kernel of SIDE samples. It ignores the second plane and returns 0, so the
// sum computeSSD gives with it means nothing; only the marks and the list of sides count.
template<int SIDE>
uint32_t recordingSse(const pixel* a, int strideA, const pixel*, int)
{
    EXPECT_EQ(strideA, (int)baseStride);
    // The offset from the plane start holds row and column together: a block at column 32, row 32
    // with stride 208 starts at 32 * 208 + 32 = 6688. Adding y * baseStride + x then reaches its
    // samples without splitting the offset.
    intptr_t at = a - base;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++)
            (*coverage)[at + y * baseStride + x]++;
    sidesUsed.push_back(SIDE);
    return 0;
}

TEST_F(PostRowWork, SquareKernelsCoverEachSampleOnce)
{
    primitives.block[Square4x4].sse_pp = recordingSse<4>;
    primitives.block[Square8x8].sse_pp = recordingSse<8>;
    primitives.block[Square16x16].sse_pp = recordingSse<16>;
    primitives.block[Square32x32].sse_pp = recordingSse<32>;
    primitives.block[Square64x64].sse_pp = recordingSse<64>;
    for (const Area& a : kAreas)
    {
        // Sizes that are not whole 4x4 blocks, such as 30x17 and 7x64, are summed sample by sample
        // and would leave no marks. The empty 0x8 area passes this test and expects an untouched
        // map.
        if ((a.width | a.height) & 3)
            continue;
        SCOPED_TRACE(testing::Message() << a.width << "x" << a.height << " stride " << a.stride);
        std::vector<pixel> plane(a.stride * a.height);
        std::vector<int> map(plane.size(), 0);
        base = plane.data();
        baseStride = a.stride;
        coverage = &map;
        sidesUsed.clear();
        computeSSD(plane.data(), plane.data(), a.stride, a.width, a.height);
        // The loop runs over the full stride, so a block that reaches past the picture width shows
        // up as a mark in the padding, and an overlap shows up as a count of 2.
        for (uint32_t y = 0; y < a.height; y++)
            for (uint32_t x = 0; x < (uint32_t)a.stride; x++)
                ASSERT_EQ(map[y * a.stride + x], x < a.width ? 1 : 0) << "at " << x << "," << y;
        int largest = 0;
        for (int side : sidesUsed)
            largest = std::max(largest, side);
        // Stride 384 is a multiple of 32 and allows 64, 208 is a multiple of 16 only and allows
        // 32, and 360 is neither and allows 16.
        const int allowed = (a.stride % 32) == 0 ? 64 : (a.stride % 16) == 0 ? 32 : 16;
        EXPECT_LE(largest, allowed);
        // The largest allowed kernel has to appear only where a 64x64 block fits. The 100x36 area
        // has a stride that allows 64 but is too low for it, so there just the upper limit is
        // checked.
        if (a.width >= 64 && a.height >= 64)
        {
            EXPECT_EQ(largest, allowed);
        }
    }
}

TEST_F(PostRowWork, BorderCtusPadThePlanesAsTheWholePictureExtension)
{
    struct Case
    {
        int width, height;
        uint32_t ctu;
        int csp;
    };
    const Case cases[] = {
        { 200, 120, 64, ZORV_CSP_I420 },
        { 64, 64, 64, ZORV_CSP_I444 },    // one CTU: every border at once
        { 96, 96, 32, ZORV_CSP_I400 },
        { 40, 200, 32, ZORV_CSP_I422 },   // one column, cut
        { 200, 24, 16, ZORV_CSP_I420 },   // one row, cut
    };
    testsupport::Random rng(5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ctu " << c.ctu << " csp " << c.csp);
        zorv_param p = zorv_test::validParam(c.width, c.height);
        p.ctu = c.ctu;
        p.inputCsp = c.csp;
        PicYuv pic, want;
        ASSERT_TRUE(pic.create(&p));
        ASSERT_TRUE(want.create(&p));
        // Rounded up, so a cut CTU at the right or bottom edge counts: 200x120 with CTUs of 64
        // gives 4 columns and 2 rows.
        const uint32_t rows = (c.height + c.ctu - 1) / c.ctu, cols = (c.width + c.ctu - 1) / c.ctu;
        const int planes = c.csp == ZORV_CSP_I400 ? 1 : 3;
        size_t sizes[3];
        for (int plane = 0; plane < planes; plane++)
        {
            const intptr_t stride = plane ? pic.strideC : pic.stride;
            const uint32_t marginY = plane ? pic.chromaMarginY : pic.lumaMarginY;
            const uint32_t codedHeight = (rows * c.ctu) >> (plane ? pic.chromaShiftV : 0);
            sizes[plane] = stride * (codedHeight + 2 * marginY);
            // Both pictures get the same random samples, margins included. A margin sample that
            // the CTU calls fail to write therefore keeps its random value and almost surely
            // differs from the padded one.
            for (size_t i = 0; i < sizes[plane]; i++)
                pic.planeBuffer[plane][i] = want.planeBuffer[plane][i] = (pixel)rng.range(0, 255);
            const uint32_t shiftH = plane ? pic.chromaShiftH : 0, shiftV = plane ? pic.chromaShiftV : 0;
            extendPicBorder(want.planeOrigin[plane], (int)stride, c.width >> shiftH, c.height >> shiftV,
                            (int)(plane ? want.chromaMarginX : want.lumaMarginX), (int)marginY);
        }
        for (uint32_t row = 0; row < rows; row++)
        {
            // The height is in luma lines. For 120 lines and CTUs of 64 the last row has 120 % 64
            // = 56; for 64 lines the remainder is 0 and the full CTU height is used.
            const uint32_t rowHeight = row == rows - 1 && c.height % c.ctu ? c.height % c.ctu : c.ctu;
            for (uint32_t col = 0; col < cols; col++)
                extendCtuBorder(pic, row, col, rows, cols, rowHeight, c.ctu);
        }
        // The padded picture: the margins around the visible area (the
        // stride also spans columns of whole CTUs past the right margin,
        // which nobody reads).
        for (int plane = 0; plane < planes; plane++)
        {
            const intptr_t stride = plane ? pic.strideC : pic.stride;
            const int marginX = (int)(plane ? pic.chromaMarginX : pic.lumaMarginX);
            const int marginY = (int)(plane ? pic.chromaMarginY : pic.lumaMarginY);
            const int w = c.width >> (plane ? pic.chromaShiftH : 0), h = c.height >> (plane ? pic.chromaShiftV : 0);
            for (int y = -marginY; y < h + marginY; y++)
                for (int x = -marginX; x < w + marginX; x++)
                    ASSERT_EQ(pic.planeOrigin[plane][y * stride + x], want.planeOrigin[plane][y * stride + x])
                        << "plane " << plane << " at " << x << "," << y;
        }
        pic.destroy();
        want.destroy();
    }
}

TEST_F(PostRowWork, IntegralPlanesHoldTheBoxSumsOfTheRowsBuilt)
{
    struct Case
    {
        int width, height;
        uint32_t ctu;
    };
    const Case cases[] = { { 200, 120, 64 }, { 96, 72, 32 }, { 48, 16, 16 } };
    testsupport::Random rng(12);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ctu " << c.ctu);
        zorv_param p = zorv_test::validParam(c.width, c.height);
        p.ctu = c.ctu;
        p.inputCsp = ZORV_CSP_I400;
        PicYuv pic;
        ASSERT_TRUE(pic.create(&p));
        const uint32_t rows = (c.height + c.ctu - 1) / c.ctu;
        // These pads must agree with the margins PicYuv allocates, because BoxSums counts from the
        // start of the buffer while the integral planes are addressed from the picture origin. For
        // 200x120 and CTUs of 64 they are 96 and 80, which makes 128 + 160 = 288 lines.
        const intptr_t stride = pic.stride, padX = c.ctu + 32, padY = c.ctu + 16;
        const intptr_t lines = rows * c.ctu + 2 * padY;
        for (intptr_t i = 0; i < stride * lines; i++)
            pic.planeBuffer[0][i] = (pixel)rng.range(0, 255);
        BoxSums sums(pic.planeBuffer[0], stride, lines);

        // The marker makes an entry that was never written fail the comparison. The plane pointers
        // are moved to the picture origin, so negative coordinates reach the margins.
        std::vector<std::vector<uint32_t>> buffers(ME_INTEGRAL_PLANES, std::vector<uint32_t>(stride * lines, 0xdeadbeef));
        uint32_t* planes[ME_INTEGRAL_PLANES];
        for (int i = 0; i < ME_INTEGRAL_PLANES; i++)
            planes[i] = buffers[i].data() + padY * stride + padX;

        // Boxes whose lines are all built: after row 0, then after the last row.
        auto check = [&](intptr_t linesBuilt) {
            for (int i = 0; i < ME_INTEGRAL_PLANES; i++)
            {
                const int w = meIntegralBoxes[i][0], h = meIntegralBoxes[i][1];
                // A box counts once its last line, y + h - 1, lies below linesBuilt. The first
                // buffer line is left out, and so are the columns at the right whose box would
                // reach the end of the stride.
                for (intptr_t y = -padY + 1; y + h <= linesBuilt; y++)
                    for (intptr_t x = -padX; x < stride - padX - w; x++)
                        ASSERT_EQ(planes[i][y * stride + x], sums.box(y + padY, x + padX, w, h))
                            << w << "x" << h << " at " << x << "," << y << " of " << linesBuilt << " lines";
            }
        };
        computeMEIntegral(planes, pic.planeOrigin[0], stride, 0, rows, c.ctu, 0);
        // A picture of one row, such as 48x16, is complete after the first call and goes straight
        // to the final check. Otherwise the later rows follow in order, and the final check covers
        // the lines of row 0 again, so later calls must leave them correct.
        if (rows > 1)
        {
            check(c.ctu);
            for (uint32_t row = 1; row < rows; row++)
                computeMEIntegral(planes, pic.planeOrigin[0], stride, row, rows, c.ctu, 0);
        }
        // The last row also builds into the bottom margin, all but one of its lines: 128 + 80 - 1
        // = 207 for 200x120 with CTUs of 64.
        check(rows * c.ctu + padY - 1);
        pic.destroy();
    }
}

TEST_F(PostRowWork, RowSsimAddsUpToEveryWindowOfThePicture)
{
    struct Case
    {
        int width, height;
        uint32_t ctu;
    };
    const Case cases[] = { { 200, 120, 64 }, { 352, 288, 32 }, { 64, 64, 16 }, { 100, 40, 64 }, { 96, 70, 32 } };
    testsupport::Random rng(3);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ctu " << c.ctu);
        const intptr_t stride = c.width + 16;
        std::vector<pixel> fenc(stride * c.height), rec(stride * c.height);
        for (size_t i = 0; i < fenc.size(); i++)
        {
            fenc[i] = (pixel)rng.range(0, 255);
            // The reconstruction stays within 40 of the source and is clamped to the pixel range:
            // 250 + 20 becomes 255.
            rec[i] = (pixel)std::min(255, std::max(0, fenc[i] + rng.range(-40, 40)));
        }
        std::vector<int32_t> scratch(8 * (c.width / 4 + 3) + 4);
        // Moves the pointer up to a 16-byte boundary: an address ending in 8 needs 8 bytes, or 2
        // elements. The outer mask turns 16 into 0 when the address is already aligned. The shift
        // is at most 3 elements, covered by the 4 spare ones in the allocation.
        int32_t* aligned = scratch.data() + ((16 - ((uintptr_t)scratch.data() & 15)) & 15) / 4;
        const uint32_t rows = (c.height + c.ctu - 1) / c.ctu;

        for (int same = 0; same < 2; same++)
        {
            const pixel* other = same ? fenc.data() : rec.data();
            double ssim = 0;
            uint32_t count = 0;
            // The sum and the count run on across the rows, so a window that spans two CTU rows
            // has to be added by exactly one of the calls.
            for (uint32_t row = 0; row < rows; row++)
                ssimRow(fenc.data(), other, stride, c.width, c.height, row, rows, c.ctu, aligned, ssim, count);

            double want = 0;
            uint32_t windows = 0;
            // Windows of 8x8 start at 2 and step by 4, so neighbours overlap by half. For 200x120
            // that is 48 across and 28 down, 1344 in all, and the tolerance grows with that
            // number.
            for (int y = 2; y + 8 <= c.height; y += 4)
                for (int x = 2; x + 8 <= c.width; x += 4)
                {
                    want += windowSsim(fenc.data(), other, stride, x, y);
                    windows++;
                }
            EXPECT_EQ(count, windows);
            EXPECT_NEAR(ssim, want, 1e-5 * windows);
            // A picture compared with itself scores 1 in every window, so the sum must equal the
            // window count.
            if (same)
            {
                EXPECT_NEAR(ssim, (double)windows, 1e-5 * windows);
            }
        }
    }
}

} // namespace
