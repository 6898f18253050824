/*
 * Measures for each CTU how far the reconstruction is from the source, per band and per edge
 * class, chooses the offsets with the best rate-distortion cost, and adds them to the samples.
 * startSlice comes first, as it sets the frame and the coder states. rdoSaoUnitCu then decides the
 * CTUs in coding order, because merges read the results to the left and above. generateLumaOffsets
 * and generateChromaOffsets apply the decisions from left to right along a row, handing unfiltered
 * columns on from CTU to CTU. Several objects can share the tables and statistics that a root
 * object owns.
 */
#include "zorv/encoder/sao.h"

#include <algorithm>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv {

const int (&SAO::s_eoTable)[SAO::NUM_EDGE_CATEGORIES] = g_saoEoTable;

namespace {

// The table covers indices -127 to 381, where negative ones read as 0 and those above 255 as 255.
// The sum of a sample and its offset must stay within that range.
const int CLIP_TABLE_BYTES = 509;
const int CLIP_TABLE_NEGATIVE = 127;   // entries before index 0
const int DIFF_PITCH = 64;

inline int signOf(int v) { return (v > 0) - (v < 0); }
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// bytes is a plain byte count. The pixel buffers pass their number of samples, which relies on a
// pixel of one byte.
template<typename T>
bool allocate(T*& p, uint32_t bytes)
{
    p = static_cast<T*>(zorv_malloc(bytes));
    if (!p)
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)bytes);
    return p != nullptr;
}

// Rounded to the nearest integer, halves away from zero.
inline int roundDiv(int32_t sum, int32_t count)
{
    // Integer division truncates towards zero, so the sign is split off first: 10 over 4 gives (20
    // + 4) / 8 = 3, and -10 over 4 gives -3. count must not be zero.
    return sum >= 0 ? (2 * sum + count) / (2 * count) : -((-2 * sum + count) / (2 * count));
}

// Change of the squared error when count samples whose differences sum to
// `sum` receive `offset`.
inline int64_t estSaoDist(int32_t count, int32_t offset, int32_t sum)
{
    // This is the sum of (d - offset)^2 - d^2 over the samples. Four samples with sum 10 and
    // offset 3 give (12 - 20) * 3 = -24; a negative value is an improvement.
    return (int64_t)((count * offset - 2 * sum) * offset);
}

// lambda carries 8 fractional bits, so the result is a distortion expressed in bits that can be
// added to counted bits: -1000 at lambda 512, which stands for 2.0, becomes -500. lambda must not
// be zero.
inline int64_t normDist(int64_t dist, int64_t lambda)
{
    return dist * 256 / lambda;
}

// The opposite direction of normDist: bits become distortion. Three bits at lambda 512 cost (1536
// + 128) >> 8 = 6.
inline int64_t rdCost(int64_t dist, uint32_t bits, int64_t lambda)
{
    return dist + ((lambda * bits + 128) >> 8);
}

// fracBits has 15 fractional bits, so 32768 is one bit; the remaining fraction is dropped.
inline uint32_t countedBits(const Entropy& e)
{
    return (uint32_t)(e.fracBits >> 15);
}

inline void countMerge(Entropy& e, uint32_t bin)
{
    e.encodeBin(bin, e.contextState[CTX_SAO_MERGE_FLAG]);
}

} // namespace

SAO::SAO()
    : classCount(), classDiffSum(), classOffset(), preDblkCount(nullptr), preDblkDiffSum(nullptr),
      depthNoSaoRate(nullptr), clipTable(nullptr), aboveLine(), leftColumn(), rightColumn(), bandOffsetTable(),
      edgeOffsetTable(), chromaFormat(0), hChromaShift(0), vChromaShift(0), numCtuInWidth(0), numCtuInHeight(0),
      curFrame(nullptr), param(nullptr), depthClass(0), numNoSao()
{}

// An object that is not a root stops after its own line and column buffers and gets the rest
// through createFromRootNode. On failure the buffers made so far stay in the members, where
// destroy finds them.
bool SAO::create(zorv_param* p, int isRoot)
{
    param = p;
    chromaFormat = p->inputCsp;
    hChromaShift = chromaFormat == Chroma420 || chromaFormat == Chroma422;
    vChromaShift = chromaFormat == Chroma420;
    const uint32_t ctuSize = p->ctu;
    numCtuInWidth = (int)((p->inputWidth + ctuSize - 1) / ctuSize);
    numCtuInHeight = (int)((p->inputHeight + ctuSize - 1) / ctuSize);

    for (int i = 0; i < numPlanes(); i++)
    {
        // One sample more than the CTU height, for the sample below the CTU that edge class 3
        // reads as lower-left neighbour.
        if (!allocate(leftColumn[i], ctuSize + 1) || !allocate(rightColumn[i], ctuSize + 1))
            return false;
        pixel* line;
        if (!allocate(line, ctuSize * (uint32_t)numCtuInWidth + 34))
            return false;
        // Shifted by one so that index -1, the above-left neighbour of the first CTU, stays inside
        // the allocation; destroy takes the shift back before freeing.
        aboveLine[i] = line + 1;
    }

    if (!isRoot)
        return true;

    if (p->saoNonDeblock)
    {
        const uint32_t bytes = (uint32_t)(numCtuInWidth * numCtuInHeight) * (uint32_t)sizeof(PerPlane);
        if (!allocate(preDblkCount, bytes) || !allocate(preDblkDiffSum, bytes))
            return false;
    }
    // Luma rates fill the first half and chroma rates the second. The start value 0.0 keeps SAO on
    // in startSlice until a picture has reported its rate.
    if (!allocate(depthNoSaoRate, 2 * NUM_DEPTH_CLASSES * sizeof(double)))
        return false;
    for (int i = 0; i < 2 * NUM_DEPTH_CLASSES; i++)
        depthNoSaoRate[i] = 0.0;

    pixel* clip;
    if (!allocate(clip, CLIP_TABLE_BYTES))
        return false;
    clipTable = clip + CLIP_TABLE_NEGATIVE;
    for (int i = -CLIP_TABLE_NEGATIVE; i < CLIP_TABLE_BYTES - CLIP_TABLE_NEGATIVE; i++)
        clipTable[i] = (pixel)clip3(0, 255, i);
    return true;
}

// Only pointers are copied and the root keeps ownership. A sharing object must therefore be
// destroyed with destroyRoot 0 and must not filter after the root is destroyed.
void SAO::createFromRootNode(SAO* root)
{
    preDblkCount = root->preDblkCount;
    preDblkDiffSum = root->preDblkDiffSum;
    depthNoSaoRate = root->depthNoSaoRate;
    clipTable = root->clipTable;
}

