// Per-picture preparation of the lookahead: adaptive quantisation with the
// weighting statistics, the half-resolution intra estimate, and the
// motion-adaptive offsets of a decided mini-GOP.
#include <cmath>

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

// The weighted-plane buffers start null because allocWeightedRef creates them on demand, the first
// time weightsAnalyse finds weightedBuffer[0] empty.
LookaheadTLD::LookaheadTLD()
    : weightedBuffer(), widthInCU(0), heightInCU(0), costBlockCount(0), paddedLines(0)
{
}

LookaheadTLD::~LookaheadTLD()
{
    // The four weightedBuffer pointers are slices of a single allocation that starts at entry 0,
    // so freeing the other three would be an error.
    zorv_free(weightedBuffer[0]);
}

// Sets the block grid that the per-picture methods walk, so it must run before them. The
// searcher's QP of 12 matches the lambda index used in lowresIntraEstimate, which keeps intra and
// inter costs on one scale; change both together. If me.init fails, setQP is not attempted.
bool LookaheadTLD::init(int widthInBlocks, int heightInBlocks, int costBlocks)
{
    widthInCU = widthInBlocks;
    heightInCU = heightInBlocks;
    costBlockCount = costBlocks;
    return me.init(Chroma400) && me.setQP(12);
}

// Runs on pool workers and, with a negative id, on the deciding thread. Each takes pictures until
// none are left, using its own LookaheadTLD so that scratch state is not shared.
void PreLookaheadGroup::processTasks(int workerId)
{
    LookaheadTLD& tld = workerId >= 0 ? lookahead.tlds[workerId] : lookahead.decidingTld();
    const zorv_param* param = lookahead.param;
    for (;;)
    {
        // The lock covers both the test and the increment, so no picture is handed out twice. The
        // long work on the picture happens after the release.
        groupLock.acquire();
        if (tasksTaken == taskTotal)
        {
            groupLock.release();
            return;
        }
        Frame* pic = pendingFrames[tasksTaken++];
        groupLock.release();

        pic->lowres.init(*pic->fencPic, pic->poc);
        // Adaptive quantisation must come before the intra estimate, which reads the
        // inverse-qscale factors written here. With two-pass statistics and cutree together, only
        // pictures already typed B are analysed.
        if (lookahead.runAqAnalysis &&
            !(param->statsRead && param->cutree && pic->lowres.sliceType != LOWRES_TYPE_B))
            tld.calcAdaptiveQuantFrame(pic, param);
        if (pic->lowres.hasPlanes())
            tld.lowresIntraEstimate(pic->lowres, param->qgSize);
        // Set last, once the offsets, statistics and intra costs of the picture are in place.
        pic->lowresInit = true;
    }
}

namespace {

// q - s^2 / n of a sum / sum-of-squares pair from the var kernel.
inline uint32_t acEnergy(uint64_t sumSsd, int shift)
{
    // The kernel packs the sample sum in the low 32 bits and the sum of squares in the high 32
    // bits.
    const uint32_t sum = (uint32_t)sumSsd;
    const uint32_t ssd = (uint32_t)(sumSsd >> 32);
    // Shift is log2 of the sample count. An 8x8 block with half its samples 0 and half 2 has sum
    // 64 and squares 128, giving 128 - (64 * 64 >> 6) = 64; a flat block gives 0.
    return ssd - (uint32_t)(((uint64_t)sum * sum) >> shift);
}

} // namespace

