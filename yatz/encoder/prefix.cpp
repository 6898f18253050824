// The access unit's prefix, the intra-refresh wave and the slice set-up.
#include "yatz/encoder/prefix.h"

#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/sliceheader.h"

#include <algorithm>
#include <vector>

namespace {

// nal_unit_type codes of H.264, given to yatz_nal_start and compared with the type of finished
// units.
enum
{
    NAL_SLICE_IDR = 5,
    NAL_SEI = 6,
    NAL_SPS = 7,
    NAL_PPS = 8,
    NAL_AUD = 9,
    NAL_FILLER = 12,
};

// Size of the newest NAL, so it is valid only after yatz_nal_end has closed one.
int payload(const yatz_encoder* h)
{
    return h->out.nal[h->out.i_nal - 1].payload_size;
}

// An SEI NAL costs its start code and header byte; with Annex-B output a
// short start code after the access unit's first NAL.
int sei_cost(const yatz_encoder* h)
{
    // Evaluated after the NAL is closed, so i_nal already counts it: 1 means this SEI opens the
    // access unit and takes the long start code, 5 bytes with its header.
    return h->param.b_annexb && !h->param.i_avcintra_class && h->out.i_nal != 1 ? 4 : 5;
}

// Closes the SEI NAL and adds its payload and cost.
int sei_end(yatz_encoder* h, int* overhead)
{
    // On failure the overhead is left as it was, since there is no finished payload to count.
    if (yatz_nal_end(h))
        return -1;
    *overhead += payload(h) + sei_cost(h);
    return 0;
}

// True also for a P frame that starts a refresh wave, so ask only after
// yatz_encoder_intra_refresh_state has run.
bool is_keyframe(const yatz_frame* f)
{
    return f->b_keyframe;
}

} // namespace

// Moves a band of refreshed columns across the picture, carrying its position from reference to P
// frame. At increment 1 and d 2, a position of 10 gives start column 10 and end column 12, and the
// next P frame starts at 12.
void yatz_encoder_intra_refresh_state(yatz_encoder* h)
{
    yatz_frame* fdec = h->fdec;
    yatz_frame* fenc = h->fenc;
    const int w = h->mb.i_mb_width;
    const int type = fenc->i_type;
    if (type == YATZ_TYPE_IDR || type == YATZ_TYPE_I || type == YATZ_TYPE_KEYFRAME)
    {
        fdec->i_frames_since_pir = 0;
        h->b_queued_intra_refresh = 0;
        // A position equal to the width means that no wave is under way; the intra picture has
        // refreshed everything.
        fdec->f_pir_position = (float)w;
        return;
    }
    if (type != YATZ_TYPE_P)
        return;
    const yatz_frame* ref = h->fref[0][0];
    // POC advances by 2 per frame, so d is the distance to the reference in frames and the wave
    // also covers the columns due for skipped B frames.
    const int d = (fdec->i_poc - ref->i_poc) / 2;
    // At least one column per frame: 120 columns with i_keyint 250 give 1, with i_keyint 60 about
    // 1.98.
    const float increment = std::max((float)(w - 1) / h->param.i_keyint, 1.0f);
    fdec->f_pir_position = ref->f_pir_position;
    fdec->i_frames_since_pir = ref->i_frames_since_pir + d;
    // A new wave starts when the interval is used up, or earlier on request, but then only once
    // the previous wave has reached the right edge.
    if (fdec->i_frames_since_pir >= h->param.i_keyint ||
        (h->b_queued_intra_refresh && fdec->f_pir_position + 0.5 >= w))
    {
        fdec->f_pir_position = 0;
        fdec->i_frames_since_pir = 0;
        h->b_queued_intra_refresh = 0;
        fenc->b_keyframe = 1;
    }
    fdec->i_pir_start_col = (int)(fdec->f_pir_position + 0.5);
    fdec->f_pir_position += increment * d;
    fdec->i_pir_end_col = (int)(fdec->f_pir_position + 0.5);
    if (fdec->i_pir_end_col >= w - 1)
    {
        // Parked at the width, the next P frame gets a start column of w and an end column of w -
        // 1, an empty range, until a new wave begins.
        fdec->f_pir_position = (float)w;
        fdec->i_pir_end_col = w - 1;
    }
}