void SAO::destroy(int destroyRoot)
{
    for (int i = 0; i < NUM_PLANES; i++)
    {
        zorv_free(leftColumn[i]);
        zorv_free(rightColumn[i]);
        if (aboveLine[i])
            zorv_free(aboveLine[i] - 1);
        leftColumn[i] = rightColumn[i] = aboveLine[i] = nullptr;
    }
    if (destroyRoot)
    {
        zorv_free(preDblkCount);
        zorv_free(preDblkDiffSum);
        zorv_free(depthNoSaoRate);
        if (clipTable)
            zorv_free(clipTable - CLIP_TABLE_NEGATIVE);
    }
    // Cleared in both cases: the arrays were either freed just above or still belong to the root.
    preDblkCount = preDblkDiffSum = nullptr;
    depthNoSaoRate = nullptr;
    clipTable = nullptr;
}

void SAO::allocSaoParam(SAOParam* saoParam) const
{
    const int n = numCtuInWidth * numCtuInHeight;
    saoParam->numCtuInWidth = numCtuInWidth;
    for (int i = 0; i < (chromaFormat == Chroma400 ? 1 : NUM_PLANES); i++)
        saoParam->ctuParam[i] = new SaoCtuParam[n];
}

int SAO::numPlanes() const
{
    return chromaFormat == Chroma400 ? 1 : NUM_PLANES;
}

// numPlanes goes by the format of the encode alone; this also asks the source picture, so curFrame
// must be set. A monochrome source in a chroma encode has chroma buffers but gets no chroma
// decision.
bool SAO::lumaOnly() const
{
    return chromaFormat == Chroma400 || curFrame->fencPic->csp == Chroma400;
}

// The area is clipped to the picture: at width 1000 and CTU size 64 the last CTU starts at 960, so
// w is 40 and right is true. The four flags mark sides where no neighbour may be used.
SAO::CtuArea SAO::ctuArea(const CUData& ctu, int plane) const
{
    const int hs = plane ? hChromaShift : 0, vs = plane ? vChromaShift : 0;
    const int picWidth = param->inputWidth >> hs;
    int picHeight = param->inputHeight >> vs;
    const int x0 = (int)ctu.pelX >> hs, y0 = (int)ctu.pelY >> vs;
    const int x1 = std::min(x0 + ((int)param->ctu >> hs), picWidth);
    const int y1 = std::min(y0 + ((int)param->ctu >> vs), picHeight);
    // Moving the limit up to the CTU's own bottom makes below true at the end of a slice, so a
    // slice boundary is treated like the picture's border.
    if (ctu.lastRowInSlice)
        picHeight = y1;
    CtuArea a;
    a.w = x1 - x0;
    a.h = y1 - y0;
    a.left = x0 == 0;
    a.right = x1 == picWidth;
    a.above = y0 == 0 || ctu.firstRowInSlice;
    a.below = y1 == picHeight;
    return a;
}

void SAO::resetStats()
{
    memset(classCount, 0, sizeof(classCount));
    memset(classOffset, 0, sizeof(classOffset));
    memset(classDiffSum, 0, sizeof(classDiffSum));
}

// Adds the samples of one plane to classCount and classDiffSum, the difference being source minus
// reconstruction. Nothing is cleared here: rdoSaoUnitCu clears or preloads both arrays beforehand.
void SAO::calcSaoStatsCTU(int addr, int plane)
{
    const CUData& ctu = curFrame->encData->picCTU[addr];
    PicYuv* recPic = curFrame->encData->reconPic;
    PicYuv* srcPic = curFrame->fencPic;
    const intptr_t stride = plane ? recPic->strideC : recPic->stride;
    const intptr_t srcStride = plane ? srcPic->strideC : srcPic->stride;
    const pixel* rec = recPic->getPlaneAddr((uint32_t)plane, (uint32_t)addr);
    const pixel* src = srcPic->getPlaneAddr((uint32_t)plane, (uint32_t)addr);
    const CtuArea a = ctuArea(ctu, plane);
    const int w = a.w, h = a.h;

    int16_t diff[DIFF_PITCH * DIFF_PITCH];
    if (!a.right && !a.below && !ctu.lastRowInSlice)
    {
        // The block primitives cover full-size CTUs, so clipped ones take the loop below. The
        // index counts sizes from 4 upwards: a CTU of 64 gives 6 - 2 = 4.
        const uint32_t sizeIdx = param->ctuLog2Size - 2;
        if (!plane)
            primitives.block[sizeIdx].sub_ps(diff, DIFF_PITCH, src, rec, (int)srcStride, (int)stride);
        else
            primitives.chromaFormat[chromaFormat].block[sizeIdx].sub_ps(diff, DIFF_PITCH, src, rec, (int)srcStride,
                                                                        (int)stride);
    }
    else
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                diff[y * DIFF_PITCH + x] = (int16_t)(src[y * srcStride + x] - rec[y * stride + x]);

    // Samples near the right and bottom sides can still be changed by deblocking along the next
    // CTU, so the windows stop short of them. Chroma is altered less deeply and gets 2 samples
    // back: without saoNonDeblock the band window ends at 64 - 5 = 59 for luma and at 32 - 5 + 2 =
    // 29 for a chroma width of 32.
    const int off = plane ? 2 : 0;
    const bool nonDeblock = param->saoNonDeblock != 0;
    int8_t upBuff1[MAX_CU_SIZE + 2], upBufft[MAX_CU_SIZE + 2];
    int startX, startY, endX, endY;

    // Band offset.
    {
        // With saoNonDeblock the window is one column and one line larger, so that it meets the
        // strips counted by calcSaoStatsCu_BeforeDblk: it ends at 60 here, and the strip starts at
        // 60 there.
        const int r = nonDeblock ? 4 : 5, b = nonDeblock ? 3 : 4;
        endX = a.right ? w : w - r + off;
        endY = a.below ? h : h - b + off;
        primitives.saoCuStatsBO(diff, rec, (int)stride, endX, endY, classDiffSum[plane][SAO_BO],
                                classCount[plane][SAO_BO]);
    }

    // Edge class 0: horizontal neighbours.
    {
        const int r = 5, b = nonDeblock ? 3 : 4;
        startX = a.left ? 1 : 0;
        endX = a.right ? w - 1 : w - r + off;
        endY = h - b + off;
        primitives.saoCuStatsE0(diff + startX, rec + startX, (int)stride, endX - startX, endY,
                                classDiffSum[plane][0], classCount[plane][0]);
    }

    // Edge class 1: vertical neighbours.
    {
        const int r = nonDeblock ? 4 : 5, b = 4;
        startY = a.above ? 1 : 0;
        endX = a.right ? w : w - r + off;
        endY = a.below ? h - 1 : h - b + off;
        const pixel* first = rec + startY * stride;
        // Signs of the window's first row against the row above it. At a top border the window
        // starts at row 1, and row 0 serves as neighbour without being counted itself.
        primitives.calSign(upBuff1, first, first - stride, w);
        primitives.saoCuStatsE1(diff + startY * DIFF_PITCH, first, (int)stride, upBuff1, endX, endY - startY,
                                classDiffSum[plane][1], classCount[plane][1]);
    }

    // numEdgeTypes returns 2 for such a CTU, so the search would not look at the diagonal
    // statistics.
    if (param->limitSao && ctu.slice->isInterB())
        return;

    // Edge classes 2 and 3: the diagonals share their window.
    startX = a.left ? 1 : 0;
    startY = a.above ? 1 : 0;
    endX = a.right ? w - 1 : w - 5 + off;
    endY = a.below ? h - 1 : h - 4 + off;
    const pixel* first = rec + startY * stride + startX;
    const int16_t* firstDiff = diff + startY * DIFF_PITCH + startX;

    primitives.calSign(upBuff1, first, first - stride - 1, endX - startX);
    primitives.saoCuStatsE2(firstDiff, first, (int)stride, upBuff1, upBufft, endX - startX, endY - startY,
                            classDiffSum[plane][2], classCount[plane][2]);

    // One sign more than the window is wide: element 0 belongs to column startX - 1. The kernel
    // receives upBuff1 + 1, which makes index -1 of its buffer valid.
    primitives.calSign(upBuff1, first - 1, first - 1 - stride + 1, endX - startX + 1);
    primitives.saoCuStatsE3(firstDiff, first, (int)stride, upBuff1 + 1, endX - startX, endY - startY,
                            classDiffSum[plane][3], classCount[plane][3]);
}

