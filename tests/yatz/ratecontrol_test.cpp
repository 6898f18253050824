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

// The encoder's reconfiguration as the zones call it: recorded.
int record_reconfig(yatz_encoder*, yatz_param* param)
{
    g_reconfigured.push_back(param);
    return 0;
}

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
        yatz_ratecontrol_zone_init(f.h, record_reconfig);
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

// VBV and NAL HRD settings at open: the buffer raised to one frame, the
// initial fill, the HRD scales and the rate factor's cap.
TEST(RateControlVbv, SettingsAtOpen)
{
    const struct
    {
        int                      maxrate, bufsize;
        float                    vbv_init, crf_max;
        int                      nal_hrd;
        double                   size, init;
        int                      rate_scale, rate_value, size_scale, size_value;
        std::vector<std::string> log;
    } rows[] = {
        { 10000, 100, 0.9f, 0, YATZ_NAL_HRD_NONE, 400000, 1.0, 0, 0, 0, 0, // one frame fills it
          { "W:VBV buffer size cannot be smaller than one frame, using 400 kbit\n" } },
        { 6000, 6000, 3000, 0, YATZ_NAL_HRD_NONE, 6e6, 0.5, 0, 0, 0, 0, {} },
        { 6000, 6000, 0.01f, 0, YATZ_NAL_HRD_NONE, 6e6, 0.04, 0, 0, 0, 0, {} }, // one frame's share
        { 10000, 10000, 0.5f, 0, YATZ_NAL_HRD_VBR, 1e7, 0.5, 1, 78125, 3, 78125, {} },
        { 10000, 10000, 0.5f, 20, YATZ_NAL_HRD_VBR, 1e7, 0.5, 1, 78125, 3, 78125,
          { "W:CRF max must be greater than CRF\n" } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.maxrate + r.bufsize + r.vbv_init);
        Fixture f;
        yatz_param& p = f.h->param;
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.rc.i_method = YATZ_RC_CRF;
        p.rc.f_crf = 23;
        p.rc.f_crf_max = r.crf_max;
        p.rc.i_vbv_maxrate = r.maxrate;
        p.rc.i_vbv_bufsize = r.bufsize;
        p.rc.f_vbv_init = r.vbv_init;
        p.i_nal_hrd = r.nal_hrd;
        f.h->sps->num_units_in_tick = 1;
        f.h->sps->time_scale = 50;
        f.h->sps->max_dec_frame_buffering = 4;
        ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
        EXPECT_EQ(f.messages("EWI"), r.log);
        const yatz_ratecontrol* rc = f.h->rc;
        EXPECT_EQ(rc->vbv_active, 1);
        EXPECT_EQ(rc->vbv_size, r.size);
        EXPECT_NEAR(p.rc.f_vbv_init, r.init, 1e-6);
        EXPECT_EQ(rc->vbv_fill_exact, (int64_t)(50 * r.size * p.rc.f_vbv_init));
        EXPECT_EQ(rc->vbv_rate_per_frame, r.maxrate * 1000.0 / 25);
        EXPECT_EQ(f.h->b_variable_qp, 1);
        EXPECT_EQ(rc->crf_max_step, 0.0f);
        EXPECT_EQ(rc->vbv_one_frame, r.size < 1.1 * r.maxrate * 1000.0 / 25);
        if (r.nal_hrd)
        {
            const yatz_sps& s = *f.h->sps;
            EXPECT_EQ(s.bit_rate_scale, r.rate_scale);
            EXPECT_EQ(s.bit_rate_value, r.rate_value);
            EXPECT_EQ(s.cpb_size_scale, r.size_scale);
            EXPECT_EQ(s.cpb_size_value, r.size_value);
            EXPECT_EQ(s.bit_rate_unscaled, 10000000);
            EXPECT_EQ(s.initial_cpb_removal_delay_length, 2 + 17); // 90000 has 17 bits
            EXPECT_EQ(s.dpb_output_delay_length, 7);  // 4 frames of 25 ticks: 100
            EXPECT_EQ(s.cpb_removal_delay_length, 13); // keyint 250 x 25 ticks: 6250
            // 90000 / gcd(90000, 10^7 x 50) = 9: the 90 kHz clock in steps of 10000.
            EXPECT_EQ(rc->hrd_denominator, 10000u);
        }
    }
}

namespace {

// The fixture with a VBV whose frame plans the test sets, a reference frame
// with row arrays and the row costs the row predictors read.
struct VbvRows : Fixture
{
    float      row_qp[2] = { 0, 0 }, row_qscale[2] = { 0, 0 };
    int        row_satd[2] = { 0, 0 }, intra_satd[2] = { 0, 0 };
    yatz_frame ref{};
    int        ref_bits[2] = { 0, 0 }, ref_satd[2] = { 0, 0 };
    float      ref_qp[2] = { 0, 0 }, ref_qscale[2] = { 0, 0 };

