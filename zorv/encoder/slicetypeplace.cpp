// The slice-type analysis of a lookahead window: scene cuts, B-frame
// placement (fixed pattern, greedy test, trellis over run lengths), keyframe
// positions and the VBV plans built over the placed types.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

// Row length % PATH_ROWS holds the best path of that length. A new path looks back at most
// LOWRES_MAX_BFRAMES + 1 lengths; the oldest of these shares the row to be written, which works
// because slicetypePath overwrites it only after its last read.
enum { PATH_ROWS = LOWRES_MAX_BFRAMES + 1 };

inline bool isIntraType(int t)
{
    return t == LOWRES_TYPE_IDR || t == LOWRES_TYPE_I;
}

inline bool searched(const MV* mvs)
{
    // The value 0x7FFF in the first vector marks a field that no motion search has filled yet.
    return mvs[0].x != 0x7FFF;
}

} // namespace

bool Lookahead::scenecutInternal(Lowres** frames, int p0, int p1, bool real)
{
    Lowres& pic = *frames[p1];
    {
        CostEstimateGroup group(*this, frames);
        group.singleCost(p0, p1, p1);
    }
    const int64_t icost = pic.costEst[0][0];
    const int64_t pcost = pic.costEst[p1 - p0][0];
    // A tentative test uses a fixed margin and ignores the distance to the last keyframe: with a
    // bias of 0.05 a P cost of 95% of the intra cost is already a cut.
    if (!real)
        return (double)pcost >= (1.0 - param->scenecutBias) * (double)icost;

    const double threshMax = param->scenecut * 0.01;
    const double threshMin = param->minKeyint == param->keyint ? threshMax : threshMax * 0.25;
    // The longer the GOP, the larger the bias and the easier a cut. With scenecut 40, minKeyint 24
    // and keyint 250 the bias is 0.025 up to distance 6, 0.05 at 12, 0.10 at 24, 0.25 at 137 and
    // 0.40 at 250. Intra refresh stays at the lowest value.
    const int gop = pic.frameNum - lastKeyframe;
    double bias;
    if (gop <= param->minKeyint / 4 || param->intraRefresh)
        bias = threshMin * 0.25;
    else if (gop <= param->minKeyint)
        bias = threshMin * gop / param->minKeyint;
    else
        bias = threshMin + (threshMax - threshMin) * (gop - param->minKeyint) / (param->keyint - param->minKeyint);

    const bool cut = (double)pcost >= (1.0 - bias) * (double)icost;
    if (cut)
    {
        const int imb = pic.intraBlocks[p1 - p0];
        general_log(param, "zorv", ZORV_LOG_DEBUG,
                    "scene cut at %d Icost:%" PRId64 " Pcost:%" PRId64 " ratio:%.4f bias:%.4f gop:%d (imb:%d pmb:%d)\n",
                    pic.frameNum, icost, pcost, 1.0 - (double)pcost / (double)icost, bias, gop, imb,
                    costBlockCount - imb);
    }
    return cut;
}

