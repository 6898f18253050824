// The P partition searches and the commit in the macroblock lab: on a
// reference whose source moves by known whole-sample vectors per half
// macroblock the searches find them; the commit writes exactly the kept
// records into the cache; and P pictures decided from the searches over
// clip content decode in the reference decoder to the reconstruction,
// with CAVLC and CABAC.
#include "tests/yatz/mblab.h"
#include "tests/yatz/testlog.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/pinter.h"
#include "yatz/encoder/analyse/resultcache.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

const int kWidth = 96, kHeight = 64;

struct Mix
{
    const char* name;
    bool cabac;
    bool subpartitions; // the sub-8x8 searches offered
    bool chromaMe;
    bool rd; // RD level 1: the RD skip and the transform-size choice
};

const Mix kMixes[] = {
    {"cavlc", false, false, false, false},
    {"cabac", true, false, false, false},
    {"cavlc_sub8x8_chroma", false, true, true, false},
    {"cabac_sub8x8_chroma", true, true, true, false},
    {"cavlc_rd_sub8x8", false, true, false, true},
    {"cabac_rd_sub8x8_chroma", true, true, true, true},
};

// The list-0 vector the committed decision gives 4x4 block (x, y), from the
// record alone.
const yatz_me_block& keptBlock(const yatz_encoder& e, const yatz_mb_analysis& a, int x, int y)
{
    const yatz_macroblock_state& mb = e.mb;
    if (mb.i_type == YATZ_P_L0)
        return mb.i_partition == YATZ_D_16x16 ? a.l0.me16x16
               : mb.i_partition == YATZ_D_16x8 ? a.l0.me16x8[y / 2]
                                               : a.l0.me8x16[x / 2];
    const int i = x / 2 + 2 * (y / 2), sx = x & 1, sy = y & 1;
    switch (mb.i_sub_partition[i])
    {
    case YATZ_D_L0_8x4: return a.l0.me8x4[i][sy];
    case YATZ_D_L0_4x8: return a.l0.me4x8[i][sx];
    case YATZ_D_L0_4x4: return a.l0.me4x4[i][sx + 2 * sy];
    default: return a.l0.me8x8[i];
    }
}

class PartitionLab : public ::testing::TestWithParam<Mix>
{
protected:
    PartitionLab() : lab(param(), 1), e(lab.h)
    {
        costs = setUpAnalysisLab(lab);
        e.param.analyse.b_chroma_me = GetParam().chromaMe;
        e.param.analyse.inter = YATZ_ANALYSE_PSUB16x16 | (GetParam().subpartitions ? YATZ_ANALYSE_PSUB8x8 : 0);
        refCosts.assign(33, 0);
    }

    static yatz_param param()
    {
        yatz_param p = labParam(kWidth, kHeight);
        p.b_cabac = GetParam().cabac;
        p.analyse.b_8x8dct = GetParam().rd;
        return p;
    }

    void prepare(int x, int y) { prepareAnalysis(lab, x, y, qp); }

    void intra(int x, int y) { decideFlatIntra(lab, x, y); }

