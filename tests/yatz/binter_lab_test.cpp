// The B searches, their RD re-evaluation and the joint refinement in the
// macroblock lab: B pictures of clip content decided from the searches
// decode in the reference decoder to the reconstruction (direct spatial and
// temporal, implicit weights on and off), repeated runs give the same
// stream, a static picture ends every macroblock at the fast skip, and the
// bounds of the RD re-evaluation, the half searches' early exit and the
// joint search hold exactly; the direct prediction the RD re-evaluation
// keeps is the direct prediction.
#include "tests/yatz/mblab.h"
#include "tests/yatz/support/clipframe.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/binter.h"
#include "yatz/encoder/analyse/brefine.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/pinter.h"
#include "yatz/encoder/analyse/resultcache.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Counts the partition RD costs the refinements ask for, and the searches.
int gRdCalls = 0;
int gSearches = 0;
extern "C" {
YATZ_REGARGS
void __real__Z18yatz_me_search_refP12yatz_encoderP13yatz_me_blockPA2_siPi(yatz_encoder* h, yatz_me_block* m,
                                                                          int16_t (*mvc)[2], int i_mvc, int* t);
YATZ_REGARGS
void __wrap__Z18yatz_me_search_refP12yatz_encoderP13yatz_me_blockPA2_siPi(yatz_encoder* h, yatz_me_block* m,
                                                                          int16_t (*mvc)[2], int i_mvc, int* t)
{
    gSearches++;
    __real__Z18yatz_me_search_refP12yatz_encoderP13yatz_me_blockPA2_siPi(h, m, mvc, i_mvc, t);
}
YATZ_REGARGS uint64_t __real__Z17yatz_rd_cost_partP12yatz_encoderiii(yatz_encoder* h, int lambda2, int i4, int size);
YATZ_REGARGS uint64_t __wrap__Z17yatz_rd_cost_partP12yatz_encoderiii(yatz_encoder* h, int lambda2, int i4, int size)
{
    gRdCalls++;
    return __real__Z17yatz_rd_cost_partP12yatz_encoderiii(h, lambda2, i4, size);
}
}

