/*
 * Turns option names and texts into fields of a zorv_param record and supplies its defaults,
 * presets and tunes. A caller first runs zorv_param_default or zorv_param_default_preset, which
 * wipe the record, and then zorv_param_parse once per option. Parse normalises the name, looks it
 * up in plainOptions, and otherwise tries a chain of special cases for options that touch several
 * fields or accept several forms. The number and word readers raise a bError flag and leave it
 * raised, so an error survives until the return value is chosen. Heap texts and zones pass through
 * a locked, process-wide list that decides which old block may be released.
 */
#include "zorv/common/param.h"
#include "zorv/common/common.h"
#include "zorv/common/cpu.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include <vector>

// A name's position is its preset number, so the order must match the value columns of presetTable
// and the numbers 0 to 9 that zorv_param_default_preset accepts. The closing NULL is what ends the
// search loops.
const char* const zorv_preset_names[11] =
{
    "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow", "placebo", NULL
};
// For this table and the option tables below, the position of a matching name becomes the number
// stored in the field. Inserting a name in the middle therefore changes the stored value of each
// name after it.
const char* const zorv_motion_est_names[7] = { "dia", "hex", "umh", "star", "sea", "full", NULL };
const char* const zorv_source_csp_names[7] = { "i400", "i420", "i422", "i444", "nv12", "nv16", NULL };
const char* const zorv_analysis_names[4] = { "off", "save", "load", NULL };
const char* const zorv_interlace_names[4] = { "prog", "tff", "bff", NULL };
const char* const zorv_video_format_names[7] = { "component", "pal", "ntsc", "secam", "mac", "unknown", NULL };
const char* const zorv_fullrange_names[3] = { "limited", "full", NULL };
// Searches stop at the first match, so "reserved" gives 0 and not 3; position 3 can be set only by
// writing the number.
const char* const zorv_colorprim_names[14] =
{
    "reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m", "smpte240m", "film", "bt2020",
    "smpte428", "smpte431", "smpte432", NULL
};
const char* const zorv_transfer_names[20] =
{
    "reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m", "smpte240m", "linear", "log100",
    "log316", "iec61966-2-4", "bt1361e", "iec61966-2-1", "bt2020-10", "bt2020-12", "smpte2084", "smpte428",
    "arib-std-b67", NULL
};
const char* const zorv_colmatrix_names[16] =
{
    "gbr", "bt709", "unknown", "", "fcc", "bt470bg", "smpte170m", "smpte240m", "ycgco", "bt2020nc", "bt2020c",
    "smpte2085", "chroma-derived-nc", "chroma-derived-c", "ictcp", NULL
};
// Positions 1 to 16 mirror fixedRatios, whose row i holds the ratio named at i + 1: "4:3" is name
// 14 and row 13. The two tables have to change together.
const char* const zorv_sar_names[18] =
{
    "unknown", "1:1", "12:11", "10:11", "16:11", "40:33", "24:11", "20:11", "32:11", "80:33", "18:11", "15:11",
    "64:33", "160:99", "4:3", "3:2", "2:1", NULL
};

namespace zorv {

// Positions stand one above the level they mean: "none" is at 0 and gives level -1, "info" is at 3
// and gives 2. The log-level branch of zorv_param_parse takes the 1 off again.
const char* const logLevelNames[7] = { "none", "error", "warning", "info", "debug", "full", NULL };

namespace {

// Aspect ratio indices 1..16 (H.265 Table E-1).
const int fixedRatios[16][2] =
{
    { 1, 1 }, { 12, 11 }, { 10, 11 }, { 16, 11 }, { 40, 33 }, { 24, 11 }, { 20, 11 }, { 32, 11 },
    { 80, 33 }, { 18, 11 }, { 15, 11 }, { 64, 33 }, { 160, 99 }, { 4, 3 }, { 3, 2 }, { 2, 1 },
};

/* Heap blocks that zorv_param_parse made and that are still known to be the
 * one record's alone: a block is listed with the record and the field it was
 * stored in until another record may share it (paramHeapHandedOver), the
 * record is re-defaulted or freed, or parse replaces and releases it. A block
 * not listed is never released here, which keeps every shared copy valid at
 * the price of a leak only where sharing is possible. */
struct HeapBlock
{
    const void*       block;
    const zorv_param* owner;
    // Byte offset of the pointer field inside owner. Block, owner and offset must all match before
    // a release, so a pointer that was copied into another field or record never causes one.
    size_t            offset;
};
// One lock serves the list for all records, because threads working on separate records still
// share g_heapBlocks.
std::mutex             g_heapLock;
std::vector<HeapBlock> g_heapBlocks;

// Compares only the address of p and reads nothing through it, so p may point at memory that was
// never initialised. The blocks are taken off the list but stay allocated, since another record
// may be using them.
void forgetHeapBlocks(const zorv_param* p)
{
    std::lock_guard<std::mutex> lock(g_heapLock);
    for (size_t i = 0; i < g_heapBlocks.size();)
    {
        // Order in the list carries no meaning, so the last entry fills the gap. The index stays
        // where it is afterwards because the entry moved in has not been tested yet.
        if (g_heapBlocks[i].owner == p)
        {
            g_heapBlocks[i] = g_heapBlocks.back();
            g_heapBlocks.pop_back();
        }
        else
            i++;
    }
}

// The release function must match the allocator: texts come from strdup and go to free, zones come
// from zorv_malloc and go to zorv_free. storeHeapBlock trusts its caller to pass the right one for
// the field.
void releaseText(void* block) { free(block); }
void releaseZones(void* block) { zorv_free(block); }

// Stores block in the pointer field at offset, releasing the block it
// replaces when that one is listed for this very record and field.
void storeHeapBlock(zorv_param* p, size_t offset, void* block, void (*release)(void*))
{
    char* field = reinterpret_cast<char*>(p) + offset;
    std::lock_guard<std::mutex> lock(g_heapLock);

    // The field may be declared as a char pointer or a zone pointer. Copying its bytes into a void
    // pointer reads either kind without accessing the field through a wrong type.
    void* old;
    memcpy(&old, field, sizeof(old));
    if (old)
    {
        // A pointer that is not found here is simply overwritten. That covers a string the caller
        // assigned itself, and a record copied by assignment, whose pointers are listed under the
        // original's address.
        for (size_t i = 0; i < g_heapBlocks.size(); i++)
        {
            const HeapBlock& b = g_heapBlocks[i];
            if (b.block == old && b.owner == p && b.offset == offset)
            {
                release(old);
                g_heapBlocks[i] = g_heapBlocks.back();
                g_heapBlocks.pop_back();
                break;
            }
        }
    }
    memcpy(field, &block, sizeof(block));
    if (block)
    {
        // The new pointer is already in the field at this stage, so running out of memory for the
        // list entry must not undo the option or let an exception reach the C caller.
        try
        {
            g_heapBlocks.push_back({ block, p, offset });
        }
        catch (const std::bad_alloc&)
        {
            // Unlisted: never released here, merely not reclaimed early.
        }
    }
}

// strtoll with base 0 (or the given one), in 64 bits: an error when nothing
// was consumed, characters follow, or the number exceeds 64 bits.
int64_t readInt64(const char* str, bool& bError, int base = 0)
{
    // A null text counts as an unreadable number, which spares the callers a test of their own.
    if (!str)
    {
        bError = true;
        return 0;
    }
    char* end;
    // strtoll leaves errno alone on success, so a stale ERANGE from earlier code would otherwise
    // be taken for an overflow here.
    errno = 0;
    // With base 0 the prefix selects the base: "0x10" reads as 16 and "010" as 8. The leading
    // number is returned even when an error is raised, so "12abc" gives 12 with bError set, and
    // "abc" gives 0 with bError set.
    long long v = strtoll(str, &end, base);
    if (end == str || *end != '\0' || errno == ERANGE)
        bError = true;
    return (int64_t)v;
}

// False (and an error) when v does not fit lo..hi: such a reading is never
// stored, where a 32-bit reader would have saturated it silently.
bool fits(int64_t v, int64_t lo, int64_t hi, bool& bError)
{
    if (v < lo || v > hi)
    {
        bError = true;
        return false;
    }
    return true;
}

bool fitsInt32(int64_t v, bool& bError) { return fits(v, INT32_MIN, INT32_MAX, bError); }

// strtod with the zorv_atoi error rule. False for a non-finite reading, which
// passes every range check of validation and so must never be stored.
bool readReal(const char* str, bool& bError, double& out)
{
    // Set before any test, so out holds 0.0 whenever false is returned; zorv_atof relies on this
    // and ignores the result.
    out = 0.0;
    if (!str)
    {
        bError = true;
        return false;
    }
    char* end;
    double v = strtod(str, &end);
    // Trailing characters raise the error, but the function still goes on to return true with the
    // leading number: "1.5x" gives 1.5. False is kept for null and non-finite readings, so a
    // caller that stores on true must also pass bError on.
    if (end == str || *end != '\0')
        bError = true;
    // Besides the words "nan" and "inf" this catches overflow, since strtod turns "1e999" into
    // infinity.
    if (!std::isfinite(v))
    {
        bError = true;
        return false;
    }
    out = v;
    return true;
}

// parseName in 64 bits, so the caller can refuse numbers its field cannot hold.
int64_t parseName64(const char* arg, const char* const* names, bool& bError)
{
    // Names are tried before numbers, by exact and case-sensitive comparison. A text that matches
    // none is read as an integer and is not checked against the length of the table, so the caller
    // gets whatever number was written.
    if (arg)
        for (int i = 0; names[i]; i++)
            if (!strcmp(arg, names[i]))
                return i;
    return readInt64(arg, bError);
}

/* sscanf for formats made of "%d" conversions and literal characters: each
 * conversion skips white space and reads a signed decimal number into out[]
 * in turn. Returns the count read before the first mismatch, or -1 when the
 * text ends before the first conversion (sscanf's EOF). A number outside
 * lo..hi ends the scan and sets outOfRange, so the caller refuses the value
 * instead of storing a wrapped or saturated one. *consumed (optional) is the
 * length matched by a complete format. */
int scanNumbers(const char* text, const char* format, int64_t lo, int64_t hi, int64_t* out,
                bool& outOfRange, size_t* consumed = NULL)
{
    // Traced for "1920x1080" with "%dx%d": the first conversion stores 1920, the literal x
    // matches, the second stores 1080 and the count is 2. For "1920" the x fails against the
    // terminator and the count is 1. Text behind a complete format does not lower the count; a
    // caller that minds it has to look at *consumed.
    const char* s = text;
    int count = 0;
    for (const char* f = format; *f; f++)
    {
        if (f[0] == '%' && f[1] == 'd')
        {
            // Steps onto the 'd'; the loop's own increment then passes it.
            f++;
            const char* t = s;
            while (isspace((unsigned char)*t))
                t++;
            if (!*t && count == 0)
                return -1;
            // strtoll reports a text without digits as 0, which would be counted as a number read.
            // A sign is therefore accepted only with a digit directly behind it.
            if (!isdigit((unsigned char)*t) &&
                !((*t == '-' || *t == '+') && isdigit((unsigned char)t[1])))
                return count;
            char* end;
            errno = 0;
            long long v = strtoll(t, &end, 10);
            // The limits are in 64 bits so that callers can ask for the signed or the unsigned
            // 32-bit range. Numbers read earlier stay in out[] and in the count, so a caller may
            // see a count of 1 together with outOfRange.
            if (errno == ERANGE || v < lo || v > hi)
            {
                outOfRange = true;
                return count;
            }
            out[count++] = v;
            s = end;
        }
        else if (*s == *f)
            s++;
        else
            return count;
    }
    if (consumed)
        *consumed = (size_t)(s - text);
    return count;
}

// These four give typed access to a field by its byte offset. The cast hides the declared type
// from the compiler, so a table row must name the kind that matches the field's real type and
// width; a wrong one would read or overwrite neighbouring fields.
int32_t& i32(zorv_param* p, size_t offset) { return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(p) + offset); }
uint32_t& u32(zorv_param* p, size_t offset) { return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(p) + offset); }
uint16_t& u16(zorv_param* p, size_t offset) { return *reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(p) + offset); }
double& f64(zorv_param* p, size_t offset) { return *reinterpret_cast<double*>(reinterpret_cast<char*>(p) + offset); }

