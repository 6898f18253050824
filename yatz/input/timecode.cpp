// Timecode-file input: wraps the chosen input module and replaces the pts of
// its pictures with those of a version 1 or version 2 timecode file, in a
// time base chosen so that every time is a whole number of ticks.
#include "yatz/cli.h"
#include "yatz/input/input.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns from the enclosing function without freeing anything, so whatever is held at that point
// must have another owner. The parsers rely on parse_tcfile to free their timecodes.
#define FAIL_IF_ERROR(cond, ...)                             \
    do {                                                     \
        if (cond) {                                          \
            yatz_cli_log("timecode", YATZ_LOG_ERROR, __VA_ARGS__); \
            return -1;                                       \
        }                                                    \
    } while (0)

const char* const correction_failed =
    "tcfile fps correction failed.\n"
    "                  Specify an appropriate timebase manually or remake tcfile.\n";

// Rates outside this range (frames per second) are refused, as are NaN and
// infinities: the correction search would not end on them.
const double min_rate = 0.001;
const double max_rate = 1000000.0;
// The search for a fraction stops here even when no numerator overflowed.
const uint64_t max_correction_steps = 1u << 24;
// The most frames a file may describe: both tables stay far below the
// address space of a 32-bit process and every count fits an int.
const int64_t max_stored_frames = INT_MAX / 8;

// State of one wrapped input. A tick lasts timebase_num / timebase_den seconds, and both parts
// must fit 32 bits by the time open_file succeeds.
struct timecode_hnd
{
    yatz_cli_input input;
    hnd_t p_handle;
    // Set when the user gave no time base, which allows the numerator to be replaced as well.
    int auto_timebase_num;
    // Set while the denominator is being built from the rates. merge_denominator clears it when
    // the result outgrows 32 bits, and later steps read that as a sign to fall back or fail.
    int auto_timebase_den;
    uint64_t timebase_num;
    uint64_t timebase_den;
    int stored_pts_num;
    // Ticks of the first stored_pts_num frames, owned here. It becomes null once a frame past the
    // table has been read.
    int64_t* pts;
    double assume_fps;
    // Time in seconds of the last frame in the table, later moved on by get_frame_pts for every
    // frame read beyond it.
    double last_timecode;
};

bool rate_ok(double rate)
{
    return std::isfinite(rate) && rate >= min_rate && rate <= max_rate;
}

uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

uint64_t lcm(uint64_t a, uint64_t b)
{
    // Dividing first keeps the intermediate value small; two nonzero 32-bit inputs cannot overflow
    // 64 bits.
    return a / gcd(a, b) * b;
}

// Splits a positive rate into a significand from 1 up to 10 and a power of ten: 23.976 becomes
// 2.3976 and 10. Tolerances applied to the significand are thus relative to the size of the rate.
void significand_exponent(double rate, double* significand, double* exponent)
{
    *exponent = pow(10, floor(log10(rate)));
    *significand = rate / *exponent;
}

// The first fraction over a multiple of the time-base numerator that is
// within tolerance of the rate. 1: found; 0: a numerator passed 32 bits (the
// candidate is left in *num, *den); -1: the search bound was reached.
int find_fraction(double rate, uint64_t timebase_num, uint64_t* num, uint64_t* den)
{
    double significand, exponent;
    significand_exponent(rate, &significand, &exponent);
    // With numerator 1001 and rate 23.976 the first step gives den 1001, round(2399.9976) * 10 =
    // 24000, and 2.397602 is within 5e-6 of 2.3976. With numerator 1 and rate 25 the first try is
    // 30/1, and the second, 50/2, is accepted.
    for (uint64_t i = 1; i <= max_correction_steps; i++) {
        *den = i * timebase_num;
        *num = (uint64_t)(round((double)*den * significand) * exponent);
        // The numerator grows with i, so no later candidate would fit either.
        if (*num > UINT32_MAX)
            return 0;
        if (fabs((double)*num / (exponent * (double)*den) - significand) < 5e-6)
            return 1;
    }
    return -1;
}

// Keeps timebase_den a common multiple of all numerators merged so far, which makes each corrected
// frame duration a whole number of ticks. Over numerator 1001, rates 24000/1001 and 30000/1001
// give 120000, and their frames last 5 and 4 ticks. Does nothing when the denominator is fixed or
// already given up.
void merge_denominator(timecode_hnd* h, uint64_t num)
{
    if (!h->auto_timebase_den)
        return;
    h->timebase_den = h->timebase_den ? lcm(h->timebase_den, num) : num;
    if (h->timebase_den > UINT32_MAX)
        h->auto_timebase_den = 0;
}

