// The lookahead: accepted source frames wait in its lists until the
// slice-type decision has typed them, and leave one group (an anchor and
// the B-frames shown before it) at a time in coding order. With a non-zero
// "sync-lookahead" a thread of its own, on its own copy of the context,
// decides; with 0 the caller's thread decides when the encoder runs dry.
#ifndef YATZ_ENCODER_LOOKAHEAD_H
#define YATZ_ENCODER_LOOKAHEAD_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include <cstdint>
#include <pthread.h>

// Lock order everywhere: output_list, input_list, decide_list.
struct yatz_lookahead
{
    volatile uint8_t b_exit_requested; // end of input; set under input_list's lock, never cleared
    uint8_t          b_thread_running; // from the thread's start until it has drained
    uint8_t          b_reanalyse_keyframes;
    int              i_last_keyframe;  // input number of the last keyframe
    int              i_decision_window;
    yatz_frame*      last_anchor;      // held once: the backward reference of the next decision
    pthread_t        thread;
    yatz_sync_frame_list input_list;   // threaded mode only, capacity sync-lookahead + 3
    yatz_sync_frame_list decide_list;  // undecided, display order, capacity delay + 3
    yatz_sync_frame_list output_list;  // decided groups, coding order, capacity delay + 3
};

// Creates the record (and, with sync-lookahead, the thread and its context
// in the thread slot after the frame threads): 0, or -1 with nothing left.
int  yatz_lookahead_init(yatz_encoder* h, int i_window);
// Stops and joins the thread, then frees its context, the lists with the
// frames still in them and the record.
void yatz_lookahead_delete(yatz_encoder* h);
// Queues a source frame whose half-resolution planes are ready; waits while
// the list it goes to is full.
void yatz_lookahead_put_frame(yatz_encoder* h, yatz_frame* frame);
// Moves at most one decided group onto the encoder's current frames;
// inline it decides first, and only when the current frames are used up.
void yatz_lookahead_get_frames(yatz_encoder* h);
// 1 when nothing waits for a decision or for the encoder (frames still in
// the input list are not counted).
int  yatz_lookahead_is_empty(yatz_encoder* h);
// Moves count frames from the front of src to the end of dst; the caller
// holds the locks it needs.
void yatz_lookahead_shift(yatz_sync_frame_list* dst, yatz_sync_frame_list* src, int count);

#endif
