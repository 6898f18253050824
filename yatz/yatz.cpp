// The yatz program: reads its command line in two passes into a parameter
// record and a set of modules, feeds every input picture through the video
// filter chain into the encoder, writes what comes back through the output
// module with a progress line and a closing summary, and cleans up.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/osdep.h"
#include "yatz/common/param.h"
#include "yatz/encoder/set.h"
#include "yatz/filters/video.h"
#include "yatz/input/input.h"
#include "yatz/output/output.h"
#include "yatz/yatz.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

// Returns from the enclosing function, so it fits only functions that return int, at points where
// nothing opened locally still needs releasing; encode switches to its fail label once the encoder
// is open. The do-while wrapper makes it one statement, so it can stand before an else. The first
// variadic argument must be the format.
#define FAIL_IF_ERROR(cond, ...)                         \
    do {                                                 \
        if (cond) {                                      \
            yatz_cli_log("yatz", YATZ_LOG_ERROR, __VA_ARGS__); \
            return -1;                                   \
        }                                                \
    } while (0)

// The blank is part of the text, so the revision can follow a build number directly. Literal
// concatenation joins the two, which requires YATZ_SOURCE_REVISION to be a string literal.
#define YATZ_CLI_REVISION_TEXT " " YATZ_SOURCE_REVISION

namespace {

// SIGINT only raises this flag; the encode loop reads it between frames.
volatile sig_atomic_t b_ctrl_c = 0;

// Setting a volatile sig_atomic_t is one of the few things a signal handler may do; closing files
// or printing from here could interrupt the same library call half done. The cleanup therefore
// happens in encode. encode_frame raises the same flag after a failure.
void sigint_handler(int)
{
    b_ctrl_c = 1;
}

// A copy of the chosen module's table, filled by select_output. Its function pointers are null
// until then, so it may be called only once opt.hout is set.
yatz_cli_output cli_output;
// The operations of the filter that was added last, through which the whole chain is driven. As a
// global it starts zeroed, and main relies on that: a null free member means that no filter took
// over the input handle.
yatz_cli_vid_filter filter;

// State that outlives parsing: parse fills it, encode works from it, and main releases whatever
// handles are still set. A handle that has been closed early must be set to null, since main tests
// each one before closing it.
struct yatz_cli_options
{
    int b_progress;
    int i_seek;
    // First the handle of the opened reader, then passed by address to each wrapping input and to
    // each filter, so it ends as the handle that belongs to the global filter table.
    hnd_t hin;
    hnd_t hout;
    FILE* qpfile;
    const char* qpfile_name;
    int qpfile_line; // lines of the QP file read so far
    FILE* tcfile_out;
    // The factor from the reader's time base to the one asked for with --timebase. Zero, the
    // initial value, means that timestamps are left alone.
    double timebase_convert_multiplier;
    // An index shared by pulldown_names and pulldown_values, so those two lists must keep the same
    // order; 0 is "none".
    int i_pulldown;
    const char* input_name;      // for the messages of a failed read
    const char* tcfile_out_name; // for the message of a failed write
};

// The position minus one is the stored range: auto becomes -1, tv 0 and pc 1. Both range options
// subtract the one right after the lookup.
const char* const range_names[] = {"auto", "tv", "pc", nullptr};
const char* const output_csp_names[] = {"i420", "i422", "i444", "rgb", nullptr};
// Runs parallel to output_csp_names: the index found there picks the colour space code here, so a
// name added to one list needs its code at the same place in the other.
const int output_csp_fix[] = {YATZ_CSP_I420, YATZ_CSP_I422, YATZ_CSP_I444, YATZ_CSP_RGB};
// The position plus YATZ_LOG_NONE is the log level, and the help goes the other way with level +
// 1. Reordering the names would change what --log-level sets.
const char* const log_level_names[] = {"none", "error", "warning", "info", "debug", nullptr};
const char* const pulldown_names[] = {"none", "22", "32", "64", "double", "triple", "euro", nullptr};
const char* const muxer_names[] = {"auto", "raw", "mkv", "flv", nullptr};
const char* const demuxer_names[] = {"auto", "raw", "y4m", "avs", nullptr};
// Indexed directly by yatz_chroma_format, with empty texts at the codes between 1, 5 and 11. There
// is no null at the end, so it must not be given to parse_enum_value, stringify_names or
// strtable_lookup.
const char* const chroma_format_names[] = {"all", "i420", "", "", "", "i422", "", "", "", "", "", "i444"};

struct cli_pulldown
{
    // The length of the repeating cycle. Picture n takes pattern[n % mod], so only the first mod
    // entries are read.
    int mod;
    uint8_t pattern[24];
    // Output frames per input frame. It scales the time base denominator, so that pulldown
    // timestamps count output frame periods.
    float fps_factor;
};

enum { PULLDOWN_32 = 2, PULLDOWN_EURO = 6 };

#define TB YATZ_PIC_STRUCT_TOP_BOTTOM
#define BT YATZ_PIC_STRUCT_BOTTOM_TOP
#define TBT YATZ_PIC_STRUCT_TOP_BOTTOM_TOP
#define BTB YATZ_PIC_STRUCT_BOTTOM_TOP_BOTTOM
// The "32" row turns 4 film frames into 5: the pictures last 1.5, 1, 1.5 and 1 periods, 5 in all,
// and 5/4 is the factor 1.25. The "euro" row does the same over 24 pictures: two of 1.5 periods
// and 22 of one make 25, and 25/24 is about 1.0416666.
const cli_pulldown pulldown_values[] = {
    {0, {0}, 0.0f},
    {1, {TB}, 1.0f},
    {4, {TBT, BT, BTB, TB}, 1.25f},
    {2, {YATZ_PIC_STRUCT_DOUBLE, YATZ_PIC_STRUCT_TRIPLE}, 1.0f},
    {1, {YATZ_PIC_STRUCT_DOUBLE}, 2.0f},
    {1, {YATZ_PIC_STRUCT_TRIPLE}, 3.0f},
    {24, {TBT, BT, BT, BT, BT, BT, BT, BT, BT, BT, BT, BT, BTB, TB, TB, TB, TB, TB, TB, TB, TB, TB, TB, TB},
     1.0416666f},
};
#undef TB
#undef BT
#undef TBT
#undef BTB

// Frame periods each picture structure lasts.
const float pulldown_frame_duration[10] = {0.0f, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f, 1.5f, 1.5f, 2.0f, 3.0f};

// The front end's own option codes (the long option table's value column).
enum {
    // Starting at 256 keeps these codes clear of the single-character codes that short options
    // return from the same scanner.
    OPT_FRAMES = 256,
    OPT_SEEK,
    OPT_QPFILE,
    OPT_THREAD_INPUT,
    OPT_QUIET,
    OPT_NOPROGRESS,
    OPT_LONGHELP,
    OPT_PROFILE,
    OPT_PRESET,
    OPT_TUNE,
    OPT_SLOWFIRSTPASS,
    OPT_FULLHELP,
    OPT_FPS,
    OPT_MUXER,
    OPT_DEMUXER,
    OPT_INDEX,
    OPT_INTERLACED,
    OPT_TCFILE_IN,
    OPT_TCFILE_OUT,
    OPT_TIMEBASE,
    OPT_PULLDOWN,
    OPT_LOG_LEVEL,
    OPT_VIDEO_FILTER,
    OPT_INPUT_FMT,
    OPT_INPUT_RES,
    OPT_INPUT_CSP,
    OPT_INPUT_DEPTH,
    OPT_DTS_COMPRESSION,
    OPT_OUTPUT_CSP,
    OPT_INPUT_RANGE,
    OPT_RANGE
};

// A colon marks a letter that takes a value. A letter without a case of its own in parse needs a
// row in long_options with that letter as its value, because option_row finds the name there.
const char short_options[] = "8A:B:b:f:hI:i:m:o:p:q:r:t:Vvw";

// Rows with value 0 and the single row with 1 have no case in parse and go to the library's parser
// under their long name, so a new library option needs just a row here. Several names may share a
// code: --muxer and --stdout both return OPT_MUXER. The all-null row ends the table for
// getopt_long and for option_row.
const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"longhelp", no_argument, nullptr, OPT_LONGHELP},
    {"fullhelp", no_argument, nullptr, OPT_FULLHELP},
    {"version", no_argument, nullptr, 'V'},
    {"profile", required_argument, nullptr, OPT_PROFILE},
    {"preset", required_argument, nullptr, OPT_PRESET},
    {"tune", required_argument, nullptr, OPT_TUNE},
    {"slow-firstpass", no_argument, nullptr, OPT_SLOWFIRSTPASS},
    {"bitrate", required_argument, nullptr, 'B'},
    {"bframes", required_argument, nullptr, 'b'},
    {"b-adapt", required_argument, nullptr, 0},
    {"no-b-adapt", no_argument, nullptr, 0},
    {"b-bias", required_argument, nullptr, 0},
    {"b-pyramid", required_argument, nullptr, 0},
    {"open-gop", no_argument, nullptr, 0},
    {"bluray-compat", no_argument, nullptr, 0},
    {"avcintra-class", required_argument, nullptr, 0},
    {"min-keyint", required_argument, nullptr, 'i'},
    {"keyint", required_argument, nullptr, 'I'},
    {"intra-refresh", no_argument, nullptr, 0},
    {"scenecut", required_argument, nullptr, 0},
    {"no-scenecut", no_argument, nullptr, 0},
    {"nf", no_argument, nullptr, 0},
    {"no-deblock", no_argument, nullptr, 0},
    {"filter", required_argument, nullptr, 0},
    {"deblock", required_argument, nullptr, 'f'},
    {"interlaced", no_argument, nullptr, OPT_INTERLACED},
    {"tff", no_argument, nullptr, OPT_INTERLACED},
    {"bff", no_argument, nullptr, OPT_INTERLACED},
    {"no-interlaced", no_argument, nullptr, OPT_INTERLACED},
    {"constrained-intra", no_argument, nullptr, 0},
    {"cabac", no_argument, nullptr, 0},
    {"no-cabac", no_argument, nullptr, 0},
    {"qp", required_argument, nullptr, 'q'},
    {"qpmin", required_argument, nullptr, 0},
    {"qpmax", required_argument, nullptr, 0},
    {"qpstep", required_argument, nullptr, 0},
    {"crf", required_argument, nullptr, 0},
    {"rc-lookahead", required_argument, nullptr, 0},
    {"ref", required_argument, nullptr, 'r'},
    {"asm", required_argument, nullptr, 0},
    {"no-asm", no_argument, nullptr, 0},
    {"opencl", no_argument, nullptr, 1},
    {"opencl-clbin", required_argument, nullptr, 0},
    {"opencl-device", required_argument, nullptr, 0},
    {"sar", required_argument, nullptr, 0},
    {"fps", required_argument, nullptr, OPT_FPS},
    {"frames", required_argument, nullptr, OPT_FRAMES},
    {"seek", required_argument, nullptr, OPT_SEEK},
    {"output", required_argument, nullptr, 'o'},
    {"muxer", required_argument, nullptr, OPT_MUXER},
    {"demuxer", required_argument, nullptr, OPT_DEMUXER},
    {"stdout", required_argument, nullptr, OPT_MUXER},
    {"stdin", required_argument, nullptr, OPT_DEMUXER},
    {"index", required_argument, nullptr, OPT_INDEX},
    {"analyse", required_argument, nullptr, 0},
    {"partitions", required_argument, nullptr, 'A'},
    {"direct", required_argument, nullptr, 0},
    {"weightb", no_argument, nullptr, 'w'},
    {"no-weightb", no_argument, nullptr, 0},
    {"weightp", required_argument, nullptr, 0},
    {"me", required_argument, nullptr, 0},
    {"merange", required_argument, nullptr, 0},
    {"mvrange", required_argument, nullptr, 0},
    {"mvrange-thread", required_argument, nullptr, 0},
    {"subme", required_argument, nullptr, 'm'},
    {"psy-rd", required_argument, nullptr, 0},
    {"no-psy", no_argument, nullptr, 0},
    {"psy", no_argument, nullptr, 0},
    {"mixed-refs", no_argument, nullptr, 0},
    {"no-mixed-refs", no_argument, nullptr, 0},
    {"no-chroma-me", no_argument, nullptr, 0},
    {"8x8dct", no_argument, nullptr, '8'},
    {"no-8x8dct", no_argument, nullptr, 0},
    {"trellis", required_argument, nullptr, 't'},
    {"fast-pskip", no_argument, nullptr, 0},
    {"no-fast-pskip", no_argument, nullptr, 0},
    {"no-dct-decimate", no_argument, nullptr, 0},
    {"aq-strength", required_argument, nullptr, 0},
    {"aq-mode", required_argument, nullptr, 0},
    {"deadzone-inter", required_argument, nullptr, 0},
    {"deadzone-intra", required_argument, nullptr, 0},
    {"level", required_argument, nullptr, 0},
    {"ratetol", required_argument, nullptr, 0},
    {"vbv-maxrate", required_argument, nullptr, 0},
    {"vbv-bufsize", required_argument, nullptr, 0},
    {"vbv-init", required_argument, nullptr, 0},
    {"crf-max", required_argument, nullptr, 0},
    {"ipratio", required_argument, nullptr, 0},
    {"pbratio", required_argument, nullptr, 0},
    {"chroma-qp-offset", required_argument, nullptr, 0},
    {"pass", required_argument, nullptr, 'p'},
    {"stats", required_argument, nullptr, 0},
    {"qcomp", required_argument, nullptr, 0},
    {"mbtree", no_argument, nullptr, 0},
    {"no-mbtree", no_argument, nullptr, 0},
    {"qblur", required_argument, nullptr, 0},
    {"cplxblur", required_argument, nullptr, 0},
    {"zones", required_argument, nullptr, 0},
    {"qpfile", required_argument, nullptr, OPT_QPFILE},
    {"threads", required_argument, nullptr, 0},
    {"lookahead-threads", required_argument, nullptr, 0},
    {"sliced-threads", no_argument, nullptr, 0},
    {"no-sliced-threads", no_argument, nullptr, 0},
    {"slice-max-size", required_argument, nullptr, 0},
    {"slice-max-mbs", required_argument, nullptr, 0},
    {"slice-min-mbs", required_argument, nullptr, 0},
    {"slices", required_argument, nullptr, 0},
    {"slices-max", required_argument, nullptr, 0},
    {"thread-input", no_argument, nullptr, OPT_THREAD_INPUT},
    {"sync-lookahead", required_argument, nullptr, 0},
    {"non-deterministic", no_argument, nullptr, 0},
    {"cpu-independent", no_argument, nullptr, 0},
    {"psnr", no_argument, nullptr, 0},
    {"ssim", no_argument, nullptr, 0},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"verbose", no_argument, nullptr, 'v'},
    {"log-level", required_argument, nullptr, OPT_LOG_LEVEL},
    {"no-progress", no_argument, nullptr, OPT_NOPROGRESS},
    {"dump-yuv", required_argument, nullptr, 0},
    {"sps-id", required_argument, nullptr, 0},
    {"aud", no_argument, nullptr, 0},
    {"nr", required_argument, nullptr, 0},
    {"cqm", required_argument, nullptr, 0},
    {"cqmfile", required_argument, nullptr, 0},
    {"cqm4", required_argument, nullptr, 0},
    {"cqm4i", required_argument, nullptr, 0},
    {"cqm4iy", required_argument, nullptr, 0},
    {"cqm4ic", required_argument, nullptr, 0},
    {"cqm4p", required_argument, nullptr, 0},
    {"cqm4py", required_argument, nullptr, 0},
    {"cqm4pc", required_argument, nullptr, 0},
    {"cqm8", required_argument, nullptr, 0},
    {"cqm8i", required_argument, nullptr, 0},
    {"cqm8p", required_argument, nullptr, 0},
    {"overscan", required_argument, nullptr, 0},
    {"videoformat", required_argument, nullptr, 0},
    {"range", required_argument, nullptr, OPT_RANGE},
    {"colorprim", required_argument, nullptr, 0},
    {"transfer", required_argument, nullptr, 0},
    {"colormatrix", required_argument, nullptr, 0},
    {"chromaloc", required_argument, nullptr, 0},
    {"force-cfr", no_argument, nullptr, 0},
    {"tcfile-in", required_argument, nullptr, OPT_TCFILE_IN},
    {"tcfile-out", required_argument, nullptr, OPT_TCFILE_OUT},
    {"timebase", required_argument, nullptr, OPT_TIMEBASE},
    {"pic-struct", no_argument, nullptr, 0},
    {"crop-rect", required_argument, nullptr, 0},
    {"nal-hrd", required_argument, nullptr, 0},
    {"pulldown", required_argument, nullptr, OPT_PULLDOWN},
    {"fake-interlaced", no_argument, nullptr, 0},
    {"frame-packing", required_argument, nullptr, 0},
    {"vf", required_argument, nullptr, OPT_VIDEO_FILTER},
    {"video-filter", required_argument, nullptr, OPT_VIDEO_FILTER},
    {"input-fmt", required_argument, nullptr, OPT_INPUT_FMT},
    {"input-res", required_argument, nullptr, OPT_INPUT_RES},
    {"input-csp", required_argument, nullptr, OPT_INPUT_CSP},
    {"input-depth", required_argument, nullptr, OPT_INPUT_DEPTH},
    {"dts-compress", no_argument, nullptr, OPT_DTS_COMPRESSION},
    {"output-csp", required_argument, nullptr, OPT_OUTPUT_CSP},
    {"input-range", required_argument, nullptr, OPT_INPUT_RANGE},
    {"stitchable", no_argument, nullptr, 0},
    {"filler", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};
