// Multi-pass files: writing the statistics and MB-tree records of a pass,
// renaming the outputs at close, reading and checking a statistics file of
// an earlier pass into the rate-control entries, and the MB-tree records fed
// into each frame through the rescaler.
#include "yatz/encoder/ratecontrol_stats.h"

#include "yatz/common/param.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/encoder.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/ratecontrol_pass2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBdOffset = 6 * (YATZ_BIT_DEPTH - 8);
// 18 above the top of the scale: at 8 bits a record may hold QPs up to 69, at 10 bits up to 81.
// kQpSpecMax, 51 and 63 there, bounds the QP that goes into the picture parameter set.
constexpr int kQpLimit = 51 + kBdOffset + 18;
constexpr int kQpSpecMax = 51 + kBdOffset;

// The caller owns the result and releases it with yatz_free; null when the joined length or the
// allocation fails. The length test leaves room for the terminator within the int handed to
// yatz_malloc.
char* concat(const char* a, const char* b)
{
    const size_t la = strlen(a), lb = strlen(b);
    if (la + lb >= (size_t)INT_MAX)
        return nullptr;
    char* s = (char*)yatz_malloc((int)(la + lb + 1));
    if (!s)
        return nullptr;
    memcpy(s, a, la);
    memcpy(s + la, b, lb + 1);
    return s;
}

// Macroblocks of one side: ceil(size / 16) in single precision.
int mbs_of(int size)
{
    return (int)ceilf((float)size / 16.0f);
}

bool interlaced_coding(const yatz_param& p)
{
    return p.b_interlaced || p.b_fake_interlaced;
}

// Gives yatz_adaptive_quant_frame the form plain_aq hands to yatz_stack_align, three untyped
// pointers and a pointer result; the null returned carries nothing.
void* aq_entry(void* h, void* frame, void* offsets)
{
    yatz_adaptive_quant_frame((yatz_encoder*)h, (yatz_frame*)frame, (const float*)offsets);
    return nullptr;
}

void plain_aq(yatz_encoder* h, yatz_frame* frame, float* quant_offsets)
{
    yatz_stack_align(aq_entry, h, frame, quant_offsets);
}

// "key=%d" searched in the options line; 1 when found and parsed.
bool option_int(const char* opts, const char* key, int* value)
{
    const char* s = strstr(opts, key);
    return s && sscanf(s + strlen(key), "%d", value) == 1;
}

// An integer setting that has to match the first pass: key is searched in the options line
// together with its '=', name goes into the message, current is this pass's value.
struct SettingCheck
{
    const char* key;
    const char* name;
    int         current;
};

bool weight_ok(int denom, int scale, int offset)
{
    return denom >= 0 && denom <= 7 && scale >= -128 && scale <= 127 && offset >= -128 && offset <= 127;
}

// Scaled bit count; false when the file's count is negative or the scaled
// one leaves the int range.
bool scale_bits(int* bits, float factor)
{
    if (*bits < 0)
        return false;
    const float scaled = (float)*bits * factor;
    // 2147483520 is the largest float below 2^31. The negated comparison also turns away NaN, and
    // it has to come before the cast, which is undefined for values an int cannot hold.
    if (!(scaled < 2147483520.0f))
        return false;
    *bits = (int)scaled;
    return true;
}

