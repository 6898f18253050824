// The per-picture encode call and the end of a coded picture.
#include "yatz/encoder/encode.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/common/threadpool.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/analyse/weightplanes.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/lookahead.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/prefix.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/ratecontrol_stats.h"
#include "yatz/encoder/reconfig.h"
#include "yatz/encoder/reference.h"
#include "yatz/encoder/slicewrite.h"
#include "yatz/encoder/timestamps.h"

#include <cstddef>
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


// The slice header of the last picture for the context taking the next
// one, field by field: the job still coding that picture rewrites the first
// and last macroblock and the quantiser of each slice it writes and flips
// the direct mode while pricing both kinds, so those stay behind. The next
// picture's slice set-up sets all of them anew; until then the reference
// work reads the last picture's memory-management commands.
void copy_slice_header_behind(yatz_slice_header* dst, const yatz_slice_header& src)
{
    dst->sps = src.sps;
    dst->pps = src.pps;
    dst->i_type = src.i_type;
    dst->i_pps_id = src.i_pps_id;
    dst->i_frame_num = src.i_frame_num;
    dst->b_mbaff = src.b_mbaff;
    dst->b_field_pic = src.b_field_pic;
    dst->b_bottom_field = src.b_bottom_field;
    dst->i_idr_pic_id = src.i_idr_pic_id;
    dst->i_poc = src.i_poc;
    dst->i_delta_poc_bottom = src.i_delta_poc_bottom;
    memcpy(dst->i_delta_poc, src.i_delta_poc, sizeof(dst->i_delta_poc));
    dst->i_redundant_pic_cnt = src.i_redundant_pic_cnt;
    dst->b_num_ref_idx_override = src.b_num_ref_idx_override;
    dst->i_num_ref_idx_l0_active = src.i_num_ref_idx_l0_active;
    dst->i_num_ref_idx_l1_active = src.i_num_ref_idx_l1_active;
    memcpy(dst->b_ref_pic_list_reordering, src.b_ref_pic_list_reordering, sizeof(dst->b_ref_pic_list_reordering));
    memcpy(dst->ref_pic_list_order, src.ref_pic_list_order, sizeof(dst->ref_pic_list_order));
    memcpy(dst->weight, src.weight, sizeof(dst->weight));
    dst->i_mmco_remove_from_end = src.i_mmco_remove_from_end;
    dst->i_mmco_command_count = src.i_mmco_command_count;
    memcpy(dst->mmco, src.mmco, sizeof(dst->mmco));
    dst->i_cabac_init_idc = src.i_cabac_init_idc;
    dst->b_sp_for_swidth = src.b_sp_for_swidth;
    dst->i_qs_delta = src.i_qs_delta;
    dst->i_disable_deblocking_filter_idc = src.i_disable_deblocking_filter_idc;
    dst->i_alpha_c0_offset = src.i_alpha_c0_offset;
    dst->i_beta_offset = src.i_beta_offset;
}