// Returns the summed AC energy of one group over its planes and, as a side effect, adds the raw
// sums to wpSum and wpSsd. Calling it twice for a group would count that group twice in the
// weighting statistics.
uint32_t LookaheadTLD::acEnergyCu(Frame* pic, uint32_t x, uint32_t y, int chromaFormat, uint32_t qgSize)
{
    PicYuv& src = *pic->fencPic;
    Lowres& lr = pic->lowres;
    const int size = qgSize == 8 ? Square8x8 : Square16x16;
    const int shift = qgSize == 8 ? 6 : 8;
    const pixel* luma = src.planeOrigin[0] + y * src.stride + x;
    uint64_t v = primitives.block[size].var(luma, src.stride);
    lr.wpSum[0] += (uint32_t)v;
    lr.wpSsd[0] += v >> 32;
    uint32_t energy = acEnergy(v, shift);

    if (chromaFormat != Chroma400 && src.csp != Chroma400)
    {
        const uint32_t hs = src.chromaShiftH, vs = src.chromaShiftV;
        const intptr_t off = (intptr_t)(y >> vs) * src.strideC + (x >> hs);
        for (int c = 1; c < 3; c++)
        {
            const pixel* pix = src.planeOrigin[c] + off;
            uint64_t cv;
            int cshift;
            if (src.csp == Chroma444)
            {
                cv = primitives.block[size].var(pix, src.strideC);
                cshift = shift;
            }
            else
            {
                // The SIMD var kernels need an aligned block.
                alignas(32) pixel block[8 * 8];
                // Relies on the square block sizes being consecutive in the enum. A 16x16 group
                // takes an 8x8 chroma block with shift 6, an 8x8 group a 4x4 block with shift 4.
                const int half = size - 1;
                const int side = (int)qgSize / 2;
                primitives.block[half].blockcopy_pp(block, side, pix, src.strideC);
                cv = primitives.block[half].var(block, side);
                cshift = shift - 2;
            }
            lr.wpSum[c] += (uint32_t)cv;
            lr.wpSsd[c] += cv >> 32;
            energy += acEnergy(cv, cshift);
        }
    }
    zorv_cpu_emms();
    return energy;
}