// Holds the first pass's options line against this pass's settings. A setting compared here and
// found different fails the open, while b_adapt and the lookahead depth are taken over from the
// file into h->param, so later steps of the open see the adopted values.
int check_options(yatz_encoder* h, const char* opts, int* src_width, int* src_height)
{
    yatz_param& p = h->param;
    if (sscanf(opts, "#options: %dx%d", src_width, src_height) != 2 ||
        !yatz_picture_size_ok(*src_width, *src_height))
    {
        yatz_log(h, YATZ_LOG_ERROR, "resolution specified in stats file not valid\n");
        return -1;
    }
    unsigned num, den;
    const char* tb = strstr(opts, "timebase=");
    if (!tb || sscanf(tb, "timebase=%u/%u", &num, &den) != 2)
    {
        yatz_log(h, YATZ_LOG_ERROR, "timebase specified in stats file not valid\n");
        return -1;
    }
    // The dur and cpbdur fields of the records are counted in ticks, so with another timebase the
    // same numbers would mean other lengths of time.
    if (num != p.i_timebase_num || den != p.i_timebase_den)
    {
        yatz_log(h, YATZ_LOG_ERROR, "timebase mismatch with 1st pass (%u/%u vs %u/%u)\n", p.i_timebase_num,
                 p.i_timebase_den, num, den);
        return -1;
    }
    const SettingCheck checks[] = {
        { "bitdepth=", "bitdepth", YATZ_BIT_DEPTH },
        { "weightp=", "weightp", std::max(p.analyse.i_weightp, 0) },
        { "bframes=", "bframes", p.i_bframes },
        { "b_pyramid=", "b_pyramid", p.i_b_pyramid },
        { "intra_refresh=", "intra_refresh", p.b_intra_refresh },
        { "open_gop=", "open_gop", p.b_open_gop },
        { "bluray_compat=", "bluray_compat", p.b_bluray_compat },
    };
    for (const SettingCheck& c : checks)
    {
        int value;
        // A key missing from the line passes: option_int returns false and nothing is compared.
        if (option_int(opts, c.key, &value) && value != c.current)
        {
            yatz_log(h, YATZ_LOG_ERROR, "different %s setting than first pass (%d vs %d)\n", c.name, c.current,
                     value);
            return -1;
        }
    }
    if (const char* s = strstr(opts, "interlaced="))
    {
        const char* current = p.b_interlaced ? (p.b_tff ? "tff" : "bff") : p.b_fake_interlaced ? "fake" : "0";
        // Room for the four characters %4s may store plus the terminator; the two sizes have to
        // change together.
        char file[5] = "";
        if (sscanf(s, "interlaced=%4s", file) != 1 || strcmp(file, current))
        {
            yatz_log(h, YATZ_LOG_ERROR, "different interlaced setting than first pass (%s vs %s)\n", current, file);
            return -1;
        }
    }
    if (const char* s = strstr(opts, "keyint="))
    {
        s += strlen("keyint=");
        char current[16];
        if (p.i_keyint == YATZ_KEYINT_MAX_INFINITE)
            snprintf(current, sizeof(current), "infinite ");
        else
            snprintf(current, sizeof(current), "%d ", p.i_keyint);
        // The space at the end takes part in the comparison, so that 25 does not match a file's
        // 250. The message prints len - 1 characters to leave it out.
        const int len = (int)strlen(current);
        if (strncmp(s, current, len))
        {
            const char* end = strchr(s, ' ');
            const int file_len = end ? (int)(end - s) : (int)strlen(s);
            yatz_log(h, YATZ_LOG_ERROR, "different keyint setting than first pass (%.*s vs %.*s)\n", len - 1,
                     current, file_len, s);
            return -1;
        }
    }
    if (strstr(opts, "qp=0") && p.rc.i_method == YATZ_RC_ABR)
        yatz_log(h, YATZ_LOG_WARNING, "1st pass was lossless, bitrate prediction will be inaccurate\n");
    // Without direct=3 in the file this pass makes its own record of the choice: the flag set here
    // lets yatz_ratecontrol_stats_write_frame derive the d: field from the direct scores instead
    // of writing '-'.
    if (!strstr(opts, "direct=3") && p.analyse.i_direct == YATZ_DIRECT_PRED_AUTO)
    {
        yatz_log(h, YATZ_LOG_WARNING, "direct=auto not used on the first pass\n");
        h->b_direct_auto_write = 1;
    }
    int b_adapt;
    // Taken over without a message. A missing or out-of-range value is an error only when this
    // pass uses B-frames.
    if (option_int(opts, "b_adapt=", &b_adapt) && b_adapt >= 0 && b_adapt <= 2)
        p.i_b_adapt = b_adapt;
    else if (p.i_bframes)
    {
        yatz_log(h, YATZ_LOG_ERROR, "b_adapt method specified in stats file not valid\n");
        return -1;
    }
    int lookahead;
    if ((p.rc.b_mbtree || p.rc.i_vbv_bufsize) && option_int(opts, "rc_lookahead=", &lookahead))
    {
        // The lookahead was sized at open: the file's depth stays within it.
        const int window = yatz_encoder_compute_delay(&p, h->i_thread_frames).window;
        // A negative depth becomes 0, and a depth of 60 with a window of 40 becomes 40.
        p.rc.i_rc_lookahead = std::min(std::max(lookahead, 0), std::min(250, window));
    }
    return 0;
}

