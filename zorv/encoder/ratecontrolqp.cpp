// The frame quantiser: the QP of every frame in constant-QP, CRF, ABR and
// statistics-reading passes, with VBV clipping, grain tuning and ABR
// restarts, and the frame-end accounting.
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/ratecontrolmath.h"

#include <algorithm>
#include <cmath>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/level.h"
#include "zorv/common/rcsnapshot.h"

namespace zorv {

using namespace rcmath;

namespace {

const char g_sliceTypeToChar[] = { 'B', 'P', 'I' };

const Frame* firstRef(const Frame* frame, int list)
{
    const Slice* s = frame->encData->slice;
    return s->numRefIdx[list] > 0 ? s->refFrames[list][0] : nullptr;
}

} // namespace

// Predicts a picture's size at qscale q from its first-pass bits at rce->qScale. Coefficient bits
// fall as the power 1.1, motion bits as the square root, and the rest stay fixed. Doubling the
// qscale from 10 to 20 turns 1000 coefficient bits into about 467 and 200 motion bits into about
// 141. The floor of 0.1 keeps the division finite.
double RateControl::qScaleToBits(const RateControlEntry* rce, double q) const
{
    q = std::max(q, 0.1);
    return (rce->coeffBits + 0.1) * std::pow(rce->qScale / q, 1.1)
         + rce->mvBits * std::sqrt(std::max(rce->qScale, 1.0) / std::max(q, 1.0))
         + rce->miscBits;
}

void RateControl::accumPQpUpdate()
{
    accumPQp *= 0.95;
    accumPNorm *= 0.95;
    accumPNorm += 1;
    if (sliceType == I_SLICE)
        accumPQp += qp + ipOffset;
    else
        accumPQp += qp;
}

// Chooses the QP of one picture and fills its entry with the state that rateControlEnd will need.
// The ABR path asks rateEstimateQscale, a CRF second pass takes the planned qscale, and otherwise
// the QP is the constant one for the slice type. It returns the rounded QP, while the fractional
// value stays in qpaRc and avgQpRc where a path sets them.
int RateControl::rateControlStart(Frame* frame, RateControlEntry* rce, RateControlHost* host)
{
    const int threads = param->frameThreads;
    // Starts take even turns and ends odd ones, which gives the shared state a fixed order
    // whatever the thread timing. With 3 frame threads picture 0 ends on turn 5, after the starts
    // of pictures 0, 1 and 2 on turns 0, 2 and 4.
    waitForTurn(2 * rce->encodeOrder, false, rce->encodeOrder);
    if (!frame)
    {
        // With no frame there is nothing to plan, but the turn still has to be passed on, or later
        // pictures would wait for it. The returns further down leave startEndOrder as it is.
        startEndOrder.incr();
        return 0;
    }

    FrameData& fd = *frame->encData;
    curSlice = fd.slice;
    sliceType = curSlice->sliceType;
    rce->sliceType = sliceType;
    const int lowresType = frame->lowres.sliceType;
    if (!twoPass)
        rce->keptAsRef = lowresType != LOWRES_TYPE_B;
    predType = getPredictorType(lowresType, sliceType);
    rce->poc = curSlice->poc;

    // Statistics are indexed by POC: a frame past the first pass has none,
    // which the slice-type fallback turns into constant QP before this.
    if (param->statsRead && rce2Pass && rce->poc >= 0 && rce->poc < numEntries)
    {
        // encOrder turns the POC into a place in coding order. qScale is what the first pass used
        // and newQScale what the plan wants, so both are needed. The fields are copied one by one
        // because the entry also holds live state for this picture.
        const RateControlEntry* src = &rce2Pass[encOrder[rce->poc]];
        rce->coeffBits = src->coeffBits;
        rce->mvBits = src->mvBits;
        rce->miscBits = src->miscBits;
        rce->iCuCount = src->iCuCount;
        rce->pCuCount = src->pCuCount;
        rce->skipCuCount = src->skipCuCount;
        rce->keptAsRef = src->keptAsRef;
        rce->qScale = src->qScale;
        rce->newQScale = src->newQScale;
        rce->sliceType = src->sliceType;
        rce->expectedBits = src->expectedBits;
        rce->expectedVbv = src->expectedVbv;
        rce->blurredComplexity = src->blurredComplexity;
        rce->qpNoVbv = src->qpNoVbv;
        rce->newQp = src->newQp;
        rce->qRceq = src->qRceq;
    }

    rce->isActive = true;
    rce->scenecut = false;
    bool refScenecut = false;
    if (sliceType == I_SLICE)
        isFirstMiniGop = true;
    else if (const Frame* ref = firstRef(frame, 0))
        refScenecut = ref->lowres.isScenecut;
    // The size predictors learned before a cut don't describe the new scene, so they start afresh.
    // The transition flag then lasts through B pictures and pictures whose first reference is the
    // cut, and the next other picture clears it.
    if (frame->lowres.isScenecut)
    {
        isSceneTransition = true;
        rce->scenecut = true;
        lastPredictorReset = rce->encodeOrder;
        initFramePredictors();
    }
    else if (sliceType != B_SLICE && !refScenecut)
        isSceneTransition = false;

    // The row predictors live in the entry, so a reset has to reach the entries of the pictures
    // that follow too: a cut at picture 40 with 4 frame threads clears them for 40 to 43.
    if (rce->encodeOrder < lastPredictorReset + threads)
        rce->rowPreds[0][0].count = 0;

    rce->bLastMiniGopBFrame = frame->lowres.isLastMiniGopB;
    rce->totalBitsAtStart = totalBits;
    rce->wantedBitsAtStart = wantedBitsWindow;
    rce->framesDoneAtStart = framesDone + 1;
    rce->wantedCounted = false;
    rce->frameSizeAtMid = 0;
    rce->rowTotalBits = 0;
    rce->bufferRate = bufferRate;
    rce->rowCplxrSum = 0.0;

    if (isVbv)
    {
        // A count of 0 in the first predictor marks the whole set as unset. That is why a reset
        // clears just this one, and why all six are seeded together.
        if (rce->rowPreds[0][0].count == 0)
        {
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 2; j++)
                    rce->rowPreds[i][j] = Predictor{ 0.0625, 0.25, 1.0, 0.5, 0.0 };
        }
        rce->rowPred[0] = &rce->rowPreds[sliceType][0];
        rce->rowPred[1] = &rce->rowPreds[sliceType][1];
        rce->slicePreds.clear();
        // Two predictors per slice, stored as neighbours at 2k and 2k + 1. Slices adapt their own
        // copies, and rateControlEnd averages them back into rowPred.
        if (param->slices > 1)
            for (uint32_t k = 0; k < param->slices; k++)
            {
                rce->slicePreds.push_back(*rce->rowPred[0]);
                rce->slicePreds.push_back(*rce->rowPred[1]);
            }
        predictedBits = bitsEnded;
        updateVbvPlan(host);
        rce->bufferFill = bufferFill;

        const ProfileTierLevel& ptl = host->profileTierLevel();
        if (ptl.profileIdc < PROFILE_MAINSTILLPICTURE && ptl.levelIdc)
        {
            const double mincr = ptl.minCrForLevel;
            const double maxLumaSr = ptl.maxLumaSrForLevel;
            // The first picture is allowed a size based on its area, or on 1/300 s of the level's
            // sample rate if that is larger. Later ones are limited by their duration: 60,000,000
            // samples/s, a ratio of 2 and 0.04 s allow 14,400,000 bits. Without a level the limit
            // is too high to matter.
            if (rce->encodeOrder == 0)
            {
                const double pixels = (double)param->inputWidth * param->inputHeight;
                rce->frameSizeMaximum = 12.0 * std::max(pixels, maxLumaSr / 300.0) / mincr;
            }
            else
                rce->frameSizeMaximum = 12.0 * maxLumaSr * frameDuration / mincr;
        }
        else
            rce->frameSizeMaximum = 1e9;
    }

