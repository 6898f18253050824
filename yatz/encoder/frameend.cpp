// NAL records, packing and the reconstruction dump.
#include "yatz/encoder/frameend.h"

#include "yatz/encoder/set.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

// The escaping kernels may read this far past a payload.
const int kGuardBytes = 64;

// Replaces context 0's NAL buffer by one of twice the need, keeping its
// first `keep` packed bytes and the payload pointers of the first
// `records` records into them: 0, or -1 when it cannot be had.
int grow_nal_buffer(yatz_encoder* h, int64_t need, int64_t keep, int records)
{
    // The packing buffer belongs to context 0 while the records belong to h, so both are touched
    // here. Doubling limits how often this runs, but it also means that a need above half of
    // INT32_MAX fails.
    yatz_encoder* h0 = h->thread[0];
    if (2 * need > INT32_MAX)
        return -1;
    uint8_t* buf = (uint8_t*)yatz_malloc((int)(2 * need));
    if (!buf)
        return -1;
    if (keep)
        memcpy(buf, h0->nal_buffer, (size_t)keep);
    // Each offset is measured against the old buffer, so this has to happen before nal_buffer is
    // replaced. Records past this count must not point into the old buffer, since they are not
    // moved.
    for (int i = 0; i < records; i++)
        h->out.nal[i].payload = buf + (h->out.nal[i].payload - h0->nal_buffer);
    yatz_free(h0->nal_buffer);
    h0->nal_buffer = buf;
    h0->nal_buffer_size = (int)(2 * need);
    return 0;
}

} // namespace

// Opens the record at index i_nal without counting it yet; yatz_nal_end does that. The payload
// begins at the writer's current byte, so the writer must be byte aligned here or the partial byte
// would be shared.
void yatz_nal_start(yatz_encoder* h, int i_type, int i_ref_idc)
{
    yatz_nal* nal = &h->out.nal[h->out.i_nal];
    nal->ref_idc = i_ref_idc;
    nal->type = i_type;
    nal->long_startcode = 1;
    nal->payload_size = 0;
    nal->payload = h->out.p_bitstream + bs_bit_pos(&h->out_bs) / 8;
    nal->padding = 0;
}

// Closes the record opened by yatz_nal_start, taking its size from how far the writer has moved
// since. The ready callback sees the raw, not yet escaped payload, with a null opaque when there
// is no source picture.
int yatz_nal_end(yatz_encoder* h)
{
    yatz_nal* nal = &h->out.nal[h->out.i_nal];
    uint8_t* end = h->out.p_bitstream + bs_bit_pos(&h->out_bs) / 8;
    nal->payload_size = (int)(end - nal->payload);
    memset(end, 0xff, kGuardBytes);
    if (h->param.pf_nal_ready)
        h->param.pf_nal_ready(h, nal, h->fenc ? h->fenc->opaque : nullptr);
    // Growing as soon as the count reaches the capacity keeps the slot at i_nal valid, so the next
    // yatz_nal_start needs no check. Growth moves the array, so a record pointer held across this
    // call is stale.
    h->out.i_nal++;
    if (h->out.i_nal >= h->out.i_nals_allocated)
        return yatz_nal_array_grow(h);
    return 0;
}

// Doubles the record array. The old one is released only after the copy, so a failure leaves the
// records intact; payloads stay where they are.
int yatz_nal_array_grow(yatz_encoder* h)
{
    const int64_t bytes = 2 * (int64_t)h->out.i_nals_allocated * (int64_t)sizeof(yatz_nal);
    yatz_nal* grown = bytes <= INT32_MAX ? (yatz_nal*)yatz_malloc((int)bytes) : nullptr;
    if (!grown)
        return -1;
    memcpy(grown, h->out.nal, h->out.i_nals_allocated * sizeof(yatz_nal));
    yatz_free(h->out.nal);
    h->out.nal = grown;
    h->out.i_nals_allocated *= 2;
    return 0;
}

