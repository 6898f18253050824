/*
 * Carries the CABAC coder through reset, flush, binarisation, state copying and tabulating of
 * context costs. A coder needs resetEntropy, or copyFrom an initialised coder, before its first
 * bin. The binarisers hand their bins to encodeBin and encodeBinsEP, which either move low and
 * range or add to fracBits, so the same calls serve writing and counting. The est methods just
 * read contextState, while finish needs a bitTarget.
 */
#include "zorv/encoder/entropy.h"

#include <cstring>

#include "zorv/common/slice.h"

namespace zorv {

namespace {

// The prefix beyond which coeff_abs_level_remaining switches from
// Golomb-Rice to Exp-Golomb.
const uint32_t COEF_REMAIN_BIN_REDUCTION = 3;

// The low bit of a state is its more probable symbol, so the XOR gives an even index when bin
// matches it and an odd one when it does not.
inline uint32_t cost(const uint8_t* contexts, uint32_t ctx, uint32_t bin)
{
    return g_entropyBits[contexts[ctx] ^ bin];
}

} // namespace

const uint8_t g_lastCoeffTable[32] = {
    0x00, 0x01, 0x02, 0x03, 0x14, 0x14, 0x15, 0x15,
    0x26, 0x26, 0x26, 0x26, 0x27, 0x27, 0x27, 0x27,
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38,
    0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39, 0x39
};

Entropy::Entropy()
{
    bitTarget = nullptr;
    fracBits = 0;
    ctuMeanQp = 0.0;
}

void Entropy::resetEntropy(int sliceType, int sliceQp)
{
    initContextStates(contextState, sliceType, sliceQp);
    start();
}

void Entropy::resetEntropy(const Slice& slice)
{
    resetEntropy(slice.sliceType, slice.sliceQp);
}

void Entropy::resetBits()
{
    low = 0;
    bitsLeft = -12;
    bufferedByteCount = 0;
    bufferedByte = 0xFF;
    fracBits &= 32767;
    if (bitTarget)
        bitTarget->resetBits();
}

void Entropy::finish()
{
    // Tests for a carry just above the payload of low. With bitsLeft at -3 that is bit 18, and the
    // final write sends the 10 bits 8 to 17, so the carry has to be subtracted first.
    if (low >> (21 + bitsLeft))
    {
        // The pending carry turns the held-back byte up and its 0xFF run to 0.
        if (bufferedByteCount > 0)
            bitTarget->writeByte(bufferedByte + 1);
        for (int32_t i = 1; i < bufferedByteCount; i++)
            bitTarget->writeByte(0x00);
        low -= 1u << (21 + bitsLeft);
    }
    else
    {
        if (bufferedByteCount > 0)
            bitTarget->writeByte(bufferedByte);
        for (int32_t i = 1; i < bufferedByteCount; i++)
            bitTarget->writeByte(0xFF);
    }
    bitTarget->write(low >> 8, 13 + bitsLeft);
}

void Entropy::writeUnaryMaxSymbol(uint32_t symbol, uint8_t* ctx, int offset, uint32_t maxSymbol)
{
    encodeBin(symbol ? 1 : 0, ctx[0]);
    if (!symbol)
        return;

    // Must be read before the loop counts symbol down. With maxSymbol 4, symbol 2 gives 1, 1, 0
    // and symbol 4 gives four ones.
    bool codeLast = symbol < maxSymbol;
    while (--symbol)
        encodeBin(1, ctx[offset]);
    if (codeLast)
        encodeBin(0, ctx[offset]);
}

// Each prefix one takes off 1 << count values and doubles the next group. Symbol 5 with count 1
// becomes 3 with count 2, so the bins are 10 then 11. Both parts go out in one call and together
// have to fit in 32 bins.
void Entropy::writeEpExGolomb(uint32_t symbol, uint32_t count)
{
    uint32_t bins = 0;
    int numBins = 0;

    while (symbol >= (1u << count))
    {
        bins = 2 * bins + 1;
        numBins++;
        symbol -= 1u << count;
        count++;
    }
    bins = 2 * bins;
    numBins++;

    bins = (bins << count) | symbol;
    numBins += count;

    encodeBinsEP(bins, numBins);
}

// With absGoRice 1, codeNumber 5 has quotient 2 and sends 110 then 1. codeNumber 9 has quotient 4,
// which leaves 1 after the reduction and prefixLength 1, so 11110 is followed by the two bins 01.
void Entropy::writeCoefRemainExGolomb(uint32_t codeNumber, uint32_t absGoRice)
{
    uint32_t codeRemain = codeNumber & ((1u << absGoRice) - 1);
    uint32_t length = codeNumber >> absGoRice;

    if (length < COEF_REMAIN_BIN_REDUCTION)
        encodeBinsEP((((1u << (length + 1)) - 2) << absGoRice) + codeRemain, length + 1 + absGoRice);
    else
    {
        length -= COEF_REMAIN_BIN_REDUCTION;
        uint32_t prefixLength = 31 - (uint32_t)__builtin_clz(length + 1);
        length -= (1u << prefixLength) - 1;
        uint32_t prefixBins = COEF_REMAIN_BIN_REDUCTION + prefixLength + 1;
        encodeBinsEP((1u << prefixBins) - 2, prefixBins);
        encodeBinsEP((length << absGoRice) + codeRemain, prefixLength + absGoRice);
    }
}

// bitTarget stays the destination's own, so a counting coder that takes over a writing coder's
// state goes on counting.
void Entropy::copyState(const Entropy& other)
{
    low = other.low;
    range = other.range;
    bitsLeft = other.bitsLeft;
    bufferedByte = other.bufferedByte;
    bufferedByteCount = other.bufferedByteCount;
    fracBits = other.fracBits;
}

void Entropy::copyFrom(const Entropy& src)
{
    copyState(src);
    copyContextsFrom(src);
}

void Entropy::copyContextsFrom(const Entropy& src)
{
    memcpy(contextState, src.contextState, sizeof(contextState));
}

// codeIntraDirLumaAng adapts this one context, its other bins being bypass, so restoring it and
// fracBits is enough for a counting coder to price another luma mode from the same start.
void Entropy::loadIntraDirModeLuma(const Entropy& src)
{
    fracBits = src.fracBits;
    contextState[CTX_INTRA_PRED_MODE] = src.contextState[CTX_INTRA_PRED_MODE];
}

// Apart from the cbf costs, luma and chroma fill the same entries from index 0, so the table has
// to be refilled when the plane type or block size changes.
void Entropy::estBit(EstBitsSbac& est, uint32_t log2TrSize, bool bIsLuma) const
{
    estCBFBit(est);
    estSignificantCoeffGroupMapBit(est, bIsLuma);
    estSignificantMapBit(est, log2TrSize, bIsLuma);
    estSignificantCoefficientsBit(est, bIsLuma);
}

void Entropy::estCBFBit(EstBitsSbac& est) const
{
    for (uint32_t i = 0; i < 7; i++)
        for (uint32_t bin = 0; bin < 2; bin++)
            est.cbfBits[i][bin] = cost(contextState, CTX_QT_CBF + i, bin);

    for (uint32_t bin = 0; bin < 2; bin++)
        est.rootCbfBits[bin] = cost(contextState, CTX_QT_ROOT_CBF, bin);
}

void Entropy::estSignificantCoeffGroupMapBit(EstBitsSbac& est, bool bIsLuma) const
{
    uint32_t base = CTX_SIG_CG_FLAG + (bIsLuma ? 0 : 2);
    for (uint32_t ctxInc = 0; ctxInc < 2; ctxInc++)
        for (uint32_t bin = 0; bin < 2; bin++)
            est.codedSubBlockBits[ctxInc][bin] = cost(contextState, base + ctxInc, bin);
}

void Entropy::estSignificantMapBit(EstBitsSbac& est, uint32_t log2TrSize, bool bIsLuma) const
{
    // Only the increments this block size can use are filled: the residual
    // writer never reaches the others for it.
    uint32_t sigBase = CTX_SIG_FLAG + (bIsLuma ? 0 : NUM_SIG_FLAG_CTX_LUMA);
    uint32_t firstInc, lastInc;
    if (log2TrSize == 2)
        firstInc = 1, lastInc = 8;
    else if (log2TrSize == 3)
        firstInc = 9, lastInc = bIsLuma ? 20 : 11;
    else
        firstInc = bIsLuma ? 21 : 12, lastInc = bIsLuma ? 26 : 14;

    for (uint32_t bin = 0; bin < 2; bin++)
    {
        est.sigFlagBits[bin][0] = cost(contextState, sigBase, bin);
        for (uint32_t inc = firstInc; inc <= lastInc; inc++)
            est.sigFlagBits[bin][inc] = cost(contextState, sigBase + inc, bin);
    }

    uint32_t ctxOffset, ctxShift;
    lastSigCoeffContext(bIsLuma, log2TrSize, ctxOffset, ctxShift);

    uint32_t maxPrefix = 2 * log2TrSize - 1;
    const uint32_t lastBase[2] = { CTX_LAST_X, CTX_LAST_Y };
    for (uint32_t xy = 0; xy < 2; xy++)
    {
        uint32_t ctxBase = lastBase[xy] + ctxOffset;
        // Cost of the leading ones so far. Luma 8x8 has ctxShift 1, so prefix 2 costs two ones in
        // the first context plus a zero in the second.
        uint32_t ones = 0;
        for (uint32_t prefix = 0; prefix < maxPrefix; prefix++)
        {
            uint32_t ctx = ctxBase + (prefix >> ctxShift);
            est.lastPrefixBits[xy][prefix] = ones + cost(contextState, ctx, 0);
            ones += cost(contextState, ctx, 1);
        }
        // The largest prefix has no terminating zero.
        est.lastPrefixBits[xy][maxPrefix] = ones;
    }
}

void Entropy::estSignificantCoefficientsBit(EstBitsSbac& est, bool bIsLuma) const
{
    uint32_t oneBase = CTX_ONE_FLAG + (bIsLuma ? 0 : NUM_ONE_FLAG_CTX_LUMA);
    uint32_t absBase = CTX_ABS_FLAG + (bIsLuma ? 0 : NUM_ABS_FLAG_CTX_LUMA);
    uint32_t numOne = bIsLuma ? 16 : 8;
    uint32_t numAbs = bIsLuma ? 4 : 2;

    for (uint32_t bin = 0; bin < 2; bin++)
    {
        for (uint32_t i = 0; i < numOne; i++)
            est.greater1Bits[i][bin] = cost(contextState, oneBase + i, bin);
        for (uint32_t i = 0; i < numAbs; i++)
            est.greater2Bits[i][bin] = cost(contextState, absBase + i, bin);
    }
}

} // namespace zorv
