// Intra residual of the search: the luma TU tree chosen by rate-distortion
// cost with transform skip on 4x4 TUs, the chroma blocks along that tree,
// and the trees coded without decision. Every TU predicts from the frame's
// reconstruction and writes its own reconstruction back at once.
#include "zorv/encoder/search.h"

#include <cstdlib>
#include <cstring>

#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

const uint32_t TURecurse::partIdxStepShift[3] = { 0, 1, 2 };

namespace {

// Starting cost that a real trial beats under the strict less-than tests below. In codeIntraLumaQT
// it also stays in place when the whole TU was not tried, so the split wins there without a
// special case.
const uint64_t MAX_COST = (uint64_t)INT64_MAX;

// Sets a run of per-partition bytes. One partition is a 4x4 luma block, so a 16x16 TU covers 16
// entries starting at absPartIdx.
inline void fill(uint8_t* array, uint32_t absPartIdx, uint32_t numParts, uint8_t value)
{
    memset(array + absPartIdx, value, numParts);
}

} // namespace

// Turns the sums in a Cost into its rdcost. Psy goes before SSIM, the same order as in
// blockEnergy, which produced the energy; the two must agree or the energy of one measure would
// enter the formula of the other. Call it again whenever bits, distortion or energy change, as
// codeIntraLumaQT does after adding the split bin.
void Search::setNodeCost(Cost& cost) const
{
    if (rdModel.psyRd)
        cost.rdcost = rdModel.calcPsyRdCost(cost.distortion, cost.bits, cost.energy);
    else if (rdModel.ssimRd)
        cost.rdcost = rdModel.calcSsimRdCost(cost.distortion, cost.bits, cost.energy);
    else
        cost.rdcost = rdModel.calcRdCost(cost.distortion, cost.bits);
}

// Sums, over the 8x8 tiles of a block, the absolute difference between source energy and
// reconstruction energy. Source energies are worked out once per CTU tile and kept in
// sourceEnergyTiles, with one bit per tile in sourceEnergyFormed. Nothing here clears those bits,
// so they have to be reset when the source behind energySource changes. The same holds for the
// prediction's tiles and masks. 4x4 blocks are smaller than a tile and take the direct path.
uint32_t Search::sourcePsyCost(TextType plane, uint32_t sizeIdx, uint32_t ctuPartIdx, const pixel* source,
                               intptr_t sstride, const pixel* recon, intptr_t rstride) const
{
    if (!energySource || sizeIdx == 0)
        return rdModel.psyCost((int)sizeIdx, source, sstride, recon, rstride);
    // Blocks of 8x8 and larger start on the tile grid of their plane.
    const bool luma = plane == TEXT_LUMA;
    // Partition positions are in luma pixels, so chroma planes scale them down by their
    // subsampling before the tile is looked up.
    const uint32_t x = g_zscanToPelX[ctuPartIdx] >> (luma ? 0 : energySource->chromaShiftH);
    const uint32_t y = g_zscanToPelY[ctuPartIdx] >> (luma ? 0 : energySource->chromaShiftV);
    // Tile number in raster order on an 8x8 grid: a block at x = 16, y = 24 gives 3 * 8 + 2 = 26.
    const uint32_t first = (y >> 3) * 8 + (x >> 3);
    // Tiles along one side of the block: sizeIdx 1 (8x8) gives 1, sizeIdx 3 (32x32) gives 4 and
    // sizeIdx 4 (64x64) gives 8.
    const uint32_t side = 1u << (sizeIdx - 1);
    const intptr_t ctuStride = luma ? energySource->size : energySource->csize;
    const pixel* const ctuPlane = energySource->buf[plane];
    int32_t* const tiles = sourceEnergyTiles[plane];
    uint64_t& formed = sourceEnergyFormed[plane];
    // A block of the held prediction takes its tiles' energies from there.
    uint32_t predFirst = UINT32_MAX;
    if (predEnergyYuv)
    {
        const intptr_t predStride = luma ? predEnergyYuv->size : predEnergyYuv->csize;
        // The block is recognised by its address alone. The subtraction is done on unsigned
        // integers, so a pointer below the buffer wraps to a huge offset and then fails the bounds
        // test instead of matching.
        const uintptr_t offset = (uintptr_t)recon - (uintptr_t)predEnergyYuv->buf[plane];
        // Buffer sides are powers of two: a mask and a shift, not a division.
        const uintptr_t bufSide = (uintptr_t)predStride;
        const bool pow2 = bufSide && !(bufSide & (bufSide - 1));
        const uintptr_t px = pow2 ? offset & (bufSide - 1) : offset % bufSide;
        const uintptr_t py = pow2 ? offset >> floorLog2((uint32_t)bufSide) : offset / bufSide;
        // The tiles can be shared when the stride matches, the block starts on a tile corner and
        // it lies inside the square of side predStride. A block that fails any of these is still
        // measured correctly, just without reuse.
        if (rstride == predStride && !((px | py) & 7) && px + 8 * side <= (uintptr_t)predStride &&
            py + 8 * side <= (uintptr_t)predStride)
            predFirst = (uint32_t)((py >> 3) * 8 + (px >> 3));
    }
    // A block's tiles in one tile row lie within one byte of the formed masks
    // (blocks never straddle the CTU's tile grid), so the masks are read and
    // updated a row at a time rather than a 64-bit shift per tile.
    const uint32_t rowNeed = ((1u << side) - 1) << (first & 7);
    uint32_t total = 0;
    for (uint32_t ty = 0; ty < side; ty++)
    {
        const uint32_t row = (first >> 3) + ty;
        const uint32_t rowStart = row * 8;
        // The shift leaves bits of later rows above the low eight, and rowNeed masks them away.
        // What remains are the needed tiles whose energy is not held yet.
        const uint32_t missing = rowNeed & ~(uint32_t)(formed >> rowStart);
        if (missing)
        {
            for (uint32_t c = 0; c < 8; c++)
                if (missing >> c & 1)
                    tiles[rowStart + c] = psyEnergy8x8(ctuPlane + 8 * (row * ctuStride + c), (int)ctuStride);
            // Sets the bits of the whole needed row; those already set are unaffected. It follows
            // the loop so that a bit stands for a value that has been stored.
            formed |= (uint64_t)rowNeed << rowStart;
        }
        const int32_t* const sourceRow = tiles + first + ty * 8;
        const pixel* const blockRow = recon + 8 * ty * rstride;
        if (predFirst == UINT32_MAX)
        {
            for (uint32_t tx = 0; tx < side; tx++)
                total += (uint32_t)abs(sourceRow[tx] - psyEnergy8x8(blockRow + 8 * tx, (int)rstride));
            continue;
        }
        const uint32_t predStart = predFirst + ty * 8;
        const uint32_t predNeed = ((1u << side) - 1) << (predStart & 7);
        // Start of the tile row within the mask: tile 26 gives 24, so the shift below lines column
        // 0 up with bit 0.
        const uint32_t predRowStart = predStart & ~7u;
        int32_t* const predRow = predEnergyTiles[plane] + predStart;
        const uint32_t predMissing = predNeed & ~(uint32_t)(predEnergyFormed[plane] >> predRowStart);
        if (predMissing)
        {
            for (uint32_t tx = 0; tx < side; tx++)
                if (predMissing >> ((predStart & 7) + tx) & 1)
                    predRow[tx] = psyEnergy8x8(blockRow + 8 * tx, (int)rstride);
            predEnergyFormed[plane] |= (uint64_t)predNeed << predRowStart;
        }
        for (uint32_t tx = 0; tx < side; tx++)
            total += (uint32_t)abs(sourceRow[tx] - predRow[tx]);
    }
    return total;
}

