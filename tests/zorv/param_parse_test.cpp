// Setting parameters by name: names, value syntax, stores and result codes.
#include "zorv/zorv.h"
#include "zorv/common/cpu.h"
#include "zorv/common/common.h"
#include "zorv/common/param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

using Get = double (*)(const zorv_param&);
// The lambda captures nothing, so it converts to the plain function pointer Get and can sit in a
// constant table. A double holds every 32-bit integer exactly, so one getter type serves signed,
// unsigned and real fields and limits such as 4294967295 still compare equal.
#define F(field) [](const zorv_param& p) { return (double)p.field; }

// The framework builds a new fixture object for each test, so no test sees a record changed by
// another. Inside one test the record carries over from parse to parse; the loops below either
// rely on that or default the record again themselves.
class ParamsParse : public ::testing::Test
{
protected:
    // The member p has no initialiser, so its fields are indeterminate until this has run.
    void SetUp() override { zorv_param_default(&p); }
    zorv_param p;
};

// Shared by the boolean and the real tables. Two names may point at one field, as
// "constrained-intra" and "cip" do, which checks the alias by the field it writes and not by its
// result code.
struct NamedField
{
    const char* name;
    Get get;
};

// Every boolean option with the field it sets.
const NamedField boolOptions[] =
{
    { "cu-stats", F(cuStats) }, { "annexb", F(annexb) }, { "repeat-headers", F(repeatHeaders) },
    { "wpp", F(wpp) }, { "rect", F(rect) }, { "amp", F(amp) }, { "temporal-mvp", F(temporalMvp) },
    { "early-skip", F(earlySkip) }, { "rskip", F(rskip) }, { "tskip", F(tskip) },
    { "tskip-fast", F(tskipFast) }, { "strong-intra-smoothing", F(strongIntraSmoothing) },
    { "lossless", F(lossless) }, { "cu-lossless", F(cuLossless) },
    { "constrained-intra", F(constrainedIntra) }, { "cip", F(constrainedIntra) },
    { "fast-intra", F(fastIntra) }, { "open-gop", F(openGop) }, { "intra-refresh", F(intraRefresh) },
    { "temporal-layers", F(temporalLayers) }, { "limit-modes", F(limitModes) },
    { "weightp", F(weightp) }, { "weightb", F(weightb) }, { "rd-refine", F(rdRefine) },
    { "signhide", F(signhide) }, { "b-intra", F(bIntra) }, { "lft", F(deblock) }, { "sao", F(sao) },
    { "sao-non-deblock", F(saoNonDeblock) }, { "ssim", F(ssim) }, { "psnr", F(psnr) },
    { "aud", F(aud) }, { "info", F(info) }, { "b-pyramid", F(bPyramid) }, { "hrd", F(hrd) },
    { "rc-grain", F(rcGrain) }, { "cutree", F(cutree) }, { "slow-firstpass", F(slowFirstpass) },
    { "uhd-bd", F(uhdBd) }, { "multi-pass-opt-rps", F(multiPassOptRps) },
    { "opt-cu-delta-qp", F(optCuDeltaQp) }, { "multi-pass-opt-analysis", F(multiPassOptAnalysis) },
    { "multi-pass-opt-distortion", F(multiPassOptDistortion) }, { "aq-motion", F(aqMotion) },
    { "hdr", F(hdr) }, { "hdr-opt", F(hdrOpt) }, { "limit-sao", F(limitSao) },
    { "dhdr10-opt", F(dhdr10Opt) }, { "const-vbv", F(constVbv) }, { "refine-mv", F(refineMv) },
    { "splitrd-skip", F(splitrdSkip) }, { "pmode", F(pmode) }, { "pme", F(pme) },
    { "high-tier", F(highTier) }, { "allow-non-conformance", F(allowNonConformance) },
    { "analyze-src-pics", F(analyzeSrcPics) }, { "vui-timing-info", F(vuiTimingInfo) },
    { "vui-hrd-info", F(vuiHrdInfo) }, { "opt-qp-pps", F(optQpPps) },
    { "opt-ref-list-length-pps", F(optRefListLengthPps) },
};

// Runs each option through each form, so a new boolean option needs just one row in the table
// above.
TEST_F(ParamsParse, EveryBooleanOptionReadsBooleanWordsAndItsNoForms)
{
    // The prefix is put in front of the option name, and a NULL value means that the call passes
    // none. The result code is 0 for success and -2 for a value that cannot be read; stored is
    // what the field must hold afterwards, also on failure.
    struct Form { const char* prefix; const char* value; int rc; int stored; };
    // A missing value counts as "true", and one leading '=' is skipped. The no forms invert the
    // word: "no-" with "0" stores 1. Words are matched by case, so "True" is refused, and the
    // reader's result for an unknown word, 0, is still stored.
    const Form forms[] =
    {
        { "", NULL, 0, 1 }, { "", "1", 0, 1 }, { "", "true", 0, 1 }, { "", "yes", 0, 1 }, { "", "=yes", 0, 1 },
        { "", "0", 0, 0 }, { "", "false", 0, 0 }, { "", "no", 0, 0 },
        { "", "True", -2, 0 }, { "", "2", -2, 0 }, { "", "", -2, 0 },
        { "no-", NULL, 0, 0 }, { "no-", "1", 0, 0 }, { "no-", "0", 0, 1 }, { "no-", "false", 0, 1 },
        { "no", NULL, 0, 0 }, { "no", "no", 0, 1 },
        { "no-", "maybe", -2, 1 }, // inverted to "true" and refused, after the store
        { "--", "1", 0, 1 }, { "--no-", NULL, 0, 0 },
    };
    for (const NamedField& o : boolOptions)
    {
        for (const Form& f : forms)
        {
            // Without this reset a form that stored nothing could pass on the value left by the
            // form before it; the first five forms, for instance, all expect 1.
            zorv_param_default(&p);
            std::string name = std::string(f.prefix) + o.name;
            EXPECT_EQ(zorv_param_parse(&p, name.c_str(), f.value), f.rc) << name << " " << (f.value ? f.value : "(none)");
            EXPECT_EQ(o.get(p), f.stored) << name << " " << (f.value ? f.value : "(none)");
        }
    }
}

