/*
 * Allocates one worker's mode-decision workspace and supplies helpers that the CU decisions draw
 * on. create gives each CU depth d a source buffer and a full set of candidate modes of side ctu
 * >> d, and destroy releases them by the depth count create recorded. tryLossless works inside
 * that workspace, setting a bypass-coded version against the depth's current best. The TU-depth
 * and same-content helpers only read other CTUs, reference pictures and the caller's content
 * information, while collectPUStatistics runs after compressCTU has settled the CTU and adds its
 * partitions to the frame's counters.
 */
#include "zorv/encoder/analysis.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

// Hands out the worker's Analysis as its Search base; workerId must be an index within the tld
// array.
Search& workerSearch(ThreadLocalData* tld, int workerId)
{
    return tld[workerId].analysis;
}

// With allocatedDepths at 0, destroy visits no depth if create was never called.
Analysis::Analysis()
    : tryLosslessEnabled(false), chromaInPredCost(false), largeSource(false), analysisInterRecord(nullptr),
      analysisRefs(nullptr), analysisDepth(nullptr), analysisModes(nullptr), analysisPartSize(nullptr),
      analysisMergeFlag(nullptr), childRefMasks{ 0, 0, 0, 0 }, cuCostCache(nullptr), prevPassRecord(nullptr),
      prevPassDepth(nullptr), prevPassModes(nullptr), prevPassMv{ nullptr, nullptr },
      prevPassMvpIdx{ nullptr, nullptr }, prevPassRef{ nullptr, nullptr }, interRecheck(false),
      ctuContent(nullptr), ctuContentChangePoc(nullptr), completeAnalysis(nullptr), allocatedDepths(0)
{
}

Analysis::~Analysis()
{
    destroy();
}

uint32_t Analysis::costCacheEntries(uint32_t ctu, uint32_t qgSize)
{
    uint32_t entries = 0;
    // Each halving of the side quadruples the nodes: ctu 64 with qgSize 16 gives 1 + 4 + 16 = 21.
    // The test on side itself ends the loop when qgSize is 0.
    for (uint32_t side = ctu, n = 1; side >= qgSize && side; side >>= 1, n <<= 2)
        entries += n;
    // A qgSize above ctu counts no node; one entry keeps the allocation from being empty.
    return std::max(entries, 1u);
}

bool Analysis::create(ThreadLocalData* t)
{
    tld = t;
    const zorv_param& p = *param;
    tryLosslessEnabled = p.cuLossless && !p.lossless && p.rd >= 2;

    bool ok = picAllocArray(cuCostCache, costCacheEntries(p.ctu, p.qgSize), false);
    const int csp = p.inputCsp;
    // Recorded before the loop so that destroy covers every depth even when an allocation below
    // fails; failures are only gathered in ok and the loop goes on.
    allocatedDepths = p.ctuDepth + 1;
    for (uint32_t d = 0; d < allocatedDepths; d++)
    {
        DepthWorkspace& md = depthWork[d];
        const uint32_t size = p.ctu >> d;
        const bool pool = md.cuMemPool.create(d, (uint32_t)csp, p.ctu, MAX_PRED_TYPES);
        ok &= pool;
        ok &= md.sourceYuv.create(size, csp);
        for (int j = 0; j < MAX_PRED_TYPES; j++)
        {
            Mode& mode = md.pred[j];
            // The CU record is set up from the depth's pool, so it is left alone when the pool
            // could not be created.
            if (pool)
                mode.cu.initialize(md.cuMemPool, d, p, j);
            ok &= mode.predYuv.create(size, csp);
            ok &= mode.reconYuv.create(size, csp);
            mode.fencYuv = &md.sourceYuv;
        }
    }
    largeSource = p.inputHeight >= 1080;
    return ok;
}

void Analysis::destroy()
{
    for (uint32_t d = 0; d < allocatedDepths; d++)
    {
        DepthWorkspace& md = depthWork[d];
        md.cuMemPool.destroy();
        md.sourceYuv.destroy();
        for (int j = 0; j < MAX_PRED_TYPES; j++)
        {
            md.pred[j].predYuv.destroy();
            md.pred[j].reconYuv.destroy();
        }
    }
    // The zero count and the null pointer keep a second call, such as the destructor's after an
    // explicit destroy, from releasing anything twice.
    allocatedDepths = 0;
    zorv_free(cuCostCache);
    cuCostCache = nullptr;
}

void Analysis::tryLossless(const CUGeom& cuGeom)
{
    DepthWorkspace& md = depthWork[cuGeom.depth];
    const Mode& best = *md.bestMode;
    if (!best.distortion)
        return;
    // The attempt gets its own record because best is still read below and must survive if it
    // stays cheaper.
    Mode& mode = md.pred[CAND_LOSSLESS];
    mode.clearCosts();
    mode.cu.initLosslessCU(best.cu, cuGeom);
    if (best.cu.isIntra(0))
        checkIntra(mode, cuGeom, (PartMode)mode.cu.partMode[0]);
    else
    {
        // The same motion, its prediction kept, the residual without loss.
        mode.predYuv.copyFromYuv(best.predYuv);
        encodeResAndCalcRdInterCU(mode, cuGeom);
    }
    offerBestMode(mode, cuGeom.depth);
}

