// Defaults, presets and tunes of the parameter record.
#include "zorv/zorv.h"
#include "zorv/common/cpu.h"
#include "zorv/common/param.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr hand records back through the library's own free function, also when an ASSERT
// leaves a test early.
struct ParamDeleter
{
    void operator()(zorv_param* p) const { zorv_param_free(p); }
};
using ParamPtr = std::unique_ptr<zorv_param, ParamDeleter>;

// The record comes back without defaults. EXPECT is used because the fatal ASSERT macros cannot be
// used in a function that returns a value.
ParamPtr allocParam()
{
    ParamPtr p(zorv_param_alloc());
    EXPECT_NE(p, nullptr);
    return p;
}

ParamPtr defaulted()
{
    ParamPtr p = allocParam();
    zorv_param_default(p.get());
    return p;
}

// The interface order of the record's fields with their widths on the 32-bit
// build: each field must start where the previous one ends.
struct FieldSpan
{
    const char* field;
    size_t offset;
    size_t width;
};
// The width is written by hand instead of taken from sizeof, so a field whose type changes size is
// noticed. Pointers count as 4 bytes here, which holds for the 32-bit build only.
#define W(f, w) { #f, offsetof(zorv_param, f), w }
const FieldSpan interfaceOrder[] =
{
    W(cpuid, 4), W(frameThreads, 4), W(numaPools, 4), W(wpp, 4), W(pmode, 4), W(pme, 4), W(cuStats, 4),
    W(psnr, 4), W(ssim, 4), W(logLevel, 4), W(csvLogLevel, 4), W(csv, 4), W(bitdepth, 4), W(inputCsp, 4),
    W(fpsNum, 4), W(fpsDenom, 4), W(inputWidth, 4), W(inputHeight, 4), W(interlace, 4), W(totalFrames, 4),
    W(levelIdc, 4), W(highTier, 4), W(uhdBd, 4), W(ref, 4), W(allowNonConformance, 4),
    W(repeatHeaders, 4), W(annexb, 4), W(aud, 4), W(hrd, 4), W(info, 4), W(hash, 4), W(temporalLayers, 4),
    W(openGop, 4), W(minKeyint, 4), W(keyint, 4), W(bframes, 4), W(bAdapt, 4), W(bPyramid, 4),
    W(bframeBias, 4), W(rcLookahead, 4), W(lookaheadSlices, 4), W(scenecut, 4), W(intraRefresh, 4),
    W(ctu, 4), W(minCuSize, 4), W(rect, 4), W(amp, 4), W(maxTuSize, 4), W(tuInterDepth, 4),
    W(tuIntraDepth, 4), W(limitTu, 4),
    W(rdoqLevel, 4), W(signhide, 4), W(tskip, 4), W(nrIntra, 4), W(nrInter, 4), W(scalingList, 4),
    W(constrainedIntra, 4), W(strongIntraSmoothing, 4), W(maxMerge, 4), W(limitRefs, 4), W(limitModes, 4),
    W(me, 4), W(subme, 4), W(merange, 4), W(temporalMvp, 4), W(weightp, 4), W(weightb, 4),
    W(analyzeSrcPics, 4),
    W(deblock, 4), W(deblockTcOffset, 4), W(deblockBetaOffset, 4), W(sao, 4), W(saoNonDeblock, 4),
    W(rd, 4), W(earlySkip, 4), W(rskip, 4), W(fastIntra, 4), W(tskipFast, 4), W(cuLossless, 4), W(bIntra, 4),
    W(rdpenalty, 4), W(psyRd, 8), W(psyRdoq, 8), W(rdRefine, 4), W(analysisReuseMode, 4),
    W(analysisReuseFile, 4), W(lossless, 4), W(cbqpoffs, 4), W(crqpoffs, 4),
    W(rc, 4), W(qp, 4), W(bitrate, 4), W(qcomp, 8), W(ipratio, 8), W(pbratio, 8), W(crf, 8), W(qpstep, 4),
    W(aqMode, 4), W(aqStrength, 8), W(vbvMaxrate, 4), W(vbvBufsize, 4), W(vbvInit, 8), W(cutree, 4),
    W(crfMax, 8), W(crfMin, 8), W(statsWrite, 4), W(statsRead, 4), W(stats, 4), W(qblur, 8), W(cplxblur, 8),
    W(slowFirstpass, 4), W(zoneCount, 4), W(zones, 4), W(lambdaFile, 4), W(strictCbr, 4), W(qgSize, 4),
    W(rcGrain, 4), W(qpmax, 4), W(qpmin, 4), W(constVbv, 4),
    W(sar, 4), W(sarWidth, 4), W(sarHeight, 4), W(overscan, 4), W(overscanCrop, 4),
    W(videoSignalTypePresent, 4), W(videoformat, 4), W(range, 4), W(colourDescriptionPresent, 4),
    W(colorprim, 4), W(transfer, 4), W(colormatrix, 4), W(chromaloc, 4), W(chromalocTop, 4),
    W(chromalocBottom, 4), W(displayWindow, 4), W(displayWindowLeft, 4), W(displayWindowRight, 4),
    W(displayWindowTop, 4), W(displayWindowBottom, 4),
    W(masterDisplay, 4), W(maxCll, 2), W(maxFall, 2), W(minLuma, 2), W(maxLuma, 2),
    W(log2MaxPocLsb, 4), W(vuiTimingInfo, 4), W(vuiHrdInfo, 4), W(slices, 4), W(optQpPps, 4),
    W(optRefListLengthPps, 4), W(multiPassOptRps, 4), W(scenecutBias, 8), W(lookaheadThreads, 4),
    W(optCuDeltaQp, 4), W(multiPassOptAnalysis, 4), W(multiPassOptDistortion, 4), W(aqMotion, 4),
    W(ssimRd, 4), W(dynamicRd, 8), W(hdr, 4), W(hdrOpt, 4), W(analysisReuseLevel, 4), W(limitSao, 4),
    W(dhdr10Info, 4), W(dhdr10Opt, 4), W(ctuInfo, 4), W(rcStateFromPicture, 4), W(scaleFactor, 4),
    W(refineIntra, 4), W(refineInter, 4), W(refineMv, 4), W(ctuLog2Size, 4), W(ctuDepth, 4),
    W(ctuUnitDepth, 4), W(ctuPartitions, 4), W(analysisFromFile, 4), W(csvStream, 4), W(forceFlush, 4),
    W(splitrdSkip, 4),
};
#undef W

