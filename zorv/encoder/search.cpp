#include "zorv/encoder/search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/zorv.h"

namespace zorv {

const uint16_t zorv_chroma_lambda2_offset_tab[37] =
{
       16,    20,    25,    32,    40,    50,    64,    80,   101,   128,   161,   203,
      256,   322,   406,   512,   645,   812,  1024,  1290,  1625,  2048,  2580,  3250,
     4096,  5160,  6501,  8192, 10321, 13003, 16384, 20642, 26007, 32768, 41285, 52015,
    65535
};

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// Psycho-visual strength per slice type (B, P, I) in 8.8 fixed point.
const uint32_t psyScaleFix8[3] = { 300, 256, 96 };

// limit-tu 0..4 to the limiting flags: 1 breadth-first, 2 depth-first,
// 4 neighbour.
const uint16_t limitTuFlags[5] = { 0, 1, 2, 4, 6 };

// Logs the failure like every workspace does.
template<typename T>
bool allocate(T*& p, uint32_t bytes)
{
    p = (T*)zorv_malloc(bytes);
    if (!p)
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)bytes);
    return p != nullptr;
}

} // namespace

void RDCost::setQP(const Slice& slice, int q)
{
    qp = q;
    lambda2 = (uint64_t)floor(256.0 * zorv_lambda2_tab[q]);
    lambda = (uint64_t)floor(256.0 * zorv_lambda_tab[q]);

    psyRd = (psyRdBase * psyScaleFix8[slice.sliceType]) >> 8;
    if (q >= 40)
        psyRd = q >= 51 ? 0 : ((uint32_t)(51 - q) * 23 * psyRd) >> 8;

    chromaDistWeight[0] = chromaDistWeight[1] = 256;
    if (slice.sps->chromaFormatIdc == Chroma444 && psyRd)
    {
        int qpCb = clip3(0, 51, q + slice.pps->cbQpOffset + slice.chromaQpOffset[0]);
        int qpCr = clip3(0, 51, q + slice.pps->crQpOffset + slice.chromaQpOffset[1]);
        chromaDistWeight[0] = zorv_chroma_lambda2_offset_tab[std::min(q - qpCb, 24) + 12];
        chromaDistWeight[1] = zorv_chroma_lambda2_offset_tab[std::min(q - qpCr, 24) + 12];
    }
}

Mode::Mode()
    : fencYuv(nullptr), rdCost(0), sa8dCost(0), sa8dBits(0), psyEnergy(0), ssimEnergy(0), resEnergy(0),
      lumaDistortion(0), chromaDistortion(0), distortion(0), totalBits(0), mvBits(0), coeffBits(0)
{
    memset(bestMotion, 0, sizeof(bestMotion));
    memset(amvpCandidates, 0, sizeof(amvpCandidates));
}

void Mode::clearCosts()
{
    rdCost = sa8dCost = 0;
    sa8dBits = psyEnergy = ssimEnergy = resEnergy = 0;
    lumaDistortion = chromaDistortion = distortion = 0;
    totalBits = mvBits = coeffBits = 0;
}

void Mode::addChildCosts(const Mode& sub)
{
    rdCost += sub.rdCost;
    sa8dCost += sub.sa8dCost;
    sa8dBits += sub.sa8dBits;
    psyEnergy += sub.psyEnergy;
    ssimEnergy += sub.ssimEnergy;
    resEnergy += sub.resEnergy;
    lumaDistortion += sub.lumaDistortion;
    chromaDistortion += sub.chromaDistortion;
    distortion += sub.distortion;
    totalBits += sub.totalBits;
    mvBits += sub.mvBits;
    coeffBits += sub.coeffBits;
}

Search::Search()
    : param(nullptr), frame(nullptr), slice(nullptr), qtTempCbf{ nullptr, nullptr, nullptr },
      qtTempTransformSkip{ nullptr, nullptr, nullptr }, fencScaled(nullptr), fencTransposed(nullptr),
      intraPredBuf(nullptr), intraPredAngs(nullptr), tsCoeff(nullptr), tsResidual(nullptr), tsRecon(nullptr),
      frameParallel(false), numLayers(0), refLagPixels(0), maxTUDepth(-1), limitTU(0), sliceMaxY(0), sliceMinY(0),
      tld(nullptr), listSelBits{ 0, 0, 0 }
{
    memset(tuCache.transformSkip, 0, sizeof(tuCache.transformSkip));
    memset(tuCache.cbf, 0, sizeof(tuCache.cbf));
}