// Counts the right and bottom strips that calcSaoStatsCTU leaves out, from samples as they are
// before deblocking. The CTU comes from frame but the samples from curFrame, so startSlice must
// already have set curFrame to the same picture. The result waits under the CTU's address until
// rdoSaoUnitCu copies it.
void SAO::calcSaoStatsCu_BeforeDblk(Frame* frame, int idxX, int idxY)
{
    const int addr = idxY * numCtuInWidth + idxX;
    const CUData& ctu = frame->encData->picCTU[addr];
    PerPlane& count = preDblkCount[addr];
    PerPlane& diffSum = preDblkDiffSum[addr];
    memset(count, 0, sizeof(PerPlane));
    memset(diffSum, 0, sizeof(PerPlane));

    PicYuv* recPic = curFrame->encData->reconPic;
    PicYuv* srcPic = curFrame->fencPic;
    const int planes = chromaFormat == Chroma400 || srcPic->csp == Chroma400 ? 1 : NUM_PLANES;
    for (int plane = 0; plane < planes; plane++)
    {
        const intptr_t stride = plane ? recPic->strideC : recPic->stride;
        const intptr_t srcStride = plane ? srcPic->strideC : srcPic->stride;
        const pixel* rec = recPic->getPlaneAddr((uint32_t)plane, (uint32_t)addr);
        const pixel* src = srcPic->getPlaneAddr((uint32_t)plane, (uint32_t)addr);
        const CtuArea area = ctuArea(ctu, plane);
        const int w = area.w, h = area.h;
        const bool L = area.left, R = area.right, A = area.above, B = area.below;
        const int off = plane ? 2 : 0;

        auto at = [&](int x, int y) { return (int)rec[y * stride + x]; };
        auto diffAt = [&](int x, int y) { return (int)src[y * srcStride + x] - (int)rec[y * stride + x]; };
        auto addEdge = [&](int type, int x, int y, int ax, int ay, int bx, int by) {
            const int s = at(x, y);
            // Two signs plus 2 give an index from 0 to 4: a sample of 50 between two of 60 gives
            // -1 - 1 + 2 = 0, a local minimum, and a flat spot gives 2. The table turns the index
            // into the class.
            const int cls = s_eoTable[signOf(s - at(ax, ay)) + signOf(s - at(bx, by)) + 2];
            count[plane][type][cls]++;
            diffSum[plane][type][cls] += diffAt(x, y);
        };

        // Band.
        int startX = R ? w : w - (4 - off);
        // The strip is the complement of the other window: for a luma CTU of 64, columns from 60
        // on or lines from 61 on. At a picture border it is empty, because the other window
        // reaches the end there.
        int startY = B ? h : h - (3 - off);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (x >= startX || y >= startY)
                {
                    const int band = at(x, y) >> 3;
                    count[plane][SAO_BO][band]++;
                    diffSum[plane][SAO_BO][band] += diffAt(x, y);
                }

        // Edge class 0.
        startX = R ? w - 1 : w - (5 - off);
        // Lines before startY count the right strip alone, later ones the full width. The last
        // column is left out, as its right neighbour lies in a CTU that may not be reconstructed
        // yet.
        for (int y = 0; y < h; y++)
            for (int x = y < startY ? startX : (L ? 1 : 0); x <= w - 2; x++)
                addEdge(0, x, y, x - 1, y, x + 1, y);

        // Edge class 1.
        startX = R ? w : w - (4 - off);
        startY = B ? h - 1 : h - (4 - off);
        for (int y = A ? 1 : 0; y <= h - 2; y++)
            for (int x = 0; x < w; x++)
                if (x >= startX || y >= startY)
                    addEdge(1, x, y, x, y - 1, x, y + 1);

        // Edge classes 2 and 3.
        startX = R ? w - 1 : w - (5 - off);
        // The diagonals reach one column and one line beyond the sample, so neither the last
        // column nor the last line is counted.
        for (int y = A ? 1 : 0; y <= h - 2; y++)
            for (int x = L ? 1 : 0; x <= w - 2; x++)
                if (x >= startX || y >= startY)
                {
                    addEdge(2, x, y, x - 1, y - 1, x + 1, y + 1);
                    addEdge(3, x, y, x + 1, y - 1, x - 1, y + 1);
                }
    }
}

// ---- Decision ----------------------------------------------------------------

