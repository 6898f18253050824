/*
 * Allocates, fills, pads, recycles and synchronises the encoder's picture buffers. A new frame has
 * its planes and side tables sized first, then takes them from one block, so freeing that block
 * releases them together. Input pictures are converted to one of three internal layouts, and edge
 * samples are then replicated into the margins that the plane pointers skip. Frames are reference
 * counted: popping one sets the count to one, and the push that brings it to zero returns the
 * frame to its pool. Condition variables publish completed rows, slice passes and queued frames
 * between threads.
 */
#include "yatz/common/frame.h"

#include "yatz/common/common.h"
#include "yatz/common/mc.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The frame's colour space for an input colour space, or YATZ_CSP_NONE.
int frame_internal_csp(int external_csp)
{
    // The mask drops flag bits such as vertical flip and high depth, so a flagged input maps to
    // the same layout as a plain one.
    switch (external_csp & YATZ_CSP_MASK)
    {
    case YATZ_CSP_I420:
    case YATZ_CSP_YV12:
    case YATZ_CSP_NV12:
    case YATZ_CSP_NV21: return YATZ_CSP_NV12;
    case YATZ_CSP_I422:
    case YATZ_CSP_YV16:
    case YATZ_CSP_NV16:
    case YATZ_CSP_YUYV:
    case YATZ_CSP_UYVY:
    case YATZ_CSP_V210: return YATZ_CSP_NV16;
    case YATZ_CSP_I444:
    case YATZ_CSP_YV24:
    case YATZ_CSP_BGR:
    case YATZ_CSP_BGRA:
    case YATZ_CSP_RGB: return YATZ_CSP_I444;
    default: return YATZ_CSP_NONE;
    }
}

// The mask only works when a is a power of two. For x = 100 and a = 32 it gives 131 with the low
// five bits cleared, which is 128.
int align_up(int x, int a)
{
    return (x + a - 1) & ~(a - 1);
}

// Chroma of the interleaved layouts: samples come in pairs, and 4:2:0 has
// half the rows.
int interleaved_chroma(const yatz_frame* f, int plane)
{
    // The result is also used as a number: plane_expand_border adds one to it to get its sample
    // step, so it must stay 0 or 1.
    return plane && f->i_csp != YATZ_CSP_I444;
}
int chroma_v_shift(const yatz_frame* f, int plane)
{
    // Used as a shift count for rows and offsets: 1 halves them for 4:2:0 chroma, 0 leaves luma,
    // 4:2:2 and 4:4:4 planes at full height.
    return plane && f->i_csp == YATZ_CSP_NV12;
}

// The buffers of one block: each request is rounded up to 64 bytes and
// placed after the previous one; the pointers are set once the block exists.
class BlockPlan
{
public:
    // Takes the address of a pointer member, not its value, because the pointer is written later
    // by place. A request for 100 bytes moves the running total by 128, so each offset stays a
    // multiple of 64.
    void add(void* pointer_slot, int64_t bytes)
    {
        slots_[count_] = (void**)pointer_slot;
        offsets_[count_++] = total_;
        total_ += (bytes + 63) & ~(int64_t)63;
    }
    // Adds room that no pointer refers to. The amount is not rounded, so anything but a multiple
    // of 64 would shift the alignment of buffers added afterwards.
    void pad(int64_t bytes) { total_ += bytes; }
    int64_t total() const { return total_; }
    // Call it after the last add, with a block of at least total() bytes.
    void place(uint8_t* base) const
    {
        for (int i = 0; i < count_; i++)
            *slots_[i] = base + offsets_[i];
    }

private:
    // This is 780 slots: two 18 x 18 tables make 648, two lists of 17 vector arrays and 17 cost
    // arrays make 68, and 64 are left for the single buffers. add relies on this bound, so a new
    // table indexed by frame distance has to be counted here.
    static const int MAX_BUFFERS = 2 * 18 * 18 + 4 * 17 + 64;
    void**  slots_[MAX_BUFFERS];
    int64_t offsets_[MAX_BUFFERS];
    int     count_ = 0;
    int64_t total_ = 0;
};

// A plane's sample count, grown by 128 when a multiple of 1024 (so that
// planes of one buffer do not start on the same cache sets).
int64_t plane_size(int64_t stride, int64_t rows)
{
    int64_t size = stride * rows;
    // A plane of 2048 x 1152 holds 2359296 samples, a multiple of 1024, and becomes 2359424. The
    // extra samples lie after the last row and leave the stride alone.
    if (size % 1024 == 0)
        size += 128;
    return size;
}

} // namespace

// Both strides are in samples and cover the margins on the left and right. The alignment follows
// the widest vector or cache line flag that is set, with 16 as the minimum.
void yatz_frame_strides(yatz_encoder* h, int* i_stride, int* i_stride_lowres)
{
    int align = 16;
    if (h->param.cpu & (YATZ_CPU_CACHELINE_64 | YATZ_CPU_AVX512))
        align = 64;
    else if (h->param.cpu & (YATZ_CPU_CACHELINE_32 | YATZ_CPU_AVX))
        align = 32;
    // Counted in whole macroblocks, so a picture 1366 wide gets room for 1376 samples when it
    // spans 86 macroblocks.
    const int i_width = 16 * h->mb.i_mb_width;
    *i_stride = align_up(i_width + 2 * YATZ_PADH, align);
    // A stride of this kind would map vertically adjacent samples to the same cache sets. Adding
    // one alignment step avoids that and keeps rows aligned: 2048 with an alignment of 64 becomes
    // 2112.
    if (*i_stride % 1024 == 0)
        *i_stride += align;
    *i_stride_lowres = align_up(i_width / 2 + 2 * YATZ_PADH_LOWRES, align);
    if (*i_stride_lowres % 2048 == 0)
        *i_stride_lowres += align;
}

