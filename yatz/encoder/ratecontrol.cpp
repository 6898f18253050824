// Rate control: one record per thread context carved from one block, the
// zones with their text syntax, the frame QP (constant by slice type, or
// from the rate equation for a rate factor or a bitrate, bounded by the VBV
// plan), the macroblock QP with its adaptive offsets and the row re-planning,
// the frame end with the buffer model, filler and HRD timing, and the copies
// between the records of frame and slice threads.
#include "yatz/encoder/ratecontrol.h"

#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/ratecontrol_pass2.h"
#include "yatz/encoder/ratecontrol_qscale.h"
#include "yatz/encoder/ratecontrol_stats.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/slicetype.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// A decimal integer of 32 bits at *s, its end into *s; false when there is
// none or it does not fit (sscanf's %d has no defined result then).
bool zone_int(const char** s, int* v)
{
    char* end;
    errno = 0;
    const long long x = strtoll(*s, &end, 10);
    if (end == *s || errno == ERANGE || x < INT_MIN || x > INT_MAX)
        return false;
    *v = (int)x;
    *s = end;
    return true;
}

// "first,last", then ",q=QP" or ",b=factor", each number ending where the
// next ',' or the text ends: the length read, or -1 when the zone does not
// start that way. Trailing characters glued to a number ("q=2x") make the
// zone malformed instead of being taken for an option name.
int zone_head(const char* text, yatz_zone* z)
{
    const char* s = text;
    if (!zone_int(&s, &z->i_start) || *s++ != ',' || !zone_int(&s, &z->i_end))
        return -1;
    z->b_force_qp = 0;
    if (!strncmp(s, ",q=", 3))
    {
        s += 3;
        if (!zone_int(&s, &z->i_qp))
            return -1;
        z->b_force_qp = 1;
    }
    else if (!strncmp(s, ",b=", 3))
    {
        char* end;
        z->f_bitrate_factor = strtof(s + 3, &end);
        if (end == s + 3)
            return -1;
        s = end;
    }
    if (*s && *s != ',')
        return -1;
    return (int)(s - text);
}

