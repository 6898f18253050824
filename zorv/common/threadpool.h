// Worker thread pools. Work reaches a pool through long-lived job providers
// (registered before the pool starts; a woken worker serves one provider and
// moves to whichever asks for help with the most urgent work) and through
// bonded task groups (a master claims idle workers for one batch).
//
// Dispatch takes no mutex: a worker's bit in the pool's sleep bitmap is
// cleared only by the thread that wins it with an atomic test-and-clear, and
// that winner alone may wake the worker, so every wake-up has one sender.
// Fields read across threads without a lock are atomics; a stale read only
// delays work, because providers re-signal with tryWakeOne.
#ifndef ZORV_COMMON_THREADPOOL_H
#define ZORV_COMMON_THREADPOOL_H

#include "zorv/common/threading.h"

#include <atomic>
#include <cstdint>

struct zorv_param;

namespace zorv {

class ThreadPool;
class BondedTaskGroup;

enum { MAX_POOL_THREADS = 32 };          // one bit per worker in a 32-bit bitmap
static const uint32_t ALL_POOL_WORKERS = 0xFFFFFFFFu;

// A long-lived source of jobs. Its owner sets pool and registers it with
// ThreadPool::addProvider, before or after the pool starts.
class JobProvider
{
public:
    ThreadPool*           pool;
    std::atomic<uint32_t> ownedWorkers;  // workers whose currentProvider is this
    int                   providerIndex;
    std::atomic<int>      priority;      // slice type on offer (B 0, P 1, I 2); 10 = none
    std::atomic<bool>     helpWanted;    // more work than its workers take
    bool                  isFrameEncoder;

    JobProvider();
    virtual ~JobProvider();

    // Runs at most one job for the calling worker and keeps helpWanted current.
    virtual void findJob(int workerId) = 0;

    // Wakes one sleeping worker for this provider, preferring one it already
    // owns; with no sleeper, raises helpWanted instead. Nothing without a pool.
    void tryWakeOne();

    JobProvider(const JobProvider&) = delete;
    JobProvider& operator=(const JobProvider&) = delete;
};

// A batch of tasks shared by a master thread and the idle workers it bonds.
// Master side: bondedPeers += pool->tryBondPeers(n, mask, group);
// processTasks(-1); waitForExit(). Implementations hand out task indexes
// under groupLock (tasksTaken below taskTotal) and return from processTasks
// when none is left. bondedPeers and exitedPeers count over the group's whole
// life; a group reused for another batch resets only taskTotal and tasksTaken.
class BondedTaskGroup
{
public:
    Lock              groupLock;
    ThreadSafeInteger exitedPeers;
    int               bondedPeers;   // master only
    int               taskTotal;     // guarded by groupLock while a batch runs
    int               tasksTaken;

    BondedTaskGroup();

    virtual void processTasks(int workerId) = 0;

    // Returns once every worker bonded so far has left processTasks.
    void waitForExit();

    BondedTaskGroup(const BondedTaskGroup&) = delete;
    BondedTaskGroup& operator=(const BondedTaskGroup&) = delete;

protected:
    // Not virtual: groups are owned by value, never deleted through the base.
    // Waiting here is a safety net; owners wait in their own destructor (or
    // after each batch), while the derived object is still whole.
    ~BondedTaskGroup() { waitForExit(); }
};

class WorkerThread : public Thread
{
public:
    ThreadPool&                   pool;
    const int                     workerId;
    CountingEvent                 wakeEvent;
    std::atomic<JobProvider*>     currentProvider;
    std::atomic<BondedTaskGroup*> bondMaster;

    WorkerThread(ThreadPool& pool, int id);
    ~WorkerThread() override {}

    void threadMain() override;
};

class ThreadPool
{
public:
    std::atomic<uint32_t> sleepingWorkers;  // bit i: worker i sleeps (or has not yet woken)
    std::atomic<int>      providerCount;    // published after the entry it counts
    int                   workerCount;
    std::atomic<bool>     active;           // between start and stopWorkers
    JobProvider**         providers;        // maxProviders entries
    WorkerThread*         workers;          // workerCount objects in one block

    ThreadPool();
    // Stops workers that are still running, then frees both blocks.
    ~ThreadPool();

    // The encoder's shared pools from the pools setting (reserved false; may
    // set frame-threads and lookahead-threads), or the one pool of the
    // lookahead's own threads (reserved true). NULL and poolCount 0 when no
    // pool is built.
    static ThreadPool* allocThreadPools(zorv_param* param, int& poolCount, bool reserved);
    // The same with the processor count given instead of detected.
    static ThreadPool* allocThreadPools(zorv_param* param, int& poolCount, bool reserved, int cpuCount);

    // At most MAX_POOL_THREADS workers. The node mask is accepted and unused:
    // the build knows one processor node.
    bool create(int workerCount, int maxProviders, uint64_t nodeMask);
    // Stores the provider at the next index (its providerIndex), then
    // publishes the new count, so a worker reading the count with acquire
    // order sees every entry below it. Registering thread only.
    void addProvider(JobProvider& provider);
    bool start();
    void stopWorkers();

    // Claims the lowest sleeping worker in firstMask, else in secondMask;
    // -1 when neither has one. The caller then owns the right to wake it.
    int tryAcquireSleepingThread(uint32_t firstMask, uint32_t secondMask);

    // Claims up to maxPeers sleepers in peerMask, points each at master and
    // wakes it; returns the number claimed.
    int tryBondPeers(int maxPeers, uint32_t peerMask, BondedTaskGroup& master);

    static int  getCpuCount();
    static int  getNumaNodeCount() { return 1; }
    static void getFrameThreadsCount(zorv_param* param, int cpuCount);
    void setCurrentThreadAffinity() {}
    static void setThreadNodeAffinity(void* /*mask*/) {}

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
};

} // namespace zorv

#endif