    // Every P search, then the cheapest partition (sub-8x8 per block when
    // offered) committed; P_SKIP when the 16x16 search settles it.
    void analyse_p(yatz_mb_analysis& a, int trySkip = 1)
    {
        yatz_macroblock_state& mb = e.mb;
        a = yatz_mb_analysis{};
        a.lambda = 1;
        a.lambda2 = yatz_lambda2_tab[qp];
        a.mbrd = GetParam().rd;
        a.mv_cost = costs.data() + 2000;
        a.ref_cost[0] = a.ref_cost[1] = refCosts.data();
        a.try_skip = trySkip;
        yatz_mb_analyse_inter_p16x16(&e, &a);
        if (mb.i_type == YATZ_P_SKIP)
            return;
        int best = a.l0.me16x16.cost;
        yatz_mb_analyse_inter_p8x8(&e, &a);
        // Four reference costs with CAVLC are none (P_8x8ref0), with CABAC
        // three; the type cost per block with CAVLC or the sub-8x8 splits.
        int expected = (GetParam().cabac ? 3 * refCosts[0] : 0) +
                       (!GetParam().cabac || GetParam().subpartitions ? 4 * a.lambda : 0);
        for (int i = 0; i < 4; i++)
            expected += a.satd8x8[0][i] + a.l0.me8x8[i].cost_mv;
        EXPECT_EQ(a.l0.cost8x8, expected);
        int cost8x8 = 0;
        for (int i = 0; i < 4; i++)
        {
            mb.i_sub_partition[i] = YATZ_D_L0_8x8;
            int c = a.l0.me8x8[i].cost;
            if (GetParam().subpartitions)
            {
                yatz_mb_analyse_inter_p4x4(&e, &a, i);
                yatz_mb_analyse_inter_p8x4(&e, &a, i);
                yatz_mb_analyse_inter_p4x8(&e, &a, i);
                const int sub[3] = {a.l0.cost4x4[i], a.l0.cost8x4[i], a.l0.cost4x8[i]};
                const int code[3] = {YATZ_D_L0_4x4, YATZ_D_L0_8x4, YATZ_D_L0_4x8};
                for (int k = 0; k < 3; k++)
                    if (sub[k] < c)
                        c = sub[k], mb.i_sub_partition[i] = (uint8_t)code[k];
            }
            // The next block's predictors read the kept split's vectors.
            yatz_mb_cache_mv_p8x8(&e, &a, i);
            cost8x8 += c;
        }
        uint8_t subs[4];
        memcpy(subs, mb.i_sub_partition, 4);
        yatz_mb_analyse_inter_p16x8(&e, &a, best);
        yatz_mb_analyse_inter_p8x16(&e, &a, best);
        mb.i_type = YATZ_P_L0;
        mb.i_partition = YATZ_D_16x16;
        if (a.l0.cost16x8 < best)
            best = a.l0.cost16x8, mb.i_partition = YATZ_D_16x8;
        if (a.l0.cost8x16 < best)
            best = a.l0.cost8x16, mb.i_partition = YATZ_D_8x16;
        if (cost8x8 < best)
            best = cost8x8, mb.i_type = YATZ_P_8x8, mb.i_partition = YATZ_D_8x8, memcpy(mb.i_sub_partition, subs, 4);
        yatz_analyse_update_cache(&e, &a);
        if (!GetParam().rd)
            return;
        int rd = yatz_rd_cost_mb(&e, a.lambda2);
        memcpy(subs, mb.i_sub_partition, 4);
        yatz_mb_analyse_transform_rd(&e, &a, &best, &rd);
        if (mb.b_transform_8x8 && mb.i_type == YATZ_P_8x8)
        {
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(mb.i_sub_partition[i], YATZ_D_L0_8x8) << "the 8x8 transform takes 8x8 blocks";
        }
        else
        {
            EXPECT_EQ(memcmp(subs, mb.i_sub_partition, 4), 0) << "the 4x4 transform keeps the splits";
        }
        transforms[mb.b_transform_8x8]++;
        yatz_analyse_update_cache(&e, &a);
    }

    // The cache after the commit holds reference 0 and the kept record of
    // every 4x4 block.
    void expectCommitted(const yatz_mb_analysis& a, int x, int y)
    {
        const yatz_macroblock_state& mb = e.mb;
        for (int by = 0; by < 4; by++)
            for (int bx = 0; bx < 4; bx++)
            {
                const int s = 12 + bx + 8 * by;
                const int16_t* mv = mb.i_type == YATZ_P_SKIP ? mb.cache.pskip_mv : keptBlock(e, a, bx, by).mv;
                ASSERT_EQ(mb.cache.ref[0][s], 0) << "MB " << x << "," << y << " block " << bx << "," << by;
                ASSERT_EQ(mb.cache.mv[0][s][0], mv[0]) << "MB " << x << "," << y << " block " << bx << "," << by;
                ASSERT_EQ(mb.cache.mv[0][s][1], mv[1]) << "MB " << x << "," << y << " block " << bx << "," << by;
            }
    }

