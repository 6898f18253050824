// The OpenCL lookahead's host side: buffers, uploads, kernel launches and
// read-backs through the staging buffer.
#include "yatz/encoder/slicetype-cl.h"

#include "yatz/encoder/weights.h"

#if YATZ_BIT_DEPTH == 8

#include <cstring>
#include <initializer_list>

namespace {

// Vector sets not yet searched carry this first x component.
const int16_t kNotSearched = 0x7FFF;
// Copies an intra pass or a finalisation, and a search, add at most
// (the lists are flushed at 1020 and 1023 pending copies).
const int kIntraCopies = 4;
const int kSearchCopies = 1;

// The load is atomic because the flag may be raised on another thread.
bool fatal(yatz_encoder* h)
{
    return __atomic_load_n(&h->opencl.b_fatal_error, __ATOMIC_SEQ_CST) != 0;
}

// A failed call switches the OpenCL lookahead of this context off for good.
int call_failed(yatz_encoder* h, const char* name, cl_int status)
{
    // The setting goes down before the flag goes up, so a thread that sees the fatal flag also
    // sees the lookahead switched off.
    __atomic_store_n(&h->param.b_opencl, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&h->opencl.b_fatal_error, 1, __ATOMIC_SEQ_CST);
    yatz_log(h, YATZ_LOG_ERROR, "%s error '%d'\n", name, (int)status);
    return -1;
}

// One checked call: nothing once the context's fatal-error flag is set.
template<class Fn, class... Args>
int checked(yatz_encoder* h, const char* name, Fn fn, Args... args)
{
    if (fatal(h))
        return -1;
    const cl_int status = fn(args...);
    return status == YATZ_CL_SUCCESS ? 0 : call_failed(h, name, status);
}

// A kernel argument: a value of its size, or a local area (no value).
struct KernelArg
{
    size_t      size;
    const void* value;
};

template<class T>
KernelArg arg(const T& value)
{
    // Keeps the address of the caller's value, so the record is good only within the statement
    // that builds it. clSetKernelArg copies the value, which means a variable changed later has to
    // be set again.
    return { sizeof(T), &value };
}

KernelArg local_area(size_t bytes)
{
    return { bytes, nullptr };
}

// Sets the arguments from index `first` on, in order.
int set_args(yatz_encoder* h, cl_kernel kernel, cl_uint first, std::initializer_list<KernelArg> args)
{
    cl_uint index = first;
    // Stops at the first failure with the later arguments unset, so a caller must not launch the
    // kernel after -1.
    for (const KernelArg& a : args)
        if (checked(h, "clSetKernelArg", h->opencl.ocl->clSetKernelArg, kernel, index++, a.size, a.value))
            return -1;
    return 0;
}

// A 2-D launch; local null leaves its size to the runtime.
int enqueue(yatz_encoder* h, cl_kernel kernel, const size_t* global, const size_t* local, cl_uint dims = 2)
{
    // No wait list or event is passed: the order between kernels, writes and reads rests on the
    // queue alone.
    return checked(h, "clEnqueueNDRangeKernel", h->opencl.ocl->clEnqueueNDRangeKernel, h->opencl.queue, kernel,
                   dims, (const size_t*)nullptr, global, local, (cl_uint)0, (const cl_event*)nullptr,
                   (cl_event*)nullptr);
}

int create_buffer(yatz_encoder* h, cl_mem* mem, cl_mem_flags flags, size_t bytes)
{
    // An existing object counts as success, so a set can be requested again and only the missing
    // members are made. The handle therefore has to start out null.
    if (*mem)
        return 0;
    cl_int status = -1;
    *mem = h->opencl.ocl->clCreateBuffer(h->opencl.context, flags, bytes, nullptr, &status);
    if (status == YATZ_CL_SUCCESS && *mem)
        return 0;
    *mem = nullptr;
    // Creation failures turn off only the setting. The fatal flag stays as it was, so a flush can
    // still wait for the queue and deliver copies already listed.
    h->param.b_opencl = 0;
    yatz_log(h, YATZ_LOG_ERROR, "clCreateBuffer error '%d'\n", (int)status);
    return -1;
}

// Pyramid levels hold four consecutive samples a texel (RGBA, 8 bits);
// half-sample images one packed 32-bit value a position.
int create_image(yatz_encoder* h, cl_mem* mem, bool packed, int width, int height)
{
    if (*mem)
        return 0;
    const cl_image_format format = packed ? cl_image_format{ YATZ_CL_R, YATZ_CL_UNSIGNED_INT32 }
                                          : cl_image_format{ YATZ_CL_RGBA, YATZ_CL_UNSIGNED_INT8 };
    cl_int status = -1;
    *mem = h->opencl.ocl->clCreateImage2D(h->opencl.context, YATZ_CL_MEM_READ_WRITE, &format, (size_t)width,
                                          (size_t)height, 0, nullptr, &status);
    if (status == YATZ_CL_SUCCESS && *mem)
        return 0;
    *mem = nullptr;
    h->param.b_opencl = 0;
    yatz_log(h, YATZ_LOG_ERROR, "clCreateImage2D error '%d'\n", (int)status);
    return -1;
}

int create_pyramid(yatz_encoder* h, cl_mem* levels)
{
    const int width = 8 * h->mb.i_mb_width, height = 8 * h->mb.i_mb_height;
    // Each level halves both sides: 120 by 68 macroblocks give 960x544, 480x272, 240x136 and
    // 120x68.
    for (int i = 0; i < 4; i++)
        if (create_image(h, &levels[i], false, width >> i, height >> i))
            return -1;
    return 0;
}

int luma_bytes(yatz_encoder* h)
{
    int stride = 0, stride_lowres = 0;
    yatz_frame_strides(h, &stride, &stride_lowres);
    // Used both to size the upload buffers and as the length of each upload, so the two always
    // agree.
    return stride * 16 * h->mb.i_mb_height;
}

// The deciding context's work buffers, made on its first intra pass.
int create_context_objects(yatz_encoder* h)
{
    yatz_opencl& cl = h->opencl;
    const int    mbs = h->mb.i_mb_width * h->mb.i_mb_height;
    // Sizes are per macroblock: 2 bytes for a cost, 4 for a vector of two 16-bit components.
    // Objects held in arrays and picked by last_buf alternate between passes.
    if (create_image(h, &cl.weighted_luma_hpel, true, 8 * h->mb.i_mb_width, 8 * h->mb.i_mb_height) ||
        create_pyramid(h, cl.weighted_scaled_images) ||
        create_buffer(h, &cl.lowres_mv_costs, YATZ_CL_MEM_READ_WRITE, 2 * mbs))
        return -1;
    for (cl_mem& m : cl.lowres_costs)
        if (create_buffer(h, &m, YATZ_CL_MEM_READ_WRITE, 2 * mbs))
            return -1;
    for (cl_mem& m : cl.mv_buffers)
        if (create_buffer(h, &m, YATZ_CL_MEM_READ_WRITE, 4 * mbs))
            return -1;
    if (create_buffer(h, &cl.mvp_buffer, YATZ_CL_MEM_READ_WRITE, 4 * mbs))
        return -1;
    for (cl_mem& m : cl.frame_stats)
        if (create_buffer(h, &m, YATZ_CL_MEM_WRITE_ONLY, 4 * sizeof(int)))
            return -1;
    for (cl_mem& m : cl.row_satds)
        if (create_buffer(h, &m, YATZ_CL_MEM_WRITE_ONLY, sizeof(int) * h->mb.i_mb_height))
            return -1;
    for (cl_mem& m : cl.luma_16x16_image)
        if (create_buffer(h, &m, YATZ_CL_MEM_READ_ONLY, luma_bytes(h)))
            return -1;
    return 0;
}

// A frame's objects, made on its first intra pass.
int create_frame_objects(yatz_encoder* h, yatz_frame* f)
{
    yatz_frame_opencl& o = f->opencl;
    const int          mbs = h->mb.i_mb_width * h->mb.i_mb_height;
    // Vectors and their costs are kept for each reference distance from 1 to i_bframes + 1, one
    // block of mbs entries after another; distance d starts at entry (d - 1) * mbs.
    const int          distances = h->param.i_bframes + 1;
    return create_pyramid(h, o.scaled_image2Ds) ||
                   create_image(h, &o.luma_hpel, true, 8 * h->mb.i_mb_width, 8 * h->mb.i_mb_height) ||
                   create_buffer(h, &o.inv_qscale_factor, YATZ_CL_MEM_READ_ONLY, 2 * mbs) ||
                   create_buffer(h, &o.intra_cost, YATZ_CL_MEM_WRITE_ONLY, 2 * mbs) ||
                   create_buffer(h, &o.lowres_mvs0, YATZ_CL_MEM_READ_WRITE, 4 * mbs * distances) ||
                   create_buffer(h, &o.lowres_mvs1, YATZ_CL_MEM_READ_WRITE, 4 * mbs * distances) ||
                   create_buffer(h, &o.lowres_mv_costs0, YATZ_CL_MEM_READ_WRITE, 2 * mbs * distances) ||
                   create_buffer(h, &o.lowres_mv_costs1, YATZ_CL_MEM_READ_WRITE, 2 * mbs * distances)
               ? -1
               : 0;
}

// The next piece of the staging buffer, flushing first when it would run
// past the end; null after a failed flush. Open refuses frames whose luma
// plane could not fit, so every request is smaller than the buffer.
char* alloc_locked(yatz_encoder* h, int bytes)
{
    yatz_opencl& cl = h->opencl;
    // A piece stays reserved until the next flush, because the device may still be reading or
    // writing it. Flushing also delivers the pending copies and puts pl_occupancy back to 0, so
    // the new piece then starts at the beginning.
    if (cl.pl_occupancy + bytes >= YATZ_OPENCL_STAGING_BYTES && yatz_opencl_flush(h))
        return nullptr;
    char* piece = cl.page_locked_ptr + cl.pl_occupancy;
    cl.pl_occupancy += bytes;
    return piece;
}

void add_copy(yatz_encoder* h, void* src, void* dest, int bytes)
{
    yatz_opencl& cl = h->opencl;
    // There is no bounds check here: make_room has to run before a pass adds its copies.
    cl.copies[cl.num_copies++] = { src, dest, bytes };
}

// A non-blocking read of a buffer into its own staging piece, copied to
// dest at the next flush; the piece, or null.
char* read_back(yatz_encoder* h, cl_mem mem, size_t offset, int bytes, void* dest)
{
    char* piece = alloc_locked(h, bytes);
    // The piece holds nothing useful until the queue has finished. The destination must therefore
    // stay valid until the flush, and host code must not read it earlier.
    if (!piece || checked(h, "clEnqueueReadBuffer", h->opencl.ocl->clEnqueueReadBuffer, h->opencl.queue, mem,
                          (cl_bool)0, offset, (size_t)bytes, (void*)piece, (cl_uint)0, (const cl_event*)nullptr,
                          (cl_event*)nullptr))
        return nullptr;
    if (dest)
        add_copy(h, piece, dest, bytes);
    return piece;
}

// A non-blocking write of host bytes through a staging piece.
int upload(yatz_encoder* h, cl_mem mem, const void* data, int bytes)
{
    char* piece = alloc_locked(h, bytes);
    if (!piece)
        return -1;
    // The write returns before the transfer is done, so the data goes through staging memory that
    // stays untouched until the flush.
    memcpy(piece, data, bytes);
    return checked(h, "clEnqueueWriteBuffer", h->opencl.ocl->clEnqueueWriteBuffer, h->opencl.queue, mem, (cl_bool)0,
                   (size_t)0, (size_t)bytes, (const void*)piece, (cl_uint)0, (const cl_event*)nullptr,
                   (cl_event*)nullptr);
}

// Flushes first unless more than `room` entries are left, so that one
// pass's copies always fit the list.
int make_room(yatz_encoder* h, int room)
{
    // Passing this test leaves at least room + 1 free entries. A finalisation with b equal to p1
    // needs that extra one, as it adds five copies: block costs, row sums and three statistics.
    return h->opencl.num_copies >= YATZ_OPENCL_MAX_COPIES - room ? yatz_opencl_flush(h) : 0;
}

// The frame statistics of the current pass: read once, copied per slot.
int read_frame_stats(yatz_encoder* h, int* cost, int* cost_aq, int* intra_mbs)
{
    yatz_opencl& cl = h->opencl;
    char*        stats = read_back(h, cl.frame_stats[cl.last_buf], 0, 4 * sizeof(int), nullptr);
    if (!stats)
        return -1;
    // Flipping here moves the next pass to the other set of buffers. This must be the pass's last
    // use of last_buf, so row sums and block costs are read before the statistics.
    cl.last_buf ^= 1;
    add_copy(h, stats, cost, sizeof(int));
    add_copy(h, stats + sizeof(int), cost_aq, sizeof(int));
    if (intra_mbs)
        add_copy(h, stats + 2 * sizeof(int), intra_mbs, sizeof(int));
    return 0;
}

size_t round_up(size_t value, size_t multiple)
{
    // For example, 120 rounded up to a multiple of 32 is 128, and 128 stays 128.
    return (value + multiple - 1) / multiple * multiple;
}

} // namespace

