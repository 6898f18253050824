// A frame encoder double for the encoder's life-cycle tests: it keeps the
// real thread hand-shake (done once set up, then one picture per enable
// until threadActive is cleared) and records what the encoder asked of it.
#ifndef TESTS_ZORV_SUPPORT_FRAMEENCODER_DOUBLE_H
#define TESTS_ZORV_SUPPORT_FRAMEENCODER_DOUBLE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct zorv_param;

namespace zorv {
class FrameEncoder;
class Frame;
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

// What the per-picture step handed over when it started a picture, taken
// when startCompressFrame is called (on the caller's thread).
struct StartCall
{
    zorv::FrameEncoder* frameEncoder;
    zorv::Frame* frame;
    int32_t poc;
    int32_t encodeOrder;
    int32_t rceEncodeOrder;
    int32_t lowresType;
    int32_t sliceType;
    bool keyframe;
    int64_t dts;
    int32_t bufferingPeriodOrder;
    int32_t initQpMinus26;
    void* reconPlane;
    zorv_param* param;       // the frame encoder's record and its reconfiguration mark
    bool reconfigureMark;
};

// What startCompressFrame returns (nothing is started when false).
extern bool startResult;
extern std::vector<StartCall> startCalls;
// Runs on the frame thread for every started picture in place of its
// compression, before the references are let go (none: no units, no bits).
extern std::function<void(zorv::FrameEncoder&, zorv::Frame&)> compress;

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
