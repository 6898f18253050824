// The inter residual quadtree: for a CU whose prediction is final, where
// its TUs split, which planes of each TU keep coefficients and whether a
// 4x4 block uses transform skip, each by rate-distortion cost measured with
// the counting coder. A node's cost is that of the coding it keeps: its
// bits, distortion and energy never include a rejected trial's.
#include "zorv/encoder/search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zorv/common/cabactables.h"
#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

namespace {

// Marks a coding that was not tested or may not be chosen. Costs are compared with a strict
// less-than, so a tested coding with a smaller cost displaces it.
const uint64_t MAX_COST = (uint64_t)INT64_MAX;

inline void fill(uint8_t* array, uint32_t absPartIdx, uint32_t numParts, uint8_t value)
{
    memset(array + absPartIdx, value, numParts);
}

// The counter keeps 15 fractional bits. The shift drops the fraction, so 2.9 bits count as 2.
inline uint32_t wholeBits(const Entropy& e)
{
    return (uint32_t)(e.fracBits >> 15);
}

// Luma has two contexts, offset 1 at the root of the tree and 0 below it. Chroma takes offset 2
// plus the depth, so a chroma flag at depth 2 uses CTX_QT_CBF + 4.
inline uint32_t cbfContext(TextType plane, uint32_t tuDepth)
{
    return CTX_QT_CBF + (plane == TEXT_LUMA ? (tuDepth == 0 ? 1u : 0u) : 2 + tuDepth);
}

// One block of an inter TU: its source, prediction and CU residual, and
// where the layer keeps its coefficients, residual and reconstruction.
struct BlockAt
{
    const pixel* fenc;
    uint32_t fencStride;
    const pixel* pred;
    uint32_t predStride;
    const int16_t* resi;
    uint32_t resiStride;
    int16_t* coeff;
    int16_t* layerResi;
    uint32_t layerResiStride;
    pixel* recon;
    uint32_t reconStride;

    // chromaShift: the horizontal plus vertical chroma subsampling.
    BlockAt(const Mode& mode, const ShortYuv& resiYuv, Search::DepthScratch& layer, TextType plane,
            uint32_t absPartIdx, uint32_t chromaShift)
    {
        const bool luma = plane == TEXT_LUMA;
        const Yuv& fencYuv = *mode.fencYuv;
        const Yuv& predYuv = mode.predYuv;
        fenc = luma ? fencYuv.getLumaAddr(absPartIdx) : fencYuv.getChromaAddr(plane, absPartIdx);
        fencStride = luma ? fencYuv.size : fencYuv.csize;
        pred = luma ? predYuv.getLumaAddr(absPartIdx) : predYuv.getChromaAddr(plane, absPartIdx);
        predStride = luma ? predYuv.size : predYuv.csize;
        resi = luma ? resiYuv.getLumaAddr(absPartIdx) : resiYuv.getChromaAddr(plane, absPartIdx);
        resiStride = luma ? resiYuv.size : resiYuv.csize;
        // Each 4x4 part owns 16 luma coefficients, hence the shift by 4. Chroma divides that
        // offset by the subsampling: with one shift in each direction, part 4 starts at luma value
        // 64 and chroma value 16.
        coeff = layer.layerCoeff[plane] + ((absPartIdx << 4) >> (luma ? 0 : chromaShift));
        layerResi = luma ? layer.layerResidual.getLumaAddr(absPartIdx)
                         : layer.layerResidual.getChromaAddr(plane, absPartIdx);
        layerResiStride = luma ? layer.layerResidual.size : layer.layerResidual.csize;
        recon = luma ? layer.layerRecon.getLumaAddr(absPartIdx) : layer.layerRecon.getChromaAddr(plane, absPartIdx);
        reconStride = luma ? layer.layerRecon.size : layer.layerRecon.csize;
    }
};

} // namespace

// One block of a TU coded whole.
struct Search::InterBlock
{
    uint64_t minCost;     // cost of the kept coding, cbf bin included
    // Meaningful only while cbf is 1: dropping the coefficients clears cbf but leaves this count
    // as it was.
    uint32_t numSig;
    uint32_t cbf;
    uint32_t bits;        // coefficient bits of the kept coding (no cbf bin)
    uint32_t distortion;  // scaled for chroma
    uint32_t energy;
    uint32_t tskip;
};

// Runs the three terms through setNodeCost on a temporary Cost, so single blocks and whole nodes
// are weighed by the same formula and can be compared directly.
uint64_t Search::nodeCost(uint32_t distortion, uint32_t bits, uint32_t energy) const
{
    Cost c;
    c.distortion = distortion;
    c.bits = bits;
    c.energy = energy;
    setNodeCost(c);
    return c.rdcost;
}

