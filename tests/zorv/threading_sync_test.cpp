/*
 * Checks the counting event, the watched integer, the lock and the thread wrapper by running real
 * threads against them. Cases that could block for ever mostly run inside runBounded, which ends
 * the whole program at its time limit, so a lost wake-up appears as a failure. Timed waits return
 * true on time-out and false when they consumed a trigger, and the assertions rest on that.
 * Results written by helper threads are read once those threads have been joined, or stopped
 * through the wrapper, which joins too.
 */
#include "zorv/common/threading.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "tests/zorv/threading_testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace zorv;
using zorv_test::runBounded;
using zorv_test::secondsSince;
using zorv_test::sleepMs;
using Clock = std::chrono::steady_clock;

namespace {

// Reaches into the event to stage states a test cannot reach by triggering.
class InspectableEvent : public CountingEvent
{
public:
    // Reads the count under the event's own mutex, so it can be called while other threads trigger
    // and wait.
    uint32_t pending()
    {
        pthread_mutex_lock(&mutex);
        uint32_t c = counter;
        pthread_mutex_unlock(&mutex);
        return c;
    }
    // Overwrites the count without signalling, so a thread already blocked in a wait is not woken
    // by it.
    void setPending(uint32_t c)
    {
        pthread_mutex_lock(&mutex);
        counter = c;
        pthread_mutex_unlock(&mutex);
    }
    // Wakes every waiter without a trigger: what a spurious wake-up, or a
    // trigger consumed by another thread first, looks like to a waiter.
    void wakeWithoutTrigger()
    {
        pthread_mutex_lock(&mutex);
        pthread_cond_broadcast(&cond);
        pthread_mutex_unlock(&mutex);
    }
};

// Runs any callable as the thread's body. Call stop() before the object goes out of scope: body
// belongs to this derived class and is destroyed before the Thread base destructor runs.
class FunctionThread : public Thread
{
public:
    explicit FunctionThread(std::function<void()> f) : body(std::move(f)) {}
    void threadMain() override { body(); }
    std::function<void()> body;
};

} // namespace

TEST(CountingEvent, TriggersBeforeWaitsAreEachConsumedOnce)
{
    InspectableEvent ev;
    for (int i = 0; i < 3; i++)
        ev.trigger();
    for (int i = 0; i < 3; i++)
        ev.wait();
    EXPECT_EQ(0u, ev.pending());

    // A fourth wait blocks until the next trigger.
    std::atomic<bool> returned(false);
    runBounded([&] {
        std::thread waiter([&] { ev.wait(); returned = true; });
        // Gives the waiter time to reach the wait. A late waiter cannot fail the check below,
        // since returned stays false until the trigger is consumed.
        sleepMs(50);
        EXPECT_FALSE(returned.load());
        ev.trigger();
        waiter.join();
    });
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(0u, ev.pending());
}

TEST(CountingEvent, TimedWaitWithPendingTriggerConsumesOneWithoutWaiting)
{
    InspectableEvent ev;
    ev.trigger();
    ev.trigger();
    auto start = Clock::now();
    EXPECT_FALSE(ev.waitWithTimeout(5000));
    EXPECT_LT(secondsSince(start), 1.0);
    // Two triggers less one consumed leaves one; a wait that drained the whole count would leave
    // 0.
    EXPECT_EQ(1u, ev.pending());
}

TEST(CountingEvent, TimedWaitTimesOutAtDeadlineConsumingNothing)
{
    InspectableEvent ev;
    auto start = Clock::now();
    EXPECT_TRUE(ev.waitWithTimeout(120));
    double waited = secondsSince(start);
    // The lower bound sits 5 ms under the 120 ms asked for, which absorbs small clock differences;
    // the upper one is loose so that a busy machine still passes.
    EXPECT_GE(waited, 0.115);
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(0u, ev.pending());
}