// Works in two passes: a BlockPlan records which buffers this configuration needs, then the
// pointers are set once the block exists. b_fdec selects macroblock types, vectors, references and
// row statistics; otherwise the frame gets the low-resolution and quantiser offset tables. Returns
// null for an unsupported colour space, an oversized block or a failed allocation or lock, after
// releasing what was acquired. The reference count is left at zero for yatz_frame_pop_unused to
// set.
yatz_frame* yatz_frame_new(yatz_encoder* h, int b_fdec)
{
    int i_csp = frame_internal_csp(h->param.i_csp);
    if (i_csp == YATZ_CSP_NONE)
        return nullptr;

    const int interlaced = h->param.b_interlaced ? 1 : 0;
    // Fields use every second row, so the vertical margin doubles to leave each field YATZ_PADV
    // rows of its own.
    const int i_padv = YATZ_PADV << interlaced;
    const int i_mb_count = h->mb.i_mb_count;
    const int bframes = h->param.i_bframes;
    int i_stride, i_stride_lowres;
    yatz_frame_strides(h, &i_stride, &i_stride_lowres);

    yatz_frame* frame = (yatz_frame*)yatz_malloc(sizeof(yatz_frame));
    if (!frame)
        return nullptr;
    // Buffers that are not planned below must read as null, since later tests such as the one on
    // buffer_lowres depend on it. The clear also leaves b_duplicate and the release callbacks
    // unset for yatz_frame_delete.
    memset((void*)frame, 0, sizeof(yatz_frame));

    const int i_width = 16 * h->mb.i_mb_width;
    const int i_lines = 16 * h->mb.i_mb_height;

    frame->i_csp = i_csp;
    frame->i_plane = i_csp == YATZ_CSP_I444 ? 3 : 2;
    for (int p = 0; p < 3; p++)
    {
        frame->i_stride[p] = i_stride;
        frame->i_width[p] = i_width;
        frame->i_lines[p] = i_lines;
    }
    if (i_csp != YATZ_CSP_I444)
    {
        // U,V pairs: half as many as luma samples per row.
        frame->i_width[1] = i_width >> 1;
        // The comparison is the shift: 1088 luma lines give 544 chroma lines in 4:2:0 and stay
        // 1088 in 4:2:2.
        frame->i_lines[1] = i_lines >> (i_csp == YATZ_CSP_NV12);
    }
    frame->i_width_lowres = i_width / 2;
    frame->i_lines_lowres = i_lines / 2;
    frame->i_stride_lowres = i_stride_lowres;

    // Four means the plain plane plus three half-sample planes, which are needed only in a b_fdec
    // frame with sub-sample refinement on.
    const int luma_plane_count = b_fdec && h->param.analyse.i_subme ? 4 : 1;
    const int64_t luma_plane_size = plane_size(i_stride, i_lines + 2 * i_padv);
    const int64_t lowres_plane_size =
        plane_size(frame->i_stride_lowres, frame->i_lines_lowres + 2 * YATZ_PADV_LOWRES);
    const int luma_planes = i_csp == YATZ_CSP_I444 ? 3 : 1;
    const int64_t sz = sizeof(pixel);

    static_assert(YATZ_BFRAME_MAX + 2 == 18, "cost tables are 18 x 18");
    // The two 780-entry arrays take about 12 KB with 8-byte pointers, so the plan lives on the
    // heap. Each path from here to its delete must free it.
    BlockPlan* plan = new BlockPlan;
    // Each axis has bframes + 2 entries, so 16 B-frames fill the whole 18 x 18 table.
    for (int j = 0; j <= bframes + 1; j++)
        for (int i = 0; i <= bframes + 1; i++)
            plan->add(&frame->i_row_satds[j][i], (int64_t)h->mb.i_mb_height * sizeof(int));
    int64_t chroma_plane_size = 0;
    if (i_csp != YATZ_CSP_I444)
    {
        int chroma_padv = i_padv >> (i_csp == YATZ_CSP_NV12);
        // Chroma uses the luma stride because half as many U,V pairs still occupy a full luma
        // width of samples.
        chroma_plane_size = (int64_t)i_stride * (frame->i_lines[1] + 2 * chroma_padv);
        // With 4:4:4, buffer[1] is planned by the loop below instead. In the other layouts that
        // loop stops after plane 0, so the slot is planned once either way.
        plan->add(&frame->buffer[1], chroma_plane_size * sz);
        if (interlaced)
            plan->add(&frame->buffer_fld[1], chroma_plane_size * sz);
    }
    for (int p = 0; p < luma_planes; p++)
    {
        // The plain and half-sample planes sit one after another in a single buffer,
        // luma_plane_size apart; the filtered pointers are derived from that spacing.
        plan->add(&frame->buffer[p], luma_plane_count * luma_plane_size * sz);
        if (interlaced)
            plan->add(&frame->buffer_fld[p], luma_plane_count * luma_plane_size * sz);
    }
    const bool integral = b_fdec && (h->param.analyse.i_me == YATZ_ME_ESA || h->param.analyse.i_me == YATZ_ME_TESA);
    if (b_fdec)
    {
        plan->add(&frame->mb_type, i_mb_count);
        plan->add(&frame->mb_partition, i_mb_count);
        // Each macroblock has 16 vectors of two 16-bit components, 64 bytes in all, and 4
        // reference bytes. The second list is planned only with B-frames and its pointers stay
        // null otherwise.
        plan->add(&frame->mv[0], 2 * 16 * i_mb_count * sizeof(int16_t));
        plan->add(&frame->mv16x16, 2 * (i_mb_count + 1) * sizeof(int16_t));
        plan->add(&frame->ref[0], 4 * i_mb_count);
        if (bframes)
        {
            plan->add(&frame->mv[1], 2 * 16 * i_mb_count * sizeof(int16_t));
            plan->add(&frame->ref[1], 4 * i_mb_count);
        }
        plan->add(&frame->i_row_bits, h->mb.i_mb_height * sizeof(int));
        plan->add(&frame->f_row_qp, h->mb.i_mb_height * sizeof(float));
        plan->add(&frame->f_row_qscale, h->mb.i_mb_height * sizeof(float));
        // The exhaustive searches keep their sums of samples in buffer[3], which no picture plane
        // uses. A shift of 1 doubles the size to make room for a second table.
        if (integral)
            plan->add(&frame->buffer[3], ((int64_t)i_stride * (i_lines + 2 * i_padv) * sizeof(uint16_t))
                                             << h->frames.b_have_sub8x8_esa);
        if (interlaced)
            plan->add(&frame->field, i_mb_count);
        if (h->param.analyse.b_mb_info)
            plan->add(&frame->effective_qp, i_mb_count);
    }
    else
    {
        if (h->frames.b_have_lowres)
        {
            plan->add(&frame->buffer_lowres, 4 * lowres_plane_size * sz);
            // The double negation turns the B-frame count into 0 or 1: one list without B-frames,
            // two with them, each holding bframes + 1 distances. The clearing loop further down
            // must use the same bounds, as other entries are null.
            for (int j = 0; j <= !!bframes; j++)
                for (int i = 0; i <= bframes; i++)
                {
                    plan->add(&frame->lowres_mvs[j][i], 2 * i_mb_count * sizeof(int16_t));
                    plan->add(&frame->lowres_mv_costs[j][i], i_mb_count * sizeof(int));
                }
            plan->add(&frame->i_propagate_cost, i_mb_count * sizeof(uint16_t));
            for (int j = 0; j <= bframes + 1; j++)
                for (int i = 0; i <= bframes + 1; i++)
                    plan->add(&frame->lowres_costs[j][i], (i_mb_count + 3) * sizeof(uint16_t));
        }
        if (h->param.rc.i_aq_mode)
        {
            plan->add(&frame->f_qp_offset, i_mb_count * sizeof(float));
            plan->add(&frame->f_qp_offset_aq, i_mb_count * sizeof(float));
            if (h->frames.b_have_lowres)
                plan->add(&frame->i_inv_qscale_factor, (i_mb_count + 3) * sizeof(uint16_t));
        }
        // Has to follow the last add so that the slack ends up at the end of the block.
        if (h->frames.b_have_lowres)
            plan->pad(64); // kernels may read a little past the last array
    }

    // The block must fit one allocation: sizes are summed in 64 bits.
    if (plan->total() > INT_MAX)
    {
        yatz_log(h, YATZ_LOG_ERROR, "malloc of size %lld failed\n", (long long)plan->total());
        delete plan;
        yatz_free(frame);
        return nullptr;
    }
    // The narrowing to int is exact because larger totals were refused just above.
    frame->base = (uint8_t*)yatz_malloc((int)plan->total());
    if (!frame->base)
    {
        delete plan;
        yatz_free(frame);
        return nullptr;
    }
    plan->place(frame->base);
    delete plan;

    for (int p = 0; p < frame->i_plane; p++)
    {
        int padv = p && i_csp == YATZ_CSP_NV12 ? i_padv >> 1 : i_padv;
        // Skips the top margin and the left margin, so index 0 of a plane is its first picture
        // sample and negative rows and columns reach into the padding. In 4:2:0 the chroma margin
        // has half the rows.
        intptr_t offset = (intptr_t)i_stride * padv + YATZ_PADH;
        frame->plane[p] = frame->buffer[p] + offset;
        if (interlaced)
            frame->plane_fld[p] = frame->buffer_fld[p] + offset;
        // Interleaved chroma has no half-sample planes, so it gets no filtered pointers.
        if (p && i_csp != YATZ_CSP_I444)
            continue;
        for (int k = 0; k < luma_plane_count; k++)
        {
            // With k = 0 this is the same address as plane[p]; entries 1 to 3 are the half-sample
            // planes.
            frame->filtered[p][k] = frame->buffer[p] + k * luma_plane_size + offset;
            if (interlaced)
                frame->filtered_fld[p][k] = frame->buffer_fld[p] + k * luma_plane_size + offset;
        }
    }
    if (frame->buffer_lowres)
        for (int k = 0; k < 4; k++)
            frame->lowres[k] = frame->buffer_lowres + k * lowres_plane_size +
                               frame->i_stride_lowres * YATZ_PADV_LOWRES + YATZ_PADH_LOWRES;

    frame->i_poc = -1;
    frame->i_type = YATZ_TYPE_AUTO;
    frame->i_qpplus1 = 0;
    frame->i_pts = -1;
    frame->i_frame = -1;
    frame->i_frame_num = -1;
    // Below any real row count, so even a wait for 0 rows blocks until the first broadcast.
    frame->i_lines_completed = -1;
    frame->b_fdec = (uint8_t)b_fdec;
    frame->i_pic_struct = 0;
    frame->i_field_cnt = -1;
    frame->i_coded_fields_lookahead = -1;
    frame->i_cpb_delay_lookahead = -1;
    frame->orig = frame;

    if (!b_fdec && h->frames.b_have_lowres)
    {
        for (int j = 0; j <= !!bframes; j++)
            for (int i = 0; i <= bframes; i++)
                memset(frame->lowres_mvs[j][i], 0, 2 * i_mb_count * sizeof(int16_t));
        // An alias of the first cost table, not a buffer of its own; writing through either name
        // changes both.
        frame->i_intra_cost = frame->lowres_costs[0][0];
        // Filling with byte -1 sets each 16-bit cost to 65535, the largest value it can hold.
        memset(frame->i_intra_cost, -1, (i_mb_count + 3) * sizeof(uint16_t));
        if (h->param.rc.i_aq_mode)
            memset(frame->i_inv_qscale_factor, 0, (i_mb_count + 3) * sizeof(uint16_t));
    }
    if (b_fdec)
    {
        // Entry 0 must be cleared before the pointer steps past it. The extra entry planned above
        // leaves a full i_mb_count entries after the step. The pointer then no longer marks the
        // start of its buffer, which matters to nobody because memory is freed through base.
        frame->mv16x16[0][0] = 0;
        frame->mv16x16[0][1] = 0;
        frame->mv16x16++; // index -1 reads a zero vector
        if (integral)
            frame->integral = (uint16_t*)frame->buffer[3] + (intptr_t)i_stride * i_padv + YATZ_PADH;
    }

    // The lock and condition variable come last, so the earlier exits have neither to destroy. The
    // two failure paths below undo the steps in reverse.
    if (pthread_mutex_init(&frame->mutex, nullptr))
    {
        yatz_free(frame->base);
        yatz_free(frame);
        return nullptr;
    }
    if (pthread_cond_init(&frame->cv, nullptr))
    {
        pthread_mutex_destroy(&frame->mutex);
        yatz_free(frame->base);
        yatz_free(frame);
        return nullptr;
    }
#if YATZ_BIT_DEPTH == 8
    frame->opencl.ocl = h->opencl.ocl;
#endif
    return frame;
}