TEST(Params, RecordLayoutIsTheInterfaceLayout)
{
    // On other pointer sizes the table still compiles, but its widths no longer apply, so the test
    // is skipped at run time.
    if (sizeof(void*) != 4)
        GTEST_SKIP() << "the fixed layout is that of the 32-bit build";
    // Runs along the record as the expected start of the next field: cpuid covers 0..3, so
    // frameThreads must start at 4. Reordered fields, an unlisted field in between or alignment
    // padding all break the chain at the first field affected.
    size_t at = 0;
    for (const FieldSpan& f : interfaceOrder)
    {
        EXPECT_EQ(f.offset, at) << f.field;
        at = f.offset + f.width;
    }
    // The last field's end and the record's size must agree, which rules out tail padding and an
    // unlisted field at the end.
    EXPECT_EQ(at, 772u);
    EXPECT_EQ(sizeof(zorv_param), 772u);

    EXPECT_EQ(sizeof(zorv_zone), 20u);
    EXPECT_EQ(offsetof(zorv_zone, startFrame), 0u);
    EXPECT_EQ(offsetof(zorv_zone, endFrame), 4u);
    EXPECT_EQ(offsetof(zorv_zone, forceQp), 8u);
    EXPECT_EQ(offsetof(zorv_zone, qp), 12u);
    EXPECT_EQ(offsetof(zorv_zone, bitrateFactor), 16u);
    EXPECT_EQ(sizeof(zorv_zone::bitrateFactor), 4u);
}