// Supplies the energy term that setNodeCost weighs: a psy difference, an SSIM distortion, or 0
// when neither measure is on. The partition index is relative to the CU, so the psy path adds
// cu.ctuPartIdx to find the tile within the CTU.
uint32_t Search::blockEnergy(const CUData& cu, const pixel* fenc, intptr_t fencStride, const pixel* recon,
                             intptr_t reconStride, uint32_t log2TrSize, TextType plane, uint32_t absPartIdx) const
{
    if (rdModel.psyRd)
        return sourcePsyCost(plane, log2TrSize - 2, cu.ctuPartIdx + absPartIdx, fenc, fencStride, recon,
                             reconStride);
    if (rdModel.ssimRd)
        return (uint32_t)quant.ssimDistortion(cu, fenc, (uint32_t)fencStride, recon, reconStride, log2TrSize, plane,
                                              absPartIdx);
    return 0;
}

// Predicts one luma TU into mode.predYuv, where transformBlock picks it up. The reference samples
// are rebuilt unless lumaRefsHeld names this very TU.
void Search::predictIntraLuma(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx)
{
    const CUData& cu = mode.cu;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    const uint32_t lumaMode = cu.lumaIntraMode[absPartIdx];
    // The key packs partition and depth: partition 64 at depth 1 is 64 | 256 = 320. It does not
    // identify the CU or the state of its neighbours, so whoever sets it must drop it once the
    // reference samples no longer apply. The value -1 matches no TU.
    if (lumaRefsHeld != (int32_t)(absPartIdx | tuDepth << 8))
    {
        IntraNeighbors neighbors;
        initIntraNeighbors(cu, absPartIdx, tuDepth, true, &neighbors);
        initAdiPattern(cu, cuGeom, absPartIdx, neighbors, (int)lumaMode);
    }
    predIntraLumaAng(lumaMode, mode.predYuv.getLumaAddr(absPartIdx), mode.predYuv.size, log2TrSize);
}

// Codes one block from the prediction already in mode.predYuv: residual, forward transform with
// quantisation, then the inverse and the reconstruction. Returns the number of nonzero
// coefficients, from which callers derive the cbf. The residual is formed anew on each call, so a
// second trial can run on the same prediction even though the inverse transform overwrote it.
uint32_t Search::transformBlock(Mode& mode, const CUGeom& cuGeom, TextType plane, uint32_t absPartIdx,
                                uint32_t log2TrSize, int16_t* coeff, pixel* recon, intptr_t reconStride,
                                bool useTSkip)
{
    CUData& cu = mode.cu;
    const bool luma = plane == TEXT_LUMA;
    // One stride serves source, prediction and residual, so these three buffers must share their
    // width. The reconstruction has its own stride because it may be a scratch layer, a 4x4 trial
    // buffer or the picture itself.
    const uint32_t stride = luma ? mode.fencYuv->size : mode.fencYuv->csize;
    const pixel* fenc = luma ? mode.fencYuv->getLumaAddr(absPartIdx) : mode.fencYuv->getChromaAddr(plane, absPartIdx);
    const pixel* pred = luma ? mode.predYuv.getLumaAddr(absPartIdx) : mode.predYuv.getChromaAddr(plane, absPartIdx);
    ShortYuv& tmp = depthScratch[cuGeom.depth].tmpResidual;
    int16_t* residual = luma ? tmp.getLumaAddr(absPartIdx) : tmp.getChromaAddr(plane, absPartIdx);
    const BlockPrimitives& block = primitives.block[log2TrSize - 2];

    block.getResidual(fenc, pred, residual, (int)stride);
    const uint32_t numSig = quant.transformNxN(cu, fenc, stride, residual, stride, coeff, log2TrSize, plane,
                                               absPartIdx, useTSkip);
    if (numSig)
    {
        quant.invtransformNxN(cu, residual, stride, coeff, log2TrSize, plane, true, useTSkip, numSig);
        block.add_ps(recon, (int)reconStride, pred, residual, (int)stride, (int)stride);
    }
    else
        block.blockcopy_pp(recon, (int)reconStride, pred, (int)stride);
    return numSig;
}

// Finds the size and depth of the chroma block that goes with a luma TU, and returns false when an
// earlier TU already covers it. In 4:2:0 an 8x8 TU has a 4x4 chroma block of its own. A 4x4 TU
// would have a 2x2 one, so partition 0 of each group of four codes a 4x4 block one depth higher,
// and partitions 1 to 3 return false. In 4:4:4 each 4x4 TU keeps its own chroma block.
bool Search::chromaBlockOf(uint32_t log2TrSize, uint32_t tuDepth, uint32_t absPartIdx, uint32_t& log2TrSizeC,
                           uint32_t& tuDepthC) const
{
    log2TrSizeC = log2TrSize - hChromaShift;
    tuDepthC = tuDepth;
    if (log2TrSizeC >= 2)
        return true;
    // One 4x4 chroma block covers four 4x4 luma TUs; the first codes it.
    log2TrSizeC = 2;
    tuDepthC--;
    return !(absPartIdx & 3);
}