// One record of the text, cut at its end; 0, or -1 after the message.
int parse_record(yatz_encoder* h, char* rec, int k, float res_factor, float bits_factor, int src_mbs,
                 double* aq_sum)
{
    yatz_ratecontrol* rc = h->rc;
    int in = 0, out = 0;
    // Both numbers index tables, so they are checked before anything is stored. The second scan
    // skips them with %*d, which sscanf does not count: 2 here and 12 there make the 14 a whole
    // record needs.
    int e = sscanf(rec, " in:%d out:%d ", &in, &out);
    if (in < 0 || in >= rc->num_entries)
    {
        yatz_log(h, YATZ_LOG_ERROR, "bad frame number (%d) at stats line %d\n", in, k);
        return -1;
    }
    if (out < 0 || out >= rc->num_entries)
    {
        yatz_log(h, YATZ_LOG_ERROR, "bad frame output number (%d) at stats line %d\n", out, k);
        return -1;
    }
    yatz_ratecontrol_entry* rce = &rc->entries[in];
    // entries lies in input order and this table in output order, both pointing at the same
    // records.
    rc->entries_by_output[out] = rce;
    rce->direct_choice = 0;
    char type = 0;
    long long duration = 0, cpb_duration = 0;
    float q = 0, aq = 0;
    e += sscanf(rec,
                " in:%*d out:%*d type:%c dur:%lld cpbdur:%lld q:%f aq:%f tex:%d mv:%d misc:%d imb:%d pmb:%d smb:%d "
                "d:%c",
                &type, &duration, &cpb_duration, &q, &aq, &rce->tex_bits, &rce->mv_bits, &rce->misc_bits,
                &rce->intra_mbs, &rce->inter_mbs, &rce->skip_mbs, &rce->direct_choice);
    rce->duration = duration;
    rce->cpb_duration = cpb_duration;
    bool damaged = false;
    // Values no pass writes: bit counts below 0, macroblock counts beyond
    // the first pass's frame, QPs outside the scale (or not a number).
    damaged |= !scale_bits(&rce->tex_bits, bits_factor);
    damaged |= !scale_bits(&rce->mv_bits, bits_factor);
    damaged |= !scale_bits(&rce->misc_bits, bits_factor);
    // Summed in 64 bits: three large counts could overflow an int and then pass as fewer than
    // src_mbs.
    const int64_t mbs = (int64_t)rce->intra_mbs + rce->inter_mbs + rce->skip_mbs;
    damaged |= rce->intra_mbs < 0 || rce->inter_mbs < 0 || rce->skip_mbs < 0 || mbs > src_mbs;
    // Written as negated ranges so that NaN, for which every comparison is false, counts as
    // damage.
    damaged |= !(q >= 0 && q <= kQpLimit) || !(aq >= 0 && aq <= kQpLimit);
    if (!damaged)
    {
        // Macroblock counts follow the picture area: at res_factor 4, 300 skipped macroblocks
        // become 1200. Each count is truncated by itself, so the three may add up to slightly less
        // than the picture.
        rce->intra_mbs = (int)((float)rce->intra_mbs * res_factor);
        rce->inter_mbs = (int)((float)rce->inter_mbs * res_factor);
        rce->skip_mbs = (int)((float)rce->skip_mbs * res_factor);
    }

    char* p = strstr(rec, "ref:");
    if (!p)
        damaged = true;
    else
    {
        p += 4;
        int count = 0;
        // With "ref:12 3 ;" p stands on 12, then on the space behind it, from where 3 is read,
        // then on the last space, where no number follows and the loop ends with 2 counts. Every
        // count needs a space after it, or the record is damaged.
        while (count < 16 && sscanf(p, " %d", &rce->ref_usage[count]) == 1)
        {
            p = strchr(p + 1, ' ');
            if (!p)
            {
                damaged = true;
                break;
            }
            count++;
        }
        rce->ref_usage_count = count;
    }
    // A denominator of -1 marks absent weights. Index 0 belongs to the first plane; index 1 serves
    // the second and third planes together.
    rce->weight_denoms[0] = rce->weight_denoms[1] = -1;
    // Searched from where the reference counts ended. A record without "ref:" left p null and is
    // already damaged.
    if (char* w = p ? strchr(p, 'w') : nullptr)
    {
        int16_t v[8];
        const int n = sscanf(w, "w:%hd,%hd,%hd,%hd,%hd,%hd,%hd,%hd", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                             &v[7]);
        // Three numbers weight the first plane alone and eight weight all three planes. Another
        // count drops the weights but does not damage the record.
        if (n == 3 || n == 8)
        {
            damaged |= !weight_ok(v[0], v[1], v[2]);
            rce->weight_denoms[0] = v[0];
            rce->weights[0][0] = v[1];
            rce->weights[0][1] = v[2];
        }
        if (n == 8)
        {
            damaged |= !weight_ok(v[3], v[4], v[5]) || !weight_ok(v[3], v[6], v[7]);
            rce->weight_denoms[1] = v[3];
            rce->weights[1][0] = v[4];
            rce->weights[1][1] = v[5];
            rce->weights[2][0] = v[6];
            rce->weights[2][1] = v[7];
        }
        else if (n != 3)
            rce->weight_denoms[0] = -1;
    }

    switch (type)
    {
    case 'b': rce->slice_type = YATZ_SLICE_TYPE_B, rce->frame_type = YATZ_TYPE_B, rce->is_reference = 0; break;
    case 'I': rce->slice_type = YATZ_SLICE_TYPE_I, rce->frame_type = YATZ_TYPE_IDR, rce->is_reference = 1; break;
    case 'i': rce->slice_type = YATZ_SLICE_TYPE_I, rce->frame_type = YATZ_TYPE_I, rce->is_reference = 1; break;
    case 'P': rce->slice_type = YATZ_SLICE_TYPE_P, rce->frame_type = YATZ_TYPE_P, rce->is_reference = 1; break;
    case 'B': rce->slice_type = YATZ_SLICE_TYPE_B, rce->frame_type = YATZ_TYPE_BREF, rce->is_reference = 1; break;
    default: e = -1; break;
    }
    if (e < 14 || damaged)
    {
        yatz_log(h, YATZ_LOG_ERROR, "statistics are damaged at line %d, parser out=%d\n", k, e);
        return -1;
    }
    // The file stores a QP while the plan works in qscale. The AQ sum is touched only here, so a
    // damaged record adds nothing to it.
    rce->first_pass_qscale = yatz_qp2qscale(q);
    *aq_sum += aq;
    return 0;
}

int write_all(FILE* f, const void* data, size_t size)
{
    // A null file counts as a failed write, so callers report it like a full disk.
    return f && fwrite(data, 1, size, f) == size ? 0 : -1;
}

// Each frame's records reach the file before its encode call returns, so
// that a full disk fails that call and not only the close, which cannot
// report it.
int flush(FILE* f)
{
    return f && fflush(f) == 0 ? 0 : -1;
}

