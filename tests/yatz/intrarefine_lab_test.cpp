// The intra RD refinement on real macroblocks of the driver lab: an I
// picture of clip content decided by the driver, and at one macroblock with
// every neighbour the test sets up a record and refines it. The RD costs the
// refinement asks for are seen (and, where a case forces equal costs,
// replaced) through link-time wraps; every stream still decodes to the
// reconstruction.
#include "tests/yatz/driverlab.h"
#include "tests/yatz/mblab.h"

#include "yatz/common/predict.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/intra.h"
#include "yatz/encoder/analyse/pinter.h"
#include "yatz/encoder/analyse/resultcache.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if YATZ_BIT_DEPTH == 8
#define I8X8_WRAP(x) _Z17yatz_rd_cost_i8x8P12yatz_encoderiiiPKPh##x
#else
#define I8X8_WRAP(x) _Z17yatz_rd_cost_i8x8P12yatz_encoderiiiPKPt##x
#endif
#define CAT2(a, b) a##b
#define WRAPPED(prefix, name) CAT2(prefix, name)

namespace {

// What the refinement asked for since the last reset: 16x16 modes of the
// macroblock costs, (chroma mode, encode flag), 4x4 and 8x8 (block, mode).
struct Seen
{
    bool on = false;
    std::vector<int> mb16;
    std::vector<std::pair<int, int>> chroma, i4, i8;
    // Block costs returned instead of the real ones (the real ones run).
    bool equal = false;
    void reset(bool equalCosts)
    {
        *this = Seen();
        on = true;
        equal = equalCosts;
    }
};
Seen g_seen;
// When >= 0 every macroblock RD cost (the encoding still runs).
int g_mbCost = -1;
// Whether the current macroblock's P 16x16 candidate got an RD cost.
bool g_p16x16Priced = false;

// A macroblock RD cost asked for, by either entry (the one that keeps the
// chroma coding of the candidate before is the same cost).
int seenMbCost(yatz_encoder* h, int lambda2, YATZ_REGARGS int (*real)(yatz_encoder*, int))
{
    if (g_seen.on && h->mb.i_type == YATZ_I_16x16)
        g_seen.mb16.push_back(h->mb.i_intra16x16_pred_mode);
    if (h->mb.i_type == YATZ_P_L0 && h->mb.i_partition == YATZ_D_16x16)
        g_p16x16Priced = true;
    const int c = real(h, lambda2);
    return g_mbCost >= 0 ? g_mbCost : c;
}

} // namespace

extern "C" {
YATZ_REGARGS int __real__Z15yatz_rd_cost_mbP12yatz_encoderi(yatz_encoder* h, int lambda2);
YATZ_REGARGS int __wrap__Z15yatz_rd_cost_mbP12yatz_encoderi(yatz_encoder* h, int lambda2)
{
    return seenMbCost(h, lambda2, __real__Z15yatz_rd_cost_mbP12yatz_encoderi);
}
YATZ_REGARGS int __real__Z23yatz_rd_cost_intra_lumaP12yatz_encoderi(yatz_encoder* h, int lambda2);
YATZ_REGARGS int __wrap__Z23yatz_rd_cost_intra_lumaP12yatz_encoderi(yatz_encoder* h, int lambda2)
{
    return seenMbCost(h, lambda2, __real__Z23yatz_rd_cost_intra_lumaP12yatz_encoderi);
}
uint64_t __real__Z19yatz_rd_cost_chromaP12yatz_encoderiii(yatz_encoder* h, int lambda2, int mode, int b_encode);
uint64_t __wrap__Z19yatz_rd_cost_chromaP12yatz_encoderiii(yatz_encoder* h, int lambda2, int mode, int b_encode)
{
    if (g_seen.on)
        g_seen.chroma.emplace_back(mode, b_encode);
    return __real__Z19yatz_rd_cost_chromaP12yatz_encoderiii(h, lambda2, mode, b_encode);
}
YATZ_REGARGS uint64_t __real__Z17yatz_rd_cost_i4x4P12yatz_encoderiii(yatz_encoder* h, int lambda2, int i4, int mode);
YATZ_REGARGS uint64_t __wrap__Z17yatz_rd_cost_i4x4P12yatz_encoderiii(yatz_encoder* h, int lambda2, int i4, int mode)
{
    const uint64_t c = __real__Z17yatz_rd_cost_i4x4P12yatz_encoderiii(h, lambda2, i4, mode);
    if (!g_seen.on)
        return c;
    g_seen.i4.emplace_back(i4, mode);
    return g_seen.equal ? 1000 : c;
}
YATZ_REGARGS
uint64_t WRAPPED(__real_, I8X8_WRAP())(yatz_encoder* h, int lambda2, int i8, int mode, pixel* const edge[3]);
YATZ_REGARGS
uint64_t WRAPPED(__wrap_, I8X8_WRAP())(yatz_encoder* h, int lambda2, int i8, int mode, pixel* const edge[3])
{
    const uint64_t c = WRAPPED(__real_, I8X8_WRAP())(h, lambda2, i8, mode, edge);
    if (!g_seen.on)
        return c;
    g_seen.i8.emplace_back(i8, mode);
    return g_seen.equal ? 1000 : c;
}
}