// Counts the luma bits of one TU with the entropy coder in counting use. The call advances the
// coder's contexts, so a caller comparing alternatives has to save and restore them. The cbf and
// the other CU fields of this TU must be filled in first, as they are read here.
uint32_t Search::countIntraLumaTU(const CUData& cu, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx,
                                  const uint32_t depthRange[2], bool splitBin, const int16_t* coeff)
{
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    entropyCoder.resetBits();
    // The CU header is charged to the TU at partition 0, at whatever depth it lies. A whole TU and
    // a split tree therefore both include it once, which keeps their costs comparable.
    if (!absPartIdx)
    {
        if (slice->sliceType != I_SLICE)
        {
            if (slice->pps->transquantBypassEnabled)
                entropyCoder.encodeBin(cu.losslessFlag[0], entropyCoder.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
            entropyCoder.encodeBin(0, entropyCoder.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
            entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_PRED_MODE]);
        }
        entropyCoder.codePartSize(cu, 0, cuGeom.depth);
    }
    if (cu.partMode[0] == PART_2Nx2N)
    {
        if (!absPartIdx)
            entropyCoder.codeIntraDirLumaAng(cu, 0, false);
    }
    else
    {
        // With NxN each quarter has its own mode, counted with the first TU inside it. In a 16x16
        // CU the quarter is 4 partitions, so partition 4 carries a mode and partition 5 does not.
        // A TU at depth 0 spans all quarters and is handled by the single call with true.
        const uint32_t quarter = cuGeom.numPartitions >> 2;
        if (!tuDepth)
            entropyCoder.codeIntraDirLumaAng(cu, 0, true);
        else if (!(absPartIdx & (quarter - 1)))
            entropyCoder.codeIntraDirLumaAng(cu, absPartIdx, false);
    }
    // At the smallest allowed size no split is possible, so no bin is spent. Otherwise the context
    // depends on size: 32x32 uses offset 0, 16x16 offset 1 and 8x8 offset 2.
    if (splitBin && log2TrSize != depthRange[0])
        entropyCoder.encodeBin(0, entropyCoder.contextState[CTX_TRANS_SUBDIV_FLAG + 5 - log2TrSize]);
    // Each depth owns one bit of the cbf byte, so the flag of this TU is bit tuDepth.
    const uint32_t cbf = (cu.cbf[TEXT_LUMA][absPartIdx] >> tuDepth) & 1;
    entropyCoder.encodeBin(cbf, entropyCoder.contextState[CTX_QT_CBF + (tuDepth == 0)]);
    if (cbf)
        entropyCoder.codeCoeffNxN(cu, coeff, absPartIdx, log2TrSize, TEXT_LUMA);
    // fracBits counts in units of 1/32768 bit, and the shift rounds down to whole bits: 100000
    // becomes 3.
    return (uint32_t)(entropyCoder.fracBits >> 15);
}

