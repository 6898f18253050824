// The window analysis of the slice-type decision: scene cuts with their
// bias and flash suppression, trellis placement against a cost model
// written here, the deterministic window and keyframes inside B-runs.
// Costs are either computed on synthetic frames or planted in the frames'
// cost caches, which the estimator returns as they are.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/lookahead.h"
#include "yatz/encoder/slicetype.h"

#include "tests/yatz/support/analysisfixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using yatztest::AnalysisContext;
using yatztest::texture;

// A lookahead record around the context: the last anchor is frames[0], the
// decision list holds the others in display order.
struct Window
{
    Window(AnalysisContext& c, int count, const std::function<int(int, int, int)>& sample)
    {
        memset((void*)&look, 0, sizeof(look));
        look.i_last_keyframe = 0;
        look.i_decision_window = 250;
        for (int i = 0; i <= count; i++)
        {
            yatz_frame* f = c.frame([&](int x, int y) { return sample(i, x, y); }, i ? YATZ_TYPE_AUTO : YATZ_TYPE_IDR);
            f->i_forced_type = f->i_type;
            f->b_scenecut = 1; // as taken from the pool
            frames.push_back(f);
        }
        look.last_anchor = frames[0];
        list.assign(frames.begin() + 1, frames.end());
        list.push_back(nullptr);
        look.decide_list.list = list.data();
        look.decide_list.i_size = count;
        look.decide_list.i_max_size = count + 1;
        c.mc.h.lookahead = &look;
    }
    std::string types() const
    {
        std::string s;
        for (size_t i = 1; i < frames.size(); i++)
            s += "AIIPbBK"[frames[i]->i_type];
        return s;
    }
    yatz_lookahead           look;
    std::vector<yatz_frame*> frames;
    std::vector<yatz_frame*> list;
};

int still(int, int x, int y)
{
    return texture(x, y);
}

// Plants the cost of frames[b] from (p0, p1) and its intra cost.
void plant(yatz_frame** frames, int p0, int p1, int b, int cost)
{
    frames[b]->i_cost_est[b - p0][p1 - b] = cost;
}

struct BiasCase
{
    int keyint, min_keyint, gop;
    int threshold; // the smallest P cost (of intra 1000) that cuts
};

TEST(SliceTypeAnalysis, SceneCutBiasRampsOverTheGop)
{
    // scenecut 40: tmax 0.4, tmin 0.1 (0.4 when keyint = min-keyint).
    const BiasCase cases[] = {
        {250, 25, 5, 975},  // early: tmin / 4
        {250, 25, 20, 920}, // tmin x 20/25
        {250, 25, 100, 800}, // tmin + (tmax - tmin) x 75/225
        {50, 50, 40, 680},  // no ramp: 0.4 x 40/50
        {50, 50, 10, 900},  // no ramp, early: 0.4 / 4
    };
    for (const BiasCase& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "keyint " << k.keyint << " min " << k.min_keyint << " gop " << k.gop);
        AnalysisContext c(64, 48, [&](yatz_param& p) {
            p.i_scenecut = 40;
            p.i_keyint = k.keyint;
            p.i_min_keyint = k.min_keyint;
            p.i_bframes = 0;
        });
        Window w(c, 1, still);
        w.frames[1]->i_frame = k.gop;
        for (int delta : {-2, 2})
        {
            plant(w.frames.data(), 1, 1, 1, 1000);
            plant(w.frames.data(), 0, 1, 1, k.threshold + delta);
            EXPECT_EQ(yatz_scenecut_internal(&c.mc.h, &c.a, w.frames.data(), 0, 1, 0), delta > 0) << delta;
        }
    }
}

TEST(SliceTypeAnalysis, RealCutIsLoggedAndFramePackingSkipsSecondViews)
{
    AnalysisContext c(64, 48, [](yatz_param& p) {
        p.i_scenecut = 40;
        p.i_bframes = 0;
        p.i_keyint = 250;
        p.i_min_keyint = 25;
    });
    Window w(c, 1, still);
    w.frames[1]->i_frame = 5;
    w.frames[1]->i_intra_mbs[1] = 4;
    plant(w.frames.data(), 1, 1, 1, 1000);
    plant(w.frames.data(), 0, 1, 1, 990);
    c.mc.clearLog();
    EXPECT_EQ(yatz_scenecut_internal(&c.mc.h, &c.a, w.frames.data(), 0, 1, 1), 1);
    // 4 x 3 macroblocks score 2 x 1 blocks.
    EXPECT_EQ(c.mc.log(),
              "debug: scene cut at 5 Icost:1000 Pcost:990 ratio:0.0100 bias:0.0250 gop:5 (imb:4 pmb:-2)\n");
    c.mc.h.param.i_frame_packing = 5;
    EXPECT_EQ(yatz_scenecut_internal(&c.mc.h, &c.a, w.frames.data(), 0, 1, 1), 0);
    w.frames[1]->i_frame = 6;
    EXPECT_EQ(yatz_scenecut_internal(&c.mc.h, &c.a, w.frames.data(), 0, 1, 1), 1);
}

