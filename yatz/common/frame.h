// Frames, the null-terminated pointer arrays, pools and synchronised lists
// they move through, and the thread pool.
#ifndef YATZ_COMMON_FRAME_H
#define YATZ_COMMON_FRAME_H

#include "yatz/common/common.h"

#include <pthread.h>

// Padding of every plane: 32 samples left and right (16 pairs of an
// interleaved chroma plane), 32 rows above and below luma (64 interlaced,
// halved for 4:2:0 chroma); lowres planes 32 and 32.
#define YATZ_PADH 32
#define YATZ_PADV 32
#define YATZ_PADH_LOWRES 32
#define YATZ_PADV_LOWRES 32
// The lookahead's frame distances (bframes + 2 at most) and planned frames.
#define YATZ_BFRAME_MAX 16
#define YATZ_LOOKAHEAD_MAX 250

struct yatz_frame
{
    uint8_t* base; // the one block behind every plane and array

    // Identity and timing.
    int         i_poc;
    int         i_delta_poc[2];
    int         i_type;
    int         i_forced_type;
    int         i_qpplus1;
    int64_t     i_pts;
    int64_t     i_dts;
    int64_t     i_reordered_pts;
    int64_t     i_duration;
    float       f_duration;
    int64_t     i_cpb_duration;
    int64_t     i_cpb_delay;
    int64_t     i_dpb_output_delay;
    yatz_param* param;
    int         i_frame;
    int         i_coded;
    int64_t     i_field_cnt;
    int         i_frame_num;
    int         b_kept_as_ref;
    int         i_pic_struct;
    int         b_keyframe;
    uint8_t     b_fdec;
    uint8_t     b_last_minigop_bframe;
    uint8_t     i_bframes;
    float       f_qp_avg_rc;
    float       f_qp_avg_aq;
    float       f_crf_avg;
    int         i_poc_l0ref0;

    // Geometry, in samples.
    int i_csp;
    int i_plane;
    int i_stride[3];
    int i_width[3];
    int i_lines[3];
    int i_stride_lowres;
    int i_width_lowres;
    int i_lines_lowres;

    // Planes at their first visible sample.
    pixel*    plane[3];
    pixel*    plane_fld[3];
    pixel*    filtered[3][4]; // full, horizontal, vertical, centre half-sample
    pixel*    filtered_fld[3][4];
    pixel*    lowres[4];
    uint16_t* integral;

    // The padded allocations behind them (buffer[3]: the integral image).
    pixel* buffer[4];
    pixel* buffer_fld[4];
    pixel* buffer_lowres;

    yatz_weight weight[16][3];
    pixel*      weighted[16];

    int         b_duplicate;
    yatz_frame* orig;

    // Motion data.
    int8_t*   mb_type;
    uint8_t*  mb_partition;
    int16_t (*mv[2])[2];
    int16_t (*mv16x16)[2];
    int16_t (*lowres_mvs[2][YATZ_BFRAME_MAX + 1])[2];
    uint8_t*  field;
    uint8_t*  effective_qp;
    uint16_t* lowres_costs[YATZ_BFRAME_MAX + 2][YATZ_BFRAME_MAX + 2];
    int*      lowres_mv_costs[2][YATZ_BFRAME_MAX + 1];
    int8_t*   ref[2];
    int       i_ref[2];
    int       ref_poc[2][16];
    int16_t   inv_ref_poc[2];

    // Lookahead and rate control.
    int       i_cost_est[YATZ_BFRAME_MAX + 2][YATZ_BFRAME_MAX + 2];
    int       i_cost_est_aq[YATZ_BFRAME_MAX + 2][YATZ_BFRAME_MAX + 2];
    int       i_satd;
    int       i_intra_mbs[YATZ_BFRAME_MAX + 2];
    int*      i_row_satds[YATZ_BFRAME_MAX + 2][YATZ_BFRAME_MAX + 2];
    int*      i_row_satd;
    int*      i_row_bits;
    float*    f_row_qp;
    float*    f_row_qscale;
    float*    f_qp_offset;
    float*    f_qp_offset_aq;
    int       b_intra_calculated;
    uint16_t* i_intra_cost;
    uint16_t* i_propagate_cost;
    uint16_t* i_inv_qscale_factor;
    int       b_scenecut;
    float     f_weighted_cost_delta[YATZ_BFRAME_MAX + 2];
    uint32_t  i_pixel_sum[3];
    uint64_t  i_pixel_ssd[3];
    yatz_picture_timing hrd_timing;
    uint8_t   i_planned_type[YATZ_LOOKAHEAD_MAX + 1];
    int       i_planned_satd[YATZ_LOOKAHEAD_MAX + 1];
    double    f_planned_cpb_duration[YATZ_LOOKAHEAD_MAX + 1];
    int64_t   i_coded_fields_lookahead;
    int64_t   i_cpb_delay_lookahead;
    // The first keyframe of a one-pass bitrate encode: the lowres costs of
    // the frames its window was typed with (itself included), summed by
    // slice type, for the rate control's first estimate.
    int64_t   i_window_cost[3];
    int       i_window_frames[3];

    // Threading.
    int             i_lines_completed; // luma rows, -1 when new
    int             i_lines_weighted;
    int             i_reference_count;
    pthread_mutex_t mutex;
    pthread_cond_t  cv;
    int             i_slice_count; // atomic with sliced threads