int yatz_opencl_flush(yatz_encoder* h)
{
    yatz_opencl& cl = h->opencl;
    if (fatal(h))
        return -1;
    // This is the one place where the host waits for the device and where read-backs reach their
    // destinations. Both counters are reset even if the wait fails, which drops the staged
    // results.
    const int ret = checked(h, "clFinish", cl.ocl->clFinish, cl.queue);
    // After a failed wait the staged results are not known to be complete.
    if (!ret)
        for (int i = 0; i < cl.num_copies; i++)
            memcpy(cl.copies[i].dest, cl.copies[i].src, cl.copies[i].bytes);
    cl.num_copies = 0;
    cl.pl_occupancy = 0;
    return ret;
}

int yatz_opencl_lowres_init(yatz_encoder* h, yatz_frame* fenc, int lambda)
{
    yatz_opencl&       cl = h->opencl;
    yatz_frame_opencl& f = fenc->opencl;
    if (fenc->b_intra_calculated)
        return 0;
    // Set before any step that can fail, so a second call returns 0 without work. After a failure
    // the caller has to take the mark back with yatz_opencl_intra_undone.
    fenc->b_intra_calculated = 1;
    if (fatal(h))
        return -1;
    // One handle stands for each set: lowres_mv_costs for the context's objects and intra_cost for
    // the frame's.
    if ((!cl.lowres_mv_costs && create_context_objects(h)) || (!f.intra_cost && create_frame_objects(h, fenc)))
        return -1;

    const int   cols = h->mb.i_mb_width, rows = h->mb.i_mb_height, mbs = cols * rows;
    // The whole pass uses the buffers of one last_buf value, which changes only when the
    // statistics are read at the end.
    const cl_mem upload_buf = cl.luma_16x16_image[cl.last_buf];
    if (upload(h, upload_buf, fenc->plane[0], luma_bytes(h)))
        return -1;
    if (h->param.rc.i_aq_mode && fenc->i_inv_qscale_factor)
    {
        if (upload(h, f.inv_qscale_factor, fenc->i_inv_qscale_factor, 2 * mbs))
            return -1;
    }
    else
    {
        // Without adaptive quantisation each macroblock gets the same factor, so the row sums can
        // run the same kernel either way. The launch is one-dimensional, one work item per
        // macroblock.
        const int16_t neutral = 256;
        const size_t  count = (size_t)mbs;
        if (set_args(h, cl.memset_kernel, 0, { arg(f.inv_qscale_factor), arg(neutral) }) ||
            enqueue(h, cl.memset_kernel, &count, nullptr, 1))
            return -1;
    }

    const int stride = fenc->i_stride[0];
    size_t    global[2] = { (size_t)(8 * cols), (size_t)(8 * rows) };
    if (set_args(h, cl.downscale_hpel_kernel, 0, { arg(upload_buf), arg(f.scaled_image2Ds[0]), arg(f.luma_hpel),
                                                   arg(stride) }) ||
        enqueue(h, cl.downscale_hpel_kernel, global, nullptr))
        return -1;
    for (int i = 0; i < 3; i++)
    {
        // The two kernels alternate, so the same one is never launched twice in a row in this
        // loop.
        cl_kernel kernel = i & 1 ? cl.downscale_kernel1 : cl.downscale_kernel2;
        global[0] >>= 1;
        global[1] >>= 1;
        // After halving, global is the size of the level about to be made. With 4 by 4
        // macroblocks, level 1 is 16x16 and is made, while level 2 would be 8x8, so levels 2 and 3
        // stay unwritten.
        if (global[0] < 16 || global[1] < 16)
            break;
        if (set_args(h, kernel, 0, { arg(f.scaled_image2Ds[i]), arg(f.scaled_image2Ds[i + 1]) }) ||
            enqueue(h, kernel, global, nullptr))
            return -1;
    }

    const int    slow = h->param.analyse.i_subme > 7;
    // The global size has to be a multiple of the local one, so the width is padded: 120 columns
    // become 128. A group covers 32 columns and the 8 work-item rows of one macroblock row.
    const size_t intra_global[2] = { round_up(cols, 32), (size_t)(8 * rows) };
    const size_t intra_local[2] = { 32, 8 };
    if (set_args(h, cl.intra_kernel, 0, { arg(f.scaled_image2Ds[0]), arg(f.intra_cost), arg(cl.frame_stats[cl.last_buf]),
                                          arg(lambda), arg(cols), arg(slow) }) ||
        enqueue(h, cl.intra_kernel, intra_global, intra_local))
        return -1;
    // One group of 256 work items handles one macroblock row, matching the single int per row in
    // row_satds.
    const size_t sum_global[2] = { 256, (size_t)rows };
    const size_t sum_local[2] = { 256, 1 };
    if (set_args(h, cl.rowsum_intra_kernel, 0, { arg(f.intra_cost), arg(f.inv_qscale_factor),
                                                 arg(cl.row_satds[cl.last_buf]), arg(cl.frame_stats[cl.last_buf]),
                                                 arg(cols) }) ||
        enqueue(h, cl.rowsum_intra_kernel, sum_global, sum_local))
        return -1;

    // Only queues the transfers: the costs reach the frame at the next flush. The results go to
    // slot [0][0], the entry for a frame coded without references.
    if (make_room(h, kIntraCopies) || !read_back(h, f.intra_cost, 0, 2 * mbs, fenc->i_intra_cost) ||
        !read_back(h, cl.row_satds[cl.last_buf], 0, (int)sizeof(int) * rows, fenc->i_row_satds[0][0]) ||
        read_frame_stats(h, &fenc->i_cost_est[0][0], &fenc->i_cost_est_aq[0][0], nullptr))
        return -1;
    return 0;
}

