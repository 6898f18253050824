#include "zorv/common/threading.h"
#include "zorv/common/common.h"
#include "zorv/common/x86/cpuhelpers.h"

#include <ctime>

namespace zorv {

namespace {

// Runs on the 32-byte aligned stack that zorv_stack_align sets up.
intptr_t stackAlignMain(intptr_t instance, intptr_t, intptr_t)
{
    reinterpret_cast<Thread*>(instance)->threadMain();
    return 0;
}

void* ThreadShim(void* instance)
{
    zorv_stack_align(stackAlignMain, reinterpret_cast<intptr_t>(instance), 0, 0);
    return NULL;
}

void logInitFailure()
{
    general_log(NULL, "zorv", ZORV_LOG_ERROR, "fatal: unable to initialize conditional variable\n");
}

} // namespace

Thread::Thread()
    : thread()
    , joinable(false)
{
}

Thread::~Thread()
{
    stop();
}

bool Thread::start()
{
    if (joinable)
        return false;   // one object drives one thread at a time
    if (pthread_create(&thread, NULL, ThreadShim, this))
    {
        thread = pthread_t();
        return false;
    }
    joinable = true;
    return true;
}

void Thread::stop()
{
    if (!joinable)
        return;
    pthread_join(thread, NULL);
    joinable = false;
}

CountingEvent::CountingEvent()
    : counter(0)
{
    // Both are initialised even when the first fails: the destructor
    // destroys both.
    int mutexFailed = pthread_mutex_init(&mutex, NULL);
    int condFailed = pthread_cond_init(&cond, NULL);
    if (mutexFailed || condFailed)
        logInitFailure();
}

CountingEvent::~CountingEvent()
{
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

void CountingEvent::trigger()
{
    pthread_mutex_lock(&mutex);
    if (counter < UINT32_MAX)
        counter++;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&mutex);
}

void CountingEvent::wait()
{
    pthread_mutex_lock(&mutex);
    while (!counter)
        pthread_cond_wait(&cond, &mutex);
    counter--;
    pthread_mutex_unlock(&mutex);
}

bool CountingEvent::waitWithTimeout(uint32_t ms)
{
    // The condition uses the default (wall) clock, so the deadline does too.
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }

    pthread_mutex_lock(&mutex);
    // 0 is a wake-up, possibly spurious or beaten to the trigger by another
    // waiter: wait on to the same deadline. Anything else ends the wait.
    while (!counter)
    {
        if (pthread_cond_timedwait(&cond, &mutex, &deadline))
            break;
    }
    bool timedOut = true;
    if (counter)
    {
        counter--;
        timedOut = false;
    }
    pthread_mutex_unlock(&mutex);
    return timedOut;
}

ThreadSafeInteger::ThreadSafeInteger()
    : value(0)
{
    // Both are initialised even when the first fails: the destructor
    // destroys both.
    int mutexFailed = pthread_mutex_init(&mutex, NULL);
    int condFailed = pthread_cond_init(&cond, NULL);
    if (mutexFailed || condFailed)
        logInitFailure();
}

ThreadSafeInteger::~ThreadSafeInteger()
{
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

int ThreadSafeInteger::get()
{
    pthread_mutex_lock(&mutex);
    int v = value;
    pthread_mutex_unlock(&mutex);
    return v;
}

void ThreadSafeInteger::set(int v)
{
    pthread_mutex_lock(&mutex);
    value = v;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
}

void ThreadSafeInteger::incr()
{
    pthread_mutex_lock(&mutex);
    value++;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
}

void ThreadSafeInteger::poke()
{
    pthread_mutex_lock(&mutex);
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
}

int ThreadSafeInteger::waitUntilChanged(int prev)
{
    pthread_mutex_lock(&mutex);
    if (value == prev)
        pthread_cond_wait(&cond, &mutex);
    pthread_mutex_unlock(&mutex);
    return get();
}

} // namespace zorv
