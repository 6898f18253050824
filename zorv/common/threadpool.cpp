/*
 * Builds pools of worker threads and hands them work through one atomic bitmap of sleepers. To
 * dispatch, a thread wins a worker's bit, points the worker at a provider or a bonded group, then
 * triggers its event. The worker serves the bonded group first, then runs provider jobs until its
 * current provider stops asking for help, and sets its bit again before waiting. allocThreadPools
 * sizes the pools and calls create, while start launches the threads. stopWorkers has to join them
 * before the worker and provider blocks are freed.
 */
#include "zorv/common/threadpool.h"
#include "zorv/common/common.h"
#include "zorv/zorv.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>
#include <unistd.h>

namespace zorv {

namespace {

inline uint32_t workerBit(int id) { return 1u << id; }

inline int lowestBit(uint32_t mask) { return __builtin_ctz(mask); }

// Atomically clears bit id of the bitmap; true when this call cleared it.
inline bool testAndClear(std::atomic<uint32_t>& bitmap, int id)
{
    // fetch_and returns the bitmap as it was before the clear, so when two threads race for one
    // bit, just one of them sees it still set and wins.
    return (bitmap.fetch_and(~workerBit(id)) & workerBit(id)) != 0;
}

void yieldProcessor()
{
    struct timespec zero = { 0, 0 };
    nanosleep(&zero, NULL);
}

} // namespace

JobProvider::JobProvider()
    : pool(NULL)
    , ownedWorkers(0)
    , providerIndex(-1)
    , priority(10)
    , helpWanted(false)
    , isFrameEncoder(false)
{
}

JobProvider::~JobProvider()
{
}

void JobProvider::tryWakeOne()
{
    if (!pool)
        return;

    int id = pool->tryAcquireSleepingThread(ownedWorkers.load(), ALL_POOL_WORKERS);
    if (id < 0)
    {
        // Busy workers read this flag after each findJob, so the request is picked up without a
        // wake-up.
        helpWanted = true;
        return;
    }

    // Winning the sleep bit gives this thread sole right to repoint the
    // sleeping worker before waking it.
    WorkerThread& worker = pool->workers[id];
    JobProvider* previous = worker.currentProvider.load();
    if (previous != this)
    {
        // The ownership bit moves together with currentProvider. ownedWorkers is the first mask of
        // the next search, so a stale bit would make the old provider prefer a worker that now
        // serves another.
        if (previous)
            previous->ownedWorkers.fetch_and(~workerBit(id));
        worker.currentProvider = this;
        ownedWorkers.fetch_or(workerBit(id));
    }
    worker.wakeEvent.trigger();
}

BondedTaskGroup::BondedTaskGroup()
    : bondedPeers(0)
    , taskTotal(0)
    , tasksTaken(0)
{
}

void BondedTaskGroup::waitForExit()
{
    // Both counts run over the group's whole life, so they are compared as totals.
    // waitUntilChanged returns at once if a peer left after the last read, and may also return an
    // unchanged value, hence the loop.
    int exited = exitedPeers.get();
    while (exited != bondedPeers)
        exited = exitedPeers.waitUntilChanged(exited);
}

WorkerThread::WorkerThread(ThreadPool& p, int id)
    : pool(p)
    , workerId(id)
    , currentProvider(NULL)
    , bondMaster(NULL)
{
}

void WorkerThread::threadMain()
{
    // Workers yield to the caller's and the frame encoders' threads.
    if (nice(10) == -1)
    {
        // Keeping the normal priority is harmless.
    }

    const uint32_t bit = workerBit(workerId);
    JobProvider* first = pool.providerCount.load(std::memory_order_acquire) > 0 ? pool.providers[0] : NULL;
    currentProvider = first;
    bondMaster = NULL;
    // The provider and the empty bond are stored before the sleep bit is set. Once the bit is
    // visible another thread may claim this worker and write both fields, and a later store here
    // would overwrite that assignment.
    if (first)
        first->ownedWorkers.fetch_or(bit);
    pool.sleepingWorkers.fetch_or(bit);
    wakeEvent.wait();

    for (;;)
    {
        // A bond is honoured even while the pool stops: its master counts on
        // this worker leaving the group.
        if (BondedTaskGroup* group = bondMaster.load())
        {
            group->processTasks(workerId);
            // Cleared while the sleep bit is still down, so no new bond can be overwritten. A
            // bonded worker does not go straight back to sleep: it goes on to look for provider
            // jobs below.
            bondMaster = NULL;
            group->exitedPeers.incr();   // the group may be gone after this
        }
        if (!pool.active)
            break;

        JobProvider* cur = currentProvider.load();
        while (cur)
        {
            cur->findJob(workerId);

            // Move to the provider asking for help with the most urgent work:
            // the lowest priority wins, the lowest index among equals.
            int bar = cur->helpWanted ? cur->priority.load() : 11;
            JobProvider* best = NULL;
            const int providerTotal = pool.providerCount.load(std::memory_order_acquire);
            for (int i = 0; i < providerTotal; i++)
            {
                JobProvider* p = pool.providers[i];
                if (p && p->helpWanted)
                {
                    int pri = p->priority;
                    // The starting bar of 11 lies above the idle priority 10, so a provider
                    // wanting help beats a current one that does not. With requests at priorities
                    // 2, 0 and 0 for indexes 0, 1 and 2, index 1 is chosen, because the strict
                    // comparison keeps the first of equals.
                    if (pri < bar)
                    {
                        bar = pri;
                        best = p;
                    }
                }
            }
            // best can equal cur when cur raised helpWanted after the bar was computed; ownership
            // then stays as it is.
            if (best && best != cur)
            {
                cur->ownedWorkers.fetch_and(~bit);
                best->ownedWorkers.fetch_or(bit);
                currentProvider = best;
                cur = best;
            }
            // After a move this tests the new provider, whose request may already have been met;
            // the worker then sleeps without calling its findJob.
            if (!cur->helpWanted)
                break;
        }

        pool.sleepingWorkers.fetch_or(bit);
        wakeEvent.wait();
    }

    // stopWorkers spins until this bit is set. A worker that was woken by a provider and leaves
    // through the active test has its bit cleared, so without this line the spin would not end.
    pool.sleepingWorkers.fetch_or(bit);
}

ThreadPool::ThreadPool()
    : sleepingWorkers(0)
    , providerCount(0)
    , workerCount(0)
    , active(false)
    , providers(NULL)
    , workers(NULL)
{
}

ThreadPool::~ThreadPool()
{
    stopWorkers();
    // The workers were built by placement new in a raw block, so their destructors are run by hand
    // before the block is released.
    for (int i = 0; i < workerCount; i++)
        workers[i].~WorkerThread();
    zorv_free(workers);
    zorv_free(providers);
}

bool ThreadPool::create(int numWorkers, int maxProviders, uint64_t /*nodeMask*/)
{
    if (numWorkers < 0 || numWorkers > MAX_POOL_THREADS || maxProviders < 0)
        return false;

    bool ok = true;
    if (numWorkers)
    {
        workers = static_cast<WorkerThread*>(zorv_malloc((uint32_t)(sizeof(WorkerThread) * numWorkers)));
        if (workers)
        {
            for (int i = 0; i < numWorkers; i++)
                new (&workers[i]) WorkerThread(*this, i);
            // Set after the whole block is constructed, since the destructor destroys exactly
            // workerCount objects.
            workerCount = numWorkers;
        }
        else
            ok = false;
    }
    if (maxProviders)
    {
        providers = static_cast<JobProvider**>(zorv_malloc((uint32_t)(sizeof(JobProvider*) * maxProviders)));
        // Zeroed so that an entry not yet registered reads as NULL.
        if (providers)
            memset(providers, 0, sizeof(JobProvider*) * maxProviders);
        else
            ok = false;
    }
    providerCount = 0;
    return ok;
}

void ThreadPool::addProvider(JobProvider& provider)
{
    // Relaxed order is enough because only the registering thread writes the count. There is no
    // bounds check: callers must register at most maxProviders providers.
    const int index = providerCount.load(std::memory_order_relaxed);
    provider.providerIndex = index;
    providers[index] = &provider;
    providerCount.store(index + 1, std::memory_order_release);
}

bool ThreadPool::start()
{
    // Set before any thread exists, as a worker woken while active is false leaves its loop.
    active = true;
    for (int i = 0; i < workerCount; i++)
    {
        if (!workers[i].start())
        {
            // Workers already launched are not joined here; stopWorkers, which the destructor also
            // calls, does that.
            active = false;
            return false;
        }
    }
    return true;
}

void ThreadPool::stopWorkers()
{
    if (!workers)
        return;
    // Cleared before the triggers, so that a worker woken below sees it and exits. A second call
    // is harmless, because joined workers no longer count as started.
    active = false;
    for (int i = 0; i < workerCount; i++)
    {
        WorkerThread& worker = workers[i];
        if (!worker.isStarted())
            continue;
        // Once its bit is set the worker is waiting (or about to): the
        // trigger is counted by its event, so it cannot be missed.
        while (!(sleepingWorkers.load() & workerBit(i)))
            yieldProcessor();
        worker.wakeEvent.trigger();
        worker.stop();
    }
}

int ThreadPool::tryAcquireSleepingThread(uint32_t firstMask, uint32_t secondMask)
{
    const uint32_t masks[2] = { firstMask, secondMask };
    for (uint32_t mask : masks)
    {
        uint32_t candidates = sleepingWorkers.load() & mask;
        while (candidates)
        {
            // With sleepers 0x5 and a first mask of 0x6 the candidates are 0x4, so worker 2 is
            // taken. With sleepers 0x1 the first mask finds nobody, and the second can yield
            // worker 0.
            int id = lowestBit(candidates);
            if (testAndClear(sleepingWorkers, id))
                return id;
            // Reached after losing the race for a bit; the fresh read drops workers that others
            // have claimed.
            candidates = sleepingWorkers.load() & mask;
        }
    }
    return -1;
}

int ThreadPool::tryBondPeers(int maxPeers, uint32_t peerMask, BondedTaskGroup& master)
{
    int count = 0;
    uint32_t candidates = sleepingWorkers.load() & peerMask;
    while (candidates && count < maxPeers)
    {
        int id = lowestBit(candidates);
        if (testAndClear(sleepingWorkers, id))
        {
            // The bond must be stored before the trigger, or the worker could wake, find no group
            // and never count itself as exited.
            workers[id].bondMaster = &master;
            workers[id].wakeEvent.trigger();
            count++;
        }
        candidates = sleepingWorkers.load() & peerMask;
    }
    return count;
}

int ThreadPool::getCpuCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

void ThreadPool::getFrameThreadsCount(zorv_param* param, int cpuCount)
{
    if (param->wpp)
    {
        if (cpuCount >= 32)
            param->frameThreads = param->inputHeight > 2000 ? 6 : 5;
        else if (cpuCount >= 16)
            param->frameThreads = 4;
        else if (cpuCount >= 8)
            param->frameThreads = 3;
        else if (cpuCount >= 4)
            param->frameThreads = 2;
        else
            param->frameThreads = 1;
    }
    else
    {
        // Without wpp the count follows the CTU rows: height 1080 with 64-sample CTUs gives 17
        // rows and (17 + 1) / 2 = 9 frame threads, or cpuCount if that is lower. The lower bound
        // of 1 guards the division.
        int ctu = std::max((int)param->ctu, 1);
        int rows = (param->inputHeight + ctu - 1) / ctu;
        param->frameThreads = std::min(cpuCount, rows > 30 ? 16 : (rows + 1) / 2);
    }
}

ThreadPool* ThreadPool::allocThreadPools(zorv_param* param, int& poolCount, bool reserved)
{
    return allocThreadPools(param, poolCount, reserved, getCpuCount());
}

ThreadPool* ThreadPool::allocThreadPools(zorv_param* param, int& poolCount, bool reserved, int cpus)
{
    enum { NODE_POOL, SHARED_POOL };
    int poolSize[2] = { 0, 0 };

    // Only node 0's text counts: the build knows one processor node.
    const char* text = param->numaPools;
    const char* comma = text ? strchr(text, ',') : NULL;
    size_t nodeLen = text ? (comma ? (size_t)(comma - text) : strlen(text)) : 0;
    if (!text || !nodeLen || text[0] == '*' || (nodeLen == 4 && !strncasecmp(text, "NULL", 4)))
        poolSize[SHARED_POOL] = cpus;
    else if (text[0] == '-')
        ;   // no threads
    else if (text[0] == '+')
        poolSize[SHARED_POOL] = cpus;
    else
    {
        int n = 0;
        // Capping at each digit keeps the next n * 10 + 9 within int however long the number is.
        // Text without a leading digit leaves n at 0 and asks for no threads.
        for (const char* c = text; *c >= '0' && *c <= '9'; c++)
            n = std::min(n * 10 + (*c - '0'), 1 << 20);
        if (comma)
            poolSize[NODE_POOL] = std::min(n, cpus);
        else
            poolSize[SHARED_POOL] = std::min(n, (int)MAX_POOL_THREADS);
    }

    // A small remainder is dropped rather than given its own pool: 40 becomes 32, while 48 stays
    // and makes pools of 32 and 16.
    if (poolSize[SHARED_POOL] > MAX_POOL_THREADS && poolSize[SHARED_POOL] % MAX_POOL_THREADS < MAX_POOL_THREADS / 2)
    {
        poolSize[SHARED_POOL] -= poolSize[SHARED_POOL] % MAX_POOL_THREADS;
        general_log(param, "zorv", ZORV_LOG_DEBUG,
                    "Creating only %d worker threads beyond specified numbers with --pools (if specified) to prevent asymmetry in pools; may not use all HW contexts\n",
                    poolSize[SHARED_POOL]);
    }

    poolCount = (poolSize[NODE_POOL] + MAX_POOL_THREADS - 1) / MAX_POOL_THREADS
              + (poolSize[SHARED_POOL] + MAX_POOL_THREADS - 1) / MAX_POOL_THREADS;
    int totalThreads = poolSize[NODE_POOL] + poolSize[SHARED_POOL];

    if (!reserved)
    {
        if (!poolCount)
        {
            general_log(param, "zorv", ZORV_LOG_DEBUG, "No pool thread available. Deciding frame-threads based on detected CPU threads\n");
            totalThreads = cpus;
        }
        if (!param->frameThreads)
            getFrameThreadsCount(param, totalThreads);
    }

    if (!poolCount)
        return NULL;

    if (poolCount > param->frameThreads)
    {
        general_log(param, "zorv", ZORV_LOG_DEBUG, "Reducing number of thread pools for frame thread count\n");
        poolCount = std::max(param->frameThreads / 2, 1);
    }
    if (reserved)
        poolCount = 1;

    ThreadPool* pools = new (std::nothrow) ThreadPool[poolCount];
    if (!pools)
    {
        poolCount = 0;
        return NULL;
    }
    // Frame threads are spread over the pools rounding up, plus one more slot in the shared case:
    // 5 frame threads on 2 pools give 3 + 1 = 4.
    int maxProviders = (param->frameThreads + poolCount - 1) / poolCount + !reserved;

    int source = NODE_POOL;
    for (int i = 0; i < poolCount; i++)
    {
        while (source < SHARED_POOL && !poolSize[source])
            source++;
        int threads = std::min((int)MAX_POOL_THREADS, poolSize[source]);

        // The shared and the reserved call both apply this limit, so their split agrees: of 16
        // threads with 10 requested for lookahead, 8 stay in the first shared pool and 8 go to the
        // reserved one.
        if (!i && param->lookaheadThreads > threads / 2)
        {
            param->lookaheadThreads = threads / 2;
            general_log(param, "zorv", ZORV_LOG_DEBUG, "Setting lookahead threads to a maximum of half the total number of threads\n");
        }

        bool ok;
        if (reserved)
            ok = pools[i].create(param->lookaheadThreads, 1, 0);
        else
            ok = pools[i].create(i ? threads : threads - param->lookaheadThreads, maxProviders, 0);
        if (!ok)
        {
            delete[] pools;
            poolCount = 0;
            return NULL;
        }
        general_log(param, "zorv", ZORV_LOG_INFO, "Thread pool created using %d threads\n", pools[i].workerCount);
        // What is left feeds the next pool: a source of 48 gives 32, then 16.
        poolSize[source] -= threads;
    }
    return pools;
}

} // namespace zorv