TEST(SliceTypeAnalysis, FlashIsNoCutWithBFrames)
{
    // Frame 1 differs from frames 0 and 2, which match.
    for (int bframes : {0, 3})
    {
        SCOPED_TRACE(bframes);
        AnalysisContext c(64, 48, [&](yatz_param& p) {
            p.i_scenecut = 40;
            p.i_bframes = bframes;
            p.i_b_adapt = 1;
            p.i_keyint = 250;
            p.i_min_keyint = 25;
        });
        Window w(c, 3, still);
        yatz_frame** f = w.frames.data();
        for (int i = 1; i <= 3; i++)
        {
            f[i]->i_frame = 100 + i;
            plant(f, i, i, i, 1000);
        }
        plant(f, 0, 1, 1, 1000); // 1 cuts from 0
        plant(f, 0, 2, 2, 100);  // 2 does not
        plant(f, 1, 2, 2, 1000); // but cuts from 1
        plant(f, 0, 3, 3, 100);
        EXPECT_EQ(yatz_slicetype_scenecut(&c.mc.h, &c.a, f, 0, 1, 1, 3, 3), bframes ? 0 : 1);
        EXPECT_EQ(f[1]->b_scenecut, bframes ? 0 : 1);
    }
}

TEST(SliceTypeAnalysis, SyntheticCutBecomesAnIntraFrame)
{
    AnalysisContext c(64, 48, [](yatz_param& p) {
        p.i_scenecut = 40;
        p.i_bframes = 3;
        p.i_b_adapt = 2;
        p.i_keyint = 250;
        p.i_min_keyint = 25;
        p.rc.b_mbtree = 0;
    });
    // Frame 1 and later show another picture than the anchor.
    Window w(c, 4, [](int i, int x, int y) { return i ? texture(3 * y + 40, 2 * x + 17) : texture(x, y); });
    for (int i = 0; i <= 4; i++)
        w.frames[i]->i_frame = 100 + i;
    yatz_slicetype_analyse(&c.mc.h, 0);
    EXPECT_EQ(w.frames[1]->i_type, YATZ_TYPE_I);
    EXPECT_NE(c.mc.log().find("debug: scene cut at 101 Icost:"), std::string::npos) << c.mc.log();
}

// The cost model of the trellis test: costs of a frame by its distances
// to the references, with frames that make cheap anchors (3, 5, 8, 9).
int model_cost(int p0, int p1, int b)
{
    static const int anchor_cost[10] = {0, 2000, 2000, 700, 1800, 900, 2000, 1900, 800, 700};
    if (b == p1 && p0 < b) // P
        return anchor_cost[b] + 60 * (b - p0) * (b - p0);
    return 300 + 50 * (p1 - p0) + 20 * (b - p0) + 23 * ((b * 3 + p1) % 7);
}

// The cheapest path over frames 1..n with at most bframes B in a row, each
// mini-group an anchor P from the last anchor and its Bs between the two.
int best_first_group(int n, int bframes, std::string* best_path)
{
    int best = INT_MAX;
    for (int mask = 0; mask < 1 << (n - 1); mask++)
    {
        std::string path;
        for (int j = 1; j < n; j++)
            path += (mask >> (j - 1)) & 1 ? 'B' : 'P';
        path += 'P';
        int cost = 0, anchor = 0, run = 0;
        bool ok = true;
        for (int e = 1; e <= n && ok; e++)
        {
            if (path[e - 1] == 'B')
            {
                ok = ++run <= bframes;
                continue;
            }
            cost += model_cost(anchor, e, e);
            for (int i = anchor + 1; i < e; i++)
                cost += model_cost(anchor, e, i);
            anchor = e;
            run = 0;
        }
        if (ok && cost < best)
        {
            best = cost;
            *best_path = path;
        }
    }
    return best;
}