    VbvRows()
    {
        h->param.rc.i_qpstep = 4;
        h->param.rc.i_qpmax = 51 + kBd;
        h->mb.i_mb_stride = 2;
        h->i_threadslice_start = 0;
        h->i_threadslice_end = 2;
        fdec.f_row_qp = row_qp;
        fdec.f_row_qscale = row_qscale;
        fdec.i_row_satd = row_satd;
        fdec.i_row_satds[0][0] = intra_satd;
        fdec.i_type = YATZ_TYPE_P;
        ref.i_type = YATZ_TYPE_I;
        ref.i_row_bits = ref_bits;
        ref.i_row_satd = ref_satd;
        ref.f_row_qp = ref_qp;
        ref.f_row_qscale = ref_qscale;
        h->fref[0][0] = &ref;
    }

    // Opens and arms the VBV for one P-frame at QP 30 (on this build's scale).
    void arm(double planned, double bits_max, double fill)
    {
        ASSERT_EQ(yatz_ratecontrol_new(h), 0);
        yatz_ratecontrol* rc = h->rc;
        rc->vbv_active = 1;
        rc->vbv_size = 2 * fill;
        rc->vbv_fill_planned = fill;
        rc->frame_bits_planned = planned;
        rc->frame_bits_max = bits_max;
        rc->qp_without_vbv = 30 + kBd;
        rc->qp_cur = 30 + kBd;
        rc->row_predictors = rc->row_predictor_sets[P];
        h->sh.i_type = P;
    }

    // Ends macroblock row y with the row's bits in its last macroblock.
    int endRow(int y, int bits)
    {
        h->mb.i_mb_y = y;
        h->mb.i_mb_x = 1;
        h->mb.i_qp = 30 + kBd;
        return yatz_ratecontrol_mb(h, bits);
    }
};

} // namespace

// The second row would overflow what the buffer allows: the underflow guard
// takes the QP from 30 to 34.5, beyond qmax 34, so the row is coded again
// halfway, at 32.25; a row that fits is kept at its QP.
TEST(RateControlVbv, RowReCoding)
{
    const struct
    {
        int   cost;
        int   ret;
        float qp;
    } rows[] = {
        { 24500, -1, 32.25f }, // 200 + 0.25 x 24500 / qscale: 767 at 34, 736 at 34.5, maxsize 750
        { 8000, 0, 30.0f },    // 200 + 0.25 x 8000 / qscale(30) = 494: fits
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.cost);
        VbvRows f;
        f.row_satd[0] = 5; // below 10: the first row teaches no predictor
        f.row_satd[1] = r.cost;
        f.arm(2000, 1000, 100000);
        const float qs30 = yatz_qp2qscale(30 + kBd);
        ASSERT_GT(200 + 0.25f * r.cost / yatz_qp2qscale(34 + kBd), r.ret ? 750 : 0);
        f.h->rc->qp_acc_rc_saved = 7;
        EXPECT_EQ(f.endRow(0, 200), r.ret);
        EXPECT_FLOAT_EQ(f.h->rc->qp_cur, r.qp + kBd);
        EXPECT_FLOAT_EQ(f.row_qp[0], 30.0f + kBd);
        EXPECT_FLOAT_EQ(f.row_qscale[0], qs30);
        if (r.ret)
        {
            EXPECT_EQ(f.row_bits[0], 0);
            EXPECT_EQ(f.h->rc->qp_acc_rc, 7.0f); // the saved sums come back
        }
        else
        {
            EXPECT_EQ(f.row_bits[0], 200);
            EXPECT_FLOAT_EQ(f.h->rc->frame_bits_estimate, 200 + 0.25f * r.cost / qs30);
        }
    }
}

// The last row re-codes at qmax when the frame overshoots what the buffer
// holds; the first row of a slice that starts below it cannot.
TEST(RateControlVbv, LastRowReCodesAtQmax)
{
    const struct
    {
        int   first_mb;
        int   ret;
        float qp;
    } rows[] = { { 0, -1, 34.0f }, { 3, 0, 30.0f } };
    for (const auto& r : rows)
    {
        VbvRows f;
        f.h->sh.i_first_mb = r.first_mb;
        f.arm(2000, 1e9, 1500);
        f.h->i_threadslice_start = 1;
        EXPECT_EQ(f.endRow(1, 1600), r.ret);
        EXPECT_FLOAT_EQ(f.h->rc->qp_cur, r.qp + kBd);
        EXPECT_FLOAT_EQ(f.h->rc->frame_bits_estimate, 1600.0f);
    }
}