// The final name of an output may be replaced only when it is missing or a
// regular file: a rename over a device node, a link or a pipe would put a
// regular file in its place.
bool replaceable(const char* name)
{
    struct stat st;
    // lstat looks at the name itself, so a link is seen as a link even when its target is missing.
    // An error other than a missing name refuses the replacement, as nothing is known about what
    // is there.
    if (lstat(name, &st))
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// Closes an output; renames it when neither output failed, every frame of
// the input was coded and it is a regular file. A regular file whose writing
// failed is incomplete and is removed.
void finalise(yatz_encoder* h, FILE** file, char** temp_name, const char* name, bool failed)
{
    // An output that was never opened has nothing to rename; yatz_ratecontrol_stats_close frees
    // its names.
    if (!*file)
        return;
    struct stat st;
    // Asked before fclose, while the descriptor still exists. When fstat itself fails the file is
    // taken as regular.
    const bool regular = fstat(fileno(*file), &st) < 0 || S_ISREG(st.st_mode);
    // fclose writes out what is still buffered, so it can fail even when the earlier writes
    // succeeded.
    const bool closed = fclose(*file) == 0;
    *file = nullptr;
    if (!closed && !failed)
        yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_end: stats file could not be written to\n");
    // num_entries is 0 in a pass that read no statistics, so its outputs are renamed after any
    // number of frames. A later pass stopped after 50 of 100 frames keeps its temporary file, and
    // the statistics under the final name stay as they were.
    if (regular && (failed || !closed))
        unlink(*temp_name);
    else if (closed && regular && h->i_frame >= h->rc->num_entries)
    {
        // Tested again although the open did so: the name may have come to hold something else
        // while the pass ran.
        if (!replaceable(name))
            yatz_log(h, YATZ_LOG_ERROR, "\"%s\" is not a regular file: the statistics stay in \"%s\"\n", name,
                     *temp_name);
        else if (rename(*temp_name, name))
            yatz_log(h, YATZ_LOG_ERROR, "failed to rename \"%s\" to \"%s\"\n", *temp_name, name);
    }
    yatz_free(*temp_name);
    *temp_name = nullptr;
}

} // namespace

// Cuts text in place, writing a zero byte behind the options line and each record, so the buffer
// must be writable and cannot be parsed twice. After a failure the tables may still be allocated;
// yatz_ratecontrol_stats_close frees them.
int yatz_ratecontrol_stats_parse(yatz_encoder* h, char* text)
{
    yatz_ratecontrol* rc = h->rc;
    yatz_param& p = h->param;
    char* line2 = strchr(text, '\n');
    if (strncmp(text, "#options:", 9) || !line2)
    {
        yatz_log(h, YATZ_LOG_ERROR, "options list in stats file not valid\n");
        return -1;
    }
    *line2++ = 0;
    int src_width, src_height;
    if (check_options(h, text, &src_width, &src_height) < 0)
        return -1;
    // In pixels for now: yatz_ratecontrol_mbtree_init needs them that way and then stores
    // macroblock counts in the same fields.
    if (p.rc.b_mbtree)
    {
        rc->mbtree_src_size[0] = src_width;
        rc->mbtree_src_size[1] = src_height;
    }
    const float res_factor = (float)((float)p.i_width * p.i_height) / (float)((float)src_width * src_height);
    // Bits grow more slowly than the area. A first pass at 960x540 read for 1920x1080 gives
    // res_factor 4 and bits_factor 4^0.7 = 2.64, so 10000 bits count as about 26400.
    const float bits_factor = powf(res_factor, 0.699999988f);
    // Interlaced coding works on pairs of macroblock rows, so an odd number is rounded up: 720
    // lines are 45 rows, counted as 46.
    const int src_mb_rows = interlaced_coding(p) ? (mbs_of(src_height) + 1) & ~1 : mbs_of(src_height);
    const int src_mbs = mbs_of(src_width) * src_mb_rows;

    // A record ends with ';', so the separators give the number of entries. The newline written
    // after each one starts the next record and is skipped by the leading space of parse_record's
    // format.
    int entries = 0;
    if (*line2)
        for (const char* s = line2; (s = strchr(s + 1, ';'));)
            entries++;
    if (!entries)
    {
        yatz_log(h, YATZ_LOG_ERROR, "empty stats file\n");
        return -1;
    }
    const int total = p.i_frame_total;
    // A total of 0 passes both tests. Should more frames than records arrive then,
    // yatz_macroblock_tree_read falls back to plain adaptive quantisation for them.
    if (total > 0 && total < entries)
        yatz_log(h, YATZ_LOG_WARNING, "2nd pass has fewer frames than 1st pass (%d vs %d)\n", total, entries);
    if (total > entries)
    {
        yatz_log(h, YATZ_LOG_ERROR, "2nd pass has more frames than 1st pass (%d vs %d)\n", total, entries);
        return -1;
    }
    if (entries > INT_MAX / (int)sizeof(yatz_ratecontrol_entry))
        return -1; // more records than one allocation holds
    rc->entries = (yatz_ratecontrol_entry*)yatz_malloc(entries * (int)sizeof(yatz_ratecontrol_entry));
    rc->entries_by_output = (yatz_ratecontrol_entry**)yatz_malloc(entries * (int)sizeof(yatz_ratecontrol_entry*));
    if (!rc->entries || !rc->entries_by_output)
        return -1;
    // Set once both tables exist, because it is the bound that parse_record and
    // yatz_macroblock_tree_read check their indices against.
    rc->num_entries = entries;
    memset((void*)rc->entries, 0, entries * sizeof(yatz_ratecontrol_entry));
    const float qscale20 = yatz_qp2qscale(20.0f + kBdOffset);
    // Every entry starts as a P frame at QP 20 without texture or motion bits, and output i points
    // at entry i. If the records name one frame twice and leave another out, the one left out
    // still has a type, a qscale and a valid pointer.
    for (int i = 0; i < entries; i++)
    {
        yatz_ratecontrol_entry* rce = &rc->entries[i];
        rce->slice_type = YATZ_SLICE_TYPE_P;
        rce->first_pass_qscale = rce->new_qscale = qscale20;
        rce->misc_bits = rc->frame_mbs + 10;
        rce->qp_used = 0;
        rc->entries_by_output[i] = rce;
    }

    double aq_sum = 0;
    char* rec = line2;
    for (int k = 0; k < entries; k++)
    {
        // Ended at its ';' so that the searches for "ref:" and 'w' in parse_record cannot run on
        // into the next record.
        char* next = strchr(rec, ';');
        if (next)
            *next++ = 0;
        if (parse_record(h, rec, k, res_factor, bits_factor, src_mbs, &aq_sum) < 0)
            return -1;
        rec = next ? next : rec + strlen(rec);
    }
    // The mean AQ QP, rounded to nearest (27.6 gives 28), becomes the initial QP of the picture
    // parameter set. The cap is needed because records may hold QPs up to kQpLimit. With
    // b_stitchable the value set earlier stays.
    if (!p.b_stitchable)
        h->pps->pic_init_qp = std::min((int)(aq_sum / entries + 0.5), kQpSpecMax);
    return 0;
}