// Every field whose default is not zero, with its default.
struct NonZeroDefault
{
    const char* field;
    size_t offset;
    size_t size;
    double value;
};
// Takes the size from the field itself, so this table works for either pointer size, unlike the
// layout table. Values are widened to double so that one column serves integer and floating-point
// fields alike.
#define NZ(f, v) { #f, offsetof(zorv_param, f), sizeof(zorv_param::f), (double)(v) }
const NonZeroDefault nonZeroDefaults[] =
{
    NZ(wpp, 1), NZ(logLevel, 2), NZ(bitdepth, 8), NZ(inputCsp, 1),
    NZ(highTier, 1), NZ(ref, 3),
    NZ(annexb, 1), NZ(info, 1),
    NZ(openGop, 1), NZ(keyint, 250), NZ(bframes, 4), NZ(bAdapt, 2), NZ(bPyramid, 1),
    NZ(rcLookahead, 20), NZ(lookaheadSlices, 8), NZ(scenecut, 40),
    NZ(ctu, 64), NZ(minCuSize, 8), NZ(maxTuSize, 32), NZ(tuInterDepth, 1), NZ(tuIntraDepth, 1),
    NZ(signhide, 1), NZ(strongIntraSmoothing, 1), NZ(maxMerge, 2), NZ(limitRefs, 3),
    NZ(me, 1), NZ(subme, 2), NZ(merange, 57), NZ(temporalMvp, 1), NZ(weightp, 1),
    NZ(deblock, 1), NZ(sao, 1),
    NZ(rd, 3), NZ(rskip, 1), NZ(psyRd, 2.0),
    NZ(rc, 2), NZ(qp, 32), NZ(qcomp, 0.6), NZ(ipratio, 1.39999997615814208984375),
    NZ(pbratio, 1.2999999523162841796875), NZ(crf, 28.0), NZ(qpstep, 4), NZ(aqMode, 1),
    NZ(aqStrength, 1.0), NZ(vbvInit, 0.9), NZ(cutree, 1), NZ(qblur, 0.5), NZ(cplxblur, 20.0),
    NZ(slowFirstpass, 1), NZ(qgSize, 32), NZ(qpmax, 69),
    NZ(videoformat, 5), NZ(colorprim, 2), NZ(transfer, 2), NZ(colormatrix, 2),
    NZ(maxLuma, 255),
    NZ(log2MaxPocLsb, 8), NZ(vuiTimingInfo, 1), NZ(vuiHrdInfo, 1), NZ(slices, 1), NZ(optQpPps, 1),
    NZ(optRefListLengthPps, 1), NZ(scenecutBias, 5.0), NZ(analysisReuseLevel, 5), NZ(analysisFromFile, 1),
};
#undef NZ

// Picks the field's type from its size alone: 2 bytes are read as unsigned, 8 bytes as a double
// and anything else as a 32-bit signed integer. A listed field must fit that scheme, so a 64-bit
// integer or a pointer has no place in the table. memcpy avoids alignment and aliasing trouble,
// and each of these types converts to double without loss.
double readField(const zorv_param* p, const NonZeroDefault& d)
{
    const char* at = reinterpret_cast<const char*>(p) + d.offset;
    if (d.size == 2)
    {
        uint16_t v;
        memcpy(&v, at, 2);
        return v;
    }
    if (d.size == 8)
    {
        double v;
        memcpy(&v, at, 8);
        return v;
    }
    int32_t v;
    memcpy(&v, at, 4);
    return v;
}

TEST(Params, DefaultsHoldEveryDefaultAndZeroElsewhere)
{
    ParamPtr p = allocParam();
    memset(p.get(), 0xa5, sizeof(zorv_param)); // a record straight from alloc holds arbitrary bytes
    zorv_param_default(p.get());

    // The value depends on the machine running the test, so it is compared with a fresh detection
    // and has no entry in the table.
    EXPECT_EQ(p->cpuid, zorv::cpu_detect());
    for (const NonZeroDefault& d : nonZeroDefaults)
        EXPECT_EQ(readField(p.get(), d), d.value) << d.field;

    // Clearing the listed fields must leave nothing but zero bytes.
    zorv_param rest = *p;
    // Not in the table, so it has to be cleared by hand before the scan for leftover bytes.
    rest.cpuid = 0;
    for (const NonZeroDefault& d : nonZeroDefaults)
        memset(reinterpret_cast<char*>(&rest) + d.offset, 0, d.size);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&rest);
    // Looks at raw bytes, not fields, so a new field with a nonzero default fails here until it is
    // added to the table. ASSERT stops at the first such byte, whose offset leads to the field.
    for (size_t i = 0; i < sizeof(rest); i++)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// Exact comparison is intended. The two ratios are 1.4f and 1.3f converted to double, which differ
