// A later average-bitrate pass: the plan made from the statistics of an
// earlier one (rate factor, complexity and qscale blur, the VBV bending and
// its messages), the frame qscale that follows the plan, and the reuse of
// the earlier pass's reference use and weights.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/ratecontrol_pass2.h"
#include "yatz/encoder/reference.h"

#include "tests/yatz/support/encodercontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBd = 6 * (YATZ_BIT_DEPTH - 8);
constexpr int kMbs = 100;
constexpr int P = YATZ_SLICE_TYPE_P, B = YATZ_SLICE_TYPE_B, I = YATZ_SLICE_TYPE_I;

double qscale_of(double qp)
{
    return 0.85 * std::pow(2.0, (qp - 12 - kBd) / 6.0);
}

// Bits of an entry re-coded at qscale q, written from the rate model.
double model_bits(const yatz_ratecontrol_entry& e, double q)
{
    q = std::max(q, 0.1);
    const double tex = (e.tex_bits + 0.1) * std::pow(e.first_pass_qscale / q, 1.1);
    const double mv = e.mv_bits * std::sqrt(std::max(e.first_pass_qscale, 1.0) / std::max(q, 1.0));
    return tex + mv + e.misc_bits;
}

// A context whose rate control reads the statistics of a stream of 25 fps
// frames of kMbs macroblocks (tick 1/50 s, two ticks a frame).
struct Pass2 : yatztest::EncoderContext
{
    std::vector<yatz_ratecontrol_entry>  entries;
    std::vector<yatz_ratecontrol_entry*> by_output;

    Pass2()
    {
        yatz_param& p = h->param;
        p.i_threads = 1;
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.i_bframes = 2;
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.i_bitrate = 500;
        p.rc.b_mbtree = 0;
        p.rc.i_aq_mode = 0;
        p.rc.i_qpmin = 0;
        p.rc.i_qpmax = 69 + kBd;
        h->mb.i_mb_count = kMbs;
        h->sps->num_units_in_tick = 1;
        h->sps->time_scale = 50;
        h->sps->max_dec_frame_buffering = 4;
    }
    ~Pass2()
    {
        // The entries are the test's: rate control must not free them.
        if (h->rc)
        {
            h->rc->entries = nullptr;
            h->rc->entries_by_output = nullptr;
            h->rc->num_entries = 0;
        }
        yatz_ratecontrol_delete(h);
    }

    // Entries of a stream given by its type letters in display order
    // ("IPBbi" as in the statistics file), each frame with these bits; B
    // frames are coded after the next non-B frame.
    void stream(const std::string& types, int tex, int mv, int misc)
    {
        entries.assign(types.size(), yatz_ratecontrol_entry{});
        for (size_t i = 0; i < types.size(); i++)
        {
            yatz_ratecontrol_entry& e = entries[i];
            const char c = types[i];
            e.slice_type = c == 'I' || c == 'i' ? I : c == 'P' ? P : B;
            e.frame_type = c == 'I' ? YATZ_TYPE_IDR : c == 'i' ? YATZ_TYPE_I : c == 'P' ? YATZ_TYPE_P
                         : c == 'B' ? YATZ_TYPE_BREF : YATZ_TYPE_B;
            e.is_reference = c != 'b';
            e.first_pass_qscale = e.new_qscale = qscale_of(26 + kBd);
            e.tex_bits = e.slice_type == I ? 4 * tex : e.slice_type == B ? tex / 2 : tex;
            e.mv_bits = e.slice_type == I ? 0 : mv;
            e.misc_bits = misc;
            e.intra_mbs = e.slice_type == I ? kMbs : 10;
            e.inter_mbs = kMbs - e.intra_mbs;
            e.duration = e.cpb_duration = 2;
            e.weight_denoms[0] = e.weight_denoms[1] = -1;
        }
        by_output.clear();
        std::vector<yatz_ratecontrol_entry*> pending;
        for (yatz_ratecontrol_entry& e : entries)
            if (e.slice_type == B)
                pending.push_back(&e);
            else
            {
                by_output.push_back(&e);
                by_output.insert(by_output.end(), pending.begin(), pending.end());
                pending.clear();
            }
        by_output.insert(by_output.end(), pending.begin(), pending.end());
    }

    // Opens rate control as a later pass over the entries.
    void open()
    {
        ASSERT_EQ(yatz_ratecontrol_new(h), 0);
        h->param.rc.b_stat_read = 1;
        yatz_ratecontrol* rc = h->rc;
        rc->abr_active = 0;
        rc->two_pass = 1;
        rc->entries = entries.data();
        rc->entries_by_output = by_output.data();
        rc->num_entries = (int)entries.size();
        for (yatz_ratecontrol_entry& e : entries)
            e.planned_qscale = e.new_qscale;
    }

