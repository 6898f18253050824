// Encoder control: opening and closing an encoder, the settings read back
// from it, the steps of opening that stand on their own and the
// end-of-encode report.
#include "yatz/encoder/encoder.h"

#include "yatz/common/macroblock.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/frameend.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/common/threadpool.h"
#include "yatz/common/cabac.h"
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/lookahead.h"
#include "yatz/encoder/rdo.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/validate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

// Builds an encoder context from the caller's settings, hands out its stream headers, and at the
// end logs its statistics and tears it down. Opening copies the settings into a zeroed context,
// then builds parameter sets, function tables, pools and thread contexts in an order where later
// steps copy or read what earlier ones filled in. The context returned to the caller is thread[0],
// and the other contexts start as flat copies of it. Closing stops the threads, prints the report
// from h->stat and frees the memory, and a failed open goes through the same stop and free
// helpers.
int yatz_encoder_headers(yatz_encoder* h, yatz_nal** pp_nal, int* pi_nal)
{
    enum { NAL_SEI = 6, NAL_SPS = 7, NAL_PPS = 8 };
    // The NAL list and the bit writer start over at the front of this context's own output buffer,
    // so what was there before is overwritten.
    h->out.i_nal = 0;
    bs_start(&h->out_bs, h->out.p_bitstream, h->out.i_bitstream);

    // The SPS goes first because the PPS refers to it. The 3 marks both as reference NALs, as
    // H.264 asks for parameter sets, while the SEI must carry 0.
    yatz_nal_start(h, NAL_SPS, 3);
    yatz_sps_write(&h->out_bs, h->sps);
    if (yatz_nal_end(h))
        return -1;
    yatz_nal_start(h, NAL_PPS, 3);
    yatz_pps_write(&h->out_bs, h->sps, h->pps);
    if (yatz_nal_end(h))
        return -1;
    yatz_nal_start(h, NAL_SEI, 0);
    if (yatz_sei_version_write(h, &h->out_bs) < 0 || yatz_nal_end(h))
        return -1;

    // Only now are all three units closed, so they can be packed in one go. The result is the byte
    // count returned to the caller.
    const int size = yatz_encoder_encapsulate_nals(h, 0);
    if (size < 0)
        return -1;
    *pi_nal = h->out.i_nal;
    *pp_nal = h->out.nal;
    // Only the count is reset. The caller keeps a pointer to the list itself, which stays
    // meaningful until this context starts writing NALs again.
    h->out.i_nal = 0;
    return size;
}

// Start-up hook that encoder_build gives to the coding pool, with the opened context as its
// argument. The lookahead pool gets no such hook and keeps its priority.
void yatz_encoder_thread_init(void* arg)
{
    // Behind a lookahead thread of its own, coding yields to the lookahead.
    const yatz_encoder* h = (const yatz_encoder*)arg;
    if (h->param.i_sync_lookahead)
    {
        // On Linux nice acts on the calling thread alone, so this lowers the pool thread that runs
        // the hook and not the application's own threads.
        [[maybe_unused]] const int priority = nice(10); // one that cannot change is no failure
    }
}

// The settings of the context that takes the next picture: reconfiguration
// reaches it first.
void yatz_encoder_parameters(yatz_encoder* h, yatz_param* param)
{
    // This is a flat copy: the text settings arrive as pointers to strings the encoder holds, not
    // as new strings for the caller to free.
    memcpy(param, &h->thread[h->i_thread_phase]->param, sizeof(yatz_param));
}

// Swaps each text setting for a heap copy and notes the copy in owned_text. It stops at the first
// failure with -1: the copies made so far are in owned_text for yatz_encoder_free_texts, while the
// later settings still point at the caller's strings, so the context must not be used further.
int yatz_encoder_copy_texts(yatz_encoder* h)
{
    yatz_param& p = h->param;
    // The loop dereferences every entry up to YATZ_OWNED_TEXTS, so a new text setting has to be
    // added here and counted there together.
    char** const texts[YATZ_OWNED_TEXTS] = { &p.psz_cqmfile, &p.psz_dump_yuv, &p.psz_opencl_clbin,
                                             &p.rc.psz_zones, &p.rc.psz_stat_out, &p.rc.psz_stat_in };
    for (int i = 0; i < YATZ_OWNED_TEXTS; i++)
    {
        if (!*texts[i])
            continue;
        const size_t len = strlen(*texts[i]);
        // yatz_malloc takes an int, so the length must leave room for the terminating zero:
        // 2147483646 characters still give a size of 2147483647, one more is refused like a failed
        // allocation.
        char* copy = len < (size_t)INT32_MAX ? (char*)yatz_malloc((int)len + 1) : nullptr;
        if (!copy)
            return -1;
        memcpy(copy, *texts[i], len + 1);
        // Ownership is recorded apart from the setting, so freeing does not depend on what the
        // setting points to later.
        h->owned_text[i] = copy;
        *texts[i] = copy;
    }
    return 0;
}

// Works from owned_text alone, where a setting that was not given has a null entry. The settings
// themselves keep their old pointers, so nothing may read them afterwards.
void yatz_encoder_free_texts(yatz_encoder* h)
{
    for (char*& text : h->owned_text)
    {
        yatz_free(text);
        text = nullptr;
    }
}

// Estimates the largest coded picture as four bytes per luma pixel, shrunk by 5% for each QP step.
// For 1920x1080 at factor 1 that is 8294400 bytes for the bitstream and 12441668 for the packed
// NALs. On failure neither output is written.
int yatz_encoder_buffer_sizes(yatz_encoder* h, int* bitstream_size, int* nal_buffer_size)
{
    const yatz_param& p = h->param;
    // ABR can go down to the minimum QP, so that one sets the bound. Otherwise the given QP does,
    // raised by the I-frame ratio when it is above 1: QP 20 with a ratio of 1.4 gives about 0.358
    // * 1.4 = 0.50.
    const double factor = p.rc.i_method == YATZ_RC_ABR ? pow(0.95, p.rc.i_qpmin)
                                                       : pow(0.95, p.rc.i_qp) * std::max(1.0f, p.rc.f_ipratio);
    const double worst = (double)p.i_width * p.i_height * 4 * factor;
    // The floor keeps small pictures and high QPs from getting a tiny buffer: 640x360 at factor 1
    // would come to 921600 bytes and is raised to 1000000.
    const int64_t bitstream = std::max((int64_t)1000000, (int64_t)worst);
    // Escaping can add one byte to every two payload bytes, so the packed form may grow by half.
    // The sum is kept in 64 bits so that the check below sees the true value.
    const int64_t nal = bitstream * 3 / 2 + 68;
    // The packed size is the larger of the two, so once it fits an int the bitstream size does as
    // well.
    if (nal > INT32_MAX)
    {
        yatz_log(h, YATZ_LOG_ERROR, "output buffer of %" PRId64 " bytes is too large for %dx%d\n", nal, p.i_width,
                 p.i_height);
        return -1;
    }
    *bitstream_size = (int)bitstream;
    *nal_buffer_size = (int)nal;
    return 0;
}

// Brings the frame rate and the timebase to lowest terms in the settings themselves, so that the
// parameter sets and the durations computed later in encoder_build use the reduced values.
int yatz_encoder_init_timebase(yatz_encoder* h)
{
    yatz_param& p = h->param;
    yatz_reduce_fraction(&p.i_fps_num, &p.i_fps_den);
    yatz_reduce_fraction(&p.i_timebase_num, &p.i_timebase_den);
    // The limit is tested after the reduction, so a large fraction may still pass: 2/4294967294
    // becomes 1/2147483647, which is just allowed.
    if (p.i_timebase_den > (uint32_t)INT32_MAX)
    {
        yatz_log(h, YATZ_LOG_ERROR, "Effective timebase denominator %u exceeds H.264 maximum\n", p.i_timebase_den);
        return -1;
    }
    return 0;
}

