#include "zorv/encoder/search.h"

#include <cmath>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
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
