// A frame encoder double for the encoder's life-cycle tests: it keeps the
// real thread hand-shake (done once set up, then one picture per enable
// until threadActive is cleared) and records what the encoder asked of it.
#ifndef TESTS_ZORV_SUPPORT_FRAMEENCODER_DOUBLE_H
#define TESTS_ZORV_SUPPORT_FRAMEENCODER_DOUBLE_H

#include <atomic>
#include <cstdint>
#include <vector>

namespace zorv {
class FrameEncoder;
}

namespace frameencoder_double {

struct InitCall
{
    zorv::FrameEncoder* frameEncoder;
    uint32_t rows;
    uint32_t columns;
};

// What init returns, and the calls so far (reset between tests).
extern bool initResult;
extern std::vector<InitCall> initCalls;
// Frame encoder threads that have set themselves up and not yet left.
extern std::atomic<int> runningThreads;
extern std::atomic<int> destroyed;

void reset();

// Threads of this process now (the encoder's tests compare the count
// before an open with the count after the close).
int processThreadCount();

// The thread count once it reaches `expected`, or after a second: a joined
// thread leaves the task list a moment after pthread_join returns, so a
// count taken at once may still hold it.
int settledThreadCount(int expected);

} // namespace frameencoder_double

#endif
