/*
 * Gives the RDCost, Mode and Search classes their shared groundwork and searches the motion of a
 * CU's prediction units. initSearch allocates the scratch buffers once, and setLambdaFromQP then
 * has to set the lambdas and quantiser before costs are compared. For each PU, predInterSearch
 * weighs merge candidates, the best motion of each list and their bidirectional average, writes
 * the winner into the CU and forms its prediction. The list searches run serially through
 * uniSearch or are shared among worker threads by processPME. In both cases the results meet in
 * the master's bestMotion and bestLuma under meLock.
 */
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
#include "zorv/common/picyuv.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/reference.h"
#include "zorv/zorv.h"

namespace zorv {

// Weights in 8.8 fixed point, indexed by luma QP minus chroma QP plus 12. Index 12 is 256, a
// weight of one, and every three steps double it: index 15 holds 512 and index 9 holds 128. The
// last entry is 65535 because 65536 does not fit 16 bits.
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
    // The size counts bytes, not elements, so a buffer of 16-bit values has to be asked for with
    // twice its number of values.
    p = (T*)zorv_malloc(bytes);
    if (!p)
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)bytes);
    return p != nullptr;
}

} // namespace

// Reads the slice type, the chroma format and the QP offsets, so the slice must be filled in
// before this runs. Both lambdas are kept in 8.8 fixed point, hence the factor 256.
void RDCost::setQP(const Slice& slice, int q)
{
    qp = q;
    lambda2 = (uint64_t)floor(256.0 * zorv_lambda2_tab[q]);
    lambda = (uint64_t)floor(256.0 * zorv_lambda_tab[q]);

    // The psycho-visual strength fades out at high QPs. From 40 on it is scaled by (51 - q) * 23 /
    // 256: about 0.99 at 40, 138/256 or 0.54 at 45, and zero from 51.
    psyRd = (psyRdBase * psyScaleFix8[slice.sliceType]) >> 8;
    if (q >= 40)
        psyRd = q >= 51 ? 0 : ((uint32_t)(51 - q) * 23 * psyRd) >> 8;

    // 256 is a neutral weight. It stays in place for formats other than 4:4:4 and also when the
    // fade above has brought psyRd to zero, so this test has to follow the fade.
    chromaDistWeight[0] = chromaDistWeight[1] = 256;
    if (slice.sps->chromaFormatIdc == Chroma444 && psyRd)
    {
        int qpCb = clip3(0, 51, q + slice.pps->cbQpOffset + slice.chromaQpOffset[0]);
        int qpCr = clip3(0, 51, q + slice.pps->crQpOffset + slice.chromaQpOffset[1]);
        // With q = 30 and offsets summing to 6, qpCb is 36 and the index is -6 + 12 = 6, giving
        // 64, a quarter of the neutral weight. The minimum with 24 holds the index to 36 at most;
        // the low end stays at 0 or above as long as the offsets sum to no more than 12.
        chromaDistWeight[0] = zorv_chroma_lambda2_offset_tab[std::min(q - qpCb, 24) + 12];
        chromaDistWeight[1] = zorv_chroma_lambda2_offset_tab[std::min(q - qpCr, 24) + 12];
    }
}

Mode::Mode()
    : fencYuv(nullptr), rdCost(0), sa8dCost(0), sa8dBits(0), psyEnergy(0), ssimEnergy(0), resEnergy(0),
      lumaDistortion(0), chromaDistortion(0), distortion(0), totalBits(0), mvBits(0), coeffBits(0)
{
    // Zeroed motion reads as reference 0 at cost 0, which would beat any real result.
    // predInterSearch therefore raises the costs to UINT32_MAX before it searches.
    memset(bestMotion, 0, sizeof(bestMotion));
    memset(amvpCandidates, 0, sizeof(amvpCandidates));
}

// Resets the totals only; fencYuv, the stored motion and the predictor candidates survive, so a
// mode can be costed again with them.
void Mode::clearCosts()
{
    rdCost = sa8dCost = 0;
    sa8dBits = psyEnergy = ssimEnergy = resEnergy = 0;
    lumaDistortion = chromaDistortion = distortion = 0;
    totalBits = mvBits = coeffBits = 0;
}

// Sums into what is already there, so the parent needs clearCosts before its first child. The
// summed rdCost covers the children alone; once the parent's own bits are added to totalBits,
// refreshRdCost can derive the cost again from the totals.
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
      tld(nullptr), energySource(nullptr), sourceEnergyFormed{ 0, 0, 0 }, sourceEnergyTiles{},
      predEnergyYuv(nullptr), predEnergyCarried(false), predEnergyFormed{ 0, 0, 0 }, predEnergyTiles{},
      chromaTrialRefs{}, chromaRefsShared(false), bestLuma{ { nullptr, -1, MV() }, { nullptr, -1, MV() } },
      listSelBits{ 0, 0, 0 }
{
    memset(tuCache.transformSkip, 0, sizeof(tuCache.transformSkip));
    memset(tuCache.cbf, 0, sizeof(tuCache.cbf));
}

// Frees only the owning pointers. The chroma entries of layerCoeff, qtTempCbf and
// qtTempTransformSkip, the buffers after intraPredBuf and the samples of bestLuma[1] point into
// those blocks and must not be freed themselves.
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
    zorv_free(bestLuma[0].samples);
    zorv_free(tsCoeff);
    zorv_free(tsResidual);
    zorv_free(tsRecon);
}

