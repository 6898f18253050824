// Half-resolution frame cost estimates, the lookahead's weighted list-0
// references, and the hand-over of a decided picture's costs to rate control.
#include <algorithm>
#include <cmath>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

enum
{
    LOWRES_SEARCH_RANGE  = 16,
    LOWRES_INTER_PENALTY = 4,
    LOWRES_SKIP_LIMIT    = 64,
    LOWRES_SKIP_NONE     = 255,    // no zero-vector candidate (or one far above the limit)
    LOWRES_BEST_START    = 1 << 28
};

// The prediction of an 8x8 block at quarter-sample vector mv from the
// half-resolution planes: a plane block in place, or the average of the two
// half-sample blocks around an odd component (written to buf).
const pixel* lowresPrediction(const ReferencePlanes& ref, intptr_t offset, MV mv, pixel* buf, intptr_t& stride)
{
    stride = ref.lumaStride;
    const int a = ((mv.x >> 1) & 1) | (mv.y & 2);
    const pixel* pa = ref.lowresPlane[a] + offset + (mv.x >> 2) + (mv.y >> 2) * stride;
    if (!((mv.x | mv.y) & 1))
        return pa;
    const int bx = mv.x + (mv.x & 1), by = mv.y + (mv.y & 1);
    const int b = ((bx >> 1) & 1) | (by & 2);
    const pixel* pb = ref.lowresPlane[b] + offset + (bx >> 2) + (by >> 2) * stride;
    primitives.partition[Shape8x8].pixelavg_pp(buf, 8, pa, (int)stride, pb, (int)stride, 32);
    stride = 8;
    return buf;
}

// Asks for the cache lines of one 8-sample column of an 8x8 block in each
// of the first count planes, from the row above the block to the row below
// it (where half-sample predictions and small vertical vectors reach).
void prefetchBlockColumn(const ReferencePlanes& ref, intptr_t offset, int count)
{
    const intptr_t stride = ref.lumaStride;
    for (int k = 0; k < count; k++)
        for (int r = -1; r <= 8; r++)
            zorv_prefetch_line(ref.lowresPlane[k] + offset + r * stride);
}

inline bool countsInFrame(int x, int y, int W, int H)
{
    return W < 3 || H < 3 || (x > 0 && x < W - 1 && y > 0 && y < H - 1);
}

// Whether block row y takes no search candidates from the row below: the
// picture's last row and, with row slices, the last row of every slice. An
// estimate keeps these bottoms whether it runs in slices on several threads
// or whole on one (a batch entry, or a picture without searches), so its
// vectors and costs are the same however the work is shared out.
inline bool bottomOfSlice(const Lookahead& la, int y)
{
    if (y == la.heightInBlocks - 1)
        return true;
    return la.costSlices > 1 && (y + 1) % la.rowsPerSlice == 0 && (y + 1) / la.rowsPerSlice < la.costSlices;
}

// The QP offset of a half-resolution block: the mean of its four groups at
// qg-size 8.
inline double blockOffset(const double* offsets, const Lowres& lr, int x, int y, int W, bool fine)
{
    if (!fine)
        return offsets[y * W + x];
    const int R = (int)lr.maxBlocksInRowFullRes;
    const int k = 2 * y * R + 2 * x;
    return (offsets[k] + offsets[k + 1] + offsets[k + R] + offsets[k + R + 1]) / 4;
}

inline int32_t weighCost(int32_t cost, double offset)
{
    return (int32_t)(((int64_t)cost * zorv_exp2fix8(offset) + 128) >> 8);
}

} // namespace

CostEstimateGroup::CostEstimateGroup(Lookahead& l, Lowres** window)
    : lookahead(l), frames(window), batchMode(false), rowJob(), sliceTotals(), queued(0)
{
    taskTotal = 0;
    tasksTaken = 0;
}

LookaheadTLD& CostEstimateGroup::ownTld()
{
    return lookahead.decidingTld();
}

int64_t CostEstimateGroup::singleCost(int p0, int p1, int b, bool intraPenalty)
{
    return estimateFrameCost(ownTld(), p0, p1, b, intraPenalty);
}