void yatz_encoder_init_sar(yatz_encoder* h)
{
    yatz_encoder_set_sar(h, h->param.vui.i_sar_width, h->param.vui.i_sar_height, 0);
}

// Builds one line out of the CPU name table, leaving out names that a later instruction set
// already implies. encoder_build calls it after init_function_tables has narrowed the mask, so the
// line shows what the tables were built for.
void yatz_encoder_log_cpu(yatz_encoder* h)
{
    const uint32_t cpu = h->param.cpu;
    char line[1024] = "using cpu capabilities:";
    size_t len = strlen(line);
    // The table ends at an entry whose flags are zero.
    for (int i = 0; yatz_cpu_names[i].flags; i++)
    {
        const char* name = yatz_cpu_names[i].name;
        const uint32_t flags = yatz_cpu_names[i].flags;
        // Each test drops a name covered by a stronger one, for example SSE when SSE2 is present.
        // SSE3 is shown only on a processor without SSSE3 that has the 64-byte cache line flag.
        if ((!strcmp(name, "SSE") && (cpu & YATZ_CPU_SSE2)) ||
            (!strcmp(name, "SSE2") && (cpu & (YATZ_CPU_SSE2_IS_FAST | YATZ_CPU_SSE2_IS_SLOW))) ||
            (!strcmp(name, "SSE3") && ((cpu & YATZ_CPU_SSSE3) || !(cpu & YATZ_CPU_CACHELINE_64))) ||
            (!strcmp(name, "SSE4.1") && (cpu & YATZ_CPU_SSE42)) || (!strcmp(name, "LZCNT") && (cpu & YATZ_CPU_BMI1)) ||
            (!strcmp(name, "BMI1") && (cpu & YATZ_CPU_BMI2)) || (!strcmp(name, "FMA4") && (cpu & YATZ_CPU_FMA3)))
            continue;
        // An entry needs all of its bits set. Neighbours with equal flags are two names for one
        // thing, and only the first is printed.
        if ((cpu & flags) == flags && (i == 0 || flags != yatz_cpu_names[i - 1].flags))
            len += snprintf(line + len, sizeof(line) - len, " %s", name);
    }
    // With an empty mask no entry matched above, so len still marks the end of the heading.
    if (!cpu)
        snprintf(line + len, sizeof(line) - len, " none!");
    yatz_log(h, YATZ_LOG_INFO, "%s\n", line);
}

void yatz_encoder_log_profile(yatz_encoder* h)
{
    const yatz_sps* sps = h->sps;
    // This flag has two readings: with the High 10 and higher profiles it means intra only, with
    // Baseline and Main it helps to signal level 1b below.
    const int intra = sps->constraint_set3;
    const char* profile;
    switch (sps->profile_idc)
    {
    case 66: profile = "Constrained Baseline"; break;
    case 77: profile = "Main"; break;
    case 100: profile = "High"; break;
    case 110: profile = intra ? "High 10 Intra" : "High 10"; break;
    case 122: profile = intra ? "High 4:2:2 Intra" : "High 4:2:2"; break;
    default: profile = intra ? "High 4:4:4 Intra" : "High 4:4:4 Predictive"; break;
    }
    char level[24];
    // The level is stored times ten: 41 becomes "4.1" and 9 becomes "0.9", which the next test
    // replaces.
    snprintf(level, sizeof(level), "%d.%d", sps->level_idc / 10, sps->level_idc % 10);
    level[3] = 0; // at most three characters
    // Level 1b has two codings: level_idc 9, or level_idc 11 with constraint_set3 in Baseline and
    // Main. Without this test the second would be logged as 1.1.
    if (sps->level_idc == 9 || (sps->level_idc == 11 && intra && (sps->profile_idc == 66 || sps->profile_idc == 77)))
        strcpy(level, "1b");
    if (sps->profile_idc < 110)
        yatz_log(h, YATZ_LOG_INFO, "profile %s, level %s\n", profile, level);
    else
    {
        // Indexed by chroma_format_idc. Profiles under 110 are 8-bit, so chroma format and depth
        // are logged only from High 10 upwards.
        static const char* const formats[] = { "4:0:0", "4:2:0", "4:2:2", "4:4:4" };
        yatz_log(h, YATZ_LOG_INFO, "profile %s, level %s, %s %d-bit\n", profile, level,
                 formats[sps->chroma_format_idc & 3], YATZ_BIT_DEPTH);
    }
}

namespace {

// PSNR of a squared error over n samples; 100 for no error.
double psnr(double ssd, double samples)
{
    const double peak = (double)YATZ_PIXEL_MAX * YATZ_PIXEL_MAX;
    // The mean error is taken relative to the squared peak. At 8 bits an average squared error of
    // 1 gives 1/65025, or about 48.13 dB.
    const double mse = ssd / (peak * samples);
    // The cut at 1e-10 is where the formula itself reaches 100 dB, so there is no jump, and the
    // logarithm of zero is never taken.
    return mse <= 1e-10 ? 100 : -10.0 * log10(mse);
}

// Partition size class of each partition type: 16x16 0, 16x8 1, 8x16 2,
// 8x8 3, 8x4 4, 4x8 5, 4x4 6.
const uint8_t partition_size_class[17] = { 6, 4, 5, 3, 6, 4, 5, 3, 6, 4, 5, 3, 3, 3, 1, 2, 0 };

} // namespace