// The buffer model after a frame: overflow with filler (a filler unit is at
// least 5 bytes with start codes), overflow without it, and an underflow.
TEST(RateControlVbv, BufferModelAndFiller)
{
    const int64_t ts = 50, size = 10000, rate = 1000, in = rate * 2; // one frame of two ticks
    const struct
    {
        int                      filler_on, annexb;
        int64_t                  start;
        int                      bits;
        int                      filler;
        int64_t                  fill;
        std::vector<std::string> log;
    } rows[] = {
        // 9 bits above the buffer: 2 bytes due, 40 bits taken out.
        { 1, 1, (size + 9) * ts + 100 * ts - in, 100, 2, (size + 9 - 40) * ts, {} },
        { 1, 0, (size + 9) * ts + 100 * ts - in, 100, 2, (size + 9 - 48) * ts, {} },
        { 1, 1, (size + 100) * ts + 100 * ts - in, 100, 13, (size + 100 - 104) * ts, {} },
        { 0, 1, (size + 9) * ts + 100 * ts - in, 100, 0, size * ts, {} },
        { 0, 1, 50 * ts, 80, 0, in, { "W:VBV underflow (frame 7, -30 bits)\n" } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.start);
        Fixture f;
        f.h->param.rc.b_filler = r.filler_on;
        f.h->param.b_annexb = r.annexb;
        f.h->sps->time_scale = (int)ts;
        f.h->sps->num_units_in_tick = 1;
        f.h->sps->cpb_size_unscaled = (int)size;
        f.h->sps->bit_rate_unscaled = (int)rate;
        f.fenc.i_cpb_duration = 2;
        f.h->i_frame = 7;
        ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
        f.frameQp(0, P);
        yatz_ratecontrol* rc = f.h->rc;
        rc->vbv_active = 1;
        rc->vbv_fill_exact = rc->vbv_fill_exact_min = r.start;
        rc->filler_bits_total = 1;
        int filler = -1;
        EXPECT_EQ(yatz_ratecontrol_end(f.h, r.bits, &filler), 0);
        EXPECT_EQ(filler, r.filler);
        EXPECT_EQ(rc->vbv_fill_exact, r.fill);
        EXPECT_EQ(rc->vbv_fill_exact_min, r.fill);
        EXPECT_EQ(rc->filler_bits_total, 1 + 8 * r.filler);
        EXPECT_EQ(f.messages("EWI"), r.log);
    }
}

// The buffering-period delays from the buffer model, and the arrival and
// removal times of a keyframe, a picture after it and the next keyframe.
TEST(RateControlVbv, HrdFullnessAndTiming)
{
    Fixture f;
    yatz_param& p = f.h->param;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.rc.i_method = YATZ_RC_ABR;
    p.rc.i_bitrate = p.rc.i_vbv_maxrate = p.rc.i_vbv_bufsize = 10000;
    p.rc.f_vbv_init = 0.5f;
    p.i_nal_hrd = YATZ_NAL_HRD_CBR;
    f.h->sps->num_units_in_tick = 1;
    f.h->sps->time_scale = 50;
    f.h->sps->nal_hrd_present = 1;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    ASSERT_EQ(f.h->sps->cbr_hrd, 1);
    f.h->rc->abr_active = 0; // the frame QPs are not under test here
    f.h->sh.i_type = P;

    yatz_hrd_fullness(f.h);
    // Half of a 10^7-bit buffer at 10^7 bit/s: 0.5 s of the 90 kHz clock.
    EXPECT_EQ(f.h->sei.initial_cpb_removal_delay, 45000);
    EXPECT_EQ(f.h->sei.initial_cpb_removal_delay_offset, 45000);
    EXPECT_TRUE(f.messages("EWI").empty());

    const struct
    {
        int    frame, keyframe;
        int    cpb_delay, dpb_delay;
        int    bits;
        double initial, final_, removal, output;
    } rows[] = {
        { 0, 1, 0, 2, 400000, 0.0, 0.04, 0.5, 0.54 },
        { 1, 0, 2, 0, 200000, 0.04, 0.06, 0.54, 0.54 },
        { 2, 1, 4, 2, 100000, 0.06, 0.07, 0.58, 0.62 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.frame);
        f.fenc.i_frame = r.frame;
        f.fenc.b_keyframe = r.keyframe;
        f.fenc.i_cpb_delay = r.cpb_delay;
        f.fenc.i_dpb_output_delay = r.dpb_delay;
        f.fenc.i_cpb_duration = 2;
        int filler = 0;
        ASSERT_EQ(yatz_ratecontrol_end(f.h, r.bits, &filler), 0);
        ASSERT_EQ(filler, 0);
        const yatz_picture_timing& t = f.fenc.hrd_timing;
        EXPECT_NEAR(t.cpb_initial_arrival_time, r.initial, 1e-12);
        EXPECT_NEAR(t.cpb_final_arrival_time, r.final_, 1e-12);
        EXPECT_NEAR(t.cpb_removal_time, r.removal, 1e-12);
        EXPECT_NEAR(t.dpb_output_time, r.output, 1e-12);
    }

    f.h->rc->vbv_fill_exact = -50;
    yatz_hrd_fullness(f.h);
    EXPECT_EQ(f.messages("EWI"), std::vector<std::string>{ "W:CPB underflow: -1 bits in a 10000000-bit buffer\n" });
}