// Buffer objects that fail clear ok and let the set-up go on, while a failed raw allocation
// returns at once because further pointers are derived from it. After false the object is only fit
// to be destroyed.
bool Search::initSearch(const zorv_param& p, ScalingList& scalingList)
{
    param = &p;
    frameParallel = p.frameThreads > 1;
    // A 64x64 CTU has log2 size 6, so numLayers is 4 and the inclusive loops visit layers 0 to 4,
    // one for each size from 64 down to 4.
    numLayers = p.ctuLog2Size - 2;
    rdModel.psyRdBase = (uint32_t)floor(p.psyRd * 21626.88);
    rdModel.ssimRd = (uint32_t)p.ssimRd;

    // A searcher without its source buffer cannot run: its failure counts.
    bool ok = me.init(p.inputCsp);
    // The call stands on the right of &=, so it runs even when an earlier step failed.
    ok &= quant.init(p.psyRdoq, scalingList, entropyCoder);
    if (p.nrIntra || p.nrInter || p.vbvBufsize)
        ok &= quant.allocNoiseReduction(p);
    ok &= allocBuffers(p.inputCsp);

    // setSearchRange uses this as the lowest row a vector may reach. With several frame encoders
    // the reference may still be in progress, so the limit is the search range; otherwise the
    // picture height leaves it practically open.
    refLagPixels = frameParallel ? (uint32_t)p.merange : (uint32_t)p.inputHeight;
    // Values above 4 would index past the table and turn the limiting off instead.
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
        // Two bytes for each coefficient of three planes in one block. For a 64x64 CTU in 4:2:0
        // that is 4096 + 2 * 1024 = 6144 values, or 12288 bytes. Without chroma, chromaValues is 0
        // and only luma is allocated.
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

    // These buffers shrink with the CU depth, unlike the layer buffers above, which span the whole
    // CTU at each layer. The bound is inclusive, so ctuDepth 3 on a 64x64 CTU yields sizes 64, 32,
    // 16 and 8.
    for (uint32_t i = 0; i <= p.ctuDepth; i++)
    {
        DepthScratch& d = depthScratch[i];
        ok &= d.tmpResidual.create(ctuSize >> i, p.inputCsp);
        ok &= d.tmpPred.create(ctuSize >> i, p.inputCsp);
        ok &= d.bidirPred[0].create(ctuSize >> i, p.inputCsp);
        ok &= d.bidirPred[1].create(ctuSize >> i, p.inputCsp);
    }

    // One byte for each 4x4 unit: 256 for a 64x64 CTU, and 768 when three planes share the
    // allocation.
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
    // The offsets must add up to the size allocated: three single blocks and 33 angular ones make
    // 36.
    fencScaled = intraPredBuf + 32 * 32;
    fencTransposed = intraPredBuf + 2 * 32 * 32;
    intraPredAngs = intraPredBuf + 3 * 32 * 32;

    // One 64x64 block for each list, both with stride 64. uniSearch copies the luma of the best
    // search here, and predInterSearch may reuse it as the final prediction.
    if (!allocate(bestLuma[0].samples, 2 * 64 * 64))
        return false;
    bestLuma[1].samples = bestLuma[0].samples + 64 * 64;

    if (!allocate(tsCoeff, 32) || !allocate(tsResidual, 32) || !allocate(tsRecon, 16))
        return false;
    return ok;
}

// Returns the QP clipped to 0..51 for the quantiser, or -1 before any lambda or quantiser state
// has changed. A non-negative lambdaQp replaces qp in the rate-distortion model alone. That model
// receives the unclipped value, so a qp above 51 still raises lambda. The slice member must be set
// beforehand.
int Search::setLambdaFromQP(const CUData& ctu, int qp, int lambdaQp)
{
    if (!me.setQP((unsigned)qp))
        return -1;
    // MMX code shares its registers with the x87 unit, so its state is cleared before the
    // floating-point arithmetic in RDCost::setQP.
    zorv_cpu_emms();
    rdModel.setQP(*slice, lambdaQp >= 0 ? lambdaQp : qp);
    int qpQuant = clip3(0, 51, qp);
    quant.setQPforQuant(ctu, qpQuant);
    return qpQuant;
}

// Psycho-visual cost takes precedence over SSIM cost. Since setQP can fade psyRd to zero, a mode
// at a high QP falls through to the SSIM or the plain formula even though psyRdBase is set.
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

// Compares the vector even when refIdx marks the list as unused, so two fields that differ only in
// a meaningless vector count as different. This costs a redundant trial but never drops a distinct
// candidate.
bool sameMotion(const MVField& a, const MVField& b) { return a.mv == b.mv && a.refIdx == b.refIdx; }

// [puIdx][lastMode][direction] of a B-slice CU split in two.
const uint32_t horizontalSplitBits[2][3][3] = {
    { { 0, 0, 3 }, { 0, 0, 0 }, { 0, 0, 0 } },
    { { 5, 7, 7 }, { 7, 5, 7 }, { 6, 6, 6 } },
};
// For the first PU only row 0 is read, because lastMode starts at 0; the zero rows are padding.
// For the second PU the row follows the first one's choice: after a bidirectional first PU (row 2)
// each direction costs 6 bits.
const uint32_t verticalSplitBits[2][3][3] = {
    { { 0, 2, 3 }, { 0, 0, 0 }, { 0, 0, 0 } },
    { { 5, 7, 7 }, { 5, 5, 7 }, { 6, 6, 6 } },
};

} // namespace