int yatz_ratecontrol_stats_read(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const char* name = p.rc.psz_stat_in;
    // The statistics file first: when it is missing, the message names it,
    // not the MB-tree file beside it.
    char* text = yatz_slurp_file(name);
    if (!text)
    {
        yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_init: can't open stats file\n");
        return -1;
    }
    if (p.rc.b_mbtree)
    {
        char* mbtree_name = concat(name, ".mbtree");
        // Stays open after this call: yatz_macroblock_tree_read takes its records from it frame by
        // frame, and yatz_ratecontrol_stats_close closes it.
        rc->mbtree_in = mbtree_name ? fopen(mbtree_name, "rb") : nullptr;
        yatz_free(mbtree_name);
        if (!rc->mbtree_in)
        {
            yatz_free(text);
            yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_init: can't open mbtree stats file\n");
            return -1;
        }
    }
    // The text can go right after the parse, since the entries hold numbers copied out of it and
    // no pointers into it.
    const int ret = yatz_ratecontrol_stats_parse(h, text);
    yatz_free(text);
    return ret;
}

int yatz_ratecontrol_stats_open_outputs(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    const char* name = p.rc.psz_stat_out;
    // Refused before anything is written: what the names hold now is not
    // this encoder's to replace.
    const bool mbtree_out = p.rc.b_mbtree && !p.rc.b_stat_read;
    char* mbtree_name = mbtree_out ? concat(name, ".mbtree") : nullptr;
    for (const char* target : { name, (const char*)mbtree_name })
        if (target && !replaceable(target))
        {
            yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_init: \"%s\" is not a regular file and would be replaced\n",
                     target);
            yatz_free(mbtree_name);
            return -1;
        }
    yatz_free(mbtree_name);
    // Written under a temporary name that finalise renames at the end. A file already under the
    // final name, which may be the very one this pass reads, stays whole until then.
    rc->stats_out_temp_name = concat(name, ".temp");
    rc->stats_out = rc->stats_out_temp_name ? fopen(rc->stats_out_temp_name, "wb") : nullptr;
    if (!rc->stats_out)
    {
        yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_init: can't open stats file\n");
        return -1;
    }
    if (char* opts = yatz_param2string(&p, 1))
    {
        // The flush belongs to the test: fputs may only fill the buffer, and a full disk would
        // show up later.
        if (fputs("#options: ", rc->stats_out) < 0 || fputs(opts, rc->stats_out) < 0 ||
            fputc('\n', rc->stats_out) < 0 || flush(rc->stats_out) < 0)
        {
            // Nothing is coded into statistics that cannot be kept.
            yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_end: stats file could not be written to\n");
            // Remembered for the close, where finalise then removes the incomplete file instead of
            // renaming it.
            rc->stats_out_failed = 1;
            yatz_free(opts);
            return -1;
        }
        yatz_free(opts);
    }
    // A pass that reads statistics takes its MB-tree records from the earlier file and writes none
    // of its own.
    if (p.rc.b_mbtree && !p.rc.b_stat_read)
    {
        rc->mbtree_out_temp_name = concat(name, ".mbtree.temp");
        rc->mbtree_out_name = concat(name, ".mbtree");
        rc->mbtree_out = rc->mbtree_out_temp_name && rc->mbtree_out_name ? fopen(rc->mbtree_out_temp_name, "wb") : nullptr;
        if (!rc->mbtree_out)
        {
            yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_init: can't open mbtree stats file\n");
            return -1;
        }
    }
    return 0;
}

// Builds a triangle filter for one dimension: for each of dst_mbs positions a first source index
// and taps weights that sum to 1. Both arrays are handed to the caller's fields before the
// allocations are checked, so they are released with the rest after a failure.
int yatz_mbtree_filter_init(float src, float dst, int src_mbs, int dst_mbs, int* taps_out, float** coeffs, int** pos)
{
    // Shrinking needs a wider filter so that every source block counts: 120 to 80 blocks gives 1 +
    // 319 / 80 = 4 taps. At equal or growing size 3 are enough.
    const int taps = src > dst ? 1 + (2 * src_mbs + dst_mbs - 1) / dst_mbs : 3;
    const float inc = src / dst;
    const float dmul = inc > 1 ? dst / src : 1;
    // The middle of the first target block in source coordinates. Doubling the size has inc 0.5,
    // so the centres run -0.25, 0.25, 0.75 and so on.
    float centre = 0.5f * inc - 0.5f;
    *taps_out = taps;
    *coeffs = (float*)yatz_malloc(taps * dst_mbs * (int)sizeof(float));
    *pos = (int*)yatz_malloc(dst_mbs * (int)sizeof(int));
    if (!*coeffs || !*pos)
        return -1;
    for (int j = 0; j < dst_mbs; j++)
    {
        // May be negative at the left or top edge: 120 to 30 blocks has 9 taps and centre 1.5,
        // which gives -2. The reader clamps the indices, so no correction is made here.
        const int first = (int)((2 - taps) * 0.5f + centre);
        (*pos)[j] = first;
        float* c = *coeffs + j * taps;
        float sum = 0;
        for (int k = 0; k < taps; k++)
        {
            // The weight falls linearly with the distance from the centre. For centre 0.25 and
            // first 0 at double size the taps get 0.75, 0.25 and 0; dmul below 1 widens the
            // triangle when shrinking.
            c[k] = std::max(1.0f - fabsf((float)(first + k) - centre) * dmul, 0.0f);
            sum += c[k];
        }
        const float norm = 1.0f / sum;
        for (int k = 0; k < taps; k++)
            c[k] *= norm;
        centre += inc;
    }
    return 0;
}

