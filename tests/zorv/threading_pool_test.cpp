/*
 * Exercises the worker pool, the job providers and bonded task groups that feed it, and the choice
 * of pool sizes and frame threads. Two counting subclasses record how often each job ran, so a
 * lost job and one run twice both show up. The threaded tests create a pool, register providers,
 * start it, do their work and stop the workers before reading final counts. Providers are mostly
 * declared after their pool and so are destroyed before it, which is why the workers have to be
 * stopped while the providers still exist. The sizing tests pass a CPU count in, so their results
 * do not depend on the machine.
 */
#include "zorv/common/common.h"
#include "zorv/common/threadpool.h"
#include "tests/zorv/threading_testutil.h"
#include "zorv/zorv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zorv;
using zorv_test::runBounded;
using zorv_test::sleepMs;

namespace {

// The pool pointer is set before the provider is added, because workers of a running pool may
// reach it as soon as it is registered.
void registerProvider(ThreadPool& pool, JobProvider& p)
{
    p.pool = &pool;
    pool.addProvider(p);
}

// Gives the tests a known starting point. It returns only if the workers run out of work, so it is
// not for use while jobs or bonds keep them busy.
void waitUntilAllAsleep(ThreadPool& pool)
{
    // Shifting a 32-bit value by 32 is undefined, so a full pool takes the constant. Six workers
    // give (1 << 6) - 1 = 0x3F.
    uint32_t all = pool.workerCount == 32 ? ALL_POOL_WORKERS : (1u << pool.workerCount) - 1;
    while ((pool.sleepingWorkers.load() & all) != all)
        sleepMs(1);
}

// A provider with a count of numbered jobs. Every job records who ran it, and
// the owner is told when the last one finishes.
class CountingProvider : public JobProvider
{
public:
    // A provider of 0 jobs serves tests that only look at ownership or waking. Its completion
    // event never triggers, so runAll() needs at least one job.
    explicit CountingProvider(int jobs) : runs(jobs), next(0), finished(0), total(jobs) {}

    // Runs on several workers at once. Each call performs one job at most.
    void findJob(int workerId) override
    {
        // The atomic increment gives every caller a different index. The counter runs past the
        // total: with 3 jobs, a fifth call gets 4 and leaves without touching runs.
        int job = next.fetch_add(1);
        if (job >= total)
        {
            helpWanted = false;
            return;
        }
        // Set before the job is run, so other workers can be drawn in meanwhile. Of 3 jobs, 0 and
        // 1 leave the flag up and job 2 lowers it.
        helpWanted = job + 1 < total;
        runs[job]++;
        if (onJob)
            onJob(job, workerId);
        // Jobs may end out of order, so the trigger goes with the last one to finish, not the last
        // index. Counting after the callback means that no job is still running when the owner is
        // released.
        if (finished.fetch_add(1) + 1 == total)
            done.trigger();
    }

    // The frame encoder's pattern: wake a worker, then poll the completion
    // event, nudging the pool after every time-out.
    void runAll()
    {
        tryWakeOne();
        // A true result means the wait timed out. The repeated wake matters because an earlier one
        // may have found nobody asleep.
        while (done.waitWithTimeout(20))
            tryWakeOne();
    }

    std::vector<std::atomic<int>> runs;
    std::atomic<int> next, finished;
    const int total;
    CountingEvent done;
    std::function<void(int, int)> onJob;
};

// Hands out task indexes under the group lock and records each one's runner.
class CountingGroup : public BondedTaskGroup
{
public:
    explicit CountingGroup(int maxTasks) : runs(maxTasks) {}
    // Bonded workers use the members of this class, so they have to be out before those are
    // destroyed; waiting in the base destructor would be too late.
    ~CountingGroup() { waitForExit(); }

    // Takes no lock, so it may run only while no peer is in the group. The task count must fit the
    // size given to the constructor, as runs is indexed by task.
    void prepare(int tasks)
    {
        taskTotal = tasks;
        tasksTaken = 0;
        for (auto& r : runs)
            r = 0;
    }

    // Runs on each bonded worker and on the master, which passes -1 as its id. Each stays until
    // the indexes run out, so any one of them could finish the batch alone.
    void processTasks(int workerId) override
    {
        {
            std::lock_guard<std::mutex> g(idsLock);
            runnerIds.insert(workerId);
        }
        for (;;)
        {
            // The lock covers only the taking of an index; the tasks themselves run in parallel
            // outside it.
            groupLock.acquire();
            int task = tasksTaken < taskTotal ? tasksTaken++ : -1;
            groupLock.release();
            if (task < 0)
                return;
            runs[task]++;
            if (taskDelayMs)
                sleepMs(taskDelayMs);
        }
    }