    // The 16x8 and 8x16 searches end after their first half exactly when
    // its cost plus the second half's estimate exceeds the best cost by the
    // margin: 4/4 at RD level 0, 5/4 above. Leaves the commit of a in place.
    void expectEarlyExitBound(yatz_mb_analysis& a, int x, int y)
    {
        yatz_macroblock_state& mb = e.mb;
        const int type = mb.i_type, partition = mb.i_partition;
        uint8_t subs[4];
        memcpy(subs, mb.i_sub_partition, 4);
        for (int columns = 0; columns < 2; columns++)
            for (int rd = 0; rd < 2; rd++)
            {
                const int first = columns ? a.l0.me8x16[0].cost : a.l0.me16x8[0].cost;
                const int est = 5;
                // The smallest best cost that lets the second half run.
                int bound = 0;
                while ((int64_t)first + est > (int64_t)bound * (4 + rd) / 4)
                    bound++;
                for (int best : {bound, bound - 1})
                {
                    yatz_mb_analysis b = a;
                    b.early_terminate = 1;
                    b.mbrd = rd;
                    b.cost_est16x8[1] = b.cost_est8x16[1] = est;
                    if (columns)
                        yatz_mb_analyse_inter_p8x16(&e, &b, best);
                    else
                        yatz_mb_analyse_inter_p16x8(&e, &b, best);
                    const int total = columns ? b.l0.cost8x16 : b.l0.cost16x8;
                    const int whole = columns ? a.l0.cost8x16 : a.l0.cost16x8;
                    EXPECT_EQ(total, best == bound ? whole : COST_MAX)
                        << x << "," << y << (columns ? " 8x16" : " 16x8") << " rd " << rd << " best " << best;
                }
            }
        mb.i_type = type;
        mb.i_partition = partition;
        memcpy(mb.i_sub_partition, subs, 4);
        yatz_analyse_update_cache(&e, &a);
    }

    void encode()
    {
        memset(&e.dct, 0, sizeof(e.dct));
        yatz_macroblock_encode(&e);
    }

    SliceHeader intraSlice() const
    {
        SliceHeader sh;
        sh.deblock_idc = 1;
        sh.qp = qp;
        return sh;
    }

    // The source as an I picture of I_16x16 macroblocks; its reconstruction.
    Picture intraPicture(const SliceHeader& sh)
    {
        lab.writePicture(sh, [&](int x, int y) {
            prepare(x, y);
            intra(x, y);
            encode();
        });
        return lab.reconstruction();
    }

    SliceHeader pSlice(const SliceHeader& i, int n)
    {
        SliceHeader ph = i;
        ph.type = 0, ph.idr = 0, ph.frame_num = n, ph.poc = 2 * n;
        return ph;
    }

    MacroblockLab lab;
    yatz_encoder& e;
    std::vector<uint16_t> costs, refCosts;
    int transforms[2] = {};
    const int qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
};