namespace yatzlab {
namespace {

const int kWidth = 96, kHeight = 64;

// The metric of the joint search's test: counts its calls, measures nothing,
// so the search follows the vector costs alone.
int gMetricCalls = 0;
YATZ_REGARGS int countingMetric(pixel*, intptr_t, pixel*, intptr_t)
{
    gMetricCalls++;
    return 0;
}

// The counting metric in place of the context's comparisons of every
// partition size (16x16 down to 4x4) while it lives.
struct CountingMetric
{
    explicit CountingMetric(yatz_encoder& e) : e_(e)
    {
        for (int k = YATZ_PIXEL_16x16; k <= YATZ_PIXEL_4x4; k++)
            kept_[k] = e.pixf.mbcmp[k], e.pixf.mbcmp[k] = countingMetric;
    }
    ~CountingMetric()
    {
        for (int k = YATZ_PIXEL_16x16; k <= YATZ_PIXEL_4x4; k++)
            e_.pixf.mbcmp[k] = kept_[k];
    }
    yatz_encoder& e_;
    yatz_pixel_cmp_t kept_[YATZ_PIXEL_4x4 + 1];
};

// The joint search written out over vector costs alone: evaluations and
// final vectors (list 0 x, y, list 1 x, y) from start s and predictors p.
struct JointOutcome
{
    int evaluations = 0;
    int v[4];
};

JointOutcome modelJointSearch(const int s[4], const int p[4], const uint16_t* cost)
{
    static const int d4[33][4] = {
        {0, 0, 0, 0},   {0, 0, 0, 1},   {0, 0, 0, -1},  {0, 0, 1, 0},   {0, 0, -1, 0},  {0, 1, 0, 0},
        {0, -1, 0, 0},  {1, 0, 0, 0},   {-1, 0, 0, 0},  {0, 0, 1, 1},   {0, 0, -1, -1}, {0, 1, 1, 0},
        {0, -1, -1, 0}, {1, 1, 0, 0},   {-1, -1, 0, 0}, {1, 0, 0, 1},   {-1, 0, 0, -1}, {0, 1, 0, 1},
        {0, -1, 0, -1}, {1, 0, 1, 0},   {-1, 0, -1, 0}, {0, 0, -1, 1},  {0, 0, 1, -1},  {0, -1, 1, 0},
        {0, 1, -1, 0},  {-1, 1, 0, 0},  {1, -1, 0, 0},  {1, 0, 0, -1},  {-1, 0, 0, 1},  {0, -1, 0, 1},
        {0, 1, 0, -1},  {-1, 0, 1, 0},  {1, 0, -1, 0}};
    JointOutcome o;
    std::set<int> seen; // combinations modulo 8
    int cur[4] = {s[0], s[1], s[2], s[3]};
    int best = COST_MAX;
    for (int pass = 0; pass < 8; pass++)
    {
        int bestJ = 0;
        for (int j = pass ? 1 : 0; j < 33; j++)
        {
            int c[4], key = 0;
            for (int k = 0; k < 4; k++)
                c[k] = cur[k] + d4[j][k], key = 8 * key + (c[k] & 7);
            if (pass && seen.count(key))
                continue;
            seen.insert(key);
            o.evaluations++;
            int sum = 0;
            for (int k = 0; k < 4; k++)
                sum += cost[c[k] - p[k]];
            if (sum < best)
                best = sum, bestJ = j;
        }
        if (!bestJ)
            break;
        for (int k = 0; k < 4; k++)
            cur[k] += d4[bestJ][k];
    }
    memcpy(o.v, cur, sizeof(cur));
    return o;
}

struct JointCase
{
    const char* name;
    int start[4];    // from the origin; the list-1 y relative to the lower limit when guard
    int predictor[4]; // relative to the start
    bool guard;       // the list-1 y at the lower limit + start[3]
};

// The RD refinements with a measureless metric: cost1 is the vector cost of
// one quarter sample (none for zero), higher distances cost 1000 each.
struct RdRefineCase
{
    const char* name;
    bool joint;     // the joint RD search of a bi pair, else the single-list one
    int cost1;
    int callerCost; // the 16x16 RD cost the single-list form starts from
    int rdCalls;      // -1: not checked
    int moved;        // -1: not checked
    // 0 at the start, 1 at x = 40, 2 one beyond the upper x limit, 3 at
    // x = 40 where the refinement predicts it again from the neighbours
    // (every other block of the macroblock at vector 0: the prediction is 0)
    int predictor;
    // The partition and its first 4x4 block (any but the first one of a
    // partition below 16x16 predicts its vector itself); the other blocks
    // of the macroblock hold vector 0 in both lists.
    int partition = YATZ_PIXEL_16x16;
    int first = 0;
};

const RdRefineCase kRdRefineCases[] = {
    // The square's eight neighbours cost exactly the bound b(0) = 0: tested.
    {"qpel_at_bound", false, 0, COST_MAX, 8, true, 0},
    {"qpel_above_bound", false, 1, COST_MAX, 0, false, 0},
    // Nothing beats a caller's cost of 0 strictly.
    {"qpel_caller_cost", false, 0, 0, 8, false, 0},
    // A predictor costing nothing wins when it is inside the limits and
    // is not tried outside them.
    {"qpel_predictor_inside", false, 1000, COST_MAX, 1, true, 1},
    {"qpel_predictor_outside", false, 1000, COST_MAX, -1, true, 2},
    // Every neighbour pair costs exactly b(S) = 0: only the start is tested.
    {"joint_at_bound", true, 0, 0, 1, false, 0},
    // Below 16x16 the start is priced too (nothing to beat but 2^60): then
    // the square's eight at the bound, or none above it.
    {"qpel_8x8_at_bound", false, 0, COST_MAX, 1 + 8, -1, 0, YATZ_PIXEL_8x8, 12},
    {"qpel_16x8_above_bound", false, 1, COST_MAX, 1, false, 0, YATZ_PIXEL_16x8, 8},
    {"qpel_8x16_first_at_bound", false, 0, COST_MAX, 1 + 8, -1, 0, YATZ_PIXEL_8x16, 0},
    // A stale predictor is replaced by the neighbours' (0): it is neither
    // tried nor costs the start anything.
    {"qpel_8x8_predicted_again", false, 1, COST_MAX, 1, false, 3, YATZ_PIXEL_8x8, 4},
    {"joint_8x8_predicted_again", true, 0, 0, 1, false, 3, YATZ_PIXEL_8x8, 12},
    {"joint_16x8_predicted_again", true, 0, 0, 1, false, 3, YATZ_PIXEL_16x8, 8},
    {"joint_8x16_at_bound", true, 0, 0, 1, false, 0, YATZ_PIXEL_8x16, 4},
};

const JointCase kJointCases[] = {
    {"settled", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
    {"far", {4, -8, 0, 2}, {20, 20, 20, 20}, false},
    {"one_component", {0, 0, 0, 0}, {20, 0, 0, 0}, false},
    {"mixed_directions", {-3, 5, 7, 0}, {-5, 3, 0, -20}, false},
    {"at_guard", {0, 0, 0, 7}, {0, 0, 0, 0}, true},
    {"inside_guard", {0, 0, 0, 8}, {0, 0, 0, 3}, true},
};

struct BMix
{
    const char* name;
    bool cabac;
    bool chromaMe;
    bool weightb;
    int spatial; // direct prediction: spatial (1) or temporal (0)
    bool rd;     // RD level 1: the RD re-evaluation decides
    bool mixedRefs;
    bool refineRd; // RD level 2: the chosen candidate's vectors refined by RD cost
    int csp = YATZ_CSP_I420;
};

const BMix kBMixes[] = {
    {"cavlc_spatial", false, false, false, 1, false, false, false},
    {"cabac_temporal_weightb", true, false, true, 0, false, false, false},
    {"cavlc_temporal_chroma_weightb_rd", false, true, true, 0, true, false, false},
    {"cabac_spatial_chroma_rd_mixed", true, true, false, 1, true, true, false},
    {"cabac_temporal_chroma_weightb_rd2", true, true, true, 0, true, false, true},
    {"cavlc_spatial_rd2_mixed", false, false, false, 1, true, true, true},
    {"cabac444_temporal_chroma_weightb_rd2", true, true, true, 0, true, false, true, YATZ_CSP_I444},
    {"cavlc422_spatial_chroma_rd2", false, true, false, 1, true, false, true, YATZ_CSP_I422},
};

// What the B pictures' decisions were.
struct BStats
{
    int types[YATZ_MB_TYPE_COUNT] = {};
    int refined = 0;      // macroblocks whose bi pair the joint search moved
    int mixedChecked = 0; // lists whose 8x8 blocks were limited to reference 0
    int boundsChecked = 0;
    int exitsChecked = 0;
    int jointChecked = 0;
    int rdRefineChecked = 0;
    int tiesChecked = 0;
    int halvesDiffering = 0; // half lists whose 8x8 blocks chose two references
    int rdRefined = 0;    // single-list partitions whose vector RD cost moved
    int partsRefined = 0; // partitions of 16x8, 8x16 and 8x8 candidates refined
    int onDirect[2] = {};   // 16x16 candidates priced on a single-list, a bi direct's motion (6 at most)
    int directKept[2] = {}; // RD steps that kept the direct prediction: nothing coded after, the rest aside
};

// One run of the sequence I, P, B, B (the second B with two references per
// list) over clip content; the P picture decided by the 16x16 search, the
// B pictures by the B searches as the driver orders them.
class BRun
{
public:
    explicit BRun(const BMix& m) : mix(m), lab(param(m), 2), e(lab.h)
    {
        costs = setUpAnalysisLab(lab);
        e.param.analyse.b_chroma_me = m.chromaMe;
        e.param.analyse.b_mixed_refs = m.mixedRefs;
        e.param.analyse.inter = YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_BSUB16x16;
        refCosts.assign(33, 0);
        refCosts[1] = 6;
    }

    static yatz_param param(const BMix& m)
    {
        yatz_param p = labParam(kWidth, kHeight, m.csp);
        p.b_cabac = m.cabac;
        p.i_bframes = 2;
        p.analyse.b_weightb = m.weightb;
        return p;
    }

    void prepare(int x, int y) { prepareAnalysis(lab, x, y, qp); }

    void record(yatz_mb_analysis& a)
    {
        a = yatz_mb_analysis{};
        a.lambda = 4;
        a.lambda2 = yatz_lambda2_tab[qp];
        a.mbrd = mix.rd;
        a.mv_cost = costs.data() + 2000;
        a.ref_cost[0] = a.ref_cost[1] = refCosts.data();
        a.early_terminate = 1;
        a.l0.rd16x16 = a.l1.rd16x16 = a.rd16x16_bi = a.rd16x16_direct = COST_MAX;
        a.rd8x8_bi = a.rd16x8_bi = a.rd8x16_bi = COST_MAX;
        // Candidates not analysed carry the infinite cost, as the driver sets them.
        for (yatz_mb_analysis_list* list : {&a.l0, &a.l1})
            list->me16x16.cost = list->cost8x8 = list->cost16x8 = list->cost8x16 = COST_MAX;
        a.cost16x16_bi = a.cost16x16_direct = a.cost8x8_bi = a.cost16x8_bi = a.cost8x16_bi = COST_MAX;
        for (int& c : a.cost8x8_direct)
            c = COST_MAX;
    }

    void encode()
    {
        memset(&e.dct, 0, sizeof(e.dct));
        yatz_macroblock_encode(&e);
    }

    void decideP(int x, int y)
    {
        prepare(x, y);
        yatz_mb_analysis a;
        record(a);
        yatz_mb_analyse_inter_p16x16(&e, &a);
        e.mb.i_type = YATZ_P_L0;
        e.mb.i_partition = YATZ_D_16x16;
        yatz_analyse_update_cache(&e, &a);
        encode();
    }

    bool interior(int x, int y) const
    {
        return x > 0 && y > 0 && x < kWidth / 16 - 1 && y < kHeight / 16 - 1;
    }

    // The 8x8 candidate; with mixed references, checks that a list whose
    // 16x16 search and six neighbours all took reference 0 searches only it.
    void analyse8x8(yatz_mb_analysis& a)
    {
        yatz_macroblock_state& mb = e.mb;
        if (!mix.mixedRefs)
        {
            yatz_mb_analyse_inter_b8x8(&e, &a);
            return;
        }
        bool limited[2];
        for (int l = 0; l < 2; l++)
        {
            yatz_mb_analysis_list& list = l ? a.l1 : a.l0;
            static const int8_t around[6] = {-9, -8, -6, -4, -1, 15};
            bool all0 = true;
            for (int k : around)
                all0 &= mb.cache.ref[l][12 + k] < 1;
            limited[l] = mb.pic.i_fref[l] > 1 && list.me16x16.ref_index == 0 && mb.i_mb_type_top > 0 &&
                         mb.i_mb_type_left[0] > 0 && all0;
            for (int k = 1; k < 5; k++)
                list.mvc[1][k][0] = list.mvc[1][k][1] = 1234;
        }
        yatz_mb_analyse_inter_b8x8_mixed_ref(&e, &a);
        for (int l = 0; l < 2; l++)
            if (limited[l])
            {
                const yatz_mb_analysis_list& list = l ? a.l1 : a.l0;
                for (int k = 1; k < 5; k++)
                    EXPECT_EQ(list.mvc[1][k][0], 1234) << "list " << l << " block " << k - 1 << " searched reference 1";
                stats.mixedChecked++;
            }
    }

    // The RD refinements' admission bounds on a 16x16 candidate at vector 0
    // (the predictor), list 0 alone or a bi pair.
    void expectRdRefinementBounds()
    {
        yatz_macroblock_state& mb = e.mb;
        yatz_mb_analysis a;
        record(a);
        CountingMetric counting(e);
        // The neighbours' motion the cases set, restored for the decision.
        int8_t refs[2][sizeof(mb.cache.ref[0])];
        int16_t mvs[2][sizeof(mb.cache.mv[0]) / 4][2];
        memcpy(refs, mb.cache.ref, sizeof(refs));
        memcpy(mvs, mb.cache.mv, sizeof(mvs));
        for (const RdRefineCase& c : kRdRefineCases)
        {
            std::vector<uint16_t> table(4001, 1000);
            table[2000] = 0;
            table[1999] = table[2001] = (uint16_t)c.cost1;
            a.mv_cost = table.data() + 2000;
            yatz_me_block m[2];
            const int px = c.predictor == 1 || c.predictor == 3 ? 40 : c.predictor == 2 ? mb.mv_max_spel[0] + 1 : 0;
            // The partition's 4x4 rectangle.
            const int bx = 2 * ((c.first >> 2) & 1) + (c.first & 1), by = 2 * (c.first >> 3) + ((c.first >> 1) & 1);
            const int bw = yatz_pixel_size[c.partition].w / 4, bh = yatz_pixel_size[c.partition].h / 4;
            for (int l = 0; l < 2; l++)
            {
                m[l] = yatz_me_block{};
                yatz_mb_load_b_search_block(&e, &a, &m[l], l, c.partition, 4 * bx, 4 * by, 0);
                m[l].cost = c.callerCost;
                m[l].mvp[0] = (int16_t)px;
            }
            mb.i_type = c.joint ? YATZ_B_BI_BI : YATZ_B_L0_L0;
            mb.i_partition = YATZ_D_16x16;
            if (c.partition != YATZ_PIXEL_16x16)
            {
                mb.i_type = YATZ_B_8x8;
                mb.i_partition = YATZ_D_8x8;
                memset(mb.i_sub_partition, c.joint ? YATZ_D_BI_8x8 : YATZ_D_L0_8x8, 4);
            }
            for (int l = 0; l < 2; l++)
            {
                // The neighbours' row above (with the top-right) and column
                // on the left, then the macroblock.
                lab.setMotion(l, -1, -1, 6, 1, 0, 0, 0);
                lab.setMotion(l, -1, 0, 1, 4, 0, 0, 0);
                lab.setMotion(l, 0, 0, 4, 4, l && !c.joint ? -1 : 0, 0, 0);
                // What the partition's entries held before: overwritten.
                if (l == 0 || c.joint)
                    lab.setMotion(l, bx, by, bw, bh, 0, 12, -12);
            }
            yatz_mb_init_fenc_cache(&e, 1);
            gRdCalls = 0;
            if (c.joint)
                yatz_me_refine_bidir_rd(&e, &m[0], &m[1], 32, c.first / 4, a.lambda2);
            else
                yatz_me_refine_qpel_rd(&e, &m[0], a.lambda2, c.first, 0);
            if (c.rdCalls >= 0)
            {
                EXPECT_EQ(gRdCalls, c.rdCalls) << c.name;
            }
            if (c.moved >= 0)
            {
                EXPECT_EQ((m[0].mv[0] | m[0].mv[1] | m[1].mv[0] | m[1].mv[1]) != 0, c.moved == 1) << c.name;
            }
            if (c.predictor == 1 || c.predictor == 2)
            {
                EXPECT_EQ(m[0].mv[0] == px && m[0].mv[1] == 0, c.predictor == 1) << c.name;
            }
            if (c.predictor == 3)
            {
                for (int l = 0; l < (c.joint ? 2 : 1); l++)
                    EXPECT_TRUE(m[l].mvp[0] == 0 && m[l].mvp[1] == 0) << c.name << " list " << l;
            }
            EXPECT_EQ(mb.b_skip_mc, 0) << c.name;
            if (!c.joint && c.moved == 0 && c.partition == YATZ_PIXEL_16x16)
            {
                EXPECT_EQ(m[0].cost, c.callerCost) << c.name;
            }
            // The vectors of the partition went into its cache entries (both
            // lists for a pair); the other blocks keep vector 0.
            for (int l = 0; l < (c.joint ? 2 : 1); l++)
                for (int k = 0; k < 16; k++)
                {
                    const int x = 2 * ((k >> 2) & 1) + (k & 1), y = 2 * (k >> 3) + ((k >> 1) & 1);
                    const bool inside = x >= bx && x < bx + bw && y >= by && y < by + bh;
                    const int16_t* v = mb.cache.mv[l][yatz_scan8[k]];
                    EXPECT_TRUE(inside ? v[0] == m[l].mv[0] && v[1] == m[l].mv[1] : v[0] == 0 && v[1] == 0)
                        << c.name << " list " << l << " block " << k << ": " << v[0] << "," << v[1];
                }
        }
        memcpy(mb.cache.ref, refs, sizeof(refs));
        memcpy(mb.cache.mv, mvs, sizeof(mvs));
        stats.rdRefineChecked++;
    }

    // The joint search of a 16x16 pair over the cases, against the model.
    void expectJointSearch(int x, int y)
    {
        yatz_macroblock_state& mb = e.mb;
        yatz_mb_analysis a;
        record(a);
        CountingMetric counting(e);
        for (const JointCase& c : kJointCases)
        {
            yatz_me_block m[2];
            int s[4], p[4];
            for (int k = 0; k < 4; k++)
                s[k] = c.start[k];
            if (c.guard)
                s[3] = mb.mv_min_spel[1] + c.start[3];
            for (int k = 0; k < 4; k++)
                p[k] = s[k] + c.predictor[k];
            for (int l = 0; l < 2; l++)
            {
                m[l] = yatz_me_block{};
                yatz_mb_load_b_search_block(&e, &a, &m[l], l, YATZ_PIXEL_16x16, 0, 0, 0);
                m[l].mv[0] = (int16_t)s[2 * l], m[l].mv[1] = (int16_t)s[2 * l + 1];
                m[l].mvp[0] = (int16_t)p[2 * l], m[l].mvp[1] = (int16_t)p[2 * l + 1];
                m[l].cost = 4321;
            }
            gMetricCalls = 0;
            yatz_me_refine_bidir_satd(&e, &m[0], &m[1], 32);
            JointOutcome want;
            if (c.guard && c.start[3] < 8)
            {
                want.evaluations = 0;
                memcpy(want.v, s, sizeof(s));
            }
            else
                want = modelJointSearch(s, p, a.mv_cost);
            const int got[4] = {m[0].mv[0], m[0].mv[1], m[1].mv[0], m[1].mv[1]};
            EXPECT_EQ(gMetricCalls, want.evaluations) << c.name << " at " << x << "," << y;
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(got[k], want.v[k]) << c.name << " component " << k;
            EXPECT_EQ(m[0].cost, 4321) << c.name << ": the cost is left";
            if (!strcmp(c.name, "one_component"))
            {
                // A step to start + 7 shares the bit of start - 1, tried in
                // the first pass, so the walk stops one short of it (without
                // the sharing, eight passes would reach start + 8).
                EXPECT_EQ(got[0], s[0] + 6);
            }
            if (!strcmp(c.name, "far"))
            {
                for (int k = 0; k < 4; k++)
                    EXPECT_LE(std::abs(got[k] - s[k]), 8) << "more than 8 passes";
            }
        }
        stats.jointChecked++;
    }

    void decideB(int x, int y)
    {
        yatz_macroblock_state& mb = e.mb;
        prepare(x, y);
        if (interior(x, y) && !stats.jointChecked)
            expectJointSearch(x, y);
        if (interior(x, y) && mix.refineRd && !stats.rdRefineChecked)
            expectRdRefinementBounds();
        yatz_mb_analysis a;
        record(a);
        a.direct_available = yatz_mb_predict_mv_direct16x16(&e, nullptr);
        if (a.direct_available)
        {
            mb.i_type = YATZ_B_DIRECT;
            yatz_analyse_update_cache(&e, &a);
            yatz_mb_mc(&e);
            yatz_mb_analyse_inter_direct(&e, &a);
        }
        a.try_skip = a.direct_available;
        yatz_mb_analyse_inter_b16x16(&e, &a);
        if (mb.i_type == YATZ_B_SKIP)
        {
            stats.types[YATZ_B_SKIP]++;
            encode();
            return;
        }
        int best = std::min({a.l0.me16x16.cost, a.l1.me16x16.cost, a.cost16x16_bi, a.cost16x16_direct});
        analyse8x8(a);
        best = std::min(best, a.cost8x8_bi);
        yatz_mb_analyse_b_estimates(&e, &a);
        const int e16x8 = a.cost_est16x8[0] + a.cost_est16x8[1], e8x16 = a.cost_est8x16[0] + a.cost_est8x16[1];
        for (int k = 0; k < 2; k++)
        {
            const bool columns = (e16x8 < e8x16) == (k == 1);
            if ((columns ? e8x16 : e16x8) >= best)
                continue;
            if (columns)
                yatz_mb_analyse_inter_b8x16(&e, &a, best);
            else
                yatz_mb_analyse_inter_b16x8(&e, &a, best);
            best = std::min(best, columns ? a.cost8x16_bi : a.cost16x8_bi);
        }
        if (interior(x, y) && !stats.exitsChecked)
            expectEarlyExitBound(a, x, y);
        expectHalfSearches(a);
        if (mix.rd)
        {
            yatz_mb_init_fenc_cache(&e, 1);
            alignas(64) pixel aside[YATZ_FDEC_ROOM];
            pixel* const fdec[3] = {e.mb.pic.p_fdec[0], e.mb.pic.p_fdec[1], e.mb.pic.p_fdec[2]};
            yatz_mb_analyse_b_rd(&e, &a, best, aside);
            for (int p = 0; p < 3; p++)
                EXPECT_EQ(e.mb.pic.p_fdec[p], fdec[p]) << "the reconstruction's plane " << p << " back";
            expectDirectKept(a);
            expectCandidatesOnDirectMotion(a);
        }
        struct Candidate
        {
            int satd, rd, type, partition;
        };
        // Equal costs keep the earlier candidate.
        const Candidate cands[] = {
            {a.l0.me16x16.cost, a.l0.rd16x16, YATZ_B_L0_L0, YATZ_D_16x16},
            {a.l1.me16x16.cost, a.l1.rd16x16, YATZ_B_L1_L1, YATZ_D_16x16},
            {a.cost16x16_bi, a.rd16x16_bi, YATZ_B_BI_BI, YATZ_D_16x16},
            {a.cost16x16_direct, a.rd16x16_direct, YATZ_B_DIRECT, mb.cache.direct_partition},
            {a.cost8x8_bi, a.rd8x8_bi, YATZ_B_8x8, YATZ_D_8x8},
            {a.cost16x8_bi, a.rd16x8_bi, a.type16x8, YATZ_D_16x8},
            {a.cost8x16_bi, a.rd8x16_bi, a.type8x16, YATZ_D_8x16},
        };
        int pick = 0, pickCost = COST_MAX + 1;
        for (int k = 0; k < 7; k++)
        {
            const int c = mix.rd ? cands[k].rd : cands[k].satd;
            if (c < pickCost)
                pick = k, pickCost = c;
        }
        if (interior(x, y) && !stats.boundsChecked)
            expectRdBounds(a);
        mb.i_type = cands[pick].type;
        mb.i_partition = cands[pick].partition;
        int16_t before[2][2] = {{a.l0.bi16x16.mv[0], a.l0.bi16x16.mv[1]}, {a.l1.bi16x16.mv[0], a.l1.bi16x16.mv[1]}};
        yatz_refine_bidir(&e, &a);
        stats.refined += mb.i_type == YATZ_B_BI_BI && memcmp(before[0], a.l0.bi16x16.mv, 4) | memcmp(before[1], a.l1.bi16x16.mv, 4);
        yatz_analyse_update_cache(&e, &a);
        if (mix.refineRd && mb.i_type >= YATZ_B_L0_L0 && mb.i_type <= YATZ_B_8x8)
            refineRd(a, pickCost);
        stats.types[mb.i_type]++;
        encode();
    }

    // The chosen candidate's vectors by RD cost, partition by partition in
    // the driver's order (bi pairs jointly); the cache keeps them.
    void refineRd(yatz_mb_analysis& a, int rd)
    {
        yatz_macroblock_state& mb = e.mb;
        auto pair = [&](yatz_me_block* m0, yatz_me_block* m1, int i8) {
            yatz_me_refine_bidir_rd(&e, m0, m1, mb.bipred_weight[m0->ref_index][m1->ref_index], i8, a.lambda2);
        };
        auto single = [&](yatz_me_block* m, int i4, int l) {
            const int16_t kept[2] = {m->mv[0], m->mv[1]};
            yatz_me_refine_qpel_rd(&e, m, a.lambda2, i4, l);
            stats.rdRefined += kept[0] != m->mv[0] || kept[1] != m->mv[1];
        };
        if (mb.i_partition == YATZ_D_16x16)
        {
            if (mb.i_type == YATZ_B_BI_BI)
                pair(&a.l0.bi16x16, &a.l1.bi16x16, 0);
            else
            {
                const int l = mb.i_type == YATZ_B_L1_L1;
                yatz_me_block* m = &(l ? a.l1 : a.l0).me16x16;
                m->cost = rd;
                single(m, 0, l);
            }
        }
        else if (mb.i_partition == YATZ_D_16x8 || mb.i_partition == YATZ_D_8x16)
        {
            const bool columns = mb.i_partition == YATZ_D_8x16;
            for (int i = 0; i < 2; i++)
            {
                const int code = columns ? a.partition8x16[i] : a.partition16x8[i];
                yatz_me_block* m0 = columns ? &a.l0.me8x16[i] : &a.l0.me16x8[i];
                yatz_me_block* m1 = columns ? &a.l1.me8x16[i] : &a.l1.me16x8[i];
                if (code == YATZ_D_BI_8x8)
                    pair(m0, m1, columns ? i : 2 * i);
                else
                    single(code == YATZ_D_L0_8x8 ? m0 : m1, columns ? 4 * i : 8 * i, code == YATZ_D_L1_8x8);
                stats.partsRefined++;
            }
        }
        else if (mb.i_partition == YATZ_D_8x8)
            for (int i = 0; i < 4; i++)
            {
                const int code = mb.i_sub_partition[i];
                if (code == YATZ_D_BI_8x8)
                    pair(&a.l0.me8x8[i], &a.l1.me8x8[i], i);
                else if (code != YATZ_D_DIRECT_8x8)
                    single(code == YATZ_D_L0_8x8 ? &a.l0.me8x8[i] : &a.l1.me8x8[i], 4 * i, code == YATZ_D_L1_8x8);
                stats.partsRefined += code != YATZ_D_DIRECT_8x8;
            }
        yatz_analyse_update_cache(&e, &a);
    }

    // The reconstruction's three planes, rows of 16 (chroma narrower).
    std::vector<pixel> planes() const
    {
        const yatz_macroblock_state& mb = e.mb;
        const int cw = mix.csp == YATZ_CSP_I444 ? 16 : 8, ch = mix.csp == YATZ_CSP_I420 ? 8 : 16;
        std::vector<pixel> out;
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < (p ? ch : 16); y++)
            {
                const pixel* row = mb.pic.p_fdec[p] + y * YATZ_FDEC_STRIDE;
                out.insert(out.end(), row, row + (p ? cw : 16));
            }
        return out;
    }

    // A direct prediction the RD step reports left in the reconstruction
    // (nothing coded after it, or the rest coded aside) is the direct
    // prediction predicted afresh.
    void expectDirectKept(yatz_mb_analysis& a)
    {
        yatz_macroblock_state& mb = e.mb;
        if (!a.direct_available || !a.direct_kept)
            return;
        const std::vector<pixel> kept = planes();
        const int type = mb.i_type, partition = mb.i_partition;
        mb.i_type = YATZ_B_DIRECT;
        yatz_analyse_update_cache(&e, &a);
        yatz_mb_mc(&e);
        EXPECT_TRUE(planes() == kept) << "kept " << a.direct_kept;
        stats.directKept[a.direct_kept - 1]++;
        mb.i_type = type;
        mb.i_partition = partition;
    }

    // 16x16 candidates put on the lists and vectors of a 16x16 direct
    // candidate cost what their own encodes cost: the one with direct's
    // lists priced from direct's encode, a single list of a bi-predicted
    // direct candidate by its own.
    void expectCandidatesOnDirectMotion(const yatz_mb_analysis& a)
    {
        yatz_macroblock_state& mb = e.mb;
        if (!a.direct_available || mb.cache.direct_partition != YATZ_D_16x16 || stats.onDirect[0] + stats.onDirect[1] >= 6)
            return;
        const bool bi = mb.cache.direct_ref[0][0] >= 0 && mb.cache.direct_ref[1][0] >= 0;
        yatz_mb_analysis b = a;
        b.l0.rd16x16 = b.l1.rd16x16 = b.rd16x16_bi = b.rd16x16_direct = COST_MAX;
        b.rd8x8_bi = b.rd16x8_bi = b.rd8x16_bi = COST_MAX;
        b.l0.me16x16.cost = b.l1.me16x16.cost = b.cost16x16_bi = COST_MAX;
        b.cost8x8_bi = b.cost16x8_bi = b.cost8x16_bi = COST_MAX;
        for (int l = 0; l < 2; l++)
            if (mb.cache.direct_ref[l][0] >= 0)
                for (yatz_me_block* m : {&(l ? b.l1 : b.l0).me16x16, &(l ? b.l1 : b.l0).bi16x16})
                {
                    m->ref_index = mb.cache.direct_ref[l][0];
                    memcpy(m->mv, mb.cache.direct_mv[l][0], 4);
                    m->cost = 0;
                }
        if (bi)
            b.cost16x16_bi = 0;
        const int type = mb.i_type, partition = mb.i_partition;
        mb.i_type = YATZ_B_DIRECT;
        yatz_analyse_update_cache(&e, &b);
        yatz_mb_mc(&e);
        yatz_mb_analyse_b_rd(&e, &b, 1000, nullptr);
        const struct
        {
            int rd, type;
        } priced[] = {{b.l0.rd16x16, YATZ_B_L0_L0}, {b.l1.rd16x16, YATZ_B_L1_L1}, {b.rd16x16_bi, YATZ_B_BI_BI}};
        int n = 0;
        for (const auto& c : priced)
        {
            if (c.rd == COST_MAX)
                continue;
            mb.i_type = c.type;
            mb.i_partition = YATZ_D_16x16;
            yatz_analyse_update_cache(&e, &b);
            EXPECT_EQ(yatz_rd_cost_mb(&e, b.lambda2), c.rd) << "type " << c.type << ", direct bi " << bi;
            n++;
        }
        EXPECT_EQ(n, bi ? 3 : 1);
        stats.onDirect[bi]++;
        mb.i_type = type;
        mb.i_partition = partition;
    }

    // The RD re-evaluation's bound with S = 1000: T = 1126 with psy-RD,
    // 1063 without; a cost of T - 1 is evaluated, T is not; a second call
    // evaluates nothing again; without early termination everything below
    // the infinite cost is; direct whenever it is available.
    void expectRdBounds(const yatz_mb_analysis& a)
    {
        yatz_macroblock_state& mb = e.mb;
        const int psy = mb.i_psy_rd;
        for (int withPsy = 0; withPsy < 2; withPsy++)
        {
            mb.i_psy_rd = withPsy ? 256 : 0;
            const int t = withPsy ? 1126 : 1063;
            yatz_mb_analysis b = a;
            b.early_terminate = 1;
            b.direct_available = 0;
            b.l0.rd16x16 = b.l1.rd16x16 = b.rd16x16_bi = b.rd16x16_direct = COST_MAX;
            b.rd8x8_bi = b.rd16x8_bi = b.rd8x16_bi = COST_MAX;
            b.l0.me16x16.cost = t - 1;
            b.l1.me16x16.cost = t;
            b.cost16x16_bi = t + 1;
            b.cost8x8_bi = 0;
            b.cost16x8_bi = b.cost8x16_bi = COST_MAX;
            yatz_mb_init_fenc_cache(&e, 1);
            yatz_mb_analyse_b_rd(&e, &b, 1000, nullptr);
            EXPECT_NE(b.l0.rd16x16, COST_MAX) << "psy " << withPsy << ": T - 1 not evaluated";
            EXPECT_EQ(b.l1.rd16x16, COST_MAX) << "psy " << withPsy << ": T evaluated";
            EXPECT_EQ(b.rd16x16_bi, COST_MAX) << "psy " << withPsy;
            EXPECT_NE(b.rd8x8_bi, COST_MAX) << "psy " << withPsy;
            EXPECT_EQ(b.rd16x16_direct, COST_MAX) << "direct not available";
            EXPECT_EQ(mb.i_type, YATZ_B_8x8) << "the type of the last candidate evaluated";
            for (int k = 0; k < 16; k++)
                EXPECT_EQ(mb.cache.skip[yatz_scan8[k]], 0) << "skip flag " << k << " after the 8x8 candidate";
            const yatz_mb_analysis kept = b;
            mb.i_type = YATZ_B_SKIP;
            yatz_mb_analyse_b_rd(&e, &b, 1000, nullptr);
            EXPECT_EQ(mb.i_type, YATZ_B_SKIP) << "a candidate evaluated twice";
            EXPECT_EQ(b.l0.rd16x16, kept.l0.rd16x16);
            EXPECT_EQ(b.rd8x8_bi, kept.rd8x8_bi);
            b.early_terminate = 0;
            yatz_mb_analyse_b_rd(&e, &b, 1000, nullptr);
            EXPECT_NE(b.l1.rd16x16, COST_MAX) << "without early termination";
            EXPECT_NE(b.rd16x16_bi, COST_MAX) << "without early termination";
            EXPECT_EQ(b.rd16x8_bi, COST_MAX) << "the infinite cost evaluated";
            EXPECT_EQ(b.l0.rd16x16, kept.l0.rd16x16);
            if (a.direct_available)
            {
                b.direct_available = 1;
                b.early_terminate = 1;
                b.l1.rd16x16 = COST_MAX;
                b.l1.me16x16.cost = 1;
                // Direct is priced from its prediction in the reconstruction.
                mb.i_type = YATZ_B_DIRECT;
                yatz_analyse_update_cache(&e, &b);
                yatz_mb_mc(&e);
                yatz_mb_analyse_b_rd(&e, &b, 0, nullptr);
                EXPECT_NE(b.rd16x16_direct, COST_MAX) << "direct evaluated whatever its cost";
                EXPECT_EQ(b.l1.rd16x16, COST_MAX) << "T = 1 at S = 0";
                EXPECT_EQ(mb.b_skip_mc, 0);
                expectDirectKept(b);
            }
        }
        mb.i_psy_rd = psy;
        stats.boundsChecked++;
    }

    // Each half searches, per list, the references its two 8x8 blocks chose:
    // once when they agree.
    void expectHalfSearches(const yatz_mb_analysis& a)
    {
        for (int columns = 0; columns < 2; columns++)
        {
            int want = 0;
            for (int i = 0; i < 2; i++)
                for (const yatz_mb_analysis_list* list : {&a.l0, &a.l1})
                {
                    const int b0 = columns ? i : 2 * i, b1 = columns ? i + 2 : 2 * i + 1;
                    const bool same = list->me8x8[b0].ref_index == list->me8x8[b1].ref_index;
                    want += same ? 1 : 2;
                    stats.halvesDiffering += !same;
                }
            yatz_mb_analysis c = a;
            c.early_terminate = 0;
            gSearches = 0;
            if (columns)
                yatz_mb_analyse_inter_b8x16(&e, &c, COST_MAX);
            else
                yatz_mb_analyse_inter_b16x8(&e, &c, COST_MAX);
            EXPECT_EQ(gSearches, want) << (columns ? "8x16" : "16x8");
        }
    }

    // The half searches end after the first half exactly when its cost plus
    // the second half's estimate exceeds B (16 + RD + psy) / 16.
    void expectEarlyExitBound(const yatz_mb_analysis& a, int x, int y)
    {
        yatz_macroblock_state& mb = e.mb;
        const int psy = mb.i_psy_rd;
        const int est = 9;
        for (int columns = 0; columns < 2; columns++)
        {
            yatz_mb_analysis full = a;
            full.early_terminate = 0;
            if (columns)
                yatz_mb_analyse_inter_b8x16(&e, &full, COST_MAX);
            else
                yatz_mb_analyse_inter_b16x8(&e, &full, COST_MAX);
            const int code = columns ? full.partition8x16[0] : full.partition16x8[0];
            if (code == YATZ_D_BI_8x8)
                continue; // the bi half's own cost is not kept
            const yatz_mb_analysis_list& list = code == YATZ_D_L0_8x8 ? full.l0 : full.l1;
            const int first = columns ? list.me8x16[0].cost : list.me16x8[0].cost;
            const int whole = columns ? full.cost8x16_bi : full.cost16x8_bi;
            for (int rd = 0; rd < 2; rd++)
                for (int withPsy = 0; withPsy < 2; withPsy++)
                {
                    const int k = 16 + rd + withPsy;
                    int bound = 16 * (first + est) / k;
                    while ((int64_t)first + est > (int64_t)bound * k / 16)
                        bound++;
                    while ((int64_t)first + est <= (int64_t)(bound - 1) * k / 16)
                        bound--;
                    for (int b : {bound, bound - 1})
                    {
                        yatz_mb_analysis c = a;
                        c.early_terminate = 1;
                        c.mbrd = rd;
                        mb.i_psy_rd = withPsy ? 256 : 0;
                        c.cost_est16x8[1] = c.cost_est8x16[1] = est;
                        if (columns)
                            yatz_mb_analyse_inter_b8x16(&e, &c, b);
                        else
                            yatz_mb_analyse_inter_b16x8(&e, &c, b);
                        EXPECT_EQ(columns ? c.cost8x16_bi : c.cost16x8_bi, b == bound ? whole : COST_MAX)
                            << x << "," << y << (columns ? " 8x16" : " 16x8") << " rd " << rd << " psy " << withPsy
                            << " best " << b;
                    }
                }
            stats.exitsChecked++;
        }
        mb.i_psy_rd = psy;
    }

    SliceHeader slice(int type, int frameNum, int poc, int refs) const
    {
        SliceHeader sh;
        sh.deblock_idc = 1;
        sh.qp = qp;
        sh.type = type;
        sh.idr = type == 2 && frameNum == 0;
        sh.frame_num = frameNum;
        sh.poc = poc;
        sh.num_ref_idx_l0 = sh.num_ref_idx_l1 = refs;
        sh.direct_spatial = mix.spatial;
        if (type == 1)
            sh.reference = 0, sh.cabac_init_idc = refs;
        return sh;
    }

    // Sample (x, y) of plane c of a lab frame in the mix's chroma format.
    pixel& sample(yatz_frame* f, int c, int x, int y) const
    {
        if (!c)
            return f->plane[0][x + y * f->i_stride[0]];
        if (mix.csp == YATZ_CSP_I444)
            return f->plane[c][x + y * f->i_stride[c]];
        return f->plane[1][2 * x + c - 1 + y * f->i_stride[1]];
    }

    // Clip frame n as the source: its 4:2:0 chroma repeated over the rows
    // (4:2:2) or the rows and columns (4:4:4) the format has.
    ::testing::AssertionResult loadSource(int n)
    {
        if (mix.csp == YATZ_CSP_I420)
            return loadClipFrame(lab.frame(1), n, kWidth, kHeight);
        std::vector<int> samples;
        const std::string error = readClipFrame(SUITE_CLIPS_DIR, n, samples);
        if (!error.empty())
            return ::testing::AssertionFailure() << error;
        const size_t chroma = (size_t)kClipWidth * kClipHeight, quarter = chroma / 4;
        const Picture shape(kWidth, kHeight, e.sps->chroma_format_idc);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < shape.planeHeight(c); y++)
                for (int x = 0; x < shape.planeWidth(c); x++)
                {
                    const int cx = mix.csp == YATZ_CSP_I444 ? x / 2 : x, cy = y / 2;
                    sample(lab.frame(1), c, x, y) =
                        (pixel)(!c ? samples[(size_t)(96 + y) * kClipWidth + 128 + x]
                                   : samples[chroma + (c - 1) * quarter + (size_t)(48 + cy) * (kClipWidth / 2) + 64 + cx]);
                }
        return ::testing::AssertionSuccess();
    }

