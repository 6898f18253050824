// Value tables of the 4x4 and 8x8 transform members: each member called
// directly on a block placed at a 2-byte-aligned address with an odd stride,
// marker values around the block checked untouched, the expected
// coefficients and residuals written out.
#include "tests/zorv/simd_checker.h"

#include "zorv/common/x86/transform.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace simdcheck;
using namespace zorv;

namespace {

struct Forward
{
    const char* name;
    dct_fn* fn;
    int n;
    const char* level;
};

struct Inverse
{
    const char* name;
    idct_fn* fn;
    int n;
    const char* level;
};

const Forward kDct[] = {
    { "dct4 sse2", zorv_dct4_sse2, 4, "SSE2" },
    { "dct8 sse2", zorv_dct8_sse2, 8, "SSE2" },
    { "dct8 sse4", zorv_dct8_sse4, 8, "SSE4.1" },
};
const Forward kDst[] = { { "dst4 sse2", zorv_dst4_sse2, 4, "SSE2" }, { "dst4 ssse3", zorv_dst4_ssse3, 4, "SSSE3" } };
const Inverse kIdct[] = { { "idct4 sse2", zorv_idct4_sse2, 4, "SSE2" }, { "idct8 ssse3", zorv_idct8_ssse3, 8, "SSSE3" } };

const int16_t kMarker = 0x5a5a;

// The coefficients of the residual block x(r, c), read at stride n + 3 from an
// odd int16 offset; the bytes around the source are never written and the
// packed output sits at 2 mod 16 between markers.
std::vector<int> forward(const Forward& m, const std::function<int(int, int)>& x)
{
    // The rows start 14 or 22 bytes apart, so they fall at differing offsets from a 16-byte
    // boundary and a kernel that needs aligned rows cannot pass unnoticed.
    const int n = m.n, stride = n + 3;
    // The three elements after each row keep the marker as well, so a kernel that mixed values
    // from beyond its block into the sums would give wrong coefficients.
    std::vector<int16_t> src(n * stride + 16, kMarker);
    // Sized for the 8x8 case: a 4x4 result fills elements 1 to 16, and element n * n + 1 is the
    // first that has to keep its marker.
    alignas(16) int16_t out[8 + 64 + 8];
    std::fill(std::begin(out), std::end(out), kMarker);
    int16_t* in = src.data() + 1;
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
            in[r * stride + c] = (int16_t)x(r, c);
    m.fn(in, out + 1, stride);
    std::vector<int> coef(out + 1, out + 1 + n * n);
    EXPECT_EQ(kMarker, out[0]) << m.name;
    EXPECT_EQ(kMarker, out[1 + n * n]) << m.name;
    return coef;
}

// The residual block of the packed coefficients c (read from 2 mod 16),
// written at stride n + 1 from an odd offset; the values between and around
// the rows must keep their markers.
std::vector<int> inverse(const Inverse& m, const std::vector<int16_t>& c)
{
    const int n = m.n, stride = n + 1;
    // Room for 64 coefficients after the offset element, so c must not be longer than an 8x8
    // block.
    alignas(16) int16_t in[1 + 64];
    std::copy(c.begin(), c.end(), in + 1);
    std::vector<int16_t> dst(n * stride + 16, kMarker);
    m.fn(in + 1, dst.data() + 1, stride);
    std::vector<int> res;
    for (int i = 0; i < (int)dst.size(); i++)
    {
        // With n = 4 the stride is 5: element 5 gives row 0, column 4, which is the gap, and
        // element 6 gives row 1, column 0. Element 0 divides to row 0 with column -1, which is why
        // i >= 1 is tested separately below.
        const int r = (i - 1) / stride, col = (i - 1) % stride;
        if (i >= 1 && r < n && col < n)
            res.push_back(dst[i]);
        else
            EXPECT_EQ(kMarker, dst[i]) << m.name << " wrote outside its block at element " << i;
    }
    return res;
}

bool has(const char* level)
{
    return processorHas(*levelNamed(level));
}

} // namespace

