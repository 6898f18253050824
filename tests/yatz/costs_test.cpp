// The lambda tables against their formulas, the MV, reference and
// intra-mode cost tables an encoder builds, what the per-macroblock QP
// set-up loads, and the set-up under refused allocations and from several
// threads.
#include "tests/yatz/support/allocwrap.h"
#include "yatz/encoder/analyse/costs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

#if YATZ_BIT_DEPTH == 8
const int kShift = 0; // QP offset of this build's scale
#else
// The tests add this to QPs written on the 8-bit scale, so the same cases serve both builds.
const int kShift = 12;
#endif

// A zeroed context with the settings the cost set-up reads.
struct Context
{
    std::unique_ptr<yatz_encoder> owner{new yatz_encoder()};
    yatz_encoder* h = owner.get();

    Context(int mvrange, int qpmin, int qpmax, int me = 1)
    {
        h->param.analyse.i_mvrange = mvrange;
        h->param.analyse.i_me = me;
        h->param.rc.i_qpmin = qpmin;
        h->param.rc.i_qpmax = qpmax;
    }
    // Runs after a refused set-up as well, so the free has to cope with a context whose tables
    // were built only in part. The body runs before owner is destroyed, so h is still valid.
    ~Context() { yatz_analyse_free_costs(h); }
};

// Telling values of the lambda tables.
struct Telling
{
    int qp;
    int lambda;
    int lambda2;
};

TEST(LambdaTables, EqualTheirFormulasAndTellingValues)
{
    for (int qp = 0; qp < YATZ_LAMBDA_QPS; qp++)
    {
        SCOPED_TRACE(qp);
        // Rounds to nearest with a floor of 1: QP 15 gives 1.41 and so 1, QP 16 gives 1.59 and so
        // 2.
        EXPECT_EQ(yatz_lambda_tab[qp], std::max(1.0, std::floor(std::pow(2.0, (qp - 12) / 6.0) + 0.5)));
        // Truncates instead of rounding: QP 24 gives 230.4 * 16 = 3686.4, stored as 3686. The cap
        // 134217727 is 2^27 - 1 and is met from QP 70 on.
        EXPECT_EQ(yatz_lambda2_tab[qp], std::min(134217727.0, std::floor(230.4 * std::pow(2.0, (qp - 12) / 3.0))));
    }
    const Telling telling[] = {{0, 1, 14},       {15, 1, 460},       {16, 2, 580},        {19, 2, 1161},
                               {12, 1, 230},     {18, 2, 921},       {24, 4, 3686},       {30, 8, 14745},
                               {36, 16, 58982},  {51, 91, 1887436},  {69, 724, 120795955}, {70, 813, 134217727},
                               {81, 2896, 134217727}};
    for (const Telling& t : telling)
    {
        SCOPED_TRACE(t.qp);
        EXPECT_EQ(yatz_lambda_tab[t.qp], t.lambda);
        EXPECT_EQ(yatz_lambda2_tab[t.qp], t.lambda2);
    }
}

TEST(LambdaTables, ChromaWeightEqualsItsFormula)
{
    for (int i = 0; i < 36; i++)
        EXPECT_EQ(yatz_chroma_lambda2_offset_tab[i], std::floor(256 * std::pow(2.0, (i - 12) / 3.0))) << i;
    EXPECT_EQ(yatz_chroma_lambda2_offset_tab[12], 256);
    // The formula would give 256 * 2^8 = 65536 here, one more than 16 bits can hold, so this entry
    // is 65535 and the loop above stops before it.
    EXPECT_EQ(yatz_chroma_lambda2_offset_tab[36], 65535);
}

