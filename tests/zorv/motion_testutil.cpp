/*
 * Builds the planes, reference pictures and expected predictions that motion search results are
 * compared against. Interpolation runs sample by sample through one scalar template shared by luma
 * and chroma and calls no kernel from the primitives table, so it can serve as an independent
 * check. The box-sum planes do go through that table and need setupKernels() to have run first;
 * boxSum() adds the same samples directly. All block positions are relative to a plane's origin,
 * with negative coordinates reaching into the margins.
 */
#include "tests/zorv/motion_testutil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tests/zorv/picture_testutil.h"
#include "tests/zorv/support/h265taps.h"
#include "zorv/common/common.h"
#include "zorv/common/slice.h"

#include <gtest/gtest.h>

#if defined(SUITE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define MOTIONTEST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define MOTIONTEST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define MOTIONTEST_POISON(p, n) ((void)(p), (void)(n))
#define MOTIONTEST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace motiontest {

using namespace zorv;

void setupKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        zorv_param p = zorv_test::makeParam(64, 64);
        zorv_setup_primitives(&p);
    });
}

TestPlane::TestPlane(int w, int h, int marginX, int marginY)
    : w_(w), h_(h), mx_(marginX), my_(marginY)
{
    // Rows start on 8-byte boundaries and are followed by at least 8
    // unreadable bytes, so a read past either end of a row is caught.
    const int span = w + 2 * marginX;
    // With w = 64 and marginX = 32 the span is 128 and the stride 136, leaving 8 guard bytes; a
    // span of 130 rounds up to 136 and gives a stride of 144, leaving 14.
    stride_ = ((span + 7) & ~7) + 8;
    const int rows = h + 2 * marginY + 2;  // one guard row above and below
    bytes_ = (size_t)stride_ * rows;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to 32.
    // bytes_ keeps the unrounded size for the poisoning calls.
    base_ = (pixel*)aligned_alloc(32, (bytes_ + 31) & ~(size_t)31);
    memset(base_, 0x5A, bytes_);
    // The whole block is poisoned first and the readable spans are then opened one by one, so the
    // gaps and both guard rows stay closed without being computed.
    MOTIONTEST_POISON(base_, bytes_);
    for (int r = 0; r < h + 2 * marginY; r++)
        MOTIONTEST_UNPOISON(base_ + (size_t)(r + 1) * stride_, span);
    origin_ = base_ + (size_t)(marginY + 1) * stride_ + marginX;
}

TestPlane::~TestPlane()
{
    // Lifts the manual poisoning before the block goes back to the allocator, so no marks remain
    // on memory this object no longer owns.
    MOTIONTEST_UNPOISON(base_, bytes_);
    free(base_);
}

int smoothTexture(int x, int y)
{
    const double pi = 3.14159265358979;
    // A ramp keeps distant positions from resembling each other.
    const double v = 128 + 0.4 * (x - 80) + 0.3 * (y - 64) + 25 * sin(2 * pi * (x / 53.0 + y / 71.0)) +
                     15 * cos(2 * pi * (x - 2.0 * y) / 47.0) + 10 * sin(2 * pi * (1.3 * x + 0.7 * y) / 17.0) *
                                                                   cos(2 * pi * (x - 0.9 * y) / 23.0);
    // At (-64, -64) the ramp alone is 128 - 57.6 - 38.4 = 32, and the waves can subtract up to 50
    // from it, so the value must be clamped before it is stored as a pixel.
    return (int)std::min(255L, std::max(0L, lround(v)));
}

int randomTexture(uint32_t seed, int x, int y)
{
    // Margin coordinates are negative; the casts wrap them modulo 2^32, so the hash is well
    // defined and repeatable there too.
    uint32_t h = seed * 0x9E3779B9u ^ (uint32_t)x * 73856093u ^ (uint32_t)y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (int)(h & 0xFF);
}

namespace {

using testsupport::kChromaTaps;
using testsupport::kLumaTaps;

inline pixel clip8(int v) { return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v); }

// predSampleLX with shift1 = 0, shift2 = 6 (8-bit), then (x + 32) >> 6.
template<int N>
pixel predSample(const pixel* ref, int stride, int xFrac, int yFrac, const int (*taps)[N])
{
    // Number of taps left of the sample: 3 for the 8-tap filter, covering -3..4, and 1 for the
    // 4-tap filter, covering -1..2.
    const int half = N / 2 - 1;
    if (!xFrac && !yFrac)
        return ref[0];
    int v;
    if (!yFrac)
    {
        v = 0;
        for (int i = 0; i < N; i++)
            v += taps[xFrac][i] * ref[i - half];
    }
    else if (!xFrac)
    {
        v = 0;
        for (int i = 0; i < N; i++)
            v += taps[yFrac][i] * ref[(i - half) * stride];
    }
    else
    {
        // The horizontal sums are kept unrounded and unclipped until the vertical pass is done. On
        // a flat area of 100, h is 6400, sum is 409600, v is 6400 and the final rounding returns
        // 100.
        int sum = 0;
        for (int j = 0; j < N; j++)
        {
            int h = 0;
            for (int i = 0; i < N; i++)
                h += taps[xFrac][i] * ref[(j - half) * stride + i - half];
            sum += taps[yFrac][j] * h;
        }
        v = sum >> 6;
    }
    return clip8((v + 32) >> 6);
}

} // anonymous namespace