#define FIELD(f) offsetof(zorv_param, f)

enum OptionKind
{
    BOOL,        // zorv_atobool; a missing value means true
    INT32,       // integer into an int32 field
    UINT32,      // integer into a uint32 field
    UINT16,      // integer into a uint16 field
    REAL,
    TEXT,        // heap copy
    NAME,        // parseName with the option's table
    NAME_SIGNAL, // NAME, and the video signal type becomes present
    NAME_COLOUR, // NAME_SIGNAL, and the colour description becomes present
};

struct PlainOption
{
    // The name as it looks after zorv_param_parse has removed dashes and any "no" prefix and
    // turned underscores into hyphens. Aliases are separate rows with the same offset, as with
    // "cip" and "constrained-intra".
    const char*        name;
    OptionKind         kind;
    size_t             offset;
    // Needed by the three NAME kinds, which search it without a null test; NULL in the other rows.
    const char* const* names;
};

// Options that set one field each, in the way their kind says.
const PlainOption plainOptions[] =
{
    { "cu-stats",                  BOOL, FIELD(cuStats), NULL },
    { "annexb",                    BOOL, FIELD(annexb), NULL },
    { "repeat-headers",            BOOL, FIELD(repeatHeaders), NULL },
    { "wpp",                       BOOL, FIELD(wpp), NULL },
    { "rect",                      BOOL, FIELD(rect), NULL },
    { "amp",                       BOOL, FIELD(amp), NULL },
    { "temporal-mvp",              BOOL, FIELD(temporalMvp), NULL },
    { "early-skip",                BOOL, FIELD(earlySkip), NULL },
    { "rskip",                     BOOL, FIELD(rskip), NULL },
    { "tskip",                     BOOL, FIELD(tskip), NULL },
    { "tskip-fast",                BOOL, FIELD(tskipFast), NULL },
    { "strong-intra-smoothing",    BOOL, FIELD(strongIntraSmoothing), NULL },
    { "lossless",                  BOOL, FIELD(lossless), NULL },
    { "cu-lossless",               BOOL, FIELD(cuLossless), NULL },
    { "constrained-intra",         BOOL, FIELD(constrainedIntra), NULL },
    { "cip",                       BOOL, FIELD(constrainedIntra), NULL },
    { "fast-intra",                BOOL, FIELD(fastIntra), NULL },
    { "open-gop",                  BOOL, FIELD(openGop), NULL },
    { "intra-refresh",             BOOL, FIELD(intraRefresh), NULL },
    { "temporal-layers",           BOOL, FIELD(temporalLayers), NULL },
    { "limit-modes",               BOOL, FIELD(limitModes), NULL },
    { "weightp",                   BOOL, FIELD(weightp), NULL },
    { "weightb",                   BOOL, FIELD(weightb), NULL },
    { "rd-refine",                 BOOL, FIELD(rdRefine), NULL },
    { "signhide",                  BOOL, FIELD(signhide), NULL },
    { "b-intra",                   BOOL, FIELD(bIntra), NULL },
    { "lft",                       BOOL, FIELD(deblock), NULL },
    { "sao",                       BOOL, FIELD(sao), NULL },
    { "sao-non-deblock",           BOOL, FIELD(saoNonDeblock), NULL },
    { "ssim",                      BOOL, FIELD(ssim), NULL },
    { "psnr",                      BOOL, FIELD(psnr), NULL },
    { "aud",                       BOOL, FIELD(aud), NULL },
    { "info",                      BOOL, FIELD(info), NULL },
    { "b-pyramid",                 BOOL, FIELD(bPyramid), NULL },
    { "hrd",                       BOOL, FIELD(hrd), NULL },
    { "rc-grain",                  BOOL, FIELD(rcGrain), NULL },
    { "cutree",                    BOOL, FIELD(cutree), NULL },
    { "slow-firstpass",            BOOL, FIELD(slowFirstpass), NULL },
    { "uhd-bd",                    BOOL, FIELD(uhdBd), NULL },
    { "multi-pass-opt-rps",        BOOL, FIELD(multiPassOptRps), NULL },
    { "opt-cu-delta-qp",           BOOL, FIELD(optCuDeltaQp), NULL },
    { "multi-pass-opt-analysis",   BOOL, FIELD(multiPassOptAnalysis), NULL },
    { "multi-pass-opt-distortion", BOOL, FIELD(multiPassOptDistortion), NULL },
    { "aq-motion",                 BOOL, FIELD(aqMotion), NULL },
    { "hdr",                       BOOL, FIELD(hdr), NULL },
    { "hdr-opt",                   BOOL, FIELD(hdrOpt), NULL },
    { "limit-sao",                 BOOL, FIELD(limitSao), NULL },
    { "dhdr10-opt",                BOOL, FIELD(dhdr10Opt), NULL },
    { "const-vbv",                 BOOL, FIELD(constVbv), NULL },
    { "refine-mv",                 BOOL, FIELD(refineMv), NULL },
    { "splitrd-skip",              BOOL, FIELD(splitrdSkip), NULL },
    { "pmode",                     BOOL, FIELD(pmode), NULL },
    { "pme",                       BOOL, FIELD(pme), NULL },
    { "high-tier",                 BOOL, FIELD(highTier), NULL },
    { "allow-non-conformance",     BOOL, FIELD(allowNonConformance), NULL },
    { "analyze-src-pics",          BOOL, FIELD(analyzeSrcPics), NULL },
    { "vui-timing-info",           BOOL, FIELD(vuiTimingInfo), NULL },
    { "vui-hrd-info",              BOOL, FIELD(vuiHrdInfo), NULL },
    { "opt-qp-pps",                BOOL, FIELD(optQpPps), NULL },
    { "opt-ref-list-length-pps",   BOOL, FIELD(optRefListLengthPps), NULL },

    { "frame-threads",             INT32,  FIELD(frameThreads), NULL },
    { "total-frames",              INT32,  FIELD(totalFrames), NULL },
    { "ctu",                       UINT32, FIELD(ctu), NULL },
    { "min-cu-size",               UINT32, FIELD(minCuSize), NULL },
    { "tu-intra-depth",            UINT32, FIELD(tuIntraDepth), NULL },
    { "tu-inter-depth",            UINT32, FIELD(tuInterDepth), NULL },
    { "max-tu-size",               UINT32, FIELD(maxTuSize), NULL },
    { "subme",                     INT32,  FIELD(subme), NULL },
    { "merange",                   INT32,  FIELD(merange), NULL },
    { "max-merge",                 UINT32, FIELD(maxMerge), NULL },
    { "rdpenalty",                 INT32,  FIELD(rdpenalty), NULL },
    { "lookahead-slices",          INT32,  FIELD(lookaheadSlices), NULL },
    { "keyint",                    INT32,  FIELD(keyint), NULL },
    { "min-keyint",                INT32,  FIELD(minKeyint), NULL },
    { "rc-lookahead",              INT32,  FIELD(rcLookahead), NULL },
    { "bframes",                   INT32,  FIELD(bframes), NULL },
    { "bframe-bias",               INT32,  FIELD(bframeBias), NULL },
    { "ref",                       INT32,  FIELD(ref), NULL },
    { "limit-refs",                UINT32, FIELD(limitRefs), NULL },
    { "cbqpoffs",                  INT32,  FIELD(cbqpoffs), NULL },
    { "crqpoffs",                  INT32,  FIELD(crqpoffs), NULL },
    { "rd",                        INT32,  FIELD(rd), NULL },
    { "hash",                      INT32,  FIELD(hash), NULL },
    { "qpstep",                    INT32,  FIELD(qpstep), NULL },
    { "aq-mode",                   INT32,  FIELD(aqMode), NULL },
    { "vbv-maxrate",               INT32,  FIELD(vbvMaxrate), NULL },
    { "vbv-bufsize",               INT32,  FIELD(vbvBufsize), NULL },
    { "qpmax",                     INT32,  FIELD(qpmax), NULL },
    { "qpmin",                     INT32,  FIELD(qpmin), NULL },
    { "nr-intra",                  INT32,  FIELD(nrIntra), NULL },
    { "nr-inter",                  INT32,  FIELD(nrInter), NULL },
    { "qg-size",                   UINT32, FIELD(qgSize), NULL },
    { "csv-log-level",             INT32,  FIELD(csvLogLevel), NULL },
    { "log2-max-poc-lsb",          UINT32, FIELD(log2MaxPocLsb), NULL },
    { "slices",                    UINT32, FIELD(slices), NULL },
    { "limit-tu",                  UINT32, FIELD(limitTu), NULL },
    { "lookahead-threads",         INT32,  FIELD(lookaheadThreads), NULL },
    { "analysis-reuse-level",      INT32,  FIELD(analysisReuseLevel), NULL },
    { "ctu-info",                  INT32,  FIELD(ctuInfo), NULL },
    { "scale-factor",              INT32,  FIELD(scaleFactor), NULL },
    { "refine-intra",              INT32,  FIELD(refineIntra), NULL },
    { "refine-inter",              INT32,  FIELD(refineInter), NULL },
    { "force-flush",               INT32,  FIELD(forceFlush), NULL },
    { "min-luma",                  UINT16, FIELD(minLuma), NULL },
    { "max-luma",                  UINT16, FIELD(maxLuma), NULL },

    { "qcomp",                     REAL, FIELD(qcomp), NULL },
    { "cplxblur",                  REAL, FIELD(cplxblur), NULL },
    { "qblur",                     REAL, FIELD(qblur), NULL },
    { "aq-strength",               REAL, FIELD(aqStrength), NULL },
    { "vbv-init",                  REAL, FIELD(vbvInit), NULL },
    { "crf-max",                   REAL, FIELD(crfMax), NULL },
    { "crf-min",                   REAL, FIELD(crfMin), NULL },
    { "scenecut-bias",             REAL, FIELD(scenecutBias), NULL },
    { "dynamic-rd",                REAL, FIELD(dynamicRd), NULL },
    { "ipratio",                   REAL, FIELD(ipratio), NULL },
    { "ip-factor",                 REAL, FIELD(ipratio), NULL },
    { "pbratio",                   REAL, FIELD(pbratio), NULL },
    { "pb-factor",                 REAL, FIELD(pbratio), NULL },

    { "csv",                       TEXT, FIELD(csv), NULL },
    { "stats",                     TEXT, FIELD(stats), NULL },
    { "scaling-list",              TEXT, FIELD(scalingList), NULL },
    { "lambda-file",               TEXT, FIELD(lambdaFile), NULL },
    { "analysis-reuse-file",       TEXT, FIELD(analysisReuseFile), NULL },
    { "master-display",            TEXT, FIELD(masterDisplay), NULL },
    { "dhdr10-info",               TEXT, FIELD(dhdr10Info), NULL },
    { "pools",                     TEXT, FIELD(numaPools), NULL },
    { "numa-pools",                TEXT, FIELD(numaPools), NULL },

    { "input-csp",                 NAME,        FIELD(inputCsp), zorv_source_csp_names },
    { "me",                        NAME,        FIELD(me), zorv_motion_est_names },
    { "analysis-reuse-mode",       NAME,        FIELD(analysisReuseMode), zorv_analysis_names },
    { "videoformat",               NAME_SIGNAL, FIELD(videoformat), zorv_video_format_names },
    { "range",                     NAME_SIGNAL, FIELD(range), zorv_fullrange_names },
    { "colorprim",                 NAME_COLOUR, FIELD(colorprim), zorv_colorprim_names },
    { "transfer",                  NAME_COLOUR, FIELD(transfer), zorv_transfer_names },
    { "colormatrix",               NAME_COLOUR, FIELD(colormatrix), zorv_colmatrix_names },
};

