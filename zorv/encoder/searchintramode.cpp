// Intra mode searches of the search: luma modes by prediction cost, the
// best few by real residual coding; chroma modes by coding all allowed
// ones; the complete intra candidate with its bits and rate-distortion
// cost; and the delta-QP price of a quantisation group's first CU.
#include "zorv/encoder/search.h"

#include <cstring>

#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

namespace {

// Doubles as the mark of an empty slot in the candidate list of estIntraPredQT, so a real cost has
// to lie below it to be taken.
const uint64_t MAX_COST = (uint64_t)INT64_MAX;

// Per-partition arrays hold one byte for each 4x4 unit in z-order, so a square block is one
// contiguous run and memset covers it.
inline void fill(uint8_t* array, uint32_t absPartIdx, uint32_t numParts, uint8_t value)
{
    memset(array + absPartIdx, value, numParts);
}

// fracBits counts in units of 1/32768 bit. The fraction is dropped: 49152, one and a half bits,
// reads as 1.
inline uint32_t wholeBits(const Entropy& e) { return (uint32_t)(e.fracBits >> 15); }

} // namespace

// Prices a luma mode that is not one of the three most probable ones, and hands back those three
// both as a list and as a bit mask. The price is the same for all such modes, so callers compute
// it once per block and pass it to intraModeBits.
uint32_t Search::getIntraRemModeBits(const CUData& cu, uint32_t absPartIdx, uint32_t mpmModes[3], uint64_t& mpms) const
{
    cu.getIntraDirLumaPredictor(absPartIdx, mpmModes);
    mpms = 0;
    // Modes run up to 34, so the mask needs 64 bits; a 32-bit shift would be undefined for the
    // highest angles.
    for (int i = 0; i < 3; i++)
        mpms |= 1ull << mpmModes[i];
    const uint32_t state = entropyCoder.contextState[CTX_INTRA_PRED_MODE];
    // The fraction already pending in the coder is added before truncating, as real coding would
    // do. With 20000 pending and a flag price of 30000, 50000 >> 15 gives 1, and 5 fixed bits
    // select among the 35 - 3 = 32 remaining modes: 6 in total.
    return (uint32_t)(((entropyCoder.fracBits & 32767) + g_entropyBits[state]) >> 15) + 5;
}

// Looks the mode up in the mask made by getIntraRemModeBits. The mask, list and remBits must come
// from the same block and the same coder state, or the prices of the modes are not comparable.
uint32_t Search::intraModeBits(uint32_t m, const uint32_t mpmModes[3], uint64_t mpms, uint32_t remBits) const
{
    if (!((mpms >> m) & 1))
        return remBits;
    const uint32_t state = entropyCoder.contextState[CTX_INTRA_PRED_MODE];
    // Flipping the lowest bit of the state selects the price of a flag of 1 instead of 0. The
    // index of the probable mode then takes 1 bit for the first and 2 bits for the second or
    // third.
    return (uint32_t)(((entropyCoder.fracBits & 32767) + g_entropyBits[state ^ 1]) >> 15) + (m == mpmModes[0] ? 1 : 2);
}

// Keeps the cheapest maxCandCount modes without sorting them: a new mode replaces the dearest
// entry if it is strictly cheaper. With costs 40, 90, 70, a new 60 takes the place of the 90.
// Empty slots hold MAX_COST and the first of equal maxima is chosen, so slots fill from index 0
// without gaps; the loop over the candidates relies on that.
void Search::updateCandList(uint32_t mode, uint64_t cost, int maxCandCount, uint32_t* candModes, uint64_t* candCosts)
{
    int maxIdx = 0;
    for (int i = 1; i < maxCandCount; i++)
        if (candCosts[i] > candCosts[maxIdx])
            maxIdx = i;
    if (cost < candCosts[maxIdx])
    {
        candModes[maxIdx] = mode;
        candCosts[maxIdx] = cost;
    }
}