    // A second pass measures its bits against the plan as the pictures that
    // ended and the plan of those in flight; without VBV too.
    if (twoPass && !isVbv)
    {
        predictedBits = bitsEnded;
        updateVbvPlan(host);
    }

    RateControlSnapshot* snap = frame->rcData;
    if (isAbr || (twoPass && param->rc == ZORV_RC_ABR))
    {
        if (isAbr || isVbv)
        {
            currentSatd = rce->lastSatd = frame->lowres.satdCost;
            if (param->bframes)
            {
                if (lowresType == LOWRES_TYPE_B)
                {
                    // Counts B pictures whose cost exactly repeats the one before. Once there are
                    // more repeats than bframes, the next non-B picture marks a pattern, which
                    // checkAndResetABR requires before it restarts the controller. A differing
                    // cost starts the count again, except on the last B picture of a mini-GOP,
                    // which leaves it alone.
                    if (currentSatd == lastBsliceSatdCost)
                        numBframesInPattern++;
                    else if (!rce->bLastMiniGopBFrame)
                    {
                        isPatternPresent = false;
                        lastBsliceSatdCost = currentSatd;
                        numBframesInPattern = 0;
                    }
                }
                else if (sliceType != B_SLICE && numBframesInPattern > param->bframes)
                    isPatternPresent = true;
            }
        }
        double q = qpOf(rateEstimateQscale(frame, rce));
        q = clipTo((double)param->qpmin, (double)param->qpmax, q);
        // The encoder gets a whole QP while q keeps its fraction for the statistics. With grain
        // tuning the two must agree, so the fraction is dropped there.
        qp = (int)std::floor(q + 0.5);
        if (isGrainEnabled)
            q = qp;
        rce->qpaRc = fd.avgQpRc = fd.avgQpAq = q;
        rce->qRceq = lastRceq;
        accumPQpUpdate();
        // The snapshot is taken once this picture's QP has entered the averages.
        if (snap)
        {
            snap->accumPQp = accumPQp;
            snap->accumPNorm = accumPNorm;
            for (int t = 0; t < 3; t++)
                snap->lastQScaleFor[t] = lastQScaleFor[t];
            snap->shortTermCplxSum = shortTermCplxSum;
            snap->shortTermCplxCount = shortTermCplxCount;
        }
    }
    else if (twoPass)
    {
        // Second pass of CRF: the plan decides.
        rce->qpPrev = qpOf(rce->qScale);
        // qpPrev has to be taken from the first pass's qscale before this line replaces it;
        // rateControlEnd compares the two passes with it.
        rce->qScale = rce->newQScale;
        rce->qpaRc = fd.avgQpRc = fd.avgQpAq = qpOf(rce->newQScale);
        qp = (int)std::floor(rce->qpaRc + 0.5);
        rce->frameSizePlanned = qScaleToBits(rce, rce->qScale);
        framesDone++;
        return qp;
    }
    else
    {
        // A B picture used as a reference gets the midpoint, rounded down: P at 30 and B at 33
        // give 31.
        if (sliceType == B_SLICE && rce->keptAsRef)
            qp = (qpConstant[P_SLICE] + qpConstant[B_SLICE]) / 2;
        else
            qp = qpConstant[sliceType];
        fd.avgQpRc = fd.avgQpAq = qp;
        if (const zorv_zone* zone = getZone())
        {
            // A zone's QP is meant for P pictures, so the other types move by the same distance: a
            // zone QP of 25 against a constant 30 lowers them all by 5. A bitrate factor works in
            // sixes per doubling: 2 lowers the QP by 6, and 0.5 raises it by 6.
            if (zone->forceQp)
                qp += zone->qp - qpConstant[P_SLICE];
            else
                qp -= (int)(6.0 * std::log2(zone->bitrateFactor));
        }
    }

    if (sliceType != B_SLICE)
    {
        lastNonBPictType = sliceType;
        leadingNoBSatd = currentSatd;
    }
    rce->leadingNoBSatd = leadingNoBSatd;

    if (frame->forceQp)
    {
        // forceQp holds the QP plus one, so that zero can mean "not set": 28 forces QP 27.
        qp = clipTo(param->qpmin, param->qpmax, frame->forceQp - 1);
        rce->qpaRc = fd.avgQpRc = fd.avgQpAq = qp;
        if (isAbr || twoPass)
        {
            rce->qpNoVbv = qp;
            // The forced QP becomes the reference for the step limits, so the next picture of this
            // type continues from it and not from the qscale the controller had chosen.
            lastQScaleFor[sliceType] = qscale(qp);
            if (rce->poc == 0)
                lastQScaleFor[P_SLICE] = lastQScaleFor[sliceType] * std::fabs(param->ipratio);
            rce->frameSizePlanned = predictSize(&pred[predType], qscale(qp), (double)currentSatd);
        }
    }
    framesDone++;
    return qp;
}