// Applies one table row. An error raised while reading does not by itself prevent the store:
// "12abc" for an INT32 option writes 12 and parse then returns -2. Only a number outside the
// field's range, a non-finite real or a failed text copy leaves the field as it was.
void setPlainOption(zorv_param* p, const PlainOption& o, const char* value, bool& bError)
{
    int64_t n;
    double v;
    switch (o.kind)
    {
    case BOOL:
        // An unreadable word stores 0 along with the error.
        i32(p, o.offset) = zorv_atobool(value, bError);
        break;
    case INT32:
        n = readInt64(value, bError);
        if (fitsInt32(n, bError))
            i32(p, o.offset) = (int32_t)n;
        break;
    case UINT32:
        n = readInt64(value, bError);
        // The number is read signed in 64 bits, so "-1" is refused here and cannot wrap to
        // 4294967295.
        if (fits(n, 0, UINT32_MAX, bError))
            u32(p, o.offset) = (uint32_t)n;
        break;
    case UINT16:
        n = readInt64(value, bError);
        if (fits(n, 0, UINT16_MAX, bError))
            u16(p, o.offset) = (uint16_t)n;
        break;
    case REAL:
        if (readReal(value, bError, v))
            f64(p, o.offset) = v;
        break;
    case TEXT:
    {
        // A copy that cannot be made is a failed parse: storing NULL would
        // report success for a setting that was never taken.
        char* copy = strdup(value);
        // value is never null here because parse substitutes a word for a missing one. The copy is
        // made before storeHeapBlock releases the old text, so value may even point into the text
        // being replaced.
        if (!copy)
        {
            bError = true;
            break;
        }
        storeHeapBlock(p, o.offset, copy, releaseText);
        break;
    }
    case NAME:
    case NAME_SIGNAL:
    case NAME_COLOUR:
        // Example: "colorprim" with "bt2020" finds position 9, stores 9 and marks both the signal
        // type and the colour description as present. With a number that does not fit, neither the
        // field nor the marks change.
        n = parseName64(value, o.names, bError);
        if (!fitsInt32(n, bError))
            break;
        i32(p, o.offset) = (int32_t)n;
        if (o.kind != NAME)
            p->videoSignalTypePresent = 1;
        if (o.kind == NAME_COLOUR)
            p->colourDescriptionPresent = 1;
        break;
    }
}