// Chooses and codes the luma mode of each PU in turn and returns their summed distortion. All 35
// modes are ranked by prediction cost, a short list is coded for real, and the winner is coded
// again or put back from its trial. A mode already present in cu.lumaIntraMode skips the search.
// partMode and the start contexts of this depth must be set beforehand.
uint32_t Search::estIntraPredQT(Mode& intraMode, const CUGeom& cuGeom, const uint32_t depthRange[2])
{
    CUData& cu = intraMode.cu;
    Yuv& reconYuv = intraMode.reconYuv;
    const Yuv& fencYuv = *intraMode.fencYuv;
    const uint32_t depth = cuGeom.depth;
    const uint32_t initTuDepth = cu.partMode[0] != PART_2Nx2N ? 1 : 0;
    const uint32_t numPU = initTuDepth ? 4 : 1;
    const uint32_t log2TrSize = cuGeom.log2Size - initTuDepth;
    const uint32_t tuSize = 1u << log2TrSize;
    const uint32_t sizeIdx = log2TrSize - 2;
    // An NxN CU gives a quarter of its partitions to each PU: an 8x8 CU has 4 partitions, so 4 >>
    // 2 = 1 each.
    const uint32_t puParts = cuGeom.numPartitions >> (2 * initTuDepth);
    // Transform skip exists for 4x4 blocks only: the PUs of an 8x8 NxN CU.
    const bool useTSkip = slice->pps->transformSkipEnabled && !cu.losslessFlag[0] && initTuDepth && log2TrSize == 2;
    const Entropy& start = depthScratch[depth].curContexts;
    PicYuv& recon = *cu.frameData->reconPic;
    uint32_t totalDistortion = 0;

    // Where the PU's TU cannot split, the final coding of the chosen mode
    // would repeat that mode's trial step for step (same contexts, same
    // neighbours, one TU): the best trial's results are kept instead and put
    // back. Noise reduction counts every transform, so with it the final
    // coding runs as before.
    const bool trialIsFinal = !useTSkip && log2TrSize <= depthRange[0] && log2TrSize <= depthRange[1] &&
                              !(quant.nr && quant.nr->offsetsInUse);
    constexpr uint32_t largestTU = 32;
    const BlockPrimitives& tuBlock = primitives.block[sizeIdx];
    // The same scratch array is indexed in two ways: by CU depth for the start contexts above, and
    // here by TU size, from 0 for 4x4 to 3 for 32x32. Mixing the two up would read another block's
    // coefficients.
    DepthScratch& tuLayer = depthScratch[sizeIdx];
    // Copy of the best trial of the current PU, sized for the largest TU. Its contents mean
    // something only while held is true.
    struct KeptTrial
    {
        bool held;
        uint8_t cbf;
        Cost cost;
        alignas(32) int16_t coeff[largestTU * largestTU];
        alignas(32) pixel recon[largestTU * largestTU];
        alignas(32) pixel pred[largestTU * largestTU];
    } kept;
    uint32_t keptAt = 0;
    // Must run straight after the winning trial, because the next candidate overwrites the same
    // layer buffers and prediction. Each partition owns 16 coefficients, hence keptAt << 4; an 8x8
    // TU copies 2 << 6 = 128 bytes. One cbf byte is enough, as a single TU has the same value in
    // all its partitions.
    auto keepTrial = [&](const Cost& cost) {
        kept.held = true;
        kept.cost = cost;
        kept.cbf = cu.cbf[TEXT_LUMA][keptAt];
        memcpy(kept.coeff, tuLayer.layerCoeff[TEXT_LUMA] + (keptAt << 4), sizeof(int16_t) << (2 * log2TrSize));
        tuBlock.blockcopy_pp(kept.recon, (int)tuSize, tuLayer.layerRecon.getLumaAddr(keptAt),
                             (int)tuLayer.layerRecon.size);
        tuBlock.blockcopy_pp(kept.pred, (int)tuSize, intraMode.predYuv.getLumaAddr(keptAt),
                             (int)intraMode.predYuv.size);
    };
    // The state the final coding leaves: the TU's fields, coefficients,
    // reconstruction (also in the picture, the next PU's neighbours) and
    // prediction.
    auto restoreTrial = [&]() {
        // Trials are kept only when transform skip is not being tried, so zero is the right value
        // for the whole PU.
        fill(cu.transformSkip[TEXT_LUMA], keptAt, puParts, 0);
        fill(cu.tuDepth, keptAt, puParts, (uint8_t)initTuDepth);
        fill(cu.cbf[TEXT_LUMA], keptAt, puParts, kept.cbf);
        memcpy(tuLayer.layerCoeff[TEXT_LUMA] + (keptAt << 4), kept.coeff, sizeof(int16_t) << (2 * log2TrSize));
        tuBlock.blockcopy_pp(tuLayer.layerRecon.getLumaAddr(keptAt), (int)tuLayer.layerRecon.size, kept.recon,
                             (int)tuSize);
        tuBlock.blockcopy_pp(intraMode.predYuv.getLumaAddr(keptAt), (int)intraMode.predYuv.size, kept.pred,
                             (int)tuSize);
        tuBlock.blockcopy_pp(recon.getLumaAddr(cu.ctuAddr, cuGeom.firstPartIdx + keptAt), (int)recon.stride,
                             kept.recon, (int)tuSize);
        return kept.cost;
    };

    for (uint32_t pu = 0; pu < numPU; pu++)
    {
        const uint32_t absPartIdx = pu * puParts;
        // A trial kept for the previous PU must not be restored here. If this PU's mode is preset,
        // held stays false and the normal coding runs.
        kept.held = false;
        keptAt = absPartIdx;
        uint32_t bmode = cu.lumaIntraMode[absPartIdx];
        if (bmode == INTRA_MODE_UNSET)
        {
            // Slower presets and deeper blocks get more trials: rd 3 with an NxN CU at depth 3
            // gives 2 + 3 + (4 >> 1) = 7. The result must not exceed 16, the size of the candidate
            // arrays below.
            const int maxCandCount = 2 + param->rd + (int)((depth + initTuDepth) >> 1);
            IntraNeighbors neighbors;
            initIntraNeighbors(cu, absPartIdx, initTuDepth, true, &neighbors);
            initAdiPattern(cu, cuGeom, absPartIdx, neighbors, -1);
            // The candidates' codings of the whole PU as one TU predict from
            // these samples: the PU's neighbours stay as they are until its
            // mode is chosen.
            lumaRefsHeld = (int32_t)(absPartIdx | initTuDepth << 8);
            // Coding the previous PU has moved the coder on, and the mode prices are read from the
            // coder's state, so the mode context is taken from the CU's start again.
            entropyCoder.loadIntraDirModeLuma(start);
            uint32_t mpmModes[3];
            uint64_t mpms;
            const uint32_t remBits = getIntraRemModeBits(cu, absPartIdx, mpmModes, mpms);

            const pixel* fenc = fencYuv.getLumaAddr(absPartIdx);
            const int stride = (int)fencYuv.size;
            pixel* pred = intraPredBuf;
            const pixelcmp_t sa8d = primitives.block[sizeIdx].sa8d;
            uint64_t modeCosts[35];
            // Ranking cost of one mode: the transformed difference between source and prediction
            // plus the weighted mode bits. No residual is coded, which makes it cheap enough to
            // run on all 35 modes.
            auto costOf = [&](uint32_t m) {
                predIntraLumaAng(m, pred, tuSize, log2TrSize);
                const uint32_t bits = intraModeBits(m, mpmModes, mpms, remBits);
                return rdModel.calcRdSADCost((uint32_t)sa8d(fenc, stride, pred, (int)tuSize), bits);
            };
            const uint32_t dc = 1, planar = 0;
            modeCosts[dc] = costOf(dc);
            modeCosts[planar] = costOf(planar);
            uint64_t bcost = modeCosts[dc] < modeCosts[planar] ? modeCosts[dc] : modeCosts[planar];
            for (uint32_t m = 2; m < 35; m++)
            {
                modeCosts[m] = costOf(m);
                if (modeCosts[m] < bcost)
                    bcost = modeCosts[m];
            }

            uint32_t candModes[16];
            uint64_t candCosts[16];
            for (int i = 0; i < 16; i++)
            {
                candModes[i] = 0;
                candCosts[i] = MAX_COST;
            }
            // Modes must come within a quarter of the best cost: with a best of 1000, 1249 passes
            // and 1250 does not. The first probable mode is offered whatever its cost, so the list
            // gets at least one entry, though cheaper modes can still push it out.
            const uint64_t threshold = bcost + (bcost >> 2);
            for (uint32_t m = 0; m < 35; m++)
                if (modeCosts[m] < threshold || m == mpmModes[0])
                    updateCandList(m, modeCosts[m], maxCandCount, candModes, candCosts);

            bmode = planar;
            uint64_t bestRd = MAX_COST;
            // The first slot still at MAX_COST ends the list, since slots fill in order.
            // Candidates are visited in slot order, not by cost.
            for (int i = 0; i < maxCandCount && candCosts[i] != MAX_COST; i++)
            {
                // Every trial starts from the same contexts; otherwise a candidate's bits would
                // depend on the ones tried before it.
                entropyCoder.copyFrom(start);
                // The coding functions take no mode argument and find it in the CU, so it has to
                // be written for the whole PU before the call.
                fill(cu.lumaIntraMode, absPartIdx, puParts, (uint8_t)candModes[i]);
                Cost icost;
                if (useTSkip)
                    codeIntraLumaTSkip(intraMode, cuGeom, initTuDepth, absPartIdx, icost);
                else
                    codeIntraLumaQT(intraMode, cuGeom, initTuDepth, absPartIdx, false, icost, depthRange);
                if (icost.rdcost < bestRd)
                {
                    bestRd = icost.rdcost;
                    bmode = candModes[i];
                    if (trialIsFinal)
                        keepTrial(icost);
                }
            }
            // Released before the final coding, which may split the PU into TUs with references of
            // their own, and before the next PU, whose neighbours differ.
            lumaRefsHeld = -1;
        }

        // The CU still carries the mode of the last candidate tried, which need not be the winner.
        fill(cu.lumaIntraMode, absPartIdx, puParts, (uint8_t)bmode);
        Cost icost;
        // Restoring does not touch the entropy coder. Nothing depends on that, because the next PU
        // and the end of this method both reload the start contexts.
        if (kept.held)
            icost = restoreTrial();
        else
        {
            entropyCoder.copyFrom(start);
            if (useTSkip)
                codeIntraLumaTSkip(intraMode, cuGeom, initTuDepth, absPartIdx, icost);
            else
                codeIntraLumaQT(intraMode, cuGeom, initTuDepth, absPartIdx, true, icost, depthRange);
        }
        totalDistortion += icost.distortion;
        extractIntraResultQT(cu, reconYuv, initTuDepth, absPartIdx);

        // The next PU predicts from samples in the picture, so the chosen reconstruction has to be
        // there before its references are gathered. After the last PU no luma of this CU is left
        // to predict.
        if (pu + 1 < numPU)
            primitives.block[sizeIdx].blockcopy_pp(recon.getLumaAddr(cu.ctuAddr, cuGeom.firstPartIdx + absPartIdx),
                                                   (int)recon.stride, reconYuv.getLumaAddr(absPartIdx),
                                                   (int)reconYuv.size);
    }

    // Bit d of a cbf byte belongs to transform depth d. The four PUs have set bit 1; the CU-level
    // bit 0 is their OR and is written to partition 0. PU values of 0, 2, 0, 0 turn a first byte
    // of 0 into 1.
    if (numPU > 1)
    {
        uint32_t comb = 0;
        for (uint32_t pu = 0; pu < 4; pu++)
            comb |= (cu.cbf[TEXT_LUMA][pu * puParts] >> 1) & 1;
        cu.cbf[TEXT_LUMA][0] |= (uint8_t)comb;
    }
    // Hands the coder back as it was at the start of the CU, the state from which
    // intraCandidateCost must code the complete CU.
    entropyCoder.copyFrom(start);
    return totalDistortion;
}

