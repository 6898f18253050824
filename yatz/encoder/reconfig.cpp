// Encoder control between pictures: settings changed while encoding (staged
// for the next picture, or applied at once to a context), a new
// intra-refresh wave on request and references declared lost.
#include "yatz/encoder/reconfig.h"

#include "yatz/common/common.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/encoder.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/validate.h"

#include <cstring>

namespace {

// The settings a running encoder may change, taken from in into the
// context's parameter copy in their fixed order; everything else of in is
// ignored. true when rate control must take the change over.
bool take_settings(yatz_encoder* h, const yatz_param* in)
{
    yatz_param& p = h->param;
    yatz_encoder_set_sar(h, in->vui.i_sar_width, in->vui.i_sar_height, 1);
    p.i_ref = in->i_ref;
    p.i_b_bias = in->i_b_bias;
    // The threshold may change; detection is not switched on or off.
    if (p.i_scenecut)
        p.i_scenecut = in->i_scenecut;
    p.b_deblock = in->b_deblock;
    p.i_deblock_alpha = in->i_deblock_alpha;
    p.i_deblock_beta = in->i_deblock_beta;
    p.i_frame_packing = in->i_frame_packing;
    p.analyse.inter = in->analyse.inter;
    p.analyse.intra = in->analyse.intra;
    p.analyse.i_direct = in->analyse.i_direct;
    // The exhaustive searches' cost tables were sized for the open's range.
    if (p.analyse.i_me < YATZ_ME_ESA || in->analyse.i_merange < p.analyse.i_merange)
        p.analyse.i_merange = in->analyse.i_merange;
    p.analyse.i_nr = in->analyse.i_nr;
    if (p.analyse.i_subme)
        p.analyse.i_subme = in->analyse.i_subme;
    p.analyse.i_trellis = in->analyse.i_trellis;
    p.analyse.b_chroma_me = in->analyse.b_chroma_me;
    p.analyse.b_dct_decimate = in->analyse.b_dct_decimate;
    p.analyse.b_fast_pskip = in->analyse.b_fast_pskip;
    p.analyse.b_mixed_refs = in->analyse.b_mixed_refs;
    p.analyse.f_psy_rd = in->analyse.f_psy_rd;
    p.analyse.f_psy_trellis = in->analyse.f_psy_trellis;
    p.crop_rect = in->crop_rect;
    // Exhaustive searches need their own tables: an encoder opened with one
    // may move between them and to the others, never back; without the
    // sub-8x8 tables of the open, sub-8x8 P partitions are dropped.
    if (p.analyse.i_me >= YATZ_ME_ESA)
    {
        p.analyse.i_me = in->analyse.i_me;
        if (p.analyse.i_me >= YATZ_ME_ESA && !h->frames.b_have_sub8x8_esa)
            p.analyse.inter &= ~(uint32_t)YATZ_ANALYSE_PSUB8x8;
    }
    else if (in->analyse.i_me < YATZ_ME_ESA)
        p.analyse.i_me = in->analyse.i_me;
    if (h->pps->transform_8x8_mode)
        p.analyse.b_8x8dct = in->analyse.b_8x8dct;
    if (h->i_max_ref1 > 1)
        p.i_b_pyramid = in->i_b_pyramid;
    p.i_slice_max_size = in->i_slice_max_size;
    p.i_slice_max_mbs = in->i_slice_max_mbs;
    p.i_slice_min_mbs = in->i_slice_min_mbs;
    p.i_slices = in->i_slices;
    p.i_slices_max = in->i_slices_max;
    p.b_tff = in->b_tff;

    bool rc_changed = false;
    // VBV can be retuned, not switched on.
    if (p.rc.i_vbv_maxrate > 0 && p.rc.i_vbv_bufsize > 0 && in->rc.i_vbv_maxrate > 0 && in->rc.i_vbv_bufsize > 0)
    {
        rc_changed |= p.rc.i_vbv_maxrate != in->rc.i_vbv_maxrate || p.rc.i_vbv_bufsize != in->rc.i_vbv_bufsize ||
                      p.rc.i_bitrate != in->rc.i_bitrate;
        p.rc.i_vbv_maxrate = in->rc.i_vbv_maxrate;
        p.rc.i_vbv_bufsize = in->rc.i_vbv_bufsize;
        p.rc.i_bitrate = in->rc.i_bitrate;
    }
    rc_changed |= p.rc.f_crf != in->rc.f_crf || p.rc.f_crf_max != in->rc.f_crf_max;
    p.rc.f_crf = in->rc.f_crf;
    p.rc.f_crf_max = in->rc.f_crf_max;
    return rc_changed;
}

} // namespace

int yatz_encoder_reconfig_apply(yatz_encoder* h, yatz_param* param)
{
    const bool rc_changed = take_settings(h, param);
    const int r = yatz_validate_parameters(h, 0);
    yatz_mbcmp_init(h);
    if (!r)
    {
        yatz_sps_init_reconfigurable(h->sps, &h->param);
        if (rc_changed)
            yatz_ratecontrol_init_reconfigurable(h, 0);
    }
    return r;
}

int yatz_encoder_reconfig(yatz_encoder* handle, yatz_param* param)
{
    yatz_encoder* c = handle->thread[handle->i_thread_phase];
    yatz_encoder* staged = handle->reconfig_h;
    yatz_param saved;
    memcpy(&saved, &staged->param, sizeof(yatz_param));
    memcpy(&staged->param, &c->param, sizeof(yatz_param));
    take_settings(staged, param);
    const int r = yatz_validate_parameters(staged, 0);
    if (r)
    {
        memcpy(&staged->param, &saved, sizeof(yatz_param));
        return r;
    }
    c->reconfig = 1;
    return 0;
}

void yatz_encoder_intra_refresh(yatz_encoder* handle)
{
    handle->thread[handle->i_thread_phase]->b_queued_intra_refresh = 1;
}

int yatz_encoder_invalidate_reference(yatz_encoder* handle, int64_t pts)
{
    if (handle->param.i_bframes)
    {
        yatz_log(handle, YATZ_LOG_ERROR,
                 "yatz_encoder_invalidate_reference is not supported with B-frames enabled\n");
        return -1;
    }
    if (handle->param.b_intra_refresh)
    {
        yatz_log(handle, YATZ_LOG_ERROR,
                 "yatz_encoder_invalidate_reference is not supported with intra refresh enabled\n");
        return -1;
    }
    yatz_encoder* c = handle->thread[handle->i_thread_phase];
    if (pts < c->i_last_idr_pts)
        return 0;
    for (int i = 0; c->frames_reference[i]; i++)
        if (c->frames_reference[i]->i_pts >= pts)
            c->frames_reference[i]->b_corrupt = 1;
    if (c->fdec && c->fdec->i_pts >= pts)
        c->fdec->b_corrupt = 1;
    return 0;
}
