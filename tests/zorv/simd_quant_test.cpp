// Value tables of the quantisation, denoise, weighting, CU-tree and group
// helper members: the named edge values, the levels of the small
// scaling-list entries whose products pass 32 bits (against the quantisation
// equation written out in 64 bits), and a planted quantiser with 32-bit
// products that the checker's line must reject.
#include "tests/zorv/simd_checker.h"

#include "zorv/common/x86/coeffscan.h"
#include "zorv/common/x86/cutree.h"
#include "zorv/common/x86/quant.h"
#include "zorv/common/x86/residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace simdcheck;
using namespace zorv;

namespace {

bool has(const char* level)
{
    return processorHas(*levelNamed(level));
}

alignas(16) int16_t g_coef[1024], g_levels[1024 + 8];
alignas(16) int32_t g_mult[1024], g_rem[1024 + 4];

int16_t clip16(int64_t v)
{
    return (int16_t)std::min<int64_t>(32767, std::max<int64_t>(-32768, v));
}

} // namespace

TEST(SimdValues, QuantisationAtTheNamedValues)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    // -32768 is the magnitude 32768 with a negative sign (16384 x 32768 >> 16
    // = 8192); a unit of small coefficients quantises to n zeros.
    std::fill(std::begin(g_mult), std::end(g_mult), 16384);
    std::fill(std::begin(g_coef), std::end(g_coef), (int16_t)-32768);
    EXPECT_EQ(16u, zorv_quant_sse4(g_coef, g_mult, g_rem, g_levels, 16, 0, 16));
    EXPECT_EQ(-8192, g_levels[15]);
    EXPECT_EQ(0, g_rem[15]);
    std::fill(std::begin(g_coef), std::end(g_coef), (int16_t)1);
    std::fill(std::begin(g_levels), std::end(g_levels), (int16_t)0x5a5a);
    EXPECT_EQ(0u, zorv_quant_sse4(g_coef, g_mult, g_rem, g_levels, 21, 171 << 12, 1024));
    for (int i = 0; i < 1024 + 8; i++)
        ASSERT_EQ(i < 1024 ? 0 : 0x5a5a, g_levels[i]) << i;
    // nquant: a level of -32768 or below is stored as 0x8000.
    std::fill(std::begin(g_coef), std::end(g_coef), (int16_t)-32640);
    std::fill(std::begin(g_mult), std::end(g_mult), 26214 * 16);
    EXPECT_EQ(64u, zorv_nquant_sse4(g_coef, g_mult, g_levels, 16, 1 << 15, 64));
    EXPECT_EQ((int16_t)0x8000, g_levels[63]);
    // dequant_normal: saturation at -32768 and (1 x 40 + 8) >> 4 = 3.
    g_coef[0] = -32768;
    g_coef[1] = 1;
    std::fill(g_coef + 2, g_coef + 8, (int16_t)0);
    zorv_dequant_normal_sse4(g_coef, g_levels, 8, 14592, 1);
    EXPECT_EQ(-32768, g_levels[0]);
    zorv_dequant_normal_sse4(g_coef, g_levels, 8, 40, 4);
    EXPECT_EQ(3, g_levels[1]);
}

namespace {

// Checks the levels and remainders of g_coef x g_mult just quantised into
// g_levels and g_rem against the 64-bit equation; returns the count of
// non-zero levels the equation gives.
uint32_t expectQuantisedByTheEquation(int n, int qBits, int add, const std::string& what)
{
    uint32_t expectCount = 0;
    for (int i = 0; i < n; i++)
    {
        const int64_t t = (int64_t)std::abs(g_coef[i]) * g_mult[i];
        const int64_t level = (t + add) >> qBits;
        expectCount += level != 0;
        EXPECT_EQ(clip16(g_coef[i] < 0 ? -level : level), g_levels[i]) << what << ", entry " << i;
        EXPECT_EQ((int32_t)((t - (level << qBits)) >> (qBits - 8)), g_rem[i]) << what << ", entry " << i;
    }
    return expectCount;
}

} // namespace

