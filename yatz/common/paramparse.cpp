// Setting one parameter by name, and the value readers it uses.
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/param.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {
// In these tables a name's position is the number stored in the parameter field, and a null
// pointer ends the list. Inserting or reordering a name therefore changes the stored value of the
// names after it. yatz_parse_enum maps name to number; name_of in the options text maps back for
// motion estimation and nal-hrd.
const char* const yatz_overscan_names[] = {"undef", "show", "crop", nullptr};
const char* const yatz_vidformat_names[] = {"component", "pal", "ntsc", "secam", "mac", "undef", nullptr};
const char* const yatz_fullrange_names[] = {"off", "on", nullptr};
// Positions count from 0 across the rows, so "bt709" is stored as 1 and "bt2020" as 9.
const char* const yatz_colorprim_names[] = {"",         "bt709",    "undef",    "",         "bt470m",
                                            "bt470bg",  "smpte170m", "smpte240m", "film",    "bt2020",
                                            "smpte428", "smpte431", "smpte432", nullptr};
const char* const yatz_transfer_names[] = {"",          "bt709",     "undef",        "",          "bt470m",
                                           "bt470bg",   "smpte170m", "smpte240m",    "linear",    "log100",
                                           "log316",    "iec61966-2-4", "bt1361e",   "iec61966-2-1", "bt2020-10",
                                           "bt2020-12", "smpte2084", "smpte428",     nullptr};
const char* const yatz_colmatrix_names[] = {"GBR",       "bt709",    "undef",   "",         "fcc",
                                            "bt470bg",   "smpte170m", "smpte240m", "YCgCo", "bt2020nc",
                                            "bt2020c",   "smpte2085", nullptr};
const char* const yatz_b_pyramid_names[] = {"none", "strict", "normal", nullptr};
const char* const yatz_direct_pred_names[] = {"none", "spatial", "temporal", "auto", nullptr};
const char* const yatz_motion_est_names[] = {"dia", "hex", "umh", "esa", "tesa", nullptr};
const char* const yatz_nal_hrd_names[] = {"none", "vbr", "cbr", nullptr};
}

// Base 0 means "0x10" reads as 16 and "010" as 8. *error is only ever set, never cleared, so the
// caller must start it at false and can then share one flag between several reads.
int yatz_atoi(const char* text, bool* error)
{
    char* end;
    // strtol reports overflow through errno but does not reset it on success, so an ERANGE left by
    // an earlier call would condemn a good number.
    errno = 0;
    long v = strtol(text, &end, 0);
    // long is as wide as int on i386, where strtol saturates with ERANGE;
    // where it is wider the range is checked here.
    if (end == text || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        *error = true;
    // A value is returned even when *error was set: "12abc" gives 12 and "abc" gives 0.
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v;
}

// Words and numbers outside the two lists, such as "on" or "2", count as errors. The scenecut and
// b-adapt options use that to tell a boolean from a number.
int yatz_atobool(const char* text, bool* error)
{
    if (!strcmp(text, "1") || !strcasecmp(text, "true") || !strcasecmp(text, "yes"))
        return 1;
    if (!strcmp(text, "0") || !strcasecmp(text, "false") || !strcasecmp(text, "no"))
        return 0;
    *error = true;
    return 0;
}

// A non-finite value is no setting: it would pass every range check after it.
static float finite_float(double v, bool* error)
{
    // The value is narrowed before the test, because 1e39 is a finite double but becomes infinite
    // as an IEEE float.
    float f = (float)v;
    if (!std::isfinite(f))
    {
        *error = true;
        return 0.0f;
    }
    return f;
}

// No errno check is needed here: on overflow strtod returns an infinite value, which finite_float
// turns into 0 with *error set.
float yatz_atof(const char* text, bool* error)
{
    char* end;
    double v = strtod(text, &end);
    if (end == text || *end)
        *error = true;
    return finite_float(v, error);
}

// Only a whole name matches; a number such as "2" is not taken as a position. Since *field is
// untouched on failure, a caller can go on to try another reading.
int yatz_parse_enum(const char* text, const char* const* names, int* field)
{
    for (int i = 0; names[i]; i++)
        if (!strcasecmp(text, names[i]))
        {
            *field = i;
            return 0;
        }
    return -1;
}

int yatz_parse_cqm(const char* text, uint8_t* cqm, int count)
{
    const char* p = text;
    for (int i = 0; i < count; i++)
    {
        char* end;
        errno = 0;
        // Each number goes through strtol in base 10, which skips leading white space including
        // line breaks, so a list may span lines. An empty item, as in "16,,16", has no digits and
        // ends the reading with -1.
        long v = strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < 1 || v > 255)
            return -1;
        cqm[i] = (uint8_t)v;
        // The last entry needs no comma after it, and whatever text follows it is not looked at.
        if (i == count - 1)
            break;
        // The search starts at the number just read, so text between it and its comma is passed
        // over: "16 x,17" yields 16 and 17.
        p = strchr(p, ',');
        if (!p)
            return -1;
        p++;
    }
    return 0;
}