TEST(SliceTypeAnalysis, TrellisFindsTheCheapestPathOfTheModel)
{
    // What the search over all paths finds, by B-frame limit.
    const char* const kCheapest[3] = {"PBPBPBPBP", "BBPBPBBPP", "BBPBPBBPP"};
    const int n = 9;
    for (int bframes : {1, 2, 3})
    {
        SCOPED_TRACE(bframes);
        AnalysisContext c(64, 48, [&](yatz_param& p) {
            p.i_scenecut = 0;
            p.i_bframes = bframes;
            p.i_b_adapt = 2;
            p.i_b_pyramid = 0;
            p.i_keyint = 250;
            p.rc.b_mbtree = 0;
        });
        Window w(c, n, still);
        yatz_frame** f = w.frames.data();
        for (int b = 1; b <= n; b++)
            for (int p0 = std::max(0, b - bframes - 1); p0 <= b; p0++)
                for (int p1 = b; p1 <= std::min(n, b + bframes + 1); p1++)
                    plant(f, p0, p1, b, p0 == b && p1 == b ? 5000 : model_cost(p0, p1, b));
        std::string path;
        const int best = best_first_group(n, bframes, &path);
        EXPECT_EQ(path, kCheapest[bframes - 1]);
        EXPECT_EQ(yatz_slicetype_path_cost(&c.mc.h, &c.a, f, path.c_str(), 1 << 28), best);
        yatz_slicetype_analyse(&c.mc.h, 0);
        // The first group keeps its types; later ones are reset.
        const size_t group = path.find('P') + 1;
        std::string expected;
        for (size_t i = 0; i < group; i++)
            expected += path[i] == 'B' ? 'B' : 'P';
        EXPECT_EQ(w.types().substr(0, group), expected) << path;
        EXPECT_EQ(w.types().substr(group), std::string(n - group, 'A'));
    }
}

TEST(SliceTypeAnalysis, DeterministicWindowNeverLooksFurther)
{
    for (int deterministic : {0, 1})
    {
        SCOPED_TRACE(deterministic);
        AnalysisContext c(64, 48, [&](yatz_param& p) {
            p.i_scenecut = 0;
            p.i_bframes = 2;
            p.i_b_adapt = 2;
            p.i_keyint = 250;
            p.rc.b_mbtree = 0;
            p.b_deterministic = deterministic;
        });
        Window w(c, 12, [](int i, int x, int y) { return texture(x + i, y); });
        w.look.i_decision_window = 5;
        yatz_slicetype_analyse(&c.mc.h, 0);
        int touched = 0;
        for (int i = 7; i <= 12; i++)
            touched += w.frames[i]->i_cost_est[1][0] >= 0 || w.frames[i]->i_cost_est[0][0] >= 0;
        if (deterministic)
            EXPECT_EQ(touched, 0);
        else
            EXPECT_GT(touched, 0);
        // The last frame of the window is costed either way.
        EXPECT_TRUE(w.frames[6]->i_cost_est[0][0] >= 0 || w.frames[6]->i_cost_est[1][0] >= 0);
    }
}

TEST(SliceTypeAnalysis, FrameBeforeAKeyframeIsNeverB)
{
    for (int forced : {YATZ_TYPE_IDR, YATZ_TYPE_KEYFRAME})
        for (int b_adapt : {0, 1, 2})
        {
            SCOPED_TRACE(testing::Message() << "forced " << forced << " b-adapt " << b_adapt);
            AnalysisContext c(64, 48, [&](yatz_param& p) {
                p.i_scenecut = 0;
                p.i_bframes = 3;
                p.i_b_adapt = b_adapt;
                p.i_keyint = 250;
                p.rc.b_mbtree = 0;
            });
            Window w(c, 6, still);
            w.frames[3]->i_type = w.frames[3]->i_forced_type = forced;
            yatz_slicetype_analyse(&c.mc.h, 0);
            EXPECT_FALSE(yatz_type_is_b(w.frames[2]->i_type)) << w.types();
            EXPECT_TRUE(yatz_type_is_i(w.frames[3]->i_type)) << w.types();
        }
}

TEST(SliceTypeAnalysis, ForcedTypeChangedByTheAnalysisIsReported)
{
    // Forced B-frames 1 to 4 with two B-frames at most: the placement ends
    // the run at frame 3, which the group then takes as its anchor.
    AnalysisContext c(64, 48, [](yatz_param& p) {
        p.i_scenecut = 0;
        p.i_bframes = 2;
        p.i_b_adapt = 1;
        p.i_b_pyramid = 0;
        p.i_keyint = 250;
        p.rc.b_mbtree = 0;
    });
    c.mc.h.sps->num_units_in_tick = 1;
    c.mc.h.sps->time_scale = 50;
    Window w(c, 5, still);
    for (int i = 1; i <= 4; i++)
        w.frames[i]->i_type = w.frames[i]->i_forced_type = YATZ_TYPE_B;
    for (int i = 0; i <= 5; i++)
        w.frames[i]->i_pts = i;
    c.mc.clearLog();
    yatz_slicetype_decide(&c.mc.h);
    EXPECT_EQ(c.mc.log(), "warning: forced frame type (5) at 3 was changed to frame type (3)\n");
    // Coding order: the anchor, then its B-frames.
    EXPECT_EQ(w.list[0], w.frames[3]);
    EXPECT_EQ(w.list[0]->i_type, YATZ_TYPE_P);
    EXPECT_EQ(w.list[0]->i_bframes, 2);
}

} // namespace