    // The master side of one batch.
    void runBatch(ThreadPool& pool, int tasks, int peers, uint32_t mask)
    {
        // The batch is set up before bonding because a bonded worker may start on it at once. The
        // master then works too, so the batch completes even if no peer was free. Waiting for the
        // exits makes it safe to read runs and to prepare the next batch.
        prepare(tasks);
        // Adds to the total rather than replacing it, since the exits are counted over the group's
        // whole life as well.
        bondedPeers += pool.tryBondPeers(peers, mask, *this);
        processTasks(-1);
        waitForExit();
    }

    std::vector<std::atomic<int>> runs;
    std::mutex idsLock;
    std::set<int> runnerIds;
    int taskDelayMs = 0;
};

void expectEachRunOnce(const std::vector<std::atomic<int>>& runs, int count)
{
    // Counts the bad jobs and checks once, so a failure over thousands of jobs prints a single
    // message.
    int wrong = 0;
    for (int i = 0; i < count; i++)
        wrong += runs[i].load() != 1;
    EXPECT_EQ(0, wrong) << "jobs not run exactly once";
}

// A quiet configuration in which the pool settings are all zero or null. Height 1080 with 64x64
// CTUs makes 17 CTU rows, which the frame thread cases build on.
zorv_param zeroedParam()
{
    zorv_param p;
    memset(&p, 0, sizeof(p));
    p.logLevel = ZORV_LOG_NONE;
    p.wpp = 1;
    p.ctu = 64;
    p.inputHeight = 1080;
    return p;
}

} // namespace

TEST(ThreadPool, CreateRefusesMoreWorkersThanTheBitmapHolds)
{
    // The sleep bitmap has one bit per worker in 32 bits, so 32 is the last size accepted. Neither
    // pool is started.
    ThreadPool pool;
    EXPECT_FALSE(pool.create(33, 1, 0));
    ThreadPool ok;
    EXPECT_TRUE(ok.create(32, 1, 0));
    EXPECT_EQ(32, ok.workerCount);
}

TEST(ThreadPool, StartedWorkersAllSleepAndOwnedByFirstProvider)
{
    runBounded([] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(6, 2, 0));
        CountingProvider a(0), b(0);
        registerProvider(pool, a);
        registerProvider(pool, b);
        EXPECT_EQ(0, a.providerIndex);
        EXPECT_EQ(1, b.providerIndex);
        ASSERT_TRUE(pool.start());
        waitUntilAllAsleep(pool);
        // One bit per worker, six in all. The provider registered first owns every worker until a
        // wake moves one.
        EXPECT_EQ(0x3Fu, pool.sleepingWorkers.load());
        EXPECT_EQ(0x3Fu, a.ownedWorkers.load());
        EXPECT_EQ(0u, b.ownedWorkers.load());
        pool.stopWorkers();
    });
}

TEST(ThreadPool, AcquirePrefersFirstMaskThenLowestOfSecond)
{
    ThreadPool pool;
    // The bitmap is set by hand, so no threads are needed. The first mask, 0x30, covers workers 4
    // and 5 and finds 5. The second call finds neither asleep and falls back to the lowest
    // sleeper, 2. The third leaves 3, and the fourth has nobody left and gets -1. Each success
    // clears the worker's bit.
    pool.sleepingWorkers = 0x2C;   // workers 2, 3, 5 asleep
    EXPECT_EQ(5, pool.tryAcquireSleepingThread(0x30, 0xFF));
    EXPECT_EQ(2, pool.tryAcquireSleepingThread(0x30, 0xFF));
    EXPECT_EQ(3, pool.tryAcquireSleepingThread(0x01, 0xFF));
    EXPECT_EQ(-1, pool.tryAcquireSleepingThread(0xFF, 0xFF));
    EXPECT_EQ(0u, pool.sleepingWorkers.load());
}

