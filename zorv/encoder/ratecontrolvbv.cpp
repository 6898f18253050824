// The VBV and HRD buffer models: size predictors, the mid-frame statistics
// update, row-level VBV control, the frame-end buffer update with strict-CBR
// filler, the HRD parameters of the SPS and the buffering-period values.
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/ratecontrolmath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"

namespace zorv {

using namespace rcmath;

namespace {

// Trailing zero bits of x, 32 for 0.
uint32_t calcScale(uint32_t x)
{
    static const uint8_t lut[16] = { 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0 };
    uint32_t z = 0;
    if (!(x & 0xffff)) { z += 16; x >>= 16; }
    if (!(x & 0xff))   { z += 8;  x >>= 8; }
    if (!(x & 0xf))    { z += 4;  x >>= 4; }
    return z + lut[x & 0xf];
}

// Bits needed to write x (32 minus the leading zero bits), 0 for 0.
uint32_t calcLength(uint32_t x)
{
    static const uint8_t lut[16] = { 4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 };
    uint32_t z = 0;
    if (!(x >> 16)) { z += 16; x <<= 16; }
    if (!(x >> 24)) { z += 8;  x <<= 8; }
    if (!(x >> 28)) { z += 4;  x <<= 4; }
    return 32 - (z + lut[x >> 28]);
}

} // namespace

double RateControl::predictSize(const Predictor* p, double q, double v)
{
    return (p->coeff * v + p->offset) / (q * p->count);
}

void RateControl::updatePredictor(Predictor* p, double q, double v, double bits)
{
    if (v < 10)
        return;
    const double oldCoeff = p->coeff / p->count;
    const double oldOffset = p->offset / p->count;
    double newCoeff = std::max((bits * q - oldOffset) / v, p->coeffMin);
    const double clipped = clipTo(oldCoeff / 2, oldCoeff * 2, newCoeff);
    double newOffset = bits * q - clipped * v;
    if (newOffset >= 0)
        newCoeff = clipped;
    else
        newOffset = 0;
    p->count = p->count * p->decay + 1;
    p->coeff = p->coeff * p->decay + newCoeff;
    p->offset = p->offset * p->decay + newOffset;
}

void RateControl::updateVbvPlan(RateControlHost* host)
{
    // Headers handed out but not yet charged arrive ahead of a picture still
    // to finish.
    bufferFill = bufferFillFinal - (double)headerBitsPending.load();
    host->updateVbvPlan(this);
}

int RateControl::updateVbv(int64_t bits, RateControlEntry* rce)
{
    const int type = rce->sliceType == B_SLICE && rce->keptAsRef ? 3 : rce->sliceType;
    if (rce->lastSatd >= ncu && rce->encodeOrder >= lastPredictorReset)
        updatePredictor(&pred[type], qscale(rce->qpaRc), (double)rce->lastSatd, (double)bits);
    if (!isVbv)
        return 0;

    // The decoder's buffer holds every byte of the stream: the access unit's
    // SEI messages and start codes, and the headers written in front of it.
    const double cpbBits = (double)(bits + rce->streamOverheadBits + headerBitsPending.exchange(0));
    bufferFillFinal -= cpbBits;
    if (bufferFillFinal < 0)
        general_log(param, "zorv", ZORV_LOG_WARNING, "poc:%d, VBV underflow (%.0f bits)\n", rce->poc, bufferFillFinal);
    bufferFillFinal = std::max(bufferFillFinal, 0.0) + bufferRate;

    if (!param->strictCbr)
    {
        bufferFillFinal = std::min(bufferFillFinal, bufferSize);
        const double taken = std::min(cpbBits + bufferExcess, bufferRate);
        bufferExcess = std::max(bufferExcess - taken + cpbBits, 0.0);
        bufferFillActual = std::min(bufferFillActual + taken - cpbBits, bufferSize);
        return 0;
    }

    // The filler unit carries whole bytes after its own 48 bits: enough of
    // them that the buffer keeps no more than its size. The last picture of
    // an encode of known length also takes what the buffer holds above the
    // fill it started with: the stream then spends the rate over its whole
    // time, where a short encode would otherwise end a part of the buffer
    // short of it (that part stays in the buffer, and the decoder's buffer
    // keeps at least the one picture's rate it started with).
    int filler = 0;
    double limit = bufferSize;
    if (param->totalFrames && rce->encodeOrder == param->totalFrames - 1)
        limit = std::min(limit, bufferSize * param->vbvInit);
    if (bufferFillFinal > limit)
    {
        filler = 48 + (((int)(bufferFillFinal - limit) + 7) & ~7);
        bufferFillFinal -= filler;
    }
    const double taken = std::min(cpbBits + filler + bufferExcess, bufferRate);
    bufferExcess = std::max(bufferExcess - taken + cpbBits + filler, 0.0);
    bufferFillActual += taken - cpbBits - filler;
    return filler;
}

void RateControl::rateControlUpdateStats(RateControlEntry* rce)
{
    rce->midFrameExcess = std::max<int64_t>(0, rce->rowTotalBits - (int64_t)(frameDuration * bitrate));
    inFlightExcessBits += rce->midFrameExcess;
    // Also in a first pass (see rateControlEnd).
    if (!param->statsRead)
    {
        if (rce->sliceType == I_SLICE)
        {
            if (partialResidualFrames)
                rce->rowTotalBits += (int64_t)partialResidualFrames * partialResidualCost;
            // The pictures after this one (framesDone counts it).
            const int remaining = param->totalFrames ? param->totalFrames - framesDone : INT_MAX;
            if (remaining > 0)
            {
                amortizeFrames = std::max(10, (int)(amortizeFrames * 0.9090909090909091));
                amortizeFraction = std::max(0.2, amortizeFraction * 0.9090909090909091);
            }
            else
            {
                amortizeFrames = 0;
                amortizeFraction = 0;
            }
            // An encode that ends sooner spreads the cost over the pictures
            // it has left. Counted in full at once, an intra picture that
            // takes a fifth of a short clip's bits would make the rate
            // estimate of the pictures after it read as if each cost as
            // much, and they would code far below the target.
            const int spread = std::min(amortizeFrames, remaining);
            rce->amortizeFrames = spread;
            rce->amortizeFraction = amortizeFraction;
            partialResidualFrames = std::min(spread, param->keyint);
            partialResidualCost = partialResidualFrames
                ? (int)(rce->rowTotalBits * amortizeFraction / partialResidualFrames) : 0;
            rce->rowTotalBits -= (int64_t)partialResidualFrames * partialResidualCost;
        }
        else if (partialResidualFrames)
        {
            rce->rowTotalBits += partialResidualCost;
            partialResidualFrames--;
        }
    }
    double rq = rce->qRceq;
    if (rce->sliceType == B_SLICE)
        rq *= std::fabs(param->pbratio);
    rce->rowCplxrSum = rce->rowTotalBits * qscale(rce->qpaRc) / rq;
    rowStatsLock.acquire();
    cplxrSum += rce->rowCplxrSum;
    totalBits += rce->rowTotalBits;
    // The picture's share of the wanted bits enters with its bits: the rate
    // estimate of the pictures that start before it ends (with frame
    // threads) would otherwise set its bits against one picture fewer,
    // which after an intra picture asks several times its cost of them.
    if (isAbr)
    {
        wantedBitsWindow += frameDuration * bitrate;
        rce->wantedCounted = true;
    }
    // The first picture's bits replace the starting guess of one picture's
    // complexity, a constant of the picture size that is a few times off for
    // much content and would hold the rate estimate there for dozens of
    // pictures.
    if (isAbr && priorInSums && rce->rowCplxrSum > 0)
    {
        cplxrSum -= cplxrPrior;
        wantedBitsWindow -= wantedPrior;
        priorInSums = false;
    }
    rowStatsLock.release();

    if (param->rc == ZORV_RC_ABR || isVbv)
    {
        startEndOrder.incr();
        if (rce->encodeOrder < param->frameThreads - 1)
            startEndOrder.incr();
    }
}

double RateControl::predictRowsSizeSum(Frame* frame, RateControlEntry* rce, double qpVbv, int32_t& encodedBitsSoFar,
                                       const VbvSliceRows& slices)
{
    const FrameData& fd = *frame->encData;
    const Slice* slice = fd.slice;
    const SPS& sps = *slice->sps;
    const uint32_t rows = sps.numCtuInHeight;
    const uint32_t cols = sps.numCtuInWidth;
    const bool inter = slice->sliceType != I_SLICE;
    const Frame* ref = inter && slice->numRefIdx[0] > 0 ? slice->refFrames[0][0] : nullptr;
    const FrameData* refData = ref ? ref->encData : nullptr;
    const bool refIsP = refData && refData->slice->sliceType == P_SLICE;
    // What the rows predict from the reference must not depend on how far
    // another frame encoder has got with it. A frame encoder takes a picture
    // only after handing out its last one, and the pictures go to the frame
    // encoders in turn: the reference had finished before this picture
    // started when it is at least frame-threads pictures earlier in encode
    // order (always with one frame encoder). A row with coded CTUs of its
    // own started only after the reference had reconstructed that row, so
    // the reference's CTUs and QP of the row are final. The other rows of a
    // reference still being coded are not, and neither are the sums of its
    // rows before its last row ends: those rows predict without it.
    const bool refFinished = ref && ref->encodeOrder + param->frameThreads <= frame->encodeOrder;

    // Slices code side by side, so another slice's rows hold whatever that
    // slice had reached when this one asks: the caller reads only its own.
    // Each slice answers for its part of the picture, the share of the
    // picture's planned cost its rows hold, and takes the other slices to
    // cost what its own rows cost for that plan (coded and predicted). A
    // slice that plans no cost of its own has nothing to scale: it predicts
    // the others' rows as not started, at its QP and with its predictors,
    // reading a reference only where it has finished.
    const bool sliced = slices.baseRow && slices.count > 1;
    const uint32_t ownFirst = sliced ? slices.baseRow[slices.own] : 0;
    const uint32_t ownEnd = sliced ? slices.baseRow[slices.own + 1] : rows;
    uint64_t allSatd = 0, ownSatd = 0;
    for (uint32_t r = 0; sliced && r < rows; r++)
    {
        allSatd += fd.rowStats[r].satdForVbv;
        if (r >= ownFirst && r < ownEnd)
            ownSatd += fd.rowStats[r].satdForVbv;
    }
    const bool scaleOwn = sliced && ownSatd > 0;
    const double q = qscale(qpVbv);
    Predictor* const ownPred = slicePredictor(rce, slices, 0);
    Predictor* const intraPred = slicePredictor(rce, slices, 1);

    encodedBitsSoFar = 0;
    int64_t total = 0;
    for (uint32_t r = 0; r < rows; r++)
    {
        const bool mine = r >= ownFirst && r < ownEnd;
        if (!mine && scaleOwn)
            continue;
        const RCStatRow& live = fd.rowStats[r];
        RCStatRow notStarted;
        if (!mine)
        {
            memset(&notStarted, 0, sizeof(notStarted));
            notStarted.satdForVbv = live.satdForVbv;
            notStarted.intraSatdForVbv = live.intraSatdForVbv;
        }
        const RCStatRow& row = mine ? live : notStarted;
        encodedBitsSoFar += row.encodedBits;
        const uint32_t pending = row.satdForVbv - row.rowSatd;
        if (!pending)
            continue;
        double est = predictSize(ownPred, q, (double)pending);
        if (inter && refData)
        {
            uint64_t refBits = 0, refSatd = 0;
            double refQ = 0;
            if (!param->constVbv)
            {
                const RCStatRow& refRow = refData->rowStats[r];
                if (row.numEncodedCUs)
                {
                    for (uint32_t c = row.numEncodedCUs + 1; c < cols * (r + 1); c++)
                    {
                        refBits += refData->ctuStats[c].totalBits;
                        refSatd += refData->ctuStats[c].vbvCost;
                    }
                    refQ = refRow.rowQpScale;
                }
                else if (refFinished)
                {
                    refBits = refRow.encodedBits;
                    refSatd = refRow.satdForVbv;
                    refQ = refRow.rowQpScale;
                }
            }
            if (refQ <= q)
            {
                const int64_t diff = (int64_t)refSatd - (int64_t)pending;
                if (slice->sliceType == P_SLICE && refIsP && refQ > 0 && refBits && !param->constVbv
                    && std::llabs(diff) < (int64_t)(pending / 2))
                {
                    // refBits x pending needs 64 bits for large rows.
                    const uint64_t predicted = refBits * pending / refSatd;
                    est = (est + predicted * refQ / q) / 2;
                }
            }
            else if (slice->sliceType == P_SLICE)
            {
                const uint32_t intraPending = row.intraSatdForVbv - row.rowIntraSatd;
                est += predictSize(intraPred, q, (double)intraPending);
            }
        }
        total += (int64_t)est;
    }
    const double sum = (double)encodedBitsSoFar + (double)total;
    return scaleOwn ? sum * (double)allSatd / (double)ownSatd : sum;
}

void clearRowVbvSums(RCStatRow& st)
{
    st.numEncodedCUs = 0;
    st.encodedBits = 0;
    st.rowSatd = 0;
    st.rowIntraSatd = 0;
    st.sumQpRc = 0;
    st.sumQpAq = 0;
}

uint32_t wavefrontCheckColumn(uint32_t row, uint32_t numCols)
{
    if (!row || numCols < 2)
        return numCols;
    return std::min(row, numCols - 2);
}

void addWavefrontRowSums(RCStatRow* rowStats, const RCStatCU* ctuStats, uint32_t numCols, uint32_t row,
                         uint32_t sliceStartRow, uint32_t addr)
{
    for (uint32_t k = 0; k <= row - sliceStartRow; k++)
    {
        const uint32_t rr = row - k;
        const uint32_t rowFirst = rr * numCols, rowLast = rowFirst + numCols - 1;
        const uint32_t to = std::min(addr - k * numCols + k, rowLast);
        RCStatRow& st = rowStats[rr];
        // The asking row's sums were cleared when it (re)started.
        const uint32_t from = k ? std::max(rowFirst, st.numEncodedCUs + 1) : rowFirst;
        for (uint32_t x = from; x <= to; x++)
        {
            st.rowSatd += ctuStats[x].vbvCost;
            st.rowIntraSatd += ctuStats[x].intraVbvCost;
            st.encodedBits += ctuStats[x].totalBits;
            st.sumQpRc += ctuStats[x].baseQp;
        }
        if (from <= to)
            st.numEncodedCUs = to;
    }
}

Predictor* RateControl::slicePredictor(RateControlEntry* rce, const VbvSliceRows& slices, int which)
{
    if (slices.baseRow && slices.count > 1 && rce->slicePreds.size() >= 2 * (size_t)slices.count)
        return &rce->slicePreds[2 * slices.own + which];
    return rce->rowPred[which];
}

int RateControl::rowVbvRateControl(Frame* frame, uint32_t row, RateControlEntry* rce, double& qpVbv,
                                   const VbvSliceRows& slices)
{
    rowStatsLock.acquire();
    const int result = rowVbvRateControlLocked(frame, row, rce, qpVbv, slices);
    rowStatsLock.release();
    return result;
}

int RateControl::rowVbvRateControlLocked(Frame* frame, uint32_t row, RateControlEntry* rce, double& qpVbv,
                                         const VbvSliceRows& slices)
{
    FrameData& fd = *frame->encData;
    const Slice* slice = fd.slice;
    const SPS& sps = *slice->sps;
    const uint32_t rows = sps.numCtuInHeight;
    const double q = qscale(qpVbv);
    const RCStatRow& cur = fd.rowStats[row];

    uint64_t rowSatd = cur.rowSatd;
    uint64_t rowIntraSatd = cur.rowIntraSatd;
    double rowBits = cur.encodedBits;
    // Row 0 checks nothing of its own: row 1 learns from it too, when both
    // are of one slice.
    if (param->wpp && row == 1 && (!slices.baseRow || slices.baseRow[slices.own] == 0))
    {
        rowSatd += fd.rowStats[0].rowSatd;
        rowIntraSatd += fd.rowStats[0].rowIntraSatd;
        rowBits += fd.rowStats[0].encodedBits;
    }
    updatePredictor(slicePredictor(rce, slices, 0), q, (double)rowSatd, rowBits);

    const Frame* ref = slice->sliceType != I_SLICE && slice->numRefIdx[0] > 0 ? slice->refFrames[0][0] : nullptr;
    if (ref && !param->constVbv && qpVbv < ref->encData->rowStats[row].rowQp)
        updatePredictor(slicePredictor(rce, slices, 1), q, (double)rowIntraSatd, rowBits);

    double absMax = param->qpmax;
    double absMin = param->qpmin;
    if (rateFactorMaxIncrement)
        absMax = rce->qpNoVbv + rateFactorMaxIncrement;
    if (rateFactorMaxDecrement)
        absMin = rce->qpNoVbv - rateFactorMaxDecrement;
    const double prev = qpVbv;
    double qpMax = std::min(prev + param->qpstep, absMax);
    double qpMin = std::max(prev - param->qpstep, absMin);
    const double step = 0.5;
    const double leftPlanned = rce->bufferFill - rce->frameSizePlanned;
    const double maxFrameError = std::max(0.05, 1.0 / rows);
    // The first row of the caller's slice, which starts as row 0 does.
    const double row0Qp = fd.rowStats[slices.baseRow ? slices.baseRow[slices.own] : 0].rowQp;
    // With several slices each slice steers by its own rows alone (see
    // predictRowsSizeSum): it counts only its own bits as coded, against
    // its share of the picture's planned cost (1 when it plans none), and
    // the buffer keeps in reserve the error of one of the slice's rows as
    // it stands for the whole picture, where one slice keeps one row's.
    double ownShare = 1.0, rowError = maxFrameError;
    if (slices.baseRow && slices.count > 1)
    {
        const uint32_t first = slices.baseRow[slices.own], end = slices.baseRow[slices.own + 1];
        uint64_t all = 0, own = 0;
        for (uint32_t r = 0; r < rows; r++)
        {
            all += fd.rowStats[r].satdForVbv;
            if (r >= first && r < end)
                own += fd.rowStats[r].satdForVbv;
        }
        if (all && own)
            ownShare = (double)own / (double)all;
        rowError = std::max(0.05, 1.0 / std::max(1u, end - first));
    }
    double bufferReserve = bufferRate * rowError / ownShare;
    // The next picture's first rows code before any check of its own can
    // steer them: the buffer also keeps what this slice's first row costs
    // (at the rate of its CTUs counted so far), as it stands for the whole
    // picture. A cut coded as a P picture drained the buffer as far as its
    // plan let it, and the B picture after it, planned from the pictures
    // before the cut, coded a first row of 24 kbit into 27 kbit.
    const uint32_t firstRow = slices.baseRow ? slices.baseRow[slices.own] : 0;
    const RCStatRow& first = fd.rowStats[firstRow];
    const uint32_t firstAddr = firstRow * sps.numCtuInWidth;
    if (row != firstRow && first.numEncodedCUs >= firstAddr)
    {
        const double counted = first.numEncodedCUs - firstAddr + 1;
        bufferReserve = std::max(bufferReserve, first.encodedBits * sps.numCtuInWidth / counted / ownShare);
    }

    if (row < rows - 1)
    {
        double rcTol = leftPlanned / param->frameThreads * rateTolerance;
        int32_t encodedSoFar = 0;
        double acc = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
        bool canReencode = true;
        if (encodedSoFar < 0.05 * rce->frameSizePlanned * ownShare)
        {
            qpMax = absMax = prev;
            canReencode = false;
        }
        if (slice->sliceType != I_SLICE || (param->strictCbr && slice->poc > 0))
            rcTol *= 0.5;
        if (!isCbr)
            qpMin = std::max(qpMin, rce->qpNoVbv);

        // The totals as they stood when this picture started: other
        // pictures move the live ones while these rows code.
        const double wanted = rce->wantedBitsAtStart;
        const double need = param->totalFrames ? param->totalFrames * bitrate / fps : wanted;
        auto overshootOf = [&](double a) { return (a + rce->totalBitsAtStart - wanted) / need; };
        double overshoot = overshootOf(acc);

        while (qpVbv < qpMax
               && (acc > rce->frameSizePlanned + rcTol || rce->bufferFill - acc < leftPlanned * 0.5
                   || (acc > rce->frameSizePlanned && qpVbv < rce->qpNoVbv))
               && (!param->strictCbr || overshoot > 0.1))
        {
            qpVbv += step;
            acc = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
            overshoot = overshootOf(acc);
        }
        while (qpVbv > qpMin && (qpVbv > row0Qp || singleFrameVbv)
               && ((acc < rce->frameSizePlanned * 0.8 && qpVbv <= prev)
                   || acc < (rce->bufferFill - bufferSize + bufferRate) * 1.1)
               && (!param->strictCbr || overshoot < 0))
        {
            qpVbv -= step;
            acc = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
            overshoot = overshootOf(acc);
        }
        if (param->strictCbr && param->totalFrames)
        {
            const double timeDone = (double)rce->framesDoneAtStart / param->totalFrames;
            while (qpVbv < qpMax && qpVbv < rce->qpNoVbv + param->qpstep * timeDone && overshoot > 0 && timeDone > 0.75)
            {
                qpVbv += step;
                acc = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
                overshoot = overshootOf(acc);
            }
            if (qpVbv > row0Qp && overshoot < -0.1 && timeDone > 0.5 && acc < rce->frameSizePlanned - rcTol)
            {
                qpVbv -= step;
                acc = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
            }
        }
        while (qpVbv < absMax
               && (rce->bufferFill - acc < bufferReserve
                   || rce->frameSizeMaximum - acc < rce->frameSizeMaximum * maxFrameError))
        {
            qpVbv += step;
            acc = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
        }
        rce->frameSizeEstimated = acc;

        if (qpVbv > qpMax && prev < qpMax && canReencode)
        {
            qpVbv = std::min(qpMax, std::max(prev + 1, (prev + qpVbv) * 0.5));
            return -1;
        }
        if (param->crfMin && qpVbv < qpMin && prev > qpMin)
        {
            qpVbv = std::min(prev, std::max(qpMin, (prev + qpVbv) * 0.5));
            return -1;
        }
    }
    else
    {
        int32_t encodedSoFar = 0;
        rce->frameSizeEstimated = predictRowsSizeSum(frame, rce, qpVbv, encodedSoFar, slices);
        if (rce->frameSizeEstimated > rce->bufferFill - bufferReserve && qpVbv < qpMax)
        {
            qpVbv = qpMax;
            return -1;
        }
    }
    return 0;
}

void RateControl::initHRD(SPS& sps)
{
    const int vbvBufferSize = param->vbvBufsize * 1000;
    const int vbvMaxBitrate = param->vbvMaxrate * 1000;
    HRDInfo& hrd = sps.vui.hrdParameters;
    // Only strict CBR keeps the channel busy (filler when the buffer would
    // pass its size). Plain CBR lets the buffer idle when full, as its model
    // drops what it cannot hold; a decoder told the rate is constant would
    // see that buffer overflow, so the stream says the rate is variable.
    hrd.cbrFlag = isCbr && param->strictCbr;

    hrd.bitRateScale = clipTo(0, 15, (int)calcScale(vbvMaxBitrate) - 6);
    hrd.bitRateValue = (uint32_t)vbvMaxBitrate >> (hrd.bitRateScale + 6);
    hrd.cpbSizeScale = clipTo(0, 15, (int)calcScale(vbvBufferSize) - 4);
    hrd.cpbSizeValue = (uint32_t)vbvBufferSize >> (hrd.cpbSizeScale + 4);
    const uint64_t codedRate = (uint64_t)hrd.bitRateValue << (hrd.bitRateScale + 6);
    const uint64_t codedSize = (uint64_t)hrd.cpbSizeValue << (hrd.cpbSizeScale + 4);

    const double tick = (double)sps.vui.timeScale / sps.vui.numUnitsInTick;
    const uint32_t maxCpbOutputDelay = (uint32_t)std::min(param->keyint * 0.5 * tick, 2147483647.0);
    const uint32_t maxDpbOutputDelay = (uint32_t)(sps.maxDecPicBuffering * 0.5 * tick);
    const uint32_t maxDelay = codedRate ? (uint32_t)(90000.0 * codedSize / codedRate + 0.5) : 0;

    hrd.initialCpbRemovalDelayLength = 2 + clipTo(4, 22, (int)calcLength(maxDelay));
    hrd.cpbRemovalDelayLength = clipTo(4, 31, (int)calcLength(maxCpbOutputDelay));
    hrd.dpbOutputDelayLength = clipTo(4, 31, (int)calcLength(maxDpbOutputDelay));
}

void RateControl::hrdFullness(SEIBufferingPeriod* sei)
{
    const HRDInfo& hrd = curSlice->sps->vui.hrdParameters;
    const uint32_t rate = hrd.bitRateValue << (hrd.bitRateScale + 6);
    const int64_t size = (int64_t)hrd.cpbSizeValue << (hrd.cpbSizeScale + 4);
    const int64_t state = (int64_t)bufferFillFinal;
    if (!rate)
        return;
    if (state < 0 || state > size)
        general_log(param, "zorv", ZORV_LOG_WARNING, "CPB %s: %.0lf bits in a %.0lf-bit buffer\n",
                    state < 0 ? "underflow" : "overflow", (double)state, (double)size);

    // The delays describe the state as the buffer can hold it: a removal
    // delay of at least one tick of the 90 kHz clock and at most the buffer.
    const int64_t fullDelay = 90000 * size / rate;
    const int64_t delay = clipTo<int64_t>(1, std::max<int64_t>(1, fullDelay), 90000 * clipTo<int64_t>(0, size, state) / rate);
    sei->initialCpbRemovalDelay = (uint32_t)delay;
    sei->initialCpbRemovalDelayOffset = (uint32_t)std::max<int64_t>(0, fullDelay - delay);
}

} // namespace zorv
