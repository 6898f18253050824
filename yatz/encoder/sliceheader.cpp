// The slice header of a picture.
#include "yatz/encoder/sliceheader.h"

#include "yatz/common/frame.h"

#include <algorithm>
#include <cstdlib>

// Expects i_type to be set and, for a B slice, both lists in h->fref to be filled, since the
// direct mode and the reordering commands are worked out from them. It leaves the weights and the
// mmco commands alone, although the writer reads them, and it resets i_poc to 0 and both active
// reference counts to 1, so other values have to be stored after this call.
void yatz_slice_header_init(yatz_encoder* h, yatz_slice_header* sh, const yatz_sps* sps, const yatz_pps* pps,
                            int i_idr_pic_id, int i_frame, int i_qp)
{
    const yatz_param* p = &h->param;

    sh->sps = sps;
    sh->pps = pps;
    sh->i_first_mb = 0;
    sh->i_last_mb = h->mb.i_mb_count - 1;
    sh->i_pps_id = pps->id;
    sh->i_frame_num = i_frame;
    sh->b_mbaff = p->b_interlaced;
    sh->b_field_pic = 0;
    sh->b_bottom_field = 0;
    sh->i_idr_pic_id = i_idr_pic_id;
    sh->i_poc = 0;
    sh->i_delta_poc_bottom = 0;
    sh->i_delta_poc[0] = sh->i_delta_poc[1] = 0;
    sh->i_redundant_pic_cnt = 0;

    // True for automatic direct mode with B-frames, except when statistics are read without being
    // written.
    h->b_direct_auto_write = p->analyse.i_direct == YATZ_DIRECT_PRED_AUTO && p->i_bframes > 0 &&
                             (p->rc.b_stat_write || !p->rc.b_stat_read);
    // With b_direct_auto_read set, b_direct_spatial_mv_pred keeps the value it had on entry.
    if (!h->b_direct_auto_read && sh->i_type == YATZ_SLICE_TYPE_B)
    {
        // Temporal prediction is a candidate only when the first list 1 frame took this picture's
        // first list 0 frame as its own first reference, matched by picture order count.
        if (h->fref[1][0]->ref_poc[0][0] == h->fref[0][0]->i_poc)
        {
            // The scores count the macroblocks each mode would let skip
            // (spatial first): the mode that skips more wins, temporal on a
            // tie.
            if (h->b_direct_auto_write)
                sh->b_direct_spatial_mv_pred = h->stat.direct_score[0] > h->stat.direct_score[1];
            else
                sh->b_direct_spatial_mv_pred = p->analyse.i_direct == YATZ_DIRECT_PRED_SPATIAL;
        }
        else
        {
            // With no choice to make, the flag goes down for this picture; the next call works it
            // out again.
            h->b_direct_auto_write = 0;
            sh->b_direct_spatial_mv_pred = 1;
        }
    }

    sh->b_num_ref_idx_override = 0;
    sh->i_num_ref_idx_l0_active = 1;
    sh->i_num_ref_idx_l1_active = 1;
    sh->b_ref_pic_list_reordering[0] = h->b_ref_reorder[0];
    sh->b_ref_pic_list_reordering[1] = h->b_ref_reorder[1];
    const int frame_num_mask = (1 << sps->log2_max_frame_num) - 1;
    for (int list = 0; list < 2; list++)
    {
        if (!sh->b_ref_pic_list_reordering[list])
            continue;
        // Each command is relative to the frame number before it, beginning with the current one.
        // With i_frame_num 5 and references 3 then 4, the differences are -2 and +1, giving idc 0
        // with arg 1, then idc 1 with arg 0.
        int pred = sh->i_frame_num;
        for (int i = 0; i < h->i_ref[list]; i++)
        {
            const int diff = h->fref[list][i]->i_frame_num - pred;
            sh->ref_pic_list_order[list][i].idc = diff > 0;
            // The mask wraps the distance at the frame number's width. A difference of 0 becomes
            // -1 and then the largest value: with 4 bits that is 15, a step of 16 back, which
            // lands on the same frame number.
            sh->ref_pic_list_order[list][i].arg = (std::abs(diff) - 1) & frame_num_mask;
            pred = h->fref[list][i]->i_frame_num;
        }
    }

    sh->i_cabac_init_idc = p->i_cabac_idc;
    // The limit rises by 6 for each bit of depth above 8: 51 at 8 bits, 63 at 10. The delta is
    // taken from the limited value because a decoder adds it to pic_init_qp.
    sh->i_qp = std::min(i_qp, 51 + 6 * (YATZ_BIT_DEPTH - 8));
    sh->i_qp_delta = sh->i_qp - pps->pic_init_qp;
    sh->b_sp_for_swidth = 0;
    sh->i_qs_delta = 0;

    // Below 16 the alpha and beta thresholds are 0 for every index: such a
    // filter changes nothing, so it is switched off.
    const int deblock_thresh = i_qp + 2 * std::min(p->i_deblock_alpha, p->i_deblock_beta);
    // With variable QP a macroblock may lie above i_qp, so the slice's threshold cannot rule the
    // filter out. At constant QP 20 with offsets -3 and 0 the sum is 14, and the filter goes off.
    // Mode 2 filters inside slices but not across their edges, so sliced threads do not wait for
    // each other's pixels.
    if (p->b_deblock && (deblock_thresh > 15 || h->b_variable_qp))
        sh->i_disable_deblocking_filter_idc = p->b_sliced_threads ? 2 : 0;
    else
        sh->i_disable_deblocking_filter_idc = 1;
    sh->i_alpha_c0_offset = 2 * p->i_deblock_alpha;
    sh->i_beta_offset = 2 * p->i_deblock_beta;
}