double RateControl::rateEquation(const RateControlEntry* rce) const
{
    // With CU-tree the complexity is already in the per-block offsets.
    if (param->cutree)
    {
        const double timescale = (double)param->fpsDenom / param->fpsNum;
        // Depends on the frame duration alone: at 25 fps the value is 1, and at 50 fps with a
        // qcomp of 0.6 it is 2 to the power 0.4, about 1.32.
        return std::pow(0.04 / clipTo(0.01, 1.0, timescale), 1.0 - param->qcomp);
    }
    // qcomp sets how far complexity moves the qscale: at 1 it has no effect, at 0 the qscale is
    // proportional to it.
    return std::pow(rce->blurredComplexity, 1.0 - param->qcomp);
}

double RateControl::getQScale(RateControlEntry* rce, double rateFactor)
{
    const double q = rateEquation(rce);
    // A picture without texture or motion bits says nothing about the rate, so it repeats the last
    // qscale of its type. lastRceq then keeps the value of an earlier picture.
    if (rce->coeffBits + rce->mvBits == 0)
        return lastQScaleFor[rce->sliceType];
    lastRceq = q;
    return q / rateFactor;
}

// Scales q by how far the bits spent are from the bits due by now. The deviation is measured
// against abrBuffer, so a larger buffer gives a softer answer.
double RateControl::tuneAbrQScaleFromFeedback(double q)
{
    double abrBuffer = 2 * rateTolerance * bitrate;
    double bits = (double)totalBits;
    // Pictures still in flight have not shown their bits yet and are left out of the time: 100
    // pictures started with 4 frame threads at 0.04 s count as 97, or 3.88 s.
    const double timeDone = (framesDone - param->frameThreads + 1) * frameDuration;
    const bool shortEncode = param->totalFrames && param->totalFrames <= 2 * fps;
    if (shortEncode)
    {
        abrBuffer = param->totalFrames * bitrate / fps;
        // The pictures still in flight count what they have already spent
        // beyond their share: with frame threads, a picture after a scene
        // cut's intra picture started before that one ended, saw none of its
        // bits (a second's budget of a two-second encode) and planned its
        // own at the rate of the cheap pictures before the cut.
        bits = (double)(encodedBits + inFlightExcessBits);
    }
    // The totals count an intra picture's amortised cost as it is spread,
    // so the feedback also runs while a cost is being spread: without it,
    // intra pictures closer together than the spread left the rate to the
    // estimate alone, which misses by a tenth on a few hundred pictures.
    if (bitrate * timeDone > 0 && bits > 0)
    {
        // The tolerated deviation grows with the square root of the time: after 4 s it is twice
        // the starting value.
        if (timeDone >= 1.0)
            abrBuffer *= std::sqrt(timeDone);
        // A deviation must be made up before the end: once the pictures
        // left hold fewer bits than the buffer, their bits are the buffer
        // (but not below half a second's).
        if (param->totalFrames)
        {
            const double timeLeft = param->totalFrames * frameDuration - timeDone;
            abrBuffer = std::min(abrBuffer, std::max(timeLeft, 0.5) * bitrate);
        }
        // An encode this short, with no buffer to keep, has only this
        // feedback to make up an estimate that asks too little: the sums
        // behind it hold every picture since the first, those coded from the
        // starting guess many QP above the rate included, and the size model
        // they rest on (bits inversely as the qscale) is several times off
        // for content such as screen captures. Against the whole encode and
        // at most halving the qscale, the feedback left nearly a quarter of
        // the rate unspent on two seconds of a screen capture, so unspent
        // bits are made up against half of it and down to a quarter of the
        // qscale. Overspending keeps its gain: the real bits counted here
        // hold an intra picture's whole cost at once, and a stronger answer
        // would hold the pictures after it far below their rate.
        const bool makeUp = shortEncode && param->rc == ZORV_RC_ABR && !isVbv && bits < bitrate * timeDone;
        if (makeUp)
            abrBuffer *= 0.5;
        // At 1,000,000 bit/s, after 4 s, with 4,400,000 bits spent and a buffer of 4,000,000, the
        // factor is 1.1. The clamp keeps one picture from swinging further than the given range.
        q *= clipTo(makeUp ? 0.25 : 0.5, 2.0, 1.0 + (bits - bitrate * timeDone) / abrBuffer);
    }
    return q;
}

// Moves the P qscale in small steps so that the grain's look stays even. It prefers the sizes
// actually measured per QP, and falls back on the average P qscale when one of the two QPs has no
// data.
double RateControl::tuneQScaleForGrain(double rcOverflow)
{
    const double step = rcOverflow > 1.1 ? rcOverflow : lstep;
    const double avg = qscale(avgPFrameQp);
    const int cur = (int)std::floor(qpOf(lastQScaleFor[P_SLICE]) + 0.5);
    const double f = std::floor(fps + 0.5);
    // More than 10% over the rate tries two QP up, a smaller excess one up, and otherwise one
    // down.
    const int next = rcOverflow > 1.1 ? cur + 2 : rcOverflow > 1 ? cur + 1 : cur - 1;
    // A QP outside the table has no data.
    auto bitsAt = [&](int q) { return q >= 0 && q < NUM_QP_BITS ? qpToEncodedBits[q] : 0.0; };
    const double curRate = bitsAt(cur) * f;
    const double nextRate = bitsAt(next) * f;
    if (curRate > 0 && nextRate > 0)
    {
        // Takes the step only if it lands nearer the bitrate. At 24 fps and 1,000,000 bit/s, QP 30
        // with 50,000 bits a picture makes 1,200,000, and QP 31 with 42,000 makes 1,008,000, so 31
        // is chosen.
        if (std::abs((int32_t)(nextRate - bitrate)) < std::abs((int32_t)(curRate - bitrate)))
            return qscale(next);
        return lastQScaleFor[P_SLICE];
    }
    if (rcOverflow > 1)
        return avg * step;
    if (rcOverflow < 1)
        return avg / step;
    return lastQScaleFor[P_SLICE];
}