bool isFalseWord(const char* value)
{
    // A private flag: a value such as "40" is no boolean word, and that must not count as an error
    // for the option that is asking.
    bool bError = false;
    return !zorv_atobool(value, bError) && !bError;
}

// "false word or integer": a false word is 0, anything else an integer.
void setFalseOrInt(int32_t& field, const char* value, bool& bError, const char* const* names)
{
    // Traced for interlace: "no" stores 0, "tff" stores its position 1, and "2" stores 2. The word
    // "true" is no integer, so an option read this way fails when it is given without a value,
    // while its "no-" form works.
    if (isFalseWord(value))
    {
        field = 0;
        return;
    }
    int64_t n = names ? parseName64(value, names, bError) : readInt64(value, bError);
    if (fitsInt32(n, bError))
        field = (int32_t)n;
}

// A decimal int at s (leading white space allowed), within lo..hi; s moves
// behind it.
bool zoneInt(const char*& s, int64_t lo, int64_t hi, int32_t& out)
{
    char* end;
    errno = 0;
    // Base 10 throughout, so "010" is ten here although readInt64 would read it as 8. On failure
    // neither s nor out is changed.
    long long v = strtoll(s, &end, 10);
    if (end == s || errno == ERANGE || v < lo || v > hi)
        return false;
    out = (int32_t)v;
    s = end;
    return true;
}

// Reads count zones of value into zones; false at the first fault.
bool readZones(const char* value, int64_t count, int qpMin, zorv_zone* zones)
{
    const char* s = value;
    for (int64_t i = 0; i < count; i++)
    {
        zorv_zone& z = zones[i];
        // The order of these tests matters. Each comma is checked before the next number is read,
        // and a text that ends early meets its terminator in such a test and returns before s is
        // used again. Passing z.startFrame as the lower limit works because the first call has
        // already filled it.
        if (!zoneInt(s, 0, INT32_MAX, z.startFrame) || *s++ != ',' || !zoneInt(s, z.startFrame, INT32_MAX, z.endFrame) ||
            *s++ != ',')
            return false;
        if (s[0] == 'q' && s[1] == '=')
        {
            s += 2;
            // The lower limit follows the bit depth: parseZones passes -6 * (bitdepth - 8), which
            // is 0 for 8 bits and -12 for 10. The depth must therefore be set before zones are
            // parsed.
            if (!zoneInt(s, qpMin, 51, z.qp))
                return false;
            z.forceQp = 1;
        }
        else if (s[0] == 'b' && s[1] == '=')
        {
            char* end;
            // A number too large for single precision becomes infinity and is refused. The
            // positive test is written as !(f > 0), so zero and negative factors fail it.
            const float f = strtof(s + 2, &end);
            if (end == s + 2 || !std::isfinite(f) || !(f > 0))
                return false;
            z.bitrateFactor = f;
            s = end;
        }
        else
            return false;
        // A slash must follow each zone but the last, and the end of the text must follow the
        // last. "0,99,q=30/100,199,b=1.5" passes with a count of 2: after 30 comes '/', after 1.5
        // the terminator.
        if (*s != (i + 1 < count ? '/' : '\0'))
            return false;
        s++;
    }
    return true;
}

// "start,end,q=QP" or "start,end,b=FACTOR", separated by '/', nothing else.
// A zone covers pictures start to end, so neither may be negative nor the
// end before the start; a forced QP lies in the coded range and a bitrate
// factor is a positive, finite single-precision number (its logarithm sets
// the zone's QP). A refused text leaves the record's zones as they were, so
// no half-read zone can reach an encoder.
int parseZones(zorv_param* p, const char* value)
{
    // One zone more than there are slashes. This sets both the allocation and how many zones
    // readZones insists on, so a trailing slash asks for another zone and is refused.
    int64_t count = 1;
    for (const char* c = value; *c; c++)
        count += *c == '/';
    // Keeps the byte size within 32 bits, since it is passed to zorv_malloc as a uint32_t below.
    if (count > (int64_t)(INT32_MAX / sizeof(zorv_zone)))
        return -2;

    zorv_zone* zones = (zorv_zone*)zorv_malloc((uint32_t)(count * sizeof(zorv_zone)));
    if (!zones)
        return -2;
    // readZones writes only the members a zone's text mentions. Zeroing first gives the rest a
    // defined value, such as forceQp = 0 for a zone with a bitrate factor.
    memset(zones, 0, (size_t)count * sizeof(zorv_zone));
    if (!readZones(value, count, -6 * (p->bitdepth - 8), zones))
    {
        zorv_free(zones);
        return -2;
    }
    // Count and array change only after the whole text has been accepted, so the two stay in step.
    // storeHeapBlock then owns the new array and releases the previous one if it is listed for
    // this record.
    p->zoneCount = (int32_t)count;
    storeHeapBlock(p, FIELD(zones), zones, releaseZones);
    return 0;
}

// Instruction sets that were named but cannot be used here: the kernel set-up
// installs only those the processor reports, so say so once, at the option.
// The sets are those the set-up itself consults: CPUID's own report, not
// cpu_detect's, which takes SSE2 and SSE3 away on some slow processors that
// have them and logs its own warnings a second time.
void warnAbsentInstructionSets(const zorv_param* p, uint32_t mask)
{
    // Masks without instruction-set bits, such as 0, return before the processor is queried.
    if (!(mask & (uint32_t)ZORV_CPU_INSTRUCTION_SETS))
        return;
    // With instruction-set bits 0x7 requested and 0x3 reported, 0x4 is left and named in the
    // warning. The mask in the record is not altered.
    uint32_t absent = mask & (uint32_t)ZORV_CPU_INSTRUCTION_SETS & ~cpu_instruction_sets();
    if (absent)
        general_log(p, "zorv", ZORV_LOG_WARNING,
                    "asm: capabilities 0x%x are not reported by this processor; their kernels will not be used\n",
                    absent);
}

