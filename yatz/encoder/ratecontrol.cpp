// Rate control at constant QP: one record per thread context carved from
// one block, the zones with their text syntax, the frame QP by slice type
// with zone offsets and forced QPs, the macroblock QP with its adaptive
// offsets, the per-row and per-frame accounting and the copies between the
// records of frame and slice threads.
#include "yatz/encoder/ratecontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBdOffset = 6 * (YATZ_BIT_DEPTH - 8);
constexpr int kQpLimit = 51 + kBdOffset + 18;
constexpr int kQpSpecMax = 51 + kBdOffset;

template <typename T>
T clip3(T v, T lo, T hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void predictor_init(yatz_size_predictor* p, float min_coeff, float coeff)
{
    p->min_coeff = min_coeff;
    p->coeff = coeff;
    p->count = 1.0f;
    p->decay = 0.5f;
    p->offset = 0.0f;
}

// Parses the zones text into rc->zones[1..]; 0, or -1 after the message.
int parse_zones(yatz_encoder* h, yatz_zone* zones, int count, const char* text)
{
    char* copy = (char*)yatz_malloc((int)strlen(text) + 1);
    if (!copy)
        return -1;
    strcpy(copy, text);
    int ret = 0;
    char* zone_text = copy;
    for (int i = 0; i < count && ret == 0; i++)
    {
        char* next = strchr(zone_text, '/');
        if (next)
            *next++ = 0;
        yatz_zone* z = &zones[i];
        z->f_bitrate_factor = 1;
        z->param = nullptr;
        int len = 0;
        if (sscanf(zone_text, "%d,%d,q=%d%n", &z->i_start, &z->i_end, &z->i_qp, &len) >= 3)
            z->b_force_qp = 1;
        else if (sscanf(zone_text, "%d,%d,b=%f%n", &z->i_start, &z->i_end, &z->f_bitrate_factor, &len) >= 3)
            z->b_force_qp = 0;
        else if (sscanf(zone_text, "%d,%d%n", &z->i_start, &z->i_end, &len) >= 2)
            z->b_force_qp = 0;
        else
        {
            yatz_log(h, YATZ_LOG_ERROR, "invalid zone: \"%s\"\n", zone_text);
            ret = -1;
            break;
        }
        char* rest = zone_text + len;
        if (*rest)
        {
            z->param = (yatz_param*)yatz_malloc(sizeof(yatz_param));
            if (!z->param)
            {
                ret = -1;
                break;
            }
            memcpy(z->param, &h->param, sizeof(yatz_param));
            z->param->pf_release = yatz_free;
            char* save = nullptr;
            for (char* item = strtok_r(rest, ",", &save); item; item = strtok_r(nullptr, ",", &save))
            {
                char* value = strchr(item, '=');
                if (value)
                    *value++ = 0;
                if (yatz_param_parse(z->param, item, value))
                {
                    yatz_log(h, YATZ_LOG_ERROR, "invalid zone param: %s = %s\n", item, value ? value : "(null)");
                    ret = -1;
                    break;
                }
            }
        }
        zone_text = next ? next : zone_text + strlen(zone_text);
    }
    yatz_free(copy);
    return ret;
}

// Frees the zones' parameter copies and the array.
void free_zones(yatz_zone* zones, int count)
{
    if (!zones)
        return;
    yatz_param* fallback = zones[0].param;
    for (int i = 1; i < count; i++)
        if (zones[i].param && zones[i].param != fallback && zones[i].param->pf_release)
            zones[i].param->pf_release(zones[i].param);
    yatz_free(fallback);
    yatz_free(zones);
}

// The fallback zone, then the caller's or parsed zones; 0, or -1 after the
// message.
int init_zones(yatz_encoder* h, yatz_ratecontrol* rc)
{
    yatz_param& p = h->param;
    int count = p.rc.i_zones;
    yatz_zone* user = p.rc.zones;
    yatz_zone* parsed = nullptr;
    if (p.rc.psz_zones && !p.rc.i_zones)
    {
        count = 1;
        for (const char* c = p.rc.psz_zones; *c; c++)
            count += *c == '/';
        parsed = (yatz_zone*)yatz_malloc(count * (int)sizeof(yatz_zone));
        if (!parsed)
            return -1;
        memset(parsed, 0, count * sizeof(yatz_zone));
        if (parse_zones(h, parsed, count, p.rc.psz_zones) < 0)
        {
            for (int i = 0; i < count; i++)
                if (parsed[i].param)
                    yatz_free(parsed[i].param);
            yatz_free(parsed);
            return -1;
        }
        user = parsed;
    }

    int ret = 0;
    for (int i = 0; i < count && ret == 0; i++)
    {
        const yatz_zone& z = user[i];
        if (z.i_start < 0 || z.i_start > z.i_end)
        {
            yatz_log(h, YATZ_LOG_ERROR, "invalid zone: start=%d end=%d\n", z.i_start, z.i_end);
            ret = -1;
        }
        else if (!z.b_force_qp && z.f_bitrate_factor <= 0)
        {
            yatz_log(h, YATZ_LOG_ERROR, "invalid zone: bitrate_factor=%f\n", z.f_bitrate_factor);
            ret = -1;
        }
    }

    if (ret == 0 && count > 0)
    {
        rc->zone_count = count + 1;
        rc->zones = (yatz_zone*)yatz_malloc(rc->zone_count * (int)sizeof(yatz_zone));
        yatz_param* fallback = rc->zones ? (yatz_param*)yatz_malloc(sizeof(yatz_param)) : nullptr;
        if (!fallback)
        {
            yatz_free(rc->zones);
            rc->zones = nullptr;
            rc->zone_count = 0;
            ret = -1;
        }
        else
        {
            memcpy(fallback, &h->param, sizeof(yatz_param));
            fallback->pf_release = nullptr;
            yatz_zone& z0 = rc->zones[0];
            z0.i_start = 0;
            z0.i_end = INT32_MAX;
            z0.b_force_qp = 0;
            z0.i_qp = 0;
            z0.f_bitrate_factor = 1;
            z0.param = fallback;
            for (int i = 0; i < count; i++)
            {
                rc->zones[i + 1] = user[i];
                if (!rc->zones[i + 1].param)
                    rc->zones[i + 1].param = fallback;
            }
        }
    }
    if (parsed && ret < 0)
        for (int i = 0; i < count; i++)
            if (parsed[i].param)
                yatz_free(parsed[i].param);
    yatz_free(parsed);
    return ret;
}

} // namespace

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

