// Two-pass planning: the rate factor that spends the target bits over the
// first pass's frames, complexity and qscale blurring, the I/B ties, the VBV
// reshaping of the plan, and the CRF windows that move bits out of stretches
// where VBV raised the first pass's QP.
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/ratecontrolmath.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "zorv/common/common.h"

namespace zorv {

using namespace rcmath;

namespace {

// A scratch array that reports a failed allocation instead of throwing.
double* allocScratch(int count)
{
    // The nothrow form yields null when memory runs out, so a caller has to test the result before
    // using it. The caller owns the array and releases it with delete[].
    double* p = new (std::nothrow) double[count];
    if (!p)
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)(count * sizeof(double)));
    return p;
}

} // namespace

// Plans the second pass over rce2Pass, starting at windowStart. For CRF it slides a window over
// the pictures, looks for stretches where VBV raised the QP, and shifts bits from the window
// before such a point to the window after it. For ABR the loop just sums miscBits, and
// analyseABR2Pass does the planning. False means that an allocation failed or that the bitrate
// can't be met.
bool RateControl::initPass2()
{
    // The bitrate is in kbit/s, hence the factor 1000: 1000 kbit/s over 250 pictures of 0.04 s
    // gives 10,000,000 bits.
    const uint64_t allAvailableBits = (uint64_t)(param->bitrate * 1000.0 * numEntries * frameDuration);
    // One second of pictures, or one keyframe interval if that is shorter: 29.97 fps with a keyint
    // of 250 gives 30.
    const int window = std::min(param->keyint, (int)(fps + 0.5));
    uint64_t allConstBits = 0;
    int diffQp = 0;
    const bool crf = param->rc == ZORV_RC_CRF;

    for (int i = windowStart; i < numEntries; i++)
    {
        allConstBits += rce2Pass[i].miscBits;
        if (!crf)
            continue;
        const int framesCount = i - windowStart + 1;
        // A running sum of how many whole QP steps VBV added over the window. The picture leaving
        // the window is subtracted with the same truncation it was added with, so the sum doesn't
        // drift. Until a full window has been gathered, the sum isn't judged.
        diffQp += (int)(rce2Pass[i].qpaRc - rce2Pass[i].qpNoVbv);
        if (framesCount > window)
            diffQp -= (int)(rce2Pass[i - window].qpaRc - rce2Pass[i - window].qpNoVbv);
        else if (framesCount < window)
            continue;
        // No net raise over the window: the stretch has ended, so the next raise may be handled
        // again.
        if (diffQp < 1)
        {
            isQpModified = false;
            continue;
        }
        // The code below rewrites qscales in a full window behind i as well as one ahead, so i
        // must lie far enough into the sequence.
        if (isQpModified || i <= window)
            continue;
        if (i + window >= numEntries)
        {
            // Too few pictures are left for the window ahead. The start is rounded down to a
            // multiple of the window, so that a later call resumes there: i = 95 with a window of
            // 30 gives 90.
            windowStart = i - (i % window);
            return true;
        }

        double target = 0, actual = 0;
        for (int j = i + 1; j <= i + window; j++)
        {
            // The target is what the next window would cost at the QP chosen before VBV, and the
            // actual figure is its cost at the first pass's qscale. If the two are within 5%, VBV
            // took too little from these pictures to be worth a shift.
            target += qScaleToBits(&rce2Pass[j], qscale(rce2Pass[j].qpNoVbv));
            actual += qScaleToBits(&rce2Pass[j], rce2Pass[j].qScale);
        }
        if (actual >= 0.95 * target)
            continue;

        isQpModified = true;
        double factor = 2.0;
        // Six QP steps double the qscale, so a factor of 2 is two QP and a step of about 1.26. The
        // loop shrinks the factor by a tenth until the finer qscales fit the target; the step <= 1
        // test ends it once the step has nothing left to give.
        double step = std::pow(2.0, factor / 6.0);
        for (;;)
        {
            double sum = 0;
            for (int j = i + 1; j <= i + window; j++)
            {
                rce2Pass[j].newQScale = rce2Pass[j].qScale / step;
                rce2Pass[j].newQp = qpOf(rce2Pass[j].newQScale);
                sum += qScaleToBits(&rce2Pass[j], rce2Pass[j].newQScale);
            }
            if (sum < target || step <= 1)
                break;
            factor *= 0.9;
            step = std::pow(2.0, factor / 6.0);
        }
        // The end position comes before the start position in this argument list.
        if (isVbv && !vbv2Pass((uint64_t)target, i + window, i + 1))
            return false;

        double targetB = 0;
        for (int j = i - window + 1; j <= i; j++)
            targetB += qScaleToBits(&rce2Pass[j], qscale(rce2Pass[j].qpNoVbv));
        // The window behind i pays for the one ahead. Its qscales are multiplied by the step the
        // first loop settled on, and the factor then grows until the window's bits are down to
        // targetB.
        for (;;)
        {
            double sum = 0;
            for (int j = i - window + 1; j <= i; j++)
            {
                rce2Pass[j].newQScale = rce2Pass[j].qScale * step;
                rce2Pass[j].newQp = qpOf(rce2Pass[j].newQScale);
                sum += qScaleToBits(&rce2Pass[j], rce2Pass[j].newQScale);
            }
            if (sum <= targetB || step <= 1)
                break;
            factor *= 1.1;
            step = std::pow(2.0, factor / 6.0);
        }
        if (isVbv && !vbv2Pass((uint64_t)targetB, i, i - window + 1))
            return false;

        // The pictures just rewritten must not be counted again. framesCount is measured from
        // windowStart, so the sliding sum has to restart from zero with it.
        windowStart = i + window + 1;
        diffQp = 0;
        // The loop's increment brings i to i + window + 1.
        i += window;
    }

    if (param->rc == ZORV_RC_ABR)
    {
        // miscBits stay the same whatever the qscale, so no rate factor could bring the total
        // below their sum.
        if (allConstBits > allAvailableBits)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "requested bitrate is too low. estimated minimum is %d kbps\n",
                        (int)(allConstBits * fps / numEntries / 1000.0));
            return false;
        }
        if (!analyseABR2Pass(allAvailableBits))
            return false;
    }
    return true;
}