TEST(CountingEvent, TimedWaitNormalisesDeadlineAcrossSecondBoundary)
{
    // 999 ms adds 999,000,000 ns: any start beyond 1 ms into a second carries.
    InspectableEvent ev;
    auto start = Clock::now();
    // Starting 0.5 s into a second, the sum is 1,499,000,000 ns, which has to become one more
    // second and 499,000,000 ns. pthread timed waits reject a nanosecond field of 1,000,000,000 or
    // more, and a rejected wait would return early and miss the bound below.
    EXPECT_TRUE(ev.waitWithTimeout(999));
    EXPECT_GE(secondsSince(start), 0.99);
}

TEST(CountingEvent, WakeUpWithoutTriggerIsNotAnEvent)
{
    InspectableEvent ev;
    std::atomic<bool> result(false);
    std::atomic<bool> finished(false);
    // A plain double is enough: the waiter writes it and the test reads it after join(), which
    // orders the two.
    double waited = 0;
    runBounded([&] {
        auto start = Clock::now();
        std::thread waiter([&] {
            result = ev.waitWithTimeout(400);
            waited = secondsSince(start);
            finished = true;
        });
        // Ten wake-ups 20 ms apart take about 200 ms, half of the 400 ms time-out, so the waiter
        // should still be blocked when finished is checked.
        for (int i = 0; i < 10; i++)
        {
            sleepMs(20);
            ev.wakeWithoutTrigger();
        }
        EXPECT_FALSE(finished.load()) << "a wake-up without a trigger ended the wait early";
        waiter.join();
    });
    EXPECT_TRUE(result.load()) << "reported an event that nobody triggered";
    // Also catches a wait that treats a wake-up as a time-out: it would return true, but far too
    // soon.
    EXPECT_GE(waited, 0.39);
    EXPECT_EQ(0u, ev.pending());
}

TEST(CountingEvent, TriggerAfterWakeUpsWithoutTriggerEndsTheTimedWait)
{
    InspectableEvent ev;
    // Starts at -1 so that a waiter that never stored a result differs from both outcomes, 1 for a
    // time-out and 0 for an event.
    std::atomic<int> result(-1);
    double waited = 0;
    runBounded([&] {
        auto start = Clock::now();
        std::thread waiter([&] {
            result = ev.waitWithTimeout(10000) ? 1 : 0;
            waited = secondsSince(start);
        });
        for (int i = 0; i < 5; i++)
        {
            sleepMs(10);
            ev.wakeWithoutTrigger();
        }
        ev.trigger();
        waiter.join();
    });
    EXPECT_EQ(0, result.load());
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(0u, ev.pending());
}

TEST(CountingEvent, CounterSaturatesAtMaximum)
{
    InspectableEvent ev;
    // Stages the maximum directly, as reaching it by triggering would take over four billion
    // calls.
    ev.setPending(0xFFFFFFFFu);
    // Without saturation the count would wrap from 0xFFFFFFFF to 0, and the wait below would block
    // with nothing to consume.
    ev.trigger();
    EXPECT_EQ(0xFFFFFFFFu, ev.pending());
    ev.wait();
    EXPECT_EQ(0xFFFFFFFEu, ev.pending());
}

// Producers trigger, consumers each wait for their share: every trigger must
// wake exactly one wait, whichever thread gets there first.
TEST(CountingEvent, StressEveryTriggerConsumedExactlyOnce)
{
    const int producers = 4, consumers = 6, perConsumer = 4000;
    // 6 * 4000 = 24000 waits, so each of the 4 producers triggers 6000 times. Keep the total
    // divisible by producers: a remainder would be cut off and leave consumers waiting for
    // triggers that never come.
    const int total = consumers * perConsumer;
    InspectableEvent ev;
    std::atomic<int> consumed(0), timeouts(0);
    runBounded([&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < consumers; c++)
            threads.emplace_back([&, c] {
                for (int i = 0; i < perConsumer; i++)
                {
                    // Alternate both kinds of wait; a timed wait that times
                    // out must not have consumed anything, so retry it.
                    if ((i + c) & 1)
                        ev.wait();
                    else
                    {
                        while (ev.waitWithTimeout(5))
                            timeouts++;
                    }
                    consumed++;
                }
            });
        for (int p = 0; p < producers; p++)
            threads.emplace_back([&] {
                for (int i = 0; i < total / producers; i++)
                    ev.trigger();
            });
        for (auto& t : threads)
            t.join();
    });
    EXPECT_EQ(total, consumed.load());
    // With as many triggers as waits, an empty count at the end shows that none was left over; a
    // lost one would have kept a consumer blocked until the time limit.
    EXPECT_EQ(0u, ev.pending());
}

