// The frame-level passes: half-sample planes, integral images, lowres planes
// and macroblock-tree propagation, with their portable kernels.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"
#include "yatz/common/x86/cpu.h"

#include <algorithm>
#include <cstring>

namespace {

// The six-tap filter 1, -5, 20, 20, -5, 1 between p[0] and p[d].
template<typename T>
inline int tap(const T* p, intptr_t d)
{
    // The coefficients add up to 32, so a flat area of value v yields 32v; callers remove that
    // gain with a rounded shift by 5.
    return p[-2 * d] + p[3 * d] - 5 * (p[-d] + p[2 * d]) + 20 * (p[0] + p[d]);
}

// yatz10 keeps the vertical sums biased by -10230 so that they fit 16 bits;
// the bias returns as 32 x 10230 in the centre sum.
constexpr int HPEL_BIAS = YATZ_BIT_DEPTH == 8 ? 0 : -10 * YATZ_PIXEL_MAX;

void hpel_filter(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width, int height,
                 int16_t* buf)
{
    for (int y = 0; y < height; y++)
    {
        // Five extra columns, two left and three right, feed the horizontal tap over buf below.
        // They are written to dstv as well, so that plane needs the same margin.
        for (int x = -2; x < width + 3; x++)
        {
            int v = tap(src + x, stride);
            dstv[x] = yatz_clip_pixel((v + 16) >> 5);
            // Keeps the unrounded sum for the centre plane. At 10 bits it spans -10230 to 42966,
            // too wide for int16_t; biased, it spans -20460 to 32736.
            buf[x + 2] = (int16_t)(v + HPEL_BIAS);
        }
        // Two passes have a gain of 32 x 32 = 1024, hence the shift by 10. The tap multiplies the
        // bias by 32 as well, so that much is taken off first. A flat 100 gives sums of 3200, then
        // 102400, and ends as 100.
        for (int x = 0; x < width; x++)
            dstc[x] = yatz_clip_pixel((tap(buf + x + 2, 1) - 32 * HPEL_BIAS + 512) >> 10);
        for (int x = 0; x < width; x++)
            dsth[x] = yatz_clip_pixel((tap(src + x, 1) + 16) >> 5);
        dsth += stride;
        dstv += stride;
        dstc += stride;
        src += stride;
    }
}

template<int N>
void integral_inith(uint16_t* sum, pixel* pix, intptr_t stride)
{
    // A sliding window: for samples 1 2 3 4 5 and N = 4 the sum is 10, then 10 + 5 - 1 = 14.
    uint32_t v = 0;
    for (int i = 0; i < N; i++)
        v += pix[i];
    // The bound keeps pix[x + N] inside the row; its last value is stride - 1.
    for (intptr_t x = 0; x < stride - N; x++)
    {
        // Adds the row above, which must already be done. Wrapping is harmless: later steps
        // subtract two such sums, and a full 8x8 block, at most 64 x 1023 = 65472 at 10 bits,
        // still fits.
        sum[x] = (uint16_t)(v + sum[x - stride]);
        v += pix[x + N] - pix[x];
    }
}

void integral_init4v(uint16_t* sum8, uint16_t* sum4, intptr_t stride)
{
    // Must come before the second loop, which replaces the running sums in this row of sum8 with
    // block sums.
    for (intptr_t x = 0; x < stride - 8; x++)
        sum4[x] = (uint16_t)(sum8[x + 4 * stride] - sum8[x]);
    // An 8x8 sum is two 4-wide columns of eight rows, at x and x + 4. Going upwards in x matters,
    // because sum8[x + 4] must still be a running sum when it is read.
    for (intptr_t x = 0; x < stride - 8; x++)
        sum8[x] = (uint16_t)(sum8[x + 8 * stride] + sum8[x + 8 * stride + 4] - sum8[x] - sum8[x + 4]);
}

void integral_init8v(uint16_t* sum8, intptr_t stride)
{
    for (intptr_t x = 0; x < stride - 8; x++)
        sum8[x] = (uint16_t)(sum8[x + 8 * stride] - sum8[x]);
}

inline int avg2(int a, int b)
{
    return (a + b + 1) >> 1;
}

void frame_init_lowres_core(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc, intptr_t src_stride,
                            intptr_t dst_stride, int width, int height)
{
    for (int y = 0; y < height; y++)
    {
        pixel* r0 = src0;
        pixel* r1 = r0 + src_stride;
        pixel* r2 = r1 + src_stride;
        for (int x = 0; x < width; x++)
        {
            int s = 2 * x;
            // Nested averages round up twice, so this can differ from a single rounded mean of
            // four: samples 0, 0, 0 and 1 give 1, where (1 + 2) >> 2 gives 0. Another kernel has
            // to keep this nesting to match.
            dst0[x] = (pixel)avg2(avg2(r0[s], r1[s]), avg2(r0[s + 1], r1[s + 1]));
            dsth[x] = (pixel)avg2(avg2(r0[s + 1], r1[s + 1]), avg2(r0[s + 2], r1[s + 2]));
            dstv[x] = (pixel)avg2(avg2(r1[s], r2[s]), avg2(r1[s + 1], r2[s + 1]));
            dstc[x] = (pixel)avg2(avg2(r1[s + 1], r2[s + 1]), avg2(r1[s + 2], r2[s + 2]));
        }
        src0 += 2 * src_stride;
        dst0 += dst_stride;
        dsth += dst_stride;
        dstv += dst_stride;
        dstc += dst_stride;
    }
}

void mbtree_propagate_cost(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs, uint16_t* inter_costs,
                           uint16_t* inv_qscales, float* fps_factor, int len)
{
    float fps = *fps_factor;
    for (int i = 0; i < len; i++)
    {
        int intra_cost = intra_costs[i];
        // The top two bits of an inter cost are the lists-used flags and are masked off. Capping
        // at the intra cost keeps the difference below from going negative.
        int inter_cost = std::min<int>(intra_costs[i], inter_costs[i] & 0x3fff);
        // The product of two 16-bit values needs 32 unsigned bits.
        float propagate_intra = (float)((uint32_t)intra_cost * inv_qscales[i]);
        // The block's own share plus what it inherited, then scaled by the fraction that inter
        // prediction saves. Intra 100, inter 40, scale 256, factor 0.5 and inherited 200 give
        // 13000 x 60 / 100 = 7800.
        float propagate_amount = propagate_intra * fps + (float)propagate_in[i];
        float propagate_num = (float)(intra_cost - inter_cost);
        float propagate_denom = (float)intra_cost;
        // A zero intra cost would divide by zero, so it passes nothing on.
        float result = intra_cost ? propagate_amount * propagate_num / propagate_denom + 0.5f : 0.0f;
        // Clamped before the conversion, which cannot hold every float.
        dst[i] = result >= 32767.0f ? (int16_t)32767 : (int16_t)(int)result;
    }
}

inline void add_saturated(uint16_t* acc, int amount)
{
    *acc = (uint16_t)std::min(*acc + amount, 32767);
}

void mbtree_propagate_list(yatz_encoder* h, uint16_t* ref_costs, int16_t (*mvs)[2], int16_t* propagate_amount,
                           uint16_t* lowres_costs, int bipred_weight, int mb_y, int len, int list)
{
    unsigned stride = (unsigned)h->mb.i_mb_stride;
    unsigned width = (unsigned)h->mb.i_mb_width;
    unsigned height = (unsigned)h->mb.i_mb_height;
    for (int i = 0; i < len; i++)
    {
        // Bit 0 stands for list 0 and bit 1 for list 1; the value 3 means both, and then this list
        // gets only bipred_weight / 64 of the amount.
        int lists_used = lowres_costs[i] >> 14;
        if (!(lists_used & (1 << list)))
            continue;
        int amount = propagate_amount[i];
        if (lists_used == 3)
            amount = (amount * bipred_weight + 32) >> 6;
        // A shortcut with the same result as the general path, where a zero vector gives w0 =
        // amount and three zero shares.
        if (!mvs[i][0] && !mvs[i][1])
        {
            add_saturated(&ref_costs[mb_y * stride + i], amount);
            continue;
        }
        int x = mvs[i][0];
        int y = mvs[i][1];
        // One macroblock spans 32 vector units. The shift rounds down, and the mask below leaves a
        // remainder from 0 to 31: x = -5 is one block left plus 27.
        unsigned mbx = (unsigned)(i + (x >> 5));
        unsigned mby = (unsigned)(mb_y + (y >> 5));
        unsigned idx0 = mbx + mby * stride;
        unsigned idx2 = idx0 + stride;
        x &= 31;
        y &= 31;
        // The amount is split by overlap area, whose four weights sum to 1024. With x = 8, y = 16
        // and amount 2048 the shares are 768, 256, 768 and 256.
        int w0 = ((32 - y) * (32 - x) * amount + 512) >> 10;
        int w1 = ((32 - y) * x * amount + 512) >> 10;
        int w2 = (y * (32 - x) * amount + 512) >> 10;
        int w3 = (y * x * amount + 512) >> 10;
        if (mbx < width - 1 && mby < height - 1)
        {
            add_saturated(&ref_costs[idx0], w0);
            add_saturated(&ref_costs[idx0 + 1], w1);
            add_saturated(&ref_costs[idx2], w2);
            add_saturated(&ref_costs[idx2 + 1], w3);
            continue;
        }
        // Edge: only the shares that land inside the grid. Negative
        // positions wrap to large unsigned values and fail the tests too.
        if (mby < height)
        {
            if (mbx < width)
                add_saturated(&ref_costs[idx0], w0);
            // For a block at column -1, mbx + 1 wraps to 0, so the right-hand share still reaches
            // column 0; idx0 + 1 wraps the same way.
            if (mbx + 1 < width)
                add_saturated(&ref_costs[idx0 + 1], w1);
        }
        if (mby + 1 < height)
        {
            if (mbx < width)
                add_saturated(&ref_costs[idx2], w2);
            if (mbx + 1 < width)
                add_saturated(&ref_costs[idx2 + 1], w3);
        }
    }
}

void mbtree_fix8_pack(uint16_t* dst, float* src, int count)
{
    for (int i = 0; i < count; i++)
    {
        // Going through int32_t keeps negative values defined: -1.5 becomes -384, or 0xFE80, and
        // is stored as 0x80FE.
        uint16_t v = (uint16_t)(int32_t)(src[i] * 256.0f);
        dst[i] = (uint16_t)(v << 8 | v >> 8);
    }
}

void mbtree_fix8_unpack(float* dst, uint16_t* src, int count)
{
    for (int i = 0; i < count; i++)
    {
        uint16_t v = (uint16_t)(src[i] << 8 | src[i] >> 8);
        // The int16_t cast restores the sign, so 0xFE80 reads as -384 and gives -1.5.
        dst[i] = (int16_t)v * (1.0f / 256.0f);
    }
}

} // namespace

