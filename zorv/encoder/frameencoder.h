// A frame encoder compresses one picture at a time on a thread of its own;
// it is a wavefront job provider whose jobs are CTU rows (2r encodes row r,
// 2r + 1 filters it). This header holds what the encoder's life cycle uses:
// construction, init, the thread with its enable and done events, the
// collection of a finished picture, and destroy.
#ifndef ZORV_ENCODER_FRAMEENCODER_H
#define ZORV_ENCODER_FRAMEENCODER_H

#include <atomic>
#include <cstdint>

#include "zorv/common/cudata.h"
#include "zorv/common/threading.h"
#include "zorv/common/wavefront.h"
#include "zorv/encoder/nal.h"
#include "zorv/encoder/ratecontrol.h"

struct zorv_param;

namespace zorv {

class Encoder;
class Frame;

class FrameEncoder : public WaveFront, public Thread
{
public:
    CountingEvent enable;        // starts the next picture
    CountingEvent done;          // once when the thread is set up, then after every picture
    CountingEvent completion;    // all row jobs of the picture have ended
    bool          threadActive;  // cleared by the encoder's stop sequence
    // Set, read and cleared by the encoder's per-picture step: param points
    // at the latest record of a pending reconfiguration.
    bool          reconfigure = false;
    // Encode order of the last picture with a buffering period at or before
    // the current one, fixed by the per-picture step in coding order before
    // the picture starts (0 until the first one).
    int32_t       bufferingPeriodOrder = 0;
    Encoder*      top;
    zorv_param*   param;
    Frame*        frame;         // the picture being compressed; none between pictures
    NALList       nalList;       // the access unit of the current picture
    RateControlEntry rce;        // rate control of the current picture
    uint32_t      numRows;       // CTU rows and columns of the picture
    uint32_t      numCols;

    // Coding-tree shapes of the CTUs: up to four shapes of MAX_CU_GEOMS
    // nodes (whole CTU, last column, last row, bottom-right corner) and per
    // CTU the index of its shape's first node. None until the first picture.
    CUGeom*       cuGeoms;
    uint32_t*     ctuGeomMap;

    // Sums of the current picture (reset when it starts).
    uint64_t      ssdY;          // squared error of each plane
    uint64_t      ssdU;
    uint64_t      ssdV;
    double        ssim;          // sum over the measured windows
    uint64_t      accessUnitBits;
    uint32_t      ssimCnt;       // measured windows

    // Worker accounting of the current picture.
    std::atomic<int32_t> activeWorkerCount;
    std::atomic<int32_t> totalActiveWorkerCount;    // sum of the samples
    std::atomic<int32_t> activeWorkerCountSamples;
    std::atomic<int32_t> countRowBlocks;            // rows that stopped for the row above

    // Times in microseconds: instants, then durations.
    int64_t       startCompressTime;
    int64_t       row0WaitTime;          // row 0 started
    int64_t       allRefsAvailableTime;
    int64_t       endCompressTime;
    int64_t       endFrameTime;
    int64_t       stallStartTime;
    int64_t       prevOutputTime;
    int64_t       sliceTypeWaitTime;
    int64_t       totalWorkerElapsedTime;
    int64_t       totalNoWorkerTime;

    FrameEncoder();
    ~FrameEncoder() override;

    void processRow(int row, int workerId) override;

    // Called once before the thread starts; false when the picture's rows
    // cannot be set up.
    virtual bool init(Encoder* encoder, uint32_t numRows, uint32_t numCols);

    // Sets up the per-thread analysis data, triggers done, then compresses
    // one picture per enable until threadActive is cleared.
    void threadMain() override;

    // Takes a decided frame whose slice and lists are prepared and wakes the
    // thread on it; false (nothing started) when the coding-tree shapes
    // cannot be built.
    bool startCompressFrame(Frame* frame);

    // None when no picture was started; otherwise waits for the picture,
    // moves its NAL units into out and returns its frame.
    Frame* getEncodedPicture(NALList& out);

    // Frees what init and the pictures built; the thread has been joined.
    void destroy();

    // Builds cuGeoms and ctuGeomMap for the active parameters' source size
    // and numRows x numCols CTUs; false when either cannot be allocated.
    bool initializeGeoms();

    // Bits of value's signed Exp-Golomb code.
    static int getBsLength(int32_t value);
};

} // namespace zorv

#endif
