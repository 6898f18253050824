// Services all of the H.264 library leans on: the sample type of this
// build, the encoder context, internal assertions, logging, aligned memory,
// fractions, whole-file reading, the clock and the largest picture accepted.
#ifndef YATZ_COMMON_COMMON_H
#define YATZ_COMMON_COMMON_H

#include "yatz/common/bitdepth.h"
#include "yatz/common/bitstream.h"
#include "yatz/common/dct.h"
#include "yatz/common/deblock.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mc.h"
#include "yatz/common/opencl.h"
#include "yatz/common/osdep.h"
#include "yatz/common/pixel.h"
#include "yatz/common/predict.h"
#include "yatz/common/quant.h"
#include "yatz/common/set.h"
#include "yatz/yatz.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

struct yatz_frame;
struct yatz_ratecontrol;
struct yatz_lookahead;

#define YATZ_THREAD_MAX 128
#define YATZ_LOOKAHEAD_THREAD_MAX 16
#define YATZ_SLICE_TYPE_P 0
#define YATZ_SLICE_TYPE_B 1
#define YATZ_SLICE_TYPE_I 2

// The statistics accumulated over the encode, indexed by slice type where
// marked [t]; kept in every context and copied between them, read by the
// end-of-encode report. Intra modes by [16x16, 8x8, 4x4, chroma][mode];
// partitions, 8x8 transforms and references by [P, B].
struct yatz_encoder_stats
{
    int     frame_count[3];          // [t]
    int64_t frame_size[3];           // [t] packed bytes, filler included
    double  qp_sum[3];               // [t] average QP after adaptive quantisation
    int     consecutive_bframes[17]; // per non-B frame, the B-frames following it
    double  ssd_sum[3];              // [t] duration x squared error of all planes
    double  psnr_avg_sum[3];         // [t] duration x PSNR over all planes
    double  psnr_sum[3][3];          // [t][plane] duration x plane PSNR
    double  ssim_sum[3];             // [t] duration x SSIM
    double  duration_sum[3];         // [t] seconds
    int64_t mb_count[3][19];         // [t][macroblock type]
    int64_t mb_partition[2][17];
    int64_t mb_count_8x8dct[2];
    int64_t mb_count_ref[2][2][32];  // [P, B][list][index]
    int64_t mb_cbp[6];
    int64_t mb_pred_mode[4][13];
    int64_t mb_field[3];             // intra, inter, skipped
    int     direct_score[2];
    int     direct_frames[2];        // B-frames by direct mode: temporal, spatial
    int     weighted_p_frames[2];    // luma weighted, chroma weighted
};

// What the coding of one picture (or band) counts, zeroed per picture.
// Macroblock types: I_4x4 0, I_8x8 1, I_16x16 2, I_PCM 3, P_L0 4, P_8x8 5,
// P_SKIP 6, B_DIRECT 7, the B types 8 to 17, B_SKIP 18.
struct yatz_frame_stats
{
    int     mv_bits;   // macroblock types, vectors and references
    int     tex_bits;  // residual coefficients
    int     misc_bits; // everything else, once per band
    int     i_mb_count[YATZ_MB_TYPE_COUNT]; // macroblocks by type so far
    int     mb_count_i;
    int     mb_count_p;
    int     mb_count_skip;
    int     mb_count_8x8dct[2]; // inter with coded luma, of them with the 8x8 transform
    int     mb_count_ref[2][32];
    int     mb_partition[17];   // in 8x8 units
    int     mb_cbp[6];
    int     mb_pred_mode[4][13];
    int     mb_field[3];        // intra, inter, skipped
    int     i_direct_score[2]; // spatial, temporal
    int64_t ssd[3];
    double  ssim;
    int     ssim_count;
};

