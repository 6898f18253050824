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
inline double timeCall(const std::function<void()>& call)
{
    typedef std::chrono::steady_clock clock;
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
    std::vector<double> samples;
    for (int s = 0; s < 15; s++)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; r++)
            call();
        samples.push_back(std::chrono::duration<double, std::nano>(clock::now() - t0).count() / reps);
    }
    std::nth_element(samples.begin(), samples.begin() + 7, samples.end());
    return samples[7];
}

} // namespace testsupport

#endif
