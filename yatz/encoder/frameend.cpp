// NAL records, packing and the reconstruction dump.
#include "yatz/encoder/frameend.h"

#include <cstring>
#include <sys/stat.h>

namespace {

// The escaping kernels may read this far past a payload.
const int kGuardBytes = 64;

} // namespace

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

int yatz_nal_end(yatz_encoder* h)
{
    yatz_nal* nal = &h->out.nal[h->out.i_nal];
    uint8_t* end = h->out.p_bitstream + bs_bit_pos(&h->out_bs) / 8;
    nal->payload_size = (int)(end - nal->payload);
    memset(end, 0xff, kGuardBytes);
    if (h->param.pf_nal_ready)
        h->param.pf_nal_ready(h, nal, h->fenc ? h->fenc->opaque : nullptr);
    h->out.i_nal++;
    if (h->out.i_nal >= h->out.i_nals_allocated)
    {
        const int64_t bytes = 2 * (int64_t)h->out.i_nals_allocated * (int64_t)sizeof(yatz_nal);
        yatz_nal* grown = bytes <= INT32_MAX ? (yatz_nal*)yatz_malloc((int)bytes) : nullptr;
        if (!grown)
            return -1;
        memcpy(grown, h->out.nal, h->out.i_nals_allocated * sizeof(yatz_nal));
        yatz_free(h->out.nal);
        h->out.nal = grown;
        h->out.i_nals_allocated *= 2;
    }
    return 0;
}

int yatz_encoder_encapsulate_nals(yatz_encoder* h, int start)
{
    yatz_encoder* h0 = h->thread[0];
    const int count = h->out.i_nal;
    if (h->param.pf_nal_ready)
    {
        int size = 0;
        for (int i = start; i < count; i++)
            size += h->out.nal[i].payload_size;
        return size;
    }

    int64_t previous = 0;
    for (int i = 0; i < start; i++)
        previous += h->out.nal[i].payload_size;
    int64_t raw = 0, padding = 0;
    for (int i = start; i < count; i++)
    {
        raw += h->out.nal[i].payload_size;
        padding += h->out.nal[i].padding;
    }
    // Sizes are kept in 64 bits: a picture too large for one block fails.
    const int64_t need = previous + raw * 3 / 2 + 4 * (int64_t)count + 68 + padding;
    if (h0->nal_buffer_size < need)
    {
        if (2 * need > INT32_MAX)
            return -1;
        uint8_t* buf = (uint8_t*)yatz_malloc((int)(2 * need));
        if (!buf)
            return -1;
        if (previous)
            memcpy(buf, h0->nal_buffer, (size_t)previous);
        for (int i = 0; i < start; i++)
            h->out.nal[i].payload = buf + (h->out.nal[i].payload - h0->nal_buffer);
        yatz_free(h0->nal_buffer);
        h0->nal_buffer = buf;
        h0->nal_buffer_size = (int)(2 * need);
    }

    uint8_t* first = h0->nal_buffer + previous;
    uint8_t* dst = first;
    for (int i = start; i < count; i++)
    {
        yatz_nal* nal = &h->out.nal[i];
        nal->long_startcode = !i || nal->type == 7 || nal->type == 8 || h->param.i_avcintra_class;
        yatz_nal_encode(h, dst, nal);
        dst += nal->payload_size;
    }
    return (int)(dst - first);
}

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
    if (!fstat(fileno(h->dump_file), &st) && !S_ISREG(st.st_mode))
    {
        yatz_log(h, YATZ_LOG_ERROR, "dump_yuv: incompatible with non-regular file %s\n", h->param.psz_dump_yuv);
        yatz_encoder_dump_close(h);
        return -1;
    }
    return 0;
}

void yatz_encoder_dump_close(yatz_encoder* h)
{
    if (h->dump_file)
        fclose(h->dump_file);
    h->dump_file = nullptr;
}

namespace {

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
    const int gap = 32 / (int)sizeof(pixel);
    pixel* buf = (pixel*)yatz_malloc((int)((2 * plane + gap) * (int64_t)sizeof(pixel)));
    if (!buf)
        return false;
    pixel* u = buf;
    pixel* v = buf + plane + gap;
    h->mc.plane_copy_deinterleave(u, cw, v, cw, frame->plane[1], frame->i_stride[1], cw, ch);
    const bool ok = write_rows(f, u, cw, cw, ch) && write_rows(f, v, cw, cw, ch);
    yatz_free(buf);
    // Flushed per picture, so that a failure is the picture's own.
    return ok && !fflush(f);
}

} // namespace

void yatz_encoder_dump_frame(yatz_encoder* h, yatz_frame* frame)
{
    if (!h->dump_file)
        return;
    if (!write_picture(h, frame) && !h->b_dump_failed)
    {
        h->b_dump_failed = 1;
        yatz_log(h, YATZ_LOG_ERROR, "can't write frame %d to %s\n", frame->i_frame, h->param.psz_dump_yuv);
    }
}