// Logs the totals in h->stat, first by slice type and then over the whole encode, skipping
// sections with no data. It must run once per encoder: the B section folds direct 8x8 blocks into
// the stored direct count, and a second run would add them again.
void yatz_encoder_print_report(yatz_encoder* h)
{
    yatz_encoder_stats& st = h->stat;
    const yatz_param& p = h->param;
    const int64_t mbs = h->mb.i_mb_count;
    const int64_t wh = (int64_t)p.i_width * p.i_height;
    // Luma plus two chroma planes. In 4:2:0 both shifts are 1, so 1920x1080 has 2073600 + 2 *
    // 518400 = 3110400 samples; 4:2:2 doubles the luma count and 4:4:4 triples it.
    const double frame_samples = (double)(wh + 2 * (wh >> (h->mb.chroma_h_shift + h->mb.chroma_v_shift)));
    // The PCM column appears in all the macroblock lines or in none, depending on whether any
    // slice type used PCM.
    const int pcm = st.mb_count[YATZ_SLICE_TYPE_I][YATZ_I_PCM] || st.mb_count[YATZ_SLICE_TYPE_P][YATZ_I_PCM] ||
                    st.mb_count[YATZ_SLICE_TYPE_B][YATZ_I_PCM];
    static const int order[3] = { YATZ_SLICE_TYPE_I, YATZ_SLICE_TYPE_P, YATZ_SLICE_TYPE_B };
    // Indexed by the slice type's value, not by print order, so it has to follow the numbering of
    // the slice type constants.
    static const char letter[3] = { 'P', 'B', 'I' };

    for (int t : order)
    {
        const int c = st.frame_count[t];
        if (!c)
            continue;
        // The quality sums are divided by total duration, which makes them means over time,
        // whereas QP and size are means per picture. Global PSNR comes from the summed squared
        // error, not from averaging the pictures' PSNR.
        const double d = st.duration_sum[t];
        if (p.analyse.b_psnr)
            yatz_log(h, YATZ_LOG_INFO,
                     "frame %c:%-5d Avg QP:%5.2f  size:%6.0f  PSNR Mean Y:%5.2f U:%5.2f V:%5.2f Avg:%5.2f Global:%5.2f\n",
                     letter[t], c, st.qp_sum[t] / c, (double)st.frame_size[t] / c, st.psnr_sum[t][0] / d,
                     st.psnr_sum[t][1] / d, st.psnr_sum[t][2] / d, st.psnr_avg_sum[t] / d,
                     psnr(st.ssd_sum[t], d * frame_samples));
        else
            yatz_log(h, YATZ_LOG_INFO, "frame %c:%-5d Avg QP:%5.2f  size:%6.0f\n", letter[t], c, st.qp_sum[t] / c,
                     (double)st.frame_size[t] / c);
    }

    // Gives the share of pictures in runs of each length. A run of i B-frames counts as i + 1
    // pictures because the non-B picture belongs to it: 10 runs of 0 and 10 runs of 2 weigh 10 and
    // 30, printed as 25%, 0% and 75%.
    if (p.i_bframes && st.frame_count[YATZ_SLICE_TYPE_B])
    {
        char text[17 * 8 + 1] = "";
        int64_t den = 0;
        for (int i = 0; i <= p.i_bframes; i++)
            den += (int64_t)(i + 1) * st.consecutive_bframes[i];
        size_t len = 0;
        for (int i = 0; i <= p.i_bframes; i++)
            len += snprintf(text + len, sizeof(text) - len, " %4.1f%%",
                            100.0 * (i + 1) * st.consecutive_bframes[i] / den);
        yatz_log(h, YATZ_LOG_INFO, "consecutive B-frames:%s\n", text);
    }

    // Folds the seventeen partition types into seven sizes per list. Direct 8x8 blocks are left
    // out here because the B section counts them as direct.
    int64_t size_class[2][7] = {};
    for (int list = 0; list < 2; list++)
        for (int i = 0; i < 17; i++)
            if (i != YATZ_D_DIRECT_8x8)
                size_class[list][partition_size_class[i]] += st.mb_partition[list][i];

    // Formats the intra share of one slice type. n is one percent of that type's macroblocks, so a
    // plain division gives a percentage: 10 pictures of 8160 macroblocks make n = 816, and 4080
    // macroblocks print as 5.0%. Callers check that the type has pictures, else n would be zero.
    auto intra_part = [&](char* out, size_t size, int t) {
        const double n = (double)st.frame_count[t] * mbs / 100.0;
        const int64_t* m = st.mb_count[t];
        int len = snprintf(out, size, "I16..4%s: %4.1f%% %4.1f%% %4.1f%%", pcm ? "..PCM" : "", m[YATZ_I_16x16] / n,
                           m[YATZ_I_8x8] / n, m[YATZ_I_4x4] / n);
        if (pcm)
            snprintf(out + len, size - len, " %4.1f%%", m[YATZ_I_PCM] / n);
    };
    char buf[256], intra[96];
    if (st.frame_count[YATZ_SLICE_TYPE_I])
    {
        intra_part(intra, sizeof(intra), YATZ_SLICE_TYPE_I);
        yatz_log(h, YATZ_LOG_INFO, "mb I  %s\n", intra);
    }
    if (st.frame_count[YATZ_SLICE_TYPE_P])
    {
        const int t = YATZ_SLICE_TYPE_P;
        const double n = (double)st.frame_count[t] * mbs / 100.0;
        // Partition counts are in quarters of a macroblock, hence the division by 4 * n below,
        // while skip is counted in whole macroblocks.
        const int64_t* sc = size_class[0];
        intra_part(intra, sizeof(intra), t);
        yatz_log(h, YATZ_LOG_INFO, "mb P  %s  P16..4: %4.1f%% %4.1f%% %4.1f%% %4.1f%% %4.1f%%    skip:%4.1f%%\n", intra,
                 sc[0] / (4 * n), (sc[1] + sc[2]) / (4 * n), sc[3] / (4 * n), (sc[4] + sc[5]) / (4 * n),
                 sc[6] / (4 * n), st.mb_count[t][YATZ_P_SKIP] / n);
    }
    if (st.frame_count[YATZ_SLICE_TYPE_B])
    {
        const int t = YATZ_SLICE_TYPE_B;
        const double n = (double)st.frame_count[t] * mbs / 100.0;
        // Tallies prediction direction in quarters of a macroblock. Each half of a macroblock adds
        // 2, so a 16x16 block from list 0 adds 4 to L0, and one with a list 0 half and a
        // bidirectional half adds 2 to L0 and 2 to BI.
        int64_t lists[3] = {}; // L0, L1, BI
        for (int type = 0; type <= YATZ_B_BI_BI; type++)
            for (int half = 0; half < 2; half++)
            {
                const int l0 = yatz_mb_type_list_table[type][0][half], l1 = yatz_mb_type_list_table[type][1][half];
                // Types for which the table names no list add nothing here. Sub-partitions are
                // added from their own counts after the loop.
                if (l0 || l1)
                    lists[l0 && l1 ? 2 : l1 ? 1 : 0] += 2 * st.mb_count[t][type];
            }
        lists[0] += st.mb_partition[1][YATZ_D_L0_8x8];
        lists[1] += st.mb_partition[1][YATZ_D_L1_8x8];
        lists[2] += st.mb_partition[1][YATZ_D_BI_8x8];
        // Four direct 8x8 blocks make one macroblock, rounded to nearest: 10 blocks count as 3.
        // This changes h->stat and has to come before the direct share is printed.
        st.mb_count[t][YATZ_B_DIRECT] += (st.mb_partition[1][YATZ_D_DIRECT_8x8] + 2) / 4;
        const int64_t* sc = size_class[1];
        intra_part(intra, sizeof(intra), t);
        int len = snprintf(buf, sizeof(buf), "%s  B16..8: %4.1f%% %4.1f%% %4.1f%%  direct:%4.1f%%  skip:%4.1f%%", intra,
                           sc[0] / (4 * n), (sc[1] + sc[2]) / (4 * n), sc[3] / (4 * n),
                           st.mb_count[t][YATZ_B_DIRECT] / n, st.mb_count[t][YATZ_B_SKIP] / n);
        const int64_t total = lists[0] + lists[1] + lists[2];
        // With nothing but intra, skip and direct blocks there is no direction to share out, and
        // the division would be by zero.
        if (total)
            snprintf(buf + len, sizeof(buf) - len, "  L0:%4.1f%% L1:%4.1f%% BI:%4.1f%%", lists[0] / (total / 100.0),
                     lists[1] / (total / 100.0), lists[2] / (total / 100.0));
        yatz_log(h, YATZ_LOG_INFO, "mb B  %s\n", buf);
    }

    if (h->rc)
        yatz_ratecontrol_summary(h);

    const int frames = st.frame_count[0] + st.frame_count[1] + st.frame_count[2];
    // Everything below divides by picture counts or durations, so an encoder closed without a
    // coded picture ends its report here.
    if (!frames)
        return;
    // intra_mbs leaves PCM out and all_intra includes it. The first is the base for the field and
    // transform shares, the second for the coded-block shares.
    int64_t i8 = 0, intra_mbs = 0, all_intra = 0, skip = 0;
    double duration = 0, bytes = 0;
    for (int t = 0; t < 3; t++)
    {
        i8 += st.mb_count[t][YATZ_I_8x8];
        intra_mbs += st.mb_count[t][YATZ_I_8x8] + st.mb_count[t][YATZ_I_4x4] + st.mb_count[t][YATZ_I_16x16];
        all_intra += st.mb_count[t][YATZ_I_8x8] + st.mb_count[t][YATZ_I_4x4] + st.mb_count[t][YATZ_I_16x16] +
                     st.mb_count[t][YATZ_I_PCM];
        skip += st.mb_count[t][YATZ_P_SKIP] + st.mb_count[t][YATZ_B_SKIP];
        duration += st.duration_sum[t];
        bytes += (double)st.frame_size[t];
    }
    const int64_t total = frames * mbs;
    const int64_t inter = total - skip - intra_mbs;
    // Bytes per second divided by 125 is kilobits per second: 1250000 bytes over 10 seconds give
    // 1000 kb/s.
    const float kbps = (float)(bytes / duration / 125.0);

    // mb_field holds field macroblocks as intra, inter and skip, in that order. The inter and skip
    // parts are left out when there are no such macroblocks.
    if (p.b_interlaced)
    {
        char text[64] = "";
        int len = 0;
        if (inter)
            len += snprintf(text + len, sizeof(text) - len, " inter:%.1f%%", 100.0 * st.mb_field[1] / inter);
        if (skip)
            snprintf(text + len, sizeof(text) - len, " skip:%.1f%%", 100.0 * st.mb_field[2] / skip);
        yatz_log(h, YATZ_LOG_INFO, "field mbs: intra: %.1f%%%s\n", 100.0 * st.mb_field[0] / intra_mbs, text);
    }
    // On the intra side the I_8x8 macroblocks are the ones with the 8x8 transform. On the inter
    // side entry 1 is taken as a share of entry 0.
    if (h->pps->transform_8x8_mode)
    {
        char text[32] = "";
        if (st.mb_count_8x8dct[0])
            snprintf(text, sizeof(text), " inter:%.1f%%", 100.0 * st.mb_count_8x8dct[1] / st.mb_count_8x8dct[0]);
        yatz_log(h, YATZ_LOG_INFO, "8x8 transform intra:%.1f%%%s\n", 100.0 * i8 / intra_mbs, text);
    }
    const int b_frames = st.frame_count[YATZ_SLICE_TYPE_B];
    // Entry 0 counts temporal and entry 1 spatial direct. The line is of interest only when the
    // mode was chosen automatically or both modes occurred.
    if ((p.analyse.i_direct == YATZ_DIRECT_PRED_AUTO || (st.direct_frames[0] && st.direct_frames[1])) && b_frames)
        yatz_log(h, YATZ_LOG_INFO, "direct mvs  spatial:%.1f%% temporal:%.1f%%\n", 100.0 * st.direct_frames[1] / b_frames,
                 100.0 * st.direct_frames[0] / b_frames);

    {
        const bool chroma444 = h->sps->chroma_format_idc == 3;
        // Blocks counted per macroblock for chroma: four in 4:4:4, where chroma is coded like
        // luma, otherwise one. Luma always has four, so 200 coded blocks in 100 macroblocks are
        // 50%.
        const int z = chroma444 ? 4 : 1;
        char text[96] = "";
        // Even entries of mb_cbp are intra and odd ones inter. The inter base is every macroblock
        // that is not intra, skipped ones included.
        if (total != all_intra)
        {
            const double n = (double)(total - all_intra);
            snprintf(text, sizeof(text), " inter: %.1f%% %.1f%% %.1f%%", 100.0 * st.mb_cbp[1] / (n * 4),
                     100.0 * st.mb_cbp[3] / (n * z), 100.0 * st.mb_cbp[5] / (n * z));
        }
        const double n = (double)all_intra;
        yatz_log(h, YATZ_LOG_INFO, "coded y,%s,%s intra: %.1f%% %.1f%% %.1f%%%s\n", chroma444 ? "u" : "uvDC",
                 chroma444 ? "v" : "uvAC", 100.0 * st.mb_cbp[0] / (n * 4), 100.0 * st.mb_cbp[2] / (n * z),
                 100.0 * st.mb_cbp[4] / (n * z), text);

        // The seven stored modes are folded by the lookup tables into the four that are named in
        // the output. The order differs: luma is v, h, dc, p and chroma is dc, h, v, p.
        int64_t i16[4] = {}, ic[4] = {};
        for (int m = 0; m < 7; m++)
        {
            i16[yatz_mb_pred_mode16x16_fix[m]] += st.mb_pred_mode[0][m];
            ic[yatz_mb_chroma_pred_mode_fix[m]] += st.mb_pred_mode[3][m];
        }
        const double s16 = (double)(i16[0] + i16[1] + i16[2] + i16[3]);
        if (s16)
            yatz_log(h, YATZ_LOG_INFO, "i16 v,h,dc,p: %2.0f%% %2.0f%% %2.0f%% %2.0f%%\n", 100.0 * i16[0] / s16,
                     100.0 * i16[1] / s16, 100.0 * i16[2] / s16, 100.0 * i16[3] / s16);
        // Row 1 holds the 8x8 modes and row 2 the 4x4 modes. The table is shifted by one, so
        // stored mode m is found at m + 1, and twelve stored modes fold into nine.
        for (int k = 1; k <= 2; k++)
        {
            int64_t fold[9] = {};
            for (int m = 0; m < 12; m++)
                fold[yatz_mb_pred_mode4x4_fix[m + 1]] += st.mb_pred_mode[k][m];
            double s = 0;
            for (int64_t v : fold)
                s += (double)v;
            if (s)
                yatz_log(h, YATZ_LOG_INFO,
                         "i%d v,h,dc,ddl,ddr,vr,hd,vl,hu: %2.0f%% %2.0f%% %2.0f%% %2.0f%% %2.0f%% %2.0f%% %2.0f%% %2.0f%% "
                         "%2.0f%%\n",
                         k == 1 ? 8 : 4, 100.0 * fold[0] / s, 100.0 * fold[1] / s, 100.0 * fold[2] / s,
                         100.0 * fold[3] / s, 100.0 * fold[4] / s, 100.0 * fold[5] / s, 100.0 * fold[6] / s,
                         100.0 * fold[7] / s, 100.0 * fold[8] / s);
        }
        const double sc = (double)(ic[0] + ic[1] + ic[2] + ic[3]);
        // In 4:4:4 the chroma planes follow the luma prediction, so there is no separate chroma
        // mode to report.
        if (sc && !chroma444)
            yatz_log(h, YATZ_LOG_INFO, "i8c dc,h,v,p: %2.0f%% %2.0f%% %2.0f%% %2.0f%%\n", 100.0 * ic[0] / sc,
                     100.0 * ic[1] / sc, 100.0 * ic[2] / sc, 100.0 * ic[3] / sc);
    }

    if (p.analyse.i_weightp > 0 && st.frame_count[YATZ_SLICE_TYPE_P])
        yatz_log(h, YATZ_LOG_INFO, "Weighted P-Frames: Y:%.1f%% UV:%.1f%%\n",
                 100.0 * st.weighted_p_frames[0] / st.frame_count[YATZ_SLICE_TYPE_P],
                 100.0 * st.weighted_p_frames[1] / st.frame_count[YATZ_SLICE_TYPE_P]);

    // Prints how often each reference index was used, up to the highest one in use. Counts of 60,
    // 0 and 20 give k = 2 and den = 80, printed as 75%, 0% and 25%.
    for (int list = 0; list < 2; list++)
        for (int kind = 0; kind < 2; kind++)
        {
            const int64_t* count = st.mb_count_ref[kind][list];
            int64_t den = 0;
            int k = 0;
            for (int i = 0; i < 32; i++)
                if (count[i])
                {
                    den += count[i];
                    k = i;
                }
            // With reference 0 alone, or none at all, the line would say nothing and is left out.
            // The test also keeps den from being zero below.
            if (k <= 0)
                continue;
            char text[32 * 7 + 1] = "";
            size_t len = 0;
            for (int i = 0; i <= k; i++)
                len += snprintf(text + len, sizeof(text) - len, " %4.1f%%", 100.0 * count[i] / den);
            yatz_log(h, YATZ_LOG_INFO, "ref %c L%d:%s\n", kind ? 'B' : 'P', list, text);
        }

    if (p.analyse.b_ssim)
    {
        const float y = (float)((st.ssim_sum[0] + st.ssim_sum[1] + st.ssim_sum[2]) / duration);
        // The decibel form measures the distance from 1, so 0.99 is 20 dB. A perfect score would
        // take the logarithm of zero and is shown as 100.
        yatz_log(h, YATZ_LOG_INFO, "SSIM Mean Y:%.7f (%6.3fdb)\n", y,
                 y >= 0.9999999999 ? 100.0 : -10.0 * log10(1.0 - y));
    }
    if (p.analyse.b_psnr)
    {
        double sum[3] = {}, avg = 0, ssd = 0;
        for (int t = 0; t < 3; t++)
        {
            for (int c = 0; c < 3; c++)
                sum[c] += st.psnr_sum[t][c];
            avg += st.psnr_avg_sum[t];
            ssd += st.ssd_sum[t];
        }
        yatz_log(h, YATZ_LOG_INFO, "PSNR Mean Y:%6.3f U:%6.3f V:%6.3f Avg:%6.3f Global:%6.3f kb/s:%.2f\n",
                 sum[0] / duration, sum[1] / duration, sum[2] / duration, avg / duration,
                 psnr(ssd, duration * frame_samples), kbps);
    }
    else
        yatz_log(h, YATZ_LOG_INFO, "kb/s:%.2f\n", kbps);
}