// Averages the TU depth of the same tree node over the available CTUs, so the slice needs a list 0
// reference. Depths 0, 1 and 1 average 0.67 and give limit 1; depths 1, 1 and 2 average 1.33 and
// give 2; an average above 2.5 sets no limit.
uint32_t Analysis::loadTUDepth(const CUGeom& cuGeom, const CUData& ctu) const
{
    const uint32_t g = cuGeom.nodeIndex;
    const uint32_t addr = ctu.ctuAddr;
    int sum = slice->refFrames[0][0]->encData->picCTU[addr].nodeTuDepth[g];
    int count = 1;
    if (slice->isInterB())
    {
        sum += slice->refFrames[1][0]->encData->picCTU[addr].nodeTuDepth[g];
        count++;
    }
    if (ctu.ctuAbove)
    {
        sum += ctu.ctuAbove->nodeTuDepth[g];
        count++;
        if (ctu.ctuAboveLeft)
        {
            sum += ctu.ctuAboveLeft->nodeTuDepth[g];
            count++;
        }
        if (ctu.ctuAboveRight)
        {
            sum += ctu.ctuAboveRight->nodeTuDepth[g];
            count++;
        }
    }
    if (ctu.ctuLeft)
    {
        sum += ctu.ctuLeft->nodeTuDepth[g];
        count++;
    }
    const double avg = (double)sum / count;
    if (avg == 0)
        return 0;
    if (avg < 1)
        return 1;
    if (avg <= 1.5)
        return 2;
    if (avg <= 2.5)
        return 3;
    return UINT32_MAX;
}

int Analysis::findSameContentRefCount(const CUData& ctu, const CUGeom& cuGeom) const
{
    const int curPoc = slice->poc;
    const uint32_t a = cuGeom.firstPartIdx;
    // Both content arrays must be set here; compressCTU leaves them null for a CTU without valid
    // information.
    const int prevChange = ctuContentChangePoc[a];
    const int lists = slice->isInterP() ? 1 : 2;
    int count = 0;
    // A picture that stands in both lists is counted once for each entry.
    for (int l = 0; l < lists; l++)
        for (int r = 0; r < slice->numRefIdx[l]; r++)
        {
            const Frame& ref = *slice->refFrames[l][r];
            const int refPoc = ref.poc;
            if (refPoc < std::min(curPoc, prevChange) ||
                (curPoc < refPoc && prevChange < curPoc && curPoc < ref.ctuInfoPrevChange[ctu.ctuAddr][a]) ||
                (refPoc == prevChange && ctuContent[a] == 2))
                count++;
        }
    return count;
}

void Analysis::collectPUStatistics(const CUData& ctu, const CUGeom& cuGeom)
{
    FrameStats& st = ctu.frameData->frameStats;
    const uint32_t maxDepth = param->ctuDepth;
    const uint32_t unitDepth = param->ctuUnitDepth;
    for (uint32_t abs = cuGeom.firstPartIdx; abs < cuGeom.firstPartIdx + cuGeom.numPartitions;)
    {
        // Partitions outside the picture belong to no CU.
        if (ctu.predMode[abs] == MODE_NONE)
        {
            abs++;
            continue;
        }
        const uint32_t d = ctu.depth[abs];
        // The weight quadruples with each depth up: with maxDepth 3, a CU at depth 3 weighs 4 and
        // one at depth 1 weighs 64.
        const uint64_t w = 1ull << (2 * (maxDepth - d) + 2);
        const uint64_t half = w / 2;
        const uint32_t shape = ctu.partMode[abs];
        for (uint32_t pu = 0; pu < nbPartsTable[shape]; pu++)
        {
            // Table offsets are in sixteenths of the CU. With unitDepth 4 and d 1 the CU has 64
            // partitions, and an offset of 8 becomes (8 << 6) >> 4 = 32, its midpoint.
            const uint32_t at = abs + ((partAddrTable[shape][pu] << (2 * (unitDepth - d))) >> 4);
            const uint32_t m = ctu.predMode[at];
            const uint32_t s = ctu.partMode[at];
            if (m == MODE_SKIP)
            {
                st.puSkip[d] += w;
                st.puTotal[d] += w;
            }
            else if (m == MODE_INTRA)
            {
                if (s == PART_NxN)
                {
                    // Each of the four PUs adds 1, together the weight 4 of a CU at maxDepth;
                    // their total is kept in slot 4, apart from the CU depths.
                    st.puIntraNxN++;
                    st.puTotal[4]++;
                }
                else
                {
                    st.puIntra[d] += w;
                    st.puTotal[d] += w;
                }
            }
            else if (s >= PART_2NxnU)
            {
                st.puAmp[d] += w;
                st.puTotal[d] += w;
                // The first PU has already added the weight of the whole CU, so the second must
                // not be counted.
                break;
            }
            else if (s != PART_NxN)   // the decisions code no inter NxN
            {
                // The two PUs of a rectangular shape add half each, so the CU still totals w even
                // when one is merged and the other is not.
                const uint64_t add = s == PART_2Nx2N ? w : half;
                uint64_t* row = ctu.mergeFlag[at] ? st.puMerge[d] : st.puInter[d];
                row[s] += add;
                st.puTotal[d] += add;
            }
        }
        // Moves to the next CU in z-order: of 256 partitions, a CU at depth 2 covers 16.
        abs += ctu.numPartitions >> (2 * d);
    }
}

} // namespace zorv