TEST(LambdaTables, TrellisRowsFollowTheirCurvesAndSaturate)
{
    const double scale[2] = {0.7225, 0.4225};
    // First QP at which each row's curve passes the cap. In row 0, QP 64 still gives 122177453,
    // while QP 65 would give about 1.15 times the cap.
    const int first_saturated[2] = {65, 67};
    for (int row = 0; row < 2; row++)
        for (int qp = 0; qp < YATZ_LAMBDA_QPS; qp++)
        {
            SCOPED_TRACE(testing::Message() << "row " << row << " qp " << qp);
            const double curve = std::min(134217727.0, scale[row] * std::pow(2.0, qp / 3.0 + 6));
            EXPECT_LE(std::fabs(yatz_trellis_lambda2_tab[row][qp] - curve), 1.0);
            EXPECT_EQ(yatz_trellis_lambda2_tab[row][qp] == 134217727, qp >= first_saturated[row]);
        }
    // Listed values on both sides of the saturation and at the ends.
    EXPECT_EQ(yatz_trellis_lambda2_tab[0][0], 46);
    EXPECT_EQ(yatz_trellis_lambda2_tab[0][51], 6060769);
    EXPECT_EQ(yatz_trellis_lambda2_tab[0][64], 122177453);
    EXPECT_EQ(yatz_trellis_lambda2_tab[1][0], 27);
    EXPECT_EQ(yatz_trellis_lambda2_tab[1][51], 3544186);
    EXPECT_EQ(yatz_trellis_lambda2_tab[1][66], 113413980);
}

// The MV bit length of a quarter-sample difference, in single precision.
float mvBits(int n)
{
    // Zero needs its own case, as the general form would give 1.718 for it. A difference of 3
    // gives 2 * 2 + 1.718 = 5.718. Float is kept throughout because the tables are compared for
    // exact equality.
    return n == 0 ? 0.718f : 2.0f * std::log2((float)(n + 1)) + 1.718f;
}

TEST(CostTables, MvTablesCoverTheRangeWithTheirFormula)
{
    const int R = 24;
    Context c(R, 0, YATZ_QP_MAX);
    ASSERT_EQ(yatz_analyse_init_costs(c.h), 0);
    for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
    {
        SCOPED_TRACE(qp);
        const uint16_t* t = c.h->cost_mv[qp];
        ASSERT_NE(t, nullptr);
        const float lambda = yatz_lambda_tab[qp];
        // The pointer aims at the middle of its table, so negative indices are valid. Two vectors
        // within R full samples, or 4R quarter-samples, of zero differ by at most 8R, here 192.
        for (int d = -8 * R; d <= 8 * R; d++)
        {
            // The cap comes before the cast, since a float too large for uint16_t has no defined
            // conversion. Adding 0.5 makes the truncation round to nearest: 0.718 * 91 + 0.5 =
            // 65.8 becomes 65.
            const float v = std::min(65535.0f, mvBits(std::abs(d)) * lambda + 0.5f);
            ASSERT_EQ(t[d], (uint16_t)v) << d;
        }
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(c.h->cost_mv_fpel[qp][j], nullptr);
    }
    EXPECT_EQ(c.h->cost_mv[0][0], 1);   // lambda 1
    EXPECT_EQ(c.h->cost_mv[51][0], 65); // lambda 91
#if YATZ_BIT_DEPTH != 8
    // Only lambda 2896 reaches the cap, from differences of about 1400 on.
    Context wide(256, YATZ_QP_MAX, YATZ_QP_MAX);
    ASSERT_EQ(yatz_analyse_init_costs(wide.h), 0);
    EXPECT_LT(wide.h->cost_mv[YATZ_QP_MAX][1300], 65535);
    EXPECT_EQ(wide.h->cost_mv[YATZ_QP_MAX][-2048], 65535);
#endif
}

TEST(CostTables, FullSampleTablesOnlyForExhaustiveSearches)
{
    const int R = 16;
    const int methods[] = {YATZ_ME_ESA, YATZ_ME_TESA};
    for (int me : methods)
    {
        Context c(R, 20, 30, me);
        ASSERT_EQ(yatz_analyse_init_costs(c.h), 0);
        for (int qp = 20; qp <= 30; qp++)
            for (int j = 0; j < 4; j++)
            {
                const uint16_t* f = c.h->cost_mv_fpel[qp][j];
                ASSERT_NE(f, nullptr);
                // Stops short of 2 * R so that 4 * i + j stays in the quarter-sample table: with R
                // 16 it runs from -128 to 4 * 31 + 3 = 127.
                for (int i = -2 * R; i < 2 * R; i++)
                    ASSERT_EQ(f[i], c.h->cost_mv[qp][4 * i + j]) << qp << " " << j << " " << i;
            }
    }
}