// Ties a picture's qscale to its neighbours by type. It depends on the order of calls:
// analyseABR2Pass walks the pictures from last to first, so the "last" values here belong to
// pictures that come later in coding order.
double RateControl::getDiffLimitedQScale(RateControlEntry* rce, double q)
{
    const int type = rce->sliceType;
    if (type == I_SLICE)
    {
        const double pq = qscale(accumPQp / accumPNorm);
        const double ip = std::fabs(param->ipratio);
        if (accumPNorm <= 0)
            ;
        else if (param->ipratio < 0)
            q /= ip;
        else if (accumPNorm >= 1)
            q = pq / ip;
        else
            q = accumPNorm * pq / ip + (1 - accumPNorm) * q;
    }
    else if (type == B_SLICE)
    {
        // A positive pbratio derives the B qscale from the neighbouring non-B picture, while a
        // negative one keeps the B picture's own. A B picture that serves as a reference gets no
        // ratio on top, since its quality carries over to others.
        if (param->pbratio > 0 && lastNonBPictType >= 0)
            q = lastQScaleFor[lastNonBPictType];
        if (!rce->keptAsRef)
            q *= std::fabs(param->pbratio);
    }
    else if (lastNonBPictType == P_SLICE && rce->coeffBits == 0)
        q = lastQScaleFor[P_SLICE];

    if (lastNonBPictType == type && (type != I_SLICE || lastAccumPNorm < 1))
        q = clipTo(lastQScaleFor[type] / lstep, lastQScaleFor[type] * lstep, q);

    lastQScaleFor[type] = q;
    if (type != B_SLICE)
        lastNonBPictType = type;
    if (type == I_SLICE)
    {
        lastAccumPNorm = accumPNorm;
        accumPNorm = 0;
        accumPQp = 0;
    }
    if (type == P_SLICE)
    {
        // An intra-heavy P picture breaks the link to the pictures beyond it, so it fades the
        // sums: half intra blocks gives a mask of 0.75, and all intra gives 0. Both sums get the
        // same mask, which keeps their quotient an average QP.
        const double ratio = rce->iCuCount / ncu;
        const double mask = 1 - ratio * ratio;
        accumPQp = mask * (qpOf(q) + accumPQp);
        accumPNorm = mask * (1 + accumPNorm);
    }
    return q;
}