// Writes the chroma coded-block flags of the transform tree, parents before children, following
// the tuDepth values stored in the CU. It codes flags only; codeCoeffQTChroma walks the same tree
// for the coefficients.
void Search::codeSubdivCbfQTChroma(const CUData& cu, uint32_t tuDepth, uint32_t absPartIdx)
{
    const uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    const bool subdiv = tuDepth < cu.tuDepth[absPartIdx];
    // Flags exist only while the chroma block is at least 4 wide. In 4:2:0 an 8x8 luma TU still
    // has one (3 - 1 = 2), but its 4x4 children do not (2 - 1 = 1) and share the parent's.
    if (log2TrSize - cu.chromaShiftH >= 2)
    {
        // Rounds down to the first partition of the parent block. For an 8x8 TU the mask clears
        // the low 4 bits, so partition 20 maps to 16, the start of its 16x16 parent. A flag is
        // sent only if the parent's flag is set, since an empty parent already implies zero.
        const uint32_t parentIdx = absPartIdx & (0xFFu << (2 * (log2TrSize - 1)));
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
            if (!tuDepth || ((cu.cbf[plane][parentIdx] >> (tuDepth - 1)) & 1))
                entropyCoder.codeQtCbfChroma(cu, absPartIdx, (TextType)plane, tuDepth, !subdiv);
    }
    if (subdiv)
    {
        // Number of partitions in each child: a 16x16 block gives 1 << 2 = 4.
        const uint32_t quarter = 1u << (2 * (log2TrSize - 3));
        for (uint32_t q = 0; q < 4; q++)
            codeSubdivCbfQTChroma(cu, tuDepth + 1, absPartIdx + q * quarter);
    }
}