void CostEstimateGroup::add(int p0, int p1, int b)
{
    batchMode = true;
    batch[queued].p0 = p0;
    batch[queued].b = b;
    batch[queued].p1 = p1;
    queued++;
    if (queued == MAX_BATCH)
        finishBatch();
}

void CostEstimateGroup::finishBatch()
{
    // Estimates of one picture against the same past (or the same future)
    // distance share its motion vectors, its weighted reference and its
    // intra count. They run in waves: within a wave no two share any of
    // these, and each runs after the earlier ones of the batch it shares
    // with, so every worker count gives what one worker gives.
    int wave[MAX_BATCH];
    int waves = 0;
    for (int i = 0; i < queued; i++)
    {
        const Triple& t = batch[i];
        wave[i] = 0;
        for (int k = 0; k < i; k++)
        {
            const Triple& e = batch[k];
            const bool sameL0 = e.b == t.b && e.b - e.p0 == t.b - t.p0;
            const bool sameL1 = e.b == t.b && t.b < t.p1 && e.p1 - e.b == t.p1 - t.b;
            if (sameL0 || sameL1)
                wave[i] = std::max(wave[i], wave[k] + 1);
        }
        waves = std::max(waves, wave[i] + 1);
    }
    Triple ordered[MAX_BATCH];
    int waveEnd[MAX_BATCH];
    int n = 0;
    for (int w = 0; w < waves; w++)
    {
        for (int i = 0; i < queued; i++)
            if (wave[i] == w)
                ordered[n++] = batch[i];
        waveEnd[w] = n;
    }
    std::copy(ordered, ordered + n, batch);

    for (int w = 0; w < waves; w++)
    {
        const int first = w ? waveEnd[w - 1] : 0;
        groupLock.acquire();
        taskTotal = waveEnd[w];
        tasksTaken = first;
        groupLock.release();
        if (lookahead.pool)
            bondedPeers += lookahead.pool->tryBondPeers(waveEnd[w] - first, ALL_POOL_WORKERS, *this);
        processTasks(-1);
        waitForExit();
    }
    queued = 0;
}

void CostEstimateGroup::processTasks(int workerId)
{
    LookaheadTLD& tld = workerId >= 0 ? lookahead.tlds[workerId] : ownTld();
    const int W = lookahead.widthInBlocks, H = lookahead.heightInBlocks;
    for (;;)
    {
        groupLock.acquire();
        if (tasksTaken >= taskTotal)
        {
            groupLock.release();
            return;
        }
        const int j = tasksTaken++;
        groupLock.release();

        if (batchMode)
        {
            estimateFrameCost(tld, batch[j].p0, batch[j].p1, batch[j].b, false);
            continue;
        }
        const RowJob job = rowJob;
        const int first = j * lookahead.rowsPerSlice;
        const int last = j == lookahead.costSlices - 1 ? H - 1 : (j + 1) * lookahead.rowsPerSlice - 1;
        Lowres& fenc = *frames[job.b];
        for (int y = last; y >= first; y--)
        {
            fenc.rowSatds[job.b - job.p0][job.p1 - job.b][y] = 0;
            RowCost row = RowCost();
            for (int x = W - 1; x >= 0; x--)
                estimateCUCost(tld, x, y, job.p0, job.p1, job.b, job.doSearch, bottomOfSlice(lookahead, y), row);
            sliceTotals[j].cost += row.cost;
            sliceTotals[j].costAq += row.costAq;
            sliceTotals[j].intraBlocks += row.intraBlocks;
        }
    }
}

