// Shared by the rate-control tests: pictures as rate control sees them
// (frame, frame data, slice, SPS, row and CTU statistics), the encoder's VBV
// plan as a double, and parameter records for each mode.
#ifndef TESTS_ZORV_RATECONTROL_SUPPORT_H
#define TESTS_ZORV_RATECONTROL_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/level.h"
#include "zorv/common/rcsnapshot.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/ratecontrol.h"

namespace zorv_test {

// 352x288 at 25 fps, silent log, no lookahead features unless a test sets them.
zorv_param rcParam(int mode);

// The SPS of p's picture with 64x64 CTUs and its HRD timing.
zorv::SPS rcSps(const zorv_param& p);

// One picture in flight. Owns everything the frame points to.
struct RcPicture
{
    zorv::Frame frame;
    zorv::FrameData data;
    zorv::Slice slice;
    std::vector<zorv::RCStatRow> rows;
    std::vector<zorv::RCStatCU> ctus;
    zorv::RateControlSnapshot snap;

    // lowresType < 0: derived from the slice type (B pictures unreferenced).
    RcPicture(const zorv::SPS& sps, int poc, int encodeOrder, int sliceType, int64_t satd, int lowresType = -1);

    // Makes ref the first reference of list.
    void setRef(int list, RcPicture& ref);

    RcPicture(const RcPicture&) = delete;
    RcPicture& operator=(const RcPicture&) = delete;
};

// The encoder's VBV plan over its frame encoders' entries, as the encoder
// computes it: every active entry of another picture charges the larger of
// its planned size and the bits of its mid-frame rows, and is refilled by its
// buffer rate.
class VbvPlanDouble : public zorv::RateControlHost
{
public:
    std::vector<zorv::RateControlEntry*> entries;
    zorv::ProfileTierLevel ptl;
    int calls = 0;

    VbvPlanDouble();
    void updateVbvPlan(zorv::RateControl* rc) override;
    const zorv::ProfileTierLevel& profileTierLevel() const override { return ptl; }
};

// A unique file name in the test's temporary folder.
std::string tempPath(const std::string& leaf);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

} // namespace zorv_test

#endif