// Writes the QP offset and the matching 8-bit fixed-point factor of each group, then the per-block
// factor averages, and finally the weighting statistics. With aqMode 0 the offsets and factors are
// left untouched.
void LookaheadTLD::calcAdaptiveQuantFrame(Frame* pic, const zorv_param* param)
{
    Lowres& lr = pic->lowres;
    PicYuv& src = *pic->fencPic;
    const uint32_t qg = param->qgSize == 8 ? 8 : 16;
    // Every per-group array uses the grid of the group size: full-resolution
    // 8x8 groups have maxBlocksInRowFullRes per row, 16x16 groups the
    // lookahead's own grid. Groups crossing the right or bottom edge read the
    // source margin, so every entry of the grid is written.
    const uint32_t cols = qg == 8 ? lr.maxBlocksInRowFullRes : (uint32_t)widthInCU;
    const uint32_t rows = qg == 8 ? lr.maxBlocksInColFullRes : (uint32_t)heightInCU;
    const uint32_t count = cols * rows;
    // The constants go through float, so they differ slightly from the same double literals;
    // dropping the suffix would shift the offsets.
    const double modeOneConst = qg == 8 ? (double)11.427f : (double)14.427f;
    const double target = qg == 8 ? 8.0 : 11.0;
    const float* userOffsets = pic->quantOffsets;
    const int csp = param->inputCsp;
    bool measured = false;

    // acEnergyCu only adds to these totals, so they must be cleared for each picture.
    for (int c = 0; c < 3; c++)
        lr.wpSum[c] = lr.wpSsd[c] = 0;

    // At zero strength only the caller's offsets apply, and 256 is a factor of 1.0. No energy is
    // measured here, so the weighting statistics need their own pass below.
    if (param->aqMode && param->aqStrength == 0.0)
    {
        for (uint32_t i = 0; i < count; i++)
        {
            const double off = userOffsets ? (double)userOffsets[i] : 0.0;
            lr.qpAqOffset[i] = lr.qpCuTreeOffset[i] = off;
            lr.invQscaleFactor[i] = userOffsets ? zorv_exp2fix8(off) : 256;
        }
    }
    else if (param->aqMode)
    {
        double strength, centre = 0.0, bias = 0.0;
        if (param->aqMode == 2 || param->aqMode == 3)
        {
            double sum1 = 0.0, sum2 = 0.0;
            uint64_t variance = 0;
            for (uint32_t by = 0, i = 0; by < rows; by++)
            {
                uint64_t rowEnergy = 0;
                for (uint32_t bx = 0; bx < cols; bx++, i++)
                {
                    const uint32_t e = acEnergyCu(pic, bx * qg, by * qg, csp, qg);
                    rowEnergy += e;
                    lr.blockVariance[i] = e;
                    // Adding 1 keeps this value at 1 or more, so the divisions by the mean and by
                    // a * a below cannot hit zero, even for a flat picture.
                    const double a = pow((double)e + 1.0, 0.1);
                    // Borrowed as scratch: the second pass reads this value back and then
                    // overwrites it with the final offset.
                    lr.qpCuTreeOffset[i] = a;
                    sum1 += a;
                    sum2 += pow((double)e + 1.0, 0.2);
                }
                variance += rowEnergy / src.width;
            }
            lr.frameVariance = (double)(variance / src.height);
            const double mean = sum1 / count;
            strength = param->aqStrength * mean;
            // For a flat picture with 16x16 groups the mean and the mean square are both 1, so the
            // centre is 1 + 0.5 * (11 - 1) / 1 = 6. Mode 2 at strength 1 then gives an offset of 1
            // - 6 = -5.
            centre = mean + 0.5 * (target - sum2 / count) / mean;
            bias = param->aqStrength;
            measured = true;
        }
        else
            strength = param->aqStrength * (double)1.0397f;

        for (uint32_t by = 0, i = 0; by < rows; by++)
            for (uint32_t bx = 0; bx < cols; bx++, i++)
            {
                double qp;
                if (param->aqMode == 3)
                {
                    const double a = lr.qpCuTreeOffset[i];
                    // The second term changes sign where a * a equals the target. With 8x8 groups
                    // that is an energy of 32767, since 32768 to the power 0.2 is 8; groups below
                    // it are pushed to a lower QP.
                    qp = strength * (a - centre) + bias * (1.0 - target / (a * a));
                }
                else if (param->aqMode == 2)
                    qp = strength * (lr.qpCuTreeOffset[i] - centre);
                else
                {
                    const uint32_t e = acEnergyCu(pic, bx * qg, by * qg, csp, qg);
                    // Raising zero energy to 1 keeps the logarithm finite. The offset crosses zero
                    // near an energy of 22000 for 16x16 groups.
                    qp = strength * (log2((double)std::max(e, 1u)) - modeOneConst);
                }
                if (userOffsets)
                    qp += userOffsets[i];
                lr.qpAqOffset[i] = lr.qpCuTreeOffset[i] = qp;
                lr.invQscaleFactor[i] = zorv_exp2fix8(qp);
            }
        measured = true;
    }

    if (qg == 8 && lr.invQscaleFactor8x8)
    {
        const int32_t* f = lr.invQscaleFactor;
        const uint32_t r = lr.maxBlocksInRowFullRes;
        for (int cy = 0; cy < heightInCU; cy++)
            for (int cx = 0; cx < widthInCU; cx++)
            {
                // Maps a lookahead block to the top-left of its four 8x8 groups. With r = 240,
                // block (3, 1) gives k = 486 and averages entries 486, 487, 726 and 727.
                const uint32_t k = 2 * cy * r + 2 * cx;
                lr.invQscaleFactor8x8[cy * widthInCU + cx] = (f[k] + f[k + 1] + f[k + r] + f[k + r + 1]) / 4;
            }
    }

    if (param->weightp || param->weightb)
    {
        // The modes that measured energy have already filled the sums; a second pass would double
        // them.
        if (!measured)
            for (uint32_t by = 0; by < rows; by++)
                for (uint32_t bx = 0; bx < cols; bx++)
                    acEnergyCu(pic, bx * qg, by * qg, csp, qg);
        // Rounds to the nearest multiple of 16, so a height of 1080 counts as 1088.
        const uint64_t w = (src.width + 8) & ~15u;
        const uint64_t h = (src.height + 8) & ~15u;
        for (int c = 0; c < 3; c++)
        {
            const uint64_t n = c ? (w >> src.chromaShiftH) * (h >> src.chromaShiftV) : w * h;
            if (c && (csp == Chroma400 || src.csp == Chroma400))
                continue;
            // Turns the raw sum of squares into energy around the picture mean, with n / 2
            // rounding the quotient. weightsAnalyse takes its first weight guess from the ratio of
            // two such luma values, while wpSum stays a plain sum.
            lr.wpSsd[c] -= (lr.wpSum[c] * lr.wpSum[c] + n / 2) / n;
        }
    }
}

