// The lookahead lists, their thread and the hand-over of decided groups.
#include "yatz/encoder/lookahead.h"

#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/slicetype.h"

#include <cstring>

namespace {

void* decide_entry(void* h, void*, void*)
{
    yatz_slicetype_decide((yatz_encoder*)h);
    return nullptr;
}

// The size travels in the pointer argument itself, cast through intptr_t, so nothing has to
// outlive the call.
void* analyse_keyframe_entry(void* h, void* count, void*)
{
    yatz_slicetype_analyse((yatz_encoder*)h, (int)(intptr_t)count);
    return nullptr;
}

// After a group with an I-type anchor the window behind it is analysed
// again in keyframe mode when the macroblock tree or the VBV plan uses it.
void reanalyse_after_keyframe(yatz_encoder* h, int count)
{
    // decide_group must have run first: last_anchor is then the anchor of the group just moved,
    // and the frames analysed are those still left in decide_list.
    yatz_lookahead* look = h->lookahead;
    if (look->b_reanalyse_keyframes && yatz_type_is_i(look->last_anchor->i_type))
        yatz_stack_align(analyse_keyframe_entry, h, (void*)(intptr_t)count, nullptr);
}

// Decision steps shared by the thread and the inline mode: decide, hold the
// new anchor in place of the old one, and return the group's size.
int decide_group(yatz_encoder* h)
{
    // After the decision the list is in coding order, so the anchor is its first entry and its
    // B-frames follow it.
    yatz_lookahead* look = h->lookahead;
    yatz_stack_align(decide_entry, h, nullptr, nullptr);
    // The old anchor is let go only after the decision, which still uses it as its backward
    // reference. It is null before the first group.
    if (look->last_anchor)
        yatz_frame_push_unused(h, look->last_anchor);
    look->last_anchor = look->decide_list.list[0];
    // The extra reference keeps the anchor alive after the encoder has taken the group and
    // finished with it.
    look->last_anchor->i_reference_count++;
    // An anchor with two B-frames gives a group of 3.
    return look->last_anchor->i_bframes + 1;
}

// One decision of the thread: the group waits for room in the output list.
void thread_decide(yatz_encoder* h)
{
    yatz_lookahead* look = h->lookahead;
    const int count = decide_group(h);
    pthread_mutex_lock(&look->output_list.mutex);
    // No other lock is held while waiting here, so the encoder can take a group and put_frame can
    // go on filling the input list.
    while (look->output_list.i_size == look->output_list.i_max_size)
        pthread_cond_wait(&look->output_list.cv_empty, &look->output_list.mutex);
    pthread_mutex_lock(&look->decide_list.mutex);
    yatz_lookahead_shift(&look->output_list, &look->decide_list, count);
    pthread_mutex_unlock(&look->decide_list.mutex);
    // The group is already in the output list, but its lock is still held, so the encoder cannot
    // take the group before this analysis has ended.
    reanalyse_after_keyframe(h, count);
    pthread_mutex_unlock(&look->output_list.mutex);
}

// Runs on the context copy made in yatz_lookahead_init. Each round tops up decide_list from
// input_list, then either decides one group or sleeps until input comes.
void* lookahead_thread(void* arg)
{
    yatz_encoder* h = (yatz_encoder*)arg;
    yatz_lookahead* look = h->lookahead;
    while (!look->b_exit_requested)
    {
        pthread_mutex_lock(&look->input_list.mutex);
        pthread_mutex_lock(&look->decide_list.mutex);
        const int room = look->decide_list.i_max_size - look->decide_list.i_size;
        // Moves what fits: with capacity 10, 7 frames waiting and 5 in the input list, 3 are moved
        // and 2 stay.
        const int n = room < look->input_list.i_size ? room : look->input_list.i_size;
        if (n > 0)
            yatz_lookahead_shift(&look->decide_list, &look->input_list, n);
        pthread_mutex_unlock(&look->decide_list.mutex);
        // The size is read without decide_list's lock because in threaded mode this thread alone
        // changes that list. Variable frame rate input asks for one more frame before deciding.
        if (look->decide_list.i_size > look->i_decision_window + (h->param.b_vfr_input ? 1 : 0))
        {
            // A decision can take long, so the input lock is dropped first and the caller can keep
            // queueing frames.
            pthread_mutex_unlock(&look->input_list.mutex);
            thread_decide(h);
        }
        else
        {
            // The exit flag is set under this same lock, so the request cannot slip in between the
            // test and the wait.
            while (!look->input_list.i_size && !look->b_exit_requested)
                pthread_cond_wait(&look->input_list.cv_fill, &look->input_list.mutex);
            pthread_mutex_unlock(&look->input_list.mutex);
        }
    }

    // Drain: whatever is left is decided, whatever the window.
    pthread_mutex_lock(&look->input_list.mutex);
    pthread_mutex_lock(&look->decide_list.mutex);
    yatz_lookahead_shift(&look->decide_list, &look->input_list, look->input_list.i_size);
    pthread_mutex_unlock(&look->decide_list.mutex);
    pthread_mutex_unlock(&look->input_list.mutex);
    while (look->decide_list.i_size)
        thread_decide(h);
    // Clearing the flag and signalling under the output lock wakes an encoder waiting in
    // yatz_lookahead_get_frames even when no further group will come.
    pthread_mutex_lock(&look->output_list.mutex);
    look->b_thread_running = 0;
    pthread_cond_broadcast(&look->output_list.cv_fill);
    pthread_mutex_unlock(&look->output_list.mutex);
    return nullptr;
}

// Moves the first group of the output list onto the encoder's current
// frames; the caller holds the output list's lock when there is a thread.
void take_group(yatz_encoder* h)
{
    yatz_sync_frame_list* out = &h->lookahead->output_list;
    // Empty once the thread has drained and its last group is gone; the current frames then stay
    // as they are.
    if (!out->i_size)
        return;
    // The size is read before the loop, because the first shift removes the anchor from the list.
    const int n = out->list[0]->i_bframes + 1;
    for (int i = 0; i < n; i++)
    {
        yatz_frame_push(h->frames_current, yatz_frame_shift(out->list));
        out->i_size--;
    }
    // Wakes thread_decide when it waits for room in the output list.
    pthread_cond_broadcast(&out->cv_empty);
}

// Serves both the failed start and the normal end. No thread may still be running on the context.
void free_thread_context(yatz_encoder* look_h)
{
#if YATZ_BIT_DEPTH == 8
    // The decisions made the copy's GPU work buffers; the handle's record
    // never holds them.
    yatz_opencl_release_work_buffers(look_h);
#endif
    yatz_macroblock_cache_free(look_h);
    yatz_macroblock_thread_free(look_h, 1);
    yatz_free(look_h);
}

} // namespace