bool Lookahead::scenecut(Lowres** frames, int p0, int p1, bool real, int count)
{
    // Without B pictures no flash analysis marks anything: the mark then
    // stands on exactly the pictures the threshold accepts.
    const bool markAccepted = real && !param->bframes;
    if (markAccepted)
        frames[p1]->isScenecut = scenecutInternal(frames, p0, p1, true);
    else if (real)
    {
        // The window reaches one picture past the longest B run, but not past count. Each picture
        // in it is compared with p0 to tell a lasting cut from a flash.
        const int last = std::min(p0 + 1 + param->bframes, count);
        int64_t avg = frames[0]->costEst[1][0] >= 0 ? frames[0]->costEst[1][0] : 0;
        int64_t n = 1;
        bool marked = false;
        for (int q = p1; q <= last; q++)
        {
            // Picture q still resembles p0, so whatever lies between was a flash: if 1 and 2
            // differ from 0 but 3 does not, the marks on 1 to 3 are cleared. A mark needs a
            // difference both from p0 and from the picture just before q.
            if (!scenecutInternal(frames, p0, q, false))
            {
                for (int k = q; k > p0; k--)
                {
                    frames[k]->isScenecut = false;
                    marked = false;
                }
            }
            else if (scenecutInternal(frames, q - 1, q, false))
            {
                frames[q]->isScenecut = true;
                marked = true;
            }
            avg += frames[q]->costEst[q - p0][0];
            n++;
        }
        if (marked)
        {
            avg /= n;
            for (int i = p1; i <= last; i++)
            {
                const int64_t cur = frames[i]->costEst[i - p0][0];
                const int64_t prev = frames[i - 1]->costEst[i - 1 - p0][0];
                // A marked picture counts as the cut if its cost is more than 10% away from the
                // window average or from the cost of the picture before it. The first such picture
                // keeps its mark and the later marks are dropped. While a transition is already
                // running, the marks are cleared instead, so one transition yields one cut.
                const bool fluctuate = std::llabs(cur - avg) > 0.1 * (double)avg ||
                                       std::llabs(cur - prev) > 0.1 * (double)prev;
                if (fluctuate && !isSceneTransition && frames[i]->isScenecut)
                {
                    isSceneTransition = true;
                    for (int k = i + 1; k <= last; k++)
                        frames[k]->isScenecut = false;
                    break;
                }
                frames[i]->isScenecut = false;
            }
        }
        else
            isSceneTransition = false;
    }

    // The ratio is that of two estimates: a call that has no P estimate of
    // the pair (it tests only marked pictures) leaves what an earlier call
    // found, and the picture's "not estimated" mark would print as minus
    // its intra cost.
    const int64_t icost = frames[p1]->costEst[0][0], pcost = frames[p1]->costEst[p1 - p0][0];
    if (param->csvLogLevel >= 2 && icost >= 0 && pcost > 0)
        frames[p1]->costRatio = (double)icost / (double)pcost;
    // Calls with real unset do no marking of their own; they rely on the marks that the earlier
    // real call left on the pictures. A marked picture must still pass the threshold, unless that
    // very test has just set the mark.
    if (!frames[p1]->isScenecut)
        return false;
    return markAccepted || scenecutInternal(frames, p0, p1, real);
}

// Sums the cost of the pictures for a string in which types[0] belongs to picture 1. Each run must
// end in 'P', or the search for the next anchor would leave the string. Once the sum reaches the
// threshold the remaining work is cut short, so such a result only says that the path is no
// better.
int64_t Lookahead::slicetypePathCost(Lowres** frames, const char* types, int64_t threshold)
{
    CostEstimateGroup group(*this, frames);
    int64_t total = 0;
    int start = 1, anchor = 0;
    while (types[start - 1])
    {
        int next = start;
        while (types[next - 1] != 'P')
            next++;
        total += group.singleCost(anchor, next, next);
        if (total > threshold)
            return total;
        const int middle = param->bPyramid ? miniGopBrefPosition(next - anchor - 1) : 0;
        if (middle)
        {
            const int mid = anchor + middle;
            total += group.singleCost(anchor, next, mid);
            for (int x = start; x < mid && total < threshold; x++)
                total += group.singleCost(anchor, mid, x);
            for (int x = mid + 1; x < next && total < threshold; x++)
                total += group.singleCost(mid, next, x);
        }
        else
            for (int x = start; x < next && total < threshold; x++)
                total += group.singleCost(anchor, next, x);
        start = next + 1;
        anchor = next;
    }
    return total;
}

// Finds the best path of one length by extending shorter best paths with k B pictures and a P. For
// length 5 and k = 2 this is the best path of length 2 followed by "BBP". The shorter lengths must
// therefore have been solved first.
void Lookahead::slicetypePath(Lowres** frames, int length, PathRow* paths)
{
    char scratch[2][LOOKAHEAD_MAX_DEPTH + 1];
    const int candidates = std::min(param->bframes + 1, length);
    int64_t best = (int64_t)1 << 62;
    int slot = 0;
    for (int k = 0; k < candidates; k++)
    {
        const int prefix = length - (k + 1);
        char* s = scratch[slot];
        memcpy(s, paths[prefix % PATH_ROWS], prefix);
        memset(s + prefix, 'B', k);
        s[prefix + k] = 'P';
        s[prefix + k + 1] = 0;
        const int64_t c = slicetypePathCost(frames, s, best);
        if (c < best)
        {
            best = c;
            // The winner stays in the slot just left and the next candidate overwrites the other
            // one, so the best string is always in slot ^ 1.
            slot ^= 1;
        }
    }
    memcpy(paths[length % PATH_ROWS], scratch[slot ^ 1], length);
}

