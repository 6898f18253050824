// Encoder::configure on records that passed validation: every reconciliation
// rule with its exact messages, the padding to the CU grid and the derived
// CTU geometry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/common.h"
#include "zorv/encoder/encoder.h"

using namespace zorv;
using zorv_test::stderrOf;
using zorv_test::validParam;

namespace {

// The text must bring its own line end, because the log is compared exactly. The multi-pass
// message in MultiPassOptionsNeedMultiPass is expected without one, so it is written without "\n".
std::string W(const char* text) { return std::string("zorv [warning]: ") + text; }
// The prefix is expected once per message, not once per line: the five-line HDR recommendation
// below is a single call, and its continuation lines begin with spaces.
std::string E(const char* text) { return std::string("zorv [error]: ") + text; }

// One row of the table. Both callbacks are plain function pointers, so the lambdas in the rows
// cannot capture anything; what they need must come in through their arguments.
struct ConfigureCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made only of
    // letters, digits and underscores.
    const char* name;
    // Changes a fresh base record just before configure runs. Validation is not repeated after it,
    // so a row has to keep its values acceptable by itself.
    void (*setup)(zorv_param& p);
    // The whole expected stderr output, not an excerpt. An empty string demands silence, and the
    // order of the joined messages is the order in which configure must apply its rules.
    std::string log;
    // Runs after configure, also when the log did not match, since the log is tested with EXPECT
    // rather than ASSERT.
    void (*check)(const zorv_param& p, const Encoder& enc);
};

// The defaults at 1920x1080, 25 fps, with the metric and HDR switches quiet.
zorv_param baseParam()
{
    zorv_param p = validParam();
    return p;
}

