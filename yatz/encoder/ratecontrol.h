// Rate control: the per-context record, its zones and size predictors, the
// frame QP (constant, constant rate factor or average bitrate, bounded by a
// VBV), the macroblock QPs with row re-planning, the frame end with the
// buffer model, filler and HRD timing, and the copies between frame-thread
// and slice-thread records.
#ifndef YATZ_ENCODER_RATECONTROL_H
#define YATZ_ENCODER_RATECONTROL_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include <cstdint>
#include <cstdio>

// A decaying linear model: bits = (coeff x cost + offset) / (qscale x count).
struct yatz_size_predictor
{
    float min_coeff;
    float coeff;
    float count;
    float decay;
    float offset;
};

// The predictors, the QP/qscale conversions and the zone lookup are defined
// in ratecontrol_qscale.cpp, below every other rate-control unit.
float yatz_predictor_estimate(const yatz_size_predictor* p, float qscale, float cost);
void  yatz_predictor_update(yatz_size_predictor* p, float qscale, float cost, float bits);

// qscale of a QP and QP of a qscale on this build's extended QP scale.
float yatz_qp2qscale(float qp);
float yatz_qscale2qp(float qscale);

// One frame of a read statistics file.
struct yatz_ratecontrol_entry
{
    int     slice_type;
    int     frame_type;
    int     is_reference;
    double  first_pass_qscale;
    int     mv_bits;
    int     tex_bits;
    int     misc_bits;
    double  expected_bits_before;
    double  expected_vbv_fill;
    double  new_qscale;
    double  planned_qscale;       // new_qscale as planned, before this pass codes the frame
    double  planned_from_here[3]; // expected bits of this and the later frames at their plans, by slice type
    float   qp_used;
    int     intra_mbs;
    int     inter_mbs;
    int     skip_mbs;
    float   smoothed_complexity;
    char    direct_choice;
    int16_t weights[3][2];
    int16_t weight_denoms[2];
    int     ref_usage[16];
    int     ref_usage_count;
    int64_t duration;
    int64_t cpb_duration;
    // Later pass with frame threads: the bits of the frame's NAL units with
    // their start codes, set once its frame job is done (-1 before), under
    // record 0's coded_mutex.
    double  coded_bits;
};

// One record per thread context; record 0 owns the shared arrays.
struct yatz_ratecontrol
{
    int    abr_active;    // one-pass control by bits (CRF or ABR without statistics)
    int    two_pass;  // ABR reading statistics
    int    vbv_active;
    int    vbv_cbr; // strict CBR
    double fps;
    double target_bps;        // target bits per second
    double rate_tolerance;
    double qcompress;
    int    frame_mbs;            // macroblocks per frame
    int    const_qp[3]; // by slice type P, B, I
    yatz_ratecontrol_entry* cur_entry; // statistics of the frame being coded

    float qp_cur;        // the current row's QP before the macroblock offsets
    int   qp_mb_fixed;   // every macroblock's QP when neither a buffer nor offsets move it, else -1
    float qp_acc_rc;     // sum of the finished rows' QPs by their macroblock counts
    float qp_acc_rc_saved;
    int   qp_acc_aq;     // sum of the coded QPs of the finished macroblocks
    int   qp_acc_aq_saved;
    float qp_without_vbv;   // the frame QP before VBV limits

    double  vbv_size;
    int64_t vbv_fill_exact;
    int64_t vbv_fill_exact_min;
    double  vbv_fill_planned;
    double  vbv_rate_per_frame;
    double  vbv_max_bps;
    yatz_size_predictor* frame_predictors; // sets of five by slice type; set 0 whole frames
    int    vbv_one_frame;
    float  crf_max_step;

    int    frame_cost;      // lowres cost of the current frame
    double last_rate_eq;
    double complexity_ratio_sum;
    double planned_bits_sum;
    int64_t filler_bits_total;
    double target_bits_window;
    double window_decay;
    double recent_complexity_sum;
    double recent_complexity_count;
    double crf_divisor;
    double ip_qp_offset;
    double pb_qp_offset;

    int                      num_entries; // frames of the statistics read
    yatz_ratecontrol_entry*  entries;     // by input number
    yatz_ratecontrol_entry** entries_by_output;

    // Multi-pass files (record 0 owns them; the other records hold copies):
    // the outputs, each failed write or close remembered so that it keeps
    // its temporary name, the MB-tree input and its records and rescaler.
    FILE*     stats_out;
    char*     stats_out_temp_name;
    int       stats_out_failed;
    FILE*     mbtree_out;
    char*     mbtree_out_temp_name;
    char*     mbtree_out_name;
    int       mbtree_out_failed;
    FILE*     mbtree_in;
    uint16_t* mbtree_buffers[2];
    int       mbtree_buffer_pos;
    int       mbtree_src_mbs;
    int       mbtree_rescale;
    float*    mbtree_scale_buffers[2];
    int       mbtree_filter_taps[2];
    float*    mbtree_filter_coeffs[2];
    int*      mbtree_filter_pos[2];
    int       mbtree_src_size[2];

    double last_qscale;
    double last_qscale_by_type[3];
    int    last_non_b_type;
    double p_qp_accum;
    double p_qp_weight;
    double qscale_min[3];
    double qscale_max[3];
    double qscale_step;