// Frees the frame without looking at its reference count, so the caller must know that nobody else
// uses it. Besides the block, it releases what yatz_frame_copy_picture took over from the picture,
// through the callbacks supplied with it; a null callback leaves that data alone. For a duplicate
// only the struct goes, and the buffers, side data and lock stay with the original.
void yatz_frame_delete(yatz_frame* frame)
{
    // A duplicate shares the buffers of the frame it copies.
    if (!frame->b_duplicate)
    {
        yatz_free(frame->base);
        if (frame->param && frame->param->pf_release)
            frame->param->pf_release(frame->param);
        if (frame->mb_info_free)
            frame->mb_info_free(frame->mb_info);
        if (frame->extra_sei.sei_free)
        {
            // The payloads go first because their pointers are stored in the array freed after the
            // loop.
            for (int i = 0; i < frame->extra_sei.num_payloads; i++)
                frame->extra_sei.sei_free(frame->extra_sei.payloads[i].payload);
            frame->extra_sei.sei_free(frame->extra_sei.payloads);
        }
        pthread_mutex_destroy(&frame->mutex);
        pthread_cond_destroy(&frame->cv);
#if YATZ_BIT_DEPTH == 8
        yatz_opencl_frame_delete(frame);
#endif
    }
    yatz_free(frame);
}

