// Timing for the benchmark programs and the kernel checker's --bench: the
// median time of one call.
#ifndef TESTS_SUPPORT_BENCHTIME_H
#define TESTS_SUPPORT_BENCHTIME_H

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace testsupport {

// Median ns per call over 15 samples, each long enough (>= 20 us) to time.
// The call first runs for at least 2 ms untimed, so that page faults on its
// buffers, cold caches and a clock still ramping up land outside the samples.
// `settle`, when given, runs after every batch of calls and before any
// floating-point arithmetic: kernels that leave the processor in MMX state
// pass the state reset there, or the x87 results come out as NaN.
inline double timeCall(const std::function<void()>& call, void (*settle)() = nullptr)
{
    typedef std::chrono::steady_clock clock;
    const auto warmStart = clock::now();
    do
    {
        for (int r = 0; r < 64; r++)
            call();
    } while (clock::now() - warmStart < std::chrono::milliseconds(2));
    int reps = 1;
    for (;;)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; r++)
            call();
        if (clock::now() - t0 >= std::chrono::microseconds(20) || reps >= (1 << 20))
            break;
        reps *= 2;
    }
    std::vector<clock::duration> samples;
    for (int s = 0; s < 15; s++)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; r++)
            call();
        samples.push_back(clock::now() - t0);
    }
    if (settle)
        settle();
    std::nth_element(samples.begin(), samples.begin() + 7, samples.end());
    return std::chrono::duration<double, std::nano>(samples[7]).count() / reps;
}

} // namespace testsupport

#endif