// Codes one plane's chroma coefficients. A clear flag at this depth ends the branch at once;
// otherwise it descends to the leaves, whose coefficients lie in the scratch layer of the luma TU
// size.
void Search::codeCoeffQTChroma(const CUData& cu, uint32_t tuDepth, uint32_t absPartIdx, TextType plane)
{
    if (!((cu.cbf[plane][absPartIdx] >> tuDepth) & 1))
        return;
    const uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    if (tuDepth < cu.tuDepth[absPartIdx])
    {
        const uint32_t quarter = 1u << (2 * (log2TrSize - 3));
        for (uint32_t q = 0; q < 4; q++)
            codeCoeffQTChroma(cu, tuDepth + 1, absPartIdx + q * quarter, plane);
        return;
    }
    uint32_t log2TrSizeC = log2TrSize - cu.chromaShiftH;
    // Four 4x4 luma blocks share one 4x4 chroma block when chroma is subsampled. It is coded with
    // the first of them, and the other three, recognised by the low two index bits, return without
    // coding it again.
    if (log2TrSizeC < 2)
    {
        if (absPartIdx & 3)
            return;
        log2TrSizeC = 2;
    }
    const int16_t* coeff = depthScratch[log2TrSize - 2].layerCoeff[plane];
    if (cu.chromaFormat != Chroma422)
    {
        // The shift turns a partition index into a coefficient offset: 16 per partition in 4:4:4
        // and 4 in 4:2:0, where partition 16 starts at coefficient 64.
        entropyCoder.codeCoeffNxN(cu, coeff + (absPartIdx << (4 - cu.chromaShiftH - cu.chromaShiftV)), absPartIdx,
                                  log2TrSizeC, plane);
        return;
    }
    // A 4:2:2 chroma block is twice as high as wide and is coded as two squares. The lower one
    // starts halfway through the partitions: for 8x8 chroma squares that is 2 << 2 = 8 of 16. Each
    // square has its own flag one bit above the combined one, and its coefficients follow directly
    // after the upper square's.
    const uint32_t lowerIdx = absPartIdx + (2u << (2 * (log2TrSizeC - 2)));
    if ((cu.cbf[plane][absPartIdx] >> (tuDepth + 1)) & 1)
        entropyCoder.codeCoeffNxN(cu, coeff + (absPartIdx << 3), absPartIdx, log2TrSizeC, plane);
    if ((cu.cbf[plane][lowerIdx] >> (tuDepth + 1)) & 1)
        entropyCoder.codeCoeffNxN(cu, coeff + (absPartIdx << 3) + (1u << (2 * log2TrSizeC)), lowerIdx, log2TrSizeC,
                                  plane);
}