namespace {

// Takes plane `plane` of the picture, its stride in samples (negated and
// started at the last row under vertical flip); -1 after the stride message
// when a row of row_bytes does not fit the stride.
int get_plane_ptr(yatz_encoder* h, yatz_picture* src, pixel** pix, intptr_t* stride, int plane, int rows,
                  int64_t row_samples)
{
    // Picture strides are in bytes, while the stride handed back counts samples. With two-byte
    // samples a row of 1920 needs a stride of at least 3840. The absolute value lets a picture
    // that already has a negative stride pass the same test.
    int i_stride = src->img.i_stride[plane];
    int64_t row_bytes = row_samples * (int64_t)sizeof(pixel);
    if (std::abs((int64_t)i_stride) < row_bytes)
    {
        yatz_log(h, YATZ_LOG_ERROR, "Input picture width (%d) is greater than stride (%d)\n", (int)row_samples,
                 i_stride);
        return -1;
    }
    uint8_t* p = src->img.plane[plane];
    if (src->img.i_csp & YATZ_CSP_VFLIP)
    {
        // For 1080 rows this moves 1079 strides ahead, and the negated stride then walks back up.
        // rows must be the height of this plane, so subsampled chroma passes its own count.
        p += (int64_t)(rows - 1) * i_stride;
        i_stride = -i_stride;
    }
    *pix = (pixel*)p;
    *stride = i_stride / (int)sizeof(pixel);
    return 0;
}

} // namespace