// Predicts each usable candidate and returns the lowest SATD plus index cost. The CU's motion at
// the PU's first unit serves as scratch and is left holding the last candidate tried, so the
// caller must write its final choice afterwards. If no candidate is usable the result is
// UINT32_MAX, and m.index must already hold a valid value because it still selects the fields
// copied out.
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
                // Direction is a bit mask, 1 for list 0, 2 for list 1 and 3 for both. Dropping
                // list 1 therefore takes both the mask and the reference index -1.
                candDir[i] = 1;
                candMvField[i][1].refIdx = -1;
            }

    Yuv& tmpPred = depthScratch[cuGeom.depth].tmpPred;
    const bool chroma = me.useChromaSatd;
    // In quarter samples: a range of 57 gives 58 * 4 = 232, so vectors reaching 58 rows or more
    // downwards are refused.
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
        // A repeat of an earlier candidate's motion predicts the same, and
        // its index takes no fewer bits: it cannot cost strictly less.
        bool repeat = false;
        // The comparison includes earlier candidates that the range tests skipped. That is
        // harmless, as a repeat has the same vectors and would have been skipped by the same
        // tests.
        for (uint32_t j = 0; j < i && !repeat; j++)
            repeat = candDir[j] == candDir[i] && sameMotion(candMvField[j][0], candMvField[i][0]) &&
                     sameMotion(candMvField[j][1], candMvField[i][1]);
        if (repeat)
            continue;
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
        // With five candidates the indexes cost 1, 2, 3, 4 and 4 bits; the last needs no
        // terminating bit.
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

// Returns the index of the predictor whose block has the lower SAD, with ties going to 0. The PU's
// source must already have been loaded by setSourcePU.
int Search::selectMVP(const CUData& cu, const PredictionUnit& pu, const MV amvp[2], int list, int ref)
{
    if (amvp[0] == amvp[1])
        return 0;
    Yuv& tmpPred = depthScratch[cu.depth[0]].tmpPred;
    PicYuv& refPic = *slice->refRecons[list][ref];
    // From an unweighted luma plane the searcher predicts as below, and keeps
    // the predictions for its own start at the chosen predictor.
    const MotionReference& mref = slice->motionRefs[list][ref];
    // Both conditions are needed: the reference must belong to this reconstruction, and its luma
    // plane must be the reconstruction's own rather than a weighted copy.
    const bool offer = mref.reconPic == &refPic && mref.fpelPlane[0] == refPic.planeOrigin[0];
    uint32_t cost[2];
    MV firstCosted;
    bool costedFirst = false;
    for (int i = 0; i < 2; i++)
    {
        // A predictor out of vertical reach keeps this prohibitive cost. If both are out of reach
        // they tie and index 0 is returned.
        cost[i] = 1u << 28;
        if (frameParallel && (amvp[i].y >= (param->merange + 1) * 4 ||
                              (param->slices > 1 && (amvp[i].y < sliceMinY || amvp[i].y > sliceMaxY))))
            continue;
        MV mv = amvp[i];
        cu.clipMv(mv);
        // Two predictors that clip to one vector cost the same, and a tie
        // keeps the first.
        if (costedFirst && mv == firstCosted)
            return 0;
        firstCosted = mv;
        costedFirst = i == 0;
        if (offer)
        {
            const DepthScratch& ds = depthScratch[cu.depth[0]];
            // The merge prediction can stand in for a new one only if list, reference and clipped
            // vector agree and the PU covers the whole CU. Comparing the height with the width
            // rules out shapes such as 2NxN, whose first PU also starts at unit 0 and has the CU's
            // width.
            if (ds.mergePred && ds.mergeList == list && ds.mergeRef == ref && ds.mergeMv == mv && !pu.puAbsPartIdx &&
                pu.width == (int)(1u << cu.log2Size[0]) && pu.height == pu.width)
                cost[i] = (uint32_t)me.offerPrediction(&mref, mv, i, ds.mergePred->buf[0], ds.mergePred->size);
            else
                cost[i] = (uint32_t)me.offerPredictor(&mref, mv, i);
            continue;
        }
        // The low two bits are the fraction. The vector (8, -4) has none and addresses the sample
        // two columns right and one row up, so interpolation can be skipped.
        if (!((mv.x | mv.y) & 3))
        {
            // On a full sample the prediction is the reference itself.
            const pixel* src = refPic.getLumaAddr(pu.ctuAddr, pu.cuAbsPartIdx + pu.puAbsPartIdx) +
                               (mv.y >> 2) * refPic.stride + (mv.x >> 2);
            cost[i] = (uint32_t)me.sadFn(me.sourcePU.buf[0], 64, src, (int)refPic.stride);
            continue;
        }
        predInterLumaPixel(pu, tmpPred, refPic, mv);
        cost[i] = (uint32_t)me.sadFn(me.sourcePU.buf[0], 64, tmpPred.getLumaAddr(pu.puAbsPartIdx), (int)tmpPred.size);
    }
    return cost[0] > cost[1] ? 1 : 0;
}

// Switches to the other predictor when it codes mv in fewer bits, and updates index, bits and cost
// together. The distortion inside cost is untouched: going from 20 to 17 bits subtracts
// getCost(20) and adds getCost(17). The result refers into amvp, so that array must outlive it. A
// tie keeps the current predictor.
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