void SAO::startSlice(Frame* frame, Entropy& initState)
{
    curFrame = frame;
    const Slice& slice = *frame->encData->slice;
    // Intra is 0, P is 1, and B is 3 or 2 depending on whether the lowres type is LOWRES_TYPE_B.
    // The number selects the slot in depthNoSaoRate.
    depthClass = slice.isIntra() ? 0 : slice.isInterP() ? 1 : frame->lowres.sliceType == LOWRES_TYPE_B ? 3 : 2;

    // runningCoder carries the contexts from one CTU to the next, while workCoder is scratch space
    // for trial codings.
    workCoder.copyFrom(initState);
    runningCoder.copyFrom(initState);
    sliceCoder.copyFrom(initState);

    SAOParam*& saoParam = frame->encData->saoParam;
    // The record stays with the frame's encData and is reused when it exists; the flags below are
    // set anew for each picture.
    if (!saoParam)
    {
        saoParam = new SAOParam;
        allocSaoParam(saoParam);
    }
    saoParam->saoFlag[0] = true;
    saoParam->saoFlag[1] = !lumaOnly();
    numNoSao[0] = numNoSao[1] = 0;

    if (param->frameThreads == 1 && depthClass > 0)
    {
        // A picture follows the class below its own: P looks at slot 0, the share of intra CTUs
        // that ended without SAO. Exactly 0.75, such as 300 of 400, keeps luma on. The slots can
        // be relied on when pictures run one after another, hence the condition of a single frame
        // thread.
        if (depthNoSaoRate[depthClass - 1] > 0.75)
            saoParam->saoFlag[0] = false;
        if (depthNoSaoRate[NUM_DEPTH_CLASSES + depthClass - 1] > 0.5)
            saoParam->saoFlag[1] = false;
    }
}

// Under limitSao the diagonal classes 2 and 3 are dropped in B slices and for skipped CTUs of P
// slices; other CTUs keep the full set.
int SAO::numEdgeTypes(int addr) const
{
    if (!param->limitSao)
        return NUM_EDGE_TYPES;
    const CUData& ctu = curFrame->encData->picCTU[addr];
    if (ctu.slice->isInterB() || (ctu.slice->isInterP() && ctu.isSkipped(0)))
        return 2;
    return NUM_EDGE_TYPES;
}

// Decides one CTU in three stages: luma, chroma, then merging with a neighbour. It continues from
// runningCoder and reads the finished parameters of the left and upper CTUs, so the order of calls
// matters. A rowBaseAddr of 0 rules out merging upwards.
void SAO::rdoSaoUnitCu(SAOParam* saoParam, int rowBaseAddr, int idxX, int addr)
{
    const CUData& ctu = curFrame->encData->picCTU[addr];
    const Slice& slice = *ctu.slice;

    int qpY = ctu.qp[0];
    // One chroma QP, built from the Cb offsets, sets the lambda for both chroma planes. For 4:2:0
    // it passes through the chroma scale table, whose index is clamped first.
    int qpC = qpY + slice.pps->cbQpOffset + slice.chromaQpOffset[0];
    if (chromaFormat == Chroma420)
        qpC = g_chromaScale[clip3(0, ZORV_LAMBDA_QP_COUNT - 1, qpC)];
    qpC = clip3(param->qpmin, param->qpmax, qpC);
    qpC = clip3(0, ZORV_LAMBDA_QP_COUNT - 1, qpC);
    qpY = clip3(0, ZORV_LAMBDA_QP_COUNT - 1, qpY);
    // Distortions are normalised by these weights: a squared lambda below
    // 1/256 (a lambda file refuses one) must not make them 0.
    int64_t lambda[2] = { std::max<int64_t>(1, (int64_t)(zorv_lambda2_tab[qpY] * 256.0)),
                          std::max<int64_t>(1, (int64_t)(zorv_lambda2_tab[qpC] * 256.0)) };

    const bool allowLeft = idxX != 0;
    const bool allowUp = rowBaseAddr != 0;
    const int planes = lumaOnly() ? 1 : NUM_PLANES;

    if (param->saoNonDeblock)
    {
        // calcSaoStatsCTU adds to these preloaded sums, so the strips and the main window end up
        // in one total.
        memcpy(classCount, preDblkCount[addr], sizeof(PerPlane));
        memcpy(classDiffSum, preDblkDiffSum[addr], sizeof(PerPlane));
    }
    else
    {
        memset(classCount, 0, sizeof(classCount));
        memset(classDiffSum, 0, sizeof(classDiffSum));
    }
    for (int p = 0; p < planes; p++)
        saoParam->ctuParam[p][addr].reset();

    // The starting point is a CTU that does not merge: a 0 flag for each permitted direction.
    // bestCoder keeps these bits, and the search stages build on them.
    workCoder.copyFrom(runningCoder);
    workCoder.resetBits();
    if (allowLeft)
        countMerge(workCoder, 0);
    if (allowUp)
        countMerge(workCoder, 0);
    bestCoder.copyFrom(workCoder);
    memset(classOffset, 0, sizeof(classOffset));
    int64_t bestCost = 0;
    int64_t rateDist = 0;

    // Without a neighbour allOff stays true, so under limitSao the first CTU of a B picture is not
    // searched, nor is one whose permitted neighbours are both off.
    bool allOff = true;
    if (allowLeft && saoParam->ctuParam[0][addr - 1].typeIdx >= 0)
        allOff = false;
    if (allowUp && saoParam->ctuParam[0][addr - numCtuInWidth].typeIdx >= 0)
        allOff = false;
    const bool saoOff = slice.isInterB() && (ctu.isSkipped(0) || allOff);

    if (saoParam->saoFlag[0] && (!param->limitSao || !saoOff))
    {
        calcSaoStatsCTU(addr, 0);
        saoStatsInitialOffset(addr, 0);
        saoLumaComponentParamDist(saoParam, addr, rateDist, lambda, bestCost);
    }
    // Under limitSao chroma is searched only if luma has found offsets worth coding; typeIdx -1
    // means off.
    if (saoParam->saoFlag[1] &&
        (!param->limitSao || (saoParam->ctuParam[0][addr].typeIdx != -1 && !saoOff)))
    {
        calcSaoStatsCTU(addr, 1);
        calcSaoStatsCTU(addr, 2);
        saoStatsInitialOffset(addr, 1);
        saoChromaComponentParamDist(saoParam, addr, rateDist, lambda, bestCost);
    }

    if (!saoParam->saoFlag[0] && !saoParam->saoFlag[1])
        return;

    // Merges: left first, then up.
    for (int up = 0; up < 2; up++)
    {
        if (up ? !allowUp : !allowLeft)
            continue;
        const int candAddr = up ? addr - numCtuInWidth : addr - 1;
        // The cost is in bits: the neighbour's offsets measured on this CTU's statistics, plus the
        // merge flags. Merging left codes a single 1; merging up codes a 0 for left, where that is
        // permitted, and then a 1. On a tie the earlier choice stays.
        const int64_t mergeDist = mergeDistortion(saoParam, candAddr, lambda);
        workCoder.copyFrom(runningCoder);
        workCoder.resetBits();
        if (allowLeft)
            countMerge(workCoder, up ? 0 : 1);
        if (up)
            countMerge(workCoder, 1);
        const int64_t cost = mergeDist + countedBits(workCoder);
        if (cost < bestCost)
        {
            bestCost = cost;
            bestCoder.copyFrom(workCoder);
            for (int p = 0; p < planes; p++)
            {
                if (p == 0 ? !saoParam->saoFlag[0] : !saoParam->saoFlag[1])
                    continue;
                SaoCtuParam& dst = saoParam->ctuParam[p][addr];
                dst = saoParam->ctuParam[p][candAddr];
                // The copy brought along the neighbour's own mergeMode, so it is overwritten: 1 is
                // left and 2 is up. The generate methods depend on 1 to reuse their tables.
                dst.mergeMode = up ? 2 : 1;
            }
        }
    }

    // Counted after the merges, because a merge can switch SAO on or off for the CTU.
    if (saoParam->ctuParam[0][addr].typeIdx < 0)
        numNoSao[0]++;
    if (planes > 1 && saoParam->ctuParam[1][addr].typeIdx < 0)
        numNoSao[1]++;
    // The winner's contexts become the starting state of the next CTU.
    workCoder.copyFrom(bestCoder);
    runningCoder.copyFrom(workCoder);
}