int yatz_opencl_motionsearch(yatz_encoder* h, yatz_frame** frames, int b, int ref, int b_islist1, int lambda,
                             const yatz_weight* w)
{
    yatz_opencl& cl = h->opencl;
    if (fatal(h))
        return -1;
    yatz_frame* fenc = frames[b];
    yatz_frame* fref = frames[ref];
    const int   cols = h->mb.i_mb_width, rows = h->mb.i_mb_height, mbs = cols * rows;

    const cl_mem* ref_scaled = fref->opencl.scaled_image2Ds;
    cl_mem        ref_hpel = fref->opencl.luma_hpel;
    if (w && w->weight_kernels)
    {
        const cl_uint offset = (cl_uint)w->offset, scale = (cl_uint)w->scale, denom = (cl_uint)w->log2_denom;
        size_t        global[2] = { (size_t)(8 * cols), (size_t)(8 * rows) };
        // Visits the same levels as the downscaling did, since the smaller ones hold no picture.
        // The weighted copies belong to the context and are overwritten by the next weighted
        // search; the reference's own images are only read.
        for (int i = 0; i < 4 && global[0] >= 16 && global[1] >= 16; i++)
        {
            if (set_args(h, cl.weightp_scaled_images_kernel, 0, { arg(fref->opencl.scaled_image2Ds[i]),
                                                                  arg(cl.weighted_scaled_images[i]), arg(offset),
                                                                  arg(scale), arg(denom) }) ||
                enqueue(h, cl.weightp_scaled_images_kernel, global, nullptr))
                return -1;
            global[0] >>= 1;
            global[1] >>= 1;
        }
        const size_t hpel_global[2] = { (size_t)(8 * cols), (size_t)(8 * rows) };
        if (set_args(h, cl.weightp_hpel_kernel, 0, { arg(fref->opencl.luma_hpel), arg(cl.weighted_luma_hpel),
                                                     arg(offset), arg(scale), arg(denom) }) ||
            enqueue(h, cl.weightp_hpel_kernel, hpel_global, nullptr))
            return -1;
        ref_scaled = cl.weighted_scaled_images;
        ref_hpel = cl.weighted_luma_hpel;
    }

    // Coarse to fine; the vectors of one iteration are the next one's input.
    static const int iterations[4] = { 1, 1, 2, 3 };
    // Buffer A is the input and !A the output, swapped after each launch, so mv_buffers[A] holds
    // the newest vectors when the loops end. Level 3 runs three times, level 2 twice and the other
    // two once; with no level skipped that is seven swaps, leaving A at 0.
    int    A = 1, first = 1, reverse = 1;
    size_t global[2] = { (size_t)(4 * cols), (size_t)rows };
    size_t local[2] = { 0, 0 };
    int    level_cols = cols;
    size_t blocks_per_group = 0;
    for (int s = 3; s >= 0; s--)
    {
        level_cols = cols >> s;
        const int level_rows = rows >> s;
        // Two macroblocks at a level are 16 samples, so this skips exactly the levels the
        // downscaling left out. For 4 columns, s = 3 and s = 2 give 0 and 1 and are skipped; s = 1
        // gives 2 and runs.
        if (level_cols < 2 || level_rows < 2)
            continue;
        global[0] = (size_t)(4 * level_cols);
        global[1] = (size_t)level_rows;
        yatz_optimal_launch_dims(h, global, local, cl.hme_kernel, cl.device);
        // Four work items side by side serve one block, so a 64 by 8 group holds 16 * 8 = 128
        // blocks and its local areas take 1024 and 2048 bytes.
        blocks_per_group = local[0] / 4 * local[1];
        // The range shrinks with the picture: 16 becomes 2 at level 3.
        const int range = h->param.analyse.i_merange >> s;
        int       shift_index = 1;
        if (set_args(h, cl.hme_kernel, 0,
                     { arg(fenc->opencl.scaled_image2Ds[s]), arg(ref_scaled[s]), arg(cl.mv_buffers[A]),
                       arg(cl.mv_buffers[!A]), arg(cl.lowres_mv_costs), arg(cl.mvp_buffer),
                       local_area(8 * blocks_per_group), local_area(16 * blocks_per_group), arg(level_cols),
                       arg(lambda), arg(range), arg(s), arg(shift_index), arg(first), arg(reverse) }))
            return -1;
        for (int i = 0; i < iterations[s]; i++)
        {
            if (enqueue(h, cl.hme_kernel, global, local))
                return -1;
            // shift_index is 1 only for a level's first launch, and first only for the very first
            // launch of the search. reverse goes 1, 0, 1 over the three launches of level 3 and is
            // 0 on the finer levels after it.
            shift_index = 0;
            first = 0;
            reverse = s > 2 ? !reverse : 0;
            A = !A;
            // Only the changed arguments are set again: indexes 2 and 3 are the vector buffers, 12
            // to 14 the three flags. The numbers follow the order of the list above, so an
            // argument inserted there moves them.
            if (set_args(h, cl.hme_kernel, 2, { arg(cl.mv_buffers[A]), arg(cl.mv_buffers[!A]) }) ||
                set_args(h, cl.hme_kernel, 12, { arg(shift_index), arg(first), arg(reverse) }))
                return -1;
        }
    }

    const cl_mem vectors = b_islist1 ? fenc->opencl.lowres_mvs1 : fenc->opencl.lowres_mvs0;
    const cl_mem vector_costs = b_islist1 ? fenc->opencl.lowres_mv_costs1 : fenc->opencl.lowres_mv_costs0;
    // Nothing after this in the search reads mv_buffers[!A], so the copy does not affect the
    // result; it only puts another command between the last search launch and the refinement.
    if (cl.b_device_AMD_SI &&
        checked(h, "clEnqueueCopyBuffer", cl.ocl->clEnqueueCopyBuffer, cl.queue, cl.mv_buffers[A], cl.mv_buffers[!A],
                (size_t)0, (size_t)0, (size_t)20, (cl_uint)0, (const cl_event*)nullptr, (cl_event*)nullptr))
        return -1;
    // Reuses the launch sizes, the group's block count and level_cols from level 0, the last level
    // searched. The refinement writes vectors and costs into the frame's own buffers, for the list
    // chosen above.
    if (set_args(h, cl.subpel_refine_kernel, 0,
                 { arg(fenc->opencl.scaled_image2Ds[0]), arg(ref_hpel), arg(cl.mv_buffers[A]), arg(cl.lowres_mv_costs),
                   local_area(8 * blocks_per_group), local_area(64 * blocks_per_group),
                   local_area(16 * blocks_per_group), arg(vectors), arg(vector_costs), arg(level_cols), arg(lambda),
                   arg(b), arg(ref), arg(b_islist1) }) ||
        enqueue(h, cl.subpel_refine_kernel, global, local))
        return -1;

    // The distance is at least 1 and picks the block to read: distance 2 starts 4 * mbs bytes in
    // and goes to index 1 of the host list. The vector costs stay on the device, where the mode
    // decision uses them.
    const int distance = b_islist1 ? ref - b : b - ref;
    if (make_room(h, kSearchCopies) ||
        !read_back(h, vectors, (size_t)(4 * mbs) * (distance - 1), 4 * mbs, fenc->lowres_mvs[b_islist1][distance - 1]))
        return -1;
    return 0;
}