namespace yatzlab {
namespace {

#define M16(m) I_PRED_16x16_##m
#define MC(m) I_PRED_CHROMA_##m
#define M4(m) I_PRED_4x4_##m

// The macroblock the cases work on: left, top, top-left and top-right
// neighbours available.
const int kMbX = 2, kMbY = 1;

struct Refine
{
    yatz_encoder& e;
    yatz_mb_analysis a;
    int planes;

    explicit Refine(yatz_encoder& enc) : e(enc), planes(enc.sps->chroma_format_idc == 3 ? 3 : 1)
    {
        memset(&a, 0, sizeof(a));
        yatz_mb_analyse_init_qp(&e, &a, e.mb.i_qp);
        a.mbrd = 2;
        a.early_terminate = 1;
        a.cost_i16x16 = a.cost_i8x8 = a.cost_i4x4 = a.cost_chroma = COST_MAX;
        std::fill(std::begin(a.cost_i16x16_mode), std::end(a.cost_i16x16_mode), COST_MAX);
        std::fill(std::begin(a.cost_chroma_mode), std::end(a.cost_chroma_mode), COST_MAX);
        for (auto& row : a.cost_i8x8_mode)
            std::fill(std::begin(row), std::end(row), (uint16_t)0xFFFF);
        e.mb.i_skip_intra = 0;
        yatz_mb_analyse_intra_chroma(&e, &a);
        a.mode_i16x16 = M16(V);
        std::fill(std::begin(a.mode_i4x4), std::end(a.mode_i4x4), M4(DC));
        std::fill(std::begin(a.mode_i8x8), std::end(a.mode_i8x8), M4(DC));
    }
    // Commits type with the record's modes and prices it as the intra RD
    // would, leaving the encoding in the macroblock.
    int commit(int type)
    {
        e.mb.i_type = type;
        e.mb.b_transform_8x8 = type == YATZ_I_8x8;
        yatz_analyse_update_cache(&e, &a);
        const int c = yatz_rd_cost_mb(&e, a.lambda2);
        if (type == YATZ_I_8x8)
            a.cbp_i8x8_luma = e.mb.i_cbp_luma;
        return c;
    }
    std::vector<pixel> planesOf() const
    {
        std::vector<pixel> v;
        for (int p = 0; p < planes; p++)
            for (int y = 0; y < 16; y++)
                v.insert(v.end(), e.mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE, e.mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE + 16);
        return v;
    }
    // The reconstruction the macroblock encoder makes of the record's modes.
    std::vector<pixel> encoderReconstruction(int type)
    {
        e.mb.i_type = type;
        e.mb.b_transform_8x8 = type == YATZ_I_8x8;
        e.mb.i_skip_intra = 0;
        yatz_analyse_update_cache(&e, &a);
        yatz_macroblock_encode(&e);
        return planesOf();
    }
};

// An I picture at RD level 2 whose macroblock (kMbX, kMbY) runs body after
// the driver; body leaves a committed intra macroblock. The stream decodes.
void runOnMacroblock(yatz_param p, const std::string& name, const std::function<void(yatz_encoder&)>& body)
{
    DriverLab d(p, 1);
    g_mb_qp = buildQp(24);
    ASSERT_TRUE(d.loadSource(0));
    bool ran = false;
    const Picture pic = d.picture(DriverLab::intraSlice(), [&](int x, int y) {
        if (x != kMbX || y != kMbY)
            return;
        ran = true;
        body(d.e);
        g_seen.on = false;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(d.lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(d.lab.save("intrarefine-" + name), {pic}));
}

yatz_param refineParam(bool cabac, int csp = YATZ_CSP_I420)
{
    Setting s{"refine", 9, kAll, cabac, 0, false, true, false, 1, YATZ_ME_HEX, 24, csp};
    return settingParam(s);
}

struct Bound16Case
{
    const char* name;
    int h, dc, plane; // SATD entries against V at 800 (bound 900)
    bool earlyTerminate;
    std::vector<int> tried;
};

const Bound16Case kBound16Cases[] = {
    {"at_bound_tried", 900, 901, 1000, true, {M16(H)}},
    {"above_bound_not", 901, 900, 900, true, {M16(DC), M16(P)}},
    {"none_below", 901, 901, 901, true, {}},
    {"no_early_termination_all", COST_MAX, COST_MAX, COST_MAX, false, {M16(H), M16(DC), M16(P)}},
};

class Bound16 : public ::testing::TestWithParam<Bound16Case>
{
};

// 16x16: modes at most 9/8 of the current mode's SATD cost are priced (the
// current one never), in list order; without early termination every one.
// The mode left is the cheaper of the current and the priced ones.
TEST_P(Bound16, PricesTheModesWithinTheBound)
{
    const Bound16Case& c = GetParam();
    runOnMacroblock(refineParam(true), std::string("b16-") + c.name, [&](yatz_encoder& e) {
        Refine r(e);
        r.a.cost_i16x16 = r.commit(YATZ_I_16x16);
        r.a.early_terminate = c.earlyTerminate;
        r.a.cost_i16x16_mode[M16(V)] = 800;
        r.a.cost_i16x16_mode[M16(H)] = c.h;
        r.a.cost_i16x16_mode[M16(DC)] = c.dc;
        r.a.cost_i16x16_mode[M16(P)] = c.plane;
        // Chroma candidates all out of reach.
        r.a.cost_chroma = 0;
        std::vector<int> costs{r.a.cost_i16x16};
        for (int m : c.tried)
        {
            e.mb.i_intra16x16_pred_mode = m;
            costs.push_back(yatz_rd_cost_mb(&e, r.a.lambda2));
        }
        r.commit(YATZ_I_16x16);
        g_seen.reset(false);
        yatz_intra_rd_refine(&e, &r.a);
        EXPECT_EQ(g_seen.mb16, c.tried);
        if (c.earlyTerminate)
        {
            EXPECT_TRUE(g_seen.chroma.empty());
        }
        EXPECT_EQ(e.mb.i_skip_intra, 0);
        const int best = (int)(std::min_element(costs.begin(), costs.end()) - costs.begin());
        EXPECT_EQ(r.a.mode_i16x16, best ? c.tried[best - 1] : M16(V));
        r.commit(YATZ_I_16x16);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, Bound16, ::testing::ValuesIn(kBound16Cases),
                         [](const auto& i) { return std::string(i.param.name); });

struct ChromaCase
{
    const char* name;
    bool cabac;
    int v, h, plane; // SATD entries, the current mode DC; cost_chroma 800 (bound 1000)
    bool earlyTerminate;
    int csp;
    std::vector<int> tried; // after the re-count of DC
};

const ChromaCase kChromaCases[] = {
    {"below_bound_tried", true, 999, 1000, 2000, true, YATZ_CSP_I420, {MC(V)}},
    {"at_bound_not_cavlc", false, 1000, 999, 998, true, YATZ_CSP_I420, {MC(H), MC(P)}},
    {"none_no_recount", true, 1000, 1000, 1000, true, YATZ_CSP_I420, {}},
    {"no_early_termination_422", true, COST_MAX - 1, COST_MAX - 1, COST_MAX - 1, false, YATZ_CSP_I422,
     {MC(V), MC(H), MC(P)}},
    {"no_chroma_refinement_444", true, 0, 0, 0, false, YATZ_CSP_I444, {}},
};

class ChromaBound : public ::testing::TestWithParam<ChromaCase>
{
};

// Chroma: candidates strictly below 5/4 of cost_chroma, the current mode
// re-counted without encoding first; a candidate is encoded while the
// pattern so far is nonzero; none at all in 4:4:4.
TEST_P(ChromaBound, PricesTheModesBelowTheBound)
{
    const ChromaCase& c = GetParam();
    runOnMacroblock(refineParam(c.cabac, c.csp), std::string("chroma-") + c.name, [&](yatz_encoder& e) {
        Refine r(e);
        r.a.mode_chroma = MC(DC);
        r.a.cost_chroma = 800;
        r.a.cost_chroma_mode[MC(V)] = c.v;
        r.a.cost_chroma_mode[MC(H)] = c.h;
        r.a.cost_chroma_mode[MC(P)] = c.plane;
        r.a.cost_chroma_mode[MC(DC)] = 800;
        r.a.cost_i16x16 = r.commit(YATZ_I_16x16);
        r.a.early_terminate = c.earlyTerminate;
        // No other 16x16 mode within reach under early termination.
        if (c.earlyTerminate)
            r.a.cost_i16x16_mode[M16(V)] = 0;
        g_seen.reset(false);
        yatz_intra_rd_refine(&e, &r.a);
        if (c.tried.empty())
        {
            EXPECT_TRUE(g_seen.chroma.empty());
        }
        else
        {
            ASSERT_EQ(g_seen.chroma.size(), c.tried.size() + 1);
            EXPECT_EQ(g_seen.chroma[0], std::make_pair((int)MC(DC), 0));
            bool pattern = true;
            for (size_t k = 0; k < c.tried.size(); k++)
            {
                EXPECT_EQ(g_seen.chroma[k + 1].first, c.tried[k]);
                // Once a candidate encodes to nothing, the rest are not encoded.
                if (!pattern)
                {
                    EXPECT_EQ(g_seen.chroma[k + 1].second, 0);
                }
                pattern = pattern && g_seen.chroma[k + 1].second;
            }
            EXPECT_EQ(e.mb.i_chroma_pred_mode, r.a.mode_chroma);
        }
        r.commit(YATZ_I_16x16);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, ChromaBound, ::testing::ValuesIn(kChromaCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct BlockCase
{
    const char* name;
    int type;
    bool cabac;
    int csp;
    bool equalCosts;
};

const BlockCase kBlockCases[] = {
    {"i4x4_equal_cabac", YATZ_I_4x4, true, YATZ_CSP_I420, true},
    {"i4x4_real_cavlc", YATZ_I_4x4, false, YATZ_CSP_I420, false},
    {"i4x4_equal_444", YATZ_I_4x4, true, YATZ_CSP_I444, true},
    {"i8x8_equal_cavlc", YATZ_I_8x8, false, YATZ_CSP_I420, true},
    {"i8x8_real_cabac_444", YATZ_I_8x8, true, YATZ_CSP_I444, false},
};

class BlockRefine : public ::testing::TestWithParam<BlockCase>
{
};

// Block by block every listed mode is priced (for 8x8 without early
// termination); equal costs keep the first listed mode, and what the
// refinement leaves in the reconstruction is that of the chosen modes, as
// the macroblock encoder makes it: the whole 4x4 blocks, in 4:4:4 in all
// three planes, and the bottom rows and right columns of the 8x8 blocks.
TEST_P(BlockRefine, ChoosesTheCheapestAndLeavesItsReconstruction)
{
    const BlockCase& c = GetParam();
    runOnMacroblock(refineParam(c.cabac, c.csp), std::string("block-") + c.name, [&](yatz_encoder& e) {
        Refine r(e);
        r.commit(c.type);
        r.a.early_terminate = 0;
        const bool i4 = c.type == YATZ_I_4x4;
        g_seen.reset(c.equalCosts);
        yatz_intra_rd_refine(&e, &r.a);
        const auto& seen = i4 ? g_seen.i4 : g_seen.i8;
        const int blocks = i4 ? 16 : 4;
        size_t k = 0;
        for (int idx = 0; idx < blocks; idx++)
        {
            const int row = yatz_intra_mode_row(i4 ? e.mb.i_neighbour4[idx] : e.mb.i_neighbour8[idx]);
            const int8_t* list = i4 ? yatz_i4x4_mode_available[0][row] : yatz_i8x8_mode_available[0][row];
            for (const int8_t* m = list; *m >= 0; m++, k++)
            {
                ASSERT_LT(k, seen.size());
                EXPECT_EQ(seen[k], std::make_pair(idx, (int)*m)) << "block " << idx;
            }
            const int chosen = i4 ? r.a.mode_i4x4[idx] : r.a.mode_i8x8[idx];
            if (c.equalCosts)
            {
                EXPECT_EQ(chosen, list[0]) << "block " << idx;
            }
            const int8_t cached = e.mb.cache.intra4x4_pred_mode[yatz_scan8[i4 ? idx : 4 * idx]];
            EXPECT_EQ(cached, chosen);
        }
        EXPECT_EQ(k, seen.size());
        g_seen.on = false;
        const std::vector<pixel> refined = r.planesOf();
        const std::vector<pixel> encoded = r.encoderReconstruction(c.type);
        for (int p = 0; p < r.planes; p++)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                {
                    if (!i4 && y % 8 != 7 && x != 7)
                        continue;
                    const size_t at = 256 * p + 16 * y + x;
                    ASSERT_EQ(refined[at], encoded[at]) << "plane " << p << " x " << x << " y " << y;
                }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRefine, ::testing::ValuesIn(kBlockCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct Bound8Case
{
    const char* name;
    int v, h; // SATD entries against DC at 800 (bound 1100)
    std::vector<int> tried;
};

const Bound8Case kBound8Cases[] = {
    {"at_bound_tried", 1101, 1100, {M4(DC), M4(H)}},
    {"above_bound_not", 1100, 1101, {M4(DC), M4(V)}},
};

class Bound8 : public ::testing::TestWithParam<Bound8Case>
{
};

// 8x8 under early termination: the current mode always, the others when
// their SATD cost is at most 11/8 of the current one's.
TEST_P(Bound8, PricesTheModesWithinTheBound)
{
    const Bound8Case& c = GetParam();
    runOnMacroblock(refineParam(true), std::string("b8-") + c.name, [&](yatz_encoder& e) {
        Refine r(e);
        r.commit(YATZ_I_8x8);
        for (int idx = 0; idx < 4; idx++)
        {
            r.a.cost_i8x8_mode[idx][M4(DC)] = 800;
            r.a.cost_i8x8_mode[idx][M4(V)] = (uint16_t)c.v;
            r.a.cost_i8x8_mode[idx][M4(H)] = (uint16_t)c.h;
        }
        g_seen.reset(false);
        yatz_intra_rd_refine(&e, &r.a);
        std::vector<std::pair<int, int>> expected;
        for (int idx = 0; idx < 4; idx++)
        {
            // The list order is DC, H, V, ...
            std::vector<int> modes = c.tried;
            std::sort(modes.begin(), modes.end(), [](int x, int y) {
                const int order[3] = {2, 1, 0}; // position of V, H, DC in the list
                return order[x] < order[y];
            });
            for (int m : modes)
                expected.emplace_back(idx, m);
        }
        EXPECT_EQ(g_seen.i8, expected);
        r.commit(YATZ_I_8x8);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, Bound8, ::testing::ValuesIn(kBound8Cases),
                         [](const auto& i) { return std::string(i.param.name); });

struct TieCase
{
    const char* name;
    bool cabac;
    int csp;
};

const TieCase kTieCases[] = {
    {"cabac", true, YATZ_CSP_I420},
    {"cavlc_444", false, YATZ_CSP_I444},
};

class TieOrder : public ::testing::TestWithParam<TieCase>
{
};

// With every macroblock RD cost forced equal (RD level 1, no refinement):
// the I order keeps I_16x16 over I_4x4 and I_8x8; in P pictures a P 16x16
// with an RD cost stays over its partitions and every intra type. The
// streams of these decisions decode to the reconstruction.
TEST_P(TieOrder, EqualCostsKeepTheEarlierType)
{
    const TieCase& c = GetParam();
    Setting s{"ties", 7, kAll, c.cabac, 0, false, true, false, 1, YATZ_ME_HEX, 26, c.csp};
    DriverLab d(settingParam(s), 1);
    g_mb_qp = buildQp(s.qp);
    g_mbCost = 1000;
    ASSERT_TRUE(d.loadSource(0));
    std::vector<int> iTypes;
    int priced = 0;
    d.beforeAnalyse = [] { g_p16x16Priced = false; };
    std::vector<Picture> pictures{d.picture(DriverLab::intraSlice(), [&](int, int) { iTypes.push_back(d.e.mb.i_type); })};
    for (int n = 1; n <= 2; n++)
    {
        ASSERT_TRUE(d.loadSource(2 * n));
        pictures.push_back(d.picture(DriverLab::pSlice(n), [&](int, int) {
            // Once P 16x16 is priced, the partitions and intra types
            // priced after it at the same cost do not replace it.
            // (An uncoded P 16x16 on the skip vector is committed as P_SKIP.)
            if (!g_p16x16Priced || d.e.mb.i_type == YATZ_P_SKIP)
                return;
            priced++;
            EXPECT_EQ(d.e.mb.i_type, YATZ_P_L0);
            EXPECT_EQ(d.e.mb.i_partition, YATZ_D_16x16);
        }));
    }
    g_mbCost = -1;
    for (int t : iTypes)
        EXPECT_EQ(t, YATZ_I_16x16);
    EXPECT_GT(priced, 0);
    EXPECT_EQ(d.lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(d.lab.save(std::string("ties-") + c.name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Cases, TieOrder, ::testing::ValuesIn(kTieCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