TEST(SimdValues, TransformsOfFlatAndCheckerboardBlocks)
{
    for (const Forward& m : kDct)
    {
        if (!has(m.level))
            continue;
        for (int v : { 255, -255 })
        {
            const std::vector<int> c = forward(m, [v](int, int) { return v; });
            // A flat block has only a DC coefficient, and 128 * 255 = 32640 still fits in int16.
            for (int i = 0; i < m.n * m.n; i++)
                EXPECT_EQ(i ? 0 : 128 * v, c[i]) << m.name << " flat " << v << " at " << i;
        }
        if (m.n != 4)
            continue;
        const std::vector<int> c = forward(m, [](int r, int col) { return (r + col) % 2 ? -255 : 255; });
        for (int i = 0; i < 16; i++)
        {
            // Alternating signs cancel in the even basis rows, leaving rows and columns 1 and 3.
            // Their sums are 83 - 36 - 36 + 83 = 94 and 36 + 83 + 83 + 36 = 238, so element 5 is
            // 255 * 94 * 94 / 512, rounded to 4401.
            const int expect = i == 5 ? 4401 : i == 7 || i == 13 ? 11142 : i == 15 ? 28211 : 0;
            EXPECT_EQ(expect, c[i]) << m.name << " checkerboard at " << i;
        }
    }
    for (const Forward& m : kDst)
    {
        if (!has(m.level))
            continue;
        const int firstRow[] = { 29168, 8919, 4339, 1928 };
        for (int v : { 255, -255 })
        {
            const std::vector<int> c = forward(m, [v](int, int) { return v; });
            for (int h = 0; h < 4; h++)
                EXPECT_EQ(v > 0 ? firstRow[h] : -firstRow[h], c[h]) << m.name << " flat " << v << " at " << h;
            // The last coefficient lands on a rounding tie: 255 * 16 / 2 = 2040, then 2040 * 16 /
            // 256 = 127.5. Adding 128 before the shift by 8 rounds ties upwards, giving 128 for
            // the positive block but -127 for the negative one.
            EXPECT_EQ(v > 0 ? 128 : -127, c[15]) << m.name << " flat " << v;
        }
    }
}

TEST(SimdValues, InverseTransformsOfDcAndSaturatedBlocks)
{
    for (const Inverse& m : kIdct)
    {
        if (!has(m.level))
            continue;
        const int count = m.n * m.n;
        // The extremes and the rounding threshold: 64 becomes 32 after the first pass and (32 * 64
        // + 2048) >> 12 = 1 after the second, while 1 stays 1 and then rounds to 0.
        const struct { int dc, value; } dcCases[] = { { 32767, 256 }, { -32768, -256 }, { 64, 1 }, { 1, 0 } };
        for (const auto& d : dcCases)
        {
            std::vector<int16_t> c(count, 0);
            c[0] = (int16_t)d.dc;
            for (int v : inverse(m, c))
                ASSERT_EQ(d.value, v) << m.name << " dc " << d.dc;
        }
        for (int sign : { 1, -1 })
        {
            const std::vector<int> r = inverse(m, std::vector<int16_t>(count, (int16_t)(sign > 0 ? 32767 : -32768)));
            if (m.n == 4)
            {
                // The first pass has to saturate: 247 * 32767 / 128 is about 63230 and is clipped
                // to 32767, so the first value is 32767 * 247 / 4096, rounded to 1976. Without the
                // clip it would be nearly twice that.
                const int rows[16] = { 1976, -376, 376, 72, -726, 138, -138, -26, 726, -138, 138, 26, 139, -26, 26, 5 };
                for (int i = 0; i < 16; i++)
                    EXPECT_EQ(sign * rows[i], r[i]) << m.name << " all " << sign << " at " << i;
            }
            else if (sign > 0)
            {
                // The second row sums to -129 * 32767 / 128, about -33023, which clips to -32768;
                // that makes it the exact negative of the first row. The all-negative 8x8 block
                // gets only the marker checks in inverse().
                const int row0[8] = { 3832, -1032, 808, -296, 440, -56, 280, 120 };
                for (int x = 0; x < 8; x++)
                {
                    EXPECT_EQ(row0[x], r[x]) << m.name << " at " << x;
                    EXPECT_EQ(-row0[x], r[8 + x]) << m.name << " second row at " << x;
                }
            }
        }
    }
    if (!has("SSE2"))
        return;
    const Inverse idst = { "idst4 sse2", zorv_idst4_sse2, 4, "SSE2" };
    const int rows[16] = { 1936, 128, 592, 288, 242, 16, 74, 36, 1119, 74, 342, 166, 545, 36, 167, 81 };
    const std::vector<int> r = inverse(idst, std::vector<int16_t>(16, 32767));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(rows[i], r[i]) << "idst4 all 32767 at " << i;
}