// Restarts rate control when the content jumps, that is at a scene cut or at a cost over four
// times the moving average. It is called at the picture's start, where it may restart, and at its
// end, where it clears isAbrReset again.
void RateControl::checkAndResetABR(RateControlEntry* rce, bool frameDone)
{
    if (!(rce->lastSatd > 4 * rce->movingAvgSum || rce->scenecut))
        return;
    if (!isAbrReset)
    {
        if (rce->movingAvgSum > 0 && (isPatternPresent || !param->bframes))
        {
            // Limits the comparison to pictures that can have ended, as those in flight have no
            // bits in the window yet.
            const int window = std::min((int)s_slidingWindowFrames, std::max(0, sliderPos - param->frameThreads));
            const int64_t wanted = (int64_t)(frameDuration * bitrate * window);
            int64_t sum = 0;
            for (int i = 0; i < s_slidingWindowFrames; i++)
                sum += encodedBitsWindow[i];
            const double underflow = (sum - wanted) / (2.0 * bitrate * rateTolerance);
            // The history is thrown away only if the recent pictures have not overspent; otherwise
            // the debt would be forgotten along with it.
            if (underflow < 0.0001f && !frameDone)
            {
                init(*curSlice->sps);
                // These are set after init() so that it can't overwrite them. The complexity sum
                // is seeded with this picture's cost, and lastAbrResetPoc tells later B pictures
                // which references date from before the restart.
                isAbrReset = true;
                shortTermCplxSum = rce->lastSatd / (clipTo(0.01, 1.0, frameDuration) * 25);
                shortTermCplxCount = 1;
                lastAbrResetPoc = rce->poc;
            }
        }
    }
    else if (frameDone)
        isAbrReset = false;
}