// The limits are 64 bits wide so that the test can step one past them without overflow: for an
// unsigned field hi + 1 is 4294967296 and lo - 1 is -1. Both must be refused, not wrapped into the
// field.
struct IntOption
{
    const char* name;
    Get get;
    int64_t lo, hi; // what the field can hold
};
// INT32 limits serve the signed fields and 0 to U32MAX the unsigned ones. The two luma options at
// the end of the table have a narrower range, written out as 0 to 65535.
const int64_t I32MIN = INT32_MIN, I32MAX = INT32_MAX, U32MAX = UINT32_MAX;
const IntOption intOptions[] =
{
    { "frame-threads", F(frameThreads), I32MIN, I32MAX }, { "total-frames", F(totalFrames), I32MIN, I32MAX },
    { "ctu", F(ctu), 0, U32MAX }, { "min-cu-size", F(minCuSize), 0, U32MAX },
    { "tu-intra-depth", F(tuIntraDepth), 0, U32MAX }, { "tu-inter-depth", F(tuInterDepth), 0, U32MAX },
    { "max-tu-size", F(maxTuSize), 0, U32MAX }, { "subme", F(subme), I32MIN, I32MAX },
    { "merange", F(merange), I32MIN, I32MAX }, { "max-merge", F(maxMerge), 0, U32MAX },
    { "rdpenalty", F(rdpenalty), I32MIN, I32MAX }, { "lookahead-slices", F(lookaheadSlices), I32MIN, I32MAX },
    { "keyint", F(keyint), I32MIN, I32MAX }, { "min-keyint", F(minKeyint), I32MIN, I32MAX },
    { "rc-lookahead", F(rcLookahead), I32MIN, I32MAX }, { "bframes", F(bframes), I32MIN, I32MAX },
    { "bframe-bias", F(bframeBias), I32MIN, I32MAX }, { "ref", F(ref), I32MIN, I32MAX },
    { "limit-refs", F(limitRefs), 0, U32MAX }, { "cbqpoffs", F(cbqpoffs), I32MIN, I32MAX },
    { "crqpoffs", F(crqpoffs), I32MIN, I32MAX }, { "rd", F(rd), I32MIN, I32MAX },
    { "hash", F(hash), I32MIN, I32MAX }, { "qpstep", F(qpstep), I32MIN, I32MAX },
    { "aq-mode", F(aqMode), I32MIN, I32MAX }, { "vbv-maxrate", F(vbvMaxrate), I32MIN, I32MAX },
    { "vbv-bufsize", F(vbvBufsize), I32MIN, I32MAX }, { "qpmax", F(qpmax), I32MIN, I32MAX },
    { "qpmin", F(qpmin), I32MIN, I32MAX }, { "nr-intra", F(nrIntra), I32MIN, I32MAX },
    { "nr-inter", F(nrInter), I32MIN, I32MAX }, { "qg-size", F(qgSize), 0, U32MAX },
    { "csv-log-level", F(csvLogLevel), I32MIN, I32MAX }, { "log2-max-poc-lsb", F(log2MaxPocLsb), 0, U32MAX },
    { "slices", F(slices), 0, U32MAX }, { "limit-tu", F(limitTu), 0, U32MAX },
    { "lookahead-threads", F(lookaheadThreads), I32MIN, I32MAX },
    { "analysis-reuse-level", F(analysisReuseLevel), I32MIN, I32MAX }, { "ctu-info", F(ctuInfo), I32MIN, I32MAX },
    { "scale-factor", F(scaleFactor), I32MIN, I32MAX }, { "refine-intra", F(refineIntra), I32MIN, I32MAX },
    { "refine-inter", F(refineInter), I32MIN, I32MAX }, { "force-flush", F(forceFlush), I32MIN, I32MAX },
    { "min-luma", F(minLuma), 0, 65535 }, { "max-luma", F(maxLuma), 0, 65535 },
};

// Two kinds of refusal are told apart here. Text after a readable number, or no number at all, is
// refused after a store; a number outside the field's range is refused before one.
TEST_F(ParamsParse, EveryIntegerOptionReadsBaseZeroAndRefusesWhatItsFieldCannotHold)
{
    for (const IntOption& o : intOptions)
    {
        // The value is a std::string because the rows at the limits are formatted at run time from
        // the option's own range.
        struct Form { std::string value; int rc; double stored; };
        // The order of the rows matters, since the record is not reset between them. The row for
        // lo runs last among the accepted ones, so the three refusals after it must find lo still
        // there. For "ctu", 4294967295 is stored, then 0, and 4294967296 then leaves the 0. Base
        // zero means that "0x5" is read as hexadecimal and "010" as octal 8.
        const Form forms[] =
        {
            { "5", 0, 5 }, { "=5", 0, 5 }, { "0x5", 0, 5 }, { "010", 0, 8 }, { " 7", 0, 7 },
            { "7x", -2, 7 },                               // the partial number is stored, then refused
            { "", -2, 0 }, { "x", -2, 0 },
            { std::to_string(o.hi), 0, (double)o.hi },
            { std::to_string(o.lo), 0, (double)o.lo },
            { std::to_string(o.hi + 1), -2, (double)o.lo }, // the field keeps its last good value
            { std::to_string(o.lo - 1), -2, (double)o.lo },
            { "99999999999999999999", -2, (double)o.lo },
        };
        for (const Form& f : forms)
        {
            EXPECT_EQ(zorv_param_parse(&p, o.name, f.value.c_str()), f.rc) << o.name << " " << f.value;
            EXPECT_EQ(o.get(p), f.stored) << o.name << " " << f.value;
        }
        // Back to defaults, so that the 0 expected next can show a store: "bframes" starts at 4
        // here and must end at 0, because the unreadable word is stored as 0 before the call
        // fails.
        zorv_param_default(&p);
        EXPECT_EQ(zorv_param_parse(&p, o.name, NULL), -2) << o.name; // no value: read "true", refused
        EXPECT_EQ(o.get(p), 0) << o.name;
        zorv_param_default(&p);
        // A no- prefix treats the value as a boolean word. "3" is not one, so the number reader
        // gets the inverted "true" and not the 3; the field ends at 0 and the call fails.
        EXPECT_EQ(zorv_param_parse(&p, (std::string("no-") + o.name).c_str(), "3"), -2) << o.name;
        EXPECT_EQ(o.get(p), 0) << o.name;
    }
}

