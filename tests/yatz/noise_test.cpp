// The noise-reduction update against a model of it in 64-bit arithmetic
// with saturated offsets, and its edge cases: halving bounds, the DC
// position, strength 0, the 4:4:4 category and saturation.
#include "yatz/encoder/dctweight.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>

namespace {

// Runs yatz_noise_reduction_update on a freshly built encoder and checks the counts, residual sums
// and offsets it leaves behind. A context owns the encoder, sets strength and chroma format, and
// points the active accumulators at set 0, which the tests then fill. Expected offsets come from
// modelOffset, fed by weight4 and weight8, which rebuild the weight tables from frequency classes.
// The accumulators must be filled before the update, since it halves them in place and derives the
// offsets from the halved values.
struct NrContext
{
    std::unique_ptr<yatz_encoder> owner{new yatz_encoder()};
    yatz_encoder* h = owner.get();

    NrContext(int strength, int chroma_format)
    {
        h->param.analyse.i_nr = strength;
        h->sps->chroma_format_idc = chroma_format;
        h->nr.residual_sum = h->nr.residual_sum_buf[0];
        h->nr.count = h->nr.count_buf[0];
    }
};

// Weight of a position from its frequency pair.
uint32_t weight4(int u, int v)
{
    // The count of odd frequencies picks the weight: (0, 2) has none and gives 800, (1, 2) has one
    // and gives 320, (1, 3) has two and gives 128.
    const int odd = (u & 1) + (v & 1);
    return odd == 0 ? 800 : odd == 1 ? 320 : 128;
}

uint32_t weight8(int u, int v)
{
    // Frequencies 0 and 4 fall in class 0, odd ones in class 1, and 2 and 6 in class 2, so (2, 6)
    // reads w[2][2] = 656.
    auto cls = [](int k) { return k % 4 == 0 ? 0 : k & 1 ? 1 : 2; };
    static const uint32_t w[3][3] = {{256, 227, 410}, {227, 201, 363}, {410, 363, 656}};
    return w[cls(u)][cls(v)];
}

TEST(NoiseReduction, WeightTablesByFrequencyClass)
{
    for (int u = 0; u < 4; u++)
        for (int v = 0; v < 4; v++)
            EXPECT_EQ(yatz_dct4_weight2_tab[4 * u + v], weight4(u, v));
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++)
            EXPECT_EQ(yatz_dct8_weight2_tab[8 * u + v], weight8(u, v));
}

// The offset of one position, saturated at the offset type's maximum.
uint64_t modelOffset(int strength, uint32_t count, uint32_t sum, uint32_t w)
{
    // Half the sum is added to round the division. With strength 10, count 100, sum 1001 and
    // weight 256 this is 1500, divided by 1002, so the offset is 1.
    const uint64_t num = (uint64_t)((int64_t)strength * count) + (sum >> 1);
    // The product of sum and weight can pass 32 bits, hence the cast before multiplying. The added
    // 1 keeps the divisor above zero for an empty position.
    const uint64_t den = (((uint64_t)sum * w) >> 8) + 1;
    return std::min<uint64_t>(num / den, std::numeric_limits<udctcoef>::max());
}

TEST(NoiseReduction, RandomAccumulatorsMatchTheModel)
{
    std::mt19937 rng(37);
    for (int round = 0; round < 50; round++)
    {
        const int chroma_format = round % 4;
        const int strength = (int)(rng() % 1001);
        NrContext c(strength, chroma_format);
        // Copies of the inputs are kept because the update changes the accumulators in place.
        uint32_t sums[4][64];
        uint32_t counts[4];
        for (int cat = 0; cat < 4; cat++)
        {
            // Counts around the halving bounds and far below them.
            counts[cat] = round & 1 ? (uint32_t)(rng() % 0x50000) : (uint32_t)(rng() % 5000);
            c.h->nr.count_buf[0][cat] = counts[cat];
            for (int i = 0; i < 64; i++)
                c.h->nr.residual_sum_buf[0][cat][i] = sums[cat][i] = round & 2 ? rng() : rng() % 100000;
        }
        // A different marker at each position shows afterwards which entries the update wrote and
        // which it left alone.
        for (int cat = 0; cat < 4; cat++)
            for (int i = 0; i < 64; i++)
                c.h->nr.offset_denoise[cat][i] = (udctcoef)(7 + i);
        yatz_noise_reduction_update(c.h);

        const int categories = chroma_format == 3 ? 4 : 3;
        for (int cat = 0; cat < 4; cat++)
        {
            SCOPED_TRACE(testing::Message() << "round " << round << " category " << cat);
            const bool is8x8 = cat & 1;
            const int n = is8x8 ? 64 : 16;
            if (cat >= categories)
            {
                for (int i = 0; i < 64; i++)
                    ASSERT_EQ(c.h->nr.offset_denoise[cat][i], (udctcoef)(7 + i));
                ASSERT_EQ(c.h->nr.count_buf[0][cat], counts[cat]);
                continue;
            }
            // The comparison is strict: a count equal to the bound is kept, and one above it is
            // halved. Odd categories hold 64 positions and have the lower bound.
            const bool halve = counts[cat] > (is8x8 ? 65536u : 262144u);
            const uint32_t count = halve ? counts[cat] >> 1 : counts[cat];
            ASSERT_EQ(c.h->nr.count_buf[0][cat], count);
            for (int i = 0; i < n; i++)
            {
                // Sums are halved together with their count, and the offset is expected from the
                // halved pair.
                const uint32_t sum = halve ? sums[cat][i] >> 1 : sums[cat][i];
                ASSERT_EQ(c.h->nr.residual_sum_buf[0][cat][i], sum) << i;
                const uint32_t w = is8x8 ? weight8(i / 8, i % 8) : weight4(i / 4, i % 4);
                ASSERT_EQ(c.h->nr.offset_denoise[cat][i], i == 0 ? 0 : modelOffset(strength, count, sum, w)) << i;
            }
            // A 4x4 category uses 16 entries, so the markers from 16 up must survive.
            for (int i = n; i < 64; i++)
                ASSERT_EQ(c.h->nr.offset_denoise[cat][i], (udctcoef)(7 + i)) << i;
        }
    }
}

