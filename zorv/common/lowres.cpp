/*
 * Sizes, allocates, resets and frees the half-resolution picture that cost estimates are made on.
 * create derives the 8x8 block grid first, because allocPlanes, numQpBlocks and the array lengths
 * are taken from it. init prepares the record for a new picture: it overwrites the marks that say
 * an estimate is done and, if planes exist, has buildPlanes refill them. destroy walks the arrays
 * with the bframes that create stored, so that field must not change in between.
 */
#include "zorv/common/lowres.h"

#include "zorv/common/picyuv.h"
#include "zorv/zorv.h"

namespace zorv {

bool Lowres::estimatesUsed(const zorv_param& p)
{
    // bAdapt counts only when bframes is nonzero, since without B-frames there is no placement to
    // decide; each other term is enough by itself.
    return p.rc != ZORV_RC_CQP || (p.bAdapt && p.bframes) || p.cutree || p.scenecut || p.vbvBufsize ||
           p.vbvMaxrate || p.aqMode || p.aqMotion || p.weightp || p.weightb || p.statsRead || p.statsWrite;
}

bool Lowres::allocPlanes(const PicYuv& origPic)
{
    // lumaStride and lines must already hold create's values. Each plane has a full margin above
    // and below, and the stride covers the side margins.
    const uint32_t planeSize = lumaStride * (lines + 2 * origPic.lumaMarginY);
    // One block holds all four planes end to end, so only planeBuffer[0] may be freed; the other
    // three point into it.
    if (!picAllocArray(planeBuffer[0], 4 * planeSize, true))
        return false;
    for (int i = 1; i < 4; i++)
        planeBuffer[i] = planeBuffer[0] + i * planeSize;
    // Sample (0, 0) lies below the top margin and right of the left one, so negative coordinates
    // within the margins stay inside the buffer.
    const uint32_t originOffset = origPic.lumaMarginY * lumaStride + origPic.lumaMarginX;
    for (int i = 0; i < 4; i++)
        lowresPlane[i] = planeBuffer[i] + originOffset;
    return true;
}

bool Lowres::create(const PicYuv& origPic, int bframeCount, bool aqEnabled, uint32_t qgSize, bool withPlanes)
{
    isLowres = true;
    bframes = bframeCount;

    // A 1920x1080 picture gives w = 960 and h = 540, hence 120 x 68 blocks, and lines becomes 544:
    // both sizes round up to whole blocks.
    const uint32_t w = origPic.width / 2;
    const uint32_t h = origPic.height / 2;
    lumaStride = (int)((w + 2 * origPic.lumaMarginX + 31) & ~31u);
    maxBlocksInRow = (w + 7) / 8;
    maxBlocksInCol = (h + 7) / 8;
    maxBlocksInRowFullRes = maxBlocksInRow * 2;
    maxBlocksInColFullRes = maxBlocksInCol * 2;
    width = (int)maxBlocksInRow * 8;
    lines = (int)maxBlocksInCol * 8;

    const uint32_t blocks = maxBlocksInRow * maxBlocksInCol;
    const uint32_t qpBlocks = numQpBlocks(qgSize);

    if (aqEnabled)
    {
        if (!picAllocArray(qpAqOffset, qpBlocks, true) ||
            !picAllocArray(qpAqMotionOffset, qpBlocks, true) ||
            !picAllocArray(invQscaleFactor, qpBlocks, true) ||
            !picAllocArray(qpCuTreeOffset, qpBlocks, true) ||
            !picAllocArray(blockVariance, qpBlocks, true))
            return false;
        if (qgSize == 8 && !picAllocArray(invQscaleFactor8x8, blocks, true))
            return false;
    }

    if (!picAllocArray(propagateCost, blocks, false))
        return false;

    if (withPlanes && !allocPlanes(origPic))
        return false;

    if (!picAllocArray(intraCost, blocks, false) || !picAllocArray(intraMode, blocks, false) ||
        !picAllocArray(intraCostForRc, blocks, false))
        return false;

    // Indices run to bframes + 1 inclusive, so bframeCount must not exceed LOWRES_MAX_BFRAMES, for
    // which the pointer tables are declared.
    for (int i = 0; i <= bframes + 1; i++)
        for (int j = 0; j <= bframes + 1; j++)
            if (!picAllocArray(rowSatds[i][j], maxBlocksInCol, false) ||
                !picAllocArray(lowresCosts[i][j], blocks, false))
                return false;

    for (int i = 0; i <= bframes; i++)
        for (int l = 0; l < 2; l++)
            if (!picAllocArray(mvs[l][i], blocks, false) || !picAllocArray(mvCosts[l][i], blocks, false) ||
                !picAllocArray(skipCosts[l][i], blocks, false))
                return false;

    return true;
}

void Lowres::init(const PicYuv& origPic, int poc)
{
    isLastMiniGopB = false;
    isKeyframe = false;
    frameNum = poc;
    bframesBefore = 0;
    plannedIndex = 0;
    costRatio = 0;

    for (int i = 0; i < LOWRES_COST_DIST; i++)
        for (int j = 0; j < LOWRES_COST_DIST; j++)
            costEst[i][j] = -1;
    for (int i = 0; i < LOWRES_COST_DIST; i++)
        weightedCostDelta[i] = 0.0;
    if (qpAqOffset && invQscaleFactor)
        for (int i = 0; i < LOWRES_COST_DIST; i++)
            for (int j = 0; j < LOWRES_COST_DIST; j++)
                costEstAq[i][j] = -1;

    // Only entry 0 of each array is marked. The rest keeps values of the previous picture, so a
    // reader has to test entry 0 first.
    for (int i = 0; i <= bframes + 1; i++)
        for (int j = 0; j <= bframes + 1; j++)
            rowSatds[i][j][0] = -1;
    for (int i = 0; i <= bframes; i++)
    {
        mvs[0][i][0].x = 0x7FFF;
        mvs[1][i][0].x = 0x7FFF;
    }
    for (int i = 0; i <= bframes + 1; i++)
        intraBlocks[i] = 0;

    if (hasPlanes())
        buildPlanes(origPic);
}

void Lowres::buildPlanes(const PicYuv& origPic)
{
    primitives.frame_init_lowres_core(origPic.planeOrigin[0], lowresPlane[0], lowresPlane[1], lowresPlane[2],
                                      lowresPlane[3], origPic.stride, lumaStride, width, lines);
    // The border is made from the samples just written, so this must follow the downscaling call.
    for (int i = 0; i < 4; i++)
        extendPicBorder(lowresPlane[i], lumaStride, width, lines, origPic.lumaMarginX, origPic.lumaMarginY);
    fpelPlane[0] = lowresPlane[0];
}

void Lowres::destroy()
{
    zorv_free(planeBuffer[0]);
    for (int i = 0; i < 4; i++)
    {
        planeBuffer[i] = nullptr;
        lowresPlane[i] = nullptr;
    }
    fpelPlane[0] = nullptr;

    zorv_free(intraCost);
    zorv_free(intraMode);
    zorv_free(intraCostForRc);
    intraCostForRc = nullptr;
    intraCost = nullptr;
    intraMode = nullptr;

    for (int i = 0; i <= bframes + 1; i++)
        for (int j = 0; j <= bframes + 1; j++)
        {
            zorv_free(rowSatds[i][j]);
            zorv_free(lowresCosts[i][j]);
            rowSatds[i][j] = nullptr;
            lowresCosts[i][j] = nullptr;
        }
    for (int i = 0; i <= bframes; i++)
        for (int l = 0; l < 2; l++)
        {
            zorv_free(mvs[l][i]);
            zorv_free(mvCosts[l][i]);
            zorv_free(skipCosts[l][i]);
            mvs[l][i] = nullptr;
            mvCosts[l][i] = nullptr;
            skipCosts[l][i] = nullptr;
        }
    // This is an alias into lowresCosts, whose arrays were released above, so it is cleared and
    // not freed.
    costForRc = nullptr;

    zorv_free(qpAqOffset);
    zorv_free(qpAqMotionOffset);
    zorv_free(invQscaleFactor);
    zorv_free(qpCuTreeOffset);
    zorv_free(propagateCost);
    zorv_free(blockVariance);
    zorv_free(invQscaleFactor8x8);
    qpAqOffset = qpAqMotionOffset = qpCuTreeOffset = nullptr;
    invQscaleFactor = invQscaleFactor8x8 = nullptr;
    propagateCost = nullptr;
    blockVariance = nullptr;
}

} // namespace zorv