// Prices one cbf bin from the current context without coding it, so neither the counter nor the
// context moves. The fraction already pending on the counter is added first: a pending 20000 plus
// a bin of 16384 gives 36384, which is 1 whole bit, though the bin alone would give 0.
uint32_t Search::cbfBits(TextType plane, uint32_t tuDepth, uint32_t value) const
{
    const uint32_t state = entropyCoder.contextState[cbfContext(plane, tuDepth)];
    return (uint32_t)(((entropyCoder.fracBits & 32767) + g_entropyBits[state ^ value]) >> 15);
}

// Price of sending no coefficients: the distortion and energy passed in are those of the bare
// prediction, and the bits are the single cbf bin of value 0.
uint64_t Search::estimateNullCbfCost(uint32_t distortion, uint32_t energy, uint32_t tuDepth, TextType plane) const
{
    return nodeCost(distortion, cbfBits(plane, tuDepth, 0), energy);
}

// Transforms and counts one block, then keeps either its coefficients or an empty block, whichever
// is cheaper. It fills every field of out, which interTSkipBlock later takes as the coding to
// beat. The coefficients and residual stay in the scratch layer of qtLayer, where
// saveResidualQTData finds them.
void Search::interRegularBlock(Mode& mode, const ShortYuv& resiYuv, TextType plane, uint32_t absPartIdx,
                               uint32_t log2Size, uint32_t qtLayer, uint32_t cbfDepth, InterBlock& out)
{
    CUData& cu = mode.cu;
    const bool luma = plane == TEXT_LUMA;
    const BlockAt at(mode, resiYuv, depthScratch[qtLayer], plane, absPartIdx, hChromaShift + vChromaShift);
    const BlockPrimitives& block = primitives.block[log2Size - 2];
    // Chroma distortion is weighted before any comparison, so the sums of a node mix planes on one
    // scale.
    auto scaled = [&](uint64_t sse) { return luma ? (uint32_t)sse : rdModel.scaleChromaDist(plane, sse); };

    // Each block's bits on a counter of its own (the contexts run on).
    entropyCoder.resetBits();
    out.tskip = 0;
    out.numSig = quant.transformNxN(cu, at.fenc, at.fencStride, at.resi, at.resiStride, at.coeff, log2Size, plane,
                                    absPartIdx, false);
    out.cbf = out.numSig ? 1 : 0;
    if (out.cbf)
        entropyCoder.codeCoeffNxN(cu, at.coeff, absPartIdx, log2Size, plane);
    const uint32_t coeffBits = wholeBits(entropyCoder);

    // Measured even when coefficients exist, because the empty coding is a rival to them and needs
    // its own distortion and energy.
    const uint32_t zeroDist = scaled((uint64_t)block.sse_pp(at.fenc, (int)at.fencStride, at.pred, (int)at.predStride));
    const uint32_t zeroEnergy =
        blockEnergy(cu, at.fenc, at.fencStride, at.pred, at.predStride, log2Size, plane, absPartIdx);
    if (out.cbf)
    {
        quant.invtransformNxN(cu, at.layerResi, at.layerResiStride, at.coeff, log2Size, plane, false, false,
                              out.numSig);
        block.add_ps(at.recon, (int)at.reconStride, at.pred, at.layerResi, (int)at.predStride,
                     (int)at.layerResiStride);
        const uint32_t dist =
            scaled((uint64_t)block.sse_pp(at.fenc, (int)at.fencStride, at.recon, (int)at.reconStride));
        const uint32_t energy =
            blockEnergy(cu, at.fenc, at.fencStride, at.recon, at.reconStride, log2Size, plane, absPartIdx);
        // Both rivals carry their cbf bin here, value 1 against value 0. The bin is left out of
        // out.bits, since the caller counts the cbf bins of the whole TU together.
        const uint64_t singleCost = nodeCost(dist, coeffBits + cbfBits(plane, cbfDepth, 1), energy);
        // A lossless CU may not trade its residual for bits, so the empty coding is given a cost
        // that cannot win.
        const uint64_t nullCost =
            cu.losslessFlag[0] ? MAX_COST : estimateNullCbfCost(zeroDist, zeroEnergy, cbfDepth, plane);
        // A tie keeps the coefficients.
        if (!(nullCost < singleCost))
        {
            out.bits = coeffBits;
            out.distortion = dist;
            out.energy = energy;
            out.minCost = singleCost;
            return;
        }
        // The levels remain in the coefficient buffer; from here on only cbf tells that they are
        // not used.
        out.cbf = 0;
        out.minCost = nullCost;
    }
    else
        out.minCost = estimateNullCbfCost(zeroDist, zeroEnergy, cbfDepth, plane);
    // saveResidualQTData copies the layer's residual whatever the cbf, so an empty block must
    // leave zeros here and not the residual of the coding just rejected.
    block.blockfill_s(at.layerResi, (int)at.layerResiStride, 0);
    out.bits = 0;
    out.distortion = zeroDist;
    out.energy = zeroEnergy;
}