int yatz_opencl_finalize_cost(yatz_encoder* h, int lambda, yatz_frame** frames, int p0, int p1, int b,
                              int dist_scale_factor)
{
    yatz_opencl& cl = h->opencl;
    if (fatal(h))
        return -1;
    yatz_frame* fenc = frames[b];
    const int   cols = h->mb.i_mb_width, rows = h->mb.i_mb_height, mbs = cols * rows;
    // The weight is out of 64. A dist_scale_factor of 128 gives 64 - 32 = 32, the same even split
    // as without weighting; 64 gives 48.
    const int   bipred_weight = h->param.analyse.b_weightb ? 64 - (dist_scale_factor >> 2) : 32;

    size_t global[2] = { (size_t)cols, (size_t)rows };
    size_t local[2] = { 0, 0 };
    // Without a second reference the local areas are given a token 4 bytes, since a local kernel
    // argument may not have size 0.
    size_t cost_local = 4, satd_local = 4;
    const bool bidir = b < p1;
    if (bidir)
    {
        global[0] = (size_t)(4 * cols);
        // Rounds global up to fit the group, so the number of blocks per group can be worked out
        // only after this call.
        yatz_optimal_launch_dims(h, global, local, cl.mode_select_kernel, cl.device);
        const size_t blocks_per_group = local[0] / 4 * local[1];
        cost_local = 8 * blocks_per_group;
        satd_local = 64 * blocks_per_group;
    }
    const cl_mem block_costs = cl.lowres_costs[cl.last_buf];
    const cl_mem row_costs = cl.row_satds[cl.last_buf];
    const cl_mem stats = cl.frame_stats[cl.last_buf];
    if (set_args(h, cl.mode_select_kernel, 0,
                 { arg(fenc->opencl.scaled_image2Ds[0]), arg(frames[p0]->opencl.luma_hpel),
                   arg(frames[p1]->opencl.luma_hpel), arg(fenc->opencl.lowres_mvs0), arg(fenc->opencl.lowres_mvs1),
                   arg(frames[p1]->opencl.lowres_mvs0), arg(fenc->opencl.lowres_mv_costs0),
                   arg(fenc->opencl.lowres_mv_costs1), arg(fenc->opencl.intra_cost), arg(block_costs), arg(stats),
                   local_area(cost_local), local_area(satd_local), arg(cols), arg(bipred_weight),
                   arg(dist_scale_factor), arg(b), arg(p0), arg(p1), arg(lambda) }) ||
        enqueue(h, cl.mode_select_kernel, global, bidir ? local : nullptr))
        return -1;
    const size_t sum_global[2] = { 256, (size_t)rows };
    const size_t sum_local[2] = { 256, 1 };
    const int    bias = h->param.i_b_bias;
    if (set_args(h, cl.rowsum_inter_kernel, 0, { arg(block_costs), arg(fenc->opencl.inv_qscale_factor),
                                                 arg(row_costs), arg(stats), arg(cols), arg(bias), arg(b), arg(p0),
                                                 arg(p1) }) ||
        enqueue(h, cl.rowsum_inter_kernel, sum_global, sum_local))
        return -1;

    // Results are filed by the distances to the two references: p0 = 0, b = 1, p1 = 3 goes to
    // [1][2]. With b equal to p1 the second index is 0, and only then is the intra macroblock
    // count stored.
    const int i = b - p0, j = p1 - b;
    if (make_room(h, kIntraCopies) || !read_back(h, block_costs, 0, 2 * mbs, fenc->lowres_costs[i][j]) ||
        !read_back(h, row_costs, 0, (int)sizeof(int) * rows, fenc->i_row_satds[i][j]) ||
        read_frame_stats(h, &fenc->i_cost_est[i][j], &fenc->i_cost_est_aq[i][j], b == p1 ? &fenc->i_intra_mbs[i] : nullptr))
        return -1;
    return 0;
}