// Returns the fraction found instead of the rate given, 24000/1001 for 23.976, and feeds its
// numerator into the time base on the way. Rates are positive, so -1 can stand for failure.
double correct_fps(double rate, timecode_hnd* h)
{
    uint64_t num, den;
    if (find_fraction(rate, h->timebase_num, &num, &den) != 1) {
        yatz_cli_log("timecode", YATZ_LOG_ERROR, "%s", correction_failed);
        return -1;
    }
    merge_denominator(h, num);
    return (double)num / (double)den;
}

// Builds a time base in units of nanoseconds: the denominator is 10^9 and the numerator is the
// greatest common divisor of the frame durations. Rates 25 and 50 last 40000000 and 20000000 ns,
// so the numerator becomes 20000000. Overwrites whatever time base was there.
int try_mkv_timebase_den(const double* fpss, timecode_hnd* h, int count)
{
    h->timebase_num = 0;
    h->timebase_den = 1000000000;
    for (int i = 0; i < count; i++) {
        double significand, exponent;
        significand_exponent(fpss[i], &significand, &exponent);
        uint64_t d = (uint64_t)(round(1000000000 / significand) / exponent);
        h->timebase_num = h->timebase_num && d ? gcd(h->timebase_num, d) : d;
        FAIL_IF_ERROR(h->timebase_num == 0 || h->timebase_num > UINT32_MAX,
                      "automatic timebase generation failed.\n"
                      "                  Specify timebase manually.\n");
    }
    return 0;
}

// A rate rounded to a whole number of nanoseconds per frame.
double nanosecond_rate(double rate)
{
    double significand, exponent;
    significand_exponent(rate, &significand, &exponent);
    // The rounding is applied to 10^9 / significand and the power of ten is put back afterwards;
    // 25 gives 400000000 exactly and returns unchanged.
    return (1000000000 / round(1000000000 / significand)) * exponent;
}