int64_t CostEstimateGroup::estimateFrameCost(LookaheadTLD& tld, int p0, int p1, int b, bool intraPenalty)
{
    Lowres& fenc = *frames[b];
    const int d0 = b - p0, d1 = p1 - b;
    int64_t score = fenc.costEst[d0][d1];

    if (score < 0 || fenc.rowSatds[d0][d1][0] == -1)
    {
        const zorv_param& param = *lookahead.param;
        const int W = lookahead.widthInBlocks, H = lookahead.heightInBlocks;
        bool doSearch[2];
        doSearch[0] = p0 < b && fenc.mvs[0][d0 - 1][0].x == 0x7FFF;
        doSearch[1] = b < p1 && fenc.mvs[1][d1 - 1][0].x == 0x7FFF;
        fenc.weightedRef[d0].isWeighted = false;
        if (doSearch[0] && param.weightp)
            tld.weightsAnalyse(fenc, *frames[p0]);

        fenc.costEst[d0][d1] = 0;
        fenc.costEstAq[d0][d1] = 0;
        const bool bidir = b < p1;
        // Only the P-style estimate counts intra blocks; a recomputed one
        // counts them afresh.
        if (!bidir)
            fenc.intraBlocks[d0] = 0;
        if (!batchMode && lookahead.costSlices > 1 && (bidir || doSearch[0] || doSearch[1]))
        {
            for (int s = 0; s < lookahead.costSlices; s++)
                sliceTotals[s] = SliceTotal();
            groupLock.acquire();
            rowJob.p0 = p0;
            rowJob.b = b;
            rowJob.p1 = p1;
            rowJob.doSearch[0] = doSearch[0];
            rowJob.doSearch[1] = doSearch[1];
            taskTotal = lookahead.costSlices;
            tasksTaken = 0;
            groupLock.release();
            if (lookahead.pool)
                bondedPeers += lookahead.pool->tryBondPeers(lookahead.costSlices, ALL_POOL_WORKERS, *this);
            processTasks(-1);
            waitForExit();
            for (int s = 0; s < lookahead.costSlices; s++)
            {
                fenc.costEst[d0][d1] += sliceTotals[s].cost;
                fenc.costEstAq[d0][d1] += sliceTotals[s].costAq;
                if (b == p1)
                    fenc.intraBlocks[d0] += sliceTotals[s].intraBlocks;
            }
        }
        else
        {
            for (int y = H - 1; y >= 0; y--)
            {
                fenc.rowSatds[d0][d1][y] = 0;
                RowCost row = RowCost();
                for (int x = W - 1; x >= 0; x--)
                    estimateCUCost(tld, x, y, p0, p1, b, doSearch, bottomOfSlice(lookahead, y), row);
                fenc.costEst[d0][d1] += row.cost;
                fenc.costEstAq[d0][d1] += row.costAq;
                fenc.intraBlocks[d0] += row.intraBlocks;
            }
        }

        score = fenc.costEst[d0][d1];
        if (b != p1)
            score = score * 100 / (130 + param.bframeBias);
        fenc.costEst[d0][d1] = score;
    }

    if (intraPenalty)
        score += score * fenc.intraBlocks[d0] / (8 * (int64_t)tld.costBlockCount);
    return score;
}