// The slice header of a context: set up once per picture, the first and
// last macroblock, QP and weights flag then filled per slice.
struct yatz_slice_header
{
    const yatz_sps* sps;
    const yatz_pps* pps;
    int i_type;      // YATZ_SLICE_TYPE_*
    int i_first_mb;
    int i_last_mb;   // inclusive
    int i_pps_id;
    int i_frame_num; // written modulo 2^log2_max_frame_num
    int b_mbaff;
    int b_field_pic;
    int b_bottom_field;
    int i_idr_pic_id; // -1: not an IDR slice
    int i_poc;        // written modulo 2^log2_max_poc_lsb
    int i_delta_poc_bottom;
    int i_delta_poc[2];
    int i_redundant_pic_cnt;
    int b_direct_spatial_mv_pred;
    int b_num_ref_idx_override;
    int i_num_ref_idx_l0_active;
    int i_num_ref_idx_l1_active;
    int b_ref_pic_list_reordering[2];
    struct
    {
        int idc; // modification_of_pic_nums_idc
        int arg; // abs_diff_pic_num - 1
    } ref_pic_list_order[2][YATZ_REF_MAX];
    int b_weighted_pred; // reference 0 has a weighted plane
    yatz_weight weight[YATZ_REF_MAX * 2][3]; // per list-0 reference and plane
    // Memory-management commands, and how many of the oldest list-0
    // references they drop from the end.
    int i_mmco_remove_from_end;
    int i_mmco_command_count;
    struct
    {
        int i_difference_of_pic_nums;
        int i_poc;
    } mmco[YATZ_REF_MAX];
    int i_cabac_init_idc;
    int i_qp;
    int i_qp_delta;
    int b_sp_for_swidth;
    int i_qs_delta;
    int i_disable_deblocking_filter_idc; // 1 off, 2 not across slice edges
    int i_alpha_c0_offset; // deblocking offsets in QP units (twice the coded div2 values)
    int i_beta_offset;
};

// The encoder context. Its parameter copy comes first, so a context can be
// handed wherever the record is read.
struct yatz_encoder
{
    yatz_param param;

    // Parameter sets, the emulation-prevention kernel and the output writer
    // of the headers and slices.
    yatz_sps sps[1];
    yatz_pps pps[1];
    yatz_bitstream_functions bsf;
    yatz_bit_writer out_bs;

    // What the SEI writers read: the current buffering period's values from
    // rate control, and those of the picture being written and of the last
    // reference slice, set by encoder control.
    struct
    {
        int64_t initial_cpb_removal_delay;
        int64_t initial_cpb_removal_delay_offset;
        int64_t cpb_delay_offset;    // subtracted from every CPB removal delay
        int     frame_number;        // the picture's number in input order
        int64_t cpb_removal_delay;
        int64_t dpb_output_delay;
        int     pic_struct;          // YATZ_PIC_STRUCT_*, resolved from automatic
        int     last_ref_frame_num;  // frame_num of the last reference slice
        int     mmco_count;          // its memory-management operations
        int*    mmco_difference;     // per operation: difference of picture numbers
    } sei;

    // Macroblock grid of the coded picture (of the lowres picture in the
    // lookahead's copy), the chroma subsampling shifts and the rest of the
    // macroblock state.
    yatz_macroblock_state mb;
    // The slice's live CABAC coder, whose context states the trellis
    // prices; only read outside the slice writer.
    const struct yatz_cabac* cabac;
    // The slice header of the picture being coded.
    yatz_slice_header sh;
    // Direct modes: decided per B-frame from the statistics (automatic
    // writing), or taken from a first-pass statistics file (reading).
    int b_direct_auto_write;
    int b_direct_auto_read;
    // The access unit's prefix and the slice set-up: a requested intra
    // refresh, the intra-refresh CPB-delay offsets (current, next), and a
    // B-reference's slice header whose marking commands an SEI repeats in
    // the next non-B picture.
    int               b_queued_intra_refresh;
    int64_t           i_cpb_delay_pir_offset;
    int64_t           i_cpb_delay_pir_offset_next;
    int               b_sh_backup;
    yatz_slice_header sh_backup;
    // The frame being reconstructed and the reference lists of the frame.
    yatz_frame* fdec;
    yatz_frame* fref[2][YATZ_REF_MAX * 2 + 3];
    int         i_ref[2];
    // The frame or slice thread contexts; entry 0 owns what sliced threads share.
    yatz_encoder* thread[YATZ_THREAD_MAX + 1];
    // The lookahead pool's own contexts and the pool (shared), present with
    // more than one lookahead thread: lowres row slices run there.
    yatz_encoder*           lookahead_thread[YATZ_LOOKAHEAD_THREAD_MAX];
    struct yatz_threadpool* lookaheadpool;
    int           b_lookahead_context; // this is the lookahead thread's copy
    int           i_thread_frames;     // frame threads encoding at once
    // Rate control: the QP drop of an intra-refresh macroblock.
    int i_rc_ip_offset;
    // Saved bottom rows of reconstructed macroblocks by row set and plane,
    // and the deblocking strengths by row parity.
    pixel* intra_border_backup[5][3];
    uint8_t (*deblock_strength[2])[2][8][4];
    // Chroma pixel partition of each luma one for the stream's chroma format.
    uint8_t luma2chroma_pixel[7];
    // The thread's slice range (first and one-past-last macroblock rows) and
    // the slice-pass value of sliced threads under the context's lock.
    int             i_threadslice_start;
    int             i_threadslice_end;
    int             i_threadslice_pass;
    pthread_mutex_t mutex;
    pthread_cond_t  cv;