int yatz_opencl_slicetype_prep(yatz_encoder* h, yatz_frame** frames, int n, int lambda,
                               void (*intra_cost)(yatz_encoder* h, yatz_frame* fenc))
{
    const yatz_param& p = h->param;
    if (!p.b_opencl)
        return 0;
    // What this batch starts, so that a failure can hand it back.
    bool     intra_started[YATZ_LOOKAHEAD_MAX + 3] = {};
    uint32_t searches_started[YATZ_LOOKAHEAD_MAX + 3] = {};
    // Stops at the first failure: a later step would launch kernels on
    // objects that were never made.
    int failed = 0;
    for (int i = 0; i <= n && !failed; i++)
    {
        // Noted before the call, which sets the mark itself; frames finished by an earlier batch
        // are thus left out of the undo below.
        intra_started[i] = !frames[i]->b_intra_calculated;
        failed = yatz_opencl_lowres_init(h, frames[i], lambda);
    }
    // Brings the intra costs into host memory before the weight analysis and the searches begin.
    failed = failed || yatz_opencl_flush(h);
    if (!failed && p.i_bframes && p.i_b_adapt == 2)
    {
        for (int b = 0; b <= n && !failed; b++)
        {
            yatz_frame* f = frames[b];
            // Covers distances 1 to i_bframes - 1, so with a single B-frame no search is started
            // here.
            for (int j = 1; j < p.i_bframes && !failed; j++)
            {
                if (b - j >= 0 && f->lowres_mvs[0][j - 1][0][0] == kNotSearched)
                {
                    const yatz_weight* w = yatz_weight_none;
                    if (p.analyse.i_weightp)
                    {
                        yatz_weights_analyse(h, f, frames[b - j], 1, intra_cost);
                        if (f->weight[0][0].weight_kernels)
                            w = f->weight[0];
                    }
                    // Clearing the sentinel marks the search as started, so it is not launched
                    // again while its vectors are still on their way.
                    f->lowres_mvs[0][j - 1][0][0] = 0;
                    searches_started[b] |= 1u << (j - 1);
                    failed = yatz_opencl_motionsearch(h, frames, b, b - j, 0, lambda, w);
                }
                if (!failed && b + j <= n && f->lowres_mvs[1][j - 1][0][0] == kNotSearched)
                {
                    f->lowres_mvs[1][j - 1][0][0] = 0;
                    // List 0 uses bits 0 to 15 and list 1 bits 16 to 31, by distance minus one:
                    // list 1 at distance 2 is bit 17, which the undo loop turns back into [1][1].
                    searches_started[b] |= 1u << (16 + j - 1);
                    failed = yatz_opencl_motionsearch(h, frames, b, b + j, 1, lambda, nullptr);
                }
            }
        }
        failed = failed || yatz_opencl_flush(h);
    }
    // The setting is checked too, since the intra_cost callback returns nothing and could report
    // trouble only that way.
    if (!failed && h->param.b_opencl)
        return 0;
    // The whole batch is handed back, including passes that did finish, so that the work can be
    // done again without the device.
    for (int i = 0; i <= n; i++)
    {
        if (intra_started[i])
            yatz_opencl_intra_undone(frames[i]);
        for (int k = 0; k < 32; k++)
            if (searches_started[i] & (1u << k))
                frames[i]->lowres_mvs[k >> 4][k & 15][0][0] = kNotSearched;
    }
    return -1;
}

