/*
 * Turns an entry's complexity and a rate factor into a qscale and bounds it by the buffer, the
 * frame size limit and the QP range. yatz_get_qscale evaluates the rate equation; yatz_clip_qscale
 * then moves the result until the sizes the predictors estimate suit the buffer. The predictors
 * are running averages fed with coded sizes through yatz_predictor_update, so estimates follow
 * recent frames. State lives in yatz_ratecontrol: yatz_get_qscale leaves last_qscale and
 * last_rate_eq there, while yatz_clip_qscale only reads it and needs h->fenc and h->sh set for the
 * frame being coded.
 */
#include "yatz/encoder/ratecontrol_qscale.h"

#include "yatz/encoder/set.h"
#include "yatz/encoder/slicetype.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBdOffset = 6 * (YATZ_BIT_DEPTH - 8);

template <typename T>
T clip3(T v, T lo, T hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

int slice_type_of(int frame_type)
{
    if (yatz_type_is_i(frame_type))
        return YATZ_SLICE_TYPE_I;
    if (yatz_type_is_b(frame_type))
        return YATZ_SLICE_TYPE_B;
    return YATZ_SLICE_TYPE_P;
}

double plan_estimate(const yatz_ratecontrol* rc, int type, double q, double cost)
{
    return yatz_predictor_estimate(&rc->frame_predictors[type], (float)q, (float)cost);
}

} // namespace

// coeff, offset and count are decayed sums, so dividing by count gives averages. Coeff 4, offset 0
// and count 2 at cost 1000 and qscale 4 give 4000 / 8 = 500 bits; qscale and count must not be 0.
float yatz_predictor_estimate(const yatz_size_predictor* p, float qscale, float cost)
{
    return (p->coeff * cost + p->offset) / (qscale * p->count);
}

void yatz_predictor_update(yatz_size_predictor* p, float qscale, float cost, float bits)
{
    if (cost < 10)
        return;
    const float old_coeff = p->coeff / p->count;
    const float old_offset = p->offset / p->count;
    // The slope moves by at most a third down or a half up while the offset stays at or above 0.
    // With averages 1 and 0, cost 1000 and qscale 2, 1000 bits ask for slope 2: it becomes 1.5
    // with offset 500. With 250 bits the clipped 0.667 would need a negative offset, so the raw
    // 0.5 stands with offset 0 (min_coeff permitting).
    float new_coeff = std::max((bits * qscale - old_offset) / cost, p->min_coeff);
    const float new_coeff_clipped = clip3(new_coeff, old_coeff * 0.6666667f, old_coeff * 1.5f);
    float new_offset = bits * qscale - new_coeff_clipped * cost;
    if (new_offset >= 0)
        new_coeff = new_coeff_clipped;
    else
        new_offset = 0;
    p->count = p->count * p->decay + 1;
    p->coeff = p->coeff * p->decay + new_coeff;
    p->offset = p->offset * p->decay + new_offset;
}

// At 8 bits QP 12 gives 0.85 and QP 18 gives 1.7: six QP steps double the qscale.
float yatz_qp2qscale(float qp)
{
    return 0.85f * powf(2.0f, (qp - (12.0f + kBdOffset)) / 6.0f);
}

float yatz_qscale2qp(float qscale)
{
    return (12.0f + kBdOffset) + 6.0f * log2f(qscale * 1.1764705f);
}

yatz_zone* yatz_ratecontrol_get_zone(yatz_encoder* h, int n)
{
    const yatz_ratecontrol* rc = h->rc;
    // Searched from the last zone, so where zones overlap the later one wins; both ends belong to
    // a zone.
    for (int i = rc->zone_count - 1; i >= 0; i--)
    {
        yatz_zone* z = &rc->zones[i];
        if (n >= z->i_start && n <= z->i_end)
            return z;
    }
    return nullptr;
}

// The frame's duration clipped for the rate equation, in seconds.
double yatz_clip_duration(const yatz_param& p, double seconds)
{
    const bool interleaved = p.i_frame_packing == 5;
    const double lo = (double)(interleaved ? 0.005f : 0.01f);
    const double hi = (double)(interleaved ? 0.5f : 1.0f);
    return clip3(seconds, lo, hi);
}