// Codes each allowed chroma mode completely and keeps the cheapest, once for the CU or once per
// quarter for a 4:4:4 NxN CU. It returns the summed distortion. Luma modes must be settled first,
// because the DM mode takes its direction from luma.
uint32_t Search::estIntraPredChromaQT(Mode& intraMode, const CUGeom& cuGeom)
{
    CUData& cu = intraMode.cu;
    Yuv& reconYuv = intraMode.reconYuv;
    const uint32_t depth = cuGeom.depth;
    const uint32_t initTuDepth = cu.partMode[0] != PART_2Nx2N && cu.chromaFormat == Chroma444 ? 1 : 0;
    const uint32_t log2TrSize = cuGeom.log2Size - initTuDepth;
    const Entropy& start = depthScratch[depth].curContexts;
    PicYuv& recon = *cu.frameData->reconPic;
    const bool grey = frame->fencPic->csp == Chroma400;
    uint32_t totalDistortion = 0;

    TURecurse section(initTuDepth ? QUAD_SPLIT : DONT_SPLIT, cuGeom.numPartitions, 0);
    do
    {
        const uint32_t s = section.absPartIdxTURelCU;
        const uint32_t parts = section.absPartIdxStep;
        uint32_t allowed[5];
        cu.getAllowedChromaDir(s, allowed);
        uint32_t modeList[5];
        uint32_t count = 5;
        // A mode chosen earlier, as getBestIntraModeChroma does, is the only one coded. It is a
        // single choice for the CU, so it is not used when the quarters choose separately.
        if (cu.chromaIntraMode[0] != INTRA_MODE_UNSET && !initTuDepth)
        {
            modeList[0] = cu.chromaIntraMode[0];
            count = 1;
        }
        else
            memcpy(modeList, allowed, sizeof(modeList));
        if (grey)
            count = 1;

        // Reference samples of one value predict that value in every mode.
        // Where both planes' references are flat, the modes other than DM
        // that share a coefficient scan code alike and cost alike (their
        // signalling is equally long), so after the first of them the others
        // cannot be strictly cheaper and are not coded. Taken where the CU
        // codes one 4:2:0 chroma TU, whose references are the CU's; noise
        // reduction counts every transform, so not with it.
        const bool oneChromaTU = cu.chromaFormat == Chroma420 &&
                                 (!cu.tuDepth[0] || (cuGeom.log2Size == 3 && cu.tuDepth[0] == 1));
        bool flatRefs = false;
        chromaRefsShared = count > 1 && oneChromaTU;
        if (chromaRefsShared)
        {
            IntraNeighbors neighbors;
            initIntraNeighbors(cu, s, 0, false, &neighbors);
            // Each block has twice its width of neighbours above and twice its height at the left,
            // plus the corner at index 0. A log2 size of 3 gives 32 samples, and 33 are copied
            // with the corner.
            const uint32_t samples = 4u << neighbors.log2TrSize;
            for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
            {
                initAdiPatternChroma(cu, cuGeom, s, neighbors, plane);
                memcpy(chromaTrialRefs[plane - TEXT_CHROMA_U], intraRefSamples[0], samples + 1);
            }
            if (count == 5 && !(quant.nr && quant.nr->offsetsInUse))
            {
                flatRefs = true;
                for (uint32_t plane = 0; plane < 2 && flatRefs; plane++)
                {
                    const pixel* ref = chromaTrialRefs[plane];
                    for (uint32_t k = 1; k <= samples && flatRefs; k++)
                        flatRefs = ref[k] == ref[0];
                }
            }
        }
        uint32_t scansCoded = 0;   // bit t: a non-DM mode of scan t was coded

        uint64_t bestCost = MAX_COST;
        uint32_t bestDist = 0;
        uint32_t bestMode = modeList[0];
        for (uint32_t i = 0; i < count; i++)
        {
            entropyCoder.copyFrom(start);
            fill(cu.chromaIntraMode, s, parts, (uint8_t)modeList[i]);
            // The mode was written to the CU just above because the scan type is derived from it.
            // DM is left out of the shortcut as its signalling has a different length. A skipped
            // mode stays in the CU for the moment; the fill after the loop replaces it.
            if (flatRefs && modeList[i] != DM_CHROMA_IDX)
            {
                TUEntropyCodingParameters codeParams;
                cu.getTUEntropyCodingParameters(codeParams, s, cuGeom.log2Size == 3 ? 2 : cuGeom.log2Size - 1, false);
                const uint32_t scanBit = 1u << codeParams.scanType;
                if (scansCoded & scanBit)
                    continue;
                scansCoded |= scanBit;
            }
            Cost outCost;
            codeIntraChromaQt(intraMode, cuGeom, initTuDepth, s, outCost);
            if (slice->pps->transformSkipEnabled)
                entropyCoder.copyFrom(start);
            // The bits of the trial are counted afresh from here: mode, flags and coefficients of
            // both planes. They replace the bits in outCost before its cost is recomputed, while
            // the distortion from the coding is kept.
            entropyCoder.resetBits();
            if (!s || initTuDepth)
                entropyCoder.codeIntraDirChroma(cu, s, allowed);
            codeSubdivCbfQTChroma(cu, initTuDepth, s);
            codeCoeffQTChroma(cu, initTuDepth, s, TEXT_CHROMA_U);
            codeCoeffQTChroma(cu, initTuDepth, s, TEXT_CHROMA_V);
            outCost.bits = wholeBits(entropyCoder);
            setNodeCost(outCost);
            if (outCost.rdcost < bestCost)
            {
                bestCost = outCost.rdcost;
                bestDist = outCost.distortion;
                bestMode = modeList[i];
                extractIntraResultChromaQT(cu, reconYuv, s, initTuDepth);
                for (uint32_t c = 1; c < 3; c++)
                {
                    // The next trial overwrites these fields in the CU, so the winner's values are
                    // set aside here and written back after the loop.
                    memcpy(qtTempCbf[c] + s, cu.cbf[c] + s, parts);
                    memcpy(qtTempTransformSkip[c] + s, cu.transformSkip[c] + s, parts);
                }
            }
        }

        chromaRefsShared = false;
        // Later quarters predict from the picture, which still shows the last mode tried, so the
        // best reconstruction is copied there first.
        if (!section.isLastSection())
        {
            const copy_pp_t copy = primitives.chromaFormat[cu.chromaFormat].block[log2TrSize - 2].blockcopy_pp;
            for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
                copy(recon.getChromaAddr(plane, cu.ctuAddr, cuGeom.firstPartIdx + s), (int)recon.strideC,
                     reconYuv.getChromaAddr(plane, s), (int)reconYuv.csize);
        }
        for (uint32_t c = 1; c < 3; c++)
        {
            memcpy(cu.cbf[c] + s, qtTempCbf[c] + s, parts);
            memcpy(cu.transformSkip[c] + s, qtTempTransformSkip[c] + s, parts);
        }
        fill(cu.chromaIntraMode, s, parts, (uint8_t)bestMode);
        totalDistortion += bestDist;
    } while (section.isNextSection());

    // As for luma, the quarters' flags at bit 1 are combined into bit 0 of partition 0.
    if (initTuDepth)
    {
        const uint32_t quarter = cuGeom.numPartitions >> 2;
        for (uint32_t c = 1; c < 3; c++)
        {
            uint32_t comb = 0;
            for (uint32_t q = 0; q < 4; q++)
                comb |= (cu.cbf[c][q * quarter] >> 1) & 1;
            cu.cbf[c][0] |= (uint8_t)comb;
        }
    }
    entropyCoder.copyFrom(start);
    return totalDistortion;
}