// Scaling-list entries 1 to 6 at QP 0 with coefficients up to +-32640:
// |C| x M passes 2^32, and levels, remainders and counts follow the 64-bit
// equation: level = (|C| M + A) >> B, remainder = (|C| M - (level << B)) >> (B - 8).
TEST(SimdValues, QuantisationOfSmallListEntriesKeepsTheWholeProduct)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    for (int log2Side = 2; log2Side <= 5; log2Side++)
    {
        const int n = 1 << (2 * log2Side), qBits = 14 + 7 - log2Side, add = 171 << (qBits - 9);
        for (int i = 0; i < n; i++)
        {
            g_coef[i] = (int16_t)(i & 1 ? -32640 + 97 * i : 32640 - 89 * i);
            g_mult[i] = 26214 * 16 / (1 + i % 6);
        }
        const uint32_t count = zorv_quant_sse4(g_coef, g_mult, g_rem, g_levels, qBits, add, n);
        const uint32_t expectCount = expectQuantisedByTheEquation(n, qBits, add, std::to_string(n));
        EXPECT_EQ(expectCount, count) << n;
        EXPECT_EQ(expectCount, zorv_nquant_sse4(g_coef, g_mult, g_levels, qBits, 1 << (qBits - 1), n)) << n;
    }
}

// Passes whose eight multipliers all fit 16 bits take 32-bit lanes; at
// 32768 x 65535 plus the rounding addend the sum passes 2^31, so it must be
// taken unsigned. One unit above (65536) and a pass that mixes both sides
// take the 64-bit products. At B = 16 with A = 2^15, -32768 x 65535 gives
// the level 32768, which saturates to -32768 (and 32767 x 65535 to 32766).
// Oracle: the 64-bit equation.
TEST(SimdValues, QuantisationAtTheSixteenBitMultiplierBoundary)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    const struct
    {
        const char* what;
        int32_t mult[2]; // even and odd entries
        int qBits, add;
    } cases[] = {
        { "all 65535", { 65535, 65535 }, 27, 171 << 18 },
        { "all 65536", { 65536, 65536 }, 27, 171 << 18 },
        { "65535 and 65536 in one pass", { 65535, 65536 }, 27, 171 << 18 },
        { "65535 and 1", { 65535, 1 }, 27, 171 << 18 },
        { "level 32768", { 65535, 65535 }, 16, 1 << 15 },
        { "level 32768, 64-bit path", { 65536, 65535 }, 16, 1 << 15 },
    };
    const int n = 64;
    for (const auto& c : cases)
    {
        const int qBits = c.qBits, add = c.add;
        for (int i = 0; i < n; i++)
        {
            g_coef[i] = (int16_t)(i % 3 == 0 ? -32768 : i % 3 == 1 ? 32767 : -32767 + 1021 * i);
            g_mult[i] = c.mult[i & 1];
        }
        const uint32_t count = zorv_quant_sse4(g_coef, g_mult, g_rem, g_levels, qBits, add, n);
        const uint32_t expectCount = expectQuantisedByTheEquation(n, qBits, add, c.what);
        EXPECT_EQ(expectCount, count) << c.what;
        EXPECT_EQ(expectCount, zorv_nquant_sse4(g_coef, g_mult, g_levels, qBits, add, n)) << c.what;
        for (int i = 0; i < n; i++)
        {
            const int64_t level = ((int64_t)std::abs(g_coef[i]) * g_mult[i] + add) >> qBits;
            const int s = clip16(g_coef[i] < 0 ? -level : level);
            ASSERT_EQ((int16_t)(s < 0 ? -s : s), g_levels[i]) << c.what << ", nquant entry " << i;
        }
    }
}

namespace {

// The quantiser with the product taken in 32 bits.
__attribute__((force_align_arg_pointer))
uint32_t quantLow32(const int16_t* coef, const int32_t* mult, int32_t* rem, int16_t* levels, int qBits, int add,
                    int count)
{
    uint32_t numSig = 0;
    for (int i = 0; i < count; i++)
    {
        const uint32_t t = (uint32_t)std::abs(coef[i]) * (uint32_t)mult[i];
        const int32_t level = (int32_t)((t + (uint32_t)add) >> qBits);
        rem[i] = (int32_t)(t - ((uint32_t)level << qBits)) >> (qBits - 8);
        levels[i] = clip16(coef[i] < 0 ? -level : level);
        numSig += level != 0;
    }
    return numSig;
}

} // namespace