double RateControl::rateEstimateQscale(Frame* frame, RateControlEntry* rce)
{
    const Slice* slice = frame->encData->slice;
    if (twoPass && slice->sliceType != rce->sliceType)
        general_log(param, "zorv", ZORV_LOG_ERROR, "slice=%c but 2pass stats say %c\n",
                    g_sliceTypeToChar[slice->sliceType], g_sliceTypeToChar[rce->sliceType]);

    if (!twoPass && isAbr)
    {
        const int pos = sliderPos % s_slidingWindowFrames;
        const int prev = (pos + s_slidingWindowFrames - 1) % s_slidingWindowFrames;
        // The average covers the pictures before this one, with the weight halving for each step
        // back. Once the window is full, the oldest cost is taken out at the weight it has decayed
        // to.
        if (sliderPos > s_slidingWindowFrames)
            movingAvgSum = (movingAvgSum - lastRemovedSatdCost * std::pow(0.5, s_slidingWindowFrames - 1)) * 0.5
                         + satdCostWindow[prev];
        else if (sliderPos == s_slidingWindowFrames)
            movingAvgSum += satdCostWindow[prev];
        else if (sliderPos > 0)
            movingAvgSum = (movingAvgSum + satdCostWindow[prev]) * 0.5;
        rce->movingAvgSum = movingAvgSum;
        // The slot's old cost must be saved before it is overwritten, because the next picture
        // subtracts it. This picture's own cost stays out of movingAvgSum, so that
        // checkAndResetABR can compare the two.
        lastRemovedSatdCost = satdCostWindow[pos];
        satdCostWindow[pos] = rce->lastSatd;
        sliderPos++;
    }

    if (sliceType == B_SLICE)
    {
        const Frame* r0 = firstRef(frame, 0);
        const Frame* r1 = firstRef(frame, 1);
        // With one list empty, the other reference stands in for both; with no reference at all,
        // the last B qscale is reused.
        if (!r1)
            r1 = r0;
        if (!r0)
            r0 = r1;
        if (!r0)
            return lastQScaleFor[B_SLICE];
        const Slice* s0 = r0->encData->slice;
        const Slice* s1 = r1->encData->slice;
        double q0 = r0->encData->avgQpRc;
        double q1 = r1->encData->avgQpRc;
        int dt0 = std::abs(slice->poc - s0->poc);
        int dt1 = std::abs(slice->poc - s1->poc);
        bool i0 = s0->sliceType == I_SLICE;
        bool i1 = s1->sliceType == I_SLICE;
        bool b0 = s0->sliceType == B_SLICE;
        bool b1 = s1->sliceType == B_SLICE;
        // A P reference coded before the restart carries a QP from the abandoned state, so the
        // other reference replaces it in QP, distance and type.
        if (lastAbrResetPoc >= 0 && s0->sliceType == P_SLICE && s0->poc < lastAbrResetPoc)
        {
            q0 = q1;
            dt0 = dt1;
            i0 = i1;
            b0 = b1;
        }
        // A B picture used as a reference had half of pbOffset added to its QP. Taking it off
        // brings it back to the level of a P picture before the two are mixed.
        if (b0)
            q0 -= pbOffset / 2;
        if (b1)
            q1 -= pbOffset / 2;

        double qpB;
        if (i0 && i1)
            qpB = (q0 + q1) / 2 + ipOffset;
        else if (i0)
            qpB = q1;
        else if (i1)
            qpB = q0;
        else if (isGrainEnabled && !twoPass)
            qpB = q1;
        else
            qpB = (q0 * dt1 + q1 * dt0) / (dt0 + dt1);

        qpB += rce->keptAsRef ? pbOffset / 2 : pbOffset;
        if (isSceneTransition)
        {
            // Just after a cut the QP is kept from falling below 12, and the P history is raised
            // to match so that the step limits agree with it.
            qpB = std::max(qpB, 12.0);
            lastQScaleFor[P_SLICE] = std::max(lastQScaleFor[P_SLICE], qscale(12));
        }
        double q = qscale(qpB);
        rce->qpNoVbv = qpB;

        const double lo = lastQScaleFor[P_SLICE] / lstep;
        const double hi = lastQScaleFor[P_SLICE] * lstep;
        if (isGrainEnabled && isFirstMiniGop)
        {
            // Dividing the tuned qscale by the original leaves just the feedback factor, where 1
            // means on target.
            const double overflow = tuneAbrQScaleFromFeedback(q) / q;
            if (!isAbrReset)
                q = clipTo(lo, hi, q);
            if (avgPFrameQp == 0)
                avgPFrameQp = qpB;
            // qpB is recomputed so that qpNoVbv records the qscale actually chosen.
            if (overflow != 1)
            {
                q = tuneQScaleForGrain(overflow);
                qpB = qpOf(q);
            }
            rce->qpNoVbv = qpB;
        }
        if (isVbv)
        {
            if (isCbr && !isGrainEnabled)
            {
                q = tuneAbrQScaleFromFeedback(q);
                if (!isAbrReset)
                    q = clipTo(lo, hi, q);
            }
            if (!twoPass)
            {
                // A second pass skips this clip for B pictures and keeps the value taken from the
                // references.
                q = clipQscale(frame, rce, q);
                // After a single sample the size predictor is still rough, so the result is held
                // near the P qscale.
                if (pred[predType].count == 1)
                    q = clipTo(lo, hi, q);
                lastQScaleFor[B_SLICE] = q;
            }
        }
        rce->frameSizePlanned = twoPass ? qScaleToBits(rce, q) : predictSize(&pred[predType], q, (double)currentSatd);
        if (isVbv)
            rce->frameSizePlanned = std::min(rce->frameSizePlanned, rce->frameSizeMaximum);
        rce->frameSizeEstimated = rce->frameSizePlanned;
        rce->newQScale = q;
        // The last B picture closes the first mini-GOP. With grain tuning its QP is mixed into the
        // P average, from which the next P picture will start.
        if (rce->bLastMiniGopBFrame)
        {
            if (isFirstMiniGop && isGrainEnabled)
            {
                avgPFrameQp = (avgPFrameQp + rce->qpNoVbv) / 2;
                lastQScaleFor[P_SLICE] = qscale(avgPFrameQp);
            }
            isFirstMiniGop = false;
        }
        return q;
    }

    double q;
    double lo = lmin[sliceType];
    double hi = lmax[sliceType];
    const double ipr = std::fabs(param->ipratio);
    const bool iAfterP = (sliceType == I_SLICE && param->keyint > 1 && lastNonBPictType != I_SLICE && !isAbrReset)
                      || (seededState && framesDone == 0);
    if (!twoPass)
    {
        // A short memory of complexity: each older picture counts half as much as the one after
        // it. Costs are scaled to 25 fps.
        shortTermCplxSum *= 0.5;
        shortTermCplxCount *= 0.5;
        shortTermCplxSum += currentSatd / (clipTo(0.01, 1.0, frameDuration) * 25);
        shortTermCplxCount++;
        // A single pass has no coded sizes, so the lookahead cost takes their place. getQScale
        // then recognises a picture with zero cost as empty.
        rce->coeffBits = (int32_t)currentSatd;
        rce->mvBits = 0;
        rce->blurredComplexity = shortTermCplxSum / shortTermCplxCount;
        rce->sliceType = sliceType;

        double overflow = 1.0;
        const zorv_zone* zone = getZone();
        if (param->rc == ZORV_RC_CRF)
        {
            q = getQScale(rce, rateFactorConstant);
            if (zone)
                q = zone->forceQp ? qscale(zone->qp) : q / zone->bitrateFactor;
        }
        else
        {
            // Must run before the estimate below, because a restart replaces the sums that the
            // estimate divides.
            checkAndResetABR(rce, false);
            const double q0 = rateEquation(rce);
            if (rce->coeffBits + rce->mvBits == 0)
                q = lastQScaleFor[rce->sliceType];
            else
            {
                lastRceq = q0;
                // cplxrSum / wantedBitsWindow is the inverse of the rate factor, learned from the
                // pictures that rateControlEnd has counted: bits spent at a coarse qscale raise
                // it.
                q = q0 * cplxrSum / wantedBitsWindow;
            }
            if (zone)
                q = zone->forceQp ? qscale(zone->qp) : q / zone->bitrateFactor;
            const double tuned = tuneAbrQScaleFromFeedback(q);
            // Kept as a ratio because the step limits below widen with the size of the deviation.
            overflow = tuned / q;
            q = tuned;
        }

        if (param->rc == ZORV_RC_ABR && isGrainEnabled && sliceType != I_SLICE && framesDone > 0
            && (!param->totalFrames || framesDone <= 0.75 * param->totalFrames)
            && (framesDone < std::floor(fps + 0.5) || (overflow > 0.95 && overflow < 1.05)))
            q = tuneQScaleForGrain(overflow);

        if (iAfterP)
        {
            if (!param->strictCbr)
                q = qscale(accumPQp / accumPNorm);
            q /= ipr;
            avgPFrameQp = 0;
        }
        else if (framesDone == 0)
        {
            // The first CRF picture has no complexity history, so it takes the nominal QP. For ABR
            // without VBV the upper limit is lowered, so that a poor first estimate can't produce
            // a very coarse opening picture.
            if (param->rc == ZORV_RC_CRF && qCompress != 1)
                q = qscale((int)param->crf) / ipr;
            else if (param->rc == ZORV_RC_ABR && !isVbv)
                hi = qscale(isGrainEnabled && lstep ? 33 : 37);
        }
        // The first picture's QP comes from the starting guess, which is
        // many QP off for much content: the P pictures follow the rate
        // estimate without the step limit until one of them has ended, or
        // they reach its QP a few QP a picture, far from the rate, and a
        // short encode or a first pass (whose statistics the second pass
        // sizes its pictures by) spends its first half second there.
        else if (param->rc == ZORV_RC_ABR && (sliceType != P_SLICE || pPictureEnded || seededState))
        {
            lo = lastQScaleFor[sliceType] / lstep;
            hi = lastQScaleFor[sliceType] * lstep;
            // A clear deviation from the rate doubles the step allowed in the direction that
            // corrects it, and the other side keeps its normal limit.
            if (overflow > 1.1 && framesDone > 3)
                hi *= lstep;
            else if (overflow < 0.9)
                lo /= lstep;
        }
        q = std::min(std::max(q, lo), hi);

        if (isSceneTransition)
        {
            q = std::max(q, qscale(12));
            lastQScaleFor[P_SLICE] = std::max(lastQScaleFor[P_SLICE], qscale(12));
        }
        // Recorded before the VBV clip, so that later code can tell how far VBV moved the QP.
        rce->qpNoVbv = qpOf(q);
        if (sliceType == P_SLICE)
            avgPFrameQp = ((avgPFrameQp ? avgPFrameQp : rce->qpNoVbv) + rce->qpNoVbv) / 2;

        q = clipQscale(frame, rce, q);
        const Frame* ref = firstRef(frame, 0);
        if (sliceType != I_SLICE && isVbv && ref && ref->lowres.isScenecut)
            q = clipTo(lo, hi, q);
    }
    else
    {
        double abrBuffer = 2 * rateTolerance * bitrate;
        if (rce->encodeOrder < numEntries)
        {
            const double videoPos = (double)rce->expectedBits / (double)rce2Pass[numEntries - 1].expectedBits;
            // The buffer is wide early on and narrows towards the end: with 400 pictures to go the
            // factor is 10, and on the last ones it bottoms out at 0.25.
            abrBuffer *= 0.5 * std::max(std::sqrt(numEntries * (1.0 - videoPos)), 0.5);
            // A deviation from the plan is made up before the end: the buffer
            // holds at most the bits the plan has left, but no fewer than
            // half a second's, or a quarter second's per frame thread (the
            // pictures in flight show their bits that much later).
            const double planLeft = (double)rce2Pass[numEntries - 1].expectedBits - (double)rce->expectedBits;
            const double floorSeconds = std::max(0.5, 0.25 * param->frameThreads);
            abrBuffer = std::min(abrBuffer, std::max(planLeft, floorSeconds * bitrate));
        }
        q = rce->newQScale;
        if (const zorv_zone* zone = getZone())
            q = zone->forceQp ? qscale(zone->qp) : q / zone->bitrateFactor;
        // Running ahead of the plan makes the qscale coarser: 2,000,000 bits over with a buffer of
        // 8,000,000 divides q by 0.75. The clamp limits the change to a factor of two.
        q /= clipTo(0.5, 2.0, (abrBuffer - (predictedBits - (double)rce->expectedBits)) / abrBuffer);
        // The size model's error as the recent pictures show it: a first
        // pass that started far from the rate coded its first pictures many
        // QP away from this pass, where the model is several times off, and
        // over the whole encode that error would move every later picture.
        if (recentPlannedBits > 0)
        {
            // The correction fades in over the first hundredth of the pictures: with 1000 entries
            // it has full effect from picture 10 on.
            const double w = clipTo(0.0, 1.0, (double)rce->encodeOrder / numEntries * 100);
            q *= std::pow(recentBits / recentPlannedBits, w);
        }
        if (framesDone == 0 && param->rc == ZORV_RC_ABR && isGrainEnabled)
            q = std::min(q, qscale(33));
        rce->qpNoVbv = qpOf(q);
        if (iAfterP)
            avgPFrameQp = 0;
        else if (sliceType == P_SLICE)
            avgPFrameQp = ((avgPFrameQp ? avgPFrameQp : rce->qpNoVbv) + rce->qpNoVbv) / 2;

        if (isVbv)
        {
            double size = qScaleToBits(rce, q);
            double expectedVbv = bufferFill + bufferRate - size;
            const double fullness = rce->expectedVbv / bufferSize;
            // The fuller the plan expects the buffer to be, the less the qscale may rise: at half
            // full, up to 1.5 times q. Below 5% the type's own limit applies.
            double qmax = fullness < 0.05 ? hi : std::max(q * (2 - fullness), rce->newQScale);
            qmax = std::min(qmax, hi);
            // Raises q by 5% at a time until the buffer after this picture is close enough to the
            // plan. A picture that would empty the buffer may go past qmax, up to hi.
            while ((expectedVbv < rce->expectedVbv / (1 + fullness) && q < qmax) || (expectedVbv < 0 && q < hi))
            {
                q *= 1.05;
                size = qScaleToBits(rce, q);
                expectedVbv = bufferFill + bufferRate - size;
            }
        }
        q = clipTo(lo, hi, q);
    }

    lastQScaleFor[sliceType] = q;
    if ((rce->poc == 0 || lastQScaleFor[P_SLICE] < q) && !(twoPass && !isVbv))
        lastQScaleFor[P_SLICE] = q * ipr;
    rce->frameSizePlanned = twoPass ? qScaleToBits(rce, q) : predictSize(&pred[predType], q, (double)currentSatd);
    // When the buffer holds a single picture, the plan for each one is simply one refill.
    if (singleFrameVbv)
        rce->frameSizePlanned = bufferRate;
    if (isVbv)
        rce->frameSizePlanned = std::min(rce->frameSizePlanned, rce->frameSizeMaximum);
    rce->frameSizeEstimated = rce->frameSizePlanned;
    rce->newQScale = q;
    return q;
}