void yatz_mc_init_frame_kernels(yatz_mc_functions* pf)
{
    pf->hpel_filter = hpel_filter;
    pf->integral_init4h = integral_inith<4>;
    pf->integral_init8h = integral_inith<8>;
    pf->integral_init4v = integral_init4v;
    pf->integral_init8v = integral_init8v;
    pf->frame_init_lowres_core = frame_init_lowres_core;
}

void yatz_mc_init_mbtree_kernels(yatz_mc_functions* pf)
{
    pf->mbtree_propagate_cost = mbtree_propagate_cost;
    pf->mbtree_propagate_list = mbtree_propagate_list;
    pf->mbtree_fix8_pack = mbtree_fix8_pack;
    pf->mbtree_fix8_unpack = mbtree_fix8_unpack;
}

void yatz_frame_filter(yatz_encoder* h, yatz_frame* frame, int mb_y, int end)
{
    const int b_interlaced = h->param.b_interlaced ? 1 : 0;
    // Rows are handled in bands shifted up by eight: without interlacing, row 0 covers -8 to 7 and
    // row 1 covers 8 to 23, so successive calls join without a gap.
    int start = 16 * mb_y - 8;
    int height = (end ? frame->i_lines[0] + 16 * b_interlaced : 16 * (mb_y + b_interlaced)) + 8;
    // With interlacing, the even row's band is 32 rows high and already covers its odd partner.
    if (mb_y & b_interlaced)
        return;
    int16_t* scratch = (int16_t*)h->scratch_buffer;
    int planes = frame->i_csp == YATZ_CSP_I444 ? 3 : 1;
    for (int p = 0; p < planes; p++)
    {
        intptr_t stride = frame->i_stride[p];
        const int width = frame->i_width[p];
        // Starts eight samples left of the picture; width + 16 then reaches eight past the right
        // edge.
        intptr_t offs = start * stride - 8;
        if (!b_interlaced || h->sh.b_mbaff)
            h->mc.hpel_filter(frame->filtered[p][1] + offs, frame->filtered[p][2] + offs,
                              frame->filtered[p][3] + offs, frame->plane[p] + offs, stride, width + 16,
                              height - start, scratch);
        if (b_interlaced)
        {
            // Each field alone: the second starts one frame row further, both
            // step by two frame rows.
            intptr_t fstride = 2 * stride;
            // The same band in field rows: mb_y = 2 gives 8 up to 24, and mb_y = 4 continues at
            // 24.
            int fstart = (16 * mb_y >> 1) - 8;
            int fheight = ((end ? frame->i_lines[p] : 16 * mb_y) >> 1) + 8;
            intptr_t foffs = fstart * fstride - 8;
            for (int field = 0; field < 2; field++, foffs += stride)
                h->mc.hpel_filter(frame->filtered_fld[p][1] + foffs, frame->filtered_fld[p][2] + foffs,
                                  frame->filtered_fld[p][3] + foffs, frame->plane_fld[p] + foffs, fstride,
                                  width + 16, fheight - fstart, scratch);
        }
    }

    if (frame->integral)
    {
        intptr_t stride = frame->i_stride[0];
        if (start < 0)
        {
            // The running sums need a zero row above their first one. Row y of samples is stored
            // in integral row y + 1, so the cleared row is -YATZ_PADV.
            memset(frame->integral - YATZ_PADV * stride - YATZ_PADH, 0, stride * sizeof(uint16_t));
            start = -YATZ_PADV;
        }
        // Without interlacing the loop now ends so that the last integral row written is lines +
        // YATZ_PADV - 1.
        if (end)
            height += YATZ_PADV - 9;
        // Rows must go downwards, as each builds on the previous one. The vertical step works on
        // row y - 7, which the horizontal kernel no longer needs, and leaves there the sums of
        // blocks whose top is sample row y - 7.
        for (int y = start; y < height; y++)
        {
            pixel* pix = frame->plane[0] + y * stride - YATZ_PADH;
            uint16_t* sum8 = frame->integral + (y + 1) * stride - YATZ_PADH;
            if (h->frames.b_have_sub8x8_esa)
            {
                h->mc.integral_init4h(sum8, pix, stride);
                sum8 -= 8 * stride;
                // The 4x4 sums sit behind the 8x8 sums in the same buffer, one padded picture
                // height further on.
                uint16_t* sum4 = sum8 + stride * (frame->i_lines[0] + YATZ_PADV * 2);
                if (y >= 8 - YATZ_PADV)
                    h->mc.integral_init4v(sum8, sum4, stride);
            }
            else
            {
                h->mc.integral_init8h(sum8, pix, stride);
                if (y >= 8 - YATZ_PADV)
                    h->mc.integral_init8v(sum8 - 8 * stride, stride);
            }
        }
    }
}

