// The object behind one open encoder: it owns every per-stream resource (the
// parameter records, the worker pools, the frame encoders, the lookahead,
// the DPB, rate control, the parameter sets, the scaling lists and the abort
// flag), reconciles the parameters before creation and writes the stream
// headers.
#ifndef ZORV_ENCODER_ENCODER_H
#define ZORV_ENCODER_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zorv/zorv.h"
#include "zorv/common/level.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "zorv/common/threading.h"
#include "zorv/encoder/encstats.h"
#include "zorv/encoder/nal.h"
#include "zorv/encoder/ratecontrol.h"

namespace zorv {

class ThreadPool;
class FrameEncoder;
class DPB;
class Frame;
class RateControl;
class Lookahead;
class Entropy;
class Bitstream;
class FrameData;

// Bytes of one analysis-file record of a picture of lowres slice type
// sliceType with E entries, C CTUs of N partitions, saved at level with
// planes weighted planes; intraInfo: a P or B picture that carries intra
// modes at level 10.
uint64_t analysisRecordSize(int sliceType, int level, uint32_t entries, uint32_t ctus, uint32_t parts, int planes,
                            bool intraInfo);

// Bytes of one multi-pass analysis record of E entries.
uint64_t analysis2PassRecordSize(int sliceType, uint32_t entries);

// Weighted prediction through a picture's analysis record (planes: 1 for
// 4:0:0, else 3). A saving encode appends the weights of each list's first
// reference; a loading one codes with the stored ones (later references
// unweighted at the same denominators): false when the record holds none.
void saveAnalysisWeights(zorv_analysis_data& analysis, const Slice& slice, int planes);
bool loadAnalysisWeights(Slice& slice, const zorv_analysis_data& analysis, int planes);
struct RateControlSnapshot;

// Padding that configure adds to reach the CU grid (luma samples).
struct ConformanceWindow
{
    int32_t rightOffset = 0;
    int32_t bottomOffset = 0;
    int32_t leftOffset = 0;
    int32_t topOffset = 0;
    bool    enabled = false;
};

// The last registered user-data payload the frame encoders kept.
struct RegisteredSei
{
    int32_t  payloadSize = 0;
    int32_t  payloadType = 0;
    uint8_t* payload = nullptr;
};

enum { NUM_EMERGENCY_QP = 18, NUM_EMERGENCY_CATEGORIES = 16, MAX_EMERGENCY_COEFFS = 1024 };

// Releases the heap texts of an encoder's parameter record (the caller's
// record shares them and leaves them to the encoder).
void releaseParamTexts(zorv_param* p);

class Encoder final : public RateControlHost
{
public:
    // [NUM_EMERGENCY_QP][NUM_EMERGENCY_CATEGORIES][MAX_EMERGENCY_COEFFS]; built by
    // create when vbv-bufsize is set.
    uint16_t (*emergencyOffsets)[NUM_EMERGENCY_CATEGORIES][MAX_EMERGENCY_COEFFS];
    int64_t   firstPts;
    int64_t   bframeDelayTime;
    int64_t   prevReorderedPts[2];
    int64_t   encodeStartTime;
    int32_t   lastPoc;
    int32_t   encodeCount;
    int32_t   outputCount;
    int32_t   bframeDelay;            // 0 without B-frames, 1 with, 2 with a B-pyramid
    int32_t   poolCount;
    int32_t   nextFrameEncoder;
    int32_t   weightedPLuma;
    int32_t   weightedPChroma;
    int32_t   weightedBLuma;
    int32_t   weightedBChroma;
    int32_t   lastBufferingPeriodOrder;
    int32_t   delayedPictures;
    ThreadPool*   threadPools;
    FrameEncoder* frameEncoders[ZORV_MAX_FRAME_THREADS];
    DPB*      dpb;
    Frame*    exportedPicture;
    FILE*     analysisFile;
    FILE*     analysisPassIn;
    FILE*     analysisPassOut;
    zorv_param* param;                // owned
    zorv_param* latestParam;          // owned; a record distinct from param
    RateControl* rateControl;
    Lookahead*   lookahead;
    VPS       vps;
    SPS       sps;
    PPS       pps;
    NALList   nalList;
    ScalingList scalingList;
    ConformanceWindow conformanceWindow;
    bool      zeroLatency;
    bool      aborted;
    bool      reconfigure;
    bool      reconfigureRc;
    int32_t   queuedIntraRefresh;
    Lock      sliceQpLock;            // guards the next three
    int32_t   qpStatsFrames;
    int32_t   ppsQpMinus26;
    int64_t   qpBitsCost[70];
    Lock      refIdxLock;             // guards the next three
    int32_t   defaultRefIdx[2];
    int32_t   refIdxCountL0[64];
    int32_t   refIdxCountL1[64];
    Lock      headerLock;             // around computeSPSRPSIndex and getStreamHeaders
    int32_t   rpsInSpsCount;
    double    chromaCbScale;
    double    chromaCrScale;
    RegisteredSei lastRegisteredSei;
    EncStats  statsAll;
    EncStats  statsI;
    EncStats  statsP;
    EncStats  statsB;
    int64_t   analysisConsumedBytes;      // record sizes of every analysis record read
    int64_t   analysisTotalConsumedBytes; // where the next search of the analysis file starts

    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Keeps p as the active record and reconciles it in place; never fails.
    void configure(zorv_param* p);

