/*
 * Chooses a slice's prediction weights by trial. For each list, weightAnalyse estimates a weight
 * from picture statistics, motion-compensates reference 0 into one half of the scratch when
 * vectors are usable, then writes weighted candidates into the other half and ranks them by
 * distortion plus a price for header bits. Luma runs first: its vectors serve chroma too, and
 * chroma is searched only if luma kept a weight. Denominators settled in list 0 bind list 1.
 * Results gather in a local table and reach slice.weights after the last list.
 */
#include "zorv/encoder/weightprediction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/entropy.h"

namespace zorv {

namespace {

// Bit lengths of Exp-Golomb codes: entry 0 is 1, entry n 2 floor(log2 n) + 1.
struct BitSizes
{
    uint8_t size[256];
    BitSizes()
    {
        size[0] = 1;
        for (int n = 1; n < 256; n++)
        {
            int l = 0;
            while ((2 << l) <= n)
                l++;
            size[n] = (uint8_t)(2 * l + 1);
        }
    }
    // Dropping 8 bits lowers the logarithm by 8, which the 16 makes up: 1000 >> 8 is 3, giving 3 +
    // 16 = 19 bits. t must stay below 65536 or the index leaves the table.
    int at(int t) const { return t < 256 ? size[t] : size[t >> 8] + 16; }
    int ue(int v) const { return at(v + 1); }
    // Signed values interleave before coding: 3 becomes 6 and -3 becomes 7, both 5 bits long,
    // while 0 becomes 1 and takes 1 bit.
    int se(int v) const { return v > 0 ? at(2 * v) : at(1 - 2 * v); }
};

const BitSizes bitSizes;

// Chroma borders of a reference are extended once, whichever frame encoder
// needs them first.
std::mutex chromaBorderLock;

struct PlaneJob
{
    const pixel* orig;
    int stride, width, height;
    bool luma;
    int csp;
    const int32_t* intraCost;
};

// Sums block SATDs against a reference of the same stride. A luma block counts for no more than
// its intra cost, so blocks that inter prediction serves badly cannot dominate: a SATD of 900 with
// an intra cost of 400 adds 400.
uint32_t distortion(const PlaneJob& p, const pixel* ref)
{
    uint32_t cost = 0;
    if (p.luma)
    {
        const pixelcmp_t satd = primitives.partition[Shape8x8].satd;
        for (int y = 0, i = 0; y < p.height; y += 8)
            for (int x = 0; x < p.width; x += 8, i++)
            {
                const intptr_t off = (intptr_t)y * p.stride + x;
                cost += (uint32_t)std::min(satd(ref + off, p.stride, p.orig + off, p.stride), p.intraCost[i]);
            }
    }
    else
    {
        const int size = p.csp == Chroma444 ? 16 : 8;
        const pixelcmp_t satd = primitives.partition[size == 16 ? Shape16x16 : Shape8x8].satd;
        for (int y = 0; y < p.height; y += size)
            for (int x = 0; x < p.width; x += size)
            {
                const intptr_t off = (intptr_t)y * p.stride + x;
                cost += (uint32_t)satd(ref + off, p.stride, p.orig + off, p.stride);
            }
    }
    zorv_cpu_emms();
    return cost;
}

inline int clipWeight(int w)
{
    return std::max(0, std::min(127, w));
}

// The weight that meets an offset clamped at its limit; a black reference
// (mean 0) gives weight 0.
int clampedOffsetWeight(float target, int denom, float refMean)
{
    if (refMean <= 0.f)
        return 0;
    // Solves target = w * refMean / 2^denom, rounded: target 73, denom 5 and refMean 20 give
    // 116.8, so 117.
    const float w = target * (float)(1 << denom) / refMean + 0.5f;
    return (int)std::max(0.f, std::min(127.f, w));
}

// Half-resolution motion compensation of the reference's luma into out.
void mcLuma(pixel* out, const Lowres& ref, const MV* mvs)
{
    const intptr_t stride = ref.lumaStride;
    const PartitionPrimitives& pp = primitives.partition[Shape8x8];
    alignas(32) pixel avg[8 * 8];
    for (int y = 0, i = 0; y < ref.lines; y += 8)
        for (int x = 0; x < ref.width; x += 8, i++)
        {
            MV v = mvs[i];
            // In quarter samples, the limits let a block start at most 8 samples before the
            // picture or 7 past its far edge. They are multiples of 4, so the rounding up below
            // cannot pass them.
            v.x = (int16_t)std::max(-4 * (x + 8), std::min(4 * (ref.width - x) + 28, (int)v.x));
            v.y = (int16_t)std::max(-4 * (y + 8), std::min(4 * (ref.lines - y) + 28, (int)v.y));
            auto fetch = [&](MV m) {
                // Bit 1 of each component picks the half-sample plane, the bits above it whole
                // samples: (6, -2) reads plane 3, one column right and one row up.
                return ref.lowresPlane[(m.y & 2) | ((m.x & 2) >> 1)] + (y + (m.y >> 2)) * stride + x + (m.x >> 2);
            };
            const pixel* src = fetch(v);
            int srcStride = (int)stride;
            // An odd component lies between two half-sample positions, which are averaged: x = 5
            // mixes positions 4 and 6.
            if ((v.x | v.y) & 1)
            {
                const MV up((int16_t)(v.x + (v.x & 1)), (int16_t)(v.y + (v.y & 1)));
                pp.pixelavg_pp(avg, 8, src, (int)stride, fetch(up), (int)stride, 32);
                src = avg;
                srcStride = 8;
            }
            pp.blockcopy_pp(out + y * stride + x, (int)stride, src, srcStride);
        }
}

void extendChromaBorders(Frame& ref, int csp)
{
    // The flag is tested and set under the lock, so a second frame encoder waits for finished
    // borders instead of reading them half written.
    std::lock_guard<std::mutex> guard(chromaBorderLock);
    if (ref.chromaExtended)
        return;
    PicYuv& pic = *ref.fencPic;
    const int hs = csp == Chroma444 ? 0 : 1, vs = csp == Chroma420 ? 1 : 0;
    for (int c = 1; c < 3; c++)
        extendPicBorder(pic.planeOrigin[c], pic.strideC, (int)pic.width >> hs, (int)pic.height >> vs,
                        (int)pic.chromaMarginX, (int)pic.chromaMarginY);
    ref.chromaExtended = true;
}

} // namespace

void mcChroma(pixel* out, pixel* ref, int stride, const MV* mvs, const WeightCache& cache, int height, int width)
{
    const int bw = 16 >> cache.hshift, bh = 16 >> cache.vshift;
    const ChromaPartitionPrimitives& cp = primitives.chromaFormat[cache.csp].partition[Shape16x16];
    alignas(32) int16_t tmp[16 * (16 + 3)];
    for (int y = 0; y < height; y += bh)
        for (int x = 0; x < width; x += bw)
        {
            const intptr_t off = (intptr_t)y * stride + x;
            const int bx = x / bw, by = y / bh;
            // The vector grid is rounded down to whole blocks; what lies beyond it has no vector
            // and is copied unmoved.
            if (bx >= cache.lowresWidthInCU || by >= cache.lowresHeightInCU)
            {
                cp.blockcopy_pp(out + off, stride, ref + off, stride);
                continue;
            }
            const MV m = mvs[by * cache.lowresWidthInCU + bx];
            // Doubling gives full-resolution quarter samples and the shift scales them to the
            // chroma plane. In 4:2:0 an x of 5 becomes 10, then 5: one whole sample and a quarter,
            // which fx holds as 2 eighths.
            int sx = (int16_t)(m.x * 2) >> cache.hshift;
            int sy = (int16_t)(m.y * 2) >> cache.vshift;
            sx = std::max(-4 * (x + 8), std::min(4 * (width - x) + 28, sx));
            sy = std::max(-4 * (y + 8), std::min(4 * (height - y) + 28, sy));
            const pixel* src = ref + (intptr_t)(y + (sy >> 2)) * stride + x + (sx >> 2);
            const int fx = (sx & 3) * 2, fy = (sy & 3) * 2;
            if (!fx && !fy)
                cp.blockcopy_pp(out + off, stride, src, stride);
            else if (!fy)
                cp.interp_horiz_pp(src, stride, out + off, stride, fx);
            else if (!fx)
                cp.interp_vert_pp(src, stride, out + off, stride, fy);
            else
            {
                // The vertical filter also needs one row above the block and two below, hence the
                // three extra rows of tmp; the second pass starts one row in.
                cp.interp_horiz_ps(src, stride, tmp, bw, fx, 1);
                cp.interp_vert_sp(tmp + bw, bw, out + off, stride, fy);
            }
        }
}

uint32_t weightScratchSamples(const PicYuv& pic)
{
    return 2 * (uint32_t)pic.stride * pic.height;
}

// A plane drops out early if its statistics match the reference's, if its chroma weight does not
// fit, or if the reference already costs nothing. Others try at most nine weights with five
// offsets each. A plane that drops out gets a neutral record: weight 1 << denominator, offset 0.
void weightAnalyse(Slice& slice, Frame& frame, zorv_param& param, pixel* scratch)
{
    PicYuv& src = *frame.fencPic;
    Lowres& fenc = frame.lowres;
    const int csp = param.inputCsp;
    const bool chroma = csp != Chroma400;
    WeightCache cache;
    cache.intraCost = fenc.intraCost;
    cache.numPredDir = slice.isInterP() ? 1 : 2;
    cache.csp = csp;
    cache.hshift = csp == Chroma444 ? 0 : 1;
    cache.vshift = csp == Chroma420 ? 1 : 0;
    cache.lowresWidthInCU = fenc.width >> 3;
    cache.lowresHeightInCU = fenc.lines >> 3;
    const int hs = cache.hshift, vs = cache.vshift;

    if (!scratch)
    {
        slice.disableWeights();
        return;
    }
    pixel* mcBuf = scratch;
    pixel* trialBuf = scratch + src.stride * src.height;

    const int lambda = (int)zorv_lambda_tab[12];
    // Means divide by the size rounded up to 16, so wpSum must cover the same padded area:
    // 1920x1080 counts as 1920x1088.
    const uint32_t lumaArea = ((src.width + 15) & ~15u) * ((src.height + 15) & ~15u);
    const float invArea[2] = { 1.f / (float)lumaArea, 1.f / (float)(lumaArea >> (hs + vs)) };
    // The slice header holds one luma and one chroma denominator for both lists, so only list 0
    // may lower them.
    int lumaDenom = 7, chromaDenom = 7;
    WeightParam table[2][MAX_NUM_REF][3];

    zorv_cpu_emms();
    for (int list = 0; list < cache.numPredDir; list++)
    {
        WeightParam* w = table[list][0];
        Frame& ref = *slice.refFrames[list][0];
        Lowres& refLowres = ref.lowres;
        const int diffPoc = std::abs(slice.poc - ref.poc);
        w[0].set(0, 1, 0, false);

        float guess[3], fencMean[3], refMean[3];
        for (int p = 0; p < (chroma ? 3 : 1); p++)
        {
            // A flat reference has wpSsd 0; adding 1 to both terms avoids dividing by zero and
            // yields 1 when both pictures are flat.
            const uint64_t z = refLowres.wpSsd[p] ? 0 : 1;
            guess[p] = sqrtf((float)(fenc.wpSsd[p] + z) / (float)(refLowres.wpSsd[p] + z));
            fencMean[p] = (float)fenc.wpSum[p] * invArea[p ? 1 : 0];
            refMean[p] = (float)refLowres.wpSum[p] * invArea[p ? 1 : 0];
        }
        if (!list && chroma)
            while (chromaDenom > 0)
            {
                // Both chroma guesses must fit 127 under one denominator. A guess of 1.2 fails at
                // 7, where the limit is 0.99, and passes at 6, where it is 1.98 and the weight
                // becomes 77.
                const float limit = 127.f / (float)(1 << chromaDenom);
                if (guess[1] < limit && guess[2] < limit)
                    break;
                chromaDenom--;
            }
        w[1].set((uint32_t)chromaDenom, 1 << chromaDenom, 0, false);
        w[2].set((uint32_t)chromaDenom, 1 << chromaDenom, 0, false);
        const MV* mvs = nullptr;

        for (int p = 0; p < (chroma ? 3 : 1); p++)
        {
            const int denom = p ? chromaDenom : lumaDenom;
            WeightParam& rec = w[p];
            if (p && !w[0].present)
                break;
            if (fabsf(refMean[p] - fencMean[p]) < 0.5f && fabsf(1.f - guess[p]) < 1.f / 128)
            {
                rec.set((uint32_t)denom, 1 << denom, 0, false);
                continue;
            }
            int s = (int)(guess[p] * (float)(1 << denom) + 0.5f);
            if (!p)
            {
                // List 0 trades precision for range: a guess of 1.5 gives 192 at denominator 7,
                // then 96 at 6. List 1 cannot change the denominator and caps the weight at 127.
                int d = denom;
                if (!list)
                    while (s > 127 && d > 0)
                    {
                        s >>= 1;
                        d--;
                    }
                rec.set((uint32_t)d, std::min(s, 127), 0, false);
            }
            else
            {
                s = std::max(s, 0);
                // Possible in list 1, whose denominator was fitted to list 0's guesses; the record
                // stays neutral.
                if (s > 127)
                    continue;
                rec.weight = s;
            }
            int minDenom = (int)rec.log2WeightDenom;
            int minScale = rec.weight;

            PlaneJob job;
            const pixel* fref;
            job.luma = !p;
            job.csp = csp;
            job.intraCost = fenc.intraCost;
            if (!p)
            {
                job.orig = fenc.lowresPlane[0];
                job.stride = fenc.lumaStride;
                job.width = fenc.width;
                job.height = fenc.lines;
                fref = refLowres.lowresPlane[0];
                // A first vector of 0x7FFF marks a set that cannot be used. Without vectors, luma
                // and chroma are both compared with the unmoved reference.
                if (diffPoc <= param.bframes + 1 && fenc.mvs[list][diffPoc - 1][0].x != 0x7FFF)
                {
                    mvs = fenc.mvs[list][diffPoc - 1];
                    // mcChroma can read beyond the plane's edges, so the borders must be ready
                    // before chroma's turn.
                    if (chroma && src.csp != Chroma400)
                        extendChromaBorders(ref, csp);
                    mcLuma(mcBuf, refLowres, mvs);
                    fref = mcBuf;
                }
            }
            else
            {
                job.orig = src.planeOrigin[p];
                job.stride = src.strideC;
                // Rounding down keeps whole blocks only. A picture under 16 samples wide or high
                // gets 0 here and ends with neutral chroma.
                job.width = (int)(src.width & ~15u) >> hs;
                job.height = (int)(src.height & ~15u) >> vs;
                fref = ref.fencPic->planeOrigin[p];
                if (mvs)
                {
                    mcChroma(mcBuf, ref.fencPic->planeOrigin[p], job.stride, mvs, cache, job.height, job.width);
                    fref = mcBuf;
                }
            }

            // A zero cost leaves nothing to gain, and origCost is later a divisor.
            const uint32_t origCost = job.width && job.height ? distortion(job, fref) : 0;
            if (!origCost)
            {
                rec.set((uint32_t)denom, 1 << denom, 0, false);
                continue;
            }

            const int lambdaP = p ? 4 * lambda : lambda;
            const int denomBits = p ? bitSizes.ue(minDenom) : 2 * bitSizes.ue(minDenom);
            uint32_t minCost = origCost;
            int minOffset = 0;
            bool found = false;
            const int s0 = minScale;
            const float unit = (float)(1 << minDenom);
            for (int c = clipWeight(s0 - 4); c <= clipWeight(s0 + 4); c++)
            {
                // The difference from 1 << minDenom is what gets coded. In practice this rejects
                // weight 0 at denominator 7, a difference of -128.
                if (c - (1 << minDenom) < -127 || c - (1 << minDenom) > 127)
                    continue;
                // The offset that brings the weighted reference's mean onto the picture's: means
                // 100 and 80 with weight 70/64 give 100.5 - 87.5 = 13.
                int o = (int)(fencMean[p] + 0.5f - refMean[p] * (float)c / unit);
                int weight = c;
                if (o < -128)
                {
                    o = -128;
                    weight = clampedOffsetWeight(fencMean[p] + 128.f, minDenom, refMean[p]);
                }
                else if (o > 127)
                {
                    o = 127;
                    weight = clampedOffsetWeight(fencMean[p] - 127.f, minDenom, refMean[p]);
                }
                const int first = std::max(-128, o - 2);
                for (int f = first; f <= std::min(127, o + 2); f++)
                {
                    // A chroma weight past the codable limit has no exact
                    // delta_chroma_offset: it is never tried.
                    if (!p || weight <= maxCodableChromaWeight((uint32_t)minDenom, f))
                    {
                        // Rounding and shift are 6 bits larger than the denominator asks for, to
                        // match samples scaled by 64: denominator 6 gives 2048, half of 1 << 12.
                        const int round = minDenom ? (1 << (minDenom - 1)) << 6 : 0;
                        primitives.weight_pp(fref, trialBuf, job.stride, (job.width + 15) & ~15, job.height, weight,
                                             round, minDenom + 6, f);
                        // Luma weight 70 with offset 2 at denominator 6 is charged 10 + 10 + 2 *
                        // (15 + 5) = 60 bits times lambda. The unweighted origCost carries no such
                        // charge.
                        const uint32_t cost =
                            distortion(job, trialBuf) +
                            (uint32_t)(lambdaP * (10 + denomBits + 2 * (bitSizes.se(weight) + bitSizes.se(f))));
                        if (cost < minCost)
                        {
                            minCost = cost;
                            minScale = weight;
                            minOffset = f;
                            found = true;
                        }
                    }
                    // Gives up on higher offsets once one past the first has been tried and the
                    // best offset is still the first.
                    if (f != first && minOffset == first)
                        break;
                }
            }

            // Strips common factors of two, so 80/64 becomes 5/4. List 1 may not do this, and list
            // 1's luma then works at the reduced denominator.
            if (!p && !list && minDenom > 0 && minScale && !(minScale & 1))
            {
                int k = 0;
                while (!((minScale >> k) & 1))
                    k++;
                k = std::min(k, minDenom);
                minDenom -= k;
                minScale >>= k;
            }
            // A weight must save at least 0.2 percent: an origCost of 10000 needs 9980 or less.
            // Otherwise the denominator from before the search is restored as well.
            if (!found || (minScale == 1 << minDenom && !minOffset) || (double)minCost / origCost > 0.998)
                rec.set((uint32_t)denom, 1 << denom, 0, false);
            else
                rec.set((uint32_t)minDenom, minScale, minOffset, true);
        }

        // The header has a single presence flag for the two chroma planes, so a lone record is
        // copied to the other.
        if (w[0].present && w[1].present != w[2].present)
        {
            if (w[1].present)
                w[2] = w[1];
            else
                w[1] = w[2];
        }
        lumaDenom = (int)w[0].log2WeightDenom;
        chromaDenom = (int)w[1].log2WeightDenom;
        // Only reference 0 is analysed; the others get neutral records, which must still carry the
        // shared denominators.
        for (int r = 1; r < slice.numRefIdx[list]; r++)
        {
            table[list][r][0].set((uint32_t)lumaDenom, 1 << lumaDenom, 0, false);
            table[list][r][1].set((uint32_t)chromaDenom, 1 << chromaDenom, 0, false);
            table[list][r][2].set((uint32_t)chromaDenom, 1 << chromaDenom, 0, false);
        }
    }
    for (int list = 0; list < cache.numPredDir; list++)
        for (int r = 0; r < std::max(1, (int)slice.numRefIdx[list]); r++)
            for (int p = 0; p < 3; p++)
                slice.weights[list][r][p] = table[list][r][p];

    if (param.logLevel < ZORV_LOG_FULL)
        return;
    char line[1024];
    int len = snprintf(line, sizeof(line), "poc: %d weights:", slice.poc);
    bool any = false;
    for (int list = 0; list < cache.numPredDir; list++)
    {
        const WeightParam* w = slice.weights[list][0];
        if (!w[0].present && !w[1].present && !w[2].present)
            continue;
        any = true;
        len += snprintf(line + len, sizeof(line) - len, " [L%d:R0 ", list);
        const char* names[3] = { "Y{%d/%d%+d}", "U{%d/%d%+d}", "V{%d/%d%+d}" };
        for (int p = 0; p < 3; p++)
            if (w[p].present)
                len += snprintf(line + len, sizeof(line) - len, names[p], w[p].weight, 1 << w[p].log2WeightDenom,
                                w[p].offset);
        len += snprintf(line + len, sizeof(line) - len, "]");
    }
    if (!any)
        return;
    if (len < 80)
        snprintf(line + len, sizeof(line) - len, "%*s", 80 - len, " ");
    general_log(&param, "zorv", ZORV_LOG_FULL, "%s\n", line);
}

} // namespace zorv