void yatz_lookahead_shift(yatz_sync_frame_list* dst, yatz_sync_frame_list* src, int count)
{
    for (int i = 0; i < count; i++)
    {
        yatz_assert(dst->i_size < dst->i_max_size);
        yatz_assert(src->i_size);
        // yatz_frame_shift works on the bare array, so both sizes are kept in step by hand.
        dst->list[dst->i_size++] = yatz_frame_shift(src->list);
        src->i_size--;
    }
    if (count)
    {
        // One signal is for those waiting for frames in dst, the other for those waiting for room
        // in src. A count of 0 wakes nobody.
        pthread_cond_broadcast(&dst->cv_fill);
        pthread_cond_broadcast(&src->cv_empty);
    }
}

int yatz_lookahead_init(yatz_encoder* h, int i_window)
{
    yatz_lookahead* look = (yatz_lookahead*)yatz_malloc((int)sizeof(yatz_lookahead));
    if (!look)
        return -1;
    memset((void*)look, 0, sizeof(*look));
    // The frame threads share one record. This is set before the context is copied below, so the
    // lookahead's copy carries the pointer too.
    for (int i = 0; i < h->param.i_threads; i++)
        h->thread[i]->lookahead = look;

    // Puts input number 0 a full keyframe interval after the last keyframe: with 250 the field
    // starts at -250.
    look->i_last_keyframe = -h->param.i_keyint;
    look->b_reanalyse_keyframes =
        (h->param.rc.b_mbtree || (h->param.rc.i_vbv_bufsize && h->param.rc.i_rc_lookahead)) &&
        !h->param.rc.b_stat_read;
    look->i_decision_window = i_window;

    // Counts the lists made so far, so the failure path deletes exactly those.
    int lists = 0;
    if (!yatz_sync_frame_list_init(&look->input_list, h->param.i_sync_lookahead + 3))
    {
        lists = 1;
        if (!yatz_sync_frame_list_init(&look->decide_list, h->i_frame_delay + 3))
        {
            lists = 2;
            if (!yatz_sync_frame_list_init(&look->output_list, h->i_frame_delay + 3))
                lists = 3;
        }
    }
    if (lists == 3 && !h->param.i_sync_lookahead)
        return 0;

    yatz_encoder* look_h = nullptr;
    if (lists == 3)
    {
        look_h = (yatz_encoder*)yatz_malloc((int)sizeof(yatz_encoder));
        if (look_h)
        {
            memcpy((void*)look_h, (const void*)h, sizeof(yatz_encoder));
            // The copy gets blocks of its own: none of the handle's may be
            // freed with it when an allocation below fails.
            look_h->mb.base = nullptr;
            look_h->scratch_buffer = look_h->scratch_buffer2 = nullptr;
            look_h->b_lookahead_context = 1;
            h->thread[h->param.i_threads] = look_h;
            // The order matters: the thread starts only when both allocations have succeeded, so
            // on failure the context can be freed with nobody using it.
            if (!yatz_macroblock_cache_allocate(look_h) && !yatz_macroblock_thread_allocate(look_h, 1) &&
                !pthread_create(&look->thread, nullptr, lookahead_thread, look_h))
            {
                look->b_thread_running = 1;
                return 0;
            }
            free_thread_context(look_h);
            h->thread[h->param.i_threads] = nullptr;
        }
    }

    yatz_sync_frame_list* all[3] = {&look->input_list, &look->decide_list, &look->output_list};
    for (int i = 0; i < lists; i++)
        yatz_sync_frame_list_delete(all[i]);
    for (int i = 0; i < h->param.i_threads; i++)
        h->thread[i]->lookahead = nullptr;
    yatz_free(look);
    return -1;
}