    // Periodic intra refresh, corruption, and what the caller handed in.
    float f_pir_position;
    int   i_pir_start_col;
    int   i_pir_end_col;
    int   i_frames_since_pir;
    int   b_corrupt;
    struct
    {
        int               num_payloads;
        yatz_sei_payload* payloads;
        void (*sei_free)(void*);
    } extra_sei;
    void*    opaque;
    uint8_t* mb_info;
    void (*mb_info_free)(void*);

#if YATZ_BIT_DEPTH == 8
    yatz_frame_opencl opencl; // OpenCL objects of the frame
#endif
};

// A new frame of the kind asked (reconstructed or source) for the context's
// parameters, every plane and array in one block; null when the colour space
// has no internal form or memory fails (nothing is left allocated).
yatz_frame* yatz_frame_new(yatz_encoder* h, int b_fdec);
// Frees the frame and what it owns; a duplicate frees only its record.
void yatz_frame_delete(yatz_frame* frame);
// The luma and lowres plane strides every frame of the context gets.
void yatz_frame_strides(yatz_encoder* h, int* i_stride, int* i_stride_lowres);
#if YATZ_BIT_DEPTH == 8
// Releases the frame's OpenCL buffers (nothing without OpenCL state).
void yatz_opencl_frame_delete(yatz_frame* frame);
#endif
// Imports a caller's picture into a source frame: 0, or -1 after logging why.
int yatz_frame_copy_picture(yatz_encoder* h, yatz_frame* dst, yatz_picture* src);

// Border extension: edge samples replicated into the padding.
void yatz_frame_expand_border(yatz_encoder* h, yatz_frame* frame, int mb_y);
void yatz_frame_expand_border_filtered(yatz_encoder* h, yatz_frame* frame, int mb_y, int b_end);
void yatz_frame_expand_border_lowres(yatz_frame* frame);
void yatz_frame_expand_border_chroma(yatz_encoder* h, yatz_frame* frame, int plane);
void yatz_frame_expand_border_mod16(yatz_encoder* h, yatz_frame* frame);
void yatz_expand_border_mbpair(yatz_encoder* h, int mb_x, int mb_y);

// A weighted copy of a plane, in strips of 16 rows with the record's 16- and
// 8-wide kernels.
void yatz_weight_scale_plane(yatz_encoder* h, pixel* dst, intptr_t i_dst_stride, pixel* src,
                             intptr_t i_src_stride, int i_width, int i_height, yatz_weight* w);

// Pointer arrays: the first null entry ends the contents. The owner makes
// room for the largest content plus the terminator; nothing here grows an
// array. The element type is a frame in the library and any pointer in the
// front end.

// Stores the item in the first null slot.
template<typename T>
void yatz_frame_push(T** list, T* item)
{
    int i = 0;
    while (list[i])
        i++;
    list[i] = item;
}

// Takes the last item, clearing its slot. An empty array is a broken
// invariant.
template<typename T>
T* yatz_frame_pop(T** list)
{
    yatz_assert(list[0]);
    int i = 0;
    while (list[i + 1])
        i++;
    T* item = list[i];
    list[i] = nullptr;
    return item;
}

// Moves every item one slot up and stores the item in slot 0.
template<typename T>
void yatz_frame_unshift(T** list, T* item)
{
    int i = 0;
    while (list[i])
        i++;
    for (; i > 0; i--)
        list[i] = list[i - 1];
    list[0] = item;
}

// Takes the first item and moves the rest (the terminator included) one
// slot down. An empty array is a broken invariant.
template<typename T>
T* yatz_frame_shift(T** list)
{
    T* frame = list[0];
    yatz_assert(frame);
    int i = 0;
    for (; list[i]; i++)
        list[i] = list[i + 1];
    return frame;
}

// Deletes every frame of the array, then frees the array; null does nothing.
void yatz_frame_delete_list(yatz_frame** list);

// Pools of the context. Push drops one reference and files the frame when
// none is left (a frame without references is a broken invariant); pop
// gives a frame with one reference, made anew when the pool is empty, or null.
void        yatz_frame_push_unused(yatz_encoder* h, yatz_frame* frame);
yatz_frame* yatz_frame_pop_unused(yatz_encoder* h, int b_fdec);
void        yatz_frame_push_blank_unused(yatz_encoder* h, yatz_frame* frame);
yatz_frame* yatz_frame_pop_blank_unused(yatz_encoder* h);

// Completed reconstructed rows: broadcast sets them, wait returns once at
// least `rows` are done.
void yatz_frame_cond_broadcast(yatz_frame* frame, int rows);
void yatz_frame_cond_wait(yatz_frame* frame, int rows);
// The slice pass of sliced threads; waiters wake only for passes above 0.
void yatz_threadslice_cond_broadcast(yatz_encoder* h, int pass);
void yatz_threadslice_cond_wait(yatz_encoder* h, int pass);
// Counts one more slice of the frame: -1 when it already had "slices-max".
int yatz_frame_new_slice(yatz_encoder* h, yatz_frame* frame);

// A bounded list shared between threads: push waits while full, pop while
// empty and takes the most recently pushed entry.
struct yatz_sync_frame_list
{
    yatz_frame**    list;
    int             i_max_size;
    int             i_size;
    pthread_mutex_t mutex;
    pthread_cond_t  cv_fill;  // an entry was added
    pthread_cond_t  cv_empty; // an entry was removed
};
int         yatz_sync_frame_list_init(yatz_sync_frame_list* slist, int max_size);
// Deletes the frames still listed; lists of other things are emptied first.
void        yatz_sync_frame_list_delete(yatz_sync_frame_list* slist);
void        yatz_sync_frame_list_push(yatz_sync_frame_list* slist, yatz_frame* frame);
yatz_frame* yatz_sync_frame_list_pop(yatz_sync_frame_list* slist);

#endif