// Adding or removing a row stops the build until the count is adjusted, which catches a row lost
// or doubled by accident.
static_assert(sizeof(long_options) / sizeof(long_options[0]) == 164, "163 options and the end row");

// Returns 0 on a match, ignoring case, so callers can use the result directly as an error
// condition. On failure *dst keeps its value. With muxer_names, "MKV" stores 2.
int parse_enum_value(const char* arg, const char* const* names, int* dst)
{
    for (int i = 0; names[i]; i++)
        if (!strcasecmp(arg, names[i])) {
            *dst = i;
            return 0;
        }
    return -1;
}

// Returns a pointer into the argument, not a copy. "a.b.mkv" gives "mkv". A name without a dot is
// returned whole, so an output file called just "mkv" also selects Matroska. A name ending in a
// dot, and an empty name, give an empty text.
const char* get_filename_extension(const char* filename)
{
    const char* ext = filename + strlen(filename);
    while (*ext != '.' && ext > filename)
        ext--;
    // Steps over the dot when one was found; otherwise adds 0 and leaves ext at the start of the
    // name.
    ext += *ext == '.';
    return ext;
}

// The names joined by ", " (empty names, which hold reserved codes, left
// out); the buffer takes NAMES_BUFFER bytes.
enum { NAMES_BUFFER = 1024 };
char* stringify_names(char* buf, const char* const* names)
{
    size_t used = 0;
    buf[0] = 0;
    // snprintf returns the length it wanted to write, so after a cut used can exceed the buffer
    // size. The test before each call then ends the appending, and NAMES_BUFFER - used, which is
    // unsigned, cannot wrap round. The separator depends on used rather than on i, so skipped
    // names leave no stray comma.
    for (int i = 0; names[i]; i++)
        if (*names[i] && used < NAMES_BUFFER)
            used += (size_t)snprintf(buf + used, NAMES_BUFFER - used, "%s%s", used ? ", " : "", names[i]);
    return buf;
}

// The name of value v in a null-ended list, "???" outside it.
const char* strtable_lookup(const char* const* table, int v)
{
    int n = 0;
    while (table[n])
        n++;
    return v >= 0 && v < n ? table[v] : "???";
}

// ---------------------------------------------------------------- help