TEST(ThreadSafeInteger, WaitForDifferentValueReturnsCurrentAtOnce)
{
    ThreadSafeInteger v;
    v.set(7);
    auto start = Clock::now();
    EXPECT_EQ(7, v.waitUntilChanged(3));
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST(ThreadSafeInteger, WaitersLoopingOnChangesSeeTheTargetValue)
{
    const int target = 500, waiters = 4;
    ThreadSafeInteger v;
    std::atomic<int> satisfied(0);
    runBounded([&] {
        std::vector<std::thread> threads;
        for (int w = 0; w < waiters; w++)
            threads.emplace_back([&] {
                // Each wait is given the value last seen, so increments made between two calls are
                // not missed: with seen at 10 and the value already 12, the call returns 12
                // without blocking.
                int seen = v.get();
                while (seen < target)
                    seen = v.waitUntilChanged(seen);
                // The two incrementing threads add 250 each, so 500 is the final value and seen
                // cannot pass it.
                if (seen == target)
                    satisfied++;
            });
        std::thread a([&] { for (int i = 0; i < target / 2; i++) v.incr(); });
        std::thread b([&] { for (int i = 0; i < target / 2; i++) v.incr(); });
        a.join();
        b.join();
        for (auto& t : threads)
            t.join();
    });
    EXPECT_EQ(target, v.get());
    EXPECT_EQ(waiters, satisfied.load());
}

TEST(ThreadSafeInteger, PokeReleasesAWaiterWhoseConditionChangedOutsideTheValue)
{
    // The flag is set outside the integer; the poke alone must end the wait,
    // however the waiter's check and the poke interleave.
    for (int round = 0; round < 200; round++)
    {
        ThreadSafeInteger v;
        std::atomic<bool> stop(false);
        runBounded([&] {
            std::thread waiter([&] {
                // The result is the integer's value, which stays 0 because only stop changes.
                EXPECT_EQ(0, v.waitFor([&](int value) { return value >= 1 || stop.load(); }));
            });
            // The flag must be set before the poke. In the other order the waiter could wake,
            // still read false and sleep again with no further poke to come.
            stop = true;
            v.poke();
            waiter.join();
        });
    }
}

TEST(Lock, SerialisesUpdatesFromManyThreads)
{
    Lock lock;
    // Deliberately not atomic: the lock alone keeps increments from being lost.
    long plain = 0;
    runBounded([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; i++)
                {
                    lock.acquire();
                    plain++;
                    lock.release();
                }
            });
        for (auto& t : threads)
            t.join();
    });
    EXPECT_EQ(8 * 20000, plain);
}

TEST(Thread, StopWithoutStartReturnsAtOnce)
{
    FunctionThread t([] {});
    t.stop();
    t.stop();
    EXPECT_FALSE(t.isStarted());
}

TEST(Thread, StopJoinsOnceAndObjectCanRunAgain)
{
    std::atomic<int> runs(0);
    FunctionThread t([&] { runs++; });
    runBounded([&] {
        // A failed ASSERT inside the lambda leaves only the lambda; the checks after runBounded
        // still run.
        ASSERT_TRUE(t.start());
        EXPECT_TRUE(t.isStarted());
        t.stop();
        // Holds only if stop() waits for the body to finish, as nothing else here does.
        EXPECT_EQ(1, runs.load());
        t.stop();    // already joined: must not join again
        EXPECT_FALSE(t.isStarted());
        ASSERT_TRUE(t.start());
        t.stop();
    });
    EXPECT_EQ(2, runs.load());
}