// Aliases such as "ipratio" and "ip-factor" share a field. "crf" also switches the rate control
// mode, which is why the test below watches p.rc for the whole table.
const NamedField realOptions[] =
{
    { "qcomp", F(qcomp) }, { "cplxblur", F(cplxblur) }, { "qblur", F(qblur) },
    { "aq-strength", F(aqStrength) }, { "vbv-init", F(vbvInit) }, { "crf-max", F(crfMax) },
    { "crf-min", F(crfMin) }, { "scenecut-bias", F(scenecutBias) }, { "dynamic-rd", F(dynamicRd) },
    { "ipratio", F(ipratio) }, { "ip-factor", F(ipratio) }, { "pbratio", F(pbratio) },
    { "pb-factor", F(pbratio) },
    // options of their own syntax that read a real
    { "crf", F(crf) }, { "psy-rd", F(psyRd) }, { "psy-rdoq", F(psyRdoq) },
};

// The values 0.75, 1.5 and 2.5 are exact in binary, so they can be compared with plain equality
// whatever the width of the real field. "2.5x" is stored and then refused, which leaves 2.5 as the
// mark that the non-finite values must not disturb.
TEST_F(ParamsParse, EveryRealOptionRefusesNonFiniteValues)
{
    for (const NamedField& o : realOptions)
    {
        EXPECT_EQ(zorv_param_parse(&p, o.name, "0.75"), 0) << o.name;
        EXPECT_EQ(o.get(p), 0.75) << o.name;
        EXPECT_EQ(zorv_param_parse(&p, o.name, "=1.5e0"), 0) << o.name;
        EXPECT_EQ(o.get(p), 1.5) << o.name;
        EXPECT_EQ(zorv_param_parse(&p, o.name, "2.5x"), -2) << o.name;
        EXPECT_EQ(o.get(p), 2.5) << o.name;
        // The list mixes spelled-out values with 1e999, which is made of ordinary digits but
        // overflows a double to infinity. A check on the words alone would let it through; the
        // converted value has to be tested.
        for (const char* bad : { "nan", "NAN", "inf", "-inf", "infinity", "1e999", "-1e999", "nan(1)" })
        {
            // The default mode is ZORV_RC_CRF, the same one "crf" selects, so a stray mode switch
            // would not show. Starting from ABR makes it visible. Contrast "crf" with "x", which
            // does switch the mode although it is refused.
            p.rc = ZORV_RC_ABR;
            EXPECT_EQ(zorv_param_parse(&p, o.name, bad), -2) << o.name << " " << bad;
            EXPECT_EQ(o.get(p), 2.5) << o.name << " " << bad; // nothing stored
            EXPECT_EQ(p.rc, ZORV_RC_ABR) << o.name << " " << bad;
        }
    }
}

// The missing value is read as "true", which is no number. "qcomp" stands for the plain real
// options and "crf" for those with a handler of their own.
TEST_F(ParamsParse, RealOptionsWithoutValueAreRefused)
{
    EXPECT_EQ(zorv_param_parse(&p, "qcomp", NULL), -2);
    EXPECT_EQ(zorv_param_parse(&p, "crf", NULL), -2);
}

// Holds a pointer to member instead of a getter, because the test needs the stored pointer itself:
// to compare its address, to read the text and to release it at the end.
struct TextOption
{
    const char* name;
    // The const applies to the member as seen through this pointer: the test can read the text
    // pointer but not assign it, so parsing is what changes the field.
    char* const zorv_param::*field;
};
// "pools" and "numa-pools" name the same field, which matters when the texts are released below.
const TextOption textOptions[] =
{
    { "csv", &zorv_param::csv }, { "stats", &zorv_param::stats }, { "scaling-list", &zorv_param::scalingList },
    { "lambda-file", &zorv_param::lambdaFile }, { "analysis-reuse-file", &zorv_param::analysisReuseFile },
    { "master-display", &zorv_param::masterDisplay }, { "dhdr10-info", &zorv_param::dhdr10Info },
    { "pools", &zorv_param::numaPools }, { "numa-pools", &zorv_param::numaPools },
};

TEST_F(ParamsParse, EveryTextOptionStoresAHeapCopy)
{
    for (const TextOption& o : textOptions)
    {
        // A local array that ends with the loop body. If parsing kept this address instead of a
        // copy, the field would dangle; the address comparison below catches that directly.
        char value[] = "some/file.txt";
        EXPECT_EQ(zorv_param_parse(&p, o.name, value), 0) << o.name;
        ASSERT_NE(p.*o.field, nullptr);
        EXPECT_NE(p.*o.field, value);
        EXPECT_STREQ(p.*o.field, "some/file.txt");
        // Each parse replaces the field's earlier copy, so after the loop one block per distinct
        // field is left to gather.
        EXPECT_EQ(zorv_param_parse(&p, o.name, NULL), -2) << o.name; // a copy of "true" stays behind
        EXPECT_STREQ(p.*o.field, "true");
    }
    // The texts are the caller's until an encoder takes them over: release
    // them after the record has forgotten them.
    std::set<char*> texts;
    // A set, not a list: the two pool names yield the same pointer, and a list would release that
    // block twice.
    for (const TextOption& o : textOptions)
        texts.insert(p.*o.field);
    // Defaulting clears the text pointers without releasing the blocks. The loop after it is
    // therefore their one release, and the record is left with no pointer to released memory.
    zorv_param_default(&p);
    for (char* t : texts)
        free(t);
}

// One parse on a fresh record and one field to look at. A call that changes several fields is
// repeated in several rows, each with another getter; "fps" with "30000/1001" has one row for the
// numerator and one for the denominator.
struct Case
{
    const char* name;
    const char* value; // NULL: no value
    int rc;
    Get get;
    double expected;
};

// Works on a new defaulted record per case, so rows can be added or reordered freely and a refused
// row shows either the default or what the handler stored before it failed. Cases must not name a
// text option or "zones": the record goes out of scope here without any release of heap blocks.
void runCases(const Case* cases, size_t n)
{
    for (size_t i = 0; i < n; i++)
    {
        const Case& c = cases[i];
        zorv_param p;
        zorv_param_default(&p);
        const char* shown = c.value ? c.value : "(none)";
        EXPECT_EQ(zorv_param_parse(&p, c.name, c.value), c.rc) << c.name << " " << shown;
        EXPECT_EQ(c.get(p), c.expected) << c.name << " " << shown;
    }
}
// The count comes from sizeof, so the argument must be the array itself. A pointer would compile
// and give a wrong count.
#define RUN(cases) runCases(cases, sizeof(cases) / sizeof(cases[0]))