// Tries transform skip on a 4x4 block against the coding already in out, so interRegularBlock must
// have run on the same block first. All work goes to the ts buffers; the layer and out change only
// if the trial wins, and an early return leaves the earlier coding whole.
void Search::interTSkipBlock(Mode& mode, const ShortYuv& resiYuv, TextType plane, uint32_t absPartIdx,
                             uint32_t qtLayer, uint32_t cbfDepth, InterBlock& out)
{
    CUData& cu = mode.cu;
    const bool luma = plane == TEXT_LUMA;
    const BlockAt at(mode, resiYuv, depthScratch[qtLayer], plane, absPartIdx, hChromaShift + vChromaShift);
    const BlockPrimitives& block = primitives.block[0];

    const uint32_t numSig =
        quant.transformNxN(cu, at.fenc, at.fencStride, at.resi, at.resiStride, tsCoeff, 2, plane, absPartIdx, true);
    if (!numSig)
        return;   // transform skip is never kept without coefficients
    entropyCoder.resetBits();
    entropyCoder.encodeBin(1, entropyCoder.contextState[cbfContext(plane, cbfDepth)]);
    // Splits the count in two: bits, with the cbf bin, decides the cost, and coeffBits is what the
    // node adds up. Each is truncated on its own: starting from a zero fraction, a 0.5-bit cbf bin
    // and 3.7 bits of levels give bits 4 and coeffBits 3.
    const uint64_t atCoeff = entropyCoder.fracBits;
    entropyCoder.codeCoeffNxN(cu, tsCoeff, absPartIdx, 2, plane);
    const uint32_t bits = wholeBits(entropyCoder);
    const uint32_t coeffBits = (uint32_t)((entropyCoder.fracBits - atCoeff) >> 15);

    quant.invtransformNxN(cu, tsResidual, 4, tsCoeff, 2, plane, false, true, numSig);
    block.add_ps(tsRecon, 4, at.pred, tsResidual, (int)at.predStride, 4);
    uint32_t dist = (uint32_t)block.sse_pp(at.fenc, (int)at.fencStride, tsRecon, 4);
    if (!luma)
        dist = rdModel.scaleChromaDist(plane, dist);
    const uint32_t energy = blockEnergy(cu, at.fenc, at.fencStride, tsRecon, 4, 2, plane, absPartIdx);
    const uint64_t cost = nodeCost(dist, bits, energy);
    // Transform skip wins ties.
    if (out.minCost < cost)
        return;

    out.minCost = cost;
    out.numSig = numSig;
    out.cbf = 1;
    out.tskip = 1;
    out.bits = coeffBits;
    out.distortion = dist;
    out.energy = energy;
    // The winner's levels and residual replace the regular ones in the layer, keeping it in step
    // with out.
    memcpy(at.coeff, tsCoeff, 16 * sizeof(int16_t));
    block.blockcopy_ss(at.layerResi, (int)at.layerResiStride, tsResidual, 4);
}

