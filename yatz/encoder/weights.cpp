/*
 * Picks explicit weights for one frame against a reference. Sums and square sums of the planes
 * give a first guess; trial weights around it are then costed on the reference moved by the
 * frame's lowres vectors and kept only where they beat the unweighted cost. Luma goes first,
 * chroma is tried only after a luma weight was kept, and the two chroma planes end with a common
 * denominator. A null weight_kernels marks a record as unweighted and carries that decision from
 * step to step. The candidates and the lookahead's final weighted plane share one context buffer.
 */
#include "yatz/encoder/weights.h"

#include "yatz/common/macroblock.h"
#include "yatz/common/x86/cpu.h"

#include <algorithm>
#include <cmath>

namespace {

// (scale distance, offset distance) by sub-sample refinement level.
const uint8_t kWeightCheckDistance[12][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
                                             {0, 1}, {1, 1}, {1, 1}, {2, 1}, {2, 1}, {4, 2}};

#if YATZ_BIT_DEPTH == 8
const int   kLookaheadLambda = 1;
const float kMeanDivisor = 1.f; // means in 8-bit units
#else
// Four steps of a 10-bit sample make one 8-bit step: header bits are scaled up to match the larger
// block costs, and the means are brought back to the 8-bit range the offsets use.
const int   kLookaheadLambda = 4;
const float kMeanDivisor = 4.f;
#endif

// Bit lengths of the Exp-Golomb codes ue(v) and se(v).
int ue_bits(unsigned v)
{
    // Counts the halvings of v + 1 down to 1: v = 3 goes 4, 2, 1, so n = 2 and the code has 5
    // bits; v = 0 takes 1 bit.
    int n = 0;
    for (unsigned k = v + 1; k > 1; k >>= 1)
        n++;
    return 2 * n + 1;
}
int se_bits(int v)
{
    // Signed values alternate onto the unsigned codes (1 to 1, -1 to 2, 2 to 3), so -1 costs 3
    // bits and -128 costs 17.
    return ue_bits(v > 0 ? 2u * (unsigned)v - 1 : 2u * (unsigned)(-v));
}

int clip3(int v, int lo, int hi)
{
    return std::min(std::max(v, lo), hi);
}

void weight_set(yatz_encoder* h, yatz_weight* w, int scale, int denom, int offset)
{
    w->scale = scale;
    w->log2_denom = denom;
    w->offset = offset;
    h->mc.weight_cache(h, w);
}

// Leaves the identity, 1 / 2^0 with offset 0. The null kernels are what later tests read as
// unweighted, whatever the other fields hold.
void weight_clear(yatz_weight* w)
{
    w->scale = 1;
    w->log2_denom = 0;
    w->offset = 0;
    w->weight_kernels = nullptr;
}

// An explicit slice count wins over the size limit, which is divided rounding up: 8160 macroblocks
// at 1000 per slice give 9159 / 1000 = 9.
int slice_count(yatz_encoder* h)
{
    if (h->param.i_slices)
        return h->param.i_slices;
    if (h->param.i_slice_max_mbs)
        return (h->mb.i_mb_count + h->param.i_slice_max_mbs - 1) / h->param.i_slice_max_mbs;
    return 1;
}

// Slice-header bits of a weight, luma (one denominator per slice) or chroma
// (the chroma denominator and both chroma planes).
unsigned header_cost(yatz_encoder* h, const yatz_weight* w, bool chroma)
{
    const int n = slice_count(h);
    // The cost is multiplied by the slice count, so more slices make a weight harder to justify.
    // Scale 64 takes 15 bits and offset 0 takes 1, so terms is 32; with denominator 6 (5 bits)
    // luma pays 10 + 10 + 32 = 52 per slice and chroma 4 * (10 + 5 + 32) = 188, before the lambda.
    const int terms = 2 * (se_bits(w->scale) + se_bits(w->offset));
    if (chroma)
        return (unsigned)(kLookaheadLambda * 4 * n * (10 + ue_bits(w->log2_denom) + terms));
    return (unsigned)(kLookaheadLambda * n * (10 + 2 * ue_bits(w->log2_denom) + terms));
}

// An x of 0x7FFF in the first vector marks the whole field as unsearched. The index is 0 for the
// directly preceding frame.
bool vectors_searched(const yatz_frame* fenc, int ref0_distance)
{
    return fenc->lowres_mvs[0][ref0_distance][0][0] != 0x7FFF;
}

// The plane the luma weights are tried on: ref's lowres plane moved by fenc's
// lowres vectors, or ref's plane itself when they were never searched.
pixel* weight_cost_init_luma(yatz_encoder* h, yatz_frame* fenc, yatz_frame* ref, pixel* dest)
{
    const int ref0_distance = fenc->i_frame - ref->i_frame - 1;
    if (!vectors_searched(fenc, ref0_distance))
        return ref->lowres[0];
    const int stride = fenc->i_stride_lowres;
    const int width = fenc->i_width_lowres;
    const int height = fenc->i_lines_lowres;
    // One vector per 8x8 block, in raster order. Four times the block position is added to the
    // quarter-sample vector to make it absolute: x = 16 with vector 3 reads from 67, which is
    // 16.75 samples. The copy stays unweighted because each trial applies its own weight.
    int16_t(*mvs)[2] = fenc->lowres_mvs[0][ref0_distance];
    int mb_xy = 0;
    for (int y = 0; y < height; y += 8)
        for (int x = 0; x < width; x += 8, mb_xy++)
            h->mc.mc_luma(dest + y * stride + x, stride, ref->lowres, stride, mvs[mb_xy][0] + 4 * x,
                          mvs[mb_xy][1] + 4 * y, 8, 8, yatz_weight_none);
    return dest;
}

// Sum over the lowres blocks of the cheaper of the (weighted) candidate and
// intra coding, plus the weight's header bits.
unsigned weight_cost_luma(yatz_encoder* h, yatz_frame* fenc, pixel* src, const yatz_weight* w)
{
    // Weighted blocks go to this scratch, so the candidate, which may be ref's own plane, is
    // unchanged for the next trial.
    alignas(16) pixel buf[8 * 8];
    const int stride = fenc->i_stride_lowres;
    const int width = fenc->i_width_lowres;
    const int height = fenc->i_lines_lowres;
    pixel* fenc_plane = fenc->lowres[0];
    unsigned cost = 0;
    int mb_xy = 0;
    for (int y = 0; y < height; y += 8)
        for (int x = 0; x < width; x += 8, mb_xy++)
        {
            const int off = y * stride + x;
            int cmp;
            if (w)
            {
                w->weight_kernels[8 >> 2](buf, 8, src + off, stride, w, 8);
                cmp = h->pixf.mbcmp[YATZ_PIXEL_8x8](buf, 8, fenc_plane + off, stride);
            }
            else
                cmp = h->pixf.mbcmp[YATZ_PIXEL_8x8](src + off, stride, fenc_plane + off, stride);
            // The intra cap keeps blocks that predict badly from swaying the choice: with intra
            // 400, a drop from 900 to 600 counts 400 both times. fenc->i_intra_cost must be filled
            // before the call.
            cost += (unsigned)std::min(cmp, (int)fenc->i_intra_cost[mb_xy]);
        }
    if (w)
        cost += header_cost(h, w, false);
    yatz_cpu_emms(); // the kernels may leave the MMX state in use
    return cost;
}

// Both chroma candidates (left half of each buffer row) and fenc's chroma
// (right half) as separate U and V planes.
void weight_cost_init_chroma(yatz_encoder* h, yatz_frame* fenc, yatz_frame* ref, pixel* dstu, pixel* dstv)
{
    const int ref0_distance = fenc->i_frame - ref->i_frame - 1;
    const int stride = fenc->i_stride[1];
    const int v_shift = h->mb.chroma_v_shift;
    const int cw = 8 * h->mb.i_mb_width;
    const int ch = (16 * h->mb.i_mb_height) >> v_shift;
    const int block_h = 16 >> v_shift;
    if (vectors_searched(fenc, ref0_distance))
    {
        yatz_frame_expand_border_chroma(h, ref, 1);
        int16_t(*mvs)[2] = fenc->lowres_mvs[0][ref0_distance];
        int mb_xy = 0;
        // ref's chroma is interleaved, hence 2 * x on the source side only. The vertical vector
        // follows the chroma height: 6 is passed as 6 at shift 1 and as 12 at shift 0.
        for (int y = 0; y < ch; y += block_h)
            for (int x = 0; x < cw; x += 8, mb_xy++)
                h->mc.mc_chroma(dstu + y * stride + x, dstv + y * stride + x, stride,
                                ref->plane[1] + y * stride + 2 * x, stride, mvs[mb_xy][0],
                                (2 * mvs[mb_xy][1]) >> v_shift, 8, block_h);
    }
    else
        h->mc.plane_copy_deinterleave(dstu, stride, dstv, stride, ref->plane[1], stride, cw, ch);
    // Needed on both paths, as weight_cost_chroma looks for fenc's samples half a stride to the
    // right of the candidate.
    h->mc.plane_copy_deinterleave(dstu + stride / 2, stride, dstv + stride / 2, stride, fenc->plane[1], stride,
                                  cw, ch);
}

// Block-sum differences of the (weighted) candidate against fenc's plane.
unsigned weight_cost_chroma(yatz_encoder* h, yatz_frame* fenc, pixel* ref, const yatz_weight* w)
{
    alignas(16) pixel buf[8 * 16];
    const int stride = fenc->i_stride[1];
    const int v_shift = h->mb.chroma_v_shift;
    const int cw = 8 * h->mb.i_mb_width;
    const int ch = (16 * h->mb.i_mb_height) >> v_shift;
    const int block_h = 16 >> v_shift;
    pixel* src = ref + stride / 2;
    unsigned cost = 0;
    for (int y = 0; y < ch; y += block_h)
        for (int x = 0; x < cw; x += 8)
        {
            const int off = y * stride + x;
            if (w)
            {
                w->weight_kernels[8 >> 2](buf, 8, ref + off, stride, w, block_h);
                cost += (unsigned)h->pixf.asd8(buf, 8, src + off, stride, block_h);
            }
            else
                cost += (unsigned)h->pixf.asd8(ref + off, stride, src + off, stride, block_h);
        }
    if (w)
        cost += header_cost(h, w, true);
    yatz_cpu_emms(); // the kernels may leave the MMX state in use
    return cost;
}

// A 4:4:4 chroma plane of ref moved by whole samples of fenc's lowres
// vectors, or the plane itself when they were never searched.
pixel* weight_cost_init_chroma444(yatz_encoder* h, yatz_frame* fenc, yatz_frame* ref, pixel* dst, int p)
{
    const int ref0_distance = fenc->i_frame - ref->i_frame - 1;
    if (!vectors_searched(fenc, ref0_distance))
        return ref->plane[p];
    const int stride = fenc->i_stride[p];
    yatz_frame_expand_border_chroma(h, ref, p);
    int16_t(*mvs)[2] = fenc->lowres_mvs[0][ref0_distance];
    int mb_xy = 0;
    for (int y = 0; y < 16 * h->mb.i_mb_height; y += 16)
        for (int x = 0; x < 16 * h->mb.i_mb_width; x += 16, mb_xy++)
        {
            // A lowres sample spans two full samples, so halving a quarter-sample lowres vector
            // gives whole samples: 5 becomes 2 and -5 becomes -2, the fraction dropped toward
            // zero.
            const int mvx = mvs[mb_xy][0] / 2;
            const int mvy = mvs[mb_xy][1] / 2;
            h->mc.copy_16x16_unaligned(dst + y * stride + x, stride, ref->plane[p] + (y + mvy) * stride + x + mvx,
                                       stride, 16);
        }
    return dst;
}

unsigned weight_cost_chroma444(yatz_encoder* h, yatz_frame* fenc, pixel* ref, const yatz_weight* w, int p)
{
    alignas(16) pixel buf[16 * 16];
    const int stride = fenc->i_stride[p];
    pixel* src = fenc->plane[p];
    unsigned cost = 0;
    for (int y = 0; y < 16 * h->mb.i_mb_height; y += 16)
        for (int x = 0; x < 16 * h->mb.i_mb_width; x += 16)
        {
            const int off = y * stride + x;
            if (w)
            {
                w->weight_kernels[16 >> 2](buf, 16, ref + off, stride, w, 16);
                cost += (unsigned)h->pixf.mbcmp[YATZ_PIXEL_16x16](buf, 16, src + off, stride);
            }
            else
                cost += (unsigned)h->pixf.mbcmp[YATZ_PIXEL_16x16](ref + off, stride, src + off, stride);
        }
    if (w)
        cost += header_cost(h, w, true);
    yatz_cpu_emms(); // the kernels may leave the MMX state in use
    return cost;
}

} // namespace