// from the double literals 1.4 and 1.3, while qcomp and vbvInit equal their double literals.
// Changing the literal's type in the defaults would alter the value and fail here.
TEST(Params, RatioDefaultsAreSinglePrecisionWidened)
{
    ParamPtr p = defaulted();
    EXPECT_EQ(p->ipratio, 1.39999997615814208984375);
    EXPECT_EQ(p->pbratio, 1.2999999523162841796875);
    EXPECT_EQ(p->qcomp, 0.6);
    EXPECT_EQ(p->vbvInit, 0.9);
}

// The fields presets change, in this order.
struct PresetColumn
{
    const char* name;
    // Purely positional: expectedForPreset() reads the 33 values in sequence, so a column added or
    // moved here must be added or moved there as well. Integer settings are small enough for a
    // double to hold exactly.
    double v[33];
};
// The row index is also the preset's number, so "medium" can be requested as "5". Rows must stay
// in the order of zorv_preset_names.
const PresetColumn presets[10] =
{
    //              ref bf ba rcl las sc ctu mcu rect amp tui tua ltu rdoq sh tsk mm lr lm me sub mer wp wb sao rd es rsk fi bi psyrdoq aq aqs
    { "ultrafast", { 1, 3, 0, 5, 8, 0, 32, 16, 0, 0, 1, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 57, 0, 0, 0, 2, 1, 1, 1, 0, 0.0, 0, 0.0 } },
    { "superfast", { 1, 3, 0, 10, 8, 40, 32, 8, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 1, 1, 57, 0, 0, 0, 2, 1, 1, 1, 0, 0.0, 0, 0.0 } },
    { "veryfast",  { 2, 4, 0, 15, 8, 40, 64, 8, 0, 0, 1, 1, 0, 0, 1, 0, 2, 3, 0, 1, 1, 57, 1, 0, 1, 2, 1, 1, 1, 0, 0.0, 1, 1.0 } },
    { "faster",    { 2, 4, 0, 15, 8, 40, 64, 8, 0, 0, 1, 1, 0, 0, 1, 0, 2, 3, 0, 1, 2, 57, 1, 0, 1, 2, 1, 1, 1, 0, 0.0, 1, 1.0 } },
    { "fast",      { 3, 4, 0, 15, 8, 40, 64, 8, 0, 0, 1, 1, 0, 0, 1, 0, 2, 3, 0, 1, 2, 57, 1, 0, 1, 2, 0, 1, 1, 0, 0.0, 1, 1.0 } },
    { "medium",    { 3, 4, 2, 20, 8, 40, 64, 8, 0, 0, 1, 1, 0, 0, 1, 0, 2, 3, 0, 1, 2, 57, 1, 0, 1, 3, 0, 1, 0, 0, 0.0, 1, 1.0 } },
    { "slow",      { 4, 4, 2, 25, 4, 40, 64, 8, 1, 0, 1, 1, 0, 2, 1, 0, 3, 3, 1, 3, 3, 57, 1, 0, 1, 4, 0, 1, 0, 0, 1.0, 1, 1.0 } },
    { "slower",    { 4, 8, 2, 30, 4, 40, 64, 8, 1, 1, 2, 2, 4, 2, 1, 0, 3, 2, 1, 3, 3, 57, 1, 1, 1, 6, 0, 1, 0, 1, 1.0, 1, 1.0 } },
    { "veryslow",  { 5, 8, 2, 40, 0, 40, 64, 8, 1, 1, 3, 3, 4, 2, 1, 0, 4, 1, 1, 3, 4, 57, 1, 1, 1, 6, 0, 1, 0, 1, 1.0, 1, 1.0 } },
    { "placebo",   { 5, 8, 2, 60, 0, 40, 64, 8, 1, 1, 4, 4, 0, 2, 1, 1, 5, 0, 0, 3, 5, 92, 1, 1, 1, 6, 0, 0, 0, 1, 1.0, 1, 1.0 } },
};