// Several rows sit on either side of a limit. With strict CBR, a clip of 50 frames raises the
// lookahead to 50, while 51 frames leave it at 20. For slices, 1080 lines give 17 rows of 64, so
// 20 slices fall to the fixed cap of 15; 720 lines give 12 rows, so 13 slices fall to 12. Moving a
// limit means changing both rows of its pair.
const ConfigureCase kCases[] = {
    { "DefaultsNeedNoMessage", [](zorv_param&) {}, "",
      [](const zorv_param& p, const Encoder& enc) {
          EXPECT_EQ(p.minKeyint, 25);   // min(frame rate, keyint / 10)
          // The delay is 2 with B frames and the B pyramid, 1 with B frames alone and 0 without B
          // frames; later rows cover the two lower values.
          EXPECT_EQ(enc.bframeDelay, 2);
          EXPECT_EQ(p.qgSize, 32u);
          // The default minimum CU is 8, and 1920 = 240 * 8 and 1080 = 135 * 8, so nothing is
          // padded and no cropping is needed.
          EXPECT_FALSE(enc.conformanceWindow.enabled);
      } },
    { "InfiniteKeyintTurnsScenecutOff", [](zorv_param& p) { p.keyint = -1; }, "",
      [](const zorv_param& p, const Encoder&) {
          // The -1 must be replaced before the minimum is derived: 2147483647 / 10 is far above
          // 25, so the frame rate wins, while -1 / 10 would give 0.
          EXPECT_EQ(p.keyint, 2147483647);
          EXPECT_EQ(p.scenecut, 0);
          EXPECT_EQ(p.minKeyint, 25);
      } },
    { "KeyintOneIsAllIntra", [](zorv_param& p) { p.keyint = 1; p.intraRefresh = 1; p.weightb = 1; p.ref = 3; }, "",
      [](const zorv_param& p, const Encoder& enc) {
          EXPECT_EQ(p.keyint, 1);
          EXPECT_EQ(p.bframes, 0);
          EXPECT_EQ(p.bAdapt, 0);
          EXPECT_EQ(p.openGop, 0);
          // The lookahead goes to 0 and CU-tree goes off, yet the log is empty. CU-tree must
          // therefore be cleared before the rule that warns about CU-tree without lookahead is
          // reached.
          EXPECT_EQ(p.rcLookahead, 0);
          // The setup turned this on. It has to be dropped before the intra-refresh rules, which
          // would otherwise print their warnings about references and open GOP.
          EXPECT_EQ(p.intraRefresh, 0);
          EXPECT_EQ(p.scenecut, 0);
          EXPECT_EQ(p.repeatHeaders, 1);
          EXPECT_EQ(p.cutree, 0);
          EXPECT_EQ(p.weightp, 0);
          EXPECT_EQ(p.weightb, 0);
          // Lowered from the 3 of the setup, so the row proves a change and not just a default.
          // The same holds for weightb and intraRefresh.
          EXPECT_EQ(p.ref, 1);
          // The usual formula would give 1 / 10 = 0 here; the result must still be 1.
          EXPECT_EQ(p.minKeyint, 1);
          EXPECT_EQ(p.bPyramid, 0);
          EXPECT_EQ(enc.bframeDelay, 0);
      } },
    { "LowRdLevelsDropTheirTools",
      [](zorv_param& p) { p.rd = 1; p.cuLossless = 1; p.tskip = 1; p.tskipFast = 1; p.pmode = 1; p.rect = 1; p.amp = 1; },
      W("--cu-lossless disabled, requires --rdlevel 3 or higher\n") +
          W("--tskip disabled, requires --rdlevel 3 or higher\n") +
          W("--pmode disabled, requires --rdlevel 2 or higher\n") +
          W("--rect disabled, requires --rdlevel 2 or higher\n"),
      [](const zorv_param& p, const Encoder&) {
          // All six were set to 1, so a zero sum shows that each was cleared. Only four messages
          // are expected: tskipFast goes silently with tskip, and amp with rect.
          EXPECT_EQ(p.cuLossless + p.tskip + p.tskipFast + p.pmode + p.rect + p.amp, 0);
          // The default strength is 2.0, as the next row shows at level 2. Level 1 clears it
          // without a message.
          EXPECT_EQ(p.psyRd, 0.0);
      } },
    { "RdTwoKeepsRectAndPsy", [](zorv_param& p) { p.rd = 2; p.rect = 1; p.amp = 1; },
      "", [](const zorv_param& p, const Encoder&) {
          // Level 2 is the lowest that keeps these tools, so this row guards against the
          // comparison with 2 becoming strict.
          EXPECT_EQ(p.rect, 1);
          EXPECT_EQ(p.amp, 1);
          EXPECT_EQ(p.psyRd, 2.0);
      } },
    { "NoRectNoAmpAndNoRdoqNoPsyRdoq", [](zorv_param& p) { p.amp = 1; p.rdoqLevel = 0; p.psyRdoq = 1.0; },
      "", [](const zorv_param& p, const Encoder&) {
          // Asymmetric partitions depend on rect, which this setup leaves off. In the same way
          // psyRdoq has no effect to keep once rdoqLevel is 0. Neither drop is announced.
          EXPECT_EQ(p.amp, 0);
          EXPECT_EQ(p.psyRdoq, 0.0);
      } },
    { "PsyAt444RaisesChromaOffsets", [](zorv_param& p) { p.inputCsp = 3; p.cbqpoffs = 1; p.crqpoffs = -2; }, "",
      [](const zorv_param& p, const Encoder&) {
          // Both offsets rise by 6 because psyRd is on by default: 1 + 6 = 7 and -2 + 6 = 4. The
          // shift is added to the caller's value and does not replace it.
          EXPECT_EQ(p.cbqpoffs, 7);
          EXPECT_EQ(p.crqpoffs, 4);
      } },
    { "LosslessCodesConstantQpFour", [](zorv_param& p) { p.lossless = 1; p.psnr = 1; p.ssim = 1; p.bitrate = 500; }, "",
      [](const zorv_param& p, const Encoder&) {
          // The requested bitrate of 500 does not keep rate control in a bitrate mode; lossless
          // overrides it and the bitrate itself is cleared below.
          EXPECT_EQ(p.rc, ZORV_RC_CQP);
          EXPECT_EQ(p.qp, 4);
          // PSNR and SSIM must be cleared before the metric checks, or the expected log would hold
          // the warnings about measuring with psy on.
          EXPECT_EQ(p.psnr + p.ssim + p.bitrate + p.aqMode + p.cutree, 0);
          EXPECT_EQ(p.aqStrength, 0.0);
          // With AQ off the quantization group grows to the whole CTU, which is 64 by default.
          EXPECT_EQ(p.qgSize, 64u);
      } },
    { "CuTreeWithoutAqTurnsAqOnWithoutStrength", [](zorv_param& p) { p.aqMode = 0; }, "",
      [](const zorv_param& p, const Encoder&) {
          // CU-tree keeps the AQ mode switched on, while the zero strength stops AQ from adding
          // variation of its own. Clearing the mode here would take CU-tree's support away.
          EXPECT_EQ(p.aqMode, 1);
          EXPECT_EQ(p.aqStrength, 0.0);
          EXPECT_EQ(p.cutree, 1);
      } },
    { "CuTreeNeedsLookahead", [](zorv_param& p) { p.rcLookahead = 0; p.aqStrength = 0; },
      W("cuTree disabled, requires lookahead to be enabled\n"),
      [](const zorv_param& p, const Encoder&) {
          // This has to be settled before the AQ mode. Were CU-tree still on when AQ is examined,
          // the mode would be kept on for it, as in CuTreeWithoutAqTurnsAqOnWithoutStrength.
          EXPECT_EQ(p.cutree, 0);
          EXPECT_EQ(p.aqMode, 0);   // no strength and no CU-tree
          EXPECT_EQ(p.qgSize, 64u);
      } },
    { "CuTreeReadFromStatsKeepsWithoutLookahead", [](zorv_param& p) { p.rcLookahead = 0; p.statsRead = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.cutree, 1); } },
    { "MaxTuAndQgFollowASmallCtu", [](zorv_param& p) { p.ctu = 16; },
      W("Max TU size should be less than or equal to max CU size, setting max TU size = 16\n") +
          W("QGSize should be less than or equal to maxCUSize, setting QGSize = 16\n"),
      [](const zorv_param& p, const Encoder&) {
          EXPECT_EQ(p.maxTuSize, 16u);
          EXPECT_EQ(p.qgSize, 16u);
          // The derived values follow from the CTU size: log2(16) = 4, and one split leads from 16
          // down to the minimum CU of 8.
          EXPECT_EQ(p.ctuLog2Size, 4u);
          EXPECT_EQ(p.ctuDepth, 1u);
          // Counted down to 4x4 units instead of the minimum CU: 16 / 4 = 4 units a side, hence
          // depth 2 and 4 * 4 = 16 partitions.
          EXPECT_EQ(p.ctuUnitDepth, 2u);
          EXPECT_EQ(p.ctuPartitions, 16u);
      } },
    { "StrictCbrShortClipLooksAtEveryFrame", [](zorv_param& p) { p.totalFrames = 50; p.strictCbr = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.rcLookahead, 50); } },
    { "StrictCbrLongClipKeepsLookahead", [](zorv_param& p) { p.totalFrames = 51; p.strictCbr = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.rcLookahead, 20); } },
    { "IntraRefreshRefusesWhatItCannotCarry", [](zorv_param& p) { p.intraRefresh = 1; p.ref = 3; p.keyint = 10; },
      W("Max References > 1 + intra-refresh is not supported , setting max num references = 1\n") +
          W("B pyramid cannot be enabled when max references is 1, Disabling B pyramid\n") +
          W("Open Gop disabled, Intra Refresh is not compatible with openGop\n") +
          W("Scenecut is disabled when Intra Refresh is enabled\n") +
          W("Keyint value is very low.It leads to frequent intra refreshes, can be almost every frame.Prefered use "
            "case would be high keyint value or an API call to refresh when necessary\n"),
      [](const zorv_param& p, const Encoder& enc) {
          // The first step of a chain. Cutting the references from 3 to 1 is what makes the
          // pyramid impossible, so the pyramid warning must come second.
          EXPECT_EQ(p.ref, 1);
          EXPECT_EQ(p.bPyramid, 0);
          EXPECT_EQ(p.openGop, 0);
          // Intra refresh only warns about scenecut. The infinite and all-intra keyint cases above
          // really set it to 0.
          EXPECT_EQ(p.scenecut, 40);   // unchanged
          // Shows that the delay is computed after the pyramid was turned off; computed earlier it
          // would be 2.
          EXPECT_EQ(enc.bframeDelay, 1);
      } },
    { "IntraRefreshWithLongKeyintWarnsOnlyOfScenecut",
      [](zorv_param& p) { p.intraRefresh = 1; p.ref = 1; p.openGop = 0; p.keyint = 29; p.bframes = 0; },
      W("Scenecut is disabled when Intra Refresh is enabled\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.bPyramid, 0); } },
    { "InterlaceIsExperimental", [](zorv_param& p) { p.interlace = 1; },
      W("Support for interlaced video is experimental\n"), [](const zorv_param&, const Encoder&) {} },
    { "CrfMinAboveCrf", [](zorv_param& p) { p.crfMin = 30; }, W("CRF min must be less than CRF\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.crfMin, 0.0); } },
    { "AnalysisReuseRefusesPmodeCuTreeAndMultiPass",
      [](zorv_param& p) { p.analysisReuseMode = 1; p.pme = 1; p.multiPassOptDistortion = 1; },
      W("Analysis load/save options incompatible with pmode/pme, Disabling pmode/pme\n") +
          W("Analysis load/save options works only with cu-tree off, Disabling cu-tree\n") +
          W("Cannot use Analysis load/save option and multi-pass-opt-analysis/multi-pass-opt-distortion "
            "together,Disabling Analysis load/save and multi-pass-opt-analysis/multi-pass-opt-distortion\n"),
      [](const zorv_param& p, const Encoder&) {
          // The modes lose in both directions: analysis reuse first turns off pme and CU-tree,
          // then is itself turned off together with the multi-pass option. Because the last rule
          // comes late, the earlier two changes stay.
          EXPECT_EQ(p.pme + p.pmode + p.cutree + p.multiPassOptDistortion + p.analysisReuseMode, 0);
      } },
    { "ScaleFactorOneIsSilentlyNone", [](zorv_param& p) { p.scaleFactor = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.scaleFactor, 0); } },
    { "ScaleFactorNeedsReuseLevelTen", [](zorv_param& p) { p.scaleFactor = 2; p.analysisReuseMode = 1; p.cutree = 0; p.analysisReuseLevel = 9; },
      W("Input scaling works with analysis-reuse-mode, analysis-reuse-level 10. Disabling scale-factor.\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.scaleFactor, 0); } },
    { "RefinementsNeedLoadLevelTenAndScaling", [](zorv_param& p) { p.refineIntra = 1; p.refineInter = 1; p.refineMv = 1; },
      W("Intra refinement requires analysis load, analysis-reuse-level 10, scale factor. Disabling intra refine.\n") +
          W("Inter refinement requires analysis load, analysis-reuse-level 10, scale factor. Disabling inter "
            "refine.\n") +
          W("MV refinement requires analysis load, analysis-reuse-level 10, scale factor. Disabling MV refine.\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.refineIntra + p.refineInter + p.refineMv, 0); } },
    { "RefinementsOfAScaledLoadStay",
      [](zorv_param& p) {
          // Meets all the conditions named in the refinement warnings: a load (mode 2), reuse
          // level 10 and a scale factor. CU-tree is off beforehand because analysis reuse would
          // warn about it.
          p.analysisReuseMode = 2; p.analysisReuseLevel = 10; p.scaleFactor = 2; p.cutree = 0;
          // The inter depth of 2 keeps the separate limit-tu rule, which asks for a depth above 1,
          // from applying, so only the refinement rule can clear limitTu.
          p.refineIntra = 1; p.refineInter = 2; p.refineMv = 1; p.limitTu = 1; p.tuInterDepth = 2;
      },
      W("Inter refinement does not support limitTU. Disabling limitTU.\n") +
          W("MVs are recomputed when refine-inter >= 2. MV refinement not applicable. Disabling MV refine\n"),
      [](const zorv_param& p, const Encoder&) {
          EXPECT_EQ(p.refineIntra, 1);
          EXPECT_EQ(p.refineInter, 2);
          // Inter refinement at 2 recomputes the motion vectors, which leaves nothing for MV
          // refinement to work on. Intra and inter refinement stay as requested.
          EXPECT_EQ(p.refineMv, 0);
          EXPECT_EQ(p.limitTu, 0u);
          EXPECT_EQ(p.scaleFactor, 2);
      } },
    { "MultiPassAnalysisRefusesPmode",
      [](zorv_param& p) { p.multiPassOptAnalysis = 1; p.pmode = 1; p.statsWrite = 1; },
      W("multi-pass-opt-analysis/multi-pass-opt-distortion incompatible with pmode/pme, Disabling pmode/pme\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.pmode, 0); EXPECT_EQ(p.multiPassOptAnalysis, 1); } },
    { "RcGrainDropsAqAndCuTree", [](zorv_param& p) { p.rcGrain = 1; },
      W("Rc Grain removes qp fluctuations caused by aq/cutree, Disabling aq,cu-tree\n"),
      [](const zorv_param& p, const Encoder&) {
          // AQ and CU-tree both vary the QP from block to block, which is what rcGrain has to
          // prevent. The group size then follows the AQ-off rule and becomes 64.
          EXPECT_EQ(p.cutree + p.aqMode, 0);
          EXPECT_EQ(p.qgSize, 64u);
      } },
    { "PmodeRefusesLimitRefsTwoAndUp", [](zorv_param& p) { p.pmode = 1; p.limitRefs = 2; },
      W("Limit reference options 2 and 3 are not supported with pmode. Disabling limit reference\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.limitRefs, 0u); } },
    { "TemporalLayersNeedBFrames", [](zorv_param& p) { p.temporalLayers = 1; p.bframes = 0; },
      W("B frames not enabled, temporal sublayer disabled\n"),
      [](const zorv_param& p, const Encoder& enc) { EXPECT_EQ(p.temporalLayers, 0); EXPECT_EQ(enc.bframeDelay, 0); } },
    { "BiasesBecomeFractionAndRange", [](zorv_param& p) { p.scenecutBias = 5; p.bframeBias = 150; p.bPyramid = 0; }, "",
      [](const zorv_param& p, const Encoder& enc) {
          // The option is given in percent and stored as a fraction, 5 / 100 = 0.05. Calling
          // configure twice on one record would divide again. The value is not exact in binary,
          // hence the tolerant comparison.
          EXPECT_DOUBLE_EQ(p.scenecutBias, 0.05);
          // The upper end of the range is 100. The lower end is -90, not -100, as the next row
          // shows with -120.
          EXPECT_EQ(p.bframeBias, 100);
          EXPECT_EQ(enc.bframeDelay, 1);
      } },
    { "NegativeBframeBiasClamps", [](zorv_param& p) { p.bframeBias = -120; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.bframeBias, -90); } },
    { "MetricsOffBelowInfo", [](zorv_param& p) { p.logLevel = ZORV_LOG_WARNING; p.psnr = 1; p.ssim = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.psnr + p.ssim, 0); } },
    { "PsnrWithPsy", [](zorv_param& p) { p.psnr = 1; p.ssim = 1; },
      W("--psnr used with psy on: results will be invalid!\n") +
          W("--tune psnr should be used if attempting to benchmark psnr!\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.psnr, 1); } },
    { "SsimWithPsyRdoq", [](zorv_param& p) { p.ssim = 1; p.psyRd = 0; p.psyRdoq = 1; p.rdoqLevel = 1; },
      W("--ssim used with psy on: results will be invalid!\n") +
          W("--tune ssim should be used if attempting to benchmark ssim!\n"),
      [](const zorv_param&, const Encoder&) {} },
    { "SsimWithAqOff", [](zorv_param& p) { p.ssim = 1; p.psyRd = 0; p.aqMode = 0; p.cutree = 0; },
      W("--ssim used with AQ off: results will be invalid!\n") +
          W("--tune ssim should be used if attempting to benchmark ssim!\n"),
      [](const zorv_param&, const Encoder&) {} },
    { "PsnrWithAqOn", [](zorv_param& p) { p.psnr = 1; p.psyRd = 0; },
      W("--psnr used with AQ on: results will be invalid!\n") +
          W("--tune psnr should be used if attempting to benchmark psnr!\n"),
      [](const zorv_param&, const Encoder&) {} },
    { "SsimWithAqOnIsFine", [](zorv_param& p) { p.ssim = 1; p.psyRd = 0; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.ssim, 1); } },
    { "SeaSearchRefusesParallelModes", [](zorv_param& p) { p.me = 4; p.pme = 1; },
      W("Disabling pme and pmode: --pme and --pmode cannot be used with SEA motion search!\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.pme, 0); } },
    { "MultiPassAnalysisDoesNotRead",
      [](zorv_param& p) { p.statsWrite = 1; p.statsRead = 1; p.multiPassOptAnalysis = 1; },
      W("--multi-pass-opt-analysis doesn't support refining analysis through multiple-passes; it only reuses "
        "analysis from the second-to-last pass to the last pass.Disabling reading\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.statsRead, 0); EXPECT_EQ(p.multiPassOptAnalysis, 1); } },
    { "MultiPassOptionsNeedMultiPass", [](zorv_param& p) { p.multiPassOptDistortion = 1; },
      W("analysis-multi-pass/distortion is enabled only when rc multi pass is enabled. Disabling "
        "multi-pass-opt-analysis and multi-pass-opt-distortion"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.multiPassOptDistortion, 0); } },
    { "SaoAndTskipSubOptionsFollowTheirTool",
      [](zorv_param& p) { p.sao = 0; p.saoNonDeblock = 1; p.limitSao = 1; p.tskipFast = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.saoNonDeblock + p.limitSao + p.tskipFast, 0); } },
    { "SaoKeepsItsSubOptions", [](zorv_param& p) { p.saoNonDeblock = 1; p.limitSao = 1; p.tskip = 1; p.tskipFast = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.saoNonDeblock + p.limitSao + p.tskipFast, 3); } },
    { "SizePaddedToTheCuGrid", [](zorv_param& p) { p.inputWidth = 100; p.inputHeight = 60; }, "",
      [](const zorv_param& p, const Encoder& enc) {
          // 100 % 8 = 4, so 8 - 4 = 4 columns are added; 60 % 8 = 4 likewise adds 4 rows. The
          // record itself is changed, so later readers see the padded size.
          EXPECT_EQ(p.inputWidth, 104);
          EXPECT_EQ(p.inputHeight, 64);
          EXPECT_TRUE(enc.conformanceWindow.enabled);
          // The window keeps the amount of padding so that a decoder can crop back to 100x60.
          // Padding is added only on the right and at the bottom, so the other two offsets stay 0.
          EXPECT_EQ(enc.conformanceWindow.rightOffset, 4);
          EXPECT_EQ(enc.conformanceWindow.bottomOffset, 4);
          EXPECT_EQ(enc.conformanceWindow.leftOffset + enc.conformanceWindow.topOffset, 0);
      } },
    { "HalfScaledLoadPadsTheHalfSize",
      [](zorv_param& p) {
          p.inputWidth = 100; p.inputHeight = 100; p.minCuSize = 16;
          // Without these settings the scale factor would be reset to 0, or a warning would spoil
          // the empty log, and the plain padding rule would be tested instead.
          p.scaleFactor = 2; p.analysisReuseMode = 2; p.analysisReuseLevel = 10; p.cutree = 0;
      },
      "", [](const zorv_param& p, const Encoder& enc) {
          // The half size must fit the grid too: 50 % 16 = 2 needs 14 more, doubled to 28, giving
          // 128 whose half is 64. Plain padding would stop at 112, whose half of 56 is not a
          // multiple of 16.
          EXPECT_EQ(p.inputWidth, 100 + 2 * (16 - 50 % 16));
          EXPECT_EQ(enc.conformanceWindow.rightOffset, 28);
          EXPECT_EQ(enc.conformanceWindow.bottomOffset, 28);
          // Two splits lead from the CTU of 64 down to the minimum CU of 16.
          EXPECT_EQ(p.ctuDepth, 2u);
      } },
    { "RdRefineDeltaQpAndLimitTuNeedTheirSettings",
      [](zorv_param& p) { p.rdRefine = 1; p.optCuDeltaQp = 1; p.limitTu = 2; },
      W("--rd-refine disabled, requires RD level > 4 and adaptive quant\n") +
          W("--opt-cu-delta-qp disabled, requires RD level > 4\n") +
          W("limit-tu disabled, requires tu-inter-depth > 1\n"),
      [](const zorv_param& p, const Encoder&) {
          // The default RD level is not above 4, so both options fail on the level alone, although
          // AQ is on. The row after this one raises it to 5 and keeps both.
          EXPECT_EQ(p.rdRefine + p.optCuDeltaQp, 0);
          EXPECT_EQ(p.limitTu, 0u);
      } },
    { "RdRefineStaysAtRdFiveWithAq", [](zorv_param& p) { p.rd = 5; p.rdRefine = 1; p.optCuDeltaQp = 1; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.rdRefine + p.optCuDeltaQp, 2); } },
    { "QgSizeRaisedToTheMinimum", [](zorv_param& p) { p.qgSize = 8; p.minCuSize = 16; },
      W("QGSize should be greater than or equal to 8 and minCUSize, setting QGSize = 16\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.qgSize, 16u); } },
    { "QgSizeOfVbvWithoutAq",
      [](zorv_param& p) { p.aqMode = 0; p.cutree = 0; p.aqStrength = 0; p.vbvBufsize = 1000; p.vbvMaxrate = 1000; p.qgSize = 4; },
      W("QGSize should be greater than or equal to 8 and minCUSize, setting QGSize = 8\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.qgSize, 8u); } },
    { "DynamicRdNeedsVbvAndAq", [](zorv_param& p) { p.dynamicRd = 2; },
      W("Dynamic-rd disabled, requires RD <= 4, VBV and aq-mode enabled\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.dynamicRd, 0.0); } },
    { "DynamicRdStaysWithVbvAndAq", [](zorv_param& p) { p.dynamicRd = 2; p.vbvBufsize = 1000; p.vbvMaxrate = 1000; }, "",
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.dynamicRd, 2.0); } },
    { "DynamicHdrInfoIsNotBuiltIn", [](zorv_param& p) { p.dhdr10Info = strdup("meta.json"); p.dhdr10Opt = 1; },
      W("--dhdr10-info disabled. Enable HDR10_PLUS in cmake.\n"),
      [](const zorv_param& p, const Encoder&) {
          EXPECT_EQ(p.dhdr10Info, nullptr);
          EXPECT_EQ(p.dhdr10Opt, 1);   // only the else branch clears it
          // Compare HdrSeiRepeatsHeaders, where the HDR switch does turn the headers on. Here the
          // metadata was dropped, so there is nothing to repeat them for.
          EXPECT_EQ(p.repeatHeaders, 0);
      } },
    { "DynamicHdrOptNeedsInfo", [](zorv_param& p) { p.dhdr10Opt = 1; },
      W("Disabling dhdr10-opt. dhdr10-info must be enabled.\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.dhdr10Opt, 0); } },
    { "UhdBdAtTheWrongSizeIsDisabledButKeepsItsChanges",
      [](zorv_param& p) { p.uhdBd = 1; p.inputWidth = 1280; p.inputHeight = 720; p.levelIdc = 41; p.ref = 8; p.intraRefresh = 1; p.temporalLayers = 1; p.highTier = 0; },
      W("Max References > 1 + intra-refresh is not supported , setting max num references = 1\n") +
          W("B pyramid cannot be enabled when max references is 1, Disabling B pyramid\n") +
          W("Open Gop disabled, Intra Refresh is not compatible with openGop\n") +
          W("Scenecut is disabled when Intra Refresh is enabled\n") +
          W("uhd-bd: Wrong level specified, UHD Bluray mandates Level 5.1\n") +
          W("uhd-bd: Turning on high tier\n") + W("uhd-bd: Turning on repeat-headers\n") +
          W("uhd-bd: turning off intra-refresh\n") + W("uhd-bd: keyframeMin is always 1\n") +
          W("uhd-bd: reducing keyframeMax to 25\n") + W("uhd-bd: Turning off temporal layering\n") +
          E("uhd-bd: colour primaries should be either BT.709 or BT.2020\n") +
          E("uhd-bd: transfer characteristics supported are BT.709, BT.2020-10 or SMPTE ST.2084\n") +
          E("uhd-bd: matrix coeffs supported are either BT.709 or BT.2020\n") +
          E("uhd-bd: Supported resolutions are 1920x1080 and 3840x2160\n") + E("uhd-bd: Disabled\n"),
      [](const zorv_param& p, const Encoder&) {
          // The resolution and colour errors are found only after the other adjustments were made.
          // Failing them clears the switch but rolls nothing back, which the remaining checks
          // confirm.
          EXPECT_EQ(p.uhdBd, 0);
          EXPECT_EQ(p.aud, 1);
          EXPECT_EQ(p.hrd, 1);
          EXPECT_EQ(p.sar, 1);
          EXPECT_EQ(p.levelIdc, 51);
          EXPECT_EQ(p.highTier, 1);
          EXPECT_EQ(p.repeatHeaders, 1);
          EXPECT_EQ(p.minKeyint, 1);
          // One second of video at 25 fps is the longest distance allowed between keyframes.
          EXPECT_EQ(p.keyint, 25);
          // Cleared here only after the general intra-refresh rules ran. They had already cut the
          // references from 8 to 1, so no message about reducing references to 6 appears.
          EXPECT_EQ(p.intraRefresh, 0);
          EXPECT_EQ(p.temporalLayers, 0);
      } },
    { "UhdBdWithBt2020AtUhd",
      [](zorv_param& p) {
          p.uhdBd = 1; p.inputWidth = 3840; p.inputHeight = 2160; p.colorprim = 9; p.transfer = 16; p.colormatrix = 9;
          // Open GOP, minimum keyint, headers and tier are preset to what the rules demand, which
          // keeps them quiet. Only the keyint and the 7 references are left to correct.
          p.openGop = 0; p.ref = 7; p.fpsNum = 60000; p.fpsDenom = 1001; p.minKeyint = 1; p.repeatHeaders = 1; p.highTier = 1;
      },
      W("uhd-bd: reducing keyframeMax to 60\n") + W("uhd-bd: reducing references to 6\n"),
      [](const zorv_param& p, const Encoder&) {
          EXPECT_EQ(p.uhdBd, 1);
          // 60000 / 1001 is about 59.94, so the rate must not be truncated, which would give 59.
          EXPECT_EQ(p.keyint, 60);
          EXPECT_EQ(p.ref, 6);
          // The setup does not touch the chroma location and no message mentions it, so these
          // three checks alone pin it.
          EXPECT_EQ(p.chromaloc, 1);
          EXPECT_EQ(p.chromalocTop, 2);
          EXPECT_EQ(p.chromalocBottom, 2);
      } },
    { "CuStatsIsDeprecated", [](zorv_param& p) { p.cuStats = 1; }, W("--cu-stats option is now deprecated\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.cuStats, 1); } },
    { "PocLsbAtLeastFour", [](zorv_param& p) { p.log2MaxPocLsb = 3; },
      W("maximum of the picture order count can not be less than 4\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.log2MaxPocLsb, 4u); } },
    { "AtLeastOneSlice", [](zorv_param& p) { p.slices = 0; }, W("maxSlices can not be less than 1, force set to 1\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.slices, 1u); } },
    { "AtMostFifteenSlices", [](zorv_param& p) { p.slices = 20; },
      W("maxSlices can not be more than min(rows, MAX_NAL_UNITS-1), force set to 15\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.slices, 15u); } },
    { "AtMostOneSlicePerRow", [](zorv_param& p) { p.inputHeight = 720; p.slices = 13; },
      W("maxSlices can not be more than min(rows, MAX_NAL_UNITS-1), force set to 12\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.slices, 12u); } },
    { "HdrOptNeedsTenBitBt2020",
      [](zorv_param& p) { p.hdrOpt = 1; p.colorprim = 9; p.transfer = 16; p.colormatrix = 9; },
      E("Recommended Settings for HDR: colour primaries should be BT.2020,\n"
        "                                            transfer characteristics should be SMPTE ST.2084,\n"
        "                                            matrix coeffs should be BT.2020,\n"
        "                                            the input video should be 10 bit 4:2:0\n"
        "                                            Disabling offset tuning for HDR videos\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.hdrOpt, 0); EXPECT_EQ(p.repeatHeaders, 0); } },
    { "HdrSeiRepeatsHeaders", [](zorv_param& p) { p.hdr = 1; },
      W("Turning on repeat-headers for HDR compatibility\n"),
      [](const zorv_param& p, const Encoder&) { EXPECT_EQ(p.repeatHeaders, 1); } },
    { "DerivedGeometryOfSmallCus", [](zorv_param& p) { p.ctu = 32; p.maxTuSize = 32; p.qgSize = 16; }, "",
      [](const zorv_param& p, const Encoder&) {
          // For a CTU of 32: log2 is 5, two splits reach the minimum CU of 8, three reach 4x4
          // units, and 8 * 8 = 64 partitions result. The TU size of 32 equals the CTU and so
          // passes without a warning.
          EXPECT_EQ(p.ctuLog2Size, 5u);
          EXPECT_EQ(p.ctuDepth, 2u);
          EXPECT_EQ(p.ctuUnitDepth, 3u);
          EXPECT_EQ(p.ctuPartitions, 64u);
      } },
};

// Holds no state of its own; everything a case needs comes from its table row.
class EncoderConfigure : public testing::TestWithParam<ConfigureCase> {};

TEST_P(EncoderConfigure, AppliesTheRulesWithTheirMessages)
{
    const ConfigureCase& c = GetParam();
    // Declared before the encoder so that it is destroyed after it: the encoder keeps a pointer to
    // this record.
    zorv_param p = baseParam();
    c.setup(p);
    Encoder enc;
    // The capture is by reference, so the changes configure makes reach the checks below. Only
    // output written during this call is compared; the setup has already run.
    std::string log = stderrOf([&] { enc.configure(&p); });
    EXPECT_EQ(log, c.log);
    // The encoder must adopt the caller's record and not a copy, since the rows read the adjusted
    // values from p.
    EXPECT_EQ(enc.param, &p);
    c.check(p, enc);
    // Has to come after the check, which still reads the pointer. Passing null is allowed, which
    // covers the row where configure has cleared it.
    free(p.dhdr10Info);
}

// The generator replaces the default numeric suffix by the row's name, so a failing rule is
// readable in the report and can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Rules, EncoderConfigure, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConfigureCase>& info) { return std::string(info.param.name); });

// Covers the constructor alone, without configure, so the values seen here are the starting state
// that configure builds on.
TEST(EncoderConstruct, StartsEmptyWithTheHrdDefaults)
{
    Encoder enc;
    // Picture order counts start at 0, so -1 means that no picture has been taken yet.
    EXPECT_EQ(enc.lastPoc, -1);
    // A factor of 1 leaves chroma costs unscaled.
    EXPECT_EQ(enc.chromaCbScale, 1.0);
    EXPECT_EQ(enc.chromaCrScale, 1.0);
    EXPECT_FALSE(enc.aborted);
    EXPECT_EQ(enc.poolCount, 0);
    EXPECT_EQ(enc.threadPools, nullptr);
    EXPECT_EQ(enc.emergencyOffsets, nullptr);
    // Walks the whole array, so a slot left uninitialized is caught wherever it is.
    for (FrameEncoder* fe : enc.frameEncoders)
        EXPECT_EQ(fe, nullptr);
    const HRDInfo& hrd = enc.sps.vui.hrdParameters;
    EXPECT_EQ(hrd.bitRateScale + hrd.cpbSizeScale + hrd.bitRateValue + hrd.cpbSizeValue, 0u);
    // The three lengths start at 1, not 0, because the HEVC syntax codes each as length minus 1,
    // and 0 could not be expressed.
    EXPECT_EQ(hrd.initialCpbRemovalDelayLength, 1u);
    EXPECT_EQ(hrd.cpbRemovalDelayLength, 1u);
    EXPECT_EQ(hrd.dpbOutputDelayLength, 1u);
    EXPECT_FALSE(hrd.cbrFlag);
    EXPECT_EQ(enc.sps.numShortTermRps, 0);
}

} // namespace