void yatz_weights_analyse(yatz_encoder* h, yatz_frame* fenc, yatz_frame* ref, int b_lookahead,
                          void (*intra_cost)(yatz_encoder* h, yatz_frame* fenc))
{
    const int ref0_distance = fenc->i_frame - ref->i_frame - 1;
    const int planes = b_lookahead ? 1 : 3;
    const bool chroma444 = fenc->i_plane == 3;
    yatz_weight* weights = fenc->weight[0];
    float guess_scale[3], fenc_mean[3], ref_mean[3];
    for (int p = 0; p < planes; p++)
    {
        const int kind = chroma444 ? p : std::min(p, 1);
        // When ref's square sum is 0, adding 1 to both terms avoids the division by zero and gives
        // two such planes scale 1. Otherwise a square sum a quarter of ref's gives scale 0.5.
        const float z = ref->i_pixel_ssd[p] ? 0.f : 1.f;
        guess_scale[p] = std::sqrt(((float)fenc->i_pixel_ssd[p] + z) / ((float)ref->i_pixel_ssd[p] + z));
        const float n = (float)fenc->i_width[kind] * (float)fenc->i_lines[kind];
        fenc_mean[p] = (float)fenc->i_pixel_sum[p] / n / kMeanDivisor;
        ref_mean[p] = (float)ref->i_pixel_sum[p] / n / kMeanDivisor;
    }

    // Takes the largest denominator at which both chroma guesses stay below 127 once scaled. For
    // 1.0 and 1.2, 127 / 128 is too small and 127 / 64 = 1.98 fits, so 6. Denominator 0 is
    // accepted untested.
    int chroma_denom = 7;
    if (!b_lookahead)
        for (; chroma_denom > 0; chroma_denom--)
        {
            const float limit = 127.f / (float)(1 << chroma_denom);
            if (guess_scale[1] < limit && guess_scale[2] < limit)
                break;
        }

    for (int p = 0; p < 3; p++)
        weight_clear(&weights[p]);

    // The clip keeps the index inside the table's 12 rows. The lookahead ignores the table and
    // tries just the guessed pair.
    const int subme = clip3(h->param.analyse.i_subme, 0, 11);
    const int scale_dist = b_lookahead ? 0 : kWeightCheckDistance[subme][0];
    const int offset_dist = b_lookahead ? 0 : kWeightCheckDistance[subme][1];
    pixel* const buffer = h->mb.p_weight_buf[0];
    pixel* const chroma_u = buffer;
    pixel* const chroma_v = buffer + fenc->i_stride[1] * fenc->i_lines[1];
    bool chroma_ready = false;

    for (int p = 0; p < planes; p++)
    {
        if (p && (!weights[0].weight_kernels || b_lookahead))
            break;
        yatz_weight* w = &weights[p];
        if (std::fabs(ref_mean[p] - fenc_mean[p]) < 0.5f && std::fabs(1.f - guess_scale[p]) < 1.f / 128.f)
            continue; // already cleared

        int denom, start_scale;
        if (p == 0)
        {
            denom = 7;
            // Precision is given up until the scale fits 127: a guess of 1.5 is 192 at denominator
            // 7 and 96 at 6. What is still too large at denominator 0 is cut to 127.
            const int rounded = (int)std::round(guess_scale[0] * 128.f);
            start_scale = rounded;
            while (denom > 0 && start_scale > 127)
            {
                denom--;
                start_scale = rounded >> (7 - denom);
            }
            start_scale = std::min(start_scale, 127);
        }
        else
        {
            denom = chroma_denom;
            start_scale = clip3((int)std::round(guess_scale[p] * (float)(1 << denom)), 0, 255);
            // Happens only at denominator 0 with a guess beyond 127, such as 150. Both chroma
            // planes are then given up, including a first one already kept.
            if (start_scale > 127)
            {
                weights[1].weight_kernels = weights[2].weight_kernels = nullptr;
                break;
            }
        }

        pixel* candidate;
        unsigned baseline;
        if (p == 0)
        {
            if (!fenc->b_intra_calculated)
                intra_cost(h, fenc);
            candidate = weight_cost_init_luma(h, fenc, ref, buffer);
            baseline = weight_cost_luma(h, fenc, candidate, nullptr);
        }
        else if (chroma444)
        {
            candidate = weight_cost_init_chroma444(h, fenc, ref, buffer, p);
            baseline = weight_cost_chroma444(h, fenc, candidate, nullptr, p);
        }
        else
        {
            if (!chroma_ready)
            {
                weight_cost_init_chroma(h, fenc, ref, chroma_u, chroma_v);
                chroma_ready = true;
            }
            candidate = p == 1 ? chroma_u : chroma_v;
            baseline = weight_cost_chroma(h, fenc, candidate, nullptr);
        }
        // Nothing beats a cost of 0, and the ratio below would divide by it. The kernels stay
        // null, so the plane counts as unweighted; for luma that also ends the chroma work.
        if (!baseline)
        {
            w->scale = start_scale;
            w->log2_denom = denom;
            continue;
        }

        unsigned best_cost = baseline;
        int best_scale = start_scale, best_offset = 0;
        bool found = false;
        const int scale_lo = clip3(start_scale - scale_dist, 0, 127);
        const int scale_hi = clip3(start_scale + scale_dist, 0, 127);
        for (int s = scale_lo; s <= scale_hi; s++)
        {
            int scale = s;
            // Picks the offset that makes the weighted mean meet fenc's: means 60 and 100 with
            // scale 64 at denominator 7 give 60 - 50 = 10. The cast truncates, so the lookahead,
            // which tries no neighbours, adds 0.5 first and 10.7 becomes 11.
            int offset = (int)(fenc_mean[p] + 0.5f * (float)b_lookahead - (float)scale * (ref_mean[p] / (float)(1 << denom)));
            // An offset out of range is clamped and the scale solved again for it: means 150 and
            // 20 with scale 64 at denominator 6 want 130; at 127 the scale becomes 74, and 74 / 64
            // * 20 + 127 is again about 150.
            if (offset < -128 || offset > 127)
            {
                offset = clip3(offset, -128, 127);
                // A black reference plane gives no scale for the clamped
                // offset: the scale tried stays.
                if (ref_mean[p] > 0.f)
                    scale = clip3((int)((float)(1 << denom) / ref_mean[p] * (fenc_mean[p] - (float)offset) + 0.5f),
                                  0, 127);
            }
            const int first = std::max(offset - offset_dist, -128);
            const int last = std::min(offset + offset_dist, 127);
            for (int k = first; k <= last; k++)
            {
                weight_set(h, w, scale, denom, k);
                unsigned cost;
                if (p == 0)
                    cost = weight_cost_luma(h, fenc, candidate, w);
                else if (chroma444)
                    cost = weight_cost_chroma444(h, fenc, candidate, w, p);
                else
                    cost = weight_cost_chroma(h, fenc, candidate, w);
                if (cost < best_cost)
                {
                    best_cost = cost;
                    best_scale = scale;
                    best_offset = k;
                    found = true;
                }
                // Once the second offset fails to beat the first, those further up are skipped.
                // best_offset can also equal first through an earlier scale or its initial 0.
                if (best_offset == first && k != first)
                    break;
            }
        }

        // Halving an even scale loses nothing and shortens the header: 96 at denominator 6 becomes
        // 3 at 1. Chroma waits, since its denominator is shared.
        if (p == 0)
            while (denom > 0 && !(best_scale & 1))
            {
                denom--;
                best_scale >>= 1;
            }

        const float ratio = (float)best_cost / (float)baseline;
        // A weight has to save about 0.2 percent: 9985 against 10000 is dropped, 9970 is kept. The
        // record holds the last trial at this point, so the best one is set again when kept.
        if (!found || (best_scale == 1 << denom && best_offset == 0) || ratio > 0.998f)
            weight_clear(w);
        else
        {
            weight_set(h, w, best_scale, denom, best_offset);
            if (h->param.analyse.i_weightp == -1 && p == 0)
                fenc->f_weighted_cost_delta[ref0_distance] = ratio;
        }
    }

    // One chroma denominator, as small as the weighted planes' scales allow.
    if (weights[1].weight_kernels || weights[2].weight_kernels)
    {
        const bool both = weights[1].weight_kernels && weights[2].weight_kernels;
        int denom = weights[1].weight_kernels ? weights[1].log2_denom : weights[2].log2_denom;
        auto any_odd = [&] {
            for (int p = 1; p < 3; p++)
                if (weights[p].weight_kernels && (weights[p].scale & 1))
                    return true;
            return false;
        };
        // With one weighted plane, the other's identity scale at denominator 7 would be 128, above
        // the 127 limit used here, so one halving is forced even if it drops a bit: 101 becomes
        // 50. Otherwise scales are halved while all are even: 96 and 80 at 6 end as 6 and 5 at 2.
        while ((!both && denom == 7) || (denom > 0 && !any_odd()))
        {
            denom--;
            for (int p = 1; p < 3; p++)
                if (weights[p].weight_kernels)
                {
                    weights[p].scale >>= 1;
                    weights[p].log2_denom = denom;
                }
        }
        // The kernels were readied for the old scale and denominator, so they are set up again.
        for (int p = 1; p < 3; p++)
            if (weights[p].weight_kernels)
                h->mc.weight_cache(h, &weights[p]);
    }

    if (weights[0].weight_kernels && b_lookahead)
    {
        const int stride = ref->i_stride_lowres;
        // The padding is weighted with the picture, so vectors pointing past the edge meet samples
        // weighted like the rest. ref's lowres borders must be filled by now.
        pixel* src = ref->lowres[0] - YATZ_PADV_LOWRES * stride - YATZ_PADH_LOWRES;
        yatz_weight_scale_plane(h, buffer, stride, src, stride, ref->i_width_lowres + 2 * YATZ_PADH_LOWRES,
                                ref->i_lines_lowres + 2 * YATZ_PADV_LOWRES, &weights[0]);
        fenc->weighted[0] = buffer + YATZ_PADV_LOWRES * stride + YATZ_PADH_LOWRES;
    }
}
