#include "yatz/encoder/adaptivequant.h"

#include "yatz/common/x86/cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const uint8_t yatz_exp2_lut[64] = {
    0, 3, 6, 8, 11, 14, 17, 20, 23, 26, 29, 32, 36, 39, 42, 45,
    48, 52, 55, 58, 62, 65, 69, 72, 76, 80, 83, 87, 91, 94, 98, 102,
    106, 110, 114, 118, 122, 126, 130, 135, 139, 143, 147, 152, 156, 161, 165, 170,
    175, 179, 184, 189, 194, 198, 203, 208, 214, 219, 224, 229, 234, 240, 245, 250,
};
const float yatz_log2_lut[128] = {
    0.00000f, 0.01123f, 0.02237f, 0.03342f, 0.04439f, 0.05528f, 0.06609f, 0.07682f,
    0.08746f, 0.09803f, 0.10852f, 0.11894f, 0.12928f, 0.13955f, 0.14975f, 0.15987f,
    0.16993f, 0.17991f, 0.18982f, 0.19967f, 0.20945f, 0.21917f, 0.22882f, 0.23840f,
    0.24793f, 0.25739f, 0.26679f, 0.27612f, 0.28540f, 0.29462f, 0.30378f, 0.31288f,
    0.32193f, 0.33092f, 0.33985f, 0.34873f, 0.35755f, 0.36632f, 0.37504f, 0.38370f,
    0.39232f, 0.40088f, 0.40939f, 0.41785f, 0.42626f, 0.43463f, 0.44294f, 0.45121f,
    0.45943f, 0.46761f, 0.47573f, 0.48382f, 0.49185f, 0.49985f, 0.50779f, 0.51570f,
    0.52356f, 0.53138f, 0.53916f, 0.54689f, 0.55459f, 0.56224f, 0.56986f, 0.57743f,
    0.58496f, 0.59246f, 0.59991f, 0.60733f, 0.61471f, 0.62205f, 0.62936f, 0.63662f,
    0.64386f, 0.65105f, 0.65821f, 0.66534f, 0.67243f, 0.67948f, 0.68650f, 0.69349f,
    0.70044f, 0.70736f, 0.71425f, 0.72110f, 0.72792f, 0.73471f, 0.74147f, 0.74819f,
    0.75489f, 0.76155f, 0.76818f, 0.77479f, 0.78136f, 0.78790f, 0.79442f, 0.80090f,
    0.80735f, 0.81378f, 0.82018f, 0.82655f, 0.83289f, 0.83920f, 0.84549f, 0.85175f,
    0.85798f, 0.86419f, 0.87036f, 0.87652f, 0.88264f, 0.88874f, 0.89482f, 0.90087f,
    0.90689f, 0.91289f, 0.91886f, 0.92481f, 0.93074f, 0.93664f, 0.94251f, 0.94837f,
    0.95420f, 0.96000f, 0.96578f, 0.97154f, 0.97728f, 0.98299f, 0.98868f, 0.99435f,
};
const float yatz_log2_lz_lut[32] = {
    31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
};

namespace {

// Energy of one block: its sum of squares less the squared sum over the
// sample count; the sums go to the plane totals when the block is kept.
uint32_t block_energy(yatz_encoder* h, yatz_frame* frame, int plane, int partition, int shift, pixel* pix,
                      intptr_t stride, bool keep)
{
    const uint64_t res = h->pixf.var[partition](pix, stride);
    const uint32_t sum = (uint32_t)res;
    const uint32_t sqr = (uint32_t)(res >> 32);
    if (keep)
    {
        frame->i_pixel_sum[plane] += sum;
        frame->i_pixel_ssd[plane] += sqr;
    }
    return sqr - (uint32_t)(((uint64_t)sum * sum) >> shift);
}

// Every plane of the macroblock in one scan mode.
uint32_t planes_energy(yatz_encoder* h, int mb_x, int mb_y, yatz_frame* frame, int b_field, bool keep)
{
    uint32_t energy = 0;
    const int stride_mul = b_field ? 2 : 1;
    for (int p = 0; p < frame->i_plane; p++)
    {
        const bool luma_like = p == 0 || frame->i_plane == 3;
        const int height = luma_like ? 16 : 16 >> h->mb.chroma_v_shift;
        const intptr_t stride = frame->i_stride[p];
        const intptr_t offset = b_field ? 16 * mb_x + height * (mb_y & ~1) * stride + (mb_y & 1) * stride
                                        : 16 * mb_x + height * mb_y * stride;
        pixel* pix = frame->plane[p] + offset;
        if (luma_like)
            energy += block_energy(h, frame, p, YATZ_PIXEL_16x16, 8, pix, stride * stride_mul, keep);
        else
        {
            // Interleaved chroma: U and V split side by side first.
            alignas(64) pixel buf[16 * 16];
            h->mc.load_deinterleave_chroma_fenc(buf, pix, stride * stride_mul, height);
            const int part = height == 8 ? YATZ_PIXEL_8x8 : YATZ_PIXEL_8x16;
            const int shift = 7 - h->mb.chroma_v_shift;
            energy += block_energy(h, frame, 1, part, shift, buf, YATZ_FENC_STRIDE, keep);
            energy += block_energy(h, frame, 2, part, shift, buf + 8, YATZ_FENC_STRIDE, keep);
        }
    }
    return energy;
}

} // namespace