// Adjusts q0 so that the decoder buffer survives this picture and, if the lookahead supplies them,
// the ones planned after it. It ends by applying the qscale limits of the slice type. Without VBV
// or a known cost, those limits are the only effect.
double RateControl::clipQscale(Frame* frame, RateControlEntry* rce, double q0)
{
    const double lo = lmin[rce->sliceType];
    const double hi = lmax[rce->sliceType];
    double q = q0;

    if (isVbv && frame && currentSatd > 0)
    {
        const Lowres& lr = frame->lowres;
        if (param->rcLookahead || param->cutree || param->scenecut || (param->bAdapt && param->bframes))
        {
            int terminate = 0;
            for (int iter = 0; iter < 1000; iter++)
            {
                double fill = bufferFill - predictSize(&pred[predType], q, (double)currentSatd);
                double dur = frameDuration;
                const double ipr = param->ipratio, pbr = param->pbratio;
                // Converts this picture's qscale to the P level first, so that the planned
                // pictures can each get the qscale of their own type.
                const double qP = sliceType == I_SLICE ? q * ipr : sliceType == B_SLICE ? q / pbr : q;
                const double qB = qP * pbr;
                const double qI = qP / ipr;
                // Plays forward up to about a second of planned pictures, and stops early when the
                // list ends or the buffer runs dry.
                for (int j = 0; j < LOWRES_MAX_PLANNED && fill >= 0 && lr.plannedTypes[j] != LOWRES_TYPE_AUTO && dur < 1.0; j++)
                {
                    dur += frameDuration;
                    const double refill = vbvMaxRate * frameDuration;
                    if (fill + refill <= bufferSize)
                        fill += refill;
                    const int type = lr.plannedTypes[j];
                    const int st = type == LOWRES_TYPE_IDR || type == LOWRES_TYPE_I ? I_SLICE
                                 : type == LOWRES_TYPE_BREF || type == LOWRES_TYPE_B ? B_SLICE : P_SLICE;
                    const int pt = getPredictorType(type, st);
                    const double qj = st == I_SLICE ? qI : st == B_SLICE ? qB : qP;
                    fill -= predictSize(&pred[pt], qj, (double)lr.plannedCosts[j]);
                }
                const double finalDur = param->strictCbr ? clipTo(0.4, 1.0, dur) : 1.0;
                // The level to keep after the simulated stretch: the present fill plus half the
                // refill, but at most half the buffer, or up to 80% of it under strict CBR when
                // the stretch is short.
                double target = std::min(bufferFill + dur * vbvMaxRate * 0.5, bufferSize * (1 - 0.5 * finalDur));
                if (fill < target)
                {
                    q *= 1.01;
                    // Bit 1 records a step up and bit 2 a step down. When both have occurred, the
                    // search is going back and forth around the target, and it stops there.
                    terminate |= 1;
                    if (terminate == 3)
                        break;
                    continue;
                }
                target = clipTo(bufferSize * (1 - 0.2 * finalDur), bufferSize, bufferFill - dur * vbvMaxRate * 0.5);
                // CBR must also spend its rate, so a buffer that would stay nearly full makes the
                // qscale finer. After a scene cut the predictions are too uncertain for that.
                if (isCbr && fill > target && !isSceneTransition)
                {
                    q /= 1.01;
                    terminate |= 2;
                    if (terminate == 3)
                        break;
                    continue;
                }
                break;
            }
            q = std::max(q0 / 2, q);
        }
        else
        {
            // Without a lookahead the present fill is the only guide. Below half full the qscale
            // rises in proportion: at a quarter full it doubles.
            if ((sliceType == P_SLICE || sliceType == B_SLICE || (sliceType == I_SLICE && lastNonBPictType == I_SLICE))
                && bufferFill / bufferSize < 0.5)
                q /= clipTo(0.5, 1.0, 2.0 * bufferFill / bufferSize);
            double bits = predictSize(&pred[predType], q, (double)currentSatd);
            // One picture may take half the stored bits if the buffer holds at least five refills,
            // or all of them in a smaller buffer.
            const double maxFill = bufferSize >= 5 * bufferRate ? 2 : 1;
            const double minFill = singleFrameVbv ? 1 : 2;
            for (int iter = 0; iter < 10; iter++)
            {
                // The two corrections can undo each other, and the predictor isn't exactly linear,
                // so the size is predicted again in each of the ten rounds. The result never ends
                // finer than q0.
                if (bits > bufferFill / maxFill)
                {
                    const double f = clipTo(0.2, 1.0, bufferFill / (maxFill * bits));
                    q /= f;
                    bits *= f;
                }
                if (bits < bufferRate / minFill)
                    q *= bits * minFill / bufferRate;
                bits = predictSize(&pred[predType], q, (double)currentSatd);
            }
            q = std::max(q0, q);
        }

        const double size = predictSize(&pred[predType], q, (double)currentSatd);
        if (size > rce->frameSizeMaximum)
            q *= size / rce->frameSizeMaximum;

        // Outside CBR the buffer may make a picture coarser but not finer than asked. CBR gets the
        // same floor when the cost is at or above average and q has dropped to half or less.
        if (!isCbr || (isAbr && currentSatd >= rce->movingAvgSum && rce->movingAvgSum && q <= q0 / 2))
            q = std::max(q0, q);

        // Limits how many QP steps VBV may add to the requested quality.
        if (rateFactorMaxIncrement)
        {
            const double qpNoVbv = qpOf(q0);
            const double qmax = std::min(hi, qscale(qpNoVbv + rateFactorMaxIncrement));
            return clipTo(lo, qmax, q);
        }
    }

    return twoPass ? softClip(q, lo, hi) : clipTo(lo, hi, q);
}