// Finds the rate factor whose qscales spend the budget. Complexity is blurred first, then a
// halving search tries rate factors, passing each through the type ties, the qscale blur and the
// soft clip. The VBV reshaping runs on the outcome, and expectedBits is filled last.
bool RateControl::analyseABR2Pass(uint64_t allAvailableBits)
{
    const int n = numEntries;
    // Setting the low bit makes the filter length odd, so that it has a centre: a qblur of 0.5
    // gives 3 taps, and 0.2 gives 1, which turns the filter off.
    const int filterSize = (int)(param->qblur * 4) | 1;
    const double clippedDuration = clipTo(0.01, 1.0, frameDuration);
    const double cplxBase = baseCplx();
    const double r = 2 * param->cplxblur;
    auto entryAt = [&](int d) -> RateControlEntry& { return rce2Pass[encOrder[d]]; };
    auto complexity = [&](const RateControlEntry& e) {
        // Texture and motion bits at qscale 1, scaled to a picture of 0.04 s so that different
        // frame rates compare: at 50 fps the value is doubled.
        return (qScaleToBits(&e, 1.0) - e.miscBits) * 0.04 / clippedDuration;
    };
    auto mask = [&](const RateControlEntry& e) {
        const double ratio = e.iCuCount / ncu;
        return 1 - ratio * ratio;
    };

    for (int d = 0; d < n; d++)
    {
        double cplxSum = 0, weightSum = 0;
        if (r > 1)
        {
            double weight = 1;
            for (int j = 1; j < r && j < n - d; j++)
            {
                const RateControlEntry& e = entryAt(d + j);
                // Looking ahead, the mask applies before the sample is taken, because an intra
                // picture there begins content this one has no part in.
                weight *= mask(e);
                if (weight < 0.0001)
                    break;
                const double g = weight * std::exp(-j * j / 200.0);
                weightSum += g;
                cplxSum += g * complexity(e);
            }
        }
        if (r >= 0)
        {
            double weight = 1;
            for (int j = 0; j <= r && j <= d; j++)
            {
                const RateControlEntry& e = entryAt(d - j);
                // The Gaussian gives a picture ten places away about 0.61 of the centre's weight.
                const double g = weight * std::exp(-j * j / 200.0);
                weightSum += g;
                cplxSum += g * complexity(e);
                // Looking back, the mask applies after the sample: picture d counts in full, but
                // its own intra share cuts it off from what came before.
                weight *= mask(e);
                if (weight < 0.0001)
                    break;
            }
        }
        entryAt(d).blurredComplexity = cplxSum / weightSum;
    }

    double* qscales = allocScratch(n);
    // Without a filter both names point to one array, which is why the release further down
    // compares them first.
    double* blurred = filterSize > 1 ? allocScratch(n) : qscales;
    if (!qscales || !blurred)
    {
        delete[] qscales;
        general_log(param, "zorv", ZORV_LOG_WARNING, "two-pass ABR initialization failed\n");
        return false;
    }

    double expectedBits = 1;
    for (int d = 0; d < n; d++)
    {
        RateControlEntry& e = entryAt(d);
        const double q = getQScale(&e, 1.0);
        expectedBits += qScaleToBits(&e, q);
        // getQScale falls back on the last qscale of the type for a picture without bits, so this
        // has to be kept up to date inside the loop.
        lastQScaleFor[e.sliceType] = q;
    }
    const double stepMult = allAvailableBits / expectedBits;

    double rateFactor = 0;
    // A higher rate factor means finer qscales and more bits. Each step is kept only if the plan
    // still fits the budget, then halved; going from 1e4 to 1e-7 takes 37 rounds.
    for (double step = 1e4 * stepMult; step > 1e-7 * stepMult; step *= 0.5)
    {
        const double candidate = rateFactor + step;
        lastNonBPictType = -1;
        lastAccumPNorm = 1;
        accumPNorm = 0;
        // Every candidate starts from the same qscale history; otherwise a trial would be limited
        // by the qscales the previous one ended on.
        lastQScaleFor[0] = lastQScaleFor[1] = lastQScaleFor[2] = std::pow(cplxBase, 1 - qCompress) / candidate;

        for (int d = 0; d < n; d++)
        {
            RateControlEntry& e = entryAt(d);
            qscales[d] = getQScale(&e, candidate);
            lastQScaleFor[e.sliceType] = qscales[d];
        }
        for (int d = n - 1; d >= 0; d--)
            qscales[d] = getDiffLimitedQScale(&entryAt(d), qscales[d]);

        if (filterSize > 1)
        {
            const int h = filterSize / 2;
            // Pictures of the same type within h places are averaged. The result goes to a second
            // array because later averages still need the unblurred neighbours. A picture's own
            // weight is 1, so the sum can't be zero.
            for (int d = 0; d < n; d++)
            {
                const int type = entryAt(d).sliceType;
                double q = 0, sum = 0;
                for (int e = d - h; e <= d + h; e++)
                {
                    if (e < 0 || e >= n || entryAt(e).sliceType != type)
                        continue;
                    const double x = e - d;
                    const double c = param->qblur ? std::exp(-x * x / (param->qblur * param->qblur)) : 1.0;
                    q += qscales[e] * c;
                    sum += c;
                }
                blurred[d] = q / sum;
            }
        }

        double expected = 0;
        for (int d = 0; d < n; d++)
        {
            RateControlEntry& e = entryAt(d);
            e.newQScale = softClip(blurred[d], lmin[e.sliceType], lmax[e.sliceType]);
            expected += qScaleToBits(&e, e.newQScale);
        }
        if (expected <= allAvailableBits)
            rateFactor = candidate;
    }

    if (blurred != qscales)
        delete[] blurred;
    delete[] qscales;

    if (isVbv && !vbv2Pass(allAvailableBits, n - 1, 0))
        return false;

    // This call is also needed for its side effect: it writes the final cumulative expectedBits
    // that rateEstimateQscale later steers by, after VBV has changed the qscales.
    const double expected = countExpectedBits(0, n - 1);
    if (std::fabs(expected / allAvailableBits - 1.0) > 0.01)
    {
        double avgq = 0;
        for (int i = 0; i < n; i++)
            avgq += rce2Pass[i].newQScale;
        avgq = qpOf(avgq / n);

        // With VBV an undershoot can simply be the buffer limits at work, so it isn't reported as
        // a failure to converge. None of these warnings fails the pass.
        if (expected > allAvailableBits || !isVbv)
            general_log(param, "zorv", ZORV_LOG_WARNING, "Error: 2pass curve failed to converge\n");
        general_log(param, "zorv", ZORV_LOG_WARNING, "target: %.2f kbit/s, expected: %.2f kbit/s, avg QP: %.4f\n",
                    (double)param->bitrate, expected * fps / (n * 1000.0), avgq);
        if (expected < allAvailableBits && avgq < param->qpmin + 2)
        {
            if (param->qpmin > 0)
                general_log(param, "zorv", ZORV_LOG_WARNING, "try reducing target bitrate or reducing qp_min (currently %d)\n",
                            param->qpmin);
            else
                general_log(param, "zorv", ZORV_LOG_WARNING, "try reducing target bitrate\n");
        }
        else if (expected > allAvailableBits && avgq > param->qpmax - 2)
        {
            if (param->qpmax < 69)
                general_log(param, "zorv", ZORV_LOG_WARNING, "try increasing target bitrate or increasing qp_max (currently %d)\n",
                            param->qpmax);
            else
                general_log(param, "zorv", ZORV_LOG_WARNING, "try increasing target bitrate\n");
        }
        else if (!isVbv)
            general_log(param, "zorv", ZORV_LOG_WARNING, "internal error\n");
    }
    return true;
}

