/*
 * Turns a residual block into quantised levels and levels back into a residual, and measures the
 * SSIM-weighted error of a reconstruction. A CU starts with setQPforQuant, which selects the
 * noise-reduction record, the RDOQ level and each plane's quantiser parameters; transformNxN and
 * invtransformNxN then work from that state. The forward path leaves its coefficients in
 * resiDctCoeff, where sign hiding still reads them, and the inverse path overwrites the same
 * buffer with dequantised values, so one object handles one block at a time. Source transforms for
 * the psycho-visual term are kept per CTU until setDctSource forgets them.
 */
#include "zorv/encoder/quant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zorv/zorv.h"
#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/cudata.h"
#include "zorv/common/framedata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/scantables.h"
#include "zorv/common/slice.h"
#include "zorv/common/yuv.h"

namespace zorv {

namespace {

enum { QUANT_SHIFT = 14 };

// Falls as the block grows: 5 for 4x4, 2 for 32x32. Transform skip applies the same shift by hand,
// so both paths reach the quantiser at one scale.
inline int transformShiftOf(uint32_t log2TrSize) { return 7 - (int)log2TrSize; }

// Eight coefficients in one vector of the compiler's, so that the extremes
// of a block's sixteen lanes stay in registers across it.
typedef int16_t CoefLanes __attribute__((vector_size(16)));

// Whether count (a multiple of 16) coefficients all lie within -limit..limit.
inline bool withinMagnitude(const int16_t* coef, int count, int16_t limit)
{
    // Starting both extremes at 0 is harmless because limit is never negative. Tracking them apart
    // avoids taking |-32768|, which int16 cannot hold; that value counts as outside even for limit
    // 32767.
    CoefLanes largest[2] = {}, smallest[2] = {};
    for (int i = 0; i < count; i += 16)
        for (int h = 0; h < 2; h++)
        {
            CoefLanes v;
            // memcpy lets coef have any alignment.
            memcpy(&v, coef + i + 8 * h, sizeof(v));
            largest[h] = v > largest[h] ? v : largest[h];
            smallest[h] = v < smallest[h] ? v : smallest[h];
        }
    // Each comparison sets a failing lane to all ones, so one non-zero word below means some
    // coefficient exceeded the limit.
    const CoefLanes outside = (largest[0] > limit) | (largest[1] > limit) | (smallest[0] < (int16_t)-limit) |
                              (smallest[1] < (int16_t)-limit);
    uint32_t words[4];
    memcpy(words, &outside, sizeof(words));
    return !(words[0] | words[1] | words[2] | words[3]);
}

} // namespace

Quant::Quant()
    : scalingList(nullptr), entropyCoder(nullptr), rdoqLevel(0), psyRdoqScale(0), resiDctCoeff(nullptr),
      fencDctCoeff(nullptr), fencShortBuf(nullptr), nr(nullptr), frameNr(nullptr), dctSource(nullptr),
      sourceDct{}, sourceDctFormed{}
{
    for (QuantQp& q : quantQp)
    {
        q.rem = q.per = 0;
        // No real QP equals this, so the first setQPforQuant fills the entry instead of taking the
        // zeros for a cached result.
        q.qp = INT_MAX;
        q.lambda2 = 0;
        q.lambda = 0;
    }
}

Quant::~Quant()
{
    zorv_free(frameNr);
    // This also releases fencDctCoeff and sourceDct, which point into the same allocation and must
    // not be freed themselves.
    zorv_free(resiDctCoeff);
    zorv_free(fencShortBuf);
}

bool Quant::init(double psyScale, const ScalingList& lists, Entropy& entropy)
{
    entropyCoder = &entropy;
    scalingList = &lists;
    // Truncates to 8.8 fixed point: 1.0 becomes 256, and a positive scale below 1/256 becomes 0,
    // which turns the psycho-visual term and its kept transforms off.
    psyRdoqScale = (int32_t)(psyScale * 256.0);
    // With psycho-visual RDOQ the kept source transforms follow: a 64x64
    // CTU's worth per TU size.
    const size_t kept = psyRdoqScale ? 4 * CTU_COEFFS : 0;
    // Layout: 1024 residual coefficients, 1024 for the current block's source transform, then, if
    // kept, four runs of 4096, one per TU size.
    resiDctCoeff = (int16_t*)zorv_malloc((2 * MAX_TR_COEFFS + kept) * sizeof(int16_t));
    fencDctCoeff = resiDctCoeff ? resiDctCoeff + MAX_TR_COEFFS : nullptr;
    for (int i = 0; i < 4; i++)
        sourceDct[i] = resiDctCoeff && kept ? resiDctCoeff + 2 * MAX_TR_COEFFS + i * CTU_COEFFS : nullptr;
    fencShortBuf = (int16_t*)zorv_malloc(MAX_TR_COEFFS * sizeof(int16_t));
    return resiDctCoeff && fencShortBuf;
}

void Quant::setDctSource(const Yuv* ctuSource)
{
    // Without the kept buffers the source stays null, so transformNxN never indexes a null
    // sourceDct.
    dctSource = sourceDct[0] ? ctuSource : nullptr;
    // The bits must be cleared for every CTU, even with an unchanged pointer, or transforms of the
    // previous CTU's samples would be reused.
    memset(sourceDctFormed, 0, sizeof(sourceDctFormed));
}

bool Quant::allocNoiseReduction(const zorv_param& param)
{
    // Without frame threads there is still one record. setQPforQuant indexes the array by
    // frameEncoderId, which must stay below this count.
    const uint32_t count = param.frameThreads > 0 ? (uint32_t)param.frameThreads : 1;
    frameNr = (NoiseReduction*)zorv_malloc(count * (uint32_t)sizeof(NoiseReduction));
    if (!frameNr)
        return false;
    // Zeroing also leaves offsetsInUse null, so nothing is denoised until a frame sets it.
    memset(frameNr, 0, count * sizeof(NoiseReduction));
    return true;
}

void Quant::setQpParam(QuantQp& q, int qp)
{
    // The remainder selects a multiplier and the quotient adds to the shift, so the step doubles
    // every 6 QPs: QP 37 gives rem 1, per 6.
    q.rem = qp % 6;
    q.per = qp / 6;
    q.qp = qp;
    q.lambda2 = (int64_t)((long double)zorv_lambda2_tab[qp] * 256 + 0.5);
    q.lambda = (int32_t)((long double)zorv_lambda_tab[qp] * 256 + 0.5);
}

void Quant::setChromaQP(int qpin, TextType ttype, int chromaFormat)
{
    // Limits the index to 0..57 before any table lookup.
    int qp = qpin < 0 ? 0 : qpin > 56 ? 57 : qpin;
    if (qp >= 30)
        qp = chromaFormat == 1 ? g_chromaScale[qp] : (qp < 51 ? qp : 51);
    // Compared after the mapping, because the cache holds the mapped QP.
    if (qp != quantQp[ttype].qp)
        setQpParam(quantQp[ttype], qp);
}

// Must run before the CU's blocks are transformed or dequantised. Entries whose QP is unchanged
// keep their lambdas, which spares the long double arithmetic.
void Quant::setQPforQuant(const CUData& cu, int qp)
{
    const FrameData& fd = *cu.frameData;
    nr = frameNr ? &frameNr[fd.frameEncoderId] : nullptr;
    if (qp != quantQp[TEXT_LUMA].qp)
        setQpParam(quantQp[TEXT_LUMA], qp);
    rdoqLevel = fd.param->rdoqLevel;
    // Monochrome has no chroma planes; their entries keep whatever they held.
    if (cu.chromaFormat == 0)
        return;
    const Slice& slice = *cu.slice;
    const int csp = (int)cu.chromaFormat;
    setChromaQP(qp + slice.pps->cbQpOffset + slice.chromaQpOffset[0], TEXT_CHROMA_U, csp);
    setChromaQP(qp + slice.pps->crQpOffset + slice.chromaQpOffset[1], TEXT_CHROMA_V, csp);
}

bool Quant::quantisesToNothing(const int16_t* coef, int count, int32_t multiplier, int qbits, int add)
{
    // The largest |c| with |c| m + add < 2^qbits; above 32767 every int16
    // but -32768 qualifies, which is then quantised as any other block.
    const uint32_t largestZero = (((uint32_t)1 << qbits) - (uint32_t)add - 1) / (uint32_t)multiplier;
    return withinMagnitude(coef, count, (int16_t)std::min(largestZero, 32767u));
}

uint32_t Quant::transformNxN(const CUData& cu, const uint8_t* fenc, uint32_t fencStride, const int16_t* residual,
                             uint32_t resiStride, int16_t* coeff, uint32_t log2TrSize, TextType ttype,
                             uint32_t absPartIdx, bool useTransformSkip)
{
    const uint32_t sizeIdx = log2TrSize - 2;
    const BlockPrimitives& block = primitives.block[sizeIdx];
    // Lossless levels are the residual itself, with no transform or quantiser; the inverse copies
    // them straight back.
    if (cu.losslessFlag[0])
        return block.copy_count(coeff, residual, (int)resiStride);

    const bool isLuma = ttype == TEXT_LUMA;
    const bool isIntra = cu.isIntra(absPartIdx);
    // Transform skip is excluded because fencDctCoeff is filled only on the transform path; it
    // would still hold another block's data.
    const bool usePsy = psyRdoqScale && isLuma && !useTransformSkip;
    const int transformShift = transformShiftOf(log2TrSize);
    const uint32_t trSize = 1u << log2TrSize;
    const int numCoeff = 1 << (log2TrSize * 2);

    if (useTransformSkip)
        block.cpy2Dto1D_shl(resiDctCoeff, residual, (int)resiStride, transformShift);
    else
    {
        // invtransformNxN must choose the DST under the same condition, or the two transforms
        // would not match.
        if (!sizeIdx && isLuma && isIntra)
            primitives.dst4(residual, resiDctCoeff, (int)resiStride);
        else
            block.dct(residual, resiDctCoeff, (int)resiStride);

        // The source always takes the DCT, also where the residual took the DST.
        if (usePsy && dctSource)
        {
            // TUs lie on the grid of their size within the CTU.
            const uint32_t part = cu.ctuPartIdx + absPartIdx;
            const uint32_t x = g_zscanToPelX[part], y = g_zscanToPelY[part];
            // Raster index among blocks of this size: an 8x8 TU at x 24, y 16 gives 2 * 8 + 3 =
            // 19, so bit 19 of word 0 and coefficients from 19 * 64 = 1216.
            const uint32_t k = (y >> log2TrSize) * (64u >> log2TrSize) + (x >> log2TrSize);
            uint64_t& formed = sourceDctFormed[sizeIdx][k >> 6];
            int16_t* const kept = sourceDct[sizeIdx] + ((size_t)k << (2 * log2TrSize));
            if (!(formed >> (k & 63) & 1))
            {
                block.blockcopy_ps(fencShortBuf, (int)trSize, dctSource->buf[0] + y * dctSource->size + x,
                                   (int)dctSource->size);
                block.dct(fencShortBuf, kept, (int)trSize);
                formed |= 1ull << (k & 63);
            }
            // Either branch leaves the source transform in fencDctCoeff, so RDOQ need not know
            // whether it was kept.
            memcpy(fencDctCoeff, kept, sizeof(int16_t) * (size_t)numCoeff);
        }
        else if (usePsy)
        {
            block.blockcopy_ps(fencShortBuf, (int)trSize, fenc, (int)fencStride);
            block.dct(fencShortBuf, fencDctCoeff, (int)trSize);
        }

        if (nr && nr->offsetsInUse)
        {
            // An inter chroma 8x8 block, for example, falls in category 1 + 4 + 8 = 13.
            const int cat = (int)sizeIdx + (isLuma ? 0 : 4) + (isIntra ? 0 : 8);
            primitives.denoiseDct(resiDctCoeff, nr->sumsInUse[cat], nr->offsetsInUse[cat], numCoeff);
            nr->countsInUse[cat]++;
        }
    }

    // RDOQ does its own sign hiding, so everything below serves plain quantisation only.
    if (rdoqLevel)
        return (this->*rdoQuant_func[sizeIdx])(cu, coeff, ttype, absPartIdx, usePsy);

    const int listType = (int)ttype + (isIntra ? 0 : 3);
    const QuantQp& q = quantQp[ttype];
    const int32_t* quantCoeff = scalingList->quantMultiplier[sizeIdx][listType][q.rem];
    const int qbits = QUANT_SHIFT + q.per + transformShift;
    const int add = (cu.slice->sliceType == I_SLICE ? 171 : 85) << (qbits - 9);
    // Most blocks of a search quantise to nothing; with a flat list one pass
    // over the magnitudes tells, before the quantiser forms every remainder
    // (a 4x4 block is quantised as quickly).
    if (!scalingList->enabled && numCoeff >= 64 &&
        quantisesToNothing(resiDctCoeff, numCoeff, quantCoeff[0], qbits, add))
    {
        memset(coeff, 0, (size_t)numCoeff * sizeof(int16_t));
        return 0;
    }
    int32_t deltaU[MAX_TR_COEFFS];
    const uint32_t numSig = primitives.quant(resiDctCoeff, quantCoeff, deltaU, coeff, qbits, add, numCoeff);
    // A single level can never span the distance that hiding requires.
    if (numSig >= 2 && cu.slice->pps->signDataHidingEnabled)
    {
        TUEntropyCodingParameters codeParams;
        cu.getTUEntropyCodingParameters(codeParams, absPartIdx, log2TrSize, isLuma);
        return signBitHidingHDQ(coeff, deltaU, numSig, codeParams, log2TrSize);
    }
    return numSig;
}

// Needs resiDctCoeff as transformNxN left it, since the coefficients give the sign of changed
// levels; it must therefore run before the inverse transform.
uint32_t Quant::signBitHidingHDQ(int16_t* coeff, int32_t* deltaU, uint32_t numSig,
                                 const TUEntropyCodingParameters& codeParams, uint32_t log2TrSize)
{
    const uint32_t trSize = 1u << log2TrSize;
    const uint16_t* scan = codeParams.scan;
    uint16_t coeffSign[64];
    uint16_t coeffFlag[64];
    uint8_t coeffNum[64];
    const int lastScanPos = primitives.scanPosLast(scan, coeff, coeffSign, coeffFlag, coeffNum, (int)numSig,
                                                   g_scanOrder[codeParams.scanType][0], (int)trSize);
    const int lastCG = lastScanPos >> 4;
    // Bit 15 - n of every group now stands for its scan position n.
    coeffFlag[lastCG] = (uint16_t)(coeffFlag[lastCG] << (15 - (lastScanPos & 15)));

    for (int cg = lastCG; cg >= 0; cg--)
    {
        // Also keeps zero flags away from the bit scans below, whose result for 0 is undefined.
        if (!coeffNum[cg])
            continue;
        const uint32_t flags = coeffFlag[cg];
        const int cgStart = cg << 4;
        // Flags 0x4100 have bits 14 and 8 set, giving firstNZ 1 and lastNZ 7; the distance of 6 is
        // enough to hide a sign.
        const int firstNZ = 15 - (31 - __builtin_clz(flags));
        const int lastNZ = 15 - __builtin_ctz(flags);
        if (lastNZ - firstNZ < 4)
            continue;

        const int signBit = coeff[scan[cgStart + firstNZ]] < 0;
        int absSum = 0;
        for (int n = firstNZ; n <= lastNZ; n++)
            absSum += abs(coeff[scan[cgStart + n]]);
        // An even sum means a positive first level, an odd one a negative. Levels 2, 0, 0, 0, -1
        // sum to 3 with a positive first level, so one of them must change.
        if ((absSum & 1) == signBit)
            continue;

        // A candidate always turns up: the level at lastNZ is non-zero and is not the first, so no
        // rule below excludes it.
        int64_t minCost = INT64_MAX;
        int finalChange = 0;
        uint32_t minPos = 0;
        // In the last group the search starts at its last level, since a new level beyond it would
        // move the block's last coded position. Other groups offer all 16 positions.
        for (int n = cg == lastCG ? lastNZ : 15; n >= 0; n--)
        {
            const uint32_t blkPos = scan[cgStart + n];
            int64_t cost;
            int change;
            if (coeff[blkPos])
            {
                // A positive remainder means the coefficient lies above its level, so raising
                // brings it closer; otherwise lowering does. The larger the remainder, the lower
                // the cost: -60 (lower) beats 40 (raise).
                if (deltaU[blkPos] > 0)
                {
                    cost = -(int64_t)deltaU[blkPos];
                    change = 1;
                }
                else if (n == firstNZ && abs(coeff[blkPos]) == 1)
                    continue;   // lowering it would move the first non-zero level
                else
                {
                    cost = deltaU[blkPos];
                    change = -1;
                }
            }
            else
            {
                // A new level before the first takes the residual's sign and
                // becomes the first: only one of the hidden sign qualifies.
                if (n < firstNZ && (resiDctCoeff[blkPos] < 0) != signBit)
                    continue;
                cost = -(int64_t)deltaU[blkPos];
                change = 1;
            }
            // On a tie the higher scan position wins, as the loop runs downwards.
            if (cost < minCost)
            {
                minCost = cost;
                finalChange = change;
                minPos = blkPos;
            }
        }

        applySignHidingChange(coeff, minPos, finalChange, coeff[minPos] == 32767 || coeff[minPos] == -32768, numSig);
    }
    return numSig;
}

void Quant::applySignHidingChange(int16_t* coeff, uint32_t pos, int change, bool atLimit, uint32_t& numSig) const
{
    const int32_t level = coeff[pos];
    // Raising would overflow int16; one step down flips the parity just as well.
    if (atLimit)
        change = -1;
    if (!level)
        numSig++;
    else if (change == -1 && abs(level) == 1)
        numSig--;
    // A level shares its coefficient's sign, so the change acts on the magnitude: coefficient -500
    // at level -2 with change +1 gives -3. A zero coefficient counts as positive.
    coeff[pos] = (int16_t)(resiDctCoeff[pos] >= 0 ? level + change : level - change);
}

// Relies on the plane's quantQp still being that of the forward pass, and on numSig being exact,
// because the DC shortcut trusts it.
void Quant::invtransformNxN(const CUData& cu, int16_t* residual, uint32_t resiStride, const int16_t* coeff,
                            uint32_t log2TrSize, TextType ttype, bool bIntra, bool useTransformSkip, uint32_t numSig)
{
    const uint32_t sizeIdx = log2TrSize - 2;
    const BlockPrimitives& block = primitives.block[sizeIdx];
    if (cu.losslessFlag[0])
    {
        block.cpy1Dto2D_shl(residual, coeff, (int)resiStride, 0);
        return;
    }

    const QuantQp& q = quantQp[ttype];
    const int numCoeff = 1 << (log2TrSize * 2);
    // Runs from 1 for 4x4 to 4 for 32x32, balancing the size-dependent shift of the forward
    // transform.
    const int shift = (int)log2TrSize - 1;
    if (scalingList->enabled)
    {
        const int listType = (int)ttype + (bIntra ? 0 : 3);
        primitives.dequant_scaling(coeff, scalingList->dequantMultiplier[sizeIdx][listType][q.rem], resiDctCoeff,
                                   numCoeff, q.per, shift);
    }
    else
        primitives.dequant_normal(coeff, resiDctCoeff, numCoeff, ScalingList::s_invQuantScales[q.rem] << q.per,
                                  shift);

    if (useTransformSkip)
        block.cpy1Dto2D_shr(residual, resiDctCoeff, (int)resiStride, transformShiftOf(log2TrSize));
    else if (!sizeIdx && ttype == TEXT_LUMA && bIntra)
        primitives.idst4(resiDctCoeff, residual, (int)resiStride);
    else if (numSig == 1 && coeff[0])
    {
        // Both passes of the inverse transform of a lone DC, in closed form.
        const int dc = ((((resiDctCoeff[0] + 1) >> 1) * 8) + 256) >> 9;
        block.blockfill_s(residual, (int)resiStride, (int16_t)dc);
    }
    else
        block.idct(resiDctCoeff, residual, (int)resiStride);
}

// The top-left sample of each 4x4 square stands for the DC part and the other 15 for the AC part;
// no transform is taken.
uint64_t Quant::ssimDistortion(const CUData& cu, const uint8_t* fenc, uint32_t fStride, const uint8_t* recon,
                               intptr_t rStride, uint32_t log2TrSize, TextType ttype, uint32_t absPartIdx) const
{
    const uint32_t n = 1u << log2TrSize;
    uint64_t ssAll = 0, ssDc = 0, sqAll = 0, sqDc = 0;
    for (uint32_t y = 0; y < n; y++)
        for (uint32_t x = 0; x < n; x++)
        {
            const int64_t d = (int64_t)fenc[y * fStride + x] - recon[(intptr_t)y * rStride + x];
            const uint64_t dd = (uint64_t)(d * d);
            const uint64_t ss = (uint64_t)fenc[y * fStride + x] * fenc[y * fStride + x];
            ssAll += dd;
            sqAll += ss;
            if (!(x & 3) && !(y & 3))
            {
                ssDc += dd;
                sqDc += ss;
            }
        }
    const uint64_t ssAc = ssAll - ssDc;
    const uint64_t dc = sqDc, ac = sqAll - sqDc;
    const uint64_t blocks = (uint64_t)(n / 4) * (n / 4);
    // The constant term comes to 16 * 416 = 6656 per 4x4 square at any size, so an all-zero source
    // cannot cause a division by zero.
    const uint64_t dcNum = (2 * dc + (uint64_t)n * n * 416) / blocks;
    const int qp = cu.qp[absPartIdx];
    // At QP 40 this is 1.2 times ac, and the next line adds ac again, making 2.2 * ac plus the
    // constant.
    const uint64_t scaled = (uint64_t)((long double)ac + (long double)ac * (long double)(qp * 0.005));
    const uint64_t acNum = (scaled + ac + 235963) / blocks;
    // Multiplying before dividing keeps precision that small errors would otherwise lose to
    // integer division.
    return ssAc * cu.ssimAcNorm[ttype] / acNum + ssDc * cu.ssimDcNorm[ttype] / dcNum;
}

} // namespace zorv
