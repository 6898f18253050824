// A frame encoder compresses one picture at a time on a thread of its own;
// it is a wavefront job provider whose jobs are CTU rows (2r encodes row r,
// 2r + 1 filters it). The caller hands it a decided frame with
// startCompressFrame and collects the access unit with getEncodedPicture.
#ifndef ZORV_ENCODER_FRAMEENCODER_H
#define ZORV_ENCODER_FRAMEENCODER_H

#include <atomic>
#include <cstdint>

#include "zorv/common/cudata.h"
#include "zorv/common/framestats.h"
#include "zorv/common/threading.h"
#include "zorv/common/wavefront.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/framefilter.h"
#include "zorv/encoder/md5.h"
#include "zorv/encoder/nal.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/reference.h"
#include "zorv/encoder/sei.h"

struct zorv_param;

namespace zorv {

class Encoder;
class Frame;
struct NoiseReduction;
struct ThreadLocalData;

// The VBV restart state of one slice. With WPP the slices of a picture are
// coded at the same time: a restart in one slice stops and resets only its
// own rows, and two slices may restart at once.
struct VbvRestart
{
    std::atomic<int32_t> triggerRow{ -1 };   // the slice's last restart row in this picture; -1 none
    std::atomic<bool>    rowsStop{ false };  // the slice's rows below it are being reset
};

// The coding state of one CTU row of the picture being compressed.
struct CTURowState
{
    Entropy    bufferedEntropy;   // WPP: contexts after the row's second CTU; else the row start for a VBV restart
    Entropy    rowGoOnCoder;      // codes the row's CTUs (row 0's serves every row without WPP)
    uint32_t   sliceId;
    FrameStats rowStats;
    Lock       lock;
    volatile bool active;
    volatile bool busy;
    std::atomic<uint32_t> completed;  // CTUs of the row already coded
    bool       avgQPComputed;
};

class FrameEncoder : public WaveFront, public Thread
{
public:
    CountingEvent enable;        // starts the next picture
    CountingEvent done;          // once when the thread is set up, then after every picture
    CountingEvent completion;    // all row jobs of the picture have ended
    int32_t       localTldIdx;   // analysis slot of the frame thread; -1 with WPP
    bool          threadActive;  // cleared by the encoder's stop sequence
    // Set by threadMain when the analysis data could not be set up; the
    // encoder's open fails then.
    bool          setupFailed;
    std::atomic<int32_t> completedCount;   // 2 x rows when the picture's row jobs have ended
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
    uint32_t      filterRowDelay;
    uint32_t      refLagRows;    // CTU rows of a reference needed below a row, plus one

    // The reference row lag of these parameters: how many CTU rows below
    // its own a row's vectors and their interpolation may read (the whole
    // vertical search range, its overshoot and the filter taps), plus one.
    static uint32_t referenceRowLag(const zorv_param& p);
    CTURowState*  rows;
    uint16_t      sliceAddrBits;
    uint16_t      sliceGroupSize;   // rows of the tallest slice
    uint32_t*     sliceBaseRow;     // slices + 1 entries: each slice's first row, then numRows
    VbvRestart*   vbvRestarts;      // one per slice
    uint32_t      vbvRestartCount;
    // With ABR or VBV: the rows up to the mid-frame update's row still to
    // finish. The last of them to finish makes the update: slices finish
    // their rows in no fixed order, and the update reads the bits of every
    // row above its row.
    std::atomic<uint32_t> midFrameRowsLeft{ 0 };
    uint32_t      midFrameRow() const;

    SEIDecodedPictureHash seiHash;
    MD5Context    md5[3];        // per-plane picture hashes, filled row by row
    uint32_t      crc[3];
    uint32_t      checksum[3];

    NoiseReduction*  nr;         // with noise reduction or VBV
    bool          emergencyDenoise; // this picture denoises with the emergency offsets
    ThreadLocalData* tld;        // the pool's analysis slots (owned by provider 0), or one
    uint32_t      tldCount;
    Bitstream*    outStreams;    // one per substream
    Bitstream*    backupStreams; // without WPP
    uint32_t*     substreamSizes;
    uint32_t      numSubstreams;
    Bitstream     bs;            // headers and SEI
    MotionReference mref[2][MAX_NUM_REF + 1];
    Entropy       entropyCoder;
    Entropy       initSliceContext;
    FrameFilter   frameFilter;
    bool          ownsTld;

    // Coding-tree shapes of the CTUs: up to four shapes of MAX_CU_GEOMS
    // nodes (whole CTU, last column, last row, bottom-right corner) and per
    // CTU the index of its shape's first node. None until the first picture.
    CUGeom*       cuGeoms;
    uint32_t*     ctuGeomMap;

    // Coefficients of the CTUs of the picture being coded; each picture's
    // CTU records point here from startCompressFrame until its coding ends.
    int16_t*      ctuCoeffs;

    // Weight analysis scratch, from the first picture that asks for it.
    pixel*        weightScratch;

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

    // Times in microseconds: instants, then durations (the atomic ones are
    // kept by the row workers).
    int64_t       startCompressTime;
    int64_t       row0WaitTime;          // row 0 started
    int64_t       allRefsAvailableTime;
    int64_t       endCompressTime;
    int64_t       endFrameTime;
    std::atomic<int64_t> stallStartTime;
    int64_t       prevOutputTime;
    int64_t       sliceTypeWaitTime;
    std::atomic<int64_t> totalWorkerElapsedTime;
    std::atomic<int64_t> totalNoWorkerTime;

    FrameEncoder();
    ~FrameEncoder() override;

    // Runs job 2r (encode row r) or 2r + 1 (filter row r) on worker workerId.
    void processRow(int row, int workerId) override;

    // Codes as many CTUs of row r as the wavefront allows, with the mode
    // decision of tld.
    virtual void processRowEncoder(int row, ThreadLocalData& tld);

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

    // Adds the CU statistics of ctu to log and returns its QP sum weighted
    // by partitions.
    int collectCTUStatistics(const CUData& ctu, FrameStats* log);

    // Writes the CTUs of the picture from cuAddr on into the substreams
    // (with SAO, whose parameters are known only after the rows).
    void encodeSlice(uint32_t cuAddr);

    // New denoising offsets from the record's sums and counts.
    void noiseReductionUpdate();

    // Compresses the current frame; run on the frame thread.
    void compressFrame();

private:
    // Adds the CU counts and distributions of depths 0..maxDepth.
    static void addCuCounts(FrameStats& to, const FrameStats& from, uint32_t maxDepth);
    bool initSubstreams(uint32_t count);
    // Writes sei as a prefix SEI unit of the access unit (nothing when the
    // message cannot be written for this SPS).
    void writePrefixSei(SEI& sei, const SPS& sps);
    bool rowRestartStops(uint32_t row) const;
    void computeAvgQp(uint32_t row, Entropy& coder);
    void hashWholePicture();
};

} // namespace zorv

#endif
