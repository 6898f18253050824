// A recording stand-in for the lookahead's slice-type analysis and VBV plan:
// test programs link it in place of the real ones and read what the
// decision asked for.
#ifndef TESTS_ZORV_SUPPORT_SLICETYPEDOUBLE_H
#define TESTS_ZORV_SUPPORT_SLICETYPEDOUBLE_H

#include <functional>
#include <vector>

#include "zorv/common/lowres.h"

namespace latest {

struct AnalyseCall
{
    bool vbv;            // vbvLookahead, else slicetypeAnalyse
    bool keyframe;
    int  windowFrames;   // consecutive pictures from position 1 (vbv: the count passed)
    int  firstFrameNum;  // frameNum at position 1, -1 when none
    int  anchorFrameNum; // frameNum at position 0, -1 when none
};

// Calls in order since the last reset; guarded for calls from pool workers.
std::vector<AnalyseCall> analyseCalls();
void resetAnalyseCalls();

// Runs inside slicetypeAnalyse (after recording) when set, e.g. to set types.
void setAnalyseAction(std::function<void(zorv::Lowres** frames, bool keyframe)> action);

} // namespace latest

#endif