// Chooses between one TU and four smaller ones, recursively, and adds the winner's cost to
// outCost, which the caller must have initialised. On return the CU fields, the entropy contexts
// and the picture hold the winner. Its coefficients and reconstruction also stay in the scratch
// layers, from where extractIntraResultQT gathers them.
void Search::codeIntraLumaQT(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx,
                             bool allowSplit, Cost& outCost, const uint32_t depthRange[2])
{
    CUData& cu = mode.cu;
    const uint32_t fullDepth = cuGeom.depth + tuDepth;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    const uint32_t sizeIdx = log2TrSize - 2;
    const uint32_t numParts = cuGeom.numPartitions >> (2 * tuDepth);
    const bool interSlice = slice->sliceType != I_SLICE;

    bool mightNotSplit = log2TrSize <= depthRange[1];
    // Splitting needs room above the minimum size, and either permission or a TU above the
    // maximum. With a range of 2 to 5, a 64x64 CU (log2 6) must split, a 4x4 TU cannot, and sizes
    // between follow allowSplit.
    bool mightSplit = log2TrSize > depthRange[0] && (allowSplit || !mightNotSplit);
    // 32x32 intra TUs are avoided in P and B slices.
    if (param->rdpenalty == 2 && interSlice && log2TrSize == 5 && depthRange[0] <= 4)
    {
        // Forces the split, which is possible because the minimum size tested above is 16x16 or
        // smaller.
        mightNotSplit = false;
        mightSplit = true;
    }

    Cost fullCost;
    fullCost.rdcost = MAX_COST;
    uint8_t fullCbf = 0;
    // Layers are chosen by TU size, 4x4 being layer 0 and 32x32 layer 3. The children write to
    // lower layers, so the whole TU's coefficients and reconstruction survive the split trial.
    DepthScratch& layer = depthScratch[sizeIdx];
    const Yuv& fencYuv = *mode.fencYuv;
    const pixel* fenc = fencYuv.getLumaAddr(absPartIdx);
    const uint32_t stride = fencYuv.size;
    PicYuv& recon = *cu.frameData->reconPic;
    pixel* picRecon = recon.getLumaAddr(cu.ctuAddr, cuGeom.firstPartIdx + absPartIdx);
    pixel* tuRecon = layer.layerRecon.getLumaAddr(absPartIdx);
    const uint32_t tuReconStride = layer.layerRecon.size;

    if (mightNotSplit)
    {
        // The contexts before the whole trial are needed again when the split is tried too; with a
        // single candidate the copy is skipped.
        if (mightSplit)
            depthScratch[fullDepth].rqtRootContexts.copyFrom(entropyCoder);

        predictIntraLuma(mode, cuGeom, tuDepth, absPartIdx);
        fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, 0);
        fill(cu.tuDepth, absPartIdx, numParts, (uint8_t)tuDepth);
        // Quantisation with rate-distortion decisions works from bit estimates, so they are
        // refreshed from the current contexts before the block is transformed.
        if (param->rdoqLevel)
            entropyCoder.estBit(entropyCoder.estBits, log2TrSize, true);

        int16_t* coeff = layer.layerCoeff[TEXT_LUMA] + (absPartIdx << 4);
        const BlockPrimitives& block = primitives.block[sizeIdx];
        const uint32_t numSig =
            transformBlock(mode, cuGeom, TEXT_LUMA, absPartIdx, log2TrSize, coeff, tuRecon, tuReconStride, false);
        // The flag goes to bit tuDepth: a coded TU at depth 2 stores 4.
        fullCbf = (uint8_t)((numSig ? 1u : 0u) << tuDepth);
        fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, fullCbf);

        fullCost.distortion = block.sse_pp(tuRecon, (int)tuReconStride, fenc, (int)stride);
        fullCost.bits = countIntraLumaTU(cu, cuGeom, tuDepth, absPartIdx, depthRange, true, coeff);
        // The penalty makes a 32x32 TU look four times as expensive in bits, 100 becoming 400, so
        // it has to be clearly better than its split. The raised figure is also what reaches
        // outCost.
        if (param->rdpenalty && log2TrSize == 5 && interSlice)
            fullCost.bits *= 4;
        fullCost.energy = blockEnergy(cu, fenc, stride, tuRecon, tuReconStride, log2TrSize, TEXT_LUMA, absPartIdx);
        setNodeCost(fullCost);
    }

    if (mightSplit)
    {
        if (mightNotSplit)
        {
            // Keeps the contexts left by the whole TU in case it wins, then rewinds so that the
            // children start from the same state as the whole TU did.
            depthScratch[fullDepth].rqtTestContexts.copyFrom(entropyCoder);
            entropyCoder.copyFrom(depthScratch[fullDepth].rqtRootContexts);
        }

        // Children of an 8x8 node are 4x4 and may try transform skip. Lossless CUs are left out,
        // and the fast setting limits the trial to NxN CUs.
        const bool tskip = slice->pps->transformSkipEnabled && log2TrSize - 1 <= 2 && !cu.losslessFlag[0] &&
                           (!param->tskipFast || cu.partMode[0] == PART_NxN);
        Cost splitCost;
        const uint32_t quarter = numParts >> 2;
        uint32_t cbfAny = 0;
        // The order of the children matters: each one predicts from the reconstruction its
        // predecessors put in the picture and continues with their contexts.
        for (uint32_t q = 0; q < 4; q++)
        {
            const uint32_t childIdx = absPartIdx + q * quarter;
            if (tskip)
                codeIntraLumaTSkip(mode, cuGeom, tuDepth + 1, childIdx, splitCost);
            else
                codeIntraLumaQT(mode, cuGeom, tuDepth + 1, childIdx, allowSplit, splitCost, depthRange);
            cbfAny |= (cu.cbf[TEXT_LUMA][childIdx] >> (tuDepth + 1)) & 1;
        }
        // Marks this depth as coded if any child is. The children replaced the whole TU's flags,
        // so the bit is added to what the first child left: child flag 2 at depth 1 becomes 3 at
        // depth 0.
        cu.cbf[TEXT_LUMA][absPartIdx] |= (uint8_t)(cbfAny << tuDepth);

        // The split bin costs bits when there was a real choice; a forced split is implied by the
        // size. Adding it changes the bits, so rdcost is computed again from the sums.
        if (mightNotSplit && log2TrSize != depthRange[0])
        {
            entropyCoder.resetBits();
            entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_TRANS_SUBDIV_FLAG + 5 - log2TrSize]);
            splitCost.bits += (uint32_t)(entropyCoder.fracBits >> 15);
            setNodeCost(splitCost);
        }

        // On a tie the whole TU is kept. When the split wins nothing needs restoring, since the
        // last child left the contexts, the CU fields and the picture as they should be.
        if (splitCost.rdcost < fullCost.rdcost)
        {
            outCost.rdcost += splitCost.rdcost;
            outCost.distortion += splitCost.distortion;
            outCost.bits += splitCost.bits;
            outCost.energy += splitCost.energy;
            return;
        }

        // The split lost, so its traces are undone. The saved contexts are valid here because a
        // forced split competes with MAX_COST and returns above.
        entropyCoder.copyFrom(depthScratch[fullDepth].rqtTestContexts);
        fill(cu.tuDepth, absPartIdx, numParts, (uint8_t)tuDepth);
        fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, fullCbf);
        fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, 0);
    }

    // Puts the whole TU into the picture, over the children's pixels if a split was tried, because
    // the following TUs read their reference samples there.
    primitives.block[sizeIdx].blockcopy_pp(picRecon, (int)recon.stride, tuRecon, (int)tuReconStride);
    outCost.rdcost += fullCost.rdcost;
    outCost.distortion += fullCost.distortion;
    outCost.bits += fullCost.bits;
    outCost.energy += fullCost.energy;
}

// Tries a 4x4 block with the normal transform and then with transform skip, on a prediction made
// beforehand. The normal trial writes directly to coeff and tuRecon, the other to tsCoeff and
// tsRecon, which are copied over if it wins. The transformSkip entries of the CU may still show
// the losing trial on return, so the callers set them right. countBits prices each trial and may
// record state of its own.
template<typename CountBits>
bool Search::intraTSkipTrials(Mode& mode, const CUGeom& cuGeom, TextType plane, uint32_t absPartIdx, uint32_t parts,
                              int16_t* coeff, pixel* tuRecon, uint32_t reconStride, Cost& best, uint32_t& bestCbf,
                              CountBits countBits)
{
    CUData& cu = mode.cu;
    const bool luma = plane == TEXT_LUMA;
    const uint32_t stride = luma ? mode.fencYuv->size : mode.fencYuv->csize;
    const pixel* fenc = luma ? mode.fencYuv->getLumaAddr(absPartIdx) : mode.fencYuv->getChromaAddr(plane, absPartIdx);
    const BlockPrimitives& block = primitives.block[0];

    best.rdcost = MAX_COST;
    bool bestTSkip = false;
    bestCbf = 0;
    for (int useTSkip = 0; useTSkip <= 1; useTSkip++)
    {
        int16_t* trialCoeff = useTSkip ? tsCoeff : coeff;
        pixel* trialRecon = useTSkip ? tsRecon : tuRecon;
        const uint32_t trialStride = useTSkip ? 4 : reconStride;

        const uint32_t numSig = transformBlock(mode, cuGeom, plane, absPartIdx, 2, trialCoeff, trialRecon, trialStride,
                                               useTSkip != 0);
        if (useTSkip && !numSig)
            break;   // transform skip is never kept without coefficients (its reconstruction is unused)

        Cost trial;
        const uint32_t sse = (uint32_t)block.sse_pp(trialRecon, (int)trialStride, fenc, (int)stride);
        // Chroma error is scaled to the plane's weight so that it can be added to luma distortion;
        // luma is used as it is.
        trial.distortion = luma ? sse : rdModel.scaleChromaDist(plane, sse);
        // The flag is set before countBits runs, because the coefficient coder is handed the CU
        // and must see the state of this trial.
        fill(cu.transformSkip[plane], absPartIdx, parts, (uint8_t)useTSkip);
        trial.bits = countBits(useTSkip, numSig, trialCoeff);
        trial.energy = blockEnergy(cu, fenc, stride, trialRecon, trialStride, 2, plane, absPartIdx);
        setNodeCost(trial);
        // The strict comparison lets the normal transform, which runs first, win a tie.
        if (trial.rdcost < best.rdcost)
        {
            best = trial;
            bestTSkip = useTSkip != 0;
            bestCbf = numSig ? 1u : 0u;
        }
    }
    if (bestTSkip)
    {
        memcpy(coeff, tsCoeff, 16 * sizeof(int16_t));
        block.blockcopy_pp(tuRecon, (int)reconStride, tsRecon, 4);
    }
    return bestTSkip;
}

