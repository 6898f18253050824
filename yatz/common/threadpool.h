// A fixed set of worker threads running queued jobs in order. A job is known
// by its argument: wait returns the result of the finished job with that
// argument, so two jobs in flight must not share one.
#ifndef YATZ_COMMON_THREADPOOL_H
#define YATZ_COMMON_THREADPOOL_H

#include "yatz/common/frame.h"

#include <pthread.h>

struct yatz_threadpool_job
{
    void* (*func)(void*);
    void* arg;
    void* ret;
};

// The job lists hold yatz_threadpool_job pointers, each list with room for
// one record per thread. Every record is on one list, in a worker's hands or
// in a waiter's between its removal and its return to the free list.
struct yatz_threadpool
{
    int        exit;
    int        i_threads; // workers started
    pthread_t* thread_handle;
    void (*init_func)(void*);
    void*      init_arg;
    yatz_sync_frame_list uninit; // free job records
    yatz_sync_frame_list run;    // queued jobs, taken first in first out
    yatz_sync_frame_list done;   // finished jobs
};

// Stores the pool in *p_pool before anything can fail, so a half-built pool
// can still be deleted; 0, or -1 (threads <= 0, memory, thread start).
int   yatz_threadpool_init(yatz_threadpool** p_pool, int threads, void (*init_func)(void*), void* init_arg);
// Queues func(arg), waiting while every job record is in use.
void  yatz_threadpool_run(yatz_threadpool* pool, void* (*func)(void*), void* arg);
// The result of the first finished job with this argument, waiting for it.
void* yatz_threadpool_wait(yatz_threadpool* pool, void* arg);
// Every queued job still runs; then the workers end and everything is freed.
void  yatz_threadpool_delete(yatz_threadpool* pool);

#endif
