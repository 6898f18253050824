// Parameters: defaults, presets, tunes, fast first pass and profiles.
#include "yatz/common/param.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {
// The position of a name is its number: apply_preset takes "0" to "9" as an index into this list,
// so a reordering changes what the digits select. The null at index 10 ends the list for code that
// walks it.
const char* const yatz_preset_names[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                         "medium",    "slow",      "slower",   "veryslow", "placebo", nullptr};
}

namespace {

// Tunes of which a single one takes effect per tune string. "fastdecode" and "zerolatency" are
// absent here, so they combine with any of these and with each other.
const char* const psy_tunes[] = {"film", "animation", "grain", "stillimage", "psnr", "ssim", "touhou"};

// The statistics name both file names point to by default.
char default_stats_name[] = "yatz_2pass.log";

// "ref" doubled when above 1, else 1.
void double_refs(yatz_param* p)
{
    // The default 3 becomes 6, while 0 and 1 both give 1, so a preset that chose a single
    // reference keeps it.
    p->i_ref = p->i_ref > 1 ? p->i_ref * 2 : 1;
}

void set_deblock(yatz_param* p, int offset)
{
    p->i_deblock_alpha = offset;
    p->i_deblock_beta = offset;
}

// Each branch writes just the fields in which the preset differs from the defaults, so the
// structure must come fresh from yatz_param_default; "medium" therefore has nothing to set. An
// unknown name returns -1 with the structure untouched.
int apply_preset(yatz_param* p, const char* preset)
{
    char* end;
    // strtol reports overflow through errno and never clears it, so a stale value would make a
    // valid digit look like a failure.
    errno = 0;
    long index = strtol(preset, &end, 10);
    // A number counts only if it is the whole string: "5" turns into "medium", while "5x", "10"
    // and the empty string stay as they are and fail the name comparisons below. The limit of 9
    // keeps the terminating null out of reach.
    if (*preset && !*end && !errno && index >= 0 && index <= 9)
        preset = yatz_preset_names[index];

    if (!strcasecmp(preset, "ultrafast"))
    {
        p->i_ref = 1;
        p->i_scenecut = 0;
        p->b_deblock = 0;
        p->b_cabac = 0;
        p->i_bframes = 0;
        p->analyse.intra = 0;
        p->analyse.inter = 0;
        p->analyse.b_8x8dct = 0;
        p->analyse.i_me = YATZ_ME_DIA;
        p->analyse.i_subme = 0;
        p->rc.i_aq_mode = 0;
        p->analyse.b_mixed_refs = 0;
        p->analyse.i_trellis = 0;
        p->i_b_adapt = 0;
        p->rc.b_mbtree = 0;
        p->analyse.i_weightp = 0;
        p->analyse.b_weightb = 0;
        p->rc.i_rc_lookahead = 0;
    }
    else if (!strcasecmp(preset, "superfast"))
    {
        // Assigned, not or-ed: this drops the P and B partition flags that the defaults include,
        // which the touhou tune later looks at.
        p->analyse.inter = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8;
        p->analyse.i_me = YATZ_ME_DIA;
        p->analyse.i_subme = 1;
        p->i_ref = 1;
        p->analyse.b_mixed_refs = 0;
        p->analyse.i_trellis = 0;
        p->rc.b_mbtree = 0;
        p->analyse.i_weightp = 1;
        p->rc.i_rc_lookahead = 0;
    }
    else if (!strcasecmp(preset, "veryfast"))
    {
        p->analyse.i_subme = 2;
        p->i_ref = 1;
        p->analyse.b_mixed_refs = 0;
        p->analyse.i_trellis = 0;
        p->analyse.i_weightp = 1;
        p->rc.i_rc_lookahead = 10;
    }
    else if (!strcasecmp(preset, "faster"))
    {
        p->analyse.b_mixed_refs = 0;
        p->i_ref = 2;
        p->analyse.i_subme = 4;
        p->analyse.i_weightp = 1;
        p->rc.i_rc_lookahead = 20;
    }
    else if (!strcasecmp(preset, "fast"))
    {
        p->i_ref = 2;
        p->analyse.i_subme = 6;
        p->analyse.i_weightp = 1;
        p->rc.i_rc_lookahead = 30;
    }
    else if (!strcasecmp(preset, "medium"))
    {
        // the defaults
    }
    else if (!strcasecmp(preset, "slow"))
    {
        p->i_ref = 5;
        p->analyse.i_subme = 8;
        p->analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
        p->analyse.i_trellis = 2;
        p->rc.i_rc_lookahead = 50;
    }
    else if (!strcasecmp(preset, "slower"))
    {
        p->i_ref = 8;
        p->i_b_adapt = 2;
        p->analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
        p->analyse.i_subme = 9;
        p->analyse.i_me = YATZ_ME_UMH;
        // Or-ed onto the defaults, which already hold PSUB16x16.
        p->analyse.inter |= YATZ_ANALYSE_PSUB8x8;
        p->analyse.i_trellis = 2;
        p->rc.i_rc_lookahead = 60;
    }
    else if (!strcasecmp(preset, "veryslow"))
    {
        p->analyse.i_me = YATZ_ME_UMH;
        p->analyse.i_subme = 10;
        p->analyse.i_merange = 24;
        p->analyse.inter |= YATZ_ANALYSE_PSUB8x8;
        p->i_ref = 16;
        p->i_b_adapt = 2;
        p->analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
        p->analyse.i_trellis = 2;
        p->i_bframes = 8;
        p->rc.i_rc_lookahead = 60;
    }
    else if (!strcasecmp(preset, "placebo"))
    {
        p->analyse.i_me = YATZ_ME_TESA;
        p->analyse.i_subme = 11;
        p->analyse.i_merange = 24;
        p->analyse.inter |= YATZ_ANALYSE_PSUB8x8;
        p->i_ref = 16;
        p->i_b_adapt = 2;
        p->analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
        p->analyse.b_fast_pskip = 0;
        p->analyse.i_trellis = 2;
        p->i_bframes = 16;
        p->rc.i_rc_lookahead = 60;
    }
    else
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "invalid preset '%s'\n", preset);
        return -1;
    }
    return 0;
}