    Picture reconstruction()
    {
        Picture pic(kWidth, kHeight, e.sps->chroma_format_idc);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < pic.planeHeight(c); y++)
                for (int x = 0; x < pic.planeWidth(c); x++)
                    pic.at(c, x, y) = sample(lab.frame(0), c, x, y);
        return pic;
    }

    // Sources: the clip frames of each picture, or the first frame for all.
    std::vector<Picture> run(bool still = false)
    {
        std::vector<Picture> out(4);
        EXPECT_TRUE(loadSource(0));
        lab.writePicture(slice(2, 0, 0, 1), [&](int x, int y) {
            prepare(x, y);
            decideFlatIntra(lab, x, y);
            encode();
        });
        out[0] = reconstruction();
        if (still)
            copySource(out[0]);
        else
            EXPECT_TRUE(loadSource(6));
        lab.writePicture(slice(0, 1, 6, 1), [&](int x, int y) { decideP(x, y); });
        out[3] = reconstruction();
        for (int k = 1; k < 3; k++)
        {
            if (still)
                copySource(out[0]);
            else
                EXPECT_TRUE(loadSource(2 * k));
            lab.writePicture(slice(1, 2, 2 * k, k), [&](int x, int y) {
                if (still)
                    decideStill(x, y);
                else
                    decideB(x, y);
            });
            out[k] = reconstruction();
        }
        return out;
    }

