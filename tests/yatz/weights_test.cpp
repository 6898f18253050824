// The weighted-prediction analysis: where the weight search starts, the
// chroma rules, and the weights of synthetic fades. The tried weights are
// observed through the weight-cache slot, which prepares every candidate.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/weights.h"

#include "tests/yatz/support/analysisfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace {

using yatztest::AnalysisContext;
using yatztest::texture;

// Brings 8-bit values to the sample depth: at 10 bits the shift is 2 and an offset of 10 becomes
// 40 sample steps.
const int kDepthShift = YATZ_BIT_DEPTH - 8;

struct Tried
{
    int plane, scale, denom, offset;
};
std::vector<Tried> g_tried;
const yatz_frame*  g_fenc = nullptr;

// Stands in for the weight-cache function: it notes the candidate, then forwards to the real one
// so that the analysis still gets a prepared weight.
void recording_weight_cache(yatz_encoder* h, yatz_weight* w)
{
    // The plane number is the distance from the frame's first weight record, so g_fenc must
    // already be the analysed frame and w must point into its weight[0]. The values are copied
    // because the record can be overwritten by the next candidate.
    g_tried.push_back({(int)(w - g_fenc->weight[0]), w->scale, w->log2_denom, w->offset});
    yatz_weight_cache(h, w);
}

// Keeps the order of preparation: the front is where the plane's search started, the back is what
// was prepared last.
std::vector<Tried> tried_on(int plane)
{
    std::vector<Tried> out;
    for (const Tried& t : g_tried)
        if (t.plane == plane)
            out.push_back(t);
    return out;
}

// Statistics of one plane as the AQ pass leaves them: the mean in 8-bit
// units and the sum of squared deviations.
void set_statistics(yatz_frame* f, int plane, double mean, double ssd)
{
    // Both chroma planes share the dimensions at index 1. For a 64x48 luma plane, n is 3072, so a
    // mean of 128 is stored as a sum of 393216 at 8 bits.
    const int kind = std::min(plane, 1);
    const double n = (double)f->i_width[kind] * f->i_lines[kind];
    f->i_pixel_sum[plane] = (uint32_t)std::llround(mean * n * (1 << kDepthShift));
    f->i_pixel_ssd[plane] = (uint64_t)ssd;
}

// A contraction with a known answer: scale 3/4 and offset 10 in 8-bit units. At 8 bits a sample of
// 128 becomes 96 + 10 = 106.
int fade(int x, int y)
{
    return (texture(x, y) * 3 / 4) + (10 << kDepthShift);
}

struct Analysis
{
    explicit Analysis(int weightp = 2, int subme = 7)
        : c(64, 48, [&](yatz_param& p) {
              p.analyse.i_weightp = weightp;
              p.analyse.i_subme = subme;
          })
    {
        // The recorder is global state, so each case builds a new Analysis, which hooks the slot
        // and drops the candidates of the case before.
        c.mc.h.mc.weight_cache = recording_weight_cache;
        g_tried.clear();
    }
    // ref: the texture; fenc: luma(x, y), chroma U scaled by u_gain around 128.
    void frames(const std::function<int(int, int)>& luma, double u_gain = 1.0)
    {
        const int mid = 128 << kDepthShift;
        // The squeeze to 3/4 plus 32 leaves 128 in place and keeps values off the extremes.
        // Shifting x by 17 per plane makes Cb and Cr differ.
        auto chroma_ref = [](int x, int y, int c) { return texture(2 * x + 17 * c, 2 * y) * 3 / 4 + (32 << kDepthShift); };
        ref = c.frame([](int x, int y) { return texture(x, y); }, YATZ_TYPE_P, chroma_ref);
        fenc = c.frame(luma, YATZ_TYPE_P, [=](int x, int y, int ch) {
            // Only Cb gets the gain; Cr is identical in both frames. With a gain of 0.8, a Cb
            // sample of 178 becomes 128 + 40 = 168 at 8 bits.
            const int v = chroma_ref(x, y, ch);
            return ch == 0 ? (int)std::lround(mid + (v - mid) * u_gain) : v;
        });
        // This pass fills in the sums and deviations that the analysis reads, so a test that wants
        // other statistics must set them after frames().
        yatz_adaptive_quant_frame(&c.mc.h, ref, nullptr);
        yatz_adaptive_quant_frame(&c.mc.h, fenc, nullptr);
        g_fenc = fenc;
    }
    AnalysisContext c;
    yatz_frame*     ref = nullptr;
    yatz_frame*     fenc = nullptr;
};

struct StartCase
{
    const char*   name;
    int           subme;
    int           lookahead;
    double        fenc_mean, ref_mean;
    double        fenc_ssd, ref_ssd;
    Tried         first;
    std::set<int> scales; // tried at the first candidate's denominator
};

