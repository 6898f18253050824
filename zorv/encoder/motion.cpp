// Search set-up, the search entry with its predictor and candidates, the two
// local methods (diamond, hexagon) and the sub-sample refinement.
#include "zorv/encoder/motion.h"

#include <algorithm>
#include <cstring>

#include "zorv/common/ipfilter.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/motionpatterns.h"

namespace zorv {

int32_t MotionEstimate::sizeScale[NumPartitionShapes];

// The six hexagon points in ring order, with the first two repeated at the end, so that hex2[dir]
// to hex2[dir + 2] can be read for dir 0..5 without wrapping the index.
const MV hex2[8] = { MV(-1, -2), MV(-2, 0), MV(-1, 2), MV(1, 2), MV(2, 0), MV(1, -2), MV(-1, -2), MV(-2, 0) };
// Entry 0 is no move, 1..4 are up, down, left and right, and 5..8 are the corners. squareRefine()
// and subpelPasses() depend on this order: a direction count of 4 takes the sides alone, 8 adds
// the corners, and the pairing logic expects opposite sides next to each other.
const MV square1[9] = { MV(0, 0), MV(0, -1), MV(0, 1), MV(-1, 0), MV(1, 0), MV(-1, -1), MV(-1, 1), MV(1, -1), MV(1, 1) };
// Maps n to (n - 1) modulo 6 for n in 0..7: 0 gives 5, 6 gives 5 and 7 gives 0.
const uint8_t mod6m1[8] = { 5, 0, 1, 2, 3, 4, 5, 0 };
const MV hex4[16] =
{
    MV(0, -4), MV(0, 4), MV(-2, -3), MV(2, -3), MV(-4, -2), MV(4, -2), MV(-4, -1), MV(4, -1),
    MV(-4, 0), MV(4, 0), MV(-4, 1), MV(4, 1), MV(-4, 2), MV(4, 2), MV(-2, 3), MV(2, 3)
};
const uint8_t range_mul[4][4] = { { 3, 3, 4, 4 }, { 3, 4, 4, 4 }, { 4, 4, 4, 5 }, { 4, 4, 5, 6 } };
const MV offsets[16] =
{
    MV(-1, 0), MV(0, -1), MV(-1, -1), MV(1, -1), MV(-1, 0), MV(1, 0), MV(-1, 1), MV(-1, -1),
    MV(1, -1), MV(1, 1), MV(-1, 0), MV(0, 1), MV(-1, 1), MV(1, 1), MV(1, 0), MV(0, 1)
};

namespace {

// The vector (x, y) formed as one word: stored as two halves and then read
// whole (the costing functions take vectors by reference), a vector would
// stall the load until both stores retire.
inline MV mvOf(int x, int y) { return MV((int32_t)((uint32_t)(uint16_t)x | (uint32_t)(uint16_t)y << 16)); }
inline MV qpel(MV fullSample) { return mvOf(fullSample.x * 4, fullSample.y * 4); }
// Rounds to the nearest full sample with halves going up: 5 gives 1, 6 gives 2 and -6 gives -1.
inline MV fullOf(MV q) { return mvOf((q.x + 2) >> 2, (q.y + 2) >> 2); }
inline MV offsetBy(MV v, int dx, int dy) { return mvOf(v.x + dx, v.y + dy); }
inline MV plus(MV a, MV b) { return mvOf(a.x + b.x, a.y + b.y); }

// The lower bound is applied last, so it wins if the two bounds ever cross.
inline MV clipMV(MV v, MV lo, MV hi)
{
    return mvOf(std::max<int>(std::min<int>(v.x, hi.x), lo.x), std::max<int>(std::min<int>(v.y, hi.y), lo.y));
}

// Refinement work per level: half-sample iterations and directions,
// quarter-sample iterations and directions, half-sample SATD.
struct SubpelWorkload
{
    int hpelIters;
    int hpelDirs;
    int qpelIters;
    int qpelDirs;
    bool hpelSatd;
};

// Indexed directly by the refinement level, which must therefore be 0..7. Level 0 has no
// quarter-sample iteration, and from level 2 on the half-sample pass compares by SATD instead of
// SAD.
const SubpelWorkload workload[8] =
{
    { 1, 4, 0, 4, false },
    { 1, 4, 1, 4, false },
    { 1, 4, 1, 4, true },
    { 2, 4, 1, 4, true },
    { 2, 4, 2, 4, true },
    { 1, 8, 1, 8, true },
    { 2, 8, 1, 8, true },
    { 2, 8, 2, 8, true },
};

} // anonymous namespace

// The scale depends on the height alone: 16 rows give (16 * 16) >> 4 = 16 and 64 rows give 256.
// Entries are stored under the same shape index that bindShape() looks up.
void MotionEstimate::initScales()
{
#define ZORV_SIZE_SCALE(W, H) sizeScale[lumaPartitionMapTable[(W) / 4 - 1][(H) / 4 - 1]] = ((H) * (H)) >> 4;
    ZORV_FOR_EACH_SHAPE(ZORV_SIZE_SCALE)
#undef ZORV_SIZE_SCALE
}

// Quarter-sample iterations count half, rounded down: level 3 gives 2 + 1 / 2 = 2 and level 4
// gives 2 + 2 / 2 = 3.
int MotionEstimate::hpelIterationCount(int subme)
{
    return workload[subme].hpelIters + workload[subme].qpelIters / 2;
}

// No buffers exist yet, so init() must succeed before a block is set or searched. A ctuAddress of
// -1 means that no picture position is known.
MotionEstimate::MotionEstimate()
    : pelOffset(0), ctuAddress(-1), partAddress(-1), method(ME_HEX), subpelLevel(2), blockWidth(0), blockHeight(0),
      sadFn(nullptr), sadX3Fn(nullptr), sadX4Fn(nullptr), adsFn(nullptr), satdFn(nullptr), chromaSatdFn(nullptr),
      integralPlanes(), shape(0), useChromaSatd(false), predBuf(), immed(nullptr), slot(), kept(0), knownMv(), knownCost(), knownCount(0)
{
    sourcePU.buf[0] = nullptr;
}

MotionEstimate::~MotionEstimate()
{
    sourcePU.destroy();
    // predBuf[1] and immed point into the allocation of predBuf[0], so this one call releases all
    // three.
    zorv_free(predBuf[0]);
}

bool MotionEstimate::init(int csp)
{
    if (!sourcePU.create(64, csp))
        return false;
    // One allocation holds the two prediction buffers followed by the intermediate rows of the
    // two-pass filter. A repeated init() keeps an existing allocation.
    if (!predBuf[0] &&
        !picAllocArray(predBuf[0], 2 * PRED_BUFFER + IMMED_ROWS * IMMED_PITCH * (uint32_t)sizeof(int16_t), false))
        return false;
    predBuf[1] = predBuf[0] + PRED_BUFFER;
    immed = reinterpret_cast<int16_t*>(predBuf[0] + 2 * PRED_BUFFER);
    return true;
}

// Selects the luma kernels of a block size. The table is indexed in steps of 4 samples, so 16x8
// reads entry [3][1], and a width or height below 4 would index before its start. blockWidth is
// left to the callers.
void MotionEstimate::bindShape(int pwidth, int pheight)
{
    shape = lumaPartitionMapTable[pwidth / 4 - 1][pheight / 4 - 1];
    blockHeight = pheight;
    const PartitionPrimitives& pp = primitives.partition[shape];
    sadFn = pp.sad;
    sadX3Fn = pp.sad_x3;
    sadX4Fn = pp.sad_x4;
    adsFn = pp.ads;
    satdFn = pp.satd;
}

// Prepares a block that belongs to a coded picture. The addresses are stored instead of a sample
// offset, because the offset is taken from the picture of whichever reference is searched;
// computePelOffset() fills it in later.
void MotionEstimate::setSourcePU(const Yuv& srcFencYuv, int ctuAddr, int cuPartIdx, int puPartIdx, int pwidth,
                                 int pheight, int searchMethod, int subpelRefine, bool bChroma)
{
    bindShape(pwidth, pheight);
    chromaSatdFn = primitives.chromaFormat[sourcePU.csp].partition[shape].satd;

    method = searchMethod;
    subpelLevel = subpelRefine;
    blockWidth = pwidth;
    ctuAddress = ctuAddr;
    partAddress = cuPartIdx + puPartIdx;
    pelOffset = 0;

    // Chroma joins the costs from level 3 on, provided that the shape has a chroma kernel, the
    // source has chroma planes and the caller asks for it.
    useChromaSatd = subpelRefine > 2 && chromaSatdFn && srcFencYuv.csp != Chroma400 && bChroma;
    sourcePU.copyPUFromYuv(srcFencYuv, puPartIdx, shape, useChromaSatd);
    // Offers and known costs were measured against the previous source block, so they must not
    // outlive it.
    dropOffers();
    knownCount = 0;
}

// Prepares a block from a bare luma plane. The negative ctuAddress makes computePelOffset() leave
// the given offset alone, so the same offset addresses the block in the source and in the
// reference planes.
void MotionEstimate::setSourcePU(const pixel* fencY, intptr_t stride, intptr_t offset, int pwidth, int pheight,
                                 int searchMethod, int subpelRefine)
{
    bindShape(pwidth, pheight);

    pelOffset = offset;
    ctuAddress = -1;
    partAddress = -1;
    blockWidth = pwidth;
    method = searchMethod;
    subpelLevel = subpelRefine;
    primitives.partition[shape].blockcopy_pp(sourcePU.buf[0], (int)sourcePU.size, fencY + offset, (int)stride);
    dropOffers();
    knownCount = 0;
}

// Lets the caller hand in SATD costs it already has for a half-resolution reference. They must not
// include the vector cost, which is added when they are used. Call it after setSourcePU() and
// before motionEstimate(), as both clear the list; entries beyond KNOWN_LIMIT are dropped.
void MotionEstimate::knowCosts(const MV* mvs, const int* costs, int count)
{
    knownCount = 0;
    for (int k = 0; k < count && knownCount < KNOWN_LIMIT; k++)
    {
        knownMv[knownCount] = mvs[k];
        knownCost[knownCount++] = costs[k];
    }
}

// Finds the block's position relative to the first CTU, using the offset tables of the reference's
// own picture. It has to run again whenever the reference changes, before a plane is addressed
// through pelOffset.
void MotionEstimate::computePelOffset(const ReferencePlanes* ref)
{
    if (ctuAddress >= 0)
    {
        const PicYuv* pic = ref->reconPic;
        pelOffset = (intptr_t)pic->ctuOffsetY[ctuAddress] + pic->unitOffsetY[partAddress] - pic->ctuOffsetY[0];
    }
}

// p is in full samples, while mvCost() is given quarter samples, hence the conversion.
int MotionEstimate::fpelCost(const pixel* fref, intptr_t stride, MV p)
{
    return sadFn(sourcePU.buf[0], FENC_STRIDE, fref + p.x + p.y * stride, (int)stride) + mvCost(qpel(p));
}

// Costs three full-sample vectors in one kernel call. The kernel gets no source stride, so it
// relies on the source block lying in sourcePU with its fixed layout.
void MotionEstimate::cost3(const pixel* fref, intptr_t stride, const MV* p, int32_t* costs)
{
    sadX3Fn(sourcePU.buf[0], fref + p[0].x + p[0].y * stride, fref + p[1].x + p[1].y * stride,
            fref + p[2].x + p[2].y * stride, (int)stride, costs);
    for (int k = 0; k < 3; k++)
        costs[k] += mvCost(qpel(p[k]));
}

void MotionEstimate::cost4(const pixel* fref, intptr_t stride, const MV* p, int32_t* costs)
{
    sadX4Fn(sourcePU.buf[0], fref + p[0].x + p[0].y * stride, fref + p[1].x + p[1].y * stride,
            fref + p[2].x + p[2].y * stride, fref + p[3].x + p[3].y * stride, (int)stride, costs);
    for (int k = 0; k < 4; k++)
        costs[k] += mvCost(qpel(p[k]));
}

// Moves one sample at a time to the cheapest of four neighbours until the centre wins, the range
// is used up or the window is left. Packing the move below the cost lets a plain minimum select
// both. The cost must stay below 2^27 to survive the shift, and on equal cost the centre wins
// because its code is 0.
void MotionEstimate::diamondSearch(const Window& w, MV& bmv, int& bcost, int merange)
{
    // The low four bits carry the move: bits 3..2 and 1..0 are signed steps
    // subtracted from x and y (1 up, 3 down, 4 left, 12 right).
    bcost <<= 4;
    int budget = merange;
    do
    {
        const MV p[4] = { offsetBy(bmv, 0, -1), offsetBy(bmv, 0, 1), offsetBy(bmv, -1, 0), offsetBy(bmv, 1, 0) };
        int32_t c[4];
        cost4(w.fref, w.stride, p, c);
        // The up and down points can leave the window's rows, while left and right stay in the row
        // of bmv and need no row test.
        if (w.inY(bmv.y - 1))
            bcost = std::min(bcost, (c[0] << 4) + 1);
        if (w.inY(bmv.y + 1))
            bcost = std::min(bcost, (c[1] << 4) + 3);
        bcost = std::min(bcost, (c[2] << 4) + 4);
        bcost = std::min(bcost, (c[3] << 4) + 12);
        if (!(bcost & 15))
            break;
        // Shifting up and back sign-extends each two-bit field. If down wins with cost 100, bcost
        // is 1603 with low bits 0011: the x field is 0, the y field is -1, and subtracting it
        // moves y by +1.
        bmv.x = (int16_t)(bmv.x - ((int32_t)((uint32_t)bcost << 28) >> 30));
        bmv.y = (int16_t)(bmv.y - ((int32_t)((uint32_t)bcost << 30) >> 30));
        // The code must be cleared before the next round, where a zero code means that no
        // neighbour was better.
        bcost &= ~15;
    }
    while (--budget > 0 && w.inside(bmv));
    bcost >>= 4;
}

// Checks the eight neighbours of bmv and moves at most once. bmv stays put until all are compared,
// since both groups of four are placed around it. The codes index square1, so the order of p0 and
// p1 must match entries 1..4 and 5..8. Strict comparison keeps the earlier position on a tie.
void MotionEstimate::squareRefine(const Window& w, MV& bmv, int& bcost)
{
    int code = 0;
    int32_t c[4];
    const MV p0[4] = { offsetBy(bmv, 0, -1), offsetBy(bmv, 0, 1), offsetBy(bmv, -1, 0), offsetBy(bmv, 1, 0) };
    cost4(w.fref, w.stride, p0, c);
    const bool up = w.inY(bmv.y - 1), down = w.inY(bmv.y + 1);
    if (up && c[0] < bcost) bcost = c[0], code = 1;
    if (down && c[1] < bcost) bcost = c[1], code = 2;
    if (c[2] < bcost) bcost = c[2], code = 3;
    if (c[3] < bcost) bcost = c[3], code = 4;
    const MV p1[4] = { offsetBy(bmv, -1, -1), offsetBy(bmv, -1, 1), offsetBy(bmv, 1, -1), offsetBy(bmv, 1, 1) };
    cost4(w.fref, w.stride, p1, c);
    if (up && c[0] < bcost) bcost = c[0], code = 5;
    if (down && c[1] < bcost) bcost = c[1], code = 6;
    if (up && c[2] < bcost) bcost = c[2], code = 7;
    if (down && c[3] < bcost) bcost = c[3], code = 8;
    bmv = plus(bmv, square1[code]);
}

// Walks a six-point hexagon towards lower cost, then finishes with squareRefine(), which reaches
// the neighbours that the hexagon steps over. Cost and direction share one word as in
// diamondSearch(), here with three code bits, so the cost must stay below 2^28.
void MotionEstimate::hexagonSearch(const Window& w, MV& bmv, int& bcost, int merange)
{
    // The low three bits carry the hexagon point (2..7 on the first ring,
    // 1..3 for the three points ahead afterwards).
    bcost <<= 3;
    int32_t c[3];
    const MV a[3] = { offsetBy(bmv, -2, 0), offsetBy(bmv, -1, 2), offsetBy(bmv, 1, 2) };
    cost3(w.fref, w.stride, a, c);
    if (w.inY(bmv.y))
        bcost = std::min(bcost, (c[0] << 3) + 2);
    if (w.inY(bmv.y + 2))
    {
        bcost = std::min(bcost, (c[1] << 3) + 3);
        bcost = std::min(bcost, (c[2] << 3) + 4);
    }
    const MV b[3] = { offsetBy(bmv, 2, 0), offsetBy(bmv, 1, -2), offsetBy(bmv, -1, -2) };
    cost3(w.fref, w.stride, b, c);
    if (w.inY(bmv.y))
        bcost = std::min(bcost, (c[0] << 3) + 5);
    if (w.inY(bmv.y - 2))
    {
        bcost = std::min(bcost, (c[1] << 3) + 6);
        bcost = std::min(bcost, (c[2] << 3) + 7);
    }

    if (bcost & 7)
    {
        // Code 5, the point to the right, gives dir 3, and hex2[4] is (2, 0). Keeping dir one
        // below the index of the move makes hex2[dir] to hex2[dir + 2] the three points ahead.
        int dir = (bcost & 7) - 2;
        bmv = plus(bmv, hex2[dir + 1]);
        // The first ring counts as one step and a step covers about two samples, so a merange of
        // 16 allows up to 7 more moves.
        for (int i = (merange >> 1) - 1; i > 0 && w.inside(bmv); i--)
        {
            // After a move the other three hexagon points and the centre were covered by the
            // previous ring, so three costs per step are enough.
            const MV p[3] = { plus(bmv, hex2[dir]), plus(bmv, hex2[dir + 1]), plus(bmv, hex2[dir + 2]) };
            cost3(w.fref, w.stride, p, c);
            bcost &= ~7;
            for (int k = 0; k < 3; k++)
                if (w.inY(p[k].y))
                    bcost = std::min(bcost, (c[k] << 3) + k + 1);
            if (!(bcost & 7))
                break;
            // With dir 3 and the third point winning, the index is 3 + 3 - 1 = 5, the new dir is
            // 4, and the move is hex2[5] = (1, -2), the very point just costed.
            dir = mod6m1[dir + (bcost & 7) - 1];
            bmv = plus(bmv, hex2[dir + 1]);
        }
    }
    // Drops whatever code is left from the last round, since squareRefine() expects a plain cost.
    bcost >>= 3;
    squareRefine(w, bmv, bcost);
}

// Searches one reference and returns the cost, with the vector in outQMv. mvmin and mvmax are in
// full samples, qmvp and mvc in quarter samples. The clipped predictor, the zero vector and the
// candidates supply starting points, the chosen method searches full samples from bmv, and the
// better of that result and the best candidate goes on to sub-sample refinement.
int MotionEstimate::motionEstimate(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, const MV& qmvp,
                                   int numCandidates, const MV* mvc, int merange, MV& outQMv, uint32_t maxSlices,
                                   const pixel* srcReferencePlane)
{
    computePelOffset(ref);
    Window w;
    w.fref = (srcReferencePlane ? srcReferencePlane : ref->fpelPlane[0]) + pelOffset;
    w.stride = ref->lumaStride;
    w.mvmin = mvmin;
    w.mvmax = mvmax;

    // The vector costs get the unclipped predictor; the clipped copy serves as the starting
    // position.
    setPredictor(qmvp);
    const MV qmvmin = qpel(mvmin), qmvmax = qpel(mvmax);
    MV pmv = clipMV(qmvp, qmvmin, qmvmax);

    MV bestpre = pmv;
    // If the caller has already offered a prediction for this very vector, its samples are reused;
    // a negative result means there was none.
    int bprecost = adoptOffer(ref, pmv);
    if (bprecost < 0)
    {
        dropKept();
        bprecost = costCandidate(ref, pmv, sadFn, ref->isLowres);
        keep();
    }

    MV bmv = fullOf(pmv);
    int bcost = bprecost;
    // A fractional start rounds to a different position, which needs its own cost. For a
    // whole-sample start the two coincide and bprecost holds.
    if ((pmv.x | pmv.y) & 3)
        bcost = fpelCost(w.fref, w.stride, bmv);

    // The zero vector competes as a full-sample start. This is also why the candidate loop can
    // skip zero: it was costed either here or as pmv.
    if (pmv.notZero())
    {
        const int cost = fpelCost(w.fref, w.stride, MV());
        if (cost < bcost)
        {
            bcost = cost;
            bmv = MV(0, (int16_t)std::max<int>(std::min<int>(0, mvmax.y), mvmin.y));
        }
    }

    // A candidate equal (after clipping) to an earlier one is not costed
    // again: its cost is the earlier one's, which bprecost already holds or
    // beats, and only a strictly lower cost replaces bestpre.
    enum { SEEN_LIMIT = 16 };    // candidates past it are costed even when repeated
    MV seen[SEEN_LIMIT];
    int seenCount = 0;
    for (int i = 0; i < numCandidates; i++)
    {
        const MV m = clipMV(mvc[i], qmvmin, qmvmax);
        if (m == bestpre || m == pmv || m.isZero() || std::find(seen, seen + seenCount, m) != seen + seenCount)
            continue;
        if (seenCount < SEEN_LIMIT)
            seen[seenCount++] = m;
        const int cost = costCandidate(ref, m, sadFn, false) + mvCost(m);
        // keep() must follow every improvement, so that the kept slot goes on holding the samples
        // of bestpre for the refinement.
        if (cost < bprecost)
        {
            bprecost = cost;
            bestpre = m;
            keep();
        }
    }
    // Past the candidates the slots' buffers are filled in other ways.
    dropOffers();

    // From here on pmv is in full samples, the unit in which it is handed to umhSearch().
    pmv = fullOf(pmv);

    switch (method)
    {
    case ME_DIA:
        diamondSearch(w, bmv, bcost, merange);
        break;
    case ME_HEX:
        hexagonSearch(w, bmv, bcost, merange);
        break;
    case ME_UMH:
        umhSearch(w, bmv, bcost, pmv, qmvp, numCandidates, mvc, merange);
        break;
    case ME_STAR:
        starSearch(ref, w, bmv, bcost, merange);
        break;
    case ME_SEA:
        seaSearch(w, bmv, bcost, qmvp, merange);
        break;
    default:
        exhaustiveSearch(w, mvmin, mvmax, bmv, bcost);
        break;
    }

    // A fractional candidate may beat the full-sample result. On a tie the search result is taken,
    // converted back to quarter samples.
    if (bprecost < bcost)
    {
        bmv = bestpre;
        bcost = bprecost;
    }
    else
        bmv = qpel(bmv);

    // With several slices the row limits must hold for the chosen vector too. A clamped vector is
    // another position, so its cost is measured afresh.
    if (maxSlices > 1 && (bmv.y < qmvmin.y || bmv.y > qmvmax.y))
    {
        bmv.y = (int16_t)std::max<int>(std::min<int>(bmv.y, qmvmax.y), qmvmin.y);
        bcost = subpelCompare(ref, bmv, satdFn) + mvCost(bmv);
    }

    // A zero cost cannot be improved, so refinement is skipped and just the vector cost is
    // reported.
    if (!bcost)
        bcost = mvCost(bmv);
    else
        subpelRefine(ref, qmvmin, qmvmax, bmv, bcost, subpelLevel);

    zorv_cpu_emms();
    // Known costs serve a single search; the next one may use another reference.
    knownCount = 0;
    outQMv = bmv;
    return bcost;
}

// Refines bmv by repeated rings of neighbours at a distance of scale quarter samples: 2 for
// half-sample steps, 1 for quarter-sample steps. The centre moves after a complete ring, never
// within it. On entry bcost must be comparable with cmp, and the best prediction is kept for the
// caller.
void MotionEstimate::subpelPasses(ReferencePlanes* ref, MV qmvmin, MV qmvmax, MV& bmv, int& bcost, int iters,
                                  int dirs, int scale, pixelcmp_t cmp)
{
    // Positions costed earlier in this call, the start included: bcost is
    // their minimum (on entry it is the start's cost under cmp whenever more
    // than one iteration runs), so one met again cannot win and is skipped.
    enum { DONE_LIMIT = 24 };    // positions past it are costed again when met
    MV done[DONE_LIMIT];
    int doneCount = 0;
    if (iters > 1)
        done[doneCount++] = bmv;

    // Half-sample passes at full resolution predict the pairs of directions
    // 1, 2 (up, down) and 3, 4 (left, right) together: the two vectors are
    // one full sample apart, so they share the phase and all but one row or
    // column of samples (a filter's sample does not depend on the block it
    // is formed in). A pair at whole samples is read in place; 4-wide blocks
    // are not paired left and right.
    const bool pairs = !ref->isLowres && scale == 2 && dirs >= 4;
    auto pairable = [&](MV q, int i) {
        return pairs && (i == 1 || (i == 3 && blockWidth >= 8)) && ((q.x | q.y) & 3);
    };
    // Quarter-sample steps up and down lie half a sample apart and can share a horizontal filter
    // pass, though not the finished samples.
    const bool hvPairs = !ref->isLowres && scale == 1 && dirs >= 4;
    const bool knownSatd = ref->isLowres && knownCount && cmp == satdFn;
    MV hvFirstMv;
    const MV* hvFirst = nullptr;
    int pairBuffer = -1, pairSecond = 0;
    const pixel* pairLuma = nullptr;
    intptr_t pairStride = 0;

    for (int iter = 0; iter < iters; iter++)
    {
        int bdir = 0;
        pairBuffer = -1;
        hvFirst = nullptr;
        // Whether the partner of pair candidate i (at q) will be costed in
        // this iteration: inside the window and not met before.
        auto partnerCosted = [&](MV q, int i) {
            // With scale 2 and the centre at y = 8, up is at 6 and its partner at 10, exactly one
            // full sample lower. If the partner would be skipped, forming a pair would be wasted
            // work.
            const MV p = mvOf(q.x + (i == 3 ? 2 * scale : 0), q.y + (i == 1 ? 2 * scale : 0));
            if (p.y < qmvmin.y || p.y > qmvmax.y)
                return false;
            return !(iters > 1 && iter > 0 && std::find(done, done + doneCount, p) != done + doneCount);
        };
        for (int i = 1; i <= dirs; i++)
        {
            const MV q = mvOf(bmv.x + scale * square1[i].x, bmv.y + scale * square1[i].y);
            // Just the rows are checked against the window; x may step past qmvmin.x and qmvmax.x
            // here.
            if (q.y < qmvmin.y || q.y > qmvmax.y)
                continue;
            if (iters > 1)
            {
                // In the first round the neighbours are distinct from each other and from the
                // start, so the lookup can be left out.
                if (iter > 0 && std::find(done, done + doneCount, q) != done + doneCount)
                    continue;
                if (doneCount < DONE_LIMIT)
                    done[doneCount++] = q;
            }
            int cost;
            if (pairBuffer >= 0 && i == pairSecond)
                cost = costPredicted(q, ref, cmp, pairBuffer, pairLuma, pairStride);
            else if (hvFirst && i == 2)
            {
                // Direction 2 directly follows direction 1, so immed still holds the rows filtered
                // for the pair. Filtering them into another free buffer leaves the first
                // prediction intact in case it was kept.
                const int b = freeBuffer();
                cost = costPredicted(q, ref, cmp, b, verticalPassOfPair(*hvFirst, q, predBuf[b]), blockWidth);
            }
            else if (hvPairs && i == 1 && (q.x & 3) && (q.y & 3) && ((q.y + 2) & 3) && partnerCosted(q, i))
            {
                // Above and below a quarter-sample step: both vectors use
                // the two-dimensional filter with one horizontal phase.
                hvFirstMv = q;
                hvFirst = &hvFirstMv;
                // For q.y = 7 the partner is at 9: whole rows 1 and 2 with phases 3 and 1. Their
                // horizontal phase is the same, so one pass feeds both vertical passes.
                horizontalPassOfPair(ref, q);
                const int b = freeBuffer();
                cost = costPredicted(q, ref, cmp, b, verticalPassOfPair(q, q, predBuf[b]), blockWidth);
            }
            else if (pairable(q, i) && partnerCosted(q, i))
            {
                // The candidates one full sample apart, above and below (or
                // left and right) of a half-sample step, predicted together.
                const bool vertical = i == 1;
                pairBuffer = predictPair(ref, q, vertical, pairStride);
                // The second block begins one row or one column into the same buffer.
                pairLuma = predBuf[pairBuffer] + (vertical ? pairStride : 1);
                pairSecond = i + 1;
                cost = costPredicted(q, ref, cmp, pairBuffer, predBuf[pairBuffer], pairStride);
            }
            else if (knownSatd && (cost = knownCostOf(q, cmp)) >= 0)
                costKnown(q, cost);
            else
                cost = costCandidate(ref, q, cmp, ref->isLowres);
            // All the routes above return a cost without the vector cost, so it is added here
            // exactly once.
            cost += mvCost(q);
            if (cost < bcost)
            {
                bcost = cost;
                bdir = i;
                keep();
            }
        }
        // Without a move the next ring would be the same one again, so the remaining iterations
        // are pointless.
        if (!bdir)
            break;
        bmv = mvOf(bmv.x + scale * square1[bdir].x, bmv.y + scale * square1[bdir].y);
    }
}

// Runs the half-sample pass and then the quarter-sample pass at the effort of the given level. SAD
// and SATD values cannot be compared with each other, so bcost is measured again for the current
// vector whenever the metric changes.
void MotionEstimate::subpelRefine(ReferencePlanes* ref, MV qmvmin, MV qmvmax, MV& bmv, int& bcost, int level)
{
    const SubpelWorkload& wl = workload[level];
    if (ref->isLowres)
    {
        // One pass of each precision on the half-sample planes, whatever the
        // level's iteration counts.
        subpelPasses(ref, qmvmin, qmvmax, bmv, bcost, 1, wl.hpelDirs, 2, sadFn);
        bcost = costKept(ref, bmv, satdFn, true) + mvCost(bmv);
        subpelPasses(ref, qmvmin, qmvmax, bmv, bcost, 1, wl.qpelDirs, 1, satdFn);
        return;
    }
    pixelcmp_t hpelcomp = sadFn;
    if (wl.hpelSatd)
    {
        // The full-sample search left a SAD cost, which has to become a SATD cost before the pass
        // can compare against it.
        bcost = costKept(ref, bmv, satdFn, false) + mvCost(bmv);
        hpelcomp = satdFn;
    }
    subpelPasses(ref, qmvmin, qmvmax, bmv, bcost, wl.hpelIters, wl.hpelDirs, 2, hpelcomp);
    // At lower levels the half-sample pass ran on SAD, so the switch happens here. At level 0 the
    // pass below has no iterations, and this SATD cost is the final one.
    if (!wl.hpelSatd)
        bcost = costKept(ref, bmv, satdFn, false) + mvCost(bmv);
    subpelPasses(ref, qmvmin, qmvmax, bmv, bcost, wl.qpelIters, wl.qpelDirs, 1, satdFn);
}

// Forms an 8x8 prediction from planes that already hold the half-sample positions: bit 0 of the
// plane index is the half step in x, bit 1 the one in y. Vectors without an odd component are read
// in place, and buf is then left untouched.
const pixel* MotionEstimate::halfResolutionPrediction(const ReferencePlanes* ref, const MV& qmv, pixel* buf,
                                                      intptr_t& stride) const
{
    stride = ref->lumaStride;
    const int a = ((qmv.x >> 1) & 1) | (qmv.y & 2);
    const pixel* pa = ref->lowresPlane[a] + pelOffset + (qmv.y >> 2) * stride + (qmv.x >> 2);
    if (!((qmv.x | qmv.y) & 1))
        return pa;

    // Odd components lie between two stored positions, which are averaged. For (3, 2) they are
    // plane 3 at x offset 0 and plane 2 at x offset 1, that is x = 0.5 and 1.0, giving 0.75.
    const int b = (((qmv.x + 1) >> 1) & 1) | ((qmv.y + 1) & 2);
    const pixel* pb = ref->lowresPlane[b] + pelOffset + ((qmv.y + 1) >> 2) * stride + ((qmv.x + 1) >> 2);
    primitives.partition[Shape8x8].pixelavg_pp(buf, 8, pa, (int)stride, pb, (int)stride, 32);
    stride = 8;
    return buf;
}

// Returns the luma prediction at full resolution, either as a pointer into the reference plane or
// as samples filtered into buf. Callers must use the returned stride, which differs between the
// two, and can tell them apart by comparing the pointer with buf.
const pixel* MotionEstimate::fullResolutionPrediction(const ReferencePlanes* ref, const MV& qmv, pixel* buf,
                                                      intptr_t& stride) const
{
    // The mask and the arithmetic shift fit together for negative vectors: -3 gives fraction 1 and
    // whole part -1, which is -1 + 1/4.
    const int xFrac = qmv.x & 3, yFrac = qmv.y & 3;
    stride = ref->lumaStride;
    const pixel* fref = ref->fpelPlane[0] + pelOffset + (qmv.x >> 2) + (qmv.y >> 2) * stride;
    if (!(xFrac | yFrac))
        return fref;
    const PartitionPrimitives& pp = primitives.partition[shape];
    if (!yFrac)
        pp.interp_horiz_pp(fref, (int)stride, buf, blockWidth, xFrac);
    else if (!xFrac)
        pp.interp_vert_pp(fref, (int)stride, buf, blockWidth, yFrac);
    else
        pp.interp_hv_pp(fref, (int)stride, buf, blockWidth, xFrac, yFrac);
    stride = blockWidth;
    return buf;
}

// Adds up the SATD of both chroma planes for one luma vector. The position comes from the
// picture's offset tables, so a valid ctuAddress and partAddress are required.
int MotionEstimate::chromaCost(const ReferencePlanes* ref, const MV& qmv) const
{
    const int hShift = (int)sourcePU.chromaShiftH, vShift = (int)sourcePU.chromaShiftV;
    // The vector in eighths of a chroma sample.
    const int cx = qmv.x * (1 << (1 - hShift));
    // With halved chroma a luma component of 5 stays 5 eighths; with full-size chroma it becomes
    // 10 eighths, which is 1.25 samples in both planes.
    const int cy = qmv.y * (1 << (1 - vShift));
    const PicYuv* pic = ref->reconPic;
    const intptr_t cStride = pic->strideC;
    const intptr_t off = (intptr_t)pic->ctuOffsetC[ctuAddress] + pic->unitOffsetC[partAddress] +
                         (cy >> 3) * cStride + (cx >> 3);
    const int xFracC = cx & 7, yFracC = cy & 7;
    const int srcStride = (int)sourcePU.csize;
    const int cw = blockWidth >> hShift;
    const ChromaPartitionPrimitives& cp = primitives.chromaFormat[sourcePU.csp].partition[shape];
    alignas(32) pixel subpelbuf[64 * 64];
    alignas(32) int16_t immed[64 * (64 + 3)];

    int cost = 0;
    for (int c = 1; c < 3; c++)
    {
        const pixel* refC = ref->fpelPlane[c] + off;
        const pixel* srcC = sourcePU.buf[c];
        if (!(xFracC | yFracC))
        {
            cost += chromaSatdFn(srcC, srcStride, refC, (int)cStride);
            continue;
        }
        if (!yFracC)
            cp.interp_horiz_pp(refC, (int)cStride, subpelbuf, cw, xFracC);
        else if (!xFracC)
            cp.interp_vert_pp(refC, (int)cStride, subpelbuf, cw, yFracC);
        else
        {
            // The horizontal pass also filters the extra rows needed by the vertical one. The
            // block itself starts one row into immed, hence the offset of cw in the next call.
            cp.interp_horiz_ps(refC, (int)cStride, immed, cw, xFracC, 1);
            cp.interp_vert_sp(immed + cw, cw, subpelbuf, cw, yFracC);
        }
        cost += chromaSatdFn(srcC, srcStride, subpelbuf, cw);
    }
    return cost;
}

// Costs a vector at full resolution with a buffer of its own, so the kept prediction and the slots
// stay as they are.
int MotionEstimate::subpelCompare(ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp)
{
    alignas(32) pixel subpelbuf[64 * 64];
    intptr_t stride;
    const pixel* p = fullResolutionPrediction(ref, qmv, subpelbuf, stride);
    int cost = cmp(sourcePU.buf[0], FENC_STRIDE, p, (int)stride);
    if (useChromaSatd)
        cost += chromaCost(ref, qmv);
    return cost;
}

// Predicts a vector into the slot that is not kept and returns its cost without the vector cost.
// The kept prediction survives, so a losing candidate costs nothing to discard; a winner is
// retained by calling keep() afterwards.
int MotionEstimate::costCandidate(const ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp, bool halfResolution)
{
    Prediction& c = slot[1 - kept];
    if (c.offeredFrom == ref && c.luma && c.mv == qmv && !halfResolution)
    {
        // An offer is used up once taken. Its chroma cost was left at 0 when it was made and is
        // worked out now that it is needed.
        c.offeredFrom = nullptr;
        c.chroma = useChromaSatd ? chromaCost(ref, qmv) : 0;
        return cmp(sourcePU.buf[0], FENC_STRIDE, c.luma, (int)c.stride) + c.chroma;
    }
    const int b = freeBuffer();
    c.mv = qmv;
    c.halfResolution = halfResolution;
    c.chroma = 0;
    c.offeredFrom = nullptr;
    if (halfResolution)
        c.luma = halfResolutionPrediction(ref, qmv, predBuf[b], c.stride);
    else
    {
        c.luma = fullResolutionPrediction(ref, qmv, predBuf[b], c.stride);
        if (useChromaSatd)
            c.chroma = chromaCost(ref, qmv);
    }
    // -1 records that the samples lie in a reference plane and occupy neither prediction buffer.
    c.buffer = c.luma == predBuf[b] ? b : -1;
    return cmp(sourcePU.buf[0], FENC_STRIDE, c.luma, (int)c.stride) + c.chroma;
}

int MotionEstimate::costKnown(const MV& qmv, int cost)
{
    // Nothing is predicted: the slot holds no samples of qmv.
    Prediction& c = slot[1 - kept];
    // If this slot is kept, the null luma makes costKept() look up or measure the cost again
    // instead of reading samples that do not exist.
    c.mv = qmv;
    c.halfResolution = true;
    c.luma = nullptr;
    c.buffer = -1;
    c.chroma = 0;
    c.offeredFrom = nullptr;
    return cost;
}

// Predicts a vector ahead of the search, so that a caller can compare two predictors and the
// search can still reuse the samples. which must be 0 or 1 and selects slot and buffer alike.
// Offer after setSourcePU(), which discards earlier offers. The result is luma SAD alone, without
// chroma or vector cost.
int MotionEstimate::offerPredictor(const ReferencePlanes* ref, const MV& qmv, int which)
{
    computePelOffset(ref);
    Prediction& c = slot[which];
    c.mv = qmv;
    c.halfResolution = false;
    c.chroma = 0;
    c.luma = fullResolutionPrediction(ref, qmv, predBuf[which], c.stride);
    c.buffer = c.luma == predBuf[which] ? which : -1;
    c.offeredFrom = ref;
    return sadFn(sourcePU.buf[0], FENC_STRIDE, c.luma, (int)c.stride);
}

int MotionEstimate::offerPrediction(const ReferencePlanes* ref, const MV& qmv, int which, const pixel* luma,
                                    intptr_t stride)
{
    computePelOffset(ref);
    Prediction& c = slot[which];
    c.mv = qmv;
    c.halfResolution = false;
    c.chroma = 0;
    // The slot stores the pointer itself, so the caller's samples must stay valid and unchanged
    // while the slot can still be read, including during refinement.
    c.luma = luma;
    c.stride = stride;
    c.buffer = -1;
    c.offeredFrom = ref;
    return sadFn(sourcePU.buf[0], FENC_STRIDE, c.luma, (int)c.stride);
}

// Turns a matching offer into the kept prediction and returns its cost, or returns -1 after
// dropping the offers. A match needs the same reference and exactly the same, already clipped,
// vector.
int MotionEstimate::adoptOffer(const ReferencePlanes* ref, const MV& pmv)
{
    int s = 0;
    while (s < 2 && !(slot[s].offeredFrom == ref && slot[s].luma && slot[s].mv == pmv))
        s++;
    if (s == 2)
    {
        dropOffers();
        return -1;
    }
    // With slot s kept, the next candidate goes to slot 1 - s, where it either matches the
    // remaining offer or overwrites it.
    kept = s;
    Prediction& k = slot[s];
    k.offeredFrom = nullptr;
    // The other slot stays on offer to the candidates (it is the one they
    // are predicted into), unless it is of another reference.
    Prediction& other = slot[1 - s];
    if (other.offeredFrom != ref)
    {
        other.offeredFrom = nullptr;
        other.luma = nullptr;
    }
    k.chroma = useChromaSatd ? chromaCost(ref, pmv) : 0;
    return sadFn(sourcePU.buf[0], FENC_STRIDE, k.luma, (int)k.stride) + k.chroma;
}

// Does the work of costCandidate() for samples that are already formed. buffer names the one
// holding them, so that it is not handed out again while this prediction is kept.
int MotionEstimate::costPredicted(const MV& qmv, const ReferencePlanes* ref, pixelcmp_t cmp, int buffer,
                                  const pixel* luma, intptr_t stride)
{
    Prediction& c = slot[1 - kept];
    c.mv = qmv;
    c.halfResolution = false;
    c.luma = luma;
    c.stride = stride;
    c.buffer = buffer;
    c.offeredFrom = nullptr;
    c.chroma = useChromaSatd ? chromaCost(ref, qmv) : 0;
    return cmp(sourcePU.buf[0], FENC_STRIDE, c.luma, (int)c.stride) + c.chroma;
}

void MotionEstimate::horizontalPassOfPair(const ReferencePlanes* ref, const MV& first)
{
    const intptr_t rs = ref->lumaStride;
    const pixel* src = ref->fpelPlane[0] + pelOffset + (first.x >> 2) + (first.y >> 2) * rs;
    // Rows from 3 above the first vector's block to 4 below its last.
    primitives.partition[shape].interp_horiz_ps(src, (int)rs, immed, IMMED_PITCH, first.x & 3, 1);
    // When the second vector's block starts one row lower its vertical pass
    // reads one row more, but with the weight 0 of the last tap of its phase
    // (a quarter sample): first is three quarters below a whole row then.
    // The row is cleared, not filtered.
    if (((first.y + 2) >> 2) != (first.y >> 2))
        memset(immed + (blockHeight + 7) * IMMED_PITCH, 0, blockWidth * sizeof(int16_t));
}

const pixel* MotionEstimate::verticalPassOfPair(const MV& first, const MV& qmv, pixel* buf) const
{
    // The difference is 0 or 1 within a pair. With first.y = 7 and qmv.y = 9 it is 1, so filtering
    // is centred on row 4 of immed, as the first three rows lie above the first block.
    const int row = (qmv.y >> 2) - (first.y >> 2);
    primitives.partition[shape].interp_vert_sp(immed + (3 + row) * IMMED_PITCH, IMMED_PITCH, buf, blockWidth,
                                               qmv.y & 3);
    return buf;
}

// Predicts one block plus an extra row or column, which yields the blocks of two vectors one full
// sample apart. first is the upper or left one and must have a fraction. The return value is the
// buffer index, and stride receives its row distance.
int MotionEstimate::predictPair(const ReferencePlanes* ref, const MV& first, bool vertical, intptr_t& stride)
{
    const int b = freeBuffer();
    pixel* buf = predBuf[b];
    const intptr_t rs = ref->lumaStride;
    const pixel* src = ref->fpelPlane[0] + pelOffset + (first.x >> 2) + (first.y >> 2) * rs;
    const int w = blockWidth, h = blockHeight;
    const int xFrac = first.x & 3, yFrac = first.y & 3;
    // A vertical pair needs no extra width, while a horizontal one has w + 1 columns and therefore
    // a wider stride.
    stride = vertical ? w : PAIR_STRIDE;
    // The tw x th samples at (x, y) of the first vector's block grid, with
    // the kernels of that shape (their samples equal the block kernel's).
    auto predictTile = [&](int tw, int th, int x, int y) {
        const PartitionPrimitives& tp = primitives.partition[lumaPartitionMapTable[tw / 4 - 1][th / 4 - 1]];
        const pixel* s = src + y * rs + x;
        pixel* d = buf + y * stride + x;
        if (!yFrac)
            tp.interp_horiz_pp(s, (int)rs, d, (int)stride, xFrac);
        else if (!xFrac)
            tp.interp_vert_pp(s, (int)rs, d, (int)stride, yFrac);
        else
            tp.interp_hv_pp(s, (int)rs, d, (int)stride, xFrac, yFrac);
    };
    predictTile(w, h, 0, 0);
    // The row (column) past the block: the last of tiles that end there and
    // restate the block's last rows (columns). They read no sample the second
    // vector's block would not, so tiles are at least 8 wide across a row
    // (but for the 4-wide block) and exactly 8 wide along the column.
    if (vertical)
    {
        // The tile covers rows h - 3 to h, so its last row is the one just past the block.
        if (w == 4)
            predictTile(4, 4, 0, h - 3);
        else
        {
            int x = 0;
            for (; x + 16 <= w; x += 16)
                predictTile(16, 4, x, h - 3);
            while (x < w)
            {
                // The last tile is pulled back to end at the block's edge. A width of 12 gives
                // tiles at 0 and 4, overlapping in columns that receive the same values.
                const int at = std::min(x, w - 8);
                predictTile(8, 4, at, h - 3);
                x = at + 8;
            }
        }
    }
    else
    {
        for (int y = 0; y < h;)
        {
            // Takes the tallest tile that still fits, so 24 rows become 16 + 8 and 12 become 8 +
            // 4.
            const int th = h - y >= 32 ? 32 : h - y >= 16 ? 16 : h - y >= 8 ? 8 : 4;
            // Columns w - 7 to w are written, the last being the one past the block.
            predictTile(8, th, w - 7, y);
            y += th;
        }
    }
    return b;
}

// Measures the vector in hand under another metric, reading the kept samples again where they
// match in vector and resolution. The stored chroma cost can be reused because chromaCost() does
// not depend on cmp. If nothing matches, the vector is predicted or looked up anew and becomes the
// kept one.
int MotionEstimate::costKept(const ReferencePlanes* ref, const MV& qmv, pixelcmp_t cmp, bool halfResolution)
{
    const Prediction& k = slot[kept];
    const int known = halfResolution && knownCount ? knownCostOf(qmv, cmp) : -1;
    if (k.luma && k.mv == qmv && k.halfResolution == halfResolution)
        return known >= 0 ? known : cmp(sourcePU.buf[0], FENC_STRIDE, k.luma, (int)k.stride) + k.chroma;
    const int cost = known >= 0 ? costKnown(qmv, known) : costCandidate(ref, qmv, cmp, halfResolution);
    keep();
    return cost;
}

// A shorter search for a vector that is already close: the clipped predictor, one ring of
// full-sample neighbours, then sub-sample refinement. No candidates or zero vector are tried, and
// the cost is not returned.
void MotionEstimate::refineMV(ReferencePlanes* ref, const MV& mvmin, const MV& mvmax, const MV& qmvp, MV& outQMv)
{
    computePelOffset(ref);
    Window w;
    w.fref = ref->fpelPlane[0] + pelOffset;
    w.stride = ref->lumaStride;
    w.mvmin = mvmin;
    w.mvmax = mvmax;

    setPredictor(qmvp);
    const MV qmvmin = qpel(mvmin), qmvmax = qpel(mvmax);
    const MV pmv = clipMV(qmvp, qmvmin, qmvmax);
    // Predictions left from earlier work may belong to another reference, so both offers and the
    // kept slot are discarded before the start is costed.
    dropOffers();
    dropKept();
    const MV bestpre = pmv;
    const int bprecost = costCandidate(ref, pmv, sadFn, false);
    keep();

    MV bmv = fullOf(pmv);
    int bcost = bprecost;
    if ((pmv.x | pmv.y) & 3)
        bcost = fpelCost(w.fref, w.stride, bmv);

    squareRefine(w, bmv, bcost);

    if (bprecost < bcost)
        bmv = bestpre;
    else
        bmv = qpel(bmv);

    // At full resolution level 5 starts by measuring bmv again with SATD, so the bcost passed in
    // does not influence the result there.
    subpelRefine(ref, qmvmin, qmvmax, bmv, bcost, 5);
    zorv_cpu_emms();
    outQMv = bmv;
}

} // namespace zorv