TEST(ThreadPool, ConcurrentAcquirersEachWinDistinctSleepers)
{
    ThreadPool pool;
    // All 32 bits are set without any real worker, so the eight threads compete purely for the
    // bits. Each one stores its wins in its own vector and stops at the first -1.
    pool.sleepingWorkers = ALL_POOL_WORKERS;
    std::vector<int> won[8];
    runBounded([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&, t] {
                int id;
                while ((id = pool.tryAcquireSleepingThread(0x0F0F0F0Fu, ALL_POOL_WORKERS)) >= 0)
                    won[t].push_back(id);
            });
        for (auto& t : threads)
            t.join();
    });
    std::multiset<int> all;
    for (auto& w : won)
        all.insert(w.begin(), w.end());
    // The total shows that no sleeper was missed, and the distinct count that none was won twice.
    EXPECT_EQ(32u, all.size());
    EXPECT_EQ(32u, std::set<int>(all.begin(), all.end()).size());
}

TEST(JobProvider, WakeWithoutPoolDoesNothing)
{
    CountingProvider p(1);
    // The provider was never registered, so there is no pool to search and the help flag stays
    // down as well.
    p.tryWakeOne();
    EXPECT_FALSE(p.helpWanted.load());
    EXPECT_EQ(0, p.finished.load());
}

TEST(JobProvider, WakeWithNoSleeperRaisesHelpWanted)
{
    ThreadPool pool;
    ASSERT_TRUE(pool.create(2, 1, 0));
    CountingProvider p(1);
    registerProvider(pool, p);   // not started: nobody sleeps
    // The raised flag is what lets a worker that is awake later find this provider although no one
    // could be woken for it.
    p.tryWakeOne();
    EXPECT_TRUE(p.helpWanted.load());
}

TEST(JobProvider, WakeMovesOwnershipOfTheWokenWorker)
{
    runBounded([] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(4, 2, 0));
        CountingProvider first(0), second(0);
        registerProvider(pool, first);
        registerProvider(pool, second);
        ASSERT_TRUE(pool.start());
        waitUntilAllAsleep(pool);
        second.tryWakeOne();   // nothing owned yet: the lowest sleeper, worker 0
        waitUntilAllAsleep(pool);
        // Worker 0 has moved: the first provider's 0xF loses bit 0 and becomes 0xE.
        EXPECT_EQ(0x1u, second.ownedWorkers.load());
        EXPECT_EQ(0xEu, first.ownedWorkers.load());
        EXPECT_EQ(&second, pool.workers[0].currentProvider.load());
        // The wait before this wake matters: only with worker 0 asleep again can it be preferred
        // over the other three.
        second.tryWakeOne();   // prefers the worker it owns already
        waitUntilAllAsleep(pool);
        EXPECT_EQ(0x1u, second.ownedWorkers.load());
        pool.stopWorkers();
    });
}

TEST(ThreadPool, WorkerMovesToTheMostUrgentProviderAskingForHelp)
{
    std::vector<std::string> order;
    std::mutex m;
    runBounded([&] {
        ThreadPool pool;
        // A single worker makes the order of jobs predictable.
        ASSERT_TRUE(pool.create(1, 3, 0));
        CountingProvider iFrame(3), bFrame(2), idle(0);
        iFrame.priority = 2;
        bFrame.priority = 0;
        idle.priority = 0;   // most urgent, but asks for no help
        iFrame.onJob = [&](int job, int) { std::lock_guard<std::mutex> g(m); order.push_back("I" + std::to_string(job)); };
        bFrame.onJob = [&](int job, int) { std::lock_guard<std::mutex> g(m); order.push_back("B" + std::to_string(job)); };
        registerProvider(pool, idle);
        registerProvider(pool, iFrame);
        registerProvider(pool, bFrame);
        ASSERT_TRUE(pool.start());
        waitUntilAllAsleep(pool);
        bFrame.helpWanted = true;   // asks for help without having woken anyone
        // The worker is woken for I0. On finishing it finds bFrame asking for help with a lower,
        // more urgent priority number and moves there. B0 keeps the flag up and B1 lowers it,
        // after which iFrame is the only one still asking, giving I1 and I2.
        iFrame.runAll();
        bFrame.runAll();
        pool.stopWorkers();
    });
    std::vector<std::string> expected = { "I0", "B0", "B1", "I1", "I2" };
    EXPECT_EQ(expected, order);
}