void yatz_opencl_intra_undone(yatz_frame* f)
{
    // Clearing the mark lets the pass run again, and -1 replaces both frame costs so that no
    // half-delivered value is taken for a result.
    f->b_intra_calculated = 0;
    f->i_cost_est[0][0] = -1;
    f->i_cost_est_aq[0][0] = -1;
}

// Changes g and l in place, keeping each g a multiple of its l as a launch with a given local size
// needs. The caller has to size its local areas from the returned l.
void yatz_optimal_launch_dims(yatz_encoder* h, size_t* g, size_t* l, cl_kernel kernel, cl_device_id device)
{
    yatz_opencl_functions* ocl = h->opencl.ocl;
    size_t                 max_group = 256, multiple = 64;
    cl_uint                units = 6;
    size_t                 value = 0;
    // A failed query is not an error: the defaults of 256 work items, a multiple of 64 and 6 units
    // stay in force.
    if (ocl->clGetKernelWorkGroupInfo(kernel, device, YATZ_CL_KERNEL_WORK_GROUP_SIZE, sizeof(value), &value,
                                      nullptr) == YATZ_CL_SUCCESS)
        max_group = value;
    if (ocl->clGetKernelWorkGroupInfo(kernel, device, YATZ_CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                      sizeof(value), &value, nullptr) == YATZ_CL_SUCCESS)
        multiple = value;
    cl_uint answer = 0;
    if (ocl->clGetDeviceInfo(device, YATZ_CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(answer), &answer, nullptr) ==
        YATZ_CL_SUCCESS)
        units = answer;

    l[0] = multiple;
    l[1] = 8;
    // Trades height for width until the group's height divides the rows. For 68 rows and a
    // multiple of 64, 64x8 becomes 128x4; it ends at height 1 at the latest.
    while (g[1] % l[1])
    {
        l[0] <<= 1;
        l[1] >>= 1;
    }
    // Gives up the extra width first, then height, and goes below the preferred multiple only when
    // the height is already 1. With a limit of 256, 128x4 becomes 64x4.
    while (l[0] * l[1] > max_group)
    {
        if (l[0] <= multiple && l[1] > 1)
            l[1] >>= 1;
        else
            l[0] >>= 1;
    }
    // A group wider than the launch loses whole multiples while it still covers the width, and the
    // launch is then padded to one group. For 60 items and a group of 256 in steps of 64, both end
    // at 64.
    if (l[0] > g[0])
    {
        while (g[0] + multiple < l[0])
            l[0] -= multiple;
        g[0] = l[0];
    }
    else
        g[0] = round_up(g[0], l[0]);
    // Splits groups while twice as many would still not outnumber the compute units. A 128x8
    // launch with 64x8 groups has 2; with 8 units the height drops to 4 and then 2, giving 8
    // groups.
    while ((g[0] / l[0]) * (g[1] / l[1]) * 2 <= units)
    {
        if (l[0] > multiple)
            l[0] >>= 1;
        else if (l[1] > 1)
            l[1] >>= 1;
        else
            break;
    }
    // Halving the width keeps g[0] a multiple of it. A failed unit query also leads here, as 6 is
    // the default.
    if (units == 6 && l[0] == 64 && l[1] == 4)
        l[0] = 32;
}

#endif
