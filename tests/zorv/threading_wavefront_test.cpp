/*
 * Exercises the wavefront's row scheduling, first by calling findJob directly as a worker would,
 * then with racing threads, and last on a real thread pool. A row becomes runnable when its bit is
 * set in both the queued and the enabled mask; claiming it clears the queued bit and leaves the
 * enabled one. The single-threaded tests record which rows ran and in what order, while the stress
 * tests count runs per row, where anything but one is an error.
 */
#include "zorv/common/wavefront.h"
#include "tests/zorv/threading_testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zorv;
using zorv_test::runBounded;

namespace {

// Notes each row before calling the optional hook. The mutex is released in between, so hooks of
// different workers can overlap and a hook may itself call ranRows().
class RecordingWaveFront : public WaveFront
{
public:
    void processRow(int row, int workerId) override
    {
        {
            std::lock_guard<std::mutex> g(m);
            order.push_back(row);
        }
        if (onRow)
            onRow(row, workerId);
    }
    std::vector<int> ranRows()
    {
        std::lock_guard<std::mutex> g(m);
        return order;
    }
    std::mutex m;
    std::vector<int> order;
    std::function<void(int, int)> onRow;
};

} // namespace

TEST(WaveFront, InitSizesBothMasksByWordsOf32Rows)
{
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(33));
    EXPECT_EQ(33, wf.rowCount);
    // 33 rows need one bit more than a single 32-bit word holds, hence two words.
    EXPECT_EQ(2, wf.wordCount);
    for (int w = 0; w < 2; w++)
    {
        EXPECT_EQ(0u, wf.queuedRows[w].load());
        EXPECT_EQ(0u, wf.enabledRows[w].load());
    }
    wf.enqueueRow(32);
    wf.enableRow(32);
    EXPECT_EQ(0u, wf.queuedRows[0].load());
    // Row 32 is bit 0 of word 1, so the mask reads 1.
    EXPECT_EQ(1u, wf.queuedRows[1].load());
    EXPECT_EQ(1u, wf.enabledRows[1].load());
    wf.findJob(0);
    EXPECT_EQ(std::vector<int>{ 32 }, wf.ranRows());
}

TEST(WaveFront, RowRunsOnlyWhenQueuedAndEnabled)
{
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(10));
    wf.enqueueRow(4);        // queued, not enabled
    wf.enableRow(6);         // enabled, not queued
    wf.findJob(0);
    EXPECT_TRUE(wf.ranRows().empty());
    EXPECT_FALSE(wf.helpWanted.load());

    wf.enableRow(4);
    wf.findJob(0);
    EXPECT_EQ(std::vector<int>{ 4 }, wf.ranRows());
    // Set after a row has run, even though nothing else is ready; it takes a call that finds no
    // row to clear it again.
    EXPECT_TRUE(wf.helpWanted.load());
    wf.findJob(0);           // the queued bit was consumed: no second run
    EXPECT_EQ(std::vector<int>{ 4 }, wf.ranRows());
    EXPECT_FALSE(wf.helpWanted.load());
}

TEST(WaveFront, LowestReadyRowFirstOnePerCall)
{
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(64));
    // Rows 3 and 5 share word 0 while 40 is bit 8 of word 1, so the order is checked both within a
    // word and across words.
    for (int row : { 5, 3, 40 })
    {
        wf.enqueueRow(row);
        wf.enableRow(row);
    }
    wf.enqueueRow(1);        // not enabled: skipped
    wf.findJob(0);
    EXPECT_EQ(std::vector<int>{ 3 }, wf.ranRows());
    wf.findJob(0);
    wf.findJob(0);
    EXPECT_EQ((std::vector<int>{ 3, 5, 40 }), wf.ranRows());
    EXPECT_TRUE(wf.helpWanted.load());
    wf.findJob(0);
    EXPECT_FALSE(wf.helpWanted.load());
}

TEST(WaveFront, RowIsUnqueuedBeforeItRunsSoRequeueRunsItAgain)
{
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(8));
    // Starts at true so that the check below also fails if the hook never ran.
    bool dequeuedWhileRunning = true;
    int requeues = 1;
    wf.onRow = [&](int row, int) {
        // Tries to take back the row that is running; false means findJob had already cleared its
        // queued bit.
        dequeuedWhileRunning = wf.dequeueRow(row);
        if (requeues-- > 0)
            wf.enqueueRow(row);
    };
    wf.enqueueRow(2);
    // Enabled once, yet the row runs twice, because running it does not use up the enabled bit.
    // The third findJob finds nothing, as requeues allows a single requeue.
    wf.enableRow(2);
    wf.findJob(0);
    EXPECT_FALSE(dequeuedWhileRunning) << "a claimed row must no longer be queued";
    wf.findJob(0);
    wf.findJob(0);
    EXPECT_EQ((std::vector<int>{ 2, 2 }), wf.ranRows());
}

TEST(WaveFront, DequeueTakesBackAQueuedRow)
{
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(8));
    wf.enqueueRow(7);
    wf.enableAllRows();
    EXPECT_TRUE(wf.dequeueRow(7));
    // The first call cleared the bit, so the second has nothing to take back and returns false.
    EXPECT_FALSE(wf.dequeueRow(7));
    wf.findJob(0);
    EXPECT_TRUE(wf.ranRows().empty());
}