// Accounts for a finished picture. It averages the row QPs, feeds the real size into the ABR and
// second-pass totals, updates the buffer and passes the turn on. The next starts read these
// totals, so every update has to come before the turn is released.
int RateControl::rateControlEnd(Frame* frame, int64_t bits, RateControlEntry* rce, int* filler)
{
    const int threads = param->frameThreads;
    waitForTurn(2 * (threads + rce->encodeOrder) - 1, true, rce->encodeOrder);

    FrameData& fd = *frame->encData;
    const SPS& sps = *fd.slice->sps;
    const int64_t actualBits = bits;
    RateControlSnapshot* snap = frame->rcData;
    // The picture is no longer in flight. Its provisional excess is withdrawn here, because its
    // real bits are counted further down.
    inFlightExcessBits -= rce->midFrameExcess;
    rce->midFrameExcess = 0;

    if (isVbv && !(twoPass && param->rc == ZORV_RC_CRF))
    {
        double sumRc = 0;
        for (uint32_t r = 0; r < sps.numCtuInHeight; r++)
            sumRc += fd.rowStats[r].sumQpRc;
        fd.avgQpRc = clipTo((double)param->qpmin, (double)param->qpmax, sumRc / sps.numCtusInFrame);
        rce->qpaRc = fd.avgQpRc;
    }
    if (param->aqMode || param->aqMotion)
    {
        double sumAq = 0;
        for (uint32_t r = 0; r < sps.numCtuInHeight; r++)
            sumAq += fd.rowStats[r].sumQpAq;
        // These row sums are divided by partitions as well as CTUs, unlike sumQpRc above.
        fd.avgQpAq = sumAq / ((double)sps.numCtusInFrame * sps.numPartitions);
    }
    else if (isVbv)
        fd.avgQpAq = fd.avgQpRc;

    // Has to come before the accounting below, which is skipped while isAbrReset is set: clearing
    // the flag here lets this picture count again.
    if (isAbr && param->rc == ZORV_RC_ABR)
        checkAndResetABR(rce, true);

    if (param->rc == ZORV_RC_CRF)
    {
        double qpRef = fd.avgQpRc;
        bool forced = false;
        if (twoPass && std::fabs(qpRef - rce->qpPrev) > 0.1)
        {
            qpRef = rce->qpPrev;
            forced = true;
        }
        // If the QP ended up more than half a step from the one chosen before VBV, the rate factor
        // is worked back from the QP actually used. Otherwise the nominal CRF, shifted for the
        // slice type, describes the picture.
        if (forced || std::fabs(qpRef - rce->qpNoVbv) > 0.5)
            fd.rateFactor = qpOf(std::pow(baseCplx(), 1.0 - qCompress) * qscale(qpRef) / rce->qRceq) - cutreeOffsetQp();
        else
            fd.rateFactor = rce->sliceType == I_SLICE ? param->crf - ipOffset
                          : rce->sliceType == B_SLICE ? param->crf + pbOffset : param->crf;
    }

    if (isAbr && !isAbrReset)
    {
        // A first pass spreads the cost as a single pass does: the
        // statistics it writes hold each picture's own bits.
        if (!param->statsRead)
        {
            if (rce->sliceType == I_SLICE)
            {
                if (residualFrames)
                    bits += residualFrames * residualCost;
                residualFrames = std::min((int)rce->amortizeFrames, param->keyint);
                residualCost = residualFrames ? (int)(bits * rce->amortizeFraction / residualFrames) : 0;
                bits -= (int64_t)residualFrames * residualCost;
            }
            else if (residualFrames)
            {
                bits += residualCost;
                residualFrames--;
            }
        }
        const double rq = rce->sliceType == B_SLICE ? rce->qRceq * std::fabs(param->pbratio) : rce->qRceq;
        rowStatsLock.acquire();
        // Rows may already have added their share while the picture was being coded, so it is
        // subtracted to avoid counting it twice. The B ratio in rq puts B pictures on the scale of
        // the others.
        cplxrSum += bits * qscale(rce->qpaRc) / rq - rce->rowCplxrSum;
        if (!rce->wantedCounted)
            wantedBitsWindow += frameDuration * bitrate;
        totalBits += bits - rce->rowTotalBits;
        rowStatsLock.release();
        encodedBits += actualBits;
        // sliderPos moved on as pictures started, so the slot lies one frame-thread count behind
        // it.
        if (sliderPos - threads >= 0)
            encodedBitsWindow[(sliderPos - threads) % s_slidingWindowFrames] = (int64_t)actualBits;
        if (rce->sliceType == P_SLICE)
            pPictureEnded = true;
        if (rce->sliceType != I_SLICE)
        {
            const int idx = (int)std::floor(rce->qpaRc + 0.5);
            // The first sample is stored as it is, and later ones are averaged in with half the
            // weight. tuneQScaleForGrain treats zero as "no data".
            if (idx >= 0 && idx < NUM_QP_BITS)
                qpToEncodedBits[idx] = qpToEncodedBits[idx] == 0 ? (double)actualBits
                                                                 : (qpToEncodedBits[idx] + actualBits) / 2;
        }
        if (snap)
        {
            snap->wantedBitsWindow = wantedBitsWindow;
            snap->cplxrSum = cplxrSum;
            snap->totalBits = totalBits;
            snap->encodedBits = encodedBits;
        }
    }

    if (twoPass)
    {
        // The size the plan gave this picture, without the corrections made at its start;
        // expectedBitsSum gathers these.
        const double planned = qScaleToBits(rce, qscale(rce->newQp));
        expectedBitsSum += planned;
        bitsEnded += actualBits;
        // Some five pictures per frame thread: the pictures in flight show
        // their bits only that many pictures later, and a shorter memory
        // makes the correction swing.
        const double keep = 1.0 - 1.0 / (5.0 * param->frameThreads);
        // With 2 frame threads keep is 0.9. Both sums decay alike, so their quotient, which
        // rateEstimateQscale applies to the qscale, is the recent error of the size model.
        recentPlannedBits = recentPlannedBits * keep + planned;
        recentBits = recentBits * keep + actualBits;
        rowStatsLock.acquire();
        totalBits += bits - rce->rowTotalBits;
        rowStatsLock.release();
    }

    int fill = 0;
    if (isVbv)
    {
        // The slices' row predictors, averaged in slice order, carry on to
        // this frame encoder's next picture of the type.
        if (!rce->slicePreds.empty() && rce->rowPred[0] && rce->rowPred[1])
        {
            const size_t n = rce->slicePreds.size() / 2;
            for (int which = 0; which < 2; which++)
            {
                Predictor sum = { 0, 0, 0, 0, 0 };
                for (size_t k = 0; k < n; k++)
                {
                    const Predictor& s = rce->slicePreds[2 * k + which];
                    sum.coeff += s.coeff;
                    sum.count += s.count;
                    sum.offset += s.offset;
                }
                Predictor& to = *rce->rowPred[which];
                to.coeff = sum.coeff / n;
                to.count = sum.count / n;
                to.offset = sum.offset / n;
            }
            rce->slicePreds.clear();
        }
        fill = updateVbv(actualBits, rce);
        if (snap)
        {
            snap->bufferFillFinal = bufferFillFinal;
            for (int i = 0; i < 4; i++)
            {
                snap->coeff[i] = pred[i].coeff;
                snap->count[i] = pred[i].count;
                snap->offset[i] = pred[i].offset;
            }
        }
    }
    if (filler)
        *filler = fill;

    rce->isActive = false;
    // Last of all, since the next waiting picture may go ahead once this turn is passed on.
    startEndOrder.incr();
    return 0;
}