    struct
    {
        // Unused frames by the reconstructed flag, and unused blank records;
        // null-terminated arrays sized at open.
        yatz_frame** unused[2];
        yatz_frame** blank_unused;
        int          i_input; // pictures received so far
        int          b_have_lowres;
        int          b_have_sub8x8_esa;
    } frames;
    yatz_frame* fenc; // the current source frame

    // The picture flow between intake, the lookahead and coding: the
    // lookahead record (shared), the decided frames waiting to be coded in
    // coding order (null-terminated, shared, sized at open) and the frame
    // delay; the timing counters of the deciding context, in ticks of
    // num_units_in_tick / time_scale, with the VBV plan's working copies.
    yatz_lookahead* lookahead;
    yatz_frame**    frames_current;
    int             i_frame_delay;
    int64_t         i_display_fields;
    int             i_display_fields_last;
    int64_t         i_previous_duration;
    int64_t         i_coded_fields;
    int64_t         i_cpb_delay;
    int64_t         i_coded_fields_lookahead;
    int64_t         i_cpb_delay_lookahead;

    // Timestamps of the encode call: encode calls past intake (-1 after
    // open), the B-frame delay in frames and in pts units, the first and
    // the two largest pts taken in, the reordered pts of the last coded
    // frames by frame counter modulo the delay, the pts of the last IDR.
    int     i_frame;
    int     i_bframe_delay;
    int64_t i_bframe_delay_time;
    int64_t i_first_pts;
    int64_t i_largest_pts;
    int64_t i_second_largest_pts;
    int64_t i_prev_reordered_pts[2];
    int64_t i_last_idr_pts;

    // Reference bookkeeping: the stored references in insertion order
    // (null-terminated), the limits of the two lists and of the DPB, the POC
    // of the last open-GOP I frame (-1: none), the picture's frame_num, the
    // nearest reference and the reordering need of each list.
    yatz_frame* frames_reference[YATZ_REF_MAX + 2];
    int         i_max_ref0;
    int         i_max_ref1;
    int         i_max_dpb;
    int         i_poc_last_open_gop;
    int         i_frame_num;
    yatz_frame* fref_nearest[2];
    int         b_ref_reorder[2];
    // Raw NAL records of the picture this context codes, written through
    // out_bs into its bitstream buffer; the NAL type and priority of the
    // picture; the packed output of every context (context 0's).
    struct
    {
        int       i_nal;
        int       i_nals_allocated;
        yatz_nal* nal;
        int       i_bitstream;
        uint8_t*  p_bitstream;
    } out;
    int      i_nal_type;
    int      i_nal_ref_idc;
    uint8_t* nal_buffer;
    int      nal_buffer_size;
    // The reconstruction dump, open from the encoder's open to its close,
    // and whether a failed write was reported.
    FILE* dump_file;
    int   b_dump_failed;

    // Statistics of the frame being encoded.
    yatz_frame_stats stat_frame;

    yatz_mc_functions      mc;
    yatz_pixel_functions   pixf;
    yatz_deblock_functions deblockf;
    yatz_predict_functions predictf; // intra predictors by block kind and mode
    void*             scratch_buffer; // int16_t values, room for a padded row
    void*             scratch_buffer2;
#if YATZ_BIT_DEPTH == 8
    yatz_opencl opencl; // OpenCL state; every new frame records its table
#endif

    // Transform, scan and quantisation tables, filled at open.
    // zigzagf is a copy of the frame or field record, as the macroblock
    // (pair) is coded.
    yatz_dct_functions     dctf;
    yatz_zigzag_functions  zigzagf;
    yatz_zigzag_functions  zigzagf_progressive;
    yatz_zigzag_functions  zigzagf_interlaced;
    yatz_quant_functions   quantf;
    // The per-QP quantisation tables (yatz_cqm_init), and what they are
    // built from that encoder control sets: the luma-QP-to-chroma-QP table
    // with the PPS offset applied (entries 0 ... YATZ_QP_MAX_CODED at least)
    // and the lossless flag.
    yatz_cqm_tables cqm;
    // The current macroblock's quantised coefficients in coding order:
    // luma (and, in 4:4:4, Cb and Cr) 16x16 DC, chroma DC, 8x8 blocks and
    // 4x4 blocks by plane x 16 + block (chroma AC at 16 and 32 on).
    struct
    {
        alignas(64) dctcoef luma16x16_dc[3][16];
        alignas(64) dctcoef chroma_dc[2][8];
        alignas(64) dctcoef luma8x8[12][64];
        alignas(64) dctcoef luma4x4[48][16];
    } dct;
    const uint8_t*  chroma_qp_table;
    int             b_lossless;

