/*
 * Checks how encoder settings map to an H.265 profile, tier and level, and how a requested level
 * or profile name restricts those settings. enforceLevel runs first: it stores the reorder and
 * picture buffer sizes in the VPS and, when a level is requested, lowers settings or refuses them.
 * determineLevel then picks the profile, tier and level from the parameters and that VPS. Most
 * cases sit in tables whose rows give a setup function, the expected results and the exact stderr
 * text, while separate tests cover the constraint flags, the level table and
 * zorv_param_apply_profile.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/level.h"

using namespace zorv;
using zorv_test::stderrOf;
using zorv_test::validParam;

namespace {

// One input picture format plus a change, and the choice expected for it. The log is compared as a
// whole, so an extra or absent warning fails the row too.
struct SelectionCase
{
    const char* what;
    int width, height;
    unsigned fps;
    void (*setup)(zorv_param&);
    int profileIdc;
    // Thirty times the level number, so level 4.1 is 123. The request in p.levelIdc uses ten times
    // instead, so 51 there corresponds to 153 here; 0 means no level was assigned.
    int levelIdc;
    // The tier that was chosen. It differs from p.highTier, which just permits the High tier.
    bool highTier;
    const char* log;
};

// For rows where the picture format alone decides the outcome.
void none(zorv_param&) {}

// The 720p30 rows walk through the search. A rate of 8000 fits level 3.1, 12000 needs level 4, and
// 25000 is over level 4's Main limit, so the High tier is taken; with highTier = 0 the level rises
// to 5 instead. The buffer matters as well: at rate 12000 a buffer of 20000 selects the High tier
// of level 4, while 40000 exceeds that tier too and the result stays Main.
const SelectionCase selectionCases[] =
{
    { "1080p60 CRF without VBV", 1920, 1080, 60, none,
      PROFILE_MAIN, 123, false, "zorv [info]: Main profile, Level-4.1 (Main tier)\n" },
    { "CIF at 30", 352, 288, 30, none,
      PROFILE_MAIN, 60, false, "zorv [info]: Main profile, Level-2 (Main tier)\n" },
    { "720p30 within level 3.1 rate", 1280, 720, 30, [](zorv_param& p) { p.vbvMaxrate = 8000; },
      PROFILE_MAIN, 93, false, "zorv [info]: Main profile, Level-3.1 (Main tier)\n" },
    { "720p30 rate above 3.1 moves to 4", 1280, 720, 30, [](zorv_param& p) { p.vbvMaxrate = 12000; },
      PROFILE_MAIN, 120, false, "zorv [info]: Main profile, Level-4 (Main tier)\n" },
    { "ABR bitrate counts when there is no VBV rate", 1280, 720, 30, [](zorv_param& p) { p.rc = 0; p.bitrate = 12000; },
      PROFILE_MAIN, 120, false, "zorv [info]: Main profile, Level-4 (Main tier)\n" },
    { "rate above the Main tier takes the High tier", 1280, 720, 30, [](zorv_param& p) { p.vbvMaxrate = 25000; },
      PROFILE_MAIN, 120, true, "zorv [info]: Main profile, Level-4 (High tier)\n" },
    { "without high-tier the level rises instead", 1280, 720, 30,
      [](zorv_param& p) { p.vbvMaxrate = 25000; p.highTier = 0; },
      PROFILE_MAIN, 150, false, "zorv [info]: Main profile, Level-5 (Main tier)\n" },
    { "buffer between the Main and High CPB needs the High tier", 1280, 720, 30,
      [](zorv_param& p) { p.vbvMaxrate = 12000; p.vbvBufsize = 20000; },
      PROFILE_MAIN, 120, true, "zorv [info]: Main profile, Level-4 (High tier)\n" },
    { "buffer above even the High CPB stays Main", 1280, 720, 30,
      [](zorv_param& p) { p.vbvMaxrate = 12000; p.vbvBufsize = 40000; },
      PROFILE_MAIN, 120, false, "zorv [info]: Main profile, Level-4 (Main tier)\n" },
    { "level without a High tier ignores the buffer", 1280, 720, 30,
      [](zorv_param& p) { p.vbvMaxrate = 10000; p.vbvBufsize = 20000; },
      PROFILE_MAIN, 93, false, "zorv [info]: Main profile, Level-3.1 (Main tier)\n" },
    { "too many references for the DPB of level 4.1 give level 5", 1920, 1080, 25,
      [](zorv_param& p) { p.ref = 6; },
      PROFILE_MAIN, 150, false, "zorv [info]: Main profile, Level-5 (Main tier)\n" },
    { "larger than level 6.2 gives level 8.5", 8192, 8192, 25, none,
      PROFILE_MAIN, 255, false, "zorv [info]: Main profile, Level-8.5 (Main tier)\n" },
    { "lossless is level 8.5", 352, 288, 30, [](zorv_param& p) { p.lossless = 1; },
      PROFILE_MAIN, 255, false, "zorv [info]: Main profile, Level-8.5 (Main tier)\n" },
    { "uhd-bd is level 5.1 High", 3840, 2160, 24, [](zorv_param& p) { p.uhdBd = 1; },
      PROFILE_MAIN, 153, true, "zorv [info]: Main profile, Level-5.1 (High tier)\n" },
    { "a requested level that does not fit leaves level none", 1920, 1080, 25, [](zorv_param& p) { p.levelIdc = 30; },
      PROFILE_MAIN, 0, false, "zorv [info]: Main profile, Level-NONE (Main tier)\n" },
    { "a requested level that fits is taken", 1920, 1080, 25, [](zorv_param& p) { p.levelIdc = 51; },
      PROFILE_MAIN, 153, false, "zorv [info]: Main profile, Level-5.1 (Main tier)\n" },
    { "2160p30 with CTU 16 is non-compliant", 3840, 2160, 30, [](zorv_param& p) { p.ctu = 16; },
      PROFILE_NONE, 0, false,
      "zorv [warning]: level 5 detected, but CTU size 16 is non-compliant\n"
      "zorv [info]: NONE profile, Level-NONE (Main tier)\n" },
    { "reorder pictures plus references above 8", 1920, 1080, 25, [](zorv_param& p) { p.ref = 8; },
      PROFILE_NONE, 0, false,
      "zorv [warning]: level 5 detected, but NumPocTotalCurr (total references) is non-compliant\n"
      "zorv [info]: NONE profile, Level-NONE (Main tier)\n" },
    { "10-bit 4:2:0", 1920, 1080, 25, [](zorv_param& p) { p.bitdepth = 10; },
      PROFILE_MAIN10, 120, false, "zorv [info]: Main 10 profile, Level-4 (Main tier)\n" },
    { "one picture is Main Still Picture", 1920, 1080, 25, [](zorv_param& p) { p.totalFrames = 1; },
      PROFILE_MAINSTILLPICTURE, 120, false, "zorv [info]: Main Still Picture profile, Level-4 (Main tier)\n" },
    { "8-bit intra-only", 1920, 1080, 25, [](zorv_param& p) { p.keyint = 1; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main Intra profile, Level-4 (Main tier)\n" },
    { "10-bit one picture", 1920, 1080, 25, [](zorv_param& p) { p.bitdepth = 10; p.totalFrames = 1; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 10 Intra profile, Level-4 (Main tier)\n" },
    { "12-bit 4:2:0", 1920, 1080, 25, [](zorv_param& p) { p.bitdepth = 12; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 12 profile, Level-4 (Main tier)\n" },
    { "4:0:0", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 0; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Unknown profile, Level-4 (Main tier)\n" },
    { "8-bit 4:2:2", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 2; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:2:2 10 profile, Level-4 (Main tier)\n" },
    { "12-bit 4:2:2 intra", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 2; p.bitdepth = 12; p.keyint = 0; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:2:2 12 Intra profile, Level-4 (Main tier)\n" },
    { "8-bit 4:4:4", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 3; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:4:4 profile, Level-4 (Main tier)\n" },
    { "8-bit 4:4:4 one picture", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 3; p.totalFrames = 1; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:4:4 Still Picture profile, Level-4 (Main tier)\n" },
    { "8-bit 4:4:4 intra", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 3; p.keyint = 1; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:4:4 Intra profile, Level-4 (Main tier)\n" },
    { "10-bit 4:4:4", 1920, 1080, 25, [](zorv_param& p) { p.inputCsp = 3; p.bitdepth = 10; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:4:4 10 profile, Level-4 (Main tier)\n" },
    { "16-bit intra", 1920, 1080, 25, [](zorv_param& p) { p.bitdepth = 16; p.keyint = 1; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:4:4 16 Intra profile, Level-4 (Main tier)\n" },
    { "16-bit one picture", 1920, 1080, 25, [](zorv_param& p) { p.bitdepth = 16; p.totalFrames = 1; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: Main 4:4:4 16 Still Picture profile, Level-4 (Main tier)\n" },
    { "16-bit inter", 1920, 1080, 25, [](zorv_param& p) { p.bitdepth = 16; },
      PROFILE_MAINREXT, 120, false, "zorv [info]: RExt profile, Level-4 (Main tier)\n" },
};

// Carries no state; parameters and VPS are built anew inside the test for each row.
class LevelSelection : public testing::TestWithParam<SelectionCase> {};

} // namespace

TEST_P(LevelSelection, ChoosesProfileTierAndLevel)
{
    const SelectionCase& c = GetParam();
    zorv_param p = validParam(c.width, c.height, c.fps);
    c.setup(p);
    VPS vps;
    // A non-zero fill makes a field that is never written stand out, where a zeroed VPS could pass
    // for "Main tier" or "level none".
    memset(&vps, 0xAB, sizeof(vps));
    // At open the VPS buffer sizes are set first (a level request is only
    // enforced when asked for; the cases here test the choice alone).
    int requested = p.levelIdc;
    // With 0 no level is requested, so enforceLevel neither refuses the row nor lowers its
    // settings.
    p.levelIdc = 0;
    // This call replaces the 0xAB fill in maxNumReorderPics and maxDecPicBuffering with real
    // sizes, so it has to come before determineLevel.
    ASSERT_TRUE(enforceLevel(p, vps));
    // Put back so that determineLevel sees the request. The row asking for 30 at 1080p then ends
    // with level none, and the one asking for 51 gets 153 although a lower level would do.
    p.levelIdc = requested;

    std::string log = stderrOf([&] { determineLevel(p, vps); });
    // Covers the final profile line and any warning before it, such as the CTU size message that
    // goes with the NONE profile.
    EXPECT_EQ(c.log, log) << c.what;
    EXPECT_EQ(c.profileIdc, vps.ptl.profileIdc) << c.what;
    EXPECT_EQ(c.levelIdc, vps.ptl.levelIdc) << c.what;
    EXPECT_EQ(c.highTier, vps.ptl.tierFlag) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, LevelSelection, testing::ValuesIn(selectionCases));

// Calls determineLevel four times on the same VPS with changed parameters. Each result must fully
// replace the one before, so flags left over from an earlier profile would be noticed.
TEST(Level, ConstraintFlagsFollowTheProfile)
{
    VPS vps;
    memset(&vps, 0xAB, sizeof(vps));
    zorv_param p = validParam();
    // Run once for the whole test, because the later changes do not touch the reference or B-frame
    // settings behind the buffer sizes.
    enforceLevel(p, vps);
    stderrOf([&] { determineLevel(p, vps); });
    // A Main stream can also be decoded by a Main 10 decoder, so flags 1 and 2 are both set.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(i == 1 || i == 2, vps.ptl.profileCompatibilityFlag[i]) << i;
    EXPECT_FALSE(vps.ptl.intraConstraintFlag);
    EXPECT_FALSE(vps.ptl.onePictureOnlyConstraintFlag);
    EXPECT_TRUE(vps.ptl.lowerBitRateConstraintFlag);
    EXPECT_EQ(8u, vps.ptl.bitDepthConstraint);
    EXPECT_EQ(1, vps.ptl.chromaFormatConstraint);
    // temporalLayers is off at this point, which leaves a single sub-layer.
    EXPECT_EQ(1u, vps.maxSubLayers);
    EXPECT_EQ(4u, vps.ptl.minCrForLevel);           // level 4 (1080p25)
    // 1920 x 1080 at 25 frames per second is 51840000 luma samples per second, within this limit
    // of level 4.
    EXPECT_EQ(66846720u, vps.ptl.maxLumaSrForLevel);

    // A single picture selects Main Still Picture, which adds flag 3 to the two of Main and turns
    // on both the intra and the one-picture constraint.
    p.totalFrames = 1;
    // Switching temporal layers on raises the expected maxSubLayers from 1 to 2, independently of
    // the profile.
    p.temporalLayers = 1;
    stderrOf([&] { determineLevel(p, vps); });
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(i >= 1 && i <= 3, vps.ptl.profileCompatibilityFlag[i]) << i;
    EXPECT_TRUE(vps.ptl.intraConstraintFlag);
    EXPECT_TRUE(vps.ptl.onePictureOnlyConstraintFlag);
    EXPECT_EQ(2u, vps.maxSubLayers);

    // Returning to an unlimited frame count with 4:4:4 input moves to the range extensions
    // profile. Flag 4 must then stand alone, which proves that 1 to 3 were cleared.
    p.totalFrames = 0;
    p.inputCsp = 3;
    stderrOf([&] { determineLevel(p, vps); });
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(i == 4, vps.ptl.profileCompatibilityFlag[i]) << i;
    EXPECT_EQ(3, vps.ptl.chromaFormatConstraint);

    p.inputCsp = 1;
    // Lossless coding has no bitrate bound and selects level 8.5, whose row has a minimum
    // compression ratio of 1 and the largest 32-bit value as its luma rate.
    p.lossless = 1;
    stderrOf([&] { determineLevel(p, vps); });
    EXPECT_EQ(1u, vps.ptl.minCrForLevel);
    EXPECT_EQ(0xFFFFFFFFu, vps.ptl.maxLumaSrForLevel);
}

// The rows used are index 0 for level 1, 6 for level 4.1, 12 for level 6.2 and 13 for level 8.5.
// Inserting or moving a row in the table breaks these indices.
TEST(Level, LevelTableMatchesAnnexA)
{
    // Spot checks against H.265 Table A.8 / A.9 (MaxLumaPs, MaxLumaSr,
    // MaxBR Main/High, MaxCPB Main/High, MinCr).
    EXPECT_EQ(36864u, levels[0].maxLumaSamples);
    EXPECT_EQ(350u, levels[0].maxCpbSizeMain);
    EXPECT_STREQ("4.1", levels[6].name);
    EXPECT_EQ(123u, levels[6].levelIdc);
    EXPECT_EQ(50000u, levels[6].maxBitrateHigh);
    // Above the signed 32-bit range but below 4294967295, so the field has to stay unsigned.
    EXPECT_EQ(4278190080u, levels[12].maxLumaSamplesPerSecond);
    EXPECT_EQ(800000u, levels[12].maxCpbSizeHigh);
    EXPECT_EQ(6u, levels[12].minCompressionRatio);
    EXPECT_EQ(85, levels[13].levelTimes10);
    EXPECT_EQ(255u, levels[13].levelIdc);
    for (int i = 0; i < NUM_LEVELS; i++)
    {
        // Ties the two number forms together: 41 * 3 = 123 and 62 * 3 = 186. The last row is named
        // separately with its fixed value 255.
        EXPECT_EQ(levels[i].levelIdc, (uint32_t)(i == 13 ? 255 : levels[i].levelTimes10 * 3)) << i;
        // Rows 0 to 4 are the levels below 4, which have no High tier, and the last row has no
        // limits at all. LEVEL_NO_LIMIT marks both cases, so code reading maxBitrateHigh must not
        // take it for an ordinary rate.
        EXPECT_EQ(i <= 4 || i == 13, levels[i].maxBitrateHigh == LEVEL_NO_LIMIT) << i;
    }
}

namespace {

// A request to enforceLevel with its verdict, its exact messages and a check of what it wrote
// back.
struct EnforceCase
{
    const char* what;
    int width, height;
    unsigned fps;
    void (*setup)(zorv_param&);
    bool accepted;
    const char* log;
    // Receives the parameters after enforceLevel has changed them, along with the VPS it filled.
    void (*verify)(const zorv_param&, const VPS&);
};

// Used by the refused rows, where the state left in the parameters and the VPS is not specified by
// these tests.
void noCheck(const zorv_param&, const VPS&) {}

// The reference rows show two separate limits. Level 4.1 holds 6 pictures at 1080p, one of them
// the current picture, so 6 references drop to 5. At 720p it holds 12, so 16 drop first to 11 and
// then to 7 for numPocTotalCurr, while the buffer size stays 12. Without B pictures that second
// limit is 8.
const EnforceCase enforceCases[] =
{
    { "no level requested changes nothing", 1920, 1080, 25, none, true, "",
      [](const zorv_param& p, const VPS& v) {
          // With 4 B-frames, a pyramid and 3 references the sizes are still written to the VPS,
          // although no level was asked for.
          EXPECT_EQ(2u, v.maxNumReorderPics); EXPECT_EQ(5u, v.maxDecPicBuffering);
          EXPECT_EQ(0, p.vbvMaxrate); EXPECT_EQ(3, p.ref); } },
    { "unknown level", 1920, 1080, 25, [](zorv_param& p) { p.levelIdc = 45; }, false,
      "zorv [error]: specified level 45 does not exist\n", noCheck },
    { "constant QP cannot meet a level", 1920, 1080, 25, [](zorv_param& p) { p.levelIdc = 41; p.rc = 1; }, false,
      "zorv [error]: Constant QP is inconsistent with specifying a decoder level, no bitrate guarantee is possible.\n",
      noCheck },
    { "unknown rate control mode", 1920, 1080, 25, [](zorv_param& p) { p.levelIdc = 41; p.rc = 5; }, false,
      "zorv [error]: Unknown rate control mode is inconsistent with specifying a decoder level\n", noCheck },
    { "picture too large for the level", 1920, 1080, 25, [](zorv_param& p) { p.levelIdc = 30; }, false,
      "zorv [error]: picture dimensions are out of range for specified level\n", noCheck },
    { "picture too wide for the level", 8000, 100, 25, [](zorv_param& p) { p.levelIdc = 40; p.rc = 0; }, false,
      "zorv [error]: picture dimensions are out of range for specified level\n", noCheck },
    { "frame rate too high for the level", 1920, 1080, 60, [](zorv_param& p) { p.levelIdc = 40; }, false,
      "zorv [error]: frame rate is out of range for specified level\n", noCheck },
    { "CRF gets a VBV from the level's High tier, CTU 16 becomes 32", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 51; p.ctu = 16; }, true,
      "zorv [warning]: Specifying a decoder level with constant rate factor rate-control requires\n"
      "zorv [warning]: enabling VBV with vbv-bufsize=160000kb vbv-maxrate=160000kbps. VBV outputs are non-deterministic!\n"
      "zorv [warning]: Levels 5.0 and above require a maximum CTU size of at least 32, using --ctu 32\n",
      [](const zorv_param& p, const VPS&) {
          // Both VBV values come from the High tier of level 5.1, since highTier is left on. The
          // CTU size goes from 16 to 32 because the level is at least 5.0.
          EXPECT_EQ(160000, p.vbvMaxrate); EXPECT_EQ(160000, p.vbvBufsize); EXPECT_EQ(32u, p.ctu); } },
    { "CRF at the unlimited level 8.5 gets the largest VBV, not a negative one", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 85; }, true,
      "zorv [warning]: Specifying a decoder level with constant rate factor rate-control requires\n"
      "zorv [warning]: enabling VBV with vbv-bufsize=2147483647kb vbv-maxrate=2147483647kbps. VBV outputs are non-deterministic!\n",
      [](const zorv_param& p, const VPS&) { EXPECT_EQ(2147483647, p.vbvMaxrate); EXPECT_EQ(2147483647, p.vbvBufsize); } },
    { "CRF with only a VBV rate fills the buffer from the Main tier", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.highTier = 0; p.vbvMaxrate = 10000; }, true,
      "zorv [warning]: Specifying a decoder level with constant rate factor rate-control requires\n"
      "zorv [warning]: enabling VBV with vbv-bufsize=20000kb vbv-maxrate=10000kbps. VBV outputs are non-deterministic!\n",
      [](const zorv_param& p, const VPS&) { EXPECT_EQ(10000, p.vbvMaxrate); EXPECT_EQ(20000, p.vbvBufsize); } },
    { "CRF with a full VBV is left alone", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.vbvMaxrate = 10000; p.vbvBufsize = 10000; }, true, "",
      [](const zorv_param& p, const VPS&) { EXPECT_EQ(10000, p.vbvMaxrate); EXPECT_EQ(10000, p.vbvBufsize); } },
    { "ABR and VBV are lowered to the Main tier", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.highTier = 0; p.rc = 0; p.bitrate = 60000; p.vbvMaxrate = 60000; p.vbvBufsize = 60000; },
      true,
      "zorv [warning]: lowering VBV max bitrate to 20000Kbps\n"
      "zorv [warning]: lowering VBV buffer size to 20000Kb\n"
      "zorv [warning]: lowering target bitrate to High tier limit of 20000Kbps\n",
      [](const zorv_param& p, const VPS&) {
          // With highTier = 0 the rate, the buffer and the target bitrate all stop at 20000 for
          // level 4.1. In the next row the High tier is allowed, and the bitrate stops at 50000,
          // the maxBitrateHigh of that level's table row.
          EXPECT_EQ(20000, p.vbvMaxrate); EXPECT_EQ(20000, p.vbvBufsize); EXPECT_EQ(20000, p.bitrate); } },
    { "ABR is lowered to the High tier", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.rc = 0; p.bitrate = 60000; }, true,
      "zorv [warning]: lowering target bitrate to High tier limit of 50000Kbps\n",
      [](const zorv_param& p, const VPS&) { EXPECT_EQ(50000, p.bitrate); } },
    { "references lowered to fit the level's DPB", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.rc = 0; p.bitrate = 5000; p.ref = 6; }, true,
      "zorv [warning]: Lowering max references to 5 to meet level requirement\n",
      [](const zorv_param& p, const VPS& v) { EXPECT_EQ(5, p.ref); EXPECT_EQ(6u, v.maxDecPicBuffering); } },
    { "references lowered to the DPB of a smaller picture, then for numPocTotalCurr", 1280, 720, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.rc = 0; p.bitrate = 5000; p.ref = 16; p.bframes = 16; }, true,
      "zorv [warning]: Lowering max references to 11 to meet level requirement\n"
      "zorv [warning]: Lowering max references to 7 to meet numPocTotalCurr requirement\n",
      [](const zorv_param& p, const VPS& v) { EXPECT_EQ(7, p.ref); EXPECT_EQ(12u, v.maxDecPicBuffering); } },
    { "uhd-bd limits the DPB to 6", 1280, 720, 25,
      [](zorv_param& p) { p.levelIdc = 41; p.rc = 0; p.bitrate = 5000; p.ref = 16; p.bframes = 16; p.uhdBd = 1; }, true,
      "zorv [warning]: Lowering max references to 5 to meet level requirement\n",
      [](const zorv_param& p, const VPS& v) { EXPECT_EQ(5, p.ref); EXPECT_EQ(6u, v.maxDecPicBuffering); } },
    { "references lowered for numPocTotalCurr with B pictures", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 51; p.rc = 0; p.bitrate = 5000; p.ref = 8; }, true,
      "zorv [warning]: Lowering max references to 7 to meet numPocTotalCurr requirement\n",
      [](const zorv_param& p, const VPS& v) { EXPECT_EQ(7, p.ref); EXPECT_EQ(9u, v.maxDecPicBuffering); } },
    { "without B pictures eight references are allowed", 1920, 1080, 25,
      [](zorv_param& p) { p.levelIdc = 51; p.rc = 0; p.bitrate = 5000; p.ref = 9; p.bframes = 0; }, true,
      "zorv [warning]: Lowering max references to 8 to meet numPocTotalCurr requirement\n",
      [](const zorv_param& p, const VPS& v) { EXPECT_EQ(8, p.ref); EXPECT_EQ(0u, v.maxNumReorderPics); } },
};

// Binds EnforceCase rows to the test below and adds nothing else.
class LevelEnforcement : public testing::TestWithParam<EnforceCase> {};

} // namespace

TEST_P(LevelEnforcement, ClampsOrRefuses)
{
    const EnforceCase& c = GetParam();
    zorv_param p = validParam(c.width, c.height, c.fps);
    c.setup(p);
    VPS vps;
    memset(&vps, 0, sizeof(vps));
    // Set inside the lambda, because stderrOf hands back the captured text and not the result of
    // the call.
    bool ok = true;
    std::string log = stderrOf([&] { ok = enforceLevel(p, vps); });
    EXPECT_EQ(c.accepted, ok) << c.what;
    EXPECT_EQ(c.log, log) << c.what;
    // Runs after the verdict and log checks. Those use EXPECT, so a wrong message does not hide
    // what the row has to say about the resulting values.
    c.verify(p, vps);
}

INSTANTIATE_TEST_SUITE_P(Table, LevelEnforcement, testing::ValuesIn(enforceCases));

// The rows fit one rule: the buffer is the larger of reorder + 2 and ref, plus 1, capped at 16.
// For 4 B-frames with a pyramid and 3 references that is max(4, 3) + 1 = 5, and with 16 references
// 17 is cut to 16. Reordering is 0 without B-frames, 1 with a single B-frame or no pyramid, and
// otherwise 2.
TEST(Level, ReorderAndBufferSizesGoIntoTheVps)
{
    struct { int bframes, pyramid, ref; unsigned reorder, dpb; } cases[] =
    {
        { 0, 1, 3, 0, 4 },
        { 1, 1, 3, 1, 4 },
        { 4, 0, 3, 1, 4 },
        { 4, 1, 3, 2, 5 },
        { 4, 1, 1, 2, 5 },
        { 4, 1, 16, 2, 16 },
    };
    for (const auto& c : cases)
    {
        // No level is requested here, so the reference count is not lowered and the sizes follow
        // from the row alone.
        zorv_param p = validParam();
        p.bframes = c.bframes;
        p.bPyramid = c.pyramid;
        p.ref = c.ref;
        VPS vps;
        memset(&vps, 0, sizeof(vps));
        EXPECT_TRUE(enforceLevel(p, vps));
        // The message repeats the three inputs because the rows have no name.
        EXPECT_EQ(c.reorder, vps.maxNumReorderPics) << c.bframes << " " << c.pyramid << " " << c.ref;
        EXPECT_EQ(c.dpb, vps.maxDecPicBuffering) << c.bframes << " " << c.pyramid << " " << c.ref;
    }
}

namespace {

// One profile name applied to one chroma format. The colour space numbers 0 to 3 stand for i400,
// i420, i422 and i444, as the messages show.
struct ProfileCase
{
    const char* profile;
    int csp;
    int result;
    // The keyframe interval after the call. It turns from 250 to 1 for accepted intra names, and
    // also for "main12-intra" on i422, where the call returns -1, so a caller must not assume that
    // a refused profile left the parameters untouched.
    int keyint;
    const char* log;
};

// Names must match exactly: a capital letter, a trailing space or a bare suffix is unknown and
// leaves keyint at 250. The 4:2:2 profile also takes i420 input, and the 4:4:4 rows take i400 and
// i422 as well as i444.
const ProfileCase profileCases[] =
{
    { "main", 1, 0, 250, "" },
    { "main10-intra", 1, 0, 1, "" },
    { "main10", 3, -1, 250, "zorv [error]: main10 profile not compatible with i444 input chroma subsampling.\n" },
    { "main12-intra", 2, -1, 1, "zorv [error]: main12-intra profile not compatible with i422 input chroma subsampling.\n" },
    { "msp", 1, 0, 1, "" },
    { "mainstillpicture", 0, -1, 1, "zorv [error]: mainstillpicture profile not compatible with i400 input chroma subsampling.\n" },
    { "main422-10", 2, 0, 250, "" },
    { "main422-12-intra", 1, 0, 1, "" },
    { "main422-10", 3, -1, 250, "zorv [error]: main422-10 profile not compatible with i444 input chroma subsampling.\n" },
    { "main444-8", 0, 0, 250, "" },
    { "main444-16-stillpicture", 3, 0, 250, "" },
    { "main444-intra", 2, 0, 1, "" },
    { "Main", 1, -1, 250, "zorv [error]: unknown profile <Main>\n" },
    { "-intra", 1, -1, 250, "zorv [error]: unknown profile <-intra>\n" },
    { "main10 ", 1, -1, 250, "zorv [error]: unknown profile <main10 >\n" },
};

// Holds no state; the colour space comes from the row and the rest from validParam.
class ApplyProfile : public testing::TestWithParam<ProfileCase> {};

} // namespace

TEST_P(ApplyProfile, ChecksTheColourSpace)
{
    const ProfileCase& c = GetParam();
    zorv_param p = validParam();
    p.inputCsp = c.csp;
    int result = 0;
    // The lambda stores the return value in result while the error text is captured, so one call
    // yields both.
    std::string log = stderrOf([&] { result = zorv_param_apply_profile(&p, c.profile); });
    EXPECT_EQ(c.result, result) << c.profile;
    // Checked for refused rows too, since the interval may have changed before the refusal.
    EXPECT_EQ(c.keyint, p.keyint) << c.profile;
    EXPECT_EQ(c.log, log) << c.profile;
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyProfile, testing::ValuesIn(profileCases));

// A null profile name or null parameters count as nothing to do and return 0, not an error.
TEST(Level, ApplyProfileWithoutArgumentsAccepts)
{
    zorv_param p = validParam();
    EXPECT_EQ(0, zorv_param_apply_profile(&p, nullptr));
    EXPECT_EQ(0, zorv_param_apply_profile(nullptr, "main"));
    // Still the default interval: neither call had both a profile name and parameters to apply it
    // to.
    EXPECT_EQ(250, p.keyint);
}
