// The quantiser of one search worker: transform and quantisation of a
// transform block (plain dead-zone quantisation with sign hiding, or
// rate-distortion optimised quantisation), noise reduction of the transform
// coefficients, dequantisation and the inverse transform, and the SSIM-based
// distortion of a reconstructed block. Samples are 8-bit, so a block of side
// 1 << log2TrSize (2..5) is transformed with a shift of 7 - log2TrSize.
#ifndef ZORV_ENCODER_QUANT_H
#define ZORV_ENCODER_QUANT_H

#include <cstdint>

#include "zorv/encoder/entropy.h"

struct zorv_param;

namespace zorv {

class CUData;
class ScalingList;
struct TUEntropyCodingParameters;

// The quantiser parameters of one plane at one QP; a one-entry cache keyed
// by qp (INT32_MAX until first set).
struct QuantQp
{
    int     rem;       // qp % 6
    int     per;       // qp / 6
    int     qp;        // luma QP, or the mapped chroma QP
    int64_t lambda2;   // squared lambda in 8.8 fixed point
    int32_t lambda;    // lambda in 8.8 fixed point
};

// Noise-reduction state of one frame encoder inside one worker's quantiser.
// Categories: log2TrSize - 2, + 4 for chroma, + 8 when not intra; entries
// within a category by raster position of the block.
struct NoiseReduction
{
    enum { NUM_CATEGORIES = 16, MAX_COEFFS = 1024 };

    uint32_t  coeffSums[NUM_CATEGORIES][MAX_COEFFS];      // |coefficient| before denoising
    uint32_t  blockCounts[NUM_CATEGORIES];                // blocks denoised
    uint16_t  denoiseOffsets[NUM_CATEGORIES][MAX_COEFFS];
    // The accumulators of pictures coded above QP 51 under VBV, which
    // denoise with the encoder's fixed emergency offsets; kept apart from the
    // sums the adaptive offsets are computed from.
    uint32_t  emergencySums[NUM_CATEGORIES][MAX_COEFFS];
    uint32_t  emergencyCounts[NUM_CATEGORIES];

    // Set by the frame encoder before each frame; offsetsInUse null: no
    // denoising in this frame.
    uint16_t  (*offsetsInUse)[MAX_COEFFS];
    uint32_t  (*sumsInUse)[MAX_COEFFS];
    uint32_t* countsInUse;
};

class Yuv;

class Quant
{
public:
    enum { MAX_TR_COEFFS = 32 * 32, CTU_COEFFS = 64 * 64 };

    const ScalingList* scalingList;     // not owned
    Entropy*           entropyCoder;    // the owning search's working coder; RDOQ reads its rate tables
    QuantQp            quantQp[3];      // by TextType
    int                rdoqLevel;       // 0 plain quantisation, else RDOQ
    int32_t            psyRdoqScale;    // psy-rdoq in 8.8 fixed point; 0 no psycho-visual term
    int16_t*           resiDctCoeff;    // forward: coefficients of the block; inverse: dequantised
    int16_t*           fencDctCoeff;    // transform of the source block (psycho-visual RDOQ)
    int16_t*           fencShortBuf;    // the source block widened, input of that transform
    NoiseReduction*    nr;              // the frame encoder's record of the CU being coded, or null
    NoiseReduction*    frameNr;         // one per frame encoder, owned
    // The source of the CTU being coded, whose luma blocks' transforms
    // psycho-visual RDOQ takes for every trial of every candidate: each
    // block's is formed the first time a TU there asks for it and kept in
    // sourceDct (per TU size, blocks in raster order of a 64x64 CTU; bit k
    // of sourceDctFormed set once block k holds it). Null: every TU
    // transforms its source itself.
    const Yuv*         dctSource;
    int16_t*           sourceDct[4];    // by log2TrSize - 2; within the coefficient allocation
    uint64_t           sourceDctFormed[4][4];

    Quant();
    ~Quant();
    Quant(const Quant&) = delete;
    Quant& operator=(const Quant&) = delete;

    // Allocates the coefficient buffers; false when an allocation failed.
    bool init(double psyScale, const ScalingList& scalingList, Entropy& entropy);
    // The CTU source the next TUs' source transforms are taken from (null:
    // none kept); forgets those of the previous CTU. The TUs' source blocks
    // must be that source's samples.
    void setDctSource(const Yuv* ctuSource);
    // One zero-filled record per frame thread; false when the allocation failed.
    bool allocNoiseReduction(const zorv_param& param);