float yatz_qp2qscale(float qp)
{
    return 0.85f * powf(2.0f, (qp - (12.0f + kBdOffset)) / 6.0f);
}

float yatz_qscale2qp(float qscale)
{
    return (12.0f + kBdOffset) + 6.0f * log2f(qscale * 1.1764705f);
}

int yatz_ratecontrol_new(yatz_encoder* h)
{
    yatz_param& p = h->param;
    const int threads = p.i_threads;
    yatz_ratecontrol* rc = (yatz_ratecontrol*)yatz_malloc(threads * (int)sizeof(yatz_ratecontrol));
    if (!rc)
        return -1;
    memset((void*)rc, 0, threads * sizeof(yatz_ratecontrol));
    h->rc = rc;

    rc->abr_active = p.rc.i_method != YATZ_RC_CQP && !p.rc.b_stat_read;
    rc->two_pass = p.rc.i_method == YATZ_RC_ABR && p.rc.b_stat_read;
    rc->fps = p.i_fps_num && p.i_fps_den ? (double)((float)p.i_fps_num / p.i_fps_den) : 25.0;
    if (p.rc.b_mbtree)
    {
        p.rc.f_pbratio = 1;
        rc->qcompress = 1;
    }
    else
        rc->qcompress = p.rc.f_qcomp;
    rc->target_bps = p.rc.i_bitrate * (p.i_avcintra_class ? 1024.0 : 1000.0);
    rc->rate_tolerance = p.rc.f_ratetol;
    rc->frame_mbs = h->mb.i_mb_count;
    rc->last_non_b_type = -1;
    rc->window_decay = 1.0;

    if (p.rc.i_method == YATZ_RC_CRF && p.rc.b_stat_read)
    {
        yatz_log(h, YATZ_LOG_ERROR, "constant rate-factor is incompatible with 2pass.\n");
        yatz_ratecontrol_delete(h);
        return -1;
    }
    if (rc->rate_tolerance < 0.01f) // the setting is a float: 0.01 given is kept
    {
        yatz_log(h, YATZ_LOG_WARNING, "bitrate tolerance too small, using .01\n");
        rc->rate_tolerance = 0.01;
    }
    h->b_variable_qp = rc->vbv_active || p.rc.i_aq_mode;

    const float qp_initial = p.rc.i_method == YATZ_RC_CRF ? p.rc.f_crf + kBdOffset : 24.0f + kBdOffset;
    rc->ip_qp_offset = 6.0f * log2f(p.rc.f_ipratio);
    rc->pb_qp_offset = 6.0f * log2f(p.rc.f_pbratio);
    rc->const_qp[YATZ_SLICE_TYPE_P] = p.rc.i_qp;
    rc->const_qp[YATZ_SLICE_TYPE_I] = clip3((int)(p.rc.i_qp - rc->ip_qp_offset + 0.5), 0, kQpLimit);
    rc->const_qp[YATZ_SLICE_TYPE_B] = clip3((int)(p.rc.i_qp + rc->pb_qp_offset + 0.5), 0, kQpLimit);
    h->i_rc_ip_offset = (int)(rc->ip_qp_offset + 0.5);
    rc->qscale_step = pow(2.0, p.rc.i_qpstep / 6.0);
    rc->last_qscale = yatz_qp2qscale(26.0f + kBdOffset);

    const int sets = p.i_threads * p.b_sliced_threads + 1;
    rc->frame_predictors = (yatz_size_predictor*)yatz_malloc((sets * 5 + 1) * (int)sizeof(yatz_size_predictor));
    if (!rc->frame_predictors)
    {
        yatz_ratecontrol_delete(h);
        return -1;
    }
    rc->b_from_p_predictor = rc->frame_predictors + sets * 5;
    static const float pred_coeff_table[3] = { 1.0f, 1.0f, 1.5f };
    for (int t = 0; t < 3; t++)
    {
        rc->last_qscale_by_type[t] = yatz_qp2qscale(qp_initial);
        rc->qscale_min[t] = yatz_qp2qscale((float)p.rc.i_qpmin);
        rc->qscale_max[t] = yatz_qp2qscale((float)p.rc.i_qpmax);
        for (int s = 0; s < sets; s++)
            predictor_init(&rc->frame_predictors[s * 5 + t], pred_coeff_table[t] / 2, pred_coeff_table[t]);
        predictor_init(&rc->row_predictor_sets[t][0], 0.0625f, 0.25f);
        predictor_init(&rc->row_predictor_sets[t][1], 0.0625f, 0.25f);
    }
    for (int s = 0; s < sets; s++)
        for (int t = 3; t < 5; t++)
            memset(&rc->frame_predictors[s * 5 + t], 0, sizeof(yatz_size_predictor));
    predictor_init(rc->b_from_p_predictor, 0.25f, 0.5f);

    if (init_zones(h, rc) < 0)
    {
        yatz_log(h, YATZ_LOG_ERROR, "failed to parse zones\n");
        yatz_ratecontrol_delete(h);
        return -1;
    }

    for (int i = 1; i < threads; i++)
    {
        yatz_encoder* t = h->thread[i];
        rc[i] = rc[0];
        if (!t)
            continue;
        t->rc = &rc[i];
        memcpy(&t->param, &h->param, sizeof(yatz_param));
        t->b_variable_qp = h->b_variable_qp;
        t->i_rc_ip_offset = h->i_rc_ip_offset;
    }
    return 0;
}