// A zone's text settings (file names, the zones text) are none that
// reconfiguration takes; the fresh copies its parsing made are freed at once
// and the encoder's texts put back, since the zone's record is released
// alone.
void drop_zone_texts(yatz_param* zone, const yatz_param* base)
{
    char** const mine[] = { &zone->psz_cqmfile, &zone->psz_dump_yuv, &zone->psz_opencl_clbin,
                            &zone->rc.psz_zones, &zone->rc.psz_stat_out, &zone->rc.psz_stat_in };
    char* const theirs[] = { base->psz_cqmfile, base->psz_dump_yuv, base->psz_opencl_clbin,
                             base->rc.psz_zones, base->rc.psz_stat_out, base->rc.psz_stat_in };
    for (size_t i = 0; i < sizeof(theirs) / sizeof(theirs[0]); i++)
        if (*mine[i] != theirs[i])
        {
            free(*mine[i]);
            *mine[i] = theirs[i];
        }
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
        const int len = zone_head(zone_text, z);
        if (len < 0)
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
                const int parsed = yatz_param_parse(z->param, item, value);
                drop_zone_texts(z->param, &h->param);
                if (parsed)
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
        else if (!z.b_force_qp && !(z.f_bitrate_factor > 0 && std::isfinite(z.f_bitrate_factor)))
        {
            yatz_log(h, YATZ_LOG_ERROR, "invalid zone: bitrate_factor=%f\n", z.f_bitrate_factor);
            ret = -1;
        }
        // A forced QP outside the coded range would reach the QP sums of
        // rate control unclipped (INT_MIN overflows them).
        else if (z.b_force_qp && (z.i_qp < 0 || z.i_qp > YATZ_QP_MAX))
        {
            yatz_log(h, YATZ_LOG_ERROR, "invalid zone: qp=%d\n", z.i_qp);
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


namespace {

int bit_length(uint32_t x)
{
    return x ? 32 - __builtin_clz(x) : 0;
}

int trailing_zeros(uint64_t x)
{
    return x ? __builtin_ctzll(x) : 0;
}

double rate_base(const yatz_ratecontrol* rc, const yatz_param& p)
{
    return rc->frame_mbs * (p.i_bframes ? 120.0 : 80.0);
}

double tree_offset(const yatz_param& p)
{
    return p.rc.b_mbtree ? (1.0 - p.rc.f_qcomp) * 13.5 : 0.0;
}

} // namespace

void yatz_ratecontrol_init_reconfigurable(yatz_encoder* h, int init)
{
    yatz_ratecontrol* rc = h->rc;
    yatz_param& p = h->param;
    yatz_sps* sps = h->sps;
    if (!init && rc->two_pass)
        return;
    if (p.rc.i_method == YATZ_RC_CRF)
        rc->crf_divisor = pow(rate_base(rc, p), 1.0 - rc->qcompress) /
                          yatz_qp2qscale((float)(p.rc.f_crf + tree_offset(p) + kBdOffset));
    if (p.rc.i_vbv_maxrate <= 0 || p.rc.i_vbv_bufsize <= 0)
        return;
    if (rc->vbv_cbr)
        p.rc.i_vbv_maxrate = p.rc.i_bitrate;
    if (p.rc.i_vbv_bufsize < (int)(p.rc.i_vbv_maxrate / rc->fps))
    {
        p.rc.i_vbv_bufsize = (int)(p.rc.i_vbv_maxrate / rc->fps);
        yatz_log(h, YATZ_LOG_WARNING, "VBV buffer size cannot be smaller than one frame, using %d kbit\n",
                 p.rc.i_vbv_bufsize);
    }
    const int kbit = p.i_avcintra_class ? 1024 : 1000;
    int64_t buffer = (int64_t)p.rc.i_vbv_bufsize * kbit;
    int64_t rate = (int64_t)p.rc.i_vbv_maxrate * kbit;
    if (p.i_nal_hrd)
    {
        if (!init)
        {
            yatz_log(h, YATZ_LOG_WARNING, "VBV parameters cannot be changed when NAL HRD is in use\n");
            return;
        }
        sps->cpb_cnt = 1;
        sps->cbr_hrd = p.i_nal_hrd == YATZ_NAL_HRD_CBR;
        sps->time_offset_length = 0;
        sps->bit_rate_scale = clip3(trailing_zeros((uint64_t)rate) - 6, 0, 15);
        sps->bit_rate_value = (int)(rate >> (sps->bit_rate_scale + 6));
        rate = (int64_t)sps->bit_rate_value << (sps->bit_rate_scale + 6);
        sps->cpb_size_scale = clip3(trailing_zeros((uint64_t)buffer) - 4, 0, 15);
        sps->cpb_size_value = (int)(buffer >> (sps->cpb_size_scale + 4));
        buffer = (int64_t)sps->cpb_size_value << (sps->cpb_size_scale + 4);
        const double ticks = 0.5 * sps->time_scale / sps->num_units_in_tick;
        const uint32_t max_cpb_output_delay = (uint32_t)std::min(p.i_keyint * ticks, 2147483647.0);
        const uint32_t max_dpb_output_delay = (uint32_t)(sps->max_dec_frame_buffering * ticks);
        const uint32_t max_delay = (uint32_t)(90000.0 * (double)buffer / (double)rate + 0.5);
        sps->initial_cpb_removal_delay_length = 2 + clip3(bit_length(max_delay), 4, 22);
        sps->cpb_removal_delay_length = clip3(bit_length(max_cpb_output_delay), 4, 31);
        sps->dpb_output_delay_length = clip3(bit_length(max_dpb_output_delay), 4, 31);
    }
    sps->bit_rate_unscaled = (int)rate;
    sps->cpb_size_unscaled = (int)buffer;
    if (rc->vbv_cbr)
        rc->target_bps = (double)p.rc.i_bitrate * kbit;
    rc->vbv_rate_per_frame = rate / rc->fps;
    rc->vbv_max_bps = (double)rate;
    rc->vbv_size = (double)buffer;
    rc->vbv_one_frame = rc->vbv_rate_per_frame * 1.1 > rc->vbv_size;
    rc->window_decay = 1.0 - (rc->vbv_rate_per_frame / rc->vbv_size) * 0.5 *
                                 std::max(0.0, 1.5 - rc->vbv_rate_per_frame * rc->fps / rc->target_bps);
    if (p.rc.i_method == YATZ_RC_CRF && p.rc.f_crf_max != 0)
    {
        rc->crf_max_step = p.rc.f_crf_max - p.rc.f_crf;
        if (rc->crf_max_step <= 0)
        {
            yatz_log(h, YATZ_LOG_WARNING, "CRF max must be greater than CRF\n");
            rc->crf_max_step = 0;
        }
    }
    if (init)
    {
        if (p.rc.f_vbv_init > 1)
            p.rc.f_vbv_init = clip3(p.rc.f_vbv_init / p.rc.i_vbv_bufsize, 0.0f, 1.0f);
        p.rc.f_vbv_init = (float)clip3(std::max((double)p.rc.f_vbv_init, rc->vbv_rate_per_frame / rc->vbv_size),
                                       0.0, 1.0);
        rc->vbv_fill_exact = rc->vbv_fill_exact_min =
            (int64_t)(sps->time_scale * rc->vbv_size * p.rc.f_vbv_init);
        rc->vbv_active = 1;
        rc->vbv_cbr = !rc->two_pass && p.rc.i_method == YATZ_RC_ABR && p.rc.i_vbv_maxrate <= p.rc.i_bitrate;
    }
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
    rc->coded_mutex = PTHREAD_MUTEX_INITIALIZER;
    rc->coded_cv = PTHREAD_COND_INITIALIZER;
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
    yatz_ratecontrol_init_reconfigurable(h, 1);
    if (p.i_nal_hrd)
    {
        uint64_t den = (uint64_t)h->sps->bit_rate_unscaled * h->sps->time_scale;
        uint64_t num = 90000;
        yatz_reduce_fraction64(&num, &den);
        rc->hrd_denominator = 90000 / num;
        const double bits = log2((double)num) + log2((double)h->sps->time_scale) +
                            log2((double)h->sps->cpb_size_unscaled);
        if (bits >= 63)
        {
            yatz_log(h, YATZ_LOG_ERROR, "HRD with very large timescale and bufsize not supported\n");
            yatz_ratecontrol_delete(h);
            return -1;
        }
    }
    if (rc->rate_tolerance < 0.01f) // the setting is a float: 0.01 given is kept
    {
        yatz_log(h, YATZ_LOG_WARNING, "bitrate tolerance too small, using .01\n");
        rc->rate_tolerance = 0.01;
    }
    h->b_variable_qp = rc->vbv_active || p.rc.i_aq_mode;

    const float qp_initial = p.rc.i_method == YATZ_RC_CRF ? p.rc.f_crf + kBdOffset : 24.0f + kBdOffset;
    if (rc->abr_active)
    {
        rc->p_qp_weight = 0.01;
        rc->p_qp_accum = 0.01 * qp_initial;
        rc->complexity_ratio_sum = 0.01 * pow(700000.0, rc->qcompress) * sqrt((double)rc->frame_mbs);
        rc->target_bits_window = rc->target_bps / rc->fps;
        rc->last_non_b_type = YATZ_SLICE_TYPE_I;
    }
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
    // The lowest coefficient an update may set is 1/32 of the starting one
    // (half of it would keep cheap B-frames and skip-heavy content planned at
    // several times their size, and the plan undershoots the rate by the
    // same amount).
    static const float pred_coeff_table[3] = { 1.0f, 1.0f, 1.5f };
    const float kMinCoeffShare = 1.0f / 32;
    for (int t = 0; t < 3; t++)
    {
        rc->last_qscale_by_type[t] = yatz_qp2qscale(qp_initial);
        rc->qscale_min[t] = yatz_qp2qscale((float)p.rc.i_qpmin);
        rc->qscale_max[t] = yatz_qp2qscale((float)p.rc.i_qpmax);
        for (int s = 0; s < sets; s++)
            predictor_init(&rc->frame_predictors[s * 5 + t], pred_coeff_table[t] * kMinCoeffShare,
                           pred_coeff_table[t]);
        predictor_init(&rc->row_predictor_sets[t][0], 0.0625f, 0.25f);
        predictor_init(&rc->row_predictor_sets[t][1], 0.0625f, 0.25f);
    }
    for (int s = 0; s < sets; s++)
        for (int t = 3; t < 5; t++)
            memset(&rc->frame_predictors[s * 5 + t], 0, sizeof(yatz_size_predictor));
    predictor_init(rc->b_from_p_predictor, 0.5f * kMinCoeffShare, 0.5f);

    if (init_zones(h, rc) < 0)
    {
        yatz_log(h, YATZ_LOG_ERROR, "failed to parse zones\n");
        yatz_ratecontrol_delete(h);
        return -1;
    }
    if (yatz_ratecontrol_stats_init(h) < 0)
    {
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

void yatz_ratecontrol_zone_init(yatz_encoder* h, int (*reconfigure)(yatz_encoder* h, yatz_param* param))
{
    yatz_ratecontrol* rc = h->rc;
    yatz_zone* z = yatz_ratecontrol_get_zone(h, h->fenc->i_frame);
    if (z && (!rc->active_zone || z->param != rc->active_zone->param))
        reconfigure(h, z->param);
    rc->active_zone = z;
}

namespace {

// Visits the other frame threads that are coding a frame, starting after
// this one, with each one's record. Which ones are coding is settled on the
// caller's thread (a job is marked active there and collected there).
template <typename Visit>
void for_other_frame_threads(yatz_encoder* h, Visit visit)
{
    const int n = h->i_thread_frames;
    int own = 0;
    for (int i = 0; i < n; i++)
        if (h->thread[i] == h)
            own = i;
    for (int i = 1; i < n; i++)
    {
        const yatz_encoder* t = h->thread[(own + i) % n];
        if (t && t->b_thread_active)
            visit(*t->rc);
    }
}

// The size a frame another thread is coding is counted at: its plan, fixed
// when it started, scaled by how the finished frames of its slice type came
// out against their plans. The estimate its thread rewrites after every row
// is taken in only without the deterministic setting, since which value is
// read depends on thread timing.
double bits_in_flight(const yatz_encoder* h, const yatz_ratecontrol& r)
{
    const yatz_ratecontrol* rc0 = h->thread[0]->rc;
    const int t = r.frame_slice_type;
    double bits = r.frame_bits_planned;
    if (rc0->finished_planned[t] > 0)
        bits *= rc0->finished_bits[t] / rc0->finished_planned[t];
    if (!h->param.b_deterministic)
        bits = std::max(bits, (double)r.frame_bits_estimate);
    return bits;
}

// One-pass bitrate without a VBV, outside a first pass: the control by the
// stream's position and by what the finished frames cost.
bool bitrate_window(const yatz_encoder* h)
{
    const yatz_param& p = h->param;
    return h->rc->abr_active && p.rc.i_method == YATZ_RC_ABR && !h->rc->vbv_active && !p.rc.b_stat_write;
}

// The size a frame in flight is counted at in the bitrate's position without
// a VBV: a P- or I-frame at what the frame predictor of its slice type gives
// its qscale and cost now. Its plan scaled by the finished frames' outcome
// against their plans counts twice what the predictor has learnt since the
// plan was made: with many frames in flight on content cheaper than the
// starting coefficients the stream was counted far under what it carried
// and overshot. B-frames (planned from the P-frame after them) keep the
// scaled plan. The stream's first frame counts nothing: its whole cost is
// spread over the frames after it (see start_residual_bits).
double bits_in_flight_now(const yatz_encoder* h, const yatz_ratecontrol& r)
{
    if (r.frame_is_first)
        return 0;
    const int t = r.frame_slice_type;
    if (t == YATZ_SLICE_TYPE_B || r.frame_cost <= 0)
        return bits_in_flight(h, r);
    double bits = yatz_predictor_estimate(&h->thread[0]->rc->frame_predictors[t], (float)r.last_qscale,
                                          (float)r.frame_cost);
    if (!h->param.b_deterministic)
        bits = std::max(bits, (double)r.frame_bits_estimate);
    return bits;
}

void update_vbv_plan(yatz_encoder* h, int overhead)
{
    yatz_ratecontrol* rc = h->rc;
    double fill = (double)(h->thread[0]->rc->vbv_fill_exact_min / h->sps->time_scale);
    for_other_frame_threads(h, [&](const yatz_ratecontrol& r) {
        fill = std::min(std::max(fill - bits_in_flight(h, r), 0.0) + r.vbv_rate_per_frame, rc->vbv_size);
    });
    rc->vbv_fill_planned = std::min(fill, rc->vbv_size) - overhead;
}

} // namespace

namespace {

// One-pass bitrate without a VBV, before the first frame: the fixed
// starting complexity stands for costly content, and on content the first
// keyframe's window shows to be cheaper the first frames (with frame
// threads, all that start before one finishes) are coded many QPs too
// coarsely, which a short stream never makes up. The window's lowres costs,
// turned into bits times qscale by the frame predictors' starting
// coefficients, over the rate equation of a frame like e, give the start
// then; never above the fixed one. No record is coding yet: all get it. The
// start stands for every frame that starts before one finishes, and enters
// the sums with the weight of the frame threads: with the weight of one, the
// first keyframe's cost outweighed it over a window of a few finished frames
// and the next frames were coded QPs too coarsely again. A first pass keeps
// the fixed start: the later pass plans from its statistics as they were.
void start_from_window(yatz_encoder* h, const yatz_ratecontrol_entry& e)
{
    const yatz_frame* key = h->fenc;
    double bits_qscale = 0;
    int frames = 0;
    for (int t = 0; t < 3; t++)
    {
        const yatz_size_predictor& pred = h->rc->frame_predictors[t];
        bits_qscale += pred.coeff / pred.count * (double)key->i_window_cost[t];
        frames += key->i_window_frames[t];
    }
    if (!frames || bits_qscale <= 0)
        return;
    yatz_ratecontrol_entry typical = e;
    typical.tex_bits = (float)(bits_qscale / frames);
    const double start = bits_qscale / frames / yatz_get_qscale(h, &typical, 1.0, -1);
    const double weight = std::max(1, h->i_thread_frames);
    for (int i = 0; i < h->param.i_threads; i++)
        if (h->thread[i])
        {
            yatz_ratecontrol* r = h->thread[i]->rc;
            r->complexity_ratio_sum = std::min(r->complexity_ratio_sum, start) * weight;
            r->target_bits_window *= weight;
        }
}

// qscale of a frame under control by bits.
double rate_estimate_qscale(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const int t = h->sh.i_type;
    yatz_frame* fenc = h->fenc;
    const double total_bits = 8.0 * (double)(h->stat.frame_size[0] + h->stat.frame_size[1] +
                                             h->stat.frame_size[2]) - (double)rc->filler_bits_total;
    const yatz_ratecontrol_entry* pass2 = rc->two_pass ? yatz_pass2_checked_entry(h) : nullptr;
    double q;
    if (t == YATZ_SLICE_TYPE_B)
    {
        const yatz_frame* r0 = h->fref_nearest[0];
        const yatz_frame* r1 = h->fref_nearest[1];
        double q0 = r0->f_qp_avg_rc, q1 = r1->f_qp_avg_rc;
        if (r0->i_type == YATZ_TYPE_BREF)
            q0 -= rc->pb_qp_offset / 2;
        if (r1->i_type == YATZ_TYPE_BREF)
            q1 -= rc->pb_qp_offset / 2;
        const bool i0 = yatz_type_is_i(r0->i_type), i1 = yatz_type_is_i(r1->i_type);
        const int dt0 = abs(fenc->i_poc - r0->i_poc), dt1 = abs(fenc->i_poc - r1->i_poc);
        if (i0 && i1)
            q = (q0 + q1) / 2 + rc->ip_qp_offset;
        else if (i0)
            q = q1;
        else if (i1)
            q = q0;
        else
            q = (q0 * dt1 + q1 * dt0) / (dt0 + dt1);
        q += h->fdec->b_kept_as_ref ? rc->pb_qp_offset / 2 : rc->pb_qp_offset;
        rc->qp_without_vbv = (float)q;
        const double qs = yatz_qp2qscale((float)q);
        const yatz_frame* next = h->fref[1][h->i_ref[1] - 1];
        rc->frame_bits_planned = pass2 ? yatz_bits_at_qscale(pass2, qs)
                                       : yatz_predictor_estimate(rc->b_from_p_predictor, (float)qs, (float)next->i_satd);
        if (rc->vbv_active)
            rc->frame_bits_planned = std::min(rc->frame_bits_planned, rc->frame_bits_max);
        rc->frame_bits_estimate = (float)rc->frame_bits_planned;
        if (rc->vbv_active)
            rc->frame_cost = yatz_rc_analyse_slice(h);
        return qs;
    }

    double abr_buffer = 2 * rc->rate_tolerance * rc->target_bps;
    double predicted_bits = total_bits;
    const bool window = bitrate_window(h);
    for_other_frame_threads(h, [&](const yatz_ratecontrol& r) {
        predicted_bits += window ? bits_in_flight_now(h, r) : bits_in_flight(h, r);
    });
    if (window)
        predicted_bits -= rc->start_residual_bits * rc->start_residual_frames;

    const double ipratio = fabs(p.rc.f_ipratio);
    if (pass2)
        q = yatz_pass2_frame_qscale(h, pass2, total_bits);
    else
    {
        rc->frame_cost = yatz_rc_analyse_slice(h);
        const double base = yatz_duration_base(p);
        rc->recent_complexity_sum =
            0.5 * rc->recent_complexity_sum + rc->frame_cost / yatz_clip_duration(p, fenc->f_duration) * base;
        rc->recent_complexity_count = 0.5 * rc->recent_complexity_count + 1;
        yatz_ratecontrol_entry e{};
        e.tex_bits = rc->frame_cost;
        e.smoothed_complexity = (float)(rc->recent_complexity_sum / rc->recent_complexity_count);
        e.inter_mbs = rc->frame_mbs;
        e.first_pass_qscale = 1;
        e.slice_type = t;
        e.duration = fenc->i_duration;

        if (p.rc.i_method == YATZ_RC_ABR && !rc->vbv_active && !p.rc.b_stat_write && h->i_frame == 0)
            start_from_window(h, e);
        double overflow = 1;
        if (p.rc.i_method == YATZ_RC_CRF)
            q = yatz_get_qscale(h, &e, rc->crf_divisor, fenc->i_frame);
        else
        {
            q = yatz_get_qscale(h, &e, rc->target_bits_window / rc->complexity_ratio_sum, fenc->i_frame);
            if (!rc->vbv_cbr && rc->frame_cost)
            {
                double time = h->i_frame / rc->fps;
                if (p.b_vfr_input && h->i_frame > 0)
                    time = (double)(fenc->i_reordered_pts - h->i_bframe_delay_time) * p.i_timebase_num /
                           p.i_timebase_den;
                const double wanted = time * rc->target_bps;
                if (wanted > 0)
                {
                    // The tolerance stays what the rate tolerance makes it
                    // (growing with the square root of the time, it let the
                    // stream drift ever further from its rate).
                    overflow = clip3(1.0 + (predicted_bits - wanted) / abr_buffer, 0.5, 2.0);
                    q *= overflow;
                    if (window)
                        q *= exp(h->thread[0]->rc->rate_correction);
                }
            }
        }
        if (t == YATZ_SLICE_TYPE_I && p.i_keyint > 1 && rc->last_non_b_type != YATZ_SLICE_TYPE_I)
            q = yatz_qp2qscale((float)(rc->p_qp_accum / rc->p_qp_weight)) / ipratio;
        else if (h->i_frame > 0 && p.rc.i_method != YATZ_RC_CRF)
        {
            double lmin = rc->last_qscale_by_type[t] / rc->qscale_step;
            double lmax = rc->last_qscale_by_type[t] * rc->qscale_step;
            if (overflow > 1.1 && h->i_frame > 3)
                lmax *= rc->qscale_step;
            else if (overflow < 0.9)
                lmin /= rc->qscale_step;
            q = clip3(q, lmin, lmax);
        }
        else if (h->i_frame == 0 && p.rc.i_method == YATZ_RC_CRF && rc->qcompress != 1)
            q = yatz_qp2qscale(p.rc.f_crf + kBdOffset) / ipratio;
        rc->qp_without_vbv = yatz_qscale2qp((float)q);
        q = yatz_clip_qscale(h, t, q);
    }

    rc->last_qscale = rc->last_qscale_by_type[t] = q;
    if (fenc->i_frame == 0 && !(pass2 && !rc->vbv_active))
        rc->last_qscale_by_type[YATZ_SLICE_TYPE_P] = q * ipratio;
    rc->frame_bits_planned = pass2 ? yatz_bits_at_qscale(pass2, q) : yatz_predictor_estimate(&rc->frame_predictors[t], (float)q, (float)rc->frame_cost);
    if (rc->vbv_one_frame)
        rc->frame_bits_planned = rc->vbv_rate_per_frame;
    if (rc->vbv_active)
        rc->frame_bits_planned = std::min(rc->frame_bits_planned, rc->frame_bits_max);
    rc->frame_bits_estimate = (float)rc->frame_bits_planned;
    return q;
}

// The largest frame the level allows, in bits.
double level_frame_bits_max(yatz_encoder* h)
{
    const yatz_param& p = h->param;
    const yatz_level* l = yatz_levels;
    while (l->level_idc && l->level_idc != p.i_level)
        l++;
    if (h->sps->profile_idc > 100 || !l->mincr)
        return 1e9;
    const double mincr = p.b_bluray_compat ? 4 : l->mincr;
    const double bits_per_mb = 384.0 * YATZ_BIT_DEPTH;
    if (h->i_frame == 0)
    {
        const double fr = l->level_idc >= 60 ? 1.0 / 300 : 1.0 / 172;
        return bits_per_mb * std::max((double)h->mb.i_mb_count, fr * l->mbps) / mincr;
    }
    return bits_per_mb * yatz_ratecontrol_cpb_seconds(h) * l->mbps / mincr;
}

} // namespace

void yatz_ratecontrol_start(yatz_encoder* h, int forced_qp, int overhead)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const int type = h->sh.i_type;
    yatz_zone* zone = yatz_ratecontrol_get_zone(h, h->fenc->i_frame);

    if (p.rc.b_stat_read)
    {
        yatz_assert(h->fenc->i_frame >= 0 && h->fenc->i_frame < rc->num_entries);
        rc->cur_entry = &rc->entries[h->fenc->i_frame];
        if (type == YATZ_SLICE_TYPE_B && p.analyse.i_direct == YATZ_DIRECT_PRED_AUTO)
        {
            h->sh.b_direct_spatial_mv_pred = rc->cur_entry->direct_choice == 's';
            h->b_direct_auto_read = rc->cur_entry->direct_choice == 's' || rc->cur_entry->direct_choice == 't';
        }
    }

    rc->frame_slice_type = type;
    rc->coded_entry = p.rc.b_stat_read && rc->two_pass && h->i_thread_frames > 1 ? rc->cur_entry : nullptr;
    rc->frame_is_first = h->i_frame == 0;
    rc->ref_in_flight = 0;
    if (h->i_thread_frames > 1 && h->i_ref[0])
        for (int i = 0; i < h->i_thread_frames; i++)
        {
            const yatz_encoder* t = h->thread[i];
            if (t && t != h && t->b_thread_active && t->fdec == h->fref[0][0])
                rc->ref_in_flight = 1;
        }
    if (rc->vbv_active)
    {
        memset(h->fdec->i_row_bits, 0, h->mb.i_mb_height * sizeof(int));
        memset(h->fdec->f_row_qp, 0, h->mb.i_mb_height * sizeof(float));
        memset(h->fdec->f_row_qscale, 0, h->mb.i_mb_height * sizeof(float));
        rc->row_predictors = rc->row_predictor_sets[type];
        rc->vbv_rate_per_frame = yatz_ratecontrol_cpb_seconds(h) * rc->vbv_max_bps;
        update_vbv_plan(h, overhead);
        rc->frame_bits_max = level_frame_bits_max(h);
    }

    if (type != YATZ_SLICE_TYPE_B)
        rc->b_run = h->fenc->i_bframes;

    float q;
    if (rc->abr_active)
        q = yatz_qscale2qp((float)rate_estimate_qscale(h));
    else if (rc->two_pass)
    {
        rc->cur_entry->new_qscale = rate_estimate_qscale(h);
        q = yatz_qscale2qp((float)rc->cur_entry->new_qscale);
    }
    else
    {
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
    }
    if (forced_qp)
        q = (float)(forced_qp - 1);
    q = clip3(q, (float)p.rc.i_qpmin, (float)p.rc.i_qpmax);

    rc->qp_acc_rc = rc->qp_acc_rc_saved = 0;
    rc->qp_acc_aq = rc->qp_acc_aq_saved = 0;
    rc->qp_cur = q;
    rc->qp_mb_fixed = h->b_variable_qp ? -1 : clip3((int)(q + 0.5f), p.rc.i_qpmin, p.rc.i_qpmax);
    h->fdec->f_qp_avg_rc = q;
    h->fdec->f_qp_avg_aq = q;
    if (p.rc.b_stat_read)
        rc->cur_entry->qp_used = q;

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
    // The rounding and clipping below, done once a frame: its result heads
    // the chain of every macroblock's cost tables.
    if (h->rc->qp_mb_fixed >= 0)
        return h->rc->qp_mb_fixed;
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

namespace {

// Row y predicted at qscale; the reference's own row y is looked at only
// when y is at most last_known (the rows the reference is sure to have
// finished).
float predict_row_size(yatz_encoder* h, int y, float qscale, int last_known)
{
    const yatz_ratecontrol* rc = h->rc;
    const yatz_frame* fdec = h->fdec;
    const int cost = fdec->i_row_satd[y];
    const float s = yatz_predictor_estimate(&rc->row_predictors[0], qscale, (float)cost);
    if (h->sh.i_type == YATZ_SLICE_TYPE_I || y > last_known)
        return s;
    const yatz_frame* ref = h->fref[0][0];
    if (qscale < ref->f_row_qscale[y])
        return s + yatz_predictor_estimate(&rc->row_predictors[1], qscale, (float)fdec->i_row_satds[0][0][y]);
    const int ref_cost = ref->i_row_satd[y];
    if (h->sh.i_type == YATZ_SLICE_TYPE_P && ref->i_type == fdec->i_type && ref->f_row_qscale[y] > 0 &&
        ref_cost > 0 && abs(ref_cost - cost) < cost / 2)
    {
        const float t = (float)(ref->i_row_bits[y] * cost / ref_cost) * ref->f_row_qscale[y] / qscale;
        return (s + t) * 0.5f;
    }
    return s;
}

float predict_row_size_to_end(yatz_encoder* h, int y, float qp)
{
    const float qscale = yatz_qp2qscale(qp);
    // A reference another frame thread is still coding holds final rows as
    // far as the analysis of row y waited for: its finished-row count was at
    // least 16 y + mvrange-thread, published 24 lines behind the row being
    // coded. Its later rows may or may not be done, depending on timing.
    int last_known = h->i_threadslice_end;
    if (h->rc->ref_in_flight && h->param.b_deterministic)
        last_known = y + (h->param.analyse.i_mvrange_thread + 24) / 16 - 1;
    float bits = 0;
    for (int i = y + 1; i < h->i_threadslice_end; i++)
        bits += predict_row_size(h, i, qscale, last_known);
    return bits;
}

int recode_row(yatz_ratecontrol* rc, yatz_encoder* h, int y)
{
    rc->qp_acc_rc = rc->qp_acc_rc_saved;
    rc->qp_acc_aq = rc->qp_acc_aq_saved;
    h->fdec->i_row_bits[y] = 0;
    h->fdec->i_row_bits[y - h->sh.b_mbaff] = 0;
    return -1;
}

} // namespace

namespace {

// The end of row y: the QP sums and, with a buffer, the row plans. Out of
// line, so that the other macroblocks' step saves no registers.
__attribute__((noinline)) int row_end(yatz_encoder* h, int y)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    yatz_cpu_emms(); // the row's kernels may leave the MMX state in use
    rc->qp_acc_rc += rc->qp_cur * h->mb.i_mb_width;
    if (!rc->vbv_active)
    {
        rc->qp_acc_rc_saved = rc->qp_acc_rc;
        rc->qp_acc_aq_saved = rc->qp_acc_aq;
        return 0;
    }

    yatz_frame* fdec = h->fdec;
    const int type = h->sh.i_type;
    const float qscale = yatz_qp2qscale(rc->qp_cur);
    fdec->f_row_qp[y] = rc->qp_cur;
    fdec->f_row_qscale[y] = qscale;
    yatz_predictor_update(&rc->row_predictors[0], qscale, (float)fdec->i_row_satd[y], (float)fdec->i_row_bits[y]);
    if (type != YATZ_SLICE_TYPE_I && rc->qp_cur < h->fref[0][0]->f_row_qp[y])
        yatz_predictor_update(&rc->row_predictors[1], qscale, (float)fdec->i_row_satds[0][0][y],
                              (float)fdec->i_row_bits[y]);

    if (h->sh.b_mbaff && !(y & 1))
        return 0;
    const int can_recode = h->sh.i_first_mb <= (y - h->sh.b_mbaff) * h->mb.i_mb_stride;

    const float prev = fdec->f_row_qp[y];
    float absmax = (float)p.rc.i_qpmax;
    if (rc->crf_max_step != 0)
        absmax = rc->qp_without_vbv + rc->crf_max_step;
    float qmax = std::min(prev + p.rc.i_qpstep, absmax);
    float qmin = std::max(prev - p.rc.i_qpstep, (float)p.rc.i_qpmin);
    const float step = 0.5f;
    const float planned = (float)(p.b_sliced_threads ? rc->slice_bits_planned : rc->frame_bits_planned);
    float so_far = 0;
    for (int i = h->i_threadslice_start; i <= y; i++)
        so_far += fdec->i_row_bits[i];
    const float err = (float)clip3(1.0 / h->mb.i_mb_height, 0.05, 0.25);
    const float maxsize =
        std::min((float)rc->frame_bits_max * (1 - err), (float)(rc->vbv_fill_planned - rc->vbv_rate_per_frame * err));
    float others = 0;
    if (p.b_sliced_threads)
    {
        // The other slices' running estimates change as their threads go:
        // with the deterministic setting their plans stand in for them.
        float est = 0, pl = 0;
        for (int i = 0; i < p.i_threads; i++)
            if (h->thread[i] != h)
            {
                const yatz_ratecontrol* other = h->thread[i]->rc;
                est += p.b_deterministic ? (float)other->slice_bits_planned : other->frame_bits_estimate;
                pl += (float)other->slice_bits_planned;
            }
        others = (float)(rc->slice_bits_planned / rc->frame_bits_planned) * (est - pl) + pl;
    }
    const float frame_planned = (float)rc->frame_bits_planned;
    const float fill_planned = (float)rc->vbv_fill_planned;

    if (y < h->i_threadslice_end - 1)
    {
        if (type == YATZ_SLICE_TYPE_B)
        {
            qmin = std::max({ qmin, h->fref[0][0]->f_row_qp[y + 1], h->fref[1][0]->f_row_qp[y + 1] });
            rc->qp_cur = std::max(rc->qp_cur, qmin);
        }
        const float left = std::max(fill_planned - frame_planned, 0.0f);
        float tol = left / p.i_threads * (float)rc->rate_tolerance;
        if (type != YATZ_SLICE_TYPE_I)
            tol *= 0.5f;
        float b1 = so_far + predict_row_size_to_end(h, y, rc->qp_cur) + others;
        const float trust = clip3(so_far / planned, 0.0f, 1.0f);
        if (trust < 0.05f)
            qmax = absmax = prev;
        if (!rc->vbv_cbr)
            qmin = std::max(qmin, rc->qp_without_vbv);
        // Under strict CBR the frame's plan is what holds the buffer, and the
        // rows aim at it from both sides: the QP is not pulled back towards
        // the rate factor's, it comes down whenever the rest is predicted
        // below the plan, also under the first row's QP. Lowering only below
        // 80 % of the plan and never under the first row left every frame the
        // rows had raised under its plan, and the buffer overflowed.
        const bool aim_at_plan = rc->vbv_cbr != 0;
        const float lower_below = aim_at_plan ? frame_planned : frame_planned * 0.8f;

        while (rc->qp_cur < qmax &&
               (b1 > frame_planned + tol || (b1 > frame_planned && rc->qp_cur < rc->qp_without_vbv && !aim_at_plan) ||
                b1 > fill_planned - left * 0.5f))
        {
            rc->qp_cur += step;
            b1 = so_far + predict_row_size_to_end(h, y, rc->qp_cur) + others;
        }

        const float bmax = b1 + ((fill_planned - (float)rc->vbv_size + (float)rc->vbv_rate_per_frame) * 0.9f - b1) * trust;
        rc->qp_cur -= step;
        float b2 = so_far + predict_row_size_to_end(h, y, rc->qp_cur) + others;
        while (rc->qp_cur > qmin && rc->qp_cur < prev &&
               (rc->qp_cur > fdec->f_row_qp[0] || rc->vbv_one_frame || aim_at_plan) && b2 < maxsize &&
               (b2 < lower_below || b2 < bmax))
        {
            b1 = b2;
            rc->qp_cur -= step;
            b2 = so_far + predict_row_size_to_end(h, y, rc->qp_cur) + others;
        }
        rc->qp_cur += step;

        while (rc->qp_cur < absmax && b1 > maxsize)
        {
            rc->qp_cur += step;
            b1 = so_far + predict_row_size_to_end(h, y, rc->qp_cur) + others;
        }
        rc->frame_bits_estimate = b1 - others;

        if (rc->qp_cur > qmax && prev < qmax && can_recode)
        {
            rc->qp_cur = clip3((prev + rc->qp_cur) * 0.5f, prev + 1.0f, qmax);
            return recode_row(rc, h, y);
        }
    }
    else
    {
        rc->frame_bits_estimate = so_far;
        if (rc->qp_cur < qmax && can_recode &&
            so_far + others > std::min((float)rc->frame_bits_max, fill_planned))
        {
            rc->qp_cur = qmax;
            return recode_row(rc, h, y);
        }
    }
    rc->qp_acc_rc_saved = rc->qp_acc_rc;
    rc->qp_acc_aq_saved = rc->qp_acc_aq;
    return 0;
}

} // namespace

int yatz_ratecontrol_mb(yatz_encoder* h, int bits)
{
    yatz_ratecontrol* rc = h->rc;
    const int y = h->mb.i_mb_y;
    rc->qp_acc_aq += h->mb.i_qp;
    // Only the buffer's row planning reads the row sizes (and zeroes them at
    // the frame start).
    if (rc->vbv_active)
        h->fdec->i_row_bits[y] += bits;
    if (h->mb.i_mb_x != h->mb.i_mb_width - 1)
        return 0;
    return row_end(h, y);
}

namespace {

// The buffer model after the frame's bits; the filler bytes due.
int update_vbv(yatz_encoder* h, int bits)
{
    yatz_ratecontrol* rc = h->rc;
    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    const yatz_param& p = h->param;
    const yatz_sps* sps = h->sps;
    const int64_t time_scale = sps->time_scale;
    const int64_t size = (int64_t)sps->cpb_size_unscaled * time_scale;

    if (rc->frame_cost >= rc->frame_mbs)
        yatz_predictor_update(&rc0->frame_predictors[h->sh.i_type], yatz_qp2qscale(rc->qp_acc_rc),
                              (float)rc->frame_cost, (float)bits);
    if (!rc->vbv_active)
        return 0;

    rc0->vbv_fill_exact -= (int64_t)bits * time_scale;
    rc0->vbv_fill_exact_min -= (int64_t)bits * time_scale;
    if (rc0->vbv_fill_exact_min < 0)
    {
        const double amount = (double)rc0->vbv_fill_exact_min / time_scale;
        if (rc->crf_max_step != 0 && rc->qp_cur >= rc->qp_without_vbv + rc->crf_max_step)
            yatz_log(h, YATZ_LOG_DEBUG, "VBV underflow due to CRF-max (frame %d, %.0f bits)\n", h->i_frame, amount);
        else
            yatz_log(h, YATZ_LOG_WARNING, "VBV underflow (frame %d, %.0f bits)\n", h->i_frame, amount);
        rc0->vbv_fill_exact = rc0->vbv_fill_exact_min = 0;
    }
    const int64_t in = p.i_avcintra_class
                           ? size
                           : (int64_t)sps->bit_rate_unscaled * sps->num_units_in_tick * h->fenc->i_cpb_duration;
    rc0->vbv_fill_exact += in;
    rc0->vbv_fill_exact_min += in;

    int filler = 0;
    if (rc0->vbv_fill_exact > size)
    {
        if (p.rc.b_filler)
        {
            const int64_t scale = time_scale * 8;
            filler = (int)((rc0->vbv_fill_exact - size + scale - 1) / scale);
            const int64_t filler_bits = 8 * (p.i_avcintra_class ? filler : std::max(6 - p.b_annexb, filler));
            rc0->vbv_fill_exact -= filler_bits * time_scale;
            rc0->vbv_fill_exact_min -= filler_bits * time_scale;
        }
        else
        {
            rc0->vbv_fill_exact = std::min(rc0->vbv_fill_exact, size);
            rc0->vbv_fill_exact_min = std::min(rc0->vbv_fill_exact_min, size);
        }
    }
    return filler;
}

// Arrival, removal and output times of the frame under the signalled HRD.
void hrd_timing(yatz_encoder* h, int bits, int filler)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_sps* sps = h->sps;
    yatz_frame* fenc = h->fenc;
    yatz_picture_timing& t = fenc->hrd_timing;
    const double tick = (double)sps->num_units_in_tick / sps->time_scale;
    if (fenc->i_frame == 0)
    {
        t.cpb_initial_arrival_time = 0;
        rc->cpb_removal_delay_init = (int)h->sei.initial_cpb_removal_delay;
        rc->cpb_removal_delay_offset = (int)h->sei.initial_cpb_removal_delay_offset;
        t.cpb_removal_time = rc->first_au_removal_time = rc->cpb_removal_delay_init / 90000.0;
    }
    else
    {
        t.cpb_removal_time = rc->first_au_removal_time + (double)(fenc->i_cpb_delay - h->i_cpb_delay_pir_offset) * tick;
        double earliest;
        if (fenc->b_keyframe)
        {
            rc->first_au_removal_time = t.cpb_removal_time;
            rc->cpb_removal_delay_init = (int)h->sei.initial_cpb_removal_delay;
            rc->cpb_removal_delay_offset = (int)h->sei.initial_cpb_removal_delay_offset;
            earliest = t.cpb_removal_time - rc->cpb_removal_delay_init / 90000.0;
        }
        else
            earliest = t.cpb_removal_time - rc->cpb_removal_delay_init / 90000.0 -
                       rc->cpb_removal_delay_offset / 90000.0;
        t.cpb_initial_arrival_time =
            sps->cbr_hrd ? rc->last_final_arrival : std::max(rc->last_final_arrival, earliest);
    }
    const int filler_bits = filler ? 8 * std::max(6 - h->param.b_annexb, filler) : 0;
    t.cpb_final_arrival_time = rc->last_final_arrival =
        t.cpb_initial_arrival_time + (double)(bits + filler_bits) / sps->bit_rate_unscaled;
    t.dpb_output_time = (double)fenc->i_dpb_output_delay * tick + t.cpb_removal_time;
}

} // namespace

namespace {

// One-pass bitrate without a VBV, after each frame in coding order: the
// qscale's factor moves by the finished frames' distance from the rate (the
// first keyframe's share not yet charged left out), over the tolerance's
// buffer. The rate equation assumes a frame's bits follow the qscale
// inversely; where they follow it less (screen content under the MB tree) the
// rate factor and the proportional correction approach the rate too slowly
// for a short stream, which the accumulated factor makes up; on content whose
// bits follow it more it pulls back a stream that an expensive keyframe put
// ahead. The frames in flight carry the factor without having shown its
// effect, so a step is smaller the more frame threads there are (with the
// full step at twenty frame threads a short stream overshot by a third).
void learn_rate_correction(yatz_encoder* h, int bits)
{
    const yatz_ratecontrol* rc = h->rc;
    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    const double kGain = 0.25;
    const double kInFlight = 4;
    const double kLimit = 0.7;
    rc0->finished_stream_bits += bits;
    rc0->finished_stream_wanted += h->fenc->f_duration * rc->target_bps;
    const double unspent = rc->start_residual_bits * rc->start_residual_frames;
    const double distance = (rc0->finished_stream_bits - unspent - rc0->finished_stream_wanted) /
                            (2 * rc->rate_tolerance * rc->target_bps);
    const double step = kGain * kInFlight / (kInFlight + h->i_thread_frames - 1);
    rc0->rate_correction = clip3(rc0->rate_correction + step * distance, -kLimit, kLimit);
}

} // namespace

int yatz_ratecontrol_end(yatz_encoder* h, int bits, int* filler)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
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
    h->fdec->f_crf_avg = p.rc.f_crf + h->fdec->f_qp_avg_rc - rc->qp_without_vbv;
    if (p.rc.b_stat_write && yatz_ratecontrol_stats_write_frame(h) < 0)
        return -1;

    if (rc->abr_active)
    {
        double r = rc->last_rate_eq;
        if (h->sh.i_type == YATZ_SLICE_TYPE_B)
            r *= fabs(p.rc.f_pbratio);
        // An I-frame costs several frames' worth of bits at the qscale the
        // others get; charged to the complexity sum at once it sets the rate
        // factor so low that the frames after it are coded far too coarsely
        // (a whole short clip misses its rate). 85 % of it is charged in equal
        // parts to the next frames, at most 75 and at most a keyframe interval.
        // Without a VBV all of it is: the share charged at once outweighed
        // the few frames finished after the stream's first keyframe (fewest
        // with frame threads) and set the next frames' QPs too coarsely again.
        const bool window = bitrate_window(h);
        double charged = bits;
        if (h->sh.i_type == YATZ_SLICE_TYPE_I)
        {
            charged += rc->intra_residual_bits * rc->intra_residual_frames;
            rc->intra_residual_frames = std::max(1, std::min(75, p.i_keyint));
            rc->intra_residual_bits = charged * (window ? 1.0 : 0.85) / rc->intra_residual_frames;
            charged -= rc->intra_residual_bits * rc->intra_residual_frames;
        }
        else if (rc->intra_residual_frames)
        {
            charged += rc->intra_residual_bits;
            rc->intra_residual_frames--;
        }
        if (window && h->fenc->i_frame == 0 && h->sh.i_type == YATZ_SLICE_TYPE_I)
        {
            rc->start_residual_frames = rc->intra_residual_frames;
            rc->start_residual_bits = rc->intra_residual_bits;
        }
        else if (rc->start_residual_frames)
            rc->start_residual_frames--;
        // Without a VBV the bitrate's sums forget over about five seconds:
        // kept from the start, they average over qscales the stream has long
        // left, and content whose size follows the qscale less than inversely
        // (screen content) stays far under its rate.
        double decay = rc->window_decay;
        if (!rc->vbv_active && p.rc.i_method == YATZ_RC_ABR)
            decay = 1.0 - 1.0 / (5.0 * rc->fps);
        rc->complexity_ratio_sum = (rc->complexity_ratio_sum + charged * yatz_qp2qscale(rc->qp_acc_rc) / r) * decay;
        rc->target_bits_window = (rc->target_bits_window + h->fenc->f_duration * rc->target_bps) * decay;
    }
    if (rc->two_pass)
    {
        const double expected = yatz_pass2_expected_bits(rc->cur_entry, yatz_qp2qscale(rc->cur_entry->qp_used));
        rc->planned_bits_sum += expected;
        yatz_pass2_frame_finished(rc, h->sh.i_type, expected, bits);
    }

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

    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    const int type = h->sh.i_type;
    rc0->finished_bits[type] = rc0->finished_bits[type] * 0.9 + bits;
    rc0->finished_planned[type] = rc0->finished_planned[type] * 0.9 + rc->frame_bits_planned;
    if (bitrate_window(h))
        learn_rate_correction(h, bits);

    *filler = update_vbv(h, bits);
    rc->filler_bits_total += (int64_t)*filler * 8;
    if (h->sps->nal_hrd_present)
        hrd_timing(h, bits, *filler);
    return 0;
}

void yatz_hrd_fullness(yatz_encoder* h)
{
    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    const yatz_sps* sps = h->sps;
    const uint64_t denom = (uint64_t)sps->bit_rate_unscaled * sps->time_scale / rc0->hrd_denominator;
    const int64_t state = rc0->vbv_fill_exact;
    const uint64_t size = (uint64_t)sps->cpb_size_unscaled * sps->time_scale;
    const uint64_t factor = 90000 / rc0->hrd_denominator;
    if (state < 0 || (uint64_t)state > size)
        yatz_log(h, YATZ_LOG_WARNING, "CPB %s: %.0f bits in a %.0f-bit buffer\n", state < 0 ? "underflow" : "overflow",
                 (double)state / sps->time_scale, (double)size / sps->time_scale);
    const uint64_t delay = factor * (uint64_t)state / denom;
    h->sei.initial_cpb_removal_delay = (int64_t)delay;
    h->sei.initial_cpb_removal_delay_offset = (int64_t)(factor * size / denom - delay);
    rc0->vbv_fill_exact_min = std::min(rc0->vbv_fill_exact_min, (int64_t)(delay * denom / factor));
}

int yatz_ratecontrol_slice_type(yatz_encoder* h, int n)
{
    yatz_ratecontrol* rc = h->rc;
    yatz_param& p = h->param;
    if (!p.rc.b_stat_read)
        return YATZ_TYPE_AUTO;
    if (n < rc->num_entries)
        return rc->entries[n].frame_type;

    const int p_frames = h->stat.frame_count[YATZ_SLICE_TYPE_P];
    p.rc.i_qp = p_frames ? (int)(1 + h->stat.qp_sum[YATZ_SLICE_TYPE_P] / p_frames) : 24 + kBdOffset;
    const float qscale = yatz_qp2qscale((float)p.rc.i_qp);
    int const_qp[3];
    const_qp[YATZ_SLICE_TYPE_P] = clip3(p.rc.i_qp, 0, kQpLimit);
    const_qp[YATZ_SLICE_TYPE_I] =
        clip3((int)(yatz_qscale2qp(qscale / fabsf(p.rc.f_ipratio)) + 0.5f), 0, kQpLimit);
    const_qp[YATZ_SLICE_TYPE_B] =
        clip3((int)(yatz_qscale2qp(qscale * fabsf(p.rc.f_pbratio)) + 0.5f), 0, kQpLimit);

    yatz_log(h, YATZ_LOG_ERROR, "2nd pass has more frames than 1st pass (%d)\n", rc->num_entries);
    yatz_log(h, YATZ_LOG_ERROR, "continuing anyway, at constant QP=%d\n", p.rc.i_qp);
    if (p.i_b_adapt)
        yatz_log(h, YATZ_LOG_ERROR, "disabling adaptive B-frames\n");

    // Every context switches and gets the new QPs: a frame thread left with
    // the QPs of the open would code its frames at stale values.
    // The caller may be the lookahead's own context, outside that list: it
    // switches too, so the decision asks only once.
    const int qp = p.rc.i_qp;
    const int threads = std::max(p.i_threads, 1);
    for (int i = 0; i <= threads; i++)
    {
        yatz_encoder* t = i < threads ? h->thread[i] : h;
        if (!t)
            continue;
        yatz_ratecontrol* tr = t->rc;
        tr->abr_active = tr->two_pass = 0;
        memcpy(tr->const_qp, const_qp, sizeof(const_qp));
        yatz_param& tp = t->param;
        tp.rc.i_qp = qp;
        tp.rc.i_method = YATZ_RC_CQP;
        tp.rc.b_stat_read = 0;
        tp.i_b_adapt = 0;
        tp.i_scenecut = 0;
        tp.rc.b_mbtree = 0;
        if (tp.i_bframes > 1)
            tp.i_bframes = 1;
    }
    return YATZ_TYPE_AUTO;
}

void yatz_ratecontrol_summary(yatz_encoder* h)
{
    const yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    if (!rc->abr_active || p.rc.i_method != YATZ_RC_ABR || rc->window_decay <= 0.9999)
        return;
    const double q = pow(rate_base(rc, p), 1.0 - rc->qcompress) * rc->complexity_ratio_sum / rc->target_bits_window;
    yatz_log(h, YATZ_LOG_INFO, "final ratefactor: %.2f\n", yatz_qscale2qp((float)q) - tree_offset(p) - kBdOffset);
}

void yatz_ratecontrol_delete(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    if (!rc)
        return;
    yatz_ratecontrol_stats_close(h);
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
        d->mbtree_buffer_pos = s->mbtree_buffer_pos;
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
        for (int t = 0; t < 3; t++)
        {
            d->recent_expected_by_type[t] = s->recent_expected_by_type[t];
            d->recent_bits_by_type[t] = s->recent_bits_by_type[t];
        }
        d->intra_residual_frames = s->intra_residual_frames;
        d->intra_residual_bits = s->intra_residual_bits;
        d->start_residual_frames = s->start_residual_frames;
        d->start_residual_bits = s->start_residual_bits;
        d->filler_bits_total = s->filler_bits_total;
        d->target_bits_window = s->target_bits_window;
        d->cpb_removal_delay_init = s->cpb_removal_delay_init;
        d->cpb_removal_delay_offset = s->cpb_removal_delay_offset;
        d->first_au_removal_time = s->first_au_removal_time;
        d->last_final_arrival = s->last_final_arrival;
    }
}