// Which slots an encoder with these QP limits fills.
struct QpRange
{
    int qpmin;
    int qpmax;
    int first;
};

TEST(CostTables, BuiltForTheUsableQpsAndTheLookaheadQp)
{
    const QpRange cases[] = {
        {30 + kShift, 40 + kShift, 30 + kShift},
        {0, 10, 0},
        {60 + kShift, YATZ_QP_MAX, YATZ_QP_MAX_CODED}, // from the highest coded QP on
        {YATZ_LOOKAHEAD_QP, YATZ_LOOKAHEAD_QP + 1, YATZ_LOOKAHEAD_QP},
    };
    for (const QpRange& r : cases)
    {
        SCOPED_TRACE(r.qpmin);
        Context c(8, r.qpmin, r.qpmax);
        ASSERT_EQ(yatz_analyse_init_costs(c.h), 0);
        for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
        {
            // The lookahead's slot is filled whatever the limits are. A lower limit above the
            // highest coded QP still builds from that QP, because macroblocks at such QPs are
            // coded with it.
            const bool built = (qp >= r.first && qp <= r.qpmax) || qp == YATZ_LOOKAHEAD_QP;
            EXPECT_EQ(c.h->cost_mv[qp] != nullptr, built) << qp;
        }
    }
}

TEST(CostTables, ReferenceAndModeRowsByActiveCount)
{
    Context c(4, 0, YATZ_QP_MAX);
    ASSERT_EQ(yatz_analyse_init_costs(c.h), 0);
    for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
    {
        SCOPED_TRACE(qp);
        const int lambda = yatz_lambda_tab[qp];
        for (int i = 0; i < 33; i++)
        {
            int ue = 1; // Exp-Golomb length of i
            // Grows by 2 for each further binary digit of i + 1. For i = 5, 6 >> 1 is 3 and 6 >> 2
            // is 1, then 6 >> 3 is 0, so ue ends at 5.
            while ((i + 1) >> ((ue + 1) / 2))
                ue += 2;
            // The middle index chooses the coding: 0 costs nothing, 1 costs one bit whatever the
            // reference, 2 costs the Exp-Golomb length.
            EXPECT_EQ(yatz_cost_ref[qp][0][i], 0);
            EXPECT_EQ(yatz_cost_ref[qp][1][i], lambda);
            EXPECT_EQ(yatz_cost_ref[qp][2][i], std::min(65535, lambda * ue)) << i;
        }
        EXPECT_EQ(yatz_cost_ref[qp][2][0], lambda);
        EXPECT_EQ(yatz_cost_ref[qp][2][1], 3 * lambda);
        EXPECT_EQ(yatz_cost_ref[qp][2][2], 3 * lambda);
        for (int i = 0; i <= 16; i++)
            EXPECT_EQ(yatz_cost_i4x4_mode[qp][i], i == 8 ? 0 : 3 * lambda) << i;
    }
    EXPECT_EQ((uintptr_t)yatz_cost_i4x4_mode % 64, 0u);
}

TEST(CostTables, RefusedAllocationsFailAndFreeReleasesExactlyWhatWasMade)
{
    for (int me : {1, YATZ_ME_ESA})
    {
        g_alloc.reset();
        {
            Context c(8, 20 + kShift, 24 + kShift, me);
            ASSERT_EQ(yatz_analyse_init_costs(c.h), 0);
        }
        EXPECT_TRUE(g_alloc.live.empty());
        const int total = g_alloc.calls;
        // The bit lengths, five QPs plus the lookahead's, and four
        // full-sample tables of each with an exhaustive search.
        EXPECT_EQ(total, 1 + 6 * (me == 1 ? 1 : 5));
        // The first run gives the number of allocations, 7 without and 31 with an exhaustive
        // search; then each of them is refused once in a new context.
        for (int fail = 0; fail < total; fail++)
        {
            SCOPED_TRACE(testing::Message() << "me " << me << " fail " << fail);
            g_alloc.reset(fail);
            {
                Context c(8, 20 + kShift, 24 + kShift, me);
                EXPECT_EQ(yatz_analyse_init_costs(c.h), -1);
                // One call beyond the successful ones means that set-up stops at the first refusal
                // and asks for nothing more.
                EXPECT_EQ(g_alloc.calls, fail + 1);
            }
            EXPECT_TRUE(g_alloc.live.empty());
            EXPECT_EQ(g_alloc.foreign_frees, 0);
        }
    }
}