// Checks the format, takes over the picture's metadata, then converts the samples into the frame's
// layout. Returns 0, or -1 after logging the reason. Only the picture area is written here;
// yatz_frame_expand_border_mod16 fills the rest of the partial macroblocks.
int yatz_frame_copy_picture(yatz_encoder* h, yatz_frame* dst, yatz_picture* src)
{
    int i_csp = src->img.i_csp & YATZ_CSP_MASK;
    // This also rejects unsupported inputs: they map to YATZ_CSP_NONE, and yatz_frame_new does not
    // build a frame with that layout.
    if (dst->i_csp != frame_internal_csp(i_csp))
    {
        yatz_log(h, YATZ_LOG_ERROR, "Invalid input colorspace\n");
        return -1;
    }
#if YATZ_BIT_DEPTH == 8
    if (src->img.i_csp & YATZ_CSP_HIGH_DEPTH)
    {
        yatz_log(h, YATZ_LOG_ERROR, "This build of yatz requires 8-bit input. Rebuild to support high depth input.\n");
        return -1;
    }
    if (i_csp == YATZ_CSP_V210)
    {
        yatz_log(h, YATZ_LOG_ERROR, "v210 input is only compatible with bit-depth of 10 bits\n");
        return -1;
    }
#else
    if (!(src->img.i_csp & YATZ_CSP_HIGH_DEPTH))
    {
        yatz_log(h, YATZ_LOG_ERROR, "This build of yatz requires high depth input. Rebuild to support 8-bit input.\n");
        return -1;
    }
#endif

    int type = src->i_type;
    // The cast turns negative values into very large ones, so one comparison rejects both ends of
    // the range. An unknown type falls back to automatic choice and does not fail the copy.
    if ((unsigned)type > YATZ_TYPE_KEYFRAME)
    {
        yatz_log(h, YATZ_LOG_WARNING, "forced frame type (%d) at %d is unknown\n", type, h->frames.i_input);
        type = YATZ_TYPE_AUTO;
    }
    dst->i_type = type;
    dst->i_forced_type = type;
    dst->i_qpplus1 = src->i_qpplus1;
    dst->i_pts = dst->i_reordered_pts = src->i_pts;
    dst->param = src->param;
    dst->i_pic_struct = src->i_pic_struct;
    // Only the pointers are copied. When sei_free is set, the payloads must outlive this call, as
    // yatz_frame_delete frees them through it.
    dst->extra_sei.num_payloads = src->extra_sei.num_payloads;
    dst->extra_sei.payloads = src->extra_sei.payloads;
    dst->extra_sei.sei_free = src->extra_sei.sei_free;
    dst->opaque = src->opaque;
    // With b_mb_info off neither member is kept, so yatz_frame_delete makes no callback for this
    // data.
    dst->mb_info = h->param.analyse.b_mb_info ? src->prop.mb_info : nullptr;
    dst->mb_info_free = h->param.analyse.b_mb_info ? src->prop.mb_info_free : nullptr;

    const int W = h->param.i_width;
    const int H = h->param.i_height;
    pixel* pix[3];
    intptr_t stride[3];
    if (i_csp == YATZ_CSP_YUYV || i_csp == YATZ_CSP_UYVY)
    {
        // Rows of 2 W samples; a shorter stride would be over-read.
        if (get_plane_ptr(h, src, &pix[0], &stride[0], 0, H, 2 * (int64_t)W))
            return -1;
        pixel* luma = dst->plane[0];
        pixel* chroma = dst->plane[1];
        // The first sample of each source pair goes to the first destination. UYVY starts with
        // chroma, so the destinations trade places, and the strides below are indexed by the same
        // comparison to follow them.
        if (i_csp == YATZ_CSP_UYVY)
            std::swap(luma, chroma);
        intptr_t sa = dst->i_stride[i_csp == YATZ_CSP_UYVY];
        intptr_t sb = dst->i_stride[i_csp != YATZ_CSP_UYVY];
        h->mc.plane_copy_deinterleave_yuyv(luma, sa, chroma, sb, pix[0], stride[0], W, H);
    }
    else if (i_csp == YATZ_CSP_V210)
    {
        // Two 32-bit words per three samples: rows of (W + 2) / 3 x 8 bytes.
        int64_t row_bytes = (int64_t)(W + 2) / 3 * 8;
        // The division rounds up to whole groups: 1280 samples need 427 groups, or 3416 bytes,
        // passed as 1708 two-byte samples.
        if (get_plane_ptr(h, src, &pix[0], &stride[0], 0, H, row_bytes / (int64_t)sizeof(pixel)))
            return -1;
        // The source is read as 32-bit words, so the stride goes from samples back to bytes and
        // then to words: 3456 bytes are 1728 samples and 864 words.
        h->mc.plane_copy_deinterleave_v210(dst->plane[0], dst->i_stride[0], dst->plane[1], dst->i_stride[1],
                                           (uint32_t*)pix[0], stride[0] * (intptr_t)sizeof(pixel) / 4, W, H);
    }
    else if (i_csp >= YATZ_CSP_BGR)
    {
        // The test above depends on the packed RGB constants being numbered after the planar ones.
        // pw is the number of samples per pixel; the fourth sample of BGRA has no destination
        // plane.
        int pw = i_csp == YATZ_CSP_BGRA ? 4 : 3;
        if (get_plane_ptr(h, src, &pix[0], &stride[0], 0, H, (int64_t)pw * W))
            return -1;
        // Plane 0 holds G, plane 1 B and plane 2 R.
        int a = i_csp == YATZ_CSP_RGB ? 2 : 1;
        int c = i_csp == YATZ_CSP_RGB ? 1 : 2;
        // The first source sample goes to plane a, the second to plane 0 and the third to plane c.
        // BGR therefore uses planes 1, 0, 2 and RGB uses 2, 0, 1, which gives the same plane order
        // for both.
        h->mc.plane_copy_deinterleave_rgb(dst->plane[a], dst->i_stride[a], dst->plane[0], dst->i_stride[0],
                                          dst->plane[c], dst->i_stride[c], pix[0], stride[0], pw, W, H);
    }
    else
    {
        // Relies on the 4:2:0 constants being numbered up to NV21. Only those halve the chroma
        // rows, for example 1080 to 540.
        const int v_shift = i_csp <= YATZ_CSP_NV21;
        const int Hc = H >> v_shift;
        if (get_plane_ptr(h, src, &pix[0], &stride[0], 0, H, W))
            return -1;
        h->mc.plane_copy(dst->plane[0], dst->i_stride[0], pix[0], stride[0], W, H);
        if (i_csp == YATZ_CSP_NV12 || i_csp == YATZ_CSP_NV16)
        {
            // W / 2 pairs fill W samples, so the required row length equals that of luma.
            if (get_plane_ptr(h, src, &pix[1], &stride[1], 1, Hc, W))
                return -1;
            h->mc.plane_copy(dst->plane[1], dst->i_stride[1], pix[1], stride[1], W, Hc);
        }
        else if (i_csp == YATZ_CSP_NV21)
        {
            if (get_plane_ptr(h, src, &pix[1], &stride[1], 1, Hc, W))
                return -1;
            // Unlike plane_copy, which is given samples, this kernel takes its width in U,V pairs.
            h->mc.plane_copy_swap(dst->plane[1], dst->i_stride[1], pix[1], stride[1], W >> 1, Hc);
        }
        else if (i_csp == YATZ_CSP_I420 || i_csp == YATZ_CSP_I422 || i_csp == YATZ_CSP_YV12 ||
                 i_csp == YATZ_CSP_YV16)
        {
            // The YV layouts store V before U. Picking the source planes crosswise makes pix[1]
            // the U plane in either case, so one interleave call serves all four formats.
            int uv_swap = i_csp == YATZ_CSP_YV12 || i_csp == YATZ_CSP_YV16;
            if (get_plane_ptr(h, src, &pix[1], &stride[1], uv_swap ? 2 : 1, Hc, W >> 1) ||
                get_plane_ptr(h, src, &pix[2], &stride[2], uv_swap ? 1 : 2, Hc, W >> 1))
                return -1;
            h->mc.plane_copy_interleave(dst->plane[1], dst->i_stride[1], pix[1], stride[1], pix[2], stride[2],
                                        W >> 1, Hc);
        }
        else // i444, yv24
        {
            int uv_swap = i_csp == YATZ_CSP_YV24;
            if (get_plane_ptr(h, src, &pix[1], &stride[1], uv_swap ? 2 : 1, H, W) ||
                get_plane_ptr(h, src, &pix[2], &stride[2], uv_swap ? 1 : 2, H, W))
                return -1;
            h->mc.plane_copy(dst->plane[1], dst->i_stride[1], pix[1], stride[1], W, H);
            h->mc.plane_copy(dst->plane[2], dst->i_stride[2], pix[2], stride[2], W, H);
        }
    }
    return 0;
}