// Packs the records from start onward behind those packed earlier and returns the bytes added, or
// -1. Earlier records must already be packed, since their sizes add up to the write position.
int yatz_encoder_encapsulate_nals(yatz_encoder* h, int start)
{
    yatz_encoder* h0 = h->thread[0];
    const int count = h->out.i_nal;
    if (h->param.pf_nal_ready)
    {
        // With a ready callback nothing is packed here, so the result is the sum of the raw
        // payload sizes.
        int size = 0;
        for (int i = start; i < count; i++)
            size += h->out.nal[i].payload_size;
        return size;
    }

    int64_t previous = 0;
    for (int i = 0; i < start; i++)
        previous += h->out.nal[i].payload_size;
    // Escaping adds at most one byte for every two of payload, hence the factor 3/2 below. Five
    // records of 1000 raw bytes in total, with start 0 and no padding, need 1500 + 20 + 68 = 1588
    // bytes.
    int64_t raw = 0, padding = 0;
    for (int i = start; i < count; i++)
    {
        raw += h->out.nal[i].payload_size;
        padding += h->out.nal[i].padding;
    }
    // Sizes are kept in 64 bits: a picture too large for one block fails.
    const int64_t need = previous + raw * 3 / 2 + 4 * (int64_t)count + 68 + padding;
    if (h0->nal_buffer_size < need && grow_nal_buffer(h, need, previous, start))
        return -1;

    uint8_t* first = h0->nal_buffer + previous;
    uint8_t* dst = first;
    for (int i = start; i < count; i++)
    {
        yatz_nal* nal = &h->out.nal[i];
        nal->long_startcode = yatz_nal_long_startcode(i, nal->type, h->param.i_avcintra_class);
        yatz_nal_encode(h, dst, nal);
        // yatz_nal_encode has by now replaced the raw size with the packed one, so dst lands just
        // behind this unit.
        dst += nal->payload_size;
    }
    return (int)(dst - first);
}

// Adds filler bytes to a picture whose records are already packed, and raises frame_size by what
// was really added. That can exceed the request, because a filler unit cannot be smaller than its
// overhead.
int yatz_encoder_write_filler(yatz_encoder* h, int filler, int* frame_size)
{
    const yatz_param& p = h->param;
    // This mode adds no filler unit: zeros are appended to the last packed unit. All records move
    // if the buffer grows, so the last one is looked up only afterwards.
    if (p.i_avcintra_class)
    {
        yatz_encoder* h0 = h->thread[0];
        const int64_t need = (int64_t)*frame_size + filler;
        if (h0->nal_buffer_size < need && grow_nal_buffer(h, need, *frame_size, h->out.i_nal))
            return -1;
        yatz_nal* last = &h->out.nal[h->out.i_nal - 1];
        memset(last->payload + last->payload_size, 0, filler);
        last->payload_size += filler;
        last->padding = filler;
        *frame_size += filler;
        if (!p.b_annexb)
        {
            // Without start codes the unit begins with a four-byte big-endian length that does not
            // count itself, and it must now cover the zeros. A payload grown to 1024 bytes stores
            // 1020, as 00 00 03 FC.
            const uint32_t size = (uint32_t)last->payload_size - 4;
            last->payload[0] = (uint8_t)(size >> 24);
            last->payload[1] = (uint8_t)(size >> 16);
            last->payload[2] = (uint8_t)(size >> 8);
            last->payload[3] = (uint8_t)size;
        }
        return 0;
    }

    yatz_bit_writer* s = &h->out_bs;
    while (filler > 0)
    {
        const int overhead = 6 - (p.b_annexb ? 1 : 0);
        int f;
        // A unit at the size limit must not leave a rest smaller than the overhead. With limit
        // 1000, filler 1003 and overhead 5, f is 1000 - 5 - 2 = 993; the unit takes 998 bytes and
        // leaves exactly 5 for a last, empty one.
        if (p.i_slice_max_size && filler > p.i_slice_max_size)
            f = p.i_slice_max_size - overhead - std::max(overhead - (filler - p.i_slice_max_size), 0);
        else
            f = std::max(0, filler - overhead);

        if (s->end - s->cursor < f + 32)
        {
            // Only the writer points into this buffer now: the records
            // written so far are packed elsewhere.
            const int64_t size = (int64_t)h->out.i_bitstream + f + 32;
            uint8_t* grown = size <= INT32_MAX ? (uint8_t*)yatz_malloc((int)size) : nullptr;
            if (!grown)
                return -1;
            memcpy(grown, h->out.p_bitstream, h->out.i_bitstream);
            const intptr_t delta = grown - h->out.p_bitstream;
            // The writer keeps its position relative to the start, while its end moves to the
            // enlarged size.
            s->start += delta;
            s->cursor += delta;
            s->end = grown + size;
            yatz_free(h->out.p_bitstream);
            h->out.p_bitstream = grown;
            h->out.i_bitstream = (int)size;
        }

        const int index = h->out.i_nal;
        yatz_nal_start(h, 12, 0);
        yatz_filler_write(h, s, f);
        if (yatz_nal_end(h))
            return -1;
        const int packed = yatz_encoder_encapsulate_nals(h, index);
        if (packed < 0)
            return -1;
        *frame_size += packed;
        // Subtracting the packed size rather than f accounts for the overhead. A remainder of 3
        // still produces a whole unit and ends the loop below zero.
        filler -= packed;
    }
    return 0;
}