// Picks a chroma mode from prediction error alone, without bits or residual coding. The result is
// stored as a preset, which makes estIntraPredChromaQT code one mode instead of five. For 4:2:2
// only the upper square of each plane is compared.
void Search::getBestIntraModeChroma(Mode& intraMode, const CUGeom& cuGeom)
{
    CUData& cu = intraMode.cu;
    const Yuv& fencYuv = *intraMode.fencYuv;
    Yuv& predYuv = intraMode.predYuv;
    uint32_t log2TrSizeC = cuGeom.log2Size - cu.chromaShiftH;
    uint32_t tuDepth = 0;
    int costShift = 0;
    // A chroma block larger than 32x32 is judged by its top-left quarter.
    if (log2TrSizeC > 5)
    {
        log2TrSizeC = 5;
        tuDepth = 1;
        costShift = 2;
    }
    IntraNeighbors neighbors;
    initIntraNeighbors(cu, 0, tuDepth, false, &neighbors);
    uint32_t modeList[5];
    cu.getAllowedChromaDir(0, modeList);
    const pixelcmp_t sa8d = primitives.block[log2TrSizeC - 2].sa8d;

    uint32_t best = modeList[0];
    uint64_t bestCost = MAX_COST;
    for (uint32_t i = 0; i < 5; i++)
    {
        uint32_t m = modeList[i] == DM_CHROMA_IDX ? cu.lumaIntraMode[0] : modeList[i];
        if (cu.chromaFormat == Chroma422)
            m = g_chroma422IntraAngleMappingTable[m];
        uint64_t cost = 0;
        for (uint32_t plane = TEXT_CHROMA_U; plane <= TEXT_CHROMA_V; plane++)
        {
            // Both planes share one reference buffer, so it has to be rebuilt for each plane of
            // each mode.
            initAdiPatternChroma(cu, cuGeom, 0, neighbors, plane);
            pixel* pred = predYuv.getChromaAddr(plane, 0);
            predIntraChromaAng(m, pred, predYuv.csize, log2TrSizeC);
            cost += (uint64_t)sa8d(fencYuv.getChromaAddr(plane, 0), (int)fencYuv.csize, pred, (int)predYuv.csize)
                    << costShift;
        }
        if (cost < bestCost)
        {
            bestCost = cost;
            // The list entry is stored, not the direction it was resolved to. DM therefore stays
            // DM, which is the value the later signalling and comparisons expect.
            best = modeList[i];
        }
    }
    fill(cu.chromaIntraMode, 0, cuGeom.numPartitions, (uint8_t)best);
}

// Codes the whole CU syntax once to get its bits, end contexts, energies and rate-distortion cost.
// The entropy coder must hold the CU's start contexts, and the distortion and reconstruction must
// already be in the mode.
void Search::intraCandidateCost(Mode& intraMode, const CUGeom& cuGeom, const uint32_t depthRange[2])
{
    CUData& cu = intraMode.cu;
    entropyCoder.resetBits();
    if (slice->pps->transquantBypassEnabled)
        entropyCoder.encodeBin(cu.losslessFlag[0], entropyCoder.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    uint32_t skipBits = 0;
    if (slice->sliceType != I_SLICE)
    {
        entropyCoder.encodeBin(0, entropyCoder.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
        skipBits = wholeBits(entropyCoder);
        entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_PRED_MODE]);
    }
    entropyCoder.codePartSize(cu, 0, cuGeom.depth);
    entropyCoder.codePredInfo(cu, 0);
    // The bits are divided by position in the stream: with 1 bit after the skip flag, 9 after the
    // prediction info and 120 at the end, mvBits is 8 and coeffBits 120 - 8 - 1 = 111.
    intraMode.mvBits = wholeBits(entropyCoder) - skipBits;
    // The delta QP is priced by checkDQP, once per quantisation group.
    bool codeDQP = false;
    entropyCoder.codeCoeff(cu, 0, codeDQP, depthRange);
    // These end contexts are what addDeltaQPCost later continues from, so they have to be stored
    // before checkDQP runs.
    intraMode.contexts.copyFrom(entropyCoder);
    intraMode.totalBits = wholeBits(entropyCoder);
    intraMode.coeffBits = intraMode.totalBits - intraMode.mvBits - skipBits;

    const Yuv& fencYuv = *intraMode.fencYuv;
    const uint32_t sizeIdx = cuGeom.log2Size - 2;
    if (rdModel.psyRd)
        intraMode.psyEnergy = sourcePsyCost(TEXT_LUMA, sizeIdx, cu.ctuPartIdx, fencYuv.buf[0], fencYuv.size,
                                          intraMode.reconYuv.buf[0], intraMode.reconYuv.size);
    else if (rdModel.ssimRd)
        intraMode.ssimEnergy = (uint32_t)quant.ssimDistortion(cu, fencYuv.buf[0], fencYuv.size,
                                                              intraMode.reconYuv.buf[0], intraMode.reconYuv.size,
                                                              cuGeom.log2Size, TEXT_LUMA, 0);
    // Measured against the prediction, not the reconstruction: this is the energy of the luma
    // residual before coding.
    intraMode.resEnergy = primitives.block[sizeIdx].sse_pp(fencYuv.buf[0], (int)fencYuv.size,
                                                           intraMode.predYuv.buf[0], (int)intraMode.predYuv.size);
    refreshRdCost(intraMode);
}