// Takes a start vector from the half-resolution analysis. A zero vector also means that none is
// available, which is why uniSearch does not add zero as a candidate.
MV Search::getLowresMV(const CUData& cu, const PredictionUnit& pu, int list, int ref) const
{
    int diffPoc = abs(slice->poc - slice->refPocs[list][ref]);
    // The vectors are stored by picture distance minus one, so distance 0 has no entry and
    // distances beyond bframes + 1 are not looked up.
    if (!diffPoc || diffPoc > param->bframes + 1)
        return MV();
    const MV* mvs = frame->lowres.mvs[list][diffPoc - 1];
    if (!mvs || mvs[0].x == 0x7FFF)
        return MV();
    // Picks the 16x16 block under the PU's centre. A PU 32 samples wide at column 96 gives (96 +
    // 16) >> 4 = 7. The vector is doubled afterwards to return to full resolution.
    uint32_t bx = (cu.pelX + g_zscanToPelX[pu.puAbsPartIdx] + (uint32_t)pu.width / 2) >> 4;
    uint32_t by = (cu.pelY + g_zscanToPelY[pu.puAbsPartIdx] + (uint32_t)pu.height / 2) >> 4;
    MV mv = mvs[by * frame->lowres.maxBlocksInRow + bx];
    return MV((int16_t)(mv.x * 2), (int16_t)(mv.y * 2));
}

// Takes a predictor in quarter samples and returns a window in full samples. The limits are
// applied in quarter samples first; the conversion and the reference lag come last.
void Search::setSearchRange(const CUData& cu, const MV& mvp, int merange, MV& mvmin, MV& mvmax) const
{
    // Formed in 32 bits and held to the range of a component: from a range
    // of 8192 samples (or a predictor far out) a 16-bit window wraps, and a
    // window wrapped past the picture's edge collapses at the opposite edge.
    const int d = merange * 4;
    auto component = [](int v) { return (int16_t)std::max(-32768, std::min(32767, v)); };
    mvmin = MV(component(mvp.x - d), component(mvp.y - d));
    mvmax = MV(component(mvp.x + d), component(mvp.y + d));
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
            // With refreshEndCol 5, 64-sample CTUs and pelX 256 this allows (320 - 256) * 4 - 12 =
            // 244 quarter samples, or 61 full ones. The 12 holds the window three samples short of
            // the refreshed edge. The lower bound is limited too, so that it cannot end up to the
            // right of the upper one.
            mvmax.x = (int16_t)std::min((int)mvmax.x, safeX);
            mvmin.x = (int16_t)std::min((int)mvmin.x, safeX);
        }
    }
    if (param->slices > 1 && frameParallel)
    {
        mvmin.y = std::max(mvmin.y, sliceMinY);
        mvmax.y = std::min(mvmax.y, sliceMaxY);
    }
    // -32768 has no positive counterpart in 16 bits; raising the minimum by one keeps its negation
    // representable.
    mvmin.x = std::max(mvmin.x, (int16_t)-32767);
    mvmin.y = std::max(mvmin.y, (int16_t)-32767);

    mvmin = MV((int16_t)(mvmin.x >> 2), (int16_t)(mvmin.y >> 2));
    mvmax = MV((int16_t)(mvmax.x >> 2), (int16_t)(mvmax.y >> 2));
    const int lag = (int)refLagPixels;
    // Both ends are held to the lag. With a lag of 57, a window of rows 60 to 100 becomes the
    // single row 57. The last step also repairs a window whose ends crossed in the slice clamp, so
    // the searcher always receives mvmin.y <= mvmax.y.
    mvmin.y = (int16_t)std::min((int)mvmin.y, lag);
    mvmax.y = (int16_t)std::min((int)mvmax.y, lag);
    mvmax.y = std::max(mvmax.y, mvmin.y);
}

// Fills the signalling bits for list 0, list 1 and both. Shapes outside the two tables use fixed
// costs. In a split P-slice CU only entry 0 matters, since list 1 is never searched there.
// lastMode has to be the direction chosen for the previous PU, in the range 0 to 2.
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

