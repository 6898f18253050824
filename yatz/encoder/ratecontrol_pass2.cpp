#include "yatz/encoder/ratecontrol_pass2.h"

#include "yatz/common/quant.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/ratecontrol_qscale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// A frame coded again at a finer qscale grows faster than the statistics'
// size model says, and at a coarser one shrinks faster: over the qscales a
// later pass moves to, the sizes follow the qscale ratio to about the power
// 1.8 rather than the model's 1.1. What this pass expects a frame to cost
// carries the difference.
const double kExtraExponent = 0.7;
// B frames follow it more steeply still, to about the power 2.3: at a
// coarser qscale more of their macroblocks are skipped, at a finer one
// fewer, and a B frame the first pass coded almost wholly skipped costs
// this pass many times its statistics. Judged at P frames' power, B frames
// coded coarser than planned came out at two thirds of their expected
// sizes, and the frames in flight counted at the ratio of those coded at
// the plan were over-counted by half.
const double kExtraExponentB = 1.2;
// Weight each finished frame keeps in the ratio of its type per later
// finished frame of that type: the model's error moves with the qscales and
// the content, and the frames in flight are coded near the qscales of the
// frames just finished, not near those of the stream's start.
const double kRecentDecay = 0.7;
// Frames a P or I frame may plan without having seen come out, and the
// stretches at the stream's start and end (in frames) where that bound
// holds: see known_before().
const int kFramesUnseen = 4;
const int kOpeningFrames = 12;
const int kClosingFrames = 20;

double tick_seconds(const yatz_encoder* h)
{
    return (double)h->sps->num_units_in_tick / h->sps->time_scale;
}

// Bits of an entry at qscale 1 without its fixed part, per base duration.
double entry_complexity(const yatz_encoder* h, const yatz_ratecontrol_entry* k)
{
    const yatz_param& p = h->param;
    const double bits = (k->tex_bits + 0.1) * pow(k->first_pass_qscale, 1.1) +
                        k->mv_bits * sqrt(std::max(k->first_pass_qscale, 1.0));
    return bits / (yatz_clip_duration(p, (double)k->duration * tick_seconds(h)) / yatz_duration_base(p));
}

// How much of a frame the next frames' averaging still sees: intra-heavy
// frames (scene changes) cut it.
float intra_mask(const yatz_ratecontrol_entry* k, int frame_mbs)
{
    const float share = (float)k->intra_mbs / (float)frame_mbs;
    return 1.0f - share * share;
}

void blur_complexity(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const float cplxblur = h->param.rc.f_cplxblur;
    for (int i = 0; i < rc->num_entries; i++)
    {
        double weight_sum = 0, cplx_sum = 0;
        float weight = 1.0f;
        for (int j = 1; j < cplxblur * 2 && j < rc->num_entries - i; j++)
        {
            const yatz_ratecontrol_entry* k = &rc->entries[i + j];
            weight *= intra_mask(k, rc->frame_mbs);
            if (weight < 0.0001f)
                break;
            const double g = weight * exp(-j * j * 0.005);
            weight_sum += g;
            cplx_sum += g * entry_complexity(h, k);
        }
        weight = 1.0f;
        for (int j = 0; j <= cplxblur * 2 && j <= i; j++)
        {
            const yatz_ratecontrol_entry* k = &rc->entries[i - j];
            const double g = weight * exp(-j * j * 0.005);
            weight_sum += g;
            cplx_sum += g * entry_complexity(h, k);
            weight *= intra_mask(k, rc->frame_mbs);
            if (weight < 0.0001f)
                break;
        }
        rc->entries[i].smoothed_complexity = (float)(cplx_sum / weight_sum);
    }
}

// State of one descending sweep of the rate-factor search.
struct Sweep
{
    double p_qp_weight_saved;
};