namespace {

// Turns a sum of squared errors over size samples into decibels. The cap avoids the logarithm of
// zero and joins smoothly, as a ratio of 1e-10 is exactly 100 dB. A ratio of 0.001 gives 30.
double plane_psnr(double ssd, double size)
{
    const double peak = (double)YATZ_PIXEL_MAX * YATZ_PIXEL_MAX;
    const double q = ssd / (peak * size);
    return q <= 1e-10 ? 100 : -10 * log10(q);
}

} // namespace

void yatz_encoder_frame_statistics(yatz_encoder* h, yatz_encoder* current, int frame_size, yatz_picture* pic_out)
{
    yatz_encoder* h0 = h->thread[0];
    // Context 0 holds the running totals. They are fetched before this picture is added and stored
    // back at the end, so two calls must not overlap.
    if (h != h0)
        h->stat = h0->stat;
    yatz_encoder_stats& st = h->stat;
    const yatz_frame_stats& fs = h->stat_frame;
    const yatz_param& p = h->param;
    const int t = h->sh.i_type;
    const bool b = t == YATZ_SLICE_TYPE_B;
    // Quality sums are weighted by display duration, so a mean has to be divided by duration_sum
    // and not by the frame count.
    const double dur = h->fenc->f_duration;

    st.frame_count[t]++;
    st.frame_size[t] += frame_size;
    st.qp_sum[t] += h->fdec->f_qp_avg_aq;
    for (int i = 0; i < YATZ_MB_TYPE_COUNT; i++)
        st.mb_count[t][i] += fs.i_mb_count[i];
    for (int i = 0; i < 2; i++)
        st.mb_count_8x8dct[i] += fs.mb_count_8x8dct[i];
    for (int i = 0; i < 6; i++)
        st.mb_cbp[i] += fs.mb_cbp[i];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 13; j++)
            st.mb_pred_mode[i][j] += fs.mb_pred_mode[i][j];
    for (int i = 0; i < 3; i++)
        st.mb_field[i] += fs.mb_field[i];
    if (t != YATZ_SLICE_TYPE_I)
    {
        for (int i = 0; i < 17; i++)
            st.mb_partition[b][i] += fs.mb_partition[i];
        for (int list = 0; list < 2; list++)
            for (int i = 0; i < 32; i++)
                st.mb_count_ref[b][list][i] += fs.mb_count_ref[list][i];
    }
    if (t == YATZ_SLICE_TYPE_P && p.analyse.i_weightp > 0)
    {
        st.weighted_p_frames[0] += !!h->sh.weight[0][0].weight_kernels;
        st.weighted_p_frames[1] += h->sh.weight[0][1].weight_kernels || h->sh.weight[0][2].weight_kernels;
    }
    if (b)
    {
        st.direct_frames[h->sh.b_direct_spatial_mv_pred ? 1 : 0]++;
        // With 1000 macroblocks, scores of 600 and 500 exceed the limit and shrink to 540 and 450
        // before this picture's scores are added.
        if (h->b_direct_auto_write)
        {
            // Old frames weigh less once the scores outgrow a frame.
            if (st.direct_score[0] + st.direct_score[1] > h->mb.i_mb_count)
                for (int i = 0; i < 2; i++)
                    st.direct_score[i] = st.direct_score[i] * 9 / 10;
            for (int i = 0; i < 2; i++)
                st.direct_score[i] += fs.i_direct_score[i];
        }
    }
    else
        st.consecutive_bframes[h->fenc->i_bframes]++;
    st.duration_sum[t] += dur;

    char message[80] = "";
    if (p.analyse.b_psnr)
    {
        const double luma = (double)p.i_width * p.i_height;
        const double chroma = (double)((p.i_width * p.i_height) >> (h->mb.chroma_h_shift + h->mb.chroma_v_shift));
        const double ssd = (double)(fs.ssd[0] + fs.ssd[1] + fs.ssd[2]);
        const double psnr[3] = { plane_psnr((double)fs.ssd[0], luma), plane_psnr((double)fs.ssd[1], chroma),
                                 plane_psnr((double)fs.ssd[2], chroma) };
        // The overall figure pools the errors of all planes over all samples; it is not the mean
        // of the three plane values.
        const double avg = plane_psnr(ssd, luma + 2 * chroma);
        for (int i = 0; i < 3; i++)
        {
            pic_out->prop.f_psnr[i] = psnr[i];
            st.psnr_sum[t][i] += dur * psnr[i];
        }
        pic_out->prop.f_psnr_avg = avg;
        st.ssd_sum[t] += dur * ssd;
        st.psnr_avg_sum[t] += dur * avg;
        snprintf(message, sizeof(message), " PSNR Y:%5.2f U:%5.2f V:%5.2f", psnr[0], psnr[1], psnr[2]);
    }
    if (p.analyse.b_ssim)
    {
        const double ssim = fs.ssim / fs.ssim_count;
        pic_out->prop.f_ssim = ssim;
        st.ssim_sum[t] += dur * ssim;
        // Appending at the current length lets this text follow the PSNR part or stand alone.
        const size_t used = strlen(message);
        snprintf(message + used, sizeof(message) - used, " SSIM Y:%.5f", ssim);
    }

    yatz_log(h, YATZ_LOG_DEBUG,
             "frame=%4d QP=%.2f NAL=%d Slice:%c Poc:%-3d I:%-4d P:%-4d SKIP:%-4d size=%d bytes%s\n", h->i_frame,
             h->fdec->f_qp_avg_aq, h->i_nal_ref_idc, "PBI"[t], h->fdec->i_poc, fs.mb_count_i, fs.mb_count_p,
             fs.mb_count_skip, frame_size, message);

    if (h != h0)
        h0->stat = st;
    if (h != current)
        current->stat = st;
}