int64_t SAO::mergeDistortion(const SAOParam* saoParam, int candAddr, const int64_t* lambda) const
{
    int64_t total = 0;
    const int planes = lumaOnly() ? 1 : NUM_PLANES;
    for (int p = 0; p < planes; p++)
    {
        const SaoCtuParam& cand = saoParam->ctuParam[p][candAddr];
        if (cand.typeIdx < 0)
            continue;
        int64_t dist = 0;
        for (int k = 0; k < SAO_NUM_OFFSET; k++)
        {
            // A band merge covers four consecutive bands and wraps past 31. For an edge type
            // offset k belongs to class k + 1, since class 0 has no offset.
            const int cls = cand.typeIdx == SAO_BO ? (cand.bandPos + k) & 31 : k + 1;
            dist += estSaoDist(classCount[p][cand.typeIdx][cls], cand.offset[k], classDiffSum[p][cand.typeIdx][cls]);
        }
        total += normDist(dist, lambda[p ? 1 : 0]);
    }
    return total;
}

void SAO::rdoSaoUnitRowEnd(const SAOParam* saoParam, int numCtus)
{
    // startSlice reads these for a picture of the next class. A plane that was switched off
    // reports 1.0, above both thresholds, so it is switched off in the next class too.
    depthNoSaoRate[depthClass] = saoParam->saoFlag[0] ? (double)numNoSao[0] / numCtus : 1.0;
    depthNoSaoRate[NUM_DEPTH_CLASSES + depthClass] = saoParam->saoFlag[1] ? (double)numNoSao[1] / numCtus : 1.0;
}

void SAO::saoStatsInitialOffset(int addr, int planes)
{
    const int edgeTypes = numEdgeTypes(addr);
    // planes is a selector, not a count: 0 covers plane 0 alone, and 1 covers planes 1 and 2.
    for (int p = planes; p <= 2 * planes; p++)
    {
        for (int t = 0; t < edgeTypes; t++)
            for (int c = 1; c < NUM_EDGE_CATEGORIES; c++)
            {
                const int32_t n = classCount[p][t][c];
                // An empty class keeps the 0 that rdoSaoUnitCu wrote, and skipping it avoids a
                // division by zero.
                if (!n)
                    continue;
                // The mean difference is the best offset while rate is ignored; estIterOffset
                // weighs the bits later. A sum of 10 over 4 samples gives 3, whereas a negative
                // mean in class 1 or 2 is raised to 0 below.
                int offset = clip3(-SAO_MAX_OFFSET, SAO_MAX_OFFSET, roundDiv(classDiffSum[p][t][c], n));
                // Minima rise, maxima fall.
                offset = c < 3 ? std::max(offset, 0) : std::min(offset, 0);
                classOffset[p][t][c] = offset;
            }
        for (int b = 0; b < MAX_NUM_SAO_CLASS; b++)
        {
            const int32_t n = classCount[p][SAO_BO][b];
            if (n)
                classOffset[p][SAO_BO][b] =
                    clip3(-SAO_MAX_OFFSET, SAO_MAX_OFFSET, roundDiv(classDiffSum[p][SAO_BO][b], n));
        }
    }
}

// Walks from the mean offset towards zero and keeps the cheapest value; offset is the start on
// entry and the result on return. For an edge class with count 4, sum 10, start 3 and lambda 512,
// and SAO_MAX_OFFSET above 3, the costs are 2 for offset 0, -16 for 3, -18 for 2 and -12 for 1. So
// 2 wins, with distortion -24.
void SAO::estIterOffset(int typeIdx, int64_t lambda, int32_t count, int32_t offsetOrg, int32_t& offset,
                        int32_t& distClasses, int64_t& costClasses)
{
    int bestOffset = 0;
    int64_t bestDist = 0;
    int64_t bestCost = (lambda + 128) >> 8;   // offset 0: one bit
    const int step = offset > 0 ? 1 : -1;
    for (int o = offset; o != 0; o -= step)
    {
        const int mag = o < 0 ? -o : o;
        uint32_t bits;
        // A magnitude is counted as a unary code whose stop bit falls away at the maximum. A band
        // offset pays one bit more for its sign, which the class already fixes for an edge offset.
        if (typeIdx == SAO_BO)
            bits = mag == SAO_MAX_OFFSET ? (uint32_t)mag + 1 : (uint32_t)mag + 2;
        else
            bits = mag == SAO_MAX_OFFSET ? (uint32_t)mag : (uint32_t)mag + 1;
        const int64_t dist = estSaoDist(count, o, offsetOrg);
        const int64_t cost = rdCost(dist, bits, lambda);
        if (cost < bestCost)
        {
            bestCost = cost;
            bestDist = dist;
            bestOffset = o;
        }
    }
    offset = bestOffset;
    distClasses = (int32_t)bestDist;
    costClasses = bestCost;
}