// One option line: the option text from column 0, the description from
// column 30 (at least one blank after a longer option).
void opt_line(const char* option, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void opt_line(const char* option, const char* fmt, ...)
{
    // printf returns the number of characters written, which gives the column reached. "  -h,
    // --help" takes 12, so 18 blanks follow; an option of 30 characters or more gets one.
    int n = printf("%s", option);
    printf("%*s", n < 30 ? 30 - n : 1, "");
    va_list arg;
    va_start(arg, fmt);
    vprintf(fmt, arg);
    va_end(arg);
}

// A literal and not a variable, so that it can be pasted in front of the text inside a format
// string.
#define INDENT "                                  "

// Prints nothing below the full help. The names are wrapped by hand: col follows the output
// column, because the list comes from yatz_cli_csps and its length is not fixed here.
void print_csp_names(int longhelp)
{
    if (longhelp < 2)
        return;
    printf(INDENT "- valid csps for `raw' demuxer:\n");
    printf("%32s", "");
    int col = 32;
    bool first = true;
    // Begins after YATZ_CSP_NONE and passes over codes without a name, so gaps in the table do not
    // show as empty entries.
    for (int i = YATZ_CSP_NONE + 1; i < YATZ_CSP_MAX; i++) {
        const char* name = yatz_cli_csps[i].name;
        if (!name)
            continue;
        if (!first) {
            printf(", ");
            col += 2;
        }
        // The comma has already been written when the line is broken, so it stays at the end of
        // the old line and the new one starts with a name at column 32.
        if (col + (int)strlen(name) > 78) {
            printf("\n%32s", "");
            col = 32;
        }
        col += printf("%s", name);
        first = false;
    }
    printf("\n");
}

// longhelp is 0, 1 or 2 for --help, --longhelp and --fullhelp. The values in brackets are read
// from the untouched defaults, so they show neither a preset nor options given earlier on the
// command line.
void help(yatz_param* defaults, int longhelp)
{
    char buf[NAMES_BUFFER];
#define H0 printf
// These macros begin with a bare if. Inside an if/else of the function they need braces, or the
// else would bind to the if of the macro. It also means that the arguments, such as a
// stringify_names call, are evaluated only when the line is shown.
#define H1 if (longhelp >= 1) printf
#define H2 if (longhelp == 2) printf
#define L0 opt_line
#define L1 if (longhelp >= 1) opt_line
#define L2 if (longhelp == 2) opt_line
    // The QP and CRF limits below depend on the bit depth. So does the profile list, which leaves
    // out baseline, main and high above 8 bits.
    const bool high = YATZ_BIT_DEPTH > 8;
    H0("yatz core:%d%s\n"
       "Syntax: yatz [options] -o outfile infile\n"
       "\n"
       "Accepted input:\n"
       "  raw video (its resolution must be given),\n"
       "  YUV4MPEG (*.y4m),\n"
       "  AviSynth scripts (built in: yes),\n"
       "  libav formats through lavf (no) or ffms (no).\n"
       "The output type follows the output file name:\n"
       "  .264 -> raw byte stream\n"
       "  .mkv -> Matroska\n"
       "  .flv -> Flash Video\n"
       "  .mp4 -> MP4 (no)\n"
       "Output bit depth: %d (configured at compile time)\n"
       "\n"
       "Options:\n"
       "\n",
       YATZ_BUILD, YATZ_CLI_REVISION_TEXT, yatz_bit_depth);
    L0("  -h, --help", "List basic options\n");
    L0("      --longhelp", "List more options\n");
    L0("      --fullhelp", "List all options\n");
    H0("\n");
    H0("Example usage:\n"
       "\n"
       "      Constant quality:\n"
       "            yatz --crf 24 -o <output> <input>\n"
       "\n"
       "      Two passes at 1000 kbit/s:\n"
       "            yatz --pass 1 --bitrate 1000 -o <output> <input>\n"
       "            yatz --pass 2 --bitrate 1000 -o <output> <input>\n"
       "\n"
       "      Lossless:\n"
       "            yatz --qp 0 -o <output> <input>\n"
       "\n"
       "      Highest PSNR (slow, no visual tuning):\n"
       "            yatz --preset placebo --tune psnr -o <output> <input>\n"
       "\n"
       "      Constant bit rate of 1000 kbit/s, two-second buffer:\n"
       "            yatz --vbv-bufsize 2000 --bitrate 1000 -o <output> <input>\n"
       "\n");

    H0("Presets:\n\n");
    L0("      --profile <string>", "Force the limits of an H.264 profile\n");
    H0(INDENT "Overrides all settings.\n");
    if (longhelp < 2) {
        H0(INDENT "- %s\n", high ? "high10,high422,high444" : "baseline,main,high,high10,high422,high444");
    } else {
        if (!high) {
            H2(INDENT "- baseline:\n"
               INDENT "  --no-8x8dct --bframes 0 --no-cabac\n"
               INDENT "  --cqm flat --weightp 0\n"
               INDENT "  No interlaced.\n"
               INDENT "  No lossless.\n"
               INDENT "- main:\n"
               INDENT "  --no-8x8dct --cqm flat\n"
               INDENT "  No lossless.\n"
               INDENT "- high:\n"
               INDENT "  No lossless.\n");
        }
        H2(INDENT "- high10:\n"
           INDENT "  No lossless.\n"
           INDENT "  Support for bit depth 8-10.\n"
           INDENT "- high422:\n"
           INDENT "  No lossless.\n"
           INDENT "  Support for bit depth 8-10.\n"
           INDENT "  Support for 4:2:0/4:2:2 chroma subsampling.\n"
           INDENT "- high444:\n"
           INDENT "  Support for bit depth 8-10.\n"
           INDENT "  Support for 4:2:0/4:2:2/4:4:4 chroma subsampling.\n");
    }
    L0("      --preset <string>", "Start from a preset of settings [medium]\n");
    H0(INDENT "Overridden by user settings.\n");
    if (longhelp < 2) {
        H0(INDENT "- ultrafast,superfast,veryfast,faster,fast\n"
           INDENT "- medium,slow,slower,veryslow,placebo\n");
    } else {
        H2(INDENT "- ultrafast:\n"
           INDENT "  --no-8x8dct --aq-mode 0 --b-adapt 0\n"
           INDENT "  --bframes 0 --no-cabac --no-deblock\n"
           INDENT "  --no-mbtree --me dia --no-mixed-refs\n"
           INDENT "  --partitions none --rc-lookahead 0 --ref 1\n"
           INDENT "  --scenecut 0 --subme 0 --trellis 0\n"
           INDENT "  --no-weightb --weightp 0\n"
           INDENT "- superfast:\n"
           INDENT "  --no-mbtree --me dia --no-mixed-refs\n"
           INDENT "  --partitions i8x8,i4x4 --rc-lookahead 0\n"
           INDENT "  --ref 1 --subme 1 --trellis 0 --weightp 1\n"
           INDENT "- veryfast:\n"
           INDENT "  --no-mixed-refs --rc-lookahead 10\n"
           INDENT "  --ref 1 --subme 2 --trellis 0 --weightp 1\n"
           INDENT "- faster:\n"
           INDENT "  --no-mixed-refs --rc-lookahead 20\n"
           INDENT "  --ref 2 --subme 4 --weightp 1\n"
           INDENT "- fast:\n"
           INDENT "  --rc-lookahead 30 --ref 2 --subme 6\n"
           INDENT "  --weightp 1\n"
           INDENT "- medium:\n"
           INDENT "  Default settings apply.\n"
           INDENT "- slow:\n"
           INDENT "  --direct auto --rc-lookahead 50 --ref 5\n"
           INDENT "  --subme 8 --trellis 2\n"
           INDENT "- slower:\n"
           INDENT "  --b-adapt 2 --direct auto --me umh\n"
           INDENT "  --partitions all --rc-lookahead 60\n"
           INDENT "  --ref 8 --subme 9 --trellis 2\n"
           INDENT "- veryslow:\n"
           INDENT "  --b-adapt 2 --bframes 8 --direct auto\n"
           INDENT "  --me umh --merange 24 --partitions all\n"
           INDENT "  --ref 16 --subme 10 --trellis 2\n"
           INDENT "  --rc-lookahead 60\n"
           INDENT "- placebo:\n"
           INDENT "  --bframes 16 --b-adapt 2 --direct auto\n"
           INDENT "  --slow-firstpass --no-fast-pskip\n"
           INDENT "  --me tesa --merange 24 --partitions all\n"
           INDENT "  --rc-lookahead 60 --ref 16 --subme 11\n"
           INDENT "  --trellis 2\n");
    }
    L0("      --tune <string>", "Adjust the settings to a kind of source or use\n");
    H0(INDENT "Overridden by user settings.\n"
       INDENT "Several tunings may be given, separated by commas;\n"
       INDENT "at most one of them a psy tuning.\n");
    if (longhelp < 2) {
        H0(INDENT "- psy tunings: film,animation,grain,\n"
           INDENT "               stillimage,psnr,ssim\n"
           INDENT "- other tunings: fastdecode,zerolatency\n");
    } else {
        H2(INDENT "- film (psy tuning):\n"
           INDENT "  --deblock -1:-1 --psy-rd <unset>:0.15\n"
           INDENT "- animation (psy tuning):\n"
           INDENT "  --bframes {+2} --deblock 1:1\n"
           INDENT "  --psy-rd 0.4:<unset> --aq-strength 0.6\n"
           INDENT "  --ref {Double if >1 else 1}\n"
           INDENT "- grain (psy tuning):\n"
           INDENT "  --aq-strength 0.5 --no-dct-decimate\n"
           INDENT "  --deadzone-inter 6 --deadzone-intra 6\n"
           INDENT "  --deblock -2:-2 --ipratio 1.1\n"
           INDENT "  --pbratio 1.1 --psy-rd <unset>:0.25\n"
           INDENT "  --qcomp 0.8\n"
           INDENT "- stillimage (psy tuning):\n"
           INDENT "  --aq-strength 1.2 --deblock -3:-3\n"
           INDENT "  --psy-rd 2.0:0.7\n"
           INDENT "- psnr (psy tuning):\n"
           INDENT "  --aq-mode 0 --no-psy\n"
           INDENT "- ssim (psy tuning):\n"
           INDENT "  --aq-mode 2 --no-psy\n"
           INDENT "- fastdecode:\n"
           INDENT "  --no-cabac --no-deblock --no-weightb\n"
           INDENT "  --weightp 0\n"
           INDENT "- zerolatency:\n"
           INDENT "  --bframes 0 --force-cfr --no-mbtree\n"
           INDENT "  --sync-lookahead 0 --sliced-threads\n"
           INDENT "  --rc-lookahead 0\n");
    }
    L1("      --slow-firstpass", "Don't force faster settings with --pass 1\n");
    H2(INDENT "--no-8x8dct --me dia --partitions none\n"
       INDENT "--ref 1 --subme {2 if >2 else unchanged}\n"
       INDENT "--trellis 0 --fast-pskip\n");
    H0("\n");

    H0("Frame-type options:\n\n");
    L0("  -I, --keyint <integer or \"infinite\">", "Maximum GOP size [%d]\n", defaults->i_keyint);
    L2("  -i, --min-keyint <integer>", "Minimum GOP size [auto]\n");
    L2("      --no-scenecut", "Insert no I-frames at scene changes\n");
    L2("      --scenecut <integer>", "Readiness to insert I-frames at scene changes [%d]\n", defaults->i_scenecut);
    L2("      --intra-refresh", "Periodic intra refresh in place of IDR frames\n");
    L1("  -b, --bframes <integer>", "Number of B-frames between I and P [%d]\n", defaults->i_bframes);
    L1("      --b-adapt <integer>", "How B-frames are placed [%d]\n", defaults->i_b_adapt);
    H1(INDENT "Higher values can cost threading efficiency.\n"
       INDENT "- 0: disabled\n"
       INDENT "- 1: fast\n"
       INDENT "- 2: optimal (slow with high --bframes)\n");
    L2("      --b-bias <integer>", "Bias for or against B-frames [%d]\n", defaults->i_b_bias);
    L1("      --b-pyramid <string>", "B-frames used as references [%s]\n",
       strtable_lookup(yatz_b_pyramid_names, defaults->i_b_pyramid));
    H1(INDENT "- none\n"
       INDENT "- strict: strictly hierarchical\n"
       INDENT "- normal: not strictly hierarchical (not for Blu-ray)\n");
    L1("      --open-gop", "Close GOPs with recovery points\n");
    H1(INDENT "Needs B-frames\n");
    L1("      --no-cabac", "CAVLC in place of CABAC\n");
    L1("  -r, --ref <integer>", "Number of reference frames [%d]\n", defaults->i_ref);
    L1("      --no-deblock", "No deblocking\n");
    L1("  -f, --deblock <alpha:beta>", "Deblocking offsets [%d:%d]\n", defaults->i_deblock_alpha,
       defaults->i_deblock_beta);
    L1("      --slices <integer>", "Slices per picture, made rectangular; other\n");
    H1(INDENT "slicing options take precedence\n");
    L2("      --slices-max <integer>", "Upper bound of slices per picture, above the\n");
    H2(INDENT "limits of --slice-max-size and --slice-max-mbs\n");
    L2("      --slice-max-size <integer>", "Largest slice in bytes\n");
    L2("      --slice-max-mbs <integer>", "Largest slice in macroblocks\n");
    L2("      --slice-min-mbs <integer>", "Smallest slice in macroblocks\n");
    L0("      --tff", "Enable interlaced mode (top field first)\n");
    L0("      --bff", "Enable interlaced mode (bottom field first)\n");
    L2("      --constrained-intra", "Intra prediction from intra neighbours only\n");
    L0("      --pulldown <string>", "Soft pulldown to another frame rate\n");
    H0(INDENT "- none, 22, 32, 64, double, triple, euro (requires cfr input)\n");
    L2("      --fake-interlaced", "Mark the stream interlaced, code it progressive\n");
    H2(INDENT "(25p and 30p Blu-ray); no effect when interlaced\n");
    L2("      --frame-packing <integer>", "Arrangement of the two views of a stereo stream\n");
    H2(INDENT "- 0: checkerboard\n"
       INDENT "- 1: column alternation\n"
       INDENT "- 2: row alternation\n"
       INDENT "- 3: side by side\n"
       INDENT "- 4: top bottom\n"
       INDENT "- 5: frame alternation\n"
       INDENT "- 6: mono\n"
       INDENT "- 7: tile format\n");
    H0("\n");

    H0("Ratecontrol:\n\n");
    // The upper bound is the same 81 or 69 that parse_qpfile accepts; both places have to change
    // together.
    L1("  -q, --qp <integer>", "Constant QP (0-%d, 0=lossless)\n", high ? 81 : 69);
    L0("  -B, --bitrate <integer>", "Average bit rate in kbit/s\n");
    L0("      --crf <float>", "Quality-based VBR (%d-51) [%.1f]\n", high ? -12 : 0, defaults->rc.f_crf);
    L1("      --rc-lookahead <integer>", "Frames the frame-type lookahead sees [%d]\n",
       defaults->rc.i_rc_lookahead);
    L0("      --vbv-maxrate <integer>", "Largest local bit rate in kbit/s [%d]\n", defaults->rc.i_vbv_maxrate);
    L0("      --vbv-bufsize <integer>", "VBV buffer size in kbit [%d]\n", defaults->rc.i_vbv_bufsize);
    L2("      --vbv-init <float>", "Initial VBV buffer occupancy [%.1f]\n", defaults->rc.f_vbv_init);
    L2("      --crf-max <float>", "Upper limit of the rate factor with CRF and VBV\n");
    H2(INDENT "(may cause VBV underflows)\n");
    L2("      --qpmin <integer>", "Smallest QP [%d]\n", defaults->rc.i_qpmin);
    L2("      --qpmax <integer>", "Largest QP [%d]\n", defaults->rc.i_qpmax);
    L2("      --qpstep <integer>", "Largest QP change between pictures [%d]\n", defaults->rc.i_qpstep);
    L2("      --ratetol <float>", "Allowed deviation of rate control and VBV [%.1f]\n", defaults->rc.f_ratetol);
    L2("      --ipratio <float>", "QP factor between I and P [%.2f]\n", defaults->rc.f_ipratio);
    L2("      --pbratio <float>", "QP factor between P and B [%.2f]\n", defaults->rc.f_pbratio);
    L2("      --chroma-qp-offset <integer>", "Chroma QP offset from luma [%d]\n",
       defaults->analyse.i_chroma_qp_offset);
    L2("      --aq-mode <integer>", "Adaptive quantisation [%d]\n", defaults->rc.i_aq_mode);
    H2(INDENT "- 0: disabled\n"
       INDENT "- 1: variance AQ\n"
       INDENT "- 2: auto-variance AQ\n"
       INDENT "- 3: auto-variance AQ biased to dark scenes\n");
    L1("      --aq-strength <float>", "Strength of adaptive quantisation [%.1f]\n", defaults->rc.f_aq_strength);
    H0("\n");
    L0("  -p, --pass <integer>", "Multi-pass rate control\n");
    H0(INDENT "- 1: first pass, creates the stats file\n"
       INDENT "- 2: last pass, leaves the stats file as it is\n");
    H2(INDENT "- 3: Nth pass, overwrites the stats file\n");
    L1("      --stats <string>", "Statistics file of multi-pass encoding [\"%s\"]\n", defaults->rc.psz_stat_out);
    L2("      --no-mbtree", "No macroblock-tree rate control\n");
    L2("      --qcomp <float>", "QP curve compression [%.2f]\n", defaults->rc.f_qcomp);
    L2("      --cplxblur <float>", "Complexity blur before curve compression [%.1f]\n",
       defaults->rc.f_cplxblur);
    L2("      --qblur <float>", "QP blur after curve compression [%.1f]\n",
       defaults->rc.f_qblur);
    L2("      --zones <zone0>/<zone1>/...", "Other settings for ranges of frames\n");
    H2(INDENT "Each zone is <start frame>,<end frame>,<option>\n"
       INDENT "with <option> q=<integer> (QP) or b=<float>\n"
       INDENT "(bit-rate factor)\n");
    L2("      --qpfile <string>", "Frame types and QPs from a file\n");
    H2(INDENT "Format of each line: framenumber frametype QP\n"
       INDENT "The QP may be left out. Frame types: I, i, K, P, B, b;\n"
       INDENT "K is I or i by the open-GOP setting.\n"
       INDENT "QPs stay within qpmin and qpmax.\n");
    H1("\n");

    H1("Analysis:\n\n");
    L1("  -A, --partitions <string>", "Partitions tried [\"p8x8,b8x8,i8x8,i4x4\"]\n");
    H1(INDENT "- p8x8, p4x4, b8x8, i8x8, i4x4\n"
       INDENT "- none, all\n"
       INDENT "(p4x4 requires p8x8. i8x8 requires --8x8dct.)\n");
    L1("      --direct <string>", "Direct vector prediction [\"%s\"]\n",
       strtable_lookup(yatz_direct_pred_names, defaults->analyse.i_direct));
    H1(INDENT "- none, spatial, temporal, auto\n");
    L2("      --no-weightb", "No implicit weights in B-frames\n");
    L1("      --weightp <integer>", "Explicit weights in P-frames [%d]\n", defaults->analyse.i_weightp);
    H1(INDENT "- 0: disabled\n"
       INDENT "- 1: weighted references\n"
       INDENT "- 2: weighted references and duplicates\n");
    L1("      --me <string>", "Full-sample motion search [\"%s\"]\n",
       strtable_lookup(yatz_motion_est_names, defaults->analyse.i_me));
    if (longhelp < 2) {
        H1(INDENT "- dia, hex, umh\n");
    } else {
        H2(INDENT "- dia: diamond, radius 1\n"
           INDENT "- hex: hexagon, radius 2\n"
           INDENT "- umh: uneven multi-hexagon\n"
           INDENT "- esa: exhaustive\n"
           INDENT "- tesa: exhaustive on transformed costs\n");
    }
    L2("      --merange <integer>", "Range of the motion search [%d]\n", defaults->analyse.i_merange);
    L2("      --mvrange <integer>", "Longest motion vector [-1 (auto)]\n");
    L2("      --mvrange-thread <int>", "Rows kept between frame threads [-1 (auto)]\n");
    L1("  -m, --subme <integer>", "Sub-sample refinement and mode decision [%d]\n",
       defaults->analyse.i_subme);
    if (longhelp < 2) {
        H1(INDENT "decision quality: 1=fast, 11=best\n");
    } else {
        H2(INDENT "- 0: full samples only\n"
           INDENT "- 1: SAD decisions, one quarter-sample pass\n"
           INDENT "- 2: SATD decisions\n"
           INDENT "- 3-5: more quarter-sample passes\n"
           INDENT "- 6: rate-distortion decisions in I and P frames\n"
           INDENT "- 7: rate-distortion decisions in all frames\n"
           INDENT "- 8: rate-distortion refinement in I and P frames\n"
           INDENT "- 9: rate-distortion refinement in all frames\n"
           INDENT "- 10: QP by rate-distortion (trellis 2, aq-mode > 0)\n"
           INDENT "- 11: full rate-distortion, no early exits\n");
    }
    L1("      --psy-rd <float:float>", "Psychovisual strengths [\"%.1f:%.1f\"]\n",
       defaults->analyse.f_psy_rd, defaults->analyse.f_psy_trellis);
    H1(INDENT "first: rate-distortion (subme 6 and up)\n"
       INDENT "second: trellis\n");
    L2("      --no-psy", "No psychovisual tuning at all\n");
    L2("      --no-mixed-refs", "One reference per macroblock\n");
    L2("      --no-chroma-me", "Motion search on luma alone\n");
    L1("      --no-8x8dct", "4x4 transforms only\n");
    L1("  -t, --trellis <integer>", "Trellis quantisation [%d]\n", defaults->analyse.i_trellis);
    H1(INDENT "- 0: off\n"
       INDENT "- 1: final encode only\n"
       INDENT "- 2: all decisions\n");
    L2("      --no-fast-pskip", "No early skip decision in P-frames\n");
    L2("      --no-dct-decimate", "Keep isolated small coefficients\n");
    L1("      --nr <integer>", "Noise reduction [%d]\n", defaults->analyse.i_nr);
    H2("\n");
    L2("      --deadzone-inter <int>", "Inter luma deadzone [%d]\n",
       defaults->analyse.i_deadzone_inter);
    L2("      --deadzone-intra <int>", "Intra luma deadzone [%d]\n",
       defaults->analyse.i_deadzone_intra);
    H2(INDENT "Deadzones range from 0 to 32.\n");
    L2("      --cqm <string>", "Built-in quantisation matrices [\"flat\"]\n");
    H2(INDENT "- jvt, flat\n");
    L1("      --cqmfile <string>", "Quantisation matrices from a JM-style file\n");
    H2(INDENT "It overrides the other --cqm options.\n");
    L2("      --cqm4 <list>", "All 4x4 matrices\n");
    H2(INDENT "16 integers separated by commas\n");
    L2("      --cqm8 <list>", "All 8x8 matrices\n");
    H2(INDENT "64 integers separated by commas\n");
    L2("      --cqm4i, --cqm4p, --cqm8i, --cqm8p <list>", "\n");
    H2(INDENT "Luma and chroma matrices of one kind\n");
    L2("      --cqm4iy, --cqm4ic, --cqm4py, --cqm4pc <list>", "\n");
    H2(INDENT "Single matrices\n");
    H1("\n");

    H2("Video Usability Info (Annex E):\n");
    H2("These settings change nothing in how the pictures are coded: they are only\n");
    H2("suggestions to the playback equipment.\n");
    H2("\n");
    L2("      --overscan <string>", "Overscan [\"%s\"]\n",
       strtable_lookup(yatz_overscan_names, defaults->vui.i_overscan));
    H2(INDENT "- undef, show, crop\n");
    L2("      --videoformat <string>", "Video format [\"%s\"]\n",
       strtable_lookup(yatz_vidformat_names, defaults->vui.i_videoformat));
    H2(INDENT "- component, pal, ntsc, secam, mac, undef\n");
    L2("      --range <string>", "Colour range [\"%s\"]\n", range_names[0]);
    // The one buffer is reused for every name list. That works because each list is printed before
    // the next call; two stringify_names calls inside one printf would both show the same text.
    H2(INDENT "- %s\n", stringify_names(buf, range_names));
    L2("      --colorprim <string>", "Colour primaries [\"%s\"]\n",
       strtable_lookup(yatz_colorprim_names, defaults->vui.i_colorprim));
    H2(INDENT "- %s\n", stringify_names(buf, yatz_colorprim_names));
    L2("      --transfer <string>", "Transfer characteristics [\"%s\"]\n",
       strtable_lookup(yatz_transfer_names, defaults->vui.i_transfer));
    H2(INDENT "- %s\n", stringify_names(buf, yatz_transfer_names));
    L2("      --colormatrix <string>", "Colour matrix [\"%s\"]\n",
       strtable_lookup(yatz_colmatrix_names, defaults->vui.i_colormatrix));
    H2(INDENT "- %s\n", stringify_names(buf, yatz_colmatrix_names));
    L2("      --chromaloc <integer>", "Chroma sample location (0 to 5) [%d]\n", defaults->vui.i_chromaloc);
    L2("      --nal-hrd <string>", "HRD signalling (needs --vbv-bufsize)\n");
    H2(INDENT "- none, vbr, cbr (cbr not allowed in .mp4)\n");
    L2("      --filler", "Strict constant bit rate with filler data\n");
    L2("      --pic-struct", "Always send pic_struct in picture timing SEI\n");
    L2("      --crop-rect <string>", "Cropping rectangle 'left,top,right,bottom'\n");
    H2("\n");

    H0("Input/Output:\n\n");
    L0("  -o, --output <string>", "Output file\n");
    L1("      --muxer <string>", "Output container [\"%s\"]\n", muxer_names[0]);
    H1(INDENT "- %s\n", stringify_names(buf, muxer_names));
    L1("      --demuxer <string>", "Input container [\"%s\"]\n", demuxer_names[0]);
    H1(INDENT "- %s\n", stringify_names(buf, demuxer_names));
    L1("      --input-fmt <string>", "Input file format (needs lavf, not built)\n");
    L1("      --input-csp <string>", "Colour space of raw input\n");
    print_csp_names(longhelp);
    L1("      --output-csp <string>", "Output colour space [\"%s\"]\n", output_csp_names[0]);
    H1(INDENT "- %s\n", stringify_names(buf, output_csp_names));
    L1("      --input-depth <integer>", "Bit depth of raw input\n");
    L1("      --input-range <string>", "Input colour range [\"%s\"]\n", range_names[0]);
    H1(INDENT "- %s\n", stringify_names(buf, range_names));
    L1("      --input-res <intxint>", "Size of raw input (width x height)\n");
    L1("      --index <string>", "Index file of the input\n");
    L0("      --sar width:height", "Sample aspect ratio\n");
    L0("      --fps <float|rational>", "Frame rate\n");
    L0("      --seek <integer>", "First frame to encode\n");
    L0("      --frames <integer>", "Frames to encode at most\n");
    L0("      --level <string>", "H.264 level\n");
    L1("      --bluray-compat", "Blu-ray compatible stream\n");
    L1("      --avcintra-class <integer>", "AVC-Intra stream of this class\n");
    H1(INDENT "- 50, 100, 200\n");
    L1("      --stitchable", "Headers independent of the content, so that\n");
    H1(INDENT "separately encoded segments can be joined\n");
    H1("\n");
    L1("  -v, --verbose", "Statistics of every frame\n");
    L1("      --no-progress", "No progress line\n");
    L0("      --quiet", "Log nothing\n");
    // This one value is the current level and not a default: help runs during the second pass, so
    // with --quiet in front of --longhelp the line shows "none".
    L1("      --log-level <string>", "Highest level of messages shown [\"%s\"]\n",
       strtable_lookup(log_level_names, yatz_cli_log_level + 1));
    H1(INDENT "- %s\n", stringify_names(buf, log_level_names));
    L1("      --psnr", "Compute PSNR\n");
    L1("      --ssim", "Compute SSIM\n");
    L1("      --threads <integer>", "Worker threads\n");
    L2("      --lookahead-threads <integer>", "Lookahead threads\n");
    L2("      --sliced-threads", "Threads per slice (lower latency and efficiency)\n");
    L2("      --thread-input", "Read AviSynth input on its own thread\n");
    L2("      --sync-lookahead <integer>", "Frames buffered for the lookahead thread\n");
    L2("      --non-deterministic", "Threaded results may differ from run to run\n");
    L2("      --cpu-independent", "The same results on every processor\n");
    L2("      --asm <integer>", "CPU capabilities to use\n");
    L2("      --no-asm", "Portable code only\n");
    L2("      --opencl", "Use OpenCL\n");
    L2("      --opencl-clbin <string>", "File of compiled OpenCL kernels\n");
    L2("      --opencl-device <integer>", "OpenCL device number\n");
    L2("      --dump-yuv <string>", "File for the reconstructed pictures\n");
    L2("      --sps-id <integer>", "SPS and PPS id [%d]\n", defaults->i_sps_id);
    L2("      --aud", "Access unit delimiters\n");
    L2("      --force-cfr", "Constant-rate timestamps\n");
    L2("      --tcfile-in <string>", "Timestamps from a timecode file\n");
    L2("      --tcfile-out <string>", "Write the timestamps to a v2 timecode file\n");
    L2("      --timebase <int/int>", "Time base as numerator/denominator\n");
    H2(INDENT "A single number is the numerator with a timecode\n"
       INDENT "file, else the denominator\n");
    L2("      --dts-compress", "Container timestamps without the initial delay\n");
    H0("\n");

    H0("Filtering:\n\n");
    L0("      --vf, --video-filter <filter0>/<filter1>/...", "Filters applied to the input\n");
    H0("\n");
    H0("      Filter options may be specified in <filter>:<option>=<value> format.\n\n");
    H0("      Available filters:\n");
    // Asking for help ends the program before init_vid_filters runs, so the filters have to be
    // registered here for the listing to find them.
    yatz_register_vid_filters();
    yatz_vid_filter_help(longhelp);
    H0("\n");
#undef H0
#undef H1
#undef H2
#undef L0
#undef L1
#undef L2
}

void print_version()
{
#if defined(__clang__)
    const char* compiler = "clang: " __VERSION__;
#else
    const char* compiler = "gcc: " __VERSION__;
#endif
    printf("yatz 0.%d%s\n", YATZ_BUILD, YATZ_CLI_REVISION_TEXT);
    printf("built on " __DATE__ ", %s\n", compiler);
    // The first configuration line comes from the macro YATZ_BIT_DEPTH, with every depth above 8
    // shown as 10; the second prints the library's own yatz_bit_depth and yatz_chroma_format.
    printf("yatz configuration: --bit-depth=%d --chroma-format=%s\n", YATZ_BIT_DEPTH > 8 ? 10 : 8, "all");
    printf("libyatz configuration: --bit-depth=%d --chroma-format=%s\n", yatz_bit_depth,
           chroma_format_names[yatz_chroma_format]);
}

// ------------------------------------------------------------ parsing

struct parse_state
{
    // The texts here point into argv or into the static name lists, so nothing in this record
    // needs to be freed. A null pointer means that the option was not given.
    const char* preset = nullptr;
    const char* tune = nullptr;
    const char* profile = nullptr;
    const char* muxer = "auto";
    const char* demuxer = "auto";
    char* output_filename = nullptr;
    char* input_filename = nullptr;
    const char* tcfile_name = nullptr;
    // Not const, because init_vid_filters cuts this argument into pieces by writing zero bytes
    // into it.
    char* vid_filters = nullptr;
    bool b_thread_input = false;
    // On unless --slow-firstpass or the placebo preset switches it off. It is acted on only after
    // both passes over the command line.
    bool turbo = true;
    // The four flags below and this one record that a value came from the user. The plain
    // parameter cannot show that, since a typed value may equal the default, and later steps must
    // know whether they may override it.
    bool user_ref = false;
    bool user_fps = false;
    bool user_interlaced = false;
    int output_csp = YATZ_CSP_I420;
    yatz_cli_input_options input_opt = {};
    yatz_cli_output_options output_opt = {};
    yatz_cli_stream_info info = {};
    // Filled once at the start of parse and never changed by an option, so that the help can quote
    // it.
    yatz_param defaults = {};
};

// The row of the option table whose value is this code, or -1.
int option_row(int code)
{
    // The first match wins, so this suits codes that occur in one row. The short letters do;
    // OPT_INTERLACED does not, but an option with that code comes with its own row index and is
    // not looked up here.
    for (int i = 0; long_options[i].name; i++)
        if (long_options[i].val == code)
            return i;
    return -1;
}

// Opens the output as well as choosing it, so the options kept in output_opt have to be complete
// by now. On success the handle belongs to opt, and main closes it if encode does not get that
// far.
int select_output(yatz_param* param, parse_state* st, yatz_cli_options* opt)
{
    const char* ext = get_filename_extension(st->output_filename);
    // A muxer named by the user beats the extension, and "-" has no extension to go by. For "-"
    // without --muxer, ext becomes "auto", matches none of the names below and ends at the raw
    // module.
    if (!strcmp(st->output_filename, "-") || strcasecmp(st->muxer, "auto"))
        ext = st->muxer;
    FAIL_IF_ERROR(!strcasecmp(ext, "mp4"), "not compiled with MP4 output support\n");
    if (!strcasecmp(ext, "mkv") || !strcasecmp(ext, "flv")) {
        cli_output = !strcasecmp(ext, "mkv") ? yatz_mkv_output : yatz_flv_output;
        // Both containers take units behind length fields, not start codes, and keep the SPS and
        // PPS in a header of their own. Clearing b_repeat_headers is also what makes encode fetch
        // the headers and pass them to write_headers.
        param->b_annexb = 0;
        param->b_repeat_headers = 0;
    } else
        cli_output = yatz_raw_output;
    FAIL_IF_ERROR(cli_output.open_file(st->output_filename, &opt->hout, &st->output_opt),
                  "could not open output file `%s'\n", st->output_filename);
    return 0;
}

// Whether the input is a regular file: "-" is not; a path whose status shows
// another kind is not; otherwise the opened stream decides, and a path that
// cannot be opened counts as regular.
bool input_is_regular(const char* filename)
{
    if (!strcmp(filename, "-"))
        return false;
    struct stat st;
    // The status is checked before the file is opened because opening a named pipe for reading can
    // block until a writer appears, and opening and closing it again would disturb that writer.
    if (!stat(filename, &st) && !S_ISREG(st.st_mode))
        return false;
    FILE* fh = fopen(filename, "r");
    // Counting it as regular lets select_input go on to its trial opens, which then report the
    // failure with the file name.
    if (!fh)
        return true;
    bool regular = yatz_is_regular_file(fh);
    fclose(fh);
    return regular;
}

int select_input(parse_state* st, yatz_cli_options* opt)
{
    char* filename = st->input_filename;
    bool automatic = !strcasecmp(st->demuxer, "auto");
    // With an explicit demuxer ext stays empty, so the extension tests below cannot overrule the
    // choice: "x.d2v" with --demuxer raw goes to the raw reader. With "auto", "clip.Y4M" gives ext
    // "Y4M" and, as case is ignored, the y4m reader.
    const char* ext = automatic ? get_filename_extension(filename) : "";
    // Standard input has no name to judge by, so it is taken as raw video unless a demuxer was
    // named.
    if (!strcmp(filename, "-") && automatic)
        ext = "raw";
    const char* module = automatic ? ext : st->demuxer;
    bool opened = false;
    if (!strcasecmp(module, "avs") || !strcasecmp(ext, "d2v") || !strcasecmp(ext, "dga")) {
        module = "avs";
        yatz_cli_active_input = yatz_avs_input;
    } else if (!strcasecmp(module, "y4m"))
        yatz_cli_active_input = yatz_y4m_input;
    else if (!strcasecmp(module, "raw") || !strcasecmp(ext, "yuv"))
        yatz_cli_active_input = yatz_raw_input;
    else {
        // An unrecognised extension: a regular file may be a script or media
        // the scripting library opens; anything else is read as raw. A failed
        // trial leaves nothing of what it learnt for the raw reader.
        yatz_cli_stream_info info = st->info;
        // The options are saved along with the stream data, since both are handed to the trial
        // open by address and may be changed by it.
        yatz_cli_input_options input_opt = st->input_opt;
        // The test for a regular file comes first and short-circuits the trial. A pipe can be read
        // only once, so a trial open would consume data that the raw reader needs.
        if (input_is_regular(filename) && !yatz_avs_input.open_file(filename, &opt->hin, &st->info, &st->input_opt)) {
            module = "avs";
            yatz_cli_active_input = yatz_avs_input;
        } else {
            st->info = info;
            st->input_opt = input_opt;
            FAIL_IF_ERROR(yatz_raw_input.open_file(filename, &opt->hin, &st->info, &st->input_opt),
                          "could not open input file `%s' via any method!\n", filename);
            module = "raw";
            yatz_cli_active_input = yatz_raw_input;
        }
        // Keeps the common open call below from opening the same input a second time and
        // overwriting opt->hin.
        opened = true;
    }
    char name[5];
    // A short label for the log. The names that reach this point have three letters, which with
    // the zero byte fit the five characters.
    snprintf(name, sizeof(name), "%s", module);
    FAIL_IF_ERROR(!opened && yatz_cli_active_input.open_file(filename, &opt->hin, &st->info, &st->input_opt),
                  "could not open input file `%s'\n", filename);
    // Both ratios are brought to lowest terms before they are logged and before parse derives the
    // time base from the frame rate. A rate of 50/2 becomes 25/1.
    yatz_reduce_fraction(&st->info.sar_width, &st->info.sar_height);
    yatz_reduce_fraction(&st->info.fps_num, &st->info.fps_den);
    yatz_cli_log(name, YATZ_LOG_INFO, "%dx%d%c %u:%u @ %u/%u fps (%cfr)\n", st->info.width, st->info.height,
                 st->info.interlaced ? 'i' : 'p', st->info.sar_width, st->info.sar_height, st->info.fps_num,
                 st->info.fps_den, st->info.vfr ? 'v' : 'c');
    return 0;
}

// Builds the chain from the input outwards: source, normalised colour space, repaired timestamps,
// the user's filters, conversion to the encoder's colour space, then bit depth. Each call gets the
// handle, the table and the stream data by address, so every filter sees what the one before it
// left, and the order is part of the result. A failure returns at once, and main tears down what
// was built.
int init_vid_filters(char* sequence, hnd_t* handle, yatz_cli_stream_info* info, yatz_param* param, int output_csp)
{
    yatz_register_vid_filters();
    // A writable array and not a literal, since the options parameter also carries pieces of the
    // user's sequence, which are plain char pointers.
    char normcsp[] = "normcsp";
    if (yatz_init_vid_filter("source", handle, &filter, info, param, nullptr))
        return -1;
    if (yatz_init_vid_filter("resize", handle, &filter, info, param, normcsp))
        return -1;
    if (yatz_init_vid_filter("fix_vfr_pts", handle, &filter, info, param, nullptr))
        return -1;
    char* p = sequence;
    // Trace for "a:x=1/b", 7 characters: the token ends at 5 and the name at 1, so filter "a" gets
    // the options "x=1". Then 5 + 1 <= 7 moves p on by 6 to "b". There 1 + 1 exceeds the remaining
    // length 1, so p stops on the zero byte and the loop ends.
    while (p && *p) {
        size_t tok_len = strcspn(p, "/");
        // Measured before the "/" is overwritten; afterwards strlen would stop at the end of this
        // token and the remaining filters would be lost.
        int p_len = (int)strlen(p);
        p[tok_len] = 0;
        size_t name_len = strcspn(p, ":");
        p[name_len] = 0;
        // Without a colon this points at the terminating zero, so the filter gets an empty option
        // text and not a null pointer.
        char* opts = name_len < tok_len ? p + name_len + 1 : p + name_len;
        if (yatz_init_vid_filter(p, handle, &filter, info, param, opts))
            return -1;
        p += (int)tok_len + 1 <= p_len ? tok_len + 1 : tok_len;
    }
    // The size is taken from the end of the user's filters, since those may have cropped or scaled
    // the picture. A size already present in param is kept.
    if (!param->i_width && !param->i_height) {
        param->i_width = info->width;
        param->i_height = info->height;
    }
    param->i_csp = info->csp;
    // The flags are masked off so that the plain code can be compared. The ranges below rely on
    // the order of the YATZ_CSP codes, with each family lying between its first and last member.
    int low = param->i_csp & YATZ_CSP_MASK;
    switch (output_csp) {
    case YATZ_CSP_I420:
        // A layout already in the wanted family is kept, which avoids a needless conversion;
        // anything else becomes the family's planar form. With i420 output, a 4:2:2 source
        // therefore turns into YATZ_CSP_I420. The other cases follow the same pattern.
        param->i_csp = low >= YATZ_CSP_I420 && low <= YATZ_CSP_NV21 ? low : YATZ_CSP_I420;
        break;
    case YATZ_CSP_I422:
        param->i_csp = low >= YATZ_CSP_I422 && low <= YATZ_CSP_V210 ? low : YATZ_CSP_I422;
        break;
    case YATZ_CSP_I444:
        param->i_csp = low >= YATZ_CSP_I444 && low <= YATZ_CSP_YV24 ? low : YATZ_CSP_I444;
        break;
    default:
        param->i_csp = low >= YATZ_CSP_BGR && low <= YATZ_CSP_RGB ? low : YATZ_CSP_RGB;
        break;
    }
    // The mask removed the high-depth flag, and it has to come back from the stream: the samples
    // are still as wide as before, because the depth filter runs after this conversion.
    param->i_csp |= info->csp & YATZ_CSP_HIGH_DEPTH;
    // -1 means that the user gave no --range, so the stream's range is adopted.
    if (param->vui.i_fullrange == -1)
        param->vui.i_fullrange = info->fullrange;
    // The second resize comes after the size, colour space and range in param are settled, as it
    // is given param and no options of its own.
    if (yatz_init_vid_filter("resize", handle, &filter, info, param, nullptr))
        return -1;
    char depth_args[32];
    // Added last, so that the pictures leave the chain at the bit depth the encoder works with.
    snprintf(depth_args, sizeof(depth_args), "bit_depth=%d", yatz_bit_depth);
    if (yatz_init_vid_filter("depth", handle, &filter, info, param, depth_args))
        return -1;
    return 0;
}

// Everything from the command line up to the filtered stream's parameters.
int parse(int argc, char** argv, yatz_param* param, yatz_cli_options* opt, parse_state* st)
{
    // Two scans of the command line are needed. A preset or tune lays down a whole set of values
    // that single options must be able to override wherever they stand, so "--crf 20 --preset
    // slow" and the reverse order give the same result. The files are opened only after the second
    // scan, output first, then input, wrappers and filters.
    yatz_param_default(&st->defaults);
    yatz_cli_log_level = st->defaults.i_log;
    st->input_opt.bit_depth = 8;
    // -1 stands for auto in both ranges; 0 is tv and 1 is pc.
    st->input_opt.output_range = -1;
    st->input_opt.input_range = -1;
    st->output_csp = st->defaults.i_csp;
    opt->b_progress = 1;

    // With GNU getopt, an optind of 0 restarts the scan and resets the scanner's internal state,
    // which the second loop needs as much as the first.
    for (optind = 0;;) {
        int c = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (c == -1)
            break;
        if (c == OPT_PRESET)
            st->preset = optarg;
        else if (c == OPT_TUNE)
            st->tune = optarg;
        else if (c == '?')
            return -1;
    }
    // Tested here because the placebo preset includes --slow-firstpass, which is a switch of this
    // program and not a field of the encoder's parameters.
    if (st->preset && !strcasecmp(st->preset, "placebo"))
        st->turbo = false;
    if (yatz_param_default_preset(param, st->preset, st->tune) < 0)
        return -1;

    for (optind = 0;;) {
        // Set afresh for each option: getopt_long writes it only for long options, so -1 later
        // tells that a short one was typed.
        int long_options_index = -1;
        int c = getopt_long(argc, argv, short_options, long_options, &long_options_index);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            help(&st->defaults, 0);
            exit(0);
        case OPT_LONGHELP:
            help(&st->defaults, 1);
            exit(0);
        case OPT_FULLHELP:
            help(&st->defaults, 2);
            exit(0);
        case 'V':
            print_version();
            exit(0);
        case OPT_FRAMES:
        case OPT_SEEK: {
            // A count or frame number: whole and within 32 bits, 0 for any
            // value below 1. Text that is no number is refused, not read
            // as 0 (all frames, or no seek).
            bool bad = false;
            int v = yatz_atoi(optarg, &bad);
            // Frame numbers end at INT_MAX - 1, the last a reader counts.
            bad |= c == OPT_SEEK && v == INT_MAX;
            FAIL_IF_ERROR(bad, "invalid argument: %s = %s\n", c == OPT_FRAMES ? "frames" : "seek", optarg);
            *(c == OPT_FRAMES ? &param->i_frame_total : &opt->i_seek) = v > 0 ? v : 0;
            break;
        }
        case 'o':
            st->output_filename = optarg;
            break;
        case OPT_MUXER:
            // long_options_index serves as a scratch variable here and in the demuxer case. That
            // does no harm because these cases do not continue to generic_option, where it must
            // hold the table row.
            FAIL_IF_ERROR(parse_enum_value(optarg, muxer_names, &long_options_index), "Unknown muxer `%s'\n", optarg);
            st->muxer = muxer_names[long_options_index];
            break;
        case OPT_DEMUXER:
            FAIL_IF_ERROR(parse_enum_value(optarg, demuxer_names, &long_options_index), "Unknown demuxer `%s'\n",
                          optarg);
            st->demuxer = demuxer_names[long_options_index];
            break;
        case OPT_INDEX:
            st->input_opt.index_file = optarg;
            break;
        case OPT_QPFILE:
            // A repeated --qpfile replaces the earlier one, so the old stream is closed and the
            // line count starts over.
            if (opt->qpfile)
                fclose(opt->qpfile);
            opt->qpfile = fopen(optarg, "rb");
            opt->qpfile_name = optarg;
            opt->qpfile_line = 0;
            FAIL_IF_ERROR(!opt->qpfile, "can't open qpfile `%s'\n", optarg);
            // parse_qpfile reads ahead and then seeks back, which a pipe cannot do. The pointer is
            // cleared before the error return, otherwise main would close the stream again.
            if (!yatz_is_regular_file(opt->qpfile)) {
                fclose(opt->qpfile);
                opt->qpfile = nullptr;
                FAIL_IF_ERROR(1, "qpfile incompatible with non-regular file `%s'\n", optarg);
            }
            break;
        case OPT_THREAD_INPUT:
            st->b_thread_input = true;
            break;
        case OPT_QUIET:
            yatz_cli_log_level = param->i_log = YATZ_LOG_NONE;
            break;
        case 'v':
            yatz_cli_log_level = param->i_log = YATZ_LOG_DEBUG;
            break;
        case OPT_LOG_LEVEL:
            // Accepts a name or a number. A name's position is shifted so that "none" becomes
            // YATZ_LOG_NONE; text that is no name goes through atoi. The program's level and the
            // encoder's are kept equal here, as they are for --quiet and -v.
            if (!parse_enum_value(optarg, log_level_names, &yatz_cli_log_level))
                yatz_cli_log_level += YATZ_LOG_NONE;
            else
                yatz_cli_log_level = atoi(optarg);
            param->i_log = yatz_cli_log_level;
            break;
        case OPT_NOPROGRESS:
            opt->b_progress = 0;
            break;
        case OPT_TUNE:
        // Already taken in the first scan; the empty case keeps them from reaching the library's
        // parser.
        case OPT_PRESET:
            break;
        case OPT_PROFILE:
            st->profile = optarg;
            break;
        case OPT_SLOWFIRSTPASS:
            st->turbo = false;
            break;
        case 'r':
            st->user_ref = true;
            goto generic_option;
        case OPT_FPS:
            st->user_fps = true;
            // A frame rate set by hand means constant rate: frames are then timed by their count
            // and not by the timestamps of the input.
            param->b_vfr_input = 0;
            goto generic_option;
        case OPT_INTERLACED:
            st->user_interlaced = true;
            goto generic_option;
        case OPT_TCFILE_IN:
            st->tcfile_name = optarg;
            break;
        case OPT_TCFILE_OUT:
            opt->tcfile_out = fopen(optarg, "wb");
            FAIL_IF_ERROR(!opt->tcfile_out, "can't open `%s'\n", optarg);
            opt->tcfile_out_name = optarg;
            break;
        case OPT_TIMEBASE:
            st->input_opt.timebase = optarg;
            break;
        case OPT_PULLDOWN:
            FAIL_IF_ERROR(parse_enum_value(optarg, pulldown_names, &opt->i_pulldown), "Unknown pulldown `%s'\n",
                          optarg);
            break;
        case OPT_VIDEO_FILTER:
            st->vid_filters = optarg;
            break;
        case OPT_INPUT_FMT:
            st->input_opt.format = optarg;
            break;
        case OPT_INPUT_RES:
            st->input_opt.resolution = optarg;
            break;
        case OPT_INPUT_CSP:
            st->input_opt.colorspace = optarg;
            break;
        case OPT_INPUT_DEPTH:
            st->input_opt.bit_depth = atoi(optarg);
            break;
        case OPT_DTS_COMPRESSION:
            st->output_opt.use_dts_compress = 1;
            break;
        case OPT_OUTPUT_CSP:
            FAIL_IF_ERROR(parse_enum_value(optarg, output_csp_names, &st->output_csp), "Unknown output csp `%s'\n",
                          optarg);
            // The lookup stored a list position in output_csp; this line replaces it with the
            // colour space code that init_vid_filters switches on.
            st->output_csp = output_csp_fix[st->output_csp];
            param->i_csp = st->output_csp;
            break;
        case OPT_INPUT_RANGE:
            FAIL_IF_ERROR(parse_enum_value(optarg, range_names, &st->input_opt.input_range),
                          "Unknown input range `%s'\n", optarg);
            // Turns the list position into the stored form: auto 0 becomes -1, tv 1 becomes 0 and
            // pc 2 becomes 1.
            st->input_opt.input_range += -1;
            break;
        case OPT_RANGE:
            FAIL_IF_ERROR(parse_enum_value(optarg, range_names, &param->vui.i_fullrange), "Unknown range `%s'\n",
                          optarg);
            // Evaluated from the right: i_fullrange is lowered by one first, then the result is
            // copied. output_range keeps what the user asked for, even after i_fullrange has been
            // filled in from the input.
            st->input_opt.output_range = param->vui.i_fullrange += -1;
            break;
        default:
        generic_option: {
            // The scanner gives a row only for a long option; a short one is
            // named as typed, whether its value followed it or stood apart.
            const bool typed_long = long_options_index >= 0;
            // Gives the library one spelling for both forms: "-q 20" has no row index, is looked
            // up by its letter and reaches yatz_param_parse as "qp" with "20". The error message
            // still shows "-q".
            const int row = typed_long ? long_options_index : option_row(c);
            if (row < 0)
                return -1;
            if (yatz_param_parse(param, long_options[row].name, optarg)) {
                const char typed_short[3] = {'-', (char)c, 0};
                FAIL_IF_ERROR(1, "invalid argument: %s = %s\n", typed_long ? long_options[row].name : typed_short,
                              optarg ? optarg : "");
            }
        }
        }
    }

    // After the options, so that the faster first-pass settings act on the finished set. The
    // profile comes last because its limits must hold whatever was chosen before.
    if (st->turbo)
        yatz_param_apply_fastfirstpass(param);
    if (yatz_param_apply_profile(param, st->profile) < 0)
        return -1;

    // getopt_long moves the operands behind the options, so optind now stands at the first of
    // them. That one is the input; any further operands are not looked at.
    FAIL_IF_ERROR(optind > argc - 1 || !argv[optind], "No %s file. Run yatz --help for a list of options.\n",
                  "input");
    FAIL_IF_ERROR(!st->output_filename, "No %s file. Run yatz --help for a list of options.\n", "output");

    if (select_output(param, st, opt))
        return -1;

    st->input_filename = argv[optind++];
    opt->input_name = st->input_filename;
    yatz_cli_stream_info& info = st->info;
    // Cleared and then seeded from the options before the reader is opened. A format that carries
    // no such data, like raw video, thus starts from the user's values, while other readers can
    // replace them.
    info = yatz_cli_stream_info{};
    info.csp = param->i_csp;
    info.fps_num = param->i_fps_num;
    info.fps_den = param->i_fps_den;
    // Auto counts as limited range until the reader reports something else.
    info.fullrange = st->input_opt.input_range == 1;
    info.interlaced = param->b_interlaced;
    if (param->vui.i_sar_width > 0 && param->vui.i_sar_height > 0) {
        info.sar_width = (uint32_t)param->vui.i_sar_width;
        info.sar_height = (uint32_t)param->vui.i_sar_height;
    }
    info.tff = param->b_tff;
    info.vfr = param->b_vfr_input;
    st->input_opt.seek = opt->i_seek;
    st->input_opt.progress = opt->b_progress;
    st->input_opt.output_csp = st->output_csp;

    if (select_input(st, opt))
        return -1;

    // The timecode input takes the opened reader's handle by address and puts its own in its
    // place, so the reader has to be open already. It supplies the timing itself, which is why a
    // fixed --fps is refused next to it.
    if (st->tcfile_name) {
        FAIL_IF_ERROR(st->user_fps, "--fps + --tcfile-in is incompatible.\n");
        FAIL_IF_ERROR(yatz_timecode_input.open_file((char*)st->tcfile_name, &opt->hin, &info, &st->input_opt),
                      "timecode input failed\n");
        yatz_cli_active_input = yatz_timecode_input;
    } else
        FAIL_IF_ERROR(!info.vfr && st->input_opt.timebase, "--timebase is incompatible with cfr input\n");
    // Reading ahead on a separate thread is used when the reader allows it and either the user
    // asked for it or the encoder runs on several threads; i_threads of 0 is automatic and counts
    // when there is more than one processor. It wraps last, so that it also covers the timecode
    // input.
    if (info.thread_safe &&
        (st->b_thread_input || param->i_threads > 1 || (param->i_threads == 0 && yatz_cpu_num_processors() > 1))) {
        if (yatz_thread_input.open_file(nullptr, &opt->hin, &info, nullptr)) {
            fprintf(stderr, "yatz [error]: threaded input failed\n");
            return -1;
        }
        yatz_cli_active_input = yatz_thread_input;
    }

    // Applied a second time because the reader may have replaced these values with the ones from
    // the file; what the user typed has to win. The frame rate, the interlacing and the input
    // range below follow the same rule.
    if (param->vui.i_sar_width > 0 && param->vui.i_sar_height > 0) {
        info.sar_width = (uint32_t)param->vui.i_sar_width;
        info.sar_height = (uint32_t)param->vui.i_sar_height;
    }
    if (st->user_fps) {
        info.fps_num = param->i_fps_num;
        info.fps_den = param->i_fps_den;
    }
    // At a constant rate one tick is one frame: 25/1 fps gives a time base of 1/25. It must follow
    // the --fps override, or the ticks would match the file's rate.
    if (!info.vfr) {
        info.timebase_num = info.fps_den;
        info.timebase_den = info.fps_num;
    }
    if (!st->tcfile_name && st->input_opt.timebase) {
        // Read into 64-bit values, so that a number above the 32-bit limit is seen and refused
        // before it is cut down.
        unsigned long long num = 0, den = 0;
        int ret = sscanf(st->input_opt.timebase, "%llu/%llu", &num, &den);
        FAIL_IF_ERROR(ret < 1, "invalid argument: timebase = %s\n", st->input_opt.timebase);
        // A single number is the denominator, and the numerator stays as the reader gave it. With
        // a reader time base of 1/1000, "90000" gives 1/90000.
        if (ret == 1) {
            num = info.timebase_num;
            den = strtoull(st->input_opt.timebase, nullptr, 10);
        }
        FAIL_IF_ERROR(num > UINT32_MAX || den > UINT32_MAX, "timebase you specified exceeds H.264 maximum\n");
        // The reader keeps counting in its own ticks, so encode rescales each timestamp. From
        // 1/1000 to 1/90000 the factor is 90, and a timestamp of 40 becomes 3600. It has to be
        // computed before the next two lines overwrite the old time base.
        opt->timebase_convert_multiplier =
            ((double)den / info.timebase_den) * ((double)info.timebase_num / num);
        info.timebase_num = (uint32_t)num;
        info.timebase_den = (uint32_t)den;
        info.vfr = 1;
    }
    if (st->user_interlaced) {
        info.interlaced = param->b_interlaced;
        info.tff = param->b_tff;
    }
    if (st->input_opt.input_range != -1)
        info.fullrange = st->input_opt.input_range;

    if (init_vid_filters(st->vid_filters, &opt->hin, &info, param, st->output_csp))
        return -1;

    // Copied back only after the chain is built, because filters receive info by address and may
    // change the rate, the time base or the aspect ratio.
    param->b_vfr_input = info.vfr;
    param->i_fps_num = info.fps_num;
    param->i_fps_den = info.fps_den;
    param->i_timebase_num = info.timebase_num;
    param->i_timebase_den = info.timebase_den;
    param->vui.i_sar_width = (int)info.sar_width;
    param->vui.i_sar_height = (int)info.sar_height;

    // A seek at or past the end of an input of known length leaves nothing
    // to encode.
    FAIL_IF_ERROR(info.num_frames > 0 && opt->i_seek >= info.num_frames,
                  "seek %d is at or past the end of `%s' (%d frames)\n", opt->i_seek, st->input_filename,
                  info.num_frames);
    // A length of 0 means unknown. For 1000 frames and a seek of 100, 900 remain; --frames 50
    // lowers that to 50, and --frames 2000 leaves 900. With an unknown length the result is the
    // --frames value, or 0, which lets encode run to the end of the input.
    int64_t num_frames = info.num_frames - opt->i_seek;
    if (num_frames < 0)
        num_frames = 0;
    if ((!num_frames || num_frames > param->i_frame_total) && param->i_frame_total > 0)
        num_frames = param->i_frame_total;
    param->i_frame_total = (int)num_frames;

    // Only when no interlacing option was given, so --no-interlaced suppresses this. The field
    // order comes from the stream.
    if (!st->user_interlaced && info.interlaced) {
        yatz_cli_log("yatz", YATZ_LOG_WARNING,
                     "input appears to be interlaced, enabling %cff interlaced mode.\n"
                     "                If you want otherwise, use --no-interlaced or --%cff\n",
                     info.tff ? 't' : 'b', info.tff ? 'b' : 't');
        param->b_interlaced = 1;
        param->b_tff = !!info.tff;
    }

    int low = param->i_csp & YATZ_CSP_MASK;
    if (low >= YATZ_CSP_BGR && low <= YATZ_CSP_RGB) {
        // RGB is full range by nature: unless the user chose a range it is set to 1, even if the
        // input reported something else. An explicit tv range is refused.
        if (st->input_opt.output_range == -1)
            param->vui.i_fullrange = 1;
        else
            FAIL_IF_ERROR(param->vui.i_fullrange == 0, "RGB must be PC range");
    }

    if (!st->user_ref) {
        // Rounds the size up to whole macroblocks: 1920x1080 gives 120 * 68 = 8160, because 1080
        // lines fill 67.5 rows.
        uint32_t mbs = (uint32_t)(((param->i_width + 15) >> 4) * ((param->i_height + 15) >> 4));
        const yatz_level* l = yatz_levels;
        // The table ends with a level_idc of 0. A level that is not listed stops there, and the
        // reference count then stays as it is.
        while (l->level_idc && l->level_idc != param->i_level)
            l++;
        if (l->level_idc)
            while (mbs * (uint32_t)param->i_ref > l->dpb && param->i_ref > 1)
                param->i_ref--;
    }
    return 0;
}

