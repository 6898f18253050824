// CU-tree: how much of every half-resolution block later pictures reuse
// through their motion vectors, walked backwards over the typed window, and
// the QP offsets that lower the quantiser of much-reused blocks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/primitives.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

inline double clipDuration(double t)
{
    return std::min(std::max(t, 0.01), 1.0);
}

inline void addSaturated(uint16_t& dst, int amount)
{
    // The sum is formed in int and capped: 65000 plus 1000 stores 65535, where plain 16-bit
    // storage would wrap to 464 and make a much-reused block look almost unused.
    dst = (uint16_t)std::min((int)dst + amount, 65535);
}

} // namespace

void Lookahead::cuTree(Lowres** frames, int last, bool intra)
{
    zorv_cpu_emms();
    const double duration = (double)param->fpsDenom / param->fpsNum;
    double total = 0.0;
    for (int i = 0; i <= last; i++)
        total += duration;
    const double averageDuration = total / (last + 1);
    // With intra set the costs flow back into picture 0; otherwise the walk stops at the first
    // anchor after it.
    const int first = intra ? 0 : 1;

    int lastAnchor = last;
    // B pictures behind the last anchor have no later anchor to predict from, so the walk leaves
    // them out.
    while (lastAnchor > 0 && frames[lastAnchor]->sliceType == LOWRES_TYPE_B)
        lastAnchor--;
    if (lastAnchor < first)
        return;
    const size_t bytes = (size_t)blockCount * sizeof(uint16_t);
    memset(frames[lastAnchor]->propagateCost, 0, bytes);

    CostEstimateGroup group(*this, frames);
    int groupBframes = 0;
    while (lastAnchor > first)
    {
        int anchor = lastAnchor - 1;
        while (frames[anchor]->sliceType == LOWRES_TYPE_B && anchor > 0)
            anchor--;
        if (anchor < first)
            break;
        // The estimate has to come before the propagation, which reads the vectors and block costs
        // of the same pictures. The anchor's sums are cleared before the first picture of the
        // group adds to them.
        group.singleCost(anchor, lastAnchor, lastAnchor);
        memset(frames[anchor]->propagateCost, 0, bytes);
        groupBframes = lastAnchor - anchor - 1;

        const int middle = param->bPyramid ? miniGopBrefPosition(groupBframes) : 0;
        if (middle)
        {
            // The middle B is itself a reference, so the other B pictures must add to it before it
            // passes its sums on. With anchor 0, last anchor 4 and middle 2, picture 3 predicts
            // from 2 and 4, picture 1 from 0 and 2, and only then is picture 2 propagated.
            const int mid = anchor + middle;
            group.singleCost(anchor, lastAnchor, mid);
            memset(frames[mid]->propagateCost, 0, bytes);
            for (int i = lastAnchor - 1; i > anchor; i--)
            {
                if (i == mid)
                    continue;
                const int p0 = i > mid ? mid : anchor;
                const int p1 = i < mid ? mid : lastAnchor;
                group.singleCost(p0, p1, i);
                estimateCUPropagate(frames, averageDuration, p0, p1, i, 0);
            }
            estimateCUPropagate(frames, averageDuration, anchor, lastAnchor, mid, 1);
        }
        else
            for (int i = lastAnchor - 1; i > anchor; i--)
            {
                group.singleCost(anchor, lastAnchor, i);
                estimateCUPropagate(frames, averageDuration, anchor, lastAnchor, i, 0);
            }
        // The later anchor goes last in its group, because its sums are complete only once the
        // group's B pictures have added to them.
        estimateCUPropagate(frames, averageDuration, anchor, lastAnchor, lastAnchor, 1);
        lastAnchor = anchor;
    }

    cuTreeFinish(frames[lastAnchor], averageDuration, lastAnchor);
    // groupBframes still describes the group right behind lastAnchor, as a walk that breaks off
    // does not change it.
    const int middle = param->bPyramid ? miniGopBrefPosition(groupBframes) : 0;
    if (middle && !param->vbvBufsize)
        cuTreeFinish(frames[lastAnchor + middle], averageDuration, 0);
}