void CostEstimateGroup::estimateCUCost(LookaheadTLD& tld, int cux, int cuy, int p0, int p1, int b,
                                       const bool doSearch[2], bool lastRow, RowCost& row)
{
    Lowres& fenc = *frames[b];
    Lowres& fref0 = *frames[p0];
    Lowres& fref1 = *frames[p1];
    const int W = lookahead.widthInBlocks, H = lookahead.heightInBlocks;
    const int i = cuy * W + cux;
    const int d0 = b - p0, d1 = p1 - b;
    ReferencePlanes* wref0 = fenc.weightedRef[d0].isWeighted ? &fenc.weightedRef[d0] : &fref0;
    const bool bidir = b < p1;
    const intptr_t offset = 8 * cuy * fenc.lumaStride + 8 * cux;
    MotionEstimate& me = tld.me;
    const pixelcmp_t satd = primitives.partition[Shape8x8].satd;
    alignas(32) pixel bufA[8 * 8];
    alignas(32) pixel bufB[8 * 8];
    alignas(32) pixel avg[8 * 8];

    // The walk goes right to left and bottom to top over dozens of plane
    // rows of up to three pictures and the block arrays of the picture, more
    // streams than the processor follows by itself: every fourth block asks
    // for the lines the block eight steps ahead in walk order reads (half a
    // line of 64 samples apart), so they arrive before they are needed.
    if (!(cux & 3))
    {
        const int ax = cux >= 8 ? cux - 8 : W - 8 + cux;
        const int ay = cux >= 8 ? cuy : cuy - 1;
        if (ay >= 0 && ax >= 0)
        {
            const int k = ay * W + ax;
            for (int list = 0; list < (bidir ? 2 : 1); list++)
            {
                const int d = list ? d1 - 1 : d0 - 1;
                zorv_prefetch_line(fenc.mvs[list][d] + k);
                zorv_prefetch_line(fenc.mvCosts[list][d] + k);
                zorv_prefetch_line(fenc.skipCosts[list][d] + k);
            }
            if (!bidir)
                zorv_prefetch_line(fenc.intraCost + k);
            if (doSearch[0] || bidir)
            {
                const intptr_t ahead = 8 * ay * fenc.lumaStride + 8 * ax;
                prefetchBlockColumn(fenc, ahead, 1);
                if (doSearch[0])
                    prefetchBlockColumn(*wref0, ahead, 4);
                if (bidir && !(doSearch[0] && wref0 == &fref0))
                    prefetchBlockColumn(fref0, ahead, 4);
                if (bidir)
                    prefetchBlockColumn(fref1, ahead, 4);
            }
        }
    }

    // The searcher needs the block in its own buffer; the comparisons alone
    // read it in place.
    const pixel* source = fenc.lowresPlane[0] + offset;
    intptr_t sourceStride = fenc.lumaStride;
    if (doSearch[0] || doSearch[1])
    {
        me.setSourcePU(fenc.lowresPlane[0], fenc.lumaStride, offset, 8, 8, ME_HEX, 1);
        source = me.sourcePU.buf[0];
        sourceStride = FENC_STRIDE;
    }

    const MV mvmin(-8 * (cux + 1), -8 * (cuy + 1));
    const MV mvmax(8 * (W - cux), 8 * (H - cuy));

    int bestCost = LOWRES_BEST_START;
    int listUsed = 0;
    MV used[2];
    for (int list = 0; list < (bidir ? 2 : 1); list++)
    {
        const int d = list ? d1 - 1 : d0 - 1;
        int32_t& mvCost = fenc.mvCosts[list][d][i];
        uint8_t& skip = fenc.skipCosts[list][d][i];
        MV& outMv = fenc.mvs[list][d][i];
        if (doSearch[list])
        {
            ReferencePlanes* ref = list ? static_cast<ReferencePlanes*>(&fref1) : wref0;
            const MV* mvs = fenc.mvs[list][d];
            MV cands[4];
            int n = 0;
            if (cux < W - 1)
            {
                cands[n++] = mvs[i + 1];
                if (!lastRow)
                {
                    cands[n++] = mvs[i + W];
                    if (cux > 0)
                        cands[n++] = mvs[i + W - 1];
                    cands[n++] = mvs[i + W + 1];
                }
            }
            else if (!lastRow)
            {
                cands[n++] = mvs[i + W];
                if (cux > 0)
                    cands[n++] = mvs[i + W - 1];
            }
            MV pred;
            int predCost = LOWRES_BEST_START;
            int skipCost = 0x7FFFFFFF;
            int costs[4];
            for (int c = 0; c < n; c++)
            {
                // Neighbours often share a vector: a repeated candidate
                // takes the cost of its first occurrence.
                int first = 0;
                while (!(cands[first] == cands[c]))
                    first++;
                int cc;
                if (first < c)
                    cc = costs[first];
                else
                {
                    intptr_t st;
                    const pixel* p = lowresPrediction(*ref, offset, cands[c], bufA, st);
                    cc = satd(source, (int)sourceStride, p, (int)st);
                }
                costs[c] = cc;
                if (cc < predCost)
                {
                    predCost = cc;
                    pred = cands[c];
                }
                if (pred.isZero())
                    skipCost = cc;
            }
            me.knowCosts(cands, costs, n);
            mvCost = me.motionEstimate(ref, mvmin, mvmax, pred, 0, nullptr, LOWRES_SEARCH_RANGE, outMv,
                                       lookahead.param->slices);
            // The search result serves every later estimate of this list and
            // distance, P or B, so it is stored as searched; the skip cost
            // beside it lets each B estimate make the skip choice itself.
            // Were the choice stored in the vector, a P estimate would see it
            // or not depending on which estimate searched first, and a pool's
            // batches change that order.
            skip = (uint8_t)std::min(skipCost, (int)LOWRES_SKIP_NONE);
        }
        int cost = mvCost;
        used[list] = outMv;
        if (bidir && skip < LOWRES_SKIP_LIMIT && skip < cost)
        {
            cost = skip;
            used[list] = MV();
        }
        if (cost < bestCost)
        {
            bestCost = cost;
            listUsed = list + 1;
        }
    }

    int cost, listBits;
    if (bidir)
    {
        intptr_t s0, s1;
        const pixel* a = lowresPrediction(fref0, offset, used[0], bufA, s0);
        const pixel* c = lowresPrediction(fref1, offset, used[1], bufB, s1);
        primitives.partition[Shape8x8].pixelavg_pp(avg, 8, a, (int)s0, c, (int)s1, 32);
        int bi = satd(source, (int)sourceStride, avg, 8);
        if (bi < bestCost)
        {
            bestCost = bi;
            listUsed = 3;
        }
        listBits = listUsed;
        // With both lists at the zero vector the average just costed is the
        // zero-vector average, which cannot beat the cost it already set.
        if (used[0].notZero() || used[1].notZero())
        {
            primitives.partition[Shape8x8].pixelavg_pp(avg, 8, fref0.lowresPlane[0] + offset, fref0.lumaStride,
                                                       fref1.lowresPlane[0] + offset, fref1.lumaStride, 32);
            bi = satd(source, (int)sourceStride, avg, 8);
            if (bi < bestCost)
            {
                bestCost = bi;
                listBits = 3;
            }
        }
        cost = bestCost + LOWRES_INTER_PENALTY;
    }
    else if (fenc.intraCost[i] < bestCost + LOWRES_INTER_PENALTY)
    {
        cost = fenc.intraCost[i];
        listUsed = 0;
        listBits = 0;
    }
    else
    {
        cost = bestCost + LOWRES_INTER_PENALTY;
        listBits = listUsed;
    }

    int weighted = cost;
    if (countsInFrame(cux, cuy, W, H))
    {
        if (fenc.invQscaleFactor)
        {
            const int32_t factor = lookahead.param->qgSize == 8 ? fenc.invQscaleFactor8x8[i]
                                                                : fenc.invQscaleFactor[i];
            weighted = (int)(((int64_t)cost * factor + 128) >> 8);
        }
        row.cost += cost;
        row.costAq += weighted;
        if (!listUsed && !bidir)
            row.intraBlocks++;
    }
    fenc.rowSatds[d0][d1][cuy] += weighted;
    fenc.lowresCosts[d0][d1][i] = (uint16_t)(std::min(cost, (int)LOWRES_COST_MASK) | (listBits << LOWRES_COST_SHIFT));
}