TEST(WaveFront, ClearEnabledRowMaskResetsBothMasks)
{
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(40));
    wf.enableAllRows();
    EXPECT_EQ(~0u, wf.enabledRows[1].load());   // bits past rowCount too
    wf.enqueueRow(0);
    wf.enqueueRow(39);
    wf.clearEnabledRowMask();
    for (int w = 0; w < 2; w++)
    {
        EXPECT_EQ(0u, wf.queuedRows[w].load());
        EXPECT_EQ(0u, wf.enabledRows[w].load());
    }
    // Enabling everything again means a queued bit that survived the clear would make its row run
    // here.
    wf.enableAllRows();
    wf.findJob(0);
    EXPECT_TRUE(wf.ranRows().empty());
}

// Many callers race for rows that are queued and enabled in scattered order
// by other threads: each row must run exactly once.
TEST(WaveFront, StressConcurrentCallersClaimEachRowOnce)
{
    const int rows = 2000, callers = 8;
    RecordingWaveFront wf;
    ASSERT_TRUE(wf.init(rows));
    std::vector<std::atomic<int>> runs(rows);
    std::atomic<int> total(0);
    wf.onRow = [&](int row, int) { runs[row]++; total++; };
    runBounded([&] {
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            // 7919 shares no factor with 2000, so the products modulo rows visit each row once in
            // scattered order: 0, 1919, 1838 and so on. Changing rows to a multiple of either
            // multiplier would leave rows out.
            for (int i = 0; i < rows; i++)
                wf.enqueueRow((i * 7919) % rows);
        });
        threads.emplace_back([&] {
            for (int i = rows - 1; i >= 0; i--)
                wf.enableRow((i * 104729) % rows);
        });
        for (int c = 0; c < callers; c++)
            threads.emplace_back([&, c] {
                // findJob returns when no row is ready, so callers keep polling. A lost row would
                // keep total below rows until runBounded ends the program.
                while (total.load() < rows)
                    wf.findJob(c);
            });
        for (auto& t : threads)
            t.join();
    });
    // Checked per row, because the total alone could hide one row run twice and another not at
    // all.
    int wrong = 0;
    for (auto& r : runs)
        wrong += r.load() != 1;
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(rows, total.load());
}

namespace {

// A frame-encoder-like owner on a real pool: row r + 1 is queued once row r
// has run, rows are enabled from outside as "references" progress, and the
// owner waits for completion in 10 ms polls, nudging the pool on time-outs.
class RowChain : public WaveFront
{
public:
    explicit RowChain(int rows) : runs(rows), finishedRow(rows) {}

    void startFrame()
    {
        // Drops the enabled bits of the previous frame, which would otherwise let rows run before
        // this frame enables them.
        clearEnabledRowMask();
        for (int i = 0; i < rowCount; i++)
        {
            runs[i] = 0;
            finishedRow[i] = false;
        }
        orderViolations = 0;
        completed = 0;
        // Comes after the resets, since a queued row may run as soon as it is enabled. Only row 0
        // is queued here; processRow queues the others.
        enqueueRow(0);
        tryWakeOne();
    }

    void processRow(int row, int) override
    {
        runs[row]++;
        if (row > 0 && !finishedRow[row - 1].load())
            orderViolations++;
        // Must precede queuing the next row, or another worker could start that row, find this
        // flag still false and count a violation.
        finishedRow[row] = true;
        if (row + 1 < rowCount)
        {
            enqueueRow(row + 1);
            tryWakeOne();
        }
        // The atomic increment gives each row a different count, so exactly one row sees rowCount
        // and the event is triggered once per frame.
        if (++completed == rowCount)
            done.trigger();
    }

    // Consumes the frame's single trigger, so the next frame starts with none pending.
    void waitFrame()
    {
        while (done.waitWithTimeout(10))
            tryWakeOne();
    }

    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<bool>> finishedRow;
    std::atomic<int> orderViolations{ 0 };
    std::atomic<int> completed{ 0 };
    CountingEvent done;
};

} // namespace

TEST(WaveFront, StressFramesOfRowsOnAPoolWithOutsideEnables)
{
    // 70 rows spread over three mask words, as 32 + 32 + 6.
    const int frames = 40, rows = 70, encoders = 4;
    runBounded([&] {
        ThreadPool pool;
        ASSERT_TRUE(pool.create(24, encoders, 0));
        std::vector<std::unique_ptr<RowChain>> chains;
        for (int e = 0; e < encoders; e++)
        {
            chains.emplace_back(new RowChain(rows));
            ASSERT_TRUE(chains.back()->init(rows));
            chains.back()->priority = e % 3;
            RowChain& c = *chains.back();
            c.pool = &pool;
            // The index must be read before the count is raised in the next statement, so that it
            // names the slot the chain is stored in. Registration is complete before the workers
            // start.
            c.providerIndex = pool.providerCount;
            pool.providers[pool.providerCount++] = &c;
        }
        ASSERT_TRUE(pool.start());
        std::atomic<int> bad(0);
        std::vector<std::thread> owners;
        for (int e = 0; e < encoders; e++)
            owners.emplace_back([&, e] {
                RowChain& c = *chains[e];
                for (int f = 0; f < frames; f++)
                {
                    c.startFrame();
                    // Enabling races with the chain's own queuing, so either bit may be the one
                    // that makes a row ready; both sides therefore follow with a wake-up.
                    for (int r = 0; r < rows; r++)
                    {
                        c.enableRow(r);
                        c.tryWakeOne();
                    }
                    c.waitFrame();
                    for (int r = 0; r < rows; r++)
                        bad += c.runs[r].load() != 1;
                    bad += c.orderViolations.load();
                }
            });
        for (auto& t : owners)
            t.join();
        // The chains are declared after the pool and so are destroyed before it; the workers have
        // to be stopped while the providers they use still exist.
        pool.stopWorkers();
        EXPECT_EQ(0, bad.load());
    }, 120);
}