// The source's top half of every macroblock row of a wave picture is the reference moved by
// (2, -2) whole samples, the bottom half by (-2, 2): inside the picture the
// halves of 16x8 and the 8x8 blocks find exactly these vectors, 16x8 is
// cheaper than 16x16, and the split searches stop after their first half
// exactly at the margin.
TEST_P(PartitionLab, SearchesFindTheVectorsOfShiftedHalves)
{
    // Two crossing waves: smooth enough for the walking searches to
    // descend, distinct at every vector of the search range.
    yatz_frame* src = lab.frame(1);
    auto wave = [](int x, int y, double scale) {
        const double v = 0.5 + 0.25 * std::sin(0.29 * x + 0.11 * y) + 0.2 * std::sin(0.07 * x - 0.23 * y) +
                         0.05 * std::sin(0.9 * x * scale + 0.4 * y);
        return (pixel)std::lround(v * YATZ_PIXEL_MAX);
    };
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            src->plane[0][x + y * src->i_stride[0]] = wave(x, y, 1);
    for (int y = 0; y < kHeight / 2; y++)
        for (int x = 0; x < kWidth; x++)
            src->plane[1][x + y * src->i_stride[1]] = wave(x, y, 0.5);
    const SliceHeader sh = intraSlice();
    std::vector<Picture> pictures{intraPicture(sh)};
    const Picture ref = pictures[0];
    const int shift[2][2] = {{2, -2}, {-2, 2}};
    auto clampTo = [](int v, int n) { return std::min(std::max(v, 0), n - 1); };
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < ref.planeHeight(c); y++)
            for (int x = 0; x < ref.planeWidth(c); x++)
            {
                const int half = ((c ? 2 * y : y) & 15) >= 8, d = c ? 2 : 1;
                const uint16_t v = ref.at(c, clampTo(x + shift[half][0] / d, ref.planeWidth(c)),
                                          clampTo(y + shift[half][1] / d, ref.planeHeight(c)));
                if (!c)
                    src->plane[0][x + y * src->i_stride[0]] = (pixel)v;
                else
                    src->plane[1][2 * x + c - 1 + y * src->i_stride[1]] = (pixel)v;
            }
    int checked = 0;
    e.param.analyse.i_me = YATZ_ME_UMH;
    lab.writePicture(pSlice(sh, 1), [&](int x, int y) {
        prepare(x, y);
        yatz_mb_analysis a;
        analyse_p(a);
        if (e.mb.i_type != YATZ_P_SKIP && x > 0 && y > 0 && x < kWidth / 16 - 1 && y < kHeight / 16 - 1)
        {
            for (int i = 0; i < 2; i++)
            {
                EXPECT_EQ(a.l0.me16x8[i].mv[0], 4 * shift[i][0]) << x << "," << y << " half " << i;
                EXPECT_EQ(a.l0.me16x8[i].mv[1], 4 * shift[i][1]) << x << "," << y << " half " << i;
                for (int k = 0; k < 2; k++)
                {
                    EXPECT_EQ(a.l0.me8x8[2 * i + k].mv[0], 4 * shift[i][0]) << x << "," << y << " 8x8 " << 2 * i + k;
                    EXPECT_EQ(a.l0.me8x8[2 * i + k].mv[1], 4 * shift[i][1]) << x << "," << y << " 8x8 " << 2 * i + k;
                }
            }
            EXPECT_LT(a.l0.cost16x8, a.l0.me16x16.cost) << x << "," << y;
            expectEarlyExitBound(a, x, y);
            checked++;
        }
        expectCommitted(a, x, y);
        encode();
    });
    pictures.push_back(lab.reconstruction());
    EXPECT_EQ(checked, (kWidth / 16 - 2) * (kHeight / 16 - 2));
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.save(std::string("pinter-shift-") + GetParam().name), pictures));
}