    void copySource(const Picture& p)
    {
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < p.planeHeight(c); y++)
                for (int x = 0; x < p.planeWidth(c); x++)
                    sample(lab.frame(1), c, x, y) = (pixel)p.at(c, x, y);
    }

    // On a still macroblock every 8x8 prediction matches the source, so the
    // candidates cost only their reference and type costs: equal costs keep
    // list 0 over list 1 over bi over direct, and so do the halves.
    void expectEqualCostsKeepTheEarlierCode(const yatz_mb_analysis& a)
    {
        yatz_macroblock_state& mb = e.mb;
        struct TieCase
        {
            const char* name;
            int lambda, refCost0, direct; // the list-0 reference-0 cost, each direct 8x8 cost
            int code;
        };
        const TieCase cases[] = {
            {"all_equal", 0, 0, 0, YATZ_D_L0_8x8},
            {"direct_equal", 4, 0, 12, YATZ_D_L0_8x8},
            {"direct_cheaper", 4, 0, 11, YATZ_D_DIRECT_8x8},
            {"list1_cheaper", 4, 5, COST_MAX, YATZ_D_L1_8x8},
        };
        for (const TieCase& c : cases)
        {
            yatz_mb_analysis b = a;
            b.lambda = c.lambda;
            std::vector<uint16_t> ref0 = refCosts;
            ref0[0] = (uint16_t)c.refCost0;
            b.ref_cost[0] = ref0.data();
            for (int& d : b.cost8x8_direct)
                d = c.direct;
            b.l0.me16x16.ref_index = b.l1.me16x16.ref_index = 0;
            yatz_mb_analyse_inter_b8x8(&e, &b);
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(mb.i_sub_partition[i], c.code) << c.name << " block " << i;
            if (c.lambda == 0)
            {
                yatz_mb_analyse_b_estimates(&e, &b);
                yatz_mb_analyse_inter_b16x8(&e, &b, COST_MAX);
                EXPECT_EQ(b.partition16x8[0], YATZ_D_L0_8x8) << c.name;
                EXPECT_EQ(b.partition16x8[1], YATZ_D_L0_8x8) << c.name;
                EXPECT_EQ(b.type16x8, YATZ_B_L0_L0) << c.name;
            }
        }
        stats.tiesChecked++;
    }

    // A still picture: the fast skip ends every macroblock right after the
    // list-0 reference-0 search; later references are never searched.
    void decideStill(int x, int y)
    {
        yatz_macroblock_state& mb = e.mb;
        prepare(x, y);
        yatz_mb_analysis a;
        record(a);
        a.direct_available = yatz_mb_predict_mv_direct16x16(&e, nullptr);
        ASSERT_TRUE(a.direct_available) << x << "," << y;
        a.try_skip = 1;
        for (int l = 0; l < 2; l++)
            for (int r = 1; r < mb.pic.i_fref[l]; r++)
                mb.mvr[l][r][mb.i_mb_xy][0] = 777;
        yatz_mb_analyse_inter_b16x16(&e, &a);
        EXPECT_EQ(mb.i_type, YATZ_B_SKIP) << x << "," << y;
        for (int l = 0; l < 2; l++)
            for (int r = 1; r < mb.pic.i_fref[l]; r++)
                EXPECT_EQ(mb.mvr[l][r][mb.i_mb_xy][0], 777) << x << "," << y << " list " << l << " ref " << r;
        stats.types[mb.i_type]++;
        if (mb.i_type == YATZ_B_SKIP && interior(x, y) && !stats.tiesChecked)
        {
            expectEqualCostsKeepTheEarlierCode(a);
            mb.i_type = YATZ_B_SKIP;
            yatz_analyse_update_cache(&e, &a);
        }
        if (mb.i_type != YATZ_B_SKIP)
            mb.i_type = YATZ_B_DIRECT, yatz_analyse_update_cache(&e, &a);
        encode();
    }

    const BMix& mix;
    MacroblockLab lab;
    yatz_encoder& e;
    std::vector<uint16_t> costs, refCosts;
    BStats stats;
    const int qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
};