// Bytes one picture takes in the dump, which is also the spacing between pictures. At 4:2:0, 16x16
// samples give 256 + 2 * 64 = 384, times the sample size.
int64_t yatz_encoder_dump_frame_size(const yatz_encoder* h)
{
    const int64_t luma = (int64_t)h->param.i_width * h->param.i_height;
    return (luma + 2 * (luma >> (h->mb.chroma_h_shift + h->mb.chroma_v_shift))) * (int64_t)sizeof(pixel);
}

int yatz_encoder_dump_open(yatz_encoder* h)
{
    h->b_dump_failed = 0;
    h->dump_file = fopen(h->param.psz_dump_yuv, "w+b");
    if (!h->dump_file)
    {
        yatz_log(h, YATZ_LOG_ERROR, "dump_yuv: can't write to %s\n", h->param.psz_dump_yuv);
        return -1;
    }
    struct stat st;
    // Pictures are written by seeking, which pipes and devices may not support. The file is
    // already open here, so it is closed again and dump_file returns to null.
    if (!fstat(fileno(h->dump_file), &st) && !S_ISREG(st.st_mode))
    {
        yatz_log(h, YATZ_LOG_ERROR, "dump_yuv: incompatible with non-regular file %s\n", h->param.psz_dump_yuv);
        yatz_encoder_dump_close(h);
        return -1;
    }
    return 0;
}