    int plan()
    {
        open();
        return yatz_init_pass2(h);
    }

    double available_bits() const
    {
        return entries.size() * 0.04 * h->param.rc.i_bitrate * 1000;
    }

    double planned_bits() const
    {
        double sum = 0;
        for (const yatz_ratecontrol_entry* e : by_output)
            sum += model_bits(*e, e->new_qscale);
        return sum;
    }
};

std::string repeat(const std::string& group, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += group;
    return s;
}

TEST(RateControlPass2, PlanHitsTheTarget)
{
    const struct
    {
        const char* group;
        int         bitrate;
        float       qblur, cplxblur;
    } rows[] = {
        { "PBbPBbPBbPBb", 300, 0.5f, 20 }, { "PbbPbbPbbPbb", 800, 0.5f, 20 }, { "PPPPPPPPPPPP", 200, 0.0f, 0 },
        { "PBbPBbPBbPBb", 1500, 0.2f, 5 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.group + std::to_string(r.bitrate));
        Pass2 f;
        f.h->param.rc.i_bitrate = r.bitrate;
        f.h->param.rc.f_qblur = r.qblur;
        f.h->param.rc.f_cplxblur = r.cplxblur;
        f.stream("I" + repeat(r.group, 8), 9000, 2000, 300);
        ASSERT_EQ(f.plan(), 0);
        EXPECT_TRUE(f.messages("EWI").empty()) << f.messages("EWI")[0];
        EXPECT_NEAR(f.planned_bits() / f.available_bits(), 1.0, 0.01);
        // Every frame knows the bits planned before it in coding order.
        double before = 0;
        for (const yatz_ratecontrol_entry* e : f.by_output)
        {
            EXPECT_NEAR(e->expected_bits_before, before, 1e-6 * before + 1e-6);
            before += model_bits(*e, e->new_qscale);
            EXPECT_GE(e->new_qscale, qscale_of(0));
            EXPECT_LE(e->new_qscale, qscale_of(69 + kBd));
        }
        // I frames take less qscale than P frames, non-reference B frames more.
        EXPECT_LT(f.entries[0].new_qscale, f.entries[4].new_qscale);
        const yatz_ratecontrol_entry* b = &f.entries[2];
        if (b->slice_type == B && !b->is_reference)
        {
            EXPECT_GT(b->new_qscale, f.entries[1].new_qscale);
        }
    }
}

TEST(RateControlPass2, TargetBelowFixedBitsFailsWithTheMinimum)
{
    Pass2 f;
    f.h->param.rc.i_bitrate = 100;
    f.stream("IPPPPPPPPP", 1000, 100, 10000); // 100000 fixed bits in 0.4 s
    EXPECT_EQ(f.plan(), -1);
    EXPECT_EQ(f.messages("EWI"),
              std::vector<std::string>{ "E:requested bitrate is too low. estimated minimum is 250 kbps\n" });
}

TEST(RateControlPass2, CurveThatCannotConverge)
{
    const struct
    {
        int                      bitrate, qpmin, qpmax;
        std::vector<std::string> advice;
    } rows[] = {
        { 30, 0, 51, { "W:try increasing target bitrate or increasing qp_max (currently 51)\n" } },
        { 30, 0, 69 + kBd, { "W:try increasing target bitrate\n" } },
        { 1000000, 10, 69 + kBd, { "W:try reducing target bitrate or reducing qp_min (currently 10)\n" } },
        { 1000000, 0, 69 + kBd, { "W:try reducing target bitrate\n" } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.advice[0]);
        Pass2 f;
        f.h->param.rc.i_bitrate = r.bitrate;
        f.h->param.rc.i_qpmin = r.qpmin;
        f.h->param.rc.i_qpmax = r.qpmax;
        f.stream("I" + repeat("PBb", 20), 200000, 20000, 300);
        ASSERT_EQ(f.plan(), 0);
        double qscale_sum = 0;
        for (const yatz_ratecontrol_entry& e : f.entries)
            qscale_sum += e.new_qscale;
        char target[160];
        snprintf(target, sizeof(target), "W:target: %.2f kbit/s, expected: %.2f kbit/s, avg QP: %.4f\n",
                 (double)r.bitrate, f.planned_bits() * 25 / (f.entries.size() * 1000.0),
                 yatz_qscale2qp((float)(qscale_sum / f.entries.size())));
        std::vector<std::string> log = { "W:Error: 2pass curve failed to converge\n", target };
        log.insert(log.end(), r.advice.begin(), r.advice.end());
        EXPECT_EQ(f.messages("EWI"), log);
    }
}