// Finds the cheapest intra mode of each 8x8 half-resolution block and stores the result as the
// distance 0/0 estimate, which estimateFrameCost can then return without recomputing.
void LookaheadTLD::lowresIntraEstimate(Lowres& lr, uint32_t qgSize)
{
    // The reference array and its smoothed twin back to back, with the
    // margins the SIMD intra kernels may read: 7 samples before [0] and 8
    // after [4N] of each (the twin's front margin is the first array).
    enum { REF_MARGIN = 8, REF_SAMPLES = 4 * 8 + 1 };
    alignas(32) pixel refBuf[REF_MARGIN + 2 * REF_SAMPLES + REF_MARGIN] = {};
    alignas(32) pixel fenc[8 * 8];
    alignas(32) pixel pred[8 * 8];
    pixel* ref = refBuf + REF_MARGIN;
    pixel* filt = ref + REF_SAMPLES;

    const int lambda = (int)zorv_lambda_tab[12];
    const int penalty = 5 * lambda + 4;
    const int W = widthInCU, H = heightInCU;
    // A grid this small has no interior blocks, so all of them count; otherwise the totals would
    // be zero.
    const bool allCount = W <= 2 || H <= 2;
    const int32_t* factors = qgSize == 8 ? lr.invQscaleFactor8x8 : lr.invQscaleFactor;
    const intptr_t stride = lr.lumaStride;
    const BlockPrimitives& bp = primitives.block[Square8x8];
    const pixelcmp_t satd = primitives.partition[Shape8x8].satd;
    int64_t total = 0, totalAq = 0;

    for (int y = 0; y < H; y++)
    {
        int32_t rowSum = 0;
        for (int x = 0; x < W; x++)
        {
            const int i = y * W + x;
            const pixel* pix = lr.lowresPlane[0] + 8 * y * stride + 8 * x;
            bp.blockcopy_pp(fenc, 8, pix, (int)stride);

            // Index 0 is the corner, 1 to 16 the row above and 17 to 32 the left column. Blocks on
            // the picture edge read the plane margin, which must therefore be filled beforehand.
            ref[0] = pix[-stride - 1];
            for (int k = 0; k < 16; k++)
            {
                ref[1 + k] = pix[-stride + k];
                ref[17 + k] = pix[k * stride - 1];
            }
            bp.intraFilter(ref, filt);

            int bestCost = 1 << 28, bestMode = 0;
            auto tryMode = [&](int mode, const pixel* refs, int filter, int& cost, int& best) {
                bp.intra_pred[mode](pred, 8, refs, mode, filter);
                int c = satd(fenc, 8, pred, 8);
                // The strict comparison lets the mode tried first win a tie.
                if (c < cost)
                {
                    cost = c;
                    best = mode;
                }
            };
            tryMode(1, ref, 1, bestCost, bestMode);
            tryMode(0, filt, 0, bestCost, bestMode);

            int angCost = 1 << 28, angMode = 4;
            auto angRefs = [&](int mode) { return (g_intraFilterFlags[mode] & 8) ? filt : ref; };
            for (int mode = 5; mode <= 30; mode += 5)
                tryMode(mode, angRefs(mode), 1, angCost, angMode);
            // Refines the coarse winner by steps of 2, then 1. If 10 wins, 8 and 12 are tried; if
            // 12 then wins, 11 and 13 follow. That makes ten angular trials instead of all of
            // them.
            for (int d = 2; d >= 1; d--)
            {
                // The centre is frozen because the first trial may change angMode, and the second
                // must still be measured from the old centre.
                const int m = angMode;
                if (m - d >= 2)
                    tryMode(m - d, angRefs(m - d), 1, angCost, angMode);
                if (m + d <= 34)
                    tryMode(m + d, angRefs(m + d), 1, angCost, angMode);
            }
            if (angCost < bestCost)
            {
                bestCost = angCost;
                bestMode = angMode;
            }
            const int cost = bestCost + penalty;
            // The cost is clamped so it cannot spill into the list bits above the mask; zero list
            // bits mark the block as intra. intraCost keeps the unclamped value.
            lr.lowresCosts[0][0][i] = (uint16_t)std::min(cost, (int)LOWRES_COST_MASK);
            lr.intraCost[i] = cost;
            lr.intraMode[i] = (uint8_t)bestMode;

            int weighted = cost;
            // Edge blocks stay out of the picture totals, yet still enter the row sum with their
            // unweighted cost.
            if (allCount || (x > 0 && x < W - 1 && y > 0 && y < H - 1))
            {
                // Rounded fixed-point scaling: cost 100 with factor 384 gives 38528 >> 8 = 150.
                if (factors)
                    weighted = (cost * factors[i] + 128) >> 8;
                total += cost;
                totalAq += weighted;
            }
            rowSum += weighted;
        }
        lr.rowSatds[0][0][y] = rowSum;
    }
    lr.costEst[0][0] = total;
    lr.costEstAq[0][0] = totalAq;
    zorv_cpu_emms();
}

