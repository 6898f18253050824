// The per-picture encode call and the end of a coded picture.
#include "yatz/encoder/encode.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/common/threadpool.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/lookahead.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/prefix.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/reference.h"
#include "yatz/encoder/slicewrite.h"
#include "yatz/encoder/timestamps.h"

#include <cstring>

namespace {

// Waits for the context's outstanding job: its result.
int wait_job(yatz_encoder* h)
{
    if (!h->b_thread_active)
        return 0;
    h->b_thread_active = 0;
    return (int)(intptr_t)yatz_threadpool_wait(h->threadpool, h);
}

void output_picture(yatz_encoder* h, yatz_picture* pic_out)
{
    const yatz_frame* fenc = h->fenc;
    const yatz_frame* fdec = h->fdec;
    pic_out->i_type = fenc->i_type;
    pic_out->b_keyframe = fenc->b_keyframe;
    pic_out->i_pic_struct = fenc->i_pic_struct;
    pic_out->i_pts = fdec->i_pts;
    pic_out->i_dts = fdec->i_dts;
    if (pic_out->i_pts < pic_out->i_dts)
        yatz_log(h, YATZ_LOG_WARNING, "invalid DTS: PTS is less than DTS\n");
    pic_out->opaque = fenc->opaque;
    pic_out->img.i_csp = fdec->i_csp | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0);
    pic_out->img.i_plane = fdec->i_plane;
    for (int p = 0; p < fdec->i_plane; p++)
    {
        pic_out->img.i_stride[p] = fdec->i_stride[p] * (int)sizeof(pixel);
        pic_out->img.plane[p] = (uint8_t*)fdec->plane[p];
    }
}

} // namespace

int yatz_encoder_frame_end(yatz_encoder* h, yatz_encoder* current, yatz_nal** pp_nal, int* pi_nal,
                           yatz_picture* pic_out)
{
    if (!h->param.b_sliced_threads && wait_job(h))
        return -1;
    if (!h->out.i_nal)
    {
        pic_out->i_type = YATZ_TYPE_AUTO;
        return 0;
    }

    int frame_size = yatz_encoder_encapsulate_nals(h, 0);
    if (frame_size < 0)
        return -1;
    output_picture(h, pic_out);
    yatz_frame_push_unused(current, h->fenc);

    int filler = 0;
    if (yatz_ratecontrol_end(h, frame_size * 8, &filler) < 0)
        return -1;
    pic_out->hrd_timing = h->fenc->hrd_timing;
    pic_out->prop.f_crf_avg = h->fdec->f_crf_avg;
    if (filler > 0 && yatz_encoder_write_filler(h, filler, &frame_size))
        return -1;

    *pp_nal = h->out.nal;
    *pi_nal = h->out.i_nal;
    h->out.i_nal = 0;

    yatz_noise_reduction_update(h);
    yatz_encoder_frame_statistics(h, current, frame_size, pic_out);

    for (int i = 0; i < h->i_ref[0]; i++)
        if (h->fref[0][i] && h->fref[0][i]->b_duplicate)
        {
            yatz_frame_push_blank_unused(h, h->fref[0][i]);
            h->fref[0][i] = nullptr;
        }

    if (h->dump_file)
        yatz_encoder_dump_frame(h, h->fdec);
    return frame_size;
}

namespace {

// Slice type, NAL unit type and priority of each frame type, with the
// reference work it asks for.
void frame_type(yatz_encoder* h, yatz_frame* fenc, int* nal_type, int* nal_ref_idc)
{
    const yatz_param& p = h->param;
    switch (fenc->i_type)
    {
    case YATZ_TYPE_IDR:
        h->sh.i_type = YATZ_SLICE_TYPE_I;
        *nal_type = 5, *nal_ref_idc = 3;
        yatz_reference_reset(h);
        h->i_poc_last_open_gop = -1;
        break;
    case YATZ_TYPE_I:
        h->sh.i_type = YATZ_SLICE_TYPE_I;
        *nal_type = 1, *nal_ref_idc = 2;
        yatz_reference_hierarchy_reset(h);
        if (p.b_open_gop)
            h->i_poc_last_open_gop = fenc->b_keyframe ? fenc->i_poc : -1;
        break;
    case YATZ_TYPE_P:
        h->sh.i_type = YATZ_SLICE_TYPE_P;
        *nal_type = 1, *nal_ref_idc = 2;
        yatz_reference_hierarchy_reset(h);
        h->i_poc_last_open_gop = -1;
        break;
    case YATZ_TYPE_BREF:
        h->sh.i_type = YATZ_SLICE_TYPE_B;
        *nal_type = 1, *nal_ref_idc = p.i_b_pyramid == YATZ_B_PYRAMID_STRICT ? 1 : 2;
        yatz_reference_hierarchy_reset(h);
        break;
    default:
        h->sh.i_type = YATZ_SLICE_TYPE_B;
        *nal_type = 1, *nal_ref_idc = 0;
        break;
    }
}

} // namespace