void interpolateLuma(const pixel* ref, int refStride, int x0, int y0, MV qmv, int w, int h, pixel* dst,
                     int dstStride)
{
    // The arithmetic shift rounds down and the mask yields the matching positive fraction: qmv.x =
    // -7 gives -2 full samples and fraction 1, since -8 + 1 = -7.
    const int xInt = x0 + (qmv.x >> 2), yInt = y0 + (qmv.y >> 2);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * dstStride + x] =
                predSample<8>(ref + (yInt + y) * refStride + xInt + x, refStride, qmv.x & 3, qmv.y & 3, kLumaTaps);
}

void interpolateLuma(const TestPlane& ref, int x0, int y0, MV qmv, int w, int h, pixel* dst, int dstStride)
{
    interpolateLuma(ref.origin(), ref.stride(), x0, y0, qmv, w, h, dst, dstStride);
}

ReconPicture::ReconPicture(int w, int h, int csp, uint32_t ctu, int (*sample)(int plane, int x, int y))
    : param(zorv_test::makeParam(w, h, csp, ctu, 8))
{
    EXPECT_TRUE(pic.create(&param));
    SPS sps;
    zorv_test::fillSps(sps, param);
    EXPECT_TRUE(pic.createOffsets(sps));
    for (int c = 0; c < (csp == Chroma400 ? 1 : 3); c++)
        for (int y = -marginY(c); y < planeHeight(c) + marginY(c); y++)
            for (int x = -marginX(c); x < planeWidth(c) + marginX(c); x++)
                at(c, x, y) = (pixel)sample(c, x, y);
}

ReconPicture::~ReconPicture()
{
    // These four tables are released one by one, separately from the picture's own destroy().
    zorv_free(pic.ctuOffsetY);
    zorv_free(pic.ctuOffsetC);
    zorv_free(pic.unitOffsetY);
    zorv_free(pic.unitOffsetC);
    pic.destroy();
}

void interpolateChroma(const pixel* ref, int refStride, int xInt, int yInt, int xFrac, int yFrac, int w, int h,
                       pixel* dst, int dstStride)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            dst[y * dstStride + x] =
                predSample<4>(ref + (yInt + y) * refStride + xInt + x, refStride, xFrac, yFrac, kChromaTaps);
}

// Both arrays share the index k and must be changed together: k = 3 is 24 wide and 32 high.
const int integralBlockW[12] = { 32, 32, 32, 24, 16, 16, 16, 12, 8, 8, 4, 4 };
const int integralBlockH[12] = { 32, 24, 8, 32, 16, 12, 4, 16, 32, 8, 16, 4 };

namespace {
int sizeIndex(int n)
{
    switch (n)
    {
    case 4: return 0;
    case 8: return 1;
    case 12: return 2;
    case 16: return 3;
    case 24: return 4;
    default: return 5;
    }
}
} // anonymous namespace

IntegralPlanes::IntegralPlanes(const TestPlane& plane)
    : IntegralPlanes(plane.origin(), plane.stride(), plane.width(), plane.height(), plane.marginX(), plane.marginY())
{}

IntegralPlanes::IntegralPlanes(const pixel* origin, int stride, int width, int height, int marginX, int marginY)
{
    stride_ = stride;
    // An index rather than a pointer, because the same offset applies to each of the twelve
    // planes.
    origin_ = marginY * stride_ + marginX;
    const int rows = height + 2 * marginY;
    const int span = width + 2 * marginX;
    // An unguarded copy: the kernels read whole strides.
    std::vector<pixel> pix((size_t)(rows + 1) * stride_, 0);
    for (int r = 0; r < rows; r++)
        memcpy(&pix[(size_t)r * stride_], origin + (r - marginY) * stride - marginX, span);

    for (int k = 0; k < 12; k++)
    {
        // Storage row s + 1 holds the running total of rows 0..s; row 0 is zero.
        std::vector<uint32_t> running((size_t)(rows + 40) * stride_, 0);
        for (int s = 0; s < rows; s++)
            primitives.integral_inith[sizeIndex(integralBlockW[k])](&running[(size_t)(s + 1) * stride_],
                                                                    &pix[(size_t)s * stride_], stride_);
        const int n = integralBlockH[k];
        // Works in place: for n = 4, row 0 becomes total row 4 minus total row 0, the sum of rows
        // 0..3. Ascending order keeps the rows further down as plain totals until they are needed,
        // and the bound stops at the last block that fits.
        for (int s = 0; s + n <= rows; s++)
            primitives.integral_initv[sizeIndex(n)](&running[(size_t)s * stride_], stride_);
        planes_[k] = running;
    }
}

uint32_t IntegralPlanes::boxSum(const TestPlane& plane, int k, int x, int y)
{
    uint32_t s = 0;
    for (int j = 0; j < integralBlockH[k]; j++)
        for (int i = 0; i < integralBlockW[k]; i++)
            s += plane.at(x + i, y + j);
    return s;
}

// Only borrows the samples, so the plane must outlive the returned reference.
ReferencePlanes lumaReference(const TestPlane& plane)
{
    ReferencePlanes ref;
    ref.fpelPlane[0] = plane.origin();
    ref.lumaStride = plane.stride();
    return ref;
}

} // namespace motiontest
