// Costing of inter candidates: a merge candidate coded as skip, with the
// bits of its skip flag and merge index and the distortion of its
// prediction.
#include "zorv/encoder/search.h"

#include <cstring>

#include "zorv/common/cudata.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

void Search::encodeResAndCalcRdSkipCU(Mode& interMode)
{
    CUData& cu = interMode.cu;
    const Yuv& fencYuv = *interMode.fencYuv;
    const uint32_t depth = cu.depth[0];
    const uint32_t log2CUSize = cu.log2Size[0];
    const uint32_t numParts = cu.numPartitions;
    const bool coded = cu.chromaFormat != Chroma400;

    memset(cu.predMode, MODE_SKIP, numParts);
    memset(cu.cbf[0], 0, numParts);
    if (coded)
    {
        memset(cu.cbf[1], 0, numParts);
        memset(cu.cbf[2], 0, numParts);
    }
    memset(cu.tuDepth, 0, numParts);

    Yuv& recon = interMode.reconYuv;
    recon.copyFromYuv(interMode.predYuv);

    const uint32_t sizeIdx = log2CUSize - 2;
    interMode.lumaDistortion = primitives.block[sizeIdx].sse_pp(fencYuv.buf[0], (int)fencYuv.size, recon.buf[0],
                                                                (int)recon.size);
    interMode.distortion = interMode.lumaDistortion;
    interMode.chromaDistortion = 0;
    if (coded && fencYuv.csp != Chroma400)
    {
        const pixel_sse_t sse = primitives.chromaFormat[cu.chromaFormat].block[sizeIdx].sse_pp;
        for (uint32_t plane = 1; plane < 3; plane++)
            interMode.chromaDistortion += rdModel.scaleChromaDist(
                plane, sse(fencYuv.buf[plane], (int)fencYuv.csize, recon.buf[plane], (int)recon.csize));
        interMode.distortion += interMode.chromaDistortion;
    }
    cu.distortion[0] = interMode.distortion;

    entropyCoder.copyFrom(depthScratch[depth].curContexts);
    entropyCoder.resetBits();
    if (slice->pps->transquantBypassEnabled)
        entropyCoder.encodeBin(cu.losslessFlag[0], entropyCoder.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    entropyCoder.encodeBin(1, entropyCoder.contextState[CTX_SKIP_FLAG + cu.getCtxSkipFlag(0)]);
    const uint32_t skipFlagBits = (uint32_t)(entropyCoder.fracBits >> 15);
    entropyCoder.codeMergeIndex(cu, 0);
    interMode.totalBits = (uint32_t)(entropyCoder.fracBits >> 15);
    interMode.mvBits = interMode.totalBits - skipFlagBits;
    interMode.coeffBits = 0;

    interMode.psyEnergy = interMode.ssimEnergy = 0;
    if (rdModel.psyRd)
        interMode.psyEnergy = rdModel.psyCost((int)sizeIdx, fencYuv.buf[0], fencYuv.size, recon.buf[0], recon.size);
    else if (rdModel.ssimRd)
        interMode.ssimEnergy = (uint32_t)quant.ssimDistortion(cu, fencYuv.buf[0], fencYuv.size, recon.buf[0],
                                                              recon.size, log2CUSize, TEXT_LUMA, 0);
    interMode.resEnergy = primitives.block[sizeIdx].sse_pp(fencYuv.buf[0], (int)fencYuv.size,
                                                           interMode.predYuv.buf[0], (int)interMode.predYuv.size);
    refreshRdCost(interMode);
    interMode.contexts.copyFrom(entropyCoder);
}

} // namespace zorv