// Gives the slice type the first pass chose for a picture, so that both passes share one
// structure. A picture beyond the statistics switches the whole encode to constant QP, which
// changes param and the controller's flags for good.
int RateControl::rateControlSliceType(int frameNum)
{
    if (!param->statsRead)
        return LOWRES_TYPE_AUTO;
    if (frameNum >= 0 && frameNum < numEntries)
    {
        const RateControlEntry& e = rce2Pass[encOrder[frameNum]];
        if (e.sliceType == I_SLICE)
            return e.isIdr ? LOWRES_TYPE_IDR : LOWRES_TYPE_I;
        if (e.sliceType == P_SLICE)
            return LOWRES_TYPE_P;
        return e.keptAsRef ? LOWRES_TYPE_BREF : LOWRES_TYPE_B;
    }

    const int cqp = accumPQp < 1 ? 37 : (int)std::floor(accumPQp / accumPNorm + 0.5);
    param->qp = cqp;
    qpConstant[P_SLICE] = clipTo(0, 69, cqp);
    qpConstant[I_SLICE] = clipTo(0, 69, (int)std::floor(cqp - ipOffset + 0.5));
    qpConstant[B_SLICE] = clipTo(0, 69, (int)std::floor(cqp + pbOffset + 0.5));
    general_log(param, "zorv", ZORV_LOG_ERROR, "2nd pass has more frames than 1st pass (%d)\n", numEntries);
    general_log(param, "zorv", ZORV_LOG_ERROR, "continuing anyway, at constant QP=%d\n", cqp);
    if (param->bAdapt)
        general_log(param, "zorv", ZORV_LOG_ERROR, "disabling adaptive B-frames\n");
    // Clearing both flags sends later rateControlStart calls down the constant-QP path, and
    // statsRead = 0 makes this method return at once from then on.
    isAbr = false;
    twoPass = false;
    param->rc = ZORV_RC_CQP;
    param->statsRead = 0;
    param->bAdapt = 0;
    param->scenecut = 0;
    param->cutree = 0;
    param->bframes = std::min(param->bframes, 1);
    return LOWRES_TYPE_AUTO;
}

} // namespace zorv