// Raises the QP offset of blocks that move much more than the picture's average. It reads the
// vectors and list choices of the (p0, p1, b) estimate, so that estimate must already exist.
// Offsets are added to, so a repeated call would stack them.
void Lookahead::calcMotionAdaptiveQuantFrame(Lowres** frames, int p0, int p1, int b)
{
    Lowres& lr = *frames[b];
    const int W = widthInBlocks, H = heightInBlocks;
    const uint16_t* costs = lr.lowresCosts[b - p0][p1 - b];
    const MV* mv0 = b > p0 ? lr.mvs[0][b - p0 - 1] : nullptr;
    const MV* mv1 = p1 > b ? lr.mvs[1][p1 - b - 1] : nullptr;
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < blockCount; i++)
    {
        // Bit 0 means list 0 and bit 1 list 1. An intra block has neither and counts as
        // motionless.
        const int lists = costs[i] >> LOWRES_COST_SHIFT;
        double d = 0.0;
        if ((lists & 1) && mv0)
            d += sqrt((double)mv0[i].x * mv0[i].x + (double)mv0[i].y * mv0[i].y);
        if ((lists & 2) && mv1)
            d += sqrt((double)mv1[i].x * mv1[i].x + (double)mv1[i].y * mv1[i].y);
        // Bidirectional blocks use the mean length: vectors (12, 16) and (0, 0) give (20 + 0) / 2
        // = 10.
        if (lists == 3)
            d /= 2;
        const double m = pow(d, 0.1);
        lr.qpAqMotionOffset[i] = m;
        s1 += m;
        s2 += pow(d, 0.2);
    }
    const double mean = s1 / blockCount;
    const double variance = s2 / blockCount - mean * mean;
    // Uniform motion leaves no spread, and rounding can even push the value below zero. Returning
    // here avoids the division and leaves the QP offsets as they were.
    if (variance <= 0)
        return;
    const double invDev = 1.0 / sqrt(variance);
    const bool fine = param->qgSize == 8;
    const int R = (int)lr.maxBlocksInRowFullRes;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
        {
            const int i = y * W + x;
            const double z = (lr.qpAqMotionOffset[i] - mean) * invDev;
            // Only blocks more than one standard deviation above the mean change. With mean 1.2
            // and deviation 0.2, a value of 1.5 adds 1.5 to the offset, while 1.3 adds nothing.
            if (z <= 1)
                continue;
            // A lookahead block covers four full-resolution groups at qg-size 8.
            const int base = fine ? 2 * y * R + 2 * x : i;
            const int groups[4] = { base, base + 1, base + R, base + R + 1 };
            int sum = 0;
            for (int g = 0; g < (fine ? 4 : 1); g++)
            {
                const int k = groups[g];
                lr.qpAqOffset[k] += z;
                lr.qpCuTreeOffset[k] += z;
                // Must follow the update of qpAqOffset, so that factor and offset stay in step.
                lr.invQscaleFactor[k] = zorv_exp2fix8(lr.qpAqOffset[k]);
                sum += lr.invQscaleFactor[k];
            }
            if (fine && lr.invQscaleFactor8x8)
                lr.invQscaleFactor8x8[i] = sum / 4;
        }
}

// Applies the motion offsets to a mini-GOP whose frames[0] is the past reference. Unless intra is
// set, a P picture must follow in the window, because the scan for it has no other end.
void Lookahead::aqMotion(Lowres** frames, bool intra)
{
    if (intra)
        return;
    int last = 1;
    while (frames[last]->sliceType != LOWRES_TYPE_P)
        last++;
    if (last == 1)
    {
        calcMotionAdaptiveQuantFrame(frames, 0, 1, 1);
        return;
    }
    // Zero means there is no middle B reference, and the B pictures then all use the outer pair.
    const int middle = param->bPyramid ? miniGopBrefPosition(last - 1) : 0;
    if (middle)
    {
        for (int i = 1; i < last; i++)
        {
            if (i == middle)
                continue;
            // Each B picture must name the references its costs were estimated with. With last 4
            // and middle 2, the (p0, p1, b) calls are (0, 2, 1), (2, 4, 3), (0, 4, 2) and (0, 4,
            // 4).
            if (i < middle)
                calcMotionAdaptiveQuantFrame(frames, 0, middle, i);
            else
                calcMotionAdaptiveQuantFrame(frames, middle, last, i);
        }
        calcMotionAdaptiveQuantFrame(frames, 0, last, middle);
    }
    else
        for (int i = 1; i < last; i++)
            calcMotionAdaptiveQuantFrame(frames, 0, last, i);
    // With p1 equal to b, the closing P picture is judged by its list 0 vectors alone.
    calcMotionAdaptiveQuantFrame(frames, 0, last, last);
}

} // namespace zorv