// Two P pictures of clip content decided by the searches: the 8x8 cost
// follows the reference-cost rule of each coder, every committed
// macroblock's cache is its kept records, several partitions occur, and the
// stream decodes to the reconstruction.
TEST_P(PartitionLab, DecidedPicturesDecodeToTheReconstruction)
{
    refCosts[0] = 7; // visible in the 8x8 reference-cost rule
    ASSERT_TRUE(loadClipFrame(lab.frame(1), 0, kWidth, kHeight));
    const SliceHeader sh = intraSlice();
    std::vector<Picture> pictures{intraPicture(sh)};
    int seen[YATZ_MB_TYPE_COUNT][17] = {};
    int subSeen = 0;
    for (int n = 1; n < 3; n++)
    {
        ASSERT_TRUE(loadClipFrame(lab.frame(1), 2 * n, kWidth, kHeight));
        lab.writePicture(pSlice(sh, n), [&](int x, int y) {
            prepare(x, y);
            yatz_mb_analysis a;
            analyse_p(a);
            expectCommitted(a, x, y);
            seen[e.mb.i_type][e.mb.i_partition]++;
            if (e.mb.i_type == YATZ_P_8x8)
                for (int i = 0; i < 4; i++)
                    subSeen += e.mb.i_sub_partition[i] != YATZ_D_L0_8x8;
            encode();
        });
        pictures.push_back(lab.reconstruction());
    }
    int kinds = 0;
    for (auto& t : seen)
        for (int c : t)
            kinds += c > 0;
    EXPECT_GE(kinds, 3) << "too few partition kinds decided";
    if (GetParam().subpartitions)
    {
        EXPECT_GT(subSeen, 0) << "no sub-8x8 split decided";
    }
    if (GetParam().rd)
    {
        EXPECT_GT(transforms[0], 0) << "the 4x4 transform never kept";
        EXPECT_GT(transforms[1], 0) << "the 8x8 transform never taken";
    }
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.save(std::string("pinter-") + GetParam().name), pictures));
}

// The commit's inconsistent values are logged and leave the cache as it
// was; list-1 entries of a list-0-only B macroblock are cleared.
struct CommitCase
{
    const char* name;
    int type, partition, sub;
    const char* message; // nullptr: nothing logged
};

const CommitCase kCommitCases[] = {
    {"p_l0_8x8", YATZ_P_L0, YATZ_D_8x8, YATZ_D_L0_8x8, "internal error P_L0 and partition=13\n"},
    {"p_8x8_bi_sub", YATZ_P_8x8, YATZ_D_8x8, YATZ_D_BI_8x8, "internal error\n"},
    {"b_bi_bi_8x8", YATZ_B_BI_BI, YATZ_D_8x8, YATZ_D_L0_8x8, "internal error (invalid MB type)\n"},
    {"b_l0_l0_16x16", YATZ_B_L0_L0, YATZ_D_16x16, YATZ_D_L0_8x8, nullptr},
};

class CommitLab : public ::testing::TestWithParam<CommitCase>
{
};

