/*
 * Builds, clears and frees the records a picture needs while it is coded. create makes the slice,
 * the CTU records with their common pool, and the statistics; reinit zeroes the statistics when
 * the object serves another picture. destroy also copes with a create that stopped early, but
 * leaves reconPic to its owner.
 */
#include "zorv/common/framedata.h"

#include <cstring>

#include "zorv/common/picyuv.h"
#include "zorv/common/saoparam.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv {

FrameData::FrameData()
    : slice(nullptr), saoParam(nullptr), param(nullptr), nextFree(nullptr), reconPic(nullptr),
      hasReferences(false), frameEncoderId(0), jobProvider(nullptr), picCTU(nullptr), spsRps(nullptr),
      spsRpsIdx(-1), ctuStats(nullptr), rowStats(nullptr), frameStats(), avgQpRc(0.0), avgQpAq(0.0),
      rateFactor(0.0), csp(0), meIntegral(), meBuffer(), refreshStartCol(0), refreshEndCol(0),
      framesSinceRefresh(0)
{}

bool FrameData::create(zorv_param& p, const SPS& sps, int inputCsp)
{
    param = &p;
    slice = new Slice;
    picCTU = new CUData[sps.numCtusInFrame];
    spsRpsIdx = -1;
    csp = inputCsp;

    // Borrowed from the SPS, so destroy does not free it.
    if (p.statsWrite)
        spsRps = sps.shortTermRps;

    // The coefficients live with the frame encoder that codes the picture.
    if (!cuMemPool.create(0, p.inputCsp, p.ctu, sps.numCtusInFrame, false))
        return false;
    for (uint32_t a = 0; a < sps.numCtusInFrame; a++)
        picCTU[a].initialize(cuMemPool, 0, p, (int)a);

    // Allocated zeroed, so the first picture needs no reinit.
    if (!picAllocArray(ctuStats, sps.numCtusInFrame, true) || !picAllocArray(rowStats, sps.numCtuInHeight, true))
        return false;

    for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
        meIntegral[i] = meBuffer[i] = nullptr;
    return true;
}

void FrameData::reinit(const SPS& sps)
{
    // The SPS must not have more CTUs or rows than the one given to create, which sized both
    // arrays.
    memset(ctuStats, 0, sps.numCtusInFrame * sizeof(RCStatCU));
    memset(rowStats, 0, sps.numCtuInHeight * sizeof(RCStatRow));
}

void FrameData::freeIntegralPlanes()
{
    for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
    {
        // Only meBuffer is freed, since meIntegral points into it; both are cleared so no stale
        // origin remains.
        zorv_free(meBuffer[i]);
        meBuffer[i] = nullptr;
        meIntegral[i] = nullptr;
    }
}

void FrameData::destroy()
{
    // The records were initialised from cuMemPool, so they go before it.
    delete[] picCTU;
    picCTU = nullptr;
    delete slice;
    slice = nullptr;
    delete saoParam;
    saoParam = nullptr;

    cuMemPool.destroy();
    zorv_free(ctuStats);
    zorv_free(rowStats);
    ctuStats = nullptr;
    rowStats = nullptr;
    freeIntegralPlanes();
}

} // namespace zorv