// ---- Open and close ----

// The chroma partition of each luma one (16x16, 16x8, 8x16, 8x8, 8x4, 4x8,
// 4x4) by chroma format.
const uint8_t yatz_luma2chroma_pixel[4][7] = {
    { 0, 0, 0, 0, 0, 0, 0 },
    { YATZ_PIXEL_8x8, YATZ_PIXEL_8x4, YATZ_PIXEL_4x8, YATZ_PIXEL_4x4, YATZ_PIXEL_4x2, YATZ_PIXEL_2x4, YATZ_PIXEL_2x2 },
    { YATZ_PIXEL_8x16, YATZ_PIXEL_8x8, YATZ_PIXEL_4x16, YATZ_PIXEL_4x8, YATZ_PIXEL_4x4, YATZ_PIXEL_2x8, YATZ_PIXEL_2x4 },
    { YATZ_PIXEL_16x16, YATZ_PIXEL_16x8, YATZ_PIXEL_8x16, YATZ_PIXEL_8x8, YATZ_PIXEL_8x4, YATZ_PIXEL_4x8, YATZ_PIXEL_4x4 },
};

namespace {

// Chroma QP of each luma QP shifted by the PPS offset, both in the build's
// QP scale: entry 12 + offset + QP. The luma QP plus offset is clipped to
// the coded range before the mapping.
const int YATZ_CHROMA_QP_TABLE_SIZE = 12 + 12 + YATZ_QP_MAX + 1;
// Lookup table filled once at program start and shared by all encoders. The offset reaches from
// -12 to 12, which is why there are 12 spare entries at each end of the QP range.
struct chroma_qp_mapping
{
    uint8_t qp[YATZ_CHROMA_QP_TABLE_SIZE];
    chroma_qp_mapping()
    {
        static const uint8_t high[22] = { 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                          36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39 };
        // The QP scale grows by 6 for each bit above 8: 0 for 8-bit, 12 for 10-bit. The mapping is
        // done on the unshifted scale and the shift is added back, which also keeps the stored
        // value from being negative.
        const int bd = 6 * (YATZ_BIT_DEPTH - 8);
        for (int i = 0; i < YATZ_CHROMA_QP_TABLE_SIZE; i++)
        {
            // At 8 bits, QP 40 with offset 0 is entry 52: q = 40 and high[10] gives 36. Entry 0
            // stands for QP 0 with offset -12 and is clipped to 0.
            const int q = std::min(std::max(i - 12 - bd, -bd), 51);
            qp[i] = (uint8_t)((q < 30 ? q : high[q - 30]) + bd);
        }
    }
};
const chroma_qp_mapping chroma_qp_base;

// The CPU mask the function tables are built for: without the sets this
// processor does not report, and without a vector set some lower set of which
// it does not report (its kernels use those too), so a mask naming more than
// the processor runs never installs an instruction it lacks; the high-depth
// build also leaves AVX-512 out.
uint32_t table_cpu(uint32_t cpu)
{
    cpu = yatz_cpu_restrict(cpu);
    return YATZ_BIT_DEPTH > 8 ? cpu & ~(uint32_t)YATZ_CPU_AVX512 : cpu;
}

} // namespace