// A provider may join a pool whose workers are busy with another one: it
// gets its index, and the workers that move to it see it whole.
TEST(ThreadPool, ProviderJoiningARunningPoolIsServed)
{
    const int jobs = 2000;
    runBounded([&] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(4, 2, 0));
        CountingProvider early(jobs), late(jobs);
        registerProvider(pool, early);
        ASSERT_TRUE(pool.start());
        std::thread owner([&] { early.runAll(); });
        // Waits until 500 of the 2000 jobs have been taken, so that the second provider joins
        // while the workers are busy.
        while (early.next.load() < jobs / 4)
            std::this_thread::yield();
        registerProvider(pool, late);
        EXPECT_EQ(1, late.providerIndex);
        EXPECT_EQ(2, pool.providerCount.load());
        late.runAll();
        // The owner is joined before the pool stops, because its remaining jobs need running
        // workers.
        owner.join();
        pool.stopWorkers();
        expectEachRunOnce(early.runs, jobs);
        expectEachRunOnce(late.runs, jobs);
    }, 60);
}

TEST(ThreadPool, StressManyProvidersEveryJobRunsExactlyOnce)
{
    const int providers = 6, jobs = 3000;
    runBounded([&] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(32, providers, 0));
        std::vector<std::unique_ptr<CountingProvider>> ps;
        for (int i = 0; i < providers; i++)
        {
            ps.emplace_back(new CountingProvider(jobs));
            // Priorities run 0, 1, 2, 0, 1, 2, so the six providers compete both within a level
            // and across levels.
            ps.back()->priority = i % 3;
            registerProvider(pool, *ps.back());
        }
        ASSERT_TRUE(pool.start());
        std::vector<std::thread> owners;
        for (auto& p : ps)
            owners.emplace_back([&p] {
                // Several wake-ups racing with each other and with the workers.
                for (int k = 0; k < 8; k++)
                    p->tryWakeOne();
                p->runAll();
            });
        for (auto& t : owners)
            t.join();
        // An owner is released as soon as its last job is counted, while workers may still be
        // inside findJob. Stopping them first makes the counts final.
        pool.stopWorkers();
        for (auto& p : ps)
        {
            expectEachRunOnce(p->runs, jobs);
            EXPECT_EQ(jobs, p->finished.load());
        }
    }, 120);
}

TEST(BondedTaskGroup, BondsTheLowestSleepersUpToTheLimit)
{
    runBounded([] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(5, 1, 0));
        CountingProvider p(0);
        registerProvider(pool, p);
        ASSERT_TRUE(pool.start());
        waitUntilAllAsleep(pool);
        CountingGroup group(64);
        group.taskDelayMs = 5;   // keeps worker 0 busy while worker 1 is claimed
        // Five workers sleep but only two are asked for, so the lowest two join the master, whose
        // id is -1.
        group.runBatch(pool, 64, 2, ALL_POOL_WORKERS);
        EXPECT_EQ(2, group.bondedPeers);
        EXPECT_EQ(2, group.exitedPeers.get());
        expectEachRunOnce(group.runs, 64);
        EXPECT_EQ((std::set<int>{ -1, 0, 1 }), group.runnerIds);
        pool.stopWorkers();
    });
}

TEST(BondedTaskGroup, OwnerMaskBondsOnlyTheProvidersWorkers)
{
    runBounded([] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(6, 2, 0));
        CountingProvider first(0), frame(0);
        registerProvider(pool, first);
        registerProvider(pool, frame);
        ASSERT_TRUE(pool.start());
        waitUntilAllAsleep(pool);
        frame.tryWakeOne();
        waitUntilAllAsleep(pool);
        frame.tryWakeOne();
        frame.tryWakeOne();   // worker 0 is owned, maybe awake: 1 may join
        waitUntilAllAsleep(pool);
        // The last two wakes came back to back, so the second of them may have found worker 0
        // awake and taken worker 1. The mask is therefore read rather than assumed.
        uint32_t owned = frame.ownedWorkers.load();
        ASSERT_NE(0u, owned);
        CountingGroup group(32);
        // Asks for six peers, more than the provider owns, so that only the mask can keep the
        // other provider's workers out.
        group.runBatch(pool, 32, 6, owned);
        for (int id : group.runnerIds)
        {
            EXPECT_TRUE(id < 0 || (owned & (1u << id))) << "bonded worker " << id << " of another provider";
        }
        // A bonded worker that finishes early sleeps again and may be bonded
        // again by the same call: each bond is one exit.
        EXPECT_GE(group.bondedPeers, __builtin_popcount(owned));
        EXPECT_LE(group.bondedPeers, 6);
        EXPECT_EQ(group.bondedPeers, group.exitedPeers.get());
        expectEachRunOnce(group.runs, 32);
        pool.stopWorkers();
    });
}