namespace {

// Up to n numbers separated by sep, read as sscanf's "%d<sep>%d..." reads
// them; returns how many were read. A number that does not fit sets *error.
int scan_ints(const char* s, char sep, int n, int* out, bool* error)
{
    int count = 0;
    while (count < n)
    {
        char* end;
        errno = 0;
        long v = strtol(s, &end, 10);
        if (end == s)
            break;
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
            *error = true;
        out[count++] = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v;
        if (count == n || *end != sep)
            break;
        // When nothing readable follows the separator, the next round stops, so "16:" counts as
        // one number.
        s = end + 1;
    }
    return count;
}

// The same for "%u": a sign is accepted and negates as strtoul does; a
// number past 32 bits saturates.
int scan_uints(const char* s, char sep, int n, uint32_t* out, bool* error)
{
    int count = 0;
    while (count < n)
    {
        char* end;
        errno = 0;
        unsigned long long v = strtoull(s, &end, 10);
        if (end == s)
            break;
        // A negated number stands for its 32-bit two's complement.
        bool negative = false;
        // Only the characters before the first digit, white space and a sign, are examined, since
        // strtoull gives no other hint that it negated the number.
        for (const char* c = s; c < end && !isdigit((unsigned char)*c); c++)
            negative |= *c == '-';
        // Unsigned subtraction recovers the magnitude of a negated number. For "-1" strtoull
        // returns the largest 64-bit value, 0 - v is 1, and the cast below stores 0xffffffff.
        if (errno == ERANGE || (negative ? (0 - v) > 0xffffffffull : v > 0xffffffffull))
        {
            *error = true;
            v = 0xffffffffull;
        }
        out[count++] = (uint32_t)v;
        if (count == n || *end != sep)
            break;
        s = end + 1;
    }
    return count;
}

// The same for "%f"; a value that is not finite as a float sets *error.
// *stop receives where the reading stopped.
int scan_floats_to(const char* s, char sep, int n, float* out, bool* error, const char** stop)
{
    int count = 0;
    bool bad = false;
    *stop = s;
    while (count < n)
    {
        char* end;
        double v = strtod(s, &end);
        if (end == s)
            break;
        out[count++] = finite_float(v, &bad);
        *stop = end;
        if (count == n || *end != sep)
            break;
        s = end + 1;
    }
    *error |= bad;
    return count;
}

// The partition names, each anywhere in the value, one after another with
// or without separators ("p8x8,b8x8", "i4x4i8x8"); "all" sets every bit and
// "none" adds nothing. Any other text is refused and leaves *inter as it
// was: a misspelt name would silently drop the partitions after it.
int parse_partitions(const char* value, uint32_t* inter)
{
    static const struct
    {
        const char* name;
        uint32_t bit;
    } names[] = {{"all", ~0u},
                 {"none", 0},
                 {"i4x4", YATZ_ANALYSE_I4x4},
                 {"i8x8", YATZ_ANALYSE_I8x8},
                 {"p8x8", YATZ_ANALYSE_PSUB16x16},
                 {"p4x4", YATZ_ANALYSE_PSUB8x8},
                 {"b8x8", YATZ_ANALYSE_BSUB16x16}};
    // Bits are gathered here and stored only once the whole text has been accepted.
    uint32_t set = 0;
    for (const char* s = value; *s;)
    {
        // Any character that is neither a letter nor a digit counts as a separator.
        if (!isalnum((unsigned char)*s))
        {
            s++;
            continue;
        }
        bool found = false;
        for (const auto& n : names)
        {
            size_t length = strlen(n.name);
            // This is a prefix match, so "i4x4i8x8" advances four characters and then matches
            // again. No name in the table begins with another one, so the table order does not
            // affect the result; a new name should keep that true.
            if (!strncmp(s, n.name, length))
            {
                set |= n.bit;
                s += length;
                found = true;
                break;
            }
        }
        if (!found)
            return -1;
    }
    *inter = set;
    return 0;
}

// The copy comes from strdup and is released with free. On failure the result is null, and callers
// store it only when it is not, so the field keeps its old text.
char* copy_text(const char* value, bool* error)
{
    char* copy = strdup(value);
    if (!copy)
        *error = true;
    return copy;
}

// The capability list of "asm": names of yatz_cpu_names joined by commas,
// empty items skipped. A name not in the table sets *error; the others apply.
uint32_t parse_cpu_names(const char* value, bool* error)
{
    uint32_t cpu = 0;
    for (const char* item = value; *item;)
    {
        size_t length = strcspn(item, ",");
        if (length)
        {
            bool found = false;
            // The table ends at the first entry whose flags are 0. Comparing lengths first makes
            // the match cover the whole item; without it "sse" would match any name starting with
            // those letters.
            for (int i = 0; yatz_cpu_names[i].flags; i++)
                if (strlen(yatz_cpu_names[i].name) == length && !strncasecmp(item, yatz_cpu_names[i].name, length))
                {
                    cpu |= yatz_cpu_names[i].flags;
                    found = true;
                    break;
                }
            if (!found)
                *error = true;
        }
        item += length;
        if (*item)
            item++;
    }
    // SSSE3 implies fast SSE2 unless the list also names the slow flag. It is done after the loop
    // so that the order of the items does not matter.
    if ((cpu & YATZ_CPU_SSSE3) && !(cpu & YATZ_CPU_SSE2_IS_SLOW))
        cpu |= YATZ_CPU_SSE2_IS_FAST;
    return cpu;
}

// Three readings are tried: a number as a bit mask, "auto" or a boolean, and last a list of names.
// Because a leading digit selects the mask, "1" means mask 1 and not "on", while "true" means
// detection.
uint32_t parse_asm(const char* value, bool* error, bool* read_bool)
{
    uint32_t cpu = 0;
    bool not_mask = false;
    if (isdigit((unsigned char)value[0]))
        cpu = (uint32_t)yatz_atoi(value, &not_mask);
    else if (!strcasecmp(value, "auto"))
        cpu = yatz_cpu_detect();
    else
    {
        // not_mask is set here for text that is no boolean and above for a malformed number; both
        // then go to the name list, which reports errors through *error.
        int on = yatz_atobool(value, &not_mask);
        if (!not_mask)
        {
            *read_bool = true;
            cpu = on ? yatz_cpu_detect() : 0;
        }
    }
    if (not_mask)
        cpu = parse_cpu_names(value, error);

    // Capabilities the processor lacks are only logged; the returned mask still contains them.
    uint32_t missing = cpu & ~yatz_cpu_restrict(cpu);
    if (missing)
        yatz_log(nullptr, YATZ_LOG_WARNING,
                 "asm: capabilities 0x%x are not reported by this processor; their kernels will not be used\n", missing);
    return cpu;
}

// Everything of one option but the name normalisation: 0 taken, -1 unknown
// name. *error marks a bad value, *read_bool a value read as a boolean.
int set_option(yatz_param* p, const char* name, const char* value, bool* error, bool* read_bool)
{
// Each macro begins with "else if", which chains the options into one long if statement. Exactly
// one branch runs, and an option's code must be a single statement or a block.
#define OPT(a) else if (!strcmp(name, a))
#define OPT2(a, b) else if (!strcmp(name, a) || !strcmp(name, b))
// Noting the boolean read lets yatz_param_parse accept an option given without a value, which
// arrives here as "true".
#define atobool(v) (*read_bool = true, yatz_atobool(v, error))
// Inside this function the library names atoi and atof mean the checked readers, so each number
// reports into *error. The returned value is still assigned: "ref=3x" stores 3 and is reported as
// an error.
#define atoi(v) yatz_atoi(v, error)
#define atof(v) yatz_atof(v, error)
#define enum_option(names, field)                   \
    {                                               \
        if (yatz_parse_enum(value, names, &(field)) < 0) \
            *error = true;                          \
    }

    // The custom matrix lists, in record order, and the lists each option fills.
    static const struct
    {
        const char* name;
        int lists; // bit i: list i of 4iy, 4py, 4ic, 4pc, 8iy, 8py, 8ic, 8pc
    } cqm_options[] = {{"cqm4", 0x0f},   {"cqm8", 0xf0},   {"cqm4i", 0x05},  {"cqm4p", 0x0a}, {"cqm4iy", 0x01},
                       {"cqm4ic", 0x04}, {"cqm4py", 0x02}, {"cqm4pc", 0x08}, {"cqm8i", 0x50}, {"cqm8p", 0xa0}};
    // The same text is parsed again for each list in the mask. "cqm4i" has mask 0x05, bits 0 and
    // 2, and so fills cqm_4iy and cqm_4ic.
    for (const auto& o : cqm_options)
        if (!strcmp(name, o.name))
        {
            // The order of these pointers must match the bit numbers of the masks, and the first
            // four must be the 16-entry lists, because the loop picks the size by i < 4.
            uint8_t* lists[] = {p->cqm_4iy, p->cqm_4py, p->cqm_4ic, p->cqm_4pc,
                                p->cqm_8iy, p->cqm_8py, p->cqm_8ic, p->cqm_8pc};
            p->i_cqm = YATZ_CQM_CUSTOM;
            for (int i = 0; i < 8; i++)
                if (((o.lists >> i) & 1) && yatz_parse_cqm(value, lists[i], i < 4 ? 16 : 64) < 0)
                    *error = true;
            return 0;
        }

    // This empty statement gives the first OPT an "if" for its "else" to belong to.
    if (0)
        ;
    OPT("asm") p->cpu = parse_asm(value, error, read_bool);
    OPT("threads") p->i_threads = !strcasecmp(value, "auto") ? 0 : atoi(value);
    OPT("lookahead-threads") p->i_lookahead_threads = !strcasecmp(value, "auto") ? 0 : atoi(value);
    OPT("sliced-threads") p->b_sliced_threads = atobool(value);
    OPT("sync-lookahead") p->i_sync_lookahead = !strcasecmp(value, "auto") ? -1 : atoi(value);
    // The odd second name is what remains of "non-deterministic" after yatz_param_parse removes
    // "no". The value is inverted there, so the option ends up clearing the flag.
    OPT2("deterministic", "n-deterministic") p->b_deterministic = atobool(value);
    OPT("cpu-independent") p->b_cpu_independent = atobool(value);
    OPT2("level", "level-idc")
    {
        if (!strcmp(value, "1b"))
            p->i_level = 9;
        else
        {
            float level = atof(value);
            // Below 7 the text is a level with a decimal point, otherwise it is already ten times
            // that: "4.1" becomes 41.5 and is cut to 41, and "41" is read directly as 41.
            if (level < 7.0f)
            {
                double scaled = level * 10.0 + 0.5;
                // Casting a double outside the int range is undefined, so a hugely negative value
                // is caught before the cast.
                if (scaled <= (double)INT_MIN - 1 || scaled >= (double)INT_MAX + 1)
                {
                    *error = true;
                    scaled = 0;
                }
                p->i_level = (int)scaled;
            }
            else
                p->i_level = atoi(value);
        }
    }
    OPT("bluray-compat") p->b_bluray_compat = atobool(value);
    OPT("avcintra-class") p->i_avcintra_class = atoi(value);
    OPT("sar")
    {
        int sar[2];
        // With "16/11" the first scan finds one number, so the second one tries the slash.
        if (scan_ints(value, ':', 2, sar, error) == 2 || scan_ints(value, '/', 2, sar, error) == 2)
        {
            p->vui.i_sar_width = sar[0];
            p->vui.i_sar_height = sar[1];
        }
        else
            *error = true;
    }
    OPT("overscan") enum_option(yatz_overscan_names, p->vui.i_overscan)
    OPT("videoformat") enum_option(yatz_vidformat_names, p->vui.i_videoformat)
    OPT("fullrange") enum_option(yatz_fullrange_names, p->vui.i_fullrange)
    OPT("colorprim") enum_option(yatz_colorprim_names, p->vui.i_colorprim)
    OPT("transfer") enum_option(yatz_transfer_names, p->vui.i_transfer)
    OPT("colormatrix") enum_option(yatz_colmatrix_names, p->vui.i_colormatrix)
    OPT("chromaloc")
    {
        p->vui.i_chromaloc = atoi(value);
        if (p->vui.i_chromaloc < 0 || p->vui.i_chromaloc > 5)
            *error = true;
    }
    OPT("fps")
    {
        uint32_t fps[2];
        // "30000/1001" is kept as an exact fraction. A single number such as "29.97" is rounded to
        // thousandths and becomes 29970/1000.
        if (scan_uints(value, '/', 2, fps, error) == 2)
        {
            p->i_fps_num = fps[0];
            p->i_fps_den = fps[1];
        }
        else
        {
            float f = atof(value);
            // The upper limit keeps the rate times 1000 within 32 bits; a larger whole number is
            // stored over a denominator of 1 instead.
            if (f > 0.0f && f <= 2147483.647f)
            {
                p->i_fps_num = (uint32_t)(f * 1000.0 + 0.5);
                p->i_fps_den = 1000;
            }
            else
            {
                p->i_fps_num = (uint32_t)atoi(value);
                p->i_fps_den = 1;
            }
        }
    }
    OPT2("ref", "frameref") p->i_ref = atoi(value);
    OPT("dpb-size") p->i_dpb_size = atoi(value);
    OPT("keyint") p->i_keyint = strstr(value, "infinite") ? YATZ_KEYINT_MAX_INFINITE : atoi(value);
    OPT2("min-keyint", "keyint-min")
    {
        p->i_min_keyint = atoi(value);
        // Raising the minimum above the maximum pulls the maximum up with it: with keyint 25,
        // min-keyint 50 makes both 50. A keyint option parsed later is not checked against the
        // minimum, so the order of calls matters.
        if (p->i_keyint < p->i_min_keyint)
            p->i_keyint = p->i_min_keyint;
    }
    OPT("scenecut")
    {
        // The separate flag keeps an ordinary number such as "40" from being marked as an error.
        // Only a false boolean is taken from this reading; everything else goes to atoi, so "true"
        // is refused.
        bool not_bool = false;
        *read_bool = true;
        int on = yatz_atobool(value, &not_bool);
        p->i_scenecut = !on && !not_bool ? 0 : atoi(value);
    }
    OPT("intra-refresh") p->b_intra_refresh = atobool(value);
    OPT("bframes") p->i_bframes = atoi(value);
    OPT("b-adapt")
    {
        // Booleans give 0 or 1, and other text such as "2" is read as a number.
        bool not_bool = false;
        *read_bool = true;
        p->i_b_adapt = yatz_atobool(value, &not_bool);
        if (not_bool)
            p->i_b_adapt = atoi(value);
    }
    OPT("b-bias") p->i_b_bias = atoi(value);
    OPT("b-pyramid")
    {
        // Names and their numbers are both accepted, so "strict" and "1" store the same value.
        if (yatz_parse_enum(value, yatz_b_pyramid_names, &p->i_b_pyramid) < 0)
            p->i_b_pyramid = atoi(value);
    }
    OPT("open-gop") p->b_open_gop = atobool(value);
    OPT("nf") p->b_deblock = !atobool(value);
    OPT2("filter", "deblock")
    {
        int offsets[2];
        // A pair sets both offsets and switches the filter on. A single number does the same with
        // one value for both, so "0" means offsets of 0 with the filter on; only words such as
        // "false" reach the boolean reading and can switch it off.
        if (scan_ints(value, ':', 2, offsets, error) == 2 || scan_ints(value, ',', 2, offsets, error) == 2)
        {
            p->i_deblock_alpha = offsets[0];
            p->i_deblock_beta = offsets[1];
            p->b_deblock = 1;
        }
        else if (scan_ints(value, ':', 1, offsets, error) == 1)
        {
            p->i_deblock_alpha = p->i_deblock_beta = offsets[0];
            p->b_deblock = 1;
        }
        else
            p->b_deblock = atobool(value);
    }
    OPT("slice-max-size") p->i_slice_max_size = atoi(value);
    OPT("slice-max-mbs") p->i_slice_max_mbs = atoi(value);
    OPT("slice-min-mbs") p->i_slice_min_mbs = atoi(value);
    OPT("slices") p->i_slices = atoi(value);
    OPT("slices-max") p->i_slices_max = atoi(value);
    OPT("cabac") p->b_cabac = atobool(value);
    OPT("cabac-idc") p->i_cabac_idc = atoi(value);
    OPT("interlaced") p->b_interlaced = atobool(value);
    // Turning this off clears both flags, whereas turning bff off clears b_interlaced and leaves
    // b_tff at 1.
    OPT("tff") p->b_interlaced = p->b_tff = atobool(value);
    OPT("bff")
    {
        p->b_interlaced = atobool(value);
        p->b_tff = !p->b_interlaced;
    }
    OPT("constrained-intra") p->b_constrained_intra = atobool(value);
    OPT("cqm")
    {
        // "flat" and "jvt" are recognised anywhere in the value, in that order. Other text is kept
        // as a file name and leaves i_cqm unchanged.
        if (strstr(value, "flat"))
            p->i_cqm = YATZ_CQM_FLAT;
        else if (strstr(value, "jvt"))
            p->i_cqm = YATZ_CQM_JVT;
        else if (char* file = copy_text(value, error))
            p->psz_cqmfile = file;
    }
    OPT("cqmfile")
    {
        if (char* file = copy_text(value, error))
            p->psz_cqmfile = file;
    }
    OPT("log") p->i_log = atoi(value);
    OPT("dump-yuv")
    {
        if (char* file = copy_text(value, error))
            p->psz_dump_yuv = file;
    }
    OPT2("analyse", "partitions")
    {
        if (parse_partitions(value, &p->analyse.inter) < 0)
            *error = true;
    }
    OPT("8x8dct") p->analyse.b_8x8dct = atobool(value);
    OPT2("weightb", "weight-b") p->analyse.b_weightb = atobool(value);
    OPT("weightp") p->analyse.i_weightp = atoi(value);
    OPT2("direct", "direct-pred") enum_option(yatz_direct_pred_names, p->analyse.i_direct)
    OPT("chroma-qp-offset") p->analyse.i_chroma_qp_offset = atoi(value);
    OPT("me") enum_option(yatz_motion_est_names, p->analyse.i_me)
    OPT2("merange", "me-range") p->analyse.i_merange = atoi(value);
    OPT2("mvrange", "mv-range") p->analyse.i_mvrange = atoi(value);
    OPT2("mvrange-thread", "mv-range-thread") p->analyse.i_mvrange_thread = atoi(value);
    OPT2("subme", "subq") p->analyse.i_subme = atoi(value);
    OPT("psy-rd")
    {
        // One strength, or two joined by ':', ',' or '|'. Text that is no
        // such pair is refused and changes nothing: read as 0 it would turn
        // psycho-visual RD off without a word.
        float psy[2];
        bool bad = false;
        const char* end;
        int n = scan_floats_to(value, ':', 2, psy, &bad, &end);
        // For "1.0|0.5" the first scan stops at '|' with one number, and the whole value is then
        // scanned again with that character as separator.
        if (n == 1 && (*end == ',' || *end == '|'))
            n = scan_floats_to(value, *end, 2, psy, &bad, &end);
        *error |= bad;
        if (!n || *end)
            *error = true;
        else
        {
            p->analyse.f_psy_rd = psy[0];
            p->analyse.f_psy_trellis = n == 2 ? psy[1] : 0;
        }
    }
    OPT("psy") p->analyse.b_psy = atobool(value);
    OPT("chroma-me") p->analyse.b_chroma_me = atobool(value);
    OPT("mixed-refs") p->analyse.b_mixed_refs = atobool(value);
    OPT("trellis") p->analyse.i_trellis = atoi(value);
    OPT("fast-pskip") p->analyse.b_fast_pskip = atobool(value);
    OPT("dct-decimate") p->analyse.b_dct_decimate = atobool(value);
    OPT("deadzone-inter") p->analyse.i_deadzone_inter = atoi(value);
    OPT("deadzone-intra") p->analyse.i_deadzone_intra = atoi(value);
    OPT("nr") p->analyse.i_nr = atoi(value);
    OPT("bitrate")
    {
        p->rc.i_bitrate = atoi(value);
        // The bitrate, qp and crf options each select the rate control method, so the last one
        // parsed decides.
        p->rc.i_method = YATZ_RC_ABR;
    }
    OPT2("qp", "qp-constant")
    {
        // Out of 0..YATZ_QP_MAX the value is refused, not clipped at open:
        // -1 would become 0, lossless coding.
        int qp = atoi(value);
        if (qp < 0 || qp > YATZ_QP_MAX)
            *error = true;
        else
        {
            p->rc.i_qp = qp;
            p->rc.i_method = YATZ_RC_CQP;
        }
    }
    OPT("crf")
    {
        p->rc.f_crf = atof(value);
        p->rc.i_method = YATZ_RC_CRF;
    }
    OPT("crf-max") p->rc.f_crf_max = atof(value);
    OPT("rc-lookahead") p->rc.i_rc_lookahead = atoi(value);
    OPT2("qpmin", "qp-min") p->rc.i_qpmin = atoi(value);
    OPT2("qpmax", "qp-max") p->rc.i_qpmax = atoi(value);
    OPT2("qpstep", "qp-step") p->rc.i_qpstep = atoi(value);
    // Infinity needs its own case because yatz_atof refuses it; a very large finite tolerance is
    // stored in its place.
    OPT("ratetol") p->rc.f_ratetol = !strncmp("inf", value, 3) ? 1e9f : atof(value);
    OPT("vbv-maxrate") p->rc.i_vbv_maxrate = atoi(value);
    OPT("vbv-bufsize") p->rc.i_vbv_bufsize = atoi(value);
    OPT("vbv-init") p->rc.f_vbv_init = atof(value);
    OPT2("ipratio", "ip-factor") p->rc.f_ipratio = atof(value);
    OPT2("pbratio", "pb-factor") p->rc.f_pbratio = atof(value);
    OPT("aq-mode") p->rc.i_aq_mode = atoi(value);
    OPT("aq-strength") p->rc.f_aq_strength = atof(value);
    OPT("pass")
    {
        int pass = atoi(value);
        // After clamping, bit 0 means write statistics and bit 1 means read them: 1 writes, 2
        // reads and 3 does both.
        pass = pass < 0 ? 0 : pass > 3 ? 3 : pass;
        p->rc.b_stat_write = pass & 1;
        p->rc.b_stat_read = (pass >> 1) & 1;
    }
    OPT("stats")
    {
        // Each field gets its own copy so that they can be freed separately. Neither is changed
        // unless both copies succeed; free accepts the null one.
        char* out = copy_text(value, error);
        char* in = copy_text(value, error);
        if (out && in)
        {
            p->rc.psz_stat_out = out;
            p->rc.psz_stat_in = in;
        }
        else
        {
            free(out);
            free(in);
        }
    }
    OPT("qcomp") p->rc.f_qcomp = atof(value);
    OPT("mbtree") p->rc.b_mbtree = atobool(value);
    OPT("qblur") p->rc.f_qblur = atof(value);
    OPT2("cplxblur", "cplx-blur") p->rc.f_cplxblur = atof(value);
    OPT("zones")
    {
        if (char* zones = copy_text(value, error))
            p->rc.psz_zones = zones;
    }
    OPT("crop-rect")
    {
        uint32_t crop[4];
        // All four numbers are required, in the order left, top, right, bottom.
        if (scan_uints(value, ',', 4, crop, error) == 4)
        {
            p->crop_rect.i_left = crop[0];
            p->crop_rect.i_top = crop[1];
            p->crop_rect.i_right = crop[2];
            p->crop_rect.i_bottom = crop[3];
        }
        else
            *error = true;
    }
    OPT("psnr") p->analyse.b_psnr = atobool(value);
    OPT("ssim") p->analyse.b_ssim = atobool(value);
    OPT("aud") p->b_aud = atobool(value);
    OPT("sps-id") p->i_sps_id = atoi(value);
    // This is the inverse of repeat-headers on the same field, so whichever of the two is parsed
    // last wins.
    OPT("global-header") p->b_repeat_headers = !atobool(value);
    OPT("repeat-headers") p->b_repeat_headers = atobool(value);
    OPT("annexb") p->b_annexb = atobool(value);
    OPT("force-cfr") p->b_vfr_input = !atobool(value);
    OPT("nal-hrd") enum_option(yatz_nal_hrd_names, p->i_nal_hrd)
    OPT("filler") p->rc.b_filler = atobool(value);
    OPT("pic-struct") p->b_pic_struct = atobool(value);
    OPT("fake-interlaced") p->b_fake_interlaced = atobool(value);
    OPT("frame-packing") p->i_frame_packing = atoi(value);
    OPT("stitchable") p->b_stitchable = atobool(value);
    OPT("opencl") p->b_opencl = atobool(value);
    OPT("opencl-clbin")
    {
        if (char* file = copy_text(value, error))
            p->psz_opencl_clbin = file;
    }
    OPT("opencl-device") p->i_opencl_device = atoi(value);
    else return -1;
    // Success here means only that the name was known; a bad value is reported through *error.
    return 0;
#undef OPT
#undef OPT2
#undef atobool
#undef atoi
#undef atof
#undef enum_option
}

} // namespace

