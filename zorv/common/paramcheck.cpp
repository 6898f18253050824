/*
 * Checks an encoder parameter record for settings that are out of range or clash with each other,
 * and separately lowers a record for a quick first pass. Validation reports each fault through the
 * log and carries on, so one run can list several problems at once; an impossible CTU size or
 * uhd-bd ends it early because later checks build on the CTU size. The two functions share nothing
 * but the record passed in, and both work on it in place. The values the first-pass function sets
 * lie inside the ranges the validation accepts.
 */
#include "zorv/common/paramcheck.h"

#include <cmath>
#include <cstdint>

#include "zorv/common/common.h"
#include "zorv/zorv.h"

namespace zorv {

namespace {

// Ranges the record keeps in int32 but that must not go negative are checked
// as unsigned numbers, so one comparison refuses both ends.
inline uint32_t asUnsigned(int32_t v) { return (uint32_t)v; }

} // namespace

// Conditions run in a fixed order and do not stop at the first failure, so one wrong value can
// give more than one line. A test that relies on an earlier one has to tolerate the earlier one
// having failed, except for the CTU size, which is settled before it is used.
int zorv_check_params(zorv_param* param)
{
    bool failed = false;
    // The condition describes the fault, not the requirement: true means the value is refused. A
    // new check written the other way round would reject good records and let bad ones through.
    // The message goes in as an argument of "%s\n", so a percent sign in it is harmless and it
    // needs no newline of its own.
    auto check = [&](bool condition, const char* message) {
        if (condition)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "%s\n", message);
            failed = true;
        }
    };
    // Lowest QP for the bit depth, 6 steps lower for each bit above 8: depth 8 gives 0 and depth
    // 10 would give -12. It is worked out before the depth itself is checked, and it bounds qp,
    // crf, crfMax, crfMin and the zone QPs below.
    const int qpMin = -6 * (param->bitdepth - 8);
    const bool badCtu = param->ctu != 16 && param->ctu != 32 && param->ctu != 64;

    // Nothing below makes sense for an impossible CTU size, and uhd-bd can
    // never be met by this build: both stop validation at once.
    if (param->uhdBd == 1)
    {
        // The condition is a constant true, so uhd-bd set to 1 is refused whatever the other
        // settings are.
        check(true, "uhd-bd: bit depth, chroma subsample, source picture type must be 10, 4:2:0, progressive");
        // Repeated here because the return below skips the common CTU test; a record with both
        // faults gets both messages.
        check(badCtu, "max cu size must be 16, 32, or 64");
        return 1;
    }
    if (badCtu)
    {
        check(true, "max cu size must be 16, 32, or 64");
        return 1;
    }
    // Taken only once ctu is known to be 16, 32 or 64, which gives 4, 5 or 6. The transform depth
    // limits below compare against it.
    const uint32_t log2Ctu = floorLog2(param->ctu);

    // A single slice passes with or without wpp; from two slices on wpp must be set.
    check(param->slices > 1 && !param->wpp,
          "Multiple-Slices mode must be enable Wavefront Parallel Processing (--wpp)");
    check(param->bitdepth != 8,
          "internalBitDepth must match compiled bit depth");
    check(param->minCuSize != 8 && param->minCuSize != 16 && param->minCuSize != 32,
          "minimim CU size must be 8, 16 or 32");
    // Catches pairs that pass on their own but clash, such as a minimum of 32 with a CTU of 16.
    // Equal sizes are accepted.
    check(param->ctu < param->minCuSize,
          "min CU size must be less than or equal to max CU size");
    check(param->qp < qpMin || param->qp > 51,
          "QP exceeds supported range (-QpBDOffsety to 51)");
    check(param->fpsNum == 0 || param->fpsDenom == 0,
          "Frame rate numerator and denominator must be specified");
    // A negative setting turns into a huge unsigned number, -1 into 4294967295, so the upper bound
    // refuses it too. The other asUnsigned checks below work the same way, and their lower end is
    // therefore 0.
    check(asUnsigned(param->interlace) > 2,
          "Interlace mode must be 0 (progressive) 1 (top-field first) or 2 (bottom field first)");
    check(asUnsigned(param->me) > 5,
          "Search method is not supported value (0:DIA 1:HEX 2:UMH 3:HM 4:SEA 5:FULL)");
    check(param->merange < 0,
          "Search Range must be more than 0");
    check(param->merange > 32767,
          "Search Range must be less than 32768");
    check(param->subme > ZORV_MAX_SUBPEL_LEVEL,
          "subme must be less than or equal to ZORV_MAX_SUBPEL_LEVEL (7)");
    check(param->subme < 0,
          "subme must be greater than or equal to 0");
    check(param->limitRefs > 3,
          "limitReferences must be 0, 1, 2 or 3");
    check(param->limitModes > 1,
          "limitRectAmp must be 0, 1");
    check(asUnsigned(param->frameThreads) > ZORV_MAX_FRAME_THREADS,
          "frameNumThreads (--frame-threads) must be [0 .. ZORV_MAX_FRAME_THREADS)");
    check(param->cbqpoffs < -12, "Min. Chroma Cb QP Offset is -12");
    check(param->cbqpoffs > 12, "Max. Chroma Cb QP Offset is  12");
    check(param->crqpoffs < -12, "Min. Chroma Cr QP Offset is -12");
    check(param->crqpoffs > 12, "Max. Chroma Cr QP Offset is  12");
    check(param->tuInterDepth < 1 || param->tuInterDepth > 4,
          "QuadtreeTUMaxDepthInter must be greater than 0 and less than 5");
    // Ties the depth to the CTU size. With a CTU of 16 the log is 4, so depth 3 passes (3 + 1 = 4)
    // and depth 4 is refused (5 > 4). With 32 or 64 the 1 to 4 range above is already the tighter
    // limit.
    check(param->tuInterDepth + 1 > log2Ctu,
          "QuadtreeTUMaxDepthInter must be less than or equal to the difference between log2(maxCUSize) and QuadtreeTULog2MinSize plus 1");
    check(param->tuIntraDepth < 1 || param->tuIntraDepth > 4,
          "QuadtreeTUMaxDepthIntra must be greater 0 and less than 5");
    check(param->tuIntraDepth + 1 > log2Ctu,
          "QuadtreeTUMaxDepthIntra must be less than or equal to the difference between log2(maxCUSize) and QuadtreeTULog2MinSize plus 1");
    check(param->maxTuSize != 4 && param->maxTuSize != 8 && param->maxTuSize != 16 && param->maxTuSize != 32,
          "max TU size must be 4, 8, 16, or 32");
    check(param->limitTu > 4,
          "Invalid limit-tu option, limit-TU must be between 0 and 4");
    check(param->maxMerge == 0, "MaxNumMergeCand must be 1 or greater.");
    check(param->maxMerge > 5, "MaxNumMergeCand must be 5 or smaller.");
    check(param->ref < 1, "maxNumReferences must be 1 or greater.");
    check(param->ref > 16, "maxNumReferences must be 16 or smaller.");
    // Both sides are widened to signed 64 bits, so a negative width or height stays negative and
    // is refused instead of wrapping to a large unsigned size. A picture of exactly one CTU
    // passes.
    check((int64_t)param->inputWidth < (int64_t)param->ctu || (int64_t)param->inputHeight < (int64_t)param->ctu,
          "Picture size must be at least one CTU");
    check(asUnsigned(param->inputCsp) > 3,
          "Color space must be i400, i420, i422 or i444");
    // Formats 1 (i420) and 2 (i422) halve the chroma width, so an odd luma width has no whole
    // chroma counterpart.
    check((param->inputCsp == 1 || param->inputCsp == 2) && (param->inputWidth & 1),
          "Picture width must be an integer multiple of the specified chroma subsampling");
    // Only i420 also halves the chroma height: 1920x1081 is refused as i420 but passes this test
    // as i422.
    check(param->inputCsp == 1 && (param->inputHeight & 1),
          "Picture height must be an integer multiple of the specified chroma subsampling");
    check(asUnsigned(param->rc) > 2, "Rate control mode is out of range");
    check(param->rd < 1 || param->rd > 6, "RD Level is out of range");
    check(asUnsigned(param->rdoqLevel) > 2, "RDOQ Level is out of range");
    check(param->dynamicRd > 4.0 || param->dynamicRd < 0,
          "Dynamic RD strength must be between 0 and 4");
    // With B-frames on, the lookahead must be strictly deeper than the longest run: 4 B-frames
    // with a lookahead of 4 fail, with 5 they pass. The rule is dropped when B-frames are 0 or
    // when statistics from an earlier pass are read.
    check(param->bframes && param->bframes >= param->rcLookahead && !param->statsRead,
          "Lookahead depth must be greater than the max consecutive bframe count");
    check(param->bframes < 0, "bframe count should be greater than zero");
    check(param->bframes > 16, "max consecutive bframe count must be 16 or smaller");
    check(param->rcLookahead > 250, "Lookahead depth must be less than 256");
    check(asUnsigned(param->lookaheadSlices) > 16, "Lookahead slices must between 0 and 16");
    check(asUnsigned(param->aqMode) > 3, "Aq-Mode is out of range");
    check(param->aqStrength < 0 || param->aqStrength > 3.0, "Aq-Strength is out of range");
    check(param->deblockTcOffset < -6 || param->deblockTcOffset > 6,
          "deblocking filter tC offset must be in the range of -6 to +6");
    check(param->deblockBetaOffset < -6 || param->deblockBetaOffset > 6,
          "deblocking filter Beta offset must be in the range of -6 to +6");
    check(param->psyRd < 0 || param->psyRd > 5.0, "Psy-rd strength must be between 0 and 5.0");
    check(param->psyRdoq < 0 || param->psyRdoq > 50.0, "Psy-rdoq strength must be between 0 and 50.0");
    check(param->wpp < 0, "WaveFrontSynchro cannot be negative");
    // Accepts the table indexes 0 to 16 plus the explicit marker. Width and height matter only
    // with that marker, so the next two checks ignore them for an index.
    check(asUnsigned(param->sar) > 16 && param->sar != ZORV_SAR_EXPLICIT,
          "Sample Aspect Ratio must be 0-16 or 255");
    check(param->sar == ZORV_SAR_EXPLICIT && param->sarWidth <= 0,
          "Sample Aspect Ratio width must be greater than 0");
    check(param->sar == ZORV_SAR_EXPLICIT && param->sarHeight <= 0,
          "Sample Aspect Ratio height must be greater than 0");
    check(asUnsigned(param->videoformat) > 5,
          "Video Format must be component, pal, ntsc, secam, mac or undef");
    // Value 3 lies inside the range but is a reserved code in the H.265 tables, so it is singled
    // out here and in the transfer and matrix checks that follow.
    check(asUnsigned(param->colorprim) > 12 || param->colorprim == 3,
          "Color Primaries must be undef, bt709, bt470m, bt470bg, smpte170m, smpte240m, film, bt2020, smpte-st-428, smpte-rp-431 or smpte-eg-432");
    check(asUnsigned(param->transfer) > 18 || param->transfer == 3,
          "Transfer Characteristics must be undef, bt709, bt470m, bt470bg, smpte170m, smpte240m, linear, log100, log316, iec61966-2-4, bt1361e, iec61966-2-1, bt2020-10, bt2020-12, smpte-st-2084, smpte-st-428 or arib-std-b67");
    check(asUnsigned(param->colormatrix) > 14 || param->colormatrix == 3,
          "Matrix Coefficients must be undef, bt709, fcc, bt470bg, smpte170m, smpte240m, GBR, YCgCo, bt2020nc, bt2020c, smpte-st-2085, chroma-nc, chroma-c or ictcp");
    check(asUnsigned(param->chromalocTop) > 5, "Chroma Sample Location Type Top Field must be 0-5");
    check(asUnsigned(param->chromalocBottom) > 5, "Chroma Sample Location Type Bottom Field must be 0-5");
    check(param->displayWindowLeft < 0, "Default Display Window Left Offset must be 0 or greater");
    check(param->displayWindowRight < 0, "Default Display Window Right Offset must be 0 or greater");
    check(param->displayWindowTop < 0, "Default Display Window Top Offset must be 0 or greater");
    check(param->displayWindowBottom < 0, "Default Display Window Bottom Offset must be 0 or greater");
    // The quality bounds use the same scale as qp, so they share its limits. The order of crfMin
    // and crfMax relative to each other is not compared.
    check(param->crf > 51 || param->crf < qpMin, "Valid quality based range: -qpBDOffsetY to 51");
    check(param->crfMax > 51 || param->crfMax < qpMin, "Valid quality based range: -qpBDOffsetY to 51");
    check(param->crfMin < qpMin || param->crfMin > 51, "Valid quality based range: -qpBDOffsetY to 51");
    check(asUnsigned(param->bAdapt) > 2,
          "Valid adaptive b scheduling values 0 - none, 1 - fast, 2 - full");
    check(param->logLevel < -1 || param->logLevel > 4,
          "Valid Logging level -1:none 0:error 1:warning 2:info 3:debug 4:full");
    check(param->scenecut < 0, "scenecutThreshold must be greater than 0");
    check(param->scenecutBias < 0 || param->scenecutBias > 100.0, "scenecut-bias must be between 0 and 100");
    check(asUnsigned(param->rdpenalty) > 2,
          "Valid penalty for 32x32 intra TU in non-I slices. 0:disabled 1:RD-penalty 2:maximum");
    check(param->keyint < -1, "Invalid max IDR period in frames. value should be greater than -1");
    check(asUnsigned(param->hash) > 3,
          "Invalid hash option. Decoded Picture Hash SEI 0: disabled, 1: MD5, 2: CRC, 3: Checksum");
    check(param->vbvBufsize < 0, "Size of the vbv buffer can not be less than zero");
    check(param->vbvMaxrate < 0, "Maximum local bit rate can not be less than zero");
    check(param->vbvInit < 0, "Valid initial VBV buffer occupancy must be a fraction 0 - 1, or size in kbits");
    check(param->bitrate < 0, "Target bitrate can not be less than zero");
    check(param->qcomp < 0.5 || param->qcomp > 1.0, "qCompress must be between 0.5 and 1.0");
    check(asUnsigned(param->nrIntra) > 2000, "Valid noise reduction range 0 - 2000");
    check(asUnsigned(param->nrInter) > 2000, "Valid noise reduction range 0 - 2000");
    // A constant QP leaves no rate decision for statistics to guide, so reading them is refused;
    // writing them with constant QP passes this check.
    check(param->rc == ZORV_RC_CQP && param->statsRead, "Constant QP is incompatible with 2pass");
    // Strict CBR needs both a target bitrate and a buffer size above 0. Without strictCbr either
    // may stay 0.
    check(param->strictCbr && (param->bitrate <= 0 || param->vbvBufsize <= 0),
          "Strict-cbr cannot be applied without specifying target bitrate or vbv bufsize");
    check(asUnsigned(param->analysisReuseMode) > 2,
          "Invalid analysis mode. Analysis mode 0: OFF 1: SAVE : 2 LOAD");
    // The level counts only when a mode is chosen; with analysis reuse off, a level of 0 passes.
    check(param->analysisReuseMode && (param->analysisReuseLevel < 1 || param->analysisReuseLevel > 10),
          "Invalid analysis refine level. Value must be between 1 and 10 (inclusive)");
    check(param->scaleFactor > 2, "Invalid scale-factor. Supports factor <= 2");
    check(asUnsigned(param->qpmax) > 69, "qpmax exceeds supported range (0 to 69)");
    check(asUnsigned(param->qpmin) > 69, "qpmin exceeds supported range (0 to 69)");
    check(param->log2MaxPocLsb < 4 || param->log2MaxPocLsb > 16, "Supported range for log2MaxPocLsb is 4 to 16");
    // A list of values instead of a range: 6 is accepted, while 3 and 5 are refused although they
    // lie between accepted values.
    check(param->ctuInfo != 0 && param->ctuInfo != 1 && param->ctuInfo != 2 && param->ctuInfo != 4 && param->ctuInfo != 6,
          "Supported values for bCTUInfo are 0, 1, 2, 4, 6");
    check(asUnsigned(param->refineInter) > 3, "Invalid refine-inter value, refine-inter levels 0 to 3 supported");
    check(asUnsigned(param->refineIntra) > 3, "Invalid refine-intra value, refine-intra levels 0 to 3 supported");
    // Either dimension alone is enough to refuse SEA search: 840x480 passes, 841x480 and 840x481
    // do not.
    check(param->me == ZORV_SEA_SEARCH && (param->inputWidth > 840 || param->inputHeight > 480),
          "SEA motion search does not support resolutions greater than 480p in 32 bit build");

    // Ranges whose faults would otherwise reach arithmetic that overflows or
    // a field that cannot hold the value; each message names the option and
    // the value given.
    auto refuse = [&](const char* format, auto... values) {
        // Unlike check, the format and its values go straight to the log, so each message has to
        // carry its own newline and its arguments must match the conversions. The caller tests the
        // condition, so the values are used only for a fault.
        general_log(param, "zorv", ZORV_LOG_ERROR, format, values...);
        failed = true;
    };
    if (asUnsigned(param->forceFlush) > 2)
        refuse("force-flush must be 0, 1 or 2 (is %d)\n", param->forceFlush);
    if (param->lookaheadThreads < 0)
        refuse("lookahead-threads must be 0 or more (is %d)\n", param->lookaheadThreads);
    // The stream carries an explicit aspect ratio in two 16-bit fields.
    if (param->sar == ZORV_SAR_EXPLICIT && (param->sarWidth > 65535 || param->sarHeight > 65535))
        refuse("sar %d:%d does not fit the stream: width and height must be 65535 or smaller\n", param->sarWidth,
               param->sarHeight);
    // The display window lies inside the picture and keeps some of it.
    if (param->displayWindow &&
        ((int64_t)param->displayWindowLeft + param->displayWindowRight >= (int64_t)param->inputWidth ||
         (int64_t)param->displayWindowTop + param->displayWindowBottom >= (int64_t)param->inputHeight))
        refuse("display-window %d,%d,%d,%d leaves nothing of the %dx%d picture\n", param->displayWindowLeft,
               param->displayWindowTop, param->displayWindowRight, param->displayWindowBottom, param->inputWidth,
               param->inputHeight);
    // Zones set through the interface get the checks of the zones option.
    for (int i = 0; param->zones && i < param->zoneCount; i++)
    {
        // The tests are chained, so a zone yields at most one message, and the QP or factor is
        // looked at only when the picture range is sound. A zone with equal start and end passes.
        // forceQp decides which value counts; the other one is not examined. The finite test comes
        // first because an infinite factor would pass the comparison with 0.
        const zorv_zone& z = param->zones[i];
        if (z.startFrame < 0 || z.endFrame < z.startFrame)
            refuse("zone %d: pictures %d to %d are not a range of pictures\n", i, z.startFrame, z.endFrame);
        else if (z.forceQp && (z.qp < qpMin || z.qp > 51))
            refuse("zone %d: q=%d is outside %d..51\n", i, z.qp, qpMin);
        else if (!z.forceQp && !(std::isfinite(z.bitrateFactor) && z.bitrateFactor > 0))
            refuse("zone %d: b=%g must be a positive number\n", i, (double)z.bitrateFactor);
    }

    // Any one of the three values is enough. This is reached whether or not checks failed, but not
    // after the two early returns, which leave hdr as it was.
    if (param->masterDisplay || param->maxCll || param->maxFall)
        param->hdr = 1;

    return failed ? 1 : 0;
}

// Trades compression quality for speed in a pass that mainly gathers statistics. slowFirstpass is
// not looked at here, so honouring it is up to the caller.
void zorv_param_apply_fastfirstpass(zorv_param* param)
{
    // A pass that both writes and reads statistics is a later pass, and keeps its full settings.
    if (!param->statsWrite || param->statsRead)
        return;
    // These settings are overwritten whatever they were: one merge candidate, one reference, no
    // rectangular or asymmetric partitions, and the diamond search.
    param->maxMerge = 1;
    param->fastIntra = 1;
    param->rect = 0;
    param->amp = 0;
    param->me = ZORV_DIA_SEARCH;
    param->ref = 1;
    param->earlySkip = 1;
    // subme and rd are caps, not fixed values, so a faster choice survives: subme 1 stays 1 while
    // 5 becomes 2, and rd 6 becomes 2.
    if (param->subme > 2)
        param->subme = 2;
    if (param->rd > 2)
        param->rd = 2;
}

} // namespace zorv