// A worker woken for a bond just as the pool stops must still run it and
// leave the group: its master waits for that exit.
TEST(BondedTaskGroup, BondTakenAsThePoolStopsIsStillServed)
{
    runBounded([] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(3, 1, 0));
        CountingProvider p(0);
        registerProvider(pool, p);
        ASSERT_TRUE(pool.start());
        waitUntilAllAsleep(pool);
        // The workers are still asleep here, so the bonds below have to wake them although the
        // pool is already marked inactive.
        pool.active = false;   // the first step of stopWorkers
        CountingGroup group(16);
        group.taskDelayMs = 2;
        // If a bonded worker left without serving the group, the wait for exits inside this call
        // would not return.
        group.runBatch(pool, 16, 2, ALL_POOL_WORKERS);
        EXPECT_EQ(2, group.bondedPeers);
        EXPECT_EQ(2, group.exitedPeers.get());
        expectEachRunOnce(group.runs, 16);
        pool.stopWorkers();
        // All three workers have left, each with its sleep bit set.
        EXPECT_EQ(0x7u, pool.sleepingWorkers.load());
    }, 20);
}

// Masters reuse one group for many batches while providers keep the same
// workers busy: bonded and exited counts run over the group's whole life.
TEST(BondedTaskGroup, StressReusedGroupsBesideProviders)
{
    const int batches = 300, tasks = 40;
    runBounded([&] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(16, 2, 0));
        CountingProvider a(20000), b(20000);
        registerProvider(pool, a);
        registerProvider(pool, b);
        ASSERT_TRUE(pool.start());
        std::atomic<int> badBatches(0);
        std::vector<std::thread> masters;
        for (int m = 0; m < 3; m++)
            masters.emplace_back([&] {
                // Each master has its own group and keeps it for all 300 batches, while the three
                // compete for the same 16 workers.
                CountingGroup group(tasks);
                for (int i = 0; i < batches; i++)
                {
                    // The number of peers cycles through 1, 2, 3 and 4. Fewer may be bonded when
                    // the providers keep workers busy.
                    group.runBatch(pool, tasks, 1 + i % 4, ALL_POOL_WORKERS);
                    for (int t = 0; t < tasks; t++)
                        badBatches += group.runs[t].load() != 1;
                    // The two totals must agree after every batch, not just at the end; a
                    // difference would mean a peer was still inside or had left twice.
                    if (group.exitedPeers.get() != group.bondedPeers)
                        badBatches++;
                }
            });
        std::thread owner([&] { a.runAll(); b.runAll(); });
        for (auto& t : masters)
            t.join();
        owner.join();
        pool.stopWorkers();
        EXPECT_EQ(0, badBatches.load());
        expectEachRunOnce(a.runs, 20000);
        expectEachRunOnce(b.runs, 20000);
    }, 120);
}

TEST(ThreadPool, RepeatedStartAndStopShutsDownCleanly)
{
    runBounded([] {
        for (int round = 0; round < 50; round++)
        {
            ThreadPool pool;
            // Covers every pool size: round 0 has 1 worker, round 31 has 32, and round 32 starts
            // again at 1.
            ASSERT_TRUE(pool.create(1 + round % 32, 1, 0));
            CountingProvider p(round);
            registerProvider(pool, p);
            ASSERT_TRUE(pool.start());
            // Only odd rounds wait for completion, so the provider without jobs in round 0 never
            // gets to runAll().
            if (round & 1)
                p.runAll();
            else
                p.tryWakeOne();   // stop may race with this wake-up
            pool.stopWorkers();
            EXPECT_FALSE(pool.active.load());
            // Every worker leaves with its sleep bit set.
            uint32_t all = pool.workerCount == 32 ? ALL_POOL_WORKERS : (1u << pool.workerCount) - 1;
            EXPECT_EQ(all, pool.sleepingWorkers.load());
            if (round & 1)
            {
                EXPECT_EQ(round, p.finished.load());
            }
            pool.stopWorkers();   // a second stop finds nothing to join
        }
    });
}