// Codes a 4x4 luma TU with both transform choices and adds the better one to outCost. The
// prediction is made once, and both trials are counted from the same contexts. The coder is left
// with the winner's contexts, so the next TU is priced correctly.
void Search::codeIntraLumaTSkip(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx,
                                Cost& outCost)
{
    CUData& cu = mode.cu;
    const uint32_t fullDepth = cuGeom.depth + tuDepth;
    const uint32_t log2TrSize = 2;
    const uint32_t numParts = 1;
    const uint32_t noRange[2] = { 2, 2 };   // no split bin at a 4x4 TU

    predictIntraLuma(mode, cuGeom, tuDepth, absPartIdx);
    fill(cu.tuDepth, absPartIdx, numParts, (uint8_t)tuDepth);
    depthScratch[fullDepth].rqtRootContexts.copyFrom(entropyCoder);
    if (param->rdoqLevel)
        entropyCoder.estBit(entropyCoder.estBits, log2TrSize, true);

    DepthScratch& layer = depthScratch[0];
    int16_t* coeff = layer.layerCoeff[TEXT_LUMA] + (absPartIdx << 4);
    pixel* tuRecon = layer.layerRecon.getLumaAddr(absPartIdx);
    const uint32_t tuReconStride = layer.layerRecon.size;
    const BlockPrimitives& block = primitives.block[0];

    Entropy& root = depthScratch[fullDepth].rqtRootContexts;
    Entropy& regular = depthScratch[fullDepth].rqtTempContexts;
    Cost best;
    uint32_t bestCbf;
    const bool bestTSkip = intraTSkipTrials(mode, cuGeom, TEXT_LUMA, absPartIdx, numParts, coeff, tuRecon,
                                            tuReconStride, best, bestCbf,
                                            [&](int useTSkip, uint32_t numSig, const int16_t* trialCoeff) {
        // Records the cbf of this trial, since countIntraLumaTU reads it back from the CU.
        fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, (uint8_t)((numSig ? 1u : 0u) << tuDepth));
        // The first trial moved the contexts, so the second is rewound to the common start.
        if (useTSkip)
            entropyCoder.copyFrom(root);
        const uint32_t bits = countIntraLumaTU(cu, cuGeom, tuDepth, absPartIdx, noRange, false, trialCoeff);
        // Saves the contexts after the normal trial, as the skip trial will overwrite them if it
        // is counted.
        if (!useTSkip)
            regular.copyFrom(entropyCoder);
        return bits;
    });
    // A set flag with the normal transform winning means that the skip trial was counted last and
    // left its flag, cbf and contexts behind. If that trial stopped for lack of coefficients, the
    // CU and the coder still hold the normal trial and nothing is undone.
    if (!bestTSkip && cu.transformSkip[TEXT_LUMA][absPartIdx])
    {
        fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, 0);
        fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, (uint8_t)(bestCbf << tuDepth));
        entropyCoder.copyFrom(regular);
    }

    PicYuv& recon = *cu.frameData->reconPic;
    block.blockcopy_pp(recon.getLumaAddr(cu.ctuAddr, cuGeom.firstPartIdx + absPartIdx), (int)recon.stride, tuRecon,
                       (int)tuReconStride);
    outCost.rdcost += best.rdcost;
    outCost.distortion += best.distortion;
    outCost.bits += best.bits;
    outCost.energy += best.energy;
}

// Codes the luma tree with the largest TUs allowed, splitting just where the size limit or the
// 32x32 penalty demands it. No cost is computed. Coefficients go directly into the CU and pixels
// directly into the picture, so no extraction step follows.
void Search::residualTransformQuantIntra(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth,
                                         const uint32_t depthRange[2])
{
    CUData& cu = mode.cu;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    const uint32_t numParts = cuGeom.numPartitions >> (2 * tuDepth);
    const bool whole = log2TrSize <= depthRange[1] &&
                       !(param->rdpenalty == 2 && log2TrSize == 5 && depthRange[0] <= 4);
    if (!whole)
    {
        const uint32_t quarter = numParts >> 2;
        uint32_t cbfAny = 0;
        for (uint32_t q = 0; q < 4; q++)
        {
            residualTransformQuantIntra(mode, cuGeom, absPartIdx + q * quarter, tuDepth + 1, depthRange);
            cbfAny |= (cu.cbf[TEXT_LUMA][absPartIdx + q * quarter] >> (tuDepth + 1)) & 1;
        }
        // Passes the children's flags up by one depth, into the first partition, where the parent
        // call looks for them.
        cu.cbf[TEXT_LUMA][absPartIdx] |= (uint8_t)(cbfAny << tuDepth);
        return;
    }

    predictIntraLuma(mode, cuGeom, tuDepth, absPartIdx);
    fill(cu.tuDepth, absPartIdx, numParts, (uint8_t)tuDepth);
    fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, 0);

    PicYuv& recon = *cu.frameData->reconPic;
    const uint32_t numSig = transformBlock(mode, cuGeom, TEXT_LUMA, absPartIdx, log2TrSize,
                                           cu.coeff[TEXT_LUMA] + (absPartIdx << 4),
                                           recon.getLumaAddr(cu.ctuAddr, cuGeom.firstPartIdx + absPartIdx),
                                           recon.stride, false);
    fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, (uint8_t)((numSig ? 1u : 0u) << tuDepth));
}

