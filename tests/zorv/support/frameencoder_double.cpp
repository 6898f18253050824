/*
 * Replaces the frame encoder's methods with ones that do no compression but keep the thread
 * exchange: startCompressFrame stores a picture and triggers enable, the thread handles it and
 * triggers done, and getEncodedPicture waits for done and takes the units. Arguments and counts go
 * into globals that tests read, and the result globals let a test make init or a start fail.
 */
#include "tests/zorv/support/frameencoder_double.h"

#include <dirent.h>
#include <unistd.h>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"

namespace frameencoder_double {

bool initResult = true;
std::vector<InitCall> initCalls;
std::atomic<int> runningThreads(0);
std::atomic<int> destroyed(0);
bool startResult = true;
std::vector<StartCall> startCalls;
std::function<void(zorv::FrameEncoder&, zorv::Frame&)> compress;

void reset()
{
    initResult = true;
    initCalls.clear();
    startResult = true;
    startCalls.clear();
    compress = nullptr;
    // Call this only when no frame thread is running: a thread that leaves afterwards would take
    // the count below zero.
    runningThreads = 0;
    destroyed = 0;
}

int processThreadCount()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            n++;
    closedir(dir);
    return n;
}

int settledThreadCount(int expected)
{
    int n = processThreadCount();
    // At most 200 sleeps of 5 ms, about one second in all; the last count is returned even if it
    // never matched.
    for (int i = 0; i < 200 && n != expected; i++) {
        usleep(5000);
        n = processThreadCount();
    }
    return n;
}

} // namespace frameencoder_double

namespace zorv {

FrameEncoder::FrameEncoder()
    : threadActive(true), top(nullptr), param(nullptr), frame(nullptr), numRows(0), numCols(0), cuGeoms(nullptr),
      ctuGeomMap(nullptr)
{
    isFrameEncoder = true;
    priority = 10;
}

FrameEncoder::~FrameEncoder() {}

void FrameEncoder::processRow(int, int) {}

bool FrameEncoder::init(Encoder* encoder, uint32_t rows, uint32_t cols)
{
    top = encoder;
    numRows = rows;
    numCols = cols;
    frameencoder_double::initCalls.push_back({ this, rows, cols });
    return frameencoder_double::initResult;
}

void FrameEncoder::threadMain()
{
    frameencoder_double::runningThreads++;
    // This first trigger reports that the thread is set up, not that a picture is finished.
    done.trigger();
    enable.wait();
    // Tested after each wake-up, so stopping the thread means clearing threadActive first and then
    // triggering enable.
    while (threadActive)
    {
        if (frame && frame->encData)
        {
            if (frameencoder_double::compress)
                frameencoder_double::compress(*this, *frame);
            Slice& slice = *frame->encData->slice;
            // Releases one reference per list entry: both lists for B, the first for P, none for
            // I.
            for (int l = 0; l < (slice.isInterB() ? 2 : slice.isInterP() ? 1 : 0); l++)
                for (int r = 0; r < slice.numRefIdx[l]; r++)
                    slice.refFrames[l][r]->countRefEncoders--;
        }
        done.trigger();
        enable.wait();
    }
    frameencoder_double::runningThreads--;
    if (top)
        general_log(top->param, "test", ZORV_LOG_DEBUG, "frame thread ended\n");
}

bool FrameEncoder::startCompressFrame(Frame* f)
{
    const Slice& slice = *f->encData->slice;
    // Recorded before the result is tested, so refused starts appear in the list as well.
    frameencoder_double::startCalls.push_back({ this, f, f->poc, f->encodeOrder, rce.encodeOrder, f->lowres.sliceType,
                                                slice.sliceType, f->lowres.isKeyframe, f->dts, bufferingPeriodOrder,
                                                slice.initQpMinus26, f->reconPic->planeOrigin[0], param,
                                                reconfigure });
    if (!frameencoder_double::startResult)
        return false;
    // All of this must be set before the trigger, since the thread reads frame as soon as it
    // wakes.
    frame = f;
    f->encData->frameEncoderId = providerIndex;
    f->encData->jobProvider = this;
    enable.trigger();
    return true;
}

Frame* FrameEncoder::getEncodedPicture(NALList& out)
{
    // With no picture started, waiting on done could block forever. Clearing frame below makes a
    // second call return null, and keeps a later wake-up from handling the same picture again.
    if (!frame)
        return nullptr;
    done.wait();
    Frame* f = frame;
    frame = nullptr;
    out.takeContents(nalList);
    return f;
}

void FrameEncoder::destroy()
{
    zorv_free(cuGeoms);
    zorv_free(ctuGeomMap);
    // Nulled so that a repeated destroy does not free the same memory twice.
    cuGeoms = nullptr;
    ctuGeomMap = nullptr;
    frameencoder_double::destroyed++;
}

} // namespace zorv