int yatz_ratecontrol_mbtree_init(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    const yatz_param& p = h->param;
    // A pass that reads nothing has its own picture as source. When statistics were read,
    // yatz_ratecontrol_stats_parse has already set the size, so it must have run before.
    if (!p.rc.b_stat_read)
    {
        rc->mbtree_src_size[0] = p.i_width;
        rc->mbtree_src_size[1] = p.i_height;
    }
    // Copied because the fields are overwritten below. The filters are built from exact sizes:
    // 1080 lines are 67.5 blocks, not the 68 of the grid.
    const int src_px[2] = { rc->mbtree_src_size[0], rc->mbtree_src_size[1] };
    const int cur_px[2] = { p.i_width, p.i_height };
    int src[2] = { mbs_of(src_px[0]), mbs_of(src_px[1]) };
    int dst[2] = { mbs_of(cur_px[0]), mbs_of(cur_px[1]) };
    if (interlaced_coding(p))
    {
        src[1] = (src[1] + 1) & ~1;
        dst[1] = (dst[1] + 1) & ~1;
    }
    rc->mbtree_src_mbs = src[0] * src[1];
    // Both record buffers exist whenever records are read: a record of the
    // wrong type at the first position moves the reading to the second.
    for (uint16_t*& buffer : rc->mbtree_buffers)
    {
        buffer = (uint16_t*)yatz_malloc(rc->mbtree_src_mbs * (int)sizeof(uint16_t));
        if (!buffer)
            return -1;
    }
    // -1 means that no record is waiting in the buffers, so the first call of
    // yatz_macroblock_tree_read goes to the file.
    rc->mbtree_buffer_pos = -1;
    rc->mbtree_src_size[0] = src[0];
    rc->mbtree_src_size[1] = src[1];
    // Compared in macroblocks, not pixels: 1920x1080 and 1920x1088 share the grid of 120x68, so
    // their records fit without filtering.
    if (src[0] == dst[0] && src[1] == dst[1])
        return 0;
    rc->mbtree_rescale = 1;
    // The first buffer holds a record unpacked on the source grid. The second holds it after the
    // horizontal step, already at the new width but still with the old number of rows.
    rc->mbtree_scale_buffers[0] = (float*)yatz_malloc(src[0] * src[1] * (int)sizeof(float));
    rc->mbtree_scale_buffers[1] = (float*)yatz_malloc(dst[0] * src[1] * (int)sizeof(float));
    if (!rc->mbtree_scale_buffers[0] || !rc->mbtree_scale_buffers[1])
        return -1;
    for (int d = 0; d < 2; d++)
        if (yatz_mbtree_filter_init((float)src_px[d] / 16.0f, (float)cur_px[d] / 16.0f, src[d], dst[d],
                                    &rc->mbtree_filter_taps[d], &rc->mbtree_filter_coeffs[d],
                                    &rc->mbtree_filter_pos[d]) < 0)
            return -1;
    return 0;
}

int yatz_ratecontrol_stats_init(yatz_encoder* h)
{
    const yatz_param& p = h->param;
    // Reading comes first: it fills the entries that yatz_init_pass2 plans on, sets the source
    // size that yatz_ratecontrol_mbtree_init needs, and adopts settings before the options line is
    // written. The outputs follow the plan, so a plan that fails leaves no temporary files behind.
    if (p.rc.b_stat_read)
    {
        if (yatz_ratecontrol_stats_read(h) < 0)
            return -1;
        if (p.rc.i_method == YATZ_RC_ABR && yatz_init_pass2(h) < 0)
            return -1;
    }
    if (p.rc.b_stat_write && yatz_ratecontrol_stats_open_outputs(h) < 0)
        return -1;
    if (p.rc.b_mbtree && (p.rc.b_stat_read || p.rc.b_stat_write) && yatz_ratecontrol_mbtree_init(h) < 0)
        return -1;
    return 0;
}