// Case-insensitive comparison over the tune name's length: a token matches
// every tune whose name it begins with.
bool is_tune(const char* token, const char* name)
{
    // "film" and "film2" both select film, but "fil" does not. No tune name begins another, so the
    // order of the tests in apply_one_tune does not affect the match.
    return !strncasecmp(token, name, strlen(name));
}

// Returns false for an unknown name only. A surplus psy tune is skipped with a warning and still
// returns true, so it does not make the whole tune string fail.
bool apply_one_tune(yatz_param* p, const char* token, int* psy_tunes_seen)
{
    for (const char* name : psy_tunes)
    {
        if (!is_tune(token, name))
            continue;
        // The first psy tune wins: "film,grain" gives film's settings alone, and repeating the
        // same name also counts as a second one.
        if (*psy_tunes_seen)
        {
            (*psy_tunes_seen)++;
            yatz_log(nullptr, YATZ_LOG_WARNING, "only 1 psy tuning can be used: ignoring tune %s\n", token);
            return true;
        }
        *psy_tunes_seen = 1;
        break;
    }
    if (is_tune(token, "film"))
    {
        set_deblock(p, -1);
        p->analyse.f_psy_trellis = 0.15f;
    }
    else if (is_tune(token, "animation"))
    {
        // Doubling the references here and adding B-frames below build on what the preset left, so
        // the preset has to be applied first. After "medium" this gives 6 references and 5
        // B-frames; after "ultrafast", 1 and 2.
        double_refs(p);
        set_deblock(p, 1);
        p->analyse.f_psy_rd = 0.4f;
        p->rc.f_aq_strength = 0.6f;
        p->i_bframes += 2;
    }
    else if (is_tune(token, "grain"))
    {
        set_deblock(p, -2);
        p->analyse.b_dct_decimate = 0;
        p->analyse.f_psy_trellis = 0.25f;
        p->rc.f_ipratio = 1.1f;
        p->rc.f_pbratio = 1.1f;
        p->rc.f_aq_strength = 0.5f;
        p->analyse.i_deadzone_inter = 6;
        p->analyse.i_deadzone_intra = 6;
        p->rc.f_qcomp = 0.8f;
    }
    else if (is_tune(token, "stillimage"))
    {
        set_deblock(p, -3);
        p->analyse.f_psy_rd = 2.0f;
        p->analyse.f_psy_trellis = 0.7f;
        p->rc.f_aq_strength = 1.2f;
    }
    else if (is_tune(token, "psnr"))
    {
        // Adaptive quantisation and the psychovisual decisions trade measured error for looks,
        // which works against a PSNR score.
        p->rc.i_aq_mode = 0;
        p->analyse.b_psy = 0;
    }
    else if (is_tune(token, "ssim"))
    {
        p->rc.i_aq_mode = 2;
        p->analyse.b_psy = 0;
    }
    else if (is_tune(token, "fastdecode"))
    {
        p->b_deblock = 0;
        p->b_cabac = 0;
        p->analyse.b_weightb = 0;
        p->analyse.i_weightp = 0;
    }
    else if (is_tune(token, "zerolatency"))
    {
        // Lookahead and B-frames both make the encoder wait for later frames before it can finish
        // the current one, so they go to zero together. The 0 for i_sync_lookahead replaces the
        // default of -1.
        p->rc.i_rc_lookahead = 0;
        p->i_sync_lookahead = 0;
        p->i_bframes = 0;
        p->b_sliced_threads = 1;
        p->b_vfr_input = 0;
        p->rc.b_mbtree = 0;
    }
    else if (is_tune(token, "touhou"))
    {
        double_refs(p);
        set_deblock(p, -1);
        p->analyse.f_psy_trellis = 0.2f;
        p->rc.f_aq_strength = 1.3f;
        // The smaller P partitions are added only where the 16x16 ones are still on. With the
        // defaults they are; after "ultrafast" or "superfast" they are not, and the flags stay as
        // they were.
        if (p->analyse.inter & YATZ_ANALYSE_PSUB16x16)
            p->analyse.inter |= YATZ_ANALYSE_PSUB8x8;
    }
    else
        return false;
    return true;
}

