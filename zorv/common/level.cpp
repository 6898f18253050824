/*
 * Fits the encoder settings to the H.265 profile, tier and level limits and works out which of
 * them the stream can declare. The limits come from one ascending table that both level functions
 * scan. enforceLevel runs first: it may lower settings in the parameter record, and it stores the
 * reorder and buffer sizes that determineLevel later compares with each table row.
 * zorv_param_apply_profile acts on the same record earlier in the chain: its main lasting effect
 * is a keyint of 1, which determineLevel then reads as intra-only.
 */
#include "zorv/common/level.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/zorv.h"

namespace zorv {

// Rows must stay in ascending order, because determineLevel takes the first one that fits and so
// reports the lowest level. In each row levelIdc is three times levelTimes10, as in 123 and 41 for
// level 4.1. The last row has no size or rate limits and catches what the others turn away.
const LevelSpec levels[NUM_LEVELS] =
{
    { 36864,          552960,         128,            LEVEL_NO_LIMIT, 350,            LEVEL_NO_LIMIT, 2, 30,  "1",   10 },
    { 122880,         3686400,        1500,           LEVEL_NO_LIMIT, 1500,           LEVEL_NO_LIMIT, 2, 60,  "2",   20 },
    { 245760,         7372800,        3000,           LEVEL_NO_LIMIT, 3000,           LEVEL_NO_LIMIT, 2, 63,  "2.1", 21 },
    { 552960,         16588800,       6000,           LEVEL_NO_LIMIT, 6000,           LEVEL_NO_LIMIT, 2, 90,  "3",   30 },
    { 983040,         33177600,       10000,          LEVEL_NO_LIMIT, 10000,          LEVEL_NO_LIMIT, 2, 93,  "3.1", 31 },
    { 2228224,        66846720,       12000,          30000,          12000,          30000,          4, 120, "4",   40 },
    { 2228224,        133693440,      20000,          50000,          20000,          50000,          4, 123, "4.1", 41 },
    { 8912896,        267386880,      25000,          100000,         25000,          100000,         6, 150, "5",   50 },
    { 8912896,        534773760,      40000,          160000,         40000,          160000,         8, 153, "5.1", 51 },
    { 8912896,        1069547520,     60000,          240000,         60000,          240000,         8, 156, "5.2", 52 },
    { 35651584,       1069547520,     60000,          240000,         60000,          240000,         8, 180, "6",   60 },
    { 35651584,       2139095040,     120000,         480000,         120000,         480000,         8, 183, "6.1", 61 },
    { 35651584,       4278190080u,    240000,         800000,         240000,         800000,         6, 186, "6.2", 62 },
    { LEVEL_NO_LIMIT, LEVEL_NO_LIMIT, LEVEL_NO_LIMIT, LEVEL_NO_LIMIT, LEVEL_NO_LIMIT, LEVEL_NO_LIMIT, 1, 255, "8.5", 85 },
};

namespace {

// Positions in the levels table, counted from 0. Inserting or removing a row before them means
// changing these two numbers as well.
const int LEVEL_5_1_ROW = 8;
const int LEVEL_8_5_ROW = 13;

// Indexed by tierFlag, so the Main name has to come first.
const char* const tierNames[2] = { "Main", "High" };

uint32_t lumaSamplesOf(const zorv_param& param)
{
    // Casting before the product keeps it unsigned: 65535 x 65535 still fits in 32 bits, while a
    // signed product would overflow.
    return (uint32_t)param.inputWidth * (uint32_t)param.inputHeight;
}

// Luma samples per second, truncated. Kept in double precision so that no
// picture size or frame rate can overflow the comparison with a level limit.
double lumaSampleRateOf(const zorv_param& param, uint32_t lumaSamples)
{
    // The cast makes the division a floating-point one, so 60000/1001 stays 59.94 instead of
    // becoming 59. For 1920x1080 this gives 124291708 samples per second, above the limit of level
    // 4 (66846720) and below that of level 4.1 (133693440).
    return std::trunc((double)param.fpsNum / param.fpsDenom * lumaSamples);
}

// H.265 limits either dimension to sqrt(8 x MaxLumaPs) to bound the aspect ratio.
bool dimensionsFit(const zorv_param& param, const LevelSpec& row)
{
    // Level 4 gives sqrt(8 x 2228224), about 4222. A 4400x400 picture is therefore refused
    // although its area is within the limit. The constant 8.0 moves the product to double, since
    // eight times LEVEL_NO_LIMIT would wrap in 32 bits.
    double maxDim = std::sqrt(8.0 * row.maxLumaSamples);
    return param.inputWidth <= maxDim && param.inputHeight <= maxDim;
}

// Largest DPB the level allows for this picture size (H.265 A.4.2, maxDpbPicBuf 6).
uint32_t levelMaxDpbSize(uint32_t lumaSamples, const LevelSpec& row)
{
    // Held in 64 bits because three times LEVEL_NO_LIMIT, needed for the three-quarter test below,
    // does not fit in 32. Example: 1280x720 is 921600 samples, which at level 4 lies between a
    // quarter (557056) and a half (1114112) of the maximum, so the result is 12.
    uint64_t maxPs = row.maxLumaSamples;
    if (lumaSamples <= (maxPs >> 2))
        return 16;
    if (lumaSamples <= (maxPs >> 1))
        return 12;
    if (lumaSamples <= ((3 * maxPs) >> 2))
        return 8;
    return 6;
}

// The record keeps rates and buffer sizes in int32: a level without a limit
// (0xFFFFFFFF) is stored as the largest of them instead of wrapping to -1,
// which validation and rate control would read as a negative size.
int32_t rateFieldOf(int64_t limit)
{
    return limit > INT32_MAX ? INT32_MAX : (int32_t)limit;
}

} // namespace

// Changes param in place and logs each reduction as a warning. A false return can come after some
// fields were already lowered, so the record is not restored on failure.
bool enforceLevel(zorv_param& param, VPS& vps)
{
    // A B-frame pyramid needs two pictures of reordering, plain B-frames one. With ref 3 and a
    // pyramid, dpb is max(3, 4) = 4 and the stored buffer size is 5, the extra one being the
    // current picture. The size is capped at 16, the H.265 maximum.
    uint32_t reorder = (param.bPyramid && param.bframes > 1) ? 2 : (param.bframes > 0 ? 1 : 0);
    int dpb = param.ref > (int)reorder + 2 ? param.ref : (int)reorder + 2;
    vps.maxNumReorderPics = reorder;
    vps.maxDecPicBuffering = (uint32_t)(dpb + 1 < 16 ? dpb + 1 : 16);

    // The two VPS sizes above must be set before this exit, because determineLevel needs them even
    // when no level was requested.
    if (param.levelIdc <= 0)
        return true;

    // The setting holds ten times the level, so 41 selects the row named 4.1. Each value occurs
    // once in the table, which makes the missing break harmless.
    const LevelSpec* row = nullptr;
    for (const LevelSpec& l : levels)
        if (l.levelTimes10 == param.levelIdc)
            row = &l;
    if (!row)
    {
        general_log(&param, "zorv", ZORV_LOG_ERROR, "specified level %d does not exist\n", param.levelIdc);
        return false;
    }

    // High tier limits apply only if the user allows that tier and the level has one. Level 3.1
    // has none, so highTier changes nothing there.
    bool allowHighTier = row->maxBitrateHigh != LEVEL_NO_LIMIT && param.highTier;
    // Signed 64-bit copies keep LEVEL_NO_LIMIT as 4294967295 and make the comparisons with the
    // signed settings below come out right.
    int64_t maxBitrate = allowHighTier ? row->maxBitrateHigh : row->maxBitrateMain;
    int64_t maxCpbSize = allowHighTier ? row->maxCpbSizeHigh : row->maxCpbSizeMain;

    uint32_t lumaSamples = lumaSamplesOf(param);
    // Picture size and frame rate cannot be lowered on the user's behalf, so exceeding either
    // limit is an error, unlike the rates further down, which are clamped.
    if (row->maxLumaSamples < lumaSamples || !dimensionsFit(param, *row))
    {
        general_log(&param, "zorv", ZORV_LOG_ERROR, "picture dimensions are out of range for specified level\n");
        return false;
    }
    if (lumaSampleRateOf(param, lumaSamples) > row->maxLumaSamplesPerSecond)
    {
        general_log(&param, "zorv", ZORV_LOG_ERROR, "frame rate is out of range for specified level\n");
        return false;
    }

    // A value of 0 passes both VBV tests untouched. The clamping comes before the switch so that
    // the CRF case has only missing values left to fill in.
    if (param.vbvMaxrate > maxBitrate)
    {
        param.vbvMaxrate = rateFieldOf(maxBitrate);
        general_log(&param, "zorv", ZORV_LOG_WARNING, "lowering VBV max bitrate to %dKbps\n", param.vbvMaxrate);
    }
    if (param.vbvBufsize > maxCpbSize)
    {
        param.vbvBufsize = rateFieldOf(maxCpbSize);
        general_log(&param, "zorv", ZORV_LOG_WARNING, "lowering VBV buffer size to %dKb\n", param.vbvBufsize);
    }

    switch (param.rc)
    {
    case 1: // constant QP
        general_log(&param, "zorv", ZORV_LOG_ERROR, "Constant QP is inconsistent with specifying a decoder level, no bitrate guarantee is possible.\n");
        return false;
    case 2: // CRF
        // CRF has no target bitrate, so only VBV can hold the stream within the level. Just the
        // missing value is filled in: at level 4.1 Main tier with vbvMaxrate 15000 and no buffer
        // size, the rate stays 15000 and the buffer becomes 20000.
        if (!param.vbvBufsize || !param.vbvMaxrate)
        {
            if (!param.vbvMaxrate)
                param.vbvMaxrate = rateFieldOf(maxBitrate);
            if (!param.vbvBufsize)
                param.vbvBufsize = rateFieldOf(maxCpbSize);
            general_log(&param, "zorv", ZORV_LOG_WARNING, "Specifying a decoder level with constant rate factor rate-control requires\n");
            general_log(&param, "zorv", ZORV_LOG_WARNING, "enabling VBV with vbv-bufsize=%dkb vbv-maxrate=%dkbps. VBV outputs are non-deterministic!\n",
                        param.vbvBufsize, param.vbvMaxrate);
        }
        break;
    case 0: // average bitrate
        if (param.bitrate > maxBitrate)
        {
            param.bitrate = rateFieldOf(maxBitrate);
            general_log(&param, "zorv", ZORV_LOG_WARNING, "lowering target bitrate to High tier limit of %dKbps\n", param.bitrate);
        }
        break;
    default:
        general_log(&param, "zorv", ZORV_LOG_ERROR, "Unknown rate control mode is inconsistent with specifying a decoder level\n");
        return false;
    }

    uint32_t maxDpbSize = param.uhdBd ? 6 : levelMaxDpbSize(lumaSamples, *row);
    // Skipping this for ref 1 loses nothing: the stored size is then at most 5, and maxDpbSize is
    // at least 6.
    if (maxDpbSize < vps.maxDecPicBuffering && param.ref > 1)
    {
        int savedRef = param.ref;
        int r = param.ref;
        uint32_t buffer;
        // Drops one reference at a time until the buffer fits. With ref 8, two reorder pictures
        // and a limit of 6, the sizes are 8, 7 and 6 for r = 7, 6 and 5, so ref becomes 5. The
        // loop ends with a size that fits, since r = 1 needs at most 4.
        do
        {
            r--;
            int need = r > (int)reorder + 1 ? r : (int)reorder + 1;
            buffer = (uint32_t)(need + 1 < 16 ? need + 1 : 16);
        }
        while (r > 1 && buffer > maxDpbSize);
        param.ref = r;
        vps.maxDecPicBuffering = buffer;
        if (param.ref != savedRef)
            general_log(&param, "zorv", ZORV_LOG_WARNING, "Lowering max references to %d to meet level requirement\n", param.ref);
    }

    // H.265 does not allow 16x16 CTUs from level 5 on. This compares the times-ten form of the
    // level, whereas determineLevel tests the same boundary as levelIdc above 149.
    if (param.levelIdc >= 50 && param.ctu < 32)
    {
        param.ctu = 32;
        general_log(&param, "zorv", ZORV_LOG_WARNING, "Levels 5.0 and above require a maximum CTU size of at least 32, using --ctu 32\n");
    }

    // H.265 allows at most 8 pictures in the current reference set. B-frames take one place for
    // the backward reference, which leaves 7 for ref.
    if (param.ref + (param.bframes > 0 ? 1 : 0) > 8)
    {
        param.ref = param.bframes > 0 ? 7 : 8;
        general_log(&param, "zorv", ZORV_LOG_WARNING, "Lowering max references to %d to meet numPocTotalCurr requirement\n", param.ref);
    }
    return true;
}

// Picks the profile first, then the level and tier, and last the name to log. It expects
// maxNumReorderPics and maxDecPicBuffering to be filled in already, as enforceLevel does; param is
// only read.
void determineLevel(const zorv_param& param, VPS& vps)
{
    ProfileTierLevel& ptl = vps.ptl;
    const int depth = param.bitdepth;
    const int csp = param.inputCsp;
    const bool onePictureOnly = param.totalFrames == 1;
    // A single picture is necessarily intra, whatever keyint says.
    const bool intraOnly = param.keyint <= 1 || onePictureOnly;

    ptl.onePictureOnlyConstraintFlag = onePictureOnly;
    ptl.intraConstraintFlag = intraOnly;
    ptl.bitDepthConstraint = (uint32_t)depth;
    ptl.chromaFormatConstraint = csp;
    ptl.lowerBitRateConstraintFlag = true;
    vps.maxSubLayers = param.temporalLayers ? 2 : 1;

    // The branches below only set flags, so any left from an earlier use of the record must be
    // cleared first.
    memset(ptl.profileCompatibilityFlag, 0, sizeof(ptl.profileCompatibilityFlag));
    const char* profileName;
    // The order of the tests matters: a one-picture stream is also intra-only and must be caught
    // here. An 8-bit 4:2:0 stream of several pictures with keyint 1 fails all three tests and
    // becomes a range extensions profile, named "Main Intra" in the log.
    if (depth <= 8 && csp == ZORV_CSP_I420 && onePictureOnly)
    {
        ptl.profileIdc = PROFILE_MAINSTILLPICTURE;
        ptl.profileCompatibilityFlag[PROFILE_MAIN] = true;
        ptl.profileCompatibilityFlag[PROFILE_MAIN10] = true;
        ptl.profileCompatibilityFlag[PROFILE_MAINSTILLPICTURE] = true;
        profileName = "Main Still Picture";
    }
    else if (depth <= 8 && csp == ZORV_CSP_I420 && !intraOnly)
    {
        ptl.profileIdc = PROFILE_MAIN;
        ptl.profileCompatibilityFlag[PROFILE_MAIN] = true;
        ptl.profileCompatibilityFlag[PROFILE_MAIN10] = true;
        profileName = "Main";
    }
    else if (depth <= 10 && depth > 8 && csp == ZORV_CSP_I420 && !intraOnly)
    {
        ptl.profileIdc = PROFILE_MAIN10;
        ptl.profileCompatibilityFlag[PROFILE_MAIN10] = true;
        profileName = "Main 10";
    }
    else
    {
        ptl.profileIdc = PROFILE_MAINREXT;
        ptl.profileCompatibilityFlag[PROFILE_MAINREXT] = true;
        profileName = "RExt";
    }

    // These defaults remain, and the log shows Level-NONE, when no row of the table passes.
    const char* levelName = "NONE";
    ptl.levelIdc = 0;
    ptl.tierFlag = false;
    // Lossless coding cannot promise any bitrate, so it goes straight to the row without limits.
    // This test comes before uhdBd and wins when both are set.
    if (param.lossless)
    {
        const LevelSpec& row = levels[LEVEL_8_5_ROW];
        ptl.levelIdc = (int32_t)row.levelIdc;
        ptl.minCrForLevel = 1;
        ptl.maxLumaSrForLevel = LEVEL_NO_LIMIT;
        levelName = row.name;
    }
    else if (param.uhdBd)
    {
        // The level and High tier are fixed for this mode; the row's limits are not compared with
        // the settings here.
        const LevelSpec& row = levels[LEVEL_5_1_ROW];
        ptl.levelIdc = (int32_t)row.levelIdc;
        ptl.tierFlag = true;
        ptl.minCrForLevel = row.minCompressionRatio;
        ptl.maxLumaSrForLevel = row.maxLumaSamplesPerSecond;
        levelName = row.name;
    }
    else
    {
        const uint32_t lumaSamples = lumaSamplesOf(param);
        const double sampleRate = lumaSampleRateOf(param, lumaSamples);
        // The peak rate decides when VBV is on; otherwise the target bitrate stands in for it.
        const int64_t bitrate = param.vbvMaxrate ? param.vbvMaxrate : param.bitrate;
        const int64_t bufsize = param.vbvBufsize;

        // The first row to pass all tests wins. A nonzero param.levelIdc rules out every other
        // row, so the scan then only confirms or rejects the requested level.
        for (const LevelSpec& row : levels)
        {
            const bool hasHighTier = row.maxBitrateHigh != LEVEL_NO_LIMIT;
            const bool fitsMain = bitrate <= (int64_t)row.maxBitrateMain;
            if (row.maxLumaSamples < lumaSamples ||
                row.maxLumaSamplesPerSecond < sampleRate ||
                !(fitsMain || (hasHighTier && bitrate <= (int64_t)row.maxBitrateHigh)) ||
                !dimensionsFit(param, row) ||
                (param.levelIdc && param.levelIdc != row.levelTimes10) ||
                levelMaxDpbSize(lumaSamples, row) < vps.maxDecPicBuffering)
                continue;

            // Moving on to a higher row would not help: a small CTU fails at all later levels too,
            // and the reference limit of 8 does not depend on the level. The function therefore
            // gives up with no profile. Each text is used as a format string and must hold exactly
            // one %s for the row name.
            const char* problem = nullptr;
            if (row.levelIdc > 149 && param.ctu < 32)
                problem = "level %s detected, but CTU size 16 is non-compliant\n";
            else if (vps.maxNumReorderPics + param.ref > 8)
                problem = "level %s detected, but NumPocTotalCurr (total references) is non-compliant\n";
            if (problem)
            {
                general_log(&param, "zorv", ZORV_LOG_WARNING, problem, row.name);
                ptl.profileIdc = PROFILE_NONE;
                ptl.levelIdc = 0;
                ptl.tierFlag = false;
                general_log(&param, "zorv", ZORV_LOG_INFO, "NONE profile, Level-NONE (Main tier)\n");
                return;
            }

            // High tier is called for when the bitrate is above the Main limit, or when the buffer
            // size lies above the Main limit and within the High one.
            const bool mainTier = (fitsMain || !hasHighTier) &&
                                  (row.maxCpbSizeHigh == LEVEL_NO_LIMIT ||
                                   bufsize <= (int64_t)row.maxCpbSizeMain ||
                                   bufsize > (int64_t)row.maxCpbSizeHigh);
            if (!mainTier)
            {
                // Without permission for High tier the scan goes on to a higher level. A 1080p
                // stream at 30 frames per second and 20000 kbit/s exceeds the level 4 Main limit
                // of 12000: it becomes level 4 High if highTier is set, and otherwise level 4.1
                // Main, whose limit is exactly 20000.
                if (!param.highTier)
                    continue;
                ptl.tierFlag = true;
            }
            ptl.levelIdc = (int32_t)row.levelIdc;
            ptl.minCrForLevel = row.minCompressionRatio;
            ptl.maxLumaSrForLevel = row.maxLumaSamplesPerSecond;
            levelName = row.name;
            break;
        }
    }

    // Declared outside the block because profileName points into it until the final log call. The
    // longest name, "Main 4:4:4 16 Still Picture", takes 28 bytes with its terminator.
    char rextName[40];
    if (ptl.profileIdc == PROFILE_MAINREXT)
    {
        const char* base;
        // Still picture names already imply intra coding, so the suffix is switched off for them.
        // The finished name goes only to the log; the record keeps the same profileIdc for all of
        // these variants.
        bool appendIntra = intraOnly;
        if (depth > 12 && intraOnly)
        {
            base = onePictureOnly ? "Main 4:4:4 16 Still Picture" : "Main 4:4:4 16";
            appendIntra = !onePictureOnly;
        }
        else if (depth > 12)
            base = "RExt";
        else if (csp == ZORV_CSP_I420)
            base = depth <= 8 ? "Main" : depth <= 10 ? "Main 10" : "Main 12";
        else if (csp == ZORV_CSP_I422)
            base = depth <= 10 ? "Main 4:2:2 10" : "Main 4:2:2 12";
        else if (csp == ZORV_CSP_I444)
        {
            if (depth <= 8 && onePictureOnly)
            {
                base = "Main 4:4:4 Still Picture";
                appendIntra = false;
            }
            else
                base = depth <= 8 ? "Main 4:4:4" : depth <= 10 ? "Main 4:4:4 10" : "Main 4:4:4 12";
        }
        else
            base = "Unknown";
        snprintf(rextName, sizeof(rextName), "%s%s", base, appendIntra ? " Intra" : "");
        profileName = rextName;
    }

    general_log(&param, "zorv", ZORV_LOG_INFO, "%s profile, Level-%s (%s tier)\n",
                profileName, levelName, tierNames[ptl.tierFlag]);
}

} // namespace zorv