int yatz_encoder_encode(yatz_encoder* handle, yatz_nal** pp_nal, int* pi_nal, yatz_picture* pic_in,
                        yatz_picture* pic_out)
{
    yatz_encoder* h = handle;
    const yatz_param& p = h->param;
    if (h->i_thread_frames > 1 || p.b_sliced_threads)
    {
        yatz_log(h, YATZ_LOG_ERROR, "threads: only one coding thread can be used by this build\n");
        return -1;
    }

    h->i_cpb_delay_pir_offset = h->i_cpb_delay_pir_offset_next;
    *pp_nal = nullptr;
    *pi_nal = 0;

    if (pic_in)
    {
        if (h->lookahead->b_exit_requested)
        {
            yatz_log(h, YATZ_LOG_ERROR, "lookahead thread is already stopped\n");
            return -1;
        }
        yatz_frame* fenc = yatz_frame_pop_unused(h, 0);
        if (!fenc || yatz_frame_copy_picture(h, fenc, pic_in) < 0)
            return -1;
        if (p.i_width != 16 * h->mb.i_mb_width || p.i_height != 16 * h->mb.i_mb_height)
            yatz_frame_expand_border_mod16(h, fenc);
        yatz_encoder_timestamps_intake(h, fenc);

        if (fenc->i_pic_struct < 1 || fenc->i_pic_struct > 9)
            fenc->i_pic_struct = 0;
        if (!fenc->i_pic_struct)
        {
            const yatz_param* own = fenc->param ? fenc->param : &h->param;
            fenc->i_pic_struct = own->b_interlaced ? (own->b_tff ? 4 : 5) : 1;
        }

        // Statistics reading (with its tree records) is refused at open.
        yatz_adaptive_quant_frame(h, fenc, pic_in->prop.quant_offsets);
        if (pic_in->prop.quant_offsets_free)
            pic_in->prop.quant_offsets_free(pic_in->prop.quant_offsets);

        if (h->frames.b_have_lowres)
            yatz_frame_init_lowres(h, fenc);
        yatz_lookahead_put_frame(h, fenc);

        if (h->frames.i_input <= h->i_frame_delay)
        {
            pic_out->i_type = YATZ_TYPE_AUTO;
            return 0;
        }
    }
    else
    {
        yatz_sync_frame_list* in = &h->lookahead->input_list;
        pthread_mutex_lock(&in->mutex);
        h->lookahead->b_exit_requested = 1;
        pthread_cond_broadcast(&in->cv_fill);
        pthread_mutex_unlock(&in->mutex);
    }

    h->i_frame++;

    if (!h->frames_current[0])
        yatz_lookahead_get_frames(h);
    if (!h->frames_current[0] && yatz_lookahead_is_empty(h))
        return yatz_encoder_frame_end(h, h, pp_nal, pi_nal, pic_out);

    yatz_frame* fenc = yatz_frame_shift(h->frames_current);
    h->fenc = fenc;

    if (h->reconfig)
    {
        yatz_encoder_reconfig_apply(h, &h->reconfig_h->param);
        h->reconfig = 0;
    }
    if (fenc->param)
    {
        yatz_encoder_reconfig_apply(h, fenc->param);
        if (fenc->param->pf_release)
        {
            fenc->param->pf_release(fenc->param);
            fenc->param = nullptr;
        }
    }
    yatz_ratecontrol_zone_init(h);

    if (yatz_reference_update(h))
        return -1;
    yatz_frame* fdec = h->fdec;
    fdec->i_lines_completed = -1;
    yatz_reference_check_forced_idr(h);

    if (fenc->b_keyframe)
        h->i_last_keyframe = fenc->i_frame;
    if (fenc->i_type == YATZ_TYPE_IDR)
    {
        h->i_frame_num = 0;
        h->i_last_idr = fenc->i_frame;
    }
    h->sh.i_mmco_command_count = 0;
    h->sh.i_mmco_remove_from_end = 0;
    h->b_ref_reorder[0] = h->b_ref_reorder[1] = 0;
    fenc->i_poc = fdec->i_poc = 2 * (fenc->i_frame - (h->i_last_idr > 0 ? h->i_last_idr : 0));

    int nal_type, nal_ref_idc;
    frame_type(h, fenc, &nal_type, &nal_ref_idc);
    fdec->i_type = fenc->i_type;
    fdec->i_frame = fenc->i_frame;
    fenc->b_kept_as_ref = fdec->b_kept_as_ref = nal_ref_idc != 0 && p.i_keyint > 1;

    fdec->mb_info = fenc->mb_info;
    fdec->mb_info_free = fenc->mb_info_free;
    fenc->mb_info = nullptr;
    fenc->mb_info_free = nullptr;

    yatz_encoder_timestamps_coded(h, fenc, fdec);
    yatz_reference_build_list(h, fdec->i_poc);

    int overhead = 0;
    if (yatz_encoder_access_unit_prefix(h, nal_type, nal_ref_idc, &overhead))
        return -1;

    yatz_ratecontrol_start(h, fenc->i_qpplus1, overhead * 8);
    const int qp = yatz_ratecontrol_qp(h);
    fdec->i_qpplus1 = pic_out->i_qpplus1 = qp + 1;
    if (h->i_ref[0])
        fdec->i_poc_l0ref0 = h->fref[0][0]->i_poc;

    yatz_encoder_slice_setup(h, qp);
    if (h->sh.i_type == YATZ_SLICE_TYPE_B)
        yatz_macroblock_bipred_init(h);
    yatz_weighted_pred_init(h);
    if (nal_ref_idc)
        h->i_frame_num++;
    h->i_threadslice_start = 0;
    h->i_threadslice_end = h->mb.i_mb_height;

    if (yatz_slices_write(h))
        return -1;
    return yatz_encoder_frame_end(h, h, pp_nal, pi_nal, pic_out);
}