// A fully intra frame (a scene change) ends the complexity averaging: the
// frames before it see nothing of it and later ones, and it sees nothing of
// the frames before it. Without blur each frame keeps its own complexity.
TEST(RateControlPass2, ComplexityBlurStopsAtSceneChanges)
{
    const std::string types = "IPPPPPPPPiPPPPPPPP";
    const int cut = 9;
    auto smoothed = [&](float cplxblur, int later_tex) {
        Pass2 f;
        f.h->param.rc.f_cplxblur = cplxblur;
        f.stream(types, 5000, 1000, 200);
        for (size_t i = cut; i < types.size(); i++)
            f.entries[i].tex_bits = later_tex;
        f.open();
        EXPECT_EQ(yatz_init_pass2(f.h), 0);
        std::vector<float> out;
        for (const yatz_ratecontrol_entry& e : f.entries)
            out.push_back(e.smoothed_complexity);
        return std::make_pair(out, f.entries);
    };
    const auto a = smoothed(20, 5000), b = smoothed(20, 40000);
    for (int i = 0; i < cut; i++)
        EXPECT_EQ(a.first[i], b.first[i]) << i;
    EXPECT_NE(a.first[cut + 1], b.first[cut + 1]);

    const auto own = smoothed(0, 40000);
    for (size_t i = 0; i < types.size(); i++)
    {
        const yatz_ratecontrol_entry& e = own.second[i];
        const double term = (e.tex_bits + 0.1) * std::pow(e.first_pass_qscale, 1.1) +
                            e.mv_bits * std::sqrt(std::max(e.first_pass_qscale, 1.0));
        EXPECT_NEAR(own.first[i], term, term * 1e-6) << i;
    }
}

// qblur x 4 truncated and made odd is the blur's length: 0.2 and 0.4 give
// one tap, the same plan as no blur; 0.5 gives three, which pulls the
// neighbours of a complex frame towards its qscale.
TEST(RateControlPass2, QscaleBlurLength)
{
    auto plan = [](float qblur) {
        Pass2 f;
        f.h->param.i_bframes = 0;
        f.h->param.rc.f_qblur = qblur;
        f.h->param.rc.f_cplxblur = 0;
        f.stream("I" + repeat("P", 30), 6000, 1000, 200);
        f.entries[15].tex_bits = 60000;
        EXPECT_EQ(f.plan(), 0);
        std::vector<double> q;
        for (const yatz_ratecontrol_entry& e : f.entries)
            q.push_back(e.new_qscale);
        return q;
    };
    const std::vector<double> none = plan(0), short1 = plan(0.2f), short2 = plan(0.4f), three = plan(0.5f);
    EXPECT_EQ(short1, none);
    EXPECT_EQ(short2, none);
    EXPECT_NE(three, none);
    EXPECT_LT(three[15] / three[14], none[15] / none[14]);
    EXPECT_LT(three[15] / three[16], none[15] / none[16]);
}

// The stream's last B frames come before any P or I frame in the backward
// sweep: they start from the last qscale of the rate equation, so two of
// them get one qscale whatever their own complexity.
// The squash of a later pass's qscales into the QP range, and its inverse.
struct Squash
{
    double a, b;
    double operator()(double q) const
    {
        const double x = (std::log(q) - a) / (b - a) - 0.5;
        return std::exp(1 / (1 + std::exp(-4 * x)) * (b - a) + a);
    }
    double inverse(double s) const
    {
        const double y = (std::log(s) - a) / (b - a);
        return std::exp((0.5 - std::log(1 / y - 1) / 4) * (b - a) + a);
    }
};

TEST(RateControlPass2, TrailingBFramesStartFromTheLastQscale)
{
    Pass2 f;
    f.h->param.rc.f_qblur = 0;
    f.h->param.rc.f_pbratio = 1.3f;
    f.stream("I" + repeat("PBb", 10) + "bb", 8000, 1000, 200);
    const size_t n = f.entries.size(); // ... P B b b b: the last four are B frames
    f.entries[n - 2].tex_bits = 500;
    f.entries[n - 1].tex_bits = 30000;
    ASSERT_EQ(f.plan(), 0);
    const Squash squash{ std::log(qscale_of(0)), std::log(qscale_of(69 + kBd)) };
    const double start = squash.inverse(f.entries[n - 4].new_qscale); // the reference B frame
    for (size_t i = n - 3; i < n; i++)
        EXPECT_NEAR(f.entries[i].new_qscale, squash(start * 1.3f), 1e-7 * start) << i;
    // Inside the stream a B pair follows the P frame after it.
    const double p4 = f.entries[4].new_qscale;
    EXPECT_EQ(f.entries[2].new_qscale, p4);
    EXPECT_NEAR(f.entries[3].new_qscale, squash(squash.inverse(p4) * 1.3f), 1e-7 * p4);
}