// Decides one node of the tree and adds its cost to outCosts, which gathers the costs of sibling
// nodes. It tests the TU whole, then split through splitTU, which calls back here for the four
// quarters. On return the CU's depth, cbf and transform skip fields and the contexts describe the
// coding kept. splitMore matters only with bit 0 of limitTU: 0 tests sub-TUs whole, 1 resumes from
// those results, and a negative value bypasses that scheme.
void Search::estimateResidualQT(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth,
                                ShortYuv& resiYuv, Cost& outCosts, const uint32_t tuSizeRange[2], int splitMore)
{
    CUData& cu = mode.cu;
    const uint32_t depth = cuGeom.depth + tuDepth;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    const uint32_t trSize = 1u << log2TrSize;
    // Coefficients and residual are stored by TU size, while the context snapshots below are
    // stored by depth. Smaller TUs therefore write to other layers and cannot damage this TU's
    // whole coding while the split is tried.
    const uint32_t qtLayer = log2TrSize - 2;
    const uint32_t numParts = cuGeom.numPartitions >> (2 * tuDepth);
    const bool chromaSyntax = cu.chromaFormat != Chroma400;
    const bool is422 = cu.chromaFormat == Chroma422;
    uint32_t log2TrSizeC = 2, tuDepthC = tuDepth;
    const bool chromaBlock = chromaSyntax && chromaBlockOf(log2TrSize, tuDepth, absPartIdx, log2TrSizeC, tuDepthC);
    // A grey source in a chroma stream codes every chroma cbf as 0.
    const bool codeChroma = chromaBlock && frame->fencPic->csp != Chroma400;
    const uint32_t numSections = is422 ? 2 : 1;
    // Parts covered by one chroma block, taken at the chroma depth, which can differ from the luma
    // depth. With 64 parts in the CU and chroma depth 1 this is 16, or 8 for each of the two 4:2:2
    // sections.
    const uint32_t sectionParts = (cuGeom.numPartitions >> (2 * tuDepthC)) >> (is422 ? 1 : 0);
    DepthScratch& ds = depthScratch[depth];

    // The range holds the smallest and largest log2 TU size. With a range of 2 to 5, a size 6 node
    // can only split, a size 2 node can only stay whole, and the sizes between may do either.
    bool checkSplit = tuSizeRange[0] < log2TrSize;
    bool checkWhole = log2TrSize <= tuSizeRange[1];
    bool loadCache = false, saveCache = false;
    uint32_t idx = 0;
    if ((limitTU & 1) && splitMore >= 0)
    {
        if (checkSplit && checkWhole && tuDepth > 0)
        {
            // Four cache slots per depth, one for each quarter of the parent. At depth 2, part 48
            // with 16 parts per TU gives 4 + 3 = slot 7.
            idx = (depth - 1) * 4 + (absPartIdx / numParts) % 4;
            if (splitMore)
            {
                // The earlier pass has already tested this TU whole, so its result is read back
                // and only the split is new work.
                loadCache = true;
                checkWhole = false;
            }
            else
            {
                // The first pass stops at this size and records the result for the pass that may
                // follow.
                saveCache = true;
                checkSplit = false;
            }
        }
    }
    else if ((limitTU & 6) && checkSplit && maxTUDepth >= 0)
        checkSplit = (int)log2TrSize > (int)cuGeom.log2Size - maxTUDepth;

    // A split flag costs bits only where both choices are open. This is fixed before the partition
    // rule and the early-out below change the choices, since those are decisions of the search and
    // do not remove the flag.
    const bool splitFlagCounted = checkSplit && checkWhole;
    // The root TU of a partitioned inter CU always splits when it may.
    if (cu.partMode[0] != PART_2Nx2N && !tuDepth && checkSplit)
        checkWhole = false;
    // Every trial of this node starts again from this snapshot. Deeper nodes use the slots of
    // their own depth, so it survives the recursion.
    ds.rqtRootContexts.copyFrom(entropyCoder);

    Cost wholeCost;
    wholeCost.rdcost = MAX_COST;
    uint32_t cbf[3][2] = {}, tskip[3][2] = {};

    if (checkWhole)
    {
        fill(cu.tuDepth, absPartIdx, numParts, (uint8_t)tuDepth);
        fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, 0);
        const bool tryTskip = slice->pps->transformSkipEnabled && !cu.losslessFlag[0];
        const bool tryTskipY = tryTskip && log2TrSize <= 2;
        const bool tryTskipC = codeChroma && tryTskip && log2TrSizeC <= 2;

        // The split flag 0 belongs to the whole coding whatever its cbfs.
        entropyCoder.resetBits();
        uint32_t splitBits = 0;
        if (splitFlagCounted)
        {
            // The context follows the TU size: 32x32 takes offset 0, 16x16 offset 1 and 8x8 offset
            // 2.
            entropyCoder.encodeBin(0, entropyCoder.contextState[CTX_TRANS_SUBDIV_FLAG + 5 - log2TrSize]);
            splitBits = wholeBits(entropyCoder);
        }
        if (param->rdoqLevel)
            entropyCoder.estBit(entropyCoder.estBits, log2TrSize, true);
        InterBlock y = {};
        interRegularBlock(mode, resiYuv, TEXT_LUMA, absPartIdx, log2TrSize, qtLayer, tuDepth, y);
        // Bit tuDepth of a cbf byte holds the flag of that depth, so a coded TU at depth 2 stores
        // 4.
        fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, (uint8_t)(y.cbf << tuDepth));

        InterBlock c[2][2] = {};
        if (chromaBlock && !codeChroma)
            for (uint32_t p = TEXT_CHROMA_U; p <= TEXT_CHROMA_V; p++)
            {
                fill(cu.cbf[p], absPartIdx, sectionParts * numSections, 0);
                fill(cu.transformSkip[p], absPartIdx, sectionParts * numSections, 0);
            }
        // Cb then Cr of each section, the rate tables estimated before Cb.
        auto eachChromaBlock = [&](uint32_t tskipTried, uint32_t log2Size, bool regular) {
            for (uint32_t s = 0; s < numSections; s++)
            {
                const uint32_t absPartIdxC = absPartIdx + s * sectionParts;
                for (uint32_t p = 0; p < 2; p++)
                {
                    const TextType plane = (TextType)(TEXT_CHROMA_U + p);
                    InterBlock& b = c[s][p];
                    // The fields first describe the coding on trial and then, after the call, the
                    // one that was kept, which may be the earlier one.
                    fill(cu.transformSkip[plane], absPartIdxC, sectionParts, (uint8_t)tskipTried);
                    if (param->rdoqLevel && !p)
                        entropyCoder.estBit(entropyCoder.estBits, log2Size, false);
                    if (regular)
                        interRegularBlock(mode, resiYuv, plane, absPartIdxC, log2Size, qtLayer, tuDepthC, b);
                    else
                        interTSkipBlock(mode, resiYuv, plane, absPartIdxC, qtLayer, tuDepthC, b);
                    fill(cu.transformSkip[plane], absPartIdxC, sectionParts, (uint8_t)b.tskip);
                    fill(cu.cbf[plane], absPartIdxC, sectionParts, (uint8_t)(b.cbf << tuDepth));
                }
            }
        };
        if (codeChroma)
            eachChromaBlock(0, log2TrSizeC, true);

        if (tryTskipY)
        {
            // The regular codings have moved the contexts on; the trial must not profit from what
            // they adapted.
            entropyCoder.copyFrom(ds.rqtRootContexts);
            fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, 1);
            if (param->rdoqLevel)
                entropyCoder.estBit(entropyCoder.estBits, log2TrSize, true);
            interTSkipBlock(mode, resiYuv, TEXT_LUMA, absPartIdx, qtLayer, tuDepth, y);
            fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, (uint8_t)y.tskip);
            fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, (uint8_t)(y.cbf << tuDepth));
        }
        if (tryTskipC)
        {
            entropyCoder.copyFrom(ds.rqtRootContexts);
            eachChromaBlock(1, 2, false);
        }

        // The cbf bins of the whole coding, on the TU's starting state.
        entropyCoder.copyFrom(ds.rqtRootContexts);
        entropyCoder.resetBits();
        if (chromaSyntax && tuDepthC == tuDepth)
            for (uint32_t p = TEXT_CHROMA_U; p <= TEXT_CHROMA_V; p++)
            {
                if (is422)
                    offsetSubTUCBFs(cu, (TextType)p, tuDepth, absPartIdx);
                entropyCoder.codeQtCbfChroma(cu, absPartIdx, (TextType)p, tuDepth, true);
            }
        entropyCoder.encodeBin(y.cbf, entropyCoder.contextState[cbfContext(TEXT_LUMA, tuDepth)]);
        const uint32_t cbfBinBits = wholeBits(entropyCoder);

        cbf[0][0] = y.cbf;
        tskip[0][0] = y.tskip;
        wholeCost.bits = splitBits + y.bits + (splitFlagCounted ? cbfBinBits : 0);
        wholeCost.distortion = y.distortion;
        wholeCost.energy = y.energy;
        if (codeChroma)
            for (uint32_t s = 0; s < numSections; s++)
                for (uint32_t p = 0; p < 2; p++)
                {
                    cbf[1 + p][s] = c[s][p].cbf;
                    tskip[1 + p][s] = c[s][p].tskip;
                    wholeCost.bits += c[s][p].bits;
                    wholeCost.distortion += c[s][p].distortion;
                }
        setNodeCost(wholeCost);

        // With limit-tu, a TU whose luma is empty or a handful of +-1
        // levels is not split.
        if (param->limitTu && checkSplit)
        {
            // An empty luma block leaves little for smaller transforms to improve, so the split
            // trial is skipped.
            if (!y.cbf)
                checkSplit = false;
            else if (y.numSig < (trSize * trSize) / 64)
            {
                const int16_t* coeff = depthScratch[qtLayer].layerCoeff[TEXT_LUMA] + (absPartIdx << 4);
                uint32_t sum = 0;
                for (uint32_t i = 0; i < trSize * trSize; i++)
                    sum += (uint32_t)abs(coeff[i]);
                // Each nonzero level adds at least 1, so the sum equals the count only if all of
                // them are +1 or -1. In a 16x16 TU the limit is 256 / 64 = 4, so at most 3 levels
                // qualify; in an 8x8 TU it is 1, which no coded block can meet.
                if (sum == y.numSig)
                    checkSplit = false;
            }
        }

        if (saveCache)
        {
            tuCache.costs[idx] = wholeCost;
            for (uint32_t p = 0; p < 3; p++)
                for (uint32_t s = 0; s < 2; s++)
                {
                    tuCache.cbf[idx][p][s] = (uint8_t)cbf[p][s];
                    tuCache.transformSkip[idx][p][s] = tskip[p][s];
                }
            tuCache.contexts[idx].copyFrom(entropyCoder);
        }
    }
    else if (loadCache)
    {
        // Only costs, flags and contexts are cached. The levels and residual still lie in this
        // size's layer from the first pass, because the work done since then used smaller sizes or
        // other positions.
        wholeCost = tuCache.costs[idx];
        for (uint32_t p = 0; p < 3; p++)
            for (uint32_t s = 0; s < 2; s++)
            {
                cbf[p][s] = tuCache.cbf[idx][p][s];
                tskip[p][s] = tuCache.transformSkip[idx][p][s];
            }
        entropyCoder.copyFrom(tuCache.contexts[idx]);
    }
    const bool wholeTested = checkWhole || loadCache;

    if (checkSplit)
    {
        if (wholeTested)
        {
            // Keeps the contexts as the whole coding left them, to be restored if the split loses,
            // and rewinds so that the split starts from the same state.
            ds.rqtTestContexts.copyFrom(entropyCoder);
            entropyCoder.copyFrom(ds.rqtRootContexts);
        }
        auto splitFlagCost = [&](Cost& c) {
            if (splitFlagCounted && tuSizeRange[0] < log2TrSize && log2TrSize <= tuSizeRange[1])
            {
                entropyCoder.resetBits();
                entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_TRANS_SUBDIV_FLAG + 5 - log2TrSize]);
                c.bits = wholeBits(entropyCoder);
            }
        };
        Cost splitCost;
        splitFlagCost(splitCost);
        const bool anyCbf = splitTU(mode, cuGeom, absPartIdx, tuDepth, resiYuv, splitCost, tuSizeRange, 0);
        // A split without any cbf loses to a tested whole TU; a tie keeps
        // the whole TU.
        if ((anyCbf || !wholeTested) && splitCost.rdcost < wholeCost.rdcost)
        {
            // Nothing remains to be tried when the sub-TUs are already at the smallest size, so
            // the second pass is skipped.
            if ((limitTU & 1) && tuSizeRange[0] < log2TrSize - 1)
            {
                // Breadth-first: the sub-TUs split further only now that
                // splitting won here.
                entropyCoder.copyFrom(ds.rqtRootContexts);
                // splitTU adds to the cost it is given, so the first pass must be cleared or it
                // would count twice. The second result is taken without another comparison with
                // the whole TU.
                splitCost = Cost();
                splitFlagCost(splitCost);
                splitTU(mode, cuGeom, absPartIdx, tuDepth, resiYuv, splitCost, tuSizeRange, 1);
            }
            // Inside a larger split this rdcost is provisional: splitTU recomputes it from the
            // summed distortion, bits and energy.
            outCosts.rdcost += splitCost.rdcost;
            outCosts.bits += splitCost.bits;
            outCosts.distortion += splitCost.distortion;
            outCosts.energy += splitCost.energy;
            return;
        }

        // The split trial has overwritten the CU fields and the contexts, so the whole coding's
        // values are put back.
        fill(cu.transformSkip[TEXT_LUMA], absPartIdx, numParts, (uint8_t)tskip[0][0]);
        if (chromaBlock)
            for (uint32_t s = 0; s < numSections; s++)
                for (uint32_t p = 0; p < 2; p++)
                    fill(cu.transformSkip[TEXT_CHROMA_U + p], absPartIdx + s * sectionParts, sectionParts,
                         (uint8_t)tskip[1 + p][s]);
        entropyCoder.copyFrom(ds.rqtTestContexts);
    }

    fill(cu.tuDepth, absPartIdx, numParts, (uint8_t)tuDepth);
    // Also needed when no split was tried, as the 4:2:2 chroma flags take their final form only
    // here.
    fill(cu.cbf[TEXT_LUMA], absPartIdx, numParts, (uint8_t)(cbf[0][0] << tuDepth));
    if (chromaBlock)
        for (uint32_t p = 1; p < 3; p++)
        {
            if (is422)
            {
                const uint32_t both = cbf[p][0] | cbf[p][1];
                // Bit tuDepth says whether either section is coded, and the next bit up is the
                // section's own flag. At depth 1 with only the first section coded, the first
                // stores (1 | 2) << 1 = 6 and the second (1 | 0) << 1 = 2.
                fill(cu.cbf[p], absPartIdx, sectionParts, (uint8_t)((both | (cbf[p][0] << 1)) << tuDepth));
                fill(cu.cbf[p], absPartIdx + sectionParts, sectionParts,
                     (uint8_t)((both | (cbf[p][1] << 1)) << tuDepth));
            }
            else
                fill(cu.cbf[p], absPartIdx, sectionParts, (uint8_t)(cbf[p][0] << tuDepth));
        }
    outCosts.rdcost += wholeCost.rdcost;
    outCosts.bits += wholeCost.bits;
    outCosts.distortion += wholeCost.distortion;
    outCosts.energy += wholeCost.energy;
}

