// CTU rows in wavefront order: each row job codes as far as the row above
// allows, hands its CTUs to the row filters, gathers statistics and, under
// VBV, lets rate control adjust the QP row by row and restart rows.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/common/threadpool.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"

namespace zorv {

namespace {

struct RowLock
{
    Lock& lock;
    explicit RowLock(Lock& l) : lock(l) { lock.acquire(); }
    ~RowLock() { lock.release(); }
};

} // namespace

void FrameEncoder::addCuCounts(FrameStats& to, const FrameStats& from, uint32_t maxDepth)
{
    to.cntIntraNxN += from.cntIntraNxN;
    to.totalCu += from.totalCu;
    for (uint32_t d = 0; d <= maxDepth; d++)
    {
        to.cntSkipCu[d] += from.cntSkipCu[d];
        to.cntMergeCu[d] += from.cntMergeCu[d];
        to.cntInter[d] += from.cntInter[d];
        to.cntIntra[d] += from.cntIntra[d];
        for (int k = 0; k < 4; k++)
            to.cuInterDistribution[d][k] += from.cuInterDistribution[d][k];
        for (int k = 0; k < 3; k++)
            to.cuIntraDistribution[d][k] += from.cuIntraDistribution[d][k];
    }
}

bool FrameEncoder::rowRestartStops(uint32_t row) const
{
    // A restart stops the rows below the restarting one in its own slice.
    const VbvRestart& restart = vbvRestarts[rows[row].sliceId];
    return restart.rowsStop && (int32_t)row > restart.triggerRow;
}

void FrameEncoder::computeAvgQp(uint32_t row, Entropy& coder)
{
    const zorv_param& p = *param;
    const Slice& slice = *frame->encData->slice;
    const double* offsets = nullptr;
    if (frame->lowres.sliceType != LOWRES_TYPE_B && p.cutree)
        offsets = frame->lowres.qpCuTreeOffset;
    else
        offsets = frame->lowres.qpAqOffset;
    double mean = 0;
    if (offsets)
    {
        const uint32_t width = frame->fencPic->width, height = frame->fencPic->height;
        const uint32_t step = p.qgSize == 8 ? 8 : 16;
        const uint32_t stride = (width + step - 1) / step;
        const uint32_t qg = p.qgSize;
        const uint32_t y0 = p.wpp ? row * p.ctu : 0;
        const uint32_t y1 = p.wpp ? std::min(height, (row + 1) * p.ctu) : height;
        double groups = 0, sum = 0;
        for (uint32_t y = y0; y < y1; y += qg)
            for (uint32_t x = 0; x < width; x += qg)
            {
                const uint32_t bx1 = std::min(width, x + qg), by1 = std::min(y1, y + qg);
                double v = 0;
                uint32_t n = 0;
                for (uint32_t by = y; by < by1; by += step)
                    for (uint32_t bx = x; bx < bx1; bx += step)
                    {
                        v += offsets[(by / step) * stride + bx / step];
                        n++;
                    }
                sum += v / n;
                groups++;
            }
        mean = groups ? sum / groups : 0;
    }
    coder.ctuMeanQp = slice.sliceQp + mean;
}

uint32_t FrameEncoder::midFrameRow() const
{
    if (!rce.encodeOrder)
        return numRows - 1;
    if ((uint32_t)rce.encodeOrder <= 2 * (param->fpsNum / param->fpsDenom))
        return std::min((numRows + 1) / 2, numRows - 1);
    return std::min(refLagRows, numRows - 1);
}

void FrameEncoder::processRowEncoder(int rowIn, ThreadLocalData& t)
{
    const uint32_t r = (uint32_t)rowIn;
    const zorv_param& p = *param;
    CTURowState& curRow = rows[r];
    if (p.wpp)
    {
        RowLock lock(curRow.lock);
        if (!curRow.active)
            return;
        if (curRow.busy)
        {
            general_log(param, "zorv", ZORV_LOG_WARNING,
                        "internal error - simultaneous row access detected. Please report HW to zorv-devel\n");
            return;
        }
        curRow.busy = true;
    }

    FrameData& fd = *frame->encData;
    Slice* slice = fd.slice;
    Entropy& rowCoder = p.wpp ? curRow.rowGoOnCoder : rows[0].rowGoOnCoder;
    const uint32_t sliceId = curRow.sliceId;
    const bool firstRowInSlice = !r || rows[r - 1].sliceId != sliceId;
    const bool lastRowInSlice = r == numRows - 1 || rows[r + 1].sliceId != sliceId;
    const uint32_t sliceStartRow = sliceBaseRow[sliceId];
    const uint32_t sliceEndRow = sliceBaseRow[sliceId + 1] - 1;
    const uint32_t rowInSlice = r - sliceStartRow;
    VbvRestart& sliceRestart = vbvRestarts[sliceId];
    const bool vbv = p.vbvBufsize >= 1 && p.vbvMaxrate > 0;
    // Row VBV of other rows reads this picture's row sums while they grow.
    Lock& statsLock = top->rateControl->rowStatsLock;
    const bool filters = p.deblock || p.sao;

    // Without WPP one coder serves every row; each slice writes its own
    // substream.
    if (!p.wpp && !p.sao && firstRowInSlice)
        rowCoder.bitTarget = &outStreams[sliceId];

    if (p.optCuDeltaQp)
    {
        RowLock lock(curRow.lock);
        if (!curRow.avgQPComputed)
        {
            if (p.wpp || !r)
                computeAvgQp(r, rowCoder);
            else
                rowCoder.ctuMeanQp = rows[0].rowGoOnCoder.ctuMeanQp;
            curRow.avgQPComputed = true;
        }
    }

    // Vertical vector limits that keep references within the slice's rows
    // and their margins.
    Analysis& an = t.analysis;
    int32_t minY = -(int32_t)(rowInSlice * p.ctu * 4) + 12;
    int32_t maxY = (int32_t)((sliceEndRow - r) * p.ctu * 4) - 16;
    if (maxY < minY)
        minY = maxY = 0;
    an.sliceMinY = (int16_t)std::max(minY, -32768);
    an.sliceMaxY = (int16_t)std::min(maxY, 32767);

    const uint32_t blocksW = (frame->fencPic->width + 15) / 16, blocksH = (frame->fencPic->height + 15) / 16;
    const uint32_t maxDepth = (uint32_t)(__builtin_ctz(p.ctu) - __builtin_ctz(p.minCuSize));

    while (curRow.completed < numCols)
    {
        const uint32_t c = curRow.completed;
        const uint32_t a = r * numCols + c;
        CUData& ctu = fd.picCTU[a];
        ctu.initCTU(*frame, a, slice->sliceQp, firstRowInSlice, lastRowInSlice,
                    lastRowInSlice && c == numCols - 1);

        // A slice's first row starts from the slice's initial state (again
        // after a VBV restart).
        if (firstRowInSlice && !c)
        {
            Bitstream* target = (Bitstream*)rowCoder.bitTarget;
            rowCoder.copyFrom(initSliceContext);
            rowCoder.bitTarget = target;
        }

        RCStatCU& cuStat = fd.ctuStats[a];
        RCStatRow& rowStat = fd.rowStats[r];
        if (vbv)
        {
            if (!p.wpp && !c)
            {
                backupStreams[0].byteCount = outStreams[0].byteCount;
                backupStreams[0].partialBitCount = outStreams[0].partialBitCount;
                backupStreams[0].partialByte = outStreams[0].partialByte;
                curRow.bufferedEntropy.copyFrom(rowCoder);
            }
            // With WPP a slice's first row starts like the picture's: the
            // rows above belong to another slice, coded at the same time.
            const bool restartRow = (int32_t)r == sliceRestart.triggerRow;
            if (!r || (p.wpp && firstRowInSlice))
            {
                if (!restartRow && (!r || !c))
                {
                    statsLock.acquire();
                    rowStat.rowQp = fd.avgQpRc;
                    rowStat.rowQpScale = zorv_qp2qScale(fd.avgQpRc);
                    statsLock.release();
                }
                cuStat.baseQp = rowStat.rowQp;
            }
            else if (p.wpp)
                cuStat.baseQp = c <= r && !restartRow && c + 1 < numCols ? fd.ctuStats[a - numCols + 1].baseQp
                                                                        : rowStat.rowQp;
            else
                cuStat.baseQp = !restartRow ? fd.rowStats[r - 1].rowQp : rowStat.rowQp;

            const uint32_t per = p.ctu / 16;
            uint32_t cost = 0, intraCost = 0;
            for (uint32_t by = r * per; by < std::min((r + 1) * per, blocksH); by++)
                for (uint32_t bx = c * per; bx < std::min((c + 1) * per, blocksW); bx++)
                {
                    const uint32_t idx = by * frame->lowres.maxBlocksInRow + bx;
                    cost += frame->lowres.costForRc[idx] & 0x3FFF;
                    intraCost += (uint32_t)frame->lowres.intraCostForRc[idx];
                }
            cuStat.vbvCost = cost;
            cuStat.intraVbvCost = intraCost;
        }
        else
            cuStat.baseQp = fd.avgQpRc;

        if (p.wpp && !c && !firstRowInSlice)
        {
            Bitstream* target = (Bitstream*)rowCoder.bitTarget;
            rowCoder.copyState(initSliceContext);
            rowCoder.copyContextsFrom(numCols > 1 ? rows[r - 1].bufferedEntropy : initSliceContext);
            rowCoder.bitTarget = target;
        }
        if (p.dynamicRd != 0)
            ctu.dynamicRdFlag = (int)(rce.qpaRc - rce.qpNoVbv) > 0;

        const Mode& best = an.compressCTU(ctu, *frame, cuGeoms[ctuGeomMap[a]], rowCoder);

        totalActiveWorkerCount += activeWorkerCount;
        activeWorkerCountSamples++;

        rowCoder.encodeCTU(ctu, cuGeoms[ctuGeomMap[a]]);
        if (p.wpp && c == 1)
            curRow.bufferedEntropy.copyContextsFrom(rowCoder);

        if (p.sao && p.saoNonDeblock)
            frameFilter.parallelFilter[r].sao.calcSaoStatsCu_BeforeDblk(frame, c, r);

        if (filters && !vbv)
        {
            if (pool && !firstRowInSlice)
            {
                FrameFilter::ParallelFilter& above = frameFilter.parallelFilter[r - 1];
                above.waitForExit();
                int allowed = (int)c;
                if (rowInSlice >= 2)
                {
                    FrameFilter::ParallelFilter& twoUp = frameFilter.parallelFilter[r - 2];
                    allowed = std::min(allowed, c == numCols - 1 ? twoUp.lastDeblockedCol.get() : twoUp.lastCol.get());
                }
                above.allowedCol.set(allowed);
                above.bondedPeers += pool->tryBondPeers(1, ownedWorkers, above);
            }
            if (pool && lastRowInSlice)
            {
                FrameFilter::ParallelFilter& own = frameFilter.parallelFilter[r];
                own.waitForExit();
                int allowed = (int)c;
                if (!firstRowInSlice)
                {
                    FrameFilter::ParallelFilter& up = frameFilter.parallelFilter[r - 1];
                    allowed = std::min(allowed, c == numCols - 1 ? up.lastDeblockedCol.get() : up.lastCol.get());
                }
                own.allowedCol.set(allowed);
                own.bondedPeers += pool->tryBondPeers(1, ownedWorkers, own);
            }
        }
        else if (!filters)
            frameFilter.parallelFilter[r].processPostCu((int)c);

        curRow.completed++;

        FrameStats scratch;
        memset(&scratch, 0, sizeof(scratch));
        rowStat.sumQpAq += collectCTUStatistics(ctu, &scratch);
        FrameStats& rs = curRow.rowStats;
        if (p.statsWrite)
        {
            rs.mvBits += (int32_t)best.mvBits;
            rs.coeffBits += (int32_t)best.coeffBits;
            rs.miscBits += (int32_t)(best.totalBits - (best.mvBits + best.coeffBits));
            for (uint32_t d = 0; d <= maxDepth; d++)
            {
                const int shift = 2 * (int)(maxDepth - d);
                const uint32_t cuSize = p.ctu >> d;
                if (cuSize == 8)
                    rs.intra8x8Cnt += (int32_t)(scratch.cntIntra[d] + scratch.cntIntraNxN);
                else
                    rs.intra8x8Cnt += (int32_t)(scratch.cntIntra[d] << shift);
                rs.inter8x8Cnt += (int32_t)(scratch.cntInter[d] << shift);
                rs.skip8x8Cnt += (int32_t)((scratch.cntSkipCu[d] + scratch.cntMergeCu[d]) << shift);
            }
        }
        rs.totalCtu++;
        rs.lumaDistortion += best.lumaDistortion;
        rs.chromaDistortion += best.chromaDistortion;
        rs.psyEnergy += best.psyEnergy;
        rs.ssimEnergy += best.ssimEnergy;
        rs.resEnergy += best.resEnergy;
        addCuCounts(rs, scratch, maxDepth);
        cuStat.totalBits = best.totalBits;
        zorv_cpu_emms();

        if (vbv)
        {
            statsLock.acquire();
            // With WPP the rows' sums advance only at the wavefront (below),
            // so that what a row's check reads of the others does not
            // depend on how far each has got: the same picture codes the
            // same way in every run.
            if (!(p.wpp && a > 0))
            {
                rowStat.rowSatd += cuStat.vbvCost;
                rowStat.rowIntraSatd += cuStat.intraVbvCost;
                rowStat.encodedBits += cuStat.totalBits;
                rowStat.sumQpRc += cuStat.baseQp;
                rowStat.numEncodedCUs = a;
            }

            bool restart = false;
            if (p.wpp && c == wavefrontCheckColumn(r, numCols))
            {
                addWavefrontRowSums(fd.rowStats, fd.ctuStats, numCols, r, sliceStartRow, a);
                restart = true;
            }
            else if (!p.wpp && c == numCols - 1)
                restart = true;
            statsLock.release();
            if (restart)
            {
                double qpVbv = cuStat.baseQp;
                VbvSliceRows sliceRows;
                sliceRows.baseRow = sliceBaseRow;
                sliceRows.count = std::max(p.slices, 1u);
                sliceRows.own = sliceId;
                const int reEncode = top->rateControl->rowVbvRateControl(frame, r, &rce, qpVbv, sliceRows);
                qpVbv = std::min(std::max(qpVbv, (double)p.qpmin), (double)p.qpmax);
                statsLock.acquire();
                rowStat.rowQp = qpVbv;
                rowStat.rowQpScale = zorv_qp2qScale(qpVbv);
                statsLock.release();
                if (reEncode < 0)
                {
                    general_log(param, "zorv", ZORV_LOG_DEBUG,
                                "POC %d row %d - encode restart required for VBV, to %.2f from %.2f\n", frame->poc, r,
                                qpVbv, cuStat.baseQp);
                    sliceRestart.triggerRow = (int32_t)r;
                    if (p.wpp)
                    {
                        sliceRestart.rowsStop = true;
                        for (uint32_t rr = sliceEndRow; rr >= r; rr--)
                        {
                            CTURowState& stopRow = rows[rr];
                            if (rr != r)
                            {
                                for (;;)
                                {
                                    stopRow.lock.acquire();
                                    if (!stopRow.active || dequeueRow((int)rr * 2))
                                    {
                                        stopRow.active = false;
                                        stopRow.lock.release();
                                        break;
                                    }
                                    stopRow.lock.release();
                                    usleep(0);
                                }
                                for (;;)
                                {
                                    stopRow.lock.acquire();
                                    const bool busy = stopRow.busy;
                                    stopRow.lock.release();
                                    if (!busy)
                                        break;
                                    usleep(0);
                                }
                            }
                            outStreams[rr].resetBits();
                            stopRow.completed = 0;
                            memset(&stopRow.rowStats, 0, sizeof(stopRow.rowStats));
                            statsLock.acquire();
                            clearRowVbvSums(fd.rowStats[rr]);
                            statsLock.release();
                            if (rr == r)
                                break;
                        }
                        sliceRestart.rowsStop = false;
                    }
                    else
                    {
                        outStreams[0].byteCount = backupStreams[0].byteCount;
                        outStreams[0].partialBitCount = backupStreams[0].partialBitCount;
                        outStreams[0].partialByte = backupStreams[0].partialByte;
                        Bitstream* target = (Bitstream*)rowCoder.bitTarget;
                        rowCoder.copyFrom(curRow.bufferedEntropy);
                        rowCoder.bitTarget = target;
                        curRow.completed = 0;
                        memset(&curRow.rowStats, 0, sizeof(curRow.rowStats));
                        statsLock.acquire();
                        clearRowVbvSums(rowStat);
                        statsLock.release();
                    }
                    continue;
                }
            }
        }

        // Release the row below once this row is two CTUs ahead of it.
        if (p.wpp && curRow.completed >= 2 && !lastRowInSlice &&
            (!sliceRestart.rowsStop || (int32_t)r + 1 < sliceRestart.triggerRow))
        {
            CTURowState& below = rows[r + 1];
            RowLock lock(below.lock);
            if (!below.active && curRow.completed >= below.completed + 2)
            {
                below.active = true;
                enqueueRow((int)(r + 1) * 2);
                tryWakeOne();
            }
        }

        {
            RowLock lock(curRow.lock);
            const bool stop =
                p.wpp && (rowRestartStops(r) ||
                          (!firstRowInSlice &&
                           (curRow.completed < numCols - 1 || rows[r - 1].completed < numCols) &&
                           rows[r - 1].completed < curRow.completed + 2));
            if (stop)
            {
                curRow.active = false;
                curRow.busy = false;
                countRowBlocks++;
                return;
            }
        }
    }

    // The row is finished.
    if (p.wpp && vbv && lastRowInSlice)
        for (uint32_t rr = sliceStartRow; rr <= r; rr++)
        {
            statsLock.acquire();
            RCStatRow& st = fd.rowStats[rr];
            const uint32_t last = rr * numCols + numCols - 1;
            for (uint32_t x = st.numEncodedCUs + 1; x <= last; x++)
            {
                st.rowSatd += fd.ctuStats[x].vbvCost;
                st.rowIntraSatd += fd.ctuStats[x].intraVbvCost;
                st.encodedBits += fd.ctuStats[x].totalBits;
                st.sumQpRc += fd.ctuStats[x].baseQp;
            }
            st.numEncodedCUs = last;
            statsLock.release();
        }

    if ((p.rc == ZORV_RC_ABR || vbv) && r <= midFrameRow())
    {
        if (midFrameRowsLeft.fetch_sub(1) == 1)
        {
            // The rows above are complete; their sums may still wait for the
            // wavefront, their CTUs' bits do not.
            int64_t bits = 0;
            for (uint32_t i = 0; i < midFrameRow() * numCols; i++)
                bits += fd.ctuStats[i].totalBits;
            rce.rowTotalBits = bits;
            // What the picture has at least cost: the buffer plan of the
            // pictures that start while this one codes charges it when it
            // is above the plan.
            if (vbv)
                rce.frameSizeAtMid = (double)bits;
            top->rateControl->rateControlUpdateStats(&rce);
        }
    }

    if (!p.sao && (p.wpp || lastRowInSlice))
    {
        rowCoder.encodeBinTrm(1);
        rowCoder.finish();
        ((Bitstream*)rowCoder.bitTarget)->writeByteAlignment();
    }

    if (filters && rowInSlice >= 2)
    {
        FrameFilter::ParallelFilter& twoUp = frameFilter.parallelFilter[r - 2];
        if (twoUp.lastDeblockedCol.get() == (int)numCols)
        {
            FrameFilter::ParallelFilter& above = frameFilter.parallelFilter[r - 1];
            above.waitForExit();
            above.allowedCol.set((int)numCols);
            above.processTasks(-1);
        }
    }

    if (p.wpp)
    {
        if (rowInSlice >= filterRowDelay)
        {
            enableRow(2 * (int)(r - filterRowDelay) + 1);
            if (rowInSlice == filterRowDelay)
                enqueueRow(2 * (int)sliceStartRow + 1);
            tryWakeOne();
        }
        if (lastRowInSlice)
        {
            const uint32_t from = sliceEndRow + 1 >= filterRowDelay ? sliceEndRow + 1 - filterRowDelay : 0;
            for (uint32_t rr = std::max(from, sliceStartRow); rr <= sliceEndRow; rr++)
                enableRow(2 * (int)rr + 1);
            if (rowInSlice < filterRowDelay)
                enqueueRow(2 * (int)sliceStartRow + 1);
            tryWakeOne();
        }
        RowLock lock(curRow.lock);
        curRow.busy = false;
    }

    if (++completedCount == 2 * (int32_t)numRows)
        completion.trigger();
}

int FrameEncoder::collectCTUStatistics(const CUData& ctu, FrameStats* log)
{
    const uint32_t parts = ctu.numPartitions;
    int qpSum = 0;
    for (uint32_t abs = 0; abs < parts;)
    {
        const uint32_t step = parts >> (2 * ctu.depth[abs]);
        qpSum += ctu.qp[abs] * (int)step;
        abs += step;
    }
    if (param->csvLogLevel < 1 && !param->statsWrite)
        return qpSum;

    const bool intraSlice = ctu.slice->sliceType == I_SLICE;
    auto countIntra = [&](uint32_t abs, uint32_t d) {
        if (ctu.partMode[abs] != PART_2Nx2N)
            log->cntIntraNxN++;
        else
        {
            log->cntIntra[d]++;
            const uint32_t dir = ctu.lumaIntraMode[abs];
            log->cuIntraDistribution[d][dir == 0 ? 0 : dir == 1 ? 1 : 2]++;
        }
    };
    for (uint32_t abs = 0; abs < parts;)
    {
        const uint32_t d = ctu.depth[abs];
        const uint32_t step = parts >> (2 * d);
        const int mode = ctu.predMode[abs];
        if (mode != MODE_NONE)
        {
            log->totalCu++;
            if (intraSlice || mode == MODE_INTRA)
                countIntra(abs, d);
            else if (mode == MODE_SKIP)
            {
                if (ctu.mergeFlag[0])
                    log->cntMergeCu[d]++;
                else
                    log->cntSkipCu[d]++;
            }
            else
            {
                log->cntInter[d]++;
                const uint32_t part = ctu.partMode[abs];
                log->cuInterDistribution[d][part == PART_2Nx2N ? 0 : part == PART_2NxN ? 1 : part == PART_Nx2N ? 2 : 3]++;
            }
        }
        abs += step;
    }
    return qpSum;
}

} // namespace zorv