// Ties a frame's qscale to its neighbours in the descending sweep: I
// frames to the P frames after them, B frames to their next non-B frame,
// every type limited in its step from the previous frame of that type.
double difference_limited(yatz_encoder* h, Sweep& s, const yatz_ratecontrol_entry* e, int i, double q)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const int t = e->slice_type;
    if (t == YATZ_SLICE_TYPE_I)
    {
        const double ip = fabs(p.rc.f_ipratio);
        if (rc->p_qp_weight > 0)
        {
            const double pq = yatz_qp2qscale((float)(rc->p_qp_accum / rc->p_qp_weight));
            if (p.rc.f_ipratio < 0)
                q /= ip;
            else if (rc->p_qp_weight >= 1)
                q = pq / ip;
            else
                q = rc->p_qp_weight * pq / ip + (1 - rc->p_qp_weight) * q;
        }
    }
    else if (t == YATZ_SLICE_TYPE_B)
    {
        if (p.rc.f_pbratio > 0)
            // The stream's last B frames have no later non-B frame: they
            // start from the last qscale of the rate equation.
            q = rc->last_non_b_type >= 0 ? rc->last_qscale_by_type[rc->last_non_b_type] : rc->last_qscale;
        if (!e->is_reference)
            q *= fabs(p.rc.f_pbratio);
    }
    else if (rc->last_non_b_type == YATZ_SLICE_TYPE_P && e->tex_bits == 0)
        q = rc->last_qscale_by_type[YATZ_SLICE_TYPE_P];

    if (rc->last_non_b_type == t && (t != YATZ_SLICE_TYPE_I || s.p_qp_weight_saved < 1))
    {
        const double last = rc->last_qscale_by_type[t];
        q = std::min(std::max(q, last / rc->qscale_step), last * rc->qscale_step);
    }
    rc->last_qscale_by_type[t] = q;
    if (t != YATZ_SLICE_TYPE_B)
        rc->last_non_b_type = t;
    if (t == YATZ_SLICE_TYPE_I)
    {
        s.p_qp_weight_saved = rc->p_qp_weight;
        rc->p_qp_weight = rc->p_qp_accum = 0;
    }
    else if (t == YATZ_SLICE_TYPE_P)
    {
        const float mask = intra_mask(e, rc->frame_mbs);
        rc->p_qp_accum = mask * (yatz_qscale2qp((float)q) + rc->p_qp_accum);
        rc->p_qp_weight = mask * (1 + rc->p_qp_weight);
    }

    const yatz_zone* zone = yatz_ratecontrol_get_zone(h, i);
    if (zone)
    {
        if (zone->b_force_qp)
            q = yatz_qp2qscale((float)zone->i_qp);
        else
            q /= zone->f_bitrate_factor;
    }
    yatz_assert(q >= 0);
    return q;
}

// Planned bits of the whole stream; every entry gets the bits planned
// before it in coding order.
double count_expected_bits(yatz_ratecontrol* rc)
{
    double expected = 0;
    for (int i = 0; i < rc->num_entries; i++)
    {
        yatz_ratecontrol_entry* e = rc->entries_by_output[i];
        e->expected_bits_before = expected;
        expected += yatz_bits_at_qscale(e, e->new_qscale);
    }
    return expected;
}

// The VBV replay of the plan in coding order; fills[-1] is the start.
struct VbvPlan
{
    yatz_encoder* h;
    double*       fills;
    double        qmin, qmax;

    // First interval from t0 running from a nearly empty (over) or nearly
    // full (under) buffer to the other extreme.
    bool find_interval(int* t0, int* t1, bool over)
    {
        const yatz_ratecontrol* rc = h->rc;
        const double low = 0.1 * rc->vbv_size, high = 0.9 * rc->vbv_size;
        const double rate = rc->vbv_max_bps * tick_seconds(h);
        double fill = fills[*t0 - 1];
        int start = -1, end = -1;
        for (int i = *t0; i < rc->num_entries; i++)
        {
            const yatz_ratecontrol_entry* e = rc->entries_by_output[i];
            const double net = (double)e->cpb_duration * rate - yatz_bits_at_qscale(e, e->new_qscale);
            fill = std::min(std::max(fill + (over ? net : -net), 0.0), rc->vbv_size);
            fills[i] = fill;
            if (fill <= low || i == 0)
            {
                if (end >= 0)
                    break;
                start = i;
            }
            else if (fill >= high && start >= 0)
                end = i;
        }
        if (start < 0 || end < 0)
            return false;
        *t0 = start;
        *t1 = end;
        return true;
    }