// Looks for a stretch where the simulated level goes from at most 10% to at least 90% of the
// buffer. With over set, the level is the buffer's fullness and the stretch is underspent; without
// it, the level is the shortfall and the stretch is overspent. It reads fills[*t0 - 1], so that
// entry must be valid. A bound that isn't found comes back as -1.
bool RateControl::findUnderflow(double* fills, int* t0, int* t1, int over, int endPos)
{
    const double bufferMin = 0.1 * bufferSize;
    const double bufferMax = 0.9 * bufferSize;
    double fill = fills[*t0 - 1];
    const double parity = over ? 1.0 : -1.0;
    int start = -1, end = -1;
    for (int i = *t0; i <= endPos; i++)
    {
        fill += (frameDuration * vbvMaxRate - qScaleToBits(&rce2Pass[i], rce2Pass[i].newQScale)) * parity;
        fill = clipTo(0.0, bufferSize, fill);
        fills[i] = fill;
        if (fill <= bufferMin || i == 0)
        {
            // The start moves along with each low point until a high point is seen, and the end
            // moves along until the level drops low again. This gives the last low before the rise
            // and the last high after it.
            if (end >= 0)
                break;
            start = i;
        }
        else if (fill >= bufferMax && start >= 0)
            end = i;
    }
    *t0 = start;
    *t1 = end;
    return start >= 0 && end >= 0;
}