int yatz_ratecontrol_stats_write_frame(yatz_encoder* h)
{
    // The files, their failure flags and the record buffer belong to the first thread's rate
    // control, whichever thread coded the frame. The frame's entry further down comes from this
    // thread's own.
    yatz_ratecontrol* rc0 = h->thread[0]->rc;
    const yatz_param& p = h->param;
    const yatz_frame_stats& st = h->stat_frame;
    const yatz_frame* fenc = h->fenc;
    const yatz_frame* fdec = h->fdec;
    const int t = h->sh.i_type;
    const char type = t == YATZ_SLICE_TYPE_I ? (fenc->i_poc == 0 ? 'I' : 'i')
                      : t == YATZ_SLICE_TYPE_P ? 'P'
                      : fdec->b_kept_as_ref    ? 'B'
                                               : 'b';
    char direct = '-';
    if (h->b_direct_auto_write)
    {
        // The frame's own scores decide; on a tie the totals of the stream do, and a second tie
        // writes '-'.
        int diff = st.i_direct_score[0] - st.i_direct_score[1];
        if (!diff)
            diff = h->stat.direct_score[0] - h->stat.direct_score[1];
        direct = diff > 0 ? 's' : diff < 0 ? 't' : '-';
    }
    // The fields, up to 16 reference counts and the weights stay far below this size, which lets
    // the code add snprintf's return value to n without checking for a cut line.
    char line[2048];
    int n = snprintf(line, sizeof(line),
                     "in:%d out:%d type:%c dur:%lld cpbdur:%lld q:%.2f aq:%.2f tex:%d mv:%d misc:%d imb:%d pmb:%d "
                     "smb:%d d:%c ref:",
                     fenc->i_frame, h->i_frame, type, (long long)fenc->i_duration, (long long)fenc->i_cpb_duration,
                     fdec->f_qp_avg_rc, fdec->f_qp_avg_aq, st.tex_bits, st.mv_bits, st.misc_bits, st.mb_count_i,
                     st.mb_count_p, st.mb_count_skip, direct);
    const yatz_ratecontrol_entry* e = h->rc->cur_entry;
    // Counts read from the earlier pass are handed on unchanged when there are at least two, so a
    // further pass sees the same usage; otherwise this pass's own counts are written.
    if (p.rc.b_stat_read && e && e->ref_usage_count > 1)
        for (int i = 0; i < e->ref_usage_count; i++)
            n += snprintf(line + n, sizeof(line) - n, "%d ", e->ref_usage[i]);
    else
        for (int i = 0; i < std::min(h->i_ref[0], 16); i++)
        {
            // Interlaced coding counts each field by itself, so reference 1 is the sum of counts 2
            // and 3.
            const int count =
                p.b_interlaced ? st.mb_count_ref[0][2 * i] + st.mb_count_ref[0][2 * i + 1] : st.mb_count_ref[0][i];
            n += snprintf(line + n, sizeof(line) - n, "%d ", count);
        }
    const yatz_weight* w = h->sh.weight[0];
    if (p.analyse.i_weightp > 0 && w[0].weight_kernels)
    {
        n += snprintf(line + n, sizeof(line) - n, "w:%d,%d,%d", w[0].log2_denom, w[0].scale, w[0].offset);
        // When either further plane is weighted both are written, which makes the eight numbers
        // parse_record accepts; the denominator of w[1] is given for the two.
        if (w[1].weight_kernels || w[2].weight_kernels)
            n += snprintf(line + n, sizeof(line) - n, ",%d,%d,%d,%d,%d ", w[1].log2_denom, w[1].scale, w[1].offset,
                          w[2].scale, w[2].offset);
        else
            n += snprintf(line + n, sizeof(line) - n, " ");
    }
    n += snprintf(line + n, sizeof(line) - n, ";\n");
    bool ok = write_all(rc0->stats_out, line, (size_t)n) == 0 && flush(rc0->stats_out) == 0;
    // Only ever set, not cleared: one lost line makes the statistics unusable as a whole, even if
    // later writes succeed.
    rc0->stats_out_failed |= !ok;
    // Records exist just for frames kept as reference, matching the is_reference test on the
    // reading side. One is a byte of slice type and then 16 bits per macroblock: 16321 bytes for
    // 8160 macroblocks.
    if (ok && p.rc.b_mbtree && fdec->b_kept_as_ref && !p.rc.b_stat_read)
    {
        const uint8_t slice_type = (uint8_t)t;
        // The buffer fits i_mb_count values because a pass that writes records reads none, so
        // yatz_ratecontrol_mbtree_init sized it from this pass's own picture.
        h->mc.mbtree_fix8_pack(rc0->mbtree_buffers[0], fenc->f_qp_offset, h->mb.i_mb_count);
        ok = write_all(rc0->mbtree_out, &slice_type, 1) == 0 &&
             write_all(rc0->mbtree_out, rc0->mbtree_buffers[0], (size_t)h->mb.i_mb_count * sizeof(uint16_t)) == 0 &&
             flush(rc0->mbtree_out) == 0;
        rc0->mbtree_out_failed |= !ok;
    }
    if (!ok)
    {
        yatz_log(h, YATZ_LOG_ERROR, "ratecontrol_end: stats file could not be written to\n");
        return -1;
    }
    return 0;
}

