// Choice and enforcement of the H.265 profile, tier and level of a stream,
// and the records they fill (the VPS and its profile-tier-level record).
#ifndef ZORV_COMMON_LEVEL_H
#define ZORV_COMMON_LEVEL_H

#include <cstdint>

#include "zorv/zorv.h"

namespace zorv {

// Profile, tier and level of the stream, shared by the VPS and the SPS.
// Flags are one byte holding 0 or 1.
struct ProfileTierLevel
{
    int32_t  profileIdc;             // general_profile_idc; 0 when no profile fits
    int32_t  levelIdc;               // general_level_idc (level x 30); 0 when none
    uint32_t bitDepthConstraint;     // highest bit depth the profile allows (range extensions)
    int32_t  chromaFormatConstraint; // most demanding chroma format it allows (range extensions)
    bool     tierFlag;               // 1: High tier
    bool     progressiveSourceFlag;
    bool     interlacedSourceFlag;
    bool     nonPackedConstraintFlag;
    bool     frameOnlyConstraintFlag;
    bool     profileCompatibilityFlag[32];
    bool     intraConstraintFlag;
    bool     onePictureOnlyConstraintFlag;
    bool     lowerBitRateConstraintFlag;
    // Limits of the chosen level, kept for rate control and never written.
    uint32_t minCrForLevel;
    uint32_t maxLumaSrForLevel;
};
static_assert(sizeof(ProfileTierLevel) == 64, "the profile-tier-level record is saved and restored as 64 bytes");

struct VPS
{
    ProfileTierLevel ptl;
    uint32_t maxSubLayers;       // 1, or 2 with temporal sub-layers
    uint32_t maxNumReorderPics;
    uint32_t maxDecPicBuffering;
    uint32_t maxLatencyIncrease;
};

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
