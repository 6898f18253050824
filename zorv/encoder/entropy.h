// The CABAC coder through which all slice data is written, and its counting
// form used for rate estimation.
//
// An Entropy codes when bitTarget points at a Bitstream and only counts when
// bitTarget is null: counting adds each bin's estimated cost to fracBits (in
// 1/32768 bit) while the contexts adapt exactly as when coding, so a counting
// copy of a coder prices a candidate including its own context evolution.
#ifndef ZORV_ENCODER_ENTROPY_H
#define ZORV_ENCODER_ENTROPY_H

#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/contexts.h"

#include <cstdint>

namespace zorv {

struct ProfileTierLevel;
struct VPS;
struct SPS;
struct PPS;
struct VUI;
struct HRDInfo;
struct RPS;
class Slice;
class FrameData;
struct SaoCtuParam;
class CUData;
struct CUGeom;
class ScalingList;

// Colour plane of a transform block.
enum TextType
{
    TEXT_LUMA,
    TEXT_CHROMA_U,
    TEXT_CHROMA_V
};

// Per last-position coordinate: (suffix length << 4) | prefix of the
// last_sig_coeff prefix/suffix binarisation.
extern const uint8_t g_lastCoeffTable[32];

// Context offset and shift of the last_sig_coeff prefixes of a transform
// block (ITU-T H.265 9.3.4.2.3).
inline void lastSigCoeffContext(bool isLuma, uint32_t log2TrSize, uint32_t& ctxOffset, uint32_t& ctxShift)
{
    if (isLuma)
    {
        ctxOffset = 3 * (log2TrSize - 2) + (log2TrSize == 5 ? 1 : 0);
        ctxShift = log2TrSize > 2 ? 1 : 0;
    }
    else
    {
        ctxOffset = NUM_CTX_LAST_FLAG_XY_LUMA;
        ctxShift = log2TrSize - 2;
    }
}

// The HRD parameters are in the stream exactly when the VUI carries timing
// information with HRD parameters; the VUI writer and the buffering-period
// and picture-timing messages all decide by this one test, so that no message
// carries HRD fields whose lengths the decoder was never given.
bool vuiHrdAnnounced(const SPS& sps);

// Largest chroma weight (in units of 2^-log2Denom) whose delta_chroma_offset
// for this offset stays within -512..511 (8-bit samples). Small denominators
// with large weights cannot be coded; whoever chooses chroma weights keeps
// them at or below this.
int32_t maxCodableChromaWeight(uint32_t log2Denom, int32_t offset);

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
    void resetEntropy(const Slice& slice);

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

    // ---- Parameter sets (bitTarget receives the RBSP without trailing bits)
    void codeVPS(const VPS& vps);
    void codeSPS(const SPS& sps, const ScalingList& scalingList, const ProfileTierLevel& ptl);
    // The loop-filter-across-slices flag is the PPS's
    // loopFilterAcrossSlicesEnabled, which slice headers also read.
    void codePPS(const PPS& pps, int initQpMinus26);
    void codeProfileTier(const ProfileTierLevel& ptl, uint32_t maxSubLayers);
    // The default display window is given in luma samples and written in the
    // chroma units of chromaFormatIdc.
    void codeVUI(const VUI& vui, uint32_t maxSubLayers, bool emitTimingInfo, bool emitHrdInfo,
                 int chromaFormatIdc);
    void codeHrdParameters(const HRDInfo& hrd, uint32_t maxSubLayers);
    // Every coded list, as a prediction where checkPredMode allows one.
    void codeScalingList(const ScalingList& scalingList);
    void codeScalingList(const ScalingList& scalingList, uint32_t sizeId, uint32_t listId);
    void codeShortTermRefPicSet(const RPS& rps, int idx);

    // ---- Slice header and access unit delimiter
    void codeSliceHeader(const Slice& slice, const FrameData& frameData, uint32_t sliceAddr,
                         uint32_t sliceAddrBits, int sliceQp);
    void codePredWeightTable(const Slice& slice);
    void codeSliceHeaderWPPEntryPoints(const uint32_t* substreamSizes, uint32_t numEntryPoints,
                                       uint32_t maxOffset);
    void codeAUD(const Slice& slice);