void yatz_ratecontrol_stats_close(yatz_encoder* h)
{
    yatz_ratecontrol* rc = h->rc;
    // The two files are one record of the pass: neither replaces an older
    // pair when the other failed.
    const bool failed = rc->stats_out_failed || rc->mbtree_out_failed;
    // Done before the entries are freed, as finalise compares the coded frames with num_entries.
    finalise(h, &rc->stats_out, &rc->stats_out_temp_name, h->param.rc.psz_stat_out, failed);
    finalise(h, &rc->mbtree_out, &rc->mbtree_out_temp_name, rc->mbtree_out_name, failed);
    // finalise clears the temporary name of each output it closed. What is left here belongs to
    // files whose opening failed.
    yatz_free(rc->stats_out_temp_name);
    yatz_free(rc->mbtree_out_temp_name);
    yatz_free(rc->mbtree_out_name);
    rc->stats_out_temp_name = rc->mbtree_out_temp_name = rc->mbtree_out_name = nullptr;
    if (rc->mbtree_in)
        fclose(rc->mbtree_in);
    rc->mbtree_in = nullptr;
    yatz_free(rc->entries);
    yatz_free(rc->entries_by_output);
    // Cleared along with the count, so that a repeated close does not free the tables twice.
    rc->entries = nullptr;
    rc->entries_by_output = nullptr;
    rc->num_entries = 0;
    for (int i = 0; i < 2; i++)
    {
        yatz_free(rc->mbtree_buffers[i]);
        yatz_free(rc->mbtree_scale_buffers[i]);
        yatz_free(rc->mbtree_filter_coeffs[i]);
        yatz_free(rc->mbtree_filter_pos[i]);
        rc->mbtree_buffers[i] = nullptr;
        rc->mbtree_scale_buffers[i] = nullptr;
        rc->mbtree_filter_coeffs[i] = nullptr;
        rc->mbtree_filter_pos[i] = nullptr;
    }
}

// Fills frame->f_qp_offset from the record of the earlier pass: 0, or -1 after the message.
// Records carry no frame number, so calls for reference frames have to follow the order of the
// file, apart from the one swap the two buffers allow.
int yatz_macroblock_tree_read(yatz_encoder* h, yatz_frame* frame, float* quant_offsets)
{
    yatz_ratecontrol* rc = h->rc;
    // Frames past the first pass's end (piped input longer than it) have no
    // record: they get plain adaptive quantisation.
    if (frame->i_frame < 0 || frame->i_frame >= rc->num_entries || !rc->entries[frame->i_frame].is_reference)
    {
        plain_aq(h, frame, quant_offsets);
        return 0;
    }
    const int expected = rc->entries[frame->i_frame].slice_type;
    // With a record still waiting from the previous call nothing is read, and that record is used
    // without comparing its type again.
    if (rc->mbtree_buffer_pos < 0)
    {
        uint8_t type;
        // Say the file holds P then B, and the B frame is asked for first. P goes into buffer 0
        // and does not match, B goes into buffer 1 and is used, and the position drops back to 0.
        // The next call, for P, takes buffer 0 and leaves -1.
        do
        {
            rc->mbtree_buffer_pos++;
            if (fread(&type, 1, 1, rc->mbtree_in) != 1 ||
                fread(rc->mbtree_buffers[rc->mbtree_buffer_pos], sizeof(uint16_t), (size_t)rc->mbtree_src_mbs,
                      rc->mbtree_in) != (size_t)rc->mbtree_src_mbs)
            {
                yatz_log(h, YATZ_LOG_ERROR, "Incomplete MB-tree stats file.\n");
                return -1;
            }
            // Two buffers allow one record to be passed over. A second mismatch means file and
            // frames have parted, and reading on would also run past the buffers.
            if (type != expected && rc->mbtree_buffer_pos == 1)
            {
                yatz_log(h, YATZ_LOG_ERROR, "MB-tree frametype %d doesn't match actual frametype %d.\n", type,
                         expected);
                return -1;
            }
        } while (type != expected);
    }
    uint16_t* record = rc->mbtree_buffers[rc->mbtree_buffer_pos];
    if (!rc->mbtree_rescale)
        h->mc.mbtree_fix8_unpack(frame->f_qp_offset, record, h->mb.i_mb_count);
    else
    {
        const int src_w = rc->mbtree_src_size[0], src_h = rc->mbtree_src_size[1];
        const int dst_w = h->mb.i_mb_width, dst_h = h->mb.i_mb_height;
        float* in = rc->mbtree_scale_buffers[0];
        float* mid = rc->mbtree_scale_buffers[1];
        h->mc.mbtree_fix8_unpack(in, record, rc->mbtree_src_mbs);
        const int tx = rc->mbtree_filter_taps[0], ty = rc->mbtree_filter_taps[1];
        // Width first, over all source rows, then height from the result. Indices beyond an edge
        // are clamped, so the outermost block is repeated there: first -2 reads block 0 for k = 0,
        // 1 and 2.
        for (int y = 0; y < src_h; y++)
            for (int x = 0; x < dst_w; x++)
            {
                const float* c = rc->mbtree_filter_coeffs[0] + x * tx;
                const int first = rc->mbtree_filter_pos[0][x];
                float sum = 0;
                for (int k = 0; k < tx; k++)
                    sum += in[y * src_w + std::min(std::max(first + k, 0), src_w - 1)] * c[k];
                mid[y * dst_w + x] = sum;
            }
        for (int x = 0; x < dst_w; x++)
            for (int y = 0; y < dst_h; y++)
            {
                const float* c = rc->mbtree_filter_coeffs[1] + y * ty;
                const int first = rc->mbtree_filter_pos[1][y];
                float sum = 0;
                for (int k = 0; k < ty; k++)
                    sum += mid[std::min(std::max(first + k, 0), src_h - 1) * dst_w + x] * c[k];
                frame->f_qp_offset[y * h->mb.i_mb_width + x] = sum;
            }
    }
    // The factors are derived from the offsets just filled in, so this comes after both the direct
    // and the rescaled path.
    if (h->frames.b_have_lowres)
        for (int i = 0; i < h->mb.i_mb_count; i++)
            frame->i_inv_qscale_factor[i] = yatz_exp2fix8(frame->f_qp_offset[i]);
    // Releases the record used: from 1 back to the one still waiting in buffer 0, or from 0 to -1,
    // which makes the next call read the file.
    rc->mbtree_buffer_pos--;
    return 0;
}
