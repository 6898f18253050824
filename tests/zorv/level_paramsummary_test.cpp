/*
 * Pins the wording of the two texts built from a zorv_param: the one-line options string from
 * zorv_param2string and the multi-line summary that zorv_print_params writes to stderr. For both,
 * exact comparisons cover the defaults and the "slower" preset, and tables of small setting
 * changes then look for fragments that must or must not appear. Table rows start from one shared
 * default parameter set and change it through a setup function before the text is made. Summary
 * tests first convert the parameters to the encoder's reconciled form, while option tests pass
 * them as they are.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/common.h"
#include "zorv/common/paramsummary.h"

using namespace zorv;
using zorv_test::defaultParam;
using zorv_test::stderrOf;

namespace {

// Copies the C string into a std::string and releases it with zorv_free, so callers own nothing. A
// null result is recorded as a failure and becomes an empty text. EXPECT is used because gtest's
// ASSERT macros return without a value, which a function returning std::string cannot do.
std::string optionsOf(zorv_param& p, int padx = 0, int pady = 0)
{
    char* s = zorv_param2string(&p, padx, pady);
    EXPECT_NE(nullptr, s);
    std::string text = s ? s : "";
    zorv_free(s);
    return text;
}

// The encoder prints its reconciled copy, where the bias is a fraction.
zorv_param reconciled(zorv_param p)
{
    // The default bias of 5.00 becomes 0.05 here, and the summary is expected to show 5.00 again.
    // Without this step the summary tests would feed the printer a value a hundred times too
    // large.
    p.scenecutBias *= 0.01;
    return p;
}

// Takes the parameters by value, so printing works on a private copy. The lambda runs inside
// stderrOf, which returns what was written to stderr meanwhile.
std::string summaryOf(zorv_param p)
{
    return stderrOf([&] { zorv_print_params(&p); });
}

bool contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// Expected text for defaultOptionsParam with a pady of 8. Names after the first carry a leading
// space, and the long-text test relies on that when it searches for anchors: " log-level=2" with
// its space cannot match inside "csv-log-level=2".
const char* const defaultOptions =
    "cpuid=0 frame-threads=0 wpp no-pmode no-pme no-psnr no-ssim log-level=2"
    " bitdepth=8 input-csp=1 fps=25/1 input-res=1920x1080 interlace=0 total-frames=0 level-idc=0 high-tier=1"
    " uhd-bd=0 ref=3 no-allow-non-conformance no-repeat-headers annexb no-aud no-hrd info hash=0"
    " no-temporal-layers open-gop min-keyint=0 keyint=250 bframes=4 b-adapt=2 b-pyramid bframe-bias=0"
    " rc-lookahead=20 lookahead-slices=8 scenecut=40 no-intra-refresh ctu=64 min-cu-size=8 no-rect no-amp"
    " max-tu-size=32 tu-inter-depth=1 tu-intra-depth=1 limit-tu=0 rdoq-level=0 dynamic-rd=0.00 no-ssim-rd"
    " signhide no-tskip nr-intra=0 nr-inter=0 no-constrained-intra strong-intra-smoothing max-merge=2"
    " limit-refs=3 no-limit-modes me=1 subme=2 merange=57 temporal-mvp weightp no-weightb no-analyze-src-pics"
    " deblock=0:0 sao no-sao-non-deblock rd=3 no-early-skip rskip no-fast-intra no-tskip-fast no-cu-lossless"
    " no-b-intra no-splitrd-skip rdpenalty=0 psy-rd=2.00 psy-rdoq=0.00 no-rd-refine analysis-reuse-mode=0"
    " no-lossless cbqpoffs=0 crqpoffs=0 rc=crf crf=28.0 qcomp=0.60 qpstep=4 stats-write=0 stats-read=0"
    " ipratio=1.40 pbratio=1.30 aq-mode=1 aq-strength=1.00 cutree zone-count=0 no-strict-cbr qg-size=32"
    " no-rc-grain qpmax=69 qpmin=0 no-const-vbv sar=0 overscan=0 videoformat=5 range=0 colorprim=2 transfer=2"
    " colormatrix=2 chromaloc=0 display-window=0 max-cll=0,0 min-luma=0 max-luma=255 log2-max-poc-lsb=8"
    " vui-timing-info vui-hrd-info slices=1 opt-qp-pps opt-ref-list-length-pps no-multi-pass-opt-rps"
    " scenecut-bias=5.00 no-opt-cu-delta-qp no-aq-motion no-hdr no-hdr-opt no-dhdr10-opt"
    " analysis-reuse-level=5 scale-factor=0 refine-intra=0 refine-inter=0 refine-mv=0 no-limit-sao ctu-info=0";

// The height is the padded one, 1088 = 1080 + 8. Callers that expect input-res=1920x1080 must
// therefore pass a pady of 8 to optionsOf.
zorv_param defaultOptionsParam()
{
    zorv_param p = defaultParam();
    p.inputWidth = 1920;
    p.inputHeight = 1088;
    p.fpsNum = 25;
    p.fpsDenom = 1;
    return p;
}

} // namespace

TEST(OptionsString, DefaultsGiveTheExactText)
{
    zorv_param p = defaultOptionsParam();
    // The padding is subtracted before printing: 1920 - 0 by 1088 - 8 gives input-res=1920x1080.
    EXPECT_EQ(defaultOptions, optionsOf(p, 0, 8));
}

TEST(OptionsString, SlowerPresetGivesTheExactText)
{
    zorv_param p;
    // The rest of the test depends on the values the preset call fills in, so a failure ends it
    // here.
    ASSERT_EQ(0, zorv_param_default_preset(&p, "slower", nullptr));
    // The expected text begins with cpuid=0, so the field is set here and does not depend on what
    // the preset call leaves in it.
    p.cpuid = 0;
    p.inputWidth = 1280;
    p.inputHeight = 720;
    p.fpsNum = 50;
    p.fpsDenom = 1;
    // Both paddings are left at 0, so 1280x720 is printed unchanged. Boolean options switch by
    // losing their "no-" prefix, for example "no-rect no-amp" in the defaults is "rect amp" here.
    EXPECT_EQ(
        "cpuid=0 frame-threads=0 wpp no-pmode no-pme no-psnr no-ssim log-level=2"
        " bitdepth=8 input-csp=1 fps=50/1 input-res=1280x720 interlace=0 total-frames=0 level-idc=0 high-tier=1"
        " uhd-bd=0 ref=4 no-allow-non-conformance no-repeat-headers annexb no-aud no-hrd info hash=0"
        " no-temporal-layers open-gop min-keyint=0 keyint=250 bframes=8 b-adapt=2 b-pyramid bframe-bias=0"
        " rc-lookahead=30 lookahead-slices=4 scenecut=40 no-intra-refresh ctu=64 min-cu-size=8 rect amp"
        " max-tu-size=32 tu-inter-depth=2 tu-intra-depth=2 limit-tu=4 rdoq-level=2 dynamic-rd=0.00 no-ssim-rd"
        " signhide no-tskip nr-intra=0 nr-inter=0 no-constrained-intra strong-intra-smoothing max-merge=3"
        " limit-refs=2 limit-modes me=3 subme=3 merange=57 temporal-mvp weightp weightb no-analyze-src-pics"
        " deblock=0:0 sao no-sao-non-deblock rd=6 no-early-skip rskip no-fast-intra no-tskip-fast no-cu-lossless"
        " b-intra no-splitrd-skip rdpenalty=0 psy-rd=2.00 psy-rdoq=1.00 no-rd-refine analysis-reuse-mode=0"
        " no-lossless cbqpoffs=0 crqpoffs=0 rc=crf crf=28.0 qcomp=0.60 qpstep=4 stats-write=0 stats-read=0"
        " ipratio=1.40 pbratio=1.30 aq-mode=1 aq-strength=1.00 cutree zone-count=0 no-strict-cbr qg-size=32"
        " no-rc-grain qpmax=69 qpmin=0 no-const-vbv sar=0 overscan=0 videoformat=5 range=0 colorprim=2 transfer=2"
        " colormatrix=2 chromaloc=0 display-window=0 max-cll=0,0 min-luma=0 max-luma=255 log2-max-poc-lsb=8"
        " vui-timing-info vui-hrd-info slices=1 opt-qp-pps opt-ref-list-length-pps no-multi-pass-opt-rps"
        " scenecut-bias=5.00 no-opt-cu-delta-qp no-aq-motion no-hdr no-hdr-opt no-dhdr10-opt"
        " analysis-reuse-level=5 scale-factor=0 refine-intra=0 refine-inter=0 refine-mv=0 no-limit-sao ctu-info=0",
        optionsOf(p));
}

namespace {

// One change to the default options and its effect on the text. A fragment in present often spans
// several neighbouring options, so it checks their order and that nothing is printed between them,
// not just that they exist.
struct PieceCase
{
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Data they
    // point a parameter at has to be static or otherwise outlive the call.
    void (*setup)(zorv_param&);
    std::vector<const char*> present;
    // Left empty when a row has nothing to rule out; the loop over it then does nothing.
    std::vector<const char*> absent;
};

// The rate control rows show how the mode is derived: rc=0 with bitrate 5000 prints abr, and
// adding a vbvMaxrate equal to that bitrate turns it into cbr. Options that have no meaning in a
// mode disappear: constant QP drops qcomp, no B-frames drops pbratio, and QP 0 drops both ratios.
// In the CRF row crfMin 20.25 prints as 20.2, because the exact tie at one decimal goes to the
// even digit.
const PieceCase pieceCases[] =
{
    { "average bitrate", [](zorv_param& p) { p.rc = 0; p.bitrate = 5000; },
      { " cbqpoffs=0 crqpoffs=0 rc=abr bitrate=5000 qcomp=0.60 qpstep=4 stats-write=0 stats-read=0 ipratio=1.40 pbratio=1.30 aq-mode=1" },
      { " crf=" } },
    { "constant bitrate", [](zorv_param& p) { p.rc = 0; p.bitrate = 5000; p.vbvMaxrate = 5000; p.vbvBufsize = 10000; },
      { " rc=cbr bitrate=5000 qcomp=0.60 qpstep=4 stats-write=0 stats-read=0"
        " vbv-maxrate=5000 vbv-bufsize=10000 vbv-init=0.9 ipratio=1.40" },
      { " crf-max=" } },
    { "CRF with VBV", [](zorv_param& p) { p.vbvMaxrate = 5000; p.vbvBufsize = 10000; p.crfMax = 30; p.crfMin = 20.25; },
      { " rc=crf crf=28.0 qcomp=0.60 qpstep=4 stats-write=0 stats-read=0"
        " vbv-maxrate=5000 vbv-bufsize=10000 vbv-init=0.9 crf-max=30.0 crf-min=20.2 ipratio=1.40 pbratio=1.30" },
      {} },
    { "constant QP", [](zorv_param& p) { p.rc = 1; p.qp = 22; p.bframes = 0; },
      { " crqpoffs=0 rc=cqp qp=22 ipratio=1.40 aq-mode=1" },
      { "qcomp=", "pbratio=" } },
    { "constant QP 0 has no ratios", [](zorv_param& p) { p.rc = 1; p.qp = 0; },
      { " rc=cqp qp=0 aq-mode=1" },
      { "ipratio=", "pbratio=" } },
    { "second pass", [](zorv_param& p) { p.statsRead = 2; },
      { " stats-write=0 stats-read=2 cplxblur=20.0 qblur=0.5 ipratio=" },
      { "slow-firstpass" } },
    { "first pass", [](zorv_param& p) { p.statsWrite = 1; p.slowFirstpass = 0; },
      { " stats-write=1 stats-read=0 no-slow-firstpass ipratio=" },
      { "cplxblur" } },
    { "deblocking offsets", [](zorv_param& p) { p.deblockTcOffset = -2; p.deblockBetaOffset = 1; },
      { " no-analyze-src-pics deblock=-2:1 sao" }, {} },
    { "deblocking off", [](zorv_param& p) { p.deblock = 0; p.deblockTcOffset = -2; },
      { " no-analyze-src-pics no-deblock sao" }, { "deblock=" } },
    { "explicit aspect ratio", [](zorv_param& p) { p.sar = 255; p.sarWidth = 16; p.sarHeight = 9; },
      { " no-const-vbv sar=255 sar-width : sar-height=16:9 overscan=0" }, {} },
    { "overscan, chroma location and display window",
      [](zorv_param& p) {
          p.overscan = 1; p.overscanCrop = 1; p.chromaloc = 1; p.chromalocTop = 2; p.chromalocBottom = 3;
          // Four different values tell the sides apart. The text lists left, top, right, bottom,
          // so the numbers must read 1, 3, 2, 4, and a swapped pair would show.
          p.displayWindow = 1; p.displayWindowLeft = 1; p.displayWindowRight = 2; p.displayWindowTop = 3; p.displayWindowBottom = 4; },
      { " overscan=1 overscan-crop=1 videoformat=5 range=0 colorprim=2 transfer=2 colormatrix=2 chromaloc=1"
        " chromaloc-top=2 chromaloc-bottom=3 display-window=1 left=1 top=3 right=2 bottom=4 max-cll=0,0" },
      {} },
    { "texts", [](zorv_param& p) {
          // Static, because the parameters keep pointers to these arrays and the text is built
          // only after the lambda has returned.
          static char pools[] = "4,4"; static char csv[] = "run.csv"; static char display[] = "G(1,2)B(3,4)R(5,6)WP(7,8)L(9,10)";
          p.numaPools = pools; p.csv = csv; p.csvLogLevel = 2; p.masterDisplay = display;
          // The first two values share one option and come out as max-cll=1000,400, while the luma
          // bounds are printed separately.
          p.maxCll = 1000; p.maxFall = 400; p.minLuma = 16; p.maxLuma = 235; },
      { "cpuid=0 frame-threads=0 numa-pools=4,4 wpp",
        " no-ssim log-level=2 csvfn=run.csv csv-log-level=2 bitdepth=8",
        " display-window=0 master-display=G(1,2)B(3,4)R(5,6)WP(7,8)L(9,10) max-cll=1000,400 min-luma=16 max-luma=235" },
      {} },
    { "zones", [](zorv_param& p) {
          // The third field chooses what a zone prints. With 1 the first zone gives qp=20 and its
          // factor is ignored; with 0 the second gives bitrate-factor=1.500000 and its QP is
          // ignored. The array is static because p.zones points to it after the lambda ends.
          static zorv_zone zones[2] = { { 0, 99, 1, 20, 0.0f }, { 100, 199, 0, 0, 1.5f } };
          p.zones = zones; p.zoneCount = 2; },
      { " cutree zone-count=2 zones: start-frame=0 end-frame=99 qp=20"
        " zones: start-frame=100 end-frame=199 bitrate-factor=1.500000 no-strict-cbr" },
      {} },
};

// Adds no state of its own; it ties the row type to the parameterised test below.
class OptionsPieces : public testing::TestWithParam<PieceCase> {};

} // namespace

TEST_P(OptionsPieces, AppearWhenTheirConditionHolds)
{
    const PieceCase& c = GetParam();
    zorv_param p = defaultOptionsParam();
    // Runs after the defaults are in place, so a row names just the settings it changes.
    c.setup(p);
    std::string s = optionsOf(p, 0, 8);
    // EXPECT lets the remaining fragments be checked after a mismatch, and the message prints the
    // whole text so the difference can be found.
    for (const char* piece : c.present)
        EXPECT_TRUE(contains(s, piece)) << c.what << ": missing \"" << piece << "\" in\n" << s;
    for (const char* piece : c.absent)
        EXPECT_FALSE(contains(s, piece)) << c.what << ": unexpected \"" << piece << "\" in\n" << s;
}

// No name generator is given, so gtest numbers the rows. The what text in the failure messages is
// what identifies a row.
INSTANTIATE_TEST_SUITE_P(Table, OptionsPieces, testing::ValuesIn(pieceCases));

TEST(OptionsString, LongFileNamesAndManyZonesAreKeptWhole)
{
    // Far beyond the 2000 bytes the text starts with.
    std::string csv(5000, 'c');
    csv += ".csv";
    std::string pools(3000, '1');
    std::string display(3000, 'L');
    const int zoneCount = 300;
    std::vector<zorv_zone> zones(zoneCount);
    std::string zoneText = " zone-count=300";
    for (int i = 0; i < zoneCount; i++)
    {
        // Odd zones use the QP and even ones the factor. For i = 1 the zone is frames 10 to 19
        // with QP 21, which must print as " zones: start-frame=10 end-frame=19 qp=21".
        zones[i] = { i * 10, i * 10 + 9, i & 1, 20 + (i % 20), 0.5f };
        // The longest piece, with four-digit frame numbers and a bitrate factor, is 63 characters,
        // so snprintf does not cut it.
        char piece[100];
        if (i & 1)
            snprintf(piece, sizeof(piece), " zones: start-frame=%d end-frame=%d qp=%d", i * 10, i * 10 + 9, 20 + (i % 20));
        else
            snprintf(piece, sizeof(piece), " zones: start-frame=%d end-frame=%d bitrate-factor=0.500000", i * 10, i * 10 + 9);
        zoneText += piece;
    }

    zorv_param p = defaultOptionsParam();
    // The parameters now point into these local strings and the zone vector, so none of them may
    // be resized or destroyed before optionsOf has run.
    p.csv = &csv[0];
    p.numaPools = &pools[0];
    p.masterDisplay = &display[0];
    p.zones = zones.data();
    p.zoneCount = zoneCount;

    std::string expected = defaultOptions;
    // Edits the default text so that the long test states just its differences. ASSERT_NE returns
    // from this lambda alone, not from the test; an anchor that is not found is recorded as a
    // failure and the text stays unedited.
    auto insertAfter = [&](const std::string& anchor, const std::string& text) {
        size_t at = expected.find(anchor);
        ASSERT_NE(std::string::npos, at) << anchor;
        expected.insert(at + anchor.size(), text);
    };
    insertAfter(" frame-threads=0", " numa-pools=" + pools);
    // Setting a file name also brings out csv-log-level, which the default text does not contain,
    // so both options are inserted together.
    insertAfter(" log-level=2", " csvfn=" + csv + " csv-log-level=0");
    insertAfter(" display-window=0", " master-display=" + display);
    size_t at = expected.find(" zone-count=0");
    ASSERT_NE(std::string::npos, at);
    // Replaced and not inserted after, because the count itself changes from 0 to 300 before the
    // zone list follows.
    expected.replace(at, strlen(" zone-count=0"), zoneText);

    std::string s = optionsOf(p, 0, 8);
    // Guards the premise of the test. The three strings give 5004 + 3000 + 3000 = 11004 characters
    // and the zones must carry the text past 20000.
    EXPECT_GT(s.size(), 20000u);
    EXPECT_EQ(expected, s);
}

// The first tools line is exactly 79 characters long, counting its prefix, so lslices=8 has to
// start a second one. This makes the test sensitive to a change of a single character in the
// wrapping limit.
TEST(ParamSummary, DefaultsGiveTheExactLines)
{
    zorv_param p = reconciled(defaultOptionsParam());
    EXPECT_EQ(
        "zorv [info]: Coding QT: max CU size, min CU size : 64 / 8\n"
        "zorv [info]: Residual QT: max TU size, max depth : 32 / 1 inter / 1 intra\n"
        "zorv [info]: ME / range / subpel / merge         : hex / 57 / 2 / 2\n"
        "zorv [info]: Keyframe min / max / scenecut / bias: 0 / 250 / 40 / 5.00\n"
        "zorv [info]: Lookahead / bframes / badapt        : 20 / 4 / 2\n"
        "zorv [info]: b-pyramid / weightp / weightb       : 1 / 1 / 0\n"
        "zorv [info]: References / ref-limit  cu / depth  : 3 / on / on\n"
        "zorv [info]: AQ: mode / str / qg-size / cu-tree  : 1 / 1.0 / 32 / 1\n"
        "zorv [info]: Rate Control / qCompress            : CRF-28.0 / 0.60\n"
        "zorv [info]: tools: rd=3 psy-rd=2.00 rskip signhide tmvp strong-intra-smoothing\n"
        "zorv [info]: tools: lslices=8 deblock sao\n",
        summaryOf(p));
}

// Together with the defaults this shows how limit-refs is split: the default 3 prints "on / on",
// while this preset's 2 prints "on / off" for cu and depth. The picture size is not set because no
// summary line shows it.
TEST(ParamSummary, SlowerPresetGivesTheExactLines)
{
    zorv_param p;
    ASSERT_EQ(0, zorv_param_default_preset(&p, "slower", nullptr));
    EXPECT_EQ(
        "zorv [info]: Coding QT: max CU size, min CU size : 64 / 8\n"
        "zorv [info]: Residual QT: max TU size, max depth : 32 / 2 inter / 2 intra\n"
        "zorv [info]: ME / range / subpel / merge         : star / 57 / 3 / 3\n"
        "zorv [info]: Keyframe min / max / scenecut / bias: 0 / 250 / 40 / 5.00\n"
        "zorv [info]: Lookahead / bframes / badapt        : 30 / 8 / 2\n"
        "zorv [info]: b-pyramid / weightp / weightb       : 1 / 1 / 1\n"
        "zorv [info]: References / ref-limit  cu / depth  : 4 / on / off\n"
        "zorv [info]: AQ: mode / str / qg-size / cu-tree  : 1 / 1.0 / 32 / 1\n"
        "zorv [info]: Rate Control / qCompress            : CRF-28.0 / 0.60\n"
        "zorv [info]: tools: rect amp limit-modes rd=6 psy-rd=2.00 rdoq=2 psy-rdoq=1.00\n"
        "zorv [info]: tools: rskip limit-tu=4 signhide tmvp b-intra\n"
        "zorv [info]: tools: strong-intra-smoothing lslices=4 deblock sao\n",
        summaryOf(reconciled(p)));
}

namespace {

// Like PieceCase, but for the printed summary. Fragments may contain line breaks, which pins where
// a line ends and which line follows it.
struct LineCase
{
    const char* what;
    void (*setup)(zorv_param&);
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

// Several rows check that one setting hides another: lossless replaces the constant QP text,
// tskip-fast replaces tskip, and sao-non-deblock replaces sao. A keyint of 2147483647 prints
// "disabled" when scenecut is 0, but is printed as a number while scenecut is 40.
const LineCase lineCases[] =
{
    { "interlaced input", [](zorv_param& p) { p.interlace = 1; },
      { "zorv [info]: Interlaced field inputs             : tff\n"
        "zorv [info]: Coding QT: max CU size, min CU size : 64 / 8\n" }, {} },
    { "keyframes disabled", [](zorv_param& p) { p.keyint = 2147483647; p.scenecut = 0; },
      { "zorv [info]: Keyframe min / max / scenecut       : disabled\n" }, { "bias:" } },
    { "infinite keyint with scene cuts", [](zorv_param& p) { p.keyint = 2147483647; p.minKeyint = 25; },
      { "zorv [info]: Keyframe min / max / scenecut / bias: 25 / 2147483647 / 40 / 5.00\n" }, {} },
    { "chroma offsets and TU penalty", [](zorv_param& p) { p.cbqpoffs = -2; p.rdpenalty = 2; },
      { "zorv [info]: Keyframe min / max / scenecut / bias: 0 / 250 / 40 / 5.00\n"
        "zorv [info]: Cb/Cr QP Offset                     : -2 / 0\n"
        "zorv [info]: Intra 32x32 TU penalty type         : 2\n"
        "zorv [info]: Lookahead / bframes / badapt        : 20 / 4 / 2\n" }, {} },
    { "AQ off", [](zorv_param& p) { p.aqMode = 0; }, {}, { "AQ:" } },
    { "lossless", [](zorv_param& p) { p.lossless = 1; p.rc = 1; },
      { "zorv [info]: Rate Control                        : Lossless\n" }, { "CQP" } },
    { "constant QP", [](zorv_param& p) { p.rc = 1; p.qp = 30; },
      { "zorv [info]: Rate Control                        : CQP-30\n" }, {} },
    { "average bitrate with VBV", [](zorv_param& p) { p.rc = 0; p.bitrate = 3000; p.vbvBufsize = 6000; p.vbvMaxrate = 4000; },
      { "zorv [info]: Rate Control / qCompress            : ABR-3000 kbps / 0.60\n"
        "zorv [info]: VBV/HRD buffer / max-rate / init    : 6000 / 4000 / 0.900\n"
        "zorv [info]: tools:" }, {} },
    { "deblocking offsets", [](zorv_param& p) { p.deblockTcOffset = -2; p.deblockBetaOffset = 1; },
      { " lslices=8 deblock(tC=-2:B=1) sao\n" }, {} },
    { "fast transform skip hides transform skip", [](zorv_param& p) { p.tskip = 1; p.tskipFast = 1; },
      { " tskip-fast " }, { " tskip " } },
    { "SAO on non-deblocked samples hides SAO", [](zorv_param& p) { p.saoNonDeblock = 1; },
      { " deblock sao-non-deblock\n" }, { " sao\n" } },
    { "every tool on one run of lines", [](zorv_param& p) {
          p.rect = p.amp = p.limitModes = 1; p.dynamicRd = 1.5; p.ssimRd = 1; p.rdoqLevel = 1; p.psyRdoq = 3;
          p.rdRefine = p.earlySkip = p.splitrdSkip = 1; p.nrIntra = 100; p.nrInter = 200; p.tskip = 1; p.limitTu = 2;
          p.cuLossless = 1; p.constrainedIntra = 1; p.bIntra = 1; p.fastIntra = 1; p.lookaheadThreads = 2; p.ctuInfo = 4;
          // The output shows the wrapping at work: the first line ends after ssim-rd at 69
          // characters, since " psy-rd=2.00" would add 12 and make 81, over the limit of 79. Both
          // stats switches print by name alone, so the 2 in statsRead does not appear.
          p.slices = 3; p.statsWrite = 1; p.statsRead = 2; },
      { "zorv [info]: tools: rect amp limit-modes rd=3 dynamic-rd=1.50 ssim-rd\n"
        "zorv [info]: tools: psy-rd=2.00 rdoq=1 psy-rdoq=3.00 rd-refine early-skip rskip\n"
        "zorv [info]: tools: splitrd-skip nr-intra=100 nr-inter=200 tskip limit-tu=2\n"
        "zorv [info]: tools: cu-lossless signhide tmvp cip b-intra fast-intra\n"
        "zorv [info]: tools: strong-intra-smoothing lslices=8 lthreads=2 ctu-info=4\n"
        "zorv [info]: tools: slices=3 deblock sao stats-write stats-read\n" }, {} },
};

class SummaryLines : public testing::TestWithParam<LineCase> {};

} // namespace

TEST_P(SummaryLines, FollowTheSettings)
{
    const LineCase& c = GetParam();
    zorv_param p = reconciled(defaultOptionsParam());
    // Applied after the conversion, so a row that changed scenecutBias would have to give it as a
    // fraction.
    c.setup(p);
    std::string s = summaryOf(p);
    for (const char* piece : c.present)
        EXPECT_TRUE(contains(s, piece)) << c.what << ": missing \"" << piece << "\" in\n" << s;
    for (const char* piece : c.absent)
        EXPECT_FALSE(contains(s, piece)) << c.what << ": unexpected \"" << piece << "\" in\n" << s;
    // No printed line is longer than 79 characters.
    size_t start = 0;
    // The difference end - start leaves out the newline itself, so 79 counts visible characters,
    // prefix included.
    for (size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 79u) << s.substr(start, end - start);
}

INSTANTIATE_TEST_SUITE_P(Table, SummaryLines, testing::ValuesIn(lineCases));

TEST(ParamSummary, NothingBelowInfoLevel)
{
    zorv_param p = reconciled(defaultOptionsParam());
    // The default level 2 prints the summary; one step lower must leave stderr completely empty.
    p.logLevel = 1;
    EXPECT_EQ("", summaryOf(p));
}