void yatz_frame_init_lowres(yatz_encoder* h, yatz_frame* frame)
{
    pixel* src = frame->plane[0];
    intptr_t i_stride = frame->i_stride[0];
    int i_height = frame->i_lines[0];
    int i_width = frame->i_width[0];

    // One more column and row, so the phases right of and below the last
    // sample need no edge case.
    for (int y = 0; y < i_height; y++)
        src[i_width + y * i_stride] = src[i_width - 1 + y * i_stride];
    // Copies i_width + 1 samples, so the column added above has to be filled first to give the new
    // corner its value.
    memcpy(src + i_stride * i_height, src + i_stride * (i_height - 1), (i_width + 1) * sizeof(pixel));
    h->mc.frame_init_lowres_core(src, frame->lowres[0], frame->lowres[1], frame->lowres[2], frame->lowres[3],
                                 i_stride, frame->i_stride_lowres, frame->i_width_lowres, frame->i_lines_lowres);
    yatz_cpu_emms(); // the MMX2 members leave the MMX state in use; the encode call's float work follows
    yatz_frame_expand_border_lowres(frame);

    // Setting every byte to 0xFF makes each integer entry -1, the mark for a cost not yet
    // computed.
    memset(frame->i_cost_est, -1, sizeof(frame->i_cost_est));
    for (int y = 0; y < h->param.i_bframes + 2; y++)
        for (int x = 0; x < h->param.i_bframes + 2; x++)
            frame->i_row_satds[y][x][0] = -1;
    // The second list is marked only when B-frames are enabled. The mark goes in the first
    // component of the first vector alone.
    for (int y = 0; y <= !!h->param.i_bframes; y++)
        for (int x = 0; x <= h->param.i_bframes; x++)
            frame->lowres_mvs[y][x][0][0] = 0x7FFF;
}