namespace {

// The four bands b..b+3 with the lowest summed cost, the first on ties.
int bestBandPosition(const int64_t cost[32])
{
    int best = 0;
    int64_t bestSum = cost[0] + cost[1] + cost[2] + cost[3];
    int64_t sum = bestSum;
    // The start stops at 28 so that b + 3 stays within band 31. The sum is carried along by adding
    // the band that enters and taking off the one that leaves.
    for (int b = 1; b <= 28; b++)
    {
        sum += cost[b + 3] - cost[b - 1];
        if (sum < bestSum)
        {
            bestSum = sum;
            best = b;
        }
    }
    return best;
}

void setParam(SaoCtuParam& p, int typeIdx, int bandPos, const int offsets[4])
{
    p.mergeMode = 0;
    p.typeIdx = typeIdx;
    p.bandPos = bandPos;
    for (int k = 0; k < 4; k++)
        p.offset[k] = offsets[k];
}

} // namespace

// The cost of coding SAO as off, which a candidate has to undercut. It is tried out on workCoder,
// so bestCoder stays as it was.
int64_t SAO::offCost(int64_t lambda)
{
    workCoder.copyFrom(bestCoder);
    workCoder.resetBits();
    workCoder.encodeBin(0, workCoder.contextState[CTX_SAO_TYPE_IDX]);
    return rdCost(0, countedBits(workCoder), lambda);
}

// Refines classOffset in place, from the mean to the value estIterOffset settles on, and returns
// the summed distortion of the four classes. Class 0 is skipped, having no offset and so no change
// in distortion.
int64_t SAO::refineEdgeOffsets(int plane, int typeIdx, int64_t lambda, int offsets[4])
{
    int64_t dist = 0;
    for (int c = 1; c < NUM_EDGE_CATEGORIES; c++)
    {
        int32_t d;
        int64_t cost;
        estIterOffset(typeIdx, lambda, classCount[plane][typeIdx][c], classDiffSum[plane][typeIdx][c],
                      classOffset[plane][typeIdx][c], d, cost);
        dist += d;
        offsets[c - 1] = classOffset[plane][typeIdx][c];
    }
    return dist;
}

int64_t SAO::refineBandOffsets(int plane, int64_t lambda, int& bandPos, int offsets[4])
{
    int64_t bandCost[MAX_NUM_SAO_CLASS];
    int32_t bandDist[MAX_NUM_SAO_CLASS];
    // Each band is refined on its own first, because the choice of the window needs the costs of
    // all bands. The distortion of bands outside the window is then ignored, as they receive no
    // offset.
    for (int b = 0; b < MAX_NUM_SAO_CLASS; b++)
        estIterOffset(SAO_BO, lambda, classCount[plane][SAO_BO][b], classDiffSum[plane][SAO_BO][b],
                      classOffset[plane][SAO_BO][b], bandDist[b], bandCost[b]);
    bandPos = bestBandPosition(bandCost);
    int64_t dist = 0;
    for (int k = 0; k < 4; k++)
    {
        dist += bandDist[bandPos + k];
        offsets[k] = classOffset[plane][SAO_BO][bandPos + k];
    }
    return dist;
}

// Tries off, then the edge classes, then bands. The comparisons are strict, so a tie stays with
// the earlier candidate. If nothing beats off, lumaParam remains as reset() left it in
// rdoSaoUnitCu.
void SAO::saoLumaComponentParamDist(SAOParam* saoParam, int addr, int64_t& rateDist, int64_t* lambda,
                                    int64_t& bestCost)
{
    SaoCtuParam& lumaParam = saoParam->ctuParam[0][addr];
    int64_t bestRd = offCost(lambda[0]);
    int64_t bestDist = 0;

    const int edgeTypes = numEdgeTypes(addr);
    for (int t = 0; t < edgeTypes; t++)
    {
        int offsets[4];
        const int64_t dist = refineEdgeOffsets(0, t, lambda[0], offsets);
        workCoder.copyFrom(bestCoder);
        // Bits are cleared so that a trial counts its own syntax alone, while the contexts still
        // come from bestCoder.
        workCoder.resetBits();
        workCoder.codeSaoOffsetEO(offsets, t, 0);
        const int64_t rd = rdCost(dist, countedBits(workCoder), lambda[0]);
        if (rd < bestRd)
        {
            bestRd = rd;
            bestDist = dist;
            setParam(lumaParam, t, 0, offsets);
        }
    }

    int bandPos, offsets[4];
    const int64_t dist = refineBandOffsets(0, lambda[0], bandPos, offsets);
    workCoder.copyFrom(bestCoder);
    workCoder.resetBits();
    workCoder.codeSaoOffsetBO(offsets, bandPos, 0);
    if (rdCost(dist, countedBits(workCoder), lambda[0]) < bestRd)
    {
        setParam(lumaParam, SAO_BO, bandPos, offsets);
        bestDist = dist;
    }

    rateDist = normDist(bestDist, lambda[0]);
    // There is no resetBits here: the bits of the merge flags and of the luma syntax add up in
    // bestCoder, and chroma goes on from that sum.
    workCoder.copyFrom(bestCoder);
    workCoder.codeSaoOffset(lumaParam, 0);
    bestCoder.copyFrom(workCoder);
    // When chroma exists, bestCost is left to saoChromaComponentParamDist, whose total includes
    // the luma share.
    if (lumaOnly())
        bestCost = rateDist + countedBits(workCoder);
}

void SAO::saoChromaComponentParamDist(SAOParam* saoParam, int addr, int64_t& rateDist, int64_t* lambda,
                                      int64_t& bestCost)
{
    SaoCtuParam* chromaParam[2] = { &saoParam->ctuParam[1][addr], &saoParam->ctuParam[2][addr] };
    int64_t bestRd = offCost(lambda[1]);
    int64_t bestDist = 0;

    // Cb and Cr share the edge class.
    const int edgeTypes = numEdgeTypes(addr);
    for (int t = 0; t < edgeTypes; t++)
    {
        int offsets[2][4];
        // Distortion and bits of both planes are summed before the comparison, so a class that
        // suits one plane has to pay for itself over the pair.
        const int64_t dist = refineEdgeOffsets(1, t, lambda[1], offsets[0]) + refineEdgeOffsets(2, t, lambda[1], offsets[1]);
        workCoder.copyFrom(bestCoder);
        workCoder.resetBits();
        workCoder.codeSaoOffsetEO(offsets[0], t, 1);
        workCoder.codeSaoOffsetEO(offsets[1], t, 2);
        const int64_t rd = rdCost(dist, countedBits(workCoder), lambda[1]);
        if (rd < bestRd)
        {
            bestRd = rd;
            bestDist = dist;
            setParam(*chromaParam[0], t, 0, offsets[0]);
            setParam(*chromaParam[1], t, 0, offsets[1]);
        }
    }

    // Each plane its own band position.
    int bandPos[2], offsets[2][4];
    const int64_t dist = refineBandOffsets(1, lambda[1], bandPos[0], offsets[0]) +
                         refineBandOffsets(2, lambda[1], bandPos[1], offsets[1]);
    workCoder.copyFrom(bestCoder);
    workCoder.resetBits();
    workCoder.codeSaoOffsetBO(offsets[0], bandPos[0], 1);
    workCoder.codeSaoOffsetBO(offsets[1], bandPos[1], 2);
    // The positions may differ, but band or edge is still decided for both planes together. Bands
    // come last, so bestRd needs no update.
    if (rdCost(dist, countedBits(workCoder), lambda[1]) < bestRd)
    {
        setParam(*chromaParam[0], SAO_BO, bandPos[0], offsets[0]);
        setParam(*chromaParam[1], SAO_BO, bandPos[1], offsets[1]);
        bestDist = dist;
    }

    // The += joins chroma to the luma share. Each share was divided by its own lambda first, which
    // makes them comparable in bits.
    rateDist += normDist(bestDist, lambda[1]);
    workCoder.copyFrom(bestCoder);
    workCoder.codeSaoOffset(*chromaParam[0], 1);
    workCoder.codeSaoOffset(*chromaParam[1], 2);
    bestCoder.copyFrom(workCoder);
    bestCost = rateDist + countedBits(workCoder);
}