    // Scales the qscales of an interval; true when any of them moved.
    bool fix_interval(int t0, int t1, double factor)
    {
        bool changed = false;
        for (int i = t0 > 0 ? t0 + 1 : 0; i <= t1; i++)
        {
            yatz_ratecontrol_entry* e = h->rc->entries_by_output[i];
            const double orig = std::min(std::max(e->new_qscale, qmin), qmax);
            const double q = std::min(std::max(orig * factor, qmin), qmax);
            e->new_qscale = q;
            changed |= q != orig;
        }
        return changed;
    }
};

// Bends the planned curve until the buffer neither underflows nor, while
// bits are left over, overflows.
int vbv_pass(yatz_encoder* h, double all_available_bits)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    double* fills = (double*)yatz_malloc((rc->num_entries + 1) * (int)sizeof(double));
    if (!fills)
        return -1;
    VbvPlan plan{ h, fills + 1, yatz_qp2qscale((float)p.rc.i_qpmin), yatz_qp2qscale((float)p.rc.i_qpmax) };
    double expected = 0, prev;
    bool under_fixed = true;
    do
    {
        prev = expected;
        if (expected != 0)
        {
            const double adjustment = std::min(std::max(expected / all_available_bits, 0.9), 0.999);
            plan.fills[-1] = rc->vbv_size * p.rc.f_vbv_init;
            int t0 = 0, t1;
            bool changed = true;
            while (changed && plan.find_interval(&t0, &t1, true))
            {
                changed = plan.fix_interval(t0, t1, adjustment);
                t0 = t1;
            }
        }
        plan.fills[-1] = rc->vbv_size * (1 - p.rc.f_vbv_init);
        int t0 = 0, t1;
        under_fixed = true;
        while (under_fixed && plan.find_interval(&t0, &t1, false))
            under_fixed = plan.fix_interval(t0, t1, 1.001);
        expected = count_expected_bits(rc);
    } while (expected < 0.995 * all_available_bits && (int64_t)(expected + 0.5) > (int64_t)(prev + 0.5));

    if (!under_fixed)
        yatz_log(h, YATZ_LOG_WARNING, "vbv-maxrate issue, qpmax or vbv-maxrate too low\n");
    for (int i = 0; i < rc->num_entries; i++)
        rc->entries_by_output[i]->expected_vbv_fill = rc->vbv_size - plan.fills[i];
    yatz_free(fills);
    return 0;
}

// The rate factor whose plan spends all_available_bits: a halving search.
int search_rate_factor(yatz_encoder* h, double all_available_bits, double* expected_out)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const int n = rc->num_entries;
    const int filter_size = (int)(p.rc.f_qblur * 4) | 1;
    double* qscale = (double*)yatz_malloc(n * (int)sizeof(double));
    double* blurred = filter_size > 1 ? (double*)yatz_malloc(n * (int)sizeof(double)) : qscale;
    if (!qscale || !blurred)
    {
        yatz_free(qscale);
        return -1;
    }

    double expected = 1;
    for (int i = 0; i < n; i++)
    {
        yatz_ratecontrol_entry* e = &rc->entries[i];
        const double q = yatz_get_qscale(h, e, 1.0, i);
        expected += yatz_bits_at_qscale(e, q);
        rc->last_qscale_by_type[e->slice_type] = q;
    }
    const double step_mult = all_available_bits / expected;
    const double base_cplx = rc->frame_mbs * (p.i_bframes ? 120.0 : 80.0);

    double rate_factor = 0;
    for (double step = 1e4 * step_mult; step > 1e-7 * step_mult; step *= 0.5)
    {
        rate_factor += step;
        expected = 0;
        rc->last_non_b_type = -1;
        Sweep sweep{ 1.0 };
        rc->p_qp_weight = 0;
        for (double& last : rc->last_qscale_by_type)
            last = pow(base_cplx, 1 - rc->qcompress) / rate_factor;
        for (int i = 0; i < n; i++)
        {
            qscale[i] = yatz_get_qscale(h, &rc->entries[i], rate_factor, -1);
            rc->last_qscale_by_type[rc->entries[i].slice_type] = qscale[i];
        }
        for (int i = n - 1; i >= 0; i--)
            qscale[i] = difference_limited(h, sweep, &rc->entries[i], i, qscale[i]);
        if (filter_size > 1)
            for (int i = 0; i < n; i++)
            {
                const int t = rc->entries[i].slice_type;
                double q = 0, sum = 0;
                for (int j = 0; j < filter_size; j++)
                {
                    const int idx = i + j - filter_size / 2;
                    if (idx < 0 || idx >= n || rc->entries[idx].slice_type != t)
                        continue;
                    const double d = idx - i;
                    const double c = p.rc.f_qblur == 0 ? 1.0 : exp(-d * d / (p.rc.f_qblur * p.rc.f_qblur));
                    q += qscale[idx] * c;
                    sum += c;
                }
                blurred[i] = q / sum;
            }
        for (int i = 0; i < n; i++)
        {
            yatz_ratecontrol_entry* e = &rc->entries[i];
            e->new_qscale = yatz_clip_qscale(h, e->slice_type, blurred[i]);
            yatz_assert(e->new_qscale >= 0);
            expected += yatz_bits_at_qscale(e, e->new_qscale);
        }
        if (expected > all_available_bits)
            rate_factor -= step;
    }
    if (blurred != qscale)
        yatz_free(blurred);
    yatz_free(qscale);
    *expected_out = expected;
    return 0;
}