void yatz_lookahead_delete(yatz_encoder* h)
{
    yatz_lookahead* look = h->lookahead;
    if (h->param.i_sync_lookahead)
    {
        // The flag changes under the input lock, so a thread about to sleep either sees it or gets
        // the signal.
        pthread_mutex_lock(&look->input_list.mutex);
        look->b_exit_requested = 1;
        pthread_cond_broadcast(&look->input_list.cv_fill);
        pthread_mutex_unlock(&look->input_list.mutex);
        // The thread drains before it returns, so the join lasts until every remaining frame has
        // been decided.
        pthread_join(look->thread, nullptr);
        free_thread_context(h->thread[h->param.i_threads]);
        h->thread[h->param.i_threads] = nullptr;
    }
    yatz_sync_frame_list_delete(&look->input_list);
    yatz_sync_frame_list_delete(&look->decide_list);
    // Gives back the reference taken in decide_group; null when nothing was ever decided.
    if (look->last_anchor)
        yatz_frame_push_unused(h, look->last_anchor);
    yatz_sync_frame_list_delete(&look->output_list);
    for (int i = 0; i < h->param.i_threads; i++)
        h->thread[i]->lookahead = nullptr;
    yatz_free(look);
}

void yatz_lookahead_put_frame(yatz_encoder* h, yatz_frame* frame)
{
    // Without a thread nobody would empty the input list, so the frame goes straight to
    // decide_list.
    if (h->param.i_sync_lookahead)
        yatz_sync_frame_list_push(&h->lookahead->input_list, frame);
    else
        yatz_sync_frame_list_push(&h->lookahead->decide_list, frame);
}

int yatz_lookahead_is_empty(yatz_encoder* h)
{
    yatz_lookahead* look = h->lookahead;
    // Both locks are held together because thread_decide moves a group under both; read one by
    // one, the lists could both look empty while a group passes between them.
    pthread_mutex_lock(&look->output_list.mutex);
    pthread_mutex_lock(&look->decide_list.mutex);
    const int empty = !look->decide_list.i_size && !look->output_list.i_size;
    pthread_mutex_unlock(&look->decide_list.mutex);
    pthread_mutex_unlock(&look->output_list.mutex);
    return empty;
}

void yatz_lookahead_get_frames(yatz_encoder* h)
{
    yatz_lookahead* look = h->lookahead;
    if (h->param.i_sync_lookahead)
    {
        pthread_mutex_lock(&look->output_list.mutex);
        // Ends with a group ready or with the thread drained; in the second case take_group may
        // find nothing.
        while (!look->output_list.i_size && look->b_thread_running)
            pthread_cond_wait(&look->output_list.cv_fill, &look->output_list.mutex);
        take_group(h);
        pthread_mutex_unlock(&look->output_list.mutex);
        return;
    }
    if (h->frames_current[0] || !look->decide_list.i_size)
        return;
    const int count = decide_group(h);
    // The group passes through output_list here as well, so take_group serves both modes.
    yatz_lookahead_shift(&look->output_list, &look->decide_list, count);
    reanalyse_after_keyframe(h, count);
    take_group(h);
}
