// Threads and the blocking primitives every threaded part of the encoder
// builds on. Blocking waits go only through CountingEvent and
// ThreadSafeInteger; each holds its own mutex only inside one operation and
// never takes another lock there.
#ifndef ZORV_COMMON_THREADING_H
#define ZORV_COMMON_THREADING_H

#include <pthread.h>
#include <cstdint>

namespace zorv {

// A thread object whose body is threadMain. The body runs on a stack aligned
// to 32 bytes, so code below it may keep 32-byte aligned data on its stack.
// start and stop are called by the owning thread only.
class Thread
{
public:
    Thread();

    // Joins a thread that is still running, so that the thread never outlives
    // the storage of its object; owners still call stop first, while the
    // derived object is whole.
    virtual ~Thread();

    virtual void threadMain() = 0;

    // False (and no thread) when the thread cannot be created.
    bool start();

    // Joins the thread started by the last successful start; a thread is
    // joined once, so stop on an idle object (never started, failed start,
    // already stopped) returns at once.
    void stop();

    bool isStarted() const { return joinable; }

protected:
    pthread_t thread;
    bool      joinable;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
};

class Lock
{
public:
    Lock()  { pthread_mutex_init(&mutex, NULL); }
    ~Lock() { pthread_mutex_destroy(&mutex); }

    void acquire() { pthread_mutex_lock(&mutex); }
    void release() { pthread_mutex_unlock(&mutex); }

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

protected:
    pthread_mutex_t mutex;
};

// A counting wake-up: every trigger is remembered until one wait consumes it,
// so a trigger given before anybody waits is never lost.
class CountingEvent
{
public:
    CountingEvent();
    ~CountingEvent();

    // Adds one trigger (saturating at 0xFFFFFFFF) and wakes at most one waiter.
    void trigger();

    // Blocks until a trigger is available, then consumes it.
    void wait();

    // Blocks at most ms milliseconds (wall clock) for a trigger. Returns false
    // when a trigger was consumed, true when the deadline passed without one;
    // wake-ups that find no trigger (spurious, or lost to another waiter) keep
    // waiting to the deadline.
    bool waitWithTimeout(uint32_t ms);

    CountingEvent(const CountingEvent&) = delete;
    CountingEvent& operator=(const CountingEvent&) = delete;

protected:
    pthread_mutex_t mutex;
    pthread_cond_t  cond;
    uint32_t        counter;   // triggers not yet consumed; guarded by mutex
};

// An integer whose changes wake every waiter. It keeps no history: a waiter
// sees only the current value, so callers that need a value loop on it.
class ThreadSafeInteger
{
public:
    ThreadSafeInteger();
    ~ThreadSafeInteger();

    int get();
    void set(int v);
    void incr();

    // Waits for one wake-up when the value equals prev (none otherwise) and
    // returns the value as read afterwards.
    int waitUntilChanged(int prev);

    // Blocks until done(value) holds and returns that value. done is
    // evaluated under the mutex, so a condition that also reads state set
    // before a poke (or a change) cannot miss its wake-up.
    template<typename Done>
    int waitFor(Done done)
    {
        pthread_mutex_lock(&mutex);
        while (!done(value))
            pthread_cond_wait(&cond, &mutex);
        int v = value;
        pthread_mutex_unlock(&mutex);
        return v;
    }

    // Wakes every waiter without changing the value.
    void poke();

    ThreadSafeInteger(const ThreadSafeInteger&) = delete;
    ThreadSafeInteger& operator=(const ThreadSafeInteger&) = delete;

protected:
    pthread_mutex_t mutex;
    pthread_cond_t  cond;
    int             value;     // guarded by mutex
};

} // namespace zorv

#endif
