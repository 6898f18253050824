// Constant-QP rate control: frame QPs by slice type, zones, forced QPs,
// macroblock offsets, the accounting of rows and frames, the size
// predictors and the copies between thread records.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/ratecontrol.h"

#include "tests/yatz/support/encodercontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<yatz_param*> g_reconfigured;

} // namespace

// The encoder's reconfiguration as the zones call it: recorded.
int yatz_encoder_reconfig_apply(yatz_encoder*, yatz_param* param)
{
    g_reconfigured.push_back(param);
    return 0;
}

namespace {

constexpr int kBd = 6 * (YATZ_BIT_DEPTH - 8);

// A context with a 2x2-macroblock picture and the frames rate control reads.
struct Fixture : yatztest::EncoderContext
{
    yatz_frame fenc{};
    yatz_frame fdec{};
    int        row_bits[2] = { 0, 0 };
    float      qp_offset[4] = { -2.4f, 1.2f, 0.0f, 3.0f };
    float      qp_offset_aq[4] = { 1.0f, -1.0f, 2.0f, -2.0f };

    Fixture()
    {
        yatz_param& p = h->param;
        p.i_threads = 1;
        p.rc.i_method = YATZ_RC_CQP;
        p.rc.i_qp = 23;
        p.rc.i_qpmin = 0;
        p.rc.i_qpmax = 69 + kBd;
        p.rc.b_mbtree = 0;
        p.rc.i_aq_mode = 0;
        h->mb.i_mb_width = 2;
        h->mb.i_mb_height = 2;
        h->mb.i_mb_count = 4;
        fenc.f_qp_offset = qp_offset;
        fenc.f_qp_offset_aq = qp_offset_aq;
        fdec.i_row_bits = row_bits;
        h->fenc = &fenc;
        h->fdec = &fdec;
        g_reconfigured.clear();
    }
    ~Fixture() { yatz_ratecontrol_delete(h); }

