// Choice and enforcement of the H.265 profile, tier and level of a stream.
#ifndef ZORV_LEVEL_H
#define ZORV_LEVEL_H

#include <cstdint>

#include "slice.h"
#include "zorv.h"

namespace zorv {

// general_profile_idc values.
enum ProfileIdc
{
    PROFILE_NONE = 0,
    PROFILE_MAIN = 1,
    PROFILE_MAIN10 = 2,
    PROFILE_MAINSTILLPICTURE = 3,
    PROFILE_MAINREXT = 4,
};

// One row of the H.265 Annex A general level limits. LEVEL_NO_LIMIT stands
// both for "unlimited" and, in the High-tier columns, for "no High tier".
struct LevelSpec
{
    uint32_t maxLumaSamples;
    uint32_t maxLumaSamplesPerSecond;
    uint32_t maxBitrateMain;   // kbit/s
    uint32_t maxBitrateHigh;
    uint32_t maxCpbSizeMain;   // kbit
    uint32_t maxCpbSizeHigh;
    uint32_t minCompressionRatio;
    uint32_t levelIdc;         // general_level_idc, level x 30
    const char* name;
    int32_t levelTimes10;      // the form of the level-idc setting
};

static const uint32_t LEVEL_NO_LIMIT = 0xFFFFFFFFu;
static const int NUM_LEVELS = 14;
extern const LevelSpec levels[NUM_LEVELS];

// Stores the reorder and DPB sizes in the VPS; then, when a level is
// requested, clamps VBV, bitrate, references and CTU size to it. False
// (after an error message) when the parameters cannot meet the level.
bool enforceLevel(zorv_param& param, VPS& vps);

// Fills the VPS profile-tier-level record and sub-layer count from the
// parameters and logs the result. Profile 0 means no conforming choice.
void determineLevel(const zorv_param& param, VPS& vps);

} // namespace zorv

// zorv_param_apply_profile, declared in zorv.h, is defined with these.

#endif