yatz_zone* yatz_ratecontrol_get_zone(yatz_encoder* h, int n)
{
    const yatz_ratecontrol* rc = h->rc;
    for (int i = rc->zone_count - 1; i >= 0; i--)
    {
        yatz_zone* z = &rc->zones[i];
        if (n >= z->i_start && n <= z->i_end)
            return z;
    }
    return nullptr;
}

void yatz_ratecontrol_zone_init(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    yatz_zone* z = yatz_ratecontrol_get_zone(h, h->fenc->i_frame);
    if (z && (!rc->active_zone || z->param != rc->active_zone->param))
        yatz_encoder_reconfig_apply(h, z->param);
    rc->active_zone = z;
}

void yatz_ratecontrol_start(yatz_encoder* h, int forced_qp, int overhead)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const int type = h->sh.i_type;
    yatz_zone* zone = yatz_ratecontrol_get_zone(h, h->fenc->i_frame);
    (void)overhead; // only a VBV plan subtracts it, and constant QP has none

    if (type != YATZ_SLICE_TYPE_B)
        rc->b_run = h->fenc->i_bframes;

    float q;
    if (type == YATZ_SLICE_TYPE_B && h->fdec->b_kept_as_ref)
        q = (float)((rc->const_qp[YATZ_SLICE_TYPE_B] + rc->const_qp[YATZ_SLICE_TYPE_P]) / 2);
    else
        q = (float)rc->const_qp[type];
    if (zone)
    {
        if (zone->b_force_qp)
            q += zone->i_qp - rc->const_qp[YATZ_SLICE_TYPE_P];
        else
            q -= 6 * log2f(zone->f_bitrate_factor);
    }
    if (forced_qp)
        q = (float)(forced_qp - 1);
    q = clip3(q, (float)p.rc.i_qpmin, (float)p.rc.i_qpmax);

    rc->qp_acc_rc = rc->qp_acc_rc_saved = 0;
    rc->qp_acc_aq = rc->qp_acc_aq_saved = 0;
    rc->qp_cur = q;
    h->fdec->f_qp_avg_rc = q;
    h->fdec->f_qp_avg_aq = q;

    rc->p_qp_accum = rc->p_qp_accum * 0.95 + q + (type == YATZ_SLICE_TYPE_I ? rc->ip_qp_offset : 0);
    rc->p_qp_weight = rc->p_qp_weight * 0.95 + 1;
    if (type != YATZ_SLICE_TYPE_B)
        rc->last_non_b_type = type;
}