// ----------------------------------------------------------- encoding

// One entry of the QP file. A line is taken whole: the frame number, the
// type letter and an optional QP, separated by blanks, and nothing else.
struct qpfile_line
{
    int fields = 0;     // leading fields read: number, letter, QP
    bool bad = false;   // a field malformed or out of range, or text after the QP
    int num = -1;
    char type = 0;
    int qp = -1;        // -1: automatic
    // The line without its trailing blanks, kept for the error message.
    std::string text;
};

// A decimal int field spanning the whole token; false when it is not one
// or lies outside the int range.
bool qpfile_int(const std::string& token, int* out)
{
    // strtoll would accept an empty text as 0 with the end pointer on the zero byte, so the check
    // below would not catch it.
    if (token.empty())
        return false;
    // strtoll sets errno only on overflow and does not clear it, so an old ERANGE would otherwise
    // be mistaken for a new one.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(token.c_str(), &end, 10);
    // A character left over means that the token was not a plain number, as in "12x". The value is
    // held in a long long so that one beyond the int range can be recognised before it is
    // narrowed.
    if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

// The next line of the QP file that is not blank; false at the end.
bool read_qpfile_line(FILE* f, int* line_number, qpfile_line* l)
{
    for (;;) {
        std::string text;
        int c;
        // At most 256 characters are stored. The rest of a longer line is still read up to its
        // newline, so the next call starts on a new line and the line count stays right; the bad
        // flag records the cut.
        while ((c = getc(f)) != EOF && c != '\n')
            if (text.size() < 256)
                text += (char)c;
            else
                l->bad = true;
        // Only an end of file with nothing before it ends the reading; a last line without a
        // newline is still returned.
        if (c == EOF && text.empty())
            return false;
        (*line_number)++;
        std::vector<std::string> tokens;
        size_t at = 0;
        // "\r" counts as a blank, so files with CRLF line ends work. For the last token
        // find_first_of returns npos, which std::min turns into the end of the text.
        while ((at = text.find_first_not_of(" \t\r", at)) != std::string::npos) {
            const size_t end = std::min(text.find_first_of(" \t\r", at), text.size());
            tokens.push_back(text.substr(at, end - at));
            at = end;
        }
        // A blank line is counted but not returned. The flag is reset because a line of more than
        // 256 blanks would have set it, and it would otherwise spoil the next line.
        if (tokens.empty()) {
            l->bad = false;
            continue;
        }
        l->text = text.substr(0, text.find_last_not_of(" \t\r") + 1);
        // Returns true with fields still 0: there was a line, and the caller has to report it.
        // False is kept for the end of the file.
        if (!qpfile_int(tokens[0], &l->num))
            return true;
        l->fields = 1;
        if (tokens.size() < 2)
            return true;
        l->fields = 2;
        l->type = tokens[1][0];
        // A type of more than one letter, or a fourth token, spoils the whole line.
        l->bad |= tokens[1].size() != 1 || tokens.size() > 3;
        if (tokens.size() == 3) {
            if (qpfile_int(tokens[2], &l->qp))
                l->fields = 3;
            else
                l->bad = true;
        }
        return true;
    }
}

void close_qpfile(yatz_cli_options* opt)
{
    // The null pointer is what stops encode from asking for further lines, and it keeps main from
    // closing the stream twice.
    fclose(opt->qpfile);
    opt->qpfile = nullptr;
}

// Sets the picture's type and QP from the QP file's line for frame n. A
// line that cannot be used leaves the picture automatic: nothing of it is
// applied, the error names it, and the file is not read any further.
void parse_qpfile(yatz_cli_options* opt, yatz_picture* pic, int i_frame)
{
    const int qp_max = YATZ_BIT_DEPTH > 8 ? 81 : 69;
    // The lines are expected in rising frame order. With "0 I 20" and "5 P", frame 0 takes the
    // first line, frames 1 to 4 read the second, put it back and stay automatic, and frame 5 takes
    // it. Lines numbered below the current frame, as after a seek, are skipped.
    for (;;) {
        pic->i_type = YATZ_TYPE_AUTO;
        pic->i_qpplus1 = 0;
        // Position and line count are noted together before reading, so that both can be put back
        // when the line belongs to a later frame. Without the count, a line waiting for frame 5
        // would be counted again for each earlier frame.
        const long file_pos = ftell(opt->qpfile);
        const int line_before = opt->qpfile_line;
        qpfile_line l;
        const bool more = read_qpfile_line(opt->qpfile, &opt->qpfile_line, &l);
        // Only the number decides here. A later line with a wrong type or QP is not reported until
        // its own frame is reached.
        if (!more || (l.fields >= 1 && l.num > i_frame)) {
            // Left for a later frame (or the end): read again from here.
            opt->qpfile_line = line_before;
            if (file_pos < 0 || fseek(opt->qpfile, file_pos, SEEK_SET)) {
                yatz_cli_log("yatz", YATZ_LOG_ERROR, "qpfile seeking failed\n");
                close_qpfile(opt);
            }
            return;
        }
        // A skipped line needs at least a number and a type. One with a number alone falls through
        // and is reported as an error.
        if (l.fields >= 2 && l.num < i_frame)
            continue;
        int type = -1;
        switch (l.type) {
        case 'I': type = YATZ_TYPE_IDR; break;
        case 'i': type = YATZ_TYPE_I; break;
        case 'K': type = YATZ_TYPE_KEYFRAME; break;
        case 'P': type = YATZ_TYPE_P; break;
        case 'B': type = YATZ_TYPE_BREF; break;
        case 'b': type = YATZ_TYPE_B; break;
        default: break;
        }
        // A number that could not be read leaves fields at 0 and arrives here too. An omitted QP
        // is -1 and passes; the upper limit depends on the bit depth.
        if (l.fields < 2 || l.bad || type < 0 || l.qp < -1 || l.qp > qp_max) {
            yatz_cli_log("yatz", YATZ_LOG_ERROR, "can't parse qpfile for frame %d\n", i_frame);
            yatz_cli_log("yatz", YATZ_LOG_ERROR, "qpfile `%s' line %d (`%s') and the lines after it are not used\n",
                         opt->qpfile_name, opt->qpfile_line, l.text.c_str());
            close_qpfile(opt);
            return;
        }
        pic->i_type = type;
        // Shifted by one so that 0 can mean automatic: an omitted QP of -1 gives 0, while a real
        // QP of 0 gives 1.
        pic->i_qpplus1 = l.qp + 1;
        return;
    }
}

// Returns the time of the last line printed, which the caller passes back in as i_previous. Called
// for every frame, it prints at most every quarter of a second; the first call has 0 there and
// prints at once.
int64_t print_status(int64_t i_start, int64_t i_previous, int i_frame, int i_frame_total, int64_t i_file,
                     const yatz_param* param, int64_t last_ts)
{
    int64_t i_time = yatz_mdate();
    if (i_previous && i_time - i_previous < 250000)
        return i_previous;
    int64_t i_elapsed = i_time - i_start;
    double fps = i_elapsed > 0 ? i_frame * 1000000. / (double)i_elapsed : 0;
    double bitrate;
    // Bytes times 8 over seconds times 1000. With a time base of 1/25, last_ts 50 is 2 seconds, so
    // 250000 bytes are 1000 kb/s. After the first picture last_ts is still 0, and one frame period
    // is used in place of a division by zero.
    if (last_ts)
        bitrate = (double)i_file * 8 / ((double)last_ts * 1000 * param->i_timebase_num / param->i_timebase_den);
    else
        bitrate = (double)i_file * 8 / ((double)1000 * param->i_fps_den / param->i_fps_num);
    char buf[200];
    if (i_frame_total) {
        // Time spent per finished frame times the frames left: 100 of 300 frames in 10 seconds
        // leave 20 seconds. The product is formed in 64 bits. i_frame must not be 0, which the
        // callers ensure by testing frames_out first.
        int eta = (int)(i_elapsed * (i_frame_total - i_frame) / ((int64_t)i_frame * 1000000));
        snprintf(buf, sizeof(buf), "yatz [%.1f%%] %d/%d frames, %.2f fps, %.2f kb/s, eta %d:%02d:%02d",
                 100. * i_frame / i_frame_total, i_frame, i_frame_total, fps, bitrate, eta / 3600, (eta / 60) % 60,
                 eta % 60);
    } else
        snprintf(buf, sizeof(buf), "yatz %d frames: %.2f fps, %.2f kb/s", i_frame, fps, bitrate);
    // buf + 5 skips the "yatz " prefix. The carriage return lets the next line overwrite this one,
    // and the two blanks cover leftovers of a slightly longer one. The line goes to stderr because
    // the stream itself may be on standard output.
    fprintf(stderr, "%s  \r", buf + 5);
    fflush(stderr);
    return i_time;
}

// Running totals of the output side, shared by the encode loop and the flush loop. The span
// written so far is 2 * last - prev - first: the distance from first to last, plus the last
// interval again for the duration of the final picture. Timestamps 0, 98 and 99 for first,
// previous and last give 100 ticks.
struct encode_state
{
    int64_t last_dts = 0;
    int64_t prev_dts = 0;
    int64_t first_dts = 0;
    int64_t file = 0;
    int frames_out = 0;
};

// One encode call and the write of what it returns: the picture's byte
// count, 0, or -1 after a failure (which stops the loops).
int encode_frame(yatz_encoder* h, hnd_t hout, yatz_picture* pic, encode_state* es)
{
    yatz_picture pic_out;
    yatz_nal* nal;
    int i_nal;
    // Saved before the call below can replace last_dts. A null pic asks the encoder for a picture
    // it still holds back.
    es->prev_dts = es->last_dts;
    int size = yatz_encoder_encode(h, &nal, &i_nal, pic, &pic_out);
    if (size < 0) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "yatz_encoder_encode failed\n");
        // Raising the flag of the signal handler ends both loops in encode and also selects the
        // summary for an aborted run. The same happens when writing fails.
        b_ctrl_c = 1;
        return -1;
    }
    // A size of 0 is no error: the encoder has taken the picture but returns output only later.
    // Otherwise size covers all units of the picture, whose payloads follow nal[0] without gaps,
    // so one write is enough.
    if (size) {
        int written = cli_output.write_frame(hout, nal[0].payload, size, &pic_out);
        es->last_dts = pic_out.i_dts;
        if (written < 0) {
            b_ctrl_c = 1;
            return -1;
        }
        if (written) {
            es->file += written;
            // At the first picture all three timestamps are set equal, because prev_dts still
            // holds the initial 0 and would distort the span.
            if (!es->frames_out++)
                es->first_dts = es->prev_dts = es->last_dts;
        }
    }
    return size;
}