// Statistics shorter than the input: past their end every thread context
// switches to constant QP with the QPs of the P-frames coded so far.
TEST(RateControl, StatisticsFallbackReachesEveryContext)
{
    const struct
    {
        int                      b_adapt;
        int                      p_frames;
        std::vector<std::string> log;
    } rows[] = {
        { 2, 4,
          { "E:2nd pass has more frames than 1st pass (2)\n", "E:continuing anyway, at constant QP=27\n",
            "E:disabling adaptive B-frames\n" } },
        { 0, 0,
          { "E:2nd pass has more frames than 1st pass (2)\n",
            "E:continuing anyway, at constant QP=" + std::to_string(24 + kBd) + "\n" } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.b_adapt);
        Fixture f, g;
        yatz_param& p = f.h->param;
        p.i_threads = 2;
        p.i_bframes = 3;
        p.i_b_adapt = r.b_adapt;
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.f_pbratio = 1.3f;
        f.h->thread[1] = g.h;
        ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
        // A later pass: the statistics entries as the reader leaves them.
        yatz_ratecontrol_entry entries[2]{};
        entries[0].frame_type = YATZ_TYPE_IDR;
        entries[1].frame_type = YATZ_TYPE_B;
        for (yatz_encoder* t : { f.h, g.h })
        {
            t->param.rc.b_stat_read = 1;
            t->rc->two_pass = 1;
            t->rc->entries = entries;
            t->rc->num_entries = 2;
        }
        f.h->stat.frame_count[P] = r.p_frames;
        f.h->stat.qp_sum[P] = 26.5 * r.p_frames;

        EXPECT_EQ(yatz_ratecontrol_slice_type(g.h, 0), YATZ_TYPE_IDR);
        EXPECT_EQ(yatz_ratecontrol_slice_type(g.h, 1), YATZ_TYPE_B);
        EXPECT_TRUE(f.messages("EWI").empty());
        EXPECT_EQ(yatz_ratecontrol_slice_type(f.h, 2), YATZ_TYPE_AUTO);
        EXPECT_EQ(f.messages("EWI"), r.log);

        const int qp = r.p_frames ? 27 : 24 + kBd;
        const int qp_i = (int)(qp - 6 * std::log2(1.4) + 0.5);
        const int qp_b = (int)(qp + 6 * std::log2(1.3) + 0.5);
        for (yatz_encoder* t : { f.h, g.h })
        {
            EXPECT_EQ(t->rc->const_qp[P], qp);
            EXPECT_EQ(t->rc->const_qp[I], qp_i);
            EXPECT_EQ(t->rc->const_qp[B], qp_b);
            EXPECT_EQ(t->rc->two_pass, 0);
            EXPECT_EQ(t->param.rc.i_method, YATZ_RC_CQP);
            EXPECT_EQ(t->param.rc.b_stat_read, 0);
            EXPECT_EQ(t->param.i_b_adapt, 0);
            EXPECT_EQ(t->param.i_scenecut, 0);
            EXPECT_EQ(t->param.i_bframes, 1);
        }
        // The other frame thread now codes at the new QPs.
        g.fenc.i_frame = 5;
        g.h->fenc = &g.fenc;
        g.h->fdec = &g.fdec;
        g.h->sh.i_type = I;
        yatz_ratecontrol_start(g.h, 0, 0);
        EXPECT_EQ(yatz_ratecontrol_qp(g.h), qp_i);
        g.h->rc = nullptr; // record 1 belongs to the block of f's record 0
        f.h->rc->entries = nullptr; // the test's own
        f.h->rc->num_entries = 0;
    }
}