uint32_t yatz_ac_energy_mb(yatz_encoder* h, int mb_x, int mb_y, yatz_frame* frame)
{
    uint32_t energy;
    if (h->param.b_interlaced && h->param.analyse.i_subme)
    {
        // Adaptive frame/field pairs: the cheaper scan; the field one is kept.
        const uint32_t field = planes_energy(h, mb_x, mb_y, frame, 1, true);
        const uint32_t progressive = planes_energy(h, mb_x, mb_y, frame, 0, false);
        energy = std::min(field, progressive);
    }
    else
        energy = planes_energy(h, mb_x, mb_y, frame, h->param.b_interlaced, true);
    yatz_cpu_emms();
    return energy;
}

void yatz_adaptive_quant_frame(yatz_encoder* h, yatz_frame* frame, const float* quant_offsets)
{
    const int mb_w = h->mb.i_mb_width;
    const int mb_h = h->mb.i_mb_height;
    const int stride = h->mb.i_mb_stride;
    const int mbs = h->mb.i_mb_count;
    const bool lowres = h->frames.b_have_lowres;
    memset(frame->i_pixel_sum, 0, sizeof(frame->i_pixel_sum));
    memset(frame->i_pixel_ssd, 0, sizeof(frame->i_pixel_ssd));

    const int mode = h->param.rc.i_aq_mode;
    const float aq_strength = h->param.rc.f_aq_strength;
    if (mode == 0 || aq_strength == 0.f)
    {
        if (mode)
            for (int i = 0; i < mbs; i++)
            {
                const float offset = quant_offsets ? quant_offsets[i] : 0.f;
                frame->f_qp_offset[i] = frame->f_qp_offset_aq[i] = offset;
                if (lowres)
                    frame->i_inv_qscale_factor[i] = quant_offsets ? yatz_exp2fix8(offset) : 256;
            }
        if (!h->param.analyse.i_weightp)
            return;
        for (int y = 0; y < mb_h; y++)
            for (int x = 0; x < mb_w; x++)
                yatz_ac_energy_mb(h, x, y, frame);
    }
    else
    {
        const float depth_bias = 14.427f + 2 * (YATZ_BIT_DEPTH - 8);
        float strength, centre = 0.f, bias = 0.f;
        if (mode >= 2)
        {
            // Auto-variance: the eighth root of the energy, then its mean
            // and mean square set the centre and the strength.
            const float scale = YATZ_BIT_DEPTH == 8 ? 1.f : 1.f / 16;
            float sum = 0.f, sum2 = 0.f;
            for (int y = 0; y < mb_h; y++)
                for (int x = 0; x < mb_w; x++)
                {
                    const uint32_t energy = yatz_ac_energy_mb(h, x, y, frame);
                    const float a = sqrtf(sqrtf(sqrtf((float)energy * scale + 1.f)));
                    frame->f_qp_offset[x + y * stride] = a;
                    sum += a;
                    sum2 += a * a;
                }
            const float avg = sum / mbs;
            const float avg2 = sum2 / mbs;
            strength = aq_strength * avg;
            centre = avg - 0.5f * (avg2 - 14.f) / avg;
            bias = aq_strength;
        }
        else
            strength = aq_strength * 1.0397f;

        for (int y = 0; y < mb_h; y++)
            for (int x = 0; x < mb_w; x++)
            {
                const int xy = x + y * stride;
                float adj;
                if (mode == 3)
                {
                    const float a = frame->f_qp_offset[xy];
                    adj = strength * (a - centre) + bias * (1.f - 14.f / (a * a));
                }
                else if (mode == 2)
                    adj = strength * (frame->f_qp_offset[xy] - centre);
                else
                {
                    const uint32_t energy = yatz_ac_energy_mb(h, x, y, frame);
                    adj = strength * (yatz_log2(std::max(energy, 1u)) - depth_bias);
                }
                if (quant_offsets)
                    adj += quant_offsets[xy];
                frame->f_qp_offset[xy] = frame->f_qp_offset_aq[xy] = adj;
                if (lowres)
                    frame->i_inv_qscale_factor[xy] = yatz_exp2fix8(adj);
            }
    }

    // The squared sums become sums of squared deviations from the mean.
    for (int p = 0; p < 3; p++)
    {
        const int shift_x = p ? h->mb.chroma_h_shift : 0;
        const int shift_y = p ? h->mb.chroma_v_shift : 0;
        const uint64_t w = (uint64_t)(16 * mb_w) >> shift_x;
        const uint64_t hgt = (uint64_t)(16 * mb_h) >> shift_y;
        const uint64_t sum = frame->i_pixel_sum[p];
        frame->i_pixel_ssd[p] -= (sum * sum + w * hgt / 2) / (w * hgt);
    }
}
