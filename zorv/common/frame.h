// One picture in flight through the encoder, from input until it is no longer
// needed as a reference or for output: the imported picture, the caller's
// time stamps and per-picture data, the half-resolution copy the lookahead
// works on and, once chosen for coding, the per-frame encoding data. Frames
// are recycled through the decoded picture buffer's free list.
#ifndef ZORV_COMMON_FRAME_H
#define ZORV_COMMON_FRAME_H

#include <atomic>
#include <cstdint>

#include "zorv/common/lowres.h"
#include "zorv/common/threading.h"
#include "zorv/zorv.h"

namespace zorv {

class FrameData;
class PicYuv;
struct RateControlSnapshot;
struct SPS;

class Frame
{
public:
    FrameData* encData;          // none until chosen for coding and after recycling
    PicYuv*    reconPic;         // belongs to encData
    PicYuv*    fencPic;          // owned input picture
    int32_t    poc;
    int32_t    encodeOrder;
    int64_t    pts;
    int64_t    reorderedPts;
    int64_t    dts;
    int32_t    forceQp;          // 0 none, else QP + 1
    void*      userData;
    Lowres     lowres;
    bool       lowresInit;       // the lookahead's pre-analysis of lowres is done
    bool       chromaExtended;   // input chroma margins extended for weight analysis
    bool       reconfigureRc;
    float*     quantOffsets;     // one per quantisation group; see ensureQuantOffsets
    int32_t    userSeiCount;
    zorv_user_sei_payload* userSei;   // owned copies
    int32_t    userSeiAllocated; // entries of userSei, kept for later pictures
    int32_t*   userSeiBytes;     // allocated bytes of each entry's buffer

    // Per CTU row: raised to 1 once the row of reconPic is reconstructed,
    // filtered and margin-extended; and the count of filtered CTUs of the row.
    ThreadSafeInteger* reconRowFlag;
    ThreadSafeInteger* reconColCount;
    int32_t    numRows;

    // The encoder's hold from input until output, plus one per reference-list
    // entry of every frame being coded that uses this frame.
    std::atomic<int32_t> countRefEncoders;

    Frame*     next;             // links of the PicList holding the frame
    Frame*     prev;
    zorv_param* param;

    zorv_analysis_data  analysisData;
    zorv_analysis_2Pass analysis2Pass;
    RateControlSnapshot* rcData;  // owned, zeroed at creation

    zorv_ctu_info_t** ctuInfo;    // cell holding the per-CTU copies of the caller's information
    CountingEvent ctuInfoArrived;
    int32_t*   ctuInfoChangePoc;  // 64 per CTU
    int64_t    encodeStartTime;

    // With ctu-info: per CTU, one value per 4x4 partition.
    uint8_t**  ctuInfoDepth;
    uint8_t**  ctuInfoContent;
    int32_t**  ctuInfoPrevChange;

    Frame();

    // Builds what the frame needs before coding. quantOffsets: the caller's
    // QP offsets of the first picture, or none.
    bool create(zorv_param* param, const float* quantOffsets);

    // A picture carried by a recycled frame may bring QP offsets when the
    // frame's first picture did not: allocates the array on first need. False
    // (after logging) when that fails.
    bool ensureQuantOffsets();

    // Entries of quantOffsets.
    uint32_t numQuantOffsets() const { return lowres.numQpBlocks(param->qgSize); }

    // A new FrameData with a new reconstructed picture.
    bool allocEncodeData(zorv_param* param, const SPS& sps);

    // Prepares a recycled FrameData already attached to encData.
    void reinit(const SPS& sps);

    // Copies the caller's SEI payloads, reusing the entries and buffers of
    // earlier pictures and growing them when the count or a size is larger.
    // False (no payload kept) when an allocation fails or a size is negative.
    bool copyUserSei(int32_t count, const zorv_user_sei_payload* payloads);

    // Frees the copies of the caller's CTU information, if any.
    void releaseCtuInfo();

    // Releases everything the frame owns; safe after a partial create.
    void destroy();

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    uint32_t numCtus() const;
};

} // namespace zorv

#endif