class BLab : public ::testing::TestWithParam<BMix>
{
};

// B pictures decided by the searches decode to the reconstruction; several
// B types occur, the bounds were checked on a real macroblock.
TEST_P(BLab, DecidedPicturesDecodeToTheReconstruction)
{
    BRun r(GetParam());
    const std::vector<Picture> pictures = r.run();
    int kinds = 0;
    for (int t = YATZ_B_DIRECT; t <= YATZ_B_SKIP; t++)
        kinds += r.stats.types[t] > 0;
    EXPECT_GE(kinds, 3) << "too few B types decided";
    EXPECT_GT(r.stats.boundsChecked, 0);
    EXPECT_GT(r.stats.exitsChecked, 0);
    EXPECT_GT(r.stats.jointChecked, 0);
    if (GetParam().refineRd)
    {
        EXPECT_GT(r.stats.rdRefineChecked, 0);
        EXPECT_GT(r.stats.rdRefined, 0) << "no vector moved by RD cost";
        EXPECT_GT(r.stats.partsRefined, 0) << "no partition below 16x16 refined";
    }
    if (GetParam().rd)
    {
        EXPECT_GT(r.stats.directKept[1], 0) << "no candidate coded aside of a kept direct prediction";
        EXPECT_GT(r.stats.onDirect[1], 0) << "no candidates priced on a bi direct candidate's motion";
        if (GetParam().spatial)
        {
            EXPECT_GT(r.stats.onDirect[0], 0) << "none priced on a single-list direct candidate's motion";
        }
    }
    if (GetParam().mixedRefs)
    {
        EXPECT_GT(r.stats.mixedChecked, 0);
        EXPECT_GT(r.stats.halvesDiffering, 0);
    }
    EXPECT_EQ(r.lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(r.lab.save(std::string("binter-") + GetParam().name), pictures));
}