void Lookahead::slicetypeAnalyse(Lowres** frames, bool keyframe)
{
    const int maxDepth = std::min(param->rcLookahead, (int)LOOKAHEAD_MAX_DEPTH);
    int undecided = 0;
    // Picture 0 is the reference the window starts from; the undecided pictures are the unbroken
    // run of auto types behind it.
    while (undecided < maxDepth && frames[undecided + 1] && frames[undecided + 1]->sliceType == LOWRES_TYPE_AUTO)
        undecided++;
    if (!undecided)
    {
        // With nothing to place, only a keyframe call has an effect: no costs have arrived, so
        // picture 0 gets its AQ offsets plus nothing.
        if (param->cutree)
            cuTree(frames, 0, keyframe);
        return;
    }
    // Ends the window in the caller's array, so the array needs room for one entry behind the last
    // undecided picture.
    frames[undecided + 1] = nullptr;

    // Pictures up to the keyframe limit, counted without the sum that would
    // overflow an unlimited interval.
    const int64_t keyLimit = (int64_t)param->keyint - 1 - ((int64_t)frames[0]->frameNum - lastKeyframe);
    const int keyCount = (int)std::max<int64_t>(0, std::min<int64_t>(keyLimit, LOOKAHEAD_MAX_DEPTH + 1));
    const int maxCount = param->intraRefresh ? undecided : std::min(undecided, keyCount);
    int numFrames;
    // VBV planning wants the whole window. An open GOP also takes in the keyframe itself, so that
    // B pictures can lead up to it, while a closed GOP stops before it. From here on numFrames is
    // at least 1, so frames[numFrames] is never picture 0.
    if (param->vbvBufsize)
        numFrames = undecided;
    else if (param->openGop)
        numFrames = maxCount < undecided ? maxCount + 1 : maxCount;
    else if (!maxCount)
    {
        frames[1]->sliceType = LOWRES_TYPE_I;
        return;
    }
    else
        numFrames = maxCount;
    const int bframes = std::min<int>(param->bframes, LOWRES_MAX_BFRAMES);

    if (batchMotionSearch)
    {
        CostEstimateGroup batch(*this, frames);
        for (int b = 2; b < numFrames; b++)
            for (int i = 1; i <= bframes + 1 && b - i >= 0; i++)
            {
                if (searched(frames[b]->mvs[0][i - 1]))
                    continue;
                // The backward search joins in only if its reference lies inside the window and
                // its field is still empty; p1 == b asks for the forward one alone.
                const int p1 = b + i < numFrames && !searched(frames[b]->mvs[1][i - 1]) ? b + i : b;
                batch.add(b - i, p1, b);
            }
        // The flag is updated for later calls, which batch only with more than 3 workers; the
        // current batch still runs.
        batchMotionSearch = pool && pool->workerCount > 3;
        batch.finishBatch();

        if (batchFrameCosts)
        {
            // This second batch has to wait for the first, because it takes only pairs whose
            // vectors exist. An estimate of zero or more is already known and is not queued again.
            for (int b = 2; b < numFrames; b++)
                for (int i = 1; i <= bframes + 1 && b >= i; i++)
                {
                    if (!searched(frames[b]->mvs[0][i - 1]))
                        continue;
                    for (int j = 0; j <= bframes && b + j < numFrames; j++)
                    {
                        if (j > 0 && !searched(frames[b]->mvs[1][j - 1]))
                            continue;
                        if (frames[b]->costEst[i][j] >= 0)
                            continue;
                        batch.add(b - i, b + j, b);
                    }
                }
            batchFrameCosts = pool && pool->workerCount > 12;
            batch.finishBatch();
        }
    }

    // This runs even with scene cuts disabled, since it also leaves the marks and the cost ratio
    // behind; only the type change depends on the setting.
    const bool cut = scenecut(frames, 0, 1, true, maxCount);
    if (param->scenecut && cut)
    {
        frames[1]->sliceType = LOWRES_TYPE_I;
        return;
    }

    int reset;
    if (bframes)
    {
        int leadingB = 0;
        if (param->bAdapt == 2)
        {
            if (numFrames > 1)
            {
                PathRow paths[PATH_ROWS];
                memset(paths, 0, sizeof(paths));
                // The trellis starts from a window of one picture, which can only be P. Lengths
                // are then solved in rising order, and the final path ends in P, which also stops
                // the count of leading B pictures.
                paths[1][0] = 'P';
                for (int length = 2; length <= numFrames; length++)
                    slicetypePath(frames, length, paths);
                const char* best = paths[numFrames % PATH_ROWS];
                while (best[leadingB] == 'B')
                    leadingB++;
                for (int j = 1; j < numFrames; j++)
                    frames[j]->sliceType = best[j - 1] == 'B' ? LOWRES_TYPE_B : LOWRES_TYPE_P;
            }
            frames[numFrames]->sliceType = LOWRES_TYPE_P;
        }
        else if (param->bAdapt == 1)
        {
            CostEstimateGroup group(*this, frames);
            const int64_t blocks = costBlockCount;
            int i = 0;
            while (i <= numFrames - 2)
            {
                const int64_t pFar = group.singleCost(i, i + 2, i + 2, true);
                // If more than half the blocks two pictures ahead are intra, a B between them has
                // little to predict from, so both become P.
                if (frames[i + 2]->intraBlocks[2] > blocks / 2)
                {
                    frames[i + 1]->sliceType = LOWRES_TYPE_P;
                    frames[i + 2]->sliceType = LOWRES_TYPE_P;
                    i += 2;
                    continue;
                }
                const int64_t bMid = group.singleCost(i, i + 2, i + 1);
                const int64_t pNear1 = group.singleCost(i, i + 1, i + 1);
                const int64_t pNear2 = group.singleCost(i + 1, i + 2, i + 2);
                // Two P pictures in a row are weighed against a B followed by a P over the same
                // two pictures; a tie goes to the B.
                if (pNear1 + pNear2 < bMid + pFar)
                {
                    frames[i + 1]->sliceType = LOWRES_TYPE_P;
                    i += 1;
                    continue;
                }
                frames[i + 1]->sliceType = LOWRES_TYPE_B;
                int j = i + 2;
                for (; j <= std::min(i + bframes, numFrames - 1); j++)
                {
                    // The allowed cost per block shrinks as the run grows: with bias 0 it is 250
                    // for the first extension, then 200, 150, 100, 50 and at least 30. Picture j +
                    // 1 is tried as a P from anchor i, and a failed test makes j the anchor.
                    const int64_t runLimit = std::max(300 - (50 - param->bframeBias) * (j - i - 1), 30);
                    const int64_t runCost = group.singleCost(i, j + 1, j + 1, true);
                    if (runCost > runLimit * blocks || frames[j + 1]->intraBlocks[j - i + 1] > blocks / 3)
                        break;
                    frames[j]->sliceType = LOWRES_TYPE_B;
                }
                frames[j]->sliceType = LOWRES_TYPE_P;
                i = j;
            }
            // The loop can end with i one short of numFrames, which leaves this last picture
            // without a type.
            frames[numFrames]->sliceType = LOWRES_TYPE_P;
            while (leadingB + 1 <= numFrames && frames[leadingB + 1]->sliceType == LOWRES_TYPE_B)
                leadingB++;
        }
        else
        {
            leadingB = std::min(numFrames - 1, bframes);
            // With 3 B pictures and 10 frames, pictures 4 and 8 become P, and the last picture
            // closes the shorter final run.
            for (int j = 1; j < numFrames; j++)
                frames[j]->sliceType = j % (leadingB + 1) ? LOWRES_TYPE_B : LOWRES_TYPE_P;
            frames[numFrames]->sliceType = LOWRES_TYPE_P;
        }

        int cutAt = numFrames;
        for (int j = 1; j <= leadingB; j++)
            if (scenecut(frames, j, j + 1, false, maxCount))
            {
                // The next picture starts a new scene, so this one becomes the anchor and no B
                // picture spans the cut.
                frames[j]->sliceType = LOWRES_TYPE_P;
                cutAt = j;
                break;
            }
        // Types from reset onwards are provisional. With two leading B pictures, 1 to 3 are kept
        // and 4 onwards are decided again by a later call; a cut keeps less, and a keyframe call
        // keeps none, as it only serves the analysis of picture 0.
        reset = keyframe ? 1 : std::min(leadingB + 2, cutAt + 1);
    }
    else
    {
        for (int j = 1; j <= numFrames; j++)
            frames[j]->sliceType = LOWRES_TYPE_P;
        reset = keyframe ? 1 : 2;
    }

    if (param->aqMotion && !keyframe)
        aqMotion(frames, false);
    if (param->cutree)
        cuTree(frames, std::min(numFrames, param->keyint), keyframe);

    // Keyframes go in before the VBV plans, which cost them as intra pictures. The counter has 64
    // bits, so adding a huge interval cannot overflow. Whatever follows a keyframe becomes
    // undecided again.
    if (!param->intraRefresh)
        for (int64_t j = keyLimit + 1; j <= numFrames; j += param->keyint)
        {
            frames[j]->sliceType = LOWRES_TYPE_I;
            reset = std::min(reset, (int)j + 1);
        }

    if (param->vbvBufsize)
        vbvLookahead(frames, numFrames, keyframe);

    // These are the pictures the cut analysis looked at. If a marked one returns to auto, the
    // transition state is cleared as well, or the next call would suppress the same cut.
    const int marked = std::min(bframes + 1, maxCount);
    for (int j = reset; j <= numFrames; j++)
    {
        frames[j]->sliceType = LOWRES_TYPE_AUTO;
        if (j <= marked && frames[j]->isScenecut && isSceneTransition)
            isSceneTransition = false;
    }
}

