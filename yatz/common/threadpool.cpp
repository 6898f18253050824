/*
 * Job records circulate between three locked lists: yatz_threadpool_run takes one from uninit,
 * fills it and pushes it to run; a worker shifts it off, calls the function with no lock held and
 * pushes it to done; yatz_threadpool_wait finds it there by argument and returns it to uninit. The
 * lists are frame lists, so records travel as cast yatz_frame pointers. A job nobody waits for
 * keeps its record, so later run calls can block.
 */
#include "yatz/common/threadpool.h"

#include "yatz/common/common.h"
#include "yatz/common/x86/cpu.h"

#include <cstring>

namespace {

yatz_frame* as_entry(yatz_threadpool_job* job)
{
    return reinterpret_cast<yatz_frame*>(job);
}
yatz_threadpool_job* as_job(yatz_frame* entry)
{
    return reinterpret_cast<yatz_threadpool_job*>(entry);
}

// Three parameters suit the call through yatz_stack_align; the job's result travels in job->ret,
// not in the return value.
void* run_job(void* job_ptr, void*, void*)
{
    yatz_threadpool_job* job = (yatz_threadpool_job*)job_ptr;
    job->ret = job->func(job->arg);
    return nullptr;
}

void* threadpool_thread(void* arg)
{
    yatz_threadpool* pool = (yatz_threadpool*)arg;
    if (pool->init_func)
        pool->init_func(pool->init_arg);
    for (;;)
    {
        yatz_threadpool_job* job = nullptr;
        pthread_mutex_lock(&pool->run.mutex);
        // Tested again after each wake-up, since another worker may have taken the job first or
        // the wake-up may be spurious.
        while (!pool->exit && !pool->run.i_size)
            pthread_cond_wait(&pool->run.cv_fill, &pool->run.mutex);
        // The queue drains before the exit flag ends the worker.
        if (pool->run.i_size)
        {
            job = as_job(yatz_frame_shift(pool->run.list));
            pool->run.i_size--;
        }
        pthread_mutex_unlock(&pool->run.mutex);
        if (!job)
            break;
        yatz_stack_align(run_job, job, nullptr, nullptr);
        yatz_sync_frame_list_push(&pool->done, as_entry(job));
    }
    return nullptr;
}

} // namespace

int yatz_threadpool_init(yatz_threadpool** p_pool, int threads, void (*init_func)(void*), void* init_arg)
{
    if (threads <= 0)
        return -1;
    yatz_threadpool* pool = (yatz_threadpool*)yatz_malloc(sizeof(yatz_threadpool));
    if (!pool)
        return -1;
    // Zeroed so that yatz_threadpool_delete can tell from run.list and i_threads how far the
    // set-up got.
    memset((void*)pool, 0, sizeof(yatz_threadpool));
    *p_pool = pool;

    pool->init_func = init_func;
    pool->init_arg = init_arg;
    pool->thread_handle = (pthread_t*)yatz_malloc(threads * (int)sizeof(pthread_t));
    if (!pool->thread_handle)
        return -1;
    if (yatz_sync_frame_list_init(&pool->uninit, threads) || yatz_sync_frame_list_init(&pool->run, threads) ||
        yatz_sync_frame_list_init(&pool->done, threads))
        return -1;
    for (int i = 0; i < threads; i++)
    {
        yatz_threadpool_job* job = (yatz_threadpool_job*)yatz_malloc(sizeof(yatz_threadpool_job));
        if (!job)
            return -1;
        yatz_sync_frame_list_push(&pool->uninit, as_entry(job));
    }
    for (int i = 0; i < threads; i++)
    {
        if (pthread_create(&pool->thread_handle[i], nullptr, threadpool_thread, pool))
            return -1;
        // Counted only once started, so delete joins just the valid handles: if the third of four
        // fails, i_threads is 2.
        pool->i_threads++;
    }
    return 0;
}

void yatz_threadpool_run(yatz_threadpool* pool, void* (*func)(void*), void* arg)
{
    yatz_threadpool_job* job = as_job(yatz_sync_frame_list_pop(&pool->uninit));
    job->func = func;
    job->arg = arg;
    yatz_sync_frame_list_push(&pool->run, as_entry(job));
}

void* yatz_threadpool_wait(yatz_threadpool* pool, void* arg)
{
    yatz_threadpool_job* job = nullptr;
    pthread_mutex_lock(&pool->done.mutex);
    while (!job)
    {
        for (int i = 0; i < pool->done.i_size; i++)
            if (as_job(pool->done.list[i])->arg == arg)
            {
                job = as_job(yatz_frame_shift(pool->done.list + i));
                pool->done.i_size--;
                break;
            }
        if (!job)
            pthread_cond_wait(&pool->done.cv_fill, &pool->done.mutex);
    }
    pthread_mutex_unlock(&pool->done.mutex);
    // Read before the push: once on uninit, the record may be taken by another run call and
    // overwritten.
    void* ret = job->ret;
    yatz_sync_frame_list_push(&pool->uninit, as_entry(job));
    return ret;
}

namespace {

// Frees the job records a list holds and then the list (its entries are no
// frames). A list that was never made is skipped.
void delete_job_list(yatz_sync_frame_list* slist)
{
    if (!slist->list)
        return;
    // Ends at the first null entry, not at i_size, so a list needs a null after its last record.
    for (int i = 0; slist->list[i]; i++)
    {
        yatz_free(slist->list[i]);
        slist->list[i] = nullptr;
    }
    yatz_sync_frame_list_delete(slist);
}

} // namespace

void yatz_threadpool_delete(yatz_threadpool* pool)
{
    if (pool->run.list)
    {
        pthread_mutex_lock(&pool->run.mutex);
        // Set under the run mutex, so a worker between its test and its wait cannot miss the
        // broadcast.
        pool->exit = 1;
        pthread_cond_broadcast(&pool->run.cv_fill);
        pthread_mutex_unlock(&pool->run.mutex);
    }
    // Joined before the frees, as workers use the lists and records until they return.
    for (int i = 0; i < pool->i_threads; i++)
        pthread_join(pool->thread_handle[i], nullptr);
    delete_job_list(&pool->uninit);
    delete_job_list(&pool->run);
    delete_job_list(&pool->done);
    yatz_free(pool->thread_handle);
    yatz_free(pool);
}