// ---- Application ---------------------------------------------------------------

void SAO::saveColumns(int plane, int addr, int idxX, bool first)
{
    PicYuv* recPic = curFrame->encData->reconPic;
    const intptr_t stride = plane ? recPic->strideC : recPic->stride;
    const pixel* rec = recPic->getPlaneAddr((uint32_t)plane, (uint32_t)addr);
    const int size = (int)param->ctu >> (plane ? vChromaShift : 0);
    const int lastCol = ((int)param->ctu >> (plane ? hChromaShift : 0)) - 1;
    // The sample below the CTU is used only inside the slice; the next
    // slice's first row may still be under the deblocking filter.
    const int lines = curFrame->encData->picCTU[addr].lastRowInSlice ? size - 1 : size;
    if (first)
        for (int y = 0; y <= lines; y++)
            leftColumn[plane][y] = rec[y * stride];
    if ((first && numCtuInWidth > 1) || (!first && idxX != numCtuInWidth - 1))
        for (int y = 0; y <= lines; y++)
            rightColumn[plane][y] = rec[y * stride + lastCol];
}

void SAO::buildTable(int plane, const SaoCtuParam& p)
{
    if (p.typeIdx == SAO_BO)
    {
        memset(bandOffsetTable[plane], 0, sizeof(bandOffsetTable[plane]));
        // Bands outside these four keep the 0 from the memset, so a lookup leaves their samples
        // unchanged.
        for (int k = 0; k < SAO_NUM_OFFSET; k++)
            bandOffsetTable[plane][(p.bandPos + k) & 31] = (int8_t)p.offset[k];
    }
    else
    {
        // The index is the sum of two signs plus 2, not the class. Slot 2 is a flat or sloping
        // spot and stays 0, so the last two offsets move to slots 3 and 4.
        edgeOffsetTable[plane][0] = (int8_t)p.offset[0];
        edgeOffsetTable[plane][1] = (int8_t)p.offset[1];
        edgeOffsetTable[plane][2] = 0;
        edgeOffsetTable[plane][3] = (int8_t)p.offset[2];
        edgeOffsetTable[plane][4] = (int8_t)p.offset[3];
    }
}

void SAO::generateLumaOffsets(SaoCtuParam* ctuParam, int idxY, int idxX)
{
    const int addr = idxY * numCtuInWidth + idxX;
    saveColumns(0, addr, idxX, idxX == 0);
    const SaoCtuParam& p = ctuParam[addr];
    if (p.typeIdx >= 0)
    {
        // A CTU merged with its left neighbour has the same offsets, and the neighbour's table is
        // still loaded. This relies on the CTUs of a row passing through the same object in order.
        if (p.mergeMode != 1)
            buildTable(0, p);
        applyPixelOffsets(addr, p.typeIdx, 0);
    }
    // This CTU's unfiltered right column becomes the left column of the next one. The swap is
    // needed even when this CTU is not filtered, as the next may be.
    std::swap(leftColumn[0], rightColumn[0]);
}

void SAO::generateChromaOffsets(SaoCtuParam* ctuParam[3], int idxY, int idxX)
{
    const int addr = idxY * numCtuInWidth + idxX;
    saveColumns(1, addr, idxX, idxX == 0);
    saveColumns(2, addr, idxX, idxX == 0);
    for (int plane = 1; plane < 3; plane++)
    {
        const SaoCtuParam& p = ctuParam[plane][addr];
        if (p.typeIdx < 0)
            continue;
        if (p.mergeMode != 1)
            buildTable(plane, p);
        // Cr always carries Cb's type.
        applyPixelOffsets(addr, ctuParam[1][addr].typeIdx, plane);
    }
    for (int plane = 1; plane < 3; plane++)
        std::swap(leftColumn[plane], rightColumn[plane]);
}