namespace {

// Fills the padding around width x height samples at pix: each row's first
// and last sample (pair when b_chroma) sideways, then, when asked, the first
// and last rows (padding included) up and down.
void plane_expand_border(pixel* pix, intptr_t i_stride, int i_width, int i_height, int i_padh, int i_padv,
                         int b_pad_top, int b_pad_bottom, int b_chroma)
{
    // Interleaved chroma is replicated in pairs so that U and V keep their positions. Widths and
    // horizontal padding must then be even.
    const int step = 1 + b_chroma;
    for (int y = 0; y < i_height; y++)
    {
        pixel* row = pix + y * i_stride;
        for (int x = 0; x < i_padh; x += step)
            for (int k = 0; k < step; k++)
            {
                row[-i_padh + x + k] = row[k];
                // With a width of 16 and a step of 2, the right margin repeats samples 14 and 15
                // in turn, the last U and V of the row.
                row[i_width + x + k] = row[i_width - step + k];
            }
    }
    const size_t bytes = (size_t)(i_width + 2 * i_padh) * sizeof(pixel);
    // Must come after the sideways fill: whole padded rows are copied, and that is how the corners
    // get their values.
    if (b_pad_top)
        for (int y = 0; y < i_padv; y++)
            memcpy(pix - i_padh - (y + 1) * i_stride, pix - i_padh, bytes);
    if (b_pad_bottom)
        for (int y = 0; y < i_padv; y++)
            memcpy(pix - i_padh + (i_height + y) * i_stride, pix - i_padh + (i_height - 1) * i_stride, bytes);
}

} // namespace

void yatz_frame_expand_border(yatz_encoder* h, yatz_frame* frame, int mb_y)
{
    const int mbaff = h->sh.b_mbaff ? 1 : 0;
    // With mbaff the even row of a pair handles both rows, so the odd one has nothing to do.
    if (mb_y & mbaff)
        return;
    const int pad_top = mb_y == 0;
    const int pad_bot = mb_y == h->mb.i_mb_height - (1 << mbaff);
    const int b_start = mb_y == h->i_threadslice_start;
    const int b_end = mb_y == h->i_threadslice_end - (1 << mbaff);
    const int width = 16 * h->mb.i_mb_width;
    const int interlaced = h->param.b_interlaced ? 1 : 0;
    for (int p = 0; p < frame->i_plane; p++)
    {
        const int h_shift = interleaved_chroma(frame, p);
        const int v_shift = chroma_v_shift(frame, p);
        const intptr_t stride = frame->i_stride[p];
        const int padv = (YATZ_PADV << interlaced) >> v_shift;
        const int starty = 16 * mb_y - 4 * !b_start;
        // In fields a pair row is 16 rows of each field.
        int height = (pad_bot ? 16 * (h->mb.i_mb_height - mb_y) >> mbaff : 16) >> v_shift;
        // The last row of the range adds the 4 lines that the upward shift would leave out, giving
        // 20 luma lines or 10 lines of 4:2:0 chroma.
        if (b_end && !b_start)
            height += 4 >> (v_shift + mbaff);
        if (mbaff)
        {
            // Each field on its own rows, then the frame plane over the pair.
            // A field's padding is half the frame's rows, each two frame rows apart.
            pixel* pix = frame->plane_fld[p] + (starty >> v_shift) * stride;
            // Twice the stride makes a call see one field only; the second call starts one line
            // lower for the other field.
            plane_expand_border(pix, 2 * stride, width, height, YATZ_PADH, padv >> 1, pad_top, pad_bot, h_shift);
            plane_expand_border(pix + stride, 2 * stride, width, height, YATZ_PADH, padv >> 1, pad_top, pad_bot,
                                h_shift);
            // The height above counted field lines; the frame plane needs both fields, so a pair
            // now covers 32 luma lines.
            height = (pad_bot ? 16 * (h->mb.i_mb_height - mb_y) : 32) >> v_shift;
            if (b_end && !b_start)
                height += 4 >> v_shift;
        }
        pixel* pix = frame->plane[p] + (starty >> v_shift) * stride;
        plane_expand_border(pix, stride, width, height, YATZ_PADH, padv, pad_top, pad_bot, h_shift);
    }
}

void yatz_frame_expand_border_filtered(yatz_encoder* h, yatz_frame* frame, int mb_y, int b_end)
{
    // The half-sample planes are filtered 8 samples beyond each side.
    const int mbaff = h->sh.b_mbaff ? 1 : 0;
    const int b_start = !mb_y;
    // Horizontally the valid area starts 4 samples left of the picture and ends 4 past it, hence 8
    // more in width and 4 less padding. Vertically it starts 8 lines above the row, and padv
    // shrinks by 8 to match.
    const int width = 16 * h->mb.i_mb_width + 8;
    // In progressive coding the last macroblock row gets 32 lines, from 8 above the row to 8 below
    // the picture.
    const int height = b_end ? (16 * (h->mb.i_mb_height - mb_y) >> mbaff) + 16 : 16;
    const int padh = YATZ_PADH - 4;
    const int padv = YATZ_PADV - 8;
    const int planes = frame->i_csp == YATZ_CSP_I444 ? 3 : 1;
    for (int p = 0; p < planes; p++)
        for (int i = 1; i < 4; i++)
        {
            const intptr_t stride = frame->i_stride[p];
            if (mbaff)
            {
                // Starting 16 frame lines up is 8 lines up within each field.
                pixel* pix = frame->filtered_fld[p][i] + (16 * mb_y - 16) * stride - 4;
                plane_expand_border(pix, 2 * stride, width, height, padh, padv, b_start, b_end, 0);
                plane_expand_border(pix + stride, 2 * stride, width, height, padh, padv, b_start, b_end, 0);
            }
            pixel* pix = frame->filtered[p][i] + (16 * mb_y - 8) * stride - 4;
            plane_expand_border(pix, stride, width, height << mbaff, padh, padv, b_start, b_end, 0);
        }
}

// Writes all four margins in one go, so the low-resolution planes must be complete beforehand.
void yatz_frame_expand_border_lowres(yatz_frame* frame)
{
    for (int i = 0; i < 4; i++)
        plane_expand_border(frame->lowres[i], frame->i_stride_lowres, frame->i_width_lowres, frame->i_lines_lowres,
                            YATZ_PADH_LOWRES, YATZ_PADV_LOWRES, 1, 1, 0);
}

