// Encoder control: the settings read back from an open encoder, the steps
// of opening that stand on their own and the reconstructed-picture dump.
#include "yatz/encoder/encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

void yatz_encoder_parameters(yatz_encoder* h, yatz_param* param)
{
    memcpy(param, &h->param, sizeof(yatz_param));
}

int yatz_encoder_copy_texts(yatz_encoder* h)
{
    yatz_param& p = h->param;
    char** const texts[YATZ_OWNED_TEXTS] = { &p.psz_cqmfile, &p.psz_dump_yuv, &p.psz_opencl_clbin,
                                             &p.rc.psz_zones, &p.rc.psz_stat_out, &p.rc.psz_stat_in };
    for (int i = 0; i < YATZ_OWNED_TEXTS; i++)
    {
        if (!*texts[i])
            continue;
        const size_t len = strlen(*texts[i]);
        char* copy = len < (size_t)INT32_MAX ? (char*)yatz_malloc((int)len + 1) : nullptr;
        if (!copy)
            return -1;
        memcpy(copy, *texts[i], len + 1);
        h->owned_text[i] = copy;
        *texts[i] = copy;
    }
    return 0;
}

void yatz_encoder_free_texts(yatz_encoder* h)
{
    for (char*& text : h->owned_text)
    {
        yatz_free(text);
        text = nullptr;
    }
}

yatz_encoder_delay yatz_encoder_compute_delay(const yatz_param* p, int thread_frames)
{
    yatz_encoder_delay d;
    int base = p->i_bframes;
    if (p->i_b_adapt == 2 && !p->rc.b_stat_read)
        base = 4 * std::max(3, p->i_bframes);
    if (p->rc.b_mbtree || p->rc.i_vbv_bufsize > 0)
        base = std::max(base, p->rc.i_rc_lookahead);
    d.window = base;
    d.frame_delay = base + thread_frames - 1 + p->i_sync_lookahead + (p->b_vfr_input ? 1 : 0);
    d.bframe_delay = !p->i_bframes ? 0 : p->i_b_pyramid ? 2 : 1;
    return d;
}

int yatz_encoder_buffer_sizes(yatz_encoder* h, int* bitstream_size, int* nal_buffer_size)
{
    const yatz_param& p = h->param;
    const double factor = p.rc.i_method == YATZ_RC_ABR ? pow(0.95, p.rc.i_qpmin)
                                                       : pow(0.95, p.rc.i_qp) * std::max(1.0f, p.rc.f_ipratio);
    const double worst = (double)p.i_width * p.i_height * 4 * factor;
    const int64_t bitstream = std::max((int64_t)1000000, (int64_t)worst);
    const int64_t nal = bitstream * 3 / 2 + 68;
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

int yatz_encoder_init_timebase(yatz_encoder* h)
{
    yatz_param& p = h->param;
    yatz_reduce_fraction(&p.i_fps_num, &p.i_fps_den);
    yatz_reduce_fraction(&p.i_timebase_num, &p.i_timebase_den);
    if (p.i_timebase_den > (uint32_t)INT32_MAX)
    {
        yatz_log(h, YATZ_LOG_ERROR, "Effective timebase denominator %u exceeds H.264 maximum\n", p.i_timebase_den);
        return -1;
    }
    return 0;
}

void yatz_encoder_init_sar(yatz_encoder* h)
{
    yatz_param& p = h->param;
    if (p.vui.i_sar_width <= 0 || p.vui.i_sar_height <= 0)
        return;
    uint32_t w = (uint32_t)p.vui.i_sar_width, hgt = (uint32_t)p.vui.i_sar_height;
    yatz_reduce_fraction(&w, &hgt);
    while (w > 65535 || hgt > 65535)
    {
        w /= 2;
        hgt /= 2;
    }
    yatz_reduce_fraction(&w, &hgt);
    p.vui.i_sar_width = 0;
    p.vui.i_sar_height = 0;
    if (!w || !hgt)
        yatz_log(h, YATZ_LOG_WARNING, "cannot create valid sample aspect ratio\n");
    else
    {
        yatz_log(h, YATZ_LOG_INFO, "using SAR=%d/%d\n", (int)w, (int)hgt);
        p.vui.i_sar_width = (int)w;
        p.vui.i_sar_height = (int)hgt;
    }
}

void yatz_encoder_log_cpu(yatz_encoder* h)
{
    const uint32_t cpu = h->param.cpu;
    char line[1024] = "using cpu capabilities:";
    size_t len = strlen(line);
    for (int i = 0; yatz_cpu_names[i].flags; i++)
    {
        const char* name = yatz_cpu_names[i].name;
        const uint32_t flags = yatz_cpu_names[i].flags;
        if ((!strcmp(name, "SSE") && (cpu & YATZ_CPU_SSE2)) ||
            (!strcmp(name, "SSE2") && (cpu & (YATZ_CPU_SSE2_IS_FAST | YATZ_CPU_SSE2_IS_SLOW))) ||
            (!strcmp(name, "SSE3") && ((cpu & YATZ_CPU_SSSE3) || !(cpu & YATZ_CPU_CACHELINE_64))) ||
            (!strcmp(name, "SSE4.1") && (cpu & YATZ_CPU_SSE42)) || (!strcmp(name, "LZCNT") && (cpu & YATZ_CPU_BMI1)) ||
            (!strcmp(name, "BMI1") && (cpu & YATZ_CPU_BMI2)) || (!strcmp(name, "FMA4") && (cpu & YATZ_CPU_FMA3)))
            continue;
        if ((cpu & flags) == flags && (i == 0 || flags != yatz_cpu_names[i - 1].flags))
            len += snprintf(line + len, sizeof(line) - len, " %s", name);
    }
    if (!cpu)
        snprintf(line + len, sizeof(line) - len, " none!");
    yatz_log(h, YATZ_LOG_INFO, "%s\n", line);
}

void yatz_encoder_log_profile(yatz_encoder* h)
{
    const yatz_sps* sps = h->sps;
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
    snprintf(level, sizeof(level), "%d.%d", sps->level_idc / 10, sps->level_idc % 10);
    level[3] = 0; // at most three characters
    if (sps->level_idc == 9 || (sps->level_idc == 11 && intra && (sps->profile_idc == 66 || sps->profile_idc == 77)))
        strcpy(level, "1b");
    if (sps->profile_idc < 110)
        yatz_log(h, YATZ_LOG_INFO, "profile %s, level %s\n", profile, level);
    else
    {
        static const char* const formats[] = { "4:0:0", "4:2:0", "4:2:2", "4:4:4" };
        yatz_log(h, YATZ_LOG_INFO, "profile %s, level %s, %s %d-bit\n", profile, level,
                 formats[sps->chroma_format_idc & 3], YATZ_BIT_DEPTH);
    }
}

int yatz_dump_yuv_open(yatz_encoder* h)
{
    const char* name = h->param.psz_dump_yuv;
    if (!name)
        return 0;
    FILE* f = fopen(name, "w+b");
    if (!f)
    {
        yatz_log(h, YATZ_LOG_ERROR, "dump_yuv: can't write to %s\n", name);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode))
    {
        yatz_log(h, YATZ_LOG_ERROR, "dump_yuv: incompatible with non-regular file %s\n", name);
        fclose(f);
        return -1;
    }
    h->dump_yuv = f;
    h->b_dump_yuv_failed = 0;
    return 0;
}