TEST(Params, NameAndNumberOptionsUseTheirTables)
{
    // A word is looked up by exact case, and a number is taken as it stands: "me" accepts 9
    // without asking whether a method has that index. "HEX" fails both ways and stores 0, while
    // 99999999999 does not fit and leaves the default 1. The rows for the video signal check side
    // effects: "range" marks the signal type as present but not the colour description, whereas
    // "colorprim" marks both.
    const Case cases[] =
    {
        { "me", "dia", 0, F(me), 0 }, { "me", "star", 0, F(me), 3 }, { "me", "full", 0, F(me), 5 },
        { "me", "4", 0, F(me), 4 }, { "me", "HEX", -2, F(me), 0 }, { "me", "9", 0, F(me), 9 },
        { "me", "99999999999", -2, F(me), 1 },
        { "input-csp", "i444", 0, F(inputCsp), 3 }, { "input-csp", "nv16", 0, F(inputCsp), 5 },
        { "analysis-reuse-mode", "load", 0, F(analysisReuseMode), 2 },
        { "analysis-reuse-mode", "save", 0, F(analysisReuseMode), 1 },
        { "videoformat", "secam", 0, F(videoformat), 3 },
        { "videoformat", "secam", 0, F(videoSignalTypePresent), 1 },
        { "videoformat", "undef", -2, F(videoformat), 0 },
        { "range", "full", 0, F(range), 1 }, { "range", "full", 0, F(videoSignalTypePresent), 1 },
        { "range", "full", 0, F(colourDescriptionPresent), 0 },
        { "colorprim", "bt2020", 0, F(colorprim), 9 }, { "colorprim", "reserved", 0, F(colorprim), 0 },
        { "colorprim", "bt2020", 0, F(videoSignalTypePresent), 1 },
        { "colorprim", "bt2020", 0, F(colourDescriptionPresent), 1 },
        { "transfer", "smpte2084", 0, F(transfer), 16 }, { "transfer", "arib-std-b67", 0, F(transfer), 18 },
        { "transfer", "arib-std-b67", 0, F(colourDescriptionPresent), 1 },
        { "colormatrix", "", 0, F(colormatrix), 3 }, { "colormatrix", "ictcp", 0, F(colormatrix), 14 },
        { "colormatrix", "bt2020nc", 0, F(colourDescriptionPresent), 1 },
        { "interlace", "tff", 0, F(interlace), 1 }, { "interlace", "bff", 0, F(interlace), 2 },
        { "interlace", "false", 0, F(interlace), 0 }, { "interlace", "2", 0, F(interlace), 2 },
        { "interlace", NULL, -2, F(interlace), 0 }, { "no-interlace", NULL, 0, F(interlace), 0 },
    };
    RUN(cases);
}

TEST(Params, NamesAreNormalised)
{
    // A leading "--" is dropped but a single "-" is not, underscores count as hyphens, and "no"
    // works with or without its hyphen. Result -1 means that the name is unknown, and the field
    // keeps its default, such as 4 for bframes; -2 means a known name with a bad value. Some
    // record fields, bitdepth and ctuLog2Size among them, cannot be set by these names.
    const Case cases[] =
    {
        { "bframes", "5", 0, F(bframes), 5 }, { "--bframes", "5", 0, F(bframes), 5 },
        { "-bframes", "5", -1, F(bframes), 4 },
        { "rc_lookahead", "30", 0, F(rcLookahead), 30 }, { "--rc_lookahead", "30", 0, F(rcLookahead), 30 },
        { "nowpp", NULL, 0, F(wpp), 0 }, { "no-wpp", "0", 0, F(wpp), 1 }, { "wpp", "false", 0, F(wpp), 0 },
        { "no_wpp", NULL, 0, F(wpp), 0 },
        { "no-bframes", "3", -2, F(bframes), 0 },
        { "Bframes", "5", -1, F(bframes), 4 }, { "bitdepth", "10", -1, F(bitdepth), 8 },
        { "ctu-log2-size", "6", -1, F(ctuLog2Size), 0 },
    };
    RUN(cases);

    // The second record is defaulted and then left alone, as the reference for the byte comparison
    // at the end. Comparing whole records catches a write to any field, which a getter per case
    // could not.
    zorv_param p, d;
    zorv_param_default(&p);
    zorv_param_default(&d);
    EXPECT_EQ(zorv_param_parse(&p, NULL, "1"), -1);
    EXPECT_EQ(zorv_param_parse(&p, "unknown-option", "1"), -1);
    // Twelve characters plus 51 make 63. The name begins with a valid option, so a match on the
    // prefix alone would wrongly accept it.
    std::string longName = "rc_lookahead" + std::string(51, 'x'); // 63 characters with '_'
    EXPECT_EQ(zorv_param_parse(&p, longName.c_str(), "1"), -1);
    EXPECT_EQ(memcmp(&p, &d, sizeof(p)), 0);
}