namespace zorv {

namespace {

const int SEARCH_METHOD_SEA = 4;

// The stored analysis decides the references searched (load mode above
// level 1 but not 10, or multi-pass analysis in a reading pass).
bool reusesAnalysis(const zorv_param& p)
{
    return (p.analysisReuseMode == 2 && p.analysisReuseLevel > 1 && p.analysisReuseLevel != 10) ||
           (p.multiPassOptAnalysis && p.statsRead);
}

} // namespace

// Compares against the source loaded by the last setSourcePU, whose luma is laid out with stride
// 64. Chroma is added unweighted.
uint32_t Search::predictionSatd(const PredictionUnit& pu, const Yuv& pred, bool chroma) const
{
    uint32_t satd = (uint32_t)me.satdFn(me.sourcePU.buf[0], 64, pred.getLumaAddr(pu.puAbsPartIdx), (int)pred.size);
    if (chroma)
        for (uint32_t c = 1; c < 3; c++)
            satd += (uint32_t)me.chromaSatdFn(me.sourcePU.buf[c], (int)me.sourcePU.csize,
                                              pred.getChromaAddr(c, pu.puAbsPartIdx), (int)pred.csize);
    return satd;
}

// Searches one reference of one list and offers the result to the mode. It may run on a worker's
// Search while master owns the shared state, so selection bits, held luma and lock come from
// master. The predictor candidates are written without the lock because in a fresh search each job
// has its own list and reference.
void Search::uniSearch(Search& master, Mode& interMode, const PredictionUnit& pu, int puIdx, int list, int ref,
                       UniSearchKind kind)
{
    const CUData& cu = interMode.cu;
    const int numRef = slice->numRefIdx[list];
    // For reference 1 of 3 with 3 selection bits this starts at 3 + 1 + 2 = 6. The vector bits are
    // added after the search.
    uint32_t bits = master.listSelBits[list] + 1 + truncUnaryBits((uint32_t)ref, (uint32_t)numRef);

    // The additional slot is for the low-resolution vector appended to those from getPMV.
    MV candidates[MAX_MVP_SEARCH_CAND + 1];
    MV* amvp = interMode.amvpCandidates[list][ref];
    int numCand = cu.getPMV(interMode.neighbourMvs, (uint32_t)list, (uint32_t)ref, amvp, candidates);
    int mvpIdx = amvp[0] == amvp[1] ? 0 : selectMVP(cu, pu, amvp, list, ref);
    MV mvp = amvp[mvpIdx];

    MotionResult& stored = interMode.bestMotion[puIdx][list];
    // The search starts from mvpIn, which may be the stored vector of an earlier pass. mvp remains
    // one of the two real predictors. The stored vector has to be read here, before the result
    // below overwrites it.
    MV mvpIn = mvp;
    if (kind == UNI_FRESH)
    {
        if (!param->analysisReuseMode)
        {
            MV lowres = getLowresMV(cu, pu, list, ref);
            if (lowres.word)
                candidates[numCand++] = lowres;
        }
    }
    else if (param->multiPassOptAnalysis && param->statsRead && mvpIdx == stored.mvpIdx)
        mvpIn = stored.mv;

    if (param->me == SEARCH_METHOD_SEA)
    {
        // The source's planes address the CU; the PU sits inside it.
        const intptr_t offset = g_zscanToPelX[pu.puAbsPartIdx] +
                                (intptr_t)g_zscanToPelY[pu.puAbsPartIdx] * slice->refRecons[list][ref]->stride;
        for (int k = 0; k < YUV_INTEGRAL_PLANES; k++)
            me.integralPlanes[k] = interMode.fencYuv->integral[list][ref][k] + offset;
    }

    MV mvmin, mvmax, outmv;
    setSearchRange(cu, mvpIn, param->merange, mvmin, mvmax);
    const pixel* srcPlane = param->analyzeSrcPics ? slice->refFrames[list][ref]->fencPic->planeOrigin[0] : nullptr;
    uint32_t satd = (uint32_t)me.motionEstimate(&slice->motionRefs[list][ref], mvmin, mvmax, mvpIn, numCand, candidates,
                                                param->merange, outmv, param->slices, srcPlane);

    bits += BitCost::mvBits(outmv, mvpIn);
    uint32_t mvCost = me.mvCost(outmv);
    // The searcher's result already contains its own vector cost. That part is removed so the
    // vector bits, now included in bits, are not charged twice: a result of 1000 with vector cost
    // 60 leaves 940 plus the cost of all bits.
    uint32_t cost = (satd - mvCost) + rdModel.getCost(bits);

    if (kind == UNI_REUSE_MULTIPASS)
    {
        // The search may have started from a vector that is no predictor, so the other predictor
        // is weighed against mvpIn instead of going through checkBestMVP.
        int diff = (int)BitCost::mvBits(outmv, amvp[1 - mvpIdx]) - (int)BitCost::mvBits(outmv, mvpIn);
        if (diff < 0)
        {
            mvpIdx = 1 - mvpIdx;
            bits = (uint32_t)((int)bits + diff);
            cost = (satd - mvCost) + rdModel.getCost(bits);
        }
        mvp = amvp[mvpIdx];
    }
    else
        mvp = checkBestMVP(amvp, outmv, mvpIdx, bits, cost);

    // Comparison, luma copy and store form one critical section; splitting them could pair one
    // job's vector with another job's samples.
    master.meLock.acquire();
    // Equal costs go to the lower reference index, so the outcome does not depend on which worker
    // finishes first.
    if (cost < stored.cost || (cost == stored.cost && ref < stored.ref))
    {
        // The searcher's prediction is the compensated one when it searched
        // the unweighted reconstruction.
        Search::BestLuma& held = master.bestLuma[list];
        const MotionReference& mref = slice->motionRefs[list][ref];
        const PicYuv* refPic = slice->refRecons[list][ref];
        intptr_t heldStride = 0;
        const pixel* heldLuma = mref.reconPic == refPic && mref.fpelPlane[0] == refPic->planeOrigin[0]
                                    ? me.heldPrediction(outmv, heldStride)
                                    : nullptr;
        // Without usable luma the marker is cleared, otherwise samples of an earlier, beaten
        // search could be taken for the new winner's prediction.
        held.ref = heldLuma ? ref : -1;
        if (heldLuma)
        {
            held.mv = outmv;
            primitives.partition[lumaPartitionMapTable[(pu.width >> 2) - 1][(pu.height >> 2) - 1]].blockcopy_pp(
                held.samples, 64, heldLuma, (int)heldStride);
        }
        stored.mv = outmv;
        stored.mvp = mvp;
        stored.mvpIdx = mvpIdx;
        if (kind == UNI_FRESH)
            stored.ref = ref;
        stored.cost = cost;
        stored.bits = bits;
        stored.mvCost = mvCost;
    }
    master.meLock.release();
}

void Search::singleMotionEstimation(Search& master, Mode& interMode, const PredictionUnit& pu, int puIdx, int list,
                                    int ref)
{
    uniSearch(master, interMode, pu, puIdx, list, ref, UNI_FRESH);
}

void Search::PME::processTasks(int workerThreadId)
{
    master.processPME(*this, workerSearch(master.tld, workerThreadId));
}

// Draws jobs from the group until none are left. The counter is read and advanced only under
// groupLock, so each job is handed out once, and the search itself runs outside that lock.
void Search::processPME(PME& pme, Search& slave)
{
    pme.groupLock.acquire();
    // A peer that arrives too late leaves before paying for the set-up below.
    if (pme.tasksTaken >= pme.taskTotal)
    {
        pme.groupLock.release();
        return;
    }
    int job = pme.tasksTaken++;
    pme.groupLock.release();

    if (&slave != this)
    {
        // The slice must be copied before setLambdaFromQP, which reads it. The master skips this
        // block because predInterSearch has already loaded its source.
        slave.slice = slice;
        slave.frame = frame;
        slave.param = param;
        slave.setLambdaFromQP(pme.mode.cu, rdModel.qp);
        slave.me.setSourcePU(*pme.mode.fencYuv, pme.pu.ctuAddr, pme.pu.cuAbsPartIdx, (int)pme.pu.puAbsPartIdx,
                             pme.pu.width, pme.pu.height, param->me, param->subme, pme.bChromaMC);
    }
    for (;;)
    {
        int list, ref;
        pme.job(job, list, ref);
        slave.singleMotionEstimation(*this, pme.mode, pme.pu, pme.puIdx, list, ref);

        pme.groupLock.acquire();
        if (pme.tasksTaken >= pme.taskTotal)
        {
            pme.groupLock.release();
            return;
        }
        job = pme.tasksTaken++;
        pme.groupLock.release();
    }
}

// Refines the vector the CU already holds for this PU, unlike uniSearch, which starts from a
// predictor. The result goes to outmv only; the CU and the mode's stored motion stay as they were.
void Search::searchMV(Mode& interMode, const PredictionUnit& pu, int list, int ref, MV& outmv)
{
    const CUData& cu = interMode.cu;
    MV mv = cu.mv[list][pu.puAbsPartIdx];
    cu.clipMv(mv);
    MV mvmin, mvmax;
    setSearchRange(cu, mv, param->merange, mvmin, mvmax);
    me.refineMV(&slice->motionRefs[list][ref], mvmin, mvmax, mv, outmv);
}

// Decides the PUs in order, because the second one's neighbours and selection bits depend on what
// the first one wrote to the CU. A zero entry in refMasks places no restriction. When stored
// analysis is reused, bestMotion must already hold the reference indexes, with a negative value
// for an unused list.
void Search::predInterSearch(Mode& interMode, const CUGeom& cuGeom, bool bChromaMC, uint32_t refMasks[2])
{
    CUData& cu = interMode.cu;
    const PartMode partMode = (PartMode)cu.partMode[0];
    const int numPart = partMode == PART_2Nx2N ? 1 : 2;
    const bool isP = slice->isInterP();
    const int numPredDir = isP ? 1 : 2;
    Yuv& tmpPred = depthScratch[cuGeom.depth].tmpPred;
    MergeData merge;
    // mergeEstimation leaves the index alone when all candidates are refused, so it needs a valid
    // one from here.
    merge.dir = merge.index = merge.bits = 0;
    uint32_t lastMode = 0;
    uint32_t total = 0;

    for (int puIdx = 0; puIdx < numPart; puIdx++)
    {
        MotionResult* bestME = interMode.bestMotion[puIdx];
        PredictionUnit pu(cu, cuGeom, puIdx);
        me.setSourcePU(*interMode.fencYuv, pu.ctuAddr, pu.cuAbsPartIdx, (int)pu.puAbsPartIdx, pu.width, pu.height,
                       param->me, param->subme, bChromaMC);

        // An unsplit CU gets no merge trial here; UINT32_MAX can never win the strict comparisons
        // below.
        uint32_t mrgCost = numPart == 1 ? UINT32_MAX : mergeEstimation(cu, cuGeom, pu, puIdx, merge);
        // Only the costs are reset. The reference indexes are still input for the reuse branch,
        // and the branches that search afresh set them to -1 themselves.
        bestME[0].cost = bestME[1].cost = UINT32_MAX;
        bestLuma[0].ref = bestLuma[1].ref = -1;
        getBlkBits(partMode, isP, puIdx, lastMode, listSelBits);
        cu.getNeighbourMV((uint32_t)puIdx, pu.puAbsPartIdx, interMode.neighbourMvs);

        bool doUnidir = true;
        if (reusesAnalysis(*param))
        {
            UniSearchKind kind = param->multiPassOptAnalysis ? UNI_REUSE_MULTIPASS : UNI_REUSE;
            for (int list = 0; list < numPredDir; list++)
                if (bestME[list].ref >= 0)
                {
                    // If neither list has a stored reference, doUnidir stays true and the normal
                    // search runs as a fallback.
                    uniSearch(*this, interMode, pu, puIdx, list, bestME[list].ref, kind);
                    doUnidir = false;
                }
        }
        else if (param->pme)
        {
            PME pme(*this, interMode, cuGeom, pu, puIdx, bChromaMC);
            // The low 16 bits select references of list 0, the high 16 those of list 1. For
            // example, 0x00010003 allows references 0 and 1 of list 0 and reference 0 of list 1.
            uint32_t mask = refMasks[puIdx] ? refMasks[puIdx] : ~0u;
            for (int list = 0; list < numPredDir; list++, mask >>= 16)
                for (int ref = 0; ref < slice->numRefIdx[list]; ref++)
                    if (mask & (1u << ref))
                        pme.jobs.ref[list][pme.jobs.refCnt[list]++] = ref;
            pme.taskTotal = pme.jobs.refCnt[0] + pme.jobs.refCnt[1];
            // Job 0 is counted as taken from the start: this thread runs it itself after the
            // shared loop. Two jobs or fewer are not spread over threads and go to the serial
            // search below.
            pme.tasksTaken = 1;
            if (pme.taskTotal > 2)
            {
                bestME[0].ref = bestME[1].ref = -1;
                ThreadPool* pool = frame->encData->jobProvider->pool;
                pme.bondedPeers += pool->tryBondPeers(pme.taskTotal - 1, ALL_POOL_WORKERS, pme);
                processPME(pme, *this);
                int list = pme.jobs.refCnt[0] ? 0 : 1;
                singleMotionEstimation(*this, interMode, pu, puIdx, list, pme.jobs.ref[list][0]);
                // The peers use pme and bestME, which live in this call's frame and mode, so
                // nothing may be read or left before they are done.
                pme.waitForExit();
                doUnidir = false;
            }
        }
        if (doUnidir)
        {
            bestME[0].ref = bestME[1].ref = -1;
            uint32_t mask = refMasks[puIdx] ? refMasks[puIdx] : ~0u;
            for (int list = 0; list < numPredDir; list++, mask >>= 16)
                for (int ref = 0; ref < slice->numRefIdx[list]; ref++)
                    if (mask & (1u << ref))
                        uniSearch(*this, interMode, pu, puIdx, list, ref, UNI_FRESH);
        }

        // Bidirectional combination of the two lists' best motion.
        MotionResult bidir[2];
        uint32_t bidirCost = UINT32_MAX, bidirBits = 0;
        // Needs a B slice, a split CU that is not 8x8, and a finished search in both lists.
        if (!isP && !(cu.log2Size[0] == 3 && partMode != PART_2Nx2N) && cu.partMode[pu.puAbsPartIdx] != PART_2Nx2N &&
            bestME[0].cost != UINT32_MAX && bestME[1].cost != UINT32_MAX)
        {
            bidir[0] = bestME[0];
            bidir[1] = bestME[1];
            const int shape = lumaPartitionMapTable[(pu.width >> 2) - 1][(pu.height >> 2) - 1];
            const bool chroma = me.useChromaSatd;
            // With chroma, the vectors pass through the CU as scratch and the full compensation is
            // used. Without it, zero vectors are averaged straight from the reference planes and
            // others from two interpolated blocks. The final weight 32 averages both sides
            // equally.
            auto biSatd = [&](const MV& mv0, const MV& mv1, bool zeroFromPlanes) {
                if (chroma)
                {
                    for (int l = 0; l < 2; l++)
                    {
                        cu.mv[l][pu.puAbsPartIdx] = l ? mv1 : mv0;
                        cu.refIndex[l][pu.puAbsPartIdx] = (int8_t)bestME[l].ref;
                    }
                    motionCompensation(cu, pu, tmpPred, true, true);
                    return predictionSatd(pu, tmpPred, true);
                }
                if (zeroFromPlanes)
                {
                    uint32_t part = (uint32_t)pu.cuAbsPartIdx + pu.puAbsPartIdx;
                    const MotionReference& r0 = slice->motionRefs[0][bestME[0].ref];
                    const MotionReference& r1 = slice->motionRefs[1][bestME[1].ref];
                    const PicYuv& pic = *r0.reconPic;
                    intptr_t offset = pic.ctuOffsetY[pu.ctuAddr] + pic.unitOffsetY[part];
                    int stride = slice->motionRefs[0][0].lumaStride;
                    primitives.partition[shape].pixelavg_pp(tmpPred.buf[0], (int)tmpPred.size, r0.fpelPlane[0] + offset,
                                                            stride, r1.fpelPlane[0] + offset, stride, 32);
                }
                else
                {
                    for (int l = 0; l < 2; l++)
                        predInterLumaPixel(pu, depthScratch[cuGeom.depth].bidirPred[l],
                                           *slice->refRecons[l][bestME[l].ref], l ? mv1 : mv0);
                    const Yuv* b = depthScratch[cuGeom.depth].bidirPred;
                    primitives.partition[shape].pixelavg_pp(tmpPred.buf[0], (int)tmpPred.size,
                                                            b[0].getLumaAddr(pu.puAbsPartIdx), (int)b[0].size,
                                                            b[1].getLumaAddr(pu.puAbsPartIdx), (int)b[1].size, 32);
                }
                return (uint32_t)me.satdFn(me.sourcePU.buf[0], 64, tmpPred.buf[0], (int)tmpPred.size);
            };

            // Each list's bits contain its own selection cost, which is exchanged for the
            // bidirectional one. With costs 5, 7 and 7 the value is 7 - 12 = -5, wrapped as
            // unsigned; adding it to 20 + 22 wraps back to the intended 37.
            uint32_t selBits = listSelBits[2] - (listSelBits[0] + listSelBits[1]);
            bidirBits = bestME[0].bits + bestME[1].bits + selBits;
            bidirCost = biSatd(bidir[0].mv, bidir[1].mv, false) + rdModel.getCost(bidirBits);

            // If both vectors are zero already, the trial would repeat the prediction just
            // measured.
            if (bestME[0].mv.word || bestME[1].mv.word)
            {
                MV mvmin, mvmax;
                setSearchRange(cu, MV(), std::max(param->inputWidth, param->inputHeight), mvmin, mvmax);
                mvmax.y = (int16_t)(mvmax.y + 2);
                // setSearchRange answers in full samples, while the predictors tested against this
                // window are in quarter samples.
                mvmin = MV((int16_t)(mvmin.x * 4), (int16_t)(mvmin.y * 4));
                mvmax = MV((int16_t)(mvmax.x * 4), (int16_t)(mvmax.y * 4));
                auto inside = [&](const MV& v) {
                    return v.x >= mvmin.x && v.x <= mvmax.x && v.y >= mvmin.y && v.y <= mvmax.y;
                };
                if (inside(bestME[0].mvp) && inside(bestME[1].mvp))
                {
                    const MV zero;
                    uint32_t satd0 = biSatd(zero, zero, true);
                    // Keeps the reference and selection bits of the list result and exchanges only
                    // the bits of its vector for those of a zero vector.
                    uint32_t bits0 = bestME[0].bits - BitCost::mvBits(bestME[0].mv, bestME[0].mvp) +
                                     BitCost::mvBits(zero, bestME[0].mvp);
                    uint32_t bits1 = bestME[1].bits - BitCost::mvBits(bestME[1].mv, bestME[1].mvp) +
                                     BitCost::mvBits(zero, bestME[1].mvp);
                    uint32_t cost = satd0 + rdModel.getCost(bits0) + rdModel.getCost(bits1);
                    // The indexes are copies, since checkBestMVP may change them and a trial that
                    // loses must leave bestME intact for the choice below.
                    int mvpIdx0 = bestME[0].mvpIdx, mvpIdx1 = bestME[1].mvpIdx;
                    MV mvp0 = checkBestMVP(interMode.amvpCandidates[0][bestME[0].ref], zero, mvpIdx0, bits0, cost);
                    MV mvp1 = checkBestMVP(interMode.amvpCandidates[1][bestME[1].ref], zero, mvpIdx1, bits1, cost);
                    if (cost < bidirCost)
                    {
                        bidir[0].mv = bidir[1].mv = zero;
                        bidir[0].mvp = mvp0;
                        bidir[1].mvp = mvp1;
                        bidir[0].mvpIdx = mvpIdx0;
                        bidir[1].mvpIdx = mvpIdx1;
                        bidirCost = cost;
                        bidirBits = bits0 + bits1 + selBits;
                    }
                }
            }
        }

        // The choice: strict comparisons, merge first, then bi, then list 0.
        const uint32_t cost0 = bestME[0].cost, cost1 = bestME[1].cost;
        const uint32_t part = pu.puAbsPartIdx;
        // On a tie merge loses, because it has to be strictly cheaper than each alternative. A
        // merge win leaves lastMode unchanged, so the next PU's selection bits follow the last
        // direction that was not merged.
        if (mrgCost < bidirCost && mrgCost < cost0 && mrgCost < cost1)
        {
            cu.mergeFlag[part] = 1;
            cu.mvpIndex[0][part] = (uint8_t)merge.index;
            cu.setPUInterDir((uint8_t)merge.dir, part, (uint32_t)puIdx);
            for (int l = 0; l < 2; l++)
            {
                cu.setPUMv(l, merge.mvField[l].mv, (int)part, puIdx);
                cu.setPURefIdx(l, (int8_t)merge.mvField[l].refIdx, (int)part, puIdx);
            }
            total += merge.bits;
        }
        else
        {
            const MotionResult* chosen[2] = { nullptr, nullptr };
            uint8_t dir;
            if (bidirCost < cost0 && bidirCost < cost1)
            {
                lastMode = 2;
                dir = 3;
                chosen[0] = &bidir[0];
                chosen[1] = &bidir[1];
                total += bidirBits;
            }
            else if (cost0 <= cost1)
            {
                lastMode = 0;
                dir = 1;
                chosen[0] = &bestME[0];
                total += bestME[0].bits;
            }
            else
            {
                lastMode = 1;
                dir = 2;
                chosen[1] = &bestME[1];
                total += bestME[1].bits;
            }
            cu.mergeFlag[part] = 0;
            cu.setPUInterDir(dir, part, (uint32_t)puIdx);
            for (int l = 0; l < 2; l++)
            {
                const MotionResult* r = chosen[l];
                // The list not used gets a zero vector and reference -1, overwriting what the
                // merge and bidirectional trials left in the CU.
                cu.setPUMv(l, r ? r->mv : MV(), (int)part, puIdx);
                cu.setPURefIdx(l, (int8_t)(r ? bestME[l].ref : -1), (int)part, puIdx);
                if (r)
                {
                    // The difference is taken from the predictor that mvpIndex names, so both must
                    // come from the same result.
                    cu.mvd[l][part] = MV((int16_t)(r->mv.x - r->mvp.x), (int16_t)(r->mv.y - r->mvp.y));
                    cu.mvpIndex[l][part] = (uint8_t)r->mvpIdx;
                }
            }
        }
        // A uni-directional choice takes the luma its search formed.
        const int8_t* refIdx[2] = { cu.refIndex[0], cu.refIndex[1] };
        // Gives the only list in use, or -1 when both are. A merge candidate with one list
        // qualifies as well, provided its motion matches the held search.
        const int uniList = refIdx[1][part] < 0 ? 0 : refIdx[0][part] < 0 ? 1 : -1;
        bool lumaHeld = false;
        if (uniList >= 0 && bestLuma[uniList].ref == refIdx[uniList][part] &&
            bestLuma[uniList].mv == cu.mv[uniList][part] &&
            predictsUnweighted(*slice, uniList, refIdx[uniList][part], bChromaMC))
        {
            // The held samples belong to the unclipped vector, so they are used only if clipping
            // would leave it unchanged.
            MV clipped = cu.mv[uniList][part];
            cu.clipMv(clipped);
            lumaHeld = clipped == cu.mv[uniList][part];
        }
        if (lumaHeld)
            primitives.partition[lumaPartitionMapTable[(pu.width >> 2) - 1][(pu.height >> 2) - 1]].blockcopy_pp(
                interMode.predYuv.getLumaAddr(part), (int)interMode.predYuv.size, bestLuma[uniList].samples, 64);
        // With the luma copied, only the chroma part may still be compensated; the flag keeps the
        // luma from being formed a second time.
        motionCompensation(cu, pu, interMode.predYuv, !lumaHeld, bChromaMC);
    }
    // Adds to the bits the mode already carries, so the caller has to clear them before a fresh
    // evaluation.
    interMode.sa8dBits += total;
}

} // namespace zorv