// Runs the four quarters through estimateResidualQT, then prices the cbf bins of the resulting
// subtree. splitCost comes in holding at most the split flag's bits and leaves with the cost of
// the whole split. The return value tells whether any plane of any quarter kept coefficients.
bool Search::splitTU(Mode& mode, const CUGeom& cuGeom, uint32_t absPartIdx, uint32_t tuDepth, ShortYuv& resiYuv,
                     Cost& splitCost, const uint32_t tuSizeRange[2], int splitMore)
{
    CUData& cu = mode.cu;
    const uint32_t depth = cuGeom.depth + tuDepth;
    const uint32_t log2TrSize = cuGeom.log2Size - tuDepth;
    // Parts in one quarter, a part being 4x4 luma: 1 for an 8x8 node, 16 for a 32x32 node.
    const uint32_t qNumParts = 1u << (2 * log2TrSize - 6);
    const bool chromaSyntax = cu.chromaFormat != Chroma400;

    uint32_t ycbf = 0, ucbf = 0, vcbf = 0;
    for (uint32_t i = 0; i < 4; i++)
    {
        if ((limitTU & 2) && !tuDepth && i == 1)
        {
            // Depth-first: the first quarter's deepest TU limits the rest.
            const uint32_t quarter = std::max(cuGeom.numPartitions / 4, 1u);
            // The first quarter is final at this point, so its depths can be read. With a result
            // of 1 in a 32x32 CU, the other quarters stay at 16x16, since estimateResidualQT
            // splits only sizes above 5 - 1 = 4.
            maxTUDepth = 0;
            for (uint32_t k = 0; k < quarter; k++)
                maxTUDepth = std::max(maxTUDepth, (int32_t)cu.tuDepth[k]);
        }
        const uint32_t at = absPartIdx + i * qNumParts;
        estimateResidualQT(mode, cuGeom, at, tuDepth + 1, resiYuv, splitCost, tuSizeRange, splitMore);
        // The first part of a quarter is enough, since it carries the flag for the whole quarter
        // at that depth.
        ycbf |= (cu.cbf[TEXT_LUMA][at] >> (tuDepth + 1)) & 1;
        if (chromaSyntax)
        {
            ucbf |= (cu.cbf[TEXT_CHROMA_U][at] >> (tuDepth + 1)) & 1;
            vcbf |= (cu.cbf[TEXT_CHROMA_V][at] >> (tuDepth + 1)) & 1;
        }
    }
    // Only the first part of the node receives the parent flag, so a reader must go to that part.
    // The OR keeps the deeper flags stored in the same byte.
    cu.cbf[TEXT_LUMA][absPartIdx] |= (uint8_t)(ycbf << tuDepth);
    if (chromaSyntax)
    {
        cu.cbf[TEXT_CHROMA_U][absPartIdx] |= (uint8_t)(ucbf << tuDepth);
        cu.cbf[TEXT_CHROMA_V][absPartIdx] |= (uint8_t)(vcbf << tuDepth);
    }

    // Goes back to the state estimateResidualQT saved on entry to this node, because the cbf bins
    // are coded from the top of the subtree and not from where the last quarter ended.
    entropyCoder.copyFrom(depthScratch[depth].rqtRootContexts);
    entropyCoder.resetBits();
    codeInterSubdivCbfQT(cu, absPartIdx, tuDepth);
    splitCost.bits += wholeBits(entropyCoder);
    setNodeCost(splitCost);
    return (ycbf | ucbf | vcbf) != 0;
}