    // Builds the pipeline in its fixed order; a failure sets aborted (later
    // steps still run unless an allocation of the scaling lists or the
    // emergency table failed). The owner tests aborted afterwards and must
    // run stopJobs and destroy either way.
    void create();

    // Ends every thread: rate control's waits, the lookahead's jobs, each
    // frame encoder (after taking its last picture) and the pool workers.
    void stopJobs();

    // Frees everything create built and both parameter records, closes the
    // files (the multi-pass analysis file gets its final name) and the CSV log.
    void destroy();

    // Parameter-set records from the configured parameters.
    void initVPS(VPS* vps);
    void initSPS(SPS* sps);
    void initPPS(PPS* pps);

    // Appends the VPS, SPS, PPS and the header SEI messages to list, writing
    // each unit through coder into bs. With a slice, its picture's PPS: the
    // default reference counts and initial QP fixed when the picture was
    // started, whatever keyframes started since changed.
    void getStreamHeaders(NALList& list, Entropy& coder, Bitstream& bs, const Slice* slice = nullptr);

    // Chooses the SPS reference picture sets of the next group from the
    // first pass's statistics; true on success.
    bool computeSPSRPSIndex();

    // Queues pic_in (none: flush) and returns 1 when a coded picture came
    // out (its units then in nalList, pic_out filled when given), 0 when
    // none is ready, -1 on failure or once aborted.
    int encode(const zorv_picture* pic_in, zorv_picture* pic_out);

    // Moves the intra-refresh window of a P picture along from its first
    // list-0 reference; an I picture closes the window, B pictures keep theirs.
    void calcRefreshInterval(Frame* frame);

    // Fills the output columns of frame's rate-control snapshot from its
    // encode data and rce; the state columns are the rate control's.
    void exportRcSnapshot(Frame* frame, const RateControlEntry& rce);

    // Writes the state columns of snap back into the rate control (the
    // size predictors and the buffer fill only with VBV) and marks its
    // state as imported.
    void importRcSnapshot(const RateControlSnapshot& snap);

    // Histograms of the active reference counts of coded slices, counted by
    // the frame encoders and turned into the PPS default when a keyframe
    // with repeated headers is started, all under refIdxLock.
    void initRefIdx();
    void analyseRefIdx(const int32_t* numRefIdx);   // counts of lists 0 and 1
    // The most used count of each list (1 when none) becomes the PPS
    // default; the histograms are cleared.
    void updateRefIdx();

    // The whole statistics record, for a caller record of at least its size.
    void fetchStats(zorv_stats* stats, size_t statsSizeBytes);

    // The end-of-encode summary at info level.
    void printSummary();

    // Adds a finished picture to the totals and, given a record, fills it.
    // inPoc: POC of the picture given to the current encode call.
    void finishFrameStats(Frame* frame, FrameEncoder* fe, zorv_frame_stats* stats, int inPoc);

    // One line of figures of a slice type's totals, written into buffer
    // (200 bytes), which is returned.
    char* statsString(const EncStats& stat, char* buffer);

    // Copies what may change from param into latest and marks the pending
    // change; the validation result of latest (0 accepted).
    int reconfigureParam(zorv_param* latest, zorv_param* param);

    // True when the rate-control settings of the two records differ.
    bool isReconfigureRc(zorv_param* latest, zorv_param* param);

    // Logs the settings a reconfiguration changed.
    void printReconfigureParams();

    // Charges the pictures still being coded on the other frame encoders
    // to rc's planned buffer fill.
    void updateVbvPlan(RateControl* rc) override;

    const ProfileTierLevel& profileTierLevel() const override { return vps.ptl; }

    // Hands the caller's CTU information (one entry per CTU) to the frame of
    // that POC and wakes its frame encoder; -1 when no queued or coded
    // picture has that POC, or when the copies cannot be allocated (the
    // frame encoder is woken all the same and codes without them).
    int copyCtuInfo(zorv_ctu_info_t** frameCtuInfo, int poc);

    // ---- Analysis save and load. Failures log and set aborted; a POC
    // missing from a file only warns and leaves the record without arrays.

    // The arrays of the record's slice type, ctuCount and partitionCount.
    void allocAnalysis(zorv_analysis_data* analysis);
    void freeAnalysis(zorv_analysis_data* analysis);

    // Fills the record's arrays and sizes from the coded CTUs of encData
    // and, with the analysis file in use, appends the record to it.
    void writeAnalysisFile(zorv_analysis_data* analysis, const FrameData& encData);

    // Loads the record of POC poc: from the analysis file, or from picIn's
    // record when the file is not in use. Every field is checked first.
    void readAnalysisFile(zorv_analysis_data* analysis, int poc, const zorv_picture* picIn);

    void allocAnalysis2Pass(zorv_analysis_2Pass* analysis, int sliceType);
    void freeAnalysis2Pass(zorv_analysis_2Pass* analysis, int sliceType);
    // Releases the records of the pictures still queued or held (an aborted
    // encode's, or arrays still lent to the caller) before the queues go.
    void freeHeldAnalyses();
    void writeAnalysis2PassFile(zorv_analysis_2Pass* analysis, const FrameData& encData, int sliceType);
    void readAnalysis2PassFile(zorv_analysis_2Pass* analysis, int poc, int sliceType);

private:
    // The VBV emergency denoising offsets from the scaling lists' quantiser
    // coefficients, the lists left as they were.
    void buildEmergencyOffsets();
};

} // namespace zorv

#endif