Search::~Search()
{
    for (uint32_t i = 0; i <= numLayers; i++)
    {
        zorv_free(depthScratch[i].layerCoeff[0]);
        depthScratch[i].layerRecon.destroy();
        depthScratch[i].layerResidual.destroy();
    }
    for (DepthScratch& d : depthScratch)
    {
        d.tmpResidual.destroy();
        d.tmpPred.destroy();
        d.bidirPred[0].destroy();
        d.bidirPred[1].destroy();
    }
    zorv_free(qtTempCbf[0]);
    zorv_free(qtTempTransformSkip[0]);
    zorv_free(intraPredBuf);
    zorv_free(tsCoeff);
    zorv_free(tsResidual);
    zorv_free(tsRecon);
}

bool Search::initSearch(const zorv_param& p, ScalingList& scalingList)
{
    param = &p;
    frameParallel = p.frameThreads > 1;
    numLayers = p.ctuLog2Size - 2;
    rdModel.psyRdBase = (uint32_t)floor(p.psyRd * 21626.88);
    rdModel.ssimRd = (uint32_t)p.ssimRd;

    // A searcher without its source buffer cannot run: its failure counts.
    bool ok = me.init(p.inputCsp);
    ok &= quant.init(p.psyRdoq, scalingList, entropyCoder);
    if (p.nrIntra || p.nrInter || p.vbvBufsize)
        ok &= quant.allocNoiseReduction(p);
    ok &= allocBuffers(p.inputCsp);

    refLagPixels = frameParallel ? (uint32_t)p.merange : (uint32_t)p.inputHeight;
    limitTU = p.limitTu < 5 ? limitTuFlags[p.limitTu] : 0;

    const uint32_t ctuSize = p.ctu;
    const bool hasChroma = p.inputCsp != Chroma400;
    const uint32_t lumaValues = ctuSize * ctuSize;
    uint32_t chromaValues = 0;
    if (hasChroma)
        chromaValues = lumaValues >> (hChromaShift + vChromaShift);
    for (uint32_t i = 0; i <= numLayers; i++)
    {
        int16_t*& coeff = depthScratch[i].layerCoeff[0];
        if (!allocate(coeff, 2 * (lumaValues + 2 * chromaValues)))
            return false;
        if (hasChroma)
        {
            depthScratch[i].layerCoeff[1] = coeff + lumaValues;
            depthScratch[i].layerCoeff[2] = coeff + lumaValues + chromaValues;
        }
        ok &= depthScratch[i].layerRecon.create(ctuSize, p.inputCsp);
        ok &= depthScratch[i].layerResidual.create(ctuSize, p.inputCsp);
    }

    for (uint32_t i = 0; i <= p.ctuDepth; i++)
    {
        DepthScratch& d = depthScratch[i];
        ok &= d.tmpResidual.create(ctuSize >> i, p.inputCsp);
        ok &= d.tmpPred.create(ctuSize >> i, p.inputCsp);
        ok &= d.bidirPred[0].create(ctuSize >> i, p.inputCsp);
        ok &= d.bidirPred[1].create(ctuSize >> i, p.inputCsp);
    }

    const uint32_t parts = (ctuSize / 4) * (ctuSize / 4);
    const uint32_t planes = hasChroma ? 3 : 1;
    if (!allocate(qtTempCbf[0], planes * parts) || !allocate(qtTempTransformSkip[0], planes * parts))
        return false;
    if (hasChroma)
        for (int c = 1; c < 3; c++)
        {
            qtTempCbf[c] = qtTempCbf[0] + c * parts;
            qtTempTransformSkip[c] = qtTempTransformSkip[0] + c * parts;
        }

    // 36 blocks of 32x32: the single prediction, the scaled and the
    // transposed source, then the 33 angular predictions.
    if (!allocate(intraPredBuf, 36 * 32 * 32))
        return false;
    fencScaled = intraPredBuf + 32 * 32;
    fencTransposed = intraPredBuf + 2 * 32 * 32;
    intraPredAngs = intraPredBuf + 3 * 32 * 32;

    if (!allocate(tsCoeff, 32) || !allocate(tsResidual, 32) || !allocate(tsRecon, 16))
        return false;
    return ok;
}

int Search::setLambdaFromQP(const CUData& ctu, int qp, int lambdaQp)
{
    if (!me.setQP((unsigned)qp))
        return -1;
    zorv_cpu_emms();
    rdModel.setQP(*slice, lambdaQp >= 0 ? lambdaQp : qp);
    int qpQuant = clip3(0, 51, qp);
    quant.setQPforQuant(ctu, qpQuant);
    return qpQuant;
}

void Search::refreshRdCost(Mode& mode) const
{
    if (rdModel.psyRd)
        mode.rdCost = rdModel.calcPsyRdCost(mode.distortion, mode.totalBits, mode.psyEnergy);
    else if (rdModel.ssimRd)
        mode.rdCost = rdModel.calcSsimRdCost(mode.distortion, mode.totalBits, mode.ssimEnergy);
    else
        mode.rdCost = rdModel.calcRdCost(mode.distortion, mode.totalBits);
}

} // namespace zorv