// Many of these handlers try one reading after another and write fields as they go, so a refused
// call can leave partial results, and the rows pin those down. "fps" tries a fraction first and
// then a real number scaled by 1000: 29.97 becomes 29970/1000. For 3000000 the scaled numerator
// would be 3000000000 against a plain 3000000/1, and the row expects the plain form. With "30/x"
// the fraction fails, the real reading leaves 30000/1000, and the call is still refused.
TEST(Params, OptionsWithTheirOwnSyntax)
{
    // Some numbers are converted on the way in. Levels 5.1 and 4 become 51 and 40, while 51 stays.
    // Log names give their index minus one, so "none" is -1, and "5x" leaves 4 by the same step; a
    // clean "3" stays 3. "chromaloc" 2 sets the presence flag and both positions. A listed aspect
    // ratio stores its index, 16:11 giving 4; an unlisted one, 16:9, stores 255 with its width and
    // height. A single deblock number is used for both offsets.
    const Case cases[] =
    {
        { "fps", "30000/1001", 0, F(fpsNum), 30000 }, { "fps", "30000/1001", 0, F(fpsDenom), 1001 },
        { "fps", "25/1 trailing", 0, F(fpsNum), 25 },
        { "fps", "29.97", 0, F(fpsNum), 29970 }, { "fps", "29.97", 0, F(fpsDenom), 1000 },
        { "fps", "3000000", 0, F(fpsNum), 3000000 }, { "fps", "3000000", 0, F(fpsDenom), 1 },
        { "fps", "4294967295", 0, F(fpsNum), 4294967295.0 },
        { "fps", "4294967296", -2, F(fpsNum), 0 }, { "fps", "4294967296/1", -2, F(fpsNum), 0 },
        { "fps", "-30/1", -2, F(fpsNum), 0 }, { "fps", "-5", -2, F(fpsNum), 0 },
        { "fps", "nan", -2, F(fpsNum), 0 }, { "fps", "inf", -2, F(fpsNum), 0 },
        { "fps", "x", -2, F(fpsNum), 0 }, { "fps", NULL, -2, F(fpsNum), 0 },
        { "fps", "x", -2, F(fpsDenom), 1 },                               // both readings fail, both store
        { "fps", "1e10", -2, F(fpsNum), 1 }, { "fps", "1e10", -2, F(fpsDenom), 1 }, // too large: strtol reads 1
        { "fps", "30/x", -2, F(fpsNum), 30000 }, { "fps", "30/x", -2, F(fpsDenom), 1000 },

        { "level-idc", "5.1", 0, F(levelIdc), 51 }, { "level", "51", 0, F(levelIdc), 51 },
        { "level", "4", 0, F(levelIdc), 40 }, { "level-idc", "99", 0, F(levelIdc), 99 },
        { "level-idc", "100", -2, F(levelIdc), 0 }, { "level-idc", "nan", -2, F(levelIdc), 0 },
        { "level-idc", "-inf", -2, F(levelIdc), 0 }, { "level-idc", "-1e300", -2, F(levelIdc), 0 },

        { "log-level", "debug", 0, F(logLevel), 3 }, { "log", "none", 0, F(logLevel), -1 },
        { "log-level", "3", 0, F(logLevel), 3 }, { "log-level", "full", 0, F(logLevel), 4 },
        { "log-level", "3x", -2, F(logLevel), 2 }, { "log-level", "99999999999", -2, F(logLevel), 2 },
        { "log-level", "5x", -2, F(logLevel), 4 }, { "log", "x", -2, F(logLevel), -1 }, // partial number - 1
        { "log-level", "0x4", 0, F(logLevel), 4 }, { "log-level", "-1", 0, F(logLevel), -1 },

        { "scenecut", "false", 0, F(scenecut), 0 }, { "scenecut", "25", 0, F(scenecut), 25 },
        { "scenecut", NULL, -2, F(scenecut), 0 }, { "no-scenecut", NULL, 0, F(scenecut), 0 },
        { "scenecut", "true", -2, F(scenecut), 0 },
        { "b-adapt", "no", 0, F(bAdapt), 0 }, { "b-adapt", "1", 0, F(bAdapt), 1 },
        { "rdoq-level", "2", 0, F(rdoqLevel), 2 }, { "rdoq", "false", 0, F(rdoqLevel), 0 },
        { "no-rdoq", NULL, 0, F(rdoqLevel), 0 }, { "rdoq", "4294967296", -2, F(rdoqLevel), 0 },

        { "psy-rd", "false", 0, F(psyRd), 0 }, { "psy-rd", "1.5", 0, F(psyRd), 1.5 },
        { "no-psy-rdoq", NULL, 0, F(psyRdoq), 0 },

        { "ssim-rd", NULL, 0, F(ssimRd), 1 }, { "ssim-rd", NULL, 0, F(psyRd), 0 },
        { "ssim-rd", "maybe", -2, F(psyRd), 0 },
        { "no-ssim-rd", NULL, 0, F(ssimRd), 0 }, { "no-ssim-rd", NULL, 0, F(psyRd), 2.0 },
        // An unreadable value under the no- prefix stays an error: the handler reads
        // the inverted "true", stores it, and the call still fails.
        { "no-ssim-rd", "maybe", -2, F(ssimRd), 1 }, { "no-ssim-rd", "maybe", -2, F(psyRd), 0 },

        { "deblock", "-2:1", 0, F(deblockTcOffset), -2 }, { "deblock", "-2:1", 0, F(deblockBetaOffset), 1 },
        { "deblock", "1,-3", 0, F(deblockBetaOffset), -3 },
        { "deblock", "3", 0, F(deblockTcOffset), 3 }, { "deblock", "3", 0, F(deblockBetaOffset), 3 },
        { "deblock", "3", 0, F(deblock), 1 }, { "deblock", "no", 0, F(deblock), 0 },
        { "no-deblock", NULL, 0, F(deblock), 0 }, { "deblock", NULL, 0, F(deblock), 1 },
        { "deblock", "maybe", -2, F(deblock), 0 },
        { "deblock", "7:x", 0, F(deblockTcOffset), 7 }, { "deblock", "7:x", 0, F(deblockBetaOffset), 7 },
        { "deblock", "2147483648:0", -2, F(deblockTcOffset), 0 }, { "deblock", "1:99999999999", -2, F(deblock), 1 },

        { "crf", "23.5", 0, F(crf), 23.5 }, { "crf", "23.5", 0, F(rc), ZORV_RC_CRF },
        { "bitrate", "5000", 0, F(bitrate), 5000 }, { "bitrate", "5000", 0, F(rc), ZORV_RC_ABR },
        { "bitrate", "2147483648", -2, F(rc), ZORV_RC_CRF },
        { "qp", "22", 0, F(qp), 22 }, { "qp", "22", 0, F(rc), ZORV_RC_CQP },
        { "strict-cbr", NULL, 0, F(strictCbr), 1 }, { "no-strict-cbr", NULL, 0, F(pbratio), 1.0 },

        { "pass", "1", 0, F(statsWrite), 1 }, { "pass", "1", 0, F(statsRead), 0 },
        { "pass", "2", 0, F(statsRead), 2 }, { "pass", "3", 0, F(statsWrite), 1 },
        { "pass", "7", 0, F(statsRead), 2 }, { "pass", "-1", 0, F(statsWrite), 0 },
        { "pass", "-1", 0, F(statsRead), 0 },

        { "input-res", "1920x1080", 0, F(inputWidth), 1920 }, { "input-res", "1920x1080", 0, F(inputHeight), 1080 },
        { "input-res", "1920", -2, F(inputWidth), 1920 }, { "input-res", "1920x4294967296", -2, F(inputHeight), 0 },

        { "sar", "16:11", 0, F(sar), 4 }, { "sar", "1:1", 0, F(sar), 1 }, { "sar", "unknown", 0, F(sar), 0 },
        { "sar", "16:9", 0, F(sar), 255 }, { "sar", "16:9", 0, F(sarWidth), 16 }, { "sar", "16:9", 0, F(sarHeight), 9 },
        { "sar", "17", 0, F(sar), 17 }, { "sar", "16", 0, F(sar), 16 },
        { "sar", "wide", -2, F(sar), 255 }, { "sar", "4:x", -2, F(sarWidth), 4 },
        { "sar", "4:4294967296", -2, F(sarHeight), 0 },

        { "overscan", "show", 0, F(overscan), 1 }, { "overscan", "show", 0, F(overscanCrop), 0 },
        { "overscan", "crop", 0, F(overscanCrop), 1 }, { "overscan", "undef", 0, F(overscan), 0 },
        { "overscan", "yes", -2, F(overscan), 0 },

        { "chromaloc", "2", 0, F(chromaloc), 1 }, { "chromaloc", "2", 0, F(chromalocTop), 2 },
        { "chromaloc", "2", 0, F(chromalocBottom), 2 },

        { "display-window", "1,2,3,4", 0, F(displayWindowLeft), 1 },
        { "display-window", "1,2,3,4", 0, F(displayWindowTop), 2 },
        { "display-window", "1,2,3,4", 0, F(displayWindowRight), 3 },
        { "crop-rect", "1,2,3,4", 0, F(displayWindowBottom), 4 },
        { "crop-rect", "1,2,3,4", 0, F(displayWindow), 1 }, { "crop-rect", "1,2,3", -2, F(displayWindowRight), 3 },

        { "max-cll", "1000,400", 0, F(maxCll), 1000 }, { "max-cll", "1000,400", 0, F(maxFall), 400 },
        { "max-cll", "65535,0", 0, F(maxCll), 65535 }, { "max-cll", "65536,0", -2, F(maxCll), 0 },
        { "max-cll", "-1,0", -2, F(maxCll), 0 }, { "max-cll", "1000", -2, F(maxCll), 1000 },
        { "min-luma", "65536", -2, F(minLuma), 0 },
    };
    // Each row runs on its own record, so effects that build up over several calls are left to the
    // tests that follow.
    RUN(cases);
}

