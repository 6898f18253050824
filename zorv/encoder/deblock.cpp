/*
 * Smooths block edges of the reconstructed picture in place, one CTU and one edge direction per
 * deblockCTU() call. For each coded CU, deblockCU() first marks prediction and transform edges in
 * blockStrength, then replaces the marks on the 8-sample grid with strengths 0..2, and finally
 * runs the luma and chroma edge filters. Those filters read the same array, so the three stages
 * must keep this order. Q is the side inside the current CTU; P is the left or upper neighbour,
 * which may belong to another CTU.
 */
#include "zorv/encoder/deblock.h"

#include <cstdlib>
#include <cstring>

#include "zorv/common/constants.h"
#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"

namespace zorv {

// Indexed by the averaged QP plus the slice offset, clipped to 0..51. Entries 0..15 are zero,
// which makes the activity test in edgeFilterLuma() skip the segment.
const uint8_t Deblock::s_betaTable[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64,
};

// Has two more entries than the beta table because strength 2 raises the index by 2, so QP 51
// reaches entry 53.
const uint8_t Deblock::s_tcTable[54] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 24,
};

namespace {

// Returns v limited to lo..hi, both ends included.
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline pixel clipPixel(int v) { return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The neighbour across the edge of partition partQ of the CTU record.
inline const CUData* neighbourP(const CUData* ctuQ, int dir, uint32_t& partP, uint32_t partQ)
{
    // partP is an output and indexes the returned record, which need not be ctuQ. The strength and
    // filter code uses the result without a null test, relying on deblockCU() having left edges
    // without a neighbour unmarked.
    return dir == Deblock::EDGE_VER ? ctuQ->getPULeft(partP, partQ) : ctuQ->getPUAbove(partP, partQ);
}

// Lossless sides keep their samples: mask 0 there, all ones elsewhere.
// False when both sides are lossless and the segment is left alone.
inline bool losslessMasks(const CUData* cuP, uint32_t partP, const CUData* cuQ, uint32_t partQ, int& maskP,
                          int& maskQ)
{
    maskP = cuP->losslessFlag[partP] ? 0 : -1;
    maskQ = cuQ->losslessFlag[partQ] ? 0 : -1;
    return maskP || maskQ;
}

// Normal filtering of one line; p and q steps across the edge from q0.
void filterLumaNormal(pixel* src, int offset, int tc, bool filterP1, bool filterQ1, int maskP, int maskQ)
{
    // All six samples are read before any is written, so the p1 and q1 corrections work on
    // unfiltered neighbours. With 60 60 60 | 70 70 70 and tc 4, delta is (90 - 30 + 8) >> 4 = 4,
    // and with both side flags set the line becomes 60 62 64 | 66 68 70.
    const int p2 = src[-3 * offset], p1 = src[-2 * offset], p0 = src[-offset];
    const int q0 = src[0], q1 = src[offset], q2 = src[2 * offset];
    int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
    // A correction this large points to a real edge in the picture, so the line stays as it is;
    // for tc 4 that starts at 40.
    if (abs(delta) >= tc * 10)
        return;
    delta = clip3(-tc, tc, delta);
    src[-offset] = clipPixel(p0 + (delta & maskP));
    src[0] = clipPixel(q0 - (delta & maskQ));
    const int tc2 = tc >> 1;
    if (filterP1)
        src[-2 * offset] = clipPixel(p1 + (clip3(-tc2, tc2, ((((p2 + p0 + 1) >> 1) - p1 + delta) >> 1)) & maskP));
    if (filterQ1)
        src[offset] = clipPixel(q1 + (clip3(-tc2, tc2, ((((q2 + q0 + 1) >> 1) - q1 - delta) >> 1)) & maskQ));
}

// The reference picture of one list of a partition, none when unused.
inline const Frame* refPicture(const CUData* cu, int list, uint32_t part)
{
    // Yields the picture instead of the index, because the same index can name different pictures
    // in the two lists or in another slice.
    const int refIdx = cu->refIndex[list][part];
    return refIdx < 0 ? nullptr : cu->slice->refFrames[list][refIdx];
}

// An unused list gives a default vector, so whatever is stored in its mv entry cannot affect the
// strength.
inline MV motion(const CUData* cu, int list, uint32_t part)
{
    return cu->refIndex[list][part] < 0 ? MV() : cu->mv[list][part];
}

inline bool farApart(const MV& a, const MV& b)
{
    // Vectors are in quarter samples, so 4 means one full sample: a difference of 3 in both
    // components is still close.
    return abs(a.x - b.x) >= 4 || abs(a.y - b.y) >= 4;
}

} // namespace

void Deblock::deblockCTU(const CUData* ctu, const CUGeom& root, int dir)
{
    uint8_t blockStrength[MAX_NUM_PARTITIONS];
    // Clearing is required because the marking steps set selected entries, and deblockCU() takes
    // any nonzero entry as an edge.
    memset(blockStrength, 0, root.numPartitions);
    deblockCU(ctu, root, dir, blockStrength);
}

void Deblock::deblockCU(const CUData* ctu, const CUGeom& cuGeom, int dir, uint8_t blockStrength[])
{
    const uint32_t absPartIdx = cuGeom.firstPartIdx;
    if (ctu->predMode[absPartIdx] == MODE_NONE)
        return;
    // The coded CU is deeper than this node, so descend. Children sit in the same geometry array,
    // childOffset entries after their parent.
    if (cuGeom.depth < ctu->depth[absPartIdx])
    {
        for (uint32_t i = 0; i < 4; i++)
        {
            const CUGeom& child = (&cuGeom)[cuGeom.childOffset + i];
            if (child.flags & GEOM_PRESENT)
                deblockCU(ctu, child, dir, blockStrength);
        }
        return;
    }

    // The CU side in 4-sample units, for example 8 for a 32x32 CU.
    const uint32_t count = 1u << (cuGeom.log2Size - 2);
    // Later marks overwrite earlier ones, so the order matters. A line that is both a prediction
    // and a transform edge must end as EDGE_TU to get the coefficient test, and setEdgefilterTU()
    // also marks the CU's outer edge, which the last call resets to EDGE_NONE where no filtering
    // is allowed.
    setEdgefilterPU(ctu, absPartIdx, dir, blockStrength, count);
    setEdgefilterTU(ctu, absPartIdx, 0, dir, blockStrength);

    // The CU's own left / top edge: never at the picture border or towards
    // an unavailable neighbour (another slice or tile without filtering).
    uint32_t partP;
    uint8_t edge;
    if (dir == EDGE_VER)
        edge = (g_zscanToPelX[absPartIdx] + ctu->pelX) && ctu->getPULeft(partP, absPartIdx) ? EDGE_TU : EDGE_NONE;
    else
        edge = (g_zscanToPelY[absPartIdx] + ctu->pelY) && ctu->getPUAbove(partP, absPartIdx) ? EDGE_TU : EDGE_NONE;
    setEdgefilterMultiple(absPartIdx, dir, 0, edge, blockStrength, count);

    // The strongest boundary of the CU: none leaves its samples alone, below
    // 2 leaves its chroma alone, and the edges need not be walked for them.
    uint32_t strongest = 0;
    // In z-scan order bit 0 is the column parity and bit 1 the row parity, so shifting by dir
    // selects units on the 8-sample grid. A quarter split of a 16x16 CU lies at 4 samples: its
    // mark is left unresolved, and the filter loop below, which advances by two units, does not
    // visit it.
    for (uint32_t i = absPartIdx; i < absPartIdx + cuGeom.numPartitions; i++)
        if (!((i >> dir) & 1) && blockStrength[i])
        {
            // Replacing marks during the walk works because getBoundaryStrength() reads just the
            // entry of the partition it is given.
            blockStrength[i] = getBoundaryStrength(ctu, dir, i, blockStrength);
            strongest = blockStrength[i] > strongest ? blockStrength[i] : strongest;
        }
    if (!strongest)
        return;
    const bool chroma = strongest >= 2 && ctu->chromaFormat != Chroma400;

    const uint32_t shift = dir == EDGE_VER ? ctu->chromaShiftH : ctu->chromaShiftV;
    // Chroma edges lie on an 8-sample grid in chroma samples. With halved resolution the mask is
    // 3, one edge per 16 luma samples, and with full resolution it is 1. Adding base measures from
    // the CTU instead of the CU: an 8x8 CU at x = 8 has base 2, so its left edge gets no chroma
    // filtering in 4:2:0.
    const uint32_t chromaMask = ((8u << shift) >> 2) - 1;
    const uint32_t base = (dir == EDGE_VER ? g_zscanToPelX[absPartIdx] : g_zscanToPelY[absPartIdx]) >> 2;
    for (uint32_t e = 0; e < count; e += 2)
    {
        edgeFilterLuma(ctu, absPartIdx, cuGeom.depth, dir, (int)e, blockStrength);
        if (chroma && !((base + e) & chromaMask))
            edgeFilterChroma(ctu, absPartIdx, cuGeom.depth, dir, (int)e, blockStrength);
    }
}

// edgeIdx counts 4-sample units from the block's left or top side, and count is the edge length in
// the same units. Positions are stepped in raster order and converted, because blockStrength is
// indexed in z-scan order.
void Deblock::setEdgefilterMultiple(uint32_t absPartIdx, int dir, int edgeIdx, uint8_t value, uint8_t blockStrength[],
                                    uint32_t count)
{
    const uint32_t raster = g_zscanToRaster[absPartIdx];
    for (uint32_t i = 0; i < count; i++)
    {
        const uint32_t at = dir == EDGE_VER ? raster + (uint32_t)edgeIdx + RASTER_SIZE * i
                                            : raster + RASTER_SIZE * (uint32_t)edgeIdx + i;
        blockStrength[g_rasterToZscan[at]] = value;
    }
}

void Deblock::setEdgefilterTU(const CUData* ctu, uint32_t absPartIdx, uint32_t tuDepth, int dir,
                              uint8_t blockStrength[])
{
    const uint32_t log2TrSize = ctu->log2Size[absPartIdx] - tuDepth;
    if (ctu->tuDepth[absPartIdx] > tuDepth)
    {
        // Partitions per quadrant: a 32x32 transform block splits into four 16x16 ones of 16 units
        // each.
        const uint32_t quarter = 1u << ((log2TrSize - 3) * 2);
        for (uint32_t i = 0; i < 4; i++)
            setEdgefilterTU(ctu, absPartIdx + i * quarter, tuDepth + 1, dir, blockStrength);
        return;
    }
    // Marking the left or top side is enough, since a block's other side is the first side of the
    // block that follows it.
    setEdgefilterMultiple(absPartIdx, dir, 0, EDGE_TU, blockStrength, 1u << (log2TrSize - 2));
}

void Deblock::setEdgefilterPU(const CUData* ctu, uint32_t absPartIdx, int dir, uint8_t blockStrength[],
                              uint32_t count)
{
    const uint32_t half = count >> 1, quarter = count >> 2;
    // Stays -1 when the partitioning has no inner edge in this direction. For a 32x32 CU,
    // PART_2NxnU puts a horizontal edge at unit 2 (8 samples) and PART_2NxnD at unit 6 (24
    // samples).
    int edge = -1;
    switch (ctu->partMode[absPartIdx])
    {
    case PART_2NxN: edge = dir == EDGE_HOR ? (int)half : -1; break;
    case PART_Nx2N: edge = dir == EDGE_VER ? (int)half : -1; break;
    case PART_NxN: edge = (int)half; break;
    case PART_2NxnU: edge = dir == EDGE_HOR ? (int)quarter : -1; break;
    case PART_2NxnD: edge = dir == EDGE_HOR ? (int)(count - quarter) : -1; break;
    case PART_nLx2N: edge = dir == EDGE_VER ? (int)quarter : -1; break;
    case PART_nRx2N: edge = dir == EDGE_VER ? (int)(count - quarter) : -1; break;
    default: break;   // 2Nx2N, or no part mode
    }
    if (edge >= 0)
        setEdgefilterMultiple(absPartIdx, dir, edge, EDGE_PU, blockStrength, count);
}

// Gives 2 when either side is intra, 1 for coded coefficients at a transform edge or for differing
// motion, and 0 otherwise. blockStrength[partQ] must still hold the edge kind when this runs.
uint8_t Deblock::getBoundaryStrength(const CUData* ctuQ, int dir, uint32_t partQ, const uint8_t blockStrength[])
{
    uint32_t partP;
    const CUData* cuP = neighbourP(ctuQ, dir, partP, partQ);

    if (cuP->isIntra(partP) || ctuQ->isIntra(partQ))
        return 2;

    // The luma cbf bit at the partition's own tuDepth tells whether its transform block has
    // coefficients. A pure prediction edge skips this test because it runs inside one transform
    // block.
    if (blockStrength[partQ] == EDGE_TU &&
        (((ctuQ->cbf[0][partQ] >> ctuQ->tuDepth[partQ]) & 1) || ((cuP->cbf[0][partP] >> cuP->tuDepth[partP]) & 1)))
        return 1;

    const Frame* refP0 = refPicture(cuP, 0, partP);
    const Frame* refP1 = refPicture(cuP, 1, partP);
    const Frame* refQ0 = refPicture(ctuQ, 0, partQ);
    const Frame* refQ1 = refPicture(ctuQ, 1, partQ);
    const MV mvP0 = motion(cuP, 0, partP), mvP1 = motion(cuP, 1, partP);
    const MV mvQ0 = motion(ctuQ, 0, partQ), mvQ1 = motion(ctuQ, 1, partQ);

    // With P slices on both sides list 0 alone decides.
    if (cuP->slice->isInterP() && ctuQ->slice->isInterP())
        return refP0 != refQ0 || farApart(mvP0, mvQ0) ? 1 : 0;

    if (refP0 == refQ0 && refP1 == refQ1)
    {
        const bool direct = farApart(mvP0, mvQ0) || farApart(mvP1, mvQ1);
        // When both lists name one picture, the vectors may pair up either way, and the edge
        // counts as different if both pairings are far apart. P vectors (0,0) and (8,0) against Q
        // vectors (8,0) and (0,0) differ directly but match crossed, giving 0.
        if (refP0 != refP1)
            return direct ? 1 : 0;
        const bool crossed = farApart(mvP0, mvQ1) || farApart(mvP1, mvQ0);
        return direct && crossed ? 1 : 0;
    }
    if (refP0 == refQ1 && refP1 == refQ0)
        return farApart(mvP0, mvQ1) || farApart(mvP1, mvQ0) ? 1 : 0;
    return 1;
}

void Deblock::edgeFilterLuma(const CUData* ctuQ, uint32_t absPartIdx, uint32_t depth, int dir, int edge,
                             const uint8_t blockStrength[])
{
    const SPS& sps = *ctuQ->slice->sps;
    const PPS& pps = *ctuQ->slice->pps;
    const uint32_t units = sps.numPartInCUSize >> depth;
    if (!units)
        return;
    PicYuv* recon = ctuQ->frameData->reconPic;
    const intptr_t stride = recon->stride;
    pixel* src = recon->getLumaAddr(ctuQ->ctuAddr, absPartIdx);
    // across steps over the edge from Q samples to deeper ones and along follows it, so the code
    // below is the same for both directions.
    intptr_t across, along;
    if (dir == EDGE_VER)
    {
        across = 1;
        along = stride;
        src += edge << LOG2_UNIT_SIZE;
    }
    else
    {
        across = stride;
        along = 1;
        src += (intptr_t)(edge << LOG2_UNIT_SIZE) * stride;
    }
    const uint32_t raster = g_zscanToRaster[absPartIdx];
    // Both masks keep their all-ones value unless the PPS enables lossless CUs, in which case each
    // filtered segment sets them anew.
    int maskP = -1, maskQ = -1;

    for (uint32_t i = 0; i < units; i++, src += along * UNIT_SIZE)
    {
        const uint32_t partQ = g_rasterToZscan[dir == EDGE_VER ? raster + (uint32_t)edge + RASTER_SIZE * i
                                                                  : raster + RASTER_SIZE * (uint32_t)edge + i];
        const uint32_t bs = blockStrength[partQ];
        if (!bs)
            continue;
        uint32_t partP;
        const CUData* cuP = neighbourP(ctuQ, dir, partP, partQ);
        if (pps.transquantBypassEnabled && !losslessMasks(cuP, partP, ctuQ, partQ, maskP, maskQ))
            continue;

        const int qp = (cuP->qp[partP] + ctuQ->qp[partQ] + 1) >> 1;
        const int beta = s_betaTable[clip3(0, 51, qp + 2 * pps.betaOffsetDiv2)];
        const intptr_t o = across;
        pixel* l0 = src;
        pixel* l3 = src + 3 * along;
        const int dp0 = abs(l0[-3 * o] - 2 * l0[-2 * o] + l0[-o]);
        const int dq0 = abs(l0[2 * o] - 2 * l0[o] + l0[0]);
        const int dp3 = abs(l3[-3 * o] - 2 * l3[-2 * o] + l3[-o]);
        const int dq3 = abs(l3[2 * o] - 2 * l3[o] + l3[0]);
        const int d0 = dp0 + dq0, d3 = dp3 + dq3;
        if (d0 + d3 >= beta)
            continue;

        const int tc = s_tcTable[clip3(0, 53, qp + 2 * ((int)bs - 1) + 2 * pps.tcOffsetDiv2)];
        // Strong filtering needs both outer lines to be flat and the step small. At QP 38 with
        // strength 2 and zero offsets, beta is 38 and tc is 6, so the limits are 2 * d < 9,
        // flatness < 4 and step < 15.
        auto strongLine = [&](const pixel* l, int d) {
            return 2 * d < (beta >> 2) && abs(l[-4 * o] - l[-o]) + abs(l[0] - l[3 * o]) < (beta >> 3) &&
                   abs(l[-o] - l[0]) < ((5 * tc + 1) >> 1);
        };
        // Masking the limit gives a lossless side a limit of 0.
        if (strongLine(l0, d0) && strongLine(l3, d3))
            primitives.pelFilterLumaStrong[dir](src, (int)along, (int)across, (2 * tc) & maskP, (2 * tc) & maskQ);
        else
        {
            // The second sample of a side is adjusted when that side is smooth enough; beta 38
            // gives (38 + 19) >> 3 = 7.
            const int sideThreshold = (beta + (beta >> 1)) >> 3;
            const bool filterP1 = dp0 + dp3 < sideThreshold;
            const bool filterQ1 = dq0 + dq3 < sideThreshold;
            for (int line = 0; line < 4; line++)
                filterLumaNormal(src + line * along, (int)across, tc, filterP1, filterQ1, maskP, maskQ);
        }
    }
}

void Deblock::edgeFilterChroma(const CUData* ctuQ, uint32_t absPartIdx, uint32_t depth, int dir, int edge,
                               const uint8_t blockStrength[])
{
    const SPS& sps = *ctuQ->slice->sps;
    const PPS& pps = *ctuQ->slice->pps;
    const uint32_t hs = ctuQ->chromaShiftH, vs = ctuQ->chromaShiftV;
    const uint32_t alongShift = dir == EDGE_VER ? vs : hs;
    // Each chroma segment of 4 samples spans 1 << alongShift luma units, so a 64-sample CU in
    // 4:2:0 has 16 >> 1 = 8 segments.
    const uint32_t units = sps.numPartInCUSize >> (depth + alongShift);
    if (!units)
        return;
    PicYuv* recon = ctuQ->frameData->reconPic;
    const intptr_t stride = recon->strideC;
    intptr_t offset, across, along;
    if (dir == EDGE_VER)
    {
        across = 1;
        along = stride;
        offset = (intptr_t)((uint32_t)edge << LOG2_UNIT_SIZE) >> hs;
    }
    else
    {
        across = stride;
        along = 1;
        offset = ((intptr_t)((uint32_t)edge << LOG2_UNIT_SIZE) >> vs) * stride;
    }
    pixel* srcCb = recon->getCbAddr(ctuQ->ctuAddr) + recon->unitOffsetC[absPartIdx] + offset;
    pixel* srcCr = recon->getCrAddr(ctuQ->ctuAddr) + recon->unitOffsetC[absPartIdx] + offset;
    const uint32_t raster = g_zscanToRaster[absPartIdx];
    int maskP = -1, maskQ = -1;

    for (uint32_t i = 0; i < units; i++)
    {
        // The first luma unit under the chroma segment supplies its strength and QP.
        const uint32_t step = i << alongShift;
        const uint32_t partQ = g_rasterToZscan[dir == EDGE_VER ? raster + (uint32_t)edge + RASTER_SIZE * step
                                                                  : raster + RASTER_SIZE * (uint32_t)edge + step];
        // Strength 2 means that one side is intra; weaker edges leave chroma alone.
        if (blockStrength[partQ] < 2)
            continue;
        uint32_t partP;
        const CUData* cuP = neighbourP(ctuQ, dir, partP, partQ);
        if (pps.transquantBypassEnabled && !losslessMasks(cuP, partP, ctuQ, partQ, maskP, maskQ))
            continue;
        const int qpAvg = (cuP->qp[partP] + ctuQ->qp[partQ] + 1) >> 1;
        for (int plane = 1; plane < 3; plane++)
        {
            int qp = qpAvg + (plane == 1 ? pps.cbQpOffset : pps.crQpOffset);
            // 4:2:0 maps QPs from 30 upwards through the table, other formats just cap them at 51,
            // and lower QPs pass unchanged.
            if (qp >= 30)
                qp = ctuQ->chromaFormat == Chroma420 ? g_chromaScale[qp] : (qp < 51 ? qp : 51);
            // The fixed 2 is the luma term 2 * (bs - 1) at strength 2.
            const int tc = s_tcTable[clip3(0, 53, qp + 2 + 2 * pps.tcOffsetDiv2)];
            pixel* src = (plane == 1 ? srcCb : srcCr) + along * (intptr_t)(i * UNIT_SIZE);
            primitives.pelFilterChroma[dir](src, (int)along, (int)across, tc, maskP, maskQ);
        }
    }
}

} // namespace zorv