    // Prepares the three planes for a CU coded at luma QP qp (0..51).
    void setQPforQuant(const CUData& cu, int qp);
    // Maps one chroma QP index (luma QP plus offsets) and refreshes the plane.
    void setChromaQP(int qpin, TextType ttype, int chromaFormat);

    // Residual to levels (raster order into coeff); returns the non-zero count.
    uint32_t transformNxN(const CUData& cu, const uint8_t* fenc, uint32_t fencStride, const int16_t* residual,
                          uint32_t resiStride, int16_t* coeff, uint32_t log2TrSize, TextType ttype,
                          uint32_t absPartIdx, bool useTransformSkip);
    // Levels back to the residual; numSig is what transformNxN returned.
    void invtransformNxN(const CUData& cu, int16_t* residual, uint32_t resiStride, const int16_t* coeff,
                         uint32_t log2TrSize, TextType ttype, bool bIntra, bool useTransformSkip, uint32_t numSig);

    // Sign data hiding after plain quantisation: in each coefficient group
    // whose first and last non-zero level are at least 4 scan positions
    // apart, the level whose change by one costs least (by the rounding
    // remainders deltaU) is moved so that the parity of the group's sum
    // gives the sign of its first level. Returns the new non-zero count.
    uint32_t signBitHidingHDQ(int16_t* coeff, int32_t* deltaU, uint32_t numSig,
                              const TUEntropyCodingParameters& codeParams, uint32_t log2TrSize);

    // SSIM-weighted distortion of a reconstructed block against its source,
    // with the CU record's SSIM-RD denominators.
    uint64_t ssimDistortion(const CUData& cu, const uint8_t* fenc, uint32_t fStride, const uint8_t* recon,
                            intptr_t rStride, uint32_t log2TrSize, TextType ttype, uint32_t absPartIdx) const;

    // Rate-distortion optimised quantisation of resiDctCoeff into coeff,
    // with sign hiding by cost; returns the non-zero count.
    typedef uint32_t (Quant::*rdoQuant_t)(const CUData& cu, int16_t* coeff, TextType ttype, uint32_t absPartIdx,
                                          bool usePsy);
    static const rdoQuant_t rdoQuant_func[4];   // by log2TrSize - 2
    template<uint32_t log2TrSize>
    uint32_t rdoQuant(const CUData& cu, int16_t* coeff, TextType ttype, uint32_t absPartIdx, bool usePsy);
    // The quantisation itself. NARROW: the squared lambda and the
    // psycho-visual scale of the QP fit in 32 bits, so every rate and
    // psycho-visual product is one 32 x 32-bit multiply rather than a 64-bit
    // one (three multiplies on i386); the products are the same.
    template<uint32_t log2TrSize, bool NARROW>
    uint32_t rdoQuantWith(const CUData& cu, int16_t* coeff, TextType ttype, uint32_t absPartIdx, bool usePsy);

    // The significance context of a coefficient relative to its plane's
    // first context (ITU-T H.265 9.3.4.2.5): the reference form of the
    // packed-table lookups inside rdoQuant. patternSigCtx: bit 0 the group to
    // the right is coded, bit 1 the group below.
    static uint32_t getSigCtxInc(uint32_t patternSigCtx, uint32_t log2TrSize, uint32_t trSize, uint32_t blkPos,
                                 bool bIsLuma, uint32_t firstSignificanceMapContext);

private:
    static void setQpParam(QuantQp& q, int qp);
    // Whether every level (|c| multiplier + add) >> qbits of count (a
    // multiple of 16) coefficients is 0: that of the largest magnitude is.
    static bool quantisesToNothing(const int16_t* coef, int count, int32_t multiplier, int qbits, int add);
    // Moves the level at pos by one step, magnitude up for change +1 and down
    // for -1 (always down when `atLimit`), a new level taking the residual
    // coefficient's sign; keeps numSig the non-zero count.
    void applySignHidingChange(int16_t* coeff, uint32_t pos, int change, bool atLimit, uint32_t& numSig) const;
};

} // namespace zorv

#endif