// Writes the NALs that precede the slices, in their required order, and adds their size to
// overhead. Returns -1 as soon as one fails, leaving those already written in place.
int yatz_encoder_access_unit_prefix(yatz_encoder* h, int i_nal_type, int i_nal_ref_idc, int* overhead)
{
    const yatz_param& p = h->param;
    yatz_frame* fenc = h->fenc;
    yatz_bit_writer* s = &h->out_bs;
    *overhead += 5;

    if (p.b_sliced_threads)
        for (int i = 0; i < p.i_threads; i++)
        {
            yatz_encoder* t = h->thread[i];
            bs_start(&t->out_bs, t->out.p_bitstream, t->out.i_bitstream);
            t->out.i_nal = 0;
        }
    else
    {
        bs_start(s, h->out.p_bitstream, h->out.i_bitstream);
        h->out.i_nal = 0;
    }

    // What the message writers read of this picture; its structure code
    // was resolved from automatic when the frame was taken.
    h->sei.frame_number = fenc->i_frame;
    h->sei.pic_struct = fenc->i_pic_struct;
    h->sei.cpb_removal_delay = fenc->i_cpb_delay;
    h->sei.dpb_output_delay = fenc->i_dpb_output_delay;
    h->sei.cpb_delay_offset = h->i_cpb_delay_pir_offset;

    if (p.b_aud)
    {
        // The code names the slice types that may occur: 0 only I, 1 also P, 2 also B, 7 any.
        const int pic_type = h->sh.i_type == YATZ_SLICE_TYPE_I ? 0 : h->sh.i_type == YATZ_SLICE_TYPE_P ? 1
                             : h->sh.i_type == YATZ_SLICE_TYPE_B ? 2 : 7;
        yatz_nal_start(h, NAL_AUD, 0);
        bs_write_bits(s, 3, pic_type); // primary_pic_type
        bs_trailing_bits(s);
        bs_flush(s);
        if (yatz_nal_end(h))
            return -1;
        *overhead += payload(h) + 5;
    }

    // yatz_encoder_slice_setup later reads i_nal_type to tell an IDR picture from the rest.
    h->i_nal_type = i_nal_type;
    h->i_nal_ref_idc = i_nal_ref_idc;

    // Must come before the keyframe tests below, as it can turn a P frame into a keyframe that
    // then gets headers and a recovery point.
    if (p.b_intra_refresh)
        yatz_encoder_intra_refresh_state(h);

    if (is_keyframe(fenc) && p.b_repeat_headers)
    {
        yatz_nal_start(h, NAL_SPS, 3);
        yatz_sps_write(s, h->sps);
        if (yatz_nal_end(h))
            return -1;
        yatz_nal* sps = &h->out.nal[h->out.i_nal - 1];
        if (p.i_avcintra_class)
        {
            // Delimiter and SPS fill 256 bytes.
            const int in_picture = bs_bit_pos(s) / 8 - (int)(h->out.nal[0].payload - h->out.p_bitstream);
            // in_picture counts from the first NAL's payload, so it includes the delimiter; 30
            // bytes so far give a padding of 216.
            sps->padding = 256 - in_picture - 10;
        }
        *overhead += sps->payload_size + sps->padding + 5;

        yatz_nal_start(h, NAL_PPS, 3);
        yatz_pps_write(s, h->sps, h->pps);
        if (yatz_nal_end(h))
            return -1;
        yatz_nal* pps = &h->out.nal[h->out.i_nal - 1];
        // Payload, padding and the 5 bytes counted next make 256: a payload of 8 is padded by 243.
        if (p.i_avcintra_class)
            pps->padding = 251 - pps->payload_size;
        *overhead += pps->payload_size + pps->padding + 5;
    }

    // The buffer state a decoder starts a period from; with several frame
    // threads the frame end adds it once the coding order's state is known.
    if (is_keyframe(fenc) && h->i_thread_frames == 1 && h->sps->nal_hrd_present)
    {
        yatz_hrd_fullness(h);
        yatz_nal_start(h, NAL_SEI, 0);
        yatz_sei_buffering_period_write(h, s);
        if (sei_end(h, overhead))
            return -1;
    }

    // The caller's own messages, each handed back once written.
    for (int i = 0; i < fenc->extra_sei.num_payloads; i++)
    {
        yatz_sei_payload* m = &fenc->extra_sei.payloads[i];
        yatz_nal_start(h, NAL_SEI, 0);
        yatz_sei_write(s, m->payload, m->payload_size, m->payload_type);
        if (sei_end(h, overhead))
            return -1;
        // With a sei_free callback the encoder owns the messages and releases each after writing;
        // without one the caller's pointers are left untouched. A failed write returns before the
        // release.
        if (fenc->extra_sei.sei_free)
        {
            fenc->extra_sei.sei_free(m->payload);
            m->payload = nullptr;
        }
    }
    // The array itself goes last, even when it held no messages, and the callback is cleared so
    // that nothing is released twice.
    if (fenc->extra_sei.sei_free)
    {
        fenc->extra_sei.sei_free(fenc->extra_sei.payloads);
        fenc->extra_sei.payloads = nullptr;
        fenc->extra_sei.sei_free = nullptr;
    }

    if (is_keyframe(fenc))
    {
        if (p.b_repeat_headers && fenc->i_frame == 0 && !p.i_avcintra_class)
        {
            yatz_nal_start(h, NAL_SEI, 0);
            if (yatz_sei_version_write(h, s) || sei_end(h, overhead))
                return -1;
        }
        if (fenc->i_type != YATZ_TYPE_IDR)
        {
            // Frames until the picture is fully refreshed: the wave needs w - 1 at one column
            // each, or i_keyint if that is fewer. 120 columns, i_keyint 250 and 3 B frames give
            // 119 + 2 = 121. An open GOP is correct at once, so 0.
            const int count = p.b_open_gop ? 0 : std::min(h->mb.i_mb_width - 1, p.i_keyint) + p.i_bframes - 1;
            yatz_nal_start(h, NAL_SEI, 0);
            yatz_sei_recovery_point_write(h, s, count);
            if (sei_end(h, overhead))
                return -1;
        }
    }

    // Arrangement 5 alternates the views from frame to frame, so its message goes with every
    // picture; others are sent at keyframes, and a negative value sends none.
    if (p.i_frame_packing >= 0 && (is_keyframe(fenc) || p.i_frame_packing == 5))
    {
        yatz_nal_start(h, NAL_SEI, 0);
        yatz_sei_frame_packing_write(h, s);
        if (sei_end(h, overhead))
            return -1;
    }

    if (h->sps->pic_struct_present || h->sps->nal_hrd_present)
    {
        yatz_nal_start(h, NAL_SEI, 0);
        yatz_sei_pic_timing_write(h, s);
        if (sei_end(h, overhead))
            return -1;
    }

    // yatz_encoder_slice_setup saved this header at a B-reference; the first later picture that is
    // not a B frame repeats its commands, once, as the flag is cleared.
    if (fenc->i_type != YATZ_TYPE_B && fenc->i_type != YATZ_TYPE_BREF && h->b_sh_backup)
    {
        // The B-reference's marking commands, repeated.
        h->b_sh_backup = 0;
        std::vector<int> differences(h->sh_backup.i_mmco_command_count);
        for (size_t i = 0; i < differences.size(); i++)
            differences[i] = h->sh_backup.mmco[i].i_difference_of_pic_nums;
        h->sei.last_ref_frame_num = h->sh_backup.i_frame_num;
        h->sei.mmco_count = (int)differences.size();
        h->sei.mmco_difference = differences.data();
        yatz_nal_start(h, NAL_SEI, 0);
        yatz_sei_dec_ref_pic_marking_write(h, s);
        // The pointer leads into the local vector, so it is dropped before any return can leave it
        // dangling.
        h->sei.mmco_difference = nullptr;
        if (sei_end(h, overhead))
            return -1;
    }

    // Stored as the next offset only: this picture's own timing message was written with the old
    // one.
    if (is_keyframe(fenc) && p.b_intra_refresh)
        h->i_cpb_delay_pir_offset_next = fenc->i_cpb_delay;

    if (p.i_avcintra_class)
    {
        yatz_nal_start(h, NAL_FILLER, 0);
        yatz_filler_write(h, s, 0);
        if (yatz_nal_end(h))
            return -1;
        *overhead += payload(h) + 5;

        yatz_nal_start(h, NAL_SEI, 0);
        if (yatz_sei_avcintra_umid_write(h) < 0 || sei_end(h, overhead))
            return -1;

        const bool tall = p.i_height == 1080;
        yatz_nal_start(h, NAL_SEI, 0);
        // Closed with yatz_nal_end rather than sei_end, because the padding has to be known before
        // the overhead is added.
        if (yatz_sei_avcintra_vanc_write(h, tall ? 5780 : 2900) < 0 || yatz_nal_end(h))
            return -1;
        yatz_nal* vanc = &h->out.nal[h->out.i_nal - 1];
        // Brings the unit to a fixed total: at height 1080 a payload of 5790 and a cost of 5 leave
        // 2909 of 8704.
        vanc->padding = (tall ? 8704 : 4608) - vanc->payload_size - sei_cost(h);
        *overhead += vanc->payload_size + vanc->padding + sei_cost(h);
    }
    return 0;
}

