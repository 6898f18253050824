// The split-flag price, the depth and early-exit heuristics, the CU QP from
// the frame's QP offsets, and the SSIM normalisation of a CTU.
#include <algorithm>
#include <cstdlib>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/contexts.h"

namespace zorv {

// Prices the split flag into a mode and supplies the estimates that steer the CU search without
// trial encodes. The depth checks read co-located CTUs of the reference frames and the per-depth
// cost averages of neighbouring CTUs, while the QP is a base value plus lookahead offsets averaged
// over the CU. calculateQpforCuSize also stores prevPassRecord, which the inter code tests later,
// and the SSIM factors go into the CTU, so its source must already be in depthWork[0].
void Analysis::addSplitFlagCost(Mode& mode, uint32_t depth)
{
    if (param->rd >= 3)
    {
        // The flag is coded with the mode's own contexts, so its price follows their current
        // state. Clearing the counter first leaves only this bin in fracBits, whose low 15 bits
        // are the fraction the shift drops.
        Entropy& e = mode.contexts;
        e.resetBits();
        const uint32_t split = mode.cu.depth[0] > depth;
        e.encodeBin(split, e.contextState[CTX_SPLIT_FLAG + mode.cu.getCtxSplitFlag(0, depth)]);
        mode.totalBits += (uint32_t)(e.fracBits >> 15);
        refreshRdCost(mode);
    }
    else if (param->rd == 2)
    {
        mode.totalBits++;
        refreshRdCost(mode);
    }
    else
    {
        mode.sa8dBits++;
        mode.sa8dCost = rdModel.calcRdSADCost(mode.distortion, mode.sa8dBits);
    }
}

uint32_t Analysis::topSkipMinDepth(const CUData& ctu, const CUGeom& cuGeom) const
{
    const int curQp = ctu.qp[0];
    int prevQp = curQp;
    uint32_t minDepth[2] = { 4, 4 };
    uint32_t sum = 0;
    uint32_t refs = 0;
    const uint32_t a = cuGeom.firstPartIdx;
    for (int l = 0; l < 2; l++)
    {
        if (slice->numRefIdx[l] <= 0)
            continue;
        refs++;
        const CUData& col = slice->refFrames[l][0]->encData->picCTU[ctu.ctuAddr];
        // Only list 0 supplies the QP to compare with; without a list 0 reference prevQp stays
        // equal to curQp and the QP test below passes.
        if (!l)
            prevQp = col.qp[0];
        if (!col.depth[a])
            return 0;
        for (uint32_t i = 0; i < cuGeom.numPartitions; i += 4)
        {
            const uint32_t d = col.depth[a + i];
            minDepth[l] = std::min(minDepth[l], d);
            sum += d;
        }
    }
    if (!refs)
        return 0;
    const uint32_t least = std::min(minDepth[0], minDepth[1]);
    // This is the sum if all sampled depths equalled the minimum. With least 2, two references and
    // 256 partitions it is 2 * 2 * 64 = 256, so a sum up to 384, an average depth of 3, still
    // gives a start at depth 1. Testing least first keeps the unsigned subtraction from wrapping.
    const uint32_t threshold = least * refs * (cuGeom.numPartitions >> 2);
    if (least && curQp >= prevQp && sum <= threshold + (threshold >> 1))
        return least - 1;
    return least;
}

bool Analysis::recursionDepthCheck(const CUData& ctu, const CUGeom& cuGeom, const Mode& bestMode) const
{
    const uint32_t d = cuGeom.depth;
    const RCStatCU* stats = ctu.frameData->ctuStats;
    const RCStatCU& own = stats[ctu.ctuAddr];
    const uint64_t cuCost = own.avgCost[d] * own.count[d];
    const uint64_t cuCount = own.count[d];
    uint64_t neighCost = 0, neighCount = 0;
    auto add = [&](const CUData* n) {
        if (!n)
            return;
        neighCost += stats[n->ctuAddr].avgCost[d] * stats[n->ctuAddr].count[d];
        neighCount += stats[n->ctuAddr].count[d];
    };
    if (ctu.ctuAbove)
    {
        add(ctu.ctuAbove);
        add(ctu.ctuAboveLeft);
        add(ctu.ctuAboveRight);
    }
    add(ctu.ctuLeft);
    if (!(cuCount + neighCount))
        return false;
    // Costs are weighted by CU count, and the CTU's own history counts 3 to the neighbours' 2.
    // Four own CUs averaging 1000 and three neighbours averaging 2000 give (12000 + 12000) / 18 =
    // 1333.
    const uint64_t avg = (3 * cuCost + 2 * neighCost) / (3 * cuCount + 2 * neighCount);
    const uint64_t cost = param->rd >= 2 ? bestMode.rdCost : bestMode.sa8dCost;
    return cost < avg && avg;
}

bool Analysis::complexityCheckCU(const Mode& bestMode) const
{
    const Yuv& src = *bestMode.fencYuv;
    const uint32_t size = src.size;
    if (!size)
        return false;
    const uint32_t n = size * size;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i++)
        sum += src.buf[0][i];
    const uint32_t mean = sum / n;
    uint32_t dev = 0;
    for (uint32_t i = 0; i < n; i++)
        dev += (uint32_t)abs((int)src.buf[0][i] - (int)mean);
    const uint32_t homo = dev / n;
    // True when the mean absolute deviation is below a tenth of the mean: with mean 120, a
    // deviation of 11 passes and 13 does not. An all-zero block gives 0 > 0 and so returns false.
    return mean * 0.1 > homo;
}