// Runs from opening the encoder to closing the output. Failures after the encoder is open go
// through the fail label, so that encoder, output and timecode file are closed on one path; before
// that a plain return is enough, since main closes what parse opened.
int encode(yatz_param* param, yatz_cli_options* opt)
{
    // Declared up here because C++ does not allow goto fail to jump over an initialised
    // declaration in the same scope.
    yatz_encoder* h = nullptr;
    yatz_picture pic;
    const cli_pulldown* pulldown = nullptr;
    int retval = 0;
    int i_frame = 0;
    int64_t largest_pts = -1, second_largest_pts = -1;
    int64_t ticks_per_frame;
    double duration;
    double pulldown_pts = 0;
    int pts_warning_cnt = 0;
    int64_t i_start = 0, i_end, i_previous = 0;
    encode_state es;

    // At debug level the encoder logs each frame, and a progress line that rewrites itself would
    // get mixed up with that.
    opt->b_progress &= param->i_log < YATZ_LOG_DEBUG;

    if (opt->i_pulldown && !param->b_vfr_input) {
        param->b_pulldown = 1;
        param->b_pic_struct = 1;
        // For "32" at 24000/1001 fps the time base becomes 1001/30000, one output frame per tick.
        // With variable-rate input the option has no effect.
        pulldown = &pulldown_values[opt->i_pulldown];
        param->i_timebase_num = param->i_fps_den;
        float x = (float)param->i_fps_num * pulldown->fps_factor;
        // The denominator must be a whole number. 25/1 fps with the factor 1.25 would need 31.25
        // and is refused.
        FAIL_IF_ERROR(x != std::floor(x), "unsupported framerate for chosen pulldown\n");
        param->i_timebase_den = (uint32_t)x;
    }

    h = yatz_encoder_open_152(param);
    FAIL_IF_ERROR(!h, "yatz_encoder_open failed\n");
    // Reads back the parameters as the encoder adjusted them, so that the output module and the
    // time calculations below use the values really in force.
    yatz_encoder_parameters(h, param);

    if (cli_output.set_param(opt->hout, param)) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "can't set outfile param\n");
        retval = -1;
        goto fail;
    }

    i_start = yatz_mdate();
    // At 25 fps a time base of 1/1000 gives 40 ticks and 1/25 gives 1. The value is the step used
    // to repair timestamps. If the time base is coarser than a frame the division yields 0: that
    // is an error at a constant rate, while variable-rate input falls back to 1.
    ticks_per_frame = (int64_t)param->i_timebase_den * param->i_fps_den / param->i_timebase_num / param->i_fps_num;
    if (ticks_per_frame < 1 && !param->b_vfr_input) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "ticks_per_frame invalid: %lld\n", (long long)ticks_per_frame);
        retval = -1;
        goto fail;
    }
    if (ticks_per_frame < 1)
        ticks_per_frame = 1;

    // Containers store the headers once at the front, for which select_output cleared this flag;
    // in a raw stream they normally come with the pictures. The header bytes start the file size,
    // so they count towards the bit rate.
    if (!param->b_repeat_headers) {
        yatz_nal* headers;
        int i_nal;
        if (yatz_encoder_headers(h, &headers, &i_nal) < 0) {
            yatz_cli_log("yatz", YATZ_LOG_ERROR, "yatz_encoder_headers failed\n");
            retval = -1;
            goto fail;
        }
        int written = cli_output.write_headers(opt->hout, headers);
        if (written < 0) {
            yatz_cli_log("yatz", YATZ_LOG_ERROR, "error writing headers to output file\n");
            retval = -1;
            goto fail;
        }
        es.file = written;
    }

    if (opt->tcfile_out)
        fprintf(opt->tcfile_out, "# timecode format v2\n");

    // Frame numbers end at INT_MAX: a seek near it leaves few frames.
    for (i_frame = 0; !b_ctrl_c && (i_frame < param->i_frame_total || !param->i_frame_total) &&
                      i_frame < INT_MAX - opt->i_seek;
         i_frame++) {
        if (param->i_frame_total < 0)
            break;
        yatz_cli_pic cli_pic;
        // 0 is a frame, a positive value the end of the input and a negative one a failed read.
        // The filter chain counts from the start of the input, so the seek is added here.
        if (int got = filter.get_frame(opt->hin, &cli_pic, i_frame + opt->i_seek)) {
            // The end of the input ends the loop; a frame that could not be
            // read (the reader said why) also fails the run, after what was
            // read is flushed, so that the stream holds every frame read.
            if (got < 0) {
                yatz_cli_log("yatz", YATZ_LOG_ERROR, "could not read frame %d of `%s'\n", i_frame + opt->i_seek,
                             opt->input_name);
                retval = -1;
            } else if (!i_frame) {
                if (opt->i_seek)
                    yatz_cli_log("yatz", YATZ_LOG_ERROR, "seek %d is at or past the end of `%s'\n", opt->i_seek,
                                 opt->input_name);
                else
                    yatz_cli_log("yatz", YATZ_LOG_ERROR, "`%s' holds no frames\n", opt->input_name);
                retval = -1;
            }
            break;
        }
        // The picture only borrows the plane pointers of the filter chain and owns no memory. They
        // stay usable until release_frame, which is why that call follows the encoding.
        yatz_picture_init(&pic);
        pic.img.i_csp = cli_pic.csp;
        pic.img.i_plane = cli_pic.planes;
        for (int i = 0; i < 4; i++) {
            pic.img.plane[i] = cli_pic.plane[i];
            pic.img.i_stride[i] = cli_pic.stride[i];
        }
        pic.i_pts = cli_pic.pts;
        // At a constant rate the timestamp is the frame count, starting at 0 even after a seek,
        // and the reader's own value is ignored.
        if (!param->b_vfr_input)
            pic.i_pts = i_frame;
        if (pulldown) {
            pic.i_pic_struct = pulldown->pattern[i_frame % pulldown->mod];
            // The exact position is kept as a double and only the copy is rounded, so errors do
            // not add up. For "32" the positions 0, 1.5, 2.5 and 4 become 0, 2, 3 and 4, and the
            // next cycle starts at 5.
            pic.i_pts = (int64_t)(pulldown_pts + 0.5);
            pulldown_pts += pulldown_frame_duration[pic.i_pic_struct];
        } else if (opt->timebase_convert_multiplier)
            pic.i_pts = (int64_t)((double)pic.i_pts * opt->timebase_convert_multiplier + 0.5);

        // Timestamps must rise from frame to frame. After 10, a value of 8 with 1 tick per frame
        // is replaced by 11. largest_pts starts at -1, so a first timestamp of 0 passes.
        if (pic.i_pts <= largest_pts) {
            // Below debug level the first three repairs are reported one by one, the fourth prints
            // the notice, and later ones are only counted for the message after the loops.
            if (yatz_cli_log_level >= YATZ_LOG_DEBUG || pts_warning_cnt < 3)
                yatz_cli_log("yatz", YATZ_LOG_WARNING, "non-strictly-monotonic pts at frame %d (%lld <= %lld)\n",
                             i_frame, (long long)pic.i_pts, (long long)largest_pts);
            else if (pts_warning_cnt == 3)
                yatz_cli_log("yatz", YATZ_LOG_WARNING, "too many nonmonotonic pts warnings, suppressing further ones\n");
            pts_warning_cnt++;
            pic.i_pts = largest_pts + ticks_per_frame;
        }
        // The order matters: the old largest value has to be saved before it is replaced. The two
        // together give the length of the last interval.
        second_largest_pts = largest_pts;
        largest_pts = pic.i_pts;
        // Written after the repair, so the file shows the timestamps the encoder gets, in
        // milliseconds: timestamp 3 at 1/25 is 120.000000.
        if (opt->tcfile_out)
            fprintf(opt->tcfile_out, "%.6f\n",
                    (double)pic.i_pts * ((double)param->i_timebase_num / param->i_timebase_den) * 1e3);
        // Frame numbers in the QP file refer to the input, so the seek is included. The check is
        // repeated for each frame because parse_qpfile may close the file.
        if (opt->qpfile)
            parse_qpfile(opt, &pic, i_frame + opt->i_seek);

        // No break is needed: encode_frame has raised the flag that the loop condition tests, and
        // going on lets the filter chain get its frame back first.
        if (encode_frame(h, opt->hout, &pic, &es) < 0)
            retval = -1;
        if (filter.release_frame(opt->hin, &cli_pic, i_frame + opt->i_seek))
            break;
        if (opt->b_progress && es.frames_out)
            i_previous = print_status(i_start, i_previous, es.frames_out, param->i_frame_total, es.file, param,
                                      2 * es.last_dts - es.prev_dts - es.first_dts);
    }
    // The encoder still holds pictures for reordering and lookahead; null input draws them out
    // until none are left. After an interrupt they are given up, so that the program ends quickly.
    while (!b_ctrl_c && yatz_encoder_delayed_frames(h)) {
        if (encode_frame(h, opt->hout, nullptr, &es) < 0)
            retval = -1;
        if (opt->b_progress && es.frames_out)
            i_previous = print_status(i_start, i_previous, es.frames_out, param->i_frame_total, es.file, param,
                                      2 * es.last_dts - es.prev_dts - es.first_dts);
    }