// Applies the tunes from left to right, so a later one overrides fields an earlier one set. An
// empty string holds no token and succeeds. On an invalid token the tunes before it remain
// applied: "film,foo" returns -1 with film's values in place.
int apply_tunes(yatz_param* p, const char* tune)
{
    size_t length = strlen(tune);
    // strtok_r writes zeros into the string it splits, so it works on a copy and the caller's
    // constant text stays intact. The length is checked first because it is cast to int for the
    // allocator; too long a string ends like a failed allocation, with -1.
    char* copy = length + 1 <= (size_t)INT32_MAX ? (char*)yatz_malloc((int)(length + 1)) : nullptr;
    if (!copy)
        return -1;
    memcpy(copy, tune, length + 1);
    int psy_tunes_seen = 0;
    char* save = nullptr;
    // Any of the five characters separates, and a run of them counts as one, so "film,,fastdecode"
    // yields two tokens.
    for (char* token = strtok_r(copy, ",./-+", &save); token; token = strtok_r(nullptr, ",./-+", &save))
    {
        if (!apply_one_tune(p, token, &psy_tunes_seen))
        {
            // The token points into the copy, so it must be logged before the copy is freed.
            yatz_log(nullptr, YATZ_LOG_ERROR, "invalid tune '%s'\n", token);
            yatz_free(copy);
            return -1;
        }
    }
    yatz_free(copy);
    return 0;
}

} // namespace