// The record a preset must produce: the defaults with that column stored.
ParamPtr expectedForPreset(int index)
{
    // Starting from the defaults makes a later comparison cover the fields no preset is meant to
    // touch.
    ParamPtr e = defaulted();
    const double* v = presets[index].v;
    // A cursor that each assignment moves by exactly one. For row 6, "slow", v[0] = 4 goes to ref,
    // v[3] = 25 to rcLookahead and v[30] = 1.0 to psyRdoq. Leaving out or swapping one assignment
    // would shift or exchange values without any compile error.
    int i = 0;
    e->ref = (int)v[i++]; e->bframes = (int)v[i++]; e->bAdapt = (int)v[i++]; e->rcLookahead = (int)v[i++];
    e->lookaheadSlices = (int)v[i++]; e->scenecut = (int)v[i++]; e->ctu = (uint32_t)v[i++];
    e->minCuSize = (uint32_t)v[i++]; e->rect = (int)v[i++]; e->amp = (int)v[i++];
    e->tuInterDepth = (uint32_t)v[i++]; e->tuIntraDepth = (uint32_t)v[i++]; e->limitTu = (uint32_t)v[i++];
    e->rdoqLevel = (int)v[i++]; e->signhide = (int)v[i++]; e->tskip = (int)v[i++];
    e->maxMerge = (uint32_t)v[i++]; e->limitRefs = (uint32_t)v[i++]; e->limitModes = (uint32_t)v[i++];
    e->me = (int)v[i++]; e->subme = (int)v[i++]; e->merange = (int)v[i++]; e->weightp = (int)v[i++];
    e->weightb = (int)v[i++]; e->sao = (int)v[i++]; e->rd = (int)v[i++]; e->earlySkip = (int)v[i++];
    e->rskip = (int)v[i++]; e->fastIntra = (int)v[i++]; e->bIntra = (int)v[i++]; e->psyRdoq = v[i++];
    e->aqMode = (int)v[i++]; e->aqStrength = v[i++];
    return e;
}

// The name and the number must lead to the same record, byte for byte.
TEST(Params, EachPresetByNameAndByNumberSetsItsColumnOnly)
{
    for (int i = 0; i < 10; i++)
    {
        ParamPtr expected = expectedForPreset(i);
        // Held in a named variable because the loop below keeps the pointer from c_str(), which is
        // valid only while the string lives.
        const std::string number = std::to_string(i);
        for (const char* preset : { presets[i].name, number.c_str() })
        {
            ParamPtr p = allocParam();
            ASSERT_EQ(zorv_param_default_preset(p.get(), preset, NULL), 0) << preset;
            // Compares the full record, so a field changed outside the preset's column fails as
            // well. The message names the preset only; finding the field takes a look at the
            // bytes.
            EXPECT_EQ(memcmp(p.get(), expected.get(), sizeof(zorv_param)), 0) << preset;
        }
        EXPECT_STREQ(zorv_preset_names[i], presets[i].name);
    }
    // The ten names are followed by a null pointer, which callers can use to find the end of the
    // list.
    EXPECT_EQ(zorv_preset_names[10], nullptr);
}

// Ties two tables together: row 5 of the presets must repeat the default values, so changing a
// default that a preset also stores means changing that row too. The " 5" case shows that a
// leading space before a number is accepted.
TEST(Params, MediumAndNoPresetAreTheDefaults)
{
    ParamPtr d = defaulted();
    for (const char* preset : { (const char*)NULL, "medium", "5", " 5" })
    {
        ParamPtr p = allocParam();
        ASSERT_EQ(zorv_param_default_preset(p.get(), preset, NULL), 0);
        EXPECT_EQ(memcmp(p.get(), d.get(), sizeof(zorv_param)), 0) << (preset ? preset : "NULL");
    }
}

TEST(Params, EmptyPresetTextIsIndexZero)
{
    ParamPtr p = allocParam();
    ASSERT_EQ(zorv_param_default_preset(p.get(), "", NULL), 0);
    ParamPtr expected = expectedForPreset(0);
    EXPECT_EQ(memcmp(p.get(), expected.get(), sizeof(zorv_param)), 0);
}