int64_t Lookahead::vbvFrameCost(Lowres** frames, int p0, int p1, int b)
{
    CostEstimateGroup group(*this, frames);
    // The estimate runs first even when its result is replaced, because the AQ-weighted cost is
    // read from the picture afterwards.
    int64_t cost = group.singleCost(p0, p1, b);
    if (param->aqMode || param->aqMotion)
        cost = param->cutree ? frameCostRecalculate(frames, p0, p1, b) : frames[b]->costEstAq[b - p0][p1 - b];
    return cost;
}

void Lookahead::vbvLookahead(Lowres** frames, int numFrames, bool keyframe)
{
    int cur = 1;
    while (cur < numFrames && frames[cur]->sliceType == LOWRES_TYPE_B)
        cur++;
    // The plan belongs to picture 0 on a keyframe call and otherwise to the anchor of the first
    // mini-GOP. In the first case gopEnd is 0, so no B picture gets a plan of its own.
    const int head = keyframe ? 0 : cur;
    const int gopEnd = head;
    Lowres& plan = *frames[head];
    int prev = 0, k = 0;
    const int firstRef = param->bPyramid ? miniGopBrefPosition(cur - 1) : 0;

    // Appends an entry to the own plan of B picture j of the first mini-GOP,
    // keeping it ended by an auto entry (a full plan takes no more).
    auto append = [&](int j, int type, int64_t cost) {
        Lowres& b = *frames[j];
        if (b.plannedIndex >= LOWRES_MAX_PLANNED - 1)
            return;
        b.plannedTypes[b.plannedIndex] = type;
        b.plannedCosts[b.plannedIndex] = cost;
        b.plannedIndex++;
        b.plannedTypes[b.plannedIndex] = LOWRES_TYPE_AUTO;
    };

    // A B picture that gets no entry still has an ended plan.
    for (int j = 1; j < gopEnd; j++)
        frames[j]->plannedTypes[std::min(frames[j]->plannedIndex, LOWRES_MAX_PLANNED - 1)] = LOWRES_TYPE_AUTO;

    while (keyframe ? cur < numFrames : cur < numFrames + 1)
    {
        if (cur != head)
        {
            // An intra picture is its own reference, so its cost is that of distance 0. The head
            // is not listed in its own plan. For types B B P B B P the plan of picture 3 lists 1,
            // 2, 6, 4, 5.
            const int p0 = isIntraType(frames[cur]->sliceType) ? cur : prev;
            const int64_t c = vbvFrameCost(frames, p0, cur, cur);
            plan.plannedTypes[k] = frames[cur]->sliceType;
            plan.plannedCosts[k] = c;
            if (cur > gopEnd)
                for (int j = 1; j < gopEnd; j++)
                    append(j, frames[cur]->sliceType, c);
            k++;
        }
        const int middle = param->bPyramid ? miniGopBrefPosition(cur - prev - 1) : 0;
        const int ref = middle ? prev + middle : 0;
        for (int i = prev + 1; i < cur; i++, k++)
        {
            int type = LOWRES_TYPE_B;
            int64_t c;
            if (!ref)
                c = vbvFrameCost(frames, prev, cur, i);
            else if (i == ref)
            {
                c = vbvFrameCost(frames, prev, cur, ref);
                type = LOWRES_TYPE_BREF;
            }
            else if (i < ref)
                c = vbvFrameCost(frames, prev, ref, i);
            else
                c = vbvFrameCost(frames, ref, cur, i);
            plan.plannedTypes[k] = type;
            plan.plannedCosts[k] = c;
            // The middle B is coded before the other B pictures of its mini-GOP, so it appears in
            // none of their plans.
            if (firstRef && i == firstRef)
                continue;
            for (int j = 1; j < gopEnd; j++)
                if (j < i || j == ref)
                    append(j, type, c);
        }
        prev = cur;
        cur++;
        while (cur <= numFrames && frames[cur]->sliceType == LOWRES_TYPE_B)
            cur++;
    }
    plan.plannedTypes[k] = LOWRES_TYPE_AUTO;
}

} // namespace zorv