int64_t Lookahead::frameCostRecalculate(Lowres** frames, int p0, int p1, int b)
{
    Lowres& fenc = *frames[b];
    const int d0 = b - p0, d1 = p1 - b;
    if (fenc.sliceType == LOWRES_TYPE_B)
        return fenc.costEstAq[d0][d1];

    zorv_cpu_emms();
    const int W = widthInBlocks, H = heightInBlocks;
    const bool fine = param->qgSize == 8;
    int64_t score = 0;
    for (int y = H - 1; y >= 0; y--)
    {
        int32_t& row = fenc.rowSatds[d0][d1][y];
        row = 0;
        for (int x = W - 1; x >= 0; x--)
        {
            const int i = y * W + x;
            const int32_t c = fenc.lowresCosts[d0][d1][i] & LOWRES_COST_MASK;
            const int32_t cost = weighCost(c, blockOffset(fenc.qpCuTreeOffset, fenc, x, y, W, fine));
            row += cost;
            if (countsInFrame(x, y, W, H))
                score += cost;
        }
    }
    return score;
}

void Lookahead::getEstimatedPictureCost(Frame* pic)
{
    Slice& slice = *pic->encData->slice;
    Lowres* frames[LOWRES_COST_DIST + 1] = {};
    int b, p1;
    if (slice.isInterP())
    {
        Frame* ref = slice.refFrames[0][0];
        b = p1 = pic->poc - ref->poc;
        frames[0] = &ref->lowres;
    }
    else if (slice.isInterB())
    {
        Frame* ref0 = slice.refFrames[0][0];
        Frame* ref1 = slice.refFrames[1][0];
        b = pic->poc - ref0->poc;
        p1 = b + ref1->poc - pic->poc;
        frames[0] = &ref0->lowres;
        frames[p1] = &ref1->lowres;
    }
    else if (slice.isIntra())
    {
        b = p1 = 0;
    }
    else
        return;
    if (b < 0 || p1 > LOWRES_COST_DIST - 1)
        return;
    frames[b] = &pic->lowres;
    Lowres& lr = pic->lowres;

    if (param->cutree && !param->statsRead)
        lr.satdCost = frameCostRecalculate(frames, 0, p1, b);
    else if (param->analysisReuseMode != 2 || param->scaleFactor)
        lr.satdCost = param->aqMode ? lr.costEstAq[b][p1 - b] : lr.costEst[b][p1 - b];

    if (!param->vbvBufsize || !param->vbvMaxrate)
        return;

    lr.costForRc = lr.lowresCosts[b][p1 - b];
    const double* offsets = nullptr;
    if (param->aqMode || param->aqMotion)
        offsets = (lr.sliceType == LOWRES_TYPE_B || !param->cutree) ? lr.qpAqOffset : lr.qpCuTreeOffset;
    const bool fine = param->qgSize == 8;
    const int W = widthInBlocks, H = heightInBlocks;
    const int ctu = (int)param->ctu;
    const int ctuRows = (param->inputHeight + ctu - 1) / ctu;
    const int blockRowsPerCtu = ctu / 16;
    RCStatRow* rows = pic->encData->rowStats;
    for (int r = 0, y = 0; r < ctuRows; r++)
    {
        for (int k = 0; k < blockRowsPerCtu && y < H; k++, y++)
        {
            uint64_t satdSum = 0, intraSum = 0;
            for (int x = 0; x < W; x++)
            {
                const int i = y * W + x;
                int32_t c = lr.costForRc[i] & LOWRES_COST_MASK;
                int32_t intra = lr.intraCost[i];
                if (offsets)
                {
                    const double off = blockOffset(offsets, lr, x, y, W, fine);
                    c = weighCost(c, off);
                    intra = weighCost(intra, off);
                }
                // A weighted cost past the word's range saturates.
                c = std::min(c, 0xFFFF);
                lr.costForRc[i] = (uint16_t)c;
                lr.intraCostForRc[i] = intra;
                satdSum += (uint32_t)c;
                intraSum += (uint32_t)intra;
            }
            rows[r].satdForVbv += (uint32_t)satdSum;
            rows[r].intraSatdForVbv += (uint32_t)intraSum;
        }
    }
}