// Options whose handler also sets another field do so on every call, so the
// last one given decides.
TEST(Params, RateOptionsSwitchTheRateControlMode)
{
    // One record is kept for all steps, because what is tested is how a later option overrides the
    // mode set by an earlier one.
    zorv_param p;
    zorv_param_default(&p);
    struct Step { const char* name; const char* value; int rc; int mode; };
    // The first three steps visit each mode once. The two refused ones then start from a different
    // mode than the one they set, so the expected mode proves that the handler switched it despite
    // the failure.
    const Step steps[] =
    {
        { "qp", "22", 0, ZORV_RC_CQP }, { "crf", "20", 0, ZORV_RC_CRF }, { "bitrate", "1000", 0, ZORV_RC_ABR },
        { "crf", "x", -2, ZORV_RC_CRF },   // the reading (0.0) and the mode are stored, then refused
        { "qp", "abc", -2, ZORV_RC_CQP },
    };
    for (const Step& s : steps)
    {
        EXPECT_EQ(zorv_param_parse(&p, s.name, s.value), s.rc) << s.name << " " << s.value;
        EXPECT_EQ(p.rc, s.mode) << s.name << " " << s.value;
    }
    // Earlier readings were 20 and 22; both are now 0 because the refused texts were stored as 0.
    // The bitrate is still 1000, since the other rate options change the mode and leave its value
    // alone.
    EXPECT_EQ(p.crf, 0.0);
    EXPECT_EQ(p.qp, 0);
    EXPECT_EQ(p.bitrate, 1000);
}

// Switching off clears the flag alone, so the offsets 4 and 5 must still be there when deblocking
// is switched on again.
TEST(Params, DeblockOffsetsSurviveSwitchingItOffAndOn)
{
    zorv_param p;
    zorv_param_default(&p);
    ASSERT_EQ(zorv_param_parse(&p, "deblock", "4,5"), 0);
    ASSERT_EQ(zorv_param_parse(&p, "no-deblock", NULL), 0);
    EXPECT_EQ(p.deblock, 0);
    EXPECT_EQ(p.deblockTcOffset, 4);
    EXPECT_EQ(p.deblockBetaOffset, 5);
    // An empty text ends before the first number, which counts as a reading:
    // deblocking on, the tC offset kept and copied to beta.
    ASSERT_EQ(zorv_param_parse(&p, "deblock", ""), 0);
    EXPECT_EQ(p.deblock, 1);
    EXPECT_EQ(p.deblockTcOffset, 4);
    EXPECT_EQ(p.deblockBetaOffset, 4);
}

TEST(Params, LevelOutOfRangeLeavesFieldUnchanged)
{
    zorv_param p;
    zorv_param_default(&p);
    // Starts from a level other than 0. In the table test above, a refused level expects 0, which
    // cannot tell a kept default from a stored 0; here 41 has to survive.
    ASSERT_EQ(zorv_param_parse(&p, "level-idc", "4.1"), 0);
    for (const char* bad : { "100", "nan", "inf", "-inf", "-1e300" })
    {
        EXPECT_EQ(zorv_param_parse(&p, "level-idc", bad), -2) << bad;
        EXPECT_EQ(p.levelIdc, 41) << bad;
    }
}