// Covers a number past the last row, a negative one, trailing characters after a number or name, a
// different letter case and a list of names. The tune passed along is valid and would set bframes
// to 0, so equality with the defaults shows that it was not applied.
TEST(Params, UnknownPresetFailsWithDefaultsAndIgnoresTune)
{
    ParamPtr d = defaulted();
    for (const char* preset : { "10", "-1", "5x", "Fast", "fast,slow", "ultrafastx" })
    {
        ParamPtr p = allocParam();
        EXPECT_EQ(zorv_param_default_preset(p.get(), preset, "zerolatency"), -1) << preset;
        EXPECT_EQ(memcmp(p.get(), d.get(), sizeof(zorv_param)), 0) << preset;
    }
}

struct TuneCase
{
    const char* tune;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(zorv_param& e);
};
// Each entry repeats by hand what the tune must change. The two spellings of a tune have separate
// entries with the same body, so an edit to one has to be made in the other.
const TuneCase tunes[] =
{
    { "psnr", [](zorv_param& e) { e.psyRd = 0; e.psyRdoq = 0; e.aqStrength = 0; } },
    { "ssim", [](zorv_param& e) { e.psyRd = 0; e.psyRdoq = 0; e.aqMode = 2; } },
    { "fastdecode", [](zorv_param& e) { e.deblock = 0; e.sao = 0; e.weightp = 0; e.weightb = 0; e.bIntra = 0; } },
    { "fast-decode", [](zorv_param& e) { e.deblock = 0; e.sao = 0; e.weightp = 0; e.weightb = 0; e.bIntra = 0; } },
    { "zerolatency", [](zorv_param& e) { e.bframes = 0; e.bAdapt = 0; e.rcLookahead = 0; e.scenecut = 0; e.cutree = 0; e.frameThreads = 1; } },
    { "zero-latency", [](zorv_param& e) { e.bframes = 0; e.bAdapt = 0; e.rcLookahead = 0; e.scenecut = 0; e.cutree = 0; e.frameThreads = 1; } },
    { "grain", [](zorv_param& e) {
          // ipratio is the double 1.1 here, in contrast to the default ratios, which are widened
          // floats. The comparison is bytewise, so writing 1.1f would fail.
          e.psyRd = 4.0; e.psyRdoq = 10.0; e.ipratio = 1.1; e.pbratio = 1.0; e.aqMode = 0; e.qpstep = 1;
          e.cutree = 0; e.rcGrain = 1; e.rskip = 0; e.sao = 0; e.constVbv = 1; } },
};

TEST(Params, EachTuneSetsItsFieldsOverThePreset)
{
    for (const TuneCase& t : tunes)
    {
        // These rows make the tunes visible: psyRdoq is already 0 in medium but 1.0 in slow, and
        // weightb and bIntra are 0 in both but 1 in veryslow. With medium alone, a tune that
        // forgot to clear them would still pass.
        for (int preset : { 5, 6, 8 }) // medium, slow, veryslow
        {
            // Built anew for each pair, since apply() edits the record and one tune's changes must
            // not leak into the next case.
            ParamPtr expected = expectedForPreset(preset);
            t.apply(*expected);
            ParamPtr p = allocParam();
            ASSERT_EQ(zorv_param_default_preset(p.get(), presets[preset].name, t.tune), 0) << t.tune;
            EXPECT_EQ(memcmp(p.get(), expected.get(), sizeof(zorv_param)), 0) << presets[preset].name << "+" << t.tune;
        }
    }
}

// Reuses one record for a series of calls, so it also depends on each call starting again from the
// defaults rather than from what the previous call left behind.
TEST(Params, TuneOverridesPresetFields)
{
    ParamPtr p = allocParam();
    ASSERT_EQ(zorv_param_default_preset(p.get(), "slow", "psnr"), 0);
    EXPECT_EQ(p->psyRdoq, 0.0);

    // The preset sets bframes 8, rcLookahead 40 and bAdapt 2, which the tune brings to 0, while
    // ref 5 and rd 6 come from the preset and must survive.
    ASSERT_EQ(zorv_param_default_preset(p.get(), "veryslow", "zerolatency"), 0);
    EXPECT_EQ(p->bframes, 0);
    EXPECT_EQ(p->rcLookahead, 0);
    EXPECT_EQ(p->bAdapt, 0);
    EXPECT_EQ(p->ref, 5);
    EXPECT_EQ(p->rd, 6);

    ASSERT_EQ(zorv_param_default_preset(p.get(), "grain", NULL), -1); // a tune is no preset
    ASSERT_EQ(zorv_param_default_preset(p.get(), NULL, "grain"), 0);
    EXPECT_EQ(p->ipratio, 1.1); // the double nearest 1.1, not a widened float

    // No preset column holds deblock, so it keeps its default of 1 here. The same preset with the
    // tune then turns it off, which shows that the tune alone is responsible.
    ASSERT_EQ(zorv_param_default_preset(p.get(), "ultrafast", NULL), 0);
    EXPECT_EQ(p->deblock, 1);
    ASSERT_EQ(zorv_param_default_preset(p.get(), "ultrafast", "fast-decode"), 0);
    EXPECT_EQ(p->deblock, 0);
}