int yatz_ratecontrol_qp(yatz_encoder* h)
{
    return clip3((int)(h->rc->qp_cur + 0.5f), h->param.rc.i_qpmin, h->param.rc.i_qpmax);
}

int yatz_ratecontrol_mb_qp(yatz_encoder* h)
{
    float q = h->rc->qp_cur;
    if (h->param.rc.i_aq_mode)
    {
        const int xy = h->mb.i_mb_xy;
        float offset = h->fdec->b_kept_as_ref ? h->fenc->f_qp_offset[xy] : h->fenc->f_qp_offset_aq[xy];
        if (q > kQpSpecMax)
            offset *= (kQpLimit - q) * 0.055555556f;
        q += offset;
    }
    return clip3((int)(q + 0.5f), h->param.rc.i_qpmin, h->param.rc.i_qpmax);
}

int yatz_ratecontrol_mb(yatz_encoder* h, int bits)
{
    yatz_ratecontrol* rc = h->rc;
    const int y = h->mb.i_mb_y;
    h->fdec->i_row_bits[y] += bits;
    rc->qp_acc_aq += h->mb.i_qp;
    if (h->mb.i_mb_x != h->mb.i_mb_width - 1)
        return 0;
    rc->qp_acc_rc += rc->qp_cur * h->mb.i_mb_width;
    // Rows are only re-planned under a VBV, which constant QP never has.
    rc->qp_acc_rc_saved = rc->qp_acc_rc;
    rc->qp_acc_aq_saved = rc->qp_acc_aq;
    return 0;
}