fail:
    if (pts_warning_cnt > 3 && yatz_cli_log_level < YATZ_LOG_DEBUG)
        yatz_cli_log("yatz", YATZ_LOG_WARNING, "%d suppressed nonmonotonic pts warnings\n", pts_warning_cnt - 3);

    // After an interrupt the input is ahead of what was written, so the duration comes from the
    // decoding times of the written pictures. After a full run it comes from the input timestamps:
    // 99 and 98 give 2 * 99 - 98 = 100 ticks, the last interval counting twice. With a single
    // picture there is no interval, and one frame period is used.
    if (es.frames_out == 1)
        duration = (double)param->i_fps_den / param->i_fps_num;
    else if (b_ctrl_c)
        duration = (double)(2 * es.last_dts - es.prev_dts - es.first_dts) * param->i_timebase_num /
                   param->i_timebase_den;
    else
        duration = (double)(2 * largest_pts - second_largest_pts) * param->i_timebase_num / param->i_timebase_den;

    i_end = yatz_mdate();
    if (opt->b_progress)
        fprintf(stderr, "                                                                               \r");
    if (h)
        yatz_encoder_close(h);
    fprintf(stderr, "\n");
    if (b_ctrl_c)
        fprintf(stderr, "aborted at input frame %d, output frame %d\n", opt->i_seek + i_frame, es.frames_out);

    // The last buffered bytes reach the file here: a failed close (a full
    // disk) leaves a truncated file and must not pass as success.
    // A raw stream on standard output is flushed here, its module leaves it
    // open.
    bool close_failed = opt->hout == (hnd_t)stdout && fflush(stdout);
    // close_file stands first in the condition so that it runs even when the flush has failed. The
    // two timestamps give a container what it needs for its final duration.
    if (cli_output.close_file(opt->hout, largest_pts, second_largest_pts) || close_failed) {
        yatz_cli_log("yatz", YATZ_LOG_ERROR, "error closing output file\n");
        retval = -1;
    }
    // Tells main that the output is closed, whatever the result was.
    opt->hout = nullptr;

    // The timecodes are buffered too: a full disk shows when they are
    // flushed at close.
    if (opt->tcfile_out) {
        // An earlier write may have failed long before the close, and only the stream's error flag
        // remembers it. It must be read before fclose, after which the stream may not be used.
        bool failed = ferror(opt->tcfile_out) != 0;
        // The |= runs fclose in any case; a short-circuiting || would leave the stream open after
        // an earlier error.
        failed |= fclose(opt->tcfile_out) != 0;
        opt->tcfile_out = nullptr;
        if (failed) {
            yatz_cli_log("yatz", YATZ_LOG_ERROR, "error writing timecodes to `%s'\n", opt->tcfile_out_name);
            retval = -1;
        }
    }

    if (es.frames_out) {
        fprintf(stderr, "encoded %d frames, %.2f fps, %.2f kb/s\n", es.frames_out,
                (double)es.frames_out * 1000000 / (double)(i_end - i_start), (double)es.file * 8 / (1000 * duration));
    }
    return retval;
}