// Collects the coefficients and pixels of the chosen luma tree from the scratch layers by
// following cu.tuDepth. It must run before another search reuses those layers.
void Search::extractIntraResultQT(CUData& cu, Yuv& reconYuv, uint32_t tuDepth, uint32_t absPartIdx)
{
    const uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    if (cu.tuDepth[absPartIdx] == tuDepth)
    {
        // The layer follows from the TU size, matching where codeIntraLumaQT and
        // codeIntraLumaTSkip stored it: an 8x8 TU is in layer 1, with 2 << 6 = 128 bytes of
        // coefficients.
        const uint32_t layer = log2TrSize - 2;
        memcpy(cu.coeff[TEXT_LUMA] + (absPartIdx << 4), depthScratch[layer].layerCoeff[TEXT_LUMA] + (absPartIdx << 4),
               sizeof(int16_t) << (2 * log2TrSize));
        depthScratch[layer].layerRecon.copyPartToPartLuma(reconYuv, absPartIdx, log2TrSize);
        return;
    }
    // Partitions in one child: a 16x16 node gives 1 << 2 = 4. A 4x4 node is a leaf and has
    // returned above.
    const uint32_t quarter = 1u << (2 * (log2TrSize - 3));
    for (uint32_t q = 0; q < 4; q++)
        extractIntraResultQT(cu, reconYuv, tuDepth + 1, absPartIdx + q * quarter);
}

// Resolves the mode actually used for chroma prediction. A derived mode copies luma, from the same
// partition in 4:4:4 and from partition 0 otherwise, so an NxN CU then uses its first quarter's
// mode. For 4:2:2 the result is mapped through the angle table last, so explicit modes are mapped
// as well.
uint32_t Search::chromaPredMode(const CUData& cu, uint32_t absPartIdx) const
{
    uint32_t mode = cu.chromaIntraMode[absPartIdx];
    if (mode == DM_CHROMA_IDX)
        mode = cu.lumaIntraMode[cu.chromaFormat == Chroma444 ? absPartIdx : 0];
    if (cu.chromaFormat == Chroma422)
        mode = g_chroma422IntraAngleMappingTable[mode];
    return mode;
}

// Codes both chroma planes along the luma tree already stored in cu.tuDepth, so the luma decision
// must come first. It adds distortion and energy to outCost but neither bits nor rdcost, which are
// left to the caller.
void Search::codeIntraChromaQt(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t absPartIdx,
                               Cost& outCost)
{
    CUData& cu = mode.cu;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    if (tuDepth < cu.tuDepth[absPartIdx])
    {
        const uint32_t quarter = cuGeom.numPartitions >> (2 * (tuDepth + 1));
        uint32_t cbfAny[2] = { 0, 0 };
        for (uint32_t q = 0; q < 4; q++)
        {
            codeIntraChromaQt(mode, cuGeom, tuDepth + 1, absPartIdx + q * quarter, outCost);
            for (uint32_t c = 0; c < 2; c++)
                cbfAny[c] |= (cu.cbf[TEXT_CHROMA_U + c][absPartIdx + q * quarter] >> (tuDepth + 1)) & 1;
        }
        for (uint32_t c = 0; c < 2; c++)
            cu.cbf[TEXT_CHROMA_U + c][absPartIdx] |= (uint8_t)(cbfAny[c] << tuDepth);
        return;
    }

    uint32_t log2TrSizeC, tuDepthC;
    // The chroma of this TU belongs to the first 4x4 of its group, which fills the flags of all
    // four partitions.
    if (!chromaBlockOf(log2TrSize, tuDepth, absPartIdx, log2TrSizeC, tuDepthC))
        return;
    if (param->rdoqLevel)
        entropyCoder.estBit(entropyCoder.estBits, log2TrSizeC, false);

    // In the fast setting chroma tries transform skip just where the 4x4 luma TU chose it.
    if (slice->pps->transformSkipEnabled && log2TrSizeC == 2 && !cu.losslessFlag[0] &&
        (!param->tskipFast || (log2TrSize == 2 && cu.transformSkip[TEXT_LUMA][absPartIdx])))
    {
        codeIntraChromaTSkip(mode, cuGeom, tuDepth, tuDepthC, absPartIdx, outCost);
        return;
    }

    const bool is422 = cu.chromaFormat == Chroma422;
    const uint32_t stride = mode.fencYuv->csize;
    // Converts a partition index to a coefficient offset. A partition has 16 luma coefficients; in
    // 4:2:0 the shift is 2, so it has 4 per chroma plane, and in 4:2:2 the shift is 3, giving 8.
    const uint32_t coeffShift = 4 - (hChromaShift + vChromaShift);
    // The layer follows the luma size even if four 4x4 TUs share the chroma block;
    // extractIntraResultChromaQT relies on this.
    DepthScratch& layer = depthScratch[log2TrSize - 2];
    const uint32_t reconStride = layer.layerRecon.csize;
    PicYuv& recon = *cu.frameData->reconPic;
    const BlockPrimitives& block = primitives.block[log2TrSizeC - 2];

    // A 4:2:2 chroma block is twice as high as wide and is coded as two squares, the upper first.
    // The partition count uses tuDepthC, so a block shared by four 4x4 TUs covers 4 partitions.
    TURecurse section(is422 ? VERTICAL_SPLIT : DONT_SPLIT, cuGeom.numPartitions >> (2 * tuDepthC), absPartIdx);
    do
    {
        const uint32_t absPartIdxC = section.absPartIdxTURelCU;
        IntraNeighbors neighbors;
        if (!chromaRefsShared)
            initIntraNeighbors(cu, absPartIdxC, tuDepthC, false, &neighbors);
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
        {
            const TextType ttype = (TextType)plane;
            const pixel* fenc = mode.fencYuv->getChromaAddr(plane, absPartIdxC);
            pixel* tuRecon = layer.layerRecon.getChromaAddr(plane, absPartIdxC);

            if (chromaRefsShared)
            {
                // Loads prepared reference samples instead of gathering them: for a 4x4 block (4
                // << 2) + 1 = 17, the corner plus eight above and eight to the left.
                memcpy(intraRefSamples[0], chromaTrialRefs[plane - TEXT_CHROMA_U], (4u << log2TrSizeC) + 1);
                // The copy overwrote the buffer in which luma references may have been held, so
                // predictIntraLuma has to rebuild them.
                lumaRefsHeld = -1;
            }
            else
                initAdiPatternChroma(cu, cuGeom, absPartIdxC, neighbors, plane);
            predIntraChromaAng(chromaPredMode(cu, absPartIdxC), mode.predYuv.getChromaAddr(plane, absPartIdxC), stride,
                               log2TrSizeC);
            fill(cu.transformSkip[plane], absPartIdxC, section.absPartIdxStep, 0);
            const uint32_t numSig = transformBlock(mode, cuGeom, ttype, absPartIdxC, log2TrSizeC,
                                                   layer.layerCoeff[plane] + (absPartIdxC << coeffShift), tuRecon,
                                                   reconStride, false);
            // The flag uses the luma depth, not tuDepthC, because the parent call reads bit
            // tuDepth + 1 of its children.
            fill(cu.cbf[plane], absPartIdxC, section.absPartIdxStep, (uint8_t)((numSig ? 1u : 0u) << tuDepth));

            outCost.distortion +=
                rdModel.scaleChromaDist(plane, block.sse_pp(tuRecon, (int)reconStride, fenc, (int)stride));
            outCost.energy += blockEnergy(cu, fenc, stride, tuRecon, reconStride, log2TrSizeC, ttype, absPartIdxC);
            block.blockcopy_pp(recon.getChromaAddr(plane, cu.ctuAddr, cuGeom.firstPartIdx + absPartIdxC),
                               (int)recon.strideC, tuRecon, (int)reconStride);
        }
    } while (section.isNextSection());

    // Runs after both squares have stored their flags, since it combines the two.
    if (is422)
    {
        offsetSubTUCBFs(cu, TEXT_CHROMA_U, tuDepth, absPartIdx);
        offsetSubTUCBFs(cu, TEXT_CHROMA_V, tuDepth, absPartIdx);
    }
}