// A finished frame of slice type t into its type's decayed sums of bits and
// expected bits.
void fold_finished_frame(double (&bits)[3], double (&expected)[3], int t, double frame_expected,
                         double frame_bits)
{
    bits[t] = bits[t] * kRecentDecay + frame_bits;
    expected[t] = expected[t] * kRecentDecay + frame_expected;
}

// Frames before frame number `coded` in coding order whose bits a P or I
// frame waits for before it plans. Frames started before any of their type
// finished were planned by the statistics' size model alone, which this
// pass's frames miss by a third and more (B frames by up to half their
// size again); with many frame threads most of a short stream started so,
// and near its end most of what is left is in flight at once, counted by
// ratios measured many QPs away. In those two stretches a frame therefore
// plans only once all but the last kFramesUnseen frames before it are done;
// between them the frame threads run as freely as before. Which frames a
// frame waits for follows from the frame numbers alone, never from timing:
// the stream stays the same run after run.
int known_before(const yatz_encoder* h, int coded)
{
    const int left = h->rc->num_entries - coded;
    if (h->i_thread_frames <= kFramesUnseen + 1 || (coded >= kOpeningFrames && left > kClosingFrames))
        return 0;
    return coded - kFramesUnseen;
}

} // namespace

double yatz_pass2_expected_bits(const yatz_ratecontrol_entry* e, double q)
{
    const double extra = e->slice_type == YATZ_SLICE_TYPE_B ? kExtraExponentB : kExtraExponent;
    return yatz_bits_at_qscale(e, q) * pow(std::max(q, 0.1) / e->first_pass_qscale, -extra);
}

void yatz_pass2_frame_finished(yatz_ratecontrol* rc, int t, double expected, double bits)
{
    fold_finished_frame(rc->recent_bits_by_type, rc->recent_expected_by_type, t, expected, bits);
}

double yatz_bits_at_qscale(const yatz_ratecontrol_entry* e, double q)
{
    q = std::max(q, 0.1);
    return (e->tex_bits + 0.1) * pow(e->first_pass_qscale / q, 1.1) +
           e->mv_bits * sqrt(std::max(e->first_pass_qscale, 1.0) / std::max(q, 1.0)) + e->misc_bits;
}