// Each text option parsed by name is a heap copy held by the parameter set
// (a value left at its default is not one). The encoder keeps copies of its
// own and hands those back through its parameters, so the program notes the
// parsed copies once the options are read and releases them at the end.
struct parsed_texts
{
    // Null where the value is still the default and nothing has to be freed.
    char* text[6];
};

// Compares pointers and not characters: a typed text equal to the default is still a copy of its
// own and has to be released. The defaults are fetched anew, so this depends on yatz_param_default
// handing out the same constant pointers each time.
parsed_texts note_param_texts(const yatz_param* p)
{
    yatz_param d;
    yatz_param_default(&d);
    // The two lists must name the same six fields in the same order, matching the size of text. A
    // further text option needs an entry in both and a larger count.
    char* const now[] = {p->psz_cqmfile, p->psz_dump_yuv, p->rc.psz_stat_out, p->rc.psz_stat_in,
                         p->rc.psz_zones, p->psz_opencl_clbin};
    const char* const defaults[] = {d.psz_cqmfile, d.psz_dump_yuv, d.rc.psz_stat_out, d.rc.psz_stat_in,
                                    d.rc.psz_zones, d.psz_opencl_clbin};
    parsed_texts t;
    for (int i = 0; i < 6; i++)
        t.text[i] = now[i] != defaults[i] ? now[i] : nullptr;
    return t;
}

} // namespace