// One preset field: its values from ultrafast (0) to placebo (9).
enum PresetType { P_INT, P_REAL };
struct PresetRow
{
    size_t     offset;
    // P_INT rows are written through i32 and P_REAL rows through f64, so the type has to follow
    // the field's declaration. Unsigned fields such as ctu may be P_INT, because the small
    // positive values here have the same bits either way.
    PresetType type;
    double     value[10];
};

// Column 5, medium, is never applied and has to agree with zorv_param_default. A new row whose
// medium value differs from the default would show a number that no record receives.
const PresetRow presetTable[] =
{
    //                                       ultra super very faster fast medium slow slower very placebo
    { FIELD(ref),             P_INT,  {  1,   1,   2,   2,   3,   3,   4,   4,   5,   5 } },
    { FIELD(bframes),         P_INT,  {  3,   3,   4,   4,   4,   4,   4,   8,   8,   8 } },
    { FIELD(bAdapt),          P_INT,  {  0,   0,   0,   0,   0,   2,   2,   2,   2,   2 } },
    { FIELD(rcLookahead),     P_INT,  {  5,  10,  15,  15,  15,  20,  25,  30,  40,  60 } },
    { FIELD(lookaheadSlices), P_INT,  {  8,   8,   8,   8,   8,   8,   4,   4,   0,   0 } },
    { FIELD(scenecut),        P_INT,  {  0,  40,  40,  40,  40,  40,  40,  40,  40,  40 } },
    { FIELD(ctu),             P_INT,  { 32,  32,  64,  64,  64,  64,  64,  64,  64,  64 } },
    { FIELD(minCuSize),       P_INT,  { 16,   8,   8,   8,   8,   8,   8,   8,   8,   8 } },
    { FIELD(rect),            P_INT,  {  0,   0,   0,   0,   0,   0,   1,   1,   1,   1 } },
    { FIELD(amp),             P_INT,  {  0,   0,   0,   0,   0,   0,   0,   1,   1,   1 } },
    { FIELD(tuInterDepth),    P_INT,  {  1,   1,   1,   1,   1,   1,   1,   2,   3,   4 } },
    { FIELD(tuIntraDepth),    P_INT,  {  1,   1,   1,   1,   1,   1,   1,   2,   3,   4 } },
    { FIELD(limitTu),         P_INT,  {  0,   0,   0,   0,   0,   0,   0,   4,   4,   0 } },
    { FIELD(rdoqLevel),       P_INT,  {  0,   0,   0,   0,   0,   0,   2,   2,   2,   2 } },
    { FIELD(signhide),        P_INT,  {  0,   1,   1,   1,   1,   1,   1,   1,   1,   1 } },
    { FIELD(tskip),           P_INT,  {  0,   0,   0,   0,   0,   0,   0,   0,   0,   1 } },
    { FIELD(maxMerge),        P_INT,  {  2,   2,   2,   2,   2,   2,   3,   3,   4,   5 } },
    { FIELD(limitRefs),       P_INT,  {  0,   0,   3,   3,   3,   3,   3,   2,   1,   0 } },
    { FIELD(limitModes),      P_INT,  {  0,   0,   0,   0,   0,   0,   1,   1,   1,   0 } },
    { FIELD(me),              P_INT,  {  ZORV_DIA_SEARCH, ZORV_HEX_SEARCH, ZORV_HEX_SEARCH, ZORV_HEX_SEARCH,
                                         ZORV_HEX_SEARCH, ZORV_HEX_SEARCH, ZORV_STAR_SEARCH, ZORV_STAR_SEARCH,
                                         ZORV_STAR_SEARCH, ZORV_STAR_SEARCH } },
    { FIELD(subme),           P_INT,  {  0,   1,   1,   2,   2,   2,   3,   3,   4,   5 } },
    { FIELD(merange),         P_INT,  { 57,  57,  57,  57,  57,  57,  57,  57,  57,  92 } },
    { FIELD(weightp),         P_INT,  {  0,   0,   1,   1,   1,   1,   1,   1,   1,   1 } },
    { FIELD(weightb),         P_INT,  {  0,   0,   0,   0,   0,   0,   0,   1,   1,   1 } },
    { FIELD(sao),             P_INT,  {  0,   0,   1,   1,   1,   1,   1,   1,   1,   1 } },
    { FIELD(rd),              P_INT,  {  2,   2,   2,   2,   2,   3,   4,   6,   6,   6 } },
    { FIELD(earlySkip),       P_INT,  {  1,   1,   1,   1,   0,   0,   0,   0,   0,   0 } },
    { FIELD(rskip),           P_INT,  {  1,   1,   1,   1,   1,   1,   1,   1,   1,   0 } },
    { FIELD(fastIntra),       P_INT,  {  1,   1,   1,   1,   1,   0,   0,   0,   0,   0 } },
    { FIELD(bIntra),          P_INT,  {  0,   0,   0,   0,   0,   0,   0,   1,   1,   1 } },
    { FIELD(psyRdoq),         P_REAL, {  0,   0,   0,   0,   0,   0,   1,   1,   1,   1 } },
    { FIELD(aqMode),          P_INT,  {  0,   0,   1,   1,   1,   1,   1,   1,   1,   1 } },
    { FIELD(aqStrength),      P_REAL, {  0,   0,   1,   1,   1,   1,   1,   1,   1,   1 } },
};

// Position of "medium" in zorv_preset_names and of its column in presetTable.
const int mediumPreset = 5;

void applyPreset(zorv_param* p, int preset)
{
    // This holds only on a freshly defaulted record, which is how zorv_param_default_preset calls
    // it. On a changed record the medium preset would leave the changes in place.
    if (preset == mediumPreset)
        return; // medium is the defaults
    for (const PresetRow& row : presetTable)
    {
        if (row.type == P_REAL)
            f64(p, row.offset) = row.value[preset];
        else
            i32(p, row.offset) = (int32_t)row.value[preset];
    }
}

// Overwrites a few fields on top of whatever the preset chose, so it has to run after applyPreset.
// Names match exactly; an unknown one returns false before anything is written.
bool applyTune(zorv_param* p, const char* tune)
{
    if (!strcmp(tune, "psnr"))
    {
        p->psyRd = 0.0;
        p->psyRdoq = 0.0;
        p->aqStrength = 0.0;
    }
    else if (!strcmp(tune, "ssim"))
    {
        p->psyRd = 0.0;
        p->psyRdoq = 0.0;
        p->aqMode = 2;
    }
    else if (!strcmp(tune, "fastdecode") || !strcmp(tune, "fast-decode"))
    {
        // Loop filters and weighted prediction are work the decoder has to repeat for the coded
        // pictures, so switching them off shortens decoding.
        p->deblock = 0;
        p->sao = 0;
        p->weightp = 0;
        p->weightb = 0;
        p->bIntra = 0;
    }
    else if (!strcmp(tune, "zerolatency") || !strcmp(tune, "zero-latency"))
    {
        // B-frames and lookahead both wait for later pictures, so they go to 0 together with the
        // settings that use them. frameThreads is set to 1 explicitly because the default record
        // holds 0.
        p->bframes = 0;
        p->bAdapt = 0;
        p->rcLookahead = 0;
        p->scenecut = 0;
        p->cutree = 0;
        p->frameThreads = 1;
    }
    else if (!strcmp(tune, "grain"))
    {
        p->psyRd = 4.0;
        p->psyRdoq = 10.0;
        // Ratios close to 1 keep the quantisers of I, P and B pictures near each other, so grain
        // changes less from one picture type to the next.
        p->ipratio = 1.1;
        p->pbratio = 1.0;
        p->aqMode = 0;
        p->qpstep = 1;
        p->cutree = 0;
        p->rcGrain = 1;
        p->rskip = 0;
        p->sao = 0;
        p->constVbv = 1;
    }
    else
        return false;
    return true;
}

} // namespace