int yatz_init_pass2(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    double duration = 0;
    uint64_t all_const_bits = 0;
    for (int i = 0; i < rc->num_entries; i++)
    {
        duration += (double)rc->entries[i].duration;
        all_const_bits += (uint64_t)rc->entries[i].misc_bits;
    }
    const uint64_t all_available_bits = (uint64_t)(duration * tick_seconds(h) * p.rc.i_bitrate * 1000.0);
    if (all_available_bits < all_const_bits)
    {
        yatz_log(h, YATZ_LOG_ERROR, "requested bitrate is too low. estimated minimum is %d kbps\n",
                 (int)((double)all_const_bits * rc->fps / (rc->num_entries * 1000.0)));
        return -1;
    }
    const double available = (double)all_available_bits;

    blur_complexity(h);
    double expected;
    if (search_rate_factor(h, available, &expected) < 0)
        return -1;
    if (rc->vbv_active && vbv_pass(h, available) < 0)
        return -1;

    expected = count_expected_bits(rc);
    rc->planned_total_bits = expected;
    for (int i = 0; i < rc->num_entries; i++)
        rc->entries[i].coded_bits = -1;
    double from_here[3] = { 0, 0, 0 };
    for (int i = rc->num_entries - 1; i >= 0; i--)
    {
        yatz_ratecontrol_entry* k = rc->entries_by_output[i];
        k->planned_qscale = k->new_qscale;
        from_here[k->slice_type] += yatz_pass2_expected_bits(k, k->new_qscale);
        for (int t = 0; t < 3; t++)
            k->planned_from_here[t] = from_here[t];
    }
    if (fabs(expected / available - 1.0) <= 0.01)
        return 0;

    double qscale_sum = 0;
    for (int i = 0; i < rc->num_entries; i++)
        qscale_sum += rc->entries[i].new_qscale;
    const double avg = yatz_qscale2qp((float)(qscale_sum / rc->num_entries));
    if (expected > available || !rc->vbv_active)
        yatz_log(h, YATZ_LOG_WARNING, "Error: 2pass curve failed to converge\n");
    yatz_log(h, YATZ_LOG_WARNING, "target: %.2f kbit/s, expected: %.2f kbit/s, avg QP: %.4f\n", (double)p.rc.i_bitrate,
             expected * rc->fps / (rc->num_entries * 1000.0), avg);
    if (expected < available && avg < p.rc.i_qpmin + 2)
    {
        if (p.rc.i_qpmin > 0)
            yatz_log(h, YATZ_LOG_WARNING, "try reducing target bitrate or reducing qp_min (currently %d)\n",
                     p.rc.i_qpmin);
        else
            yatz_log(h, YATZ_LOG_WARNING, "try reducing target bitrate\n");
    }
    else if (expected > available && avg > p.rc.i_qpmax - 2)
    {
        if (p.rc.i_qpmax < YATZ_QP_MAX)
            yatz_log(h, YATZ_LOG_WARNING, "try increasing target bitrate or increasing qp_max (currently %d)\n",
                     p.rc.i_qpmax);
        else
            yatz_log(h, YATZ_LOG_WARNING, "try increasing target bitrate\n");
    }
    else if (!(rc->two_pass && rc->vbv_active))
        yatz_log(h, YATZ_LOG_WARNING, "internal error\n");
    return 0;
}

const yatz_ratecontrol_entry* yatz_pass2_checked_entry(yatz_encoder* h)
{
    const yatz_ratecontrol_entry* e = h->rc->cur_entry;
    const int t = h->sh.i_type;
    if (t != e->slice_type)
        yatz_log(h, YATZ_LOG_ERROR, "slice=%c but 2pass stats say %c\n", "PBI"[t], "PBI"[e->slice_type]);
    return e;
}