// Near the top of the extended range the adaptive offset fades: QP 60 with
// -4.5 takes half of it, 57.75, coded as 58.
TEST(RateControl, MacroblockOffsetFadesAtTheTop)
{
    Fixture f;
    f.h->param.rc.i_aq_mode = 1;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    f.qp_offset[2] = -4.5f;
    f.fdec.b_kept_as_ref = 1;
    f.h->mb.i_mb_xy = 2;
    f.h->rc->qp_cur = 60.0f + kBd;
    EXPECT_EQ(yatz_ratecontrol_mb_qp(f.h), 58 + kBd);
}

// Under a VBV the slices' frame-size predictors learn their own rows: the
// rows' costs, the slice's bits and the QP of its rows.
TEST(RateControl, SlicedThreadsTeachTheirPredictors)
{
    Fixture f, g;
    f.h->param.i_threads = 2;
    f.h->param.b_sliced_threads = 1;
    f.h->param.rc.i_vbv_bufsize = 1000;
    f.h->thread[1] = g.h;
    ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
    g.h->rc = f.h->rc + 1;
    int row_satd[2] = { 400, 1000 };
    f.fdec.i_row_satd = row_satd;
    f.h->sh.i_type = B;
    f.h->i_threadslice_start = 0, f.h->i_threadslice_end = 1;
    g.h->i_threadslice_start = 1, g.h->i_threadslice_end = 2;
    f.h->stat_frame.tex_bits = 200, f.h->stat_frame.mv_bits = 40, f.h->stat_frame.misc_bits = 10;
    g.h->stat_frame.tex_bits = 900, g.h->stat_frame.mv_bits = 80, g.h->stat_frame.misc_bits = 20;
    f.h->rc->qp_acc_rc = 2 * (26.0f + kBd); // two macroblocks a row
    g.h->rc->qp_acc_rc = 2 * (32.0f + kBd);
    yatz_threads_merge_ratecontrol(f.h);

    const yatz_size_predictor* sets = f.h->rc->frame_predictors;
    const struct
    {
        int   set;
        float qp, cost, bits;
    } rows[] = { { 1, 26, 400, 250 }, { 2, 32, 1000, 1000 } };
    for (const auto& r : rows)
    {
        yatz_size_predictor expected = { 1.0f / 32, 1.0f, 1.0f, 0.5f, 0.0f };
        yatz_predictor_update(&expected, yatz_qp2qscale(r.qp + kBd), r.cost, r.bits);
        EXPECT_FLOAT_EQ(sets[r.set * 5 + B].coeff, expected.coeff);
        EXPECT_FLOAT_EQ(sets[r.set * 5 + B].offset, expected.offset);
        EXPECT_FLOAT_EQ(sets[r.set * 5 + B].count, 1.5f);
    }
    EXPECT_FLOAT_EQ(sets[B].count, 1.0f); // whole-frame set untouched
    g.h->rc = nullptr;
}

// One-pass ABR far over its budget: a frame the lookahead costs at 0 keeps
// the last P qscale (no rate equation, no overflow correction), a costed
// one follows the rate equation down to the step limit.
TEST(RateControl, AverageBitrateFrameWithoutCost)
{
    const struct
    {
        int cost;
        int qp;
    } rows[] = { { 0, 30 }, { 5000, 26 } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.cost);
        Fixture f;
        yatz_param& p = f.h->param;
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.i_bitrate = 1000;
        p.rc.i_qpstep = 4;
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.b_vfr_input = 0; // elapsed time from the frame counter
        ASSERT_EQ(yatz_ratecontrol_new(f.h), 0);
        int rows_est[2] = { r.cost / 2, r.cost / 2 }, rows_intra[2] = { 0, 0 };
        int fdec_rows[2] = { 0, 0 }, fdec_intra[2] = { 0, 0 };
        f.fenc.i_type = YATZ_TYPE_P;
        f.fenc.i_bframes = 0;
        f.fenc.i_cost_est[1][0] = r.cost;
        f.fenc.i_row_satds[1][0] = rows_est;
        f.fenc.i_row_satds[0][0] = rows_intra;
        f.fdec.i_row_satds[1][0] = fdec_rows;
        f.fdec.i_row_satds[0][0] = fdec_intra;
        f.fenc.f_duration = 0.04f;
        f.h->i_frame = 10;
        f.h->stat.frame_size[P] = 1000000; // 8 Mbit after 10 frames at 1 Mbit/s
        f.h->rc->last_qscale_by_type[P] = yatz_qp2qscale(30.0f + kBd);
        EXPECT_EQ(f.frameQp(10, P), r.qp + kBd);
        EXPECT_EQ(f.h->rc->frame_cost, r.cost);
    }
}