// Pads one plane as a whole, without the row-by-row bands of yatz_frame_expand_border, so the
// plane must be complete.
void yatz_frame_expand_border_chroma(yatz_encoder* h, yatz_frame* frame, int plane)
{
    const int v_shift = chroma_v_shift(frame, plane);
    plane_expand_border(frame->plane[plane], frame->i_stride[plane], 16 * h->mb.i_mb_width,
                        16 * h->mb.i_mb_height >> v_shift, YATZ_PADH, YATZ_PADV >> v_shift, 1, 1,
                        interleaved_chroma(frame, plane));
}

// Extends the picture to whole macroblocks by repeating its last column and rows. A height of 1080
// in 68 macroblock rows gets 8 more luma lines, or 4 in 4:2:0 chroma. Run it after
// yatz_frame_copy_picture has written the samples to be repeated.
void yatz_frame_expand_border_mod16(yatz_encoder* h, yatz_frame* frame)
{
    const int interlaced = h->param.b_interlaced ? 1 : 0;
    for (int p = 0; p < frame->i_plane; p++)
    {
        const int h_shift = interleaved_chroma(frame, p);
        const int v_shift = chroma_v_shift(frame, p);
        const int i_width = h->param.i_width;
        const int i_height = h->param.i_height >> v_shift;
        const int i_padx = 16 * h->mb.i_mb_width - h->param.i_width;
        const int i_pady = (16 * h->mb.i_mb_height - h->param.i_height) >> v_shift;
        const intptr_t stride = frame->i_stride[p];
        pixel* plane = frame->plane[p];
        if (i_padx)
            for (int y = 0; y < i_height; y++)
            {
                pixel* row = plane + y * stride;
                // For chroma the index alternates between the last two samples: with a width of
                // 1366, column 1366 repeats 1364 and column 1367 repeats 1365. For luma h_shift is
                // 0 and the last sample is repeated.
                for (int x = 0; x < i_padx; x++)
                    row[i_width + x] = row[i_width - (1 << h_shift) + (x & h_shift)];
            }
        // With interlaced input a row below repeats the last row of its own field.
        for (int y = i_height; y < i_height + i_pady; y++)
        {
            int from = i_height - 1 - (interlaced & (y - (i_height - 1)));
            memcpy(plane + y * stride, plane + from * stride, (size_t)(i_width + i_padx) * sizeof(pixel));
        }
    }
}

void yatz_expand_border_mbpair(yatz_encoder* h, int mb_x, int mb_y)
{
    (void)mb_y; // every row below the picture height is filled at this column
    yatz_frame* fenc = h->fenc;
    for (int p = 0; p < fenc->i_plane; p++)
    {
        const int v_shift = chroma_v_shift(fenc, p);
        const intptr_t stride = fenc->i_stride[p];
        const int height = h->param.i_height >> v_shift;
        const int pady = (16 * h->mb.i_mb_height - h->param.i_height) >> v_shift;
        // Sixteen samples are one macroblock of luma and also eight U,V pairs, so the same offset
        // and copy size suit both plane kinds.
        pixel* col = fenc->plane[p] + 16 * mb_x;
        for (int y = height; y < height + pady; y++)
            memcpy(col + y * stride, col + (height - 1) * stride, 16 * sizeof(pixel));
    }
}

// Works in strips of up to 16 rows. Kernels are 16 or 8 samples wide, so up to 7 samples beyond
// i_width are processed, and both planes need a margin on the right for that.
void yatz_weight_scale_plane(yatz_encoder* h, pixel* dst, intptr_t i_dst_stride, pixel* src, intptr_t i_src_stride,
                             int i_width, int i_height, yatz_weight* w)
{
    (void)h;
    for (; i_height > 0; i_height -= 16, src += 16 * i_src_stride, dst += 16 * i_dst_stride)
    {
        const int rows = std::min(i_height, 16);
        int x = 0;
        // A 16-wide kernel runs while more than 8 columns remain. Width 40 takes two of them and
        // one 8-wide; width 44 takes three and reaches column 47. The kernel table is indexed by
        // width divided by 4.
        for (; x < i_width - 8; x += 16)
            w->weight_kernels[16 >> 2](dst + x, i_dst_stride, src + x, i_src_stride, w, rows);
        if (x < i_width)
            w->weight_kernels[8 >> 2](dst + x, i_dst_stride, src + x, i_src_stride, w, rows);
    }
}

// Expects a null-terminated array and frees the array as well as its frames. A null list is
// accepted.
void yatz_frame_delete_list(yatz_frame** list)
{
    if (!list)
        return;
    for (int i = 0; list[i]; i++)
        yatz_frame_delete(list[i]);
    yatz_free(list);
}

namespace {

// Drops one reference; the last one files the frame in the pool.
void release_into(yatz_frame** pool, yatz_frame* frame)
{
    yatz_assert(frame->i_reference_count > 0);
    frame->i_reference_count--;
    if (frame->i_reference_count == 0)
        yatz_frame_push(pool, frame);
}

} // namespace

void yatz_frame_push_unused(yatz_encoder* h, yatz_frame* frame)
{
    // The two kinds of frame own different buffers, so each has its own pool, selected by the flag
    // stored at creation.
    release_into(h->frames.unused[frame->b_fdec], frame);
}

// Reuses a pooled frame when there is one and allocates otherwise; null means the allocation
// failed. The caller receives the only reference.
yatz_frame* yatz_frame_pop_unused(yatz_encoder* h, int b_fdec)
{
    yatz_frame* frame;
    if (h->frames.unused[b_fdec][0])
        frame = yatz_frame_pop(h->frames.unused[b_fdec]);
    else
        frame = yatz_frame_new(h, b_fdec);
    if (!frame)
        return nullptr;
    // A reused frame still carries values from its last use. State not reset here keeps its old
    // content, so a new per-use member needs a line in this block.
    frame->b_last_minigop_bframe = 0;
    frame->i_reference_count = 1;
    frame->b_intra_calculated = 0;
    frame->b_scenecut = 1;
    frame->b_keyframe = 0;
    frame->b_corrupt = 0;
    // With sliced threads the count starts at one slice per thread, so yatz_frame_new_slice only
    // has to count the additional ones.
    frame->i_slice_count = h->param.b_sliced_threads ? h->param.i_threads : 1;
    memset(frame->weight, 0, sizeof(frame->weight));
    memset(frame->f_weighted_cost_delta, 0, sizeof(frame->f_weighted_cost_delta));
    return frame;
}