TEST(ThreadPool, DestructionStopsWorkersThatWereNotStopped)
{
    runBounded([] {
        // The pool is on the heap so that it can be destroyed while the provider is still alive,
        // as its workers may look at the provider until they are joined.
        ThreadPool* pool = new ThreadPool;
        ASSERT_TRUE(pool->create(8, 1, 0));
        CountingProvider p(100);
        registerProvider(*pool, p);
        ASSERT_TRUE(pool->start());
        p.runAll();
        delete pool;
        EXPECT_EQ(100, p.finished.load());
    });
}

TEST(ThreadPool, FrameThreadsFromCpuCount)
{
    struct Case { int wpp; int height; int cpus; int expected; };
    // With wavefronts the CPU counts lie on both sides of each step: 3 and 4, 7 and 8, 15 and 16,
    // 31 and 32. Without them the CTU rows decide, limited by the CPUs: 17 rows allow 9 threads,
    // but 4 CPUs reduce that to 4. A height of 64 is a single row and gives 1.
    const Case cases[] = {
        { 1, 1080, 1, 1 }, { 1, 1080, 3, 1 }, { 1, 1080, 4, 2 }, { 1, 1080, 7, 2 },
        { 1, 1080, 8, 3 }, { 1, 1080, 12, 3 }, { 1, 1080, 15, 3 }, { 1, 1080, 16, 4 },
        { 1, 1080, 31, 4 }, { 1, 1080, 32, 5 }, { 1, 2000, 64, 5 }, { 1, 2160, 32, 6 },
        { 0, 1080, 12, 9 },   // 17 CTU rows: (17 + 1) / 2
        { 0, 1080, 4, 4 },
        { 0, 2160, 20, 16 },  // 34 rows exceed 30
        { 0, 64, 8, 1 },
    };
    for (const Case& c : cases)
    {
        zorv_param p = zeroedParam();
        p.wpp = c.wpp;
        p.inputHeight = c.height;
        ThreadPool::getFrameThreadsCount(&p, c.cpus);
        EXPECT_EQ(c.expected, p.frameThreads) << "wpp " << c.wpp << " height " << c.height << " cpus " << c.cpus;
    }
}

TEST(ThreadPool, PoolsFromThePoolsSetting)
{
    struct Case { const char* pools; int cpus; int frameThreads; int lookahead; std::vector<int> workers; };
    // Lookahead threads are taken out of the pool: "8" with 2 of them leaves 6 workers. For 32
    // CPUs the 20 requested are first cut to 16, leaving 16.
    const Case cases[] = {
        { "4", 8, 0, 0, { 4 } },
        { "64", 8, 0, 0, { 32 } },
        { "4,", 2, 0, 0, { 2 } },      // node pool: min(4, cpus)
        { "4,9", 8, 0, 0, { 4 } },     // later nodes ignored
        { NULL, 8, 0, 0, { 8 } },
        { "", 6, 0, 0, { 6 } },
        { "*", 6, 0, 0, { 6 } },
        { "null", 6, 0, 0, { 6 } },
        { "+", 6, 0, 0, { 6 } },
        { NULL, 40, 0, 0, { 32 } },    // 40 % 32 < 16: trimmed to 32
        { NULL, 50, 0, 0, { 32, 18 } },
        { NULL, 96, 2, 0, { 32 } },    // three pools for two frame threads: one
        { NULL, 32, 0, 20, { 16 } },   // lookahead threads capped at half
        { "8", 8, 3, 2, { 6 } },
    };
    for (const Case& c : cases)
    {
        zorv_param p = zeroedParam();
        p.numaPools = const_cast<char*>(c.pools);
        p.frameThreads = c.frameThreads;
        p.lookaheadThreads = c.lookahead;
        // Starts at a value no call should return, so the check below also proves that the count
        // was written.
        int count = -1;
        std::unique_ptr<ThreadPool[]> pools(ThreadPool::allocThreadPools(&p, count, false, c.cpus));
        // Building a string from a null pointer is undefined, so an unset option is shown as text.
        std::string what = std::string("pools ") + (c.pools ? c.pools : "(null)") + " cpus " + std::to_string(c.cpus);
        ASSERT_TRUE(pools != nullptr) << what;
        ASSERT_EQ((int)c.workers.size(), count) << what;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(c.workers[i], pools[i].workerCount) << what << " pool " << i;
        // A frame thread count of 0 asks for an automatic choice, which must have been made by
        // now.
        EXPECT_GT(p.frameThreads, 0) << what;
    }
}