// Replays the planned buffer in coding order as the plan does.
std::vector<double> replay_fullness(const Pass2& f, double size, double rate)
{
    std::vector<double> out;
    double used = size * (1 - f.h->param.rc.f_vbv_init);
    for (const yatz_ratecontrol_entry* e : f.by_output)
    {
        used = std::min(std::max(used - (e->cpb_duration / 50.0 * rate - model_bits(*e, e->new_qscale)), 0.0), size);
        out.push_back(size - used);
    }
    return out;
}

TEST(RateControlPass2, VbvPlanKeepsTheBuffer)
{
    Pass2 f;
    f.h->param.rc.i_bitrate = 400;
    f.h->param.rc.i_vbv_maxrate = 450;
    f.h->param.rc.i_vbv_bufsize = 300;
    f.h->param.rc.f_vbv_init = 0.9f;
    f.h->param.rc.f_qblur = 0;
    std::string types = "I" + repeat("PBb", 30);
    types[45] = 'i';
    types[46] = 'P';
    f.stream(types, 9000, 2000, 300);
    f.entries[45].tex_bits = 120000; // an intra frame the buffer must make room for
    ASSERT_EQ(f.plan(), 0);
    EXPECT_TRUE(f.messages("EW").empty()) << f.messages("EW")[0];
    const std::vector<double> fullness = replay_fullness(f, 300e3, 450e3);
    for (size_t i = 0; i < f.by_output.size(); i++)
    {
        EXPECT_NEAR(f.by_output[i]->expected_vbv_fill, fullness[i], 1e-6 * 300e3) << i;
        EXPECT_GT(fullness[i], 0.1 * 300e3 - 1) << i;
    }
}

// Frames larger than the buffer refills even at qpmax: the underflow cannot
// be fixed.
TEST(RateControlPass2, VbvThatQpmaxCannotHold)
{
    Pass2 f;
    f.h->param.rc.i_bitrate = 600;
    f.h->param.rc.i_vbv_maxrate = 700;
    f.h->param.rc.i_vbv_bufsize = 200;
    f.h->param.rc.i_qpmax = 30 + kBd;
    f.h->param.rc.f_qblur = 0;
    f.stream("I" + repeat("PPP", 10), 200000, 100, 300);
    ASSERT_EQ(f.plan(), 0);
    const std::vector<std::string> w = f.messages("W");
    EXPECT_NE(std::find(w.begin(), w.end(), "W:vbv-maxrate issue, qpmax or vbv-maxrate too low\n"), w.end());
}

// What the later pass expects a frame to cost at qscale q: the size model
// with sizes falling with the qscale to the power 1.8 rather than 1.1 (B
// frames 2.3), counted from the first pass's qscale.
double expected_bits(const yatz_ratecontrol_entry& e, double q)
{
    const double extra = e.slice_type == B ? 1.2 : 0.7;
    return model_bits(e, q) * std::pow(std::max(q, 0.1) / e.first_pass_qscale, -extra);
}

double qp_of(double qscale)
{
    return 12 + kBd + 6 * std::log2(qscale / 0.85);
}