    // Noise reduction by category (luma 4x4, luma 8x8, chroma 4x4, chroma
    // 8x8): the regular offsets, the regular and emergency accumulators of
    // coefficient magnitudes and block counts, and the active pointers the
    // macroblock's QP set-up chooses.
    struct
    {
        udctcoef (*offset)[64];
        uint32_t (*residual_sum)[64];
        uint32_t* count;
        alignas(64) udctcoef offset_denoise[4][64];
        alignas(64) uint32_t residual_sum_buf[2][4][64];
        uint32_t count_buf[2][4];
    } nr;
    // Centre entries of the MV cost tables by QP, and of the four
    // full-sample tables by QP and quarter-sample phase (exhaustive searches
    // only); shared by the thread contexts, freed by the main one.
    uint16_t* cost_mv[YATZ_QP_MAX + 1];
    uint16_t* cost_mv_fpel[YATZ_QP_MAX + 1][4];

    // Rate control: this context's record (record 0 owns the shared
    // parts) and whether macroblock QPs vary within a frame.
    yatz_ratecontrol* rc;
    int               b_variable_qp;
    // Context 0 only: the index of the context that takes the next picture.
    int               i_thread_phase;

    // Encoder control: the copies of the text settings the parameter copy
    // points to, and the accumulated statistics.
#define YATZ_OWNED_TEXTS 6
    char* owned_text[YATZ_OWNED_TEXTS];
    yatz_encoder_stats stat;

    // Encoder control, built by the open: the encoder pool (shared; only
    // with more than one coding thread), the reconfiguration context (shared)
    // and whether a change waits in it, whether a pool job of this context is
    // outstanding, the IDR picture id, the input numbers of the last keyframe
    // and IDR, the adaptive field/frame decision per macroblock pair.
    struct yatz_threadpool* threadpool;
    yatz_encoder*           reconfig_h;
    int                     reconfig;
    int                     b_thread_active;
    int                     i_idr_pic_id;
    int                     i_last_keyframe;
    int                     i_last_idr;
    int                     b_adaptive_mbaff;
    int                     b_lock_ready; // mutex and cv initialised
};

// Broken internal invariants end the process naming the expression, the
// source file, line and function; never compiled out.
#define yatz_assert(expr) ((expr) ? (void)0 : yatz_assert_fail(#expr, __FILE__, __LINE__, __func__))
[[noreturn]] void yatz_assert_fail(const char* expr, const char* file, int line, const char* func);

// With a context: dropped above its log level, else handed to its log
// callback. Without one: always written to stderr as "yatz [level]: " and
// the message.
void yatz_log(yatz_encoder* h, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The default log callback: the same prefix and message to stderr.
void yatz_log_default(void* priv, int level, const char* fmt, va_list args);
// "error", "warning", "info", "debug"; "unknown" for any other level.
const char* yatz_log_level_name(int level);

// 64-byte aligned; from YATZ_HUGE_THRESHOLD bytes on 2 MiB aligned with a
// transparent-huge-page hint over yatz_malloc_hint_length(size) bytes. Null,
// after "malloc of size %d failed", on failure (negative sizes included).
#define YATZ_HUGE_THRESHOLD 0x1c0000
#define YATZ_HUGE_PAGE      0x200000
void* yatz_malloc(int size);
void yatz_free(void* p);
// The length of the hinted range for a block of this size (0 below the
// threshold): size + 0x40000 rounded down to whole huge pages.
int64_t yatz_malloc_hint_length(int size);

// Both divided by their greatest common divisor; unchanged when either is 0.
void yatz_reduce_fraction(uint32_t* n, uint32_t* d);
void yatz_reduce_fraction64(uint64_t* n, uint64_t* d);

// The file as a NUL-terminated text ending in a line feed (free with
// yatz_free); null when it cannot be read, is empty, or is too large for one
// block of yatz_malloc.
char* yatz_slurp_file(const char* filename);

// The largest picture yatz accepts, that of H.264 level 6.2: at most
// 139264 macroblocks (35651584 samples), each side at most
// sqrt(8 x 35651584) samples. Readers, frame allocation and statistics-file checks refuse
// anything larger.
#define YATZ_MAX_PICTURE_SAMPLES 35651584
#define YATZ_MAX_PICTURE_SIDE    16888
// 1 when both sides are at least 1 and the picture is within those limits.
int yatz_picture_size_ok(int64_t width, int64_t height);

#endif
