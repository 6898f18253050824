// Pools, blank frames, the synchronised lists and the progress counters.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using yatztest::McContext;
using yatztest::withWatchdog;

// The index of the unused pools is the second argument of the pop: 1 for reconstructed frames, 0
// for source frames. A push drops one reference, and just the push that drops the last one puts
// the frame back.
TEST(FramePools, PopResetsAndPushRecyclesAtTheLastReference)
{
    McContext c(32, 32);
    c.h.param.b_sliced_threads = 1;
    c.h.param.i_threads = 3;
    yatz_frame* f = yatz_frame_pop_unused(&c.h, 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->i_reference_count, 1);
    // With sliced threads the slice count starts at the number of threads; without them, as in the
    // second pop below, it starts at 1.
    EXPECT_EQ(f->i_slice_count, 3);
    EXPECT_EQ(f->b_scenecut, 1);
    // These fields are dirtied so that the second pop, which returns the same frame, has to clear
    // them. Without the reset a recycled frame would carry over the state of its previous picture.
    f->b_keyframe = f->b_corrupt = f->b_intra_calculated = 1;
    f->b_last_minigop_bframe = 1;
    f->weight[15][2].scale = 9;
    f->f_weighted_cost_delta[17] = 2.0f;
    f->i_reference_count = 2;
    yatz_frame_push_unused(&c.h, f);
    EXPECT_EQ(c.h.frames.unused[1][0], nullptr); // still held once
    yatz_frame_push_unused(&c.h, f);
    EXPECT_EQ(c.h.frames.unused[1][0], f);
    c.h.param.b_sliced_threads = 0;
    yatz_frame* again = yatz_frame_pop_unused(&c.h, 1);
    EXPECT_EQ(again, f);
    EXPECT_EQ(c.h.frames.unused[1][0], nullptr);
    EXPECT_EQ(f->i_reference_count, 1);
    EXPECT_EQ(f->i_slice_count, 1);
    EXPECT_EQ(f->b_keyframe | f->b_corrupt | f->b_intra_calculated | f->b_last_minigop_bframe, 0);
    EXPECT_EQ(f->weight[15][2].scale, 0);
    EXPECT_EQ(f->f_weighted_cost_delta[17], 0.0f);
    // a source frame goes to the other pool
    yatz_frame* src = yatz_frame_pop_unused(&c.h, 0);
    ASSERT_TRUE(src);
    yatz_frame_push_unused(&c.h, src);
    EXPECT_EQ(c.h.frames.unused[0][0], src);
    yatz_frame_push_unused(&c.h, again);
}

TEST(FramePools, PopFailsWhenNoFrameCanBeMade)
{
    McContext c(32, 32);
    c.h.param.i_csp = YATZ_CSP_NONE;
    EXPECT_EQ(yatz_frame_pop_unused(&c.h, 0), nullptr);
}

TEST(FramePools, BlankFramesAreDuplicatesWithOneReference)
{
    McContext c(32, 32);
    yatz_frame* b = yatz_frame_pop_blank_unused(&c.h);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->b_duplicate, 1);
    EXPECT_EQ(b->i_reference_count, 1);
    yatz_frame_push_blank_unused(&c.h, b);
    EXPECT_EQ(c.h.frames.blank_unused[0], b);
    EXPECT_EQ(yatz_frame_pop_blank_unused(&c.h), b);
    yatz_frame_push_blank_unused(&c.h, b);
}

using FramePoolsDeathTest = ::testing::Test;

// The context and the frame are made inside the statement, so they exist only in the child process
// that dies. The expected text is the asserted condition itself.
TEST(FramePoolsDeathTest, ReleasingAFrameWithoutReferencesEndsTheProcess)
{
    EXPECT_DEATH(
        {
            McContext c(32, 32);
            yatz_frame* f = yatz_frame_pop_unused(&c.h, 0);
            f->i_reference_count = 0;
            yatz_frame_push_unused(&c.h, f);
        },
        "frame->i_reference_count > 0");
    EXPECT_DEATH(
        {
            McContext c(32, 32);
            yatz_frame* b = yatz_frame_pop_blank_unused(&c.h);
            b->i_reference_count = 0;
            yatz_frame_push_blank_unused(&c.h, b);
        },
        "frame->i_reference_count > 0");
}