// While coding, the plan's qscales still to come move by one factor: the
// one whose frames fill what the plan's total leaves after the finished
// frames and the frames in flight. The finished frames of each slice type,
// against what they were expected to cost at the qscale each was coded at,
// scale that type's frames in flight (at the qscales they started with) and
// still to come; a type with no finished frame takes the ratio of all. Bits
// left over are spent in the share the frames not yet started have of the
// frames not yet finished; bits overspent are taken back in full. With more
// than five frame threads, in the stream's first 12 frames and its last 20,
// every frame but the last four before the one to plan counts as finished,
// with the bits its job took, folded into the sums in coding order.
TEST(RateControlPass2, FrameQscaleFollowsThePlan)
{
    const struct
    {
        const char* name;
        int         coded;        // frames started so far (coding order); the frame to plan is the next
        int         finished;     // of them, finished
        double      ratio[3];     // the finished frames' bits over their expectation, by slice type P, B, I
        double      flight_qp;    // the frames in flight started this far from their planned QP
        int         threads;      // frame threads (0: one)
        double      done[3];      // the jobs of the frames in flight took this over their expectation
        int         groups;       // the stream: an I frame and this many PBb groups (0: 13)
    } rows[] = {
        { "first frame", 0, 0, { 1, 1, 1 }, 0, 0, { 0, 0, 0 }, 0 },
        { "finished as expected", 14, 14, { 1, 1, 1 }, 0, 0, { 0, 0, 0 }, 0 },
        { "finished over", 14, 14, { 1.6, 2.0, 0.9 }, 0, 0, { 0, 0, 0 }, 0 },
        { "finished under", 14, 14, { 0.6, 0.7, 1.1 }, 0, 0, { 0, 0, 0 }, 0 },
        { "only the I frame finished", 1, 1, { 1, 1, 0.8 }, 0, 0, { 0, 0, 0 }, 0 },
        { "in flight at the plan", 20, 8, { 1.1, 1.2, 0.9 }, 0, 0, { 0, 0, 0 }, 0 },
        { "in flight coarser", 20, 8, { 1.1, 1.2, 0.9 }, 6, 0, { 0, 0, 0 }, 0 },
        { "finished under, in flight", 20, 8, { 0.3, 0.3, 0.5 }, 0, 0, { 0, 0, 0 }, 0 },
        { "nothing left", 26, 20, { 3, 3, 3 }, 0, 0, { 0, 0, 0 }, 0 },
        { "8 frame threads, done over", 20, 8, { 1.1, 1.2, 0.9 }, 0, 8, { 1.5, 2.0, 0.6 }, 0 },
        { "8 frame threads, done under", 20, 8, { 1.1, 1.2, 0.9 }, 3, 8, { 0.6, 0.7, 1.0 }, 0 },
        { "22 frame threads, none ended", 23, 0, { 1, 1, 1 }, 0, 22, { 1.4, 2.5, 0.5 }, 0 },
        { "5 frame threads", 20, 16, { 1.1, 1.2, 0.9 }, 0, 5, { 1.5, 2.0, 0.6 }, 0 },
        { "8 frame threads, opening", 8, 0, { 1, 1, 1 }, 0, 8, { 1.5, 2.0, 0.6 }, 30 },
        { "8 frame threads, past the opening", 14, 7, { 1.1, 1.2, 0.9 }, 0, 8, { 1.5, 2.0, 0.6 }, 30 },
        { "8 frame threads, mid-stream", 50, 43, { 1.1, 1.2, 0.9 }, 0, 8, { 1.5, 2.0, 0.6 }, 30 },
        { "8 frame threads, near the end", 74, 67, { 1.1, 1.2, 0.9 }, 0, 8, { 1.5, 2.0, 0.6 }, 30 },
    };
    double qp_in_flight[2] = { 0, 0 };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Pass2 f;
        f.stream("I" + repeat("PBb", r.groups ? r.groups : 13), 9000, 1000, 200);
        ASSERT_EQ(f.plan(), 0);
        f.h->i_thread_frames = std::max(r.threads, 1);
        yatz_ratecontrol* rc = f.h->rc;
        const double total = f.planned_bits();
        std::vector<double> plan;
        for (const yatz_ratecontrol_entry* e : f.by_output)
            plan.push_back(e->new_qscale);

        double finished_bits[3] = { 0, 0, 0 }, finished_expected[3] = { 0, 0, 0 };
        int counts[3] = { 0, 0, 0 };
        for (int i = 0; i < r.finished; i++)
        {
            yatz_ratecontrol_entry* e = f.by_output[i];
            e->qp_used = (float)qp_of(plan[i]);
            const int t = e->slice_type;
            finished_expected[t] += expected_bits(*e, yatz_qp2qscale(e->qp_used));
            counts[t]++;
        }
        double sum_bits = 0, sum_expected = 0;
        for (int t = 0; t < 3; t++)
        {
            const int bytes = (int)(r.ratio[t] * finished_expected[t] / 8);
            f.h->stat.frame_size[t] = bytes;
            f.h->stat.frame_count[t] = counts[t];
            finished_bits[t] = 8.0 * bytes;
            rc->recent_expected_by_type[t] = finished_expected[t];
            rc->recent_bits_by_type[t] = finished_bits[t];
            sum_bits += finished_bits[t];
            sum_expected += finished_expected[t];
        }
        rc->planned_bits_sum = sum_expected;
        // Every frame in flight has its job's bits; only those the rule
        // names may count.
        const int n = (int)f.by_output.size();
        const bool early = r.threads > 5 && (r.coded < 12 || n - r.coded <= 20);
        const int known = early ? std::max(r.finished, r.coded - 4) : r.finished;
        for (int i = r.finished; i < r.coded; i++)
        {
            yatz_ratecontrol_entry* e = f.by_output[i];
            e->qp_used = (float)(qp_of(plan[i]) + r.flight_qp);
            const double expected = expected_bits(*e, yatz_qp2qscale(e->qp_used));
            e->coded_bits = r.threads ? r.done[e->slice_type] * expected : -1;
            if (i >= known)
                continue;
            const int t = e->slice_type;
            finished_bits[t] = finished_bits[t] * 0.7 + e->coded_bits;
            finished_expected[t] = finished_expected[t] * 0.7 + expected;
            sum_bits += e->coded_bits;
            sum_expected += expected;
        }
        const double pooled = sum_expected >= 1 ? sum_bits / sum_expected : 1.0;
        double ratio[3];
        for (int t = 0; t < 3; t++)
            ratio[t] = finished_expected[t] >= 1 ? finished_bits[t] / finished_expected[t] : pooled;
        double in_flight = 0;
        for (int i = known; i < r.coded; i++)
        {
            yatz_ratecontrol_entry* e = f.by_output[i];
            e->qp_used = (float)(qp_of(plan[i]) + r.flight_qp);
            in_flight += ratio[e->slice_type] * expected_bits(*e, yatz_qp2qscale(e->qp_used));
        }
        double still = 0;
        for (size_t i = r.coded; i < f.by_output.size(); i++)
            still += ratio[f.by_output[i]->slice_type] * expected_bits(*f.by_output[i], plan[i]);
        const double left = total - sum_bits - in_flight;
        // A surplus goes only in the frames not yet started's share of the
        // frames not yet finished.
        const double ahead = (double)n - r.coded, flying = r.coded - known;
        const double fill = left > still ? still + (left - still) * ahead / (ahead + flying) : left;
        const double q = plan[r.coded] * std::pow(still / std::max(fill, 1e-3 * still), 1 / 1.8);

        yatz_ratecontrol_entry& e = *f.by_output[r.coded];
        ASSERT_NE(e.slice_type, B);
        yatz_frame fenc{}, fdec{};
        fenc.i_frame = (int)(&e - f.entries.data());
        f.h->fenc = &fenc;
        f.h->fdec = &fdec;
        f.h->i_frame = r.coded;
        f.h->sh.i_type = e.slice_type;
        yatz_ratecontrol_start(f.h, 0, 0);
        EXPECT_NEAR(rc->qp_cur, qp_of(q), 1e-3);
        EXPECT_NEAR(e.new_qscale, q, q * 1e-6);
        EXPECT_EQ(e.qp_used, rc->qp_cur);
        EXPECT_NEAR(rc->frame_bits_planned, model_bits(e, q), 1e-6 * model_bits(e, q));
        EXPECT_TRUE(f.messages("EW").empty());
        if (r.coded == 20 && r.ratio[0] > 1 && r.threads == 0)
            qp_in_flight[r.flight_qp > 0] = rc->qp_cur;
        if (r.ratio[0] < 1 && r.coded > r.finished)
        {
            // Less than the whole surplus: coarser than its full spending.
            EXPECT_GT(left, still);
            EXPECT_GT(rc->qp_cur, qp_of(plan[r.coded] * std::pow(still / left, 1 / 1.8)) + 0.1);
        }
        if (left <= 0)
        {
            EXPECT_GT(rc->qp_cur, qp_of(plan[r.coded]) + 30);
        }
    }
    // Frames in flight started coarser than their plan leave more for the
    // frames to come.
    EXPECT_LT(qp_in_flight[1], qp_in_flight[0] - 0.5);
}

