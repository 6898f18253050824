// The mode decision of one CTU: its QP and lambdas, source and contexts,
// the caller's CTU information and the reused analyses it is given, and
// the decision routine of its slice type and RD level.
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/analysis.h"

namespace zorv {

namespace {

// Whether the per-partition depths and partition sizes of a loaded CTU
// describe CUs this encoder can code: every CU within the largest depth,
// none where the picture edge forces a split, its partitions of one depth,
// and a shape the parameter sets allow there (AMP only with it enabled
// above its depth limit, NxN only for an intra CU of the smallest size),
// and each CU passing cuValid when one is given.
bool loadedTreeValid(const CUGeom& geom, const uint8_t* depth, const uint8_t* partSize, const uint8_t* modes,
                     const SPS& sps, uint32_t minLog2, CallbackRef<bool(const CUGeom&)> cuValid = nullptr)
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
            if (!loadedTreeValid(*(&geom + geom.childOffset + k), depth, partSize, modes, sps, minLog2, cuValid))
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
    return !cuValid || cuValid(geom);
}

bool intraDirValid(uint8_t m) { return m < 35; }   // planar, DC and the 33 angles

} // namespace

// Whether a CU of a loaded complete analysis can be coded as it is: a mode
// a CU can have (intra only where intra modes were loaded with it, every
// mode of its partitions a real one), and for inter CUs each PU's motion:
// merge index within the slice's list; otherwise directions of this slice
// type (no bi-prediction of 8x4 and 4x8 PUs), reference indexes within the
// slice's lists, predictor indexes 0 or 1 and vectors within the reach of
// motion compensation.
bool Analysis::loadedCuCodable(const CUData& ctu, const CUGeom& geom, const AnalysisInterRecord& inter,
                               const AnalysisIntraRecord* intra) const
{
    const uint32_t at = ctu.ctuAddr * ctu.numPartitions;
    const uint32_t a = geom.firstPartIdx;
    const uint8_t mode = inter.modes[at + a];
    const PartMode part = (PartMode)inter.partSize[at + a];
    if (mode == MODE_INTRA)
    {
        if (!intra || !intra->modes || (ctu.chromaFormat != Chroma400 && !intra->chromaDir))
            return false;
        for (uint32_t i = 0; i < geom.numPartitions; i++)
        {
            const uint8_t chroma = ctu.chromaFormat != Chroma400 ? intra->chromaDir[at + a + i] : 0;
            if (!intraDirValid(intra->modes[at + a + i]) || !(intraDirValid(chroma) || chroma == DM_CHROMA_IDX))
                return false;
        }
        return true;
    }
    if (mode != MODE_INTER && mode != MODE_SKIP)
        return false;
    if (mode == MODE_SKIP && (part != PART_2Nx2N || inter.mergeFlag[at + a] != 1))
        return false;
    const bool isP = slice->isInterP();
    for (uint32_t j = 0; j < nbPartsTable[part]; j++)
    {
        const uint32_t e = at + a + j;
        if (inter.mergeFlag[e] > 1)
            return false;
        if (inter.mergeFlag[e])
        {
            if (inter.mvpIdx[0][e] >= slice->maxNumMergeCand)
                return false;
            continue;
        }
        const uint8_t dir = inter.interDir[e];
        if (dir < 1 || dir > 3 || (isP && dir != 1) || (dir == 3 && geom.log2Size == 3 && part != PART_2Nx2N))
            return false;
        for (int l = 0; l < 2; l++)
        {
            if (!(dir & (1 << l)))
                continue;
            const int8_t ref = inter.refIdx[l][e];
            MV reach = inter.mv[l][e];
            ctu.clipMv(reach);
            if (ref < 0 || ref >= slice->numRefIdx[l] || inter.mvpIdx[l][e] > 1 || reach != inter.mv[l][e])
                return false;
        }
    }
    return true;
}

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

bool Analysis::loadCompleteAnalysis(CUData& ctu, const CUGeom& cuGeom)
{
    const zorv_param& p = *param;
    const AnalysisInterRecord& inter = *static_cast<const AnalysisInterRecord*>(frame->analysisData.interData);
    const AnalysisIntraRecord* intra = static_cast<const AnalysisIntraRecord*>(frame->analysisData.intraData);
    if (!slice->isInterP() && !p.bIntra)
        intra = nullptr;   // B pictures carry intra modes only with b-intra
    const uint32_t parts = ctu.numPartitions;
    const uint32_t at = ctu.ctuAddr * parts;
    const bool usable = inter.depth && inter.modes && inter.partSize && inter.mergeFlag && inter.interDir && inter.mvpIdx[0] && inter.refIdx[0] &&
                        inter.mv[0] && (slice->isInterP() || (inter.mvpIdx[1] && inter.refIdx[1] && inter.mv[1])) &&
                        loadedTreeValid(cuGeom, inter.depth + at, inter.partSize + at, inter.modes + at, *slice->sps,
                                        g_log2Size[p.minCuSize], [&](const CUGeom& g) {
                                            return loadedCuCodable(ctu, g, inter, intra);
                                        });
    if (!usable)
    {
        general_log(param, "zorv", ZORV_LOG_WARNING, "analysis data of CTU %d is out of range, ignored\n",
                    (int)ctu.ctuAddr);
        return false;
    }
    memcpy(ctu.depth, inter.depth + at, parts);
    memcpy(ctu.predMode, inter.modes + at, parts);
    memcpy(ctu.partMode, inter.partSize + at, parts);
    if (intra)
    {
        memcpy(ctu.lumaIntraMode, intra->modes + at, parts);
        if (ctu.chromaFormat != Chroma400)
            memcpy(ctu.chromaIntraMode, intra->chromaDir + at, parts);
    }
    const uint32_t log2Ctu = g_log2Size[p.ctu];
    for (uint32_t i = 0; i < parts; i++)
        ctu.log2Size[i] = (uint8_t)(log2Ctu - ctu.depth[i]);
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
    setEnergySource(rdModel.psyRdBase ? &depthWork[0].sourceYuv : nullptr);
    quant.setDctSource(&depthWork[0].sourceYuv);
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
        // The reference pictures' records, whose QP and depths the depth
        // heuristics of the first CUs of a CTU read, are long out of cache
        // by then: those of the next CTU are fetched while this one is
        // decided.
        if (p.rd <= 4 && addr + 1 < sps.numCtusInFrame)
            for (int l = 0; l < 2; l++)
                if (slice->numRefIdx[l] > 0)
                {
                    const CUData& col = slice->refFrames[l][0]->encData->picCTU[addr + 1];
                    zorv_prefetch_line(col.qp);
                    for (uint32_t i = 0; i < parts; i += 64)
                        zorv_prefetch_line(col.depth + i);
                }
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
        else if (p.analysisReuseMode == 2 && level == 10 && inter && loadCompleteAnalysis(ctu, cuGeom))
        {
            // Coded as loaded: no decision, no QP search.
            completeAnalysis = inter;
            qprdRefine(ctu, cuGeom, qp, qp);
            completeAnalysis = nullptr;
            return *depthWork[0].bestMode;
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
