/*
 * Checks which encoder settings zorv_check_params rejects, what it logs for them and what it
 * returns. Most of the work is done by a table: a row changes a few fields of a record from
 * validParam, and one parameterised test compares the captured standard error and the return value
 * with what the row expects. Separate tests cover the untouched defaults, the HDR flag that the
 * check sets as a side effect, and zorv_param_apply_fastfirstpass, which rewrites settings instead
 * of judging them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/paramcheck.h"

using namespace zorv;
using zorv_test::defaultParam;
using zorv_test::stderrOf;
using zorv_test::validParam;

namespace {

// Builds the complete text expected on standard error, one prefixed line for each message in the
// given order. An empty list gives an empty string, so a valid record must log nothing at all.
std::string errors(std::vector<const char*> messages)
{
    std::string s;
    for (const char* m : messages)
        s += std::string("zorv [error]: ") + m + "\n";
    return s;
}

// One row of the table: a change to a valid record and the messages it must cause. The list has to
// be complete and in the order of logging, because the test compares the whole text and not just
// parts of it.
struct CheckCase
{
    // Printed when a check fails. The generated tests are numbered by row, so this text is what
    // identifies the row to a reader.
    const char* what;
    // A plain function pointer, which a lambda converts to only if it captures nothing. A setup
    // can therefore use just its argument, constants and static data.
    void (*setup)(zorv_param&);
    // The length of the list shows how many limits a value breaks. With CTU 16 the inter TU depth
    // may reach 4 - 2 + 1 = 3: depth 3 has an empty list, depth 4 has one message, and depth 5 has
    // two because it also breaks the fixed limit of less than 5.
    std::vector<const char*> messages;   // empty: the record is valid
};

// Shared by the three rows for crf, crf-max and crf-min, which all log the same text. The noise
// range below is expected twice in one row, since nrIntra and nrInter are checked separately and
// both are out of range there.
const char* const qualityRange = "Valid quality based range: -qpBDOffsetY to 51";
const char* const noiseRange = "Valid noise reduction range 0 - 2000";

// A row starts from a fresh valid record, so only the fields set in its lambda can cause messages.
// Most faults are collected, but some end the check early. The first row also clears fpsNum, yet
// expects no frame rate message, because a uhd-bd failure ends the check. The second shows that
// the CTU size is still examined before that happens. The third sets ref to 0 as well and expects
// only the CTU message, so a bad CTU size hides later faults too.
const CheckCase checkCases[] =
{
    { "uhd-bd stops at once", [](zorv_param& p) { p.uhdBd = 1; p.fpsNum = 0; },
      { "uhd-bd: bit depth, chroma subsample, source picture type must be 10, 4:2:0, progressive" } },
    { "uhd-bd adds a bad CTU size", [](zorv_param& p) { p.uhdBd = 1; p.ctu = 128; },
      { "uhd-bd: bit depth, chroma subsample, source picture type must be 10, 4:2:0, progressive",
        "max cu size must be 16, 32, or 64" } },
    { "bad CTU size stops at once", [](zorv_param& p) { p.ctu = 128; p.ref = 0; },
      { "max cu size must be 16, 32, or 64" } },
    { "slices without wpp", [](zorv_param& p) { p.slices = 2; p.wpp = 0; },
      { "Multiple-Slices mode must be enable Wavefront Parallel Processing (--wpp)" } },
    { "slices with wpp", [](zorv_param& p) { p.slices = 2; }, {} },
    { "bit depth", [](zorv_param& p) { p.bitdepth = 10; }, { "internalBitDepth must match compiled bit depth" } },
    { "min CU size", [](zorv_param& p) { p.minCuSize = 4; }, { "minimim CU size must be 8, 16 or 32" } },
    { "min CU above CTU", [](zorv_param& p) { p.ctu = 16; p.minCuSize = 32; },
      { "min CU size must be less than or equal to max CU size" } },
    { "qp above 51", [](zorv_param& p) { p.qp = 52; }, { "QP exceeds supported range (-QpBDOffsety to 51)" } },
    { "qp below 0", [](zorv_param& p) { p.qp = -1; }, { "QP exceeds supported range (-QpBDOffsety to 51)" } },
    { "frame rate", [](zorv_param& p) { p.fpsDenom = 0; }, { "Frame rate numerator and denominator must be specified" } },
    { "interlace", [](zorv_param& p) { p.interlace = -1; },
      { "Interlace mode must be 0 (progressive) 1 (top-field first) or 2 (bottom field first)" } },
    { "search method", [](zorv_param& p) { p.me = 6; },
      { "Search method is not supported value (0:DIA 1:HEX 2:UMH 3:HM 4:SEA 5:FULL)" } },
    { "negative search range", [](zorv_param& p) { p.merange = -1; }, { "Search Range must be more than 0" } },
    { "search range 32768", [](zorv_param& p) { p.merange = 32768; }, { "Search Range must be less than 32768" } },
    { "subme 8", [](zorv_param& p) { p.subme = 8; }, { "subme must be less than or equal to ZORV_MAX_SUBPEL_LEVEL (7)" } },
    { "subme -1", [](zorv_param& p) { p.subme = -1; }, { "subme must be greater than or equal to 0" } },
    { "limit-refs", [](zorv_param& p) { p.limitRefs = 4; }, { "limitReferences must be 0, 1, 2 or 3" } },
    { "limit-modes", [](zorv_param& p) { p.limitModes = 2; }, { "limitRectAmp must be 0, 1" } },
    { "frame threads -1", [](zorv_param& p) { p.frameThreads = -1; },
      { "frameNumThreads (--frame-threads) must be [0 .. ZORV_MAX_FRAME_THREADS)" } },
    { "frame threads 17", [](zorv_param& p) { p.frameThreads = 17; },
      { "frameNumThreads (--frame-threads) must be [0 .. ZORV_MAX_FRAME_THREADS)" } },
    { "frame threads 16", [](zorv_param& p) { p.frameThreads = 16; }, {} },
    { "Cb offset low", [](zorv_param& p) { p.cbqpoffs = -13; }, { "Min. Chroma Cb QP Offset is -12" } },
    { "Cb offset high", [](zorv_param& p) { p.cbqpoffs = 13; }, { "Max. Chroma Cb QP Offset is  12" } },
    { "Cr offset low", [](zorv_param& p) { p.crqpoffs = -13; }, { "Min. Chroma Cr QP Offset is -12" } },
    { "Cr offset high", [](zorv_param& p) { p.crqpoffs = 13; }, { "Max. Chroma Cr QP Offset is  12" } },
    { "inter TU depth 0", [](zorv_param& p) { p.tuInterDepth = 0; },
      { "QuadtreeTUMaxDepthInter must be greater than 0 and less than 5" } },
    { "inter TU depth 5 with CTU 16", [](zorv_param& p) { p.tuInterDepth = 5; p.ctu = 16; },
      { "QuadtreeTUMaxDepthInter must be greater than 0 and less than 5",
        "QuadtreeTUMaxDepthInter must be less than or equal to the difference between log2(maxCUSize) and QuadtreeTULog2MinSize plus 1" } },
    { "inter TU depth 4 with CTU 16", [](zorv_param& p) { p.tuInterDepth = 4; p.ctu = 16; },
      { "QuadtreeTUMaxDepthInter must be less than or equal to the difference between log2(maxCUSize) and QuadtreeTULog2MinSize plus 1" } },
    { "inter TU depth 3 with CTU 16", [](zorv_param& p) { p.tuInterDepth = 3; p.ctu = 16; }, {} },
    { "intra TU depth 0", [](zorv_param& p) { p.tuIntraDepth = 0; },
      { "QuadtreeTUMaxDepthIntra must be greater 0 and less than 5" } },
    { "intra TU depth 4 with CTU 16", [](zorv_param& p) { p.tuIntraDepth = 4; p.ctu = 16; },
      { "QuadtreeTUMaxDepthIntra must be less than or equal to the difference between log2(maxCUSize) and QuadtreeTULog2MinSize plus 1" } },
    { "max TU size", [](zorv_param& p) { p.maxTuSize = 64; }, { "max TU size must be 4, 8, 16, or 32" } },
    { "limit-tu", [](zorv_param& p) { p.limitTu = 5; }, { "Invalid limit-tu option, limit-TU must be between 0 and 4" } },
    { "max-merge 0", [](zorv_param& p) { p.maxMerge = 0; }, { "MaxNumMergeCand must be 1 or greater." } },
    { "max-merge 6", [](zorv_param& p) { p.maxMerge = 6; }, { "MaxNumMergeCand must be 5 or smaller." } },
    { "ref 0", [](zorv_param& p) { p.ref = 0; }, { "maxNumReferences must be 1 or greater." } },
    { "ref 17", [](zorv_param& p) { p.ref = 17; }, { "maxNumReferences must be 16 or smaller." } },
    { "picture below one CTU", [](zorv_param& p) { p.inputHeight = 32; }, { "Picture size must be at least one CTU" } },
    { "colour space", [](zorv_param& p) { p.inputCsp = 4; }, { "Color space must be i400, i420, i422 or i444" } },
    { "odd 4:2:0 width", [](zorv_param& p) { p.inputWidth = 1921; },
      { "Picture width must be an integer multiple of the specified chroma subsampling" } },
    { "odd 4:4:4 width", [](zorv_param& p) { p.inputWidth = 1921; p.inputCsp = 3; }, {} },
    { "odd 4:2:0 height", [](zorv_param& p) { p.inputHeight = 1081; },
      { "Picture height must be an integer multiple of the specified chroma subsampling" } },
    { "odd 4:2:2 height", [](zorv_param& p) { p.inputHeight = 1081; p.inputCsp = 2; }, {} },
    { "rate control mode", [](zorv_param& p) { p.rc = 3; }, { "Rate control mode is out of range" } },
    { "rd 0", [](zorv_param& p) { p.rd = 0; }, { "RD Level is out of range" } },
    { "rd 7", [](zorv_param& p) { p.rd = 7; }, { "RD Level is out of range" } },
    { "rdoq level", [](zorv_param& p) { p.rdoqLevel = 3; }, { "RDOQ Level is out of range" } },
    { "dynamic rd", [](zorv_param& p) { p.dynamicRd = 4.5; }, { "Dynamic RD strength must be between 0 and 4" } },
    { "lookahead not beyond bframes", [](zorv_param& p) { p.bframes = 4; p.rcLookahead = 4; },
      { "Lookahead depth must be greater than the max consecutive bframe count" } },
    { "lookahead check skipped when reading statistics", [](zorv_param& p) { p.bframes = 4; p.rcLookahead = 4; p.statsRead = 2; }, {} },
    { "negative bframes", [](zorv_param& p) { p.bframes = -1; }, { "bframe count should be greater than zero" } },
    { "bframes 17", [](zorv_param& p) { p.bframes = 17; }, { "max consecutive bframe count must be 16 or smaller" } },
    { "lookahead 251", [](zorv_param& p) { p.rcLookahead = 251; }, { "Lookahead depth must be less than 256" } },
    { "lookahead slices", [](zorv_param& p) { p.lookaheadSlices = 17; }, { "Lookahead slices must between 0 and 16" } },
    { "aq mode", [](zorv_param& p) { p.aqMode = 4; }, { "Aq-Mode is out of range" } },
    { "aq strength", [](zorv_param& p) { p.aqStrength = 3.5; }, { "Aq-Strength is out of range" } },
    { "NaN passes a range check", [](zorv_param& p) { p.aqStrength = std::nan(""); }, {} },
    { "tC offset", [](zorv_param& p) { p.deblockTcOffset = 7; },
      { "deblocking filter tC offset must be in the range of -6 to +6" } },
    { "beta offset", [](zorv_param& p) { p.deblockBetaOffset = -7; },
      { "deblocking filter Beta offset must be in the range of -6 to +6" } },
    { "psy-rd", [](zorv_param& p) { p.psyRd = 5.5; }, { "Psy-rd strength must be between 0 and 5.0" } },
    { "psy-rdoq", [](zorv_param& p) { p.psyRdoq = 50.5; }, { "Psy-rdoq strength must be between 0 and 50.0" } },
    { "negative wpp", [](zorv_param& p) { p.wpp = -1; }, { "WaveFrontSynchro cannot be negative" } },
    { "sar index", [](zorv_param& p) { p.sar = 17; }, { "Sample Aspect Ratio must be 0-16 or 255" } },
    { "sar width", [](zorv_param& p) { p.sar = 255; p.sarHeight = 1; },
      { "Sample Aspect Ratio width must be greater than 0" } },
    { "sar height", [](zorv_param& p) { p.sar = 255; p.sarWidth = 1; },
      { "Sample Aspect Ratio height must be greater than 0" } },
    { "video format", [](zorv_param& p) { p.videoformat = 6; },
      { "Video Format must be component, pal, ntsc, secam, mac or undef" } },
    { "colour primaries 3", [](zorv_param& p) { p.colorprim = 3; },
      { "Color Primaries must be undef, bt709, bt470m, bt470bg, smpte170m, smpte240m, film, bt2020, smpte-st-428, smpte-rp-431 or smpte-eg-432" } },
    { "colour primaries 0", [](zorv_param& p) { p.colorprim = 0; p.transfer = 0; p.colormatrix = 0; }, {} },
    { "transfer 3", [](zorv_param& p) { p.transfer = 3; },
      { "Transfer Characteristics must be undef, bt709, bt470m, bt470bg, smpte170m, smpte240m, linear, log100, log316, iec61966-2-4, bt1361e, iec61966-2-1, bt2020-10, bt2020-12, smpte-st-2084, smpte-st-428 or arib-std-b67" } },
    { "matrix 3", [](zorv_param& p) { p.colormatrix = 3; },
      { "Matrix Coefficients must be undef, bt709, fcc, bt470bg, smpte170m, smpte240m, GBR, YCgCo, bt2020nc, bt2020c, smpte-st-2085, chroma-nc, chroma-c or ictcp" } },
    { "matrix 15", [](zorv_param& p) { p.colormatrix = 15; },
      { "Matrix Coefficients must be undef, bt709, fcc, bt470bg, smpte170m, smpte240m, GBR, YCgCo, bt2020nc, bt2020c, smpte-st-2085, chroma-nc, chroma-c or ictcp" } },
    { "chroma location top", [](zorv_param& p) { p.chromalocTop = 6; },
      { "Chroma Sample Location Type Top Field must be 0-5" } },
    { "chroma location bottom", [](zorv_param& p) { p.chromalocBottom = -1; },
      { "Chroma Sample Location Type Bottom Field must be 0-5" } },
    { "display window", [](zorv_param& p) {
          // Each negative offset gets its own message, in the order left, right, top, bottom. The
          // rows further down that set displayWindow test the sum of opposite offsets against the
          // 1920x1080 picture: 100 + 980 = 1080 leaves no row and is rejected, while left 1919 and
          // bottom 1079 leave one column and one row and pass. Two offsets of INT32_MAX must be
          // rejected as well, although their sum does not fit in 32 bits.
          p.displayWindowLeft = -1; p.displayWindowRight = -1; p.displayWindowTop = -1; p.displayWindowBottom = -1; },
      { "Default Display Window Left Offset must be 0 or greater",
        "Default Display Window Right Offset must be 0 or greater",
        "Default Display Window Top Offset must be 0 or greater",
        "Default Display Window Bottom Offset must be 0 or greater" } },
    { "crf", [](zorv_param& p) { p.crf = 51.5; }, { qualityRange } },
    { "crf-max", [](zorv_param& p) { p.crfMax = 52; }, { qualityRange } },
    { "crf-min", [](zorv_param& p) { p.crfMin = -1; }, { qualityRange } },
    { "b-adapt", [](zorv_param& p) { p.bAdapt = 3; },
      { "Valid adaptive b scheduling values 0 - none, 1 - fast, 2 - full" } },
    { "log level", [](zorv_param& p) { p.logLevel = 5; },
      { "Valid Logging level -1:none 0:error 1:warning 2:info 3:debug 4:full" } },
    { "scenecut", [](zorv_param& p) { p.scenecut = -1; }, { "scenecutThreshold must be greater than 0" } },
    { "scenecut bias", [](zorv_param& p) { p.scenecutBias = 100.5; }, { "scenecut-bias must be between 0 and 100" } },
    { "rd penalty", [](zorv_param& p) { p.rdpenalty = 3; },
      { "Valid penalty for 32x32 intra TU in non-I slices. 0:disabled 1:RD-penalty 2:maximum" } },
    { "keyint -2", [](zorv_param& p) { p.keyint = -2; },
      { "Invalid max IDR period in frames. value should be greater than -1" } },
    { "keyint -1", [](zorv_param& p) { p.keyint = -1; }, {} },
    { "hash", [](zorv_param& p) { p.hash = 4; },
      { "Invalid hash option. Decoded Picture Hash SEI 0: disabled, 1: MD5, 2: CRC, 3: Checksum" } },
    { "vbv buffer", [](zorv_param& p) { p.vbvBufsize = -1; }, { "Size of the vbv buffer can not be less than zero" } },
    { "vbv rate", [](zorv_param& p) { p.vbvMaxrate = -1; }, { "Maximum local bit rate can not be less than zero" } },
    { "vbv init", [](zorv_param& p) { p.vbvInit = -0.5; },
      { "Valid initial VBV buffer occupancy must be a fraction 0 - 1, or size in kbits" } },
    { "bitrate", [](zorv_param& p) { p.bitrate = -1; }, { "Target bitrate can not be less than zero" } },
    { "qcomp", [](zorv_param& p) { p.qcomp = 0.4; }, { "qCompress must be between 0.5 and 1.0" } },
    { "noise reduction", [](zorv_param& p) { p.nrIntra = 2001; p.nrInter = -1; }, { noiseRange, noiseRange } },
    { "constant QP with statistics", [](zorv_param& p) { p.rc = 1; p.statsRead = 2; },
      { "Constant QP is incompatible with 2pass" } },
    { "strict CBR", [](zorv_param& p) { p.strictCbr = 1; p.bitrate = 1000; },
      { "Strict-cbr cannot be applied without specifying target bitrate or vbv bufsize" } },
    { "analysis mode", [](zorv_param& p) { p.analysisReuseMode = 3; },
      { "Invalid analysis mode. Analysis mode 0: OFF 1: SAVE : 2 LOAD" } },
    { "analysis level", [](zorv_param& p) { p.analysisReuseMode = 1; p.analysisReuseLevel = 11; },
      { "Invalid analysis refine level. Value must be between 1 and 10 (inclusive)" } },
    { "analysis level unused without analysis", [](zorv_param& p) { p.analysisReuseLevel = 11; }, {} },
    { "scale factor", [](zorv_param& p) { p.scaleFactor = 3; }, { "Invalid scale-factor. Supports factor <= 2" } },
    { "qpmax", [](zorv_param& p) { p.qpmax = 70; }, { "qpmax exceeds supported range (0 to 69)" } },
    { "qpmin", [](zorv_param& p) { p.qpmin = -1; }, { "qpmin exceeds supported range (0 to 69)" } },
    { "POC LSB", [](zorv_param& p) { p.log2MaxPocLsb = 17; }, { "Supported range for log2MaxPocLsb is 4 to 16" } },
    { "CTU info", [](zorv_param& p) { p.ctuInfo = 3; }, { "Supported values for bCTUInfo are 0, 1, 2, 4, 6" } },
    { "refine inter", [](zorv_param& p) { p.refineInter = 4; },
      { "Invalid refine-inter value, refine-inter levels 0 to 3 supported" } },
    { "refine intra", [](zorv_param& p) { p.refineIntra = -1; },
      { "Invalid refine-intra value, refine-intra levels 0 to 3 supported" } },
    { "SEA above 480p", [](zorv_param& p) { p.me = 4; p.inputWidth = 848; p.inputHeight = 480; },
      { "SEA motion search does not support resolutions greater than 480p in 32 bit build" } },
    { "SEA at 840x480", [](zorv_param& p) { p.me = 4; p.inputWidth = 840; p.inputHeight = 480; }, {} },
    // Ranges whose faults reached overflowing arithmetic or a field too small.
    { "force-flush 3", [](zorv_param& p) { p.forceFlush = 3; }, { "force-flush must be 0, 1 or 2 (is 3)" } },
    { "force-flush -1", [](zorv_param& p) { p.forceFlush = -1; }, { "force-flush must be 0, 1 or 2 (is -1)" } },
    { "force-flush 2", [](zorv_param& p) { p.forceFlush = 2; }, {} },
    { "negative lookahead threads", [](zorv_param& p) { p.lookaheadThreads = INT32_MIN; },
      { "lookahead-threads must be 0 or more (is -2147483648)" } },
    { "sar width above 16 bits", [](zorv_param& p) { p.sar = ZORV_SAR_EXPLICIT; p.sarWidth = 65536; p.sarHeight = 1; },
      { "sar 65536:1 does not fit the stream: width and height must be 65535 or smaller" } },
    { "sar height above 16 bits", [](zorv_param& p) { p.sar = ZORV_SAR_EXPLICIT; p.sarWidth = 1; p.sarHeight = 70000; },
      { "sar 1:70000 does not fit the stream: width and height must be 65535 or smaller" } },
    { "sar 65535:65535", [](zorv_param& p) { p.sar = ZORV_SAR_EXPLICIT; p.sarWidth = 65535; p.sarHeight = 65535; }, {} },
    { "display window wider than the picture", [](zorv_param& p) { p.displayWindow = 1; p.displayWindowLeft = p.inputWidth; },
      { "display-window 1920,0,0,0 leaves nothing of the 1920x1080 picture" } },
    { "display window offsets that add up to the height",
      [](zorv_param& p) { p.displayWindow = 1; p.displayWindowTop = 100; p.displayWindowBottom = 980; },
      { "display-window 0,100,0,980 leaves nothing of the 1920x1080 picture" } },
    { "display window offsets that would overflow",
      [](zorv_param& p) { p.displayWindow = 1; p.displayWindowLeft = INT32_MAX; p.displayWindowRight = INT32_MAX; },
      { "display-window 2147483647,0,2147483647,0 leaves nothing of the 1920x1080 picture" } },
    { "display window keeping one column and row",
      [](zorv_param& p) { p.displayWindow = 1; p.displayWindowLeft = 1919; p.displayWindowBottom = 1079; }, {} },
    // Zones set through the interface get the checks of the option.
    { "zone scaling by 0", [](zorv_param& p) { static zorv_zone z[] = { { 0, 9, 1, 20, 0 }, { 10, 19, 0, 0, 0.f } };
                                               // The record holds only the address of the zones and
                                               // is checked after this lambda has returned, so the
                                               // array has to be static. Messages count zones from
                                               // 0. The third member of a zone selects which value
                                               // is examined: zone 0 has 1 there, so its QP of 20
                                               // counts and its factor of 0 is ignored, while zone
                                               // 1 has 0 there, so its factor of 0 is reported as
                                               // b=0.
                                               p.zones = z; p.zoneCount = 2; },
      { "zone 1: b=0 must be a positive number" } },
    { "zone ending before it starts", [](zorv_param& p) { static zorv_zone z = { 5, 0, 1, 20, 0 }; p.zones = &z; p.zoneCount = 1; },
      { "zone 0: pictures 5 to 0 are not a range of pictures" } },
    { "zone QP out of range", [](zorv_param& p) { static zorv_zone z = { 0, 5, 1, INT32_MAX, 0 }; p.zones = &z; p.zoneCount = 1; },
      { "zone 0: q=2147483647 is outside 0..51" } },
    { "failures are reported in table order", [](zorv_param& p) { p.bframes = 17; p.ref = 0; p.qp = 52; },
      { "QP exceeds supported range (-QpBDOffsety to 51)", "maxNumReferences must be 1 or greater.",
        "max consecutive bframe count must be 16 or smaller" } },
};

// Carries a row to the parameterised test and needs no state of its own. The plain tests below
// share the name but do not use this class; googletest lists the parameterised ones under
// "Table/Validation", which keeps the two groups apart.
class Validation : public testing::TestWithParam<CheckCase> {};

} // namespace

// Runs once for each row. The record is built anew each time, so rows cannot influence each other
// and their order in the table does not matter.
TEST_P(Validation, LogsEachFailedCheck)
{
    const CheckCase& c = GetParam();
    zorv_param p = validParam();
    c.setup(p);
    // Neither of the two expected results, so the comparison below cannot pass on a value that the
    // call did not set.
    int result = -1;
    // The lambda captures by reference, because the helper hands back the logged text and the
    // return value has to leave by another way.
    std::string log = stderrOf([&] { result = zorv_check_params(&p); });
    // The whole log is compared, so an extra message, a missing one or a different order each fail
    // the test.
    EXPECT_EQ(errors(c.messages), log) << c.what;
    // The result is a flag and not a count: the row with three failures also expects 1.
    EXPECT_EQ(c.messages.empty() ? 0 : 1, result) << c.what;
}

// ValuesIn takes in the whole array, so a new row becomes a test with no other change. Inserting a
// row in the middle shifts the numbers in the names of the tests after it.
INSTANTIATE_TEST_SUITE_P(Table, Validation, testing::ValuesIn(checkCases));

// Shows that the default record passes all checks except two, which a caller has to satisfy by
// setting the frame rate and picture size. A new check that the defaults fail would add a line to
// the log and break this test.
TEST(Validation, DefaultsLackOnlyFrameRateAndSize)
{
    zorv_param p = defaultParam();
    // Starts at 0 because 1 is expected, so the comparison depends on the call having stored its
    // result.
    int result = 0;
    std::string log = stderrOf([&] { result = zorv_check_params(&p); });
    EXPECT_EQ(1, result);
    EXPECT_EQ(errors({ "Frame rate numerator and denominator must be specified",
                       "Picture size must be at least one CTU" }), log);
}

// The check also writes to the record: any one of maxCll, masterDisplay or maxFall is enough to
// set hdr. Each part uses a single one of them, so that none can hide the failure of another.
TEST(Validation, HdrMetadataSwitchesHdrOnWhateverTheResult)
{
    zorv_param p = defaultParam();
    p.maxCll = 1000;
    // The default record is rejected for its missing frame rate and size, yet hdr must be set
    // afterwards. The helper is used here only to keep the expected messages off the console, and
    // its text is dropped.
    stderrOf([&] { EXPECT_EQ(1, zorv_check_params(&p)); });
    EXPECT_EQ(1, p.hdr);

    // Replacing the whole record clears the hdr flag and the metadata left by the previous part;
    // otherwise the next comparison could pass on an old value.
    p = validParam();
    // A named array in the scope of the test, so the text outlives the call that reads it.
    char display[] = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
    p.masterDisplay = display;
    EXPECT_EQ(0, zorv_check_params(&p));
    EXPECT_EQ(1, p.hdr);

    p = validParam();
    p.maxFall = 400;
    EXPECT_EQ(0, zorv_check_params(&p));
    EXPECT_EQ(1, p.hdr);

    // The opposite case: a valid record without metadata keeps hdr at 0, which shows that the
    // earlier values of 1 came from the metadata and not from validParam.
    p = validParam();
    EXPECT_EQ(0, zorv_check_params(&p));
    EXPECT_EQ(0, p.hdr);
}

// Covers the three situations that matter: a pass that only writes statistics is made cheaper,
// settings already below the targets are not raised, and a run that writes none or also reads them
// is left alone.
TEST(FastFirstPass, LowersAnalysisOfAFirstPassOnly)
{
    zorv_param p = validParam();
    // Writing statistics without reading them is what marks a first pass here; statsRead keeps its
    // value from validParam.
    p.statsWrite = 1;
    // This and the following assignments move the settings away from the values expected
    // afterwards, so the comparisons cannot succeed through values that were already in place.
    p.rect = p.amp = 1;
    p.me = 3;
    p.subme = 5;
    p.rd = 6;
    p.ref = 5;
    p.maxMerge = 4;
    zorv_param_apply_fastfirstpass(&p);
    // Compared with an unsigned constant to match the type of the field and avoid a warning about
    // mixed signedness.
    EXPECT_EQ(1u, p.maxMerge);
    EXPECT_EQ(1, p.fastIntra);
    EXPECT_EQ(0, p.rect);
    EXPECT_EQ(0, p.amp);
    EXPECT_EQ(0, p.me);
    EXPECT_EQ(1, p.ref);
    EXPECT_EQ(1, p.earlySkip);
    // subme and rd are capped, not assigned: subme goes from 5 to min(5, 2) = 2 and rd from 6 to
    // min(6, 2) = 2.
    EXPECT_EQ(2, p.subme);
    EXPECT_EQ(2, p.rd);

    // The other side of the cap: both values start at 1, below the limit of 2, and min(1, 2) = 1
    // must leave them there. A plain assignment of 2 would pass the part above and fail here.
    zorv_param low = validParam();
    low.statsWrite = 1;
    low.rd = 1;
    low.subme = 1;
    zorv_param_apply_fastfirstpass(&low);
    EXPECT_EQ(1, low.rd);
    EXPECT_EQ(1, low.subme);

    // The value 0 stands for a run without statistics, since statsWrite is then 0 too. The value 2
    // gives a run that reads and writes them, with statsWrite at 1. Neither counts as a first
    // pass, even though the second one writes statistics.
    for (int read : { 0, 2 })
    {
        zorv_param q = validParam();
        q.statsWrite = read ? 1 : 0;
        q.statsRead = read;
        // Taken after the statistics fields are set, so that the only differences left to find are
        // those made by the call.
        zorv_param before = q;
        zorv_param_apply_fastfirstpass(&q);
        // Comparing the bytes of the whole record catches a change to any field, including those
        // that the first part does not look at.
        EXPECT_EQ(0, memcmp(&before, &q, sizeof(q))) << "stats-read " << read;
    }
}
