// Threaded input: wraps the chosen input module and reads the frame after
// the one asked for on a one-worker pool while the caller encodes.
#include "yatz/cli.h"
#include "yatz/common/threadpool.h"
#include "yatz/input/input.h"

#include <climits>
#include <cstdlib>

namespace {

struct thread_state;

struct read_job
{
    thread_state* h;
    yatz_cli_pic* pic;
    int i_frame;
    int status;
};

struct thread_state
{
    yatz_cli_input input;
    hnd_t p_handle;
    yatz_cli_pic pic; // the read-ahead picture
    yatz_threadpool* tpool;
    int next_frame; // being read ahead, -1 for none
    int frame_total; // 0 when unknown
    read_job* next_args;
};

void* read_frame_thread_int(void* arg)
{
    read_job* job = (read_job*)arg;
    job->status = job->h->input.read_frame(job->pic, job->h->p_handle, job->i_frame);
    return nullptr;
}

int open_file(char*, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options*)
{
    thread_state* h = (thread_state*)calloc(1, sizeof(thread_state));
    if (!h || yatz_cli_active_input.picture_alloc(&h->pic, *p_handle, info->csp, info->width, info->height)) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "malloc failed\n");
        free(h);
        return -1;
    }
    h->input = yatz_cli_active_input;
    h->p_handle = *p_handle;
    h->next_frame = -1;
    h->next_args = (read_job*)calloc(1, sizeof(read_job));
    if (!h->next_args) {
        h->input.picture_clean(&h->pic, h->p_handle);
        free(h);
        return -1;
    }
    h->next_args->h = h;
    h->frame_total = info->num_frames;
    if (yatz_threadpool_init(&h->tpool, 1, nullptr, nullptr)) {
        if (h->tpool)
            yatz_threadpool_delete(h->tpool);
        h->input.picture_clean(&h->pic, h->p_handle);
        free(h->next_args);
        free(h);
        return -1;
    }
    *p_handle = h;
    return 0;
}

int read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame)
{
    thread_state* h = (thread_state*)handle;
    int ret;

    if (h->next_frame >= 0)
        yatz_threadpool_wait(h->tpool, h->next_args);
    if (h->next_frame == i_frame) {
        // The frame read ahead is the one asked for: its read's result.
        ret = h->next_args->status;
        yatz_cli_pic tmp = *pic;
        *pic = h->pic;
        h->pic = tmp;
    } else {
        // Only a frame that was read is given back.
        if (h->next_frame >= 0 && !h->next_args->status && h->input.release_frame)
            h->input.release_frame(&h->pic, h->p_handle);
        ret = h->input.read_frame(pic, h->p_handle, i_frame);
    }

    // Nothing is read ahead after a failed read, past the frame count, or
    // past the last frame number.
    if (ret || i_frame == INT_MAX || (h->frame_total && i_frame + 1 >= h->frame_total))
        h->next_frame = -1;
    else {
        h->next_frame = h->next_args->i_frame = i_frame + 1;
        h->next_args->pic = &h->pic;
        yatz_threadpool_run(h->tpool, read_frame_thread_int, h->next_args);
    }
    return ret;
}

int release_frame(yatz_cli_pic* pic, hnd_t handle)
{
    thread_state* h = (thread_state*)handle;
    return h->input.release_frame ? h->input.release_frame(pic, h->p_handle) : 0;
}

int picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height)
{
    thread_state* h = (thread_state*)handle;
    return h->input.picture_alloc(pic, h->p_handle, csp, width, height);
}

void picture_clean(yatz_cli_pic* pic, hnd_t handle)
{
    thread_state* h = (thread_state*)handle;
    h->input.picture_clean(pic, h->p_handle);
}

int close_file(hnd_t handle)
{
    thread_state* h = (thread_state*)handle;
    // A frame read ahead and never asked for goes back to the module.
    if (h->next_frame >= 0) {
        yatz_threadpool_wait(h->tpool, h->next_args);
        if (!h->next_args->status && h->input.release_frame)
            h->input.release_frame(&h->pic, h->p_handle);
    }
    yatz_threadpool_delete(h->tpool);
    h->input.picture_clean(&h->pic, h->p_handle);
    h->input.close_file(h->p_handle);
    free(h->next_args);
    free(h);
    return 0;
}

} // namespace

const yatz_cli_input yatz_thread_input = {open_file, picture_alloc, read_frame, release_frame, picture_clean, close_file};