// The CAVLC tables' set-up (its header's names clash with the parameter
// sets' ones here).
int yatz_cavlc_init(yatz_encoder* h);

namespace {

// Adapter with the three-pointer signature yatz_stack_align expects. The two spare arguments are
// ignored and there is no result to pass on.
void* cavlc_init_entry(void* h, void*, void*)
{
    yatz_cavlc_init((yatz_encoder*)h);
    return nullptr;
}

// Fills the tables of kernels in h. It needs the SPS for the chroma format and must run before
// encoder_build copies h, because the thread and lookahead contexts get their tables through that
// copy.
void init_function_tables(yatz_encoder* h)
{
    yatz_param& p = h->param;
    // The narrowed mask is written back to the settings, so the log line and the copied contexts
    // agree with the tables.
    p.cpu = table_cpu(p.cpu);
    const uint32_t cpu = p.cpu;
    yatz_predict_16x16_init(cpu, h->predictf.predict_16x16);
    yatz_predict_8x8c_init(cpu, h->predictf.predict_8x8c);
    yatz_predict_8x16c_init(cpu, h->predictf.predict_8x16c);
    yatz_predict_8x8_init(cpu, h->predictf.predict_8x8, &h->predictf.predict_8x8_filter);
    yatz_predict_4x4_init(cpu, h->predictf.predict_4x4);
    yatz_pixel_init(cpu, &h->pixf);
    yatz_dct_init(cpu, &h->dctf);
    yatz_zigzag_init(cpu, &h->zigzagf_progressive, &h->zigzagf_interlaced);
    // This is the default scan for the stream; both tables stay available beside it.
    h->zigzagf = p.b_interlaced ? h->zigzagf_interlaced : h->zigzagf_progressive;
    yatz_mc_init(cpu, &h->mc, p.b_cpu_independent);
    yatz_quant_init(h, cpu, &h->quantf);
    yatz_deblock_init(cpu, &h->deblockf);
    yatz_bitstream_init(cpu, &h->bsf);
    // Only the entropy coder chosen in the settings has its tables prepared.
    if (p.b_cabac)
        yatz_cabac_init();
    else
        yatz_stack_align(cavlc_init_entry, h, nullptr, nullptr);
    yatz_mbcmp_init(h);

    // The slots that depend on the chroma format.
    const int format = h->sps->chroma_format_idc;
    memcpy(h->luma2chroma_pixel, yatz_luma2chroma_pixel[format & 3], 7);
    // 4:2:0 and 4:2:2 differ in chroma block height, so the generic chroma slots are pointed at
    // the matching kernels once and callers need not test the format.
    if (format == 1 || format == 2)
    {
        const bool c422 = format == 2;
        memcpy(h->predictf.predict_chroma, c422 ? h->predictf.predict_8x16c : h->predictf.predict_8x8c,
               sizeof(h->predictf.predict_chroma));
        h->mc.prefetch_fenc = c422 ? h->mc.prefetch_fenc_422 : h->mc.prefetch_fenc_420;
        yatz_deblock_functions& d = h->deblockf;
        d.deblock_chroma[0] = c422 ? d.deblock_h_chroma_422 : d.deblock_h_chroma_420;
        d.deblock_chroma_intra[0] = c422 ? d.deblock_h_chroma_422_intra : d.deblock_h_chroma_420_intra;
        d.deblock_chroma_mbaff = c422 ? d.deblock_chroma_422_mbaff : d.deblock_chroma_420_mbaff;
        d.deblock_chroma_intra_mbaff = c422 ? d.deblock_chroma_422_intra_mbaff : d.deblock_chroma_420_intra_mbaff;
        h->pixf.intra_mbcmp_x3_chroma = c422 ? h->pixf.intra_mbcmp_x3_8x16c : h->pixf.intra_mbcmp_x3_8x8c;
        // Chroma DC has 4 coefficients in 4:2:0 and 8 in 4:2:2, so the scan functions must match
        // that length.
        h->quantf.coeff_last[DCT_CHROMA_DC] = c422 ? h->quantf.coeff_last8 : h->quantf.coeff_last4;
        h->quantf.coeff_level_run[DCT_CHROMA_DC] = c422 ? h->quantf.coeff_level_run8 : h->quantf.coeff_level_run4;
    }
    else if (format == 3)
    {
        h->mc.prefetch_fenc = h->mc.prefetch_fenc_422;
        h->deblockf.deblock_chroma_mbaff = h->deblockf.deblock_luma_mbaff;
        h->deblockf.deblock_chroma_intra_mbaff = h->deblockf.deblock_luma_intra_mbaff;
    }
}

// The leading-zero count of a value the compiler cannot see: a build for
// instructions the processor lacks miscounts it.
bool leading_zeros_work()
{
    // 392 is 256 + 128 + 8, so its top bit is bit 8 and 23 zeros lie above it. A processor without
    // LZCNT runs the instruction as BSR and returns 8 instead. The volatile read keeps the
    // compiler from working out the answer at build time.
    static volatile uint32_t probe = 392;
    const uint32_t v = probe;
    return __builtin_clz(v) == 23;
}

// The pools, the lookahead thread and the contexts' frames, buffers and
// tables, in the reverse order of the open; on a context of a failed open
// it releases exactly what was built. The running threads stop first.
// Thread contexts a context may hold, whatever state the settings are in.
int thread_contexts(const yatz_encoder* h)
{
    // A failed open may come here before the settings were checked, so the count is kept inside
    // the thread table: 0 becomes 1, which still covers h itself.
    return std::min(std::max(1, h->param.i_threads), YATZ_THREAD_MAX);
}

// Comes before encoder_free both on a failed open and on close, so that no pool or lookahead
// thread is at work when the contexts are freed. Null tests and loops that end at the first
// missing context make it fit a half-built encoder.
void encoder_stop(yatz_encoder* h)
{
    if (h->lookahead)
        yatz_lookahead_delete(h);
#if YATZ_BIT_DEPTH == 8
    for (int i = 1; i < thread_contexts(h) && h->thread[i]; i++)
        yatz_opencl_release_work_buffers(h->thread[i]);
    // The table stays loaded until the frames holding GPU objects are gone.
    yatz_opencl_lookahead_delete(h);
#endif
    if (h->threadpool)
        yatz_threadpool_delete(h->threadpool);
    if (h->lookaheadpool)
        yatz_threadpool_delete(h->lookaheadpool);
    // The other contexts were copied from h and hold the same pool pointers, so these are cleared
    // everywhere and none is left pointing at a deleted pool.
    h->threadpool = h->lookaheadpool = nullptr;
    for (int i = 0; i < thread_contexts(h) && h->thread[i]; i++)
        h->thread[i]->threadpool = h->thread[i]->lookaheadpool = nullptr;
}

// Releases all that encoder_build and the text copies allocated, h included. It relies on the
// context having been zeroed at the start, so that members never reached by a failed open are
// null.
void encoder_free(yatz_encoder* h)
{
    yatz_encoder_dump_close(h);
    yatz_ratecontrol_delete(h);
    yatz_encoder_free_texts(h);
    yatz_cqm_delete(h);
    yatz_free(h->nal_buffer);
    yatz_free(h->reconfig_h);
    yatz_analyse_free_costs(h);

    // The pools of frames are shared by every context.
    yatz_frame_delete_list(h->frames.unused[0]);
    yatz_frame_delete_list(h->frames.unused[1]);
    yatz_frame_delete_list(h->frames_current);
    yatz_frame_delete_list(h->frames.blank_unused);

    // These contexts are flat copies of h, so only the structures are freed; what their members
    // point to belongs to h.
    for (yatz_encoder*& look : h->lookahead_thread)
    {
        yatz_free(look);
        look = nullptr;
    }

    // Goes downwards so that h, which holds the settings and the thread table read by the loop,
    // comes last.
    for (int i = thread_contexts(h) - 1; i >= 0; i--)
    {
        yatz_encoder* t = h->thread[i];
        if (!t)
            continue;
        // With sliced threads the contexts share the picture, references and macroblock cache of
        // context 0, so these are released once, through context 0. Frame threads each have their
        // own.
        if (!h->param.b_sliced_threads || i == 0)
        {
            for (yatz_frame** ref = t->frames_reference; *ref; ref++)
            {
                yatz_assert((*ref)->i_reference_count > 0);
                // Several contexts may refer to one frame. Each drops its own count and the last
                // one deletes the frame: with a count of 3, the third context to get here does it.
                if (!--(*ref)->i_reference_count)
                    yatz_frame_delete(*ref);
            }
            if (t->fdec)
            {
                yatz_assert(t->fdec->i_reference_count > 0);
                if (!--t->fdec->i_reference_count)
                    yatz_frame_delete(t->fdec);
            }
            yatz_macroblock_cache_free(t);
        }
        yatz_macroblock_thread_free(t, 0);
        yatz_free(t->out.p_bitstream);
        yatz_free(t->out.nal);
        // Set only after both mutex and condition variable were created; destroying one that was
        // never initialised is undefined.
        if (t->b_lock_ready)
        {
            pthread_mutex_destroy(&t->mutex);
            pthread_cond_destroy(&t->cv);
        }
        if (t != h)
            yatz_free(t);
    }
#if YATZ_BIT_DEPTH == 8
    // Read out before h is freed. The library is closed last because the frames released above may
    // hold OpenCL objects.
    yatz_opencl_functions* ocl = h->opencl.ocl;
#endif
    yatz_free(h);
#if YATZ_BIT_DEPTH == 8
    yatz_opencl_close_library(ocl);
#endif
}

// A buffer of the packed output: sized for the worst picture, while a
// picture is written into its first few tens of kilobytes. A huge page is
// zeroed whole at the first byte written into it, so the hint yatz_malloc
// gives a block of this size is taken back and small pages are zeroed only
// as the writes reach them.
uint8_t* output_buffer(int size)
{
    uint8_t* p = (uint8_t*)yatz_malloc(size);
    // A hint length of zero means there is nothing to take back. The result of madvise is not
    // checked because the memory is usable either way.
    if (const int64_t hinted = p ? yatz_malloc_hint_length(size) : 0)
        madvise(p, (size_t)hinted, MADV_NOHUGEPAGE);
    return p;
}

// Zeroed array of n frame pointers.
yatz_frame** frame_array(int n)
{
    yatz_frame** list = (yatz_frame**)yatz_malloc(n * (int)sizeof(yatz_frame*));
    // The lists are walked up to the first null entry, so the zeroed array is an empty list and
    // its size must leave room for that end mark.
    if (list)
        memset((void*)list, 0, n * sizeof(yatz_frame*));
    return list;
}

// Steps 2 to 35 of the open on a context holding the caller's settings.
int encoder_build(yatz_encoder* h)
{
    yatz_param& p = h->param;
    // Validation comes first because it may adjust the settings all later steps read. From here on
    // a failure just returns -1 and leaves what was built to encoder_stop and encoder_free.
    if (yatz_validate_parameters(h, 1) < 0)
        return -1;
    if (p.psz_cqmfile && yatz_cqm_parse_file(h, p.psz_cqmfile) < 0)
        return -1;
    if (yatz_encoder_init_timebase(h) < 0)
        return -1;
    h->i_frame = -1;
    h->i_frame_num = 0;
    h->i_idr_pic_id = p.i_avcintra_class ? 5 : 0;
    yatz_encoder_init_sar(h);

    yatz_sps_init(h->sps, p.i_sps_id, &p);
    yatz_pps_init(h->pps, p.i_sps_id, &p, h->sps);
    yatz_validate_levels(h, 1); // only warns
    // Points into the shared table so that it can be indexed by luma QP directly. With offset -2,
    // QP 30 reads entry 40.
    h->chroma_qp_table = chroma_qp_base.qp + 12 + h->pps->chroma_qp_index_offset;
    if (yatz_cqm_init(h) < 0)
        return -1;

    h->mb.i_mb_width = h->sps->mb_width;
    h->mb.i_mb_height = h->sps->mb_height;
    h->mb.i_mb_count = h->mb.i_mb_width * h->mb.i_mb_height;
    const int format = h->sps->chroma_format_idc;
    // Chroma is halved both ways in 4:2:0 and only in width in 4:2:2; the other formats have no
    // shift.
    h->mb.chroma_h_shift = format == 1 || format == 2;
    h->mb.chroma_v_shift = format == 1;
    h->b_adaptive_mbaff = p.b_interlaced && p.analyse.i_subme;

    const yatz_encoder_delay delay = yatz_encoder_compute_delay(&p, h->i_thread_frames);
    h->i_frame_delay = delay.frame_delay;
    h->i_bframe_delay = delay.bframe_delay;
    h->i_max_ref0 = p.i_ref;
    h->i_max_ref1 = std::min(h->sps->num_reorder_frames, p.i_ref);
    h->i_max_dpb = h->sps->max_dec_frame_buffering;

    // The small copies of pictures serve lookahead decisions and rate control. When a statistics
    // file is read, only VBV still asks for them.
    if (!p.rc.b_stat_read)
        h->frames.b_have_lowres = p.rc.i_method == YATZ_RC_CRF || p.rc.i_method == YATZ_RC_ABR || p.i_b_adapt ||
                                  p.i_scenecut || p.rc.b_mbtree || p.analyse.i_weightp;
    else
        h->frames.b_have_lowres = p.rc.i_vbv_bufsize > 0;
    h->frames.b_have_sub8x8_esa = !!(p.analyse.inter & YATZ_ANALYSE_PSUB8x8);

    // Places the last keyframe one full interval before picture 0, so the interval has already run
    // out when the first picture arrives: with 250, 0 - (-250) = 250.
    h->i_last_keyframe = h->i_last_idr = -p.i_keyint;
    h->frames.i_input = 0;
    h->i_largest_pts = h->i_second_largest_pts = -1;
    h->i_poc_last_open_gop = -1;

    h->frames.unused[0] = frame_array(h->i_frame_delay + 3);
    h->frames.unused[1] = frame_array(h->i_thread_frames + YATZ_REF_MAX + 4);
    h->frames_current = frame_array(p.i_sync_lookahead + p.i_bframes + h->i_thread_frames + 3);
    if (p.analyse.i_weightp > 0)
        h->frames.blank_unused = frame_array(h->i_thread_frames * 4);
    if (!h->frames.unused[0] || !h->frames.unused[1] || !h->frames_current ||
        (p.analyse.i_weightp > 0 && !h->frames.blank_unused))
        return -1;

    h->i_ref[0] = h->i_ref[1] = 0;
    h->i_cpb_delay = h->i_coded_fields = h->i_display_fields = 0;
    // Length of one picture in clock ticks: at 25/1 with a time scale of 50 and 1 unit per tick it
    // is 50 / 25 = 2. The products are formed in 64 bits because they can exceed 32.
    h->i_previous_duration = (int64_t)(((uint64_t)p.i_fps_den * (uint32_t)h->sps->time_scale) /
                                       ((uint64_t)p.i_fps_num * (uint32_t)h->sps->num_units_in_tick));
    h->i_display_fields_last = -1;

    yatz_rdo_init();
    init_function_tables(h);
    yatz_encoder_log_cpu(h);
    if (yatz_analyse_init_costs(h))
        return -1;
    if (!leading_zeros_work())
    {
        yatz_log(h, YATZ_LOG_ERROR, "CLZ test failed: yatz has been miscompiled!\n");
        yatz_log(h, YATZ_LOG_ERROR, "Are you attempting to run an SSE4a/LZCNT-targeted build on a CPU that\n");
        yatz_log(h, YATZ_LOG_ERROR, "doesn't support it?\n");
        return -1;
    }

    h->out.i_nal = 0;
    int bitstream_size, nal_buffer_size;
    if (yatz_encoder_buffer_sizes(h, &bitstream_size, &nal_buffer_size) < 0)
        return -1;
    h->nal_buffer_size = nal_buffer_size;
    h->nal_buffer = output_buffer(nal_buffer_size);
    if (!h->nal_buffer)
        return -1;
    // Allocated here but filled only once h has its tables, pools and thread list, so that the
    // copy has them too.
    h->reconfig_h = (yatz_encoder*)yatz_malloc((int)sizeof(yatz_encoder));
    if (!h->reconfig_h)
        return -1;

    if (p.i_threads > 1 && yatz_threadpool_init(&h->threadpool, p.i_threads, yatz_encoder_thread_init, h))
        return -1;
    if (p.i_lookahead_threads > 1 && yatz_threadpool_init(&h->lookaheadpool, p.i_lookahead_threads, nullptr, nullptr))
        return -1;
#if YATZ_BIT_DEPTH == 8
    if (p.b_opencl)
    {
        h->opencl.ocl = yatz_opencl_load_library();
        if (!h->opencl.ocl)
        {
            yatz_log(h, YATZ_LOG_WARNING, "failed to load OpenCL\n");
            // A missing library is no failure: encoding goes on without it. The flag is cleared
            // before h is copied, so the other contexts see it as well.
            p.b_opencl = 0;
        }
    }
#endif

    h->thread[0] = h;
    for (int i = 1; i < p.i_threads; i++)
    {
        // Filled in below; allocated now so that the table is complete.
        h->thread[i] = (yatz_encoder*)yatz_malloc((int)sizeof(yatz_encoder));
        if (!h->thread[i])
            return -1;
        // If the open fails before this context is filled in, encoder_free must find null pointers
        // and no lock to destroy.
        memset((void*)h->thread[i], 0, sizeof(yatz_encoder));
    }
    if (p.i_lookahead_threads > 1)
        for (int i = 0; i < p.i_lookahead_threads; i++)
        {
            h->lookahead_thread[i] = (yatz_encoder*)yatz_malloc((int)sizeof(yatz_encoder));
            if (!h->lookahead_thread[i])
                return -1;
            memcpy((void*)h->lookahead_thread[i], (const void*)h, sizeof(yatz_encoder));
        }
    memcpy((void*)h->reconfig_h, (const void*)h, sizeof(yatz_encoder));

    for (int i = 0; i < p.i_threads; i++)
    {
        const int nal_room = p.i_slices + 3;
        // True for a context with its own picture and macroblock cache: each frame thread, but
        // only the first of the sliced threads.
        const bool local = !p.b_sliced_threads || i == 0;
        yatz_encoder* t = h;
        if (i > 0)
        {
            t = h->thread[i];
            // By now h has its own buffers, lock and picture, and the copy takes over those
            // pointers. The ones this context must not share are cleared before any step can fail,
            // otherwise encoder_free would release them twice.
            memcpy((void*)t, (const void*)h, sizeof(yatz_encoder));
            t->out.p_bitstream = nullptr;
            t->out.nal = nullptr;
            t->b_lock_ready = 0;
            if (local)
            {
                t->fdec = nullptr;
                t->mb.base = nullptr;
            }
        }
        if (pthread_mutex_init(&t->mutex, nullptr))
            return -1;
        if (pthread_cond_init(&t->cv, nullptr))
        {
            // b_lock_ready is still 0 here, so encoder_free would leave this mutex alone; it has
            // to be destroyed on the spot.
            pthread_mutex_destroy(&t->mutex);
            return -1;
        }
        t->b_lock_ready = 1;
        if (local)
        {
            t->fdec = yatz_frame_pop_unused(h, 1);
            if (!t->fdec)
                return -1;
        }
        else
            t->fdec = h->fdec;
        t->out.i_bitstream = bitstream_size;
        t->out.p_bitstream = output_buffer(bitstream_size);
        t->out.nal = (yatz_nal*)yatz_malloc(nal_room * (int)sizeof(yatz_nal));
        if (!t->out.p_bitstream || !t->out.nal)
            return -1;
        t->out.i_nals_allocated = nal_room;
        if (local && yatz_macroblock_cache_allocate(t) < 0)
            return -1;
    }
    // The lookahead-thread contexts were copied before the cache set the MB
    // grid's strides; their row jobs index the frames' lowres arrays by them.
    for (int i = 0; p.i_lookahead_threads > 1 && i < p.i_lookahead_threads; i++)
    {
        yatz_macroblock_state& mb = h->lookahead_thread[i]->mb;
        mb.i_mb_stride = h->mb.i_mb_stride;
        mb.i_b8_stride = h->mb.i_b8_stride;
        mb.i_b4_stride = h->mb.i_b4_stride;
        mb.b_interlaced = h->mb.b_interlaced;
    }

#if YATZ_BIT_DEPTH == 8
    // Before the lookahead: its thread's copy of the context carries the
    // same OpenCL handles.
    if (p.b_opencl && yatz_opencl_lookahead_init(h) < 0)
        p.b_opencl = 0;
    // Without a lookahead thread the frame context an encode call runs on
    // makes the decisions: every one takes the handles, and the work
    // buffers it makes are its own. They never decide at the same time, and
    // every OpenCL cost ends with a flush, so the staging buffer is free
    // whenever another one starts.
    for (int i = 1; i < p.i_threads; i++)
        h->thread[i]->opencl = h->opencl;
#endif
    if (yatz_lookahead_init(h, delay.window))
        return -1;
    // This memory is per thread, so sliced contexts get it too, unlike the shared cache above.
    for (int i = 0; i < p.i_threads; i++)
        if (yatz_macroblock_thread_allocate(h->thread[i], 0) < 0)
            return -1;
    if (yatz_ratecontrol_new(h) < 0)
        return -1;

    if (p.i_nal_hrd)
    {
        yatz_log(h, YATZ_LOG_DEBUG, "HRD bitrate: %i bits/sec\n", h->sps->bit_rate_unscaled);
        yatz_log(h, YATZ_LOG_DEBUG, "CPB size: %i bits\n", h->sps->cpb_size_unscaled);
    }
    if (p.psz_dump_yuv && yatz_encoder_dump_open(h) < 0)
        return -1;
    yatz_encoder_log_profile(h);
    return 0;
}

} // namespace