namespace zorv {

namespace {

// Truncated unary: index i among n choices.
inline uint32_t truncUnaryBits(uint32_t i, uint32_t n) { return i + 1 < n ? i + 1 : i; }

// [puIdx][lastMode][direction] of a B-slice CU split in two.
const uint32_t horizontalSplitBits[2][3][3] = {
    { { 0, 0, 3 }, { 0, 0, 0 }, { 0, 0, 0 } },
    { { 5, 7, 7 }, { 7, 5, 7 }, { 6, 6, 6 } },
};
const uint32_t verticalSplitBits[2][3][3] = {
    { { 0, 2, 3 }, { 0, 0, 0 }, { 0, 0, 0 } },
    { { 5, 7, 7 }, { 5, 5, 7 }, { 6, 6, 6 } },
};

} // namespace

uint32_t Search::mergeEstimation(CUData& cu, const CUGeom& cuGeom, const PredictionUnit& pu, int puIdx,
                                 MergeData& m)
{
    MVField candMvField[5][2];
    uint8_t candDir[5];
    uint32_t numCand = cu.getInterMergeCandidates(pu.puAbsPartIdx, (uint32_t)puIdx, candMvField, candDir);

    // 8x4 and 4x8 PUs never predict from both lists.
    if (cu.log2Size[0] == 3 && cu.partMode[0] != PART_2Nx2N)
        for (uint32_t i = 0; i < numCand; i++)
            if (candDir[i] == 3)
            {
                candDir[i] = 1;
                candMvField[i][1].refIdx = -1;
            }

    Yuv& tmpPred = depthScratch[cuGeom.depth].tmpPred;
    const bool chroma = me.useChromaSatd;
    const int maxMvY = (param->merange + 1) * 4;
    uint32_t best = UINT32_MAX;
    for (uint32_t i = 0; i < numCand; i++)
    {
        const MV& mv0 = candMvField[i][0].mv;
        const MV& mv1 = candMvField[i][1].mv;
        if (frameParallel)
        {
            // Rows the frame encoders above may not have finished: the slice's
            // window, as the 2Nx2N merge uses it, and the search range.
            if (param->slices > 1 &&
                (std::min(mv0.y, mv1.y) < sliceMinY || std::max(mv0.y, mv1.y) > sliceMaxY))
                continue;
            if (mv0.y >= maxMvY || mv1.y >= maxMvY)
                continue;
        }
        for (int l = 0; l < 2; l++)
        {
            cu.mv[l][pu.puAbsPartIdx] = candMvField[i][l].mv;
            cu.refIndex[l][pu.puAbsPartIdx] = (int8_t)candMvField[i][l].refIdx;
        }
        motionCompensation(cu, pu, tmpPred, true, chroma);

        uint32_t cost = (uint32_t)me.satdFn(me.sourcePU.buf[0], 64, tmpPred.getLumaAddr(pu.puAbsPartIdx),
                                            (int)tmpPred.size);
        if (chroma)
            for (uint32_t c = 1; c < 3; c++)
                cost += (uint32_t)me.chromaSatdFn(me.sourcePU.buf[c], (int)me.sourcePU.csize,
                                                  tmpPred.getChromaAddr(c, pu.puAbsPartIdx), (int)tmpPred.csize);
        uint32_t bits = truncUnaryBits(i, numCand);
        cost += rdModel.getCost(bits);
        if (cost < best)
        {
            best = cost;
            m.bits = bits;
            m.index = i;
        }
    }
    m.mvField[0] = candMvField[m.index][0];
    m.mvField[1] = candMvField[m.index][1];
    m.dir = candDir[m.index];
    return best;
}

int Search::selectMVP(const CUData& cu, const PredictionUnit& pu, const MV amvp[2], int list, int ref)
{
    if (amvp[0] == amvp[1])
        return 0;
    Yuv& tmpPred = depthScratch[cu.depth[0]].tmpPred;
    uint32_t cost[2];
    for (int i = 0; i < 2; i++)
    {
        cost[i] = 1u << 28;
        if (frameParallel && (amvp[i].y >= (param->merange + 1) * 4 ||
                              (param->slices > 1 && (amvp[i].y < sliceMinY || amvp[i].y > sliceMaxY))))
            continue;
        MV mv = amvp[i];
        cu.clipMv(mv);
        predInterLumaPixel(pu, tmpPred, *slice->refRecons[list][ref], mv);
        cost[i] = (uint32_t)me.sadFn(me.sourcePU.buf[0], 64, tmpPred.getLumaAddr(pu.puAbsPartIdx), (int)tmpPred.size);
    }
    return cost[0] > cost[1] ? 1 : 0;
}

const MV& Search::checkBestMVP(const MV amvp[2], const MV& mv, int& mvpIdx, uint32_t& bits, uint32_t& cost) const
{
    int diff = (int)BitCost::mvBits(mv, amvp[1 - mvpIdx]) - (int)BitCost::mvBits(mv, amvp[mvpIdx]);
    if (diff < 0)
    {
        mvpIdx = 1 - mvpIdx;
        uint32_t oldBits = bits;
        bits = (uint32_t)((int)oldBits + diff);
        cost = cost - rdModel.getCost(oldBits) + rdModel.getCost(bits);
    }
    return amvp[mvpIdx];
}

MV Search::getLowresMV(const CUData& cu, const PredictionUnit& pu, int list, int ref) const
{
    int diffPoc = abs(slice->poc - slice->refPocs[list][ref]);
    if (!diffPoc || diffPoc > param->bframes + 1)
        return MV();
    const MV* mvs = frame->lowres.mvs[list][diffPoc - 1];
    if (!mvs || mvs[0].x == 0x7FFF)
        return MV();
    uint32_t bx = (cu.pelX + g_zscanToPelX[pu.puAbsPartIdx] + (uint32_t)pu.width / 2) >> 4;
    uint32_t by = (cu.pelY + g_zscanToPelY[pu.puAbsPartIdx] + (uint32_t)pu.height / 2) >> 4;
    MV mv = mvs[by * frame->lowres.maxBlocksInRow + bx];
    return MV((int16_t)(mv.x * 2), (int16_t)(mv.y * 2));
}

void Search::setSearchRange(const CUData& cu, const MV& mvp, int merange, MV& mvmin, MV& mvmax) const
{
    const int16_t d = (int16_t)(merange * 4);
    mvmin = MV((int16_t)(mvp.x - d), (int16_t)(mvp.y - d));
    mvmax = MV((int16_t)(mvp.x + d), (int16_t)(mvp.y + d));
    cu.clipMv(mvmin);
    cu.clipMv(mvmax);

    if (param->intraRefresh && slice->isInterP())
    {
        const uint32_t ctuSize = param->ctu;
        const FrameData* refData = slice->refFrames[0][0]->encData;
        if (cu.pelX / ctuSize < frame->encData->refreshStartCol && refData->refreshEndCol < slice->sps->numCtuInWidth)
        {
            // Columns the reference has not refreshed yet stay out of reach.
            int safeX = ((int)(refData->refreshEndCol * ctuSize) - (int)cu.pelX) * 4 - 12;
            mvmax.x = (int16_t)std::min((int)mvmax.x, safeX);
            mvmin.x = (int16_t)std::min((int)mvmin.x, safeX);
        }
    }
    if (param->slices > 1 && frameParallel)
    {
        mvmin.y = std::max(mvmin.y, sliceMinY);
        mvmax.y = std::min(mvmax.y, sliceMaxY);
    }
    mvmin.x = std::max(mvmin.x, (int16_t)-32767);
    mvmin.y = std::max(mvmin.y, (int16_t)-32767);

    mvmin = MV((int16_t)(mvmin.x >> 2), (int16_t)(mvmin.y >> 2));
    mvmax = MV((int16_t)(mvmax.x >> 2), (int16_t)(mvmax.y >> 2));
    const int lag = (int)refLagPixels;
    mvmin.y = (int16_t)std::min((int)mvmin.y, lag);
    mvmax.y = (int16_t)std::min((int)mvmax.y, lag);
    mvmax.y = std::max(mvmax.y, mvmin.y);
}

void Search::getBlkBits(PartMode cuMode, bool bPSlice, int puIdx, uint32_t lastMode, uint32_t blockBit[3])
{
    const uint32_t (*table)[3][3] = nullptr;
    if (cuMode == PART_2NxN || cuMode == PART_2NxnU || cuMode == PART_2NxnD)
        table = horizontalSplitBits;
    else if (cuMode == PART_Nx2N || cuMode == PART_nLx2N || cuMode == PART_nRx2N)
        table = verticalSplitBits;
    if (!table)
    {
        blockBit[0] = bPSlice ? 1 : 3;
        blockBit[1] = 3;
        blockBit[2] = 5;
    }
    else if (bPSlice)
    {
        blockBit[0] = 3;
        blockBit[1] = blockBit[2] = 0;
    }
    else
        for (int d = 0; d < 3; d++)
            blockBit[d] = table[puIdx][lastMode][d];
}

} // namespace zorv