bool LookaheadTLD::allocWeightedRef(Lowres& fenc)
{
    const intptr_t planeSize = fenc.planeBuffer[1] - fenc.planeBuffer[0];
    paddedLines = (int)(planeSize / fenc.lumaStride);
    pixel* buf = static_cast<pixel*>(zorv_malloc((uint32_t)(4 * planeSize)));
    if (!buf)
        return false;
    for (int i = 0; i < 4; i++)
        weightedBuffer[i] = buf + i * planeSize;
    return true;
}

namespace {

void weightPlane(const pixel* src, pixel* dst, int stride, int lines, const WeightParam& wp)
{
    const int n = (int)wp.log2WeightDenom;
    const int round = n ? (1 << (n - 1)) << 6 : 0;
    primitives.weight_pp(src, dst, stride, stride, lines, wp.weight, round, n + 6, wp.offset);
}

} // namespace

uint32_t LookaheadTLD::weightCostLuma(Lowres& fenc, Lowres& ref, WeightParam& wp)
{
    const int d = fenc.frameNum - ref.frameNum;
    const pixel* refPlane = ref.fpelPlane[0];
    if (wp.present)
    {
        weightPlane(ref.planeBuffer[0], weightedBuffer[0], fenc.lumaStride, paddedLines, wp);
        refPlane = fenc.weightedRef[d].fpelPlane[0];
    }
    const intptr_t stride = fenc.lumaStride;
    const pixelcmp_t satd = primitives.partition[Shape8x8].satd;
    uint32_t cost = 0;
    for (int y = 0, i = 0; y < fenc.lines; y += 8)
        for (int x = 0; x < fenc.width; x += 8, i++)
        {
            const intptr_t off = y * stride + x;
            const int c = satd(refPlane + off, (int)stride, fenc.fpelPlane[0] + off, (int)stride);
            cost += (uint32_t)std::min(c, fenc.intraCost[i]);
        }
    zorv_cpu_emms();
    return cost;
}