// Returns 0 when the option was taken, -1 for a null or unknown name or a failed allocation, and
// -2 for a bad value. The name is first brought to its dashed form, then a "no" prefix is turned
// into an inverted value, and set_option does the rest. A field may have changed even when -2 is
// returned.
extern "C" int yatz_param_parse(yatz_param* p, const char* name, const char* value)
{
    if (!name)
        return -1;
    bool missing = !value;
    // A missing value stands for "true", which suits booleans only. An option that stores text,
    // such as "zones", would accept that word, so the check at the end also asks whether a boolean
    // was read.
    if (missing)
        value = "true";
    if (value[0] == '=')
        value++;

    // The name is copied only if it contains an underscore, since the caller's text is const.
    char* normalised = nullptr;
    if (strchr(name, '_'))
    {
        size_t length = strlen(name);
        // The bound keeps length + 1 within the int passed to yatz_malloc.
        normalised = length < INT_MAX ? (char*)yatz_malloc((int)length + 1) : nullptr;
        if (!normalised)
            return -1;
        for (size_t i = 0; i <= length; i++)
            normalised[i] = name[i] == '_' ? '-' : name[i];
        name = normalised;
    }

    bool error = false;
    // "no-cabac", "no_cabac" and "nocabac" all become "cabac" with the value inverted. The prefix
    // is removed without looking at the option table, so no option in set_option can have a name
    // that starts with "no".
    if (name[0] == 'n' && name[1] == 'o')
    {
        name += 2;
        if (name[0] == '-')
            name++;
        // Text that is no boolean sets error and reads as 0, so the option is still applied as
        // "true" before -2 is returned.
        value = yatz_atobool(value, &error) ? "false" : "true";
    }

    bool read_bool = false;
    int result = set_option(p, name, value, &error, &read_bool);
    // This must wait until set_option is done, as name may point into the copy. It frees
    // normalised because name may have been moved past the prefix.
    yatz_free(normalised);
    if (result < 0)
        return -1;
    if (error || (missing && !read_bool))
        return -2;
    return 0;
}