double yatz_duration_base(const yatz_param& p)
{
    return (double)(p.i_frame_packing == 5 ? 0.02f : 0.04f);
}

double yatz_ratecontrol_cpb_seconds(const yatz_encoder* h)
{
    return (double)h->fenc->i_cpb_duration * h->sps->num_units_in_tick / h->sps->time_scale;
}

double yatz_get_qscale(yatz_encoder* h, const yatz_ratecontrol_entry* e, double rate_factor, int frame_num)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    yatz_zone* zone = frame_num >= 0 ? yatz_ratecontrol_get_zone(h, frame_num) : nullptr;
    double q;
    // With MB-tree just the duration counts: 0.08 s against the base of 0.04 s at f_qcomp 0.6
    // gives 0.5^0.4 = 0.76, a finer qscale for a longer frame.
    if (p.rc.b_mbtree)
    {
        const double seconds = (double)e->duration * h->sps->num_units_in_tick / h->sps->time_scale;
        q = pow(yatz_duration_base(p) / yatz_clip_duration(p, seconds), 1.0 - p.rc.f_qcomp);
    }
    else
        q = pow((double)e->smoothed_complexity, 1.0 - rc->qcompress);
    // An entry without texture and motion bits gives no complexity to go by: it takes the last
    // qscale of its type, undivided by the rate factor, and leaves last_rate_eq and last_qscale
    // alone.
    if (e->tex_bits + e->mv_bits == 0)
        q = rc->last_qscale_by_type[e->slice_type];
    else
    {
        rc->last_rate_eq = q;
        q /= rate_factor;
        rc->last_qscale = q;
    }
    if (zone)
    {
        if (zone->b_force_qp)
            q = yatz_qp2qscale((float)zone->i_qp);
        else
            q /= zone->f_bitrate_factor;
    }
    return q;
}