// Counterpart of the prefix's buffering period for several frame threads; returns 0 without
// writing when the prefix handled it or none is due.
int yatz_encoder_late_buffering_period(yatz_encoder* h)
{
    if (h->i_thread_frames == 1 || !h->fenc->b_keyframe || !h->sps->nal_hrd_present)
        return 0;
    yatz_hrd_fullness(h);
    yatz_nal_start(h, NAL_SEI, 0);
    yatz_sei_buffering_period_write(h, &h->out_bs);
    if (yatz_nal_end(h))
        return -1;
    yatz_nal* nal = h->out.nal;
    const int last = h->out.i_nal - 1;
    int at = 0;
    // The message was appended last but belongs right after the delimiter and parameter sets. With
    // AUD, SPS, PPS, SEI, slice and the new unit, at is 3 and last is 5.
    while (at < last && (nal[at].type == NAL_AUD || nal[at].type == NAL_SPS || nal[at].type == NAL_PPS))
        at++;
    // Copied out first, as the shift overwrites the last entry. Only the NAL records move; the
    // payload bytes stay where they were written.
    const yatz_nal period = nal[last];
    std::copy_backward(nal + at, nal + last, nal + last + 1);
    nal[at] = period;
    return 0;
}

void yatz_encoder_slice_setup(yatz_encoder* h, int i_qp)
{
    yatz_slice_header* sh = &h->sh;
    yatz_frame* fdec = h->fdec;
    if (h->i_nal_type == NAL_SLICE_IDR)
    {
        // Takes the current i_idr_pic_id before it is advanced, so that consecutive IDR pictures
        // carry different ids: 3, 4, 5 in turn for AVC-Intra, otherwise 0 and 1 alternating.
        yatz_slice_header_init(h, sh, h->sps, h->pps, h->i_idr_pic_id, h->i_frame_num, i_qp);
        if (h->param.i_avcintra_class)
            h->i_idr_pic_id = h->i_idr_pic_id == 5 ? 3 : h->i_idr_pic_id == 3 ? 4 : 5;
        else
            h->i_idr_pic_id ^= 1;
    }
    else
    {
        yatz_slice_header_init(h, sh, h->sps, h->pps, -1, h->i_frame_num, i_qp);
        // An empty list still counts as 1, the smallest number the syntax can express.
        sh->i_num_ref_idx_l0_active = std::max(h->i_ref[0], 1);
        sh->i_num_ref_idx_l1_active = std::max(h->i_ref[1], 1);
        // The header states its own counts only where they differ from the PPS defaults; list 1
        // matters for B slices alone.
        if (sh->i_num_ref_idx_l0_active != h->pps->num_ref_idx_l0_default_active ||
            (sh->i_type == YATZ_SLICE_TYPE_B && sh->i_num_ref_idx_l1_active != h->pps->num_ref_idx_l1_default_active))
            sh->b_num_ref_idx_override = 1;
    }

    // Keeps the whole header for the marking repetition that yatz_encoder_access_unit_prefix
    // writes with a later picture.
    if (h->fenc->i_type == YATZ_TYPE_BREF && h->param.b_bluray_compat && sh->i_mmco_command_count)
    {
        h->b_sh_backup = 1;
        h->sh_backup = *sh;
    }

    fdec->i_frame_num = sh->i_frame_num;

    if (h->sps->poc_type == 0)
    {
        sh->i_poc = fdec->i_poc;
        if (h->param.b_interlaced)
        {
            sh->i_delta_poc_bottom = h->param.b_tff ? 1 : -1;
            // The header holds the top field's POC. For a frame POC of 8 with the bottom field
            // first it becomes 9 with a bottom delta of -1; with the top field first it stays 8
            // with a delta of 1.
            sh->i_poc += sh->i_delta_poc_bottom == -1;
        }
        else
            sh->i_delta_poc_bottom = 0;
        // Offset of each field from the frame's POC, top then bottom: 1 and 0 with the bottom
        // field first, 0 and 1 with the top first, both 0 when progressive.
        fdec->i_delta_poc[0] = sh->i_delta_poc_bottom == -1;
        fdec->i_delta_poc[1] = sh->i_delta_poc_bottom == 1;
    }

    // Runs last, once the header's reference counts and POCs are final.
    yatz_macroblock_slice_init(h);
}