// Codes the cbf bins of a decided tree, chroma at each node before going down and luma at the
// leaves. It relies on the depths and on the parent flags that splitTU sets before calling it.
void Search::codeInterSubdivCbfQT(const CUData& cu, uint32_t absPartIdx, uint32_t tuDepth)
{
    const bool leaf = tuDepth >= cu.tuDepth[absPartIdx];
    const uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    // A 4x4 luma TU with subsampled chroma has no chroma block of its own, as 2 - 1 is not above
    // 1; its chroma flag belongs to the parent.
    if (cu.chromaFormat != Chroma400 && log2TrSize - hChromaShift > 1)
    {
        // Rounds down to the parent's first part, the one where its flag is kept. For an 8x8 TU at
        // part 20 the mask clears the low 4 bits and gives 16. An empty parent means no flag is
        // coded below it.
        const uint32_t parentIdx = absPartIdx & (0xFFu << (2 * log2TrSize - 2));
        for (uint32_t p = TEXT_CHROMA_U; p <= TEXT_CHROMA_V; p++)
            if (!tuDepth || ((cu.cbf[p][parentIdx] >> (tuDepth - 1)) & 1))
                entropyCoder.codeQtCbfChroma(cu, absPartIdx, (TextType)p, tuDepth, leaf);
    }
    if (leaf)
    {
        entropyCoder.encodeBin((cu.cbf[TEXT_LUMA][absPartIdx] >> tuDepth) & 1,
                               entropyCoder.contextState[cbfContext(TEXT_LUMA, tuDepth)]);
        return;
    }
    const uint32_t qNumParts = 1u << (2 * log2TrSize - 6);
    for (uint32_t i = 0; i < 4; i++)
        codeInterSubdivCbfQT(cu, absPartIdx + i * qNumParts, tuDepth + 1);
}

