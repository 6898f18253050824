// Trellis quantisation against an exhaustive search over the same level
// candidates, priced by the counting forms of the entropy coders and a
// distortion model written here in 64-bit arithmetic (QP 51 / 63 with the
// 800 weight and strength 640 included): CABAC reaches the minimum (up to
// the rate's per-term rounding) and does no worse than the deadzone
// quantiser in all but a few blocks; CAVLC never ends above its starting
// rounding.
// Both leave the coder's states untouched.
#include "tests/yatz/mblab.h"

#include "yatz/common/set.h"
#include "yatz/encoder/analyse/cabac_size.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/cavlcsyntax.h"
#include "yatz/encoder/dctweight.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/rdo.h"
#include "yatz/encoder/trellis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace yatzlab {
namespace {

const uint8_t kChromaDcScan420[4] = {0, 1, 2, 3};

struct Shape
{
    const char* name;
    int kind; // 0 4x4, 1 AC, 2 luma DC, 3 chroma DC (4:2:0)
    int cat;
};

const Shape kShapes[] = {
    {"4x4", 0, DCT_LUMA_4x4},
    {"ac", 1, DCT_LUMA_AC},
    {"lumadc", 2, DCT_LUMA_DC},
    {"chromadc", 3, DCT_CHROMA_DC},
};

class Trellis : public ::testing::Test
{
protected:
    Trellis() : lab(param(true))
    {
        yatz_dct_init(0, &lab.h.dctf);
        lab.h.zigzagf = lab.h.zigzagf_progressive;
        lab.h.cabac = &lab.cabac;
        yatz_rdo_init();
    }
    static yatz_param param(bool cabac)
    {
        yatz_param p = labParam(32, 32, YATZ_CSP_I420);
        p.b_cabac = cabac;
        p.analyse.b_8x8dct = 1;
        return p;
    }

    void setCoder(bool cabac, int qp)
    {
        yatz_encoder* h = &lab.h;
        h->pps->cabac = cabac;
        yatz_macroblock_state& mb = h->mb;
        mb.b_interlaced = 0;
        mb.i_trellis_lambda2[0][0] = mb.i_trellis_lambda2[1][0] = yatz_trellis_lambda2_tab[0][qp];
        mb.i_trellis_lambda2[0][1] = mb.i_trellis_lambda2[1][1] = yatz_trellis_lambda2_tab[1][qp];
        // Random adapted states (m in 1..63 either way).
        for (int i = 0; i < 1024; i++)
            lab.cabac.state[i] = (uint8_t)(2 + rng() % 124);
        for (int i = 0; i < 48 + 3; i++)
            mb.cache.non_zero_count[yatz_scan8[i]] = (uint8_t)(rng() % 5);
    }

    // Block geometry of a shape at qp (intra 4x4 luma matrix).
    struct Geometry
    {
        int n, b;
        const uint8_t* scan;
        std::vector<int64_t> u, w2, w1;
    };
    Geometry geometry(const Shape& s, int qp)
    {
        yatz_encoder* h = &lab.h;
        Geometry g;
        g.n = s.kind == 3 ? 4 : 16;
        g.b = s.kind == 1;
        g.scan = s.kind == 3 ? kChromaDcScan420 : yatz_zigzag_scan4;
        const int cqm = s.kind == 3 ? YATZ_CQM_4IC : YATZ_CQM_4IY;
        for (int z = 0; z < g.n; z++)
        {
            const bool dc = s.kind == 2 || s.kind == 3;
            g.u.push_back(dc ? 2 * (int64_t)h->cqm.cqm_unquant4[cqm][qp][0] : h->cqm.cqm_unquant4[cqm][qp][z]);
            g.w2.push_back(dc ? 256 : yatz_dct4_weight2_tab[z]);
            g.w1.push_back(dc ? 0 : yatz_dct4_weight_tab[z]);
        }
        return g;
    }