// Chroma version of the transform skip trials for 4x4 blocks. Each coded trial is priced from the
// contexts at entry, and these are put back at the end, so the caller's coder state is unchanged
// apart from its bit counter. The bits steer the choice between the two transforms and are not
// added to outCost.
void Search::codeIntraChromaTSkip(Mode& mode, const CUGeom& cuGeom, uint32_t tuDepth, uint32_t tuDepthC,
                                  uint32_t absPartIdx, Cost& outCost)
{
    CUData& cu = mode.cu;
    const uint32_t fullDepth = cuGeom.depth + tuDepth;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    const uint32_t log2TrSizeC = 2;
    const bool is422 = cu.chromaFormat == Chroma422;
    const uint32_t stride = mode.fencYuv->csize;
    const uint32_t coeffShift = 4 - (hChromaShift + vChromaShift);
    DepthScratch& layer = depthScratch[log2TrSize - 2];
    const uint32_t reconStride = layer.layerRecon.csize;
    PicYuv& recon = *cu.frameData->reconPic;
    const BlockPrimitives& block = primitives.block[0];

    depthScratch[fullDepth].rqtRootContexts.copyFrom(entropyCoder);

    TURecurse section(is422 ? VERTICAL_SPLIT : DONT_SPLIT, cuGeom.numPartitions >> (2 * tuDepthC), absPartIdx);
    do
    {
        const uint32_t absPartIdxC = section.absPartIdxTURelCU;
        const uint32_t parts = section.absPartIdxStep;
        IntraNeighbors neighbors;
        initIntraNeighbors(cu, absPartIdxC, tuDepthC, false, &neighbors);
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
        {
            const TextType ttype = (TextType)plane;
            int16_t* coeff = layer.layerCoeff[plane] + (absPartIdxC << coeffShift);
            pixel* tuRecon = layer.layerRecon.getChromaAddr(plane, absPartIdxC);

            initAdiPatternChroma(cu, cuGeom, absPartIdxC, neighbors, plane);
            predIntraChromaAng(chromaPredMode(cu, absPartIdxC), mode.predYuv.getChromaAddr(plane, absPartIdxC), stride,
                               log2TrSizeC);

            Entropy& root = depthScratch[fullDepth].rqtRootContexts;
            Cost best;
            uint32_t bestCbf;
            const bool bestTSkip = intraTSkipTrials(mode, cuGeom, ttype, absPartIdxC, parts, coeff, tuRecon,
                                                    reconStride, best, bestCbf,
                                                    [&](int, uint32_t numSig, const int16_t* trialCoeff) {
                // A block without coefficients is priced at zero bits, so the coder need not be
                // touched.
                if (!numSig)
                    return 0u;
                entropyCoder.copyFrom(root);
                entropyCoder.resetBits();
                entropyCoder.codeCoeffNxN(cu, trialCoeff, absPartIdxC, log2TrSizeC, ttype);
                return (uint32_t)(entropyCoder.fracBits >> 15);
            });
            fill(cu.cbf[plane], absPartIdxC, parts, (uint8_t)(bestCbf << tuDepth));
            // Overwrites the flag of the last trial with that of the winner.
            fill(cu.transformSkip[plane], absPartIdxC, parts, (uint8_t)bestTSkip);
            block.blockcopy_pp(recon.getChromaAddr(plane, cu.ctuAddr, cuGeom.firstPartIdx + absPartIdxC),
                               (int)recon.strideC, tuRecon, (int)reconStride);
            outCost.distortion += best.distortion;
            outCost.energy += best.energy;
        }
    } while (section.isNextSection());

    if (is422)
    {
        offsetSubTUCBFs(cu, TEXT_CHROMA_U, tuDepth, absPartIdx);
        offsetSubTUCBFs(cu, TEXT_CHROMA_V, tuDepth, absPartIdx);
    }
    entropyCoder.copyFrom(depthScratch[fullDepth].rqtRootContexts);
}