void yatz_frame_push_blank_unused(yatz_encoder* h, yatz_frame* frame)
{
    release_into(h->frames.blank_unused, frame);
}

// Provides a bare frame struct without planes of its own, and its other members are not
// initialised here. Marking it as a duplicate makes yatz_frame_delete leave shared buffers alone.
yatz_frame* yatz_frame_pop_blank_unused(yatz_encoder* h)
{
    yatz_frame* frame;
    if (h->frames.blank_unused[0])
        frame = yatz_frame_pop(h->frames.blank_unused);
    else
        frame = (yatz_frame*)yatz_malloc(sizeof(yatz_frame));
    if (!frame)
        return nullptr;
    frame->b_duplicate = 1;
    frame->i_reference_count = 1;
    return frame;
}

void yatz_frame_cond_broadcast(yatz_frame* frame, int rows)
{
    // Storing under the lock keeps the update from falling between a waiter's test and its sleep,
    // where the wake-up would be lost.
    pthread_mutex_lock(&frame->mutex);
    // Atomic: the analysis of other frame threads also reads the count
    // without the lock, after waiting for the rows it needs (which the count
    // never drops below while the frame is a reference).
    __atomic_store_n(&frame->i_lines_completed, rows, __ATOMIC_RELAXED);
    pthread_cond_broadcast(&frame->cv);
    pthread_mutex_unlock(&frame->mutex);
}

void yatz_frame_cond_wait(yatz_frame* frame, int rows)
{
    pthread_mutex_lock(&frame->mutex);
    // The loop tests again after each wake-up, because a broadcast may report fewer rows than this
    // caller needs and wake-ups can be spurious.
    while (frame->i_lines_completed < rows)
        pthread_cond_wait(&frame->cv, &frame->mutex);
    pthread_mutex_unlock(&frame->mutex);
}

void yatz_threadslice_cond_broadcast(yatz_encoder* h, int pass)
{
    pthread_mutex_lock(&h->mutex);
    h->i_threadslice_pass = pass;
    // A pass of 0 rewinds the counter, which cannot satisfy a thread waiting for a higher pass, so
    // nobody is woken.
    if (pass > 0)
        pthread_cond_broadcast(&h->cv);
    pthread_mutex_unlock(&h->mutex);
}

void yatz_threadslice_cond_wait(yatz_encoder* h, int pass)
{
    pthread_mutex_lock(&h->mutex);
    while (h->i_threadslice_pass < pass)
        pthread_cond_wait(&h->cv, &h->mutex);
    pthread_mutex_unlock(&h->mutex);
}

// Claims one more slice of the frame: 0 grants it, -1 means i_slices_max is reached, and a maximum
// of 0 sets no limit. The value before the increment is tested, so with a maximum of 4 a count of
// 3 is granted and 4 refused. Sliced threads share the counter and need the atomic form.
int yatz_frame_new_slice(yatz_encoder* h, yatz_frame* frame)
{
    if (h->param.i_slices_max)
    {
        int slice_count;
        if (h->param.b_sliced_threads)
            slice_count = __atomic_fetch_add(&frame->i_slice_count, 1, __ATOMIC_SEQ_CST);
        else
            slice_count = frame->i_slice_count++;
        if (slice_count >= h->param.i_slices_max)
            return -1;
    }
    return 0;
}

int yatz_sync_frame_list_init(yatz_sync_frame_list* slist, int max_size)
{
    if (max_size < 0)
        return -1;
    slist->i_max_size = max_size;
    slist->i_size = 0;
    // One entry more than the capacity keeps a null after the last frame even when the list is
    // full; yatz_frame_delete_list stops there.
    slist->list = (yatz_frame**)yatz_malloc((max_size + 1) * (int)sizeof(yatz_frame*));
    if (!slist->list)
        return -1;
    memset(slist->list, 0, (max_size + 1) * sizeof(yatz_frame*));
    if (pthread_mutex_init(&slist->mutex, nullptr))
    {
        yatz_free(slist->list);
        return -1;
    }
    if (pthread_cond_init(&slist->cv_fill, nullptr))
    {
        pthread_mutex_destroy(&slist->mutex);
        yatz_free(slist->list);
        return -1;
    }
    if (pthread_cond_init(&slist->cv_empty, nullptr))
    {
        pthread_cond_destroy(&slist->cv_fill);
        pthread_mutex_destroy(&slist->mutex);
        yatz_free(slist->list);
        return -1;
    }
    return 0;
}

// Deletes the frames still queued along with the list. No thread may be waiting on it or using it
// any more.
void yatz_sync_frame_list_delete(yatz_sync_frame_list* slist)
{
    pthread_mutex_destroy(&slist->mutex);
    pthread_cond_destroy(&slist->cv_fill);
    pthread_cond_destroy(&slist->cv_empty);
    yatz_frame_delete_list(slist->list);
}

void yatz_sync_frame_list_push(yatz_sync_frame_list* slist, yatz_frame* frame)
{
    pthread_mutex_lock(&slist->mutex);
    // Blocks while the list is full, until a pop makes room.
    while (slist->i_size == slist->i_max_size)
        pthread_cond_wait(&slist->cv_empty, &slist->mutex);
    slist->list[slist->i_size++] = frame;
    pthread_mutex_unlock(&slist->mutex);
    pthread_cond_broadcast(&slist->cv_fill);
}

yatz_frame* yatz_sync_frame_list_pop(yatz_sync_frame_list* slist)
{
    pthread_mutex_lock(&slist->mutex);
    while (!slist->i_size)
        pthread_cond_wait(&slist->cv_fill, &slist->mutex);
    // Takes the newest frame, so the list works as a stack: after pushing A and then B, the first
    // pop returns B. Clearing the slot keeps the list null-terminated.
    yatz_frame* frame = slist->list[--slist->i_size];
    slist->list[slist->i_size] = nullptr;
    pthread_cond_broadcast(&slist->cv_empty);
    pthread_mutex_unlock(&slist->mutex);
    return frame;
}