TEST(CostTables, LaterOpensLeaveFilledProcessRowsAlone)
{
    const int qp = 33;
    {
        Context first(4, qp, qp);
        ASSERT_EQ(yatz_analyse_init_costs(first.h), 0);
    }
    const uint16_t kept_ref = yatz_cost_ref[qp][2][5];
    const uint16_t kept_mode = yatz_cost_i4x4_mode[qp][3];
    {
        // Held for the two writes only: one thread must not lock a std::mutex twice, so it has to
        // be free before a set-up that may take it.
        std::lock_guard<std::mutex> lock(yatz_cost_ref_mutex);
        // Marks that the formulas cannot give: at QP 33 lambda is 11, so the true values are 5 *
        // 11 = 55 and 3 * 11 = 33. A later set-up that refilled the row would overwrite them.
        yatz_cost_ref[qp][2][5] = 1;
        yatz_cost_i4x4_mode[qp][3] = 2;
    }
    {
        Context later(4, qp, qp);
        ASSERT_EQ(yatz_analyse_init_costs(later.h), 0);
    }
    std::lock_guard<std::mutex> lock(yatz_cost_ref_mutex);
    EXPECT_EQ(yatz_cost_ref[qp][2][5], 1);
    EXPECT_EQ(yatz_cost_i4x4_mode[qp][3], 2);
    // The tables outlive the test, so the true values go back for tests that run later in this
    // process.
    yatz_cost_ref[qp][2][5] = kept_ref;
    yatz_cost_i4x4_mode[qp][3] = kept_mode;
}

TEST(CostTables, ConcurrentOpensAndReaders)
{
    // Readers of QPs an earlier open filled run while other encoders open
    // on other threads and fill the remaining QPs.
    {
        Context early(4, 0, 20);
        ASSERT_EQ(yatz_analyse_init_costs(early.h), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            // The readers take no lock, so rows that are already filled must not be written again,
            // not even with equal values, or this would be a data race.
            while (!stop.load())
                for (int qp = 0; qp <= 20; qp++)
                    if (yatz_cost_ref[qp][2][2] != 3 * yatz_lambda_tab[qp] ||
                        yatz_cost_i4x4_mode[qp][0] != 3 * yatz_lambda_tab[qp])
                        wrong++;
        });
    std::vector<std::thread> openers;
    std::atomic<int> failed{0};
    for (int t = 0; t < 6; t++)
        openers.emplace_back([&] {
            Context c(4, 0, YATZ_QP_MAX);
            if (yatz_analyse_init_costs(c.h) != 0)
                failed++;
        });
    for (std::thread& o : openers)
        o.join();
    // Set only after the openers have joined, so the readers keep going through all the opens;
    // without it their own join would never return.
    stop = true;
    for (std::thread& r : readers)
        r.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Reference 32 is coded as 33, which has six binary digits, so its length is 2 * 5 + 1 = 11
    // bits.
    for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
        EXPECT_EQ(yatz_cost_ref[qp][2][32], std::min(65535, 11 * (int)yatz_lambda_tab[qp])) << qp;
}

// ---- the per-macroblock QP set-up ----

// A context whose chroma QP table is the standard's with the given offset,
// and whose emergency noise-reduction rows are numbered.
struct QpContext
{
    std::unique_ptr<yatz_encoder> owner{new yatz_encoder()};
    yatz_encoder* h = owner.get();
    // The encoder keeps pointers into this array and into emergency, so the object must not be
    // moved and has to outlive their use.
    uint8_t chroma[YATZ_QP_MAX_CODED + 1];
    std::vector<dctcoef> emergency;
    yatz_mb_analysis a{};