// Filters one CTU of one plane in place. The left and upper neighbours may be filtered already, so
// they are read from leftColumn and aboveLine, which must hold unfiltered samples. The right and
// lower neighbours are read from the picture and must not have been filtered yet.
void SAO::applyPixelOffsets(int addr, int typeIdx, int plane)
{
    PicYuv* recPic = curFrame->encData->reconPic;
    const CUData& ctu = curFrame->encData->picCTU[addr];
    const intptr_t stride = plane ? recPic->strideC : recPic->stride;
    pixel* rec = recPic->getPlaneAddr((uint32_t)plane, (uint32_t)addr);
    const CtuArea a = ctuArea(ctu, plane);
    const int w = a.w, h = a.h;
    const int ctuX = (int)ctu.pelX >> (plane ? hChromaShift : 0);
    const pixel* above = aboveLine[plane] + ctuX;
    const pixel* left = leftColumn[plane];
    const int8_t* eo = edgeOffsetTable[plane];

    if (typeIdx == SAO_BO)
    {
        if (!(w & 15))
            primitives.processSaoCUB0(rec, bandOffsetTable[plane], w, h, (int)stride);
        else
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                {
                    pixel& s = rec[y * stride + x];
                    // There are 32 bands of 8 levels, so a sample of 100 falls into band 12.
                    s = clipTable[s + bandOffsetTable[plane][s >> 3]];
                }
        return;
    }

    // Samples without a neighbour in the direction of their class stay as they are: class 0
    // ignores the top and bottom borders, class 1 the left and right ones.
    const int startX = typeIdx != 1 && a.left ? 1 : 0;
    const int endX = typeIdx != 1 && a.right ? w - 1 : w;
    const int startY = typeIdx != 0 && a.above ? 1 : 0;
    const int endY = typeIdx != 0 && a.below ? h - 1 : h;

    if (w & 15)
    {
        // Sample by sample over a copy of the unfiltered neighbourhood: row
        // -1 from the above line, column -1 from the saved left column.
        static const int dx[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
        static const int dy[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };
        const int pitch = MAX_CU_SIZE + 2;
        pixel copy[(MAX_CU_SIZE + 2) * (MAX_CU_SIZE + 2)];
        pixel* c = copy + pitch + 1;
        // The line below the CTU is copied unless the picture or slice ends here, in which case no
        // filtered sample needs it. It also uses the extra last entry of the left column.
        for (int y = -1; y <= (a.below ? h - 1 : h); y++)
            for (int x = -1; x <= w; x++)
            {
                if (y == -1)
                    c[y * pitch + x] = above[x];
                else if (x == -1)
                    c[y * pitch + x] = left[y];
                else
                    c[y * pitch + x] = rec[y * stride + x];
            }
        for (int y = startY; y < endY; y++)
            for (int x = startX; x < endX; x++)
            {
                const int s = c[y * pitch + x];
                // Neighbours come from the copy because the samples in rec to the left and above
                // have already been changed by this loop.
                const int e = signOf(s - c[(y + dy[typeIdx][0]) * pitch + x + dx[typeIdx][0]]) +
                              signOf(s - c[(y + dy[typeIdx][1]) * pitch + x + dx[typeIdx][1]]) + 2;
                rec[y * stride + x] = clipTable[s + eo[e]];
            }
        return;
    }

    int8_t upBuff1[MAX_CU_SIZE + 2], upBufft[MAX_CU_SIZE + 2];
    // The edge kernels read the table as one 16-byte vector: the entries
    // past the five categories are readable zeros.
    int8_t offsets[16] = {};
    memcpy(offsets, eo, NUM_EDGE_CATEGORIES);
    switch (typeIdx)
    {
    case 0:
    {
        // The kernel runs over the whole width; border columns are put back.
        for (int y = 0; y < h; y += 2)
        {
            pixel* row = rec + y * stride;
            const int rows = std::min(2, h - y);
            int8_t signLeft[2];
            pixel keepFirst[2], keepLast[2];
            for (int r = 0; r < rows; r++)
            {
                signLeft[r] = (int8_t)signOf(row[r * stride] - left[y + r]);
                keepFirst[r] = row[r * stride];
                keepLast[r] = row[r * stride + w - 1];
            }
            // The kernel takes two rows at a time, so an odd last row is filtered by hand.
            if (rows == 2)
                primitives.processSaoCUE0(row, offsets, w, signLeft, (int)stride);
            else
            {
                int prev = signLeft[0];
                for (int x = 0; x < w; x++)
                {
                    const int right = signOf(row[x] - row[x + 1]);
                    const int e = prev + right + 2;
                    // Negated, this is the next sample's sign against its left neighbour. It is
                    // derived from unfiltered values, before row[x] changes.
                    prev = -right;
                    row[x] = clipTable[row[x] + offsets[e]];
                }
            }
            for (int r = 0; r < rows; r++)
            {
                if (a.left)
                    row[r * stride] = keepFirst[r];
                if (a.right)
                    row[r * stride + w - 1] = keepLast[r];
            }
        }
        break;
    }
    case 1:
    {
        pixel* row = rec + startY * stride;
        // Taken before filtering starts. At a top border the row above is row 0 of this CTU, which
        // stays unfiltered.
        primitives.calSign(upBuff1, row, startY ? row - stride : above, w);
        int y = startY;
        for (; y + 1 < endY; y += 2, row += 2 * stride)
            primitives.processSaoCUE1_2Rows(row, upBuff1, offsets, (int)stride, w);
        if (y < endY)
            primitives.processSaoCUE1(row, upBuff1, offsets, (int)stride, w);
        break;
    }
    case 2:
    {
        pixel* row = rec + startY * stride;
        const pixel* rowAbove = startY ? row - stride : above;
        primitives.calSign(upBuff1 + startX, row + startX, rowAbove + startX - 1, endX - startX);
        // Above-left of the first column lies in the left CTU, which may be
        // filtered already: its unfiltered sample is in the saved column.
        if (!startX)
            upBuff1[0] = (int8_t)signOf(row[0] - (startY ? left[startY - 1] : above[-1]));
        int8_t* buff1 = upBuff1;
        int8_t* bufft = upBufft;
        // Entry 1 of the kernel pair is used when the range ends beyond column 16.
        const int kernel = endX > 16;
        for (int y = startY; y < endY; y++, row += stride)
        {
            // The next row's first sign, against this row's unfiltered left neighbour.
            const int leftSample = startX ? row[startX - 1] : left[y];
            bufft[startX] = (int8_t)signOf(row[stride + startX] - leftSample);
            primitives.processSaoCUE2[kernel](row + startX, bufft + startX, buff1 + startX, offsets, endX - startX,
                                              (int)stride);
            // The signs gathered for the next row become its upper signs, and the old buffer is
            // free to be filled again.
            std::swap(buff1, bufft);
        }
        break;
    }
    case 3:
    {
        pixel* row = rec + startY * stride;
        const pixel* rowAbove = startY ? row - stride : above;
        // Class 3 runs from upper right to lower left, so the upper neighbour is one column to the
        // right.
        primitives.calSign(upBuff1 + startX, row + startX, rowAbove + startX + 1, endX - startX);
        const int kernel = endX > 16;
        for (int y = startY; y < endY; y++, row += stride)
        {
            // The first column by itself: its lower-left neighbour is the
            // saved left column unless the picture's left border keeps it out.
            const int lowerLeft = startX ? row[stride + startX - 1] : left[y + 1];
            const int s = row[startX];
            const int e = upBuff1[startX] + signOf(s - lowerLeft) + 2;
            row[startX] = clipTable[s + offsets[e]];
            // A pitch of stride - 1 leads from a sample to its lower-left neighbour.
            primitives.processSaoCUE3[kernel](row, upBuff1, offsets, (int)stride - 1, startX, endX);
            // Upper sign of the last column for the next row. Its upper-right neighbour row[endX]
            // lies outside the range filtered here and still has its unfiltered value.
            upBuff1[endX - 1] = (int8_t)signOf(row[stride + endX - 1] - row[endX]);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace zorv
