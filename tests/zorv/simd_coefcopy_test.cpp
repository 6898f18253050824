// Value tables of the block moves between layouts: the shift copies and
// counting copies of coefficient buffers, the packed transposes and the
// depth-shift plane copy, each member called directly with the expected
// values written out; and planted faults that the checker's lines must find.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/support/checkedcall.h"
#include "zorv/common/x86/blockcopy.h"

#include <gtest/gtest.h>

#include <functional>

using namespace simdcheck;
using namespace zorv;

namespace {

bool has(const char* level)
{
    return processorHas(*levelNamed(level));
}

struct ShiftMembers
{
    int n;
    cpy2Dto1D_shift_fn *toPackedLeft, *toPackedRight;
    cpy1Dto2D_shift_fn *toStridedLeft, *toStridedRight;
    copy_count_fn* count;
};

const ShiftMembers kShiftMembers[] = {
#define ZORV_MEMBER(N)                                                                                           \
    { N, zorv_cpy2Dto1D_shl_##N##_sse2, zorv_cpy2Dto1D_shr_##N##_sse2, zorv_cpy1Dto2D_shl_##N##_sse2,           \
      zorv_cpy1Dto2D_shr_##N##_sse2, zorv_copy_cnt_##N##_sse4 },
    ZORV_MEMBER(4) ZORV_MEMBER(8) ZORV_MEMBER(16) ZORV_MEMBER(32)
#undef ZORV_MEMBER
};

// A strided 16-bit block of 32 rows of `stride` elements, 16-byte aligned
// rows, with guard elements after each row's N values.
const int kStride = 40;
alignas(16) int16_t g_strided[32 * kStride];
alignas(16) int16_t g_packed[32 * 32 + 8];

} // namespace

TEST(SimdValues, ShiftCopiesAtTheNamedValues)
{
    const struct { bool right; int shift, in, expect; } cases[] = {
        { false, 5, 1024, -32768 }, { false, 5, 2048, 0 }, { false, 5, -1, -32 },  { false, 0, -12345, -12345 },
        { false, 2, 100, 400 },     { true, 2, 2, 1 },     { true, 2, -2, 0 },     { true, 2, -3, -1 },
        { true, 2, 1, 0 },          { true, 5, 16, 1 },    { true, 5, -16, 0 },    { true, 5, -17, -1 },
        { true, 5, 32751, 1023 },   { true, 15, -32768, -1 },
    };
    for (const ShiftMembers& m : kShiftMembers)
        for (const auto& c : cases)
        {
            const std::string what = std::to_string(m.n) + (c.right ? " shr " : " shl ") + std::to_string(c.shift) +
                                     " of " + std::to_string(c.in);
            // Strided to packed: every entry, and nothing past the N * N.
            std::fill(std::begin(g_strided), std::end(g_strided), (int16_t)c.in);
            std::fill(std::begin(g_packed), std::end(g_packed), (int16_t)0x5a5a);
            (c.right ? m.toPackedRight : m.toPackedLeft)(g_packed, g_strided, kStride, c.shift);
            for (int i = 0; i < m.n * m.n + 8; i++)
                ASSERT_EQ(i < m.n * m.n ? c.expect : 0x5a5a, g_packed[i]) << what << ", to packed, entry " << i;
            // Packed to strided: the guard elements of every row untouched.
            std::fill(std::begin(g_packed), std::end(g_packed), (int16_t)c.in);
            std::fill(std::begin(g_strided), std::end(g_strided), (int16_t)0x5a5a);
            (c.right ? m.toStridedRight : m.toStridedLeft)(g_strided, g_packed, kStride, c.shift);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < kStride; x++)
                    ASSERT_EQ(y < m.n && x < m.n ? c.expect : 0x5a5a, g_strided[y * kStride + x])
                        << what << ", to strided, at " << x << "," << y;
        }
}

TEST(SimdValues, CountingCopiesCountEveryNonZeroValue)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    for (const ShiftMembers& m : kShiftMembers)
    {
        const int n = m.n;
        // All zero, no zero, and single values that narrow to a zero byte
        // without saturation (256, -32768) or to -1.
        std::fill(std::begin(g_strided), std::end(g_strided), (int16_t)0);
        EXPECT_EQ(0u, m.count(g_packed, g_strided, kStride)) << n;
        std::fill(std::begin(g_strided), std::end(g_strided), (int16_t)-32768);
        EXPECT_EQ((uint32_t)(n * n), m.count(g_packed, g_strided, kStride)) << n;
        for (int v : { 1, -1, 256, -32768 })
        {
            std::fill(std::begin(g_strided), std::end(g_strided), (int16_t)0);
            g_strided[(n - 1) * kStride + n / 2] = (int16_t)v;
            g_strided[1] = (int16_t)v;
            g_strided[n] = (int16_t)7; // a guard element: not part of the block
            EXPECT_EQ(2u, m.count(g_packed, g_strided, kStride)) << n << " value " << v;
        }
        // The destination holds the source rows unchanged, one after another.
        for (int y = 0; y < n; y++)
            for (int x = 0; x < kStride; x++)
                g_strided[y * kStride + x] = (int16_t)(x < n ? (y * 1000 + x * 7) % 65536 - 32768 : 0x5a5a);
        std::fill(std::begin(g_packed), std::end(g_packed), (int16_t)0x1111);
        m.count(g_packed, g_strided, kStride);
        for (int i = 0; i < n * n + 8; i++)
            ASSERT_EQ(i < n * n ? g_strided[i / n * kStride + i % n] : 0x1111, g_packed[i]) << n << " entry " << i;
    }
}