TEST(ThreadPool, LookaheadCapAndReservedPool)
{
    zorv_param p = zeroedParam();
    p.lookaheadThreads = 20;
    int count = 0;
    std::unique_ptr<ThreadPool[]> shared(ThreadPool::allocThreadPools(&p, count, false, 32));
    ASSERT_EQ(1, count);
    // The cap is written back to the parameters: half of 32 is 16, which leaves 16 workers in the
    // shared pool. The 5 frame threads still follow from all 32 CPUs.
    EXPECT_EQ(16, p.lookaheadThreads);
    EXPECT_EQ(16, shared[0].workerCount);
    EXPECT_EQ(5, p.frameThreads);

    p.numaPools = const_cast<char*>("16");
    int reservedCount = 0;
    // Reuses the same parameters, so the request is now the 16 left by the first call. Half of a
    // 16-thread pool is 8, which is also the size of the reserved pool.
    std::unique_ptr<ThreadPool[]> own(ThreadPool::allocThreadPools(&p, reservedCount, true, 32));
    ASSERT_EQ(1, reservedCount);
    EXPECT_EQ(8, p.lookaheadThreads);
    EXPECT_EQ(8, own[0].workerCount);
}

TEST(ThreadPool, NoPoolThreadsChoosesFrameThreadsFromCpus)
{
    for (const char* text : { "-", "0", "abc" })
    {
        zorv_param p = zeroedParam();
        p.numaPools = const_cast<char*>(text);
        // The nonzero start shows that the count is reset to 0 even when no pool is returned.
        int count = 7;
        EXPECT_EQ(nullptr, ThreadPool::allocThreadPools(&p, count, false, 12)) << text;
        EXPECT_EQ(0, count) << text;
        EXPECT_EQ(3, p.frameThreads) << text;   // wpp on, 12 cpus
    }
}

TEST(ThreadPool, AllocationLogsExactLines)
{
    const std::string trimmed = "zorv [debug]: Creating only %d worker threads beyond specified numbers with --pools "
                                "(if specified) to prevent asymmetry in pools; may not use all HW contexts\n";
    auto trim = [&](int n) {
        std::string s = trimmed;
        // Replaces the two characters of the placeholder with the number, so the expected text is
        // the complete line.
        return s.replace(s.find("%d"), 2, std::to_string(n));
    };
    auto created = [](int n) { return "zorv [info]: Thread pool created using " + std::to_string(n) + " threads\n"; };
    struct Case { const char* pools; int cpus; int frameThreads; int lookahead; bool reserved; std::string log; };
    // The order of the lines is checked too: with 96 CPUs and two frame threads the trimming is
    // logged before the reduction, and one creation line follows. In the last case 8 lookahead
    // threads are exactly half of 16, so no cap is logged.
    const Case cases[] = {
        { NULL, 40, 0, 0, false, trim(32) + created(32) },
        { NULL, 50, 0, 0, false, created(32) + created(18) },
        { "-", 12, 0, 0, false,
          "zorv [debug]: No pool thread available. Deciding frame-threads based on detected CPU threads\n" },
        { NULL, 96, 2, 0, false,
          trim(96) + "zorv [debug]: Reducing number of thread pools for frame thread count\n" + created(32) },
        { NULL, 32, 0, 20, false,
          "zorv [debug]: Setting lookahead threads to a maximum of half the total number of threads\n" + created(16) },
        { "16", 32, 5, 8, true, created(8) },
    };
    for (const Case& c : cases)
    {
        zorv_param p = zeroedParam();
        // Most of the expected lines are debug messages, which the silent default of zeroedParam()
        // would suppress.
        p.logLevel = ZORV_LOG_DEBUG;
        p.numaPools = const_cast<char*>(c.pools);
        p.frameThreads = c.frameThreads;
        p.lookaheadThreads = c.lookahead;
        int count = 0;
        testing::internal::CaptureStderr();
        std::unique_ptr<ThreadPool[]> pools(ThreadPool::allocThreadPools(&p, count, c.reserved, c.cpus));
        EXPECT_EQ(c.log, testing::internal::GetCapturedStderr())
            << "pools " << (c.pools ? c.pools : "(null)") << " cpus " << c.cpus;
    }
}

TEST(ThreadPool, CpuCountIsPositive)
{
    // The CPU count varies with the machine, so only its lower bound is checked, while the node
    // count is expected to be exactly 1.
    EXPECT_GE(ThreadPool::getCpuCount(), 1);
    EXPECT_EQ(1, ThreadPool::getNumaNodeCount());
}