int yatz_ratecontrol_end(yatz_encoder* h, int bits, int* filler)
{
    yatz_ratecontrol* rc = h->rc;
    yatz_frame_stats& st = h->stat_frame;
    const int* n = st.i_mb_count;
    st.mb_count_skip = n[YATZ_P_SKIP] + n[YATZ_B_SKIP];
    st.mb_count_i = n[YATZ_I_4x4] + n[YATZ_I_8x8] + n[YATZ_I_16x16];
    st.mb_count_p = n[YATZ_P_L0] + n[YATZ_P_8x8];
    for (int type = YATZ_B_DIRECT; type <= YATZ_B_BI_BI; type++)
        st.mb_count_p += n[type];

    rc->qp_acc_rc /= rc->frame_mbs;
    h->fdec->f_qp_avg_rc = rc->qp_acc_rc;
    h->fdec->f_qp_avg_aq = (float)rc->qp_acc_aq / rc->frame_mbs;
    h->fdec->f_crf_avg = h->param.rc.f_crf + h->fdec->f_qp_avg_rc - rc->qp_without_vbv;

    if (h->b_variable_qp && h->sh.i_type == YATZ_SLICE_TYPE_B)
    {
        rc->b_run_bits += bits;
        if (h->fenc->b_last_minigop_bframe && rc->b_run)
        {
            const yatz_frame* next = h->fref[1][h->i_ref[1] - 1];
            yatz_predictor_update(rc->b_from_p_predictor, yatz_qp2qscale(h->fdec->f_qp_avg_rc),
                                  (float)next->i_satd, (float)(rc->b_run_bits / rc->b_run));
            rc->b_run_bits = 0;
        }
    }

    // The buffer model: context 0's predictors learn the frame's size.
    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    if (rc->frame_cost >= rc->frame_mbs)
        yatz_predictor_update(&rc0->frame_predictors[h->sh.i_type], yatz_qp2qscale(h->fdec->f_qp_avg_rc),
                              (float)rc->frame_cost, (float)bits);
    *filler = 0;
    return 0;
}

void yatz_ratecontrol_summary(yatz_encoder* h)
{
    const yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    if (!rc->abr_active || p.rc.i_method != YATZ_RC_ABR || rc->window_decay <= 0.9999)
        return;
    const double base = rc->frame_mbs * (p.i_bframes ? 120.0 : 80.0);
    const double tree_offset = p.rc.b_mbtree ? (1.0 - p.rc.f_qcomp) * 13.5 : 0.0;
    const double q = pow(base, 1.0 - rc->qcompress) * rc->complexity_ratio_sum / rc->target_bits_window;
    yatz_log(h, YATZ_LOG_INFO, "final ratefactor: %.2f\n", yatz_qscale2qp((float)q) - tree_offset - kBdOffset);
}

void yatz_ratecontrol_delete(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    if (!rc)
        return;
    yatz_free(rc->frame_predictors);
    free_zones(rc->zones, rc->zone_count);
    yatz_free(rc);
    h->rc = nullptr;
}