// Bounds a qscale by the VBV plan, the level's size limit and the QP range
// (squashed into it in a later pass).
double yatz_clip_qscale(yatz_encoder* h, int t, double q)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const int s = h->sh.i_type;
    double lmin = rc->qscale_min[t];
    double lmax = rc->qscale_max[t];
    if (rc->crf_max_step != 0)
        lmax = std::min(lmax, (double)yatz_qp2qscale(rc->qp_without_vbv + rc->crf_max_step));
    const double q0 = q;

    if (rc->vbv_active && rc->frame_cost > 0)
    {
        const double fdur = yatz_ratecontrol_cpb_seconds(h);
        const yatz_frame* f = h->fenc;
        // Strict CBR holds the buffer at the share it started from (between
        // half and 90 %, leaving room for a frame that comes out small): what
        // the stream carries is what entered the buffer plus what it held at
        // the start less what it holds at the end, so a buffer left to settle
        // anywhere between half and 80 % full missed the rate by up to that
        // difference.
        const double hold = rc->vbv_cbr ? clip3((double)p.rc.f_vbv_init, 0.5, 0.9) : 0.5;
        if (p.rc.i_rc_lookahead > 0)
        {
            bool raised = false, lowered = false;
            // Steps q by 1 % at a time. Having moved both ways means the target lies within a
            // step; stopping there keeps q from swinging until the 1000 tries run out.
            for (int iter = 0; iter < 1000 && !(raised && lowered); iter++)
            {
                double frame_q[3];
                frame_q[YATZ_SLICE_TYPE_P] = s == YATZ_SLICE_TYPE_I ? q * p.rc.f_ipratio : q;
                frame_q[YATZ_SLICE_TYPE_B] = frame_q[YATZ_SLICE_TYPE_P] * p.rc.f_pbratio;
                frame_q[YATZ_SLICE_TYPE_I] = frame_q[YATZ_SLICE_TYPE_P] / p.rc.f_ipratio;
                double fill = rc->vbv_fill_planned - plan_estimate(rc, s, q, rc->frame_cost);
                double total = 0, dur = fdur;
                for (int j = 0; fill >= 0 && fill <= rc->vbv_size; j++)
                {
                    total += dur;
                    fill += rc->vbv_max_bps * dur;
                    if (!f->i_planned_type[j])
                        break;
                    const int jt = slice_type_of(f->i_planned_type[j]);
                    fill -= plan_estimate(rc, jt, frame_q[jt], f->i_planned_satd[j]);
                    dur = f->f_planned_cpb_duration[j];
                }
                // The goal is the hold share, or less when half the inflow cannot lift the fill
                // that far: in a buffer of 1000 at hold 0.5, fill 200 and inflow 200 aim at 300,
                // not 500.
                if (fill < std::min(rc->vbv_fill_planned + total * rc->vbv_max_bps * 0.5, rc->vbv_size * hold))
                {
                    q *= 1.01;
                    raised = true;
                }
                else if (rc->vbv_cbr && fill > clip3(rc->vbv_fill_planned - total * rc->vbv_max_bps * 0.5,
                                                     rc->vbv_size * hold, rc->vbv_size))
                {
                    q /= 1.01;
                    lowered = true;
                }
                else
                    break;
            }
        }
        else
        {
            // Without a plan of the frames ahead the buffer is steered from
            // its fill alone: below the hold share the QP goes up, and under
            // strict CBR above it the QP comes down, below the rate factor's.
            const double share = rc->vbv_fill_planned / (hold * rc->vbv_size);
            if (t == YATZ_SLICE_TYPE_P || (t == YATZ_SLICE_TYPE_I && rc->last_non_b_type == YATZ_SLICE_TYPE_I))
            {
                if (share < 1)
                    q /= clip3(share, 0.5, 1.0);
                else if (rc->vbv_cbr)
                    q /= clip3(share, 1.0, 2.0);
            }
            double bits = plan_estimate(rc, s, q, rc->frame_cost);
            const double maxf = p.rc.i_vbv_bufsize >= 5 * p.rc.i_vbv_maxrate / rc->fps ? 2 : 1;
            const double minf = rc->vbv_one_frame ? 1 : 2;
            if (bits > rc->vbv_fill_planned / maxf)
            {
                const double fr = clip3(rc->vbv_fill_planned / (maxf * bits), 0.2, 1.0);
                q /= fr;
                bits *= fr;
            }
            if (bits < rc->vbv_rate_per_frame / minf)
                q *= clip3(bits * minf / rc->vbv_rate_per_frame, 0.001, 1.0);
            if (!rc->vbv_cbr)
                q = std::max(q0, q);
        }
        if (s == YATZ_SLICE_TYPE_P && !rc->vbv_one_frame)
        {
            int nb = rc->b_run;
            const double bits = plan_estimate(rc, YATZ_SLICE_TYPE_P, q, rc->frame_cost);
            const double bbits =
                yatz_predictor_estimate(rc->b_from_p_predictor, (float)(q * p.rc.f_pbratio), (float)rc->frame_cost);
            double bdur = 0;
            for (int j = 0; j < nb; j++)
                bdur += f->f_planned_cpb_duration[j];
            if (bbits * nb > bdur * rc->vbv_max_bps)
                nb = 0;
            const double pbbits = bits + nb * bbits;
            // The bits that would overflow before the next P frame if nothing were spent: fill 900
            // and inflow 300 in a buffer of 1000 give 200.
            const double space = rc->vbv_fill_planned + (bdur + fdur) * rc->vbv_max_bps - rc->vbv_size;
            if (pbbits < space)
                q *= std::max(pbbits / space, bits / (0.5 * rc->vbv_size));
            q = std::max(q0 / 2, q);
        }
        const double bits = plan_estimate(rc, s, q, rc->frame_cost);
        // The predicted size falls as 1 / q, so 3000 bits against a limit of 2000 scale q by 1.5.
        // The 0.001 keeps that division finite on an empty buffer.
        const double limit = std::min(rc->frame_bits_max, std::max(rc->vbv_fill_planned, 0.001));
        if (bits > limit)
            q *= bits / limit;
        if (!rc->vbv_cbr)
            q = std::max(q0, q);
    }

    if (lmin == lmax)
        return lmin;
    // A logistic curve over the logarithms: q in the geometric middle stays put, while q at lmax
    // lands at 88 % of the range, so no sharp edge forms at the bounds. Equal bounds had to return
    // above, as b - a would be 0.
    if (rc->two_pass)
    {
        const double a = log(lmin), b = log(lmax);
        const double x = (log(q) - a) / (b - a) - 0.5;
        const double y = 1.0 / (1.0 + exp(-4 * x));
        return exp(y * (b - a) + a);
    }
    return clip3(q, lmin, lmax);
}