TEST_P(CommitLab, LogsInconsistentValuesAndClearsUnusedLists)
{
    const CommitCase& c = GetParam();
    yatz_param p = labParam(kWidth, kHeight);
    yatztest::LogCapture log(YATZ_LOG_ERROR);
    log.attach(p);
    MacroblockLab lab(p, 1);
    yatz_encoder& e = lab.h;
    e.param.pf_log = p.pf_log;
    e.param.p_log_private = p.p_log_private;
    e.param.i_log = p.i_log;
    for (int l = 0; l < 2; l++)
        for (int k = 0; k < 40; k++)
        {
            e.mb.cache.ref[l][k] = 5;
            e.mb.cache.mv[l][k][0] = e.mb.cache.mv[l][k][1] = 77;
            e.mb.cache.mvd[l][k][0] = e.mb.cache.mvd[l][k][1] = 9;
        }
    yatz_mb_analysis a{};
    a.l0.me16x16.ref_index = 1;
    a.l0.me16x16.mv[0] = -3, a.l0.me16x16.mv[1] = 6;
    for (int i = 0; i < 4; i++)
        a.l0.me8x8[i].ref_index = 0;
    e.mb.i_type = c.type;
    e.mb.i_partition = c.partition;
    memset(e.mb.i_sub_partition, c.sub, 4);
    yatz_analyse_update_cache(&e, &a);
    if (c.message)
    {
        ASSERT_FALSE(log.messages.empty());
        EXPECT_EQ(log.messages.back(), c.message);
        // The vectors were left as they were (P_8x8 still takes the
        // blocks' references).
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(e.mb.cache.mv[0][yatz_scan8[k]][0], 77) << k;
    }
    else
    {
        EXPECT_TRUE(log.messages.empty());
        for (int k = 0; k < 16; k++)
        {
            const int s = yatz_scan8[k];
            EXPECT_EQ(e.mb.cache.ref[0][s], 1);
            EXPECT_EQ(e.mb.cache.mv[0][s][0], -3);
            EXPECT_EQ(e.mb.cache.mv[0][s][1], 6);
            EXPECT_EQ(e.mb.cache.ref[1][s], YATZ_REF_UNUSED);
            EXPECT_EQ(e.mb.cache.mv[1][s][0] | e.mb.cache.mv[1][s][1], 0);
            EXPECT_EQ(e.mb.cache.mvd[1][s][0] | e.mb.cache.mvd[1][s][1], 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitLab, ::testing::ValuesIn(kCommitCases),
                         [](const ::testing::TestParamInfo<CommitCase>& i) { return std::string(i.param.name); });

// A P picture equal to its reference: the skip test of the 16x16 search
// and, at RD level 1, the coefficient-free encoding of the skip vector
// make every macroblock P_SKIP; without either it is P_L0 with vector 0.
TEST_P(PartitionLab, StaticPictureIsSkippedByTheProbeOrByRd)
{
    ASSERT_TRUE(loadClipFrame(lab.frame(1), 0, kWidth, kHeight));
    const SliceHeader sh = intraSlice();
    std::vector<Picture> pictures{intraPicture(sh)};
    yatz_frame* src = lab.frame(1);
    const Picture& ref = pictures[0];
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < ref.planeHeight(c); y++)
            for (int x = 0; x < ref.planeWidth(c); x++)
                (c ? src->plane[1][2 * x + c - 1 + y * src->i_stride[1]] : src->plane[0][x + y * src->i_stride[0]]) =
                    (pixel)ref.at(c, x, y);
    int skips = 0;
    lab.writePicture(pSlice(sh, 1), [&](int x, int y) {
        prepare(x, y);
        yatz_mb_analysis a;
        const int trySkip = (x + y) & 1;
        analyse_p(a, trySkip);
        const bool skip = trySkip || GetParam().rd;
        EXPECT_EQ(e.mb.i_type, skip ? YATZ_P_SKIP : YATZ_P_L0) << x << "," << y;
        if (!skip)
        {
            EXPECT_EQ(e.mb.i_partition, YATZ_D_16x16) << x << "," << y;
            EXPECT_EQ(a.l0.me16x16.mv[0] | a.l0.me16x16.mv[1], 0) << x << "," << y;
        }
        skips += e.mb.i_type == YATZ_P_SKIP;
        expectCommitted(a, x, y);
        encode();
    });
    pictures.push_back(lab.reconstruction());
    EXPECT_GE(skips, (kWidth / 16) * (kHeight / 16) / 2);
    EXPECT_TRUE(decodesTo(lab.save(std::string("pinter-static-") + GetParam().name), pictures));
}

// Three references, the source the oldest one moved by (2, -2) whole
// samples: the 16x16 search over all references and the 8x8 search with a
// reference per block both choose reference 2 with that vector inside the
// picture; the stream decodes.
TEST(PartitionLabRefs, SearchesChooseTheOldestReferenceAtItsVector)
{
    for (bool cabac : {false, true})
    {
        yatz_param p = labParam(kWidth, kHeight);
        p.b_cabac = cabac;
        p.analyse.b_mixed_refs = 1;
        MacroblockLab lab(p, 3);
        yatz_encoder& e = lab.h;
        const std::vector<uint16_t> costs = setUpAnalysisLab(lab);
        e.param.analyse.i_me = YATZ_ME_UMH;
        std::vector<uint16_t> refCosts = {0, 2, 4};
        const int qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
        std::vector<Picture> pictures;
        for (int n = 0; n < 3; n++)
        {
            ASSERT_TRUE(loadClipFrame(lab.frame(1), 3 * n, kWidth, kHeight));
            SliceHeader sh;
            sh.idr = n == 0, sh.frame_num = n, sh.poc = 2 * n, sh.qp = qp, sh.deblock_idc = 1;
            lab.writePicture(sh, [&](int x, int y) {
                prepareAnalysis(lab, x, y, qp);
                decideFlatIntra(lab, x, y);
                memset(&e.dct, 0, sizeof(e.dct));
                yatz_macroblock_encode(&e);
            });
            pictures.push_back(lab.reconstruction());
        }
        const Picture& oldest = pictures[0];
        yatz_frame* src = lab.frame(1);
        auto clampTo = [](int v, int n) { return std::min(std::max(v, 0), n - 1); };
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < oldest.planeHeight(c); y++)
                for (int x = 0; x < oldest.planeWidth(c); x++)
                {
                    const int d = c ? 2 : 1;
                    const pixel v = (pixel)oldest.at(c, clampTo(x + 2 / d, oldest.planeWidth(c)),
                                                     clampTo(y - 2 / d, oldest.planeHeight(c)));
                    (c ? src->plane[1][2 * x + c - 1 + y * src->i_stride[1]] : src->plane[0][x + y * src->i_stride[0]]) = v;
                }
        SliceHeader ph;
        ph.type = 0, ph.idr = 0, ph.frame_num = 3, ph.poc = 6, ph.qp = qp, ph.num_ref_idx_l0 = 3, ph.deblock_idc = 1;
        int checked = 0;
        lab.writePicture(ph, [&](int x, int y) {
            yatz_macroblock_state& mb = e.mb;
            prepareAnalysis(lab, x, y, qp);
            ASSERT_EQ(mb.pic.i_fref[0], 3);
            yatz_mb_analysis a{};
            a.lambda = 1;
            a.lambda2 = yatz_lambda2_tab[qp];
            a.mv_cost = costs.data() + 2000;
            a.ref_cost[0] = refCosts.data();
            yatz_mb_analyse_inter_p16x16(&e, &a);
            yatz_mb_analyse_inter_p8x8_mixed_ref(&e, &a);
            if (x > 0 && y > 0 && x < kWidth / 16 - 1 && y < kHeight / 16 - 1)
            {
                EXPECT_EQ(a.l0.me16x16.ref_index, 2) << x << "," << y;
                EXPECT_EQ(a.l0.me16x16.mv[0], 8) << x << "," << y;
                EXPECT_EQ(a.l0.me16x16.mv[1], -8) << x << "," << y;
                for (int i = 0; i < 4; i++)
                {
                    EXPECT_EQ(a.l0.me8x8[i].ref_index, 2) << x << "," << y << " 8x8 " << i;
                    EXPECT_EQ(a.l0.me8x8[i].mv[0], 8) << x << "," << y << " 8x8 " << i;
                    EXPECT_EQ(a.l0.me8x8[i].mv[1], -8) << x << "," << y << " 8x8 " << i;
                }
                checked++;
            }
            mb.i_type = a.l0.cost8x8 < a.l0.me16x16.cost ? YATZ_P_8x8 : YATZ_P_L0;
            mb.i_partition = mb.i_type == YATZ_P_8x8 ? YATZ_D_8x8 : YATZ_D_16x16;
            memset(mb.i_sub_partition, YATZ_D_L0_8x8, 4);
            yatz_analyse_update_cache(&e, &a);
            memset(&e.dct, 0, sizeof(e.dct));
            yatz_macroblock_encode(&e);
        });
        pictures.push_back(lab.reconstruction());
        EXPECT_EQ(checked, (kWidth / 16 - 2) * (kHeight / 16 - 2));
        EXPECT_TRUE(decodesTo(lab.save(std::string("pinter-refs-") + (cabac ? "cabac" : "cavlc")), pictures));
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, PartitionLab, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& i) { return std::string(i.param.name); });

} // namespace
} // namespace yatzlab