using namespace zorv;

// Returns 0 if the profile accepts the input's chroma format and -1 for an unknown name or a
// mismatch. A null param or profile counts as nothing to apply and returns 0. Bit depth is not
// examined.
int zorv_param_apply_profile(zorv_param* param, const char* profile)
{
    if (!param || !profile)
        return 0;

    size_t len = strlen(profile);
    // The length test keeps the pointer from starting before the string for short names. Since
    // this runs before the name is looked up, a call that returns -1 may already have set keyint
    // to 1.
    if ((len > 6 && !strcmp(profile + len - 6, "-intra")) ||
        !strcmp(profile, "mainstillpicture") || !strcmp(profile, "msp"))
        param->keyint = 1;

    static const char* const only420[] =
    {
        "main", "main-intra", "main10", "main10-intra", "main12", "main12-intra",
        "mainstillpicture", "msp",
    };
    static const char* const upTo422[] =
    {
        "main422-10", "main422-10-intra", "main422-12", "main422-12-intra",
    };
    static const char* const anyCsp[] =
    {
        "main444-8", "main444-intra", "main444-stillpicture", "main444-10", "main444-10-intra",
        "main444-12", "main444-12-intra", "main444-16-intra", "main444-16-stillpicture",
    };
    // Names must match exactly, including case. The count is passed separately because an array
    // handed over as a pointer no longer carries its size.
    auto listed = [profile](const char* const* names, size_t count) {
        for (size_t i = 0; i < count; i++)
            if (!strcmp(profile, names[i]))
                return true;
        return false;
    };

    const int csp = param->inputCsp;
    bool accepted;
    if (listed(only420, sizeof(only420) / sizeof(only420[0])))
        accepted = csp == ZORV_CSP_I420;
    else if (listed(upTo422, sizeof(upTo422) / sizeof(upTo422[0])))
        accepted = csp == ZORV_CSP_I420 || csp == ZORV_CSP_I422;
    else if (listed(anyCsp, sizeof(anyCsp) / sizeof(anyCsp[0])))
        accepted = true;
    else
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "unknown profile <%s>\n", profile);
        return -1;
    }
    if (!accepted)
    {
        // The range check guards the table lookup, as inputCsp may hold a value outside the known
        // formats.
        const char* cspName = csp >= 0 && csp < ZORV_CSP_COUNT ? zorv_source_csp_names[csp] : "unknown";
        general_log(param, "zorv", ZORV_LOG_ERROR, "%s profile not compatible with %s input chroma subsampling.\n",
                    profile, cspName);
        return -1;
    }
    return 0;
}