TEST(Thread, StartWhileRunningIsRefused)
{
    CountingEvent release;
    std::atomic<int> runs(0);
    // The body blocks on the event, so the thread is certain to be running when the second start()
    // is tried.
    FunctionThread t([&] { runs++; release.wait(); });
    runBounded([&] {
        ASSERT_TRUE(t.start());
        EXPECT_FALSE(t.start());
        // Must come before stop(), whose join would otherwise wait for a body that nobody
        // releases.
        release.trigger();
        t.stop();
    });
    EXPECT_EQ(1, runs.load());
}

// Its body keeps only locals once it has signalled, so the object may be
// destroyed under it.
class OutlivingBody : public Thread
{
public:
    OutlivingBody(CountingEvent* s, std::atomic<bool>* f) : started(s), finished(f) {}
    void threadMain() override
    {
        // Both pointers are copied before the trigger, because from then on the deleting thread
        // may be tearing the members down.
        CountingEvent* s = started;
        std::atomic<bool>* f = finished;
        s->trigger();
        sleepMs(100);
        *f = true;
    }
    CountingEvent*     started;
    std::atomic<bool>* finished;
};

TEST(Thread, DestructionJoinsAThreadStillRunning)
{
    CountingEvent running;
    std::atomic<bool> finished(false);
    runBounded([&] {
        OutlivingBody* t = new OutlivingBody(&running, &finished);
        ASSERT_TRUE(t->start());
        // Waits until the body has been entered and has its copies. Deleting earlier could destroy
        // the derived part before the virtual call to threadMain was made.
        running.wait();
        // The body still has about 100 ms of sleep left, so finished is true on return only if the
        // destructor joined.
        delete t;
        EXPECT_TRUE(finished.load());
    });
}

namespace {

// Called through the realigning routine, it yields the address inside that routine to which its
// callee returns, the marker StackProbeThread searches for.
intptr_t returnAddressProbe(intptr_t, intptr_t, intptr_t)
{
    return (intptr_t)__builtin_return_address(0);
}

// Looks above its own frame for the return address into the realigning
// routine. The slot above that return address is the stack pointer at the
// routine's call into the thread's entry: the address the alignment is about.
// An alignas(32) local would prove nothing, as the compiler realigns its own
// frame for one.
class StackProbeThread : public Thread
{
public:
    explicit StackProbeThread(uintptr_t ret) : returnAddress(ret), callSite(0) {}

    // Needs a frame of its own, hence noinline, and reads past that frame, which the address
    // sanitizer would otherwise report.
    __attribute__((noinline, no_sanitize_address)) void threadMain() override
    {
        const volatile uintptr_t* slot = (const volatile uintptr_t*)__builtin_frame_address(0);
        for (int i = 0; i < 256; i++)
        {
            if (slot[i] == returnAddress)
            {
                // The call pushed the return address, so the stack pointer before it was one slot
                // higher: a match at 0x1fd8 gives 0x1fe0, which is 255 * 32.
                callSite = (uintptr_t)(slot + i) + sizeof(void*);
                return;
            }
        }
    }

    const uintptr_t returnAddress;
    uintptr_t       callSite;
};

} // namespace

TEST(Thread, BodyRunsOnA32ByteAlignedStack)
{
    const uintptr_t ret = (uintptr_t)zorv_stack_align(returnAddressProbe, 0, 0, 0);
    for (int run = 0; run < 4; run++)
    {
        StackProbeThread t(ret);
        runBounded([&] {
            ASSERT_TRUE(t.start());
            t.stop();
        });
        // Checked first because callSite stays 0 when no slot matched, and 0 % 32 would pass the
        // alignment check.
        ASSERT_NE(0u, t.callSite) << "the body was not entered through the realigning routine";
        EXPECT_EQ(0u, t.callSite % 32) << std::hex << t.callSite;
    }
}