TEST(FramePoolsDeathTest, EmptyArraysEndTheProcess)
{
    // Frame arrays end with a null pointer, so a null first entry is an empty array.
    yatz_frame* empty[2] = {nullptr, nullptr};
    EXPECT_DEATH(yatz_frame_pop(empty), "list\\[0\\]");
    EXPECT_DEATH(yatz_frame_shift(empty), "frame");
}

TEST(FrameLists, DeleteListDeletesEveryFrame)
{
    McContext c(32, 32);
    // The array must come from yatz_malloc, because yatz_frame_delete_list takes over the array as
    // well as the frames. It stops at the null entry, so the fourth slot may stay unset.
    yatz_frame** list = (yatz_frame**)yatz_malloc(4 * sizeof(yatz_frame*));
    list[0] = yatz_frame_new(&c.h, 0);
    list[1] = yatz_frame_new(&c.h, 1);
    list[2] = nullptr;
    yatz_frame_delete_list(list); // the sanitizer build checks nothing leaks
    yatz_frame_delete_list(nullptr);
}

TEST(SyncFrameList, PopReturnsTheMostRecentlyPushed)
{
    yatz_sync_frame_list l;
    ASSERT_EQ(yatz_sync_frame_list_init(&l, 3), 0);
    // The list just stores the pointers, so made-up addresses serve as frames as long as nothing
    // dereferences them. All are popped again before the list is deleted.
    yatz_frame* items[3] = {(yatz_frame*)1, (yatz_frame*)2, (yatz_frame*)3};
    // Three pushes just fit the capacity of 3; a fourth would block this single thread for good.
    for (yatz_frame* f : items)
        yatz_sync_frame_list_push(&l, f);
    EXPECT_EQ(l.i_size, 3);
    EXPECT_EQ(yatz_sync_frame_list_pop(&l), items[2]);
    EXPECT_EQ(yatz_sync_frame_list_pop(&l), items[1]);
    EXPECT_EQ(yatz_sync_frame_list_pop(&l), items[0]);
    EXPECT_EQ(l.list[0], nullptr);
    yatz_sync_frame_list_delete(&l);
    EXPECT_EQ(yatz_sync_frame_list_init(&l, -1), -1);
}