// Unlike an unknown preset, which leaves the defaults, an unknown tune returns -1 with the preset
// already stored. A caller that ignores the result therefore still has the complete preset. Tune
// names are matched by exact case, and a comma-separated list is not split.
TEST(Params, UnknownTuneFailsAfterThePreset)
{
    ParamPtr expected = expectedForPreset(8);
    for (const char* tune : { "PSNR", "psnr,ssim", "film", "" })
    {
        ParamPtr p = allocParam();
        EXPECT_EQ(zorv_param_default_preset(p.get(), "veryslow", tune), -1) << tune;
        EXPECT_EQ(memcmp(p.get(), expected.get(), sizeof(zorv_param)), 0) << tune;
    }
}

TEST(Params, NameTablesHoldTheirWordsInIndexOrder)
{
    struct Table { const char* const* names; std::vector<const char*> words; };
    // A word's position is its numeric value, so repeated entries such as "reserved" at 0 and 3
    // keep the later words in place. The defaults rely on this: videoformat 5, colorprim 2,
    // transfer 2 and colormatrix 2 all select "unknown".
    const Table tables[] =
    {
        { zorv_preset_names, { "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower",
                               "veryslow", "placebo" } },
        { zorv_motion_est_names, { "dia", "hex", "umh", "star", "sea", "full" } },
        { zorv_source_csp_names, { "i400", "i420", "i422", "i444", "nv12", "nv16" } },
        { zorv_analysis_names, { "off", "save", "load" } },
        { zorv_interlace_names, { "prog", "tff", "bff" } },
        { zorv_video_format_names, { "component", "pal", "ntsc", "secam", "mac", "unknown" } },
        { zorv_fullrange_names, { "limited", "full" } },
        { zorv_colorprim_names, { "reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m",
                                  "smpte240m", "film", "bt2020", "smpte428", "smpte431", "smpte432" } },
        { zorv_transfer_names, { "reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m",
                                 "smpte240m", "linear", "log100", "log316", "iec61966-2-4", "bt1361e",
                                 "iec61966-2-1", "bt2020-10", "bt2020-12", "smpte2084", "smpte428",
                                 "arib-std-b67" } },
        { zorv_colmatrix_names, { "gbr", "bt709", "unknown", "", "fcc", "bt470bg", "smpte170m", "smpte240m",
                                  "ycgco", "bt2020nc", "bt2020c", "smpte2085", "chroma-derived-nc",
                                  "chroma-derived-c", "ictcp" } },
        { zorv_sar_names, { "unknown", "1:1", "12:11", "10:11", "16:11", "40:33", "24:11", "20:11", "32:11",
                            "80:33", "18:11", "15:11", "64:33", "160:99", "4:3", "3:2", "2:1" } },
        { zorv::logLevelNames, { "none", "error", "warning", "info", "debug", "full" } },
    };
    for (const Table& t : tables)
    {
        for (size_t i = 0; i < t.words.size(); i++)
        {
            // A table that ends too early stops the test here, before the string comparison and
            // before the loop reads beyond the terminator.
            ASSERT_NE(t.names[i], nullptr) << t.words[0] << " " << i;
            EXPECT_STREQ(t.names[i], t.words[i]) << t.words[0] << " " << i;
        }
        // Catches extra words at the end: zorv_interlace_names has three words, so entry 3 must be
        // the null terminator. The read is within the table only because the loop has already
        // found all the words before it.
        EXPECT_EQ(t.names[t.words.size()], nullptr) << t.words[0];
    }
}

} // namespace
