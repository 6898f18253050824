// Quantisation against its formulas in exact 64-bit arithmetic, and
// dequantisation against the H.265 scaling process for transform
// coefficients: ((level * m * levelScale[qP % 6] << (qP / 6)) + (1 << (bdShift - 1)))
// >> bdShift, bdShift = bitDepth + log2(nTbS) - 5, clipped to 16 bits.
#include "tests/zorv/coding_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace codingtest;

namespace {

// Both tables are indexed by qP % 6. Each pair multiplies to about 2^20 (40 * 26214 = 1048560, 64
// * 16384 = 1048576), so the scales of the two directions cancel up to a power of two.
const int levelScale[6] = { 40, 45, 51, 57, 64, 72 };
const int quantScales[6] = { 26214, 23302, 20560, 18396, 16384, 14564 };

// Takes 64 bits so that a model result beyond the int range saturates here instead of wrapping
// before the comparison.
int64_t clip16(int64_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// The level stays unclipped, and the error is the remainder of that unclipped level, so saturation
// of the stored level must not show in the error.
struct QuantModel
{
    int64_t level;    // signed, before the 16-bit clip
    int32_t error;
};

// Works on the magnitude and puts the sign back on the level only. With coef 100, scale 26214,
// qBits 19 and add 175104: t = 2621400, q = 2796504 >> 19 = 5, error = (2621400 - 5 * 524288) >>
// 11 = -40 >> 11 = -1.
QuantModel modelQuant(int coef, int64_t scale, int qBits, int add)
{
    // The cast must come before the multiplication, since the product can pass 32 bits. Negation
    // happens in int, where -32768 becomes 32768 without overflow.
    const int64_t t = (int64_t)(coef < 0 ? -coef : coef) * scale;
    const int64_t q = (t + add) >> qBits;
    // The remainder is taken from t without add, so it is negative when add rounded the level up.
    // The shift leaves 8 fractional bits of one quantisation step and needs qBits >= 8.
    return { coef < 0 ? -q : q, (int32_t)((t - q * ((int64_t)1 << qBits)) >> (qBits - 8)) };
}

struct QuantCase
{
    // scale is applied to all 16 positions, while coef goes to a single one.
    int coef, qBits, add, scale;
    int level, error;
};

} // namespace

TEST(Quant, WorkedLevelsAndRoundingErrors)
{
    // The rows cover rounding up (error -1), rounding down (90 leaves 262108 >> 11 = 127), a level
    // of zero that still has an error (26214 >> 11 = 12), and saturation: 32768 * 26214 >> 14 is
    // 52428, stored as -32768 for the negative coefficient.
    const QuantCase cases[] = {
        { 100, 19, 171 << 10, 26214, 5, -1 },
        { -100, 19, 171 << 10, 26214, -5, -1 },
        { 90, 19, 171 << 10, 26214, 4, 127 },
        { 1, 19, 171 << 10, 26214, 0, 12 },
        { 20, 19, 85 << 10, 26214, 1, -1 },
        { -32768, 14, 0, 26214, -32768, 0 },
        { 32767, 14, 0, 26214, 32767, 102 },
    };
    const EncoderPrimitives& p = portable();
    for (const QuantCase& c : cases)
    {
        // The outputs start at 77, so a position the kernel skips cannot pass for a computed zero.
        std::vector<int16_t> coef(16, 0), level(16, 77);
        std::vector<int32_t> scale(16, c.scale), error(16, 77);
        coef[3] = (int16_t)c.coef;
        const uint32_t count = p.quant(coef.data(), scale.data(), error.data(), level.data(), c.qBits, c.add, 16);
        EXPECT_EQ(level[3], c.level) << c.coef;
        EXPECT_EQ(error[3], c.error) << c.coef;
        EXPECT_EQ(count, c.level != 0 ? 1u : 0u) << c.coef;
        // A zero coefficient gives add >> qBits, which is 0 because add is below 1 << qBits in all
        // the cases.
        EXPECT_EQ(level[0], 0);
        EXPECT_EQ(error[0], 0) << "a zero coefficient has no rounding error";
    }
}

TEST(Quant, NquantStoresMagnitudes)
{
    const EncoderPrimitives& p = portable();
    // Holds both signs, both 16-bit extremes and values of magnitude 1, which turn from zero to
    // non-zero between the two calls below.
    std::vector<int16_t> coef = { 100, -100, 32767, -32768, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    std::vector<int16_t> level(16, 77);
    std::vector<int32_t> scale(16, 26214);
    // At 19 bits a magnitude of 1 gives (26214 + 175104) >> 19 = 0, so only the first four
    // coefficients count.
    EXPECT_EQ(p.nquant(coef.data(), scale.data(), level.data(), 19, 171 << 10, 16), 4u);
    EXPECT_EQ(level[0], 5);
    EXPECT_EQ(level[1], 5);
    EXPECT_EQ(level[4], 0);
    EXPECT_EQ(level[5], 0);
    // With 14 bits and no rounding, 26214 >> 14 = 1, so the two coefficients of magnitude 1 count
    // as well.
    EXPECT_EQ(p.nquant(coef.data(), scale.data(), level.data(), 14, 0, 16), 6u);
    EXPECT_EQ(level[2], 32767);
    // The magnitude 32768 does not fit a signed 16-bit value, so the stored bits are compared as
    // unsigned.
    EXPECT_EQ((uint16_t)level[3], 0x8000);
}

// Scaling-list entries 1 to 6 give quantisation scales up to 16 times the flat
// one, so |coef| * scale reaches 2^34 at low QP: the levels and rounding errors
// must still be those of the exact product.
TEST(Quant, SmallScalingListEntriesDoNotOverflowTheProduct)
{
    const EncoderPrimitives& p = portable();
    Random rnd(21);
    for (int log2N = 2; log2N <= 5; log2N++)
        for (int qp : { 0, 1, 4, 6, 12 })
        {
            const int n = 1 << (2 * log2N);
            // The shift shrinks as the block grows: at QP 0 it is 19 for 4x4 and 16 for 32x32.
            // Each 6 QP steps add one bit.
            const int qBits = 14 + qp / 6 + (15 - 8 - log2N);
            // 171 / 512 of a quantisation step, about one third, whatever qBits is.
            const int add = (171 << (qBits - 9));
            std::vector<int16_t> coef(n), level(n), magnitude(n);
            std::vector<int32_t> scale(n), error(n);
            for (int i = 0; i < n; i++)
            {
                // Entries cycle through 1 to 6, and the first twelve coefficients are six of each
                // extreme, so both extremes meet every entry. Entry 1 at QP 0 gives scale 419424,
                // and 32768 * 419424 is about 1.37 * 10^10, far beyond 32 bits.
                const int entry = 1 + i % 6;
                scale[i] = quantScales[qp % 6] * 16 / entry;
                coef[i] = (int16_t)(i < 6 ? 32767 : i < 12 ? -32768 : rnd.range(-32768, 32767));
            }
            const uint32_t count = p.quant(coef.data(), scale.data(), error.data(), level.data(), qBits, add, n);
            const uint32_t ncount = p.nquant(coef.data(), scale.data(), magnitude.data(), qBits, add, n);
            uint32_t want = 0;
            for (int i = 0; i < n; i++)
            {
                const QuantModel m = modelQuant(coef[i], scale[i], qBits, add);
                // Counting before the clip gives the same number, because clipping never turns a
                // non-zero level into zero.
                want += m.level != 0;
                const int64_t clipped = clip16(m.level);
                ASSERT_EQ(level[i], clipped) << "coef " << coef[i] << " scale " << scale[i];
                ASSERT_EQ(error[i], m.error) << "coef " << coef[i] << " scale " << scale[i];
                // nquant has to store the magnitude of the clipped level, so a level below -32768
                // ends as 32768 and one above 32767 as 32767.
                ASSERT_EQ((uint16_t)magnitude[i], (uint16_t)(clipped < 0 ? -clipped : clipped));
            }
            EXPECT_EQ(count, want);
            EXPECT_EQ(ncount, want);
        }
}

TEST(Quant, RandomCoefficientsFollowTheFormula)
{
    const EncoderPrimitives& p = portable();
    Random rnd(22);
    for (int trial = 0; trial < 200; trial++)
    {
        const int n = 16 << (2 * rnd.range(0, 3));
        // 8 is the lowest shift the model's error term allows. At 29, 1 << qBits still fits an
        // int, as the next line needs.
        const int qBits = rnd.range(8, 29);
        // Keeping add below 1 << qBits makes a zero coefficient quantise to zero, which the loop
        // below checks without the model.
        const int add = rnd.range(0, (1 << qBits) - 1);
        std::vector<int16_t> coef(n), level(n);
        std::vector<int32_t> scale(n), error(n);
        for (int i = 0; i < n; i++)
        {
            coef[i] = (int16_t)(rnd.chance(30) ? 0 : rnd.range(-32768, 32767));
            scale[i] = rnd.range(1, 26214 * 16);
        }
        const uint32_t count = p.quant(coef.data(), scale.data(), error.data(), level.data(), qBits, add, n);
        uint32_t want = 0;
        for (int i = 0; i < n; i++)
        {
            const QuantModel m = modelQuant(coef[i], scale[i], qBits, add);
            want += m.level != 0;
            ASSERT_EQ(level[i], clip16(m.level));
            ASSERT_EQ(error[i], m.error);
            if (coef[i] == 0)
            {
                ASSERT_EQ(level[i], 0);
            }
        }
        EXPECT_EQ(count, want);
    }
}

TEST(Quant, NonPositiveCountTouchesNothing)
{
    const EncoderPrimitives& p = portable();
    // coef is the source of the quantisers and dequantisers, but denoiseDct changes it in place,
    // so it is compared afterwards too.
    std::vector<int16_t> coef(16, 1000), level(16, 77);
    std::vector<int32_t> scale(16, 26214), error(16, 77);
    std::vector<uint32_t> sums(16, 5);
    // With an offset of 1, denoising even one coefficient would turn 1000 into 999 and raise its
    // sum from 5 to 1005.
    std::vector<uint16_t> offsets(16, 1);
    // The negative count also catches a loop that stops only when its counter equals zero.
    for (int count : { 0, -16 })
    {
        EXPECT_EQ(p.quant(coef.data(), scale.data(), error.data(), level.data(), 14, 0, count), 0u);
        EXPECT_EQ(p.nquant(coef.data(), scale.data(), level.data(), 14, 0, count), 0u);
        p.dequant_normal(coef.data(), level.data(), count, 40, 1);
        p.dequant_scaling(coef.data(), scale.data(), level.data(), count, 0, 1);
        p.denoiseDct(coef.data(), sums.data(), offsets.data(), count);
    }
    EXPECT_EQ(level, std::vector<int16_t>(16, 77));
    EXPECT_EQ(error, std::vector<int32_t>(16, 77));
    EXPECT_EQ(coef, std::vector<int16_t>(16, 1000));
    EXPECT_EQ(sums, std::vector<uint32_t>(16, 5));
}

// The callers map the standard's scaling process onto the two dequantisers:
// flat lists through dequant_normal (scale levelScale << qP / 6, shift
// log2(N) - 1), scaling lists through dequant_scaling (scales levelScale * m,
// qP / 6, the same shift). Both must equal the standard for any 16-bit level.
TEST(Dequant, EqualsTheStandardScalingProcess)
{
    const EncoderPrimitives& p = portable();
    Random rnd(23);
    for (int log2N = 2; log2N <= 5; log2N++)
        for (int qp = 0; qp <= 51; qp++)
        {
            const int n = 1 << (2 * log2N);
            // Runs from 5 for 4x4 to 8 for 32x32, so the rounding term 1 << (bdShift - 1) is
            // always defined.
            const int bdShift = 8 + log2N - 5;
            std::vector<int16_t> level(n), flat(n), scaled(n);
            std::vector<int32_t> m(n), scales(n);
            for (int i = 0; i < n; i++)
            {
                // The first four levels are the 16-bit extremes and meet the largest list entry,
                // 255; the next four meet the smallest, 1.
                level[i] = (int16_t)(i < 4 ? (i & 1 ? 32767 : -32768) : rnd.chance(20) ? rnd.range(-32768, 32767)
                                                                                        : rnd.range(-64, 64));
                m[i] = i < 4 ? 255 : i < 8 ? 1 : rnd.range(1, 255);
                scales[i] = m[i] * levelScale[qp % 6];
            }
            // A flat list has m = 16, whose four bits cancel against the shift: bdShift - 4 =
            // log2N - 1. For level 5 at QP 0 in a 4x4 block, (5 * 16 * 40 + 16) >> 5 and (5 * 40 +
            // 1) >> 1 both give 100.
            p.dequant_normal(level.data(), flat.data(), n, levelScale[qp % 6] << (qp / 6), log2N - 1);
            p.dequant_scaling(level.data(), scales.data(), scaled.data(), n, qp / 6, log2N - 1);
            for (int i = 0; i < n; i++)
            {
                // "<< (qP / 6)" of the standard as a product: a left shift of a
                // negative value is undefined in C++17.
                const int64_t add = (int64_t)1 << (bdShift - 1), per = (int64_t)1 << (qp / 6);
                const int64_t wantFlat = clip16(((int64_t)level[i] * 16 * levelScale[qp % 6] * per + add) >> bdShift);
                const int64_t wantList = clip16(((int64_t)level[i] * m[i] * levelScale[qp % 6] * per + add) >> bdShift);
                ASSERT_EQ(flat[i], wantFlat) << "qp " << qp << " N " << (1 << log2N) << " level " << level[i];
                ASSERT_EQ(scaled[i], wantList) << "qp " << qp << " N " << (1 << log2N) << " level " << level[i]
                                               << " m " << m[i];
            }
        }
}

TEST(Dequant, WorkedValues)
{
    const EncoderPrimitives& p = portable();
    std::vector<int16_t> level(16, 0), coef(16, 77);
    level[0] = 5;
    level[1] = -5;
    level[2] = 32767;
    // Rounding adds half and shifts down for both signs: (200 + 1) >> 1 = 100 and (-200 + 1) >> 1
    // = -100.
    p.dequant_normal(level.data(), coef.data(), 16, 40, 1);
    EXPECT_EQ(coef[0], 100);
    EXPECT_EQ(coef[1], -100);
    EXPECT_EQ(coef[3], 0);
    // 32767 * 18432 >> 4 is about 37.7 million, so the result must saturate.
    p.dequant_normal(level.data(), coef.data(), 16, 72 << 8, 4);
    EXPECT_EQ(coef[2], 32767);

    // The left-shift branch (no rounding) is taken exactly when per >= shift + 4.
    std::vector<int32_t> scale(16, 3);
    // With shift 1 the two branches meet at per = 5, where the value 3 passes unchanged; 6 doubles
    // it and 4 halves it with rounding.
    level[0] = 1;
    p.dequant_scaling(level.data(), scale.data(), coef.data(), 16, 5, 1);
    EXPECT_EQ(coef[0], 3);
    p.dequant_scaling(level.data(), scale.data(), coef.data(), 16, 6, 1);
    EXPECT_EQ(coef[0], 6);
    p.dequant_scaling(level.data(), scale.data(), coef.data(), 16, 4, 1);
    EXPECT_EQ(coef[0], 2) << "(3 + 1) >> 1";
}

TEST(Denoise, ShrinksMagnitudesAndAccumulatesThemFirst)
{
    const EncoderPrimitives& p = portable();
    std::vector<int16_t> coef = { -10, 2, 3, 4, -32768, 32767, 0, -3, 0, 0, 0, 0, 0, 0, 0, 0 };
    std::vector<uint32_t> sums(16, 0);
    // Adding the magnitude 2 must wrap this sum to 1.
    sums[1] = 0xFFFFFFFFu;
    std::vector<uint16_t> offsets(16, 3);
    // An offset of 0 checks that -32768 survives the way through its magnitude. The offset 65535
    // below exceeds any 16-bit magnitude, so it must clamp to 0 and not change the sign.
    offsets[4] = 0;
    offsets[5] = 65535;
    p.denoiseDct(coef.data(), sums.data(), offsets.data(), 16);
    EXPECT_EQ(coef, (std::vector<int16_t>{ -7, 0, 0, 1, -32768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(sums[0], 10u);
    EXPECT_EQ(sums[1], 1u) << "sums wrap";
    EXPECT_EQ(sums[2], 3u);
    EXPECT_EQ(sums[4], 32768u);
    EXPECT_EQ(sums[5], 32767u);
    EXPECT_EQ(sums[7], 3u);

    std::vector<int16_t> keep = { 5, -6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    std::vector<int16_t> before = keep;
    std::vector<uint16_t> none(16, 0);
    p.denoiseDct(keep.data(), sums.data(), none.data(), 16);
    EXPECT_EQ(keep, before);
    // The sums carry over from the first call: 10 + 5. Zero offsets leave the coefficients alone
    // but still accumulate.
    EXPECT_EQ(sums[0], 15u);
}