yatz_encoder* yatz_encoder_open_152(yatz_param* param)
{
    yatz_encoder* h = (yatz_encoder*)yatz_malloc((int)sizeof(yatz_encoder));
    if (!h)
        return nullptr;
    memset((void*)h, 0, sizeof(yatz_encoder));
    memcpy(&h->param, param, sizeof(yatz_param));
    // Done before anything can fail, because encoder_free reaches the context's own members
    // through this table.
    h->thread[0] = h;
    // The texts are the caller's until copied: copy them before the caller
    // may release its record.
    const int copied = yatz_encoder_copy_texts(h);
    // The caller's record is released on success and failure alike, and is not read again after
    // this point.
    if (param->pf_release)
        param->pf_release(param);
    // If the texts were not all copied, the build is skipped, since some settings may point at
    // strings just released.
    if (copied < 0 || encoder_build(h) < 0)
    {
        encoder_stop(h);
        encoder_free(h);
        return nullptr;
    }
    return h;
}

int yatz_encoder_maximum_delayed_frames(yatz_encoder* h)
{
    return h->i_frame_delay;
}

// Counts the pictures taken in but not yet returned: those in running frame threads, those waiting
// in the current list and those in the three lookahead lists.
int yatz_encoder_delayed_frames(yatz_encoder* h)
{
    int delayed = 0;
    yatz_encoder* t = h;
    if (h->i_thread_frames > 1)
    {
        for (int i = 0; i < h->param.i_threads; i++)
            delayed += h->thread[i]->b_thread_active;
        // With frame threads, the current list is kept by the context that takes the next picture.
        t = h->thread[h->i_thread_phase];
    }
    for (yatz_frame** f = t->frames_current; *f; f++)
        delayed++;
    yatz_lookahead* look = h->lookahead;
    // All three locks are held together, so a picture moving from one list to the next is neither
    // missed nor counted twice. Code that takes more than one of them must keep this order, or two
    // threads could block each other.
    pthread_mutex_lock(&look->output_list.mutex);
    pthread_mutex_lock(&look->input_list.mutex);
    pthread_mutex_lock(&look->decide_list.mutex);
    delayed += look->input_list.i_size + look->decide_list.i_size + look->output_list.i_size;
    pthread_mutex_unlock(&look->decide_list.mutex);
    pthread_mutex_unlock(&look->input_list.mutex);
    pthread_mutex_unlock(&look->output_list.mutex);
    return delayed;
}