// Accepts exactly these six lower-case words. Anything else, null included, returns 0 and raises
// bError; the flag is never cleared, so a caller starts it at false and can collect errors over
// several readings.
int zorv_atobool(const char* str, bool& bError)
{
    if (str)
    {
        if (!strcmp(str, "1") || !strcmp(str, "true") || !strcmp(str, "yes"))
            return 1;
        if (!strcmp(str, "0") || !strcmp(str, "false") || !strcmp(str, "no"))
            return 0;
    }
    bError = true;
    return 0;
}

int zorv_atoi(const char* str, bool& bError)
{
    int64_t v = readInt64(str, bError);
    // Out-of-range numbers saturate and raise the error: "3000000000" returns INT32_MAX. The
    // option table avoids this function and uses readInt64 with a range check, so that a saturated
    // value is not stored.
    if (v < INT32_MIN || v > INT32_MAX)
    {
        bError = true;
        return v < 0 ? INT32_MIN : INT32_MAX;
    }
    return (int)v;
}

// Returns 0.0 with bError raised for null or non-finite text. With trailing characters it returns
// the leading number, also with the error raised.
double zorv_atof(const char* str, bool& bError)
{
    double v;
    readReal(str, bError, v);
    return v;
}

// Returns the position of an exact match and otherwise falls back to zorv_atoi, so numbers beyond
// 32 bits come back saturated with the error raised.
int parseName(const char* arg, const char* const* names, bool& bError)
{
    if (arg)
        for (int i = 0; names[i]; i++)
            if (!strcmp(arg, names[i]))
                return i;
    return zorv_atoi(arg, bError);
}

// Accepts a mask as a number, a word for detected or none, or a comma-separated list of names.
// bError is an input as well: when it is already raised, as zorv_param_parse does for a "no-"
// option with an unreadable value, the number and word forms are skipped and the text is judged as
// a list.
uint32_t parseCpuName(const char* value, bool& bError)
{
    if (!value)
    {
        bError = true;
        return 0;
    }

    if (!bError)
    {
        if (isdigit((unsigned char)value[0]))
        {
            // A separate flag, because a text that starts with a digit but is no plain number is
            // not yet an error. It drops through to the list, as does a number above 32 bits. Base
            // 0 applies, so "0x10" is the mask 16.
            bool notNumber = false;
            int64_t v = readInt64(value, notNumber);
            if (!notNumber && v <= (int64_t)UINT32_MAX)
                return (uint32_t)v;
        }
        else if (!strcmp(value, "auto") || !strcmp(value, "true") || !strcmp(value, "yes"))
            return cpu_detect();
        else if (!strcmp(value, "false") || !strcmp(value, "no"))
            return 0;
    }

    // From here on the list alone decides, so any earlier error is dropped and raised again only
    // for a name that is not known.
    bError = false;
    // strtok_r writes terminators into the text it splits, and the caller's value is const, hence
    // the copy.
    char* list = strdup(value);
    if (!list)
    {
        bError = true;
        return 0;
    }
    uint32_t cpu = 0;
    char* saveptr = NULL;
    for (char* tok = strtok_r(list, ",", &saveptr); tok; tok = strtok_r(NULL, ",", &saveptr))
    {
        int i = 0;
        // The table ends with an entry whose flags are 0, which stops the search. Names compare
        // without regard to case, unlike the words above.
        while (cpu_names[i].flags && strcasecmp(tok, cpu_names[i].name))
            i++;
        // Known names still add their flags after an unknown one has raised the error, so the
        // returned mask can be partly filled.
        if (cpu_names[i].flags)
            cpu |= cpu_names[i].flags;
        else
            bError = true;
    }
    free(list);

    // Reached only by the list form: a numeric mask and the result of cpu_detect are returned
    // above exactly as they are.
    if ((cpu & ZORV_CPU_SSSE3) && !(cpu & ZORV_CPU_SSE2_IS_SLOW))
        cpu |= ZORV_CPU_SSE2_IS_FAST;
    return cpu;
}

// Stores the explicit ratio first and then swaps the index for a fixed one if the pair is in the
// table. 16 and 11 match row 3 and give sar = 4; 32 and 22 are not reduced and stay explicit.
// sarWidth and sarHeight keep the given numbers in both cases.
void setParamAspectRatio(zorv_param* p, int width, int height)
{
    p->sar = ZORV_SAR_EXPLICIT;
    p->sarWidth = width;
    p->sarHeight = height;
    for (int i = 0; i < 16; i++)
    {
        if (width == fixedRatios[i][0] && height == fixedRatios[i][1])
        {
            p->sar = i + 1;
            return;
        }
    }
}

void getParamAspectRatio(const zorv_param* p, int& width, int& height)
{
    // Index 0 and any index that is neither 1 to 16 nor explicit give 0 and 0, so callers must
    // expect a zero height before they divide. Example: sar = 14 reads row 13 and gives 4 and 3.
    if (p->sar > 0 && p->sar <= 16)
    {
        width = fixedRatios[p->sar - 1][0];
        height = fixedRatios[p->sar - 1][1];
    }
    else if (p->sar == ZORV_SAR_EXPLICIT)
    {
        width = p->sarWidth;
        height = p->sarHeight;
    }
    else
        width = height = 0;
}

// To be called once the pointers of p may be held by another record as well. From then on a later
// parse on p replaces its texts and zones without releasing the old ones, which keeps the other
// record's pointers valid.
void paramHeapHandedOver(const zorv_param* p)
{
    forgetHeapBlocks(p);
}

} // namespace zorv

using namespace zorv;