TEST(SimdCheckerSelfTest, QuantisationWithA32BitProductFails)
{
    const EncoderPrimitives& base = portableReference();
    EncoderPrimitives level = base;
    level.quant = quantLow32;
    const std::vector<std::string> failures = checkLevel(level, base, "planted", Options());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find(", list 1.")) << failures[0];
}

// Weighted prediction: (6400 x 40 + 1024) >> 11 = 125, + 3 = 128 from pixel
// 100 and from its intermediate -1792; the filters' extremes at w 64, d 6;
// weight 0 gives clip(offset). Exactly width bytes of every row written.
TEST(SimdValues, WeightsAtTheNamedValues)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    const struct { int in, w, d, offset, expect; } cases[] = {
        { -1792, 40, 5, 3, 128 }, { 24958, 64, 6, 0, 255 }, { -25022, 64, 6, 0, 0 },
        { -1792, 0, 2, -5, 0 },   { 8128, 127, 0, 127, 255 },
    };
    std::vector<int16_t> src(4 * 56);
    std::vector<pixel> dst(4 * 51);
    for (const auto& c : cases)
        for (int width : { 2, 4, 6, 12, 24, 48 })
        {
            std::fill(src.begin(), src.end(), (int16_t)c.in);
            std::fill(dst.begin(), dst.end(), (pixel)0xa5);
            zorv_weight_sp_sse4(src.data(), dst.data(), 56, 51, width, 4, c.w, c.d ? 1 << (c.d + 5) : 0, c.d + 6, c.offset);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 51; x++)
                    ASSERT_EQ(x < width ? c.expect : 0xa5, dst[y * 51 + x]) << "weight_sp " << c.in << " width " << width;
        }
    std::vector<pixel> pix(3 * 96, 100), out(3 * 96 + 16, 0xa5);
    zorv_weight_pp_sse4(pix.data(), out.data(), 96, 96, 3, 40, 1024, 11, 3);
    for (int i = 0; i < 3 * 96 + 16; i++)
        ASSERT_EQ(i < 3 * 96 ? 128 : 0xa5, out[i]) << "weight_pp at " << i;
}

// Denoise: -32767 less an offset of 1 is -32766 and adds 32767; a sum of
// 2^32 - 1 wraps to 0 with a magnitude of 1; a magnitude equal to its offset
// gives 0, one above it +-1; zero stays zero; offset 65535 zeroes anything.
TEST(SimdValues, DenoiseAtTheNamedValues)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    int16_t coef[16] = { -32767, 1, 100, -101, 0, 500, 32767, -5, 7, 7, 7, 7, 7, 7, 7, 7 };
    uint32_t sums[16] = { 0, 0xffffffffu, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    const uint16_t offsets[16] = { 1, 0, 100, 100, 65535, 65535, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0 };
    zorv_denoise_dct_sse4(coef, sums, offsets, 16);
    const int16_t expectCoef[8] = { -32766, 1, 0, -1, 0, 0, 32767, -3 };
    const uint32_t expectSums[8] = { 32767, 0, 100, 101, 9, 500, 32767, 5 };
    for (int i = 0; i < 8; i++)
    {
        EXPECT_EQ(expectCoef[i], coef[i]) << i;
        EXPECT_EQ(expectSums[i], sums[i]) << i;
    }
    EXPECT_EQ(7, coef[15]);
    EXPECT_EQ(7u, sums[15]);
}