    QpContext(int chroma_offset, int trellis, int psy, int mbrd)
    {
        // Chroma QPs for indices 30 to 51; below 30 the index is used unchanged. With offset 0 in
        // 8 bits, QP 36 reads qpc[6] and gives 34.
        static const int qpc[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                    36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
        for (int qp = 0; qp <= YATZ_QP_MAX_CODED; qp++)
        {
            const int qpi = std::min(std::max(qp - kShift + chroma_offset, -kShift), 51);
            chroma[qp] = (uint8_t)((qpi < 30 ? qpi : qpc[qpi - 30]) + kShift);
        }
        h->chroma_qp_table = chroma;
        emergency.resize((YATZ_QP_MAX - YATZ_QP_MAX_CODED) * 4 * 64);
        // Each block of 64 holds its own number, row * 4 + block, so any element tells which row a
        // pointer was set to: row 3, block 2 holds 14.
        for (size_t i = 0; i < emergency.size(); i++)
            emergency[i] = (dctcoef)(i / 64);
        h->cqm.cqm_nr_emergency = (dctcoef(*)[4][64])emergency.data();
        h->param.analyse.i_trellis = trellis;
        h->param.analyse.b_psy = psy;
        a.mbrd = mbrd;
    }
};

TEST(InitQp, LoadsLambdasQpsAndRegularNoiseState)
{
    for (int qp = 0; qp <= YATZ_QP_MAX_CODED; qp++)
    {
        SCOPED_TRACE(qp);
        QpContext c(0, 1, 0, 0);
        yatz_mb_analyse_init_qp(c.h, &c.a, qp);
        EXPECT_EQ(c.a.lambda, yatz_lambda_tab[qp]);
        EXPECT_EQ(c.a.lambda2, yatz_lambda2_tab[qp]);
        EXPECT_EQ(c.a.qp, qp);
        EXPECT_EQ(c.h->mb.i_qp, qp);
        EXPECT_EQ(c.h->mb.i_chroma_qp, c.chroma[qp]);
        EXPECT_EQ(c.h->mb.i_psy_rd_lambda, c.a.lambda);
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[0][0], yatz_trellis_lambda2_tab[0][qp]);
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[0][1], yatz_trellis_lambda2_tab[1][qp]);
        // First index 1 stands for chroma and reads the tables at the chroma QP; the second index
        // picks the table row.
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[1][0], yatz_trellis_lambda2_tab[0][c.chroma[qp]]);
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[1][1], yatz_trellis_lambda2_tab[1][c.chroma[qp]]);
        EXPECT_EQ(c.h->mb.b_noise_reduction, 0);
        EXPECT_EQ(c.h->nr.offset, c.h->nr.offset_denoise);
        EXPECT_EQ(c.h->nr.residual_sum, c.h->nr.residual_sum_buf[0]);
        EXPECT_EQ(c.h->nr.count, c.h->nr.count_buf[0]);
    }
}

TEST(InitQp, EmergencyQpsKeepLambdasAndCodeTheHighestQp)
{
    for (int qp = YATZ_QP_MAX_CODED + 1; qp <= YATZ_QP_MAX; qp++)
    {
        SCOPED_TRACE(qp);
        QpContext c(0, 1, 0, 0);
        yatz_mb_analyse_init_qp(c.h, &c.a, qp);
        EXPECT_EQ(c.a.lambda, yatz_lambda_tab[qp]);
        EXPECT_EQ(c.a.lambda2, yatz_lambda2_tab[qp]);
        EXPECT_EQ(c.a.qp, YATZ_QP_MAX_CODED);
        EXPECT_EQ(c.h->mb.i_qp, YATZ_QP_MAX_CODED);
        EXPECT_EQ(c.h->mb.i_chroma_qp, c.chroma[YATZ_QP_MAX_CODED]);
        EXPECT_EQ(c.h->mb.b_noise_reduction, 1);
        // The trellis lambdas follow the unclipped QP and its chroma QP.
        const int chroma_qp = c.chroma[YATZ_QP_MAX_CODED] + qp - YATZ_QP_MAX_CODED;
        // The chroma QP is that of the highest coded QP plus the excess: in 8 bits, QP 60 gives 39
        // + 9 = 48.
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[0][0], yatz_trellis_lambda2_tab[0][qp]);
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[1][1], yatz_trellis_lambda2_tab[1][chroma_qp]);
        EXPECT_EQ((void*)c.h->nr.offset, (void*)c.h->cqm.cqm_nr_emergency[qp - YATZ_QP_COUNT]);
        EXPECT_EQ(c.h->nr.offset[2][5], (udctcoef)((qp - YATZ_QP_COUNT) * 4 + 2));
        EXPECT_EQ(c.h->nr.residual_sum, c.h->nr.residual_sum_buf[1]);
        EXPECT_EQ(c.h->nr.count, c.h->nr.count_buf[1]);
    }
}

