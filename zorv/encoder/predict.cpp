/*
 * Builds inter and intra prediction blocks from reference and reconstructed pictures.
 * motionCompensation uses the reference indices and weights to choose between filtering straight
 * to pixels and filtering to intermediates in predShortYuv, which addWeightUni, addWeightBi or
 * addAvg turn into pixels. Intra prediction runs in a fixed order: initIntraNeighbors records the
 * usable neighbour units, initAdiPattern or initAdiPatternChroma fills intraRefSamples, and
 * predIntraLumaAng or predIntraChromaAng reads it. Luma and chroma share that buffer, so a block
 * must be predicted before the next pattern is set up. allocBuffers has to come first because it
 * sets the chroma format and shifts.
 */
#include "zorv/encoder/predict.h"

#include <cstdlib>
#include <cstring>

#include "zorv/common/constants.h"
#include "zorv/common/cudata.h"
#include "zorv/common/framedata.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/reference.h"
#include "zorv/common/slice.h"
#include "zorv/common/yuv.h"

namespace zorv {

namespace {

// Where a chroma prediction reads: the vector in eighth chroma samples split
// into the whole-sample offset in the reference plane and the two phases.
struct ChromaFetch
{
    int srcOffset;
    int xFrac, yFrac;
};

ChromaFetch chromaFetch(const MV& mv, int srcStride, int hChromaShift, int vChromaShift)
{
    // Luma vectors are in quarter samples. A subsampled direction already reads as eighths of a
    // chroma sample, while a full-resolution one is doubled to get there. With mv.x = 13, 4:2:0
    // gives offset 1 and phase 5, and 4:4:4 gives 26, so offset 3 and phase 2. Multiplying instead
    // of shifting keeps negative vectors well defined.
    const int mvx = mv.x * (1 << (1 - hChromaShift));
    const int mvy = mv.y * (1 << (1 - vChromaShift));
    return { (mvy >> 3) * srcStride + (mvx >> 3), mvx & 7, mvy & 7 };
}

// Offset of the 14-bit intermediate format: (pixel << 6) - 8192.
const int intermediateOffset = 8192;

// Weighted sums can leave 0..255, and a bare cast would wrap: 260 would turn into 4.
inline pixel clipPixel(int v) { return (pixel)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Lets the weighting loops treat planes 0, 1 and 2 alike. The deduced return type follows the
// buffer, so the same helper serves pixel and 16-bit buffers.
template<class Buffer>
inline auto planeAddr(Buffer& b, int plane, uint32_t absPartIdx)
{
    return plane ? b.getChromaAddr((uint32_t)plane, absPartIdx) : b.getLumaAddr(absPartIdx);
}

// The table is indexed in steps of four luma samples, so a 16x8 block reads entry [3][1]. Width
// and height must be at least 4, or the index goes negative.
inline int partitionShape(int width, int height) { return lumaPartitionMapTable[(width >> 2) - 1][(height >> 2) - 1]; }

} // namespace

// Two indices are kept apart on purpose: cuAbsPartIdx places the CU in its CTU and puAbsPartIdx
// places the partition in its CU. Reference pictures are addressed with their sum, prediction
// buffers and the CU's motion data with the second alone.
PredictionUnit::PredictionUnit(const CUData& cu, const CUGeom& cuGeom, int puIdx)
{
    ctuAddr = (int32_t)cu.ctuAddr;
    cuAbsPartIdx = (int32_t)cuGeom.firstPartIdx;
    cu.getPartIndexAndSize((uint32_t)puIdx, puAbsPartIdx, width, height);
}

Predict::Predict() : lumaRefsHeld(-1), csp(0), hChromaShift(0), vChromaShift(0)
{
    memset(intraRefMargin, 0, sizeof(intraRefMargin));
    memset(intraRefSamples, 0, sizeof(intraRefSamples));
}

Predict::~Predict()
{
    predShortYuv[0].destroy();
    predShortYuv[1].destroy();
}

// Returns false as soon as one buffer cannot be created; the second is not attempted after the
// first fails.
bool Predict::allocBuffers(int chromaFormat)
{
    csp = chromaFormat;
    // 4:2:0 halves both directions and 4:2:2 only the width. The remaining formats keep shifts of
    // 0, so 4:0:0 has to be recognised by csp, not by its shifts.
    hChromaShift = (csp == Chroma420 || csp == Chroma422) ? 1 : 0;
    vChromaShift = csp == Chroma420 ? 1 : 0;
    return predShortYuv[0].create(64, csp) && predShortYuv[1].create(64, csp);
}

// ---- Motion compensation -----------------------------------------------------

void Predict::predInterLumaPixel(const PredictionUnit& pu, Yuv& dst, PicYuv& ref, const MV& mv) const
{
    int srcStride = ref.stride;
    int dstStride = (int)dst.size;
    // The shift rounds towards minus infinity and the mask below yields the matching positive
    // phase: mv.x = -5 gives offset -2 and phase 3, which is -1.25 samples.
    const pixel* src = ref.getLumaAddr(pu.ctuAddr, pu.cuAbsPartIdx + pu.puAbsPartIdx) + (mv.y >> 2) * srcStride +
                       (mv.x >> 2);
    pixel* d = dst.getLumaAddr(pu.puAbsPartIdx);
    int xFrac = mv.x & 3, yFrac = mv.y & 3;
    // Whole-sample vectors need a plain copy, one fractional component needs one filter pass, and
    // two need both. Phase 0 never reaches an interpolation filter here.
    const PartitionPrimitives& p = primitives.partition[partitionShape(pu.width, pu.height)];
    if (!(yFrac | xFrac))
        p.blockcopy_pp(d, dstStride, src, srcStride);
    else if (!yFrac)
        p.interp_horiz_pp(src, srcStride, d, dstStride, xFrac);
    else if (!xFrac)
        p.interp_vert_pp(src, srcStride, d, dstStride, yFrac);
    else
        p.interp_hv_pp(src, srcStride, d, dstStride, xFrac, yFrac);
}

// Fetches like predInterLumaPixel but leaves the result in the intermediate format, so that two
// predictions or a weight can be applied before the one final rounding to pixels.
void Predict::predInterLumaShort(const PredictionUnit& pu, ShortYuv& dst, PicYuv& ref, const MV& mv) const
{
    int srcStride = ref.stride;
    int dstStride = (int)dst.size;
    const pixel* src = ref.getLumaAddr(pu.ctuAddr, pu.cuAbsPartIdx + pu.puAbsPartIdx) + (mv.y >> 2) * srcStride +
                       (mv.x >> 2);
    int16_t* d = dst.getLumaAddr(pu.puAbsPartIdx);
    int xFrac = mv.x & 3, yFrac = mv.y & 3;
    const PartitionPrimitives& p = primitives.partition[partitionShape(pu.width, pu.height)];
    if (!(yFrac | xFrac))
        p.filterPixelToShort(src, srcStride, d, dstStride);
    else if (!yFrac)
        p.interp_horiz_ps(src, srcStride, d, dstStride, xFrac, 0);
    else if (!xFrac)
        p.interp_vert_ps(src, srcStride, d, dstStride, yFrac);
    else
    {
        // 3 rows above and 4 below the block feed the 8-tap vertical pass.
        int16_t immed[64 * (64 + 7)];
        // Rows are packed at the block width. The largest case, 64 wide with 64 + 7 rows, fills
        // the array exactly.
        int immedStride = pu.width;
        // The final argument 1 requests the extra rows around the block, so output starts three
        // rows above it. The vertical pass therefore begins at row 3 of the temporary, which is
        // the block's own first row.
        p.interp_horiz_ps(src, srcStride, immed, immedStride, xFrac, 1);
        p.interp_vert_ss(immed + 3 * immedStride, immedStride, d, dstStride, yFrac);
    }
}

// Both chroma planes share one vector, so offset and phases are computed once and only the base
// addresses change per plane.
void Predict::predInterChromaPixel(const PredictionUnit& pu, Yuv& dst, PicYuv& ref, const MV& mv) const
{
    const int srcStride = ref.strideC;
    const int dstStride = (int)dst.csize;
    const ChromaFetch f = chromaFetch(mv, srcStride, hChromaShift, vChromaShift);
    const int xFrac = f.xFrac, yFrac = f.yFrac;
    // The chroma functions are looked up by the luma size of the partition; the table for csp
    // accounts for the subsampling. Passing chroma dimensions here would select the wrong entry.
    const ChromaPartitionPrimitives& p = primitives.chromaFormat[csp].partition[partitionShape(pu.width, pu.height)];
    const uint32_t partIdx = pu.cuAbsPartIdx + pu.puAbsPartIdx;
    for (uint32_t plane = 1; plane <= 2; plane++)
    {
        const pixel* src = ref.getChromaAddr(plane, pu.ctuAddr, partIdx) + f.srcOffset;
        pixel* d = dst.getChromaAddr(plane, pu.puAbsPartIdx);
        if (!(yFrac | xFrac))
            p.blockcopy_pp(d, dstStride, src, srcStride);
        else if (!yFrac)
            p.interp_horiz_pp(src, srcStride, d, dstStride, xFrac);
        else if (!xFrac)
            p.interp_vert_pp(src, srcStride, d, dstStride, yFrac);
        else
        {
            // One row above and two below feed the 4-tap vertical pass.
            int16_t immed[64 * (64 + 3)];
            // The temporary is packed at the chroma width: a 32-wide partition uses a stride of 16
            // in 4:2:0 and 32 in 4:4:4.
            int immedStride = pu.width >> hChromaShift;
            p.interp_horiz_ps(src, srcStride, immed, immedStride, xFrac, 1);
            // Starting one row in skips the extra row above the block. This pass also rounds the
            // intermediates back to pixels.
            p.interp_vert_sp(immed + immedStride, immedStride, d, dstStride, yFrac);
        }
    }
}

// Chroma counterpart of predInterLumaShort. Its output has to stay in the same intermediate format
// because the weighting code handles the planes with one formula.
void Predict::predInterChromaShort(const PredictionUnit& pu, ShortYuv& dst, PicYuv& ref, const MV& mv) const
{
    const int srcStride = ref.strideC;
    const int dstStride = (int)dst.csize;
    const ChromaFetch f = chromaFetch(mv, srcStride, hChromaShift, vChromaShift);
    const int xFrac = f.xFrac, yFrac = f.yFrac;
    const ChromaPartitionPrimitives& p = primitives.chromaFormat[csp].partition[partitionShape(pu.width, pu.height)];
    const uint32_t partIdx = pu.cuAbsPartIdx + pu.puAbsPartIdx;
    for (uint32_t plane = 1; plane <= 2; plane++)
    {
        const pixel* src = ref.getChromaAddr(plane, pu.ctuAddr, partIdx) + f.srcOffset;
        int16_t* d = dst.getChromaAddr(plane, pu.puAbsPartIdx);
        if (!(yFrac | xFrac))
            p.filterPixelToShort(src, srcStride, d, dstStride);
        else if (!yFrac)
            p.interp_horiz_ps(src, srcStride, d, dstStride, xFrac, 0);
        else if (!xFrac)
            p.interp_vert_ps(src, srcStride, d, dstStride, yFrac);
        else
        {
            int16_t immed[64 * (64 + 3)];
            int immedStride = pu.width >> hChromaShift;
            p.interp_horiz_ps(src, srcStride, immed, immedStride, xFrac, 1);
            // Unlike the pixel version, the second pass stays in 16 bits; rounding is left to the
            // averaging or weighting step.
            p.interp_vert_ss(immed + immedStride, immedStride, d, dstStride, yFrac);
        }
    }
}

void Predict::addWeightUni(const PredictionUnit& pu, Yuv& predYuv, const ShortYuv& srcYuv,
                           const WeightValues wp[3], bool bLuma, bool bChroma) const
{
    // The loop bounds encode the plane selection: luma only runs plane 0, chroma only runs planes
    // 1 and 2, and a monochrome buffer stops after plane 0 even when chroma is requested.
    int planes = bChroma && predYuv.csp != Chroma400 ? 3 : 1;
    for (int plane = bLuma ? 0 : 1; plane < planes; plane++)
    {
        bool chroma = plane > 0;
        int width = chroma ? pu.width >> hChromaShift : pu.width;
        int height = chroma ? pu.height >> vChromaShift : pu.height;
        const int16_t* src = planeAddr(srcYuv, plane, pu.puAbsPartIdx);
        pixel* dst = planeAddr(predYuv, plane, pu.puAbsPartIdx);
        int srcStride = (int)(chroma ? srcYuv.csize : srcYuv.size);
        int dstStride = (int)(chroma ? predYuv.csize : predYuv.size);
        // The 6 undoes the scaling of the intermediate format. With denominator 6 and weight 64
        // the shift is 12 and the rounding term 2048, so a sample of 100 becomes (6400 * 64 +
        // 2048) >> 12 = 100.
        int shift = wp[plane].shift + 6;
        int round = shift ? 1 << (shift - 1) : 0;
        primitives.weight_sp(src, dst, srcStride, dstStride, width, height, wp[plane].w, round, shift,
                             wp[plane].offset);
    }
}

void Predict::addWeightBi(const PredictionUnit& pu, Yuv& predYuv, const ShortYuv& srcYuv0, const ShortYuv& srcYuv1,
                          const WeightValues wp0[3], const WeightValues wp1[3], bool bLuma, bool bChroma) const
{
    int planes = bChroma && predYuv.csp != Chroma400 ? 3 : 1;
    for (int plane = bLuma ? 0 : 1; plane < planes; plane++)
    {
        bool chroma = plane > 0;
        int width = chroma ? pu.width >> hChromaShift : pu.width;
        int height = chroma ? pu.height >> vChromaShift : pu.height;
        const int16_t* src0 = planeAddr(srcYuv0, plane, pu.puAbsPartIdx);
        const int16_t* src1 = planeAddr(srcYuv1, plane, pu.puAbsPartIdx);
        pixel* dst = planeAddr(predYuv, plane, pu.puAbsPartIdx);
        // One stride serves both sources, so srcYuv0 and srcYuv1 must have the same layout.
        int srcStride = (int)(chroma ? srcYuv0.csize : srcYuv0.size);
        int dstStride = (int)(chroma ? predYuv.csize : predYuv.size);
        int w0 = wp0[plane].w, w1 = wp1[plane].w;
        // One bit more than in addWeightUni, because two predictions are summed. With denominator
        // 0 and both weights 1, two samples of 100 give (6400 + 6400 + 64) >> 7 = 100. Only the
        // first list's denominator is read.
        int shift = wp0[plane].shift + 7;
        int round = shift ? 1 << (shift - 1) : 0;
        // Scaling by half the divisor makes the final shift average the two offsets: with shift 7,
        // offsets 2 and 4 add 6 * 64 = 384, which is 3 after the shift. The sum can be negative,
        // hence a multiplication and not a left shift.
        int offset = (wp0[plane].o + wp1[plane].o) * (1 << (shift - 1));
        for (int y = 0; y < height; y++)
        {
            for (int x = 0; x < width; x++)
                dst[x] = clipPixel((w0 * (src0[x] + intermediateOffset) + w1 * (src1[x] + intermediateOffset) +
                                    round + offset) >> shift);
            src0 += srcStride;
            src1 += srcStride;
            dst += dstStride;
        }
    }
}

// Fills all three entries of wv and returns whether any selected plane has an explicit weight. A
// false result means the weighting would change nothing, so callers can take the unweighted path.
bool Predict::uniWeights(const WeightParam* wp, WeightValues wv[3], bool bChroma) const
{
    // With chroma left out, explicit chroma weights neither count towards the result nor reach wv.
    int planes = bChroma && csp != Chroma400 ? 3 : 1;
    bool any = false;
    for (int plane = 0; plane < 3; plane++)
    {
        // A plane without a weight of its own keeps the default weight
        // 2^denominator and offset 0, as a decoder infers it.
        bool present = plane < planes && wp[plane].present;
        any |= present;
        wv[plane].shift = (int)wp[plane].log2WeightDenom;
        wv[plane].w = present ? wp[plane].weight : 1 << wv[plane].shift;
        wv[plane].offset = present ? wp[plane].offset : 0;
        wv[plane].o = wv[plane].offset;
    }
    return any;
}

// Tells whether prediction from this single list would take the direct pixel path in
// motionCompensation. The conditions must stay in step with that method. For P slices list is
// ignored, and wv is only scratch space.
bool Predict::predictsUnweighted(const Slice& slice, int list, int refIdx, bool bChroma) const
{
    WeightValues wv[3];
    bChroma = bChroma && csp != Chroma400;
    if (slice.isInterP())
        return !(slice.pps->weightedPredFlag && uniWeights(slice.weights[0][refIdx], wv, bChroma));
    return !(slice.pps->weightedBipredFlag && uniWeights(slice.weights[list][refIdx], wv, bChroma));
}

// Predicts one partition into predYuv at its position within the CU. Pixels are written directly
// when a single unweighted reference is used; other cases go through predShortYuv, whose previous
// contents are lost.
void Predict::motionCompensation(const CUData& cu, const PredictionUnit& pu, Yuv& predYuv, bool bLuma, bool bChroma)
{
    const Slice& slice = *cu.slice;
    // A negative index means the list is unused. In a P slice the first index is used without a
    // test, so it must be valid there; in a B slice at least one of the two must be.
    int refIdx0 = cu.refIndex[0][pu.puAbsPartIdx];
    int refIdx1 = cu.refIndex[1][pu.puAbsPartIdx];
    bChroma = bChroma && csp != Chroma400;

    auto predictShort = [&](int list, int refIdx, ShortYuv& dst) {
        // The vector is copied because clipMv changes it in place; the motion data stored in the
        // CU must stay as it is.
        MV mv = cu.mv[list][pu.puAbsPartIdx];
        cu.clipMv(mv);
        PicYuv& ref = *slice.refRecons[list][refIdx];
        if (bLuma)
            predInterLumaShort(pu, dst, ref, mv);
        if (bChroma)
            predInterChromaShort(pu, dst, ref, mv);
    };
    auto predictPixel = [&](int list, int refIdx) {
        MV mv = cu.mv[list][pu.puAbsPartIdx];
        cu.clipMv(mv);
        PicYuv& ref = *slice.refRecons[list][refIdx];
        if (bLuma)
            predInterLumaPixel(pu, predYuv, ref, mv);
        if (bChroma)
            predInterChromaPixel(pu, predYuv, ref, mv);
    };

    WeightValues wv0[3], wv1[3];
    if (slice.isInterP())
    {
        // uniWeights both decides the branch and fills wv0, so the flag is tested first and wv0 is
        // only read when the call returned true.
        if (slice.pps->weightedPredFlag && uniWeights(slice.weights[0][refIdx0], wv0, bChroma))
        {
            predictShort(0, refIdx0, predShortYuv[0]);
            addWeightUni(pu, predYuv, predShortYuv[0], wv0, bLuma, bChroma);
        }
        else
            predictPixel(0, refIdx0);
        return;
    }

    // These stay null unless weighted bi-prediction is enabled and the list is in use, which keeps
    // wv0 and wv1 from being read before they are filled.
    const WeightParam* pwp0 = nullptr;
    const WeightParam* pwp1 = nullptr;
    bool weighted0 = false, weighted1 = false;
    if (slice.pps->weightedBipredFlag)
    {
        if (refIdx0 >= 0)
        {
            pwp0 = slice.weights[0][refIdx0];
            weighted0 = uniWeights(pwp0, wv0, bChroma);
        }
        if (refIdx1 >= 0)
        {
            pwp1 = slice.weights[1][refIdx1];
            weighted1 = uniWeights(pwp1, wv1, bChroma);
        }
    }

    if (refIdx0 >= 0 && refIdx1 >= 0)
    {
        predictShort(0, refIdx0, predShortYuv[0]);
        predictShort(1, refIdx1, predShortYuv[1]);
        // One weighted list is enough. The other then contributes its default weight of
        // 2^denominator and offset 0, so the same formula covers both. With no weight on either
        // side, the plain average gives the result.
        if (pwp0 && pwp1 && (weighted0 || weighted1))
        {
            // The second list is weighted with the first list's denominator.
            for (int plane = 0; plane < 3; plane++)
                wv1[plane].shift = wv0[plane].shift;
            addWeightBi(pu, predYuv, predShortYuv[0], predShortYuv[1], wv0, wv1, bLuma, bChroma);
        }
        else
            predYuv.addAvg(predShortYuv[0], predShortYuv[1], pu.puAbsPartIdx, (uint32_t)pu.width,
                           (uint32_t)pu.height, bLuma, bChroma);
    }
    else
    {
        // Single-list blocks in a B slice use the first intermediate buffer whichever list they
        // come from.
        int list = refIdx0 >= 0 ? 0 : 1;
        int refIdx = list ? refIdx1 : refIdx0;
        if (list ? weighted1 : weighted0)
        {
            predictShort(list, refIdx, predShortYuv[0]);
            addWeightUni(pu, predYuv, predShortYuv[0], list ? wv1 : wv0, bLuma, bChroma);
        }
        else
            predictPixel(list, refIdx);
    }
}

// ---- Intra reference samples -----------------------------------------------

void Predict::initIntraNeighbors(const CUData& cu, uint32_t absPartIdx, uint32_t tuDepth, bool isLuma,
                                 IntraNeighbors* out)
{
    // Works out the block size and its neighbour units, then stores one availability flag per unit
    // in the order in which fillReferenceSamples walks them.
    uint32_t log2TrSize = cu.log2Size[0] - tuDepth;
    int unitWidth = 4, unitHeight = 4;
    if (!isLuma)
    {
        log2TrSize -= cu.chromaShiftH;
        unitWidth >>= cu.chromaShiftH;
        unitHeight >>= cu.chromaShiftV;
    }
    int tuSize = 1 << log2TrSize;
    // A unit covers 4x4 luma samples in every format. For a 16x16 luma area in 4:2:0 the chroma
    // block is 8 with 2x2 units, so 4 units a side; in 4:2:2 the units are 2x4, giving 4 across, 2
    // down and 8 + 4 + 1 = 13 in total.
    int widthUnits = tuSize / unitWidth;
    int heightUnits = tuSize / unitHeight;
    int aboveUnits = 2 * widthUnits;
    int leftUnits = 2 * heightUnits;

    uint32_t partIdxLT = cu.ctuPartIdx + absPartIdx;
    uint32_t rasterLT = g_zscanToRaster[partIdxLT];
    uint32_t partIdxRT = g_rasterToZscan[rasterLT + widthUnits - 1];
    // Raster indices hold 16 units per row, so shifting by 4 moves down whole rows. Neighbours are
    // stepped through in raster order and converted to z-scan order for the queries.
    uint32_t partIdxLB = g_rasterToZscan[rasterLT + ((heightUnits - 1) << 4)];

    // With constrained intra prediction, neighbours that are not intra coded count as missing. An
    // intra slice cannot contain any, so the per-unit mode test is skipped there.
    bool constrained = !cu.slice->isIntra() && cu.slice->pps->constrainedIntraPred;
    // The query sets the partition index of the CU it returns.
    typedef const CUData* (CUData::*Query)(uint32_t&, uint32_t) const;
    typedef const CUData* (CUData::*OffsetQuery)(uint32_t&, uint32_t, uint32_t) const;
    int count = 0;
    // idx belongs to the CU returned by the query, not to cu, so the prediction mode has to be
    // read from n with that index. The running count later selects the shortcuts for all or no
    // neighbours.
    auto check = [&](const CUData* n, uint32_t idx) {
        bool a = n && (!constrained || n->predMode[idx] == MODE_INTRA);
        count += a;
        return a;
    };
    auto unit = [&](Query query, uint32_t partIdx) {
        uint32_t idx = 0;
        const CUData* n = (cu.*query)(idx, partIdx);
        return check(n, idx);
    };
    auto offsetUnit = [&](OffsetQuery query, uint32_t partIdx, uint32_t offset) {
        uint32_t idx = 0;
        const CUData* n = (cu.*query)(idx, partIdx, offset);
        return check(n, idx);
    };

    // For an 8x8 luma block the nine flags are: 0 and 1 below-left, 2 and 3 left, 4 the corner, 5
    // and 6 above, 7 and 8 above-right. Index 0 is the lowest unit.
    bool* flags = out->unitAvailable;
    // Corner, at index leftUnits; above, then above-right, left to right.
    flags[leftUnits] = unit(&CUData::getPUAboveLeft, partIdxLT);
    bool* above = flags + leftUnits + 1;
    for (int i = 0; i < widthUnits; i++)
        above[i] = unit(&CUData::getPUAbove, g_rasterToZscan[rasterLT + i]);
    for (int i = 0; i < widthUnits; i++)
        above[widthUnits + i] = offsetUnit(&CUData::getPUAboveRightAdi, partIdxRT, (uint32_t)i + 1);
    // Left, then below-left, stored bottom-up below the corner.
    for (int i = 0; i < heightUnits; i++)
        flags[leftUnits - 1 - i] = unit(&CUData::getPULeft, g_rasterToZscan[rasterLT + (i << 4)]);
    for (int i = 0; i < heightUnits; i++)
        flags[heightUnits - 1 - i] = offsetUnit(&CUData::getPUBelowLeftAdi, partIdxLB, (uint32_t)i + 1);

    out->numAvailable = count;
    out->totalUnits = aboveUnits + leftUnits + 1;
    out->aboveUnits = aboveUnits;
    out->leftUnits = leftUnits;
    out->unitWidth = unitWidth;
    out->unitHeight = unitHeight;
    out->log2TrSize = (int)log2TrSize;
}

// Writes 4N + 1 samples for a block of size N: the corner at 0, the row above at 1..2N from left
// to right, and the left column at 2N + 1..4N from top to bottom. Missing neighbours are replaced,
// so every entry is defined.
void Predict::fillReferenceSamples(const pixel* origin, intptr_t stride, const IntraNeighbors& neighbors,
                                   pixel dst[258])
{
    const pixel mid = 128;
    int size = 1 << neighbors.log2TrSize;
    int size2 = 2 * size;
    if (!neighbors.numAvailable)
    {
        memset(dst, mid, (size_t)(2 * size2 + 1));
        return;
    }
    if (neighbors.numAvailable == neighbors.totalUnits)
    {
        // The corner and the row above are contiguous in the picture, so a single copy starting
        // one sample to the left takes both.
        memcpy(dst, origin - stride - 1, (size_t)(size2 + 1));
        for (int i = 0; i < size2; i++)
            dst[size2 + 1 + i] = origin[i * stride - 1];
        return;
    }

    // Substitution order: left column bottom-up, the corner run, the top row.
    pixel line[5 * 64];
    int unitWidth = neighbors.unitWidth, unitHeight = neighbors.unitHeight;
    int leftUnits = neighbors.leftUnits;
    // The corner is widened to a full unit so it can be handled like the others. An 8x8 luma block
    // uses 16 + 4 + 16 = 36 entries, and size 64 would need 260 of the 320.
    int total = size2 + unitWidth + size2;
    memset(line, mid, (size_t)total);

    const bool* flags = neighbors.unitAvailable;
    for (int u = 0; u < leftUnits; u++)
        if (flags[u])
            for (int k = 0; k < unitHeight; k++)
            {
                // For an 8x8 block position 0 is row 15 and position 15 is row 0, next to the
                // corner.
                int pos = u * unitHeight + k; // samples from y = 2N - 1 upwards
                line[pos] = origin[(size2 - 1 - pos) * stride - 1];
            }
    if (flags[leftUnits])
        memset(line + size2, origin[-stride - 1], (size_t)unitWidth);
    const pixel* top = origin - stride;
    for (int u = 0; u < neighbors.aboveUnits; u++)
        if (flags[leftUnits + 1 + u])
            memcpy(line + size2 + unitWidth + u * unitWidth, top + u * unitWidth, (size_t)unitWidth);

    // Unit start positions along the line.
    auto unitStart = [&](int u) { return u <= leftUnits ? u * unitHeight : size2 + unitWidth + (u - leftUnits - 1) * unitWidth; };
    auto unitLength = [&](int u) { return u < leftUnits ? unitHeight : unitWidth; };
    if (!flags[0])
    {
        // The scan ends because the case without any available unit returned earlier. The first
        // real sample fills everything before it: if an 8x8 luma block has only the units above,
        // first is 5 and line[20] is spread over entries 0 to 19.
        int first = 1;
        while (!flags[first])
            first++;
        memset(line, line[unitStart(first)], (size_t)unitStart(first));
    }
    // Going forward matters, since each gap takes the sample just before it, which may itself have
    // been filled in. In the same example units 7 and 8 both end up with line[27].
    for (int u = 1; u < neighbors.totalUnits; u++)
        if (!flags[u])
        {
            int start = unitStart(u);
            memset(line + start, line[start - 1], (size_t)unitLength(u));
        }

    // The last entry of the widened corner is the one next to the top row. The left part is then
    // reversed, because dst runs downwards while line runs upwards.
    dst[0] = line[size2 + unitWidth - 1];
    memcpy(dst + 1, line + size2 + unitWidth, (size_t)size2);
    for (int i = 0; i < size2; i++)
        dst[size2 + 1 + i] = line[size2 - 1 - i];
}

// Leaves the unfiltered samples in intraRefSamples[0] and, when smoothing applies, the filtered
// ones in intraRefSamples[1]. If it does not apply, the second buffer keeps old contents that must
// not be used for this block.
void Predict::initAdiPattern(const CUData& cu, const CUGeom& cuGeom, uint32_t puAbsPartIdx,
                             const IntraNeighbors& neighbors, int dirMode)
{
    // Both buffers are about to change, so the marker goes back to the constructor's -1 first.
    lumaRefsHeld = -1;
    int tuSize = 1 << neighbors.log2TrSize;
    int tuSize2 = tuSize << 1;
    PicYuv& recon = *cu.frameData->reconPic;
    const pixel* origin = recon.getLumaAddr(cu.ctuAddr, cuGeom.firstPartIdx + puAbsPartIdx);
    fillReferenceSamples(origin, recon.stride, neighbors, intraRefSamples[0]);

    const pixel* refBuf = intraRefSamples[0];
    pixel* filtered = intraRefSamples[1];
    // A dirMode of -1 prepares for modes not yet chosen, so sizes 8 to 32 are smoothed regardless
    // of direction. For a given mode, its flag word has the bit equal to the block size set if it
    // wants smoothing.
    bool smooth = dirMode == -1 ? (tuSize >= 8 && tuSize <= 32) : (g_intraFilterFlags[dirMode] & tuSize) != 0;
    if (!smooth)
        return;

    if (cu.slice->sps->strongIntraSmoothingEnabled && tuSize == 32)
    {
        const int threshold = 1 << (8 - 5);
        int corner = refBuf[0], topLast = refBuf[tuSize2], leftLast = refBuf[2 * tuSize2];
        // Each edge must be nearly straight: its midpoint may differ little from the average of
        // its ends. Values 100, 104 and 110 give |100 + 110 - 208| = 2, below the limit of 8. If
        // either edge fails, the ordinary filter is used.
        if (abs(corner + topLast - 2 * refBuf[tuSize]) < threshold &&
            abs(corner + leftLast - 2 * refBuf[tuSize2 + tuSize]) < threshold)
        {
            // Bilinear ramps from the corner to the far ends (shift 6 for 64 samples).
            filtered[0] = (pixel)corner;
            for (int i = 1; i < tuSize2; i++)
            {
                // With corner 100, far end 164 and i = 16 this is (48 * 100 + 16 * 164 + 32) >> 6
                // = 116. The two ends are stored unchanged outside the loop.
                filtered[i] = (pixel)(((tuSize2 - i) * corner + i * topLast + 32) >> 6);
                filtered[tuSize2 + i] = (pixel)(((tuSize2 - i) * corner + i * leftLast + 32) >> 6);
            }
            filtered[tuSize2] = (pixel)topLast;
            filtered[2 * tuSize2] = (pixel)leftLast;
            return;
        }
    }
    primitives.block[neighbors.log2TrSize - 2].intraFilter(refBuf, filtered);
}

// Reads the plane named by chromaId and overwrites whatever luma or other chroma references were
// there, so the two chroma planes have to be set up and predicted one after the other.
void Predict::initAdiPatternChroma(const CUData& cu, const CUGeom& cuGeom, uint32_t puAbsPartIdx,
                                   const IntraNeighbors& neighbors, uint32_t chromaId)
{
    lumaRefsHeld = -1;
    PicYuv& recon = *cu.frameData->reconPic;
    const pixel* origin = recon.getChromaAddr(chromaId, cu.ctuAddr, cuGeom.firstPartIdx + puAbsPartIdx);
    fillReferenceSamples(origin, recon.strideC, neighbors, intraRefSamples[0]);
    // Only 4:4:4 chroma can use smoothed references. They are prepared for any mode, and
    // predIntraChromaAng decides whether to read them.
    if (csp == Chroma444)
        primitives.block[neighbors.log2TrSize - 2].intraFilter(intraRefSamples[0], intraRefSamples[1]);
}

// Needs a preceding initAdiPattern call for the same block, made with this dirMode or with -1;
// otherwise the smoothed buffer may hold samples of another block.
void Predict::predIntraLumaAng(uint32_t dirMode, pixel* dst, intptr_t stride, uint32_t log2TrSize)
{
    int tuSize = 1 << log2TrSize;
    const pixel* ref = intraRefSamples[(g_intraFilterFlags[dirMode] & tuSize) ? 1 : 0];
    // The table starts at 4x4, hence log2 minus 2. The last argument enables edge filtering for
    // luma blocks up to 16x16.
    primitives.block[log2TrSize - 2].intra_pred[dirMode](dst, (int)stride, ref, (int)dirMode, tuSize <= 16);
}

void Predict::predIntraChromaAng(uint32_t dirMode, pixel* dst, intptr_t stride, uint32_t log2TrSizeC)
{
    int tuSize = 1 << log2TrSizeC;
    // The format test must match the one in initAdiPatternChroma, since other formats never fill
    // the second buffer for chroma. Edge filtering stays off for chroma at every size.
    bool filtered = csp == Chroma444 && (g_intraFilterFlags[dirMode] & tuSize);
    primitives.block[log2TrSizeC - 2].intra_pred[dirMode](dst, (int)stride, intraRefSamples[filtered ? 1 : 0],
                                                          (int)dirMode, 0);
}

} // namespace zorv