    float  frame_bits_estimate; // read across threads without the deterministic setting
    double frame_bits_max;
    double frame_bits_planned;
    double slice_bits_planned;
    yatz_size_predictor* row_predictors;
    yatz_size_predictor  row_predictor_sets[3][2];
    yatz_size_predictor* b_from_p_predictor;
    int    b_run;     // B-frames before the current P-frame
    int    b_run_bits; // bits of the running group's B-frames

    int        zone_count; // the fallback zone included; 0 without zones
    yatz_zone* zones;
    yatz_zone* active_zone;

    int    cpb_removal_delay_init;
    int    cpb_removal_delay_offset;
    double first_au_removal_time;
    double last_final_arrival;
    uint64_t hrd_denominator;

    // One-pass bitrate: the share of an I-frame's bits still to be charged to
    // the complexity sum, spread over the frames that follow it.
    int    intra_residual_frames;
    double intra_residual_bits; // charged with each of them
    // The share of the stream's first keyframe not yet charged: the
    // bitrate's position leaves it out, as nothing had arrived to pay for it.
    int    start_residual_frames;
    double start_residual_bits;
    int    frame_is_first; // the frame this record plans opens the stream
    // One-pass bitrate without a VBV: the log of the factor on the qscale
    // that the finished frames' distance from the rate has accumulated, and
    // their bits and what the rate brought in over their durations (context
    // 0's record, advanced at frame end in coding order).
    double rate_correction;
    double finished_stream_bits;
    double finished_stream_wanted;

    // Frames in flight on other frame threads are counted by their plans,
    // scaled by how the finished frames of their slice type came out
    // against theirs: decayed sums by slice type, kept in context 0's
    // record and advanced at frame end in coding order.
    double finished_bits[3];
    double finished_planned[3];
    int    frame_slice_type;  // slice type of the frame this record plans
    // List-0 reference 0 was still being coded by another frame thread when
    // this frame started: only the rows the analysis waited for are final.
    int    ref_in_flight;
    // Later pass: the planned bits of the whole stream, set once the plan is
    // made.
    double planned_total_bits;
    // Later pass: what the finished frames were expected to cost at the
    // qscales they were coded at and what they took, by slice type, each
    // decayed by every finished frame of the type, so that their ratio
    // follows how far the size model is off at the qscales the stream has
    // moved to.
    double recent_expected_by_type[3];
    double recent_bits_by_type[3];
    // Later pass with frame threads: guards the entries' coded_bits (record
    // 0's; the frame jobs set them, the frames being planned wait on them).
    pthread_mutex_t coded_mutex;
    pthread_cond_t  coded_cv;
    // The entry whose coded_bits the frame this record codes publishes,
    // fixed when the frame starts (null: none). A later pass may fall back
    // to constant QP while the frame is coded; a frame waiting for it must
    // still be told.
    yatz_ratecontrol_entry* coded_entry;
};

// At open, after the parameter sets: one record per thread context. 0, or
// -1 after the message (nothing left allocated).
int  yatz_ratecontrol_new(yatz_encoder* h);
// The settings a reconfiguration may change: the rate factor's divisor and
// the VBV (with the HRD fields of the SPS at open, init 1).
void yatz_ratecontrol_init_reconfigurable(yatz_encoder* h, int init);
// Frame type the statistics give input frame n (0 automatic); past their end
// every context falls back to constant QP.
int  yatz_ratecontrol_slice_type(yatz_encoder* h, int n);
// Applies the zone of the frame about to be coded: when its settings differ
// from the active zone's, hands them to reconfigure. The encoder passes its
// reconfiguration, which sets rate control up again and so sits above it.
void yatz_ratecontrol_zone_init(yatz_encoder* h, int (*reconfigure)(yatz_encoder* h, yatz_param* param));
// Fixes the QP of the frame about to be coded; forced_qp is the picture's
// QP + 1 (0 automatic), overhead the bits already written for the frame.
void yatz_ratecontrol_start(yatz_encoder* h, int forced_qp, int overhead);
int  yatz_ratecontrol_qp(yatz_encoder* h);
YATZ_REGARGS int yatz_ratecontrol_mb_qp(yatz_encoder* h);
// After every macroblock: 0, or -1 when the row must be coded again.
YATZ_REGARGS int yatz_ratecontrol_mb(yatz_encoder* h, int bits);
// After the frame: 0, or -1 on failure; *filler gets the filler bytes due.
int  yatz_ratecontrol_end(yatz_encoder* h, int bits, int* filler);
// Initial CPB removal delay and offset of a buffering period from the
// buffer model, into the context's SEI values.
void yatz_hrd_fullness(yatz_encoder* h);
void yatz_ratecontrol_summary(yatz_encoder* h);
void yatz_ratecontrol_delete(yatz_encoder* h);

// The zone covering frame number n (later zones win), or null.
yatz_zone* yatz_ratecontrol_get_zone(yatz_encoder* h, int n);

// Frame threads: the state start advances goes from prev to cur, the state
// end advances from cur to next.
void yatz_thread_sync_ratecontrol(yatz_encoder* cur, yatz_encoder* prev, yatz_encoder* next);
// Frame threads: called by a frame's job once it is done, whether it
// succeeded or not; a later pass publishes the bits the frame took to the
// frames waiting to plan.
void yatz_ratecontrol_frame_coded(yatz_encoder* h);
// Sliced threads: the frame's record handed to every slice thread before
// coding, and the slice records folded back afterwards.
void yatz_threads_distribute_ratecontrol(yatz_encoder* h);
void yatz_threads_merge_ratecontrol(yatz_encoder* h);

#endif