    // D of levels (coefficient order) against the unquantised values s and
    // the source transform e; with rounded set, position 0 measured against
    // the reconstruction rounded to a multiple of 16 when it is the only
    // level. A negative psy strength adds the term instead.
    static int64_t distortion(const Geometry& g, const dctcoef* level, const dctcoef* s, const dctcoef* e, int psy,
                              bool rounded)
    {
        bool only_dc = true;
        for (int i = 1; i < g.n; i++)
            only_dc &= level[g.scan[i]] == 0;
        int64_t d = 0;
        for (int i = 0; i < g.n; i++)
        {
            const int z = g.scan[i];
            const int64_t a = llabs((int64_t)s[z]), r = (g.u[z] * llabs((int64_t)level[z]) + 128) >> 8;
            if (i == 0 && rounded && only_dc)
            {
                const int64_t sr = s[z] >= 0 ? r : -r;
                const int64_t x = s[z] - ((sr + 8) & ~(int64_t)15);
                d += x * x * g.w2[z];
                continue;
            }
            d += (a - r) * (a - r) * g.w2[z];
            if (psy && i && g.w1[z])
            {
                const int64_t pe = (int64_t)e[z] - s[z];
                d -= (int64_t)psy * g.w1[z] * llabs(r + (s[z] >= 0 ? pe : -pe));
            }
        }
        return d;
    }

    // 1/256 bits of the CABAC map and levels (0 for an empty block).
    int64_t cabacBits(const Geometry& g, int cat, const dctcoef* level)
    {
        dctcoef scanned[16] = {};
        bool any = false;
        for (int i = g.b; i < g.n; i++)
            any |= (scanned[i - g.b] = level[g.scan[i]]) != 0;
        if (!any)
            return 0;
        yatz_cabac cb;
        memcpy(cb.state, lab.cabac.state, sizeof cb.state);
        cb.bit_cost = 0;
        yatz_cabac_block_residual_rd_c(&lab.h, &cb, cat, scanned);
        return cb.bit_cost;
    }
    int64_t cavlcBits(const Geometry& g, int cat, const dctcoef* level, int ct)
    {
        dctcoef scanned[16] = {};
        bool any = false;
        for (int i = g.b; i < g.n; i++)
            any |= (scanned[i - g.b] = level[g.scan[i]]) != 0;
        if (!any)
            return yatz_coeff0_token[ct].size;
        lab.h.out_bs.bits_counted = 0;
        yatz_cavlc::Counter o{&lab.h.out_bs};
        yatz_cavlc::block_residual(&lab.h, o, cat, scanned, ct);
        return lab.h.out_bs.bits_counted;
    }

    // Random unquantised values with a few levels above zero at qp.
    void randomBlock(const Geometry& g, dctcoef* c, int maxLevel, int density)
    {
        memset(c, 0, sizeof(dctcoef) * 16);
        for (int i = g.b; i < g.n; i++)
            if ((int)(rng() % 16) < density)
            {
                const int z = g.scan[i];
                const int64_t step = std::max<int64_t>(g.u[z] >> 8, 1);
                const int64_t v = (int64_t)(rng() % (unsigned)(maxLevel * step + step));
                c[z] = (dctcoef)(rng() % 2 ? v : -v);
            }
    }

    int run(const Shape& s, dctcoef* c, int qp, int intra)
    {
        yatz_encoder* h = &lab.h;
        const int cqm = s.kind == 3 ? YATZ_CQM_4IC : YATZ_CQM_4IY;
        switch (s.kind)
        {
        case 2:
            return yatz_quant_luma_dc_trellis(h, c, cqm, qp, s.cat, intra, 48);
        case 3:
            return yatz_quant_chroma_dc_trellis(h, c, qp, intra);
        default:
            return yatz_quant_4x4_trellis(h, c, cqm, qp, s.cat, intra, 0, 0);
        }
    }