// Stops the threads, prints the report and frees everything; h is invalid afterwards. The
// lookahead goes first, so no new decisions are made while the coding threads finish.
void yatz_encoder_close(yatz_encoder* h)
{
    yatz_param& p = h->param;
    if (h->lookahead)
        yatz_lookahead_delete(h);
    if (p.b_sliced_threads)
        for (int i = 0; i < p.i_threads; i++)
            if (h->thread[i]->b_thread_active)
            {
                // Slice jobs still running use the contexts, so they are waited for before the
                // pool is deleted. A failed job ends the waiting, and encoder_stop still follows.
                h->thread[i]->b_thread_active = 0;
                if ((intptr_t)yatz_threadpool_wait(h->threadpool, h->thread[i]) < 0)
                    break;
            }
    encoder_stop(h);

    if (h->i_thread_frames > 1)
    {
        // Pictures still in frame jobs are discarded with their sources.
        for (int i = 0; i < p.i_threads; i++)
        {
            yatz_encoder* t = h->thread[i];
            // The source must have this one holder, since deleting it while shared would leave
            // another user with a dead frame. b_thread_active stays set on purpose: the release of
            // duplicates below goes by it.
            if (t->b_thread_active && t->fenc)
            {
                yatz_assert(t->fenc->i_reference_count == 1);
                yatz_frame_delete(t->fenc);
                t->fenc = nullptr;
            }
        }
        yatz_encoder* phase = h->thread[h->i_thread_phase];
        yatz_thread_sync_ratecontrol(h, phase, h);
        yatz_thread_sync_ratecontrol(phase, phase, h);
        // Takes the pictures still in the frame threads off the index: with 9 in the phase context
        // and 4 frame threads it becomes 6, and the next step makes it 7.
        h->i_frame = phase->i_frame + 1 - h->i_thread_frames;
    }
    // Turns the index of the last picture into a count, so the -1 set at opening becomes 0.
    h->i_frame++;
    yatz_encoder_print_report(h);

    // With frame threads the frame lists of the context that takes the
    // next picture are the current ones.
    if (h->i_thread_frames > 1)
    {
        yatz_encoder* phase = h->thread[h->i_thread_phase];
        // encoder_free releases the lists through h, whose own pointers may be out of date once
        // other contexts have taken pictures.
        h->frames.unused[0] = phase->frames.unused[0];
        h->frames.unused[1] = phase->frames.unused[1];
        h->frames_current = phase->frames_current;
        h->frames.blank_unused = phase->frames.blank_unused;
        for (int i = 0; i < p.i_threads; i++)
        {
            yatz_encoder* t = h->thread[i];
            if (!t->b_thread_active)
                continue;
            // Duplicated references of the discarded jobs are released here. Ordinary references
            // are left to the counting in encoder_free.
            for (int r = 0; r < t->i_ref[0]; r++)
                if (t->fref[0][r] && t->fref[0][r]->b_duplicate)
                    yatz_frame_delete(t->fref[0][r]);
        }
    }
    encoder_free(h);
}