// CU-tree: intra 1000, inter 500, scale 256, nothing propagated in, fps
// factor 1.0 give 1000 x 500 / 1000 + 0.5 -> 500; the list-usage flags of
// 0xC000 + 100 leave a cost of 100; an inter cost at the intra cost gives 0;
// exactly `length` outputs. Fix8: 1.5 -> 384, -1.5 -> -384, -0.001 -> 0
// (truncation), 0xFF80 -> -0.5, 0x7FFF -> 127.99609375.
TEST(SimdValues, CuTreeAtTheNamedValues)
{
    const uint16_t in[17] = {};
    const int32_t intra[17] = { 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000,
                                1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000 };
    const int32_t scale[17] = { 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256 };
    uint16_t inter[17];
    for (int i = 0; i < 17; i++)
        inter[i] = (uint16_t)(i % 3 == 0 ? 500 : i % 3 == 1 ? 0xc000 + 100 : 1000);
    const double fps = 1.0;
    std::vector<cutree_propagate_cost_fn*> members = { zorv_mbtree_propagate_cost_sse2 };
    if (has("AVX"))
        members.push_back(zorv_mbtree_propagate_cost_avx);
    for (cutree_propagate_cost_fn* f : members)
        for (int length : { 1, 2, 3, 4, 5, 7, 17 })
        {
            int32_t out[18];
            std::fill(std::begin(out), std::end(out), -7);
            f(out, in, intra, inter, scale, &fps, length);
            for (int i = 0; i < 18; i++)
                ASSERT_EQ(i >= length ? -7 : i % 3 == 0 ? 500 : i % 3 == 1 ? 900 : 0, out[i]) << length << " at " << i;
        }
    if (!has("SSSE3"))
        return;
    alignas(16) double values[17], back[17];
    alignas(16) uint16_t words[17 + 8];
    const double named[4] = { 1.5, -1.5, -0.001, 0.00390625 };
    const int16_t packed[4] = { 384, -384, 0, 1 };
    for (int count = 1; count <= 17; count += count < 9 ? 1 : 8)
    {
        for (int i = 0; i < count; i++)
            values[i] = named[i % 4];
        std::fill(std::begin(words), std::end(words), (uint16_t)0x5a5a);
        zorv_cutree_fix8_pack_ssse3(words, values, count);
        for (int i = 0; i < count + 8; i++)
            ASSERT_EQ(i < count ? (uint16_t)packed[i % 4] : 0x5a5a, words[i]) << "pack of " << count << " at " << i;
        for (int i = 0; i < count; i++)
            words[i] = (uint16_t)(i & 1 ? 0xff80 : 0x7fff);
        zorv_cutree_fix8_unpack_ssse3(back, words, count);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(i & 1 ? -0.5 : 127.99609375, back[i]) << "unpack of " << count << " at " << i;
    }
}

// Group helpers: a lone non-zero coefficient at scan index 0 or 15 gives
// first = last = that index; 3 and -1 give parity 0, 3 and 2 parity 1, in
// any scan. Remaining levels: 10, 10, 10 cost 8 + 7 + 5 = 20; 3, 2, 2, 2
// cost 1 bit each; six levels of 40 cost 60; from index 8 the base is 1
// (5 then 1: 6 + 2 bits).
TEST(SimdValues, CoefficientGroupHelpersAtTheNamedValues)
{
    alignas(16) static const uint16_t diagonal[16] = { 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15 };
    alignas(16) static const uint16_t vertical[16] = { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 };
    if (has("SSSE3"))
    {
        int16_t unit[32 * 4] = {};
        unit[0] = -32768;
        EXPECT_EQ(0u, zorv_findPosFirstLast_ssse3(unit, 32, diagonal));
        unit[0] = 0;
        unit[3 * 32 + 3] = 256;
        EXPECT_EQ(15u | (15u << 8), zorv_findPosFirstLast_ssse3(unit, 32, diagonal));
        unit[3 * 32 + 3] = 0;
        unit[1] = 3;          // raster 1: diagonal index 2, vertical index 4
        unit[2 * 32 + 0] = -1; // raster 8: diagonal index 3, vertical index 2
        EXPECT_EQ(2u | (3u << 8), zorv_findPosFirstLast_ssse3(unit, 32, diagonal));
        EXPECT_EQ(2u | (4u << 8), zorv_findPosFirstLast_ssse3(unit, 32, vertical));
        unit[2 * 32 + 0] = 2;
        EXPECT_EQ(2u | (3u << 8) | (1u << 31), zorv_findPosFirstLast_ssse3(unit, 32, diagonal));
    }
    if (!has("SSE4.1"))
        return;
    const uint16_t tens[3] = { 10, 10, 10 }, bases[4] = { 3, 2, 2, 2 }, forties[6] = { 40, 40, 40, 40, 40, 40 };
    const uint16_t late[10] = { 1, 1, 1, 1, 1, 1, 1, 1, 5, 1 };
    EXPECT_EQ(20u, zorv_costCoeffRemain_sse4(tens, 3, 0));
    EXPECT_EQ(4u, zorv_costCoeffRemain_sse4(bases, 4, 0));
    EXPECT_EQ(60u, zorv_costCoeffRemain_sse4(forties, 6, 0));
    EXPECT_EQ(8u, zorv_costCoeffRemain_sse4(late, 10, 8));
}