// The picture-level state that travels between contexts: frame counters,
// timing, quantisation tables, slice header and parameter sets, frame lists
// and references, the current frames and the HRD values. The macroblock
// grid follows; whole_mb also takes the macroblock working state and the
// per-MB array pointers (slice contexts share context 0's arrays). Frame
// contexts keep their own arrays and do not read the working state from
// the position on, nor the picture's counts, nor the slice header fields
// that slice writing changes: the job of the context they copy from may
// still be writing those, and slice writing sets them anew.
void copy_picture_state(yatz_encoder* dst, const yatz_encoder* src, bool whole_mb)
{
    dst->i_frame = src->i_frame;
    dst->i_frame_num = src->i_frame_num;
    dst->i_thread_frames = src->i_thread_frames;
    dst->i_nal_type = src->i_nal_type;
    dst->i_nal_ref_idc = src->i_nal_ref_idc;

    dst->i_display_fields = src->i_display_fields;
    dst->i_display_fields_last = src->i_display_fields_last;
    dst->i_previous_duration = src->i_previous_duration;
    dst->i_coded_fields = src->i_coded_fields;
    dst->i_cpb_delay = src->i_cpb_delay;
    dst->i_coded_fields_lookahead = src->i_coded_fields_lookahead;
    dst->i_cpb_delay_lookahead = src->i_cpb_delay_lookahead;
    dst->i_cpb_delay_pir_offset = src->i_cpb_delay_pir_offset;
    dst->i_cpb_delay_pir_offset_next = src->i_cpb_delay_pir_offset_next;
    dst->b_queued_intra_refresh = src->b_queued_intra_refresh;
    dst->i_last_idr_pts = src->i_last_idr_pts;
    dst->i_idr_pic_id = src->i_idr_pic_id;

    dst->cqm = src->cqm;
    memcpy(dst->cost_mv, src->cost_mv, sizeof(dst->cost_mv));
    memcpy(dst->cost_mv_fpel, src->cost_mv_fpel, sizeof(dst->cost_mv_fpel));
    dst->chroma_qp_table = src->chroma_qp_table;
    dst->b_lossless = src->b_lossless;

    if (whole_mb)
        dst->sh = src->sh; // slice contexts: the picture's own header, nothing is coding
    else
        copy_slice_header_behind(&dst->sh, src->sh);
    dst->b_direct_auto_write = src->b_direct_auto_write;
    dst->b_direct_auto_read = src->b_direct_auto_read;
    dst->sps[0] = src->sps[0];
    dst->pps[0] = src->pps[0];
    dst->b_sh_backup = src->b_sh_backup;
    dst->sh_backup = src->sh_backup;

    dst->frames = src->frames;
    dst->frames_current = src->frames_current;
    memcpy(dst->frames_reference, src->frames_reference, sizeof(dst->frames_reference));
    dst->i_last_keyframe = src->i_last_keyframe;
    dst->i_last_idr = src->i_last_idr;
    dst->i_poc_last_open_gop = src->i_poc_last_open_gop;
    dst->i_max_dpb = src->i_max_dpb;
    dst->i_max_ref0 = src->i_max_ref0;
    dst->i_max_ref1 = src->i_max_ref1;
    dst->i_frame_delay = src->i_frame_delay;
    dst->i_bframe_delay = src->i_bframe_delay;
    dst->i_bframe_delay_time = src->i_bframe_delay_time;
    dst->i_first_pts = src->i_first_pts;
    memcpy(dst->i_prev_reordered_pts, src->i_prev_reordered_pts, sizeof(dst->i_prev_reordered_pts));
    dst->i_largest_pts = src->i_largest_pts;
    dst->i_second_largest_pts = src->i_second_largest_pts;

    dst->fenc = src->fenc;
    dst->fdec = src->fdec;
    memcpy(dst->i_ref, src->i_ref, sizeof(dst->i_ref));
    memcpy(dst->fref, src->fref, sizeof(dst->fref));
    memcpy(dst->fref_nearest, src->fref_nearest, sizeof(dst->fref_nearest));
    memcpy(dst->b_ref_reorder, src->b_ref_reorder, sizeof(dst->b_ref_reorder));

    dst->sei.initial_cpb_removal_delay = src->sei.initial_cpb_removal_delay;
    dst->sei.initial_cpb_removal_delay_offset = src->sei.initial_cpb_removal_delay_offset;
    dst->sei.cpb_delay_offset = src->sei.cpb_delay_offset;

    dst->b_adaptive_mbaff = src->b_adaptive_mbaff;
    if (whole_mb)
        memcpy((void*)&dst->mb, (const void*)&src->mb, sizeof(dst->mb));
    else
        memcpy((void*)&dst->mb, (const void*)&src->mb, offsetof(yatz_macroblock_state, i_mb_x));
}

// Frame threads: the context taking the next picture inherits the state of
// the one that took the last, while that one may still be coding. The
// references it holds and its reconstruction gain a use; the ones the
// taking context held are given back.
void hand_over(yatz_encoder* cur, yatz_encoder* prev)
{
    for (int i = 0; prev->frames_reference[i]; i++)
        prev->frames_reference[i]->i_reference_count++;
    for (int i = 0; cur->frames_reference[i]; i++)
        yatz_frame_push_unused(cur, cur->frames_reference[i]);
    prev->fdec->i_reference_count++;
    yatz_frame_push_unused(cur, cur->fdec);

    copy_picture_state(cur, prev, false);
    memcpy(&cur->param, &prev->param, sizeof(yatz_param));
    cur->stat = prev->stat;
    cur->pixf = prev->pixf;
    cur->reconfig = prev->reconfig;
}