double yatz_pass2_frame_qscale(yatz_encoder* h, const yatz_ratecontrol_entry* e, double total_bits)
{
    yatz_ratecontrol* rc = h->rc;
    const int t = h->sh.i_type;
    // The plan's qscales all move by one factor, chosen so that the
    // frames still to come fill what the plan's total leaves after the
    // finished frames and the frames in flight. This pass codes a frame
    // in other sizes than the first pass's statistics predict (its
    // analysis is slower and finer): each slice type's recently finished
    // frames, judged at the qscale each was coded at, give the ratio that
    // scales that type's frames in flight and still to come. Counting the
    // frames in flight at their own qscales keeps a correction made
    // while many frames are in flight from being made again by each.
    //
    // Past the statistics' end the pass has gone over to constant QP
    // before a frame gets here; the bound only keeps the walk in the
    // entries.
    const int coded = std::min(h->i_frame, rc->num_entries);
    const int ended = std::min(h->stat.frame_count[0] + h->stat.frame_count[1] + h->stat.frame_count[2], coded);
    // Frames whose jobs are done though not yet ended count as finished:
    // which ones are is fixed by the frame numbers alone, not by timing.
    const int finished = std::max(ended, std::min(coded, known_before(h, coded)));
    double recent_bits[3], recent_expected[3];
    for (int i = 0; i < 3; i++)
    {
        recent_bits[i] = rc->recent_bits_by_type[i];
        recent_expected[i] = rc->recent_expected_by_type[i];
    }
    double planned_sum = rc->planned_bits_sum;
    if (finished > ended)
    {
        yatz_ratecontrol* rc0 = h->thread[0]->rc;
        pthread_mutex_lock(&rc0->coded_mutex);
        for (int i = std::max(ended, 0); i < finished; i++)
            while (rc->entries_by_output[i]->coded_bits < 0)
                pthread_cond_wait(&rc0->coded_cv, &rc0->coded_mutex);
        pthread_mutex_unlock(&rc0->coded_mutex);
        for (int i = std::max(ended, 0); i < finished; i++)
        {
            const yatz_ratecontrol_entry* f = rc->entries_by_output[i];
            const double expected = yatz_pass2_expected_bits(f, yatz_qp2qscale(f->qp_used));
            fold_finished_frame(recent_bits, recent_expected, f->slice_type, expected, f->coded_bits);
            planned_sum += expected;
            total_bits += f->coded_bits;
        }
    }
    const double pooled = planned_sum >= 1 ? total_bits / planned_sum : 1.0;
    double ratio[3];
    for (int i = 0; i < 3; i++)
        ratio[i] = recent_expected[i] >= 1 ? recent_bits[i] / recent_expected[i] : pooled;
    double in_flight = 0;
    for (int i = std::max(finished, 0); i < coded; i++)
    {
        const yatz_ratecontrol_entry* f = rc->entries_by_output[i];
        in_flight += ratio[f->slice_type] * yatz_pass2_expected_bits(f, yatz_qp2qscale(f->qp_used));
    }
    double still = 0;
    for (int i = 0; i < 3; i++)
        still += ratio[i] * e->planned_from_here[i];
    still = std::max(still, 1.0);
    const double left = rc->planned_total_bits - total_bits - in_flight;
    // Bits left over are spent only in the share the frames not yet started
    // have of all the frames not yet finished: the frames in flight were
    // counted at estimates this pass cannot check until they finish, and
    // near the end of a short stream coded with many frame threads the
    // whole surplus would otherwise go into its last few frames, at a
    // qscale far finer than any frame measured so far. Bits overspent are
    // taken back in full.
    double fill = left;
    if (left > still)
    {
        const double ahead = rc->num_entries - coded, flying = coded - finished;
        fill = still + (left - still) * ahead / std::max(ahead + flying, 1.0);
    }
    // Nothing left: as coarse as the plan can go in one step of a thousand,
    // which the qscale range then bounds.
    const double need = still / std::max(fill, 1e-3 * still);
    double q = e->planned_qscale * pow(need, 1.0 / (1.1 + kExtraExponent));
    rc->qp_without_vbv = yatz_qscale2qp((float)q);
    if (rc->vbv_active)
    {
        double size = yatz_bits_at_qscale(e, q);
        double room = rc->vbv_fill_planned + rc->vbv_rate_per_frame - size;
        const double fullness = e->expected_vbv_fill / rc->vbv_size;
        const double qmax = fullness < 0.05 ? rc->qscale_max[t]
                                            : std::min(std::max(q * (2 - fullness), e->new_qscale), rc->qscale_max[t]);
        while ((room < e->expected_vbv_fill / (1 + fullness) && q < qmax) || (room < 0 && q < rc->qscale_max[t]))
        {
            q *= 1.05;
            size = yatz_bits_at_qscale(e, q);
            room = rc->vbv_fill_planned + rc->vbv_rate_per_frame - size;
        }
        rc->frame_cost = yatz_rc_analyse_slice(h);
    }
    return std::min(std::max(q, rc->qscale_min[t]), rc->qscale_max[t]);
}

void yatz_ratecontrol_set_weights(yatz_encoder* h, yatz_frame* frm)
{
    if (h->param.analyse.i_weightp <= 0)
        return;
    const yatz_ratecontrol_entry* e = &h->rc->entries[frm->i_frame];
    auto install = [&](int plane, int denom) {
        yatz_weight* w = &frm->weight[0][plane];
        w->scale = e->weights[plane][0];
        w->log2_denom = denom;
        w->offset = e->weights[plane][1];
        h->mc.weight_cache(h, w);
    };
    if (e->weight_denoms[0] >= 0)
        install(0, e->weight_denoms[0]);
    if (e->weight_denoms[1] >= 0)
    {
        install(1, e->weight_denoms[1]);
        install(2, e->weight_denoms[1]);
    }
}
