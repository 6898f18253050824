// The encoder's model of the decoder's picture buffer and the pool of frames
// in flight. For every picture chosen for coding it decides the NAL unit type
// and slice type, marks which earlier pictures stay referenced, builds the
// short-term reference picture set and the reference lists, and pins the
// references while the picture is coded; it recycles frames and their
// per-frame data once nothing needs them and owns them all. Used on the
// thread that calls the encoder only.
#ifndef ZORV_COMMON_DPB_H
#define ZORV_COMMON_DPB_H

#include <cstdint>

#include "zorv/common/piclist.h"

struct zorv_param;

namespace zorv {

class Frame;
class FrameData;

class DPB
{
public:
    int32_t    lastIdrPoc;
    int32_t    pocCra;              // 0 until a CRA picture is prepared
    int32_t    openGop;
    bool       refreshPending;      // pictures before the last CRA still referenced
    bool       temporalSublayers;
    PicList    picList;             // prepared frames still held, the most recent first
    PicList    freeList;            // recycled frames ready for a new picture
    FrameData* frameDataFree;       // stack linked through FrameData::nextFree

    explicit DPB(const zorv_param& param);

    // Destroys every frame and every per-frame data object it holds.
    ~DPB();

    // The frame has its encData attached and its lowres decided.
    void prepareEncode(Frame& frame);

    // Moves every frame that is neither referenced nor pinned to freeList and
    // its per-frame data to the free stack.
    void recycleUnreferenced();

    DPB(const DPB&) = delete;
    DPB& operator=(const DPB&) = delete;

private:
    int computeNalUnitType(const Frame& frame);
    void applyReferencePictureSet(Frame& frame);
};

} // namespace zorv

#endif