// Trellis setting, RD level and the expected switch; lambdas are loaded
// whenever the setting is not 0.
struct TrellisCase
{
    int trellis;
    int mbrd;
    int on;
};

TEST(InitQp, TrellisSwitchAndLambdas)
{
    // Setting 1 leaves the switch off even at RD level 3; setting 2 turns it on at levels 1 and 3
    // but not at 0.
    const TrellisCase cases[] = {{0, 3, 0}, {1, 0, 0}, {1, 3, 0}, {2, 0, 0}, {2, 1, 1}, {2, 3, 1}};
    for (const TrellisCase& t : cases)
    {
        SCOPED_TRACE(testing::Message() << t.trellis << " " << t.mbrd);
        QpContext c(0, t.trellis, 0, t.mbrd);
        // A value the tables never hold, so it shows whether the lambda was written; setting 0 has
        // to leave it alone.
        c.h->mb.i_trellis_lambda2[0][0] = -5;
        yatz_mb_analyse_init_qp(c.h, &c.a, 30);
        EXPECT_EQ(c.h->mb.b_trellis, t.on);
        EXPECT_EQ(c.h->mb.i_trellis_lambda2[0][0], t.trellis ? yatz_trellis_lambda2_tab[0][30] : -5);
    }
}

// Chroma QP offset, psy switch and how the chroma weight compares with 256.
struct ChromaCase
{
    int offset;
    int psy;
    int sign; // -1 below 256, 0 equal, 1 above
};

TEST(InitQp, ChromaWeightFollowsTheChromaQp)
{
    const ChromaCase cases[] = {{0, 0, 0}, {6, 0, 0}, {-6, 0, 0}, {0, 1, 0}, {6, 1, -1}, {-6, 1, 1}, {12, 1, -1}};
    for (const ChromaCase& t : cases)
    {
        SCOPED_TRACE(testing::Message() << t.offset << " " << t.psy);
        QpContext c(t.offset, 0, t.psy, 0);
        const int qp = 20 + kShift;
        yatz_mb_analyse_init_qp(c.h, &c.a, qp);
        // On the 8-bit scale, offset 6 raises the chroma QP to 26 against 20, so the index is 20 -
        // 26 + 12 = 6 and the weight 256 / 4 = 64; offset -6 gives index 18 and 1024. Without psy
        // the weight is 256 whatever the offset.
        const int w = c.h->mb.i_chroma_lambda2_offset;
        EXPECT_EQ(w > 256 ? 1 : w < 256 ? -1 : 0, t.sign) << w;
        if (t.psy)
        {
            EXPECT_EQ(w, yatz_chroma_lambda2_offset_tab[qp - c.chroma[qp] + 12]);
        }
    }
    // The index stays within the table at the extremes of the offset and QP.
    for (int offset : {-12, 12})
        for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
        {
            QpContext c(offset, 0, 1, 0);
            yatz_mb_analyse_init_qp(c.h, &c.a, qp);
            // Above the coded range both QPs grow by the same excess, so their difference stays
            // put. Over these loops the index runs from 0, at offset 12 and low QPs, to 28, at
            // offset -12 and the highest QPs.
            const int cq = c.chroma[std::min(qp, YATZ_QP_MAX_CODED)] + std::max(qp - YATZ_QP_MAX_CODED, 0);
            EXPECT_EQ(c.h->mb.i_chroma_lambda2_offset, yatz_chroma_lambda2_offset_tab[std::min(qp - cq, 24) + 12])
                << offset << " " << qp;
        }
}

} // namespace