// With frame threads a frame that counts another's bits waits for that
// frame's job to publish them: it plans with the bits the job took (its
// NALs with the start codes to come), the same plan as when they were there
// from the start, and the job publishes once.
TEST(RateControlPass2, FramePlansOnceTheFramesItCountsAreDone)
{
    double qp[2] = { 0, 0 };
    double published = 0;
    for (int waits = 0; waits < 2; waits++)
    {
        SCOPED_TRACE(waits ? "the job publishes while the frame waits" : "published before");
        Pass2 f;
        f.stream("I" + repeat("PBb", 13), 9000, 1000, 200);
        ASSERT_EQ(f.plan(), 0);
        f.h->i_thread_frames = 8;
        // Frame 8 (a P frame) plans with frames 0 to 3 known; none ended.
        for (int i = 0; i < 8; i++)
            f.by_output[i]->qp_used = (float)qp_of(f.by_output[i]->new_qscale);
        for (int i = 0; i < 3; i++)
            f.by_output[i]->coded_bits = 3 * expected_bits(*f.by_output[i], f.by_output[i]->new_qscale);

        yatztest::EncoderContext job;
        yatz_ratecontrol record{};
        job.h->rc = &record;
        job.h->thread[0] = f.h;
        yatz_nal nals[2]{};
        nals[0].type = 9;
        nals[0].payload_size = 2;
        nals[1].type = 1;
        nals[1].payload_size = 700;
        job.h->out.nal = nals;
        job.h->out.i_nal = 2;
        record.coded_entry = f.by_output[3];

        yatz_ratecontrol_entry& e = *f.by_output[8];
        ASSERT_EQ(e.slice_type, P);
        yatz_frame fenc{}, fdec{};
        fenc.i_frame = (int)(&e - f.entries.data());
        f.h->fenc = &fenc;
        f.h->fdec = &fdec;
        f.h->i_frame = 8;
        f.h->sh.i_type = P;
        if (!waits)
        {
            yatz_ratecontrol_frame_coded(job.h);
            yatz_ratecontrol_start(f.h, 0, 0);
        }
        else
        {
            std::atomic<bool> planned{ false };
            std::thread frame([&] {
                yatz_ratecontrol_start(f.h, 0, 0);
                planned = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(planned);
            yatz_ratecontrol_frame_coded(job.h);
            frame.join();
        }
        EXPECT_EQ(f.by_output[3]->coded_bits, 8 * (2 + 4 + 700 + 3));
        EXPECT_EQ(record.coded_entry, nullptr);
        for (int i = 4; i < 8; i++)
            EXPECT_EQ(f.by_output[i]->coded_bits, -1);
        published = f.by_output[3]->coded_bits;
        qp[waits] = f.h->rc->qp_cur;
    }
    EXPECT_EQ(qp[0], qp[1]);
    EXPECT_GT(published, 0);
}

// A finished frame adds what it was expected to cost at the QP it was
// given to the sum, and that and the bits it took to its slice type's
// recent sums, in which every earlier frame of the type keeps 0.7 of its
// weight; frame threads hand on where the MB-tree records stand and the
// sums.
TEST(RateControlPass2, PlanStateAcrossFramesAndThreads)
{
    Pass2 f, g, k;
    f.stream("IPPP", 9000, 1000, 200);
    f.open();
    for (size_t i = 0; i < f.by_output.size(); i++)
        f.by_output[i]->expected_bits_before = 8000.0 * i;
    yatz_frame fenc{}, fdec{};
    f.h->fenc = &fenc;
    f.h->fdec = &fdec;
    f.h->sh.i_type = I;
    yatz_ratecontrol_start(f.h, 0, 0);
    int filler = -1;
    ASSERT_EQ(yatz_ratecontrol_end(f.h, 30000, &filler), 0);
    const yatz_ratecontrol_entry& e = f.entries[0];
    const double planned = expected_bits(e, yatz_qp2qscale(e.qp_used));
    EXPECT_NEAR(f.h->rc->planned_bits_sum, planned, planned * 1e-9);
    EXPECT_NEAR(f.h->rc->recent_expected_by_type[I], planned, planned * 1e-9);
    EXPECT_EQ(f.h->rc->recent_bits_by_type[I], 30000);
    EXPECT_EQ(f.h->rc->recent_expected_by_type[P], 0);
    EXPECT_EQ(f.h->rc->recent_bits_by_type[P], 0);
    EXPECT_EQ(filler, 0);
    // Three times over its expectation, then twice as expected: the ratio
    // of the type comes down faster than the whole sums' 5 / 3.
    yatz_pass2_frame_finished(f.h->rc, P, 1000, 3000);
    yatz_pass2_frame_finished(f.h->rc, P, 1000, 1000);
    yatz_pass2_frame_finished(f.h->rc, P, 1000, 1000);
    EXPECT_NEAR(f.h->rc->recent_expected_by_type[P], 1000 * (0.49 + 0.7 + 1), 1e-9);
    EXPECT_NEAR(f.h->rc->recent_bits_by_type[P], 3000 * 0.49 + 1000 * (0.7 + 1), 1e-9);
    EXPECT_NEAR(f.h->rc->recent_bits_by_type[I], 30000, 1e-9);

    for (Pass2* c : { &g, &k })
        ASSERT_EQ(yatz_ratecontrol_new(c->h), 0);
    f.h->rc->mbtree_buffer_pos = 0;
    g.h->rc->mbtree_buffer_pos = -1;
    yatz_thread_sync_ratecontrol(g.h, f.h, k.h);
    EXPECT_EQ(g.h->rc->mbtree_buffer_pos, 0);
    g.h->rc->planned_bits_sum = 777;
    g.h->rc->recent_expected_by_type[B] = 555;
    g.h->rc->recent_bits_by_type[B] = 444;
    yatz_thread_sync_ratecontrol(g.h, g.h, k.h);
    EXPECT_EQ(k.h->rc->planned_bits_sum, 777);
    EXPECT_EQ(k.h->rc->recent_expected_by_type[B], 555);
    EXPECT_EQ(k.h->rc->recent_bits_by_type[B], 444);
}

TEST(RateControlPass2, SliceTypeDifferingFromTheStatistics)
{
    Pass2 f;
    f.stream("IPbP", 9000, 1000, 200);
    f.open();
    for (size_t i = 0; i < f.by_output.size(); i++)
        f.by_output[i]->expected_bits_before = 1000.0 * i;
    yatz_frame fenc{}, fdec{};
    fenc.i_frame = 3;
    f.h->fenc = &fenc;
    f.h->fdec = &fdec;
    f.h->i_frame = 2;
    f.h->sh.i_type = I;
    yatz_ratecontrol_start(f.h, 0, 0);
    EXPECT_EQ(f.messages("EWI"), std::vector<std::string>{ "E:slice=I but 2pass stats say P\n" });
    EXPECT_GT(f.h->rc->qp_cur, 0);
}

// List 0 after its first entry follows the earlier pass's use counts, the
// weights of the source frame moving with their references.
TEST(RateControlPass2, ReferenceListByFirstPassUse)
{
    const struct
    {
        std::vector<int> usage;
        int              refs;
        int              result;
        std::vector<int> order;
    } rows[] = {
        { { 90, 5, 30, 30 }, 4, 0, { 0, 2, 3, 1 } },
        { { 1, 2, 3, 4, 5 }, 5, 0, { 0, 4, 3, 2, 1 } },
        { { 0, 7 }, 2, 0, { 0, 1 } },
        { { 90, 5, 30 }, 4, -1, { 0, 1, 2, 3 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.usage.size() * 10 + r.refs);
        yatztest::EncoderContext c;
        yatz_ratecontrol rc{};
        yatz_ratecontrol_entry e{};
        std::copy(r.usage.begin(), r.usage.end(), e.ref_usage);
        e.ref_usage_count = (int)r.usage.size();
        rc.cur_entry = &e;
        c.h->rc = &rc;
        yatz_frame frames[5]{}, fenc{};
        c.h->fenc = &fenc;
        c.h->i_ref[0] = r.refs;
        for (int i = 0; i < r.refs; i++)
        {
            c.h->fref[0][i] = &frames[i];
            fenc.weight[i][0].scale = 10 + i;
            fenc.weight[i][0].offset = i;
        }
        EXPECT_EQ(yatz_reference_build_list_optimal(c.h), r.result);
        for (int i = 0; i < r.refs; i++)
        {
            EXPECT_EQ(c.h->fref[0][i], &frames[r.order[i]]) << i;
            EXPECT_EQ(fenc.weight[i][0].scale, 10 + r.order[i]) << i;
            EXPECT_EQ(fenc.weight[i][0].offset, r.order[i]) << i;
        }
        c.h->rc = nullptr;
    }
}

TEST(RateControlPass2, FirstPassWeightsInstalled)
{
    const struct
    {
        int16_t denoms[2];
        bool    luma, chroma;
    } rows[] = {
        { { -1, -1 }, false, false }, { { 5, -1 }, true, false }, { { 6, 3 }, true, true }, { { -1, 2 }, false, true },
    };
    for (int weightp : { 0, 2 })
        for (const auto& r : rows)
        {
            SCOPED_TRACE(weightp * 100 + r.denoms[0] * 10 + r.denoms[1]);
            yatztest::EncoderContext c;
            c.h->param.analyse.i_weightp = weightp;
            yatz_mc_init(0, &c.h->mc, 0);
            yatz_ratecontrol rc{};
            yatz_ratecontrol_entry e[3]{};
            e[2].weight_denoms[0] = r.denoms[0];
            e[2].weight_denoms[1] = r.denoms[1];
            const int16_t w[3][2] = { { 40, -3 }, { 20, 5 }, { 12, -7 } };
            memcpy(e[2].weights, w, sizeof(w));
            rc.entries = e;
            rc.num_entries = 3;
            c.h->rc = &rc;
            yatz_frame frm{};
            frm.i_frame = 2;
            for (int p = 0; p < 3; p++)
                frm.weight[0][p].scale = 99;
            yatz_ratecontrol_set_weights(c.h, &frm);
            for (int p = 0; p < 3; p++)
            {
                const bool set = weightp > 0 && (p == 0 ? r.luma : r.chroma);
                const yatz_weight& x = frm.weight[0][p];
                EXPECT_EQ(x.scale, set ? w[p][0] : 99) << p;
                if (set)
                {
                    EXPECT_EQ(x.offset, w[p][1]) << p;
                    EXPECT_EQ(x.log2_denom, p == 0 ? r.denoms[0] : r.denoms[1]) << p;
                    EXPECT_EQ(x.weight_kernels, c.h->mc.weight) << p;
                }
                else
                    EXPECT_EQ(x.weight_kernels, nullptr) << p;
            }
            c.h->rc = nullptr;
        }
}

} // namespace