extern "C" {

void yatz_param_default(yatz_param* p)
{
    // Fields not named below rely on this zero, among them the two statistics flags, the
    // interlacing flags and the matrix file name. It also wipes anything the caller had set
    // before.
    memset(p, 0, sizeof(*p));

    p->cpu = yatz_cpu_detect();
    p->i_threads = 0;
    p->i_lookahead_threads = 0;
    p->b_deterministic = 1;
    p->i_sync_lookahead = -1;

    p->i_csp = YATZ_CSP_I420;
    p->i_level = -1;
    p->i_nal_hrd = YATZ_NAL_HRD_NONE;

    p->vui.i_videoformat = 5;
    p->vui.i_fullrange = -1;
    p->vui.i_colorprim = 2;
    p->vui.i_transfer = 2;
    p->vui.i_colormatrix = -1;
    p->vui.i_chromaloc = 0;

    p->i_ref = 3;
    p->i_keyint = 250;
    p->i_min_keyint = 0;
    p->i_scenecut = 40;
    p->i_bframes = 3;
    p->i_b_adapt = 1;
    p->i_b_bias = 0;
    p->i_b_pyramid = YATZ_B_PYRAMID_NORMAL;
    p->b_deblock = 1;
    p->b_cabac = 1;

    p->i_cqm = YATZ_CQM_FLAT;
    // All eight matrices are filled with 16 to agree with the flat choice above.
    memset(p->cqm_4iy, 16, sizeof(p->cqm_4iy));
    memset(p->cqm_4py, 16, sizeof(p->cqm_4py));
    memset(p->cqm_4ic, 16, sizeof(p->cqm_4ic));
    memset(p->cqm_4pc, 16, sizeof(p->cqm_4pc));
    memset(p->cqm_8iy, 16, sizeof(p->cqm_8iy));
    memset(p->cqm_8py, 16, sizeof(p->cqm_8py));
    memset(p->cqm_8ic, 16, sizeof(p->cqm_8ic));
    memset(p->cqm_8pc, 16, sizeof(p->cqm_8pc));

    p->pf_log = yatz_log_default;
    p->i_log = YATZ_LOG_INFO;

    p->analyse.intra = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8;
    p->analyse.inter = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8 | YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_BSUB16x16;
    p->analyse.b_8x8dct = 1;
    p->analyse.i_weightp = 2;
    p->analyse.b_weightb = 1;
    p->analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
    p->analyse.i_me = YATZ_ME_HEX;
    p->analyse.i_merange = 16;
    p->analyse.i_mvrange = -1;
    p->analyse.i_mvrange_thread = -1;
    p->analyse.i_subme = 7;
    p->analyse.b_chroma_me = 1;
    p->analyse.b_mixed_refs = 1;
    p->analyse.i_trellis = 1;
    p->analyse.b_fast_pskip = 1;
    p->analyse.b_dct_decimate = 1;
    p->analyse.f_psy_rd = 1.0f;
    p->analyse.f_psy_trellis = 0.0f;
    p->analyse.b_psy = 1;
    p->analyse.i_deadzone_inter = 21;
    p->analyse.i_deadzone_intra = 11;

    p->rc.i_method = YATZ_RC_CRF;
    // The QP scale grows by 6 for each bit of depth above 8: 23 and a maximum of 69 in the 8-bit
    // build become 35 and 81 at 10 bits. f_crf stays at 23 in both, and yatz_param_apply_profile
    // adds the offset itself.
    p->rc.i_qp = 23 + 6 * (YATZ_BIT_DEPTH - 8);
    p->rc.i_qpmin = 0;
    p->rc.i_qpmax = 69 + 6 * (YATZ_BIT_DEPTH - 8);
    p->rc.i_qpstep = 4;
    p->rc.f_crf = 23.0f;
    p->rc.f_ratetol = 1.0f;
    p->rc.f_vbv_init = 0.9f;
    p->rc.f_ipratio = 1.4f;
    p->rc.f_pbratio = 1.3f;
    p->rc.i_aq_mode = 1;
    p->rc.f_aq_strength = 1.0f;
    p->rc.b_mbtree = 1;
    p->rc.i_rc_lookahead = 40;
    // Both names share one static buffer, so a second pass finds the first pass's statistics
    // without being given a name. The pointers must not be passed to a free function.
    p->rc.psz_stat_out = default_stats_name;
    p->rc.psz_stat_in = default_stats_name;
    p->rc.f_qcomp = 0.6f;
    p->rc.f_qblur = 0.5f;
    p->rc.f_cplxblur = 20.0f;

    p->i_frame_packing = -1;
    p->b_repeat_headers = 1;
    p->b_annexb = 1;
    p->b_vfr_input = 1;
    p->i_fps_num = 25;
    p->i_fps_den = 1;
    p->b_tff = 1;
}

// Defaults, then preset, then tune: each step overwrites or adjusts the one before, and the first
// clears everything, so a caller's own settings belong after this call. Null skips a step. After a
// -1 the structure is still filled, but perhaps with only some of the tunes.
int yatz_param_default_preset(yatz_param* p, const char* preset, const char* tune)
{
    yatz_param_default(p);
    if (preset && apply_preset(p, preset) < 0)
        return -1;
    if (tune && apply_tunes(p, tune) < 0)
        return -1;
    return 0;
}

void yatz_param_apply_fastfirstpass(yatz_param* p)
{
    // Only a pass that writes statistics without reading any is sped up; a middle pass that does
    // both keeps its settings. Both flags are zero by default, so they must be set before this
    // call for it to have an effect.
    if (!p->rc.b_stat_write || p->rc.b_stat_read)
        return;
    p->analyse.b_8x8dct = 0;
    p->analyse.i_me = YATZ_ME_DIA;
    p->analyse.inter = 0;
    p->i_ref = 1;
    // A ceiling, not an assignment: the default 7 falls to 2, while 0 and 1 from the fastest
    // presets stay.
    if (p->analyse.i_subme > 2)
        p->analyse.i_subme = 2;
    p->analyse.i_trellis = 0;
    p->analyse.b_fast_pskip = 1;
}

// Works down from the most capable profile, each check refusing one more feature and each early
// return leaving once the rest cannot apply. It reads the rate control, colour format and
// interlacing as they stand, so it belongs after the other options are set. Null asks for no
// restriction.
int yatz_param_apply_profile(yatz_param* p, const char* profile)
{
    if (!profile)
        return 0;
    static const char* const profiles[] = {"baseline", "main", "high", "high10", "high422", "high444"};
    int index = -1;
    for (int i = 0; i < 6; i++)
        if (!strcasecmp(profile, profiles[i]))
            index = i;
    if (index < 0)
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "invalid profile: %s\n", profile);
        return -1;
    }
    // These values are the positions in the name list above, so the two must keep the same order;
    // the bit-depth check also relies on them rising with capability.
    enum { BASELINE, MAIN, HIGH, HIGH10, HIGH422, HIGH444 };
    if (index == HIGH444)
        return 0;

    // yatz10's rate factors are 12 above the 8-bit scale.
    int crf = (int)(p->rc.f_crf + 6 * (YATZ_BIT_DEPTH - 8));
    // The rate factor is truncated to a whole number, so in the 8-bit build 0.9 counts as lossless
    // and 1.0 does not; at 10 bits the border lies 12 lower. Other rate control methods are not
    // tested here.
    if ((p->rc.i_method == YATZ_RC_CQP && p->rc.i_qp <= 0) || (p->rc.i_method == YATZ_RC_CRF && crf <= 0))
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "%s profile doesn't support lossless\n", profile);
        return -1;
    }
    // Strips the flag bits kept beside the format, which would otherwise upset the ordered
    // comparisons below.
    int csp = p->i_csp & YATZ_CSP_MASK;
    if (csp >= YATZ_CSP_I444)
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "%s profile doesn't support 4:4:4\n", profile);
        return -1;
    }
    if (index == HIGH422)
        return 0;
    if (csp >= YATZ_CSP_I422)
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "%s profile doesn't support 4:2:2\n", profile);
        return -1;
    }
    // Always false in the 8-bit build. At 10 bits it turns away baseline, main and high and lets
    // high10 through.
    if (YATZ_BIT_DEPTH > 8 && index < HIGH10)
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "%s profile doesn't support a bit depth of %d\n", profile, YATZ_BIT_DEPTH);
        return -1;
    }

    // Tools the profile lacks are switched off silently, but interlacing is an error. The changes
    // come first, so a refusal for interlacing returns -1 with them already made.
    if (index == BASELINE)
    {
        p->analyse.b_8x8dct = 0;
        p->b_cabac = 0;
        p->i_cqm = YATZ_CQM_FLAT;
        p->psz_cqmfile = nullptr;
        p->i_bframes = 0;
        p->analyse.i_weightp = 0;
        if (p->b_interlaced)
        {
            yatz_log(nullptr, YATZ_LOG_ERROR, "baseline profile doesn't support interlacing\n");
            return -1;
        }
        if (p->b_fake_interlaced)
        {
            yatz_log(nullptr, YATZ_LOG_ERROR, "baseline profile doesn't support fake interlacing\n");
            return -1;
        }
    }
    else if (index == MAIN)
    {
        // Main loses the 8x8 transform and custom matrices, and keeps CABAC, B-frames and weighted
        // prediction. High and high10 pass through with nothing changed.
        p->analyse.b_8x8dct = 0;
        p->i_cqm = YATZ_CQM_FLAT;
        p->psz_cqmfile = nullptr;
    }
    return 0;
}

} // extern "C"