    // The frame QP of input frame n coded as this slice type.
    int frameQp(int n, int type, int kept = 0, int forced = 0)
    {
        fenc.i_frame = n;
        fdec.b_kept_as_ref = kept;
        h->sh.i_type = type;
        yatz_ratecontrol_start(h, forced, 0);
        return yatz_ratecontrol_qp(h);
    }
};

constexpr int P = YATZ_SLICE_TYPE_P, B = YATZ_SLICE_TYPE_B, I = YATZ_SLICE_TYPE_I;

TEST(RateControl, ConstantQpBySliceType)
{
    const struct
    {
        int   qp;
        float ipratio, pbratio;
        int   qpmin, qpmax;
    } rows[] = { { 23, 1.4f, 1.3f, 0, 69 }, { 30, 1.0f, 1.0f, 0, 69 }, { 2, 2.0f, 1.5f, 0, 69 }, { 50, 1.4f, 1.6f, 0, 51 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.qp);
        Fixture f;
        f.h->param.rc.i_qp = r.qp;
        f.h->param.rc.f_ipratio = r.ipratio;
        f.h->param.rc.f_pbratio = r.pbratio;
        f.h->param.rc.i_qpmax = r.qpmax;
        ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
        const int qp_i = std::max(0, (int)(r.qp - 6 * std::log2(r.ipratio) + 0.5));
        const int qp_b = (int)(r.qp + 6 * std::log2(r.pbratio) + 0.5);
        auto bounded = [&](int q) { return std::min(std::max(q, r.qpmin), r.qpmax); };
        EXPECT_EQ(f.frameQp(0, I), bounded(qp_i));
        EXPECT_EQ(f.frameQp(1, P), bounded(r.qp));
        EXPECT_EQ(f.frameQp(2, B), bounded(qp_b));
        EXPECT_EQ(f.frameQp(3, B, 1), bounded((qp_b + r.qp) / 2));
        EXPECT_EQ(f.h->i_rc_ip_offset, (int)(6 * std::log2(r.ipratio) + 0.5));
    }
}

TEST(RateControl, ForcedQpIsBounded)
{
    Fixture f;
    f.h->param.rc.i_qpmin = 10;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    EXPECT_EQ(f.frameQp(0, P, 0, 1), 10); // QP 0 asked, qpmin 10
    EXPECT_EQ(f.frameQp(1, P, 0, 31), 30);
    EXPECT_EQ(f.frameQp(2, I, 0, 0), (int)(23 - 6 * std::log2(1.4f) + 0.5f));
}

TEST(RateControl, ZonesOffsetTheFrameQp)
{
    Fixture f;
    char zones[] = "0,99,q=20/100,199,b=1.5";
    f.h->param.rc.psz_zones = zones;
    f.h->param.rc.f_ipratio = 1.0f;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    ASSERT_EQ(f.h->rc->zone_count, 3);
    const yatz_zone* z = f.h->rc->zones;
    EXPECT_EQ(z[0].i_start, 0);
    EXPECT_EQ(z[0].i_end, INT32_MAX);
    EXPECT_EQ(z[1].b_force_qp, 1);
    EXPECT_EQ(z[1].i_qp, 20);
    EXPECT_EQ(z[1].i_end, 99);
    EXPECT_EQ(z[2].b_force_qp, 0);
    EXPECT_FLOAT_EQ(z[2].f_bitrate_factor, 1.5f);
    EXPECT_EQ(z[1].param, z[0].param); // no settings of its own
    EXPECT_EQ(f.frameQp(50, P), 20);
    EXPECT_EQ(f.frameQp(150, P), (int)(23 - 6 * std::log2(1.5) + 0.5));
    EXPECT_EQ(f.frameQp(500, P), 23);
    EXPECT_EQ(yatz_ratecontrol_get_zone(f.h, -1), nullptr);
    EXPECT_TRUE(f.messages("EWI").empty());
}

TEST(RateControl, ZoneSettingsAndFaults)
{
    const struct
    {
        const char*              text;
        std::vector<std::string> log;
    } rows[] = {
        { "0,99,crf=30,ref=2", {} },
        { "10,5,q=20", { "E:invalid zone: start=10 end=5\n", "E:failed to parse zones\n" } },
        { "0,9,b=0", { "E:invalid zone: bitrate_factor=0.000000\n", "E:failed to parse zones\n" } },
        { "0,9/x", { "E:invalid zone: \"x\"\n", "E:failed to parse zones\n" } },
        { "0,99,nosuch=1", { "E:invalid zone param: nosuch = 1\n", "E:failed to parse zones\n" } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.text);
        Fixture f;
        std::string text = r.text;
        f.h->param.rc.psz_zones = &text[0];
        const int ret = yatz_ratecontrol_new(f.h);
        EXPECT_EQ(f.messages("EWI"), r.log);
        EXPECT_EQ(ret, r.log.empty() ? 0 : -1);
        if (ret < 0)
        {
            EXPECT_EQ(f.h->rc, nullptr);
            continue;
        }
        const yatz_zone& z = f.h->rc->zones[1];
        ASSERT_NE(z.param, f.h->rc->zones[0].param);
        EXPECT_FLOAT_EQ(z.param->rc.f_crf, 30.0f);
        EXPECT_EQ(z.param->i_ref, 2);
        EXPECT_EQ(z.param->pf_release, (void (*)(void*))yatz_free);
    }
}

// A zone reconfigures when its settings differ from the zone before it.
TEST(RateControl, ZoneInitReconfiguresOnChange)
{
    Fixture f;
    char zones[] = "0,9,q=20/10,19,ref=2";
    f.h->param.rc.psz_zones = zones;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    for (int n = 0; n < 25; n++)
    {
        f.fenc.i_frame = n;
        yatz_ratecontrol_zone_init(f.h);
    }
    const yatz_zone* z = f.h->rc->zones;
    EXPECT_EQ(g_reconfigured, (std::vector<yatz_param*>{ z[0].param, z[2].param, z[0].param }));
    EXPECT_EQ(f.h->rc->active_zone, &z[0]);
}

TEST(RateControl, OpenMessages)
{
    const struct
    {
        float                    ratetol;
        int                      method, stat_read;
        int                      ret;
        std::vector<std::string> log;
    } rows[] = {
        { 0.005f, YATZ_RC_CQP, 0, 0, { "W:bitrate tolerance too small, using .01\n" } },
        { 0.01f, YATZ_RC_CQP, 0, 0, {} },
        { 1.0f, YATZ_RC_CRF, 1, -1, { "E:constant rate-factor is incompatible with 2pass.\n" } },
    };
    for (const auto& r : rows)
    {
        Fixture f;
        f.h->param.rc.f_ratetol = r.ratetol;
        f.h->param.rc.i_method = r.method;
        f.h->param.rc.b_stat_read = r.stat_read;
        EXPECT_EQ(yatz_ratecontrol_new(f.h), r.ret);
        EXPECT_EQ(f.messages("EWI"), r.log);
        if (r.ret == 0)
        {
            EXPECT_NEAR(f.h->rc->rate_tolerance, std::max(0.01, (double)r.ratetol), 1e-7);
        }
    }
}

// The adaptive offset of the current macroblock: the tree's one in frames
// kept as reference, the variance one otherwise, faded above the coded range.
TEST(RateControl, MacroblockQpOffsets)
{
    const int qmax = 69 + kBd;
    const struct
    {
        int   aq_mode;
        float qp_cur;
        int   kept;
        int   xy;
        int   qp;
    } rows[] = {
        { 0, 30.0f, 1, 0, 30 },
        { 1, 30.0f, 1, 0, 28 },  // 30 - 2.4 = 27.6
        { 1, 30.0f, 0, 0, 31 },  // variance offset +1
        { 1, 30.4f, 1, 1, 32 },  // 31.6
        { 1, 51.0f + kBd + 9, 1, 3, 51 + kBd + 9 + 2 }, // 3 x 9 / 18 = 1.5 above the coded range
        { 1, (float)qmax, 1, 3, qmax },
        { 1, 0.3f, 0, 3, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.qp);
        Fixture f;
        f.h->param.rc.i_aq_mode = r.aq_mode;
        ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
        f.h->rc->qp_cur = r.qp_cur;
        f.fdec.b_kept_as_ref = r.kept;
        f.h->mb.i_mb_xy = r.xy;
        EXPECT_EQ(yatz_ratecontrol_mb_qp(f.h), r.qp);
    }
}

TEST(RateControl, RowsAndFrameAverages)
{
    Fixture f;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    f.frameQp(0, P);
    const int qps[4] = { 23, 25, 20, 24 };
    const int bits[4] = { 100, 50, 30, 7 };
    for (int i = 0; i < 4; i++)
    {
        f.h->mb.i_mb_x = i % 2;
        f.h->mb.i_mb_y = i / 2;
        f.h->mb.i_qp = qps[i];
        EXPECT_EQ(yatz_ratecontrol_mb(f.h, bits[i]), 0);
    }
    EXPECT_EQ(f.row_bits[0], 150);
    EXPECT_EQ(f.row_bits[1], 37);
    // One of every type: PCM and B 8x8 count in no summary.
    for (int type = 0; type < YATZ_MB_TYPE_COUNT; type++)
        f.h->stat_frame.i_mb_count[type] = 1;
    int filler = -1;
    EXPECT_EQ(yatz_ratecontrol_end(f.h, 187, &filler), 0);
    EXPECT_EQ(f.h->stat_frame.mb_count_skip, 2);
    EXPECT_EQ(f.h->stat_frame.mb_count_i, 3);
    EXPECT_EQ(f.h->stat_frame.mb_count_p, 12); // 4, 5 and 7 to 16
    EXPECT_EQ(filler, 0);
    EXPECT_FLOAT_EQ(f.fdec.f_qp_avg_rc, 23.0f);
    EXPECT_FLOAT_EQ(f.fdec.f_qp_avg_aq, 23.0f);
}

TEST(RateControl, IntraQpAccumulator)
{
    Fixture f;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    const double ip = 6 * std::log2(1.4f);
    double accum = 0, weight = 0;
    const int types[] = { I, P, B, P, I };
    for (int n = 0; n < 5; n++)
    {
        const int q = f.frameQp(n, types[n]);
        accum = accum * 0.95 + q + (types[n] == I ? ip : 0);
        weight = weight * 0.95 + 1;
    }
    EXPECT_NEAR(f.h->rc->p_qp_accum, accum, 1e-4);
    EXPECT_NEAR(f.h->rc->p_qp_weight, weight, 1e-9);
    EXPECT_EQ(f.h->rc->last_non_b_type, I);
}

TEST(RateControl, SizePredictor)
{
    yatz_size_predictor p = { 0.5f, 1.0f, 1.0f, 0.5f, 0.0f };
    yatz_predictor_update(&p, 2.0f, 9.0f, 500.0f); // cost below 10: unchanged
    EXPECT_EQ(p.count, 1.0f);
    // c = 160 / 100 clipped to 1.5, offset 160 - 150 = 10.
    yatz_predictor_update(&p, 2.0f, 100.0f, 80.0f);
    EXPECT_FLOAT_EQ(p.count, 1.5f);
    EXPECT_FLOAT_EQ(p.coeff, 2.0f);
    EXPECT_FLOAT_EQ(p.offset, 10.0f);
    EXPECT_FLOAT_EQ(yatz_predictor_estimate(&p, 2.0f, 100.0f), 70.0f);

    // The clipped coefficient would give a negative offset: the unclipped
    // one is used with offset 0.
    yatz_size_predictor q = { 0.5f, 1.0f, 1.0f, 0.5f, 0.0f };
    yatz_predictor_update(&q, 2.0f, 100.0f, 20.0f);
    EXPECT_FLOAT_EQ(q.coeff, 1.0f);
    EXPECT_FLOAT_EQ(q.offset, 0.0f);
}

TEST(RateControl, QscaleConversions)
{
    for (int qp : { 0, 12, 24, 51, 69 })
    {
        const float s = yatz_qp2qscale((float)(qp + kBd));
        EXPECT_FLOAT_EQ(s, (float)(0.85 * std::pow(2.0, (qp - 12) / 6.0)));
        EXPECT_NEAR(yatz_qscale2qp(s), qp + kBd, 1e-4);
    }
}

TEST(RateControl, SummaryOnlyForAverageBitrate)
{
    Fixture f;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    yatz_ratecontrol_summary(f.h);
    EXPECT_TRUE(f.messages("EWI").empty());

    yatz_ratecontrol* rc = f.h->rc;
    f.h->param.rc.i_method = YATZ_RC_ABR;
    f.h->param.i_bframes = 0;
    rc->abr_active = 1;
    rc->qcompress = 0.6;
    rc->complexity_ratio_sum = 3000.0;
    rc->target_bits_window = 20000.0;
    yatz_ratecontrol_summary(f.h);
    const double q = std::pow(4 * 80.0, 0.4) * 3000.0 / 20000.0;
    char expected[64];
    snprintf(expected, sizeof(expected), "I:final ratefactor: %.2f\n", 12 + 6 * std::log2(q / 0.85));
    EXPECT_EQ(f.messages("EWI"), std::vector<std::string>{ expected });

    f.log.clear();
    rc->window_decay = 0.99;
    yatz_ratecontrol_summary(f.h);
    EXPECT_TRUE(f.messages("EWI").empty());
}

TEST(RateControl, FrameThreadSync)
{
    Fixture a, b, c;
    for (Fixture* f : { &a, &b, &c })
        ASSERT_EQ(yatz_ratecontrol_new(f->h), 0);
    a.h->rc->p_qp_accum = 5;
    a.h->rc->last_non_b_type = I;
    a.h->rc->b_run_bits = 77;
    b.h->rc->b_run_bits = 11;
    b.h->rc->filler_bits_total = 123;

    yatz_thread_sync_ratecontrol(b.h, a.h, c.h);
    EXPECT_EQ(b.h->rc->p_qp_accum, 5);             // start state from the previous context
    EXPECT_EQ(b.h->rc->last_non_b_type, I);
    EXPECT_EQ(b.h->rc->b_run_bits, 11);            // end state is not taken from it
    EXPECT_EQ(c.h->rc->b_run_bits, 11);            // but handed to the next
    EXPECT_EQ(c.h->rc->filler_bits_total, 123);
    EXPECT_EQ(c.h->rc->p_qp_accum, 0);

    const yatz_ratecontrol before = *a.h->rc;
    yatz_thread_sync_ratecontrol(a.h, a.h, a.h);
    EXPECT_EQ(memcmp(&before, a.h->rc, sizeof(before)), 0);
}

TEST(RateControl, SlicedThreadsShareAndFold)
{
    Fixture f, g;
    f.h->param.i_threads = 2;
    f.h->param.b_sliced_threads = 1;
    f.h->thread[1] = g.h;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    ASSERT_EQ(g.h->rc, f.h->rc + 1);
    g.h->rc = f.h->rc + 1; // owned by f: g must not free it
    f.h->sh.i_type = P;
    f.frameQp(0, P);
    f.h->rc->qp_acc_rc = 40;
    f.h->rc->qp_acc_aq = 46;
    yatz_threads_distribute_ratecontrol(f.h);
    EXPECT_EQ(g.h->rc->qp_cur, f.h->rc->qp_cur);
    EXPECT_EQ(g.h->rc->row_predictors, g.h->rc->row_predictor_sets[P]);
    EXPECT_EQ(g.h->rc->slice_bits_planned, 0);
    g.h->rc->qp_acc_rc = 46;
    g.h->rc->qp_acc_aq = 50;
    yatz_threads_merge_ratecontrol(f.h);
    EXPECT_EQ(f.h->rc->qp_acc_rc, 86.0f);
    EXPECT_EQ(f.h->rc->qp_acc_aq, 96);
    g.h->rc = nullptr;
}

} // namespace