TEST(SyncFrameList, PopWaitsForAPushAndPushWaitsForRoom)
{
    withWatchdog([] {
        yatz_sync_frame_list l;
        ASSERT_EQ(yatz_sync_frame_list_init(&l, 1), 0);
        // The stage is 0 until the consumer has its first frame, 1 from then on, and 2 once the
        // producer has filled the single slot again.
        std::atomic<int> stage{0};
        std::thread consumer([&] {
            yatz_frame* got = yatz_sync_frame_list_pop(&l); // blocks: empty
            stage = 1;
            EXPECT_EQ(got, (yatz_frame*)7);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(stage.load(), 2); // the producer is held by the full list
            EXPECT_EQ(yatz_sync_frame_list_pop(&l), (yatz_frame*)8);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(stage.load(), 0);
        yatz_sync_frame_list_push(&l, (yatz_frame*)7);
        // Once the consumer has taken 7 the slot is free, so pushing 8 doesn't block and stage 2
        // is set well within the consumer's pause.
        while (stage.load() != 1)
            std::this_thread::yield();
        yatz_sync_frame_list_push(&l, (yatz_frame*)8);
        stage = 2;
        yatz_sync_frame_list_push(&l, (yatz_frame*)9); // waits for the second pop
        // The join comes before the last pop, so that the two threads don't compete for 8 and 9.
        consumer.join();
        EXPECT_EQ(yatz_sync_frame_list_pop(&l), (yatz_frame*)9);
        yatz_sync_frame_list_delete(&l);
    });
}

TEST(FrameProgress, WaitReturnsOnceTheRowsAreDone)
{
    withWatchdog([] {
        McContext c(32, 32);
        yatz_frame* f = yatz_frame_new(&c.h, 1);
        ASSERT_TRUE(f);
        yatz_frame_cond_broadcast(f, 16);
        yatz_frame_cond_wait(f, 16); // already reached: no wait
        // Any completed row count is above -1, so this returns at once.
        yatz_frame_cond_wait(f, -1);
        std::atomic<bool> woke{false};
        std::thread reader([&] {
            yatz_frame_cond_wait(f, 32);
            woke = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(woke.load());
        // 24 rows wake the reader but don't satisfy it: the wait has to check the count again
        // after each wake-up and not trust the signal.
        yatz_frame_cond_broadcast(f, 24);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(woke.load());
        yatz_frame_cond_broadcast(f, 32);
        reader.join();
        EXPECT_TRUE(woke.load());
        EXPECT_EQ(f->i_lines_completed, 32);
        yatz_frame_delete(f);
    });
}

// The pass is a stored number and not a mere signal, so the waiter returns whether it starts
// before or after the broadcasts. Pass 1 alone must not release a wait for pass 2.
TEST(FrameProgress, SlicePassWaitsForItsPass)
{
    withWatchdog([] {
        McContext c;
        yatz_threadslice_cond_broadcast(&c.h, 0);
        yatz_threadslice_cond_wait(&c.h, 0);
        std::thread waiter([&] { yatz_threadslice_cond_wait(&c.h, 2); });
        yatz_threadslice_cond_broadcast(&c.h, 1);
        yatz_threadslice_cond_broadcast(&c.h, 2);
        waiter.join();
        EXPECT_EQ(c.h.i_threadslice_pass, 2);
    });
}

TEST(FrameSlices, CountsUpToTheSliceLimit)
{
    for (int sliced : {0, 1})
    {
        McContext c;
        c.h.param.b_sliced_threads = sliced;
        c.h.param.i_threads = 1;
        c.h.param.i_slices_max = 2;
        yatz_frame* f = yatz_frame_pop_unused(&c.h, 1);
        ASSERT_TRUE(f);
        // A popped frame already counts one slice here, so the count is cleared to let exactly two
        // requests fit the limit of 2.
        f->i_slice_count = 0;
        EXPECT_EQ(yatz_frame_new_slice(&c.h, f), 0);
        EXPECT_EQ(yatz_frame_new_slice(&c.h, f), 0);
        EXPECT_EQ(yatz_frame_new_slice(&c.h, f), -1);
        // A limit of 0 means no limit, so a request succeeds again after the refusal.
        c.h.param.i_slices_max = 0;
        EXPECT_EQ(yatz_frame_new_slice(&c.h, f), 0);
        yatz_frame_push_unused(&c.h, f);
    }
}

// Four threads make 800 requests against a limit of 400. A lost or doubled increment would change
// the number of refusals, which must be exactly 400.
TEST(FrameSlices, SlicedThreadsCountAtomically)
{
    withWatchdog([] {
        McContext c;
        c.h.param.b_sliced_threads = 1;
        c.h.param.i_slices_max = 400;
        yatz_frame* f = yatz_frame_new(&c.h, 1);
        ASSERT_TRUE(f);
        f->i_slice_count = 0;
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; i++)
                    refused += yatz_frame_new_slice(&c.h, f) ? 1 : 0;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(refused.load(), 400);
        // With sliced threads a refused request is counted as well, so the count ends at 800 and
        // may exceed the limit.
        EXPECT_EQ(f->i_slice_count, 800);
        yatz_frame_delete(f);
    });
}

} // namespace
