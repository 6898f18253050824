// The mode decision of one CTU: its QP and lambdas, source and contexts,
// the caller's CTU information and the reused analyses it is given, and
// the decision routine of its slice type and RD level.
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/analysis.h"

namespace zorv {

namespace {

// Whether the per-partition depths and partition sizes of a loaded CTU
// describe CUs this encoder can code: every CU within the largest depth,
// none where the picture edge forces a split, its partitions of one depth,
// and a shape the parameter sets allow there (AMP only with it enabled
// above its depth limit, NxN only for an intra CU of the smallest size).
bool loadedTreeValid(const CUGeom& geom, const uint8_t* depth, const uint8_t* partSize, const uint8_t* modes,
                     const SPS& sps, uint32_t minLog2)
{
    if (!(geom.flags & GEOM_PRESENT))
        return true;
    const uint32_t a = geom.firstPartIdx;
    const uint32_t d = depth[a];
    if (d > geom.depth)
    {
        if (geom.flags & GEOM_LEAF)
            return false;
        for (uint32_t k = 0; k < 4; k++)
            if (!loadedTreeValid(*(&geom + geom.childOffset + k), depth, partSize, modes, sps, minLog2))
                return false;
        return true;
    }
    if (d < geom.depth || (geom.flags & GEOM_SPLIT_MANDATORY))
        return false;
    for (uint32_t i = 1; i < geom.numPartitions; i++)
        if (depth[a + i] != d)
            return false;
    if (!partSize)
        return true;
    const uint32_t shape = partSize[a];
    if (shape >= NUM_PART_MODES)
        return false;
    if (shape >= PART_2NxnU && d >= sps.ampDepthLimit)
        return false;
    if (shape == PART_NxN && (geom.log2Size != minLog2 || (modes && modes[a] != MODE_INTRA)))
        return false;
    return true;
}

} // namespace

bool Analysis::expandCtuInfo(const CUData& ctu, const zorv_ctu_info_t& info)
{
    const uint32_t parts = ctu.numPartitions;
    const uint32_t addr = ctu.ctuAddr;
    if (!info.ctuInfo)
        return false;
    // The list first: it must tile the CTU exactly, each CU at a position
    // of its size in z-order, within the largest CU depth.
    uint32_t pos = 0, entries = 0;
    for (uint32_t i = 0; i < 64 && (i == 0 || info.ctuPartitions[i]); i++)
    {
        const int32_t d = info.ctuPartitions[i];
        if (d < 0 || (uint32_t)d > param->ctuDepth || pos >= parts)
            return false;
        const uint32_t n = parts >> (2 * d);
        if (pos % n)
            return false;
        pos += n;
        entries++;
        if (pos == parts)
            break;
    }
    if (pos != parts || (entries < 64 && info.ctuPartitions[entries]))
        return false;   // short of the CTU, or more entries after it is full
    uint8_t* depth = frame->ctuInfoDepth[addr];
    uint8_t* content = frame->ctuInfoContent[addr];
    int32_t* change = frame->ctuInfoPrevChange[addr];
    pos = 0;
    for (uint32_t i = 0; i < entries; i++)
    {
        const uint32_t d = (uint32_t)info.ctuPartitions[i];
        const uint32_t n = parts >> (2 * d);
        memset(depth + pos, (int)d, n);
        memset(content + pos, (uint8_t)info.ctuInfo[i], n);
        for (uint32_t k = 0; k < n; k++)
            change[pos + k] = frame->ctuInfoChangePoc[addr * 64 + i];
        pos += n;
    }
    return true;
}

Mode& Analysis::compressCTU(CUData& ctu, Frame& fr, const CUGeom& cuGeom, const Entropy& initialContext)
{
    const zorv_param& p = *param;
    frame = &fr;
    slice = fr.encData->slice;
    chromaInPredCost = p.rd >= 3;
    const uint32_t addr = ctu.ctuAddr;
    const uint32_t parts = ctu.numPartitions;

    int qp = slice->pps->cuQpDeltaEnabled ? calculateQpforCuSize(ctu, cuGeom, 0, -1.0) : slice->sliceQp;
    qp = setLambdaFromQP(ctu, qp, -1);
    memset(ctu.qp, (int8_t)qp, parts);

    depthScratch[0].curContexts.copyFrom(initialContext);
    ctu.meanQp = initialContext.ctuMeanQp;
    depthWork[0].sourceYuv.copyFromPicYuv(*fr.fencPic, addr, 0);
    if (p.ssimRd)
        calculateNormFactor(ctu, qp);

    // The caller's CTU information; a list that does not describe this CTU
    // leaves it decided as without.
    ctuContent = nullptr;
    ctuContentChangePoc = nullptr;
    if (p.ctuInfo && fr.ctuInfo && *fr.ctuInfo)
    {
        if (expandCtuInfo(ctu, (*fr.ctuInfo)[addr]))
        {
            ctuContent = fr.ctuInfoContent[addr];
            ctuContentChangePoc = fr.ctuInfoPrevChange[addr];
            memcpy(ctu.depth, fr.ctuInfoDepth[addr], parts);
            const uint32_t log2Ctu = g_log2Size[p.ctu];
            for (uint32_t i = 0; i < parts; i++)
                ctu.log2Size[i] = (uint8_t)(log2Ctu - ctu.depth[i]);
        }
        else
            general_log(param, "zorv", ZORV_LOG_WARNING, "ctu-info of CTU %d is invalid, ignored\n", (int)addr);
    }

    prevPassRecord = nullptr;
    prevPassDepth = prevPassModes = nullptr;
    if (p.multiPassOptAnalysis && p.statsRead && fr.analysis2Pass.passData)
    {
        prevPassRecord = static_cast<AnalysisPassData*>(fr.analysis2Pass.passData);
        const uint32_t at = addr * parts;
        prevPassDepth = prevPassRecord->depth + at;
        if (!slice->isIntra())
        {
            const int lists = slice->isInterB() ? 2 : 1;
            for (int l = 0; l < lists; l++)
            {
                prevPassMv[l] = prevPassRecord->mvs[l] + at;
                prevPassMvpIdx[l] = prevPassRecord->mvpIdx[l] + at;
                prevPassRef[l] = prevPassRecord->refIdx[l] + at;
            }
            prevPassModes = prevPassRecord->modes + at;
        }
    }

    const SPS& sps = *slice->sps;
    const uint32_t minLog2 = g_log2Size[p.minCuSize];
    auto outOfRange = [&]() {
        general_log(param, "zorv", ZORV_LOG_WARNING, "analysis data of CTU %d is out of range, ignored\n", (int)addr);
    };

    if (slice->isIntra())
    {
        const AnalysisIntraRecord* intra = static_cast<const AnalysisIntraRecord*>(fr.analysisData.intraData);
        if (p.analysisReuseMode == 2 && p.analysisReuseLevel > 1 && intra)
        {
            const uint32_t at = addr * parts;
            if (loadedTreeValid(cuGeom, intra->depth + at, intra->partSize + at, nullptr, sps, minLog2))
            {
                memcpy(ctu.depth, intra->depth + at, parts);
                memcpy(ctu.lumaIntraMode, intra->modes + at, parts);
                memcpy(ctu.partMode, intra->partSize + at, parts);
                if (ctu.chromaFormat != Chroma400)
                    memcpy(ctu.chromaIntraMode, intra->chromaDir + at, parts);
            }
            else
                outOfRange();
        }
        compressIntraCU(ctu, cuGeom, qp);
    }
    else
    {
        analysisInterRecord = nullptr;
        analysisRefs = nullptr;
        analysisDepth = analysisModes = analysisPartSize = analysisMergeFlag = nullptr;
        AnalysisInterRecord* inter = static_cast<AnalysisInterRecord*>(fr.analysisData.interData);
        const int level = p.analysisReuseLevel;
        if ((p.analysisReuseMode == 1 || p.analysisReuseMode == 2) && level >= 2 && level <= 9 && inter)
        {
            const uint32_t dirs = slice->isInterP() ? 1 : 2;
            const uint32_t at = addr * parts;
            const bool usable = p.analysisReuseMode == 1 ||
                                loadedTreeValid(cuGeom, inter->depth + at, level > 4 ? inter->partSize + at : nullptr,
                                                inter->modes + at, sps, minLog2);
            if (usable)
            {
                analysisInterRecord = inter;
                analysisRefs = inter->ref + addr * REFS_PER_CTU * dirs;
                analysisDepth = inter->depth + at;
                analysisModes = inter->modes + at;
                if (level > 4)
                {
                    analysisPartSize = inter->partSize + at;
                    analysisMergeFlag = inter->mergeFlag + at;
                }
                if (p.analysisReuseMode == 1)
                    for (uint32_t i = 0; i < REFS_PER_CTU * dirs; i++)
                        analysisRefs[i] = -1;
            }
            else
                outOfRange();
        }

        const uint32_t col = ctu.pelX / p.ctu;
        if (p.intraRefresh && slice->isInterP() && col >= fr.encData->refreshStartCol &&
            col < fr.encData->refreshEndCol)
            compressIntraCU(ctu, cuGeom, qp);
        else if (!p.rd)
        {
            // Until the residue pass writes the reconstruction, the CUs of
            // this CTU find the source as their neighbours' reconstruction.
            depthWork[0].sourceYuv.copyToPicYuv(*fr.reconPic, addr, 0);
            compressInterCU_rd0_4(ctu, cuGeom, qp);
            encodeResidue(ctu, cuGeom);
        }
        else if (p.pmode && p.rd >= 2)
            compressInterCU_dist(ctu, cuGeom, qp);
        else if (p.rd <= 4)
            compressInterCU_rd0_4(ctu, cuGeom, qp);
        else
            compressInterCU_rd5_6(ctu, cuGeom, qp);
    }

    if (p.rdRefine || p.optCuDeltaQp)
        qprdRefine(ctu, cuGeom, qp, qp);
    if (p.csvLogLevel >= 2)
        collectPUStatistics(ctu, cuGeom);
    return *depthWork[0].bestMode;
}

} // namespace zorv