// Comment lines start with '#'; lines of blanks alone count as empty.
bool is_comment(const std::string& line)
{
    if (line[0] == '#')
        return true;
    // The set includes the line feed because read_lines leaves it on the line.
    return line.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The file as whole lines, each with its line feed when it had one.
int read_lines(FILE* fh, std::vector<std::string>* lines)
{
    char* buf = nullptr;
    size_t size = 0;
    ssize_t len;
    // getline reuses and grows the one buffer, so each line is copied out and the buffer is freed
    // once after the loop. The end of the file and a read error both end the loop; ferror tells
    // them apart.
    while ((len = getline(&buf, &size, fh)) > 0)
        lines->push_back(std::string(buf, (size_t)len));
    free(buf);
    return ferror(fh) ? -1 : 0;
}

// A range line "first,last,rate": 1 when read with both frames within int,
// 0 when a frame lies outside, -1 when the line holds no three numbers.
int scan_range(const std::string& line, int* first, int* last, double* rate)
{
    long long a, b;
    // The frames are read as 64-bit numbers so that a value too large for int is noticed instead
    // of converted. The two outputs for them are set only when the result is 1.
    if (sscanf(line.c_str(), "%lld,%lld,%lf", &a, &b, rate) != 3)
        return -1;
    if (a < INT_MIN || a > INT_MAX || b < INT_MIN || b > INT_MAX)
        return 0;
    *first = (int)a;
    *last = (int)b;
    return 1;
}

// Arguments and progress of one run of fill_v1. parse_v1 may run it twice over the same lines and
// timecodes, the second run overwriting the first.
struct v1_pass
{
    const std::vector<std::string>* lines;
    size_t start;      // the line after the assume line
    int count;         // frames described
    double* timecodes; // count entries
    double* fpss;      // the rates met, or none
    int seq;           // rates stored in fpss
    bool nanoseconds;  // rates rounded to whole nanoseconds, not corrected
};

// Fills the times of every frame from the ranges, the assumed rate between
// them and after the last.
int fill_v1(v1_pass* p, timecode_hnd* h, double assume_fps)
{
    const std::vector<std::string>& lines = *p->lines;
    double* tc = p->timecodes;
    // Frame n is the last one whose time is known, and each step writes entry n + 1, hence the
    // bound count - 1 throughout. Assuming 25 fps, the line "2,3,50" gives 0, 0.04, 0.08, 0.10 and
    // 0.12.
    int n = 0;
    size_t idx = p->start;
    while (n < p->count - 1) {
        // The ranges can run out early when a TDecimate comment gave a frame count beyond the last
        // of them.
        if (idx >= lines.size()) {
            for (; n < p->count - 1; n++)
                tc[n + 1] = tc[n] + 1 / assume_fps;
            break;
        }
        const std::string& line = lines[idx++];
        if (is_comment(line))
            continue;
        int first, last;
        double rate;
        // parse_v1 has already checked these lines. One that failed here would let the assumed
        // rate run to the end, with its own rate unused.
        if (scan_range(line, &first, &last, &rate) != 1)
            first = last = p->count - 1;
        for (; n < first && n < p->count - 1; n++)
            tc[n + 1] = tc[n] + 1 / assume_fps;
        if (n < p->count - 1) {
            if (p->nanoseconds)
                rate = nanosecond_rate(rate);
            else {
                // The rate is kept as written, before correction, because try_mkv_timebase_den
                // works from the original rates.
                if (p->fpss)
                    p->fpss[p->seq++] = rate;
                rate = correct_fps(rate, h);
                if (rate < 0)
                    return -1;
            }
            // Ranges may overlap as long as both ends increase. After "0,10" a range "5,15" goes
            // back to frame 5 and rewrites the times after it, so the later line wins.
            for (n = first; n <= last && n < p->count - 1; n++)
                tc[n + 1] = tc[n] + 1 / rate;
        }
    }
    return 0;
}

// Reads a version 1 file: one assumed rate, then ranges with rates of their own. All lines are
// validated and the frames counted before anything is allocated or any rate corrected.
int parse_v1(const std::vector<std::string>& lines, timecode_hnd* h, double** timecodes)
{
    size_t idx = 1;
    double assume_fps = 0;
    for (; idx < lines.size(); idx++) {
        if (is_comment(lines[idx]))
            continue;
        FAIL_IF_ERROR(sscanf(lines[idx].c_str(), "assume %lf", &assume_fps) != 1 &&
                          sscanf(lines[idx].c_str(), "Assume %lf", &assume_fps) != 1,
                      "tcfile parsing error: assumed fps not found\n");
        break;
    }
    // Also catches a file with no assume line at all, since assume_fps is then still 0.
    FAIL_IF_ERROR(!rate_ok(assume_fps), "invalid assumed fps %.6f\n", assume_fps);
    size_t start = idx + 1;

    int64_t count = -1;
    int prev_start = -1, prev_end = -1, seq_num = 0;
    for (idx = start; idx < lines.size(); idx++) {
        const std::string& line = lines[idx];
        if (is_comment(line)) {
            long long last_frame;
            // This count hides in a comment line, so it has to be looked for before the line is
            // skipped. "Last Frame = 99" means 100 frames.
            if (sscanf(line.c_str(), "# TDecimate Mode 3:  Last Frame = %lld", &last_frame) == 1) {
                FAIL_IF_ERROR(last_frame < 0 || last_frame >= max_stored_frames,
                              "invalid input tcfile at line %d: %s\n", (int)idx + 1, line.c_str());
                count = last_frame + 1;
            }
            continue;
        }
        int first, last;
        double rate;
        int scanned = scan_range(line, &first, &last, &rate);
        FAIL_IF_ERROR(scanned < 0, "invalid input tcfile\n");
        // The limit on last leaves room for the count of last + 2 computed below.
        FAIL_IF_ERROR(!scanned || first <= prev_start || last < first ||
                          last <= prev_end || !rate_ok(rate) || last >= max_stored_frames - 1,
                      "invalid input tcfile at line %d: %s\n", (int)idx + 1, line.c_str());
        prev_start = first;
        prev_end = last;
        if (h->auto_timebase_num || h->auto_timebase_den)
            seq_num++;
    }
    // Without a TDecimate count, the table ends with the frame after the last range, whose time
    // that range still determines: a range ending at 3 gives 5 entries. With no ranges there is
    // just frame 0.
    if (count < 0)
        count = prev_end + 2 > 1 ? (int64_t)prev_end + 2 : 1;
    h->stored_pts_num = (int)count;

    // Handed to the caller straight after the null check, so the error returns below need not free
    // it.
    double* tc = (double*)malloc((size_t)count * sizeof(double));
    if (!tc)
        return -1;
    *timecodes = tc;
    tc[0] = 0;

    bool automatic = h->auto_timebase_num || h->auto_timebase_den;
    std::vector<double> fpss;
    // One slot for each range and one for the assumed rate, which is added after the first pass.
    if (automatic)
        fpss.resize((size_t)seq_num + 1);
    double corrected = correct_fps(assume_fps, h);
    if (corrected < 0)
        return -1;

    v1_pass pass{&lines, start, (int)count, tc, automatic ? fpss.data() : nullptr, 0, false};
    if (fill_v1(&pass, h, corrected))
        return -1;
    if (automatic)
        fpss[(size_t)pass.seq++] = assume_fps;

    // The common denominator outgrew 32 bits and the numerator is open too, so a nanosecond time
    // base is tried. The times must then be computed again, because the first pass used rates
    // corrected for the abandoned time base.
    if (h->auto_timebase_num && !h->auto_timebase_den) {
        if (try_mkv_timebase_den(fpss.data(), h, pass.seq))
            return -1;
        corrected = nanosecond_rate(assume_fps);
        pass.fpss = nullptr;
        pass.nanoseconds = true;
        if (fill_v1(&pass, h, corrected))
            return -1;
    }
    h->assume_fps = corrected;
    h->last_timecode = tc[count - 1];
    return 0;
}

// Reads a version 2 file, one time in milliseconds per line. Unlike in version 1 the times are
// kept as read, and the rates derived from them serve to choose the time base.
int parse_v2(const std::vector<std::string>& lines, timecode_hnd* h, uint32_t fps_num, uint32_t fps_den,
             double** timecodes)
{
    int64_t count = 0;
    size_t start = lines.size();
    for (size_t idx = 1; idx < lines.size(); idx++) {
        if (is_comment(lines[idx]))
            continue;
        // Remembers the first timecode line so that the second pass can begin there.
        if (!count)
            start = idx;
        count++;
    }
    FAIL_IF_ERROR(!count, "input tcfile doesn't have any timecodes!\n");
    FAIL_IF_ERROR(count > max_stored_frames, "input tcfile describes more than %" PRId64 " frames\n",
                  max_stored_frames);
    h->stored_pts_num = (int)count;

    double* tc = (double*)malloc((size_t)count * sizeof(double));
    if (!tc)
        return -1;
    *timecodes = tc;
    int n = 0;
    for (size_t idx = start; idx < lines.size(); idx++) {
        if (is_comment(lines[idx]))
            continue;
        double ms;
        FAIL_IF_ERROR(sscanf(lines[idx].c_str(), "%lf", &ms) != 1 || !std::isfinite(ms),
                      "invalid input tcfile for frame %d\n", n);
        tc[n] = ms * 0.001;
        // Each interval must give a rate the correction can handle.
        FAIL_IF_ERROR(n > 0 && !(tc[n] > tc[n - 1] && rate_ok(1 / (tc[n] - tc[n - 1]))),
                      "invalid input tcfile for frame %d\n", n);
        n++;
    }

    if (count == 1)
        h->timebase_den = fps_num;
    else if (h->auto_timebase_den) {
        std::vector<double> fpss((size_t)count - 1);
        for (int i = 0; i < count - 1; i++) {
            fpss[(size_t)i] = 1 / (tc[i + 1] - tc[i]);
            // Once the denominator is given up the fractions are skipped, but the loop goes on,
            // because try_mkv_timebase_den needs the rate of every interval.
            if (h->auto_timebase_den) {
                uint64_t num, den;
                int found = find_fraction(fpss[(size_t)i], h->timebase_num, &num, &den);
                // Reaching the search bound is an error at once, whereas a numerator past 32 bits
                // only gives up this way of choosing the denominator.
                FAIL_IF_ERROR(found < 0, "%s", correction_failed);
                merge_denominator(h, num);
                if (!found)
                    h->auto_timebase_den = 0;
            }
        }
        if (h->auto_timebase_num && !h->auto_timebase_den && try_mkv_timebase_den(fpss.data(), h, (int)count - 1))
            return -1;
    }
    // Frames beyond the table continue at the rate of the last interval, or at the stream's own
    // rate when there is only one timecode.
    h->assume_fps = count >= 2 ? 1 / (tc[count - 1] - tc[count - 2]) : (double)fps_num / fps_den;
    h->last_timecode = tc[count - 1];
    return 0;
}

// Turns the whole file into the table of ticks: the parser for the version yields seconds and
// settles the time base, then each time is converted. On failure h->pts may already be allocated,
// and the caller frees it.
int parse_tcfile(FILE* fh, timecode_hnd* h, uint32_t fps_num, uint32_t fps_den)
{
    std::vector<std::string> lines;
    if (read_lines(fh, &lines))
        return -1;
    int version = 0;
    FAIL_IF_ERROR(lines.empty() || sscanf(lines[0].c_str(), "# timecode format v%d", &version) != 1 ||
                      (version != 1 && version != 2),
                  "unsupported timecode format\n");

    double* timecodes = nullptr;
    int ret = version == 1 ? parse_v1(lines, h, &timecodes) : parse_v2(lines, h, fps_num, fps_den, &timecodes);
    if (!ret) {
        if (h->auto_timebase_num || h->auto_timebase_den) {
            // Reducing the fraction keeps the ticks as coarse as the times allow:
            // 20000000/1000000000 becomes 1/50.
            uint64_t g = gcd(h->timebase_num, h->timebase_den);
            h->timebase_num /= g;
            h->timebase_den /= g;
            yatz_cli_log("timecode", YATZ_LOG_INFO, "automatic timebase generation %" PRIu64 "/%" PRIu64 "\n",
                         h->timebase_num, h->timebase_den);
        } else if (h->timebase_den == 0 || h->timebase_den > UINT32_MAX) {
            // Reached with both flags clear: either the user gave a denominator of 0, or the one
            // built for a given numerator grew past 32 bits.
            yatz_cli_log("timecode", YATZ_LOG_ERROR,
                         "automatic timebase generation failed.\n"
                         "                  Specify an appropriate timebase manually.\n");
            ret = -1;
        }
    }
    if (!ret && !(h->pts = (int64_t*)malloc((size_t)h->stored_pts_num * sizeof(int64_t))))
        ret = -1;
    double ticks_per_second = (double)h->timebase_den / (double)h->timebase_num;
    for (int i = 0; !ret && i < h->stored_pts_num; i++) {
        // Adding 0.5 before truncation rounds to the nearest tick: 0.04 s at 50 ticks per second
        // is 2.5, hence tick 2.
        double pts = timecodes[i] * ticks_per_second + 0.5;
        // Beyond 2^62 ticks the conversion to 64 bits would not be defined.
        if (!(pts < 4611686018427387904.0) || (i > 0 && (int64_t)pts <= h->pts[i - 1])) {
            // Ticks must strictly increase. At 10 ticks per second, times 0 and 0.04 would both
            // land on tick 0 and are refused.
            yatz_cli_log("timecode", YATZ_LOG_ERROR, "invalid timebase or timecode for frame %d\n", i);
            ret = -1;
            break;
        }
        h->pts[i] = (int64_t)pts;
    }
    // Frees what the parser allocated, also when it failed halfway; the pointer is null if it got
    // no memory.
    free(timecodes);
    return ret;
}

// On entry *p_handle belongs to the input being wrapped, and it is replaced only on success. A
// failure frees just this wrapper and leaves the wrapped input open.
int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options* opt)
{
    timecode_hnd* h = (timecode_hnd*)calloc(1, sizeof(timecode_hnd));
    FAIL_IF_ERROR(!h, "malloc failed\n");
    h->input = yatz_cli_active_input;
    h->p_handle = *p_handle;

    unsigned long long num = 0, den = 0;
    // "1001/24000" fixes both parts, "1001" fixes the numerator only, and anything else leaves
    // both to be chosen.
    int ret = opt->timebase ? sscanf(opt->timebase, "%llu/%llu", &num, &den) : 0;
    if (ret == 2) {
        h->timebase_num = num;
        h->timebase_den = den;
    } else if (ret == 1) {
        h->timebase_num = strtoull(opt->timebase, nullptr, 10);
        h->auto_timebase_den = 1;
    } else {
        h->auto_timebase_num = h->auto_timebase_den = 1;
        // Starting from the stream's rate denominator lets a rate such as 30000/1001 be found as a
        // fraction over 1001.
        h->timebase_num = info->fps_den;
    }
    const char* fail = nullptr;
    if ((ret == 2 && (num > UINT32_MAX || den > UINT32_MAX)) || h->timebase_num > UINT32_MAX)
        fail = "timebase you specified exceeds H.264 maximum\n";
    else if (!h->timebase_num)
        fail = "timebase numerator must be at least 1\n";
    if (fail) {
        yatz_cli_log("timecode", YATZ_LOG_ERROR, "%s", fail);
        free(h);
        return -1;
    }

    FILE* fh = fopen(psz_filename, "rb");
    if (!fh) {
        yatz_cli_log("timecode", YATZ_LOG_ERROR, "can't open `%s'\n", psz_filename);
        free(h);
        return -1;
    }
    if (!yatz_is_regular_file(fh)) {
        yatz_cli_log("timecode", YATZ_LOG_ERROR, "tcfile input incompatible with non-regular file `%s'\n",
                     psz_filename);
        fclose(fh);
        free(h);
        return -1;
    }
    ret = parse_tcfile(fh, h, info->fps_num, info->fps_den);
    fclose(fh);
    if (ret) {
        // The table exists already if the failure came during the conversion to ticks; otherwise
        // this is null from calloc.
        free(h->pts);
        free(h);
        return -1;
    }
    // Both parts have been held to 32 bits by now, so the casts lose nothing.
    info->timebase_num = (uint32_t)h->timebase_num;
    info->timebase_den = (uint32_t)h->timebase_den;
    info->vfr = 1;
    *p_handle = h;
    return 0;
}