void LookaheadTLD::weightsAnalyse(Lowres& fenc, Lowres& ref)
{
    const int d = fenc.frameNum - ref.frameNum;
    if (d < 0 || d >= LOWRES_COST_DIST)
        return;
    if (!weightedBuffer[0] && !allocWeightedRef(fenc))
        return;

    ReferencePlanes& wr = fenc.weightedRef[d];
    for (int i = 0; i < 4; i++)
        wr.lowresPlane[i] = weightedBuffer[i] + (fenc.lowresPlane[i] - fenc.planeBuffer[i]);
    wr.fpelPlane[0] = wr.lowresPlane[0];
    wr.lumaStride = fenc.lumaStride;
    wr.isLowres = true;
    wr.isWeighted = false;
    zorv_cpu_emms();

    double guess = 1.0;
    if (fenc.wpSsd[0] && ref.wpSsd[0])
        guess = sqrt((double)fenc.wpSsd[0] / (double)ref.wpSsd[0]);
    const double area = 4.0 * fenc.width * fenc.lines;
    double curMean = (double)fenc.wpSum[0] / area;
    double refMean = (double)ref.wpSum[0] / area;
    if (fabs(refMean - curMean) < 0.5 && fabs(1.0 - guess) < 1.0 / 128)
        return;

    int denom = 7;
    int weight = (int)(guess * 128 + 0.5);
    while (weight > 127 && denom > 0)
    {
        denom--;
        weight >>= 1;
    }
    weight = std::min(weight, 127);

    WeightParam wp;
    wp.set(0, 0, 0, false);
    const uint32_t origCost = weightCostLuma(fenc, ref, wp);
    if (!origCost)
        return;

    const float mf = (float)curMean, mr = (float)refMean;
    const double scale = (double)(1 << denom);
    int offset = (int)(mf + 0.5 - weight * mr / scale);
    if (offset < -128 || offset > 127)
    {
        offset = std::max(-128, std::min(127, offset));
        // A black or nearly black reference has no usable mean: clamp the
        // quotient in floating point before converting it.
        double w = mr > 0 ? (mf - offset) * scale / mr + 0.5 : 0.0;
        w = std::max(0.0, std::min(127.0, w));
        weight = (int)w;
    }
    wp.set((uint32_t)denom, weight, offset, true);
    const uint32_t cost = weightCostLuma(fenc, ref, wp);
    if (cost >= origCost)
        return;

    if (denom > 0 && weight && !(weight & 1))
    {
        int k = 0;
        while (!((weight >> k) & 1) && k < denom)
            k++;
        denom -= k;
        weight >>= k;
    }
    if (!offset && weight == (1 << denom))
        return;
    const double ratio = (double)cost / origCost;
    if (ratio > 0.998)
        return;

    fenc.weightedCostDelta[d] = ratio;
    wp.set((uint32_t)denom, weight, offset, true);
    for (int i = 0; i < 4; i++)
        weightPlane(ref.planeBuffer[i], weightedBuffer[i], ref.lumaStride, paddedLines, wp);
    wr.isWeighted = true;
}

} // namespace zorv