TEST(Params, ZonesForceQpOrScaleTheBitrate)
{
    zorv_param p;
    zorv_param_default(&p);
    // Zones are separated by '/', and each is "start,end," followed by q= for a fixed QP or b= for
    // a bitrate factor. The text gives frames 0 to 99 at QP 20 with forceQp 1, then frames 100 to
    // 199 with forceQp 0 and a factor of 1.5.
    ASSERT_EQ(zorv_param_parse(&p, "zones", "0,99,q=20/100,199,b=1.5"), 0);
    // These two checks are fatal because the lines below index the array; with fewer than two
    // zones they would read outside it.
    ASSERT_EQ(p.zoneCount, 2);
    ASSERT_NE(p.zones, nullptr);
    EXPECT_EQ(p.zones[0].startFrame, 0);
    EXPECT_EQ(p.zones[0].endFrame, 99);
    EXPECT_EQ(p.zones[0].forceQp, 1);
    EXPECT_EQ(p.zones[0].qp, 20);
    EXPECT_EQ(p.zones[1].startFrame, 100);
    EXPECT_EQ(p.zones[1].endFrame, 199);
    EXPECT_EQ(p.zones[1].forceQp, 0);
    EXPECT_EQ(p.zones[1].bitrateFactor, 1.5f);
    zorv::paramHeapHandedOver(&p); // the array is released here, not by a later parse
    zorv::zorv_free(p.zones);      // nothing else releases a zones array
}

// The factor needs its range check after conversion: in single precision 1e-50 rounds to 0 and
// 1e99 to infinity, though both texts are ordinary positive numbers. Frame numbers and QPs that
// overflow 32 bits are refused too, as in "0,4294967296,q=1".
TEST(Params, BadZonesAreRefused)
{
    // Also every zone rate control could not use: no factor at or below 0
    // (its logarithm sets the QP), no QP outside the coded range, no text
    // after a zone, no range that ends before it starts or starts before 0.
    for (const char* bad : { "0,99,x=20", "0,99", "0,99,q=", "0,99,q=20/", "0,99,b=nan", "0,99,b=inf",
                             "0,99,b=1e99", "0,4294967296,q=1", "0,9,q=2147483648", "q=1", "", "0,5,b=0",
                             "0,5,b=-1", "0,5,b=1e-50", "0,5,q=2147483647", "0,5,q=52", "0,5,q=-1", "0,5,b=1.0x",
                             "0,5,q=20x", "0,5,q=20 ", "5,0,b=1.5", "-1,5,q=20", "0,5,q=20//6,9,q=30",
                             "0,5,q=20,6,9,q=30" })
    {
        zorv_param p;
        zorv_param_default(&p);
        // A valid zone comes first so that a refusal has something to preserve. This requires the
        // new text to be checked in full before the old array is replaced: "0,99,q=20/" fails only
        // at its end.
        ASSERT_EQ(zorv_param_parse(&p, "zones", "0,9,q=25"), 0);
        EXPECT_EQ(zorv_param_parse(&p, "zones", bad), -2) << bad;
        // The refused text leaves the zones the record had.
        ASSERT_EQ(p.zoneCount, 1) << bad;
        EXPECT_EQ(p.zones[0].qp, 25) << bad;
        // The hand-over comes before the release, so the record no longer counts the array as its
        // own when the memory goes back. The record itself ends with this pass of the loop.
        zorv::paramHeapHandedOver(&p);
        zorv::zorv_free(p.zones);
    }
    zorv_param p;
    zorv_param_default(&p);
    EXPECT_EQ(zorv_param_parse(&p, "zones", NULL), -2);
    zorv::zorv_free(p.zones);
}

TEST(Params, AsmTakesMasksWordsAndNameLists)
{
    // The mask differs from machine to machine, so the rows for automatic detection take it at run
    // time instead of a constant.
    const uint32_t detected = zorv::cpu_detect();
    struct AsmCase { const char* name; const char* value; int rc; uint32_t mask; };
    // Listed names are combined with OR, each bringing the sets below it: "sse2,avx" is 0x1f |
    // 0x5ff, which is 0x5ff. Names ignore case, unlike the boolean words. The rows from SSSE3
    // upwards also expect the fast-SSE2 hint, except where SSE2Slow is named. "1" is taken as a
    // mask while "true" means detection, and "no-asm" with "0" inverts to detection. An unknown
    // name fails the call but keeps the bits of the known ones.
    const AsmCase cases[] =
    {
        { "asm", NULL, 0, 1 }, { "no-asm", NULL, 0, 0 },
        { "asm", "auto", 0, detected }, { "asm", "true", 0, detected }, { "asm", "yes", 0, detected },
        { "asm", "false", 0, 0 }, { "asm", "no", 0, 0 }, { "asm", "0", 0, 0 }, { "asm", "1", 0, 1 },
        { "no-asm", "0", 0, detected }, { "no-asm", "sse2", -2, 0 },
        { "asm", "16", 0, 16 }, { "asm", "0x10", 0, 16 }, { "asm", "0xffffffff", 0, 0xffffffffu },
        { "asm", "4294967296", -2, 0 }, { "asm", "12x", -2, 0 },
        { "asm", "sse2", 0, 0x1f }, { "asm", "SSE2", 0, 0x1f },
        { "asm", "sse2,avx", 0, 0x1f | 0x5ff | ZORV_CPU_SSE2_IS_FAST },
        { "asm", "ssse3", 0, 0x7f | ZORV_CPU_SSE2_IS_FAST },
        { "asm", "SSE2Slow,SSSE3", 0, 0x8001f | 0x7f },
        { "asm", "avx2", 0, 0x1e7ff | ZORV_CPU_SSE2_IS_FAST },
        { "asm", "sse4.1,lzcnt", 0, 0xff | 0x200 | ZORV_CPU_SSE2_IS_FAST },
        { "asm", "cache64,unalignedstack", 0, 0x440000 },
        { "asm", "sse2,bogus", -2, 0x1f }, { "asm", "", 0, 0 }, { "asm", "sse2,,mmx2", 0, 0x1f },
    };
    for (const AsmCase& c : cases)
    {
        zorv_param p;
        zorv_param_default(&p);
        p.logLevel = ZORV_LOG_ERROR; // the absent-feature warning is tested on its own
        const char* shown = c.value ? c.value : "(none)";
        EXPECT_EQ(zorv_param_parse(&p, c.name, c.value), c.rc) << c.name << " " << shown;
        EXPECT_EQ(p.cpuid, c.mask) << c.name << " " << shown;
    }
}