// Gives the tick of a frame from the table, or beyond it by adding one interval at assume_fps.
// With real_frame false it only looks ahead and changes no state.
int64_t get_frame_pts(timecode_hnd* h, int frame, bool real_frame)
{
    if (frame < h->stored_pts_num && h->pts)
        return h->pts[frame];
    if (real_frame && h->pts) {
        yatz_cli_log("timecode", YATZ_LOG_INFO,
                     "input timecode file missing data for frame %d and later\n"
                     "                 assuming constant fps %.6f\n",
                     frame, h->assume_fps);
        // Dropping the table makes the message appear once. From then on the frame number is not
        // used, so each real call counts as the next frame in sequence.
        free(h->pts);
        h->pts = nullptr;
    }
    double timecode = h->last_timecode + 1 / h->assume_fps;
    if (real_frame)
        h->last_timecode = timecode;
    return (int64_t)(timecode * ((double)h->timebase_den / (double)h->timebase_num) + 0.5);
}

int picture_alloc(yatz_cli_pic* pic, hnd_t handle, int csp, int width, int height)
{
    timecode_hnd* h = (timecode_hnd*)handle;
    return h->input.picture_alloc(pic, h->p_handle, csp, width, height);
}

int read_frame(yatz_cli_pic* pic, hnd_t handle, int frame)
{
    timecode_hnd* h = (timecode_hnd*)handle;
    // Leaving before the pts is computed means a failed read does not move last_timecode on.
    if (int ret = h->input.read_frame(pic, h->p_handle, frame))
        return ret;
    pic->pts = get_frame_pts(h, frame, true);
    // The look-ahead must follow the real call, which may have just advanced last_timecode. The
    // duration is then the distance to the next frame, even for the last one in the table.
    pic->duration = get_frame_pts(h, frame + 1, false) - pic->pts;
    return 0;
}

int release_frame(yatz_cli_pic* pic, hnd_t handle)
{
    timecode_hnd* h = (timecode_hnd*)handle;
    // Releasing is optional for the wrapped input; without such a function there is nothing to do
    // and 0 is returned.
    return h->input.release_frame ? h->input.release_frame(pic, h->p_handle) : 0;
}

void picture_clean(yatz_cli_pic* pic, hnd_t handle)
{
    timecode_hnd* h = (timecode_hnd*)handle;
    h->input.picture_clean(pic, h->p_handle);
}

// Closes the wrapped input along with the wrapper, since open_file took over its handle.
int close_file(hnd_t handle)
{
    timecode_hnd* h = (timecode_hnd*)handle;
    free(h->pts);
    h->input.close_file(h->p_handle);
    free(h);
    return 0;
}

} // namespace

const yatz_cli_input yatz_timecode_input = {open_file, picture_alloc, read_frame, release_frame, picture_clean, close_file};
