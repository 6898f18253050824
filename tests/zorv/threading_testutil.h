// Helpers shared by the threading tests.
#ifndef TESTS_ZORV_THREADING_TESTUTIL_H
#define TESTS_ZORV_THREADING_TESTUTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace zorv_test {

// Runs body on its own thread and ends the whole test program when it has not
// finished within the limit: a lost wake-up shows as a failure, not a hang.
inline void runBounded(const std::function<void()>& body, int seconds = 60)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        body();
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lk(m);
        if (!cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return done; }))
        {
            fprintf(stderr, "threading test did not finish within %d s (lost wake-up or deadlock)\n", seconds);
            fflush(stderr);
            std::_Exit(1);
        }
    }
    t.join();
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace zorv_test

#endif