// Clearing the pointer makes a repeated close harmless and turns later dump calls into no-ops.
void yatz_encoder_dump_close(yatz_encoder* h)
{
    if (h->dump_file)
        fclose(h->dump_file);
    h->dump_file = nullptr;
}

namespace {

// The stride counts samples, not bytes, and whatever lies beyond width in a row is not written.
bool write_rows(FILE* f, const pixel* src, intptr_t stride, int width, int rows)
{
    for (int y = 0; y < rows; y++)
        if (fwrite(src + y * stride, sizeof(pixel), (size_t)width, f) != (size_t)width)
            return false;
    return true;
}

bool write_picture(yatz_encoder* h, yatz_frame* frame)
{
    FILE* f = h->dump_file;
    // The position follows from the picture's own number, so pictures may arrive in any order.
    const int64_t offset = (int64_t)frame->i_frame * yatz_encoder_dump_frame_size(h);
    if (fseeko(f, (off_t)offset, SEEK_SET))
        return false;
    const int width = h->param.i_width;
    const int height = h->param.i_height;
    if (frame->i_plane == 3)
    {
        for (int p = 0; p < 3; p++)
            if (!write_rows(f, frame->plane[p], frame->i_stride[p], width, height))
                return false;
        return !fflush(f);
    }
    if (!write_rows(f, frame->plane[0], frame->i_stride[0], width, height))
        return false;
    const int cw = width / 2;
    const int ch = height >> h->mb.chroma_v_shift;
    const int64_t plane = (int64_t)cw * ch;
    pixel* buf = (pixel*)yatz_malloc((int)(2 * plane * (int64_t)sizeof(pixel)));
    if (!buf)
        return false;
    pixel* u = buf;
    pixel* v = buf + plane;
    // Chroma is held as alternating U and V samples in plane 1, while the file wants all of U and
    // then all of V.
    h->mc.plane_copy_deinterleave(u, cw, v, cw, frame->plane[1], frame->i_stride[1], cw, ch);
    const bool ok = write_rows(f, u, cw, cw, ch) && write_rows(f, v, cw, cw, ch);
    yatz_free(buf);
    // Flushed per picture, so that a failure is the picture's own.
    return ok && !fflush(f);
}

} // namespace

// A failure is logged once but remembered: later pictures are still attempted, yet each call keeps
// returning -1 until the dump is opened again. Without an open dump this succeeds and does
// nothing.
int yatz_encoder_dump_frame(yatz_encoder* h, yatz_frame* frame)
{
    if (!h->dump_file)
        return 0;
    if (!write_picture(h, frame) && !h->b_dump_failed)
    {
        h->b_dump_failed = 1;
        yatz_log(h, YATZ_LOG_ERROR, "can't write frame %d to %s\n", frame->i_frame, h->param.psz_dump_yuv);
    }
    return h->b_dump_failed ? -1 : 0;
}
