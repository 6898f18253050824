// The CABAC coder through which all slice data is written, and its counting
// form used for rate estimation.
//
// An Entropy codes when bitTarget points at a Bitstream and only counts when
// bitTarget is null: counting adds each bin's estimated cost to fracBits (in
// 1/32768 bit) while the contexts adapt exactly as when coding, so a counting
// copy of a coder prices a candidate including its own context evolution.
#ifndef ZORV_ENCODER_ENTROPY_H
#define ZORV_ENCODER_ENTROPY_H

#include "bitstream.h"
#include "contexts.h"

#include <cstdint>

namespace zorv {

// Per-bin costs of the residual contexts for rate-distortion quantisation,
// taken from a coder's states at the start of a transform block. Entries a
// call does not fill keep their previous values.
struct EstBitsSbac
{
    uint32_t codedSubBlockBits[2][2]; // [ctxInc][bin]
    uint32_t sigFlagBits[2][42];      // [bin][ctxInc from the plane's first sig context]
    uint32_t lastPrefixBits[2][10];   // [x 0, y 1][prefix value]: whole prefix, no suffix
    uint32_t greater1Bits[24][2];     // [4 * ctxSet + greater1Ctx][bin]
    uint32_t greater2Bits[6][2];      // [ctxSet][bin]
    uint32_t cbfBits[7][2];           // [context CTX_QT_CBF + i][bin]
    uint32_t rootCbfBits[2];          // [bin]
};

static_assert(sizeof(EstBitsSbac) == 736, "EstBitsSbac is a plain table of 184 costs");

class Entropy : public SyntaxElementWriter
{
public:
    uint8_t  contextState[NUM_CONTEXTS];
    uint32_t low;
    uint32_t range;             // 256..510 between bins
    uint32_t bufferedByte;      // last byte out of low that a carry can still change
    int32_t  bufferedByteCount; // bufferedByte plus the 0xFF bytes after it
    int32_t  bitsLeft;          // a byte leaves low whenever this reaches 0
    uint64_t fracBits;
    EstBitsSbac estBits;
    double   ctuMeanQp;

    Entropy();

    // Contexts for a slice type (B 0, P 1, I 2) and slice QP, then start.
    void resetEntropy(int sliceType, int sliceQp);

    void start()
    {
        low = 0;
        range = 510;
        bitsLeft = -12;
        bufferedByteCount = 0;
        bufferedByte = 0xFF;
    }

    // Restarts the arithmetic coder and the whole-bit count; contexts, range
    // and the fraction of fracBits below one bit are kept.
    void resetBits();

    void encodeBin(uint32_t binValue, uint8_t& ctxModel)
    {
        uint32_t state = ctxModel;
        ctxModel = g_nextState[(state << 1) + binValue];

        if (!bitTarget)
        {
            fracBits += g_entropyBits[state ^ binValue];
            return;
        }

        uint32_t lps = g_lpsTable[state >> 1][(range >> 6) & 3];
        uint32_t numBits;
        range -= lps;
        if (!((state ^ binValue) & 1))
            numBits = range < 256;
        else
        {
            low += range;
            range = lps;
            numBits = 8 - (31 - (uint32_t)__builtin_clz(lps));
        }
        low <<= numBits;
        range <<= numBits;
        bitsLeft += numBits;
        if (bitsLeft >= 0)
            writeOut();
    }

    void encodeBinEP(uint32_t binValue)
    {
        if (!bitTarget)
        {
            fracBits += 32768;
            return;
        }
        low <<= 1;
        if (binValue)
            low += range;
        bitsLeft++;
        if (bitsLeft >= 0)
            writeOut();
    }

    // numBins (1..32) bypass bins, the most significant of the low numBins
    // bits of binValues first.
    void encodeBinsEP(uint32_t binValues, int numBins)
    {
        if (!bitTarget)
        {
            fracBits += 32768 * (uint32_t)numBins;
            return;
        }
        while (numBins > 8)
        {
            numBins -= 8;
            uint32_t pattern = binValues >> numBins;
            low = (low << 8) + range * pattern;
            binValues -= pattern << numBins;
            bitsLeft += 8;
            if (bitsLeft >= 0)
                writeOut();
        }
        low = (low << numBins) + range * binValues;
        bitsLeft += numBins;
        if (bitsLeft >= 0)
            writeOut();
    }

    void encodeBinTrm(uint32_t binValue)
    {
        if (!bitTarget)
        {
            fracBits += g_entropyBits[126 ^ binValue];
            return;
        }
        range -= 2;
        if (binValue)
        {
            low += range;
            low <<= 7;
            range = 2 << 7;
            bitsLeft += 7;
        }
        else if (range >= 256)
            return;
        else
        {
            low <<= 1;
            range <<= 1;
            bitsLeft++;
        }
        if (bitsLeft >= 0)
            writeOut();
    }

    // Flushes low into the bit target; a slice segment or substream then
    // ends with the rbsp trailing bits.
    void finish();

    // Truncated unary: bin 0 in ctx[0], every later bin in ctx[offset]; no
    // terminating 0 when symbol == maxSymbol.
    void writeUnaryMaxSymbol(uint32_t symbol, uint8_t* ctx, int offset, uint32_t maxSymbol);
    void writeEpExGolomb(uint32_t symbol, uint32_t count);
    void writeCoefRemainExGolomb(uint32_t codeNumber, uint32_t absGoRice);

    void copyFrom(const Entropy& src);
    void copyState(const Entropy& other);
    void copyContextsFrom(const Entropy& src);
    void loadIntraDirModeLuma(const Entropy& src);

    // Rate tables from the current contexts; contexts and counters stay as
    // they are.
    void estBit(EstBitsSbac& est, uint32_t log2TrSize, bool bIsLuma) const;
    void estCBFBit(EstBitsSbac& est) const;
    void estSignificantCoeffGroupMapBit(EstBitsSbac& est, bool bIsLuma) const;
    void estSignificantMapBit(EstBitsSbac& est, uint32_t log2TrSize, bool bIsLuma) const;
    void estSignificantCoefficientsBit(EstBitsSbac& est, bool bIsLuma) const;

private:
    // Takes one byte out of low, holding back bytes that a carry can change.
    void writeOut()
    {
        uint32_t leadByte = low >> (bitsLeft + 13);
        low &= 0xFFFFFFFFu >> (19 - bitsLeft);
        bitsLeft -= 8;

        if (leadByte == 0xFF)
            bufferedByteCount++;
        else
        {
            uint32_t carry = leadByte >> 8;
            if (bufferedByteCount > 0)
            {
                bitTarget->writeByte((bufferedByte + carry) & 0xFF);
                for (int32_t i = 1; i < bufferedByteCount; i++)
                    bitTarget->writeByte((0xFF + carry) & 0xFF);
            }
            bufferedByte = leadByte & 0xFF;
            bufferedByteCount = 1;
        }
    }
};

} // namespace zorv

#endif