void yatz_ratecontrol_frame_coded(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    if (!rc->coded_entry)
        return;
    // The NALs as they stand, with the start codes the frame's end adds; a
    // failed job publishes too, so that no frame waits for it forever (the
    // failure ends the encode when the frame ends).
    double bytes = 0;
    for (int i = 0; i < h->out.i_nal; i++)
    {
        const yatz_nal& n = h->out.nal[i];
        bytes += n.payload_size + (yatz_nal_long_startcode(i, n.type, h->param.i_avcintra_class) ? 4 : 3);
    }
    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    pthread_mutex_lock(&rc0->coded_mutex);
    rc->coded_entry->coded_bits = 8 * bytes;
    rc->coded_entry = nullptr;
    pthread_cond_broadcast(&rc0->coded_cv);
    pthread_mutex_unlock(&rc0->coded_mutex);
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
    // Under a VBV each slice's frame-size predictor learns its rows; the QP
    // sums are folded into this context's.
    yatz_ratecontrol* rc = h->rc;
    const int type = h->sh.i_type;
    for (int i = 0; i < h->param.i_threads; i++)
    {
        yatz_encoder* t = h->thread[i];
        const yatz_ratecontrol* tr = t->rc;
        if (h->param.rc.i_vbv_bufsize)
        {
            int cost = 0;
            for (int y = t->i_threadslice_start; y < t->i_threadslice_end; y++)
                cost += h->fdec->i_row_satd[y];
            const int bits = t->stat_frame.mv_bits + t->stat_frame.tex_bits + t->stat_frame.misc_bits;
            const int mbs = (t->i_threadslice_end - t->i_threadslice_start) * h->mb.i_mb_width;
            yatz_predictor_update(&rc->frame_predictors[(i + 1) * 5 + type], yatz_qp2qscale(tr->qp_acc_rc / mbs),
                                  (float)cost, (float)bits);
        }
        if (i > 0)
        {
            rc->qp_acc_rc += tr->qp_acc_rc;
            rc->qp_acc_aq += tr->qp_acc_aq;
        }
    }
}