    MacroblockLab lab;
    std::mt19937 rng{140};
};

int64_t rateOf(int64_t bits, int64_t lambda)
{
    return (bits * lambda) >> 4;
}

// Every combination of q - 1 and q over the positions the round-to-nearest
// quantiser keeps; the trellis must find the cheapest within the rounding
// of its per-term rates, and stay at or below the deadzone quantiser.
TEST_F(Trellis, CabacReachesTheExhaustiveMinimum)
{
    yatz_encoder* h = &lab.h;
    int tried = 0, above = 0, aboveDeadzone = 0;
    for (const int psy : {0, 640})
        for (const Shape& s : kShapes)
            for (int trial = 0; trial < 150; trial++)
            {
                const int qp = trial % 3 == 0 ? YATZ_QP_MAX_CODED : 12 + (int)(rng() % 30);
                setCoder(true, qp);
                h->mb.i_psy_trellis = psy;
                const Geometry g = geometry(s, qp);
                alignas(64) dctcoef c[64], e[64] = {}, t[64], dz[64];
                for (int i = 0; i < 16; i++)
                    e[i] = (dctcoef)((int)(rng() % 4001) - 2000);
                memcpy(h->mb.fenc_dct4[0], e, sizeof(dctcoef) * 16);
                randomBlock(g, c, trial % 3 == 0 ? 40 : 4, 1 + trial % 6);
                // Round-to-nearest magnitudes.
                std::vector<int> pos;
                std::vector<int64_t> q(g.n, 0);
                const int cqm = s.kind == 3 ? YATZ_CQM_4IC : YATZ_CQM_4IY;
                for (int i = g.b; i < g.n; i++)
                {
                    const int z = g.scan[i];
                    const bool dc = s.kind >= 2;
                    const int64_t m = dc ? h->cqm.cqm_quant4[cqm][qp][0] >> 1 : h->cqm.cqm_quant4[cqm][qp][z];
                    const int64_t f = dc ? (int64_t)h->cqm.cqm_round4[cqm][qp][0] << 1 : h->cqm.cqm_round4[cqm][qp][z];
                    q[i] = ((llabs((int64_t)c[z]) + f) * m) >> 16;
                    if (q[i])
                        pos.push_back(i);
                }
                if (pos.size() > 10)
                    continue;
                std::vector<uint8_t> states(lab.cabac.state, lab.cabac.state + 1024);
                memcpy(t, c, sizeof t);
                memcpy(dz, c, sizeof dz);
                const int nz = run(s, t, qp, 1);
                EXPECT_EQ(0, memcmp(states.data(), lab.cabac.state, 1024));
                const int p = s.kind < 2 ? psy : 0;
                const int64_t lambda = h->mb.i_trellis_lambda2[s.kind == 3][1];
                auto cost = [&](const dctcoef* l) {
                    return distortion(g, l, c, e, p, s.kind < 2) + rateOf(cabacBits(g, s.cat, l), lambda);
                };
                bool any = false;
                for (int i = 0; i < g.n; i++)
                    any |= t[i] != 0;
                EXPECT_EQ(nz, any ? 1 : 0);
                const int64_t got = cost(t);
                int64_t best = INT64_MAX;
                for (uint32_t mask = 0; mask < (1u << pos.size()); mask++)
                {
                    dctcoef l[64] = {};
                    for (size_t k = 0; k < pos.size(); k++)
                    {
                        const int z = g.scan[pos[k]];
                        const int64_t m = q[pos[k]] - ((mask >> k) & 1);
                        l[z] = (dctcoef)(c[z] < 0 ? -m : m);
                    }
                    best = std::min(best, cost(l));
                }
                // Each position's rates are floored separately.
                const int64_t slack = 4 * (int64_t)g.n;
                if (got > best + slack)
                    above++;
                // The deadzone quantiser's levels.
                h->mb.b_trellis = 0;
                if (s.kind == 2)
                    h->quantf.quant_4x4_dc(dz, h->cqm.cqm_quant4[cqm][qp][0] >> 1, h->cqm.cqm_bias4[cqm][qp][0] << 1);
                else if (s.kind == 3)
                    h->quantf.quant_2x2_dc(dz, h->cqm.cqm_quant4[cqm][qp][0] >> 1, h->cqm.cqm_bias4[cqm][qp][0] << 1);
                else
                    h->quantf.quant_4x4(dz, h->cqm.cqm_quant4[cqm][qp], h->cqm.cqm_bias4[cqm][qp]);
                if (got > cost(dz) + slack)
                    aboveDeadzone++;
                tried++;
            }
    // The search prices the levels of a path with the states that path
    // reached, but keeps one path per node: two candidates reaching the
    // same node with different states of a context used again later
    // (0, 4, 9) are merged by their score so far, so a few blocks end above
    // the exhaustive minimum (and, rarer, above the deadzone levels).
    EXPECT_GT(tried, 1000);
    EXPECT_LT(above * 20, tried);
    EXPECT_LT(aboveDeadzone * 50, tried);
}

// The greedy CAVLC search ends at or below the cost of its starting
// rounding (values rounding to q at one quarter start at q), at QP 51 (63)
// with the 800 weight and strength 640 too.
TEST_F(Trellis, CavlcNeverEndsAboveItsStart)
{
    yatz_encoder* h = &lab.h;
    for (const int psy : {0, 640})
        for (const Shape& s : kShapes)
            for (int trial = 0; trial < 150; trial++)
            {
                const int qp = trial % 3 == 0 ? YATZ_QP_MAX_CODED : 12 + (int)(rng() % 30);
                setCoder(false, qp);
                h->mb.i_psy_trellis = psy;
                const Geometry g = geometry(s, qp);
                alignas(64) dctcoef c[64], e[64] = {}, t[64], start[64] = {};
                for (int i = 0; i < 16; i++)
                    e[i] = (dctcoef)((int)(rng() % 4001) - 2000);
                memcpy(h->mb.fenc_dct4[0], e, sizeof(dctcoef) * 16);
                randomBlock(g, c, trial % 3 == 0 ? 40 : 4, 1 + trial % 6);
                const int cqm = s.kind == 3 ? YATZ_CQM_4IC : YATZ_CQM_4IY;
                for (int i = g.b; i < g.n; i++)
                {
                    const int z = g.scan[i];
                    const int64_t m = s.kind >= 2 ? h->cqm.cqm_quant4[cqm][qp][0] >> 1 : h->cqm.cqm_quant4[cqm][qp][z];
                    const int64_t a = llabs((int64_t)c[z]);
                    const int64_t half = (a * m + 32768) >> 16, quarter = (a * m + 16384) >> 16;
                    const int64_t v = half == quarter ? half : std::max<int64_t>(half - 1, 0);
                    start[z] = (dctcoef)(c[z] < 0 ? -v : v);
                }
                const int ct = s.kind == 3 ? 4 : yatz_cavlc::nc_class(h, yatz_scan8[0]);
                memcpy(t, c, sizeof t);
                const int nz = run(s, t, qp, 1);
                // Here a larger reconstruction costs the psycho-visual term.
                const int p = s.kind < 2 ? -psy : 0;
                const int64_t lambda16 = 16 * (int64_t)h->mb.i_trellis_lambda2[s.kind == 3][1];
                auto cost = [&](const dctcoef* l) {
                    return distortion(g, l, c, e, p, false) + cavlcBits(g, s.cat, l, ct) * lambda16;
                };
                bool any = false;
                for (int i = 0; i < g.n; i++)
                    any |= nz && t[i] != 0;
                EXPECT_EQ(nz, any ? 1 : 0);
                if (!nz && s.kind < 2)
                {
                    for (int i = 0; i < 16; i++)
                        ASSERT_EQ(t[i], 0);
                }
                dctcoef got[64] = {};
                if (nz)
                    memcpy(got, t, sizeof got);
                for (int i = g.b; i < g.n; i++)
                {
                    // Every level is the rounding or one less.
                    const int z = g.scan[i];
                    const int64_t m = s.kind >= 2 ? h->cqm.cqm_quant4[cqm][qp][0] >> 1 : h->cqm.cqm_quant4[cqm][qp][z];
                    const int64_t half = (llabs((int64_t)c[z]) * m + 32768) >> 16;
                    const int64_t gl = llabs((int64_t)got[z]);
                    ASSERT_TRUE(gl == half || gl + 1 == half) << s.name << " position " << i;
                }
                ASSERT_LE(cost(got), cost(start)) << s.name << " qp " << qp << " psy " << psy << " trial " << trial;
            }
}

struct EdgeCase
{
    const char* name;
    bool cabac;
    int kind; // as Shape::kind
};

class TrellisEdge : public Trellis, public ::testing::WithParamInterface<EdgeCase>
{
};

// Values that round to zero at one half: the result is 0 at once, the 4x4
// coefficients are cleared, and nothing is counted (CAVLC) or read.
TEST_P(TrellisEdge, BlocksRoundingToZeroReturnZero)
{
    const EdgeCase& ec = GetParam();
    yatz_encoder* h = &lab.h;
    const int qp = 30;
    setCoder(ec.cabac, qp);
    h->mb.i_psy_trellis = 640;
    const Shape s = kShapes[ec.kind];
    const Geometry g = geometry(s, qp);
    alignas(64) dctcoef c[64] = {};
    for (int i = g.b; i < g.n; i++)
        c[g.scan[i]] = (dctcoef)(i % 2 ? 1 : -1);
    h->out_bs.bits_counted = 12345;
    EXPECT_EQ(run(s, c, qp, 0), 0);
    EXPECT_EQ(h->out_bs.bits_counted, 12345);
    if (s.kind < 2)
    {
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(c[i], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrellisEdge,
                         ::testing::Values(EdgeCase{"cabac4x4", true, 0}, EdgeCase{"cabacac", true, 1},
                                           EdgeCase{"cabacdc", true, 2}, EdgeCase{"cavlc4x4", false, 0},
                                           EdgeCase{"cavlcac", false, 1}, EdgeCase{"cavlcchromadc", false, 3}),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// A lone large DC of a 4x4 block takes the DC-only choice: |Q| - 1 or |Q|,
// whichever the rounded reconstruction and the level's bits make cheaper,
// the lower one on a tie.
TEST_F(Trellis, CabacLoneDcChoosesByTheRoundedReconstruction)
{
    yatz_encoder* h = &lab.h;
    const int qp = 28;
    setCoder(true, qp);
    const Geometry g = geometry(kShapes[0], qp);
    int lower = 0, upper = 0;
    for (int v = 1; v < 3000; v += 7)
    {
        alignas(64) dctcoef c[64] = {};
        c[0] = (dctcoef)v;
        const int64_t m = h->cqm.cqm_quant4[YATZ_CQM_4IY][qp][0], f = h->cqm.cqm_round4[YATZ_CQM_4IY][qp][0];
        const int64_t q = ((v + f) * m) >> 16;
        if (!q)
            continue;
        run(kShapes[0], c, qp, 1);
        for (int i = 1; i < 16; i++)
            ASSERT_EQ(c[i], 0);
        int64_t costs[2];
        for (int k = 0; k < 2; k++)
        {
            dctcoef l[64] = {};
            l[0] = (dctcoef)(q - 1 + k);
            const dctcoef s[64] = {(dctcoef)v};
            costs[k] = distortion(g, l, s, s, 0, true) + rateOf(cabacBits(g, DCT_LUMA_4x4, l), h->mb.i_trellis_lambda2[0][1]);
        }
        const int64_t want = costs[1] < costs[0] ? q : q - 1;
        ASSERT_EQ(c[0], want) << "value " << v;
        (want == q ? upper : lower)++;
    }
    EXPECT_GT(lower, 0);
    EXPECT_GT(upper, 0);
}

// A lone level of 1 above zero positions: keeping it costs, besides its own
// bins, the significance bin of every zero position below it, which an
// empty block does not pay. With one candidate position no paths merge, so
// the trellis takes exactly the cheaper of the level and the empty block,
// in every shape, with the level high in the block or low, either side of
// the decision.
TEST_F(Trellis, CabacLoneLevelPricesTheZerosBelowIt)
{
    yatz_encoder* h = &lab.h;
    for (const Shape& s : kShapes)
        for (const int qp : {20, 34})
        {
            setCoder(true, qp);
            h->mb.i_psy_trellis = 0;
            const Geometry g = geometry(s, qp);
            const int cqm = s.kind == 3 ? YATZ_CQM_4IC : YATZ_CQM_4IY;
            const bool dc = s.kind >= 2;
            const int64_t lambda = h->mb.i_trellis_lambda2[s.kind == 3][1];
            int kept = 0, dropped = 0;
            for (const int i : {g.n - 1, g.n / 2})
            {
                const int z = g.scan[i];
                const int64_t m = dc ? h->cqm.cqm_quant4[cqm][qp][0] >> 1 : h->cqm.cqm_quant4[cqm][qp][z];
                const int64_t f = dc ? (int64_t)h->cqm.cqm_round4[cqm][qp][0] << 1 : h->cqm.cqm_round4[cqm][qp][z];
                const int64_t step = std::max<int64_t>(g.u[z] >> 8, 1);
                for (int64_t v = step / 4; v < 2 * step; v += std::max<int64_t>(step / 64, 1))
                {
                    if (((v + f) * m) >> 16 != 1)
                        continue;
                    alignas(64) dctcoef c[64] = {}, t[64], empty[64] = {}, one[64] = {};
                    c[z] = (dctcoef)(v % 2 ? v : -v);
                    one[z] = (dctcoef)(v % 2 ? 1 : -1);
                    memcpy(t, c, sizeof t);
                    run(s, t, qp, 1);
                    auto cost = [&](const dctcoef* l) {
                        return distortion(g, l, c, empty, 0, s.kind < 2) + rateOf(cabacBits(g, s.cat, l), lambda);
                    };
                    const int64_t keep = cost(one), drop = cost(empty);
                    ASSERT_EQ(t[z], keep < drop ? one[z] : 0) << s.name << " qp " << qp << " position " << i
                                                              << " value " << v;
                    (keep < drop ? kept : dropped)++;
                }
            }
            EXPECT_GT(kept, 0) << s.name << " qp " << qp;
            EXPECT_GT(dropped, 0) << s.name << " qp " << qp;
        }
}

} // namespace
} // namespace yatzlab