// The order and the conditions are those of the bitstream syntax: a decoder repeats each test from
// the SPS, the PPS and the fields already read, so a field written under a different condition
// shifts everything after it.
void yatz_slice_header_write(yatz_bit_writer* s, yatz_slice_header* sh, int i_nal_ref_idc)
{
    const yatz_sps* sps = sh->sps;
    const yatz_pps* pps = sh->pps;
    if (sh->b_mbaff)
    {
        const int first_x = sh->i_first_mb % sps->mb_width;
        const int first_y = sh->i_first_mb / sps->mb_width;
        yatz_assert((first_y & 1) == 0);
        // With MBAFF the address counts pairs, and the slice has to start on a pair's top
        // macroblock. At width 10, macroblock 43 is x 3, y 4, so (6 + 40) >> 1 gives pair 23.
        bs_write_ue_long(s, (2 * first_x + sps->mb_width * first_y) >> 1);
    }
    else
        bs_write_ue_long(s, sh->i_first_mb);

    bs_write_ue(s, sh->i_type + 5); // every slice of the picture is of this type
    bs_write_ue(s, sh->i_pps_id);
    bs_write_bits(s, sps->log2_max_frame_num, (uint32_t)sh->i_frame_num & ((1u << sps->log2_max_frame_num) - 1));

    if (!sps->frame_mbs_only)
    {
        bs_write_flag(s, sh->b_field_pic);
        if (sh->b_field_pic)
            bs_write_flag(s, sh->b_bottom_field);
    }

    if (sh->i_idr_pic_id >= 0)
        bs_write_ue_long(s, sh->i_idr_pic_id);

    if (sps->poc_type == 0)
    {
        bs_write_bits(s, sps->log2_max_poc_lsb, (uint32_t)sh->i_poc & ((1u << sps->log2_max_poc_lsb) - 1));
        if (pps->pic_order_present && !sh->b_field_pic)
            bs_write_se(s, sh->i_delta_poc_bottom);
    }

    if (pps->redundant_pic_cnt_present)
        bs_write_ue(s, sh->i_redundant_pic_cnt);

    if (sh->i_type == YATZ_SLICE_TYPE_B)
        bs_write_flag(s, sh->b_direct_spatial_mv_pred);

    if (sh->i_type == YATZ_SLICE_TYPE_P || sh->i_type == YATZ_SLICE_TYPE_B)
    {
        bs_write_flag(s, sh->b_num_ref_idx_override);
        if (sh->b_num_ref_idx_override)
        {
            bs_write_ue(s, sh->i_num_ref_idx_l0_active - 1);
            if (sh->i_type == YATZ_SLICE_TYPE_B)
                bs_write_ue(s, sh->i_num_ref_idx_l1_active - 1);
        }
    }

    // ref_pic_list_modification()
    if (sh->i_type != YATZ_SLICE_TYPE_I)
    {
        const int lists = sh->i_type == YATZ_SLICE_TYPE_B ? 2 : 1;
        for (int list = 0; list < lists; list++)
        {
            bs_write_flag(s, sh->b_ref_pic_list_reordering[list]);
            if (!sh->b_ref_pic_list_reordering[list])
                continue;
            // Only the active entries are written, so the active count must not exceed the number
            // of commands filled in for the list.
            const int active = list ? sh->i_num_ref_idx_l1_active : sh->i_num_ref_idx_l0_active;
            for (int i = 0; i < active; i++)
            {
                bs_write_ue(s, sh->ref_pic_list_order[list][i].idc);
                bs_write_ue_long(s, sh->ref_pic_list_order[list][i].arg);
            }
            // The value 3 ends the list of commands.
            bs_write_ue(s, 3);
        }
    }

    sh->b_weighted_pred = 0;
    if (pps->weighted_pred && sh->i_type == YATZ_SLICE_TYPE_P)
    {
        // Reference 0 alone decides the record's flag, and its denominators are written for all
        // references, so the other references' scales must use the same ones.
        sh->b_weighted_pred = sh->weight[0][0].weight_kernels || sh->weight[0][1].weight_kernels || sh->weight[0][2].weight_kernels;
        // pred_weight_table(): the denominators, then per reference the
        // luma and the chroma weights when present.
        bs_write_ue(s, sh->weight[0][0].log2_denom);
        bs_write_ue(s, sh->weight[0][1].log2_denom);
        for (int i = 0; i < sh->i_num_ref_idx_l0_active; i++)
        {
            const int luma = !!sh->weight[i][0].weight_kernels;
            const int chroma = sh->weight[i][1].weight_kernels || sh->weight[i][2].weight_kernels;
            bs_write_flag(s, luma);
            if (luma)
            {
                bs_write_se(s, sh->weight[i][0].scale);
                bs_write_se(s, sh->weight[i][0].offset);
            }
            bs_write_flag(s, chroma);
            if (chroma)
                for (int j = 1; j < 3; j++)
                {
                    bs_write_se(s, sh->weight[i][j].scale);
                    bs_write_se(s, sh->weight[i][j].offset);
                }
        }
    }

    // dec_ref_pic_marking()
    if (i_nal_ref_idc != 0)
    {
        if (sh->i_idr_pic_id >= 0)
        {
            bs_write_flag(s, 0); // no_output_of_prior_pics_flag
            bs_write_flag(s, 0); // long_term_reference_flag
        }
        else
        {
            bs_write_flag(s, sh->i_mmco_command_count > 0); // adaptive_ref_pic_marking_mode_flag
            if (sh->i_mmco_command_count > 0)
            {
                for (int i = 0; i < sh->i_mmco_command_count; i++)
                {
                    bs_write_ue(s, 1); // mark a short-term picture unused
                    // The syntax carries the distance minus one, so it must be at least 1; the 0
                    // after the loop ends the commands.
                    bs_write_ue_long(s, sh->mmco[i].i_difference_of_pic_nums - 1);
                }
                bs_write_ue(s, 0);
            }
        }
    }

    if (pps->cabac && sh->i_type != YATZ_SLICE_TYPE_I)
        bs_write_ue(s, sh->i_cabac_init_idc);

    bs_write_se(s, sh->i_qp_delta);

    if (pps->deblocking_filter_control_present)
    {
        bs_write_ue(s, sh->i_disable_deblocking_filter_idc);
        if (sh->i_disable_deblocking_filter_idc != 1)
        {
            // The record holds the doubled offsets and the syntax the halves: a setting of -3 is
            // stored as -6 and written as -3.
            bs_write_se(s, sh->i_alpha_c0_offset >> 1);
            bs_write_se(s, sh->i_beta_offset >> 1);
        }
    }
}