void yatz_dump_yuv_write(yatz_encoder* h, yatz_frame* frame, int64_t number)
{
    FILE* f = (FILE*)h->dump_yuv;
    if (!f)
        return;
    const int w = h->param.i_width, hgt = h->param.i_height;
    const int hs = h->mb.chroma_h_shift, vs = h->mb.chroma_v_shift;
    const int64_t samples = (int64_t)w * hgt + 2 * (((int64_t)w * hgt) >> (hs + vs));
    bool ok = fseeko(f, (off_t)(number * samples * (int64_t)sizeof(pixel)), SEEK_SET) == 0;
    const int planes = h->sps->chroma_format_idc == 3 ? 3 : 1;
    for (int p = 0; p < planes && ok; p++)
        for (int y = 0; y < hgt && ok; y++)
            ok = fwrite(frame->plane[p] + (intptr_t)y * frame->i_stride[p], sizeof(pixel), w, f) == (size_t)w;
    if (planes == 1 && ok && h->sps->chroma_format_idc)
    {
        const int cw = w >> hs, ch = hgt >> vs;
        // U and V in one block with a gap between them.
        const int gap = 32 / (int)sizeof(pixel);
        pixel* u = (pixel*)yatz_malloc((2 * cw * ch + gap) * (int)sizeof(pixel));
        ok = u != nullptr;
        if (ok)
        {
            pixel* v = u + cw * ch + gap;
            h->mc.plane_copy_deinterleave(u, cw, v, cw, frame->plane[1], frame->i_stride[1], cw, ch);
            ok = fwrite(u, sizeof(pixel), (size_t)cw * ch, f) == (size_t)cw * ch &&
                 fwrite(v, sizeof(pixel), (size_t)cw * ch, f) == (size_t)cw * ch;
            yatz_free(u);
        }
    }
    if (ok)
        ok = fflush(f) == 0;
    if (!ok && !h->b_dump_yuv_failed)
    {
        yatz_log(h, YATZ_LOG_ERROR, "dump_yuv: can't write picture %" PRId64 " to %s\n", number,
                 h->param.psz_dump_yuv);
        h->b_dump_yuv_failed = 1;
    }
}

void yatz_dump_yuv_close(yatz_encoder* h)
{
    if (h->dump_yuv)
        fclose((FILE*)h->dump_yuv);
    h->dump_yuv = nullptr;
}