void* weight_frame_entry(void* arg, void*, void*)
{
    yatz_encoder* h = (yatz_encoder*)arg;
    yatz_analyse_weight_frame(h, h->mb.i_mb_height * 16 + 16);
    return nullptr;
}

// A band's counts added into the picture's: every integer counter, the
// squared errors and the SSIM sum with its window count.
void add_frame_stats(yatz_frame_stats* sum, const yatz_frame_stats& band)
{
    const size_t ints = (offsetof(yatz_frame_stats, ssd) - offsetof(yatz_frame_stats, mv_bits)) / sizeof(int);
    int* to = &sum->mv_bits;
    const int* from = &band.mv_bits;
    for (size_t i = 0; i < ints; i++)
        to[i] += from[i];
    for (int i = 0; i < 3; i++)
        sum->ssd[i] += band.ssd[i];
    sum->ssim += band.ssim;
    sum->ssim_count += band.ssim_count;
}

void* slices_write_job(void* arg)
{
    yatz_encoder* h = (yatz_encoder*)arg;
    const int ret = yatz_slices_write(h);
    yatz_ratecontrol_frame_coded(h);
    return (void*)(intptr_t)ret;
}

// Collects the slice jobs of the last picture: non-zero when one failed.
int wait_slice_jobs(yatz_encoder* h)
{
    int failed = 0;
    for (int i = 0; i < h->param.i_threads; i++)
        if (wait_job(h->thread[i]))
            failed = 1;
    return failed;
}