void yatz_thread_sync_ratecontrol(yatz_encoder* cur, yatz_encoder* prev, yatz_encoder* next)
{
    if (cur != prev)
    {
        yatz_ratecontrol* d = cur->rc;
        const yatz_ratecontrol* s = prev->rc;
        d->p_qp_accum = s->p_qp_accum;
        d->p_qp_weight = s->p_qp_weight;
        d->frame_cost = s->frame_cost;
        d->last_rate_eq = s->last_rate_eq;
        memcpy(d->last_qscale_by_type, s->last_qscale_by_type, sizeof(d->last_qscale_by_type));
        d->last_non_b_type = s->last_non_b_type;
        d->recent_complexity_sum = s->recent_complexity_sum;
        d->recent_complexity_count = s->recent_complexity_count;
        d->b_run = s->b_run;
        d->active_zone = s->active_zone;
        d->target_bps = s->target_bps;
        d->vbv_size = s->vbv_size;
        d->vbv_rate_per_frame = s->vbv_rate_per_frame;
        d->vbv_max_bps = s->vbv_max_bps;
        d->vbv_one_frame = s->vbv_one_frame;
        d->window_decay = s->window_decay;
        d->crf_divisor = s->crf_divisor;
        d->crf_max_step = s->crf_max_step;
    }
    if (cur != next)
    {
        yatz_ratecontrol* d = next->rc;
        const yatz_ratecontrol* s = cur->rc;
        d->b_run_bits = s->b_run_bits;
        d->complexity_ratio_sum = s->complexity_ratio_sum;
        d->planned_bits_sum = s->planned_bits_sum;
        d->filler_bits_total = s->filler_bits_total;
        d->target_bits_window = s->target_bits_window;
        d->cpb_removal_delay_init = s->cpb_removal_delay_init;
        d->cpb_removal_delay_offset = s->cpb_removal_delay_offset;
        d->first_au_removal_time = s->first_au_removal_time;
        d->last_final_arrival = s->last_final_arrival;
    }
}

void yatz_threads_distribute_ratecontrol(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const int type = h->sh.i_type;
    const float qscale = yatz_qp2qscale(rc->qp_cur);
    const int n = h->param.i_threads;
    for (int i = 0; i < n; i++)
    {
        yatz_encoder* t = h->thread[i];
        yatz_ratecontrol* tr = t->rc;
        if (t != h)
            memcpy((void*)tr, rc, offsetof(yatz_ratecontrol, row_predictors));
        tr->row_predictors = tr->row_predictor_sets[type];
        if (rc->vbv_active && rc->frame_bits_planned)
        {
            int cost = 0;
            for (int y = t->i_threadslice_start; y < t->i_threadslice_end; y++)
                cost += h->fdec->i_row_satd[y];
            tr->slice_bits_planned = yatz_predictor_estimate(&rc->frame_predictors[(i + 1) * 5 + type], qscale,
                                                             (float)cost);
        }
        else
            tr->slice_bits_planned = 0;
    }
    if (rc->vbv_active && rc->frame_bits_planned)
    {
        auto normalise = [&] {
            double total = 0;
            for (int i = 0; i < n; i++)
                total += h->thread[i]->rc->slice_bits_planned;
            for (int i = 0; i < n; i++)
                h->thread[i]->rc->slice_bits_planned *= rc->frame_bits_planned / total;
        };
        normalise();
        if (rc->vbv_one_frame)
        {
            for (int i = 0; i < n; i++)
            {
                yatz_encoder* t = h->thread[i];
                const float err = clip3(1.0f / (t->i_threadslice_end - t->i_threadslice_start), 0.05f, 0.25f);
                t->rc->slice_bits_planned += 2 * err * rc->frame_bits_planned;
            }
            normalise();
        }
        for (int i = 0; i < n; i++)
            h->thread[i]->rc->frame_bits_estimate = (float)h->thread[i]->rc->slice_bits_planned;
    }
}

void yatz_threads_merge_ratecontrol(yatz_encoder* h)
{
    // Frame-size predictors of the slices learn only under a VBV, which
    // constant QP never has; the QP sums are folded into this context's.
    yatz_ratecontrol* rc = h->rc;
    for (int i = 1; i < h->param.i_threads; i++)
    {
        const yatz_ratecontrol* t = h->thread[i]->rc;
        rc->qp_acc_rc += t->qp_acc_rc;
        rc->qp_acc_aq += t->qp_acc_aq;
    }
}