// One category's count before the update, whether it is halved.
struct HalvingCase
{
    int category;
    uint32_t count;
    bool halved;
};

TEST(NoiseReduction, HalvingBounds)
{
    const HalvingCase cases[] = {{0, 262144, false}, {0, 262145, true}, {2, 262145, true},
                                 {1, 65536, false},  {1, 65537, true},  {3, 65537, true}};
    for (const HalvingCase& t : cases)
    {
        SCOPED_TRACE(testing::Message() << t.category << " " << t.count);
        NrContext c(10, 3);
        c.h->nr.count_buf[0][t.category] = t.count;
        // An odd sum shows that halving truncates: 1001 becomes 500.
        for (int i = 0; i < 64; i++)
            c.h->nr.residual_sum_buf[0][t.category][i] = 1001;
        yatz_noise_reduction_update(c.h);
        EXPECT_EQ(c.h->nr.count_buf[0][t.category], t.halved ? t.count / 2 : t.count);
        EXPECT_EQ(c.h->nr.residual_sum_buf[0][t.category][1], t.halved ? 500u : 1001u);
    }
}

TEST(NoiseReduction, StrengthZeroDcAndActivePointers)
{
    // At strength 0 the numerator is half the sum. Even the smallest weight, 128, makes the
    // divisor one more than that, as in 488 / 489 for a sum of 977, so the offsets come out 0.
    NrContext c(0, 3);
    for (int cat = 0; cat < 4; cat++)
    {
        c.h->nr.count_buf[0][cat] = 1000;
        for (int i = 0; i < 64; i++)
        {
            c.h->nr.residual_sum_buf[0][cat][i] = (uint32_t)(i * 977);
            c.h->nr.offset_denoise[cat][i] = 99;
        }
    }
    // The emergency set is left as it is.
    c.h->nr.count_buf[1][0] = 300000;
    // The pointers are moved away from set 0 so that the checks below prove the update puts them
    // back.
    c.h->nr.offset = nullptr;
    c.h->nr.residual_sum = c.h->nr.residual_sum_buf[1];
    c.h->nr.count = c.h->nr.count_buf[1];
    yatz_noise_reduction_update(c.h);
    EXPECT_EQ(c.h->nr.offset, c.h->nr.offset_denoise);
    EXPECT_EQ(c.h->nr.residual_sum, c.h->nr.residual_sum_buf[0]);
    EXPECT_EQ(c.h->nr.count, c.h->nr.count_buf[0]);
    EXPECT_EQ(c.h->nr.count_buf[1][0], 300000u);
    for (int cat = 0; cat < 4; cat++)
        for (int i = 0; i < (cat & 1 ? 64 : 16); i++)
            EXPECT_EQ(c.h->nr.offset_denoise[cat][i], 0) << cat << " " << i;

    // With strength the DC entry stays 0 while an empty position gets
    // strength x count.
    c.h->param.analyse.i_nr = 7;
    // An empty DC position would get 7 x 1000 by the formula, so a 0 here can come only from the
    // DC rule.
    c.h->nr.residual_sum_buf[0][0][0] = 0;
    yatz_noise_reduction_update(c.h);
    EXPECT_EQ(c.h->nr.offset_denoise[0][0], 0);
    c.h->nr.residual_sum_buf[0][2][3] = 0;
    yatz_noise_reduction_update(c.h);
    EXPECT_EQ(c.h->nr.offset_denoise[2][3], 7000);
}

TEST(NoiseReduction, OffsetsSaturateInsteadOfWrapping)
{
    // strength 1000 x count 65536 over an empty position: 65536000, whose
    // low 16 bits are 0.
    NrContext c(1000, 1);
    // 65536 is the largest count this category keeps without halving, so the full product reaches
    // the offset.
    c.h->nr.count_buf[0][1] = 65536;
    yatz_noise_reduction_update(c.h);
    const uint64_t expected = std::min<uint64_t>(65536000, std::numeric_limits<udctcoef>::max());
    EXPECT_EQ(c.h->nr.offset_denoise[1][9], expected);
#if YATZ_BIT_DEPTH == 8
    EXPECT_EQ(c.h->nr.offset_denoise[1][9], 65535);
#endif
}

} // namespace