TEST(WeightsAnalyse, SearchStartsFromTheStatistics)
{
    // The scale guess is the root of the deviation ratio: 0.36 gives 0.6, or 77/128, and level 7
    // begins one step below at 76. The offset for 76 is 128 - 76 = 52, again less one. Level 0 has
    // no such steps. An offset out of range is clamped and the scale derived again: (250 - 127) /
    // 100 * 64 rounds to 79, and (10 + 128) / 200 * 64 to 44. A reference mean of 0 cannot be
    // divided by, so the scale stays.
    const StartCase cases[] = {
        {"g 0.6 at level 7", 7, 0, 128, 128, 36e4, 100e4, {0, 76, 7, 51}, {76, 77, 78}},
        {"g 1 rounds to 128: 64/6", 0, 0, 140, 128, 1e5, 1e5, {0, 64, 6, 12}, {64}},
        {"lookahead adds half a sample", 7, 1, 140.6, 128, 1e5, 1e5, {0, 64, 6, 13}, {64}},
        {"offset above 127 rescales", 0, 0, 250, 100, 1e5, 1e5, {0, 79, 6, 127}, {79}},
        {"offset below -128 rescales", 0, 0, 10, 200, 1e5, 1e5, {0, 44, 6, -128}, {44}},
        {"black reference keeps the scale", 0, 0, 200, 0, 0, 0, {0, 64, 6, 127}, {64}},
    };
    for (const StartCase& k : cases)
    {
        SCOPED_TRACE(k.name);
        Analysis an(2, k.subme);
        an.frames(fade);
        // Only the statistics are replaced. The pictures remain the fade, so costs still come from
        // real samples while the starting point comes from the table.
        set_statistics(an.fenc, 0, k.fenc_mean, k.fenc_ssd);
        set_statistics(an.ref, 0, k.ref_mean, k.ref_ssd);
        yatz_weights_analyse(&an.c.mc.h, an.fenc, an.ref, k.lookahead, yatz_lowres_intra_cost);
        const std::vector<Tried> luma = tried_on(0);
        ASSERT_FALSE(luma.empty());
        EXPECT_EQ(luma[0].scale, k.first.scale);
        EXPECT_EQ(luma[0].denom, k.first.denom);
        EXPECT_EQ(luma[0].offset, k.first.offset);
        std::set<int> scales;
        for (const Tried& t : luma)
        {
            EXPECT_GE(t.scale, 0);
            EXPECT_LE(t.scale, 127);
            // The same ratio has another scale at a smaller denominator (76/128 is 38/64), so only
            // scales at the starting denominator are comparable.
            if (t.denom == k.first.denom)
                scales.insert(t.scale);
        }
        EXPECT_EQ(scales, k.scales);
        if (k.lookahead)
        {
            // One candidate, then at most the kept weight; chroma untouched.
            EXPECT_LE(luma.size(), 2u);
            EXPECT_EQ(luma.size(), g_tried.size());
        }
    }
}

TEST(WeightsAnalyse, SameMeanAndDeviationClearsWithoutCosting)
{
    Analysis an;
    an.frames([](int x, int y) { return texture(x, y); });
    // A stale value, planted to show that the early exit resets the record to the identity weight
    // instead of leaving it alone.
    an.fenc->weight[0][0].scale = 9;
    yatz_weights_analyse(&an.c.mc.h, an.fenc, an.ref, 0, yatz_lowres_intra_cost);
    EXPECT_TRUE(g_tried.empty());
    for (int p = 0; p < 3; p++)
    {
        const yatz_weight& w = an.fenc->weight[0][p];
        EXPECT_EQ(w.weight_kernels, nullptr);
        EXPECT_EQ(w.scale, 1);
        EXPECT_EQ(w.log2_denom, 0);
        EXPECT_EQ(w.offset, 0);
    }
}

struct FadeCase
{
    int weightp;
    int lookahead;
};

TEST(WeightsAnalyse, SyntheticFadeGetsLumaWeights)
{
    const FadeCase cases[] = {{2, 0}, {1, 1}, {-1, 1}, {-1, 0}};
    for (const FadeCase& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "weightp " << k.weightp << " lookahead " << k.lookahead);
        Analysis an(k.weightp);
        an.frames(fade);
        yatz_weights_analyse(&an.c.mc.h, an.fenc, an.ref, k.lookahead, yatz_lowres_intra_cost);
        const yatz_weight& w = an.fenc->weight[0][0];
        ASSERT_NE(w.weight_kernels, nullptr);
        // The tolerances allow for the search settling on a neighbouring scale and offset pair
        // that costs about the same as the exact 3/4 and 10.
        EXPECT_NEAR(w.scale / (double)(1 << w.log2_denom), 0.75, 0.04);
        EXPECT_NEAR(w.offset, 10, 4);
        const float ratio = an.fenc->f_weighted_cost_delta[0];
        // The cost ratio is stored only for weightp -1, whether or not the call is a lookahead
        // one; in the other modes the field stays zero.
        if (k.weightp == -1)
        {
            EXPECT_GT(ratio, 0.f);
            EXPECT_LE(ratio, 0.998f);
        }
        else
            EXPECT_EQ(ratio, 0.f);
        if (!k.lookahead)
            continue;
        EXPECT_EQ(an.fenc->weight[0][1].weight_kernels, nullptr);
        EXPECT_EQ(an.fenc->weight[0][2].weight_kernels, nullptr);
        // The reference's padded lowres plane, weighted.
        const int stride = an.ref->i_stride_lowres;
        // Half the divisor, for rounding to nearest: with scale 3 and denominator 2, a sample of
        // 101 gives (303 + 2) >> 2 = 76. A denominator of 0 needs its own case, since the shift
        // count would be -1.
        const int round = w.log2_denom ? 1 << (w.log2_denom - 1) : 0;
        int wrong = 0;
        // The range reaches 32 samples beyond each edge, because the padding must be weighted
        // along with the picture.
        for (int y = -32; y < an.ref->i_lines_lowres + 32; y++)
            for (int x = -32; x < an.ref->i_width_lowres + 32; x++)
            {
                const int s = an.ref->lowres[0][y * stride + x];
                const int v = std::min(std::max(((s * w.scale + round) >> w.log2_denom) + (w.offset << kDepthShift), 0),
                                       YATZ_PIXEL_MAX);
                // Mismatches are counted so that a bad plane gives one failure instead of one per
                // sample.
                wrong += an.fenc->weighted[0][y * stride + x] != v;
            }
        EXPECT_EQ(wrong, 0);
    }
}