// Codes chroma along an existing luma tree with the normal transform and no cost, the counterpart
// of residualTransformQuantIntra. The luma pass must have filled cu.tuDepth. Results go directly
// to the CU's coefficients and the picture.
void Search::residualQTIntraChroma(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth)
{
    CUData& cu = mode.cu;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    if (tuDepth < cu.tuDepth[absPartIdx])
    {
        const uint32_t quarter = cuGeom.numPartitions >> (2 * (tuDepth + 1));
        uint32_t cbfAny[2] = { 0, 0 };
        for (uint32_t q = 0; q < 4; q++)
        {
            residualQTIntraChroma(mode, cuGeom, absPartIdx + q * quarter, tuDepth + 1);
            for (uint32_t c = 0; c < 2; c++)
                cbfAny[c] |= (cu.cbf[TEXT_CHROMA_U + c][absPartIdx + q * quarter] >> (tuDepth + 1)) & 1;
        }
        for (uint32_t c = 0; c < 2; c++)
            cu.cbf[TEXT_CHROMA_U + c][absPartIdx] |= (uint8_t)(cbfAny[c] << tuDepth);
        return;
    }

    uint32_t log2TrSizeC, tuDepthC;
    if (!chromaBlockOf(log2TrSize, tuDepth, absPartIdx, log2TrSizeC, tuDepthC))
        return;

    const bool is422 = cu.chromaFormat == Chroma422;
    const uint32_t stride = mode.fencYuv->csize;
    const uint32_t coeffShift = 4 - (hChromaShift + vChromaShift);
    PicYuv& recon = *cu.frameData->reconPic;

    TURecurse section(is422 ? VERTICAL_SPLIT : DONT_SPLIT, cuGeom.numPartitions >> (2 * tuDepthC), absPartIdx);
    do
    {
        const uint32_t absPartIdxC = section.absPartIdxTURelCU;
        IntraNeighbors neighbors;
        initIntraNeighbors(cu, absPartIdxC, tuDepthC, false, &neighbors);
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
        {
            initAdiPatternChroma(cu, cuGeom, absPartIdxC, neighbors, plane);
            predIntraChromaAng(chromaPredMode(cu, absPartIdxC), mode.predYuv.getChromaAddr(plane, absPartIdxC), stride,
                               log2TrSizeC);
            fill(cu.transformSkip[plane], absPartIdxC, section.absPartIdxStep, 0);
            const uint32_t numSig = transformBlock(
                mode, cuGeom, (TextType)plane, absPartIdxC, log2TrSizeC, cu.coeff[plane] + (absPartIdxC << coeffShift),
                recon.getChromaAddr(plane, cu.ctuAddr, cuGeom.firstPartIdx + absPartIdxC), recon.strideC, false);
            fill(cu.cbf[plane], absPartIdxC, section.absPartIdxStep, (uint8_t)((numSig ? 1u : 0u) << tuDepth));
        }
    } while (section.isNextSection());

    if (is422)
    {
        offsetSubTUCBFs(cu, TEXT_CHROMA_U, tuDepth, absPartIdx);
        offsetSubTUCBFs(cu, TEXT_CHROMA_V, tuDepth, absPartIdx);
    }
}

// Gathers chroma coefficients and pixels from the scratch layers after codeIntraChromaQt. The walk
// ends at a luma leaf or earlier, once chroma has reached 4x4 and cannot split further.
void Search::extractIntraResultChromaQT(CUData& cu, Yuv& reconYuv, uint32_t absPartIdx, uint32_t tuDepth)
{
    const uint32_t tuDepthL = cu.tuDepth[absPartIdx];
    const uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    const uint32_t log2TrSizeC = log2TrSize - cu.chromaShiftH;
    if (tuDepthL == tuDepth || log2TrSizeC == 2)
    {
        // Corrects for chroma shared by four 4x4 TUs. In 4:2:0 an 8x8 node split once has
        // log2TrSize 3 and a depth difference of 1, so the layer is 3 - 2 - 1 = 0, where the first
        // 4x4 TU stored it.
        const uint32_t layer = log2TrSize - 2 - (tuDepthL - tuDepth);
        // 4:2:2 holds two squares, hence twice the values: 32 instead of 16 for 4x4 blocks.
        const uint32_t values = 1u << (2 * log2TrSizeC + (cu.chromaFormat == Chroma422 ? 1 : 0));
        const uint32_t offset = absPartIdx << (4 - cu.chromaShiftH - cu.chromaShiftV);
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
            memcpy(cu.coeff[plane] + offset, depthScratch[layer].layerCoeff[plane] + offset, sizeof(int16_t) * values);
        depthScratch[layer].layerRecon.copyPartToPartChroma(reconYuv, absPartIdx, log2TrSizeC + cu.chromaShiftH);
        return;
    }
    const uint32_t quarter = 1u << (2 * (log2TrSize - 3));
    for (uint32_t q = 0; q < 4; q++)
        extractIntraResultChromaQT(cu, reconYuv, absPartIdx + q * quarter, tuDepth + 1);
}

// Rearranges the flags of the two 4:2:2 squares. Bit tuDepth then tells whether either is coded,
// and bit tuDepth + 1 keeps each square's own flag. With upper 1, lower 0 and tuDepth 1, the upper
// half stores (2 | 1) << 1 = 6 and the lower half 1 << 1 = 2.
void Search::offsetSubTUCBFs(CUData& cu, TextType plane, uint32_t tuDepth, uint32_t absPartIdx)
{
    uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    // Chroma of 4x4 luma TUs spans the whole 8x8 area, so the halves are taken from that: 2
    // partitions each.
    if (log2TrSize == 2)
        log2TrSize = 3;
    const uint32_t half = 1u << (2 * (log2TrSize - 2) - 1);
    // Both flags are read before either half is filled, because the fills replace the bits they
    // come from.
    const uint32_t a = (cu.cbf[plane][absPartIdx] >> tuDepth) & 1;
    const uint32_t b = (cu.cbf[plane][absPartIdx + half] >> tuDepth) & 1;
    const uint32_t both = a | b;
    fill(cu.cbf[plane], absPartIdx, half, (uint8_t)(((a << 1) | both) << tuDepth));
    fill(cu.cbf[plane], absPartIdx + half, half, (uint8_t)(((b << 1) | both) << tuDepth));
}

} // namespace zorv