extern "C" {

// Sets no field; zorv_param_default or zorv_param_default_preset has to fill the record before it
// is read or parsed into.
zorv_param* zorv_param_alloc(void)
{
    return (zorv_param*)zorv_malloc(sizeof(zorv_param));
}

void zorv_param_free(zorv_param* p)
{
    if (!p)
        return;
    // Without this, a record allocated later at the same address would appear to own the entries
    // of this one. The texts and zones themselves are not released here.
    forgetHeapBlocks(p);
    zorv_free(p);
}

void zorv_param_default(zorv_param* p)
{
    // Must come before the memory is cleared and reused, because the pointers are about to vanish
    // from the record while their list entries would remain. Blocks from earlier parses are not
    // released, since a copy of the record may still hold them.
    forgetHeapBlocks(p);
    // Every field not assigned below has the default 0, false or null, so a new field needs a line
    // here only if its default differs. Fields that appear in presetTable must match its medium
    // column.
    memset(p, 0, sizeof(*p));

    p->cpuid = cpu_detect();
    p->wpp = 1;
    p->logLevel = ZORV_LOG_INFO;
    p->bitdepth = 8;
    p->inputCsp = 1; // i420

    p->highTier = 1;
    p->ref = 3;

    p->annexb = 1;
    p->info = 1;

    p->openGop = 1;
    p->keyint = 250;
    p->bframes = 4;
    p->bAdapt = 2;
    p->bPyramid = 1;
    p->rcLookahead = 20;
    p->lookaheadSlices = 8;
    p->scenecut = 40;

    p->ctu = 64;
    p->minCuSize = 8;
    p->maxTuSize = 32;
    p->tuInterDepth = 1;
    p->tuIntraDepth = 1;

    p->signhide = 1;
    p->strongIntraSmoothing = 1;
    p->maxMerge = 2;
    p->limitRefs = 3;

    p->me = ZORV_HEX_SEARCH;
    p->subme = 2;
    p->merange = 57;
    p->temporalMvp = 1;
    p->weightp = 1;

    p->deblock = 1;
    p->sao = 1;

    p->rd = 3;
    p->rskip = 1;
    p->psyRd = 2.0;
    p->analysisReuseMode = ZORV_ANALYSIS_OFF;

    p->rc = ZORV_RC_CRF;
    p->qp = 32;
    p->qcomp = 0.6;
    p->ipratio = 1.4f; // single precision by design: the ratios are
    p->pbratio = 1.3f; // 1.39999997615814208984375 and 1.2999999523162841796875
    p->crf = 28.0;
    p->qpstep = 4;
    p->aqMode = 1;
    p->aqStrength = 1.0;
    p->vbvInit = 0.9;
    p->cutree = 1;
    p->qblur = 0.5;
    p->cplxblur = 20.0;
    p->slowFirstpass = 1;
    p->qgSize = 32;
    p->qpmax = 69;

    p->videoformat = 5; // unknown
    p->colorprim = 2;   // unknown
    p->transfer = 2;
    p->colormatrix = 2;

    p->maxLuma = 255;

    p->log2MaxPocLsb = 8;
    p->vuiTimingInfo = 1;
    p->vuiHrdInfo = 1;
    p->slices = 1;
    p->optQpPps = 1;
    p->optRefListLengthPps = 1;
    p->scenecutBias = 5.0;
    p->analysisReuseLevel = 5;
    p->analysisFromFile = 1;
}

// Returns 0, or -1 for an unknown preset or tune. The record is defaulted in every case; a failed
// preset ends the call before the tune is tried, and a failed tune leaves the preset's values in
// place.
int zorv_param_default_preset(zorv_param* p, const char* preset, const char* tune)
{
    zorv_param_default(p);

    if (preset)
    {
        char* end;
        // The conversion to unsigned turns negative numbers into huge ones, so the single test
        // against 9 covers both ends. "5" becomes "medium"; "10" keeps its text, matches no name
        // and fails.
        unsigned long long index = (unsigned long long)strtoll(preset, &end, 10);
        if (*end == '\0' && index <= 9)
            preset = zorv_preset_names[index];

        int i = 0;
        while (zorv_preset_names[i] && strcmp(preset, zorv_preset_names[i]))
            i++;
        if (!zorv_preset_names[i])
            return -1;
        applyPreset(p, i);
    }

    if (!tune)
        return 0;
    return applyTune(p, tune) ? 0 : -1;
}

// Returns 0 on success, -1 for a null or unknown name and -2 for a value that cannot be used. A
// result of -2 does not mean the record is unchanged, because many options store what they could
// read before the error is reported.
int zorv_param_parse(zorv_param* p, const char* name, const char* value)
{
    if (!name)
        return -1;

    bool bError = false;
    // Remembered now because value is about to be replaced by a word, after which a missing value
    // can no longer be told from a written one.
    const bool valueMissing = !value;

    if (name[0] == '-' && name[1] == '-')
        name += 2;

    char nameBuf[64];
    // 62 characters and the terminator fit the 64-byte buffer. A longer name is left as it is, and
    // no option has a name that long.
    if (strlen(name) <= 62 && strchr(name, '_'))
    {
        char* c = nameBuf;
        for (const char* s = name; ; s++, c++)
        {
            *c = *s == '_' ? '-' : *s;
            if (!*s)
                break;
        }
        name = nameBuf;
    }

    bool prefixed = false;
    // Both "no-sao" and "nosao" are reduced to "sao". The prefix is removed before any lookup, so
    // an option whose own name began with "no" could never be reached.
    if (!strncmp(name, "no-", 3))
    {
        name += 3;
        prefixed = true;
    }
    else if (!strncmp(name, "no", 2))
    {
        name += 2;
        prefixed = true;
    }

    if (prefixed)
    {
        // The prefix inverts the value: "no-sao" alone becomes sao=false and "no-sao=0" becomes
        // sao=true. With any other value the result is "true" plus an error. Options that are not
        // boolean still receive one of these words and accept or refuse it by their own rules.
        if (!value || !strcmp(value, "1") || !strcmp(value, "true") || !strcmp(value, "yes"))
            value = "false";
        else if (!strcmp(value, "0") || !strcmp(value, "false") || !strcmp(value, "no"))
            value = "true";
        else
        {
            value = "true";
            bError = true;
        }
    }
    else if (!value)
        value = "true";
    else if (value[0] == '=')
        value++;

    // Handled before the table because it has its own treatment of a missing value and returns
    // directly.
    if (!strcmp(name, "asm"))
    {
        if (valueMissing)
            p->cpuid = prefixed ? 0 : 1;
        else
        {
            p->cpuid = parseCpuName(value, bError);
            warnAbsentInstructionSets(p, p->cpuid);
        }
        return bError ? -2 : 0;
    }

    // Options for which a missing value stands for "true" and only the reading decides.
    bool missingAllowed = false;

    // The table is searched first, so a name listed there never reaches the chain below.
    const PlainOption* plain = NULL;
    for (const PlainOption& o : plainOptions)
    {
        if (!strcmp(name, o.name))
        {
            plain = &o;
            break;
        }
    }

// Both macros open with else, so the branches form one chain that hangs on the test of plain. No
// statement may stand between two branches, and the last else is what reports an unknown name.
#define OPT(n) else if (!strcmp(name, n))
#define OPT2(n1, n2) else if (!strcmp(name, n1) || !strcmp(name, n2))
    if (plain)
    {
        setPlainOption(p, *plain, value, bError);
        missingAllowed = plain->kind == BOOL;
    }
    OPT("fps")
    {
        int64_t n[2];
        bool outOfRange = false;
        double v;
        // "30000/1001" is taken as written. "25" stops at the missing slash with a count of 1 and
        // goes on to the real-number form, and "-5" is refused through outOfRange.
        if (scanNumbers(value, "%d/%d", 0, UINT32_MAX, n, outOfRange) == 2)
        {
            p->fpsNum = (uint32_t)n[0];
            p->fpsDenom = (uint32_t)n[1];
        }
        else if (outOfRange)
            bError = true;
        else if (!readReal(value, bError, v))
            ; // not finite: nothing is stored
        else if (v > 0 && v <= 2147483.0)
        {
            // Three decimals are kept with rounding: "23.976" gives 23976 over 1000 and "25" gives
            // 25000 over 1000. The upper limit of the test keeps v * 1000 below 2147483648.
            p->fpsNum = (uint32_t)(v * 1000 + 0.5);
            p->fpsDenom = 1000;
        }
        else
        {
            // Reached by zero and by rates too large to scale by 1000, which must be whole
            // numbers: "3000000" gives 3000000 over 1.
            int64_t num = readInt64(value, bError);
            if (fits(num, 0, UINT32_MAX, bError))
            {
                p->fpsNum = (uint32_t)num;
                p->fpsDenom = 1;
            }
        }
    }
    OPT2("level-idc", "level")
    {
        double v;
        if (!readReal(value, bError, v))
            return -2;
        // Values below 10 are taken as the dotted form, larger ones as already multiplied by ten.
        // "5.1" gives 51.5 and truncates to 51, the same as "51"; the added 0.5 absorbs binary
        // rounding of the product.
        if (v < 10)
        {
            double level = v * 10 + 0.5;
            // Converting a double outside the range of int32_t is undefined, so the range is
            // tested before the cast.
            if (!(level > (double)INT32_MIN - 1 && level < (double)INT32_MAX + 1))
                return -2;
            p->levelIdc = (int32_t)level;
        }
        else
        {
            // Read again as an integer, so a fraction such as "41.5" raises the error here.
            int64_t n = readInt64(value, bError);
            if (n > 99 || n < INT32_MIN)
                return -2;
            p->levelIdc = (int32_t)n;
        }
    }
    OPT2("log-level", "log")
    {
        bool notInteger = false;
        int64_t n = readInt64(value, notInteger);
        if (!notInteger)
        {
            if (fitsInt32(n, bError))
                p->logLevel = (int32_t)n;
        }
        else
        {
            // A name's index, or the partial number, stands one above the level.
            n = parseName64(value, logLevelNames, bError);
            // The limits are shifted up by one to match the n - 1 that is stored, so the
            // subtraction cannot leave the 32-bit range.
            if (fits(n, (int64_t)INT32_MIN + 1, (int64_t)INT32_MAX + 1, bError))
                p->logLevel = (int32_t)(n - 1);
        }
    }
    OPT2("scenecut", "b-adapt")
    {
        // The first letter is enough to tell the two names of this branch apart.
        setFalseOrInt(name[0] == 's' ? p->scenecut : p->bAdapt, value, bError, NULL);
        missingAllowed = true;
    }
    OPT2("rdoq-level", "rdoq")
    {
        setFalseOrInt(p->rdoqLevel, value, bError, NULL);
        missingAllowed = true;
    }
    OPT("interlace")
    {
        setFalseOrInt(p->interlace, value, bError, zorv_interlace_names);
        missingAllowed = true;
    }
    OPT2("psy-rd", "psy-rdoq")
    {
        // strcmp is nonzero for "psy-rdoq", so that name selects psyRdoq and "psy-rd" selects
        // psyRd.
        double& field = strcmp(name, "psy-rd") ? p->psyRdoq : p->psyRd;
        double v;
        if (isFalseWord(value))
            field = 0.0;
        else if (readReal(value, bError, v))
            field = v;
        missingAllowed = true;
    }
    OPT("ssim-rd")
    {
        if (isFalseWord(value))
            p->ssimRd = 0; // switching it off leaves psy-rd as it is
        else
        {
            // An error left by inverting an unreadable value is kept, so a
            // bad no-ssim-rd value fails instead of switching ssim-rd on.
            p->psyRd = 0.0;
            p->ssimRd = zorv_atobool(value, bError);
        }
        missingAllowed = true;
    }
    OPT("deblock")
    {
        int64_t n[2];
        bool outOfRange = false;
        int count = scanNumbers(value, "%d:%d", INT32_MIN, INT32_MAX, n, outOfRange);
        // The comma form is tried only when the colon form is incomplete. "1:2" gives tc 1 and
        // beta 2, and so does "1,2".
        if (count != 2 && !outOfRange)
            count = scanNumbers(value, "%d,%d", INT32_MIN, INT32_MAX, n, outOfRange);
        if (outOfRange)
            bError = true;
        else if (count == 2)
        {
            p->deblockTcOffset = (int32_t)n[0];
            p->deblockBetaOffset = (int32_t)n[1];
            p->deblock = 1;
        }
        else if ((count = scanNumbers(value, "%d", INT32_MIN, INT32_MAX, n, outOfRange)) != 0)
        {
            // A single number sets both offsets, so "3" gives 3 and 3. This also means "0" and "1"
            // are offsets with the filter on, not switches; only words such as "false" or "yes"
            // reach zorv_atobool below. A count of -1, for blank text, keeps the tc offset and
            // copies it to beta.
            if (count == 1)
                p->deblockTcOffset = (int32_t)n[0];
            p->deblockBetaOffset = p->deblockTcOffset;
            p->deblock = 1;
        }
        else if (outOfRange)
            bError = true;
        else
            p->deblock = zorv_atobool(value, bError);
        missingAllowed = true;
    }
    OPT("crf")
    {
        double v;
        // crf, bitrate and qp each choose the rate-control mode as well as their number, so the
        // last one parsed wins. An out-of-range or non-finite value changes neither.
        if (readReal(value, bError, v))
        {
            p->crf = v;
            p->rc = ZORV_RC_CRF;
        }
    }
    OPT("bitrate")
    {
        int64_t n = readInt64(value, bError);
        if (fitsInt32(n, bError))
        {
            p->rc = ZORV_RC_ABR;
            p->bitrate = (int32_t)n;
        }
    }
    OPT("qp")
    {
        int64_t n = readInt64(value, bError);
        if (fitsInt32(n, bError))
        {
            p->rc = ZORV_RC_CQP;
            p->qp = (int32_t)n;
        }
    }
    OPT("strict-cbr")
    {
        p->strictCbr = zorv_atobool(value, bError);
        p->pbratio = 1.0;
        missingAllowed = true;
    }
    OPT("pass")
    {
        int64_t n = readInt64(value, bError);
        // Clamped to 0..3 and split into two bits: 1 writes statistics, 2 reads them, and 3 or
        // more does both. statsRead therefore holds 0 or 2 and is to be tested for nonzero, not
        // compared with 1.
        int pass = n < 0 ? 0 : n > 2 ? 3 : (int)n;
        p->statsWrite = pass & 1;
        p->statsRead = pass & 2;
    }
    OPT("zones")
    {
        if (parseZones(p, value))
            return -2;
    }
    OPT("input-res")
    {
        int64_t n[2];
        bool outOfRange = false;
        int count = scanNumbers(value, "%dx%d", INT32_MIN, INT32_MAX, n, outOfRange);
        // The width is stored even if the height is missing, so "1920" sets inputWidth and still
        // returns -2.
        if (count >= 1)
            p->inputWidth = (int32_t)n[0];
        if (count == 2)
            p->inputHeight = (int32_t)n[1];
        else
            bError = true;
    }
    OPT("sar")
    {
        // Not being a name or a whole number is no error yet, because the text may be a free
        // ratio. "16:11" is found as name 4 and "5" is taken as index 5, while "7:5" falls to the
        // explicit form with 7 and 5.
        bool notName = false;
        int64_t n = parseName64(value, zorv_sar_names, notName);
        if (!notName)
        {
            if (fitsInt32(n, bError))
                p->sar = (int32_t)n;
        }
        else
        {
            int64_t r[2];
            bool outOfRange = false;
            p->sar = ZORV_SAR_EXPLICIT;
            int count = scanNumbers(value, "%d:%d", INT32_MIN, INT32_MAX, r, outOfRange);
            if (count >= 1)
                p->sarWidth = (int32_t)r[0];
            if (count == 2)
                p->sarHeight = (int32_t)r[1];
            else
                bError = true;
        }
    }
    OPT("overscan")
    {
        if (!strcmp(value, "show"))
            p->overscan = 1;
        else if (!strcmp(value, "crop"))
            p->overscan = p->overscanCrop = 1;
        else if (!strcmp(value, "undef"))
            p->overscan = 0;
        else
            return -2;
    }
    OPT("chromaloc")
    {
        int64_t n = readInt64(value, bError);
        if (fitsInt32(n, bError))
        {
            p->chromaloc = 1;
            p->chromalocTop = p->chromalocBottom = (int32_t)n;
        }
    }
    OPT2("display-window", "crop-rect")
    {
        int64_t n[4];
        bool outOfRange = false;
        int count = scanNumbers(value, "%d,%d,%d,%d", INT32_MIN, INT32_MAX, n, outOfRange);
        // The order of the four numbers is left, top, right, bottom. Those read before a fault are
        // stored, so "10,20" sets left and top and returns -2.
        int32_t* dest[4] = { &p->displayWindowLeft, &p->displayWindowTop, &p->displayWindowRight,
                             &p->displayWindowBottom };
        p->displayWindow = 1;
        for (int i = 0; i < count; i++)
            *dest[i] = (int32_t)n[i];
        if (count != 4)
            bError = true;
    }
    OPT("max-cll")
    {
        int64_t n[2];
        bool outOfRange = false;
        // Both numbers have to fit 16 bits. "70000,400" stops at the first with a count of 0, so
        // neither field is written.
        int count = scanNumbers(value, "%d,%d", 0, UINT16_MAX, n, outOfRange);
        if (count >= 1)
            p->maxCll = (uint16_t)n[0];
        if (count == 2)
            p->maxFall = (uint16_t)n[1];
        else
            bError = true;
    }
    else
        return -1;
#undef OPT
#undef OPT2

    if (bError)
        return -2;
    // Matters for options whose reader accepts the substituted word. A TEXT option without a value
    // copies "true" with no complaint, and only this test turns that into a failure; numeric
    // options have already failed above.
    if (valueMissing && !missingAllowed)
        return -2;
    return 0;
}

} // extern "C"