void Lookahead::estimateCUPropagate(Lowres** frames, double averageDuration, int p0, int p1, int b,
                                    int referenced)
{
    Lowres& pic = *frames[b];
    uint16_t* targets[2] = { frames[p0]->propagateCost, frames[p1]->propagateCost };
    int weights[2] = { 32, 32 };
    if (param->weightb)
    {
        // The nearer reference gets the larger share, and both weights add up to 64. For p0 = 0,
        // p1 = 4, b = 1 the scale is (256 + 2) / 4 = 64, which gives weights 48 and 16. The
        // division needs p0 < p1.
        const int distScale = ((b - p0) * 256 + ((p1 - p0) >> 1)) / (p1 - p0);
        weights[0] = 64 - (distScale >> 2);
        weights[1] = distScale >> 2;
    }
    // Vector fields are indexed by distance minus one. A P picture (b == p1) has no list 1 field,
    // so its block costs must not flag that list.
    const MV* mvs[2] = { pic.mvs[0][b - p0 - 1], b < p1 ? pic.mvs[1][p1 - b - 1] : nullptr };
    const uint16_t* costs = pic.lowresCosts[b - p0][p1 - b];
    const int32_t* scales = param->qgSize == 8 ? pic.invQscaleFactor8x8 : pic.invQscaleFactor;
    const int W = widthInBlocks, H = heightInBlocks;

    memset(scratchRow, 0, (size_t)W * sizeof(int32_t));
    zorv_cpu_emms();
    const double duration = (double)param->fpsDenom / param->fpsNum;
    const double fpsFactor = clipDuration(duration) / clipDuration(averageDuration);
    // An unreferenced picture received nothing, so one cleared row stands in for every row; the
    // rest of its buffer keeps old values and must not be read as sums.
    if (!referenced)
        memset(pic.propagateCost, 0, (size_t)W * sizeof(uint16_t));

    for (int y = 0; y < H; y++)
    {
        const int row = y * W;
        const uint16_t* received = referenced ? pic.propagateCost + row : pic.propagateCost;
        primitives.estimateCUPropagateCost(scratchRow, received, pic.intraCost + row, costs + row, scales + row,
                                           &fpsFactor, W);
        for (int x = 0; x < W; x++)
        {
            const int amount = scratchRow[x];
            if (amount <= 0)
                continue;
            const int i = row + x;
            // The bits above the cost tell which lists predict the block: none passes nothing on,
            // one gets the full amount, and 3 splits it by weight.
            const int listsUsed = costs[i] >> LOWRES_COST_SHIFT;
            for (int l = 0; l < 2; l++)
            {
                if (!((listsUsed >> l) & 1))
                    continue;
                const int share = listsUsed == 3 ? (amount * weights[l] + 32) >> 6 : amount;
                const MV mv = mvs[l][i];
                uint16_t* target = targets[l];
                if (!mv.x && !mv.y)
                {
                    addSaturated(target[i], share);
                    continue;
                }
                // A block spans 32 vector units. The shift rounds down and the mask keeps the
                // remainder positive, so mv.x = -5 gives one block to the left plus 27/32. The
                // four weights are the overlapped areas and sum to 1024, hence the shift by 10.
                const int cx = x + (mv.x >> 5), cy = y + (mv.y >> 5);
                const int fx = mv.x & 31, fy = mv.y & 31;
                const int w[4] = { (32 - fx) * (32 - fy), fx * (32 - fy), (32 - fx) * fy, fx * fy };
                if (cx >= 0 && cx < W - 1 && cy >= 0 && cy < H - 1)
                {
                    uint16_t* t = target + cy * W + cx;
                    addSaturated(t[0], (share * w[0] + 512) >> 10);
                    addSaturated(t[1], (share * w[1] + 512) >> 10);
                    addSaturated(t[W], (share * w[2] + 512) >> 10);
                    addSaturated(t[W + 1], (share * w[3] + 512) >> 10);
                    continue;
                }
                // Near the border each of the four blocks is tested by itself, and the share that
                // falls outside the picture is dropped.
                for (int k = 0; k < 4; k++)
                {
                    const int tx = cx + (k & 1), ty = cy + (k >> 1);
                    if (tx >= 0 && tx < W && ty >= 0 && ty < H)
                        addSaturated(target[ty * W + tx], (share * w[k] + 512) >> 10);
                }
            }
        }
    }

    // cuTree calls this for a referenced picture only after all its users, so its sums are final
    // here and the offsets can be written at once.
    if (param->vbvBufsize && param->rcLookahead && referenced)
        cuTreeFinish(&pic, averageDuration, b == p1 ? b - p0 : 0);
}

void Lookahead::cuTreeFinish(Lowres* frame, double averageDuration, int ref0Distance)
{
    Lowres& pic = *frame;
    const double duration = (double)param->fpsDenom / param->fpsNum;
    const int fpsFactor = (int)(clipDuration(averageDuration) / clipDuration(duration) * 256);
    double weightDelta = 0.0;
    // A distance of 0 switches the weighting term off; otherwise a smaller positive cost factor
    // raises the ratio and so lowers the quantiser further.
    if (ref0Distance > 0 && ref0Distance < LOWRES_COST_DIST && pic.weightedCostDelta[ref0Distance] > 0)
        weightDelta = 1.0 - pic.weightedCostDelta[ref0Distance];

    const int W = widthInBlocks;
    if (param->qgSize == 8)
    {
        const int R = (int)pic.maxBlocksInRowFullRes;
        for (int y = 0; y < heightInBlocks; y++)
            for (int x = 0; x < W; x++)
            {
                const int i = x + y * W;
                const int intra = ((pic.intraCost[i] / 4) * pic.invQscaleFactor8x8[i] + 128) >> 8;
                // A zero cost has no logarithm, so the block is skipped and keeps the offset it
                // had.
                if (!intra)
                    continue;
                const int received = ((pic.propagateCost[i] >> 2) * fpsFactor + 128) >> 8;
                const double ratio = log2((double)(intra + received)) - log2((double)intra) + weightDelta;
                // One half-resolution block covers two by two quantiser groups, so its offset is
                // written four times. With R = 10, block (1, 1) fills entries 22, 23, 32 and 33.
                const int k = 2 * x + 2 * R * y;
                for (int e : { k, k + 1, k + R, k + R + 1 })
                    pic.qpCuTreeOffset[e] = pic.qpAqOffset[e] - cuTreeStrength * ratio;
            }
        return;
    }
    for (int i = 0; i < blockCount; i++)
    {
        const int intra = (pic.intraCost[i] * pic.invQscaleFactor[i] + 128) >> 8;
        if (!intra)
            continue;
        const int received = (pic.propagateCost[i] * fpsFactor + 128) >> 8;
        // An intra cost of 100 with 300 received gives log2(400) - log2(100) = 2, so the offset
        // drops by twice the strength. The result starts from the AQ offset, not from the previous
        // result, so repeated calls do not accumulate.
        const double ratio = log2((double)(intra + received)) - log2((double)intra) + weightDelta;
        pic.qpCuTreeOffset[i] = pic.qpAqOffset[i] - cuTreeStrength * ratio;
    }
}

} // namespace zorv
