/*
 * Orders a slice's reference picture set, builds its reference lists from it and computes where
 * the slice really ends. setRefPicList depends on the order left by sortDeltaPOC: past pictures
 * first, nearest first, then future ones, nearest first. It also takes the wanted list lengths
 * from numRefIdx and corrects them in place.
 */
#include "zorv/common/slice.h"

#include "zorv/common/frame.h"
#include "zorv/common/piclist.h"

namespace zorv {

// The used flags move with their differences. With two negatives, {-1, 4, -3, 2} sorts to {-3, -1,
// 2, 4} and the final reversal gives {-1, -3, 2, 4}. numNegative must already match the number of
// negative differences.
void RPS::sortDeltaPOC()
{
    // Insertion sort by difference; an entry passes another only when its
    // difference is strictly smaller, so equal differences keep their order.
    for (int j = 1; j < numPictures; j++)
    {
        const int32_t dPoc = deltaPocs[j];
        const bool isUsed = used[j];
        int k = j - 1;
        for (; k >= 0 && dPoc < deltaPocs[k]; k--)
        {
            deltaPocs[k + 1] = deltaPocs[k];
            used[k + 1] = used[k];
        }
        deltaPocs[k + 1] = dPoc;
        used[k + 1] = isUsed;
    }

    // The past pictures, now in ascending order, run from the nearest one.
    for (int j = 0, k = numNegative - 1; j < k; j++, k--)
    {
        const int32_t dPoc = deltaPocs[j];
        const bool isUsed = used[j];
        deltaPocs[j] = deltaPocs[k];
        used[j] = used[k];
        deltaPocs[k] = dPoc;
        used[k] = isUsed;
    }
}

Slice::Slice()
    : sps(nullptr), pps(nullptr), refFrames(), refRecons(), weights(), motionRefs(nullptr), rps(),
      nalUnitType(0), sliceType(0), sliceQp(0), chromaQpOffset(), poc(0), lastIdrPoc(0), spsRpsIndex(-1),
      colRefIdx(0), numRefIdx(), refPocs(), maxNumMergeCand(0), endAddress(0), checkLowDelay(false),
      loopFilterAcrossSlices(true), colFromL0(false), initQpMinus26(0), defaultNumRefIdx(), numSpsRps(0),
      param(nullptr)
{
    defaultNumRefIdx[0] = defaultNumRefIdx[1] = 1;
    disableWeights();
}

void Slice::disableWeights()
{
    for (int l = 0; l < 2; l++)
        for (int r = 0; r < MAX_NUM_REF; r++)
            for (int p = 0; p < 3; p++)
                weights[l][r][p].set(0, 1, 0, false);
}

void Slice::setRefPicList(PicList& picList)
{
    for (int l = 0; l < 2; l++)
        for (int r = 0; r <= MAX_NUM_REF; r++)
        {
            refFrames[l][r] = nullptr;
            // refRecons is only cleared in this method; the loop at the end fills refFrames and
            // refPocs.
            refRecons[l][r] = nullptr;
            refPocs[l][r] = 0;
        }

    if (sliceType == I_SLICE)
    {
        numRefIdx[0] = numRefIdx[1] = 0;
        return;
    }

    Frame* currBefore[MAX_NUM_REF_PICS];
    Frame* currAfter[MAX_NUM_REF_PICS];
    int numBefore = 0, numAfter = 0;
    // A picture that is not in picList is skipped without an error, and the later ones move up.
    for (int i = 0; i < rps.numNegative; i++)
        if (rps.used[i])
            if (Frame* f = picList.getPOC(poc + rps.deltaPocs[i]))
                currBefore[numBefore++] = f;
    for (int i = rps.numNegative; i < rps.numNegative + rps.numPositive; i++)
        if (rps.used[i])
            if (Frame* f = picList.getPOC(poc + rps.deltaPocs[i]))
                currAfter[numAfter++] = f;

    // List 0 takes past pictures before future ones, list 1 the reverse. At POC 8 with differences
    // -1, -3 and +2, list 0 is 7, 5, 10 and list 1 is 10, 7, 5. Asking for four entries wraps
    // round, so list 0 becomes 7, 5, 10, 7.
    const int total = numBefore + numAfter;
    Frame* candidates[2][MAX_NUM_REF_PICS];
    for (int i = 0; i < numBefore; i++)
    {
        candidates[0][i] = currBefore[i];
        candidates[1][numAfter + i] = currBefore[i];
    }
    for (int i = 0; i < numAfter; i++)
    {
        candidates[0][numBefore + i] = currAfter[i];
        candidates[1][i] = currAfter[i];
    }

    if (sliceType == P_SLICE)
        numRefIdx[1] = 0;

    for (int l = 0; l < 2; l++)
    {
        // Active entries need a picture to point at; without one the list stays
        // empty rather than reading past the candidates.
        if (!total)
            numRefIdx[l] = 0;
        if (numRefIdx[l] > MAX_NUM_REF)
            numRefIdx[l] = MAX_NUM_REF;
        for (int r = 0; r < numRefIdx[l]; r++)
        {
            refFrames[l][r] = candidates[l][r % total];
            refPocs[l][r] = refFrames[l][r]->poc;
        }
    }
}

// Takes an exclusive end address, which must be above 0, and pulls it back to just after the last
// partition inside the picture. With 1920x1080, 64x64 CTUs and 256 partitions of 4x4 each, CTU 509
// has a yLimit of 1080 - 1024 = 56, so part goes from 255 back to 247 and the result is 509 * 256
// + 248 = 130552.
uint32_t Slice::realEndAddress(uint32_t endAddr) const
{
    const uint32_t numParts = sps->numPartitions;
    const uint32_t ctuSize = sps->numPartInCUSize * UNIT_SIZE;
    const uint32_t widthInCtus = sps->numCtuInWidth;

    uint32_t ctu = (endAddr - 1) / numParts;
    uint32_t part = (endAddr - 1) % numParts;
    const uint32_t xLimit = sps->picWidthInLumaSamples - (ctu % widthInCtus) * ctuSize;
    const uint32_t yLimit = sps->picHeightInLumaSamples - (ctu / widthInCtus) * ctuSize;

    // For a CTU that starts inside the picture both limits are above 0, so partition 0 ends the
    // loop before the unsigned part can wrap.
    while (g_zscanToPelX[part] >= xLimit || g_zscanToPelY[part] >= yLimit)
        part--;
    part++;
    if (part == numParts)
    {
        part = 0;
        ctu++;
    }
    return ctu * numParts + part;
}

} // namespace zorv