// Walks the final tree and gathers each leaf's coefficients and residual from the layer of its
// size into the CU and resiYuv. It must run after estimateResidualQT has settled the depths, and
// before another search reuses the layers.
void Search::saveResidualQTData(CUData& cu, ShortYuv& resiYuv, uint32_t absPartIdx, uint32_t tuDepth)
{
    const uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    if (tuDepth < cu.tuDepth[absPartIdx])
    {
        const uint32_t qNumParts = 1u << (2 * log2TrSize - 6);
        for (uint32_t i = 0; i < 4; i++)
            saveResidualQTData(cu, resiYuv, absPartIdx + i * qNumParts, tuDepth + 1);
        return;
    }
    const DepthScratch& layer = depthScratch[log2TrSize - 2];
    layer.layerResidual.copyPartToPartLuma(resiYuv, absPartIdx, log2TrSize);
    memcpy(cu.coeff[TEXT_LUMA] + (absPartIdx << 4), layer.layerCoeff[TEXT_LUMA] + (absPartIdx << 4),
           sizeof(int16_t) << (2 * log2TrSize));
    // Four 4x4 luma TUs share one chroma block when chroma is subsampled, and it is stored with
    // the first of them, so the other three stop here.
    if (cu.chromaFormat == Chroma400 || (log2TrSize - hChromaShift < 2 && (absPartIdx & 3)))
        return;
    // Chroma never goes below 4x4. For the shared block the copy is given the 8x8 luma area it
    // covers, size 2 + 1 = 3, although its data lie in the 4x4 layer.
    const uint32_t log2TrSizeC = std::max(log2TrSize - hChromaShift, 2u);
    layer.layerResidual.copyPartToPartChroma(resiYuv, absPartIdx, log2TrSizeC + hChromaShift);
    // In 4:2:2 the two square sections lie one after the other, so a 4x4 chroma size copies 32
    // values in one go.
    const uint32_t values = 1u << (2 * log2TrSizeC + (cu.chromaFormat == Chroma422 ? 1 : 0));
    const uint32_t offset = (absPartIdx << 4) >> (hChromaShift + vChromaShift);
    for (uint32_t p = TEXT_CHROMA_U; p <= TEXT_CHROMA_V; p++)
        memcpy(cu.coeff[p] + offset, layer.layerCoeff[p] + offset, sizeof(int16_t) * values);
}

} // namespace zorv