int Analysis::calculateQpforCuSize(const CUData& ctu, const CUGeom& cuGeom, int32_t complexityOnly, double baseQp)
{
    const uint32_t addr = ctu.ctuAddr;
    double qp = baseQp >= 0 ? baseQp : ctu.frameData->ctuStats[addr].baseQp;

    if (param->multiPassOptDistortion && param->statsRead)
    {
        prevPassRecord = static_cast<AnalysisPassData*>(frame->analysis2Pass.passData);
        if (prevPassRecord)
        {
            const double r = prevPassRecord->ctuRatio[addr];
            if ((r < 0.9 || r > 1.1) && prevPassRecord->highDistortionCtus && prevPassRecord->lowDistortionCtus)
                qp += prevPassRecord->ctuDeviation[addr];
        }
    }

    // The lookahead's layout: 8x8 groups per full-resolution block row at a
    // group size of 8, else one 16x16 group per lowres block.
    const Lowres& lowres = frame->lowres;
    const uint32_t b = param->qgSize == 8 ? 8 : 16;
    const uint32_t cols = b == 8 ? lowres.maxBlocksInRowFullRes : lowres.maxBlocksInRow;
    const double* offsets = complexityOnly || lowres.sliceType == LOWRES_TYPE_B || !param->cutree
                                ? lowres.qpAqOffset
                                : lowres.qpCuTreeOffset;
    if (offsets)
    {
        const uint32_t width = slice->sps->picWidthInLumaSamples;
        const uint32_t height = slice->sps->picHeightInLumaSamples;
        const uint32_t x0 = ctu.pelX + g_zscanToPelX[cuGeom.firstPartIdx];
        const uint32_t y0 = ctu.pelY + g_zscanToPelY[cuGeom.firstPartIdx];
        const uint32_t size = param->ctu >> cuGeom.depth;
        double sum = 0;
        uint32_t n = 0;
        // Groups that start beyond the right or bottom picture edge are left out of both sum and
        // n, so a CU crossing the edge averages only the groups inside.
        for (uint32_t y = y0; y < y0 + size && y < height; y += b)
            for (uint32_t x = x0; x < x0 + size && x < width; x += b)
            {
                sum += offsets[(y / b) * cols + x / b];
                n++;
            }
        const double offset = sum / n;
        // Here the result is a flag, not a QP. Both sides are compared in hundredths: a dynamicRd
        // of 4 puts the limit at 100, an offset of 1.00, and a dynamicRd of 2 puts it at 0.
        if (complexityOnly)
            return (int)(offset * 100 + 0.5) < (int)((param->dynamicRd - 4.0) * 0.5 * 100 + 100 + 0.5) ? 1 : 0;
        qp += offset;
    }
    const int q = (int)(qp + 0.5);
    return q < param->qpmin ? param->qpmin : q > param->qpmax ? param->qpmax : q;
}

void Analysis::normFactor(const pixel* src, uint32_t blockSize, CUData& ctu, int qp, TextType ttype)
{
    const uint64_t c1 = 416, c2 = 235963;
    const uint32_t n = blockSize;
    const uint64_t blocks = (uint64_t)(n / 4) * (n / 4);
    const double s = 1 + 0.005 * qp;
    uint64_t zo = 0, all = 0;
    for (uint32_t y = 0; y < n; y++)
        for (uint32_t x = 0; x < n; x++)
        {
            const uint64_t v = src[y * n + x];
            all += v * v;
            // One sample in each 4x4 block, its top-left, feeds zo; the others remain in zk. For
            // an 8x8 block of value 100, zo is 40000 and the first factor is (80000 + 64 * 416) /
            // 4 = 26656.
            if (!(x & 3) && !(y & 3))
                zo += v * v;
        }
    ctu.ssimDcNorm[ttype] = (2 * zo + (uint64_t)n * n * c1) / blocks;
    const uint64_t zk = all - zo;
    const int32_t t = (int32_t)((long double)zk * s);
    ctu.ssimAcNorm[ttype] = (uint64_t)((int64_t)zk + t + (int64_t)c2) / blocks;
}

void Analysis::calculateNormFactor(CUData& ctu, int qp)
{
    const Yuv& src = depthWork[0].sourceYuv;
    normFactor(src.buf[0], src.size, ctu, qp, TEXT_LUMA);
    if (param->inputCsp != Chroma400 && frame->fencPic->csp != Chroma400)
    {
        normFactor(src.buf[1], src.csize, ctu, qp, TEXT_CHROMA_U);
        normFactor(src.buf[2], src.csize, ctu, qp, TEXT_CHROMA_V);
    }
}

} // namespace zorv