// The picture cut into one band of rows per slice context, coded on the
// pool at once and joined: 0, or -1 when a band failed or context 0's NAL
// array could not take the others' records.
int slices_dispatch(yatz_encoder* h)
{
    const int T = h->param.i_threads;
    const int interlaced = h->param.b_interlaced ? 1 : 0;
    const int rows = h->mb.i_mb_height >> interlaced;
    const int W = h->mb.i_mb_width;
    for (int i = 0; i < T; i++)
    {
        yatz_encoder* t = h->thread[i];
        if (i > 0)
        {
            memcpy(&t->param, &h->param, sizeof(yatz_param));
            copy_picture_state(t, h, true);
        }
        t->i_threadslice_start = ((rows * i + h->param.i_slices / 2) / T) << interlaced;
        t->i_threadslice_end = ((rows * (i + 1) + h->param.i_slices / 2) / T) << interlaced;
        t->sh.i_first_mb = t->i_threadslice_start * W;
        t->sh.i_last_mb = t->i_threadslice_end * W - 1;
    }

    yatz_stack_align(weight_frame_entry, h, nullptr, nullptr);
    yatz_threads_distribute_ratecontrol(h);
    for (int i = 0; i < T; i++)
    {
        yatz_encoder* t = h->thread[i];
        t->b_thread_active = 1;
        yatz_threadslice_cond_broadcast(t, 0);
    }
    for (int i = 0; i < T; i++)
        yatz_threadpool_run(h->threadpool, slices_write_job, h->thread[i]);
    for (int i = 0; i < T; i++)
        yatz_threadslice_cond_wait(h->thread[i], 1);
    yatz_threads_merge_ratecontrol(h);

    for (int i = 1; i < T; i++)
    {
        yatz_encoder* t = h->thread[i];
        for (int j = 0; j < t->out.i_nal; j++)
        {
            if (h->out.i_nal == h->out.i_nals_allocated && yatz_nal_array_grow(h))
                return -1;
            h->out.nal[h->out.i_nal++] = t->out.nal[j];
        }
        add_frame_stats(&h->stat_frame, t->stat_frame);
    }
    return 0;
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

    if (yatz_encoder_late_buffering_period(h))
        return -1;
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

    // The dump is opened by context 0 after the thread contexts are made.
    // Slice contexts report their band written before they finish its rows:
    // the dump waits until every band's rows are final.
    yatz_encoder* h0 = h->thread[0];
    if (h0->dump_file)
    {
        if (h->param.b_sliced_threads)
            for (int i = 0; i < h->param.i_threads; i++)
                yatz_threadslice_cond_wait(h->thread[i], 2);
        if (yatz_encoder_dump_frame(h0, h->fdec) < 0)
            return -1;
    }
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
#if YATZ_BIT_DEPTH == 8
    // The OpenCL runtime or a failed OpenCL call on this context ended the
    // encode.
    if (__atomic_load_n(&handle->opencl.b_fatal_error, __ATOMIC_SEQ_CST))
        return -1;
#endif
    yatz_encoder* h = handle;
    yatz_encoder* oldest = handle;
    const int N = handle->i_thread_frames;
    if (N > 1)
    {
        yatz_encoder* prev = handle->thread[handle->i_thread_phase];
        handle->i_thread_phase = (handle->i_thread_phase + 1) % N;
        h = handle->thread[handle->i_thread_phase];
        oldest = handle->thread[(handle->i_thread_phase + 1) % N];
        if (h != prev)
            hand_over(h, prev);
        yatz_thread_sync_ratecontrol(h, prev, oldest);
    }
    const yatz_param& p = h->param;
    // The slice jobs of the last picture still filter its rows, with context
    // 0's scratch buffer among others, which taking in and deciding the next
    // pictures (adaptive quantisation, the lookahead, the CU tree) use too:
    // they finish first.
    if (p.b_sliced_threads && wait_slice_jobs(h))
        return -1;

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
        if (!fenc)
            return -1;
        // Until the lookahead takes it, a frame that fails goes back to the
        // pool, which close frees.
        if (yatz_frame_copy_picture(h, fenc, pic_in) < 0)
        {
            yatz_frame_push_unused(h, fenc);
            return -1;
        }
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

        if (h->param.rc.b_mbtree && h->param.rc.b_stat_read)
        {
            if (yatz_macroblock_tree_read(h, fenc, pic_in->prop.quant_offsets))
            {
                yatz_frame_push_unused(h, fenc);
                return -1;
            }
        }
        else
            yatz_adaptive_quant_frame(h, fenc, pic_in->prop.quant_offsets);
        if (pic_in->prop.quant_offsets_free)
            pic_in->prop.quant_offsets_free(pic_in->prop.quant_offsets);

        if (h->frames.b_have_lowres)
            yatz_frame_init_lowres(h, fenc);
        yatz_lookahead_put_frame(h, fenc);

        if (h->frames.i_input <= h->i_frame_delay + 1 - N)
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

    // Slice context 0 is this context, and its job of the last picture may
    // still be filtering rows through this context's scratch buffer and band
    // bounds, which the slice-type decision below uses too: the decision
    // waits for it, or it would read what the filter leaves there.
    if (p.b_sliced_threads && wait_slice_jobs(h))
        return -1;
    if (!h->frames_current[0])
        yatz_lookahead_get_frames(h);
    if (!h->frames_current[0] && yatz_lookahead_is_empty(h))
        return yatz_encoder_frame_end(oldest, h, pp_nal, pi_nal, pic_out);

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
    yatz_ratecontrol_zone_init(h, yatz_encoder_reconfig_apply);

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
    if (h->param.rc.b_stat_read && h->sh.i_type != YATZ_SLICE_TYPE_I)
    {
        // A reference count the earlier pass did not see keeps the list.
        yatz_reference_build_list_optimal(h);
        yatz_reference_check_reorder(h);
    }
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

    if (N > 1)
    {
        yatz_threadpool_run(h->threadpool, slices_write_job, h);
        h->b_thread_active = 1;
    }
    else if (p.b_sliced_threads)
    {
        if (slices_dispatch(h))
            return -1;
    }
    else if (yatz_slices_write(h))
        return -1;
    return yatz_encoder_frame_end(oldest, h, pp_nal, pi_nal, pic_out);
}