bool RateControl::fixUnderflow(int t0, int t1, double adjustment, double qscaleMin, double qscaleMax)
{
    bool changed = false;
    // The picture at the start already sits at the low mark, so the change begins with the next
    // one. Picture 0 has nothing before it and is included.
    if (t0 > 0)
        t0++;
    for (int i = t0; i <= t1; i++)
    {
        const double oldQ = clipTo(qscaleMin, qscaleMax, rce2Pass[i].newQScale);
        const double newQ = clipTo(qscaleMin, qscaleMax, oldQ * adjustment);
        rce2Pass[i].newQScale = newQ;
        // Compared with the clamped old value, so the clamp alone doesn't count as a change. False
        // means that the whole stretch is pinned at its limits, which ends the callers' loops.
        changed |= newQ != oldQ;
    }
    return changed;
}

double RateControl::countExpectedBits(int startPos, int endPos)
{
    double sum = 0;
    for (int k = startPos; k <= endPos; k++)
    {
        // Holds the bits before picture k, not including it: sizes of 100, 50 and 70 store 0, 100
        // and 150, and the call returns 220.
        rce2Pass[k].expectedBits = (uint64_t)sum;
        sum += qScaleToBits(&rce2Pass[k], rce2Pass[k].newQScale);
    }
    return sum;
}

// Reshapes newQScale so that the simulated buffer neither runs dry nor sits full while budget
// remains. Rounds of lowering qscales in underspent stretches alternate with raising them in
// overspent ones, and the raising comes last so that the buffer limit wins over the budget.
bool RateControl::vbv2Pass(uint64_t allAvailableBits, int endPos, int startPos)
{
    double* buffer = new (std::nothrow) double[numEntries + 1];
    if (!buffer)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)((numEntries + 1) * sizeof(double)));
        general_log(param, "zorv", ZORV_LOG_ERROR, "malloc failure in two-pass VBV init\n");
        return false;
    }
    double* fills = buffer + 1;   // fills[-1] holds the starting value
    const double qMin = qscale(param->qpmin);
    const double qMax = qscale(param->qpmax);
    const double vbvInit = param->vbvInit;
    double expected = 0;
    bool adjMax = true;
    double prev;
    do
    {
        prev = expected;
        // The first round has no total to compare with the budget, so it only raises qscales where
        // the buffer runs short.
        if (expected != 0)
        {
            // Qscales shrink by between 0.1% and 10% per round: with 80% of the budget planned,
            // the factor is 0.9.
            const double adjustment = clipTo(0.9, 0.999, expected / allAvailableBits);
            fills[-1] = bufferSize * vbvInit;
            int t0 = startPos, t1 = 0;
            bool changed = true;
            while (changed && findUnderflow(fills, &t0, &t1, 1, endPos))
            {
                changed = fixUnderflow(t0, t1, adjustment, qMin, qMax);
                t0 = t1;
            }
        }
        fills[-1] = bufferSize * (1 - vbvInit);
        int t0 = 0, t1 = 0;
        adjMax = true;
        // The search resumes at the start of the stretch just changed, so the same stretch is
        // raised by 0.1% at a time until it is gone or pinned at the limits.
        while (adjMax && findUnderflow(fills, &t0, &t1, 0, endPos))
            adjMax = fixUnderflow(t0, t1, 1.001, qMin, qMax);
        expected = countExpectedBits(startPos, endPos);
    }
    // Ends at 99.5% of the budget, or when a round gains less than a whole bit. CRF has no budget
    // to fill and stops after one round.
    while (expected < 0.995 * allAvailableBits && (int64_t)(expected + 0.5) > (int64_t)(prev + 0.5)
           && param->rc != ZORV_RC_CRF);

    // False here means that the last stretch was at the qscale limits and still overspent. The
    // plan is used regardless.
    if (!adjMax)
        general_log(param, "zorv", ZORV_LOG_WARNING, "vbv-maxrate issue, qpmax or vbv-maxrate too low\n");

    // One shortfall simulation with the final qscales gives every planned
    // fill: a search that stopped early leaves the fills behind it stale.
    double fill = bufferSize * (1 - vbvInit);
    for (int k = 0; k <= endPos; k++)
    {
        fill = clipTo(0.0, bufferSize, fill - (frameDuration * vbvMaxRate - qScaleToBits(&rce2Pass[k], rce2Pass[k].newQScale)));
        // The simulation has to begin at picture 0 to reach the right level, but entries before
        // startPos keep what they hold. The shortfall is turned back into fullness here.
        if (k >= startPos)
            rce2Pass[k].expectedVbv = bufferSize - fill;
    }
    delete[] buffer;
    return true;
}

} // namespace zorv