struct ChromaCase
{
    const char* name;
    double      ssd_ratio; // Cb and Cr, fenc over ref
    bool        tried;
    Tried       first_cb;
};

TEST(WeightsAnalyse, ChromaDenominatorFollowsTheGuessScales)
{
    // The root of 0.81 is 0.9, which at denominator 7 is 115, and the search starts one lower at
    // 114. For 1.5 that denominator would need 192, so 6 is used: 96, less one. A scale of 130
    // exceeds 127 even at denominator 0.
    const ChromaCase cases[] = {
        {"g 0.9: denominator 7", 0.81, true, {1, 114, 7, 13}},
        {"g 1.5: denominator 6", 2.25, true, {1, 95, 6, -63}},
        {"g 130: more than 127, no chroma weights", 130.0 * 130.0, false, {}},
    };
    for (const ChromaCase& k : cases)
    {
        SCOPED_TRACE(k.name);
        Analysis an;
        an.frames(fade, 0.8); // Cb differs: its search has a cost to lower
        for (int p = 1; p < 3; p++)
        {
            set_statistics(an.fenc, p, 128, 1e5 * k.ssd_ratio);
            set_statistics(an.ref, p, 128, 1e5);
        }
        yatz_weights_analyse(&an.c.mc.h, an.fenc, an.ref, 0, yatz_lowres_intra_cost);
        // Luma keeps its weight even in the row where chroma is given up, so the two decisions are
        // separate.
        EXPECT_NE(an.fenc->weight[0][0].weight_kernels, nullptr);
        const std::vector<Tried> cb = tried_on(1);
        if (!k.tried)
        {
            EXPECT_TRUE(cb.empty());
            EXPECT_TRUE(tried_on(2).empty());
            EXPECT_EQ(an.fenc->weight[0][1].weight_kernels, nullptr);
            EXPECT_EQ(an.fenc->weight[0][2].weight_kernels, nullptr);
            continue;
        }
        ASSERT_FALSE(cb.empty());
        EXPECT_EQ(cb[0].scale, k.first_cb.scale);
        EXPECT_EQ(cb[0].denom, k.first_cb.denom);
        EXPECT_EQ(cb[0].offset, k.first_cb.offset);
    }
}

TEST(WeightsAnalyse, LoneWeightedChromaPlaneLeavesDenominatorSeven)
{
    Analysis an;
    an.frames(fade, 0.9);
    // Cr claims the same contraction but its planes are equal: it stays
    // unweighted, and both start at denominator 7.
    set_statistics(an.fenc, 2, an.ref->i_pixel_sum[2] / (double)(32 * 24 << kDepthShift),
                   0.81 * (double)an.ref->i_pixel_ssd[2]);
    yatz_weights_analyse(&an.c.mc.h, an.fenc, an.ref, 0, yatz_lowres_intra_cost);
    const yatz_weight* w = an.fenc->weight[0];
    ASSERT_NE(w[0].weight_kernels, nullptr);
    ASSERT_NE(w[1].weight_kernels, nullptr);
    EXPECT_EQ(w[2].weight_kernels, nullptr);
    EXPECT_EQ(tried_on(1)[0].denom, 7);
    // H.264 signals both chroma weights under one flag with one denominator, so the unweighted Cr
    // is sent as 2 to that power. At 7 this is 128, above the limit of 127; at 6 it is 64. Halving
    // Cb's scale, say 115/128 to 57/64, keeps its ratio near 0.9.
    EXPECT_LE(w[1].log2_denom, 6);
    EXPECT_NEAR(w[1].scale / (double)(1 << w[1].log2_denom), 0.9, 0.05);
    // The scale was halved with the denominator: the last preparation of
    // the record has the final values.
    const std::vector<Tried> cb = tried_on(1);
    ASSERT_FALSE(cb.empty());
    EXPECT_EQ(cb.back().scale, w[1].scale);
    EXPECT_EQ(cb.back().denom, w[1].log2_denom);
}

} // namespace