// The outcome depends on the processor that runs the test, so the expected warning is worked out
// from the detected mask. The record keeps its default log level, which must let warnings through.
TEST(Params, AsmWarnsAboutInstructionSetsTheProcessorLacks)
{
    const uint32_t detected = zorv::cpu_detect();
    zorv_param p;
    zorv_param_default(&p);

    ::testing::internal::CaptureStderr();
    // The detected mask cannot contain a set that the processor lacks, so this call must stay
    // silent.
    ASSERT_EQ(zorv_param_parse(&p, "asm", "auto"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("asm:"), std::string::npos);

    // XOP and FMA4 with everything below them: absent on most processors.
    const uint32_t asked = 0xdff | 0x15ff;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(zorv_param_parse(&p, "asm", "xop,fma4"), 0);
    // Reading the text also ends the capture. That has to happen before the next capture starts,
    // since the framework allows one at a time.
    std::string out = ::testing::internal::GetCapturedStderr();
    // Compared through the asked bits because parsing may add a hint bit such as the fast-SSE2
    // one, which is not part of the request checked here.
    EXPECT_EQ(p.cpuid & asked, asked); // the mask is kept as named
    char absent[32];
    snprintf(absent, sizeof(absent), "0x%x", asked & ~detected);
    if (asked & ~detected)
    {
        EXPECT_NE(out.find("zorv [warning]: asm:"), std::string::npos) << out;
        EXPECT_NE(out.find(absent), std::string::npos) << out;
    }
    else
        EXPECT_EQ(out.find("asm:"), std::string::npos) << out;

    // Hint bits are no instruction sets.
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(zorv_param_parse(&p, "asm", "cache32,slowatom,unalignedstack"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("asm:"), std::string::npos);
}

// The flag is an input as well as a result. Set on entry, it makes the function go straight to the
// list of names, where "auto" is unknown and gives 0 with the flag still set, although the "asm"
// option takes the same word for detection. A good list clears the flag, so a caller can use it to
// see whether this second reading worked.
TEST(Params, ParseCpuNameReadsAListWhenTheFlagIsAlreadySet)
{
    bool bError = true;
    EXPECT_EQ(zorv::parseCpuName("auto", bError), 0u);
    EXPECT_TRUE(bError);
    bError = true;
    EXPECT_EQ(zorv::parseCpuName("sse", bError), 0xfu);
    EXPECT_FALSE(bError);
    bError = false;
    EXPECT_EQ(zorv::parseCpuName(NULL, bError), 0u);
    EXPECT_TRUE(bError);
}

// The readers return a value even when they fail and report the failure through the flag alone, so
// callers must test the flag and not the result. The flag is cleared before each group, so that a
// true comes from the call just made.
TEST(Params, ValueReaders)
{
    bool e = false;
    EXPECT_EQ(zorv::zorv_atoi("0x10", e), 16);
    EXPECT_EQ(zorv::zorv_atoi("010", e), 8);
    EXPECT_EQ(zorv::zorv_atoi("-2147483648", e), INT32_MIN);
    EXPECT_FALSE(e);
    EXPECT_EQ(zorv::zorv_atoi("12ab", e), 12);
    EXPECT_TRUE(e);
    e = false;
    // The reader clamps to the nearest limit and sets the flag. The options do not store that
    // clamped number: "me" with 99999999999 keeps its default, as the table above expects.
    EXPECT_EQ(zorv::zorv_atoi("2147483648", e), INT32_MAX);
    EXPECT_TRUE(e);
    e = false;
    EXPECT_EQ(zorv::zorv_atoi("", e), 0);
    EXPECT_TRUE(e);

    e = false;
    EXPECT_EQ(zorv::zorv_atof("0.25", e), 0.25);
    EXPECT_FALSE(e);
    // A non-finite value gives 0.0, not infinity, so a caller that overlooks the flag still holds
    // a finite number.
    EXPECT_EQ(zorv::zorv_atof("inf", e), 0.0);
    EXPECT_TRUE(e);

    e = false;
    EXPECT_EQ(zorv::zorv_atobool("yes", e), 1);
    EXPECT_EQ(zorv::zorv_atobool("no", e), 0);
    EXPECT_FALSE(e);
    EXPECT_EQ(zorv::zorv_atobool("Yes", e), 0);
    EXPECT_TRUE(e);

    e = false;
    // The result is the index of the matching name, or else the text read as a number without a
    // check against the length of the table. "hexagon" shows that a name must match as a whole; it
    // is no number either, so the result is 0 with the flag set.
    EXPECT_EQ(zorv::parseName("hex", zorv_motion_est_names, e), 1);
    EXPECT_EQ(zorv::parseName("7", zorv_motion_est_names, e), 7);
    EXPECT_FALSE(e);
    EXPECT_EQ(zorv::parseName("hexagon", zorv_motion_est_names, e), 0);
    EXPECT_TRUE(e);
}

TEST(Params, AspectRatioStoreAndFetch)
{
    zorv_param p;
    zorv_param_default(&p);
    // Starting at -1 shows that the fetch writes both values: a default record has no ratio and
    // must give 0:0, not leave the arguments as they were.
    int w = -1, h = -1;
    zorv::getParamAspectRatio(&p, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    // Ratios are matched as written and not reduced. 4:3 has index 14 but 8:6 gets 255, the value
    // for an explicit width and height, and 2:2 does too although 1:1 is index 1.
    struct { int w, h, sar; } cases[] = { { 4, 3, 14 }, { 1, 1, 1 }, { 160, 99, 13 }, { 2, 1, 16 },
                                          { 8, 6, 255 }, { 2, 2, 255 }, { 16, 9, 255 } };
    for (auto& c : cases)
    {
        // Width and height are stored for listed ratios as well, so the fetch returns the same
        // pair whichever way the ratio was classified.
        zorv::setParamAspectRatio(&p, c.w, c.h);
        EXPECT_EQ(p.sar, c.sar) << c.w << ":" << c.h;
        EXPECT_EQ(p.sarWidth, c.w);
        EXPECT_EQ(p.sarHeight, c.h);
        zorv::getParamAspectRatio(&p, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    // Index 17 lies past 16, the highest listed index used above, and is not 255 either. The
    // record still holds 16 and 9 from the last case, so a result of 0:0 shows that the fetch goes
    // by the index and ignores leftover sizes. Parsing accepts "17" for "sar", so such a record
    // can occur.
    p.sar = 17;
    zorv::getParamAspectRatio(&p, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

} // namespace