// Cleanup is shared by success and failure: each handle is released only if it is still set, so it
// does not matter how far parse or encode got.
int main(int argc, char** argv)
{
    yatz_param param;
    yatz_param_default(&param);
    yatz_cli_options opt = {};
    parse_state st;
    int ret = parse(argc, argv, &param, &opt, &st);
    // Must happen before encode, which overwrites param with the encoder's own values and would
    // lose these pointers. It also runs after a failed parse, as some options may have been stored
    // by then.
    const parsed_texts texts = note_param_texts(&param);
    // Installed only after parsing, so until then Ctrl-C ends the program in the usual way. From
    // here on it asks encode to finish the file.
    signal(SIGINT, sigint_handler);
    if (!ret)
        ret = encode(&param, &opt);

    // Once a filter is installed, opt.hin belongs to the chain, and freeing the chain is the only
    // release made here. If parse stopped before that, the handle is still the reader's and is
    // closed through the input module.
    if (filter.free)
        filter.free(opt.hin);
    else if (opt.hin)
        yatz_cli_active_input.close_file(opt.hin);
    // Still set only when encode was not run or returned before its own close, so there are no
    // timestamps to pass on.
    if (opt.hout)
        cli_output.close_file(opt.hout, 0, 0);
    if (opt.tcfile_out)
        fclose(opt.tcfile_out);
    if (opt.qpfile)
        fclose(opt.qpfile);
    // Done last, after encode has closed the encoder; free accepts the null entries.
    for (char* text : texts.text)
        free(text);
    return ret;
}
