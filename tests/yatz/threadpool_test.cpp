// The thread pool: results by argument, order, draining on delete, worker
// initialisation.
#include "yatz/common/threadpool.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using yatztest::withWatchdog;

// Jobs go in through run and come back through wait, with the address of the argument as the key
// that pairs a result with its job. The small worker functions return their values inside the
// pointer itself, so no result has to be freed. Delete ends the workers, and counters they changed
// are read only after it returns. The bodies that start workers or delete a pool run inside
// withWatchdog.
void* square(void* arg)
{
    intptr_t v = *(intptr_t*)arg;
    return (void*)(v * v);
}

TEST(ThreadPool, ResultsComeBackByArgument)
{
    withWatchdog([] {
        yatz_threadpool* pool = nullptr;
        ASSERT_EQ(yatz_threadpool_init(&pool, 3, nullptr, nullptr), 0);
        intptr_t args[3] = {3, 5, 7};
        // The same three addresses serve as keys in every round, so each round collects all its
        // results before the next one queues again.
        for (int round = 0; round < 20; round++)
        {
            for (intptr_t& a : args)
                yatz_threadpool_run(pool, square, &a);
            // waited for in another order than queued
            EXPECT_EQ((intptr_t)yatz_threadpool_wait(pool, &args[2]), 49);
            EXPECT_EQ((intptr_t)yatz_threadpool_wait(pool, &args[0]), 9);
            EXPECT_EQ((intptr_t)yatz_threadpool_wait(pool, &args[1]), 25);
        }
        yatz_threadpool_delete(pool);
    });
}

void* slowOne(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return (void*)1;
}
void* fastTwo(void*)
{
    return (void*)2;
}

// Both jobs share one key. The first sleeps 60 ms while the second worker finishes the other, so
// the waits give 2, then 1; a single worker would finish them in queue order.
TEST(ThreadPool, ADuplicatedArgumentReturnsTheFirstFinished)
{
    withWatchdog([] {
        yatz_threadpool* pool = nullptr;
        ASSERT_EQ(yatz_threadpool_init(&pool, 2, nullptr, nullptr), 0);
        int shared = 0;
        yatz_threadpool_run(pool, slowOne, &shared);
        yatz_threadpool_run(pool, fastTwo, &shared);
        EXPECT_EQ((intptr_t)yatz_threadpool_wait(pool, &shared), 2);
        EXPECT_EQ((intptr_t)yatz_threadpool_wait(pool, &shared), 1);
        yatz_threadpool_delete(pool);
    });
}

std::atomic<int> g_ran{0};
void* countRun(void* arg)
{
    // The delay makes it likely that jobs are still queued or running when delete is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_ran++;
    return arg;
}

// Delete right after run: every queued job still runs.
TEST(ThreadPool, DeleteDrainsTheQueue)
{
    withWatchdog([] {
        for (int round = 0; round < 10; round++)
        {
            yatz_threadpool* pool = nullptr;
            ASSERT_EQ(yatz_threadpool_init(&pool, 2, nullptr, nullptr), 0);
            // Reset before queuing, since a worker may count at once.
            g_ran = 0;
            int a = 0, b = 0;
            yatz_threadpool_run(pool, countRun, &a);
            yatz_threadpool_run(pool, countRun, &b);
            yatz_threadpool_delete(pool);
            EXPECT_EQ(g_ran.load(), 2);
        }
    });
}

std::atomic<int> g_inits{0};
void countInit(void* arg)
{
    g_inits += *(int*)arg;
}

TEST(ThreadPool, EveryWorkerRunsTheInitialisation)
{
    withWatchdog([] {
        yatz_threadpool* pool = nullptr;
        int weight = 10;
        g_inits = 0;
        ASSERT_EQ(yatz_threadpool_init(&pool, 4, countInit, &weight), 0);
        intptr_t arg = 4;
        yatz_threadpool_run(pool, square, &arg);
        EXPECT_EQ((intptr_t)yatz_threadpool_wait(pool, &arg), 16);
        yatz_threadpool_delete(pool);
        // Four workers each add the weight 10. The finished job proves only that one worker
        // started, so the sum is read after delete.
        EXPECT_EQ(g_inits.load(), 40);
    });
}

TEST(ThreadPool, RefusesNoThreadsAndDeletesAHalfBuiltPool)
{
    yatz_threadpool* pool = nullptr;
    EXPECT_EQ(yatz_threadpool_init(&pool, 0, nullptr, nullptr), -1);
    EXPECT_EQ(pool, nullptr);
    // A pool whose set-up stopped before its lists and threads existed, as
    // init leaves it in the caller's variable after a failure.
    yatz_threadpool* half = (yatz_threadpool*)yatz_malloc(sizeof(yatz_threadpool));
    memset((void*)half, 0, sizeof(*half));
    withWatchdog([half] { yatz_threadpool_delete(half); });
}

} // namespace