// Builds a complete intra candidate for the given partitioning. Partition and prediction modes
// come first because the searches read them, and costs are cleared because the distortions are
// accumulated. The delta QP comes last, as it adds to bits and contexts that intraCandidateCost
// produces.
void Search::checkIntra(Mode& intraMode, const CUGeom& cuGeom, PartMode partSize)
{
    CUData& cu = intraMode.cu;
    fill(cu.partMode, 0, cuGeom.numPartitions, (uint8_t)partSize);
    fill(cu.predMode, 0, cuGeom.numPartitions, MODE_INTRA);
    uint32_t depthRange[2];
    cu.getIntraTUQtDepthRange(depthRange, 0);
    intraMode.clearCosts();

    intraMode.lumaDistortion += estIntraPredQT(intraMode, cuGeom, depthRange);
    if (cu.chromaFormat != Chroma400)
    {
        intraMode.chromaDistortion += estIntraPredChromaQT(intraMode, cuGeom);
        intraMode.distortion += intraMode.lumaDistortion + intraMode.chromaDistortion;
    }
    else
        intraMode.distortion += intraMode.lumaDistortion;
    cu.distortion[0] = intraMode.distortion;

    intraCandidateCost(intraMode, cuGeom, depthRange);
    checkDQP(intraMode, cuGeom);
}

// Chooses a luma mode for a 2Nx2N CU by prediction cost only and leaves its bits, distortion and
// sa8dCost in the mode. Nothing is reconstructed; encodeIntraInInter does the real coding with the
// mode stored here.
void Search::checkIntraInInter(Mode& intraMode, const CUGeom& cuGeom)
{
    CUData& cu = intraMode.cu;
    fill(cu.partMode, 0, cuGeom.numPartitions, PART_2Nx2N);
    fill(cu.predMode, 0, cuGeom.numPartitions, MODE_INTRA);

    IntraNeighbors neighbors;
    initIntraNeighbors(cu, 0, 0, true, &neighbors);
    initAdiPattern(cu, cuGeom, 0, neighbors, -1);

    const pixel* fenc = intraMode.fencYuv->buf[0];
    int stride = (int)intraMode.fencYuv->size;
    uint32_t log2TrSize = cuGeom.log2Size;
    int costShift = 0;
    if (log2TrSize > 5)
    {
        // A 64x64 CU is judged at half size: 2x2 means of the source and
        // pairwise means of its 256 reference samples.
        primitives.scale2D_64to32(fencScaled, fenc, stride);
        fenc = fencScaled;
        stride = 32;
        pixel halved[128];
        // The corner at index 0 is not averaged, so only the 256 samples after it shrink to 128.
        // Both reference sets receive the same halved samples, because a set prepared at full size
        // would not match the 32x32 prediction.
        primitives.scale1D_128to64(halved, intraRefSamples[0] + 1);
        memcpy(intraRefSamples[0] + 1, halved, sizeof(halved));
        memcpy(intraRefSamples[1] + 1, halved, sizeof(halved));
        intraRefSamples[1][0] = intraRefSamples[0][0];
        log2TrSize = 5;
        // The 32x32 measure covers a quarter of the samples and is multiplied by 4, so 1000 counts
        // as 4000 and stays comparable with other costs of a 64x64 CU.
        costShift = 2;
    }
    const uint32_t tuSize = 1u << log2TrSize;
    const pixelcmp_t sa8d = primitives.block[log2TrSize - 2].sa8d;

    entropyCoder.loadIntraDirModeLuma(depthScratch[cuGeom.depth].curContexts);
    uint32_t mpmModes[3];
    uint64_t mpms;
    const uint32_t remBits = getIntraRemModeBits(cu, 0, mpmModes, mpms);

    pixel* pred = intraPredBuf;
    uint64_t costs[35];
    uint32_t dists[35];
    auto evaluate = [&](uint32_t m) {
        predIntraLumaAng(m, pred, tuSize, log2TrSize);
        dists[m] = (uint32_t)sa8d(fenc, stride, pred, (int)tuSize) << costShift;
        costs[m] = rdModel.calcRdSADCost(dists[m], intraModeBits(m, mpmModes, mpms, remBits));
        return costs[m];
    };

    uint32_t mode = 1;   // DC, unless planar is strictly cheaper
    uint64_t bcost = evaluate(1);
    if (evaluate(0) < bcost)
    {
        mode = 0;
        bcost = costs[0];
    }

    if (!param->fastIntra)
    {
        for (uint32_t m = 2; m < 35; m++)
            if (evaluate(m) < bcost)
            {
                mode = m;
                bcost = costs[m];
            }
    }
    else
    {
        // Coarse-to-fine search: angles 5, 10, up to 30, then 2 and 1 steps either side of the
        // best so far. If 20 leads, 18 and 22 are tried; if 22 wins, 21 and 23 follow. This takes
        // ten evaluations instead of 33, but can miss a minimum lying between the coarse steps.
        uint32_t angle = 5;
        uint64_t acost = MAX_COST;
        for (uint32_t m = 5; m <= 30; m += 5)
            if (evaluate(m) < acost)
            {
                angle = m;
                acost = costs[m];
            }
        for (uint32_t dist = 2; dist >= 1; dist--)
        {
            // The centre is fixed for the round, so a win of the lower neighbour does not shift
            // the upper one.
            const uint32_t centre = angle;
            const uint32_t below = centre - dist, above = centre + dist;
            if (evaluate(below) < acost)
            {
                angle = below;
                acost = costs[below];
            }
            if (evaluate(above) < acost)
            {
                angle = above;
                acost = costs[above];
            }
        }
        // The refinement reaches from 5 - 3 = 2 to 30 + 3 = 33, so the last angle needs this extra
        // test, worth making only if 33 is the best.
        if (angle == 33 && evaluate(34) < acost)
        {
            angle = 34;
            acost = costs[34];
        }
        if (acost < bcost)
        {
            mode = angle;
            bcost = acost;
        }
    }

    fill(cu.lumaIntraMode, 0, cuGeom.numPartitions, (uint8_t)mode);
    intraMode.clearCosts();
    intraMode.totalBits = intraMode.sa8dBits = intraModeBits(mode, mpmModes, mpms, remBits);
    intraMode.distortion = dists[mode];
    intraMode.sa8dCost = bcost;
}