    // ---- SAO syntax of one plane of one CTU after the merge flags (plane 0
    // luma, 1 Cb, 2 Cr; Cr shares Cb's type and edge class)
    void codeSaoOffset(const SaoCtuParam& param, int plane);
    void codeSaoOffsetEO(const int offsets[4], int eoClass, int plane);
    void codeSaoOffsetBO(const int offsets[4], int bandPos, int plane);
    // Truncated unary in bypass bins: value ones, then a 0 unless value is
    // maxValue.
    void codeSaoMaxUvlc(uint32_t value, uint32_t maxValue);

    // ---- Coding quadtree, CU and PU syntax. Positions are z-order 4x4
    // indices inside the CTU record (or inside the CU record a mode decision
    // prices); depths are CU quadtree levels from 0 at the CTU.

    // One whole CTU; codeDQP starts as cu_qp_delta_enabled_flag.
    void encodeCTU(const CUData& ctu, const CUGeom& root);
    // The quadtree below one node and its CUs. codeDQP is true while the
    // current quantisation group still owes its delta QP.
    void encodeCU(const CUData& ctu, const CUGeom& node, uint32_t absPartIdx, uint32_t depth, bool& codeDQP);
    void codePartSize(const CUData& cu, uint32_t absPartIdx, uint32_t depth);
    // Closes a CU: a CU that sent no delta QP takes the predicted QP in the
    // record (the one change the writers make to it), and the CU that ends
    // its CTU writes end_of_slice_segment_flag 0 unless it ends the slice.
    void finishCU(const CUData& ctu, uint32_t absPartIdx, uint32_t depth, bool codeDQP);
    // Whole bits of cu_skip_flag 0, pred_mode_flag 0 and part_mode of an
    // inter CU in the current contexts; nothing changes.
    uint32_t bitsInterMode(const CUData& cu, uint32_t absPartIdx, uint32_t depth) const;

    void codePredInfo(const CUData& cu, uint32_t absPartIdx);
    void codePUWise(const CUData& cu, uint32_t absPartIdx);
    void codeMergeIndex(const CUData& cu, uint32_t absPartIdx);
    void codeInterDir(const CUData& cu, uint32_t absPartIdx);
    void codeRefFrmIdx(const CUData& cu, uint32_t absPartIdx, int list);
    void codeRefFrmIdxPU(const CUData& cu, uint32_t absPartIdx, int list);
    void codeMvd(const CUData& cu, uint32_t absPartIdx, int list);
    void codeIntraDirLumaAng(const CUData& cu, uint32_t absPartIdx, bool isMultiple);
    void codeIntraDirChroma(const CUData& cu, uint32_t absPartIdx, const uint32_t allowedModes[5]);

    // ---- Transform tree and residual coding
    // rqt_root_cbf where present, then the transform tree of the CU; the
    // size range is {smallest, largest} log2 TU size allowed in the CU.
    void codeCoeff(const CUData& cu, uint32_t absPartIdx, bool& codeDQP, const uint32_t depthRange[2]);
    void codeDeltaQP(const CUData& cu, uint32_t absPartIdx);
    void encodeTransform(const CUData& cu, uint32_t absPartIdx, uint32_t curDepth, uint32_t log2CurSize,
                         bool& codeDQP, const uint32_t depthRange[2]);
    void encodeTransformLuma(const CUData& cu, uint32_t absPartIdx, uint32_t curDepth, uint32_t log2CurSize,
                             bool& codeDQP, const uint32_t depthRange[2]);
    void codeQtCbfChroma(const CUData& cu, uint32_t absPartIdx, TextType plane, uint32_t tuDepth, bool lowestLevel);
    // residual_coding of one block (log2TrSize its own size: for chroma the
    // chroma size) with at least one nonzero coefficient.
    void codeCoeffNxN(const CUData& cu, const int16_t* coeff, uint32_t absPartIdx, uint32_t log2TrSize,
                      TextType plane);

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