TEST(SimdValues, TransposesPutRowsIntoColumnsAndBack)
{
    transpose_fn* const members[] = { zorv_transpose4_sse2, zorv_transpose8_sse2, zorv_transpose16_sse2,
                                      zorv_transpose32_sse2, zorv_transpose64_sse2 };
    const int pictureStride = 1920 + 2 * 96;
    std::vector<pixel> picture(64 * pictureStride), once(64 * 64 + 16), twice(64 * 64 + 16);
    for (int k = 0; k < 5; k++)
    {
        const int n = 4 << k;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < pictureStride; x++)
                picture[y * pictureStride + x] = (pixel)(y * n + x);
        std::fill(once.begin(), once.end(), (pixel)0xa5);
        pixel* block = &picture[pictureStride / 2 + 3]; // an odd address inside a picture row
        members[k](once.data(), block, pictureStride);
        for (int r = 0; r < n; r++)
            for (int c = 0; c < n; c++)
                ASSERT_EQ(block[c * pictureStride + r], once[r * n + c]) << n << " at " << c << "," << r;
        for (int i = n * n; i < n * n + 16; i++)
            ASSERT_EQ(0xa5, once[i]) << n << ": written past the packed block";
        members[k](twice.data(), once.data(), n);
        for (int r = 0; r < n; r++)
            ASSERT_EQ(0, memcmp(&twice[r * n], block + r * pictureStride, n)) << n << " row " << r;
    }
}

// 10-bit and 16-bit planes, flush against a guard page after the last row's
// width; the last row writes nothing at or past its width, the others up to
// the width rounded up to 16.
TEST(SimdValues, PlaneCopyShiftsDownAndClampsAboveTheDepth)
{
    const struct { int shift, in, simd, portable; } cases[] = {
        { 2, 1023, 255, 255 }, { 2, 512, 128, 128 }, { 2, 3, 0, 0 }, { 2, 1024, 255, 0 },
        { 8, 65535, 255, 255 }, { 8, 256, 1, 1 },    { 8, 255, 0, 0 },
    };
    planecopy_sp_fn* const portable = portableReference().planecopy_sp;
    for (int width : { 16, 17, 31, 32 })
        for (int height : { 2, 3 })
            for (const auto& c : cases)
            {
                testsupport::GuardedBlock src(width, height, width, 2, false);
                uint16_t* s = (uint16_t*)src.origin();
                for (int i = 0; i < width * height; i++)
                    s[i] = (uint16_t)c.in;
                const int dstStride = 64;
                for (planecopy_sp_fn* f : { (planecopy_sp_fn*)zorv_downShift_16_sse2, portable })
                {
                    const bool simd = f != portable;
                    std::vector<pixel> dst(dstStride * height, 0xa5);
                    f(s, width, dst.data(), dstStride, width, height, c.shift, 0xff);
                    for (int y = 0; y < height; y++)
                        for (int x = 0; x < dstStride; x++)
                        {
                            const int end = simd && y < height - 1 ? (width + 15) & ~15 : width;
                            const int expect = x < width ? (simd ? c.simd : c.portable)
                                               : x < end ? std::min(255, c.in >> c.shift) : 0xa5;
                            ASSERT_EQ(expect, dst[y * dstStride + x])
                                << (simd ? "simd " : "portable ") << width << "x" << height << " shift " << c.shift
                                << " of " << c.in << " at " << x << "," << y;
                        }
                }
            }
}

// ---- Planted faults -----------------------------------------------------------------------

namespace {

// A right shift without its rounding term.
__attribute__((force_align_arg_pointer))
void shiftTruncating(int16_t* dst, const int16_t* src, int srcStride, int shift)
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * 8 + x] = (int16_t)(src[y * srcStride + x] >> shift);
}

// A count that narrows to bytes by truncation, so 256 counts as zero.
__attribute__((force_align_arg_pointer)) uint32_t countTruncating(int16_t* dst, const int16_t* src, int srcStride)
{
    uint32_t count = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            dst[y * 8 + x] = src[y * srcStride + x];
            count += (uint8_t)src[y * srcStride + x] != 0;
        }
    return count;
}

// A transpose that leaves the last destination row unwritten.
__attribute__((force_align_arg_pointer)) void transposeShort(pixel* dst, const pixel* src, int srcStride)
{
    for (int r = 0; r < 7; r++)
        for (int c = 0; c < 8; c++)
            dst[r * 8 + c] = src[c * srcStride + r];
}

// A plane copy whose last row runs in whole blocks of 16 like the others.
__attribute__((force_align_arg_pointer))
void planeCopyPastTheLastRow(const uint16_t* src, int srcStride, pixel* dst, int dstStride, int width, int height,
                             int shift, uint16_t)
{
    downShiftModel(src, srcStride, dst, dstStride, width, height - 1, shift);
    const int last = height - 1;
    for (int x = 0; x < ((width + 15) & ~15); x++)
        dst[last * dstStride + x] = (pixel)std::min(src[last * srcStride + std::min(x, width - 1)] >> shift, 255);
}

} // namespace

TEST(SimdCheckerSelfTest, LayoutMoveFaultsFail)
{
    const EncoderPrimitives& base = portableReference();
    const std::vector<std::function<void(EncoderPrimitives&)>> plants = {
        [](EncoderPrimitives& p) { p.block[Square8x8].cpy2Dto1D_shr = shiftTruncating; },
        [](EncoderPrimitives& p) { p.block[Square8x8].copy_count = countTruncating; },
        [](EncoderPrimitives& p) { p.block[Square8x8].transpose = transposeShort; },
        [](EncoderPrimitives& p) { p.planecopy_sp = planeCopyPastTheLastRow; },
    };
    for (size_t i = 0; i < plants.size(); i++)
    {
        EncoderPrimitives level = base;
        plants[i](level);
        EXPECT_FALSE(checkLevel(level, base, "planted", Options()).empty()) << "plant " << i;
    }
}