// Takes the luma mode left by checkIntraInInter and codes the CU for real: luma as one 2Nx2N part,
// then chroma, then the full cost. Distortions are assigned, not added, replacing the estimate
// from the earlier step.
void Search::encodeIntraInInter(Mode& intraMode, const CUGeom& cuGeom)
{
    CUData& cu = intraMode.cu;
    uint32_t depthRange[2];
    cu.getIntraTUQtDepthRange(depthRange, 0);
    entropyCoder.copyFrom(depthScratch[cuGeom.depth].curContexts);
    Cost icost;
    codeIntraLumaQT(intraMode, cuGeom, 0, 0, false, icost, depthRange);
    extractIntraResultQT(cu, intraMode.reconYuv, 0, 0);

    intraMode.lumaDistortion = icost.distortion;
    if (cu.chromaFormat != Chroma400)
    {
        intraMode.chromaDistortion = estIntraPredChromaQT(intraMode, cuGeom);
        intraMode.distortion = intraMode.lumaDistortion + intraMode.chromaDistortion;
    }
    else
        intraMode.distortion = intraMode.lumaDistortion;

    intraCandidateCost(intraMode, cuGeom, depthRange);
    checkDQP(intraMode, cuGeom);
}

// Settles the QP of a CU that is at least as large as a quantisation group. Deeper CUs return at
// once, since their group is priced as a whole by checkDQPForSplitPred. With a group depth of 1, a
// depth 1 CU is handled here and a depth 2 CU is not.
void Search::checkDQP(Mode& mode, const CUGeom& cuGeom)
{
    CUData& cu = mode.cu;
    const PPS& pps = *slice->pps;
    if (!pps.cuQpDeltaEnabled || cuGeom.depth > pps.diffCuQpDeltaDepth)
        return;
    if (!cu.getQtRootCbf(0))
    {
        // Without residual no delta QP is sent, so a decoder falls back to the predicted QP. The
        // CU must record that value too, or later QP prediction and deblocking would differ.
        memset(cu.qp, cu.getRefQP(0), cuGeom.numPartitions);
        return;
    }
    addDeltaQPCost(mode);
}

// Counterpart of checkDQP for a split CU: it acts only at exactly the group's depth, so the delta
// QP is added once for all sub-CUs together. One sub-CU with residual is enough to need it.
void Search::checkDQPForSplitPred(Mode& mode, const CUGeom& cuGeom)
{
    CUData& cu = mode.cu;
    const PPS& pps = *slice->pps;
    if (!pps.cuQpDeltaEnabled || cuGeom.depth != pps.diffCuQpDeltaDepth)
        return;
    bool hasResidual = false;
    for (uint32_t i = 0; i < cuGeom.numPartitions && !hasResidual; i++)
        hasResidual = cu.getQtRootCbf(i);
    if (!hasResidual)
    {
        memset(cu.qp, cu.getRefQP(0), cuGeom.numPartitions);
        return;
    }
    addDeltaQPCost(mode);
    cu.setQPSubCUs(cu.getRefQP(0), 0, cuGeom.depth);
}

// Adds the delta QP's price at the precision of the rd level: real coding from 3 up, a flat bit at
// 2, and below that one bit in the prediction-based cost, the only cost refreshed there.
void Search::addDeltaQPCost(Mode& mode)
{
    if (param->rd >= 3)
    {
        // The stored contexts still carry the count of bits already in totalBits; without this
        // reset they would be added a second time.
        mode.contexts.resetBits();
        mode.contexts.codeDeltaQP(mode.cu, 0);
        mode.totalBits += wholeBits(mode.contexts);
    }
    else if (param->rd == 2)
        mode.totalBits++;
    else
    {
        mode.sa8dBits++;
        mode.sa8dCost = rdModel.calcRdSADCost(mode.distortion, mode.sa8dBits);
        return;
    }
    refreshRdCost(mode);
}

} // namespace zorv