// The same input twice gives the same stream.
TEST_P(BLab, RepeatedRunsGiveIdenticalStreams)
{
    BRun first(GetParam());
    first.run();
    BRun second(GetParam());
    second.run();
    EXPECT_TRUE(first.lab.pack() == second.lab.pack());
}

// A still sequence: every B macroblock is a skip taken at the fast skip.
TEST_P(BLab, StillPictureEndsAtTheFastSkip)
{
    BRun r(GetParam());
    const std::vector<Picture> pictures = r.run(true);
    EXPECT_EQ(r.stats.types[YATZ_B_SKIP], 2 * (kWidth / 16) * (kHeight / 16));
    EXPECT_GT(r.stats.tiesChecked, 0);
    EXPECT_TRUE(decodesTo(r.lab.save(std::string("binter-still-") + GetParam().name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Mixes, BLab, ::testing::ValuesIn(kBMixes),
                         [](const ::testing::TestParamInfo<BMix>& i) { return std::string(i.param.name); });

// A half none of whose candidates is below the infinite cost: the type cost
// is that of the list-0 code, whatever the record held before.
TEST(BEstimates, HalfWithoutCandidateTakesTheFirstCode)
{
    for (int garbage : {0, 0x55, 0xff})
    {
        yatz_mb_analysis a;
        memset(&a, garbage, sizeof(a));
        a.lambda = 3;
        for (int l = 0; l < 3; l++)
            for (int i = 0; i < 4; i++)
                a.satd8x8[l][i] = COST_MAX;
        for (yatz_mb_analysis_list* list : {&a.l0, &a.l1})
            for (yatz_me_block& m : list->me8x8)
                m.cost_mv = m.ref_cost = 0;
        // The bottom halves (blocks 2, 3 / the right column) take list 1.
        a.satd8x8[1][2] = a.satd8x8[1][3] = 50;
        a.satd8x8[1][1] = 50; // right column: blocks 1 and 3
        yatz_mb_analyse_b_estimates(nullptr, &a);
        EXPECT_EQ(a.cost_est16x8[0], COST_MAX);
        EXPECT_EQ(a.cost_est16x8[1], 100 + 3 * yatz_i_mb_b16x8_cost_table[YATZ_B_L0_L1]) << garbage;
        EXPECT_EQ(a.cost_est8x16[0], COST_MAX);
        EXPECT_EQ(a.cost_est8x16[1], 100 + 3 * yatz_i_mb_b16x8_cost_table[YATZ_B_L0_L1]) << garbage;
    }
}

} // namespace
} // namespace yatzlab
